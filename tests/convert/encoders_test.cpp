// GIF files written by real encoders (Netpbm's pamtogif, gifsicle), plain
// and interlaced: the document holds the gray of every source pixel.
#include "check.h"

#include <fstream>
#include <sstream>

using namespace gifw;

namespace {

// Pixels are stored row by row from the top, so column x of row y is at y * width + x.
struct picture {
    unsigned width, height;
    std::vector<rgb> pixels;
};

// Photograph-like content: smooth shading, a fine texture and hard edges,
// at most `levels` distinct values per channel.
picture scene(unsigned width, unsigned height, bool color, unsigned levels)
{
    picture p{width, height, {}};
    std::uint32_t s = 12345;
    for (unsigned y = 0; y < height; y++)
        for (unsigned x = 0; x < width; x++) {
            // The seed is fixed and the unsigned arithmetic wraps, so every run yields the same
            // texture and a failure can be repeated.
            s = s * 1103515245u + 12345u;
            // The shading reaches 175 for the 263 x 197 picture; the top four bits of s add -8 to
            // 7.
            int v = static_cast<int>((x * 255) / width + (y * 97) / height) / 2 + static_cast<int>(s >> 28) - 8;
            // Inverts every fifth diagonal of 23 x 17 tiles, which makes the hard edges.
            if ((x / 23 + y / 17) % 5 == 0)
                v = 255 - v;
            v = std::clamp(v, 0, 255);
            // Rounds down to evenly spaced levels that include 0 and 255: with 6 levels, 200 gives
            // step 3 and so 153. With 256 levels the value is unchanged.
            auto q = [&](int c) { return static_cast<std::uint8_t>(levels > 1 ? (c * int(levels - 1) / 255) * 255 / int(levels - 1) : 0); };
            if (color)
                p.pixels.push_back({q(v), q((v * 3 + int(y)) % 256), q(255 - v)});
            else
                p.pixels.push_back({q(v), q(v), q(v)});
        }
    return p;
}

std::string writepnm(const picture &p, bool color)
{
    std::ostringstream s;
    s << (color ? "P6\n" : "P5\n") << p.width << " " << p.height << "\n255\n";
    for (const rgb &c : p.pixels) {
        if (color)
            s << c.r << c.g << c.b;
        else
            s << c.r;
    }
    std::string text = s.str();
    return tempfile(bytes(text.begin(), text.end()), color ? "scene.ppm" : "scene.pgm");
}

std::string slurp(const std::string &path)
{
    // A file that cannot be opened yields an empty string, which then fails the signature check in
    // the test.
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

struct encoder {
    const char *name;
    std::string command; // %in is the source picture, the GIF goes to standard output
    bool color;
    // A GIF color table holds at most 256 colors; 6 levels per channel give no more than 216, so
    // the encoder can keep every color exactly.
    unsigned levels;
};

void PrintTo(const encoder &e, std::ostream *os)
{
    *os << e.name;
}

class Encoders : public ::testing::TestWithParam<encoder> {};

TEST_P(Encoders, GrayOfEverySourcePixel)
{
    const encoder &e = GetParam();
    picture p = scene(263, 197, e.color, e.levels);
    std::string in = writepnm(p, e.color);
    std::string gifpath = in + ".gif";
    std::string cmd = e.command;
    cmd.replace(cmd.find("%in"), 3, "'" + in + "'");
    // The parentheses make the redirections cover the whole pipeline, not just its last command.
    cmd = "(" + cmd + ") > '" + gifpath + "' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::string gif = slurp(gifpath);
    // The program is run without -a below, and then accepts only this version.
    ASSERT_EQ(gif.substr(0, 6), "GIF87a");

    // The document's digits, from the source pixels and the gray rule.
    doc::settings s;
    doc::box b = doc::fit(s, p.width, p.height);
    std::string want = doc::header(s, b, p.width, p.height);
    for (unsigned y = 0; y < p.height; y++) {
        for (unsigned x = 0; x < p.width; x++) {
            if (x % 40 == 0)
                want += '\n';
            // Taken from the source pixel, so the order of the encoder's color table does not
            // matter. A row of 263 pixels becomes six lines of 80 digits and one of 46.
            want += hex(gray(p.pixels[std::size_t(y) * p.width + x]));
        }
        want += '\n';
    }
    want += doc::trailer(s);
    check::succeeded(run({gifpath}), want);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Encoders,
    ::testing::Values(encoder{"pamtogif", "pamtogif %in", false, 256},
                      encoder{"pamtogifInterlaced", "pamtogif -interlace %in", false, 256},
                      encoder{"pamtogifTwoGrays", "pamtogif %in", false, 2},
                      encoder{"pamtogifColor", "pamtogif %in", true, 6},
                      encoder{"gifsicle", "pamtogif %in | gifsicle --no-interlace", false, 256},
                      encoder{"gifsicleInterlaced", "pamtogif %in | gifsicle -i", true, 6},
                      encoder{"gifsicleCareful", "pamtogif %in | gifsicle --careful -O2", false, 16}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
