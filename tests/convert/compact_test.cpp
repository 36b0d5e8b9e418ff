// The compact documents (-2, -3): the option rules of the two flags, the
// header and trailer around the image data for every setting, the lookup
// table across color maps and transparent indices, and the runs that fail.
#include "check.h"

using namespace gifw;
using check::datalines;

namespace {

const std::string usageline = "usage: vorlant [-els] [-c{copies}] [-w{width}] [-h{height}] [file]";

const std::vector<rgb> grays256 = graymap(256); // entry i is gray i
const doc::form gray8 = doc::formof(doc::graysof(grays256), 8); // sample i is index i

// The output of a compact run against the documents it should hold: each
// header in turn, then image data up to and including the line that ends
// in "~>" (no ASCII85 digit is '~'), then the trailer; after the last
// header only when `cut` is false. The data are taken from the output,
// checked for the line rules and handed back, one text a document.
::testing::AssertionResult documents(const std::string &out, const std::vector<std::string> &headers,
                                     const std::string &trailer, std::vector<std::string> &data,
                                     bool cut = false)
{
    std::string want;
    data.clear();
    for (std::size_t i = 0; i < headers.size(); i++) {
        bool matches = out.compare(want.size(), headers[i].size(), headers[i]) == 0;
        want += headers[i];
        if (cut && i + 1 == headers.size())
            break;
        std::size_t end = matches ? out.find("~>\n", want.size()) : std::string::npos;
        data.push_back(end == std::string::npos ? "" : out.substr(want.size(), end + 3 - want.size()));
        want += data.back() + trailer;
    }
    if (auto same = check::same(out, want); !same)
        return same;
    for (std::size_t i = 0; i < data.size(); i++)
        if (auto lines = datalines(data[i]); !lines)
            return lines << " (document " << i + 1 << ")";
    return ::testing::AssertionSuccess();
}

// The BoundingBox lines of an output, in order.
std::vector<std::string> boundingboxes(const std::string &out)
{
    std::vector<std::string> lines;
    for (std::size_t at = out.find("%%BoundingBox:"); at != std::string::npos;
         at = out.find("%%BoundingBox:", at + 1))
        lines.push_back(out.substr(at, out.find('\n', at) + 1 - at));
    return lines;
}

// 64 x 32 pixels over 256 gray levels.
const std::vector<std::uint8_t> pixels = check::noise(64, 32, 256, 11);

bytes sample()
{
    return gif(grays256, {imageblock({.width = 64, .height = 32, .pixels = pixels})});
}

} // namespace

// -2 and -3 are flags like -e: the last of them counts, and text behind the
// letter is option value text, for a bare -c, -w or -h to take over. Each
// case either converts the sample with the settings it names (level 1: the
// default document, byte for byte) or fails with its one line and writes
// nothing.
struct levelcase {
    const char *name;
    std::vector<std::string> args;
    doc::settings s;
    std::string message; // the line on standard error; empty: success
};

void PrintTo(const levelcase &c, std::ostream *os)
{
    *os << c.name;
}

class LevelOptions : public ::testing::TestWithParam<levelcase> {};

