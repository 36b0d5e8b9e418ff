// The reader of compact documents' data (compact.h), on hand-made text and
// code streams: what the promise and pixel checks decode must be what a
// PostScript interpreter decodes, and what it cannot decode must be refused.
#include "compact.h"

#include <gtest/gtest.h>

#include <zlib.h>

namespace {

using compact::bytes;

// ---------------------------------------------------------------------------
// ASCII85.

TEST(CompactReader, Ascii85)
{
    struct good {
        const char *text;
        bytes data;
    };
    std::vector<good> goods{
        {"~>\n", {}},
        {"z~>\n", {0, 0, 0, 0}},
        {"s8W-!~>\n", {0xFF, 0xFF, 0xFF, 0xFF}},
        // Final groups of 2, 3 and 4 characters: 1, 2 and 3 bytes.
        {"rr~>\n", {0xFF}},
        {"!<N~>\n", {0x01, 0x02}},
        {"rnP'~>\n", {0xFE, 0xDC, 0xBA}},
        {"z\"T~>\n", {0, 0, 0, 0, 0x05}},
        {"s8W-!z!!~>\n", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0}},
        // Groups across line ends; a line that would begin with '%' begins
        // with a space.
        {"s8W\n-!\n %!!!!~>\n", {0xFF, 0xFF, 0xFF, 0xFF, 0x0C, 0x72, 0x12, 0xC4}},
    };
    for (const auto &g : goods) {
        SCOPED_TRACE(g.text);
        std::string text = std::string(">> image\n") + g.text + "grestore\n";
        std::size_t end = 0;
        compact::decoded d = compact::ascii85(text, 9, &end);
        EXPECT_EQ(d.fault, "");
        EXPECT_EQ(d.data, g.data);
        EXPECT_EQ(text.substr(end), "grestore\n");
    }
    // Lines of 80 characters, "~>" counted in its line.
    std::string z80(80, 'z'), z78(78, 'z');
    EXPECT_EQ(compact::ascii85(z80 + "\n" + z78 + "~>\n").data.size(), 4u * 158);

    for (const std::string &bad : std::vector<std::string>{
             "r~>\n",          // a final group of one character
             "!z!!!!~>\n",     // 'z' inside a group
             "s8W-\"~>\n",     // 2^32
             "uu~>\n",         // a final group above 2^32 - 1
             z80 + "z\n~>\n",  // 81 characters
             z78 + "z~>\n",    // 81 with the "~>"
             "z\n%!!!!~>\n",   // a line beginning with '%'
             "z z~>\n",        // white space inside a line
             " z~>\n",         // a space not before a '%'
             "z\r\n~>\n",      // a carriage return
             "zv~>\n",         // a character above 'u'
             "z~\n>\n",        // '~' without '>'
             "z~>",            // no line end after "~>"
             "zzzz\n",         // no "~>"
         }) {
        SCOPED_TRACE(bad);
        compact::decoded d = compact::ascii85(bad);
        EXPECT_NE(d.fault, "");
        EXPECT_TRUE(d.data.empty());
    }
}

// ---------------------------------------------------------------------------
// LZW, EarlyChange 1.

struct code {
    int value, width;
};

// Most significant bit first; the last byte padded with zeros.
bytes pack(const std::vector<code> &codes)
{
    bytes out;
    std::uint32_t acc = 0;
    int n = 0;
    for (const code &c : codes) {
        acc = (acc << c.width) | static_cast<std::uint32_t>(c.value);
        n += c.width;
        while (n >= 8) {
            out.push_back(static_cast<std::uint8_t>(acc >> (n - 8)));
            n -= 8;
        }
    }
    if (n > 0)
        out.push_back(static_cast<std::uint8_t>(acc << (8 - n)));
    return out;
}

// The width of the k-th code after a clear code (from 1) while every code
// defines an entry: the table is 258 + k - 2 entries after it, and the
// width grows when the next entry plus one reaches 512, 1024 and 2048.
int widthof(int k)
{
    return k <= 254 ? 9 : k <= 766 ? 10 : k <= 1790 ? 11 : 12;
}

// A clear code and 3836 codes that fill the table up to entry 4092, the
// most a stream may define: bytes k mod 256, except that the first code of
// each new width is the entry being made (the string before it once more
// and its first byte). Then the clear code that must come where the next
// entry would be 4094, 'B', the entry being made, and the end of the data.
// As Ghostscript reads it.
struct stream {
    std::vector<code> codes;
    bytes data;
};

