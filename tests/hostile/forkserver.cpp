// A converter that starts once and runs many times, for the differential
// fuzz target (difffuzz.cpp): linked with the converter's own sources,
// compiled with their main renamed vorlantmain, it waits for requests and
// forks for each, so that a run costs a fork and not a fork and an exec.
// Each run starts from the state the program has before its main, as a
// fresh process does, and ends as the program ends it.
//
// Descriptors: 3 requests in, 4 replies out, 5 and 6 the files that become
// standard output and standard error of every run (the client empties them
// before each); standard input is what the server has, /dev/null. A request:
// the most bytes a run may write to a file (u64, 0: no limit), the number
// of arguments (u32), then each as its length (u32) and its bytes, the
// program name first. The reply: the process id of the run (i32), then,
// once it has ended, its wait status (i32); -1 and -1 when no process could
// be made. The server ends with its input.
#include "fdio.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

int vorlantmain(int argc, char **argv);

int main()
{
    // The server dies with its client, and every run with the server.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;) {
        std::uint64_t limit = 0;
        std::uint32_t count = 0;
        if (!fdio::readall(3, &limit, sizeof limit) || !fdio::readall(3, &count, sizeof count) || count == 0 ||
            count > 1000)
            return 0;
        std::vector<std::string> args(count);
        for (auto &a : args) {
            std::uint32_t length = 0;
            if (!fdio::readall(3, &length, sizeof length) || length > (1u << 20))
                return 0;
            a.resize(length);
            if (!fdio::readall(3, a.data(), length))
                return 0;
        }
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(5, 1);
            dup2(6, 2);
            close_range(3, ~0U, 0);
            if (limit > 0) {
                rlimit size{limit, limit};
                setrlimit(RLIMIT_FSIZE, &size);
            }
            std::exit(vorlantmain(static_cast<int>(count), argv.data()));
        }
        std::int32_t id = pid;
        if (!fdio::writeall(4, &id, sizeof id))
            return 0;
        int status = -1; // no run
        if (pid > 0)
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
                ;
        std::int32_t reply = status;
        if (!fdio::writeall(4, &reply, sizeof reply))
            return 0;
    }
}
