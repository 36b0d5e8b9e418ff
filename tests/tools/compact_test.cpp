// Ghostscript proves the compact documents: for every file and option set,
// each Level 2 (-2, LZW) and Level 3 (-3, Flate of predicted rows) document
// prints exactly the device pixels of the default document for the same
// image block, rendered at a resolution where every image pixel is a whole
// square of device pixels (pnmraw: the indexed image comes out as a PPM
// with R = G = B, the default document's gray image as a PGM). With -a -3
// a transparent index is masked out: over a painted background the
// figure shows the background exactly there. And the output does not
// depend on the number of CPUs the compression runs on.
#include "compact.h"
#include "document.h"
#include "tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>

using namespace tools;
using gifw::image;

namespace {

std::string withouta(std::vector<std::string> options)
{
    options.erase(std::remove(options.begin(), options.end(), "-a"), options.end());
    return joined(options);
}

// What a test compared, printed as its summary line.
struct count {
    std::set<std::string> files, optionsets; // option sets apart from -a
    long blocks = 0;         // image blocks, once for each option set
    long documents = 0;      // compact documents rendered
    long long pixels = 0;    // device pixels compared
    long long shown = 0;     // device pixels of the background shown
    void print(const std::string &name) const
    {
        std::cout << "[summary] " << name << ": files " << files.size() << ", option sets "
                  << optionsets.size() << ", image blocks " << blocks
                  << ", compact documents rendered " << documents << ", device pixels compared "
                  << pixels;
        if (shown != 0)
            std::cout << ", of them background shown through " << shown;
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

std::vector<std::string> at(const char *level, std::vector<std::string> options)
{
    options.insert(options.begin(), level);
    return options;
}

// Device pixel for device pixel the same pages; the first difference is
// reported. Returns the pixels compared.
long long samepages(const rendering &want, const rendering &got)
{
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.pages.size(), want.pages.size());
    long long n = 0;
    for (std::size_t p = 0; p < std::min(got.pages.size(), want.pages.size()); p++) {
        const page &a = want.pages[p], &b = got.pages[p];
        EXPECT_EQ(b.w, a.w) << "page " << p + 1;
        EXPECT_EQ(b.h, a.h) << "page " << p + 1;
        if (a.w != b.w || a.h != b.h)
            continue;
        long bad = 0;
        std::string first;
        for (int y = 0; y < a.h; y++)
            for (int x = 0; x < a.w; x++)
                if (a.at(x, y) != b.at(x, y) && bad++ == 0)
                    first = "device pixel " + std::to_string(x) + "," + std::to_string(y) +
                            " is " + std::to_string(b.at(x, y)) + ", the default document's " +
                            std::to_string(a.at(x, y));
        EXPECT_EQ(bad, 0) << "page " << p + 1 << " of " << a.w << "x" << a.h << ": " << first;
        n += static_cast<long long>(a.v.size());
    }
    return n;
}

// A rendering that must have run clean to `pages` pages.
bool clean(const rendering &r, std::size_t pages)
{
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.pages.size(), pages);
    return r.status == 0 && r.err.empty() && r.pages.size() == pages;
}

// The same image block in the default and a compact document: the same
// image, box and page.
void sameblock(const document &d, const document &e, int level)
{
    EXPECT_EQ(e.level, level);
    EXPECT_EQ(e.w, d.w);
    EXPECT_EQ(e.h, d.h);
    EXPECT_EQ(e.epsf, d.epsf);
    EXPECT_EQ(e.turned, d.turned);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(e.box[i], d.box[i]) << "bounding box number " << i;
}

// Every document of `file` with `options`, at both levels, against the
// default document's: each rendered at an exact resolution on pnmraw, and
// with -s halftoned on pbmraw too, where the screen the document sets
// decides the dots.
void compare(const std::string &file, const std::vector<std::string> &options, count &c,
             std::vector<document> *kept = nullptr, const std::string &set = "")
{
    SCOPED_TRACE(file + " " + joined(options));
    std::vector<document> plain = convert(options, file);
    std::vector<document> two = convert(at("-2", options), file);
    std::vector<document> three = convert(at("-3", options), file);
    ASSERT_FALSE(plain.empty());
    ASSERT_EQ(two.size(), plain.size());
    ASSERT_EQ(three.size(), plain.size());
    if (kept) {
        kept->insert(kept->end(), two.begin(), two.end());
        kept->insert(kept->end(), three.begin(), three.end());
    }
    c.files.insert(file);
    c.optionsets.insert(set.empty() ? withouta(options) : set);
    std::size_t copies = 1;
    bool screen = false;
    for (const std::string &o : options) {
        if (o.rfind("-c", 0) == 0)
            copies = std::stoul(o.substr(2));
        screen |= o == "-s";
    }
    for (std::size_t n = 0; n < plain.size(); n++) {
        const document &d = plain[n];
        SCOPED_TRACE("image block " + std::to_string(n) + ", " + std::to_string(d.w) + "x" +
                     std::to_string(d.h));
        for (const document *e : {&two[n], &three[n]}) {
            sameblock(d, *e, e == &two[n] ? 2 : 3);
            // Ghostscript stops reading once it has the image's samples;
            // the data must also be whole as the filters' formats have it.
            compact::decoded whole = compact::image(e->text, e->text.find(">> image\n") + 9,
                                                    e->level, e->w, e->h, e->bits, nullptr,
                                                    e->predicted);
            EXPECT_EQ(whole.fault, "") << "level " << e->level;
        }
        std::vector<std::string> texts = {d.text, two[n].text, three[n].text};
        std::size_t pages = d.epsf ? 1 : copies;
        exactres r = resolution(d);
        ASSERT_GT(r.dpi, 0) << "no resolution puts the image's pixels on device pixels";
        std::vector<rendering> got = render(d, texts, r, pages);
        ASSERT_TRUE(clean(got[0], pages)) << "the default document";
        for (int level : {2, 3}) {
            SCOPED_TRACE("level " + std::to_string(level));
            c.pixels += samepages(got[0], got[level - 1]);
            c.documents++;
        }
        if (screen) {
            exactres dots = resolution(d, 100);
            ASSERT_GT(dots.dpi, 0);
            std::vector<rendering> halftoned = render(d, texts, dots, pages, "pbmraw");
            ASSERT_TRUE(clean(halftoned[0], pages)) << "the default document, halftoned";
            for (int level : {2, 3}) {
                SCOPED_TRACE("level " + std::to_string(level) + ", halftoned");
                c.pixels += samepages(halftoned[0], halftoned[level - 1]);
            }
        }
        c.blocks++;
    }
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

void compareeps(const std::string &file, count &c, bool gif89 = false,
                std::vector<document> *kept = nullptr)
{
    compare(file, epsf(file, gif89), c, kept, fitted);
}

// ---- pictures and files

// Image blocks whose maps change from one to the next: a first block
// with pixels beyond its 4-entry global map (entries no map reached);
// a local map of 256 entries; an interlaced block with a local map of 4;
// one of 16 entries with a minimum code size of 8 whose pixels reach above
// its map, onto entries the earlier maps left; and the global map again,
// smaller than the maps before it. Each block fits the box the one before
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

// 256-color noise of 1100 x 1000 pixels: a little over 1 MiB of pixels,
// so two LZW chunks (of at most 1 MiB of pixels) and at least as many
// Flate chunks of predicted rows. Nearly every LZW code adds a table
// entry, so the table fills hundreds of times.
std::string noisefile()
{
    static std::string file;
    if (file.empty()) {
        std::mt19937 rng(21);
        std::vector<rgb> map = randommap(256, rng);
        image im = randomimage(1100, 1000, 256, rng);
        file = path("noise.gif");
        writefile(file, gifw::gif(map, {gifw::imageblock(im)}));
    }
    return file;
}

// One dark color, 2000 x 1500 pixels: three LZW chunks of ever longer
// strings, and more Flate chunks of rows that predict to zeros.
std::string onecolorfile()
{
    static std::string file;
    if (file.empty()) {
        std::mt19937 rng(22);
        std::vector<rgb> map = randommap(256, rng);
        map[200] = {40, 50, 60};
        image im;
        im.width = 2000;
        im.height = 1500;
        im.pixels.assign(2000u * 1500u, 200);
        file = path("onecolor.gif");
        writefile(file, gifw::gif(map, {gifw::imageblock(im)}));
    }
    return file;
}

// Blocks of 24 x 12 indices into a gray ramp, which between them make the
// converter choose every PNG predictor where it writes the rows with
// predictors: noise (mostly None), columns (Up), a plane of indices (Sub
// on its first rows, then Paeth), and rows each made from the one above
// as the Average predictor predicts them, which no other type does (the
// first row noise); and the four stacked in one block of 24 x 48, where
// the plane and the averages, which the predictors take to zeros, weigh
// most.
std::string predictors()
{
    std::mt19937 rng(61);
    const int w = 24, h = 12;
    auto block = [&](auto index, int bands = 1) {
        image im;
        im.width = w;
        im.height = bands * h;
        for (int y = 0; y < bands * h; y++)
            for (int x = 0; x < w; x++)
                im.pixels.push_back(static_cast<std::uint8_t>(index(x, y)));
        return gifw::imageblock(im);
    };
    std::vector<std::uint8_t> first(w);
    for (std::uint8_t &v : first)
        v = static_cast<std::uint8_t>(rng());
    std::vector<std::vector<int>> average(h, std::vector<int>(w));
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            average[y][x] = y == 0 ? first[x]
                                   : ((x > 0 ? average[y][x - 1] : 0) + average[y - 1][x]) / 2;
    std::vector<std::uint8_t> noisy(w * h);
    for (std::uint8_t &v : noisy)
        v = static_cast<std::uint8_t>(rng());
    std::function<int(int, int)> bands[] = {[&](int x, int y) { return noisy[y * w + x]; },
                                            [&](int x, int) { return first[x]; },
                                            [](int x, int y) { return 3 * x + 5 * y; },
                                            [&](int x, int y) { return average[y][x]; }};
    std::string file = path("predictors.gif");
    writefile(file, gifw::gif(gifw::graymap(256),
                              {block(bands[0]), block(bands[1]), block(bands[2]), block(bands[3]),
                               block([&](int x, int y) { return bands[y / h](x, y % h); }, 4)}));
    return file;
}

// Pixels in which no two neighbours repeat within 65536: the de Bruijn
// sequence of all pairs of bytes, over and over, w x h of them. Every LZW
// string is one pixel, every code defines an entry, and the table clears
// after each 4094 - 258 = 3836 codes. An LZW chunk holds as
// many rows as fit in 2^18 bytes; its n pixels' codes fill the table
// (n - 1) / 3836 times, and the last pixel's code defines entry 258 +
// (n - 1) mod 3836, which decides the width of the code that ends the
// chunk.
image debruijn(int w, int h)
{
    std::vector<std::uint8_t> pairs;
    for (int a = 0; a < 256; a++) {
        pairs.push_back(static_cast<std::uint8_t>(a));
        for (int b = a + 1; b < 256; b++)
            pairs.insert(pairs.end(), {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)});
    }
    image im;
    im.width = static_cast<std::uint16_t>(w);
    im.height = static_cast<std::uint16_t>(h);
    for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; i++)
        im.pixels.push_back(pairs[i % pairs.size()]);
    return im;
}

