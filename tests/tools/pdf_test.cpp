// Proof of the PDF files (-fpdf): qpdf checks every file; three
// interpreters (Ghostscript, MuPDF and poppler's cairo back end) render
// each page at a resolution where every image pixel is a whole square of
// device pixels, and show giflib's pixels: the gray table's grays, or the
// colors under -r, and under -a the transparent pixels as whatever lies
// under the image. Ghostscript renders each page as it renders the
// PostScript document's page of the same options. pdflatex places the
// figures. A run that fails leaves a whole file of the pages before.
#include "document.h"
#include "pdfread.h"
#include "tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tools;
using gifw::image;

namespace {

// qpdf's check of a file: no error and no warning.
void qpdfcheck(const std::string &file)
{
    shout q = sh("qpdf --check " + shq(file));
    EXPECT_EQ(q.status, 0) << q.out << q.err;
    EXPECT_NE(q.out.find("No syntax or stream encoding errors found"), std::string::npos) << q.out;
    EXPECT_EQ(q.out.find("WARNING"), std::string::npos) << q.out;
    EXPECT_EQ(q.err, "");
}

// The converter on a file with -fpdf and options, written to a file of its
// own and checked by qpdf and by our reader; it must succeed.
struct pdfrun {
    std::string file;
    pdfread::file pdf;
};
pdfrun topdf(std::vector<std::string> args, const std::string &gif)
{
    pdfrun p;
    p.file = path("out.pdf");
    args.insert(args.begin(), "-fpdf");
    args.push_back(gif);
    gifw::result r = gifw::run(args, "", p.file);
    EXPECT_EQ(r.status, 0) << joined(args) << ": " << r.err;
    EXPECT_EQ(r.err, "") << joined(args);
    qpdfcheck(p.file);
    p.pdf = pdfread::read(readtext(p.file));
    EXPECT_EQ(p.pdf.fault, "") << joined(args);
    return p;
}

std::string inches(double points)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", points / 72.0);
    return text;
}

// The box of -e at 9 points an image pixel (or `points`): each pixel is
// k x k device pixels at 8 k (72 k / points) dots an inch. Turned, the
// image's width spans the height.
std::vector<std::string> ninepoints(const block &b, bool turned, double points = 9.0)
{
    double across = points * (turned ? b.h : b.w), up = points * (turned ? b.w : b.h);
    return {"-e", "-w" + inches(across), "-h" + inches(up)};
}

// What every pixel of a block shows: its gray (white where it is
// transparent under -a) or its color, or `under` where it is transparent
// and the image is masked.
std::vector<std::uint32_t> shown(const block &b, bool color, bool gif89, std::uint32_t under)
{
    std::vector<std::uint32_t> px(b.index.size());
    for (std::size_t k = 0; k < px.size(); k++) {
        bool clear = gif89 && b.index[k] == b.transparent;
        if (clear)
            px[k] = under;
        else if (color)
            px[k] = static_cast<std::uint32_t>(b.color[k].r << 16 | b.color[k].g << 8 | b.color[k].b);
        else
            px[k] = b.gray[k] * 0x010101u;
    }
    return px;
}

// Every device pixel of a page against the image pixel it lies in; the
// device pixels compared, or 0 on a mismatch of size.
long long samepixels(const page &pg, const block &b, int k, bool turned,
                     const std::vector<std::uint32_t> &want, const std::string &what,
                     bool inner = false)
{
    int w = turned ? b.h : b.w, h = turned ? b.w : b.h;
    EXPECT_EQ(pg.w, w * k) << what;
    EXPECT_EQ(pg.h, h * k) << what;
    if (pg.w != w * k || pg.h != h * k)
        return 0;
    long bad = 0;
    std::string first;
    for (int y = 0; y < pg.h; y++)
        for (int x = 0; x < pg.w; x++) {
            // Turned a quarter counterclockwise: row 0 at the left, column
            // 0 at the bottom.
            int col = turned ? b.w - 1 - y / k : x / k, row = turned ? x / k : y / k;
            // `inner`: only the device pixels inside an image pixel, not on
            // its edges.
            if (inner && (x % k == 0 || x % k == k - 1 || y % k == 0 || y % k == k - 1))
                continue;
            std::uint32_t expect = want[static_cast<std::size_t>(row) * b.w + col];
            if (pg.color(x, y) != expect && bad++ == 0) {
                char text[128];
                std::snprintf(text, sizeof text, "device pixel %d,%d is %06X, image pixel %d,%d %06X",
                              x, y, pg.color(x, y), col, row, expect);
                first = text;
            }
        }
    EXPECT_EQ(bad, 0) << what << ": " << first;
    return static_cast<long long>(pg.w) * pg.h;
}

struct count {
    long files = 0, pages = 0, renderings = 0;
    long long pixels = 0, under = 0;
    std::set<int> predicted; // bits a sample of the images with the PNG predictors
    void print(const std::string &name) const
    {
        std::cout << "[summary] " << name << ": files " << files << ", pages " << pages
                  << ", renderings " << renderings << ", device pixels compared " << pixels;
        if (under != 0)
            std::cout << ", of them showing what lies under " << under;
        std::cout << std::endl;
    }
};

// The renderings of a file that must be exact: Ghostscript and MuPDF at
// one and two device pixels an image pixel, cairo at one.
const std::vector<std::pair<std::string, int>> exact = {
    {"gs", 1}, {"gs", 2}, {"mupdf", 1}, {"mupdf", 2}, {"cairo", 1}};

