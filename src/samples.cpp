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
#include <atomic>
#include <cstring>
#include <sched.h>
#include <thread>
#include <vector>

sampleform form;

static int hexvalue(char digit)
{
    return digit <= '9' ? digit - '0' : digit - 'A' + 10;
}

// The samples are ranks in a lookup table of the distinct colors that the
// raster can hold, sorted by their gray and then, in color, by red, green
// and blue: colors that look alike get ranks near each other, which the
// predictors need, and a table of at most 2, 4 or 16 entries packs the
// samples into 1, 2 or 4 bits. Without color, two indices of the same gray
// are one entry. At level 3 a transparent index has an entry of its own,
// the one masked out. The raster holds indices below 2 to the power of the
// raster's minimum code size, `datasize` (a value out of its range, or
// none, counts as 8: such a raster is refused before any sample is
// written).
void chooseform(int datasize)
{
    std::size_t possible = datasize >= 2 && datasize < 8 ? std::size_t{1} << datasize : 256;
    bool masked = level == 3 && paper >= 0 && static_cast<std::size_t>(paper) < possible;
    auto key = [&](std::size_t i) {
        auto gray = static_cast<std::uint64_t>(hexvalue(colortable[i][0]) * 16 +
                                               hexvalue(colortable[i][1]));
        std::uint64_t k = gray << 25;
        if (masked && i == static_cast<std::size_t>(paper))
            k |= std::uint64_t{1} << 24;
        if (color)
            k |= static_cast<std::uint64_t>(rgbtable[i][0]) << 16 |
                 static_cast<std::uint64_t>(rgbtable[i][1]) << 8 | rgbtable[i][2];
        return k;
    };
    std::array<std::uint64_t, 256> keys{};
    for (std::size_t i = 0; i < possible; i++)
        keys[i] = key(i);
    std::array<std::uint64_t, 256> sorted = keys;
    std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(possible));
    auto end = std::unique(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(possible));
    form.count = static_cast<int>(end - sorted.begin());
    form.bits = form.count <= 2 ? 1 : form.count <= 4 ? 2 : form.count <= 16 ? 4 : 8;
    form.sample.fill(0);
    for (std::size_t i = 0; i < possible; i++)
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
}

// The samples of the image being written: `samplewidth` indices a row,
// `sampleheight` rows, and `sampleorder[d]` the stored row shown as
// display row d, or none when the rows are stored in display order. A
// row of samples is `rowbytes` bytes.
static std::size_t samplewidth, sampleheight, rowbytes;
static const std::uint16_t *sampleorder;

// Display row d as samples, packed most significant bits first.
static void samplerow(std::size_t d, std::uint8_t *out)
{
    std::size_t stored = sampleorder != nullptr ? sampleorder[d] : d;
    const std::uint8_t *index = raster.get() + stored * samplewidth;
    const auto bits = static_cast<unsigned>(form.bits);
    if (bits == 8) {
        for (std::size_t i = 0; i < samplewidth; i++)
            out[i] = form.sample[index[i]];
        return;
    }
    unsigned byte = 0, shift = 8;
    for (std::size_t i = 0; i < samplewidth; i++) {
        shift -= bits;
        byte |= static_cast<unsigned>(form.sample[index[i]]) << shift;
        if (shift == 0) {
            *out++ = static_cast<std::uint8_t>(byte);
            byte = 0;
            shift = 8;
        }
    }
    if (shift < 8)
        *out = static_cast<std::uint8_t>(byte);
}

// The samples are compressed in chunks of whole rows, each on its own: an
// LZW chunk starts after a clear code, a Flate chunk starts with the 32 KiB
// of data before it as its dictionary and ends with a sync flush, so that
// the chunks' outputs, joined in order, are one stream. The number of rows
// a chunk holds depends on the width and the form alone.
static constexpr std::size_t chunkbytes = 1 << 18; // bytes of data, at least a row
static constexpr std::size_t window = 1 << 15;     // deflate's reach back

// The ways a Flate chunk can be made, tried on a sample of its rows: the
// predictors or none, and run lengths only or zlib's best matching. Run
// lengths alone are fast and the best for rows of noise, such as dithered
// photographs after the predictors; the best matching pays off where the
// rows repeat, as in drawings, pages and photographs of few colors, but
// takes up to ten times as long: it is taken only where it makes the
// sample smaller by more than a 32nd. On predicted rows it is slowest
// where they are noise, and is tried only when the sample shrinks to
// under a quarter by run lengths.
struct way {
    bool predicted;
    int level, strategy;
};
static constexpr std::array<way, 4> ways{{{true, 9, Z_RLE}, {false, 9, Z_RLE},
                                          {false, 9, Z_DEFAULT_STRATEGY},
                                          {true, 9, Z_DEFAULT_STRATEGY}}};
