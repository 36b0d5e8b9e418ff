// vorlant: the PostScript side. The gray table, the fitting of the image
// into the box with the document's header and prolog, the rows of hex
// digits and the trailer. At levels 2 and 3 the prolog is a Level 2 image
// dictionary whose data the samples unit writes.
#include "vorlant.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <string>

// Every index starts out as gray 00, so a pixel beyond the color map still
// writes two digits and no row comes out short.
static constexpr std::array<std::array<char, 3>, 256> blacktable()
{
    std::array<std::array<char, 3>, 256> table{};
    for (auto &entry : table)
        entry = {'0', '0', '\0'};
    return table;
}
std::array<std::array<char, 3>, 256> colortable = blacktable();
std::array<std::array<std::uint8_t, 3>, 256> rgbtable{};

// Gray = (77 red + 150 green + 29 blue) / 256, truncated; the weights add up
// to 256, so the sum fits 16 bits and white stays 255. The colors go into
// `rgbtable` as they are. Entries from count up keep what they held, in
// both tables.
void initcolors(std::array<std::array<char, 3>, 256> &table, const std::uint8_t *map,
                int count)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < count; i++) {
        const std::uint8_t *rgb = map + 3 * i;
        auto sum = static_cast<std::uint16_t>(77 * rgb[0] + 150 * rgb[1] + 29 * rgb[2]);
        unsigned gray = sum >> 8;
        table[static_cast<std::size_t>(i)] = {digits[gray >> 4], digits[gray & 15], '\0'};
        rgbtable[static_cast<std::size_t>(i)] = {rgb[0], rgb[1], rgb[2]};
    }
}

std::uint8_t grayof(const std::array<char, 3> &digits)
{
    auto value = [](char digit) { return digit <= '9' ? digit - '0' : digit - 'A' + 10; };
    return static_cast<std::uint8_t>(value(digits[0]) << 4 | value(digits[1]));
}

// The pages of a document of pages written so far, and the box that holds
// all of them.
static long pages = 0;
static std::array<double, 4> pagesbox{};

// The width and height of the image whose image dictionary is still to
// be written; `pending` while it is.
static std::array<unsigned, 2> dictsize{};
static bool pending = false;

double boxwidth = 540.0, boxheight = 648.0;

// Fit the box to the image's proportions, shrinking one side, and place
// it: centred on the page, or at the origin for EPSF. In landscape the
// image lies turned in the box, so its width spans the box's height.
void fitbox(std::uint16_t width, std::uint16_t height, double &x, double &y)
{
    // Every image starts from the box of the command line: one fitted
    // into what an earlier image left of it would shrink, image after
    // image, down to nothing.
    imagewidth = boxwidth;
    imageheight = boxheight;
    // An image without columns always narrows its side of the box to 0: a
    // box side of a few denormal points makes the ratio of the two sides 0
    // as well, and the other branch would then divide by the aspect ratio 0.
    double aspect = static_cast<double>(width) / static_cast<double>(height);
    if (!landscape) {
        if (aspect == 0.0 || imagewidth / imageheight > aspect)
            imagewidth = imageheight * aspect;
        else
            imageheight = imagewidth / aspect;
    } else {
        if (aspect == 0.0 || imageheight / imagewidth > aspect)
            imageheight = imagewidth * aspect;
        else
            imagewidth = imageheight / aspect;
    }
    x = 0.0;
    y = 0.0;
    if (!EPSF) {
        x = (pagewidth - imagewidth) / 2.0;
        y = (pageheight - imageheight) / 2.0;
    }
}

