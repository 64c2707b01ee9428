// The serial devices present on this machine, as the kernel shows them: the
// ttys in sysfs that stand for a device, with their driver and, for USB
// ones, the vendor and product ids and the product string; and the stable
// names udev gives them under /dev/serial/by-id. Used to tell the operator
// what is there when the device asked for is not, and for PC_COMn=auto.
//
// Both roots can be moved elsewhere, so that a test can lay out a tree of
// its own.
#pragma once

#include <string>
#include <vector>

#include "pc/base/result.h"

namespace pc {

struct SerialRoots {
    std::string sys = "/sys";
    std::string dev = "/dev";
};

struct SerialDevice {
    std::string name;                // "ttyACM0"
    std::string path;                // "/dev/ttyACM0"
    std::vector<std::string> by_id;  // "/dev/serial/by-id/usb-Maker_Thing_1234-if00", sorted
    std::string driver;              // "cdc_acm", "ftdi_sio", "serial" ...; empty when unknown
    bool usb = false;
    std::string vendor_id;   // "2e8a" (USB only)
    std::string product_id;  // "000a"
    std::string product;     // "Pico", as the device names itself; may be empty
    std::string serial;      // the USB serial number, where the device gives one

    // The name to open: its first by-id name, which stays the same when it
    // is plugged in again, else its /dev path.
    const std::string& stable_path() const { return by_id.empty() ? path : by_id.front(); }
    // "/dev/serial/by-id/usb-X-if00 -> /dev/ttyACM0 (cdc_acm, USB 2e8a:000a "Pico")"
    std::string describe() const;
};

// Every tty that is a device (virtual consoles and pseudo-terminals are
// not; nor are 8250 ports the kernel found no UART behind), by name.
std::vector<SerialDevice> list_serial_devices(const SerialRoots& roots = {});

// Lines for the operator: "serial devices present: none", or that heading
// followed by one indented line per device.
std::string describe_serial_devices(const std::vector<SerialDevice>& devices);

// PC_COMn=auto: the one USB serial device present. When there is none, or
// more than one, nothing is picked: the failure says why, with the list.
Result<std::string> pick_auto_device(const std::vector<SerialDevice>& devices);

}  // namespace pc
