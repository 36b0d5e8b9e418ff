// The frame that vorlant's CUPS filters share: temporary files and the
// spooled job, the children and SIGTERM, the printer's facts from its PPD,
// the converter run in a child and the messages of a run that failed.
#include "cupsframe.h"

#include <cups/raster.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

// The converter's entry point, linked into this same program; convert calls it directly, so no
// separate executable is started.
int vorlantmain(int argc, char **argv);

// The children that ended must stop, with 0 for none. They are volatile because the signal handler
// reads them while ordinary code sets them.
volatile pid_t converter = 0, pagefilter = 0;
// Names of the files to delete at the end; an empty string means there is none. A job file named
// on the command line is never put in spooled, so removefiles leaves it alone.
char spooled[1024], ownfile[1024];

void removefiles()
{
    if (spooled[0] != '\0')
        unlink(spooled);
    if (ownfile[0] != '\0')
        unlink(ownfile);
}

// Handles SIGTERM, possibly in the middle of any other call, so it keeps to calls allowed in a
// signal handler: kill, unlink and _exit. It prints nothing, and _exit skips the stdio flushing
// and exit handlers that exit would run.
extern "C" void ended(int)
{
    if (converter > 0)
        kill(converter, SIGTERM);
    if (pagefilter > 0)
        kill(pagefilter, SIGKILL);
    removefiles();
    _exit(1);
}

void catchterm()
{
    struct sigaction term {};
    term.sa_handler = ended;
    sigemptyset(&term.sa_mask);
    sigaction(SIGTERM, &term, nullptr);
    // With SIGPIPE ignored, writing to a child that has gone fails with EPIPE instead of killing
    // the filter before it can report and clean up.
    std::signal(SIGPIPE, SIG_IGN);
}

// Creates and opens a temporary file, returning a descriptor the caller must close. On failure it
// removes the files named so far and exits, so callers need no check. The array reference fixes
// the size at 1024, which keeps sizeof meaningful here.
int temporary(char (&into)[1024])
{
    char name[sizeof into];
    int fd = cupsTempFd(name, sizeof name);
    if (fd < 0) {
        std::fprintf(stderr, "ERROR: vorlant: cannot make a temporary file: %s\n", std::strerror(errno));
        removefiles();
        std::exit(1);
    }
    // The name is built in a local array and published only once the file exists, so until then
    // removefiles finds the destination as it was.
    std::memcpy(into, name, sizeof into);
    return fd;
}

void spool()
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
        // A write may take only part of the buffer: if 65536 bytes were read and 4096 went out,
        // the next pass starts at offset 4096 with 61440 left.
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

// The converter's paper for a PPD page size: by its name, else by a size
// within a point of one it knows (a full-bleed or otherwise named letter
// page, say); nullptr when it knows none.
static const papersize *paperof(const ppd_size_t *size)
{
    if (const papersize *p = findpaper(size->name))
        return p;
    // The first entry of the table that fits in both directions wins, so the table's order decides
    // between near-equal sizes.
    for (const papersize &p : papers)
        if (std::abs(size->width - p.width) <= 1 && std::abs(size->length - p.height) <= 1)
            return &p;
    return nullptr;
}

// Walks the GIF's blocks up to the first image descriptor without decoding any pixels. Both sizes
// stay 0 when the file can't be opened, isn't a GIF or ends before an image.
void firstimage(const char *file, unsigned &width, unsigned &height)
{
    width = height = 0;
    std::FILE *f = std::fopen(file, "rb");
    if (f == nullptr)
        return;
    unsigned char head[13];
    if (std::fread(head, 1, sizeof head, f) == sizeof head && std::memcmp(head, "GIF", 3) == 0) {
        // The top bit announces a global color table of 3-byte entries, to be skipped. A low-bits
        // value of 7 gives 3 << 8, or 768 bytes, for 256 colors.
        if (head[10] & 0x80)
            std::fseek(f, 3L << ((head[10] & 7) + 1), SEEK_CUR);
        for (int type; (type = std::getc(f)) != EOF && type != 0x3B;) {
            if (type == 0x2C) {
                unsigned char d[9];
                // Its page is the canvas the frames are composed on: the
                // logical screen, grown to hold the first frame.
                if (std::fread(d, 1, sizeof d, f) == sizeof d) {
                    // Sizes are stored low byte first. A screen 100 wide with a first frame 90
                    // wide at left offset 20 gives max(100, 110), so 110; the sum can pass 16
                    // bits, hence the cap at 65535.
                    unsigned screenw = head[6] | head[7] << 8, screenh = head[8] | head[9] << 8;
                    width = std::min(65535u, std::max(screenw, static_cast<unsigned>(d[0] | d[1] << 8) +
                                                                   static_cast<unsigned>(d[4] | d[5] << 8)));
                    height = std::min(65535u, std::max(screenh, static_cast<unsigned>(d[2] | d[3] << 8) +
                                                                    static_cast<unsigned>(d[6] | d[7] << 8)));
                }
                break;
            }
            // Anything but an extension ends the search. An extension has a label byte, read here,
            // then sub-blocks each led by its length; a zero length, or EOF as a negative count,
            // ends them.
            if (type != 0x21 || std::getc(f) == EOF)
                break;
            for (int count; (count = std::getc(f)) > 0;)
                std::fseek(f, count, SEEK_CUR);
        }
    }
    std::fclose(f);
}

