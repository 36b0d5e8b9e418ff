// vorlant's CUPS filters: image/gif to application/vnd.cups-postscript
// (vorlant), to application/vnd.cups-pdf (vorlantpdf), and to the raster
// of a raster-only driverless printer, image/pwg-raster or image/urf
// (vorlantraster): one program under three names (the two others links to
// it), since CUPS tells a filter nothing of the rule it was run for. Its
// argv[0] is the queue's name, not the filter's: the program takes its kind
// from the last part of the path it was executed by (AT_EXECFN, a link's
// own name rather than its target's).
//
//   vorlant job-id user title copies options [file]
//   vorlantpdf job-id user title copies options [file]
//   vorlantraster job-id user title copies options [file]
//
// Every kind reads the printer's PPD with the job's options marked and
// the size of the GIF's first image, and plans the job: the paper, the
// image's size and place in the printer's imageable area at the size and
// place the job's options ask for (as CUPS's own image filters read them),
// color where the printer has it, turned where the job or the image's
// shape asks for it. Then each kind prints the plan its own way:
// cupsps.cpp through the converter and pstops, cupspdf.cpp through the
// converter's PDF and pdftopdf, cupsraster.cpp as the printer's raster,
// written by the filter itself. The frame they share (cupsframe.cpp)
// spools standard input, runs the children, ends them on SIGTERM, which
// CUPS sends to cancel a job, removes the temporary files, and writes the
// messages CUPS reads: "ERROR:", "INFO:" and "DEBUG:" lines on standard
// error.

// In this program the converter's main is called vorlantmain (the build
// renames it for every unit); the filter's own main is this one.
#undef main

#include "cupsframe.h"

#include <sys/auxv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Which of the three filters this is, by the name it was executed by.
enum class queuekind { postscript, pdfqueue, rasterqueue };

struct filterkind {
    const char *name;
    queuekind kind;
};
constexpr filterkind kinds[] = {{"vorlant", queuekind::postscript},
                                {"vorlantpdf", queuekind::pdfqueue},
                                {"vorlantraster", queuekind::rasterqueue}};

// The last part of the path execve was given, or nullptr where the kernel
// says none.
static const char *executedname()
{
    const char *path = reinterpret_cast<const char *>(getauxval(AT_EXECFN));
    if (path == nullptr)
        return nullptr;
    const char *slash = std::strrchr(path, '/');
    return slash == nullptr ? path : slash + 1;
}

int main(int argc, char **argv)
{
    const char *name = executedname();
    const filterkind *found = nullptr;
    for (const filterkind &k : kinds)
        if (name != nullptr && std::strcmp(name, k.name) == 0)
            found = &k;
    if (found == nullptr) {
        std::fprintf(stderr,
                     "ERROR: vorlant: this filter was run as \"%s\"; it must be run as vorlant, vorlantpdf or "
                     "vorlantraster, which choose the queue's kind\n",
                     name == nullptr ? "" : name);
        return 1;
    }
    const queuekind kind = found->kind;
    const char *filtername = found->name;
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", filtername);
        return 1;
    }
    catchterm();
    // The converter names a damaged file by the job's title.
    inputtitle = argv[3];

    printjob job;
    job.argv = argv;
    if (argc == 7) {
        job.file = argv[6];
    } else {
        spool();
        job.file = spooled;
    }

    cups_option_t *options = nullptr;
    int count = cupsParseOptions(argv[5], 0, &options);
    ppd_file_t *ppd = nullptr;
    if (const char *ppdname = std::getenv("PPD"); ppdname != nullptr && *ppdname != '\0') {
        ppd = ppdOpenFile(ppdname);
        if (ppd == nullptr)
            std::fprintf(stderr, "DEBUG: vorlant: cannot read the PPD %s; letter paper, gray\n", ppdname);
    }
    if (ppd != nullptr) {
        ppdMarkDefaults(ppd);
        cupsMarkOptions(ppd, count, options);
    }
    job.printer = readppd(ppd, count, options, kind == queuekind::rasterqueue);
    job.printer.pdf = kind == queuekind::pdfqueue;
    job.printer.raster = kind == queuekind::rasterqueue;
    if (ppd != nullptr)
        ppdClose(ppd);
    unsigned width, height;
    firstimage(job.file.c_str(), width, height);
    job.plan = plan(job.printer, std::atoi(argv[4]), count, options, width, height);
    job.forpages = pageoptions(count, options);
    job.many = std::to_string(job.plan.copies);
    cupsFreeOptions(count, options);

    job.args = job.plan.args;
    job.args.insert(job.args.begin(), "vorlant");
    job.args.push_back(job.file);
    std::string line = "DEBUG: vorlant:";
    for (const std::string &a : job.args)
        line += " " + a;
    const jobplan &p = job.plan;
    std::fprintf(stderr, "%s\nDEBUG: vorlant: image at %.3f %.3f %.3f %.3f%s\n", line.c_str(), p.x0, p.y0, p.x1,
                 p.y1, p.clip ? ", clipped" : "");
    std::fflush(stderr);
    switch (kind) {
    case queuekind::pdfqueue:
        return topdf(job);
    case queuekind::rasterqueue:
        return toraster(job);
    case queuekind::postscript:
        break;
    }
    return topostscript(job);
}
