// Shared pieces of the conversion tests: whole-output comparison that stays
// readable for documents of many megabytes, and a few stock GIF parts.
#pragma once

#include "compact.h"
#include "document.h"
#include "run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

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

// Standard error with the folder of the file `convert` writes taken out
// of the name a damaged file's message gives it ("vorlant: /tmp/x/in.gif:
// ..." reads "vorlant: in.gif: ..."); any other text as it is.
inline std::string folderless(const std::string &err)
{
    const std::string lead = "vorlant: /", name = "/in.gif: ";
    if (err.compare(0, lead.size(), lead) != 0)
        return err;
    std::size_t at = err.find(name);
    if (at == std::string::npos || err.find('\n') < at)
        return err;
    return "vorlant: in.gif: " + err.substr(at + name.size());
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

// The ASCII85 text of a document's image data: lines of 1 to 80 characters
// of the digits '!' to 'u' and 'z'; a line that would begin with '%' begins
// with a space instead; the last line ends in the end mark "~>".
inline ::testing::AssertionResult datalines(const std::string &data)
{
    if (data.size() < 3 || data.compare(data.size() - 3, 3, "~>\n") != 0)
        return ::testing::AssertionFailure() << "the data do not end in \"~>\\n\"";
    std::size_t number = 0;
    for (std::size_t at = 0; at < data.size(); number++) {
        std::size_t nl = data.find('\n', at);
        std::string line = data.substr(at, nl - at);
        at = nl + 1;
        auto fail = [&](const char *why) {
            return ::testing::AssertionFailure() << "data line " << number + 1 << " " << why << ": \""
                                                 << line << "\"";
        };
        if (line.empty() || line.size() > 80)
            return fail("is empty or longer than 80 characters");
        if (line[0] == '%')
            return fail("begins with '%'");
        bool last = at == data.size();
        std::size_t digits = last ? line.size() - 2 : line.size();
        if (last && line.compare(digits, 2, "~>") != 0)
            return fail("does not end in \"~>\"");
        for (std::size_t i = 0; i < digits; i++) {
            char c = line[i];
            bool space = i == 0 && c == ' ' && line.size() > 1 && line[1] == '%';
            if (!space && !(c >= '!' && c <= 'u') && c != 'z')
                return fail("holds a character that is no ASCII85 digit");
        }
    }
    return ::testing::AssertionSuccess();
}

// The output of a run against the text it should hold: the known parts in
// turn, with image data between every two of them, each taken from the
// output up to and including the line that ends in "~>" (no ASCII85 digit
// is '~'). The data are handed back, one text a gap.
inline ::testing::AssertionResult framed(const std::string &out, const std::vector<std::string> &parts,
                                  std::vector<std::string> &data)
{
    std::string want;
    data.clear();
    for (std::size_t i = 0; i < parts.size(); i++) {
        want += parts[i];
        if (i + 1 == parts.size())
            break;
        std::size_t end = out.compare(0, want.size(), want) == 0 ? out.find("~>\n", want.size())
                                                                 : std::string::npos;
        data.push_back(end == std::string::npos ? "" : out.substr(want.size(), end + 3 - want.size()));
        want += data.back();
    }
    return same(out, want);
}

// At level 3, the bits a sample and the data source that the image
// dictionaries of `out` chose, in turn, taken into the first `count` forms
// (all of them when `count` is SIZE_MAX), each checked to be one its
// table allows; the forms after them keep theirs, as a document cut short
// does.
inline ::testing::AssertionResult written(const std::string &out, int level,
                                          std::vector<doc::form> &forms,
                                          std::size_t count = SIZE_MAX)
{
    if (level != 3)
        return ::testing::AssertionSuccess();
    std::size_t at = 0;
    for (std::size_t i = 0; i < std::min(count, forms.size()); i++) {
        compact::dictionary d = compact::readdictionary(out, at, forms[i].bits);
        if (!d.fault.empty())
            return ::testing::AssertionFailure() << "document " << i + 1 << ": " << d.fault;
        forms[i].bits = d.bits;
        forms[i].predicted = d.predicted;
        at = d.end;
    }
    return ::testing::AssertionSuccess();
}

// The image data of a compact document, its text up to the end mark,
// against the pixels it shows (display order): the text keeps the line
// rules, and its rows read back are exactly the pixels' samples in the
// form `f`.
inline ::testing::AssertionResult holds(const std::string &data, int level, unsigned width,
                                        unsigned height, const doc::form &f,
                                        const std::vector<std::uint8_t> &pixels)
{
    if (auto lines = datalines(data); !lines)
        return lines;
    compact::decoded d = compact::image(data, 0, level, width, height, f.bits, nullptr, f.predicted);
    if (!d.fault.empty())
        return ::testing::AssertionFailure() << d.fault;
    for (std::size_t i = 0; i < pixels.size(); i++)
        if (d.data[i] != f.sample[pixels[i]])
            return ::testing::AssertionFailure()
                   << "pixel " << i % width << ", " << i / width << ": sample " << int(d.data[i])
                   << ", its index " << int(pixels[i]) << " is sample " << int(f.sample[pixels[i]]);
    return ::testing::AssertionSuccess();
}

} // namespace check
