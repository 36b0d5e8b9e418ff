// vorlant: the GIF stream readers, the LZW decoder and the conversion of
// one image block into one PostScript document.
#include "vorlant.h"

#include <bit>
#include <cstring>
#include <new>

int global = 0;
int globalbits = 0;
std::array<std::uint8_t, 768> globalmap;
std::unique_ptr<std::uint8_t[]> raster;

// Six bytes "GIF87a", or "GIF89a" when 89a was asked for. Bytes the stream
// does not have never match.
void checksignature()
{
    std::array<char, 6> header{};
    std::size_t got = std::fread(header.data(), 1, header.size(), infile);
    if (got < 3 || std::memcmp(header.data(), "GIF", 3) != 0)
        fatal("file is not a GIF file");
    const char *version = header.data() + 3;
    if (got < 6 || (std::memcmp(version, "87a", 3) != 0 &&
                    !(gif89 && std::memcmp(version, "89a", 3) == 0)))
        fatal("unknown GIF version number");
}

// The logical screen descriptor; of its fields only the flags matter: bit 7
// announces a global color map of 2^(bits 0-2 + 1) entries. A descriptor cut
// short is not used: the block loop then meets the end of the input.
void readscreen()
{
    std::array<std::uint8_t, 7> descriptor;
    if (std::fread(descriptor.data(), 1, descriptor.size(), infile) < descriptor.size())
        return;
    global = descriptor[4] & 0x80;
    if (global) {
        globalbits = (descriptor[4] & 0x07) + 1;
        std::fread(globalmap.data(), 1, 3u << globalbits, infile);
    }
}

// Data sub-blocks, dropped up to and including the block terminator. At
// the end of the input the skip stops, and the block loop reports it.
static void skipblocks()
{
    std::array<std::uint8_t, 255> scratch;
    for (;;) {
        int count = std::getc(infile);
        if (count == EOF || count == 0)
            return;
        if (std::fread(scratch.data(), 1, static_cast<std::size_t>(count), infile)
            < static_cast<std::size_t>(count))
            return;
    }
}

// The color index that the next image block prints as paper (gray FF), or
// -1. Set by a graphic control extension when 89a was asked for; the next
// image block takes it and puts -1 back.
static int transparent = -1;

// An extension block after its introducer: a function code and data
// sub-blocks up to the block terminator, all dropped. When 89a was asked
// for, a graphic control extension (function code 0xF9) whose first
// sub-block holds its 4 bytes (flags, delay low and high, transparent
// index) sets the transparency of the next image: its index when bit 0 of
// the flags is set, none when it is clear. Any other first sub-block sets
// nothing.
void readextension()
{
    int function = std::getc(infile);
    if (function == EOF)
        return;
    if (gif89 && function == 0xF9) {
        int count = std::getc(infile);
        if (count == EOF || count == 0)
            return;
        std::array<std::uint8_t, 255> control;
        auto n = static_cast<std::size_t>(count);
        if (std::fread(control.data(), 1, n, infile) < n)
            return;
        if (n == 4)
            transparent = (control[0] & 0x01) ? control[3] : -1;
    }
    skipblocks();
}

// The LZW string table. The string of an entry is the string of its prefix
// followed by its suffix; an entry without a prefix is a single byte. Links
// are indexes into the table, so that it stays small enough to be walked
// in the processor's nearest cache.
struct code {
    std::int16_t prefix; // the string without its last byte, or -1
    std::uint8_t first;  // first byte of the string
    std::uint8_t suffix; // last byte of the string
};

// Decoder state. Between a clear code and the next, entries 0 to clear-1
// are the single bytes, clear and eoi are never strings, and the entries
// from clear+2 up to nextcode-1 were defined since the clear code, each
// with a prefix of lower index: every chain ends at a single byte, and no
// string is longer than 4096 bytes.
static std::int16_t datasize; // minimum code size, 2 to 11
static std::int16_t clear;    // the clear code, 1 << datasize
static std::int16_t eoi;      // the end-of-information code, clear + 1
static std::int16_t codesize; // width of the next code in bits, up to 12
static std::int16_t codemask; // (1 << codesize) - 1
static std::int16_t nextcode; // next entry to define; 4096 when full
static std::int16_t prevcode; // the code before this one, -1 after a clear
static std::array<code, 4096> codetable;

// Size of the raster the decoder fills; the write cursor, `fill`, is the
// position of the next pixel in it.
static std::size_t rastersize;

