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

// The last graphic control extension before an image whose first
// sub-block holds 4 bytes: its flags, or -1 where there is none.
int controlflags(const SavedImage &im, int *index = nullptr)
{
    int flags = -1;
    for (int k = 0; k < im.ExtensionBlockCount; k++) {
        const ExtensionBlock &e = im.ExtensionBlocks[k];
        // giflib keeps an extension's first sub-block under its function
        // code and the later ones as continuations.
        if (e.Function == GRAPHICS_EXT_FUNC_CODE && e.ByteCount == 4) {
            flags = e.Bytes[0];
            if (index != nullptr)
                *index = e.Bytes[3];
        }
    }
    return flags;
}

// The transparent index that the extensions before an image leave it, or -1.
int transparency(const SavedImage &im)
{
    int index = -1;
    int flags = controlflags(im, &index);
    return flags >= 0 && (flags & 0x01) ? index : -1;
}

// How the image is disposed of before the next is drawn: bits 2 to 4 of
// the flags, 0 where there is no extension.
int disposalof(const SavedImage &im)
{
    int flags = controlflags(im);
    return flags >= 0 ? (flags >> 2) & 0x07 : 0;
}

// The digits a value of the gray or color table is written with, and its
// gray.
std::string digitsof(const std::string &g)
{
    return g;
}

std::string digitsof(const gifw::rgb &c)
{
    return gifw::hex(c.r) + gifw::hex(c.g) + gifw::hex(c.b);
}

int grayof(const std::string &g)
{
    return std::stoi(g, nullptr, 16);
}

int grayof(const gifw::rgb &c)
{
    return gifw::gray(c);
}

// What one document or page shows. An image written as a still picture
// (`own`) is its own raster through the table as its block left it (the
// transparent index white); under -a any other is the canvas the frames
// have been drawn on, each pixel a value of the table or not painted.
template <typename table>
struct page {
    unsigned width = 0, height = 0;
    bool own = true;
    table shown{};                     // own: the table, the transparent index white
    int paper = -1;                    // own: the transparent index
    const GifByteType *index = nullptr; // own: giflib's indices
    std::size_t mapped = 256;           // own: the entries of its color map
    std::vector<typename table::value_type> value; // canvas: each pixel's value
    std::vector<char> clear;           // canvas: the pixels not painted
    bool crowded = false;              // canvas: its table once had no room for them
};

