// vorlant: GIF 87a (89a on request) to 8-bit gray PostScript.
// The settings and the tables that cross the program's three units.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <zlib.h>

// Settings, written by the option loop in main; writeheader refits the box.
extern int EPSF;            // 1: Encapsulated PostScript, box at the origin
extern int screen;          // 1: the prolog resets the halftone screen
extern int landscape;       // 1: the image lies a quarter turn in its box
extern int gif89;           // 1: GIF 89a streams are read too, with transparency
extern int level;           // 1: hex rows; 2 or 3: compact Level 2 or 3 documents
extern int color;           // 1: the image's own colors, at level 2 or 3
extern int multipage;       // 1: one document, a page for every image block
extern std::int16_t copies; // #copies of a plain document, at least 1
extern int pdf;             // 1: one PDF file, a page for every image; 2: PDF/A-1b
extern double pagewidth, pageheight;   // the page, in points: letter unless -p
extern double imagewidth, imageheight; // the box the image is fitted into
extern double boxwidth, boxheight;     // the box of the command line, which every image starts from

// The input, opened once and read strictly forward.
extern std::FILE *infile;

// The global color map, read once by readscreen.
extern int global;     // non-zero when the stream has a global map
extern int globalbits; // bits per pixel of the global map, 1 to 8
extern std::array<std::uint8_t, 768> globalmap; // red, green, blue per entry

// Gray level of every color index as two hex digits and a zero byte.
extern std::array<std::array<char, 3>, 256> colortable;

// Red, green and blue of every color index, made with the gray table from
// the same maps, so that both carry the same entries over.
extern std::array<std::array<std::uint8_t, 3>, 256> rgbtable;

// One color index per pixel, width x height bytes, rows in stored order.
extern std::unique_ptr<std::uint8_t[]> raster;

// The color index that the next image block prints as paper (gray FF), or
// -1.
extern int transparent;

// The logical screen's size, and the disposal of the next image block
// (0 to 7, of its graphic control extension), which the canvas under -a
// reads.
extern std::uint16_t screenwidth, screenheight;
extern int disposal;

// The color index that prints as paper in the image block being converted
// (its gray table entry is FF), or -1. Level 3 leaves its pixels unpainted.
extern int paper;

// The papers of -p, by name, and their sizes in points.
struct papersize {
    const char *name;
    double width, height;
};
inline constexpr papersize papers[] = {{"letter", 612, 792}, {"legal", 612, 1008},
                                   {"tabloid", 792, 1224}, {"a3", 842, 1191},
                                   {"a4", 595, 842},       {"a5", 420, 595}};

// The paper of a name, in any letter case, or nullptr.
const papersize *findpaper(const char *name);

// The paper of -p, which a PostScript document that is not EPSF names
// and asks for; nullptr without -p.
extern const papersize *chosenpaper;

[[noreturn]] void fatal(const char *msg);
// fatal for a message about the file `name`: "vorlant: NAME: MSG".
[[noreturn]] void fatalfile(const char *name, const char *msg);
// fatal for output that could not be written: to standard output
// (nullptr), or to the file `name` of -o: "vorlant: error writing NAME".
[[noreturn]] void writefailed(const char *name);
[[noreturn]] void usage();
// A damaged file under -a: the run ends with `message`, naming the file;
// under -k (`salvage`) a warning says it and the run goes on. cutshort does
// so for a file that ends inside a block, formatted with the image's
// number, and ends the stream.
extern int salvage;
// The name the messages of a damaged file give it in place of its path
// (a print job's title), or nullptr.
extern const char *inputtitle;
void damaged(const char *message);
void cutshort(const char *format, int image);
// The end of the run for a damaged file, under -k too: "vorlant: NAME: MSG".
[[noreturn]] void brokenfile(const char *message);
// The message of the main thread's failed allocations: the image's, but
// for the interleave table's own.
extern const char *nomemory;

// send.cpp, where libcups is: -d, the job sent straight to the printer
// `dest` (a URI or a name libcups knows), the file `file` printed with the
// settings of the options, the sides (-t) and the print quality (-q) as
// IPP names them, or nullptr for the printer's own. It ends the run.
struct senddetails {
    const char *sides = nullptr;
    const char *quality = nullptr;
};
[[noreturn]] void senddest(const char *dest, const char *file, const senddetails &details);

// output.cpp: the file of -o, written whole or not at all. openoutput
// comes before the first byte of output, which then goes to a temporary
// file beside it (or straight to a name that is no regular file);
// closeoutput puts it in place after the last byte is flushed; dropoutput
// removes it, without allocating, and is true when there was one.
void openoutput(const char *name);
void closeoutput();
bool dropoutput();

