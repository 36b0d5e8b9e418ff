// The CUPS filter's choices for a job, as CUPS's own image filters make
// them: the image fitted into the imageable area (or at a size the job
// asks for), turned where the job asks or where that makes it larger,
// and put where the job's position says, else in the middle of the
// imageable area.
#include "cupsjob.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// An option's value, or nullptr when the job does not give it.
const char *option(const char *name, int count, cups_option_t *options)
{
    return cupsGetOption(name, count, options);
}

// A boolean option that says no.
bool no(const char *value)
{
    return value != nullptr && (strcasecmp(value, "false") == 0 || strcasecmp(value, "no") == 0 ||
                                strcasecmp(value, "off") == 0);
}

// A positive number at the start of a value, else 0.
double positive(const char *value)
{
    if (value == nullptr)
        return 0;
    double v = std::strtod(value, nullptr);
    return v > 0 && v < 1e6 ? v : 0;
}

// A position's two parts: across -1 left, 0 centre, 1 right; down -1 top,
// 0 centre, 1 bottom.
void position(const char *value, int &across, int &down)
{
    across = down = 0;
    if (value == nullptr)
        return;
    std::string v = value;
    if (v.rfind("top", 0) == 0)
        down = -1;
    else if (v.rfind("bottom", 0) == 0)
        down = 1;
    if (v.size() >= 4 && v.compare(v.size() - 4, 4, "left") == 0)
        across = -1;
    else if (v.size() >= 5 && v.compare(v.size() - 5, 5, "right") == 0)
        across = 1;
}

// A resolution's value, "600dpi" or "600x300dpi", into x and y; a value
// of another form (dots a centimetre, say) leaves them.
void dpi(const char *value, int &x, int &y)
{
    int across = 0, down = 0;
    char unit[8] = "";
    if (value == nullptr)
        return;
    if (std::sscanf(value, "%dx%d%7s", &across, &down, unit) != 3) {
        down = 0;
        if (std::sscanf(value, "%d%7s", &across, unit) != 2)
            return;
        down = across;
    }
    if (std::strcmp(unit, "dpi") == 0 && across > 0 && across <= 9600 && down > 0 && down <= 9600) {
        x = across;
        y = down;
    }
}

// A boolean option that says yes: given without a value, or true, yes, on.
bool yes(const char *value)
{
    return value != nullptr && (*value == '\0' || strcasecmp(value, "true") == 0 ||
                                strcasecmp(value, "yes") == 0 || strcasecmp(value, "on") == 0);
}

// Page management as pdftopdf reads the job's options: page-ranges as a
// list of N, N-M, N- and -M; page-set odd or even; outputorder normal or
// reverse, else the printer's order; collate; mirror; sides one-sided,
// two-sided-long-edge or two-sided-short-edge, else the printer's.
void managepages(jobplan &p, const printerfacts &printer, int count, cups_option_t *options)
{
    if (const char *ranges = option("page-ranges", count, options)) {
        for (const char *at = ranges; *at != '\0';) {
            char *end;
            long first = 1, last = 1L << 30;
            if (*at != '-') {
                first = std::strtol(at, &end, 10);
                if (end == at)
                    break;
                at = end;
                last = first;
            }
            if (*at == '-') {
                at++;
                last = 1L << 30;
                if (*at >= '0' && *at <= '9') {
                    last = std::strtol(at, &end, 10);
                    at = end;
                }
            }
            if (first >= 1 && last >= first)
                p.ranges.push_back({static_cast<int>(std::min(first, 1L << 30)), static_cast<int>(std::min(last, 1L << 30))});
            if (*at != ',')
                break;
            at++;
        }
    }
    if (const char *set = option("page-set", count, options))
        p.pageset = strcasecmp(set, "odd") == 0 ? 1 : strcasecmp(set, "even") == 0 ? 2 : 0;
    const char *order = option("outputorder", count, options);
    p.reverse = order != nullptr ? strcasecmp(order, "reverse") == 0 : printer.reverse;
    p.collate = yes(option("collate", count, options));
    p.mirror = yes(option("mirror", count, options));
    p.duplex = printer.duplex;
    p.tumble = printer.tumble;
    if (const char *sides = option("sides", count, options)) {
        p.duplex = strcasecmp(sides, "two-sided-long-edge") == 0 || strcasecmp(sides, "two-sided-short-edge") == 0;
        p.tumble = strcasecmp(sides, "two-sided-short-edge") == 0;
    }
}

