// Files from real encoders: netpbm's pamtogif and gifsicle write GIF 87a;
// ImageMagick, Pillow and gifsicle with extensions write GIF 89a, which
// converts with -a only. Every file is made here from pictures this test
// draws, and every one must convert exactly: our digits equal giflib's
// decoding (with -a, the pixels of a transparent index as paper), giflib's
// decoding equals the picture when the encoder keeps the colors, and
// Ghostscript renders each document to those grays.
#include "tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

using namespace tools;

namespace {

const char *const imconvert = "/usr/bin/convert"; // the real ImageMagick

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

// What a GIF 89a file holds, as far as the cases below are about it.
enum : unsigned {
    transparency = 1,   // a pixel of a transparent index, printed as paper with -a
    interlacing = 2,    // an interlaced image block
    frames = 4,         // several image blocks
    offsets = 8,        // a frame smaller than the screen, away from its corner
    localmaps = 16,     // a block with a local color map
    control = 32,       // a graphic control extension
    comment = 64,       // a comment extension
    application = 128,  // an application extension (the looping block)
    afterwards = 256,   // a block without transparency after one with, using
                        // the index the earlier block made transparent
    beyondmap = 512,    // pixels of a transparent index beyond their map
};

// A 89a file: without -a the converter refuses it by its version and writes
// nothing; with -a every image block converts exactly, the pixels of a
// transparent index printed as paper. When that changes a pixel, the same
// stream with its version bytes set to 87a converts without -a with no
// paper at all: the transparency is ignored (unless a transparent pixel
// lies beyond its map, where it has no color to print instead). Returns
// what the file holds.
unsigned version89(const std::string &file, tally &t, const std::vector<picture> &source = {})
{
    SCOPED_TRACE(file);
    bytes g = readfile(file);
    EXPECT_EQ(version(g), "89a");
    gifw::result r = gifw::run({"-e", file});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "vorlant: unknown GIF version number\n");
    EXPECT_EQ(r.out, "");
    prove(file, t, source, true);

    layout l = scan(g);
    unsigned found = 0;
    int before = -1;
    for (const block &b : giflib(file)) {
        if (printed(b) != b.gray)
            found |= transparency;
        if (before >= 0 && b.transparent < 0 &&
            std::find(b.index.begin(), b.index.end(), before) != b.index.end())
            found |= afterwards;
        before = b.transparent;
        if (b.beyond)
            found |= beyondmap;
    }
    if ((found & transparency) && !(found & beyondmap)) {
        std::string patched = path("patched.gif");
        writefile(patched, withversion(g, "87a"));
        prove(patched, t, source);
    }
    for (std::size_t n = 0; n < l.images.size(); n++) {
        const frame &f = l.frames[n];
        if (l.interlaced[n])
            found |= interlacing;
        if (l.localmaps[n])
            found |= localmaps;
        if ((f.left != 0 || f.top != 0) && (f.w < l.screenw || f.h < l.screenh))
            found |= offsets;
    }
    if (l.images.size() > 1)
        found |= frames;
    for (int e : l.extensions)
        found |= e == 0xF9 ? control : e == 0xFE ? comment : e == 0xFF ? application : 0;
    return found;
}

std::string hexcolor(rgb c)
{
    char s[8];
    std::snprintf(s, sizeof s, "#%02X%02X%02X", c.r, c.g, c.b);
    return s;
}

// One file of a table: how it is made, the pictures it must decode to when
// the encoder keeps the colors, and what it must hold.
struct case89 {
    std::string how;
    std::vector<picture> source;
    unsigned want;
};

} // namespace

// The files the project ships, as the README shows them: the 87a sample,
// and the 89a one whose transparent squares print as paper with -a.
TEST(Samples, Shipped)
{
    tally t;
    prove(SAMPLES "/sample.gif", t);
    unsigned found = version89(SAMPLES "/transparent.gif", t);
    EXPECT_TRUE(found & transparency);
    t.print("Samples");
}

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

namespace {

// Each file of a table made by `make` and proved as a 89a file; every
// file must hold what its case says.
template <class Make> void table89(const std::vector<case89> &files, Make make)
{
    tally t;
    for (const case89 &c : files) {
        SCOPED_TRACE(c.how);
        unsigned found = version89(make(c), t, c.source);
        EXPECT_EQ(found & c.want, c.want) << "the file lacks some of what its case is about";
    }
    t.print(testname());
}

} // namespace

// ImageMagick writes GIF 89a, with a graphic control extension per image:
// a comment when asked, transparency of a color, frames placed on a larger
// screen, the application extension of a looping animation, and the
// optimized frames of an animation, cut to what changed or with the
// unchanged pixels transparent.
TEST(Version89a, ImageMagick)
{
    picture a = noise(70, 50, 256, 51), b = flats(33, 90, 6, 52), c = noise(45, 45, 2, 53);
    std::string pa = shq(ppm(a)), pb = shq(ppm(b)), pc = shq(ppm(c));
    std::string anim;
    for (const picture &p : moving(3, flats(60, 40, 12, 54)))
        anim += shq(ppm(p)) + " ";
    table89({
        {pa, {a}, control},
        {"-comment 'made by ImageMagick for the tests' " + pb, {b}, comment},
        {"-interlace GIF " + pa, {a}, interlacing},
        {pc, {c}, 0},
        {"-delay 10 -loop 0 " + pa + " " + pb + " " + pc, {a, b, c}, frames | localmaps | application},
        {pb + " -transparent '" + hexcolor(b.px[0]) + "'", {b}, transparency},
        {"-interlace GIF " + pa + " -transparent '" + hexcolor(a.px[0]) + "'", {a},
         transparency | interlacing},
        {"-loop 0 -page 100x120+0+0 " + pa + " -page +20+10 " + pb + " -page +5+40 " + pc, {a, b, c},
         frames | offsets | localmaps | application},
        {"-delay 10 " + anim + "-layers Optimize", {}, frames | offsets | transparency},
        {"-delay 10 " + anim + "-layers OptimizeTransparency", {}, frames | transparency},
    }, [](const case89 &m) {
        std::string out = path("magick.gif");
        mustrun(std::string(imconvert) + " " + m.how + " " + shq("gif:" + out));
        return out;
    });
}

