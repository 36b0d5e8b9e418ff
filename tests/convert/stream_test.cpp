// The GIF stream as a whole: the head, the block loop with its zero bytes,
// extensions and trailer, color maps across image blocks, every way a run
// ends with a message, and a standard output that cannot be written.
#include "check.h"

#include <sys/wait.h>

using namespace gifw;

namespace {

const std::vector<rgb> grays256 = graymap(256); // entry i is gray i

struct img {
    std::uint16_t w, h;
    std::vector<std::uint8_t> px;
};

img make(std::uint16_t w, std::uint16_t h, unsigned colors, std::uint32_t seed)
{
    return {w, h, check::noise(w, h, colors, seed)};
}

bytes block(const img &i, const std::vector<rgb> &local = {}, int mincodesize = 0)
{
    return imageblock({.width = i.w, .height = i.h, .pixels = i.px, .localmap = local, .mincodesize = mincodesize});
}

// The documents of images in one run, fitted one after the other.
std::string documents(std::initializer_list<std::pair<const img *, const doc::grays *>> images,
                      doc::settings s = {})
{
    std::string out;
    for (auto [i, g] : images)
        out += doc::document(s, i->w, i->h, i->px, *g);
    return out;
}

const img A = make(30, 20, 256, 1);
const img B = make(41, 3, 256, 2);
const doc::grays G = doc::graysof(grays256);

} // namespace

// Signature, screen and trailer: nothing to write, and no message.
TEST(Stream, NoImages)
{
    check::succeeded(convert(gif({}, {})), "");
    check::succeeded(convert(gif(grays256, {})), "");
    check::succeeded(convert(gif({}, {extension(0xFE, {{'h', 'i'}})})), "");
}

// Zero bytes between blocks, extensions of every shape before, between and
// after the images, screen fields that play no part, and bytes after the
// trailer: two documents, as if none of it were there.
TEST(Stream, BlocksThatWriteNothing)
{
    bytes sub255(255, 0x2C);
    bytes head = cat({signature(), {0xD2, 0x04, 0x37, 0x02, 0x80 | 0x70 | 0x08 | 7, 9, 49}});
    for (const rgb &c : grays256)
        head.insert(head.end(), {c.r, c.g, c.b});
    bytes file = cat({head,
                      extension(0xF9, {{4, 0, 0, 0}}),
                      extension(0x01, {}),
                      bytes(1000, 0),
                      block(A),
                      bytes(3, 0),
                      extension(0xFF, {sub255, sub255, {0x3B}}),
                      extension(0xFE, {{0}}),
                      block(B),
                      extension(0x21, {{0x2C, 0x3B}}),
                      {0, 0, 0x3B, 0x2C, 0xFF, 0x21, 0x01}});
    check::succeeded(convert(file), documents({{&A, &G}, {&B, &G}}));
}

// A local map serves its own block; later blocks without one use the
// global map again. Entries above a smaller map keep the grays an earlier
// map wrote there.
TEST(Stream, ColorMapsAcrossBlocks)
{
    std::vector<rgb> two{{255, 0, 0}, {0, 0, 255}};
    img all{16, 16, {}};
    for (int i = 0; i < 256; i++)
        all.px.push_back(static_cast<std::uint8_t>(255 - i));
    doc::grays mixed = G;
    doc::setgrays(mixed, two);
    ASSERT_EQ(mixed[0], "4C");
    ASSERT_EQ(mixed[1], "1C");
    ASSERT_EQ(mixed[2], "02");
    bytes file = gif(grays256, {block(all), block(all, two, 8), block(all)});
    check::succeeded(convert(file), documents({{&all, &G}, {&all, &mixed}, {&all, &G}}));
}

