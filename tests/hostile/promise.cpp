#include "promise.h"

#include "compact.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <tuple>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// The parent's environment, which run passes on to the child except for the variables it replaces.
extern char **environ;

namespace hostile {

std::vector<std::string> settings::args() const
{
    // Only what differs from the defaults is written, so default settings give an empty list.
    std::vector<std::string> a;
    if (gif89)
        a.push_back("-a");
    if (epsf)
        a.push_back("-e");
    if (landscape)
        a.push_back("-l");
    if (screen)
        a.push_back("-s");
    // Where -r alone brings the level 2 document, the level is left out, so that this way of
    // asking for it is run too.
    if (level > 1 && !(color && impliedlevel))
        a.push_back("-" + std::to_string(level));
    if (color)
        a.push_back("-r");
    if (copies != 1)
        a.push_back("-c" + std::to_string(copies));
    char text[64];
    // Boxes are kept in points and written in inches: 180 points become -w2.5. Seventeen
    // significant digits are enough for a double to be read back unchanged. The default of 540
    // points, 7.5 inches, is not written.
    if (boxwidth != 540.0) {
        std::snprintf(text, sizeof text, "-w%.17g", boxwidth / 72.0);
        a.push_back(text);
    }
    if (boxheight != 648.0) {
        std::snprintf(text, sizeof text, "-h%.17g", boxheight / 72.0);
        a.push_back(text);
    }
    return a;
}

settings optionsfor(const gifw::bytes &input)
{
    settings s;
    if (input.size() >= 12) {
        s.level = input[11] % 3 + 1;
        s.color = input[11] / 3 % 2 == 1;
        // Color needs a compact document: -r alone writes the level 2 one.
        s.impliedlevel = s.color && s.level == 1;
        if (s.impliedlevel)
            s.level = 2;
    }
    if (input.size() < 13)
        return s;
    std::uint8_t bits = input[12];
    s.gif89 = bits & 0x01;
    // Under -a every frame is composed on a canvas of the logical screen,
    // and its page is the whole canvas: a tiny frame on a screen of 65535
    // x 65535 makes a page of 4 billion pixels, whose cost is the size of
    // the page, by design, and would only time out or pass the memory
    // bound. Screens of more than 2^22 pixels run without -a.
    const std::uint32_t screen = static_cast<std::uint32_t>(input[6] | input[7] << 8) *
                                 static_cast<std::uint32_t>(input[8] | input[9] << 8);
    if (screen > (std::uint32_t{1} << 22))
        s.gif89 = false;
    s.epsf = bits & 0x02;
    s.landscape = bits & 0x04;
    s.screen = bits & 0x08;
    // Copies and boxes in whole and binary-fractional inches, so that the
    // value text converts back to exactly these points. Half of the table
    // keeps the defaults.
    struct valued {
        int copies;
        double width, height; // inches; 0: the default
    };
    static constexpr valued table[16] = {
        {1, 0, 0},        {3, 0, 0},       {1, 1, 1}, {1, 2.5, 0},
        {1, 0, 0.5},      {32767, 100, 0}, {1, 0.015625, 0}, // a box of 1.125 points
        {1, 0, 1024},     {1, 0, 0},       {1, 0, 0}, {1, 0, 0},
        {1, 0, 0},        {2, 3, 11}, // a tie for a 3 x 11 image
        {1, 0, 0},        {1, 0, 0},       {1, 0, 0},
    };
    const valued &v = table[bits >> 4];
    s.copies = v.copies;
    if (v.width != 0)
        s.boxwidth = v.width * 72.0;
    if (v.height != 0)
        s.boxheight = v.height * 72.0;
    return s;
}

const std::vector<std::string> &messages()
{
    // The usage line must stay first, since check takes it as messages()[0]. The lines are
    // compared whole, so each keeps its newline.
    static const std::vector<std::string> all{
        "usage: vorlant [-els] [-c{copies}] [-w{width}] [-h{height}] [file]\n",
        "vorlant: #copies must be > 0\n",
        "vorlant: negative image width\n",
        "vorlant: negative image height\n",
        "vorlant: illegal GIF block type\n",
        "vorlant: file is not a GIF file\n",
        "vorlant: unknown GIF version number\n",
        "vorlant: illegal code in raster data\n",
        "vorlant: raster has the wrong size\n",
        "vorlant: no colormap present for image\n",
        "vorlant: not enough memory for image\n",
        "vorlant: not enough memory for interleave table\n",
        "vorlant: error writing standard output\n",
    };
    return all;
}

// A decimal number of at most five digits at the start of `text`, up to `end`.
static bool number(const std::string &text, std::size_t at, char end, unsigned &value)
{
    value = 0;
    // The loop stops after a sixth digit, so value cannot overflow, and the length test then
    // refuses it. 65535 passes and 65536 does not; an empty field fails because i has not moved
    // past `at`.
    std::size_t i = at;
    while (i < text.size() && i - at < 6 && text[i] >= '0' && text[i] <= '9')
        value = value * 10 + static_cast<unsigned>(text[i++] - '0');
    return i > at && i - at <= 5 && i < text.size() && text[i] == end && value <= 65535;
}

static bool hexdigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// The key a lookup table entry sorts by: its gray (in color the gray of
// its red, green and blue), whether it is the masked one, then its digits.
static std::tuple<int, bool, std::string> sortkey(const std::string &entry, bool masked)
{
    // Expects entries of 2 or 6 hex digits, which readcompact has checked before it sorts; stoul
    // would throw on other text.
    auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(std::stoul(entry.substr(at, 2), nullptr, 16)); };
    int gray = entry.size() == 2 ? byte(0) : gifw::gray({byte(0), byte(2), byte(4)});
    // false sorts before true, so of two entries of the same gray the masked one comes second. A
    // plain FF followed by a masked FF is therefore in order, though their digits are equal.
    return {gray, masked, entry};
}

