#include "corpus.h"

#include <stdexcept>

using namespace gifw;

namespace hostile {

// Pixels of a width x height image with `colors` colors: a diagonal ramp with
// a little deterministic noise, so that the LZW strings vary.
static std::vector<std::uint8_t> picture(unsigned width, unsigned height, unsigned colors,
                                         unsigned noise = 0)
{
    std::vector<std::uint8_t> p;
    std::uint32_t seed = 12345;
    for (unsigned y = 0; y < height; y++)
        for (unsigned x = 0; x < width; x++) {
            seed = seed * 1103515245u + 12345u;
            unsigned v = (x + 2 * y) / 3 + (noise ? (seed >> 16) % noise : 0);
            p.push_back(static_cast<std::uint8_t>(v % colors));
        }
    return p;
}

static image img(std::uint16_t w, std::uint16_t h, unsigned colors, unsigned noise = 0)
{
    image im;
    im.width = w;
    im.height = h;
    im.pixels = picture(w, h, colors, noise);
    return im;
}

// A GIF 89a stream. Its aspect byte asks the fuzz tools for -a (see
// optionsfor), and so do the tests that take their options from the file.
static bytes gif89(const std::vector<rgb> &map, std::initializer_list<bytes> blocks)
{
    bytes out = cat({signature("89a"), screen(map)});
    out[12] = 0x01;
    for (const bytes &b : blocks)
        out.insert(out.end(), b.begin(), b.end());
    out.push_back(0x3B);
    return out;
}

// A graphic control extension: flags (bit 0: the index is transparent), a
// delay of 10 hundredths, the transparent index.
static bytes control(std::uint8_t flags, std::uint8_t index)
{
    return extension(0xF9, {bytes{flags, 10, 0, index}});
}

std::vector<sample> corpus()
{
    std::vector<sample> all;
    const std::vector<rgb> four{{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 255}};

    all.push_back({"onepixel", gif(graymap(2), {imageblock(img(1, 1, 2), 2)})});

    all.push_back({"plain", gif(four, {imageblock(img(13, 7, 4), 4)})});

    image inter = img(9, 11, 8);
    inter.interlaced = true;
    all.push_back({"interlaced", gif(graymap(8), {imageblock(inter, 8)})});

    // Two blocks with an extension and zero bytes between them; the second
    // has a local map of its own.
    image second = img(5, 6, 2);
    second.localmap = {{200, 100, 50}, {0, 255, 0}};
    all.push_back({"multiblock",
                   gif(four, {imageblock(img(6, 4, 4), 4), bytes{0, 0},
                              extension(0xFE, {bytes{'h', 'i'}}), imageblock(second)})});

    // No global map: every block brings its own, of 2 and of 16 entries.
    image a = img(7, 3, 2), b = img(4, 9, 16, 3);
    a.localmap = graymap(2);
    b.localmap = graymap(16);
    b.interlaced = true;
    all.push_back({"localmaps", gif({}, {imageblock(a), imageblock(b)})});

    // Extensions of several shapes before, between and after the images.
    all.push_back({"extensions",
                   gif(four, {extension(0xF9, {bytes{4, 0, 0, 0}}), extension(0x01, {}),
                              imageblock(img(8, 2, 4), 4),
                              extension(0xFF, {bytes(11, 'A'), bytes{1, 0, 0}}),
                              imageblock(img(3, 3, 4), 4), extension(0xFE, {bytes(40, 'c')})})});

    // Sub-blocks of a few bytes each, so codes straddle them.
    image cut = img(10, 10, 4, 2);
    cut.chunk = 3;
    all.push_back({"shortblocks", gif(four, {imageblock(cut, 4)})});

    // A flat image: the strings grow one byte per code.
    image flat;
    flat.width = 120;
    flat.height = 60;
    flat.pixels.assign(120 * 60, 1);
    all.push_back({"longstrings", gif(four, {imageblock(flat, 4)})});

    // A two-color image with a minimum code size of 8.
    image wide = img(16, 4, 2);
    wide.mincodesize = 8;
    all.push_back({"widecodes", gif(graymap(2), {imageblock(wide, 2)})});

    // 256 colors of noise: the table fills and a clear code follows; then
    // an encoder that keeps the full table to the end.
    all.push_back({"fulltable", gif(graymap(256), {imageblock(img(72, 72, 256, 256), 256)})});
    image full = img(72, 72, 256, 256);
    full.keepfull = true;
    all.push_back({"keepfull", gif(graymap(256), {imageblock(full, 256)})});

    // A row wider than 40 pixels, so rows span several lines of digits.
    all.push_back({"widerow", gif(four, {imageblock(img(97, 2, 4, 1), 4)})});

    // Each code the one being defined, so each string is the one before and
    // its first byte again: strings of 1 to 255 bytes, each copied from
    // where the one before it stands and overlapping itself, the last one
    // ending exactly at the end of the raster (255 x 128 pixels).
    std::vector<int> chain{4, 0};
    for (int c = 6; c <= 259; c++)
        chain.push_back(c);
    chain.push_back(5);
    all.push_back({"chains", gif(four, {cat({imagehead(img(255, 128, 4)),
                                             imagedata(2, packcodes(chain, 2))})})});

    // Rows of 256 pixels and more, of even and odd widths, among them 256
    // colors of noise, so that neighbouring pixels take many values, and an
    // interlaced one.
    image noisy = img(601, 3, 256, 256), laced = img(300, 5, 4, 1);
    noisy.localmap = graymap(256);
    laced.interlaced = true;
    all.push_back({"widerows", gif(four, {imageblock(img(256, 2, 4, 1), 4), imageblock(img(257, 2, 4), 4),
                                         imageblock(noisy), imageblock(laced, 4),
                                         imageblock(img(1000, 1, 4, 3), 4)})});

    // An image that ends with a string of two pixels, shorter than any
    // block a decoder may copy at once.
    image tail;
    tail.width = 4;
    tail.height = 1;
    tail.pixels = {0, 1, 0, 1};
    all.push_back({"tailstring", gif(four, {imageblock(tail, 4)})});

    // GIF 89a, read with -a. Two frames after a looping block: the first
    // with index 2 transparent (and disposal 2), the second with a graphic
    // control extension that sets none.
    const bytes loop = extension(0xFF, {bytes{'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'},
                                        bytes{1, 0, 0}});
    all.push_back({"transparent", gif89(four, {loop, control(0x09, 2), imageblock(img(8, 5, 4), 4),
                                               control(0x08, 2), imageblock(img(6, 3, 4, 1), 4)})});

    // Which graphic control extension counts: of two before one image the
    // last, which cancels the first; ones of 3 and 5 data bytes set
    // nothing; one at the end of the stream has no image to act on.
    image interlacedtwo = img(7, 9, 4, 1);
    interlacedtwo.interlaced = true;
    all.push_back({"controls",
                   gif89(four, {control(0x01, 1), control(0x00, 1), imageblock(img(5, 4, 4), 4),
                                control(0x01, 3), extension(0xF9, {bytes{1, 0, 0}}),
                                extension(0xF9, {bytes{1, 0, 0, 0, 0}}),
                                extension(0xFE, {bytes{'x'}}), imageblock(interlacedtwo, 4),
                                control(0x01, 0)})});

    // A transparent index beyond the map of its image, between two maps of
    // other sizes: the entries above a smaller map carry over as they would
    // without it. Codes of 8 bits, so the small maps' images can use the
    // index.
    image big = img(16, 4, 256, 256), small = img(6, 3, 4), smaller = img(9, 2, 2);
    big.localmap = graymap(256);
    small.localmap = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {90, 90, 90}};
    smaller.localmap = {{10, 20, 30}, {200, 100, 50}};
    small.mincodesize = smaller.mincodesize = 8;
    small.pixels[4] = smaller.pixels[4] = 200;
    small.pixels[7] = smaller.pixels[10] = 201;
    all.push_back({"beyondmap", gif89({}, {imageblock(big), control(0x01, 200), imageblock(small),
                                          imageblock(smaller)})});
    return all;
}

bytes corpusfile(const std::string &name)
{
    for (auto &s : corpus())
        if (s.name == name)
            return s.file;
    throw std::invalid_argument("no corpus file " + name);
}

} // namespace hostile
