// The keyboard as the program meets it (kbhit, getch) and where its keys
// come from: the terminal (or a pipe or file on standard input), or the
// scripted keyboard of PC_KEYS. The window's keys go into the same queue
// from the window's thread.
//
// The rules of a keyboard that is dead or has run out are all here: a
// program that waits for a key that cannot come (an ended input, a script
// with none left), that polls an ended input or a script with none left
// again and again with no wait on purpose between, or (on a virtual clock) that polls a line that
// will stay silent with nothing left in the script, ends with kExitScriptEnded and a message saying
// which. With a stop to come (PC_STOP) none of these is an end: the stop ends
// the run in its time.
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

    // kbhit(): whether a key is waiting. In real time the terminal is read
    // at most every kTerminalReadInterval. A keyboard that can still bring
    // keys, with none due, is a compare or two: a polling program asks
    // every pass.
    bool kbhit() {
        idle_slices_since_asked_ = 0;
        pump_for_poll();
        const bool waiting = !keys_.empty();
        if (!waiting && (scripted_ ? script_next_ >= script_.size() : input_ended_)) [[unlikely]]
            polled_with_no_key_left();
        return waiting;
    }
    // getch(): the next key code; sleeps in `wait_for_key` (the machine's
    // wait until a key is queued) while none is. Ends the run when none can
    // come.
    std::uint8_t getch(const std::function<void()>& wait_for_key);
    // The program waits on purpose (delay) between its asks.
    void waited() { dead_keyboard_polls_ = 0; }
    // A line status read found no data on a virtual clock; `line_finished`:
    // the line will stay silent. Ends the run when nothing can happen any
    // more: no scripted key left, or keys waiting that the program does not
    // read.
    void line_polled_in_virtual_time(bool line_finished);

    bool scripted() const { return scripted_; }
    // The rest of a script (a scripted line with items still to come), while
    // which a program polling a scripted keyboard with no key left goes on.
    void script_goes_on_while(std::function<bool()> pending) {
        script_goes_on_ = std::move(pending);
    }
    // Keys due by now into the queue.
    void pump();
    void pump_at(Nanos t);
    // When the next scripted key comes by time (kNever for none, and for a
    // key that waits for getch).
    Nanos next_key_time() const;
    // The first scripted ctrl-c, or kNever.
    Nanos break_time() const { return script_break_; }

    // The terminal's input, while it is read (-1 when scripted or ended).
    int input_fd() const { return scripted_ || input_ended_ ? -1 : terminal_.input_fd(); }
    // A sleep that watched input_fd has just found nothing there: a polling
    // program's kbhit asks the terminal again a read interval later, not at
    // once (after each wake-up of a program that polls a port).
    void input_idle();
    // When the terminal must be read again without input (a pending Escape).
    Nanos decoder_deadline() const { return scripted_ ? kNever : terminal_.decoder_deadline(); }

private:
    // A script with nothing left to come.
    bool nothing_scripted_left() const {
        return scripted_ && next_key_time() == kNever && script_break_ == kNever;
    }
    // pump() for a program that polls: the terminal at most every
    // kTerminalReadInterval, a script when its next timed key is due.
    void pump_for_poll() {
        const Nanos t = clock_.recent();
        if (t >= next_poll_pump_) pump_for_poll_at(t);
    }
    void pump_for_poll_at(Nanos t);
    // kbhit found no key, and the keyboard may bring none any more.
    void polled_with_no_key_left();
    // getch found no key: a KEY@wait item is given now.
    bool give_key_on_wait();
    // getch found no key: ends the run when none can come.
    void no_key_for_getch();
    void give_script_key();
    void read_terminal(Nanos t);

    Terminal& terminal_;
    KeyQueue& keys_;
    const Clock& clock_;
    ProgramEnd& end_;
    std::function<bool()> window_shown_;
    std::function<bool()> script_goes_on_;

    bool scripted_ = false;
    std::vector<ScriptedKey> script_;  // keys only, in order
    std::size_t script_next_ = 0;
    Nanos script_break_ = kNever;

    bool input_ended_ = false;
    const bool virtual_;
    // Before this a poll has nothing to pump: the terminal's next read, or
    // the next scripted key's time (kLongAgo: ask now).
    Nanos next_poll_pump_ = kLongAgo;
    bool awaiting_key_ = false;  // getch() sleeps until a key comes
    // kbhit() calls in a row that found the keyboard gone and nothing queued.
    int dead_keyboard_polls_ = 0;
    // Virtual-time pauses for data on a silent line since the program last
    // asked the keyboard.
    int idle_slices_since_asked_ = 0;
};

}  // namespace pc
