// vorlant's CUPS filter in CUPS's own chain. cupsfilter, without a CUPS
// server, chooses the filters for a job on a PostScript printer and runs
// them as a print job would, from a folder of this test's own that holds
// the system's MIME files and filters, this build's filter and its
// conversion rule. A few small printers are described here: a gray Level 2
// printer on letter paper, a color Level 3 printer on A4 whose margins
// differ from side to side, a gray Level 1 printer, and gray printers on
// executive paper (which the converter does not know) and with an option
// of the page setup. The document of a job is the converter's own
// document for the options the job and the printer ask for, with the
// PPD's code in its setup and page setup; Ghostscript renders it on the
// printer's paper, the image centred on the page inside the imageable
// area, every image pixel a square of whole device pixels of exactly the
// GIF's color (or its gray on a gray printer).
#include "gifwrite.h"
#include "run.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace gifw;

namespace {

// ---- files and commands

using cupssupport::readfile;
using cupssupport::scratch;

std::string writefile(const std::string &name, const std::string &text)
{
    return tempfile(bytes(text.begin(), text.end()), name);
}

struct ran {
    int status = -1; // exit status, or 128 + signal number
    std::string out, err;
};

// A shell command, its standard output and standard error captured.
ran sh(const std::string &command)
{
    std::string out = scratch() + "/sh.out", err = scratch() + "/sh.err";
    int status = std::system(("( " + command + " ) >'" + out + "' 2>'" + err + "' </dev/null").c_str());
    ran r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = readfile(out);
    r.err = readfile(err);
    return r;
}

// The lines of a text.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> all;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);)
        all.push_back(line);
    return all;
}

bool hasline(const std::string &text, const std::regex &line)
{
    for (const std::string &l : lines(text))
        if (std::regex_match(l, line))
            return true;
    return false;
}

// Whole texts equal; on a difference, where it is and the text around it.
::testing::AssertionResult same(const std::string &seen, const std::string &want)
{
    if (seen == want)
        return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < seen.size() && at < want.size() && seen[at] == want[at])
        at++;
    std::size_t from = at < 200 ? 0 : at - 200;
    auto show = [&](const std::string &s) { return from < s.size() ? s.substr(from, 400) : "<end>"; };
    return ::testing::AssertionFailure() << "texts differ at byte " << at << "; seen " << seen.size()
                                         << " bytes, expected " << want.size() << "\n--- seen:\n"
                                         << show(seen) << "\n--- expected:\n" << show(want);
}

// ---- the printers

// A page size of a PPD: its name, the paper and the imageable area, in
// points.
struct papersize {
    const char *name;
    double width, length;
    double left, bottom, right, top;
};

struct printer {
    const char *name;
    int level;
    bool color;
    bool models;                  // a ColorModel option: RGB or Gray
    std::vector<papersize> sizes; // the first is the default
    std::string options = {};     // more of the PPD: options of its own
};