stream fulltable()
{
    stream s;
    s.codes.push_back({256, 9});
    int last = 0;
    for (int k = 1; k <= 3836; k++) {
        if (k == 255 || k == 767 || k == 1791) {
            s.codes.push_back({257 + k - 1, widthof(k)});
            s.data.insert(s.data.end(), 2, static_cast<std::uint8_t>(last));
            continue;
        }
        last = k % 256;
        s.codes.push_back({last, widthof(k)});
        s.data.push_back(static_cast<std::uint8_t>(last));
    }
    s.codes.insert(s.codes.end(), {{256, 12}, {'B', 9}, {258, 9}, {257, 9}});
    s.data.insert(s.data.end(), {'B', 'B', 'B'});
    return s;
}

TEST(CompactReader, LzwWidths)
{
    stream full = fulltable();
    compact::decoded d = compact::lzw(pack(full.codes), 1 << 20);
    EXPECT_EQ(d.fault, "");
    EXPECT_EQ(d.data, full.data);
    // Strings from the table, the last but one the entry being made, and
    // no clear code to begin with: A B AB BA ABB BAA BAAB ABBB.
    bytes strings = pack({{'A', 9}, {'B', 9}, {258, 9}, {259, 9}, {260, 9}, {261, 9}, {263, 9},
                          {262, 9}, {257, 9}});
    std::string text = "ABABBAABBBAABAABABBB";
    EXPECT_EQ(compact::lzw(strings, 100).data, bytes(text.begin(), text.end()));
    EXPECT_NE(compact::lzw(strings, 19).fault, "") << "more bytes than asked for";

    auto changed = [&](auto change) {
        std::vector<code> c = full.codes;
        change(c);
        return pack(c);
    };
    struct broken {
        const char *what;
        bytes codes;
    };
    std::vector<broken> cases{
        {"the first 10-bit code read at 9 bits",
         changed([](std::vector<code> &c) { c[255].width = 9; })},
        {"the first 12-bit code read at 11 bits",
         changed([](std::vector<code> &c) { c[1791].width = 11; })},
        // The clear code one entry late: a decoder whose table grows to
        // 4094 entries widens its codes to 13 bits unless it caps them.
        {"a code where the next entry would be 4094",
         changed([](std::vector<code> &c) { c.insert(c.begin() + 3837, {7, 12}); })},
        {"two codes more, the table full",
         changed([](std::vector<code> &c) { c.insert(c.begin() + 3837, {{7, 12}, {8, 12}}); })},
        {"a code beyond the next entry", pack({{256, 9}, {'A', 9}, {259, 9}, {257, 9}})},
        {"a table entry after a clear code", pack({{256, 9}, {258, 9}, {257, 9}})},
        {"no end of data", pack({{256, 9}, {'A', 9}, {'B', 9}})},
        {"a byte after the end of data", pack({{'A', 9}, {257, 9}, {0, 8}})},
    };
    for (const auto &c : cases) {
        compact::decoded b = compact::lzw(c.codes, 1 << 20);
        EXPECT_NE(b.fault, "") << c.what;
    }
}

// ---------------------------------------------------------------------------
// Flate and PNG predictors.

bytes deflate(const bytes &data)
{
    uLongf size = compressBound(data.size());
    bytes out(size);
    EXPECT_EQ(compress(out.data(), &size, data.data(), data.size()), Z_OK);
    out.resize(size);
    return out;
}

// Five rows of five, one of each filter type, worked out by hand (and read
// back by Pillow from a PNG file of them): Paeth on the first row looks at
// the row of zeros above it, Sub and Up wrap around 256, Average rounds
// down, and the last row's Paeth picks the upper, the left, the upper-left,
// the left and, on a tie of the upper and the upper-left, the upper
// neighbour.
const bytes predicted{4, 7, 193, 56, 255, 4,   // 7 200 0 255 3
                      1, 7, 1, 255, 10, 82,    // 7 8 7 17 99
                      2, 1, 56, 250, 0, 199,   // 8 64 1 17 42
                      3, 1, 0, 255, 4, 235,    // 5 34 16 20 10
                      4, 47, 0, 1, 246, 67};   // 52 52 35 25 77
