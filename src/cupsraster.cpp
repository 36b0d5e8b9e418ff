// A raster queue's job: the printer takes only raster, PWG raster (IPP
// Everywhere) or Apple raster (AirPrint's URF), as FINAL_CONTENT_TYPE says,
// and the filter writes it itself, a page for every image of the GIF (or
// several a sheet, number-up, as pdftopdf lays them out), each page the
// sheet at the printer's resolution with the image where the PDF queue's
// filter draws it for the same plan. Every device pixel takes the image
// pixel under its centre, as a renderer draws an image without smoothing,
// so that the rows and runs that repeat in the image repeat in the
// raster, which is what the format compresses. libcups writes the format
// (cupsRasterOpen, cupsRasterWriteHeader2, cupsRasterWritePixels); the
// device rows are made one at a time as they go out, from the decoded
// image, which is all the memory a page takes beside a few rows (on a
// sheet of several, the images that share its rows, all but one cut down
// to the pixels sampled).
//
// The writer runs in a child, reading the GIF with the converter's own
// readers: a file it refuses ends the child with the converter's message,
// after the whole sheets of the images before the broken one, and the job
// fails with that message as its ERROR: line. A sheet is written only
// once its images are decoded, so no sheet is ever cut short by a broken
// image. Every sheet written is counted by a PAGE: line, as page
// accounting reads them.
//
// This unit reads the images (their pixels and the samples of their
// colors) and makes and writes the device rows; where each image lies on
// its sheet, and which sheets go out in which order, is cupssheet.cpp's.
#include "cupssheet.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Where PAGE: lines go: the filter's standard error, which CUPS reads
// (the writer's own goes to the filter, which makes an ERROR: line of it).
int pagelines = STDERR_FILENO;

// A page's decoded raster cut down to the image's pixels under a device
// pixel's centre: the offsets sampled along each side, in order, each
// offset made its rank among them, so that the page holds at most a byte
// for each of its device pixels.
void shrink(cell &c)
{
    auto ranks = [](std::vector<std::size_t> &offsets) {
        std::vector<std::size_t> used;
        for (std::size_t o : offsets)
            if (o != outside)
                used.push_back(o);
        std::sort(used.begin(), used.end());
        used.erase(std::unique(used.begin(), used.end()), used.end());
        for (std::size_t &o : offsets)
            if (o != outside)
                o = static_cast<std::size_t>(std::lower_bound(used.begin(), used.end(), o) - used.begin());
        return used;
    };
    std::vector<std::size_t> across = ranks(c.columns), down = ranks(c.rows);
    const std::size_t n = c.bytes;
    std::unique_ptr<std::uint8_t[]> kept(new (std::nothrow) std::uint8_t[std::max<std::size_t>(across.size() * down.size() * n, 1)]);
    if (!kept)
        fatal("not enough memory for image");
    for (std::size_t b = 0; b < down.size(); b++)
        for (std::size_t a = 0; a < across.size(); a++)
            std::memcpy(&kept[(b * across.size() + a) * n], &c.pixels[across[a] + down[b]], n);
    for (std::size_t &o : c.columns)
        if (o != outside)
            o *= n;
    for (std::size_t &o : c.rows)
        if (o != outside)
            o *= across.size() * n;
    c.pixels = std::move(kept);
    c.whole = false;
}