// Rows of 256 pixels and more are written from digits made for pairs of
// pixels out of the gray table; they follow the table through a local map
// and a narrower image between, and rows of every shape of last line come
// out whole. Without -a the graphic control extension is skipped. With -a,
// images of one size, each its own page: the transparent index prints as
// paper in its image (the one before it went back to the background, so
// nothing lies under it), and the table is the gray table again after it.
TEST(Stream, WideRowsFollowTheGrayTable)
{
    std::vector<rgb> two{{255, 0, 0}, {0, 0, 255}};
    doc::grays mixed = G, paper = G;
    doc::setgrays(mixed, two);
    paper[7] = "FF";
    const img wide = make(281, 3, 256, 3), even = make(256, 2, 256, 4), narrow = make(255, 2, 256, 5),
              odd = make(319, 2, 256, 6), exact = make(320, 1, 256, 7), other = make(319, 2, 256, 8);
    bytes file = gif(grays256, {block(wide), block(even, two, 8), block(narrow),
                                extension(0xF9, {{1, 0, 0, 7}}), block(odd), block(exact), block(even)});
    check::succeeded(convert(file), documents({{&wide, &G}, {&even, &mixed}, {&narrow, &G},
                                               {&odd, &G}, {&exact, &G}, {&even, &G}}));
    ASSERT_NE(std::find(odd.px.begin(), odd.px.end(), 7), odd.px.end());
    bytes frames = gif(grays256, {graphiccontrol(0x08, 0), block(other), extension(0xF9, {{1, 0, 0, 7}}),
                                  block(odd), block(other)});
    check::succeeded(convert(frames, {"-a"}), documents({{&other, &G}, {&odd, &paper}, {&other, &G}}));
}

// Pixel values at or above the map's size in a fresh run write "00".
TEST(Stream, PixelsBeyondTheMap)
{
    std::vector<rgb> two{{255, 255, 255}, {128, 128, 128}};
    img i{6, 1, {0, 1, 2, 255, 1, 128}};
    doc::settings s;
    std::string want = doc::header(s, doc::fit(s, 6, 1), 6, 1) + "\nFF8000008000\n" + doc::trailer(s);
    check::succeeded(convert(gif(two, {block(i, {}, 8)})), want);
    check::succeeded(convert(gif({}, {block(i, two, 8)})), want);
}

// Every way a run can end with a message: exit status 255, the one line,
// and on standard output the documents finished before it, plus the header
// of the failing block where the failure comes after it.
struct fatalcase {
    const char *name;
    bytes file;
    std::string out;
    std::string message;
};

void PrintTo(const fatalcase &c, std::ostream *os)
{
    *os << c.name;
}

class Fatal : public ::testing::TestWithParam<fatalcase> {};

TEST_P(Fatal, OneLine)
{
    const fatalcase &c = GetParam();
    check::failed(convert(c.file), "vorlant: " + c.message, c.out);
}

bytes trimmed(bytes b, std::size_t by)
{
    b.resize(b.size() - by);
    return b;
}

std::string headerof(const img &i, int before = 0)
{
    doc::settings s;
    if (before)
        doc::fit(s, A.w, A.h);
    return doc::header(s, doc::fit(s, i.w, i.h), i.w, i.h);
}

const bytes start = cat({signature(), screen(grays256)});
const std::string docA = documents({{&A, &G}});
const std::string notgif = "file is not a GIF file";
const std::string version = "unknown GIF version number";
const std::string blocktype = "illegal GIF block type";

INSTANTIATE_TEST_SUITE_P(
    Table, Fatal,
    ::testing::Values(
        fatalcase{"empty", {}, "", notgif},
        fatalcase{"twobytes", {'G', 'I'}, "", notgif},
        fatalcase{"lowercase", cat({{'g', 'i', 'f', '8', '7', 'a'}, screen(grays256), block(A), {0x3B}}), "", notgif},
        fatalcase{"neither", {'P', 'N', 'G', '8', '9', 'a'}, "", notgif},
        fatalcase{"fourbytes", {'G', 'I', 'F', '8'}, "", version},
        fatalcase{"version89a", cat({signature("89a"), screen(grays256), block(A), {0x3B}}), "", version},
        fatalcase{"version87b", cat({signature("87b"), screen(grays256), block(A), {0x3B}}), "", version},
        fatalcase{"signatureonly", signature(), "", blocktype},
        fatalcase{"cutInScreen", cat({signature(), {1, 0, 1}}), "", blocktype},
        fatalcase{"cutInGlobalMap", trimmed(start, 100), "", blocktype},
        fatalcase{"noTrailer", cat({start, block(A)}), docA, blocktype},
        fatalcase{"badBlockType", cat({start, block(A), {0x01}, block(B), {0x3B}}), docA, blocktype},
        fatalcase{"badBlockTypeFirst", cat({start, {0x3A}, block(A), {0x3B}}), "", blocktype},
        fatalcase{"cutInExtensionCode", cat({start, block(A), {0x21}}), docA, blocktype},
        fatalcase{"cutInExtensionBlock", cat({start, block(A), {0x21, 0xFE, 10, 'a', 'b'}}), docA, blocktype},
        fatalcase{"cutInDescriptor", cat({start, block(A), trimmed(block(B), block(B).size() - 6)}), docA, blocktype},
        fatalcase{"cutInLocalMap", cat({start, block(A), trimmed(imagehead({.width = 4, .height = 4, .localmap = graymap(16)}), 1)}),
                  docA, blocktype},
        fatalcase{"noColormap", cat({signature(), screen({}), block(A, grays256), block(B), {0x3B}}), docA,
                  "no colormap present for image"},
        fatalcase{"noColormapHeightZero", cat({signature(), screen({}), imagehead({.width = 5, .height = 0}), {2, 0, 0x3B}}),
                  "", "no colormap present for image"},
        fatalcase{"heightZero", cat({start, block(A), imagehead({.width = 5, .height = 0}), {2, 0, 0x3B}}), docA,
                  "not enough memory for image"},
        fatalcase{"widthZero", cat({start, block(A), imagehead({.width = 0, .height = 3}), {2, 0, 0x3B}}),
                  docA + headerof({0, 3, {}}, 1), "not enough memory for image"},
        fatalcase{"illegalCode", cat({start, block(A), imagehead({.width = B.w, .height = B.h}), imagedata(8, packcodes({256, 1, 300}, 8)), {0x3B}}),
                  docA + headerof(B, 1), "illegal code in raster data"},
        fatalcase{"wrongSize", cat({start, block(A), imagehead({.width = B.w, .height = B.h}), imagedata(8, lzw(A.px, 8)), {0x3B}}),
                  docA + headerof(B, 1), "raster has the wrong size"}),
    [](const auto &info) { return std::string(info.param.name); });

