// The command line as users meet it, on real files: --help and --version,
// several files into one document of pages or one PDF (each page as that
// file's own run makes it, rendered by Ghostscript), the messages that
// name the file that failed, -o written whole or not at all (signals
// included), the values of -p, -f and -o as the next argument, and the
// paper that -p names, which Ghostscript puts the page on whatever its
// own default paper.
#include "pdfread.h"
#include "tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tools;
namespace fs = std::filesystem;

namespace {

const std::string usageline = "usage: vorlant [-els] [-c{copies}] [-w{width}] [-h{height}] [file]\n";

gifw::result run(const std::vector<std::string> &args, const std::string &stdinfile = "")
{
    return gifw::run(args, stdinfile);
}

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A small fixture of each thing a file could leave to the next one, were
// it carried over: a tall image (the box the images before refitted), an
// image of 2 colors whose pixels go beyond its map (the gray table's
// entries above it), a file that ends with a transparent index for an
// image that never comes, and one without any color map.
std::string tallbeyond()
{
    std::vector<std::uint8_t> px(8 * 16);
    for (std::size_t i = 0; i < px.size(); i++)
        px[i] = static_cast<std::uint8_t>(i % 8);
    return gifw::tempfile(gifw::cat({gifw::signature(), gifw::screen({}, 8, 16),
                                     gifw::imageblock({.width = 8, .height = 16, .pixels = px,
                                                       .localmap = {{200, 0, 0}, {0, 0, 200}}, .mincodesize = 3}),
                                     {0x3B}}),
                          "tallbeyond.gif");
}

std::string endsinvisible()
{
    std::vector<std::uint8_t> px(30 * 20);
    for (std::size_t i = 0; i < px.size(); i++)
        px[i] = static_cast<std::uint8_t>(i * 7 % 256);
    return gifw::tempfile(gifw::cat({gifw::signature("89a"), gifw::screen(gifw::graymap(256)),
                                     gifw::imageblock({.width = 30, .height = 20, .pixels = px}),
                                     gifw::graphiccontrol(1, 0), {0x3B}}),
                          "endsinvisible.gif");
}

std::string nomap()
{
    return gifw::tempfile(gifw::cat({gifw::signature(), gifw::screen({}, 4, 4),
                                     gifw::imageblock({.width = 4, .height = 4, .pixels = std::vector<std::uint8_t>(16),
                                                       .mincodesize = 2}),
                                     {0x3B}}),
                          "nomap.gif");
}

std::string noimage()
{
    return gifw::tempfile(gifw::cat({gifw::signature(), gifw::screen(gifw::graymap(4)), {0x3B}}), "none.gif");
}

// A real file cut inside its image data.
std::string cut(const std::string &file)
{
    bytes b = readfile(file);
    b.resize(b.size() / 2);
    return gifw::tempfile(b, "cut.gif");
}

// The files of the several-file runs: real files of other shapes, two of
// them GIF 89a with a transparent index, and the fixtures between them.
std::vector<std::string> manyfiles()
{
    const realset &real = realfiles();
    return {real.opaque.at(0), endsinvisible(), tallbeyond(), SAMPLES "/transparent.gif",
            real.transparent.at(0), SAMPLES "/sample.gif", tallbeyond()};
}

// The pages of a document of pages (-m): the text of each from its
// %%Page: line, without that line, to the next page or the trailer.
std::vector<std::string> pagetexts(const std::string &out)
{
    std::vector<std::string> pages;
    std::size_t at = out.find("%%Page: ");
    while (at != std::string::npos) {
        std::size_t body = out.find('\n', at) + 1;
        std::size_t next = out.find("\n%%Page: ", body);
        std::size_t end = next != std::string::npos ? next + 1 : out.find("%%Trailer\n", body);
        if (end == std::string::npos)
            end = out.size();
        pages.push_back(out.substr(body, end - body));
        at = next != std::string::npos ? next + 1 : std::string::npos;
    }
    return pages;
}

// Ghostscript's pages of a document, at a low resolution.
std::vector<page> rendered(const std::string &text)
{
    rendering r = gs(text, {"-sDEVICE=ppmraw", "-r18"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.pages;
}

// Renderings of the same pages, pixel for pixel.
::testing::AssertionResult samepages(const std::vector<page> &got, const std::vector<page> &want)
{
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " pages rendered, not " << want.size();
    for (std::size_t n = 0; n < got.size(); n++)
        if (got[n].w != want[n].w || got[n].h != want[n].h || got[n].c != want[n].c)
            return ::testing::AssertionFailure() << "page " << n + 1 << " renders otherwise";
    return ::testing::AssertionSuccess();
}

} // namespace

// --help names every option with its value form, and says what -a is for;
// --version names the version. Any other argument of two hyphens is the
// usage line, and the first option that fails decides, as ever.
TEST(Help, EveryOption)
{
    gifw::result help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    for (const char *option : {"-a", "-e", "-l", "-s", "-cN", "-wW", "-hH", "-2, -3", "-r", "-m", "-p PAPER",
                               "-f FORMAT", "-o OUT", "--help", "--version"})
        EXPECT_NE(help.out.find(std::string("\n  ") + option + " "), std::string::npos) << option;
    EXPECT_NE(help.out.find("89a"), std::string::npos);
    EXPECT_NE(help.out.find("unknown GIF version number"), std::string::npos);

    gifw::result version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "");
    EXPECT_TRUE(std::regex_match(version.out, std::regex("vorlant [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << version.out;

    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"--helpme"}, {"--HELP"}, {"--"}, {"--usage"}, {"-x", "--help"}}) {
        gifw::result r = run(args);
        EXPECT_EQ(r.status, 255) << joined(args);
        EXPECT_EQ(r.err, usageline) << joined(args);
        EXPECT_EQ(r.out, "") << joined(args);
    }
    gifw::result copies = run({"-c0", "--help"});
    EXPECT_EQ(copies.status, 255);
    EXPECT_EQ(copies.err, "vorlant: #copies must be > 0\n");
    EXPECT_EQ(run({"--help", "-c0"}).out, help.out);
    // Full standard output: the help that is not written is a failure.
    for (const char *option : {"--help", "--version"}) {
        shout full = sh(shq(gifw::program()) + " " + option + " > /dev/full");
        EXPECT_EQ(full.status, 255);
        EXPECT_EQ(full.err, "vorlant: error writing standard output\n");
    }
}

// The commands of the help's examples work as they stand on real GIF 89a
// files, the names they use being such files.
TEST(Help, ExamplesWork)
{
    std::string help = run({"--help"}).out;
    std::string dir = path("examples");
    fs::create_directory(dir);
    const realset &real = realfiles();
    fs::copy_file(real.transparent.at(0), dir + "/picture.gif");
    fs::copy_file(real.transparent.at(1), dir + "/figure.gif");
    fs::copy_file(SAMPLES "/transparent.gif", dir + "/third.gif");
    std::size_t examples = 0;
    for (std::size_t at = help.find("\n  vorlant "); at != std::string::npos; at = help.find("\n  vorlant ", at + 1)) {
        std::string line = help.substr(at + 3, help.find('\n', at + 1) - at - 3);
        std::string command = line.substr(0, line.find("  "));
        command = std::regex_replace(command, std::regex("\\| lpr"), "> printed.ps");
        shout r = sh("cd " + shq(dir) + " && " + shq(gifw::program()) + command.substr(7));
        EXPECT_EQ(r.status, 0) << command << ": " << r.err;
        EXPECT_EQ(r.err, "") << command;
        examples++;
    }
    EXPECT_EQ(examples, 3u);
    EXPECT_EQ(pdfread::read(readtext(dir + "/all.pdf")).pages.size(), 3u);
}

// Several files under -m and -f: every file's images, in order, each page
// exactly as that file's own run makes it (as text in a document of pages,
// as PDF objects and as Ghostscript renders both), so that nothing one
// file leaves carries over into the next: not the box its images refitted,
// not the gray table's entries above a smaller map, not a transparent
// index for an image that never came.
TEST(SeveralFiles, EachPageAsItsOwnRun)
{
    std::vector<std::string> files = manyfiles();
    long pages = 0;
    for (std::vector<std::string> options : std::vector<std::vector<std::string>>{
             {"-a", "-m"}, {"-a", "-m", "-3", "-r"}, {"-a", "-m", "-pa4", "-l"}}) {
        SCOPED_TRACE(joined(options));
        gifw::result all = run(plus(options, files));
        ASSERT_EQ(all.status, 0) << all.err;
        std::vector<std::string> got = pagetexts(all.out), want;
        std::vector<page> gotpx = rendered(all.out), wantpx;
        for (const std::string &f : files) {
            gifw::result own = run(plus(options, {f}));
            ASSERT_EQ(own.status, 0) << f << ": " << own.err;
            for (const std::string &p : pagetexts(own.out))
                want.push_back(p);
            for (const page &p : rendered(own.out))
                wantpx.push_back(p);
        }
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t n = 0; n < got.size(); n++)
            EXPECT_EQ(got[n], want[n]) << "page " << n + 1;
        EXPECT_NE(all.out.find("%%Pages: " + std::to_string(want.size()) + "\n"), std::string::npos);
        EXPECT_TRUE(samepages(gotpx, wantpx));
        pages += static_cast<long>(got.size());
    }
    for (std::vector<std::string> options :
         std::vector<std::vector<std::string>>{{"-a", "-fpdf"}, {"-a", "-fpdfa", "-r", "-e", "-w2"}}) {
        SCOPED_TRACE(joined(options));
        std::string file = path("all.pdf");
        gifw::result all = gifw::run(plus(options, files), "", file);
        ASSERT_EQ(all.status, 0) << all.err;
        pdfread::file got = pdfread::read(readtext(file));
        ASSERT_EQ(got.fault, "");
        std::vector<pdfread::page> want;
        std::vector<page> gotpx = pdfrender(file, "gs", 18), wantpx;
        for (const std::string &f : files) {
            std::string one = path("one.pdf");
            gifw::result own = gifw::run(plus(options, {f}), "", one);
            ASSERT_EQ(own.status, 0) << f << ": " << own.err;
            for (const pdfread::page &p : pdfread::read(readtext(one)).pages)
                want.push_back(p);
            for (const page &p : pdfrender(one, "gs", 18))
                wantpx.push_back(p);
        }
        ASSERT_EQ(got.pages.size(), want.size());
        for (std::size_t n = 0; n < want.size(); n++) {
            const pdfread::page &a = got.pages[n], &b = want[n];
            EXPECT_TRUE(std::equal(a.box, a.box + 4, b.box) && a.content == b.content && a.im.samples == b.im.samples &&
                        a.im.lookup == b.im.lookup && a.im.bits == b.im.bits && a.im.mask == b.im.mask)
                << "page " << n + 1;
        }
        EXPECT_TRUE(samepages(gotpx, wantpx));
        pages += static_cast<long>(want.size());
    }
    std::cout << "[summary] " << testname() << ": files " << files.size() << ", pages compared " << pages
              << std::endl;
}

