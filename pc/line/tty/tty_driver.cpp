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
    if (intake_.look(now)) say_if_followed();
}

bool TtyLine::ask_driver(Nanos now) {
    // Once a check interval the driver is asked for its overrun counts,
    // where it keeps them: a request that also fails for a device gone.
    const bool check = now - last_check_ >= kCheckInterval;
    if (check) {
        last_check_ = now;
        if (!check_driver_overruns()) return false;
    }
    // A read that finds nothing in hand first waits for the driver's
    // pending input work, a few hundred microseconds in the middle of a
    // burst. While characters are being released (the line holds some and
    // read the driver a moment ago) that wait would hold them up, so then
    // only what is already in hand is read. A look after a pause as long as
    // the line gathers for (the program found no data and waited, or was
    // held up) reads at once: the driver has in hand what came meanwhile,
    // and a wait for the rest falls in the pause's lateness, which is
    // forgiven. Once the line has nothing left to release, waiting costs
    // nothing.
    if (intake_.holding() && intake_.since_last_read() < intake_.gathers_for(true) && unread() == 0)
        return false;
    if (read_driver(now)) return true;
    // A device that went away reads as empty, as a silent one does: one
    // that sends shows it is there by what it sends, one that does not
    // is asked once a check interval.
    if (check && !counts_available_) device_present();
    return false;
}

std::size_t TtyLine::unread() {
    int count = 0;
    ++driver_calls_;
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
    // As much as a tty's line discipline holds (4 KiB, of which it fills
    // one less), more than a gathering slice brings at any rate up to a
    // megabyte a second: a read that fills it may have left more behind,
    // one that does not has taken all there was.
    std::array<std::uint8_t, kLineDisciplineHolds> buffer;
    std::size_t total = 0;
    while (fd_ >= 0 && total < kMaxReadPerCall) {
        ++driver_calls_;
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

bool TtyLine::check_driver_overruns() {
    if (!counts_available_) return true;
    serial_icounter_struct counts{};
    ++driver_calls_;
    if (ioctl(fd_, TIOCGICOUNT, &counts) != 0) {
        // A hung-up device refuses every request with EIO; a
        // pseudo-terminal or a driver without counts refuses this one.
        if (errno == EIO) {
            lose_device(errno);
            return false;
        }
        counts_available_ = false;
        return true;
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
    return true;
}

std::optional<DriverCounts> TtyLine::driver_counts() {
    if (fd_ >= 0) check_driver_overruns();
    if (!ever_counted_) return std::nullopt;
    return counted_;
}

}  // namespace pc::tty_parts
