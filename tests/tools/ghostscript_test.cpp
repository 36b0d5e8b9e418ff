// Ghostscript renders our documents: in EPSF mode every image pixel becomes
// k x k device pixels of exactly its gray level; on the letter page the
// image fills its fitted, centred box, upright or turned a quarter turn.
#include "tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace tools;
using gifw::image;

namespace {

// A random map of `entries` colors and random indices into it.
struct sample {
    std::vector<rgb> map;
    image im;
};

sample randomimage(int w, int h, int entries, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    sample s;
    for (int i = 0; i < entries; i++)
        s.map.push_back({static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                         static_cast<std::uint8_t>(rng())});
    s.im.width = static_cast<std::uint16_t>(w);
    s.im.height = static_cast<std::uint16_t>(h);
    for (int i = 0; i < w * h; i++)
        s.im.pixels.push_back(static_cast<std::uint8_t>(rng() % static_cast<unsigned>(entries)));
    return s;
}

picture colors(const image &im, const std::vector<rgb> &map)
{
    picture p{im.width, im.height, {}};
    for (std::uint8_t i : im.pixels)
        p.px.push_back(map.at(i));
    return p;
}

// Three image blocks: 40 x 20 on the global map; 20 x 40 interlaced with a
// local map of 4 entries; 9 x 9 on the global map again, whose entries the
// local map must not have disturbed: its first two rows are entries 0 to 3,
// the ones the local map overwrote in the gray table, each with a gray
// other than the local map's.
struct several {
    std::string file;
    std::vector<picture> pictures;
};

several severalblocks()
{
    sample a = randomimage(40, 20, 256, 7);
    sample b = randomimage(20, 40, 4, 8);
    b.im.localmap = b.map;
    b.im.interlaced = true;
    sample c = randomimage(9, 9, 256, 9);
    for (std::size_t i = 0; i < 18; i++)
        c.im.pixels[i] = static_cast<std::uint8_t>(i % 4);
    for (std::size_t i = 0; i < 4; i++)
        EXPECT_NE(gifw::gray(a.map[i]), gifw::gray(b.map[i])) << "entry " << i;
    several f{path("several.gif"), {colors(a.im, a.map), colors(b.im, b.map), colors(c.im, a.map)}};
    writefile(f.file, gifw::cat({gifw::signature(), gifw::screen(a.map), gifw::imageblock(a.im),
                                 gifw::imageblock(b.im), gifw::imageblock(c.im), {0x3B}}));
    return f;
}

} // namespace

// Widths around the 40-pixel line length of the rows, odd sizes, the
// smallest image and single rows and columns, each with a 256-color global
// map and data cut into sub-blocks of several sizes.
TEST(GhostscriptEps, Shapes)
{
    struct shape {
        int w, h;
        std::size_t chunk;
    };
    const shape shapes[] = {{1, 1, 255},  {39, 3, 255}, {40, 5, 7},  {41, 4, 255}, {79, 2, 1},
                            {80, 9, 255}, {81, 6, 64},  {120, 2, 3}, {7, 13, 255}, {13, 7, 255},
                            {1, 300, 255}, {300, 1, 255}, {97, 61, 200}};
    tally t;
    std::uint32_t seed = 1;
    for (const shape &s : shapes) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        sample m = randomimage(s.w, s.h, 256, seed++);
        m.im.chunk = s.chunk;
        std::string file = path("shape.gif");
        writefile(file, gifw::gif(m.map, {gifw::imageblock(m.im)}));
        prove(file, t, {colors(m.im, m.map)});
    }
    t.print(testname());
}

// Interlaced images of every height class of the four passes, and local
// maps of every size with and without a global map.
TEST(GhostscriptEps, InterlacedAndColorMaps)
{
    tally t;
    std::uint32_t seed = 100;
    for (int h : {1, 2, 3, 5, 8, 9, 10, 17, 33, 100}) {
        SCOPED_TRACE("interlaced, height " + std::to_string(h));
        sample m = randomimage(23, h, 16, seed++);
        m.im.interlaced = true;
        std::string file = path("interlaced.gif");
        writefile(file, gifw::gif(m.map, {gifw::imageblock(m.im, 16)}));
        prove(file, t, {colors(m.im, m.map)});
    }
    for (int entries : {2, 4, 8, 16, 32, 64, 128, 256}) {
        for (bool withglobal : {false, true}) {
            SCOPED_TRACE("local map of " + std::to_string(entries) +
                         (withglobal ? " entries over a global map" : " entries alone"));
            sample m = randomimage(45, 11, entries, seed++);
            m.im.localmap = m.map;
            std::vector<rgb> global;
            if (withglobal)
                global = randomimage(1, 1, 256, seed++).map;
            std::string file = path("local.gif");
            writefile(file, gifw::gif(global, {gifw::imageblock(m.im)}));
            prove(file, t, {colors(m.im, m.map)});
        }
    }
    t.print(testname());
}

