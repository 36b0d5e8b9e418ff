// Memory exhaustion: the heap runs out at every allocation a run makes in
// turn (the shim failalloc.cpp, preloaded into the converter alone), once
// or from there on, in every kind of document. Every such run keeps the
// promise: exit 0 with the output of a run with memory to spare, or exit
// 255 with one line, the whole documents (or PDF pages) of the images
// before, and of the failing block nothing or its header (nothing, for a
// frame that -a draws onto the canvas); a PDF is a file qpdf accepts with
// at least one page, or nothing. Under -a an animation composed on its
// canvas, in gray, in color of more than 256 colors, and in PDF pages of
// images one over another.
#include "input.h"
#include "promise.h"
#include "run.h"

#include <gtest/gtest.h>

#include <random>

using namespace gifw;
using hostile::outcome;

namespace {

// Three images: a small one of four grays, one of noise in 256 colors
// whose samples are two chunks at levels 2 and 3, and an interlaced one
// of 16: each failure point of the first is before any page, those of the
// others after whole ones.
bytes threeimages()
{
    std::mt19937 rng(28);
    std::vector<rgb> map;
    for (int i = 0; i < 256; i++)
        map.push_back({static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                       static_cast<std::uint8_t>(rng())});
    image small{.width = 64, .height = 48};
    for (std::size_t i = 0; i < 64 * 48; i++)
        small.pixels.push_back(static_cast<std::uint8_t>((i / 7 + i / 64) % 4));
    image noise{.width = 600, .height = 500};
    for (std::size_t i = 0; i < 600 * 500; i++)
        noise.pixels.push_back(static_cast<std::uint8_t>(rng()));
    image laced{.width = 40, .height = 30, .interlaced = true};
    for (std::size_t i = 0; i < 40 * 30; i++)
        laced.pixels.push_back(static_cast<std::uint8_t>((i % 40 / 5 + i / 80) % 16));
    return gif(map, {imageblock(small), imageblock(noise), imageblock(laced)});
}

// A drawing of flat bands and boxes, 2000 x 24000: at level 2 its samples
// are many chunks of small pieces, which the threads compress while the
// raster is decoded, more than the pipeline has rooms for.
bytes drawing()
{
    constexpr std::size_t w = 2000, h = 24000;
    image im{.width = w, .height = h};
    im.pixels.resize(w * h);
    for (std::size_t y = 0; y < h; y++)
        for (std::size_t x = 0; x < w; x++)
            im.pixels[y * w + x] =
                static_cast<std::uint8_t>((x / 250 + y / 125) % 3 + ((x / 40 + y / 40) % 11 == 0 ? 3 : 0));
    return gif(graymap(8), {imageblock(im, 8)});
}

// An animation of 48 x 40 that -a composes: a whole frame of noise in
// 256 colors, kept; a partial frame of 8 colors of its own map with a
// transparent index, put back after (disposal 3), which in color makes a
// canvas of more than 256 colors; an interlaced partial frame of 16 rows
// with a transparent index, cleared after (disposal 2); and a partial
// frame drawn over the cleared part and what is left.
bytes animation()
{
    std::mt19937 rng(29);
    auto colors = [&](int n) {
        std::vector<rgb> map;
        for (int i = 0; i < n; i++)
            map.push_back({static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                           static_cast<std::uint8_t>(rng())});
        return map;
    };
    std::vector<rgb> global = colors(256);
    image first{.width = 48, .height = 40};
    for (std::size_t i = 0; i < 48 * 40; i++)
        first.pixels.push_back(static_cast<std::uint8_t>(i < 256 ? i : rng()));
    image second{.width = 20, .height = 16, .localmap = colors(8), .left = 8, .top = 6};
    for (std::size_t i = 0; i < 20 * 16; i++)
        second.pixels.push_back(static_cast<std::uint8_t>((i / 3 + i / 20) % 8));
    image third{.width = 16, .height = 16, .interlaced = true, .left = 30, .top = 20};
    for (std::size_t i = 0; i < 16 * 16; i++)
        third.pixels.push_back(static_cast<std::uint8_t>((i % 16 / 4 + i / 32) % 16));
    image fourth{.width = 24, .height = 12, .left = 20, .top = 24};
    for (std::size_t i = 0; i < 24 * 12; i++)
        fourth.pixels.push_back(static_cast<std::uint8_t>(rng() % 5));
    return cat({signature("89a"), screen(global, 48, 40), graphiccontrol(0x04, 0), imageblock(first),
                graphiccontrol(0x0D, 0), imageblock(second), graphiccontrol(0x09, 3), imageblock(third),
                graphiccontrol(0x01, 4), imageblock(fourth), {0x3B}});
}

struct kind {
    std::vector<std::string> args;
    hostile::settings s;
    bool pdf = false;     // -fpdf or -fpdfa
    bool pages = false;   // -m
    bool drawn = false;   // the drawing, not the three images
    bool animated = false; // the animation, under -a
};

void PrintTo(const kind &k, std::ostream *os)
{
    *os << "options:";
    for (const std::string &a : k.args)
        *os << " " << a;
}

outcome runfailing(const kind &k, const std::string &input, std::uint64_t at, bool from,
                   const std::string &countfile = "", std::size_t size = 0)
{
    std::vector<std::string> args = k.args;
    args.push_back(input);
    std::vector<std::string> env{std::string("LD_PRELOAD=") + HOSTILE_FAILALLOC,
                                 "FAILALLOC_AT=" + std::to_string(at),
                                 std::string("FAILALLOC_ON=") + (from ? "1" : "0")};
    if (!countfile.empty())
        env.push_back("FAILALLOC_COUNT=" + countfile);
    if (size > 0) {
        env.push_back("FAILALLOC_MIN=" + std::to_string(size));
        env.push_back("FAILALLOC_MAX=" + std::to_string(size));
    }
    return hostile::run(HOSTILE_VORLANT, args, "", 30000, "", env);
}

// Why the PDF a failed run left is not nothing or whole pages of the
// images before, those of `whole`; empty when it is.
std::string pdfleft(const std::string &out, const pdfread::file &whole)
{
    if (out.empty())
        return "";
    pdfread::file f = pdfread::read(out);
    if (!f.fault.empty())
        return f.fault;
    if (f.pages.empty() || f.pages.size() >= whole.pages.size())
        return std::to_string(f.pages.size()) + " pages";
    for (std::size_t n = 0; n < f.pages.size(); n++)
        if (f.pages[n].im.samples != whole.pages[n].im.samples ||
            f.pages[n].content != whole.pages[n].content ||
            pdfread::composed(f.pages[n]) != pdfread::composed(whole.pages[n]))
            return "page " + std::to_string(n + 1) + " differs from the whole run's";
    std::string file = tempfile(bytes(out.begin(), out.end()), "left.pdf");
    outcome q = hostile::run("/usr/bin/qpdf", {"--check", file}, "", 30000);
    if (q.status != 0 || q.out.find("No syntax or stream encoding errors found") == std::string::npos ||
        !q.err.empty())
        return "qpdf --check: " + q.out + q.err;
    return "";
}

// Why the PostScript a failed run left breaks the promise; empty when it
// keeps it. A document of pages, which the checker does not read, must be
// what the whole run wrote up to a page's end or a page's header.
std::string psleft(const outcome &o, const kind &k, const std::string &whole, const bytes &input)
{
    if (k.pages) {
        if (whole.compare(0, o.out.size(), o.out) != 0)
            return "not the start of the whole run's document";
        auto ends = [&](const std::string &tail) {
            return o.out.size() >= tail.size() &&
                   o.out.compare(o.out.size() - tail.size(), tail.size(), tail) == 0;
        };
        return o.out.empty() || ends("showpage\n") || ends(">> image\n")
                   ? ""
                   : "cut off inside a page";
    }
    std::string broken = hostile::check(o, k.s, &input);
    if (!broken.empty())
        return broken;
    // The whole documents are those of the whole run; a level 3 header
    // cut off before the trials chose may differ in its last lines.
    hostile::documents d = hostile::readdocuments(o.out, k.s);
    std::size_t same = o.out.size();
    if (d.headeronly && k.s.level == 3)
        same = o.out.rfind("%!PS-Adobe-3.0", d.images.back().data);
    if (whole.compare(0, same, o.out, 0, same) != 0)
        return "the documents before differ from the whole run's";
    return "";
}

hostile::settings level(int l, bool color = false)
{
    hostile::settings s;
    s.level = l;
    s.color = color;
    return s;
}

hostile::settings composing(int l, bool color = false)
{
    hostile::settings s = level(l, color);
    s.gif89 = true;
    return s;
}

class MemoryTest : public testing::TestWithParam<kind> {};

TEST_P(MemoryTest, EveryAllocationFails)
{
    if (std::string(HOSTILE_FAILALLOC).empty())
        GTEST_SKIP() << "the sanitizers' allocator takes no preloaded shim";
    const kind &k = GetParam();
    const bytes file = k.drawn ? drawing() : k.animated ? animation() : threeimages();
    const std::size_t images = k.animated ? 4 : k.drawn ? 1 : 3;
    // The rows of the interlaced image: its table's size.
    const std::size_t lacedrows = k.animated ? 16 : 30;
    std::string input = tempfile(file, k.drawn ? "drawing.gif" : k.animated ? "animation.gif" : "three.gif");
    std::size_t runs = 0, failed = 0, nothing = 0, interleave = 0;
    {
        std::string who;
        for (const std::string &a : k.args)
            who += a + " ";
        std::string countfile = tempfile({}, "count");
        outcome whole = runfailing(k, input, 0, false, countfile);
        ASSERT_EQ(whole.status, 0) << who << whole.err;
        bytes counted = hostile::readbytes(countfile);
        std::uint64_t count = std::stoull(std::string(counted.begin(), counted.end()));
        ASSERT_GT(count, 3u) << who;
        pdfread::file wholepdf;
        if (k.pdf) {
            wholepdf = pdfread::read(whole.out);
            ASSERT_EQ(wholepdf.fault, "") << who;
            ASSERT_EQ(wholepdf.pages.size(), images) << who;
        }
        // Worker threads allocate too, so the count is not exact from run
        // to run: a few past it.
        for (std::uint64_t at = 1; at <= count + 2; at++)
            for (bool from : {false, true}) {
                outcome o = runfailing(k, input, at, from);
                std::string where = who + "allocation " + std::to_string(at) + (from ? " on" : "");
                runs++;
                ASSERT_FALSE(o.timedout) << where;
                ASSERT_EQ(o.signal, 0) << where << ": " << o.err;
                if (o.status == 0) {
                    EXPECT_EQ(o.out, whole.out) << where;
                    EXPECT_EQ(o.err, "") << where;
                    continue;
                }
                failed++;
                nothing += o.out.empty();
                interleave += o.err == "vorlant: not enough memory for interleave table\n";
                ASSERT_EQ(o.status, 255) << where << ": " << o.err;
                EXPECT_TRUE(o.err == "vorlant: not enough memory for image\n" ||
                            o.err == "vorlant: not enough memory for interleave table\n" ||
                            o.err == "vorlant: Cannot allocate memory\n")
                    << where << ": " << o.err;
                if (k.pdf)
                    EXPECT_EQ(pdfleft(o.out, wholepdf), "") << where;
                else
                    EXPECT_EQ(psleft(o, k, whole.out, file), "") << where;
            }
        // The interlaced image's table has a message of its own. The worker
        // threads' allocations shift the count from run to run, so the
        // sweep may step over the table: its allocations of the table's
        // size (a row of 2 bytes each), each failing in turn, find it.
        if (!k.drawn)
            for (std::uint64_t at = 1; interleave == 0 && at <= 64; at++) {
                outcome o = runfailing(k, input, at, false, "", lacedrows * sizeof(std::uint16_t));
                interleave += o.err == "vorlant: not enough memory for interleave table\n";
            }
        if (!k.drawn)
            EXPECT_GT(interleave, 0u) << who;
    }
    std::cout << "[summary] " << testing::UnitTest::GetInstance()->current_test_info()->name()
              << ": runs " << runs << ", failed " << failed << ", of them with nothing written "
              << nothing << ", with the interleave table's message " << interleave << std::endl;
}

const std::vector<kind> kinds{{{}, level(1)},
                              {{"-2"}, level(2)},
                              {{"-3"}, level(3)},
                              {{"-r"}, level(2, true)},
                              {{"-r", "-3"}, level(3, true)},
                              {{"-m"}, level(2), false, true},
                              {{"-fpdf"}, level(3), true},
                              {{"-fpdfa"}, level(3), true},
                              {{"-2"}, level(2), false, false, true},
                              {{"-a"}, composing(1), false, false, false, true},
                              {{"-a", "-3"}, composing(3), false, false, false, true},
                              {{"-a", "-r", "-3"}, composing(3, true), false, false, false, true},
                              {{"-a", "-fpdf"}, composing(3), true, false, false, true},
                              {{"-a", "-r", "-fpdf"}, composing(3, true), true, false, false, true}};

std::string kindname(const testing::TestParamInfo<kind> &info)
{
    static const char *names[] = {"ps",       "level2",       "level3",       "color2",
                                  "color3",   "pages",        "pdf",          "pdfa",
                                  "drawing2", "animation",    "animation3",   "animationcolor3",
                                  "animationpdf", "animationcolorpdf"};
    return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Kinds, MemoryTest, testing::ValuesIn(kinds), kindname);

} // namespace