// Compact documents: the header found by its fixed lines, its lookup table
// read by the count the color space gives, and the header compared whole
// with the one written for its size and that table; the data read back.
static documents readcompact(const std::string &out, const settings &s)
{
    documents d;
    doc::settings run = s;
    const std::size_t space = s.epsf ? 17 : 18; // the color space line, from 0
    // The lookup table: entries of 2 digits, 32 a line, or in color of 6
    // digits, 8 a line; the last line the rest. The image dictionary after it.
    const std::size_t perline = s.color ? 8 : 32, size = s.color ? 6 : 2;
    const std::string white(size, 'F');
    const std::string opening = s.color ? "[/Indexed /DeviceRGB " : "[/Indexed /DeviceGray ";
    const std::string trailer = doc::trailer(s);
    std::size_t pos = 0;
    auto fault = [&](const std::string &what) {
        d.fault = "document " + std::to_string(d.complete + 1) + ", byte " +
                  std::to_string(pos) + ": " + what;
        return d;
    };
    auto field = [&](std::size_t at, const std::string &name, char end, unsigned &value) {
        return out.compare(at, name.size(), name) == 0 && number(out, at + name.size(), end, value);
    };

    while (pos < out.size()) {
        std::vector<std::size_t> starts;
        std::size_t p = pos;
        // The starts of the header's lines up to line n, each line whole;
        // false where the output ends first.
        auto reach = [&](std::size_t n) {
            while (starts.size() <= n) {
                std::size_t nl = out.find('\n', p);
                if (nl == std::string::npos)
                    return false;
                starts.push_back(p);
                p = nl + 1;
            }
            return true;
        };
        unsigned high = 0;
        if (!reach(space + 1))
            return fault("output ends inside a header");
        // Under -a -r a canvas of more colors than a table holds is red,
        // green and blue, with no table.
        const std::string rgbspace = "/DeviceRGB setcolorspace\n";
        const bool direct = s.color && s.gif89 && out.compare(starts[space], rgbspace.size(), rgbspace) == 0 &&
                            starts[space + 1] - starts[space] == rgbspace.size();
        if (!direct && (!field(starts[space], opening, ' ', high) || high > 255 ||
                        out.compare(starts[space + 1] - 3, 3, " <\n") != 0))
            return fault("no " + opening + "n < line where the header has it");
        const std::size_t count = direct ? 0 : high + 1, lines = (count + perline - 1) / perline;
        const std::size_t table = space + 1, dict = direct ? space + 2 : table + lines + 2; // its /ImageType line
        if (!reach(dict + 7))
            return fault("output ends inside a header");
        compactimage im;
        im.direct = direct;
        for (std::size_t n = 0; n < lines; n++) {
            std::size_t at = starts[table + n];
            std::size_t digits = size * std::min(perline, count - n * perline);
            if (starts[table + n + 1] - at != digits + 1 ||
                !std::all_of(out.begin() + long(at), out.begin() + long(at + digits), hexdigit))
                return fault("lookup table line " + std::to_string(n + 1) + " is not " +
                             std::to_string(digits) + " upper-case hex digits");
            for (std::size_t e = 0; e < digits; e += size)
                im.lookup.push_back(out.substr(at + e, size));
        }
        unsigned type = 0, width = 0, height = 0, mask = 0;
        if (!field(starts[dict], "   /ImageType ", '\n', type) || (type != 1 && type != 4))
            return fault("no /ImageType 1 or 4 where the header has it");
        if (!field(starts[dict + 1], "   /Width ", '\n', width) ||
            !field(starts[dict + 2], "   /Height ", '\n', height))
            return fault("no /Width and /Height lines where the header has them");
        if (height == 0)
            return fault("a header for an image of height 0");
        if (type == 4 && direct) {
            // The color key: red, green and blue.
            unsigned r = 0, g = 0, b = 0;
            std::size_t at = starts[dict + 6];
            const std::string name = "   /MaskColor [";
            if (out.compare(at, name.size(), name) != 0 || !number(out, at + name.size(), ' ', r))
                return fault("no /MaskColor [r g b] after /ImageType 4");
            at = out.find(' ', at + name.size()) + 1;
            if (!number(out, at, ' ', g))
                return fault("no /MaskColor [r g b] after /ImageType 4");
            at = out.find(' ', at) + 1;
            if (!number(out, at, ']', b) || r > 255 || g > 255 || b > 255 ||
                out.compare(out.find(']', at), 2, "]\n") != 0)
                return fault("no /MaskColor [r g b] after /ImageType 4");
            if (s.level != 3)
                return fault("a masked image at level " + std::to_string(s.level));
            im.key = {int(r), int(g), int(b)};
            im.masked = 0;
        } else if (type == 4) {
            if (!field(starts[dict + 6], "   /MaskColor [", ']', mask) || mask >= count)
                return fault("no /MaskColor [sample] of the table after /ImageType 4");
            if (!s.gif89)
                return fault("a masked image without -a");
            if (s.level != 3)
                return fault("a masked image at level " + std::to_string(s.level));
            if (im.lookup[mask] != white)
                return fault("the masked sample " + std::to_string(mask) + " is not " + white);
            im.masked = static_cast<int>(mask);
        }
        // The entries in the order their keys sort, each once; at level 3
        // the colors of indices past the image's map that the map does not
        // have come after its own, in order again.
        std::size_t own = count; // the entries before those past the map
        for (std::size_t e = 1; e < count; e++)
            if (!(sortkey(im.lookup[e - 1], int(e - 1) == im.masked) <
                  sortkey(im.lookup[e], int(e) == im.masked))) {
                if (s.level == 3 && own == count && im.lookup[e] != im.lookup[e - 1]) {
                    own = e;
                    continue;
                }
                return fault("lookup table entry " + std::to_string(e) + ", " + im.lookup[e] +
                             ", does not sort after the one before, " + im.lookup[e - 1]);
            }
        doc::form f;
        f.color = s.color;
        f.table = im.lookup;
        f.mask = im.masked;
        f.bits = s.screen || direct ? 8 : count <= 2 ? 1 : count <= 4 ? 2 : count <= 16 ? 4 : 8;
        f.direct = direct;
        f.key = im.key;
        const int formbits = f.bits;
        // Fewer bits where the samples reach the map's own entries alone.
        const int ownbits = s.screen || direct ? 8 : own <= 2 ? 1 : own <= 4 ? 2 : own <= 16 ? 4 : 8;
        if (s.level == 3) {
            compact::dictionary chosen = compact::readdictionary(out, pos, formbits);
            if (!chosen.fault.empty())
                return fault(chosen.fault);
            if (chosen.bits < formbits && chosen.bits != ownbits)
                return fault(std::to_string(chosen.bits) + " bits a sample, where the table's " +
                             std::to_string(own) + " entries of the map need " + std::to_string(ownbits));
            f.bits = chosen.bits;
            f.predicted = chosen.predicted;
        }
        im.bits = f.bits;
        im.predicted = f.predicted;
        doc::box placed = doc::fit(run, width, height);
        std::string expect = doc::compactheader(run, placed, width, height, f);
        if (out.compare(pos, expect.size(), expect) != 0) {
            std::size_t shown = std::min(out.size(), pos + expect.size() + 40) - pos;
            return fault("header differs from the one written for " + std::to_string(width) +
                         " x " + std::to_string(height) + ": expected\n" + expect + "got\n" +
                         out.substr(pos, shown));
        }
        pos += expect.size();
        im.width = d.width = width;
        im.height = d.height = height;
        im.data = pos;
        d.images.push_back(im);
        double raster = static_cast<double>(width) * height;
        if (raster > d.largestraster)
            d.largestraster = raster;

        if (pos == out.size()) {
            // Cut short before the trials chose: the table's bits (or
            // fewer, where its last entries are colors of indices past the
            // image's map) and the predictors.
            if (s.level == 3 && ((im.bits != formbits && im.bits != ownbits) || !im.predicted))
                return fault("a document cut off after a header of " + std::to_string(im.bits) +
                             " bits a sample" + (im.predicted ? "" : " without the predictors") +
                             ", where the table needs " + std::to_string(formbits) +
                             " at most, with the predictors");
            d.headeronly = true;
            return d;
        }
        std::size_t end = pos;
        compact::decoded data = compact::image(out, pos, s.level, (direct ? 3 : 1) * width, height,
                                               im.bits, &end, im.predicted);
        if (!data.fault.empty())
            return fault("the image data: " + data.fault);
        for (std::size_t k = 0; k < data.data.size() && !direct; k++)
            if (data.data[k] >= count)
                return fault("the image data: pixel " + std::to_string(k % width) + ", " +
                             std::to_string(k / width) + " is sample " + std::to_string(data.data[k]) +
                             ", beyond the table's " + std::to_string(count) + " entries");
        pos = end;
        if (out.compare(pos, trailer.size(), trailer) != 0)
            return fault("no trailer after the image data");
        pos += trailer.size();
        d.complete++;
    }
    return d;
}

