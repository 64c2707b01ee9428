// A scripted line, for tests: characters, silences and breaks at chosen
// times. Items are separated by blanks or commas:
//   NN or 0xNN     a character (0-255); it starts when the previous item
//                  ends, so characters follow back to back at the line rate
//   NN*K           K such characters back to back (K up to 2^32)
//   @T             idle until T milliseconds (500, 1.5 or .5: up to six
//                  decimals, see pc/text/reading.h); the next
//                  item starts then (or at once, if characters before it ran
//                  past it). T is never earlier than the time the @ and +
//                  items before it name: times go forward only
//   +D             idle for D milliseconds
//   break          a break, one character time long
//   ferr:NN        a character with a framing error
// A character completes one character time (at the port's current rate)
// after it starts. After the last item the line is silent.
// Example: "@10 0x41 0x42 +5 break 7*1000"
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/base/result.h"
#include "pc/line/line_source.h"

namespace pc {

struct ScriptItem {
    enum class Kind { chars, idle_until, idle_for, brk, framing } kind = Kind::chars;
    std::uint8_t value = 0;
    std::uint64_t count = 1;  // chars
    Nanos time = 0;           // idle_until (absolute), idle_for (duration)
};

// The items of `text`, or why not: which item, and what was expected there.
Result<std::vector<ScriptItem>> parse_line_script(std::string_view text);

std::unique_ptr<LineSource> make_script_line(std::vector<ScriptItem> items,
                                             const LineFormat& initial);

}  // namespace pc
