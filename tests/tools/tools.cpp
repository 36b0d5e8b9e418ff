#include "tools.h"

#include "compact.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <dirent.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace tools {

// ---- pictures

static std::vector<rgb> palette(int colors, std::mt19937 &rng)
{
    std::set<std::uint32_t> seen;
    std::vector<rgb> pal;
    while (static_cast<int>(pal.size()) < colors) {
        std::uint32_t c = rng() & 0xFFFFFF;
        if (seen.insert(c).second)
            pal.push_back({static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                           static_cast<std::uint8_t>(c)});
    }
    return pal;
}

picture noise(int w, int h, int colors, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<rgb> pal = palette(colors, rng);
    picture p{w, h, {}};
    p.px.reserve(static_cast<std::size_t>(w) * h);
    // Every color appears at least once when there is room for it.
    for (int i = 0; i < w * h; i++)
        p.px.push_back(pal[i < colors ? i : rng() % static_cast<unsigned>(colors)]);
    std::shuffle(p.px.begin(), p.px.end(), rng);
    return p;
}

picture gradient(int w, int h, int levels)
{
    picture p{w, h, {}};
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int r = x * levels / w, g = y * levels / h;
            p.px.push_back({static_cast<std::uint8_t>(r * 255 / (levels - 1)),
                            static_cast<std::uint8_t>(g * 255 / (levels - 1)),
                            static_cast<std::uint8_t>((r + g) * 255 / (2 * levels - 2))});
        }
    return p;
}

picture flats(int w, int h, int colors, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<rgb> pal = palette(colors, rng);
    picture p{w, h, {}};
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int cell = (x * 3 / std::max(w, 1)) + 3 * (y * 3 / std::max(h, 1));
            bool seam = x == w / 2 || y == h / 3;
            p.px.push_back(pal[(seam ? rng() : static_cast<unsigned>(cell)) %
                               static_cast<unsigned>(colors)]);
        }
    return p;
}

std::vector<std::uint8_t> grays(const picture &p)
{
    std::vector<std::uint8_t> g;
    g.reserve(p.px.size());
    for (rgb c : p.px)
        g.push_back(static_cast<std::uint8_t>(gifw::gray(c)));
    return g;
}

// ---- files and commands

std::string scratch()
{
    static std::string dir;
    if (dir.empty()) {
        const char *base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vorlant-tools-XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        dir = tmpl;
        std::atexit([] { std::system(("rm -rf '" + dir + "'").c_str()); });
    }
    return dir;
}

std::string path(const std::string &name)
{
    static int serial = 0;
    return scratch() + "/" + std::to_string(++serial) + "-" + name;
}

void writeppm(const std::string &file, const picture &p)
{
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f << "P6\n" << p.w << " " << p.h << "\n255\n";
    for (rgb c : p.px)
        f.put(static_cast<char>(c.r)).put(static_cast<char>(c.g)).put(static_cast<char>(c.b));
    if (!f)
        throw std::runtime_error("cannot write " + file);
}

