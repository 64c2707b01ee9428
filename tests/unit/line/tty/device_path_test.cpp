// Which device paths can never be a serial device (refused at start) and
// which may become one (waited for), judged without opening them.
#include "pc/line/tty/device_path.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/pty.h"
#include "support/temp_dir.h"

namespace {

// Builds one path of each kind in a temporary directory, adds some from the system's /dev, and
// asks could_be_serial_device about each. A path that is missing now may turn into a device later
// and must pass, while one that exists as something else, or can't be resolved for another reason,
// must be refused with the reason. The pseudo-terminal stands in for a serial port and has to open
// before the table can use its path.
TEST(DevicePath, NeverADeviceOrOneToWaitFor) {
    support::TempDir dir;
    support::Pty pty;
    ASSERT_TRUE(pty.ok()) << pty.problem();
    const std::string file = dir.write("rec.bin", "\x01\x02");
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // The link names itself, so resolving it never ends and the system reports too many levels of
    // links.
    ASSERT_EQ(::symlink("loop", dir.file("loop").c_str()), 0);
    ASSERT_EQ(::symlink(pty.slave().c_str(), dir.file("by-id").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/ttyUSB-gone", dir.file("dangling").c_str()), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = dir.file("sock");
    // Strictly less, because the copy below takes the terminating zero as well.
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
    // Binding is what creates the socket's file; nothing needs to listen, as only the kind of file
    // matters.
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);

    struct Case {
        const char* what;
        std::string path;
        std::string refused;  // the reason, or "" for a path to use or wait for
    };
    // The 300-character name exceeds the 255 bytes Linux allows for one path component.
    const Case cases[] = {
        {"a pseudo-terminal", pty.slave(), ""},
        {"a link to a terminal", dir.file("by-id"), ""},
        {"a missing device", "/dev/ttyUSB-none", ""},
        {"a missing directory on the way", dir.file("serial/by-id/usb-x"), ""},
        {"a link whose device is gone", dir.file("dangling"), ""},
        {"a directory", dir.path(), "a directory, no serial device"},
        {"a regular file", file,
         "a regular file, no serial device; a recording is replayed with file:" + file},
        {"a FIFO", dir.file("fifo"), "a FIFO, no serial device"},
        {"a socket", sock_path, "a socket, no serial device"},
        {"/dev/null", "/dev/null",
         "a character device that is no terminal (1:3), no serial device"},
        {"/dev/zero", "/dev/zero",
         "a character device that is no terminal (1:5), no serial device"},
        {"the controlling terminal", "/dev/tty", "the program's own terminal"},
        {"a file on the way", file + "/x", "Not a directory"},
        {"a loop of links", dir.file("loop"), "Too many levels of symbolic links"},
        {"a name too long", "/dev/" + std::string(300, 'a'), "File name too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const pc::Status checked = pc::could_be_serial_device(c.path);
        EXPECT_EQ(checked.ok(), c.refused.empty()) << checked.why();
        // Only the start of the reason is compared, so it may go on with more detail. For an
        // accepted path the prefix is empty and the check above decides alone.
        EXPECT_EQ(checked.why().substr(0, c.refused.size()), c.refused);
    }
    ::close(sock);
}

}  // namespace
