/*
 * Runs the converter on one input several times and stops at the first broken promise, which it
 * returns as text in `broken`; an empty string lets the next stage go on. The PostScript run comes
 * first because its outcome is what the PDF run is checked against, and the PDF run's outcome is
 * in turn what the -o run is checked against. A nonzero exit is not itself a fault: such a run
 * skips the pixel comparison but still goes through the later stages.
 */
#include "input.h"

#include "run.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <stdlib.h>

namespace hostile {

std::vector<std::filesystem::path> inputfiles(char **first, char **last)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    for (; first != last; first++) {
        fs::path p(*first);
        if (fs::is_directory(p)) {
            for (auto &e : fs::directory_iterator(p))
                if (e.is_regular_file() && e.path().filename().string()[0] != '.')
                    files.push_back(e.path());
        } else {
            // A path that is no directory is kept even if it does not exist; readbytes throws on
            // it later.
            files.push_back(p);
        }
    }
    // Directory iteration has no set order, so sorting makes runs repeatable; it also drops the
    // order of the arguments.
    std::sort(files.begin(), files.end());
    return files;
}

gifw::bytes readbytes(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + path);
    return gifw::bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

pdfverdict runpdf(const std::string &program, const std::string &path, const gifw::bytes &input,
                  const outcome &ps, const settings &s, int timeoutms,
                  const std::vector<std::string> &env)
{
    pdfverdict p;
    std::vector<std::string> args = pdfargs(s);
    args.push_back(path);
    p.run = run(program, args, "", timeoutms, "", env);
    pdfread::file pdf;
    // Must come before pdfpixels, which reads the `pdf` passed here.
    p.broken = checkpdf(p.run, ps, s, &pdf);
    // The file a failure left is whole to qpdf too.
    if (p.broken.empty() && p.run.status != 0 && !p.run.out.empty()) {
        std::string file = gifw::tempfile(gifw::bytes(p.run.out.begin(), p.run.out.end()), "failed.pdf");
        outcome q = run("/usr/bin/qpdf", {"--check", file}, "", timeoutms);
        if (q.status != 0 || q.out.find("No syntax or stream encoding errors found") == std::string::npos ||
            q.out.find("WARNING") != std::string::npos || !q.err.empty())
            p.broken = "PDF: qpdf --check after the failure: " + q.out + q.err;
    }
    if (p.broken.empty() && p.run.status == 0) {
        p.pixels = pdfpixels(input, pdf, s);
        p.broken = p.pixels.fault;
    }
    return p;
}

std::string runoutput(const std::string &program, const std::vector<std::string> &args,
                      const outcome &plain, bool existing, int timeoutms,
                      const std::vector<std::string> &env)
{
    namespace fs = std::filesystem;
    std::string folder = (fs::temp_directory_path() / "vorlant-output-XXXXXX").string();
    // mkdtemp replaces the X's inside `folder` itself, so `file` can only be built afterwards.
    if (mkdtemp(folder.data()) == nullptr)
        throw std::runtime_error("cannot make a folder for -o");
    std::string file = folder + "/out";
    const std::string before = "the file as it was\n";
    // The temporary stream closes at the end of this statement, so the old bytes are written
    // before the converter starts.
    if (existing)
        std::ofstream(file, std::ios::binary) << before;
    std::vector<std::string> with = args;
    // Goes in before the last argument, so {"-2", "a.gif"} becomes {"-2", "-o", file, "a.gif"};
    // `args` must not be empty.
    with.insert(with.end() - 1, {"-o", file});
    outcome o = run(program, with, "", timeoutms, "", env);
    std::string broken = checkoutput(o, plain, file, existing ? &before : nullptr);
    fs::remove_all(folder);
    return broken;
}

verdict runinput(const std::string &program, const std::string &path, int timeoutms,
                 const std::vector<std::string> &env)
{
    verdict v;
    gifw::bytes input = readbytes(path);
    v.options = optionsfor(input);
    std::vector<std::string> args = v.options.args();
    args.push_back(path);
    v.run = run(program, args, "", timeoutms, "", env);
    v.broken = check(v.run, v.options, &input);
    if (v.broken.empty() && v.run.status == 0) {
        v.pixels = pixels(input, v.run.out, v.options);
        v.broken = v.pixels.fault;
    }
    if (!v.broken.empty())
        return v;
    pdfverdict p = runpdf(program, path, input, v.run, v.options, timeoutms, env);
    v.pdfrun = p.run;
    v.pdfpixels = p.pixels;
    v.broken = p.broken;
    if (v.broken.empty()) {
        std::vector<std::string> args = pdfargs(v.options);
        args.push_back(path);
        // Parity depends on the input alone, so a replay makes the same choice: 10 bytes start
        // with an older file, 11 without.
        v.broken = runoutput(program, args, v.pdfrun, input.size() % 2 == 0, timeoutms, env);
    }
    return v;
}

} // namespace hostile