documents readdocuments(const std::string &out, const settings &s)
{
    // Levels 2 and 3 share the compact layout; what follows reads level 1, whose rows are plain
    // hex digits.
    if (s.level > 1)
        return readcompact(out, s);
    documents d;
    doc::settings run = s; // the box each document leaves to the next
    const std::size_t lines = s.epsf ? 19 : 20;
    const std::size_t picline = s.epsf ? 12 : 13; // the /picstr line, from 0
    const std::string trailer = doc::trailer(s);
    std::size_t pos = 0;
    auto fault = [&](const std::string &what) {
        d.fault = "document " + std::to_string(d.complete + 1) + ", byte " +
                  std::to_string(pos) + ": " + what;
        return d;
    };

    while (pos < out.size()) {
        // The header: find its lines, take the size from them, and compare it
        // whole with the header the program writes for that size.
        std::vector<std::size_t> starts;
        // p runs ahead to the end of the header's lines while pos stays at its start for the
        // comparison and the messages.
        std::size_t p = pos;
        for (std::size_t n = 0; n < lines; n++) {
            starts.push_back(p);
            std::size_t nl = out.find('\n', p);
            if (nl == std::string::npos)
                return fault("output ends inside a header");
            p = nl + 1;
        }
        unsigned width, height, again;
        const std::string pic = "/picstr ";
        if (out.compare(starts[picline], pic.size(), pic) != 0 ||
            !number(out, starts[picline] + pic.size(), ' ', width))
            return fault("no /picstr line where the header has it");
        // The width stands in the /picstr line and again two lines below, after three blanks; both
        // must agree before the header is written for it.
        if (out.compare(starts[picline + 2], 3, "   ") != 0 ||
            !number(out, starts[picline + 2] + 3, ' ', again) || again != width)
            return fault("no image line where the header has it");
        // The search starts past the three leading blanks, so the blank found is the one after the
        // width. In "   40 30 " it begins at the 4 and hat ends up at the 3 of 30.
        std::size_t hat = out.find(' ', starts[picline + 2] + 3) + 1;
        if (!number(out, hat, ' ', height))
            return fault("no image height in the header");
        if (height == 0)
            return fault("a header for an image of height 0");
        doc::box placed = doc::fit(run, width, height);
        std::string expect = doc::header(run, placed, width, height);
        if (out.compare(pos, expect.size(), expect) != 0)
            return fault("header differs from the one written for " + std::to_string(width) +
                         " x " + std::to_string(height) + ": expected\n" + expect + "got\n" +
                         out.substr(pos, p - pos));
        pos += expect.size();
        d.width = width;
        d.height = height;
        // Taken before the rows are read, so the image of a cut-off document counts towards the
        // largest raster too.
        double raster = static_cast<double>(width) * height;
        if (raster > d.largestraster)
            d.largestraster = raster;

        // The output may stop right after a header, as it does when the block fails while it is
        // decoded; check decides whether the error line fits that. Output that stops inside the
        // rows is a fault.
        if (pos == out.size()) {
            d.headeronly = true;
            return d;
        }

        // The rows: an empty line, then 2 x width digits in lines of 80.
        for (unsigned r = 0; r < height; r++) {
            for (unsigned done = 0; done < width; done += 40) {
                // Two digits a pixel, at most 40 pixels a line: a width of 100 gives lines of 80,
                // 80 and 40 digits.
                unsigned n = 2 * (width - done < 40 ? width - done : 40);
                if (pos >= out.size() || out[pos] != '\n')
                    return fault("row " + std::to_string(r) + ": no line end before digits");
                pos++;
                // pos is at most out.size() here, so the difference cannot wrap around.
                if (out.size() - pos < n)
                    return fault("row " + std::to_string(r) + " is short");
                for (unsigned i = 0; i < n; i++)
                    if (!hexdigit(out[pos + i]))
                        return fault("row " + std::to_string(r) + ": not a hex digit");
                pos += n;
            }
            // This line end closes the row, and the next row opens with its own, which makes the
            // empty line between them. A row of width 0 is this line end alone.
            if (pos >= out.size() || out[pos] != '\n')
                return fault("row " + std::to_string(r) + " does not end where its width says");
            pos++;
        }
        if (out.compare(pos, trailer.size(), trailer) != 0)
            return fault("no trailer after the rows");
        pos += trailer.size();
        d.complete++;
    }
    return d;
}

