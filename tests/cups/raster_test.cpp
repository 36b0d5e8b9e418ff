// The raster queue's filter run as CUPS runs it, without a scheduler:
// vorlantraster with the printer's PPD and the job's options writes the
// raster, and the same job through vorlantpdf (and so pdftopdf) writes the
// PDF a PDF queue would print, which Ghostscript renders at the raster's
// resolution. The jobs here put every edge of an image and of a border on
// a device pixel's edge (the resolution 288 dpi, four device pixels a
// point; images at 72 pixels an inch, scaled by a half or a quarter), so
// that the two agree exactly: every page is compared whole, pixel for
// pixel, and every page header field a printer reads is checked.
#include "gifwrite.h"
#include "run.h"
#include "support.h"

#include <cups/raster.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace gifw;

namespace {

// ---- files and commands

using cupssupport::readfile;
using cupssupport::scratch;
using cupssupport::shellword;

std::string writefile(const std::string &name, const std::string &text)
{
    return tempfile(bytes(text.begin(), text.end()), name);
}

std::string giffile(const std::string &name, const bytes &data)
{
    return tempfile(data, name);
}

struct ran {
    int status = -1;
    std::string err;
};

// A shell command, its standard output into `out`, its standard error
// captured.
ran sh(const std::string &command, const std::string &out)
{
    std::string err = scratch() + "/sh.err";
    int status = std::system(("( " + command + " ) >'" + out + "' 2>'" + err + "' </dev/null").c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), readfile(err)};
}

// ---- the printer

// A driverless printer's PPD as lpadmin -m everywhere makes it, cut down:
// color, letter and A4 with margins of a quarter inch at the sides and
// half an inch at the top and bottom, 300 or 600 dpi; `more` is added, and
// each pair of `changes` replaces a line.
std::string ppdfile(const std::string &name, const std::string &more = "",
                    const std::vector<std::pair<std::string, std::string>> &changes = {})
{
    std::string text = "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
                       "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n*PCFileName: \"TEST.PPD\"\n"
                       "*Manufacturer: \"Test\"\n*Product: \"(Test)\"\n*ModelName: \"Test\"\n"
                       "*ShortNickName: \"Test\"\n*NickName: \"Test\"\n*PSVersion: \"(3010.000) 0\"\n"
                       "*LanguageLevel: \"3\"\n*ColorDevice: True\n*DefaultColorSpace: RGB\n"
                       "*FileSystem: False\n*Throughput: \"1\"\n*TTRasterizer: Type42\n*cupsVersion: 2.4\n"
                       "*cupsFilter2: \"image/pwg-raster image/pwg-raster 100 -\"\n"
                       "*OpenUI *PageSize: PickOne\n*DefaultPageSize: Letter\n"
                       "*PageSize Letter/US Letter: \"<</PageSize[612 792]>>setpagedevice\"\n"
                       "*PageSize A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n*CloseUI: *PageSize\n"
                       "*OpenUI *PageRegion: PickOne\n*DefaultPageRegion: Letter\n"
                       "*PageRegion Letter/US Letter: \"<</PageSize[612 792]>>setpagedevice\"\n"
                       "*PageRegion A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n*CloseUI: *PageRegion\n"
                       "*DefaultImageableArea: Letter\n*ImageableArea Letter/US Letter: \"18 36 594 756\"\n"
                       "*ImageableArea A4/A4: \"18 36 577 806\"\n*DefaultPaperDimension: Letter\n"
                       "*PaperDimension Letter/US Letter: \"612 792\"\n*PaperDimension A4/A4: \"595 842\"\n"
                       "*OpenUI *ColorModel: PickOne\n*DefaultColorModel: RGB\n"
                       "*ColorModel RGB/Color: \"<</cupsColorSpace 19/cupsBitsPerColor 8/cupsColorOrder 0>>setpagedevice\"\n"
                       "*ColorModel Mono/Mono: \"<</cupsColorSpace 18/cupsBitsPerColor 8/cupsColorOrder 0>>setpagedevice\"\n"
                       "*CloseUI: *ColorModel\n"
                       "*OpenUI *Resolution: PickOne\n*DefaultResolution: 300dpi\n"
                       "*Resolution 300dpi: \"<</HWResolution[300 300]>>setpagedevice\"\n"
                       "*Resolution 600dpi: \"<</HWResolution[600 600]>>setpagedevice\"\n"
                       "*CloseUI: *Resolution\n"
                       "*OpenUI *MediaType: PickOne\n*DefaultMediaType: Stationery\n"
                       "*MediaType Stationery/Plain: \"<</MediaType(Stationery)>>setpagedevice\"\n"
                       "*MediaType Photographic/Photo: \"<</MediaType(Photographic)>>setpagedevice\"\n"
                       "*CloseUI: *MediaType\n";
    for (const auto &[from, to] : changes) {
        std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos)
            text.replace(at, from.size(), to);
    }
    return writefile(name + ".ppd", text + more);
}

