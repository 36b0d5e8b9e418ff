// GIF 89a on request (-a): the version it lets in, and the transparent index
// of a graphic control extension printed as paper in the next image only.
#include "check.h"

using namespace gifw;

namespace {

const std::string unknownversion = "vorlant: unknown GIF version number";

// A graphic control extension: flags (bit 0, a transparent index is given),
// a delay of 0 and the index; `size` data bytes in its first sub-block.
bytes control(int flags, int index, std::size_t size = 4)
{
    bytes data{static_cast<std::uint8_t>(flags), 0, 0, static_cast<std::uint8_t>(index)};
    data.resize(size, 0);
    return extension(0xF9, {data});
}
bytes transparent(int index)
{
    return control(0x01, index);
}

// A stream of the given version with a global map and the blocks.
bytes stream(const std::string &version, const std::vector<rgb> &map,
             std::initializer_list<bytes> blocks)
{
    bytes out = cat({signature(version), screen(map)});
    for (const bytes &b : blocks)
        out.insert(out.end(), b.begin(), b.end());
    out.push_back(0x3B);
    return out;
}

// Eight gray levels, and an 8 x 3 image that uses each of them in every row.
const std::vector<rgb> map8 = graymap(8);
const std::vector<std::uint8_t> ramp = {0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0,
                                        1, 1, 1, 2, 2, 2, 3, 3};
bytes rampimage()
{
    return imageblock({.width = 8, .height = 3, .pixels = ramp}, 8);
}

// The grays of map8, with entry `paper` white when it is not -1.
doc::grays grays8(int paper = -1)
{
    doc::grays g = doc::graysof(map8);
    if (paper >= 0)
        g[static_cast<std::size_t>(paper)] = "FF";
    return g;
}

std::string rampdocument(doc::settings &s, int paper = -1)
{
    return doc::document(s, 8, 3, ramp, grays8(paper));
}

// The document of a page of at most 256 pixels given as each pixel's
// digits, row by row.
std::string cellsdocument(const doc::settings &s, unsigned width, unsigned height,
                          const std::vector<std::string> &cells)
{
    doc::grays t = doc::blackgrays();
    std::vector<std::uint8_t> px;
    for (std::size_t i = 0; i < cells.size(); i++) {
        t[i] = cells[i];
        px.push_back(static_cast<std::uint8_t>(i));
    }
    doc::settings run = s;
    return doc::document(run, width, height, px, t);
}

} // namespace

// The version test: 89a only with -a; 87a always; anything else never. The
// usage line stays as it is for every letter outside the table.
TEST(Gif89, Versions)
{
    bytes v89 = stream("89a", map8, {rampimage()});
    bytes v87 = stream("87a", map8, {rampimage()});
    doc::settings s;
    check::failed(convert(v89), unknownversion, "");
    check::failed(convert(v89, {"-e", "-l"}), unknownversion, "");
    check::succeeded(convert(v89, {"-a"}), rampdocument(s));
    s = {};
    check::succeeded(convert(v87, {"-a"}), rampdocument(s));
    check::failed(convert(stream("88a", map8, {rampimage()}), {"-a"}), unknownversion, "");
    check::failed(convert(stream("89b", map8, {rampimage()}), {"-a"}), unknownversion, "");
    check::failed(convert(cat({signature("89")}), {"-a"}), unknownversion, "");
    // A file that ends where its first block would begin is whole under
    // -a: no image, no document; without -a it is cut short as ever.
    bytes screenonly = cat({signature("87a"), screen(map8)});
    check::succeeded(convert(screenonly, {"-a"}), "");
    check::failed(convert(screenonly), "vorlant: illegal GIF block type", "");
}