// A file of blocks of one size, converted with options at 9 points a
// pixel, rendered by the three interpreters, each page against giflib.
void provepdf(const std::string &gif, const std::vector<std::string> &options, count &c,
              const std::string &underfile = "", std::uint32_t under = 0xFFFFFF, bool carried = false)
{
    bool turned = std::count(options.begin(), options.end(), "-l") > 0;
    bool color = std::count(options.begin(), options.end(), "-r") > 0;
    bool gif89 = std::count(options.begin(), options.end(), "-a") > 0;
    // Under -a a composed frame's page is the whole canvas.
    std::vector<block> blocks = gif89 ? asshown(gif) : giflib(gif, carried);
    ASSERT_FALSE(blocks.empty());
    // Nine points a pixel, or half as many while a side of the page would
    // be beyond PDF's 14400.
    double points = 9.0;
    while (points * std::max(blocks[0].w, blocks[0].h) > 14400)
        points /= 2;
    std::vector<std::string> args = options;
    for (const std::string &a : ninepoints(blocks[0], turned, points))
        args.push_back(a);
    SCOPED_TRACE(gif + " " + joined(args));
    pdfrun p = topdf(args, gif);
    ASSERT_EQ(p.pdf.pages.size(), blocks.size());
    std::string file = p.file;
    if (!underfile.empty()) {
        file = path("under.pdf");
        mustrun("qpdf " + shq(p.file) + " " + shq(file) + " --underlay " + shq(underfile) +
                " --repeat=1 --");
    }
    for (std::size_t n = 0; n < blocks.size(); n++) {
        const pdfread::image &im = p.pdf.pages[n].im;
        EXPECT_EQ(im.width, static_cast<unsigned>(blocks[n].w));
        EXPECT_EQ(im.height, static_cast<unsigned>(blocks[n].h));
        EXPECT_FALSE(im.interpolate);
        EXPECT_EQ(im.color, color);
        if (im.predicted)
            c.predicted.insert(im.bits);
        if (im.mask >= 0)
            EXPECT_EQ(im.bits, 8) << "a masked image of fewer bits, which MuPDF does not mask";
        // An image drawn over others masks what it does not paint.
        EXPECT_EQ(im.mask >= 0 || im.key[0] >= 0,
                  !p.pdf.pages[n].below.empty() ||
                      (gif89 && blocks[n].transparent >= 0 && !blocks[n].beyond &&
                       blocks[n].transparent < blocks[n].entries))
            << "page " << n + 1;
    }
    for (auto [who, k] : exact) {
        std::vector<page> pages = pdfrender(file, who, 72.0 / points * k);
        c.renderings++;
        ASSERT_EQ(pages.size(), blocks.size()) << who;
        for (std::size_t n = 0; n < blocks.size(); n++) {
            const block &b = blocks[n];
            std::vector<std::uint32_t> want = shown(b, color, gif89, under);
            c.pixels += samepixels(pages[n], b, k, turned, want,
                                   who + " at k = " + std::to_string(k) + ", page " + std::to_string(n + 1));
            if (gif89 && b.transparent >= 0)
                c.under += std::count(b.index.begin(), b.index.end(), b.transparent) * k * k;
        }
    }
    c.files++;
    c.pages += static_cast<long>(blocks.size());
}

// A color no pixel of the blocks has.
std::uint32_t unused(const std::vector<block> &blocks)
{
    std::set<std::uint32_t> used;
    for (const block &b : blocks)
        for (std::size_t k = 0; k < b.index.size(); k++) {
            used.insert(b.gray[k] * 0x010101u);
            used.insert(static_cast<std::uint32_t>(b.color[k].r << 16 | b.color[k].g << 8 | b.color[k].b));
        }
    for (std::uint32_t c : {0xFF0000u, 0x00FF00u, 0x0000FFu, 0xFF00FFu, 0x12A456u, 0x7F3F1Fu})
        if (used.count(c) == 0)
            return c;
    return 0xFF0001;
}

// GIF files of few colors, for the packed samples: 2, 3, 4 and 16 colors.
std::vector<std::string> fewcolors()
{
    std::vector<std::string> files;
    for (int colors : {2, 3, 4, 16})
        files.push_back(pamtogif(flats(57, 23, colors, static_cast<std::uint32_t>(40 + colors))));
    // And a drawing of 3 colors in flat shapes, two chunks of rows of 2
    // bits a sample: its rows take the predictors.
    files.push_back(pamtogif(flats(1500, 800, 3, 47)));
    return files;
}

// A 89a file with a transparent index in each block and one without:
// index 0 of the global map; index 255 of a local map, interlaced.
std::string transparentblocks()
{
    std::mt19937 rng(52);
    const auto control = gifw::graphiccontrol;
    image a = randomimage(30, 20, 256, rng);
    image b = randomimage(30, 20, 256, rng);
    b.localmap = randommap(256, rng);
    b.interlaced = true;
    b.pixels[0] = 255;
    image c = randomimage(30, 20, 4, rng);
    c.localmap = randommap(4, rng);
    std::string file = path("transparent.gif");
    writefile(file, gifw::cat({gifw::signature("89a"), gifw::screen(randommap(256, rng)), control(1, 0),
                               gifw::imageblock(a), control(1, 255), gifw::imageblock(b),
                               control(1, 2), gifw::imageblock(c), gifw::imageblock(a), {0x3B}}));
    return file;
}

} // namespace

