// vorlant: the encoding side of the PostScript filters that the image data
// of a level 2 or 3 document pass through. The color indices in display
// order are compressed, by LZW for /LZWDecode at level 2 or by Flate for
// /FlateDecode at level 3, and the compressed bytes are written as ASCII85
// text for /ASCII85Decode.
//
// The samples are compressed in chunks of a fixed size, each on its own,
// so that the chunks can be compressed on several CPUs at once and written
// in order; the output is the same however many CPUs do the work.
#include "vorlant.h"

#include <algorithm>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <sched.h>
#include <thread>
#include <vector>
#include <zlib.h>

// ASCII85: four bytes are a number written as five digits in base 85 from
// '!', four zero bytes the one letter 'z', and the last one to three bytes
// n + 1 digits. The text stands in lines of at most 80 characters, and no
// line begins with '%', which is an ASCII85 digit: a spooler would take
// such a line for a comment of the document's structure. A line that
// would begin with it begins with a space, which the filter skips.

static std::array<std::uint8_t, 4> a85group; // bytes of a group not yet written
static unsigned a85held;                     // 0 to 3 of them
static unsigned a85column;                   // characters on the current line

// Lay out text as lines of the document.
static void a85lines(const char *text, std::size_t n)
{
    std::array<char, 1 << 14> out;
    std::size_t k = 0;
    while (n > 0) {
        if (k + 82 > out.size()) {
            std::fwrite(out.data(), 1, k, stdout);
            k = 0;
        }
        if (a85column == 0 && *text == '%') {
            out[k++] = ' ';
            a85column = 1;
        }
        std::size_t take = std::min<std::size_t>(n, 80 - a85column);
        std::memcpy(out.data() + k, text, take);
        k += take;
        text += take;
        n -= take;
        a85column += static_cast<unsigned>(take);
        if (a85column == 80) {
            out[k++] = '\n';
            a85column = 0;
        }
    }
    std::fwrite(out.data(), 1, k, stdout);
}

// The value of a group: its four bytes, the first the most significant.
static std::uint32_t a85value(const std::uint8_t *g)
{
    return static_cast<std::uint32_t>(g[0]) << 24 | static_cast<std::uint32_t>(g[1]) << 16 |
           static_cast<std::uint32_t>(g[2]) << 8 | g[3];
}

// The five digits of the group value v, or the first `digits` of them.
static char *a85digits(std::uint32_t v, char *to, unsigned digits = 5)
{
    std::array<char, 5> d;
    for (int i = 4; i >= 0; i--) {
        d[static_cast<std::size_t>(i)] = static_cast<char>('!' + v % 85);
        v /= 85;
    }
    std::memcpy(to, d.data(), digits);
    return to + digits;
}

static void ascii85(const std::uint8_t *p, std::size_t n)
{
    std::array<char, 5 * 1024> text;
    char *to = text.data();
    while (a85held > 0 && a85held < 4 && n > 0) {
        a85group[a85held++] = *p++;
        n--;
    }
    auto group = [&](const std::uint8_t *g) {
        std::uint32_t v = a85value(g);
        if (v == 0)
            *to++ = 'z';
        else
            to = a85digits(v, to);
    };
    if (a85held == 4) {
        group(a85group.data());
        a85held = 0;
    }
    for (; n >= 4; p += 4, n -= 4) {
        group(p);
        if (to - text.data() > static_cast<std::ptrdiff_t>(text.size() - 5)) {
            a85lines(text.data(), static_cast<std::size_t>(to - text.data()));
            to = text.data();
        }
    }
    for (; n > 0; n--)
        a85group[a85held++] = *p++;
    a85lines(text.data(), static_cast<std::size_t>(to - text.data()));
}

