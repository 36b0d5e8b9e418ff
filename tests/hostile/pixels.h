// The pixels of a run, against giflib's decoding of the same file: each
// document's gray digits are giflib's color indices of its image block
// through the gray table as the converter keeps it. Every index starts out
// as "00"; each image block's map (local, else global) rewrites the entries
// 0 to count - 1, and the entries above keep what earlier maps wrote; with
// -a, the transparent index of the last graphic control extension before
// the block whose first sub-block holds 4 bytes prints "FF" in that block
// only, when bit 0 of its flags is set. A compact document (-2, -3)
// holds samples whose lookup table entries are those grays of giflib's
// indices, and at level 3 only, the transparent index's pixels and no
// others have the masked sample. With -r the entries are the colors
// instead, kept in the same way: black at first, each map rewriting its
// own entries, and the transparent index white (FFFFFF) in its block only.
//
// Shared by the ordinary tests and the fuzz wrapper.
#pragma once

#include "pdfread.h"
#include "promise.h"

#include <string>

namespace hostile {

struct pixelcheck {
    bool compared = false; // the pixels were compared
    std::string skipped;   // when not, why not
    long long pixels = 0;  // pixels compared
    std::string fault;     // empty when every pixel compared is right
};

// `out` is what a run of the converter with `s` on `input` wrote, ending in
// exit 0 and with documents that keep the promise (check passed). Nothing
// is compared where the two read the file differently: giflib refuses it,
// or reads another number of image blocks.
pixelcheck pixels(const gifw::bytes &input, const std::string &out, const settings &s);

// The pages of a PDF file that a run with -fpdf and `s` wrote (checkpdf
// passed), against giflib's decoding as a level 3 document's: the lookup
// table, the masked sample of the transparent index, every pixel's sample.
pixelcheck pdfpixels(const gifw::bytes &input, const pdfread::file &pdf, const settings &s);

} // namespace hostile
