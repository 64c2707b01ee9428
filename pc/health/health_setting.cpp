// Reading PC_HEALTH.
#include "pc/health/health_setting.h"

#include <optional>

#include "pc/text/reading.h"

namespace pc {
namespace {

// Parses the setting's text into a HealthSetting: "off" clears the switch; otherwise the part
// before the first comma goes through read_bits, and a part after it must give the alpha exponent.
// The bits stay whole millionths until the range check is done, so the limits compare exactly, and
// become a double only then.
constexpr int kMostDecimals = 6;
constexpr std::uint64_t kMillionths = 1'000'000;
constexpr std::uint64_t kMostAlphaLog2 = 64;

// "8", "7.5", ".25": bits in millionths, exactly, so that 8 is the limit it reads.
std::optional<std::uint64_t> read_bits(std::string_view text) {
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view decimals =
        point == text.npos ? std::string_view{} : text.substr(point + 1);
    // A bare trailing point, as in "8.", and a seventh decimal are refused, not rounded.
    if (point != text.npos && (decimals.empty() || int(decimals.size()) > kMostDecimals))
        return std::nullopt;
    if (whole.empty() && decimals.empty()) return std::nullopt;
    std::uint64_t bits = 0;
    if (!whole.empty()) {
        const auto w = text::read_whole(whole, 8);
        if (!w) return std::nullopt;
        bits = *w * kMillionths;
    }
    if (!decimals.empty()) {
        auto d = text::read_whole(decimals, kMillionths);
        if (!d) return std::nullopt;
        // Pads to six decimals: "25" is multiplied by ten four times to 250000, so "7.25" gives
        // 7250000.
        for (std::size_t i = decimals.size(); i < std::size_t(kMostDecimals); ++i) *d *= 10;
        bits += *d;
    }
    return bits;
}

}  // namespace

Result<HealthSetting> parse_health_setting(std::string_view text) {
    const auto expected = [] {
        return fail(
            "expected off, H or H,alpha=2^-N (H the min-entropy claimed per character, in bits: "
            "more than 0, at most 8; N a whole number from 1 to 64)");
    };
    HealthSetting s;
    if (text == "off") {
        s.on = false;
        return s;
    }
    const std::size_t comma = text.find(',');
    const auto bits = read_bits(text.substr(0, comma));
    // Zero is refused in forms such as "0.0" too, and "8.5" fails because 8500000 is above
    // 8000000.
    if (!bits || *bits == 0 || *bits > 8 * kMillionths) return expected();
    s.parameters.entropy_bits = double(*bits) / double(kMillionths);
    if (comma != text.npos) {
        constexpr std::string_view prefix = "alpha=2^-";
        const std::string_view option = text.substr(comma + 1);
        if (!option.starts_with(prefix)) return expected();
        const auto n = text::read_whole(option.substr(prefix.size()), kMostAlphaLog2);
        if (!n || *n == 0) return expected();
        s.parameters.alpha_log2 = int(*n);
    }
    return s;
}

}  // namespace pc
