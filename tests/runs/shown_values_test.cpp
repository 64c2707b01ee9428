// Values from outside in the stand-in PC's own lines: device paths, setting
// values, output paths and the names a device gives itself reach the
// terminal escaped, never as controls, never as a line of their own, and a
// huge one cut with its length.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/device_tree.h"
#include "support/run_process.h"

namespace {

using support::EnvChange;

// Why `text` is not safe to print on a terminal ("" when it is): a control
// character other than a line break, or a byte that is no UTF-8.
std::string unsafe_in(const std::string& text) {
    // The loop has no step of its own: i moves on by the whole length of a character once that has
    // passed the checks.
    for (std::size_t i = 0; i < text.size();) {
        // Where char is signed, a byte from 0x80 up would be negative and pass for a control below
        // 0x20; the cast prevents that.
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7F)
            return "control byte " + std::to_string(c) + " at " + std::to_string(i);
        // The lead byte gives the length of the character. A continuation byte in this place, such
        // as 0x80, or one from 0xF8 up matches no pattern and gets 0.
        std::size_t size = c < 0x80             ? 1
                           : (c & 0xE0) == 0xC0 ? 2
                           : (c & 0xF0) == 0xE0 ? 3
                           : (c & 0xF8) == 0xF0 ? 4
                                                : 0;
        // A character cut off by the end of the text is caught here, which also keeps text[i + k]
        // below within the text.
        if (size == 0 || i + size > text.size()) return "no UTF-8 at " + std::to_string(i);
        for (std::size_t k = 1; k < size; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return "no UTF-8 at " + std::to_string(i);
        // U+0080 to U+009F are controls too and are valid UTF-8, 0xC2 followed by 0x80 to 0x9F, so
        // the checks above let them through.
        if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)
            return "a C1 control at " + std::to_string(i);
        i += size;
    }
    return "";
}

// A line break at the very end adds no empty line, but one in the middle does: "a\n\nb" gives "a",
// "" and "b". Without a final break, substr stops at the end of the text.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        const auto end = text.find('\n', from);
        lines.push_back(text.substr(from, end - from));
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return lines;
}

