// Files from real encoders: netpbm's pamtogif and gifsicle write GIF 87a,
// ImageMagick and gifsicle with extensions write GIF 89a. Every file is
// made here from pictures this test draws, and every one must convert
// exactly: our digits equal giflib's decoding, giflib's decoding equals the
// picture when the encoder keeps the colors, and Ghostscript renders each
// document to those grays.
#include "tools.h"

#include <gtest/gtest.h>

#include <set>

using namespace tools;

namespace {

const char *const imconvert = "/usr/bin/convert"; // the real ImageMagick

std::string testname()
{
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

std::string ppm(const picture &p)
{
    std::string file = path("picture.ppm");
    writeppm(file, p);
    return file;
}

// pamtogif on a picture, with options; the file it writes.
std::string pamtogif(const picture &p, const std::string &options = "")
{
    std::string out = path("pamtogif.gif");
    mustrun("pamtogif -quiet " + options + " '" + ppm(p) + "' > '" + out + "'");
    return out;
}

// gifsicle without extensions over the given files and options.
std::string gifsicle(const std::string &arguments, bool extensions = false)
{
    std::string out = path("gifsicle.gif");
    mustrun(std::string("gifsicle ") + (extensions ? "" : "--no-extensions ") + arguments + " > '" +
            out + "'");
    return out;
}

std::string shq(const std::string &file)
{
    return "'" + file + "'";
}

struct named {
    const char *name;
    picture p;
};

// Pictures of 2 to 256 colors: noise, gradients and flat areas, in sizes
// that are odd, around multiples of 40, and far from square.
std::vector<named> pictures()
{
    return {
        {"noise 2 colors", noise(97, 61, 2, 1)},
        {"noise 3 colors", noise(64, 40, 3, 2)},
        {"noise 4 colors", noise(40, 40, 4, 3)},
        {"noise 16 colors", noise(123, 7, 16, 4)},
        {"noise 17 colors", noise(61, 97, 17, 5)},
        {"noise 128 colors", noise(200, 50, 128, 6)},
        {"noise 255 colors", noise(81, 81, 255, 7)},
        {"noise 256 colors", noise(150, 100, 256, 8)},
        {"gradient 4 colors", gradient(100, 60, 2)},
        {"gradient 16 colors", gradient(99, 33, 4)},
        {"gradient 256 colors", gradient(160, 160, 16)},
        {"flats 2 colors", flats(120, 80, 2, 9)},
        {"flats 5 colors", flats(77, 55, 5, 10)},
        {"flats 64 colors", flats(200, 150, 64, 11)},
    };
}

void pamtogifall(bool interlace)
{
    tally t;
    for (const named &n : pictures()) {
        SCOPED_TRACE(n.name);
        std::string file = pamtogif(n.p, interlace ? "-interlace" : "");
        bytes g = readfile(file);
        EXPECT_EQ(version(g), "87a");
        layout l = scan(g);
        ASSERT_EQ(l.images.size(), 1u);
        EXPECT_EQ(l.interlaced[0], interlace);
        prove(file, t, {n.p});
    }
    t.print(testname());
}

// A 89a file: the converter refuses it by its version and writes nothing;
// with the version bytes set to 87a, the extensions are skipped and the
// images convert exactly. Returns the extension codes the file holds.
std::vector<int> version89(const std::string &file, tally &t, const std::vector<picture> &source)
{
    SCOPED_TRACE(file);
    bytes g = readfile(file);
    EXPECT_EQ(version(g), "89a");
    gifw::result r = gifw::run({"-e", file});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "vorlant: unknown GIF version number\n");
    EXPECT_EQ(r.out, "");
    std::string patched = path("patched.gif");
    writefile(patched, withversion(g, "87a"));
    prove(patched, t, source);
    return scan(g).extensions;
}

} // namespace

TEST(Pamtogif, Plain)
{
    pamtogifall(false);
}

TEST(Pamtogif, Interlaced)
{
    pamtogifall(true);
}

// Several images in one file, each with the color map gifsicle gives it:
// the first picture's map becomes the global one, the others differ from it
// and keep local maps. Then the same with every image interlaced.
TEST(Gifsicle, SeveralImagesAndLocalMaps)
{
    tally t;
    std::vector<picture> p = {noise(90, 60, 256, 21), noise(30, 45, 2, 22), gradient(64, 64, 4),
                              flats(41, 17, 5, 23), noise(1, 1, 2, 24)};
    std::string inputs;
    for (const picture &q : p)
        inputs += shq(pamtogif(q)) + " ";
    for (bool interlace : {false, true}) {
        SCOPED_TRACE(interlace ? "interlaced" : "plain");
        std::string file = gifsicle((interlace ? "-i " : "") + inputs);
        bytes g = readfile(file);
        EXPECT_EQ(version(g), "87a");
        layout l = scan(g);
        ASSERT_EQ(l.images.size(), p.size());
        int locals = 0;
        for (std::size_t n = 0; n < p.size(); n++) {
            locals += l.localmaps[n];
            EXPECT_EQ(l.interlaced[n], interlace);
        }
        EXPECT_GE(locals, 3);
        prove(file, t, p);
    }
    t.print(testname());
}

