// Write the fuzz seed corpus: one file for each sample of the corpus.
#include "corpus.h"

#include <cstdio>
#include <fstream>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: hostile_seeds directory\n");
        return 2;
    }
    for (const auto &s : hostile::corpus()) {
        std::ofstream f(std::string(argv[1]) + "/" + s.name + ".gif", std::ios::binary);
        f.write(reinterpret_cast<const char *>(s.file.data()),
                static_cast<std::streamsize>(s.file.size()));
        if (!f) {
            std::perror(argv[1]);
            return 1;
        }
    }
    return 0;
}