// A sheet's pages, made into device rows as they go out, and counted by a
// PAGE: line. On a sheet of several pages a page's pixels are read
// (`load`) when its first device row goes out and let go after its last:
// the sheet holds the pages that share device rows, the last read whole,
// the others cut down before it is read, so that one image's raster at
// most is whole. On both sides of the sheet every second page is a back,
// whose header says how it is turned for the printer (its cupsBackSide):
// its device rows go out from the bottom up (FeedTransform -1) and each
// row right to left (CrossFeedTransform -1), as CUPS's raster filters
// turn a back page.
void writepage(rasterjob &r, std::vector<cell> &cells, const std::function<void(std::size_t)> &load)
{
    const bool back = r.job->plan.duplex && r.pages % 2 == 1;
    cups_page_header2_t &h = back ? r.back : r.header;
    const bool leftward = static_cast<int>(h.cupsInteger[CUPS_RASTER_PWG_CrossFeedTransform]) < 0;
    const bool upward = static_cast<int>(h.cupsInteger[CUPS_RASTER_PWG_FeedTransform]) < 0;
    if (r.out == nullptr)
        r.out = cupsRasterOpen(STDOUT_FILENO, r.apple ? CUPS_RASTER_WRITE_APPLE : CUPS_RASTER_WRITE_PWG);
    if (r.out == nullptr || !cupsRasterWriteHeader2(r.out, &h))
        fatal("cannot write the raster");
    std::vector<std::uint8_t> row(h.cupsBytesPerLine, 0xFF);
    // What the row holds: each page's image row and whether each bar
    // crosses it; a device row of the same is the same row again.
    std::vector<std::size_t> made, wanted;
    for (std::size_t n = 0; n < h.cupsHeight; n++) {
        const std::size_t j = upward ? h.cupsHeight - 1 - n : n;
        for (std::size_t q = 0; cells.size() > 1 && q < cells.size(); q++)
            if (upward ? j + 1 == cells[q].top : j == cells[q].bottom)
                cells[q].pixels.reset();
        for (std::size_t q = 0; cells.size() > 1 && q < cells.size(); q++) {
            if (cells[q].top == cells[q].bottom || cells[q].pixels ||
                j != (upward ? cells[q].bottom - 1 : cells[q].top))
                continue;
            for (cell &c : cells)
                if (c.pixels && c.whole)
                    shrink(c);
            load(q);
        }
        wanted.clear();
        for (const cell &c : cells) {
            wanted.push_back(c.pixels ? c.rows[j] : outside);
            for (const bar &b : c.bars)
                wanted.push_back(j >= b.j0 && j < b.j1);
        }
        if (n == 0 || wanted != made) {
            made = wanted;
            std::fill(row.begin(), row.end(), 0xFF);
            for (const cell &c : cells) {
                if (!c.pixels)
                    continue;
                for (const bar &b : c.bars)
                    if (j >= b.j0 && j < b.j1)
                        std::fill(row.begin() + static_cast<std::ptrdiff_t>(b.i0 * r.channels),
                                  row.begin() + static_cast<std::ptrdiff_t>(b.i1 * r.channels), 0);
                const std::size_t down = c.rows[j];
                if (down == outside || c.first == c.last)
                    continue;
                const std::uint8_t *pixels = c.pixels.get() + down;
                const std::size_t *columns = c.columns.data();
                std::uint8_t *to = row.data() + c.first * r.channels;
                if (c.bytes == 3) {
                    for (std::size_t i = c.first; i < c.last; i++, to += 3)
                        std::memcpy(to, pixels + columns[i], 3);
                } else if (r.channels == 1) {
                    for (std::size_t i = c.first; i < c.last; i++)
                        *to++ = c.samples[pixels[columns[i]]][0];
                } else {
                    // Each pixel's four bytes, the last the next pixel's
                    // first, which that pixel then writes; the last pixel
                    // its three.
                    std::size_t i = c.first;
                    for (; i + 1 < c.last; i++, to += 3)
                        std::memcpy(to, c.samples[pixels[columns[i]]].data(), 4);
                    std::memcpy(to, c.samples[pixels[columns[i]]].data(), 3);
                }
            }
            if (leftward)
                for (std::size_t a = 0, b = h.cupsWidth - 1; a < b; a++, b--)
                    std::swap_ranges(row.begin() + static_cast<std::ptrdiff_t>(a * r.channels),
                                     row.begin() + static_cast<std::ptrdiff_t>((a + 1) * r.channels),
                                     row.begin() + static_cast<std::ptrdiff_t>(b * r.channels));
        }
        if (!cupsRasterWritePixels(r.out, row.data(), h.cupsBytesPerLine))
            fatal("cannot write the raster");
    }
    r.pages++;
    dprintf(pagelines, "PAGE: %d 1\n", r.pages);
}

// The image block after the separator decoded, and nothing kept: a
// broken image is found before any sheet of it goes out.
void decodeframe()
{
    const imagehead head = readdescriptor();
    const std::uint16_t width = head.width, height = head.height;
    transparent = -1;
    disposal = 0;
    if (height == 0)
        fatal("not enough memory for image");
    decodeimage(width, height);
    if (rasterfault != datafault::none)
        imagefault(width, height);
    raster.reset();
}

// Where an image block starts (its descriptor, after the separator) and
// the state the converter's readers carry into it from the blocks before:
// the gray and color tables (a smaller map leaves the entries above it as
// they were), the transparent index and disposal of a graphic control
// extension.
struct framestart {
    long offset;
    int index; // the image blocks before it
    int transparent, disposal;
    bool alone; // the frame's page is the frame alone, and so the canvas after it
    std::array<std::array<char, 3>, 256> grays;
    std::array<std::array<std::uint8_t, 3>, 256> colors;
};