TEST_P(LevelOptions, Run)
{
    const levelcase &c = GetParam();
    result r = convert(sample(), c.args);
    if (!c.message.empty()) {
        check::failed(r, c.message, "");
        return;
    }
    doc::settings s = c.s;
    if (s.level == 1) {
        check::succeeded(r, doc::document(s, 64, 32, pixels, doc::graysof(grays256)));
        return;
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    doc::box b = doc::fit(s, 64, 32);
    std::vector<doc::form> f{gray8};
    ASSERT_TRUE(check::written(r.out, s.level, f));
    std::vector<std::string> data;
    ASSERT_TRUE(documents(r.out, {doc::compactheader(s, b, 64, 32, f[0])}, doc::trailer(s), data));
    EXPECT_TRUE(check::holds(data[0], s.level, 64, 32, f[0], pixels));
}

const std::string copies = "vorlant: #copies must be > 0";

INSTANTIATE_TEST_SUITE_P(
    Table, LevelOptions,
    ::testing::Values(
        levelcase{"level2", {"-2"}, {.level = 2}},
        levelcase{"level3", {"-3"}, {.level = 3}},
        levelcase{"lastCounts23", {"-2", "-3"}, {.level = 3}},
        levelcase{"lastCounts32", {"-3", "-2"}, {.level = 2}},
        levelcase{"lastCountsApart", {"-3", "-e", "-l", "-2"}, {.epsf = true, .landscape = true, .level = 2}},
        levelcase{"withValuedOptions", {"-c3", "-3", "-w2"}, {.copies = 3, .boxwidth = 144, .level = 3}},
        // Text behind the letter: value text, not further flags.
        levelcase{"35IsLevel3Then5Copies", {"-35", "-c"}, {.copies = 5, .level = 3}},
        levelcase{"2eIsLevel2Alone", {"-2e"}, {.level = 2}},
        levelcase{"2eThenBareC", {"-2e", "-c"}, {}, copies},
        levelcase{"23IsLevel2Alone", {"-23"}, {.level = 2}},
        levelcase{"32ThenBareW", {"-32", "-w"}, {.boxwidth = 144, .level = 3}},
        levelcase{"e3IsEpsfAlone", {"-e3"}, {.epsf = true}},
        levelcase{"a2IsGif89Alone", {"-a2"}, {}},
        levelcase{"l3ThenBareC", {"-l3", "-c"}, {.landscape = true, .copies = 3}},
        // The two letters alone leave the value text as it was.
        levelcase{"bareHAfterW3And2", {"-w3", "-2", "-h"}, {.boxwidth = 216, .boxheight = 216, .level = 2}},
        // Letters outside the table, upper case among them.
        levelcase{"one", {"-1"}, {}, usageline},
        levelcase{"four", {"-4"}, {}, usageline},
        levelcase{"fourAfter2", {"-2", "-4"}, {}, usageline},
        levelcase{"upperEAfter2", {"-2", "-E"}, {}, usageline},
        levelcase{"upperLAfter3", {"-3", "-L"}, {}, usageline},
        levelcase{"upperCBefore3", {"-C3", "-3"}, {}, usageline},
        levelcase{"upperAAfter2", {"-2", "-A"}, {}, usageline},
        // The first failing option decides.
        levelcase{"2ThenC0", {"-2", "-c0"}, {}, copies},
        levelcase{"unknownThen3", {"-x", "-3"}, {}, usageline},
        levelcase{"3ThenW0ThenUnknown", {"-3", "-w0", "-x"}, {}, "vorlant: negative image width"}),
    [](const auto &info) { return std::string(info.param.name); });

// After the file operand -2 and -3 count as before it: each run is the
// compact document of its level, byte for byte that of the option given
// first; without a file the GIF comes from standard input at level 3 as
// at level 1.
TEST(LevelOperand, AfterFileAndStandardInput)
{
    std::string file = tempfile(sample());
    std::vector<doc::form> f{gray8};
    for (int level : {2, 3}) {
        SCOPED_TRACE(level);
        doc::settings s{.level = level};
        std::string option = level == 2 ? "-2" : "-3";
        result r = run({file, option});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        ASSERT_TRUE(check::written(r.out, level, f));
        std::vector<std::string> data;
        ASSERT_TRUE(documents(r.out, {doc::compactheader(s, doc::fit(s, 64, 32), 64, 32, f[0])},
                              doc::trailer(s), data));
        EXPECT_TRUE(check::holds(data[0], level, 64, 32, f[0], pixels));
        EXPECT_EQ(r.out, run({option, file}).out);
    }

    doc::settings s{.level = 3};
    result r = run({"-3"}, file);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(check::written(r.out, 3, f));
    std::vector<std::string> data;
    ASSERT_TRUE(documents(r.out, {doc::compactheader(s, doc::fit(s, 64, 32), 64, 32, f[0])},
                          doc::trailer(s), data));
    EXPECT_TRUE(check::holds(data[0], 3, 64, 32, f[0], pixels));
}

// The frame of compact documents for a table of option sets and blocks,
// each at level 2 and at level 3: a run's whole output is, document after
// document, the header and trailer the builder writes for the block's form
// around data that read back as exactly the samples of the block's pixels.
// The pixels take every index the raster can hold. The bounding boxes are
// those of the default run with the same options.
struct block {
    std::uint16_t w, h;
    std::vector<rgb> local; // a power of two of entries; empty: the global map
    int transparent = -1;   // a graphic control extension before the block
    bool interlaced = false;
    int datasize = 0;       // the minimum code size; 0: the smallest for the map
};

struct framecase {
    const char *name;
    std::vector<std::string> args; // besides the level
    doc::settings s;
    std::vector<block> blocks;
};

void PrintTo(const framecase &c, std::ostream *os)
{
    *os << c.name;
}

class CompactFrame : public ::testing::TestWithParam<std::tuple<framecase, int>> {};

// A global map of 256 colors, all of different grays from those of the
// local maps below.
const std::vector<rgb> colors = [] {
    std::vector<rgb> map;
    for (unsigned i = 0; i < 256; i++)
        map.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 37),
                       static_cast<std::uint8_t>(255 - i)});
    return map;
}();
const std::vector<rgb> map16 = [] {
    std::vector<rgb> map;
    for (unsigned i = 0; i < 16; i++)
        map.push_back({static_cast<std::uint8_t>(250 - i * 9), 3, static_cast<std::uint8_t>(i * 16)});
    return map;
}();
const std::vector<rgb> map4 = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
const std::vector<rgb> map2 = {{40, 40, 40}, {200, 200, 200}};
// Black and white twice: one bit a sample, in gray and in color.
const std::vector<rgb> twice = {{0, 0, 0}, {255, 255, 255}, {0, 0, 0}, {255, 255, 255}};
// Red and a green of the same gray, 76: one entry in gray, two in color,
// where the green comes first.
const std::vector<rgb> alike = {{255, 0, 0}, {0, 130, 0}, {0, 0, 255}, {9, 9, 9}};

