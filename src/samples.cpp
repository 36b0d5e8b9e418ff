// vorlant: the samples of a level 2 or 3 document: what each color index
// is written as, the rows cut into chunks, and each chunk compressed, by
// LZW for /LZWDecode at level 2 or by Flate after PNG predictors for
// /FlateDecode at level 3, on the CPUs the process may use; the compressed
// bytes are written in order as ASCII85 text for /ASCII85Decode.
//
// Every choice that shapes the output is made from the image alone: the
// form of the samples from its color maps, each chunk's predictors and
// deflate setting from a trial on that chunk's rows. The output is the
// same however many CPUs do the work.
#include "vorlant.h"

#include <algorithm>
#include <libdeflate.h>
#include <cstring>
#include <sched.h>
#include <thread>
#include <vector>

sampleform form;

// The samples are ranks in a lookup table of the distinct colors that the
// raster can hold, sorted by their gray and then, in color, by red, green
// and blue: colors that look alike get ranks near each other, which the
// predictors need, and a table of at most 2, 4 or 16 entries packs the
// samples into 1, 2 or 4 bits. Without color, two indices of the same gray
// are one entry. At level 3 a transparent index has an entry of its own,
// the one masked out. The raster holds indices below 2 to the power of the
// raster's minimum code size, `datasize` (a value out of its range, or
// none, counts as 8: such a raster is refused before any sample is
// written); a canvas, the indices `used` marks.
//
// The indices past the image's color map, the first `mapped`, which the
// code size allows but no encoder writes, keep whatever colors the table
// had: such a color that no index of the map has comes after the map's
// colors in the table, and the samples have the bits of the map's colors
// alone (a map of two colors other than black and white, whose code size
// is 2, packs its samples at 1 bit rather than 2). The table is the whole
// table either way; a raster that does hold such an index is written at
// the bits of the whole table (`within`, `wider`).
void chooseform(int datasize, const std::array<bool, 256> *used, std::size_t mapped)
{
    std::size_t possible = datasize >= 2 && datasize < 8 ? std::size_t{1} << datasize : 256;
    if (used != nullptr) {
        possible = 256;
        mapped = 256;
    }
    // Level 2 names the bits in the document's header, before the raster
    // is decoded: there the table is in the order of gray alone, and the
    // samples have its bits.
    if (level != 3)
        mapped = 256;
    mapped = std::min(mapped, possible);
    bool masked = level == 3 && paper >= 0 && static_cast<std::size_t>(paper) < possible;
    auto key = [&](std::size_t i) {
        auto gray = static_cast<std::uint64_t>(grayof(colortable[i]));
        std::uint64_t k = gray << 25;
        if (masked && i == static_cast<std::size_t>(paper))
            k |= std::uint64_t{1} << 24;
        if (color)
            k |= static_cast<std::uint64_t>(rgbtable[i][0]) << 16 |
                 static_cast<std::uint64_t>(rgbtable[i][1]) << 8 | rgbtable[i][2];
        return k;
    };
    static constexpr std::uint64_t past = std::uint64_t{1} << 40; // after the map's colors
    std::array<std::uint64_t, 256> keys{};
    std::array<std::uint64_t, 256> sorted{};
    std::size_t held = 0;
    for (std::size_t i = 0; i < possible; i++) {
        keys[i] = key(i);
        if (i >= mapped &&
            std::find(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(mapped), keys[i]) ==
                keys.begin() + static_cast<std::ptrdiff_t>(mapped))
            keys[i] |= past;
        if (used == nullptr || (*used)[i])
            sorted[held++] = keys[i];
    }
    std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(held));
    auto end = std::unique(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(held));
    form.count = static_cast<int>(end - sorted.begin());
    auto own = static_cast<int>(std::lower_bound(sorted.begin(), end, past) - sorted.begin());
    auto bitsfor = [](int n) {
        int bits = n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;
        // Under the alternate screen of -s, Ghostscript halftones an image
        // of fewer bits a sample otherwise than one of 8, though the grays
        // are the same: there the samples keep 8 bits.
        if (screen)
            bits = 8;
        return bits;
    };
    form.bits = bitsfor(own);
    form.wider = bitsfor(form.count);
    // MuPDF ignores a PDF image's color-key mask at 2 and 4 bits a
    // sample: a masked image there has 8.
    if (pdf && masked)
        form.bits = form.wider = 8;
    form.within = form.bits == form.wider ? 256 : mapped;
    form.sample.fill(0);
    for (std::size_t i = 0; i < possible; i++)
        if (used == nullptr || (*used)[i])
            form.sample[i] = static_cast<std::uint8_t>(std::lower_bound(sorted.begin(), end, keys[i]) -
                                                   sorted.begin());
    for (std::size_t e = 0; e < static_cast<std::size_t>(form.count); e++)
        form.entries[e] = {static_cast<std::uint8_t>(sorted[e] >> 16),
                           static_cast<std::uint8_t>(sorted[e] >> 8),
                           static_cast<std::uint8_t>(sorted[e])};
    if (!color)
        for (std::size_t e = 0; e < static_cast<std::size_t>(form.count); e++)
            form.entries[e] = {static_cast<std::uint8_t>(sorted[e] >> 25), 0, 0};
    form.mask = masked ? form.sample[static_cast<std::size_t>(paper)] : -1;
    form.direct = false;
    form.keyed = false;
}

