// SDL key presses as PC key codes, on the key decoder's scan-code table.
#include "pc/display/sdl_keys.h"

#include <optional>

#include "pc/console/key_decoder.h"

namespace pc {
namespace {

KeyMeaning code(std::uint8_t c) { return {KeyMeaning::Kind::code, c, 0}; }
KeyMeaning extended(std::uint8_t s, char text = 0) { return {KeyMeaning::Kind::extended, s, text}; }

std::optional<std::uint8_t> navigation_scan_code(SDL_Keycode key, std::uint16_t mod) {
    using namespace scan_code;
    switch (key) {
        case SDLK_UP: return kUp;
        case SDLK_DOWN: return kDown;
        case SDLK_LEFT: return kLeft;
        case SDLK_RIGHT: return kRight;
        case SDLK_HOME: return kHome;
        case SDLK_END: return kEnd;
        case SDLK_INSERT: return kInsert;
        case SDLK_DELETE: return kDelete;
        case SDLK_PAGEUP: return kPageUp;
        case SDLK_PAGEDOWN: return kPageDown;
        case SDLK_F11: return function_key(11);
        case SDLK_F12: return function_key(12);
        default: break;
    }
    if (key >= SDLK_F1 && key <= SDLK_F10) return function_key(1 + int(key - SDLK_F1));
    // The keypad doubles as cursor keys while Num Lock is off; with it on,
    // its digits arrive as text.
    if ((mod & KMOD_NUM) == 0) {
        switch (key) {
            case SDLK_KP_8: return kUp;
            case SDLK_KP_2: return kDown;
            case SDLK_KP_4: return kLeft;
            case SDLK_KP_6: return kRight;
            case SDLK_KP_7: return kHome;
            case SDLK_KP_1: return kEnd;
            case SDLK_KP_0: return kInsert;
            case SDLK_KP_PERIOD: return kDelete;
            case SDLK_KP_9: return kPageUp;
            case SDLK_KP_3: return kPageDown;
            default: break;
        }
    }
    return std::nullopt;
}

// Alt with a letter or a digit: the codes of the key's position on the PC
// keyboard. Other Alt combinations are left to text input.
std::optional<std::uint8_t> alt_scan_code(SDL_Keycode key) {
    const bool letter = key >= SDLK_a && key <= SDLK_z;
    const bool digit = key >= SDLK_0 && key <= SDLK_9;
    if (!letter && !digit) return std::nullopt;
    return scan_code::alt(static_cast<unsigned char>(key));
}

}  // namespace

KeyMeaning meaning_of(SDL_Keycode key, std::uint16_t mod) {
    const bool alt = (mod & KMOD_ALT) != 0;
    const bool ctrl = (mod & KMOD_CTRL) != 0;
    const bool shift = (mod & KMOD_SHIFT) != 0;

    if (auto scan = navigation_scan_code(key, mod)) return extended(*scan);
    switch (key) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER: return code(13);
        case SDLK_ESCAPE: return code(27);
        case SDLK_BACKSPACE: return code(8);
        case SDLK_TAB: return shift ? extended(scan_code::kShiftTab) : code(9);
        case SDLK_SPACE: return {KeyMeaning::Kind::code, 32, ' '};
        default: break;
    }
    // Ctrl+Alt is how some layouts type their third-level characters: those
    // are left to text input.
    if (ctrl && !alt && key >= SDLK_a && key <= SDLK_z) {
        if (key == SDLK_c) return {KeyMeaning::Kind::brk, 0, 0};
        return code(std::uint8_t(1 + (key - SDLK_a)));
    }
    if (alt && !ctrl) {
        if (auto scan = alt_scan_code(key)) return extended(*scan, char(key));
    }
    return {};
}

}  // namespace pc
