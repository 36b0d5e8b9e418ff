// Proof against real tools: pictures made here, GIF files written by real
// encoders (netpbm, gifsicle, ImageMagick, Pillow), giflib as the reference
// decoder and Ghostscript as the PostScript interpreter that renders our
// documents.
#pragma once

#include "run.h"

#include <functional>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tools {

using gifw::bytes;
using gifw::rgb;

// A picture in display order, one color per pixel, row after row.
struct picture {
    int w = 0, h = 0;
    std::vector<rgb> px;
};

// Deterministic pictures. `noise` draws every pixel from a palette of
// `colors` distinct random colors; `gradient` runs red across and green
// down in `levels` steps each (levels^2 colors); `flats` is large flat
// rectangles in `colors` colors with a thin noisy seam.
picture noise(int w, int h, int colors, std::uint32_t seed);
picture gradient(int w, int h, int levels);
picture flats(int w, int h, int colors, std::uint32_t seed);

// The gray level of every pixel, by the converter's weighting.
std::vector<std::uint8_t> grays(const picture &p);

// A scratch folder of this process, and a fresh path in it.
std::string scratch();
std::string path(const std::string &name);

void writeppm(const std::string &file, const picture &p);
bytes readfile(const std::string &file);
std::string readtext(const std::string &file); // the same, as text
void writefile(const std::string &file, const std::string &data);
void writefile(const std::string &file, const bytes &data);

// The running test as Suite.Name, for summary lines.
std::string testname();

// Words joined by spaces; a file name quoted for the shell.
std::string joined(const std::vector<std::string> &words);
std::string shq(const std::string &file);

// A random map of `entries` colors, and an image of random indices below
// `entries`.
std::vector<rgb> randommap(int entries, std::mt19937 &rng);
gifw::image randomimage(int w, int h, int entries, std::mt19937 &rng);

// The CPUs this process may run on.
std::vector<int> allowedcpus();

// GIF files written by real encoders, each to its own fresh path: a
// picture as a PPM file; pamtogif on a picture with options; gifsicle
// over the given files and options (without extensions unless asked);
// ImageMagick's convert with the arguments; Pillow scripts, one file each
// (a script saves to `out`; `i` holds the inputs as images, P(im, n)
// quantizes to n colors, clear(im, x0, x1) makes those columns
// transparent).
std::string ppm(const picture &p);
std::string pamtogif(const picture &p, const std::string &options = "");
std::string gifsicle(const std::string &arguments, bool extensions = false);
std::string imagemagick(const std::string &arguments);
std::vector<std::string> pillow(const std::vector<std::string> &scripts,
                                const std::vector<picture> &inputs);

// Real GIF files, made once a process by the corpus script (--small):
// photographs from scikit-image's sample data quantized by ImageMagick,
// Pillow and netpbm (one of them gray); a crop of a manual page rendered
// by Ghostscript and quantized to 16 and to 4 colors; a crop of a page of
// text rendered at 1 bit and written by pamtogif; odd widths among them.
// And GIF 89a files, a photograph and the text, whose transparent index
// gifsicle set. In name order; `transparent` holds those, `opaque` the
// rest (ImageMagick writes GIF 89a even without transparency).
struct realset {
    std::vector<std::string> opaque, transparent;
};
const realset &realfiles();

// The pictures of an animation: a yellow square moving across `base`, one
// picture a frame.
std::vector<picture> moving(int frames, const picture &base);

// Run a shell command; its standard output and standard error are captured.
struct shout {
    int status = -1;
    std::string out, err;
    long maxrsskib = 0; // with measured: the program's peak resident memory, KiB
};
shout sh(const std::string &command);

// Run a program as sh does, after `prefix` (taskset's, say), and measure its
// peak resident memory; `command` is its path and arguments as the shell
// reads them.
shout measured(const std::string &prefix, const std::string &command);

// Run a tool that must succeed; a failure ends the test with its message.
std::string mustrun(const std::string &command);

// The version bytes of a GIF file, and the file with them set to `v`.
std::string version(const bytes &gif);
bytes withversion(bytes gif, const std::string &v);

// What the blocks of a GIF stream hold, read straight from its bytes.
struct codestats {
    int mincodesize = 0;
    int maxwidth = 0;    // widest code read
    long clears = 0;     // clear codes
    long fills = 0;      // times the table reached 4096 entries
    long fullcodes = 0;  // codes read while the table was full (4096 entries)
    long codes = 0;
};
struct frame {
    int left = 0, top = 0, w = 0, h = 0;
};
struct layout {
    int screenw = 0, screenh = 0;   // the logical screen
    std::vector<int> extensions;    // function codes, in stream order
    std::vector<codestats> images;  // one per image block
    std::vector<bool> localmaps;    // one per image block
    std::vector<bool> interlaced;   // one per image block
    std::vector<frame> frames;      // one per image block: position and size
};
layout scan(const bytes &gif);

