// Reading the plain decimal numbers of the line settings and scripts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pc {

// Digits only (no sign, no blanks), at most `limit`; nothing otherwise.
inline std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t limit) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const unsigned digit = unsigned(c - '0');
        if (value > (limit - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace pc
