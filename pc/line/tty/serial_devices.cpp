// Serial devices from sysfs and /dev/serial/by-id.
#include "pc/line/tty/serial_devices.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "pc/text/shown.h"

namespace pc {
namespace {

namespace fs = std::filesystem;

// The first line of a small sysfs file, without its newline; empty when
// there is no such file.
std::string read_first_line(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (in) std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

// The last part of where a symbolic link leads ("../../ttyACM0" gives
// "ttyACM0"); empty when it is no link.
std::string link_leaf(const fs::path& link) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    if (ec) return {};
    return target.filename().string();
}

// by-id names by the tty they lead to.
std::map<std::string, std::vector<std::string>> by_id_names(const SerialRoots& roots) {
    std::map<std::string, std::vector<std::string>> names;
    std::error_code ec;
    const fs::path dir = fs::path(roots.dev) / "serial" / "by-id";
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string leaf = link_leaf(it->path());
        if (!leaf.empty()) names[leaf].push_back(it->path().string());
    }
    for (auto& [tty, list] : names) std::sort(list.begin(), list.end());
    return names;
}

// The driver of the device a tty stands for. A UART's tty device is a port
// of the kernel's serial core, whose own drivers ("port", "ctrl") say
// nothing: the one that counts is found further up.
std::string driver_of(const fs::path& device_link) {
    std::error_code ec;
    fs::path dir = fs::canonical(device_link, ec);
    if (ec) return {};
    for (int depth = 0; depth < 4 && dir.has_relative_path(); ++depth, dir = dir.parent_path()) {
        const fs::path target = fs::read_symlink(dir / "driver", ec);
        if (ec) continue;
        if (target.parent_path().parent_path().filename() == "serial-base") continue;
        return target.filename().string();
    }
    return {};
}

// Fills in the USB part: the nearest directory above the tty's device that
// has USB ids is the USB device it belongs to.
void find_usb_device(const fs::path& device_link, const fs::path& sys_root, SerialDevice& d) {
    std::error_code ec;
    fs::path dir = fs::canonical(device_link, ec);
    if (ec) return;
    const fs::path top = fs::canonical(sys_root, ec);
    if (ec) return;
    for (int depth = 0; depth < 16 && dir.has_relative_path() && dir != top; ++depth) {
        if (fs::exists(dir / "idVendor", ec)) {
            d.usb = true;
            d.vendor_id = read_first_line(dir / "idVendor");
            d.product_id = read_first_line(dir / "idProduct");
            d.product = read_first_line(dir / "product");
            d.serial = read_first_line(dir / "serial");
            return;
        }
        dir = dir.parent_path();
    }
}

}  // namespace

std::string SerialDevice::describe() const {
    std::string text;
    // Every part as the system gives it, and so shown: a device names itself.
    for (const std::string& link : by_id) text += shown_path(link) + " -> ";
    text += shown_path(path);
    std::string about = shown(driver);
    if (usb) {
        if (!about.empty()) about += ", ";
        about += "USB " + shown(vendor_id) + ":" + shown(product_id);
        if (!product.empty()) about += " \"" + shown(product) + "\"";
    }
    if (!about.empty()) text += " (" + about + ")";
    return text;
}

std::vector<SerialDevice> list_serial_devices(const SerialRoots& roots) {
    std::vector<SerialDevice> devices;
    const auto names = by_id_names(roots);
    std::error_code ec;
    const fs::path class_dir = fs::path(roots.sys) / "class" / "tty";
    for (fs::directory_iterator it(class_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        const fs::path device_link = entry / "device";
        std::error_code link_ec;
        if (!fs::exists(device_link, link_ec)) continue;  // a console, a pseudo-terminal
        // An 8250 port slot with no UART found behind it says type 0.
        const std::string type = read_first_line(entry / "type");
        if (type == "0") continue;
        SerialDevice d;
        d.name = entry.filename().string();
        d.path = (fs::path(roots.dev) / d.name).string();
        if (auto found = names.find(d.name); found != names.end()) d.by_id = found->second;
        d.driver = driver_of(device_link);
        find_usb_device(device_link, roots.sys, d);
        devices.push_back(std::move(d));
    }
    std::sort(devices.begin(), devices.end(),
              [](const SerialDevice& a, const SerialDevice& b) { return a.name < b.name; });
    return devices;
}

std::string describe_serial_devices(const std::vector<SerialDevice>& devices) {
    if (devices.empty()) return "serial devices present: none";
    std::string text = "serial devices present:";
    for (const SerialDevice& d : devices) text += "\n  " + d.describe();
    return text;
}

Result<std::string> pick_auto_device(const std::vector<SerialDevice>& devices) {
    std::vector<const SerialDevice*> usb;
    for (const SerialDevice& d : devices)
        if (d.usb) usb.push_back(&d);
    if (usb.size() == 1) return usb.front()->stable_path();
    return fail(std::string(usb.empty() ? "auto: no USB serial device is present"
                                        : "auto: more than one USB serial device is present") +
                "; give the path of the one to use in its place\n" +
                describe_serial_devices(devices));
}

}  // namespace pc
