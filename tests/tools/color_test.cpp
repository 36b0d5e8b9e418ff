// Ghostscript proves the documents in color: every Level 2 (-r) and
// Level 3 (-r -3) document prints, device pixel for device pixel, the color
// giflib decodes for each pixel through its block's map (local, else
// global), and for an index above a smaller map the color that earlier
// maps left there. Each is rendered on ppmraw at a resolution where every
// image pixel is a whole square of device pixels. An EPSF figure is drawn
// over a background of a color none of its pixels has: it covers the
// background everywhere, but under -a at level 3 the transparent index is
// not painted, so exactly there the background shows; at level 2 those
// pixels are white.
#include "document.h"
#include "tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <set>

using namespace tools;
using gifw::image;

namespace {

std::uint32_t packed(rgb c)
{
    return static_cast<std::uint32_t>(c.r << 16 | c.g << 8 | c.b);
}

std::string hexcolor(std::uint32_t c)
{
    char s[8];
    std::snprintf(s, sizeof s, "%06X", c);
    return s;
}

const std::uint32_t white = 0xFFFFFF;

// What a test compared, printed as its summary line.
struct count {
    std::set<std::string> files, optionsets; // option sets apart from -a and the level
    long blocks = 0;         // image blocks, once for each option set
    long documents = 0;      // documents rendered, both levels
    long long pixels = 0;    // device pixels compared
    long long carried = 0;   // image pixels of an entry above their block's map
    long long shown = 0;     // device pixels of the background shown at level 3
    void print(const std::string &name) const
    {
        std::cout << "[summary] " << name << ": files " << files.size() << ", option sets "
                  << optionsets.size() << ", image blocks " << blocks
                  << ", color documents rendered " << documents << ", device pixels compared "
                  << pixels;
        if (carried != 0)
            std::cout << ", image pixels of carried-over entries " << carried;
        if (shown != 0)
            std::cout << ", background shown through " << shown;
        std::cout << std::endl;
    }
};

// The converter on a file with options; it must succeed.
std::vector<document> convert(std::vector<std::string> args, const std::string &file)
{
    args.push_back(file);
    gifw::result r = gifw::run(args);
    EXPECT_EQ(r.status, 0) << joined(args) << ": " << r.err;
    EXPECT_EQ(r.err, "") << joined(args);
    return documents(r.out);
}

// EPSF options that make the first image block's pixels 9 points square
// (8 dpi puts each on one device pixel); later blocks are fitted into the
// box the first one leaves. In the tallies they are one option set.
const char *const fitted = "-e, pixels of 9 points";

std::vector<std::string> epsf(const std::string &file, bool gif89 = false)
{
    layout l = scan(readfile(file));
    EXPECT_FALSE(l.frames.empty());
    if (l.frames.empty())
        return {};
    std::vector<std::string> o = {"-e", "-w" + doc::real(l.frames[0].w / 8.0),
                                  "-h" + doc::real(l.frames[0].h / 8.0)};
    if (gif89)
        o.insert(o.begin(), "-a");
    return o;
}

// An EPSF figure drawn over a background of one color: an image of one
// sample (which prints as exactly its color) fills the bounding box, then
// the figure runs as a document included in this one.
std::string overpaint(const document &d, std::uint32_t color)
{
    std::string w = doc::real(d.box[2]), h = doc::real(d.box[3]);
    return "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0.000 0.000 " + w + " " + h +
           "\n%%EndComments\ngsave " + w + " " + h + " scale 1 1 8 [1 0 0 1 0 0] {<" +
           hexcolor(color) + ">} false 3 colorimage grestore\n/figure save def\n"
           "%%BeginDocument: figure.eps\n" + d.text + "%%EndDocument\nfigure restore\n";
}

// The device pixels a document should print at `r`: `outside` around the
// image (an EPSF page is the bounding box alone, which the image fills),
// and each image pixel's color in its k x k device pixels, upright with
// the first row at the top, or turned a quarter turn counterclockwise
// with the first row up the left edge and the first column along the
// bottom. The pixels of `clear` (a color index, or -1) print `cleared`.
page expected(const document &d, exactres r, const block &b, std::uint32_t outside, int clear,
              std::uint32_t cleared)
{
    double s = r.dpi / 72.0, ox = d.epsf ? d.box[0] : 0, oy = d.epsf ? d.box[1] : 0;
    page p;
    p.w = static_cast<int>(std::lround(d.epsf ? (d.box[2] - d.box[0]) * s : 612 * s));
    p.h = static_cast<int>(std::lround(d.epsf ? (d.box[3] - d.box[1]) * s : 792 * s));
    p.c.assign(static_cast<std::size_t>(p.w) * p.h, outside);
    int across = d.turned ? b.h : b.w, up = d.turned ? b.w : b.h, k = r.k;
    int x0 = static_cast<int>(std::lround((d.box[0] - ox) * s));
    int bottom = p.h - static_cast<int>(std::lround((d.box[1] - oy) * s));
    for (int yd = std::max(bottom - up * k, 0); yd < std::min(bottom, p.h); yd++)
        for (int xd = std::max(x0, 0); xd < std::min(x0 + across * k, p.w); xd++) {
            int col = (xd - x0) / k, row = (yd - (bottom - up * k)) / k;
            if (d.turned) {
                row = (xd - x0) / k;
                col = (bottom - 1 - yd) / k;
            }
            std::size_t i = static_cast<std::size_t>(row) * b.w + col;
            p.c[static_cast<std::size_t>(yd) * p.w + xd] =
                b.index[i] == clear ? cleared : packed(b.color[i]);
        }
    return p;
}

// Device pixel for device pixel the expected colors; the first difference
// is reported. Returns the pixels compared.
long long samecolors(const page &want, const rendering &got)
{
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.pages.size(), 1u);
    if (got.pages.size() != 1)
        return 0;
    const page &pg = got.pages[0];
    EXPECT_EQ(pg.w, want.w);
    EXPECT_EQ(pg.h, want.h);
    if (pg.w != want.w || pg.h != want.h)
        return 0;
    long bad = 0;
    std::string first;
    for (int y = 0; y < pg.h; y++)
        for (int x = 0; x < pg.w; x++)
            if (pg.color(x, y) != want.color(x, y) && bad++ == 0)
                first = "device pixel " + std::to_string(x) + "," + std::to_string(y) + " is " +
                        hexcolor(pg.color(x, y)) + ", expected " + hexcolor(want.color(x, y));
    EXPECT_EQ(bad, 0) << pg.w << "x" << pg.h << ": " << first;
    return static_cast<long long>(pg.c.size());
}

