// Proof of the composed frames of -a: every image block of a GIF file is a
// page of the whole canvas (the logical screen, grown to hold the first
// image where it is smaller) as a viewer shows that frame: each image
// drawn at its place over what the previous frame's disposal left, its
// transparent pixels leaving the canvas as it was. The canvases are
// composed here from giflib's decoding by the rules of the GIF format, and
// checked against Pillow's and ImageMagick's composed frames where those
// follow the same rules. Every output renders each page, device pixel for
// device pixel, as that canvas: the PostScript documents in Ghostscript,
// the PDF files in Ghostscript, MuPDF and poppler. A pixel never painted
// (or cleared) prints as white paper in the default and Level 2
// documents, and is masked out at Level 3 and in PDF, where what lies
// under the page shows through.
#include "document.h"
#include "pdfread.h"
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

// A pixel of a canvas: 0xRRGGBB, or `clear` where nothing shows.
const std::uint32_t clear = canvas::clear;
const std::uint32_t white = 0xFFFFFF;

std::uint32_t packed(rgb c)
{
    return static_cast<std::uint32_t>(c.r << 16 | c.g << 8 | c.b);
}

// Composed frames read back from RGBA samples: "w h\n" and w x h x 4 bytes
// a frame; a pixel of alpha 0 is clear.
std::vector<canvas> rgbaframes(const std::string &text)
{
    std::vector<canvas> frames;
    std::size_t at = 0;
    while (at < text.size()) {
        canvas c;
        std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos || std::sscanf(text.c_str() + at, "%d %d", &c.w, &c.h) != 2)
            throw std::runtime_error("frames without a size line");
        at = nl + 1;
        std::size_t n = static_cast<std::size_t>(c.w) * c.h;
        if (text.size() - at < 4 * n)
            throw std::runtime_error("frame cut short");
        for (std::size_t k = 0; k < n; k++, at += 4) {
            auto b = [&](std::size_t j) { return static_cast<std::uint32_t>(static_cast<unsigned char>(text[at + j])); };
            c.px.push_back(b(3) == 0 ? clear : b(0) << 16 | b(1) << 8 | b(2));
        }
        frames.push_back(std::move(c));
    }
    return frames;
}

// Pillow's frames: seek(n), convert("RGBA").
std::vector<canvas> pillowframes(const std::string &file)
{
    std::string py = path("frames.py");
    writefile(py, "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                  "for n in range(im.n_frames):\n"
                  "    im.seek(n)\n"
                  "    f = im.convert('RGBA')\n"
                  "    sys.stdout.buffer.write(b'%d %d\\n' % f.size + f.tobytes())\n");
    return rgbaframes(mustrun("/usr/bin/python3 " + shq(py) + " " + shq(file)));
}

// ImageMagick's frames: -coalesce.
std::vector<canvas> magickframes(const std::string &file)
{
    std::string dir = path("coalesced");
    mustrun("mkdir " + shq(dir) + " && /usr/bin/convert " + shq(file) + " -coalesce +adjoin -depth 8 " +
            shq("rgba:" + dir + "/f-%04d"));
    std::string sizes = mustrun("/usr/bin/convert " + shq(file) + " -coalesce -format '%w %h\\n' info:");
    std::string text;
    std::size_t at = 0;
    for (int n = 0; at < sizes.size(); n++) {
        std::size_t nl = sizes.find('\n', at);
        char name[32];
        std::snprintf(name, sizeof name, "/f-%04d", n);
        text += sizes.substr(at, nl + 1 - at) + readtext(dir + name);
        at = nl + 1;
    }
    return rgbaframes(text);
}

// The first frame where a reference differs from the composed frames, or "".
std::string differs(const std::vector<canvas> &want, const std::vector<canvas> &got)
{
    if (got.size() != want.size())
        return std::to_string(got.size()) + " frames for " + std::to_string(want.size());
    for (std::size_t n = 0; n < want.size(); n++) {
        if (got[n].w != want[n].w || got[n].h != want[n].h)
            return "frame " + std::to_string(n) + " is " + std::to_string(got[n].w) + "x" +
                   std::to_string(got[n].h) + " for " + std::to_string(want[n].w) + "x" +
                   std::to_string(want[n].h);
        for (std::size_t k = 0; k < want[n].px.size(); k++)
            if (got[n].px[k] != want[n].px[k]) {
                char text[96];
                std::snprintf(text, sizeof text, "frame %zu pixel %zu,%zu is %06X for %06X", n,
                              k % static_cast<std::size_t>(want[n].w), k / static_cast<std::size_t>(want[n].w),
                              got[n].px[k], want[n].px[k]);
                return text;
            }
    }
    return "";
}

