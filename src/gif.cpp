// vorlant: the GIF stream readers, the LZW decoder and the conversion of
// one image block into one PostScript document.
#include "vorlant.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <sys/mman.h>

int global = 0;
int globalbits = 0;
std::array<std::uint8_t, 768> globalmap;
std::unique_ptr<std::uint8_t[]> raster;
int paper = -1;
std::uint16_t screenwidth = 0, screenheight = 0;
int disposal = 0;
int imagecount = 0;
bool streamended = false;

// The input ended inside the extension read last.
static bool cutinside = false;

// The color index that the next image block prints as paper (gray FF), or
// -1. Set by a graphic control extension when 89a was asked for; the next
// image block takes it and puts -1 back.
int transparent = -1;

// Each GIF stream starts as the first: without a global map, its
// transparency and the gray and color tables' entries as at the start of
// the run. The LZW table needs nothing: every image block starts it
// afresh, and no entry of an earlier image is read.
void newstream()
{
    global = 0;
    globalbits = 0;
    globalmap = {};
    screenwidth = 0;
    screenheight = 0;
    transparent = -1;
    disposal = 0;
    imagecount = 0;
    streamended = false;
    cutinside = false;
    newcanvas();
    colortable.fill({'0', '0', '\0'});
    rgbtable.fill({});
}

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

// A file that ends inside its logical screen descriptor or global color
// map, under -a: cut short, under -k too, since nothing of it can be
// printed.
static void cutheader()
{
    brokenfile("the file ends inside its header");
}

// The logical screen descriptor: the screen's width and height, which
// frames are composed on under -a, and the flags, whose bit 7 announces a
// global color map of 2^(bits 0-2 + 1) entries. A descriptor cut short is
// not used: the block loop then meets the end of the input.
void readscreen()
{
    std::array<std::uint8_t, 7> descriptor;
    // Under -a a file that ends inside them is cut short, not a file
    // without blocks.
    if (std::fread(descriptor.data(), 1, descriptor.size(), infile) < descriptor.size()) {
        if (gif89)
            cutheader();
        return;
    }
    screenwidth = static_cast<std::uint16_t>(descriptor[0] | descriptor[1] << 8);
    screenheight = static_cast<std::uint16_t>(descriptor[2] | descriptor[3] << 8);
    global = descriptor[4] & 0x80;
    if (global) {
        globalbits = (descriptor[4] & 0x07) + 1;
        const std::size_t mapsize = 3u << globalbits;
        if (std::fread(globalmap.data(), 1, mapsize, infile) < mapsize && gif89)
            cutheader();
    }
}

// Data sub-blocks, dropped up to and including the block terminator; false
// where the input ends before it. At the end of the input the skip stops,
// and the block loop reports it.
static bool skipblocks()
{
    std::array<std::uint8_t, 255> scratch;
    for (;;) {
        int count = std::getc(infile);
        if (count == EOF)
            return false;
        if (count == 0)
            return true;
        if (std::fread(scratch.data(), 1, static_cast<std::size_t>(count), infile)
            < static_cast<std::size_t>(count))
            return false;
    }
}

// An extension block after its introducer: a function code and data
// sub-blocks up to the block terminator, all dropped. When 89a was asked
// for, a graphic control extension (function code 0xF9) whose first
// sub-block holds its 4 bytes (flags, delay low and high, transparent
// index) sets the transparency of the next image: its index when bit 0 of
// the flags is set, none when it is clear; and bits 2 to 4 of the flags
// say how that image is disposed of before the next is drawn. Any other
// first sub-block sets nothing.
void readextension()
{
    int function = std::getc(infile);
    if (function == EOF) {
        cutinside = true;
        return;
    }
    if (gif89 && function == 0xF9) {
        int count = std::getc(infile);
        if (count == 0)
            return;
        std::array<std::uint8_t, 255> control;
        auto n = static_cast<std::size_t>(count);
        if (count == EOF || std::fread(control.data(), 1, n, infile) < n) {
            cutinside = true;
            return;
        }
        if (n == 4) {
            transparent = (control[0] & 0x01) ? control[3] : -1;
            disposal = (control[0] >> 2) & 0x07;
        }
    }
    cutinside = !skipblocks();
}

