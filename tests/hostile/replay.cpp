// Replay input files through the converter and check each as the fuzz
// wrapper does (the options its bytes pick, the promise, the pixels): the
// fuzzer's queue after a run, or any folder of files.
//
//   hostile_replay [-p PROGRAM] [-t MS] [-q] PATH...
//
// Every PATH is a file or a folder of files. Prints each file that breaks
// the promise, then the number of runs and the slowest input relative to its
// size; exits 1 when any file broke the promise. -q prints the summary only.
// The summary counts the runs of each document too (the default, -2 and -3,
// each in gray and with -r, as the input's background index picks them).
#include "input.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <utility>

#ifndef HOSTILE_VORLANT
#error "HOSTILE_VORLANT must name the converter"
#endif

namespace fs = std::filesystem;

int main(int argc, char **argv)
{
    std::string program = HOSTILE_VORLANT;
    int timeout = 10000;
    bool quiet = false;
    int opt;
    while ((opt = getopt(argc, argv, "p:t:q")) != -1) {
        switch (opt) {
        case 'p': program = optarg; break;
        case 't': timeout = std::atoi(optarg); break;
        case 'q': quiet = true; break;
        default:
            std::fprintf(stderr, "usage: hostile_replay [-p program] [-t ms] [-q] path...\n");
            return 2;
        }
    }
    std::vector<fs::path> files = hostile::inputfiles(argv + optind, argv + argc);

    struct timing {
        fs::path file;
        std::uintmax_t size;
        double cpu;
    };
    std::vector<timing> times;
    long runs = 0, broken = 0, compared = 0, accepted = 0;
    std::map<std::string, long> skipped; // accepted runs not compared, by reason
    long long pixels = 0;
    struct tally {
        long runs = 0, accepted = 0, compared = 0;
    };
    std::map<std::pair<int, bool>, tally> levels; // by level and color
    for (auto &f : files) {
        hostile::verdict v = hostile::runinput(program, f.string(), timeout);
        runs++;
        if (!v.broken.empty()) {
            broken++;
            std::printf("BROKEN %s: %s\n", f.c_str(), v.broken.c_str());
        }
        compared += v.pixels.compared;
        accepted += v.run.status == 0;
        if (v.run.status == 0 && !v.pixels.compared)
            skipped[v.pixels.skipped]++;
        pixels += v.pixels.pixels;
        tally &l = levels[{v.options.level, v.options.color}];
        l.runs++;
        l.accepted += v.run.status == 0;
        l.compared += v.pixels.compared;
        times.push_back({f, fs::file_size(f), v.run.cpuseconds});
        if (!quiet && runs % 1000 == 0)
            std::fprintf(stderr, "%ld runs\n", runs);
    }
    std::printf("runs %ld, broken %ld, accepted %ld, pixels compared with giflib's in %ld runs "
                "(%lld pixels)\n",
                runs, broken, accepted, compared, pixels);
    for (auto &[level, l] : levels)
        std::printf("  level %d%s: runs %ld, accepted %ld, pixels compared in %ld\n", level.first,
                    level.second ? " with -r" : "", l.runs, l.accepted, l.compared);
    for (auto &[why, n] : skipped)
        std::printf("  accepted, not compared: %ld, %s\n", n, why.c_str());
    if (!times.empty()) {
        // The time of a run beyond the quickest one (the cost of starting the
        // program), per byte of input.
        double base = times[0].cpu;
        for (auto &t : times)
            base = std::min(base, t.cpu);
        auto excess = [&](const timing &t) { return (t.cpu - base) / static_cast<double>(t.size + 1); };
        auto most = std::max_element(times.begin(), times.end(),
                                     [](auto &a, auto &b) { return a.cpu < b.cpu; });
        auto worst = std::max_element(times.begin(), times.end(),
                                      [&](auto &a, auto &b) { return excess(a) < excess(b); });
        std::printf("quickest run %.4f s CPU\n", base);
        std::printf("slowest run: %s, %ju bytes, %.4f s CPU\n", most->file.c_str(), most->size,
                    most->cpu);
        std::printf("slowest per byte beyond the quickest: %s, %ju bytes, %.4f s CPU, %.2f us per byte\n",
                    worst->file.c_str(), worst->size, worst->cpu, excess(*worst) * 1e6);
    }
    return broken > 0 ? 1 : 0;
}