// The samples of a canvas in red, green and blue: 8 bits a sample, three
// a pixel, the transparent color masked out at level 3.
void choosergb(bool keyed, std::array<std::uint8_t, 3> key)
{
    form.direct = true;
    form.keyed = keyed;
    form.key = key;
    form.bits = form.wider = 8;
    form.within = 256;
    form.count = 0;
    form.mask = level == 3 && keyed ? 0 : -1;
}

// The samples of the image being written: `samplewidth` indices a row,
// `sampleheight` rows, and `sampleorder[d]` the stored row shown as
// display row d, or none when the rows are stored in display order.
static std::size_t samplewidth, sampleheight;
static const std::uint16_t *sampleorder;

// How a row of samples is laid out: `bits` a sample, `bytes` a row.
struct layout {
    int bits;
    std::size_t bytes;
};
static layout layoutof(int bits)
{
    const std::size_t channels = form.direct ? 3 : 1;
    return {bits, (samplewidth * channels * static_cast<std::size_t>(bits) + 7) / 8};
}

// Two indices side by side as their samples of the form's bits, packed,
// by the two as a 16-bit number: one lookup packs them, and one to four
// make a byte. Made for the form's bits and samples when they change.
static std::array<std::uint8_t, 1 << 16> pairs;
static std::array<std::uint8_t, 256> pairsample;
static int pairbits;
static void makepairs()
{
    if (form.direct || form.bits == 8 || (pairbits == form.bits && pairsample == form.sample))
        return;
    pairbits = form.bits;
    pairsample = form.sample;
    for (unsigned a = 0; a < 256; a++)
        for (unsigned b = 0; b < 256; b++)
            pairs[a << 8 | b] = static_cast<std::uint8_t>(form.sample[a] << form.bits | form.sample[b]);
}

// Display row d as samples, packed most significant bits first.
static void samplerow(const layout &l, std::size_t d, std::uint8_t *out)
{
    std::size_t stored = sampleorder != nullptr ? sampleorder[d] : d;
    // The rows of a mostly flat image outside its band are all one index.
    if (flatsamples && l.bits == 8 && !form.direct && (d < flatband.top || d >= flatband.bottom)) {
        std::memset(out, form.sample[flatband.index], l.bytes);
        return;
    }
    if (form.direct) {
        const std::uint8_t *rgb = raster.get() + stored * l.bytes;
        std::memcpy(out, rgb, l.bytes);
        // Unmasked, the transparent pixels print as paper.
        if (form.keyed && form.mask < 0)
            for (std::size_t i = 0; i < l.bytes; i += 3)
                if (std::memcmp(out + i, form.key.data(), 3) == 0)
                    std::memset(out + i, 0xFF, 3);
        return;
    }
    const std::uint8_t *index = raster.get() + stored * samplewidth;
    const std::uint8_t *sample = form.sample.data();
    std::size_t i = 0;
    auto pair = [&](std::size_t at) {
        return unsigned{pairs[static_cast<std::size_t>(index[at] << 8 | index[at + 1])]};
    };
    switch (l.bits) {
    case 8:
        for (; i < samplewidth; i++)
            out[i] = sample[index[i]];
        return;
    case 4:
        for (; i + 2 <= samplewidth; i += 2)
            *out++ = static_cast<std::uint8_t>(pair(i));
        break;
    case 2:
        for (; i + 4 <= samplewidth; i += 4)
            *out++ = static_cast<std::uint8_t>(pair(i) << 4 | pair(i + 2));
        break;
    default:
        for (; i + 8 <= samplewidth; i += 8)
            *out++ = static_cast<std::uint8_t>(pair(i) << 6 | pair(i + 2) << 4 | pair(i + 4) << 2 |
                                               pair(i + 6));
        break;
    }
    // The rest of the row, in the high bits of its last byte.
    if (i < samplewidth) {
        const auto bits = static_cast<unsigned>(l.bits);
        unsigned byte = 0, shift = 8;
        for (; i < samplewidth; i++) {
            shift -= bits;
            byte |= static_cast<unsigned>(sample[index[i]]) << shift;
        }
        *out = static_cast<std::uint8_t>(byte);
    }
}
// The samples are compressed in chunks of whole rows, each on its own: an
// LZW chunk starts after a clear code, a Flate chunk ends with a sync
// flush, so that the chunks' outputs, joined in order, are one stream. No
// Flate chunk reads the data before it: run lengths find nothing there
// but a chunk's first run, and libdeflate takes no dictionary. The rows a
// chunk holds depend on the width and the form alone.
static constexpr std::size_t chunkbytes = 1 << 18; // bytes of data, at least a row

