// The stand-in PC's own words, as the only argument of either program:
// --help (-h), --version and --list answer and end before anything runs;
// every other command line goes to the program as it always did.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runs/run_helpers.h"
#include "support/device_tree.h"

namespace {

struct OptionCase {
    const char* name;
    const char* binary;
    std::vector<std::string> args;
    int status;
    std::string out_starts;  // what standard output begins with
    std::string out_has;     // and holds further on
};

// The answers: on stdout, nothing on stderr, no setting read (a malformed
// one is given) and no file made (a trace is asked for).
TEST(ProgramOptions, AnsweredBeforeAnythingRuns) {
    const std::vector<OptionCase> cases = {
        {"kelvor --help",
         KELVOR_BIN,
         {"--help"},
         0,
         "kelvor, the byte monitor",
         "\nusage: kelvor [port]        port 1 = COM1, anything else COM2; a device\n"},
        {"kelvor -h",
         KELVOR_BIN,
         {"-h"},
         0,
         "kelvor, the byte monitor",
         "More in kelvor(1): man kelvor\n"},
        {"orvane --help",
         ORVANE_BIN,
         {"--help"},
         0,
         "orvane, the random-walk experiment",
         "\nusage: orvane <com> <number of trials> <msec between trials>\n"},
        {"orvane -h",
         ORVANE_BIN,
         {"-h"},
         0,
         "orvane, the random-walk experiment",
         "  PC_COM1, PC_COM2  what feeds the port"},
        {"orvane --help, the health tests' status",
         ORVANE_BIN,
         {"--help"},
         0,
         "orvane, the random-walk experiment",
         "8,alpha=2^-45: the characters and, at H = 8, each bit);\n"
         "                    a run whose source raised an alarm ends with status 65\n"},
        {"kelvor --version", KELVOR_BIN, {"--version"}, 0, "kelvor " PROJECT_VERSION "\n", ""},
        {"orvane --version", ORVANE_BIN, {"--version"}, 0, "orvane " PROJECT_VERSION "\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::TempDir dir;
        const std::string trace = dir.file("trace.txt");
        std::vector<std::string> argv{c.binary};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        support::RunOptions options;
        options.env = {{"PC_CLOCK", "fast"}, {"PC_TRACE", trace}, {"DISPLAY", std::nullopt}};
        const auto result = support::run_process(argv, options);
        ASSERT_TRUE(result.exited) << result.describe();
        EXPECT_EQ(result.exit_code, c.status);
        EXPECT_EQ(result.out.substr(0, c.out_starts.size()), c.out_starts) << result.out;
        EXPECT_NE(result.out.find(c.out_has), std::string::npos) << result.out;
        EXPECT_EQ(result.err, "");
        EXPECT_FALSE(std::filesystem::exists(trace)) << "a trace was made";
        // The text is written to standard output only: no terminal codes in it.
        EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << result.out;
    }
}

// --list: the serial devices of a tree laid out as the kernel lays it out,
// in the words of the line that waits for a device; status 1 for none.
TEST(ProgramOptions, ListShowsTheDevicesPresent) {
    support::DeviceTree desk;
    desk.usb_device("usb1/1-2", "2e8a", "000a", "Source");
    desk.tty("ttyACM0", "usb1/1-2/1-2:1.0", "usb/drivers/cdc_acm");
    desk.link("dev/serial/by-id/usb-Maker_Source_1234-if00", "../../ttyACM0");
    desk.usb_device("usb1/1-3", "0403", "6001", nullptr);
    desk.tty("ttyUSB0", "usb1/1-3/1-3:1.0/ttyUSB0", "usb-serial/drivers/ftdi_sio");
    desk.dir("sys/class/tty/tty1");  // a console: no device
    support::DeviceTree empty;
    empty.dir("sys/class/tty/tty1");

    struct Case {
        const char* name;
        const char* binary;
        const support::DeviceTree& tree;
        int status;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"kelvor, two devices", KELVOR_BIN, desk, 0,
         "serial devices present:\n  " + desk.dev("serial/by-id/usb-Maker_Source_1234-if00") +
             " -> " + desk.dev("ttyACM0") + " (cdc_acm, USB 2e8a:000a \"Source\")\n  " +
             desk.dev("ttyUSB0") + " (ftdi_sio, USB 0403:6001)\n"},
        {"orvane, two devices", ORVANE_BIN, desk, 0,
         "serial devices present:\n  " + desk.dev("serial/by-id/usb-Maker_Source_1234-if00") +
             " -> " + desk.dev("ttyACM0") + " (cdc_acm, USB 2e8a:000a \"Source\")\n  " +
             desk.dev("ttyUSB0") + " (ftdi_sio, USB 0403:6001)\n"},
        {"kelvor, none", KELVOR_BIN, empty, 1, "serial devices present: none\n"},
        {"orvane, none", ORVANE_BIN, empty, 1, "serial devices present: none\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::RunOptions options;
        options.env = {{"PC_DEVICE_ROOT", c.tree.root()}};
        const auto result = support::run_process({c.binary, "--list"}, options);
        ASSERT_TRUE(result.exited) << result.describe();
        EXPECT_EQ(result.exit_code, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
    }
}

// Anything but one of the words alone is the program's own: kelvor runs on
// COM2 for any text, orvane gives its usage for a wrong count of arguments.
TEST(ProgramOptions, OtherCommandLinesKeepTheirMeaning) {
    struct Case {
        const char* name;
        const char* binary;
        std::vector<std::string> args;
        std::string keys;
        std::string first_port;  // the first port the program uses, from the trace
        std::string out;         // standard output, when it is checked
    };
    const std::vector<Case> cases = {
        {"kelvor --helpme", KELVOR_BIN, {"--helpme"}, "ctrl-c@500", "COM2", ""},
        {"kelvor --help twice", KELVOR_BIN, {"--help", "--help"}, "ctrl-c@500", "COM2", ""},
        {"kelvor -H", KELVOR_BIN, {"-H"}, "ctrl-c@500", "COM2", ""},
        {"orvane --help 5",
         ORVANE_BIN,
         {"--help", "5"},
         "",
         "",
         "\norvane [com] [number of trials] [msec between trials]\n"},
        {"orvane --list 10 0", ORVANE_BIN, {"--list", "10", "0"}, "ctrl-c@500", "COM2", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::TempDir dir;
        const auto run = runs::run_program(
            c.binary, {.args = c.args, .keys = c.keys, .com2 = "sim:seed=1"}, dir);
        ASSERT_TRUE(run.result.exited) << run.result.describe();
        if (!c.out.empty()) {
            EXPECT_EQ(run.result.exit_code, 0);
            // After the screen is cleared (its codes, on a terminal only).
            EXPECT_EQ(run.result.out, c.out);
            continue;
        }
        EXPECT_EQ(run.result.exit_code, 130) << run.result.err;
        const auto ports = runs::events_of(run.trace, "port");
        ASSERT_FALSE(ports.empty()) << run.result.err;
        EXPECT_EQ(ports[0].substr(0, 4), c.first_port);
    }
}

}  // namespace