static bool openfailure(const std::string &line)
{
    // Linux numbers its errors up to 133. The line must match strerror's text in this process, so
    // both programs have to give their messages in the same language.
    for (int e = 1; e < 134; e++)
        if (line == std::string("vorlant: ") + std::strerror(e) + "\n")
            return true;
    return false;
}

// A damaged file's line under -a: "vorlant: FILE: " and what happened to
// which image (or after which, for an extension).
struct damage {
    enum { none, cut, illegal, short_, extension } kind = none;
    int image = 0;
};

static damage damagedfile(const std::string &line)
{
    static const struct {
        const char *before, *after;
        decltype(damage::kind) kind;
    } forms[] = {
        {": the file ends inside image ", "", damage::cut},
        {": illegal code in the data of image ", "", damage::illegal},
        {": the data of image ", " end before its last pixel", damage::short_},
        {": the file ends inside an extension after image ", "", damage::extension},
    };
    const std::string lead = "vorlant: ";
    if (line.compare(0, lead.size(), lead) != 0 || line.empty() || line.back() != '\n')
        return {};
    for (const auto &f : forms) {
        const std::string before = f.before, after = std::string(f.after) + "\n";
        std::size_t at = line.rfind(before);
        if (at == std::string::npos || at <= lead.size())
            continue;
        std::size_t digits = at + before.size(), end = digits;
        while (end < line.size() && line[end] >= '0' && line[end] <= '9')
            end++;
        if (end == digits || end - digits > 9 || line.compare(end, std::string::npos, after) != 0)
            continue;
        if (line.size() > 1 && line.find('\n') != line.size() - 1)
            return {};
        return {f.kind, std::stoi(line.substr(digits, end - digits))};
    }
    return {};
}

