// The run journal (PC_JOURNAL): one JSON object per run, one line, appended
// at exit, so that an experimenter keeps many runs in one file and combines
// them (orvane-runs reads it). The line is written whole with one write to
// a file open for appending, under an advisory lock (flock) against another
// program appending at the same moment; what the file held is never
// touched. A write that falls short (a full disk) is taken back and said
// (status 74). A run that fails at start writes nothing.
//
// The fields, in this order (docs/files.md: "The journal"):
//   start, end       UTC, ISO 8601 with milliseconds: "2026-12-25T10:40:00.123Z"
//   program, arguments
//   ports            each port the program used: "port", "source" (what fed it:
//                    "kind", "simulated", "text" and per kind "seed"/"baud",
//                    "path" and "size", or the device's "path", "device",
//                    "by_id", "driver", "usb_id", "product", "serial"),
//                    "received", "overruns" with "overruns_polling" and
//                    "overruns_not_reading", "breaks", "framing_errors",
//                    "receive_reads" with "receive_reads_no_new",
//                    "driver_overruns" and "driver_breaks" (where the driver
//                    counts them), "health" (when tested: alarms of each test,
//                    characters tested)
//   status, ended    the exit status and why: "escape", "break", "overrun",
//                    "program end", "stop" (PC_STOP), "signal", "cannot go on", "device not
//                    available", "no graphics"; "detail" with the signal or the message
//   keys             the codes getch gave the program, in order
//   screen           the texts the graphics screen showed last, in drawing order
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc/base/result.h"
#include "pc/output/run_stats.h"

namespace pc {

class ProgramEnd;
class StartOutputs;

using WallTime = std::chrono::system_clock::time_point;

// What fed a port, as far as the stand-in PC knows it.
struct PortSource {
    std::string kind;                   // "sim", "file", "script", "silent", "device"
    bool simulated = false;             // bytes the stand-in PC made up (sim, script)
    std::string text;                   // the line's own description, as the first line on stderr
    std::optional<std::uint64_t> seed;  // sim: its seed, when given
    std::uint32_t baud = 0;             // sim: a rate of its own
    std::string path;                   // file, device: as given
    std::optional<std::uint64_t> size;  // file: its size in bytes
    // device: what the system knows of it (empty when nothing)
    std::string device, by_id, driver, usb_id, product, serial;
};

// The port's figures, as PC_STATS has them, and what fed it.
struct JournalPort {
    PortFigures figures;
    PortSource source;
};

struct JournalRun {
    WallTime start, end;
    std::string program;
    std::vector<std::string> arguments;
    std::vector<JournalPort> ports;
    int status = 0;
    std::string ended, detail;
    std::vector<int> keys;
    std::vector<std::string> screen;
};

// "2026-12-25T10:40:00.123Z"
std::string iso_utc(WallTime t);

// The run as one JSON object, ending in a newline.
std::string journal_line(const JournalRun& run);

class Journal {
public:
    // Opens `path` for appending (made when missing) among the outputs
    // opened at start; the message (naming the setting) when it cannot be.
    static Result<std::unique_ptr<Journal>> open(const std::string& path, ProgramEnd& end,
                                                 StartOutputs& outputs);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Once, at exit: `line` appended whole, or nothing and the loss said.
    void append(const std::string& line);

private:
    Journal(std::string path, int fd, ProgramEnd& end)
        : path_(std::move(path)), fd_(fd), end_(end) {}

    const std::string path_;
    int fd_;  // -1 once written
    ProgramEnd& end_;
};

}  // namespace pc