// gif.cpp. newstream comes before each GIF stream read: nothing of the
// stream before carries over into it.
void newstream();
void checksignature();
void readscreen();
void readextension();
void readimage();
void readblocks(const std::function<void()> &image);
// The parts of readimage that a CUPS filter's raster shares: the image
// descriptor, with the color map that applies made into the tables; the
// transparent index of a graphic control extension set to paper (`paper`)
// for the image that follows it, and its entries put back after it; and
// the interleave table, interleave[d] the stored row shown as display row
// d.
struct imagehead {
    std::uint16_t left, top, width, height;
    bool interlaced;
    int entries; // of the color map that applies, 2 to 256
};
imagehead readdescriptor();
void setpaper();
void unsetpaper();
std::unique_ptr<std::uint16_t[]> interleaving(std::uint16_t height);
void readraster(std::uint16_t width, std::uint16_t height);
// Under -a, readraster leaves data that end short to its caller: they
// filled `rasterdone` bytes of the raster, and `rasterfault` says what
// ended them: the file (cut), an illegal code, or the data themselves
// before the raster was full (early); imagefault then ends the run, or
// under -k warns and lets the image paint what they reached.
// `rasterdatasize` is the minimum code size read, or EOF.
enum class datafault { none, cut, illegal, early };
extern std::size_t rasterdone;
extern datafault rasterfault;
extern int rasterdatasize;
void imagefault(std::uint16_t width, std::uint16_t height);
// An image's raster made and decoded into by readraster; the run ends for
// an image without pixels or for want of memory.
void decodeimage(std::uint16_t width, std::uint16_t height);
// The image blocks of the stream begun so far; `streamended` once a file
// cut short under -k has ended the stream.
extern int imagecount;
extern bool streamended;

// compose.cpp: frames as a viewer shows them, under -a. newcanvas comes
// with newstream. composed tells, after an image's descriptor, whether its
// page is the canvas (composeimage then reads the image, draws it and
// writes the page); an image that is its own page gives its raster, once
// its page is out, to keepimage, as the canvas the next one is drawn on.
void newcanvas();
// covers: the image covers the whole canvas, which the first image of the
// stream sizes; canvassize: the canvas's width and height.
bool covers(const imagehead &head);
std::pair<std::uint16_t, std::uint16_t> canvassize();
bool composed(const imagehead &head);
void composeimage(const imagehead &head, bool decoded = false);
void keepimage(bool interlaced);
// For a reader of its own (the raster filter): drawframe draws the image
// block after its separator onto the canvas, canvasnow shows the canvas
// as that frame's page, and disposeframe disposes of the frame before the
// next is drawn; clearcanvas takes everything off the canvas but its
// size, so that the frames can be drawn again from one that stands alone.
// The canvas is width x height pixels, display order: one byte a pixel,
// an entry of its table (`grays`, `colors`; `clear` the entry of the
// pixels not painted, or -1), or where `rgb` three, red, green and blue,
// the pixels not painted of color `key`. takecanvas hands the canvas
// over, leaving nothing painted.
struct canvasview {
    std::uint16_t width, height;
    const std::uint8_t *pixels;
    bool rgb;
    const std::array<std::array<char, 3>, 256> *grays;
    const std::array<std::array<std::uint8_t, 3>, 256> *colors;
    int clear;
    std::array<std::uint8_t, 3> key;
};
void drawframe(const imagehead &head);
void disposeframe();
void clearcanvas();
canvasview canvasnow();
std::unique_ptr<std::uint8_t[]> takecanvas();

// ps.cpp. fitbox fits the box to an image and places it on the page, for
// either frame.
void fitbox(std::uint16_t width, std::uint16_t height, double &x, double &y);
// The samples' indexed color space, "[/Indexed ... <table>]", for either
// frame.
std::string colorspace();
void initcolors(std::array<std::array<char, 3>, 256> &table,
                const std::uint8_t *map, int count);
// The gray level of a gray table entry's two digits.
std::uint8_t grayof(const std::array<char, 3> &digits);
void writeheader(std::uint16_t left, std::uint16_t top, std::uint16_t width,
                 std::uint16_t height);
void rasterize(std::uint16_t row, std::uint16_t width);
// At levels 2 and 3 the header ends with the image dictionary, which at
// level 3 writeimage writes once the samples' trials have chosen the bits
// a sample and whether the rows have predictors; a run that fails before
// ends the header with endheader, as for the form's bits and predictors.
void writeimage(int bits, bool predicted);
void endheader();
void writetrailer();
void writeend();