// The ways a Flate chunk can be made, tried on a sample of its rows: zlib's
// run lengths only, with the PNG predictors or without, or libdeflate's
// matching at its default level without them. Run lengths alone are fast
// and the best for rows of noise, such as dithered photographs after the
// predictors, and for a drawing's flat areas after them, where a row is
// mostly the row above. Matching pays off where rows repeat at other
// columns, as in pages and photographs of few colors, the more the more
// rows it has seen: a sample understates it, and the run lengths' bytes
// count a 25th more. zlib's best level, with the 32 KiB of rows before a
// chunk as its window, made the drawings and pages of the real corpus 2 to
// 17% smaller again (the 8000 x 8000 drawing of a field 149,278 bytes of
// PDF against 174,625) and the photographs no smaller, but took five to
// twenty times libdeflate's time there, most of a drawing's document on
// two CPUs: it is not tried. Nor are libdeflate's levels 7 to 9, 5 to 15%
// smaller than its default level on the drawings and pages, in two to
// five times its time.
//
// Rows without predictors are tried without the PNG type byte that each
// row carries under /Predictor 15: on pages it costs a fifth of the data.
// Samples of fewer bits than 8 are tried at 8 bits too: packed, a glyph
// that recurs at another column is other bytes.
struct way {
    bool predicted;
    flatesetting setting;
};
static constexpr std::array<way, 3> ways{{{true, {6, Z_RLE}},
                                          {false, {6, Z_RLE}},
                                          {false, {6, Z_DEFAULT_STRATEGY, true}}}};
// The way of every chunk of an image that is mostly one color, untried:
// zlib's run lengths, without predictors. A frame of an animation drawn
// over the frames below it paints a few of its pixels and masks the rest.
static constexpr std::size_t flatway = 1;
int flatsamples = 0;
flatrows flatband;
static constexpr std::size_t trialbytes = 1 << 15; // bytes of rows a trial compresses

// The row above the first, for the predictors: as long as the widest row
// of samples, a canvas's red, green and blue 65535 pixels wide.
static constexpr std::array<std::uint8_t, 3 * 65535> zerorow{};

// What a thread needs to compress chunks, kept from image to image.
struct scratch {
    std::vector<std::uint8_t> rows;     // samples from the row above the chunk on
    std::vector<std::uint8_t> filtered; // Flate: the rows as deflate reads them
    std::vector<std::uint8_t> plain;    // and a trial's rows without predictors
    std::vector<std::uint8_t> out;      // room for the worst a chunk can take
    std::unique_ptr<lzwtable> table;
    deflater z;
};
// A zlib stream points back at itself and cannot be moved: each thread's
// scratch stays where it was made.
static std::vector<std::unique_ptr<scratch>> scratches;

// A Flate chunk's trial: the bytes each way made of `rows` rows of it, in
// each layout (the form's bits, then 8), SIZE_MAX for one not tried.
struct trialsizes {
    std::array<std::array<std::size_t, ways.size()>, 2> bytes;
    std::size_t rows;
};

