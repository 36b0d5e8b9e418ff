/*
 * Runs the commands and daemons the CUPS tests need, and turns printed documents into pages of
 * pixels a test can compare. Commands that end go through a shell that collects their output;
 * daemons are forked into the background and polled until they answer. The bus setup moves the
 * calling process into new namespaces, so it has to come before the daemons and clients that are
 * to share them, which inherit them on fork.
 */
#include "support.h"

#include "run.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <regex>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace cupssupport {

const std::string &scratch()
{
    static const std::string dir = [] {
        std::string file = gifw::tempfile({}, "scratch");
        return file.substr(0, file.rfind('/'));
    }();
    return dir;
}

std::string readfile(const std::string &path)
{
    // A file that cannot be opened reads as "", the same as an empty one; renderpdf finds the end
    // of its pages by this.
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string shellword(const std::string &s)
{
    std::string q = "'";
    // A quote closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

ran sh(const std::string &command)
{
    ran r;
    // The parentheses make the redirections cover the whole command, lists and pipelines included.
    std::FILE *p = popen(("( " + command + " ) 2>&1 </dev/null").c_str(), "r");
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;)
        r.out.append(chunk, n);
    int status = pclose(p);
    // A shell ended by a signal gives 128 plus its number, so SIGKILL (9) gives 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

bool waitready(const std::function<bool()> &ready, int tries)
{
    for (int i = 0; i < tries; i++) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One more look after the last sleep; 200 tries wait about 10 seconds.
    return ready();
}

pid_t spawn(const std::vector<std::string> &args, const std::string &log)
{
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_RDONLY), out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(null, 0);
        dup2(out, 1);
        dup2(out, 2);
        // An inherited address would lead the daemon to another bus than the one at the default
        // socket.
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        std::vector<char *> list;
        for (const std::string &a : args)
            list.push_back(const_cast<char *>(a.c_str()));
        list.push_back(nullptr);
        execvp(list[0], list.data());
        // Skips the exit handlers and stdio buffers copied from the parent. The caller still gets
        // a pid, so a failed exec shows only when waiting for the daemon times out.
        _exit(127);
    }
    return child;
}

bool listening(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool up = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return up;
}

std::string startbus(const std::string &dbus, const std::string &avahi, const std::string &log, busdaemons &started)
{
    // The mounts are made private before /run is covered, or the tmpfs could spread to the host's.
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/run", "tmpfs", 0, "mode=755") != 0)
        return std::string("no namespaces of the test's own: ") + std::strerror(errno);
    mkdir("/run/dbus", 0755);
    mkdir("/run/avahi-daemon", 0755);
    // A new network namespace starts with its loopback down.
    ran up = sh("ip link set lo up");
    if (up.status != 0)
        return "ip link set lo up: " + up.out;
    // The pid is stored before the wait, so the caller can end the daemon even when this returns
    // an error.
    started.dbus = spawn({dbus, "--system", "--nofork", "--nopidfile"}, log);
    if (!waitready([] { return access("/run/dbus/system_bus_socket", F_OK) == 0; }, 200))
        return "dbus-daemon did not start: " + readfile(log);
    started.avahi = spawn({avahi, "--no-chroot", "--no-rlimits"}, log);
    if (!waitready([] { return access("/run/avahi-daemon/socket", F_OK) == 0; }, 200))
        return "avahi-daemon did not start: " + readfile(log);
    return "";
}

// Without color management (-dUseFastColor): pdftopdf gives a gray page
// the calibrated gray of a 2.2 gamma, which Ghostscript would otherwise
// turn into other levels than the image's, where a printer's gray is its
// own.
std::vector<rendered> renderpdf(const std::string &pdf, unsigned xdpi, unsigned ydpi, bool color)
{
    std::vector<rendered> pages;
    const std::string folder = pdf + ".pages", suffix = color ? ".ppm" : ".pgm";
    // Pages left by an earlier run would be counted as this one's.
    ran r = sh("rm -rf " + shellword(folder) + " && mkdir " + shellword(folder) +
               " && gs -q -dSAFER -dBATCH -dNOPAUSE -dUseFastColor -sDEVICE=" + (color ? "ppmraw" : "pgmraw") +
               " -r" + std::to_string(xdpi) + "x" + std::to_string(ydpi) +
               " -sOutputFile=" + shellword(folder + "/%03d" + suffix) + " " + shellword(pdf));
    EXPECT_EQ(r.status, 0) << r.out;
    for (int i = 1;; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "/%03d", i);
        std::string data = readfile(folder + name + suffix);
        if (data.empty())
            break;
        // Comment lines in the header would upset the reading of its four fields.
        std::istringstream head(std::regex_replace(data.substr(0, 200), std::regex("#[^\n]*\n"), ""));
        std::string magic;
        int w = 0, h = 0, max = 0;
        head >> magic >> w >> h >> max;
        rendered p;
        p.width = static_cast<unsigned>(w);
        p.height = static_cast<unsigned>(h);
        p.channels = color ? 3 : 1;
        // The pixels are the last n bytes, whatever the header's length: 425 by 550 in color makes
        // 701250.
        std::size_t n = std::size_t(w) * h * p.channels;
        EXPECT_TRUE(magic == (color ? "P6" : "P5") && data.size() >= n) << folder + name;
        if (data.size() >= n)
            p.pixels.assign(data.end() - static_cast<std::ptrdiff_t>(n), data.end());
        pages.push_back(std::move(p));
    }
    sh("rm -rf " + shellword(folder));
    return pages;
}

std::vector<rasterpage> readraster(const std::string &path)
{
    std::vector<rasterpage> pages;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return pages;
    cups_raster_t *r = cupsRasterOpen(fd, CUPS_RASTER_READ);
    rasterpage p;
    while (r != nullptr && cupsRasterReadHeader2(r, &p.header)) {
        p.pixels.resize(std::size_t(p.header.cupsBytesPerLine) * p.header.cupsHeight);
        // A page cut short fails the test and is dropped, while those before it are returned.
        if (cupsRasterReadPixels(r, p.pixels.data(), static_cast<unsigned>(p.pixels.size())) != p.pixels.size()) {
            ADD_FAILURE() << path << ": page " << pages.size() + 1 << " cut short";
            break;
        }
        pages.push_back(p);
    }
    if (r != nullptr)
        cupsRasterClose(r);
    // cupsRasterClose leaves the descriptor open.
    close(fd);
    return pages;
}

} // namespace cupssupport