// Several image blocks in one file give one document each; every one is
// rendered alone, fitted into the command line's box.
TEST(GhostscriptEps, SeveralBlocks)
{
    tally t;
    several f = severalblocks();
    std::string file = f.file;
    prove(file, t, f.pictures);

    // The boxes, each from the box of 72 x 72 points: 72 x 36, then 36 x
    // 72, then 72 x 72 points.
    std::vector<document> docs = documents(gifw::run({"-e", "-w1", "-h1", file}).out);
    ASSERT_EQ(docs.size(), 3u);
    EXPECT_DOUBLE_EQ(docs[0].box[2], 72.0);
    EXPECT_DOUBLE_EQ(docs[0].box[3], 36.0);
    EXPECT_DOUBLE_EQ(docs[1].box[2], 36.0);
    EXPECT_DOUBLE_EQ(docs[1].box[3], 72.0);
    EXPECT_DOUBLE_EQ(docs[2].box[2], 72.0);
    EXPECT_DOUBLE_EQ(docs[2].box[3], 72.0);
    t.print(testname());
}

namespace {

// Ghostscript on a plain document: the letter page at 72 dpi.
const std::vector<std::string> letter = {"-sDEVICE=pnmraw", "-r72", "-sPAPERSIZE=letter",
                                         "-dFIXEDMEDIA"};

// Compare a whole letter page with an image of w x h grays placed in the
// box (x0, y0, bw, bh) in points: white outside, and inside the gray of the
// image pixel under each device pixel's centre. Upright the first row is at
// the top; turned, the first row runs up the left edge and the first column
// along the bottom edge.
long long checkpage(const page &pg, double x0, double y0, double bw, double bh, bool turned, int w,
                    int h, const std::vector<std::uint8_t> &g)
{
    EXPECT_EQ(pg.w, 612);
    EXPECT_EQ(pg.h, 792);
    if (pg.w != 612 || pg.h != 792)
        return 0;
    long bad = 0, skipped = 0;
    std::string first;
    for (int yd = 0; yd < pg.h; yd++)
        for (int xd = 0; xd < pg.w; xd++) {
            double px = xd + 0.5, py = 792.0 - yd - 0.5;
            double u = (px - x0) / bw, v = (py - y0) / bh; // 0..1 across and up the box
            // A centre that falls exactly on an edge between image pixels, or
            // on the box's edge, may go either way: it is not compared.
            double a = u * (turned ? h : w), b = v * (turned ? w : h);
            if (a == std::floor(a) || b == std::floor(b)) {
                skipped++;
                continue;
            }
            int want = 255;
            if (u >= 0 && u < 1 && v >= 0 && v < 1) {
                int col, row;
                if (!turned) {
                    col = static_cast<int>(std::floor(u * w));
                    row = static_cast<int>(std::floor((1 - v) * h));
                } else {
                    row = static_cast<int>(std::floor(u * h));
                    col = static_cast<int>(std::floor(v * w));
                }
                want = g[static_cast<std::size_t>(row) * w + col];
            }
            if (pg.at(xd, yd) != want && bad++ == 0)
                first = "device pixel " + std::to_string(xd) + "," + std::to_string(yd) + " is " +
                        std::to_string(pg.at(xd, yd)) + ", expected " + std::to_string(want);
        }
    EXPECT_EQ(bad, 0) << first;
    return static_cast<long long>(pg.w) * pg.h - skipped;
}

// A 4 x 2 image of eight distinct grays, none white: any mirror or turn of
// it, or any shift of its box, changes some device pixel.
sample eightgrays()
{
    sample s;
    s.map = {{10, 10, 10},   {40, 40, 40},   {70, 70, 70},   {100, 100, 100},
             {130, 130, 130}, {160, 160, 160}, {190, 190, 190}, {220, 220, 220}};
    s.im.width = 4;
    s.im.height = 2;
    s.im.pixels = {0, 1, 2, 3, 4, 5, 6, 7};
    return s;
}

std::vector<std::uint8_t> eightlevels()
{
    return {10, 40, 70, 100, 130, 160, 190, 220};
}

} // namespace

// Several image blocks in plain mode make one PostScript stream of three
// pages, each fitted into the box the page before it left.
TEST(GhostscriptPage, SeveralBlocksOneStream)
{
    tally t;
    several f = severalblocks();
    t.files++;
    gifw::result r = gifw::run({f.file});
    ASSERT_EQ(r.status, 0) << r.err;
    rendering out = gs(r.out, letter);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.err, "");
    ASSERT_EQ(out.pages.size(), 3u);
    // Each from the box of 540 x 648 points: 540 x 270 points, then 324 x
    // 648, then 540 x 540, each centred.
    t.pagepixels += checkpage(out.pages[0], 36, 261, 540, 270, false, 40, 20, grays(f.pictures[0]));
    t.pagepixels += checkpage(out.pages[1], 144, 72, 324, 648, false, 20, 40, grays(f.pictures[1]));
    t.pagepixels += checkpage(out.pages[2], 36, 126, 540, 540, false, 9, 9, grays(f.pictures[2]));
    t.blocks += 3;
    t.print(testname());
}