// The compressing of one image's samples, from startsamples to the end of
// writesamples, while the raster is decoded where its rows come in
// display order. At level 3 the layout and `plain` are chosen once, by
// the trial of the first chunk (`chosen` true), and then each chunk is
// tried in that layout and compressed in the way its trial shows.
static bool lzw;
static layout rowlayout;    // the layout written
static bool plain;          // Flate rows without type bytes, no predictors
static bool chosen;         // the layout and `plain` are chosen
static std::size_t rowsper; // rows a chunk
static std::size_t chunks;
static std::size_t piecebytes; // the most bytes a chunk compresses to
static unsigned threads;
static pipeline compressing;
static std::size_t scanned; // the raster's bytes read for an index past the map
static bool outside;        // one the form's bits cannot tell was found
std::size_t rastermark = SIZE_MAX;

// The display rows from `top` to `end` as deflate reads them, made with
// the predictor Up or not, with a type byte or not, from their samples in
// s.rows (which start at row `first`).
static void filterrows(const scratch &s, const layout &l, std::size_t first, std::size_t top,
                       std::size_t end, bool predicted, bool typed, std::uint8_t *to)
{
    for (std::size_t r = top; r < end; r++) {
        const std::uint8_t *row = s.rows.data() + (r - first) * l.bytes;
        if (predicted) {
            const std::uint8_t *above = r > 0 ? row - l.bytes : zerorow.data();
            predict(row, above, l.bytes, to);
            to += l.bytes + 1;
            continue;
        }
        if (typed)
            *to++ = 0;
        std::memcpy(to, row, l.bytes);
        to += l.bytes;
    }
}

// The samples of chunk c's rows from the row above them on, into s.rows;
// returns that first row.
static std::size_t chunkrows(scratch &s, const layout &l, std::size_t c, std::size_t &top,
                             std::size_t &count)
{
    top = c * rowsper;
    count = std::min(rowsper, sampleheight - top);
    std::size_t first = top > 0 ? top - 1 : 0;
    for (std::size_t r = first; r < top + count; r++)
        samplerow(l, r, s.rows.data() + (r - first) * l.bytes);
    return first;
}

// The layouts tried: the form's bits, and 8 bits where the form's are 4.
// Packed 1 or 2 bits a sample, pages of text and drawings of two or three
// colors came out smaller than at 8 bits, by a quarter to a half; at 4
// bits, a page of anti-aliased text came out larger.
static std::size_t layouts()
{
    return form.bits == 4 ? 2 : 1;
}

// A row of the widest layout tried, with its type byte: chunks and trials
// are as many rows of it as fit their bytes.
static std::size_t widestrow()
{
    return layoutof(layouts() == 2 ? 8 : form.bits).bytes + 1;
}

// Try every way on a sample of chunk c in layout `only` (or, where it is
// SIZE_MAX, in each): a stripe of rows from the middle of each quarter of
// the chunk, so that a page's blank bands do not hide its lines of text,
// compressed one after the other. False where a compressor lacks memory.
static bool trychunk(scratch &s, std::size_t c, std::size_t only, trialsizes &t)
{
    for (auto &sizes : t.bytes)
        sizes.fill(SIZE_MAX);
    // The same rows in either layout: as many as fit in the widest.
    std::size_t top = c * rowsper, count = std::min(rowsper, sampleheight - top);
    std::size_t first = top > 0 ? top - 1 : 0; // the row above the chunk's, for the predictor
    std::size_t k = std::clamp<std::size_t>(trialbytes / widestrow(), 1, count);
    std::size_t stripes = k >= 8 && count >= 4 * (k / 4) ? 4 : 1, height = k / stripes;
    std::array<std::size_t, 4> from;
    for (std::size_t i = 0; i < stripes; i++)
        from[i] = top + i * (count / stripes) + (count / stripes - height) / 2;
    t.rows = stripes * height;
    for (std::size_t d = 0; d < layouts(); d++) {
        if (only != SIZE_MAX && d != only)
            continue;
        layout l = layoutof(d == 0 ? form.bits : 8);
        // The samples of the rows tried and of the rows above them.
        for (std::size_t i = 0; i < stripes; i++)
            for (std::size_t r = from[i] > first ? from[i] - 1 : from[i]; r < from[i] + height; r++)
                samplerow(l, r, s.rows.data() + (r - first) * l.bytes);
        // The sample as deflate reads it with the predictor, in s.filtered,
        // and without, in s.plain: each made once, for the first way that
        // wants it.
        std::array<bool, 2> made{};
        for (std::size_t w = 0; w < ways.size(); w++) {
            const way &how = ways[w];
            std::size_t row = how.predicted ? l.bytes + 1 : l.bytes;
            std::uint8_t *data = how.predicted ? s.filtered.data() : s.plain.data();
            if (!made[how.predicted]) {
                made[how.predicted] = true;
                std::uint8_t *to = data;
                for (std::size_t i = 0; i < stripes; i++, to += height * row)
                    filterrows(s, l, first, from[i], from[i] + height, how.predicted,
                               how.predicted, to);
            }
            // Compressed as a whole stream: the sync flush that ends a
            // chunk is the same few bytes in every way.
            std::size_t size;
            if (!s.z.squeeze(how.setting, data, t.rows * row, true, s.out.data(), size))
                return false;
            t.bytes[d][w] = how.setting.strategy == Z_RLE ? size + size / 25 : size;
        }
    }
    return true;
}