// The signature and version rule on the first six bytes of the input.
static std::string versionrule(const outcome &o, const settings &s, const gifw::bytes &input)
{
    auto is = [&](const char *m) { return o.err == std::string("vorlant: ") + m + "\n"; };
    // False for input too short to hold the three bytes, so an empty file is judged as one without
    // the signature.
    auto has = [&](std::size_t at, const char *text) {
        return input.size() >= at + 3 && std::equal(text, text + 3, input.begin() + static_cast<long>(at));
    };
    // With such input any other ending is a fault, even a failure to open the file, so check
    // should get the input only for a file the program could read.
    if (!has(0, "GIF"))
        return is("file is not a GIF file") ? "" : "a stream without \"GIF\" not refused as such";
    // 87a is accepted with any options but 89a only with -a, so the same file must be refused in
    // one run and read in another.
    if (!has(3, "87a") && !(s.gif89 && has(3, "89a")))
        return is("unknown GIF version number") ? ""
                                                : "a version not accepted here not refused as such";
    if (is("file is not a GIF file") || is("unknown GIF version number"))
        return "a stream of an accepted version refused: " + o.err;
    return "";
}

// Under -a, whether image block `block` (from 0) of `input` is drawn onto
// the canvas of the frames before it, read as the program reads the
// stream: its page is then the canvas, and its raster is decoded before
// its header is written. A frame that covers the canvas (the logical
// screen, grown to hold the first image) is its own page where it has no
// transparent index or nothing has been painted yet: no frame was drawn
// since the stream began or since a frame that was its own page went back
// to the background. The graphic control extension before a block (its
// first sub-block of 4 bytes) gives its transparency (bit 0 of the flags)
// and its disposal (bits 2 to 4). False where the stream does not reach
// the block's descriptor.
static bool composedblock(const gifw::bytes &input, int block)
{
    std::size_t at = 6;
    auto get = [&]() -> int { return at < input.size() ? input[at++] : -1; };
    auto skip = [&](std::size_t n) {
        bool whole = input.size() - std::min(at, input.size()) >= n;
        at = std::min(input.size(), at + n);
        return whole;
    };
    auto subblocks = [&] {
        for (;;) {
            int count = get();
            if (count <= 0 || !skip(static_cast<std::size_t>(count)))
                return;
        }
    };
    if (input.size() < at + 7)
        return false;
    const unsigned screenwidth = input[at] | input[at + 1] << 8, screenheight = input[at + 2] | input[at + 3] << 8;
    const int flags = input[at + 4];
    at += 7;
    if (flags & 0x80)
        skip(3u << ((flags & 0x07) + 1));
    unsigned cw = 0, ch = 0;
    bool painted = false;
    bool transparent = false;
    int disposal = 0;
    for (int n = 0;;) {
        int type = get();
        if (type == 0x21) {
            int function = get();
            if (function != 0xF9) {
                subblocks();
                continue;
            }
            int count = get();
            if (count <= 0)
                continue;
            std::size_t from = at;
            if (!skip(static_cast<std::size_t>(count)))
                continue;
            if (count == 4) {
                transparent = input[from] & 0x01;
                disposal = (input[from] >> 2) & 0x07;
            }
            subblocks();
        } else if (type == 0x2C) {
            if (input.size() < at + 9)
                return false;
            auto field = [&](std::size_t k) { return unsigned(input[at + k] | input[at + k + 1] << 8); };
            const unsigned left = field(0), top = field(2), width = field(4), height = field(6);
            const int local = input[at + 8];
            at += 9;
            if ((local & 0x80) && !skip(3u << ((local & 0x07) + 1)))
                return false;
            if (n == 0) {
                cw = std::min(65535u, std::max(screenwidth, left + width));
                ch = std::min(65535u, std::max(screenheight, top + height));
            }
            const bool covers = left == 0 && top == 0 && width == cw && height == ch;
            const bool composed = !covers || (painted && transparent);
            if (n == block)
                return composed;
            painted = composed || (disposal == 3 ? painted : disposal != 2);
            transparent = false;
            disposal = 0;
            n++;
            get(); // the minimum code size
            subblocks();
        } else if (type != 0x00) {
            return false;
        }
    }
}

