// vorlant: the PDF document frame. Under -fpdf the run writes one PDF
// file, a page for every image block: the image as an indexed image
// XObject whose samples are those of a level 3 document (the same lookup
// table, bits a sample, predictors and Flate chunks, raw in the stream),
// drawn by the page's content where the PostScript document puts it.
//
// The file is written in one pass, to a pipe as well as to a file: each
// object goes out once, whole, when it is closed, an image stream's
// /Length as an object of its own after the stream; the page tree and the
// catalog, which name every page, go out at the end, before the classic
// cross-reference table of the offsets counted as the bytes went out.
//
// A run that fails ends the file all the same, with the pages written so
// far: the image that failed gets no page (the objects it left unfinished
// are free in the table), so the file stays whole. A run that fails
// before the first image's samples are written has written nothing.
//
// Once an image's dictionary is out, nothing can fail before its page is
// whole: everything the page and the end of the file take is made before
// (the page's content, the room of the table and of the page list, the
// PDF/A pieces), the samples' pieces have their room from the pipeline's
// start, and the text written is formatted without allocating. So the
// first page, once begun, is finished, and a file is nothing or whole
// pages, on a pipe as well as in a file; and fatal's ending of the file
// allocates nothing.
#include "pdfa.h"
#include "vorlant.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

int pdf = 0;
sheetplace sheet;

// The bytes written so far, and their CRC-32 and Adler-32, from which the
// file's /ID is made: the same file gets the same /ID.
static std::uint64_t offset = 0;
static std::uint32_t crc = 0, adler = 1;

static void put(const void *p, std::size_t n)
{
    std::fwrite(p, 1, n, stdout);
    auto bytes = static_cast<const Bytef *>(p);
    crc = static_cast<std::uint32_t>(crc32_z(crc, bytes, n));
    adler = static_cast<std::uint32_t>(adler32_z(adler, bytes, n));
    offset += n;
}

static void put(const std::string &text)
{
    put(text.data(), text.size());
}

static void put(const char *text)
{
    put(text, std::strlen(text));
}

// Text as printf makes it, however long: a box of -w1e300 points has 300
// digits.
static std::string vtext(const char *format, va_list args)
{
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(out.data(), out.size() + 1, format, again);
    va_end(again);
    return out;
}

[[gnu::format(printf, 1, 2)]] static std::string text(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string out = vtext(format, args);
    va_end(args);
    return out;
}

// Text as printf makes it, on the stack where it fits: lines of a few
// numbers, even of 300 digits, never allocate.
[[gnu::format(printf, 1, 2)]] static void putf(const char *format, ...)
{
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    std::array<char, 1024> line;
    int n = std::vsnprintf(line.data(), line.size(), format, args);
    if (n >= 0 && static_cast<std::size_t>(n) < line.size())
        put(line.data(), static_cast<std::size_t>(n));
    else
        put(vtext(format, again));
    va_end(again);
    va_end(args);
}

// Object n starts at objects[n], or is 0 while it is not written whole;
// entry 0 is the head of the free list, made when the file is begun.
static std::vector<std::uint64_t> objects;
static unsigned opened = 0; // the object being written, or 0
static std::uint64_t openedat = 0;

static unsigned newobject()
{
    objects.push_back(0);
    return static_cast<unsigned>(objects.size() - 1);
}

static void beginobject(unsigned n)
{
    opened = n;
    openedat = offset;
    putf("%u 0 obj\n", n);
}

static void endobject()
{
    put("endobj\n");
    objects[opened] = openedat;
    opened = 0;
}

// A stream object whose data are all at hand: the dictionary's entries,
// its /Length, and the data.
static void streamobject(unsigned n, const char *dict, const std::string &data)
{
    beginobject(n);
    putf("<< %s/Length %zu >>\nstream\n", dict, data.size());
    put(data);
    put("\nendstream\n");
    endobject();
}

// The file: begun with its header at the first image's samples, ended
// once with its table and trailer.
static bool begun = false, ended = false;
static unsigned catalog, pagetree;
static std::vector<unsigned> kids; // the pages written whole, in order

// What the end of the file writes that is not a number: the dates, and
// under PDF/A the XMP packet and the sRGB profile; made when the file is
// begun.
static std::string isodate, pdfdate, xmp, profilebytes;
// The objects the end of the file adds: the Info dictionary, and under
// PDF/A the metadata and the profile.
static constexpr std::size_t endobjects = 3;

// The page of the image being converted: its size and where the image
// lies on it (as the PostScript document has it), the image's objects
// and where its samples start.
static std::array<double, 2> mediabox{};
static double placex = 0, placey = 0;
static unsigned imagew = 0, imageh = 0;
static unsigned image = 0, length = 0;
static std::uint64_t streamat = 0;
// The page's content: it draws the image with the same transformations as
// the PostScript document's prolog, onto the sheet of a CUPS filter where
// it has set one.
static std::string content;
// The images of pages before that this page draws below its own, in
// order, and whether its color space is an object that pages with the
// same share; `spaces` holds those written, by their text.
static std::vector<unsigned> below;
static bool sharespace = false;
static std::map<std::string, unsigned> spaces;