std::string number(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

std::string pagecode(const papersize &s)
{
    return "<</PageSize[" + number(s.width) + " " + number(s.length) + "]/ImagingBBox null>>setpagedevice";
}

std::string colorcode(const std::string &model)
{
    return "<</ProcessColorModel /Device" + model + ">>setpagedevice";
}

// A ColorModel option: RGB, the default, and a gray model by the name
// `gray`.
std::string colormodels(const std::string &gray)
{
    std::string out = "*OpenUI *ColorModel: PickOne\n*OrderDependency: 10 AnySetup *ColorModel\n";
    out += "*DefaultColorModel: RGB\n";
    for (const std::string &model : {std::string("RGB"), gray})
        out += "*ColorModel " + model + "/" + model + ": \"" + colorcode(model == "RGB" ? "RGB" : "Gray") +
               "\"\n";
    return out + "*CloseUI: *ColorModel\n";
}

std::string ppdtext(const printer &p)
{
    std::string name = p.name;
    std::string out = "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
                      "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n";
    out += "*PCFileName: \"" + name + ".PPD\"\n*Manufacturer: \"Vorlant\"\n";
    out += "*Product: \"(Vorlant " + name + ")\"\n*ModelName: \"Vorlant " + name + "\"\n";
    out += "*ShortNickName: \"Vorlant " + name + "\"\n*NickName: \"Vorlant " + name + "\"\n";
    out += "*PSVersion: \"(3010.000) 0\"\n";
    if (p.level > 0)
        out += "*LanguageLevel: \"" + std::to_string(p.level) + "\"\n";
    out += std::string("*ColorDevice: ") + (p.color ? "True" : "False") + "\n";
    out += std::string("*DefaultColorSpace: ") + (p.color ? "RGB" : "Gray") + "\n";
    out += "*FileSystem: False\n*Throughput: \"1\"\n*LandscapeOrientation: Plus90\n*TTRasterizer: Type42\n";
    const std::string first = p.sizes.front().name;
    for (const char *key : {"PageSize", "PageRegion"}) {
        std::string k = key;
        out += "*OpenUI *" + k + ": PickOne\n*OrderDependency: 10 AnySetup *" + k + "\n";
        out += "*Default" + k + ": " + first + "\n";
        for (const papersize &s : p.sizes)
            out += "*" + k + " " + s.name + "/" + s.name + ": \"" + pagecode(s) + "\"\n";
        out += "*CloseUI: *" + k + "\n";
    }
    out += "*DefaultImageableArea: " + first + "\n";
    for (const papersize &s : p.sizes)
        out += std::string("*ImageableArea ") + s.name + ": \"" + number(s.left) + " " + number(s.bottom) +
               " " + number(s.right) + " " + number(s.top) + "\"\n";
    out += "*DefaultPaperDimension: " + first + "\n";
    for (const papersize &s : p.sizes)
        out += std::string("*PaperDimension ") + s.name + ": \"" + number(s.width) + " " +
               number(s.length) + "\"\n";
    if (p.models)
        out += colormodels("Gray");
    return out + p.options;
}

// A gray Level 2 printer on letter paper, a quarter inch from the sides and
// half an inch from top and bottom.
const printer grayprinter{"gray", 2, false, false, {{"Letter", 612, 792, 18, 36, 594, 756}}};

// A color Level 3 printer on A4 (margins 28 left, 20 right, 30 bottom, 42
// top), with letter paper too (20 left, 12 right, 96 bottom, 92 top), and
// a color model to choose; the same printer without that choice.
const papersize a4{"A4", 595, 842, 28, 30, 575, 800};
const printer colorprinter{"color", 3, true, true, {a4, {"Letter", 612, 792, 20, 96, 600, 700}}};
const printer plaincolor{"plaincolor", 3, true, false, {a4}};
// The printer on A4 whose gray color model is spelled "Grey".
const printer greyprinter{"grey", 3, true, false, {a4}, colormodels("Grey")};

// A gray Level 1 printer on letter paper, with the margins of the gray
// Level 2 printer.
const printer level1printer{"level1", 1, false, false, grayprinter.sizes};

// A printer whose PPD has no *LanguageLevel, which makes it a Level 1
// printer's.
const printer nolevelprinter{"nolevel", 0, false, false, grayprinter.sizes};

// Executive paper, which the converter does not know, with margins of 30
// left, 12 right, 40 bottom and 56 top; letter paper too.
const papersize executive{"Executive", 522, 756, 30, 40, 510, 700};

// An option that the PPD orders into the page setup, on by default.
std::string smoothingcode(bool on)
{
    return std::string("<</PostRenderingEnhance ") + (on ? "true" : "false") + ">>setpagedevice";
}

const std::string smoothing = "*OpenUI *Smoothing/Smoothing: Boolean\n*OrderDependency: 50 PageSetup *Smoothing\n"
                              "*DefaultSmoothing: True\n*Smoothing True/On: \"" + smoothingcode(true) + "\"\n"
                              "*Smoothing False/Off: \"" + smoothingcode(false) + "\"\n*CloseUI: *Smoothing\n";

// Gray printers on executive paper at Level 2, and at Level 1 with the
// page setup option; the gray Level 2 printer on letter paper with it.
const printer executiveprinter{"executive", 2, false, false, {executive, grayprinter.sizes.front()}};
const printer executive1{"executive1", 1, false, false, {executive}, smoothing};
const printer smoothprinter{"smooth", 2, false, false, grayprinter.sizes, smoothing};

std::string ppdfile(const printer &p)
{
    return writefile(std::string(p.name) + ".ppd", ppdtext(p));
}

// The code the PPD gives for one choice of an option, as a DSC feature.
std::string feature(const std::string &option, const std::string &choice, const std::string &code)
{
    return "%%BeginFeature: *" + option + " " + choice + "\n" + code + "\n%%EndFeature\n";
}

std::string pagefeature(const printer &p, const std::string &name)
{
    for (const papersize &s : p.sizes)
        if (name == s.name)
            return feature("PageSize", name, pagecode(s));
    return "no such page size";
}

// ---- cupsfilter

// A filter's program at `at`, where the test runs it from. In the
// sanitizer build the filters run under LeakSanitizer, and libcups leaks
// a few bytes of its own in cupsMarkOptions for options it maps through
// the PPD cache (media, print-color-mode): there `at` is a script that
// runs the program with that leak suppressed (found by the whole stack of
// the allocation, which the fast unwinder does not see through libcups);
// elsewhere a link to it.
std::string runnable(const std::string &program, const std::string &at)
{
    if (CUPS_SANITIZED) {
        static const std::string supp = writefile("lsan.supp", "leak:_ppdCacheCreateWithPPD\n");
        std::ofstream(at) << "#!/bin/sh\nASAN_OPTIONS=fast_unwind_on_malloc=0 LSAN_OPTIONS=suppressions=" << supp
                          << " exec '" << program << "' \"$@\"\n";
        chmod(at.c_str(), 0755);
    } else {
        EXPECT_EQ(symlink(program.c_str(), at.c_str()), 0);
    }
    return at;
}

// The folder of this test's CUPS configuration: root/ (ServerRoot), data/
// (DataDir) with the system's MIME files in data/mime, bin/ (ServerBin)
// with the system's filters in bin/filter, and this build's filter and
// conversion rule beside them. An installed vorlant, if any, is left out.
const std::string &cupsroot()
{
    static const std::string root = [] {
        std::string dir = scratch() + "/cups";
        std::string made = sh("mkdir -p '" + dir + "/root' '" + dir + "/data/mime' '" + dir + "/bin/filter'"
                              " && for f in /usr/share/cups/mime/*; do [ \"${f##*/}\" = vorlant.convs ] ||"
                              " ln -s \"$f\" '" + dir + "/data/mime/'; done"
                              " && for f in /usr/lib/cups/filter/*; do [ \"${f##*/}\" = vorlant ] ||"
                              " ln -s \"$f\" '" + dir + "/bin/filter/'; done"
                              " && cp '" CONVS "' '" + dir + "/data/mime/vorlant.convs' && echo made")
                               .out;
        EXPECT_EQ(made, "made\n") << "the CUPS folders of the test";
        runnable(FILTER, dir + "/bin/filter/vorlant");
        return dir;
    }();
    return root;
}

// The filter as CUPS runs it.
std::string filter()
{
    return cupsroot() + "/bin/filter/vorlant";
}

// The PDF queue's filter, run by hand.
std::string pdffilter()
{
    static const std::string program = [] {
        std::string dir = scratch() + "/pdffilter";
        mkdir(dir.c_str(), 0755);
        return runnable(PDFFILTER, dir + "/vorlantpdf");
    }();
    return program;
}

// The cups-files.conf that points cupsfilter at the folder.
const std::string &cupsconf()
{
    static const std::string conf =
        writefile("cups-files.conf", "ServerRoot " + cupsroot() + "/root\nDataDir " + cupsroot() +
                                         "/data\nServerBin " + cupsroot() + "/bin\nTempDir " + scratch() + "\n");
    return conf;
}

std::string quoted(const std::vector<std::string> &args)
{
    std::string out;
    for (const std::string &a : args)
        out += " '" + a + "'";
    return out;
}

// cupsfilter on a file for printer `p`: `args` between the PPD and the
// file, the job's options (-o, -n) or the types (-i, -m).
ran cupsfilter(const printer &p, const std::string &file, const std::vector<std::string> &args)
{
    return sh(std::string(CUPSFILTER) + " -c '" + cupsconf() + "' -p '" + ppdfile(p) + "'" + quoted(args) +
              " '" + file + "'");
}

// A print job: from a GIF to what the printer gets.
ran job(const printer &p, const std::string &file, std::vector<std::string> options)
{
    options.insert(options.begin(), {"-m", "printer/test"});
    return cupsfilter(p, file, options);
}

// What pstops makes of the converter's document for a job: the PPD's
// code for the job's options in its setup (and that of page options in
// every page's setup); every line of the converter's pages but its DSC
// comments and its count of copies (pstops makes the copies), in order;
// and as many pages as the converter wrote.
struct additions {
    std::vector<std::string> setup, pagesetup;
    int pages;
};

// The texts of every section `name` of a document.
std::vector<std::string> sections(const std::string &out, const std::string &name)
{
    std::vector<std::string> found;
    const std::string begin = "\n%%Begin" + name + "\n", end = "\n%%End" + name + "\n";
    for (std::size_t at = 0; (at = out.find(begin, at)) != std::string::npos;) {
        std::size_t stop = out.find(end, at + 1);
        if (stop == std::string::npos)
            break;
        found.push_back(out.substr(at + begin.size(), stop + 1 - at - begin.size()));
        at = stop;
    }
    return found;
}

::testing::AssertionResult holds(const std::string &text, const std::vector<std::string> &code,
                                 const std::string &name)
{
    long features = 0, held = 0;
    for (const std::string &c : code) {
        if (text.find(c) == std::string::npos)
            return ::testing::AssertionFailure() << "the " << name << " lacks\n" << c << "it holds\n" << text;
        features += c.rfind("%%BeginFeature: ", 0) == 0;
    }
    for (const std::string &l : lines(text))
        held += l.rfind("%%BeginFeature: ", 0) == 0;
    if (held != features)
        return ::testing::AssertionFailure() << "the " << name << " holds other features too:\n" << text;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult withsetup(const std::string &out, const std::string &converted, const additions &add)
{
    std::vector<std::string> setup = sections(out, "Setup"), pagesetup = sections(out, "PageSetup");
    if (setup.size() != 1)
        return ::testing::AssertionFailure() << setup.size() << " setup sections";
    if (auto held = holds(setup[0], add.setup, "setup"); !held)
        return held;
    if (pagesetup.size() != static_cast<std::size_t>(add.pages))
        return ::testing::AssertionFailure() << pagesetup.size() << " page setup sections, expected " << add.pages;
    for (const std::string &page : pagesetup)
        if (auto held = holds(page, add.pagesetup, "page setup"); !held)
            return held;
    std::vector<std::string> seen = lines(out);
    std::size_t at = 0;
    // Of the converter's own run, not its comments, its copies or its
    // request for the paper of -p: the filter's converter leaves the
    // paper to pstops and the PPD (the setup's features above are all).
    for (const std::string &l : lines(converted)) {
        if (l.rfind("%", 0) == 0 || l == "/#copies 1 def" || l.rfind("/setpagedevice where ", 0) == 0)
            continue;
        while (at < seen.size() && seen[at] != l)
            at++;
        if (at == seen.size())
            return ::testing::AssertionFailure() << "the converter's line \"" << l.substr(0, 80) << "\" is not there";
        at++;
    }
    return ::testing::AssertionSuccess();
}

// The converter's options the filter says it ran, without the file.
std::vector<std::string> ranwith(const std::string &err)
{
    for (const std::string &l : lines(err))
        if (l.rfind("DEBUG: vorlant: vorlant ", 0) == 0) {
            std::vector<std::string> args;
            std::istringstream s(l.substr(24));
            for (std::string a; s >> a;)
                args.push_back(a);
            if (!args.empty())
                args.pop_back();
            return args;
        }
    return {};
}

// ---- pictures and pages

struct raster {
    int w = 0, h = 0;
    std::vector<rgb> px;
};

// A PPM (P6) or PGM (P5) file of 8-bit samples.
raster readpnm(const std::string &path)
{
    std::string data = readfile(path);
    std::size_t at = 0;
    auto token = [&]() {
        for (;;) {
            while (at < data.size() && std::isspace(static_cast<unsigned char>(data[at])))
                at++;
            if (at < data.size() && data[at] == '#') {
                at = data.find('\n', at);
                continue;
            }
            break;
        }
        std::size_t from = at;
        while (at < data.size() && !std::isspace(static_cast<unsigned char>(data[at])))
            at++;
        return data.substr(from, at - from);
    };
    std::string magic = token();
    raster r;
    r.w = std::stoi(token());
    r.h = std::stoi(token());
    if (token() != "255" || (magic != "P6" && magic != "P5"))
        return {};
    at++;
    int channels = magic == "P6" ? 3 : 1;
    if (data.size() - at != static_cast<std::size_t>(r.w) * r.h * channels)
        return {};
    for (std::size_t i = at; i < data.size(); i += channels) {
        auto v = [&](int c) { return static_cast<std::uint8_t>(data[i + c]); };
        r.px.push_back(channels == 3 ? rgb{v(0), v(1), v(2)} : rgb{v(0), v(0), v(0)});
    }
    return r;
}

// Ghostscript on a document at 72 dpi, to 24-bit color pages.
std::vector<raster> render(const std::string &text, const std::vector<std::string> &args = {})
{
    static int count = 0;
    std::string dir = scratch() + "/render" + std::to_string(++count);
    mkdir(dir.c_str(), 0755);
    std::string file = writefile("render" + std::to_string(count) + ".ps", text);
    ran r = sh(std::string(GHOSTSCRIPT) + " -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72" +
               quoted(args) + " -sOutputFile='" + dir + "/%03d.ppm' '" + file + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<raster> pages;
    for (int i = 1;; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "/%03d.ppm", i);
        struct stat st;
        if (stat((dir + name).c_str(), &st) != 0)
            break;
        pages.push_back(readpnm(dir + name));
    }
    sh("rm -rf '" + dir + "' '" + file + "'");
    return pages;
}

// Where an image lies on a page: its lower left corner and the size of an
// image pixel, in points, which at 72 dpi are device pixels; turned, a
// quarter turn counterclockwise.
struct placement {
    double pagewidth, pagelength;
    int x, y, k;
    bool turned = false;
};

// The page as it should print: white paper and the image, `colors` in
// display order, `w` x `h`.
raster expected(const placement &p, unsigned w, unsigned h, const std::vector<rgb> &colors)
{
    raster r{static_cast<int>(p.pagewidth), static_cast<int>(p.pagelength), {}};
    r.px.assign(static_cast<std::size_t>(r.w) * r.h, rgb{255, 255, 255});
    int across = static_cast<int>(p.turned ? h : w) * p.k, down = static_cast<int>(p.turned ? w : h) * p.k;
    int top = r.h - p.y - down;
    for (int dy = 0; dy < down; dy++)
        for (int dx = 0; dx < across; dx++) {
            // Turned, the top row runs up the left edge.
            unsigned col = p.turned ? w - 1 - static_cast<unsigned>(dy / p.k) : static_cast<unsigned>(dx / p.k);
            unsigned row = p.turned ? static_cast<unsigned>(dx / p.k) : static_cast<unsigned>(dy / p.k);
            r.px[static_cast<std::size_t>(top + dy) * r.w + p.x + dx] = colors[row * w + col];
        }
    return r;
}

::testing::AssertionResult samepage(const raster &seen, const raster &want)
{
    if (seen.w != want.w || seen.h != want.h)
        return ::testing::AssertionFailure() << "page of " << seen.w << " x " << seen.h << " device pixels, expected "
                                             << want.w << " x " << want.h;
    long differ = 0;
    std::ostringstream first;
    for (std::size_t i = 0; i < seen.px.size(); i++) {
        const rgb &a = seen.px[i], &b = want.px[i];
        if (a.r == b.r && a.g == b.g && a.b == b.b)
            continue;
        if (differ++ == 0)
            first << "at (" << i % static_cast<std::size_t>(seen.w) << ", " << i / static_cast<std::size_t>(seen.w)
                  << ") seen " << int(a.r) << "," << int(a.g) << "," << int(a.b) << " expected " << int(b.r) << ","
                  << int(b.g) << "," << int(b.b);
    }
    if (differ == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differ << " device pixels differ, the first " << first.str();
}

// ---- the GIF files

// 256 colors, no two alike.
const std::vector<rgb> palette = [] {
    std::vector<rgb> map;
    for (unsigned i = 0; i < 256; i++)
        map.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>((i * 71 + 13) & 255),
                       static_cast<std::uint8_t>((i * 151 + 101) & 255)});
    return map;
}();

// Color indices that change from pixel to pixel.
std::vector<std::uint8_t> indices(unsigned w, unsigned h, std::uint32_t seed)
{
    std::vector<std::uint8_t> px(std::size_t(w) * h);
    std::uint32_t s = seed;
    for (auto &p : px) {
        s = s * 1664525u + 1013904223u;
        p = static_cast<std::uint8_t>(s >> 24);
    }
    return px;
}

// What a page shows of an image's indices: the colors of the map, or on a
// gray printer their grays; a transparent index shows the white paper.
std::vector<rgb> shown(const std::vector<std::uint8_t> &px, bool grayed, int transparent = -1)
{
    std::vector<rgb> out;
    for (std::uint8_t i : px) {
        rgb c = palette[i];
        if (grayed) {
            auto g = static_cast<std::uint8_t>(gifw::gray(c));
            c = {g, g, g};
        }
        if (i == transparent)
            c = {255, 255, 255};
        out.push_back(c);
    }
    return out;
}

// A GIF file of `count` images of w x h over the palette, each of its own
// pixels; GIF 89a with a transparent index when one is given.
std::string giffile(const std::string &name, unsigned w, unsigned h, int count, int transparent = -1)
{
    bytes file = cat({signature(transparent >= 0 ? "89a" : "87a"), screen(palette)});
    for (int i = 0; i < count; i++) {
        if (transparent >= 0)
            file = cat({file, extension(0xF9, {{1, 0, 0, static_cast<std::uint8_t>(transparent)}})});
        file = cat({file, imageblock({.width = static_cast<std::uint16_t>(w), .height = static_cast<std::uint16_t>(h),
                                      .pixels = indices(w, h, static_cast<std::uint32_t>(i + 1))})});
    }
    file.push_back(0x3B);
    return tempfile(file, name);
}

// A number as the filter hands it to the converter (any form that reads
// back as the same double will do).
std::string inches(double points)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", points / 72.0);
    return text;
}

} // namespace

