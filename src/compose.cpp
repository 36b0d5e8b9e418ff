// vorlant: frames as a viewer shows them. Under -a every image block is
// drawn at its offset onto a canvas the size of the logical screen, over
// what the frame before it left there as its disposal says, and its page
// is the whole canvas:
//
// - disposal 0 and 1 (and the values the format leaves unassigned) keep
//   the frame on the canvas; 2 clears its rectangle to transparent, as
//   browsers do, not to the background color; 3 puts back what was under
//   it;
// - a pixel of the frame's transparent index leaves the canvas as it was;
// - pixels never painted are transparent, so they print as paper and are
//   masked out where the output masks a transparent color;
// - a frame reaching past the screen is clipped to it; a screen of zero
//   width or height, or smaller than the first frame, grows to hold it.
//
// The canvas is one byte a pixel, an entry of its own color table, which
// holds the colors the frames have brought onto it (in gray, their grays)
// and one entry for the pixels not painted. A frame that covers the
// canvas and shows nothing of what is under it is its own page, written
// as a still picture is, from its own raster and color table: the raster
// then becomes the canvas, with that table, and is made into the canvas's
// form only when a later frame is drawn onto it.
#include "vorlant.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

// The canvas: canvaswidth x canvasheight pixels, fixed by the first
// image of the stream (`sized`); `painted` once anything is on it, else
// every pixel is transparent and `canvas` may be empty. While `stored`,
// the canvas is a frame's raster whose rows are still in the order an
// interlaced image stores them.
bool sized = false;
std::uint16_t canvaswidth = 0, canvasheight = 0;
std::unique_ptr<std::uint8_t[]> canvas;
bool painted = false;
bool stored = false;

// The canvas's color table: entries 0 to `entries` - 1 may stand on it,
// each a gray's digits and a color as the gray and color tables hold
// them; `clear` is the entry of the pixels not painted, or -1 where there
// is none. Its key (`key`) tells two entries of the same color apart from
// others: in gray the gray, in color red, green and blue.
std::array<std::array<char, 3>, 256> grays;
std::array<std::array<std::uint8_t, 3>, 256> colors;
int entries = 0;
int clear = -1;
// The frame drawn last, until it is disposed of: its disposal, the entry
// a disposal to the background clears to, its part of the canvas and what
// lay there before it, for a disposal to the previous.
struct drawn {
    int dispose = 0, cleared = -1;
    std::size_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    std::unique_ptr<std::uint8_t[]> under;
};
drawn pending;

// Under -f pdf a page of an animation is drawn as images one over the
// other: a picture of the whole canvas, as a page of its own has it, and
// each frame drawn on the canvas since, as an image of the canvas's size
// that paints its own pixels alone, the others masked out. Every image is
// placed as the page's picture is, so that each device pixel shows the
// same canvas pixel in all of them, and the top one that paints it is
// the canvas's. The pages share the images: `layers` are the image objects
// that show the canvas as it is, bottom first; empty where they do not,
// and the next page is a picture of the whole canvas. A page draws at most
// `mostlayers` of them.
std::vector<unsigned> layers;
constexpr std::size_t mostlayers = 16;

// The frame drawn last as such an image: canvas-sized, its pixels the
// frame's color indices where it paints and `maskindex` elsewhere, with
// the frame's `paints`.
std::unique_ptr<std::uint8_t[]> delta;
int maskindex = -1, deltaentries = 0;
std::array<bool, 256> deltapaints{};

// The pixels not painted have become white ones, for want of an entry.
bool opaque = false;

std::uint32_t key(const std::array<char, 3> &g, const std::array<std::uint8_t, 3> &c)
{
    if (color)
        return static_cast<std::uint32_t>(c[0] << 16 | c[1] << 8 | c[2]);
    return static_cast<std::uint32_t>(grayof(g));
}

std::size_t area()
{
    return static_cast<std::size_t>(canvaswidth) * canvasheight;
}

// n bytes of the canvas's, of the size of an image, or the run ends for
// want of memory.
std::unique_ptr<std::uint8_t[]> bytesof(std::size_t n)
{
    std::unique_ptr<std::uint8_t[]> p(new (std::nothrow) std::uint8_t[std::max<std::size_t>(n, 1)]);
    if (!p)
        fatal("not enough memory for image");
    return p;
}

