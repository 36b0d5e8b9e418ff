// The document frame: the fitting of the image into the box, the header
// and prolog, the trailer, the gray levels and the layout of the hex rows.
#include "check.h"

using namespace gifw;

namespace {

// 100 x 50, columns 0 to 49 white, 50 to 99 the color (200, 100, 50).
bytes halves()
{
    std::vector<std::uint8_t> px(100 * 50);
    for (std::size_t y = 0; y < 50; y++)
        for (std::size_t x = 0; x < 100; x++)
            px[y * 100 + x] = x < 50 ? 1 : 0;
    return gif({{200, 100, 50}, {255, 255, 255}}, {imageblock({.width = 100, .height = 50, .pixels = px})});
}

} // namespace

// The whole document for the 100 x 50 image with the default settings, as
// literal text: 20 lines of header, 50 rows of four lines, 4 of trailer.
TEST(Frame, WorkedExampleWhole)
{
    std::string want = "%!\n"
                       "%%BoundingBox: 36.000 261.000 576.000 531.000\n"
                       "%%Creator: Vorlant\n"
                       "%%EndComments\n"
                       "/#copies 1 def\n"
                       "gsave\n"
                       "/alternatehalftone false def\n"
                       "alternatehalftone {\n"
                       "   currentscreen\n"
                       "   /proc exch def /angle exch def /frequency exch def\n"
                       "   /angle 90 def /frequency 60 def\n"
                       "   frequency angle /proc load setscreen\n"
                       "} if\n"
                       "/picstr 100 string def\n"
                       "/screen {\n"
                       "   100 50 8 [100 0 0 -50 0 50]\n"
                       "   {currentfile picstr readhexstring pop} image} def\n"
                       "36.000 261.000 translate\n"
                       "540.000 270.000 scale\n"
                       "screen\n";
    for (int row = 0; row < 50; row++)
        want += "\n"
                "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\n"
                "FFFFFFFFFFFFFFFFFFFF7C7C7C7C7C7C7C7C7C7C7C7C7C7C7C7C7C7C7C7C7C7C7C7C7C7C7C7C7C7C\n"
                "7C7C7C7C7C7C7C7C7C7C7C7C7C7C7C7C7C7C7C7C\n";
    want += "\n\ngrestore\nshowpage\n";
    ASSERT_EQ(std::count(want.begin(), want.end(), '\n'), 224);

    result r = convert(halves());
    check::succeeded(r, want);
}

// Every row of the fitting table: the fitted box, the bounding box as
// written, and the whole document around it. Each case is a run; every
// image block is fitted into the command line's box, whatever the block
// before it left.
struct fitcase {
    const char *name;
    std::vector<std::string> args;
    doc::settings s;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> images; // width, height
    std::vector<doc::box> boxes;                                 // fitted, per image
    std::vector<std::string> boundingbox;                        // as written, per image
    std::string fails;                                           // message, or empty
};

void PrintTo(const fitcase &c, std::ostream *os)
{
    *os << c.name;
}

class Fitting : public ::testing::TestWithParam<fitcase> {};

TEST_P(Fitting, BoxAndDocument)
{
    const fitcase &c = GetParam();
    std::string want;
    bytes file = cat({signature(), screen(check::bw)});
    for (std::size_t i = 0; i < c.images.size(); i++) {
        auto [w, h] = c.images[i];
        std::vector<std::uint8_t> px = check::checkers(w, h);
        if (std::size_t(w) * h == 0)
            file = cat({file, imagehead({.width = w, .height = h}), imagedata(2, lzw({}, 2))});
        else
            file = cat({file, imageblock({.width = w, .height = h, .pixels = px})});
        std::string head = doc::header(c.s, c.boxes[i], w, h);
        EXPECT_EQ(head.substr(0, head.find("%%Creator")).substr(head.find("%%Bounding")),
                  "%%BoundingBox: " + c.boundingbox[i] + "\n");
        want += head;
        if (c.fails.empty())
            want += doc::rows(px, w, h, doc::graysof(check::bw)) + doc::trailer(c.s);
    }
    file.push_back(0x3B);
    result r = convert(file, c.args);
    if (c.fails.empty())
        check::succeeded(r, want);
    else
        check::failed(r, c.fails, want);
}

const doc::settings plain{};
const doc::settings landscape{.landscape = true};
const doc::settings epsf{.epsf = true};

