// vorlant's CUPS filter behind a real scheduler. The test starts a cupsd
// of its own, on a socket in its folder, with the system's CUPS data and
// filters and this build's filter and conversion rule, and sends jobs to
// PostScript queues on file: devices with lp, as a user would. Every
// page is rendered with Ghostscript and measured: where the image lies,
// in device points from the top left, and which way up it is (its black
// top left quarter), or which of three images it is (its gray). Against
// each placement stands CUPS's own image chain (imagetopdf, pdftops),
// through cupsfilter on a CUPS folder that leaves vorlant out, for the
// same printer and options. Page management comes from pstops: page
// ranges and sets, order, n-up, copies and collation, mirror, and the
// page log's totals. Cancelling a job ends the filter, the converter and
// pstops at once and removes the filter's copy of its input.
//
// PDF queues print to an IPP Everywhere printer, CUPS's ippeveprinter,
// which the test runs with avahi and a D-Bus bus of its own in network and
// mount namespaces of its own (cupsd too), as root. A queue made by
// lpadmin -m everywhere, and others on the PPD cupsd made for it, send
// every job to vorlantpdf; what the printer receives is a whole PDF (qpdf
// checks it), rendered and measured as above: placed as the PostScript
// filter places the image for the same PPD and options, with pdftopdf's
// page management and page log, in color or gray as asked. A broken GIF
// fails its job and reaches the printer as a whole PDF of the images
// before it, or as nothing. Raster queues, on printers of one side or
// two, print the same pages as the PDF queue on the same PPD, device
// pixel for device pixel.
#include "gifwrite.h"
#include "support.h"

#include <cups/raster.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <signal.h>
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
using cupssupport::readfile;
using cupssupport::rendered;
using cupssupport::renderpdf;
using cupssupport::sh;
using cupssupport::spawn;
using cupssupport::startbus;
using cupssupport::waitready;

void writefile(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    chmod(path.c_str(), mode);
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> all;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);)
        all.push_back(line);
    return all;
}

// ---- printers

// Letter paper and its imageable area, in PostScript points.
struct printer {
    const char *name;
    int level;
    bool color;
    double left, bottom, right, top;
};

// Margins of a quarter inch all round, gray, Level 2; of 20 left, 12
// right, 96 bottom and 92 top, color, Level 3; the first at Level 1.
const printer even{"even", 2, false, 18, 18, 594, 774};
const printer uneven{"uneven", 3, true, 20, 96, 600, 700};
const printer level1{"level1", 1, false, 18, 18, 594, 774};

std::string ppdtext(const printer &p)
{
    std::string n = p.name, out;
    out += "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n";
    out += "*LanguageEncoding: ISOLatin1\n*PCFileName: \"" + n + ".PPD\"\n*Manufacturer: \"Vorlant\"\n";
    out += "*Product: \"(Vorlant " + n + ")\"\n*ModelName: \"Vorlant " + n + "\"\n";
    out += "*ShortNickName: \"Vorlant " + n + "\"\n*NickName: \"Vorlant " + n + "\"\n*PSVersion: \"(3010.000) 0\"\n";
    out += "*LanguageLevel: \"" + std::to_string(p.level) + "\"\n";
    out += std::string("*ColorDevice: ") + (p.color ? "True" : "False") + "\n";
    out += std::string("*DefaultColorSpace: ") + (p.color ? "RGB" : "Gray") + "\n";
    out += "*FileSystem: False\n*Throughput: \"1\"\n*LandscapeOrientation: Plus90\n*TTRasterizer: Type42\n";
    for (const char *key : {"PageSize", "PageRegion"}) {
        std::string k = key;
        out += "*OpenUI *" + k + ": PickOne\n*OrderDependency: 10 AnySetup *" + k + "\n*Default" + k + ": Letter\n";
        out += "*" + k + " Letter/Letter: \"<</PageSize[612 792]/ImagingBBox null>>setpagedevice\"\n";
        out += "*CloseUI: *" + k + "\n";
    }
    char area[128];
    std::snprintf(area, sizeof area, "%g %g %g %g", p.left, p.bottom, p.right, p.top);
    out += "*DefaultImageableArea: Letter\n*ImageableArea Letter: \"" + std::string(area) + "\"\n";
    out += "*DefaultPaperDimension: Letter\n*PaperDimension Letter: \"612 792\"\n";
    return out;
}

// ---- the scheduler

// What an IPP printer takes, as ippeveprinter's options: PDF, PWG raster
// and Apple raster, in color (a color speed); PWG raster alone, or Apple
// raster alone, in color; PWG raster alone, in gray; PWG raster alone,
// in color, on both sides of the sheet.
const std::vector<std::string> pdfprinter = {"-f", "application/pdf,image/pwg-raster,image/urf", "-F",
                                             "application/pdf", "-s", "600,600"};
const std::vector<std::string> pwgprinter = {"-f", "image/pwg-raster", "-F", "image/pwg-raster", "-s", "10,10"};
const std::vector<std::string> urfprinter = {"-f", "image/urf", "-F", "image/urf", "-s", "10,10"};
const std::vector<std::string> grayprinter = {"-f", "image/pwg-raster", "-F", "image/pwg-raster"};
const std::vector<std::string> duplexprinter = {"-f", "image/pwg-raster", "-F", "image/pwg-raster", "-s", "10,10",
                                                "-2"};

// The test's folder, readable by lp (cupsd runs filters as lp): cupsd's
// configuration, data (the system's, with this build's conversion rule),
// filters (the system's, with this build's filter), spool and logs; a
// second CUPS folder for cupsfilter with neither; the queues' output.
// Whatever vorlant the system holds is left out of both.
struct scheduler {
    std::string dir, error, pagelog;
    pid_t pid = -1;
    std::string why; // why it could not start, or ""
    // The IPP Everywhere printers, on ports from printerport on, and the
    // daemons they need.
    pid_t bus = -1, avahi = -1;
    std::vector<pid_t> printers;
    std::string noprinter; // why the first could not start, or ""

    void start();
    void startprinter();
    int addprinter(const std::vector<std::string> &takes = pdfprinter);
    void stop();
};

scheduler cups;

// The IPP printer's port, on the loopback of the test's own network.
constexpr int printerport = 8632;

// IPP Everywhere printers, CUPS's ippeveprinter, taking PDF and keeping
// every job's document in out/printed as JOB-TITLE.pdf (the title in lower
// case). Each is run with a command (true) for each job, which it waits
// for, rather than the seconds it waits otherwise to print a job; it
// prints one job at a time and turns others away until it is done, so
// every queue of the test has a printer of its own. ippeveprinter needs
// DNS-SD, so avahi runs too, on a D-Bus system bus of its own: all of them
// in network and mount namespaces of this process's own (cupsd and every
// job with them), so that nothing they announce or listen on leaves the
// loopback of the test's own network, and the /run they use is a folder
// of the test's own over the host's.
void scheduler::startprinter()
{
    if (getuid() != 0) {
        noprinter = "not root";
        return;
    }
    for (const char *program : {DBUS_DAEMON, AVAHI_DAEMON, IPPEVEPRINTER})
        if (*program == '\0') {
            noprinter = "dbus-daemon, avahi-daemon or ippeveprinter is not installed";
            return;
        }
    std::string log = dir + "/log/printer_log";
    busdaemons started;
    noprinter = startbus(DBUS_DAEMON, AVAHI_DAEMON, log, started);
    bus = started.dbus;
    avahi = started.avahi;
    if (!noprinter.empty())
        return;
    mkdir((dir + "/out/printed").c_str(), 0755);
    if (addprinter() < 0)
        noprinter = "ippeveprinter did not start: " + readfile(log);
    // No bus for the rest, cupsd and its jobs and cupsfilter, as on the
    // host: where there is one, CUPS's filters ask it for a color manager
    // and wait for none for a second or more.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir + "/nobus").c_str(), 1);
}

// One more printer: its port, or -1 when it does not start.
int scheduler::addprinter(const std::vector<std::string> &takes)
{
    int port = printerport + static_cast<int>(printers.size());
    std::vector<std::string> args = {IPPEVEPRINTER, "-p", std::to_string(port), "-n", "localhost", "-r", "off", "-k",
                                     "-d", dir + "/out/printed", "-c", "/bin/true"};
    args.insert(args.end(), takes.begin(), takes.end());
    args.push_back("vorlant test printer " + std::to_string(port));
    printers.push_back(spawn(args, dir + "/log/printer_log"));
    return waitready([port] { return listening(port); }) ? port : -1;
}

