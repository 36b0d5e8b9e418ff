// Paper sizes (-p) and one document of pages (-m): the option rules of
// both, whole documents of pages for files of several blocks, every paper
// at level 1 and level 2, and a block that fails under -m.
#include "check.h"

using namespace gifw;
using check::framed;

namespace {

const std::string usageline = "usage: vorlant [-els] [-c{copies}] [-w{width}] [-h{height}] [file]";
const std::string unknownpaper = "vorlant: unknown paper size";
const std::string copies = "vorlant: #copies must be > 0";

const std::vector<rgb> grays256 = graymap(256); // entry i is gray i

const doc::form gray8 = doc::formof(doc::graysof(grays256), 8); // sample i is index i
const doc::form color8 = doc::formof(doc::colorsof(grays256), 8);

// 64 x 32 pixels over 256 gray levels.
const std::vector<std::uint8_t> pixels = check::noise(64, 32, 256, 11);

bytes sample()
{
    return gif(grays256, {imageblock({.width = 64, .height = 32, .pixels = pixels})});
}

} // namespace

// -p takes a paper name in any letter case and sets the page and the box
// (the page less 72 points across and 144 down) where it stands among the
// options; its value text follows the rules of -w and -h. -m asks for one
// document of pages at level 2 (or 3), which -e switches off again; -r
// asks for color at level 2 (or 3). Each case converts the sample with the
// settings it names, as the default document (level 1), a compact document
// or a document of one page, or fails with its one line and writes nothing.
struct pagecase {
    const char *name;
    std::vector<std::string> args;
    doc::settings s;
    bool pages = false; // one document of pages
    bool color = false;
    std::string message; // the line on standard error; empty: success
};

void PrintTo(const pagecase &c, std::ostream *os)
{
    *os << c.name;
}

class PageOptions : public ::testing::TestWithParam<pagecase> {};

TEST_P(PageOptions, Run)
{
    const pagecase &c = GetParam();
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
    auto header = [&](const auto &table) {
        if (c.pages)
            return doc::pagesheader(s) + doc::pageheader(s, b, 1, 64, 32, table);
        return doc::compactheader(s, b, 64, 32, table);
    };
    std::vector<doc::form> forms{c.color ? color8 : gray8};
    ASSERT_TRUE(check::written(r.out, s.level, forms));
    const doc::form &f = forms[0];
    std::string head = header(f);
    std::string tail = c.pages ? doc::pageend() + doc::pagestrailer(doc::cornersof(b), 1) : doc::trailer(s);
    std::vector<std::string> data;
    ASSERT_TRUE(framed(r.out, {head, tail}, data));
    EXPECT_TRUE(check::holds(data[0], s.level, 64, 32, f, pixels));
}

