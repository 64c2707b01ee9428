// The mode command, the interpreter's answers, and handing a command to an
// outside interpreter.
#include "pc/shell/command_interpreter.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace pc {

// Checks how a mode command becomes a port number and a line format, how the built-in interpreter
// answers and applies it, and how a command reaches an outside program. The parsing tests supply
// fixed port settings through a lookup function, and the built-in tests wrap that same lookup in a
// recorder that also notes what was set. The outside program is a shell script written afresh for
// each test; it leaves its arguments in a directory, which the test reads back after the run. This
// printer lets GoogleTest show a format field by field in failure messages; GoogleTest finds it by
// argument-dependent lookup, so it has to stay in the namespace of the type.
void PrintTo(const LineFormat& f, std::ostream* os) {
    *os << f.baud << "," << f.parity << "," << f.data_bits << "," << f.stop_bits;
}

namespace {

// Parity is given in lower case, which is how the parser returns it whatever case was typed. One
// and a half stop bits have no value of their own: they are stored as 2 with 5 data bits, so
// "5,1.5" and "5,2" give equal formats.
LineFormat format(std::uint32_t baud, char parity, int data, int stop) {
    LineFormat f;
    f.baud = baud;
    f.parity = parity;
    f.data_bits = data;
    f.stop_bits = stop;
    return f;
}

// Different on each port, so that a kept field shows which port it came from.
const LineFormat kCom1Now = format(2400, 'e', 7, 1);
const LineFormat kCom2Now = format(19200, 'o', 5, 2);

// Any number other than 1 gets the COM2 settings, so a wrong port number would not be noticed
// here; the tests compare the number separately.
LineFormat current(int com) { return com == 1 ? kCom1Now : kCom2Now; }

// Covers the accepted spellings: the colon may be missing, blanks may surround a field, and the
// port name and parity may be in either case.
TEST(ParseMode, ReadsEveryWrittenForm) {
    struct Case {
        const char* args;
        int com;
        LineFormat want;
    };
    // A field left out at the end counts as empty, just like one between commas. For "com2:,,7"
    // the rate 19200, parity o and stop value 2 come from COM2's present settings, and only the
    // data bits change, from 5 to 7.
    const std::vector<Case> cases = {
        {"com1:9600,n,8,1", 1, format(9600, 'n', 8, 1)},
        {"COM2: 96,N,8,1", 2, format(9600, 'n', 8, 1)},
        {"com1 9600,e,7,2", 1, format(9600, 'e', 7, 2)},
        {"  Com2 : 1200 , o , 6 , 1  ", 2, format(1200, 'o', 6, 1)},
        {"\tcom1:\t300,m,8,2\t", 1, format(300, 'm', 8, 2)},
        {"com1:110,S,5,1.5", 1, format(110, 's', 5, 2)},
        {"com1:150,n,5,2", 1, format(150, 'n', 5, 2)},
        // Full rates, and any other rate up to 4,000,000, as typed.
        {"com1:110", 1, format(110, 'e', 7, 1)},
        {"com1:115200", 1, format(115200, 'e', 7, 1)},
        {"com1:57600", 1, format(57600, 'e', 7, 1)},
        {"com2:250000", 2, format(250000, 'o', 5, 2)},
        {"com2:4000000", 2, format(4000000, 'o', 5, 2)},
        {"com2:50", 2, format(50, 'o', 5, 2)},
        {"com2:7", 2, format(7, 'o', 5, 2)},
        // Empty fields keep what the port has now.
        {"com1:,E", 1, format(2400, 'e', 7, 1)},
        {"com1:,o", 1, format(2400, 'o', 7, 1)},
        {"com2:,,7", 2, format(19200, 'o', 7, 2)},
        {"com2:,,,1", 2, format(19200, 'o', 5, 1)},
        {"com2:,,,1.5", 2, format(19200, 'o', 5, 2)},  // the port has 5 data bits
        {"com1:, , ,2", 1, format(2400, 'e', 7, 2)},
        {"com2:9600", 2, format(9600, 'o', 5, 2)},
        {"com1", 1, kCom1Now},
        {"com2:", 2, kCom2Now},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("mode ") + c.args);
        const auto mode = parse_mode(c.args, current);
        // Stops the test before an empty result is dereferenced below; the remaining rows are then
        // not run.
        ASSERT_TRUE(mode.has_value()) << "not accepted";
        EXPECT_EQ(mode->com, c.com);
        EXPECT_EQ(mode->format, c.want);
    }
}

