// dos::atol and dos::atoi against a model that keeps the value modulo 2^32 at
// every step, as the PC's 32-bit arithmetic does, and against the C library
// wherever no wrap can happen.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "screen/console.h"

namespace {

constexpr std::uint64_t kWrap = std::uint64_t(1) << 32;

struct Reading {
    std::int64_t value = 0;  // as a signed 32-bit number
    std::size_t digits = 0;  // how many digits were taken
};

Reading model_atol(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\n\v\f\r";
    std::size_t i = 0;
    while (i < text.size() && kBlanks.find(text[i]) != std::string_view::npos) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    Reading r;
    std::uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++r.digits)
        value = (value * 10 + std::uint64_t(text[i] - '0')) % kWrap;
    if (negative) value = (kWrap - value) % kWrap;
    r.value = value >= kWrap / 2 ? std::int64_t(value) - std::int64_t(kWrap) : std::int64_t(value);
    return r;
}

std::int64_t low_16_bits(std::int64_t value) {
    const std::uint64_t low = std::uint64_t(value) & 0xFFFF;
    return low >= 0x8000 ? std::int64_t(low) - 0x10000 : std::int64_t(low);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::CString text(data, size);
    const Reading expected = model_atol(text.view());

    const std::int64_t got = dos::atol(text.c_str());
    fuzz::check(got == expected.value, [&] {
        return "atol(" + fuzz::shown(text.view()) + "): expected " +
               std::to_string(expected.value) + ", found " + std::to_string(got);
    });
    const std::int64_t got16 = dos::atoi(text.c_str());
    fuzz::check(got16 == low_16_bits(expected.value), [&] {
        return "atoi(" + fuzz::shown(text.view()) + "): expected " +
               std::to_string(low_16_bits(expected.value)) + ", found " + std::to_string(got16);
    });

    // Nine digits cannot wrap: the C library must agree there.
    if (expected.digits <= 9) {
        errno = 0;
        const long library = std::strtol(text.c_str(), nullptr, 10);
        fuzz::check(errno == 0 && library == got, [&] {
            return "atol(" + fuzz::shown(text.view()) + ") = " + std::to_string(got) +
                   ", the C library reads " + std::to_string(library);
        });
    }
    return 0;
}