// In color, a canvas of more colors than its table holds is made 3 bytes
// a pixel (`rgb`), red, green and blue, the pixels not painted of a color
// `key` that no painted pixel has.
bool rgb = false;
std::array<std::uint8_t, 3> key3{};

std::uint32_t packed(const std::uint8_t *c)
{
    return static_cast<std::uint32_t>(c[0] << 16 | c[1] << 8 | c[2]);
}

// The first color that no pixel on the canvas (where `canvased`, a canvas
// of red, green and blue) has, nor any of `also`, for the pixels not
// painted. Only a canvas of all 16777216 colors has none free: the last
// is taken then.
std::array<std::uint8_t, 3> freecolor(bool canvased, const std::vector<std::uint32_t> &also)
{
    std::vector<bool> taken(std::size_t{1} << 24);
    const std::uint8_t *p = canvas.get();
    for (std::size_t i = 0, n = canvased ? area() : 0; i < n; i++, p += 3)
        taken[packed(p)] = true;
    for (std::uint32_t c : also)
        taken[c] = true;
    std::uint32_t c = 0;
    while (c < (std::uint32_t{1} << 24) - 1 && taken[c])
        c++;
    return {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c)};
}

// The canvas and its table made into red, green and blue; the pixels not
// painted take a color that none of its table, nor any of `also`, has.
void torgb(const std::vector<std::uint32_t> &also)
{
    std::vector<std::uint32_t> avoid = also;
    for (int e = 0; e < entries; e++)
        if (e != clear)
            avoid.push_back(packed(colors[static_cast<std::size_t>(e)].data()));
    std::unique_ptr<std::uint8_t[]> three = bytesof(3 * area());
    key3 = freecolor(false, avoid);
    std::array<std::array<std::uint8_t, 3>, 256> of = colors;
    if (clear >= 0)
        of[static_cast<std::size_t>(clear)] = key3;
    const std::uint8_t *p = canvas.get();
    std::uint8_t *q = three.get();
    for (std::size_t i = 0, n = area(); i < n; i++, q += 3)
        std::memcpy(q, of[p[i]].data(), 3);
    canvas = std::move(three);
    rgb = true;
}

// The pixels of each entry of the canvas.
std::array<bool, 256> inuse()
{
    std::array<std::size_t, 256> count{};
    const std::uint8_t *p = canvas.get();
    for (std::size_t i = 0, n = area(); i < n; i++)
        count[p[i]]++;
    std::array<bool, 256> used{};
    for (std::size_t e = 0; e < 256; e++)
        used[e] = count[e] > 0;
    return used;
}

// The rows of an interlaced frame's raster put in display order, in
// place: each cycle of the permutation followed with one row aside.
void unstore()
{
    if (!stored)
        return;
    stored = false;
    std::unique_ptr<std::uint16_t[]> order = interleaving(canvasheight);
    const std::size_t w = canvaswidth;
    std::unique_ptr<std::uint8_t[]> aside = bytesof(w);
    std::vector<bool> done(canvasheight);
    std::uint8_t *rows = canvas.get();
    for (std::size_t start = 0; start < canvasheight; start++) {
        if (done[start])
            continue;
        // Display row d takes stored row order[d]: row start is put aside,
        // then each display row along the cycle takes its stored row, the
        // last the row put aside.
        std::memcpy(aside.get(), rows + start * w, w);
        std::size_t d = start;
        for (;;) {
            done[d] = true;
            std::size_t from = order[d];
            if (from == start) {
                std::memcpy(rows + d * w, aside.get(), w);
                break;
            }
            std::memcpy(rows + d * w, rows + from * w, w);
            d = from;
        }
    }
}

// The transparent entry of the canvas's table as paper, white.
void whiten()
{
    if (clear >= 0) {
        grays[static_cast<std::size_t>(clear)] = {'F', 'F', '\0'};
        colors[static_cast<std::size_t>(clear)] = {0xFF, 0xFF, 0xFF};
    }
}

// The raster of a frame that covers the canvas made the canvas, with the
// gray and color tables as its table, the pixels of its transparent index
// `see` not painted, its rows as an interlaced image stores them where
// `interlaced`.
void takeraster(int see, bool interlaced)
{
    canvas = std::move(raster);
    grays = colortable;
    colors = rgbtable;
    entries = 256;
    clear = see;
    whiten();
    opaque = false;
    rgb = false;
    painted = true;
    stored = interlaced;
}