std::string check(const outcome &o, const settings &s, const gifw::bytes *input)
{
    if (o.timedout)
        return "the run did not end in time";
    if (o.signal != 0)
        return "killed by signal " + std::to_string(o.signal) + "; stderr: " + o.err;
    if (o.status != 0 && o.status != 255)
        return "exit status " + std::to_string(o.status) + "; stderr: " + o.err;

    documents d = readdocuments(o.out, s);
    if (!d.fault.empty())
        return d.fault;
    if (input != nullptr) {
        std::string version = versionrule(o, s, *input);
        if (!version.empty())
            return version;
    }

    if (o.status == 0) {
        if (!o.err.empty())
            return "exit 0 with standard error: " + o.err;
        if (d.headeronly)
            return "exit 0 with a document cut off after its header";
        return "";
    }

    if (o.err.empty() || o.err.find('\n') != o.err.size() - 1)
        return "exit 255 without exactly one line on standard error: " + o.err;
    bool message = false;
    for (const auto &m : messages())
        message = message || m == o.err;
    bool open = !message && openfailure(o.err);
    damage dm = damagedfile(o.err);
    // Under -a a file that ends inside its logical screen descriptor or
    // global color map is cut short before any block: nothing is out.
    const std::string header = ": the file ends inside its header\n";
    bool cutheader = o.err.size() > header.size() && o.err.rfind("vorlant: ", 0) == 0 &&
                     o.err.compare(o.err.size() - header.size(), header.size(), header) == 0;
    if (cutheader)
        return !s.gif89 ? "a damaged file's line without -a: " + o.err
               : d.complete > 0 || d.headeronly ? "output before a file cut inside its header: " + o.err
                                                : "";
    if (!message && !open && dm.kind == damage::none)
        return "a line the program does not write: " + o.err;
    auto is = [&](const char *m) { return o.err == std::string("vorlant: ") + m + "\n"; };

    // Under -a a file cut short or broken inside an image says so, naming
    // the file and the image: the one after the whole documents. Data cut
    // or broken are found after the header of an image that is its own
    // page, and before anything of a frame drawn onto the canvas; the
    // input ending in its descriptor or color map, before its header. An
    // extension cut short comes after the documents of the images before
    // it. Without -a these lines are never written, nor under -a the ones
    // they replace.
    if (dm.kind != damage::none) {
        if (!s.gif89)
            return "a damaged file's line without -a: " + o.err;
        if (dm.kind == damage::extension) {
            if (d.headeronly || dm.image != d.complete)
                return "an extension cut short after image " + std::to_string(dm.image) + " with " +
                       std::to_string(d.complete) + " whole documents" + (d.headeronly ? " and a header" : "");
            return "";
        }
        if (dm.image != d.complete + 1)
            return "a damaged image " + std::to_string(dm.image) + " after " + std::to_string(d.complete) +
                   " whole documents: " + o.err;
        bool composedframe = input != nullptr && composedblock(*input, d.complete);
        if (composedframe && d.headeronly)
            return "a header of a damaged frame drawn onto the canvas: " + o.err;
        if (dm.kind != damage::cut && !composedframe && !d.headeronly)
            return "no header of the damaged image before: " + o.err;
        return "";
    }
    if (s.gif89 && (is("illegal code in raster data") || is("raster has the wrong size")))
        return "under -a a damaged image's line without its file and image: " + o.err;

    // Failures found before any block is read.
    bool early = open || o.err == messages()[0] || is("#copies must be > 0") ||
                 is("negative image width") || is("negative image height") ||
                 is("file is not a GIF file") || is("unknown GIF version number");
    if (early && (d.complete > 0 || d.headeronly))
        return "output before a failure that comes before any block: " + o.err;
    // Failures found after the header of their block is out.
    // Under -a a frame drawn onto the canvas is decoded before its header
    // is written: it fails without one.
    bool afterheader = is("illegal code in raster data") || is("raster has the wrong size") ||
                       is("not enough memory for interleave table");
    bool composed = afterheader && s.gif89 && input != nullptr && composedblock(*input, d.complete);
    if (afterheader && !composed && !d.headeronly)
        return "no header of the failing block before: " + o.err;
    if (composed && d.headeronly)
        return "a header of a failing frame drawn onto the canvas: " + o.err;
    // Failures found before anything of their block is written.
    bool beforeheader = is("illegal GIF block type") || is("no colormap present for image");
    if (beforeheader && d.headeronly)
        return "a header of the failing block before: " + o.err;
    // "not enough memory for image" comes with the header (an image of width
    // 0, or a raster the heap cannot give) or without it (height 0); "error
    // writing standard output" with whatever reached the output.
    return "";
}

std::vector<std::string> pdfargs(const settings &s)
{
    // -fpdf goes in front and the other options stay as they are, so both runs differ in this one
    // argument until the caller adds the path.
    std::vector<std::string> a = s.args();
    a.insert(a.begin(), "-fpdf");
    return a;
}

