// Write the fuzz seed corpus: one file for each sample of the corpus, as it
// is, once more with other options in its aspect byte and background index
// (see optionsfor), and once in color, so that the fuzzer starts from runs
// of every option and every document level, in gray and with -r.
#include "corpus.h"

#include <cstdio>
#include <fstream>

static bool write(const std::string &path, const gifw::bytes &file)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(file.data()), static_cast<std::streamsize>(file.size()));
    if (!f)
        std::perror(path.c_str());
    return static_cast<bool>(f);
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: hostile_seeds directory\n");
        return 2;
    }
    unsigned k = 0;
    for (const auto &s : hostile::corpus()) {
        std::string base = std::string(argv[1]) + "/" + s.name;
        if (!write(base + ".gif", s.file))
            return 1;
        // -a as the sample has it; -e, -l and -s and the valued options
        // in turn, and a compact document of level 2 or 3.
        gifw::bytes other = s.file;
        other[11] = static_cast<std::uint8_t>(k % 2 + 1);
        other[12] = static_cast<std::uint8_t>((other[12] & 0x01) | ((k % 7 + 1) << 1) | ((k % 16) << 4));
        if (!write(base + "-options.gif", other))
            return 1;
        // -r alone, -r -2 and -r -3 in turn, with the sample's -a, and -e
        // and -l in turn.
        gifw::bytes color = s.file;
        color[11] = static_cast<std::uint8_t>(3 + k % 3);
        color[12] = static_cast<std::uint8_t>((color[12] & 0x01) | (k % 4) << 1);
        k++;
        if (!write(base + "-color.gif", color))
            return 1;
    }
    return 0;
}
