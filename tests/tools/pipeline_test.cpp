// The compressing pipeline on several CPUs. While the raster is decoded,
// the threads compress the chunks whose rows are final and hold their
// pieces until the caller writes them, by their size up to a bound: an
// image of noise makes several times that bound of compressed data. And an
// interlaced image is compressed only once its rows stand in display
// order. The threads of a block find what those of the block before left.
// Each run on two CPUs (and on all of them) writes exactly the document of
// one CPU, or of the same pixels not interlaced; a run that hangs fails by
// the test's time limit. And while the pieces are held by that bound, a
// large image's run takes little more memory than its raster.
#include "tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace tools;

namespace {

// The CPUs this process may run on, as taskset prefixes: one, two, and all
// of them when there are more.
std::vector<std::string> pinnings()
{
    std::vector<int> cpus = allowedcpus();
    if (cpus.size() < 2)
        return {};
    std::vector<std::string> p = {"taskset -c " + std::to_string(cpus[0]) + " ",
                                  "taskset -c " + std::to_string(cpus[0]) + "," +
                                      std::to_string(cpus[1]) + " "};
    if (cpus.size() > 2)
        p.push_back("");
    return p;
}

// A file of one block of random indices of a map of 256 random colors.
std::string noisegif(const std::string &name, int w, int h, std::uint32_t seed, bool interlaced)
{
    std::mt19937 rng(seed);
    std::vector<rgb> map = randommap(256, rng);
    gifw::image im = randomimage(w, h, 256, rng);
    im.interlaced = interlaced;
    std::string file = path(name);
    writefile(file, gifw::gif(map, {gifw::imageblock(im)}));
    return file;
}

// 4096 x 4096 pixels of noise: 16 MiB of samples that hardly compress, so
// that the pieces held while decoding reach the bound twice over.
const std::string &bigfile()
{
    static const std::string file = noisegif("noise4096.gif", 4096, 4096, 71, false);
    return file;
}

// 2048 x 1024 pixels, 8 chunks at either level, interlaced and not.
const std::string &laced()
{
    static const std::string file = noisegif("laced.gif", 2048, 1024, 72, true);
    return file;
}

const std::string &unlaced()
{
    static const std::string file = noisegif("unlaced.gif", 2048, 1024, 72, false);
    return file;
}

// Two blocks of one map: a small image of one chunk, compressed on one
// thread, then 2048 x 1024 pixels of noise on several, whose threads find
// the buffers and zlib's streams made for the first; and each block alone.
struct twoblocks {
    std::string both, small, big;
};
const twoblocks &blocks()
{
    static const twoblocks files = [] {
        std::mt19937 rng(73);
        std::vector<rgb> map = randommap(256, rng);
        gifw::image a = randomimage(8, 4, 256, rng);
        gifw::image b = randomimage(2048, 1024, 256, rng);
        twoblocks f{path("both.gif"), path("small.gif"), path("big.gif")};
        writefile(f.both, gifw::gif(map, {gifw::imageblock(a), gifw::imageblock(b)}));
        writefile(f.small, gifw::gif(map, {gifw::imageblock(a)}));
        writefile(f.big, gifw::gif(map, {gifw::imageblock(b)}));
        return f;
    }();
    return files;
}

// The output of a run; its peak resident memory in `kib` when asked.
std::string converted(const std::string &pin, const char *level, const std::string &file,
                      long *kib = nullptr)
{
    shout r = measured(pin, shq(gifw::program()) + " " + level + " " + shq(file));
    EXPECT_EQ(r.status, 0) << pin << r.err;
    EXPECT_EQ(r.err, "") << pin;
    if (kib != nullptr)
        *kib = r.maxrsskib;
    return r.out;
}

// The most memory a run on `cpus` CPUs may take, in KiB, for a raster of
// `raster` bytes: the raster; the pieces held while it is decoded, up to
// 4 MiB and the pieces being made; each thread's scratch (rows, their
// codes or filtered bytes, zlib's state: under 1.5 MiB for chunks of 256
// KiB of samples, on up to 16 threads), at level 3 with libdeflate's
// compressor at its default level beside it (652 KiB); and the program
// itself, its buffers and some slack, 4 MiB. A pipeline that held its
// pieces beyond the bound, or kept them once written, takes the size of
// the compressed data more.
long memorybound(std::size_t raster, std::size_t cpus, bool level3)
{
    std::size_t thread = level3 ? 1536 + 652 : 1536;
    return static_cast<long>(raster / 1024 + 8 * 1024 + std::min<std::size_t>(cpus, 16) * thread);
}

// Whole outputs equal; on a difference, where it begins.
::testing::AssertionResult same(const std::string &seen, const std::string &want)
{
    if (seen == want)
        return ::testing::AssertionSuccess();
    auto diff = std::mismatch(seen.begin(), seen.end(), want.begin(), want.end());
    return ::testing::AssertionFailure() << "outputs of " << seen.size() << " and " << want.size()
                                         << " bytes differ at byte " << (diff.first - seen.begin());
}

} // namespace