// ---- what the outputs print

// How an output prints a canvas: gray or color; its clear pixels as white
// paper or masked out (Level 3 and PDF), so that `under` shows.
struct look {
    bool color = false, masked = false;
};

std::uint32_t shows(std::uint32_t px, look o, std::uint32_t under)
{
    if (px == clear)
        return o.masked ? under : white;
    if (o.color)
        return px;
    rgb c{static_cast<std::uint8_t>(px >> 16), static_cast<std::uint8_t>(px >> 8),
          static_cast<std::uint8_t>(px)};
    return static_cast<std::uint32_t>(gifw::gray(c)) * 0x010101u;
}

// A color no canvas holds, and none of its grays: what lies under a page.
std::uint32_t unused(const std::vector<canvas> &all)
{
    std::set<std::uint32_t> used;
    for (const canvas &c : all)
        for (std::uint32_t px : c.px) {
            used.insert(px);
            used.insert(shows(px, {}, white));
        }
    for (std::uint32_t c : {0xFF00FFu, 0x12A456u, 0x7F3F1Fu, 0x00FF01u, 0x3456FEu})
        if (used.count(c) == 0)
            return c;
    throw std::runtime_error("no unused color");
}

// Every device pixel of a rendered page against the canvas placed with its
// top left corner at device pixel (x0, y0), k x k device pixels a canvas
// pixel; outside it the page shows `outside`. The pixels compared.
long long samepage(const page &pg, int pw, int ph, const canvas &c, int x0, int y0, int k, look o,
                   std::uint32_t under, std::uint32_t outside, const std::string &what)
{
    EXPECT_EQ(pg.w, pw) << what;
    EXPECT_EQ(pg.h, ph) << what;
    if (pg.w != pw || pg.h != ph)
        return 0;
    long bad = 0;
    std::string first;
    // In gray, a canvas of every gray of 256 has no table entry left for
    // its clear pixels: they print as white paper there, and are not
    // masked out.
    if (!o.color && o.masked) {
        std::set<std::uint32_t> grays;
        for (std::uint32_t px : c.px)
            if (px != clear)
                grays.insert(shows(px, o, under));
        if (grays.size() == 256)
            o.masked = false;
    }
    for (int y = 0; y < ph; y++)
        for (int x = 0; x < pw; x++) {
            int cx = (x - x0) / k, cy = (y - y0) / k;
            bool in = x >= x0 && y >= y0 && cx < c.w && cy < c.h;
            std::uint32_t want = in ? shows(c.px[static_cast<std::size_t>(cy) * c.w + cx], o, under) : outside;
            if (pg.color(x, y) != want && bad++ == 0) {
                char text[128];
                std::snprintf(text, sizeof text, "device pixel %d,%d is %06X for %06X (canvas pixel %d,%d)",
                              x, y, pg.color(x, y), want, cx, cy);
                first = text;
            }
        }
    EXPECT_EQ(bad, 0) << what << ": " << bad << " device pixels differ, first " << first;
    return static_cast<long long>(pw) * ph;
}

std::string inches(int pixels)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", pixels / 72.0);
    return text;
}

// An EPSF figure drawn over a background of one color: an image of one
// sample fills the bounding box, then the figure runs as a document
// included in this one.
std::string overpaint(const document &d, std::uint32_t color)
{
    char hex[8];
    std::snprintf(hex, sizeof hex, "%06X", color);
    std::string w = doc::real(d.box[2]), h = doc::real(d.box[3]);
    return "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0.000 0.000 " + w + " " + h +
           "\n%%EndComments\ngsave " + w + " " + h + " scale 1 1 8 [1 0 0 1 0 0] {<" + hex +
           ">} false 3 colorimage grestore\n/figure save def\n"
           "%%BeginDocument: figure.eps\n" + d.text + "%%EndDocument\nfigure restore\n";
}