// Number-up as pdftopdf reads it: number-up 2, 3, 4, 6, 8, 9, 10, 12, 15
// or 16 (any other value one), the pages' columns and rows on the sheet's
// page, which lies across the sheet for 2, 3, 6, 8, 10 and 15;
// number-up-layout, the order of the places (lrtb by default: left to
// right, then top to bottom); page-border none, single, single-thick,
// double or double-thick. Each page is fitted into its place, in the
// middle of it. The sizes are worked out in single precision and written
// with six decimals, as pdftopdf writes them in its page.
void numberup(jobplan &p, const printerfacts &printer, int count, cups_option_t *options)
{
    struct preset {
        int up, columns, rows;
        bool across;
    };
    static const preset presets[] = {{2, 2, 1, true},   {3, 3, 1, true},  {4, 2, 2, false},  {6, 3, 2, true},
                                     {8, 4, 2, true},   {9, 3, 3, false}, {10, 5, 2, true},  {12, 3, 4, false},
                                     {15, 5, 3, true},  {16, 4, 4, false}};
    if (const char *border = option("page-border", count, options)) {
        std::string b = border;
        p.borders = b.rfind("single", 0) == 0 ? 1 : b.rfind("double", 0) == 0 ? 2 : 0;
        p.thick = b.size() > 6 && b.compare(b.size() - 6, 6, "-thick") == 0;
    }
    const char *number = option("number-up", count, options);
    const int n = number != nullptr ? std::atoi(number) : 1;
    const preset *found = nullptr;
    for (const preset &s : presets)
        if (s.up == n)
            found = &s;
    if (found == nullptr)
        return;
    // The layout: the axis that comes first, and where each axis starts
    // (-1 left or bottom, 1 right or top).
    bool yfirst = false;
    int xstart = -1, ystart = 1;
    if (const char *layout = option("number-up-layout", count, options)) {
        auto side = [](const char *two, bool &y, int &start) {
            std::string s(two, 2);
            for (char &c : s)
                c = static_cast<char>(c | 0x20);
            y = s == "tb" || s == "bt";
            start = s == "lr" || s == "bt" ? -1 : 1;
            return s == "lr" || s == "rl" || s == "tb" || s == "bt";
        };
        bool y0, y1;
        int s0, s1;
        if (std::strlen(layout) == 4 && side(layout, y0, s0) && side(layout + 2, y1, s1) && y0 != y1) {
            yfirst = y0;
            xstart = y0 ? s1 : s0;
            ystart = y0 ? s0 : s1;
        }
    }
    p.up = n;
    p.across = found->across;
    p.leftturn = p.across && printer.leftturn;
    const float width = static_cast<float>(p.across ? printer.length : printer.width);
    const float height = static_cast<float>(p.across ? printer.width : printer.length);
    const float cellw = width / static_cast<float>(found->columns), cellh = height / static_cast<float>(found->rows);
    const auto pagew = static_cast<float>(printer.width), pageh = static_cast<float>(printer.length);
    const float scalex = cellw / pagew, scaley = cellh / pageh;
    auto six = [](float v) {
        char text[64];
        std::snprintf(text, sizeof text, "%.6f", static_cast<double>(v));
        return std::strtod(text, nullptr);
    };
    const float scale = std::min(scalex, scaley);
    p.upscale = six(scale);
    p.places.clear();
    for (int k = 0; k < n; k++) {
        int x = yfirst ? k / found->rows : k % found->columns;
        int y = yfirst ? k % found->rows : k / found->columns;
        x = (found->columns - 1) * (xstart + 1) / 2 - xstart * x;
        y = (found->rows - 1) * (ystart + 1) / 2 - ystart * y;
        float left = static_cast<float>(x) * cellw, bottom = static_cast<float>(y) * cellh;
        if (scalex > scaley)
            left += (cellw - pagew * scaley) / 2;
        else
            bottom += (cellh - pageh * scalex) / 2;
        p.places.push_back({six(left), six(bottom)});
    }
}

// Image pixels an inch at the image's natural size, which a GIF does not
// give: CUPS's own image filters take 200.
constexpr double naturalppi = 200;