// The way of a chunk in layout d, without predictors or with: the least
// bytes, the first of equals; with predictors a way without them pays a
// byte a row for the type bytes.
static std::size_t bestway(const trialsizes &t, std::size_t d, bool predictors,
                           std::size_t &bytes)
{
    std::size_t best = 0;
    bytes = SIZE_MAX;
    for (std::size_t w = 0; w < ways.size(); w++) {
        if (t.bytes[d][w] == SIZE_MAX || (ways[w].predicted && !predictors))
            continue;
        std::size_t b = t.bytes[d][w] + (predictors && !ways[w].predicted ? t.rows : 0);
        if (b < bytes) {
            bytes = b;
            best = w;
        }
    }
    return best;
}

// Choose the layout and whether the rows have predictors at all, once for
// the image, by the trial of one chunk in every layout: the fewest bytes,
// the first of equals (packed before 8 bits, without predictors before
// with). The chunks are tried in order as their rows are decoded, from
// `probed` on, up to the first of detail, whose bytes are more than a
// 64th of its sample: one almost all of one color, a page's margin or a
// drawing's sky, says little of the rows below, where the text or the
// drawing begins. A first chunk of detail does, but the image's character
// may turn further down, as a photograph's does between its smooth and its
// dithered parts: there the rows keep their type bytes, so that each chunk
// has the predictors or none. An image of one chunk, or one that has no
// chunk of detail, is all its last chunk tried says. Until the choice no
// chunk is compressed, and once it is made every thread's compressors
// are, before any chunk is compressed.
static std::size_t probed;
// The display rows chunk c reads.
static std::size_t rowsneeded(std::size_t c)
{
    return std::min(sampleheight, (c + 1) * rowsper);
}

static void choose(std::size_t ready)
{
    scratch &s = *scratches[0];
    for (; !chosen && probed < chunks && rowsneeded(probed) <= ready; probed++) {
        trialsizes t;
        if (!trychunk(s, probed, SIZE_MAX, t))
            fatal("not enough memory for image");
        std::size_t least = SIZE_MAX, bestlayout = 0;
        plain = true;
        for (std::size_t d = 0; d < layouts(); d++)
            for (bool predictors : {false, true}) {
                std::size_t bytes;
                bestway(t, d, predictors, bytes);
                if (bytes < least) {
                    least = bytes;
                    bestlayout = d;
                    plain = !predictors;
                }
            }
        rowlayout = layoutof(bestlayout == 0 ? form.bits : 8);
        bool detail = least >= t.rows * layoutof(form.bits).bytes / 64;
        if (detail && probed == 0 && chunks > 1)
            plain = false;
        chosen = detail || probed + 1 == chunks;
    }
    if (!chosen)
        return;
    for (unsigned th = 0; th < threads; th++)
        for (const way &w : ways)
            if (!scratches[th]->z.prepare(w.setting))
                fatal("not enough memory for image");
}

// Hold n compressed bytes in p: in the room the pipeline gave it, or
// while the raster is decoded in bytes of its own, which may fail for
// want of memory (the pipeline fails the piece).
static void keep(piece &p, const std::uint8_t *bytes, std::size_t n)
{
    p.bytes.assign(bytes, bytes + n);
}

