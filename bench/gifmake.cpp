// gifmake: writes the benchmark's workloads as GIF 87a files, the same bytes
// on every run. Rows are made one at a time and LZW-encoded as they come, so
// a 65535 x 65535 image needs no more memory than a row.
//
//   gifmake KIND WIDTH HEIGHT FILE [interlaced]
//
// KIND is one of
//   photo     256 colors: smooth gradients under per-pixel noise
//   flat      16 colors: filled rectangles and discs on a plain ground
//   scan      2 colors: black text-like strokes on white
//   onecolor  2-color map, every pixel color 0
//
// The encoder is the plain greedy LZW of GIF: a clear code first, a clear
// code whenever the table is full, the end-of-information code last, and
// code widths as a decoder reads them (gifw::widths).
#include "gifwrite.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::FILE *out;

void put8(int b) { std::putc(b & 0xFF, out); }
void put16(unsigned v)
{
    put8(static_cast<int>(v & 0xFF));
    put8(static_cast<int>(v >> 8));
}

// Codes are packed least significant bit first into sub-blocks of 255 bytes.
struct packer {
    std::uint32_t acc = 0;
    int bits = 0;
    std::array<std::uint8_t, 255> block{};
    std::size_t n = 0;

    void byte(std::uint8_t b)
    {
        block[n++] = b;
        if (n == block.size())
            flush();
    }
    void flush()
    {
        if (n == 0)
            return;
        put8(static_cast<int>(n));
        std::fwrite(block.data(), 1, n, out);
        n = 0;
    }
    void code(int value, int width)
    {
        acc |= static_cast<std::uint32_t>(value) << bits;
        bits += width;
        while (bits >= 8) {
            byte(static_cast<std::uint8_t>(acc));
            acc >>= 8;
            bits -= 8;
        }
    }
    void finish()
    {
        if (bits > 0)
            byte(static_cast<std::uint8_t>(acc));
        flush();
        put8(0);
    }
};

// Greedy LZW with an open-addressed table of (prefix, byte) -> code. Slots
// carry the clear-code generation they were filled in, so a clear costs
// nothing.
struct encoder {
    int mincodesize, clear;
    gifw::widths w;
    packer p;
    static constexpr std::size_t slots = 1 << 14;
    std::vector<std::uint32_t> key, gen;
    std::vector<std::uint16_t> value;
    std::uint32_t generation = 1;
    int next, prefix = -1;

    explicit encoder(int mcs)
        : mincodesize(mcs), clear(1 << mcs), w(mcs), key(slots), gen(slots), value(slots),
          next(clear + 2)
    {
        emit(clear);
    }
    void emit(int c) { p.code(c, w.take(c)); }
    void pixel(std::uint8_t b)
    {
        if (prefix < 0) {
            prefix = b;
            return;
        }
        std::uint32_t k = static_cast<std::uint32_t>(prefix) << 8 | b;
        std::size_t h = (k * 2654435761u) >> 18;
        while (gen[h] == generation) {
            if (key[h] == k) {
                prefix = value[h];
                return;
            }
            h = (h + 1) & (slots - 1);
        }
        emit(prefix);
        if (next < 4096) {
            gen[h] = generation;
            key[h] = k;
            value[h] = static_cast<std::uint16_t>(next++);
        } else {
            emit(clear);
            generation++;
            next = clear + 2;
        }
        prefix = b;
    }
    void finish()
    {
        if (prefix >= 0)
            emit(prefix);
        emit(clear + 1);
        p.finish();
    }
};

// A deterministic hash of a pixel position, for noise that does not depend
// on the order the rows are made in.
std::uint32_t hash(std::uint32_t x, std::uint32_t y)
{
    std::uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0xC2B2AE3Du;
    h ^= h >> 13;
    return h;
}

struct shape {
    bool disc;
    long x0, y0, x1, y1; // rectangle corners, or centre and radius (x1)
    std::uint8_t color;
};

struct maker {
    std::string kind;
    unsigned width, height;
    std::vector<shape> shapes;

    int colors() const
    {
        if (kind == "photo")
            return 256;
        if (kind == "flat")
            return 16;
        return 2;
    }

    std::vector<gifw::rgb> map() const
    {
        std::vector<gifw::rgb> m;
        int n = colors();
        for (int i = 0; i < n; i++) {
            if (kind == "photo") {
                // A warm-to-cool ramp, as a quantized photograph's map might be.
                auto r = static_cast<std::uint8_t>(i);
                auto g = static_cast<std::uint8_t>(128 + 127 * std::sin(i / 40.0));
                auto b = static_cast<std::uint8_t>(255 - i);
                m.push_back({r, g, b});
            } else if (kind == "flat") {
                m.push_back({static_cast<std::uint8_t>(i * 17),
                             static_cast<std::uint8_t>((i * 97) & 0xFF),
                             static_cast<std::uint8_t>(255 - i * 13)});
            } else if (kind == "scan") {
                m.push_back(i == 0 ? gifw::rgb{255, 255, 255} : gifw::rgb{0, 0, 0});
            } else {
                m.push_back(i == 0 ? gifw::rgb{200, 100, 50} : gifw::rgb{0, 0, 0});
            }
        }
        return m;
    }