// The options the converter applies, which pstops and pdftopdf must not
// apply again.
const char *const applied[] = {"landscape", "orientation-requested", "fit-to-page", "fitplot", "fill",
                               "crop-to-fit", "print-scaling", "scaling", "natural-scaling", "ppi",
                               "position"};

} // namespace

jobplan plan(const printerfacts &printer, int jobcopies, int count, cups_option_t *options, unsigned width,
             unsigned height)
{
    jobplan p;
    p.copies = std::max(jobcopies, 1);
    p.plain = printer.level < 2 && !printer.pdf && !printer.raster;
    const double left = printer.left, bottom = printer.bottom;
    const double right = printer.right, top = printer.top;
    const double across = right - left, up = top - bottom;
    const double w = width > 0 ? width : 1, h = height > 0 ? height : 1;

    // Orientation: as asked (landscape, or orientation-requested 3 to 6),
    // else chosen below by the image's size. A half turn (5, 6) turns the
    // image in its place on the sheet.
    const char *land = option("landscape", count, options);
    const char *requested = option("orientation-requested", count, options);
    int orientation = requested != nullptr ? std::atoi(requested) : 0;
    if (land != nullptr && !no(land))
        orientation = 4;
    else if (orientation < 3 || orientation > 6)
        orientation = no(land) ? 3 : 0;
    const bool asked = orientation != 0;
    bool turned = orientation == 4 || orientation == 5;
    const bool half = orientation == 5 || orientation == 6;

    // Points a pixel that fit the image into the imageable area, upright
    // or turned; that cover it.
    auto fit = [&](bool t) { return t ? std::min(across / h, up / w) : std::min(across / w, up / h); };
    auto cover = [&](bool t) { return t ? std::max(across / h, up / w) : std::max(across / w, up / h); };
    auto fits = [&](double k, bool t) {
        double sx = (t ? h : w) * k, sy = (t ? w : h) * k;
        return sx <= across + 0.01 && sy <= up + 0.01;
    };
    // Turned where that makes the fitted image larger, upright where both
    // are the same.
    const bool larger = fit(true) > fit(false);

    // The size: the image's natural size at the job's ppi and
    // natural-scaling, fitted to the page where it is too large; a share
    // of the fitted size (scaling, at most all of it); covering the
    // imageable area (print-scaling=fill); the natural size as it is,
    // clipped where it is too large (none), or where it fits (auto,
    // auto-fit); else fitted (fit, fit-to-page, and no option).
    const char *ppi = option("ppi", count, options);
    const char *natural = option("natural-scaling", count, options);
    const char *scaling = option("scaling", count, options);
    const char *scale = option("print-scaling", count, options);
    double resolution = positive(ppi) > 0 ? positive(ppi) : naturalppi;
    double share = positive(natural) > 0 ? positive(natural) / 100 : 1;
    double own = 72 / resolution * share;
    double k;
    if (positive(ppi) > 0 || positive(natural) > 0) {
        if (!asked)
            turned = !fits(own, false) && fits(own, true);
        k = own;
        if (!fits(k, turned)) {
            turned = asked ? turned : larger;
            k = fit(turned);
        }
    } else if (positive(scaling) > 0) {
        turned = asked ? turned : larger;
        k = fit(turned) * std::min(positive(scaling), 100.0) / 100;
    } else if (scale != nullptr && strcasecmp(scale, "fill") == 0) {
        turned = asked ? turned : larger;
        k = cover(turned);
    } else if (scale != nullptr && strcasecmp(scale, "none") == 0) {
        turned = asked ? turned : larger;
        k = own;
    } else if (scale != nullptr && (strcasecmp(scale, "auto") == 0 || strcasecmp(scale, "auto-fit") == 0)) {
        turned = asked ? turned : larger;
        k = fits(own, turned) ? own : fit(turned);
    } else {
        turned = asked ? turned : larger;
        k = fit(turned);
    }
    const double sw = (turned ? h : w) * k, sh = (turned ? w : h) * k;

    // The place: a named position in the frame of the page as the job
    // sees it, which for a turned image is the sheet turned a quarter
    // turn counterclockwise (its top is the sheet's left side, its left
    // the sheet's bottom); otherwise the middle of the imageable area.
    int horizontal, vertical;
    position(option("position", count, options), horizontal, vertical);
    auto along = [](int side, double low, double high, double size) {
        return side < 0 ? low : side > 0 ? high - size : (low + high - size) / 2;
    };
    double x, y;
    if (turned) {
        x = along(vertical, left, right, sw);
        y = along(horizontal, bottom, top, sh);
    } else {
        x = along(horizontal, left, right, sw);
        y = along(-vertical, bottom, top, sh);
    }

    // The converter centres a box of that size on its paper (letter for a
    // paper it does not know); the page setup moves it to its place, and
    // for a half turn turns it there.
    const papersize &onto = printer.known != nullptr ? *printer.known : papers[0];
    const double cx = (onto.width - sw) / 2, cy = (onto.height - sh) / 2;
    if (half) {
        p.turn = -1;
        p.dx = x + sw + cx;
        p.dy = y + sh + cy;
    } else {
        p.dx = x - cx;
        p.dy = y - cy;
    }
    p.clip = sw > across + 0.01 || sh > up + 0.01;
    p.x0 = p.clip ? std::max(x, left) : x;
    p.y0 = p.clip ? std::max(y, bottom) : y;
    p.x1 = p.clip ? std::min(x + sw, right) : x + sw;
    p.y1 = p.clip ? std::min(y + sh, top) : y + sh;

    // Always GIF 89a (the GIFs people print are 89a); one document of
    // pages, which needs Level 2, or the plain documents on a Level 1
    // printer; for a PDF queue one PDF, a page for every image; color
    // where the printer has it and the job does not ask for monochrome;
    // one copy, pstops or pdftopdf making the job's copies (as many as the
    // job asks for: the converter's count of copies ends at 32767).
    char value[64];
    p.args = {"-a"};
    if (printer.pdf)
        p.args.push_back("-fpdf");
    else if (!p.plain && !printer.raster)
        p.args.push_back("-m");
    if (printer.known != nullptr)
        p.args.push_back(std::string("-p") + printer.known->name);
    std::snprintf(value, sizeof value, "-w%.17g", sw / 72);
    p.args.push_back(value);
    std::snprintf(value, sizeof value, "-h%.17g", sh / 72);
    p.args.push_back(value);
    if (!printer.pdf && !printer.raster && !p.plain)
        p.args.push_back(printer.level >= 3 ? "-3" : "-2");
    const char *mode = option("print-color-mode", count, options);
    bool monochrome = mode != nullptr && strcasecmp(mode, "monochrome") == 0;
    p.color = printer.color && !monochrome && !p.plain;
    if (p.color)
        p.args.push_back("-r");
    if (turned)
        p.args.push_back("-l");
    p.boxwidth = sw / 72;
    p.boxheight = sh / 72;
    p.turned = turned;
    p.args.push_back("-c1");
    p.xdpi = printer.xdpi;
    p.ydpi = printer.ydpi;
    if (printer.raster) {
        dpi(option("printer-resolution", count, options), p.xdpi, p.ydpi);
        managepages(p, printer, count, options);
        numberup(p, printer, count, options);
    }
    return p;
}