gifw::result mustconvert(const std::vector<std::string> &args)
{
    gifw::result r = gifw::run(args);
    EXPECT_EQ(r.status, 0) << joined(args) << ": " << r.err;
    EXPECT_EQ(r.err, "") << joined(args);
    return r;
}

struct count {
    long files = 0, frames = 0, pages = 0;
    long long pixels = 0, under = 0;
    void print(const std::string &name) const
    {
        std::cout << "[summary] " << name << ": files " << files << ", frames " << frames
                  << ", pages rendered " << pages << ", device pixels compared " << pixels
                  << ", of them clear " << under << std::endl;
    }
};

// Every output of files whose canvases are all of one size, each page
// rendered and compared with its canvas, one device pixel a canvas pixel:
// the EPSF figures of -e with a box of the canvas in points, at 72 dpi,
// over a background of a color no canvas has; the PDF files of all the
// files at once, over a page of that color, in Ghostscript, MuPDF and
// poppler; and the one document of -m of all the files, on the letter
// page.
void provecanvases(const std::vector<std::string> &files, count &t)
{
    std::vector<std::vector<canvas>> want;
    std::vector<canvas> all;
    for (const std::string &f : files) {
        want.push_back(composed(f));
        all.insert(all.end(), want.back().begin(), want.back().end());
    }
    ASSERT_FALSE(all.empty());
    const int cw = all[0].w, ch = all[0].h;
    for (const canvas &c : all)
        ASSERT_TRUE(c.w == cw && c.h == ch) << "canvases of one size";
    const std::uint32_t under = unused(all);
    const std::vector<std::string> box = {"-e", "-w" + inches(cw), "-h" + inches(ch)};
    t.files += static_cast<long>(files.size());
    t.frames += static_cast<long>(all.size());
    for (const canvas &c : all)
        t.under += std::count(c.px.begin(), c.px.end(), clear);

    // The PostScript documents: all rendered in one run of Ghostscript.
    struct psrun {
        std::vector<std::string> options;
        look o;
    };
    const std::vector<psrun> ps = {{{}, {false, false}},
                                   {{"-2"}, {false, false}},
                                   {{"-3"}, {false, true}},
                                   {{"-r"}, {true, false}},
                                   {{"-3", "-r"}, {true, true}}};
    std::vector<std::string> texts;
    std::vector<std::pair<const canvas *, look>> pages;
    std::vector<std::string> names;
    for (std::size_t f = 0; f < files.size(); f++)
        for (const psrun &run : ps) {
            std::vector<std::string> args = {"-a"};
            args.insert(args.end(), run.options.begin(), run.options.end());
            args.insert(args.end(), box.begin(), box.end());
            args.push_back(files[f]);
            std::vector<document> docs = documents(mustconvert(args).out);
            ASSERT_EQ(docs.size(), want[f].size()) << joined(args) << ": a document a frame";
            for (std::size_t n = 0; n < docs.size(); n++) {
                EXPECT_TRUE(docs[n].w == cw && docs[n].h == ch && docs[n].box[0] == 0 &&
                            docs[n].box[1] == 0 && docs[n].box[2] == cw && docs[n].box[3] == ch)
                    << joined(args) << " frame " << n << ": " << docs[n].w << "x" << docs[n].h
                    << " in " << docs[n].box[2] << "x" << docs[n].box[3];
                texts.push_back(overpaint(docs[n], under));
                pages.push_back({&want[f][n], run.o});
                names.push_back(joined(args) + ", frame " + std::to_string(n));
            }
        }
    rendering r = gs(texts, {"-sDEVICE=ppmraw", "-r72", "-dEPSCrop"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.err, "");
    ASSERT_EQ(r.pages.size(), texts.size());
    for (std::size_t n = 0; n < texts.size(); n++)
        t.pixels += samepage(r.pages[n], cw, ch, *pages[n].first, 0, 0, 1, pages[n].second, under,
                             under, "Ghostscript on " + names[n]);
    t.pages += static_cast<long>(texts.size());

    // The PDF files, a page a frame of every file, over pages of `under`.
    for (bool color : {false, true}) {
        std::vector<std::string> args = {"-a", "-fpdf"};
        if (color)
            args.push_back("-r");
        args.insert(args.end(), box.begin(), box.end());
        const std::string what = joined(args) + " and the files";
        args.insert(args.end(), files.begin(), files.end());
        std::string pdf = path("frames.pdf"), over = path("over.pdf");
        gifw::result r = gifw::run(args, "", pdf);
        ASSERT_EQ(r.status, 0) << what << ": " << r.err;
        mustrun("qpdf --check " + shq(pdf));
        mustrun("qpdf " + shq(pdf) + " " + shq(over) + " --underlay " +
                shq(solidpdf(cw, ch, under, all.size())) + " --");
        for (const char *who : {"gs", "mupdf", "cairo"}) {
            std::vector<page> got = pdfrender(over, who, 72);
            ASSERT_EQ(got.size(), all.size()) << who;
            for (std::size_t n = 0; n < all.size(); n++)
                t.pixels += samepage(got[n], cw, ch, all[n], 0, 0, 1, {color, true}, under, under,
                                     std::string(who) + " on " + what + ", page " + std::to_string(n + 1));
            t.pages += static_cast<long>(all.size());
        }
    }

    // One document of many pages (-m), of every file, at level 2 and 3: on
    // the letter page, the box where the same options place it without -m.
    for (const std::vector<std::string> &level : {std::vector<std::string>{"-2"}, {"-3", "-r"}}) {
        std::vector<std::string> args = {"-a", "-m"};
        args.insert(args.end(), level.begin(), level.end());
        args.insert(args.end(), box.begin() + 1, box.end());
        std::vector<std::string> alone = args;
        alone.erase(alone.begin() + 1);
        alone.push_back(files[0]);
        std::vector<document> first = documents(mustconvert(alone).out);
        ASSERT_FALSE(first.empty());
        exactres res = resolution(first[0]);
        ASSERT_GT(res.k, 0);
        const std::string what = joined(args) + " and the files";
        args.insert(args.end(), files.begin(), files.end());
        rendering m = gs(mustconvert(args).out,
                         {"-sDEVICE=ppmraw", "-r" + std::to_string(static_cast<int>(res.dpi)),
                          "-sPAPERSIZE=letter", "-dFIXEDMEDIA"});
        ASSERT_EQ(m.status, 0) << m.err;
        ASSERT_EQ(m.err, "");
        ASSERT_EQ(m.pages.size(), all.size()) << what << ": a page a frame";
        double s = res.dpi / 72.0;
        int pw = static_cast<int>(std::lround(612 * s)), ph = static_cast<int>(std::lround(792 * s));
        int x0 = static_cast<int>(std::lround(first[0].box[0] * s));
        int y0 = ph - static_cast<int>(std::lround(first[0].box[3] * s));
        look o{level.size() == 2, level.size() == 2};
        for (std::size_t n = 0; n < all.size(); n++)
            t.pixels += samepage(m.pages[n], pw, ph, all[n], x0, y0, res.k, o, white, white,
                                 what + ", page " + std::to_string(n + 1));
        t.pages += static_cast<long>(all.size());
    }
}

// ---- GIF files made here

// One image of a made file: its place and size, its graphic control
// extension (none when `control` is false): the disposal method and the
// transparent index, or -1; a local map of `local` colors (0: none, the
// global map), interlaced or not. Its pixels are random indices.
struct piece {
    int left, top, w, h;
    int disposal = 0;
    int transparent = -1;
    int local = 0;
    bool interlaced = false;
    bool control = true;
    bool every = false; // the indices in turn, every one of the map
};

// A GIF 89a file over a global map of 8 colors.
std::string made(int screenw, int screenh, const std::vector<piece> &frames, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    bytes gif = gifw::cat({gifw::signature("89a"), gifw::screen(randommap(8, rng),
                                                                static_cast<std::uint16_t>(screenw),
                                                                static_cast<std::uint16_t>(screenh))});
    for (const piece &f : frames) {
        image im = randomimage(f.w, f.h, f.local != 0 ? f.local : 8, rng);
        if (f.local != 0)
            im.localmap = randommap(f.local, rng);
        for (std::size_t i = 0; f.every && i < im.pixels.size(); i++)
            im.pixels[i] = static_cast<std::uint8_t>(i % static_cast<std::size_t>(f.local != 0 ? f.local : 8));
        im.left = static_cast<std::uint16_t>(f.left);
        im.top = static_cast<std::uint16_t>(f.top);
        im.interlaced = f.interlaced;
        if (f.control)
            gif = gifw::cat({gif, gifw::graphiccontrol(f.disposal << 2 | (f.transparent >= 0 ? 1 : 0),
                                                       std::max(f.transparent, 0))});
        gif = gifw::cat({gif, gifw::imageblock(im, 8)});
    }
    gif.push_back(0x3B);
    std::string file = path("made.gif");
    writefile(file, gif);
    return file;
}

// A case of the table: the file, and whether Pillow and ImageMagick
// compose it by the same rules.
struct madecase {
    const char *name;
    std::string file;
    bool pillow, magick;
};

// Every case on a canvas of 24 x 20 pixels, with transparent pixels drawn
// over what each disposal method leaves. Where Pillow or ImageMagick
// follows other rules than a browser, its frames are not compared: both
// start the canvas in the background color where the first image leaves
// it unpainted, rather than transparent, and keep a frame's disposal
// method for a later image that has none; Pillow also takes disposal 4 to
// 7 for 3, clears under disposal 2 to a color where the first frame is
// opaque, and grows the canvas for any image that reaches past it, not
// only the first; ImageMagick takes a screen of 0 x 0 for the size of the
// first image, without its offset, and fails on a screen smaller than it
// and on an image wholly outside it.
std::vector<madecase> cases()
{
    std::vector<madecase> c;
    for (int d : {0, 1})
        c.push_back({d == 0 ? "disposal 0 keeps" : "disposal 1 keeps",
                     made(24, 20, {{0, 0, 16, 12, d}, {8, 6, 16, 14, d, 2}, {3, 3, 10, 10, d, 5}}, 10 + d),
                     false, false});
    c.push_back({"disposal 2 clears to transparent",
                 made(24, 20, {{0, 0, 24, 20, 1}, {0, 0, 16, 12, 2}, {8, 6, 16, 14, 2, 2}, {3, 3, 10, 10, 0, 5}}, 12),
                 false, true});
    c.push_back({"disposal 3 puts back what was under",
                 made(24, 20, {{0, 0, 24, 20, 1}, {8, 6, 16, 14, 3, 2}, {3, 3, 10, 10, 3, 5}, {6, 4, 12, 12, 0, 1}}, 13),
                 true, true});
    c.push_back({"disposal 3 on the first frame",
                 made(24, 20, {{2, 2, 12, 10, 3}, {8, 6, 16, 14, 1, 2}, {0, 0, 10, 10, 0, 5}}, 14),
                 false, false});
    c.push_back({"disposal 4 to 7 keep",
                 made(24, 20, {{0, 0, 24, 20, 4}, {8, 6, 16, 14, 7, 2}, {3, 3, 10, 10, 5, 5}, {1, 1, 4, 4, 6}}, 15),
                 false, true});
    // The disposal and the transparent index belong to the one image after
    // their extension: an image without one keeps and has no transparent
    // pixels.
    piece plain{4, 4, 16, 12};
    plain.control = false;
    c.push_back({"an image without an extension keeps",
                 made(24, 20, {{0, 0, 24, 20, 1}, {0, 0, 16, 12, 2, 1}, plain, {2, 2, 8, 8, 0, 3}}, 16),
                 false, false});
    c.push_back({"an image past the screen is clipped",
                 made(24, 20, {{0, 0, 24, 20, 1}, {18, 14, 10, 10, 2, 2}, {20, 0, 8, 30, 1, 4}, {0, 16, 30, 9, 0}}, 17),
                 false, true});
    c.push_back({"images wholly outside the screen",
                 made(24, 20, {{0, 0, 24, 20, 1}, {30, 25, 4, 4, 3}, {26, 2, 3, 3, 2}, {2, 2, 4, 4, 0}}, 26),
                 false, false});
    c.push_back({"a screen of 0 x 0 grows to the first image",
                 made(0, 0, {{3, 2, 21, 18, 1}, {0, 0, 10, 10, 0, 2}, {20, 16, 8, 8, 0}}, 18), false, false});
    c.push_back({"a smaller screen grows to the first image",
                 made(8, 5, {{4, 8, 20, 12, 1}, {10, 1, 14, 10, 0, 2}, {22, 18, 6, 6, 0}}, 19), false, false});
    piece i1{0, 0, 24, 20, 1}, i2{5, 3, 7, 13, 3, 2}, i3{2, 9, 19, 11, 2, 4};
    i1.interlaced = i2.interlaced = i3.interlaced = true;
    c.push_back({"interlaced images", made(24, 20, {i1, i2, i3, {0, 0, 4, 4}}, 20), false, true});
    c.push_back({"images of one pixel",
                 made(24, 20, {{0, 0, 1, 1}, {23, 19, 1, 1, 2}, {5, 5, 1, 1, 1}, {5, 5, 1, 1, 3, 0}, {6, 5, 1, 1, 0}}, 21),
                 false, false});
    return c;
}

// Local maps of 256 colors each: the canvas holds more than 256 colors.
std::string manycolors()
{
    return made(24, 20, {{0, 0, 24, 20, 1, -1, 256}, {0, 10, 24, 10, 1, 7, 256}, {6, 0, 12, 20, 3, -1, 128}, {0, 0, 3, 3, 0}}, 22);
}

// Canvases of every color of a map of 256 and clear pixels besides:
// unpainted beside the first image, cleared by disposal 2, left by
// disposal 3 on the first frame, so that a table of 256 entries holds the
// colors and not the clear pixels.
std::vector<std::string> fulltables()
{
    piece a{0, 0, 16, 16, 1, -1, 256}, b{0, 0, 24, 20, 1, -1, 256}, c{0, 0, 16, 16, 3, -1, 256};
    a.every = b.every = c.every = true;
    std::vector<std::string> files = {made(24, 20, {a, {16, 0, 8, 20, 2, 3}}, 23),
                                      made(24, 20, {b, {4, 4, 8, 8, 2}, {0, 0, 2, 2, 0}}, 24),
                                      made(24, 20, {c, {16, 16, 8, 4, 0}}, 25)};
    // Every gray of 256, and pixels left unpainted.
    image grays;
    grays.width = grays.height = 16;
    for (int i = 0; i < 256; i++)
        grays.pixels.push_back(static_cast<std::uint8_t>(i));
    grays.left = 4;
    files.push_back(path("grays.gif"));
    writefile(files.back(), gifw::cat({gifw::signature("89a"), gifw::screen(gifw::graymap(256), 24, 20),
                                       gifw::imageblock(grays), gifw::graphiccontrol(1, 0),
                                       gifw::imageblock(grays), {0x3B}}));
    return files;
}

} // namespace