// Every document of `file` with `options`, at level 2 (-r) and level 3
// (-r -3), rendered against giflib's colors: an EPSF figure over a
// background, a page document on white paper. Returns the device pixels
// of the background shown through at level 3.
long long prove(const std::string &file, const std::vector<std::string> &options, count &c,
                const std::string &set = "")
{
    SCOPED_TRACE(file + " " + joined(options));
    bool gif89 = std::find(options.begin(), options.end(), "-a") != options.end();
    // Under -a a composed frame's document is the whole canvas.
    std::vector<block> ref = gif89 ? asshown(file, true) : giflib(file, true);
    std::vector<std::string> two = options, three = options;
    two.insert(two.begin(), "-r");
    three.insert(three.begin(), {"-r", "-3"});
    std::vector<document> docs[2] = {convert(two, file), convert(three, file)};
    EXPECT_EQ(docs[0].size(), ref.size());
    EXPECT_EQ(docs[1].size(), ref.size());
    if (docs[0].size() != ref.size() || docs[1].size() != ref.size())
        return 0;
    c.files.insert(file);
    std::vector<std::string> rest = options;
    rest.erase(std::remove(rest.begin(), rest.end(), "-a"), rest.end());
    c.optionsets.insert(set.empty() ? joined(rest) : set);
    long long shown = 0;
    for (std::size_t n = 0; n < ref.size(); n++) {
        const block &b = ref[n];
        SCOPED_TRACE("image block " + std::to_string(n) + ", " + std::to_string(b.w) + "x" +
                     std::to_string(b.h));
        for (int level : {2, 3}) {
            const document &d = docs[level - 2][n];
            EXPECT_EQ(d.level, level);
            EXPECT_EQ(d.w, b.w);
            EXPECT_EQ(d.h, b.h);
            // A canvas of more colors than a table holds (with one for
            // its clear pixels) is red, green and blue.
            std::set<std::uint32_t> colors;
            for (std::size_t i = 0; i < b.color.size(); i++)
                colors.insert(b.index[i] == b.transparent && gif89 ? 0x1000000u : packed(b.color[i]));
            bool direct = gif89 && colors.size() > 256;
            EXPECT_NE(d.text.find(direct ? "\n/DeviceRGB setcolorspace\n" : "\n[/Indexed /DeviceRGB "),
                      std::string::npos)
                << "level " << level << ": no " << (direct ? "RGB" : "indexed RGB") << " color space";
            for (int i = 0; i < 4; i++)
                EXPECT_EQ(d.box[i], docs[0][n].box[i]) << "bounding box number " << i;
        }
        const document &d = docs[0][n];
        if (d.w != b.w || d.h != b.h || docs[1][n].w != b.w || docs[1][n].h != b.h)
            continue;
        for (std::uint8_t i : b.index)
            c.carried += i >= b.entries && !(gif89 && i == b.transparent);
        // A background of a color no pixel of the block has.
        std::set<std::uint32_t> used;
        for (rgb col : b.color)
            used.insert(packed(col));
        std::uint32_t background = 0x102030;
        while (used.count(background) != 0)
            background++;
        exactres r = resolution(d);
        EXPECT_GT(r.dpi, 0) << "no resolution puts the image's pixels on device pixels";
        if (r.dpi <= 0)
            continue;
        std::vector<std::string> texts;
        for (const std::vector<document> &level : docs)
            texts.push_back(d.epsf ? overpaint(level[n], background) : level[n].text);
        std::vector<rendering> got = render(d, texts, r, 1, "ppmraw");
        std::uint32_t outside = d.epsf ? background : white;
        int clear = gif89 ? b.transparent : -1;
        for (int level : {2, 3}) {
            SCOPED_TRACE("level " + std::to_string(level));
            std::uint32_t cleared = level == 2 ? white : outside;
            c.pixels += samecolors(expected(d, r, b, outside, clear, cleared), got[level - 2]);
        }
        if (d.epsf && clear >= 0)
            for (std::uint8_t i : b.index)
                shown += (i == clear) * r.k * r.k;
        c.documents += 2;
        c.blocks++;
    }
    c.shown += shown;
    return shown;
}

