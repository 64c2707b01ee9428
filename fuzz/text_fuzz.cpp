// The text reading the small grammars share, on any text, against models of
// its own: a whole number is what the standard library reads from digits
// alone, a time is its digits worked out in 128 bits, and what millis_text
// writes reads back as the same time; words and fields put together again
// give the text, trim takes off blanks only, case is ASCII's.
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

#include "fuzz/fuzz_check.h"
#include "pc/text/reading.h"

namespace {

using namespace pc::text;

__extension__ typedef unsigned __int128 Wide;  // room for any time the model works out

// The first input byte picks one of these by remainder. They run from zero over small limits to
// one just past 32 bits and the largest 64-bit value, where an overflow would show.
constexpr std::uint64_t kMaxima[] = {
    0, 5, 12, 255, 4'000'000, std::uint64_t(1) << 32, std::numeric_limits<std::uint64_t>::max()};

// from_chars takes no "0x" prefix, so in base 16 "0x1f" stops at the x and is refused as not read
// to its end.
std::optional<std::uint64_t> whole_model(std::string_view text, std::uint64_t max, unsigned base) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, int(base));
    // Three ways to fail: the number overflows 64 bits, as ec tells, something is left over, as in
    // "12a" in base 10, or the value is above max, as 300 is for 255.
    if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
    return value;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "1.5" gives 1'000'000 for the whole part and 5 times 100'000 for the fraction, 1'500'000 ns in
// all. ".5" is a time too, but "5." and "." are not.
std::optional<pc::Nanos> millis_model(std::string_view text) {
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == text.npos ? std::string_view{} : text.substr(point + 1);
    if (whole.empty() && fraction.empty()) return std::nullopt;
    // Six places are the limit because the sixth digit of a millisecond is already a single
    // nanosecond.
    if (point != text.npos && (fraction.empty() || fraction.size() > 6)) return std::nullopt;
    Wide nanos = 0;
    for (char c : whole) {
        if (!is_digit(c)) return std::nullopt;
        nanos = nanos * 10 + unsigned(c - '0');
        // Holding the value just above kNever keeps the next multiplication within 128 bits
        // however many digits follow, and the loop still runs on to refuse a later character that
        // is no digit.
        if (nanos > std::uint64_t(pc::kNever))
            nanos = std::uint64_t(pc::kNever) + 1;  // too big, kept so
    }
    nanos *= 1'000'000;
    Wide place = 1'000'000;
    for (char c : fraction) {
        if (!is_digit(c)) return std::nullopt;
        // Dividing first makes the first digit worth 100'000 ns and the sixth 1 ns.
        place /= 10;
        nanos += unsigned(c - '0') * place;
    }
    if (nanos > Wide(kLongestTime)) return std::nullopt;
    return pc::Nanos(nanos);
}

std::string shown_number(const std::optional<std::uint64_t>& v) {
    return v ? std::to_string(*v) : "nothing";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the limit and the base, the rest is the text.
    const std::uint64_t max = kMaxima[data[0] % std::size(kMaxima)];
    // The top bit sets the base, but the whole byte goes into the remainder above: 0x83 is 131,
    // which picks entry 5, 2^32, in base 16.
    const unsigned base = data[0] & 0x80 ? 16 : 10;
    const std::string_view text = fuzz::as_text(data + 1, size - 1);

    const auto whole = read_whole(text, max, base);
    const auto whole_expected = whole_model(text, max, base);
    fuzz::check(whole == whole_expected, [&] {
        return "read_whole(" + fuzz::shown(text) + ", " + std::to_string(max) + ", base " +
               std::to_string(base) + "): expected " + shown_number(whole_expected) + ", found " +
               shown_number(whole);
    });

    const auto millis = read_millis(text);
    const auto millis_expected = millis_model(text);
    fuzz::check(millis == millis_expected, [&] {
        return "read_millis(" + fuzz::shown(text) + "): expected " +
               (millis_expected ? std::to_string(*millis_expected) : "nothing") + ", found " +
               (millis ? std::to_string(*millis) : "nothing");
    });
    if (millis) {
        const std::string written = millis_text(*millis);
        // Times are compared and not texts, since one time can be written in several ways, such as
        // "1.5" and "1.50".
        fuzz::check(read_millis(written) == millis, [&] {
            return "millis_text(" + std::to_string(*millis) + ") is " + fuzz::shown(written) +
                   ", which reads back otherwise";
        });
    }

    const std::string_view separators = " ,\t\n\r:";
    std::size_t from = 0;
    // Each word is looked for from the end of the one before, and only separators may lie between.
    // In " ab, c" the word "ab" ends at 3 and "c" is found at 5, with ", " skipped; a word left
    // out would show up in such a gap.
    for (const std::string_view word : words(text, separators)) {
        const std::size_t at = text.find(word, from);
        fuzz::check(!word.empty() && word.find_first_of(separators) == word.npos &&
                        at != text.npos &&
                        text.substr(from, at - from).find_first_not_of(separators) == text.npos,
                    [&] {
                        return "words(" + fuzz::shown(text) + "): the word " + fuzz::shown(word) +
                               " is not one";
                    });
        from = at + word.size();
    }
    // With no words at all from is still 0, so the whole text must then be separators.
    fuzz::check(text.substr(from).find_first_not_of(separators) == text.npos,
                [&] { return "words(" + fuzz::shown(text) + ") left out its end"; });

    std::string joined;
    bool first = true;
    // Empty fields have to be kept for the join to match: "a,,b" needs three fields, the middle
    // one empty.
    for (const std::string_view field : fields(text, ',')) {
        if (!first) joined += ',';
        joined += field;
        first = false;
    }
    fuzz::check(joined == text, [&] {
        return "fields(" + fuzz::shown(text) + ") joined again are " + fuzz::shown(joined);
    });

    const std::string_view trimmed = trim(text);
    // Nothing found means the text is empty or all blanks, and the expected result is then empty.
    const std::size_t start = text.find_first_not_of(" \t\n\r");
    const std::string_view expected_trim =
        start == text.npos ? std::string_view{}
                           : text.substr(start, text.find_last_not_of(" \t\n\r") - start + 1);
    fuzz::check(trimmed == expected_trim, [&] {
        return "trim(" + fuzz::shown(text) + ") is " + fuzz::shown(trimmed) + ", expected " +
               fuzz::shown(expected_trim);
    });

    // Case: the text against itself in the other case, and against its halves.
    std::string upper(text);
    // Plain range tests leave bytes outside a to z alone, whatever the locale.
    for (char& c : upper) c = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    fuzz::check(equals_ignoring_case(text, upper) && equals_ignoring_case(upper, text) &&
                    starts_with_ignoring_case(upper, text.substr(0, text.size() / 2)),
                [&] {
                    return fuzz::shown(text) + " differs from " + fuzz::shown(upper) +
                           " in more than case";
                });
    // With an odd length this half is one byte longer, 3 against 2 for five bytes, so the halves
    // must then be reported as different.
    const std::string_view half = text.substr(text.size() / 2);
    const std::string_view other = text.substr(0, text.size() - half.size());
    // Setting bit 0x20 turns 'A', 0x41, into 'a', 0x61.
    const auto ascii_lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c | 0x20) : c; };
    bool same = other.size() == half.size();
    for (std::size_t i = 0; same && i < half.size(); ++i)
        same = ascii_lower(half[i]) == ascii_lower(other[i]);
    fuzz::check(equals_ignoring_case(other, half) == same, [&] {
        return fuzz::shown(other) + " and " + fuzz::shown(half) + ": expected " +
               (same ? "equal" : "different");
    });
    return 0;
}