// The LZW string table. Every string the table holds already stands
// somewhere in the raster, or is a single byte, so an entry is where its
// bytes stand and how many there are, and writing a string is one copy
// from there to the cursor.
struct code {
    const std::uint8_t *source; // the string's bytes
    std::uint32_t length;       // 1 to 4091; 0 for an entry not defined
};

// Strings of up to this many bytes are copied as one fixed block.
static constexpr std::size_t block = 16;

// The single-byte strings: byte i is i, with room behind the last for a
// whole block to be read from any of them.
static constexpr std::array<std::uint8_t, 256 + block> singles = [] {
    std::array<std::uint8_t, 256 + block> s{};
    for (std::size_t i = 0; i < 256; i++)
        s[i] = static_cast<std::uint8_t>(i);
    return s;
}();

// The table, for the image being decoded. Between a clear code and the
// next, entries 0 to clear-1 are the single bytes (the low 8 bits of the
// index) in `singles`; clear and eoi have length 0 and are never strings;
// entries clear+2 to nextcode-1 were defined since the clear code; the
// rest are not read. A code c after prevcode defines entry nextcode as
// prevcode's string followed by the first byte of c's string. Since c's
// string is written right behind prevcode's, the new string stands in the
// raster where prevcode's was written, and the entry points there, into
// this image's raster, at bytes all written before it is defined.
//
// Bytes before the cursor are never written again, so every entry's bytes
// stay as they are to the end of the image, and every string the table
// holds ends at or before the cursor: a string is copied to the cursor
// from bytes already written, which the copy does not overwrite. The code
// equal to nextcode is the one string not yet there: prevcode's string,
// which ends right at the cursor, then that string's first byte, the
// overlapping forward copy made as a copy of prevcode's string and one
// byte more. No string is longer than 4095 - clear bytes.
//
// A string that would run past the raster's end is a yield too large,
// reported before any of it is written. A string of at most `block` bytes
// is copied as one whole block where the raster has room for one: the
// block is read from `singles` or from the raster, in front of the room
// it is written to, and the bytes it carries past the string's end, which
// may be bytes not yet written, land past the new cursor, where the
// strings that follow overwrite them; the raster is accepted only when
// they have all been written. Near the raster's end a string is copied
// exactly.
//
// Every image starts as after a clear code, so an entry defined for an
// earlier raster, which points into a raster since freed, is never read:
// it lies at or above nextcode until this image defines it anew.
static std::array<code, 4096> codetable;

std::size_t rasterdone = 0;
datafault rasterfault = datafault::none;
int rasterdatasize = EOF;