// The short forms follow no single multiplier: 11 becomes 110, 12 becomes 1200 and 19 becomes
// 19200. Other small numbers, such as 50 and 7 in the table above, stay as typed.
TEST(ParseMode, ExpandsTwoDigitRates) {
    const std::vector<std::pair<const char*, std::uint32_t>> cases = {
        {"11", 110},  {"15", 150},  {"30", 300},  {"60", 600},   {"12", 1200},
        {"24", 2400}, {"48", 4800}, {"96", 9600}, {"19", 19200},
    };
    for (const auto& [typed, baud] : cases) {
        SCOPED_TRACE(std::string("mode com1:") + typed);
        // The other three fields are spelled out, so the outcome depends on the rate alone.
        const auto mode = parse_mode(std::string("com1:") + typed + ",n,8,1", current);
        ASSERT_TRUE(mode.has_value()) << "not accepted";
        EXPECT_EQ(mode->format.baud, baud);
    }
}

// Many rows are one step away from an accepted form: 4000001 is just past the highest rate, com12
// begins like com1, and a comma after the stop bits opens a fifth field even when nothing follows
// it.
TEST(ParseMode, RefusesWhatItCannotRead) {
    const std::vector<const char*> cases = {
        "",
        "   ",
        "com",
        "com3:9600",
        "com0:9600",
        "lpt1:9600",
        "com12:9600",
        "com1;9600",
        "com1::9600",
        "com1:0",
        "com1:4000001",
        "com1:99999999999999999999",
        "com1:96x",
        "com1:-96",
        "com1:+96",
        "com1:96 00",
        "com1:9600 n 8 1",
        "com1:9600,x",
        "com1:9600,nn",
        "com1:9600,n,4",
        "com1:9600,n,9",
        "com1:9600,n,8,0",
        "com1:9600,n,8,3",
        "com1:9600,n,8,1.0",
        "com1:9600,n,8,1.5",  // one and a half stop bits exist only with 5 data bits
        "com1:,,,1.5",        // the port has 7 data bits
        "com1:9600,n,8,1,p",
        "com1:9600,n,8,1,",
    };
    for (const char* args : cases) {
        const auto mode = parse_mode(args, current);
        // The streamed message is evaluated only when the expectation fails, which is when the
        // result holds a value, so reading mode->com there is valid.
        EXPECT_FALSE(mode.has_value()) << "mode " << args << " was accepted as COM" << mode->com
                                       << " " << testing::PrintToString(mode->format);
    }
}

// Records what the interpreter does to the ports.
struct RecordingPorts {
    // Ports whose settings were looked up, in call order, repeats included.
    std::vector<int> asked;
    std::vector<std::pair<int, LineFormat>> set;

    // Both callbacks capture this object's address, so the recorder must outlive the control it
    // hands out.
    PortControl control() {
        return PortControl{
            [this](int com) {
                asked.push_back(com);
                return current(com);
            },
            [this](int com, const LineFormat& f) { set.emplace_back(com, f); },
        };
    }
};

