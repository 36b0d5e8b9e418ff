// vorlant -d: jobs sent straight to emulated printers, with no scheduler.
// CUPS's ippeveprinter plays printers that take only PDF, only PWG raster
// (in color, and on both sides of the sheet), only Apple raster (URF, in
// gray) and PostScript; each keeps every document it receives. Against
// every document stands the same job through the project's CUPS queue for
// that printer: the filter, run as CUPS runs it, with the PPD that
// cups-filters' driverless makes from the same printer's attributes. A
// raster must be the same byte for byte; a PDF or a PostScript document
// (which the queue passes through pdftopdf or pstops) the same pixel for
// pixel, rendered by Ghostscript. The job attributes the printer kept
// (copies, sides, media, print-color-mode) are read back from it.
//
// A small printer of the test's own (testprinter.py) answers absurd
// attributes, refuses documents and reads slowly, for the failures: each
// ends in one line naming the printer, status 255, or in a job printed
// with a safe default. A job interrupted while it is sent is canceled on
// the printer.
//
// ippeveprinter needs DNS-SD: avahi runs on a D-Bus bus of its own, all of
// it in network and mount namespaces of the test's own, as root; without
// root the tests are skipped.
#include "gifwrite.h"
#include "run.h"
#include "support.h"

#include <cups/cups.h>
#include <cups/raster.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace gifw;

