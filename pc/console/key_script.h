// A scripted keyboard (the setting PC_KEYS), in place of the terminal's.
//
// Syntax: items separated by commas or blanks (any run of them); each is
// KEY, KEY@T or KEY+D. T is a time in milliseconds since the machine
// started, D a time after the previous item's; both are decimal with an
// optional fraction of up to six digits (nanoseconds), so "1.5" is exactly
// 1.5 ms and ".5" half a millisecond, as in a line script (pc/text/reading.h). A plain KEY comes at
// the previous item's time (the first at 0). Times never go backwards: KEY@T earlier than the
// previous item is wrong. A key becomes available to kbhit/getch at its time, in script order.
// KEY@wait is given instead when the program next waits in getch with no key
// queued (kbhit never sees it first); the items after it follow it.
// KEY is one of:
//   a single printable character other than ',', '@', '+' and blank
//   enter esc space tab backspace comma at plus
//   up down left right home end insert delete pgup pgdn f1 ... f12
//   alt-X (X a letter, either case, or a digit)
//   0xNN or decimal NN in brackets [NN]: that code (0-255) as one key
//   ext:NN: an extended key with decimal scan code NN (0 then NN)
//   ctrl-c: the break key; at its time the program is ended as by Ctrl-C,
//           whatever keys are still queued before it.
// Names are matched without regard to case; a single character is itself.
// Example: "x@500, enter+100, esc@2000"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/base/result.h"
#include "pc/clock/clock.h"

namespace pc {

struct ScriptedKey {
    Nanos at = 0;
    std::vector<std::uint8_t> codes;  // one code, or 0 and a scan code; {3} for a break
    bool is_break = false;            // ctrl-c
    bool on_wait = false;             // KEY@wait: given when the program waits for a key
};

// The items in script order, or why not: the item, by its 1-based position
// and its text, and what was expected.
Result<std::vector<ScriptedKey>> parse_key_script(std::string_view text);

}  // namespace pc
