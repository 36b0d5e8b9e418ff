// A raster queue's sheet layout: where each of the converter's pages lies
// on a sheet (one up, or several as pdftopdf lays them out), the image
// pixel under the centre of every device pixel of it, the device pixels
// its border's lines cover, and the order the job's sheets go out in,
// with its page ranges and sets, its order and its copies.
#include "cupssheet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <tuple>

namespace {

// A number as the PDF page writes it, with three decimals, so that the
// raster's image lies exactly where a renderer puts the PDF page's.
double pdfvalue(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", v);
    return std::strtod(text, nullptr);
}

// The image pixel under the centre of each of `count` device pixels
// along one side of the sheet, `step` points apart from `start`: a sheet
// point s lies on the image's side at turn (s - shift) - place, in an
// image side of `length` points that holds `pixels` pixels, counted
// upward from `low` or downward from its far end (`down`); outside the
// clip [clip0, clip1] or the image, nothing. Each pixel's offset is
// `scale` times its index.
std::vector<std::size_t> sampling(std::size_t count, double start, double step, int turn, double shift,
                                  double place, double length, std::uint32_t pixels, bool down, bool clip,
                                  double clip0, double clip1, const std::uint16_t *interleave, std::size_t scale)
{
    std::vector<std::size_t> at(count, outside);
    auto take = [&](std::size_t k, double along) {
        double share = along / length;
        auto index = static_cast<std::uint32_t>(std::floor((down ? 1 - share : share) * pixels));
        if (index >= pixels)
            index = pixels - 1;
        if (interleave != nullptr)
            index = interleave[index];
        at[k] = index * scale;
    };
    bool any = false;
    for (std::size_t k = 0; k < count; k++) {
        double s = start + step * (static_cast<double>(k) + 0.5);
        if (clip && (s < clip0 || s >= clip1))
            continue;
        double along = turn * (s - shift) - place;
        if (!(along >= 0 && along < length))
            continue;
        take(k, along);
        any = true;
    }
    // An image narrower than a device pixel holds no pixel's centre: as a
    // renderer does, it takes the one device pixel its first edge (in the
    // device's order) lies in, rather than vanishing.
    if (!any && length > 0) {
        double a = (shift + turn * place - start) / step, b = (shift + turn * (place + length) - start) / step;
        double first = std::floor(std::min(a, b));
        if (first >= 0 && first < static_cast<double>(count)) {
            auto k = static_cast<std::size_t>(first);
            double s = start + step * (first + 0.5);
            double along = std::clamp(turn * (s - shift) - place, 0.0, length);
            if (!clip || (s >= clip0 && s < clip1))
                take(k, along);
        }
    }
    return at;
}

// A sheet's device columns or rows along one side of a page on it: the
// page's coordinate under the centre of device pixel k is start + step *
// (k + 0.5).
struct axis {
    double start, step;
};

// The device pixels of `count` that a line between a and b on the page's
// side touches, as [first, last): a renderer strokes a line into every
// pixel any part of it covers.
std::pair<std::size_t, std::size_t> covered(double a, double b, axis along, std::size_t count)
{
    double u = (a - along.start) / along.step, v = (b - along.start) / along.step;
    double first = std::clamp(std::floor(std::min(u, v)), 0.0, static_cast<double>(count));
    double last = std::clamp(std::ceil(std::max(u, v)), first, static_cast<double>(count));
    return {static_cast<std::size_t>(first), static_cast<std::size_t>(last)};
}

// Page `place` of a sheet (0 to up - 1): its device columns and rows
// along its sides. Device column i's centre is at sx = (i + 0.5) 72 / xdpi
// from the sheet's left edge, row j's at sy = length - (j + 0.5) 72 / ydpi
// from its bottom; on the sheet's page, upright, x = sx and y = sy;
// lying across, turned clockwise, x = length - sy and y = sx, turned
// counterclockwise, x = sy and y = the sheet's width - sx; mirrored, x is
// the page's width less x; and the page's point is (x - left, y - bottom)
// / scale.
// `swapped` says that device columns run along the page's y side.
void sides(const rasterjob &r, std::size_t place, axis &columns, axis &rows, bool &swapped)
{
    const jobplan &p = r.job->plan;
    const cups_page_header2_t &h = r.header;
    const double xstep = 72.0 / h.HWResolution[0], ystep = 72.0 / h.HWResolution[1];
    const double length = r.job->printer.length, width = p.across ? length : r.job->printer.width;
    const double s = p.upscale, left = p.places[place].first, bottom = p.places[place].second;
    const double flip = p.mirror ? -1 : 1, origin = p.mirror ? width : 0;
    swapped = p.across;
    if (!p.across) {
        columns = {(origin - left) / s, flip * xstep / s};
        rows = {(length - bottom) / s, -ystep / s};
    } else if (!p.leftturn) {
        columns = {-bottom / s, xstep / s};
        rows = {(origin - left) / s, flip * ystep / s};
    } else {
        columns = {(r.job->printer.width - bottom) / s, -xstep / s};
        rows = {(width - origin - left) / s, -flip * ystep / s};
    }
}

// The border of a page: `borders` rectangles inside its edges, 2.25
// points in and 2 more for the second, of lines 0.24 points wide (0.5
// thick), all scaled with the page, as bars of device pixels.
std::vector<bar> border(const rasterjob &r, axis columns, axis rows, bool swapped)
{
    const jobplan &p = r.job->plan;
    std::vector<bar> bars;
    const double s = p.upscale, w = r.job->printer.width, l = r.job->printer.length;
    const double half = (p.thick ? 0.5 : 0.24) / s / 2;
    const std::size_t across = r.header.cupsWidth, down = r.header.cupsHeight;
    // A box on the page [x0, x1] x [y0, y1] as device pixels.
    auto box = [&](double x0, double x1, double y0, double y1) {
        auto [i0, i1] = covered(swapped ? y0 : x0, swapped ? y1 : x1, columns, across);
        auto [j0, j1] = covered(swapped ? x0 : y0, swapped ? x1 : y1, rows, down);
        bars.push_back({i0, i1, j0, j1});
    };
    for (int k = 0; k < p.borders; k++) {
        const double m = (2.25 + 2 * k) / s;
        box(m - half, m + half, m - half, l - m + half);
        box(w - m - half, w - m + half, m - half, l - m + half);
        box(m - half, w - m + half, m - half, m + half);
        box(m - half, w - m + half, l - m - half, l - m + half);
    }
    return bars;
}

// The first device pixel of a side that shows the image and the one past
// the last; the side's length and 0 where none does.
std::pair<std::size_t, std::size_t> shown(const std::vector<std::size_t> &along)
{
    std::pair<std::size_t, std::size_t> run{along.size(), 0};
    for (std::size_t i = 0; i < along.size(); i++)
        if (along[i] != outside) {
            run.first = std::min(run.first, i);
            run.second = i + 1;
        }
    return run;
}

} // namespace

