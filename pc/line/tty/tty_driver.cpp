// The tty line reads its driver: what it holds, when that is worth a system
// call, and its own overrun counts.
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <span>

#include "pc/line/tty/tty_line_parts.h"

namespace pc::tty_parts {

void TtyLine::pull(Nanos now) {
    if (fd_ < 0) {
        if (now < next_reopen_) return;
        next_reopen_ = now + kReopenInterval;
        if (!reopen()) return;
    }
    // What the driver holds, when it is worth a system call. The time a
    // read that brings characters takes (a large one and its decoding take
    // a good part of a millisecond) is the stand-in PC's: the line's clock
    // forgives it, so that the characters already due do not land on each
    // other while the program waits for it.
    intake_.take_in(now, [this](Nanos at) { return ask_driver(at); });
    if (fd_ < 0) next_reopen_ = now + kReopenInterval;
    intake_.look(now);
    say_if_followed();
}

bool TtyLine::ask_driver(Nanos now) {
    const bool holding = intake_.holding();
    if (now - last_check_ >= kCheckInterval) {
        last_check_ = now;
        if (!device_present()) return false;
        check_driver_overruns();
    }
    // A read that finds nothing in hand first waits for the driver's
    // pending input work, a few hundred microseconds in the middle of a
    // burst. While characters are being released that wait would hold
    // them up, so then only what is already in hand is read; once the
    // line has nothing left to release, waiting costs nothing.
    if (holding && unread() == 0) return false;
    return read_driver(now);
}

std::size_t TtyLine::unread() {
    int count = 0;
    if (ioctl(fd_, FIONREAD, &count) != 0) {
        lose_device(errno);
        return 0;
    }
    return count > 0 ? std::size_t(count) : 0;
}

bool TtyLine::device_present() {
    unread();
    return fd_ >= 0;
}

bool TtyLine::read_driver(Nanos now) {
    std::array<std::uint8_t, 4096> buffer;
    std::size_t total = 0;
    while (fd_ >= 0 && total < kMaxReadPerCall) {
        const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) lose_device(errno);
        if (got <= 0) break;  // a tty read of 0 means nothing there, not the end
        total += std::size_t(got);
        decoder_.feed(std::span<const std::uint8_t>(buffer.data(), std::size_t(got)),
                      [&](const DecodedChar& c) {
                          intake_.add(c.kind, c.value, std::exchange(lost_next_, false));
                      });
        if (std::size_t(got) < buffer.size()) break;
    }
    if (!intake_.arrive(now)) return false;
    say_if_followed();
    return true;
}

void TtyLine::check_driver_overruns() {
    if (!counts_available_) return;
    serial_icounter_struct counts{};
    if (ioctl(fd_, TIOCGICOUNT, &counts) != 0) {
        counts_available_ = false;  // a pseudo-terminal or a driver without counts
        return;
    }
    const std::uint32_t lost = std::uint32_t(counts.overrun) + std::uint32_t(counts.buf_overrun);
    const std::uint32_t breaks = std::uint32_t(counts.brk);
    if (have_counts_ && lost != driver_lost_) lost_next_ = true;
    // The driver counts from its port's start; ours from our open.
    if (have_counts_) {
        counted_.overruns += std::uint32_t(lost - driver_lost_);
        counted_.breaks += std::uint32_t(breaks - driver_breaks_);
    }
    driver_lost_ = lost;
    driver_breaks_ = breaks;
    have_counts_ = true;
    ever_counted_ = true;
}

std::optional<DriverCounts> TtyLine::driver_counts() {
    if (fd_ >= 0) check_driver_overruns();
    if (!ever_counted_) return std::nullopt;
    return counted_;
}

}  // namespace pc::tty_parts