void scheduler::start()
{
    char name[] = "/tmp/vorlant-cupsd-XXXXXX";
    if (mkdtemp(name) == nullptr) {
        why = "no folder";
        return;
    }
    dir = name;
    chmod(dir.c_str(), 0755);
    std::string d = "'" + dir + "'";
    ran made = sh("cd " + d + " && mkdir -p root data/mime bin/filter bin/backend bin/daemon spool tmp state cache log"
                  " out ref/root ref/data/mime ref/bin/filter programs"
                  " && for f in /usr/share/cups/*; do [ \"${f##*/}\" = mime ] || ln -s \"$f\" data/; done"
                  " && for f in /usr/share/cups/mime/*; do [ \"${f##*/}\" = vorlant.convs ] ||"
                  " { ln -s \"$f\" data/mime/; ln -s \"$f\" ref/data/mime/; }; done"
                  " && for f in /usr/lib/cups/filter/*; do case \"${f##*/}\" in vorlant|vorlantpdf|vorlantraster) ;; *)"
                  " ln -s \"$f\" bin/filter/; ln -s \"$f\" ref/bin/filter/ ;; esac; done"
                  " && ln -s /usr/lib/cups/backend/ipp bin/backend/"
                  " && ln -s /usr/lib/cups/daemon/cups-exec bin/daemon/"
                  " && cp '" CONVS "' data/mime/vorlant.convs && cp '" FILTER "' programs/vorlant"
                  " && cp '" PDFFILTER "' programs/vorlantpdf && cp '" RASTERFILTER "' programs/vorlantraster"
                  " && chown lp spool tmp log out 2>/dev/null; chmod 1777 out tmp && echo made");
    if (made.out.find("made") == std::string::npos) {
        why = "cannot make the folders: " + made.out;
        return;
    }
    // The filters; in the sanitizer build with libcups's own leak in
    // cupsMarkOptions suppressed (found through the whole stack), by a
    // script that runs the program under its own name, which gives it its
    // kind.
    writefile(dir + "/lsan.supp", "leak:_ppdCacheCreateWithPPD\n");
    for (std::string name : {"vorlant", "vorlantpdf", "vorlantraster"}) {
        std::string filter = dir + "/bin/filter/" + name, program = dir + "/programs/" + name;
        if (CUPS_SANITIZED)
            writefile(filter, "#!/bin/sh\nASAN_OPTIONS=fast_unwind_on_malloc=0 LSAN_OPTIONS=suppressions=" + dir +
                                  "/lsan.supp exec '" + program + "' \"$@\"\n",
                      0755);
        else
            rename(program.c_str(), filter.c_str());
    }
    // A test type that reaches the filter through standard input, after
    // CUPS's gziptoany.
    writefile(dir + "/data/mime/stdin.types", "application/x-vorlant-test\n");
    writefile(dir + "/data/mime/stdin.convs", "application/x-vorlant-test image/gif 0 gziptoany\n");

    writefile(dir + "/root/cups-files.conf", "ServerRoot " + dir + "/root\nDataDir " + dir + "/data\nServerBin " + dir +
                                                 "/bin\nRequestRoot " + dir + "/spool\nTempDir " + dir + "/tmp\n"
                                                 "StateDir " + dir + "/state\nCacheDir " + dir + "/cache\n"
                                                 "AccessLog " + dir + "/log/access_log\nErrorLog " + dir +
                                                 "/log/error_log\nPageLog " + dir + "/log/page_log\n"
                                                 "FileDevice Yes\nUser lp\n");
    writefile(dir + "/root/cupsd.conf", "LogLevel debug\nMaxLogSize 0\nErrorPolicy abort-job\nListen " + dir +
                                            "/sock\nBrowsing No\n<Location />\nOrder allow,deny\nAllow all\n"
                                            "</Location>\n");
    writefile(dir + "/ref/cups-files.conf", "ServerRoot " + dir + "/ref/root\nDataDir " + dir + "/ref/data\n"
                                                "ServerBin " + dir + "/ref/bin\nTempDir " + dir + "/tmp\n");
    error = dir + "/log/error_log";
    pagelog = dir + "/log/page_log";
    sh("chmod -R a+rX " + d);
    startprinter();

    pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execl(CUPSD, "cupsd", "-f", "-c", (dir + "/root/cupsd.conf").c_str(), "-s",
              (dir + "/root/cups-files.conf").c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    setenv("CUPS_SERVER", (dir + "/sock").c_str(), 1);
    struct stat st;
    for (int i = 0; i < 100 && stat((dir + "/sock").c_str(), &st) != 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (stat((dir + "/sock").c_str(), &st) != 0)
        why = "cupsd did not start: " + readfile(error).substr(0, 2000);
}

void scheduler::stop()
{
    std::vector<pid_t> daemons = printers;
    daemons.insert(daemons.begin(), pid);
    daemons.push_back(avahi);
    daemons.push_back(bus);
    for (pid_t daemon : daemons)
        if (daemon > 0) {
            kill(daemon, SIGTERM);
            waitpid(daemon, nullptr, 0);
        }
    if (!dir.empty() && !std::getenv("VORLANT_KEEP"))
        sh("rm -rf '" + dir + "'");
}

class environment : public ::testing::Environment {
public:
    void SetUp() override { cups.start(); }
    void TearDown() override { cups.stop(); }
};

const auto *registered = ::testing::AddGlobalTestEnvironment(new environment);

// A scheduler of the test's own needs root, to run the filters as lp;
// without it the test is skipped, and where it fails as root the test
// fails.
#define NEEDCUPSD()                                                                                                    \
    do {                                                                                                               \
        if (!cups.why.empty() && getuid() != 0)                                                                        \
            GTEST_SKIP() << "not root: " << cups.why;                                                                  \
        ASSERT_EQ(cups.why, "");                                                                                       \
    } while (0)
#define NEEDPRINTER()                                                                                                  \
    do {                                                                                                               \
        NEEDCUPSD();                                                                                                   \
        ASSERT_EQ(cups.noprinter, "");                                                                                 \
    } while (0)

// A queue for printer `p`, printing to the file `out/NAME.ps` (or to
// `device`).
void queue(const std::string &name, const printer &p, const std::string &device = "")
{
    std::string ppd = cups.dir + "/out/" + std::string(p.name) + ".ppd";
    writefile(ppd, ppdtext(p));
    std::string to = device.empty() ? cups.dir + "/out/" + name + ".ps" : device;
    if (device.empty())
        writefile(to, "", 0666);
    ran r = sh("lpadmin -p " + name + " -E -v 'file://" + to + "' -P '" + ppd + "'");
    EXPECT_EQ(r.status, 0) << r.out;
}

// A job on a queue: its number.
int submit(const std::string &name, const std::string &file, const std::vector<std::string> &args)
{
    std::string command = "lp -d " + name;
    for (const std::string &a : args)
        command += " '" + a + "'";
    ran r = sh(command + " '" + file + "'");
    std::smatch m;
    static const std::regex id("request id is [^ ]+-([0-9]+) ");
    if (r.status != 0 || !std::regex_search(r.out, m, id)) {
        ADD_FAILURE() << command << ": " << r.out;
        return -1;
    }
    return std::stoi(m.str(1));
}

// The error log's lines of a job; at one level (E for the filters'
// ERROR: lines, say), or all.
std::vector<std::string> joblog(int job, char level = 0)
{
    std::vector<std::string> out;
    std::string tag = "[Job " + std::to_string(job) + "] ";
    for (const std::string &l : lines(readfile(cups.error)))
        if (std::size_t at = l.find(tag); at != std::string::npos && (level == 0 || l[0] == level))
            out.push_back(l.substr(at + tag.size()));
    return out;
}

// A job that failed: stopped for its filter's error (the error policy
// aborts it then), or aborted.
bool failed(int job)
{
    for (const std::string &l : joblog(job))
        if (l.rfind("Job stopped due to filter errors", 0) == 0 || l.find("aborted") != std::string::npos)
            return true;
    return false;
}

bool ended(int job)
{
    for (const std::string &l : joblog(job))
        if (l == "Job completed." || l.rfind("Canceled by", 0) == 0)
            return true;
    return failed(job);
}

int total(int job);

// Every job ended, and those that printed in the page log.
void waitfor(const std::vector<int> &jobs)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int job : jobs)
        while ((!ended(job) || (!failed(job) && total(job) < 0)) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// The filters the scheduler ran for a job, as its error log lists them.
std::vector<std::string> chain(int job)
{
    std::vector<std::string> log = joblog(job), out;
    for (std::size_t i = 0; i < log.size(); i++)
        if (log[i].find(" filters for job:") != std::string::npos)
            for (std::size_t j = i + 1; j < log.size() && log[j].find(", cost ") != std::string::npos; j++)
                out.push_back(log[j]);
    return out;
}

// A job's total in the page log.
int total(int job)
{
    static const std::regex line("[^ ]+ [^ ]+ ([0-9]+) \\[[^\\]]*\\] total ([0-9]+) .*");
    for (const std::string &l : lines(readfile(cups.pagelog))) {
        std::smatch m;
        if (std::regex_match(l, m, line) && std::stoi(m.str(1)) == job)
            return std::stoi(m.str(2));
    }
    return -1;
}

// ---- pages

// What a rendered page shows: the box of what is not white, from the top
// left, in device points (72 dpi); which quarter of it the black pixels'
// middle lies in (0 left or top, 1 right or bottom); the grays of the
// three images it shows, in reading order (by their middles, top to
// bottom, then left to right); and its count of black pixels.
struct sheet {
    int width = 0, height = 0;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int qx = -1, qy = -1;
    std::vector<int> images;
    long black = 0;
};

// The three images' grays: image 1 is 64, image 2 128, image 3 192.
int imageof(int gray)
{
    for (int i = 1; i <= 3; i++)
        if (std::abs(gray - 64 * i) <= 4)
            return i;
    return 0;
}

sheet measure(const std::string &pgm)
{
    sheet s;
    std::string data = readfile(pgm);
    std::istringstream head(std::regex_replace(data.substr(0, 200), std::regex("#[^\n]*\n"), ""));
    std::string magic;
    int w = 0, h = 0, max = 0;
    head >> magic >> w >> h >> max;
    if (magic != "P5" || w <= 0 || h <= 0 || data.size() < static_cast<std::size_t>(w) * h)
        return s;
    s.width = w;
    s.height = h;
    const unsigned char *px = reinterpret_cast<const unsigned char *>(data.data() + data.size() - std::size_t(w) * h);
    s.x0 = w;
    s.y0 = h;
    double bx = 0, by = 0;
    std::map<int, std::pair<double, double>> sums;
    std::map<int, long> counts;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int v = px[std::size_t(y) * w + x];
            if (v >= 250)
                continue;
            s.x0 = std::min(s.x0, x);
            s.y0 = std::min(s.y0, y);
            s.x1 = std::max(s.x1, x + 1);
            s.y1 = std::max(s.y1, y + 1);
            if (v < 16) {
                s.black++;
                bx += x;
                by += y;
            } else if (int i = imageof(v)) {
                sums[i].first += x;
                sums[i].second += y;
                counts[i]++;
            }
        }
    if (s.black > 0) {
        s.qx = (bx / s.black - s.x0) / (s.x1 - s.x0) < 0.5 ? 0 : 1;
        s.qy = (by / s.black - s.y0) / (s.y1 - s.y0) < 0.5 ? 0 : 1;
    }
    std::vector<std::pair<std::pair<int, int>, int>> order;
    for (auto &[i, sum] : sums)
        if (counts[i] > 50)
            order.push_back({{static_cast<int>(sum.second / counts[i] / 20), static_cast<int>(sum.first / counts[i])}, i});
    std::sort(order.begin(), order.end());
    for (auto &o : order)
        s.images.push_back(o.second);
    return s;
}

// Ghostscript on documents, a few at a time: every page of each.
std::map<std::string, std::vector<sheet>> render(const std::vector<std::string> &documents)
{
    std::string list = cups.dir + "/render.list", commands;
    for (const std::string &d : documents)
        commands += "mkdir -p '" + d + ".pages' && " GHOSTSCRIPT " -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r72 "
                    "-sOutputFile='" + d + ".pages/%03d.pgm' '" + d + "'\n";
    writefile(list, commands);
    ran r = sh("xargs -P 4 -d '\\n' -n 1 sh -c < '" + list + "'");
    EXPECT_EQ(r.status, 0) << r.out;
    std::map<std::string, std::vector<sheet>> out;
    for (const std::string &d : documents)
        for (int i = 1;; i++) {
            char name[16];
            std::snprintf(name, sizeof name, "/%03d.pgm", i);
            struct stat st;
            if (stat((d + ".pages" + name).c_str(), &st) != 0)
                break;
            out[d].push_back(measure(d + ".pages" + name));
        }
    return out;
}

// ---- the pictures

// 200 x 100, its top left quarter black, the rest gray (`gray`).
bytes picture(std::uint8_t gray)
{
    std::vector<std::uint8_t> px(200 * 100, 1);
    for (int y = 0; y < 50; y++)
        for (int x = 0; x < 100; x++)
            px[std::size_t(y) * 200 + x] = 0;
    return imageblock({.width = 200, .height = 100, .pixels = px, .localmap = {{0, 0, 0}, {gray, gray, gray}}}, 0);
}

std::string giffile(const std::string &name, const bytes &data)
{
    std::string path = cups.dir + "/out/" + name;
    writefile(path, std::string(data.begin(), data.end()));
    return path;
}

// Two broken GIFs: two images and a bad block type after them, and a
// first image cut off inside its data.
std::string brokenlate()
{
    return giffile("late.gif", cat({signature(), screen({}, 200, 100), picture(64), picture(128), {0x99}}));
}

std::string brokenearly()
{
    bytes cut = picture(64);
    cut.resize(cut.size() - 20);
    return giffile("early.gif", cat({signature(), screen({}, 200, 100), cut}));
}

// A broken GIF's job: the GIF, the job's options, the ERROR: line and the
// images of each sheet the printer receives (none: nothing printed).
struct brokencase {
    std::string name;
    std::string file;
    std::vector<std::string> options;
    std::string message;
    std::vector<std::vector<int>> sheets;
};

// The broken GIFs every queue prints the same: two images and then a bad
// block, from a file and from standard input; a first image cut off; no
// image at all. Their names begin with `kind`.
std::vector<brokencase> brokencases(const std::string &kind)
{
    std::string late = brokenlate(), early = brokenearly();
    auto named = [&](const char *name) {
        std::string n = kind + name;
        if (!kind.empty())
            n[kind.size()] = static_cast<char>(std::toupper(static_cast<unsigned char>(n[kind.size()])));
        return n;
    };
    return {
        {named("brokenLate"), late, {}, "vorlant: illegal GIF block type", {{2}, {1}}},
        {named("brokenLateStdin"), late, {"-o", "document-format=application/x-vorlant-test"},
         "vorlant: illegal GIF block type", {{2}, {1}}},
        // The converter names a damaged file by the job's title.
        {named("brokenEarly"), early, {}, "vorlant: " + named("brokenEarly") + ": the file ends inside image 1", {}},
        {named("noImage"), giffile("none.gif", cat({signature(), screen({}, 200, 100), {0x3B}})), {},
         "vorlant: the file holds no image", {}},
    };
}

std::string shape()
{
    return giffile("shape.gif", cat({signature(), screen({}, 200, 100), picture(128), {0x3B}}));
}

std::string three()
{
    return giffile("three.gif", cat({signature(), screen({}, 200, 100), picture(64), picture(128), picture(192),
                                     {0x3B}}));
}

std::string str(const sheet &s)
{
    return std::to_string(s.x0) + " " + std::to_string(s.y0) + " " + std::to_string(s.x1) + " " + std::to_string(s.y1);
}

// ---- placement against CUPS's own chain

struct box {
    int x0, y0, x1, y1;
};

struct placecase {
    const char *name;
    const printer *p;
    std::vector<std::string> options; // for lp and cupsfilter
    bool named = false;               // a position is named: the place as CUPS's
    std::vector<std::string> reference = {}; // CUPS's options where they differ (an image too large)
    bool fill = false;                       // covers the imageable area
    box sound = {0, 0, 0, 0};                // where CUPS's chain puts it partly outside: the place
};

std::vector<std::string> o(std::initializer_list<const char *> list)
{
    std::vector<std::string> out;
    for (const char *v : list) {
        out.push_back("-o");
        out.push_back(v);
    }
    return out;
}

const std::vector<placecase> placecases = {
    {"none", &even, {}},
    {"ppi", &even, o({"ppi=50"})},
    {"ppiTooLarge", &even, o({"ppi=10"}), false, {}},
    {"scaling", &even, o({"scaling=50"})},
    {"naturalScaling", &even, o({"natural-scaling=50"})},
    {"auto", &even, o({"print-scaling=auto"})},
    {"autoFit", &even, o({"print-scaling=auto-fit"})},
    {"fit", &even, o({"print-scaling=fit"})},
    {"fill", &even, o({"print-scaling=fill"}), false, {}, true},
    {"printScalingNone", &even, o({"print-scaling=none"})},
    {"fitToPage", &even, o({"fit-to-page"})},
    {"portrait", &even, o({"orientation-requested=3"})},
    {"landscape4", &even, o({"orientation-requested=4"})},
    {"reverseLandscape", &even, o({"orientation-requested=5"})},
    {"reversePortrait", &even, o({"orientation-requested=6"})},
    {"landscape", &even, o({"landscape"})},
    {"center", &even, o({"ppi=50", "position=center"}), true},
    {"top", &even, o({"ppi=50", "position=top"}), true},
    {"bottom", &even, o({"ppi=50", "position=bottom"}), true},
    {"left", &even, o({"ppi=50", "position=left"}), true},
    {"right", &even, o({"ppi=50", "position=right"}), true},
    {"topLeft", &even, o({"ppi=50", "position=top-left"}), true},
    {"topRight", &even, o({"ppi=50", "position=top-right"}), true},
    {"bottomLeft", &even, o({"ppi=50", "position=bottom-left"}), true},
    {"bottomRight", &even, o({"ppi=50", "position=bottom-right"}), true},
    {"turnedTopLeft", &even, o({"ppi=50", "landscape", "position=top-left"}), true},
    {"reverseTopLeft", &even, o({"ppi=50", "orientation-requested=5", "position=top-left"}), true},
    {"upsideDownTopLeft", &even, o({"ppi=50", "orientation-requested=6", "position=top-left"}), true},
    {"fillTopLeft", &even, o({"print-scaling=fill", "position=top-left"}), true, {}, true},
    // Margins that differ: the middle of the imageable area; CUPS's own
    // chain puts turned and upside-down images partly outside it.
    {"unevenNone", &uneven, {}},
    {"unevenPpi", &uneven, o({"ppi=50"})},
    {"unevenScaling", &uneven, o({"scaling=50"})},
    {"unevenFill", &uneven, o({"print-scaling=fill"}), false, {}, true},
    {"unevenPrintScalingNone", &uneven, o({"print-scaling=none"})},
    {"unevenReverseLandscape", &uneven, o({"orientation-requested=5"})},
    {"unevenReversePortrait", &uneven, o({"orientation-requested=6"})},
    {"unevenTopLeft", &uneven, o({"ppi=50", "position=top-left"}), true},
    {"unevenBottomRight", &uneven, o({"ppi=50", "position=bottom-right"}), true},
    {"unevenTop", &uneven, o({"position=top"}), true, {}, false, {20, 92, 322, 696}},
    {"unevenTurnedTopLeft", &uneven, o({"ppi=50", "landscape", "position=top-left"}), true, {}, false,
     {20, 408, 164, 696}},
    {"unevenReverseTopLeft", &uneven, o({"ppi=50", "orientation-requested=5", "position=top-left"}), true, {}, false,
     {20, 408, 164, 696}},
    {"unevenUpsideDownTopLeft", &uneven, o({"ppi=50", "orientation-requested=6", "position=top-left"}), true, {},
     false, {20, 92, 308, 236}},
};

} // namespace