INSTANTIATE_TEST_SUITE_P(
    Table, PageOptions,
    ::testing::Values(
        // Names in any letter case; letter is the default page, named.
        pagecase{"letter", {"-pletter"}, {.media = "Letter"}},
        pagecase{"letterUpper", {"-pLETTER"}, {.media = "Letter"}},
        pagecase{"a4", {"-pa4"}, {.boxwidth = 523, .boxheight = 698, .pagewidth = 595, .pageheight = 842, .media = "A4"}},
        pagecase{"a4Upper", {"-pA4"}, {.boxwidth = 523, .boxheight = 698, .pagewidth = 595, .pageheight = 842, .media = "A4"}},
        pagecase{"legalMixed", {"-pLeGaL"}, {.boxwidth = 540, .boxheight = 864, .pagewidth = 612, .pageheight = 1008, .media = "Legal"}},
        pagecase{"tabloidCapital", {"-pTabloid"}, {.boxwidth = 720, .boxheight = 1080, .pagewidth = 792, .pageheight = 1224, .media = "Tabloid"}},
        pagecase{"a3", {"-pa3"}, {.boxwidth = 770, .boxheight = 1047, .pagewidth = 842, .pageheight = 1191, .media = "A3"}},
        pagecase{"a5", {"-pA5"}, {.boxwidth = 348, .boxheight = 451, .pagewidth = 420, .pageheight = 595, .media = "A5"}},
        // Names it does not know, also with blanks or more letters.
        pagecase{"a6", {"-pa6"}, {}, false, false, unknownpaper},
        pagecase{"b5", {"-pB5"}, {}, false, false, unknownpaper},
        pagecase{"lettermore", {"-pletterx"}, {}, false, false, unknownpaper},
        pagecase{"prefix", {"-pa"}, {}, false, false, unknownpaper},
        pagecase{"leadingBlank", {"-p a4"}, {}, false, false, unknownpaper},
        pagecase{"trailingBlank", {"-pa4 "}, {}, false, false, unknownpaper},
        pagecase{"isoName", {"-pISO_A4"}, {}, false, false, unknownpaper},
        // A bare -p takes the next argument, which leaves the value text
        // of -c, -w and -h as it was; as the last argument it converts the
        // latest longer option's text, and a bare valued option after -p
        // converts the paper's name.
        pagecase{"bareFirst", {"-p"}, {}, false, false, unknownpaper},
        pagecase{"bareThenName", {"-p", "a4"}, {.boxwidth = 523, .boxheight = 698, .pagewidth = 595, .pageheight = 842, .media = "A4"}},
        pagecase{"bareThenNameThenC", {"-w2", "-p", "a4", "-c"}, {.copies = 2, .boxwidth = 523, .boxheight = 698, .pagewidth = 595, .pageheight = 842, .media = "A4"}},
        pagecase{"bareThenBadName", {"-p", "a6"}, {}, false, false, unknownpaper},
        // Before the file operand a bare -p takes the file's name.
        pagecase{"bareAfterPaper", {"-pa5", "-p"}, {}, false, false, unknownpaper},
        pagecase{"bareAfterW3", {"-w3", "-p"}, {}, false, false, unknownpaper},
        pagecase{"bareAfterFlagText", {"-ea4", "-p"}, {}, false, false, unknownpaper},
        pagecase{"bareCAfterPaper", {"-pa4", "-c"}, {}, false, false, copies},
        pagecase{"bareWAfterPaper", {"-pa4", "-w"}, {.boxwidth = 523.0 * 72, .boxheight = 698, .pagewidth = 595, .pageheight = 842, .media = "A4"}},
        pagecase{"bareHAfterPaper", {"-c2", "-pa5", "-h"}, {.copies = 2, .boxwidth = 348, .boxheight = 451.0 * 72, .pagewidth = 420, .pageheight = 595, .media = "A5"}},
        // -p resets the box: a -w or -h before it is replaced, one after it
        // sets its side; a later paper replaces an earlier one.
        pagecase{"wBefore", {"-w3", "-pa4"}, {.boxwidth = 523, .boxheight = 698, .pagewidth = 595, .pageheight = 842, .media = "A4"}},
        pagecase{"wAfter", {"-pa4", "-w3"}, {.boxwidth = 216, .boxheight = 698, .pagewidth = 595, .pageheight = 842, .media = "A4"}},
        pagecase{"hBeforeWAfter", {"-h2", "-pa5", "-w4"}, {.boxwidth = 288, .boxheight = 451, .pagewidth = 420, .pageheight = 595, .media = "A5"}},
        pagecase{"wAndHAfter", {"-ptabloid", "-w3", "-h2"}, {.boxwidth = 216, .boxheight = 144, .pagewidth = 792, .pageheight = 1224, .media = "Tabloid"}},
        pagecase{"laterPaper", {"-pa4", "-w2", "-pletter"}, {.media = "Letter"}},
        pagecase{"hBetweenPapers", {"-pa3", "-h5", "-pa5", "-h4"}, {.boxwidth = 348, .boxheight = 288, .pagewidth = 420, .pageheight = 595, .media = "A5"}},
        // With the other options: EPSF keeps the paper's box at the origin.
        pagecase{"epsf", {"-e", "-pa3"}, {.epsf = true, .boxwidth = 770, .boxheight = 1047, .pagewidth = 842, .pageheight = 1191, .media = "A3"}},
        pagecase{"landscape", {"-l", "-plegal"}, {.landscape = true, .boxwidth = 540, .boxheight = 864, .pagewidth = 612, .pageheight = 1008, .media = "Legal"}},
        pagecase{"copiesScreen", {"-pa5", "-c3", "-s"}, {.screen = true, .copies = 3, .boxwidth = 348, .boxheight = 451, .pagewidth = 420, .pageheight = 595, .media = "A5"}},
        pagecase{"level3", {"-3", "-pa4"}, {.boxwidth = 523, .boxheight = 698, .level = 3, .pagewidth = 595, .pageheight = 842, .media = "A4"}},
        pagecase{"level2Landscape", {"-pa5", "-l", "-2"}, {.landscape = true, .boxwidth = 348, .boxheight = 451, .level = 2, .pagewidth = 420, .pageheight = 595, .media = "A5"}},
        // The first failing option decides; upper case letters are none.
        pagecase{"unknownThenC0", {"-pa6", "-c0"}, {}, false, false, unknownpaper},
        pagecase{"c0ThenUnknown", {"-c0", "-pa6"}, {}, false, false, copies},
        pagecase{"unknownThenBadOption", {"-pa6", "-x"}, {}, false, false, unknownpaper},
        pagecase{"badOptionThenUnknown", {"-x", "-pa6"}, {}, false, false, usageline},
        pagecase{"w0ThenPaper", {"-w0", "-pa4"}, {}, false, false, "vorlant: negative image width"},
        pagecase{"upperP", {"-Pa4"}, {}, false, false, usageline},
        // -m: a document of pages, at level 2 unless -3 counts.
        pagecase{"pages", {"-m"}, {.level = 2}, true},
        pagecase{"pagesLevel3", {"-m", "-3"}, {.level = 3}, true},
        pagecase{"level3Pages", {"-3", "-m"}, {.level = 3}, true},
        pagecase{"pagesLevel2", {"-3", "-m", "-2"}, {.level = 2}, true},
        pagecase{"pagesEverything", {"-m", "-pa4", "-l", "-c3", "-s", "-h5"},
                 {.landscape = true, .screen = true, .copies = 3, .boxwidth = 523, .boxheight = 360, .level = 2, .pagewidth = 595, .pageheight = 842, .media = "A4"}, true},
        pagecase{"pagesValueText", {"-m4", "-c"}, {.copies = 4, .level = 2}, true},
        pagecase{"pagesPaperText", {"-mpa4"}, {.level = 2}, true},
        pagecase{"pagesThenBarePaper", {"-ma4", "-p"}, {}, false, false, unknownpaper},
        pagecase{"pagesC0", {"-m", "-c0"}, {}, false, false, copies},
        pagecase{"upperM", {"-M"}, {}, false, false, usageline},
        // -e switches -m off: the EPSF figure at the level it has without -m.
        pagecase{"pagesEpsf", {"-m", "-e"}, {.epsf = true}},
        pagecase{"epsfPages", {"-e", "-m"}, {.epsf = true}},
        pagecase{"pagesEpsfLevel3", {"-m", "-e", "-3"}, {.epsf = true, .level = 3}},
        pagecase{"pagesEpsfColor", {"-m", "-r", "-e"}, {.epsf = true, .level = 2}, false, true},
        // -r: color at level 2 unless -3 counts, pages or not.
        pagecase{"color", {"-r"}, {.level = 2}, false, true},
        pagecase{"colorLevel3", {"-r", "-3"}, {.level = 3}, false, true},
        pagecase{"pagesColor", {"-m", "-r"}, {.level = 2}, true, true},
        pagecase{"pagesColorLevel3", {"-r", "-3", "-m"}, {.level = 3}, true, true},
        pagecase{"pagesColorPaper", {"-pa5", "-m", "-r"}, {.boxwidth = 348, .boxheight = 451, .level = 2, .pagewidth = 420, .pageheight = 595, .media = "A5"}, true, true}),
    [](const auto &info) { return std::string(info.param.name); });

