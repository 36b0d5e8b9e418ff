// One input file as the fuzz wrapper, the replay of a queue and the
// regression test run it: with the options its own bytes pick
// (optionsfor), checked against the promise with the version rule and,
// when the run succeeded, against giflib's pixels; then with -fpdf too,
// against the PostScript run (checkpdf) and giflib's pixels; and the PDF
// run once more with -o, into a file that exists for an input of an even
// number of bytes (checkoutput).
#pragma once

#include "pixels.h"

#include <filesystem>
#include <string>
#include <vector>

namespace hostile {

struct verdict {
    settings options;
    outcome run, pdfrun; // the PostScript run, and the PDF run of -fpdf
    pixelcheck pixels, pdfpixels;
    std::string broken; // empty when the run kept the promise and its pixels are right
};

// The run of `input`, the file at `path`, with -fpdf and the options of
// `s`, against the PostScript run `ps` (checkpdf); where it failed, the
// file it left checked by qpdf, and where it succeeded its pages against
// giflib's pixels (pdfpixels).
struct pdfverdict {
    outcome run;
    pixelcheck pixels;
    std::string broken; // empty when it kept the promise and its pixels are right
};
pdfverdict runpdf(const std::string &program, const std::string &path, const gifw::bytes &input,
                  const outcome &ps, const settings &s, int timeoutms,
                  const std::vector<std::string> &env = {});

// The run of `args` (ending with the input's path) with -o FILE too,
// against the run `plain` of the same arguments (checkoutput): FILE in a
// folder of its own, which holds an older FILE where `existing` is true.
std::string runoutput(const std::string &program, const std::vector<std::string> &args,
                      const outcome &plain, bool existing, int timeoutms,
                      const std::vector<std::string> &env = {});

verdict runinput(const std::string &program, const std::string &path, int timeoutms,
                 const std::vector<std::string> &env = {});

// The files named, a folder standing for the files in it (not those whose
// names begin with a dot), in sorted order.
std::vector<std::filesystem::path> inputfiles(char **first, char **last);

// The bytes of a file.
gifw::bytes readbytes(const std::string &path);

} // namespace hostile