// A duplex unit: the PPD's Duplex option, with one side by default, and
// copies made by hand (pdftopdf makes them).
const std::string duplexoption = "*cupsManualCopies: True\n*OpenUI *Duplex: PickOne\n*DefaultDuplex: None\n"
                                 "*Duplex None/Off: \"<</Duplex false>>setpagedevice\"\n"
                                 "*Duplex DuplexNoTumble/Long Edge: \"<</Duplex true/Tumble false>>setpagedevice\"\n"
                                 "*Duplex DuplexTumble/Short Edge: \"<</Duplex true/Tumble true>>setpagedevice\"\n"
                                 "*CloseUI: *Duplex\n";

// ---- pages

// A page: its header as libcups reads it back (for a raster page) and its
// pixels, top row first, gray or red, green and blue.
struct page {
    cups_page_header2_t header{};
    unsigned width = 0, height = 0, channels = 0;
    std::vector<std::uint8_t> pixels;
};

// Every page of a PWG or Apple raster file, read with libcups's reader.
std::vector<page> readraster(const std::string &path)
{
    std::vector<page> pages;
    for (cupssupport::rasterpage &r : cupssupport::readraster(path)) {
        page p;
        p.header = r.header;
        p.width = r.header.cupsWidth;
        p.height = r.header.cupsHeight;
        p.channels = r.header.cupsBitsPerPixel / 8;
        p.pixels = std::move(r.pixels);
        pages.push_back(std::move(p));
    }
    return pages;
}

// A PDF's pages as Ghostscript renders them (cupssupport::renderpdf).
std::vector<page> pdfpages(const std::string &pdf, unsigned xdpi, unsigned ydpi, bool color)
{
    std::vector<page> pages;
    for (cupssupport::rendered &r : cupssupport::renderpdf(pdf, xdpi, ydpi, color)) {
        page p;
        p.width = r.width;
        p.height = r.height;
        p.channels = r.channels;
        p.pixels = std::move(r.pixels);
        pages.push_back(std::move(p));
    }
    return pages;
}

// Two pages the same size with the same pixels (a gray page's calibrated
// gray renders some levels one off); else how many differ, and the first.
::testing::AssertionResult samepixels(const page &ours, const page &theirs)
{
    if (ours.width != theirs.width || ours.height != theirs.height || ours.channels != theirs.channels)
        return ::testing::AssertionFailure() << "raster " << ours.width << "x" << ours.height << "x"
                                             << ours.channels << ", rendered " << theirs.width << "x"
                                             << theirs.height << "x" << theirs.channels;
    const int off = ours.channels == 1 ? 1 : 0;
    long differ = 0;
    std::size_t first = 0;
    for (std::size_t i = 0; i < ours.pixels.size(); i++)
        if (std::abs(ours.pixels[i] - theirs.pixels[i]) > off && differ++ == 0)
            first = i;
    if (differ == 0)
        return ::testing::AssertionSuccess();
    std::size_t pixel = first / ours.channels;
    return ::testing::AssertionFailure() << differ << " samples differ, the first at x " << pixel % ours.width
                                         << " y " << pixel / ours.width << ": " << int(ours.pixels[first])
                                         << " where the rendered page has " << int(theirs.pixels[first]);
}

// ---- the pictures

