// A run's trace, read back for tests. Each line is
//   <time in microseconds, 3 decimals> <event> <arguments...>
// where an argument is a plain word or a string in double quotes with C
// escapes, e.g.  1041.667 outtextxy 320 400 "ENTER TO START"
#pragma once

#include <cstddef>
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
};

class TraceFile {
public:
    // Nothing, with *error naming the file, the line and what is wrong,
    // when the file cannot be read or a line is malformed.
    static std::optional<TraceFile> read(const std::string& path, std::string* error);
    static std::optional<TraceFile> parse(std::string_view text, std::string* error);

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
