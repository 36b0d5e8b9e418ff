// Damaged real files: photographs and an optimized animation cut short,
// without their trailer, with image data running on past the last pixel,
// with one byte of their data changed; under -a the status, the line and
// the documents; under -k the picture as Ghostscript, MuPDF and poppler
// render it: the rows decoded those of the whole file, the rest paper.
// And the command lines of several files and options after them.
#include "pdfread.h"
#include "tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

using namespace tools;
using gifw::blockat;
using gifw::blocksof;

namespace {

gifw::result run(const std::vector<std::string> &args)
{
    return gifw::run(args);
}

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The files: two photographs (one with a transparent index), one stored
// interlaced by gifsicle, and an animation of a square moving over a
// photograph, optimized by ImageMagick (frames of part of the screen).
struct realcase {
    std::string name, file;
};

std::vector<realcase> realcases()
{
    static std::vector<realcase> all;
    if (!all.empty())
        return all;
    const realset &real = realfiles();
    all.push_back({"photo", real.opaque.at(0)});
    all.push_back({"transparent", real.transparent.at(0)});
    all.push_back({"interlaced", gifsicle("-i " + shq(real.opaque.at(1)))});
    block b = giflib(real.opaque.at(0)).at(0);
    picture base{90, 60, {}};
    for (int y = 0; y < 60; y++)
        for (int x = 0; x < 90; x++)
            base.px.push_back(b.color.at(static_cast<std::size_t>(y + 20) * b.w + x + 20));
    std::string ppms;
    for (const picture &p : moving(4, base))
        ppms += shq(ppm(p)) + " ";
    all.push_back({"animation", imagemagick("-delay 10 " + ppms + "-layers Optimize")});
    return all;
}

std::string named(const bytes &b, const std::string &name)
{
    return gifw::tempfile(b, name);
}

// The documents of a PostScript run: the text of each, from its "%!" to
// the next one's.
std::vector<std::string> psdocuments(const std::string &out)
{
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at != std::string::npos && at < out.size(); at = out.find("\n%!", at)) {
        if (at > 0)
            at++;
        starts.push_back(at);
        at++;
    }
    std::vector<std::string> docs;
    for (std::size_t k = 0; k < starts.size(); k++)
        docs.push_back(out.substr(starts[k], (k + 1 < starts.size() ? starts[k + 1] : out.size()) - starts[k]));
    return docs;
}

const std::vector<std::vector<std::string>> modes = {{"-a"}, {"-a", "-3"}, {"-a", "-fpdf"}};

bool ispdf(const std::vector<std::string> &mode)
{
    return std::find(mode.begin(), mode.end(), "-fpdf") != mode.end();
}

} // namespace

// Cut at a quarter, half, three quarters and 99 % of its bytes, a file
// ends inside an image (or an extension): status 255, the one line that
// says where, naming the file, and the documents (pages) of the images
// before it as the whole file's; a frame drawn onto the canvas leaves
// nothing of itself, one that is its own page at most its header.
TEST(Damaged, CutRealFiles)
{
    for (const realcase &c : realcases()) {
        const bytes whole = readfile(c.file);
        const std::vector<blockat> blocks = blocksof(whole);
        for (int percent : {25, 50, 75, 99}) {
            std::size_t n = whole.size() * static_cast<std::size_t>(percent) / 100;
            bytes b(whole.begin(), whole.begin() + static_cast<long>(n));
            std::string file = named(b, c.name + "-" + std::to_string(percent) + ".gif");
            int images = 0;
            std::string where;
            for (const blockat &k : blocks) {
                if (k.at >= n || k.type == 0x3B)
                    break;
                images += k.type == 0x2C;
                if (k.end > n)
                    where = k.type == 0x2C ? "the file ends inside image " + std::to_string(images)
                                           : "the file ends inside an extension after image " + std::to_string(images);
            }
            ASSERT_NE(where, "") << c.name << " " << percent;
            const int before = where.find("extension") != std::string::npos ? images : images - 1;
            for (const auto &mode : modes) {
                SCOPED_TRACE(c.name + " " + std::to_string(percent) + "% " + mode.back());
                gifw::result all = run(plus(mode, {c.file}));
                ASSERT_EQ(all.status, 0);
                gifw::result r = run(plus(mode, {file}));
                EXPECT_EQ(r.status, 255);
                EXPECT_EQ(r.err, "vorlant: " + file + ": " + where + "\n");
                if (ispdf(mode)) {
                    pdfread::file got = pdfread::read(r.out), want = pdfread::read(all.out);
                    if (before == 0) {
                        EXPECT_EQ(r.out, "");
                        continue;
                    }
                    ASSERT_EQ(got.fault, "");
                    ASSERT_EQ(got.pages.size(), static_cast<std::size_t>(before));
                    std::string pdf = path(c.name + "-cut.pdf");
                    writefile(pdf, r.out);
                    EXPECT_EQ(sh("qpdf --check " + shq(pdf)).status, 0);
                    std::vector<page> seen = pdfrender(pdf, "gs", 36);
                    std::string wholepdf = path(c.name + "-whole.pdf");
                    writefile(wholepdf, all.out);
                    std::vector<page> full = pdfrender(wholepdf, "gs", 36);
                    ASSERT_EQ(seen.size(), static_cast<std::size_t>(before));
                    for (std::size_t p = 0; p < seen.size(); p++)
                        EXPECT_TRUE(seen[p].c == full.at(p).c) << "page " << p + 1;
                } else {
                    std::vector<std::string> docs = psdocuments(all.out);
                    std::string want;
                    for (int d = 0; d < before; d++)
                        want += docs.at(static_cast<std::size_t>(d));
                    ASSERT_EQ(r.out.compare(0, want.size(), want), 0);
                    // After them nothing, or the failing image's header:
                    // the start of its document in the whole run.
                    // At level 3 the whole run's header chose its image
                    // dictionary from the image; up to it they agree.
                    std::string rest = r.out.substr(want.size());
                    const std::string space = ">] setcolorspace\n";
                    if (mode.back() == "-3" && rest.rfind(space) != std::string::npos)
                        rest.resize(rest.rfind(space) + space.size());
                    if (!rest.empty())
                        EXPECT_EQ(docs.at(static_cast<std::size_t>(before)).compare(0, rest.size(), rest), 0);
                }
            }
        }
    }
}