// The shipped sample, pages of 2 to 16 colors (1, 2 and 4 bits a sample),
// an animation of several pages, and the real files: photographs quantized
// by ImageMagick, Pillow and netpbm, a gray one, pages of text (strips of
// them whose rows have the PNG predictors at 1 and 2 bits a sample, a
// photograph in 16 grays whose rows have them at 4); in gray and in
// color, and turned.
TEST(PdfPixels, ThreeInterpreters)
{
    count c;
    std::vector<std::string> files = {SAMPLES "/sample.gif"};
    for (const std::string &f : fewcolors())
        files.push_back(f);
    std::string anim;
    for (const picture &p : moving(3, flats(60, 40, 12, 71)))
        anim += shq(pamtogif(p)) + " ";
    files.push_back(gifsicle("-d 10 " + anim));
    for (const std::string &f : realfiles().opaque)
        files.push_back(f);
    for (const std::string &f : files) {
        bool gif89 = version(readfile(f)) == "89a";
        std::vector<std::string> a = gif89 ? std::vector<std::string>{"-a"} : std::vector<std::string>{};
        provepdf(f, a, c);
        a.push_back("-r");
        provepdf(f, a, c);
    }
    provepdf(SAMPLES "/sample.gif", {"-l"}, c);
    provepdf(SAMPLES "/sample.gif", {"-l", "-r"}, c);
    // Among the real files, rows of 1, 2 and 4 bits a sample with the PNG
    // predictors: their /Columns count samples, not bytes.
    for (int bits : {1, 2, 4, 8})
        EXPECT_EQ(c.predicted.count(bits), 1u) << "no image predicted at " << bits << " bits a sample";
    c.print(testname());
}

// Two greens, whose samples are 1 bit, and the same with an index past
// their map in the last chunk, whose samples are 2 (its black carried from
// the table), in gray and in color.
TEST(PdfPixels, ColorsPastTheMap)
{
    count c;
    for (bool past : {false, true})
        for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"-r"}})
            provepdf(twogreens(past ? "pdfpast.gif" : "pdftwo.gif", past), args, c, "", 0xFFFFFF, true);
    c.print(testname());
}

// The chunks of every compressor and level the trials choose, one after
// another in one stream, in gray and in color.
TEST(PdfPixels, EveryCompressor)
{
    count c;
    provepdf(everyway(), {}, c);
    provepdf(everyway(), {"-r"}, c);
    c.print(testname());
}

// Under -a the transparent pixels are masked out: over white paper they
// are white, over a page of a color they are that color, in all three
// interpreters; a block whose transparent index lies beyond its map, or
// without one, is not masked.
TEST(PdfPixels, MaskShowsWhatLiesUnder)
{
    count c;
    std::vector<std::string> files = {SAMPLES "/transparent.gif", transparentblocks()};
    for (const std::string &f : realfiles().transparent)
        files.push_back(f);
    std::string ga = shq(pamtogif(noise(64, 48, 256, 61)));
    std::string gq = shq(pamtogif(noise(64, 48, 16, 62)));
    files.push_back(gifsicle(ga + " --transparent '#FFFF00' " + gq, true));
    for (const std::string &f : files) {
        std::vector<block> blocks = giflib(f);
        std::uint32_t color = unused(blocks);
        for (bool rgb : {false, true}) {
            std::vector<std::string> args = {"-a"};
            if (rgb)
                args.push_back("-r");
            provepdf(f, args, c);
            // The page of the first block's size in a color, under every page.
            std::string under = solidpdf(9.0 * blocks[0].w, 9.0 * blocks[0].h, color, 1);
            provepdf(f, args, c, under, color);
        }
    }
    EXPECT_GT(c.under, 0);
    c.print(testname());
}

