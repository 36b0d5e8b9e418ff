// A PostScript queue's job: the converter makes one document of pages
// (vorlant -a -m) at the printer's language level, or on a Level 1
// printer the plain documents made into the pages of one document, each
// page placed on the sheet as the plan says; CUPS's pstops, which the
// filter runs itself from CUPS's folder of filters, then does what it does
// for every PostScript job: page ranges, page sets, order, n-up, copies,
// collation, mirror, the PPD's code for the job's options, and the PAGE:
// lines that page accounting counts.
#include "cupsframe.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The sheet's numbers for a bounding box of the converter's page, for the
// plan `p`: moved, turned, and clipped as the page is.
std::string sheetbox(const jobplan &p, const char *numbers)
{
    double b[4];
    if (std::sscanf(numbers, "%lf %lf %lf %lf", &b[0], &b[1], &b[2], &b[3]) != 4)
        return numbers;
    double x0 = p.turn * b[0] + p.dx, x1 = p.turn * b[2] + p.dx;
    double y0 = p.turn * b[1] + p.dy, y1 = p.turn * b[3] + p.dy;
    if (x0 > x1)
        std::swap(x0, x1);
    if (y0 > y1)
        std::swap(y0, y1);
    if (p.clip) {
        x0 = std::max(x0, p.x0);
        y0 = std::max(y0, p.y0);
        x1 = std::min(x1, p.x1);
        y1 = std::min(y1, p.y1);
    }
    // In whole points, as pstops reads them.
    char text[160];
    std::snprintf(text, sizeof text, " %.0f %.0f %.0f %.0f\n", std::floor(x0 + 0.001), std::floor(y0 + 0.001),
                  std::ceil(x1 - 0.001), std::ceil(y1 - 0.001));
    return text;
}

// The code at the start of every page that clips it to the imageable area
// where the image is larger, and puts the converter's page on the sheet.
std::string placing(const jobplan &p)
{
    std::string code;
    char text[200];
    if (p.clip) {
        std::snprintf(text, sizeof text,
                      "newpath %.3f %.3f moveto %.3f %.3f lineto %.3f %.3f lineto %.3f %.3f lineto closepath clip "
                      "newpath\n",
                      p.x0, p.y0, p.x1, p.y0, p.x1, p.y1, p.x0, p.y1);
        code += text;
    }
    if (p.turn != 1 || p.dx != 0 || p.dy != 0) {
        std::snprintf(text, sizeof text, "[%d 0 0 %d %.3f %.3f] concat\n", p.turn, p.turn, p.dx, p.dy);
        code += text;
    }
    return code;
}

// Every write to pstops checked; false once one has failed.
bool put(std::FILE *to, const std::string &text)
{
    return std::fwrite(text.data(), 1, text.size(), to) == text.size();
}

} // namespace

// The document for the printer: the converter's, with every bounding box
// where the image lies on the sheet and the code that puts it there at
// the start of every page; without the converter's one copy, which
// pstops (or the printer) makes. A Level 1 printer's plain documents, a
// page each, become the pages of one document. No line of image data is
// taken for one of these: ASCII85 has no blank, and the plain documents'
// hexadecimal digits no "%".
bool placepages(const jobplan &p, std::FILE *document, std::FILE *to, bool &any)
{
    const std::string code = placing(p);
    bool written = true;
    any = false;
    int pages = 0;
    char *text = nullptr;
    std::size_t room = 0;
    for (ssize_t n; written && (n = getline(&text, &room, document)) > 0;) {
        std::string l(text, static_cast<std::size_t>(n));
        any = true;
        if (p.plain && l == "%!\n") {
            if (pages == 0)
                written = put(to, "%!PS-Adobe-3.0\n%%LanguageLevel: 1\n%%Creator: Vorlant\n%%Pages: (atend)\n"
                                  "%%EndComments\n");
            pages++;
            written = written && put(to, "%%Page: " + std::to_string(pages) + " " + std::to_string(pages) + "\n");
        } else if (p.plain && (l == "%%Creator: Vorlant\n" || l == "%%EndComments\n")) {
        } else if (p.plain && l.rfind("%%BoundingBox: ", 0) == 0) {
            written = put(to, "%%PageBoundingBox:" + sheetbox(p, text + 14) + code);
        } else if (l.rfind("%%PageBoundingBox: ", 0) == 0) {
            written = put(to, "%%PageBoundingBox:" + sheetbox(p, text + 18) + code);
        } else if (l.rfind("%%BoundingBox: ", 0) == 0) {
            written = put(to, "%%BoundingBox:" + sheetbox(p, text + 14));
        } else if (l != "/#copies 1 def\n") {
            written = put(to, l);
        }
    }
    if (written && p.plain && pages > 0)
        written = put(to, "%%Trailer\n%%Pages: " + std::to_string(pages) + "\n%%EOF\n");
    written = std::fflush(to) == 0 && written;
    std::free(text);
    return written;
}

int topostscript(const printjob &job)
{
    // pstops, from CUPS's folder of filters, reading the document through
    // a pipe and writing the printer's PostScript to standard output.
    const jobplan &p = job.plan;
    char **argv = job.argv;
    std::string path = cupsfilter("pstops");
    int in[2], out[2], err[2];
    if (!makepipe(in) || !makepipe(out) || !makepipe(err))
        return 1;
    pid_t pid = child();
    if (pid < 0)
        return 1;
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        execl(path.c_str(), argv[0], argv[1], argv[2], argv[3], job.many.c_str(), job.forpages.c_str(),
              static_cast<char *>(nullptr));
        std::fprintf(stderr, "ERROR: vorlant: cannot run %s: %s\n", path.c_str(), std::strerror(errno));
        _exit(1);
    }
    pagefilter = pid;
    close(in[0]);

    // The converter in a child, its output through a pipe, its message
    // through another.
    pid = child();
    if (pid < 0) {
        kill(pagefilter, SIGTERM);
        return 1;
    }
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        for (int fd : {in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        // The sheet is the printer's: the documents name no paper of
        // their own.
        sheet.set = true;
        std::vector<std::string> args = job.args;
        convert(args);
    }
    converter = pid;
    close(out[1]);
    close(err[1]);

    // The document for pstops (placepages).
    std::FILE *document = fdopen(out[0], "r");
    std::FILE *to = fdopen(in[1], "w");
    // Large buffers and pipes: a document is megabytes.
    for (int fd : {out[0], in[1]})
        fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    std::setvbuf(document, nullptr, _IOFBF, 1 << 16);
    std::setvbuf(to, nullptr, _IOFBF, 1 << 16);
    bool any = false;
    bool written = placepages(p, document, to, any);
    std::fclose(document);

    std::string message = readall(err[0]);
    close(err[0]);
    if (!written)
        kill(converter, SIGTERM);
    int status = waitfor(converter);
    // A file the converter refuses gives pstops nothing to print: it is
    // not asked to.
    bool converted = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!converted && !any)
        kill(pagefilter, SIGKILL);
    std::fclose(to);
    int finished = waitfor(pagefilter);
    converter = 0;
    pagefilter = 0;
    if (spooled[0] != '\0')
        unlink(spooled);

    bool printed = WIFEXITED(finished) && WEXITSTATUS(finished) == 0;
    if (!written) {
        std::fputs(printed ? "ERROR: vorlant: cannot write the document\n" : "ERROR: vorlant: pstops failed\n", stderr);
        return 1;
    }
    if (!converted) {
        failed(status, message);
        return 1;
    }
    if (!printed) {
        std::fputs("ERROR: vorlant: pstops failed\n", stderr);
        return 1;
    }
    return 0;
}