TEST(ShownValues, NothingFromOutsideReachesTheTerminalRaw) {
    support::DeviceTree desk;
    desk.usb_device("usb1/1-2", "2e8a", "000a", "Src\x1b]0;owned\a\x1b[2J");
    desk.tty("ttyACM0", "usb1/1-2/1-2:1.0", "usb/drivers/cdc_acm");
    desk.link("dev/serial/by-id/usb-Maker\x1b[31m_1234-if00", "../../ttyACM0");
    // The literal is split because a hex escape takes all hex digits that follow: "\xff1" would be
    // one escape, not the byte 0xFF and a 1.
    desk.usb_device("usb1/1-3", "0403",
                    "60\xff"
                    "1",
                    nullptr);
    desk.tty("ttyUSB0", "usb1/1-3/1-3:1.0/ttyUSB0", "usb-serial/drivers/ftdi_sio");

    // The 5 characters of "/tmp/" and 129,995 more make 130,000. With "PC_COM1=" and the ending
    // zero that is 130,009 bytes, under the 131,072 that Linux with 4 KiB pages allows for one
    // environment string; a longer one would keep the program from starting.
    const std::string huge = "/tmp/" + std::string(129'995, 'a');
    struct Case {
        const char* what;
        std::vector<EnvChange> env;
        int status;
        std::string says;  // a part of stderr
    };
    // A run waiting for a device would go on waiting, so Ctrl-C at 300 ms ends it with 130. Where
    // a setting is refused, the run ends with 78 instead.
    const std::vector<EnvChange> ends = {{"PC_KEYS", "ctrl-c@300"}};
    const auto with = [&ends](std::vector<EnvChange> env) {
        env.insert(env.end(), ends.begin(), ends.end());
        return env;
    };
    // The expected texts hold real backslashes: an escape byte is shown as \e, a line break as \n,
    // and other bytes as \x with two digits, such as \x07 or \xFF.
    const Case cases[] = {
        {"a device path that sets the title and clears the screen",
         with({{"PC_COM1", "/tmp/x\x1b]0;T\a\x1b[2J"}}), 130,
         "COM1: waiting for /tmp/x\\e]0;T\\x07\\e[2J: no such device"},
        {"a device path that forges a line", with({{"PC_COM1", "/tmp/x\npc: forged"}}), 130,
         "COM1: waiting for /tmp/x\\npc: forged: no such device"},
        {"a device path that is no UTF-8", with({{"PC_COM1", "/tmp/\xff\xfe"}}), 130,
         "COM1: waiting for /tmp/\\xFF\\xFE: no such device"},
        {"a device path of 130000 characters", with({{"PC_COM1", huge}}), 78, "PC_COM1=/tmp/aaa"},
        {"an output path", with({{"PC_TRACE", "/none\x1b[2J/t.txt"}}), 78,
         "PC_TRACE=/none\\e[2J/t.txt: the directory /none\\e[2J: No such file"},
        {"a setting's value", with({{"PC_CLOCK", "fast\x1b[2J\n"}}), 78,
         "PC_CLOCK=fast\\e[2J\\n: expected"},
        {"the names devices give themselves", with({{"PC_COM1", "auto"}}), 130,
         "(cdc_acm, USB 2e8a:000a \"Src\\e]0;owned\\x07\\e[2J\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        support::RunOptions options;
        options.env = {{"PC_DISPLAY", "headless"}, {"PC_CLOCK", std::nullopt},
                       {"PC_TRACE", std::nullopt}, {"PC_COM1", std::nullopt},
                       {"PC_COM2", "silent"},      {"PC_DEVICE_ROOT", desk.root()},
                       {"DISPLAY", std::nullopt},  {"WAYLAND_DISPLAY", std::nullopt}};
        // The case's own settings come last so that they replace the ones just removed above, such
        // as PC_COM1.
        for (const auto& e : c.env) options.env.push_back(e);
        options.timeout = std::chrono::milliseconds(20'000);
        const auto r = support::run_process({KELVOR_BIN, "1"}, options);
        EXPECT_TRUE(r.exited && r.exit_code == c.status) << r.describe() << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(unsafe_in(r.err), "") << r.err;
        EXPECT_LT(r.err.size(), 4000u) << "a long value is cut";
        // The first check alone would miss a forged line, since the value puts "pc: " after its
        // line break itself. The second looks for just that line.
        for (const std::string& line : lines_of(r.err)) {
            EXPECT_EQ(line.rfind("pc: ", 0), 0u) << "a line not of ours: " << line;
            EXPECT_NE(line.rfind("pc: forged", 0), 0u) << "a forged line: " << line;
        }
    }
    // The 130000 characters are said as that many, not shown.
    support::RunOptions options;
    // No Ctrl-C is needed here, as this path is refused at the start and not waited for.
    options.env = {{"PC_COM1", huge}, {"PC_DISPLAY", "headless"}};
    const auto r = support::run_process({KELVOR_BIN, "1"}, options);
    EXPECT_NE(r.err.find("... (130000 characters): File name too long"), std::string::npos)
        << r.err.substr(0, 400);

    // The list of devices on standard output too.
    support::RunOptions list;
    // The listing shows names by another way, the link under by-id and the USB ids, so the
    // escaping is checked there as well.
    list.env = {{"PC_DEVICE_ROOT", desk.root()}};
    const auto listed = support::run_process({KELVOR_BIN, "--list"}, list);
    EXPECT_EQ(unsafe_in(listed.out), "") << listed.out;
    EXPECT_NE(listed.out.find("usb-Maker\\e[31m_1234-if00 -> "), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("USB 0403:60\\xFF1"), std::string::npos) << listed.out;
}

}  // namespace
