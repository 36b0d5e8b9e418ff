// vorlant: the Flate side of a level 3 document's samples: the PNG
// predictors that /FlateDecode takes off again under /Predictor 15, and
// deflate by zlib or by libdeflate.
//
// Under /Predictor 15 every row is a type byte and the row less its
// prediction, byte by byte, from the byte to the left (a), above (b) and
// above left (c), all 0 outside the image: 0 none, 1 a, 2 b, 3 (a + b) / 2,
// 4 the one of a, b, c nearest to a + b - c. The samples are ranks in a
// lookup table sorted by gray, so that neighbours that look alike have
// values near each other.
#include "vorlant.h"

#include <algorithm>
#include <cstring>
#include <libdeflate.h>
#include <new>

// The predictor of Paeth: the one of a, b and c nearest to a + b - c,
// in that order where they are as near.
static inline int paeth(int a, int b, int c)
{
    int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// A difference taken modulo 256 and read as a signed byte, made positive.
static inline unsigned magnitude(int difference)
{
    return static_cast<unsigned>(std::abs(static_cast<int>(static_cast<std::int8_t>(difference))));
}

// Each row takes the type whose bytes, read as signed, add up to the
// least absolute value (the lowest type of equals).
void predict(const std::uint8_t *row, const std::uint8_t *above, std::size_t n,
             std::uint8_t *out)
{
    // A row like the one above: Up (and Paeth) leave zeros, and only a row
    // of zeros has none as well.
    if (std::memcmp(row, above, n) == 0) {
        bool zero = row[0] == 0 && (n == 1 || std::memcmp(row, row + 1, n - 1) == 0);
        out[0] = zero ? 0 : 2;
        std::memset(out + 1, 0, n);
        return;
    }
    // The sums of the five types; under 128 x 65535 each.
    unsigned none = magnitude(row[0]), sub = none, up = magnitude(row[0] - above[0]);
    unsigned average = magnitude(row[0] - above[0] / 2), nearest = up;
    for (std::size_t i = 1; i < n; i++) {
        int x = row[i], a = row[i - 1], b = above[i], c = above[i - 1];
        none += magnitude(x);
        sub += magnitude(x - a);
        up += magnitude(x - b);
        average += magnitude(x - (a + b) / 2);
        nearest += magnitude(x - paeth(a, b, c));
    }
    std::array<unsigned, 5> sum{none, sub, up, average, nearest};
    auto type = static_cast<std::uint8_t>(std::min_element(sum.begin(), sum.end()) - sum.begin());
    *out++ = type;
    auto put = [&](std::size_t i, int guess) { out[i] = static_cast<std::uint8_t>(row[i] - guess); };
    switch (type) {
    case 0:
        std::memcpy(out, row, n);
        break;
    case 1:
        put(0, 0);
        for (std::size_t i = 1; i < n; i++)
            put(i, row[i - 1]);
        break;
    case 2:
        for (std::size_t i = 0; i < n; i++)
            put(i, above[i]);
        break;
    case 3:
        put(0, above[0] / 2);
        for (std::size_t i = 1; i < n; i++)
            put(i, (row[i - 1] + above[i]) / 2);
        break;
    default:
        put(0, above[0]);
        for (std::size_t i = 1; i < n; i++)
            put(i, paeth(row[i - 1], above[i], above[i - 1]));
        break;
    }
}

std::size_t flatebound(std::size_t n)
{
    return n + n / 1000 + 5 * (n / 16000 + 1) + 64;
}

bool deflater::open()
{
    if (!ready)
        ready = deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    return ready;
}

deflater::~deflater()
{
    if (ready)
        deflateEnd(&z);
    if (reading)
        inflateEnd(&in);
    for (libdeflate_compressor *c : levels)
        libdeflate_free_compressor(c);
}

bool deflater::prepare(const flatesetting &how)
{
    if (!how.libdeflate)
        return open();
    auto at = static_cast<std::size_t>(how.level);
    if (levels[at] == nullptr)
        levels[at] = libdeflate_alloc_compressor(how.level);
    if (!reading)
        reading = inflateInit2(&in, -15) == Z_OK;
    try {
        junk.resize(1 << 12);
    } catch (const std::bad_alloc &) {
        return false;
    }
    // zlib's inflate makes its window when it first puts bytes out: here,
    // reading a stored block of one byte, so that reading a piece back
    // later asks for no memory.
    if (reading && !primed) {
        static constexpr std::array<std::uint8_t, 6> one{0x01, 0x01, 0x00, 0xFE, 0xFF, 0x00};
        in.next_in = const_cast<Bytef *>(one.data());
        in.avail_in = static_cast<uInt>(one.size());
        in.next_out = junk.data();
        in.avail_out = 1;
        primed = inflateReset(&in) == Z_OK && inflate(&in, Z_FINISH) == Z_STREAM_END;
    }
    return levels[at] != nullptr && primed;
}

bool deflater::squeeze(const flatesetting &how, const std::uint8_t *p, std::size_t n, bool last,
                       std::uint8_t *out, std::size_t &written)
{
    std::size_t room = flatebound(n);
    if (how.libdeflate) {
        if (!prepare(how))
            return false;
        // Room for the stored block that ends a piece, which libdeflate's
        // bound leaves out.
        written = libdeflate_deflate_compress(levels[static_cast<std::size_t>(how.level)], p, n,
                                              out, room - 8);
        return written > 0 && (last || unfinish(out, written, n));
    }
    if (!open() || deflateReset(&z) != Z_OK || deflateParams(&z, how.level, how.strategy) != Z_OK)
        return false;
    z.next_in = const_cast<Bytef *>(p);
    z.avail_in = static_cast<uInt>(n);
    z.next_out = out;
    z.avail_out = static_cast<uInt>(room);
    int done = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (done != (last ? Z_STREAM_END : Z_OK) || z.avail_in != 0 || z.avail_out == 0)
        return false;
    written = room - z.avail_out;
    return true;
}

// libdeflate's output is a whole stream: its last block is final. zlib
// reads it back block by block (the way zlib's gzjoin joins streams) to
// find where that block's header, and its final bit, lie; the bit is
// cleared, and the empty stored block of a sync flush follows: three bits
// of zeros (not final, stored), zeros to the byte's end, a length of 0 and
// its complement. The stream read back must give the n bytes compressed.
bool deflater::unfinish(std::uint8_t *out, std::size_t &written, std::size_t n)
{
    if (inflateReset(&in) != Z_OK)
        return false;
    in.next_in = out;
    in.avail_in = static_cast<uInt>(written);
    // The header of the block being read: its first bit, the final bit.
    std::uint8_t *header = out;
    unsigned bit = 1, spare = 0;
    std::size_t made = 0;
    for (;;) {
        in.next_out = junk.data();
        in.avail_out = static_cast<uInt>(junk.size());
        int done = inflate(&in, Z_BLOCK);
        made += junk.size() - in.avail_out;
        // (No progress, as where the stream ends inside a block, is
        // Z_BUF_ERROR.)
        if (done != Z_OK)
            return false;
        if ((in.data_type & 128) == 0)
            continue;
        // Between blocks: the bits of the last byte read that are left
        // over begin the next block.
        spare = static_cast<unsigned>(in.data_type & 7);
        if ((in.data_type & 64) != 0)
            break;
        if (spare != 0) {
            header = in.next_in - 1;
            bit = 0x100u >> spare;
        } else {
            if (in.avail_in == 0)
                return false;
            header = in.next_in;
            bit = 1;
        }
    }
    if (in.avail_in != 0 || made != n)
        return false;
    *header = static_cast<std::uint8_t>(*header & ~bit);
    // The stored block's header in the last byte's spare bits where they
    // are three or more, else in a byte of its own.
    out[written - 1] = static_cast<std::uint8_t>(out[written - 1] & (0xFFu >> spare));
    if (spare < 3)
        out[written++] = 0;
    static constexpr std::array<std::uint8_t, 4> empty{0x00, 0x00, 0xFF, 0xFF};
    std::memcpy(out + written, empty.data(), empty.size());
    written += empty.size();
    return true;
}