long long proveeps(const std::string &file, count &c, bool gif89 = false)
{
    return prove(file, epsf(file, gif89), c, fitted);
}

// ---- pictures and files

std::string transparentcolor(const picture &p)
{
    return "'#" + hexcolor(packed(p.px[0])) + "'";
}

// Image blocks whose maps change from one to the next: a first block
// with pixels beyond its 4-entry global map (entries no map reached, so
// black); a local map of 256 entries; an interlaced block with a local map
// of 4; one of 16 entries with a minimum code size of 8 whose pixels reach
// above its map, onto the colors of the 256-entry map; and the global map
// again, smaller than the maps before it, whose pixels above it print
// the colors of the two local maps. Each block fits the box the one before
// it left with pixels of whole points.
std::string mapchanges()
{
    static std::string file;
    if (!file.empty())
        return file;
    std::mt19937 rng(11);
    std::vector<rgb> global = randommap(4, rng);
    image a = randomimage(40, 20, 256, rng);
    a.mincodesize = 8;
    image b = randomimage(20, 40, 256, rng);
    b.localmap = randommap(256, rng);
    image c = randomimage(20, 20, 4, rng);
    c.localmap = randommap(4, rng);
    c.interlaced = true;
    image d = randomimage(20, 20, 256, rng);
    d.localmap = randommap(16, rng);
    d.mincodesize = 8;
    image e = randomimage(10, 20, 256, rng);
    e.mincodesize = 8;
    file = path("maps.gif");
    writefile(file, gifw::cat({gifw::signature(), gifw::screen(global), gifw::imageblock(a),
                               gifw::imageblock(b), gifw::imageblock(c), gifw::imageblock(d),
                               gifw::imageblock(e), {0x3B}}));
    return file;
}

