// Port settings: reading them, and the lines they make.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/line/line_factory.h"

namespace pc {
namespace {

using Kind = PortSetting::Kind;

// Each row lists all the fields, so a value that strays into a field its kind does not use is
// caught as well.
TEST(PortSetting, ValidSettings) {
    struct Case {
        const char* text;
        Kind kind;
        // Tells sim:seed=0 from plain sim: both have seed 0, but only the first asked for it.
        bool seeded;
        std::uint64_t seed;
        // 0 where the setting names no rate. It cannot be mistaken for a given one, as sim:baud=0
        // is refused.
        std::uint32_t baud;
        std::string path;
        std::string script;
    };
    // Spaces around a setting are dropped, but one inside a file name is kept. The options of sim
    // may come in either order. auto is a tty with an empty path, the device being still to be
    // picked, and an empty script is accepted although an empty file path is not.
    const std::vector<Case> cases = {
        {"sim", Kind::sim, false, 0, 0, "", ""},
        {" sim ", Kind::sim, false, 0, 0, "", ""},
        {"sim:seed=42", Kind::sim, true, 42, 0, "", ""},
        {"sim:seed=0", Kind::sim, true, 0, 0, "", ""},
        {"sim:seed=18446744073709551615", Kind::sim, true, 18446744073709551615u, 0, "", ""},
        {"sim:baud=115200", Kind::sim, false, 0, 115200, "", ""},
        {"sim:seed=7,baud=115200", Kind::sim, true, 7, 115200, "", ""},
        {"sim:baud=300,seed=9", Kind::sim, true, 9, 300, "", ""},
        {"sim:baud=10000000", Kind::sim, false, 0, 10000000, "", ""},
        {"file:/tmp/capture.bin", Kind::file, false, 0, 0, "/tmp/capture.bin", ""},
        {"file:relative name.bin", Kind::file, false, 0, 0, "relative name.bin", ""},
        {"script:@10 0x41 break", Kind::script, false, 0, 0, "", "@10 0x41 break"},
        {"script:", Kind::script, false, 0, 0, "", ""},
        {"silent", Kind::silent, false, 0, 0, "", ""},
        {"/dev/ttyUSB0", Kind::tty, false, 0, 0, "/dev/ttyUSB0", ""},
        {"/dev/pts/3", Kind::tty, false, 0, 0, "/dev/pts/3", ""},
        {"auto", Kind::tty, false, 0, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("setting \"") + c.text + "\"");
        const auto s = parse_port_setting(c.text);
        // Stops the test at a setting that was refused, since the checks below read the parsed
        // value.
        ASSERT_TRUE(s) << s.why();
        EXPECT_EQ(int(s->kind), int(c.kind));
        EXPECT_EQ(s->seeded, c.seeded);
        EXPECT_EQ(s->seed, c.seed);
        EXPECT_EQ(s->baud, c.baud);
        EXPECT_EQ(s->path, c.path);
        EXPECT_EQ(s->script, c.script);
    }
}

// The whole message is compared, so a change of wording in the parser has to be made here too.
TEST(PortSetting, InvalidSettingsSayWhatWasExpected) {
    // The shared answer to text that fits no kind at all. Once a prefix such as sim: or tcp: is
    // recognised, the message speaks of that kind alone.
    const std::string kinds =
        "expected sim, sim:seed=N, sim:baud=N, file:PATH, script:ITEMS, silent, auto, a device "
        "path such as /dev/ttyUSB0, tcp:HOST:PORT or rfc2217:HOST:PORT";
    struct Case {
        const char* text;
        std::string error;
    };
    // 18446744073709551616 is one more than 64 bits hold and must be refused, not wrapped to 0. A
    // trailing comma leaves an empty option, shown as "". Repeating an option is an error even
    // with the same value. The long seed is 5 + 60 = 65 characters, of which the first 48 are
    // shown. Script items count from 1, so 0x1G is the third. An IPv6 address without brackets is
    // refused, as its own colons hide where the port begins.
    const std::vector<Case> cases = {
        {"", "\"\": " + kinds},
        {"simulated", "\"simulated\": " + kinds},
        {"COM1", "\"COM1\": " + kinds},
        {"dev/ttyUSB0", "\"dev/ttyUSB0\": " + kinds},
        {"sim:", "sim: expected seed=N or baud=N after sim:"},
        {"sim:seed=", "sim: \"seed=\": expected seed=N with N from 0 to 18446744073709551615"},
        {"sim:seed=-1", "sim: \"seed=-1\": expected seed=N with N from 0 to 18446744073709551615"},
        {"sim:seed=18446744073709551616",
         "sim: \"seed=18446744073709551616\": expected seed=N with N from 0 to "
         "18446744073709551615"},
        {"sim:baud=0",
         "sim: \"baud=0\": expected baud=N with N from 1 to 10000000 (the highest simulated rate)"},
        {"sim:baud=fast",
         "sim: \"baud=fast\": expected baud=N with N from 1 to 10000000 (the highest simulated "
         "rate)"},
        // Above the highest rate the port can be set to, and far above it.
        {"sim:baud=10000001",
         "sim: \"baud=10000001\": expected baud=N with N from 1 to 10000000 (the highest simulated "
         "rate)"},
        {"sim:seed=1,baud=2000000000",
         "sim: \"baud=2000000000\": expected baud=N with N from 1 to 10000000 (the highest "
         "simulated rate)"},
        // Each option once.
        {"sim:seed=1,seed=2", "sim: \"seed=2\": seed is given twice"},
        {"sim:baud=300,seed=1,baud=300", "sim: \"baud=300\": baud is given twice"},
        // A long value is shown cut, with its length.
        {"sim:seed=123456789012345678901234567890123456789012345678901234567890",
         "sim: \"seed=1234567890123456789012345678901234567890123... (65 characters)\": "
         "expected seed=N with N from 0 to 18446744073709551615"},
        {"sim:seed=1,", "sim: \"\": expected seed=N or baud=N"},
        {"sim:speed=9600", "sim: \"speed=9600\": expected seed=N or baud=N"},
        {"sim:seed", "sim: \"seed\": expected seed=N or baud=N"},
        {"file:", "file: expected a path after file:"},
        {"tcp:", "tcp: expected tcp:HOST:PORT with PORT from 1 to 65535 (an IPv6 address in [ ])"},
        {"tcp:localhost",
         "tcp: expected tcp:HOST:PORT with PORT from 1 to 65535 (an IPv6 address in [ ])"},
        {"tcp:localhost:0",
         "tcp: expected tcp:HOST:PORT with PORT from 1 to 65535 (an IPv6 address in [ ]), not "
         "\"localhost:0\""},
        {"rfc2217::2217",
         "rfc2217: expected rfc2217:HOST:PORT with PORT from 1 to 65535 (an IPv6 address in [ ]), "
         "not \":2217\""},
        {"rfc2217:host:65536",
         "rfc2217: expected rfc2217:HOST:PORT with PORT from 1 to 65535 (an IPv6 address in [ ]), "
         "not \"host:65536\""},
        {"tcp:::1:5000",
         "tcp: expected tcp:HOST:PORT with PORT from 1 to 65535 (an IPv6 address in [ ]), not "
         "\"::1:5000\""},
        {"script:1 2 0x1G",
         "script: item 3 \"0x1G\": expected a byte 0-255, 0xNN, @ms, +ms, break or ferr:NN"},
    };
    for (const Case& c : cases) {
        const auto s = parse_port_setting(c.text);
        EXPECT_FALSE(s) << "setting \"" << c.text << "\"";
        EXPECT_EQ(s.why(), c.error) << "setting \"" << c.text << "\"";
    }
}

TEST(PortSetting, NetworkAddresses) {
    struct Case {
        const char* text;
        std::string host;
        std::uint16_t port;
        // Set by the rfc2217: prefix and clear for tcp:, which otherwise read their addresses
        // alike.
        bool com_port;
        std::string shown;  // the address as messages and the journal give it
    };
    // Brackets are taken off the host and put back in the shown text, where they keep the colons
    // of an IPv6 address apart from the port. The rows also reach both ends of the port range, 1
    // and 65535.
    const std::vector<Case> cases = {
        {"tcp:127.0.0.1:5000", "127.0.0.1", 5000, false, "127.0.0.1:5000"},
        {"tcp:serial-server.lan:4001", "serial-server.lan", 4001, false, "serial-server.lan:4001"},
        {"rfc2217:localhost:2217", "localhost", 2217, true, "localhost:2217"},
        {"rfc2217:[::1]:65535", "::1", 65535, true, "[::1]:65535"},
        {"tcp:[fe80::1]:1", "fe80::1", 1, false, "[fe80::1]:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("setting \"") + c.text + "\"");
        const auto s = parse_port_setting(c.text);
        ASSERT_TRUE(s) << s.why();
        EXPECT_EQ(int(s->kind), int(Kind::network));
        EXPECT_EQ(s->address.host, c.host);
        EXPECT_EQ(s->address.port, c.port);
        EXPECT_EQ(s->address.com_port, c.com_port);
        EXPECT_EQ(s->address.text(), c.shown);
    }
}

// The line a port takes for `text`: the one made, or what stands in for it,
// with *problem saying why.
std::unique_ptr<LineSource> line_for(const char* text, std::string* problem) {
    const auto setting = parse_port_setting(text);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. The null returned next then stops the caller at its own ASSERT.
    EXPECT_TRUE(setting) << text;
    if (!setting) return nullptr;
    // The default format is 9600 8N1, which is why a setting without a rate has its first event
    // after T1 below.
    auto made = make_line(*setting, LineFormat{});
    if (made) return std::move(*made);
    *problem = made.why();
    // Reached only when make_line failed. *problem is left alone on success, so a caller that
    // finds it empty knows the line is the one asked for.
    return make_stand_in_line(*setting);
}

TEST(MakeLine, EachSettingMakesItsLine) {
    struct Case {
        const char* text;
        std::string describe;
        bool simulated;
        bool finished;
        Nanos first;  // next_event_time() at the start
    };
    // Ten bits at 9600 baud take 1041666.67 ns, rounded to the nearest nanosecond.
    const Nanos T1 = 1041667;  // one character at 9600 8N1
    // An event falls where its character ends, not where it starts: at 115200 baud that is
    // 86805.56 ns, rounded to 86806, and the scripted byte held until 1 ms completes at 1 ms + T1.
    // The @1 counts as an item, hence 2 items. The first time does not depend on the seed, so
    // plain sim can be checked too. A silent line is finished from the start.
    const std::vector<Case> cases = {
        {"sim:seed=3", "simulated random source (seed 3), not hardware", true, false, T1},
        {"sim", "simulated random source (system entropy), not hardware", true, false, T1},
        {"sim:baud=115200,seed=3", "simulated random source (seed 3), not hardware, 115200 baud",
         true, false, 86806},
        {"script:@1 0x41", "scripted line (2 items), not hardware", true, false, kMilli + T1},
        {"silent", "silent line", true, true, kNever},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string problem;
        auto line = line_for(c.text, &problem);
        ASSERT_TRUE(line);
        EXPECT_EQ(problem, "");
        EXPECT_EQ(line->describe(), c.describe);
        EXPECT_EQ(line->is_simulated(), c.simulated);
        EXPECT_EQ(line->finished(), c.finished);
        EXPECT_EQ(line->next_event_time(), c.first);
        // None of these lines has a descriptor to wait on; their timing comes from
        // next_event_time().
        EXPECT_EQ(line->wait_fd(), -1);
    }
}

// A file that cannot be opened, or a path that is no serial device, leaves
// the port silent, and the problem names it and the reason; the port's own
// line says what stands in, without the reason again.
TEST(MakeLine, WhatCannotBeOpenedGivesASilentLine) {
    struct Case {
        const char* text;
        std::string problem;
        std::string describe;
    };
    const std::vector<Case> cases = {
        {"/dev/null",
         "/dev/null: no serial device (not a terminal); a recording is replayed with "
         "file:/dev/null",
         "silent line in place of /dev/null"},
        {"file:/nonexistent/capture.bin", "/nonexistent/capture.bin: No such file or directory",
         "silent line in place of file:/nonexistent/capture.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string problem;
        auto line = line_for(c.text, &problem);
        ASSERT_TRUE(line);
        EXPECT_EQ(problem, c.problem);
        EXPECT_EQ(line->describe(), c.describe);
        EXPECT_TRUE(line->finished());
        EXPECT_EQ(line->next_event_time(), kNever);
        EXPECT_FALSE(line->poll(kNever - 1));
    }
}

}  // namespace
}  // namespace pc
