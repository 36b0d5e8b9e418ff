// vorlant: the driver. Reads the options, opens the GIF stream and walks
// its blocks, handing each image block to readimage.
#include "vorlant.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <strings.h>
#include <unistd.h>

int EPSF = 0;
int screen = 0;
int landscape = 0;
int gif89 = 0;
int level = 1;
int color = 0;
int multipage = 0;
std::int16_t copies = 1;
double pagewidth, pageheight, imagewidth, imageheight;
std::FILE *infile;

void usage()
{
    std::fputs("usage: vorlant [-els] [-c{copies}] [-w{width}] [-h{height}] [file]\n",
               stderr);
    std::exit(255);
}

// The threads that compress a compact document's samples may still be
// at work on the raster: the run ends without the destructors of the
// state they read, once the documents written so far are out, the header
// of a level 3 document whole.
void fatal(const char *msg)
{
    std::fprintf(stderr, "vorlant: %s\n", msg);
    if (pdf)
        pdfend();
    else
        endheader();
    std::fflush(stdout);
    std::_Exit(255);
}

// The value of -c, read as atol reads a decimal integer, cut to its low
// 16 bits. The digits are taken modulo 2^16 as they come, so a value of
// any length gives the low 16 bits of its exact value.
static std::int16_t copiesvalue(const std::string &text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        i++;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    std::uint16_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++)
        value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(text[i] - '0'));
    if (negative)
        value = static_cast<std::uint16_t>(-value);
    return static_cast<std::int16_t>(value);
}

const papersize *findpaper(const char *name)
{
    for (const papersize &p : papers)
        if (strcasecmp(name, p.name) == 0)
            return &p;
    return nullptr;
}

// The paper of -p: the page and the box that goes with it, the page less
// an inch across and two inches down.
static void papervalue(const std::string &text)
{
    const papersize *p = findpaper(text.c_str());
    if (p == nullptr)
        fatal("unknown paper size");
    pagewidth = p->width;
    pageheight = p->height;
    imagewidth = p->width - 72.0;
    imageheight = p->height - 144.0;
}

// The value of -f: the output format, PostScript, PDF or PDF/A-1b, in any
// letter case.
static void formatvalue(const std::string &text)
{
    if (strcasecmp(text.c_str(), "ps") == 0)
        pdf = 0;
    else if (strcasecmp(text.c_str(), "pdf") == 0)
        pdf = 1;
    else if (strcasecmp(text.c_str(), "pdfa") == 0)
        pdf = 2;
    else
        fatal("unknown output format");
}

// The value of -w or -h: scanned as "%lf" into the setting only when the
// text holds a number, then taken from inches to points. A result that is
// not a positive finite number fails with msg.
static void boxvalue(double &setting, const std::string &text, const char *msg)
{
    std::sscanf(text.c_str(), "%lf", &setting);
    setting *= 72.0;
    if (!(setting > 0.0) || !std::isfinite(setting))
        fatal(msg);
}

int main(int argc, char **argv)
{
    pagewidth = 612.0;
    pageheight = 792.0;
    imagewidth = 540.0;
    imageheight = 648.0;

    // Value text of the latest option argument longer than two characters;
    // a valued option given as its two letters alone converts what is here.
    std::string optvalue;
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-'; arg++) {
        const char *option = argv[arg];
        char letter = option[1];
        if (letter != '\0' && option[2] != '\0')
            optvalue = option + 2;
        switch (letter) {
        case '2':
            level = 2;
            break;
        case '3':
            level = 3;
            break;
        case 'a':
            gif89 = 1;
            break;
        case 'c':
            copies = copiesvalue(optvalue);
            if (copies <= 0)
                fatal("#copies must be > 0");
            break;
        case 'e':
            EPSF = 1;
            break;
        case 'f':
            formatvalue(optvalue);
            break;
        case 'h':
            boxvalue(imageheight, optvalue, "negative image height");
            break;
        case 'l':
            landscape = 1;
            break;
        case 'm':
            multipage = 1;
            break;
        case 'p':
            papervalue(optvalue);
            break;
        case 'r':
            color = 1;
            break;
        case 's':
            screen = 1;
            break;
        case 'w':
            boxvalue(imagewidth, optvalue, "negative image width");
            break;
        default:
            usage();
        }
    }

    // An EPSF figure is one page: every image block stays a figure of its
    // own. Color needs the indexed color spaces of Level 2, and a document
    // of pages the structure comments of the compact documents.
    if (EPSF)
        multipage = 0;
    if ((color || multipage) && level == 1)
        level = 2;
    // A PDF's samples are those of level 3.
    if (pdf)
        level = 3;

    // The file operand; later arguments are not looked at. Without one
    // the stream comes from standard input, unless that is a terminal.
    if (arg < argc) {
        infile = std::fopen(argv[arg], "rb");
        if (infile == nullptr) {
            std::perror("vorlant");
            std::exit(255);
        }
    } else {
        if (isatty(STDIN_FILENO))
            usage();
        infile = stdin;
    }

    // The image data come in reads of 64 KiB, and the rows go out in large
    // writes; give them a large buffer to land in.
    static char inbuf[1 << 16];
    std::setvbuf(infile, inbuf, _IOFBF, sizeof inbuf);
    static char outbuf[1 << 18];
    std::setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);

    checksignature();
    readscreen();
    readblocks(readimage);

    if (pdf)
        pdfend();
    else if (multipage)
        writeend();
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        fatal("error writing standard output");
    return 0;
}