// A canvas with nothing on it: every pixel the transparent entry.
void blank()
{
    canvas = bytesof(area());
    std::memset(canvas.get(), 0, area());
    grays[0] = {'F', 'F', '\0'};
    colors[0] = {0xFF, 0xFF, 0xFF};
    entries = 1;
    clear = 0;
    opaque = false;
    painted = true;
    stored = false;
}

// The entries that stand on the canvas, in their order, as entries 0 up;
// the others go.
void compact()
{
    std::array<bool, 256> used = inuse();
    std::array<std::uint8_t, 256> moved{};
    int kept = 0, keptclear = -1;
    for (int e = 0; e < entries; e++) {
        const auto u = static_cast<std::size_t>(e);
        if (!used[u])
            continue;
        // An entry of a key already kept is that entry.
        int same = -1;
        for (int k = 0; k < kept && e != clear; k++)
            if (k != keptclear && key(grays[static_cast<std::size_t>(k)], colors[static_cast<std::size_t>(k)]) ==
                                       key(grays[u], colors[u]))
                same = k;
        if (same >= 0) {
            moved[u] = static_cast<std::uint8_t>(same);
            continue;
        }
        grays[static_cast<std::size_t>(kept)] = grays[u];
        colors[static_cast<std::size_t>(kept)] = colors[u];
        if (e == clear)
            keptclear = kept;
        moved[u] = static_cast<std::uint8_t>(kept++);
    }
    clear = keptclear;
    entries = kept;
    std::uint8_t *p = canvas.get();
    for (std::size_t i = 0, n = area(); i < n; i++)
        p[i] = moved[p[i]];
}

// The entry of a color, made where the table has none of its key; -1
// where it is full.
int entryof(const std::array<char, 3> &g, const std::array<std::uint8_t, 3> &c)
{
    const std::uint32_t k = key(g, c);
    for (int e = 0; e < entries; e++)
        if (e != clear && key(grays[static_cast<std::size_t>(e)], colors[static_cast<std::size_t>(e)]) == k)
            return e;
    if (entries == 256)
        return -1;
    grays[static_cast<std::size_t>(entries)] = g;
    colors[static_cast<std::size_t>(entries)] = c;
    return entries++;
}

// The entry of the pixels not painted, made where there is none; -1 where
// the table is full.
int clearentry()
{
    if (opaque)
        return entryof({'F', 'F', '\0'}, {0xFF, 0xFF, 0xFF});
    if (clear < 0 && entries < 256) {
        clear = entries++;
        grays[static_cast<std::size_t>(clear)] = {'F', 'F', '\0'};
        colors[static_cast<std::size_t>(clear)] = {0xFF, 0xFF, 0xFF};
    }
    return clear;
}

// The canvas as the page's image: the raster, the gray and color tables
// of its entries (the stream's own put back after), the transparent
// entry as paper; then the document or PDF page of it, as readimage
// writes an image's.
void writecanvas()
{
    const std::uint16_t w = canvaswidth, h = canvasheight;
    std::array<bool, 256> used{};
    if (rgb) {
        bool keyed = false;
        const std::uint8_t *p = canvas.get();
        for (std::size_t i = 0, n = area(); i < n && !keyed; i++, p += 3)
            keyed = std::memcmp(p, key3.data(), 3) == 0;
        choosergb(keyed, key3);
    } else {
        used = inuse();
    }
    const auto streamgrays = colortable;
    const auto streamcolors = rgbtable;
    for (std::size_t e = 0; e < static_cast<std::size_t>(entries); e++) {
        colortable[e] = grays[e];
        rgbtable[e] = colors[e];
    }
    paper = !rgb && clear >= 0 && used[static_cast<std::size_t>(clear)] ? clear : -1;
    if (paper >= 0) {
        colortable[static_cast<std::size_t>(paper)] = {'F', 'F', '\0'};
        rgbtable[static_cast<std::size_t>(paper)] = {0xFF, 0xFF, 0xFF};
    }
    if (level > 1 && !rgb)
        chooseform(8, &used);
    if (pdf)
        pdfheader(w, h);
    else
        writeheader(0, 0, w, h);
    raster = std::move(canvas);
    if (level > 1) {
        startsamples(w, h, 0);
        writesamples(nullptr);
    } else {
        for (std::uint32_t r = 0; r < h; r++)
            rasterize(static_cast<std::uint16_t>(r), w);
    }
    canvas = std::move(raster);
    colortable = streamgrays;
    rgbtable = streamcolors;
    paper = -1;
    if (pdf)
        pdftrailer();
    else
        writetrailer();
}

} // namespace