std::string readtext(const std::string &file)
{
    std::ifstream f(file, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bytes readfile(const std::string &file)
{
    std::string s = readtext(file);
    return bytes(s.begin(), s.end());
}

void writefile(const std::string &file, const std::string &data)
{
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!f)
        throw std::runtime_error("cannot write " + file);
}

void writefile(const std::string &file, const bytes &data)
{
    writefile(file, std::string(data.begin(), data.end()));
}

shout sh(const std::string &command)
{
    std::string out = path("stdout"), err = path("stderr");
    std::string line = "( " + command + " ) >'" + out + "' 2>'" + err + "' </dev/null";
    int status = std::system(line.c_str());
    shout r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = readtext(out);
    r.err = readtext(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}

shout measured(const std::string &prefix, const std::string &command)
{
    std::string kib = path("peak");
    shout r = sh(prefix + " " + shq(PEAK) + " " + shq(kib) + " " + command);
    std::ifstream f(kib);
    if (!(f >> r.maxrsskib))
        r.maxrsskib = -1;
    std::remove(kib.c_str());
    return r;
}

std::string mustrun(const std::string &command)
{
    shout r = sh(command);
    if (r.status != 0)
        throw std::runtime_error(command + ": exit " + std::to_string(r.status) + ": " + r.err);
    return r.out;
}

std::string version(const bytes &gif)
{
    return gif.size() < 6 ? "" : std::string(gif.begin() + 3, gif.begin() + 6);
}

bytes withversion(bytes gif, const std::string &v)
{
    std::copy(v.begin(), v.end(), gif.begin() + 3);
    return gif;
}

// ---- the GIF stream, read straight from its bytes

// Follow the code widths as a GIF decoder must: after a clear code codes
// are mincodesize + 1 bits; each code from the second on defines an entry
// until 4096 are defined, and the width grows when the next entry reaches
// a power of two, up to 12 bits.
static codestats trace(int mcs, const bytes &data)
{
    codestats s;
    s.mincodesize = mcs;
    int clear = 1 << mcs, eoi = clear + 1, size = mcs + 1, next = clear + 2;
    bool first = true;
    std::uint32_t datum = 0;
    int bits = 0;
    s.maxwidth = size;
    for (std::uint8_t b : data) {
        datum |= static_cast<std::uint32_t>(b) << bits;
        bits += 8;
        while (bits >= size) {
            int c = static_cast<int>(datum & ((1u << size) - 1));
            datum >>= size;
            bits -= size;
            s.maxwidth = std::max(s.maxwidth, size);
            s.codes++;
            if (c == eoi)
                return s;
            if (c == clear) {
                s.clears++;
                size = mcs + 1;
                next = clear + 2;
                first = true;
                continue;
            }
            if (first) {
                first = false;
            } else if (next < 4096) {
                if (++next == 4096)
                    s.fills++;
                if (next == (1 << size) && size < 12)
                    size++;
            } else {
                s.fullcodes++;
            }
        }
    }
    return s;
}

layout scan(const bytes &g)
{
    layout l;
    std::size_t i = 13;
    auto need = [&](std::size_t n) {
        if (i + n > g.size())
            throw std::runtime_error("GIF stream cut short");
    };
    need(0);
    l.screenw = g[6] | g[7] << 8;
    l.screenh = g[8] | g[9] << 8;
    if (g[10] & 0x80)
        i += 3u << ((g[10] & 7) + 1);
    auto subblocks = [&](bytes *data) {
        for (;;) {
            need(1);
            std::size_t n = g[i++];
            if (n == 0)
                return;
            need(n);
            if (data)
                data->insert(data->end(), g.begin() + static_cast<long>(i),
                             g.begin() + static_cast<long>(i + n));
            i += n;
        }
    };
    for (;;) {
        need(1);
        int type = g[i++];
        if (type == 0x3B)
            return l;
        if (type == 0x21) {
            need(1);
            l.extensions.push_back(g[i++]);
            subblocks(nullptr);
        } else if (type == 0x2C) {
            need(10);
            int flags = g[i + 8];
            l.frames.push_back({g[i] | g[i + 1] << 8, g[i + 2] | g[i + 3] << 8,
                                g[i + 4] | g[i + 5] << 8, g[i + 6] | g[i + 7] << 8});
            i += 9;
            l.localmaps.push_back(flags & 0x80);
            l.interlaced.push_back(flags & 0x40);
            if (flags & 0x80)
                i += 3u << ((flags & 7) + 1);
            need(1);
            int mcs = g[i++];
            bytes data;
            subblocks(&data);
            l.images.push_back(trace(mcs, data));
        } else if (type != 0) {
            throw std::runtime_error("unexpected block type in GIF stream");
        }
    }
}

// ---- giflib

std::vector<block> giflib(const std::string &file, bool carried)
{
    int error = 0;
    GifFileType *gif = DGifOpenFileName(file.c_str(), &error);
    if (gif == nullptr)
        throw std::runtime_error("giflib cannot open " + file + ": " + GifErrorString(error));
    if (DGifSlurp(gif) != GIF_OK) {
        std::string msg = GifErrorString(gif->Error);
        DGifCloseFile(gif, &error);
        throw std::runtime_error("giflib cannot decode " + file + ": " + msg);
    }
    std::vector<block> out;
    std::vector<rgb> table(256, rgb{0, 0, 0});
    for (int n = 0; n < gif->ImageCount; n++) {
        const SavedImage &im = gif->SavedImages[n];
        const ColorMapObject *map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
        if (map == nullptr)
            throw std::runtime_error("giflib: image without a color map in " + file);
        block b;
        b.w = im.ImageDesc.Width;
        b.h = im.ImageDesc.Height;
        b.left = im.ImageDesc.Left;
        b.top = im.ImageDesc.Top;
        b.entries = map->ColorCount;
        for (int i = 0; i < map->ColorCount && i < 256; i++)
            table[static_cast<std::size_t>(i)] = {map->Colors[i].Red, map->Colors[i].Green,
                                                  map->Colors[i].Blue};
        // DGifSlurp keeps the extensions between the previous image and this
        // one with this image; a graphic control extension's first sub-block
        // is the one kept under its function code.
        for (int e = 0; e < im.ExtensionBlockCount; e++) {
            const ExtensionBlock &x = im.ExtensionBlocks[e];
            if (x.Function == GRAPHICS_EXT_FUNC_CODE && x.ByteCount == 4) {
                b.transparent = (x.Bytes[0] & 0x01) ? x.Bytes[3] : -1;
                b.disposal = (x.Bytes[0] >> 2) & 7;
            }
        }
        std::size_t count = static_cast<std::size_t>(b.w) * b.h;
        b.index.assign(im.RasterBits, im.RasterBits + count);
        b.gray.reserve(count);
        b.color.reserve(count);
        // DGifSlurp hands interlaced images over in display order.
        for (int index : b.index) {
            if (index >= map->ColorCount && !carried) {
                // gifsicle gives a full map a transparent index just past
                // its end: such a pixel has no color, only paper.
                if (index != b.transparent)
                    throw std::runtime_error("giflib: color index outside the map in " + file);
                b.beyond = true;
                b.gray.push_back(0);
                b.color.push_back({0, 0, 0});
                continue;
            }
            b.beyond |= index >= map->ColorCount && index == b.transparent;
            rgb c = table[static_cast<std::size_t>(index)];
            b.gray.push_back(static_cast<std::uint8_t>(gifw::gray(c)));
            b.color.push_back(c);
        }
        out.push_back(std::move(b));
    }
    DGifCloseFile(gif, &error);
    return out;
}

std::vector<std::uint8_t> printed(const block &b)
{
    std::vector<std::uint8_t> g = b.gray;
    for (std::size_t p = 0; p < g.size(); p++)
        if (b.index[p] == b.transparent)
            g[p] = 0xFF;
    return g;
}

std::vector<canvas> composed(const std::string &file, bool carried)
{
    std::vector<block> blocks = giflib(file, carried);
    layout l = scan(readfile(file));
    canvas c;
    c.w = l.screenw;
    c.h = l.screenh;
    if (!blocks.empty()) {
        c.w = std::min(65535, std::max(c.w, blocks[0].left + blocks[0].w));
        c.h = std::min(65535, std::max(c.h, blocks[0].top + blocks[0].h));
    }
    c.px.assign(static_cast<std::size_t>(c.w) * c.h, canvas::clear);
    std::vector<canvas> frames;
    for (const block &b : blocks) {
        canvas before = c;
        for (int y = 0; y < b.h; y++)
            for (int x = 0; x < b.w; x++) {
                std::size_t i = static_cast<std::size_t>(y) * b.w + x;
                int cx = b.left + x, cy = b.top + y;
                if (cx < c.w && cy < c.h && b.index[i] != b.transparent)
                    c.px[static_cast<std::size_t>(cy) * c.w + cx] =
                        static_cast<std::uint32_t>(b.color[i].r << 16 | b.color[i].g << 8 | b.color[i].b);
            }
        frames.push_back(c);
        if (b.disposal == 2 || b.disposal == 3)
            for (int y = b.top; y < std::min(b.top + b.h, c.h); y++)
                for (int x = b.left; x < std::min(b.left + b.w, c.w); x++) {
                    std::size_t i = static_cast<std::size_t>(y) * c.w + x;
                    c.px[i] = b.disposal == 2 ? canvas::clear : before.px[i];
                }
    }
    return frames;
}

std::vector<block> asshown(const std::string &file, bool carried)
{
    std::vector<block> blocks = giflib(file, carried);
    std::vector<canvas> frames = composed(file, carried);
    bool painted = false;
    for (std::size_t n = 0; n < blocks.size(); n++) {
        block &b = blocks[n];
        const canvas &c = frames[n];
        const bool covers = b.left == 0 && b.top == 0 && b.w == c.w && b.h == c.h;
        const bool alone = covers && !(painted && b.transparent >= 0);
        painted = !alone || (b.disposal == 3 ? painted : b.disposal != 2);
        if (alone)
            continue;
        block k;
        k.w = c.w;
        k.h = c.h;
        k.disposal = b.disposal;
        k.entries = 256;
        for (std::uint32_t px : c.px) {
            const bool clear = px == canvas::clear;
            const rgb col = clear ? rgb{255, 255, 255}
                                  : rgb{static_cast<std::uint8_t>(px >> 16), static_cast<std::uint8_t>(px >> 8),
                                        static_cast<std::uint8_t>(px)};
            k.index.push_back(clear ? 1 : 0);
            k.color.push_back(col);
            k.gray.push_back(static_cast<std::uint8_t>(gifw::gray(col)));
            if (clear)
                k.transparent = 1;
        }
        b = std::move(k);
    }
    return blocks;
}

long long transparentpixels(const std::string &file)
{
    long long n = 0;
    for (const block &b : giflib(file))
        n += std::count(b.index.begin(), b.index.end(), b.transparent);
    return n;
}

// ---- our documents

std::vector<document> documents(const std::string &out)
{
    std::vector<document> docs;
    std::size_t at = 0;
    while (at < out.size()) {
        // A compact document's ASCII85 text ends with "~>" and a line end.
        bool compact = out.compare(at, 14, "%!PS-Adobe-3.0") == 0;
        std::size_t end = out.find(compact ? "~>\ngrestore\n" : "\ngrestore\n", at);
        if (end == std::string::npos)
            throw std::runtime_error("document without grestore");
        end += compact ? 12 : 10;
        if (out.compare(end, 9, "showpage\n") == 0)
            end += 9;
        if (compact) {
            if (out.compare(end, 6, "%%EOF\n") != 0)
                throw std::runtime_error("compact document without %%EOF");
            end += 6;
        }
        document d;
        d.text = out.substr(at, end - at);
        d.epsf = d.text.compare(0, d.text.find('\n'), "%!PS-Adobe-2.0 EPSF-1.2") == 0 ||
                 d.text.compare(0, d.text.find('\n'), "%!PS-Adobe-3.0 EPSF-3.0") == 0;
        at = end;
        std::istringstream lines(d.text);
        std::string line;
        bool rows = false, header = true, screen = false;
        int entries = 0;
        while (std::getline(lines, line)) {
            if (line.rfind("%%BoundingBox: ", 0) == 0)
                std::sscanf(line.c_str() + 15, "%lf %lf %lf %lf", &d.box[0], &d.box[1], &d.box[2],
                            &d.box[3]);
            else if (compact && line.rfind("%%LanguageLevel: ", 0) == 0)
                d.level = std::atoi(line.c_str() + 17);
            else if (header && line.find(" 90 rotate ") != std::string::npos)
                d.turned = true;
            else if (!compact && line.rfind("/picstr ", 0) == 0)
                d.w = std::atoi(line.c_str() + 8);
            else if (!compact && line.rfind("   ", 0) == 0 && line.find(" 8 [") != std::string::npos)
                std::sscanf(line.c_str(), "%*d %d", &d.h);
            else if (compact && header && line.rfind("   /Width ", 0) == 0)
                d.w = std::atoi(line.c_str() + 10);
            else if (compact && header && line.rfind("   /Height ", 0) == 0)
                d.h = std::atoi(line.c_str() + 11);
            else if (compact && header && line.rfind("   /BitsPerComponent ", 0) == 0)
                d.bits = std::atoi(line.c_str() + 21);
            else if (compact && header && line.rfind("[/Indexed /Device", 0) == 0)
                entries = std::atoi(line.c_str() + line.find(' ', 10) + 1) + 1;
            else if (header && line == "/alternatehalftone true def")
                screen = true;
            else if (compact && line == ">> image")
                header = false;
            else if (!compact && line == "screen")
                rows = true;
            else if (line == "grestore")
                rows = false;
            else if (rows) {
                if (line.size() % 2 != 0)
                    throw std::runtime_error("odd number of hex digits in a line");
                for (std::size_t k = 0; k < line.size(); k += 2)
                    d.gray.push_back(static_cast<std::uint8_t>(
                        std::stoi(line.substr(k, 2), nullptr, 16)));
            }
        }
        if (compact && d.text.find("\n/DeviceRGB setcolorspace\n") != std::string::npos) {
            // A canvas of more colors than a lookup table holds: 8 bits a
            // sample, three a pixel.
            if (d.bits != 8)
                throw std::runtime_error("RGB samples of " + std::to_string(d.bits) + " bits");
            d.predicted = d.text.find("\n      << /Predictor 15 ") != std::string::npos;
        } else if (compact) {
            int formbits = screen ? 8 : entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8;
            if (d.level == 3) {
                compact::dictionary chosen = compact::readdictionary(d.text, 0, formbits);
                if (!chosen.fault.empty())
                    throw std::runtime_error(chosen.fault);
                d.bits = chosen.bits;
                d.predicted = chosen.predicted;
            } else if (d.bits != formbits) {
                throw std::runtime_error("level 2: " + std::to_string(d.bits) +
                                         " bits a sample, where the table needs " +
                                         std::to_string(formbits));
            }
        }
        docs.push_back(std::move(d));
    }
    return docs;
}

// ---- Ghostscript

std::string handpdf(const std::string &header, const std::vector<std::string> &objects,
                    const std::string &trailer)
{
    std::string pdf = header;
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); i++) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t at : offsets) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", at);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R" +
           (trailer.empty() ? "" : " " + trailer) + " >>\nstartxref\n" + std::to_string(xref) +
           "\n%%EOF\n";
    return pdf;
}