// Each placement option: the image as large as CUPS's own chain makes it
// (within 2 points), turned the same way, where it puts it when a
// position is named and otherwise in the middle of the imageable area,
// always inside that area (covering it exactly for fill). An image too
// large at the ppi asked for is fitted to the page, where CUPS's chain
// prints it in pieces on several pages: the size is that of no option.
// The scheduler sends every job to vorlant alone, and the page log counts
// one page.
TEST(Scheduler, Placement)
{
    NEEDCUPSD();
    std::string gif = shape();
    std::vector<int> jobs;
    std::vector<std::string> documents, commands;
    for (const placecase &c : placecases) {
        queue(c.name, *c.p);
        jobs.push_back(submit(c.name, gif, c.options));
        std::string ppd = cups.dir + "/out/" + std::string(c.p->name) + ".ppd";
        std::string ref = cups.dir + "/out/" + std::string(c.name) + ".ref.ps", command;
        for (const std::string &a : c.name == std::string("ppiTooLarge") ? std::vector<std::string>{} : c.options)
            command += " '" + a + "'";
        commands.push_back(CUPSFILTER " -c '" + cups.dir + "/ref/cups-files.conf' -p '" + ppd +
                           "' -m printer/test" + command + " '" + gif + "' > '" + ref + "' 2>/dev/null");
        documents.push_back(cups.dir + "/out/" + c.name + ".ps");
        documents.push_back(ref);
    }
    std::string list = cups.dir + "/ref.list", all;
    for (const std::string &c : commands)
        all += c + "\n";
    writefile(list, all);
    EXPECT_EQ(sh("xargs -P 4 -d '\\n' -n 1 sh -c < '" + list + "'").status, 0);
    waitfor(jobs);
    std::map<std::string, std::vector<sheet>> pages = render(documents);

    for (std::size_t i = 0; i < placecases.size(); i++) {
        const placecase &c = placecases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chain(jobs[i]), (std::vector<std::string>{
                                      "vorlant (image/gif to application/vnd.cups-postscript, cost 30)",
                                      "- (application/vnd.cups-postscript to printer/" + std::string(c.name) +
                                          ", cost 0)"}));
        EXPECT_EQ(total(jobs[i]), 1);
        const std::vector<sheet> &ours = pages[documents[2 * i]], &theirs = pages[documents[2 * i + 1]];
        ASSERT_EQ(ours.size(), 1u);
        ASSERT_GE(theirs.size(), 1u);
        const sheet &s = ours[0], &t = theirs[0];
        std::string seen = "vorlant " + str(s) + ", CUPS " + str(t);
        // The imageable area from the top left.
        int left = static_cast<int>(c.p->left), right = static_cast<int>(c.p->right);
        int top = 792 - static_cast<int>(c.p->top), bottom = 792 - static_cast<int>(c.p->bottom);
        EXPECT_GE(s.x0, left) << seen;
        EXPECT_GE(s.y0, top) << seen;
        EXPECT_LE(s.x1, right) << seen;
        EXPECT_LE(s.y1, bottom) << seen;
        EXPECT_EQ(s.qx, t.qx) << seen;
        EXPECT_EQ(s.qy, t.qy) << seen;
        if (c.fill) {
            EXPECT_LE(std::abs(s.x0 - left) + std::abs(s.y0 - top) + std::abs(s.x1 - right) + std::abs(s.y1 - bottom), 1)
                << seen;
            continue;
        }
        EXPECT_LE(std::abs((s.x1 - s.x0) - (t.x1 - t.x0)), 2) << seen;
        EXPECT_LE(std::abs((s.y1 - s.y0) - (t.y1 - t.y0)), 2) << seen;
        if (c.sound.x1 > 0) {
            EXPECT_TRUE(t.x0 < left || t.y1 > bottom) << "CUPS's chain inside the imageable area: " << seen;
            EXPECT_LE(std::abs(s.x0 - c.sound.x0) + std::abs(s.y0 - c.sound.y0) + std::abs(s.x1 - c.sound.x1) +
                          std::abs(s.y1 - c.sound.y1),
                      2)
                << seen;
        } else if (c.named) {
            EXPECT_LE(std::abs(s.x0 - t.x0), 2) << seen;
            EXPECT_LE(std::abs(s.y0 - t.y0), 2) << seen;
        } else {
            EXPECT_LE(std::abs(s.x0 + s.x1 - left - right), 2) << seen;
            EXPECT_LE(std::abs(s.y0 + s.y1 - top - bottom), 2) << seen;
        }
    }
}

namespace {

// Page management, on a three-image GIF: the images each page shows, and
// the page log's total.
struct pagecase {
    const char *name;
    const printer *p;
    std::vector<std::string> options;
    std::vector<std::vector<int>> sheets; // the images of each sheet
    int total;
};

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<pagecase> pagecases = {
    {"all", &even, {}, {{1}, {2}, {3}}, 3},
    {"pageRange", &even, {"-P", "2"}, {{2}}, 1},
    {"pageRanges", &even, {"-P", "1,3"}, {{1}, {3}}, 2},
    {"odd", &even, o({"page-set=odd"}), {{1}, {3}}, 2},
    {"even", &even, o({"page-set=even"}), {{2}}, 1},
    {"reverse", &even, o({"outputorder=reverse"}), {{3}, {2}, {1}}, 3},
    {"copies", &even, {"-n", "2"}, {{1}, {1}, {2}, {2}, {3}, {3}}, 6},
    {"collated", &even, plus({"-n", "2"}, o({"collate=true"})), {{1}, {2}, {3}, {1}, {2}, {3}}, 6},
    // Two up, pstops turns the sheet: the first page on its left, which is
    // the bottom of the upright sheet; right to left, the other way.
    {"twoUp", &even, o({"number-up=2"}), {{2, 1}, {3}}, 2},
    {"twoUpBorder", &even, o({"number-up=2", "number-up-layout=rltb", "page-border=single"}), {{1, 2}, {3}}, 2},
    {"fourUpCopies", &even, plus({"-n", "2"}, o({"number-up=4"})), {{1, 2, 3}, {1, 2, 3}}, 2},
    {"mirror", &even, o({"mirror"}), {{1}, {2}, {3}}, 3},
    {"level1Range", &level1, {"-P", "2-3"}, {{2}, {3}}, 2},
    {"level1TwoUp", &level1, plus({"-n", "2"}, o({"number-up=2", "collate=true"})), {{2, 1}, {3}, {2, 1}, {3}}, 4},
};

} // namespace