// Compress chunk c into p: at level 3 in the way its trial shows, in the
// layout chosen.
static void compresschunk(unsigned thread, std::size_t c, piece &p)
{
    scratch &s = *scratches[thread];
    const layout &l = rowlayout;
    std::size_t top, count;
    bool last = c + 1 == chunks;
    if (lzw) {
        top = c * rowsper;
        count = std::min(rowsper, sampleheight - top);
        for (std::size_t r = 0; r < count; r++)
            samplerow(l, top + r, s.rows.data() + r * l.bytes);
        p.bits = lzwencode(*s.table, s.rows.data(), count * l.bytes, c == 0, last, s.out.data());
        keep(p, s.out.data(), (p.bits + 7) / 8);
        return;
    }
    std::size_t w = flatway, d = l.bits == form.bits ? 0 : 1, bytes;
    trialsizes t;
    if (!flatsamples) {
        if (!trychunk(s, c, d, t)) {
            p.failed = true;
            return;
        }
        w = bestway(t, d, !plain, bytes);
    }
    const way &how = ways[w];
    std::size_t row = plain ? l.bytes : l.bytes + 1;
    std::size_t first = chunkrows(s, l, c, top, count);
    std::uint8_t *data = s.filtered.data();
    filterrows(s, l, first, top, top + count, how.predicted, !plain, data);
    std::size_t n = count * row, size = 0;
    p.adler = libdeflate_adler32(1, data, n);
    p.length = n;
    p.failed = !s.z.squeeze(how.setting, data, n, last, s.out.data(), size);
    if (!p.failed)
        keep(p, s.out.data(), size);
}

unsigned touchthreads()
{
    unsigned n = cpus();
    return n > trythreads ? std::min(touchers, n - trythreads) : 0;
}

// The threads that compress level 3's chunks, the decoder's one of them:
// the CPUs the raster's first touch leaves, as they run beside it.
static unsigned flatethreads()
{
    return cpus() - touchthreads();
}

unsigned cpus()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Get ready to write the samples of an image before its raster is
// decoded; the raster is allocated and the form chosen. For an image
// stored in display order, the threads start on the chunks as readraster
// reports rows decoded.
void startsamples(std::uint16_t width, std::uint16_t height, int interlaced)
{
    samplewidth = width;
    sampleheight = height;
    sampleorder = nullptr;
    lzw = level == 2;
    rowlayout = layoutof(form.bits);
    plain = true;
    chosen = lzw || flatsamples;
    probed = 0;
    scanned = 0;
    outside = false;
    makepairs();
    std::size_t datarow = lzw ? rowlayout.bytes : widestrow();
    rowsper = std::max<std::size_t>(1, chunkbytes / datarow);
    chunks = (sampleheight + rowsper - 1) / rowsper;
    const std::size_t most = std::min(rowsper, sampleheight);
    piecebytes = lzw ? lzwbound(most * rowlayout.bytes) : flatebound(most * datarow);
    threads = static_cast<unsigned>(
        std::min<std::size_t>({lzw ? cpus() : flatethreads(), chunks, 16}));

    try {
        while (scratches.size() < threads)
            scratches.push_back(std::make_unique<scratch>());
        for (unsigned t = 0; t < threads; t++) {
            scratch &s = *scratches[t];
            if (lzw) {
                s.rows.resize(std::max(s.rows.size(), most * rowlayout.bytes));
                s.out.resize(std::max(s.out.size(), lzwbound(most * rowlayout.bytes)));
                if (!s.table)
                    s.table = std::make_unique<lzwtable>();
                continue;
            }
            // Rows of up to 8 bits: the one above the chunk and the
            // chunk's.
            std::size_t data = (most + 2) * datarow;
            s.rows.resize(std::max(s.rows.size(), data));
            s.filtered.resize(std::max(s.filtered.size(), data));
            s.plain.resize(std::max(s.plain.size(), trialbytes + 2 * datarow));
            s.out.resize(std::max(s.out.size(), flatebound(most * datarow)));
            if (!s.z.open())
                fatal("not enough memory for image");
        }
    } catch (const std::bad_alloc &) {
        fatal("not enough memory for image");
    }
    if (chosen && !lzw)
        for (unsigned t = 0; t < threads; t++)
            if (!scratches[t]->z.prepare(ways[flatway].setting))
                fatal("not enough memory for image");
    compressing.start(chunks, threads, piecebytes, compresschunk, rowsneeded);
    if (threads > 1 && !interlaced)
        rastermark = rowsper * samplewidth;
}

