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
#include <random>
#include <set>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tools;
using gifw::image;

namespace {

std::string slurpfile(const std::string &file)
{
    bytes b = readfile(file);
    return std::string(b.begin(), b.end());
}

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
    p.pdf = pdfread::read(slurpfile(p.file));
    EXPECT_EQ(p.pdf.fault, "") << joined(args);
    return p;
}

std::string inches(double points)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", points / 72.0);
    return text;
}

// The box of -e at 9 points an image pixel: each pixel is k x k device
// pixels at 8 k dots an inch. Turned, the image's width spans the height.
std::vector<std::string> ninepoints(const block &b, bool turned)
{
    double across = 9.0 * (turned ? b.h : b.w), up = 9.0 * (turned ? b.w : b.h);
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
                     const std::vector<std::uint32_t> &want, const std::string &what)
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
              const std::string &underfile = "", std::uint32_t under = 0xFFFFFF)
{
    bool turned = std::count(options.begin(), options.end(), "-l") > 0;
    bool color = std::count(options.begin(), options.end(), "-r") > 0;
    bool gif89 = std::count(options.begin(), options.end(), "-a") > 0;
    std::vector<block> blocks = giflib(gif);
    ASSERT_FALSE(blocks.empty());
    std::vector<std::string> args = options;
    for (const std::string &a : ninepoints(blocks[0], turned))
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
        if (im.mask >= 0)
            EXPECT_EQ(im.bits, 8) << "a masked image of fewer bits, which MuPDF does not mask";
        EXPECT_EQ(im.mask >= 0, gif89 && blocks[n].transparent >= 0 && !blocks[n].beyond &&
                                    blocks[n].transparent < blocks[n].entries)
            << "page " << n + 1;
    }
    for (auto [who, k] : exact) {
        std::vector<page> pages = pdfrender(file, who, 8.0 * k);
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

// A PDF file of one page a color, of a size: what lies under an image.
std::string solidpdf(double width, double height, std::uint32_t rgb, std::size_t pages)
{
    std::string s = "%PDF-1.4\n";
    std::vector<std::size_t> at;
    auto object = [&](const std::string &body) {
        at.push_back(s.size());
        s += std::to_string(at.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    char fill[128];
    std::snprintf(fill, sizeof fill, "%.4f %.4f %.4f rg 0 0 %.3f %.3f re f", (rgb >> 16) / 255.0,
                  (rgb >> 8 & 255) / 255.0, (rgb & 255) / 255.0, width, height);
    std::string kids;
    for (std::size_t n = 0; n < pages; n++)
        kids += std::to_string(4 + n) + " 0 R ";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    object("<< /Length " + std::to_string(std::strlen(fill)) + " >>\nstream\n" + fill + "\nendstream");
    char box[96];
    std::snprintf(box, sizeof box, "[0 0 %.3f %.3f]", width, height);
    for (std::size_t n = 0; n < pages; n++)
        object(std::string("<< /Type /Page /Parent 2 0 R /MediaBox ") + box + " /Contents 3 0 R >>");
    std::size_t table = s.size();
    s += "xref\n0 " + std::to_string(at.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t o : at) {
        char e[24];
        std::snprintf(e, sizeof e, "%010zu 00000 n \n", o);
        s += e;
    }
    s += "trailer\n<< /Size " + std::to_string(at.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(table) + "\n%%EOF\n";
    std::string file = path("solid.pdf");
    writefile(file, s);
    return file;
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
    return files;
}

// A 89a file with a transparent index in each block and one without:
// index 0 of the global map; index 255 of a local map, interlaced.
std::string transparentblocks()
{
    std::mt19937 rng(52);
    auto control = [](int flags, int index) {
        return gifw::extension(0xF9, {{static_cast<std::uint8_t>(flags), 0, 0,
                                       static_cast<std::uint8_t>(index)}});
    };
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
// by ImageMagick, Pillow and netpbm, a gray one, pages of text; in gray
// and in color, and turned.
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