INSTANTIATE_TEST_SUITE_P(
    Table, Fitting,
    ::testing::Values(
        fitcase{"portrait", {}, plain, {{100, 50}}, {{36, 261, 540, 270}}, {"36.000 261.000 576.000 531.000"}},
        fitcase{"landscape", {"-l"}, landscape, {{100, 50}}, {{144, 72, 324, 648}}, {"144.000 72.000 468.000 720.000"}},
        fitcase{"epsf", {"-e"}, epsf, {{100, 50}}, {{0, 0, 540, 270}}, {"0.000 0.000 540.000 270.000"}},
        fitcase{"square", {}, plain, {{100, 100}}, {{36, 126, 540, 540}}, {"36.000 126.000 576.000 666.000"}},
        fitcase{"tenincheswide", {"-w10"}, plain, {{100, 50}}, {{-54, 216, 720, 360}}, {"-54.000 216.000 666.000 576.000"}},
        fitcase{"ratiosequal", {}, plain, {{5, 6}}, {{36, 72, 540, 648}}, {"36.000 72.000 576.000 720.000"}},
        // Box and image of the same proportions: the ratios are equal, so
        // the height is refitted from the width (216 / (3 / 11) lies just
        // above 792); refitting the width instead would write 0.000.
        fitcase{"sameproportions", {"-w3", "-h11"}, plain, {{3, 11}},
                {{198, (792 - 216 / (3.0 / 11)) / 2, 216, 216 / (3.0 / 11)}},
                {"198.000 -0.000 414.000 792.000"}},
        fitcase{"tiestoeven", {}, plain, {{7, 64}}, {{270.5625, 72, 70.875, 648}}, {"270.562 72.000 341.438 720.000"}},
        fitcase{"secondfromthebox", {}, plain, {{100, 50}, {50, 100}},
                {{36, 261, 540, 270}, {144, 72, 324, 648}},
                {"36.000 261.000 576.000 531.000", "144.000 72.000 468.000 720.000"}},
        fitcase{"secondfromtheboxlandscape", {"-l"}, landscape, {{100, 50}, {50, 100}},
                {{144, 72, 324, 648}, {36, 261, 540, 270}},
                {"144.000 72.000 468.000 720.000", "36.000 261.000 576.000 531.000"}},
        fitcase{"widthzero", {}, plain, {{0, 5}}, {{306, 72, 0, 648}}, {"306.000 72.000 306.000 720.000"},
                "vorlant: not enough memory for image"},
        fitcase{"widthzerolandscape", {"-l"}, landscape, {{0, 5}}, {{36, 396, 540, 0}}, {"36.000 396.000 576.000 396.000"},
                "vorlant: not enough memory for image"},
        fitcase{"epsflandscapescreencopies", {"-e", "-l", "-s", "-c3"},
                {.epsf = true, .landscape = true, .screen = true, .copies = 3}, {{100, 50}},
                {{0, 0, 324, 648}}, {"0.000 0.000 324.000 648.000"}},
        fitcase{"screencopies", {"-s", "-c3"}, {.screen = true, .copies = 3}, {{100, 50}},
                {{36, 261, 540, 270}}, {"36.000 261.000 576.000 531.000"}}),
    [](const auto &info) { return std::string(info.param.name); });

// The builder's fitting agrees with the table above for a second image
// fitted after a first of other proportions (the builder is used for every
// other image in these tests).
TEST(Frame, BuilderFitsLikeTheTable)
{
    doc::settings s;
    doc::box a = doc::fit(s, 100, 50), b = doc::fit(s, 50, 100);
    EXPECT_EQ(doc::real(a.y + a.height), "531.000");
    EXPECT_EQ(doc::real(b.x) + " " + doc::real(b.x + b.width), "144.000 468.000");
    EXPECT_EQ(doc::real(b.y) + " " + doc::real(b.y + b.height), "72.000 720.000");
    doc::settings t;
    doc::box c = doc::fit(t, 7, 64);
    EXPECT_EQ(doc::real(c.x) + " " + doc::real(c.x + c.width), "270.562 341.438");
}

// The gray level of each color: 77 red + 150 green + 29 blue, over 256,
// truncated, in two uppercase digits.
TEST(Frame, GrayLevels)
{
    std::vector<rgb> map{{0, 0, 0},   {255, 255, 255}, {255, 0, 0},    {0, 255, 0},
                         {0, 0, 255}, {128, 128, 128}, {200, 100, 50}, {1, 2, 3}};
    bytes file = gif(map, {imageblock({.width = 8, .height = 1, .pixels = {0, 1, 2, 3, 4, 5, 6, 7}})});
    result r = convert(file, {"-e"});
    doc::settings s{.epsf = true};
    doc::box b = doc::fit(s, 8, 1);
    // (77 + 300 + 87) / 256 = 1
    check::succeeded(r, doc::header(s, b, 8, 1) + "\n00FF4C951C807C01\n" + doc::trailer(s));
}

// Rows of each width: lines of 80 digits, the rest on the row's last line,
// and an empty line before every row. Width 40000 also shows the width in
// the prolog.
class RowShape : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(RowShape, Lines)
{
    std::uint16_t w = GetParam();
    const std::uint16_t h = 3;
    std::vector<rgb> map = graymap(256);
    std::vector<std::uint8_t> px = check::noise(w, h, 256, w);
    result r = convert(gif(map, {imageblock({.width = w, .height = h, .pixels = px})}), {"-e"});
    doc::settings s{.epsf = true};
    std::string want = doc::document(s, w, h, px, doc::graysof(map));
    check::succeeded(r, want);