void pdfheader(std::uint16_t width, std::uint16_t height)
{
    fitbox(width, height, placex, placey);
    imagew = width;
    imageh = height;
    if (sheet.set)
        mediabox = {sheet.width, sheet.length};
    else if (EPSF)
        mediabox = {imagewidth, imageheight};
    else
        mediabox = {pagewidth, pageheight};
    // PDF's pages are 3 to 14400 units a side (points here) as the box is
    // written: readers refuse a page beyond, and poppler ignores the
    // /UserUnit that would make a larger one.
    for (double side : mediabox) {
        double written = std::strtod(text("%.3f", side).c_str(), nullptr);
        if (!(written >= 3 && written <= 14400))
            fatal("PDF page size must be 3 to 14400 points");
    }

    content = "q\n";
    if (sheet.set) {
        if (sheet.clip)
            content += text("%.3f %.3f %.3f %.3f re W n\n", sheet.x0, sheet.y0,
                            sheet.x1 - sheet.x0, sheet.y1 - sheet.y0);
        if (sheet.turn != 1 || sheet.dx != 0 || sheet.dy != 0)
            content += text("%d 0 0 %d %.3f %.3f cm\n", sheet.turn, sheet.turn, sheet.dx, sheet.dy);
    }
    if (screen)
        content += "/H gs\n";
    content += text("1 0 0 1 %.3f %.3f cm\n", placex, placey);
    if (landscape)
        content += text("1 0 0 1 %.3f 0 cm 0 1 -1 0 0 0 cm %.3f 0 0 %.3f 0 0 cm\n", imagewidth,
                        imageheight, imagewidth);
    else
        content += text("%.3f 0 0 %.3f 0 0 cm\n", imagewidth, imageheight);
    // The images below the page's own, each over the one before.
    for (std::size_t i = 0; i < below.size(); i++)
        content += text("/L%zu Do\n", i);
    content += "/I Do\nQ\n";
}

void pdflayers(const std::vector<unsigned> &images)
{
    below = images;
    sharespace = true;
}

unsigned pdflastimage()
{
    return image;
}

// The copies of -c as the viewer's print hint; none in a figure.
static bool numcopies()
{
    return copies > 1 && !EPSF;
}