namespace {

using cupssupport::busdaemons;
using cupssupport::listening;
using cupssupport::ran;
using cupssupport::rasterpage;
using cupssupport::readraster;
using cupssupport::readfile;
using cupssupport::sh;
using cupssupport::shellword;
using cupssupport::spawn;
using cupssupport::startbus;
using cupssupport::waitready;

void writefile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The emulated printers: what each takes (ippeveprinter's options), the
// filter its CUPS queue runs and the final type CUPS gives it, and the
// extension of the documents it keeps.
struct printer {
    const char *name;
    std::vector<std::string> takes;
    const char *filter, *type, *extension;
    int port = 0;
    std::string dir, ppd;
};

std::vector<printer> printers = {
    {"pdf", {"-f", "application/pdf", "-F", "application/pdf", "-s", "600,600"}, "vorlantpdf", "application/pdf",
     "pdf"},
    {"pwg", {"-f", "image/pwg-raster", "-F", "image/pwg-raster", "-s", "10,10"}, "vorlantraster", "image/pwg-raster",
     "pwg"},
    {"duplex", {"-f", "image/pwg-raster", "-F", "image/pwg-raster", "-s", "10,10", "-2"}, "vorlantraster",
     "image/pwg-raster", "pwg"},
    {"urf", {"-f", "image/urf", "-F", "image/urf"}, "vorlantraster", "image/urf", "urf"},
    {"ps", {"-f", "application/postscript", "-F", "application/postscript", "-s", "10,10"}, "vorlant",
     "application/postscript", "ps"},
};

printer &kind(const std::string &name)
{
    for (printer &p : printers)
        if (p.name == name)
            return p;
    throw std::runtime_error("no printer " + name);
}

std::string uri(const printer &p)
{
    return "ipp://localhost:" + std::to_string(p.port) + "/ipp/print";
}

// The test's world: its folder, the daemons, the printers and the test
// printer; why it could not be made, or "".
struct world {
    std::string dir, why;
    std::vector<pid_t> daemons;
    int testport = 0;
    void start();
    void stop();
};
world here;

constexpr int firstport = 8731;

void world::start()
{
    char name[] = "/tmp/vorlant-send-XXXXXX";
    dir = mkdtemp(name);
    if (getuid() != 0) {
        why = "not root";
        return;
    }
    // The credentials of ipps, libcups's and the printers', in the test's
    // folder.
    setenv("HOME", dir.c_str(), 1);
    mkdir((dir + "/keys").c_str(), 0700);
    std::string log = dir + "/daemons.log";
    busdaemons started;
    why = startbus("dbus-daemon", "avahi-daemon", log, started);
    daemons.push_back(started.dbus);
    daemons.push_back(started.avahi);
    if (!why.empty())
        return;
    int port = firstport;
    for (printer &p : printers) {
        p.port = port++;
        p.dir = dir + "/" + p.name;
        mkdir(p.dir.c_str(), 0755);
        std::vector<std::string> args = {IPPEVEPRINTER, "-p", std::to_string(p.port), "-n", "localhost", "-r", "off",
                                         "-k", "-K", dir + "/keys", "-d", p.dir, "-c", "/bin/true"};
        args.insert(args.end(), p.takes.begin(), p.takes.end());
        args.push_back(std::string("vorlant send ") + p.name);
        daemons.push_back(spawn(args, log));
    }
    testport = port;
    mkdir((dir + "/test").c_str(), 0755);
    daemons.push_back(spawn({"python3", TESTPRINTER, std::to_string(testport), dir + "/test"}, log));
    for (printer &p : printers) {
        if (!waitready([&] { return listening(p.port); }, 200)) {
            why = std::string("ippeveprinter did not start: ") + readfile(log);
            return;
        }
        // The PPD the printer's CUPS queue has.
        ran made = sh("driverless " + shellword(uri(p)) + " > " + shellword(p.dir + ".ppd"));
        if (made.status != 0) {
            why = "driverless failed: " + made.out;
            return;
        }
        p.ppd = p.dir + ".ppd";
    }
    if (!waitready([&] { return listening(testport); }, 200))
        why = "testprinter.py did not start: " + readfile(log);
}

void world::stop()
{
    for (pid_t d : daemons)
        if (d > 0) {
            kill(d, SIGTERM);
            waitpid(d, nullptr, 0);
        }
    if (!dir.empty() && !std::getenv("VORLANT_KEEP"))
        sh("rm -rf " + shellword(dir));
}

class environment : public ::testing::Environment {
public:
    void SetUp() override { here.start(); }
    void TearDown() override { here.stop(); }
};
const auto *registered = ::testing::AddGlobalTestEnvironment(new environment);

#define NEEDPRINTERS()                                                                                                 \
    do {                                                                                                               \
        if (here.why == "not root")                                                                                    \
            GTEST_SKIP() << "not root";                                                                                \
        ASSERT_EQ(here.why, "");                                                                                       \
    } while (0)

// ---- jobs

// A GIF in the test's folder, under a name of its own (the printers name
// their documents after the job's title, the file's name).
std::string giffile(const std::string &name, const bytes &data)
{
    std::string path = here.dir + "/" + name + ".gif";
    writefile(path, std::string(data.begin(), data.end()));
    return path;
}

// The sample, as a file of its own name.
std::string sample(const std::string &name)
{
    std::string text = readfile(SAMPLE);
    return giffile(name, bytes(text.begin(), text.end()));
}

// An animation of three frames on a screen of 40 x 30: a gray field, a red
// square over it, then a blue bar where the square was put back.
std::string animation(const std::string &name)
{
    const std::vector<rgb> map = {{255, 255, 255}, {120, 120, 120}, {220, 0, 0}, {0, 0, 210}};
    auto rect = [](std::uint16_t left, std::uint16_t top, std::uint16_t w, std::uint16_t h, std::uint8_t index) {
        return imageblock({.width = w, .height = h, .pixels = std::vector<std::uint8_t>(std::size_t(w) * h, index),
                           .left = left, .top = top},
                          4);
    };
    return giffile(name, cat({signature("89a"), screen(map, 40, 30), rect(0, 0, 40, 30, 1), graphiccontrol(3 << 2, 0),
                              rect(5, 5, 10, 10, 2), rect(20, 12, 15, 4, 3), {0x3B}}));
}

// The document the printer kept for the job of `file`, or "".
std::string kept(const printer &p, const std::string &file)
{
    std::string title = file.substr(file.rfind('/') + 1);
    for (char &c : title)
        if (c == '.')
            c = '_';
    std::string found;
    waitready([&] {
        DIR *d = opendir(p.dir.c_str());
        for (dirent *e; d != nullptr && (e = readdir(d)) != nullptr;) {
            std::string n = e->d_name;
            if (n.find("-" + title + ".") != std::string::npos &&
                n.compare(n.size() - std::strlen(p.extension), std::strlen(p.extension), p.extension) == 0)
                found = p.dir + "/" + n;
        }
        if (d != nullptr)
            closedir(d);
        return !found.empty();
    }, 200);
    return found;
}

// The same job through the printer's CUPS queue: its filter, as CUPS runs
// it, with the queue's PPD, the job's copies and options; what it writes.
std::string queued(const printer &p, const std::string &file, int copies, const std::string &options)
{
    std::string out = file + "." + p.name + ".queued";
    ran r = sh("(PPD=" + shellword(p.ppd) + " FINAL_CONTENT_TYPE=" + p.type + " CUPS_SERVERBIN=/usr/lib/cups " +
               shellword(std::string(FILTERS) + "/" + p.filter) + " 1 user title " + std::to_string(copies) + " " +
               shellword(options) + " " + shellword(file) + " 2>" + shellword(out + ".log") + " > " + shellword(out) + ")");
    EXPECT_EQ(r.status, 0) << r.out;
    return readfile(out);
}

// A document's pages rendered by Ghostscript in gray, 50 dpi, on `paper`.
std::vector<std::string> rendered(const std::string &document, const std::string &paper)
{
    std::string stem = document + ".page";
    sh("rm -f " + shellword(stem) + "*");
    ran r = sh("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r50 -sPAPERSIZE=" + paper +
               " -dFIXEDMEDIA -sOutputFile=" + shellword(stem + "%d") + " " + shellword(document));
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<std::string> pages;
    for (int n = 1; access((stem + std::to_string(n)).c_str(), F_OK) == 0; n++)
        pages.push_back(readfile(stem + std::to_string(n)));
    return pages;
}

// A job's attributes as the printer keeps them, each as text.
std::map<std::string, std::string> jobattributes(const printer &p, int id)
{
    std::map<std::string, std::string> found;
    http_t *http = httpConnect2("localhost", p.port, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000,
                                nullptr);
    if (http == nullptr)
        return found;
    ipp_t *request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri(p).c_str());
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    ipp_t *response = cupsDoRequest(http, request, "/ipp/print");
    for (ipp_attribute_t *a = ippFirstAttribute(response); a != nullptr; a = ippNextAttribute(response)) {
        if (ippGetName(a) == nullptr)
            continue;
        char text[1024];
        ippAttributeString(a, text, sizeof text);
        found[ippGetName(a)] = text;
    }
    ippDelete(response);
    httpClose(http);
    return found;
}

// The job id of the line vorlant writes for a job sent, or 0.
int jobid(const std::string &err, const std::string &dest)
{
    std::string head = "vorlant: " + dest + ": job ";
    if (err.rfind(head, 0) != 0 || err.back() != '\n' || err.find('\n') != err.size() - 1)
        return 0;
    return std::atoi(err.c_str() + head.size());
}

struct sendcase {
    const char *name;
    const char *printer;
    std::vector<std::string> options; // vorlant's
    int copies;                       // the queue's job's copies
    std::string queue;                // the queue's job's options
    std::map<std::string, std::string> attributes; // the job's on the printer
    bool animated = false;
    int pages = 1;    // pages of the document the printer keeps
    const char *paper = "letter";
};

} // namespace