// The indexed color space of the samples, in a PostScript document and in
// a PDF alike: the lookup table of grays, 32 to a line, or in color of red,
// green and blue, 8 to a line.
std::string colorspace()
{
    static constexpr char digits[] = "0123456789ABCDEF";
    if (form.direct)
        return "/DeviceRGB";
    const std::size_t channels = color ? 3 : 1, perline = color ? 8 : 32;
    const auto count = static_cast<std::size_t>(form.count);
    std::string text = std::string("[/Indexed /Device") + (color ? "RGB " : "Gray ") +
                       std::to_string(form.count - 1) + " <\n";
    for (std::size_t i = 0; i < count; i += perline) {
        for (std::size_t e = i; e < std::min(count, i + perline); e++)
            for (std::size_t c = 0; c < channels; c++) {
                text += digits[form.entries[e][c] >> 4];
                text += digits[form.entries[e][c] & 15];
            }
        text += '\n';
    }
    return text + ">]";
}

// The end of the comments. Under -p a document that is not EPSF names its
// paper there, and asks for its size in its setup where the interpreter
// has setpagedevice: a Level 1 interpreter skips the request (and scans
// it, so it has no "<<") and prints on its own paper as before. A CUPS
// filter's document is placed on the printer's sheet, whose size pstops
// sets from the PPD: it names no paper.
static void endcomments()
{
    if (chosenpaper == nullptr || EPSF || sheet.set) {
        std::printf("%%%%EndComments\n");
        return;
    }
    // The paper's name as PPD files have it: Letter, A4.
    std::string name = chosenpaper->name;
    name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    std::printf("%%%%DocumentMedia: %s %g %g 0 () ()\n", name.c_str(), chosenpaper->width,
                chosenpaper->height);
    std::printf("%%%%EndComments\n");
    std::printf("%%%%BeginSetup\n");
    std::printf("%%%%BeginFeature: *PageSize %s\n", name.c_str());
    std::printf("/setpagedevice where {pop 1 dict dup /PageSize [%g %g] put setpagedevice} if\n",
                chosenpaper->width, chosenpaper->height);
    std::printf("%%%%EndFeature\n");
    std::printf("%%%%EndSetup\n");
}

// Fit the box and write the comment header and the prolog up to the line
// that runs the image.
void writeheader(std::uint16_t, std::uint16_t, std::uint16_t width, std::uint16_t height)
{
    double x, y;
    fitbox(width, height, x, y);
    unsigned w = width, h = height;
    // The color space is made before the first line goes out: where there
    // is no memory for it, nothing of the document is written.
    std::string space = level > 1 ? colorspace() : std::string();
    if (!multipage) {
        // The comments of a document of its own; a compact one follows the
        // structuring conventions 3.0 and is a page.
        if (level == 1)
            std::printf(EPSF ? "%%!PS-Adobe-2.0 EPSF-1.2\n" : "%%!\n");
        else
            std::printf(EPSF ? "%%!PS-Adobe-3.0 EPSF-3.0\n" : "%%!PS-Adobe-3.0\n");
        std::printf("%%%%BoundingBox: %.3f %.3f %.3f %.3f\n", x, y, x + imagewidth,
                    y + imageheight);
        if (level > 1)
            std::printf("%%%%LanguageLevel: %d\n", level);
        std::printf("%%%%Creator: Vorlant\n");
        if (level > 1)
            std::printf("%%%%Pages: 1\n");
        endcomments();
        if (level > 1)
            std::printf("%%%%Page: 1 1\n");
    } else {
        // One document of pages: its header before the first, the box of
        // every page in its own comment, and their union at the end.
        if (pages == 0) {
            std::printf("%%!PS-Adobe-3.0\n");
            std::printf("%%%%BoundingBox: (atend)\n");
            std::printf("%%%%LanguageLevel: %d\n", level);
            std::printf("%%%%Creator: Vorlant\n");
            std::printf("%%%%Pages: (atend)\n");
            endcomments();
            pagesbox = {x, y, x + imagewidth, y + imageheight};
        }
        pages++;
        pagesbox = {std::min(pagesbox[0], x), std::min(pagesbox[1], y),
                    std::max(pagesbox[2], x + imagewidth), std::max(pagesbox[3], y + imageheight)};
        std::printf("%%%%Page: %ld %ld\n", pages, pages);
        std::printf("%%%%PageBoundingBox: %.3f %.3f %.3f %.3f\n", x, y, x + imagewidth,
                    y + imageheight);
    }
    if (!EPSF)
        std::printf("/#copies %d def\n", copies);
    std::printf("gsave\n");
    std::printf("/alternatehalftone %s def\n", screen ? "true" : "false");
    std::printf("alternatehalftone {\n");
    std::printf("   currentscreen\n");
    std::printf("   /proc exch def /angle exch def /frequency exch def\n");
    std::printf("   /angle 90 def /frequency 60 def\n");
    std::printf("   frequency angle /proc load setscreen\n");
    std::printf("} if\n");
    if (level == 1) {
        std::printf("/picstr %u string def\n", w);
        std::printf("/screen {\n");
        std::printf("   %u %u 8 [%u 0 0 -%u 0 %u]\n", w, h, w, h, h);
        std::printf("   {currentfile picstr readhexstring pop} image} def\n");
    }
    std::printf("%.3f %.3f translate\n", x, y);
    if (landscape)
        std::printf("%.3f 0 translate 90 rotate %.3f %.3f scale\n", imagewidth, imageheight,
                    imagewidth);
    else
        std::printf("%.3f %.3f scale\n", imagewidth, imageheight);
    if (level == 1) {
        std::printf("screen\n");
        return;
    }

    // The samples are ranks in a lookup table of the colors the raster can
    // hold (see chooseform): grays, 32 to a line, or in color red, green
    // and blue, 8 to a line. At level 3 a transparent index is masked out,
    // so that what lies under the image shows through; level 2 has no
    // masked images and prints it as paper.
    std::printf("%s setcolorspace\n", space.c_str());
    dictsize = {w, h};
    pending = true;
    // At level 3 the image dictionary waits for the samples' trials, which
    // tell how many bits a sample has and whether the rows have the PNG
    // predictors.
    if (level == 2)
        writeimage(form.bits, false);
}

