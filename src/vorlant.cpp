// vorlant: the driver. Reads the options, opens the GIF streams and walks
// their blocks, handing each image block to readimage.
#include "vorlant.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string_view>
#include <strings.h>
#include <thread>
#include <unistd.h>

int EPSF = 0;
int screen = 0;
int landscape = 0;
int gif89 = 0;
int level = 1;
int color = 0;
int multipage = 0;
int salvage = 0;
const papersize *chosenpaper = nullptr;
std::int16_t copies = 1;
double pagewidth, pageheight, imagewidth, imageheight;
std::FILE *infile;

// The file being read, in every message of a run that reads several; else
// nullptr, and the messages are those of a run of one.
static const char *named = nullptr;

// The file being read, as the messages of a damaged one name it: its
// path, or the name it goes by where it is not (a print job's title).
static const char *inputname = "standard input";
const char *inputtitle = nullptr;

void usage()
{
    std::fputs("usage: vorlant [-els] [-c{copies}] [-w{width}] [-h{height}] [file]\n",
               stderr);
    std::exit(255);
}

// The end of a run that failed, once its line is out. Under -o the
// temporary file goes and nothing is left to end. The threads that
// compress a compact document's samples may still be at work on the
// raster: the run ends without the destructors of the state they read,
// once the documents written so far are out, the header of a level 3
// document whole.
[[noreturn]] static void failed()
{
    if (dropoutput())
        std::_Exit(255);
    if (pdf)
        pdfend();
    else
        endheader();
    std::fflush(stdout);
    std::_Exit(255);
}

void fatal(const char *msg)
{
    if (named != nullptr)
        fatalfile(named, msg);
    std::fprintf(stderr, "vorlant: %s\n", msg);
    failed();
}

void fatalfile(const char *name, const char *msg)
{
    std::fprintf(stderr, "vorlant: %s: %s\n", name, msg);
    failed();
}

// The name a damaged file's messages give it.
static const char *damagedname()
{
    return inputtitle != nullptr && *inputtitle != '\0' ? inputtitle : inputname;
}

void brokenfile(const char *message)
{
    fatalfile(damagedname(), message);
}

void damaged(const char *message)
{
    if (!salvage)
        brokenfile(message);
    std::fprintf(stderr, "vorlant: %s: warning: %s\n", damagedname(), message);
}

void cutshort(const char *format, int image)
{
    std::array<char, 128> message;
    std::snprintf(message.data(), message.size(), format, image);
    damaged(message.data());
    streamended = true;
}

// Memory the heap cannot give. On the main thread the run ends right
// there with `nomemory`: nothing is unwound under the threads that may
// still read the raster and the tables. On the others the allocation
// throws, the piece it was for fails, and the main thread ends the run
// when it comes to that piece. The program allocates only while it
// converts an image block, and fatal's ending of the file not at all.
const char *nomemory = "not enough memory for image";
static std::thread::id mainthread;

static void outofmemory()
{
    if (std::this_thread::get_id() != mainthread)
        throw std::bad_alloc();
    fatal(nomemory);
}

// The value of -c, read as atol reads a decimal integer, cut to its low
// 16 bits. The digits are taken modulo 2^16 as they come, so a value of
// any length gives the low 16 bits of its exact value.
static std::int16_t copiesvalue(std::string_view text)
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
static void papervalue(const char *text)
{
    const papersize *p = findpaper(text);
    if (p == nullptr)
        fatal("unknown paper size");
    chosenpaper = p;
    pagewidth = p->width;
    pageheight = p->height;
    imagewidth = p->width - 72.0;
    imageheight = p->height - 144.0;
}

// The value of -f: the output format, PostScript, PDF or PDF/A-1b, in any
// letter case.
static void formatvalue(const char *text)
{
    if (strcasecmp(text, "ps") == 0)
        pdf = 0;
    else if (strcasecmp(text, "pdf") == 0)
        pdf = 1;
    else if (strcasecmp(text, "pdfa") == 0)
        pdf = 2;
    else
        fatal("unknown output format");
}

#ifdef VORLANT_SEND
// The value of -q or -t: one of the IPP keywords `names`, else the run
// fails with msg.
static const char *keywordvalue(const char *text, std::initializer_list<const char *> names, const char *msg)
{
    for (const char *name : names)
        if (std::strcmp(text, name) == 0)
            return text;
    fatal(msg);
}
#endif

// The value of -w or -h: scanned as "%lf" into the setting only when the
// text holds a number, then taken from inches to points. A result that is
// not a positive finite number fails with msg.
static void boxvalue(double &setting, const char *text, const char *msg)
{
    std::sscanf(text, "%lf", &setting);
    setting *= 72.0;
    if (!(setting > 0.0) || !std::isfinite(setting))
        fatal(msg);
}

