// The real tty line: reading the driver, pacing, overrun and modem lines.
#include "pc/line/tty_line.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <utility>

#include "pc/line/device_open.h"
#include "pc/line/parmrk_decoder.h"
#include "pc/line/serial_devices.h"
#include "pc/line/tty_mode.h"

namespace pc {
namespace {

// How often to look at the driver while the line still has a character that
// is not due: often enough that arrival times stay true to a tenth of a
// millisecond, rarely enough that a tight status loop costs no system calls.
constexpr Nanos kReadInterval = 100 * kMicro;
// How often to ask the driver whether the device is still there and for its
// overrun counts.
constexpr Nanos kCheckInterval = 10 * kMilli;
// How often to look for a lost device again: soon enough that a replugged
// adapter is back before the operator wonders, rarely enough that a device
// that stays away costs nothing.
constexpr Nanos kReopenInterval = 500 * kMilli;
// The longest backlog kept, at least: one second of line time or this many.
constexpr std::size_t kMinBacklog = 64 * 1024;
// A character held back by the pacing for longer than this, or than this
// many character times, after it was in hand means the line has fallen
// behind the device (a host stall, a device a little faster than its
// nominal rate): the backlog then goes out at twice the pace until the line
// is back in step. A USB adapter's burst at the port's rate is held back
// less than this and keeps the exact pacing.
constexpr Nanos kInStep = 50 * kMilli;
constexpr Nanos kInStepChars = 64;
// Catching up never brings characters closer than this (unless the pace
// itself is): a program's pass must still fit between two of them.
constexpr Nanos kFastestCatchUp = 4 * kMicro;
// The device's rate is judged over windows of this length; two in a row
// faster than the port could carry make the line follow the device, so one
// burst (a stall's backlog, a test's block write) is not taken for a rate.
constexpr Nanos kRateWindow = 200 * kMilli;
// Faster than the port means by more than this share (1/20 = 5 %): a device
// at its nominal rate, a little off, stays paced by the port.
constexpr std::uint64_t kFasterShare = 20;
// A program polling for data at the port's rate pauses for a character at a
// time: a wake-up for each costs the host more than the program's work for
// it. So a status read that finds nothing pauses this many character times,
// and the characters gathered meanwhile go out in their turn, one character
// time apart on the line's clock, as fast as the program takes them.
constexpr Nanos kGatherChars = 2;
// At most this much is read in one go, so one call cannot run on for long.
constexpr std::size_t kMaxReadPerCall = 256 * 1024;
// Long before anything, for times not yet set; far enough from the end of
// the range that sums and differences with it stay defined.
constexpr Nanos kLongAgo = INT64_MIN / 4;

Nanos monotonic_now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return Nanos(ts.tv_sec) * kSecond + ts.tv_nsec;
}

// True for the far end of a pseudo-terminal: another program plays the device.
bool is_pseudo_terminal(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    // Unix 98 pseudo-terminal slaves have majors 136 to 143.
    return major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

// "44 kB/s", "960 B/s", "1.2 MB/s"
std::string describe_rate(double per_second) {
    char text[32];
    if (per_second >= 1e6)
        std::snprintf(text, sizeof text, "%.1f MB/s", per_second / 1e6);
    else if (per_second >= 1e4)
        std::snprintf(text, sizeof text, "%.0f kB/s", per_second / 1e3);
    else if (per_second >= 1e3)
        std::snprintf(text, sizeof text, "%.1f kB/s", per_second / 1e3);
    else
        std::snprintf(text, sizeof text, "%.0f B/s", per_second);
    return text;
}

// Opens `path` as a terminal that never waits, never becomes the program's
// controlling terminal and is this program's alone. -1 with errno set when
// it cannot (EBUSY: another program holds it).
int open_tty(const std::string& path) {
    const DeviceOpen opened = open_serial_device(path);
    errno = opened.err;
    return opened.fd;
}

class TtyLine final : public LineSource {
public:
    // fd -1: the device is not there yet, and is waited for as a lost one;
    // `waiting` says why, once (`held`: that another program holds it).
    TtyLine(int fd, std::string path, const LineFormat& format, std::function<std::string()> moment,
            const std::string& waiting = {}, bool held = false)
        : fd_(fd),
          path_(std::move(path)),
          moment_(std::move(moment)),
          held_noted_(held),
          pseudo_(fd >= 0 && is_pseudo_terminal(fd)) {
        apply_format(format);
        // What the device sent before the program opened the port is not
        // what it would find in a freshly set up UART.
        if (fd_ >= 0) flush_tty_input(fd_);
        if (!waiting.empty()) note(waiting);
    }
    ~TtyLine() override { close_device(); }
    TtyLine(const TtyLine&) = delete;
    TtyLine& operator=(const TtyLine&) = delete;

    std::string describe() const override {
        std::string what = pseudo_ ? "pseudo-terminal " + path_ + ", fed by another program"
                                   : "tty " + path_ + ", hardware";
        if (following_)
            what += ", following the device at " +
                    describe_rate(double(kSecond) / double(follow_time_));
        return what;
    }
    bool is_simulated() const override { return false; }

    std::optional<LineEvent> poll(Nanos now) override {
        pull(now);
        if (pending_.empty()) return std::nullopt;
        const Nanos release = front_release();
        if (release > now) return std::nullopt;
        const Pending p = pending_.front();
        pending_.pop_front();
        last_release_ = release;
        // A device followed beyond the port's rate that has slowed down
        // again is paced by the port once its backlog has gone out.
        if (pending_.empty() && leaving_) stop_following();
        return LineEvent{release, p.kind, p.value, p.lost_before};
    }

    Nanos next_event_time() const override { return pending_.empty() ? kNever : front_release(); }
    // None while the device is away: a hung-up descriptor would always read
    // as ready and keep the machine from ever sleeping.
    int wait_fd() const override { return fd_; }
    // While characters are held, the driver is read once a read interval.
    Nanos takes_input_from() const override {
        return pending_.empty() ? kLongAgo : last_read_ + kReadInterval;
    }
    // Not while following a device faster than the port: its characters
    // come in step with their arrival.
    Nanos gathers_for() const override { return fd_ < 0 || following_ ? 0 : kGatherChars * pace(); }
    // A lost device may come back.
    bool finished() const override { return false; }

    void set_format(const LineFormat& format) override { apply_format(format); }
    Nanos char_time() const override { return pace(); }

    void set_modem_control(std::uint8_t mcr) override {
        modem_wanted_ = std::uint8_t(mcr & 0x03);
        apply_modem_lines();
    }

    void service(Nanos now) override { pull(now); }

    std::string take_problem() override { return std::exchange(problem_, {}); }

private:
    struct Pending {
        Nanos arrival = 0;
        LineEventKind kind = LineEventKind::byte;
        std::uint8_t value = 0;
        bool lost_before = false;
    };

    void apply_modem_lines() {
        if (fd_ < 0 || no_modem_lines_ || !modem_wanted_) return;
        const std::uint8_t lines = *modem_wanted_;
        if (modem_applied_ == lines) return;
        const int raise = ((lines & 0x01) ? TIOCM_DTR : 0) | ((lines & 0x02) ? TIOCM_RTS : 0);
        const int lower = (TIOCM_DTR | TIOCM_RTS) & ~raise;
        if ((raise && ioctl(fd_, TIOCMBIS, &raise) != 0) ||
            (lower && ioctl(fd_, TIOCMBIC, &lower) != 0)) {
            const int err = errno;
            if (err == ENOTTY || err == EINVAL) {
                no_modem_lines_ = true;
                note(path_ + ": no modem lines, DTR and RTS are left as they are");
            } else if (!modem_problem_noted_) {
                modem_problem_noted_ = true;
                note(path_ + ": cannot set DTR and RTS: " + std::strerror(err));
            }
            return;
        }
        modem_applied_ = lines;
    }

    // The time between characters: the port's, or the device's own while it
    // is followed.
    Nanos pace() const { return following_ ? follow_time_ : char_time_; }

    // A character goes out one character time after the one before it, and
    // never before it arrived; half a character time while the line is
    // behind the device.
    Nanos front_release() const {
        const Nanos arrival = pending_.front().arrival;
        const Nanos paced = last_release_ + pace();
        if (paced - arrival > std::max(kInStep, kInStepChars * pace()))
            return std::max(
                arrival, last_release_ + std::max(pace() / 2, std::min(pace(), kFastestCatchUp)));
        return std::max(arrival, paced);
    }

    // Counts what came in hand, and at the end of each window decides
    // whether the device is faster than the port can carry.
    void measure_rate(Nanos now) {
        if (window_start_ == kLongAgo) window_start_ = now;
        const Nanos span = now - window_start_;
        if (span < kRateWindow) return;
        const double rate = double(window_count_) * double(kSecond) / double(span);
        const double port = double(kSecond) / double(char_time_);
        window_start_ = now;
        last_window_count_ = window_count_;
        window_count_ = 0;
        // A second of the fastest the device has been.
        busiest_second_ = std::max(busiest_second_, std::size_t(rate));
        if (rate * double(kFasterShare) > port * double(kFasterShare + 1)) {
            if (++fast_windows_ < 2) return;
            // Paced a little faster than measured, so that the backlog of a
            // burst never grows.
            follow_time_ = std::max<Nanos>(1, Nanos(double(kSecond) / (rate * 1.05)));
            // The new pace counts from now: characters already due at the
            // old one must not come out together, nor with one that has
            // just gone out in this same look.
            last_release_ = std::max(last_release_, now);
            leaving_ = false;
            if (!following_) {
                following_ = true;
                if (!follow_noted_) {
                    follow_noted_ = true;
                    note(path_ + " sends " + describe_rate(rate) + ", faster than " +
                         std::to_string(format_.baud) + " baud: following the device");
                }
            }
        } else {
            fast_windows_ = 0;
            if (following_) {
                if (pending_.empty())
                    stop_following();
                else
                    leaving_ = true;
            }
        }
    }

    void stop_following() {
        following_ = false;
        leaving_ = false;
    }

    void apply_format(const LineFormat& format) {
        format_ = format;
        char_time_ = std::max<Nanos>(format.char_time(), 1);
        // A new rate is judged afresh.
        window_start_ = kLongAgo;
        window_count_ = last_window_count_ = 0;
        fast_windows_ = 0;
        if (fd_ < 0) return;
        std::uint32_t actual = format.baud;
        if (const int err = set_tty_mode(fd_, format, &actual); err != 0) {
            if (!format_problem_noted_) {
                format_problem_noted_ = true;
                note(path_ + ": cannot set " + format.describe() + ": " + std::strerror(err));
            }
        } else if (actual != format.baud && !format_problem_noted_) {
            format_problem_noted_ = true;
            note(path_ + ": asked for " + std::to_string(format.baud) + " baud, the driver set " +
                 std::to_string(actual));
        }
    }

    // Takes in what the driver holds, and looks for a lost device again.
    void pull(Nanos now) {
        if (fd_ < 0) {
            if (now < next_reopen_) return;
            next_reopen_ = now + kReopenInterval;
            if (!reopen()) return;
        }
        take_in(now);
        if (fd_ < 0) next_reopen_ = now + kReopenInterval;
        // A device that stops sending is judged too, not only one that sends.
        if (window_start_ != kLongAgo && now - window_start_ >= kRateWindow) measure_rate(now);
    }

    // Opens the same path again and sets the device up as the lost one was:
    // raw, the port's format, the modem lines the program last set. Says so
    // once when it works; a device still away is no news.
    bool reopen() {
        const int fd = open_tty(path_);
        if (fd < 0) {
            // Another program took the device while it was away: said once.
            if (errno == EBUSY && !held_noted_) {
                held_noted_ = true;
                note("waiting for " + path_ + ": " + open_failure_reason(path_, EBUSY) +
                     at_moment());
            }
            return false;
        }
        held_noted_ = false;
        pseudo_ = is_pseudo_terminal(fd);
        std::uint32_t actual = format_.baud;
        // A device that cannot take the port's settings is not back yet
        // (one that is still being set up, or going away again).
        if (set_tty_mode(fd, format_, &actual) != 0 || flush_tty_input(fd) != 0) {
            ::close(fd);
            return false;
        }
        fd_ = fd;
        decoder_.reset();
        last_check_ = kLongAgo;
        // Another device, or the same one plugged in anew: its driver counts
        // from its own start.
        counts_available_ = true;
        have_counts_ = false;
        modem_applied_.reset();
        std::string settings = format_.describe();
        if (actual == format_.baud)
            note(path_ + " is back; same settings (" + settings + ")" + at_moment());
        else
            note(path_ + " is back; " + settings + ", but the driver set " +
                 std::to_string(actual) + " baud" + at_moment());
        apply_modem_lines();
        return true;
    }

    // What the driver holds, when it is worth a system call.
    void take_in(Nanos now) {
        if (now < takes_input_from()) return;
        const bool holding = !pending_.empty();
        last_read_ = now;
        // `now` on the machine's clock is this moment on the system's; what
        // comes in is stamped with the moment it is in hand, on the same scale.
        const Nanos machine_offset = now - monotonic_now();
        if (now - last_check_ >= kCheckInterval) {
            last_check_ = now;
            if (!device_present()) return;
            check_driver_overruns();
        }
        // A read that finds nothing in hand first waits for the driver's
        // pending input work, a few hundred microseconds in the middle of a
        // burst. While characters are being released that wait would hold
        // them up, so then only what is already in hand is read; once the
        // line has nothing left to release, waiting costs nothing.
        if (holding && unread() == 0) return;
        read_driver(machine_offset);
    }

    // What the driver has in hand now, without waiting for it.
    std::size_t unread() {
        int count = 0;
        if (ioctl(fd_, FIONREAD, &count) != 0) {
            lose_device(errno);
            return 0;
        }
        return count > 0 ? std::size_t(count) : 0;
    }

    // A device that went away (unplugged, or the other end of a
    // pseudo-terminal closed) is hung up: it reads as empty, as when nothing
    // came, but any request to the driver fails.
    bool device_present() {
        unread();
        return fd_ >= 0;
    }

    // What was read is stamped with the time it is in hand, after reading and
    // decoding, which for a large burst take a good part of a millisecond.
    // Stamped with the time of the poll, its first characters would be
    // released in the past, as if the program had been too slow to take them.
    void read_driver(Nanos machine_offset) {
        std::array<std::uint8_t, 4096> buffer;
        std::size_t total = 0;
        std::size_t taken = 0;
        while (fd_ >= 0 && total < kMaxReadPerCall) {
            const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) lose_device(errno);
            if (got <= 0) break;  // a tty read of 0 means nothing there, not the end
            total += std::size_t(got);
            decoder_.feed(std::span<const std::uint8_t>(buffer.data(), std::size_t(got)),
                          [&](const DecodedChar& c) {
                              push(c);
                              ++taken;
                          });
            if (std::size_t(got) < buffer.size()) break;
        }
        if (taken == 0) return;
        // All of them came in hand now; the pacing spreads them out.
        const Nanos in_hand = monotonic_now() + machine_offset;
        const std::size_t fresh = std::min(taken, pending_.size());
        for (std::size_t i = pending_.size() - fresh; i < pending_.size(); ++i)
            pending_[i].arrival = in_hand;
        measure_rate(in_hand);
    }

    // The backlog keeps a second of the line's pace or of the fastest the
    // device has been, and while a device's rate is being judged twice what
    // came in meanwhile, so that a fast device loses nothing before it is
    // followed.
    std::size_t backlog_limit() const {
        return std::max({kMinBacklog, std::size_t(kSecond / pace()),
                         2 * (window_count_ + last_window_count_), busiest_second_});
    }

    void push(const DecodedChar& c) {
        pending_.push_back(Pending{kLongAgo, c.kind, c.value, std::exchange(lost_next_, false)});
        ++window_count_;
        if (pending_.size() > backlog_limit()) {
            pending_.pop_front();
            pending_.front().lost_before = true;
        }
    }

    // The driver's own overrun counts: characters it lost before we could
    // read them, shown as an overrun on the next character.
    void check_driver_overruns() {
        if (!counts_available_) return;
        serial_icounter_struct counts{};
        if (ioctl(fd_, TIOCGICOUNT, &counts) != 0) {
            counts_available_ = false;  // a pseudo-terminal or a driver without counts
            return;
        }
        const std::uint32_t lost =
            std::uint32_t(counts.overrun) + std::uint32_t(counts.buf_overrun);
        if (have_counts_ && lost != driver_lost_) lost_next_ = true;
        driver_lost_ = lost;
        have_counts_ = true;
    }

    void lose_device(int err) {
        note(path_ + ": device lost (" + std::strerror(err) + "); silent until it comes back" +
             at_moment());
        close_device();
        decoder_.reset();
    }

    void close_device() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // " (14:03:22, 12.3 s into the run)", for the lines about the device's
    // comings and goings.
    std::string at_moment() const { return moment_ ? " (" + moment_() + ")" : std::string(); }

    void note(const std::string& problem) {
        if (!problem_.empty()) problem_ += "; ";
        problem_ += problem;
    }

    int fd_;
    std::string path_;
    std::function<std::string()> moment_;
    bool held_noted_ = false;  // that another program holds the device
    bool pseudo_ = false;      // the far end of a pseudo-terminal
    LineFormat format_;
    Nanos next_reopen_ = kLongAgo;  // while the device is lost
    Nanos char_time_ = 1;
    ParmrkDecoder decoder_;
    std::deque<Pending> pending_;
    Nanos last_release_ = kLongAgo;
    Nanos last_read_ = kLongAgo;
    bool lost_next_ = false;  // the driver lost characters before the next one

    // The device's own rate, when it is faster than the port's.
    Nanos window_start_ = kLongAgo;
    std::size_t window_count_ = 0;
    std::size_t last_window_count_ = 0;
    std::size_t busiest_second_ = 0;
    int fast_windows_ = 0;
    bool following_ = false;
    bool leaving_ = false;  // slower again: back to the port's pace once the backlog is out
    bool follow_noted_ = false;
    Nanos follow_time_ = 1;

    Nanos last_check_ = kLongAgo;
    bool counts_available_ = true;
    bool have_counts_ = false;
    std::uint32_t driver_lost_ = 0;

    bool no_modem_lines_ = false;
    bool modem_problem_noted_ = false;
    std::optional<std::uint8_t> modem_wanted_;  // as the program last set them
    std::optional<std::uint8_t> modem_applied_;
    bool format_problem_noted_ = false;
    std::string problem_;
};

}  // namespace

std::unique_ptr<LineSource> make_tty_line(const std::string& path, const LineFormat& format,
                                          std::string* problem, const TtyOptions& options) {
    const DeviceOpen opened = open_serial_device(path);
    if (opened.fd >= 0) return std::make_unique<TtyLine>(opened.fd, path, format, options.moment);
    const std::string reason = open_failure_reason(path, opened.err);
    // A file or another kind of device will not turn into a serial device.
    if (opened.err == ENOTTY) {
        if (problem) *problem = path + ": " + reason;
        return nullptr;
    }
    // Missing, not allowed yet, held by another program: waited for as a
    // device that went away, with the list of what is there when it is not
    // the device's holder that keeps it.
    std::string waiting = "waiting for " + path + ": " + reason;
    if (options.moment) waiting += " (" + options.moment() + ")";
    if (opened.err != EBUSY)
        waiting += "\n" + describe_serial_devices(list_serial_devices(options.roots));
    return std::make_unique<TtyLine>(-1, path, format, options.moment, std::move(waiting),
                                     opened.err == EBUSY);
}

}  // namespace pc