// A letter page with the converter's own box for its imageable area where
// there is no PPD, on the paper of a media option the converter knows. A
// raster queue's resolution and color space are those CUPS's raster
// filters read from the PPD for the job's options (its print quality and
// color model).
printerfacts readppd(ppd_file_t *ppd, int count, cups_option_t *options, bool rasterqueue)
{
    printerfacts f;
    ppd_size_t *size = ppd != nullptr ? ppdPageSize(ppd, nullptr) : nullptr;
    // A page with an empty or inverted imageable area is refused as if there were no size, and the
    // media option is tried instead. If that names no known paper either, the defaults of
    // printerfacts stand.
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
            // For a paper of 612 by 792 points this gives a box from 36, 72 to 576, 720.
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
    ppd_attr_t *turn = ppdFindAttr(ppd, "LandscapeOrientation", nullptr);
    f.leftturn = turn != nullptr && turn->value != nullptr && strcasecmp(turn->value, "Plus90") == 0;
    if (rasterqueue) {
        ppd_choice_t *order = ppdFindMarkedChoice(ppd, "OutputOrder");
        ppd_attr_t *fixed = ppdFindAttr(ppd, "DefaultOutputOrder", nullptr);
        // A choice marked for the job outranks the PPD's default order.
        const char *way = order != nullptr ? order->choice : fixed != nullptr ? fixed->value : nullptr;
        f.reverse = way != nullptr && strcasecmp(way, "Reverse") == 0;
        cups_page_header2_t header{};
        if (cupsRasterInterpretPPD(&header, ppd, count, options, nullptr) == 0) {
            if (header.HWResolution[0] > 0 && header.HWResolution[1] > 0) {
                f.xdpi = static_cast<int>(header.HWResolution[0]);
                f.ydpi = static_cast<int>(header.HWResolution[1]);
            }
            cups_cspace_t space = header.cupsColorSpace;
            // The raster's color space can only take color away: a gray or black space clears it,
            // but a color space doesn't restore what the device or ColorModel ruled out.
            f.color = f.color && space != CUPS_CSPACE_W && space != CUPS_CSPACE_K && space != CUPS_CSPACE_SW;
            f.duplex = header.Duplex != 0;
            f.tumble = header.Tumble != 0;
            f.mediatype = header.MediaType;
            f.sizename = header.cupsPageSizeName;
        }
        // The back pages as CUPS's raster filters take them from the PPD:
        // cupsBackSide, else the older cupsFlipDuplex, which says rotated.
        static const char *const sides[][2] = {{"Normal", "normal"}, {"Flipped", "flipped"},
                                               {"Rotated", "rotated"}, {"ManualTumble", "manual-tumble"}};
        // A cupsBackSide with a value shuts out the older attribute even when the value matches no
        // row, in which case backside keeps its default.
        if (ppd_attr_t *back = ppdFindAttr(ppd, "cupsBackSide", nullptr); back != nullptr && back->value != nullptr) {
            for (const auto &side : sides)
                if (strcasecmp(back->value, side[0]) == 0)
                    f.backside = side[1];
        } else if (ppd->flip_duplex) {
            f.backside = "rotated";
        }
    }
    return f;
}

std::string cupsfilter(const char *name)
{
    const char *serverbin = std::getenv("CUPS_SERVERBIN");
    return std::string(serverbin != nullptr && *serverbin != '\0' ? serverbin : "/usr/lib/cups") + "/filter/" +
           name;
}

// Forks, returning as fork does. The streams are flushed first, or text still buffered would be
// printed by both processes. The child drops the filter's SIGTERM handler, which would delete the
// parent's files, and the ignored SIGPIPE, which would otherwise last even through an exec.
pid_t child()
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

int waitfor(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
        ;
    return status;
}

// Never returns, so it belongs in a child. The argument list points into the strings of args,
// which stay alive because exit doesn't unwind this frame.
void convert(std::vector<std::string> &args)
{
    std::vector<char *> list;
    for (std::string &a : args)
        list.push_back(a.data());
    list.push_back(nullptr);
    std::exit(vorlantmain(static_cast<int>(args.size()), list.data()));
}

// Reads until end of file, which on a pipe comes only when every copy of the write end is closed.
// A read error keeps the text gathered so far.
std::string readall(int fd)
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

// Reports a failed run from its wait status. Trailing newlines are dropped so that the message
// makes one ERROR line; after a signal the number is reported and the text is not.
void failed(int status, std::string message)
{
    while (!message.empty() && message.back() == '\n')
        message.pop_back();
    if (WIFSIGNALED(status))
        std::fprintf(stderr, "ERROR: vorlant: ended by signal %d\n", WTERMSIG(status));
    else
        std::fprintf(stderr, "ERROR: %s\n", message.empty() ? "vorlant failed" : message.c_str());
}

bool makepipe(int (&ends)[2])
{
    if (pipe(ends) == 0)
        return true;
    std::fprintf(stderr, "ERROR: vorlant: %s\n", std::strerror(errno));
    return false;
}

// Returns twice, like fork: 0 in the child, whose standard error now feeds the pipe, and the pid
// in the parent, with message set to the read end. On -1 the temporary files are already gone and
// message is unset.
pid_t converterchild(int &message)
{
    int err[2];
    if (!makepipe(err)) {
        removefiles();
        return -1;
    }
    pid_t pid = child();
    if (pid < 0) {
        removefiles();
        return -1;
    }
    if (pid == 0) {
        dup2(err[1], STDERR_FILENO);
        close(err[0]);
        close(err[1]);
        return 0;
    }
    converter = pid;
    // The parent must give up its write end, or readall in converterend would never see end of
    // file.
    close(err[1]);
    message = err[0];
    return pid;
}

int converterend(pid_t pid, int message, std::string &text)
{
    // Reading comes before waiting: a child with more to say than the pipe holds would block on
    // its write while the parent waited for it to exit.
    text = readall(message);
    close(message);
    int status = waitfor(pid);
    // Once reaped, the pid may be reused by the system, so it is cleared to keep ended from
    // signalling a stranger.
    converter = 0;
    return status;
}