// The last bytes, then the end mark "~>" whole on the last line.
static void ascii85end()
{
    if (a85held > 0) {
        std::array<char, 5> text;
        std::fill(a85group.begin() + a85held, a85group.end(), 0);
        char *end = a85digits(a85value(a85group.data()), text.data(), a85held + 1);
        a85lines(text.data(), static_cast<std::size_t>(end - text.data()));
        a85held = 0;
    }
    if (a85column > 78)
        std::fputc('\n', stdout);
    std::fputs("~>\n", stdout);
    a85column = 0;
}

// The samples of the image being written: `samplewidth` indices a row,
// `sampleheight` rows, and `sampleorder[d]` the stored row shown as
// display row d, or none when the rows are stored in display order.
static std::size_t samplewidth, sampleheight;
static const std::uint16_t *sampleorder;

static const std::uint8_t *displayrow(std::size_t d)
{
    std::size_t stored = sampleorder != nullptr ? sampleorder[d] : d;
    return raster.get() + stored * samplewidth;
}

// The samples are compressed in chunks of whole rows, each on its own: an
// LZW chunk starts after a clear code, a Flate chunk starts with the 32 KiB
// of data before it as its dictionary and ends with a sync flush, so that
// the chunks' outputs, joined in order, are one stream. The number of rows
// a chunk holds depends on the width alone.
static constexpr std::size_t lzwchunk = 1 << 20;   // samples, at least a row
static constexpr std::size_t flatechunk = 1 << 18; // bytes of data, at least a row
static constexpr std::size_t window = 1 << 15;     // deflate's reach back

// The LZW encoder of the PostScript filter: codes of 9 to 12 bits, most
// significant bit first; 256 clears the table and 257 ends the data; the
// table's entries from 258 are the strings met so far, each a known
// string and one byte more. A code is written with as many bits as the
// next entry to be defined needs; the decoder, which defines each entry a
// code later, widens its codes one code early (EarlyChange 1) and so reads
// every code with the width it was written with. When the next entry
// would be 4094, a clear code is written instead and the table starts
// again, so that the decoder's table never passes 4094 entries.
static constexpr unsigned lzwclear = 256, lzweod = 257, lzwfirst = 258, lzwlimit = 4094;

struct lzwtable {
    // Open addressing on (code of a string << 8 | next byte): a slot holds
    // that key << 12 | the code of the longer string, or 0 when it is not
    // in use (every code it holds is 258 or more). It holds at most 4094 -
    // 258 entries, under half of its slots, so every probe reaches a free
    // slot or the key.
    std::array<std::uint32_t, 8192> slots;
};

// Bits written most significant first into `out`, which has room for all.
struct bitwriter {
    std::uint8_t *out;
    std::uint64_t bits = 0;    // bits written
    std::uint64_t pending = 0; // the last `count` of them, not yet in out
    unsigned count = 0;        // under 32
    void put(unsigned code, unsigned width)
    {
        pending = pending << width | code;
        count += width;
        bits += width;
        if (count >= 32) {
            count -= 32;
            auto word = static_cast<std::uint32_t>(pending >> count);
            out[0] = static_cast<std::uint8_t>(word >> 24);
            out[1] = static_cast<std::uint8_t>(word >> 16);
            out[2] = static_cast<std::uint8_t>(word >> 8);
            out[3] = static_cast<std::uint8_t>(word);
            out += 4;
        }
    }
    void finish()
    {
        while (count >= 8) {
            count -= 8;
            *out++ = static_cast<std::uint8_t>(pending >> count);
        }
        if (count > 0)
            *out++ = static_cast<std::uint8_t>(pending << (8 - count));
        count = 0;
    }
};

// Room the codes of n samples can take: a code a sample at most, a clear
// code every 4094 - 258 codes, one at the start and two at the end.
static std::size_t lzwbound(std::size_t n)
{
    std::size_t codes = n + n / (lzwlimit - lzwfirst) + 4;
    return (12 * codes + 7) / 8 + 8;
}