// LZW chunks that end where the codes widen: 7499 pixels a row, 34 rows
// a chunk, 254966 pixels, the last defining entry 2047, so that the clear
// code that ends the chunk is the first of 12 bits.
std::string widthatchunkend()
{
    static std::string file;
    if (file.empty()) {
        file = path("debruijn.gif");
        writefile(file, gifw::gif(gifw::graymap(256), {gifw::imageblock(debruijn(7499, 44))}));
    }
    return file;
}

// The same at every width the codes grow to, in three blocks: as above;
// 14321 pixels a row, 18 rows a chunk, 257778 pixels, entry 1023 (11
// bits), then a last chunk of 2 rows, 28642 pixels, entry 2047, whose
// end-of-data code is the first of 12 bits; 14682 pixels a row, 17 rows a
// chunk, 249594 pixels, entry 511 (10 bits).
std::string widthsatchunkends()
{
    static std::string file;
    if (file.empty()) {
        file = path("debruijn3.gif");
        writefile(file, gifw::gif(gifw::graymap(256), {gifw::imageblock(debruijn(7499, 44)),
                                                       gifw::imageblock(debruijn(14321, 20)),
                                                       gifw::imageblock(debruijn(14682, 18))}));
    }
    return file;
}

// The characters of the last ASCII85 group of a compact document: 0 when
// the data end on a whole group of four bytes, else 2 to 4 for 1 to 3.
int tail(const document &e)
{
    std::size_t from = e.text.find(">> image\n"), to = e.text.find("~>", from);
    if (from == std::string::npos || to == std::string::npos)
        return -1;
    long n = 0;
    for (std::size_t i = from + 9; i < to; i++)
        if (e.text[i] != '\n' && e.text[i] != ' ' && e.text[i] != 'z')
            n++;
    return static_cast<int>(n % 5);
}

} // namespace