std::string streamobject(const std::string &dict, const std::string &data)
{
    return "<< " + dict + (dict.empty() ? "" : " ") + "/Length " + std::to_string(data.size()) +
           " >>\nstream\n" + data + "\nendstream";
}

page readpnm(const std::string &file)
{
    std::string s = readtext(file);
    std::size_t i = 0;
    auto token = [&]() {
        for (;;) {
            while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
                i++;
            if (i < s.size() && s[i] == '#') {
                while (i < s.size() && s[i] != '\n')
                    i++;
                continue;
            }
            break;
        }
        std::size_t from = i;
        while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i])))
            i++;
        return s.substr(from, i - from);
    };
    std::string magic = token();
    page p;
    p.w = std::stoi(token());
    p.h = std::stoi(token());
    if (magic != "P4" && std::stoi(token()) != 255)
        throw std::runtime_error("unexpected PNM depth in " + file);
    i++; // the one white space byte before the samples
    std::size_t n = static_cast<std::size_t>(p.w) * p.h;
    p.v.resize(n);
    p.c.resize(n);
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s.at(i + k)); };
    if (magic == "P5") {
        for (std::size_t k = 0; k < n; k++)
            p.v[k] = byte(k);
    } else if (magic == "P6") {
        for (std::size_t k = 0; k < n; k++) {
            int r = byte(3 * k), g = byte(3 * k + 1), b = byte(3 * k + 2);
            p.v[k] = r == g && g == b ? r : -1;
            p.c[k] = static_cast<std::uint32_t>(r << 16 | g << 8 | b);
        }
    } else if (magic == "P4") {
        std::size_t stride = (static_cast<std::size_t>(p.w) + 7) / 8;
        for (int y = 0; y < p.h; y++)
            for (int x = 0; x < p.w; x++)
                p.v[static_cast<std::size_t>(y) * p.w + x] =
                    (byte(y * stride + x / 8) >> (7 - x % 8)) & 1 ? 0 : 255;
    } else {
        throw std::runtime_error("unexpected PNM kind " + magic + " in " + file);
    }
    if (magic != "P6")
        for (std::size_t k = 0; k < n; k++)
            p.c[k] = static_cast<std::uint32_t>(p.v[k]) * 0x010101u;
    return p;
}