// Compress `count` display rows from row `first` into `out`; returns the
// bits written. The first chunk begins with a clear code; every chunk but
// the last ends with one, the last with the end of data.
static std::uint64_t lzwrows(lzwtable &table, std::size_t first, std::size_t count, bool last,
                             std::uint8_t *out)
{
    bitwriter bw{out};
    unsigned width = 9, next = lzwfirst;
    table.slots.fill(0);
    if (first == 0)
        bw.put(lzwclear, 9);
    unsigned prefix = displayrow(first)[0]; // the code of the string matched so far
    std::size_t i = 1;
    for (std::size_t r = first; r < first + count; r++, i = 0) {
        const std::uint8_t *p = displayrow(r);
        for (; i < samplewidth; i++) {
            std::uint32_t key = prefix << 8 | p[i];
            std::uint32_t h = (key * 2654435761u) >> 19;
            for (;;) {
                std::uint32_t slot = table.slots[h];
                if (slot == 0)
                    break;
                if (slot >> 12 == key) {
                    prefix = slot & 0xFFF;
                    goto matched;
                }
                h = (h + 1) & 8191;
            }
            bw.put(prefix, width);
            table.slots[h] = key << 12 | next;
            next++;
            if (next == lzwlimit) {
                bw.put(lzwclear, width);
                table.slots.fill(0);
                width = 9;
                next = lzwfirst;
            } else if (next == 1u << width) {
                width++;
            }
            prefix = p[i];
        matched:;
        }
    }
    // The last string. The decoder defines an entry after it too, which
    // may widen the code that ends the chunk.
    bw.put(prefix, width);
    if (++next == 1u << width)
        width++;
    bw.put(last ? lzweod : lzwclear, width);
    bw.finish();
    return bw.bits;
}

// PNG predictors, which /FlateDecode takes off again under /Predictor 15:
// every row is a type byte and the row less its prediction, byte by byte,
// from the sample to the left (a), above (b) and above left (c), all 0
// outside the image: 0 none, 1 a, 2 b, 3 (a + b) / 2, 4 the one of a, b, c
// nearest to a + b - c. Each row takes the type whose bytes, read as
// signed, add up to the least absolute value (the lowest type of equals).
// Where the map's order follows the colors, neighbours' indices are near
// each other and the rows come out near zero; where it does not, type 0
// keeps them as they are.
static constexpr std::array<std::uint8_t, 65536> zerorow{};

