/*
 * Builds GIF files in memory, from single blocks up to a whole file, and finds the block
 * boundaries of a finished one. An image's pixels are put in stored row order, turned into LZW
 * code values, given their bit widths, packed into bytes, cut into length-prefixed sub-blocks and
 * set behind the image descriptor. The stages can be called separately, so a stream can also be
 * assembled from hand-picked codes. Color maps are padded to a power of two wherever they are
 * written, and the size fields and default code sizes come from the same calculation.
 */
#include "gifwrite.h"

#include <map>
#include <stdexcept>

namespace gifw {

bytes cat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

bytes signature(const std::string &version)
{
    bytes out{'G', 'I', 'F'};
    for (char c : version)
        out.push_back(static_cast<std::uint8_t>(c));
    return out;
}

// The smallest exponent, at least 1, whose power of two holds the entries: 0 to 2 entries give 1,
// 5 give 3. The size fields store this less one in three bits, so a map may have at most 256
// colors.
static int mapbits(std::size_t entries)
{
    int bits = 1;
    while ((std::size_t{1} << bits) < entries)
        bits++;
    return bits;
}

// Pads with black up to the size the flags byte announces, since a reader skips by that size: 5
// colors are written as 8 entries, 24 bytes.
static void putmap(bytes &out, const std::vector<rgb> &map)
{
    std::size_t n = std::size_t{1} << mapbits(map.size());
    for (std::size_t i = 0; i < n; i++) {
        rgb c = i < map.size() ? map[i] : rgb{0, 0, 0};
        out.insert(out.end(), {c.r, c.g, c.b});
    }
}

static void put16(bytes &out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

bytes screen(const std::vector<rgb> &map, std::uint16_t width, std::uint16_t height)
{
    bytes out;
    put16(out, width);
    put16(out, height);
    // The top bit says a global map follows, the low three bits its size: 5 colors give 0x82.
    out.push_back(map.empty() ? 0 : static_cast<std::uint8_t>(0x80 | (mapbits(map.size()) - 1)));
    out.push_back(0);
    out.push_back(0);
    if (!map.empty())
        putmap(out, map);
    return out;
}

widths::widths(int mcs) : mincodesize(mcs), size(mcs + 1), next((1 << mcs) + 2), count(0) {}

// Returns the width of code `c` itself, then updates the state for the one after it, so each code
// must be passed once and in stream order. A clear code is still written at the old width; the end
// code changes nothing.
int widths::take(int c)
{
    int width = size;
    int clear = 1 << mincodesize;
    if (c == clear) {
        size = mincodesize + 1;
        next = clear + 2;
        count = 0;
    } else if (c != clear + 1) {
        // The first code after a clear has no predecessor to form a table entry with, so `next`
        // stays put. It therefore runs one entry behind the table in lzwcodes, as a decoder's
        // does.
        if (count++ > 0 && next < 4096) {
            next++;
            // Widens when `next` reaches a power of two. With a minimum code size of 2, `next`
            // starts at 6 and is 8 after the third data code, so the fourth takes 4 bits instead
            // of 3. At 4096 the width stays 12.
            if ((next & ((1 << size) - 1)) == 0 && next < 4096)
                size++;
        }
    }
    return width;
}

bytes pack(const std::vector<code> &codes)
{
    bytes out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (code c : codes) {
        // Codes fill each byte from its low bit up. Fewer than 8 bits are left over between codes,
        // so a 12-bit code fits easily in the accumulator.
        acc |= static_cast<std::uint32_t>(c.value) << bits;
        bits += c.width;
        while (bits >= 8) {
            out.push_back(static_cast<std::uint8_t>(acc & 0xFF));
            acc >>= 8;
            bits -= 8;
        }
    }
    if (bits > 0)
        out.push_back(static_cast<std::uint8_t>(acc & 0xFF));
    return out;
}

bytes packcodes(const std::vector<int> &values, int mincodesize)
{
    widths w(mincodesize);
    std::vector<code> codes;
    for (int v : values)
        codes.push_back({v, w.take(v)});
    return pack(codes);
}

// Greedy LZW: `prefix` is the code of the longest string matched so far, or -1 before the first
// pixel. When the next pixel no longer extends a known string, the prefix is emitted, the longer
// string entered, and matching restarts from that pixel. No pixels give just a clear and an end
// code.
std::vector<int> lzwcodes(const std::vector<std::uint8_t> &pixels, int mincodesize,
                          bool keepfull)
{
    const int clear = 1 << mincodesize;
    std::vector<int> out{clear};
    std::map<std::pair<int, int>, int> table; // (prefix code, byte) -> code
    int next = clear + 2;
    int prefix = -1;
    for (std::uint8_t p : pixels) {
        if (p >= clear)
            throw std::invalid_argument("pixel beyond the minimum code size");
        if (prefix < 0) {
            prefix = p;
            continue;
        }
        auto it = table.find({prefix, p});
        if (it != table.end()) {
            prefix = it->second;
            continue;
        }
        out.push_back(prefix);
        if (next < 4096) {
            table[{prefix, p}] = next++;
        } else if (!keepfull) {
            // With the table full, a clear restarts it; under `keepfull` the table is frozen
            // instead and its strings go on being used at 12 bits.
            out.push_back(clear);
            table.clear();
            next = clear + 2;
        }
        prefix = p;
    }
    if (prefix >= 0)
        out.push_back(prefix);
    out.push_back(clear + 1);
    return out;
}

bytes lzw(const std::vector<std::uint8_t> &pixels, int mincodesize, bool keepfull)
{
    return packcodes(lzwcodes(pixels, mincodesize, keepfull), mincodesize);
}

// `chunk` must be 1 to 255, as the length takes one byte and a zero length ends the chain. 600
// bytes in chunks of 255 become 255, 255 and 90, then the zero.
bytes subblocks(const bytes &data, std::size_t chunk)
{
    bytes out;
    for (std::size_t at = 0; at < data.size(); at += chunk) {
        std::size_t n = std::min(chunk, data.size() - at);
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), data.begin() + static_cast<long>(at),
                   data.begin() + static_cast<long>(at + n));
    }
    out.push_back(0);
    return out;
}