// The pages of giflib's images. Without -a each image block is a page of
// its own. Under -a the frames are drawn onto a canvas the size of the
// logical screen, grown to hold the first image (up to 65535 a side): each
// at its offset, clipped to the canvas, its transparent index leaving the
// canvas as it is; after its page it is disposed of as its graphic
// control extension says: 2 clears its rectangle, 3 puts back what it
// covered, every other value keeps it. A frame that covers the canvas is
// its own page where it has no transparent index or nothing has been
// painted yet (the stream's first frame, or the first after a frame that
// was its own page went back to the background).
template <typename table>
std::vector<page<table>> pagesof(const GifFileType *gif, const settings &s, table kept,
                                 void (*setmap)(table &, const std::vector<gifw::rgb> &),
                                 const typename table::value_type &white, std::string &why)
{
    using value = typename table::value_type;
    std::vector<page<table>> pages;
    unsigned cw = 0, ch = 0;
    std::vector<value> canvas;
    std::vector<char> blank; // the pixels not painted
    bool painted = false, crowded = false;
    for (int n = 0; n < gif->ImageCount; n++) {
        const SavedImage &im = gif->SavedImages[n];
        const GifImageDesc &d = im.ImageDesc;
        const ColorMapObject *map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        if (map == nullptr) {
            why = "document " + std::to_string(n + 1) + ": giflib has no color map for it";
            return pages;
        }
        setmap(kept, colorsof(map));
        page<table> p;
        p.paper = s.gif89 ? transparency(im) : -1;
        p.shown = kept;
        if (p.paper >= 0)
            p.shown[static_cast<std::size_t>(p.paper)] = white;
        p.index = im.RasterBits;
        p.mapped = static_cast<std::size_t>(map->ColorCount);
        const auto left = static_cast<unsigned>(d.Left), top = static_cast<unsigned>(d.Top),
                   w = static_cast<unsigned>(d.Width), h = static_cast<unsigned>(d.Height);
        p.width = w;
        p.height = h;
        if (!s.gif89) {
            pages.push_back(std::move(p));
            continue;
        }
        if (n == 0) {
            cw = std::min(65535u, std::max(static_cast<unsigned>(gif->SWidth), left + w));
            ch = std::min(65535u, std::max(static_cast<unsigned>(gif->SHeight), top + h));
            canvas.assign(std::size_t(cw) * ch, white);
            blank.assign(std::size_t(cw) * ch, 1);
        }
        const bool covers = left == 0 && top == 0 && w == cw && h == ch;
        p.own = covers && !(painted && p.paper >= 0);
        if (p.own || !painted) {
            std::fill(blank.begin(), blank.end(), 1);
            crowded = false;
        }
        const unsigned x1 = std::min(cw, left + w), y1 = std::min(ch, top + h);
        const int dispose = disposalof(im);
        // The values on the canvas and those the frame brings: more than
        // the canvas's table of 256 entries holds with one for the pixels
        // not painted.
        std::vector<std::string> values;
        bool unpainted = dispose == 2;
        for (std::size_t i = 0; i < canvas.size(); i++) {
            if (blank[i])
                unpainted = true;
            else
                values.push_back(digitsof(canvas[i]));
        }
        std::vector<value> under;
        std::vector<char> underblank;
        if (dispose == 3) {
            under = canvas;
            underblank = blank;
        }
        for (unsigned y = top; y < y1; y++)
            for (unsigned x = left; x < x1; x++) {
                GifByteType i = im.RasterBits[std::size_t(y - top) * w + (x - left)];
                if (int(i) == p.paper)
                    continue;
                canvas[std::size_t(y) * cw + x] = kept[i];
                blank[std::size_t(y) * cw + x] = 0;
                values.push_back(digitsof(kept[i]));
            }
        std::sort(values.begin(), values.end());
        values.erase(std::unique(values.begin(), values.end()), values.end());
        if (!p.own && values.size() + (unpainted ? 1 : 0) > 256)
            crowded = true;
        painted = p.own ? dispose != 2 && (dispose != 3 || painted) : true;
        if (!p.own) {
            p.width = cw;
            p.height = ch;
            p.value = canvas;
            p.clear = blank;
            p.crowded = crowded;
        }
        if (dispose == 2) {
            for (unsigned y = p.own ? 0 : top; y < (p.own ? ch : y1); y++)
                for (unsigned x = p.own ? 0 : left; x < (p.own ? cw : x1); x++)
                    blank[std::size_t(y) * cw + x] = 1;
        } else if (dispose == 3) {
            canvas = std::move(under);
            blank = std::move(underblank);
        }
        pages.push_back(std::move(p));
    }
    return pages;
}

// The form of a canvas page: its values and, where some pixels are not
// painted, one entry for them, white, masked at level 3 (`opaque`: never
// masked, an entry like any other white); each pixel's place among them.
template <typename table>
doc::form canvasform(const page<table> &p, int level, bool color, bool screen, bool opaque,
                     std::vector<std::size_t> &place, const typename table::value_type &white)
{
    std::vector<std::string> digits;
    for (std::size_t i = 0; i < p.value.size(); i++)
        digits.push_back(p.clear[i] && !opaque ? std::string() : digitsof(p.clear[i] ? white : p.value[i]));
    std::vector<std::string> sorted = digits;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::vector<std::pair<int, std::string>> entries;
    int clearat = -1;
    for (const std::string &e : sorted) {
        if (e.empty())
            clearat = static_cast<int>(entries.size());
        std::string shown = e.empty() ? digitsof(white) : e;
        auto byte = [&](std::size_t at) {
            return static_cast<std::uint8_t>(std::stoul(shown.substr(at, 2), nullptr, 16));
        };
        entries.emplace_back(color ? gifw::gray({byte(0), byte(2), byte(4)}) : byte(0), shown);
    }
    place.clear();
    for (const std::string &e : digits)
        place.push_back(static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), e) - sorted.begin()));
    return doc::detail::formof(entries, color, clearat, level, screen, 256, false);
}