// 60 x 40 in the gray `gray`, its top left quarter black and a white
// column and row through its middle, so that a page moved, turned or cut
// short shows it.
bytes picture(std::uint8_t gray)
{
    std::vector<std::uint8_t> px(60 * 40, 1);
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 60; x++)
            px[std::size_t(y) * 60 + x] = x < 30 && y < 20 ? 0 : x == 45 || y == 30 ? 2 : 1;
    return imageblock(
        {.width = 60, .height = 40, .pixels = px, .localmap = {{0, 0, 0}, {gray, gray, gray}, {255, 255, 255}, {}}},
        0);
}

// `count` pictures, each a gray of its own.
std::string pictures(const std::string &name, int count)
{
    bytes all = cat({signature(), screen({}, 60, 40)});
    for (int k = 0; k < count; k++) {
        bytes one = picture(static_cast<std::uint8_t>(16 + k * 200 / count));
        all.insert(all.end(), one.begin(), one.end());
    }
    all.push_back(0x3B);
    return giffile(name, all);
}

// ---- jobs

// A job for the raster queue and the same job for the PDF queue: the
// printer's PPD, the raster's format, the job's copies and options; the
// resolution and color of the pages, and which rendered page each of the
// raster's pages is (from 0), the copies taken into account; the ERROR:
// line of a job that fails.
struct rastercase {
    const char *name;
    std::string ppd, gif;
    const char *format; // image/pwg-raster or image/urf
    int copies;
    std::string options;
    unsigned xdpi, ydpi;
    bool color;
    std::vector<int> pages;
    std::string message = "";
    bool duplex = false, tumble = false;
    std::string mediatype = "Stationery";
};

// The filter's run for a job, its output in `out`; without a PPD where
// the case names none.
// In the sanitizer build the filters run under LeakSanitizer, and libcups
// leaks a few bytes of its own in cupsMarkOptions for the options it maps
// through the PPD cache (sides, media): that leak is suppressed, found by
// the whole stack of the allocation, which the fast unwinder does not see
// through libcups.
ran filter(const char *program, const rastercase &c, const std::string &out)
{
    static const std::string sanitizer =
        CUPS_SANITIZED ? "ASAN_OPTIONS=fast_unwind_on_malloc=0 LSAN_OPTIONS=suppressions=" +
                             shellword(writefile("lsan.supp", "leak:_ppdCacheCreateWithPPD\n")) + " "
                       : "";
    const std::string ppd = c.ppd.empty() ? "env -u PPD " : "PPD=" + shellword(c.ppd) + " ";
    return sh(sanitizer + ppd + "FINAL_CONTENT_TYPE=" + c.format + " " + program + " 1 user " +
                  c.name + " " + std::to_string(c.copies) + " " + shellword(c.options) + " " + shellword(c.gif),
              out);
}