rendering gs(const std::string &text, const std::vector<std::string> &args)
{
    return gs(std::vector<std::string>{text}, args);
}

rendering gs(const std::vector<std::string> &texts, const std::vector<std::string> &args)
{
    std::string dir = path("gs");
    mkdir(dir.c_str(), 0755);
    std::vector<std::string> files;
    for (const std::string &text : texts) {
        files.push_back(dir + "/doc-" + std::to_string(files.size() + 1) + ".ps");
        writefile(files.back(), text);
    }
    std::string command = "gs -q -dSAFER -dBATCH -dNOPAUSE";
    for (const std::string &a : args)
        command += " '" + a + "'";
    command += " -o '" + dir + "/page-%03d.pnm'";
    for (const std::string &f : files)
        command += " '" + f + "'";
    shout r = sh(command);
    rendering out;
    out.status = r.status;
    out.err = r.out + r.err; // PostScript errors go to standard output
    for (int n = 1;; n++) {
        char name[32];
        std::snprintf(name, sizeof name, "/page-%03d.pnm", n);
        std::string file = dir + name;
        struct stat st;
        if (stat(file.c_str(), &st) != 0)
            break;
        out.pages.push_back(readpnm(file));
        std::remove(file.c_str());
    }
    for (const std::string &f : files)
        std::remove(f.c_str());
    rmdir(dir.c_str());
    return out;
}

