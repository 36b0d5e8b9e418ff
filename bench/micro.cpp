// Micro-benchmarks of the converter's two loops, each beside its floor:
//   decode/vorlant      readraster on the image data of a GIF file
//   decode/giflib_rows  giflib on the same data, DGifGetLine row by row
//   decode/giflib_once  giflib on the same data, one DGifGetLine for all
//   rasterize/vorlant   rasterize on every row of the decoded raster, into
//                       standard output (sent to /dev/null, 1 MiB buffer)
//   rasterize/memcpy    memcpy of as many bytes as rasterize writes, from
//                       one buffer of that size into another
//   rasterize/memcpy_rows  the same bytes row by row into a 1 MiB buffer,
//                       as the row text lands in the stdout buffer
//
//   micro [benchmark flags] FILE.gif...
//
// The results go to standard error (and to --benchmark_out); standard
// output is /dev/null, where the rows go.
#include "vorlant.h"

#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct workload {
    std::string name;
    std::vector<std::uint8_t> file;
    std::size_t data = 0; // offset of the minimum code size byte
    std::uint16_t width = 0, height = 0;
    bool interlaced = false;
    std::vector<std::uint8_t> map; // the color map that applies
};

workload load(const std::string &path)
{
    workload w;
    w.name = path.substr(path.find_last_of('/') + 1);
    std::ifstream in(path, std::ios::binary);
    w.file.assign(std::istreambuf_iterator<char>(in), {});
    const std::vector<std::uint8_t> &f = w.file;
    if (f.size() < 13 || std::memcmp(f.data(), "GIF87a", 6) != 0) {
        std::cerr << path << ": not a GIF 87a file\n";
        std::exit(2);
    }
    std::size_t at = 13;
    if (f[10] & 0x80) {
        std::size_t n = 3u << ((f[10] & 7) + 1);
        w.map.assign(f.begin() + 13, f.begin() + static_cast<long>(13 + n));
        at += n;
    }
    // The workloads have no extensions: the image separator comes next.
    if (at + 10 > f.size() || f[at] != 0x2C) {
        std::cerr << path << ": no image block after the screen\n";
        std::exit(2);
    }
    w.width = static_cast<std::uint16_t>(f[at + 5] | f[at + 6] << 8);
    w.height = static_cast<std::uint16_t>(f[at + 7] | f[at + 8] << 8);
    std::uint8_t flags = f[at + 9];
    w.interlaced = flags & 0x40;
    at += 10;
    if (flags & 0x80) {
        std::size_t n = 3u << ((flags & 7) + 1);
        w.map.assign(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at + n));
        at += n;
    }
    w.data = at;
    return w;
}

std::size_t pixels(const workload &w) { return static_cast<std::size_t>(w.width) * w.height; }

// Decode the image data into raster with the converter's own decoder.
void decode(const workload &w)
{
    std::FILE *f = fmemopen(const_cast<std::uint8_t *>(w.file.data() + w.data),
                            w.file.size() - w.data, "rb");
    infile = f;
    readraster(w.width, w.height);
    std::fclose(f);
}

void vorlantdecode(benchmark::State &state, const workload *w)
{
    raster.reset(new std::uint8_t[pixels(*w)]);
    for (auto _ : state) {
        decode(*w);
        benchmark::DoNotOptimize(raster.get());
        benchmark::ClobberMemory();
    }
    raster.reset();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pixels(*w)));
}

struct memory {
    const std::vector<std::uint8_t> *file;
    std::size_t at;
};

int readmemory(GifFileType *gif, GifByteType *buf, int n)
{
    auto *m = static_cast<memory *>(gif->UserData);
    std::size_t left = m->file->size() - m->at;
    std::size_t k = std::min(left, static_cast<std::size_t>(n));
    std::memcpy(buf, m->file->data() + m->at, k);
    m->at += k;
    return static_cast<int>(k);
}