// A job's raster pages against its PDF's, rendered: each the same, pixel
// for pixel, with the header a printer reads.
void printraster(const rastercase &c)
{
    SCOPED_TRACE(c.name);
    const std::string raster = scratch() + "/" + c.name + ".ras", pdf = scratch() + "/" + c.name + ".pdf";
    ran ours = filter(RASTERFILTER, c, raster);
    // The printer makes no copies: on both sides of the sheet pdftopdf
    // makes them (its PPD says it makes them by hand), with the blank
    // backs that keep each copy's first page on a front; otherwise the
    // PDF has each page once.
    rastercase once = c;
    once.copies = c.duplex ? c.copies : 1;
    ran theirs = filter(PDFFILTER, once, pdf);
    if (c.message.empty()) {
        EXPECT_EQ(ours.status, 0) << ours.err;
        EXPECT_EQ(theirs.status, 0) << theirs.err;
    } else {
        EXPECT_NE(ours.status, 0);
        EXPECT_NE(ours.err.find("\nERROR: " + c.message + "\n"), std::string::npos) << ours.err;
        EXPECT_NE(theirs.err.find("\nERROR: " + c.message + "\n"), std::string::npos) << theirs.err;
    }
    std::vector<page> pages = readraster(raster), rendered = pdfpages(pdf, c.xdpi, c.ydpi, c.color);
    ASSERT_EQ(pages.size(), c.pages.size());
    // Apple raster's file header says how many pages follow; so does
    // every PWG raster page.
    const std::string head = readfile(raster).substr(0, 12);
    const bool apple = std::string(c.format) == "image/urf";
    EXPECT_EQ(head.substr(0, 4), apple ? "UNIR" : "RaS2");
    if (apple && head.size() == 12)
        EXPECT_EQ(static_cast<unsigned char>(head[11]), pages.size());
    for (std::size_t k = 0; k < pages.size(); k++) {
        SCOPED_TRACE("page " + std::to_string(k + 1));
        const cups_page_header2_t &h = pages[k].header;
        if (!apple)
            EXPECT_EQ(h.cupsInteger[CUPS_RASTER_PWG_TotalPageCount], pages.size());
        EXPECT_EQ(h.HWResolution[0], c.xdpi);
        EXPECT_EQ(h.HWResolution[1], c.ydpi);
        EXPECT_EQ(h.cupsBitsPerColor, 8u);
        EXPECT_EQ(h.cupsColorSpace, c.color ? CUPS_CSPACE_SRGB : CUPS_CSPACE_SW);
        EXPECT_EQ(h.Duplex, c.duplex ? 1u : 0u);
        EXPECT_EQ(h.Tumble, c.tumble ? 1u : 0u);
        if (!apple) {
            // As CUPS's raster filters fill them from the PPD.
            EXPECT_EQ(h.NumCopies, 1u);
            EXPECT_STREQ(h.MediaType, c.mediatype.c_str());
            if (!c.ppd.empty())
                EXPECT_STREQ(h.cupsPageSizeName, "Letter");
        }
        ASSERT_LT(static_cast<std::size_t>(c.pages[k]), rendered.size());
        const page &want = rendered[static_cast<std::size_t>(c.pages[k])];
        // pdftopdf's blank back of a sheet of several pages is the size of
        // the sheet's page lying across: blank paper all the same.
        auto blank = [](const page &p) { return std::all_of(p.pixels.begin(), p.pixels.end(), [](std::uint8_t v) { return v == 255; }); };
        if (blank(want))
            EXPECT_TRUE(blank(pages[k]));
        else
            EXPECT_TRUE(samepixels(pages[k], want));
    }
}

} // namespace