bool printed(const jobplan &p, int number)
{
    if (p.pageset != 0 && number % 2 != p.pageset % 2)
        return false;
    return p.ranges.empty() || std::any_of(p.ranges.begin(), p.ranges.end(), [number](const std::pair<int, int> &r) {
               return number >= r.first && number <= r.second;
           });
}

std::string pageoptions(int count, cups_option_t *options)
{
    std::string text;
    for (int i = 0; i < count; i++) {
        const char *name = options[i].name;
        if (std::any_of(std::begin(applied), std::end(applied),
                        [&](const char *a) { return strcasecmp(a, name) == 0; }))
            continue;
        if (!text.empty())
            text += ' ';
        text += name;
        text += "=\"";
        for (const char *c = options[i].value; *c != '\0'; c++) {
            if (*c == '"' || *c == '\\')
                text += '\\';
            text += *c;
        }
        text += '"';
    }
    return text;
}

// ---- a printer's facts from its IPP attributes

const char *const ippattributes[] = {
    "document-format-supported", "pwg-raster-document-resolution-supported", "pwg-raster-document-type-supported",
    "pwg-raster-document-sheet-back", "urf-supported", "print-color-mode-supported", "color-supported",
    "print-quality-supported", "printer-resolution-default", "sides-supported", "sides-default", "copies-supported",
    "media-default", "media-ready", "media-supported", "media-col-default", "media-col-ready", "media-col-database",
    "media-left-margin-supported", "media-bottom-margin-supported", "media-right-margin-supported",
    "media-top-margin-supported", "output-bin-default", "media-type-default"};