bytes imagedata(int mincodesize, const bytes &data, std::size_t chunk)
{
    bytes out{static_cast<std::uint8_t>(mincodesize)};
    bytes subs = subblocks(data, chunk);
    out.insert(out.end(), subs.begin(), subs.end());
    return out;
}

int codesizefor(std::size_t entries)
{
    return std::max(2, mapbits(entries));
}

// Reorders rows from display order to the four interlace passes: for 10 rows, 0 8, 4, 2 6, then 1
// 3 5 7 9. `pixels` must hold width times height bytes.
std::vector<std::uint8_t> interlace(const std::vector<std::uint8_t> &pixels,
                                    std::uint16_t width, std::uint16_t height)
{
    std::vector<std::uint8_t> out;
    out.reserve(pixels.size());
    const int passes[4][2] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
    for (auto &pass : passes)
        for (std::size_t d = static_cast<std::size_t>(pass[0]); d < height;
             d += static_cast<std::size_t>(pass[1]))
            out.insert(out.end(), pixels.begin() + static_cast<long>(d * width),
                       pixels.begin() + static_cast<long>((d + 1) * width));
    return out;
}

bytes imagehead(const image &im)
{
    bytes out{0x2C};
    put16(out, im.left);
    put16(out, im.top);
    put16(out, im.width);
    put16(out, im.height);
    std::uint8_t flags = im.interlaced ? 0x40 : 0;
    if (!im.localmap.empty())
        flags = static_cast<std::uint8_t>(flags | 0x80 | (mapbits(im.localmap.size()) - 1));
    out.push_back(flags);
    if (!im.localmap.empty())
        putmap(out, im.localmap);
    return out;
}

