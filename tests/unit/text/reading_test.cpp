// The text reading every small grammar of the stand-in PC shares: numbers
// and times at the edges of their ranges, signs, blanks and case.
#include "pc/text/reading.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace pc::text {
namespace {

// Checks the shared text helpers with tables of inputs and exact results: whole numbers in two
// bases, times in milliseconds, trimming, caseless comparison and splitting. The number and time
// readers return an optional, so a refusal is distinct from a valid zero. Times are also written
// out and read back, which ties the reader to its writer. The splitting tests set two behaviours
// side by side, one that drops empty pieces and one that keeps them.
constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();
// Default-constructed, so it holds no value: the expected result for text that must be refused.
constexpr std::optional<std::uint64_t> kNone;

// Gives refusals a readable word in failure messages, where there is no number to print.
std::string show(const std::optional<std::uint64_t>& v) {
    return v ? std::to_string(*v) : "nothing";
}

// A text, the largest number allowed, and what read_whole makes of it.
struct WholeCase {
    std::string text;
    // Inclusive: 255 is accepted with a limit of 255, and 256 is not.
    std::uint64_t max;
    std::optional<std::uint64_t> value;
};

void expect_whole(const std::vector<WholeCase>& cases, unsigned base) {
    for (const WholeCase& c : cases) {
        const auto found = read_whole(c.text, c.max, base);
        EXPECT_EQ(found, c.value) << "\"" << c.text << "\" up to " << c.max << " in base " << base
                                  << ": expected " << show(c.value) << ", found " << show(found);
    }
}

// The limit applies to the value, not to the length, so leading zeros are harmless. Near 64 bits
// the overflow can come at either step: for 18446744073709551616 the first nineteen digits times
// ten still fit and adding the 6 overflows, while for 184467440737095516150 the multiplication
// itself does. The text with an embedded NUL is built with an explicit length, so the characters
// after the NUL are part of the input and must cause a refusal.
TEST(ReadWhole, Decimal) {
    expect_whole(
        {
            {"0", 255, 0},
            {"255", 255, 255},
            {"256", 255, kNone},
            {"007", 255, 7},
            {"000000000000000000000000000255", 255, 255},
            {"9", 5, kNone},  // one digit already past the limit
            {"5", 5, 5},
            {"0", 0, 0},
            {"1", 0, kNone},
            {"18446744073709551615", kMax64, kMax64},
            {"18446744073709551616", kMax64, kNone},
            {"18446744073709551620", kMax64, kNone},
            {"99999999999999999999", kMax64, kNone},
            {"184467440737095516150", kMax64, kNone},
            {"4294967296", std::uint64_t(1) << 32, std::uint64_t(1) << 32},
            {"4294967297", std::uint64_t(1) << 32, kNone},
            // no sign, no blanks, no prefix, no point, nothing but digits
            {"", 255, kNone},
            {"-1", 255, kNone},
            {"-0", 255, kNone},
            {"+1", 255, kNone},
            {" 1", 255, kNone},
            {"1 ", 255, kNone},
            {"1\n", 255, kNone},
            {"1.0", 255, kNone},
            {"1e2", 255, kNone},
            {"0x10", 255, kNone},
            {"a", 255, kNone},
            {std::string("1\0"
                         "2",
                         3),
             255, kNone},
            {"\xB9", 255, kNone},  // a superscript one in Latin-1
        },
        10);
}

// Digits may mix cases, but a 0x prefix is refused even in base 16. The limit is a value here too:
// "f" is one digit, yet 15 exceeds 9.
TEST(ReadWhole, Hexadecimal) {
    expect_whole(
        {
            {"0", 255, 0},
            {"ff", 255, 255},
            {"FF", 255, 255},
            {"fF", 255, 255},
            {"0a", 255, 10},
            {"100", 255, kNone},
            {"00ff", 255, 255},
            {"g", 255, kNone},
            {"", 255, kNone},
            {"-1", 255, kNone},
            {"0x1", 255, kNone},
            {" f", 255, kNone},
            {"ffffffffffffffff", kMax64, kMax64},
            {"10000000000000000", kMax64, kNone},
            {"f", 9, kNone},
        },
        16);
}

TEST(ReadMillis, TheOneTimeNotation) {
    // The integer division drops a remainder of 387903 ns, so this many whole milliseconds fit,
    // and so do up to six more decimals reading .387903.
    constexpr Nanos kMostMillis = kLongestTime / kMilli;  // 4611686018427
    struct Case {
        std::string text;
        std::optional<Nanos> nanos;
    };
    // One millisecond is 1,000,000 ns, so the sixth decimal is worth 1 ns and a seventh is refused
    // instead of rounded. Digits may be missing before the point but not after it: ".5" is 500,000
    // ns, while "5." is nothing.
    const std::vector<Case> cases = {
        {"0", 0},
        {"10", 10 * kMilli},
        {"1.5", 1'500'000},
        {".5", 500'000},
        {"0.5", 500'000},
        {".000001", 1},
        {"2.000125", 2'000'125},
        {"3.999999", 3'999'999},
        {"007.250", 7'250'000},
        {"86400000", 86'400'000 * kMilli},
        {std::to_string(kMostMillis), kMostMillis * kMilli},
        {std::to_string(kMostMillis) + ".387903", kLongestTime},
        {std::to_string(kMostMillis) + ".387904", std::nullopt},
        {std::to_string(kMostMillis + 1), std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"1.2345678", std::nullopt},  // past the nanosecond
        {".0000001", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"5.", std::nullopt},
        {"1.2.3", std::nullopt},
        {"..5", std::nullopt},
        {"-5", std::nullopt},
        {"+5", std::nullopt},
        {"-.5", std::nullopt},
        {"1e3", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"1. 5", std::nullopt},
        {"0x10", std::nullopt},
        {"1,5", std::nullopt},
        {"wait", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = read_millis(c.text);
        EXPECT_EQ(got, c.nanos) << "\"" << c.text << "\": expected "
                                << (c.nanos ? std::to_string(*c.nanos) + " ns" : "nothing")
                                << ", found " << (got ? std::to_string(*got) + " ns" : "nothing");
    }
}

// What millis_text writes, read_millis reads back as the same time.
TEST(ReadMillis, ReadsWhatMillisTextWrites) {
    struct Case {
        Nanos time;
        std::string text;
    };
    // The writer puts a zero before the point and drops trailing zeros after it: 750,000 ns
    // becomes "0.75", not ".750000".
    const std::vector<Case> cases = {
        {0, "0"},
        {1, "0.000001"},
        {750 * kMicro, "0.75"},
        {10 * kMilli, "10"},
        {3'000'125, "3.000125"},
        {kLongestTime, "4611686018427.387903"},
    };
    for (const Case& c : cases) {
        // The spelling is checked on its own, because the round trip would also succeed with
        // another accepted spelling of the same time.
        EXPECT_EQ(millis_text(c.time), c.text);
        EXPECT_EQ(read_millis(millis_text(c.time)), c.time) << c.text;
    }
}

TEST(Blanks, TrimTakesBlanksOffBothEndsOnly) {
    struct Case {
        std::string text;
        std::string trimmed;
    };
    // Blanks between other characters stay. A NUL is not a blank, and its row passes an explicit
    // length so that the string does not end there.
    const std::vector<Case> cases = {
        {"", ""},
        {"   ", ""},
        {"a", "a"},
        {" \t\r\na b\n\r\t ", "a b"},
        {"\va\f", "\va\f"},  // only blank, tab, CR and LF are blanks
        {std::string("\0a", 2), std::string("\0a", 2)},
    };
    for (const Case& c : cases) EXPECT_EQ(trim(c.text), c.trimmed) << "\"" << c.text << "\"";
}

TEST(Case, ComparedInAsciiOnly) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    // In ASCII, upper and lower case letters differ by 0x20, but so do "@" (0x40) and "`" (0x60).
    // A comparison that ignored that bit without first checking for a letter would wrongly call
    // them equal.
    const std::vector<Case> cases = {
        {"mode", "MODE", true},   {"Com", "cOM", true},     {"", "", true},
        {"break", "brea", false}, {"brea", "break", false}, {"ab", "ac", false},
        {"@", "`", false},        {"[", "{", false},  // neighbours of the letters are not letters
        {"\xC0", "\xE0", false},  // Latin-1 capital and small A grave: not ASCII
        {"\xC0", "\xC0", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(equals_ignoring_case(c.a, c.b), c.equal)
            << "\"" << c.a << "\" and \"" << c.b << "\"";
        // Swapping the arguments catches a comparison that stops at the end of one particular
        // side, as could happen with "brea" and "break".
        EXPECT_EQ(equals_ignoring_case(c.b, c.a), c.equal)
            << "\"" << c.b << "\" and \"" << c.a << "\"";
    }
    struct Prefix {
        std::string text, prefix;
        bool starts;
    };
    // An empty prefix matches, and a text shorter than the prefix does not, even if all its
    // characters agree.
    const std::vector<Prefix> prefixes = {
        {"ALT-x", "alt-", true}, {"alt-", "alt-", true}, {"alt", "alt-", false},
        {"0X41", "0x", true},    {"x", "", true},        {"ext", "ext:", false},
    };
    for (const Prefix& p : prefixes)
        EXPECT_EQ(starts_with_ignoring_case(p.text, p.prefix), p.starts)
            << "\"" << p.text << "\", \"" << p.prefix << "\"";
}

TEST(Separators, WordsAndFields) {
    using Views = std::vector<std::string_view>;
    struct Case {
        std::string text;
        Views words;
    };
    // A run of separators counts as one and those at the ends add nothing, so "a b,c,,d" gives
    // four words and a text of separators alone gives none.
    const std::vector<Case> cases = {
        {"", {}},
        {" ,\t, \n", {}},
        {"a", {"a"}},
        {"a b,c,,d", {"a", "b", "c", "d"}},
        {",\r\na\t", {"a"}},
        {"x@5+1 , y", {"x@5+1", "y"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(words(c.text, " \t\n\r,"), c.words) << "\"" << c.text << "\"";
        // The same expected lists serve both calls, so script_items has to split as words does
        // with this set of separators.
        EXPECT_EQ(script_items(c.text), c.words) << "\"" << c.text << "\"";
    }

    struct Fields {
        std::string text;
        Views fields;
    };
    // There is one more field than there are separators: the three commas of "a,,b," give four
    // fields, two of them empty, and an empty text still gives one.
    const std::vector<Fields> split = {
        {"", {""}},
        {",", {"", ""}},
        {"a", {"a"}},
        {"96,n,8,1", {"96", "n", "8", "1"}},
        {"a,,b,", {"a", "", "b", ""}},
        {" a , b ", {" a ", " b "}},  // as they are: trimming is the grammar's choice
    };
    for (const Fields& c : split)
        EXPECT_EQ(fields(c.text, ','), c.fields) << "\"" << c.text << "\"";
}

}  // namespace
}  // namespace pc::text