// Pages and sheets as the PDF queue prints them: one image a sheet at
// another resolution across than down (the job's or the PPD's); several a
// sheet, as pdftopdf lays them out; borders, thin and thick, at the
// resolutions where a line lies inside one device pixel, across two, and
// more; a gray color model on a color printer; the copies the printer does
// not make, counted in the page headers; a transparent index that holds
// for its own image alone.
TEST(RasterQueue, SameAsPdf)
{
    const std::string ppd = ppdfile("color"), three = pictures("three.gif", 3),
                      five = pictures("five.gif", 5), sixteen = pictures("sixteen.gif", 16);
    const std::string mono = ppdfile("mono", "", {{"*DefaultColorModel: RGB", "*DefaultColorModel: Mono"}});
    // The way a sheet's page that lies across it is turned onto it.
    const std::string plus90 = ppdfile("plus90", "*LandscapeOrientation: Plus90\n"),
                      minus90 = ppdfile("minus90", "*LandscapeOrientation: Minus90\n");
    // A printer that prints both sides unless the job says otherwise.
    std::string longedge = duplexoption;
    longedge.replace(longedge.find("*DefaultDuplex: None"), 20, "*DefaultDuplex: DuplexNoTumble");
    const std::string duplex = ppdfile("duplex", duplexoption), duplexed = ppdfile("duplexed", longedge);
    const std::string wide = ppdfile("wide", "",
                                     {{"*DefaultResolution: 300dpi", "*DefaultResolution: 600x300dpi"},
                                      {"*Resolution 300dpi: \"<</HWResolution[300 300]>>setpagedevice\"",
                                       "*Resolution 600x300dpi: \"<</HWResolution[600 300]>>setpagedevice\""}});
    // White pictures: the page shows the border alone.
    bytes white = cat({signature(), screen({{255, 255, 255}, {255, 255, 255}}, 60, 40)});
    for (int k = 0; k < 3; k++) {
        bytes one = imageblock({.width = 60, .height = 40, .pixels = std::vector<std::uint8_t>(60 * 40, 0)}, 2);
        white.insert(white.end(), one.begin(), one.end());
    }
    white.push_back(0x3B);
    const std::string blank = giffile("white.gif", white);
    // The first image's graphic control makes its index 1 transparent;
    // the second, all index 1, has none, and is gray.
    std::vector<std::uint8_t> ones(60 * 40, 1);
    const std::string transparent = giffile(
        "transparent.gif",
        cat({signature("89a"), screen({{0, 0, 0}, {96, 96, 96}}, 60, 40), graphiccontrol(1, 1), picture(64),
             imageblock({.width = 60, .height = 40, .pixels = ones}, 2), {0x3B}}));
    const std::string at288 = "ppi=72 printer-resolution=288dpi ";
    const char *pwg = "image/pwg-raster", *urf = "image/urf";
    const std::vector<rastercase> cases = {
        {"oneUp", ppd, three, pwg, 1, at288 + "print-color-mode=monochrome", 288, 288, false, {0, 1, 2}},
        {"oneUpColor", ppd, three, urf, 1, at288, 288, 288, true, {0, 1, 2}},
        {"wideJob", ppd, three, pwg, 1, "ppi=75 position=top-left printer-resolution=600x300dpi", 600, 300, true,
         {0, 1, 2}},
        {"widePrinter", wide, three, pwg, 1, "ppi=75 position=top-left", 600, 300, true, {0, 1, 2}},
        {"monoModel", mono, three, pwg, 1, at288, 288, 288, false, {0, 1, 2}},
        {"twoUp", ppd, five, pwg, 1, at288 + "number-up=2", 288, 288, true, {0, 1, 2}},
        {"fourUp", ppd, five, pwg, 1, at288 + "number-up=4 print-color-mode=monochrome", 288, 288, false, {0, 1}},
        {"fourUpBorder", ppd, five, pwg, 1, at288 + "number-up=4 page-border=double-thick", 288, 288, true, {0, 1}},
        {"twelveUp", ppd, sixteen, pwg, 1, at288 + "number-up=12", 288, 288, true, {0, 1}},
        {"sixteenUp", ppd, sixteen, pwg, 1, at288 + "number-up=16", 288, 288, true, {0}},
        // The sheet's page lying across turned counterclockwise onto the
        // sheet for a PPD that says Plus90 and where there is no PPD,
        // clockwise for Minus90: the last sheet's page in the other half.
        {"twoUpPlus90", plus90, three, pwg, 1, at288 + "number-up=2", 288, 288, true, {0, 1}},
        {"sixUpPlus90", plus90, five, pwg, 1, at288 + "number-up=6 mirror", 288, 288, true, {0}},
        {"twoUpMinus90", minus90, three, pwg, 1, at288 + "number-up=2 mirror", 288, 288, true, {0, 1}},
        {"twoUpNoPpd", "", three, pwg, 1, at288 + "number-up=2", 288, 288, false, {0, 1}, "", false, false, ""},
        {"border150", ppd, blank, pwg, 1, "number-up=2 page-border=single printer-resolution=150dpi", 150, 150, true,
         {0, 1}},
        {"border300", ppd, blank, pwg, 1, "number-up=2 page-border=single printer-resolution=300dpi", 300, 300, true,
         {0, 1}},
        {"border600", ppd, blank, pwg, 1, "number-up=2 page-border=single printer-resolution=600dpi", 600, 600, true,
         {0, 1}},
        {"thick600", ppd, blank, pwg, 1, "number-up=2 page-border=single-thick printer-resolution=600dpi", 600, 600,
         true, {0, 1}},
        {"copies", ppd, three, urf, 2, at288 + "print-color-mode=monochrome", 288, 288, false, {0, 0, 1, 1, 2, 2}},
        {"copiesPwg", ppd, three, pwg, 2, at288 + "collate=true print-color-mode=monochrome", 288, 288, false,
         {0, 1, 2, 0, 1, 2}},
        {"transparent", ppd, transparent, pwg, 1, at288, 288, 288, true, {0, 1}},
        {"photo", ppd, three, pwg, 1, at288 + "MediaType=Photographic", 288, 288, true, {0, 1, 2}, "", false,
         false, "Photographic"},
        // On both sides of the sheet, as pdftopdf orders the pages: the
        // copies collated, each from a front, a blank back after an odd
        // count where a copy follows, and before it in reverse.
        {"duplex", duplex, three, pwg, 1, at288 + "sides=two-sided-long-edge", 288, 288, true, {0, 1, 2}, "", true},
        {"duplexUrf", duplex, three, urf, 1, at288 + "sides=two-sided-short-edge", 288, 288, true, {0, 1, 2}, "",
         true, true},
        {"duplexReverse", duplex, three, pwg, 1, at288 + "sides=two-sided-long-edge outputorder=reverse", 288, 288,
         true, {0, 1, 2, 3}, "", true},
        {"duplexCopies", duplex, three, pwg, 2, at288 + "sides=two-sided-short-edge collate=false", 288, 288, true,
         {0, 1, 2, 3, 4, 5, 6, 7}, "", true, true},
        {"duplexTwoUp", duplex, five, pwg, 2, at288 + "sides=two-sided-long-edge number-up=2 outputorder=reverse",
         288, 288, true, {0, 1, 2, 3, 4, 5, 6, 7}, "", true},
        {"duplexEven", duplex, five, pwg, 2, at288 + "sides=two-sided-long-edge page-ranges=1-4", 288, 288, true,
         {0, 1, 2, 3, 4, 5, 6, 7}, "", true},
        {"duplexPrinter", duplexed, three, pwg, 1, at288 + "outputorder=reverse", 288, 288, true, {0, 1, 2, 3}, "",
         true},
    };
    for (const rastercase &c : cases)
        printraster(c);
}