// pdf.cpp: the PDF frame, in place of the PostScript one under -f. The
// samples are those of level 3: pdfheader comes where writeheader does,
// pdfimage where writeimage does, pdfbytes takes the compressed samples
// and pdfendsamples ends them; pdftrailer comes where writetrailer does,
// pdfend where writeend does, and fatal ends the file with pdfend too.
void pdfheader(std::uint16_t width, std::uint16_t height);
void pdfimage(int bits, bool predicted);
void pdfbytes(const std::uint8_t *p, std::size_t n);
void pdfendsamples();
void pdftrailer();
void pdfend();
// The pages written whole so far.
std::size_t pdfpages();
// A page of an animation: pdflayers, before pdfheader, names the image
// objects of pages before that it draws below its own (none for a picture
// of the whole canvas), and makes its color space an object that pages of
// the same one share; pdflastimage is the image object of the page begun
// last.
void pdflayers(const std::vector<unsigned> &images);
unsigned pdflastimage();

// Where a CUPS filter puts each PDF page on its sheet: the sheet's size,
// x' = turn x + dx, y' = turn y + dy (turn -1 a half turn), and the clip
// to the imageable area; unset, a page is the converter's own paper. The
// PostScript filter, which places the pages itself, sets `set` alone: its
// documents are on the printer's sheet too, and name no paper of their own.
struct sheetplace {
    bool set = false;
    double width = 0, length = 0;
    int turn = 1;
    double dx = 0, dy = 0;
    bool clip = false;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
extern sheetplace sheet;

// samples.cpp. At levels 2 and 3, chooseform comes before writeheader and
// startsamples before readraster, which calls rasterprogress whenever the
// decoded part of the raster reaches `rastermark` bytes, and writesamples
// after it.
struct sampleform {
    int bits;  // bits a sample: 1, 2, 4 or 8
    int count; // entries of the lookup table, 1 to 256
    int mask;  // the sample masked out at level 3, or -1
    std::array<std::uint8_t, 256> sample; // the sample of every color index
    // The lookup table: a gray each (in the first byte), or in color the
    // red, green and blue.
    std::array<std::array<std::uint8_t, 3>, 256> entries;
    // The indices below `within`, the color map's, have samples of `bits`;
    // an index of the raster at or past it may need `wider` bits, which
    // the samples take once such an index turns up.
    std::size_t within = 256;
    int wider = 8;
    // A canvas of more colors than a table holds: the raster is red, green
    // and blue, 3 bytes a pixel, in /DeviceRGB with no table; its pixels
    // of color `key` (`keyed`: there are some) are transparent, masked out
    // where `mask` is 0, else white.
    bool direct = false;
    bool keyed = false;
    std::array<std::uint8_t, 3> key{};
};
extern sampleform form;
// The CPUs this process may run on.
unsigned cpus();
// While the raster is decoded, level 3's trials keep this many CPUs at
// least (the decoder's one of them), and the raster's first touch takes
// up to `touchers` of the rest; the trials have all the others.
inline constexpr unsigned trythreads = 4;
// The threads of the raster's first touch at level 3.
unsigned touchthreads();
extern std::size_t rastermark;
// At level 3: the image is mostly one color, and its samples take zlib's
// run lengths without trials; every row outside rows [top, bottom) is
// all of color index `index`.
extern int flatsamples;
struct flatrows {
    std::size_t top = 0, bottom = 0;
    std::uint8_t index = 0;
};
extern flatrows flatband;
void chooseform(int datasize, const std::array<bool, 256> *used = nullptr, std::size_t mapped = 256);
void choosergb(bool keyed, std::array<std::uint8_t, 3> key);
void startsamples(std::uint16_t width, std::uint16_t height, int interlaced);
void rasterprogress(std::size_t done);
void writesamples(const std::uint16_t *interleave);

// ascii85.cpp: the compressed samples as ASCII85 text, in lines of the
// document, and the end mark.
void ascii85(const std::uint8_t *p, std::size_t n);
void ascii85end();

// lzw.cpp: n bytes at p as LZW codes into out, which has lzwbound(n)
// bytes of room; returns the bits written. The first chunk starts with a
// clear code; every chunk but the last ends with one, the last with the
// end of data. lzwjoin writes the chunks' bits one after the other as
// ASCII85, lzwjoinend the last of them.
struct lzwtable {
    // Open addressing on (code of a string << 8 | next byte): a slot holds
    // that key << 12 | the code of the longer string, or 0 when it is not
    // in use (every code it holds is 258 or more). It holds at most 4094 -
    // 258 entries, under half of its slots, so every probe reaches a free
    // slot or the key.
    std::array<std::uint32_t, 8192> slots;
};
std::size_t lzwbound(std::size_t n);
std::uint64_t lzwencode(lzwtable &table, const std::uint8_t *p, std::size_t n, bool first,
                        bool last, std::uint8_t *out);
void lzwjoin(const std::uint8_t *p, std::uint64_t bits);
void lzwjoinend();

// flate.cpp: a row of n bytes through the PNG predictors, the type byte
// first, into out; and raw deflate through zlib or libdeflate. squeeze
// deflates n bytes at p into out, which has flatebound(n) bytes of room,
// and ends with a sync flush (an empty stored block after blocks none of
// which is final), or the end of the stream when `last`, so that pieces
// made so join into one stream; false when the compressor fails (out of
// memory).
void predict(const std::uint8_t *row, const std::uint8_t *above, std::size_t n,
             std::uint8_t *out);
std::size_t flatebound(std::size_t n);
struct flatesetting {
    int level, strategy;
    bool libdeflate = false; // libdeflate at `level` (1 to 12) in place of zlib
};
struct libdeflate_compressor;
struct deflater {
    z_stream z{};
    bool ready = false;
    z_stream in{}; // reads libdeflate's blocks back to find the final one
    bool reading = false, primed = false;
    std::array<libdeflate_compressor *, 13> levels{}; // libdeflate's, by level, as used
    std::vector<std::uint8_t> junk;                   // what reading back inflates
    deflater() = default;
    deflater(const deflater &) = delete; // zlib's state points back at z
    deflater &operator=(const deflater &) = delete;
    ~deflater();
    bool open();
    // Makes what squeeze needs for `how` ahead of it, so that compressing
    // so asks for no more memory; false where there is none.
    bool prepare(const flatesetting &how);
    bool squeeze(const flatesetting &how, const std::uint8_t *p, std::size_t n, bool last,
                 std::uint8_t *out, std::size_t &written);
    bool unfinish(std::uint8_t *out, std::size_t &written, std::size_t n);
};

// pipeline.cpp: chunks compressed on several threads, their pieces
// written in order.
struct piece {
    std::vector<std::uint8_t> bytes;
    std::uint64_t bits = 0;  // LZW: the bits of `bytes` that hold codes
    std::uint32_t adler = 1; // Flate: the Adler-32 of the data compressed
    std::size_t length = 0;  // Flate: the bytes of data compressed
    bool failed = false;     // the compressor failed (out of memory)
    bool done = false;       // compressed, not yet written
};
class pipeline {
public:
    using compressor = std::function<void(unsigned thread, std::size_t chunk, piece &)>;
    // `count` chunks on `threads` threads (the caller's one of them),
    // chunk c once rowsneeded(c) rows are final; compress is called on
    // the pipeline's threads with 1 to threads - 1, on the caller's with 0,
    // with room for `room` bytes in the piece's bytes, made here: once
    // finish has begun, no chunk needs memory.
    void start(std::size_t count, unsigned threads, std::size_t room, compressor compress,
               std::function<std::size_t(std::size_t)> rowsneeded);
    // The first `final` rows will not change.
    void rows(std::size_t final);
    // All rows are final: compress what is left, with the caller's thread
    // too, and write every piece in order; a piece compressed before that
    // has failed is handed to `write` first.
    void finish(const std::function<void(std::size_t chunk, const piece &)> &write);

private:
    bool takeable() const;
    void take(unsigned thread, std::unique_lock<std::mutex> &lock);
    void run(unsigned thread);

