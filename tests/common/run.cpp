/*
 * Runs the converter as a child process and hands back its exit status and what it wrote. Captured
 * output passes through files in one scratch folder per test process, made on first use and
 * removed at exit. Those files keep fixed names, so a later run overwrites an earlier one's; the
 * result therefore holds copies of the text.
 */
#include "run.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#ifndef VORLANT_BIN
#error "VORLANT_BIN must name the converter"
#endif

namespace gifw {

const char *program()
{
    return VORLANT_BIN;
}

static std::string scratch()
{
    static std::string dir;
    if (dir.empty()) {
        const char *base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vorlant-test-XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        dir = tmpl;
        // Registered after dir is constructed, so the handler runs before dir is destroyed.
        std::atexit([] { std::system(("rm -rf '" + dir + "'").c_str()); });
    }
    return dir;
}

std::string tempfile(const bytes &data, const std::string &name)
{
    std::string path = scratch() + "/" + name;
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
    return path;
}

static std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

result run(const std::vector<std::string> &args, const std::string &stdinfile,
           const std::string &stdoutfile)
{
    std::string outpath = stdoutfile.empty() ? scratch() + "/stdout" : stdoutfile;
    std::string errpath = scratch() + "/stderr";
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in = open(stdinfile.empty() ? "/dev/null" : stdinfile.c_str(), O_RDONLY);
        int out = open(outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // _exit skips the atexit handlers inherited through fork; a plain exit here would delete
        // the scratch folder the parent still reads from.
        if (in < 0 || out < 0 || err < 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char *> argv{const_cast<char *>(program())};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result r;
    // A child killed by signal 11 gives 139; 127 can also mean that an open or the exec failed in
    // the child.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (stdoutfile.empty())
        r.out = slurp(outpath);
    r.err = slurp(errpath);
    return r;
}

result convert(const bytes &gif, std::vector<std::string> args)
{
    args.push_back(tempfile(gif));
    return run(args);
}

std::string rowtext(const std::vector<std::string> &digits)
{
    std::string out;
    for (std::size_t i = 0; i < digits.size(); i++) {
        // True at 0 as well, so the text starts with a newline: 41 entries give a line of 40 and a
        // line of 1, and no entries give a lone newline.
        if (i % 40 == 0)
            out += '\n';
        out += digits[i];
    }
    return out + '\n';
}

} // namespace gifw