// Whether the raster holds an index past the color map whose sample the
// form's bits cannot hold (`outside`), read as far as `scanned`: by the
// decoder's thread as it reports rows, while they are still in its cache,
// and at the end. The map's size is a power of two, so an index at or past
// it has a bit above the map's, which the bytes ORed together show.
static void scan(std::size_t done)
{
    if (form.within >= 256 || outside || done <= scanned)
        return;
    const std::uint8_t *p = raster.get();
    const auto high = static_cast<std::uint8_t>(~(form.within - 1));
    std::uint64_t any = 0;
    std::size_t i = scanned;
    for (; i + 8 <= done; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        any |= word;
    }
    for (; i < done; i++)
        any |= p[i];
    bool seen = false;
    for (int b = 0; b < 8; b++)
        seen = seen || (static_cast<std::uint8_t>(any >> (8 * b)) & high) != 0;
    // Past the map; but an index of a color the map has too takes its
    // sample.
    if (seen)
        for (std::size_t k = scanned; k < done && !outside; k++)
            outside = p[k] >= form.within && form.sample[p[k]] >> form.bits != 0;
    scanned = done;
}

// The raster's first `done` bytes are decoded and stay as they are; the
// next report is wanted when the next chunk's rows are. Once the first
// chunk's rows are, they choose the layout, before any chunk is taken.
void rasterprogress(std::size_t done)
{
    scan(done);
    std::size_t ready = done / samplewidth;
    rastermark = (ready / rowsper + 1) * rowsper * samplewidth;
    if (!chosen)
        choose(ready);
    compressing.rows(chosen ? ready : 0);
}

// The compressed samples: ASCII85 text in a PostScript document, the
// bytes themselves in a PDF stream.
static void emit(const std::uint8_t *p, std::size_t n)
{
    if (pdf)
        pdfbytes(p, n);
    else
        ascii85(p, n);
}

// Write the samples of the decoded raster as the document's image data,
// compressed, in ASCII85, ending with "~>" and a line end. At level 3 the
// image dictionary comes before the data, once the first chunk is
// compressed: a run that fails for want of memory before it writes none,
// whichever layout the trial chose.
void writesamples(const std::uint16_t *interleave)
{
    rastermark = SIZE_MAX;
    // A raster that holds an index past its map which the form's bits
    // cannot tell: what was compressed is dropped, before any of it is
    // written, and the samples start again at the whole table's bits.
    scan(samplewidth * sampleheight);
    if (outside) {
        compressing.finish([](std::size_t, const piece &) {});
        form.bits = form.wider;
        form.within = 256;
        startsamples(static_cast<std::uint16_t>(samplewidth), static_cast<std::uint16_t>(sampleheight), 1);
        rastermark = SIZE_MAX;
    }
    sampleorder = interleave;
    if (!chosen)
        choose(SIZE_MAX);

    // The image dictionary and the zlib header (deflate, a 32 KiB window),
    // once the first chunk is compressed.
    static constexpr std::array<std::uint8_t, 2> zlibheader{0x78, 0x9C};
    bool begun = false;
    auto begin = [&] {
        begun = true;
        if (pdf)
            pdfimage(rowlayout.bits, !plain);
        else
            writeimage(rowlayout.bits, !plain);
        emit(zlibheader.data(), zlibheader.size());
    };
    std::uint32_t adler = 1;
    bool failed = false;
    compressing.finish([&](std::size_t, const piece &p) {
        failed = failed || p.failed;
        if (failed)
            return;
        if (lzw) {
            lzwjoin(p.bytes.data(), p.bits);
            return;
        }
        if (!begun)
            begin();
        emit(p.bytes.data(), p.bytes.size());
        adler = static_cast<std::uint32_t>(
            adler32_combine(adler, p.adler, static_cast<z_off_t>(p.length)));
    });
    if (failed)
        fatal("not enough memory for image");
    if (!lzw && !begun)
        begin();

    if (lzw) {
        lzwjoinend();
    } else {
        std::array<std::uint8_t, 4> check{static_cast<std::uint8_t>(adler >> 24),
                                          static_cast<std::uint8_t>(adler >> 16),
                                          static_cast<std::uint8_t>(adler >> 8),
                                          static_cast<std::uint8_t>(adler)};
        emit(check.data(), check.size());
    }
    if (pdf)
        pdfendsamples();
    else
        ascii85end();
}