    void setup()
    {
        if (kind != "flat")
            return;
        // Shapes scale with the image; a fixed seed keeps them in place.
        std::uint32_t seed = 12345;
        auto rnd = [&](std::uint32_t n) {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<long>((seed >> 8) % n);
        };
        long span = std::max(8u, std::min(width, height) / 6);
        for (int i = 0; i < 120; i++) {
            shape s{};
            s.disc = i % 3 == 0;
            s.color = static_cast<std::uint8_t>(1 + i % 15);
            s.x0 = rnd(width);
            s.y0 = rnd(height);
            s.x1 = s.disc ? 1 + rnd(static_cast<std::uint32_t>(span / 2))
                          : s.x0 + 1 + rnd(static_cast<std::uint32_t>(span));
            s.y1 = s.y0 + 1 + rnd(static_cast<std::uint32_t>(span));
            shapes.push_back(s);
        }
    }

    void row(unsigned y, std::uint8_t *px) const
    {
        if (kind == "photo") {
            for (unsigned x = 0; x < width; x++) {
                double g = 128.0 * x / width + 96.0 * y / height +
                           24.0 * std::sin(x / 97.0) * std::cos(y / 61.0);
                int noise = static_cast<int>(hash(x, y) % 25) - 12;
                int v = static_cast<int>(g) + noise;
                px[x] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
            }
        } else if (kind == "flat") {
            std::memset(px, 0, width);
            for (const shape &s : shapes) {
                long a, b;
                if (s.disc) {
                    long dy = static_cast<long>(y) - s.y0;
                    if (dy * dy > s.x1 * s.x1)
                        continue;
                    long half = static_cast<long>(std::sqrt(double(s.x1 * s.x1 - dy * dy)));
                    a = s.x0 - half;
                    b = s.x0 + half + 1;
                } else {
                    if (static_cast<long>(y) < s.y0 || static_cast<long>(y) >= s.y1)
                        continue;
                    a = s.x0;
                    b = s.x1;
                }
                a = std::max(a, 0L);
                b = std::min(b, static_cast<long>(width));
                if (a < b)
                    std::memset(px + a, s.color, static_cast<std::size_t>(b - a));
            }
        } else if (kind == "scan") {
            // Lines of text 40 rows apart, 24 rows tall, with margins; each
            // line is strokes of 2 to 5 pixels with gaps, some words blank.
            std::memset(px, 0, width);
            unsigned line = y / 40, inline_ = y % 40;
            unsigned margin = width / 12;
            if (inline_ < 8 || inline_ >= 32 || y < height / 14 || y > height - height / 14)
                return;
            for (unsigned x = margin; x + margin < width;) {
                std::uint32_t h = hash(x / 64, line);
                bool blank = h % 7 == 0;
                unsigned stroke = 2 + h % 4, gap = 3 + (h >> 8) % 6;
                // Glyph shapes: a stroke shows on some of the glyph's rows.
                bool on = !blank && (hash(x, line * 40 + inline_ / 3) % 4 != 0);
                for (unsigned i = 0; i < stroke && x + margin < width; i++, x++)
                    px[x] = on ? 1 : 0;
                x += gap;
            }
        } else {
            std::memset(px, 0, width);
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: gifmake photo|flat|scan|onecolor WIDTH HEIGHT FILE [interlaced]\n");
        return 2;
    }
    maker m{argv[1], static_cast<unsigned>(std::atoi(argv[2])),
            static_cast<unsigned>(std::atoi(argv[3])), {}};
    bool interlaced = argc > 5 && std::string(argv[5]) == "interlaced";
    if ((m.kind != "photo" && m.kind != "flat" && m.kind != "scan" && m.kind != "onecolor") ||
        m.width < 1 || m.width > 65535 || m.height < 1 || m.height > 65535) {
        std::fprintf(stderr, "gifmake: bad kind or size\n");
        return 2;
    }
    m.setup();
    out = std::fopen(argv[4], "wb");
    if (!out) {
        std::perror(argv[4]);
        return 1;
    }
    static char buf[1 << 16];
    std::setvbuf(out, buf, _IOFBF, sizeof buf);

    std::vector<gifw::rgb> map = m.map();
    int bits = 1;
    while ((1 << bits) < static_cast<int>(map.size()))
        bits++;
    std::fwrite("GIF87a", 1, 6, out);
    put16(m.width);
    put16(m.height);
    put8(0x80 | (bits - 1) << 4 | (bits - 1)); // global map, 2^bits entries
    put8(0);
    put8(0);
    for (gifw::rgb c : map) {
        put8(c.r);
        put8(c.g);
        put8(c.b);
    }
    put8(0x2C);
    put16(0);
    put16(0);
    put16(m.width);
    put16(m.height);
    put8(interlaced ? 0x40 : 0);
    int mcs = std::max(2, bits);
    put8(mcs);

    encoder e(mcs);
    std::vector<std::uint8_t> px(m.width);
    auto emitrow = [&](unsigned y) {
        m.row(y, px.data());
        for (std::uint8_t b : px)
            e.pixel(b);
    };
    if (!interlaced) {
        for (unsigned y = 0; y < m.height; y++)
            emitrow(y);
    } else {
        static constexpr unsigned passes[4][2] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
        for (auto &pass : passes)
            for (unsigned y = pass[0]; y < m.height; y += pass[1])
                emitrow(y);
    }
    e.finish();
    put8(0x3B);
    if (std::fclose(out) != 0) {
        std::perror(argv[4]);
        return 1;
    }
    return 0;
}