std::vector<page> pdfrender(const std::string &file, const std::string &interpreter, double dpi)
{
    std::string dir = path("pages");
    if (mkdir(dir.c_str(), 0700) != 0)
        throw std::runtime_error("cannot make " + dir);
    char res[32];
    std::snprintf(res, sizeof res, "%.6g", dpi);
    std::string command;
    if (interpreter == "gs")
        command = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r" + std::string(res) +
                  " -o " + shq(dir + "/p-%04d.ppm") + " " + shq(file);
    else if (interpreter == "mupdf")
        command = "mutool draw -q -A 0 -c rgb -F pnm -r " + std::string(res) + " -o " +
                  shq(dir + "/p-%04d.ppm") + " " + shq(file);
    else if (interpreter == "cairo")
        command = "pdftocairo -q -antialias none -r " + std::string(res) + " -png " + shq(file) +
                  " " + shq(dir + "/p") + " && for f in " + shq(dir) +
                  "/p-*.png; do pngtopnm \"$f\" > \"${f%.png}.ppm\" && rm \"$f\"; done";
    else
        throw std::runtime_error("no interpreter " + interpreter);
    shout r = sh(command);
    std::vector<page> pages;
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    // pdftocairo numbers the pages with as many digits as the last needs.
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const std::string &n : names) {
        pages.push_back(readpnm(n));
        std::remove(n.c_str());
    }
    rmdir(dir.c_str());
    if (r.status != 0)
        throw std::runtime_error(command + ": exit " + std::to_string(r.status) + ": " + r.err);
    return pages;
}

long long epsexact(const document &d, const std::vector<std::uint8_t> &expected)
{
    EXPECT_EQ(expected.size(), static_cast<std::size_t>(d.w) * d.h);
    if (d.w <= 0 || d.h <= 0 || expected.size() != static_cast<std::size_t>(d.w) * d.h)
        return 0;
    // Points per image pixel; k device pixels per image pixel at 72 k / p dpi.
    double p = (d.box[2] - d.box[0]) / d.w;
    int k = 1;
    while (72.0 * k / p < 72.0 - 1e-9)
        k++;
    double r = 72.0 * k / p;
    char res[32];
    if (std::fabs(r - std::round(r)) < 1e-6)
        std::snprintf(res, sizeof res, "-r%.0f", r);
    else
        std::snprintf(res, sizeof res, "-r%.6f", r);
    rendering out = gs(d.text, {"-dEPSCrop", "-sDEVICE=pnmraw", res});
    EXPECT_EQ(out.status, 0) << res;
    EXPECT_EQ(out.err, "") << res;
    EXPECT_EQ(out.pages.size(), 1u);
    if (out.pages.size() != 1)
        return 0;
    const page &pg = out.pages[0];
    EXPECT_EQ(pg.w, d.w * k) << res;
    EXPECT_EQ(pg.h, d.h * k) << res;
    if (pg.w != d.w * k || pg.h != d.h * k)
        return 0;
    long bad = 0;
    std::string first;
    for (int y = 0; y < pg.h; y++)
        for (int x = 0; x < pg.w; x++) {
            int want = expected[static_cast<std::size_t>(y / k) * d.w + x / k];
            if (pg.at(x, y) != want && bad++ == 0)
                first = "device pixel " + std::to_string(x) + "," + std::to_string(y) + " is " +
                        std::to_string(pg.at(x, y)) + ", gray table gives " + std::to_string(want);
        }
    EXPECT_EQ(bad, 0) << d.w << "x" << d.h << " at " << res << ": " << first;
    return static_cast<long long>(d.w) * d.h;
}

