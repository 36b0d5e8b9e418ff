// What every run of vorlant must end in, whatever its input: exit 0 with
// only complete documents on standard output and nothing on standard error,
// or exit 255 with exactly one line on standard error that the program can
// write, the complete documents of the blocks before the failing one, and of
// the failing block nothing or exactly its header, as its message allows.
// Never a signal, a sanitizer report, a hang or a short row.
//
// Shared by the ordinary tests and the fuzz wrapper.
#pragma once

#include "document.h"
#include "pdfread.h"

#include <array>
#include <string>
#include <vector>

namespace hostile {

// The options of the run, which decide the header lines and the first box,
// and whether GIF 89a is read.
struct settings : doc::settings {
    bool gif89 = false;        // -a: 89a streams are read, with transparency
    bool color = false;        // -r: the lookup table holds the colors (level 2 or 3)
    bool impliedlevel = false; // with -r at level 2: -r alone asks for it, no -2
    // The command-line arguments that give these settings.
    std::vector<std::string> args() const;
};

// The options a fuzz input runs with, chosen by its own bytes so that every
// replay of the file runs as the fuzzer ran it: two bytes of the logical
// screen descriptor that the converter reads and never uses. The pixel
// aspect byte (byte 12): bit 0 gives -a, bit 1 -e, bit 2 -l, bit 3 -s; bits
// 4 to 7 pick one of 16 settings of -c, -w and -h (0: none). The background
// color index (byte 11), modulo 3, picks the document: 0 the default one, 1
// -2, 2 -3; and that index divided by 3, modulo 2, gives -r (so 3 is -r
// alone, a level 2 document in color, 4 is -r -2 and 5 -r -3). An input too
// short to have a byte runs without what it picks; one whose logical screen
// holds more than 2^22 pixels runs without -a.
settings optionsfor(const gifw::bytes &input);

// One finished run of the program.
struct outcome {
    int status = -1;       // exit status, when it exited
    int signal = 0;        // the signal that ended it, or 0
    bool timedout = false; // killed after its time ran out
    std::string out;       // standard output
    std::string err;       // standard error
    long maxrsskib = 0;    // peak resident set of the child, KiB
    double cpuseconds = 0; // user + system time of the child
};

// A compact document as its header declares it.
struct compactimage {
    std::size_t data = 0;           // where its ASCII85 text begins
    unsigned width = 0, height = 0;
    int masked = -1;                // the /MaskColor sample, or -1
    int bits = 8;                   // bits a sample
    bool predicted = false;         // level 3: rows with the PNG predictors
    std::vector<std::string> lookup; // the lookup table's entries: 2 hex digits, 6 in color
    // Under -a -r, a canvas of more colors than a table holds: red, green
    // and blue samples, no table; masked (0) the pixels of color `key`.
    bool direct = false;
    std::array<int, 3> key{-1, -1, -1};
    bool layered = false;           // a PDF page of images one over another
};

// What standard output holds, read as the program's documents.
struct documents {
    int complete = 0;          // whole documents
    bool headeronly = false;   // then one document cut off right after its header
    unsigned width = 0, height = 0; // size of the last header read
    double largestraster = 0;  // largest width x height of any header, bytes
    std::vector<compactimage> images; // at levels 2 and 3, every header's
    std::string fault;         // empty when the text has this shape
};

// Read `out` as documents written with `s`. Each header must be exactly the
// one the program writes for its width and height, with the box fitted from
// the box the previous document left. Then, by default, each row exactly 2 x
// width hex digits in lines of 80 with an empty line before it, and the
// trailer. At levels 2 and 3 the header holds a lookup table of 1 to 256
// upper-case entries of 2 digits, or with -r of 6, sorted by gray (then by
// red, green and blue) and each once, but for a masked sample only at level
// 3 with -a, whose entry is FF (in color FFFFFF) and sorts after its equal;
// the samples have the fewest bits that hold the table (8 under -s). At
// level 3 they may have 8 where those are 4, and the rows the predictors
// or not (see compact.h), but a document cut off after its header has the
// table's bits and the predictors. Its data are ASCII85 text to the
// document's line rules that decodes as the header says to exactly height
// rows of width samples, each an entry of the table; then the trailer.
documents readdocuments(const std::string &out, const settings &s = {});

// Empty when `o` keeps the promise, else what broke it. Given the `input`
// the run read, the signature and version rule is checked too: a stream
// that does not begin with "GIF" is "not a GIF file", one whose version is
// neither "87a" nor, with -a, "89a" has an "unknown GIF version number",
// and any other stream gets past both tests. `s` must be settings whose
// options the program accepts.
std::string check(const outcome &o, const settings &s = {}, const gifw::bytes *input = nullptr);

// The run `pdf` of the same input with -fpdf and the options of `s`,
// against the PostScript run `ps` (which kept the promise): the same exit
// status and standard error; nothing on standard output where `ps` wrote
// no whole document, else a whole PDF file as pdfread reads it, of a page
// for each whole document of `ps`, each the paper (with -e, the figure's
// box at the origin) with its image placed in the box fitted from the box
// the page before left, and the copies of -c as its viewer's hint. `read`
// gets the file as read.
std::string checkpdf(const outcome &pdf, const outcome &ps, const settings &s,
                     pdfread::file *read = nullptr);

// The run `o` of the same input and arguments as `plain` (which kept the
// promise) with -o FILE too: the same exit status and standard error,
// nothing on standard output; where it succeeded FILE holds what `plain`
// wrote, where it failed FILE is as it was (`before`, or absent where
// `before` is nullptr); and in FILE's folder nothing else is left.
std::string checkoutput(const outcome &o, const outcome &plain, const std::string &file,
                        const std::string *before);

// The arguments of the PDF run of `s`: -fpdf and the options of `s`.
std::vector<std::string> pdfargs(const settings &s);

// Run `program` with `args`, standard input from `stdinpath` (empty:
// /dev/null), standard output captured (or sent to `stdoutpath` when that is
// given), standard error captured. The child is killed after `timeoutms`.
// `env` entries ("NAME=value") are set in the child's environment. When
// `outlimit` is given, the child may write no more bytes than that to a
// file: the write that would pass it fills the file up to it, and the next
// one ends the child with SIGXFSZ.
outcome run(const std::string &program, const std::vector<std::string> &args,
            const std::string &stdinpath = "", int timeoutms = 10000,
            const std::string &stdoutpath = "", const std::vector<std::string> &env = {},
            std::size_t outlimit = 0);

// The message lines the program can write, with their newline.
const std::vector<std::string> &messages();

} // namespace hostile