// A file that cannot be read or fails: its message names it, the status
// is 255, and what was written stays whole: the pages before, the
// document of pages without its trailer as after any failure, the PDF
// ended with them. A run of one file keeps its messages (under -a those of
// a damaged file name it); the default documents of several files follow
// one another.
TEST(SeveralFiles, FailuresNameTheFile)
{
    const std::string a = realfiles().opaque.at(1), b = SAMPLES "/sample.gif";
    const std::string missing = path("missing.gif"), broken = cut(realfiles().opaque.at(0));
    const std::string notgif = gifw::tempfile(gifw::bytes{'G', 'I', 'X', '8', '7', 'a'}, "notgif.gif");
    const std::string none = noimage(), mapless = nomap();
    struct failcase {
        std::vector<std::string> files;
        std::string message; // "vorlant: " and the named file's message
        std::size_t before;  // the files whose pages come before the failure
    };
    const std::string absent = "No such file or directory";
    const std::vector<failcase> table = {
        {{a, missing}, missing + ": " + absent, 1},
        {{a, b, missing}, missing + ": " + absent, 2},
        {{missing, a}, missing + ": " + absent, 0},
        {{a, notgif, b}, notgif + ": file is not a GIF file", 1},
        {{a, broken}, broken + ": the file ends inside image 1", 1},
        {{b, mapless}, mapless + ": no colormap present for image", 1},
        {{none, none}, "the files hold no image", 0},
    };
    for (std::vector<std::string> options : std::vector<std::vector<std::string>>{{"-a", "-fpdf"}, {"-a", "-m"}})
        for (const failcase &c : table) {
            if (options[1] == "-m" && c.message == "the files hold no image")
                continue; // a document of no pages is nothing, as ever
            SCOPED_TRACE(joined(options) + " " + joined(c.files));
            gifw::result r = run(plus(options, c.files));
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.err, "vorlant: " + c.message + "\n");
            std::vector<std::string> before(c.files.begin(), c.files.begin() + long(c.before));
            if (c.before == 0) {
                EXPECT_EQ(r.out, "");
                continue;
            }
            gifw::result whole = run(plus(options, before));
            ASSERT_EQ(whole.status, 0);
            if (options[1] == "-m") {
                // The pages before, and of the file that failed inside an
                // image at most the header of its page.
                std::string pages = whole.out.substr(0, whole.out.rfind("%%Trailer\n"));
                EXPECT_TRUE(r.out.compare(0, pages.size(), pages) == 0);
                EXPECT_TRUE(r.out.size() == pages.size() || r.out.compare(pages.size(), 8, "%%Page: ") == 0);
                continue;
            }
            std::string file = path("failed.pdf");
            writefile(file, r.out);
            EXPECT_EQ(sh("qpdf --check " + shq(file)).status, 0);
            pdfread::file got = pdfread::read(r.out), want = pdfread::read(whole.out);
            ASSERT_EQ(got.fault, "");
            ASSERT_EQ(got.pages.size(), want.pages.size());
            for (std::size_t n = 0; n < got.pages.size(); n++)
                EXPECT_EQ(got.pages[n].im.samples, want.pages[n].im.samples);
        }

    // One file under -m and -f: the messages of a run of one.
    for (const char *format : {"-fpdf", "-m"}) {
        EXPECT_EQ(run({"-a", format, missing}).err, "vorlant: " + absent + "\n");
        EXPECT_EQ(run({"-a", format, broken}).err, "vorlant: " + broken + ": the file ends inside image 1\n");
    }
    gifw::result one = run({"-fpdf", none});
    EXPECT_EQ(one.status, 255);
    EXPECT_EQ(one.err, "vorlant: the file holds no image\n");
    EXPECT_EQ(one.out, "");
    EXPECT_EQ(run({"-fpdf", none, b}).out, run({"-fpdf", b}).out);

    // The default documents of several files follow one another, each
    // file's exactly as its own run writes them: a GIF 87a, and with -a a
    // real file. A file that fails ends the run after the documents
    // before, named; options after the files count as before them.
    for (std::vector<std::string> options :
         std::vector<std::vector<std::string>>{{b}, {"-2", b}, {"-a", "-e", "-3", "-r", a}}) {
        gifw::result first = run(options);
        ASSERT_EQ(first.status, 0);
        std::vector<std::string> flags(options.begin(), options.end() - 1);
        gifw::result second = run(plus(flags, {b}));
        ASSERT_EQ(second.status, 0);
        gifw::result r = run(plus(options, {b}));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.out == first.out + second.out) << joined(options) << " then " << b;
        r = run(plus(options, {missing}));
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, "vorlant: " + missing + ": " + absent + "\n");
        EXPECT_TRUE(r.out == first.out) << joined(options) << " then " << missing;
        r = run(plus(options, {notgif, b}));
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, "vorlant: " + notgif + ": file is not a GIF file\n");
        EXPECT_TRUE(r.out == first.out) << joined(options) << " then " << notgif;
        for (const char *later : {"-m", "-fpdf"}) {
            gifw::result want = run(plus({later}, options));
            ASSERT_EQ(want.status, 0);
            r = run(plus(options, {later}));
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(r.out == want.out) << joined(options) << " then " << later;
        }
    }
}