// -a is a flag like -e: the text behind its letter is option value text.
TEST(Gif89, OptionRules)
{
    bytes v89 = stream("89a", map8, {rampimage()});
    doc::settings s;
    check::succeeded(convert(v89, {"-ae"}), rampdocument(s)); // -a alone, "e" kept
    check::failed(convert(v89, {"-ae", "-c"}), "vorlant: #copies must be > 0", "");
    s = {.copies = 4};
    check::succeeded(convert(v89, {"-a4", "-c"}), rampdocument(s));
    s = {.epsf = true, .landscape = true};
    check::succeeded(convert(v89, {"-e", "-a", "-l"}), rampdocument(s));
    // After the file operand it counts as before it.
    std::string file = tempfile(v89);
    s = {};
    check::succeeded(run({file, "-a"}), rampdocument(s));
    s = {.epsf = true, .landscape = true};
    check::succeeded(run({file, "-e", "-a", "-l"}), rampdocument(s));
    // Standard input.
    s = {};
    check::succeeded(run({"-a"}, file), rampdocument(s));
    const std::string usageline =
        "usage: vorlant [-els] [-c{copies}] [-w{width}] [-h{height}] [file]";
    check::failed(convert(v89, {"-A"}), usageline, "");
    check::failed(convert(v89, {"-b"}), usageline, "");
}

// Graphic control extensions before, between and after images, and which of
// them make an index print as paper in which image. Each case is a 89a
// stream of ramp images over map8, run with -a; `paper` names the index
// printed as FF in each image (-1: none). A transparent image after
// another goes over one that went back to the background (disposal 2), so
// that nothing lies under it and it is its own page.
struct gcecase {
    const char *name;
    std::vector<bytes> blocks; // extensions and images, in stream order
    std::vector<int> paper;    // per image
};

void PrintTo(const gcecase &c, std::ostream *os)
{
    *os << c.name;
}

class Transparency : public ::testing::TestWithParam<gcecase> {};

TEST_P(Transparency, Documents)
{
    const gcecase &c = GetParam();
    bytes file = cat({signature("89a"), screen(map8)});
    for (const bytes &b : c.blocks)
        file = cat({file, b});
    file.push_back(0x3B);
    doc::settings s;
    std::string want;
    for (int paper : c.paper)
        want += rampdocument(s, paper);
    check::succeeded(convert(file, {"-a"}), want);
}

const bytes comment = extension(0xFE, {{'h', 'i'}});
const bytes looping = extension(0xFF, {{'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'},
                                       {1, 0, 0}});

INSTANTIATE_TEST_SUITE_P(
    Table, Transparency,
    ::testing::Values(
        gcecase{"none", {rampimage()}, {-1}},
        gcecase{"one", {transparent(3), rampimage()}, {3}},
        gcecase{"indexzero", {transparent(0), rampimage()}, {0}},
        gcecase{"firstofTwoImages", {transparent(2), rampimage(), rampimage()}, {2, -1}},
        gcecase{"secondofTwoImages", {control(0x08, 0), rampimage(), transparent(5), rampimage()}, {-1, 5}},
        gcecase{"eachImageItsOwn", {control(0x09, 1), rampimage(), transparent(6), rampimage()}, {1, 6}},
        gcecase{"disposalAloneNoPaper", {control(0x08, 5), rampimage(), rampimage()}, {-1, -1}},
        gcecase{"lastOfTwoCounts", {transparent(1), transparent(4), rampimage()}, {4}},
        gcecase{"clearBitCancels", {transparent(1), control(0x00, 4), rampimage()}, {-1}},
        gcecase{"otherFlagBitsPlayNoPart", {control(0xFE, 2), control(0x1D, 7), rampimage()}, {7}},
        gcecase{"threeBytesSetNothing", {control(0x01, 3, 3), rampimage()}, {-1}},
        gcecase{"fiveBytesSetNothing", {control(0x01, 3, 5), rampimage()}, {-1}},
        gcecase{"malformedKeepsEarlier", {transparent(2), control(0x00, 0, 3), rampimage()}, {2}},
        gcecase{"noSubBlocks", {transparent(2), extension(0xF9, {}), rampimage()}, {2}},
        gcecase{"furtherSubBlocksSkipped",
                {extension(0xF9, {{0x01, 0, 0, 6}, {9, 9, 9}}), rampimage()}, {6}},
        gcecase{"otherExtensionsBetween", {transparent(5), comment, looping, rampimage()}, {5}},
        gcecase{"atTheEndChangesNothing", {rampimage(), transparent(1)}, {-1}}),
    [](const auto &info) { return std::string(info.param.name); });

