#include "input.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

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
            files.push_back(p);
        }
    }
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
    args = pdfargs(v.options);
    args.push_back(path);
    v.pdfrun = run(program, args, "", timeoutms, "", env);
    pdfread::file pdf;
    v.broken = checkpdf(v.pdfrun, v.run, v.options, &pdf);
    if (v.broken.empty() && v.pdfrun.status == 0) {
        v.pdfpixels = pdfpixels(input, pdf, v.options);
        v.broken = v.pdfpixels.fault;
    }
    return v;
}

} // namespace hostile
