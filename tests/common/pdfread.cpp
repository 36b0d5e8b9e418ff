/*
 * Reads a PDF held in a string and checks its shape strictly, reporting the first deviation as
 * text in file::fault instead of letting an exception out. read() works back from startxref to the
 * table, fills the reader's offsets, then follows trailer, catalog, page tree and pages. The
 * reader parses an object when it is first asked for and keeps it, so the offsets must be in place
 * before a reference is resolved. readimage() turns an image object into unpacked samples with the
 * helpers from compact, checking them so that image::masked(), image::digits() and composed() can
 * index without checks of their own.
 */
#include "pdfread.h"

#include "compact.h"

#include <cstring>
#include <functional>
#include <stdexcept>

namespace pdfread {

// Gives the entry as it stands in the dictionary, so a reference comes back unresolved. On a value
// that is not a dictionary the key map is empty, which makes the result null instead of an error.
const value *value::get(const std::string &key) const
{
    auto it = keys.find(key);
    return it == keys.end() ? nullptr : &it->second;
}

namespace {

// Marks a deviation this reader detected itself, so that read() can tell its own messages from
// exceptions thrown by the standard library.
struct broken : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Leaves parsing at whatever depth it has reached; read() catches the exception and stores the
// message. Because it does not return, code after a failed check may rely on the condition.
[[noreturn]] void fail(const std::string &what)
{
    throw broken(what);
}

// The white space of PDF syntax, which counts the null byte and the form feed as well as blanks,
// tabs and line ends.
bool space(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// Characters that end a word without a space before them, as in /Type/Page. strchr also matches a
// null byte, through the terminator of its list, but space() already ends a word there.
bool delimiter(char c)
{
    return std::strchr("()<>[]{}/%", c) != nullptr;
}

// Returns -1 for anything that is not a hex digit, which callers test before using the result.
int hexdigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The objects of one file, each read once at the offset the table gives.
struct reader {
    // Only a reference: the file's bytes must outlive the reader.
    const std::string &s;
    std::vector<std::int64_t> offsets; // -1: free
    // Parsed objects by number. Inserting into a std::map does not move its other elements, so
    // references handed out by object() stay valid while further objects are loaded.
    std::map<unsigned, value> objects;
    // True while the object of that number is being parsed, which lets object() catch a stream
    // whose /Length leads back to itself.
    std::vector<bool> reading;

    // Moves past white space and comments. A comment stops before its line end, which the next
    // turn of the loop then takes as white space. May leave `at` at the end of the file, so
    // callers check before indexing.
    void skip(std::size_t &at) const
    {
        while (at < s.size()) {
            if (space(s[at]))
                at++;
            else if (s[at] == '%')
                while (at < s.size() && s[at] != '\n' && s[at] != '\r')
                    at++;
            else
                break;
        }
    }

    // Takes the bytes up to the next space or delimiter and leaves `at` on that character. The
    // result is empty when `at` already stands on one or at the end of the file.
    std::string word(std::size_t &at) const
    {
        std::size_t from = at;
        while (at < s.size() && !space(s[at]) && !delimiter(s[at]))
            at++;
        return s.substr(from, at - from);
    }

    // Digits only: a sign, a decimal point or an empty word is refused, so the text can go to
    // std::stoul, which still throws if the number is too large.
    bool integer(const std::string &w) const
    {
        return !w.empty() && w.find_first_not_of("0123456789") == std::string::npos;
    }

    // Reads one value by recursive descent and leaves `at` just after it. References are returned
    // unresolved, so no other object is loaded here and the trailer can be parsed the same way as
    // an object.
    value parse(std::size_t &at, int depth)
    {
        // Bounds the recursion, so that a long run of opening brackets ends in a fault and not in
        // an exhausted stack. The outermost value has depth 0.
        if (depth > 32)
            fail("objects nested too deep");
        skip(at);
        if (at >= s.size())
            fail("the file ends inside an object");
        value v;
        // Must be tested before the single '<' below, or a dictionary would be read as a hex
        // string.
        if (s.compare(at, 2, "<<") == 0) {
            at += 2;
            v.type = value::dictionary;
            for (;;) {
                skip(at);
                if (s.compare(at, 2, ">>") == 0) {
                    at += 2;
                    return v;
                }
                if (at >= s.size() || s[at] != '/')
                    fail("a dictionary key that is not a name at byte " + std::to_string(at));
                at++;
                std::string key = word(at);
                // A plain assignment would let the later entry silently replace the earlier one.
                if (v.keys.count(key))
                    fail("the key /" + key + " twice in one dictionary");
                v.keys[key] = parse(at, depth + 1);
            }
        }
        char c = s[at];
        if (c == '<') {
            at++;
            v.type = value::string;
            // The first digit of a pair waiting for its second, or -1 between pairs. White space
            // may fall between the two digits.
            int high = -1;
            for (; at < s.size() && s[at] != '>'; at++) {
                if (space(s[at]))
                    continue;
                int d = hexdigit(s[at]);
                if (d < 0)
                    fail("a hex string with " + std::string(1, s[at]) + " in it");
                if (high < 0) {
                    high = d;
                } else {
                    v.text += static_cast<char>(high << 4 | d);
                    high = -1;
                }
            }
            if (at >= s.size())
                fail("the file ends inside a hex string");
            // An odd last digit counts as if a 0 followed it: <4A6> gives the bytes 4A and 60.
            if (high >= 0)
                v.text += static_cast<char>(high << 4);
            at++;
            return v;
        }
        if (c == '[') {
            at++;
            v.type = value::array;
            for (;;) {
                skip(at);
                // If the file ends before the bracket, the parse() call below reports it.
                if (at < s.size() && s[at] == ']') {
                    at++;
                    return v;
                }
                v.items.push_back(parse(at, depth + 1));
            }
        }
        if (c == '(') {
            at++;
            v.type = value::string;
            // Parentheses still open. Balanced inner ones belong to the text: (a(b)c) reads as
            // a(b)c, since the count goes 1, 2, 1 and reaches 0 only at the last one, which is not
            // added.
            int open = 1;
            for (; at < s.size(); at++) {
                char k = s[at];
                // The byte after a backslash is added as it stands and skips the counting below,
                // so an escaped parenthesis does not change the nesting.
                if (k == '\\') {
                    if (++at >= s.size())
                        break;
                    v.text += s[at];
                    continue;
                }
                if (k == '(')
                    open++;
                if (k == ')' && --open == 0)
                    break;
                v.text += k;
            }
            if (at >= s.size())
                fail("the file ends inside a string");
            at++;
            return v;
        }
        if (c == '/') {
            at++;
            v.type = value::name;
            v.text = word(at);
            return v;
        }
        std::string w = word(at);
        // An empty word means a delimiter that cannot begin a value, such as a closing bracket
        // with no opening one. Without this check it would go on to be read as a number.
        if (w.empty())
            fail("a stray " + std::string(1, c) + " at byte " + std::to_string(at));
        if (w == "null")
            return v;
        if (w == "true" || w == "false") {
            v.type = value::boolean;
            v.num = w == "true";
            return v;
        }
        if (integer(w)) {
            // A reference: two integers and R.
            std::size_t back = at;
            // Looks ahead past a second word for the R. In 12 0 R this finds a reference to object
            // 12; in [0 0 612 792] the character after the second 0 is a 6, so `at` goes back and
            // the first 0 is read as a number.
            skip(at);
            std::string g = word(at);
            skip(at);
            if (integer(g) && at < s.size() && s[at] == 'R' &&
                (at + 1 == s.size() || space(s[at + 1]) || delimiter(s[at + 1]))) {
                if (g != "0")
                    fail("a reference of generation " + g);
                at++;
                v.type = value::reference;
                v.ref = static_cast<unsigned>(std::stoul(w));
                return v;
            }
            at = back;
        }
        char *end = nullptr;
        v.num = std::strtod(w.c_str(), &end);
        // strtod alone would also take forms that PDF does not have, such as 1e5, hex numbers or
        // inf, so the characters are checked as well as the end of the conversion.
        if (end != w.c_str() + w.size() || w.find_first_not_of("+-.0123456789") != std::string::npos)
            fail("not a number: " + w);
        v.type = value::number;
        return v;
    }

    // Loads object n on first use and returns the kept copy afterwards. The object must begin
    // exactly at its table offset with "n 0 obj" and a line end; a number outside the table or
    // marked free is a fault.
    const value &object(unsigned n)
    {
        if (auto it = objects.find(n); it != objects.end())
            return it->second;
        if (n >= offsets.size() || offsets[n] < 0)
            fail("a reference to object " + std::to_string(n) + ", which the table does not hold");
        if (reading[n])
            fail("object " + std::to_string(n) + " refers to itself");
        // Stays set if a check below fails, which does no harm because the exception ends the
        // whole read.
        reading[n] = true;
        std::size_t at = static_cast<std::size_t>(offsets[n]);
        std::string head = std::to_string(n) + " 0 obj\n";
        if (s.compare(at, head.size(), head) != 0)
            fail("object " + std::to_string(n) + " is not at the offset the table gives");
        at += head.size();
        value v = parse(at, 0);
        skip(at);
        if (s.compare(at, 7, "stream\n") == 0) {
            if (v.type != value::dictionary)
                fail("a stream without a dictionary");
            at += 7;
            const value *length = v.get("Length");
            if (length == nullptr)
                fail("a stream without /Length");
            // The length may be an object of its own, which is loaded here in the middle of this
            // one; that is the one place where object() calls itself.
            const value &len = length->type == value::reference ? object(length->ref) : *length;
            // The round trip through an integer refuses fractions: 12.5 becomes 12 and no longer
            // compares equal.
            if (len.type != value::number || len.num < 0 || len.num != static_cast<double>(static_cast<std::uint64_t>(len.num)))
                fail("a stream /Length that is not a whole number");
            auto bytes = static_cast<std::size_t>(len.num);
            // Compared with the bytes left, not as a sum with `at`, so that a huge length cannot
            // overflow.
            if (bytes > s.size() - at)
                fail("stream " + std::to_string(n) + " runs past the end of the file");
            v.stream = true;
            v.data = s.substr(at, bytes);
            at += bytes;
            // The keyword must follow the data after exactly one line end, so a /Length that is
            // one byte too long or too short is noticed.
            if (s.compare(at, 10, "\nendstream") != 0)
                fail("stream " + std::to_string(n) + " does not end where its /Length says");
            at += 10;
            skip(at);
        }
        if (s.compare(at, 6, "endobj") != 0)
            fail("object " + std::to_string(n) + " does not end with endobj");
        reading[n] = false;
        return objects[n] = v;
    }

    // A direct value, or the object a reference names.
    const value &resolve(const value &v)
    {
        return v.type == value::reference ? object(v.ref) : v;
    }

    // Fetches a required entry, following a reference, and insists on its type. The result refers
    // into `dict` or into the kept objects, so `dict` must outlive it.
    const value &need(const value &dict, const std::string &key, value::kind type)
    {
        const value *v = dict.get(key);
        if (v == nullptr)
            fail("no /" + key);
        const value &r = resolve(*v);
        if (r.type != type)
            fail("/" + key + " of the wrong type");
        return r;
    }
};

std::string hex(const std::string &bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
        // Through unsigned char, because a plain char may be negative from 0x80 up and would index
        // before the digits.
        auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

bool isname(const value &v, const char *name)
{
    return v.type == value::name && v.text == name;
}

// Returns the number as an int after checking that it has no fraction and lies within both bounds.
// Callers must keep `most` within the range of int; the largest used here is 1e9.
int whole(const value &v, const std::string &what, double least, double most)
{
    if (v.type != value::number || v.num != static_cast<double>(static_cast<long long>(v.num)) ||
        v.num < least || v.num > most)
        fail(what + " is not a whole number from " + std::to_string(static_cast<long long>(least)) +
             " to " + std::to_string(static_cast<long long>(most)));
    return static_cast<int>(v.num);
}

// Checks the dictionary first, since size, depth and color space decide how many bytes the data
// must inflate to, then decodes in the reverse order of encoding: inflate, undo the predictors,
// unpack the samples.
image readimage(reader &r, const value &x)
{
    image im;
    if (!x.stream || !isname(r.need(x, "Type", value::name), "XObject") ||
        !isname(r.need(x, "Subtype", value::name), "Image"))
        fail("an image of the page is not an image XObject stream");
    im.width = static_cast<unsigned>(whole(r.need(x, "Width", value::number), "/Width", 1, 65535));
    im.height = static_cast<unsigned>(whole(r.need(x, "Height", value::number), "/Height", 1, 65535));
    im.bits = whole(r.need(x, "BitsPerComponent", value::number), "/BitsPerComponent", 1, 8);
    // The range check above still lets 3, 5, 6 and 7 through.
    if (im.bits != 1 && im.bits != 2 && im.bits != 4 && im.bits != 8)
        fail("/BitsPerComponent " + std::to_string(im.bits));
    const value *space = x.get("ColorSpace");
    if (space == nullptr)
        fail("no /ColorSpace");
    // Noted before resolving, as the resolved value no longer tells which object it came from.
    if (space->type == value::reference)
        im.space = space->ref;
    const value &cs = r.resolve(*space);
    int high = 0;
    if (isname(cs, "DeviceRGB")) {
        // Red, green and blue, 8 bits each; a color key of one color.
        im.color = im.direct = true;
        if (im.bits != 8)
            fail("/DeviceRGB samples of " + std::to_string(im.bits) + " bits");
        high = 255;
        if (const value *m = x.get("Mask")) {
            if (m->type != value::array || m->items.size() != 6)
                fail("a /Mask that is not a color key range of red, green and blue");
            // Each component is given as a lowest and a highest value, which must be equal: [255
            // 255 0 0 16 16] gives the key 255, 0, 16.
            for (std::size_t c = 0; c < 3; c++) {
                im.key[c] = whole(m->items[2 * c], "the /Mask", 0, 255);
                if (whole(m->items[2 * c + 1], "the /Mask", 0, 255) != im.key[c])
                    fail("a /Mask of more than one color");
            }
        }
    } else {
        if (cs.type != value::array || cs.items.size() != 4 || !isname(cs.items[0], "Indexed") ||
            !(isname(cs.items[1], "DeviceGray") || isname(cs.items[1], "DeviceRGB")))
            fail("the color space is not [/Indexed /DeviceGray|/DeviceRGB hival lookup] or /DeviceRGB");
        im.color = isname(cs.items[1], "DeviceRGB");
        // The highest valid sample, so the table has one entry more. With a hival of 3, a color
        // table must hold 4 x 3 = 12 bytes and a gray one 4.
        high = whole(cs.items[2], "the color space's hival", 0, 255);
        const value &lookup = r.resolve(cs.items[3]);
        const std::size_t size = im.color ? 3 : 1;
        if (lookup.type != value::string || lookup.text.size() != size * static_cast<std::size_t>(high + 1))
            fail("the lookup table does not hold hival + 1 entries");
        for (std::size_t e = 0; e <= static_cast<std::size_t>(high); e++)
            im.lookup.push_back(hex(lookup.text.substr(e * size, size)));
        if (const value *m = x.get("Mask")) {
            if (m->type != value::array || m->items.size() != 2)
                fail("a /Mask that is not a color key range");
            im.mask = whole(m->items[0], "the /Mask", 0, high);
            if (whole(m->items[1], "the /Mask", 0, high) != im.mask)
                fail("a /Mask of more than one sample");
        }
    }
    im.interpolate = r.need(x, "Interpolate", value::boolean).num != 0;
    if (x.get("Decode") != nullptr)
        fail("a /Decode array");
    if (!isname(r.need(x, "Filter", value::name), "FlateDecode"))
        fail("a /Filter other than /FlateDecode");
    if (const value *p = x.get("DecodeParms")) {
        const value &parms = r.resolve(*p);
        if (parms.type != value::dictionary)
            fail("/DecodeParms is not a dictionary");
        // /Colors must be 1 even for direct color, where /Columns then counts samples and not
        // pixels: a direct image 10 pixels wide needs 30.
        if (whole(r.need(parms, "Predictor", value::number), "/Predictor", 15, 15) != 15 ||
            whole(r.need(parms, "Colors", value::number), "/Colors", 1, 1) != 1 ||
            whole(r.need(parms, "BitsPerComponent", value::number), "/BitsPerComponent", 1, 8) != im.bits ||
            whole(r.need(parms, "Columns", value::number), "/Columns", 1, 3 * 65535) !=
                static_cast<int>((im.direct ? 3 : 1) * im.width))
            fail("/DecodeParms other than the image's own");
        im.predicted = true;
    }
    const unsigned samplesarow = (im.direct ? 3 : 1) * im.width;
    const std::size_t row = compact::rowbytes(samplesarow, im.bits);
    // The PNG predictors put one byte before each row to name its filter, so 4 rows of 10 bytes
    // inflate to 44 bytes.
    const std::size_t rows = (row + (im.predicted ? 1 : 0)) * im.height;
    compact::bytes zdata(x.data.begin(), x.data.end());
    compact::decoded z = compact::inflate(zdata, rows);
    if (!z.fault.empty())
        fail("the image data: " + z.fault);
    // Too few bytes are as much a fault as too many, since the steps below take `height` full rows
    // for granted.
    if (z.data.size() != rows)
        fail("the image data hold " + std::to_string(z.data.size()) + " bytes, not " +
             std::to_string(rows));
    // The predictors work on packed bytes, so they have to be undone before the samples are split
    // up.
    if (im.predicted) {
        z = compact::unpredict(z.data, row, im.height);
        if (!z.fault.empty())
            fail("the image rows: " + z.fault);
    }
    z = compact::unpack(z.data, samplesarow, im.height, im.bits);
    if (!z.fault.empty())
        fail("the image samples: " + z.fault);
    im.samples = std::move(z.data);
    // Keeps digits() within the table: 2-bit samples with a hival of 2 could still hold a 3, which
    // has no entry. Direct samples are colors themselves and need no such check.
    for (std::size_t k = 0; k < im.samples.size() && !im.direct; k++)
        if (im.samples[k] > high)
            fail("pixel " + std::to_string(k % im.width) + ", " + std::to_string(k / im.width) +
                 " is sample " + std::to_string(im.samples[k]) + ", beyond the table");
    return im;
}

} // namespace

// Without a key, key[0] or mask is -1, which no 8-bit sample equals, so nothing is masked. A
// direct pixel is masked only if all three of its samples match.
bool image::masked(std::size_t k) const
{
    if (direct)
        return key[0] >= 0 && samples[3 * k] == key[0] && samples[3 * k + 1] == key[1] &&
               samples[3 * k + 2] == key[2];
    return samples[k] == mask;
}

// Does not check k or the sample; it relies on the checks in readimage(). Both forms give
// upper-case hex, so direct and indexed images can be compared as text.
std::string image::digits(std::size_t k) const
{
    if (direct)
        return hex(std::string(reinterpret_cast<const char *>(samples.data() + 3 * k), 3));
    return lookup[samples[k]];
}

// Searches from the top image down and stops at the first that shows the pixel: /I first, then the
// last layer, and /L0 at the end. All images must have the size of /I, which read() makes sure of.
std::vector<std::string> composed(const page &p)
{
    const std::size_t n = static_cast<std::size_t>(p.im.width) * p.im.height;
    std::vector<std::string> shown(n);
    std::vector<const image *> drawn;
    for (const image &im : p.below)
        drawn.push_back(&im);
    drawn.push_back(&p.im);
    for (std::size_t k = 0; k < n; k++)
        for (auto it = drawn.rbegin(); it != drawn.rend(); ++it)
            if (!(*it)->masked(k)) {
                shown[k] = (*it)->digits(k);
                break;
            }
    return shown;
}

// On a fault the result keeps what was filled in before it, including pages already finished, so
// callers should look at `fault` first.
file read(const std::string &s)
{
    file f;
    try {
        // In "%PDF-1.7" and its line end, byte 7 is the minor version and byte 8 the line end. The
        // size is tested before byte 8 is looked at.
        if (s.compare(0, 7, "%PDF-1.") != 0 || s.size() < 9 || s[8] != '\n')
            fail("no %PDF-1.n header line");
        f.version = s.substr(5, 3);
        const std::string eof = "%%EOF\n";
        // The size test comes first because the subtraction is unsigned and would wrap on a
        // shorter file.
        if (s.size() < eof.size() || s.compare(s.size() - eof.size(), eof.size(), eof) != 0)
            fail("the file does not end with %%EOF and a line end");
        std::size_t sx = s.rfind("startxref\n");
        if (sx == std::string::npos)
            fail("no startxref");
        std::size_t at = sx + 10;
        // The reader starts without a table; only its scanning methods may be used until the
        // offsets are assigned below.
        reader r{s, {}, {}, {}};
        std::string where = r.word(at);
        if (!r.integer(where) || s.compare(at, 1 + eof.size(), "\n" + eof) != 0 ||
            at + 1 + eof.size() != s.size())
            fail("startxref is not followed by an offset and %%EOF alone");
        std::size_t table = std::stoul(where);
        // An offset beyond the end of the file makes compare() throw std::out_of_range, which ends
        // in the second handler below.
        if (s.compare(table, 5, "xref\n") != 0)
            fail("no xref table at the offset startxref gives");
        at = table + 5;
        std::string first = r.word(at);
        r.skip(at);
        std::string count = r.word(at);
        if (first != "0" || !r.integer(count) || s[at] != '\n')
            fail("the table is not one section from object 0");
        at++;
        std::size_t n = std::stoul(count);
        // Each entry takes 20 bytes, so a file of 600 bytes cannot hold more than 30. Checked
        // before the vectors are sized, so that a wild count does not cause a huge allocation.
        if (n > s.size() / 20)
            fail("the table holds more entries than the file has room for");
        r.offsets.assign(n, -1);
        r.reading.assign(n, false);
        for (std::size_t k = 0; k < n; k++, at += 20) {
            std::string e = s.substr(at, 20);
            // An entry such as "0000000017 00000 n" has the offset in bytes 0 to 9, the generation
            // in 11 to 15 and the kind in 17, then a space and a line end. The length is tested
            // first because the other tests index into it.
            if (e.size() != 20 || e[10] != ' ' || e[16] != ' ' || e.substr(18) != " \n" ||
                (e[17] != 'n' && e[17] != 'f') ||
                e.substr(0, 10).find_first_not_of("0123456789") != std::string::npos ||
                e.substr(11, 5).find_first_not_of("0123456789") != std::string::npos)
                fail("table entry " + std::to_string(k) + " is not 20 bytes of offset, generation and n or f");
            if (k == 0 && e.substr(10, 8) != " 65535 f")
                fail("table entry 0 is not the head of the free list");
            if (e[17] == 'n') {
                if (e.substr(11, 5) != "00000")
                    fail("an object of a generation other than 0");
                r.offsets[k] = std::stoll(e.substr(0, 10));
                if (static_cast<std::size_t>(r.offsets[k]) >= table)
                    fail("object " + std::to_string(k) + " at an offset after the table");
            } else if (k > 0) {
                // Its offset stays -1, so a later reference to this object is a fault.
                f.freed.push_back(static_cast<unsigned>(k));
            }
        }
        if (s.compare(at, 8, "trailer\n") != 0)
            fail("no trailer after the table");
        at += 8;
        f.trailer = r.parse(at, 0);
        r.skip(at);
        // Together with the check on the end of the file, this leaves no room for bytes that
        // belong to nothing after the table.
        if (at != sx)
            fail("bytes between the trailer and startxref");
        if (f.trailer.type != value::dictionary)
            fail("the trailer is not a dictionary");
        if (whole(r.need(f.trailer, "Size", value::number), "/Size", 1, 1e9) != static_cast<int>(n))
            fail("the trailer's /Size is not the table's count");
        const value *id = f.trailer.get("ID");
        if (id == nullptr || id->type != value::array || id->items.size() != 2 ||
            id->items[0].type != value::string || id->items[0].text.size() != 16 ||
            id->items[1].text != id->items[0].text)
            fail("no /ID of two equal 16-byte strings");
        f.id = hex(id->items[0].text);
        const value *root = f.trailer.get("Root");
        if (root == nullptr || root->type != value::reference)
            fail("no /Root reference");
        // Copied, because the reader and its objects are gone once this function returns.
        f.catalog = r.object(root->ref);
        if (f.catalog.type != value::dictionary || !isname(r.need(f.catalog, "Type", value::name), "Catalog"))
            fail("/Root is not a catalog");
        // Optional, but if present it must ask for at least 2 copies; otherwise `copies` stays 0.
        if (const value *vp = f.catalog.get("ViewerPreferences")) {
            const value &prefs = r.resolve(*vp);
            if (prefs.type != value::dictionary)
                fail("/ViewerPreferences is not a dictionary");
            f.copies = whole(r.need(prefs, "NumCopies", value::number), "/NumCopies", 2, 32767);
        }
        const value *tree = f.catalog.get("Pages");
        if (tree == nullptr || tree->type != value::reference)
            fail("no /Pages reference in the catalog");
        const value &pages = r.object(tree->ref);
        if (!isname(r.need(pages, "Type", value::name), "Pages"))
            fail("/Pages is not a page tree");
        // The tree has to be flat: each kid must itself be a page, so /Count equals the number of
        // kids. An empty list is accepted and gives no pages.
        const value &kids = r.need(pages, "Kids", value::array);
        if (whole(r.need(pages, "Count", value::number), "/Count", 0, 1e9) !=
            static_cast<int>(kids.items.size()))
            fail("/Count is not the number of /Kids");
        for (const value &kid : kids.items) {
            if (kid.type != value::reference)
                fail("a kid that is not a reference");
            const value &pg = r.object(kid.ref);
            page p;
            if (!isname(r.need(pg, "Type", value::name), "Page"))
                fail("a kid that is not a page");
            const value *parent = pg.get("Parent");
            if (parent == nullptr || parent->type != value::reference || parent->ref != tree->ref)
                fail("a page whose /Parent is not the page tree");
            const value &box = r.need(pg, "MediaBox", value::array);
            if (box.items.size() != 4)
                fail("a /MediaBox of other than four numbers");
            for (std::size_t k = 0; k < 4; k++) {
                if (box.items[k].type != value::number)
                    fail("a /MediaBox of other than four numbers");
                p.box[k] = box.items[k].num;
            }
            const value &res = r.need(pg, "Resources", value::dictionary);
            const value &xobjects = r.need(res, "XObject", value::dictionary);
            // The image /I, and the layers /L0 up to /Ln below it.
            if (xobjects.get("I") == nullptr)
                fail("a page whose resources have no image /I");
            // Keys are unique, so with /I present and one layer name found for each remaining key
            // there is no room for another name: three keys must be /I, /L0 and /L1.
            for (std::size_t k = 0; k + 1 < xobjects.keys.size(); k++)
                if (xobjects.get("L" + std::to_string(k)) == nullptr)
                    fail("a page whose resources are not the images /L0 to /Ln and /I");
            if (const value *gs = res.get("ExtGState")) {
                const value &states = r.resolve(*gs);
                const value *h = states.get("H");
                // Calling get() before the type is tested is harmless, as it returns null on
                // anything but a dictionary.
                if (states.type != value::dictionary || h == nullptr || r.resolve(*h).get("HT") == nullptr)
                    fail("an /ExtGState other than the halftone /H");
                p.halftone = true;
            }
            const value *c = pg.get("Contents");
            if (c == nullptr || c->type != value::reference)
                fail("a page without a /Contents stream");
            const value &contents = r.object(c->ref);
            if (!contents.stream || contents.get("Filter") != nullptr)
                fail("a page whose /Contents is not one unfiltered stream");
            p.content = contents.data;
            // The name must be in the resources, which the checks above have established. The
            // object number is set here because readimage() sees only the resolved object.
            auto imageof = [&](const std::string &name) {
                const value &ref = *xobjects.get(name);
                if (ref.type != value::reference)
                    fail("the image /" + name + " is not a reference");
                image im = readimage(r, r.object(ref.ref));
                im.object = ref.ref;
                return im;
            };
            p.im = imageof("I");
            for (std::size_t k = 0; k + 1 < xobjects.keys.size(); k++) {
                p.below.push_back(imageof("L" + std::to_string(k)));
                // composed() uses one pixel index for all images of the page, which needs equal
                // widths and heights.
                if (p.below.back().width != p.im.width || p.below.back().height != p.im.height)
                    fail("a page whose images are not all of one size");
            }
            f.pages.push_back(std::move(p));
        }
    } catch (const broken &b) {
        f.fault = b.what();
    } catch (const std::exception &e) {
        f.fault = std::string("unreadable: ") + e.what();
    }
    return f;
}

} // namespace pdfread
