// A raster queue's sheets, shared by the raster writer (cupsraster.cpp:
// the images decoded, the device rows made and written through libcups)
// and the sheets' layout (cupssheet.cpp: where each of the converter's
// pages lies on a sheet, the device pixels its image and its border
// cover, and the order the sheets go out in).
#pragma once

#include "cupsframe.h"

#include <cups/raster.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

// A device column's or row's place in the decoded raster: the offset it
// adds to a pixel's index, or `outside` where the image is not under it.
// As a sheet of the job's order, `outside` is a blank sheet.
constexpr std::size_t outside = std::numeric_limits<std::size_t>::max();

// The writer's state for the job: the output, the page header that every
// page shares, the sheet's plan, the samples' bytes a device pixel.
struct rasterjob {
    bool apple = false;
    cups_raster_t *out = nullptr; // opened with the first page
    cups_page_header2_t header{};
    cups_page_header2_t back{}; // a back page's, on both sides of the sheet
    const printjob *job = nullptr;
    unsigned channels = 1;
    int pages = 0;
};

// A bar of a page's border, in device columns [i0, i1) and rows [j0, j1).
struct bar {
    std::size_t i0, i1, j0, j1;
};

// One of the converter's pages on a sheet: its image's pixels (the decoded
// raster, or only the pixels its device pixels sample; none while the
// device rows it shows on, [top, bottom), are not going out), the offset
// into them under every device column and every device row (or outside),
// the device columns where the image lies, [first, last), under every one
// of which it lies, the samples of its color indexes (each in four bytes,
// so that a pixel's are written as one) and the bars of its border.
struct cell {
    std::unique_ptr<std::uint8_t[]> pixels;
    bool whole = false; // pixels is the decoded raster
    std::vector<std::size_t> columns, rows;
    std::size_t first = 0, last = 0, top = 0, bottom = 0;
    std::array<std::array<std::uint8_t, 4>, 256> samples{};
    std::vector<bar> bars;
    // Bytes a pixel: 1, an index into `samples`, or 3, a canvas's red,
    // green and blue written as they are.
    std::size_t bytes = 1;
};

// An image of `width` x `height` pixels, its rows in the raster in the
// order `interleave` gives (nullptr: top to bottom), placed as page
// `place` of a sheet: the converter fits it into its box (fitbox), the
// plan puts that onto the sheet, and `into` gets the offsets under its
// device columns and rows, the device pixels it shows on and its border.
void placecell(const rasterjob &r, cell &into, std::size_t place, std::uint16_t width, std::uint16_t height,
               const std::uint16_t *interleave, std::size_t bytes = 1);

// A sheet of the job's output: sheet `sheet` of the images, counted from
// 0, which holds the `up` images from image sheet * up on (`outside`: a
// blank sheet), written `times` times over (copies not collated) once its
// images are decoded.
struct sheetrun {
    std::size_t sheet;
    int times;
};

// The sheets the job prints for `images` images, in the order they go
// out, with the job's copies, collated or not.
std::vector<sheetrun> sheetorder(const jobplan &p, std::size_t images);

// The page headers of the job's raster, Apple raster (URF) where `apple`,
// else PWG raster, from the printer's facts and the plan; what is wrong
// with them, or empty.
std::string rasterheaders(rasterjob &r, const printjob &job, bool apple);
// In a child: the job's raster on standard output, a PAGE: line for
// every sheet to `pages`, and the end of the child, with the converter's
// message on standard error and status 255 for a file it refuses.
[[noreturn]] void writeraster(rasterjob &r, int pages);
