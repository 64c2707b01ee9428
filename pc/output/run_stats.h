// PC_STATS: figures of the run, written at exit for benchmarks, one
// "name value" a line: the window's frames, largest frame latency and
// refresh rate, the run's length, and for each port opened the time
// forgiven (COMn_forgiven_ms), the largest gap between looks, and its
// characters, overruns (all; those while the program was not reading the
// port, COMn_overruns_not_reading, and while it polled it,
// COMn_overruns_polling), breaks, framing errors, the program's reads of
// the received byte (COMn_receive_reads) with those that found no new one
// (COMn_receive_reads_no_new), and its health tests' figures
// (pc/health/source_health.h); beside them, for a tty whose driver counts
// them, the driver's own overruns and breaks (COMn_driver_overruns,
// COMn_driver_breaks), which no line has otherwise. The names are read by
// users' scripts and the benchmarks: they stay as they are.
//
// The file is opened at start, so that a path that cannot be written is
// known before the run (and a FIFO's reader is held), and written at exit.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc/base/result.h"
#include "pc/clock/clock.h"
#include "pc/display/display.h"
#include "pc/health/source_health.h"
#include "pc/output/output_file.h"
#include "pc/port/serial_port.h"
#include "pc/port/uart8250.h"

namespace pc {

class ProgramEnd;
class StartOutputs;

struct PortFigures {
    const char* name;  // "COM1"
    Nanos forgiven;
    Nanos largest_gap;
    Uart8250::Stats counts;
    const SourceHealth* health;          // nullptr: the port's line was not tested
    std::optional<DriverCounts> driver;  // a tty driver's own counts, where it keeps them
    OverrunSplit overruns;               // counts.overruns told apart
};

struct RunFigures {
    PresentStats window;
    Nanos run_time = 0;
    std::vector<PortFigures> ports;  // the ports opened, COM1 first
};

class RunStats final : public OutputFile {
public:
    // Opens `path` (made when missing) among the outputs opened at start;
    // the message (naming the setting) when it cannot be.
    static Result<std::unique_ptr<RunStats>> open(const std::string& path, ProgramEnd& end,
                                                  StartOutputs& outputs);

    // Once, at exit: the figures in place of what the file held.
    void write(const RunFigures& figures);

private:
    RunStats(std::string path, int fd, ProgramEnd& end)
        : OutputFile("PC_STATS", std::move(path), fd, end) {}
};

}  // namespace pc