// Without its trailer, or with the first image's data running on past its
// last pixel (the data of a row more), a file is whole under -a: exit 0,
// nothing on standard error, and byte for byte the whole file's output, in
// every mode; under -k too. Without -a the data past the last pixel are
// still the wrong size.
TEST(Damaged, TrailerMissingAndDataPastTheEnd)
{
    for (const realcase &c : realcases()) {
        const bytes whole = readfile(c.file);
        bytes notrailer(whole.begin(), whole.end() - 1);
        // The first image again, its indices and a row more.
        const std::vector<blockat> blocks = blocksof(whole);
        const blockat &first = *std::find_if(blocks.begin(), blocks.end(), [](const blockat &k) { return k.type == 0x2C; });
        block im = giflib(c.file).at(0);
        // In the order the data hold the rows: an interlaced image's passes.
        std::vector<std::uint8_t> more;
        auto row = [&](int d) {
            more.insert(more.end(), im.index.begin() + d * im.w, im.index.begin() + (d + 1) * im.w);
        };
        if (whole[first.at + 9] & 0x40) {
            for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
                for (int d = start; d < im.h; d += step)
                    row(d);
        } else {
            for (int d = 0; d < im.h; d++)
                row(d);
        }
        row(0);
        const int mincode = whole[first.data - 1];
        bytes past(whole.begin(), whole.begin() + static_cast<long>(first.data - 1));
        past = gifw::cat({past, gifw::imagedata(mincode, gifw::lzw(more, mincode)),
                          bytes(whole.begin() + static_cast<long>(first.end), whole.end())});
        const std::string cutfile = named(notrailer, c.name + "-notrailer.gif"),
                          pastfile = named(past, c.name + "-past.gif");
        for (auto mode : modes) {
            SCOPED_TRACE(c.name + " " + mode.back());
            gifw::result all = run(plus(mode, {c.file}));
            ASSERT_EQ(all.status, 0);
            for (const std::string &f : {cutfile, pastfile}) {
                SCOPED_TRACE(f);
                for (const auto &m : {mode, plus({"-k"}, mode)}) {
                    gifw::result r = run(plus(m, {f}));
                    EXPECT_EQ(r.status, 0);
                    EXPECT_EQ(r.err, "");
                    EXPECT_TRUE(r.out == all.out);
                }
            }
        }
        if (readfile(c.file)[4] == '7') {
            gifw::result r = run({pastfile});
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.err, "vorlant: raster has the wrong size\n");
        }
    }
}

namespace {

// The rows of image 1 that a run under -k painted, from its warning line:
// "vorlant: FILE: warning: MESSAGE, after R of its H rows; the rest is
// left unpainted".
int rowsreached(const std::string &err, const std::string &file, const std::string &message, int height)
{
    std::smatch m;
    const std::string lead = "vorlant: " + file + ": warning: " + message + ", after ";
    if (err.compare(0, lead.size(), lead) != 0)
        return -1;
    std::string tail = err.substr(lead.size());
    if (!std::regex_match(tail, m, std::regex("([0-9]+) of its ([0-9]+) rows; the rest is left unpainted\n")))
        return -1;
    if (std::stoi(m[2]) != height)
        return -1;
    return std::stoi(m[1]);
}

// The display row whose pixels row `d` of an interlaced image of `h` rows
// shows when `stored` rows of its data were decoded: itself when it was
// reached, else the nearest row above it of a coarser pass that was: d & ~1,
// d & ~3 or d & ~7; -1 where none is: paper.
int shownrow(int d, int h, int stored, bool interlaced)
{
    if (!interlaced)
        return d < stored ? d : -1;
    std::vector<int> order;
    for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
        for (int r = start; r < h; r += step)
            order.push_back(r);
    auto reached = [&](int r) {
        return std::find(order.begin(), order.begin() + stored, r) != order.begin() + stored;
    };
    for (int mask : {0, 1, 3, 7})
        if (reached(d & ~mask))
            return d & ~mask;
    return -1;
}

// The display row of stored row `stored` of an image of `h` rows.
int displayrow(int stored, int h, bool interlaced)
{
    if (!interlaced)
        return stored;
    int k = 0;
    for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
        for (int r = start; r < h; r += step)
            if (k++ == stored)
                return r;
    return -1;
}

} // namespace