void writeimage(int bits, bool predicted)
{
    if (!pending)
        return;
    auto [w, h] = dictsize;
    bool masked = form.mask >= 0;
    std::printf("<<\n");
    std::printf("   /ImageType %d\n", masked ? 4 : 1);
    std::printf("   /Width %u\n", w);
    std::printf("   /Height %u\n", h);
    std::printf("   /BitsPerComponent %d\n", bits);
    if (form.direct)
        std::printf("   /Decode [0 1 0 1 0 1]\n");
    else
        std::printf("   /Decode [0 %d]\n", (1 << bits) - 1);
    std::printf("   /ImageMatrix [%u 0 0 -%u 0 %u]\n", w, h, h);
    if (masked && form.direct)
        std::printf("   /MaskColor [%d %d %d]\n", form.key[0], form.key[1], form.key[2]);
    else if (masked)
        std::printf("   /MaskColor [%d]\n", form.mask);
    if (level == 2)
        std::printf("   /DataSource currentfile /ASCII85Decode filter /LZWDecode filter\n");
    else if (predicted)
        std::printf("   /DataSource currentfile /ASCII85Decode filter\n"
                    "      << /Predictor 15 /Columns %u /BitsPerComponent %d >> /FlateDecode filter\n",
                    form.direct ? 3 * w : w, bits);
    else
        std::printf("   /DataSource currentfile /ASCII85Decode filter /FlateDecode filter\n");
    std::printf(">> image\n");
    pending = false;
}

void endheader()
{
    writeimage(form.bits, true);
}

// The text of the widest row: two digits a pixel, a newline before every
// 40 pixels and one at the end.
static constexpr std::size_t rowtext = 2 * 65535 + (65535 + 39) / 40 + 1;

