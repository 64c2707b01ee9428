// The serial devices present, from a sysfs and /dev laid out as the kernel
// and udev lay them out, in a directory of the test's own.
#include "pc/line/tty/serial_devices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/device_tree.h"

namespace pc {
namespace {

// The test's tree, and the roots that lead the listing to it.
class FakeTree : public support::DeviceTree {
public:
    FakeTree() : roots_{sys(), dev()} {}
    const SerialRoots& roots() const { return roots_; }

private:
    SerialRoots roots_;
};

// Lays out: an ACM device with a by-id name, an FTDI adapter without one,
// a UART found by the kernel, an 8250 slot with nothing behind it and a
// virtual console.
void lay_out_desk(FakeTree& t) {
    t.usb_device("pci0000:00/usb1/1-2", "2e8a", "000a", "Pico");
    t.tty("ttyACM0", "pci0000:00/usb1/1-2/1-2:1.0", "usb/drivers/cdc_acm");
    t.link("dev/serial/by-id/usb-Raspberry_Pi_Pico_E660-if00", "../../ttyACM0");
    t.usb_device("pci0000:00/usb1/1-3", "0403", "6001", "FT232R USB UART");
    t.tty("ttyUSB0", "pci0000:00/usb1/1-3/1-3:1.0/ttyUSB0", "usb-serial/drivers/ftdi_sio");
    // The serial core's port and controller sit between a UART's tty and its driver.
    t.tty("ttyS0", "pnp0/00:00/00:00:0/00:00:0.0", "serial-base/drivers/port", "4");
    t.dir("sys/bus/serial-base/drivers/ctrl");
    t.link("sys/devices/pnp0/00:00/00:00:0/driver",
           t.roots().sys + "/bus/serial-base/drivers/ctrl");
    t.dir("sys/bus/pnp/drivers/serial");
    t.link("sys/devices/pnp0/00:00/driver", t.roots().sys + "/bus/pnp/drivers/serial");
    t.tty("ttyS1", "platform/serial8250/serial8250:0/serial8250:0.1", "serial-base/drivers/port",
          "0");
    t.dir("sys/class/tty/tty1");
}

TEST(SerialDevices, ListsWhatIsThereWithDriverIdsAndStableNames) {
    FakeTree t;
    lay_out_desk(t);
    const auto devices = list_serial_devices(t.roots());
    std::vector<std::string> described;
    for (const auto& d : devices) described.push_back(d.describe());
    EXPECT_EQ(described, (std::vector<std::string>{
                             t.dev("serial/by-id/usb-Raspberry_Pi_Pico_E660-if00") + " -> " +
                                 t.dev("ttyACM0") + " (cdc_acm, USB 2e8a:000a \"Pico\")",
                             t.dev("ttyS0") + " (serial)",
                             t.dev("ttyUSB0") + " (ftdi_sio, USB 0403:6001 \"FT232R USB UART\")",
                         }));
    EXPECT_EQ(describe_serial_devices(devices), "serial devices present:\n  " + described[0] +
                                                    "\n  " + described[1] + "\n  " + described[2]);
}

TEST(SerialDevices, NothingThereIsSaidSo) {
    FakeTree t;
    t.dir("sys/class/tty/tty1");
    EXPECT_EQ(describe_serial_devices(list_serial_devices(t.roots())),
              "serial devices present: none");
    // No sysfs at all (a container): the same.
    EXPECT_TRUE(list_serial_devices({"/nonexistent/sys", "/nonexistent/dev"}).empty());
}

// auto takes the one USB serial device, by its stable name where it has one.
TEST(SerialDevices, AutoTakesTheOneUsbDevice) {
    struct Case {
        const char* name;
        bool acm, ftdi, uart;
        std::string picked;   // under dev/
        std::string problem;  // its first line
    };
    const std::vector<Case> cases = {
        {"one ACM device and a UART", true, false, true,
         "serial/by-id/usb-Raspberry_Pi_Pico_E660-if00", ""},
        {"one FTDI adapter, no by-id name", false, true, false, "ttyUSB0", ""},
        {"two USB devices", true, true, false, "",
         "auto: more than one USB serial device is present; give the path of the one to use in its "
         "place"},
        {"only a UART", false, false, true, "",
         "auto: no USB serial device is present; give the path of the one to use in its place"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTree t;
        if (c.acm) {
            t.usb_device("usb1/1-2", "2e8a", "000a", "Pico");
            t.tty("ttyACM0", "usb1/1-2/1-2:1.0", "usb/drivers/cdc_acm");
            t.link("dev/serial/by-id/usb-Raspberry_Pi_Pico_E660-if00", "../../ttyACM0");
        }
        if (c.ftdi) {
            t.usb_device("usb1/1-3", "0403", "6001", nullptr);
            t.tty("ttyUSB0", "usb1/1-3/1-3:1.0/ttyUSB0", "usb-serial/drivers/ftdi_sio");
        }
        if (c.uart) t.tty("ttyS0", "pnp0/00:00", "pnp/drivers/serial", "4");
        const auto devices = list_serial_devices(t.roots());
        const auto pick = pick_auto_device(devices);
        const std::string picked = pick ? *pick : std::string();
        const std::string& problem = pick.why();
        EXPECT_EQ(picked, c.picked.empty() ? "" : t.dev(c.picked));
        EXPECT_EQ(problem.substr(0, problem.find('\n')), c.problem);
        // The list follows, so that the operator can pick one.
        if (!c.problem.empty()) {
            EXPECT_EQ(problem.substr(problem.find('\n') + 1), describe_serial_devices(devices));
        }
    }
}

}  // namespace
}  // namespace pc