namespace {

// The names in a folder, in order.
std::vector<std::string> names(const std::string &dir)
{
    std::vector<std::string> n;
    for (const fs::directory_entry &e : fs::directory_iterator(dir))
        n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
}

mode_t modeof(const std::string &file)
{
    struct stat st {};
    stat(file.c_str(), &st);
    return st.st_mode & 07777;
}

} // namespace

// -o writes the file whole or not at all: on success exactly what standard
// output would have held (and standard output nothing), with the mode a new
// file gets or the mode of the file it replaces; on any failure no file, or
// the old one as it was; and nothing else is left beside it.
TEST(Output, WholeOrNothing)
{
    const std::string gif = realfiles().transparent.at(0), broken = cut(realfiles().opaque.at(0));
    const std::string missing = path("missing.gif");
    for (std::vector<std::string> options : std::vector<std::vector<std::string>>{{"-a"}, {"-a", "-fpdf"}, {"-a", "-m", "-3"}}) {
        SCOPED_TRACE(joined(options));
        gifw::result plain = run(plus(options, {gif}));
        ASSERT_EQ(plain.status, 0);
        std::string dir = path("out");
        fs::create_directory(dir);
        const std::string out = dir + "/out.file";

        // A new file, with the mode the umask leaves; through -oFILE too.
        for (const char *mask : {"022", "077"}) {
            fs::remove(out);
            shout r = sh("umask " + std::string(mask) + " && " + shq(gifw::program()) + " " + joined(options) +
                         " -o " + shq(out) + " " + shq(gif));
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(readtext(out) == plain.out);
            EXPECT_EQ(modeof(out), 0666 & ~std::stoul(mask, nullptr, 8)) << mask;
            EXPECT_EQ(names(dir), std::vector<std::string>{"out.file"});
        }
        gifw::result attached = run(plus(options, {"-o" + out, gif}));
        EXPECT_EQ(attached.status, 0);
        EXPECT_TRUE(readtext(out) == plain.out);

        // An old file keeps its mode when it is replaced, and stays as it
        // was when the run fails, at any point.
        writefile(out, std::string("the old file\n"));
        chmod(out.c_str(), 0640);
        for (const std::string &bad : {missing, broken}) {
            for (std::vector<std::string> files : std::vector<std::vector<std::string>>{{bad}, {gif, bad}}) {
                gifw::result r = run(plus(options, plus({"-o", out}, files)));
                EXPECT_EQ(r.status, 255);
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(r.err, run(plus(options, files)).err);
                EXPECT_EQ(readtext(out), "the old file\n");
                EXPECT_EQ(modeof(out), 0640u);
                EXPECT_EQ(names(dir), std::vector<std::string>{"out.file"});
            }
        }
        gifw::result r = run(plus(options, {"-o", out, gif}));
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(readtext(out) == plain.out);
        EXPECT_EQ(modeof(out), 0640u);

        // A failure leaves no new file.
        fs::remove(out);
        EXPECT_EQ(run(plus(options, {"-o", out, broken})).status, 255);
        EXPECT_EQ(names(dir), std::vector<std::string>{});
    }

    // A name that is no regular file is written as it is; one that cannot
    // be made is named in the message; -o needs a value.
    EXPECT_EQ(run({"-a", "-o", "/dev/null", gif}).status, 0);
    gifw::result full = run({"-a", "-o", "/dev/full", gif});
    EXPECT_EQ(full.status, 255);
    EXPECT_EQ(full.err, "vorlant: error writing /dev/full\n");
    const std::string nowhere = path("nofolder") + "/out.ps";
    gifw::result made = run({"-a", "-o", nowhere, gif});
    EXPECT_EQ(made.status, 255);
    EXPECT_EQ(made.err, "vorlant: " + nowhere + ": No such file or directory\n");
    // After the file -o is read as before it: alone it has no value; with
    // one it writes the file.
    gifw::result bare = run({"-a", gif, "-o"});
    EXPECT_EQ(bare.status, 255);
    EXPECT_EQ(bare.err, usageline);
    EXPECT_EQ(bare.out, "");
    const std::string after = path("after.ps");
    gifw::result later = run({"-a", gif, "-o", after});
    EXPECT_EQ(later.status, 0);
    EXPECT_EQ(later.out, "");
    EXPECT_TRUE(readtext(after) == run({"-a", gif}).out);
    gifw::result last = run({"-a", "-o"}, gif);
    EXPECT_EQ(last.status, 255);
    EXPECT_EQ(last.err, usageline);
}