// giflib's decoding: every image block in display order, each pixel as the
// gray level of its color in the block's map (local, else global). The
// transparent index is read from the extensions giflib keeps before each
// image: the last graphic control extension whose first sub-block holds 4
// bytes sets it when bit 0 of its flags is set and clears it otherwise.
// Only pixels of the transparent index may lie beyond the map; with
// `carried`, pixels of any index may, and such a pixel takes the color
// that the maps of earlier blocks left at its index in a table of 256
// colors, black at first, into which each block's map is entered from
// entry 0 up, as a printer's lookup table keeps its entries above a
// smaller map; its gray is that color's. The same extension gives the
// disposal method.
struct block {
    int w = 0, h = 0;
    int left = 0, top = 0;             // the image's place on the logical screen
    int transparent = -1;              // a color index, or -1
    int disposal = 0;                  // bits 2 to 4 of the flags of the graphic
                                       // control extension that sets `transparent`
    bool beyond = false;               // pixels of it beyond the map (gray 0,
                                       // unless `carried`)
    int entries = 0;                   // entries of the block's map
    std::vector<std::uint8_t> index;   // color indices
    std::vector<std::uint8_t> gray;
    std::vector<rgb> color;            // every pixel's color (black beyond the map
                                       // unless `carried`)
};
std::vector<block> giflib(const std::string &file, bool carried = false);

// The grays printed with -a: the transparent index's pixels as paper, FF.
std::vector<std::uint8_t> printed(const block &b);

// A canvas of frames composed as a viewer shows them: each pixel 0xRRGGBB,
// or `clear` where nothing is painted.
struct canvas {
    static constexpr std::uint32_t clear = 0x1000000;
    int w = 0, h = 0;
    std::vector<std::uint32_t> px;
    bool operator==(const canvas &o) const { return w == o.w && h == o.h && px == o.px; }
};

// The frames of a GIF file as a viewer composes them, from giflib's
// images (`carried` as for giflib). The canvas is the logical screen,
// grown where the first image reaches past it; it starts clear. Each
// image is drawn at its place, clipped to the canvas, its transparent
// pixels left out. After the frame is shown its disposal method acts on
// its rectangle: 2 clears it (to transparent, as browsers do, not to the
// background color), 3 puts back what was there before it was drawn; 0,
// 1 and the values the format leaves undefined keep it.
std::vector<canvas> composed(const std::string &file, bool carried = false);

// giflib's images as the pages of -a show them: a frame that stands alone
// (it covers the canvas, and has no transparent index or comes where
// nothing is painted: first, or after a frame that stood alone went back
// to the background) is giflib's own block; every other frame is the
// whole canvas (`composed`), a block of its size at 0, 0 of 256 entries
// whose colors and grays are the canvas's, its clear pixels of index 1,
// the transparent one (white, gray 255), the others of index 0.
std::vector<block> asshown(const std::string &file, bool carried = false);

// The pixels of giflib's images, all blocks, of their transparent index.
long long transparentpixels(const std::string &file);

// Our documents, split apart: the pixel size from the image procedure (or
// the image dictionary of a compact document), the bounding box, the whole
// text and, in a default document, the hex digits as gray levels. A
// compact document (-2, -3) ends with its %%EOF line; its bits a sample
// are the fewest that hold its lookup table (8 under -s), or at level 3
// 8 for a table of 4 bits, its rows with the predictors or without, as its
// image dictionary says (see compact.h); a document of RGB samples (a
// canvas of more colors than a table holds) has 8. A document that breaks
// these rules is an error.
struct document {
    int w = 0, h = 0;
    double box[4] = {0, 0, 0, 0};
    int level = 1;        // 2 or 3 for a compact document
    int bits = 8;         // bits a sample of a compact document
    bool predicted = false; // level 3: rows with the PNG predictors
    bool epsf = false;    // made with -e
    bool turned = false;  // made with -l
    std::string text;
    std::vector<std::uint8_t> gray;
};
std::vector<document> documents(const std::string &out);

