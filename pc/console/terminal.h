// The terminal as the text screen and keyboard.
//
// How it works: at start the settings of standard input (when it is a
// terminal) are saved, then input is switched to key-at-a-time with no echo;
// signals stay on, so Ctrl-C still raises SIGINT, while Enter reads as 13 and
// Ctrl-S/Ctrl-Q are keys. Output settings are left alone ("\n" still shows
// as a new line). The saved settings come back, with attributes reset and the
// cursor shown, on every way out, once: normal exit, exit(), every end signal
// and every fault (pc/end/end_signals.h: how the program ends by a signal),
// and Ctrl-Z gives them back until the program continues.
// Restoring is async-signal-safe (tcsetattr and write only).
//
// There is one terminal per process: the state behind these calls is shared
// by all Terminal objects, and only the first start() does anything.
// Control sequences are written only when standard output is a terminal,
// with write(2), so they stay in order with an unbuffered stdout.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/clock/clock.h"
#include "pc/console/key_decoder.h"

namespace pc {

// The terminal display's picture, on the terminal's alternate screen (the
// normal screen and its text stay as they were underneath). Entered here;
// left at every give-back (restore(), every way out, Ctrl-Z, suspend()) and
// entered again when the terminal is taken again (fg, resume()), which then
// calls `retaken` so that the picture is drawn anew: `retaken` runs in a
// signal handler, so it must be async-signal-safe. Nothing is written when
// standard output is not a terminal.
void enter_picture_screen(void (*retaken)());
// Graphics left: back to the normal screen, for good.
void leave_picture_screen();
// Whether the picture's screen is there to draw on now: false while the
// program is stopped, and from the give-back at its end on.
bool picture_screen_shown();

class Terminal {
public:
    // Saves the settings, switches input to raw, has the end signals give
    // the terminal back (handle_end_signals) and installs an atexit restore.
    // Safe to call when stdin or stdout is not a terminal (the handlers are
    // installed all the same).
    void start();
    // Back to the saved settings for good. Does nothing before start().
    void restore();
    // Around an external command: give the terminal back (as restore()
    // does), then take it again in the same raw mode. resume() does nothing
    // unless suspend() gave the terminal back.
    void suspend();
    void resume();

    int input_fd() const { return 0; }

    // Reads what stdin holds without blocking and decodes it; also flushes a
    // lone Escape whose timeout passed. Appends key codes to `out`. Works on
    // a pipe or file as well. Returns false once stdin has reached end of
    // file (or was closed); an unfinished sequence is then resolved at once.
    bool read_keys(Nanos now, std::vector<std::uint8_t>& out);
    // When read_keys must be called again even without input (a pending
    // Escape), or kNever.
    Nanos decoder_deadline() const { return decoder_.deadline(); }

    // Text screen controls (nothing when output is not a terminal).
    void clear_screen();      // blank, cursor top left
    void full_window();       // whole screen as the text window, cursor top left
    void normal_attribute();  // attributes back to normal

private:
    void write_control(const char* text) const;

    bool in_tty_ = false;
    bool out_tty_ = false;
    bool eof_ = false;
    KeyDecoder decoder_;
};

}  // namespace pc