// The blocks after the logical screen, from `offset` on, as the readers
// leave them with `at`'s state.
void restore(const framestart &at)
{
    std::fseek(infile, at.offset, SEEK_SET);
    imagecount = at.index;
    transparent = at.transparent;
    disposal = at.disposal;
    colortable = at.grays;
    rgbtable = at.colors;
}

framestart here()
{
    return {std::ftell(infile), 0, transparent, disposal, false, colortable, rgbtable};
}

// Data sub-blocks skipped to the block terminator: false at the end of the
// input. They are read past, not sought past: a seek asks the system for
// the file's place, once for each sub-block.
bool skipdata()
{
    std::array<std::uint8_t, 255> scratch;
    for (int count; (count = std::getc(infile)) != 0;) {
        auto size = static_cast<std::size_t>(count);
        if (count == EOF || std::fread(scratch.data(), 1, size, infile) < size)
            return false;
    }
    return true;
}

// The image blocks of the stream, each with the state its readers start
// from, found without decoding any: the descriptors and color maps read
// into the tables as the converter reads them, the images' data skipped.
// The scan stops at the trailer (`whole`), or where a block cannot be
// read past, whose start `stop` is, and which is not among the images:
// reading from there gives the converter's own message for it, once the
// pages before it are out in whatever order the job asks for.
std::vector<framestart> scan(framestart &stop, bool &whole)
{
    std::vector<framestart> frames;
    whole = false;
    bool incut = false; // the file ended inside an extension
    for (;;) {
        stop = here();
        stop.index = static_cast<int>(frames.size());
        int type = std::getc(infile);
        // The file may end where a block would begin, its trailer missing.
        if (type == 0x3B || (type == EOF && !incut)) {
            whole = true;
            return frames;
        }
        if (type == 0x00)
            continue;
        if (type == 0x21) {
            readextension();
            incut = std::feof(infile) != 0;
            continue;
        }
        if (type != 0x2C)
            return frames;
        framestart start = here();
        start.index = static_cast<int>(frames.size());
        std::array<std::uint8_t, 9> d;
        if (std::fread(d.data(), 1, d.size(), infile) < d.size())
            return frames;
        auto field = [&](std::size_t at) { return static_cast<std::uint16_t>(d[at] | d[at + 1] << 8); };
        std::uint16_t width = field(4), height = field(6);
        if (d[8] & 0x80) {
            std::array<std::uint8_t, 768> map;
            int bits = (d[8] & 0x07) + 1;
            std::size_t size = 3u << bits;
            if (std::fread(map.data(), 1, size, infile) < size)
                return frames;
            initcolors(colortable, map.data(), 1 << bits);
        } else if (global) {
            initcolors(colortable, globalmap.data(), 1 << globalbits);
        } else {
            return frames;
        }
        // A frame that covers the canvas and lets nothing of it show
        // through stands alone, unless it puts back what was there.
        start.alone = covers({field(0), field(2), width, height, (d[8] & 0x40) != 0, 0}) &&
                      transparent < 0 && disposal != 3;
        transparent = -1;
        disposal = 0;
        if (height == 0 || width == 0 || std::getc(infile) == EOF || !skipdata())
            return frames;
        frames.push_back(start);
    }
}

// The images the job has: those before the first whose data cannot be
// decoded, as the PDF queue's converter writes the pages before it, and
// which the scan, reading past the data without decoding it, does not
// see. Where there are several, a child decodes each in turn, the file's
// order, and counts those it decoded whole; the first it could not, if
// any, is then where the stream stops, and after the job's sheets
// reading from there gives the converter's message for it. So a reverse
// order or a sheet of several images prints the same images as the
// file's order, and a job's ranges the same pages as the PDF queue's.
void cutatbroken(std::vector<framestart> &frames, framestart &stop, bool &whole)
{
    if (frames.size() < 2)
        return;
    int ends[2];
    if (pipe(ends) != 0)
        fatal("cannot make a pipe");
    pid_t pid = fork();
    if (pid < 0)
        fatal("cannot start a process");
    if (pid == 0) {
        // It ends with the writer (SIGTERM's), and writes nothing but
        // its count.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() == 1)
            _exit(1);
        close(ends[0]);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        for (const framestart &f : frames) {
            restore(f);
            decodeframe();
            if (write(ends[1], "+", 1) != 1)
                _exit(1);
        }
        _exit(0);
    }
    close(ends[1]);
    std::size_t decoded = 0;
    char got[256];
    for (ssize_t n; (n = read(ends[0], got, sizeof got)) != 0;)
        if (n > 0)
            decoded += static_cast<std::size_t>(n);
        else if (errno != EINTR)
            break;
    close(ends[0]);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (decoded >= frames.size())
        return;
    // The broken image's block, from its separator.
    stop = frames[decoded];
    stop.offset--;
    whole = false;
    frames.resize(decoded);
}