void newcanvas()
{
    sized = false;
    canvaswidth = canvasheight = 0;
    clearcanvas();
}

void clearcanvas()
{
    canvas.reset();
    painted = false;
    stored = false;
    entries = 0;
    clear = -1;
    opaque = false;
    rgb = false;
    pending = {};
    layers.clear();
    delta.reset();
}

bool covers(const imagehead &head)
{
    if (!sized) {
        // The screen grows to hold the first frame, as far as an image's
        // size can reach.
        sized = true;
        canvaswidth = static_cast<std::uint16_t>(
            std::min<unsigned>(65535, std::max<unsigned>(screenwidth, head.left + head.width)));
        canvasheight = static_cast<std::uint16_t>(
            std::min<unsigned>(65535, std::max<unsigned>(screenheight, head.top + head.height)));
    }
    return head.left == 0 && head.top == 0 && head.width == canvaswidth && head.height == canvasheight;
}

bool composed(const imagehead &head)
{
    return !covers(head) || (painted && transparent >= 0);
}

std::pair<std::uint16_t, std::uint16_t> canvassize()
{
    return {canvaswidth, canvasheight};
}

void keepimage(bool interlaced)
{
    // Restored to the background, the canvas is transparent again; to the
    // previous, it is what it was before this frame. Kept, the page's
    // picture shows the canvas to the next page.
    if (disposal == 2) {
        canvas.reset();
        painted = false;
        layers.clear();
    } else if (disposal != 3) {
        if (pdf)
            layers.assign(1, pdflastimage());
        takeraster(paper, interlaced);
    }
    disposal = 0;
}