// For both printers, CUPS prints a GIF with this filter alone: its
// conversion rule makes it cheaper than CUPS's own image filters, and its
// output is the printer's PostScript.
TEST(Chain, FilterAlone)
{
    std::string file = giffile("chain.gif", 30, 48, 1);
    for (const printer *p : {&grayprinter, &colorprinter, &plaincolor})
        for (const char *to : {"printer/test", "application/vnd.cups-postscript"}) {
            ran r = cupsfilter(*p, file, {"-m", to, "--list-filters"});
            EXPECT_EQ(r.status, 0) << p->name << " " << to << ": " << r.err;
            EXPECT_EQ(r.out, "vorlant\n") << p->name << " " << to;
        }
}

// Print jobs: the document is the converter's document for the options
// the printer and the job ask for, with the PPD's code in its setup and
// page setup and the bounding boxes where the image lies on the paper,
// and every page Ghostscript renders of it is exactly the page expected.
struct jobcase {
    const char *name;
    const printer *p;
    std::vector<std::string> options; // the job's, for cupsfilter
    unsigned w, h;                    // each image's size
    int images;
    std::vector<std::string> args;     // the converter's, without the file
    std::vector<std::string> features; // PPD code in the setup
    placement at;
    int copies = 1;
    int transparent = -1;
    std::vector<std::string> pagesetup = {}; // code in every page's setup
};