// The last steps of -o failing, with the shim FAILCALL loads: an fsync
// that fails (the disk could not write the file back) fails the run with
// the file's name before the file is put in place, and a rename that
// fails (the old file immutable) names the file; either way the old file
// stays as it was, whole, and no temporary file is left beside it.
TEST(Output, LastStepsFail)
{
    if (TOOLS_SANITIZED)
        GTEST_SKIP() << "the sanitizers' runtime must come first among the preloaded libraries";
    const std::string gif = SAMPLES "/sample.gif";
    struct failcase {
        const char *call, *message;
    };
    for (const failcase &c : {failcase{"fsync", "error writing "}, failcase{"rename", ""}}) {
        SCOPED_TRACE(c.call);
        std::string dir = path(std::string("fail") + c.call);
        fs::create_directory(dir);
        const std::string out = dir + "/out.ps";
        writefile(out, std::string("the old file\n"));
        shout r = sh(std::string("FAILCALL=") + c.call + " LD_PRELOAD=" + shq(FAILCALL) + " " +
                     shq(gifw::program()) + " -a -o " + shq(out) + " " + shq(gif));
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "vorlant: " + std::string(c.message) + out +
                             (*c.message == '\0' ? ": Operation not permitted\n" : "\n"));
        EXPECT_TRUE(readtext(out) == "the old file\n") << "the old file was replaced";
        EXPECT_EQ(names(dir), std::vector<std::string>{"out.ps"});
    }
}

