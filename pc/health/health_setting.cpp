// Reading PC_HEALTH.
#include "pc/health/health_setting.h"

#include <cstdio>
#include <optional>

#include "pc/text/reading.h"

namespace pc {
namespace {

// Tied to kMillionths, which is 10 to this power: change one and the other must follow, or the
// padding in read_bits gives the wrong scale.
constexpr int kMostDecimals = 6;
constexpr std::uint64_t kMillionths = 1'000'000;
constexpr std::uint64_t kMostAlphaLog2 = 64;

// "8", "7.5", ".25": bits in millionths, exactly, so that 8 is the limit it reads.
std::optional<std::uint64_t> read_bits(std::string_view text) {
    // "7.5" gives 7 * 1,000,000 + 500,000 = 7,500,000. Without a point the whole text is the whole
    // part; ".25" has an empty one and counts from 0.
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view decimals =
        point == text.npos ? std::string_view{} : text.substr(point + 1);
    // A point must have one to six digits after it, so "8." and "." are refused here, and the
    // empty text two lines below.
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
        // Pads the digits to six places: "25" is multiplied by 10 four times and becomes 250,000.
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
    // Zero must not get through, as repetition_cutoff divides by the claim. The upper limit is
    // needed here too: "8.5" has a whole part within 8 but comes to 8,500,000.
    if (!bits || *bits == 0 || *bits > 8 * kMillionths) return expected();
    s.parameters.entropy_bits = double(*bits) / double(kMillionths);
    if (comma != text.npos) {
        constexpr std::string_view prefix = "alpha=2^-";
        const std::string_view option = text.substr(comma + 1);
        if (!option.starts_with(prefix)) return expected();
        const auto n = text::read_whole(option.substr(prefix.size()), kMostAlphaLog2);
        // N = 0 would make alpha 1, while proportion_cutoff counts on an alpha below the whole sum
        // of 1 to find its cutoff.
        if (!n || *n == 0) return expected();
        s.parameters.alpha_log2 = int(*n);
    }
    return s;
}

std::string health_setting_note(const HealthSetting& setting) {
    if (!setting.on) return "";
    const HealthParameters& p = setting.parameters;
    // A window all of one value has the chance 2^(-H * window). Where that is still more than
    // alpha the cutoff comes out as window + 1, a count no window can hold: for a window of 100, H
    // = 0.25 and alpha 2^-45, 2^-25 is too likely and the cutoff is 101.
    const int cutoff = proportion_cutoff(p);
    char claim[96];
    std::snprintf(claim, sizeof claim, "%.7g bits a character claimed, alpha 2^-%d", p.entropy_bits,
                  p.alpha_log2);
    // A claim below 8 bits takes the bits' tests away without a word otherwise:
    // the one bit a program may use is then watched only through the characters.
    if (cutoff <= kProportionWindow)
        return bits_tested(p)
                   ? ""
                   : std::string("PC_HEALTH: the bits are not tested on their own under ") + claim +
                         " (only under a claim of 8 bits a character)";
    return std::string("PC_HEALTH: the adaptive proportion test can never fire under ") + claim +
           ": it would need " + std::to_string(cutoff) + " of one value in its window of " +
           std::to_string(kProportionWindow) +
           " (only the repetition count test watches the source)";
}

}  // namespace pc
