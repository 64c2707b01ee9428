// The 8250 register model in virtual time, fed by scripted lines.
#include "pc/port/uart8250.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "pc/line/script_line.h"
#include "pc/port/serial_port.h"

namespace pc {
namespace {

// Scripted characters are played into the UART through its port on a virtual clock, and the tests
// check what each register read gives, down to the nanosecond. A `Rig` ties clock, port and UART
// together, and most tests either give `run_accesses` a timed table of reads and writes or move
// the clock by hand around a character's due time. Reads have effects, since the status read
// clears error bits and the buffer read clears data ready, so the order of accesses within a table
// is part of what is tested. Later tests cover the format told to the line, the statistics, events
// a script cannot express, and a large backlog.
constexpr int RBR = 0, DLL = 0, DLM = 1, IER = 1, IIR = 2, LCR = 3, MCR = 4, LSR = 5, MSR = 6,
              SCR = 7;

// When character k (counting from 1) of a back-to-back run completes, to the
// nearest nanosecond.
Nanos completion(std::uint64_t k, int bits = 10, std::uint64_t baud = 9600) {
    // Adding half of `baud` before the division rounds to nearest: for k = 1, (10,000,000,000 +
    // 4,800) / 9,600 = 1,041,667. Each time is worked out from k and not by adding up rounded
    // character times, so the error never grows; k = 100 gives 104,166,667, where a hundred times
    // the first would give 104,166,700. The product stays within 64 bits up to about k = 1.8
    // billion at 10 bits.
    return Nanos((k * std::uint64_t(bits) * std::uint64_t(kSecond) + baud / 2) / baud);
}

// A script that does not parse records a failure with the parser's reason, then yields an empty
// line, so the test goes on without dereferencing a missing result.
std::unique_ptr<LineSource> script(std::string_view text) {
    auto items = parse_line_script(text);
    EXPECT_TRUE(items) << items.why();
    return make_script_line(items ? *items : std::vector<ScriptItem>{}, LineFormat{});
}

// Eight chars hold a register byte with room to spare: "0xA5" and its terminator take five.
std::string hex(unsigned v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", v);
    return text;
}

// The UART as its port drives it: every access brings it up to date first.
struct Rig {
    // `clock` is already made when this initializer runs, because members are initialized in the
    // order they are declared, whatever order a constructor lists. Moving `clock` below `port`
    // would dereference a null or unbuilt pointer.
    explicit Rig(std::unique_ptr<LineSource> line) : port(*clock, std::move(line)) {
        port.watch(events);
    }
    explicit Rig(std::string_view text) : Rig(script(text)) {}
    // Every event applied, by the port's accesses (its observers) or by a
    // catch-up of the test's own (the UART's hook).
    void on_event(const std::function<void(const LineEvent&)>& heard) {
        events.heard = heard;
        // Both routes get the same function, so a counter in a test sees an event whichever way it
        // was applied. The tests that count events rely on each event taking just one of the two.
        uart.set_event_hook(heard);
    }
    struct Events final : PortObserver {
        std::function<void(const LineEvent&)> heard;
        void applied(const LineEvent& e, Nanos) override {
            if (heard) heard(e);
        }
    };
    // A status read that finds no data reads again after a pause of no time.
    std::uint8_t read(int reg) {
        // An empty `value` is the port asking for a pause before it answers. No virtual time
        // passes here, so the fallback still gives the status at the current moment.
        const RegisterRead r = port.read(reg);
        return r.value ? *r.value : port.status_after_pause();
    }
    // This is a real status read, so it also clears any overrun, parity, framing or break bit. A
    // test that wants to see those bits must look at the whole status byte first.
    bool data_ready() { return read(LSR) & 0x01; }
    // The order of these members matters both ways: `port` uses the clock and `uart` refers into
    // `port`, so each must come after what it needs. Destruction runs in reverse, so the clock and
    // the observer outlive the port that was given them.
    std::unique_ptr<Clock> clock = make_virtual_clock(0);
    Events events;
    SerialPort port;
    Uart8250& uart = port.uart();
};

// One register access at a moment: a read that must give `value`, or a write.
struct Access {
    Nanos at;
    char op;  // 'r' or 'w'
    int reg;
    std::uint8_t value;
};

// Times in a table must not go backwards, but several accesses may share one moment and then run
// in table order. A wrong read is reported with its index and the run continues, so one failure
// can bring others after it when later reads depend on the same state.
void run_accesses(Rig& rig, const std::vector<Access>& accesses) {
    for (std::size_t i = 0; i < accesses.size(); ++i) {
        const Access& a = accesses[i];
        rig.clock->advance_to(a.at);
        if (a.op == 'w') {
            rig.port.write(a.reg, a.value);
            continue;
        }
        // Widened to unsigned so that a failure prints a number, where an 8-bit value would print
        // as a character.
        const unsigned got = rig.read(a.reg);
        EXPECT_EQ(got, a.value) << "access " << i << ": read of +" << a.reg << " at " << a.at
                                << " ns: expected " << hex(a.value) << ", found " << hex(got);
    }
}

// 1,041,667, 2,083,333, 3,125,000 and 4,166,667 ns. `T2` is 1 ns less than twice `T1`, because
// each is rounded on its own; the break case below uses 2 * `T1` since its timing starts again
// from a rounded moment after the idle gap.
const Nanos T1 = completion(1), T2 = completion(2), T3 = completion(3), T4 = completion(4);

TEST(Uart8250, LineStatusAndReceiveBuffer) {
    struct Case {
        const char* name;
        const char* script;
        std::vector<Access> accesses;
    };
    // Status values build on 0x60, the two transmitter-empty bits: 0x01 is data ready, 0x02
    // overrun, 0x08 framing error, 0x10 break. So 0x73 is a break that overran an unread byte.
    // Line control 0x00 means five data bits, and a character is then 7 bits long with start and
    // stop, hence `completion(1, 7)`. In the last case modem control keeps five bits, 0xFF reading
    // back as 0x1F; its 0x10 bit is loopback, which turns the four outputs into the four status
    // inputs, 0xF0. Writing 0x03 ends loopback and they drop to 0.
    const std::vector<Case> cases = {
        {"data ready at the completion time and not before",
         "0x41",
         {{0, 'r', LSR, 0x60},
          {T1 - 1, 'r', LSR, 0x60},
          {T1, 'r', LSR, 0x61},
          {T1, 'r', RBR, 0x41},
          {T1, 'r', LSR, 0x60}}},
        {"reading the buffer clears data ready and keeps the byte",
         "0x41",
         {{T1, 'r', RBR, 0x41}, {T1, 'r', RBR, 0x41}, {T1, 'r', LSR, 0x60}}},
        {"a byte completing while data ready is set overruns, the newest stays",
         "0x41 0x42",
         {{T2, 'r', LSR, 0x63}, {T2, 'r', RBR, 0x42}, {T2, 'r', LSR, 0x60}}},
        {"a byte read in time does not overrun",
         "0x41 0x42",
         {{T1, 'r', RBR, 0x41}, {T2, 'r', LSR, 0x61}, {T2, 'r', RBR, 0x42}}},
        {"a status read clears overrun; it shows again only when it happens again",
         "0x41 0x42 0x43 0x44",
         {{T2, 'r', LSR, 0x63},
          {T2, 'r', LSR, 0x61},
          {T2, 'r', RBR, 0x42},
          {T3, 'r', LSR, 0x61},
          {T4, 'r', LSR, 0x63},
          {T4, 'r', RBR, 0x44}}},
        {"a break loads 0 and sets break and data ready",
         "0x41 +1 break",
         {{T1, 'r', RBR, 0x41},
          {2 * T1 + kMilli - 1, 'r', LSR, 0x60},
          {2 * T1 + kMilli, 'r', LSR, 0x71},
          {2 * T1 + kMilli, 'r', LSR, 0x61},
          {2 * T1 + kMilli, 'r', RBR, 0x00}}},
        {"a break while data ready is set overruns too",
         "0x41 break",
         {{T2, 'r', LSR, 0x73}, {T2, 'r', RBR, 0x00}}},
        {"a framing error keeps the byte; the error waits for a status read",
         "ferr:0x55",
         {{T1, 'r', RBR, 0x55}, {T1, 'r', LSR, 0x68}, {T1, 'r', LSR, 0x60}}},
        {"seven data bits show only seven", "0xC1", {{0, 'w', LCR, 0x02}, {T1, 'r', RBR, 0x41}}},
        {"five data bits show only five",
         "0xFF",
         {{0, 'w', LCR, 0x00}, {completion(1, 7), 'r', RBR, 0x1F}}},
        {"an idle stretch delays the next byte",
         "@5 0x41",
         {{5 * kMilli + T1 - 1, 'r', LSR, 0x60}, {5 * kMilli + T1, 'r', LSR, 0x61}}},
        {"the other registers",
         "",
         {{0, 'r', IIR, 0x01},
          {0, 'r', LCR, 0x03},
          {0, 'w', IER, 0xFF},
          {0, 'r', IER, 0x0F},
          {0, 'w', SCR, 0xA5},
          {0, 'r', SCR, 0xA5},
          {0, 'w', MCR, 0xFF},
          {0, 'r', MCR, 0x1F},
          {0, 'r', MSR, 0xF0},
          {0, 'w', MCR, 0x03},
          {0, 'r', MSR, 0x00}}},
    };
    // Each case gets a new rig, so its clock starts at 0 and no register value carries over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.script);
        run_accesses(rig, c.accesses);
    }
}

// With bit 0x80 of line control set, offsets 0 and 1 reach the divisor in place of the buffer and
// the interrupt enables. The status stays 0x61 after `DLL` is read, so that read did not consume
// the waiting byte. `IER` still reads 0 once the latch is closed, so the 0x01 written to `DLM` did
// not land there.
TEST(Uart8250, DivisorLatchLeavesTheReceiveBufferAlone) {
    Rig rig("0x41");
    run_accesses(rig, {
                          {T1, 'w', LCR, 0x83},
                          {T1, 'r', DLL, 12},
                          {T1, 'r', DLM, 0},
                          {T1, 'r', LSR, 0x61},
                          {T1, 'w', DLL, 0x06},
                          {T1, 'w', DLM, 0x01},
                          {T1, 'r', DLL, 0x06},
                          {T1, 'r', DLM, 0x01},
                          {T1, 'r', LCR, 0x83},
                          {T1, 'w', LCR, 0x03},
                          {T1, 'r', IER, 0x00},
                          {T1, 'r', LSR, 0x61},
                          {T1, 'r', RBR, 0x41},
                      });
    // Divisor 0x106 is 262, and 115200 / 262 is 439.7, which integer division cuts to 439.
    EXPECT_EQ(rig.uart.format().baud, 115200u / 0x106);
}

TEST(Uart8250, ClosingTheLatchTellsTheLineItsFormat) {
    struct Case {
        const char* name;
        std::vector<Access> accesses;
        std::vector<std::string> told;
    };
    // Low line control bits choose the format: 0x03 data bits less five, 0x04 the longer stop,
    // 0x08 parity on, 0x10 even, 0x20 stick parity. So 0x1A is 7E1, and 0x2B and 0x3B are mark and
    // space. The rate is 115200 over the divisor: `DLM` 0x01 with `DLL` 0x80 is 384, giving 300.
    // Cases that write only `DLL` count on the high byte being 0 already, from the 1200 baud the
    // loop sets first.
    const std::vector<Case> cases = {
        {"9600 8N1",
         {{0, 'w', LCR, 0x80}, {0, 'w', DLL, 0x0C}, {0, 'w', DLM, 0x00}, {0, 'w', LCR, 0x03}},
         {"9600 8N1"}},
        {"divisor 1",
         {{0, 'w', LCR, 0x80}, {0, 'w', DLL, 0x01}, {0, 'w', DLM, 0x00}, {0, 'w', LCR, 0x03}},
         {"115200 8N1"}},
        {"divisor 384",
         {{0, 'w', LCR, 0x80}, {0, 'w', DLL, 0x80}, {0, 'w', DLM, 0x01}, {0, 'w', LCR, 0x03}},
         {"300 8N1"}},
        {"divisor 0 counts as 65536",
         {{0, 'w', LCR, 0x80}, {0, 'w', DLL, 0x00}, {0, 'w', DLM, 0x00}, {0, 'w', LCR, 0x03}},
         {"1 8N1"}},
        {"7E1 by the line control alone", {{0, 'w', LCR, 0x1A}}, {"1200 7E1"}},
        {"8O2 at 2400",
         {{0, 'w', LCR, 0x80}, {0, 'w', DLL, 0x30}, {0, 'w', LCR, 0x0F}},
         {"2400 8O2"}},
        {"mark parity", {{0, 'w', LCR, 0x2B}}, {"1200 8M1"}},
        {"space parity", {{0, 'w', LCR, 0x3B}}, {"1200 8S1"}},
        {"six data bits", {{0, 'w', LCR, 0x01}}, {"1200 6N1"}},
        {"five data bits and 1.5 stop bits", {{0, 'w', LCR, 0x04}}, {"1200 5N1.5"}},
        {"nothing while the latch stays open", {{0, 'w', LCR, 0x80}, {0, 'w', DLL, 0x0C}}, {}},
        {"nothing when the format did not change",
         {{0, 'w', LCR, 0x80}, {0, 'w', DLL, 0x60}, {0, 'w', LCR, 0x03}, {0, 'w', LCR, 0x03}},
         {}},
        {"each change once",
         {{0, 'w', LCR, 0x80},
          {0, 'w', DLL, 0x0C},
          {0, 'w', LCR, 0x03},
          {0, 'w', LCR, 0x03},
          {0, 'w', LCR, 0x80},
          {0, 'w', DLL, 0x06},
          {0, 'w', LCR, 0x03}},
         {"9600 8N1", "19200 8N1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig("");
        // Starting at 1200 makes 9600, the power-on rate, a real change in the first case. It is
        // set before the hook is installed, so this first change is not in `told`.
        rig.port.set_line_params(LineFormat{1200, 8, 'n', 1});
        std::vector<std::string> told;
        rig.uart.set_format_hook([&](const LineFormat& f) { told.push_back(f.describe()); });
        run_accesses(rig, c.accesses);
        EXPECT_EQ(told, c.told);
        // `back()` on an empty vector is undefined, so cases that tell nothing skip this check.
        if (!c.told.empty()) {
            EXPECT_EQ(rig.uart.format().describe(), c.told.back());
        }
    }
}

TEST(Uart8250, LineParamsSetTheRegisters) {
    struct Case {
        LineFormat format;
        std::uint8_t dll, dlm, lcr;
        std::uint32_t baud;  // format().baud afterwards
    };
    // The divisor is 115200 / baud rounded to nearest, and `baud` is what that divisor gives back.
    // 12345 baud wants 9.33, takes 9 and runs at 12800; 110 wants 1047.3, takes 1047 (0x417),
    // split into 0x04 and 0x17. 1 baud would want 115200, more than 16 bits hold, so it gets
    // 65536, which the registers show as 0.
    const std::vector<Case> cases = {
        {{9600, 8, 'n', 1}, 12, 0, 0x03, 9600},
        {{110, 7, 'e', 2}, 0x17, 0x04, 0x1E, 110},
        {{2400, 5, 'o', 2}, 48, 0, 0x0C, 2400},
        {{115200, 8, 'm', 1}, 1, 0, 0x2B, 115200},
        {{19200, 8, 's', 1}, 6, 0, 0x3B, 19200},
        {{1000000, 8, 'n', 1}, 1, 0, 0x03, 1000000},  // beyond the divisor: kept exactly
        // Between divisors, the nearest: 3.69 is 4, not 3 (38400, 23 % fast).
        {{31250, 8, 'n', 1}, 4, 0, 0x03, 28800},
        {{12345, 8, 'n', 1}, 9, 0, 0x03, 12800},
        {{80000, 8, 'n', 1}, 1, 0, 0x03, 115200},
        {{1, 8, 'n', 1}, 0, 0, 0x03, 1},  // below the slowest divisor: 65536
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format.describe());
        Rig rig("");
        std::vector<std::string> told;
        rig.uart.set_format_hook([&](const LineFormat& f) { told.push_back(f.describe()); });
        rig.port.set_line_params(c.format);
        EXPECT_EQ(rig.read(LCR), c.lcr);
        // Opening the latch makes the divisor readable at offsets 0 and 1; the other line control
        // bits are kept so the format does not change.
        rig.port.write(LCR, std::uint8_t(c.lcr | 0x80));
        EXPECT_EQ(rig.read(DLL), c.dll);
        EXPECT_EQ(rig.read(DLM), c.dlm);
        // Closing the latch with an untouched divisor must be silent: the check on `told` allows
        // no second notice, and the 1,000,000 baud case must keep its exact rate.
        rig.port.write(LCR, c.lcr);
        EXPECT_EQ(rig.uart.format().baud, c.baud);
        // The line is told the rate the divisor makes.
        LineFormat runs = c.format;
        runs.baud = c.baud;
        // A format equal to the default is what the UART already runs, so setting it is no change
        // and the line is told nothing.
        const std::vector<std::string> expected = c.format == LineFormat{}
                                                      ? std::vector<std::string>{}
                                                      : std::vector<std::string>{runs.describe()};
        EXPECT_EQ(told, expected);
    }
}

// The exact rate lasts only until the divisor is written, even with the value it already holds:
// `DLL` was 1 for 1,000,000 baud, and writing 1 again brings the rate down to 115200.
TEST(Uart8250, WritingTheDivisorForgetsAnExactRate) {
    Rig rig("");
    rig.port.set_line_params(LineFormat{1000000, 8, 'n', 1});
    ASSERT_EQ(rig.uart.format().baud, 1000000u);
    rig.port.write(LCR, 0x83);
    rig.port.write(DLL, 1);
    rig.port.write(LCR, 0x03);
    EXPECT_EQ(rig.uart.format().baud, 115200u);
}

// One character per 1041.667 us at 9600 8N1, every event handed to the hook
// at its own time; after the program sets 115200 the line follows.
TEST(Uart8250, CharactersArriveAtThePortsRate) {
    Rig rig("0x00*200 0x01*200");
    std::vector<LineEvent> seen;
    rig.on_event([&](const LineEvent& e) { seen.push_back(e); });
    for (std::uint64_t k = 1; k <= 100; ++k) {
        const Nanos due = completion(k);
        // The due time must be known before the clock gets there, not only once the character has
        // arrived.
        ASSERT_EQ(rig.uart.next_event_time(), due) << "character " << k;
        rig.clock->advance_to(due - 1);
        ASSERT_FALSE(rig.data_ready()) << "character " << k << " ready 1 ns early";
        rig.clock->advance_to(due);
        ASSERT_TRUE(rig.data_ready()) << "character " << k << " not ready at " << due;
        // Emptying the buffer clears data ready; without it the next character's check 1 ns early
        // would fail and the overrun count at the end would not be 0.
        rig.read(RBR);
    }
    ASSERT_EQ(seen.size(), 100u);
    EXPECT_EQ(seen.back().at, 104166667);

    // The switch falls exactly on the end of character 100, so no character is under way and the
    // next one runs wholly at the new rate.
    const Nanos switched = completion(100);
    run_accesses(rig,
                 {{switched, 'w', LCR, 0x80}, {switched, 'w', DLL, 1}, {switched, 'w', LCR, 3}});
    // Characters now take about 86.8 us, counted from the switch. The script had 200 zeros and 100
    // are gone, so the first 100 here are still 0x00 and the remaining 200 are 0x01.
    for (std::uint64_t k = 1; k <= 300; ++k) {
        const Nanos due = switched + completion(k, 10, 115200);
        rig.clock->advance_to(due - 1);
        ASSERT_FALSE(rig.data_ready()) << "character " << k << " after the switch, 1 ns early";
        rig.clock->advance_to(due);
        ASSERT_TRUE(rig.data_ready()) << "character " << k << " after the switch, at " << due;
        EXPECT_EQ(rig.read(RBR), k <= 100 ? 0x00 : 0x01) << "character " << k;
    }
    EXPECT_EQ(rig.uart.stats().received, 400u);
    EXPECT_EQ(rig.uart.stats().overruns, 0u);
    EXPECT_EQ(rig.uart.next_event_time(), kNever);
}

// Nothing is read until all seven characters are in, so each after the first overruns: 7 received,
// 6 overruns. The error bits pile up until the one status read: 0x60 + 0x10 break + 0x08 framing +
// 0x02 overrun + 0x01 data ready = 0x7B. The buffer holds only the last byte, 7.
TEST(Uart8250, StatsCountWhatWasLost) {
    Rig rig("0x41*5 break ferr:7");
    rig.clock->advance_to(completion(7));
    EXPECT_EQ(rig.read(LSR), 0x7B);
    EXPECT_EQ(rig.read(RBR), 7);
    EXPECT_EQ(rig.uart.stats().received, 7u);
    EXPECT_EQ(rig.uart.stats().overruns, 6u);
    EXPECT_EQ(rig.uart.stats().breaks, 1u);
    EXPECT_EQ(rig.uart.stats().framing, 1u);
}

// A line that hands out given events and remembers what the UART tells it:
// for what no script can say (parity errors, losses before the UART).
class GivenLine final : public LineSource {
public:
    // `modem` is not owned: it must not be null once modem control is written, and must outlive
    // the line.
    GivenLine(std::deque<LineEvent> events, std::vector<int>* modem)
        : events_(std::move(events)), modem_(modem) {}
    std::string describe() const override { return "given events"; }
    bool is_simulated() const override { return true; }
    // Gives out at most one event a call, and only when its time has come. Only the front is
    // looked at, so the events must be given in time order; a later one in front would hold back
    // those behind it.
    std::optional<LineEvent> poll(Nanos now) override {
        if (events_.empty() || events_.front().at > now) return std::nullopt;
        LineEvent e = events_.front();
        events_.pop_front();
        return e;
    }
    Nanos next_event_time() const override { return events_.empty() ? kNever : events_.front().at; }
    bool finished() const override { return events_.empty(); }
    // Ignored, so events keep the times they were given whatever rate the UART is set to.
    void set_format(const LineFormat&) override {}
    void set_modem_control(std::uint8_t mcr) override { modem_->push_back(mcr); }

private:
    std::deque<LineEvent> events_;
    std::vector<int>* modem_;
};

// The first byte is read in time, so the overrun at 20 comes only from the `true` in the second
// event, which marks a loss before the UART. A parity error shows as 0x04 in the status, 0x64, but
// is counted under `framing`.
TEST(Uart8250, ParityErrorsAndLossesBeforeTheUart) {
    std::vector<int> modem;
    Rig rig(std::make_unique<GivenLine>(
        std::deque<LineEvent>{{10, LineEventKind::parity_error, 0x33, false},
                              {20, LineEventKind::byte, 0x44, true}},
        &modem));
    run_accesses(rig, {{10, 'r', RBR, 0x33},
                       {10, 'r', LSR, 0x64},
                       {20, 'r', LSR, 0x63},
                       {20, 'r', RBR, 0x44},
                       {20, 'r', LSR, 0x60}});
    EXPECT_EQ(rig.uart.stats().overruns, 1u);
    EXPECT_EQ(rig.uart.stats().framing, 1u);

    rig.port.write(MCR, 0x03);
    rig.port.write(MCR, 0xE1);
    // 0xE1 reaches the line as 0x01, since the top three bits of modem control are dropped. The
    // exact match also shows that the line is told nothing before the first write.
    EXPECT_EQ(modem, (std::vector<int>{0x03, 0x01}));
}

}  // namespace
}  // namespace pc

