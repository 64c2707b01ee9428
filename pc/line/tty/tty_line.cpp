// The real tty line: reading the driver (its overrun counts too), the modem
// lines and format set on the device, and a lost device opened again. When
// the characters go out is the pacer's (tty/tty_pacer.h).
#include "pc/line/tty/tty_line.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "pc/line/tty/device_open.h"
#include "pc/line/tty/device_settings.h"
#include "pc/line/tty/parmrk_decoder.h"
#include "pc/line/tty/serial_devices.h"
#include "pc/line/tty/tty_mode.h"
#include "pc/line/tty/tty_pacer.h"
#include "pc/text/shown.h"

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
// At most this much is read in one go, so one call cannot run on for long.
constexpr std::size_t kMaxReadPerCall = 256 * 1024;

// What a terminal is, as far as the kernel tells.
enum class TtyKind {
    pseudo,         // the far end of a pseudo-terminal: another program plays the device
    pseudo_master,  // a pseudo-terminal's master: a new one, that no program feeds
    hardware,       // a tty that sysfs shows a device behind
    unknown,        // a virtual console, the controlling terminal, ...
};

TtyKind kind_of(int fd, const std::string& sys_root) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return TtyKind::unknown;
    const unsigned maj = major(st.st_rdev);
    const unsigned min = minor(st.st_rdev);
    // Unix 98 pseudo-terminal slaves have majors 136 to 143, their masters
    // (/dev/ptmx) 5:2; the old BSD ones 3 and 2.
    if ((maj >= 136 && maj <= 143) || maj == 3) return TtyKind::pseudo;
    if ((maj == 5 && min == 2) || maj == 2 || (maj >= 128 && maj <= 135))
        return TtyKind::pseudo_master;
    struct stat device {};
    const std::string link =
        sys_root + "/dev/char/" + std::to_string(maj) + ":" + std::to_string(min) + "/device";
    return ::stat(link.c_str(), &device) == 0 ? TtyKind::hardware : TtyKind::unknown;
}

// The entry a device's path is itself (a link, or the device's node) and
// the device it leads to. A pseudo-terminal, once gone, never comes back:
// its number is soon another terminal's. Only a link made anew (by the
// program that plays the device, for its new pseudo-terminal) leads to the
// device again; the node itself, or the same link still, leads to whatever
// terminal has that number now, someone else's.
struct PathEntry {
    bool link = false;
    dev_t dev = 0;
    ino_t ino = 0;
    timespec changed{};
    dev_t leads_to = 0;

    bool same_as(const PathEntry& other) const {
        return link == other.link && dev == other.dev && ino == other.ino &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec &&
               leads_to == other.leads_to;
    }
};

std::optional<PathEntry> entry_of(const std::string& path) {
    struct stat own {};
    struct stat target {};
    if (::lstat(path.c_str(), &own) != 0 || ::stat(path.c_str(), &target) != 0) return std::nullopt;
    return PathEntry{S_ISLNK(own.st_mode), own.st_dev, own.st_ino, own.st_ctim, target.st_rdev};
}

