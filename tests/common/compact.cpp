/*
 * Decodes image data embedded in PostScript text back to one byte a sample, and refuses what
 * departs from a strict form. readdictionary() reads the sample size, the predictor choice and the
 * place where the data begins, which a caller can hand on to image(). That one runs ascii85(),
 * then lzw() at level 2 or inflate() and perhaps unpredict() at level 3, and last unpack(). A
 * decoder that fails returns a text in `fault` and no data, so `fault` has to be looked at before
 * `data`. Apart from that path, chunks() cuts a zlib stream at its empty stored blocks and
 * compresses each piece again to find the encoder setting that gives the same bytes.
 */
#include "compact.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace compact {

namespace {

decoded failed(const std::string &what)
{
    decoded d;
    d.fault = what;
    return d;
}

} // namespace

// Reads from `at`, which counts as the start of a line, up to and including "~>" and its line end.
// `*end` is set only on success, to the position after that line end.
decoded ascii85(const std::string &text, std::size_t at, std::size_t *end)
{
    decoded d;
    std::size_t pos = at, line = at; // where the line begins
    std::uint64_t value = 0;
    int count = 0; // characters of the group so far
    auto fault = [&](const std::string &what) {
        d.fault = "ASCII85 text, line " + std::to_string(std::count(text.begin() + long(at),
                                                                    text.begin() + long(pos), '\n') +
                                                         1) +
                  ": " + what;
        d.data.clear();
        return d;
    };
    // Writes the top `n` bytes of the 32-bit group, most significant first.
    auto put = [&](int n) {
        for (int k = 0; k < n; k++)
            d.data.push_back(static_cast<std::uint8_t>(value >> (24 - 8 * k)));
    };
    for (;; pos++) {
        if (pos >= text.size())
            return fault("the text ends before \"~>\"");
        char c = text[pos];
        if (c == '\n') {
            line = pos + 1;
            continue;
        }
        // The column counts from 0 and line ends are handled above, so a line of exactly 80
        // characters passes.
        if (pos - line >= 80)
            return fault("longer than 80 characters");
        // A line that begins with '%' could be taken for a PostScript structuring comment. One
        // space in front avoids that: the space is skipped below, and the '%' in column 1 then
        // decodes as the ordinary digit 4.
        if (pos == line && c == '%')
            return fault("begins with '%'");
        if (c == ' ') {
            if (pos != line || pos + 1 >= text.size() || text[pos + 1] != '%')
                return fault("white space other than one space before a '%' at the start");
            continue;
        }
        if (c == '~')
            break;
        // 'z' is short for four zero bytes and stands for a whole group, so it may come only
        // between groups.
        if (c == 'z') {
            if (count != 0)
                return fault("'z' inside a group");
            value = 0;
            put(4);
            continue;
        }
        if (c < '!' || c > 'u')
            return fault("a character outside ASCII85: code " + std::to_string(int(c)));
        // The value is kept in 64 bits because five digits can exceed 32: "s8W-!" is exactly 2^32
        // - 1, while "uuuuu" is 4437053124 and must be refused, not wrapped.
        value = value * 85 + static_cast<std::uint64_t>(c - '!');
        if (++count == 5) {
            if (value > 0xFFFFFFFFu)
                return fault("a group above 2^32 - 1");
            put(4);
            value = 0;
            count = 0;
        }
    }
    // compare() takes fewer than three characters where the text is shorter, so a text cut off
    // after '~' fails here without reading past its end.
    if (text.compare(pos, 3, "~>\n") != 0)
        return fault("'~' not followed by '>' and a line end");
    // The loop has checked the column of '~' only; the '>' after it must fit in the 80 characters
    // too.
    if (pos + 1 - line >= 80)
        return fault("longer than 80 characters");
    // One character would stand for n - 1 = 0 bytes, so it carries nothing.
    if (count == 1)
        return fault("a final group of one character");
    if (count > 1) {
        // The final group of n characters, as if padded with 'u', gives
        // n - 1 bytes.
        for (int k = count; k < 5; k++)
            value = value * 85 + 84;
        if (value > 0xFFFFFFFFu)
            return fault("a final group above 2^32 - 1");
        put(count - 1);
    }
    if (end != nullptr)
        *end = pos + 3;
    return d;
}