// A GIF whose second image cannot be decoded: the raster queue prints what
// the PDF queue prints, the sheets of the images before it, in whatever
// order the job asks for, and fails the job with the converter's message.
TEST(RasterQueue, Broken)
{
    const std::string ppd = ppdfile("color");
    // A clear code, then the code the table does not hold yet.
    bytes undecodable = cat({imagehead({.width = 60, .height = 40, .localmap = {{0, 0, 0}, {192, 192, 192}}}),
                             imagedata(2, packcodes({4, 6, 5}, 2))});
    const std::string second =
        giffile("second.gif", cat({signature(), screen({}, 60, 40), picture(64), undecodable, {0x3B}}));
    // The converter names the damaged file by the job's title.
    auto message = [](const std::string &title) {
        return "vorlant: " + title + ": illegal code in the data of image 2";
    };
    const std::string at288 = "ppi=72 printer-resolution=288dpi print-color-mode=monochrome ";
    const std::vector<rastercase> cases = {
        {"brokenForward", ppd, second, "image/pwg-raster", 1, at288, 288, 288, false, {0}, message("brokenForward")},
        {"brokenReverse", ppd, second, "image/pwg-raster", 1, at288 + "outputorder=reverse", 288, 288, false, {0},
         message("brokenReverse")},
        {"brokenTwoUp", ppd, second, "image/pwg-raster", 1, at288 + "number-up=2", 288, 288, false, {0},
         message("brokenTwoUp")},
    };
    for (const rastercase &c : cases)
        printraster(c);
}

namespace {

// A page turned over: its rows from the bottom up, its columns right to
// left, or both (a half turn).
page turned(const page &p, bool rows, bool columns)
{
    page t = p;
    for (unsigned y = 0; y < p.height; y++)
        for (unsigned x = 0; x < p.width; x++) {
            std::size_t from = (std::size_t(y) * p.width + x) * p.channels;
            std::size_t to = (std::size_t(rows ? p.height - 1 - y : y) * p.width + (columns ? p.width - 1 - x : x)) *
                             p.channels;
            std::copy_n(p.pixels.begin() + static_cast<std::ptrdiff_t>(from), p.channels,
                        t.pixels.begin() + static_cast<std::ptrdiff_t>(to));
        }
    return t;
}

} // namespace