// The digits of every pair of pixels, four to a pair: entry a + 256 b
// holds the digits of index a, then those of index b. Made from
// `colortable` for rows wide enough to pay for it, and made again
// whenever the table has changed since (the map of another image block,
// or a transparent index); `grouped` is the table they were made from,
// all zero bytes at first, which no gray table is.
static std::array<std::uint32_t, 65536> groups;
static std::array<std::array<char, 3>, 256> grouped{};

// Rows narrower than this are written pixel by pixel.
static constexpr unsigned groupwidth = 256;

// The group of the two pixels at p.
static inline std::uint32_t group(const std::uint8_t *p)
{
    return groups[static_cast<std::size_t>(p[0]) | static_cast<std::size_t>(p[1]) << 8];
}

static void makegroups()
{
    for (std::size_t b = 0; b < 256; b++)
        for (std::size_t a = 0; a < 256; a++) {
            std::array<char, 4> digits{colortable[a][0], colortable[a][1], colortable[b][0],
                                       colortable[b][1]};
            std::memcpy(&groups[a | b << 8], digits.data(), digits.size());
        }
    grouped = colortable;
}

// Write stored row `row` of the raster: an empty line, then the gray digits
// in lines of 80 (40 pixels), the last line holding the rest.
void rasterize(std::uint16_t row, std::uint16_t width)
{
    static std::array<char, rowtext> text;
    const std::uint8_t *pixel = raster.get() + static_cast<std::size_t>(row) * width;
    char *out = text.data();
    if (width < groupwidth) {
        for (unsigned done = 0; done < width; done += 40) {
            unsigned line = width - done < 40 ? width - done : 40;
            *out++ = '\n';
            for (unsigned i = 0; i < line; i++, out += 2)
                std::memcpy(out, colortable[pixel[i]].data(), 2);
            pixel += line;
        }
    } else {
        if (std::memcmp(grouped.data(), colortable.data(), sizeof grouped) != 0)
            makegroups();
        // Four pixels to eight digits at a time: two groups joined in the
        // order they stand in memory.
        auto eight = [](const std::uint8_t *p, char *to) {
            std::uint32_t lo = group(p), hi = group(p + 2);
            std::uint64_t both;
            if constexpr (std::endian::native == std::endian::little)
                both = lo | static_cast<std::uint64_t>(hi) << 32;
            else
                both = hi | static_cast<std::uint64_t>(lo) << 32;
            std::memcpy(to, &both, 8);
        };
        unsigned done = 0;
        for (; width - done >= 40; done += 40) {
            *out++ = '\n';
            for (unsigned i = 0; i < 40; i += 4, out += 8)
                eight(pixel + i, out);
            pixel += 40;
        }
        if (unsigned line = width - done; line > 0) {
            *out++ = '\n';
            unsigned i = 0;
            for (; i + 2 <= line; i += 2, out += 4) {
                std::uint32_t two = group(pixel + i);
                std::memcpy(out, &two, 4);
            }
            if (i < line) {
                std::memcpy(out, colortable[pixel[i]].data(), 2);
                out += 2;
            }
        }
    }
    *out++ = '\n';
    std::fwrite(text.data(), 1, static_cast<std::size_t>(out - text.data()), stdout);
}

// The end of the document. At levels 2 and 3 the image data have ended
// with their own end mark on a line of their own.
void writetrailer()
{
    if (level == 1)
        std::printf("\n\ngrestore\n");
    else
        std::printf("grestore\n");
    if (!EPSF)
        std::printf("showpage\n");
    if (level > 1 && !multipage)
        std::printf("%%%%EOF\n");
}

// The end of a document of pages, after its last page; a file without
// image blocks has written nothing.
void writeend()
{
    if (pages == 0)
        return;
    std::printf("%%%%Trailer\n");
    std::printf("%%%%BoundingBox: %.3f %.3f %.3f %.3f\n", pagesbox[0], pagesbox[1], pagesbox[2],
                pagesbox[3]);
    std::printf("%%%%Pages: %ld\n", pages);
    std::printf("%%%%EOF\n");
}