const int ippattributecount = static_cast<int>(std::size(ippattributes));

namespace {

// The bounds within which a printer's answers are taken: raster
// resolutions from 72 to 2400 dpi, paper sides from half an inch to two
// metres (in hundredths of a millimetre, IPP's unit).
constexpr int leastdpi = 72, mostdpi = 2400;
constexpr int leastside = 1270, mostside = 200000;

// Whether the attribute `name` holds the text `value` (keywords and MIME
// types; a value of another type is no text).
bool holds(ipp_t *attrs, const char *name, const char *value)
{
    ipp_attribute_t *a = ippFindAttribute(attrs, name, IPP_TAG_ZERO);
    for (int i = 0; i < ippGetCount(a); i++) {
        const char *v = ippGetString(a, i, nullptr);
        if (v != nullptr && strcasecmp(v, value) == 0)
            return true;
    }
    return false;
}

// An integer or enum value of `name` (the first), or `otherwise`.
int integer(ipp_t *attrs, const char *name, int otherwise)
{
    ipp_attribute_t *a = ippFindAttribute(attrs, name, IPP_TAG_ZERO);
    if (a == nullptr || ippGetCount(a) < 1 ||
        (ippGetValueTag(a) != IPP_TAG_INTEGER && ippGetValueTag(a) != IPP_TAG_ENUM))
        return otherwise;
    return ippGetInteger(a, 0);
}

// A paper as a media collection gives it, in hundredths of a millimetre:
// its size, and its margins left, bottom, right and top (-1 where not
// given).
struct mediasize {
    int width = 0, length = 0;
    std::array<int, 4> margins{-1, -1, -1, -1};
};

bool readcol(ipp_t *col, mediasize &m)
{
    ipp_attribute_t *size = ippFindAttribute(col, "media-size", IPP_TAG_BEGIN_COLLECTION);
    ipp_t *s = size != nullptr ? ippGetCollection(size, 0) : nullptr;
    if (s == nullptr)
        return false;
    ipp_attribute_t *x = ippFindAttribute(s, "x-dimension", IPP_TAG_INTEGER);
    ipp_attribute_t *y = ippFindAttribute(s, "y-dimension", IPP_TAG_INTEGER);
    if (x == nullptr || y == nullptr)
        return false;
    m.width = ippGetInteger(x, 0);
    m.length = ippGetInteger(y, 0);
    static const char *const names[] = {"media-left-margin", "media-bottom-margin", "media-right-margin",
                                        "media-top-margin"};
    for (int i = 0; i < 4; i++)
        m.margins[i] = integer(col, names[i], -1);
    return true;
}

// Sizes the same within a millimetre (the printer's numbers may be any
// integers: their differences are taken in 64 bits).
bool samesize(const mediasize &a, int width, int length)
{
    return std::llabs(static_cast<long long>(a.width) - width) <= 100 &&
           std::llabs(static_cast<long long>(a.length) - length) <= 100;
}

// The resolutions of the raster format `format` the printer takes, in
// range, each across and down, the least first; `given` whether it names
// any, in range or not.
std::vector<std::pair<int, int>> resolutions(ipp_t *attrs, const std::string &format, bool &given)
{
    std::vector<std::pair<int, int>> found;
    given = false;
    auto add = [&](int x, int y) {
        given = true;
        if (x >= leastdpi && x <= mostdpi && y >= leastdpi && y <= mostdpi)
            found.push_back({x, y});
    };
    if (format == "image/urf") {
        // urf-supported's RS keyword: RS300, or RS300-600.
        ipp_attribute_t *a = ippFindAttribute(attrs, "urf-supported", IPP_TAG_ZERO);
        for (int i = 0; i < ippGetCount(a); i++) {
            const char *v = ippGetString(a, i, nullptr);
            if (v == nullptr || std::strncmp(v, "RS", 2) != 0)
                continue;
            for (const char *at = v + 2; *at >= '0' && *at <= '9';) {
                char *end;
                long d = std::strtol(at, &end, 10);
                add(static_cast<int>(std::min(d, 1L << 20)), static_cast<int>(std::min(d, 1L << 20)));
                at = *end == '-' ? end + 1 : end;
            }
        }
    } else {
        ipp_attribute_t *a = ippFindAttribute(attrs, "pwg-raster-document-resolution-supported", IPP_TAG_RESOLUTION);
        for (int i = 0; i < ippGetCount(a); i++) {
            int x, y;
            ipp_res_t unit;
            x = ippGetResolution(a, i, &y, &unit);
            // Dots a centimetre, made dots an inch where that is whole.
            if (unit == IPP_RES_PER_CM && x % 50 == 0 && y % 50 == 0 && x < (1 << 20) && y < (1 << 20))
                add(x * 127 / 50, y * 127 / 50);
            else if (unit == IPP_RES_PER_INCH)
                add(x, y);
        }
    }
    std::sort(found.begin(), found.end(), [](auto a, auto b) {
        return static_cast<long>(a.first) * a.second < static_cast<long>(b.first) * b.second;
    });
    return found;
}

} // namespace