void PrintTo(const jobcase &c, std::ostream *os)
{
    *os << c.name;
}

class Jobs : public ::testing::TestWithParam<jobcase> {};

TEST_P(Jobs, Print)
{
    const jobcase &c = GetParam();
    std::string file = giffile(std::string(c.name) + ".gif", c.w, c.h, c.images, c.transparent);
    ran r = job(*c.p, file, c.options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(hasline(r.err, std::regex("ERROR:.*"))) << r.err;

    EXPECT_EQ(ranwith(r.err), c.args);
    std::vector<std::string> args = c.args;
    args.push_back(file);
    result converted = run(args);
    ASSERT_EQ(converted.status, 0) << converted.err;
    EXPECT_TRUE(withsetup(r.out, converted.out, {c.features, c.pagesetup, c.images}));

    // The place expected: centred in the imageable area.
    int across = static_cast<int>(c.at.turned ? c.h : c.w) * c.at.k;
    int down = static_cast<int>(c.at.turned ? c.w : c.h) * c.at.k;
    auto size = std::find_if(c.p->sizes.begin(), c.p->sizes.end(), [&](const papersize &s) {
        return s.width == c.at.pagewidth && s.length == c.at.pagelength;
    });
    ASSERT_NE(size, c.p->sizes.end());
    EXPECT_EQ(2 * c.at.x + across, size->left + size->right);
    EXPECT_EQ(2 * c.at.y + down, size->bottom + size->top);

    bool grayed = std::find(c.args.begin(), c.args.end(), "-r") == c.args.end();
    std::vector<raster> pages = render(r.out);
    ASSERT_EQ(pages.size(), static_cast<std::size_t>(c.images * c.copies));
    for (std::size_t i = 0; i < pages.size(); i++) {
        std::size_t image = i / static_cast<std::size_t>(c.copies);
        raster want = expected(c.at, c.w, c.h,
                               shown(indices(c.w, c.h, static_cast<std::uint32_t>(image + 1)), grayed, c.transparent));
        EXPECT_TRUE(samepage(pages[i], want)) << "page " << i + 1;
    }
}

namespace {

// The converter's options: the box the image's size on the sheet, in
// inches.
std::vector<std::string> with(std::vector<std::string> a, double w, double h, const std::vector<std::string> &b)
{
    a.push_back("-w" + inches(w));
    a.push_back("-h" + inches(h));
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<std::string> letter = {"-a", "-m", "-pletter"};
const std::vector<std::string> onA4 = {"-a", "-m", "-pa4"};

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::string letterfeature = pagefeature(grayprinter, "Letter");
const std::string a4feature = feature("PageSize", "A4", pagecode(a4));
const std::string rgbfeature = feature("ColorModel", "RGB", colorcode("RGB"));
const std::string grayfeature = feature("ColorModel", "Gray", colorcode("Gray"));
const std::string executivefeature = feature("PageSize", "Executive", pagecode(executive));
const std::string smoothfeature = feature("Smoothing", "True", smoothingcode(true));

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Table, Jobs,
    ::testing::Values(
        // 30 x 48 in the gray printer's 576 x 720 imageable area: upright
        // 15 points a pixel, turned 12.
        jobcase{"grayUpright", &grayprinter, {}, 30, 48, 1, with(letter, 450, 720, {"-2", "-c1"}), {letterfeature},
                {612, 792, 81, 36, 15}},
        jobcase{"grayLandscape", &grayprinter, {"-o", "landscape"}, 30, 48, 1, with(letter, 576, 360, {"-2", "-l", "-c1"}),
                {letterfeature}, {612, 792, 18, 216, 12, true}},
        jobcase{"grayOrientation4", &grayprinter, {"-o", "orientation-requested=4"}, 30, 48, 1,
                with(letter, 576, 360, {"-2", "-l", "-c1"}), {letterfeature}, {612, 792, 18, 216, 12, true}},
        // 48 x 30: turned 15 points a pixel, upright 12; turned unless asked.
        jobcase{"grayTurnedByShape", &grayprinter, {}, 48, 30, 1, with(letter, 450, 720, {"-2", "-l", "-c1"}),
                {letterfeature}, {612, 792, 81, 36, 15, true}},
        jobcase{"grayOrientation3", &grayprinter, {"-o", "orientation-requested=3"}, 48, 30, 1,
                with(letter, 576, 360, {"-2", "-c1"}), {letterfeature}, {612, 792, 18, 216, 12}},
        // Not turned when the landscape option says no.
        jobcase{"grayLandscapeFalse", &grayprinter, {"-o", "landscape=false"}, 48, 30, 1,
                with(letter, 576, 360, {"-2", "-c1"}), {letterfeature}, {612, 792, 18, 216, 12}},
        jobcase{"grayLandscapeNo", &grayprinter, {"-o", "landscape=no"}, 48, 30, 1, with(letter, 576, 360, {"-2", "-c1"}),
                {letterfeature}, {612, 792, 18, 216, 12}},
        jobcase{"grayLandscapeOff", &grayprinter, {"-o", "landscape=Off"}, 48, 30, 1,
                with(letter, 576, 360, {"-2", "-c1"}), {letterfeature}, {612, 792, 18, 216, 12}},
        jobcase{"grayThreeImages", &grayprinter, {}, 30, 48, 3, with(letter, 450, 720, {"-2", "-c1"}), {letterfeature},
                {612, 792, 81, 36, 15}},
        // 77 x 110 in the color printer's 547 x 770 imageable area on A4,
        // 7 points a pixel, in its middle.
        jobcase{"color", &colorprinter, {}, 77, 110, 1, with(onA4, 539, 770, {"-3", "-r", "-c1"}), {a4feature, rgbfeature},
                {595, 842, 32, 30, 7}},
        // Copies made by pstops.
        jobcase{"colorTwoCopies", &colorprinter, {"-n", "2"}, 77, 110, 1, with(onA4, 539, 770, {"-3", "-r", "-c1"}),
                {a4feature, rgbfeature}, {595, 842, 32, 30, 7}, 2},
        jobcase{"colorTransparent", &colorprinter, {}, 77, 110, 1, with(onA4, 539, 770, {"-3", "-r", "-c1"}),
                {a4feature, rgbfeature}, {595, 842, 32, 30, 7}, 1, 7},
        // 110 x 77: turned 7 points a pixel, upright 4.97.
        jobcase{"colorTurnedByShape", &colorprinter, {}, 110, 77, 1, with(onA4, 539, 770, {"-3", "-r", "-l", "-c1"}),
                {a4feature, rgbfeature}, {595, 842, 32, 30, 7, true}},
        jobcase{"colorThreeImages", &colorprinter, {}, 110, 77, 3, with(onA4, 539, 770, {"-3", "-r", "-l", "-c1"}),
                {a4feature, rgbfeature}, {595, 842, 32, 30, 7, true}},
        // Gray on the color printer, as the job or the color model asks
        // (CUPS takes the job's monochrome for the color model's Gray).
        jobcase{"colorPrinterMonochrome", &colorprinter, {"-o", "print-color-mode=monochrome"}, 77, 110, 1,
                with(onA4, 539, 770, {"-3", "-c1"}), {a4feature, grayfeature}, {595, 842, 32, 30, 7}},
        jobcase{"plainColorPrinterMonochrome", &plaincolor, {"-o", "print-color-mode=monochrome"}, 77, 110, 1,
                with(onA4, 539, 770, {"-3", "-c1"}), {a4feature}, {595, 842, 32, 30, 7}},
        jobcase{"colorPrinterGrayModel", &colorprinter, {"-o", "ColorModel=Gray"}, 77, 110, 1,
                with(onA4, 539, 770, {"-3", "-c1"}), {a4feature, grayfeature}, {595, 842, 32, 30, 7}},
        // Letter paper on the color printer: 100 x 151 in its 580 x 604
        // imageable area, 4 points a pixel, the height deciding.
        jobcase{"colorOnLetter", &colorprinter, {"-o", "media=Letter"}, 100, 151, 1,
                with(letter, 400, 604, {"-3", "-r", "-c1"}), {pagefeature(colorprinter, "Letter"), rgbfeature},
                {612, 792, 110, 96, 4}},
        // Option code of the page setup in every page's setup.
        jobcase{"pageSetup", &smoothprinter, {}, 30, 48, 2, with(letter, 450, 720, {"-2", "-c1"}), {letterfeature},
                {612, 792, 81, 36, 15}, 1, -1, {smoothfeature}},
        // A Level 1 printer gets the plain documents, which the filter
        // makes the pages of one document for pstops.
        jobcase{"level1", &level1printer, {}, 30, 48, 2, {"-a", "-pletter", "-w6.25", "-h10", "-c1"}, {letterfeature},
                {612, 792, 81, 36, 15}},
        jobcase{"noLevel", &nolevelprinter, {}, 30, 48, 2, {"-a", "-pletter", "-w6.25", "-h10", "-c1"}, {letterfeature},
                {612, 792, 81, 36, 15}},
        // 30 x 44 in the executive paper's 480 x 660 imageable area, 15
        // points a pixel: letter paper's document, every page moved to
        // its place.
        jobcase{"executive", &executiveprinter, {}, 30, 44, 2, with({"-a", "-m"}, 450, 660, {"-2", "-c1"}),
                {executivefeature}, {522, 756, 45, 40, 15}},
        jobcase{"executiveLevel1", &executive1, {}, 30, 44, 2, with({"-a"}, 450, 660, {"-c1"}), {executivefeature},
                {522, 756, 45, 40, 15}, 1, -1, {smoothfeature}}),
    [](const auto &info) { return std::string(info.param.name); });

// A broken GIF: the filter fails with an ERROR: line and exit status 1,
// having written the pages before the broken image, and cupsfilter
// reports the filter's failure and fails too. Run by hand, the filter
// reads the file named or standard input alike.
TEST(Filter, BrokenImage)
{
    bytes file = cat({signature(), screen(palette),
                      imageblock({.width = 30, .height = 48, .pixels = indices(30, 48, 1)}),
                      imagehead({.width = 30, .height = 48}), imagedata(8, packcodes({256, 1, 300}, 8)), {0x3B}});
    std::string name = tempfile(file, "broken.gif");
    ran r = job(grayprinter, name, {});
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(hasline(r.err, std::regex("ERROR: vorlant: broken\\.gif: illegal code in the data of image 2"))) << r.err;
    EXPECT_TRUE(hasline(r.err, std::regex("ERROR: vorlant \\(PID [0-9]+\\) stopped with status 1"))) << r.err;

    result converted = run({"-a", "-m", "-pletter", "-w6.25", "-h10", "-2", "-c1", name});
    EXPECT_EQ(converted.status, 255);
    EXPECT_EQ(converted.err, "vorlant: " + name + ": illegal code in the data of image 2\n");

    std::string command = "PPD='" + ppdfile(grayprinter) + "' '" + filter() + "' 7 user title 1 ''";
    std::string first;
    for (const std::string &input : {" '" + name + "'", " < '" + name + "'"}) {
        ran direct = sh(command + input);
        EXPECT_EQ(direct.status, 1) << input;
        std::vector<std::string> said = lines(direct.err);
        ASSERT_FALSE(said.empty()) << input;
        EXPECT_EQ(said.back(), "ERROR: vorlant: title: illegal code in the data of image 2") << input;
        // The first page whole, as pstops made it.
        EXPECT_NE(direct.out.find("%%Page: 1 1\n"), std::string::npos) << input;
        EXPECT_NE(direct.out.find(converted.out.substr(converted.out.find("\n/alternatehalftone"),
                                                       converted.out.find("%%Page: 2 2") -
                                                           converted.out.find("\n/alternatehalftone"))),
                  std::string::npos)
            << input;
        if (first.empty())
            first = direct.out;
        EXPECT_TRUE(same(direct.out, first)) << input;
    }

    std::string notgif = writefile("notgif.gif", "BM, a bitmap\n");
    ran refused = sh(command + " '" + notgif + "'");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(lines(refused.err).back(), "ERROR: vorlant: file is not a GIF file");
    EXPECT_EQ(refused.out, "");
    ran typed = cupsfilter(grayprinter, notgif, {"-i", "image/gif", "-m", "printer/test"});
    EXPECT_NE(typed.status, 0);
    EXPECT_TRUE(hasline(typed.err, std::regex("ERROR: vorlant: file is not a GIF file"))) << typed.err;
}

// One program under three names: its kind comes from the name it was
// executed by (here the links beside it in the build), not from argv[0],
// which CUPS sets to the queue's name; the usage line names the kind. Under
// any other name it refuses every job, and says so to CUPS.
TEST(Filter, KindByExecutedName)
{
    struct named {
        const char *program, *name;
    };
    for (const named &n : {named{FILTER, "vorlant"}, named{PDFFILTER, "vorlantpdf"},
                           named{RASTERFILTER, "vorlantraster"}}) {
        for (const char *queue : {"vorlant", "vorlantpdf", "vorlantraster", "office"}) {
            ran r = sh(std::string("bash -c 'exec -a ") + queue + " \"$0\"' '" + n.program + "'");
            EXPECT_EQ(r.status, 1) << n.program << " as " << queue;
            EXPECT_EQ(r.err, std::string("Usage: ") + n.name + " job-id user title copies options [file]\n")
                << n.program << " as " << queue;
            EXPECT_EQ(r.out, "");
        }
    }
    const std::string gif = giffile("named.gif", 30, 48, 1);
    for (const char *other : {"vorlantps", "vorlant.bin", "filter"}) {
        std::string link = scratch() + "/named-" + other;
        mkdir(link.c_str(), 0755);
        link += std::string("/") + other;
        ASSERT_EQ(symlink(FILTER, link.c_str()), 0) << link;
        ran r = sh("bash -c 'exec -a vorlant \"$0\" 7 user title 1 \"\" \"$1\"' '" + link + "' '" + gif + "'");
        EXPECT_EQ(r.status, 1) << other;
        EXPECT_EQ(r.err, std::string("ERROR: vorlant: this filter was run as \"") + other +
                             "\"; it must be run as vorlant, vorlantpdf or vorlantraster, which choose the "
                             "queue's kind\n")
            << other;
        EXPECT_EQ(r.out, "") << other;
    }
}

// Standard input is spooled first: the filter turns an image by its shape
// as it does for a file it is given.
TEST(Filter, StandardInputAsFile)
{
    std::string name = giffile("wide.gif", 48, 30, 1);
    std::string command = "PPD='" + ppdfile(colorprinter) + "' '" + filter() + "' 7 user title 1 ''";
    ran named = sh(command + " '" + name + "'"), piped = sh(command + " < '" + name + "'");
    EXPECT_EQ(named.status, 0);
    EXPECT_EQ(piped.status, 0);
    EXPECT_NE(named.out.find("90 rotate"), std::string::npos);
    EXPECT_TRUE(same(piped.out, named.out));
}

namespace {

// pstops and pdftopdf stood in for by a script in a folder of filters of
// the test's own, which the filter runs from CUPS_SERVERBIN: one that
// passes the document on as it gets it (pstops's on standard input,
// pdftopdf's the file named after the options), and one that fails at
// once, reading nothing.
std::string standin(const std::string &name, const std::string &script)
{
    std::string dir = scratch() + "/" + name;
    sh("mkdir -p '" + dir + "/filter'");
    for (const char *program : {"pstops", "pdftopdf"}) {
        std::string file = dir + "/filter/" + program;
        std::ofstream(file) << "#!/bin/sh\n" << script << "\n";
        chmod(file.c_str(), 0755);
    }
    return dir;
}

const std::string &passing()
{
    static const std::string dir = standin("passing", "[ $# -lt 6 ] || exec cat \"$6\"\nexec cat");
    return dir;
}

const std::string &failing()
{
    static const std::string dir = standin("failing", "exit 1");
    return dir;
}

// The numbers of every %%BoundingBox and %%PageBoundingBox line of a
// document.
std::vector<std::vector<double>> boxes(const std::string &text)
{
    std::vector<std::vector<double>> all;
    for (const std::string &l : lines(text)) {
        double b[4];
        if ((l.rfind("%%BoundingBox: ", 0) == 0 || l.rfind("%%PageBoundingBox: ", 0) == 0) &&
            std::sscanf(l.c_str() + l.find(' '), "%lf %lf %lf %lf", &b[0], &b[1], &b[2], &b[3]) == 4)
            all.push_back({b[0], b[1], b[2], b[3]});
    }
    return all;
}

// 1200 x 1200 pixels of noise: a document of 2 MB, more than the pipe to
// pstops and the buffer before it hold (1 MiB and 64 KiB).
std::string noisefile()
{
    return giffile("noise.gif", 1200, 1200, 1);
}

std::string portraitfile()
{
    return giffile("portrait.gif", 77, 110, 1);
}

std::string tallfile()
{
    return giffile("tall.gif", 30, 48, 1);
}

// The filter run by hand, as CUPS runs it, with a stand-in pstops or
// pdftopdf (whose output is the filter's) and the PPD of a printer, on a
// GIF named or on standard input, under a limit of prlimit's. It ends with
// its exit status, never a signal, and its last line on standard error;
// the spooled copy of standard input and the converter's PDF are removed,
// the converter's options are those for the job and printer, and every
// bounding box lies inside the imageable area of the printer's first
// paper, where a job's pages are given exactly where the image lies on
// the sheet, in whole points around it. A PDF queue's job that succeeds
// prints a whole PDF; one that fails without a page prints nothing.
struct filtercase {
    const char *name;
    const printer *p;
    std::string options; // the job's
    std::string (*gif)();
    bool piped; // on standard input
    const std::string &(*pstops)(); // its folder
    int status;
    std::string last;             // the last line on standard error, or empty for any
    std::vector<std::string> args; // the converter's, or empty for any
    bool pdf = false;              // the PDF queue's filter
    std::string limit = {};        // prlimit's options
    std::vector<double> pagebox = {}; // every page's bounding box, or empty for any
    bool nothing = false;          // nothing printed
};

void PrintTo(const filtercase &c, std::ostream *os)
{
    *os << c.name;
}

class Filtered : public ::testing::TestWithParam<filtercase> {};

} // namespace

TEST_P(Filtered, Run)
{
    const filtercase &c = GetParam();
    std::string file = c.gif();
    // A folder of its own for the spooled copy.
    std::string spool = scratch() + "/spool-" + c.name;
    ASSERT_EQ(sh("mkdir -p '" + spool + "'").status, 0);
    // Without a core file for a converter that a limit ends.
    std::string limited = c.limit.empty() ? "" : "prlimit --core=0 " + c.limit + " ";
    ran r = sh("TMPDIR='" + spool + "' CUPS_SERVERBIN='" + c.pstops() + "' PPD='" + ppdfile(*c.p) + "' " + limited +
               "'" + (c.pdf ? pdffilter() : filter()) + "' 7 user title 1 '" + c.options + "'" +
               (c.piped ? " < '" : " '") + file + "'");
    EXPECT_EQ(r.status, c.status) << r.err;
    std::vector<std::string> said = lines(r.err);
    ASSERT_FALSE(said.empty());
    if (!c.last.empty())
        EXPECT_EQ(said.back(), c.last) << r.err;
    EXPECT_EQ(sh("ls -A '" + spool + "'").out, "") << "the spooled copy is left";
    if (!c.args.empty())
        EXPECT_EQ(ranwith(r.err), c.args);
    if (c.nothing)
        EXPECT_EQ(r.out.size(), 0u) << "printed";
    if (c.pdf && c.status == 0) {
        EXPECT_EQ(r.out.rfind("%PDF-", 0), 0u);
        EXPECT_EQ(r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 6)), "%%EOF\n");
    }
    if (!c.pagebox.empty()) {
        std::vector<std::vector<double>> pages;
        for (const std::string &l : lines(r.out))
            if (l.rfind("%%PageBoundingBox: ", 0) == 0)
                pages.push_back(boxes(l).at(0));
        EXPECT_FALSE(pages.empty()) << "no %%PageBoundingBox";
        for (const std::vector<double> &b : pages)
            EXPECT_EQ(b, c.pagebox);
    }
    const papersize &paper = c.p->sizes.front();
    std::vector<std::vector<double>> all = boxes(r.out);
    if (c.status == 0 && !c.pdf)
        EXPECT_FALSE(all.empty()) << "no bounding boxes";
    for (const std::vector<double> &b : all)
        EXPECT_TRUE(b[0] >= paper.left && b[1] >= paper.bottom && b[2] <= paper.right && b[3] <= paper.top)
            << "a bounding box " << b[0] << " " << b[1] << " " << b[2] << " " << b[3]
            << " outside the imageable area";
}