// Under -k a still photograph cut at a quarter, half and three quarters
// of its bytes prints what decodes, with one warning and status 0: as
// Ghostscript renders its PostScript figure, and Ghostscript, MuPDF and
// poppler its PDF, at a pixel a point, every row the data reached is the
// whole file's, an interlaced image's rows not reached show the pass above
// them, and the rest is paper. On the whole file -k writes byte for byte
// the output without it.
TEST(Damaged, SalvagedRowsAreTheWholeFilesRest)
{
    const std::vector<realcase> all = realcases();
    for (const realcase &c : all) {
        if (c.name != "photo" && c.name != "interlaced")
            continue;
        const bytes whole = readfile(c.file);
        block im = giflib(c.file).at(0);
        const std::vector<blockat> blocks = blocksof(whole);
        const blockat &first = *std::find_if(blocks.begin(), blocks.end(), [](const blockat &k) { return k.type == 0x2C; });
        const bool interlaced = whole[first.at + 9] & 0x40;
        const std::vector<std::string> box = {"-e", "-w" + std::to_string(im.w / 72.0),
                                              "-h" + std::to_string(im.h / 72.0)};
        for (const auto &mode : {std::vector<std::string>{"-r"}, std::vector<std::string>{"-r", "-fpdf"},
                                 std::vector<std::string>{"-r", "-3"}}) {
            std::vector<std::string> options = plus(box, mode);
            gifw::result plain = run(plus(plus({"-a"}, options), {c.file}));
            ASSERT_EQ(plain.status, 0);
            gifw::result kept = run(plus(plus({"-k"}, options), {c.file}));
            EXPECT_EQ(kept.status, 0);
            EXPECT_EQ(kept.err, "");
            EXPECT_TRUE(kept.out == plain.out) << c.name << " " << mode.back();
            const bool pdf = ispdf(mode);
            auto renderings = [&](const std::string &out, const std::string &name) {
                std::vector<std::vector<page>> r;
                std::string f = path(name + (pdf ? ".pdf" : ".eps"));
                writefile(f, out);
                if (pdf) {
                    for (const char *interpreter : {"gs", "mupdf", "cairo"})
                        r.push_back(pdfrender(f, interpreter, 72));
                } else {
                    rendering g = gs(out, {"-sDEVICE=ppmraw", "-r72", "-dEPSCrop"});
                    EXPECT_EQ(g.status, 0) << g.err;
                    r.push_back(g.pages);
                }
                return r;
            };
            const auto full = renderings(plain.out, c.name + "-whole");
            for (int percent : {25, 50, 75}) {
                SCOPED_TRACE(c.name + " " + std::to_string(percent) + "% " + mode.back());
                std::size_t n = whole.size() * static_cast<std::size_t>(percent) / 100;
                std::string file = named(bytes(whole.begin(), whole.begin() + static_cast<long>(n)),
                                         c.name + "-k" + std::to_string(percent) + ".gif");
                gifw::result r = run(plus(plus({"-k"}, options), {file}));
                EXPECT_EQ(r.status, 0);
                int stored = rowsreached(r.err, file, "the file ends inside image 1", im.h);
                ASSERT_GT(stored, 0) << r.err;
                ASSERT_LT(stored, im.h);
                const auto seen = renderings(r.out, c.name + "-cut");
                ASSERT_EQ(seen.size(), full.size());
                for (std::size_t i = 0; i < seen.size(); i++) {
                    ASSERT_EQ(seen[i].size(), 1u);
                    ASSERT_EQ(full[i].size(), 1u);
                    const page &got = seen[i][0], &want = full[i][0];
                    ASSERT_EQ(got.w, im.w);
                    ASSERT_EQ(got.h, im.h);
                    ASSERT_EQ(want.w, im.w);
                    // The row the data broke off in: its pixels reached
                    // (a run from the left) are the whole file's, the
                    // others paper.
                    const int partial = displayrow(stored, im.h, interlaced);
                    long wrong = 0;
                    for (int y = 0; y < im.h; y++) {
                        int from = shownrow(y, im.h, stored, interlaced);
                        int x = 0;
                        if (y == partial) {
                            while (x < im.w && got.color(x, y) == want.color(x, y))
                                x++;
                            from = -1;
                        }
                        for (; x < im.w; x++)
                            wrong += got.color(x, y) != (from < 0 ? 0xFFFFFFu : want.color(x, from));
                    }
                    EXPECT_EQ(wrong, 0) << "renderer " << i << ", " << stored << " rows decoded";
                }
            }
        }
    }
}