namespace {

// A file of blocks of three sizes, the second interlaced: each fits the box
// the one before left.
std::string threesizes()
{
    std::mt19937 rng(53);
    image a = randomimage(40, 20, 256, rng);
    image b = randomimage(20, 40, 64, rng);
    b.localmap = randommap(64, rng);
    b.interlaced = true;
    image c = randomimage(30, 30, 256, rng);
    std::string file = path("threesizes.gif");
    writefile(file, gifw::gif(randommap(256, rng), {gifw::imageblock(a), gifw::imageblock(b),
                                                    gifw::imageblock(c)}));
    return file;
}

// A resolution at which a page of `pw` x `ph` points (or, for EPSF, the
// box) is whole device pixels, and the image's pixels lie on device
// pixels: the smallest of at least 16 dots an inch, or 0.
double aligned(const document &d, double pw, double ph)
{
    double bw = d.box[2] - d.box[0], bh = d.box[3] - d.box[1];
    int across = d.turned ? d.h : d.w, up = d.turned ? d.w : d.h;
    auto on = [](double v) { return std::fabs(v - std::round(v)) < 0.01; };
    for (int r = 16; r <= 1200; r++) {
        double s = r / 72.0;
        if (on(bw * s / across) && on(bh * s / up) && std::round(bw * s / across) >= 1 &&
            on(d.box[0] * s) && on(d.box[1] * s) && (d.epsf ? on(bw * s) && on(bh * s) : on(pw * s) && on(ph * s)))
            return r;
    }
    return 0;
}

// Ghostscript renders every page of the PDF file exactly as the PostScript
// document of the same image block and options.
long long samepages(const std::string &gif, const std::vector<std::string> &options)
{
    SCOPED_TRACE(gif + " " + joined(options));
    std::vector<std::string> args = options;
    args.push_back(gif);
    gifw::result ps = gifw::run(args);
    EXPECT_EQ(ps.status, 0) << ps.err;
    std::vector<document> docs = documents(ps.out);
    pdfrun p = topdf(options, gif);
    EXPECT_EQ(p.pdf.pages.size(), docs.size());
    if (p.pdf.pages.size() != docs.size())
        return 0;
    long long pixels = 0;
    for (std::size_t n = 0; n < docs.size(); n++) {
        const document &d = docs[n];
        const double *box = p.pdf.pages[n].box;
        EXPECT_EQ(box[0], 0);
        EXPECT_EQ(box[1], 0);
        if (d.epsf) {
            EXPECT_EQ(box[2], d.box[2]) << "the page is the figure's bounding box";
            EXPECT_EQ(box[3], d.box[3]);
        } else {
            // The paper of -p, or letter.
            double pw = 612, ph = 792;
            for (const std::string &o : options)
                if (o == "-pa4")
                    pw = 595, ph = 842;
                else if (o == "-pa5")
                    pw = 420, ph = 595;
                else if (o == "-plegal")
                    ph = 1008;
            EXPECT_EQ(box[2], pw) << "the page is the paper";
            EXPECT_EQ(box[3], ph);
        }
        double r = aligned(d, box[2], box[3]);
        EXPECT_GT(r, 0) << "no resolution puts page " << n + 1 << "'s pixels on device pixels";
        if (r <= 0)
            continue;
        char res[32], w[32], h[32];
        std::snprintf(res, sizeof res, "-r%.0f", r);
        std::snprintf(w, sizeof w, "-dDEVICEWIDTHPOINTS=%.3f", box[2]);
        std::snprintf(h, sizeof h, "-dDEVICEHEIGHTPOINTS=%.3f", box[3]);
        std::vector<std::string> gsargs = {"-sDEVICE=ppmraw", res};
        if (d.epsf)
            gsargs.push_back("-dEPSCrop");
        else
            gsargs.insert(gsargs.end(), {w, h, "-dFIXEDMEDIA"});
        rendering want = gs(d.text, gsargs);
        EXPECT_EQ(want.status, 0) << want.err;
        std::vector<page> got = pdfrender(p.file, "gs", r);
        EXPECT_EQ(want.pages.size(), 1u);
        if (want.pages.size() != 1 || got.size() != docs.size())
            continue;
        const page &a = want.pages[0], &b = got[n];
        EXPECT_EQ(a.w, b.w);
        EXPECT_EQ(a.h, b.h);
        if (a.w != b.w || a.h != b.h)
            continue;
        long long differ = 0;
        for (std::size_t k = 0; k < a.c.size(); k++)
            differ += a.c[k] != b.c[k];
        EXPECT_EQ(differ, 0) << "page " << n + 1 << " at " << res;
        pixels += static_cast<long long>(a.w) * a.h;
    }
    return pixels;
}

// A run of the converter, its output to a file of its own; a PDF is
// checked by qpdf.
struct ran {
    gifw::result r;
    std::string file;
    std::string out;
};
ran runto(std::vector<std::string> args, const std::string &stdinfile = "")
{
    ran x;
    x.file = path("run.out");
    x.r = gifw::run(args, stdinfile, x.file);
    x.out = readtext(x.file);
    if (x.out.compare(0, 5, "%PDF-") == 0)
        qpdfcheck(x.file);
    return x;
}

} // namespace

// On letter paper, turned, in a box of its own, as EPSF, on other papers,
// in color and masked: a file of blocks of three sizes and the sample.
TEST(PdfPages, SameAsPostScript)
{
    long long pixels = 0;
    std::string three = threesizes();
    const std::vector<std::vector<std::string>> table = {
        {},     {"-l"},       {"-w3", "-h2"}, {"-l", "-w2", "-h5"}, {"-e"},
        {"-e", "-l"}, {"-r"}, {"-r", "-l"},   {"-plegal", "-w2", "-h2"}};
    for (const auto &options : table) {
        pixels += samepages(three, options);
        pixels += samepages(SAMPLES "/sample.gif", options);
    }
    // Other papers, the sample in boxes of half a point a pixel, on whole
    // device pixels at 144 dots an inch.
    pixels += samepages(SAMPLES "/sample.gif", {"-pa4", "-w1.6666666666666667", "-h3"});
    pixels += samepages(SAMPLES "/sample.gif", {"-pa5", "-l", "-w3", "-h1.6666666666666667"});
    pixels += samepages(SAMPLES "/transparent.gif", {"-a"});
    pixels += samepages(SAMPLES "/transparent.gif", {"-a", "-r", "-l"});
    std::cout << "[summary] " << testname() << ": option sets " << table.size() + 4
              << ", device pixels compared " << pixels << std::endl;
}

