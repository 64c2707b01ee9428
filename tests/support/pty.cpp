/*
 * Plays a device on the master side of a pseudo-terminal and watches what the slave side does. The
 * constructor opens the master and records the slave's path, or leaves a reason in problem_. The
 * writing methods wait or return at once depending on whether make_raw_nonblocking was called on
 * the shared master_. The state of the far end is read through master_ too, but the count of
 * unread bytes needs probe_, so open_probe has to succeed before held or wait_until_held can
 * report anything.
 */
#include "support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace support {

Pty::Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
        problem_ = std::string("no pseudo-terminal: ") + std::strerror(errno);
        return;
    }
    slave_ = name;
}

Pty::~Pty() { unplug(); }

// Resetting both to -1 makes a second call, such as the destructor's, harmless: it cannot close a
// number since reused elsewhere.
void Pty::unplug() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
    if (probe_ >= 0) ::close(probe_);
    probe_ = -1;
}

bool Pty::send(std::uint8_t byte) const { return ::write(master_, &byte, 1) == 1; }

// Needs a non-blocking master to keep to the limit, which is checked only between writes.
std::size_t Pty::send_all(const std::vector<std::uint8_t>& bytes,
                          std::chrono::milliseconds limit) const {
    std::size_t done = 0;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (done < bytes.size() && std::chrono::steady_clock::now() < end) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += std::size_t(n);
        } else {
            // Waits at most 10 ms for room, so the time limit is looked at again even if the
            // reader never reads.
            pollfd p{master_, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
    }
    return done;
}

std::size_t Pty::offer(const std::uint8_t* data, std::size_t size) const {
    const ssize_t n = ::write(master_, data, size);
    return n > 0 ? std::size_t(n) : 0;
}

void Pty::make_raw_nonblocking() const {
    termios raw{};
    tcgetattr(master_, &raw);
    cfmakeraw(&raw);
    tcsetattr(master_, TCSANOW, &raw);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

bool Pty::far_end_raw() const {
    termios t{};
    // On Linux the master reports the slave's settings. cfmakeraw clears PARMRK, so
    // make_raw_nonblocking alone does not satisfy this; the far end must have set the flag.
    return tcgetattr(master_, &t) == 0 && !(t.c_lflag & ICANON) && (t.c_iflag & PARMRK);
}

bool Pty::wait_until_raw(std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (far_end_raw()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

bool Pty::hung_up() const {
    // No events are asked for because poll reports POLLHUP regardless. An open probe_ counts as a
    // user of the slave and keeps this false.
    pollfd p{master_, 0, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
}

bool Pty::open_probe() {
    if (probe_ < 0 && ok()) probe_ = ::open(slave_.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (probe_ < 0) problem_ = slave_ + ": " + std::strerror(errno);
    return probe_ >= 0;
}

std::size_t Pty::held() const {
    int count = 0;
    return probe_ >= 0 && ::ioctl(probe_, FIONREAD, &count) == 0 && count > 0 ? std::size_t(count)
                                                                              : 0;
}

bool Pty::wait_until_held(std::size_t count, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (held() < count) {
        // Without a probe held() stays 0, so waiting out the limit would be pointless.
        if (probe_ < 0 || std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

}  // namespace support