// The frame the canvas shows, once drawn and not yet disposed of; -1
// while the canvas holds none.
std::ptrdiff_t drawnupto = -1;

// The canvas as frame k's page: the frames after the one it shows drawn
// onto it, or where k comes before that, drawn again from the last frame
// up to k that stands alone.
void showframe(const std::vector<framestart> &frames, std::size_t k)
{
    if (drawnupto == static_cast<std::ptrdiff_t>(k))
        return;
    std::size_t from = k;
    if (drawnupto < 0 || drawnupto > static_cast<std::ptrdiff_t>(k)) {
        while (from > 0 && !frames[from].alone)
            from--;
        clearcanvas();
    } else {
        from = static_cast<std::size_t>(drawnupto) + 1;
        disposeframe();
    }
    for (std::size_t i = from; i <= k; i++) {
        if (i > from)
            disposeframe();
        restore(frames[i]);
        drawframe(readdescriptor());
        drawnupto = static_cast<std::ptrdiff_t>(i);
    }
}

// Frame k's page, the canvas as a viewer shows it, as page `place` of a
// sheet: its pixels (the canvas itself for the last frame, which no later
// one is drawn over, else a copy), the samples of its entries, the pixels
// not painted as paper, and its place on the sheet.
void readframe(rasterjob &r, const std::vector<framestart> &frames, std::size_t k, cell &into,
               std::size_t place)
{
    showframe(frames, k);
    const canvasview v = canvasnow();
    const std::size_t bytes = v.rgb ? 3 : 1;
    const std::size_t size = static_cast<std::size_t>(v.width) * v.height * bytes;
    placecell(r, into, place, v.width, v.height, nullptr, bytes);
    for (std::size_t i = 0; i < 256; i++) {
        const auto &c = (*v.colors)[i];
        const auto &g = (*v.grays)[i];
        if (static_cast<int>(i) == v.clear)
            into.samples[i] = {0xFF, 0xFF, 0xFF, 0};
        else if (r.channels == 3)
            into.samples[i] = {c[0], c[1], c[2], 0};
        else
            into.samples[i] = {grayof(g), 0, 0, 0};
    }
    if (k + 1 == frames.size()) {
        into.pixels = takecanvas();
        drawnupto = -1;
    } else {
        into.pixels.reset(new (std::nothrow) std::uint8_t[std::max<std::size_t>(size, 1)]);
        if (!into.pixels)
            fatal("not enough memory for image");
        std::memcpy(into.pixels.get(), v.pixels, size);
    }
    // The pixels not painted of a canvas in red, green and blue print as
    // paper.
    if (v.rgb)
        for (std::size_t i = 0; i < size; i += 3)
            if (std::memcmp(&into.pixels[i], v.key.data(), 3) == 0)
                std::memset(&into.pixels[i], 0xFF, 3);
    into.whole = true;
}

// In the writer's child: the stream's images as the job's sheets, `up`
// images a sheet. The images are found first, without decoding; then the
// sheets the job prints, in the order it asks for, each sheet's images
// decoded when it is written (a reverse order reads the file again from
// each image's start, holding no sheet but the one going out), with the
// job's copies, collated or not. A stream that cannot be read to its
// trailer then ends with the converter's message for it, after the
// sheets.
[[noreturn]] void writeall(rasterjob &r)
{
    infile = std::fopen(r.job->file.c_str(), "rb");
    if (infile == nullptr) {
        std::perror("vorlant");
        std::exit(255);
    }
    static char inbuf[1 << 16];
    std::setvbuf(infile, inbuf, _IOFBF, sizeof inbuf);
    // Every block of a MiB or more its own mapping, given back when it is
    // let go: glibc would otherwise move its threshold up past the first
    // image's raster freed, keep the next ones in its heap, and hold two
    // rasters' worth there where the pages of a sheet are read in turn.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    gif89 = 1;
    color = r.channels == 3 ? 1 : 0;
    // The converter's box for the first image, on its paper; every later
    // image is fitted into what the first leaves of it.
    const jobplan &p = r.job->plan;
    const papersize &onto = r.job->printer.known != nullptr ? *r.job->printer.known : papers[0];
    pagewidth = onto.width;
    pageheight = onto.height;
    imagewidth = p.boxwidth * 72.0;
    imageheight = p.boxheight * 72.0;
    boxwidth = imagewidth;
    boxheight = imageheight;
    landscape = p.turned ? 1 : 0;

    checksignature();
    readscreen();
    framestart stop{};
    bool whole = false;
    std::vector<framestart> frames = scan(stop, whole);
    cutatbroken(frames, stop, whole);
    std::vector<sheetrun> sheets = sheetorder(p, frames.size());
    // The sheets the job will have, which an Apple raster's file header
    // says (the first sheet's header gives it to libcups).
    unsigned total = 0;
    for (const sheetrun &s : sheets)
        total += static_cast<unsigned>(s.times);
    r.header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = total;
    r.back.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = total;
    const std::size_t up = static_cast<std::size_t>(std::max(p.up, 1));
    for (const sheetrun &s : sheets) {
        // Every image of the sheet decoded before it goes out, so that a
        // broken one writes nothing of it; one alone is kept, the pages of
        // several read again as their rows go out.
        const std::size_t k = s.sheet;
        const std::size_t count = k == outside ? 0 : std::min(up, frames.size() - k * up);
        std::vector<cell> cells(count);
        for (std::size_t place = 0; place < count; place++) {
            readframe(r, frames, k * up + place, cells[place], place);
            if (count > 1)
                cells[place].pixels.reset();
        }
        auto load = [&](std::size_t place) { readframe(r, frames, k * up + place, cells[place], place); };
        for (int copy = 0; copy < s.times; copy++)
            writepage(r, cells, load);
    }
    if (!whole) {
        restore(stop);
        readblocks(decodeframe);
    }
    if (frames.empty())
        fatal("the file holds no image");
    if (r.out != nullptr)
        cupsRasterClose(r.out);
    std::exit(0);
}

} // namespace

