// The CUPS filter's choices as a table: for a printer, the job's copies
// and options and the first image's size, the converter's options and
// where the image lies on the sheet. The sizes and places are those of
// CUPS's own image filters (imagetopdf, pdftops) on the same printer, in
// PostScript points from the sheet's lower left corner; where those put a
// turned image partly outside the imageable area of a printer whose
// margins differ, the image lies inside it.
#include "cupsjob.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Letter paper with a quarter inch of margin all round, gray, Level 2; with
// margins of 20 left, 12 right, 96 bottom and 92 top, color, Level 3; the
// first at Level 1; executive paper, which the converter does not know,
// with margins of 30 left, 12 right, 40 bottom and 56 top.
const printerfacts even{612, 792, 18, 18, 594, 774, &papers[0], 2, false};
const printerfacts uneven{612, 792, 20, 96, 600, 700, &papers[0], 3, true};
const printerfacts level1{612, 792, 18, 18, 594, 774, &papers[0], 1, false};
const printerfacts executive{522, 756, 30, 40, 510, 700, nullptr, 2, false};
// A PDF queue's color printer with margins of 18 left and right, 30 bottom
// and 42 top; the same with a PPD that says Level 1, which a PDF queue's
// filter does not heed.
const printerfacts pdfprinter{612, 792, 18, 30, 594, 750, &papers[0], 3, true, true};
const printerfacts pdflevel1{612, 792, 18, 30, 594, 750, &papers[0], 1, true, true};
// A raster queue's color printer at 600 dpi, the margins of the PDF
// queue's, its output bin face up (the last page first).
const printerfacts rasterprinter{612, 792, 18, 30, 594, 750, &papers[0], 3, true, false, true, 600, 600, true};

struct box {
    double x0, y0, x1, y1;
};

struct plancase {
    const char *name;
    const printerfacts *printer;
    const char *options; // as lp -o takes them
    unsigned w, h;
    std::vector<std::string> args;
    box at;
    int turn = 1;
    double dx = 0, dy = 0;
    bool clip = false;
    int copies = 1, jobcopies = 1;
};

void PrintTo(const plancase &c, std::ostream *os)
{
    *os << c.name;
}

// The plan for a job's options given as text, as lp's -o takes them.
jobplan planned(const printerfacts &printer, int jobcopies, const char *text, unsigned w, unsigned h)
{
    cups_option_t *options = nullptr;
    int count = cupsParseOptions(text, 0, &options);
    jobplan p = plan(printer, jobcopies, count, options, w, h);
    cupsFreeOptions(count, options);
    return p;
}

class Plan : public ::testing::TestWithParam<plancase> {};

TEST_P(Plan, Choices)
{
    const plancase &c = GetParam();
    jobplan p = planned(*c.printer, c.jobcopies, c.options, c.w, c.h);
    EXPECT_EQ(p.args, c.args);
    EXPECT_EQ(p.plain, c.printer->level < 2 && !c.printer->pdf);
    EXPECT_NEAR(p.x0, c.at.x0, 1e-9);
    EXPECT_NEAR(p.y0, c.at.y0, 1e-9);
    EXPECT_NEAR(p.x1, c.at.x1, 1e-9);
    EXPECT_NEAR(p.y1, c.at.y1, 1e-9);
    EXPECT_EQ(p.turn, c.turn);
    EXPECT_NEAR(p.dx, c.dx, 1e-9);
    EXPECT_NEAR(p.dy, c.dy, 1e-9);
    EXPECT_EQ(p.clip, c.clip);
    EXPECT_EQ(p.copies, c.copies);
}

std::string inches(double points)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", points / 72.0);
    return text;
}