namespace {

// The frame drawn onto the canvas, its disposal left for disposeimage;
// its raster decoded here, or already (`decoded`).
void drawimage(const imagehead &head, bool decoded)
{
    const int see = transparent, dispose = disposal;
    transparent = -1;
    disposal = 0;
    const std::uint16_t width = head.width, height = head.height;
    if (height == 0)
        fatal("not enough memory for image");
    std::size_t size = static_cast<std::size_t>(width) * height;
    if (size == 0)
        fatal("not enough memory for image");
    if (!decoded)
        decodeimage(width, height);
    // Data that end short end the run; under -k the frame paints what
    // they reached.
    const std::size_t done = rasterfault != datafault::none ? rasterdone : size;
    if (rasterfault != datafault::none)
        imagefault(width, height);
    std::unique_ptr<std::uint16_t[]> interleave;
    if (head.interlaced)
        interleave = interleaving(height);

    if (!painted)
        blank();
    unstore();

    // The part of the frame on the canvas.
    const std::size_t x0 = std::min<std::size_t>(head.left, canvaswidth);
    const std::size_t x1 = std::min<std::size_t>(head.left + std::size_t{width}, canvaswidth);
    const std::size_t y0 = std::min<std::size_t>(head.top, canvasheight);
    const std::size_t y1 = std::min<std::size_t>(head.top + std::size_t{height}, canvasheight);
    // Display row y's pixels, and how many of them paint: all but where
    // the data broke off, where the rows of an interlaced image not
    // reached show the row above of a pass before, as viewers show an
    // interlaced image still coming in.
    auto reached = [&](std::size_t row) {
        return std::min<std::size_t>(width, done > row * width ? done - row * width : 0);
    };
    auto framerow = [&](std::size_t y, std::size_t &n) {
        const std::size_t d = y - head.top;
        std::size_t from = interleave ? interleave[d] : d;
        n = reached(from);
        for (std::size_t up : {d & ~std::size_t{1}, d & ~std::size_t{3}, d & ~std::size_t{7}})
            if (n == 0 && interleave && reached(interleave[up]) == width) {
                from = interleave[up];
                n = width;
            }
        return raster.get() + from * width;
    };
    // The columns of the canvas row y that the frame paints.
    auto painting = [&](std::size_t y, const std::uint8_t *&row) {
        std::size_t n;
        row = framerow(y, n) - head.left;
        return std::min(x1, head.left + n);
    };

    // The frame's indices that paint, and the canvas entry of each; where
    // the table has no room, the entries no longer on the canvas go first.
    std::array<bool, 256> paints{};
    for (std::size_t y = y0; y < y1; y++) {
        const std::uint8_t *row;
        for (std::size_t x = x0, last = painting(y, row); x < last; x++)
            paints[row[x]] = true;
    }
    if (see >= 0)
        paints[static_cast<std::size_t>(see)] = false;
    std::vector<std::uint32_t> brought;
    for (std::size_t i = 0; i < 256; i++)
        if (paints[i])
            brought.push_back(packed(rgbtable[i].data()));
    std::array<std::uint8_t, 256> to{};
    auto place = [&] {
        for (std::size_t i = 0; i < 256; i++) {
            if (!paints[i])
                continue;
            int e = entryof(colortable[i], rgbtable[i]);
            if (e < 0)
                return false;
            to[i] = static_cast<std::uint8_t>(e);
        }
        return dispose != 2 || clearentry() >= 0;
    };
    if (!rgb && !place()) {
        compact();
        if (!place()) {
            if (color) {
                // More colors than a table holds: red, green and blue.
                torgb(brought);
            } else {
                // In gray there is room for every gray, but not for every
                // gray and the transparent pixels besides: those then
                // print as white, as they do on paper, but are no longer
                // masked.
                opaque = true;
                clear = -1;
                compact();
                if (!place())
                    fatal("not enough memory for image");
            }
        }
    }
    // The frame paints the color the pixels not painted have: they take
    // another.
    if (rgb && std::find(brought.begin(), brought.end(), packed(key3.data())) != brought.end()) {
        std::array<std::uint8_t, 3> old = key3;
        key3 = freecolor(true, brought);
        std::uint8_t *p = canvas.get();
        for (std::size_t i = 0, n = area(); i < n; i++, p += 3)
            if (std::memcmp(p, old.data(), 3) == 0)
                std::memcpy(p, key3.data(), 3);
    }
    const int cleared = !rgb && dispose == 2 ? clearentry() : -1;

    // What the frame covers, kept for a frame that puts it back.
    const std::size_t bytes = rgb ? 3 : 1;
    const std::size_t rectw = (x1 - x0) * bytes;
    auto line = [&](std::size_t y) { return canvas.get() + (y * canvaswidth + x0) * bytes; };
    std::unique_ptr<std::uint8_t[]> under;
    if (dispose == 3 && rectw > 0) {
        under = bytesof(rectw * (y1 - y0));
        for (std::size_t y = y0; y < y1; y++)
            std::memcpy(under.get() + (y - y0) * rectw, line(y), rectw);
    }
    for (std::size_t y = y0; y < y1; y++) {
        const std::uint8_t *row;
        const std::size_t last = painting(y, row);
        if (rgb) {
            std::uint8_t *out = canvas.get() + y * canvaswidth * 3;
            for (std::size_t x = x0; x < last; x++)
                if (paints[row[x]])
                    std::memcpy(out + 3 * x, rgbtable[row[x]].data(), 3);
        } else {
            std::uint8_t *out = canvas.get() + y * canvaswidth;
            for (std::size_t x = x0; x < last; x++)
                if (paints[row[x]])
                    out[x] = to[row[x]];
        }
    }
    // Under -f pdf, the frame as an image over those of the page before,
    // where they show the canvas, there is room for one more, and an
    // index is free to mask with.
    // The pixels it does not paint take the entry past its color map,
    // whose color plays no part, so that frames of one map have one
    // lookup table; a map of 256 has none past it, and they take its
    // transparent index, or one it does not paint.
    delta.reset();
    maskindex = head.entries < 256 ? head.entries : see;
    if (maskindex >= 0 && paints[static_cast<std::size_t>(maskindex)])
        maskindex = -1;
    for (int i = 0; maskindex < 0 && i < 256; i++)
        if (!paints[static_cast<std::size_t>(i)])
            maskindex = i;
    if (pdf && !layers.empty() && layers.size() < mostlayers && maskindex >= 0) {
        const auto m = static_cast<std::uint8_t>(maskindex);
        deltaentries = head.entries;
        delta = bytesof(area());
        std::memset(delta.get(), m, area());
        for (std::size_t y = y0; y < y1; y++) {
            const std::uint8_t *row;
            const std::size_t last = painting(y, row);
            std::uint8_t *out = delta.get() + y * canvaswidth;
            for (std::size_t x = x0; x < last; x++)
                out[x] = paints[row[x]] ? row[x] : m;
        }
        deltapaints = paints;
    }
    interleave.reset();
    raster.reset();
    pending = {dispose, cleared, x0, x1, y0, y1, std::move(under)};
}

// What the frame drawn last leaves on the canvas for the next.
void disposeimage()
{
    const int dispose = pending.dispose, cleared = pending.cleared;
    const std::size_t x0 = pending.x0, x1 = pending.x1, y0 = pending.y0, y1 = pending.y1;
    const std::unique_ptr<std::uint8_t[]> &under = pending.under;
    const std::size_t bytes = rgb ? 3 : 1;
    const std::size_t rectw = (x1 - x0) * bytes;
    auto line = [&](std::size_t y) { return canvas.get() + (y * canvaswidth + x0) * bytes; };
    if (dispose == 2 && rgb) {
        for (std::size_t y = y0; y < y1; y++)
            for (std::size_t x = 0; x < rectw; x += 3)
                std::memcpy(line(y) + x, key3.data(), 3);
    } else if (dispose == 2) {
        for (std::size_t y = y0; y < y1; y++)
            std::memset(line(y), cleared, rectw);
    } else if (under) {
        for (std::size_t y = y0; y < y1; y++)
            std::memcpy(line(y), under.get() + (y - y0) * rectw, rectw);
    }
    pending = {};
}

} // namespace

