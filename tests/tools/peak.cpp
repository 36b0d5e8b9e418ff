// peak KIBFILE PROGRAM [ARGUMENT...]: run the program and write its peak
// resident memory, in KiB, to KIBFILE; exit as it exits. A process forked
// from a large one starts out with the pages of that one counted as its
// own, and its peak keeps them after it runs another program: run from
// this small process, the peak is the program's.
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fputs("usage: peak KIBFILE PROGRAM [ARGUMENT...]\n", stderr);
        return 127;
    }
    pid_t pid = fork();
    if (pid < 0)
        return 127;
    if (pid == 0) {
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    rusage use{};
    if (wait4(pid, &status, 0, &use) < 0)
        return 127;
    std::FILE *f = std::fopen(argv[1], "w");
    if (f == nullptr || std::fprintf(f, "%ld\n", use.ru_maxrss) < 0 || std::fclose(f) != 0)
        return 127;
    if (WIFSIGNALED(status)) {
        std::signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}