// Without -a an 87a stream's graphic control extension is skipped like any
// other extension: the image prints as it would without it.
TEST(Gif89, IgnoredWithoutOption)
{
    bytes file = stream("87a", map8, {transparent(3), rampimage()});
    doc::settings s;
    check::succeeded(convert(file), rampdocument(s));
    // With -a the same 87a stream has its transparency.
    s = {};
    check::succeeded(convert(file, {"-a"}), rampdocument(s, 3));
}

// A transparent index beyond the image's map prints as paper there, and
// afterwards the gray table is what it would be without it: an image with a
// smaller map still sees, at that index, the gray of the earlier larger map.
// Each image covers the screen and the one before it goes back to the
// background (disposal 2), so that each is its own page.
TEST(Gif89, TransparencyDoesNotLeak)
{
    std::vector<rgb> map256 = graymap(256);
    std::vector<std::uint8_t> wide(16);
    for (std::size_t i = 0; i < wide.size(); i++)
        wide[i] = static_cast<std::uint8_t>(i * 17); // 0, 17, ..., 255
    std::vector<std::uint8_t> small = {0, 1, 2, 3, 10, 17, 10, 3, 3, 10, 17, 10, 3, 2, 1, 0};
    std::vector<std::uint8_t> smaller = {1, 0, 10, 17, 10, 1, 0, 1, 17, 1, 0, 17, 10, 0, 1, 0};
    std::vector<rgb> map4 = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
    std::vector<rgb> map2 = {{40, 40, 40}, {200, 200, 200}};
    bytes file = cat({signature("89a"), screen(map256),
                      graphiccontrol(0x08, 0),
                      imageblock({.width = 16, .height = 1, .pixels = wide}, 256),
                      control(0x09, 10),
                      imageblock({.width = 16, .height = 1, .pixels = small, .localmap = map4, .mincodesize = 5}),
                      graphiccontrol(0x08, 0),
                      imageblock({.width = 16, .height = 1, .pixels = smaller, .localmap = map2, .mincodesize = 5}),
                      transparent(17),
                      imageblock({.width = 16, .height = 1, .pixels = smaller, .localmap = map2, .mincodesize = 5}),
                      bytes{0x3B}});
    doc::settings s;
    doc::grays g = doc::graysof(map256);
    std::string want = doc::document(s, 16, 1, wide, g);
    doc::setgrays(g, map4);
    doc::grays paper = g;
    paper[10] = "FF";
    want += doc::document(s, 16, 1, small, paper);
    doc::setgrays(g, map2);
    want += doc::document(s, 16, 1, smaller, g); // index 10: map256's gray again
    paper = g;
    paper[17] = "FF";
    want += doc::document(s, 16, 1, smaller, paper);
    check::succeeded(convert(file, {"-a"}), want);
    EXPECT_EQ(g[10], hex(gray(map256[10])));
}

// A frame narrower than the canvas, transparent at index 1, drawn onto a
// page that was its own, with index 17 transparent: its index 10, beyond
// its map, shows map256's gray there, and the canvas keeps it; the pixels
// of index 17 of the page before were never painted and stay paper, also
// where their index has a gray of its own in the table.
TEST(Gif89, TransparentPixelsOfAnOwnPageStayUnpainted)
{
    std::vector<rgb> map256 = graymap(256);
    std::vector<std::uint8_t> wide(16);
    for (std::size_t i = 0; i < wide.size(); i++)
        wide[i] = static_cast<std::uint8_t>(i * 17);
    std::vector<std::uint8_t> smaller = {1, 0, 10, 17, 10, 1, 0, 1, 17, 1, 0, 17, 10, 0, 1, 0};
    std::vector<std::uint8_t> over = {10, 1, 0, 1, 10, 0, 1, 10};
    std::vector<rgb> map2 = {{40, 40, 40}, {200, 200, 200}};
    bytes file = cat({signature("89a"), screen(map256),
                      graphiccontrol(0x08, 0),
                      imageblock({.width = 16, .height = 1, .pixels = wide}, 256),
                      transparent(17),
                      imageblock({.width = 16, .height = 1, .pixels = smaller, .localmap = map2, .mincodesize = 5}),
                      transparent(1),
                      imageblock({.width = 8, .height = 1, .pixels = over, .localmap = map2, .mincodesize = 5,
                                  .left = 5}),
                      bytes{0x3B}});
    doc::settings s;
    doc::grays g = doc::graysof(map256);
    std::string want = doc::document(s, 16, 1, wide, g);
    doc::setgrays(g, map2);
    doc::grays paper = g;
    paper[17] = "FF";
    want += doc::document(s, 16, 1, smaller, paper);
    std::vector<std::string> canvas;
    for (std::uint8_t i : smaller)
        canvas.push_back(paper[i]);
    for (std::size_t x = 0; x < over.size(); x++)
        if (over[x] != 1)
            canvas[5 + x] = g[over[x]];
    want += cellsdocument(s, 16, 1, canvas);
    ASSERT_EQ(canvas[5], hex(gray(map256[10])));
    ASSERT_EQ(canvas[3], "FF");
    ASSERT_NE(g[17], "FF");
    check::succeeded(convert(file, {"-a"}), want);
}

