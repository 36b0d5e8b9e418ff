#include "pixels.h"

#include "compact.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace hostile {

namespace {

struct source {
    const gifw::bytes *data;
    std::size_t at;
};

int readmemory(GifFileType *gif, GifByteType *to, int n)
{
    auto *s = static_cast<source *>(gif->UserData);
    std::size_t left = s->data->size() - s->at;
    std::size_t take = n < 0 ? 0 : static_cast<std::size_t>(n) < left ? static_cast<std::size_t>(n) : left;
    std::memcpy(to, s->data->data() + s->at, take);
    s->at += take;
    return static_cast<int>(take);
}

// giflib's color map as the converter's tables take it.
std::vector<gifw::rgb> colorsof(const ColorMapObject *map)
{
    std::vector<gifw::rgb> colors;
    for (int i = 0; i < map->ColorCount; i++)
        colors.push_back({map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
    return colors;
}

// Enter giflib's color map into the gray table.
void enter(doc::grays &g, const ColorMapObject *map)
{
    doc::setgrays(g, colorsof(map));
}

// The digits of lookup table entry `i` as a compact document writes them.
std::string entry(const doc::grays &g, std::size_t i)
{
    return g[i];
}

std::string entry(const doc::colors &c, std::size_t i)
{
    return gifw::hex(c[i].r) + gifw::hex(c[i].g) + gifw::hex(c[i].b);
}

// The transparent index that the extensions before an image leave it, or -1.
int transparency(const SavedImage &im)
{
    int index = -1;
    for (int k = 0; k < im.ExtensionBlockCount; k++) {
        const ExtensionBlock &e = im.ExtensionBlocks[k];
        // giflib keeps an extension's first sub-block under its function
        // code and the later ones as continuations.
        if (e.Function == GRAPHICS_EXT_FUNC_CODE && e.ByteCount == 4)
            index = (e.Bytes[0] & 0x01) ? e.Bytes[3] : -1;
    }
    return index;
}

// Compact documents: each one's data decode to samples whose lookup table
// entries are giflib's indices in the gray table (with -r the color table,
// kept from map to map in the same way, white for the transparent index),
// and at level 3 the transparent index's pixels, and no other, are masked.
// The images of compact documents or of a PDF file's pages, whose
// samples `samples` gives, against giflib's, at `level` (3 for a PDF).
template <typename table>
pixelcheck compactpixels(const GifFileType *gif, const std::vector<compactimage> &images,
                         const std::function<compact::decoded(std::size_t)> &samples, int level,
                         const settings &s, table kept,
                         void (*setmap)(table &, const std::vector<gifw::rgb> &),
                         const typename table::value_type &white)
{
    pixelcheck r;
    if (images.size() != static_cast<std::size_t>(gif->ImageCount)) {
        r.skipped = "giflib reads " + std::to_string(gif->ImageCount) + " image blocks, the converter " +
                    std::to_string(images.size());
        return r;
    }
    r.compared = true;
    for (int n = 0; n < gif->ImageCount; n++) {
        const SavedImage &im = gif->SavedImages[n];
        const compactimage &c = images[static_cast<std::size_t>(n)];
        const ColorMapObject *map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
        auto fault = [&](const std::string &what) {
            r.fault = "document " + std::to_string(n + 1) + ": " + what;
            return r;
        };
        if (map == nullptr)
            return fault("giflib has no color map for it");
        setmap(kept, colorsof(map));
        table shown = kept;
        int paper = s.gif89 ? transparency(im) : -1;
        if (paper >= 0)
            shown[static_cast<std::size_t>(paper)] = white;
        if (c.width != static_cast<unsigned>(im.ImageDesc.Width) ||
            c.height != static_cast<unsigned>(im.ImageDesc.Height))
            return fault("giflib reads " + std::to_string(im.ImageDesc.Width) + " x " +
                         std::to_string(im.ImageDesc.Height) + ", the header says " +
                         std::to_string(c.width) + " x " + std::to_string(c.height));
        if (level == 2 && c.masked >= 0)
            return fault("masked sample " + std::to_string(c.masked) + " at level 2");
        // The table is the form of the indices the raster can hold: those
        // below 2 to the power of its minimum code size, which giflib does
        // not keep. One of the sizes that hold every index of the image
        // must give it.
        const GifByteType *index = im.RasterBits;
        std::size_t pixels = static_cast<std::size_t>(c.width) * c.height;
        unsigned largest = pixels > 0 ? *std::max_element(index, index + pixels) : 0;
        bool found = false;
        for (int datasize = 2; datasize <= 8 && !found; datasize++) {
            if (doc::possible(datasize) <= largest)
                continue;
            doc::form f = doc::formof(shown, datasize, paper, level);
            found = f.table == c.lookup && f.mask == c.masked;
        }
        if (!found)
            return fault("the lookup table is not the " + std::string(s.color ? "color" : "gray") +
                         " table's entries below any power of two above index " +
                         std::to_string(largest) + (paper >= 0 ? ", the transparent index " +
                         std::to_string(paper) + (level == 3 ? " masked" : " white") : ""));

        compact::decoded data = samples(static_cast<std::size_t>(n));
        if (!data.fault.empty())
            return fault(data.fault);
        for (std::size_t k = 0; k < data.data.size(); k++) {
            std::size_t sample = data.data[k];
            std::string want = entry(shown, index[k]);
            auto where = [&] {
                return "pixel " + std::to_string(k % c.width) + ", " + std::to_string(k / c.width) +
                       " is sample " + std::to_string(sample) + " ";
            };
            if (sample >= c.lookup.size() || c.lookup[sample] != want)
                return fault(where() + "of entry " +
                             (sample < c.lookup.size() ? c.lookup[sample] : std::string("none")) +
                             ", giflib's index " + std::to_string(index[k]) + " is " + want + " in the " +
                             (s.color ? "color" : "gray") + " table");
            // At level 3 the transparent index alone is masked out.
            bool transparent = level == 3 && int(index[k]) == paper;
            if (transparent != (int(sample) == c.masked))
                return fault(where() + (transparent ? "not masked, giflib's index is the transparent "
                                                    : "masked, giflib's index is not the transparent ") +
                             std::to_string(paper));
        }
        r.pixels += static_cast<long long>(c.width) * c.height;
    }
    return r;
}

// giflib's reading of a whole file in memory, or why there is none.
// Skipped: files that giflib refuses and the converter reads. giflib takes
// a zero byte between blocks for a wrong record type, takes the byte after
// an extension without sub-blocks for a count, refuses minimum code sizes
// 9 to 11 and streams without an image block.
struct gifread {
    source src;
    GifFileType *gif = nullptr;
    std::string why; // empty when giflib read it
    explicit gifread(const gifw::bytes &input) : src{&input, 0}
    {
        int error = 0;
        gif = DGifOpen(&src, readmemory, &error);
        if (gif == nullptr)
            why = std::string("giflib cannot open it: ") + GifErrorString(error);
        else if (DGifSlurp(gif) != GIF_OK)
            why = std::string("giflib cannot decode it: ") + GifErrorString(gif->Error);
    }
    gifread(const gifread &) = delete;
    gifread &operator=(const gifread &) = delete;
    ~gifread()
    {
        int e;
        if (gif != nullptr)
            DGifCloseFile(gif, &e);
    }
};

} // namespace

pixelcheck pdfpixels(const gifw::bytes &input, const pdfread::file &pdf, const settings &s)
{
    pixelcheck r;
    if (pdf.pages.empty()) {
        r.skipped = "no pages";
        return r;
    }
    gifread g(input);
    if (!g.why.empty()) {
        r.skipped = g.why;
        return r;
    }
    std::vector<compactimage> images;
    for (const pdfread::page &p : pdf.pages) {
        compactimage c;
        c.width = p.im.width;
        c.height = p.im.height;
        c.masked = p.im.mask;
        c.bits = p.im.bits;
        c.lookup = p.im.lookup;
        images.push_back(c);
    }
    auto samples = [&](std::size_t n) { return compact::decoded{pdf.pages[n].im.samples, ""}; };
    if (s.color)
        return compactpixels(g.gif, images, samples, 3, s, doc::blackcolors(), doc::setcolors,
                             gifw::rgb{255, 255, 255});
    return compactpixels(g.gif, images, samples, 3, s, doc::blackgrays(), doc::setgrays,
                         std::string("FF"));
}

pixelcheck pixels(const gifw::bytes &input, const std::string &out, const settings &s)
{
    pixelcheck r;
    if (out.empty()) {
        r.skipped = "no documents";
        return r;
    }
    gifread g(input);
    if (!g.why.empty()) {
        r.skipped = g.why;
        return r;
    }
    GifFileType *gif = g.gif;

    if (s.level > 1) {
        documents d = readdocuments(out, s);
        if (!d.fault.empty()) {
            r.fault = d.fault;
            return r;
        }
        auto samples = [&](std::size_t n) {
            const compactimage &c = d.images[n];
            return compact::image(out, c.data, s.level, c.width, c.height, c.bits, nullptr,
                                  c.predicted);
        };
        if (s.color)
            return compactpixels(gif, d.images, samples, s.level, s, doc::blackcolors(),
                                 doc::setcolors, gifw::rgb{255, 255, 255});
        return compactpixels(gif, d.images, samples, s.level, s, doc::blackgrays(),
                             doc::setgrays, std::string("FF"));
    }

    // The documents, each found by the line that runs the image procedure;
    // their layout has been checked, so the rows stand where the width says.
    std::vector<std::size_t> starts;
    for (std::size_t at = out.find("\nscreen\n"); at != std::string::npos;
         at = out.find("\nscreen\n", at + 1))
        starts.push_back(at + 8);
    if (starts.size() != static_cast<std::size_t>(gif->ImageCount)) {
        // The two read the blocks differently: nothing to pair up.
        r.skipped = "giflib reads " + std::to_string(gif->ImageCount) + " image blocks, the converter " +
                    std::to_string(starts.size());
        return r;
    }

    doc::grays grays = doc::blackgrays();
    r.compared = true;
    for (int n = 0; n < gif->ImageCount; n++) {
        const SavedImage &im = gif->SavedImages[n];
        const ColorMapObject *map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
        auto fault = [&](const std::string &what) {
            r.fault = "document " + std::to_string(n + 1) + ": " + what;
            return r;
        };
        if (map == nullptr)
            return fault("giflib has no color map for it");
        enter(grays, map);
        doc::grays shown = grays;
        int paper = s.gif89 ? transparency(im) : -1;
        if (paper >= 0)
            shown[static_cast<std::size_t>(paper)] = "FF";

        // The header's size is the descriptor's, which giflib read too.
        unsigned width = 0, height = 0;
        std::size_t pic = out.rfind("/picstr ", starts[static_cast<std::size_t>(n)]);
        std::size_t image = out.find("\n   ", pic) + 4;
        std::sscanf(out.c_str() + image, "%u %u", &width, &height);
        if (width != static_cast<unsigned>(im.ImageDesc.Width) ||
            height != static_cast<unsigned>(im.ImageDesc.Height))
            return fault("giflib reads " + std::to_string(im.ImageDesc.Width) + " x " +
                         std::to_string(im.ImageDesc.Height) + ", the header says " +
                         std::to_string(width) + " x " + std::to_string(height));

        const char *text = out.data() + starts[static_cast<std::size_t>(n)];
        const GifByteType *index = im.RasterBits;
        for (unsigned y = 0; y < height; y++) {
            for (unsigned x = 0; x < width; x++, index++) {
                if (x % 40 == 0)
                    text++; // the line end before every 40 pixels
                const auto &want = shown[*index];
                if (text[0] != want[0] || text[1] != want[1])
                    return fault("pixel " + std::to_string(x) + ", " + std::to_string(y) + " is " +
                                 std::string(text, 2) + ", giflib's index " +
                                 std::to_string(*index) + " is " + want);
                text += 2;
            }
            text++; // the line end after the row
        }
        r.pixels += static_cast<long long>(width) * height;
    }
    return r;
}

} // namespace hostile