// Colors reduced or mapped by gifsicle, one file per way and a file of
// several images each reduced on its own (per-frame local maps). The pixels
// change; giflib's decoding is the reference.
TEST(Gifsicle, ColorMaps)
{
    tally t;
    std::string rich = shq(pamtogif(noise(120, 90, 256, 31)));
    std::string smooth = shq(pamtogif(gradient(160, 160, 16)));
    const std::vector<std::string> ways = {
        "--colors 2 " + rich,
        "--colors 16 " + rich,
        "--colors 200 " + smooth,
        "--colors 8 --dither " + smooth,
        "--use-colormap gray " + rich,
        "--use-colormap web " + smooth,
        "--use-colormap bw " + smooth,
        "-i --colors 64 " + rich,
        "--colors 16 --no-interlace " + smooth + " " + rich,
    };
    for (const std::string &w : ways) {
        SCOPED_TRACE(w);
        std::string file = gifsicle(w);
        EXPECT_EQ(version(readfile(file)), "87a");
        prove(file, t);
    }
    // Each frame reduced to its own few colors, then joined: local maps.
    // Together they hold more colors than one map can.
    std::string a = shq(gifsicle("--colors 200 " + rich));
    std::string b = shq(gifsicle("--colors 100 " + smooth));
    std::string c = shq(gifsicle("--use-colormap bw " + rich));
    std::string file = gifsicle(a + " " + b + " " + c);
    layout l = scan(readfile(file));
    ASSERT_EQ(l.images.size(), 3u);
    EXPECT_TRUE(l.localmaps[1] || l.localmaps[2]) << "no local color map";
    prove(file, t);
    t.print(testname());
}

// The same image encoded again by gifsicle in every way it has: the pixels
// stay those of the picture.
TEST(Gifsicle, Reencodings)
{
    tally t;
    for (const picture &p : {noise(131, 77, 256, 41), flats(160, 120, 7, 42), gradient(41, 200, 8)}) {
        std::string original = shq(pamtogif(p));
        for (const char *how : {"", "-O1", "-O2", "-O3", "--careful", "-i", "-i --careful -O3"}) {
            SCOPED_TRACE(how);
            std::string file = gifsicle(std::string(how) + " " + original);
            EXPECT_EQ(version(readfile(file)), "87a");
            prove(file, t, {p});
        }
        // Interlaced and back again.
        std::string back = gifsicle("--no-interlace " + shq(gifsicle("-i " + original)));
        prove(back, t, {p});
    }
    t.print(testname());
}

// ImageMagick writes GIF 89a, with a graphic control extension per image,
// a comment extension when asked, and the application extension of a
// looping animation.
TEST(Version89a, ImageMagick)
{
    tally t;
    std::set<int> seen;
    auto add = [&](const std::vector<int> &codes) { seen.insert(codes.begin(), codes.end()); };
    picture a = noise(70, 50, 256, 51), b = flats(33, 90, 6, 52), c = noise(45, 45, 2, 53);
    std::string pa = shq(ppm(a)), pb = shq(ppm(b)), pc = shq(ppm(c));
    struct made {
        std::string arguments;
        std::vector<picture> source;
    };
    const std::vector<made> files = {
        {pa, {a}},
        {"-comment 'made by ImageMagick for the tests' " + pb, {b}},
        {"-interlace GIF " + pa, {a}},
        {pc, {c}},
        {"-delay 10 -loop 0 " + pa + " " + pb + " " + pc, {a, b, c}},
    };
    for (const made &m : files) {
        SCOPED_TRACE(m.arguments);
        std::string out = path("magick.gif");
        mustrun(std::string(imconvert) + " " + m.arguments + " " + shq("gif:" + out));
        add(version89(out, t, m.source));
    }
    EXPECT_TRUE(seen.count(0xF9)) << "no graphic control extension";
    EXPECT_TRUE(seen.count(0xFE)) << "no comment extension";
    EXPECT_TRUE(seen.count(0xFF)) << "no application extension";
    t.print(testname());
}

