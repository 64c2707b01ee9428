// A value as a message shows it: in full when short, otherwise its start and
// how long it was, so a setting of 100 kB does not fill the screen.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pc {

constexpr std::size_t kShownInFull = 64;  // longer values are cut
constexpr std::size_t kShownStart = 48;   // and show this much of their start

// "abc" as "abc"; a 100000-character value as "<its first 48>... (100000 characters)".
inline std::string shown(std::string_view text) {
    if (text.size() <= kShownInFull) return std::string(text);
    return std::string(text.substr(0, kShownStart)) + "... (" + std::to_string(text.size()) +
           " characters)";
}

}  // namespace pc
