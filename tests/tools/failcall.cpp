// A test-only shim, loaded into the converter alone with LD_PRELOAD: the
// system call FAILCALL names fails, fsync with EIO (a disk that cannot
// write the file back) and rename with EPERM (a file made immutable), so
// that the tests can show what -o does when the last steps of its file
// fail. Any other call, or FAILCALL unset, goes to the C library.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace {

bool failing(const char *call)
{
    const char *name = std::getenv("FAILCALL");
    return name != nullptr && std::strcmp(name, call) == 0;
}

} // namespace

extern "C" int fsync(int fd)
{
    if (failing("fsync")) {
        errno = EIO;
        return -1;
    }
    auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

extern "C" int rename(const char *from, const char *to)
{
    if (failing("rename")) {
        errno = EPERM;
        return -1;
    }
    auto real = reinterpret_cast<int (*)(const char *, const char *)>(dlsym(RTLD_NEXT, "rename"));
    return real(from, to);
}
