// Terminal settings for tty_line, kept apart because the kernel's own
// termios2 definitions clash with the C library's <termios.h>.
#pragma once

#include <cstdint>

#include "pc/base/result.h"
#include "pc/line/line_source.h"

namespace pc {

// Puts the tty in raw mode for `format` at any rate the driver can set:
// nothing translated, no flow control, no echo, reads that never wait, and
// breaks and bad characters marked in the stream (see parmrk_decoder.h).
// Gives the rate the driver reports afterwards (a real port may round it),
// or the system's reason it could not ("Inappropriate ioctl for device").
Result<std::uint32_t> set_tty_mode(int fd, const LineFormat& format);

// Throws away what the driver holds unread.
Status flush_tty_input(int fd);

}  // namespace pc
