// Shared pieces of the conversion tests: whole-output comparison that stays
// readable for documents of many megabytes, and a few stock GIF parts.
#pragma once

#include "document.h"
#include "run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace check {

// Whole texts equal, byte for byte. On a difference, name the first byte
// that differs and show the lines around it instead of both texts.
inline ::testing::AssertionResult same(const std::string &seen, const std::string &want)
{
    if (seen == want)
        return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < seen.size() && at < want.size() && seen[at] == want[at])
        at++;
    std::size_t line = 1 + static_cast<std::size_t>(std::count(want.begin(), want.begin() + static_cast<long>(at), '\n'));
    std::size_t from = at < 160 ? 0 : at - 160;
    auto show = [&](const std::string &s) {
        return from < s.size() ? s.substr(from, 320) : std::string("<end>");
    };
    return ::testing::AssertionFailure()
           << "outputs differ at byte " << at << " (line " << line << "); seen " << seen.size()
           << " bytes, expected " << want.size() << " bytes\n--- seen from byte " << from
           << ":\n" << show(seen) << "\n--- expected from byte " << from << ":\n" << show(want);
}

// A run that failed with `message` on its one line of standard error.
inline void failed(const gifw::result &r, const std::string &message, const std::string &out)
{
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, message + "\n");
    EXPECT_TRUE(same(r.out, out));
}

// A run that succeeded with nothing on standard error.
inline void succeeded(const gifw::result &r, const std::string &out)
{
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(same(r.out, out));
}

// Two colors, black and white, and a checkered image of them.
inline const std::vector<gifw::rgb> bw{{0, 0, 0}, {255, 255, 255}};

inline std::vector<std::uint8_t> checkers(unsigned width, unsigned height)
{
    std::vector<std::uint8_t> p(std::size_t(width) * height);
    for (std::size_t y = 0; y < height; y++)
        for (std::size_t x = 0; x < width; x++)
            p[y * width + x] = static_cast<std::uint8_t>((x + y) & 1);
    return p;
}

// Pixels that vary from pixel to pixel and from row to row, with long and
// short repeats, over `colors` values.
inline std::vector<std::uint8_t> noise(unsigned width, unsigned height, unsigned colors,
                                       std::uint32_t seed = 1)
{
    std::vector<std::uint8_t> p(std::size_t(width) * height);
    std::uint32_t s = seed;
    for (std::size_t i = 0; i < p.size(); i++) {
        s = s * 1664525u + 1013904223u;
        std::uint32_t v = (s >> 24) % colors;
        if ((s >> 8 & 3) == 0 && i > 0)
            v = p[i - 1];
        p[i] = static_cast<std::uint8_t>(v);
    }
    return p;
}

} // namespace check