// Image data of `pixels` pixels of one color (0 to 3, minimum code size 2),
// few codes for many pixels: each code the one being defined, so that every
// string is a byte longer than the one before; a clear code when the table
// is full; and last the string of the length that remains.
bytes onecolor(int color, std::size_t pixels)
{
    std::vector<int> codes{4, color};
    std::size_t length = 1, left = pixels - 1; // the last string's length, pixels to go
    int next = 6;                              // the entry the next code defines
    while (left > 0) {
        if (next == 4096) {
            codes.insert(codes.end(), {4, color});
            length = 1;
            left--;
            next = 6;
        } else if (left > length) {
            codes.push_back(next++);
            left -= ++length;
        } else {
            codes.push_back(left == 1 ? color : static_cast<int>(left) + 4);
            left = 0;
        }
    }
    codes.push_back(5);
    return imagedata(2, packcodes(codes, 2));
}

// Rasters large enough that other threads map their pages ahead of the
// decoder, one after another in one file: one interlaced, a small image
// between, and the last one's data ending short of its raster, which fails
// as it does without those threads.
TEST(Stream, LargeRasters)
{
    const std::uint16_t side = 4096;
    const std::size_t pixels = std::size_t{side} * side;
    bytes file = cat({start,
                      imagehead({.width = side, .height = side}), onecolor(1, pixels),
                      block(A),
                      imagehead({.width = side, .height = side, .interlaced = true}), onecolor(2, pixels),
                      imagehead({.width = side, .height = side}), onecolor(3, pixels - side),
                      {0x3B}});
    doc::settings s;
    std::string want = doc::document(s, side, side, std::vector<std::uint8_t>(pixels, 1), G);
    want += doc::document(s, A.w, A.h, A.px, G);
    want += doc::document(s, side, side, std::vector<std::uint8_t>(pixels, 2), G);
    doc::box b = doc::fit(s, side, side);
    want += doc::header(s, b, side, side);
    check::failed(convert(file), "vorlant: raster has the wrong size", want);
}

// A standard output that cannot be written is a failure, reported once at
// the end; a run that fails for another reason keeps its own message.
TEST(WriteError, FullDevice)
{
    const std::string full = "vorlant: error writing standard output\n";
    auto todevfull = [](const bytes &file) { return run({tempfile(file)}, "", "/dev/full"); };

    result r = todevfull(gif(grays256, {block(A)}));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, full);

    img big = make(1000, 3000, 256, 5); // more output than any buffer holds
    r = todevfull(gif(grays256, {block(big), block(A)}));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, full);

    r = todevfull(cat({start, block(A)}));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "vorlant: illegal GIF block type\n");
}

TEST(WriteError, ClosedOutput)
{
    std::string file = tempfile(gif(grays256, {block(A)}));
    std::string err = tempfile({}, "closed-err");
    std::string cmd = "exec '" + std::string(program()) + "' '" + file + "' >&- 2>'" + err + "'";
    int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);
    std::FILE *f = std::fopen(err.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char text[200] = {};
    std::size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(text, n), "vorlant: error writing standard output\n");
}