namespace {

// A block of a test file, as in the compact documents' tests.
struct block {
    std::uint16_t w, h;
    std::vector<rgb> local; // a power of two of entries; empty: the global map
    int transparent = -1;   // a graphic control extension before the block
    bool interlaced = false;
    int datasize = 0;       // the minimum code size; 0: the smallest for the map
};

int datasizeof(const block &k)
{
    return k.datasize > 0 ? k.datasize : k.local.empty() ? 8 : codesizefor(k.local.size());
}

// A global map of 256 colors of different grays, and smaller local maps
// whose entries differ from it.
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

// A file of the blocks over the global map, each block's pixels made from
// its place in the file; `pixels` gets them.
bytes fileof(const std::vector<block> &blocks, bool gif89,
             std::vector<std::vector<std::uint8_t>> &pixels)
{
    bytes file = cat({signature(gif89 ? "89a" : "87a"), screen(colors)});
    pixels.clear();
    for (std::size_t i = 0; i < blocks.size(); i++) {
        const block &k = blocks[i];
        const std::vector<rgb> &map = k.local.empty() ? colors : k.local;
        pixels.push_back(check::noise(k.w, k.h, static_cast<unsigned>(map.size()),
                                      static_cast<std::uint32_t>(i + 1)));
        // Under -a every block goes back to the background after its page,
        // so that nothing lies under the next and, of the canvas's size,
        // it is its own page.
        if (gif89)
            file = cat({file, extension(0xF9, {{static_cast<std::uint8_t>(0x08 | (k.transparent >= 0)), 0, 0,
                                                static_cast<std::uint8_t>(std::max(k.transparent, 0))}})});
        else if (k.transparent >= 0)
            file = cat({file, extension(0xF9, {{1, 0, 0, static_cast<std::uint8_t>(k.transparent)}})});
        file = cat({file, imageblock({.width = k.w, .height = k.h, .pixels = pixels.back(),
                                      .localmap = k.local, .interlaced = k.interlaced})});
    }
    file.push_back(0x3B);
    return file;
}

// The form of every page of the blocks: the gray table or the colors
// carry over from map to map, and a transparent index is white paper in
// its own block.
std::vector<doc::form> formsof(const doc::settings &s, bool color, const std::vector<block> &blocks)
{
    std::vector<doc::form> forms;
    doc::grays g = doc::blackgrays();
    doc::colors c = doc::blackcolors();
    for (const block &k : blocks) {
        const std::vector<rgb> &map = k.local.empty() ? colors : k.local;
        doc::setgrays(g, map);
        doc::setcolors(c, map);
        doc::grays gl = g;
        doc::colors cl = c;
        if (k.transparent >= 0) {
            gl[static_cast<std::size_t>(k.transparent)] = "FF";
            cl[static_cast<std::size_t>(k.transparent)] = {255, 255, 255};
        }
        const std::size_t mapped = doc::mapentries(map.size());
        // The noise holds the map's indices alone.
        forms.push_back(color ? doc::formof(cl, datasizeof(k), k.transparent, s.level, s.screen, mapped, true)
                              : doc::formof(gl, datasizeof(k), k.transparent, s.level, s.screen, mapped, true));
    }
    return forms;
}

// The known parts of the document of pages for the blocks of the `forms`:
// the comments, for every page its header, then the end of the page before
// the next; after the last page when `whole`, its end and the trailer.
std::vector<std::string> pagesof(doc::settings s, const std::vector<block> &blocks, bool whole,
                                 const std::vector<doc::form> &forms)
{
    std::vector<std::string> parts{doc::pagesheader(s)};
    doc::corners all{};
    for (std::size_t i = 0; i < blocks.size(); i++) {
        const block &k = blocks[i];
        doc::box b = doc::fit(s, k.w, k.h);
        all = i == 0 ? doc::cornersof(b) : doc::unite(all, b);
        long page = static_cast<long>(i + 1);
        std::string head = doc::pageheader(s, b, page, k.w, k.h, forms[i]);
        if (i > 0)
            parts.push_back(doc::pageend());
        parts.back() += head;
    }
    if (whole)
        parts.push_back(doc::pageend() + doc::pagestrailer(all, static_cast<long>(blocks.size())));
    return parts;
}

// Every gap's data against the samples of its block's pixels.
void samesamples(const std::vector<std::string> &data, int level, const std::vector<block> &blocks,
                 const std::vector<doc::form> &forms, const std::vector<std::vector<std::uint8_t>> &px)
{
    ASSERT_LE(data.size(), blocks.size());
    for (std::size_t i = 0; i < data.size(); i++)
        EXPECT_TRUE(check::holds(data[i], level, blocks[i].w, blocks[i].h, forms[i], px[i]))
            << "image " << i + 1;
}

} // namespace