TEST(CompactPipeline, MoreThanItHolds)
{
    std::vector<std::string> pins = pinnings();
    if (pins.empty())
        GTEST_SKIP() << "this process may run on one CPU only";
    // One CPU, two, and all of them.
    const std::size_t cpus[] = {1, 2, allowedcpus().size()};
    std::string peaks;
    for (const char *level : {"-2", "-3"}) {
        SCOPED_TRACE(level);
        std::vector<long> kib(pins.size());
        std::string one = converted(pins[0], level, bigfile(), &kib[0]);
        ASSERT_GT(one.size(), std::size_t{16} << 20) << "the data do not pass the bound twice";
        for (std::size_t p = 1; p < pins.size(); p++)
            EXPECT_TRUE(same(converted(pins[p], level, bigfile(), &kib[p]), one)) << pins[p];
        for (std::size_t p = 0; p < pins.size(); p++) {
            EXPECT_GT(kib[p], 0) << "no peak measured on " << cpus[p] << " CPUs";
            long most = memorybound(std::size_t{4096} * 4096, cpus[p], std::string(level) == "-3");
            peaks += std::string(" ") + level + " on " + std::to_string(cpus[p]) + " CPUs " +
                     std::to_string(kib[p]) + " KiB";
            // The sanitizers' shadow memory and quarantine of freed blocks
            // take more than the program itself.
            if (!TOOLS_SANITIZED) {
                EXPECT_LE(kib[p], most) << "peak resident memory on " << cpus[p] << " CPUs, KiB";
                peaks += " (at most " + std::to_string(most) + ")";
            }
            peaks += ";";
        }
    }
    std::cout << "[summary] " << testname() << ": peak resident memory" << peaks << std::endl;
}

TEST(CompactPipeline, InterlacedAsInDisplayOrder)
{
    std::vector<std::string> pins = pinnings();
    if (pins.empty())
        GTEST_SKIP() << "this process may run on one CPU only";
    for (const char *level : {"-2", "-3"}) {
        SCOPED_TRACE(level);
        std::string want = converted(pins[0], level, unlaced());
        for (std::size_t p = 1; p < pins.size(); p++)
            EXPECT_TRUE(same(converted(pins[p], level, laced()), want)) << pins[p];
    }
}

// The second block's document is that of the block alone (the two have the
// same shape, so the box it is fitted into is the same).
TEST(CompactPipeline, MoreThreadsThanTheBlockBefore)
{
    std::vector<std::string> pins = pinnings();
    if (pins.empty())
        GTEST_SKIP() << "this process may run on one CPU only";
    for (const char *level : {"-2", "-3"}) {
        SCOPED_TRACE(level);
        std::string want = converted(pins[0], level, blocks().small) +
                           converted(pins[0], level, blocks().big);
        for (std::size_t p = 1; p < pins.size(); p++)
            EXPECT_TRUE(same(converted(pins[p], level, blocks().both), want)) << pins[p];
    }
}
