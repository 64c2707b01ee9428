// The assembled stand-in PC: two serial ports with their UARTs and lines,
// the graphics kit and its display, the terminal and keyboard, the clock,
// the trace and the command interpreter. Built from the settings
// (pc/settings/settings.h) before the program's main runs (the first Machine::get(), from
// a static initialiser of the services the programs call), so that a
// malformed setting ends the program before it touches anything; taken down
// on the way out (shutdown(), run by exit()).
//
// The machine assembles the parts and forwards each call to the part that
// carries it: pc/port/ports.h (the router from an address to its port,
// pc/port/serial_port.h, each port assembled on first use with its
// observers), pc/report/port_report.h (what the operator hears of the
// ports, and the window's title), pc/console/keyboard_source.h (kbhit and
// getch, the terminal's or the scripted keys, and the rules of a keyboard
// that has run out), pc/wait/wait_loop.h (every wait, and the forgiveness
// of the host's stalls with pc/port/line_clock.h), pc/display/display.h
// (make_display: headless or the window), pc/output/ (the files the
// settings name: output_files.h, capture_file.h for PC_CAPTURE,
// run_stats.h for PC_STATS, journal.h for PC_JOURNAL), pc/end/program_end.h
// (how a run ends), pc/operator/operator_lines.h (the PC's own lines on
// stderr).
//
// A port read goes one way: the router finds the port, the port reads its
// register (and says when a status read found no data), and only then
// does the machine wait, in the wait loop, before the port reads again.
//
// Every platform call starts with charge_call_and_check_end(): on a virtual
// clock the call costs a fixed amount of time, and a pending end (Ctrl-C,
// SIGTERM, SIGHUP, a closed window, a scripted ctrl-c) ends the program
// there, cleanly.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "pc/clock/clock.h"
#include "pc/end/end_signals.h"
#include "pc/settings/settings.h"
#include "pc/video/graphics_kit.h"

namespace pc {

class Trace;
class Transcript;

class Machine {
public:
    // The machine, built on first use (ends the program with a message and
    // kExitBadSetting when a setting is malformed or an output cannot be made).
    // Every platform call asks for it: once built, a load.
    static Machine& get() {
        if (Machine* m = built_.load(std::memory_order_acquire)) [[likely]]
            return *m;
        return build();
    }

    // Start of every platform call: the call's cost on a virtual clock,
    // then the program ends here if an end is pending. A real-time run with
    // nothing timed to end it and no journal to keep prepared (the common
    // one) asks only whether an end signal is pending: a polling program
    // makes four calls a character.
    void charge_call_and_check_end() {
        if (plain_calls_ && pending_end_signal() == 0) [[likely]]
            return;
        charge_call_in_full();
    }

    Nanos now() const;
    Trace& trace() { return *trace_; }
    // PC_TRANSCRIPT (disabled when not set).
    Transcript& transcript();

    // Port I/O: COM1 at 0x3F8-0x3FF, COM2 at 0x2F8-0x2FF; other addresses
    // read 0xFF and drop writes.
    std::uint8_t port_in(std::uint16_t address);
    void port_out(std::uint16_t address, std::uint8_t value);

    // Keyboard and clock.
    bool kbhit();
    std::uint8_t getch();
    void delay(std::uint16_t ms);

    // Text screen.
    void clear_screen();
    void text_window(int left, int top, int right, int bottom);
    void normal_video();

    // Commands, as system() runs them.
    void run_command(const char* command);

    // A text drawn on the graphics screen (the transcript's and the
    // journal's), and the screen cleared.
    void screen_text(int x, int y, int colour, const char* text);
    void screen_cleared();

    // Ends the program with `status` for `reason` (program_end.h).
    [[noreturn]] void end_with(int status, const char* reason);

    // Graphics: the kit, entering and leaving graphics mode.
    GraphicsKit& kit() { return *kit_; }
    bool enter_graphics();
    void leave_graphics(const char* how);

    // The way out of the process, which every exit() of the programs and of
    // the machine reaches (screen/start): everything shutdown() does, then
    // the status the process ends with, from the one place that decides it
    // (ProgramEnd::exit_status), given `status` from the exit or the
    // program's main. Before the machine is built (a setting refused,
    // --help), `status` itself.
    static int ending(int status);
    // Everything that must happen on the way out, once (also run by the C
    // library's exit for an exit that did not pass ending()).
    void shutdown();

    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

private:
    struct Impl;
    explicit Machine(std::unique_ptr<Impl> impl);
    static Machine& build();
    void charge_call_in_full();

    // The machine once it is built (an exit during its building ends as asked).
    static inline std::atomic<Machine*> built_{nullptr};
    // No call is charged and none has anything but a signal to check
    // (charge_call_in_full): set once the machine is built.
    bool plain_calls_ = false;
    std::unique_ptr<Impl> impl_;
    // Impl's, asked for by every drawing call.
    GraphicsKit* kit_;
    Trace* trace_;
};

}  // namespace pc
