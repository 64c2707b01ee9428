// Turns the bytes a terminal sends for key presses into PC key codes.
//
// Plain bytes pass through (CR is 13, ESC 27, space 32); DEL 127 becomes
// backspace 8, and NUL (Ctrl+@) the extended key 3 as on a PC, so that a 0
// in the output always starts a pair. Escape sequences for arrows, Home,
// End, Insert, Delete, Page Up/Down and F1-F12 (the CSI and SS3 forms, xterm
// and linux console, with or without a modifier such as ESC [ 1 ; 5 A),
// Shift+Tab (ESC [ Z), and ESC followed by a letter, a digit or one of
// [ ] ; ' ` \ , . / - = (Alt+key), become an extended key: 0 then the PC
// scan code. Modifiers are not told apart: Ctrl+Up is Up.
//
// A lone Escape is told from the start of a sequence by time: if a sequence
// is not finished within kEscapeTimeout of its ESC, it was typed by hand and
// its bytes are read as keys: ESC alone is the Escape key; ESC [ and ESC O
// are Alt+[ and Alt+O, and anything after them comes as plain keys. An ESC
// arriving while a sequence is unfinished means the same (ESC ESC is the
// Escape key, then a new start). ESC followed by a byte that has no Alt key
// (Enter, space, ...) is the Escape key, then that byte.
//
// Dropped whole, emitting nothing: finished sequences that name no key, and
// sequences longer than kMaxSequence bytes (up to their final byte). A byte
// that cannot be part of a sequence (a control code) ends the unfinished one
// the same way and is then decoded as usual.
//
// Pure and deterministic, and free of allocation: the caller passes the time
// of each byte and asks flush() when the timeout may have passed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc/clock/clock.h"

namespace pc {

// PC scan codes of the extended keys (the code getch() returns after 0).
namespace scan_code {
inline constexpr std::uint8_t kHome = 71;
inline constexpr std::uint8_t kUp = 72;
inline constexpr std::uint8_t kPageUp = 73;
inline constexpr std::uint8_t kLeft = 75;
inline constexpr std::uint8_t kRight = 77;
inline constexpr std::uint8_t kEnd = 79;
inline constexpr std::uint8_t kDown = 80;
inline constexpr std::uint8_t kPageDown = 81;
inline constexpr std::uint8_t kInsert = 82;
inline constexpr std::uint8_t kDelete = 83;
inline constexpr std::uint8_t kShiftTab = 15;

// F1-F12 for n = 1..12, 0 for any other n.
constexpr std::uint8_t function_key(int n) {
    if (n >= 1 && n <= 10) return static_cast<std::uint8_t>(58 + n);
    if (n == 11) return 133;
    if (n == 12) return 134;
    return 0;
}

// Alt with the key that types `c` (a letter in either case, a digit, or
// [ ] ; ' ` \ , . / - =), or 0 when that key has no Alt code.
std::uint8_t alt(unsigned char c);
}  // namespace scan_code

class KeyDecoder {
public:
    static constexpr Nanos kEscapeTimeout = 30 * kMilli;
    static constexpr std::size_t kMaxSequence = 16;  // bytes, ESC and final included

    // Feeds one byte received at time `now`; appends finished codes to `out`.
    // A sequence whose timeout passed before `now` is resolved first, so
    // calling flush() in between is not needed for correct results.
    void feed(std::uint8_t byte, Nanos now, std::vector<std::uint8_t>& out);
    // Resolves an unfinished sequence (see above) once kEscapeTimeout has
    // passed since its ESC.
    void flush(Nanos now, std::vector<std::uint8_t>& out);
    // End of input: resolves an unfinished sequence at once, since nothing
    // more can complete it.
    void finish(std::vector<std::uint8_t>& out);
    // When flush() next has something to do, or kNever.
    Nanos deadline() const;

private:
    void resolve(std::vector<std::uint8_t>& out);
    void feed_sequence(std::uint8_t byte, std::vector<std::uint8_t>& out);
    void finish_csi(std::uint8_t final_byte, std::vector<std::uint8_t>& out);
    void finish_ss3(std::uint8_t final_byte, std::vector<std::uint8_t>& out);
    void append(std::uint8_t byte);
    void reset() {
        length_ = 0;
        overlong_ = false;
    }
    void begin(Nanos now);

    // An unfinished escape sequence, ESC first; empty when length_ is 0.
    std::array<std::uint8_t, kMaxSequence> pending_{};
    std::size_t length_ = 0;
    bool overlong_ = false;  // grew past kMaxSequence: swallowed to its end
    Nanos started_ = 0;
};

}  // namespace pc
