// A device tree of the test's own.
#include "support/device_tree.h"

#include <filesystem>
#include <fstream>

namespace support {

namespace fs = std::filesystem;

DeviceTree::DeviceTree() = default;

// An empty name gives the dev directory itself, with no trailing slash.
std::string DeviceTree::dev(const std::string& name) const {
    return name.empty() ? dir_.file("dev") : dir_.file("dev/" + name);
}

// Parent directories are made first because opening an output stream creates none. The content
// gets a newline, and an existing file is overwritten.
void DeviceTree::file(const std::string& path, const std::string& content) const {
    const fs::path full = dir_.file(path);
    fs::create_directories(full.parent_path());
    std::ofstream(full) << content << "\n";
}

// The target need not exist yet, but `path` must be new: create_symlink throws when something is
// already there.
void DeviceTree::link(const std::string& path, const std::string& target) const {
    const fs::path full = dir_.file(path);
    fs::create_directories(full.parent_path());
    fs::create_symlink(target, full);
}

void DeviceTree::dir(const std::string& path) const { fs::create_directories(dir_.file(path)); }

void DeviceTree::usb_device(const std::string& usb, const char* vendor, const char* product_id,
                            const char* product) const {
    file("sys/devices/" + usb + "/idVendor", vendor);
    file("sys/devices/" + usb + "/idProduct", product_id);
    // With a null `product` the attribute file is absent, which differs from an empty one.
    if (product) file("sys/devices/" + usb + "/product", product);
}

// Both directories are made so that the links resolve. A device takes one tty: a second call with
// the same `device` throws at its existing driver link.
void DeviceTree::tty(const std::string& name, const std::string& device, const std::string& driver,
                     const char* type) const {
    dir("sys/devices/" + device);
    dir("sys/bus/" + driver);
    link("sys/devices/" + device + "/driver", dir_.file("sys/bus/" + driver));
    link("sys/class/tty/" + name + "/device", dir_.file("sys/devices/" + device));
    if (type) file("sys/class/tty/" + name + "/type", type);
}

}  // namespace support
