// What a key pressed in the window means to the program, in PC key codes.
// The scan codes come from the key decoder's table (pc/console/key_decoder.h),
// so a key gives the same code from the window as from the terminal.
//
// Navigation and function keys (and the keypad's cursor keys while Num Lock
// is off) are extended keys; Enter, Escape, Backspace and Tab are their
// codes, Shift+Tab the extended key 15; Ctrl+letter is its control code and
// Ctrl+C the break; Alt+letter and Alt+digit are extended keys. Printable
// characters are not decided here: they come from text input, which knows
// shift and layout.
#pragma once

#include <SDL_keycode.h>

#include <cstdint>

namespace pc {

struct KeyMeaning {
    enum class Kind { text_decides, code, extended, brk } kind = Kind::text_decides;
    std::uint8_t value = 0;
    // The press also produces this text character, which must not be
    // delivered a second time.
    char produces_text = 0;
    friend bool operator==(const KeyMeaning&, const KeyMeaning&) = default;
};

KeyMeaning meaning_of(SDL_Keycode key, std::uint16_t mod);

}  // namespace pc