std::string checkpdf(const outcome &pdf, const outcome &ps, const settings &s, pdfread::file *read)
{
    if (pdf.timedout)
        return "PDF: the run did not end in time";
    if (pdf.signal != 0)
        return "PDF: killed by signal " + std::to_string(pdf.signal) + "; stderr: " + pdf.err;
    documents d = readdocuments(ps.out, s);
    // The PDF run ends as the PostScript run, but that a figure's page
    // outside PDF's 3 to 14400 points ends it where that page would start,
    // and that it fails where there is no page.
    int status = ps.status;
    std::string err = ps.err;
    if (s.epsf) {
        int n = 0;
        for (std::size_t at = 0; (at = ps.out.find("%%BoundingBox: ", at)) != std::string::npos; at++, n++) {
            if (at > 0 && ps.out[at - 1] != '\n')
                continue;
            double x0, y0, x1, y1;
            if (std::sscanf(ps.out.c_str() + at + 15, "%lf %lf %lf %lf", &x0, &y0, &x1, &y1) != 4)
                break;
            auto inside = [](double side) { return side >= 3 && side <= 14400; };
            if (!inside(x1) || !inside(y1)) {
                status = 255;
                err = "vorlant: PDF page size must be 3 to 14400 points\n";
                d.complete = std::min(d.complete, n);
                break;
            }
        }
    }
    if (status == 0 && d.complete == 0) {
        status = 255;
        err = "vorlant: the file holds no image\n";
    }
    if (pdf.status != status || pdf.err != err)
        return "PDF: exit " + std::to_string(pdf.status) + " with " + pdf.err +
               " where the PostScript run ended in " + std::to_string(ps.status) + " with " + ps.err;
    if (d.complete == 0) {
        if (!pdf.out.empty())
            return "PDF: output where the PostScript run wrote no whole document";
        return "";
    }
    pdfread::file f = pdfread::read(pdf.out);
    if (!f.fault.empty())
        return "PDF: " + f.fault;
    if (f.pages.size() != static_cast<std::size_t>(d.complete))
        return "PDF: " + std::to_string(f.pages.size()) + " pages for " +
               std::to_string(d.complete) + " whole documents";
    if (f.copies != (s.copies > 1 && !s.epsf ? s.copies : 0))
        return "PDF: /NumCopies " + std::to_string(f.copies) + " with -c" + std::to_string(s.copies);
    doc::settings run = s;
    using doc::real;
    for (std::size_t n = 0; n < f.pages.size(); n++) {
        const pdfread::page &p = f.pages[n];
        doc::box b = doc::fit(run, p.im.width, p.im.height);
        std::string where = "PDF page " + std::to_string(n + 1) + ": ";
        // Under -a a page may draw the images of pages before it, each
        // once, and its own over them: 16 at most.
        std::string layers;
        for (std::size_t k = 0; k < p.below.size(); k++)
            layers += "/L" + std::to_string(k) + " Do\n";
        if (!p.below.empty() && !s.gif89)
            return where + "images drawn one over another without -a";
        if (p.below.size() + 1 > 16)
            return where + std::to_string(p.below.size() + 1) + " images, more than 16";
        for (std::size_t k = 0; k < p.below.size(); k++) {
            const pdfread::image &l = p.below[k];
            bool earlier = false;
            for (std::size_t m = 0; m < n && !earlier; m++) {
                earlier = f.pages[m].im.object == l.object;
                for (const pdfread::image &e : f.pages[m].below)
                    earlier = earlier || e.object == l.object;
            }
            if (!earlier)
                return where + "its image /L" + std::to_string(k) + " is no image of a page before";
            for (std::size_t m = 0; m < k; m++)
                if (p.below[m].object == l.object)
                    return where + "its images /L" + std::to_string(m) + " and /L" + std::to_string(k) +
                           " are one object";
            if (l.interpolate)
                return where + "an image of /Interpolate true";
            if (l.color != s.color)
                return where + (s.color ? "a gray image under -r" : "a color image without -r");
        }
        if (p.im.direct && !s.gif89)
            return where + "an image in red, green and blue without -a";
        std::string box = real(0) + " " + real(0) + " " + (s.epsf ? real(b.width) + " " + real(b.height)
                                            : real(s.pagewidth) + " " + real(s.pageheight));
        std::string got = real(p.box[0]) + " " + real(p.box[1]) + " " + real(p.box[2]) + " " + real(p.box[3]);
        if (got != box)
            return where + "a /MediaBox of " + got + ", not " + box;
        std::string content = "q\n" + std::string(s.screen ? "/H gs\n" : "") + "1 0 0 1 " +
                              real(b.x) + " " + real(b.y) + " cm\n" +
                              (s.landscape ? "1 0 0 1 " + real(b.width) + " 0 cm 0 1 -1 0 0 0 cm " +
                                                 real(b.height) + " 0 0 " + real(b.width) + " 0 0 cm\n"
                                           : real(b.width) + " 0 0 " + real(b.height) + " 0 0 cm\n") +
                              layers + "/I Do\nQ\n";
        if (p.content != content)
            return where + "its content is\n" + p.content + "not\n" + content;
        if (p.halftone != s.screen)
            return where + (s.screen ? "no halftone under -s" : "a halftone without -s");
        if (p.im.interpolate)
            return where + "an image of /Interpolate true";
        if (p.im.color != s.color)
            return where + (s.color ? "a gray image under -r" : "a color image without -r");
        if (p.im.mask >= 0 && !s.gif89)
            return where + "a masked image without -a";
    }
    if (read != nullptr)
        *read = std::move(f);
    return "";
}