// The predictor of Paeth: the one of a, b and c nearest to a + b - c,
// in that order where they are as near.
static inline int paeth(int a, int b, int c)
{
    int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// A difference taken modulo 256 and read as a signed byte, made positive.
static inline unsigned magnitude(int difference)
{
    return static_cast<unsigned>(std::abs(static_cast<int>(static_cast<std::int8_t>(difference))));
}

static void predict(const std::uint8_t *row, const std::uint8_t *above, std::size_t n,
                    std::uint8_t *out)
{
    // A row like the one above: Up (and Paeth) leave zeros, and only a row
    // of zeros has none as well.
    if (std::memcmp(row, above, n) == 0) {
        bool zero = row[0] == 0 && std::memcmp(row, row + 1, n - 1) == 0;
        out[0] = zero ? 0 : 2;
        std::memset(out + 1, 0, n);
        return;
    }
    // The sums of the five types; under 128 x 65535 each.
    unsigned none = magnitude(row[0]), sub = none, up = magnitude(row[0] - above[0]);
    unsigned average = magnitude(row[0] - above[0] / 2), nearest = up;
    for (std::size_t i = 1; i < n; i++) {
        int x = row[i], a = row[i - 1], b = above[i], c = above[i - 1];
        none += magnitude(x);
        sub += magnitude(x - a);
        up += magnitude(x - b);
        average += magnitude(x - (a + b) / 2);
        nearest += magnitude(x - paeth(a, b, c));
    }
    std::array<unsigned, 5> sum{none, sub, up, average, nearest};
    auto type = static_cast<std::uint8_t>(std::min_element(sum.begin(), sum.end()) - sum.begin());
    *out++ = type;
    auto put = [&](std::size_t i, int guess) { out[i] = static_cast<std::uint8_t>(row[i] - guess); };
    switch (type) {
    case 0:
        std::memcpy(out, row, n);
        break;
    case 1:
        put(0, 0);
        for (std::size_t i = 1; i < n; i++)
            put(i, row[i - 1]);
        break;
    case 2:
        for (std::size_t i = 0; i < n; i++)
            put(i, above[i]);
        break;
    case 3:
        put(0, above[0] / 2);
        for (std::size_t i = 1; i < n; i++)
            put(i, (row[i - 1] + above[i]) / 2);
        break;
    default:
        put(0, above[0]);
        for (std::size_t i = 1; i < n; i++)
            put(i, paeth(row[i - 1], above[i], above[i - 1]));
        break;
    }
}

// The bytes raw deflate can make of n: stored blocks at worst, and the
// sync flush at the end.
static std::size_t flatebound(std::size_t n)
{
    return n + n / 1000 + 5 * (n / 16000 + 1) + 64;
}

// Deflate n bytes at p on a stream primed with the dictlen bytes before
// them; false when zlib fails (out of memory). zlib's default level: on
// predicted rows its best one makes drawings 3 % smaller in twice the time.
static bool deflatechunk(z_stream &z, const std::uint8_t *p, std::size_t n, std::size_t dictlen,
                         bool last, std::uint8_t *out, std::size_t &written)
{
    if (deflateReset(&z) != Z_OK)
        return false;
    if (dictlen > 0 && deflateSetDictionary(&z, p - dictlen, static_cast<uInt>(dictlen)) != Z_OK)
        return false;
    std::size_t room = flatebound(n);
    z.next_in = const_cast<Bytef *>(p);
    z.avail_in = static_cast<uInt>(n);
    z.next_out = out;
    z.avail_out = static_cast<uInt>(room);
    int done = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (done != (last ? Z_STREAM_END : Z_OK) || z.avail_in != 0 || z.avail_out == 0)
        return false;
    written = room - z.avail_out;
    return true;
}

// The CPUs this process may run on.
static unsigned cpus()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

// A chunk's compressed bytes: their length, or for LZW their bits, and
// the Adler-32 of the data they hold. `chunk` is -1 while the piece is free.
struct piece {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t length = 0;
    std::uint64_t bits = 0;
    std::uint32_t adler = 1;
    bool failed = false;
    long chunk = -1;
};

// What a thread needs to compress chunks, all made before any runs.
struct worker {
    std::unique_ptr<lzwtable> table;
    std::unique_ptr<std::uint8_t[]> data; // predicted rows: the window's, then the chunk's
    z_stream z{};
    bool zopen = false;
};

// The LZW pieces' bits joined: `carry` holds the last `carried` bits (0
// to 7), not yet a whole byte.
static std::uint8_t carry;
static unsigned carried;

static void joinbits(const std::uint8_t *p, std::uint64_t bits)
{
    auto whole = static_cast<std::size_t>(bits / 8);
    auto rest = static_cast<unsigned>(bits % 8);
    if (carried == 0) {
        ascii85(p, whole);
    } else {
        std::array<std::uint8_t, 4096> shifted;
        for (std::size_t i = 0; i < whole;) {
            std::size_t n = std::min(whole - i, shifted.size());
            for (std::size_t k = 0; k < n; k++, i++) {
                shifted[k] = static_cast<std::uint8_t>(carry << (8 - carried) | p[i] >> carried);
                carry = static_cast<std::uint8_t>(p[i] & ((1u << carried) - 1));
            }
            ascii85(shifted.data(), n);
        }
    }
    if (rest > 0) {
        unsigned all = static_cast<unsigned>(carry) << rest | p[whole] >> (8 - rest);
        carried += rest;
        if (carried >= 8) {
            carried -= 8;
            auto byte = static_cast<std::uint8_t>(all >> carried);
            ascii85(&byte, 1);
        }
        carry = static_cast<std::uint8_t>(all & ((1u << carried) - 1));
    }
}

// The compressing of one image's samples, from startsamples to the end of
// writesamples: the chunks, the pieces that hold their output until it is
// written (`slots` of them, chunk c in piece c % slots), and the threads.
// `ready` rows in display order are final: those decoded so far of an
// image stored in display order, all of them once decoding has ended. A
// chunk is taken, in order, when a piece is free for it and its rows are
// ready; `taken` chunks have been taken, `written` written. The threads
// compress while the raster is still being decoded; only this one writes,
// once it has been decoded whole. The mutex guards every field from
// `ready` on.
static bool lzw;
static std::size_t rowbytes; // bytes a row gives: the samples, at level 3 a type byte too
static std::size_t rowsper;  // rows a chunk
static std::size_t chunks;
static std::size_t backrows; // rows before a chunk that hold the window
static std::size_t slots;
static std::vector<piece> pieces;
static std::vector<worker> workers;
static std::vector<std::thread> pool;
static std::mutex guard;
static std::condition_variable changed;
static std::size_t ready;
static long taken, written;
std::size_t rastermark = SIZE_MAX;

// Compress chunk c into piece p.
static void compress(worker &w, long c, piece &p)
{
    std::size_t first = static_cast<std::size_t>(c) * rowsper;
    std::size_t count = std::min(rowsper, sampleheight - first);
    bool last = static_cast<std::size_t>(c) + 1 == chunks;
    if (lzw) {
        p.bits = lzwrows(*w.table, first, count, last, p.bytes.get());
        return;
    }
    std::size_t back = std::min(first, backrows);
    std::uint8_t *to = w.data.get();
    for (std::size_t r = first - back; r < first + count; r++, to += rowbytes)
        predict(displayrow(r), r > 0 ? displayrow(r - 1) : zerorow.data(), samplewidth, to);
    std::uint8_t *data = w.data.get() + back * rowbytes;
    std::size_t n = count * rowbytes;
    p.adler = static_cast<std::uint32_t>(adler32(1, data, static_cast<uInt>(n)));
    p.failed = !deflatechunk(w.z, data, n, std::min(window, back * rowbytes), last, p.bytes.get(),
                             p.length);
}

// Whether the next chunk may be taken.
static bool takeable()
{
    auto c = static_cast<std::size_t>(taken);
    return c < chunks && taken < written + static_cast<long>(slots) &&
           ready >= std::min(sampleheight, (c + 1) * rowsper);
}

// Take the next chunk and compress it, the lock released meanwhile.
static void take(worker &w, std::unique_lock<std::mutex> &lock)
{
    long c = taken++;
    piece &p = pieces[static_cast<std::size_t>(c) % slots];
    lock.unlock();
    compress(w, c, p);
    lock.lock();
    p.chunk = c;
    changed.notify_all();
}

static void run(worker &w)
{
    std::unique_lock<std::mutex> lock(guard);
    for (;;) {
        changed.wait(lock, [] { return taken == static_cast<long>(chunks) || takeable(); });
        if (taken == static_cast<long>(chunks))
            return;
        take(w, lock);
    }
}

// Get ready to write the samples of an image before its raster is
// decoded; the raster is allocated. For an image stored in display order,
// the threads start compressing as readraster reports rows decoded.
void startsamples(std::uint16_t width, std::uint16_t height, int interlaced)
{
    samplewidth = width;
    sampleheight = height;
    sampleorder = nullptr;
    lzw = level == 2;
    rowbytes = lzw ? samplewidth : samplewidth + 1;
    rowsper = std::max<std::size_t>(1, (lzw ? lzwchunk : flatechunk) / rowbytes);
    chunks = (sampleheight + rowsper - 1) / rowsper;
    backrows = (window + rowbytes - 1) / rowbytes;
    const std::size_t chunkbytes = std::min(rowsper, sampleheight) * rowbytes;
    const auto threads = static_cast<unsigned>(std::min<std::size_t>({cpus(), chunks, 16}));
    // Pieces to hold what the threads compress while the raster is being
    // decoded: a Flate piece is small, so three for every thread.
    slots = threads == 1 ? 1 : lzw ? threads + 2 : 3 * threads + 2;
    ready = 0;
    taken = written = 0;

    pieces = std::vector<piece>(slots);
    workers = std::vector<worker>(threads);
    for (piece &p : pieces) {
        p.bytes.reset(new (std::nothrow) std::uint8_t[lzw ? lzwbound(chunkbytes) : flatebound(chunkbytes)]);
        if (!p.bytes)
            fatal("not enough memory for image");
    }
    for (worker &w : workers) {
        if (lzw) {
            w.table.reset(new (std::nothrow) lzwtable);
            if (!w.table)
                fatal("not enough memory for image");
            continue;
        }
        w.data.reset(new (std::nothrow) std::uint8_t[(backrows + rowsper) * rowbytes]);
        if (!w.data || deflateInit2(&w.z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            fatal("not enough memory for image");
        w.zopen = true;
    }
    for (unsigned t = 1; t < threads; t++)
        pool.emplace_back(run, std::ref(workers[t]));
    if (threads > 1 && !interlaced)
        rastermark = rowsper * samplewidth;
}

// The raster's first `done` bytes are decoded and stay as they are; the
// next report is wanted when the next chunk's rows are.
void rasterprogress(std::size_t done)
{
    std::lock_guard<std::mutex> lock(guard);
    ready = done / samplewidth;
    rastermark = (ready / rowsper + 1) * rowsper * samplewidth;
    changed.notify_all();
}

// Write the samples of the decoded raster as the document's image data:
// the color indices in display order, compressed, in ASCII85, ending with
// "~>" and a line end. At level 3 the rows go through the predictors.
void writesamples(const std::uint16_t *interleave)
{
    std::unique_lock<std::mutex> lock(guard);
    rastermark = SIZE_MAX;
    sampleorder = interleave;
    ready = sampleheight;
    changed.notify_all();

    // The zlib header: deflate, a 32 KiB window, the default level.
    static constexpr std::array<std::uint8_t, 2> zlibheader{0x78, 0x9C};
    if (!lzw)
        ascii85(zlibheader.data(), zlibheader.size());
    carry = 0;
    carried = 0;
    std::uint32_t adler = 1;
    bool failed = false;
    while (written < static_cast<long>(chunks)) {
        piece &p = pieces[static_cast<std::size_t>(written) % slots];
        if (p.chunk == written) {
            lock.unlock();
            if (lzw) {
                joinbits(p.bytes.get(), p.bits);
            } else {
                failed = failed || p.failed;
                if (!failed) {
                    ascii85(p.bytes.get(), p.length);
                    auto first = static_cast<std::size_t>(written) * rowsper;
                    std::size_t count = std::min(rowsper, sampleheight - first);
                    adler = static_cast<std::uint32_t>(
                        adler32_combine(adler, p.adler, static_cast<z_off_t>(count * rowbytes)));
                }
            }
            lock.lock();
            p.chunk = -1;
            written++;
            changed.notify_all();
        } else if (takeable()) {
            take(workers[0], lock);
        } else {
            changed.wait(lock);
        }
    }
    lock.unlock();
    for (std::thread &t : pool)
        t.join();
    pool.clear();
    for (worker &w : workers)
        if (w.zopen)
            deflateEnd(&w.z);
    workers.clear();
    pieces.clear();
    if (failed)
        fatal("not enough memory for image");

    if (lzw) {
        if (carried > 0) {
            auto byte = static_cast<std::uint8_t>(carry << (8 - carried));
            ascii85(&byte, 1);
        }
    } else {
        std::array<std::uint8_t, 4> check{static_cast<std::uint8_t>(adler >> 24),
                                          static_cast<std::uint8_t>(adler >> 16),
                                          static_cast<std::uint8_t>(adler >> 8),
                                          static_cast<std::uint8_t>(adler)};
        ascii85(check.data(), check.size());
    }
    ascii85end();
}
