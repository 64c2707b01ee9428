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

namespace {
// Static thread-local storage (this library is linked into the program), so
// reading it in a signal handler allocates nothing.
constinit thread_local bool t_output_write = false;
}  // namespace

bool write_output(int fd, const void* data, std::size_t size) {
    t_output_write = true;
    const bool written = write_all(fd, data, size);
    t_output_write = false;
    return written;
}

bool in_output_write() { return t_output_write; }

}  // namespace pc
