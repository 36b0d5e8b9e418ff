// A small GIF writer for the tests: streams are built from readable pieces
// (pixels, color maps, interlace, how the codes are cut into sub-blocks, or
// raw code streams) and joined into one file.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace gifw {

using bytes = std::vector<std::uint8_t>;

struct rgb {
    std::uint8_t r, g, b;
};

// Join pieces into one byte string.
bytes cat(std::initializer_list<bytes> parts);

// "GIF" and a version, "87a" unless told otherwise.
bytes signature(const std::string &version = "87a");

// A logical screen descriptor, followed by the global map when `map` is not
// empty. The map is padded with black to the next power of two (at least 2).
bytes screen(const std::vector<rgb> &map, std::uint16_t width = 0, std::uint16_t height = 0);

// The decoder's view of code widths: after a clear code, codes are
// mincodesize + 1 bits wide; from the second code on each code defines an
// entry, and the width grows by one when the next entry reaches a power of
// two, up to 12 bits. `take` returns the width the given code is read at.
struct widths {
    int mincodesize, size, next, count;
    explicit widths(int mcs);
    int take(int code);
};

// One code and the number of bits it is packed in.
struct code {
    int value, width;
};

// Pack codes least significant bit first; the last byte is padded with 0.
bytes pack(const std::vector<code> &codes);

// Pack code values at the widths a decoder reads them at.
bytes packcodes(const std::vector<int> &values, int mincodesize);

// LZW-encode pixels (stored order). Starts with a clear code, ends with the
// end-of-information code. When the table fills, a clear code follows,
// unless `keepfull`, in which case the table stays full to the end.
std::vector<int> lzwcodes(const std::vector<std::uint8_t> &pixels, int mincodesize,
                          bool keepfull = false);
bytes lzw(const std::vector<std::uint8_t> &pixels, int mincodesize, bool keepfull = false);

// Cut data into sub-blocks of `chunk` bytes (the last may be shorter) and
// end them with the block terminator.
bytes subblocks(const bytes &data, std::size_t chunk = 255);

// Image data: the minimum code size byte and the sub-blocks of `data`.
bytes imagedata(int mincodesize, const bytes &data, std::size_t chunk = 255);

// The smallest minimum code size for a map of n entries (at least 2).
int codesizefor(std::size_t entries);

// Rows in display order to rows in the four-pass interlaced order.
std::vector<std::uint8_t> interlace(const std::vector<std::uint8_t> &pixels,
                                    std::uint16_t width, std::uint16_t height);

struct image {
    std::uint16_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels; // display order, width x height
    std::vector<rgb> localmap;        // empty: no local map
    bool interlaced = false;
    int mincodesize = 0;              // 0: the smallest that fits the maps
    std::size_t chunk = 255;          // sub-block size
    bool keepfull = false;            // see lzwcodes
    std::uint16_t left = 0, top = 0;
};

// An image separator, descriptor and local map, without the image data.
bytes imagehead(const image &im);

// A whole image block: head, minimum code size and encoded data. The
// minimum code size defaults to fit the local map, else `globalentries`.
bytes imageblock(const image &im, std::size_t globalentries = 256);

// An extension block with the given function code and sub-blocks.
bytes extension(std::uint8_t function, const std::vector<bytes> &subs);

// A graphic control extension of 4 bytes: `flags` (bit 0, a transparent
// index) and that index.
bytes graphiccontrol(int flags, int index);

// A whole GIF 87a stream: signature, screen with `map`, the blocks, trailer.
bytes gif(const std::vector<rgb> &map, std::initializer_list<bytes> blocks);

// A simple gray map of n entries: entry i is (i, i, i) scaled to 0..255.
std::vector<rgb> graymap(std::size_t n);

// Gray level as the converter computes it, and its two hex digits.
int gray(rgb c);
std::string hex(int gray);

// The blocks of a GIF stream as a decoder reads them: where each begins
// (its type byte: an extension, an image, a zero byte between blocks, the
// trailer), and for an image where its data sub-blocks begin (after the
// minimum code size) and where it ends. The first begins after the logical
// screen and its color map; the list ends with the trailer or the first
// byte that begins no block.
struct blockat {
    std::size_t at, data = 0, end = 0;
    int type;
};
std::vector<blockat> blocksof(const bytes &file);

} // namespace gifw