void giflibdecode(benchmark::State &state, const workload *w, bool rows)
{
    std::vector<GifPixelType> buf(pixels(*w));
    for (auto _ : state) {
        memory m{&w->file, 0};
        int error = 0;
        GifFileType *gif = DGifOpen(&m, readmemory, &error);
        GifRecordType type;
        if (!gif || DGifGetRecordType(gif, &type) == GIF_ERROR ||
            type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) == GIF_ERROR) {
            state.SkipWithError("giflib cannot open the image");
            break;
        }
        bool ok = true;
        if (rows) {
            for (unsigned r = 0; r < w->height && ok; r++)
                ok = DGifGetLine(gif, buf.data() + static_cast<std::size_t>(r) * w->width,
                                 w->width) != GIF_ERROR;
        } else {
            ok = DGifGetLine(gif, buf.data(), static_cast<int>(pixels(*w))) != GIF_ERROR;
        }
        DGifCloseFile(gif, &error);
        if (!ok) {
            state.SkipWithError("giflib rejects the image data");
            break;
        }
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pixels(*w)));
}

// Bytes that rasterize writes for the whole image: per row two digits a
// pixel, a newline before every 40 pixels and one at the end.
std::size_t textbytes(const workload &w)
{
    std::size_t row = 2u * w.width + (w.width + 39u) / 40u + 1u;
    return row * w.height;
}

void vorlantrasterize(benchmark::State &state, const workload *w)
{
    raster.reset(new std::uint8_t[pixels(*w)]);
    decode(*w);
    initcolors(colortable, w->map.data(), static_cast<int>(w->map.size() / 3));
    for (auto _ : state) {
        for (std::uint32_t r = 0; r < w->height; r++)
            rasterize(static_cast<std::uint16_t>(r), w->width);
        std::fflush(stdout);
    }
    raster.reset();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pixels(*w)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * textbytes(*w)));
}

void memcpywhole(benchmark::State &state, const workload *w)
{
    std::size_t n = textbytes(*w);
    std::vector<char> from(n, 'A'), to(n, 'B');
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), n);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pixels(*w)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void memcpyrows(benchmark::State &state, const workload *w)
{
    std::size_t row = 2u * w->width + (w->width + 39u) / 40u + 1u;
    std::vector<char> from(row, 'A'), to(1 << 20, 'B');
    for (auto _ : state) {
        std::size_t at = 0;
        for (unsigned r = 0; r < w->height; r++) {
            if (at + row > to.size())
                at = 0;
            std::memcpy(to.data() + at, from.data(), row);
            at += row;
        }
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pixels(*w)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * row * w->height));
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (argc < 2) {
        std::cerr << "usage: micro [benchmark flags] FILE.gif...\n";
        return 2;
    }
    // The rows go where the converter's go when its output is discarded, in
    // a buffer as large as the converter's.
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
    static char outbuf[1 << 20];
    std::setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);

    static std::vector<workload> loads;
    loads.reserve(static_cast<std::size_t>(argc));
    for (int i = 1; i < argc; i++)
        loads.push_back(load(argv[i]));
    for (const workload &w : loads) {
        const workload *p = &w;
        benchmark::RegisterBenchmark(("decode/vorlant/" + w.name).c_str(), vorlantdecode, p);
        benchmark::RegisterBenchmark(("decode/giflib_rows/" + w.name).c_str(), giflibdecode, p,
                                     true);
        benchmark::RegisterBenchmark(("decode/giflib_once/" + w.name).c_str(), giflibdecode, p,
                                     false);
    }
    for (const workload &w : loads) {
        const workload *p = &w;
        benchmark::RegisterBenchmark(("rasterize/vorlant/" + w.name).c_str(), vorlantrasterize,
                                     p);
        benchmark::RegisterBenchmark(("rasterize/memcpy/" + w.name).c_str(), memcpywhole, p);
        benchmark::RegisterBenchmark(("rasterize/memcpy_rows/" + w.name).c_str(), memcpyrows, p);
    }
    benchmark::ConsoleReporter console;
    console.SetOutputStream(&std::cerr);
    console.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&console);
    benchmark::Shutdown();
    return 0;
}