// The options: -f's values in any letter case, -fps the PostScript
// documents; -2, -3 and -m change nothing in a PDF; copies as the
// viewer's print hint, none in a figure; the screen as a halftone; the
// same bytes from run to run and on one CPU, an /ID of the content, and
// dates only from SOURCE_DATE_EPOCH.
TEST(PdfRuns, Options)
{
    const std::string gif = SAMPLES "/sample.gif";
    ran plain = runto({gif}), pdf = runto({"-fpdf", gif}), pdfa = runto({"-fpdfa", gif});
    ASSERT_EQ(plain.r.status, 0);
    ASSERT_EQ(pdf.r.status, 0);
    ASSERT_EQ(pdfa.r.status, 0);
    // The spellings of -f, each the file of its format or refused: every
    // value in any letter case; the last -f holds; -f alone takes the next
    // argument, whatever it is, and as the last argument (the GIF on
    // standard input) the value of the latest option longer than its two
    // letters, as -p does, whatever options of two letters come between.
    struct spelling {
        std::vector<std::string> args;
        const ran *as; // nullptr: refused
    };
    const std::vector<spelling> spellings = {
        {{"-fps"}, &plain}, {{"-fPS"}, &plain}, {{"-fpdf", "-fps"}, &plain},
        {{"-fPdF"}, &pdf}, {{"-fPDF"}, &pdf}, {{"-fps", "-fpdf"}, &pdf},
        {{"-fpdf", "-2"}, &pdf}, {{"-3", "-fpdf"}, &pdf}, {{"-fpdf", "-m"}, &pdf},
        {{"-fPDFA"}, &pdfa}, {{"-fPdfA"}, &pdfa}, {{"-fpdfA"}, &pdfa}, {{"-fpdf", "-fpdfa"}, &pdfa},
        {{"-f", "pdf"}, &pdf}, {{"-f", "PdfA"}, &pdfa}, {{"-fpdf", "-f", "ps"}, &plain},
        {{"-fpdf", "-f"}, &pdf}, {{"-fpdf", "-f", "-f"}, nullptr}, {{"-fPDF", "-m", "-f"}, &pdf},
        {{"-fpdfa", "-f"}, &pdfa}, {{"-fPDFA", "-3", "-f"}, &pdfa}, {{"-fps", "-f"}, &plain},
        {{"-fpdfx"}, nullptr}, {{"-fp"}, nullptr}, {{"-feps"}, nullptr}, {{"-f"}, nullptr},
        {{"-pa4", "-f"}, nullptr}, {{"-fpdf", "-pa4", "-f"}, nullptr}, {{"-fpdf", "-c2", "-f"}, nullptr},
    };
    for (const spelling &sp : spellings) {
        std::vector<std::string> args = sp.args;
        bool piped = args.back() == "-f";
        if (!piped)
            args.push_back(gif);
        ran r = piped ? runto(args, gif) : runto(args);
        if (sp.as != nullptr) {
            EXPECT_EQ(r.r.status, 0) << joined(sp.args) << ": " << r.r.err;
            EXPECT_TRUE(r.out == sp.as->out) << joined(sp.args) << " writes another file";
            continue;
        }
        EXPECT_EQ(r.r.status, 255) << joined(sp.args);
        EXPECT_EQ(r.r.err, "vorlant: unknown output format\n") << joined(sp.args);
        EXPECT_EQ(r.out, "") << joined(sp.args);
    }

    pdfread::file p = pdfread::read(pdf.out);
    ASSERT_EQ(p.fault, "");
    // PDF 1.4, but for the viewer's /NumCopies, PDF 1.7's.
    EXPECT_EQ(p.version, "1.4");
    EXPECT_EQ(p.copies, 0);
    pdfread::file copied = pdfread::read(runto({"-fpdf", "-c3", gif}).out);
    EXPECT_EQ(copied.copies, 3);
    EXPECT_EQ(copied.version, "1.7");
    pdfread::file figure = pdfread::read(runto({"-fpdf", "-c3", "-e", gif}).out);
    EXPECT_EQ(figure.copies, 0);
    EXPECT_EQ(figure.version, "1.4");

    // A box of 300 digits is no PDF page.
    ran huge = runto({"-fpdf", "-e", "-w1e300", "-h1e300", gif});
    EXPECT_EQ(huge.r.status, 255);
    EXPECT_EQ(huge.r.err, "vorlant: PDF page size must be 3 to 14400 points\n");
    EXPECT_EQ(huge.out, "");
    // A figure's page is its bounding box to the last of its three
    // decimals, upright and turned.
    for (std::vector<std::string> box : {std::vector<std::string>{"-e", "-w1.2345"},
                                         {"-e", "-l", "-w1.2345", "-h0.7777"}}) {
        box.push_back(gif);
        std::vector<std::string> ps = box, pdfbox = box;
        ps.insert(ps.begin(), "-3");
        pdfbox.insert(pdfbox.begin(), "-fpdf");
        std::vector<document> d = documents(runto(ps).out);
        pdfread::file f = pdfread::read(runto(pdfbox).out);
        ASSERT_EQ(d.size(), 1u);
        ASSERT_EQ(f.pages.size(), 1u);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(f.pages[0].box[i], d[0].box[i]) << joined(box) << ", corner " << i;
    }

    // The same file on one CPU; another image, another /ID.
    std::vector<int> cpus = allowedcpus();
    shout one = sh("taskset -c " + std::to_string(cpus.at(0)) + " " + shq(gifw::program()) +
                   " -fpdf " + shq(gif));
    EXPECT_EQ(one.out, pdf.out);
    pdfread::file other = pdfread::read(runto({"-fpdf", SAMPLES "/transparent.gif"}).out);
    EXPECT_NE(other.id, p.id);
    EXPECT_NE(pdfread::read(runto({"-fpdf", "-l", gif}).out).id, p.id);
    // Two-color images that differ in one pixel, each its own /ID; files
    // of the same size among them, which only the samples tell apart.
    std::mt19937 rng(56);
    const std::vector<rgb> two = randommap(2, rng);
    const image base = randomimage(64, 64, 2, rng);
    std::set<std::string> ids;
    std::map<std::size_t, int> sizes;
    const std::size_t flipped[] = {0, 1, 7, 63, 64, 2000, 2047, 4031, 4094, 4095};
    for (std::size_t n = 0; n <= std::size(flipped); n++) {
        image im = base;
        if (n > 0)
            im.pixels[flipped[n - 1]] ^= 1;
        ran r = runto({"-fpdf", gifw::tempfile(gifw::gif(two, {gifw::imageblock(im, 2)}))});
        ids.insert(pdfread::read(r.out).id);
        sizes[r.out.size()]++;
    }
    EXPECT_EQ(ids.size(), std::size(flipped) + 1);
    EXPECT_GE(std::max_element(sizes.begin(), sizes.end(),
                               [](auto &a, auto &b) { return a.second < b.second; })->second, 2)
        << "no two files of the same size";

    EXPECT_EQ(pdf.out.find("/CreationDate"), std::string::npos);
    shout dated = sh("SOURCE_DATE_EPOCH=1798257909 " + shq(gifw::program()) + " -fpdf " + shq(gif));
    std::string datedfile = path("dated.pdf");
    writefile(datedfile, dated.out);
    qpdfcheck(datedfile);
    EXPECT_NE(dated.out.find("/CreationDate (D:20261226040509Z) /ModDate (D:20261226040509Z)"),
              std::string::npos);
    for (const char *bad : {"", "x", "-1", "1e9", "99999999999999999999"})
        EXPECT_EQ(sh("SOURCE_DATE_EPOCH='" + std::string(bad) + "' " + shq(gifw::program()) +
                     " -fpdf " + shq(gif)).out, pdf.out) << "SOURCE_DATE_EPOCH=" << bad;

    // -s: the page's halftone, which a halftoning device shows.
    ran screened = runto({"-fpdf", "-s", "-e", gif});
    pdfread::file s = pdfread::read(screened.out);
    ASSERT_EQ(s.pages.size(), 1u);
    EXPECT_TRUE(s.pages[0].halftone);
    EXPECT_NE(screened.out.find("/HT << /Type /Halftone /HalftoneType 1 /Frequency 60 /Angle 90 "
                                "/SpotFunction /Round >>"), std::string::npos);
    ran unscreened = runto({"-fpdf", "-e", gif});
    shout a = sh("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r128 -o - " + shq(screened.file));
    shout b = sh("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r128 -o - " + shq(unscreened.file));
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.out.size(), b.out.size());
    EXPECT_NE(a.out, b.out) << "the halftone of -s prints as the device's own";
}