// Codes are read from the high bit of each byte down, 9 to 12 bits wide. Code 256 clears the table
// and 257 ends the data. `most` limits the output, so a small input can't grow without bound.
decoded lzw(const bytes &codes, std::size_t most)
{
    decoded d;
    const std::size_t bits = codes.size() * 8;
    std::size_t bit = 0;
    // Gives -1 and leaves `bit` where it is when fewer than `width` bits remain.
    auto read = [&](int width) {
        if (bit + static_cast<std::size_t>(width) > bits)
            return -1;
        int v = 0;
        for (int k = 0; k < width; k++, bit++)
            v = (v << 1) | ((codes[bit / 8] >> (7 - bit % 8)) & 1);
        return v;
    };
    // Each entry: the entry it extends, its last byte, its first byte and
    // its length. Entries 0 to 255 are the single bytes.
    std::array<int, 4096> prefix{};
    std::array<std::uint8_t, 4096> last{}, first{};
    std::array<std::size_t, 4096> length{};
    for (int i = 0; i < 256; i++) {
        last[static_cast<std::size_t>(i)] = first[static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(i);
        length[static_cast<std::size_t>(i)] = 1;
    }
    // New entries start at 258 because 256 and 257 are the two control codes. `previous` is -1
    // until a data code has followed the start or a clear.
    int next = 258, width = 9, previous = -1;
    auto fault = [&](const std::string &what) {
        d.fault = "LZW code at bit " + std::to_string(bit) + ": " + what;
        d.data.clear();
        return d;
    };
    for (;;) {
        // Kept so that a refused code can be reported at its first bit, not the bit after it.
        std::size_t at = bit;
        int code = read(width);
        if (code < 0)
            return fault("the codes end without the end-of-data code");
        // The old entries stay in the arrays but can't be reached: the first code after a clear
        // must be below 256, and later ones may not exceed `next`.
        if (code == 256) {
            next = 258;
            width = 9;
            previous = -1;
            continue;
        }
        if (code == 257)
            break;
        // The first code after a clear makes no entry, since there is no previous string to
        // extend.
        if (previous < 0) {
            if (code > 255) {
                bit = at;
                return fault("code " + std::to_string(code) + " with an empty table");
            }
        } else {
            // A code equal to `next` is valid although its entry doesn't exist yet. For the bytes
            // AAA the codes are 65 and 258: when 258 arrives, entry 258 is made as A plus A and
            // then written out.
            if (code > next) {
                bit = at;
                return fault("code " + std::to_string(code) + " beyond the next entry " +
                             std::to_string(next));
            }
            // Data codes stop here before the arrays of 4096 entries can run out. Clear and
            // end-of-data codes are handled above, so they still pass with a full table.
            if (next == 4093) {
                bit = at;
                return fault("code " + std::to_string(code) +
                             " where the table's next entry would be 4094: no clear code");
            }
            // The new entry: the previous string and the first byte of this
            // one, which is the previous string's own when the code is the
            // entry being made.
            auto p = static_cast<std::size_t>(previous), n = static_cast<std::size_t>(next);
            prefix[n] = previous;
            first[n] = first[p];
            last[n] = code == next ? first[p] : first[static_cast<std::size_t>(code)];
            length[n] = length[p] + 1;
            next++;
        }
        auto c = static_cast<std::size_t>(code);
        std::size_t start = d.data.size();
        // Checked before the resize, so the output never holds more than `most` bytes.
        if (start + length[c] > most)
            return fault("more than " + std::to_string(most) + " bytes");
        d.data.resize(start + length[c]);
        // The chain gives the string from its last byte to its first, so the space is filled
        // backwards. The length has to end the walk, because the prefix 0 of a single byte is
        // itself a valid entry number.
        for (std::size_t k = length[c], e = c; k > 0; k--) {
            d.data[start + k - 1] = last[e];
            e = static_cast<std::size_t>(prefix[e]);
        }
        previous = code;
        // One code early: the width grows when the next entry plus one
        // needs another bit.
        while (width < 12 && next + 1 >= (1 << width))
            width++;
    }
    // Unused bits in the byte where the end code stops are allowed; whole bytes after it are not.
    if ((bit + 7) / 8 < codes.size())
        return fault(std::to_string(codes.size() - (bit + 7) / 8) +
                     " bytes after the end-of-data code");
    return d;
}

// Unpacks a whole zlib stream, header and checksum included, and accepts it only if it ends
// exactly where the input does.
decoded inflate(const bytes &stream, std::size_t most)
{
    decoded d;
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return failed("zlib: inflateInit failed");
    // zlib's input pointer isn't const by default, but inflate only reads through it.
    z.next_in = const_cast<Bytef *>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    int status = Z_OK;
    std::array<std::uint8_t, 1 << 16> buffer;
    while (status == Z_OK) {
        z.next_out = buffer.data();
        z.avail_out = buffer.size();
        status = ::inflate(&z, Z_NO_FLUSH);
        d.data.insert(d.data.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
        // The limit is tested after each buffer, so up to 64 KiB beyond `most` may be held for a
        // moment before the stream is refused.
        if (d.data.size() > most) {
            inflateEnd(&z);
            return failed("zlib: more than " + std::to_string(most) + " bytes");
        }
        if (status == Z_BUF_ERROR && z.avail_in == 0)
            break;
    }
    std::string message = z.msg ? z.msg : "";
    std::size_t left = z.avail_in;
    inflateEnd(&z);
    // When the input runs out early, zlib can make no more progress and returns Z_BUF_ERROR, which
    // is reported as a cut. Other failures show zlib's own message, or the status number where it
    // gives none, as for Z_NEED_DICT.
    if (status != Z_STREAM_END)
        return failed(status == Z_BUF_ERROR ? "zlib: the stream is cut short"
                                            : "zlib: " + (message.empty() ? "error " + std::to_string(status)
                                                                          : message));
    if (left != 0)
        return failed("zlib: " + std::to_string(left) + " bytes after the stream");
    return d;
}

namespace {

// zlib's raw deflate of `data` at `level` with `strategy`, on the window of
// `dict`, ended by a sync flush or, when `last`, as the stream's end.
bytes zlibmade(const bytes &data, const bytes &dict, int level, int strategy, bool last)
{
    z_stream z{};
    bytes out(data.size() + data.size() / 100 + 1024);
    // The negative window size asks for raw deflate with no header or checksum, so the result can
    // be compared with a slice from the middle of a stream.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK)
        return {};
    // Matches may reach back into data before the piece, so the same bytes come out only if the
    // compressor has the same window.
    if (!dict.empty())
        deflateSetDictionary(&z, dict.data(), static_cast<uInt>(dict.size()));
    z.next_in = const_cast<Bytef *>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // A sync flush ends on a byte boundary with an empty stored block, the mark at which chunks()
    // cuts. The final piece ends with a closed last block instead.
    deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// Whether `made` is libdeflate's default level on `data`: its bytes with
// nothing changed (`last`), or else with one bit cleared and, after them,
// the empty stored block (one byte more for its header where the last
// byte's spare bits are too few).
bool libdeflatemade(const bytes &data, const bytes &made, bool last)
{
    libdeflate_compressor *c = libdeflate_alloc_compressor(6);
    bytes out(data.size() + data.size() / 100 + 1024);
    // The compressor returns the size it wrote, and `out` shrinks to that before the comparison.
    out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    if (last)
        return made == out;
    const bytes empty{0x00, 0x00, 0xFF, 0xFF};
    // The stored block has a 3-bit header and then, from the next byte boundary, these four bytes.
    // With three or more spare bits in the last byte it adds 4 bytes, otherwise 5. The lower limit
    // also keeps the loop below inside `made`.
    if (made.size() < out.size() + 4 || made.size() > out.size() + 5 ||
        !std::equal(empty.begin(), empty.end(), made.end() - 4))
        return false;
    // libdeflate marks its last block as final, and that bit has to be cleared for more blocks to
    // follow. Exactly one bit may therefore differ, and only from 1 to 0.
    int cleared = 0;
    for (std::size_t i = 0; i < out.size(); i++) {
        unsigned diff = out[i] ^ made[i];
        if ((diff & made[i]) != 0)
            return false;
        // Each step drops the lowest set bit of `diff`, so the loop runs once for each differing
        // bit.
        for (; diff != 0; diff &= diff - 1)
            cleared++;
    }
    return cleared == 1;
}

} // namespace

// Needs a complete zlib stream. A piece that no tried setting reproduces keeps an empty `made`. A
// match depends on the linked zlib and libdeflate giving the same bytes as the encoder did.
pieces chunks(const bytes &stream)
{
    pieces p;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        p.fault = "zlib: inflateInit failed";
        return p;
    }
    z.next_in = const_cast<Bytef *>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    bytes data(1 << 16), all;
    // Where the piece begins in the stream and in the data; the data at
    // the last block boundary.
    std::size_t from = 2, at = 0, grown = 0;
    std::vector<std::pair<std::size_t, std::size_t>> spans; // each piece's bytes in the stream
    // Closes the piece at stream offset `to` and starts the next one there. `spans` and `p.list`
    // grow together, so an index means the same piece in both.
    auto end = [&](std::size_t to) {
        spans.push_back({from, to});
        p.list.push_back({bytes(all.begin() + long(at), all.end()), at, ""});
        from = to;
        at = all.size();
    };
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = data.data();
        z.avail_out = static_cast<uInt>(data.size());
        // Z_BLOCK makes zlib return at block boundaries as well as when the buffer is full. The
        // z_stream argument selects zlib's function here, not the decoder of the same name above.
        status = inflate(&z, Z_BLOCK);
        all.insert(all.end(), data.data(), data.data() + (data.size() - z.avail_out));
        auto used = static_cast<std::size_t>(z.next_in - stream.data());
        // zlib sets bit 128 of data_type when it stopped at a boundary; the low three bits count
        // the unused bits of the last byte, so 0 means the boundary falls on a whole byte.
        bool boundary = status == Z_OK && (z.data_type & 128) != 0;
        // An empty stored block: no data since the last boundary, and its
        // length and complement just read.
        if (boundary && (z.data_type & 7) == 0 && all.size() == grown && used > from + 4 &&
            stream[used - 4] == 0 && stream[used - 3] == 0 && stream[used - 2] == 0xFF &&
            stream[used - 1] == 0xFF)
            end(used);
        if (boundary)
            grown = all.size();
    }
    inflateEnd(&z);
    // The size test keeps the end of the last piece, four bytes before the end of the stream, from
    // falling before its start. On this fault the pieces already found stay in the list with
    // `made` empty.
    if (status != Z_STREAM_END || stream.size() < from + 4) {
        p.fault = "zlib: the stream does not read to its end";
        return p;
    }
    // The last four bytes are the Adler-32 checksum of the whole data and belong to no piece.
    end(stream.size() - 4);
    for (std::size_t i = 0; i < p.list.size(); i++) {
        piece &c = p.list[i];
        bool last = i + 1 == p.list.size();
        bytes made(stream.begin() + long(spans[i].first), stream.begin() + long(spans[i].second));
        // Deflate can refer back at most 32 KiB, so that much of the preceding data is enough; the
        // first piece gets an empty dictionary.
        bytes dict(all.begin() + long(c.at - std::min<std::size_t>(c.at, 1 << 15)),
                   all.begin() + long(c.at));
        // The first match wins, so a short piece that several settings compress alike gets the
        // earliest name.
        if (zlibmade(c.data, dict, 6, Z_RLE, last) == made)
            c.made = "zlib runs";
        else if (zlibmade(c.data, dict, 9, Z_DEFAULT_STRATEGY, last) == made)
            c.made = "zlib best";
        else if (libdeflatemade(c.data, made, last))
            c.made = "libdeflate";
    }
    return p;
}

// Undoes the PNG row filters. `width` is in bytes, not pixels, and each row has its filter type in
// one byte before them, which the output leaves out.
decoded unpredict(const bytes &rows, std::size_t width, unsigned height)
{
    const std::size_t w = width, stride = w + 1;
    if (rows.size() != stride * height)
        return failed("predicted rows: " + std::to_string(rows.size()) + " bytes, " +
                      std::to_string(height) + " rows of 1 + " + std::to_string(width) +
                      " are " + std::to_string(stride * height));
    decoded d;
    d.data.assign(w * height, 0);
    const bytes zeros(w, 0);
    for (std::size_t y = 0; y < height; y++) {
        const std::uint8_t *in = rows.data() + y * stride + 1;
        std::uint8_t *out = d.data.data() + y * w;
        // The row above the first counts as all zeros.
        const std::uint8_t *up = y == 0 ? zeros.data() : out - w;
        int type = in[-1];
        for (std::size_t x = 0; x < w; x++) {
            // The neighbours come from the decoded output, so rows and bytes must be done in
            // order. The left neighbour is one byte back whatever the sample size, which fits the
            // /Columns value in readdictionary(), where each color byte is a column.
            int a = x > 0 ? out[x - 1] : 0, b = up[x], c = x > 0 ? up[x - 1] : 0, guess;
            switch (type) {
            case 0: guess = 0; break;
            case 1: guess = a; break;
            case 2: guess = b; break;
            case 3: guess = (a + b) / 2; break;
            case 4: {
                // Takes the neighbour nearest to a + b - c. With a = 10, b = 20 and c = 12 that is
                // 18, the distances are 8, 2 and 6, and b is chosen. Ties go to a, then b, and
                // this order must match the encoder's.
                int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                guess = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default:
                return failed("predicted row " + std::to_string(y) + ": filter type " +
                              std::to_string(type));
            }
            // The sum wraps modulo 256: 250 plus a guess of 10 gives 4.
            out[x] = static_cast<std::uint8_t>(in[x] + guess);
        }
    }
    return d;
}

std::size_t rowbytes(unsigned width, int bits)
{
    // Rows are padded to whole bytes: 5 samples of 2 bits are 10 bits and take 2 bytes. Widening
    // first keeps the product from overflowing `unsigned`.
    return (std::size_t(width) * static_cast<std::size_t>(bits) + 7) / 8;
}

// Gives the raw sample values, not scaled to 0 to 255. `bits` must be 1, 2, 4 or 8, so that no
// sample crosses a byte; image() checks this before it calls.
decoded unpack(const bytes &rows, unsigned width, unsigned height, int bits)
{
    const std::size_t stride = rowbytes(width, bits);
    if (rows.size() != stride * height)
        return failed("samples: " + std::to_string(rows.size()) + " bytes, " +
                      std::to_string(height) + " rows of " + std::to_string(stride) + " are " +
                      std::to_string(stride * height));
    decoded d;
    d.data.reserve(std::size_t(width) * height);
    const unsigned b = static_cast<unsigned>(bits), mask = (1u << b) - 1;
    for (std::size_t y = 0; y < height; y++)
        for (std::size_t x = 0; x < width; x++) {
            std::size_t at = x * b;
            unsigned byte = rows[y * stride + at / 8];
            // The first sample sits in the high bits. With 2 bits, sample 5 starts at bit 10, so
            // byte 1 is shifted right by 8 - 2 - 2 = 4 and masked with 3.
            d.data.push_back(static_cast<std::uint8_t>(byte >> (8 - b - at % 8) & mask));
        }
    return d;
}

// `*end` is set as soon as the ASCII85 text reads well, even if a later step fails. `predicted`
// matters only at level 3.
decoded image(const std::string &text, std::size_t at, int level, unsigned width,
              unsigned height, int bits, std::size_t *end, bool predicted)
{
    decoded a = ascii85(text, at, end);
    if (!a.fault.empty())
        return a;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8)
        return failed(std::to_string(bits) + " bits a sample");
    // The exact size serves as the decoders' limit, so too much data stops there, and too little
    // is caught by the size check in unpack().
    const std::size_t row = rowbytes(width, bits), size = row * height;
    if (level == 2) {
        decoded l = lzw(a.data, size);
        if (!l.fault.empty())
            return l;
        return unpack(l.data, width, height, bits);
    }
    if (level == 3) {
        // Deflate with a window of 32 KiB, no dictionary, the default level.
        if (a.data.size() < 2 || a.data[0] != 0x78 || a.data[1] != 0x9C)
            return failed("zlib: a header other than 78 9C");
        // Predicted rows carry one filter byte each, hence `height` bytes more.
        decoded z = inflate(a.data, predicted ? size + height : size);
        if (!z.fault.empty())
            return z;
        if (!predicted)
            return unpack(z.data, width, height, bits);
        decoded u = unpredict(z.data, row, height);
        if (!u.fault.empty())
            return u;
        return unpack(u.data, width, height, bits);
    }
    return failed("no compact document at level " + std::to_string(level));
}

// Matches whole lines of text and is no PostScript parser, so a change in spacing or wording
// counts as a fault.
dictionary readdictionary(const std::string &text, std::size_t at, int formbits)
{
    dictionary d;
    auto fault = [&](const std::string &what) {
        d.fault = "image dictionary: " + what;
        return d;
    };
    // The first color space line at or after `at`: an indexed one, or
    // /DeviceRGB, whose samples are three a pixel.
    const std::string space = ">] setcolorspace\n", direct = "\n/DeviceRGB setcolorspace\n";
    std::size_t pos = text.find(space, at), rgbat = text.find(direct, at);
    // find() gives npos, the largest value, for no match, so this one comparison picks the earlier
    // of the two and also works when just one is there. With neither, both are equal and the fault
    // below is reached.
    const bool rgb = rgbat < pos;
    if (rgb)
        pos = rgbat + direct.size();
    else if (pos == std::string::npos)
        return fault("no color space before it");
    else
        pos += space.size();
    std::vector<std::string> lines;
    for (;;) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos)
            return fault("cut off before \">> image\"");
        lines.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
        if (lines.back() == ">> image")
            break;
        // Keeps a missing end line from drawing the image data that follows into the dictionary.
        if (lines.size() > 12)
            return fault("no \">> image\" line within 12 lines");
    }
    // The position just after the ">> image" line, set before the checks below, so it holds even
    // when they fail.
    d.end = pos;
    if (lines.front() != "<<")
        return fault("no \"<<\" line after the color space");
    // The decimal number after `name` that ends the line, or -1.
    auto value = [&](const std::string &name) {
        long v = -1;
        for (const std::string &l : lines)
            if (l.size() > name.size() && l.size() <= name.size() + 5 && l.compare(0, name.size(), name) == 0 &&
                l.find_first_not_of("0123456789", name.size()) == std::string::npos)
                v = std::stol(l.substr(name.size()));
        return v;
    };
    long bits = value("   /BitsPerComponent "), width = value("   /Width ");
    if (bits < 0 || width < 0)
        return fault("no /BitsPerComponent and /Width lines");
    // Fewer bits than the table needs where its last entries are colors
    // of indices past the image's map, which the samples do not reach.
    if (bits > formbits && !(formbits == 4 && bits == 8))
        return fault(std::to_string(bits) + " bits a sample, where the table needs " +
                     std::to_string(formbits) + (formbits == 4 ? " (or 8)" : "") + " at most");
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8)
        return fault(std::to_string(bits) + " bits a sample");
    d.bits = static_cast<int>(bits);
    const std::string source = "   /DataSource currentfile /ASCII85Decode filter";
    const std::string plain = source + " /FlateDecode filter";
    if (rgb && bits != 8)
        return fault(std::to_string(bits) + " bits a sample of red, green and blue");
    // With three color bytes a pixel, /Columns is three times the width, so a row is described as
    // single-byte columns.
    const std::string predictors = "      << /Predictor 15 /Columns " + std::to_string((rgb ? 3 : 1) * width) +
                                   " /BitsPerComponent " + std::to_string(bits) +
                                   " >> /FlateDecode filter";
    std::size_t sources = 0;
    for (std::size_t i = 0; i < lines.size(); i++) {
        if (lines[i].find("DataSource") == std::string::npos &&
            lines[i].find("Decode filter") == std::string::npos && lines[i].find("Predictor") == std::string::npos)
            continue;
        sources++;
        if (lines[i] == plain)
            d.predicted = false;
        else if (lines[i] == source && i + 1 < lines.size() && lines[i + 1] == predictors) {
            d.predicted = true;
            i++;
        } else
            return fault("a data source other than Flate with or without the predictors: " + lines[i]);
    }
    // No source at all is refused here too, so on success `predicted` has been set from the text.
    if (sources != 1)
        return fault(std::to_string(sources) + " data sources");
    return d;
}

} // namespace compact
