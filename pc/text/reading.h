// Reading the small texts the stand-in PC is given: its settings, the port
// settings, line and key scripts, and the mode command. Each of them is a
// grammar of its own; what they share is read here, once, so that a number
// or a time is written the same way in all of them:
//   a whole number  digits only (0-9, or 0-9 and a-f/A-F in base 16): no
//                   sign, no blanks, no prefix; leading zeros allowed
//   a time          milliseconds: digits, a point and one to six more digits,
//                   or both ("500", "1.5", ".5", "2.000125"), which makes an
//                   exact number of nanoseconds; no sign, no exponent
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/clock/clock.h"

namespace pc::text {

// Blank, tab, line feed and carriage return.
bool is_blank(char c);

// Without the blanks at either end.
std::string_view trim(std::string_view text);

// ASCII only: a byte outside it is only ever equal to itself.
char lower(char c);
bool equals_ignoring_case(std::string_view a, std::string_view b);
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix);

// The words of `text` between runs of any of `separators`; no empty words.
// words("a, b,,c", " ,") is {"a", "b", "c"}.
std::vector<std::string_view> words(std::string_view text, std::string_view separators);

// The items of a line or key script: the words between blanks and commas.
std::vector<std::string_view> script_items(std::string_view text);

// The fields between each `separator`, as they are (empty ones included):
// fields("a,,b", ',') is {"a", "", "b"}; fields("", ',') is {""}.
std::vector<std::string_view> fields(std::string_view text, char separator);

// A whole number of at most `max`, in base 10 or 16; nothing otherwise
// (also for an empty text).
std::optional<std::uint64_t> read_whole(std::string_view text, std::uint64_t max,
                                        unsigned base = 10);

// The longest time read_millis gives: half the clock's range (about 146
// years), so that a sum of two of them still fits.
constexpr Nanos kLongestTime = kNever / 2;

// A time in milliseconds, as nanoseconds, of at most kLongestTime.
std::optional<Nanos> read_millis(std::string_view text);

// A time as read_millis reads it: "2.000125" for 2000125 ns, "10" for 10 ms.
std::string millis_text(Nanos time);

}  // namespace pc::text