exactres resolution(const document &d, double mindpi)
{
    // The image's columns run across the box, or up it when turned.
    double bw = d.box[2] - d.box[0], bh = d.box[3] - d.box[1];
    int across = d.turned ? d.h : d.w, up = d.turned ? d.w : d.h;
    if (across <= 0 || up <= 0 || bw <= 0 || bh <= 0)
        return {};
    double px = bw / across, py = bh / up; // points per image pixel
    // Along the whole box and from the page's corner to the box the image's
    // pixel edges stay within a hundredth of a device pixel of device pixel
    // edges (the box is printed with three decimals).
    auto fits = [&](double r, int k) {
        double s = r / 72.0; // device pixels per point
        auto on = [](double v) { return std::fabs(v - std::round(v)) < 0.01; };
        return std::fabs(bw * s - across * k) < 0.01 && std::fabs(bh * s - up * k) < 0.01 &&
               on(d.box[0] * s) && on(d.box[1] * s);
    };
    if (d.epsf) {
        for (int k = 1; k <= 64; k++) {
            double r = 72.0 * k / px;
            if (r >= mindpi - 1e-9 && fits(r, k))
                return {r, k};
        }
        return {};
    }
    // The letter page, 8.5 x 11 inches, is whole device pixels at an even
    // number of dots per inch.
    for (int r = 2; r <= 1200; r += 2) {
        int k = static_cast<int>(std::lround(px * r / 72.0));
        if (r >= mindpi - 1e-9 && k >= 1 && fits(r, k))
            return {static_cast<double>(r), k};
    }
    return {};
}

static std::vector<std::string> pageargs(const document &d, exactres r, const std::string &device)
{
    char res[32];
    if (std::fabs(r.dpi - std::round(r.dpi)) < 1e-9)
        std::snprintf(res, sizeof res, "-r%.0f", r.dpi);
    else
        std::snprintf(res, sizeof res, "-r%.6f", r.dpi);
    std::vector<std::string> args = {"-sDEVICE=" + device, res};
    if (d.epsf)
        args.push_back("-dEPSCrop");
    else
        args.insert(args.end(), {"-sPAPERSIZE=letter", "-dFIXEDMEDIA"});
    return args;
}

std::vector<rendering> render(const document &d, const std::vector<std::string> &texts,
                              exactres r, std::size_t pages, const std::string &device)
{
    std::vector<std::string> args = pageargs(d, r, device);
    rendering all;
    if (d.epsf) {
        all = gs(texts, args);
    } else {
        std::string stream = "%!PS\n";
        for (const std::string &t : texts)
            stream += "/vorlanttestjob save def\n" + t + "vorlanttestjob restore\n";
        all = gs(stream, args);
    }
    std::vector<rendering> out;
    if (all.status != 0 || !all.err.empty() || all.pages.size() != pages * texts.size()) {
        for (const std::string &t : texts)
            out.push_back(gs(t, args));
        return out;
    }
    for (std::size_t n = 0; n < texts.size(); n++) {
        rendering one;
        one.status = 0;
        one.pages.assign(all.pages.begin() + static_cast<long>(n * pages),
                         all.pages.begin() + static_cast<long>((n + 1) * pages));
        out.push_back(std::move(one));
    }
    return out;
}

void tally::print(const std::string &name) const
{
    std::cout << "[summary] " << name << ": files " << files << ", image blocks " << blocks
              << ", pixels against giflib " << giflibpixels << ", giflib against the encoded picture "
              << sourcepixels << ", Ghostscript image pixels " << gspixels
              << ", Ghostscript page pixels " << pagepixels;
    if (files89 != 0)
        std::cout << "; GIF 89a with -a: files " << files89 << ", image blocks " << blocks89;
    std::cout << std::endl;
}