// The value of -p, -f or -o: the text behind the letter; for the letter
// alone, the next argument, or at the end of the arguments the value text
// of the latest longer option argument, as -c, -w and -h take it.
static const char *ownvalue(int argc, char **argv, int &arg, const char *optvalue)
{
    if (argv[arg][2] != '\0')
        return argv[arg] + 2;
    if (arg + 1 < argc)
        return argv[++arg];
    return optvalue;
}

// The end of --help and --version: what they wrote is out, or the run
// fails as any run does whose output cannot be written.
[[noreturn]] static void written()
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        fatal("error writing standard output");
    std::exit(0);
}

// --help: every option and the commands a new user starts with.
[[noreturn]] static void help()
{
    std::fputs(
        "Usage: vorlant [OPTION]... [FILE]...\n"
        "Convert a GIF image to PostScript that prints it in gray, or to PDF.\n"
        "Without a FILE, the GIF is read from standard input.\n"
        "\n"
        "  -a         read GIF 89a files too: most GIF files are 89a, and without -a\n"
        "             they fail with \"unknown GIF version number\"; every frame of\n"
        "             an animation as a viewer shows it\n"
        "  -e         Encapsulated PostScript (with -f, a PDF figure): the image's box\n"
        "  -k         a damaged file (a download cut short, say) printed as far as it\n"
        "             decodes, with a warning; implies -a\n"
        "  -l         landscape: the image a quarter turn counterclockwise\n"
        "  -s         the halftone screen set to 60 lines an inch at 90 degrees\n"
        "  -cN        N copies (the value attached: -c3)\n"
        "  -wW        the box's width in inches, default 7.5 (attached: -w3)\n"
        "  -hH        the box's height in inches, default 9 (attached: -h2.5)\n"
        "  -2, -3     compact PostScript Level 2 or 3 documents\n"
        "  -r         the image's own colors\n"
        "  -m         one document, a page for every image of every FILE\n"
        "  -p PAPER   letter (default), legal, tabloid, a3, a4 or a5\n"
        "  -f FORMAT  ps (default), pdf or pdfa (PDF/A-1b); a PDF holds every FILE\n"
        "  -o OUT     write OUT in place of standard output, whole or not at all\n"
#if defined(VORLANT_SEND) || defined(VORLANT_SENDER)
        "  -d DEST    send the job to the printer DEST (an ipp:// or ipps:// URI, or a\n"
        "             name CUPS knows), in the format it takes, with no print server\n"
        "  -t SIDES   after -d: one-sided, two-sided-long-edge or two-sided-short-edge\n"
        "  -q QUALITY after -d: draft, normal or high\n"
#endif
        "  --help     show this text\n"
        "  --version  show the version\n"
        "\n"
        "Examples:\n"
        "  vorlant -a picture.gif | lpr               print on a letter page\n"
        "  vorlant -a -e -w3 figure.gif > figure.eps  an EPS figure 3 inches wide\n"
        "  vorlant -a -f pdf -o all.pdf *.gif         one PDF of every image\n",
        stdout);
    written();
}

[[noreturn]] static void version()
{
    std::fputs("vorlant " VORLANT_VERSION "\n", stdout);
    written();
}

// The next GIF stream: the file `name`, or standard input for nullptr.
// Nothing of the stream before carries over: its color maps, its gray
// table, its transparency and its canvas.
static void openinput(const char *name)
{
    if (infile != nullptr && infile != stdin)
        std::fclose(infile);
    inputname = name != nullptr ? name : "standard input";
    if (name != nullptr) {
        infile = std::fopen(name, "rb");
        if (infile == nullptr) {
            if (named != nullptr)
                fatalfile(name, std::strerror(errno));
            std::perror("vorlant");
            dropoutput();
            std::exit(255);
        }
    } else {
        infile = stdin;
    }
    // The image data come in reads of 64 KiB; give them a large buffer
    // to land in.
    static char inbuf[1 << 16];
    std::setvbuf(infile, inbuf, _IOFBF, sizeof inbuf);
    newstream();
}

// The end of a run whose output could not be written, to standard
// output or to the file of -o.
void writefailed(const char *output)
{
    if (output == nullptr)
        fatal("error writing standard output");
    std::fprintf(stderr, "vorlant: error writing %s\n", output);
    failed();
}

