// Whether a port's device path can ever name a serial device, found at start
// without opening it: opening a serial device raises its modem lines, which
// resets some boards, and the port opens it again on first use.
//
// A path that can never be one is a bad setting: a directory, a regular
// file (a recording, which file: replays), a FIFO, a socket, a block device,
// a character device that is no terminal (/dev/null), a path the kernel
// cannot follow (a part that is no directory, a loop of links, a name too
// long), and the program's own terminal (its keys would go to the line and
// Ctrl-C would be a byte). A path that is missing, not allowed yet or whose
// device another program holds may still become one: it is waited for.
#pragma once

#include <string>

#include "pc/base/result.h"

namespace pc {

// Nothing when `path` is a terminal or may become one; why it never can
// otherwise, to follow the path in a message, e.g. "a regular file, no serial
// device; a recording is replayed with file:/tmp/rec.bin".
Status could_be_serial_device(const std::string& path);

}  // namespace pc