// A file of several blocks under -m, at level 2 and 3: one document whose
// every page draws its block as the block's own document would (the box
// carried over from block to block, the maps carried over, transparency
// in its own block), with the union of the pages' boxes at the end. The
// data of each page are those of its pixels converted alone.
struct pagesframe {
    const char *name;
    std::vector<std::string> args; // besides -m and the level
    doc::settings s;
    bool color = false;
    std::vector<block> blocks;
};

void PrintTo(const pagesframe &c, std::ostream *os)
{
    *os << c.name;
}

class PagesDocument : public ::testing::TestWithParam<std::tuple<pagesframe, int>> {};

TEST_P(PagesDocument, WholeOutput)
{
    const auto &[c, level] = GetParam();
    bool gif89 = std::find(c.args.begin(), c.args.end(), "-a") != c.args.end();
    std::vector<std::vector<std::uint8_t>> px;
    bytes file = fileof(c.blocks, gif89, px);

    doc::settings s = c.s;
    s.level = level;

    std::vector<std::string> args = c.args;
    args.push_back("-m");
    args.push_back("-" + std::to_string(level));
    result r = convert(file, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<doc::form> forms = formsof(s, c.color, c.blocks);
    ASSERT_TRUE(check::written(r.out, level, forms));
    std::vector<std::string> data;
    ASSERT_TRUE(framed(r.out, pagesof(s, c.blocks, true, forms), data));
    ASSERT_EQ(data.size(), c.blocks.size());
    samesamples(data, level, c.blocks, forms, px);
}

const doc::settings a5 = doc::paper(420, 595, "A5");
const doc::settings legal = doc::paper(612, 1008, "Legal");

INSTANTIATE_TEST_SUITE_P(
    Table, PagesDocument,
    ::testing::Combine(
        ::testing::Values(
            pagesframe{"carriedOver", {}, {}, false, {{100, 50}, {50, 100}, {30, 20}}},
            pagesframe{"landscapeCopiesScreenA5", {"-pa5", "-l", "-c2", "-s"},
                       {.landscape = true, .screen = true, .copies = 2, .boxwidth = a5.boxwidth,
                        .boxheight = a5.boxheight, .pagewidth = a5.pagewidth, .pageheight = a5.pageheight, .media = "A5"},
                       false, {{100, 50}, {50, 100}, {9, 40}}},
            pagesframe{"boxAfterPaper", {"-plegal", "-w5"},
                       {.boxwidth = 360, .boxheight = legal.boxheight, .pagewidth = legal.pagewidth,
                        .pageheight = legal.pageheight, .media = "Legal"},
                       false, {{70, 90}, {90, 70}}},
            // A later block in a larger box than the first: the union of
            // the pages' boxes is no page's box.
            pagesframe{"unionOfPages", {"-l"}, {.landscape = true}, false, {{50, 100}, {100, 50}, {100, 100}}},
            pagesframe{"smallerMaps", {}, {}, false,
                       {{40, 30}, {40, 30, map16}, {40, 30, map4}, {40, 30, map2}, {40, 30}}},
            pagesframe{"transparent", {"-a"}, {}, false,
                       {{40, 30}, {40, 30, map4, 200}, {40, 30, map2}, {40, 30, map16, 0}, {40, 30, {}, 255}}},
            pagesframe{"color", {"-r"}, {}, true,
                       {{40, 30}, {40, 30, map16}, {40, 30, map4}, {40, 30, map2}, {40, 30}}},
            pagesframe{"colorTransparent", {"-r", "-a", "-pa4"}, doc::paper(595, 842, "A4"), true,
                       {{30, 40, map16, 9}, {30, 40, {}, 9}, {30, 40, map4, 3}, {30, 40}}},
            pagesframe{"interlaced", {}, {}, false, {{33, 21, {}, -1, true}, {20, 9, map4, -1, true}}}),
        ::testing::Values(2, 3)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + "_level" + std::to_string(std::get<1>(info.param));
    });

// A file without image blocks makes no document of pages: nothing at all.
TEST(PagesDocument, NoImageBlocks)
{
    for (const bytes &file :
         {gif(grays256, {}), gif(grays256, {extension(0xFE, {{'h', 'i'}})})}) {
        check::succeeded(convert(file, {"-m"}), "");
        check::succeeded(convert(file, {"-m", "-3", "-r", "-pa4"}), "");
    }
}

// Under -e, -m plays no part: every block is its own figure, exactly as
// without -m, at every level.
TEST(PagesDocument, EpsfIgnoresPages)
{
    std::vector<std::vector<std::uint8_t>> px;
    bytes file = fileof({{100, 50}, {50, 100, map16}, {30, 20}}, false, px);
    for (std::vector<std::string> args :
         std::vector<std::vector<std::string>>{{"-e"}, {"-e", "-3"}, {"-e", "-r"}, {"-e", "-pa5", "-l"}}) {
        result plain = convert(file, args);
        EXPECT_EQ(plain.status, 0);
        args.push_back("-m");
        result r = convert(file, args);
        check::succeeded(r, plain.out);
    }
}

// Every paper at level 1 and level 2, for a file of two blocks, the second
// fitted into the box the first left: centred on that page.
struct papercase {
    const char *name;
    double width, height;
    const char *media; // as the document names it
};

void PrintTo(const papercase &c, std::ostream *os)
{
    *os << c.name;
}

class Papers : public ::testing::TestWithParam<std::tuple<papercase, int>> {};

TEST_P(Papers, TwoBlocks)
{
    const auto &[c, level] = GetParam();
    std::vector<block> blocks{{100, 50}, {30, 60, map16}};
    std::vector<std::vector<std::uint8_t>> px;
    bytes file = fileof(blocks, false, px);
    std::vector<std::string> args{std::string("-p") + c.name};
    if (level > 1)
        args.push_back("-" + std::to_string(level));
    result r = convert(file, args);

    doc::settings s = doc::paper(c.width, c.height, c.media);
    s.level = level;
    doc::grays g = doc::graysof(colors), g16 = g;
    doc::setgrays(g16, map16);
    if (level == 1) {
        std::string want = doc::document(s, 100, 50, px[0], g);
        want += doc::document(s, 30, 60, px[1], g16);
        check::succeeded(r, want);
        return;
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<doc::form> forms{doc::formof(g, 8), doc::formof(g16, 4)};
    std::string first = doc::compactheader(s, doc::fit(s, 100, 50), 100, 50, forms[0]);
    std::string second = doc::compactheader(s, doc::fit(s, 30, 60), 30, 60, forms[1]);
    std::vector<std::string> data;
    ASSERT_TRUE(framed(r.out, {first, doc::trailer(s) + second, doc::trailer(s)}, data));
    ASSERT_EQ(data.size(), 2u);
    samesamples(data, level, blocks, forms, px);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Papers,
    ::testing::Combine(::testing::Values(papercase{"letter", 612, 792, "Letter"}, papercase{"legal", 612, 1008, "Legal"},
                                         papercase{"tabloid", 792, 1224, "Tabloid"}, papercase{"a3", 842, 1191, "A3"},
                                         papercase{"a4", 595, 842, "A4"}, papercase{"a5", 420, 595, "A5"}),
                       ::testing::Values(1, 2)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + "_level" + std::to_string(std::get<1>(info.param));
    });

// A block that fails under -m ends the run as the default run ends: the
// same standard error and exit status. The pages before it stand, without
// the trailer; of the failing block its page comments and header where
// the failure comes after the header (with the document's comments when
// it is the first page), else nothing.
struct pagesfail {
    const char *name;
    std::vector<block> before; // the blocks that convert
    std::vector<bytes> broken; // the failing block and whatever follows it
    std::string message;
    block failing = {0, 0};    // its header is written when its size is given
    std::vector<std::string> args = {}; // besides -m and the level
};

void PrintTo(const pagesfail &c, std::ostream *os)
{
    *os << c.name;
}

class PagesFailure : public ::testing::TestWithParam<std::tuple<pagesfail, int>> {};

TEST_P(PagesFailure, AsTheDefaultRun)
{
    const auto &[c, level] = GetParam();
    bool gif89 = std::find(c.args.begin(), c.args.end(), "-a") != c.args.end();
    std::vector<std::vector<std::uint8_t>> px;
    bytes file = fileof(c.before, gif89, px);
    file.pop_back(); // the trailer
    for (const bytes &b : c.broken)
        file = cat({file, b});

    result def = convert(file, c.args);
    EXPECT_EQ(def.status, 255);
    EXPECT_EQ(check::folderless(def.err), "vorlant: " + c.message + "\n");

    std::vector<std::string> args = c.args;
    args.push_back("-m");
    args.push_back("-" + std::to_string(level));
    result r = convert(file, args);
    EXPECT_EQ(r.status, def.status);
    EXPECT_EQ(r.err, def.err);

    doc::settings s{.level = level};
    std::vector<block> blocks = c.before;
    bool header = c.failing.w > 0 || c.failing.h > 0;
    if (header)
        blocks.push_back(c.failing);
    std::vector<std::string> data;
    if (blocks.empty()) {
        EXPECT_TRUE(check::same(r.out, ""));
        return;
    }
    // The failing page, cut short, keeps its form's bits and predictors.
    std::vector<doc::form> forms = formsof(s, false, blocks);
    ASSERT_TRUE(check::written(r.out, level, forms, c.before.size()));
    std::vector<std::string> parts = pagesof(s, blocks, false, forms);
    if (!header)
        parts.push_back(doc::pageend());
    ASSERT_TRUE(framed(r.out, parts, data));
    ASSERT_EQ(data.size(), c.before.size());
    samesamples(data, level, c.before, forms, px);
}

namespace {

const bytes headB = imagehead({.width = 41, .height = 3});
const bytes B = imageblock({.width = 41, .height = 3, .pixels = check::noise(41, 3, 256, 2)});
const std::vector<block> two = {{30, 20}, {20, 30, map16}};
// Of one size: under -a each its own page.
const std::vector<block> same = {{30, 20}, {30, 20, map16}};

bytes trimmed(bytes b, std::size_t by)
{
    b.resize(b.size() - by);
    return b;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Table, PagesFailure,
    ::testing::Combine(
        ::testing::Values(
            // After the header: the failing page is cut off after it.
            pagesfail{"illegalCode", two, {headB, imagedata(8, packcodes({256, 1, 300}, 8)), {0x3B}},
                      "illegal code in raster data", {41, 3}},
            pagesfail{"illegalCodeFirst", {}, {headB, imagedata(8, packcodes({256, 1, 300}, 8)), {0x3B}},
                      "illegal code in raster data", {41, 3}},
            pagesfail{"cutInRaster", two, {trimmed(B, 20)}, "raster has the wrong size", {41, 3}},
            pagesfail{"widthZero", two, {imagehead({.width = 0, .height = 3}), {2, 0, 0x3B}},
                      "not enough memory for image", {0, 3, {}, -1, false, 2}},
            pagesfail{"transparentSmallerMap", same,
                      {extension(0xF9, {{1, 0, 0, 2}}), imagehead({.width = 30, .height = 20, .localmap = map4}),
                       imagedata(2, packcodes({4, 1, 7}, 2)), {0x3B}},
                      "in.gif: illegal code in the data of image 3", {30, 20, map4, 2}, {"-a"}},
            // A frame drawn onto the canvas is decoded before its header:
            // it fails without one.
            pagesfail{"transparentComposed", same,
                      {extension(0xF9, {{1, 0, 0, 2}}), imagehead({.width = 7, .height = 9, .localmap = map4}),
                       imagedata(2, packcodes({4, 1, 7}, 2)), {0x3B}},
                      "in.gif: illegal code in the data of image 3", {}, {"-a"}},
            // Before the header: the pages before stand, nothing more.
            pagesfail{"noTrailer", two, {}, "illegal GIF block type"},
            pagesfail{"badBlockType", two, {{0x01}, B, {0x3B}}, "illegal GIF block type"},
            pagesfail{"badBlockTypeFirst", {}, {{0x3A}, B, {0x3B}}, "illegal GIF block type"},
            pagesfail{"cutInDescriptor", two, {trimmed(headB, 3)}, "illegal GIF block type"}),
        ::testing::Values(2, 3)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + "_level" + std::to_string(std::get<1>(info.param));
    });

// A standard output that cannot be written fails under -m as in the
// default run.
TEST(PagesFailure, FullDevice)
{
    std::vector<std::vector<std::uint8_t>> px;
    std::string file = tempfile(fileof(two, false, px));
    result def = run({file}, "", "/dev/full");
    EXPECT_EQ(def.status, 255);
    EXPECT_EQ(def.err, "vorlant: error writing standard output\n");
    result r = run({"-m", file}, "", "/dev/full");
    EXPECT_EQ(r.status, def.status);
    EXPECT_EQ(r.err, def.err);
}
