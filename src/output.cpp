// vorlant: the output file of -o, written whole or not at all. The run
// writes a temporary file beside it, in the same folder, through standard
// output's descriptor; a run that ends well renames it over the file in
// one step, and a run that fails, or that SIGTERM, SIGINT or SIGHUP ends,
// removes it, so that an existing file stays as it was.
//
// A name that exists and is no regular file (a device such as /dev/null,
// a pipe) is written as the shell's ">" writes it: there is nothing to
// replace it with.
#include "vorlant.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// The file named by -o, or empty; and the temporary file's name while it
// exists, else empty: a fixed array, so that fatal and the signal handler
// remove it without allocating.
static std::string target;
static char temporary[4096];

bool dropoutput()
{
    if (temporary[0] == '\0')
        return false;
    unlink(temporary);
    temporary[0] = '\0';
    return true;
}

extern "C" void interrupted(int sig)
{
    dropoutput();
    std::signal(sig, SIG_DFL);
    raise(sig);
}

static constexpr int endings[] = {SIGTERM, SIGINT, SIGHUP};

void openoutput(const char *name)
{
    target = name;
    struct stat st {};
    bool exists = stat(name, &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        int fd = open(name, O_WRONLY | O_TRUNC);
        if (fd < 0)
            fatalfile(name, std::strerror(errno));
        dup2(fd, STDOUT_FILENO);
        close(fd);
        return;
    }

    // .NAME.XXXXXX in the folder of NAME.
    std::string path = name;
    std::size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string pattern = folder + "." + base + ".XXXXXX";
    if (pattern.size() >= sizeof temporary)
        fatalfile(name, std::strerror(ENAMETOOLONG));

    // The signals wait until the name is in place and they remove it.
    sigset_t block, before;
    sigemptyset(&block);
    for (int sig : endings)
        sigaddset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, &before);
    std::memcpy(temporary, pattern.c_str(), pattern.size() + 1);
    int fd = mkstemp(temporary);
    if (fd < 0) {
        int err = errno;
        temporary[0] = '\0';
        sigprocmask(SIG_SETMASK, &before, nullptr);
        fatalfile(name, std::strerror(err));
    }
    for (int sig : endings) {
        struct sigaction ending {};
        ending.sa_handler = interrupted;
        sigemptyset(&ending.sa_mask);
        sigaction(sig, &ending, nullptr);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);

    // The mode a new file gets (0666 less the umask), or the mode of the
    // file it replaces, as ">" leaves it.
    mode_t mode = 0;
    if (exists) {
        mode = st.st_mode & 0777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);
    dup2(fd, STDOUT_FILENO);
    close(fd);
}

void closeoutput()
{
    if (temporary[0] == '\0')
        return;
    if (fsync(STDOUT_FILENO) != 0)
        writefailed(target.c_str());
    if (std::rename(temporary, target.c_str()) != 0)
        fatalfile(target.c_str(), std::strerror(errno));
    temporary[0] = '\0';
}
