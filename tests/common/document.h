// The PostScript documents the converter should write, built line by line
// from the document layout: the comment header and prolog, the rows of hex
// digits and the trailer; for a compact document, its header and trailer.
// Header-only; it shares no code with the program.
#pragma once

#include "gifwrite.h"

#include <array>
#include <cstdio>
#include <string>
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
};

// The box an image is placed in: the lower-left corner and the fitted size.
struct box {
    double x, y, width, height;
};

// Fit an image into the box of `s`, shrinking one side to the image's
// proportions, and centre it on the letter page (or put it at the origin
// for EPSF). The fitted box stays in `s`, as it does in a run.
inline box fit(settings &s, unsigned width, unsigned height)
{
    // An image without columns narrows its side to 0 whatever the box.
    double aspect = double(width) / double(height);
    if (!s.landscape) {
        if (aspect == 0.0 || s.boxwidth / s.boxheight > aspect)
            s.boxwidth = s.boxheight * aspect;
        else
            s.boxheight = s.boxwidth / aspect;
    } else {
        if (aspect == 0.0 || s.boxheight / s.boxwidth > aspect)
            s.boxheight = s.boxwidth * aspect;
        else
            s.boxwidth = s.boxheight / aspect;
    }
    if (s.epsf)
        return {0.0, 0.0, s.boxwidth, s.boxheight};
    return {(612.0 - s.boxwidth) / 2.0, (792.0 - s.boxheight) / 2.0, s.boxwidth, s.boxheight};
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
    out += "%%EndComments\n";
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

// The header of a compact document (-2 or -3), up to the line that runs
// the image: the gray table is the lookup table of an indexed color space,
// and at level 3 a transparent index is masked out.
inline std::string compactheader(const settings &s, box b, unsigned width, unsigned height,
                                 const grays &g, int transparent = -1)
{
    std::string w = std::to_string(width), h = std::to_string(height);
    std::string out;
    out += s.epsf ? "%!PS-Adobe-3.0 EPSF-3.0\n" : "%!PS-Adobe-3.0\n";
    out += boundingbox(b);
    out += "%%LanguageLevel: " + std::to_string(s.level) + "\n";
    out += "%%Creator: Vorlant\n%%Pages: 1\n%%EndComments\n%%Page: 1 1\n";
    out += setup(s);
    out += placement(s, b);
    out += "[/Indexed /DeviceGray 255 <\n";
    for (std::size_t i = 0; i < 256; i++)
        out += g[i] + (i % 32 == 31 ? "\n" : "");
    out += ">] setcolorspace\n";
    bool masked = s.level == 3 && transparent >= 0;
    out += "<<\n";
    out += masked ? "   /ImageType 4\n" : "   /ImageType 1\n";
    out += "   /Width " + w + "\n   /Height " + h + "\n";
    out += "   /BitsPerComponent 8\n   /Decode [0 255]\n";
    out += "   /ImageMatrix [" + w + " 0 0 -" + h + " 0 " + h + "]\n";
    if (masked)
        out += "   /MaskColor [" + std::to_string(transparent) + "]\n";
    if (s.level == 2)
        out += "   /DataSource currentfile /ASCII85Decode filter /LZWDecode filter\n";
    else
        out += "   /DataSource currentfile /ASCII85Decode filter\n"
               "      << /Predictor 15 /Columns " + w + " >> /FlateDecode filter\n";
    out += ">> image\n";
    return out;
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
