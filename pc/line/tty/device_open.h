// Opening a serial device for a port, and saying plainly why it could not be
// opened: which group may use it and how to join it, which process holds it,
// that a file is no serial device.
#pragma once

#include <string>

namespace pc {

struct DeviceOpen {
    int fd = -1;  // the device, raw mode not yet set; -1 when it could not be had
    // Why not: errno of the open, ENOTTY for something that is no terminal,
    // EBUSY for a device another process holds.
    int err = 0;
};

// Opens `path` as a terminal that never blocks and never becomes the
// controlling terminal, for this process alone (device_lock.h).
DeviceOpen open_serial_device(const std::string& path);

// Why `path` could not be had, from `err` as open_serial_device gave it, for
// the operator, after the path: "no such device", "in use by process 1234
// (kelvor)", "permission denied: the device belongs to group dialout; join
// it (sudo usermod -aG dialout $USER) and log in again".
// `lock_holder`: the process whose lock file keeps the device (uucp_lock.h),
// -1 for a lock file that names none yet, 0 for none.
std::string open_failure_reason(const std::string& path, int err, long lock_holder = 0);

}  // namespace pc