// The back pages on both sides of the sheet, as the PPD's cupsBackSide
// says the printer takes them: turned over as CUPS's pdftoraster turns its
// own back pages for the same PPD (against its pages for a printer that
// takes them as they are), and the header saying so; the fronts as they
// are.
// A file without its trailer byte prints on both queues every page, the
// job ending well: each raster page as the PDF queue's, and the raster
// byte for byte the whole file's.
TEST(RasterQueue, NoTrailer)
{
    const std::string ppd = ppdfile("color");
    const std::string whole = pictures("whole.gif", 3);
    std::string text = readfile(whole);
    ASSERT_EQ(text.back(), '\x3B');
    text.pop_back();
    const std::string cut = giffile("notrailer.gif", bytes(text.begin(), text.end()));
    const std::string at288 = "ppi=72 printer-resolution=288dpi print-color-mode=monochrome ";
    for (const char *format : {"image/pwg-raster", "image/urf"}) {
        SCOPED_TRACE(format);
        printraster({"wholeFile", ppd, whole, format, 1, at288, 288, 288, false, {0, 1, 2}});
        printraster({"noTrailer", ppd, cut, format, 1, at288, 288, 288, false, {0, 1, 2}});
        EXPECT_TRUE(readfile(scratch() + "/noTrailer.ras") == readfile(scratch() + "/wholeFile.ras"));
    }
}

TEST(RasterQueue, BackSides)
{
    const std::string three = pictures("backs.gif", 3);
    const std::string normalppd = ppdfile("backnormal", duplexoption + "*cupsBackSide: Normal\n");
    const std::string options = "ppi=72 printer-resolution=288dpi print-color-mode=monochrome ";
    for (const char *side : {"Flipped", "Rotated", "ManualTumble"})
        for (const char *edge : {"long", "short"}) {
            const std::string name = std::string(side) + edge;
            SCOPED_TRACE(name);
            const std::string ppd = ppdfile(name, duplexoption + "*cupsBackSide: " + side + "\n");
            rastercase job{"back", ppd, three, "image/pwg-raster", 1,
                           options + "sides=two-sided-" + edge + "-edge", 288, 288, false, {}};
            rastercase plain = job;
            plain.ppd = normalppd;
            const std::string dir = scratch() + "/" + name;
            ASSERT_EQ(filter(RASTERFILTER, job, dir + ".ras").status, 0);
            ASSERT_EQ(filter(RASTERFILTER, plain, dir + "-plain.ras").status, 0);
            ASSERT_EQ(filter(PDFFILTER, plain, dir + ".pdf").status, 0);
            // CUPS's own filter on the same PDF, for the same PPD and for
            // a printer that takes its backs as they are.
            for (const auto &[to, with] : {std::pair{dir + ".cups", ppd}, std::pair{dir + "-plain.cups", normalppd}})
                ASSERT_EQ(sh("PPD=" + shellword(with) + " /usr/lib/cups/filter/pdftoraster 1 user back 1 " +
                                 shellword("sides=two-sided-" + std::string(edge) + "-edge") + " " +
                                 shellword(dir + ".pdf"),
                             to)
                              .status,
                          0);
            std::vector<page> ours = readraster(dir + ".ras"), ourplain = readraster(dir + "-plain.ras");
            std::vector<page> theirs = readraster(dir + ".cups"), theirplain = readraster(dir + "-plain.cups");
            ASSERT_EQ(ours.size(), 3u);
            ASSERT_EQ(ourplain.size(), 3u);
            ASSERT_EQ(theirs.size(), 3u);
            ASSERT_EQ(theirplain.size(), 3u);
            // How CUPS's filter turns its back page.
            int way = -1;
            for (int w = 0; w < 4 && way < 0; w++)
                if (theirs[1].pixels == turned(theirplain[1], w & 1, w & 2).pixels)
                    way = w;
            ASSERT_GE(way, 0) << "pdftoraster's back page is not its plain one turned over";
            const bool rows = way & 1, columns = way & 2;
            EXPECT_TRUE(samepixels(ours[0], ourplain[0]));
            EXPECT_TRUE(samepixels(ours[1], turned(ourplain[1], rows, columns)));
            EXPECT_TRUE(samepixels(ours[2], ourplain[2]));
            EXPECT_EQ(static_cast<int>(ours[1].header.cupsInteger[CUPS_RASTER_PWG_FeedTransform]), rows ? -1 : 1);
            EXPECT_EQ(static_cast<int>(ours[1].header.cupsInteger[CUPS_RASTER_PWG_CrossFeedTransform]),
                      columns ? -1 : 1);
            for (const page &p : ours)
                EXPECT_EQ(p.header.Duplex, 1u);
        }
}