std::vector<std::string> grayargs(const std::string &w, const std::string &h, bool turned)
{
    std::vector<std::string> a = {"-a", "-m", "-pletter", "-w" + w, "-h" + h, "-2"};
    if (turned)
        a.push_back("-l");
    a.push_back("-c1");
    return a;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Table, Plan,
    ::testing::Values(
        // 200 x 100 fitted turned, 3.78 points a pixel: 378 x 756, the
        // converter's centred box already in its place.
        plancase{"fit", &even, "", 200, 100, grayargs("5.25", "10.5", true), {117, 18, 495, 774}},
        // A square is as large either way: upright, 5.76 points a pixel.
        plancase{"square", &even, "", 100, 100, grayargs("8", "8", false), {18, 108, 594, 684}},
        plancase{"fitToPage", &even, "fit-to-page", 200, 100, grayargs("5.25", "10.5", true), {117, 18, 495, 774}},
        // 50 pixels an inch: 4 x 2 inches, upright, centred; named places
        // in the imageable area.
        plancase{"ppi", &even, "ppi=50", 200, 100, grayargs("4", "2", false), {162, 324, 450, 468}},
        plancase{"ppiTopLeft", &even, "ppi=50 position=top-left", 200, 100, grayargs("4", "2", false),
                 {18, 630, 306, 774}, 1, -144, 306},
        plancase{"ppiBottomRight", &even, "ppi=50 position=bottom-right", 200, 100, grayargs("4", "2", false),
                 {306, 18, 594, 162}, 1, 144, -306},
        // Too large at 10 pixels an inch: fitted, as with no option; and
        // turned where the job asks, though upright it would be larger:
        // 100 x 200 at 2.88 points a pixel, not 3.78.
        plancase{"ppiTooLarge", &even, "ppi=10", 200, 100, grayargs("5.25", "10.5", true), {117, 18, 495, 774}},
        plancase{"ppiTooLargeTurnedAsAsked", &even, "ppi=10 orientation-requested=4", 100, 200,
                 grayargs("8", "4", true), {18, 252, 594, 540}},
        // Half the fitted size, centred; at most the fitted size.
        plancase{"scaling", &even, "scaling=50", 200, 100, grayargs("2.625", "5.25", true),
                 {211.5, 207, 400.5, 585}},
        plancase{"scalingAbove100", &even, "scaling=150", 200, 100, grayargs("5.25", "10.5", true),
                 {117, 18, 495, 774}},
        // The natural size, 200 pixels an inch, twice: upright, as it fits.
        plancase{"naturalScaling", &even, "natural-scaling=200", 200, 100, grayargs("2", "1", false),
                 {234, 360, 378, 432}},
        // The natural size as it is, turned as the fitted image would be;
        // auto keeps it where it fits and fits it where it does not.
        plancase{"none", &even, "print-scaling=none", 200, 100, grayargs("0.5", "1", true), {288, 360, 324, 432}},
        plancase{"auto", &even, "print-scaling=auto", 200, 100, grayargs("0.5", "1", true), {288, 360, 324, 432}},
        // 1800 x 1000 at its natural size, 648 x 360, fits only turned:
        // turned, and kept at that size.
        plancase{"autoFitsTurned", &even, "print-scaling=auto", 1800, 1000, grayargs("5", "9", true),
                 {126, 72, 486, 720}},
        plancase{"autoTooLarge", &even, "print-scaling=auto-fit", 3000, 1000, grayargs("3.5", "10.5", true),
                 {180, 18, 432, 774}},
        // Covering the imageable area, 5.76 points a pixel, clipped to it.
        plancase{"fill", &even, "print-scaling=fill", 200, 100, grayargs("8", "16", true), {18, 18, 594, 774}, 1, 0,
                 0, true},
        // Too tall at its natural size: clipped, not fitted.
        plancase{"noneTooLarge", &even, "print-scaling=none", 1200, 2400, grayargs("6", "12", false),
                 {90, 18, 522, 774}, 1, 0, 0, true},
        // Orientations: upright as asked; turned; turned the other way
        // (reverse landscape), which is the converter's turned page given
        // a half turn in its place; upside down.
        plancase{"portrait", &even, "orientation-requested=3", 200, 100, grayargs("8", "4", false),
                 {18, 252, 594, 540}},
        plancase{"landscape", &even, "landscape", 100, 200, grayargs("8", "4", true), {18, 252, 594, 540}},
        plancase{"landscapeCapitalized", &even, "Landscape", 100, 200, grayargs("8", "4", true),
                 {18, 252, 594, 540}},
        plancase{"orientation5", &even, "orientation-requested=5", 200, 100, grayargs("5.25", "10.5", true),
                 {117, 18, 495, 774}, -1, 612, 792},
        plancase{"orientation6", &even, "orientation-requested=6", 200, 100, grayargs("8", "4", false),
                 {18, 252, 594, 540}, -1, 612, 792},
        // A named place on a turned page is the turned page's: its top
        // left is the sheet's bottom left, inside the imageable area of a
        // printer with uneven margins.
        plancase{"turnedTopLeft", &uneven, "ppi=50 landscape position=top-left", 200, 100,
                 {"-a", "-m", "-pletter", "-w2", "-h4", "-3", "-r", "-l", "-c1"}, {20, 96, 164, 384}, 1, -214, -156},
        plancase{"turnedTop", &uneven, "position=top", 200, 100,
                 {"-a", "-m", "-pletter", "-w" + inches(302), "-h" + inches(604), "-3", "-r", "-l", "-c1"},
                 {20, 96, 322, 700}, 1, -135, 2},
        // Centred in the imageable area, not on the paper.
        plancase{"unevenFit", &uneven, "", 200, 100,
                 {"-a", "-m", "-pletter", "-w" + inches(302), "-h" + inches(604), "-3", "-r", "-l", "-c1"},
                 {159, 96, 461, 700}, 1, 4, 2},
        plancase{"monochrome", &uneven, "print-color-mode=monochrome", 200, 100,
                 {"-a", "-m", "-pletter", "-w" + inches(302), "-h" + inches(604), "-3", "-l", "-c1"},
                 {159, 96, 461, 700}, 1, 4, 2},
        // pstops makes the copies, as many as asked: the converter's count
        // would be refused above 32767.
        plancase{"copiesAbove32767", &even, "", 200, 100, grayargs("5.25", "10.5", true), {117, 18, 495, 774}, 1, 0,
                 0, false, 40000, 40000},
        plancase{"noCopies", &even, "", 200, 100, grayargs("5.25", "10.5", true), {117, 18, 495, 774}, 1, 0, 0,
                 false, 1, 0},
        // A Level 1 printer: the plain documents, gray.
        plancase{"level1", &level1, "", 200, 100, {"-a", "-pletter", "-w5.25", "-h10.5", "-l", "-c1"},
                 {117, 18, 495, 774}},
        // Executive paper: letter paper's box moved to its place.
        plancase{"unknownPaper", &executive, "", 30, 44, {"-a", "-m", "-w6.25", "-h" + inches(660), "-2", "-c1"},
                 {45, 40, 495, 700}, 1, -36, -26},
        // A PDF queue: one PDF of pages, in color, placed as on a
        // PostScript queue (fitted turned, 3.6 points a pixel, moved down
        // into the imageable area); gray when the job asks for it; the
        // same at any language level.
        plancase{"pdf", &pdfprinter, "", 200, 100, {"-a", "-fpdf", "-pletter", "-w5", "-h10", "-r", "-l", "-c1"},
                 {126, 30, 486, 750}, 1, 0, -6},
        plancase{"pdfMonochrome", &pdfprinter, "print-color-mode=monochrome", 200, 100,
                 {"-a", "-fpdf", "-pletter", "-w5", "-h10", "-l", "-c1"}, {126, 30, 486, 750}, 1, 0, -6},
        plancase{"pdfLevel1", &pdflevel1, "ppi=50 position=top-left", 200, 100,
                 {"-a", "-fpdf", "-pletter", "-w4", "-h2", "-r", "-c1"}, {18, 606, 306, 750}, 1, -144, 282},
        // The natural size as it is, as on a PostScript queue.
        plancase{"pdfNone", &pdfprinter, "print-scaling=none", 200, 100,
                 {"-a", "-fpdf", "-pletter", "-w0.5", "-h1", "-r", "-l", "-c1"}, {288, 354, 324, 426}, 1, 0, -6}),
    [](const auto &info) { return std::string(info.param.name); });