static void begin()
{
    // The file's dates, only where SOURCE_DATE_EPOCH gives them, so that
    // the same input makes the same file.
    sourcedate(isodate, pdfdate);
    // PDF/A-1b: the XMP packet, which agrees with the Info dictionary, and
    // the output intent of sRGB, whose profile the program makes.
    if (pdf == 2) {
        xmp = xmpmetadata(isodate);
        profilebytes = srgbprofile();
    }
    objects.push_back(0);
    // A comment of bytes above 127 after the header tells a reader that
    // the file holds binary data. The version is 1.4, which PDF/A-1 is
    // and pdflatex takes without a warning, unless the catalog has the
    // viewer's /NumCopies hint, which is PDF 1.7's.
    put(pdf != 2 && numcopies() ? "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n" : "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    catalog = newobject();
    pagetree = newobject();
    begun = true;
}

// The image dictionary, then the samples: rows of `bits` a sample, with
// the PNG predictors or without.
void pdfimage(int bits, bool predicted)
{
    // The color space and lookup table of a level 3 document, and the
    // room of the table for this image's four objects and the end's, and
    // of the page list for its page, before anything is written.
    std::string space = colorspace();
    std::size_t most = objects.size() + (begun ? 0 : 3) + 5 + endobjects;
    if (objects.capacity() < most)
        objects.reserve(std::max(most, 2 * objects.capacity()));
    if (kids.capacity() == kids.size())
        kids.reserve(2 * kids.size() + 1);
    if (!begun)
        begin();
    if (sharespace) {
        auto [at, made] = spaces.try_emplace(space, 0);
        if (made) {
            at->second = newobject();
            beginobject(at->second);
            put(space);
            put("\n");
            endobject();
        }
        space = text("%u 0 R", at->second);
    }
    image = newobject();
    length = newobject();
    beginobject(image);
    putf("<< /Type /XObject /Subtype /Image /Width %u /Height %u\n", imagew, imageh);
    put("   /ColorSpace ");
    put(space);
    put("\n");
    putf("   /BitsPerComponent %d\n", bits);
    if (form.mask >= 0 && form.direct)
        putf("   /Mask [%d %d %d %d %d %d]\n", form.key[0], form.key[0], form.key[1], form.key[1],
             form.key[2], form.key[2]);
    else if (form.mask >= 0)
        putf("   /Mask [%d %d]\n", form.mask, form.mask);
    put("   /Interpolate false\n");
    put("   /Filter /FlateDecode\n");
    if (predicted)
        putf("   /DecodeParms << /Predictor 15 /Colors 1 /BitsPerComponent %d /Columns %u >>\n",
             bits, form.direct ? 3 * imagew : imagew);
    putf("   /Length %u 0 R\n>>\nstream\n", length);
    streamat = offset;
}

void pdfbytes(const std::uint8_t *p, std::size_t n)
{
    put(p, n);
}

void pdfendsamples()
{
    std::uint64_t n = offset - streamat;
    put("\nendstream\n");
    endobject();
    beginobject(length);
    putf("%llu\n", static_cast<unsigned long long>(n));
    endobject();
}

// The page, with the content made with its header.
void pdftrailer()
{
    unsigned contents = newobject(), page = newobject();
    streamobject(contents, "", content);

    beginobject(page);
    putf("<< /Type /Page /Parent %u 0 R\n", pagetree);
    putf("   /MediaBox [0 0 %.3f %.3f]\n", mediabox[0], mediabox[1]);
    put("   /Resources << /XObject <<");
    for (std::size_t i = 0; i < below.size(); i++)
        putf(" /L%zu %u 0 R", i, below[i]);
    putf(" /I %u 0 R >>", image);
    // The alternate screen: 60 lines an inch at 90 degrees, dots that
    // grow round from the middle of each cell.
    if (screen)
        put("\n      /ExtGState << /H << /Type /ExtGState /HT << /Type /Halftone /HalftoneType 1"
            " /Frequency 60 /Angle 90 /SpotFunction /Round >> >> >>");
    putf(" >>\n   /Contents %u 0 R\n>>\n", contents);
    endobject();
    kids.push_back(page);
    below.clear();
    sharespace = false;
}

std::size_t pdfpages()
{
    return kids.size();
}

// The page tree, the catalog, the cross-reference table and the trailer.
void pdfend()
{
    if (!begun || ended)
        return;
    ended = true;
    // The bytes of an object left unfinished end on a line of their own.
    if (opened != 0)
        put("\n");
    opened = 0;

    unsigned info = newobject();
    beginobject(info);
    put("<< /Producer (vorlant)");
    if (!pdfdate.empty())
        putf(" /CreationDate (%s) /ModDate (%s)", pdfdate.c_str(), pdfdate.c_str());
    put(" >>\n");
    endobject();

    unsigned metadata = 0, profile = 0;
    if (pdf == 2) {
        metadata = newobject();
        streamobject(metadata, "/Type /Metadata /Subtype /XML ", xmp);
        profile = newobject();
        streamobject(profile, "/N 3 ", profilebytes);
    }

    beginobject(pagetree);
    put("<< /Type /Pages /Kids [");
    for (std::size_t i = 0; i < kids.size(); i++)
        putf(i % 8 == 0 ? "\n   %u 0 R" : " %u 0 R", kids[i]);
    putf("\n] /Count %zu >>\n", kids.size());
    endobject();

    beginobject(catalog);
    putf("<< /Type /Catalog /Pages %u 0 R", pagetree);
    if (numcopies())
        putf("\n   /ViewerPreferences << /NumCopies %d >>", copies);
    if (pdf == 2) {
        putf("\n   /Metadata %u 0 R", metadata);
        putf("\n   /OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1"
             " /OutputConditionIdentifier (sRGB IEC61966-2.1) /Info (sRGB IEC61966-2.1)"
             " /DestOutputProfile %u 0 R >>]", profile);
    }
    put(" >>\n");
    endobject();

    // The table: an entry of 20 bytes an object, those never written whole
    // free, linked from entry 0 in order.
    std::uint64_t table = offset;
    putf("xref\n0 %zu\n", objects.size());
    auto nextfree = [&](std::size_t n) {
        for (std::size_t k = n + 1; k < objects.size(); k++)
            if (objects[k] == 0)
                return k;
        return std::size_t{0};
    };
    putf("%010zu 65535 f \n", nextfree(0));
    for (std::size_t n = 1; n < objects.size(); n++)
        if (objects[n] != 0)
            putf("%010llu 00000 n \n", static_cast<unsigned long long>(objects[n]));
        else
            putf("%010zu 00001 f \n", nextfree(n));

    // The /ID: the checksums and the count of the bytes before the trailer.
    std::array<char, 33> id;
    std::snprintf(id.data(), id.size(), "%08X%08X%016llX", crc, adler,
                  static_cast<unsigned long long>(offset));
    putf("trailer\n<< /Size %zu /Root %u 0 R /Info %u 0 R\n   /ID [<%s> <%s>] >>\n",
         objects.size(), catalog, info, id.data(), id.data());
    putf("startxref\n%llu\n%%%%EOF\n", static_cast<unsigned long long>(table));
}