// The files the project ships: the 87a sample, and the 89a one with -a,
// whose transparent squares print as paper at both levels.
TEST(CompactEps, Samples)
{
    count c;
    compareeps(SAMPLES "/sample.gif", c);
    compareeps(SAMPLES "/transparent.gif", c, true);
    c.print(testname());
}

// Files from real encoders: pamtogif plain and interlaced; gifsicle joining
// pictures into one file of local maps, and an optimized 89a animation of
// offset frames with transparency; ImageMagick's transparency and placed
// frames; Pillow's interlaced transparency, a transparent area and an
// animation of cut frames with local maps.
TEST(CompactEps, RealEncoders)
{
    count c;
    picture a = noise(97, 61, 256, 1), b = gradient(99, 33, 4), f = flats(70, 45, 12, 3);
    compareeps(pamtogif(a), c);
    std::string interlaced = pamtogif(b, "-interlace");
    compareeps(interlaced, c);

    std::string joined;
    for (const picture &p : {noise(90, 60, 256, 4), noise(30, 45, 2, 5), gradient(64, 64, 4),
                             flats(41, 17, 5, 6)})
        joined += shq(pamtogif(p)) + " ";
    std::string several = gifsicle(joined, false);
    compareeps(several, c);
    std::string anim;
    for (const picture &p : moving(3, flats(60, 40, 12, 7)))
        anim += shq(pamtogif(p)) + " ";
    std::string optimized = gifsicle("-O2 -d 10 --loopcount=0 " + anim, true);
    compareeps(optimized, c, true);

    std::string pf = shq(ppm(f)), pa = shq(ppm(a));
    char color[8];
    std::snprintf(color, sizeof color, "#%02X%02X%02X", f.px[0].r, f.px[0].g, f.px[0].b);
    std::string magick = imagemagick(pf + " -transparent '" + color + "'");
    compareeps(magick, c, true);
    std::string placed = imagemagick("-loop 0 -page 160x120+0+0 " + pf + " -page +20+10 " + pa);
    compareeps(placed, c, true);

    for (const std::string &file : pillow({"P(i[0], 12).save(out, transparency=3)",
                                           "clear(i[0], 10, 25).save(out)",
                                           "i[0].save(out, save_all=True, append_images=[i[1], i[2]], "
                                           "duration=50, loop=0)"},
                                          {f, moving(1, flats(70, 45, 12, 3))[0], b}))
        compareeps(file, c, true);
    c.print(testname());
}