const bytes indices{7, 200, 0, 255, 3, 7, 8, 7, 17, 99, 8, 64, 1, 17, 42,
                    5, 34, 16, 20, 10, 52, 52, 35, 25, 77};

TEST(CompactReader, FlatePredictors)
{
    compact::decoded d = compact::unpredict(predicted, 5, 5);
    EXPECT_EQ(d.fault, "");
    EXPECT_EQ(d.data, indices);
    bytes z = deflate(predicted);
    EXPECT_EQ(compact::inflate(z, 30).data, predicted);

    bytes type5 = predicted;
    type5[18] = 5;
    EXPECT_NE(compact::unpredict(type5, 5, 5).fault, "");
    EXPECT_NE(compact::unpredict(bytes(predicted.begin(), predicted.end() - 1), 5, 5).fault, "");
    EXPECT_NE(compact::unpredict(predicted, 5, 4).fault, "") << "a row too many";

    bytes cut(z.begin(), z.end() - 1), after = z, wrongsum = z, raw = z;
    after.push_back(0);
    wrongsum.back() ^= 1;
    raw.erase(raw.begin(), raw.begin() + 2); // no zlib header
    for (const bytes &b : {cut, after, wrongsum, raw})
        EXPECT_NE(compact::inflate(b, 30).fault, "");
    EXPECT_NE(compact::inflate(z, 29).fault, "") << "more bytes than asked for";
}

// ---------------------------------------------------------------------------
// A document's data, whole: exactly width x height indices.

// ASCII85 text in lines of 80, a space before a '%' that begins a line.
std::string ascii85(const bytes &data)
{
    std::string text;
    for (std::size_t i = 0; i < data.size(); i += 4) {
        std::size_t n = std::min<std::size_t>(4, data.size() - i);
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; k++)
            v = v << 8 | (k < n ? data[i + k] : 0);
        if (n == 4 && v == 0) {
            text += 'z';
            continue;
        }
        char group[5];
        for (int k = 4; k >= 0; k--, v /= 85)
            group[k] = static_cast<char>('!' + v % 85);
        text.append(group, n + 1);
    }
    std::string out, line;
    for (char c : text) {
        if (line.size() == 78) {
            out += line + "\n";
            line.clear();
        }
        if (line.empty() && c == '%')
            line += ' ';
        line += c;
    }
    if (line.size() + 2 > 80) {
        out += line + "\n";
        line.clear();
    }
    return out + line + "~>\n";
}

TEST(CompactReader, ImageOfExactlyItsSize)
{
    std::string level3 = ascii85(deflate(predicted));
    EXPECT_EQ(compact::image(level3, 0, 3, 5, 5).data, indices);
    EXPECT_NE(compact::image(level3, 0, 3, 6, 4).fault, "");
    EXPECT_NE(compact::image(level3, 0, 3, 5, 4).fault, "");
    // Rows without the predictors: no type bytes.
    std::string plain = ascii85(deflate(indices));
    EXPECT_EQ(compact::image(plain, 0, 3, 5, 5, 8, nullptr, false).data, indices);
    EXPECT_NE(compact::image(plain, 0, 3, 5, 5).fault, "") << "read with the predictors";
    EXPECT_NE(compact::image(level3, 0, 3, 5, 5, 8, nullptr, false).fault, "")
        << "rows with type bytes read without the predictors";

    stream full = fulltable();
    std::string level2 = ascii85(pack(full.codes));
    auto n = static_cast<unsigned>(full.data.size()); // 3842, 2 x 1921
    EXPECT_EQ(compact::image(level2, 0, 2, n, 1).data, full.data);
    EXPECT_EQ(compact::image(level2, 0, 2, 1921, 2).fault, "");
    EXPECT_NE(compact::image(level2, 0, 2, n - 1, 1).fault, "");
    EXPECT_NE(compact::image(level2, 0, 2, n + 1, 1).fault, "");
    EXPECT_NE(compact::image(level2, 0, 1, n, 1).fault, "");
}

