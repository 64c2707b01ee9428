// Reading the small texts the stand-in PC is given.
#include "pc/text/reading.h"

#include <algorithm>

namespace pc::text {
namespace {

constexpr int kMostDecimals = 6;  // a millisecond's fraction down to the nanosecond

int digit_value(char c, unsigned base) {
    // 99 is above every digit of either base, so a character that is no digit fails the comparison
    // at the end, just as 'a' does in base 10.
    int value = 99;
    if (c >= '0' && c <= '9') {
        value = c - '0';
    } else if (c >= 'a' && c <= 'f') {
        value = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
        value = c - 'A' + 10;
    }
    return value < int(base) ? value : -1;
}

}  // namespace

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// The views point into `text`, whose characters must outlive the list.
std::vector<std::string_view> words(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> found;
    std::size_t pos = 0;
    while (true) {
        pos = text.find_first_not_of(separators, pos);
        if (pos == text.npos) return found;
        // The last word has no separator after it: the search gives npos, which min turns into the
        // text's end, and the next round then finds nothing and returns.
        const std::size_t end = std::min(text.find_first_of(separators, pos), text.size());
        found.push_back(text.substr(pos, end - pos));
        pos = end;
    }
}

std::vector<std::string_view> script_items(std::string_view text) {
    return words(text, " \t\n\r,");
}

std::vector<std::string_view> fields(std::string_view text, char separator) {
    std::vector<std::string_view> found;
    while (true) {
        const std::size_t at = text.find(separator);
        // Pushed before the test for the end, so what follows the last separator counts even when
        // empty: "a," gives "a" and "".
        found.push_back(text.substr(0, at));
        if (at == text.npos) return found;
        text.remove_prefix(at + 1);
    }
}

std::optional<std::uint64_t> read_whole(std::string_view text, std::uint64_t max, unsigned base) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        const int digit = digit_value(c, base);
        if (digit < 0) return std::nullopt;
        const auto d = std::uint64_t(digit);
        // Checked before multiplying, so `value` cannot overflow; `d > max` comes first to keep
        // `max - d` from wrapping. With max 255 in base 10, after 25 a 5 passes (250 / 10 = 25)
        // and a 6 does not (249 / 10 = 24).
        if (d > max || value > (max - d) / base) return std::nullopt;
        value = value * base + d;
    }
    return value;
}

std::optional<Nanos> read_millis(std::string_view text) {
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == text.npos ? std::string_view{} : text.substr(point + 1);
    // Without a point the whole part must be there; with one, the fraction must: ".5" is read,
    // "5." is refused.
    if (point == text.npos ? whole.empty() : fraction.empty() || fraction.size() > kMostDecimals)
        return std::nullopt;
    // The bound keeps the multiplication by kMilli within kLongestTime.
    const auto ms = whole.empty() ? std::optional<std::uint64_t>(0)
                                  : read_whole(whole, std::uint64_t(kLongestTime / kMilli));
    if (!ms) return std::nullopt;
    Nanos nanos = Nanos(*ms) * kMilli;
    Nanos place = kMilli;
    for (char c : fraction) {
        if (c < '0' || c > '9') return std::nullopt;
        // Each digit is worth a tenth of the one before: "1.5" is 1000000 + 5 * 100000 ns. The
        // sixth has place 1, the last that is not zero.
        place /= 10;
        nanos += Nanos(c - '0') * place;
    }
    // A fraction on top of the largest whole part can still pass the limit.
    if (nanos > kLongestTime) return std::nullopt;
    return nanos;
}

std::string millis_text(Nanos time) {
    std::string text = std::to_string(time / kMilli);
    // Adding kMilli puts a 1 in front that keeps the leading zeros, and substr drops it: 125
    // becomes 1000125, then "000125".
    std::string fraction = std::to_string(time % kMilli + kMilli).substr(1);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    return fraction.empty() ? text : text + "." + fraction;
}

}  // namespace pc::text