static constexpr std::size_t cheapways = 3;
static constexpr std::size_t trialbytes = 1 << 15; // bytes of rows a trial compresses

static constexpr std::array<std::uint8_t, 65536> zerorow{};

// What a thread needs to compress chunks, kept from image to image.
struct scratch {
    std::vector<std::uint8_t> rows;     // samples from the row above the window on
    std::vector<std::uint8_t> filtered; // Flate: the rows as deflate reads them
    std::vector<std::uint8_t> out;      // room for the worst a chunk can take
    std::unique_ptr<lzwtable> table;
    deflater z;
};
static std::vector<scratch> scratches;

// The compressing of one image's samples, from startsamples to the end of
// writesamples. `decided[c]` is the way chunk c was made, -1 until then;
// the chunk after it reads it to build its dictionary.
static bool lzw;
static std::size_t rowsper; // rows a chunk
static std::size_t chunks;
static std::size_t backrows; // rows before a Flate chunk that hold the window
static std::unique_ptr<std::atomic<int>[]> decided;
static pipeline compressing;
std::size_t rastermark = SIZE_MAX;

// The rows from display row `top` to `end` as deflate reads them, made
// one way, from their samples in `rows` (which start at row `first`).
static void filterrows(const scratch &s, std::size_t first, std::size_t top, std::size_t end,
                       bool predicted, std::uint8_t *to)
{
    for (std::size_t r = top; r < end; r++, to += rowbytes + 1) {
        const std::uint8_t *row = s.rows.data() + (r - first) * rowbytes;
        if (!predicted) {
            to[0] = 0;
            std::memcpy(to + 1, row, rowbytes);
        } else {
            predict(row, r > 0 ? row - rowbytes : zerorow.data(), rowbytes, to);
        }
    }
}

// The way of the chunk from row `top`, `count` rows, whose samples stand
// in `rows`: the one that makes the fewest bytes of a sample of rows from
// its middle, the first of equals, where the best matching counts a 32nd
// of the run lengths' bytes more.
static std::size_t trial(scratch &s, std::size_t first, std::size_t top, std::size_t count)
{
    std::size_t k = std::clamp<std::size_t>(trialbytes / (rowbytes + 1), 1, count);
    std::size_t from = top + (count - k) / 2;
    std::size_t n = k * (rowbytes + 1);
    std::uint8_t *data = s.filtered.data();
    std::size_t best = 0, least = SIZE_MAX, runs = SIZE_MAX;
    for (std::size_t w = 0; w < ways.size(); w++) {
        if (w == cheapways && runs >= n / 4)
            break;
        if (w == 0 || ways[w].predicted != ways[w - 1].predicted)
            filterrows(s, first, from, from + k, ways[w].predicted, data);
        std::size_t size;
        if (!s.z.squeeze({ways[w].level, ways[w].strategy}, data, n, 0, false, s.out.data(), size))
            continue;
        if (ways[w].strategy == Z_RLE)
            runs = std::min(runs, size);
        else
            size += runs / 64;
        if (size < least) {
            least = size;
            best = w;
        }
    }
    return best;
}

// Compress chunk c into p.
static void compresschunk(unsigned thread, std::size_t c, piece &p)
{
    scratch &s = scratches[thread];
    std::size_t top = c * rowsper;
    std::size_t count = std::min(rowsper, sampleheight - top);
    bool last = c + 1 == chunks;
    if (lzw) {
        for (std::size_t r = 0; r < count; r++)
            samplerow(top + r, s.rows.data() + r * rowbytes);
        p.bits = lzwencode(*s.table, s.rows.data(), count * rowbytes, c == 0, last, s.out.data());
        p.bytes.assign(s.out.data(), s.out.data() + (p.bits + 7) / 8);
        return;
    }
    // The samples from the row above the window on.
    std::size_t back = std::min(top, backrows);
    std::size_t first = top - back > 0 ? top - back - 1 : 0;
    for (std::size_t r = first; r < top + count; r++)
        samplerow(r, s.rows.data() + (r - first) * rowbytes);

    auto w = static_cast<int>(trial(s, first, top, count));
    decided[c].store(w);
    decided[c].notify_all();
    // The window's rows as the chunk before made them.
    std::uint8_t *data = s.filtered.data() + back * (rowbytes + 1);
    if (back > 0) {
        decided[c - 1].wait(-1);
        int before = decided[c - 1].load();
        filterrows(s, first, top - back, top, ways[static_cast<std::size_t>(before)].predicted,
                   s.filtered.data());
    }
    filterrows(s, first, top, top + count, ways[static_cast<std::size_t>(w)].predicted, data);
    std::size_t n = count * (rowbytes + 1), size = 0;
    const way &how = ways[static_cast<std::size_t>(w)];
    p.adler = static_cast<std::uint32_t>(adler32(1, data, static_cast<uInt>(n)));
    p.length = n;
    p.failed = !s.z.squeeze({how.level, how.strategy}, data, n,
                            std::min(window, back * (rowbytes + 1)), last, s.out.data(), size);
    if (!p.failed)
        p.bytes.assign(s.out.data(), s.out.data() + size);
}