// A level 3 image dictionary: the bits a sample its table allows, and the
// data source with the predictors (of its width and bits) or without;
// anything else refused.
TEST(CompactReader, Dictionary)
{
    const std::string head = "ab\n>] setcolorspace\n<<\n   /ImageType 1\n   /Width 7\n   /Height 3\n";
    auto dict = [&](int bits, const std::string &source) {
        return head + "   /BitsPerComponent " + std::to_string(bits) + "\n   /Decode [0 " +
               std::to_string((1 << bits) - 1) + "]\n   /ImageMatrix [7 0 0 -3 0 3]\n" + source +
               ">> image\nrest";
    };
    const std::string a85 = "   /DataSource currentfile /ASCII85Decode filter";
    auto predictors = [&](int columns, int bits) {
        return a85 + "\n      << /Predictor 15 /Columns " + std::to_string(columns) +
               " /BitsPerComponent " + std::to_string(bits) + " >> /FlateDecode filter\n";
    };
    const std::string plain = a85 + " /FlateDecode filter\n";
    struct good {
        int formbits, bits;
        bool predicted;
    };
    for (const good &g : {good{1, 1, true}, good{2, 2, false}, good{4, 4, true}, good{4, 8, false},
                          good{4, 8, true}, good{8, 8, false}, good{2, 1, true}, good{4, 2, false}}) {
        std::string text = dict(g.bits, g.predicted ? predictors(7, g.bits) : plain);
        compact::dictionary d = compact::readdictionary(text, 0, g.formbits);
        EXPECT_EQ(d.fault, "") << g.formbits << " " << g.bits;
        EXPECT_EQ(d.bits, g.bits);
        EXPECT_EQ(d.predicted, g.predicted);
        EXPECT_EQ(text.substr(d.end), "rest");
    }
    struct bad {
        const char *what;
        int formbits;
        std::string text;
    };
    for (const bad &b : {bad{"8 bits for a table of 2", 2, dict(8, plain)},
                         bad{"4 bits for a table of 4", 2, dict(4, predictors(7, 4))},
                         bad{"3 bits", 4, dict(3, plain)},
                         bad{"other columns", 8, dict(8, predictors(6, 8))},
                         bad{"other bits in the predictors", 4, dict(8, predictors(7, 4))},
                         bad{"LZW", 8, dict(8, a85 + " /LZWDecode filter\n")},
                         bad{"no data source", 8, dict(8, "")},
                         bad{"two data sources", 8, dict(8, plain + plain)},
                         bad{"the predictors' line alone", 8,
                             dict(8, predictors(7, 8).substr(a85.size() + 1))},
                         bad{"cut off", 8, dict(8, plain).substr(0, dict(8, plain).find(">> image"))},
                         bad{"no color space", 8, dict(8, plain).replace(3, 2, "> ")}})
        EXPECT_NE(compact::readdictionary(b.text, 0, b.formbits).fault, "") << b.what;
}

// Samples of 1, 2 and 4 bits, most significant first, each row padded to
// a whole byte: the first bytes of the indices above as rows of 3 bytes
// (7 200 0, 255 3 7, 8 7 17), their unused bits left out.
TEST(CompactReader, PackedSamples)
{
    struct packed {
        int bits;
        unsigned width;
        bytes samples; // one a byte
    };
    const bytes rows(indices.begin(), indices.begin() + 9); // 3 rows of 3 bytes
    for (const packed &c : {packed{1, 20, {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                                         1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0,
                                         0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1}},
                            packed{2, 11, {0, 0, 1, 3, 3, 0, 2, 0, 0, 0, 0,
                                           3, 3, 3, 3, 0, 0, 0, 3, 0, 0, 1,
                                           0, 0, 2, 0, 0, 0, 1, 3, 0, 1, 0}},
                            packed{4, 5, {0, 7, 12, 8, 0, 15, 15, 0, 3, 0}}}) {
        SCOPED_TRACE(c.bits);
        unsigned height = c.bits == 4 ? 2 : 3;
        bytes data(rows.begin(), rows.begin() + long(compact::rowbytes(c.width, c.bits) * height));
        compact::decoded d = compact::unpack(data, c.width, height, c.bits);
        EXPECT_EQ(d.fault, "");
        EXPECT_EQ(d.data, c.samples);
        EXPECT_NE(compact::unpack(data, c.width + 8 / c.bits, height, c.bits).fault, "") << "a byte a row more";
        EXPECT_NE(compact::unpack(data, c.width, height + 1, c.bits).fault, "") << "a row more";
    }
}

} // namespace
