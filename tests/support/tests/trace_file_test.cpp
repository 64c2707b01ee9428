// Reading a run's trace back: times, names, plain and quoted arguments.
#include "support/trace_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace support {
namespace {

TEST(TraceFile, ReadsEachKindOfLine) {
    struct Case {
        const char* line;
        double time_us;
        const char* event;
        // Arguments as they read after parsing: without their quotes and with escapes replaced.
        std::vector<std::string> args;
        // One flag for each argument, in the same order; it alone tells a quoted "3" from a plain
        // 3.
        std::vector<bool> quoted;
    };
    // The lines are C++ literals, so \\n here is a backslash and an n in the trace. "\x41\x4a1"
    // gives AJ1, as a hex escape stops after two digits, and "\1012" gives A2, as an octal one
    // stops after three. The blanks and the carriage return around getch must not become
    // arguments.
    const std::vector<Case> cases = {
        {"300.004 out 0x3FC 0x02", 300.004, "out", {"0x3FC", "0x02"}, {false, false}},
        {"0.000 start", 0.0, "start", {}, {}},
        {"1041.667 rx COM1 0x5A", 1041.667, "rx", {"COM1", "0x5A"}, {false, false}},
        {"12.5 outtextxy 320 400 \"ENTER TO START\"",
         12.5,
         "outtextxy",
         {"320", "400", "ENTER TO START"},
         {false, false, true}},
        {"1.000 say \"a \\\"b\\\" \\\\ c\"", 1.0, "say", {"a \"b\" \\ c"}, {true}},
        {"1.000 say \"\\n\\t\\r\\001\\177\\377\\0\"",
         1.0,
         "say",
         {std::string("\n\t\r\x01\x7f\xff", 6) + std::string(1, '\0')},
         {true}},
        {"1.000 say \"\\x41\\x4a1\"", 1.0, "say", {"AJ1"}, {true}},
        {"1.000 say \"\\1012\"", 1.0, "say", {"A2"}, {true}},
        {"1.000 say \"\" \"\"", 1.0, "say", {"", ""}, {true, true}},
        {"  7.000\tgetch\t13  \r", 7.0, "getch", {"13"}, {false}},
        {"99999999.999 end \"x y\" 3", 99999999.999, "end", {"x y", "3"}, {true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string error;
        // The line has no newline after it: the last line of a trace may end with the text.
        const auto trace = TraceFile::parse(c.line, &error);
        ASSERT_TRUE(trace.has_value()) << error;
        ASSERT_EQ(trace->size(), 1u);
        const TraceEvent& e = (*trace)[0];
        EXPECT_DOUBLE_EQ(e.time_us, c.time_us);
        EXPECT_EQ(e.event, c.event);
        EXPECT_EQ(e.args, c.args);
        EXPECT_EQ(e.quoted, c.quoted);
    }
}

TEST(TraceFile, NamesTheLineThatIsMalformed) {
    // Grouped by what is wrong: the time or the name, then strings, then port accesses. Some are
    // just past a limit: \400 is 256, one more than a byte holds; x2 is one short of the smallest
    // run; a run from 1.0 cannot end at 0.5.
    const std::vector<const char*> cases = {
        "abc out 1",
        "12.0",
        "-1.000 out",
        "1.0x out",
        "\"1.0\" out",
        "1.0 \"out\"",
        "1.0 say \"unterminated",
        "1.0 say \"ends in backslash\\",
        "1.0 say \"bad \\q escape\"",
        "1.0 say \"\\xZZ\"",
        "1.0 say \"\\400\"",
        "1.0 say \"joined\"text",
        "1.0 say in\"side",
        "1.0 in 0x3FD",
        "1.0 in 0x3FD 0x60 7",
        "1.0 in 0x3FD \"0x60\"",
        "1.0 in 0x3FD 0x60 x3 to",
        "1.0 in 0x3FD 0x60 x3 until 2.0",
        "1.0 in 0x3FD 0x60 3 to 2.0",
        "1.0 in 0x3FD 0x60 x3a to 2.0",
        "1.0 out 0x3FC 0x02 x3 to 2.0 more",
        "1.0 in 0x3FD 0x60 x2 to 2.0",
        "1.0 in 0x3FD 0x60 x3 to 0.5",
        "1.0 in 0x3FD 0x60 x3 to -2.0",
    };
    for (const char* bad : cases) {
        SCOPED_TRACE(bad);
        std::string error;
        const auto trace = TraceFile::parse(std::string("0.000 start\n\n") + bad + "\n", &error);
        EXPECT_FALSE(trace.has_value()) << "accepted";
        EXPECT_NE(error.find("line 3"), std::string::npos) << "error: " << error;
    }
}

TEST(TraceFile, FindsEventsAndDrawnTexts) {
    TempDir dir;
    // The \\n in the last text is an escape inside the string, not the end of a line, so there are
    // six lines and six events.
    const std::string path = dir.write("trace.txt",
                                       "0.000 start\n"
                                       "1.000 outtextxy 10 20 \"MENU\"\n"
                                       "2.000 getch 13\n"
                                       "3.000 rx COM1 0x41\n"
                                       "4.000 getch 27\n"
                                       "5.000 outtextxy 0 0 \"line\\nbreak\"\n");
    std::string error;
    const auto trace = TraceFile::read(path, &error);
    ASSERT_TRUE(trace.has_value()) << error;
    ASSERT_EQ(trace->size(), 6u);
    // Events are counted from 0, lines from 1.
    EXPECT_EQ((*trace)[5].line, 6);

    const auto keys = trace->all("getch");
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].args, std::vector<std::string>{"13"});
    EXPECT_EQ(keys[1].args, std::vector<std::string>{"27"});
    EXPECT_TRUE(trace->all("putpixel").empty());

    EXPECT_EQ(trace->first("getch"), 2u);
    // The search begins after the given index: from the getch at 2 it finds the one at 4, and from
    // 4 none.
    EXPECT_EQ(trace->first_after("getch", 2), 4u);
    EXPECT_EQ(trace->first_after("getch", 4), std::nullopt);
    EXPECT_EQ(trace->first_after("start", 0), std::nullopt);
    EXPECT_EQ(trace->first("start"), 0u);

    // Only the quoted arguments, in the order drawn; the coordinates are left out.
    EXPECT_EQ(trace->outtextxy_texts(), (std::vector<std::string>{"MENU", "line\nbreak"}));
}

// A folded run reads as the accesses it stands for, the first at its time,
// the last at the last's, those between marked as having no time of their
// own; asked to keep it, as one event with its count.
TEST(TraceFile, ExpandsAFoldedRunOfAccesses) {
    // The runs stand for 4 and 3 accesses, which with the single rx makes 8 events when expanded.
    const std::string text =
        "1.000 in 0x3FD 0x60 x4 to 9.500\n"
        "10.000 rx COM1 0x41\n"
        "11.000 out 0x3FC 0x02 x3 to 12.000\n";
    std::string error;
    const auto expanded = TraceFile::parse(text, &error);
    ASSERT_TRUE(expanded.has_value()) << error;
    struct Expected {
        const char* event;
        std::vector<std::string> args;
        double time_us;
        bool time_kept;
        int line;
    };
    // The trace gives only the first and last times of a run. Those between carry the first's
    // time, 1.0, with time_kept false, so that it is not taken for a measured one.
    const std::vector<Expected> events = {
        {"in", {"0x3FD", "0x60"}, 1.0, true, 1},    {"in", {"0x3FD", "0x60"}, 1.0, false, 1},
        {"in", {"0x3FD", "0x60"}, 1.0, false, 1},   {"in", {"0x3FD", "0x60"}, 9.5, true, 1},
        {"rx", {"COM1", "0x41"}, 10.0, true, 2},    {"out", {"0x3FC", "0x02"}, 11.0, true, 3},
        {"out", {"0x3FC", "0x02"}, 11.0, false, 3}, {"out", {"0x3FC", "0x02"}, 12.0, true, 3},
    };
    ASSERT_EQ(expanded->size(), events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        const TraceEvent& e = (*expanded)[i];
        EXPECT_EQ(e.event, events[i].event);
        EXPECT_EQ(e.args, events[i].args);
        // Two flags remain: the words for the count and the end time are gone from the arguments.
        EXPECT_EQ(e.quoted, std::vector<bool>(2, false));
        EXPECT_DOUBLE_EQ(e.time_us, events[i].time_us);
        EXPECT_EQ(e.time_kept, events[i].time_kept);
        // Each access of a run names the one line it came from.
        EXPECT_EQ(e.line, events[i].line);
        // Once expanded, an event stands for a single access, not for the 4 or 3 of its run.
        EXPECT_EQ(e.count, 1u);
    }
    // The same text kept folded: one event for each line, with the run's size in count and its end
    // in last_time_us.
    const auto kept = TraceFile::parse(text, &error, Folded::keep);
    ASSERT_TRUE(kept.has_value()) << error;
    ASSERT_EQ(kept->size(), 3u);
    EXPECT_EQ((*kept)[0].count, 4u);
    EXPECT_DOUBLE_EQ((*kept)[0].time_us, 1.0);
    EXPECT_DOUBLE_EQ((*kept)[0].last_time_us, 9.5);
    EXPECT_EQ((*kept)[0].args, (std::vector<std::string>{"0x3FD", "0x60"}));
    EXPECT_EQ((*kept)[1].count, 1u);
    EXPECT_EQ((*kept)[2].count, 3u);
}

TEST(TraceFile, ReportsAMissingFile) {
    TempDir dir;
    std::string error;
    EXPECT_FALSE(TraceFile::read(dir.file("none.txt"), &error).has_value());
    EXPECT_NE(error.find(dir.file("none.txt")), std::string::npos) << "error: " << error;
}

}  // namespace
}  // namespace support