// Decode the image data into raster: the minimum code size, then data
// sub-blocks whose bytes carry the codes least significant bit first. The
// data end at the end-of-information code, at the block terminator, or at
// the end of the input; then the raster must be exactly full. Under -a the
// data that run on past the raster's last pixel are dropped, as viewers
// drop them, and data that break off or leave the raster short end the
// decoding where they do, with `rasterdone` the bytes they filled and
// `rasterfault` why: the file ends, an illegal code, or the data end
// before the raster is full.
void readraster(std::uint16_t width, std::uint16_t height)
{
    std::uint8_t *fill = raster.get();
    std::uint8_t *const end = fill + static_cast<std::size_t>(width) * height;
    rasterfault = datafault::none;
    // Where the decoding stops short of the data's end under -a.
    bool stopped = false;
    auto fail = [&](datafault fault, const char *message) {
        if (!gif89)
            fatal(message);
        rasterfault = fault;
        stopped = true;
    };
    bool cut = false; // the input ended inside the data

    const int datasize = std::getc(infile); // minimum code size, 2 to 11
    rasterdatasize = datasize;
    cut = datasize == EOF;
    if (datasize != EOF && (datasize < 2 || datasize > 11)) {
        fail(datafault::illegal, "illegal code in raster data");
    } else if (datasize != EOF) {
        const int clear = 1 << datasize; // the clear code
        const int eoi = clear + 1;       // the end-of-information code
        for (int i = 0; i < clear; i++)
            codetable[static_cast<std::size_t>(i)] = code{singles.data() + (i & 0xFF), 1};
        // The two codes that are not strings: length 0, so that one test
        // after the look-up tells them from the strings.
        codetable[static_cast<std::size_t>(clear)] = code{};
        codetable[static_cast<std::size_t>(eoi)] = code{};

        // The decoder's state, in locals so that it stays in registers
        // while the raster is written.
        int codesize;          // width of the next code in bits, up to 12
        int codemask;          // (1 << codesize) - 1
        int nextcode;          // next entry to define; 4096 when full
        int prevcode;          // the code before this one, -1 after a clear
        const std::uint8_t *last = fill; // where prevcode's string was written
        auto reset = [&] {
            codesize = datasize + 1;
            codemask = (1 << codesize) - 1;
            nextcode = clear + 2;
            prevcode = -1;
        };
        // Every image starts as after a clear code, whatever came before.
        reset();

        // Write the string of `entry`, which stands before the cursor, at
        // the cursor.
        auto outcode = [&](code entry) {
            auto room = static_cast<std::size_t>(end - fill);
            if (entry.length <= block && room >= block) [[likely]] {
                std::array<std::uint8_t, block> bytes;
                std::memcpy(bytes.data(), entry.source, block);
                std::memcpy(fill, bytes.data(), block);
            } else if (entry.length > room) {
                // The data run on past the raster's last pixel.
                if (!gif89)
                    fatal("raster has the wrong size");
                std::memmove(fill, entry.source, room);
                fill = end;
                stopped = true;
                return;
            } else {
                std::memcpy(fill, entry.source, entry.length);
            }
            last = fill;
            fill += entry.length;
        };

        // Entry nextcode: prevcode's string, where it was written, and the
        // byte after it there. When the table is full, nothing is defined
        // until the next clear code. Codes widen by a bit each time
        // nextcode reaches the next power of two, up to 12 bits.
        auto define = [&] {
            if (nextcode >= 4096)
                return;
            auto length = static_cast<std::uint32_t>(fill - last);
            codetable[static_cast<std::size_t>(nextcode)] = code{last, length + 1};
            nextcode++;
            if ((nextcode & codemask) == 0 && nextcode < 4096) {
                codesize++;
                codemask += nextcode;
            }
        };

        // One code other than eoi.
        auto process = [&](int c) {
            if (c < nextcode) {
                code entry = codetable[static_cast<std::size_t>(c)];
                if (entry.length == 0) [[unlikely]] {
                    reset(); // the clear code
                    return;
                }
                // A code the table holds. The entry it defines is a new
                // one, so it can be defined before the string is written.
                if (prevcode != -1)
                    define();
                outcode(entry);
                prevcode = c;
            } else if (c == nextcode && prevcode != -1) {
                // The code being defined: prevcode's string, which ends at
                // the cursor, and its first byte.
                code entry{last, static_cast<std::uint32_t>(fill - last)};
                if (entry.length >= static_cast<std::size_t>(end - fill)) {
                    // Run on past the last pixel: as much as fits.
                    if (!gif89)
                        fatal("raster has the wrong size");
                    std::memmove(fill, last, static_cast<std::size_t>(end - fill));
                    fill = end;
                    stopped = true;
                    return;
                }
                define();
                outcode(entry);
                *fill++ = *last;
                prevcode = c;
            } else {
                fail(datafault::illegal, "illegal code in raster data");
            }
        };

        // The codes are read from the sub-block in `buffer`, the next one
        // starting `at` bits from its start, each with one load of the 8
        // bytes that hold it. The buffer has room behind the sub-block for
        // that load, and the bits of a code that the sub-block ends inside
        // (at most 11, in 2 bytes) are moved to its front, ahead of the
        // next sub-block, which is read only when every code that the
        // sub-block holds whole has been taken.
        std::array<std::uint8_t, 2 + 255 + 8> buffer{};
        std::size_t held = 0; // bytes in the buffer
        std::size_t at = 0;   // bits of them taken
        for (;;) {
            int count = std::getc(infile);
            cut = count == EOF;
            if (count == EOF || count == 0)
                break;
            std::size_t got = std::fread(buffer.data() + held, 1, static_cast<std::size_t>(count), infile);
            cut = got < static_cast<std::size_t>(count);
            held += got;
            const std::size_t bits = 8 * held;
            while (at + static_cast<std::size_t>(codesize) <= bits) {
                std::uint64_t word;
                const std::uint8_t *from = buffer.data() + (at >> 3);
                if constexpr (std::endian::native == std::endian::little) {
                    std::memcpy(&word, from, sizeof word);
                } else {
                    word = 0;
                    for (std::size_t k = 0; k < sizeof word; k++)
                        word |= static_cast<std::uint64_t>(from[k]) << (8 * k);
                }
                auto c = static_cast<int>((word >> (at & 7)) & static_cast<std::uint64_t>(codemask));
                at += static_cast<std::size_t>(codesize);
                if (c == eoi) {
                    // Sub-blocks after the one that holds it are dropped.
                    skipblocks();
                    goto done;
                }
                process(c);
                if (stopped) [[unlikely]] {
                    // What follows, to the block terminator, is dropped.
                    if (!cut)
                        cut = !skipblocks();
                    goto done;
                }
            }
            if (static_cast<std::size_t>(fill - raster.get()) >= rastermark)
                rasterprogress(static_cast<std::size_t>(fill - raster.get()));
            if (static_cast<std::size_t>(fill - raster.get()) >= touchmark)
                touchprogress(static_cast<std::size_t>(fill - raster.get()));
            if (got < static_cast<std::size_t>(count))
                break;
            std::size_t keep = held - (at >> 3);
            std::memmove(buffer.data(), buffer.data() + (at >> 3), keep);
            held = keep;
            at &= 7;
        }
    }
done:
    rasterdone = static_cast<std::size_t>(fill - raster.get());
    if (fill != end) {
        if (!gif89)
            fatal("raster has the wrong size");
        if (rasterfault == datafault::none)
            rasterfault = cut ? datafault::cut : datafault::early;
    }
}

