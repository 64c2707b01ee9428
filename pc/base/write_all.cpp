/*
 * Sends a buffer out in as many write(2) calls as it takes, starting again when a signal
 * interrupts one.
 */
#include "pc/base/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace pc {

bool write_all(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        // After 3 of 10 bytes, the next call starts at the fourth with 7 to go.
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

}  // namespace pc
