// The run's trace (the setting PC_TRACE): one line per platform event,
//   <time in microseconds, 3 decimals> <event> <arguments>
// e.g. "300.004 out 0x3FC 0x02", "1041.667 rx COM1 0x5A", "... getch 13",
// "... outtextxy 320 400 \"ENTER TO START\"". Strings are quoted with C
// escapes. Formatted straight into a large block of our own (no stream and
// no lock per line: tracing a fast line must not change the run it
// records), written out when full, when the program waits, and at exit.
//
// The file is opened with the other outputs (pc/output/output_files.h:
// never waiting for a FIFO's reader) and handed over. A write or close that
// fails (a full disk, a reader gone) stops the trace there; written() then
// says why, for the one message that the trace is incomplete.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "pc/base/result.h"
#include "pc/clock/clock.h"

namespace pc {

class Trace {
public:
    Trace() = default;
    // One owner of the file: a copy would close it a second time.
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;
    ~Trace();
    // Writes the trace to `fd` (open for writing), which it now owns; the
    // reason when it cannot.
    Status write_to(int fd);
    bool enabled() const { return fd_ >= 0; }
    // The time spent tracing so far (a running total the lines' clocks read:
    // the trace must not change the run it records).
    const Nanos* own_time() const { return &own_time_; }

    // printf-style; the time and a newline are added.
    void event(Nanos t, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void event_v(Nanos t, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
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
    void append(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void append_v(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    void write_out();
    void stop(int error);

    int fd_ = -1;
    std::vector<char> buffer_;
    Nanos own_time_ = 0;
    std::string failure_;
};

}  // namespace pc