// pstops's page management, as for any PostScript job, at every language
// level: the sheets hold the images asked for in the order asked for,
// and the page log counts the sheets times the copies. With page-border
// there are black lines; mirror turns each page over left to right; a
// page, once turned, is not turned again.
TEST(Scheduler, Pages)
{
    NEEDCUPSD();
    std::string gif = three();
    std::vector<int> jobs;
    std::vector<std::string> documents;
    for (const pagecase &c : pagecases) {
        queue(std::string("pages") + c.name, *c.p);
        jobs.push_back(submit(std::string("pages") + c.name, gif, c.options));
        documents.push_back(cups.dir + "/out/pages" + c.name + ".ps");
    }
    waitfor(jobs);
    std::map<std::string, std::vector<sheet>> pages = render(documents);
    const sheet *plain = nullptr, *twoup = nullptr;
    for (std::size_t i = 0; i < pagecases.size(); i++) {
        const pagecase &c = pagecases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(total(jobs[i]), c.total);
        const std::vector<sheet> &seen = pages[documents[i]];
        std::vector<std::vector<int>> images;
        for (const sheet &s : seen)
            images.push_back(s.images);
        EXPECT_EQ(images, c.sheets);
        if (seen.empty())
            continue;
        std::string name = c.name;
        if (name == "all")
            plain = &seen[0];
        if (name == "twoUp")
            twoup = &seen[0];
        if (name == "twoUpBorder" && twoup != nullptr)
            EXPECT_GT(seen[0].black, twoup->black + 500);
        if (name == "mirror" && plain != nullptr) {
            EXPECT_EQ(seen[0].qx, 1 - plain->qx);
            EXPECT_EQ(seen[0].qy, plain->qy);
        }
    }
    // The page log's lines of the three images, twice.
    std::string log = readfile(cups.pagelog);
    for (const std::string &l : lines(log))
        if (l.find(" " + std::to_string(jobs[6]) + " [") != std::string::npos)
            std::printf("page_log: %s\n", l.c_str());
    for (const std::string &l : chain(jobs[6]))
        std::printf("chain: %s\n", l.c_str());
}

// ---- PDF queues

namespace {

// The IPP Everywhere queue's PPD, which cupsd makes from what the printer
// says of itself (lpadmin -m everywhere), once; a copy in out/.
const std::string &everywhere()
{
    static const std::string ppd = [] {
        ran r = sh("lpadmin -p everywhere -E -v ipp://localhost:" + std::to_string(printerport) +
                   "/ipp/print -m everywhere");
        EXPECT_EQ(r.status, 0) << r.out;
        // Made in the background, from what the printer answers; cupsd
        // says when it is done.
        waitready([] { return readfile(cups.error).find("Printer \"everywhere\" is now available.") !=
                              std::string::npos; });
        std::string to = cups.dir + "/out/everywhere.ppd";
        writefile(to, readfile(cups.dir + "/root/ppd/everywhere.ppd"));
        return to;
    }();
    return ppd;
}

// A PDF queue: to an IPP printer of its own, or to `device`.
void pdfqueue(const std::string &name, const std::string &device = "")
{
    everywhere();
    std::string uri = "file://" + device;
    if (device.empty()) {
        int port = cups.addprinter();
        ASSERT_GT(port, 0) << readfile(cups.dir + "/log/printer_log");
        uri = "ipp://localhost:" + std::to_string(port) + "/ipp/print";
    }
    ran r = sh("lpadmin -p " + name + " -E -v '" + uri + "' -P '" + everywhere() + "'");
    EXPECT_EQ(r.status, 0) << r.out;
}

// The document the printer received for the job titled `title`, or ""
// (the printer names it in lower case, with the extension of its format).
std::string received(const std::string &title, const std::string &extension = ".pdf")
{
    std::string found, folder = cups.dir + "/out/printed";
    DIR *d = opendir(folder.c_str());
    if (d == nullptr)
        return "";
    std::string end = "-" + title + extension;
    std::transform(end.begin(), end.end(), end.begin(), [](unsigned char c) { return std::tolower(c); });
    for (dirent *e; (e = readdir(d)) != nullptr;) {
        std::string n = e->d_name;
        if (n.size() > end.size() && n.compare(n.size() - end.size(), end.size(), end) == 0)
            found = folder + "/" + n;
    }
    closedir(d);
    return found;
}

} // namespace

namespace {

// The chain of a job on PDF queue NAME: vorlantpdf, then straight to the
// printer.
std::vector<std::string> pdfchain(const std::string &name)
{
    return {"vorlantpdf (image/gif to application/vnd.cups-pdf, cost 60)",
            "- (application/vnd.cups-pdf to printer/" + name + "/application/pdf, cost 10)",
            "- (printer/" + name + "/application/pdf to printer/" + name + ", cost 0)"};
}

// A whole PDF file, as qpdf checks it.
bool whole(const std::string &pdf)
{
    return !pdf.empty() && sh(QPDF " --check '" + pdf + "'").status == 0;
}

struct pdfplacecase {
    const char *name;
    std::vector<std::string> options;
};

const std::vector<pdfplacecase> pdfplacecases = {
    {"pdfNone", {}},
    {"pdfPpi", o({"ppi=50"})},
    {"pdfScaling", o({"scaling=50"})},
    {"pdfFill", o({"print-scaling=fill"})},
    {"pdfPrintScalingNone", o({"natural-scaling=400", "print-scaling=none"})},
    {"pdfLandscape", o({"landscape"})},
    {"pdfReverseLandscape", o({"orientation-requested=5"})},
    {"pdfUpsideDown", o({"orientation-requested=6", "ppi=50", "position=top-left"})},
    {"pdfTopLeft", o({"ppi=50", "position=top-left"})},
    {"pdfBottomRight", o({"ppi=50", "position=bottom-right"})},
    {"pdfTurnedTopLeft", o({"ppi=50", "landscape", "position=top-left"})},
    {"pdfA4", o({"media=A4", "ppi=50", "position=top"})},
    // A paper the converter does not know: its letter page moved there.
    {"pdfEnvelope", o({"media=Env10"})},
};

} // namespace

// A PDF queue's placements, on the PPD cupsd makes for the IPP printer
// (its margins differ, 18 at the sides, 33 at the bottom, 3 at the top):
// the scheduler sends every job to vorlantpdf, which makes a whole PDF of
// one page, the sheet of the paper asked for, counted once in the page log;
// on it the image lies exactly where the PostScript filter puts it for the
// same PPD and options (its document through cupsfilter), the same size,
// the same way up.
TEST(Driverless, Placement)
{
    NEEDPRINTER();
    std::string gif = shape();
    writefile(cups.dir + "/out/ps.conf", "DataDir " + cups.dir + "/data\nServerBin " + cups.dir + "/bin\nTempDir " +
                                             cups.dir + "/tmp\n");
    std::vector<int> jobs;
    std::string commands;
    for (const pdfplacecase &c : pdfplacecases) {
        pdfqueue(c.name);
        jobs.push_back(submit(c.name, gif, plus({"-t", c.name}, c.options)));
        std::string command = CUPSFILTER " -c '" + cups.dir + "/out/ps.conf' -p '" + everywhere() +
                              "' -m application/vnd.cups-postscript";
        for (const std::string &a : c.options)
            command += " '" + a + "'";
        commands += command + " '" + gif + "' > '" + cups.dir + "/out/" + c.name + ".ps' 2>/dev/null\n";
    }
    writefile(cups.dir + "/ps.list", commands);
    EXPECT_EQ(sh("xargs -P 4 -d '\\n' -n 1 sh -c < '" + cups.dir + "/ps.list'").status, 0);
    waitfor(jobs);
    std::vector<std::string> documents;
    for (const pdfplacecase &c : pdfplacecases) {
        documents.push_back(received(c.name));
        documents.push_back(cups.dir + "/out/" + c.name + ".ps");
    }
    std::map<std::string, std::vector<sheet>> pages = render(documents);
    for (std::size_t i = 0; i < pdfplacecases.size(); i++) {
        const pdfplacecase &c = pdfplacecases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chain(jobs[i]), pdfchain(c.name));
        EXPECT_EQ(total(jobs[i]), 1);
        EXPECT_TRUE(whole(documents[2 * i])) << documents[2 * i];
        const std::vector<sheet> &pdf = pages[documents[2 * i]], &ps = pages[documents[2 * i + 1]];
        ASSERT_EQ(pdf.size(), 1u);
        ASSERT_EQ(ps.size(), 1u);
        const sheet &d = pdf[0], &t = ps[0];
        std::string seen = "PDF " + str(d) + ", PostScript " + str(t);
        EXPECT_EQ(d.width, t.width) << seen;
        EXPECT_EQ(d.height, t.height) << seen;
        EXPECT_LE(std::abs(d.x0 - t.x0) + std::abs(d.y0 - t.y0) + std::abs(d.x1 - t.x1) + std::abs(d.y1 - t.y1), 1)
            << seen;
        EXPECT_EQ(d.qx, t.qx) << seen;
        EXPECT_EQ(d.qy, t.qy) << seen;
    }
}

namespace {

// The filter's temporary files in the scheduler's folder for them: those
// of the user filters run as.
std::vector<std::string> temporaries()
{
    std::vector<std::string> out;
    std::string folder = cups.dir + "/tmp";
    DIR *d = opendir(folder.c_str());
    for (dirent *e; d != nullptr && (e = readdir(d)) != nullptr;) {
        struct stat st;
        std::string path = folder + "/" + e->d_name;
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid != 0)
            out.push_back(path);
    }
    if (d != nullptr)
        closedir(d);
    return out;
}

// Page management by pdftopdf, on the three-image GIF: the images of every
// sheet the printer receives, in the order it receives them (this printer's
// output bin is face up, so pdftopdf sends the last page first), and the
// page log's total. Copies are the printer's to make: it receives one and
// is asked for more, and the page log counts them all.
const std::vector<pagecase> pdfpagecases = {
    {"pdfAll", nullptr, {}, {{3}, {2}, {1}}, 3},
    {"pdfStdin", nullptr, {"-o", "document-format=application/x-vorlant-test"}, {{3}, {2}, {1}}, 3},
    {"pdfRange", nullptr, {"-P", "2"}, {{2}}, 1},
    {"pdfRanges", nullptr, {"-P", "1,3"}, {{3}, {1}}, 2},
    {"pdfOdd", nullptr, o({"page-set=odd"}), {{3}, {1}}, 2},
    {"pdfForward", nullptr, o({"outputorder=normal"}), {{1}, {2}, {3}}, 3},
    {"pdfTwoUp", nullptr, o({"number-up=2"}), {{3}, {1, 2}}, 2},
    {"pdfTwoUpBorder", nullptr, o({"number-up=2", "page-border=single"}), {{3}, {1, 2}}, 2},
    {"pdfMirror", nullptr, o({"mirror"}), {{3}, {2}, {1}}, 3},
    {"pdfCopies", nullptr, {"-n", "2"}, {{3}, {2}, {1}}, 6},
    {"pdfCollated", nullptr, plus({"-n", "2"}, o({"collate=true"})), {{3}, {2}, {1}}, 6},
    {"pdfFourUpCopies", nullptr, plus({"-n", "2"}, o({"number-up=4"})), {{1, 2, 3}}, 2},
};

} // namespace