// Write the string of entry c at fill. A single byte, the most common
// string, goes straight in. A longer string's bytes are found last to first,
// so they are gathered backwards in front of the end of a scratch buffer that
// holds the longest string, then copied forward into the raster in one piece:
// a short one as a fixed block of 16 bytes where the raster has room for it
// (the bytes beyond the string are overwritten by the strings that follow,
// and the raster is accepted only when they have all been written). A string
// that would run past the raster means the data yield too many pixels.
[[gnu::always_inline]] static inline void outcode(std::int16_t c, std::size_t &fill)
{
    if (codetable[static_cast<std::size_t>(c)].prefix < 0) {
        if (fill == rastersize)
            fatal("raster has the wrong size");
        raster[fill++] = codetable[static_cast<std::size_t>(c)].suffix;
        return;
    }
    static constexpr std::size_t block = 16;
    static std::array<std::uint8_t, 4096 + block> string;
    std::uint8_t *end = string.data() + 4096, *top = end;
    for (std::int16_t p = c; p >= 0; p = codetable[static_cast<std::size_t>(p)].prefix)
        *--top = codetable[static_cast<std::size_t>(p)].suffix;
    auto length = static_cast<std::size_t>(end - top);
    std::size_t room = rastersize - fill;
    if (length > room)
        fatal("raster has the wrong size");
    if (length <= block && block <= room)
        std::memcpy(raster.get() + fill, top, block);
    else
        std::memcpy(raster.get() + fill, top, length);
    fill += length;
}

static void resetcodes()
{
    codesize = static_cast<std::int16_t>(datasize + 1);
    codemask = static_cast<std::int16_t>((1 << codesize) - 1);
    nextcode = static_cast<std::int16_t>(clear + 2);
    prevcode = -1;
}

// Once an entry is defined, codes widen by a bit each time nextcode reaches
// the next power of two, up to 12 bits.
static void growcodes()
{
    if ((nextcode & codemask) == 0 && nextcode < 4096) {
        codesize++;
        codemask = static_cast<std::int16_t>(codemask + nextcode);
    }
}

// Entry nextcode: the string of prevcode followed by the byte last. When the
// table is full, nothing is defined until the next clear code.
static void define(std::uint8_t last)
{
    if (nextcode >= 4096)
        return;
    code &entry = codetable[static_cast<std::size_t>(nextcode)];
    entry.prefix = prevcode;
    entry.first = codetable[static_cast<std::size_t>(prevcode)].first;
    entry.suffix = last;
    nextcode++;
    growcodes();
}

// One code other than eoi. This and outcode are the body of the per-code
// loop in readraster and are compiled into it.
[[gnu::always_inline]] static inline void process(std::int16_t c, std::size_t &fill)
{
    if (c == clear) {
        resetcodes();
    } else if (c < nextcode) {
        // A code the table holds. The entry it defines is a new one, so it
        // can be defined before the string is written.
        if (prevcode != -1)
            define(codetable[static_cast<std::size_t>(c)].first);
        outcode(c, fill);
        prevcode = c;
    } else if (c == nextcode && prevcode != -1) {
        // The code being defined: the string of prevcode and its first byte.
        define(codetable[static_cast<std::size_t>(prevcode)].first);
        outcode(c, fill);
        prevcode = c;
    } else {
        fatal("illegal code in raster data");
    }
}

// Decode the image data into raster: the minimum code size, then data
// sub-blocks whose bytes carry the codes least significant bit first. The
// data end at the end-of-information code, at the block terminator, or at
// the end of the input; then the raster must be exactly full.
void readraster(std::uint16_t width, std::uint16_t height)
{
    std::size_t fill = 0;
    rastersize = static_cast<std::size_t>(static_cast<std::uint32_t>(width) * height);
    // Bits not yet taken as codes, the oldest at bit 0; the bits from `bits`
    // up are zero. Fewer than 12 bits are left over when bytes are added,
    // and at most 6 bytes are added at a time, so 59 bits at most are held.
    std::uint64_t datum = 0;
    int bits = 0;

    int size = std::getc(infile);
    if (size != EOF) {
        if (size < 2 || size > 11)
            fatal("illegal code in raster data");
        datasize = static_cast<std::int16_t>(size);
        clear = static_cast<std::int16_t>(1 << datasize);
        eoi = static_cast<std::int16_t>(clear + 1);
        for (int i = 0; i < clear; i++)
            codetable[static_cast<std::size_t>(i)] =
                code{-1, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i)};
        // Every image starts as after a clear code, whatever came before.
        resetcodes();

        // One sub-block, with room behind its last byte to read a whole
        // word there; the bytes beyond the sub-block are masked off.
        std::array<std::uint8_t, 255 + 8> block{};
        for (;;) {
            int count = std::getc(infile);
            if (count == EOF || count == 0)
                break;
            std::size_t got = std::fread(block.data(), 1, static_cast<std::size_t>(count), infile);
            for (std::size_t i = 0; i < got;) {
                // Up to 6 bytes above the bits held, then every code they
                // complete, each at the width the previous one left.
                std::size_t take = got - i < 6 ? got - i : 6;
                std::uint64_t word = 0;
                if constexpr (std::endian::native == std::endian::little)
                    std::memcpy(&word, block.data() + i, sizeof word);
                else
                    for (std::size_t k = 0; k < sizeof word; k++)
                        word |= static_cast<std::uint64_t>(block[i + k]) << (8 * k);
                datum |= (word & ((std::uint64_t{1} << (8 * take)) - 1)) << bits;
                bits += static_cast<int>(8 * take);
                i += take;
                while (bits >= codesize) {
                    auto c = static_cast<std::int16_t>(datum & static_cast<std::uint64_t>(codemask));
                    datum >>= codesize;
                    bits -= codesize;
                    if (c == eoi) {
                        // Sub-blocks after the one that holds it are dropped.
                        skipblocks();
                        goto done;
                    }
                    process(c, fill);
                }
            }
            if (got < static_cast<std::size_t>(count))
                break;
        }
    }
