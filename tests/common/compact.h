// The image data of a compact document read back, as a PostScript
// interpreter reads them: ASCII85 text, then at level 2 LZW codes (as
// LZWDecode reads them, EarlyChange 1), at level 3 a zlib stream of rows
// with PNG predictors (Predictor 15, one byte a pixel). Written from the
// formats alone; it shares no code with the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace compact {

using bytes = std::vector<std::uint8_t>;

// What a stage gives: its bytes, or what is wrong with its input.
struct decoded {
    bytes data;
    std::string fault; // empty when the input was good
};

// The ASCII85 text that begins at `at` in `text`, up to "~>" and its line
// end, held to the document's line rules: lines of at most 80 characters,
// none beginning with '%' (such a line begins with one space instead, and
// that is the only white space), 'z' only between groups, no group above
// 2^32 - 1 and no final group of one character. `end` gets the position
// after the line end.
decoded ascii85(const std::string &text, std::size_t at = 0, std::size_t *end = nullptr);

// LZW codes, most significant bit first: 9 bits after a clear code (256),
// one more each time the next table entry plus one reaches a power of two,
// up to 12; 257 ends the data, and nothing but the padding of its last byte
// may follow. More than `most` bytes out is a fault.
decoded lzw(const bytes &codes, std::size_t most);

// A zlib stream (RFC 1950), whole, with nothing after it; at most `most`
// bytes out.
decoded inflate(const bytes &stream, std::size_t most);

// Rows of a filter type byte (0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth)
// and `width` bytes, exactly `height` of them; the row above the first is
// zeros.
decoded unpredict(const bytes &rows, unsigned width, unsigned height);

// The data of a `width` x `height` document of `level` (2 or 3), whose
// text begins at `at` (the line after ">> image"): exactly width x height
// color indices, in display order. `end` as for ascii85.
decoded image(const std::string &text, std::size_t at, int level, unsigned width,
              unsigned height, std::size_t *end = nullptr);

} // namespace compact
