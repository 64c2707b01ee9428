// The keyboard and its rules.
#include "pc/console/keyboard_source.h"

#include <algorithm>
#include <string>

#include "pc/end/program_end.h"

namespace pc {
namespace {

// The terminal is read at most this often from kbhit(): often enough for
// any typist, rare enough that a tight loop is not one system call a pass.
constexpr Nanos kTerminalReadInterval = kMilli;
// A program that asks the keyboard this many times in a row, with no wait on
// purpose between, after the keyboard input has ended, waits for a key that
// cannot come (a paced loop such as orvane's trials delays between asks).
constexpr int kDeadKeyboardPolls = 2;
// A virtual-time run that polls a finished line with nothing scripted left
// is given this many idle slices before it is declared stuck: a second of
// virtual time, in which a program that reads its keys only now and then
// (between line reads) surely reads one if it ever does.
constexpr int kStuckSlices = 1000;

}  // namespace

KeyboardSource::KeyboardSource(const std::optional<std::vector<ScriptedKey>>& script,
                               Terminal& terminal, KeyQueue& keys, const Clock& clock,
                               ProgramEnd& end, std::function<bool()> window_shown)
    : terminal_(terminal),
      keys_(keys),
      clock_(clock),
      end_(end),
      window_shown_(std::move(window_shown)),
      virtual_(clock.is_virtual()) {
    if (!script) return;
    scripted_ = true;
    for (const auto& k : *script) {
        if (k.is_break) {
            script_break_ = std::min(script_break_, k.at);
        } else {
            script_.push_back(k);
        }
    }
}

Nanos KeyboardSource::next_key_time() const {
    if (script_next_ >= script_.size() || script_[script_next_].on_wait) return kNever;
    return script_[script_next_].at;
}

void KeyboardSource::give_script_key() {
    next_poll_pump_ = kLongAgo;
    const ScriptedKey& k = script_[script_next_++];
    if (k.codes.size() == 2 && k.codes[0] == 0) {
        keys_.push_extended(k.codes[1]);
    } else {
        for (std::uint8_t c : k.codes) keys_.push(c);
    }
}

bool KeyboardSource::give_key_on_wait() {
    if (!scripted_ || script_next_ >= script_.size() || !script_[script_next_].on_wait)
        return false;
    give_script_key();
    return true;
}

void KeyboardSource::read_terminal(Nanos t) {
    if (input_ended_) return;
    std::vector<std::uint8_t> codes;
    if (!terminal_.read_keys(t, codes)) input_ended_ = true;
    for (std::uint8_t c : codes) keys_.push(c);
    // The input ended while getch() waits: the key can never come.
    if (input_ended_ && awaiting_key_ && keys_.empty() && !window_shown_())
        end_.cannot_go_on("the keyboard input has ended, and the program waits for a key");
}

void KeyboardSource::pump() { pump_at(clock_.now()); }

void KeyboardSource::pump_at(Nanos t) {
    if (!scripted_) {
        read_terminal(t);
        return;
    }
    while (script_next_ < script_.size() && !script_[script_next_].on_wait &&
           script_[script_next_].at <= t)
        give_script_key();
}

void KeyboardSource::pump_for_poll_at(Nanos t) {
    pump_at(t);
    if (scripted_)
        next_poll_pump_ = next_key_time();
    else if (!virtual_)
        next_poll_pump_ = t + kTerminalReadInterval;
}

void KeyboardSource::input_idle() {
    if (scripted_ || virtual_) return;
    next_poll_pump_ = std::max(next_poll_pump_, clock_.now() + kTerminalReadInterval);
}

// Asked again and again, with no wait between, for keys that cannot come
// (an ended input, a script with no item left; a KEY@wait item may still
// go to a getch): the loop can never end by a key. A scripted line with
// items still to come may end it (a break), as its script intends, and so
// does a stop to come (PC_STOP).
void KeyboardSource::polled_with_no_key_left() {
    const bool dead =
        end_.stop_time() == kNever &&
        (!scripted_ || (script_break_ == kNever && !(script_goes_on_ && script_goes_on_())));
    if (dead && !window_shown_() && ++dead_keyboard_polls_ >= kDeadKeyboardPolls)
        end_.cannot_go_on(scripted_ ? "the scripted keyboard (PC_KEYS) has no key left, and the "
                                      "program polls it for a key"
                                    : "the keyboard input has ended, and the program polls it "
                                      "for a key");
}

std::uint8_t KeyboardSource::getch(const std::function<void()>& wait_for_key) {
    idle_slices_since_asked_ = 0;
    for (;;) {
        pump();
        if (auto code = keys_.pop()) return *code;
        if (give_key_on_wait()) continue;
        no_key_for_getch();
        awaiting_key_ = true;
        wait_for_key();
        awaiting_key_ = false;
    }
}

void KeyboardSource::line_polled_in_virtual_time(bool line_finished) {
    pump();
    const bool nothing_left =
        line_finished && nothing_scripted_left() && end_.stop_time() == kNever;
    if (nothing_left && keys_.empty()) {
        end_.cannot_go_on(
            "the program polls a line that will stay silent, and no scripted key is left "
            "(PC_KEYS); nothing can happen any more");
    }
    if (nothing_left && ++idle_slices_since_asked_ > kStuckSlices) {
        end_.cannot_go_on("the program polls a line that will stay silent and does not read the " +
                          std::to_string(keys_.size()) +
                          (keys_.size() == 1 ? " key" : " key codes") +
                          " waiting (PC_KEYS); nothing can happen any more");
    }
}

void KeyboardSource::no_key_for_getch() {
    // A stop to come (PC_STOP) ends the wait in its time.
    if (end_.stop_time() != kNever) return;
    if (nothing_scripted_left())
        end_.cannot_go_on(
            "the scripted keyboard (PC_KEYS) has no key left, and the program waits for one");
    if (!scripted_ && input_ended_ && !window_shown_())
        end_.cannot_go_on("the keyboard input has ended, and the program waits for a key");
}

}  // namespace pc