// Checks the answer text, the exit code and the effect on the ports together, since a refused
// command must leave both ports as they were.
TEST(BuiltinCommand, AnswersAndSetsPorts) {
    struct Case {
        const char* command;
        const char* out;
        int exit_code;
        std::optional<std::pair<int, LineFormat>> set;
    };
    // The answer shows the resulting format, not the typed text: "com1:48" is reported as
    // 4800,e,7,1, with the last three fields taken from COM1. A stop value of 2 is printed as 1.5
    // when there are 5 data bits. A refusal repeats the arguments as typed, without the blanks at
    // either end, and a command of blanks alone succeeds silently.
    const std::vector<Case> cases = {
        {"", "", 0, std::nullopt},
        {"  \t ", "", 0, std::nullopt},
        {"mode com1:9600,n,8,1", "COM1: 9600,n,8,1\n", 0, {{1, format(9600, 'n', 8, 1)}}},
        {"MODE COM2:96,E,7,2", "COM2: 9600,e,7,2\n", 0, {{2, format(9600, 'e', 7, 2)}}},
        {"  Mode   com1 19,O,8,1  ", "COM1: 19200,o,8,1\n", 0, {{1, format(19200, 'o', 8, 1)}}},
        {"mode com1:48", "COM1: 4800,e,7,1\n", 0, {{1, format(4800, 'e', 7, 1)}}},
        {"mode com1:110,n,5,1.5", "COM1: 110,n,5,1.5\n", 0, {{1, format(110, 'n', 5, 2)}}},
        {"mode com2:,,,1", "COM2: 19200,o,5,1\n", 0, {{2, format(19200, 'o', 5, 1)}}},
        {"mode com2:,m", "COM2: 19200,m,5,1.5\n", 0, {{2, format(19200, 'm', 5, 2)}}},
        {"mode com1:4000000,s,6,2", "COM1: 4000000,s,6,2\n", 0, {{1, format(4000000, 's', 6, 2)}}},
        {"mode com1:9600,n,8,1\r\n", "COM1: 9600,n,8,1\n", 0, {{1, format(9600, 'n', 8, 1)}}},
        {"mode com1:9600,x,8,1", "Invalid parameter - com1:9600,x,8,1\n", 1, std::nullopt},
        {"mode   com3:9600  ", "Invalid parameter - com3:9600\n", 1, std::nullopt},
        {"mode com1:9600,n,8,1.5", "Invalid parameter - com1:9600,n,8,1.5\n", 1, std::nullopt},
        {"mode", "Required parameter missing\n", 1, std::nullopt},
        {"dir", "Bad command or file name\n", 1, std::nullopt},
        {"modex com1:9600", "Bad command or file name\n", 1, std::nullopt},
        {"echo mode com1:9600", "Bad command or file name\n", 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("command \"") + c.command + "\"");
        // A new recorder for each row keeps an earlier row's calls out of the count.
        RecordingPorts ports;
        std::string out;
        const int exit_code = run_builtin_command(c.command, ports.control(), out);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(exit_code, c.exit_code);
        if (c.set) {
            // Must be fatal, because the next lines index the first element.
            ASSERT_EQ(ports.set.size(), 1u) << "the port should be set once";
            EXPECT_EQ(ports.set[0].first, c.set->first) << "port set";
            EXPECT_EQ(ports.set[0].second, c.set->second) << "format set";
        } else {
            EXPECT_TRUE(ports.set.empty()) << "a port was set: COM" << ports.set[0].first;
        }
        // No lookup at all is also accepted, since a command that gives every field needs none;
        // what matters is that the other port is never consulted.
        if (c.set) {
            for (int com : ports.asked) {
                EXPECT_EQ(com, c.set->first) << "asked for the other port's settings";
            }
        }
    }
}

// The control is value-initialised and the command gives all four fields, so no present setting is
// needed to build the answer.
TEST(BuiltinCommand, WithoutPortAccessStillAnswers) {
    std::string out;
    EXPECT_EQ(run_builtin_command("mode com1:96,n,8,1", PortControl{}, out), 0);
    EXPECT_EQ(out, "COM1: 9600,n,8,1\n");
}

using support::ScopedEnv;

// An "interpreter" that writes down the arguments it was given, one file
// each, and what it found in PC_SHELL_PROBE, then exits with $PC_SHELL_EXIT.
class ExternalInterpreter : public testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs with paths built
    // from an empty directory name.
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        record = dir.file("record");
        std::filesystem::create_directory(record);
        // The record path is pasted between single quotes, so it must not contain one itself.
        // printf '%s' adds no newline, which lets the tests compare contents exactly, and "$@"
        // keeps each argument whole, blanks included. The form ${PC_SHELL_PROBE-unset} substitutes
        // only when the variable is absent, so an empty value would be recorded as empty.
        const std::string script =
            "#!/bin/sh\n"
            "record='" +
            record +
            "'\n"
            "printf '%s' \"$#\" > \"$record/argc\"\n"
            "i=0\n"
            "for a in \"$@\"; do i=$((i+1)); printf '%s' \"$a\" > \"$record/arg$i\"; done\n"
            "printf '%s' \"${PC_SHELL_PROBE-unset}\" > \"$record/probe\"\n"
            "exit \"${PC_SHELL_EXIT:-0}\"\n";
        interpreter = dir.write("recorder", script, true);
    }

    // The placeholder keeps an argument that was never passed apart from an empty one, which
    // leaves an empty file.
    std::string recorded(const std::string& name) const {
        return support::read_file(record + "/" + name).value_or("<missing>");
    }

    // The count is checked as well as the contents, because a command split at its blanks would
    // arrive as more than two arguments.
    void expect_arguments(const std::string& command) const {
        EXPECT_EQ(recorded("argc"), "2") << "number of arguments after the program name";
        EXPECT_EQ(recorded("arg1"), "/c");
        EXPECT_EQ(recorded("arg2"), command);
    }

    support::TempDir dir;
    std::string record;
    std::string interpreter;
};

