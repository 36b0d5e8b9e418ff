// The LZW image data: clear and end-of-information codes, the growing code
// width, the full table, the sub-block framing, and the errors.
#include "check.h"

using namespace gifw;

namespace {

const std::vector<rgb> grays256 = graymap(256); // entry i is gray i

// One image block of w x h whose image data (from the minimum code size
// byte on) are `data`, then `after`, then the trailer.
bytes onedata(std::uint16_t w, std::uint16_t h, const bytes &data, const bytes &after = {})
{
    return gif(grays256, {imagehead({.width = w, .height = h}), data, after});
}

std::string document(std::uint16_t w, std::uint16_t h, const std::vector<std::uint8_t> &px)
{
    doc::settings s;
    return doc::document(s, w, h, px, doc::graysof(grays256));
}

std::string headeronly(std::uint16_t w, std::uint16_t h)
{
    doc::settings s;
    return doc::header(s, doc::fit(s, w, h), w, h);
}

} // namespace

// Minimum code size 2, the codes 4 1 6 6 2 5 in one sub-block of three
// bytes: 1 1 1 / 1 1 2. The block terminator is left for the block loop,
// and a second image block after it is read normally.
TEST(Lzw, WorkedExample)
{
    bytes data{0x02, 0x03, 0x8C, 0x2D, 0x05, 0x00};
    EXPECT_EQ(packcodes({4, 1, 6, 6, 2, 5}, 2), (bytes{0x8C, 0x2D, 0x05}));
    std::vector<std::uint8_t> second = check::noise(9, 4, 4);
    bytes file = onedata(3, 2, data, imageblock({.width = 9, .height = 4, .pixels = second, .mincodesize = 2}));
    doc::settings s;
    std::string want = doc::document(s, 3, 2, {1, 1, 1, 1, 1, 2}, doc::graysof(grays256));
    want += doc::document(s, 9, 4, second, doc::graysof(grays256));
    check::succeeded(convert(file), want);
}

