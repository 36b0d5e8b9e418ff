// What vorlant's CUPS filter makes of a print job: from the printer's
// facts (read from its PPD), the job's options and the size of the GIF's
// first image, the converter's settings and where the image goes on the
// sheet; and the options that pstops or pdftopdf, which runs after the
// converter, still has to apply.
#pragma once

#include "vorlant.h"

#include <cups/cups.h>

#include <string>
#include <vector>

// The printer, as its PPD and the job's marked options describe it.
struct printerfacts {
    double width = 612, length = 792;                      // the paper, in points
    double left = 36, bottom = 72, right = 576, top = 720; // its imageable area
    const papersize *known = &papers[0];                   // the converter's paper of that size, or nullptr
    int level = 2;                                         // PostScript language level, 1 to 3
    bool color = false;                                    // color, and no gray color model chosen
    bool pdf = false;                                      // a PDF queue's: the converter writes PDF
    bool raster = false;                                   // a raster queue's: the filter writes the raster
    int xdpi = 300, ydpi = 300;                            // a raster queue's resolution
    bool reverse = false;                                  // its output bin is face up: the last page first
    // A raster queue's page header as CUPS's raster filters read it from
    // the PPD for the job's options: both sides of the sheet (long edge,
    // or short edge: tumble), the back pages as the printer takes them
    // (cupsBackSide: normal, flipped, rotated or manual-tumble), the media
    // type and the PPD's name for the paper; empty where it gives none.
    bool duplex = false, tumble = false;
    std::string backside, mediatype, sizename;
    // How a page that lies across the sheet (number-up 2, 3, 6, ...) is
    // turned onto it, as pdftopdf turns it for the PPD's
    // *LandscapeOrientation: a quarter turn counterclockwise for Plus90
    // and where there is no PPD, else clockwise.
    bool leftturn = true;
};

// The converter's run and the image's place.
struct jobplan {
    std::vector<std::string> args; // the converter's options, without the file
    bool plain = false;             // a Level 1 printer's plain documents, a page each
    // The converter's page onto the sheet: x' = turn x + dx, y' = turn y + dy,
    // turn -1 being a half turn.
    int turn = 1;
    double dx = 0, dy = 0;
    // Where the image lies on the sheet, clipped to the imageable area
    // where it is larger (print-scaling fill and none).
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool clip = false;
    int copies = 1; // the job's copies, which pstops or pdftopdf makes
    // The converter's box for the first image, in inches (-w, -h), the
    // image turned in it (-l), in color (-r): what a raster queue's page
    // draws as the converter would.
    double boxwidth = 0, boxheight = 0;
    bool turned = false, color = false;
    // A raster queue's resolution: the printer's (its PPD's, for the job's
    // print-quality), or the job's printer-resolution.
    int xdpi = 0, ydpi = 0;
    // A raster queue's page management, which no pdftopdf does there: the
    // images printed (page-ranges, empty for all; page-set, 0 all, 1 odd,
    // 2 even), the last first, the copies collated, each sheet mirrored.
    std::vector<std::pair<int, int>> ranges;
    int pageset = 0;
    bool reverse = false, collate = false, mirror = false;
    // Both sides of the sheet, the back turned over the short edge
    // (tumble): the job's sides, else the printer's.
    bool duplex = false, tumble = false;
    // Number-up there, as pdftopdf lays pages out: `up` of the converter's
    // pages on a sheet (the page ranges and sets count sheets), each the
    // whole page scaled by `upscale`, the k-th page's lower left corner at
    // places[k] on the sheet's own page; that page lies across the sheet
    // where `across` (its width the sheet's length), and is shown turned a
    // quarter turn, counterclockwise where `leftturn` (its top at the
    // sheet's left), else clockwise; mirror turns it over left to right
    // before.
    // Around each page `borders` frames (0 to 2), of lines half a point
    // wide (`thick`) or 0.24, all of it scaled with the page.
    int up = 1;
    bool across = false, leftturn = false;
    double upscale = 1;
    std::vector<std::pair<double, double>> places{{0, 0}};
    int borders = 0;
    bool thick = false;
};

// Whether page `number` (from 1) of a job is printed: on a raster queue
// with number-up, sheet `number`.
bool printed(const jobplan &p, int number);

jobplan plan(const printerfacts &printer, int jobcopies, int count, cups_option_t *options, unsigned width,
             unsigned height);

// The job's options for pstops or pdftopdf: all but those of the image's
// size, place and orientation, which the converter has applied.
std::string pageoptions(int count, cups_option_t *options);

// A printer reached by its URI, with no PPD: what vorlant asks of it, and
// what its IPP attributes (Get-Printer-Attributes) make of the job. The
// answers are the printer's, and checked as a file's bytes are: a value
// out of range counts as not given, a missing one takes the default the
// comments below name, and what leaves nothing to print on is `problem`.
struct ippask {
    const papersize *paper = nullptr; // -p, else the printer's default paper
    bool color = false;               // -r: in color where the printer has it
    const char *quality = nullptr;    // draft, normal or high; nullptr: the printer's own
    const char *sides = nullptr;      // one-sided, two-sided-long-edge or -short-edge; nullptr: the printer's
    int copies = 1;
};
struct ippanswer {
    printerfacts printer;
    std::string format;     // the document's MIME type, the first of PDF, PWG raster, URF, PostScript taken
    std::string media;      // the paper's PWG name
    std::string colormode;  // print-color-mode to send, or empty where the printer has none
    std::string quality;    // print-quality to send (its enum, in decimal), or empty
    std::string sides;      // sides to send, or empty
    bool copies = false;    // the printer makes the copies (copies-supported reaches them)
    std::string problem;    // why the job cannot be printed, or empty
};
// The attributes asked for with Get-Printer-Attributes.
extern const char *const ippattributes[];
extern const int ippattributecount;
ippanswer ippfacts(ipp_t *attributes, const ippask &ask);