// A run that fails ends as the PostScript run ends, with the same message
// and status, and its file is whole, with a page for every image before
// the one that failed, the same pages as the whole file's; a run that
// fails before the first image is whole writes nothing; a file without
// images fails and writes nothing. From a file and from standard input.
TEST(PdfRuns, Failures)
{
    std::mt19937 rng(54);
    std::vector<rgb> map = randommap(256, rng);
    image a = randomimage(40, 30, 256, rng), b = randomimage(50, 20, 256, rng);
    b.interlaced = true;
    gifw::bytes head = gifw::cat({gifw::signature(), gifw::screen(map)});
    gifw::bytes first = gifw::imageblock(a), second = gifw::imageblock(b);
    gifw::bytes whole = gifw::cat({head, first, second, first, {0x3B}});
    auto cut = [&](std::size_t n) { return gifw::bytes(whole.begin(), whole.begin() + long(n)); };
    struct failure {
        std::string what;
        gifw::bytes gif;
        std::size_t pages;
    };
    std::size_t two = head.size() + first.size();
    const std::vector<failure> table = {
        {"whole", whole, 3},
        {"cut inside the second image's data", cut(two + second.size() / 2), 1},
        {"cut inside the first image's data", cut(head.size() + first.size() / 2), 0},
        {"cut after the second image", cut(two + second.size()), 2},
        {"an illegal block after the first image", gifw::cat({head, first, {0x99}}), 1},
        {"a code the table does not hold in the second image",
         gifw::cat({head, first, gifw::imagehead(b), {8, 2, 0xFF, 0xFF, 0}, {0x3B}}), 1},
        {"no image", gifw::cat({head, {0x3B}}), 0},
        {"not a GIF file", gifw::bytes{'G', 'I', 'X', '8', '7', 'a'}, 0},
    };
    std::vector<pdfread::page> all;
    for (const failure &f : table) {
        SCOPED_TRACE(f.what);
        std::string gif = gifw::tempfile(f.gif);
        ran ps = runto({"-3", gif}), pdf = runto({"-fpdf", gif}), piped = runto({"-fpdf"}, gif);
        ran pdfa = runto({"-fpdfa", gif});
        // A PDF of no page is none: that run fails.
        bool none = ps.r.status == 0 && f.pages == 0;
        EXPECT_EQ(pdf.r.status, none ? 255 : ps.r.status);
        EXPECT_EQ(pdf.r.err, none ? "vorlant: the file holds no image\n" : ps.r.err);
        EXPECT_EQ(pdfa.r.status, pdf.r.status);
        EXPECT_EQ(pdfa.r.err, pdf.r.err);
        EXPECT_EQ(piped.r.status, pdf.r.status);
        EXPECT_EQ(piped.r.err, pdf.r.err);
        EXPECT_EQ(piped.out, pdf.out) << "from standard input";
        EXPECT_EQ(documents(ps.out.substr(0, ps.out.rfind("%%EOF\n") == std::string::npos
                                                  ? 0 : ps.out.rfind("%%EOF\n") + 6)).size(), f.pages);
        if (f.pages == 0) {
            EXPECT_EQ(pdf.out, "");
            EXPECT_EQ(pdfa.out, "");
            continue;
        }
        pdfread::file p = pdfread::read(pdf.out);
        ASSERT_EQ(p.fault, "");
        ASSERT_EQ(p.pages.size(), f.pages);
        // The PDF/A file ended the same way: its table and trailer whole,
        // the same pages.
        pdfread::file a = pdfread::read(pdfa.out);
        ASSERT_EQ(a.fault, "") << "-fpdfa";
        ASSERT_EQ(a.pages.size(), f.pages) << "-fpdfa";
        for (std::size_t n = 0; n < f.pages; n++)
            EXPECT_EQ(a.pages[n].im.samples, p.pages[n].im.samples) << "-fpdfa, page " << n + 1;
        if (all.empty()) {
            all = p.pages;
            continue;
        }
        for (std::size_t n = 0; n < f.pages; n++) {
            EXPECT_EQ(p.pages[n].content, all[n].content);
            EXPECT_EQ(p.pages[n].im.samples, all[n].im.samples) << "page " << n + 1;
            EXPECT_EQ(p.pages[n].im.lookup, all[n].im.lookup) << "page " << n + 1;
        }
    }
}