// Every printer kind, with the job's options as vorlant takes them and as
// the queue's job gives them: the document the printer keeps is in the
// format its kind takes first, and is the queue's document (a raster byte
// for byte, with as many pages; a PDF or PostScript pixel for pixel); the
// job's attributes are the printer's where it makes them (copies on the PDF
// printer, sides on the duplex one), and the document's where it does not
// (copies on the raster and PostScript printers). A sheet of two sides
// whose back has no page of a copy is sent blank, as the queue sends it.
TEST(Send, EqualsTheQueue)
{
    NEEDPRINTERS();
    const std::vector<sendcase> cases = {
        {"pwg-gray", "pwg", {}, 1, "print-color-mode=monochrome", {{"print-color-mode", "monochrome"}}},
        {"pwg-color", "pwg", {"-r"}, 1, "print-color-mode=color", {{"print-color-mode", "color"}}},
        {"pwg-copies", "pwg", {"-c3"}, 3, "print-color-mode=monochrome", {{"copies", ""}}, false, 3},
        {"pwg-a4", "pwg", {"-p", "a4"}, 1, "media=iso_a4_210x297mm print-color-mode=monochrome",
         {{"media", "iso_a4_210x297mm"}}, false, 1, "a4"},
        {"pwg-landscape", "pwg", {"-l", "-r"}, 1, "landscape print-color-mode=color", {}},
        {"pwg-frames", "pwg", {"-r"}, 1, "print-color-mode=color", {}, true, 3},
        {"duplex-long", "duplex", {"-t", "two-sided-long-edge", "-r"}, 1,
         "sides=two-sided-long-edge print-color-mode=color", {{"sides", "two-sided-long-edge"}}, true, 4},
        {"duplex-short", "duplex", {"-t", "two-sided-short-edge", "-c2"}, 2,
         "sides=two-sided-short-edge print-color-mode=monochrome", {{"sides", "two-sided-short-edge"}}, true, 8},
        {"urf-gray", "urf", {"-r"}, 1, "print-color-mode=color", {}},
        {"urf-frames", "urf", {"-c2"}, 2, "print-color-mode=monochrome", {}, true, 6},
        {"pdf-gray", "pdf", {}, 1, "print-color-mode=monochrome", {{"print-color-mode", "monochrome"}}},
        {"pdf-color", "pdf", {"-r", "-c2"}, 1, "print-color-mode=color", {{"copies", "2"}}},
        {"pdf-a4", "pdf", {"-p", "a4", "-r"}, 1, "media=iso_a4_210x297mm print-color-mode=color",
         {{"media", "iso_a4_210x297mm"}}, false, 1, "a4"},
        {"pdf-frames", "pdf", {"-r"}, 1, "print-color-mode=color", {}, true, 3},
        {"ps-gray", "ps", {"-c2"}, 2, "print-color-mode=monochrome", {{"copies", ""}}, false, 2},
        {"ps-frames", "ps", {"-r", "-l"}, 1, "print-color-mode=color landscape", {}, true, 3},
    };
    for (const sendcase &c : cases) {
        SCOPED_TRACE(c.name);
        printer &p = kind(c.printer);
        std::string file = c.animated ? animation(c.name) : sample(c.name);
        std::vector<std::string> args = {"-a", "-d", uri(p)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(file);
        result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        int id = jobid(r.err, uri(p));
        ASSERT_GT(id, 0) << r.err;
        std::map<std::string, std::string> job = jobattributes(p, id);
        EXPECT_EQ(job["document-format-supplied"], p.type);
        for (const auto &[name, value] : c.attributes)
            EXPECT_EQ(job[name], value) << name;
        std::string document = kept(p, file);
        ASSERT_NE(document, "");
        std::string theirs = queued(p, file, c.copies, c.queue);
        if (p.extension == std::string("pwg") || p.extension == std::string("urf")) {
            EXPECT_EQ(readraster(document).size(), std::size_t(c.pages));
            EXPECT_TRUE(readfile(document) == theirs) << "the raster differs from the queue's";
        } else {
            writefile(file + ".theirs", theirs);
            std::vector<std::string> mine = rendered(document, c.paper), queue = rendered(file + ".theirs", c.paper);
            EXPECT_EQ(mine.size(), std::size_t(c.pages));
            EXPECT_EQ(mine.size(), queue.size());
            // The queue's page filter puts the last page first for a
            // printer whose output bin is face up; the printer, which has
            // the whole document, delivers it in its own order.
            const bool reverse = readfile(p.ppd).find("*DefaultOutputOrder: Reverse") != std::string::npos;
            if (reverse)
                std::reverse(queue.begin(), queue.end());
            for (std::size_t k = 0; k < std::min(mine.size(), queue.size()); k++)
                EXPECT_TRUE(mine[k] == queue[k]) << "page " << k + 1 << " differs from the queue's";
        }
    }
}

// ipps: the same printer over TLS takes the same document.
TEST(Send, Ipps)
{
    NEEDPRINTERS();
    printer &p = kind("pwg");
    std::string file = sample("secure");
    std::string secure = "ipps://localhost:" + std::to_string(p.port) + "/ipp/print";
    result r = run({"-a", "-d", secure, file});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_GT(jobid(r.err, secure), 0) << r.err;
    std::string document = kept(p, file);
    ASSERT_NE(document, "");
    EXPECT_TRUE(readfile(document) == queued(p, file, 1, "print-color-mode=monochrome"));
}

// Failures, each one line naming the printer, status 255, and nothing on
// standard output; and answers no printer should give met with a safe
// default: the job then printed as the printer's raster on letter paper at
// 300 dpi in gray (the test printer's own, or the defaults).
// Memory running out in the converter's first steps, before the sending
// runs (each of the first allocations failing in turn): the converter's
// message, status 255, nothing out. The allocation-failure shim of the
// memory tests is preloaded; the sanitizers' allocator takes none.
TEST(Send, MemoryRunsOutFirst)
{
    NEEDPRINTERS();
    if (std::string(FAILALLOC).empty())
        GTEST_SKIP() << "the sanitizers' allocator takes no preloaded shim";
    const std::string dest = "ipp://localhost:" + std::to_string(here.testport) + "/plain";
    std::string file = sample("memory");
    for (int at = 1; at <= 3; at++) {
        SCOPED_TRACE(at);
        setenv("LD_PRELOAD", FAILALLOC, 1);
        setenv("FAILALLOC_AT", std::to_string(at).c_str(), 1);
        result r = run({"-a", "-d", dest, file});
        unsetenv("LD_PRELOAD");
        unsetenv("FAILALLOC_AT");
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, "vorlant: not enough memory for image\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST(Send, Failures)
{
    NEEDPRINTERS();
    auto at = [](const std::string &c) { return "ipp://localhost:" + std::to_string(here.testport) + "/" + c; };
    const std::string unused = "ipp://localhost:" + std::to_string(here.testport + 1) + "/ipp/print";
    struct failure {
        std::string dest;
        std::vector<std::string> options;
        std::string message; // "" for a job printed; ending in ": ", the system's text follows
    };
    const std::vector<failure> failures = {
        {unused, {}, "cannot reach the printer: "},
        {at("jpegonly"), {}, "the printer takes none of PDF, PWG raster, Apple raster (URF) or PostScript"},
        {at("noformat"), {}, "the printer takes none of PDF, PWG raster, Apple raster (URF) or PostScript"},
        {at("pdfnocopies"), {"-c2"}, "the printer makes no copies of a PDF, and takes no other format"},
        {at("refuse"), {}, "the printer refused the document: client-error-document-format-not-supported"},
        {at("chatty"), {}, "the printer refused the document: tray??]0;owned? empty"},
        {at("onedpi"), {}, "the printer takes no raster resolution from 72 to 2400 dpi"},
        {at("milliondpi"), {}, "the printer takes no raster resolution from 72 to 2400 dpi"},
        {at("negativedpi"), {}, "the printer takes no raster resolution from 72 to 2400 dpi"},
        {at("zeropage"), {}, "the printer's paper, 0.00 by 0.00 mm, is no paper vorlant prints on"},
        {at("hugepage"), {}, "the printer's paper, 21474836.47 by 21474836.47 mm, is no paper vorlant prints on"},
        {at("widemargins"), {}, "the printer's margins leave nothing of the paper to print on"},
        {at("hugemargins"), {}, "the printer's margins leave nothing of the paper to print on"},
        {at("plain"), {"-p", "a4"}, "the printer has no a4 paper"},
        {at("plain"), {"-t", "two-sided-long-edge"}, "the printer does not print two-sided-long-edge"},
        {at("plain"), {}, ""},
        {at("negativemargins"), {}, ""},
        {at("bare"), {}, ""},
        {at("extremesizes"), {}, ""},
        {at("wrongtypes"), {"-c2"}, ""},
        {at("manycopies"), {"-c3"}, ""},
    };
    std::string file = sample("failures");
    for (const failure &f : failures) {
        std::vector<std::string> args = {"-a", "-d", f.dest};
        args.insert(args.end(), f.options.begin(), f.options.end());
        args.push_back(file);
        SCOPED_TRACE(f.dest);
        result r = run(args);
        EXPECT_EQ(r.out, "");
        if (!f.message.empty()) {
            EXPECT_EQ(r.status, 255);
            const std::string line = "vorlant: " + f.dest + ": " + f.message;
            if (f.message.back() == ' ')
                EXPECT_EQ(r.err.substr(0, line.size()), line);
            else
                EXPECT_EQ(r.err, line + "\n");
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        int id = jobid(r.err, f.dest);
        ASSERT_GT(id, 0) << r.err;
        std::string name = f.dest.substr(f.dest.rfind('/') + 1);
        std::vector<rasterpage> pages = readraster(here.dir + "/test/" + name + "-" + std::to_string(id));
        // The printer makes the copies where it says it makes any number.
        std::size_t copies = f.options.size() == 1 && f.options[0] == "-c2" ? 2 : 1;
        ASSERT_EQ(pages.size(), copies);
        for (const rasterpage &page : pages) {
            EXPECT_EQ(page.header.HWResolution[0], 300u);
            EXPECT_EQ(page.header.cupsWidth, 2550u);
            EXPECT_EQ(page.header.cupsHeight, 3300u);
            EXPECT_EQ(page.header.cupsColorSpace, CUPS_CSPACE_SW);
        }
    }
    // The command line's own mistakes.
    const std::vector<std::pair<std::vector<std::string>, std::string>> mistakes = {
        {{"-a", "-d", at("plain"), "-o", here.dir + "/out", file}, "-d sends the job to a printer, -o writes it to a file: not both"},
        {{"-a", "-d", at("plain"), file, file}, "-d prints one file"},
        {{"-a", "-d", at("plain"), "-q", "best", file}, "unknown print quality"},
        {{"-a", "-d", at("plain"), "-t", "both", file}, "unknown sides"},
    };
    for (const auto &[args, message] : mistakes) {
        result r = run(args);
        EXPECT_EQ(r.status, 255) << message;
        EXPECT_EQ(r.err, "vorlant: " + message + "\n");
    }
    // Before -d, -t and -q are letters outside the table, as ever.
    for (const char *letter : {"-t", "-q"}) {
        result r = run({"-a", letter, "high", "-d", at("plain"), file});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, "usage: vorlant [-els] [-c{copies}] [-w{width}] [-h{height}] [file]\n");
    }
    // A file that cannot be read: the system's message, as without -d; a
    // file the converter refuses: its message, and the job canceled.
    result missing = run({"-a", "-d", at("plain"), here.dir + "/missing.gif"});
    EXPECT_EQ(missing.status, 255);
    EXPECT_EQ(missing.err, "vorlant: No such file or directory\n");
    std::string broken = giffile("broken", bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x2C});
    result refused = run({"-a", "-d", at("plain"), broken});
    EXPECT_EQ(refused.status, 255);
    EXPECT_EQ(refused.err.rfind("vorlant: ", 0), 0u) << refused.err;
    EXPECT_EQ(refused.err.find(at("plain")), std::string::npos) << refused.err;
}

// SIGINT or SIGTERM while the document goes to a printer that reads it
// slowly: the job is canceled on the printer, and the run ends with one
// line saying so.
TEST(Send, Cancel)
{
    NEEDPRINTERS();
    const std::string dest = "ipp://localhost:" + std::to_string(here.testport) + "/slow";
    std::string file = sample("cancel");
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        std::string err = here.dir + "/cancel.err";
        pid_t pid = fork();
        if (pid == 0) {
            int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 2);
            execl(program(), "vorlant", "-a", "-c30", "-d", dest.c_str(), file.c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        // The job exists once the printer has created it; its document,
        // 30 copies, takes the slow printer seconds to read.
        sh("rm -f " + shellword(here.dir) + "/test/slow-*");
        EXPECT_TRUE(waitready([&] {
            DIR *d = opendir((here.dir + "/test").c_str());
            bool any = false;
            for (dirent *e; d != nullptr && (e = readdir(d)) != nullptr;)
                any = any || std::strncmp(e->d_name, "slow-", 5) == 0;
            if (d != nullptr)
                closedir(d);
            return any;
        }, 200));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(pid, signal);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << status;
        std::string text = readfile(err);
        const std::string head = "vorlant: " + dest + ": job ";
        ASSERT_EQ(text.rfind(head, 0), 0u) << text;
        int id = std::atoi(text.c_str() + head.size());
        EXPECT_EQ(text, head + std::to_string(id) + " canceled\n");
        printer slow{"slow", {}, "", "", ""};
        slow.port = here.testport;
        EXPECT_EQ(jobattributes(slow, id)["job-state"], "canceled");
    }
}
