// The differential fuzz target: two builds of the converter, a new one and
// a reference, run on the same input with the same options, and everything
// they show must be the same: standard output, standard error, the exit
// status (or the signal, or running out of time). The options come from the
// input's pixel aspect byte and background index (see optionsfor), so the
// fuzzer varies them: -a, -e, -l, -s, settings of -c, -w and -h, -2 and -3,
// and -r.
//
//   hostile_difffuzz [-k] [-q] [-N] [-R] [-1] [-g] [-A ARG]... NEW REFERENCE PATH...
//
// With one file, a difference aborts, so that the fuzzer keeps the input as a
// crash. With several files or folders, or with -k, every difference is
// printed, then a summary; the exit status is 1 when any was found. -q
// leaves out the runs per option set from the summary. -N: the new build is
// a fork server (forkserver.cpp), started once and asked for every run; -R:
// the reference is one. Otherwise each run is a fork and an exec. -1: every
// input runs with the default documents, leaving out the -2, -3 or -r its
// background index picks (for a reference from before the compact
// documents). -g: every input runs in gray, leaving out the -r its
// background index picks and keeping its level, so that -r alone gives the
// default document (for a reference from before -r). -A OPTION: OPTION
// after the file operand in every run of the new build, and before it in
// the reference's: options after the file count as before it. -F FILE:
// FILE as a second file operand in every run of the new build: its
// documents follow those of the input, each exactly as a run of the
// reference on that file alone writes them; the run ends as the first of
// the two that fails, whose message then names its file.
//
// HOSTILE_TIMEOUT_MS: how long a run may take (default 2000). A run of the
// reference that takes longer is not compared (the new build may well be
// quicker); one of the new build alone is a difference.
// HOSTILE_OUTPUT_MIB: the most standard output a run may write (default
// 256); both builds are stopped at the same byte, by SIGXFSZ, and compared
// up to it.
#include "fdio.h"
#include "input.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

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