INSTANTIATE_TEST_SUITE_P(
    Table, Filtered,
    ::testing::Values(
        // pstops fails without reading the document: the filter says so,
        // and does not die of writing to a pipe that no one reads.
        filtercase{"pstopsFails", &grayprinter, "", noisefile, false, failing, 1,
                   "ERROR: vorlant: pstops failed"},
        filtercase{"pstopsFailsStandardInput", &grayprinter, "", noisefile, true, failing, 1,
                   "ERROR: vorlant: pstops failed"},
        // The gray model by another spelling.
        filtercase{"greyModel", &greyprinter, "ColorModel=Grey", portraitfile, false, passing, 0, "",
                   with(onA4, 539, 770, {"-3", "-c1"})},
        // Covering the imageable area, 19.2 points a pixel, clipped to it:
        // the boxes too.
        filtercase{"clippedBoxes", &grayprinter, "print-scaling=fill", tallfile, true, passing, 0, "",
                   with(letter, 30 * (576.0 / 30), 48 * (576.0 / 30), {"-2", "-c1"})},
        // A third of the fitted size, 4.95 points a pixel, centred: the
        // image from 231.75 277.2 to 380.25 514.8.
        filtercase{"scaledBoxes", &grayprinter, "scaling=33", tallfile, false, passing, 0, "",
                   with(letter, 30 * 4.95, 48 * 4.95, {"-2", "-c1"}), false, "", {231, 277, 381, 515}},
        // A PDF queue's job: pdftopdf gets the converter's whole PDF.
        filtercase{"pdf", &grayprinter, "", tallfile, false, passing, 0, "",
                   {"-a", "-fpdf", "-pletter", "-w6.25", "-h10", "-c1"}, true},
        filtercase{"pdfStandardInput", &grayprinter, "", tallfile, true, passing, 0, "", {}, true},
        // pdftopdf fails: so does the job.
        filtercase{"pdftopdfFails", &grayprinter, "", tallfile, false, failing, 1, "ERROR: vorlant: pdftopdf failed",
                   {}, true},
        // The converter ended by a signal in the middle of its PDF (by the
        // limit of the size of a file, as a full disk might end it): its
        // half file goes nowhere, and the job fails.
        filtercase{"pdfConverterKilled", &grayprinter, "", noisefile, false, passing, 1,
                   "ERROR: vorlant: ended by signal " + std::to_string(SIGXFSZ), {}, true, "--fsize=65536", {},
                   true}),
    [](const auto &info) { return std::string(info.param.name); });

