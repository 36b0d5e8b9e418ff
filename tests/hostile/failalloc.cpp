// A test-only allocation-failure shim, loaded into the converter alone
// with LD_PRELOAD: the heap runs out at a chosen allocation, so that the
// tests can show what a run does when memory is exhausted there.
//
// The allocations counted are those of malloc, calloc, realloc and the
// aligned ones (operator new, zlib and the C library go through them)
// made after the shim is loaded, whose size lies in FAILALLOC_MIN to
// FAILALLOC_MAX bytes (0 to any, unset). The FAILALLOC_AT-th of them
// (from 1; unset or 0: none) returns null, and with FAILALLOC_ON=1 every
// one after it as well. FAILALLOC_COUNT names a file that a run which
// exits normally leaves the count of them in, in decimal.
//
// glibc's own entry points allocate; the shim calls them, never anything
// that allocates itself.
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void *__libc_memalign(std::size_t, std::size_t);
}

namespace {

std::atomic<bool> armed{false};
std::atomic<std::uint64_t> counted{0};
std::uint64_t failat = 0;
bool from = false;
std::size_t least = 0, most = SIZE_MAX;
const char *countfile = nullptr;

std::uint64_t number(const char *name, std::uint64_t otherwise)
{
    const char *text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return otherwise;
    std::uint64_t v = 0;
    for (; *text >= '0' && *text <= '9'; text++)
        v = v * 10 + static_cast<std::uint64_t>(*text - '0');
    return v;
}

__attribute__((constructor)) void arm()
{
    failat = number("FAILALLOC_AT", 0);
    from = number("FAILALLOC_ON", 0) != 0;
    least = static_cast<std::size_t>(number("FAILALLOC_MIN", 0));
    most = static_cast<std::size_t>(number("FAILALLOC_MAX", SIZE_MAX));
    countfile = std::getenv("FAILALLOC_COUNT");
    armed = true;
}

__attribute__((destructor)) void report()
{
    armed = false;
    if (countfile == nullptr)
        return;
    int fd = open(countfile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return;
    char text[24];
    char *end = text + sizeof text, *p = end;
    std::uint64_t v = counted;
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    (void)!write(fd, p, static_cast<std::size_t>(end - p));
    close(fd);
}

// Whether the allocation of n bytes is the one, or one of those, to fail.
bool fails(std::size_t n)
{
    if (!armed || n < least || n > most)
        return false;
    std::uint64_t k = ++counted;
    if (failat == 0 || k < failat || (k > failat && !from))
        return false;
    errno = ENOMEM;
    return true;
}

} // namespace

extern "C" {

void *malloc(std::size_t n)
{
    return fails(n) ? nullptr : __libc_malloc(n);
}

void *calloc(std::size_t count, std::size_t size)
{
    return fails(count * size) ? nullptr : __libc_calloc(count, size);
}

void *realloc(void *p, std::size_t n)
{
    return fails(n) ? nullptr : __libc_realloc(p, n);
}

void *memalign(std::size_t align, std::size_t n)
{
    return fails(n) ? nullptr : __libc_memalign(align, n);
}

void *aligned_alloc(std::size_t align, std::size_t n)
{
    return fails(n) ? nullptr : __libc_memalign(align, n);
}

int posix_memalign(void **p, std::size_t align, std::size_t n)
{
    if (fails(n))
        return ENOMEM;
    void *q = __libc_memalign(align, n);
    if (q == nullptr)
        return ENOMEM;
    *p = q;
    return 0;
}

} // extern "C"