    static constexpr std::size_t holdbytes = 1 << 22; // bytes held while decoding
    compressor compress;
    std::function<std::size_t(std::size_t)> needs;
    std::vector<std::thread> pool;
    std::mutex guard; // guards every field below
    std::condition_variable changed;
    std::vector<piece> pieces; // chunk c's in pieces[c]
    // The pieces' rooms of `roomsize` bytes not in use: a chunk is taken
    // with one of them, which comes back once its piece is written; once
    // `writing`, only with one.
    std::vector<std::vector<std::uint8_t>> rooms;
    std::size_t roomsize = 0;
    std::size_t roomed = 0; // the rooms made: chunks 0 to roomed - 1 take them first
    bool writing = false;
    std::size_t chunks = 0, ready = 0, taken = 0, written = 0;
    std::size_t held = 0; // bytes of pieces compressed, not yet written
};

// prefault.cpp: the raster's pages mapped on other threads ahead of the
// decoder. starttouch comes after the raster is allocated, with the most
// threads that may touch it (fewer run for a small raster or on few CPUs,
// none on one); readraster calls touchprogress whenever the decoded part
// of the raster reaches `touchmark` bytes, and readimage with the whole
// size once it is decoded; stoptouch comes before the raster is freed, and
// no thread touches it after.
inline constexpr unsigned touchers = 4;
extern std::size_t touchmark;
void starttouch(std::uint8_t *start, std::size_t size, unsigned most);
void touchprogress(std::size_t done);
void stoptouch();
