// The image data of a compact document read back, as a PostScript
// interpreter reads them: ASCII85 text, then at level 2 LZW codes (as
// LZWDecode reads them, EarlyChange 1), at level 3 a zlib stream of rows,
// with PNG predictors (Predictor 15) or without. Written from the formats
// alone; it shares no code with the program.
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
// may follow. The table never passes 4094 entries: when the next entry
// would be 4094, the code must be a clear code (or the end), so that no
// code needs more than 12 bits whichever way a decoder widens them. More
// than `most` bytes out is a fault.
decoded lzw(const bytes &codes, std::size_t most);

// A zlib stream (RFC 1950), whole, with nothing after it; at most `most`
// bytes out.
decoded inflate(const bytes &stream, std::size_t most);

// The pieces of a level 3 document's zlib stream (a whole one, header
// and Adler-32 included) that its chunks were compressed into: each ends
// with the empty stored block of a sync flush, the last with the stream's
// final block. Each with the data it holds, where they begin in the data,
// and the compressor that made it, found by making it again: "zlib runs"
// (zlib's run lengths) or "zlib best" (its best level), each on the window
// of the 32 KiB of data before it; "libdeflate" (its default level, on the
// piece's data alone, whose final block's final bit is then cleared and
// the empty stored block follows); "" for none of them. A fault where the
// stream does not read as such pieces.
struct piece {
    bytes data;
    std::size_t at = 0;
    std::string made;
};
struct pieces {
    std::vector<piece> list;
    std::string fault;
};
pieces chunks(const bytes &stream);

// Rows of a filter type byte (0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth)
// and `width` bytes, exactly `height` of them; the row above the first is
// zeros, and the byte to the left of a row's first is 0.
decoded unpredict(const bytes &rows, std::size_t width, unsigned height);

// The bytes of a row of `width` samples of `bits` (1, 2, 4 or 8), most
// significant bits first, the last byte padded.
std::size_t rowbytes(unsigned width, int bits);

// Rows of packed samples, exactly `height` of them, one sample a byte.
decoded unpack(const bytes &rows, unsigned width, unsigned height, int bits);

// The data of a `width` x `height` document of `level` (2 or 3) with
// samples of `bits`, whose text begins at `at` (the line after ">> image"):
// exactly `height` rows of packed samples, handed back one sample a byte
// in display order; at level 3 a zlib stream that begins 78 9C, of rows
// with a filter type byte each when `predicted`, else of plain rows. `end`
// as for ascii85.
decoded image(const std::string &text, std::size_t at, int level, unsigned width,
              unsigned height, int bits = 8, std::size_t *end = nullptr, bool predicted = true);

// What a level 3 image dictionary says of its data, which the program
// chooses from the image: the bits a sample and whether the rows have the
// PNG predictors.
struct dictionary {
    int bits = 0;
    bool predicted = false;
    std::size_t end = 0; // after its ">> image" line
    std::string fault;   // empty when it is one the program may write
};

// The level 3 image dictionary after the first ">] setcolorspace" line at
// or after `at` (or "/DeviceRGB setcolorspace": red, green and blue, 8
// bits each, a row of 3 W samples for the predictors' /Columns), from
// its "<<" line to its ">> image" line, for samples whose table needs `formbits` (1, 2, 4 or 8). Its /BitsPerComponent is
// `formbits`, or 8 where they are 4, or fewer (1, 2 or 4) where the table's
// last entries are the colors of indices past the image's map, which the
// samples then do not reach; its data source is either
//    /DataSource currentfile /ASCII85Decode filter
//       << /Predictor 15 /Columns W /BitsPerComponent B >> /FlateDecode filter
// with its /Width and /BitsPerComponent, or without the predictors
//    /DataSource currentfile /ASCII85Decode filter /FlateDecode filter
// and no other line mentions either.
dictionary readdictionary(const std::string &text, std::size_t at, int formbits);

} // namespace compact
