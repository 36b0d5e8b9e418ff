// The PDF files the program writes, read back as a PDF reader reads them:
// from the cross-reference table at the end, each object at the offset the
// table gives, the pages from the catalog's page tree, and each page's
// image decoded (Flate, Adler-32 included, then the PNG predictors where
// its parameters ask for them) to one sample a byte. Written from the PDF
// format alone; it shares no code with the program. It reads the shapes
// the program may write and calls anything else a fault: a page draws an
// image XObject named /I, over the images /L0, /L1 ... below it (an
// animation's layers), each of the same size; every image indexed, or in
// red, green and blue with no table, its color space direct or an object
// of its own.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pdfread {

// An object of the file: null, a boolean (num 1 or 0), a number, a name (without its slash), a
// string (its bytes: hex strings decoded), an array, a dictionary or a
// reference, and a stream (a dictionary with its data).
struct value {
    enum kind { null, boolean, number, name, string, array, dictionary, reference } type = null;
    double num = 0;
    std::string text;                  // name, string
    std::vector<value> items;          // array
    std::map<std::string, value> keys; // dictionary
    unsigned ref = 0;                  // reference
    bool stream = false;               // a stream: the dictionary and `data`
    std::string data;
    const value *get(const std::string &key) const;
};

struct image {
    unsigned object = 0;             // its object number
    unsigned width = 0, height = 0;
    bool color = false;              // /Indexed /DeviceRGB or /DeviceRGB, else /DeviceGray
    bool direct = false;             // /DeviceRGB: 3 samples a pixel, no table
    unsigned space = 0;              // the color space's object, or 0 where it is direct
    std::vector<std::string> lookup; // the table's entries, upper-case hex: 2 digits, 6 in color
    int mask = -1;                   // the color key /Mask [k k], or -1
    std::array<int, 3> key{-1, -1, -1}; // direct: the color key /Mask [r r g g b b], or -1s
    int bits = 8;
    bool predicted = false;          // /DecodeParms << /Predictor 15 ... >>
    bool interpolate = false;        // /Interpolate true
    std::vector<std::uint8_t> samples; // one a byte, display order (direct: red, green, blue)
    // Whether pixel k is masked out, and its color's digits as a table
    // entry has them (direct: 6 digits of its red, green and blue).
    bool masked(std::size_t k) const;
    std::string digits(std::size_t k) const;
};

struct page {
    double box[4] = {0, 0, 0, 0}; // /MediaBox
    std::string content;          // the content stream
    bool halftone = false;        // an /ExtGState with a /HT halftone
    image im;                     // the image /I, drawn last
    std::vector<image> below;     // /L0, /L1 ...: drawn first, in that order
};

// A page's pixels as it shows them: each pixel the digits of the last
// image drawn that does not mask it out there, or empty where every one
// masks it; width x height of them in display order.
std::vector<std::string> composed(const page &p);

struct file {
    std::string version;      // "1.7"
    std::vector<page> pages;
    int copies = 0;           // /ViewerPreferences /NumCopies, or 0
    std::string id;           // the first string of the trailer's /ID, as hex
    std::vector<unsigned> freed; // objects the table marks free, beyond 0
    value catalog, trailer;
    std::string fault;        // empty when the file has the shape the program writes
};

file read(const std::string &bytes);

} // namespace pdfread