void prove(const std::string &gif, tally &t, const std::vector<picture> &source, bool gif89)
{
    SCOPED_TRACE(gif);
    // Under -a each composed frame's document is the canvas; the pictures
    // encoded are giflib's own images.
    std::vector<block> raw = giflib(gif);
    std::vector<block> ref = gif89 ? asshown(gif) : raw;
    std::vector<std::string> args = {"-e", "-w1", "-h1", gif};
    if (gif89)
        args.insert(args.begin(), "-a");
    gifw::result r = gifw::run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.err, "");
    std::vector<document> docs = documents(r.out);
    ASSERT_EQ(docs.size(), ref.size());
    if (!source.empty())
        ASSERT_EQ(source.size(), ref.size());
    t.files++;
    t.files89 += gif89;
    for (std::size_t n = 0; n < docs.size(); n++) {
        SCOPED_TRACE("image block " + std::to_string(n));
        ASSERT_EQ(docs[n].w, ref[n].w);
        ASSERT_EQ(docs[n].h, ref[n].h);
        ASSERT_TRUE(gif89 || !ref[n].beyond) << "pixels beyond the color map have no gray";
        std::vector<std::uint8_t> want = gif89 ? printed(ref[n]) : ref[n].gray;
        ASSERT_EQ(docs[n].gray.size(), want.size());
        auto diff = std::mismatch(want.begin(), want.end(), docs[n].gray.begin());
        if (diff.first != want.end())
            ADD_FAILURE() << "digits differ from giflib's decoding, first at pixel "
                          << (diff.first - want.begin()) << ": " << int{*diff.second} << " for "
                          << int{*diff.first};
        t.giflibpixels += static_cast<long long>(ref[n].gray.size());
        if (!source.empty()) {
            // An encoder need not keep the color of a transparent index.
            std::vector<std::uint8_t> picture = grays(source[n]), decoded = raw[n].gray;
            for (std::size_t p = 0; p < decoded.size() && p < picture.size(); p++)
                if (raw[n].index[p] == raw[n].transparent)
                    picture[p] = decoded[p];
            EXPECT_TRUE(decoded == picture) << "giflib's decoding differs from the picture";
            t.sourcepixels += static_cast<long long>(raw[n].gray.size());
        }
        t.gspixels += epsexact(docs[n], want);
        t.blocks++;
        t.blocks89 += gif89;
    }
}

std::string testname()
{
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

std::string joined(const std::vector<std::string> &words)
{
    std::string s;
    for (const std::string &w : words)
        s += (s.empty() ? "" : " ") + w;
    return s;
}

std::string shq(const std::string &file)
{
    return "'" + file + "'";
}

std::vector<rgb> randommap(int entries, std::mt19937 &rng)
{
    std::vector<rgb> map;
    for (int i = 0; i < entries; i++)
        map.push_back({static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                       static_cast<std::uint8_t>(rng())});
    return map;
}

gifw::image randomimage(int w, int h, int entries, std::mt19937 &rng)
{
    gifw::image im;
    im.width = static_cast<std::uint16_t>(w);
    im.height = static_cast<std::uint16_t>(h);
    im.pixels.resize(static_cast<std::size_t>(w) * h);
    for (std::uint8_t &p : im.pixels)
        p = static_cast<std::uint8_t>(rng() % static_cast<unsigned>(entries));
    return im;
}

std::string ppm(const picture &p)
{
    std::string file = path("picture.ppm");
    writeppm(file, p);
    return file;
}

std::string pamtogif(const picture &p, const std::string &options)
{
    std::string out = path("pamtogif.gif");
    mustrun("pamtogif -quiet " + options + " " + shq(ppm(p)) + " > " + shq(out));
    return out;
}

std::string gifsicle(const std::string &arguments, bool extensions)
{
    std::string out = path("gifsicle.gif");
    mustrun(std::string("gifsicle ") + (extensions ? "" : "--no-extensions ") + arguments + " > " +
            shq(out));
    return out;
}

std::string imagemagick(const std::string &arguments)
{
    std::string out = path("magick.gif");
    mustrun("/usr/bin/convert " + arguments + " " + shq("gif:" + out));
    return out;
}

std::vector<std::string> pillow(const std::vector<std::string> &scripts,
                                const std::vector<picture> &inputs)
{
    std::string py = "from PIL import Image\n"
                     "def P(im, n): return im.convert('P', palette=Image.Palette.ADAPTIVE, colors=n)\n"
                     "def clear(im, x0, x1):\n"
                     "    im = im.convert('RGBA')\n"
                     "    for x in range(x0, x1):\n"
                     "        for y in range(im.size[1]): im.putpixel((x, y), (0, 0, 0, 0))\n"
                     "    return im\n"
                     "i = []\n";
    for (const picture &p : inputs)
        py += "i.append(Image.open('" + ppm(p) + "'))\n";
    std::vector<std::string> made;
    for (const std::string &s : scripts) {
        made.push_back(path("pillow.gif"));
        py += "out = '" + made.back() + "'\n" + s + "\n";
    }
    std::string file = path("pillow.py");
    writefile(file, py);
    mustrun("/usr/bin/python3 " + shq(file));
    return made;
}

const realset &realfiles()
{
    static realset set;
    if (!set.opaque.empty())
        return set;
    std::string dir = path("corpus");
    mustrun("/usr/bin/python3 " + shq(CORPUS) + " --small " + shq(dir));
    std::vector<std::string> files;
    for (const std::filesystem::directory_entry &e : std::filesystem::directory_iterator(dir))
        files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    for (const std::string &f : files)
        if (f.find("transparent") != std::string::npos)
            set.transparent.push_back(f);
        else
            set.opaque.push_back(f);
    if (set.opaque.empty() || set.transparent.empty())
        throw std::runtime_error("the corpus script made no files in " + dir);
    return set;
}

std::vector<picture> moving(int frames, const picture &base)
{
    std::vector<picture> out;
    for (int k = 0; k < frames; k++) {
        picture p = base;
        for (int y = 12; y < 24; y++)
            for (int x = 4 + 18 * k; x < 16 + 18 * k; x++)
                p.px[static_cast<std::size_t>(y) * p.w + x] = {255, 255, 0};
        out.push_back(p);
    }
    return out;
}

std::vector<int> allowedcpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int i = 0; i < CPU_SETSIZE; i++)
            if (CPU_ISSET(i, &set))
                cpus.push_back(i);
    return cpus;
}

