// The tty line's parts, shared by the files that carry its concerns:
// tty_line.cpp (the line as the port sees it, and its making),
// tty_driver.cpp (reading the driver, its overrun counts too),
// tty_device.cpp (the modem lines and the format set on the device),
// tty_reopen.cpp (a lost device, and opening it again with its locks) and
// tty_words.cpp (what the operator is told). Only those include it; the
// rest of the machine knows the line through tty_line.h.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pc/line/tty/device_intake.h"
#include "pc/line/tty/device_open.h"
#include "pc/line/tty/parmrk_decoder.h"
#include "pc/line/tty/tty_line.h"
#include "pc/line/tty/uucp_lock.h"

namespace pc::tty_parts {

// How often to ask the driver whether the device is still there and for its
// overrun counts.
constexpr Nanos kCheckInterval = 10 * kMilli;
// How often to look for a lost device again: soon enough that a replugged
// adapter is back before the operator wonders, rarely enough that a device
// that stays away costs nothing.
constexpr Nanos kReopenInterval = 500 * kMilli;
// At most this much is read in one go, so one call cannot run on for long.
constexpr std::size_t kMaxReadPerCall = 256 * 1024;
// What a tty's line discipline hands over in one read at most: its buffer
// of 4 KiB, one byte of which it leaves empty.
constexpr std::size_t kLineDisciplineHolds = 4095;

// What a terminal is, as far as the kernel tells.
enum class TtyKind {
    pseudo,         // the far end of a pseudo-terminal: another program plays the device
    pseudo_master,  // a pseudo-terminal's master: a new one, that no program feeds
    hardware,       // a tty that sysfs shows a device behind
    unknown,        // a virtual console, the controlling terminal, ...
};

TtyKind kind_of(int fd, const std::string& sys_root);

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

std::optional<PathEntry> entry_of(const std::string& path);

// Why a device is not there, from the errno of the open that failed.
std::string away_because(int err);

// The device for this program alone: its lock file first, unless `lock`
// has it already, so that a device another program holds is not even
// opened; then the device itself (device_open.h).
struct Claim {
    DeviceOpen opened;
    DeviceHolder holder;  // who keeps it, when another does (open_failure_reason)
    std::string note;     // what the lock file rules did, for the operator
};
Claim claim_device(const std::string& path, const std::vector<std::string>& lock_dirs,
                   UucpLock& lock);

class TtyLine final : public IntakeLine {
public:
    // fd -1: the device is not there yet (`open_err` says why, as
    // open_serial_device gave it, EBUSY for another program holding it, by
    // `holder` where it is known), and is waited for as a
    // lost one; `waiting` says so, once. options.waits false: a device away
    // is not waited for (it is then only said to be away). `lock_note`: what
    // the lock file rules said at the first claim, in `waiting`, not said again.
    TtyLine(int fd, std::string path, const LineFormat& format, const TtyOptions& options,
            UucpLock lock, const std::string& waiting = {}, int open_err = 0,
            const DeviceHolder& holder = {}, const std::string& lock_note = {});
    ~TtyLine() override { close_device(); }
    TtyLine(const TtyLine&) = delete;
    TtyLine& operator=(const TtyLine&) = delete;

    // Only what is known: a path never opened may be anything.
    std::string describe() const override;
    bool is_simulated() const override { return false; }

    // The next character due, the next look for more, the next rate window
    // judged, or the next try at a lost device, whichever is first.
    Nanos quiet_until() const override {
        return fd_ < 0 ? std::min(intake_.next_release(), next_reopen_) : intake_.quiet_until();
    }
    // None while the device is away: a hung-up descriptor would always read
    // as ready and keep the machine from ever sleeping.
    int wait_fd() const override { return fd_; }
    bool device_there() const override { return fd_ >= 0; }
    // A lost device may come back.
    bool finished() const override { return false; }

    void set_format(const LineFormat& format) override { apply_format(format); }

    void set_modem_control(std::uint8_t mcr) override;

    void service(Nanos now) override { pull(now); }

    std::string take_problem() override { return std::exchange(problem_, {}); }

    std::optional<DeviceAway> device_away() const override;
    std::uint64_t times_lost() const override { return times_lost_; }

private:
    // ---- Reading the driver ----

    // Takes in what the driver holds, and looks for a lost device again.
    void pull(Nanos now);

    // True when the driver handed characters over.
    bool ask_driver(Nanos now);

    // What the driver has in hand now, without waiting for it.
    std::size_t unread();

    // A device that went away (unplugged, or the other end of a
    // pseudo-terminal closed) is hung up: it reads as empty, as when nothing
    // came, but any request to the driver fails.
    bool device_present();

    // What was read is stamped with the line time of the look that read it:
    // the time reading and decoding take is forgiven on the line, so in
    // line time the characters are in hand from that look on.
    bool read_driver(Nanos now);

    // The operator hears once that the line follows a device faster than the port.
    void say_if_followed();

    // The driver's own overrun counts: characters it lost before we could
    // read them, shown as an overrun on the next character. False when the
    // request showed the device gone (it is then lost).
    bool check_driver_overruns();

public:
    std::optional<DriverCounts> driver_counts() override;
    // The system calls made to the device's driver so far (reads and
    // requests), for the tests that count what a look costs the host.
    std::uint64_t driver_calls() const { return driver_calls_; }

private:
    // ---- Modem lines and the format set on the device ----

    void apply_modem_lines();

    void apply_format(const LineFormat& format);

    // ---- A lost device, and opening it again ----

    void lose_device(int err);

    void close_device();

    // Opens the same path again and sets the device up as the lost one was:
    // raw, the port's format, the modem lines the program last set. Says so
    // once when it works; a device still away is no news.
    bool reopen();

    // A pseudo-terminal reached by its own node: no link can be made anew
    // to bring it back.
    bool never_back_directly() const;

    // ---- What the operator is told ----

    // What the device opened is, as far as the kernel tells.
    std::string what_it_is() const;

    // " (14:03:22, 12.3 s into the run)", for the lines about the device's
    // comings and goings.
    std::string at_moment() const;

    void note(const std::string& problem);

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
    std::uint64_t times_lost_ = 0;  // the times the device went away while open
    DeviceHolder away_holder_;      // who keeps the device away (open_failure_reason)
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
    bool lost_next_ = false;  // the driver lost characters before the next one

    Nanos last_check_ = kLongAgo;
    std::uint64_t driver_calls_ = 0;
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

}  // namespace pc::tty_parts