// A code size of 0 picks one from the map in force, the local one if present. Interlacing comes
// before compression because the codes run over the rows as stored.
bytes imageblock(const image &im, std::size_t globalentries)
{
    int mcs = im.mincodesize;
    if (mcs == 0)
        mcs = codesizefor(im.localmap.empty() ? globalentries : im.localmap.size());
    std::vector<std::uint8_t> stored =
        im.interlaced ? interlace(im.pixels, im.width, im.height) : im.pixels;
    return cat({imagehead(im), imagedata(mcs, lzw(stored, mcs, im.keepfull), im.chunk)});
}

// Each part becomes one sub-block and isn't split, so it may have at most 255 bytes; an empty one
// would read as the terminator.
bytes extension(std::uint8_t function, const std::vector<bytes> &subs)
{
    bytes out{0x21, function};
    for (const bytes &s : subs) {
        out.push_back(static_cast<std::uint8_t>(s.size()));
        out.insert(out.end(), s.begin(), s.end());
    }
    out.push_back(0);
    return out;
}

bytes graphiccontrol(int flags, int index)
{
    return extension(0xF9, {{static_cast<std::uint8_t>(flags), 0, 0, static_cast<std::uint8_t>(index)}});
}

bytes gif(const std::vector<rgb> &map, std::initializer_list<bytes> blocks)
{
    bytes out = cat({signature(), screen(map)});
    for (const bytes &b : blocks)
        out.insert(out.end(), b.begin(), b.end());
    out.push_back(0x3B);
    return out;
}

std::vector<rgb> graymap(std::size_t n)
{
    std::vector<rgb> map;
    for (std::size_t i = 0; i < n; i++) {
        // Spreads the grays evenly from black to white: 4 entries give 0, 85, 170, 255. A single
        // entry is black, which avoids dividing by zero.
        auto v = static_cast<std::uint8_t>(n > 1 ? i * 255 / (n - 1) : 0);
        map.push_back({v, v, v});
    }
    return map;
}

int gray(rgb c)
{
    // The weights add up to 256, so white stays exactly 255 after the shift.
    return (77 * c.r + 150 * c.g + 29 * c.b) >> 8;
}

std::string hex(int g)
{
    static const char digits[] = "0123456789ABCDEF";
    return {digits[(g >> 4) & 15], digits[g & 15]};
}

// Walks the file by its length fields without decoding any data. A block cut short by the end of
// the file gets an `end` beyond the file's size; `data` stays 0 except for images with a whole
// descriptor.
std::vector<blockat> blocksof(const bytes &file)
{
    std::vector<blockat> blocks;
    // The signature's 6 bytes and the screen descriptor's 7; byte 10 is its flags, whose low bits
    // give the global map's size.
    std::size_t at = 13;
    if (file.size() < at)
        return blocks;
    if (file[10] & 0x80)
        at += 3u << ((file[10] & 0x07) + 1);
    auto subblocks = [&] {
        while (at < file.size() && file[at] != 0)
            at += 1u + file[at];
        at++;
    };
    while (at < file.size()) {
        blockat b{at, 0, 0, file[at]};
        at++;
        if (b.type == 0x21) {
            at++;
            subblocks();
        } else if (b.type == 0x2C) {
            if (at + 9 <= file.size()) {
                int local = file[at + 8];
                at += 9;
                if (local & 0x80)
                    at += 3u << ((local & 0x07) + 1);
                b.data = ++at; // after the minimum code size
                subblocks();
            } else {
                at = file.size() + 1;
            }
        }
        b.end = at;
        blocks.push_back(b);
        // The trailer or an unknown type is recorded as the last block. A stray zero byte counts
        // as a block of its own and the walk goes on.
        if (b.type != 0x21 && b.type != 0x2C && b.type != 0x00)
            break;
    }
    return blocks;
}

} // namespace gifw
