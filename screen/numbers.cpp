// Number parsing with the wrap-around of the PC's 16- and 32-bit integers.
#include <cmath>
#include <cstdio>

#include "screen/console.h"

namespace dos {

std::int32_t atol(const char* text) {
    if (!text) return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    // Unsigned arithmetic wraps by definition; the cast back to 32-bit
    // signed is modular since C++20.
    std::uint32_t value = 0;
    while (*p >= '0' && *p <= '9') value = value * 10u + std::uint32_t(*p++ - '0');
    if (negative) value = 0u - value;
    return static_cast<std::int32_t>(value);
}

std::int16_t atoi(const char* text) { return static_cast<std::int16_t>(atol(text)); }

long double sqrt(long double x) {
    if (x < 0) std::fputs("sqrt: DOMAIN error\n", stderr);
    return std::sqrt(x);
}

}  // namespace dos
