// vorlant: the LZW encoder of the PostScript filter /LZWDecode, for the
// samples of a level 2 document. Codes of 9 to 12 bits, most significant
// bit first; 256 clears the table and 257 ends the data; the table's
// entries from 258 are the strings met so far, each a known string and one
// byte more. A code is written with as many bits as the next entry to be
// defined needs; the decoder, which defines each entry a code later,
// widens its codes one code early (EarlyChange 1) and so reads every code
// with the width it was written with. When the next entry would be 4094, a
// clear code is written instead and the table starts again, so that the
// decoder's table never passes 4094 entries and no code is wider than 12
// bits.
//
// The samples are encoded in chunks, each on its own: a chunk starts after
// a clear code and ends with one, the last with the end of data, so that
// the chunks' codes, joined bit to bit in order, are one stream.
#include "vorlant.h"

#include <algorithm>

static constexpr unsigned lzwclear = 256, lzweod = 257, lzwfirst = 258, lzwlimit = 4094;

// Bits written most significant first into `out`, which has room for all.
struct bitwriter {
    std::uint8_t *out;
    std::uint64_t bits = 0;    // bits written
    std::uint64_t pending = 0; // the last `count` of them, not yet in out
    unsigned count = 0;        // under 32
    void put(unsigned code, unsigned width)
    {
        pending = pending << width | code;
        count += width;
        bits += width;
        if (count >= 32) {
            count -= 32;
            auto word = static_cast<std::uint32_t>(pending >> count);
            out[0] = static_cast<std::uint8_t>(word >> 24);
            out[1] = static_cast<std::uint8_t>(word >> 16);
            out[2] = static_cast<std::uint8_t>(word >> 8);
            out[3] = static_cast<std::uint8_t>(word);
            out += 4;
        }
    }
    void finish()
    {
        while (count >= 8) {
            count -= 8;
            *out++ = static_cast<std::uint8_t>(pending >> count);
        }
        if (count > 0)
            *out++ = static_cast<std::uint8_t>(pending << (8 - count));
        count = 0;
    }
};

// Room the codes of n bytes can take: a code a byte at most, a clear code
// every 4094 - 258 codes, one at the start and two at the end.
std::size_t lzwbound(std::size_t n)
{
    std::size_t codes = n + n / (lzwlimit - lzwfirst) + 4;
    return (12 * codes + 7) / 8 + 8;
}

std::uint64_t lzwencode(lzwtable &table, const std::uint8_t *p, std::size_t n, bool first,
                        bool last, std::uint8_t *out)
{
    bitwriter bw{out};
    unsigned width = 9, next = lzwfirst;
    table.slots.fill(0);
    if (first)
        bw.put(lzwclear, 9);
    unsigned prefix = p[0]; // the code of the string matched so far
    for (std::size_t i = 1; i < n; i++) {
        std::uint32_t key = prefix << 8 | p[i];
        std::uint32_t h = (key * 2654435761u) >> 19;
        for (;;) {
            std::uint32_t slot = table.slots[h];
            if (slot == 0)
                break;
            if (slot >> 12 == key) {
                prefix = slot & 0xFFF;
                goto matched;
            }
            h = (h + 1) & 8191;
        }
        bw.put(prefix, width);
        table.slots[h] = key << 12 | next;
        next++;
        if (next == lzwlimit) {
            bw.put(lzwclear, width);
            table.slots.fill(0);
            width = 9;
            next = lzwfirst;
        } else if (next == 1u << width) {
            width++;
        }
        prefix = p[i];
    matched:;
    }
    // The last string. The decoder defines an entry after it too, which
    // may widen the code that ends the chunk.
    bw.put(prefix, width);
    if (++next == 1u << width)
        width++;
    bw.put(last ? lzweod : lzwclear, width);
    bw.finish();
    return bw.bits;
}

// The chunks' bits joined: `carry` holds the last `carried` bits (0 to 7)
// written, not yet a whole byte.
static std::uint8_t carry;
static unsigned carried;

void lzwjoin(const std::uint8_t *p, std::uint64_t bits)
{
    auto whole = static_cast<std::size_t>(bits / 8);
    auto rest = static_cast<unsigned>(bits % 8);
    if (carried == 0) {
        ascii85(p, whole);
    } else {
        std::array<std::uint8_t, 4096> shifted;
        for (std::size_t i = 0; i < whole;) {
            std::size_t n = std::min(whole - i, shifted.size());
            for (std::size_t k = 0; k < n; k++, i++) {
                shifted[k] = static_cast<std::uint8_t>(carry << (8 - carried) | p[i] >> carried);
                carry = static_cast<std::uint8_t>(p[i] & ((1u << carried) - 1));
            }
            ascii85(shifted.data(), n);
        }
    }
    if (rest > 0) {
        unsigned all = static_cast<unsigned>(carry) << rest | p[whole] >> (8 - rest);
        carried += rest;
        if (carried >= 8) {
            carried -= 8;
            auto byte = static_cast<std::uint8_t>(all >> carried);
            ascii85(&byte, 1);
        }
        carry = static_cast<std::uint8_t>(all & ((1u << carried) - 1));
    }
}

// The last bits, padded with zero bits to a byte.
void lzwjoinend()
{
    if (carried > 0) {
        auto byte = static_cast<std::uint8_t>(carry << (8 - carried));
        ascii85(&byte, 1);
    }
    carry = 0;
    carried = 0;
}