// pstops and pdftopdf get the job's options but those the converter has
// applied, each value as it was, quotes and backslashes and all.
TEST(Plan, PageOptions)
{
    cups_option_t *options = nullptr;
    int count = cupsParseOptions("landscape number-up=2 page-ranges=1-2,4 ppi=50 position=top scaling=50 "
                                 "print-scaling=fill fit-to-page orientation-requested=4 natural-scaling=50 "
                                 "job-name='a \"b\" \\\\c' mirror",
                                 0, &options);
    std::string text = pageoptions(count, options);
    cupsFreeOptions(count, options);
    options = nullptr;
    count = cupsParseOptions(text.c_str(), 0, &options);
    std::vector<std::string> seen;
    for (int i = 0; i < count; i++)
        seen.push_back(std::string(options[i].name) + "=" + options[i].value);
    cupsFreeOptions(count, options);
    EXPECT_EQ(seen, (std::vector<std::string>{"job-name=a \"b\" \\c", "mirror=true", "number-up=2", "page-ranges=1-2,4"}))
        << text;
}

// The options the converter applies, in any letter case (CUPS reads an
// option's name so), are not applied again: with every one of them,
// pstops and pdftopdf get no option.
TEST(Plan, AppliedInAnyCase)
{
    const char *const applied[] = {"landscape", "orientation-requested=4", "fit-to-page", "fitplot", "fill",
                                   "crop-to-fit", "print-scaling=none", "scaling=50", "natural-scaling=50",
                                   "ppi=50", "position=top"};
    for (const char *option : applied) {
        std::string lower = option, upper = option, first = option;
        for (std::size_t i = 0; i < upper.size() && upper[i] != '='; i++)
            upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
        first[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(first[0])));
        for (const std::string &spelled : {lower, upper, first}) {
            cups_option_t *options = nullptr;
            int count = cupsParseOptions(spelled.c_str(), 0, &options);
            EXPECT_EQ(pageoptions(count, options), "") << spelled;
            cupsFreeOptions(count, options);
        }
    }
}