// Minimum code size 2: clear, 0, then 6, 7, ... 4095, each the code being
// defined, then eoi. The strings grow to 4091 bytes, all zeros, and fill a
// 4091 x 2046 raster exactly.
TEST(Lzw, LongestStrings)
{
    std::vector<int> codes{4, 0};
    for (int c = 6; c <= 4095; c++)
        codes.push_back(c);
    codes.push_back(5);
    bytes data = packcodes(codes, 2);
    const std::uint16_t w = 4091, h = 2046;
    std::vector<rgb> map{{200, 100, 50}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    result r = convert(gif(map, {imagehead({.width = w, .height = h}), imagedata(2, data)}));
    doc::settings s;
    std::string want = doc::document(s, w, h, std::vector<std::uint8_t>(std::size_t(w) * h, 0),
                                     doc::graysof(map));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(check::same(r.out, want));
}

// Images encoded at every minimum code size the decoder takes, with the
// codes cut into sub-blocks of many sizes (a size of 1 puts the bits of a
// 12-bit code into three sub-blocks), with and without clear codes when
// the table fills.
struct roundtrip {
    int mincodesize;
    unsigned colors;
    std::size_t chunk;
    bool keepfull;
};

void PrintTo(const roundtrip &c, std::ostream *os)
{
    *os << "size " << c.mincodesize << ", " << c.colors << " colors, chunk " << c.chunk
        << (c.keepfull ? ", kept full" : "");
}

class Roundtrip : public ::testing::TestWithParam<roundtrip> {};

TEST_P(Roundtrip, WholeDocument)
{
    const roundtrip &c = GetParam();
    const std::uint16_t w = 150, h = 120;
    std::vector<std::uint8_t> px = check::noise(w, h, c.colors, static_cast<std::uint32_t>(c.mincodesize));
    std::vector<int> codes = lzwcodes(px, c.mincodesize, c.keepfull);
    int clears = static_cast<int>(std::count(codes.begin(), codes.end(), 1 << c.mincodesize));
    if (c.keepfull)
        ASSERT_EQ(clears, 1);
    if (c.colors >= 64)
        ASSERT_GT(codes.size(), 4096u) << "the table should fill";
    bytes data = imagedata(c.mincodesize, packcodes(codes, c.mincodesize), c.chunk);
    check::succeeded(convert(onedata(w, h, data)), document(w, h, px));
}

INSTANTIATE_TEST_SUITE_P(Sizes, Roundtrip,
                         ::testing::Values(roundtrip{2, 4, 255, false}, roundtrip{2, 2, 1, false},
                                           roundtrip{3, 8, 7, false}, roundtrip{4, 16, 2, false},
                                           roundtrip{5, 32, 3, false}, roundtrip{6, 64, 254, false},
                                           roundtrip{7, 128, 100, false}, roundtrip{8, 256, 255, false},
                                           roundtrip{8, 256, 1, false}, roundtrip{8, 256, 255, true},
                                           roundtrip{8, 256, 1, true}, roundtrip{4, 16, 255, true},
                                           roundtrip{9, 256, 255, false}, roundtrip{10, 256, 5, false},
                                           roundtrip{11, 256, 255, false}, roundtrip{11, 256, 255, true}));

// Above a minimum code size of 8 a single-byte code stands for the low 8
// bits of its value: 300 is pixel 44, clear - 1 is pixel 255.
TEST(Lzw, WideSingleByteCodes)
{
    for (int size : {9, 10, 11}) {
        SCOPED_TRACE(size);
        int clear = 1 << size;
        bytes data = imagedata(size, packcodes({clear, 300, clear + 2, clear - 1, clear + 1}, size));
        check::succeeded(convert(onedata(2, 2, data)), document(2, 2, {44, 44, 44, 255}));
    }
}

// A clear code in the data takes the width back and starts a fresh table;
// two in a row act as one. 4 1 6 4 4 2 6 6 5 gives 1 1 1 2 2 2 2 2.
TEST(Lzw, ClearCodesInTheData)
{
    bytes data = imagedata(2, packcodes({4, 1, 6, 4, 4, 2, 6, 6, 5}, 2));
    check::succeeded(convert(onedata(4, 2, data)), document(4, 2, {1, 1, 1, 2, 2, 2, 2, 2}));
}

// Data whose first code is not a clear code decode as if one came first,
// whatever an earlier image left in the table: alone, and after an image
// that filled the table at another code size.
TEST(Lzw, FirstCodeNotClear)
{
    bytes noclear = imagedata(2, packcodes({1, 6, 6, 2, 5}, 2));
    std::vector<std::uint8_t> want{1, 1, 1, 1, 1, 2};
    check::succeeded(convert(onedata(3, 2, noclear)), document(3, 2, want));

    std::vector<std::uint8_t> first = check::noise(100, 100, 256, 7);
    std::vector<int> codes = lzwcodes(first, 8, true);
    codes.pop_back(); // no eoi: the table and the width stay as the data leave them
    // The first image's data end at the block terminator, without an eoi,
    // with the table full and codes 12 bits wide.
    bytes firstdata = imagedata(8, packcodes(codes, 8));
    bytes file = gif(grays256, {imagehead({.width = 100, .height = 100}), firstdata,
                          imagehead({.width = 3, .height = 2}), noclear});
    doc::settings s;
    std::string both = doc::document(s, 100, 100, first, doc::graysof(grays256));
    both += doc::document(s, 3, 2, want, doc::graysof(grays256));
    check::succeeded(convert(file), both);
}

// Where the end-of-information code stands, and what follows it.
TEST(Lzw, EndOfInformation)
{
    std::vector<std::uint8_t> px = check::noise(30, 20, 4, 3);
    bytes codes = lzw(px, 2);
    ASSERT_LE(codes.size() + 3, 255u);
    std::vector<std::uint8_t> next = check::noise(5, 5, 4, 4);
    bytes nextblock = imageblock({.width = 5, .height = 5, .pixels = next, .mincodesize = 2});
    doc::settings s;
    std::string two = doc::document(s, 30, 20, px, doc::graysof(grays256));
    two += doc::document(s, 5, 5, next, doc::graysof(grays256));

    // The eoi in the first of several sub-blocks, with bytes after it in
    // its own sub-block and further sub-blocks that hold what would read as
    // block types: all of it is skipped up to the block terminator.
    {
        bytes data{2, static_cast<std::uint8_t>(codes.size() + 3)};
        data.insert(data.end(), codes.begin(), codes.end());
        data.insert(data.end(), {0x3B, 0x2C, 0xFF, 1, 0x3B, 3, 0x2C, 0x21, 0x07, 255});
        data.insert(data.end(), 255, 0x3B);
        data.push_back(0);
        check::succeeded(convert(onedata(30, 20, data, nextblock)), two);
    }
    // No eoi at all: the block terminator ends the data, the bits left over
    // are dropped, and the image is whole.
    {
        std::vector<int> c = lzwcodes(px, 2);
        c.pop_back();
        bytes data = imagedata(2, packcodes(c, 2), 50);
        check::succeeded(convert(onedata(30, 20, data, nextblock)), two);
    }
    // The eoi as the very first code: nothing is decoded.
    check::failed(convert(onedata(30, 20, imagedata(2, packcodes({4, 5}, 2)))),
                  "vorlant: raster has the wrong size", headeronly(30, 20));
}

// A yield of one pixel too few or too many, or far too many, ends the run
// after the header; so do codes the table does not hold and minimum code
// sizes outside 2 to 11.
struct baddata {
    const char *name;
    std::uint16_t width, height;
    bytes data;
    const char *message;
};

void PrintTo(const baddata &c, std::ostream *os)
{
    *os << c.name;
}

class BadData : public ::testing::TestWithParam<baddata> {};

TEST_P(BadData, HeaderThenMessage)
{
    const baddata &c = GetParam();
    std::vector<std::uint8_t> more = check::noise(4, 4, 4);
    bytes file = onedata(c.width, c.height, c.data, imageblock({.width = 4, .height = 4, .pixels = more}));
    check::failed(convert(file), std::string("vorlant: ") + c.message, headeronly(c.width, c.height));
}

const std::vector<std::uint8_t> px77 = check::noise(7, 7, 4, 5);

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> p, long by)
{
    if (by < 0)
        p.resize(p.size() - static_cast<std::size_t>(-by));
    else
        p.insert(p.end(), static_cast<std::size_t>(by), 1);
    return p;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadData,
    ::testing::Values(
        baddata{"onetoofew", 7, 7, imagedata(2, lzw(cut(px77, -1), 2)), "raster has the wrong size"},
        baddata{"onetoomany", 7, 7, imagedata(2, lzw(cut(px77, 1), 2)), "raster has the wrong size"},
        baddata{"fartoomany", 7, 7, imagedata(2, lzw(std::vector<std::uint8_t>(5000, 3), 2)),
                "raster has the wrong size"},
        baddata{"toofewwithouteoi", 7, 7, imagedata(2, packcodes({4, 1, 6, 6}, 2)), "raster has the wrong size"},
        baddata{"aboveNextcode", 3, 2, imagedata(2, packcodes({4, 1, 7, 5}, 2)), "illegal code in raster data"},
        baddata{"nextcodeAfterClear", 3, 2, imagedata(2, packcodes({4, 6, 5}, 2)), "illegal code in raster data"},
        baddata{"nextcodeFirst", 3, 2, imagedata(2, packcodes({6, 5}, 2)), "illegal code in raster data"},
        baddata{"nextcodeAfterClearWide", 3, 2, imagedata(8, packcodes({256, 1, 256, 258, 257}, 8)),
                "illegal code in raster data"},
        baddata{"mincodesize0", 3, 2, bytes{0, 2, 0x11, 0x22, 0}, "illegal code in raster data"},
        baddata{"mincodesize1", 3, 2, bytes{1, 2, 0x11, 0x22, 0}, "illegal code in raster data"},
        baddata{"mincodesize12", 3, 2, bytes{12, 2, 0x00, 0x10, 0}, "illegal code in raster data"},
        baddata{"mincodesize255", 3, 2, bytes{255, 2, 0x11, 0x22, 0}, "illegal code in raster data"}),
    [](const auto &info) { return std::string(info.param.name); });

