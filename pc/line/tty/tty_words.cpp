// What the operator is told of a tty line: what it is, why its device is
// away, and how fast the device it follows sends.
#include <cerrno>

#include "pc/line/tty/tty_line_parts.h"

namespace pc::tty_parts {

// Why a device is not there, from the errno of the open that failed.
std::string away_because(int err) {
    switch (err) {
        case EBUSY: return "held by another program";
        case EACCES:
        case EPERM: return "not allowed to this user";
        default: return "missing";
    }
}

std::string TtyLine::describe() const {
    if (!had_device_)
        return "device path " + name_ + ", " +
               (open_err_ == EBUSY || open_err_ == EACCES || open_err_ == EPERM
                    ? away_because(open_err_)
                    : "not there yet");
    return what_it_is();
}

std::optional<DeviceAway> TtyLine::device_away() const {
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

std::string TtyLine::what_it_is() const {
    std::string what;
    switch (kind_) {
        case TtyKind::pseudo: what = "pseudo-terminal " + name_ + ", fed by another program"; break;
        case TtyKind::pseudo_master:
            what = "pseudo-terminal master " + name_ +
                   ": a new pseudo-terminal that no program feeds, not hardware";
            break;
        case TtyKind::hardware: what = "tty " + name_ + ", hardware"; break;
        case TtyKind::unknown: what = "tty " + name_ + ", not known to be hardware"; break;
    }
    return what;
}

std::string TtyLine::at_moment() const { return moment_ ? " (" + moment_() + ")" : std::string(); }

void TtyLine::note(const std::string& problem) {
    if (!problem_.empty()) problem_ += "; ";
    problem_ += problem;
}

void TtyLine::say_if_followed() {
    if (std::string followed = intake_.followed_note(name_, format_.baud); !followed.empty())
        note(followed);
}

}  // namespace pc::tty_parts
