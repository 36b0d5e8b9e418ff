// Run the built converter as a user would: arguments, an input file or
// standard input, and everything it writes and its exit status.
#pragma once

#include "gifwrite.h"

#include <string>
#include <vector>

namespace gifw {

struct result {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;  // standard output
    std::string err;  // standard error
};

// Path of the converter under test (set by the build).
const char *program();

// Write bytes to a fresh file in the test's scratch folder; returns its path.
std::string tempfile(const bytes &data, const std::string &name = "in.gif");

// Run the converter with `args`; when `stdinfile` is not empty, standard
// input comes from that file, otherwise from /dev/null. Standard output
// goes to `stdoutfile` when given (and is then not captured).
result run(const std::vector<std::string> &args, const std::string &stdinfile = "",
           const std::string &stdoutfile = "");

// Convert a GIF held in memory: the file is named as the last argument.
result convert(const bytes &gif, std::vector<std::string> args = {});

// The document text a row of gray digits takes, as the converter writes it.
std::string rowtext(const std::vector<std::string> &digits);

} // namespace gifw
