// The stand-in PC's settings, read from the environment once at start-up.
// They belong to the PC, not to the programs:
//   PC_COM1, PC_COM2  what feeds each port (see pc/line/line_factory.h); default sim
//   PC_CLOCK          real (default) | virtual | virtual:cost=NS (cost of one platform
//                     call in nanoseconds, default 1000)
//   PC_KEYS           a scripted keyboard in place of the terminal's (pc/console/key_script.h)
//   PC_TRACE          PATH: one line per platform event
//   PC_TRACE_FORM     exact (default) | compact: runs of identical port accesses
//                     as one line with a count (pc/trace/trace.h)
//   PC_DISPLAY        window | terminal | headless; unset or empty: a window where
//                     a display is named, else the terminal when standard output
//                     is one, else headless (pc/display/display.h)
//   PC_SNAPSHOT       PATH.png: the picture as shown, each time graphics is left and at exit
//   PC_CAPTURE        PATH: every byte the line of the program's port delivers, raw,
//                     in order; an existing file is never overwritten
//   PC_TRANSCRIPT     PATH: every text drawn on the graphics screen and every
//                     line written to the text console, one line each, as it happens
//                     (pc/trace/transcript.h)
//   PC_SCALE          N (1-8): the window opens at N times 640 x 480; default 1
//   PC_STATS          PATH: figures of the run written at exit (for benchmarks): lines
//                     "name value" for the window's frames and latency, and each
//                     opened port's characters and errors
//   PC_HEALTH         off | H | H,alpha=2^-N: the source's health tests
//   (pc/health/health_setting.h)
//   PC_JOURNAL        PATH: one JSON line per run appended at exit (pc/output/journal.h)
//   PC_WAIT           SECONDS: how long a device that is missing, held, not allowed
//                     yet or lost is waited for (0: not at all); default without end
//   PC_STOP           SECONDS: the run ends at that time since the start, as
//                     Escape ends it (pc/end/program_end.h)
//   PC_LOCK_DIR       DIR: the serial devices' UUCP lock files go in DIR, not in
//                     /run/lock or /var/lock (pc/line/tty/uucp_lock.h)
//   PC_DEVICE_ROOT    DIR: serial devices are looked for in DIR/sys and DIR/dev in
//                     place of /sys and /dev (a tree laid out for tests)
// A malformed setting is reported with its name and what was expected, and the
// program ends with kExitBadSetting (pc/end/exit_status.h) before it touches
// anything.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pc/base/result.h"
#include "pc/clock/clock.h"
#include "pc/console/key_script.h"
#include "pc/display/display.h"
#include "pc/health/health_setting.h"
#include "pc/line/line_factory.h"
#include "pc/line/tty/serial_devices.h"
#include "pc/output/output_files.h"
#include "pc/trace/trace.h"

namespace pc {

struct Settings {
    PortSetting com[2];
    bool virtual_clock = false;
    Nanos call_cost = kMicro;
    std::optional<std::vector<ScriptedKey>> keys;
    std::string trace_path;
    TraceForm trace_form = TraceForm::exact;
    std::optional<DisplayKind> display;  // none: the first of display_choices that opens
    std::string snapshot_path;
    std::string stats_path;
    std::string capture_path;
    std::string transcript_path;
    std::string journal_path;
    int window_scale = 1;
    std::optional<HealthSetting> health;  // none: the default, scripted lines untested
    SerialRoots device_roots;
    std::optional<Nanos> wait_limit;  // PC_WAIT; none: without end
    std::string wait_text;            // PC_WAIT as given, for messages
    std::optional<Nanos> stop_at;     // PC_STOP; none: the run ends as the program ends it
    std::string stop_text;            // PC_STOP as given, for the trace and the journal
};

using Environment = std::function<const char*(const char*)>;

// Where serial devices are looked for (PC_DEVICE_ROOT); read_settings
// reads it so too. Never malformed: a directory that is not there holds no
// devices.
SerialRoots read_device_roots(const Environment& env);

// The settings, or for a malformed one why, e.g.
// "PC_CLOCK=fast: expected real, virtual or virtual:cost=NS".
Result<Settings> read_settings(const Environment& env);

// A program argument that names a device, as serial tools take one
// (`kelvor /dev/ttyACM0`, `orvane /dev/ttyACM0 100 50`): the programs read
// any first argument but 1 as COM2, so COM2 reads from that device, when
// PC_COM2 does not name a source of its own. An argument that names a
// device is one under /dev/ or a character device. Returns the line to say
// on stderr, or nothing when the argument names no device.
std::optional<std::string> take_device_argument(const std::vector<std::string>& argv,
                                                const Environment& env, Settings& settings);

// The sources the ports name, looked at before anything runs: a file:
// source whose file does not exist or cannot be read is a bad setting, and
// so is a device path that can never be a serial device
// (pc/line/tty/device_path.h):
// "PC_COM1=file:/x.bin: /x.bin: No such file or directory (...)",
// "PC_COM1=/tmp: a directory, no serial device".
Status check_port_sources(const Settings& settings);

// The files the settings name, outputs and replays, for check_files
// (pc/output/output_files.h).
std::vector<NamedFile> files_named(const Settings& settings);

// The snapshot file for the n-th picture of a run (n from 1): PATH itself for
// the first, then PATH with "-2", "-3", ... before ".png".
std::string snapshot_name(const std::string& path, int n);

}  // namespace pc
