// The differential fuzz target: two builds of the converter, a new one and
// a reference, run on the same input with the same options, and everything
// they show must be the same: standard output, standard error, the exit
// status (or the signal, or running out of time). The options come from the
// input's pixel aspect byte (see optionsfor), so the fuzzer varies them:
// -a, -e, -l, -s and settings of -c, -w and -h.
//
//   hostile_difffuzz [-k] [-q] NEW REFERENCE PATH...
//
// With one file, a difference aborts, so that the fuzzer keeps the input as a
// crash. With several files or folders, or with -k, every difference is
// printed, then a summary; the exit status is 1 when any was found. -q
// leaves out the runs per option set from the summary.
//
// HOSTILE_TIMEOUT_MS: how long a run may take (default 2000). A run of the
// reference that takes longer is not compared (the new build may well be
// quicker); one of the new build alone is a difference.
// HOSTILE_OUTPUT_MIB: the most standard output a run may write (default
// 256); both builds are stopped at the same byte, by SIGXFSZ, and compared
// up to it.
#include "input.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string shown(const hostile::outcome &o)
{
    if (o.timedout)
        return "out of time";
    if (o.signal != 0)
        return "signal " + std::to_string(o.signal);
    return "exit " + std::to_string(o.status);
}

// Empty when the two runs show the same, else the first thing that differs.
std::string compare(const hostile::outcome &a, const hostile::outcome &b)
{
    if (shown(a) != shown(b))
        return "new: " + shown(a) + ", reference: " + shown(b);
    if (a.err != b.err)
        return "standard error: new \"" + a.err + "\", reference \"" + b.err + "\"";
    if (a.out != b.out) {
        auto at = std::mismatch(a.out.begin(), a.out.end(), b.out.begin(), b.out.end());
        std::size_t pos = static_cast<std::size_t>(at.first - a.out.begin());
        return "standard output differs from byte " + std::to_string(pos) + " (new " +
               std::to_string(a.out.size()) + " bytes, reference " + std::to_string(b.out.size()) +
               ")";
    }
    return "";
}

} // namespace

int main(int argc, char **argv)
{
    bool quiet = false, keep = false;
    int opt;
    while ((opt = getopt(argc, argv, "kq")) != -1) {
        if (opt == 'k') {
            keep = true;
        } else if (opt == 'q') {
            quiet = true;
        } else {
            std::fprintf(stderr, "usage: hostile_difffuzz [-k] [-q] new reference path...\n");
            return 2;
        }
    }
    if (argc - optind < 3) {
        std::fprintf(stderr, "usage: hostile_difffuzz [-k] [-q] new reference path...\n");
        return 2;
    }
    const std::string fresh = argv[optind], reference = argv[optind + 1];
    const char *t = std::getenv("HOSTILE_TIMEOUT_MS");
    int timeout = t ? std::atoi(t) : 2000;
    const char *m = std::getenv("HOSTILE_OUTPUT_MIB");
    std::size_t limit = (m ? std::strtoul(m, nullptr, 10) : 256) << 20;

    std::vector<fs::path> files;
    for (int i = optind + 2; i < argc; i++) {
        fs::path p(argv[i]);
        if (fs::is_directory(p)) {
            for (auto &e : fs::directory_iterator(p))
                if (e.is_regular_file() && e.path().filename().string()[0] != '.')
                    files.push_back(e.path());
        } else {
            files.push_back(p);
        }
    }
    std::sort(files.begin(), files.end());
    const bool single = !keep && argc - optind == 3 && files.size() == 1 &&
                        !fs::is_directory(argv[optind + 2]);

    long runs = 0, differences = 0, slow = 0, accepted = 0;
    std::map<std::vector<std::string>, long> sets; // runs per option set
    auto one = [&](const fs::path &f) {
        gifw::bytes input = hostile::readbytes(f.string());
        std::vector<std::string> args = hostile::optionsfor(input).args();
        sets[args]++;
        args.push_back(f.string());
        hostile::outcome a = hostile::run(fresh, args, "", timeout, "", {}, limit);
        hostile::outcome b = hostile::run(reference, args, "", timeout, "", {}, limit);
        runs++;
        accepted += b.status == 0;
        if (b.timedout) {
            slow++;
            return;
        }
        std::string why = compare(a, b);
        if (why.empty())
            return;
        differences++;
        std::string line;
        for (std::size_t k = 0; k + 1 < args.size(); k++)
            line += args[k] + " ";
        std::printf("DIFFERENT %s (options: %s): %s\n", f.c_str(), line.c_str(), why.c_str());
        std::fflush(stdout);
        if (single)
            std::abort();
    };
    if (single) {
        // Under AFL++ the wrapper stays up for many inputs (persistent
        // mode); each pass reads the file anew.
#ifdef __AFL_HAVE_MANUAL_CONTROL
        while (__AFL_LOOP(10000))
#endif
            one(files[0]);
        return 0;
    }
    for (auto &f : files)
        one(f);
    if (!quiet)
        for (auto &[args, n] : sets) {
            std::string line;
            for (auto &a : args)
                line += a + " ";
            std::printf("  %ld runs with options: %s\n", n, line.empty() ? "(none)" : line.c_str());
        }
    std::printf("runs %ld, differences %ld, option sets %zu, accepted by the reference %ld, "
                "reference out of time %ld\n",
                runs, differences, sets.size(), accepted, slow);
    return differences > 0 ? 1 : 0;
}