ippanswer ippfacts(ipp_t *attrs, const ippask &ask)
{
    ippanswer a;
    printerfacts &f = a.printer;

    // The format: PDF, else PWG raster, else Apple raster, else
    // PostScript. A PDF's copies are the printer's to make: where it makes
    // none, a format whose copies are made in the document comes first.
    ipp_attribute_t *range = ippFindAttribute(attrs, "copies-supported", IPP_TAG_RANGE);
    int upper = 1;
    int lower = range != nullptr ? ippGetRange(range, 0, &upper) : 1;
    a.copies = ask.copies > 1 && lower <= ask.copies && ask.copies <= upper;
    static const char *const formats[] = {"application/pdf", "image/pwg-raster", "image/urf", "application/postscript"};
    for (const char *format : formats)
        if (a.format.empty() && holds(attrs, "document-format-supported", format) &&
            (a.copies || ask.copies == 1 || std::strcmp(format, "application/pdf") != 0))
            a.format = format;
    if (a.format.empty()) {
        a.problem = holds(attrs, "document-format-supported", "application/pdf")
                        ? "the printer makes no copies of a PDF, and takes no other format"
                        : "the printer takes none of PDF, PWG raster, Apple raster (URF) or PostScript";
        return a;
    }
    f.pdf = a.format == "application/pdf";
    f.raster = a.format == "image/pwg-raster" || a.format == "image/urf";
    // PostScript at Level 2, which every printer of PostScript reads; the
    // printer gives no level.
    f.level = 2;

    // The paper: -p's, else the printer's default (media-col-default,
    // else media-default, else the first ready), else letter; its
    // margins those of the same size in media-col-database (the first
    // with margins, borderless paper being the printer's second choice),
    // else media-col-default's, else the largest the printer has.
    int width = 0, length = 0;
    mediasize chosen;
    bool fromcol = false;
    if (ask.paper != nullptr) {
        pwg_media_t *m = pwgMediaForPPD(ask.paper->name);
        if (m == nullptr)
            m = pwgMediaForSize(static_cast<int>(std::lround(ask.paper->width * 2540 / 72)),
                                static_cast<int>(std::lround(ask.paper->height * 2540 / 72)));
        if (m != nullptr) {
            width = m->width;
            length = m->length;
        }
    } else {
        ipp_attribute_t *col = ippFindAttribute(attrs, "media-col-default", IPP_TAG_BEGIN_COLLECTION);
        if (col != nullptr && readcol(ippGetCollection(col, 0), chosen)) {
            width = chosen.width;
            length = chosen.length;
            fromcol = true;
        }
        // A default collection's size, zero or not, is the printer's
        // default paper.
        for (const char *name : {"media-default", "media-ready"}) {
            if (fromcol)
                break;
            ipp_attribute_t *keyword = ippFindAttribute(attrs, name, IPP_TAG_ZERO);
            const char *text = ippGetString(keyword, 0, nullptr);
            pwg_media_t *m = text != nullptr ? pwgMediaForPWG(text) : nullptr;
            if (width == 0 && m != nullptr) {
                width = m->width;
                length = m->length;
            }
        }
        if (width == 0 && !fromcol) {
            width = 21590;
            length = 27940;
        }
    }
    if (width < leastside || width > mostside || length < leastside || length > mostside) {
        char text[128];
        std::snprintf(text, sizeof text, "the printer's paper, %.2f by %.2f mm, is no paper vorlant prints on",
                      width / 100.0, length / 100.0);
        a.problem = text;
        return a;
    }
    pwg_media_t *named = pwgMediaForSize(width, length);
    a.media = named != nullptr ? named->pwg : "";
    if (ask.paper != nullptr && ippFindAttribute(attrs, "media-supported", IPP_TAG_ZERO) != nullptr &&
        !holds(attrs, "media-supported", a.media.c_str())) {
        a.problem = std::string("the printer has no ") + ask.paper->name + " paper";
        return a;
    }
    std::array<int, 4> margins{-1, -1, -1, -1};
    ipp_attribute_t *database = ippFindAttribute(attrs, "media-col-database", IPP_TAG_BEGIN_COLLECTION);
    for (int i = 0; i < ippGetCount(database); i++) {
        mediasize m;
        if (!readcol(ippGetCollection(database, i), m) || !samesize(m, width, length))
            continue;
        bool any = std::any_of(m.margins.begin(), m.margins.end(), [](int v) { return v > 0; });
        if (margins[0] < 0 || (any && std::all_of(margins.begin(), margins.end(), [](int v) { return v <= 0; })))
            margins = m.margins;
    }
    if (margins[0] < 0 && fromcol)
        margins = chosen.margins;
    static const char *const supported[] = {"media-left-margin-supported", "media-bottom-margin-supported",
                                            "media-right-margin-supported", "media-top-margin-supported"};
    for (int i = 0; i < 4; i++) {
        if (margins[i] >= 0)
            continue;
        ipp_attribute_t *s = ippFindAttribute(attrs, supported[i], IPP_TAG_INTEGER);
        margins[i] = 0;
        for (int k = 0; k < ippGetCount(s); k++)
            margins[i] = std::max(margins[i], ippGetInteger(s, k));
    }
    // (Each in range before they are added: the printer's may be any
    // integers.)
    if (std::any_of(margins.begin(), margins.end(), [&](int v) { return v < 0 || v > mostside; }) ||
        margins[0] + margins[2] >= width || margins[1] + margins[3] >= length) {
        a.problem = "the printer's margins leave nothing of the paper to print on";
        return a;
    }
    // In points, and in single precision as a PPD holds them, so that the
    // same printer's facts are the same whichever way they came.
    auto points = [](double hundredths) { return static_cast<double>(static_cast<float>(hundredths * 72 / 2540)); };
    f.width = points(width);
    f.length = points(length);
    f.left = points(margins[0]);
    f.bottom = points(margins[1]);
    f.right = points(width - margins[2]);
    f.top = points(length - margins[3]);
    f.known = nullptr;
    for (const papersize &p : papers)
        if (std::abs(f.width - p.width) <= 1 && std::abs(f.length - p.height) <= 1)
            f.known = &p;
    if (named != nullptr && named->ppd != nullptr)
        f.sizename = named->ppd;

    // The printer's media type, named as a PPD names it and a raster's
    // page header carries it: stationery-letterhead as
    // StationeryLetterhead.
    ipp_attribute_t *defaultcol = ippFindAttribute(attrs, "media-col-default", IPP_TAG_BEGIN_COLLECTION);
    ipp_t *col = defaultcol != nullptr ? ippGetCollection(defaultcol, 0) : nullptr;
    const char *type = ippGetString(ippFindAttribute(col, "media-type", IPP_TAG_ZERO), 0, nullptr);
    if (type == nullptr)
        type = ippGetString(ippFindAttribute(attrs, "media-type-default", IPP_TAG_ZERO), 0, nullptr);
    for (bool start = true; type != nullptr && *type != '\0' && f.mediatype.size() < 63; type++) {
        if (*type == '-' || *type == '_') {
            start = true;
            continue;
        }
        f.mediatype += start ? static_cast<char>(std::toupper(static_cast<unsigned char>(*type))) : *type;
        start = false;
    }

    // Color where the printer prints it, and for a raster where it takes
    // sRGB; the mode asked for sent where the printer names its modes.
    f.color = ippFindAttribute(attrs, "print-color-mode-supported", IPP_TAG_ZERO) != nullptr
                  ? holds(attrs, "print-color-mode-supported", "color")
                  : ippGetBoolean(ippFindAttribute(attrs, "color-supported", IPP_TAG_BOOLEAN), 0) != 0;
    if (a.format == "image/pwg-raster")
        f.color = f.color && holds(attrs, "pwg-raster-document-type-supported", "srgb_8");
    else if (a.format == "image/urf")
        f.color = f.color && holds(attrs, "urf-supported", "SRGB24");
    const char *mode = ask.color && f.color ? "color" : "monochrome";
    if (holds(attrs, "print-color-mode-supported", mode))
        a.colormode = mode;

    // The quality, sent where the printer has it; a raster's resolution
    // for it: draft the least the printer takes, high the most, normal its
    // default resolution where it takes that, else the most. Without any,
    // 300 dpi.
    static const char *const qualities[] = {"draft", "normal", "high"};
    int quality = 0;
    for (int q = 0; q < 3; q++)
        if (ask.quality != nullptr && std::strcmp(ask.quality, qualities[q]) == 0)
            quality = IPP_QUALITY_DRAFT + q;
    ipp_attribute_t *qs = ippFindAttribute(attrs, "print-quality-supported", IPP_TAG_ENUM);
    for (int i = 0; quality != 0 && i < ippGetCount(qs); i++)
        if (ippGetInteger(qs, i) == quality)
            a.quality = std::to_string(quality);
    if (f.raster) {
        bool given;
        std::vector<std::pair<int, int>> dpis = resolutions(attrs, a.format, given);
        if (dpis.empty() && given) {
            a.problem = "the printer takes no raster resolution from 72 to 2400 dpi";
            return a;
        }
        if (dpis.empty())
            dpis.push_back({300, 300});
        std::pair<int, int> dpi = dpis.back();
        if (quality == IPP_QUALITY_DRAFT) {
            dpi = dpis.front();
        } else if (quality != IPP_QUALITY_HIGH) {
            int y = 0;
            ipp_res_t unit = IPP_RES_PER_INCH;
            int x = ippGetResolution(ippFindAttribute(attrs, "printer-resolution-default", IPP_TAG_RESOLUTION), 0,
                                     &y, &unit);
            if (unit == IPP_RES_PER_INCH && std::find(dpis.begin(), dpis.end(), std::make_pair(x, y)) != dpis.end())
                dpi = {x, y};
        }
        f.xdpi = dpi.first;
        f.ydpi = dpi.second;
    }

    // The sides: those asked for, else the printer's default; one-sided
    // where it names none. Two sides that it does not name are refused.
    std::string sides = ask.sides != nullptr ? ask.sides : "";
    if (sides.empty()) {
        const char *d = ippGetString(ippFindAttribute(attrs, "sides-default", IPP_TAG_KEYWORD), 0, nullptr);
        sides = d != nullptr && holds(attrs, "sides-supported", d) ? d : "one-sided";
    }
    if (holds(attrs, "sides-supported", sides.c_str()))
        a.sides = sides;
    else if (sides != "one-sided") {
        a.problem = "the printer does not print " + sides;
        return a;
    }
    f.duplex = sides != "one-sided";
    f.tumble = sides == "two-sided-short-edge";
    // How the printer takes a back page of raster: the PWG raster's
    // pwg-raster-document-sheet-back, URF's DM1 to DM4; normal otherwise.
    static const char *const backs[] = {"normal", "flipped", "rotated", "manual-tumble"};
    if (a.format == "image/pwg-raster") {
        const char *b = ippGetString(ippFindAttribute(attrs, "pwg-raster-document-sheet-back", IPP_TAG_KEYWORD), 0,
                                     nullptr);
        for (const char *known : backs)
            if (b != nullptr && std::strcmp(b, known) == 0)
                f.backside = known;
    } else if (a.format == "image/urf") {
        for (int d = 1; d <= 4; d++)
            if (holds(attrs, "urf-supported", ("DM" + std::to_string(d)).c_str()))
                f.backside = backs[d - 1];
    }
    // Face up, the last page comes out first.
    f.reverse = holds(attrs, "output-bin-default", "face-up");
    return a;
}