namespace {

// A process's state letter (R, S, T...), or 0 when it is gone.
char state(pid_t pid)
{
    std::string stat = readfile("/proc/" + std::to_string(pid) + "/stat");
    std::size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : 0;
}

std::string exe(pid_t pid)
{
    char target[4096];
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "";
}

// Whether a process has a handler of its own for a signal.
bool handles(pid_t pid, int signal)
{
    std::istringstream status(readfile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0;
    return false;
}

// Of `count` children of `parent`, the one that runs the parent's own
// program (forked, not run anew), the others having run theirs; or 0.
pid_t forked(pid_t parent, std::size_t count)
{
    std::string p = std::to_string(parent);
    std::istringstream children(readfile("/proc/" + p + "/task/" + p + "/children"));
    std::vector<pid_t> own, others;
    for (pid_t child; children >> child;)
        (exe(child) == exe(parent) ? own : others).push_back(child);
    return own.size() == 1 && own.size() + others.size() == count ? own[0] : 0;
}

// Wait up to 10 s for `done`.
bool within(const std::function<bool()> &done)
{
    for (int i = 0; i < 10000; i++) {
        if (done())
            return true;
        usleep(1000);
    }
    return done();
}

} // namespace

// SIGTERM, which CUPS sends to cancel a job, while the converter is at
// work, on a PostScript queue and on a PDF queue: the filter ends the
// converter at once and removes its temporary files. The test holds the
// converter stopped in the middle of a large image while it cancels; the
// converter, which this process inherits when the filter has ended, dies
// of SIGTERM as soon as it runs again.
TEST(Filter, CancelDuringConversion)
{
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::string gif = noisefile(), standins = passing();
    for (bool pdf : {false, true}) {
        SCOPED_TRACE(pdf ? "PDF queue" : "PostScript queue");
        std::string spool = scratch() + "/cancel-" + (pdf ? "pdf" : "ps");
        ASSERT_EQ(mkdir(spool.c_str(), 0755), 0);
        std::string program = pdf ? PDFFILTER : FILTER;
        pid_t f = fork();
        if (f == 0) {
            setenv("TMPDIR", spool.c_str(), 1);
            setenv("CUPS_SERVERBIN", standins.c_str(), 1);
            unsetenv("PPD");
            int null = open("/dev/null", O_RDWR);
            for (int fd : {0, 1, 2})
                dup2(null, fd);
            execl(program.c_str(), program.c_str(), "7", "user", "title", "1", "", gif.c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        ASSERT_GT(f, 0);
        pid_t converter = 0;
        // The converter, and on a PostScript queue pstops.
        ASSERT_TRUE(within([&] { return (converter = forked(f, pdf ? 1 : 2)) > 0; })) << "no converter";
        // The converter stopped at work, past its start in the filter's
        // code (where it still has the filter's handler of SIGTERM), the
        // filter waiting for its output.
        EXPECT_TRUE(within([&] {
            kill(converter, SIGSTOP);
            while (state(converter) != 'T' && state(converter) != 0)
                usleep(100);
            if (!handles(converter, SIGTERM) && state(f) == 'S')
                return true;
            kill(converter, SIGCONT);
            return false;
        })) << "converter " << state(converter) << ", filter " << state(f);
        kill(f, SIGTERM);
        int status = 0;
        EXPECT_EQ(waitpid(f, &status, 0), f);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "filter status " << status;
        kill(converter, SIGCONT);
        EXPECT_EQ(waitpid(converter, &status, 0), converter);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
            << "the converter " << (WIFSIGNALED(status) ? "died of signal " : "ended with status ")
            << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
        // pstops's stand-in, killed, inherited too.
        while (waitpid(-1, nullptr, 0) > 0)
            ;
        EXPECT_EQ(sh("ls -A '" + spool + "'").out, "") << "temporary files left";
    }
}

// A document of pages written by the converter's -m is a proper DSC
// document for CUPS: pstops alone takes it to the printer's PostScript
// and keeps its three pages, each printing its image exactly.
TEST(Pstops, PagesKept)
{
    std::string gif = giffile("pages.gif", 30, 48, 3);
    result converted = run({"-m", "-2", "-w5", "-h8", gif});
    ASSERT_EQ(converted.status, 0) << converted.err;
    std::string file = writefile("pages.ps", converted.out);
    std::vector<std::string> types = {"-i", "application/postscript", "-m", "application/vnd.cups-postscript"};
    ran list = cupsfilter(grayprinter, file, plus(types, {"--list-filters"}));
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, "pstops\n");

    ran r = cupsfilter(grayprinter, file, types);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> all = lines(r.out);
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string &l) { return l.rfind("%%Page: ", 0) == 0; }), 3);
    std::size_t trailer = r.out.rfind("%%Trailer\n");
    ASSERT_NE(trailer, std::string::npos);
    EXPECT_NE(r.out.find("\n%%Pages: 3\n", trailer), std::string::npos) << r.out.substr(trailer);

    // The 360 x 576 box centred on letter paper, 12 points a pixel.
    std::vector<raster> pages = render(r.out);
    ASSERT_EQ(pages.size(), 3u);
    for (std::size_t i = 0; i < pages.size(); i++)
        EXPECT_TRUE(samepage(pages[i], expected({612, 792, 126, 108, 12}, 30, 48,
                                                shown(indices(30, 48, static_cast<std::uint32_t>(i + 1)), true))))
            << "page " << i + 1;
}