// Ask for the raster in huge pages where the system has them: the kernel
// then clears and maps it 2 MiB at a time rather than 4 KiB, which is most
// of the cost of a large raster's first touch. Only the whole huge pages
// inside the block are asked for, so that it takes no more memory. Right
// after another process has freed much memory, clearing costs more with
// or without them, and the threads of starttouch take it off the decoder's
// thread.
static void hugepages(std::uint8_t *start, std::size_t size)
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t huge = std::uintptr_t{1} << 21;
    auto from = reinterpret_cast<std::uintptr_t>(start);
    std::uintptr_t first = (from + huge - 1) & ~(huge - 1), last = (from + size) & ~(huge - 1);
    if (first < last)
        madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
#else
    (void)start;
    (void)size;
#endif
}

// The blocks after the logical screen, one block-type byte at a time, to
// the trailer: a zero byte is passed over, an extension block read, an
// image block handed to `image`; any other byte, or the end of the input,
// is an illegal block type. The blocks end too where a damaged file under
// -k has ended the stream (`streamended`).
void readblocks(const std::function<void()> &image)
{
    while (!streamended) {
        int type = std::getc(infile);
        if (type == 0x3B)
            break;
        // Under -a a file may end where a block would begin, its trailer
        // missing, as viewers take it; one that ends inside an extension
        // is cut short.
        if (type == EOF && gif89) {
            if (cutinside)
                cutshort("the file ends inside an extension after image %d", imagecount);
            break;
        }
        switch (type) {
        case 0x00:
            break;
        case 0x21:
            readextension();
            break;
        case 0x2C:
            image();
            break;
        default:
            fatal("illegal GIF block type");
        }
    }
}

