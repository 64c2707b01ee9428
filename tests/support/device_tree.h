// A sysfs and /dev laid out as the kernel and udev lay them out, in a
// directory of the test's own: for the serial device listing, in a unit
// test or through PC_DEVICE_ROOT in a whole run.
#pragma once

#include <string>

#include "support/temp_dir.h"

namespace support {

class DeviceTree {
public:
    DeviceTree();

    // The tree's root (PC_DEVICE_ROOT), and its sys/ and dev/.
    const std::string& root() const { return dir_.path(); }
    std::string sys() const { return dir_.file("sys"); }
    std::string dev(const std::string& name = {}) const;

    void file(const std::string& path, const std::string& content) const;
    // `path` leads to `target` (relative to the link, as the kernel's links are).
    void link(const std::string& path, const std::string& target) const;
    void dir(const std::string& path) const;

    // A USB device at `usb` (under sys/devices) with its ids.
    void usb_device(const std::string& usb, const char* vendor, const char* product_id,
                    const char* product) const;
    // sys/class/tty/NAME whose device is sys/devices/DEVICE, run by `driver`
    // (a path under sys/bus), with its `type` when given.
    void tty(const std::string& name, const std::string& device, const std::string& driver,
             const char* type = nullptr) const;

private:
    TempDir dir_;
};

}  // namespace support
