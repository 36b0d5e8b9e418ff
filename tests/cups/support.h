// What the CUPS tests share: files and commands, daemons run in the
// foreground, the test's own network with a D-Bus bus and avahi on it
// (for the emulated IPP printers, which need DNS-SD), a PDF's pages
// rendered by Ghostscript and a raster's pages read by libcups.
#pragma once

#include <cups/raster.h>

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace cupssupport {

// This process's scratch folder (the runner's, removed at exit).
const std::string &scratch();

std::string readfile(const std::string &path);

// `s` as one word of the shell.
std::string shellword(const std::string &s);

// A shell command's status (or 128 + the signal's number) and its
// standard output, standard error with it; standard input empty.
struct ran {
    int status = -1;
    std::string out;
};
ran sh(const std::string &command);

// Wait, 50 ms a try, up to `tries` times for `ready`.
bool waitready(const std::function<bool()> &ready, int tries = 100);

// A daemon in the foreground (a program named by its path, or found on
// PATH), its output into `log`, without the D-Bus address the tests may
// set for their own children.
pid_t spawn(const std::vector<std::string> &args, const std::string &log);

// Whether a server listens on the loopback's `port`.
bool listening(int port);

// Network and mount namespaces of this process's own, whose loopback is
// up and whose /run is a folder of its own; a D-Bus system bus and avahi
// on them (the programs `dbus` and `avahi`, their output into `log`), so
// that nothing the printers announce or listen on leaves the loopback.
// Empty when they run, else why not.
struct busdaemons {
    pid_t dbus = -1, avahi = -1;
};
std::string startbus(const std::string &dbus, const std::string &avahi, const std::string &log, busdaemons &started);

// The pages of a PDF rendered by Ghostscript at xdpi by ydpi, in gray or
// in color: each one's size and its pixels, 1 or 3 bytes each.
struct rendered {
    unsigned width = 0, height = 0, channels = 0;
    std::vector<std::uint8_t> pixels;
};
std::vector<rendered> renderpdf(const std::string &pdf, unsigned xdpi, unsigned ydpi, bool color);

// Every page of a PWG or Apple raster file, read with libcups's own
// reader: its header and its pixels, top row first; a page it cannot
// read whole fails the test.
struct rasterpage {
    cups_page_header2_t header{};
    std::vector<std::uint8_t> pixels;
};
std::vector<rasterpage> readraster(const std::string &path);

} // namespace cupssupport