// An image block's descriptor after its separator, with the color map that
// applies to it made into the gray and color tables. The input ending
// before the descriptor or the local map is whole is a block cut short.
imagehead readdescriptor()
{
    std::array<std::uint8_t, 9> descriptor;
    imagecount++;
    // Under -a a descriptor or color map cut short is a file cut short.
    auto cut = [] {
        if (!gif89)
            fatal("illegal GIF block type");
        cutshort("the file ends inside image %d", imagecount);
    };
    if (std::fread(descriptor.data(), 1, descriptor.size(), infile) < descriptor.size()) {
        cut();
        return {};
    }
    auto field = [&](std::size_t at) {
        return static_cast<std::uint16_t>(descriptor[at] | descriptor[at + 1] << 8);
    };
    imagehead head{field(0), field(2), field(4), field(6), (descriptor[8] & 0x40) != 0, 0};
    int local = descriptor[8] & 0x80;

    if (local) {
        std::array<std::uint8_t, 768> localmap;
        int bits = (descriptor[8] & 0x07) + 1;
        std::size_t mapsize = 3u << bits;
        if (std::fread(localmap.data(), 1, mapsize, infile) < mapsize) {
            cut();
            return {};
        }
        initcolors(colortable, localmap.data(), 1 << bits);
        head.entries = 1 << bits;
    } else if (global) {
        initcolors(colortable, globalmap.data(), 1 << globalbits);
        head.entries = 1 << globalbits;
    } else {
        fatal("no colormap present for image");
    }
    return head;
}

// The paper entries' own colors, put back by unsetpaper.
static std::array<char, 3> kept{};
static std::array<std::uint8_t, 3> keptrgb{};

void setpaper()
{
    paper = transparent;
    transparent = -1;
    if (paper >= 0) {
        kept = colortable[static_cast<std::size_t>(paper)];
        keptrgb = rgbtable[static_cast<std::size_t>(paper)];
        colortable[static_cast<std::size_t>(paper)] = {'F', 'F', '\0'};
        rgbtable[static_cast<std::size_t>(paper)] = {0xFF, 0xFF, 0xFF};
    }
}

void unsetpaper()
{
    if (paper >= 0) {
        colortable[static_cast<std::size_t>(paper)] = kept;
        rgbtable[static_cast<std::size_t>(paper)] = keptrgb;
    }
}

std::unique_ptr<std::uint16_t[]> interleaving(std::uint16_t height)
{
    // Stored rows of an interlaced image come in four passes: every 8th row
    // from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
    nomemory = "not enough memory for interleave table";
    std::unique_ptr<std::uint16_t[]> interleave(new (std::nothrow) std::uint16_t[height]);
    nomemory = "not enough memory for image";
    if (!interleave)
        fatal("not enough memory for interleave table");
    static constexpr std::array<std::array<std::uint32_t, 2>, 4> passes{{{0, 8}, {4, 8}, {2, 4}, {1, 2}}};
    std::uint16_t k = 0;
    for (auto [start, step] : passes)
        for (std::uint32_t d = start; d < height; d += step)
            interleave[d] = k++;
    return interleave;
}

// The raster of an image of width x height made and decoded into: the run
// ends for an image without pixels, or for want of memory.
void decodeimage(std::uint16_t width, std::uint16_t height)
{
    const std::size_t size = static_cast<std::size_t>(width) * height;
    if (size == 0)
        fatal("not enough memory for image");
    raster.reset(new (std::nothrow) std::uint8_t[size]);
    if (!raster)
        fatal("not enough memory for image");
    readraster(width, height);
}