// Several of the commands would create a marker file if a shell interpreted them, so the test can
// see interpretation as well as altered text.
TEST_F(ExternalInterpreter, PassesTheCommandAsOneArgumentUntouched) {
    const std::string d = dir.path();
    const std::vector<std::string> commands = {
        "mode com1:9600,n,8,1",
        "echo a; touch " + d + "/semicolon",
        "$(touch " + d + "/dollar) `touch " + d + "/backquote`",
        "echo a | tee " + d + "/pipe > " + d + "/redirect && touch " + d + "/and",
        "  two  blanks  and a\ttab ",
        "quotes \" and ' and \\ and *",
        "",
    };
    for (const auto& command : commands) {
        SCOPED_TRACE("command \"" + command + "\"");
        // Without clearing, files from the previous command could pass for this run's if the
        // script never started.
        std::filesystem::remove_all(record);
        std::filesystem::create_directory(record);
        ASSERT_TRUE(run_external_interpreter(interpreter, command));
        expect_arguments(command);
    }
    // Looked at once after all the commands, since nothing in the loop removes a marker.
    for (const char* name : {"semicolon", "dollar", "backquote", "pipe", "redirect", "and"}) {
        EXPECT_FALSE(std::filesystem::exists(dir.file(name)))
            << "a shell ran the command: " << dir.file(name) << " exists";
    }
}

// The variable is set after the fixture has written the script, so the value must come from the
// environment at the time of the run.
TEST_F(ExternalInterpreter, GivesTheCurrentEnvironment) {
    ScopedEnv probe("PC_SHELL_PROBE", "seen from the interpreter");
    ASSERT_TRUE(run_external_interpreter(interpreter, "x"));
    EXPECT_EQ(recorded("probe"), "seen from the interpreter");
}

// The interpreter's exit status is its own answer, 127 included: it ran.
TEST_F(ExternalInterpreter, AnyExitStatusMeansItRan) {
    // Shells themselves use 126 for a command that cannot be executed and 127 for one not found,
    // so these two are the statuses most easily mistaken for a failed start.
    for (const char* status : {"0", "1", "3", "126", "127"}) {
        SCOPED_TRACE(std::string("exit ") + status);
        ScopedEnv exit_with("PC_SHELL_EXIT", status);
        std::filesystem::remove_all(record);
        std::filesystem::create_directory(record);
        EXPECT_TRUE(run_external_interpreter(interpreter, "x"));
        // The recorded arguments prove that the script really ran with this status.
        expect_arguments("x");
    }
}

TEST_F(ExternalInterpreter, FindsABareNameInPath) {
    const char* old_path = std::getenv("PATH");
    // The fixture's directory goes first so that its script is the one found. The fallback covers
    // an unset PATH, where getenv returns null, which must not be appended to a string. The new
    // value is built in full before the variable changes, so old_path is still valid when it is
    // read.
    ScopedEnv path("PATH", dir.path() + ":" + (old_path ? old_path : "/usr/bin:/bin"));
    ASSERT_TRUE(run_external_interpreter("recorder", "mode com2:96"));
    expect_arguments("mode com2:96");
}

TEST_F(ExternalInterpreter, ReportsAProgramThatCannotStart) {
    // The contents are a valid script, so the missing execute permission is the only obstacle.
    dir.write("not-executable", "#!/bin/sh\nexit 0\n", false);
    std::filesystem::create_directory(dir.file("a-directory"));
    // Covers both ways of naming a program: those with a slash are paths, while the last is a bare
    // name that a PATH search has to fail to find. The empty name must be refused too.
    const std::vector<std::string> programs = {
        "",
        dir.file("missing"),
        "/nonexistent-folder/interpreter",
        dir.file("not-executable"),
        dir.file("a-directory"),
        "no-such-interpreter-anywhere-on-path",
    };
    for (const auto& program : programs) {
        EXPECT_FALSE(run_external_interpreter(program, "x"))
            << "\"" << program << "\" was reported as started";
    }
}

}  // namespace
}  // namespace pc