// gifsicle keeps or adds extensions and then writes GIF 89a: comments,
// frame names, delays, a loop count, transparency and an application
// extension of its own; frames placed on a larger screen; an animation
// optimized to the changed part of each frame with the unchanged pixels
// transparent, interlaced, and unoptimized again; transparent frames
// followed by one without a graphic control extension, whose pixels of the
// same index keep their color; and a frame of 16 colors and a transparent
// one, to which gifsicle gives a local map of 16 entries and the index 16,
// beyond it.
TEST(Version89a, Gifsicle)
{
    picture a = noise(64, 48, 256, 61), b = gradient(48, 64, 4);
    std::string ga = shq(pamtogif(a)), gb = shq(pamtogif(b));
    std::vector<picture> m = moving(3, flats(60, 40, 12, 62));
    std::string anim;
    for (const picture &p : m)
        anim += shq(pamtogif(p)) + " ";
    std::string optimized = shq(gifsicle("-O2 -d 10 --loopcount=0 " + anim, true));
    picture q = moving(1, noise(60, 40, 16, 63))[0];
    std::string gq = shq(pamtogif(q));
    table89({
        {"--comment 'a comment' " + ga, {a}, comment},
        {"--name first " + ga + " --name second " + gb, {a, b}, frames},
        {"-d 20 --loopcount=0 " + ga + " " + gb, {a, b}, frames | control | application},
        {"--transparent 0 " + gb, {b}, transparency},
        {"--app-extension TESTAPP1 'some data' -i " + ga, {a}, application | interlacing},
        {"-d 10 -S 120x90 -p 10,5 " + ga + " -p 30,20 " + gb, {a, b}, frames | offsets | localmaps},
        {optimized, {}, frames | offsets | transparency | application},
        {"-O3 -i " + optimized, {}, frames | offsets | transparency | interlacing},
        {"-U " + optimized, m, frames},
        {"--transparent '#FFFF00' " + anim + "--no-transparent " + ga, {m[0], m[1], m[2], a},
         frames | transparency | localmaps | afterwards},
        {ga + " --transparent '#FFFF00' " + gq, {a, q}, frames | transparency | localmaps | beyondmap},
    }, [](const case89 &c) { return gifsicle(c.how, true); });
}

// Pillow writes GIF 89a for a transparent index, a transparent area of an
// RGBA picture, a comment or an animation; single images are interlaced
// unless told otherwise, and every frame of an animation after the first is
// cut to what changed and gets a local map of its own.
TEST(Version89a, Pillow)
{
    picture a = flats(70, 45, 12, 71), b = noise(33, 21, 40, 72);
    std::vector<picture> m = moving(3, flats(60, 40, 12, 73));
    std::string script = "from PIL import Image\n"
                         "def P(im, n): return im.convert('P', palette=Image.Palette.ADAPTIVE, colors=n)\n"
                         "def clear(im, x0, x1):\n"
                         "    im = im.convert('RGBA')\n"
                         "    for x in range(x0, x1):\n"
                         "        for y in range(im.size[1]): im.putpixel((x, y), (0, 0, 0, 0))\n"
                         "    return im\n";
    script += "a = Image.open('" + ppm(a) + "')\nb = Image.open('" + ppm(b) + "')\nm = [";
    for (const picture &p : m)
        script += "Image.open('" + ppm(p) + "'), ";
    script += "]\n";
    const std::vector<case89> files = {
        {"P(a, 12).save(out, transparency=3)", {a}, transparency | interlacing},
        {"P(a, 12).save(out, transparency=5, interlace=0)", {a}, transparency},
        {"a.save(out, comment=b'made by Pillow for the tests')", {a}, comment | interlacing},
        {"clear(a, 10, 25).save(out)", {}, transparency | interlacing},
        {"m[0].save(out, save_all=True, append_images=m[1:], duration=100, loop=0)", {},
         frames | offsets | localmaps | application},
        {"clear(m[0], 0, 8).save(out, save_all=True, append_images=[clear(m[1], 50, 60)], "
         "duration=80, loop=0, disposal=2)", {}, frames | transparency | localmaps},
        {"a.save(out, save_all=True, append_images=[b, m[0]], duration=[50, 60, 70])", {},
         frames | localmaps},
    };
    // One run of Python writes every file.
    std::vector<std::string> made;
    for (const case89 &c : files) {
        made.push_back(path("pillow.gif"));
        script += "out = '" + made.back() + "'\n" + c.how + "\n";
    }
    std::string file = path("pillow.py");
    writefile(file, script);
    mustrun("/usr/bin/python3 " + shq(file));
    std::size_t n = 0;
    table89(files, [&](const case89 &) { return made.at(n++); });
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
