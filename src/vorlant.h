// vorlant: GIF 87a (89a on request) to 8-bit gray PostScript.
// The settings and the tables that cross the program's three units.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>

// Settings, written by the option loop in main; writeheader refits the box.
extern int EPSF;            // 1: Encapsulated PostScript, box at the origin
extern int screen;          // 1: the prolog resets the halftone screen
extern int landscape;       // 1: the image lies a quarter turn in its box
extern int gif89;           // 1: GIF 89a streams are read too, with transparency
extern int level;           // 1: hex rows; 2 or 3: compact Level 2 or 3 documents
extern int color;           // 1: the image's own colors, at level 2 or 3
extern int multipage;       // 1: one document, a page for every image block
extern std::int16_t copies; // #copies of a plain document, at least 1
extern double pagewidth, pageheight;   // the page, in points: letter unless -p
extern double imagewidth, imageheight; // the box the image is fitted into

// The input, opened once and read strictly forward.
extern std::FILE *infile;

// The global color map, read once by readscreen.
extern int global;     // non-zero when the stream has a global map
extern int globalbits; // bits per pixel of the global map, 1 to 8
extern std::array<std::uint8_t, 768> globalmap; // red, green, blue per entry

// Gray level of every color index as two hex digits and a zero byte.
extern std::array<std::array<char, 3>, 256> colortable;

// Red, green and blue of every color index, made with the gray table from
// the same maps, so that both carry the same entries over.
extern std::array<std::array<std::uint8_t, 3>, 256> rgbtable;

// One color index per pixel, width x height bytes, rows in stored order.
extern std::unique_ptr<std::uint8_t[]> raster;

// The color index that prints as paper in the image block being converted
// (its gray table entry is FF), or -1. Level 3 leaves its pixels unpainted.
extern int paper;

// The papers of -p, by name, and their sizes in points.
struct papersize {
    const char *name;
    double width, height;
};
inline constexpr papersize papers[] = {{"letter", 612, 792}, {"legal", 612, 1008},
                                   {"tabloid", 792, 1224}, {"a3", 842, 1191},
                                   {"a4", 595, 842},       {"a5", 420, 595}};

// The paper of a name, in any letter case, or nullptr.
const papersize *findpaper(const char *name);

[[noreturn]] void fatal(const char *msg);
[[noreturn]] void usage();

// gif.cpp
void checksignature();
void readscreen();
void readextension();
void readimage();
void readraster(std::uint16_t width, std::uint16_t height);

// ps.cpp
void initcolors(std::array<std::array<char, 3>, 256> &table,
                const std::uint8_t *map, int count);
void writeheader(std::uint16_t left, std::uint16_t top, std::uint16_t width,
                 std::uint16_t height);
void rasterize(std::uint16_t row, std::uint16_t width);
void writetrailer();
void writeend();

// filters.cpp. At levels 2 and 3, startsamples comes before readraster,
// which calls rasterprogress whenever the decoded part of the raster
// reaches `rastermark` bytes, and writesamples after it.
extern std::size_t rastermark;
void startsamples(std::uint16_t width, std::uint16_t height, int interlaced);
void rasterprogress(std::size_t done);
void writesamples(const std::uint16_t *interleave);

// prefault.cpp: the raster's pages mapped on other threads ahead of the
// decoder. starttouch comes after the raster is allocated, with the most
// threads that may touch it (fewer run for a small raster or on few CPUs,
// none on one); readraster calls touchprogress whenever the decoded part
// of the raster reaches `touchmark` bytes, and readimage with the whole
// size once it is decoded; stoptouch comes before the raster is freed, and
// no thread touches it after.
inline constexpr unsigned touchers = 4;
extern std::size_t touchmark;
void starttouch(std::uint8_t *start, std::size_t size, unsigned most);
void touchprogress(std::size_t done);
void stoptouch();
