// vorlant's CUPS filter: image/gif to application/vnd.cups-postscript.
//
//   vorlant job-id user title copies options [file]
//
// It converts the GIF with the converter's own code, run in a child
// process, into one document of pages that already is the printer's
// PostScript: on the paper the job asks for, fitted inside the printer's
// imageable area, at the printer's language level, in color where the
// printer has it, turned where the job or the image's shape asks for it,
// with the job's copies, and with the PPD's code for the job's options in
// the document's setup. Messages go to standard error as CUPS reads them,
// "ERROR:", "INFO:" and "DEBUG:" lines.

// In this program the converter's main is called vorlantmain (the build
// renames it for every unit); the filter's own main is this one.
#undef main

#include "vorlant.h"

#include <cups/cups.h>
#include <cups/ppd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

int vorlantmain(int argc, char **argv);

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

// Copy standard input to a temporary file; returns its name.
static std::string spool()
{
    char name[1024];
    int fd = cupsTempFd(name, sizeof name);
    if (fd < 0) {
        std::fprintf(stderr, "ERROR: vorlant: cannot make a temporary file: %s\n", std::strerror(errno));
        std::exit(1);
    }
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t got = read(STDIN_FILENO, buffer.data(), buffer.size());
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "ERROR: vorlant: cannot read the job: %s\n", std::strerror(errno));
            unlink(name);
            std::exit(1);
        }
        for (ssize_t done = 0; done < got;) {
            ssize_t put = write(fd, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                std::fprintf(stderr, "ERROR: vorlant: cannot spool the job: %s\n", std::strerror(errno));
                unlink(name);
                std::exit(1);
            }
            done += put;
        }
    }
    close(fd);
    return name;
}

// The PPD's code for one section of the marked options, or "".
static std::string emitted(ppd_file_t *ppd, ppd_section_t section)
{
    if (ppd == nullptr)
        return "";
    char *code = ppdEmitString(ppd, section, 0.0);
    std::string text = code ? code : "";
    std::free(code);
    return text;
}

