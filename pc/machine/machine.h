// The assembled stand-in PC: two serial ports with their UARTs and lines,
// the graphics kit and its display, the terminal and keyboard, the clock,
// the trace and the command interpreter. Built on the first platform call
// from the settings (settings.h); torn down at exit.
//
// Every platform call goes through call() first: on a virtual clock that
// costs a fixed amount of time, and a pending end (Ctrl-C, SIGTERM, SIGHUP,
// a closed window, a scripted ctrl-c) ends the program there, cleanly.
//
// Waiting: delay(), getch() and a line status read that finds no data all
// wait through wait_until(), which sleeps in ppoll() on the keyboard, the
// window's wake-up and the lines' descriptors, so that a waiting program
// uses no CPU, keys are taken at once, and a tty's bytes are stamped with
// their true arrival time. On a virtual clock a wait jumps straight to the
// next thing that can happen.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pc/clock/clock.h"
#include "pc/machine/settings.h"
#include "pc/video/graphics_kit.h"

namespace pc {

class Trace;
class Transcript;

class Machine {
public:
    // The machine, built on first use (ends the program with a message and
    // kExitBadSetting when a setting is malformed).
    static Machine& get();

    // Start of every platform call.
    void call();

    Nanos now() const;
    Trace& trace();
    // PC_TRANSCRIPT (disabled when not set).
    Transcript& transcript();

    // Port I/O: COM1 at 0x3F8-0x3FF, COM2 at 0x2F8-0x2FF; other addresses
    // read 0xFF and drop writes.
    std::uint8_t port_in(std::uint16_t port);
    void port_out(std::uint16_t port, std::uint8_t value);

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

    // Graphics: the kit, entering and leaving graphics mode.
    GraphicsKit& kit();
    bool enter_graphics();
    void leave_graphics(const char* how);

    // Everything that must happen on the way out (also run by exit()).
    void shutdown();

    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

private:
    struct Impl;
    explicit Machine(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace pc