// The input ending inside the image data: what was delivered is decoded,
// then the size decides. Cut right after all the codes (before the eoi's
// byte is whole), the image is whole and the block loop then meets the end.
TEST(Lzw, InputEndsInTheData)
{
    std::vector<std::uint8_t> px = check::noise(20, 10, 4, 9);
    bytes codes = lzw(px, 2);
    bytes head = cat({signature(), screen(grays256), imagehead({.width = 20, .height = 10})});
    std::string header = headeronly(20, 10);

    check::failed(run({tempfile(head)}), "vorlant: raster has the wrong size", header);
    check::failed(run({tempfile(cat({head, {2}}))}), "vorlant: raster has the wrong size", header);
    bytes half(codes.begin(), codes.begin() + static_cast<long>(codes.size() / 2));
    check::failed(run({tempfile(cat({head, {2, static_cast<std::uint8_t>(codes.size())}, half}))}),
                  "vorlant: raster has the wrong size", header);

    // Every code but the eoi delivered, in a sub-block whose count promises
    // more.
    std::vector<int> c = lzwcodes(px, 2);
    c.pop_back();
    bytes all = packcodes(c, 2);
    ASSERT_LE(all.size() + 10, 255u);
    bytes file = cat({head, {2, static_cast<std::uint8_t>(all.size() + 10)}, all});
    check::failed(run({tempfile(file)}), "vorlant: illegal GIF block type", document(20, 10, px));
}

