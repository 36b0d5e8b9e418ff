// vorlant's CUPS filters: image/gif to application/vnd.cups-postscript
// (vorlant) and to application/vnd.cups-pdf (vorlantpdf), one program
// built under two names, since CUPS tells a filter nothing of the rule it
// was run for (argv[0] is the queue's name).
//
//   vorlant job-id user title copies options [file]
//   vorlantpdf job-id user title copies options [file]
//
// It converts the GIF with the converter's own code, run in a child
// process: on the paper the job asks for, in the printer's imageable area
// at the size and place the job's options ask for (as CUPS's own image
// filters read them), in color where the printer has it, turned where the
// job or the image's shape asks for it; for a PostScript queue into one
// document of pages at the printer's language level, for a PDF queue
// (IPP Everywhere, AirPrint, any PPD whose filters take
// application/vnd.cups-pdf) into one PDF, each page the sheet. CUPS's own
// page management, which the filter runs as its last step, then does the
// rest as for any job of its kind: pstops for PostScript, pdftopdf for
// PDF, with page ranges and sets, order, n-up, copies and collation,
// mirror, and the PAGE: lines that page accounting counts (pstops with the
// PPD's code for the job's options too). Messages go to standard error as
// CUPS reads them, "ERROR:", "INFO:" and "DEBUG:" lines. SIGTERM, which
// CUPS sends to cancel a job, ends the converter and pstops or pdftopdf
// and removes the filter's temporary files: a spooled copy of standard
// input, the converter's PDF.

// In this program the converter's main is called vorlantmain (the build
// renames it for every unit); the filter's own main is this one.
#undef main

#include "cupsjob.h"
#include "vorlant.h"

#include <cups/cups.h>
#include <cups/ppd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

int vorlantmain(int argc, char **argv);

// Which of the two filters this is: the build says.
constexpr bool pdfqueue = VORLANT_FILTER_PDF;
constexpr const char *filtername = pdfqueue ? "vorlantpdf" : "vorlant";

// What SIGTERM ends and removes: the children, the spooled copy of
// standard input and the converter's PDF (their names, or empty). pstops
// catches SIGTERM and goes on to the end of its page, which it never
// reaches while the printer does not read: it gets SIGKILL, and so does
// pdftopdf.
static volatile pid_t converter = 0, pstops = 0, pdftopdf = 0;
static char spooled[1024], pdffile[1024];

// The temporary files, removed at the end of the job (and by SIGTERM).
static void removefiles()
{
    if (spooled[0] != '\0')
        unlink(spooled);
    if (pdffile[0] != '\0')
        unlink(pdffile);
}

extern "C" void ended(int)
{
    if (converter > 0)
        kill(converter, SIGTERM);
    if (pstops > 0)
        kill(pstops, SIGKILL);
    if (pdftopdf > 0)
        kill(pdftopdf, SIGKILL);
    removefiles();
    _exit(1);
}

// The converter's paper for a PPD page size: by its name, else by a size
// within a point of one it knows (a full-bleed or otherwise named letter
// page, say); nullptr when it knows none.
static const papersize *paperof(const ppd_size_t *size)
{
    if (const papersize *p = findpaper(size->name))
        return p;
    for (const papersize &p : papers)
        if (std::abs(size->width - p.width) <= 1 && std::abs(size->length - p.height) <= 1)
            return &p;
    return nullptr;
}

// The size of the first image block of a GIF file, or 0 x 0 when the
// stream has none or is broken (the converter then says what is wrong).
static void firstimage(const char *file, unsigned &width, unsigned &height)
{
    width = height = 0;
    std::FILE *f = std::fopen(file, "rb");
    if (f == nullptr)
        return;
    unsigned char head[13];
    if (std::fread(head, 1, sizeof head, f) == sizeof head && std::memcmp(head, "GIF", 3) == 0) {
        if (head[10] & 0x80)
            std::fseek(f, 3L << ((head[10] & 7) + 1), SEEK_CUR);
        for (int type; (type = std::getc(f)) != EOF && type != 0x3B;) {
            if (type == 0x2C) {
                unsigned char d[9];
                if (std::fread(d, 1, sizeof d, f) == sizeof d) {
                    width = static_cast<unsigned>(d[4] | d[5] << 8);
                    height = static_cast<unsigned>(d[6] | d[7] << 8);
                }
                break;
            }
            if (type != 0x21 || std::getc(f) == EOF)
                break;
            for (int count; (count = std::getc(f)) > 0;)
                std::fseek(f, count, SEEK_CUR);
        }
    }
    std::fclose(f);
}

