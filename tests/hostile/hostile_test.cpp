// Hostile input: whatever the file, every run ends as the program promises
// (see promise.h), and what it accepts and giflib decodes has giflib's
// pixels (see pixels.h). Every prefix of valid files, every single-byte
// change of small ones, with -a on 89a files too, in default, compact and
// color documents, crafted files at the limits of the format, an unwritable
// standard output, and every file the fuzzer ever found.
#include "compact.h"
#include "corpus.h"
#include "input.h"
#include "run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace gifw;
using hostile::outcome;

namespace {

#if HOSTILE_SANITIZED
constexpr int timeoutms = 120000;
#else
constexpr int timeoutms = 30000;
#endif

// A huge raster that fails to allocate is the program's "not enough memory
// for image", not a sanitizer report.
const std::vector<std::string> env{"ASAN_OPTIONS=allocator_may_return_null=1"};

outcome runfile(const bytes &file, const std::vector<std::string> &args = {},
                const std::string &stdoutpath = "")
{
    std::vector<std::string> a = args;
    a.push_back(tempfile(file));
    return hostile::run(HOSTILE_VORLANT, a, "", timeoutms, stdoutpath, env);
}

outcome runfile(const std::string &path)
{
    return hostile::run(HOSTILE_VORLANT, {path}, "", timeoutms, "", env);
}

// The file on standard input through a pipe that stays open for `stallms`
// after its last byte: the program reads it all, then waits for more.
outcome runstalled(const bytes &file, const std::vector<std::string> &args, int stallms)
{
    std::string fifo = tempfile({}, "stalled.fifo");
    std::remove(fifo.c_str());
    if (mkfifo(fifo.c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo failed");
    // The run opens the pipe for reading before it starts the program, and
    // both ends wait for each other.
    std::thread writer([&] {
        int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0)
            return;
        for (std::size_t done = 0; done < file.size();) {
            ssize_t n = write(fd, file.data() + done, file.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(stallms));
        close(fd);
    });
    outcome o = hostile::run(HOSTILE_VORLANT, args, fifo, timeoutms, "", env);
    writer.join();
    std::remove(fifo.c_str());
    return o;
}

// Pieces of crafted files.
bytes head(const std::vector<rgb> &map = graymap(4))
{
    return cat({signature(), screen(map)});
}

bytes descriptor(std::uint16_t width, std::uint16_t height, std::uint8_t flags = 0)
{
    return {0x2C,
            0,
            0,
            0,
            0,
            static_cast<std::uint8_t>(width),
            static_cast<std::uint8_t>(width >> 8),
            static_cast<std::uint8_t>(height),
            static_cast<std::uint8_t>(height >> 8),
            flags};
}

// Codes clear, 0, then clear+2 up to `last`, each the code being defined:
// strings of 1, 2, 3, ... bytes of pixel value 0.
std::vector<int> chain(int mincodesize, int last)
{
    int clear = 1 << mincodesize;
    std::vector<int> codes{clear, 0};
    for (int c = clear + 2; c <= last; c++)
        codes.push_back(c);
    return codes;
}

// An 87a file whose graphic control extension makes index 2 transparent,
// which only -a reads.
bytes transparent87()
{
    std::vector<rgb> four{{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 255}};
    image im;
    im.width = 5;
    im.height = 2;
    im.pixels = {0, 1, 2, 3, 2, 2, 1, 0, 3, 3};
    return gif(four, {extension(0xF9, {bytes{1, 0, 0, 2}}), imageblock(im, 4)});
}

const std::string trailerless = "\n\ngrestore\nshowpage\n";

// The run failed with `message`, writing `documents` complete documents and
// then, when `header`, the header of the failing block and nothing more.
void expectfailure(const outcome &o, const std::string &message, int documents, bool header,
                   const hostile::settings &s = {})
{
    EXPECT_EQ(hostile::check(o, s), "");
    EXPECT_EQ(o.status, 255);
    EXPECT_EQ(o.err, "vorlant: " + message + "\n");
    hostile::documents d = hostile::readdocuments(o.out, s);
    EXPECT_EQ(d.fault, "");
    EXPECT_EQ(d.complete, documents);
    EXPECT_EQ(d.headeronly, header);
}

// ---------------------------------------------------------------------------
// The checker itself: it passes what the program writes and catches each
// way a run can break the promise.

TEST(Promise, CatchesEveryKindOfBreak)
{
    outcome good = runfile(hostile::corpusfile("multiblock"));
    ASSERT_EQ(hostile::check(good), "");
    ASSERT_EQ(good.status, 0);
    ASSERT_EQ(hostile::readdocuments(good.out).complete, 2);
    outcome cut = runfile(cat({head(), descriptor(3, 2), imagedata(2, packcodes({4, 1, 5}, 2)),
                               bytes{0x3B}}));
    ASSERT_EQ(hostile::check(cut), "");
    ASSERT_EQ(cut.err, "vorlant: raster has the wrong size\n");
    std::string header = cut.out;

    // The end of the first document's first row: "\n" digits "\n" of a
    // 6-pixel row, then the empty line of the next row.
    std::size_t row = good.out.find("screen\n\n") + 7;
    struct tampered {
        const char *what;
        outcome o;
    };
    auto with = [](outcome o, auto change) {
        change(o);
        return o;
    };
    std::vector<tampered> cases{
        {"a row one digit short",
         with(good, [&](outcome &o) { o.out.erase(row + 1, 1); })},
        {"a row one digit long",
         with(good, [&](outcome &o) { o.out.insert(row + 1, "0"); })},
        {"a lower-case digit",
         with(good, [&](outcome &o) { o.out[row + 1] = 'f'; })},
        {"a row too many",
         with(good, [&](outcome &o) { o.out.insert(row, "\n000000000000"); })},
        {"no showpage", with(good, [](outcome &o) { o.out.resize(o.out.size() - 9); })},
        {"a header line changed",
         with(good, [](outcome &o) { o.out.replace(o.out.find("gsave"), 5, "gsavE"); })},
        {"a box not fitted",
         with(good, [](outcome &o) { o.out.replace(o.out.find("BoundingBox: ") + 13, 1, "1"); })},
        {"cut inside a header",
         with(cut, [](outcome &o) { o.out.resize(o.out.size() - 7); })},
        {"exit 0 after a header only", with(cut, [](outcome &o) {
             o.status = 0;
             o.err.clear();
         })},
        {"a header before a block that cannot have one", with(cut, [](outcome &o) {
             o.err = "vorlant: illegal GIF block type\n";
         })},
        {"no header before a decoder message",
         with(good, [](outcome &o) {
             o.status = 255;
             o.err = "vorlant: illegal code in raster data\n";
         })},
        {"output before a signature failure",
         with(good, [](outcome &o) {
             o.status = 255;
             o.err = "vorlant: file is not a GIF file\n";
         })},
        {"two lines on stderr",
         with(cut, [](outcome &o) { o.err += "vorlant: raster has the wrong size\n"; })},
        {"a line it does not write",
         with(cut, [](outcome &o) { o.err = "vorlant: raster has the wrong size!\n"; })},
        {"stderr on success", with(good, [](outcome &o) { o.err = "warning\n"; })},
        {"a sanitizer's exit", with(cut, [](outcome &o) { o.status = 1; })},
        {"a signal", with(good, [](outcome &o) {
             o.status = -1;
             o.signal = 11;
         })},
        {"a hang", with(good, [](outcome &o) { o.timedout = true; })},
    };
    for (const auto &c : cases)
        EXPECT_NE(hostile::check(c.o), "") << c.what;

    // The same documents are read differently under other options.
    hostile::settings epsf;
    epsf.epsf = true;
    EXPECT_NE(hostile::check(good, epsf), "");
    outcome e = runfile(hostile::corpusfile("multiblock"), {"-e", "-l", "-s", "-c3", "-w2.5"});
    epsf.landscape = epsf.screen = true;
    epsf.copies = 3;
    epsf.boxwidth = 180;
    EXPECT_EQ(hostile::check(e, epsf), "");
    EXPECT_NE(hostile::check(e), "");
}

// Given the input, the checker holds the run to the version rule of its
// options: 89a is read with -a and refused without it.
TEST(Promise, KnowsTheVersionRule)
{
    bytes file = hostile::corpusfile("transparent");
    hostile::settings a, none;
    a.gif89 = true;
    outcome read = runfile(file, {"-a"});
    outcome refused = runfile(file);
    ASSERT_EQ(refused.err, "vorlant: unknown GIF version number\n");
    EXPECT_EQ(hostile::check(read, a, &file), "");
    EXPECT_EQ(hostile::check(refused, none, &file), "");
    EXPECT_NE(hostile::check(refused, a, &file), "");
    EXPECT_NE(hostile::check(read, none, &file), "");

    bytes lower = file;
    lower[0] = 'g';
    outcome notgif = runfile(lower, {"-a"});
    EXPECT_EQ(hostile::check(notgif, a, &lower), "");
    EXPECT_NE(hostile::check(notgif, a, &file), "");
    bytes other = file;
    other[4] = '8';
    EXPECT_NE(hostile::check(read, a, &other), "");
}

// The pixel check passes what the program writes and catches a wrong gray,
// a transparency missed or put where it does not belong, and a gray table
// that does not carry over.
TEST(Promise, PixelCheckCatchesWrongPixels)
{
    hostile::settings a;
    a.gif89 = true;
    for (const char *name : {"interlaced", "localmaps", "transparent", "beyondmap"}) {
        SCOPED_TRACE(name);
        bytes file = hostile::corpusfile(name);
        hostile::settings s = hostile::optionsfor(file);
        outcome o = runfile(file, s.args());
        ASSERT_EQ(o.status, 0);
        hostile::pixelcheck good = hostile::pixels(file, o.out, s);
        EXPECT_TRUE(good.compared) << good.skipped;
        EXPECT_EQ(good.fault, "");
        EXPECT_GT(good.pixels, 0);

        // The last digit of the last document's first row, changed.
        std::size_t last = o.out.rfind("\nscreen\n") + 8;
        std::size_t digit = o.out.find('\n', last + 1) - 1;
        outcome changed = o;
        changed.out[digit] = changed.out[digit] == '0' ? '1' : '0';
        EXPECT_NE(hostile::pixels(file, changed.out, s).fault, "");
    }
    // Read without the transparency, or with it where there is none.
    bytes transparent = hostile::corpusfile("transparent");
    outcome paper = runfile(transparent, {"-a"});
    EXPECT_NE(hostile::pixels(transparent, paper.out, {}).fault, "");
    // An 87a file with a transparent index: paper with -a only.
    bytes gif87 = transparent87();
    outcome with = runfile(gif87, {"-a"}), without = runfile(gif87);
    EXPECT_EQ(hostile::pixels(gif87, with.out, a).fault, "");
    EXPECT_NE(hostile::pixels(gif87, with.out, {}).fault, "");
    EXPECT_EQ(hostile::pixels(gif87, without.out, {}).fault, "");
    EXPECT_NE(hostile::pixels(gif87, without.out, a).fault, "");
    // The beyond-map file with the transparent index kept on for its last
    // image: the program would have leaked it into the table.
    bytes beyond = hostile::corpusfile("beyondmap");
    outcome b = runfile(beyond, {"-a"});
    std::size_t third = b.out.rfind("\nscreen\n") + 8;
    std::string leaked = b.out;
    leaked.replace(third + 1 + 8, 2, "FF"); // pixel 4 of the last image is index 200
    EXPECT_NE(hostile::pixels(beyond, leaked, a).fault, "");
}

// A file of one image, `width` x `height` pixels of four colors (a diagonal
// ramp), interlaced or not.
bytes ramp(std::uint16_t width, std::uint16_t height, bool interlaced = false)
{
    image im;
    im.width = width;
    im.height = height;
    im.interlaced = interlaced;
    for (unsigned y = 0; y < height; y++)
        for (unsigned x = 0; x < width; x++)
            im.pixels.push_back(static_cast<std::uint8_t>((x + 3 * y) / 5 % 4));
    return gif(graymap(4), {imageblock(im, 4)});
}

// `out` with the data of its first compact document replaced by the data of
// the first document of `from`.
std::string splice(std::string out, const std::string &from)
{
    auto data = [](const std::string &t) {
        std::size_t begin = t.find(">> image\n") + 9;
        return std::make_pair(begin, t.find("~>\n", begin) + 3);
    };
    auto [begin, end] = data(out);
    auto [frombegin, fromend] = data(from);
    out.replace(begin, end - begin, from, frombegin, fromend - frombegin);
    return out;
}

hostile::settings atlevel(int level, bool gif89 = false)
{
    hostile::settings s;
    s.level = level;
    s.gif89 = gif89;
    return s;
}

// The lookup table of the compact document of `out` that holds position
// `from` (by default the first): where its entries begin, their count, and
// where entry i stands.
struct lookup {
    std::size_t at = 0, count = 0, size = 2, perline = 32;
    std::size_t entry(std::size_t i) const
    {
        return at + i / perline * (perline * size + 1) + i % perline * size;
    }
};

lookup tableof(const std::string &out, std::size_t from = 0)
{
    lookup t;
    std::size_t line = out.rfind("[/Indexed /Device", out.find(">> image\n", from));
    bool color = out.compare(line, 20, "[/Indexed /DeviceRGB") == 0;
    t.size = color ? 6 : 2;
    t.perline = color ? 8 : 32;
    t.count = std::stoul(out.substr(line + (color ? 21 : 22))) + 1;
    t.at = out.find(" <\n", line) + 3;
    return t;
}

// The masked sample of the first masked document of `out`.
std::size_t masksample(const std::string &out)
{
    return std::stoul(out.substr(out.find("   /MaskColor [") + 15));
}

// `out` with the level 3 image dictionary of its last document written for
// samples of `bits` and rows with the predictors or not, its data left as
// they are.
std::string redictioned(std::string out, int bits, bool predicted)
{
    std::size_t at = out.rfind(">] setcolorspace\n");
    std::size_t from = out.find("   /BitsPerComponent ", at), to = out.find("   /ImageMatrix ", at);
    out.replace(from, to - from, "   /BitsPerComponent " + std::to_string(bits) + "\n   /Decode [0 " +
                                     std::to_string((1 << bits) - 1) + "]\n");
    std::string width = out.substr(out.find("   /Width ", at) + 10);
    width.resize(width.find('\n'));
    from = out.find("   /DataSource ", at);
    to = out.find(">> image\n", at);
    out.replace(from, to - from,
                predicted ? "   /DataSource currentfile /ASCII85Decode filter\n      << /Predictor 15 /Columns " +
                                width + " /BitsPerComponent " + std::to_string(bits) +
                                " >> /FlateDecode filter\n"
                          : std::string("   /DataSource currentfile /ASCII85Decode filter /FlateDecode filter\n"));
    return out;
}

// `o` with one entry of a lookup table changed by `change` (which returns
// false to leave an entry alone): the first such change, from the last
// document on, that keeps the checker's rules, or `o` as it is.
outcome entrychanged(const outcome &o, const hostile::settings &s,
                     const std::function<bool(std::string &)> &change)
{
    for (std::size_t at = o.out.rfind(">> image\n"); at != std::string::npos;
         at = at > 0 ? o.out.rfind(">> image\n", at - 1) : std::string::npos) {
        lookup t = tableof(o.out, at);
        for (std::size_t i = 0; i < t.count; i++) {
            std::string e = o.out.substr(t.entry(i), t.size);
            if (!change(e))
                continue;
            outcome c = o;
            c.out.replace(t.entry(i), t.size, e);
            if (hostile::check(c, s).empty())
                return c;
        }
    }
    return o;
}

// An entry's digits with one channel's value changed by `by`, if it stays
// in 0 to 255.
bool shifted(std::string &e, std::size_t channel, int by)
{
    int v = std::stoi(e.substr(2 * channel, 2), nullptr, 16) + by;
    if (v < 0 || v > 255)
        return false;
    e.replace(2 * channel, 2, hex(v));
    return true;
}

// Where each image block of a GIF stream begins, at its separator.
std::vector<std::size_t> imagestarts(const bytes &f)
{
    std::vector<std::size_t> starts;
    auto map = [&](std::uint8_t flags) { return flags & 0x80 ? std::size_t{3} << ((flags & 7) + 1) : 0; };
    auto subblocks = [&](std::size_t p) {
        while (p < f.size() && f[p] != 0)
            p += f[p] + 1u;
        return p + 1;
    };
    for (std::size_t p = 13 + map(f[10]); p < f.size() && f[p] != 0x3B;) {
        if (f[p] == 0x21) {
            p = subblocks(p + 2);
        } else {
            starts.push_back(p);
            p = subblocks(p + 10 + map(f[p + 9]) + 1);
        }
    }
    return starts;
}

// `out` with its last document replaced by the last of `from`.
std::string lastreplaced(const std::string &out, const std::string &from)
{
    std::size_t a = out.rfind("%!PS-Adobe"), b = from.rfind("%!PS-Adobe");
    return out.substr(0, a) + from.substr(b);
}

// Compact documents: the checker passes what the program writes at levels 2
// and 3, whole and cut off after the header, and catches each way their
// header, data and trailer can break.
TEST(Promise, CatchesBreaksOfCompactDocuments)
{
    bytes transparent = hostile::corpusfile("transparent");
    bytes cutfile = cat({head(), descriptor(3, 2), imagedata(2, packcodes({4, 1, 5}, 2)), bytes{0x3B}});
    for (int level : {2, 3}) {
        SCOPED_TRACE(level);
        const std::string flag = "-" + std::to_string(level);
        hostile::settings s = atlevel(level), a = atlevel(level, true), other = atlevel(5 - level);
        outcome good = runfile(hostile::corpusfile("multiblock"), {flag});
        ASSERT_EQ(hostile::check(good, s), "");
        ASSERT_EQ(good.status, 0);
        ASSERT_EQ(hostile::readdocuments(good.out, s).complete, 2);
        outcome cut = runfile(cutfile, {flag});
        ASSERT_EQ(hostile::check(cut, s), "");
        ASSERT_EQ(cut.err, "vorlant: raster has the wrong size\n");
        ASSERT_TRUE(hostile::readdocuments(cut.out, s).headeronly);
        // Data of many lines; two blocks with transparent indices.
        outcome big = runfile(hostile::corpusfile("fulltable"), {flag});
        ASSERT_EQ(hostile::check(big, s), "");
        outcome masked = runfile(transparent, {"-a", flag});
        ASSERT_EQ(hostile::check(masked, a, &transparent), "");
        // 13 x 7 and 26 x 14 fill the same box.
        outcome small = runfile(ramp(13, 7), {flag}), large = runfile(ramp(26, 14), {flag});
        ASSERT_EQ(hostile::check(large, s), "");

        std::size_t data = big.out.find(">> image\n") + 9;
        std::size_t second = big.out.find('\n', data) + 1; // the second data line
        lookup t = tableof(good.out);
        std::size_t table = t.at;
        auto with = [](outcome o, auto change) {
            change(o);
            return o;
        };
        struct tampered {
            std::string what;
            outcome o;
            hostile::settings s;
        };
        std::vector<tampered> cases{
            {"two data lines joined", with(big, [&](outcome &o) { o.out.erase(second - 1, 1); }), s},
            {"a data line beginning with '%'",
             with(big, [&](outcome &o) { o.out[second] = '%'; }), s},
            {"a space inside a data line", with(big, [&](outcome &o) { o.out[second + 5] = ' '; }), s},
            {"a data line lost",
             with(big, [&](outcome &o) { o.out.erase(second, o.out.find('\n', second) + 1 - second); }),
             s},
            {"a group more after the data",
             with(big, [](outcome &o) { o.out.insert(o.out.find("~>\n"), "z"); }), s},
            {"no \"~>\"", with(big, [](outcome &o) { o.out.erase(o.out.find("~>\n"), 2); }), s},
            {"no %%EOF", with(good, [](outcome &o) { o.out.resize(o.out.size() - 6); }), s},
            {"the data of a larger image", with(small, [&](outcome &o) { o.out = splice(o.out, large.out); }),
             s},
            {"a lower-case lookup digit", with(good, [&](outcome &o) { o.out[table] = 'f'; }), s},
            {"a lookup line one digit short", with(good, [&](outcome &o) { o.out.erase(table, 1); }), s},
            // (Out of order twice: at level 3 the colors of indices past
            // the image's map follow its own, in order again, which the
            // pixels' check holds against giflib's map.)
            {"two lookup entries swapped",
             with(good, [&](outcome &o) { std::swap_ranges(o.out.begin() + long(table), o.out.begin() + long(table) + 2, o.out.begin() + long(t.entry(2))); }), s},
            {"a lookup entry twice", with(good, [&](outcome &o) { o.out.replace(t.entry(1), 2, o.out, table, 2); }), s},
            {"a lookup entry more than the color space says",
             with(good, [&](outcome &o) { o.out.insert(t.entry(t.count), "FF"); }), s},
            {"a header line changed",
             with(good, [](outcome &o) { o.out.replace(o.out.find("%%Pages: 1"), 10, "%%Pages: 2"); }), s},
            {"cut inside a header", with(cut, [](outcome &o) { o.out.resize(o.out.size() - 9); }), s},
            {"exit 0 after a header only", with(cut, [](outcome &o) {
                 o.status = 0;
                 o.err.clear();
             }),
             s},
            {"read at the other level", good, other},
            {"read as default documents", good, {}},
        };
        // Under other options, with the box each document leaves to the next.
        hostile::settings epsf = s;
        epsf.epsf = epsf.landscape = epsf.screen = true;
        epsf.copies = 3;
        epsf.boxwidth = 180;
        outcome e = runfile(hostile::corpusfile("multiblock"), epsf.args());
        EXPECT_EQ(hostile::check(e, epsf), "");
        cases.push_back({"read without the options it ran with", e, s});
        if (level == 3) {
            // The bits a sample and the data source the dictionary states
            // must be the ones the data have, of those the table allows;
            // a document cut off after its header has the table's bits and
            // the predictors.
            // Sixteen grays: samples of 4 bits, which may be written as 8.
            image im;
            im.width = 48;
            im.height = 24;
            for (unsigned y = 0; y < 24; y++)
                for (unsigned x = 0; x < 48; x++)
                    im.pixels.push_back(static_cast<std::uint8_t>((x / 3 + y / 2) % 16));
            outcome sixteen = runfile(gif(graymap(16), {imageblock(im)}), {flag});
            ASSERT_EQ(hostile::check(sixteen, s), "");
            const std::vector<std::pair<const outcome *, hostile::settings>> chosen{
                {&good, s}, {&big, s}, {&small, s}, {&cut, s}, {&sixteen, s}, {&e, epsf}};
            for (const auto &taken : chosen) {
                const outcome *o = taken.first;
                const hostile::settings &os = taken.second;
                compact::dictionary d;
                for (int formbits : {1, 2, 4, 8})
                    if (d.bits == 0)
                        d = compact::readdictionary(o->out, o->out.rfind(">] setcolorspace\n"), formbits);
                ASSERT_EQ(d.fault, "");
                ASSERT_EQ(redictioned(o->out, d.bits, d.predicted), o->out);
                auto rewritten = [&](int bits, bool predicted) {
                    return with(*o, [&](outcome &x) { x.out = redictioned(x.out, bits, predicted); });
                };
                cases.push_back({"the other data source", rewritten(d.bits, !d.predicted), os});
                for (int bits : {1, 2, 4, 8})
                    if (bits != d.bits)
                        cases.push_back({"other bits a sample: " + std::to_string(bits), rewritten(bits, d.predicted), os});
            }
            std::size_t entry = tableof(masked.out).entry(masksample(masked.out));
            ASSERT_EQ(masked.out.substr(entry, 2), "FF");
            cases.push_back({"a masked image without -a", masked, s});
            cases.push_back({"a masked sample whose entry is not FF",
                             with(masked, [&](outcome &o) { o.out.replace(entry, 2, "FE"); }), a});
        } else {
            cases.push_back({"a masked image at level 2", with(masked, [](outcome &o) {
                                 o.out.replace(o.out.find("   /ImageType 1\n"), 16, "   /ImageType 4\n");
                                 std::size_t matrix = o.out.find("   /ImageMatrix ");
                                 o.out.insert(o.out.find('\n', matrix) + 1, "   /MaskColor [0]\n");
                             }), a});
        }
        for (const auto &c : cases)
            EXPECT_NE(hostile::check(c.o, c.s), "") << c.what;
    }
    // And the default documents are not compact ones.
    outcome plain = runfile(hostile::corpusfile("multiblock"));
    EXPECT_NE(hostile::check(plain, atlevel(2)), "");
    EXPECT_NE(hostile::check(plain, atlevel(3)), "");
}

// The pixel check of compact documents passes what the program writes and
// catches a wrong index, rows in stored order, a lookup entry that is not
// the gray table's and a transparent index not masked at level 3.
TEST(Promise, PixelCheckCatchesWrongCompactPixels)
{
    // A 40 x 9 interlaced image; the same with one pixel changed; and one
    // not interlaced whose rows are the first one's in stored order.
    bytes laced = ramp(40, 9, true);
    image changed, stored;
    changed.width = stored.width = 40;
    changed.height = stored.height = 9;
    changed.interlaced = true;
    for (unsigned y = 0; y < 9; y++)
        for (unsigned x = 0; x < 40; x++)
            changed.pixels.push_back(static_cast<std::uint8_t>((x + 3 * y) / 5 % 4));
    stored.pixels = interlace(changed.pixels, 40, 9);
    changed.pixels[5 * 40 + 17] ^= 1;
    for (int level : {2, 3}) {
        SCOPED_TRACE(level);
        const std::string flag = "-" + std::to_string(level);
        for (const char *name : {"interlaced", "localmaps", "transparent", "beyondmap", "widerows"}) {
            SCOPED_TRACE(name);
            bytes file = hostile::corpusfile(name);
            hostile::settings s = hostile::optionsfor(file);
            s.level = level;
            outcome o = runfile(file, s.args());
            ASSERT_EQ(hostile::check(o, s, &file), "");
            ASSERT_EQ(o.status, 0);
            hostile::pixelcheck good = hostile::pixels(file, o.out, s);
            EXPECT_TRUE(good.compared) << good.skipped;
            EXPECT_EQ(good.fault, "");
            EXPECT_GT(good.pixels, 0);

            // An entry of a lookup table one gray off, where that keeps the
            // entries in order.
            outcome wrong = entrychanged(o, s, [](std::string &e) { return shifted(e, 0, 1); });
            if (wrong.out == o.out)
                wrong = entrychanged(o, s, [](std::string &e) { return shifted(e, 0, -1); });
            ASSERT_NE(wrong.out, o.out);
            EXPECT_NE(hostile::pixels(file, wrong.out, s).fault, "");
        }

        hostile::settings s = atlevel(level);
        outcome o = runfile(laced, {flag});
        ASSERT_EQ(hostile::pixels(laced, o.out, s).fault, "");
        for (const image &im : {changed, stored}) {
            outcome other = runfile(gif(graymap(4), {imageblock(im, 4)}), {flag});
            outcome spliced = o;
            spliced.out = splice(o.out, other.out);
            ASSERT_EQ(hostile::check(spliced, s), "");
            EXPECT_NE(hostile::pixels(laced, spliced.out, s).fault, "");
        }
    }
    // The transparent index of level 3 unmasked; at level 2 it has no mask.
    bytes transparent = hostile::corpusfile("transparent");
    hostile::settings a = atlevel(3, true);
    outcome masked = runfile(transparent, {"-a", "-3"});
    ASSERT_EQ(hostile::pixels(transparent, masked.out, a).fault, "");
    std::string unmasked = masked.out;
    unmasked.replace(unmasked.find("   /ImageType 4\n"), 16, "   /ImageType 1\n");
    std::size_t mask = unmasked.find("   /MaskColor [");
    unmasked.erase(mask, unmasked.find('\n', mask) + 1 - mask);
    // Its white entry is then there twice, which the checker sees.
    EXPECT_NE(hostile::readdocuments(unmasked, a).fault, "");
    outcome two = runfile(transparent, {"-a", "-2"});
    EXPECT_EQ(hostile::pixels(transparent, two.out, atlevel(2, true)).fault, "");
}

hostile::settings incolor(int level, bool gif89 = false)
{
    hostile::settings s = atlevel(level, gif89);
    s.color = true;
    return s;
}

// Color documents (-r): the checker passes what the program writes at levels
// 2 and 3, whole and cut off after the header, and catches a color table
// that is not 32 lines of 48 upper-case digits, a gray document read as a
// color one and the other way round, and a masked entry that is not white.
TEST(Promise, CatchesBreaksOfColorDocuments)
{
    bytes transparent = hostile::corpusfile("transparent");
    bytes cutfile = cat({head(), descriptor(3, 2), imagedata(2, packcodes({4, 1, 5}, 2)), bytes{0x3B}});
    for (int level : {2, 3}) {
        SCOPED_TRACE(level);
        hostile::settings s = incolor(level), a = incolor(level, true), gray = atlevel(level);
        outcome good = runfile(hostile::corpusfile("multiblock"), s.args());
        ASSERT_EQ(hostile::check(good, s), "");
        ASSERT_EQ(good.status, 0);
        ASSERT_EQ(hostile::readdocuments(good.out, s).complete, 2);
        ASSERT_NE(good.out.find("[/Indexed /DeviceRGB "), std::string::npos);
        outcome cut = runfile(cutfile, s.args());
        ASSERT_EQ(hostile::check(cut, s), "");
        ASSERT_EQ(cut.err, "vorlant: raster has the wrong size\n");
        ASSERT_TRUE(hostile::readdocuments(cut.out, s).headeronly);
        outcome masked = runfile(transparent, a.args());
        ASSERT_EQ(hostile::check(masked, a, &transparent), "");
        outcome plain = runfile(hostile::corpusfile("multiblock"), gray.args());
        ASSERT_EQ(hostile::check(plain, gray), "");

        // The first entry of the table.
        std::size_t table = tableof(good.out).at;
        auto with = [](outcome o, auto change) {
            change(o);
            return o;
        };
        struct tampered {
            const char *what;
            outcome o;
            hostile::settings s;
        };
        std::vector<tampered> cases{
            {"a lower-case color digit", with(good, [&](outcome &o) { o.out[table] = 'f'; }), s},
            {"a color line one digit short", with(good, [&](outcome &o) { o.out.erase(table, 1); }), s},
            {"a color line one digit long", with(good, [&](outcome &o) { o.out.insert(table, "0"); }), s},
            {"a color line lost",
             with(good, [&](outcome &o) { o.out.erase(table, o.out.find('\n', table) + 1 - table); }), s},
            {"a gray color space",
             with(good, [](outcome &o) { o.out.replace(o.out.find("/DeviceRGB"), 10, "/DeviceGray"); }), s},
            {"cut inside the color table",
             with(cut, [&](outcome &o) { o.out.resize(tableof(cut.out).at + 6); }), s},
            {"exit 0 after a header only", with(cut, [](outcome &o) {
                 o.status = 0;
                 o.err.clear();
             }),
             s},
            {"read as a gray document", good, gray},
            {"a gray document read as a color one", plain, s},
        };
        if (level == 3) {
            std::size_t entry = tableof(masked.out).entry(masksample(masked.out));
            ASSERT_EQ(masked.out.substr(entry, 6), "FFFFFF");
            cases.push_back({"a masked image without -a", masked, s});
            cases.push_back({"a masked sample whose entry is not white",
                             with(masked, [&](outcome &o) { o.out[entry + 5] = 'E'; }), a});
        }
        for (const auto &c : cases)
            EXPECT_NE(hostile::check(c.o, c.s), "") << c.what;
    }
}

// The pixel check of color documents passes what the program writes and
// catches an entry of another color, red and blue swapped, a transparent
// index that is not white at level 2, a transparent index white beyond
// its block, and entries above a smaller map that do not carry over.
TEST(Promise, PixelCheckCatchesWrongColors)
{
    for (int level : {2, 3}) {
        SCOPED_TRACE(level);
        int swaps = 0;
        for (const char *name : {"localmaps", "transparent", "controls", "beyondmap", "widerows"}) {
            SCOPED_TRACE(name);
            bytes file = hostile::corpusfile(name);
            hostile::settings s = hostile::optionsfor(file);
            s.level = level;
            s.color = true;
            outcome o = runfile(file, s.args());
            ASSERT_EQ(hostile::check(o, s, &file), "");
            ASSERT_EQ(o.status, 0);
            hostile::pixelcheck good = hostile::pixels(file, o.out, s);
            EXPECT_TRUE(good.compared) << good.skipped;
            EXPECT_EQ(good.fault, "");
            EXPECT_GT(good.pixels, 0);

            // An entry with its blue one off; one whose red and blue
            // differ, those two swapped (where the file has one whose
            // swap keeps the entries in order).
            outcome wrong = entrychanged(o, s, [](std::string &e) { return shifted(e, 2, 1); });
            if (wrong.out == o.out)
                wrong = entrychanged(o, s, [](std::string &e) { return shifted(e, 2, -1); });
            ASSERT_NE(wrong.out, o.out);
            EXPECT_NE(hostile::pixels(file, wrong.out, s).fault, "");
            outcome swapped = entrychanged(o, s, [](std::string &e) {
                if (e.compare(0, 2, e, 4, 2) == 0)
                    return false;
                std::swap_ranges(e.begin(), e.begin() + 2, e.begin() + 4);
                return true;
            });
            if (swapped.out != o.out) {
                EXPECT_NE(hostile::pixels(file, swapped.out, s).fault, "");
                swaps++;
            }
        }
        EXPECT_GT(swaps, 0);

        // The first image of the transparent file as if index 2 were not
        // transparent: its map's red (and at level 3 no mask).
        bytes transparent = hostile::corpusfile("transparent");
        hostile::settings a = incolor(level, true);
        outcome paper = runfile(transparent, a.args());
        ASSERT_EQ(hostile::pixels(transparent, paper.out, a).fault, "");
        bytes unflagged = transparent;
        const bytes flagged{0x21, 0xF9, 4};
        auto found = std::search(unflagged.begin(), unflagged.end(), flagged.begin(), flagged.end());
        ASSERT_NE(found, unflagged.end());
        found[3] &= 0xFE;
        outcome opaque = runfile(unflagged, a.args());
        std::size_t first = paper.out.find("%%EOF\n") + 6, opaquefirst = opaque.out.find("%%EOF\n") + 6;
        std::string red = opaque.out.substr(0, opaquefirst) + paper.out.substr(first);
        ASSERT_EQ(hostile::readdocuments(red, a).fault, "");
        EXPECT_NE(hostile::pixels(transparent, red, a).fault, "");
        // Read without -a: the white entry is not the map's.
        EXPECT_NE(hostile::pixels(transparent, paper.out, incolor(level)).fault, "");

        // The beyond-map file: in its last image (a map of 2 entries, after
        // one of 4 with index 200 transparent), entry 200 white, as if the
        // transparency stayed; and the entries above its map black, as if
        // they did not carry over. Each as the converter writes it for a
        // file where that is so: a graphic control extension of index 200
        // before the last image; the maps before it black above entry 1.
        bytes beyond = hostile::corpusfile("beyondmap");
        outcome b = runfile(beyond, a.args());
        ASSERT_EQ(hostile::pixels(beyond, b.out, a).fault, "");
        std::vector<std::size_t> images = imagestarts(beyond);
        ASSERT_EQ(images.size(), 3u);
        bytes stays = beyond, black = beyond;
        bytes control = extension(0xF9, {bytes{1, 10, 0, 200}});
        stays.insert(stays.begin() + long(images[2]), control.begin(), control.end());
        for (std::size_t k : {images[0], images[1]})
            std::fill(black.begin() + long(k + 10 + 6), black.begin() + long(k + 10 + (3u << ((black[k + 9] & 7) + 1))), 0);
        for (const bytes &f : {stays, black}) {
            std::string forged = lastreplaced(b.out, runfile(f, a.args()).out);
            ASSERT_NE(forged, b.out);
            ASSERT_EQ(hostile::readdocuments(forged, a).fault, "");
            EXPECT_NE(hostile::pixels(beyond, forged, a).fault, "");
        }
    }
}

#if HOSTILE_SANITIZED
// The suite runs the sanitized converter, and is sanitized itself.
TEST(Promise, SanitizedBuildRunsSanitizedProgram)
{
    outcome a = hostile::run(HOSTILE_VORLANT, {"-x"}, "", timeoutms, "", {"ASAN_OPTIONS=help=1"});
    EXPECT_NE(a.err.find("Available flags for AddressSanitizer"), std::string::npos);
    std::ifstream f(HOSTILE_VORLANT, std::ios::binary);
    std::string image((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(image.find("__ubsan_handle_"), std::string::npos)
        << "the converter is not built with UndefinedBehaviorSanitizer";
#if defined(__has_feature)
#if !__has_feature(address_sanitizer)
    ADD_FAILURE() << "the test program is not built with AddressSanitizer";
#endif
#endif
}
#endif

// ---------------------------------------------------------------------------
// The whole truncation space: every prefix of valid files. Each run keeps
// the promise, and what it writes is the start of the whole file's output.

// Samples that giflib refuses, so that their pixels are not compared: it
// reads a zero byte between blocks as a wrong record type, and an extension
// without sub-blocks swallows the byte after it.
bool giflibrefuses(const std::string &name)
{
    return name == "multiblock" || name == "extensions";
}

// The same file run with -fpdf, against the PostScript run `ps`, and its
// pages against giflib's pixels where that run succeeded: what breaks.
std::string pdfbroken(const bytes &file, const outcome &ps, const hostile::settings &s)
{
    return hostile::runpdf(HOSTILE_VORLANT, tempfile(file), file, ps, s, timeoutms, env).broken;
}

// The same file run with -o into a file (one that is there where
// `existing`), against the run `plain` to standard output: what breaks.
std::string outputbroken(const bytes &file, const outcome &plain, const hostile::settings &s,
                         bool existing)
{
    std::vector<std::string> args = s.args();
    args.push_back(tempfile(file));
    return hostile::runoutput(HOSTILE_VORLANT, args, plain, existing, timeoutms, env);
}

// Every prefix of `file`, run with `s`, and with -fpdf too; every other
// one with -o as well. A prefix fails, but under -a one that ends where a
// block would begin, which is whole: its documents are the whole file's
// before that block. The whole file
// has giflib's pixels unless `giflibrefuses` it.
void everyprefix(const bytes &file, const hostile::settings &s, bool compared = true)
{
    outcome whole = runfile(file, s.args());
    ASSERT_EQ(hostile::check(whole, s, &file), "");
    ASSERT_EQ(whole.status, 0);
    hostile::pixelcheck px = hostile::pixels(file, whole.out, s);
    ASSERT_EQ(px.compared, compared) << px.skipped;
    ASSERT_EQ(px.fault, "");
    // The output a prefix shares with the whole file's: all of it, but at
    // level 3 a document cut off after its header has its form's image
    // dictionary where the whole file's chose from the image.
    auto shared = [&](const outcome &o) {
        if (s.level != 3 || !hostile::readdocuments(o.out, s).headeronly)
            return o.out.size();
        const std::string space = ">] setcolorspace\n";
        return o.out.rfind(space) + space.size();
    };
    for (std::size_t n = 0; n < file.size(); n++) {
        bytes prefix(file.begin(), file.begin() + static_cast<long>(n));
        outcome o = runfile(prefix, s.args());
        std::string broken = hostile::check(o, s, &prefix);
        ASSERT_EQ(broken, "") << "prefix of " << n << " bytes";
        ASSERT_EQ(pdfbroken(prefix, o, s), "") << "prefix of " << n << " bytes";
        if (n % 2 == 0)
            ASSERT_EQ(outputbroken(prefix, o, s, n % 4 == 0), "") << "prefix of " << n << " bytes, -o";
        // Under -a a prefix that ends where a block would begin is whole;
        // one that ends inside an image's data may hold all its pixels,
        // and is whole then too (the data after the last pixel dropped).
        // A whole prefix writes the whole file's documents of the images
        // it began, no more and no fewer.
        std::vector<blockat> blocks = blocksof(file);
        bool atblock = false, indata = false;
        int images = 0;
        for (const blockat &b : blocks) {
            atblock = atblock || b.at == n;
            indata = indata || (b.type == 0x2C && b.data > 0 && n >= b.data && n < b.end);
            images += b.type == 0x2C && b.at < n;
        }
        atblock = atblock && s.gif89;
        indata = indata && s.gif89;
        // A prefix cut inside the logical screen or its color map is cut
        // short, under -a as without it.
        if (!indata)
            ASSERT_EQ(o.status, atblock ? 0 : 255) << "prefix of " << n << " bytes";
        if (o.status == 0) {
            ASSERT_EQ(whole.out.compare(0, o.out.size(), o.out), 0) << "prefix of " << n << " bytes";
            ASSERT_EQ(hostile::readdocuments(o.out, s).complete, images) << "prefix of " << n << " bytes";
        }
        if (whole.out.compare(0, shared(o), o.out, 0, shared(o)) == 0)
            continue;
        // A compact document's samples take their form from the block's
        // minimum code size: a prefix that ends before that byte writes the
        // header of a raster that can hold any index. The documents before
        // it are the whole file's, and one byte more writes the whole
        // file's header.
        ASSERT_GT(s.level, 1) << "prefix of " << n << " bytes writes other documents";
        ASSERT_TRUE(hostile::readdocuments(o.out, s).headeronly) << "prefix of " << n << " bytes";
        std::size_t header = o.out.rfind("%%Page: ");
        ASSERT_EQ(whole.out.compare(0, header, o.out, 0, header), 0)
            << "prefix of " << n << " bytes writes other documents";
        bytes more(file.begin(), file.begin() + static_cast<long>(n + 1));
        outcome m = runfile(more, s.args());
        ASSERT_GT(m.out.size(), header) << "prefix of " << n + 1 << " bytes";
        ASSERT_EQ(whole.out.compare(0, shared(m), m.out, 0, shared(m)), 0)
            << "prefix of " << n + 1 << " bytes writes other documents";
    }
}

// Every single-byte change at every position of `file`, run with `s`: a bit
// at the bottom and at the top, all bits, and a zero byte; the lowest bit
// and all bits with -fpdf too. What the program
// accepts and giflib decodes has giflib's pixels; some do, unless giflib
// refuses the file.
void everychange(const bytes &file, const hostile::settings &s, bool compare = true)
{
    long compared = 0;
    for (std::size_t at = 0; at < file.size(); at++)
        for (int change : {0x01, 0x80, 0xFF, 0x100}) {
            bytes f = file;
            f[at] = change == 0x100 ? 0 : static_cast<std::uint8_t>(f[at] ^ change);
            if (f == file)
                continue;
            outcome o = runfile(f, s.args());
            std::string broken = hostile::check(o, s, &f);
            if (broken.empty() && o.status == 0) {
                hostile::pixelcheck px = hostile::pixels(f, o.out, s);
                broken = px.fault;
                compared += px.compared;
            }
            // The PDF run of half the changes: the lowest bit and all bits;
            // and a quarter into a file of -o, the top bit, every other
            // one over a file that is there.
            if (broken.empty() && (change == 0x01 || change == 0xFF))
                broken = pdfbroken(f, o, s);
            if (broken.empty() && change == 0x80)
                broken = outputbroken(f, o, s, at % 2 == 0);
            ASSERT_EQ(broken, "")
                << "byte " << at << (change == 0x100 ? " set to 0" : " xor ") << change;
        }
    if (compare)
        EXPECT_GT(compared, 0);
}

// The whole truncation space: every prefix of valid files. Each run keeps
// the promise, and what it writes is the start of the whole file's output.
class Prefixes : public ::testing::TestWithParam<std::string> {};

TEST_P(Prefixes, EveryPrefixKeepsThePromise)
{
    bytes file = hostile::corpusfile(GetParam());
    everyprefix(file, hostile::optionsfor(file), !giflibrefuses(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Hostile, Prefixes,
                         ::testing::Values("onepixel", "interlaced", "multiblock", "localmaps",
                                           "extensions", "shortblocks", "longstrings",
                                           "widecodes", "widerow", "chains", "tailstring",
                                           "transparent", "controls", "beyondmap"));

class ByteChanges : public ::testing::TestWithParam<std::string> {};

TEST_P(ByteChanges, EveryChangeKeepsThePromise)
{
    bytes file = hostile::corpusfile(GetParam());
    everychange(file, hostile::optionsfor(file), !giflibrefuses(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Hostile, ByteChanges,
                         ::testing::Values("plain", "interlaced", "multiblock", "localmaps",
                                           "extensions", "tailstring", "transparent",
                                           "controls"));

// The same at levels 2 and 3, on files of several blocks, local maps,
// transparent indices and interlaced rows, and the smallest image: every
// prefix ends with the complete compact documents before the cut and the
// bare header of the block it cuts, and every change that is accepted
// decodes to giflib's pixels.
using namedlevel = std::tuple<std::string, int>;

std::string levelname(const ::testing::TestParamInfo<namedlevel> &p)
{
    return std::get<0>(p.param) + "_" + std::to_string(std::get<1>(p.param));
}

hostile::settings optionsat(const bytes &file, int level)
{
    hostile::settings s = hostile::optionsfor(file);
    s.level = level;
    return s;
}

class CompactPrefixes : public ::testing::TestWithParam<namedlevel> {};

TEST_P(CompactPrefixes, EveryPrefixKeepsThePromise)
{
    auto [name, level] = GetParam();
    bytes file = hostile::corpusfile(name);
    everyprefix(file, optionsat(file, level), !giflibrefuses(name));
}

INSTANTIATE_TEST_SUITE_P(Hostile, CompactPrefixes,
                         ::testing::Combine(::testing::Values("onepixel", "interlaced", "multiblock",
                                                              "controls"),
                                            ::testing::Values(2, 3)),
                         levelname);

class CompactChanges : public ::testing::TestWithParam<namedlevel> {};

TEST_P(CompactChanges, EveryChangeKeepsThePromise)
{
    auto [name, level] = GetParam();
    bytes file = hostile::corpusfile(name);
    everychange(file, optionsat(file, level), !giflibrefuses(name));
}

INSTANTIATE_TEST_SUITE_P(Hostile, CompactChanges,
                         ::testing::Combine(::testing::Values("interlaced", "multiblock", "transparent"),
                                            ::testing::Values(2, 3)),
                         levelname);

// In color (-r alone, a level 2 document, and -r -3), on files of local
// maps and transparent indices: the prefixes cut color documents after
// their header, and every change accepted has the color table of its maps
// with the transparent index white.
hostile::settings colorat(const bytes &file, int level)
{
    hostile::settings s = optionsat(file, level);
    s.color = true;
    s.impliedlevel = level == 2;
    return s;
}

class ColorPrefixes : public ::testing::TestWithParam<namedlevel> {};

TEST_P(ColorPrefixes, EveryPrefixKeepsThePromise)
{
    auto [name, level] = GetParam();
    bytes file = hostile::corpusfile(name);
    everyprefix(file, colorat(file, level), !giflibrefuses(name));
}

INSTANTIATE_TEST_SUITE_P(Hostile, ColorPrefixes,
                         ::testing::Values(namedlevel{"multiblock", 2}, namedlevel{"controls", 3}),
                         levelname);

class ColorChanges : public ::testing::TestWithParam<namedlevel> {};

TEST_P(ColorChanges, EveryChangeKeepsThePromise)
{
    auto [name, level] = GetParam();
    bytes file = hostile::corpusfile(name);
    everychange(file, colorat(file, level), !giflibrefuses(name));
}

INSTANTIATE_TEST_SUITE_P(Hostile, ColorChanges,
                         ::testing::Values(namedlevel{"transparent", 2}),
                         levelname);

// A file of ImageMagick's, made here: 89a with a transparent index, read
// with -a; and an 87a file of ours with a graphic control extension that
// sets one, read with -a and without.
TEST(Written, ImageMagickFileWithTransparency)
{
    std::string ppm = tempfile(bytes{'P', '3', '\n', '5', ' ', '3', '\n', '2', '5', '5', '\n'},
                               "pic.ppm");
    {
        // A 5 x 3 picture of four colors, white to become transparent.
        std::ofstream f(ppm, std::ios::app);
        f << "255 255 255  0 0 0  255 0 0  255 255 255  0 0 255\n"
             "0 0 0  255 255 255  255 255 255  255 0 0  0 0 0\n"
             "0 0 255  0 0 255  255 255 255  0 0 0  255 0 0\n";
    }
    std::string gifpath = tempfile({}, "magick.gif");
    std::string command = "/usr/bin/convert '" + ppm + "' -transparent white 'gif:" + gifpath + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    bytes file = hostile::readbytes(gifpath);
    ASSERT_GT(file.size(), 13u);
    ASSERT_EQ(std::string(file.begin(), file.begin() + 6), "GIF89a");
    hostile::settings a;
    a.gif89 = true;
    outcome o = runfile(file, {"-a"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("FF"), std::string::npos);
    everyprefix(file, a);
    everychange(file, a);

    bytes gif87 = transparent87();
    everychange(gif87, a);
    everychange(gif87, {});
}

// ---------------------------------------------------------------------------
// Crafted files.

// 65535 x 65535 declared, a few bytes of body: the header is out, then the
// size check fails, and of the raster only the pages the decoder wrote and
// a few MiB ahead of them are touched; in compact documents and PDF files
// too. So also when the body, from a pipe, decodes to more than the first
// mark of the raster's first touch (8 MiB) and the pipe then keeps the
// program waiting: the threads that touch the raster stay a window (16 MiB)
// ahead of the decoder, however long it waits.
TEST(Crafted, HugeRasterTinyBody)
{
    struct craft {
        const char *what;
        bytes body;
        std::uint8_t flags;
        bool compact; // at levels 2 and 3 too
        int stallms = -1; // from a pipe that stays open this long after the body
    };
    // The longest chain's strings, 8370186 pixels, then its longest string
    // of 4091 pixels 1200 times more: 13279386 pixels in 7.5 KB, and no
    // block terminator after them.
    std::vector<int> farther = chain(2, 4095);
    farther.insert(farther.end(), 1200, 4095);
    bytes unended = imagedata(2, packcodes(farther, 2));
    unended.pop_back();
    std::vector<craft> cases{
        {"three codes", imagedata(2, packcodes({4, 1, 5}, 2)), 0, true},
        {"three codes, interlaced", imagedata(2, packcodes({4, 1, 5}, 2)), 0x40, true},
        {"no image data at all, not even its size", {}, 0, false},
        {"the longest chain", imagedata(2, packcodes(chain(2, 4095), 2)), 0, false},
        {"13 MB of pixels, from a pipe that waits", unended, 0, false, 500},
    };
    for (int level : {1, 2, 3})
        for (const auto &c : cases) {
            if (level > 1 && !c.compact)
                continue;
            SCOPED_TRACE(std::string(c.what) + " at level " + std::to_string(level));
            hostile::settings s = atlevel(level);
            bytes tail = c.body.empty() || c.stallms >= 0 ? bytes{} : bytes{0x3B};
            bytes file = cat({head(), descriptor(65535, 65535, c.flags), c.body, tail});
            outcome o = c.stallms >= 0 ? runstalled(file, s.args(), c.stallms)
                                       : runfile(file, s.args());
            expectfailure(o, "raster has the wrong size", 0, true, s);
            hostile::documents d = hostile::readdocuments(o.out, s);
            EXPECT_EQ(d.width, 65535u);
            EXPECT_EQ(d.height, 65535u);
            // AddressSanitizer writes the shadow of the whole raster when it
            // is freed, 512 MiB of its own; the program itself stays small.
            long limit = HOSTILE_SANITIZED ? 1024 * 1024 : 64 * 1024;
            EXPECT_LT(o.maxrsskib, limit);
            if (c.stallms >= 0)
                std::cout << "[summary] Crafted.HugeRasterTinyBody: " << c.what << ", at level "
                          << level << ": peak resident memory " << o.maxrsskib << " KiB" << std::endl;
            // A PDF run ends the same way, before anything of the file is
            // written.
            if (level == 3) {
                outcome p = runfile(file, hostile::pdfargs(s));
                EXPECT_EQ(p.status, 255);
                EXPECT_EQ(p.err, o.err);
                EXPECT_EQ(p.out, "");
                EXPECT_LT(p.maxrsskib, limit);
            }
        }
}

// Codes that would yield far more pixels than the raster holds: the first
// pixel too many ends the run, and nothing is stored beyond the raster (the
// sanitized build watches every store).
TEST(Crafted, FarMorePixelsThanTheRaster)
{
    std::vector<int> full = chain(2, 4095);
    full.pop_back();
    std::vector<int> repeated = chain(2, 4095);
    for (int i = 0; i < 2000; i++)
        repeated.push_back(4095); // the full table's longest string, again and again
    struct craft {
        const char *what;
        std::uint16_t width, height;
        std::vector<int> codes;
    };
    std::vector<craft> cases{
        {"one pixel, a string of two", 1, 1, {4, 0, 6, 5}},
        {"two pixels, one and then a string of two", 2, 1, {4, 0, 6, 5}},
        {"one pixel, two single pixels", 1, 1, {4, 0, 0, 5}},
        {"two pixels, a string of three", 2, 1, {4, 0, 6, 7, 5}},
        {"4 x 4, the longest chain", 4, 4, chain(2, 4095)},
        {"1000 x 1000, the longest string 2000 times", 1000, 1000, repeated},
        {"4091 x 2046 less the last string", 4091, 2046, full},
    };
    for (const auto &c : cases) {
        bytes data = packcodes(c.codes, 2);
        outcome o = runfile(cat({head(), descriptor(c.width, c.height), imagedata(2, data),
                                 bytes{0x3B}}));
        SCOPED_TRACE(c.what);
        expectfailure(o, "raster has the wrong size", 0, true);
    }
}

// Chains of the greatest length the table allows, and the full table used
// on after it: every pixel comes out.
TEST(Crafted, LongestChains)
{
    struct craft {
        const char *what;
        int mincodesize;
        std::uint16_t width, height;
        std::vector<int> codes;
        std::string digits; // of every pixel
    };
    // Minimum code size 2: strings of 1 to 4091 bytes of pixel 0, then the
    // 4091-byte string twice more while the table is full.
    std::vector<int> two = chain(2, 4095);
    two.insert(two.end(), {4095, 4095, 5});
    // Minimum code size 11: the single-byte entries keep the low 8 bits of
    // their index, so code 2047 is pixel 255; strings of 1 to 2046 bytes.
    std::vector<int> eleven{2048, 2047};
    for (int c = 2050; c <= 4095; c++)
        eleven.push_back(c);
    eleven.push_back(2049);
    std::vector<craft> cases{
        {"minimum code size 2", 2, 4091, 2048, two, hex(gray(graymap(256)[0]))},
        {"minimum code size 11", 11, 2047, 1024, eleven, hex(gray(graymap(256)[255]))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        bytes file = cat({head(graymap(256)), descriptor(c.width, c.height),
                          imagedata(c.mincodesize, packcodes(c.codes, c.mincodesize)),
                          bytes{0x3B}});
        outcome o = runfile(file, {"-e"});
        hostile::settings epsf;
        epsf.epsf = true;
        ASSERT_EQ(hostile::check(o, epsf), "");
        ASSERT_EQ(o.status, 0);
        std::string rows;
        std::string row = rowtext(std::vector<std::string>(c.width, c.digits));
        for (int r = 0; r < c.height; r++)
            rows += row;
        std::size_t start = o.out.find("\nscreen\n") + 8;
        EXPECT_TRUE(o.out.compare(start, std::string::npos, rows + "\n\ngrestore\n") == 0);
    }
}

// A table of 65535 rows for an interlaced image, every row in its place;
// in compact documents, 65535 rows of one pixel in display order.
TEST(Crafted, InterlacedTallestImage)
{
    image im;
    im.width = 1;
    im.height = 65535;
    im.interlaced = true;
    for (unsigned r = 0; r < 65535; r++)
        im.pixels.push_back(static_cast<std::uint8_t>((r * 7 + r / 300) % 4));
    std::vector<rgb> map{{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 255}};
    outcome o = runfile(gif(map, {imageblock(im, 4)}), {"-e"});
    hostile::settings epsf;
    epsf.epsf = true;
    ASSERT_EQ(hostile::check(o, epsf), "");
    ASSERT_EQ(o.status, 0);
    std::string rows;
    for (std::uint8_t p : im.pixels)
        rows += rowtext({hex(gray(map[p]))});
    std::size_t start = o.out.find("\nscreen\n") + 8;
    EXPECT_TRUE(o.out.compare(start, std::string::npos, rows + "\n\ngrestore\n") == 0);

    for (int level : {2, 3}) {
        SCOPED_TRACE(level);
        epsf.level = level;
        outcome c = runfile(gif(map, {imageblock(im, 4)}), {"-e", "-" + std::to_string(level)});
        ASSERT_EQ(hostile::check(c, epsf), "");
        ASSERT_EQ(c.status, 0);
        hostile::pixelcheck p = hostile::pixels(gif(map, {imageblock(im, 4)}), c.out, epsf);
        EXPECT_EQ(p.fault, "");
        EXPECT_EQ(p.pixels, 65535) << p.skipped;
    }
}

// Minimum code sizes outside 2 to 11: the header is out, then the data are
// refused at once.
TEST(Crafted, MinimumCodeSizesOutOfRange)
{
    for (int size : {0, 1, 12, 255}) {
        SCOPED_TRACE(size);
        bytes data{static_cast<std::uint8_t>(size), 3, 0x01, 0x02, 0x03, 0};
        outcome o = runfile(cat({head(), descriptor(2, 2), data, bytes{0x3B}}));
        expectfailure(o, "illegal code in raster data", 0, true);
    }
}

// The input ends inside a local map of 256 entries: nothing of that block is
// written, whatever map came before, however much of the map is there.
TEST(Crafted, LocalMapCutShort)
{
    for (bool global : {false, true})
        for (std::size_t present : {0, 1, 767}) {
            SCOPED_TRACE("global " + std::to_string(global) + ", bytes " +
                         std::to_string(present));
            bytes file = cat({head(global ? graymap(2) : std::vector<rgb>{}),
                              descriptor(4, 4, 0x87), bytes(present, 0x55)});
            expectfailure(runfile(file), "illegal GIF block type", 0, false);
        }
    // After a complete document, the same.
    bytes first = hostile::corpusfile("plain");
    first.pop_back();
    expectfailure(runfile(cat({first, descriptor(4, 4, 0x87)})), "illegal GIF block type", 1,
                  false);
}

// Extension blocks that never end: sub-blocks up to the end of the input,
// or a count with fewer bytes behind it.
TEST(Crafted, EndlessExtensions)
{
    bytes endless{0x21, 0xFE};
    for (int i = 0; i < 4000; i++) {
        endless.push_back(255);
        endless.insert(endless.end(), 255, 0x21);
    }
    bytes image = hostile::corpusfile("plain");
    image.pop_back();
    struct craft {
        const char *what;
        bytes file;
        int documents;
    };
    std::vector<craft> cases{
        {"a megabyte of sub-blocks", cat({head(), endless}), 0},
        {"after an image", cat({image, endless}), 1},
        {"a count and too few bytes", cat({image, bytes{0x21, 0x01, 200, 1, 2, 3}}), 1},
        {"a function code and nothing", cat({head(), bytes{0x21, 0xF9}}), 0},
        {"an introducer and nothing", cat({head(), bytes{0x21}}), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        expectfailure(runfile(c.file), "illegal GIF block type", c.documents, false);
    }
}

// Long runs of zero bytes: between blocks they are passed over, one by one;
// as image data they are codes of 0.
TEST(Crafted, EndlessZeroBytes)
{
    bytes zeros(8 << 20, 0);
    bytes image = hostile::corpusfile("plain");
    image.pop_back();
    bytes screenonly = head();

    outcome passed = runfile(cat({image, zeros, bytes{0x3B}}));
    EXPECT_EQ(hostile::check(passed), "");
    EXPECT_EQ(passed.status, 0);
    EXPECT_EQ(hostile::readdocuments(passed.out).complete, 1);
    EXPECT_EQ(passed.out, runfile(hostile::corpusfile("plain")).out);

    expectfailure(runfile(cat({screenonly, zeros})), "illegal GIF block type", 0, false);

    // Sub-blocks of zero bytes and no end: codes of 0, whose strings grow,
    // until the input ends.
    bytes data{2};
    for (int i = 0; i < 4000; i++) {
        data.push_back(255);
        data.insert(data.end(), 255, 0);
    }
    expectfailure(runfile(cat({screenonly, descriptor(65535, 65535), data})),
                  "raster has the wrong size", 0, true);
    expectfailure(runfile(cat({screenonly, descriptor(10, 10), data})),
                  "raster has the wrong size", 0, true);
}

// A trailer byte as the very first block: nothing to do, and it is done.
TEST(Crafted, TrailerFirst)
{
    for (const bytes &file : {cat({head(), bytes{0x3B}}), cat({head({}), bytes{0x3B, 0x2C, 1}}),
                              cat({signature(), bytes{0, 0, 0, 0, 0x87, 0, 0}, bytes(768, 1),
                                   bytes{0x3B}})}) {
        outcome o = runfile(file);
        EXPECT_EQ(hostile::check(o), "");
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "");
    }
}

// As the fuzz wrapper runs them: a figure whose PDF page would be outside
// PDF's 3 to 14400 points (an image of one pixel in a box 1.125 points
// wide; one of 1 by 200 pixels in a box 1024 inches high), and a file
// without an image, whose PostScript runs succeed with nothing: the PDF
// runs fail with their one line and write nothing, and the promise holds
// (with -o as well).
TEST(Crafted, NoPdfPage)
{
    auto file = [](std::uint8_t aspect, std::uint16_t w, std::uint16_t h) {
        bytes gif = cat({signature(), screen(graymap(4)),
                         imageblock({.width = w, .height = h, .pixels = bytes(std::size_t(w) * h, 1)}, 4),
                         {0x3B}});
        gif[12] = aspect;
        return gif;
    };
    bytes none = cat({signature(), screen(graymap(4)), {0x3B}});
    const std::string limits = "vorlant: PDF page size must be 3 to 14400 points\n";
    for (auto [gif, message] : std::vector<std::pair<bytes, std::string>>{
             {file(0x62, 1, 1), limits}, {file(0x72, 1, 200), limits}, {none, "vorlant: the file holds no image\n"}}) {
        hostile::verdict v = hostile::runinput(HOSTILE_VORLANT, tempfile(gif), timeoutms, env);
        EXPECT_EQ(v.broken, "");
        EXPECT_EQ(v.run.status, 0);
        EXPECT_EQ(v.pdfrun.status, 255);
        EXPECT_EQ(v.pdfrun.err, message);
        EXPECT_EQ(v.pdfrun.out, "");
    }
}

// Standard output on a full device: the one line that says so, exit 255,
// at every level.
TEST(Crafted, FullDevice)
{
    image big;
    big.width = 1000;
    big.height = 700;
    big.pixels.assign(1000 * 700, 2); // 1.4 MB of digits, more than one buffer
    // Noise of 256 colors: about 1 MB of compact data as well, compressed in
    // several chunks.
    image noise;
    noise.width = 1000;
    noise.height = 700;
    std::uint32_t seed = 1;
    for (int i = 0; i < 1000 * 700; i++) {
        seed = seed * 1103515245u + 12345u;
        noise.pixels.push_back(static_cast<std::uint8_t>(seed >> 23));
    }
    struct craft {
        const char *what;
        bytes file;
        int status;
        std::string err;
    };
    std::vector<craft> cases{
        {"a small image", hostile::corpusfile("plain"), 255,
         "vorlant: error writing standard output\n"},
        {"an image larger than the buffer", gif(graymap(4), {imageblock(big, 4)}), 255,
         "vorlant: error writing standard output\n"},
        {"several blocks", hostile::corpusfile("extensions"), 255,
         "vorlant: error writing standard output\n"},
        {"a failure of its own",
         cat({head(), descriptor(3, 2), imagedata(2, packcodes({4, 1, 5}, 2)), bytes{0x3B}}), 255,
         "vorlant: raster has the wrong size\n"},
        {"nothing to write", cat({head(), bytes{0x3B}}), 0, ""},
        {"noise", gif(graymap(256), {imageblock(noise, 256)}), 255,
         "vorlant: error writing standard output\n"},
    };
    for (int level : {1, 2, 3})
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.what) + " at level " + std::to_string(level));
            outcome o = runfile(c.file, atlevel(level).args(), "/dev/full");
            EXPECT_EQ(o.signal, 0);
            EXPECT_FALSE(o.timedout);
            EXPECT_EQ(o.status, c.status);
            EXPECT_EQ(o.err, c.err);
        }
}

// ---------------------------------------------------------------------------
// Every file the fuzzer kept, and the seeds it starts from.

// Each runs as the fuzz wrapper ran it: with the options its aspect byte
// and background index pick, and its pixels checked. The seeds run with
// every document their background index picks: 0 to 2 the default one, -2
// and -3, 3 to 5 the same in color, where -r alone gives level 2.
TEST(Regress, EveryKeptFileKeepsThePromise)
{
    namespace fs = std::filesystem;
    for (const auto &e : fs::directory_iterator(HOSTILE_REGRESS)) {
        if (e.path().extension() != ".gif")
            continue;
        hostile::verdict v = hostile::runinput(HOSTILE_VORLANT, e.path().string(), timeoutms, env);
        EXPECT_EQ(v.broken, "") << e.path();
    }
    struct pick {
        std::uint8_t index;
        std::vector<std::string> args;
        int level;
    };
    const std::vector<pick> picks{{0, {}, 1},     {1, {"-2"}, 2},       {2, {"-3"}, 3},
                                  {3, {"-r"}, 2}, {4, {"-2", "-r"}, 2}, {5, {"-3", "-r"}, 3}};
    for (const auto &s : hostile::corpus())
        for (const pick &p : picks) {
            bytes file = s.file;
            file[11] = p.index;
            hostile::verdict v = hostile::runinput(HOSTILE_VORLANT, tempfile(file), timeoutms, env);
            SCOPED_TRACE(s.name + " with background index " + std::to_string(p.index));
            std::vector<std::string> args = p.args;
            if (file[12] & 0x01)
                args.insert(args.begin(), "-a");
            EXPECT_EQ(v.options.args(), args);
            EXPECT_EQ(v.options.level, p.level);
            EXPECT_EQ(v.broken, "");
            EXPECT_EQ(v.run.status, 0);
            EXPECT_EQ(v.pixels.compared, !giflibrefuses(s.name)) << v.pixels.skipped;
        }
}

} // namespace

// Under -a a file cut inside its logical screen descriptor or its global
// color map is cut short: it fails with one line, not as a whole file of
// no images; under -k too, since nothing of it can be printed.
TEST(Damaged, CutInsideTheScreenFails)
{
    bytes file = gifw::cat({gifw::signature("89a"), gifw::screen(gifw::graymap(4), 3, 2),
                            gifw::imageblock({.width = 3, .height = 2, .pixels = {0, 1, 2, 3, 0, 1}}, 4),
                            {0x3B}});
    for (std::size_t n : {6u, 8u, 12u, 13u + 11u}) {
        bytes prefix(file.begin(), file.begin() + static_cast<long>(n));
        for (std::vector<std::string> args : std::vector<std::vector<std::string>>{{"-a"}, {"-a", "-m"}, {"-k"}}) {
            args.push_back(tempfile(prefix));
            gifw::result r = gifw::run(args);
            EXPECT_EQ(r.status, 255) << n;
            EXPECT_NE(r.err, "") << n;
            EXPECT_EQ(r.out, "") << n;
        }
    }
}
