// The run journal (PC_JOURNAL): one JSON object per run, one line, appended
// at exit, so that an experimenter keeps many runs in one file and combines
// them (orvane-runs reads it). The line is written whole with one write to
// a file open for appending, under an advisory lock (flock) against another
// program appending at the same moment; what the file held is never
// touched. A write that falls short (a full disk) is taken back and said
// (status 74). A run that fails at start writes nothing.
//
// A run killed in the middle of its write (kill -9) leaves part of a line
// with no newline: the next writer, holding the lock, starts on a new line,
// so that the torn line is the only one lost to a reader. A run that dies
// in a signal handler (a fault: SIGSEGV, SIGBUS, SIGABRT, ...; a second
// Ctrl-C) leaves its line too, written there with async-signal-safe calls
// alone: the machine prepares it now and then while the program runs
// (prepare), and the handler adds the end time, the status
// (exit_by_signal), "ended":"signal" and the signal's name.
//
// The fields, in this order (docs/files.md: "The journal"):
//   start, end       UTC, ISO 8601 with milliseconds: "2026-12-25T10:40:00.123Z"
//   program, arguments
//   ports            each port the program used: "port", "source" (what fed it:
//                    "kind", "simulated", "text" and per kind "seed"/"baud",
//                    "path", "size" and "sha256" (of the whole file, 64
//                    lower-case hex digits), or the device's "path", "device",
//                    "by_id", "driver", "usb_id", "product", "serial", or the
//                    network source's "address"),
//                    "received", "overruns" with "overruns_polling" and
//                    "overruns_not_reading", "breaks", "framing_errors",
//                    "receive_reads" with "receive_reads_no_new", "lost"
//                    (the times the device went away during the run),
//                    "driver_overruns" and "driver_breaks" (where the driver
//                    counts them), "health" (when tested: alarms of each test,
//                    characters tested, each bit's alarms and ones:
//                    pc/health/source_health.h)
//   status, ended    the exit status and why: "escape", "break", "overrun",
//                    "program end", "stop" (PC_STOP), "signal", "cannot go on", "device not
//                    available", "no graphics"; "detail" with the signal or the message
//   keys             the codes getch gave the program, in order
//   screen           the texts the graphics screen showed last, in drawing order
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc/base/result.h"
#include "pc/output/output_file.h"
#include "pc/output/run_stats.h"

namespace pc {

class ProgramEnd;
class StartOutputs;

using WallTime = std::chrono::system_clock::time_point;

// What fed a port, as far as the stand-in PC knows it.
struct PortSource {
    std::string kind;        // "sim", "file", "script", "silent", "device", "tcp", "rfc2217"
    bool simulated = false;  // bytes the stand-in PC made up (sim, script)
    std::string text;        // the line's own description, as the first line on stderr
    std::optional<std::uint64_t> seed;  // sim: its seed, when given
    std::uint32_t baud = 0;             // sim: a rate of its own
    std::string path;                   // file, device: as given
    std::optional<std::uint64_t> size;  // file: its size in bytes
    std::string sha256;                 // file: the digest of its bytes, when read
    std::string address;                // tcp, rfc2217: "HOST:PORT" as given ("[::1]:2217")
    // device: what the system knows of it (empty when nothing)
    std::string device, by_id, driver, usb_id, product, serial;
};

// The port's figures, as PC_STATS has them, and what fed it.
struct JournalPort {
    PortFigures figures;
    PortSource source;
    std::uint64_t lost = 0;  // the times its device went away during the run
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

// A journal line cut where a run that dies in a signal handler fills it in.
struct LineParts {
    std::string head;    // {"start":"...","end":"
    std::string middle;  // ","program":...,"status":
    std::string tail;    // ,"keys":[...],"screen":[...]}\n
};
// `run` less its end, status, ended and detail.
LineParts journal_line_parts(const JournalRun& run);

class Journal final : public OutputFile {
public:
    // Opens `path` for appending (made when missing) among the outputs
    // opened at start; the message (naming the setting) when it cannot be.
    static Result<std::unique_ptr<Journal>> open(const std::string& path, ProgramEnd& end,
                                                 StartOutputs& outputs);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // The line a run that dies in a signal handler leaves: `run` as it
    // stands now. Called now and then while the program runs.
    void prepare(const JournalRun& run);
    // Once, at exit: `line` appended whole, or nothing and the loss said.
    // No prepared line is written after it.
    void append(const std::string& line);

private:
    Journal(std::string path, int fd, ProgramEnd& end);
    // From a signal handler, as the process dies: the prepared line, completed.
    static void write_as_the_process_dies();

    // A prepared line, and room to complete it in without allocating.
    struct Prepared {
        LineParts parts;
        std::unique_ptr<char[]> room;
        std::size_t room_size = 0;
    };

    int peek_ = -1;  // the same file read-only, for its last byte
    // Two lines: the handler's (published_) and the one prepared next. The
    // handler takes its own for good (kTaken), and so does append.
    static constexpr int kNone = -1, kTaken = -2;
    std::array<Prepared, 2> prepared_;
    std::atomic<int> published_{kNone};
};

}  // namespace pc