// The image data of image `imagecount` ended short under -a: the run
// ends saying how, or under -k a warning says how much of the image the
// data reached, which it paints. A file that ends there ends the stream.
void imagefault(std::uint16_t width, std::uint16_t height)
{
    const bool cut = rasterfault == datafault::cut;
    std::array<char, 160> message;
    int n = std::snprintf(message.data(), message.size(),
                          cut                                      ? "the file ends inside image %d"
                          : rasterfault == datafault::illegal ? "illegal code in the data of image %d"
                                                              : "the data of image %d end before its last pixel",
                          imagecount);
    if (salvage && n > 0 && static_cast<std::size_t>(n) < message.size())
        std::snprintf(message.data() + n, message.size() - static_cast<std::size_t>(n),
                      ", after %zu of its %u rows; the rest is left unpainted", rasterdone / width,
                      static_cast<unsigned>(height));
    damaged(message.data());
    if (cut)
        streamended = true;
}

// One image block after its separator: the descriptor, the color map that
// applies, the header, the decoded raster, the rows in display order and the
// trailer.
void readimage()
{
    const imagehead head = readdescriptor();
    if (streamended)
        return;
    auto [left, top, width, height, interlaced, entries] = head;
    // Under -a a frame is drawn onto the canvas of those before it, and
    // its page is the canvas; one that covers the canvas and shows nothing
    // of what lies under it is its own page, as a still picture is.
    if (gif89 && composed(head)) {
        composeimage(head);
        return;
    }

    // A transparent index prints as paper in this image only: its entry of
    // the gray table is put back before the trailer, so that the entries
    // above a smaller map carry over exactly as they would without it.
    setpaper();

    // Without rows there is nothing to fit and nothing to print.
    if (height == 0)
        fatal("not enough memory for image");
    std::size_t size = static_cast<std::size_t>(static_cast<std::uint32_t>(width) * height);
    // Under -k the raster is decoded before the header: data that end
    // short make it a frame drawn on the canvas, which paints what they
    // reached; whole, it is written as without -k.
    if (salvage) {
        decodeimage(width, height);
        if (rasterfault != datafault::none) {
            unsetpaper();
            transparent = paper;
            paper = -1;
            composeimage(head, true);
            return;
        }
    }
    // A compact document's samples take their form from the indices the
    // raster can hold, which its minimum code size, the next byte, bounds.
    if (level > 1) {
        int datasize = rasterdatasize;
        if (!salvage) {
            datasize = std::getc(infile);
            if (datasize != EOF)
                std::ungetc(datasize, infile);
        }
        chooseform(datasize, nullptr, static_cast<std::size_t>(head.entries));
    }
    if (pdf)
        pdfheader(width, height);
    else
        writeheader(left, top, width, height);

    if (!salvage) {
        if (size == 0)
            fatal("not enough memory for image");
        raster.reset(new (std::nothrow) std::uint8_t[size]);
        if (!raster)
            fatal("not enough memory for image");
        hugepages(raster.get(), size);
        // While the raster is decoded, the samples' threads have all the
        // CPUs at level 2; at level 3 the trials keep `trythreads` of them
        // at least, and the first touch takes up to `touchers` of the rest.
        unsigned most = touchers;
        if (level == 2)
            most = 0;
        else if (level == 3)
            most = touchthreads();
        starttouch(raster.get(), size, most);
        if (level > 1)
            startsamples(width, height, interlaced);
        readraster(width, height);
        touchprogress(size);
        if (gif89 && rasterfault != datafault::none)
            imagefault(width, height);
    } else if (level > 1) {
        startsamples(width, height, interlaced);
    }

    // interleave[d] is the stored row shown as display row d.
    std::unique_ptr<std::uint16_t[]> interleave;
    if (interlaced)
        interleave = interleaving(height);
    if (level > 1) {
        writesamples(interleave.get());
    } else if (!interlaced) {
        for (std::uint32_t r = 0; r < height; r++)
            rasterize(static_cast<std::uint16_t>(r), width);
    } else {
        for (std::uint32_t d = 0; d < height; d++)
            rasterize(interleave[d], width);
    }
    interleave.reset();
    stoptouch();
    unsetpaper();
    if (pdf)
        pdftrailer();
    else
        writetrailer();
    // Under -a the raster is the canvas the next frame is drawn on, once
    // the page is whole.
    if (gif89)
        keepimage(interlaced);
    raster.reset();
}