std::string contents(int fd)
{
    struct stat st {};
    fstat(fd, &st);
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t got = pread(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    text.resize(done);
    return text;
}

// One build of the converter: run by fork and exec, or as a fork server.
class side {
public:
    side(std::string program, bool served) : program_(std::move(program)), served_(served) {}

    hostile::outcome run(const std::vector<std::string> &args, int timeoutms, std::size_t limit)
    {
        if (!served_)
            return hostile::run(program_, args, "", timeoutms, "", {}, limit);
        for (int attempt = 0;; attempt++) {
            if (server_ < 0)
                start();
            hostile::outcome o;
            if (ask(args, timeoutms, limit, o))
                return o;
            // The server is gone: start it anew, once.
            stop();
            if (attempt > 0)
                throw std::runtime_error("the fork server " + program_ + " does not answer");
        }
    }

private:
    void start()
    {
        int in[2], back[2];
        out_ = memfd_create("stdout", 0);
        err_ = memfd_create("stderr", 0);
        if (out_ < 0 || err_ < 0 || pipe(in) < 0 || pipe(back) < 0)
            throw std::runtime_error("cannot make the fork server's descriptors");
        // Above the ones the server gets, so that arranging them clobbers none.
        int fds[4] = {in[0], back[1], out_, err_};
        for (int &fd : fds)
            fd = fcntl(fd, F_DUPFD_CLOEXEC, 10);
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        char *argv[] = {const_cast<char *>(program_.c_str()), nullptr};
        pid_t parent = getpid();
        pid_t pid = vfork();
        if (pid == 0) {
            if (getppid() != parent)
                _exit(127);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            for (int k = 0; k < 4; k++)
                dup2(fds[k], 3 + k);
            close_range(7, ~0U, 0);
            execve(program_.c_str(), argv, environ);
            _exit(127);
        }
        for (int fd : fds)
            close(fd);
        close(null);
        close(in[0]);
        close(back[1]);
        if (pid < 0)
            throw std::runtime_error("cannot start the fork server");
        server_ = pid;
        requests_ = in[1];
        replies_ = back[0];
    }

    void stop()
    {
        if (server_ > 0) {
            kill(server_, SIGKILL);
            waitpid(server_, nullptr, 0);
        }
        for (int fd : {requests_, replies_, out_, err_})
            if (fd >= 0)
                close(fd);
        server_ = requests_ = replies_ = out_ = err_ = -1;
    }

    bool ask(const std::vector<std::string> &args, int timeoutms, std::size_t limit,
             hostile::outcome &o)
    {
        if (ftruncate(out_, 0) < 0 || ftruncate(err_, 0) < 0)
            return false;
        lseek(out_, 0, SEEK_SET);
        lseek(err_, 0, SEEK_SET);
        std::string request;
        auto put = [&](const void *p, std::size_t n) { request.append(static_cast<const char *>(p), n); };
        std::uint64_t most = limit;
        auto count = static_cast<std::uint32_t>(args.size() + 1);
        put(&most, sizeof most);
        put(&count, sizeof count);
        auto text = [&](const std::string &a) {
            auto n = static_cast<std::uint32_t>(a.size());
            put(&n, sizeof n);
            put(a.data(), a.size());
        };
        text(program_);
        for (const auto &a : args)
            text(a);
        if (write(requests_, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
            return false;
        std::int32_t pid = 0, status = 0;
        if (!fdio::readall(replies_, &pid, sizeof pid))
            return false;
        pollfd pf{replies_, POLLIN, 0};
        int ready;
        do
            ready = poll(&pf, 1, timeoutms);
        while (ready < 0 && errno == EINTR);
        if (ready == 0 && pid > 0) {
            kill(pid, SIGKILL);
            o.timedout = true;
        }
        if (!fdio::readall(replies_, &status, sizeof status) || pid <= 0)
            return false;
        if (WIFEXITED(status))
            o.status = WEXITSTATUS(status);
        else if (WIFSIGNALED(status) && !o.timedout)
            o.signal = WTERMSIG(status);
        o.out = contents(out_);
        o.err = contents(err_);
        return true;
    }

    std::string program_;
    bool served_;
    pid_t server_ = -1;
    int requests_ = -1, replies_ = -1, out_ = -1, err_ = -1;
};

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
    bool quiet = false, keep = false, newserved = false, refserved = false, plain = false,
         gray = false;
    std::vector<std::string> after; // of -A
    std::vector<std::string> later; // of -F
    const char *usage =
        "usage: hostile_difffuzz [-k] [-q] [-N] [-R] [-1] [-g] [-A option]... [-F file]... new reference path...\n";
    int opt;
    while ((opt = getopt(argc, argv, "kqNR1gA:F:")) != -1) {
        switch (opt) {
        case 'k': keep = true; break;
        case 'q': quiet = true; break;
        case 'N': newserved = true; break;
        case 'R': refserved = true; break;
        case '1': plain = true; break;
        case 'g': gray = true; break;
        case 'A': after.push_back(optarg); break;
        case 'F': later.push_back(optarg); break;
        default: std::fputs(usage, stderr); return 2;
        }
    }
    if (argc - optind < 3) {
        std::fputs(usage, stderr);
        return 2;
    }
    // A fork server gone does not end the wrapper with it.
    std::signal(SIGPIPE, SIG_IGN);
    side fresh(argv[optind], newserved), reference(argv[optind + 1], refserved);
    const char *t = std::getenv("HOSTILE_TIMEOUT_MS");
    int timeout = t ? std::atoi(t) : 2000;
    const char *m = std::getenv("HOSTILE_OUTPUT_MIB");
    std::size_t limit = (m ? std::strtoul(m, nullptr, 10) : 256) << 20;

    std::vector<fs::path> files = hostile::inputfiles(argv + optind + 2, argv + argc);
    const bool single = !keep && argc - optind == 3 && files.size() == 1 &&
                        !fs::is_directory(argv[optind + 2]);

    long runs = 0, differences = 0, slow = 0, accepted = 0;
    std::map<std::vector<std::string>, long> sets; // runs per option set
    auto one = [&](const fs::path &f) {
        gifw::bytes input = hostile::readbytes(f.string());
        hostile::settings options = hostile::optionsfor(input);
        if (gray && options.impliedlevel)
            options.level = 1;
        if (gray || plain)
            options.color = options.impliedlevel = false;
        if (plain)
            options.level = 1;
        std::vector<std::string> args = options.args();
        sets[args]++;
        std::vector<std::string> more = args;
        args.insert(args.end(), after.begin(), after.end());
        args.push_back(f.string());
        more.push_back(f.string());
        more.insert(more.end(), after.begin(), after.end());
        more.insert(more.end(), later.begin(), later.end());
        hostile::outcome a = fresh.run(more, timeout, limit);
        hostile::outcome b = reference.run(args, timeout, limit);
        runs++;
        accepted += b.status == 0;
        if (b.timedout) {
            slow++;
            return;
        }
        // With several files the reference's runs of each alone, one after
        // the other to the first that fails, whose message names its file
        // (once: a damaged file's line names it already).
        if (!later.empty()) {
            auto named = [](hostile::outcome &o, const std::string &file) {
                const std::string lead = "vorlant: ";
                if (o.status != 0 && o.err.compare(0, lead.size() + file.size() + 2, lead + file + ": ") != 0 &&
                    o.err.compare(0, lead.size(), lead) == 0)
                    o.err = lead + file + ": " + o.err.substr(lead.size());
            };
            named(b, f.string());
            for (std::size_t k = 0; k < later.size() && b.status == 0 && !b.timedout; k++) {
                std::vector<std::string> alone = args;
                alone.back() = later[k];
                hostile::outcome c = reference.run(alone, timeout, limit);
                named(c, later[k]);
                c.out = b.out + c.out;
                b = c;
            }
            if (b.timedout) {
                slow++;
                return;
            }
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
