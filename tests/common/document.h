// The PostScript documents the converter should write, built line by line
// from the document layout: the comment header and prolog, the rows of hex
// digits and the trailer; for a compact document, its header and trailer;
// for a document of pages (-m), its comments, page headers and trailer.
// Header-only; it shares no code with the program.
#pragma once

#include "gifwrite.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

namespace doc {

// A number with three decimals, as "%.3f" writes it.
inline std::string real(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", v);
    return text;
}

// What the command line set.
struct settings {
    bool epsf = false;
    bool landscape = false;
    bool screen = false;
    int copies = 1;
    double boxwidth = 540.0;  // points
    double boxheight = 648.0; // points
    int level = 1;            // -2, -3: a compact Level 2 or 3 document
    double pagewidth = 612.0;  // points: the page the box is centred on,
    double pageheight = 792.0; // letter unless -p names another
    std::string media = "";    // the paper's name under -p (Letter, A4), else empty
};

// The settings -p gives: its page, and the box of the page less an inch
// across and two inches down.
inline settings paper(double width, double height, const std::string &name)
{
    return {.boxwidth = width - 72.0, .boxheight = height - 144.0, .pagewidth = width,
            .pageheight = height, .media = name};
}

// The end of the comments: under -p, for a document that is not EPSF, the
// paper named, and its size asked for in the setup where the interpreter
// has setpagedevice.
inline std::string endcomments(const settings &s)
{
    if (s.media.empty() || s.epsf)
        return "%%EndComments\n";
    char size[64];
    std::snprintf(size, sizeof size, "%g %g", s.pagewidth, s.pageheight);
    return "%%DocumentMedia: " + s.media + " " + size + " 0 () ()\n%%EndComments\n"
           "%%BeginSetup\n%%BeginFeature: *PageSize " + s.media + "\n"
           "/setpagedevice where {pop 1 dict dup /PageSize [" + size + "] put setpagedevice} if\n"
           "%%EndFeature\n%%EndSetup\n";
}

// The box an image is placed in: the lower-left corner and the fitted size.
struct box {
    double x, y, width, height;
};

// Fit an image into the box of `s`, shrinking one side to the image's
// proportions, and centre it on the page (or put it at the origin for
// EPSF). Every image starts from the box of the command line.
inline box fit(const settings &s, unsigned width, unsigned height)
{
    double w = s.boxwidth, h = s.boxheight;
    // An image without columns narrows its side to 0 whatever the box.
    double aspect = double(width) / double(height);
    if (!s.landscape) {
        if (aspect == 0.0 || w / h > aspect)
            w = h * aspect;
        else
            h = w / aspect;
    } else {
        if (aspect == 0.0 || h / w > aspect)
            h = w * aspect;
        else
            w = h / aspect;
    }
    if (s.epsf)
        return {0.0, 0.0, w, h};
    return {(s.pagewidth - w) / 2.0, (s.pageheight - h) / 2.0, w, h};
}

inline std::string boundingbox(box b)
{
    return "%%BoundingBox: " + real(b.x) + " " + real(b.y) + " " + real(b.x + b.width) + " " +
           real(b.y + b.height) + "\n";
}

// The lines that place the image in its box.
inline std::string placement(const settings &s, box b)
{
    std::string out = real(b.x) + " " + real(b.y) + " translate\n";
    if (s.landscape)
        out += real(b.width) + " 0 translate 90 rotate " + real(b.height) + " " + real(b.width) +
               " scale\n";
    else
        out += real(b.width) + " " + real(b.height) + " scale\n";
    return out;
}

// The copies, the graphics state saved and the halftone block.
inline std::string setup(const settings &s)
{
    std::string out;
    if (!s.epsf)
        out += "/#copies " + std::to_string(s.copies) + " def\n";
    out += "gsave\n";
    out += std::string("/alternatehalftone ") + (s.screen ? "true" : "false") + " def\n";
    out += "alternatehalftone {\n"
           "   currentscreen\n"
           "   /proc exch def /angle exch def /frequency exch def\n"
           "   /angle 90 def /frequency 60 def\n"
           "   frequency angle /proc load setscreen\n"
           "} if\n";
    return out;
}

// Header lines 1 to 20, up to the line that runs the image procedure.
inline std::string header(const settings &s, box b, unsigned width, unsigned height)
{
    std::string w = std::to_string(width), h = std::to_string(height);
    std::string out;
    out += s.epsf ? "%!PS-Adobe-2.0 EPSF-1.2\n" : "%!\n";
    out += boundingbox(b);
    out += "%%Creator: Vorlant\n";
    out += endcomments(s);
    out += setup(s);
    out += "/picstr " + w + " string def\n";
    out += "/screen {\n";
    out += "   " + w + " " + h + " 8 [" + w + " 0 0 -" + h + " 0 " + h + "]\n";
    out += "   {currentfile picstr readhexstring pop} image} def\n";
    out += placement(s, b);
    out += "screen\n";
    return out;
}

inline std::string trailer(const settings &s)
{
    if (s.level > 1)
        return s.epsf ? "grestore\n%%EOF\n" : "grestore\nshowpage\n%%EOF\n";
    return s.epsf ? "\n\ngrestore\n" : "\n\ngrestore\nshowpage\n";
}
// The two hex digits of every color index. Indexes no map reached are 00.
using grays = std::array<std::string, 256>;

inline grays blackgrays()
{
    grays g;
    g.fill("00");
    return g;
}

// Enter a color map: entries 0 to n-1 change, the ones above stay.
inline void setgrays(grays &g, const std::vector<gifw::rgb> &map)
{
    for (std::size_t i = 0; i < map.size() && i < 256; i++)
        g[i] = gifw::hex(gifw::gray(map[i]));
}

inline grays graysof(const std::vector<gifw::rgb> &map)
{
    grays g = blackgrays();
    setgrays(g, map);
    return g;
}

// Red, green and blue of every color index, for -r. Indexes no map
// reached are black.
using colors = std::array<gifw::rgb, 256>;

inline colors blackcolors()
{
    colors c;
    c.fill({0, 0, 0});
    return c;
}

// Enter a color map: entries 0 to n-1 change, the ones above stay.
inline void setcolors(colors &c, const std::vector<gifw::rgb> &map)
{
    for (std::size_t i = 0; i < map.size() && i < 256; i++)
        c[i] = map[i];
}

inline colors colorsof(const std::vector<gifw::rgb> &map)
{
    colors c = blackcolors();
    setcolors(c, map);
    return c;
}

// The samples of a compact document: each color index the raster can
// hold (2^datasize of them for a minimum code size of 2 to 7, else 256)
// stands for its gray, or with -r its red, green and blue; at level 3 a
// transparent index among them is an entry of its own, masked out, after
// the others of its gray or color. The lookup table holds these entries
// sorted by gray (then red, green, blue), each once, the masked one after
// its equals; the sample of an index is its entry's place in the table,
// packed into 1, 2, 4 or 8 bits, the fewest that hold them all, or 8
// under -s (Ghostscript halftones fewer bits otherwise under that screen).
// Level 3 may write samples of 4 bits as 8, and its rows with the PNG
// predictors or without, as it finds from the image; a document cut short
// after its header keeps the form's bits and the predictors.
struct form {
    bool color = false;
    int bits = 8;
    int mask = -1;                       // the masked sample, or -1
    std::vector<std::string> table;      // each entry's hex digits
    std::array<std::uint8_t, 256> sample{}; // of every index the raster can hold
    bool predicted = true;               // level 3: rows with the PNG predictors
    // A canvas of more colors than a table holds (-a -r): red, green and
    // blue samples of 8 bits in /DeviceRGB, no table; at level 3 the
    // pixels of color `key` masked out where `mask` is 0.
    bool direct = false;
    std::array<int, 3> key{};
};

// The entries of a color map of n colors as its block's size field gives
// them: a power of two, at least 2.
inline std::size_t mapentries(std::size_t n)
{
    std::size_t e = 2;
    while (e < n)
        e <<= 1;
    return e;
}

inline unsigned possible(int datasize)
{
    return datasize >= 2 && datasize <= 7 ? 1u << datasize : 256u;
}

namespace detail {

// The form of the indices the raster can hold, given as (the gray they
// print, their entry's hex digits): each keyed by (gray, masked, digits).
inline form formof(const std::vector<std::pair<int, std::string>> &entries, bool color,
                   int transparent, int level, bool screen, std::size_t mapped, bool within)
{
    form f;
    f.color = color;
    bool masked = level == 3 && transparent >= 0 && std::size_t(transparent) < entries.size();
    // At level 3 an entry of an index past the image's map, the first
    // `mapped`, whose key no index of the map has sorts after the map's
    // (`past`); where the raster holds none of those (`within`), the
    // samples have the bits of the map's entries alone.
    using key = std::tuple<bool, int, bool, std::string>;
    std::vector<key> keys;
    for (std::size_t i = 0; i < entries.size(); i++)
        keys.emplace_back(false, entries[i].first, masked && int(i) == transparent, entries[i].second);
    if (level == 3)
        for (std::size_t i = mapped; i < keys.size(); i++)
            if (std::find(keys.begin(), keys.begin() + long(std::min(mapped, keys.size())), keys[i]) ==
                keys.begin() + long(std::min(mapped, keys.size())))
                std::get<0>(keys[i]) = true;
    std::vector<key> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (const key &k : sorted)
        f.table.push_back(std::get<3>(k));
    for (std::size_t i = 0; i < keys.size(); i++)
        f.sample[i] = static_cast<std::uint8_t>(
            std::lower_bound(sorted.begin(), sorted.end(), keys[i]) - sorted.begin());
    std::size_t n = within ? static_cast<std::size_t>(std::count_if(
                                 sorted.begin(), sorted.end(), [](const key &k) { return !std::get<0>(k); }))
                           : sorted.size();
    f.bits = screen ? 8 : n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;
    if (masked)
        f.mask = f.sample[std::size_t(transparent)];
    return f;
}

} // namespace detail

// The form of a raster of minimum code size `datasize` over the gray table
// `g` (a transparent index in it already FF), at `level`, under -s when
// `screen`.
inline form formof(const grays &g, int datasize, int transparent = -1, int level = 2,
                   bool screen = false, std::size_t mapped = 256, bool within = false)
{
    std::vector<std::pair<int, std::string>> entries;
    for (unsigned i = 0; i < possible(datasize); i++)
        entries.emplace_back(std::stoi(g[i], nullptr, 16), g[i]);
    return detail::formof(entries, false, transparent, level, screen, mapped, within);
}

// In color: the table `c` (a transparent index white) and the grays of the
// same maps.
inline form formof(const colors &c, int datasize, int transparent = -1, int level = 2,
                   bool screen = false, std::size_t mapped = 256, bool within = false)
{
    std::vector<std::pair<int, std::string>> entries;
    for (unsigned i = 0; i < possible(datasize); i++)
        entries.emplace_back(gifw::gray(c[i]), gifw::hex(c[i].r) + gifw::hex(c[i].g) + gifw::hex(c[i].b));
    return detail::formof(entries, true, transparent, level, screen, mapped, within);
}

// The indexed color space of a compact document: the lookup table, 32
// grays to a line, or 8 colors.
inline std::string colorspace(const form &f)
{
    if (f.direct)
        return "/DeviceRGB setcolorspace\n";
    std::size_t perline = f.color ? 8 : 32;
    std::string out = std::string("[/Indexed /Device") + (f.color ? "RGB " : "Gray ") +
                      std::to_string(f.table.size() - 1) + " <\n";
    for (std::size_t i = 0; i < f.table.size(); i++)
        out += f.table[i] + (i % perline == perline - 1 || i + 1 == f.table.size() ? "\n" : "");
    return out + ">] setcolorspace\n";
}

// The part of a compact document's header that every page has: copies,
// halftone, placement, the color space and the image dictionary, up to
// the line that runs the image.
inline std::string compactpage(const settings &s, box b, unsigned width, unsigned height,
                               const form &f)
{
    std::string w = std::to_string(width), h = std::to_string(height), bits = std::to_string(f.bits);
    std::string out = setup(s) + placement(s, b) + colorspace(f);
    bool masked = f.mask >= 0;
    out += "<<\n";
    out += masked ? "   /ImageType 4\n" : "   /ImageType 1\n";
    out += "   /Width " + w + "\n   /Height " + h + "\n";
    out += "   /BitsPerComponent " + bits + "\n";
    out += f.direct ? "   /Decode [0 1 0 1 0 1]\n" : "   /Decode [0 " + std::to_string((1 << f.bits) - 1) + "]\n";
    out += "   /ImageMatrix [" + w + " 0 0 -" + h + " 0 " + h + "]\n";
    if (masked && f.direct)
        out += "   /MaskColor [" + std::to_string(f.key[0]) + " " + std::to_string(f.key[1]) + " " +
               std::to_string(f.key[2]) + "]\n";
    else if (masked)
        out += "   /MaskColor [" + std::to_string(f.mask) + "]\n";
    if (s.level == 2)
        out += "   /DataSource currentfile /ASCII85Decode filter /LZWDecode filter\n";
    else if (f.predicted)
        out += "   /DataSource currentfile /ASCII85Decode filter\n"
               "      << /Predictor 15 /Columns " + (f.direct ? std::to_string(3 * std::size_t{width}) : w) +
               " /BitsPerComponent " + bits +
               " >> /FlateDecode filter\n";
    else
        out += "   /DataSource currentfile /ASCII85Decode filter /FlateDecode filter\n";
    out += ">> image\n";
    return out;
}

// The header of a compact document (-2 or -3), up to the line that runs
// the image, for samples of the form `f`.
inline std::string compactheader(const settings &s, box b, unsigned width, unsigned height,
                                 const form &f)
{
    std::string out;
    out += s.epsf ? "%!PS-Adobe-3.0 EPSF-3.0\n" : "%!PS-Adobe-3.0\n";
    out += boundingbox(b);
    out += "%%LanguageLevel: " + std::to_string(s.level) + "\n";
    out += "%%Creator: Vorlant\n%%Pages: 1\n" + endcomments(s) + "%%Page: 1 1\n";
    return out + compactpage(s, b, width, height, f);
}

// One document of pages (-m): the comments before the first page, each
// page's comments and header, the end of a page, and the trailer with the
// union of the pages' boxes and their count.
inline std::string pagesheader(const settings &s)
{
    return "%!PS-Adobe-3.0\n%%BoundingBox: (atend)\n%%LanguageLevel: " + std::to_string(s.level) +
           "\n%%Creator: Vorlant\n%%Pages: (atend)\n" + endcomments(s);
}

inline std::string pageheader(const settings &s, box b, long page, unsigned width,
                              unsigned height, const form &f)
{
    std::string k = std::to_string(page);
    std::string out = "%%Page: " + k + " " + k + "\n";
    out += "%%PageBoundingBox: " + real(b.x) + " " + real(b.y) + " " + real(b.x + b.width) + " " +
           real(b.y + b.height) + "\n";
    return out + compactpage(s, b, width, height, f);
}

inline std::string pageend()
{
    return "grestore\nshowpage\n";
}

// The smallest box that holds both, as corners: x0, y0, x1, y1.
struct corners {
    double x0, y0, x1, y1;
};

inline corners unite(corners c, box b)
{
    return {std::min(c.x0, b.x), std::min(c.y0, b.y), std::max(c.x1, b.x + b.width),
            std::max(c.y1, b.y + b.height)};
}

inline corners cornersof(box b)
{
    return {b.x, b.y, b.x + b.width, b.y + b.height};
}

inline std::string pagestrailer(corners all, long pages)
{
    return "%%Trailer\n%%BoundingBox: " + real(all.x0) + " " + real(all.y0) + " " + real(all.x1) +
           " " + real(all.y1) + "\n%%Pages: " + std::to_string(pages) + "\n%%EOF\n";
}

// One row: a newline before every 40 pixels, two digits a pixel, a newline
// at the end.
inline void appendrow(std::string &out, const std::uint8_t *pixels, unsigned width,
                      const grays &g)
{
    for (unsigned i = 0; i < width; i++) {
        if (i % 40 == 0)
            out += '\n';
        out += g[pixels[i]];
    }
    out += '\n';
}

// The rows of an image, top row first; `pixels` in display order.
inline std::string rows(const std::vector<std::uint8_t> &pixels, unsigned width, unsigned height,
                        const grays &g)
{
    std::string out;
    out.reserve(std::size_t(height) * (2 * std::size_t(width) + width / 40 + 2));
    for (std::size_t r = 0; r < height; r++)
        appendrow(out, pixels.data() + r * width, width, g);
    return out;
}

// A whole document for an image: fit it into the box of `s` (which keeps
// the fitted box, for the next image), header, rows and trailer.
inline std::string document(settings &s, unsigned width, unsigned height,
                            const std::vector<std::uint8_t> &pixels, const grays &g)
{
    box b = fit(s, width, height);
    return header(s, b, width, height) + rows(pixels, width, height, g) + trailer(s);
}

} // namespace doc
