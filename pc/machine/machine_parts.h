// The parts of the assembled stand-in PC (Machine::Impl), shared by the
// machine's own sources: machine.cpp (the assembly and the forwarding) and
// way_out.cpp (the run's way out). Nothing outside pc/machine includes it.
#pragma once

#include <memory>

#include "pc/clock/clock.h"
#include "pc/console/key_queue.h"
#include "pc/console/keyboard_source.h"
#include "pc/console/terminal.h"
#include "pc/end/program_end.h"
#include "pc/machine/device_await.h"
#include "pc/machine/machine.h"
#include "pc/machine/machine_display.h"
#include "pc/machine/run_journal.h"
#include "pc/operator/command_hint.h"
#include "pc/output/capture_file.h"
#include "pc/output/run_record.h"
#include "pc/output/run_stats.h"
#include "pc/port/ports.h"
#include "pc/report/port_report.h"
#include "pc/settings/settings.h"
#include "pc/trace/trace.h"
#include "pc/trace/transcript.h"
#include "pc/video/graphics_kit.h"
#include "pc/wait/wait_loop.h"

namespace pc {

struct Machine::Impl {
    Impl(Settings s, std::unique_ptr<Clock> c);

    Settings settings;
    std::unique_ptr<Clock> clock;
    const bool virtual_clock = clock->is_virtual();
    Trace trace;
    Transcript transcript;
    Terminal terminal;
    KeyQueue keys;
    ProgramEnd end{*clock, trace};
    std::unique_ptr<CaptureFile> capture;  // PC_CAPTURE
    std::unique_ptr<RunStats> stats;       // PC_STATS
    RunRecord run{own_command_line()};     // what the journal keeps of the run
    KeyboardSource keyboard{settings.keys, terminal, keys,
                            *clock,        end,      [this] { return display.window_shown(); }};
    PortReport report{settings, *clock, trace, &end};
    Ports ports{[this](int com) { return open_port(com); }};
    WaitLoop waiting{*clock, ports.all(), keyboard, keys, trace, end};
    DeviceAwait device_await{settings, ports, report, waiting};
    int capture_com = -1;  // the port the capture records (the first opened)

    // Graphics.
    GraphicsKit kit;
    MachineDisplay display{settings, *clock, kit, keys, trace, end, window_hooks()};

    bool shut_down = false;
    int program_status = 0;  // what the program's exit or its main gave
    RunJournal journal{*clock, run, report, end, program_status};  // PC_JOURNAL

    Nanos now() const { return clock->now(); }

    // A port, assembled on its first use.
    std::unique_ptr<SerialPort> open_port(int com);
    // What every display made is given: the title, and a window closed or lost.
    WindowHooks window_hooks();

    // The program waits on purpose (delay, getch).
    void waits_on_purpose() { ports.waits_on_purpose(); }
};

}  // namespace pc