int main(int argc, char **argv)
{
    if (argc < 6 || argc > 7) {
        std::fputs("Usage: vorlant job-id user title copies options [file]\n", stderr);
        return 1;
    }
    std::string file, spooled;
    if (argc == 7) {
        file = argv[6];
    } else {
        spooled = spool();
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

    // Always GIF 89a (the GIFs people print are 89a), and one document of
    // pages, which needs Level 2: a Level 1 printer gets the plain
    // documents, one after the other, each a page. A PPD without a
    // *LanguageLevel is a Level 1 printer's (libcups reads it as 2).
    bool level1 = ppd != nullptr && (ppd->language_level < 2 ||
                                     ppdFindAttr(ppd, "LanguageLevel", nullptr) == nullptr);
    std::vector<std::string> args{"vorlant", "-a"};
    if (!level1)
        args.push_back("-m");
    char value[64];

    // The paper and the box: the largest box centred on the page that lies
    // inside the imageable area, so that nothing falls into the margins
    // even where they differ from side to side. A paper the converter
    // does not know is printed as letter paper moved to the paper's
    // centre: `shift` is how far, and the bounding box comments move too.
    ppd_size_t *size = ppd != nullptr ? ppdPageSize(ppd, nullptr) : nullptr;
    const papersize *known = nullptr;
    if (size != nullptr) {
        known = paperof(size);
    } else {
        const char *media = cupsGetOption("media", count, options);
        if (media == nullptr)
            media = cupsGetOption("PageSize", count, options);
        if (media != nullptr)
            known = findpaper(media);
    }
    const papersize *page = known != nullptr ? known : &papers[0];
    double shiftx = 0, shifty = 0;
    if (known != nullptr) {
        args.push_back(std::string("-p") + known->name);
    } else if (size != nullptr && size->width > 0 && size->length > 0) {
        shiftx = size->width / 2 - page->width / 2;
        shifty = size->length / 2 - page->height / 2;
        std::fprintf(stderr, "DEBUG: vorlant: paper %s, %g x %g points, as letter paper moved by %g %g\n",
                     size->name, static_cast<double>(size->width), static_cast<double>(size->length),
                     shiftx, shifty);
    }
    double paperwidth = size != nullptr && size->width > 0 ? size->width : page->width;
    double paperlength = size != nullptr && size->length > 0 ? size->length : page->height;
    double boxwidth = paperwidth - 72, boxheight = paperlength - 144;
    if (size != nullptr) {
        double across = std::min(paperwidth / 2 - size->left, size->right - paperwidth / 2);
        double up = std::min(paperlength / 2 - size->bottom, size->top - paperlength / 2);
        if (across > 0 && up > 0) {
            boxwidth = 2 * across;
            boxheight = 2 * up;
            std::snprintf(value, sizeof value, "-w%.17g", boxwidth / 72);
            args.push_back(value);
            std::snprintf(value, sizeof value, "-h%.17g", boxheight / 72);
            args.push_back(value);
        }
    }

    // The language level, and color where the printer has it and the job
    // does not ask for gray.
    if (ppd != nullptr && ppd->language_level >= 3)
        args.push_back("-3");
    else if (!level1)
        args.push_back("-2");
    bool gray = false;
    if (const char *mode = cupsGetOption("print-color-mode", count, options))
        gray = strcasecmp(mode, "monochrome") == 0;
    if (ppd != nullptr) {
        if (ppd_choice_t *model = ppdFindMarkedChoice(ppd, "ColorModel"))
            gray = gray || strcasestr(model->choice, "gray") != nullptr ||
                   strcasestr(model->choice, "grey") != nullptr;
    }
    if (ppd != nullptr && ppd->color_device && !gray && !level1)
        args.push_back("-r");

    // Orientation: as asked, else landscape where it makes the first image
    // larger on the page.
    const char *orientation = cupsGetOption("orientation-requested", count, options);
    int turn = orientation ? std::atoi(orientation) : 0;
    // A landscape option of no, off or false asks for portrait.
    const char *turned = cupsGetOption("landscape", count, options);
    bool upright = turned != nullptr && (strcasecmp(turned, "no") == 0 ||
                                         strcasecmp(turned, "off") == 0 ||
                                         strcasecmp(turned, "false") == 0);
    bool turn90;
    if ((turned != nullptr && !upright) || turn == 4 || turn == 5) {
        turn90 = true;
    } else if (turn == 3 || upright) {
        turn90 = false;
    } else {
        unsigned w, h;
        firstimage(file.c_str(), w, h);
        turn90 = w > 0 && h > 0 &&
                    std::min(boxwidth / h, boxheight / w) > std::min(boxwidth / w, boxheight / h);
    }
    if (turn90)
        args.push_back("-l");

    int jobcopies = std::atoi(argv[4]);
    std::snprintf(value, sizeof value, "-c%d", std::clamp(jobcopies, 1, 32767));
    args.push_back(value);
    args.push_back(file);

    std::string line = "DEBUG: vorlant:";
    for (const std::string &a : args)
        line += " " + a;
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);

    // The converter in a child, its output through a pipe, its message
    // through another.
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) {
        std::fprintf(stderr, "ERROR: vorlant: %s\n", std::strerror(errno));
        return 1;
    }
    std::fflush(stdout);
    pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "ERROR: vorlant: %s\n", std::strerror(errno));
        return 1;
    }
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(out[0]);
        close(out[1]);
        close(err[0]);
        close(err[1]);
        std::vector<char *> list;
        for (std::string &a : args)
            list.push_back(a.data());
        list.push_back(nullptr);
        std::exit(vorlantmain(static_cast<int>(args.size()), list.data()));
    }
    close(out[1]);
    close(err[1]);

    // The document, with the setup code after its comments and the page
    // setup code after every page's comments: in a document of pages after
    // each page's bounding box, in the plain documents of a Level 1 printer
    // (a page each) after the setup. No line of image data begins with "%".
    std::string setup = emitted(ppd, PPD_ORDER_DOCUMENT) + emitted(ppd, PPD_ORDER_ANY) +
                        emitted(ppd, PPD_ORDER_PROLOG);
    std::string pagesetup = emitted(ppd, PPD_ORDER_PAGE);
    bool shifted = shiftx != 0 || shifty != 0;
    if (shifted) {
        std::snprintf(value, sizeof value, "%.3f %.3f translate\n", shiftx, shifty);
        pagesetup += value;
    }
    if (!pagesetup.empty())
        pagesetup = "%%BeginPageSetup\n" + pagesetup + "%%EndPageSetup\n";
    std::FILE *document = fdopen(out[0], "r");
    char *text = nullptr;
    std::size_t room = 0;
    for (ssize_t n; (n = getline(&text, &room, document)) > 0;) {
        bool pagebox = std::strncmp(text, "%%PageBoundingBox: ", 19) == 0;
        std::array<double, 4> box;
        if (shifted && (pagebox || std::strncmp(text, "%%BoundingBox: ", 15) == 0) &&
            std::sscanf(std::strchr(text, ':') + 1, "%lf %lf %lf %lf", &box[0], &box[1], &box[2],
                        &box[3]) == 4) {
            std::printf("%s %.3f %.3f %.3f %.3f\n", pagebox ? "%%PageBoundingBox:" : "%%BoundingBox:",
                        box[0] + shiftx, box[1] + shifty, box[2] + shiftx, box[3] + shifty);
        } else {
            std::fwrite(text, 1, static_cast<std::size_t>(n), stdout);
        }
        if (std::strcmp(text, "%%EndComments\n") == 0) {
            std::printf("%%%%BeginSetup\n%s%%%%EndSetup\n", setup.c_str());
            if (level1)
                std::fputs(pagesetup.c_str(), stdout);
        } else if (pagebox) {
            std::fputs(pagesetup.c_str(), stdout);
        }
    }
    std::free(text);
    std::fclose(document);

    std::string message;
    char chunk[512];
    for (ssize_t n; (n = read(err[0], chunk, sizeof chunk)) > 0;)
        message.append(chunk, static_cast<std::size_t>(n));
    close(err[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR)
        ;
    if (!spooled.empty())
        unlink(spooled.c_str());
    cupsFreeOptions(count, options);
    if (ppd != nullptr)
        ppdClose(ppd);

    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("ERROR: vorlant: cannot write the document\n", stderr);
        return 1;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return 0;
    while (!message.empty() && message.back() == '\n')
        message.pop_back();
    if (WIFSIGNALED(status))
        std::fprintf(stderr, "ERROR: vorlant: ended by signal %d\n", WTERMSIG(status));
    else
        std::fprintf(stderr, "ERROR: %s\n", message.empty() ? "vorlant failed" : message.c_str());
    return 1;
}