std::string rasterheaders(rasterjob &r, const printjob &job, bool apple)
{
    r.job = &job;
    const jobplan &p = job.plan;
    r.apple = apple;
    r.channels = p.color ? 3 : 1;
    const printerfacts &printer = job.printer;
    pwg_media_t *media = pwgMediaForSize(static_cast<int>(std::lround(printer.width * 2540 / 72)),
                                         static_cast<int>(std::lround(printer.length * 2540 / 72)));
    // The header of every page, and of a back page the header that says
    // how the printer's back side is turned; a copy of each page, the
    // media type and the paper's name as the PPD gives them, as CUPS's
    // raster filters fill them.
    const char *type = p.color ? "srgb_8" : "sgray_8";
    const char *sides = !p.duplex ? "one-sided" : p.tumble ? "two-sided-short-edge" : "two-sided-long-edge";
    const char *back = p.duplex && !printer.backside.empty() ? printer.backside.c_str() : nullptr;
    if (media == nullptr || !cupsRasterInitPWGHeader(&r.header, media, type, p.xdpi, p.ydpi, sides, nullptr) ||
        !cupsRasterInitPWGHeader(&r.back, media, type, p.xdpi, p.ydpi, sides, back)) {
        char text[160];
        std::snprintf(text, sizeof text, "no raster page for %gx%g points at %dx%d dpi", printer.width,
                      printer.length, p.xdpi, p.ydpi);
        return text;
    }
    for (cups_page_header2_t *h : {&r.header, &r.back}) {
        h->NumCopies = 1;
        if (!printer.mediatype.empty())
            std::snprintf(h->MediaType, sizeof h->MediaType, "%s", printer.mediatype.c_str());
        if (!printer.sizename.empty())
            std::snprintf(h->cupsPageSizeName, sizeof h->cupsPageSizeName, "%s", printer.sizename.c_str());
    }
    return "";
}

void writeraster(rasterjob &r, int pages)
{
    pagelines = pages;
    writeall(r);
}

int toraster(const printjob &job)
{
    rasterjob r;
    const char *format = std::getenv("FINAL_CONTENT_TYPE");
    std::string problem = rasterheaders(r, job, format != nullptr && std::strcmp(format, "image/urf") == 0);
    if (!problem.empty()) {
        std::fprintf(stderr, "ERROR: vorlant: %s\n", problem.c_str());
        return 1;
    }
    const jobplan &p = job.plan;
    std::fprintf(stderr, "DEBUG: vorlant: %s raster, %ux%u pixels at %dx%d dpi, %s\n", r.apple ? "Apple" : "PWG",
                 r.header.cupsWidth, r.header.cupsHeight, p.xdpi, p.ydpi, p.color ? "sRGB" : "gray");

    int pages = dup(STDERR_FILENO);
    int err;
    pid_t pid = converterchild(err);
    if (pid < 0)
        return 1;
    if (pid == 0)
        writeraster(r, pages);
    close(pages);
    std::string message;
    int status = converterend(pid, err, message);
    removefiles();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        failed(status, message);
        return 1;
    }
    return 0;
}