// -fpdfa: PDFBox's preflight finds every file PDF/A-1b, in gray and in
// color, masked, screened, with copies, of several pages, with a date and
// without; and its pages are those of -fpdf.
TEST(PdfA, Preflight)
{
    const std::string gif = SAMPLES "/sample.gif", clear = SAMPLES "/transparent.gif";
    const std::vector<std::vector<std::string>> table = {
        {gif}, {"-r", gif}, {"-a", clear}, {"-a", "-r", "-l", clear}, {"-s", "-e", gif},
        {"-c2", "-pa4", gif}, {threesizes()}};
    for (const auto &args : table) {
        for (const char *date : {"", "SOURCE_DATE_EPOCH=1798257909 "}) {
            std::string file = path("a.pdf");
            std::string command = date + shq(gifw::program()) + " -fpdfa";
            for (const std::string &a : args)
                command += " " + shq(a);
            shout r = sh(command + " > " + shq(file));
            ASSERT_EQ(r.status, 0) << command << ": " << r.err;
            qpdfcheck(file);
            shout check = sh(shq(PREFLIGHT) + " " + shq(file));
            EXPECT_EQ(check.status, 0) << command << ":\n" << check.out << check.err;
            std::string text = readtext(file);
            pdfread::file a = pdfread::read(text);
            EXPECT_EQ(a.version, "1.4");
            // The XMP packet's dates: all three, the date of
            // SOURCE_DATE_EPOCH, or none.
            std::map<std::string, std::string> dates;
            const std::regex property("<xmp:([A-Za-z]+)>([^<]*)</xmp:\\1>");
            for (auto m = std::sregex_iterator(text.begin(), text.end(), property);
                 m != std::sregex_iterator(); ++m)
                dates[m->str(1)] = m->str(2);
            std::map<std::string, std::string> want;
            if (*date != '\0')
                for (const char *d : {"CreateDate", "ModifyDate", "MetadataDate"})
                    want[d] = "2026-12-26T04:05:09Z";
            EXPECT_EQ(dates, want) << command;
            std::vector<std::string> plain = args;
            plain.insert(plain.begin(), "-fpdf");
            pdfread::file p = pdfread::read(runto(plain).out);
            ASSERT_EQ(a.pages.size(), p.pages.size()) << command;
            for (std::size_t n = 0; n < a.pages.size(); n++) {
                EXPECT_EQ(a.pages[n].content, p.pages[n].content);
                EXPECT_EQ(a.pages[n].im.samples, p.pages[n].im.samples);
            }
        }
    }
}

// PDF's pages are 3 to 14400 units a side. A figure of exactly those
// sizes opens at its size in Ghostscript, MuPDF and poppler; one beyond
// them is refused with its one line (poppler would ignore the /UserUnit
// that could make it larger), and the pages before it stand.
TEST(PdfRuns, PageLimits)
{
    std::vector<gifw::rgb> map = {{0, 0, 0}, {255, 255, 255}};
    gifw::bytes dot = gifw::imageblock({.width = 1, .height = 1, .pixels = {1}}, 2);
    gifw::bytes tall = gifw::imageblock({.width = 1, .height = 200, .pixels = gifw::bytes(200, 0)}, 2);
    std::string one = gifw::tempfile(gifw::cat({gifw::signature(), gifw::screen(map), dot, {0x3B}}), "dot.gif");
    std::string two = gifw::tempfile(gifw::cat({gifw::signature(), gifw::screen(map), dot, tall, {0x3B}}), "two.gif");
    struct limit {
        std::string side; // inches
        double dpi;
        int pixels;
    };
    long renderings = 0;
    for (const limit &l : {limit{"0.041666666666666664", 144, 6}, limit{"200", 3.6, 720}}) {
        ran r = runto({"-fpdf", "-e", "-w" + l.side, "-h" + l.side, one});
        ASSERT_EQ(r.r.status, 0) << r.r.err;
        for (const std::string &who : {"gs", "mupdf", "cairo"}) {
            std::vector<page> pages = pdfrender(r.file, who, l.dpi);
            ASSERT_EQ(pages.size(), 1u) << who;
            EXPECT_EQ(pages[0].w, l.pixels) << who;
            EXPECT_EQ(pages[0].h, l.pixels) << who;
            renderings++;
        }
    }
    const std::string message = "vorlant: PDF page size must be 3 to 14400 points\n";
    for (std::string side : {"0.0415", "200.001", "1e300"}) {
        ran r = runto({"-fpdf", "-e", "-w" + side, "-h" + side, one});
        EXPECT_EQ(r.r.status, 255) << side;
        EXPECT_EQ(r.r.err, message) << side;
        EXPECT_EQ(r.out, "") << side;
        EXPECT_EQ(runto({"-e", "-w" + side, "-h" + side, one}).r.status, 0) << "the PostScript figure is made";
    }
    // The second image in the box the first left, 3 points square, is 0.015
    // points wide: the file holds the first page.
    ran r = runto({"-fpdf", "-e", "-w0.041666666666666664", "-h0.041666666666666664", two});
    EXPECT_EQ(r.r.status, 255);
    EXPECT_EQ(r.r.err, message);
    pdfread::file p = pdfread::read(r.out);
    ASSERT_EQ(p.fault, "");
    EXPECT_EQ(p.pages.size(), 1u);
    // Without -e the page is the paper, within the limits at any box.
    EXPECT_EQ(runto({"-fpdf", "-w0.0001", "-h1000", one}).r.status, 0);
    std::cout << "[summary] " << testname() << ": renderings " << renderings << std::endl;
}