// Color maps changing from block to block (the lookup table keeps the
// entries above a smaller map), and interlaced blocks of every height
// class of the four passes in one file, the box carried from each to the
// next.
TEST(CompactEps, BlocksAndColorMaps)
{
    count c;
    std::string maps = mapchanges();
    compareeps(maps, c);

    std::mt19937 rng(31);
    std::vector<rgb> map = randommap(256, rng);
    std::vector<bytes> blocks;
    for (int h : {17, 9, 8, 5, 3, 2, 1}) {
        image im = randomimage(23, h, 256, rng);
        im.interlaced = true;
        blocks.push_back(gifw::imageblock(im));
    }
    bytes g = gifw::cat({gifw::signature(), gifw::screen(map)});
    for (const bytes &b : blocks)
        g.insert(g.end(), b.begin(), b.end());
    g.push_back(0x3B);
    std::string interlaced = path("interlaced.gif");
    writefile(interlaced, g);
    compareeps(interlaced, c);
    c.print(testname());
}

// Images 1 to 9 pixels wide of one and two rows, a single pixel among
// them: between them the data of each level end on every ASCII85 tail, a
// whole group and 1 to 3 bytes.
TEST(CompactEps, NarrowImages)
{
    count c;
    std::mt19937 rng(41);
    std::vector<rgb> map = randommap(256, rng);
    std::set<int> tails[4];
    for (int w = 1; w <= 9; w++)
        for (int h : {1, 2}) {
            std::string file = path("narrow.gif");
            writefile(file, gifw::gif(map, {gifw::imageblock(randomimage(w, h, 256, rng))}));
            std::vector<document> made;
            compareeps(file, c, false, &made);
            for (const document &e : made)
                tails[e.level].insert(tail(e));
        }
    EXPECT_EQ(tails[2], (std::set<int>{0, 2, 3, 4}));
    EXPECT_EQ(tails[3], (std::set<int>{0, 2, 3, 4}));
    c.print(testname());
}

// Ghostscript takes every one of the five PNG predictors off again. Which
// documents have the predictors is the converter's choice; those that do
// hold every type between them.
TEST(CompactEps, Predictors)
{
    count c;
    std::string file = predictors();
    std::vector<document> made;
    compareeps(file, c, false, &made);
    std::set<int> types;
    for (const document &e : made) {
        if (e.level != 3 || !e.predicted)
            continue;
        compact::decoded text = compact::ascii85(e.text, e.text.find(">> image\n") + 9);
        ASSERT_EQ(text.fault, "");
        std::size_t row = compact::rowbytes(static_cast<unsigned>(e.w), e.bits) + 1;
        compact::decoded rows = compact::inflate(text.data, row * e.h);
        ASSERT_EQ(rows.fault, "");
        ASSERT_EQ(rows.data.size(), row * e.h);
        for (std::size_t at = 0; at < rows.data.size(); at += row)
            types.insert(rows.data[at]);
    }
    EXPECT_EQ(types, (std::set<int>{0, 1, 2, 3, 4})) << "filter types None, Sub, Up, Average, Paeth";
    c.print(testname());
}

// Large enough for several chunks at each level: 256-color noise that
// fills the LZW table again and again, one color over 3 million pixels,
// a first LZW chunk that ends just where the codes grow to 12 bits, and
// level 3 chunks of every compressor and level, one after another.
TEST(CompactEps, LargeImages)
{
    count c;
    compareeps(noisefile(), c);
    compareeps(onecolorfile(), c);
    compareeps(widthatchunkend(), c);
    compareeps(everyway(), c);
    c.print(testname());
}

// The options on letter pages and in EPSF: landscape, the screen set
// again, copies, the box given in inches, alone and together; the file
// of changing maps carries each fitted box to its next block.
TEST(CompactPage, Options)
{
    count c;
    const std::vector<std::vector<std::string>> sets = {
        {},
        {"-l"},
        {"-s"},
        {"-c2"},
        {"-w4", "-h3"},
        {"-l", "-w5", "-h6", "-c3"},
        {"-s", "-l", "-w3", "-h3"},
        {"-e", "-l"},
        {"-e", "-s", "-w2", "-h2"},
    };
    for (const std::vector<std::string> &o : sets) {
        compare(SAMPLES "/sample.gif", o, c);
        compare(mapchanges(), o, c);
        std::vector<std::string> a = o;
        a.insert(a.begin(), "-a");
        compare(SAMPLES "/transparent.gif", a, c);
    }
    c.print(testname());
}