// The page as the images of the page before and the frame's over them,
// in the frame's own colors.
void writedelta()
{
    const std::uint16_t w = canvaswidth, h = canvasheight;
    // The table: every entry of the frame's map, and those past it that it
    // paints, and the masked one.
    std::array<bool, 256> used = deltapaints;
    for (int i = 0; i < deltaentries; i++)
        used[static_cast<std::size_t>(i)] = true;
    const auto m = static_cast<std::size_t>(maskindex);
    used[m] = true;
    const auto streamgrays = colortable;
    const auto streamcolors = rgbtable;
    colortable[m] = {'F', 'F', '\0'};
    rgbtable[m] = {0xFF, 0xFF, 0xFF};
    paper = maskindex;
    chooseform(8, &used);
    pdflayers(layers);
    pdfheader(w, h);
    raster = std::move(delta);
    flatsamples = 1;
    flatband = {pending.y0, pending.y1, static_cast<std::uint8_t>(maskindex)};
    startsamples(w, h, 0);
    writesamples(nullptr);
    flatsamples = 0;
    raster.reset();
    colortable = streamgrays;
    rgbtable = streamcolors;
    paper = -1;
    pdftrailer();
}

void composeimage(const imagehead &head, bool decoded)
{
    drawimage(head, decoded);
    const bool layered = delta != nullptr;
    if (layered) {
        writedelta();
    } else {
        if (pdf)
            pdflayers({});
        writecanvas();
    }
    // Under -f pdf the page's image is the top of the images that show the
    // canvas; a frame put back leaves the images below it, one restored to
    // the background the canvas as no image shows it.
    if (pdf) {
        if (!layered)
            layers.clear();
        layers.push_back(pdflastimage());
        if (pending.dispose == 2 || (pending.dispose == 3 && layers.size() == 1))
            layers.clear();
        else if (pending.dispose == 3)
            layers.pop_back();
    }
    disposeimage();
}

void drawframe(const imagehead &head)
{
    // A frame that stands alone is its own canvas, as keepimage makes it,
    // unless its disposal puts back the canvas before it.
    if (composed(head) || disposal == 3) {
        drawimage(head, false);
        return;
    }
    const int see = transparent, dispose = disposal;
    transparent = -1;
    disposal = 0;
    decodeimage(head.width, head.height);
    if (rasterfault != datafault::none)
        imagefault(head.width, head.height);
    takeraster(see, head.interlaced);
    unstore();
    pending = {};
    // Restored to the background, the whole canvas is transparent again.
    if (dispose == 2)
        pending = {2, -1, 0, canvaswidth, 0, canvasheight, nullptr};
}

void disposeframe()
{
    if (pending.dispose == 2 && pending.cleared < 0 && !rgb &&
        pending.x1 - pending.x0 == canvaswidth && pending.y1 - pending.y0 == canvasheight) {
        clearcanvas();
        return;
    }
    disposeimage();
}

canvasview canvasnow()
{
    if (!painted)
        blank();
    return {canvaswidth, canvasheight, canvas.get(), rgb, &grays, &colors, clear, key3};
}

std::unique_ptr<std::uint8_t[]> takecanvas()
{
    painted = false;
    return std::move(canvas);
}
