// The trace's lines in both forms: the exact one, every event a line, and
// the compact one, where runs of identical port accesses are folded into a
// line with their count and the time of the last.
#include "pc/trace/trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/trace_file.h"

namespace {

using pc::Nanos;
using pc::Trace;
using pc::TraceForm;

// Plays scripted steps into a Trace, closes it and compares the lines in its file with those
// expected. play() turns each step's text into a call on the trace, and traced() wraps that in a
// fresh file and trace, so no run carries over between cases. The compact form holds back a run of
// identical accesses until something ends it, so what the file shows depends on when it is read:
// after close() in traced(), between flushes in the test of waiting. The last test parses both
// forms of one long script and compares them event by event.
std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> lines;
    // A file that can't be read gives no lines, so the caller's comparison fails instead of the
    // read.
    std::istringstream in(support::read_file(path).value_or(""));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// One step of a program's run: "in 0x3FD 0x60" and "out 0x3FC 0x02" are
// port accesses, "rx COM1 0x41" (and "... lost") a character delivered,
// "flush" is the program waiting, anything else an event.
struct Step {
    // In nanoseconds, while the trace writes microseconds with three decimals: 1041667 becomes
    // 1041.667. A "flush" step ignores it, so those steps carry 0.
    Nanos at;
    const char* what;
};

void play(Trace& trace, const std::vector<Step>& steps) {
    for (const Step& s : steps) {
        const std::string what = s.what;
        unsigned address = 0, value = 0;
        char port[8] = {};
        if (what == "flush") {
            trace.flush();
        } else if (std::sscanf(s.what, "in %x %x", &address, &value) == 2) {
            trace.access(s.at, Trace::Access::in, std::uint16_t(address), std::uint8_t(value));
        } else if (std::sscanf(s.what, "out %x %x", &address, &value) == 2) {
            trace.access(s.at, Trace::Access::out, std::uint16_t(address), std::uint8_t(value));
        } else if (std::sscanf(s.what, "rx %7s %x", port, &value) == 2) {
            // %7s leaves room for the terminating NUL in the 8 bytes of port. sscanf stops after
            // the value, so " lost" is looked for at the end of the whole step.
            trace.received(s.at, port, std::uint8_t(value), what.ends_with(" lost"));
        } else {
            // The step goes through "%s", so a percent sign in its text would not be read as a
            // format.
            trace.event(s.at, "%s", s.what);
        }
    }
}

// The lines a trace of `form` gives for `steps`, read back from its file
// once it is closed.
std::vector<std::string> traced(TraceForm form, const std::vector<Step>& steps) {
    support::TempDir dir;
    const std::string path = dir.file("trace.txt");
    Trace trace;
    // O_EXCL makes the open fail if the file exists, so the lines read back can only come from
    // this trace.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(trace.write_to(fd, form));
    play(trace, steps);
    // Closing comes before reading, since a run still open at the end of the steps reaches the
    // file only now. written() is asked after it, so that a failure of this last write counts too.
    trace.close();
    EXPECT_TRUE(trace.written());
    return lines_of(path);
}

constexpr Nanos us = 1000;
// One second in nanoseconds, the span at which a run is cut. In that case the reads at 0, s / 2
// and s - 1 fold into one line, and the read at exactly s starts the next, which is written as
// 1000000.000.
constexpr Nanos s = 1000 * 1000 * us;

TEST(TraceForms, TheLinesEachSequenceGives) {
    struct Case {
        const char* name;
        TraceForm form;
        std::vector<Step> steps;
        std::vector<std::string> lines;
    };
    // Folding starts at three: a run of two keeps both lines, as one line with a count would lose
    // nothing but save little. The edge case fixes the number formats: addresses have at least
    // three hex digits and values two, in upper case, so 0x0F8 keeps its zero and 0x1234 its
    // fourth digit.
    const Case cases[] = {
        {"the exact form writes every access",
         TraceForm::exact,
         {{1 * us, "in 0x3FD 0x60"}, {2 * us, "in 0x3FD 0x60"}, {3 * us, "in 0x3FD 0x60"}},
         {"1.000 in 0x3FD 0x60", "2.000 in 0x3FD 0x60", "3.000 in 0x3FD 0x60"}},
        {"one access is its exact line, times to the nanosecond's thousandth",
         TraceForm::compact,
         {{1041667, "out 0x3FC 0x02"}},
         {"1041.667 out 0x3FC 0x02"}},
        {"two identical accesses keep both lines and times",
         TraceForm::compact,
         {{1 * us, "in 0x3FD 0x60"}, {2 * us, "in 0x3FD 0x60"}},
         {"1.000 in 0x3FD 0x60", "2.000 in 0x3FD 0x60"}},
        {"three or more are one line with the count and the last time, written at the end",
         TraceForm::compact,
         {{300004, "in 0x3FD 0x60"}, {400 * us, "in 0x3FD 0x60"}, {1234567, "in 0x3FD 0x60"}},
         {"300.004 in 0x3FD 0x60 x3 to 1234.567"}},
        {"another event ends a run, at the same time too",
         TraceForm::compact,
         {{1 * us, "in 0x3FD 0x60"},
          {2 * us, "in 0x3FD 0x60"},
          {3 * us, "in 0x3FD 0x60"},
          {3 * us, "rx COM1 0x41"},
          {4 * us, "in 0x3FD 0x61"},
          {5 * us, "in 0x3F8 0x41"},
          {6 * us, "kbhit 1"},
          {7 * us, "in 0x3FD 0x60"},
          {8 * us, "in 0x3FD 0x60"},
          {9 * us, "in 0x3FD 0x60"},
          {9 * us, "getch 27"}},
         {"1.000 in 0x3FD 0x60 x3 to 3.000", "3.000 rx COM1 0x41", "4.000 in 0x3FD 0x61",
          "5.000 in 0x3F8 0x41", "6.000 kbhit 1", "7.000 in 0x3FD 0x60 x3 to 9.000",
          "9.000 getch 27"}},
        {"an access that differs in value, address or direction ends a run",
         TraceForm::compact,
         {{1 * us, "in 0x3FD 0x60"},
          {2 * us, "in 0x3FD 0x60"},
          {3 * us, "in 0x3FD 0x60"},
          {4 * us, "in 0x3FD 0x61"},
          {5 * us, "in 0x2FD 0x61"},
          {6 * us, "out 0x2FD 0x61"},
          {7 * us, "out 0x2FD 0x61"},
          {8 * us, "out 0x2FD 0x61"},
          {9 * us, "out 0x2FD 0x61"}},
         {"1.000 in 0x3FD 0x60 x3 to 3.000", "4.000 in 0x3FD 0x61", "5.000 in 0x2FD 0x61",
          "6.000 out 0x2FD 0x61 x4 to 9.000"}},
        {"the program waiting does not cut a run",
         TraceForm::compact,
         {{1 * us, "in 0x3FD 0x60"},
          {2 * us, "in 0x3FD 0x60"},
          {0, "flush"},
          {3 * us, "in 0x3FD 0x60"},
          {0, "flush"},
          {4 * us, "in 0x3FD 0x60"}},
         {"1.000 in 0x3FD 0x60 x4 to 4.000"}},
        {"a run is written once it has lasted a second; the next access begins another",
         TraceForm::compact,
         {{0, "in 0x3FD 0x60"},
          {s / 2, "in 0x3FD 0x60"},
          {s - 1, "in 0x3FD 0x60"},
          {s, "in 0x3FD 0x60"},
          {s + 1 * us, "in 0x3FD 0x60"},
          {s + 2 * us, "in 0x3FD 0x60"}},
         {"0.000 in 0x3FD 0x60 x3 to 999999.999", "1000000.000 in 0x3FD 0x60 x3 to 1000002.000"}},
        {"times and accesses at their edges, as printf writes them",
         TraceForm::exact,
         {{0, "out 0x3F8 0x00"},
          {5, "in 0x0F8 0xFF"},
          {999, "in 0x2FD 0x0A"},
          {1000, "out 0x1234 0xA0"},
          {100 * us + 10, "kbhit 1"},
          {100 * us + 11, "rx COM1 0x0F"},
          {100 * us + 12, "rx COM2 0xF0 lost"},
          {9876543210123, "in 0xFFFF 0x7F"}},
         {"0.000 out 0x3F8 0x00", "0.005 in 0x0F8 0xFF", "0.999 in 0x2FD 0x0A",
          "1.000 out 0x1234 0xA0", "100.010 kbhit 1", "100.011 rx COM1 0x0F",
          "100.012 rx COM2 0xF0 lost", "9876543210.123 in 0xFFFF 0x7F"}},
        {"other events repeated are never folded",
         TraceForm::compact,
         {{1 * us, "kbhit 1"}, {2 * us, "kbhit 1"}, {3 * us, "kbhit 1"}},
         {"1.000 kbhit 1", "2.000 kbhit 1", "3.000 kbhit 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(traced(c.form, c.steps), c.lines);
    }
}

// Whoever follows the file while the program waits sees every line before
// the run going on; the run itself once it ends.
TEST(TraceForms, AWaitWritesOutAllButTheRunGoingOn) {
    support::TempDir dir;
    const std::string path = dir.file("trace.txt");
    Trace trace;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(trace.write_to(fd, TraceForm::compact));
    play(trace, {{1 * us, "getch 13"},
                 {2 * us, "in 0x3FD 0x60"},
                 {3 * us, "in 0x3FD 0x60"},
                 {4 * us, "in 0x3FD 0x60"},
                 {0, "flush"}});
    // The file is read while the trace is open: the flush wrote the getch line, but the three
    // reads are held back because a fourth could still join them.
    EXPECT_EQ(lines_of(path), std::vector<std::string>{"1.000 getch 13"});
    // The received character ends the run, so the folded line must come out ahead of it to keep
    // the file in time order.
    play(trace, {{5 * us, "rx COM1 0x41"}, {0, "flush"}});
    EXPECT_EQ(lines_of(path),
              (std::vector<std::string>{"1.000 getch 13", "2.000 in 0x3FD 0x60 x3 to 4.000",
                                        "5.000 rx COM1 0x41"}));
}

// A reader of the trace expands a folded line back into the accesses it
// stands for, so that one written by either form reads the same.
TEST(TraceForms, ACompactTraceReadsAsTheExactOne) {
    std::vector<Step> steps;
    Nanos t = 0;
    for (int round = 0; round < 50; ++round) {
        // Gives runs of 0 to 19 polls, so the script covers no run, the one or two lines written
        // singly, and folded runs.
        for (int poll = 0; poll < round % 20; ++poll)
            steps.push_back({t += 3 * us, "in 0x3FD 0x60"});
        // These three steps differ from the poll and from each other, so they end the run and keep
        // one round's polls from joining the next.
        steps.push_back({t += 1 * us, "rx COM1 0x5A"});
        steps.push_back({t += 1 * us, "in 0x3FD 0x61"});
        steps.push_back({t += 1 * us, "in 0x3F8 0x5A"});
    }
    auto text = [](const std::vector<std::string>& lines) {
        std::string all;
        for (const auto& l : lines) all += l + "\n";
        return all;
    };
    const auto exact_lines = traced(TraceForm::exact, steps);
    const auto compact_lines = traced(TraceForm::compact, steps);
    // Shows that folding took place, or the comparison below would prove little. The exact form
    // has 425 polls and 150 other lines, 575 in all; the compact one has 50 and 150, so 200
    // against a bound of 287.
    EXPECT_LT(compact_lines.size(), exact_lines.size() / 2);
    std::string error;
    const auto exact = support::TraceFile::parse(text(exact_lines), &error);
    ASSERT_TRUE(exact) << error;
    const auto compact = support::TraceFile::parse(text(compact_lines), &error);
    ASSERT_TRUE(compact) << error;
    // Must hold before the loop, which uses one index for both traces.
    ASSERT_EQ(compact->size(), exact->size());
    for (std::size_t i = 0; i < exact->size(); ++i) {
        const auto& e = (*exact)[i];
        const auto& c = (*compact)[i];
        SCOPED_TRACE("event " + std::to_string(i) + ", exact line " +
                     exact_lines[std::size_t(e.line - 1)]);
        EXPECT_EQ(c.event, e.event);
        EXPECT_EQ(c.args, e.args);
        // The times between a run's first and last are not kept.
        if (c.time_kept) {
            EXPECT_DOUBLE_EQ(c.time_us, e.time_us);
        }
        // Holds for accesses inside a run as well: the time given for one may be early, but not
        // later than the real one.
        EXPECT_LE(c.time_us, e.time_us);
    }
}

}  // namespace