// A file of one block over a map of 256 grays, entry i gray i, of the
// indices `index` gives.
std::string grayfile(const std::string &name, int w, int h,
                     const std::function<int(int, int)> &index)
{
    gifw::image im;
    im.width = static_cast<std::uint16_t>(w);
    im.height = static_cast<std::uint16_t>(h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            im.pixels.push_back(static_cast<std::uint8_t>(index(x, y)));
    std::string file = path(name);
    writefile(file, gifw::gif(gifw::graymap(256), {gifw::imageblock(im)}));
    return file;
}

// 1024 x 1785, seven Flate chunks of 255 rows, each of its own kind, so that
// between them the trials choose every compressor they have, and each
// chunk's stream begins where one of another compressor ends: a gradient
// (matched by libdeflate, each row the one above shifted); words of four
// bytes drawn at random from 64 (matched by libdeflate); rows of noise
// that repeat every 8 rows (matched by libdeflate too); the gradient over
// such noise (predicted to runs); rows of runs of random lengths and grays
// (runs as they are); such rows repeating every 8 rows (matched by
// libdeflate); the words again.
std::string everyway()
{
    static std::string file;
    if (file.empty()) {
        std::mt19937 rng(83);
        std::vector<std::uint8_t> noise(8 * 1024), words(64 * 4), runs(1024 * 255);
        for (std::uint8_t &v : noise)
            v = static_cast<std::uint8_t>(rng());
        for (std::uint8_t &v : words)
            v = static_cast<std::uint8_t>(rng());
        std::vector<std::uint8_t> drawn(1024 * 255 * 2);
        for (std::size_t i = 0; i < drawn.size(); i += 4)
            std::copy_n(words.begin() + long(rng() % 64 * 4), 4, drawn.begin() + long(i));
        for (std::size_t i = 0; i < runs.size();) {
            auto gray = static_cast<std::uint8_t>(rng());
            for (std::size_t n = 20 + rng() % 40; n > 0 && i < runs.size(); n--)
                runs[i++] = gray;
        }
        file = grayfile("everyway.gif", 1024, 1785, [&](int x, int y) {
            auto at = [&](int row) { return static_cast<std::size_t>(row % 255) * 1024 + static_cast<std::size_t>(x); };
            std::size_t repeat = static_cast<std::size_t>(y % 8) * 1024 + static_cast<std::size_t>(x);
            switch (y / 255) {
            case 0: return (x / 4 + y) & 255;
            case 1: return int{drawn[at(y)]};
            case 2: return int{noise[repeat]};
            case 3: return (x / 4 + y + noise[repeat] / 16) & 255;
            case 4: return int{runs[at(y)]};
            case 5: return int{runs[at(y % 8)]};
            default: return int{drawn[at(y) + 1024 * 255]};
            }
        });
    }
    return file;
}

std::string solidpdf(double width, double height, std::uint32_t rgb, std::size_t pages)
{
    char fill[128], box[96];
    std::snprintf(fill, sizeof fill, "%.4f %.4f %.4f rg 0 0 %.3f %.3f re f", (rgb >> 16) / 255.0,
                  (rgb >> 8 & 255) / 255.0, (rgb & 255) / 255.0, width, height);
    std::snprintf(box, sizeof box, "[0 0 %.3f %.3f]", width, height);
    std::string kids;
    for (std::size_t n = 0; n < pages; n++)
        kids += std::to_string(4 + n) + " 0 R ";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>",
        streamobject("", fill)};
    for (std::size_t n = 0; n < pages; n++)
        objects.push_back(std::string("<< /Type /Page /Parent 2 0 R /MediaBox ") + box +
                          " /Contents 3 0 R >>");
    std::string s = handpdf("%PDF-1.4\n", objects);
    std::string file = path("solid.pdf");
    writefile(file, s);
    return file;
}

std::string twogreens(const char *name, bool past)
{
    gifw::image im;
    im.width = 8000;
    im.height = 700;
    im.mincodesize = 2;
    for (int y = 0; y < im.height; y++)
        for (int x = 0; x < im.width; x++) {
            int edge = 300 + static_cast<int>(80 * std::sin(x / 90.0) + y / 3);
            im.pixels.push_back(past && y >= 690 && x % 7 == 0 ? 3 : x < edge ? 0 : 1);
        }
    std::string file = path(name);
    writefile(file, gifw::gif({{46, 194, 126}, {38, 162, 105}}, {gifw::imageblock(im)}));
    return file;
}

} // namespace tools