namespace {

// An EPSF figure drawn over a background of one gray: an image of one
// sample (which prints as exactly its gray) fills the bounding box, then
// the figure runs as a document included in this one.
std::string overpaint(const document &d, int gray)
{
    std::string w = doc::real(d.box[2]), h = doc::real(d.box[3]);
    return "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0.000 0.000 " + w + " " + h +
           "\n%%EndComments\ngsave " + w + " " + h + " scale 1 1 8 [1 0 0 1 0 0] {<" +
           gifw::hex(gray) + ">} image grestore\n/figure save def\n%%BeginDocument: figure.eps\n" +
           d.text + "%%EndDocument\nfigure restore\n";
}

// Every block of a 89a file with -a as EPSF figures over a background of
// a gray none of its pixels prints as: the default document covers the
// background everywhere, its transparent pixels with paper; so does the
// Level 2 document; the Level 3 document shows the background exactly at
// the pixels of the block's transparent index (giflib's decoding tells
// which they are) and the default document's pixels everywhere else.
// Returns the device pixels of the background shown.
long long background(const std::string &file, count &c)
{
    SCOPED_TRACE(file);
    // Each composed frame's document is the whole canvas.
    std::vector<block> ref = asshown(file);
    std::vector<std::string> o = epsf(file, true);
    std::vector<document> plain = convert(o, file), two = convert(at("-2", o), file),
                          three = convert(at("-3", o), file);
    EXPECT_EQ(plain.size(), ref.size());
    if (plain.size() != ref.size() || two.size() != ref.size() || three.size() != ref.size())
        return 0;
    c.files.insert(file);
    c.optionsets.insert(fitted);
    long long shown = 0;
    for (std::size_t n = 0; n < ref.size(); n++) {
        const document &d = plain[n];
        const block &b = ref[n];
        SCOPED_TRACE("image block " + std::to_string(n));
        EXPECT_EQ(d.w, b.w);
        EXPECT_EQ(d.h, b.h);
        std::set<int> used(d.gray.begin(), d.gray.end());
        int gray = 1;
        while (used.count(gray) != 0)
            gray++;
        EXPECT_LT(gray, 255);
        exactres r = resolution(d);
        EXPECT_GT(r.dpi, 0) << "no resolution puts the image's pixels on device pixels";
        if (d.w != b.w || d.h != b.h || gray >= 255 || r.dpi <= 0)
            continue;
        std::vector<rendering> got =
            render(d, {overpaint(d, gray), overpaint(two[n], gray), overpaint(three[n], gray)}, r, 1);
        if (!clean(got[0], 1))
            continue;
        page &pg = got[0].pages[0];
        EXPECT_EQ(pg.w, d.w * r.k);
        EXPECT_EQ(pg.h, d.h * r.k);
        if (pg.w != d.w * r.k || pg.h != d.h * r.k)
            continue;
        EXPECT_EQ(std::count(pg.v.begin(), pg.v.end(), gray), 0)
            << "the default document lets the background through";

        sameblock(d, two[n], 2);
        c.pixels += samepages(got[0], got[1]);

        for (int y = 0; y < pg.h; y++)
            for (int x = 0; x < pg.w; x++)
                if (b.index[static_cast<std::size_t>(y / r.k) * b.w + x / r.k] == b.transparent) {
                    EXPECT_EQ(pg.at(x, y), 255) << "a transparent pixel is paper";
                    pg.v[static_cast<std::size_t>(y) * pg.w + x] = gray;
                    shown++;
                }
        sameblock(d, three[n], 3);
        c.pixels += samepages(got[0], got[2]);
        c.documents += 2;
        c.blocks++;
    }
    c.shown += shown;
    return shown;
}

// A 89a file of blocks with and without a transparent index: index 0 of
// the global map; index 255 of a local map, interlaced; no graphic control
// extension, so that pixels of both indices keep their colors; one whose
// transparency flag is clear; and a transparent index beyond a local map
// of 8 entries, which no pixel has.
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
    std::string file = path("transparencies.gif");
    writefile(file, gifw::cat({gifw::signature("89a"), gifw::screen(global), control(0x09, 0),
                               gifw::imageblock(a), control(1, 255), gifw::imageblock(b),
                               gifw::imageblock(c), control(0x08, 7), gifw::imageblock(d),
                               control(1, 9), gifw::imageblock(e), {0x3B}}));
    return file;
}

} // namespace

// With -a -3 the transparent pixels are masked out, with -a -2 they are
// paper: the shipped sample, blocks with and without transparency,
// gifsicle's transparent index beyond its map and its optimized animation
// of offset frames, ImageMagick's interlaced transparency and Pillow's
// transparent index and transparent area.
TEST(CompactTransparency, OverBackground)
{
    count c;
    EXPECT_GT(background(SAMPLES "/transparent.gif", c), 0);
    EXPECT_GT(background(transparencies(), c), 0);

    std::string ga = shq(pamtogif(noise(64, 48, 256, 61)));
    std::string gq = shq(pamtogif(moving(1, noise(60, 40, 16, 62))[0]));
    std::string beyond = gifsicle(ga + " --transparent '#FFFF00' " + gq, true);
    ASSERT_TRUE(giflib(beyond).at(1).beyond) << "the transparent index lies within its map";
    // Under -a the transparent pixels of a frame drawn over another show
    // the frame under them, as the canvas has it, not the background.
    ASSERT_GT(transparentpixels(beyond), 0);
    EXPECT_EQ(background(beyond, c), 0);
    std::string anim;
    for (const picture &p : moving(3, flats(60, 40, 12, 63)))
        anim += shq(pamtogif(p)) + " ";
    std::string optimized = gifsicle("-O2 -d 10 " + anim, true);
    ASSERT_GT(transparentpixels(optimized), 0);
    EXPECT_EQ(background(optimized, c), 0);

    picture f = flats(70, 45, 12, 64);
    char color[8];
    std::snprintf(color, sizeof color, "#%02X%02X%02X", f.px[0].r, f.px[0].g, f.px[0].b);
    EXPECT_GT(background(imagemagick("-interlace GIF " + shq(ppm(f)) + " -transparent '" + color +
                                     "'"), c), 0);
    for (const std::string &file :
         pillow({"P(i[0], 12).save(out, transparency=3)", "clear(i[0], 10, 25).save(out)"}, {f}))
        EXPECT_GT(background(file, c), 0);
    c.print(testname());
}