// A temporary file, open for writing, its name in `into` (spooled or
// pdffile) once it is made.
static int temporary(char (&into)[1024])
{
    char name[sizeof into];
    int fd = cupsTempFd(name, sizeof name);
    if (fd < 0) {
        std::fprintf(stderr, "ERROR: vorlant: cannot make a temporary file: %s\n", std::strerror(errno));
        removefiles();
        std::exit(1);
    }
    std::memcpy(into, name, sizeof into);
    return fd;
}

// Copy standard input to a temporary file, whose name `spooled` holds.
static void spool()
{
    int fd = temporary(spooled);
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t got = read(STDIN_FILENO, buffer.data(), buffer.size());
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "ERROR: vorlant: cannot read the job: %s\n", std::strerror(errno));
            unlink(spooled);
            std::exit(1);
        }
        for (ssize_t done = 0; done < got;) {
            ssize_t put = write(fd, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                std::fprintf(stderr, "ERROR: vorlant: cannot spool the job: %s\n", std::strerror(errno));
                unlink(spooled);
                std::exit(1);
            }
            done += put;
        }
    }
    close(fd);
}

// The printer's facts from its PPD, with the job's options marked; a
// letter page with the converter's own box for its imageable area where
// there is no PPD, on the paper of a media option the converter knows.
static printerfacts readppd(ppd_file_t *ppd, int count, cups_option_t *options)
{
    printerfacts f;
    ppd_size_t *size = ppd != nullptr ? ppdPageSize(ppd, nullptr) : nullptr;
    if (size != nullptr && size->width > 0 && size->length > 0 && size->right > size->left &&
        size->top > size->bottom) {
        f.known = paperof(size);
        f.width = size->width;
        f.length = size->length;
        f.left = size->left;
        f.bottom = size->bottom;
        f.right = size->right;
        f.top = size->top;
    } else {
        const char *media = cupsGetOption("media", count, options);
        if (media == nullptr)
            media = cupsGetOption("PageSize", count, options);
        if (const papersize *p = media != nullptr ? findpaper(media) : nullptr) {
            f.known = p;
            f.width = p->width;
            f.length = p->height;
            f.left = 36;
            f.bottom = 72;
            f.right = p->width - 36;
            f.top = p->height - 72;
        }
    }
    if (ppd == nullptr)
        return f;
    // A PPD without a *LanguageLevel is a Level 1 printer's (libcups
    // reads it as 2).
    f.level = ppdFindAttr(ppd, "LanguageLevel", nullptr) == nullptr ? 1 : std::clamp(ppd->language_level, 1, 3);
    bool graymodel = false;
    if (ppd_choice_t *model = ppdFindMarkedChoice(ppd, "ColorModel"))
        graymodel = strcasestr(model->choice, "gray") != nullptr || strcasestr(model->choice, "grey") != nullptr;
    f.color = ppd->color_device && !graymodel;
    return f;
}

// The sheet's numbers for a bounding box of the converter's page, for the
// plan `p`: moved, turned, and clipped as the page is.
static std::string sheetbox(const jobplan &p, const char *numbers)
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
static std::string placing(const jobplan &p)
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

// The filter's program from CUPS's folder of filters, pstops or pdftopdf.
static std::string cupsfilter(const char *name)
{
    const char *serverbin = std::getenv("CUPS_SERVERBIN");
    return std::string(serverbin != nullptr && *serverbin != '\0' ? serverbin : "/usr/lib/cups") + "/filter/" +
           name;
}

// A child of the filter, with SIGTERM and SIGPIPE as they were before the
// filter set them; -1, with an ERROR: line, when there is none.
static pid_t child()
{
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid < 0)
        std::fprintf(stderr, "ERROR: vorlant: %s\n", std::strerror(errno));
    if (pid == 0) {
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGPIPE, SIG_DFL);
    }
    return pid;
}