// Why a device is not there, from the errno of the open that failed.
std::string away_because(int err) {
    switch (err) {
        case EBUSY: return "held by another program";
        case EACCES:
        case EPERM: return "not allowed to this user";
        default: return "missing";
    }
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

// The device for this program alone: its lock file first, unless `lock`
// has it already, so that a device another program holds is not even
// opened; then the device itself (device_open.h).
struct Claim {
    DeviceOpen opened;
    DeviceHolder holder;  // who keeps it, when another does (open_failure_reason)
    std::string note;     // what the lock file rules did, for the operator
};
Claim claim_device(const std::string& path, const std::vector<std::string>& lock_dirs,
                   UucpLock& lock) {
    Claim claim;
    if (lock.held() && !lock.covers(path)) lock.release();  // another device behind the path now
    if (!lock.held()) {
        UucpLock::Try tried = UucpLock::take(path, lock_dirs);
        claim.note = std::move(tried.note);
        if (tried.holder != 0) {
            claim.holder.lock_file = tried.holder;
            claim.opened.err = EBUSY;
            return claim;
        }
        lock = std::move(tried.lock);
    }
    // A program that takes no lock of either kind (a plain reader) would
    // share the stream with us; an open alone would raise its device's DTR.
    claim.holder.opener = other_user(path);
    if (claim.holder.opener.pid > 0) {
        claim.opened.err = EBUSY;
        lock.release();
        return claim;
    }
    claim.opened = open_serial_device(path);
    if (claim.opened.fd < 0) lock.release();
    return claim;
}

class TtyLine final : public LineSource, public DeviceFeed {
public:
    // fd -1: the device is not there yet (`open_err` says why, as
    // open_serial_device gave it, EBUSY for another program holding it, by
    // `holder` where it is known), and is waited for as a
    // lost one; `waiting` says so, once. options.waits false: a device away
    // is not waited for (it is then only said to be away). `lock_note`: what
    // the lock file rules said at the first claim, in `waiting`, not said again.
    TtyLine(int fd, std::string path, const LineFormat& format, const TtyOptions& options,
            UucpLock lock, const std::string& waiting = {}, int open_err = 0,
            const DeviceHolder& holder = {}, const std::string& lock_note = {})
        : fd_(fd),
          path_(std::move(path)),
          name_(shown_path(path_)),
          moment_(options.moment),
          sys_root_(options.roots.sys),
          waits_(options.waits),
          open_err_(open_err),
          away_holder_(holder),
          lock_dirs_(options.lock_dirs),
          lock_(std::move(lock)),
          lock_noted_(lock_note),
          had_device_(fd >= 0),
          waited_for_(open_err),
          held_noted_(open_err == EBUSY),
          kind_(fd >= 0 ? kind_of(fd, sys_root_) : TtyKind::unknown),
          reached_(fd >= 0 ? entry_of(path_) : std::nullopt) {
        // Given back as it was found (device_settings.h).
        saved_ = save_device_settings(fd_);
        apply_format(format);
        // What the device sent before the program opened the port is not
        // what it would find in a freshly set up UART.
        if (fd_ >= 0) (void)flush_tty_input(fd_);
        if (!waiting.empty()) note(waiting);
    }
    ~TtyLine() override { close_device(); }
    TtyLine(const TtyLine&) = delete;
    TtyLine& operator=(const TtyLine&) = delete;

    // Only what is known: a path never opened may be anything.
    std::string describe() const override {
        if (!had_device_)
            return "device path " + name_ + ", " +
                   (open_err_ == EBUSY || open_err_ == EACCES || open_err_ == EPERM
                        ? away_because(open_err_)
                        : "not there yet");
        return what_it_is();
    }
    bool is_simulated() const override { return false; }

    // What was taken in (service) goes out in its turn; no I/O here.
    std::optional<LineEvent> poll(Nanos now) override { return pacer_.release(now); }

    Nanos next_event_time() const override { return pacer_.next_release(); }
    // None while the device is away: a hung-up descriptor would always read
    // as ready and keep the machine from ever sleeping.
    int wait_fd() const override { return fd_; }
    const DeviceFeed* device_feed() const override { return this; }
    // While characters are held, the driver is read once a read interval.
    Nanos takes_input_from() const override {
        return pacer_.holding() ? last_read_ + kReadInterval : kLongAgo;
    }
    Nanos gathers_for() const override { return fd_ < 0 ? 0 : pacer_.gather_time(); }
    const Nanos* work_time() const override { return &work_time_; }
    // A lost device may come back.
    bool finished() const override { return false; }

    void set_format(const LineFormat& format) override { apply_format(format); }
    Nanos char_time() const override { return pacer_.pace(); }

    void set_modem_control(std::uint8_t mcr) override {
        modem_wanted_ = std::uint8_t(mcr & 0x03);
        apply_modem_lines();
    }

    void service(Nanos now) override { pull(now); }

    std::string take_problem() override { return std::exchange(problem_, {}); }

    std::optional<DeviceAway> device_away() const override {
        if (fd_ >= 0) return std::nullopt;
        // A lost device that is simply not there again was lost, whether or
        // not an attempt to open it came in between; one that another
        // program holds or this user may not open now is kept away by that.
        const bool kept_away = open_err_ == EBUSY || open_err_ == EACCES || open_err_ == EPERM;
        if (open_err_ && (lost_why_.empty() || kept_away))
            return DeviceAway{name_, open_failure_reason(path_, open_err_, away_holder_),
                              away_because(open_err_)};
        return DeviceAway{name_, lost_why_, away_because(0)};
    }

private:
    // ---- Reading the driver ----

    // Takes in what the driver holds, and looks for a lost device again.
    void pull(Nanos now) {
        if (fd_ < 0) {
            if (now < next_reopen_) return;
            next_reopen_ = now + kReopenInterval;
            if (!reopen()) return;
        }
        take_in(now);
        if (fd_ < 0) next_reopen_ = now + kReopenInterval;
        pacer_.look(now);
        say_if_followed();
    }

    // What the driver holds, when it is worth a system call. The time a
    // read that brings characters takes (a large one and its decoding take
    // a good part of a millisecond) is the stand-in PC's: counted in
    // work_time_, which the line's clock forgives, so that the characters
    // already due do not land on each other while the program waits for it.
    void take_in(Nanos now) {
        if (now < takes_input_from()) return;
        const Nanos start = monotonic_now();
        if (ask_driver(now)) work_time_ += monotonic_now() - start;
    }

    // True when the driver handed characters over.
    bool ask_driver(Nanos now) {
        const bool holding = pacer_.holding();
        last_read_ = now;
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

    // What was read is stamped with the line time of the look that read it:
    // the time reading and decoding take is forgiven on the line, so in
    // line time the characters are in hand from that look on.
    bool read_driver(Nanos now) {
        std::array<std::uint8_t, 4096> buffer;
        std::size_t total = 0;
        arrivals_.clear();
        while (fd_ >= 0 && total < kMaxReadPerCall) {
            const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) lose_device(errno);
            if (got <= 0) break;  // a tty read of 0 means nothing there, not the end
            total += std::size_t(got);
            decoder_.feed(std::span<const std::uint8_t>(buffer.data(), std::size_t(got)),
                          [&](const DecodedChar& c) {
                              arrivals_.push_back(TtyPacer::Arrival{
                                  c.kind, c.value, std::exchange(lost_next_, false)});
                          });
            if (std::size_t(got) < buffer.size()) break;
        }
        if (arrivals_.empty()) return false;
        pacer_.arrive(arrivals_, now);
        say_if_followed();
        return true;
    }

    // The operator hears once that the line follows a device faster than the port.
    void say_if_followed() {
        if (const auto rate = pacer_.first_followed())
            note(name_ + " sends " + describe_rate(*rate) + ", faster than " +
                 std::to_string(format_.baud) + " baud: following the device");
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

public:
    std::optional<DriverCounts> driver_counts() override {
        if (fd_ >= 0) check_driver_overruns();
        if (!ever_counted_) return std::nullopt;
        return counted_;
    }

private:
    // ---- Modem lines and the format set on the device ----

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
                note(name_ + ": no modem lines, DTR and RTS are left as they are");
            } else if (!modem_problem_noted_) {
                modem_problem_noted_ = true;
                note(name_ + ": cannot set DTR and RTS: " + std::strerror(err));
            }
            return;
        }
        modem_applied_ = lines;
    }

    void apply_format(const LineFormat& format) {
        format_ = format;
        pacer_.set_char_time(format.char_time());
        if (fd_ < 0) return;
        const auto actual = set_tty_mode(fd_, format);
        if (!actual) {
            if (!format_problem_noted_) {
                format_problem_noted_ = true;
                note(name_ + ": cannot set " + format.describe() + ": " + actual.why());
            }
        } else if (*actual != format.baud && !format_problem_noted_) {
            format_problem_noted_ = true;
            note(name_ + ": asked for " + std::to_string(format.baud) + " baud, the driver set " +
                 std::to_string(*actual));
        } else if (const auto runs = port_rate(fd_, format.baud);
                   runs && rate_differs(format.baud, runs->rate) && rounded_noted_ != format.baud) {
            // The driver says it set the rate asked for; its divisor says otherwise.
            rounded_noted_ = format.baud;
            note(name_ + ": asked for " + std::to_string(format.baud) + " baud, the port runs at " +
                 std::to_string(runs->rate) + " (its clock " + std::to_string(runs->base) + " / " +
                 std::to_string(runs->divisor) + ")");
        }
    }

    // ---- A lost device, and opening it again ----

    void lose_device(int err) {
        lost_why_ = std::string("device lost (") + std::strerror(err) + ")";
        const char* waiting = !waits_                 ? ""
                              : never_back_directly() ? "; a pseudo-terminal does not come back"
                                                      : "; silent until it comes back";
        note(name_ + ": " + lost_why_ + waiting + at_moment());
        close_device();
        // Its name may soon be another device's (a pseudo-terminal's number
        // is given out again at once): its lock goes with it, and is taken
        // again when it is back.
        lock_.release();
        decoder_.reset();
    }

    void close_device() {
        // A device that went away takes nothing back; one still there does.
        give_back_device_settings(std::exchange(saved_, -1));
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // Opens the same path again and sets the device up as the lost one was:
    // raw, the port's format, the modem lines the program last set. Says so
    // once when it works; a device still away is no news.
    bool reopen() {
        if (kind_ == TtyKind::pseudo && reached_) {
            const auto entry = entry_of(path_);
            if (entry && (!entry->link || entry->same_as(*reached_))) return false;
        }
        const Claim claim = claim_device(path_, lock_dirs_, lock_);
        if (!claim.note.empty() && claim.note != lock_noted_) note(lock_noted_ = claim.note);
        const int fd = claim.opened.fd;
        if (fd < 0) {
            open_err_ = claim.opened.err;
            away_holder_ = claim.holder;
            // Another program took the device while it was away: said once.
            if (claim.opened.err == EBUSY && !held_noted_) {
                held_noted_ = true;
                note("waiting for " + name_ + ": " +
                     open_failure_reason(path_, EBUSY, claim.holder) + at_moment());
            }
            if (!had_device_ && claim.opened.err != EBUSY) waited_for_ = claim.opened.err;
            return false;
        }
        held_noted_ = false;
        open_err_ = 0;
        away_holder_ = {};
        kind_ = kind_of(fd, sys_root_);
        reached_ = entry_of(path_);
        // The device plugged in anew is given back as it is found now.
        const int saved = save_device_settings(fd);
        // A device that cannot take the port's settings is not back yet
        // (one that is still being set up, or going away again).
        const auto set = set_tty_mode(fd, format_);
        if (!set || !flush_tty_input(fd)) {
            give_back_device_settings(saved);
            ::close(fd);
            return false;
        }
        saved_ = saved;
        const std::uint32_t actual = *set;
        fd_ = fd;
        decoder_.reset();
        last_check_ = kLongAgo;
        // Another device, or the same one plugged in anew: its driver counts
        // from its own start.
        counts_available_ = true;
        have_counts_ = false;
        modem_applied_.reset();
        std::string settings = format_.describe();
        // A device the program never had is not back: it was held by
        // another program, or not there, until now.
        if (had_device_)
            settings = actual == format_.baud ? name_ + " is back; same settings (" + settings + ")"
                                              : name_ + " is back; " + settings;
        else  // and what it is becomes known
            settings = name_ +
                       (waited_for_ == EBUSY    ? " is free and opened ("
                        : waited_for_ == ENOENT ? " is there and opened ("
                                                : " is opened (") +
                       settings + "): " + what_it_is();
        if (actual != format_.baud)
            settings += ", but the driver set " + std::to_string(actual) + " baud";
        note(settings + at_moment());
        had_device_ = true;
        apply_modem_lines();
        return true;
    }

    // A pseudo-terminal reached by its own node: no link can be made anew
    // to bring it back.
    bool never_back_directly() const {
        return kind_ == TtyKind::pseudo && reached_ && !reached_->link;
    }

    // ---- What the operator is told ----

    // What the device opened is, as far as the kernel tells.
    std::string what_it_is() const {
        std::string what;
        switch (kind_) {
            case TtyKind::pseudo:
                what = "pseudo-terminal " + name_ + ", fed by another program";
                break;
            case TtyKind::pseudo_master:
                what = "pseudo-terminal master " + name_ +
                       ": a new pseudo-terminal that no program feeds, not hardware";
                break;
            case TtyKind::hardware: what = "tty " + name_ + ", hardware"; break;
            case TtyKind::unknown: what = "tty " + name_ + ", not known to be hardware"; break;
        }
        if (pacer_.following())
            what += ", following the device at " +
                    describe_rate(double(kSecond) / double(pacer_.pace()));
        return what;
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
    std::string name_;  // the path as messages show it
    int saved_ = -1;    // the device's own settings (device_settings.h)
    std::function<std::string()> moment_;
    std::string sys_root_;  // where sysfs is, to tell hardware
    bool waits_ = true;
    // While the device is away: errno of the last open that failed, or 0 and
    // how it was lost.
    int open_err_ = 0;
    std::string lost_why_;
    DeviceHolder away_holder_;  // who keeps the device away (open_failure_reason)
    std::vector<std::string> lock_dirs_;
    UucpLock lock_;                     // the device's lock file, while it is ours
    std::string lock_noted_;            // what the lock file rules last said
    bool had_device_;                   // the device was open once: when it opens again, it is back
    int waited_for_;                    // why a device never had was not opened (errno)
    bool held_noted_ = false;           // that another program holds the device
    TtyKind kind_;                      // what the device is, once it was open
    std::optional<PathEntry> reached_;  // how the path led to it, at its last open
    LineFormat format_;
    Nanos next_reopen_ = kLongAgo;  // while the device is lost
    ParmrkDecoder decoder_;
    TtyPacer pacer_;
    std::vector<TtyPacer::Arrival> arrivals_;  // what one read brought, before it is paced
    Nanos last_read_ = kLongAgo;
    Nanos work_time_ = 0;     // spent asking and reading the driver, all told
    bool lost_next_ = false;  // the driver lost characters before the next one

    Nanos last_check_ = kLongAgo;
    bool counts_available_ = true;
    bool have_counts_ = false;
    std::uint32_t driver_lost_ = 0;
    std::uint32_t driver_breaks_ = 0;
    bool ever_counted_ = false;  // the driver gave its counts, at some open
    DriverCounts counted_;       // since each open, all opens together

    bool no_modem_lines_ = false;
    bool modem_problem_noted_ = false;
    std::optional<std::uint8_t> modem_wanted_;  // as the program last set them
    std::optional<std::uint8_t> modem_applied_;
    bool format_problem_noted_ = false;
    std::uint32_t rounded_noted_ = 0;  // the rate asked for whose rounding was said
    std::string problem_;
};

}  // namespace