void placecell(const rasterjob &r, cell &into, std::size_t place, std::uint16_t width, std::uint16_t height,
               const std::uint16_t *interleave, std::size_t bytes)
{
    // The image's box on the converter's page, fitted as the converter
    // fits every image into its box, and onto the sheet as the plan says.
    double x, y;
    fitbox(width, height, x, y);
    const jobplan &p = r.job->plan;
    const double placex = pdfvalue(x), placey = pdfvalue(y);
    const double boxw = pdfvalue(imagewidth), boxh = pdfvalue(imageheight);
    const double dx = pdfvalue(p.dx), dy = pdfvalue(p.dy);
    const double x0 = pdfvalue(p.x0), y0 = pdfvalue(p.y0);
    const double x1 = x0 + pdfvalue(p.x1 - p.x0), y1 = y0 + pdfvalue(p.y1 - p.y0);
    const cups_page_header2_t &h = r.header;
    // Along the page's x side, upright, device pixels run along the
    // image's columns, along its y side down its rows; turned a quarter
    // turn counterclockwise, along x down its rows and along y up its
    // columns.
    auto alongx = [&](std::size_t count, axis a) {
        return !landscape ? sampling(count, a.start, a.step, p.turn, dx, placex, boxw, width, false, p.clip, x0, x1,
                                     nullptr, bytes)
                          : sampling(count, a.start, a.step, p.turn, dx, placex, boxw, height, false, p.clip, x0, x1,
                                     interleave, width * bytes);
    };
    auto alongy = [&](std::size_t count, axis a) {
        return !landscape ? sampling(count, a.start, a.step, p.turn, dy, placey, boxh, height, true, p.clip, y0, y1,
                                     interleave, width * bytes)
                          : sampling(count, a.start, a.step, p.turn, dy, placey, boxh, width, false, p.clip, y0, y1,
                                     nullptr, bytes);
    };
    axis columns, rows;
    bool swapped;
    sides(r, place, columns, rows, swapped);
    cell &c = into;
    c.bytes = bytes;
    c.columns = swapped ? alongy(h.cupsWidth, columns) : alongx(h.cupsWidth, columns);
    c.rows = swapped ? alongx(h.cupsHeight, rows) : alongy(h.cupsHeight, rows);
    c.bars = border(r, columns, rows, swapped);
    // The device columns where the image lies: one run, since the centres
    // move one way along the side, and so do their places on the image's
    // side, which the image and the clip each take an interval of.
    std::tie(c.first, c.last) = shown(c.columns);
    // The device rows it shows on.
    std::tie(c.top, c.bottom) = shown(c.rows);
    for (const bar &b : c.bars)
        if (b.j0 < b.j1 && b.i0 < b.i1) {
            c.top = std::min(c.top, b.j0);
            c.bottom = std::max(c.bottom, b.j1);
        }
    c.top = std::min(c.top, c.bottom);
}

std::vector<sheetrun> sheetorder(const jobplan &p, std::size_t images)
{
    const std::size_t up = static_cast<std::size_t>(std::max(p.up, 1));
    std::vector<std::size_t> order;
    for (std::size_t k = 0; k * up < images; k++)
        if (printed(p, static_cast<int>(k + 1)))
            order.push_back(k);
    // Even sheets alone come out as a whole number of sheets' backs, as
    // pdftopdf makes them: an odd count gets a blank sheet at the end (at
    // the start, in reverse).
    if (p.pageset == 2 && order.size() % 2 == 1)
        order.push_back(outside);
    // On both sides of the sheet, as pdftopdf prints them, the copies are
    // collated, and every copy starts on a front: an odd count gets a
    // blank back at the end where a copy follows or the order is reversed
    // (at the start, in reverse), so that the first page comes out on a
    // front after all.
    const int many = std::max(p.copies, 1);
    const bool collate = p.collate || p.duplex;
    if (p.duplex && order.size() % 2 == 1 && (many > 1 || p.reverse))
        order.push_back(outside);
    if (p.reverse)
        std::reverse(order.begin(), order.end());
    // Copies collated are the whole order again; not collated, each sheet
    // again as it goes out.
    std::vector<sheetrun> sheets;
    for (int set = 0; set < (collate ? many : 1); set++)
        for (std::size_t k : order)
            sheets.push_back({k, collate ? 1 : many});
    return sheets;
}