// Real files: photographs quantized by ImageMagick, Pillow and netpbm, a
// gray one, a page of a manual rendered by Ghostscript in 16 and 4
// colors, a page of text at 1 bit; and under -a a photograph and the text
// whose transparent index gifsicle set, masked out at level 3.
TEST(CompactEps, RealFiles)
{
    count c;
    const realset &real = realfiles();
    for (const std::string &file : real.opaque)
        compareeps(file, c, version(readfile(file)) == "89a");
    for (const std::string &file : real.transparent)
        EXPECT_GT(background(file, c), 0);
    c.print(testname());
}

// The chunks are compressed on as many threads as there are CPUs (up to
// the number of chunks), yet the output is the same byte for byte on one
// CPU, two and all of them, at both levels.
TEST(CompactThreads, OneCpuAndAll)
{
    std::vector<int> cpus = allowedcpus();
    ASSERT_FALSE(cpus.empty());
    if (cpus.size() < 2)
        GTEST_SKIP() << "this process may run on one CPU only";
    std::vector<std::string> pinned = {"taskset -c " + std::to_string(cpus[0]) + " "};
    if (cpus.size() > 2)
        pinned.push_back("taskset -c " + std::to_string(cpus[0]) + "," + std::to_string(cpus[1]) +
                         " ");
    long runs = 0;
    for (const std::string &file : {noisefile(), onecolorfile()})
        for (const char *level : {"-2", "-3"}) {
            std::string command = shq(gifw::program()) + " " + level + " " + shq(file);
            SCOPED_TRACE(command);
            shout all = sh(command);
            ASSERT_EQ(all.status, 0) << all.err;
            ASSERT_EQ(all.err, "");
            ASSERT_EQ(documents(all.out).size(), 1u);
            for (const std::string &p : pinned) {
                shout few = sh(p + command);
                ASSERT_EQ(few.status, 0) << p << few.err;
                EXPECT_EQ(few.err, "");
                EXPECT_EQ(few.out.size(), all.out.size()) << p;
                auto diff = std::mismatch(few.out.begin(), few.out.end(), all.out.begin(),
                                          all.out.end());
                EXPECT_TRUE(diff.first == few.out.end() && diff.second == all.out.end())
                    << p << "differs from the output on " << cpus.size() << " CPUs at byte "
                    << (diff.first - few.out.begin());
                runs++;
            }
        }
    std::cout << "[summary] " << testname() << ": files 2, levels 2, CPUs 1"
              << (cpus.size() > 2 ? ", 2" : "") << " and " << cpus.size() << ", runs compared "
              << runs << std::endl;
}

namespace {

// An image of a compact run's output read back as an interpreter reads
// it: the lookup table of its indexed gray space, its image dictionary and
// its data decoded whole, the zlib stream's Adler-32 checked at level 3;
// each pixel the gray of its sample's entry, in display order. At level 3
// with the PNG predictors, each row's filter type too.
struct readimage {
    int w = 0, h = 0, bits = 0;
    std::vector<std::uint8_t> gray;
    std::vector<int> types;
    std::vector<std::string> made; // level 3: what made each chunk, and with predictors
    std::string fault;             // empty when it reads back
};

readimage readone(const std::string &out, std::size_t from, int level)
{
    readimage im;
    auto failed = [&](const std::string &what) {
        im.fault = what;
        return im;
    };
    // "[/Indexed /DeviceGray N <", the entries in hexadecimal, ">] setcolorspace".
    std::size_t open = out.find('<', from), close = out.find(">] setcolorspace\n", from);
    if (open == std::string::npos || close == std::string::npos || open > close)
        return failed("no lookup table");
    std::string digits;
    for (std::size_t i = open + 1; i < close; i++)
        if (out[i] != '\n')
            digits += out[i];
    std::vector<std::uint8_t> table;
    for (std::size_t k = 0; k + 2 <= digits.size(); k += 2)
        table.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(k, 2), nullptr, 16)));
    std::size_t entries = std::stoul(out.substr(out.find(' ', from + 10) + 1)) + 1;
    if (digits.size() % 2 != 0 || table.size() != entries)
        return failed("a lookup table of " + std::to_string(entries) + " entries holds " +
                      std::to_string(digits.size()) + " digits");
    int formbits = entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8;
    std::size_t end = out.find("\n>> image\n", close);
    if (end == std::string::npos)
        return failed("no image dictionary");
    auto value = [&](const std::string &name) {
        std::size_t v = out.find("\n   /" + name + " ", close);
        return v < end ? std::atoi(out.c_str() + v + name.size() + 6) : -1;
    };
    im.w = value("Width");
    im.h = value("Height");
    int bits = value("BitsPerComponent");
    bool predicted = false;
    std::size_t data = end + 10;
    if (level == 3) {
        compact::dictionary d = compact::readdictionary(out, from, formbits);
        if (!d.fault.empty())
            return failed(d.fault);
        bits = d.bits;
        predicted = d.predicted;
        data = d.end;
    } else if (bits != formbits) {
        return failed(std::to_string(bits) + " bits a sample, where the table needs " +
                      std::to_string(formbits));
    }
    if (im.w <= 0 || im.h <= 0)
        return failed("no size in the image dictionary");
    im.bits = bits;
    auto w = static_cast<unsigned>(im.w), h = static_cast<unsigned>(im.h);
    compact::decoded samples = compact::image(out, data, level, w, h, bits, nullptr, predicted);
    if (!samples.fault.empty())
        return failed(samples.fault);
    for (std::uint8_t sample : samples.data) {
        if (sample >= table.size())
            return failed("sample " + std::to_string(sample) + " beyond the lookup table");
        im.gray.push_back(table[sample]);
    }
    if (predicted) {
        std::size_t row = compact::rowbytes(w, bits) + 1;
        compact::decoded rows = compact::inflate(compact::ascii85(out, data).data, row * h);
        for (std::size_t r = 0; r < rows.data.size(); r += row)
            im.types.push_back(rows.data[r]);
    }
    if (level == 3) {
        compact::pieces chunks = compact::chunks(compact::ascii85(out, data).data);
        if (!chunks.fault.empty())
            return failed(chunks.fault);
        std::size_t row = compact::rowbytes(w, bits) + (predicted ? 1 : 0);
        for (const compact::piece &c : chunks.list) {
            bool typed = false;
            for (std::size_t r = 0; predicted && r < c.data.size(); r += row)
                typed = typed || c.data[r] != 0;
            im.made.push_back((c.made.empty() ? "unknown" : c.made) + (typed ? " with predictors" : ""));
        }
    }
    return im;
}

