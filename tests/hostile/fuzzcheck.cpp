// The fuzz target: run the converter on one input file and check the
// promise, and when the run succeeded and giflib decodes the file too, each
// document's pixels against giflib's. A run that breaks either aborts, so
// the fuzzer keeps the input as a crash. The options come from the input's
// pixel aspect byte and background index (see optionsfor), so the fuzzer
// varies them, -a, -2, -3 and -r among them, and any replay of the file runs
// with the same ones. The converter is forked for each input; it inherits
// the fuzzer's coverage map through the environment, not its control pipes.
//
//   hostile_fuzzcheck FILE
//
// HOSTILE_PROGRAM: the converter to run, instead of the one of this build
// (a sanitized build of it, say).
// HOSTILE_TIMEOUT_MS: how long a run may take (default 5000).
// HOSTILE_RSS_MIB: when set, the peak resident set of the converter may not
// pass this many MiB plus the largest raster its headers declare.
#include "input.h"

#include <cstdio>
#include <cstdlib>
#include <malloc.h>

#ifndef HOSTILE_VORLANT
#error "HOSTILE_VORLANT must name the converter"
#endif

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: hostile_fuzzcheck file\n");
        return 2;
    }
    const char *t = std::getenv("HOSTILE_TIMEOUT_MS");
    int timeout = t ? std::atoi(t) : 5000;
    const char *p = std::getenv("HOSTILE_PROGRAM");
    const char *r = std::getenv("HOSTILE_RSS_MIB");
    // A child's peak resident set counts ours as it starts, so ours stays
    // small from input to input: every large block goes back to the system
    // when it is freed (without this, the allocator keeps raising the size
    // from which it does so).
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // Under AFL++ the wrapper stays up for many inputs (persistent mode):
    // each pass reads the file anew, and the converter is forked as before.
#ifdef __AFL_HAVE_MANUAL_CONTROL
    while (__AFL_LOOP(10000))
#endif
    {
        hostile::verdict v = hostile::runinput(p ? p : HOSTILE_VORLANT, argv[1], timeout);
        const hostile::outcome &o = v.run;
        std::string broken = v.broken;
        if (broken.empty() && r != nullptr) {
            hostile::documents d = hostile::readdocuments(o.out, v.options);
            double limit = std::atof(r) * 1024 + d.largestraster / 1024;
            if (static_cast<double>(o.maxrsskib) > limit)
                broken = "peak resident set " + std::to_string(o.maxrsskib) + " KiB";
        }
        if (!broken.empty()) {
            std::fprintf(stderr, "hostile_fuzzcheck: %s: %s\n", argv[1], broken.c_str());
            std::abort();
        }
    }
    return 0;
}