    // The shape, counted on what the program wrote: each row is an empty
    // line, full lines of 80 digits, and one line of the rest.
    const std::string &out = r.out;
    std::size_t lines = 0, full = 0, rest = 0;
    std::size_t from = out.find("screen\n\n");
    std::size_t end = out.find("\n\n\ngrestore");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    from += 8;
    for (std::size_t at = from; at < end;) {
        std::size_t nl = out.find('\n', at);
        std::size_t n = nl - at;
        lines++;
        if (n == 80)
            full++;
        else if (n != 0)
            rest++;
        at = nl + 1;
    }
    std::size_t perrow = (w + 39u) / 40u;
    EXPECT_EQ(lines + 1, h * (perrow + 1)); // the first row's empty line is before `from`
    EXPECT_EQ(rest, w % 40 == 0 ? 0u : h);
    EXPECT_EQ(full, h * (w / 40u));
}

INSTANTIATE_TEST_SUITE_P(Widths, RowShape, ::testing::Values(1, 39, 40, 41, 80, 100, 40000));

// A left and top position in the descriptor change nothing.
TEST(Frame, PositionPlaysNoPart)
{
    std::vector<std::uint8_t> px = check::noise(20, 50, 2);
    bytes moved = gif(check::bw, {imageblock({.width = 20, .height = 50, .pixels = px, .left = 77, .top = 100})});
    bytes still = gif(check::bw, {imageblock({.width = 20, .height = 50, .pixels = px})});
    result a = convert(moved), b = convert(still);
    doc::settings s;
    check::succeeded(a, doc::document(s, 20, 50, px, doc::graysof(check::bw)));
    EXPECT_EQ(a.out, b.out);
}

// No document holds "inf" or "nan", also where a tiny box side leaves a
// ratio of 0 and an image of width 0 comes next (its aspect ratio is 0, so
// the fitting would divide by it), or the box has shrunk to nothing.
TEST(Frame, NoInfinityOrNan)
{
    bytes widthzero = cat({imagehead({.width = 0, .height = 5}), imagedata(2, lzw({}, 2))});
    bytes wide = imageblock({.width = 65535, .height = 1, .pixels = std::vector<std::uint8_t>(65535, 0)});
    struct {
        std::vector<std::string> args;
        bytes file;
    } cases[] = {
        {{"-w1e-323"}, cat({signature(), screen(check::bw), widthzero, {0x3B}})},
        {{"-l", "-h1e-323"}, cat({signature(), screen(check::bw), widthzero, {0x3B}})},
        {{"-w1e-323"}, cat({signature(), screen(check::bw), wide, wide, widthzero, {0x3B}})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        result r = convert(c.file, c.args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("vorlant: ", 0), 0u) << r.err;
        EXPECT_EQ(r.out.find("inf"), std::string::npos) << r.out.substr(0, 200);
        EXPECT_EQ(r.out.find("nan"), std::string::npos) << r.out.substr(0, 200);
    }
}

// Rows of 256 pixels and more are written from digits made for pairs of
// pixels; they are made again whenever any entry of the gray table has
// changed, the entries high up too: a second map that differs from the
// first only above index 85, the first map again, and a transparent index
// of 200 (with -a). The image before the transparent one goes back to the
// background, so that nothing lies under it and it is its own page, its
// index 200 paper. Then a frame with index 200 transparent over the one
// before: its page is the canvas, rows of the same width from the canvas's
// own table, where index 200 shows the pixel under it; and the last frame
// is its own page again, from the gray table.
TEST(Frame, WideRowsFollowHighEntries)
{
    std::vector<rgb> low = graymap(256), high = low;
    for (std::size_t i = 86; i < 256; i++)
        high[i] = {static_cast<std::uint8_t>(255 - i), 0, 0};
    std::vector<std::uint8_t> px = check::noise(300, 2, 256, 12), over = check::noise(300, 2, 256, 13);
    for (std::size_t i = 0; i < over.size(); i += 7)
        over[i] = 200;
    bytes wide = imageblock({.width = 300, .height = 2, .pixels = px});
    bytes file = cat({signature("89a"), screen(low), wide,
                      imageblock({.width = 300, .height = 2, .pixels = px, .localmap = high}),
                      graphiccontrol(0x08, 0), wide, extension(0xF9, {{1, 0, 0, 200}}), wide, wide,
                      extension(0xF9, {{1, 0, 0, 200}}),
                      imageblock({.width = 300, .height = 2, .pixels = over}), wide, {0x3B}});
    doc::grays g = doc::graysof(low), other = doc::graysof(high), paper = g;
    paper[200] = "FF";
    ASSERT_NE(g[86], other[86]);
    ASSERT_NE(g[200], "FF");
    std::vector<std::uint8_t> canvas = over;
    for (std::size_t i = 0; i < canvas.size(); i++)
        if (over[i] == 200)
            canvas[i] = px[i];
    ASSERT_NE(canvas, px);
    ASSERT_NE(canvas, over);
    doc::settings s;
    std::string want;
    for (const doc::grays *t : {&g, &other, &g, &paper, &g})
        want += doc::document(s, 300, 2, px, *t);
    want += doc::document(s, 300, 2, canvas, g) + doc::document(s, 300, 2, px, g);
    check::succeeded(convert(file, {"-a"}), want);
}
