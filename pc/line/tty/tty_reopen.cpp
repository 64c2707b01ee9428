// A lost device, and opening it again: its lock file and exclusive use
// first, then the same raw mode, format and modem lines as before.
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pc/line/tty/device_settings.h"
#include "pc/line/tty/tty_line_parts.h"
#include "pc/line/tty/tty_mode.h"

namespace pc::tty_parts {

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

std::optional<PathEntry> entry_of(const std::string& path) {
    struct stat own {};
    struct stat target {};
    if (::lstat(path.c_str(), &own) != 0 || ::stat(path.c_str(), &target) != 0) return std::nullopt;
    return PathEntry{S_ISLNK(own.st_mode), own.st_dev, own.st_ino, own.st_ctim, target.st_rdev};
}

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
    claim.holder.exclusive = claim.opened.exclusive;
    if (claim.opened.fd < 0) lock.release();
    return claim;
}

void TtyLine::lose_device(int err) {
    ++times_lost_;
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

void TtyLine::close_device() {
    // A device that went away takes nothing back; one still there does.
    give_back_device_settings(std::exchange(saved_, -1));
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool TtyLine::reopen() {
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
            note("waiting for " + name_ + ": " + open_failure_reason(path_, EBUSY, claim.holder) +
                 at_moment());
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

bool TtyLine::never_back_directly() const {
    return kind_ == TtyKind::pseudo && reached_ && !reached_->link;
}

}  // namespace pc::tty_parts