TEST(Driverless, Pages)
{
    NEEDPRINTER();
    std::string gif = three();
    std::vector<int> jobs;
    for (const pagecase &c : pdfpagecases) {
        pdfqueue(c.name);
        jobs.push_back(submit(c.name, gif, plus({"-t", c.name}, c.options)));
    }
    waitfor(jobs);
    std::vector<std::string> documents;
    for (const pagecase &c : pdfpagecases)
        documents.push_back(received(c.name));
    std::map<std::string, std::vector<sheet>> pages = render(documents);
    const sheet *plain = nullptr, *twoup = nullptr;
    for (std::size_t i = 0; i < pdfpagecases.size(); i++) {
        const pagecase &c = pdfpagecases[i];
        SCOPED_TRACE(c.name);
        std::vector<std::string> filters = chain(jobs[i]);
        EXPECT_NE(std::find(filters.begin(), filters.end(), pdfchain(c.name).front()), filters.end());
        EXPECT_TRUE(whole(documents[i])) << documents[i];
        EXPECT_EQ(total(jobs[i]), c.total);
        const std::vector<sheet> &seen = pages[documents[i]];
        std::vector<std::vector<int>> images;
        for (const sheet &s : seen)
            images.push_back(s.images);
        EXPECT_EQ(images, c.sheets);
        if (seen.empty())
            continue;
        std::string name = c.name;
        if (name == "pdfAll")
            plain = &seen[0];
        if (name == "pdfTwoUp")
            twoup = &seen[1];
        if (name == "pdfTwoUpBorder" && twoup != nullptr)
            EXPECT_GT(seen[1].black, twoup->black + 500);
        if (name == "pdfMirror" && plain != nullptr) {
            EXPECT_EQ(seen[0].qx, 1 - plain->qx);
            EXPECT_EQ(seen[0].qy, plain->qy);
        }
    }
    // Every job has removed its temporary files.
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

namespace {

// The share of a rendered page's pixels (a PPM file) that are not gray.
double colored(const std::string &ppm)
{
    std::string data = readfile(ppm);
    std::istringstream head(std::regex_replace(data.substr(0, 200), std::regex("#[^\n]*\n"), ""));
    std::string magic;
    int w = 0, h = 0, max = 0;
    head >> magic >> w >> h >> max;
    std::size_t n = std::size_t(w) * h * 3;
    if (magic != "P6" || w <= 0 || h <= 0 || data.size() < n)
        return -1;
    const unsigned char *px = reinterpret_cast<const unsigned char *>(data.data() + data.size() - n);
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; i += 3)
        count += std::abs(px[i] - px[i + 1]) > 8 || std::abs(px[i + 1] - px[i + 2]) > 8;
    return static_cast<double>(count) / (n / 3);
}

} // namespace

// Color: the printer has it, so the image prints in its own colors, in
// gray when the job asks for monochrome or for the PPD's gray color model.
TEST(Driverless, Color)
{
    NEEDPRINTER();
    std::vector<std::uint8_t> px(200 * 100, 1);
    std::string gif = giffile("red.gif", cat({signature(), screen({}, 200, 100),
                                              imageblock({.width = 200, .height = 100, .pixels = px,
                                                          .localmap = {{0, 0, 0}, {255, 0, 0}}},
                                                         0),
                                              {0x3B}}));
    struct colorcase {
        const char *name;
        std::vector<std::string> options;
        bool color;
    };
    const std::vector<colorcase> cases = {{"pdfColor", {}, true},
                                          {"pdfMonochrome", o({"print-color-mode=monochrome"}), false},
                                          {"pdfGrayModel", o({"ColorModel=Gray"}), false}};
    std::vector<int> jobs;
    for (const colorcase &c : cases) {
        pdfqueue(c.name);
        jobs.push_back(submit(c.name, gif, plus({"-t", c.name}, c.options)));
    }
    waitfor(jobs);
    for (std::size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        std::string pdf = received(cases[i].name), ppm = cups.dir + "/out/" + cases[i].name + ".ppm";
        EXPECT_TRUE(whole(pdf)) << pdf;
        EXPECT_EQ(sh(GHOSTSCRIPT " -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r36 -sOutputFile='" + ppm + "' '" +
                     pdf + "'")
                      .status,
                  0);
        double share = colored(ppm);
        if (cases[i].color)
            EXPECT_GT(share, 0.25);
        else
            EXPECT_EQ(share, 0.0);
    }
}

// A broken GIF fails the job with the converter's message as its ERROR:
// line. The printer receives a whole PDF of the images before the broken
// one, from a file or from standard input, counted in the page log; or,
// broken in its first image, nothing at all. A GIF without an image fails
// too, and prints nothing.
TEST(Driverless, Broken)
{
    NEEDPRINTER();
    const std::vector<brokencase> cases = brokencases("");
    std::vector<int> jobs;
    for (const brokencase &c : cases) {
        pdfqueue(c.name);
        jobs.push_back(submit(c.name, c.file, plus({"-t", c.name}, c.options)));
    }
    waitfor(jobs);
    for (std::size_t i = 0; i < cases.size(); i++) {
        const brokencase &c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(failed(jobs[i]));
        std::vector<std::string> log = joblog(jobs[i], 'E');
        EXPECT_NE(std::find(log.begin(), log.end(), c.message), log.end());
        std::string pdf = received(c.name);
        if (c.sheets.empty()) {
            EXPECT_EQ(pdf, "");
            continue;
        }
        EXPECT_TRUE(whole(pdf)) << pdf;
        EXPECT_EQ(total(jobs[i]), static_cast<int>(c.sheets.size()));
        std::vector<std::vector<int>> images;
        std::map<std::string, std::vector<sheet>> pages = render({pdf});
        for (const sheet &s : pages[pdf])
            images.push_back(s.images);
        EXPECT_EQ(images, c.sheets);
    }
}

namespace {
const std::string &rasterppd(const std::vector<std::string> &takes, const std::string &name);
} // namespace

// Cancelling a job whose printer does not read, on a PostScript queue, on
// a PDF queue and on a raster queue: the filter, the converter (or the
// raster's writer) and pstops or pdftopdf end at once, and the filter's
// temporary files are removed: its copy of its standard input (here the
// GIF comes through CUPS's gziptoany) and, for PDF, the converter's PDF.
TEST(Scheduler, Cancel)
{
    NEEDCUPSD();
    // A large image of noise, whose document fills every pipe on the way.
    std::vector<std::uint8_t> px(1500 * 1500);
    std::uint32_t s = 1;
    for (auto &p : px) {
        s = s * 1664525u + 1013904223u;
        p = static_cast<std::uint8_t>(s >> 24);
    }
    std::string noise = giffile("noise.gif", gif(graymap(256), {imageblock({.width = 1500, .height = 1500, .pixels = px})}));
    struct cancelcase {
        const char *queue, *filter, *chained;
        std::size_t files; // the temporary files
        int processes;     // at least, while the printer does not read
        std::size_t filters; // the chain's steps
    };
    // gziptoany, the filter, the converter, pstops; the filter and
    // pdftopdf, which has the converter's whole PDF and gziptoany has
    // ended; the raster filter and its writer, whose rows fill the pipe to
    // the printer.
    const cancelcase cases[] = {
        {"blocked", "vorlant", "vorlant (image/gif to application/vnd.cups-postscript, cost 30)", 1, 3, 3},
        {"blockedpdf", "vorlantpdf", "vorlantpdf (image/gif to application/vnd.cups-pdf, cost 60)", 2, 2, 4},
        {"blockedraster", "vorlantraster", "vorlantraster (image/gif to image/pwg-raster, cost 150)", 1, 2, 4},
    };
    for (const cancelcase &c : cases) {
        SCOPED_TRACE(c.queue);
        std::string name = c.queue;
        // The driverless queues' PPDs are those cupsd makes for the IPP
        // printers.
        if (name != "blocked")
            ASSERT_EQ(cups.noprinter, "");
        std::string fifo = cups.dir + "/out/" + c.queue + ".fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
        chmod(fifo.c_str(), 0666);
        // A reader that never reads.
        pid_t reader = fork();
        if (reader == 0) {
            int fd = open(fifo.c_str(), O_RDONLY);
            pause();
            _exit(fd < 0);
        }
        if (name == "blocked") {
            queue(c.queue, even, fifo);
        } else if (name == "blockedpdf") {
            pdfqueue(c.queue, fifo);
        } else {
            ran r = sh("lpadmin -p " + name + " -E -v 'file://" + fifo + "' -P '" +
                       rasterppd(pwgprinter, "everywherepwg") + "'");
            EXPECT_EQ(r.status, 0) << r.out;
        }
        int job = submit(c.queue, noise, {"-o", "document-format=application/x-vorlant-test"});

        // The filter at work: its converter run logged, its copy of its
        // input in the scheduler's folder for temporary files.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto running = [&] {
            for (const std::string &l : joblog(job))
                if (l.rfind("vorlant: vorlant ", 0) == 0)
                    return true;
            return false;
        };
        while (!running() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(running()) << readfile(cups.error).substr(0, 4000);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::vector<std::string> chained = chain(job);
        EXPECT_EQ(chained.size(), c.filters);
        EXPECT_NE(std::find(chained.begin(), chained.end(), c.chained), chained.end());
        std::string spooled;
        for (const std::string &l : joblog(job))
            if (std::smatch m; std::regex_search(l, m, std::regex("vorlant: vorlant .* ([^ ]+)$")))
                spooled = m.str(1);
        ASSERT_EQ(spooled.rfind(cups.dir + "/tmp/", 0), 0u) << spooled;
        std::vector<std::string> files = temporaries();
        EXPECT_EQ(files.size(), c.files);
        EXPECT_NE(std::find(files.begin(), files.end(), spooled), files.end()) << spooled;
        // The job's processes: every one cupsd started or its filter did
        // has the job's number as its first argument after its name, which
        // is the queue's (or the filter's own, run from the sanitizer
        // build's script).
        auto processes = [&] {
            int found = 0;
            DIR *proc = opendir("/proc");
            std::string number = std::string(1, '\0') + std::to_string(job) + '\0';
            for (dirent *e; (e = readdir(proc)) != nullptr;) {
                std::string cmd = readfile(std::string("/proc/") + e->d_name + "/cmdline");
                found += (cmd.rfind(c.queue + number, 0) == 0 ||
                          cmd.rfind(cups.dir + "/programs/" + c.filter + number, 0) == 0);
            }
            closedir(proc);
            return found;
        };
        EXPECT_GE(processes(), c.processes);

        auto cancelled = std::chrono::steady_clock::now();
        EXPECT_EQ(sh(std::string("cancel ") + c.queue + "-" + std::to_string(job)).status, 0);
        while ((processes() > 0 || !ended(job)) &&
               std::chrono::steady_clock::now() < cancelled + std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - cancelled).count();
        EXPECT_EQ(processes(), 0);
        EXPECT_TRUE(ended(job));
        EXPECT_LT(took, 3.0);
        for (const std::string &f : files) {
            struct stat st;
            EXPECT_NE(stat(f.c_str(), &st), 0) << f << " is left";
        }
        std::printf("cancel on %s: processes gone %.3f s after cancel\n", c.queue, took);
        kill(reader, SIGTERM);
        waitpid(reader, nullptr, 0);
    }
}