// The table of made files: each disposal method, transparent pixels over
// what each leaves, images past the screen, screens that grow, interlaced
// images, images of one pixel, and local maps that put more than 256
// colors on the canvas; the frames as composed here, as Pillow and
// ImageMagick compose them where they follow the same rules, and every
// output of every file against them.
TEST(Composed, MadeFiles)
{
    count t;
    std::vector<std::string> files;
    for (const madecase &c : cases()) {
        SCOPED_TRACE(c.name);
        std::vector<canvas> want = composed(c.file);
        if (c.pillow)
            EXPECT_EQ(differs(want, pillowframes(c.file)), "") << "Pillow";
        if (c.magick)
            EXPECT_EQ(differs(want, magickframes(c.file)), "") << "ImageMagick";
        files.push_back(c.file);
    }
    std::string many = manycolors();
    std::vector<canvas> want = composed(many);
    std::set<std::uint32_t> colors(want[2].px.begin(), want[2].px.end());
    EXPECT_GT(colors.size(), 256u) << "the fixture puts more than 256 colors on a canvas";
    EXPECT_EQ(differs(want, pillowframes(many)), "") << "Pillow";
    EXPECT_EQ(differs(want, magickframes(many)), "") << "ImageMagick";
    files.push_back(many);
    for (const std::string &f : fulltables())
        files.push_back(f);
    provecanvases(files, t);
    t.print(testname());
}