static std::string slurp(int fd)
{
    std::string text;
    // The child wrote through a duplicate of this descriptor and shares its offset, which now
    // stands at the end of the text; without the seek nothing would be read.
    if (lseek(fd, 0, SEEK_SET) < 0)
        return text;
    char buf[1 << 16];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

std::string checkoutput(const outcome &o, const outcome &plain, const std::string &file,
                        const std::string *before)
{
    if (o.timedout)
        return "-o: the run did not end in time";
    if (o.signal != 0)
        return "-o: killed by signal " + std::to_string(o.signal) + "; stderr: " + o.err;
    if (o.status != plain.status || o.err != plain.err)
        return "-o: exit " + std::to_string(o.status) + " with " + o.err +
               " where the run to standard output ended in " + std::to_string(plain.status) + " with " +
               plain.err;
    if (!o.out.empty())
        return "-o: " + std::to_string(o.out.size()) + " bytes on standard output";
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    std::string now;
    if (fd >= 0) {
        now = slurp(fd);
        close(fd);
    }
    if (o.status == 0 && (fd < 0 || now != plain.out))
        return "-o: the file does not hold what the run wrote to standard output";
    if (o.status != 0 && before == nullptr && fd >= 0)
        return "-o: a file of " + std::to_string(now.size()) + " bytes after the failure";
    if (o.status != 0 && before != nullptr && (fd < 0 || now != *before))
        return "-o: the file it had before is changed after the failure";
    std::size_t slash = file.rfind('/');
    std::string folder = slash == std::string::npos ? "." : file.substr(0, slash);
    std::string name = file.substr(slash == std::string::npos ? 0 : slash + 1);
    if (DIR *d = opendir(folder.c_str())) {
        std::string others;
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != ".." && n != name)
                others += " " + n;
        }
        closedir(d);
        if (!others.empty())
            return "-o: left in the folder:" + others;
    }
    return "";
}

outcome run(const std::string &program, const std::vector<std::string> &args,
            const std::string &stdinpath, int timeoutms, const std::string &stdoutpath,
            const std::vector<std::string> &env, std::size_t outlimit)
{
    // A file in memory takes the output without a reader, where a full pipe would block the child
    // until someone emptied it. With stdoutpath the output goes to that file and outcome.out stays
    // empty.
    int outfd = stdoutpath.empty() ? memfd_create("stdout", 0)
                                   : open(stdoutpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int errfd = memfd_create("stderr", 0);
    int infd = open(stdinpath.empty() ? "/dev/null" : stdinpath.c_str(), O_RDONLY);
    if (outfd < 0 || errfd < 0 || infd < 0)
        throw std::runtime_error("cannot open the child's files: " + std::string(strerror(errno)));

    // The pointers lead into the caller's strings, which outlive the call. execve does not write
    // to them; its signature merely lacks the const.
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (char **e = environ; *e != nullptr; e++) {
        bool replaced = false;
        // The comparison takes in the equals sign, so PATH=x replaces PATH but not PATHEXT.
        // Entries of env must have the form NAME=value.
        for (const auto &x : env)
            replaced = replaced || std::strncmp(*e, x.c_str(), x.find('=') + 1) == 0;
        if (!replaced)
            envp.push_back(*e);
    }
    for (const auto &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    // vfork: the child shares the parent's memory until it runs the
    // program, so that no page tables are copied; everything it needs is
    // made before, and it only makes system calls.
    const rlimit size{outlimit, outlimit};
    const pid_t parent = getpid();
    pid_t pid = vfork();
    if (pid < 0)
        throw std::runtime_error("vfork failed");
    if (pid == 0) {
        // The child dies with its parent, and inherits no descriptor but its
        // three standard ones (a fuzzer's control pipes stay with the wrapper).
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after prctl. If it died before, the
        // child already has another parent, and this comparison with the pid taken before vfork
        // finds out.
        if (getppid() != parent)
            _exit(127);
        dup2(infd, 0);
        dup2(outfd, 1);
        dup2(errfd, 2);
        // Must follow the dup2 calls, since it also closes the descriptors they copy from.
        close_range(3, ~0U, 0);
        // 0 means no limit. Set in the child alone; a write that would pass the limit raises
        // SIGXFSZ, which by default ends the program and so shows up as a signal.
        if (outlimit > 0)
            setrlimit(RLIMIT_FSIZE, &size);
        execve(program.c_str(), argv.data(), envp.data());
        // Reached only when execve fails. _exit runs no exit handlers and flushes no streams,
        // which here would be the parent's, as the memory is shared.
        _exit(127);
    }
    close(infd);

    outcome o;
    // The descriptor becomes readable when the child ends, so poll can wait for that and for the
    // timeout at once. A negative timeoutms waits without limit, and a wait broken by a signal
    // starts over with the full time.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd pf{pidfd, POLLIN, 0};
        int ready;
        do
            ready = poll(&pf, 1, timeoutms);
        while (ready < 0 && errno == EINTR);
        if (ready == 0) {
            // The killed child is still collected by wait4 below, so no zombie remains.
            kill(pid, SIGKILL);
            o.timedout = true;
        }
        close(pidfd);
    }
    int status = 0;
    rusage use{};
    // wait4 gives the resource use of this one child, where getrusage would add up all children
    // waited for.
    while (wait4(pid, &status, 0, &use) < 0 && errno == EINTR)
        ;
    if (WIFEXITED(status))
        o.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status) && !o.timedout)
        o.signal = WTERMSIG(status);
    // Linux counts ru_maxrss in KiB. The CPU time is user and system time together, the
    // microseconds brought to seconds.
    o.maxrsskib = use.ru_maxrss;
    o.cpuseconds = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                   static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    // A file given by stdoutpath was opened for writing only and could not be read back here.
    if (stdoutpath.empty())
        o.out = slurp(outfd);
    o.err = slurp(errfd);
    close(outfd);
    close(errfd);
    return o;
}

} // namespace hostile