// In the converter's child: the converter, to its end.
[[noreturn]] static void convert(std::vector<std::string> &args)
{
    std::vector<char *> list;
    for (std::string &a : args)
        list.push_back(a.data());
    list.push_back(nullptr);
    std::exit(vorlantmain(static_cast<int>(args.size()), list.data()));
}

// All that can be read from fd (the converter's message).
static std::string readall(int fd)
{
    std::string text;
    char chunk[512];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
}

// The converter's message, without its line end, as the ERROR: line of a
// run that failed.
static void failed(int status, std::string message)
{
    while (!message.empty() && message.back() == '\n')
        message.pop_back();
    if (WIFSIGNALED(status))
        std::fprintf(stderr, "ERROR: vorlant: ended by signal %d\n", WTERMSIG(status));
    else
        std::fprintf(stderr, "ERROR: %s\n", message.empty() ? "vorlant failed" : message.c_str());
}

// A PDF queue's job: the converter writes the PDF into a temporary file
// (pdftopdf reads a PDF from its end, so it would copy a pipe into one
// itself), each page the sheet, the image placed on it as `p` says; then
// pdftopdf makes the printer's PDF of it on standard output. A converter
// that fails has written a whole PDF of the images before the one that
// failed, or nothing: those pages are printed and the job fails; with no
// page nothing is printed. A converter ended by a signal may have left
// half a file: nothing of it is printed.
static int topdf(char **argv, const printerfacts &printer, const jobplan &p, std::vector<std::string> args,
                 const std::string &forpdftopdf, const std::string &many)
{
    int fd = temporary(pdffile);
    int err[2];
    if (pipe(err) != 0) {
        std::fprintf(stderr, "ERROR: vorlant: %s\n", std::strerror(errno));
        removefiles();
        return 1;
    }
    pid_t pid = child();
    if (pid < 0) {
        removefiles();
        return 1;
    }
    if (pid == 0) {
        dup2(fd, STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        for (int f : {fd, err[0], err[1]})
            close(f);
        sheet.set = true;
        sheet.width = printer.width;
        sheet.length = printer.length;
        sheet.turn = p.turn;
        sheet.dx = p.dx;
        sheet.dy = p.dy;
        sheet.clip = p.clip;
        sheet.x0 = p.x0;
        sheet.y0 = p.y0;
        sheet.x1 = p.x1;
        sheet.y1 = p.y1;
        convert(args);
    }
    converter = pid;
    close(err[1]);
    std::string message = readall(err[0]);
    close(err[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
        ;
    converter = 0;
    bool whole = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    struct stat st {};
    bool pages = WIFEXITED(status) && fstat(fd, &st) == 0 && st.st_size > 0;
    close(fd);

    int finished = 0;
    if (pages) {
        std::string path = cupsfilter("pdftopdf");
        pid = child();
        if (pid < 0) {
            removefiles();
            return 1;
        }
        if (pid == 0) {
            execl(path.c_str(), argv[0], argv[1], argv[2], argv[3], many.c_str(), forpdftopdf.c_str(), pdffile,
                  static_cast<char *>(nullptr));
            std::fprintf(stderr, "ERROR: vorlant: cannot run %s: %s\n", path.c_str(), std::strerror(errno));
            _exit(1);
        }
        pdftopdf = pid;
        while (waitpid(pid, &finished, 0) < 0 && errno == EINTR)
            ;
        pdftopdf = 0;
    }
    removefiles();

    if (!whole) {
        failed(status, message);
        return 1;
    }
    if (!pages) {
        std::fputs("ERROR: vorlant: the file holds no image\n", stderr);
        return 1;
    }
    if (!WIFEXITED(finished) || WEXITSTATUS(finished) != 0) {
        std::fputs("ERROR: vorlant: pdftopdf failed\n", stderr);
        return 1;
    }
    return 0;
}

// Every write to pstops checked; false once one has failed.
static bool put(std::FILE *to, const std::string &text)
{
    return std::fwrite(text.data(), 1, text.size(), to) == text.size();
}

int main(int argc, char **argv)
{
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", filtername);
        return 1;
    }
    struct sigaction term {};
    term.sa_handler = ended;
    sigemptyset(&term.sa_mask);
    sigaction(SIGTERM, &term, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::string file;
    if (argc == 7) {
        file = argv[6];
    } else {
        spool();
        file = spooled;
    }

    cups_option_t *options = nullptr;
    int count = cupsParseOptions(argv[5], 0, &options);
    ppd_file_t *ppd = nullptr;
    if (const char *name = std::getenv("PPD"); name != nullptr && *name != '\0') {
        ppd = ppdOpenFile(name);
        if (ppd == nullptr)
            std::fprintf(stderr, "DEBUG: vorlant: cannot read the PPD %s; letter paper, gray\n", name);
    }
    if (ppd != nullptr) {
        ppdMarkDefaults(ppd);
        cupsMarkOptions(ppd, count, options);
    }
    printerfacts printer = readppd(ppd, count, options);
    printer.pdf = pdfqueue;
    if (ppd != nullptr)
        ppdClose(ppd);
    unsigned width, height;
    firstimage(file.c_str(), width, height);
    jobplan p = plan(printer, std::atoi(argv[4]), count, options, width, height);
    std::string forpages = pageoptions(count, options), many = std::to_string(p.copies);
    cupsFreeOptions(count, options);

    std::vector<std::string> args = p.args;
    args.insert(args.begin(), "vorlant");
    args.push_back(file);
    std::string line = "DEBUG: vorlant:";
    for (const std::string &a : args)
        line += " " + a;
    std::fprintf(stderr, "%s\nDEBUG: vorlant: image at %.3f %.3f %.3f %.3f%s\n", line.c_str(), p.x0, p.y0, p.x1,
                 p.y1, p.clip ? ", clipped" : "");
    std::fflush(stderr);
    if (printer.pdf)
        return topdf(argv, printer, p, args, forpages, many);

    // pstops, from CUPS's folder of filters, reading the document through
    // a pipe and writing the printer's PostScript to standard output.
    std::string path = cupsfilter("pstops");
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
        std::fprintf(stderr, "ERROR: vorlant: %s\n", std::strerror(errno));
        return 1;
    }
    pid_t pid = child();
    if (pid < 0)
        return 1;
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        execl(path.c_str(), argv[0], argv[1], argv[2], argv[3], many.c_str(), forpages.c_str(),
              static_cast<char *>(nullptr));
        std::fprintf(stderr, "ERROR: vorlant: cannot run %s: %s\n", path.c_str(), std::strerror(errno));
        _exit(1);
    }
    pstops = pid;
    close(in[0]);

    // The converter in a child, its output through a pipe, its message
    // through another.
    pid = child();
    if (pid < 0) {
        kill(pstops, SIGTERM);
        return 1;
    }
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        for (int fd : {in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        sheet.set = true;
        convert(args);
    }
    converter = pid;
    close(out[1]);
    close(err[1]);

    // The document for pstops: the converter's, with every bounding box
    // where the image lies on the sheet and the code that puts it there at
    // the start of every page; without the converter's copies, which
    // pstops makes. A Level 1 printer's plain documents, a page each,
    // become the pages of one document. No line of image data is taken
    // for one of these: ASCII85 has no blank, and the plain documents'
    // hexadecimal digits no "%".
    const std::string code = placing(p);
    std::FILE *document = fdopen(out[0], "r");
    std::FILE *to = fdopen(in[1], "w");
    // Large buffers and pipes: a document is megabytes.
    for (int fd : {out[0], in[1]})
        fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    std::setvbuf(document, nullptr, _IOFBF, 1 << 16);
    std::setvbuf(to, nullptr, _IOFBF, 1 << 16);
    bool written = true, any = false;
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
    std::fclose(document);

    std::string message = readall(err[0]);
    close(err[0]);
    int status = 0, finished = 0;
    if (!written)
        kill(converter, SIGTERM);
    while (waitpid(converter, &status, 0) < 0 && errno == EINTR)
        ;
    // A file the converter refuses gives pstops nothing to print: it is
    // not asked to.
    bool converted = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!converted && !any)
        kill(pstops, SIGKILL);
    std::fclose(to);
    while (waitpid(pstops, &finished, 0) < 0 && errno == EINTR)
        ;
    converter = 0;
    pstops = 0;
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