namespace {

// A crop of a real photograph as a picture.
picture photo(int w, int h)
{
    block b = giflib(realfiles().opaque.at(0)).at(0);
    picture p{w, h, {}};
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            p.px.push_back(b.color.at(static_cast<std::size_t>(y + 40) * b.w + x + 40));
    return p;
}

} // namespace

// Animations optimized by real encoders from a photograph with a square
// moving across it: ImageMagick's -layers Optimize (images of what changed,
// transparent where the frame before shows through) and gifsicle -O3
// (from frames ImageMagick quantized, each its own map). Pillow and
// ImageMagick compose them as the program must.
TEST(Composed, OptimizedAnimations)
{
    count t;
    std::vector<picture> frames = moving(4, photo(80, 40));
    std::string ppms, gifs;
    for (const picture &p : frames) {
        ppms += shq(ppm(p)) + " ";
        gifs += shq(imagemagick(shq(ppm(p)))) + " ";
    }
    std::vector<std::string> files = {imagemagick("-delay 10 " + ppms + "-layers Optimize"),
                                      gifsicle("-O3 --colors 256 -d 10 " + gifs, true)};
    for (const std::string &f : files) {
        SCOPED_TRACE(f);
        layout l = scan(readfile(f));
        ASSERT_EQ(l.frames.size(), 4u);
        EXPECT_TRUE(l.frames[1].w < 80 || l.frames[1].h < 40) << "the encoder stored a part of the frame";
        std::vector<canvas> want = composed(f);
        EXPECT_EQ(differs(want, pillowframes(f)), "") << "Pillow";
        EXPECT_EQ(differs(want, magickframes(f)), "") << "ImageMagick";
        provecanvases({f}, t);
    }
    t.print(testname());
}

