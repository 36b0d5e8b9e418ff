// Whole reads and writes on a descriptor, resumed after a signal: the
// request and reply pipes between the differential target and its fork
// servers. Header-only, so that the fork server, which is built from the
// converter's sources alone, can take it too.
#pragma once

#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace fdio {

// False when the descriptor ends or fails before n bytes have come.
inline bool readall(int fd, void *to, std::size_t n)
{
    auto *p = static_cast<char *>(to);
    while (n > 0) {
        ssize_t got = read(fd, p, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

inline bool writeall(int fd, const void *from, std::size_t n)
{
    const auto *p = static_cast<const char *>(from);
    while (n > 0) {
        ssize_t put = write(fd, p, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        p += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

} // namespace fdio