// Every image of the output, a document's or a page's.
std::vector<readimage> readback(const std::string &out, int level)
{
    std::vector<readimage> images;
    const std::string space = "[/Indexed /DeviceGray ";
    for (std::size_t at = out.find(space); at != std::string::npos; at = out.find(space, at + 1))
        images.push_back(readone(out, at, level));
    return images;
}

// 256 x 32: a ramp across every row, but row 1, which repeats 255, 127,
// 63, ..., 1, each byte half the one before: the Average type would take
// it to zeros from a row of zeros above it, but not from the ramp that is
// above it.
std::string secondrow()
{
    return grayfile("secondrow.gif", 256, 32, [](int x, int y) { return y == 1 ? 255 >> (x % 8) : x; });
}

// 256 x 64, a gradient whose rows 20 and 21 are all one gray of 200: row
// 21 is row 20 again, and not the table's first entry.
std::string constantrows()
{
    return grayfile("constantrows.gif", 256, 64,
                    [](int x, int y) { return y == 20 || y == 21 ? 200 : (x + 2 * y) & 255; });
}

// Two frames of 1024 x 600 pixels of noise, three chunks each: on two CPUs
// each block's samples are compressed on two threads.
std::string twoframes()
{
    static std::string file;
    if (file.empty()) {
        std::mt19937 rng(82);
        std::vector<rgb> map = randommap(256, rng);
        file = path("twoframes.gif");
        writefile(file, gifw::gif(map, {gifw::imageblock(randomimage(1024, 600, 256, rng)),
                                        gifw::imageblock(randomimage(1024, 600, 256, rng))}));
    }
    return file;
}

// What the level 3 documents of a case must show for it to test what it
// is there for: empty when they show it.
// A smooth photograph-like band that ends in 24 rows of noise, the same
// 24 rows again at the start of the next chunk, then a page of text: the
// photograph's chunk takes the predictors, the text's chunk none, each
// chunk its own way in rows that all carry a type byte.
std::string predictedwindow()
{
    static std::string file;
    if (file.empty()) {
        std::mt19937 rng(85);
        std::vector<std::uint8_t> smooth(1024 * 231), noise(1024 * 24), glyphs(30 * 8);
        for (std::size_t i = 0; i < smooth.size(); i++) {
            double x = double(i % 1024), y = double(i / 1024);
            smooth[i] = static_cast<std::uint8_t>(
                std::clamp(int(128 + 60 * std::sin(x / 37) + 50 * std::cos(y / 23 + x / 51)) + int(rng() % 3) - 1, 0, 255));
        }
        for (std::uint8_t &v : noise)
            v = static_cast<std::uint8_t>(rng());
        for (std::uint8_t &v : glyphs)
            v = rng() % 10 < 7 ? 255 : 0;
        std::vector<int> line(128);
        for (int &g : line)
            g = static_cast<int>(rng() % 30);
        file = grayfile("predictedwindow.gif", 1024, 765, [&](int x, int y) {
            if (y < 231)
                return int{smooth[static_cast<std::size_t>(y) * 1024 + static_cast<std::size_t>(x)]};
            if (y < 279)
                return int{noise[static_cast<std::size_t>((y - 231) % 24) * 1024 + static_cast<std::size_t>(x)]};
            int t = y - 279, row = t % 16;
            if (row >= 10)
                return 255;
            return int{glyphs[static_cast<std::size_t>((line[static_cast<std::size_t>(x / 8)] + row * 7 + t / 16 * 3) % 30) * 8 +
                              static_cast<std::size_t>(x % 8)]};
        });
    }
    return file;
}

std::string twocolors()
{
    static std::string file;
    if (file.empty())
        file = twogreens("twocolors.gif", false);
    return file;
}
std::string indexpastmap()
{
    static std::string file;
    if (file.empty())
        file = twogreens("indexpastmap.gif", true);
    return file;
}

using shows = std::string (*)(const std::vector<readimage> &);