// A still, one image that covers its screen, prints under -a as before.
// Without a transparent index: byte for byte as the same file marked GIF
// 87a prints without -a, in every output. With one: every output's pages
// show the image, its transparent pixels as white paper or masked out.
TEST(Composed, Stills)
{
    count t;
    std::vector<std::string> files = {SAMPLES "/sample.gif", SAMPLES "/transparent.gif"};
    for (const std::string &f : realfiles().opaque)
        files.push_back(f);
    for (const std::string &f : realfiles().transparent)
        files.push_back(f);
    const std::vector<std::vector<std::string>> options = {
        {}, {"-2"}, {"-3"}, {"-r"}, {"-3", "-r"}, {"-e", "-l", "-w3"}, {"-s", "-c2", "-pa4"},
        {"-m", "-3"}, {"-fpdf"}, {"-fpdf", "-r", "-e"}};
    for (const std::string &f : files) {
        SCOPED_TRACE(f);
        std::vector<block> blocks = giflib(f);
        layout l = scan(readfile(f));
        ASSERT_EQ(blocks.size(), 1u);
        ASSERT_TRUE(blocks[0].left == 0 && blocks[0].top == 0 && blocks[0].w == l.screenw &&
                    blocks[0].h == l.screenh)
            << "the image covers its screen";
        if (blocks[0].transparent >= 0) {
            provecanvases({f}, t);
            continue;
        }
        std::string old = path("87a.gif");
        writefile(old, withversion(readfile(f), "87a"));
        for (std::vector<std::string> args : options) {
            args.push_back(old);
            std::string before = mustconvert(args).out;
            args.back() = f;
            args.insert(args.begin(), "-a");
            EXPECT_TRUE(mustconvert(args).out == before) << joined(args);
        }
        t.files++;
    }
    t.print(testname());
}