// One placement on the letter page: the options, and the box the image must
// fill (lower-left corner and size, in points).
struct placement {
    std::vector<std::string> args;
    double x0, y0, bw, bh;
};

// Convert the 4 x 2 eight-gray image with each setting, render the page at
// 72 dpi and compare every device pixel: white outside the box, the image
// inside it, upright or turned a quarter turn counterclockwise.
void checkplacements(const std::vector<placement> &settings, bool turned)
{
    tally t;
    sample s = eightgrays();
    std::string file = path("eight.gif");
    writefile(file, gifw::gif(s.map, {gifw::imageblock(s.im)}));
    t.files++;
    for (const placement &st : settings) {
        std::vector<std::string> args = st.args;
        args.push_back(file);
        gifw::result r = gifw::run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        rendering out = gs(r.out, letter);
        EXPECT_EQ(out.status, 0);
        EXPECT_EQ(out.err, "");
        ASSERT_EQ(out.pages.size(), 1u);
        t.pagepixels +=
            checkpage(out.pages[0], st.x0, st.y0, st.bw, st.bh, turned, 4, 2, eightlevels());
        t.blocks++;
    }
    t.print(testname());
}

// Plain mode: the box of 540 x 648 points shrinks to the image's
// proportions and sits in the middle of the page; with -w and -h the box
// starts from the given inches.
TEST(GhostscriptPage, PortraitPlacement)
{
    checkplacements({
        {{}, 36, 261, 540, 270},                    // the default box, 7.5 x 9 inches
        {{"-w4", "-h4"}, 162, 324, 288, 144},       // a square box of 4 inches
        {{"-w2", "-h8"}, 234, 360, 144, 72},        // a tall box: the width rules
        {{"-w10", "-h3"}, 90, 288, 432, 216},       // a wide box: the height rules
    }, false);
}

// Landscape: the box stays upright in the middle of the page, and the image
// lies in it a quarter turn counterclockwise. The image is 4 wide and 2
// high: turned, 2 pixels across the box and 4 up it.
TEST(GhostscriptPage, LandscapeQuarterTurn)
{
    checkplacements({
        {{"-l"}, 144, 72, 324, 648},                 // the box is 4.5 x 9 inches tall
        {{"-l", "-w6", "-h4"}, 234, 252, 144, 288},  // the box's width shrinks
        {{"-l", "-w2", "-h6"}, 234, 252, 144, 288},  // the box's height shrinks
    }, true);
}

// -c3 prints three copies of the page through #copies; -s sets the screen
// again and runs clean, on a gray device (where screens do not apply and the
// page is the same) and on a halftoning one (where they do). Both combine
// with landscape and EPSF.
TEST(GhostscriptPage, CopiesAndScreen)
{
    tally t;
    sample s = eightgrays();
    std::string file = path("eight.gif");
    writefile(file, gifw::gif(s.map, {gifw::imageblock(s.im)}));
    t.files++;
    rendering one = gs(gifw::run({file}).out, letter);
    ASSERT_EQ(one.pages.size(), 1u);
    t.pagepixels += checkpage(one.pages[0], 36, 261, 540, 270, false, 4, 2, eightlevels());

    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"-c3"}, {"-s"}, {"-s", "-c3"}, {"-l", "-s", "-c2"}}) {
        std::string name;
        for (const std::string &a : args)
            name += a + " ";
        SCOPED_TRACE(name);
        std::vector<std::string> full = args;
        full.push_back(file);
        gifw::result r = gifw::run(full);
        ASSERT_EQ(r.status, 0) << r.err;
        t.blocks++;
        std::size_t copies = 1;
        for (const std::string &a : args)
            if (a.rfind("-c", 0) == 0)
                copies = std::stoul(a.substr(2));
        bool turned = args[0] == "-l";
        rendering out = gs(r.out, letter);
        EXPECT_EQ(out.status, 0);
        EXPECT_EQ(out.err, "");
        ASSERT_EQ(out.pages.size(), copies);
        for (const page &pg : out.pages) {
            if (turned)
                t.pagepixels += checkpage(pg, 144, 72, 324, 648, true, 4, 2, eightlevels());
            else
                EXPECT_TRUE(pg.v == one.pages[0].v);
        }
        // A halftoning device uses the screen the document sets.
        rendering mono = gs(r.out, {"-sDEVICE=pbmraw", "-r300", "-sPAPERSIZE=letter", "-dFIXEDMEDIA"});
        EXPECT_EQ(mono.status, 0);
        EXPECT_EQ(mono.err, "");
        EXPECT_EQ(mono.pages.size(), copies);
    }

    // EPSF with the screen set again: no copies, no showpage, still exact.
    gifw::result r = gifw::run({"-e", "-s", "-w1", "-h1", file});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<document> docs = documents(r.out);
    ASSERT_EQ(docs.size(), 1u);
    t.gspixels += epsexact(docs[0], eightlevels());
    t.blocks++;
    t.print(testname());
}