// Compact documents: each one's data decode to samples whose lookup table
// entries are the values its page shows (with -r the colors, kept from
// map to map in the same way, white for the transparent index and the
// pixels not painted), and at level 3 the pixels of the transparent index,
// or not painted, and no other, are masked.
// The images of compact documents or of a PDF file's pages, whose
// samples `samples` gives, against giflib's, at `level` (3 for a PDF).
// Images in red, green and blue, and PDF pages of images one over
// another (`shown` gives what each pixel of such a page shows: an entry's
// digits, or nothing where it is masked out), show the canvas as a whole:
// each pixel its value, the pixels not painted masked at level 3 (or, in
// gray, where its table once had no room for them, white on the whole
// page), white at level 2. Samples of red, green and blue only where the
// canvas once had more colors than a table holds, in color.
template <typename table>
pixelcheck compactpixels(const GifFileType *gif, const std::vector<compactimage> &images,
                         const std::function<compact::decoded(std::size_t)> &samples,
                         const std::function<std::vector<std::string>(std::size_t)> &shown, int level,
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
    std::string why;
    std::vector<page<table>> pages = pagesof(gif, s, kept, setmap, white, why);
    if (!why.empty()) {
        r.fault = why;
        return r;
    }
    r.compared = true;
    for (int n = 0; n < gif->ImageCount; n++) {
        const page<table> &p = pages[static_cast<std::size_t>(n)];
        const compactimage &c = images[static_cast<std::size_t>(n)];
        auto fault = [&](const std::string &what) {
            r.fault = "document " + std::to_string(n + 1) + ": " + what;
            return r;
        };
        if (c.width != p.width || c.height != p.height)
            return fault(std::string(p.own ? "giflib reads " : "the canvas is ") + std::to_string(p.width) +
                         " x " + std::to_string(p.height) + ", the header says " +
                         std::to_string(c.width) + " x " + std::to_string(c.height));
        if (level == 2 && c.masked >= 0)
            return fault("masked sample " + std::to_string(c.masked) + " at level 2");
        if (c.direct || c.layered) {
            if (p.own)
                return fault(std::string(c.direct ? "red, green and blue samples" : "images one over another") +
                             " for a frame that stands alone");
            if (c.direct && !(s.color && p.crowded))
                return fault("red, green and blue samples of a canvas whose colors a table holds");
            std::vector<std::string> got = shown(static_cast<std::size_t>(n));
            const std::size_t pixels = static_cast<std::size_t>(c.width) * c.height;
            if (got.size() != pixels)
                return fault("the samples: " + std::to_string(got.size()) + " pixels, not " +
                             std::to_string(pixels));
            // In gray, a canvas whose table had no room for the pixels not
            // painted prints them white, unmasked, on the whole page.
            bool opaque = level == 2;
            for (std::size_t k = 0; k < pixels && !opaque && !s.color && p.crowded; k++)
                if (p.clear[k]) {
                    opaque = !got[k].empty();
                    break;
                }
            for (std::size_t k = 0; k < pixels; k++) {
                const std::string want = p.clear[k] ? opaque ? digitsof(white) : std::string()
                                                    : digitsof(p.value[k]);
                if (got[k] != want)
                    return fault("pixel " + std::to_string(k % c.width) + ", " + std::to_string(k / c.width) +
                                 " shows " + (got[k].empty() ? std::string("nothing (masked)") : got[k]) +
                                 ", where the canvas has " +
                                 (want.empty() ? std::string("nothing (not painted)") : want));
            }
            r.pixels += static_cast<long long>(pixels);
            continue;
        }
        std::size_t pixels = static_cast<std::size_t>(c.width) * c.height;
        // Each pixel's entry digits, and whether it alone may be masked.
        std::vector<std::string> want(pixels);
        std::vector<char> transparent(pixels);
        if (p.own) {
            // The table is the form of the indices the raster can hold:
            // those below 2 to the power of its minimum code size, which
            // giflib does not keep. One of the sizes that hold every index
            // of the image must give it.
            const GifByteType *index = p.index;
            unsigned largest = pixels > 0 ? *std::max_element(index, index + pixels) : 0;
            bool found = false;
            for (int datasize = 2; datasize <= 8 && !found; datasize++) {
                if (doc::possible(datasize) <= largest)
                    continue;
                doc::form f = doc::formof(p.shown, datasize, p.paper, level, false, p.mapped);
                found = f.table == c.lookup && f.mask == c.masked;
            }
            if (!found)
                return fault("the lookup table is not the " + std::string(s.color ? "color" : "gray") +
                             " table's entries below any power of two above index " +
                             std::to_string(largest) + (p.paper >= 0 ? ", the transparent index " +
                             std::to_string(p.paper) + (level == 3 ? " masked" : " white") : ""));
            for (std::size_t k = 0; k < pixels; k++) {
                want[k] = entry(p.shown, index[k]);
                transparent[k] = level == 3 && int(index[k]) == p.paper;
            }
        } else {
            // The canvas's table: the values on it, sorted as every lookup
            // table is, and white for the pixels not painted, masked at
            // level 3; where its table once had no room for both, those
            // print as white and are not masked.
            std::vector<std::size_t> place;
            doc::form f = canvasform(p, level, s.color, s.screen, false, place, white);
            bool opaque = false;
            if ((f.table != c.lookup || f.mask != c.masked) && p.crowded && !s.color) {
                f = canvasform(p, level, s.color, s.screen, true, place, white);
                opaque = true;
            }
            if (f.table != c.lookup || f.mask != c.masked)
                return fault("the lookup table is not the canvas's values" +
                             std::string(level == 3 ? ", the pixels not painted masked" : ""));
            for (std::size_t k = 0; k < pixels; k++) {
                want[k] = digitsof(p.clear[k] ? white : p.value[k]);
                transparent[k] = level == 3 && p.clear[k] && !opaque;
            }
        }

        compact::decoded data = samples(static_cast<std::size_t>(n));
        if (!data.fault.empty())
            return fault(data.fault);
        for (std::size_t k = 0; k < data.data.size(); k++) {
            std::size_t sample = data.data[k];
            auto where = [&] {
                return "pixel " + std::to_string(k % c.width) + ", " + std::to_string(k / c.width) +
                       " is sample " + std::to_string(sample) + " ";
            };
            if (sample >= c.lookup.size() || c.lookup[sample] != want[k])
                return fault(where() + "of entry " +
                             (sample < c.lookup.size() ? c.lookup[sample] : std::string("none")) +
                             ", where it shows " + want[k] +
                             (p.own ? ", giflib's index " + std::to_string(p.index[k]) + " in the " +
                                          (s.color ? "color" : "gray") + " table"
                                    : std::string(" on the canvas")));
            // At level 3 the transparent pixels alone are masked out.
            if (bool(transparent[k]) != (int(sample) == c.masked))
                return fault(where() + (transparent[k] ? "not masked, where it is transparent"
                                                       : "masked, where it is not transparent"));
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
        c.direct = p.im.direct;
        c.key = p.im.key;
        if (c.direct && c.key[0] >= 0)
            c.masked = 0;
        c.layered = !p.below.empty();
        images.push_back(c);
    }
    auto samples = [&](std::size_t n) { return compact::decoded{pdf.pages[n].im.samples, ""}; };
    auto shown = [&](std::size_t n) { return pdfread::composed(pdf.pages[n]); };
    if (s.color)
        return compactpixels(g.gif, images, samples, shown, 3, s, doc::blackcolors(), doc::setcolors,
                             gifw::rgb{255, 255, 255});
    return compactpixels(g.gif, images, samples, shown, 3, s, doc::blackgrays(), doc::setgrays,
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
            return compact::image(out, c.data, s.level, (c.direct ? 3 : 1) * c.width, c.height, c.bits,
                                  nullptr, c.predicted);
        };
        // Red, green and blue samples: each pixel's digits, nothing where
        // it has the masked color.
        auto shown = [&](std::size_t n) {
            const compactimage &c = d.images[n];
            compact::decoded data = samples(n);
            std::vector<std::string> px;
            for (std::size_t k = 0; data.fault.empty() && k + 2 < data.data.size(); k += 3) {
                const std::uint8_t *q = data.data.data() + k;
                bool masked = c.masked >= 0 && q[0] == c.key[0] && q[1] == c.key[1] && q[2] == c.key[2];
                px.push_back(masked ? std::string() : gifw::hex(q[0]) + gifw::hex(q[1]) + gifw::hex(q[2]));
            }
            return px;
        };
        if (s.color)
            return compactpixels(gif, d.images, samples, shown, s.level, s, doc::blackcolors(),
                                 doc::setcolors, gifw::rgb{255, 255, 255});
        return compactpixels(gif, d.images, samples, shown, s.level, s, doc::blackgrays(),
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

    std::string why;
    std::vector<page<doc::grays>> pages =
        pagesof(gif, s, doc::blackgrays(), doc::setgrays, std::string("FF"), why);
    if (!why.empty()) {
        r.fault = why;
        return r;
    }
    r.compared = true;
    for (int n = 0; n < gif->ImageCount; n++) {
        const page<doc::grays> &pg = pages[static_cast<std::size_t>(n)];
        auto fault = [&](const std::string &what) {
            r.fault = "document " + std::to_string(n + 1) + ": " + what;
            return r;
        };

        // The header's size is the descriptor's, which giflib read too, or
        // the canvas's.
        unsigned width = 0, height = 0;
        std::size_t pic = out.rfind("/picstr ", starts[static_cast<std::size_t>(n)]);
        std::size_t image = out.find("\n   ", pic) + 4;
        std::sscanf(out.c_str() + image, "%u %u", &width, &height);
        if (width != pg.width || height != pg.height)
            return fault(std::string(pg.own ? "giflib reads " : "the canvas is ") + std::to_string(pg.width) +
                         " x " + std::to_string(pg.height) + ", the header says " +
                         std::to_string(width) + " x " + std::to_string(height));

        const char *text = out.data() + starts[static_cast<std::size_t>(n)];
        const GifByteType *index = pg.index;
        for (unsigned y = 0; y < height; y++) {
            for (unsigned x = 0; x < width; x++, index++) {
                if (x % 40 == 0)
                    text++; // the line end before every 40 pixels
                std::size_t k = std::size_t(y) * width + x;
                const std::string want = pg.own ? pg.shown[*index] : pg.clear[k] ? "FF" : pg.value[k];
                if (text[0] != want[0] || text[1] != want[1])
                    return fault("pixel " + std::to_string(x) + ", " + std::to_string(y) + " is " +
                                 std::string(text, 2) + ", where it shows " + want +
                                 (pg.own ? ", giflib's index " + std::to_string(*index)
                                         : std::string(" on the canvas")));
                text += 2;
            }
            text++; // the line end after the row
        }
        r.pixels += static_cast<long long>(width) * height;
    }
    return r;
}

} // namespace hostile