// Without -a nothing is composed: each image block of a GIF 87a file is
// printed alone, at its own size, and fitted into the command line's box,
// not into the box the image before it left. Each document of a file of
// images of other shapes, at offsets on a screen of their own, is byte
// for byte the document of its image alone; each PDF page draws what the
// image's own file draws.
TEST(Composed, EachImageAloneInTheBox)
{
    std::mt19937 rng(30);
    std::vector<rgb> map = randommap(256, rng);
    std::vector<image> ims = {randomimage(40, 20, 256, rng), randomimage(20, 40, 256, rng),
                              randomimage(30, 30, 256, rng)};
    ims[0].left = 5;
    ims[0].top = 5;
    ims[1].left = 30;
    ims[2].interlaced = true;
    auto file = [&](const std::vector<image> &images) {
        bytes gif = gifw::cat({gifw::signature(), gifw::screen(map, 60, 40)});
        for (const image &im : images)
            gif = gifw::cat({gif, gifw::imageblock(im)});
        gif.push_back(0x3B);
        std::string name = path("images.gif");
        writefile(name, gif);
        return name;
    };
    std::string all = file(ims);
    std::vector<std::string> alone;
    for (const image &im : ims)
        alone.push_back(file({im}));
    const std::vector<std::vector<std::string>> options = {
        {}, {"-e"}, {"-l"}, {"-w3", "-h2"}, {"-e", "-l", "-w2"}, {"-2"}, {"-3", "-r"}, {"-pa4"}};
    for (std::vector<std::string> args : options) {
        args.push_back(all);
        std::vector<document> docs = documents(mustconvert(args).out);
        ASSERT_EQ(docs.size(), ims.size()) << joined(args);
        for (std::size_t n = 0; n < ims.size(); n++) {
            EXPECT_TRUE(docs[n].w == ims[n].width && docs[n].h == ims[n].height) << joined(args);
            args.back() = alone[n];
            std::vector<document> one = documents(mustconvert(args).out);
            ASSERT_EQ(one.size(), 1u);
            EXPECT_TRUE(docs[n].text == one[0].text) << joined(args) << ": image " << n;
        }
    }
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{{"-fpdf"}, {"-fpdf", "-e", "-l", "-w2"}}) {
        args.push_back(all);
        pdfread::file pdf = pdfread::read(mustconvert(args).out);
        ASSERT_EQ(pdf.fault, "");
        ASSERT_EQ(pdf.pages.size(), ims.size()) << joined(args);
        for (std::size_t n = 0; n < ims.size(); n++) {
            args.back() = alone[n];
            pdfread::file one = pdfread::read(mustconvert(args).out);
            ASSERT_EQ(one.pages.size(), 1u);
            const pdfread::page &p = pdf.pages[n], &q = one.pages[0];
            EXPECT_TRUE(std::equal(p.box, p.box + 4, q.box) && p.content == q.content &&
                        p.im.width == q.im.width && p.im.height == q.im.height &&
                        p.im.lookup == q.im.lookup && p.im.samples == q.im.samples)
                << joined(args) << ": page " << n + 1;
        }
    }
}

