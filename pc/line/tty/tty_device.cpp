// The tty line sets its device: DTR and RTS from the modem control
// register, and the port's speed and format.
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "pc/line/tty/tty_line_parts.h"
#include "pc/line/tty/tty_mode.h"

namespace pc::tty_parts {

// Only bits 0 (DTR) and 1 (RTS) are kept, so 0x0B is stored as 0x03. The value is stored even
// while no device is open, when apply_modem_lines returns without touching anything.
void TtyLine::set_modem_control(std::uint8_t mcr) {
    modem_wanted_ = std::uint8_t(mcr & 0x03);
    apply_modem_lines();
}

void TtyLine::apply_modem_lines() {
    if (fd_ < 0 || no_modem_lines_ || !modem_wanted_) return;
    const std::uint8_t lines = *modem_wanted_;
    // Skips the system calls when the lines already stand as wanted.
    if (modem_applied_ == lines) return;
    const int raise = ((lines & 0x01) ? TIOCM_DTR : 0) | ((lines & 0x02) ? TIOCM_RTS : 0);
    const int lower = (TIOCM_DTR | TIOCM_RTS) & ~raise;
    if ((raise && ioctl(fd_, TIOCMBIS, &raise) != 0) ||
        (lower && ioctl(fd_, TIOCMBIC, &lower) != 0)) {
        const int err = errno;
        // These errors end further attempts through no_modem_lines_; others are noted once but
        // tried again.
        if (err == ENOTTY || err == EINVAL) {
            no_modem_lines_ = true;
            note(name_ + ": no modem lines, DTR and RTS are left as they are");
        } else if (!modem_problem_noted_) {
            modem_problem_noted_ = true;
            note(name_ + ": cannot set DTR and RTS: " + std::strerror(err));
        }
        return;
    }
    // Reached only when no request failed, so the same value is retried after an error.
    modem_applied_ = lines;
}

void TtyLine::apply_format(const LineFormat& format) {
    // Format and character time are taken over before the descriptor check, so they hold without a
    // device too.
    format_ = format;
    intake_.set_char_time(format.char_time());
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
        // Remembering the rate rather than a flag keeps a repeated setting quiet, while a
        // different rounded rate is still noted.
        note(name_ + ": asked for " + std::to_string(format.baud) + " baud, the port runs at " +
             std::to_string(runs->rate) + " (its clock " + std::to_string(runs->base) + " / " +
             std::to_string(runs->divisor) + ")");
    }
}

}  // namespace pc::tty_parts
