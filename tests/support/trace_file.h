// A run's trace, read back for tests. Each line is
//   <time in microseconds, 3 decimals> <event> <arguments...>
// where an argument is a plain word or a string in double quotes with C
// escapes, e.g.  1041.667 outtextxy 320 400 "ENTER TO START"
// A trace of the compact form folds three or more identical port accesses
// in a row into one line,
//   1041.667 in 0x3FD 0x60 x1234 to 2000.125
// which the reader gives back as the 1234 accesses it stands for (or, asked
// not to expand, as one event with its count): a test reads either form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

struct TraceEvent {
    double time_us = 0;
    std::string event;
    std::vector<std::string> args;  // quotes removed, escapes undone
    std::vector<bool> quoted;       // per argument: it was a string
    int line = 0;                   // in the file, from 1
    // Of a folded line: how many accesses it stands for (1 once expanded),
    // and the time of its last.
    std::uint64_t count = 1;
    double last_time_us = 0;
    // False for the accesses of a folded line between its first and last:
    // their time is not in the trace (they are given the first's).
    bool time_kept = true;
};

enum class Folded { expand, keep };

class TraceFile {
public:
    // Nothing, with *error naming the file, the line and what is wrong,
    // when the file cannot be read or a line is malformed.
    static std::optional<TraceFile> read(const std::string& path, std::string* error,
                                         Folded folded = Folded::expand);
    static std::optional<TraceFile> parse(std::string_view text, std::string* error,
                                          Folded folded = Folded::expand);

    const std::vector<TraceEvent>& events() const { return events_; }
    std::size_t size() const { return events_.size(); }
    const TraceEvent& operator[](std::size_t i) const { return events_[i]; }

    // Every event named `name`, in order.
    std::vector<TraceEvent> all(std::string_view name) const;
    // The index of the first event named `name` at or after `from`.
    std::optional<std::size_t> first(std::string_view name, std::size_t from = 0) const;
    // The index of the first event named `name` after index `i`.
    std::optional<std::size_t> first_after(std::string_view name, std::size_t i) const {
        return first(name, i + 1);
    }
    // The strings drawn by every "outtextxy" event, in order.
    std::vector<std::string> outtextxy_texts() const;

private:
    std::vector<TraceEvent> events_;
};

}  // namespace support