// A canvas of red, green and blue as wide as rows of them reach past 64
// KiB (24000 pixels, 72000 bytes a row): two frames side by side, each with
// a map of its own of 256 colors, whose rows the predictors make small, so
// that the row above the first, which they read, must be as wide as the
// row.
TEST(Composed, WideRedGreenBlue)
{
    constexpr int w = 12000, h = 24;
    std::vector<std::vector<rgb>> maps(2);
    std::vector<image> frames(2);
    // Each row the one above it one index on: rows of noise that repeat
    // nothing of the row above but the step, which the Up predictor makes
    // a few bytes over and over.
    std::mt19937 rng(86);
    std::vector<int> noise(w);
    for (int &v : noise)
        v = static_cast<int>(rng() % 256);
    for (int q = 0; q < 2; q++) {
        for (int i = 0; i < 256; i++)
            maps[q].push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>((i * 7 + q * 50) % 256),
                               static_cast<std::uint8_t>(255 - i)});
        frames[q] = {.width = w, .height = h, .localmap = maps[q], .left = static_cast<std::uint16_t>(q * w)};
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                frames[q].pixels.push_back(static_cast<std::uint8_t>((noise[static_cast<std::size_t>(x)] + y + q) & 255));
    }
    std::string file = path("widergb.gif");
    writefile(file, gifw::cat({gifw::signature("89a"), gifw::screen({}, 2 * w, h), gifw::imageblock(frames[0]),
                               gifw::imageblock(frames[1]), {0x3B}}));
    gifw::result out = gifw::run({"-a", "-3", "-r", "-e", "-w" + inches(2 * w), "-h" + inches(h), file});
    ASSERT_EQ(out.status, 0) << out.err;
    std::vector<document> docs = documents(out.out);
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_NE(docs[1].text.find("/DeviceRGB"), std::string::npos) << "the second page is not in red, green and blue";
    EXPECT_NE(docs[1].text.find("/Predictor 15"), std::string::npos) << "the second page's rows have no predictors";
    rendering r = gs(docs[1].text, {"-sDEVICE=ppmraw", "-r72", "-dEPSCrop"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.pages.size(), 1u);
    const page &pg = r.pages[0];
    ASSERT_EQ(pg.w, 2 * w);
    ASSERT_EQ(pg.h, h);
    long bad = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < 2 * w; x++) {
            const image &f = frames[x / w];
            rgb c = maps[x / w][f.pixels[static_cast<std::size_t>(y) * w + x % w]];
            bad += pg.color(x, y) != (std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b);
        }
    EXPECT_EQ(bad, 0) << "device pixels of the canvas of red, green and blue differ";
}
