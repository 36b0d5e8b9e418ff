// The frame that vorlant's CUPS filters share, whatever the queue: the
// job's arguments and the printer's facts, the spooled copy of standard
// input, the children and what SIGTERM does to them, the converter run
// in a child, and the messages CUPS reads ("ERROR:", "DEBUG:" lines on
// standard error). Each kind of queue has its own unit (cupsps.cpp,
// cupspdf.cpp, cupsraster.cpp with cupssheet.cpp); cups.cpp chooses one.
#pragma once

#include "cupsjob.h"

#include <cups/ppd.h>

#include <cstdio>
#include <string>
#include <sys/types.h>
#include <vector>

// What SIGTERM ends: the converter (or the raster's writer) with SIGTERM;
// the page filter, pstops or pdftopdf, with SIGKILL (pstops catches
// SIGTERM and goes on to the end of its page, which it never reaches
// while the printer does not read). 0 when there is none.
extern volatile pid_t converter, pagefilter;

// The temporary files SIGTERM and the job's end remove: the spooled copy
// of standard input and a file of the queue's own (the converter's PDF),
// their names, or empty.
extern char spooled[1024], ownfile[1024];

// SIGTERM ends the children and removes the files; SIGPIPE is ignored.
void catchterm();
void removefiles();
// A temporary file, open for writing, its name in `into` once it is made;
// the job ends with an ERROR: line when none can be made.
int temporary(char (&into)[1024]);
// Standard input copied to a temporary file, whose name `spooled` holds.
void spool();

// The printer's facts from its PPD (or nullptr), with the job's options
// marked; for a raster queue its resolution and color space too.
printerfacts readppd(ppd_file_t *ppd, int count, cups_option_t *options, bool rasterqueue);
// The size of the pages of a GIF file: the canvas its frames are composed
// on, the logical screen grown to hold the first image block; or 0 x 0
// without one.
void firstimage(const char *file, unsigned &width, unsigned &height);

// A program from CUPS's folder of filters (pstops, pdftopdf).
std::string cupsfilter(const char *name);
// A child of the filter, with SIGTERM and SIGPIPE as they were before the
// filter set them; -1, with an ERROR: line, when there is none.
pid_t child();
// A child's status, once it has ended.
int waitfor(pid_t pid);
// In the converter's child: the converter, to its end.
[[noreturn]] void convert(std::vector<std::string> &args);
// All that can be read from fd (a child's message).
std::string readall(int fd);
// A child's message, without its line end, as the ERROR: line of a run
// that failed (or the signal that ended it).
void failed(int status, std::string message);
// A pipe, with an ERROR: line when there is none.
bool makepipe(int (&ends)[2]);
// The converter's child (or the raster writer's): its standard error
// comes to the filter through a pipe, `message` the filter's end, and it
// is the child SIGTERM ends; -1, the job's files removed, when there is
// none. Once it has ended, its message and status.
pid_t converterchild(int &message);
int converterend(pid_t pid, int message, std::string &text);

// The job as a kind of queue gets it: CUPS's arguments, the printer, the
// plan and the GIF file (standard input's spooled copy where the job came
// through it).
struct printjob {
    char **argv;
    printerfacts printer;
    jobplan plan;
    std::string file;
    std::vector<std::string> args; // the converter's command line, its name first and the file last
    std::string forpages;          // the options for pstops or pdftopdf
    std::string many;              // the job's copies
};

// The converter's PDF for the job, placed on the printer's sheet, on
// standard output: in a child, whose end it is.
[[noreturn]] void writepdf(const printjob &job);
// The converter's PostScript document read from `document`, placed on the
// printer's sheet, to `to`; false when a write failed; `any` whether the
// converter wrote anything.
bool placepages(const jobplan &p, std::FILE *document, std::FILE *to, bool &any);

// Each kind of queue's part: the job printed, the filter's exit status.
int topostscript(const printjob &job);
int topdf(const printjob &job);
int toraster(const printjob &job);