// Strings of every length from 1 to 20 (across the 16 bytes that are
// copied as one block), overlapping copies of the code being defined after
// strings of 1 and of 19 bytes, and strings the table holds, each in turn
// as the last string of an image that ends exactly behind it, and of an
// image one pixel too small for it, which fails before anything is
// written past the raster.
TEST(Lzw, LastStringAtTheRastersEnd)
{
    // Minimum code size 2: after the clear code and 1, the codes 6 to 24
    // are each the code being defined, strings of 1s 2 to 20 long; entry
    // 6 + j holds j + 2 of them.
    std::vector<int> codes{4, 1};
    for (int c = 6; c <= 24; c++)
        codes.push_back(c);
    // 2, then the code being defined (26: 2 2), 3, entry 10, 3, entry 22,
    // 2, entry 7, 0, then 34 (0 0).
    codes.insert(codes.end(), {2, 26, 3, 10, 3, 22, 2, 7, 0, 34});
    std::vector<std::vector<std::uint8_t>> strings{{}, {1}};
    for (std::size_t n = 2; n <= 20; n++)
        strings.push_back(std::vector<std::uint8_t>(n, 1));
    for (auto s : std::vector<std::vector<std::uint8_t>>{{2}, {2, 2}, {3}, std::vector<std::uint8_t>(6, 1), {3},
                                                         std::vector<std::uint8_t>(18, 1), {2}, {1, 1, 1}, {0}, {0, 0}})
        strings.push_back(s);
    ASSERT_EQ(strings.size(), codes.size());

    std::vector<std::uint8_t> px;
    for (std::size_t k = 1; k < codes.size(); k++) {
        px.insert(px.end(), strings[k].begin(), strings[k].end());
        SCOPED_TRACE(testing::Message() << "last code " << codes[k] << ", " << px.size() << " pixels");
        std::vector<int> cut(codes.begin(), codes.begin() + static_cast<long>(k) + 1);
        cut.push_back(5);
        bytes data = imagedata(2, packcodes(cut, 2));
        auto w = static_cast<std::uint16_t>(px.size());
        check::succeeded(convert(onedata(w, 1, data)), document(w, 1, px));
        if (w > 1)
            check::failed(convert(onedata(static_cast<std::uint16_t>(w - 1), 1, data)),
                          "vorlant: raster has the wrong size", headeronly(static_cast<std::uint16_t>(w - 1), 1));
    }
}

// Entries that an earlier image defined are out of reach in the next one,
// whose data begin without a clear code: after an image that filled the
// table, a code above the ones defined since the start of the data is
// refused.
TEST(Lzw, EarlierEntriesOutOfReach)
{
    std::vector<std::uint8_t> first = check::noise(100, 100, 256, 7);
    std::vector<int> codes = lzwcodes(first, 8, true);
    codes.pop_back();
    bytes file = gif(grays256, {imagehead({.width = 100, .height = 100}), imagedata(8, packcodes(codes, 8)),
                                imagehead({.width = 3, .height = 1}), imagedata(8, packcodes({1, 300, 257}, 8))});
    doc::settings s;
    check::failed(convert(file), "vorlant: illegal code in raster data",
                  doc::document(s, 100, 100, first, doc::graysof(grays256)) + headeronly(3, 1));
}