// ---- raster queues

namespace {

// A page of pixels, top row first: a raster page as libcups reads it back,
// or a PDF page as Ghostscript renders it; gray or red, green and blue, 8
// bits each.
struct pixelpage {
    unsigned width = 0, height = 0, channels = 0, xdpi = 0, ydpi = 0;
    unsigned total = 0; // a PWG raster page's count of the document's pages
    std::vector<std::uint8_t> pixels;

    // The pixel at x, y as red, green and blue.
    std::array<std::uint8_t, 3> at(unsigned x, unsigned y) const
    {
        const std::uint8_t *p = pixels.data() + (std::size_t(y) * width + x) * channels;
        return channels == 3 ? std::array<std::uint8_t, 3>{p[0], p[1], p[2]} : std::array<std::uint8_t, 3>{p[0], p[0], p[0]};
    }
};

// Every page of a PWG or Apple raster file, read with libcups's own
// reader (a page it cannot read whole fails the test), in 8 bits a
// sample of sRGB or sGray.
std::vector<pixelpage> rasterpixels(const std::string &path)
{
    std::vector<pixelpage> pages;
    for (cupssupport::rasterpage &r : cupssupport::readraster(path)) {
        const cups_page_header2_t &h = r.header;
        pixelpage p;
        p.width = h.cupsWidth;
        p.height = h.cupsHeight;
        p.channels = h.cupsBitsPerPixel / 8;
        p.xdpi = h.HWResolution[0];
        p.ydpi = h.HWResolution[1];
        p.total = h.cupsInteger[CUPS_RASTER_PWG_TotalPageCount];
        EXPECT_EQ(h.cupsBitsPerColor, 8u);
        EXPECT_EQ(h.cupsBytesPerLine, p.width * p.channels);
        EXPECT_TRUE(h.cupsColorSpace == (p.channels == 3 ? CUPS_CSPACE_SRGB : CUPS_CSPACE_SW)) << h.cupsColorSpace;
        p.pixels = std::move(r.pixels);
        pages.push_back(std::move(p));
    }
    return pages;
}

// A PDF's pages as Ghostscript renders them (renderpdf), at the
// resolution they were rendered at.
std::vector<pixelpage> pixelpages(const std::string &pdf, unsigned xdpi, unsigned ydpi, bool color)
{
    std::vector<pixelpage> pages;
    for (rendered &r : renderpdf(pdf, xdpi, ydpi, color)) {
        pixelpage p;
        p.width = r.width;
        p.height = r.height;
        p.channels = r.channels;
        p.xdpi = xdpi;
        p.ydpi = ydpi;
        p.pixels = std::move(r.pixels);
        pages.push_back(std::move(p));
    }
    return pages;
}

// How a raster page and the PDF page rendered at its resolution differ:
// the pixels that differ, and of those the ones no edge explains (where
// neither page has the other's pixel at a neighbour, left, right, above or
// below: an edge of the image, or between two of its pixels, that the two
// sampling rules put a device pixel apart); the pixels of the image (not
// white) on the rendered page.
struct likeness {
    long differ = 0, unexplained = 0, image = 0;
};

likeness compare(const pixelpage &ours, const pixelpage &theirs)
{
    likeness l;
    // libcups's page is the paper's size in whole pixels, cut down;
    // Ghostscript's is rounded, a row or column more where the paper's
    // size is not a whole number of pixels (A4).
    if (ours.width > theirs.width || ours.height > theirs.height || theirs.width > ours.width + 1 ||
        theirs.height > ours.height + 1) {
        ADD_FAILURE() << "raster " << ours.width << "x" << ours.height << ", rendered " << theirs.width << "x"
                      << theirs.height;
        return l;
    }
    // A gray page's calibrated gray (see renderpdf in support.cpp) renders
    // some levels one off.
    const int off = ours.channels == 1 ? 1 : 0;
    auto same = [off](const std::array<std::uint8_t, 3> &a, const std::array<std::uint8_t, 3> &b) {
        return std::abs(a[0] - b[0]) <= off && std::abs(a[1] - b[1]) <= off && std::abs(a[2] - b[2]) <= off;
    };
    const std::array<std::uint8_t, 3> white{255, 255, 255};
    for (unsigned y = 0; y < ours.height; y++)
        for (unsigned x = 0; x < ours.width; x++) {
            auto a = ours.at(x, y), b = theirs.at(x, y);
            l.image += b != white;
            if (same(a, b))
                continue;
            l.differ++;
            bool explained = false;
            const int steps[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
            for (const auto &s : steps) {
                long nx = long(x) + s[0], ny = long(y) + s[1];
                if (nx < 0 || ny < 0 || nx >= long(ours.width) || ny >= long(ours.height))
                    continue;
                auto ux = static_cast<unsigned>(nx), uy = static_cast<unsigned>(ny);
                explained = explained || same(a, theirs.at(ux, uy)) || same(b, ours.at(ux, uy));
            }
            l.unexplained += !explained;
        }
    // The rendered page's row or column more is paper.
    for (unsigned y = 0; y < theirs.height; y++)
        for (unsigned x = y < ours.height ? ours.width : 0; x < theirs.width; x++)
            l.unexplained += theirs.at(x, y) != white;
    return l;
}

// The IPP printers' everywhere PPDs, one for each kind of printer, made
// once (as for the PDF queues); a copy in out/.
const std::string &rasterppd(const std::vector<std::string> &takes, const std::string &name)
{
    static std::map<std::string, std::string> made;
    if (made.count(name) == 0) {
        int port = cups.addprinter(takes);
        EXPECT_GT(port, 0);
        ran r = sh("lpadmin -p " + name + " -E -v ipp://localhost:" + std::to_string(port) + "/ipp/print -m everywhere");
        EXPECT_EQ(r.status, 0) << r.out;
        waitready([&] {
            return readfile(cups.error).find("Printer \"" + name + "\" is now available.") != std::string::npos;
        });
        std::string to = cups.dir + "/out/" + name + ".ppd";
        writefile(to, readfile(cups.dir + "/root/ppd/" + name + ".ppd"));
        made[name] = to;
    }
    return made[name];
}

// A queue on PPD `ppd` to an IPP printer of its own that takes `takes`.
void ippqueue(const std::string &name, const std::vector<std::string> &takes, const std::string &ppd)
{
    int port = cups.addprinter(takes);
    ASSERT_GT(port, 0) << readfile(cups.dir + "/log/printer_log");
    ran r = sh("lpadmin -p " + name + " -E -v 'ipp://localhost:" + std::to_string(port) + "/ipp/print' -P '" + ppd +
               "'");
    EXPECT_EQ(r.status, 0) << r.out;
}

// A PPD's copy with every occurrence of `from` in it made `to`, in out/.
std::string edited(const std::string &ppd, const std::string &name,
                   const std::vector<std::pair<std::string, std::string>> &changes)
{
    std::string text = readfile(ppd);
    for (const auto &[from, to] : changes)
        for (std::size_t at; (at = text.find(from)) != std::string::npos;)
            text.replace(at, from.size(), to);
    std::string path = cups.dir + "/out/" + name + ".ppd";
    writefile(path, text);
    return path;
}

// A picture with a pixel of its own almost everywhere: 37 x 23 in eight
// colors, its top left quarter black, so that a page turned, moved,
// stretched or given the wrong colors shows it everywhere.
bytes patchwork()
{
    std::vector<std::uint8_t> px(37 * 23);
    for (int y = 0; y < 23; y++)
        for (int x = 0; x < 37; x++)
            px[std::size_t(y) * 37 + x] = x < 18 && y < 11 ? 0 : static_cast<std::uint8_t>(1 + (x * 3 + y * 5 + x * y) % 7);
    return imageblock({.width = 37, .height = 23, .pixels = px,
                       .localmap = {{0, 0, 0}, {255, 0, 0}, {0, 160, 0}, {0, 0, 255}, {250, 200, 0}, {0, 200, 220},
                                    {128, 128, 128}, {90, 20, 140}}},
                      0);
}

// An optimized animation on the patchwork's screen: the patchwork, then
// rectangles of what changes, one cleared to the background after it, one
// with transparent pixels put back after it, one reaching past the screen
// and a frame of one pixel; every page is the canvas as a viewer shows it.
bytes animation()
{
    const std::vector<rgb> map = {{255, 255, 255}, {200, 0, 0}, {0, 0, 200}, {20, 20, 20}};
    auto rect = [&](std::uint16_t left, std::uint16_t top, std::uint16_t w, std::uint16_t h) {
        std::vector<std::uint8_t> px(std::size_t(w) * h);
        for (std::size_t i = 0; i < px.size(); i++)
            px[i] = static_cast<std::uint8_t>((i % w + i / w) % 4);
        return imageblock({.width = w, .height = h, .pixels = px, .localmap = map, .left = left, .top = top}, 0);
    };
    return cat({signature("89a"), screen({}, 37, 23), graphiccontrol(1 << 2, 0), patchwork(),
                graphiccontrol(2 << 2, 0), rect(5, 4, 10, 8), graphiccontrol(3 << 2 | 1, 0), rect(20, 10, 12, 10),
                graphiccontrol(1 << 2, 0), rect(30, 18, 8, 8), rect(0, 0, 1, 1), {0x3B}});
}

struct rastercase {
    const char *name;
    const char *kind; // pwg, urf, gray, urf300
    std::vector<std::string> options;
    std::string gif;
    unsigned xdpi, ydpi;
    bool color;
    int pages;
};

} // namespace

// Raster-only printers, PWG raster (IPP Everywhere) or Apple raster
// (AirPrint's URF), on queues made by lpadmin -m everywhere: the scheduler
// sends every job to vorlantraster alone, the printer receives a page for
// every image of the GIF, counted in the page log, at the resolution the
// queue's PPD gives for the job's print quality, in sRGB or gray (for a
// monochrome job or a gray printer). Every page is the same job's PDF page,
// made by vorlantpdf for the same PPD and options and rendered by
// Ghostscript at that resolution, device pixel for device pixel, but for
// the pixels on an edge that the two sampling rules put one device pixel
// apart.
TEST(Driverless, Raster)
{
    NEEDPRINTER();
    const std::string colors = giffile("patchwork.gif", cat({signature(), screen({}, 37, 23), patchwork(), {0x3B}}));
    const std::string frames = three();
    // Its color 3 is transparent: paper.
    const std::string transparent = giffile(
        "transparent.gif", cat({signature("89a"), screen({}, 37, 23), graphiccontrol(1, 3), patchwork(), {0x3B}}));
    std::vector<std::uint8_t> line(65535);
    for (std::size_t x = 0; x < line.size(); x++)
        line[x] = static_cast<std::uint8_t>(x * 7 / 65535);
    const std::string wide = giffile(
        "wide.gif", cat({signature(), screen({}, 65535, 1),
                         imageblock({.width = 65535, .height = 1, .pixels = line,
                                     .localmap = {{0, 0, 0}, {255, 0, 0}, {0, 160, 0}, {0, 0, 255}, {250, 200, 0},
                                                  {0, 200, 220}, {128, 128, 128}, {90, 20, 140}}},
                                    0),
                         {0x3B}}));
    const std::string animated = giffile("animation.gif", animation());
    const std::vector<std::string> draft = o({"print-quality=3"});
    const std::vector<rastercase> cases = {
        // The sample, turned, at 600 dpi, at a scale whose pixel edges
        // fall between device pixels.
        {"pwgSample", "pwg", {}, SAMPLE, 600, 600, true, 1},
        {"pwgDraft", "pwg", draft, colors, 300, 300, true, 1},
        {"pwgMonochrome", "pwg", plus(draft, o({"print-color-mode=monochrome"})), colors, 300, 300, false, 1},
        {"pwgA4", "pwg", plus(draft, o({"media=A4"})), colors, 300, 300, true, 1},
        {"pwgReverseLandscape", "pwg", plus(draft, o({"orientation-requested=5"})), colors, 300, 300, true, 1},
        {"pwgUpsideDownTopLeft", "pwg", plus(draft, o({"orientation-requested=6", "ppi=10", "position=top-left"})),
         colors, 300, 300, true, 1},
        {"pwgFill", "pwg", plus(draft, o({"print-scaling=fill"})), colors, 300, 300, true, 1},
        {"pwgTransparent", "pwg", draft, transparent, 300, 300, true, 1},
        {"pwgFrames", "pwg", draft, frames, 300, 300, true, 3},
        {"pwgScaling", "pwg", plus(draft, o({"scaling=73"})), colors, 300, 300, true, 1},
        // At its natural size (200 pixels an inch) the row is more than a
        // device pixel high, clipped at the sides; fitted, turned, it is
        // narrower than one, and takes one.
        {"pwgWide", "pwg", plus(draft, o({"print-scaling=none"})), wide, 300, 300, true, 1},
        {"pwgWideFitted", "pwg", draft, wide, 300, 300, true, 1},
        // Number-up as pdftopdf lays the pages out on the sheet: two up,
        // the sheet's page across it; four up, from the bottom right
        // upward, mirrored; six up at a scale whose pixel edges fall
        // between device pixels; with each border.
        {"pwgTwoUp", "pwg", plus(draft, o({"number-up=2", "page-border=single"})), frames, 300, 300, true, 2},
        {"pwgSixUpMirror", "pwg", plus(draft, o({"number-up=6", "page-border=double", "mirror"})), frames, 300, 300,
         true, 1},
        {"urfFourUp", "urf300", o({"number-up=4", "number-up-layout=btrl", "page-border=double-thick", "mirror"}),
         frames, 300, 300, true, 1},
        // An animation's frames composed as a viewer shows them, a page
        // each, in reverse order and four up.
        {"pwgAnimation", "pwg", draft, animated, 300, 300, true, 5},
        // In reverse order the last frame comes first, drawn from the
        // first, each frame's disposal applied on the way.
        {"pwgAnimationReverse", "pwg", plus(draft, o({"outputorder=reverse"})), animated, 300, 300, true, 5},
        {"urfAnimationFourUp", "urf300", o({"number-up=4"}), animated, 300, 300, true, 2},
        {"grayPrinter", "gray", draft, colors, 300, 300, false, 1},
        {"urfColor", "urf", {}, colors, 600, 600, true, 1},
        {"urf300", "urf300", {}, colors, 300, 300, true, 1},
    };
    const std::map<std::string, std::string> ppds = {
        {"pwg", rasterppd(pwgprinter, "everywherepwg")},
        {"urf", rasterppd(urfprinter, "everywhereurf")},
        {"gray", rasterppd(grayprinter, "everywheregray")},
        {"urf300", edited(rasterppd(urfprinter, "everywhereurf"), "everywhereurf300",
                          {{"HWResolution[600 600]", "HWResolution[300 300]"},
                           {"DefaultResolution: 600dpi", "DefaultResolution: 300dpi"}})},
    };
    std::vector<int> jobs, references;
    for (const rastercase &c : cases) {
        std::string kind = c.kind;
        const std::string &ppd = ppds.at(kind);
        ippqueue(c.name, kind == "gray" ? grayprinter : kind == "pwg" ? pwgprinter : urfprinter, ppd);
        jobs.push_back(submit(c.name, c.gif, plus({"-t", c.name, "-o", "outputorder=normal"}, c.options)));
        // The same job on a PDF queue with the same PPD, but for its
        // printer's format.
        std::string ref = std::string(c.name) + "Pdf";
        ippqueue(ref, pdfprinter,
                 edited(ppd, ref,
                        {{"*cupsFilter2: \"image/pwg-raster image/pwg-raster 100 -\"",
                          "*cupsFilter2: \"application/vnd.cups-pdf application/pdf 10 -\""},
                         {"*cupsFilter2: \"image/urf image/urf 100 -\"",
                          "*cupsFilter2: \"application/vnd.cups-pdf application/pdf 10 -\""}}));
        references.push_back(submit(ref, c.gif, plus({"-t", ref, "-o", "outputorder=normal"}, c.options)));
    }
    waitfor(jobs);
    waitfor(references);
    for (std::size_t i = 0; i < cases.size(); i++) {
        const rastercase &c = cases[i];
        SCOPED_TRACE(c.name);
        bool apple = std::string(c.kind).rfind("urf", 0) == 0;
        std::string format = apple ? "image/urf" : "image/pwg-raster", name = c.name;
        EXPECT_EQ(chain(jobs[i]), (std::vector<std::string>{
                                      "vorlantraster (image/gif to " + format + ", cost 150)",
                                      "- (" + format + " to printer/" + name + "/" + format + ", cost 100)",
                                      "- (printer/" + name + "/" + format + " to printer/" + name + ", cost 0)"}));
        EXPECT_EQ(chain(references[i]), pdfchain(name + "Pdf"));
        EXPECT_FALSE(failed(jobs[i]));
        EXPECT_EQ(total(jobs[i]), c.pages);
        EXPECT_EQ(total(references[i]), c.pages);
        std::string file = received(c.name, apple ? ".urf" : ".pwg");
        ASSERT_NE(file, "");
        // Apple raster's file header and every PWG raster page say how
        // many pages there are.
        std::string head = readfile(file).substr(0, 12);
        EXPECT_EQ(head.substr(0, 4), apple ? std::string("UNIR") : std::string("RaS2"));
        std::vector<pixelpage> ours = rasterpixels(file);
        for (const pixelpage &page : ours)
            EXPECT_EQ(apple ? static_cast<unsigned char>(head[11]) : page.total, static_cast<unsigned>(c.pages));
        std::vector<pixelpage> theirs = pixelpages(received(name + "Pdf"), c.xdpi, c.ydpi, c.color);
        ASSERT_EQ(ours.size(), static_cast<std::size_t>(c.pages));
        ASSERT_EQ(theirs.size(), ours.size());
        for (std::size_t k = 0; k < ours.size(); k++) {
            EXPECT_EQ(ours[k].xdpi, c.xdpi);
            EXPECT_EQ(ours[k].ydpi, c.ydpi);
            EXPECT_EQ(ours[k].channels, c.color ? 3u : 1u);
            likeness l = compare(ours[k], theirs[k]);
            EXPECT_EQ(l.unexplained, 0);
            EXPECT_GT(l.image, 0);
            EXPECT_LT(l.differ * 10, l.image + 10);
            std::printf("raster %s page %zu: %ux%u at %ux%u dpi, %ld of the image's %ld pixels differ, %ld off an "
                        "edge\n",
                        c.name, k + 1, ours[k].width, ours[k].height, c.xdpi, c.ydpi, l.differ, l.image,
                        l.unexplained);
        }
    }
}

namespace {

// A gray raster page as a PGM file, for `measure`.
std::string pgmof(const pixelpage &p, const std::string &path)
{
    std::string text = "P5\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
    text.append(p.pixels.begin(), p.pixels.end());
    writefile(path, text);
    return path;
}

} // namespace

namespace {

// A page turned over: its rows from the bottom up, its columns right to
// left, or both (a half turn).
pixelpage turned(const pixelpage &p, bool rows, bool columns)
{
    pixelpage t = p;
    for (unsigned y = 0; y < p.height; y++)
        for (unsigned x = 0; x < p.width; x++)
            std::copy_n(p.pixels.begin() + static_cast<std::ptrdiff_t>((std::size_t(y) * p.width + x) * p.channels),
                        p.channels,
                        t.pixels.begin() + static_cast<std::ptrdiff_t>(
                                               (std::size_t(rows ? p.height - 1 - y : y) * p.width +
                                                (columns ? p.width - 1 - x : x)) *
                                               p.channels));
    return t;
}

bool blank(const pixelpage &p)
{
    return std::all_of(p.pixels.begin(), p.pixels.end(), [](std::uint8_t v) { return v == 255; });
}

// A two-sided job: the printer's back side (its PPD's cupsBackSide), the
// job's options, how a back page comes out of CUPS's raster filters for
// that side and edge (its rows from the bottom up, its columns right to
// left), and the pages, each the PDF queue's page of that number (from 1),
// or 0 for a blank back.
struct duplexcase {
    const char *name, *side;
    std::vector<std::string> options;
    bool rows, columns;
    std::vector<int> pages;
};

} // namespace

// Both sides of the sheet on a two-sided raster printer, its queue made by
// lpadmin -m everywhere and its PPD given each back side: the printer
// receives the PDF queue's pages for the same job through pdftopdf, the
// copies collated and each begun on a front, with the blank backs
// pdftopdf adds, every back page turned over as the back side and the
// edge say, device pixel for device pixel but for the pixels on an edge
// that the two sampling rules put one device pixel apart; the page log
// counts every page.
TEST(Driverless, RasterDuplex)
{
    NEEDPRINTER();
    const std::string gif = three();
    const std::vector<std::string> longedge = o({"sides=two-sided-long-edge", "outputorder=normal"}),
                                   shortedge = o({"sides=two-sided-short-edge", "outputorder=normal"});
    const std::vector<duplexcase> cases = {
        {"duplexNormal", "Normal", plus(longedge, {"-n", "2"}), false, false, {1, 2, 3, 0, 1, 2, 3, 0}},
        {"duplexFlippedLong", "Flipped", longedge, true, false, {1, 2, 3}},
        {"duplexFlippedShort", "Flipped", shortedge, false, true, {1, 2, 3}},
        // The printer's own order, the last page first: a blank back
        // before it.
        {"duplexRotatedLong", "Rotated", o({"sides=two-sided-long-edge"}), true, true, {0, 3, 2, 1}},
        {"duplexRotatedShort", "Rotated", plus(shortedge, {"-n", "2"}), false, false, {1, 2, 3, 0, 1, 2, 3, 0}},
        {"duplexManualTumbleShort", "ManualTumble", shortedge, true, true, {1, 2, 3}},
    };
    const std::string &ppd = rasterppd(duplexprinter, "everywhereduplex");
    // The PDF queue's printer prints both sides too.
    const std::vector<std::string> pdfduplex = plus(pdfprinter, {"-2"});
    std::vector<int> jobs, references;
    for (const duplexcase &c : cases) {
        // The PPD with the case's back side in place of its own.
        std::string text = std::regex_replace(readfile(ppd), std::regex("\\*cupsBackSide:[^\n]*\n"), "");
        std::string sided = cups.dir + "/out/" + c.name + ".ppd", ref = std::string(c.name) + "Pdf";
        writefile(sided, text + "*cupsBackSide: " + c.side + "\n");
        std::vector<std::string> options = plus(c.options, o({"print-quality=3", "print-color-mode=monochrome"}));
        ippqueue(c.name, duplexprinter, sided);
        jobs.push_back(submit(c.name, gif, plus({"-t", c.name}, options)));
        ippqueue(ref, pdfduplex,
                 edited(sided, ref,
                        {{"*cupsFilter2: \"image/pwg-raster image/pwg-raster 100 -\"",
                          "*cupsFilter2: \"application/vnd.cups-pdf application/pdf 10 -\""}}));
        references.push_back(submit(ref, gif, plus({"-t", ref}, options)));
    }
    waitfor(jobs);
    waitfor(references);
    for (std::size_t i = 0; i < cases.size(); i++) {
        const duplexcase &c = cases[i];
        SCOPED_TRACE(c.name);
        const int count = static_cast<int>(c.pages.size());
        EXPECT_FALSE(failed(jobs[i]));
        EXPECT_EQ(total(jobs[i]), count);
        EXPECT_EQ(total(references[i]), count);
        std::vector<pixelpage> ours = rasterpixels(received(c.name, ".pwg"));
        std::vector<pixelpage> theirs = pixelpages(received(std::string(c.name) + "Pdf"), 300, 300, false);
        ASSERT_EQ(ours.size(), c.pages.size());
        ASSERT_EQ(theirs.size(), c.pages.size());
        for (std::size_t k = 0; k < ours.size(); k++) {
            SCOPED_TRACE("page " + std::to_string(k + 1));
            EXPECT_EQ(ours[k].xdpi, 300u);
            EXPECT_EQ(ours[k].channels, 1u);
            EXPECT_EQ(ours[k].total, c.pages.size());
            if (c.pages[k] == 0) {
                EXPECT_TRUE(blank(ours[k]));
                EXPECT_TRUE(blank(theirs[k]));
                continue;
            }
            // Which image the page is, from its gray.
            const std::vector<int> images = measure(pgmof(ours[k], cups.dir + "/out/" + c.name + std::to_string(k) +
                                                                       ".pgm"))
                                                .images;
            EXPECT_EQ(images, std::vector<int>{c.pages[k]});
            const bool back = k % 2 == 1;
            likeness l = compare(ours[k], back ? turned(theirs[k], c.rows, c.columns) : theirs[k]);
            EXPECT_EQ(l.unexplained, 0);
            EXPECT_GT(l.image, 0);
            EXPECT_LT(l.differ * 10, l.image + 10);
        }
    }
}

// A broken GIF on a raster queue fails the job with the converter's
// message as its ERROR: line; the printer receives the whole sheets of the
// images before the broken one, counted in the page log, or, broken in its
// first image, nothing at all. A GIF without an image fails too, and
// prints nothing. An image whose data the filter can read past but not
// decode is found before any sheet goes out: in the printer's order (the
// last page first) the pages before it come out all the same, and a
// sheet of two up holds the image before it alone, as on the PDF queue.
TEST(Driverless, RasterBroken)
{
    NEEDPRINTER();
    // A clear code, then the code the table does not hold yet.
    bytes undecodable = cat({imagehead({.width = 200, .height = 100, .localmap = {{0, 0, 0}, {192, 192, 192}}}),
                             imagedata(2, packcodes({4, 6, 5}, 2))});
    std::string third = giffile("third.gif", cat({signature(), screen({}, 200, 100), picture(64), picture(128),
                                                  undecodable, {0x3B}}));
    std::string second = giffile("second.gif", cat({signature(), screen({}, 200, 100), picture(64), undecodable,
                                                    picture(128), {0x3B}}));
    std::vector<brokencase> cases = brokencases("raster");
    cases.insert(cases.end(), {
        {"rasterUndecodable", third, {}, "vorlant: rasterUndecodable: illegal code in the data of image 3",
         {{2}, {1}}},
        {"rasterUndecodableTwoUp", second, o({"number-up=2"}),
         "vorlant: rasterUndecodableTwoUp: illegal code in the data of image 2", {{1}}},
    });
    const std::string &ppd = rasterppd(pwgprinter, "everywherepwg");
    std::vector<int> jobs;
    for (const brokencase &c : cases) {
        ippqueue(c.name, pwgprinter, ppd);
        jobs.push_back(submit(c.name, c.file,
                              plus({"-t", c.name, "-o", "print-quality=3", "-o", "print-color-mode=monochrome"},
                                   c.options)));
    }
    waitfor(jobs);
    for (std::size_t i = 0; i < cases.size(); i++) {
        const brokencase &c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(failed(jobs[i]));
        std::vector<std::string> log = joblog(jobs[i], 'E');
        EXPECT_NE(std::find(log.begin(), log.end(), c.message), log.end());
        std::string file = received(c.name, ".pwg");
        if (c.sheets.empty()) {
            EXPECT_EQ(file, "");
            continue;
        }
        EXPECT_EQ(total(jobs[i]), static_cast<int>(c.sheets.size()));
        std::vector<pixelpage> pages = rasterpixels(file);
        std::vector<std::vector<int>> images;
        for (std::size_t k = 0; k < pages.size(); k++)
            images.push_back(
                measure(pgmof(pages[k], cups.dir + "/out/" + c.name + std::to_string(k) + ".pgm")).images);
        EXPECT_EQ(images, c.sheets);
    }
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

// Page management on a raster queue, where no pdftopdf runs: the filter
// prints the images asked for (page ranges, page sets) in the order asked
// for, the printer's by default (its output bin is face up: the last page
// first), with the job's copies, collated or not (the printer makes none:
// it says it supports one copy), each sheet mirrored on request, several
// images a sheet for number-up; the page log counts every sheet. The same
// job on a PDF queue with the same PPD, through pdftopdf, prints the same
// sheets and counts as many (there the printer makes the copies).
TEST(Driverless, RasterPages)
{
    NEEDPRINTER();
    std::string gif = three();
    const std::vector<pagecase> cases = {
        {"rasterAll", nullptr, {}, {{3}, {2}, {1}}, 3},
        {"rasterStdin", nullptr, {"-o", "document-format=application/x-vorlant-test"}, {{3}, {2}, {1}}, 3},
        {"rasterRange", nullptr, {"-P", "2"}, {{2}}, 1},
        {"rasterRanges", nullptr, {"-P", "1,3"}, {{3}, {1}}, 2},
        {"rasterOpenRange", nullptr, {"-P", "2-"}, {{3}, {2}}, 2},
        {"rasterOdd", nullptr, o({"page-set=odd"}), {{3}, {1}}, 2},
        // An odd count of even pages gets a blank page, as pdftopdf gives
        // it: the back of the last sheet.
        {"rasterEven", nullptr, o({"page-set=even"}), {{}, {2}}, 2},
        {"rasterEvenForward", nullptr, o({"page-set=even", "outputorder=normal"}), {{2}, {}}, 2},
        {"rasterForward", nullptr, o({"outputorder=normal"}), {{1}, {2}, {3}}, 3},
        {"rasterReverse", nullptr, o({"outputorder=reverse"}), {{3}, {2}, {1}}, 3},
        {"rasterMirror", nullptr, o({"mirror"}), {{3}, {2}, {1}}, 3},
        {"rasterCopies", nullptr, {"-n", "2"}, {{3}, {3}, {2}, {2}, {1}, {1}}, 6},
        {"rasterCollated", nullptr, plus({"-n", "2"}, o({"collate=true"})), {{3}, {2}, {1}, {3}, {2}, {1}}, 6},
        {"rasterForwardCollated", nullptr, plus({"-n", "2"}, o({"collate=true", "outputorder=normal"})),
         {{1}, {2}, {3}, {1}, {2}, {3}}, 6},
        // Number-up: the page ranges and sets count sheets.
        {"rasterTwoUp", nullptr, o({"number-up=2"}), {{3}, {1, 2}}, 2},
        {"rasterTwoUpBorder", nullptr, o({"number-up=2", "page-border=single"}), {{3}, {1, 2}}, 2},
        {"rasterBorder", nullptr, o({"page-border=double-thick"}), {{3}, {2}, {1}}, 3},
        {"rasterTwoUpRange", nullptr, plus({"-P", "2"}, o({"number-up=2"})), {{3}}, 1},
        {"rasterTwoUpEven", nullptr, o({"number-up=2", "page-set=even"}), {{}, {3}}, 2},
        {"rasterFourUpCopies", nullptr, plus({"-n", "2"}, o({"number-up=4"})), {{1, 2, 3}, {1, 2, 3}}, 2},
    };
    const std::string &ppd = rasterppd(pwgprinter, "everywherepwg");
    const std::string pdfppd = edited(ppd, "everywherepwgPdf",
                                      {{"*cupsFilter2: \"image/pwg-raster image/pwg-raster 100 -\"",
                                        "*cupsFilter2: \"application/vnd.cups-pdf application/pdf 10 -\""}});
    std::vector<int> jobs, references;
    for (const pagecase &c : cases) {
        std::string ref = std::string(c.name) + "Pdf";
        std::vector<std::string> options = plus(c.options, o({"print-quality=3", "print-color-mode=monochrome"}));
        ippqueue(c.name, pwgprinter, ppd);
        jobs.push_back(submit(c.name, gif, plus({"-t", c.name}, options)));
        ippqueue(ref, pdfprinter, pdfppd);
        references.push_back(submit(ref, gif, plus({"-t", ref}, options)));
    }
    waitfor(jobs);
    waitfor(references);
    std::vector<std::string> pdfs;
    for (const pagecase &c : cases)
        pdfs.push_back(received(std::string(c.name) + "Pdf"));
    std::map<std::string, std::vector<sheet>> rendered = render(pdfs);
    int plainqx = -1;
    std::map<std::string, long> plainblack;
    for (std::size_t i = 0; i < cases.size(); i++) {
        const pagecase &c = cases[i];
        SCOPED_TRACE(c.name);
        std::string name = c.name;
        std::vector<std::string> filters = chain(jobs[i]);
        EXPECT_NE(std::find(filters.begin(), filters.end(), "vorlantraster (image/gif to image/pwg-raster, cost 150)"),
                  filters.end());
        EXPECT_EQ(total(jobs[i]), c.total);
        EXPECT_EQ(total(references[i]), c.total);
        std::vector<pixelpage> pages = rasterpixels(received(c.name, ".pwg"));
        std::vector<std::vector<int>> images, theirs;
        std::vector<sheet> seen;
        for (std::size_t k = 0; k < pages.size(); k++) {
            seen.push_back(measure(pgmof(pages[k], cups.dir + "/out/" + name + std::to_string(k) + ".pgm")));
            images.push_back(seen.back().images);
        }
        EXPECT_EQ(images, c.sheets);
        for (const sheet &s : rendered[pdfs[i]])
            theirs.push_back(s.images);
        // The PDF queue's printer gets one copy, and is asked for more.
        if (name.find("Copies") == std::string::npos && name.find("Collated") == std::string::npos)
            EXPECT_EQ(images, theirs);
        if (seen.empty())
            continue;
        if (name == "rasterAll")
            plainqx = seen[0].qx;
        if (name == "rasterMirror") {
            EXPECT_EQ(seen[0].qx, 1 - plainqx);
            EXPECT_EQ(rendered[pdfs[i]].at(0).qx, seen[0].qx);
        }
        // A border's black lines, which the pixel comparison would take
        // for an image's edge: on every sheet, two up and one up.
        if (name == "rasterTwoUp" || name == "rasterAll")
            plainblack[name] = seen[0].black;
        if (name == "rasterTwoUpBorder" || name == "rasterBorder")
            EXPECT_GT(seen[0].black, plainblack[name == "rasterBorder" ? "rasterAll" : "rasterTwoUp"] + 500);
    }
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}
