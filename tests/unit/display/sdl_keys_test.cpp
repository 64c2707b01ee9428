// Key presses in the window as PC key codes, without a window: the codes a
// program on the PC gets, and the same scan codes as the terminal's keys.
#include "pc/display/sdl_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/console/key_decoder.h"

namespace {

using Kind = pc::KeyMeaning::Kind;

// Puts a whole meaning on one line, so that a single string comparison covers kind, value and
// character: {extended, 16, 'q'} becomes "extended 16 producing 'q'". The names are picked by the
// numeric value of the kind, so their order must follow the enumerators of KeyMeaning::Kind. A
// zero produces_text adds nothing.
std::string text(const pc::KeyMeaning& m) {
    const char* kinds[] = {"text", "code", "extended", "break"};
    return std::string(kinds[int(m.kind)]) + " " + std::to_string(m.value) +
           (m.produces_text ? std::string(" producing '") + m.produces_text + "'" : "");
}

TEST(SdlKeys, PressesAreThePcKeyCodes) {
    struct Case {
        const char* name;
        SDL_Keycode key;
        std::uint16_t mod;
        pc::KeyMeaning expected;
    };
    // An empty expected meaning stands for a press that is left to be text. Several rows differ in
    // their modifiers alone: Ctrl+letter gives the letter's place in the alphabet (Z is 26), yet
    // Ctrl and Alt held together count as text. The scan codes have gaps, so they can't be
    // computed from one base: F10 is 68 but F11 is 133, and Alt+0 is 129 where Alt+1 is 120.
    const Case cases[] = {
        {"Enter", SDLK_RETURN, 0, {Kind::code, 13, 0}},
        {"keypad Enter", SDLK_KP_ENTER, 0, {Kind::code, 13, 0}},
        {"Escape", SDLK_ESCAPE, 0, {Kind::code, 27, 0}},
        {"Backspace", SDLK_BACKSPACE, 0, {Kind::code, 8, 0}},
        {"Tab", SDLK_TAB, 0, {Kind::code, 9, 0}},
        {"Shift+Tab", SDLK_TAB, KMOD_LSHIFT, {Kind::extended, 15, 0}},
        {"space", SDLK_SPACE, 0, {Kind::code, 32, ' '}},
        {"Up", SDLK_UP, 0, {Kind::extended, 72, 0}},
        {"Ctrl+Up is Up", SDLK_UP, KMOD_LCTRL, {Kind::extended, 72, 0}},
        {"Down", SDLK_DOWN, 0, {Kind::extended, 80, 0}},
        {"Left", SDLK_LEFT, 0, {Kind::extended, 75, 0}},
        {"Right", SDLK_RIGHT, 0, {Kind::extended, 77, 0}},
        {"Home", SDLK_HOME, 0, {Kind::extended, 71, 0}},
        {"End", SDLK_END, 0, {Kind::extended, 79, 0}},
        {"Insert", SDLK_INSERT, 0, {Kind::extended, 82, 0}},
        {"Delete", SDLK_DELETE, 0, {Kind::extended, 83, 0}},
        {"Page Up", SDLK_PAGEUP, 0, {Kind::extended, 73, 0}},
        {"Page Down", SDLK_PAGEDOWN, 0, {Kind::extended, 81, 0}},
        {"F1", SDLK_F1, 0, {Kind::extended, 59, 0}},
        {"F10", SDLK_F10, 0, {Kind::extended, 68, 0}},
        {"F11", SDLK_F11, 0, {Kind::extended, 133, 0}},
        {"F12", SDLK_F12, 0, {Kind::extended, 134, 0}},
        {"keypad 8, Num Lock off", SDLK_KP_8, 0, {Kind::extended, 72, 0}},
        {"keypad 3, Num Lock off", SDLK_KP_3, 0, {Kind::extended, 81, 0}},
        {"keypad ., Num Lock off", SDLK_KP_PERIOD, 0, {Kind::extended, 83, 0}},
        {"keypad 8, Num Lock on: text", SDLK_KP_8, KMOD_NUM, {}},
        {"Ctrl+A", SDLK_a, KMOD_LCTRL, {Kind::code, 1, 0}},
        {"Ctrl+Z", SDLK_z, KMOD_RCTRL, {Kind::code, 26, 0}},
        {"Ctrl+C is the break", SDLK_c, KMOD_LCTRL, {Kind::brk, 0, 0}},
        {"Ctrl+Alt+Q: a layout's third level, text", SDLK_q, KMOD_LCTRL | KMOD_RALT, {}},
        {"Alt+Q", SDLK_q, KMOD_LALT, {Kind::extended, 16, 'q'}},
        {"Alt+M", SDLK_m, KMOD_LALT, {Kind::extended, 50, 'm'}},
        {"Alt+1", SDLK_1, KMOD_LALT, {Kind::extended, 120, '1'}},
        {"Alt+0", SDLK_0, KMOD_RALT, {Kind::extended, 129, '0'}},
        {"Alt+minus: text", SDLK_MINUS, KMOD_LALT, {}},
        {"a letter: text", SDLK_a, 0, {}},
        {"Shift+letter: text", SDLK_a, KMOD_LSHIFT, {}},
        {"a digit: text", SDLK_5, 0, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(pc::meaning_of(c.key, c.mod)), text(c.expected)) << c.name;
    }
}

// Every letter and digit with Alt, and the cursor and function keys, give
// what the terminal's decoder gives for the same key (ESC then the
// character; the xterm sequences).
TEST(SdlKeys, TheSameScanCodesAsTheTerminal) {
    struct Case {
        const char* name;
        SDL_Keycode key;
        std::uint16_t mod;
        std::string sequence;
    };
    // A vector, because the loops below append the 26 letters and 10 digits.
    std::vector<Case> cases = {
        {"Up", SDLK_UP, 0, "\x1b[A"},
        {"Down", SDLK_DOWN, 0, "\x1b[B"},
        {"Right", SDLK_RIGHT, 0, "\x1b[C"},
        {"Left", SDLK_LEFT, 0, "\x1b[D"},
        {"Home", SDLK_HOME, 0, "\x1b[H"},
        {"End", SDLK_END, 0, "\x1b[F"},
        {"Insert", SDLK_INSERT, 0, "\x1b[2~"},
        {"Delete", SDLK_DELETE, 0, "\x1b[3~"},
        {"Page Up", SDLK_PAGEUP, 0, "\x1b[5~"},
        {"Page Down", SDLK_PAGEDOWN, 0, "\x1b[6~"},
        {"F1", SDLK_F1, 0, "\x1bOP"},
        {"F5", SDLK_F5, 0, "\x1b[15~"},
        {"F10", SDLK_F10, 0, "\x1b[21~"},
        {"F12", SDLK_F12, 0, "\x1b[24~"},
        {"Shift+Tab", SDLK_TAB, KMOD_LSHIFT, "\x1b[Z"},
    };
    // SDL's key codes for letters and digits are their ASCII values, so the cast is enough. The
    // braces build a two-character string, ESC and the letter; lower case keeps it apart from ESC
    // O, which starts F1's sequence above.
    for (char c = 'a'; c <= 'z'; ++c)
        cases.push_back({"Alt+letter", SDL_Keycode(c), KMOD_LALT, {'\x1b', c}});
    for (char c = '0'; c <= '9'; ++c)
        cases.push_back({"Alt+digit", SDL_Keycode(c), KMOD_LALT, {'\x1b', c}});
    for (const Case& c : cases) {
        // A new decoder for each case, so that no state carries over from the sequence before.
        pc::KeyDecoder decoder;
        std::vector<std::uint8_t> out;
        for (char b : c.sequence) decoder.feed(std::uint8_t(b), 0, out);
        decoder.finish(out);
        // An extended key comes out as two bytes, the second being the scan code. This has to stop
        // the test on failure, since out[1] is read below. The messages leave out the leading ESC,
        // which would not print.
        ASSERT_EQ(out.size(), 2u) << c.name << " " << c.sequence.substr(1);
        const pc::KeyMeaning m = pc::meaning_of(c.key, c.mod);
        EXPECT_EQ(m.kind, Kind::extended) << c.name << " " << c.sequence.substr(1);
        // Up, for one, must give 72 both ways. The casts make a failure print numbers instead of
        // characters. The character an Alt key also produces is not compared here; the table in
        // the test above covers it.
        EXPECT_EQ(int(m.value), int(out[1])) << c.name << " " << c.sequence.substr(1);
    }
}

}  // namespace
