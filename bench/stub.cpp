// The globals and the two diagnostics that the converter's driver defines,
// for the micro-benchmarks, which call the decoder and the row writer
// directly and have a main of their own.
#include "vorlant.h"

#include <cstdlib>

int EPSF = 0;
int screen = 0;
int landscape = 0;
int gif89 = 0;
int level = 1;
int color = 0;
int multipage = 0;
std::int16_t copies = 1;
double pagewidth = 612.0, pageheight = 792.0, imagewidth = 540.0, imageheight = 648.0;
std::FILE *infile;
const papersize *chosenpaper = nullptr;
const char *nomemory = "not enough memory for image";
int salvage = 0;
const char *inputtitle = nullptr;

void usage()
{
    std::fputs("usage: vorlant [-els] [-c{copies}] [-w{width}] [-h{height}] [file]\n", stderr);
    std::exit(255);
}

void fatal(const char *msg)
{
    std::fprintf(stderr, "vorlant: %s\n", msg);
    std::exit(255);
}

void brokenfile(const char *message)
{
    fatal(message);
}

void damaged(const char *message)
{
    fatal(message);
}

void cutshort(const char *format, int image)
{
    std::fprintf(stderr, "vorlant: ");
    std::fprintf(stderr, format, image);
    std::fprintf(stderr, "\n");
    std::exit(255);
}
