// A value from outside (a setting, a path, a name the system gives a device)
// as a message shows it: nothing in it acts on the terminal, and a long one
// does not fill the screen.
//
// Control characters (C0, DEL and C1), the characters that turn the
// direction of text (U+202A-U+202E, U+2066-U+2069) and bytes that are no
// UTF-8 are written as escapes: \e, \n, \r, \t, \xNN for the other C0
// bytes, DEL and bytes that are no UTF-8, \uNNNN for the other characters;
// a backslash is written \\, so that an escape is never ambiguous. A value
// longer than its limit shows its start and how long it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pc {

constexpr std::size_t kShownInFull = 64;       // longer values are cut
constexpr std::size_t kPathShownInFull = 256;  // paths are longer, and cut later

// "abc" as "abc", "a\x1b[2J" as "a\e[2J"; a 100000-character value as
// "<its first 48, escaped>... (100000 characters)". A value longer than
// `in_full` shows three quarters of that.
std::string shown(std::string_view text, std::size_t in_full = kShownInFull);

// A path as shown(): cut only past kPathShownInFull, as device names under
// /dev/serial/by-id run to 90 characters and more.
inline std::string shown_path(std::string_view path) { return shown(path, kPathShownInFull); }

// "PC_TRACE=" and the path shown, as the messages about an output begin.
inline std::string shown_setting(std::string_view name, std::string_view path) {
    std::string text(name);
    text += '=';
    text += shown_path(path);
    return text;
}

// Text of our own, in which the values are already shown, made safe for a
// terminal all the same: what shown() escapes is escaped, but for line
// breaks, which end lines, and backslashes, which begin the escapes of the
// values in it.
std::string terminal_safe(std::string_view text);

}  // namespace pc
