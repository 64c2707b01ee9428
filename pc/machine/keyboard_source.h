// Where the keys come from: the terminal (or a pipe or file on standard
// input), or the scripted keyboard of PC_KEYS. The window's keys go into the
// same queue from the window's thread. Also told here: when the keys have
// run out for good (an ended input, a script with none left), so that a
// program that waits or polls for a key that cannot come ends.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "pc/clock/clock.h"
#include "pc/console/key_queue.h"
#include "pc/console/key_script.h"
#include "pc/console/terminal.h"

namespace pc {

class ProgramEnd;

class KeyboardSource {
public:
    // `script`: PC_KEYS when set. `window_shown`: keys can still come from a window.
    KeyboardSource(const std::optional<std::vector<ScriptedKey>>& script, Terminal& terminal,
                   KeyQueue& keys, const Clock& clock, ProgramEnd& end,
                   std::function<bool()> window_shown);

    bool scripted() const { return scripted_; }

    // Keys due by now into the queue.
    void pump();
    // The same for a program that polls (kbhit): in real time the terminal
    // is read at most every kTerminalReadInterval.
    void pump_for_poll();

    // When the next scripted key comes by time (kNever for none, and for a
    // key that waits for getch).
    Nanos next_key_time() const;
    // The first scripted ctrl-c, or kNever.
    Nanos break_time() const { return script_break_; }
    // A script with nothing left to come.
    bool nothing_scripted_left() const {
        return scripted_ && next_key_time() == kNever && script_break_ == kNever;
    }
    // getch found no key: a KEY@wait item is given now.
    bool give_key_on_wait();

    // The terminal's input, while it is read (-1 when scripted or ended).
    int input_fd() const { return scripted_ || input_ended_ ? -1 : terminal_.input_fd(); }
    // When the terminal must be read again without input (a pending Escape).
    Nanos decoder_deadline() const { return scripted_ ? kNever : terminal_.decoder_deadline(); }

    // kbhit found `waiting`: a program that asks again and again, with no
    // wait between, for keys that cannot come, ends (kExitScriptEnded).
    void polled(bool waiting);
    // The program waits on purpose (delay) between its asks.
    void waited() { dead_keyboard_polls_ = 0; }
    // getch found no key: ends the run when none can come.
    void no_key_for_getch();
    // getch is waiting for a key (while true).
    void set_awaiting(bool awaiting) { awaiting_key_ = awaiting; }

private:
    void give_script_key();
    void read_terminal();

    Terminal& terminal_;
    KeyQueue& keys_;
    const Clock& clock_;
    ProgramEnd& end_;
    std::function<bool()> window_shown_;

    bool scripted_ = false;
    std::vector<ScriptedKey> script_;  // keys only, in order
    std::size_t script_next_ = 0;
    Nanos script_break_ = kNever;

    bool input_ended_ = false;
    Nanos next_terminal_read_ = 0;
    bool awaiting_key_ = false;
    // kbhit() calls in a row that found the keyboard gone and nothing queued.
    int dead_keyboard_polls_ = 0;
};

}  // namespace pc