// Samples of the bits of the map's own colors, and of the whole table's
// where the raster holds an index past the map.
template <int bits>
std::string bitsofsamples(const std::vector<readimage> &images)
{
    return images.size() == 1 && images[0].bits == bits
               ? ""
               : "the samples are not of " + std::to_string(bits) + " bits";
}

std::string predictedthenplain(const std::vector<readimage> &images)
{
    if (images.size() != 1 || images[0].types.size() != 765)
        return "the rows have no predictors";
    const std::vector<int> &t = images[0].types;
    bool before = std::any_of(t.begin(), t.begin() + 255, [](int type) { return type != 0; });
    bool after = std::all_of(t.begin() + 255, t.begin() + 510, [](int type) { return type == 0; });
    return before && after ? "" : "the photograph's chunk is not predicted, or the text's is";
}

std::string withpredictors(const std::vector<readimage> &images)
{
    return images.size() == 1 && !images[0].types.empty() ? "" : "the rows have no predictors";
}

std::string everycompressor(const std::vector<readimage> &images)
{
    const std::vector<std::string> want = {"libdeflate", "libdeflate", "libdeflate",
                                           "zlib runs with predictors", "zlib runs", "libdeflate",
                                           "libdeflate"};
    if (images.size() == 1 && images[0].made == want)
        return "";
    std::string all = "the chunks were made by";
    for (const std::string &m : images.empty() ? std::vector<std::string>{} : images[0].made)
        all += " [" + m + "]";
    return all;
}

struct roundtrip {
    const char *name;
    std::string (*file)();
    std::vector<std::string> options; // after the level
    bool twocpus = false;             // run on two CPUs
    shows level3 = nullptr;
    bool carried = false; // indices past the map keep the colors the table had
};

void PrintTo(const roundtrip &c, std::ostream *os)
{
    *os << c.name;
}

class CompactRoundTrip : public ::testing::TestWithParam<roundtrip> {};

} // namespace

// Each file at levels 2 and 3, read back as an interpreter reads it, has
// giflib's pixels: rows predicted from the row above them, the first
// below row 0 too; the zlib stream's window into a chunk whose rows have
// other predictors than the chunk before; a row equal to the row above,
// of one gray; LZW chunks ending where the codes widen; frames that each
// take several threads, one after the other; chunks of every compressor
// and level the trials choose, libdeflate's joined to the next chunk's
// and ending the stream.
TEST_P(CompactRoundTrip, GiflibPixels)
{
    const roundtrip &c = GetParam();
    std::string pin;
    if (c.twocpus) {
        std::vector<int> cpus = allowedcpus();
        if (cpus.size() < 2)
            GTEST_SKIP() << "this process may run on one CPU only";
        pin = "taskset -c " + std::to_string(cpus[0]) + "," + std::to_string(cpus[1]) + " ";
    }
    std::string file = c.file();
    std::vector<block> want = giflib(file, c.carried);
    long long pixels = 0;
    for (int level : {2, 3}) {
        std::vector<std::string> args = at(level == 2 ? "-2" : "-3", c.options);
        SCOPED_TRACE(pin + joined(args));
        shout r = sh(pin + shq(gifw::program()) + " " + joined(args) + " " + shq(file));
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.err, "");
        std::vector<readimage> got = readback(r.out, level);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t n = 0; n < got.size(); n++) {
            SCOPED_TRACE("image block " + std::to_string(n));
            ASSERT_EQ(got[n].fault, "");
            ASSERT_EQ(got[n].w, want[n].w);
            ASSERT_EQ(got[n].h, want[n].h);
            auto diff = std::mismatch(want[n].gray.begin(), want[n].gray.end(), got[n].gray.begin());
            if (diff.first != want[n].gray.end()) {
                auto k = diff.first - want[n].gray.begin();
                ADD_FAILURE() << "pixel " << k % want[n].w << ", " << k / want[n].w << " is gray "
                              << int{*diff.second} << ", giflib's " << int{*diff.first};
            }
            pixels += static_cast<long long>(got[n].gray.size());
        }
        if (level == 3 && c.level3 != nullptr)
            EXPECT_EQ(c.level3(got), "") << "the case no longer shows what it is for";
    }
    std::cout << "[summary] " << testname() << ": pixels against giflib " << pixels << std::endl;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CompactRoundTrip,
    ::testing::Values(roundtrip{"secondRow", secondrow, {}, false, withpredictors},
                      roundtrip{"windowOfPredictedRows", predictedwindow, {}, false, predictedthenplain},
                      roundtrip{"constantRowAsAbove", constantrows, {}, false, withpredictors},
                      roundtrip{"lzwWidthsAtChunkEnds", widthsatchunkends},
                      roundtrip{"twoFramesOnTwoCpus", twoframes, {"-m"}, true},
                      roundtrip{"everyCompressor", everyway, {}, false, everycompressor},
                      roundtrip{"twoColorsAtOneBit", twocolors, {}, true, bitsofsamples<1>},
                      roundtrip{"indexPastTheMap", indexpastmap, {}, true, bitsofsamples<2>, true}),
    [](const auto &info) { return std::string(info.param.name); });

// The two greens at 1 bit, and with an index past their map at 2, at
// levels 2 and 3 as Ghostscript renders them, against the default
// document's rendering.
TEST(CompactEps, ColorsPastTheMap)
{
    count c;
    compareeps(twocolors(), c);
    compareeps(indexpastmap(), c);
    c.print(testname());
}