// pdflatex places a gray and a color figure, each on a page of its size,
// and the pages show giflib's pixels. TeX places a figure to its own unit,
// a 65536th of a point, so only the middle of each image pixel is
// compared.
TEST(PdfFigure, Pdflatex)
{
    const std::string gif = SAMPLES "/sample.gif";
    std::vector<block> blocks = giflib(gif);
    const block &b = blocks.at(0);
    std::string dir = path("latex");
    mustrun("mkdir " + shq(dir));
    std::vector<std::string> box = ninepoints(b, false);
    for (const char *name : {"gray", "color"}) {
        std::vector<std::string> args = {"-a", "-fpdf"};
        args.insert(args.end(), box.begin(), box.end());
        if (std::string(name) == "color")
            args.push_back("-r");
        args.push_back(gif);
        gifw::result r = gifw::run(args, "", dir + "/" + name + ".pdf");
        ASSERT_EQ(r.status, 0) << r.err;
    }
    char size[96];
    std::snprintf(size, sizeof size, "paperwidth=%dbp,paperheight=%dbp", 9 * b.w, 9 * b.h);
    writefile(dir + "/figures.tex",
              std::string("\\documentclass{article}\n\\usepackage{graphicx}\n\\usepackage[") + size +
                  ",margin=0pt]{geometry}\n\\pagestyle{empty}\\parindent=0pt\n"
                  "\\begin{document}\n\\includegraphics{gray}\\newpage\n\\includegraphics{color}\n"
                  "\\end{document}\n");
    shout tex = sh("cd " + shq(dir) + " && pdflatex -interaction=nonstopmode -halt-on-error figures.tex");
    ASSERT_EQ(tex.status, 0) << tex.out;
    // Without a warning of the figures' PDF version ("PDF inclusion: found
    // PDF version <1.7>, but at most version <1.5> allowed"), in the log
    // and on the terminal alike.
    std::string log = readtext(dir + "/figures.log");
    EXPECT_NE(log.find("<use gray.pdf>"), std::string::npos) << log;
    EXPECT_NE(log.find("<use color.pdf>"), std::string::npos) << log;
    EXPECT_EQ(log.find("PDF inclusion"), std::string::npos) << log;
    EXPECT_EQ(tex.out.find("PDF inclusion"), std::string::npos) << tex.out;
    qpdfcheck(dir + "/figures.pdf");
    long long pixels = 0;
    for (const std::string &who : {"gs", "mupdf", "cairo"}) {
        std::vector<page> pages = pdfrender(dir + "/figures.pdf", who, 32);
        ASSERT_EQ(pages.size(), 2u) << who;
        pixels += samepixels(pages[0], b, 4, false, shown(b, false, false, 0), who + ", gray", true);
        pixels += samepixels(pages[1], b, 4, false, shown(b, true, false, 0), who + ", color", true);
    }
    std::cout << "[summary] " << testname() << ": figures 2, interpreters 3, device pixels compared "
              << pixels << std::endl;
}

// A large image to a pipe, in one pass: the file is whole, and the
// converter's peak memory is the raster and at most 32 MiB more. (The
// sanitized build, whose memory is not held to that, takes a smaller
// image.)
TEST(PdfRuns, PipeAndMemory)
{
    std::mt19937 rng(55);
    const std::uint16_t side = TOOLS_SANITIZED ? 1024 : 4096;
    std::string gif = gifw::tempfile(gifw::gif(randommap(256, rng), {gifw::imageblock(randomimage(side, side, 256, rng))}),
                                     "noise.gif");
    std::string file = path("noise.pdf");
    shout r = measured("", shq(gifw::program()) + " -fpdf " + shq(gif) + " | cat > " + shq(file));
    ASSERT_EQ(r.status, 0) << r.err;
    qpdfcheck(file);
    pdfread::file p = pdfread::read(readtext(file));
    ASSERT_EQ(p.fault, "");
    ASSERT_EQ(p.pages.size(), 1u);
    EXPECT_EQ(p.pages[0].im.samples.size(), std::size_t{side} * side);
    long kib = r.maxrsskib, raster = long{side} * side / 1024;
    // AddressSanitizer's shadow and guard zones are memory of its own.
    if (!TOOLS_SANITIZED)
        EXPECT_LE(kib, raster + 32 * 1024) << "KiB at peak, the raster " << raster << " KiB";
    std::cout << "[summary] " << testname() << ": " << p.pages[0].im.samples.size()
              << " samples through a pipe, peak " << kib << " KiB, raster " << raster << " KiB"
              << std::endl;
}