// The CPUs this process may run on.
static unsigned cpus()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Get ready to write the samples of an image before its raster is
// decoded; the raster is allocated and the form chosen. For an image
// stored in display order, the threads start compressing as readraster
// reports rows decoded.
void startsamples(std::uint16_t width, std::uint16_t height, int interlaced)
{
    samplewidth = width;
    sampleheight = height;
    sampleorder = nullptr;
    lzw = level == 2;
    rowbytes = (samplewidth * static_cast<std::size_t>(form.bits) + 7) / 8;
    std::size_t datarow = lzw ? rowbytes : rowbytes + 1;
    rowsper = std::max<std::size_t>(1, chunkbytes / datarow);
    chunks = (sampleheight + rowsper - 1) / rowsper;
    backrows = (window + datarow - 1) / datarow;
    const std::size_t most = std::min(rowsper, sampleheight);
    const auto threads = static_cast<unsigned>(std::min<std::size_t>({cpus(), chunks, 16}));
    decided.reset(new (std::nothrow) std::atomic<int>[chunks]);
    if (!decided)
        fatal("not enough memory for image");
    for (std::size_t c = 0; c < chunks; c++)
        decided[c].store(-1);

    if (scratches.size() < threads)
        scratches.resize(threads);
    try {
        for (unsigned t = 0; t < threads; t++) {
            scratch &s = scratches[t];
            if (lzw) {
                s.rows.resize(std::max(s.rows.size(), most * rowbytes));
                s.out.resize(std::max(s.out.size(), lzwbound(most * rowbytes)));
                if (!s.table)
                    s.table = std::make_unique<lzwtable>();
                continue;
            }
            std::size_t data = (backrows + 1 + most) * datarow;
            s.rows.resize(std::max(s.rows.size(), data));
            s.filtered.resize(std::max(s.filtered.size(), data));
            s.out.resize(std::max(s.out.size(), flatebound(most * datarow)));
            if (!s.z.open())
                fatal("not enough memory for image");
        }
    } catch (const std::bad_alloc &) {
        fatal("not enough memory for image");
    }
    compressing.start(chunks, threads, compresschunk, [](std::size_t c) {
        return std::min(sampleheight, (c + 1) * rowsper);
    });
    if (threads > 1 && !interlaced)
        rastermark = rowsper * samplewidth;
}

// The raster's first `done` bytes are decoded and stay as they are; the
// next report is wanted when the next chunk's rows are.
void rasterprogress(std::size_t done)
{
    std::size_t ready = done / samplewidth;
    rastermark = (ready / rowsper + 1) * rowsper * samplewidth;
    compressing.rows(ready);
}

// Write the samples of the decoded raster as the document's image data,
// compressed, in ASCII85, ending with "~>" and a line end.
void writesamples(const std::uint16_t *interleave)
{
    rastermark = SIZE_MAX;
    sampleorder = interleave;

    // The zlib header: deflate, a 32 KiB window.
    static constexpr std::array<std::uint8_t, 2> zlibheader{0x78, 0x9C};
    if (!lzw)
        ascii85(zlibheader.data(), zlibheader.size());
    std::uint32_t adler = 1;
    bool failed = false;
    compressing.finish([&](std::size_t, const piece &p) {
        if (lzw) {
            lzwjoin(p.bytes.data(), p.bits);
            return;
        }
        failed = failed || p.failed;
        if (failed)
            return;
        ascii85(p.bytes.data(), p.bytes.size());
        adler = static_cast<std::uint32_t>(
            adler32_combine(adler, p.adler, static_cast<z_off_t>(p.length)));
    });
    decided.reset();
    if (failed)
        fatal("not enough memory for image");

    if (lzw) {
        lzwjoinend();
    } else {
        std::array<std::uint8_t, 4> check{static_cast<std::uint8_t>(adler >> 24),
                                          static_cast<std::uint8_t>(adler >> 16),
                                          static_cast<std::uint8_t>(adler >> 8),
                                          static_cast<std::uint8_t>(adler)};
        ascii85(check.data(), check.size());
    }
    ascii85end();
}