// A 89a file of blocks with and without a transparent index: index 0 of
// the global map; index 255 of a local map, interlaced; no graphic control
// extension, so that pixels of both indices keep their colors; one whose
// transparency flag is clear; a transparent index beyond a local map of 8
// entries, which no pixel has; a local map of 4 entries whose transparent
// index 9 lies above it, among pixels that reach the colors the map of 8
// and the global map left there; and the same again without a graphic
// control extension, where index 9 prints the global map's color again.
//
// Every block is of the screen's size, and each one with a transparent
// index comes after one that went back to the background (disposal 2), so
// that under -a nothing lies under it and each block is its own page.
std::string transparencies()
{
    std::mt19937 rng(51);
    const auto control = gifw::graphiccontrol;
    std::vector<rgb> global = randommap(256, rng);
    image a = randomimage(20, 20, 256, rng);
    image b = randomimage(20, 20, 256, rng);
    b.localmap = randommap(256, rng);
    b.interlaced = true;
    image c = randomimage(20, 20, 256, rng);
    c.pixels[0] = 0;
    c.pixels[1] = 255;
    image d = randomimage(20, 20, 256, rng);
    d.pixels[0] = 7;
    image e = randomimage(20, 20, 8, rng);
    e.localmap = randommap(8, rng);
    image f = randomimage(20, 20, 16, rng);
    f.localmap = randommap(4, rng);
    f.mincodesize = 4;
    image g = randomimage(20, 20, 16, rng);
    g.localmap = randommap(4, rng);
    g.mincodesize = 4;
    g.pixels[0] = 9;
    std::string file = path("transparencies.gif");
    writefile(file, gifw::cat({gifw::signature("89a"), gifw::screen(global), control(0x09, 0),
                               gifw::imageblock(a), control(1, 255), gifw::imageblock(b),
                               gifw::imageblock(c), control(0x08, 7), gifw::imageblock(d),
                               control(0x09, 9), gifw::imageblock(e), control(1, 9),
                               gifw::imageblock(f), gifw::imageblock(g), {0x3B}}));
    return file;
}

} // namespace

// The files the project ships: the 87a sample, and the 89a one with -a,
// whose transparent squares are white at level 2 and show the background
// at level 3.
TEST(ColorEps, Samples)
{
    count c;
    proveeps(SAMPLES "/sample.gif", c);
    EXPECT_GT(proveeps(SAMPLES "/transparent.gif", c, true), 0);
    c.print(testname());
}