// Frames as a viewer shows them: each drawn at its offset onto the canvas
// of the logical screen, over what the frame before left as its disposal
// says, and its page the whole canvas. A frame of index 5 transparent,
// disposed of to the previous (3); one that stays (no extension); one
// disposed of to the background (2), whose pixels are then never painted
// again and print as paper; one reaching past the screen, clipped.
TEST(Gif89, FramesComposedOnTheScreen)
{
    const unsigned w = 8, h = 3;
    std::vector<std::string> canvas;
    for (std::uint8_t i : ramp)
        canvas.push_back(grays8()[i]);
    doc::settings s;
    std::string want = rampdocument(s);
    struct frame {
        std::uint16_t left, top, width, height;
        std::vector<std::uint8_t> px;
        int transparent, disposal;
    };
    const std::vector<frame> frames = {
        {2, 1, 4, 2, {5, 6, 7, 5, 0, 5, 1, 2}, 5, 3},
        {0, 0, 2, 1, {7, 7}, -1, -1},
        {5, 0, 3, 1, {1, 2, 3}, -1, 2},
        {7, 2, 3, 2, {0, 4, 4, 4, 4, 4}, -1, -1},
    };
    bytes file = cat({signature("89a"), screen(map8, w, h), rampimage()});
    for (const frame &f : frames) {
        if (f.transparent >= 0 || f.disposal >= 0)
            file = cat({file, control((f.transparent >= 0 ? 0x01 : 0) | (std::max(f.disposal, 0) << 2),
                                      std::max(f.transparent, 0))});
        file = cat({file, imageblock({.width = f.width, .height = f.height, .pixels = f.px,
                                      .left = f.left, .top = f.top}, 8)});
        std::vector<std::string> before = canvas;
        for (unsigned y = 0; y < f.height; y++)
            for (unsigned x = 0; x < f.width; x++) {
                std::uint8_t i = f.px[y * f.width + x];
                if (int(i) != f.transparent && f.left + x < w && f.top + y < h)
                    canvas[(f.top + y) * w + f.left + x] = grays8()[i];
            }
        want += cellsdocument(s, w, h, canvas);
        if (f.disposal == 3)
            canvas = before;
        if (f.disposal == 2)
            for (unsigned y = f.top; y < f.top + f.height && y < h; y++)
                for (unsigned x = f.left; x < f.left + f.width && x < w; x++)
                    canvas[y * w + x] = "FF";
    }
    file.push_back(0x3B);
    check::succeeded(convert(file, {"-a"}), want);
    // The last page: the pixels the third frame cleared print as paper, the
    // fourth shows its one pixel on the screen.
    EXPECT_EQ(canvas[5], "FF");
    EXPECT_EQ(canvas[23], grays8()[0]);
}

// Interlaced rows and a local map: the paper follows the index, not the row.
TEST(Gif89, InterlacedWithLocalMap)
{
    std::vector<std::uint8_t> px = check::noise(13, 11, 4, 9);
    std::vector<rgb> map4 = {{10, 20, 30}, {90, 80, 70}, {250, 0, 5}, {0, 0, 0}};
    bytes file = stream("89a", map8,
                        {transparent(2), imageblock({.width = 13, .height = 11, .pixels = px,
                                                     .localmap = map4, .interlaced = true})});
    doc::settings s;
    doc::grays g = grays8();
    doc::setgrays(g, map4);
    g[2] = "FF";
    check::succeeded(convert(file, {"-a"}), doc::document(s, 13, 11, px, g));
}