// gifsicle keeps or adds extensions and then writes GIF 89a: comments,
// frame names, delays, a loop count, transparency and an application
// extension of its own.
TEST(Version89a, GifsicleExtensions)
{
    tally t;
    std::set<int> seen;
    picture a = noise(64, 48, 256, 61), b = gradient(48, 64, 4);
    std::string ga = shq(pamtogif(a)), gb = shq(pamtogif(b));
    const std::vector<std::pair<std::string, std::vector<picture>>> files = {
        {"--comment 'a comment' " + ga, {a}},
        {"--name first " + ga + " --name second " + gb, {a, b}},
        {"-d 20 --loopcount=0 " + ga + " " + gb, {a, b}},
        {"--transparent 0 " + gb, {b}},
        {"--app-extension TESTAPP1 'some data' -i " + ga, {a}},
    };
    for (const auto &[arguments, source] : files) {
        SCOPED_TRACE(arguments);
        std::vector<int> codes = version89(gifsicle(arguments, true), t, source);
        seen.insert(codes.begin(), codes.end());
    }
    EXPECT_TRUE(seen.count(0xF9)) << "no graphic control extension";
    EXPECT_TRUE(seen.count(0xFE)) << "no comment extension";
    EXPECT_TRUE(seen.count(0xFF)) << "no application extension";
    t.print(testname());
}

// A large noisy image of 256 colors: codes reach 12 bits, the table fills
// again and again and the encoder clears it each time. Ghostscript renders
// all 2000 x 2000 pixels.
TEST(HardCases, FullTableLargeImage)
{
    tally t;
    picture p = noise(2000, 2000, 256, 71);
    std::string file = pamtogif(p);
    layout l = scan(readfile(file));
    ASSERT_EQ(l.images.size(), 1u);
    EXPECT_EQ(l.images[0].mincodesize, 8);
    EXPECT_EQ(l.images[0].maxwidth, 12);
    EXPECT_GT(l.images[0].fills, 100);
    EXPECT_GT(l.images[0].clears, 100);
    prove(file, t, {p});
    t.print(testname());
}

// pamtogif -noclear keeps the table full: after the first clear code there
// is none, and most codes come while no entry can be defined.
TEST(HardCases, TableKeptFull)
{
    tally t;
    for (const picture &p : {noise(400, 300, 256, 81), noise(333, 111, 16, 82)}) {
        std::string file = pamtogif(p, "-noclear");
        layout l = scan(readfile(file));
        ASSERT_EQ(l.images.size(), 1u);
        EXPECT_EQ(l.images[0].clears, 1);
        EXPECT_EQ(l.images[0].fills, 1);
        EXPECT_GT(l.images[0].fullcodes, l.images[0].codes / 2);
        prove(file, t, {p});
    }
    t.print(testname());
}

// pamtogif -nolzw writes codes that never grow wide and clears the table
// every few hundred codes.
TEST(HardCases, ManyClearCodes)
{
    tally t;
    for (const picture &p : {noise(300, 200, 256, 91), noise(200, 100, 2, 92)}) {
        std::string file = pamtogif(p, "-nolzw");
        layout l = scan(readfile(file));
        ASSERT_EQ(l.images.size(), 1u);
        EXPECT_GT(l.images[0].clears, 50);
        EXPECT_EQ(l.images[0].fills, 0);
        prove(file, t, {p});
    }
    t.print(testname());
}

// Two-color images: every encoder writes a minimum code size of 2.
TEST(HardCases, TwoColorsMinimumCodeSize2)
{
    tally t;
    picture p = noise(257, 129, 2, 101), q = flats(40, 1, 2, 102);
    std::vector<std::string> made;
    for (const picture &r : {p, q}) {
        std::string first = pamtogif(r);
        made.push_back(first);
        made.push_back(pamtogif(r, "-interlace"));
        made.push_back(pamtogif(r, "-noclear"));
        made.push_back(gifsicle("-O3 " + shq(first)));
    }
    for (std::size_t n = 0; n < made.size(); n++) {
        SCOPED_TRACE(made[n]);
        layout l = scan(readfile(made[n]));
        ASSERT_EQ(l.images.size(), 1u);
        EXPECT_EQ(l.images[0].mincodesize, 2);
        prove(made[n], t, {n < 4 ? p : q});
    }
    std::string magick = path("magick.gif");
    mustrun(std::string(imconvert) + " " + shq(ppm(p)) + " " + shq("gif:" + magick));
    EXPECT_EQ(scan(readfile(magick)).images.at(0).mincodesize, 2);
    version89(magick, t, {p});
    t.print(testname());
}
