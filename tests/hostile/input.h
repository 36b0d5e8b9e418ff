// One input file as the fuzz wrapper, the replay of a queue and the
// regression test run it: with the options its own bytes pick
// (optionsfor), checked against the promise with the version rule and,
// when the run succeeded, against giflib's pixels.
#pragma once

#include "pixels.h"

#include <string>
#include <vector>

namespace hostile {

struct verdict {
    settings options;
    outcome run;
    pixelcheck pixels;
    std::string broken; // empty when the run kept the promise and its pixels are right
};

verdict runinput(const std::string &program, const std::string &path, int timeoutms,
                 const std::vector<std::string> &env = {});

// The bytes of a file.
gifw::bytes readbytes(const std::string &path);

} // namespace hostile