done:
    if (fill != rastersize)
        fatal("raster has the wrong size");
}

// One image block after its separator: the descriptor, the color map that
// applies, the header, the decoded raster, the rows in display order and the
// trailer. The input ending before the descriptor or the local map is whole
// is a block cut short.
void readimage()
{
    std::array<std::uint8_t, 9> descriptor;
    if (std::fread(descriptor.data(), 1, descriptor.size(), infile) < descriptor.size())
        fatal("illegal GIF block type");
    auto field = [&](std::size_t at) {
        return static_cast<std::uint16_t>(descriptor[at] | descriptor[at + 1] << 8);
    };
    std::uint16_t left = field(0), top = field(2), width = field(4), height = field(6);
    int local = descriptor[8] & 0x80;
    int interlaced = descriptor[8] & 0x40;

    if (local) {
        std::array<std::uint8_t, 768> localmap;
        int bits = (descriptor[8] & 0x07) + 1;
        std::size_t mapsize = 3u << bits;
        if (std::fread(localmap.data(), 1, mapsize, infile) < mapsize)
            fatal("illegal GIF block type");
        initcolors(colortable, localmap.data(), 1 << bits);
    } else if (global) {
        initcolors(colortable, globalmap.data(), 1 << globalbits);
    } else {
        fatal("no colormap present for image");
    }

    // A transparent index prints as paper in this image only: its entry of
    // the gray table is put back before the trailer, so that the entries
    // above a smaller map carry over exactly as they would without it.
    int paper = transparent;
    transparent = -1;
    std::array<char, 3> kept{};
    if (paper >= 0) {
        kept = colortable[static_cast<std::size_t>(paper)];
        colortable[static_cast<std::size_t>(paper)] = {'F', 'F', '\0'};
    }

    // Without rows there is nothing to fit and nothing to print.
    if (height == 0)
        fatal("not enough memory for image");
    writeheader(left, top, width, height);

    std::size_t size = static_cast<std::size_t>(static_cast<std::uint32_t>(width) * height);
    if (size == 0)
        fatal("not enough memory for image");
    raster.reset(new (std::nothrow) std::uint8_t[size]);
    if (!raster)
        fatal("not enough memory for image");
    readraster(width, height);

    if (!interlaced) {
        for (std::uint32_t r = 0; r < height; r++)
            rasterize(static_cast<std::uint16_t>(r), width);
    } else {
        // Stored rows come in four passes: every 8th row from 0, every 8th
        // from 4, every 4th from 2, every 2nd from 1. interleave[d] is the
        // stored row shown as display row d.
        std::unique_ptr<std::uint16_t[]> interleave(new (std::nothrow) std::uint16_t[height]);
        if (!interleave)
            fatal("not enough memory for interleave table");
        static constexpr std::array<std::array<std::uint32_t, 2>, 4> passes{
            {{0, 8}, {4, 8}, {2, 4}, {1, 2}}};
        std::uint16_t k = 0;
        for (auto [start, step] : passes)
            for (std::uint32_t d = start; d < height; d += step)
                interleave[d] = k++;
        for (std::uint32_t d = 0; d < height; d++)
            rasterize(interleave[d], width);
    }
    raster.reset();
    if (paper >= 0)
        colortable[static_cast<std::size_t>(paper)] = kept;
    writetrailer();
}