// A rendered page, gray levels (pnmraw writes PBM, PGM or PPM as the page
// needs; a colored pixel is reported as -1), and every pixel's color as
// 0xRRGGBB (ppmraw writes PPM).
struct page {
    int w = 0, h = 0;
    std::vector<int> v;
    std::vector<std::uint32_t> c;
    int at(int x, int y) const { return v[static_cast<std::size_t>(y) * w + x]; }
    std::uint32_t color(int x, int y) const { return c[static_cast<std::size_t>(y) * w + x]; }
};
struct rendering {
    int status = -1;
    std::string err;
    std::vector<page> pages;
};
// A PDF file made by hand for a test: after `header`, objects 1, 2, ...
// in order, the cross-reference table, and a trailer of /Size, /Root 1 0 R
// and `trailer`'s entries.
std::string handpdf(const std::string &header, const std::vector<std::string> &objects,
                    const std::string &trailer = "");

// A PDF file of `pages` pages of one color, of a size in points: what
// lies under an image.
std::string solidpdf(double width, double height, std::uint32_t rgb, std::size_t pages);

// A stream object's text: the dictionary's entries with /Length, and the data.
std::string streamobject(const std::string &dict, const std::string &data);

// A PNM file (PBM, PGM or PPM) as a page.
page readpnm(const std::string &file);

// A PDF file rendered at `dpi` by one interpreter, its pages in order:
// "gs" (Ghostscript), "mupdf" (mutool draw without anti-aliasing) or
// "cairo" (poppler's pdftocairo without anti-aliasing). A run that fails
// is an error.
std::vector<page> pdfrender(const std::string &file, const std::string &interpreter, double dpi);

// Ghostscript on a document; `args` come before the file (device, size).
rendering gs(const std::string &text, const std::vector<std::string> &args);
// Ghostscript on several files in one run, their pages in turn.
rendering gs(const std::vector<std::string> &texts, const std::vector<std::string> &args);

// A resolution at which every image pixel of a document is k x k whole
// device pixels, the image's edges on device pixel edges: for EPSF on the
// page -dEPSCrop cuts to the bounding box, otherwise on the letter page.
// The smallest of at least `mindpi`; dpi is 0 when there is none.
struct exactres {
    double dpi = 0;
    int k = 0;
};
exactres resolution(const document &d, double mindpi = 0);

// Ghostscript on texts (the document `d` and others of the same page, or
// figures around them) at `r`, on the page `d` asks for, to a device such
// as pnmraw or pbmraw; each text is expected to print `pages` pages, and
// they are rendered in one run of Ghostscript where that works out.
// Each text runs in a fresh state: an EPSF figure as a file of its own
// (Ghostscript saves and restores around each), a page document between
// save and restore in one stream. When the run fails or the pages do not
// add up, each text is rendered alone, so that its own rendering tells.
std::vector<rendering> render(const document &d, const std::vector<std::string> &texts,
                              exactres r, std::size_t pages, const std::string &device = "pnmraw");

// Figures kept by a test and printed as its summary line.
struct tally {
    long files = 0, blocks = 0;
    long files89 = 0, blocks89 = 0;  // of them GIF 89a, converted with -a
    long long giflibpixels = 0;  // our digits against giflib's decoding
    long long sourcepixels = 0;  // giflib's decoding against the picture encoded
    long long gspixels = 0;      // Ghostscript's rendering against the gray table
    long long pagepixels = 0;    // device pixels of whole pages checked
    void print(const std::string &name) const;
};

// Render one EPSF document made with -e -w1 -h1 (or fitted after such a
// document) at a resolution where every image pixel is k x k device pixels,
// and compare every device pixel with `expected`. Returns the pixels compared.
long long epsexact(const document &d, const std::vector<std::uint8_t> &expected);

// The whole proof of one GIF file: giflib decodes it; the converter in EPSF
// mode with -w1 -h1 (and -a when `gif89`) writes one document per block
// whose digits equal giflib's grays (with -a, of each page as `asshown`
// gives it, transparent and clear pixels as FF);
// Ghostscript renders each document to exactly those grays; when `source`
// is given, giflib's grays equal those of the pictures, one per block,
// except at the pixels of a transparent index.
// Adds to `t`.
void prove(const std::string &gif, tally &t, const std::vector<picture> &source = {},
           bool gif89 = false);

// A file of one block over a map of 256 grays, entry i gray i, of the
// indices `index` gives.
std::string grayfile(const std::string &name, int w, int h,
                     const std::function<int(int, int)> &index);

// 1024 x 1785 grays in seven bands of 255 rows, one level 3 chunk each,
// each of another kind, so that between them the trials choose every
// compressor and level they have, and chunks of one compressor follow
// chunks of another (made once a process).
std::string everyway();

// 8000 x 700 in two greens, a map of 2 entries and so a minimum code size
// of 2: indices 2 and 3 have the black the table starts with. Flat bands
// with a wavy edge, three chunks of 1-bit rows; with `past`, the last rows
// hold index 3 as well, in the last chunk, once the chunks above have been
// compressed.
std::string twogreens(const char *name, bool past);

} // namespace tools
