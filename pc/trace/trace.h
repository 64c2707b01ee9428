// The run's trace (the setting PC_TRACE): one line per platform event,
//   <time in microseconds, 3 decimals> <event> <arguments>
// e.g. "300.004 out 0x3FC 0x02", "1041.667 rx COM1 0x5A", "... getch 13",
// "... outtextxy 320 400 \"ENTER TO START\"". Strings are quoted with C
// escapes. Formatted straight into a large block of our own (no stream and
// no lock per line: tracing a fast line must not change the run it
// records), written out when full, when the program waits, and at exit.
//
// Two forms (the setting PC_TRACE_FORM): the exact one, every event a line,
// and the compact one, where a run of three or more identical port accesses
// in a row (a status poll finding the same value over and over) is one line
// with the count and the time of the last,
//   <time of the first> in 0x3FD 0x60 x<count> to <time of the last>
// which stands for <count> lines "in 0x3FD 0x60", the first at the first
// time and the last at the last (the times between are not kept). Every
// other event ends a run, and so does the trace's end; a run that has lasted
// a second is written and the next access begins a new one, so a reader
// following the file sees polling as it goes on. Runs of one or two are
// written as the exact form writes them.
//
// The file is opened with the other outputs (pc/output/output_files.h:
// never waiting for a FIFO's reader) and handed over. A write or close that
// fails (a full disk, a reader gone) stops the trace there; written() then
// says why, for the one message that the trace is incomplete.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "pc/base/result.h"
#include "pc/clock/clock.h"

namespace pc {

enum class TraceForm { exact, compact };

class Trace {
public:
    Trace() = default;
    // One owner of the file: a copy would close it a second time.
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;
    ~Trace();
    // Writes the trace to `fd` (open for writing), which it now owns; the
    // reason when it cannot.
    Status write_to(int fd, TraceForm form = TraceForm::exact);
    bool enabled() const { return fd_ >= 0; }
    // The time spent tracing so far (a running total the lines' clocks read:
    // the trace must not change the run it records).
    const Nanos* own_time() const { return &own_time_; }
    // The machine's clock, for the events stamped "now" (access and
    // event_now_v without a time): one reading is the line's time and the
    // start of the trace's own.
    void stamp_with(const Clock& clock) { clock_ = &clock; }

    // printf-style; the time and a newline are added.
    void event(Nanos t, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void event_v(Nanos t, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
    // A port access, "in 0x3FD 0x60" or "out 0x3FC 0x02": the one event the
    // compact form folds. An access that continues a run costs a compare.
    enum class Access : std::uint8_t { in, out };
    void access(Nanos t, Access kind, std::uint16_t address, std::uint8_t value);
    // A character the line delivered, "rx COM1 0x41" (" lost" after it when
    // characters were lost before it): formatted by hand, one a character.
    void received(Nanos t, const char* port, std::uint8_t value, bool lost);
    // The same, stamped now, on the clock stamp_with gave.
    void access(Access kind, std::uint16_t address, std::uint8_t value);
    void event_now_v(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    // Writes out what is formatted; a run still going on stays pending (it
    // is one line once it ends).
    void flush();
    void close();
    // Whether every line went out; why the trace is incomplete ("No space
    // left on device") when not.
    Status written() const {
        if (failure_.empty()) return {};
        return fail(failure_);
    }

    // "text" with C escapes (\" \\ \n \r \t, others as three octal digits).
    static std::string quote(std::string_view text);

private:
    // Identical accesses in a row, not written yet (count 0: none).
    struct Run {
        Access kind = Access::in;
        std::uint16_t address = 0;
        std::uint8_t value = 0;
        std::uint64_t count = 0;
        Nanos first = 0;
        Nanos last = 0;
    };

    void end_run();
    void access_at(Nanos t, Nanos start, Access kind, std::uint16_t address, std::uint8_t value);
    void event_at(Nanos t, Nanos start, const char* format, va_list args)
        __attribute__((format(printf, 4, 0)));
    Nanos now() const { return clock_ ? clock_->now() : monotonic_now(); }
    void access_line(Nanos t, Access kind, std::uint16_t address, std::uint8_t value);
    void append_time(Nanos t);
    void append_text(const char* text, std::size_t size);
    void end_line();
    void append(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void append_v(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    void write_out();
    void stop(int error);

    int fd_ = -1;
    TraceForm form_ = TraceForm::exact;
    Run run_;
    std::vector<char> buffer_;
    Nanos own_time_ = 0;
    const Clock* clock_ = nullptr;
    std::string failure_;
};

}  // namespace pc