namespace pc {
namespace {

// A backlog of seconds at the highest rate is applied in bounded steps:
// each access does a few ms of work at most (so a signal is heard at the
// program's next platform call), and over the accesses every character
// comes, once, in order, with the counts to match.
TEST(Uart8250Backlog, IsAppliedInBoundedStepsLosingNothing) {
    struct Case {
        const char* line;
        Nanos after;  // the first access comes this late
    };
    // At 4,000,000 baud and 10 bits a character, 400,000 arrive each second, so 2 s brings 800,000
    // of the 4,000,000 scripted. The second script ends long before its 200 s are up: its 100,000
    // characters take only 0.25 s, so the steps must also stop properly at the end of a line.
    const Case cases[] = {
        {"0x5A*4000000", 2 * kSecond},  // 800,000 characters: far more than one step
        {"0x5A*3 @1 0x33*100000", 200 * kSecond},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const LineFormat fastest{4'000'000, 8, 'n', 1};
        Rig rig(c.line);
        // Set before the clock moves, so that the whole backlog is timed at this rate.
        rig.port.set_line_params(fastest);
        std::uint64_t seen = 0;
        Nanos last = 0;
        bool in_order = true;
        rig.on_event([&](const LineEvent& e) {
            ++seen;
            in_order = in_order && e.at >= last;
            last = e.at;
        });
        rig.clock->advance_to(c.after);
        std::uint64_t accesses = 0;
        std::uint64_t before = 0;
        // Each test of the condition runs one catch-up, and `seen - before` is what that one
        // applied. The call stands on the left of `||` so that it has run before `seen` is
        // compared; the loop ends when a catch-up returns 0 and brings no event.
        while (rig.uart.catch_up(rig.clock->now()) > 0 || seen != before) {
            ASSERT_LE(seen - before, std::uint64_t(Uart8250::kMostEventsAtOnce))
                << "one catch-up did too much";
            before = seen;
            ++accesses;
        }
        const std::uint64_t total = rig.uart.stats().received;
        EXPECT_EQ(seen, total);
        EXPECT_TRUE(in_order);
        // More than one pass shows that the backlog really was split; a single large step would
        // also have given the right total.
        EXPECT_GT(accesses, 1u);
        // An access of the program's (read) applies at most four steps.
        Rig again(c.line);
        again.port.set_line_params(fastest);
        std::uint64_t applied = 0;
        again.on_event([&](const LineEvent&) { ++applied; });
        again.clock->advance_to(c.after);
        // One status read at the same moment must make progress but stop within its limit, leaving
        // the rest for later calls.
        again.read(LSR);
        EXPECT_LE(applied, 4u * Uart8250::kMostEventsAtOnce);
        EXPECT_GT(applied, 0u);
        // Takes in what the read left, so that `applied` can be compared with the first rig's
        // total for the same script and time.
        while (again.uart.catch_up(again.clock->now()) > 0) {
        }
        EXPECT_EQ(applied, total) << "characters were lost between the steps";
    }
}

}  // namespace
}  // namespace pc