// A raster queue's choices, which no pdftopdf makes there: the images
// printed of ten, in order, from page-ranges (N, N-M, N-, -M) and
// page-set; the order, the printer's unless the job's outputorder says;
// collation and mirror; the resolution, the printer's unless the job's
// printer-resolution names one in dots an inch.
TEST(Plan, RasterQueue)
{
    struct rastercase {
        const char *options;
        std::vector<int> pages;
        bool reverse = true, collate = false, mirror = false;
        int xdpi = 600, ydpi = 600;
    };
    const std::vector<rastercase> cases = {
        {"", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"page-ranges=2", {2}},
        {"page-ranges=1,3-4,9-", {1, 3, 4, 9, 10}},
        {"page-ranges=-3", {1, 2, 3}},
        {"page-ranges=0,12", {}},
        {"page-set=odd", {1, 3, 5, 7, 9}},
        {"page-set=even page-ranges=1-5", {2, 4}},
        {"outputorder=normal collate=true mirror", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, false, true, true},
        {"outputorder=reverse collate=false mirror=false", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, true},
        {"printer-resolution=300dpi", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, true, false, false, 300, 300},
        {"printer-resolution=600x300dpi", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, true, false, false, 600, 300},
        {"printer-resolution=118dpcm", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    };
    for (const rastercase &c : cases) {
        SCOPED_TRACE(c.options);
        jobplan p = planned(rasterprinter, 1, c.options, 200, 100);
        std::vector<int> pages;
        for (int n = 1; n <= 10; n++)
            if (printed(p, n))
                pages.push_back(n);
        EXPECT_EQ(pages, c.pages);
        EXPECT_EQ(p.reverse, c.reverse);
        EXPECT_EQ(p.collate, c.collate);
        EXPECT_EQ(p.mirror, c.mirror);
        EXPECT_EQ(p.xdpi, c.xdpi);
        EXPECT_EQ(p.ydpi, c.ydpi);
    }
}

// Number-up on a raster queue, as pdftopdf lays pages out on letter: the
// sheet's own page across the sheet for two, three, six, eight, ten and
// fifteen up; the whole page scaled into its place and in the middle of
// it, the places in the layout's order (the figures are those of
// pdftopdf's page); a count it has no layout for is one up; the borders.
TEST(Plan, NumberUp)
{
    struct upcase {
        const char *options;
        int up;
        bool across;
        double scale;
        std::vector<std::pair<double, double>> places;
        int borders = 0;
        bool thick = false;
    };
    const std::vector<upcase> cases = {
        {"", 1, false, 1, {{0, 0}}},
        {"number-up=5 page-border=single", 1, false, 1, {{0, 0}}, 1},
        {"number-up=2 page-border=single-thick", 2, true, 0.647059, {{0, 49.764709}, {396, 49.764709}}, 1, true},
        {"number-up=3", 3, true, 0.431373, {{0, 135.176468}, {264, 135.176468}, {528, 135.176468}}},
        {"number-up=4 page-border=double", 4, false, 0.5, {{0, 396}, {306, 396}, {0, 0}, {306, 0}}, 2},
        {"number-up=4 number-up-layout=btrl page-border=double-thick", 4, false, 0.5,
         {{306, 0}, {306, 396}, {0, 0}, {0, 396}}, 2, true},
        {"number-up=4 number-up-layout=tbrl", 4, false, 0.5, {{306, 396}, {306, 0}, {0, 396}, {0, 0}}},
        {"number-up=4 number-up-layout=lrxx", 4, false, 0.5, {{0, 396}, {306, 396}, {0, 0}, {306, 0}}},
        {"number-up=6",
         6,
         true,
         0.386364,
         {{13.772728, 306}, {277.772736, 306}, {541.772705, 306}, {13.772728, 0}, {277.772736, 0}, {541.772705, 0}}},
    };
    for (const upcase &c : cases) {
        SCOPED_TRACE(c.options);
        jobplan p = planned(rasterprinter, 1, c.options, 200, 100);
        EXPECT_EQ(p.up, c.up);
        EXPECT_EQ(p.across, c.across);
        EXPECT_DOUBLE_EQ(p.upscale, c.scale);
        ASSERT_EQ(p.places.size(), c.places.size());
        for (std::size_t k = 0; k < c.places.size(); k++) {
            EXPECT_DOUBLE_EQ(p.places[k].first, c.places[k].first) << k;
            EXPECT_DOUBLE_EQ(p.places[k].second, c.places[k].second) << k;
        }
        EXPECT_EQ(p.borders, c.borders);
        EXPECT_EQ(p.thick, c.thick);
    }
}
