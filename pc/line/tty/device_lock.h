// One program at a time on a serial device, as serial tools arrange it: the
// tty is made exclusive (TIOCEXCL: a second open fails with EBUSY, except
// for root) and an advisory lock is taken on it (flock, which the usual
// serial tools take too, and which also holds against root). The lock goes
// with the descriptor when it is closed; exclusive use stays with the tty
// (a pseudo-terminal's lives on while its master is open), so it is cleared
// when the device is given back (device_settings.h). A program that takes
// neither (a plain `cat` of the device) is found in /proc before the device
// is opened: an open of ours would split the stream with it.
#pragma once

#include <string>

namespace pc {

// Takes the device open on `fd` for this process alone. 0 when it is ours;
// EBUSY when another process holds the lock (the caller closes fd and does
// not read from it).
int lock_device(int fd);

// A process other than this one that has the device at `path` open, as far
// as /proc shows it (another user's processes may be hidden): the lowest
// PID, and whether it holds an advisory lock on the device. pid 0 when none
// is found, and for what is no terminal (/dev/null) or one whose every open
// is another device (/dev/ptmx, /dev/tty), which many programs have open at
// once.
struct DeviceUser {
    long pid = 0;
    bool locks = false;
};
DeviceUser other_user(const std::string& path);

// Who has the device at `path` locked or open, other than this process, as
// far as /proc shows it: "process 1234 (kelvor)", several joined by ", ";
// empty when nobody can be found (another user's process may be hidden).
std::string device_holders(const std::string& path);

// "process 1234 (kelvor)"; the name left out where /proc does not show it.
std::string describe_process(long pid);

}  // namespace pc