#if defined(VORLANT_SENDER) && !defined(VORLANT_SEND)
// A command line with -d is vorlant-send's, which reads it as this program
// does: from beside this program, else from where it is installed.
static void sendwith(char **argv)
{
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string beside = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : "";
    beside = beside.substr(0, beside.rfind('/') + 1) + "vorlant-send";
    for (const char *path : {beside.c_str(), VORLANT_SENDER})
        if (*path != '\0' && access(path, X_OK) == 0)
            execv(path, argv);
    fatal("-d needs vorlant-send, which is not installed");
}
#endif

int main(int argc, char **argv)
{
    mainthread = std::this_thread::get_id();
    std::set_new_handler(outofmemory);
#if defined(VORLANT_SENDER) && !defined(VORLANT_SEND)
    for (int arg = 1; arg < argc; arg++)
        if (argv[arg][0] == '-' && argv[arg][1] == 'd')
            sendwith(argv);
#endif
    pagewidth = 612.0;
    pageheight = 792.0;
    imagewidth = 540.0;
    imageheight = 648.0;

    // Value text of the latest option argument longer than two characters;
    // a valued option given as its two letters alone converts what is here.
    // It points into the argument, so that reading the options allocates
    // nothing.
    const char *optvalue = "";
    const char *output = nullptr; // the file of -o, or standard output
    const char *destination = nullptr; // the printer of -d, or none
    senddetails details;
    // The options, before and after the file operands: every argument
    // that begins with a hyphen-minus is one (a lone one, or two, among
    // them: there is no marker that ends the options). The operands are
    // gathered at the front of argv, from argv[1] on, as they come.
    int files = 0;
    for (int arg = 1; arg < argc; arg++) {
        const char *option = argv[arg];
        if (option[0] != '-') {
            argv[1 + files++] = argv[arg];
            continue;
        }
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
#ifdef VORLANT_SEND
        case 'd':
            destination = ownvalue(argc, argv, arg, optvalue);
            if (*destination == '\0')
                usage();
            break;
        // -q and -t are letters of their own after -d alone.
        case 'q':
            if (destination == nullptr)
                usage();
            details.quality = keywordvalue(ownvalue(argc, argv, arg, optvalue), {"draft", "normal", "high"},
                                           "unknown print quality");
            break;
        case 't':
            if (destination == nullptr)
                usage();
            details.sides = keywordvalue(ownvalue(argc, argv, arg, optvalue),
                                         {"one-sided", "two-sided-long-edge", "two-sided-short-edge"},
                                         "unknown sides");
            break;
#endif
        case 'e':
            EPSF = 1;
            break;
        case 'f':
            formatvalue(ownvalue(argc, argv, arg, optvalue));
            break;
        case 'h':
            boxvalue(imageheight, optvalue, "negative image height");
            break;
        case 'k':
            salvage = 1;
            gif89 = 1;
            break;
        case 'l':
            landscape = 1;
            break;
        case 'm':
            multipage = 1;
            break;
        case 'o':
            output = ownvalue(argc, argv, arg, optvalue);
            if (*output == '\0')
                usage();
            break;
        case 'p':
            papervalue(ownvalue(argc, argv, arg, optvalue));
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
        case '-':
            if (std::strcmp(option, "--help") == 0)
                help();
            if (std::strcmp(option, "--version") == 0)
                version();
            usage();
        default:
            usage();
        }
    }

    // A job for a printer: one file, printed, written to no file.
    if (destination != nullptr) {
        if (output != nullptr)
            fatal("-d sends the job to a printer, -o writes it to a file: not both");
        if (files != 1)
            fatal("-d prints one file");
        senddest(destination, argv[1], details);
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

    // The file operands, every one in order. Without one the stream comes
    // from standard input, unless that is a terminal.
    if (files == 0 && isatty(STDIN_FILENO))
        usage();

    // The rows go out in large writes; give them a large buffer to land
    // in, in the file of -o where there is one.
    if (output != nullptr)
        openoutput(output);
    static char outbuf[1 << 18];
    std::setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);

    // Each file is a GIF stream of its own; its images are the next
    // documents or pages.
    boxwidth = imagewidth;
    boxheight = imageheight;
    const bool many = files > 1;
    for (int f = 0; f < std::max(files, 1); f++) {
        const char *name = files == 0 ? nullptr : argv[1 + f];
        if (many)
            named = name;
        openinput(name);
        checksignature();
        readscreen();
        readblocks(readimage);
    }
    named = nullptr;

    // A PDF has a page at least.
    if (pdf && pdfpages() == 0)
        fatal(many ? "the files hold no image" : "the file holds no image");
    if (pdf)
        pdfend();
    else if (multipage)
        writeend();
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        writefailed(output);
    closeoutput();
    return 0;
}
