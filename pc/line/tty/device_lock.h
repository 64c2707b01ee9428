// One program at a time on a serial device, as serial tools arrange it: the
// tty is made exclusive (TIOCEXCL: a second open fails with EBUSY, except
// for root) and an advisory lock is taken on it (flock, which the usual
// serial tools take too, and which also holds against root). Both go with
// the descriptor when it is closed.
#pragma once

#include <string>

namespace pc {

// Takes the device open on `fd` for this process alone. 0 when it is ours;
// EBUSY when another process holds the lock (the caller closes fd and does
// not read from it).
int lock_device(int fd);

// Who has the device at `path` locked or open, other than this process, as
// far as /proc shows it: "process 1234 (kelvor)", several joined by ", ";
// empty when nobody can be found (another user's process may be hidden).
std::string device_holders(const std::string& path);

// "process 1234 (kelvor)"; the name left out where /proc does not show it.
std::string describe_process(long pid);

}  // namespace pc