// Files from real encoders: pamtogif plain and interlaced; gifsicle joining
// pictures into one file of local maps, an optimized 89a animation of
// offset frames with transparency, and a transparent index just past a
// local map; ImageMagick's interlaced transparency and placed frames;
// Pillow's transparent index, a transparent area and an animation of cut
// frames with local maps.
TEST(ColorEps, RealEncoders)
{
    count c;
    picture a = noise(97, 61, 256, 1), b = gradient(99, 33, 4), f = flats(70, 45, 12, 3);
    proveeps(pamtogif(a), c);
    proveeps(pamtogif(b, "-interlace"), c);

    std::string several;
    for (const picture &p : {noise(90, 60, 256, 4), noise(30, 45, 2, 5), gradient(64, 64, 4),
                             flats(41, 17, 5, 6)})
        several += shq(pamtogif(p)) + " ";
    proveeps(gifsicle(several, false), c);
    std::string anim;
    for (const picture &p : moving(3, flats(60, 40, 12, 7)))
        anim += shq(pamtogif(p)) + " ";
    // Under -a the transparent pixels of a frame drawn over another show
    // the frame under them, as the canvas has it, not the background.
    std::string optimized = gifsicle("-O2 -d 10 --loopcount=0 " + anim, true);
    ASSERT_GT(transparentpixels(optimized), 0);
    EXPECT_EQ(proveeps(optimized, c, true), 0);
    std::string ga = shq(pamtogif(noise(64, 48, 256, 8)));
    std::string gq = shq(pamtogif(moving(1, noise(60, 40, 16, 9))[0]));
    std::string beyond = gifsicle(ga + " --transparent '#FFFF00' " + gq, true);
    ASSERT_TRUE(giflib(beyond).at(1).beyond) << "the transparent index lies within its map";
    ASSERT_GT(transparentpixels(beyond), 0);
    EXPECT_EQ(proveeps(beyond, c, true), 0);

    EXPECT_GT(proveeps(imagemagick("-interlace GIF " + shq(ppm(f)) + " -transparent " +
                                   transparentcolor(f)), c, true), 0);
    proveeps(imagemagick("-loop 0 -page 160x120+0+0 " + shq(ppm(f)) + " -page +20+10 " +
                         shq(ppm(a))), c, true);

    std::vector<std::string> made =
        pillow({"P(i[0], 12).save(out, transparency=3)", "clear(i[0], 10, 25).save(out)",
                "i[0].save(out, save_all=True, append_images=[i[1], i[2]], duration=50, loop=0)"},
               {f, moving(1, flats(70, 45, 12, 3))[0], b});
    EXPECT_GT(proveeps(made[0], c, true), 0);
    EXPECT_GT(proveeps(made[1], c, true), 0);
    proveeps(made[2], c, true);
    c.print(testname());
}

// Real files: photographs quantized by ImageMagick, Pillow and netpbm, a
// gray one, a page of a manual rendered by Ghostscript in 16 and 4
// colors, a page of text at 1 bit; and under -a a photograph and the text
// whose transparent index gifsicle set.
TEST(ColorEps, RealFiles)
{
    count c;
    const realset &real = realfiles();
    for (const std::string &file : real.opaque)
        proveeps(file, c, version(readfile(file)) == "89a");
    for (const std::string &file : real.transparent)
        EXPECT_GT(proveeps(file, c, true), 0);
    c.print(testname());
}

// Color maps changing from block to block: the pixels above a smaller map
// print the colors earlier maps left there (black where none reached),
// with and without a transparent index, which is put back afterwards.
TEST(ColorEps, CarriedColors)
{
    count c;
    proveeps(mapchanges(), c);
    long long carried = c.carried;
    EXPECT_GT(carried, 0);
    EXPECT_GT(proveeps(transparencies(), c, true), 0);
    EXPECT_GT(c.carried, carried);
    c.print(testname());
}

// On the letter page upright and turned, and EPSF turned: the sample, the
// file of changing maps, which carries each fitted box to its next block,
// and the transparent sample with -a.
TEST(ColorPage, Options)
{
    count c;
    for (const std::vector<std::string> &o :
         std::vector<std::vector<std::string>>{{}, {"-l"}, {"-e", "-l"}}) {
        prove(SAMPLES "/sample.gif", o, c);
        prove(mapchanges(), o, c);
        std::vector<std::string> a = o;
        a.insert(a.begin(), "-a");
        prove(SAMPLES "/transparent.gif", a, c);
    }
    c.print(testname());
}
