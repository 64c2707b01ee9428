// Terminal settings for tty_line, kept apart because the kernel's own
// termios2 definitions clash with the C library's <termios.h>.
#pragma once

#include <cstdint>
#include <optional>

#include "pc/base/result.h"
#include "pc/line/line_source.h"

namespace pc {

// Puts the tty in raw mode for `format` at any rate the driver can set:
// nothing translated, no flow control, no echo, reads that never wait, and
// breaks and bad characters marked in the stream (see parmrk_decoder.h).
// Gives the rate the driver reports afterwards (a real port may round it),
// or the system's reason it could not ("Inappropriate ioctl for device").
Result<std::uint32_t> set_tty_mode(int fd, const LineFormat& format);

// A port whose driver divides a base clock by a whole number (the 8250's
// 1.8432 MHz / 16 = 115200) runs at base / divisor, which can be well off
// the rate asked for while the driver reports back the rate asked for.
struct DividedRate {
    std::uint32_t rate = 0;  // what the port really runs at
    std::uint32_t base = 0;
    std::uint32_t divisor = 0;
};
// The rate for `asked` from the base the driver gives: the divisor nearest
// to base / asked, as the 8250 driver picks it, or the driver's own custom
// divisor where it is set for 38400 (`custom`, 0: none). Nothing for base 0.
std::optional<DividedRate> divided_rate(std::uint32_t base, std::uint32_t asked,
                                        std::uint32_t custom = 0);
// The same for the port open on `fd`, from what TIOCGSERIAL tells (nothing
// where the driver does not, as on a pseudo-terminal).
std::optional<DividedRate> port_rate(int fd, std::uint32_t asked);

// Throws away what the driver holds unread.
Status flush_tty_input(int fd);

}  // namespace pc