TEST_P(CompactFrame, WholeOutput)
{
    const auto &[c, level] = GetParam();
    bool gif89 = std::find(c.args.begin(), c.args.end(), "-a") != c.args.end();
    bool color = std::find(c.args.begin(), c.args.end(), "-r") != c.args.end();
    bytes file = cat({signature(gif89 ? "89a" : "87a"), screen(colors)});
    doc::settings s = c.s, plain = c.s;
    s.level = level;
    doc::grays g = doc::blackgrays();
    doc::colors cl = doc::blackcolors();
    std::vector<std::string> boxes;
    std::vector<doc::box> placed;
    std::vector<doc::form> forms;
    std::vector<std::vector<std::uint8_t>> px;
    for (std::size_t i = 0; i < c.blocks.size(); i++) {
        const block &k = c.blocks[i];
        const std::vector<rgb> &map = k.local.empty() ? colors : k.local;
        int datasize = k.datasize > 0 ? k.datasize : k.local.empty() ? 8 : codesizefor(map.size());
        px.push_back(check::noise(k.w, k.h, doc::possible(datasize), static_cast<std::uint32_t>(i + 1)));
        // Under -a every block goes back to the background after its page,
        // so that nothing lies under the next and, of the canvas's size,
        // it is its own page.
        if (gif89)
            file = cat({file, extension(0xF9, {{static_cast<std::uint8_t>(0x08 | (k.transparent >= 0)), 0, 0,
                                                static_cast<std::uint8_t>(std::max(k.transparent, 0))}})});
        else if (k.transparent >= 0)
            file = cat({file, extension(0xF9, {{1, 0, 0, static_cast<std::uint8_t>(k.transparent)}})});
        file = cat({file, imageblock({.width = k.w, .height = k.h, .pixels = px.back(), .localmap = k.local,
                                      .interlaced = k.interlaced, .mincodesize = datasize})});
        doc::setgrays(g, map);
        doc::setcolors(cl, map);
        doc::grays lookup = g;
        doc::colors lookupcolors = cl;
        if (k.transparent >= 0) {
            lookup[static_cast<std::size_t>(k.transparent)] = "FF";
            lookupcolors[static_cast<std::size_t>(k.transparent)] = {255, 255, 255};
        }
        // The noise holds every index the code size allows, those past
        // the map too.
        const std::size_t mapped = doc::mapentries(map.size());
        forms.push_back(color ? doc::formof(lookupcolors, datasize, k.transparent, level, s.screen, mapped)
                              : doc::formof(lookup, datasize, k.transparent, level, s.screen, mapped));
        placed.push_back(doc::fit(s, k.w, k.h));
        boxes.push_back(doc::boundingbox(doc::fit(plain, k.w, k.h)));
    }
    file.push_back(0x3B);

    std::vector<std::string> args = c.args;
    args.push_back("-" + std::to_string(level));
    result r = convert(file, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(check::written(r.out, level, forms));
    std::vector<std::string> headers;
    for (std::size_t i = 0; i < c.blocks.size(); i++)
        headers.push_back(doc::compactheader(s, placed[i], c.blocks[i].w, c.blocks[i].h, forms[i]));
    std::vector<std::string> data;
    ASSERT_TRUE(documents(r.out, headers, doc::trailer(s), data));
    for (std::size_t i = 0; i < data.size(); i++)
        EXPECT_TRUE(check::holds(data[i], level, c.blocks[i].w, c.blocks[i].h, forms[i], px[i]))
            << "document " << i + 1;

    result def = convert(file, c.args);
    EXPECT_EQ(def.status, 0);
    EXPECT_EQ(boundingboxes(def.out), boxes);
    EXPECT_EQ(boundingboxes(r.out), boxes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CompactFrame,
    ::testing::Combine(
        ::testing::Values(
            framecase{"plain", {}, {}, {{100, 50}}},
            framecase{"epsf", {"-e"}, {.epsf = true}, {{100, 50}}},
            framecase{"landscape", {"-l"}, {.landscape = true}, {{100, 50}}},
            framecase{"screen", {"-s"}, {.screen = true}, {{100, 50}}},
            framecase{"copies", {"-c7"}, {.copies = 7}, {{100, 50}}},
            framecase{"box", {"-w3", "-h2"}, {.boxwidth = 216, .boxheight = 144}, {{50, 100}}},
            framecase{"everything", {"-e", "-l", "-s", "-c3", "-w4", "-h5"},
                      {.epsf = true, .landscape = true, .screen = true, .copies = 3, .boxwidth = 288,
                       .boxheight = 360},
                      {{100, 50}}},
            framecase{"landscapeCopiesScreen", {"-l", "-c2", "-s", "-w5"},
                      {.landscape = true, .screen = true, .copies = 2, .boxwidth = 360}, {{70, 90}}},
            // The box one block is fitted into is the one the block before left.
            framecase{"carriedOver", {}, {}, {{100, 50}, {50, 100}, {30, 20}}},
            framecase{"carriedOverLandscapeEpsf", {"-l", "-e"}, {.epsf = true, .landscape = true},
                      {{100, 50}, {50, 100}, {9, 40}}},
            // Entries above a smaller local map keep what the maps before wrote.
            framecase{"smallerMaps", {}, {},
                      {{40, 30}, {40, 30, map16}, {40, 30, map4}, {40, 30, map2}, {40, 30}}},
            // A transparent index is FF in the lookup table of its block
            // (masked out at level 3) and has its gray back in the next.
            framecase{"transparent", {"-a"}, {}, {{40, 30, {}, 5}, {40, 30}}},
            framecase{"transparentAboveSmallerMap", {"-a"}, {},
                      {{40, 30}, {40, 30, map4, 200}, {40, 30, map2}, {40, 30, map16, 0}, {40, 30, {}, 255}}},
            framecase{"transparentEpsfLandscape", {"-a", "-e", "-l"}, {.epsf = true, .landscape = true},
                      {{30, 40, map16, 9}, {30, 40, {}, 9}, {30, 40}}},
            // An interlaced block writes its rows in display order.
            framecase{"interlaced", {}, {}, {{33, 21, {}, -1, true}, {20, 9, map4, -1, true}}},
            // The fewest bits that hold the table's entries, on rows whose
            // last byte holds fewer samples than it can: 1 bit for indices
            // of two grays (each twice), 2 bits for 3 and 4 entries, 4 bits
            // for up to 16, also where the raster can hold 64 indices and
            // those above the map are the black no map reached.
            framecase{"bits", {}, {},
                      {{37, 5, twice}, {23, 6, alike}, {19, 4, map4}, {13, 3, map16}, {15, 3, map16, -1, false, 6}}},
            // Entries above a map smaller than the raster can hold are those
            // the maps before left.
            framecase{"carriedUnderCodeSize", {}, {}, {{40, 30, map16}, {33, 7, map4, -1, false, 4}, {33, 7, map2, -1, false, 3}}},
            // A transparent index: at level 2 white paper, one entry with
            // white; at level 3 an entry of its own after white, masked.
            // At or above the indices the raster can hold, it changes nothing.
            framecase{"transparentWithWhite", {"-a"}, {},
                      {{17, 9, twice, 1}, {17, 9, twice, 0}, {17, 9, twice, 4}, {17, 9, map2, 3}}},
            // In color: entries of the same gray sorted by red, green and
            // blue, each color once, white for a transparent index.
            framecase{"color", {"-r"}, {}, {{40, 30}, {21, 5, alike}, {21, 5, twice}, {30, 5, map16}}},
            framecase{"colorTransparent", {"-r", "-a"}, {}, {{21, 5, alike, 0}, {21, 5, twice, 1}, {21, 5, {}, 77}}}),
        ::testing::Values(2, 3)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + "_level" + std::to_string(std::get<1>(info.param));
    });

// Runs that fail at level 2 or 3 end as the default run does: the same
// standard error and exit status. Standard output holds the complete
// documents of the blocks before (what a run of those blocks alone
// writes), then of the failing block its header where the failure comes
// after it, else nothing.
struct failcase {
    const char *name;
    bytes head;   // signature, screen and the blocks that convert
    std::vector<std::pair<std::uint16_t, std::uint16_t>> before; // their sizes
    bytes broken; // the failing block and whatever follows it
    std::string message;
    bool header = false; // the failing block's header is written
    std::uint16_t w = 0, h = 0;
    doc::grays g = doc::graysof(grays256);
    int transparent = -1;
    std::vector<std::string> args = {}; // besides the level
    int datasize = 8;
};

void PrintTo(const failcase &c, std::ostream *os)
{
    *os << c.name;
}

class CompactFailure : public ::testing::TestWithParam<std::tuple<failcase, int>> {};

TEST_P(CompactFailure, AsTheDefaultRun)
{
    const auto &[c, level] = GetParam();
    bytes file = cat({c.head, c.broken});
    result def = convert(file, c.args);
    EXPECT_EQ(def.status, 255);
    EXPECT_EQ(check::folderless(def.err), "vorlant: " + c.message + "\n");

    std::vector<std::string> args = c.args;
    args.push_back("-" + std::to_string(level));
    result good = convert(cat({c.head, {0x3B}}), args);
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good.err, "");
    std::size_t complete = 0;
    for (std::size_t at = good.out.find("%%EOF\n"); at != std::string::npos; at = good.out.find("%%EOF\n", at + 1))
        complete++;
    EXPECT_EQ(complete, c.before.size());

    std::string want = good.out;
    if (c.header) {
        doc::settings s{.level = level};
        for (auto [w, h] : c.before)
            doc::fit(s, w, h);
        want += doc::compactheader(s, doc::fit(s, c.w, c.h), c.w, c.h,
                                   doc::formof(c.g, c.datasize, c.transparent, level));
    }
    result r = convert(file, args);
    EXPECT_EQ(r.status, def.status);
    EXPECT_EQ(r.err, def.err);
    EXPECT_TRUE(check::same(r.out, want));
}

namespace {

const std::vector<std::uint8_t> pxA = check::noise(30, 20, 256, 1);
const std::vector<std::uint8_t> pxB = check::noise(41, 3, 256, 2);
const bytes start = cat({signature(), screen(grays256)});
const bytes A = imageblock({.width = 30, .height = 20, .pixels = pxA});
const bytes headB = imagehead({.width = 41, .height = 3});
const bytes B = imageblock({.width = 41, .height = 3, .pixels = pxB});
const std::string blocktype = "illegal GIF block type";
const std::string illegal = "illegal code in raster data";
const std::string wrongsize = "raster has the wrong size";

bytes trimmed(bytes b, std::size_t by)
{
    b.resize(b.size() - by);
    return b;
}

// Over the map of 4 colors after the 256 grays.
doc::grays lookup4(int paper = -1)
{
    doc::grays g = doc::graysof(grays256);
    doc::setgrays(g, map4);
    if (paper >= 0)
        g[static_cast<std::size_t>(paper)] = "FF";
    return g;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Table, CompactFailure,
    ::testing::Combine(
        ::testing::Values(
            // After the header.
            failcase{"illegalCode", cat({start, A}), {{30, 20}}, cat({headB, imagedata(8, packcodes({256, 1, 300}, 8)), {0x3B}}),
                     illegal, true, 41, 3},
            failcase{"illegalCodeFirst", start, {}, cat({headB, imagedata(8, packcodes({256, 1, 300}, 8)), {0x3B}}),
                     illegal, true, 41, 3},
            failcase{"minimumCodeSize12", cat({start, A}), {{30, 20}}, cat({headB, imagedata(12, lzw(pxB, 8)), {0x3B}}),
                     illegal, true, 41, 3},
            failcase{"tooManyPixels", cat({start, A}), {{30, 20}}, cat({headB, imagedata(8, lzw(pxA, 8)), {0x3B}}),
                     wrongsize, true, 41, 3},
            failcase{"tooFewPixels", cat({start, A}), {{30, 20}},
                     cat({headB, imagedata(8, lzw(std::vector<std::uint8_t>(pxB.begin(), pxB.end() - 1), 8)), {0x3B}}),
                     wrongsize, true, 41, 3},
            failcase{"cutInRaster", cat({start, A}), {{30, 20}}, trimmed(B, 20), wrongsize, true, 41, 3},
            failcase{"cutAfterDescriptor", cat({start, A}), {{30, 20}}, headB, wrongsize, true, 41, 3},
            failcase{"widthZero", cat({start, A}), {{30, 20}},
                     cat({imagehead({.width = 0, .height = 3}), {2, 0, 0x3B}}), "not enough memory for image", true, 0, 3,
                     doc::graysof(grays256), -1, {}, 2},
            failcase{"afterTwoWithSmallerMap", cat({start, A, B}), {{30, 20}, {41, 3}},
                     cat({imagehead({.width = 7, .height = 9, .localmap = map4}), imagedata(2, packcodes({4, 1, 7}, 2)), {0x3B}}),
                     illegal, true, 7, 9, lookup4(), -1, {}, 2},
            // Under -a, a block of the canvas's size over one that went back
            // to the background is its own page; a frame drawn onto the
            // canvas is decoded before its header, and fails without it.
            failcase{"transparentMasked",
                     cat({signature("89a"), screen(grays256), extension(0xF9, {{0x08, 0, 0, 0}}), A,
                          extension(0xF9, {{1, 0, 0, 2}})}),
                     {{30, 20}}, cat({imagehead({.width = 30, .height = 20, .localmap = map4}), imagedata(2, packcodes({4, 1, 7}, 2)), {0x3B}}),
                     "in.gif: illegal code in the data of image 2", true, 30, 20, lookup4(2), 2, {"-a"}, 2},
            failcase{"transparentComposed", cat({signature("89a"), screen(grays256), A, extension(0xF9, {{1, 0, 0, 2}})}),
                     {{30, 20}}, cat({imagehead({.width = 7, .height = 9, .localmap = map4}), imagedata(2, packcodes({4, 1, 7}, 2)), {0x3B}}),
                     "in.gif: illegal code in the data of image 2", false, 0, 0, lookup4(2), 2, {"-a"}, 2},
            // Before the header.
            failcase{"noTrailer", cat({start, A}), {{30, 20}}, {}, blocktype},
            failcase{"badBlockType", cat({start, A}), {{30, 20}}, cat({{0x01}, B, {0x3B}}), blocktype},
            failcase{"badBlockTypeFirst", start, {}, cat({{0x3A}, A, {0x3B}}), blocktype},
            failcase{"cutInDescriptor", cat({start, A}), {{30, 20}}, trimmed(headB, 3), blocktype},
            failcase{"cutInLocalMap", cat({start, A}), {{30, 20}},
                     trimmed(imagehead({.width = 4, .height = 4, .localmap = graymap(16)}), 1), blocktype},
            failcase{"cutInExtension", cat({start, A}), {{30, 20}}, {0x21, 0xFE, 10, 'a'}, blocktype},
            failcase{"noColormap", cat({signature(), screen({}), imageblock({.width = 30, .height = 20, .pixels = pxA, .localmap = grays256})}),
                     {{30, 20}}, cat({B, {0x3B}}), "no colormap present for image"},
            failcase{"heightZero", cat({start, A}), {{30, 20}}, cat({imagehead({.width = 5, .height = 0}), {2, 0, 0x3B}}),
                     "not enough memory for image"}),
        ::testing::Values(2, 3)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + "_level" + std::to_string(std::get<1>(info.param));
    });

// A standard output that cannot be written fails as in the default run.
TEST(CompactWriteError, FullDevice)
{
    std::string file = tempfile(gif(grays256, {A, B}));
    result def = run({file}, "", "/dev/full");
    EXPECT_EQ(def.status, 255);
    EXPECT_EQ(def.err, "vorlant: error writing standard output\n");
    for (const char *level : {"-2", "-3"}) {
        result r = run({level, file}, "", "/dev/full");
        EXPECT_EQ(r.status, def.status) << level;
        EXPECT_EQ(r.err, def.err) << level;
    }
}