Result<std::unique_ptr<LineSource>> make_tty_line(const std::string& path, const LineFormat& format,
                                                  const TtyOptions& options) {
    UucpLock lock;
    const Claim claim = claim_device(path, options.lock_dirs, lock);
    const DeviceOpen& opened = claim.opened;
    if (opened.fd >= 0) {
        auto line = std::make_unique<TtyLine>(opened.fd, path, format, options, std::move(lock),
                                              claim.note, 0, DeviceHolder{}, claim.note);
        return std::unique_ptr<LineSource>(std::move(line));
    }
    const std::string reason = open_failure_reason(path, opened.err, claim.holder);
    // A file or another kind of device will not turn into a serial device.
    if (opened.err == ENOTTY) return fail(shown_path(path) + ": " + reason);
    // Missing, not allowed yet, held by another program: waited for as a
    // device that went away, with the list of what is there when it is not
    // the device's holder that keeps it.
    std::string waiting = (options.waits ? "waiting for " : "") + shown_path(path) + ": " + reason;
    if (options.moment) waiting += " (" + options.moment() + ")";
    if (opened.err != EBUSY)
        waiting += "\n" + describe_serial_devices(list_serial_devices(options.roots));
    if (!claim.note.empty()) waiting = claim.note + "; " + waiting;
    return std::unique_ptr<LineSource>(
        std::make_unique<TtyLine>(-1, path, format, options, UucpLock{}, std::move(waiting),
                                  opened.err, claim.holder, claim.note));
}

}  // namespace pc
