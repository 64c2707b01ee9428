// Opening a serial device for a port, and saying plainly why it could not be
// opened: which group may use it and how to join it, which process holds it,
// that a file is no serial device.
#pragma once

#include <string>

#include "pc/line/tty/device_lock.h"

namespace pc {

struct DeviceOpen {
    int fd = -1;  // the device, raw mode not yet set; -1 when it could not be had
    // Why not: errno of the open, ENOTTY for something that is no terminal,
    // EBUSY for a device another process holds.
    int err = 0;
    bool exclusive = false;  // EBUSY from the open itself (exclusive use), not from the lock
};

// Opens `path` as a terminal that never blocks and never becomes the
// controlling terminal, for this process alone (device_lock.h).
DeviceOpen open_serial_device(const std::string& path);

// Who keeps a device from this program, as claiming it found.
struct DeviceHolder {
    long lock_file =
        0;              // the process whose lock file keeps it (uucp_lock.h); -1: one being written
    DeviceUser opener;  // a process that has it open (device_lock.h)
    // The open itself was refused as busy: the device is in exclusive use
    // (by a process this user may not see, or left so by a killed one).
    bool exclusive = false;
};

// Why `path` could not be had, from `err` as open_serial_device gave it, for
// the operator, after the path: "no such device", "in use by process 1234
// (kelvor)", "in use by process 1234 (cat), which takes no lock file",
// "permission denied: the device belongs to group dialout; join it (sudo
// usermod -aG dialout $USER) and log in again".
std::string open_failure_reason(const std::string& path, int err, const DeviceHolder& holder = {});

}  // namespace pc