// Out of memory under -o: the one line, and no file. (A sanitized build
// keeps its shadow memory out of such a limit, so it runs without one.)
TEST(Output, OutOfMemory)
{
    if (TOOLS_SANITIZED)
        GTEST_SKIP() << "a limit of address space does not suit AddressSanitizer";
    bytes big = gifw::cat({gifw::signature(), gifw::screen(gifw::graymap(4)),
                           gifw::imagehead({.width = 65535, .height = 65535}), {2, 2, 0x4C, 0x01, 0, 0x3B}});
    std::string gif = gifw::tempfile(big, "big.gif");
    for (const char *format : {"-3", "-fpdf"}) {
        std::string dir = path("oom");
        fs::create_directory(dir);
        shout r = sh("ulimit -v 1000000 && " + shq(gifw::program()) + " " + format + " -o " + shq(dir + "/out") +
                     " " + shq(gif));
        EXPECT_EQ(r.status, 255) << format;
        EXPECT_EQ(r.err, "vorlant: not enough memory for image\n") << format;
        EXPECT_EQ(names(dir), std::vector<std::string>{}) << format;
    }
}

// SIGTERM, SIGINT and SIGHUP in the middle of a run of -o end it by that
// signal, remove its temporary file and leave the old file as it was.
TEST(Output, SignalsRemoveTheTemporaryFile)
{
    bytes gif = readfile(realfiles().opaque.at(0));
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        std::string dir = path("signal");
        fs::create_directory(dir);
        const std::string out = dir + "/out.ps";
        writefile(out, std::string("the old file\n"));
        int in[2];
        ASSERT_EQ(pipe(in), 0);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(in[0], STDIN_FILENO);
            close(in[0]);
            close(in[1]);
            execl(gifw::program(), gifw::program(), "-a", "-o", out.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(in[0]);
        // Half the file, then wait for the temporary file beside the old one.
        ASSERT_EQ(write(in[1], gif.data(), gif.size() / 2), static_cast<ssize_t>(gif.size() / 2));
        for (int i = 0; i < 1000 && names(dir).size() < 2; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(names(dir).size(), 2u);
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        close(in[1]);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(names(dir), std::vector<std::string>{"out.ps"});
        EXPECT_EQ(readtext(out), "the old file\n");
    }
}

// -p, -f and -o take their value as the next argument too; -c, -w and -h
// keep theirs attached, and alone they take the latest longer option's
// text. -p alone as the last argument keeps that reading.
TEST(Values, NextArgument)
{
    const std::string gif = SAMPLES "/sample.gif";
    EXPECT_EQ(run({"-p", "a4", "-f", "pdf", gif}).out, run({"-pa4", "-fpdf", gif}).out);
    EXPECT_EQ(run({"-f", "pdfa", "-p", "A5", "-e", gif}).out, run({"-fpdfa", "-pA5", "-e", gif}).out);
    std::string a = path("a.ps"), b = path("b.ps");
    EXPECT_EQ(run({"-o", a, "-p", "legal", gif}).status, 0);
    EXPECT_EQ(run({"-o" + b, "-plegal", gif}).status, 0);
    EXPECT_EQ(readtext(a), readtext(b));
    // -c alone has no value text here: the 3 after it is the file operand.
    gifw::result c = run({"-c", "3", gif});
    EXPECT_EQ(c.status, 255);
    EXPECT_EQ(c.err, "vorlant: #copies must be > 0\n");
    EXPECT_EQ(run({"-w2", "-p", "a4", "-c", gif}).out, run({"-pa4", "-c2", gif}).out);
    // -w alone likewise; the 3 is the first of two files, and the message
    // names it.
    gifw::result w = run({"-w", "3", gif});
    EXPECT_EQ(w.status, 255);
    EXPECT_EQ(w.err, "vorlant: 3: No such file or directory\n");
    EXPECT_EQ(w.out, "");
    EXPECT_EQ(run({"-pa5", "-p"}, gif).out, run({"-pa5"}, gif).out);
    EXPECT_EQ(run({"-fpdf", "-f"}, gif).out, run({"-fpdf"}, gif).out);
    gifw::result bad = run({"-f", "eps", gif});
    EXPECT_EQ(bad.status, 255);
    EXPECT_EQ(bad.err, "vorlant: unknown output format\n");
}

// Under -p a document names its paper and asks for it: Ghostscript, whose
// own paper is letter, prints an A4 document on A4, the image in the
// middle, exactly as on its own A4 paper; and the other way round. With
// the page size fixed (as on a Level 1 printer, which skips the request),
// the page prints as it did before the request.
TEST(Paper, CentredWhateverTheDefault)
{
    const std::string gif = realfiles().opaque.at(1);
    struct papercase {
        const char *paper, *other;
        int width, height; // points
    };
    long pages = 0;
    for (const papercase &c : {papercase{"a4", "letter", 595, 842}, papercase{"letter", "a4", 612, 792},
                               papercase{"a5", "letter", 420, 595}})
        for (std::vector<std::string> options : std::vector<std::vector<std::string>>{{}, {"-3"}, {"-m", "-2"}, {"-l", "-r"}}) {
            SCOPED_TRACE(std::string(c.paper) + " " + joined(options));
            std::string doc = run(plus(options, {"-a", std::string("-p") + c.paper, gif})).out;
            rendering mine = gs(doc, {"-sDEVICE=ppmraw", "-r36", std::string("-sPAPERSIZE=") + c.paper, "-dFIXEDMEDIA"});
            rendering other = gs(doc, {"-sDEVICE=ppmraw", "-r36", std::string("-sPAPERSIZE=") + c.other});
            ASSERT_EQ(mine.status, 0) << mine.err;
            ASSERT_EQ(other.status, 0) << other.err;
            ASSERT_EQ(mine.pages.size(), 1u);
            ASSERT_EQ(other.pages.size(), 1u);
            EXPECT_NEAR(mine.pages[0].w, c.width / 2.0, 1);
            EXPECT_NEAR(mine.pages[0].h, c.height / 2.0, 1);
            EXPECT_EQ(other.pages[0].w, mine.pages[0].w);
            EXPECT_EQ(other.pages[0].h, mine.pages[0].h);
            EXPECT_TRUE(other.pages[0].c == mine.pages[0].c) << "not as on its own paper";
            // On the other paper, fixed: the page of the document without
            // the request, which is the document before it was made.
            std::string before = std::regex_replace(doc, std::regex("%%DocumentMedia: [^\n]*\n|%%BeginSetup\n[^]*?%%EndSetup\n"), "");
            rendering fixed = gs(doc, {"-sDEVICE=ppmraw", "-r36", std::string("-sPAPERSIZE=") + c.other, "-dFIXEDMEDIA"});
            rendering old = gs(before, {"-sDEVICE=ppmraw", "-r36", std::string("-sPAPERSIZE=") + c.other, "-dFIXEDMEDIA"});
            ASSERT_EQ(fixed.pages.size(), 1u);
            ASSERT_EQ(old.pages.size(), 1u);
            EXPECT_TRUE(fixed.pages[0].c == old.pages[0].c);
            EXPECT_NE(before, doc);
            pages += 4;
        }
    // Not in a figure, and never without -p.
    for (std::vector<std::string> options : std::vector<std::vector<std::string>>{{"-e", "-pa4"}, {}, {"-3", "-m"}})
        EXPECT_EQ(run(plus(plus({"-a"}, options), {gif})).out.find("setpagedevice"), std::string::npos)
            << joined(options);
    std::cout << "[summary] " << testname() << ": pages rendered " << pages << std::endl;
}
