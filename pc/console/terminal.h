// The terminal as the text screen and keyboard.
//
// How it works: at start the terminal's settings are saved, then input is
// switched to key-at-a-time with no echo (signals stay on, so Ctrl-C still
// raises SIGINT). The saved settings come back on every way out: normal
// exit, exit(), SIGINT/SIGTERM/SIGHUP and the fatal signals. Restoring is
// async-signal-safe (tcsetattr and write only).
//
// Termination signals do not end the program inside the handler: the
// handler restores the terminal and records the signal; the machine checks
// pending_signal() at every platform call and in every wait, and ends the
// program cleanly (exit status 128 + signal). A second such signal, or a
// fatal one, ends it at once from the handler.
//
// Control sequences are written only when standard output is a terminal.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/clock/clock.h"
#include "pc/console/key_decoder.h"

namespace pc {

class Terminal {
public:
    // Saves the settings, switches input to raw, installs the handlers.
    // Safe to call when stdin or stdout is not a terminal.
    void start();
    // Back to the saved settings (also done on every way out).
    void restore();
    // Around an external command: give the terminal back, then take it again.
    void suspend();
    void resume();

    bool input_is_tty() const { return in_tty_; }
    bool output_is_tty() const { return out_tty_; }
    int input_fd() const { return 0; }

    // Reads what stdin holds without blocking and decodes it; also flushes a
    // lone Escape whose timeout passed. Appends key codes to `out`.
    // Returns false once stdin has reached end of file.
    bool read_keys(Nanos now, std::vector<std::uint8_t>& out);
    // When read_keys must be called again even without input (a pending
    // Escape), or kNever.
    Nanos decoder_deadline() const { return decoder_.deadline(); }

    // Text screen controls (nothing when output is not a terminal).
    void clear_screen();        // blank, cursor top left
    void full_window();         // whole screen as the text window, cursor top left
    void normal_attribute();    // attributes back to normal

    // The signal that asked the program to end (SIGINT, SIGTERM, SIGHUP), or 0.
    static int pending_signal();
    // Asks for an end as if `sig` had arrived (a closed window uses SIGINT).
    static void request_end(int sig);

private:
    bool in_tty_ = false;
    bool out_tty_ = false;
    bool eof_ = false;
    KeyDecoder decoder_;
};

}  // namespace pc
