// Key decoder: terminal byte sequences to PC key codes, with the Escape timeout.
#include "pc/console/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/test_seed.h"

namespace pc {
namespace {

using Codes = std::vector<std::uint8_t>;
constexpr Nanos kMs = kMilli;
// The tables below mix this constant with fixed times: a sequence finished at 29 ms must still
// count and one continued at 31 ms must not, so they hold only for a timeout above 29 ms and at
// most 31 ms.
constexpr Nanos kTimeout = KeyDecoder::kEscapeTimeout;

// Codes print as decimal numbers, so an up arrow reads {0 72} and an empty result {}.
std::string show(const Codes& codes) {
    std::string s = "{";
    for (std::size_t i = 0; i < codes.size(); ++i) s += (i ? " " : "") + std::to_string(codes[i]);
    return s + "}";
}

std::string printable(const std::string& bytes) {
    std::string s;
    // Unsigned, so that a byte such as 0xc3 is 195 here and not a negative number.
    for (unsigned char c : bytes) {
        if (c == 27)
            s += "ESC ";
        else if (c < 32 || c >= 127)
            s += "\\x" + std::to_string(c) + " ";
        else
            s += std::string(1, char(c)) + " ";
    }
    return s;
}

// Bytes that arrive together at one time.
struct Burst {
    std::string bytes;
    // Every byte of the burst is fed with this same time.
    Nanos at = 0;
};

// Feeds the bursts, then flushes at `flush_at` unless it is kNever.
Codes decode(const std::vector<Burst>& bursts, Nanos flush_at = kNever) {
    // A new decoder for each call, so nothing left pending by one case reaches the next. Within a
    // call it is shared by all bursts, which lets a case split one sequence over several times.
    KeyDecoder decoder;
    Codes out;
    for (const Burst& burst : bursts)
        for (unsigned char c : burst.bytes) decoder.feed(c, burst.at, out);
    // With kNever the output holds only what feed settled by itself; a sequence still pending at
    // the end stays out of it.
    if (flush_at != kNever) decoder.flush(flush_at, out);
    return out;
}

// A key without a character of its own is two codes, a 0 and then its scan code: up arrow is {0,
// 72}.
Codes ext(std::uint8_t scan) { return {0, scan}; }

// Takes the left side by value and appends to that copy, so expectations can be chained: Codes{27}
// + ext(72) is {27, 0, 72}.
Codes operator+(Codes a, const Codes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Sequences sent in one burst, each followed by a plain 'x' so that a
// sequence swallowing too much or too little shows.
struct SequenceCase {
    std::string bytes;
    // Empty for a sequence that must vanish whole, leaving the 'x' alone.
    Codes expected;  // without the trailing 'x'
};

TEST(KeyDecoder, SequencesBecomeKeys) {
    // Kept apart from the text that follows because a hex escape takes in every hex digit after
    // it: written as one literal, the ESC ESC a case would lose its 'a' to the second escape.
    const std::string E = "\x1b";
    // A NUL byte must become the pair 0 3, since a bare 0 would read as the first half of a pair.
    // The length limit counts from the ESC: ESC [ 1 ; is 4 bytes, ten zeros make 14, and 5 A make
    // 16, still an up arrow; an eleventh zero makes 17 and the key is dropped.
    const std::vector<SequenceCase> cases = {
        // plain bytes
        {"a", {'a'}},
        {"\r", {13}},
        {" ", {32}},
        {"\x7f", {8}},
        {"\x08", {8}},
        {"\x03\x13\x11", {3, 19, 17}},
        {"\xc3\xa9", {0xc3, 0xa9}},
        {std::string(1, '\0'), ext(3)},
        // CSI letters, with and without modifiers
        {E + "[A", ext(72)},
        {E + "[B", ext(80)},
        {E + "[C", ext(77)},
        {E + "[D", ext(75)},
        {E + "[H", ext(71)},
        {E + "[F", ext(79)},
        {E + "[1;5A", ext(72)},
        {E + "[1;2D", ext(75)},
        {E + "[1;3H", ext(71)},
        {E + "[1;5P", ext(59)},
        {E + "[1;2S", ext(62)},
        {E + "[Z", ext(15)},
        // CSI number ~
        {E + "[1~", ext(71)},
        {E + "[7~", ext(71)},
        {E + "[4~", ext(79)},
        {E + "[8~", ext(79)},
        {E + "[2~", ext(82)},
        {E + "[3~", ext(83)},
        {E + "[5~", ext(73)},
        {E + "[6~", ext(81)},
        {E + "[11~", ext(59)},
        {E + "[12~", ext(60)},
        {E + "[13~", ext(61)},
        {E + "[14~", ext(62)},
        {E + "[15~", ext(63)},
        {E + "[17~", ext(64)},
        {E + "[18~", ext(65)},
        {E + "[19~", ext(66)},
        {E + "[20~", ext(67)},
        {E + "[21~", ext(68)},
        {E + "[23~", ext(133)},
        {E + "[24~", ext(134)},
        {E + "[3;5~", ext(83)},
        {E + "[24;2~", ext(134)},
        // SS3
        {E + "OP", ext(59)},
        {E + "OQ", ext(60)},
        {E + "OR", ext(61)},
        {E + "OS", ext(62)},
        {E + "OA", ext(72)},
        {E + "OB", ext(80)},
        {E + "OC", ext(77)},
        {E + "OD", ext(75)},
        {E + "OH", ext(71)},
        {E + "OF", ext(79)},
        {E + "O5P", ext(59)},
        // linux console
        {E + "[[A", ext(59)},
        {E + "[[B", ext(60)},
        {E + "[[C", ext(61)},
        {E + "[[D", ext(62)},
        {E + "[[E", ext(63)},
        // dropped whole: no key by that name
        {E + "[99~", {}},
        {E + "[16~", {}},
        {E + "[200~", {}},
        {E + "[~", {}},
        {E + "[5A", {}},
        {E + "[1;5;9~", {}},
        {E + "[?1;2c", {}},
        {E + "[I", {}},
        {E + "[2$~", {}},
        {E + "OZ", {}},
        {E + "O;P", {}},
        {E + "[[F", {}},
        {E + "[[1", {}},
        // 16 bytes with the final are still a key; 17 are too long, and
        // longer ones are swallowed up to their final byte
        {E + "[1;" + std::string(10, '0') + "5A", ext(72)},
        {E + "[1;" + std::string(11, '0') + "5A", {}},
        {E + "[" + std::string(40, '1') + "~", {}},
        {E + "O" + std::string(20, '5') + "P", {}},
        // ESC then a byte with no Alt key: Escape, then that byte
        {E + "\r", Codes{27, 13}},
        {E + " ", Codes{27, 32}},
        {E + "\x7f", Codes{27, 8}},
        {E + "!", Codes{27, '!'}},
        // a control code breaks a sequence off and still counts
        {E + "[1\r", Codes{13}},
        {E + "[\x7f", Codes{8}},
        {E + "O\t", Codes{9}},
        // ESC ESC: Escape, then a new start
        {E + E + "[A", Codes{27} + ext(72)},
        {E + E + "a", Codes{27} + ext(30)},
        // an ESC cuts an unfinished sequence short: it was typed
        {E + "[" + E + "[B", ext(26) + ext(80)},
        {E + "O" + E + "OP", ext(24) + ext(59)},
        {E + "[1;" + E + "[C", ext(26) + Codes{'1', ';'} + ext(77)},
        {E + "[" + std::string(20, '2') + E + "[D", ext(75)},
    };
    for (const SequenceCase& c : cases) {
        // All bytes come at time 0 and there is no flush, so feed alone must find where the
        // sequence ends. For ESC [5A the result must be just the 'x': a decoder that stopped early
        // would let the 'A' through, one that stopped late would eat the 'x'.
        const Codes got = decode({{c.bytes + "x", 0}});
        const Codes want = c.expected + Codes{'x'};
        EXPECT_EQ(got, want) << "bytes " << printable(c.bytes) << ": expected " << show(want)
                             << ", found " << show(got);
    }
}

TEST(KeyDecoder, AltKeysInEitherCase) {
    struct AltCase {
        char key;
        std::uint8_t scan;
    };
    // '[' is absent because ESC [ opens a longer sequence and cannot be settled at once; the
    // timeout cases cover it as scan code 26.
    const std::vector<AltCase> cases = {
        {'q', 16},  {'w', 17},  {'e', 18},  {'r', 19},  {'t', 20},  {'y', 21},  {'u', 22},
        {'i', 23},  {'o', 24},  {'p', 25},  {'a', 30},  {'s', 31},  {'d', 32},  {'f', 33},
        {'g', 34},  {'h', 35},  {'j', 36},  {'k', 37},  {'l', 38},  {'z', 44},  {'x', 45},
        {'c', 46},  {'v', 47},  {'b', 48},  {'n', 49},  {'m', 50},  {'1', 120}, {'2', 121},
        {'3', 122}, {'4', 123}, {'5', 124}, {'6', 125}, {'7', 126}, {'8', 127}, {'9', 128},
        {'0', 129}, {']', 27},  {';', 39},  {'\'', 40}, {'`', 41},  {'\\', 43}, {',', 51},
        {'.', 52},  {'/', 53},  {'-', 130}, {'=', 131},
    };
    for (const AltCase& c : cases) {
        std::string keys(1, c.key);
        // Letters are tried in both cases and must give the same scan code, so 'q' becomes "qQ";
        // digits and punctuation are tried once.
        if (c.key >= 'a' && c.key <= 'z') keys += char(c.key - 'a' + 'A');
        for (char k : keys) {
            if (k == 'O') continue;  // ESC O starts SS3; checked by timeout below
            // Neither a further byte nor a flush follows, so the pair must come out as soon as the
            // second byte is fed.
            const Codes got = decode({{std::string("\x1b") + k, 0}});
            EXPECT_EQ(got, ext(c.scan))
                << "Alt+" << k << ": expected " << show(ext(c.scan)) << ", found " << show(got);
        }
    }
}

// A sequence start that stalls is read as typed keys once the timeout passes.
struct TimedCase {
    const char* name;
    std::vector<Burst> bursts;
    // Time of the one flush after all bursts, or kNever where feed itself must notice that the
    // time has passed.
    Nanos flush_at;
    Codes expected;
};

TEST(KeyDecoder, EscapeTimeout) {
    // The limit is inclusive: one nanosecond before it a lone ESC yields nothing, exactly at it
    // 27. In the split across the timeout, ESC comes at 0, '[' at 10 ms and 'A' at 31 ms; the
    // stale ESC [ is given out first as Alt+[ (0 26), and the 'A' then counts as a plain key
    // rather than ending an up arrow.
    const std::vector<TimedCase> cases = {
        {"lone ESC, just before the timeout", {{"\x1b", 0}}, kTimeout - 1, {}},
        {"lone ESC at the timeout", {{"\x1b", 0}}, kTimeout, {27}},
        {"lone ESC, clock not at zero", {{"\x1b", 5000 * kMs}}, 5000 * kMs + kTimeout, {27}},
        {"ESC ESC then the timeout", {{"\x1b\x1b", 0}}, kTimeout, {27, 27}},
        {"ESC then a letter after the timeout, no flush",
         {{"\x1b", 0}, {"x", kTimeout}},
         kNever,
         {27, 'x'}},
        {"ESC then a letter within the timeout",
         {{"\x1b", 0}, {"x", kTimeout - 1}},
         kNever,
         ext(45)},
        {"sequence split within the timeout",
         {{"\x1b", 0}, {"[", 10 * kMs}, {"1;5", 20 * kMs}, {"A", 29 * kMs}},
         kNever,
         ext(72)},
        {"sequence split across the timeout",
         {{"\x1b", 0}, {"[", 10 * kMs}, {"A", 31 * kMs}},
         kNever,
         ext(26) + Codes{'A'}},
        {"stalled CSI start is Alt+[", {{"\x1b[", 0}}, kTimeout, ext(26)},
        {"stalled SS3 start is Alt+O", {{"\x1bO", 0}}, kTimeout, ext(24)},
        {"stalled CSI with parameters", {{"\x1b[1;", 0}}, kTimeout, ext(26) + Codes{'1', ';'}},
        {"stalled linux prefix", {{"\x1b[[", 0}}, kTimeout, ext(26) + Codes{'['}},
        {"stalled over-long sequence", {{"\x1b[" + std::string(30, '1'), 0}}, kTimeout, {}},
        {"timeout counts from the ESC, not the last byte",
         {{"\x1b[", 0}, {"1", 29 * kMs}},
         kTimeout,
         ext(26) + Codes{'1'}},
    };
    for (const TimedCase& c : cases) {
        const Codes got = decode(c.bursts, c.flush_at);
        EXPECT_EQ(got, c.expected)
            << c.name << ": expected " << show(c.expected) << ", found " << show(got);
    }
}

TEST(KeyDecoder, DeadlineFollowsThePendingEscape) {
    KeyDecoder decoder;
    Codes out;
    EXPECT_EQ(decoder.deadline(), kNever) << "nothing pending";
    decoder.feed('a', 100 * kMs, out);
    EXPECT_EQ(decoder.deadline(), kNever) << "after a plain key";
    decoder.feed(27, 200 * kMs, out);
    EXPECT_EQ(decoder.deadline(), 200 * kMs + kTimeout) << "after ESC";
    // A later byte must not move the deadline: it stays at the ESC's 200 ms plus the timeout, not
    // 210 ms plus the timeout.
    decoder.feed('[', 210 * kMs, out);
    EXPECT_EQ(decoder.deadline(), 200 * kMs + kTimeout) << "after ESC [";
    decoder.feed('A', 215 * kMs, out);
    EXPECT_EQ(decoder.deadline(), kNever) << "after the sequence finished";
    // The 'A' came 15 ms after the ESC, inside the timeout, so the result is an arrow key and not
    // Alt+[ followed by a letter.
    EXPECT_EQ(out, (Codes{'a', 0, 72})) << "found " << show(out);
}

TEST(KeyDecoder, FinishResolvesAtOnce) {
    // The results match those of a sequence that times out: ESC O 2 is Alt+O and then '2', and an
    // over-long sequence gives nothing. The empty row checks that finish adds no code when nothing
    // is pending.
    const std::vector<std::pair<std::string, Codes>> cases = {
        {"\x1b", {27}},
        {"\x1b[", ext(26)},
        {"\x1bO2", ext(24) + Codes{'2'}},
        {"\x1b[" + std::string(20, '3'), {}},
        {"", {}},
    };
    for (const auto& [bytes, want] : cases) {
        KeyDecoder decoder;
        Codes out;
        for (unsigned char c : bytes) decoder.feed(c, 0, out);
        // finish takes no time, so it must settle the sequence even though the clock never moved
        // from 0.
        decoder.finish(out);
        EXPECT_EQ(out, want) << "bytes " << printable(bytes) << ": expected " << show(want)
                             << ", found " << show(out);
        EXPECT_EQ(decoder.deadline(), kNever)
            << "bytes " << printable(bytes) << ": still pending after finish";
    }
}

// Random bytes, biased towards sequence material, at random times: every 0
// must start a pair with a scan code, and flushing at every byte's time must
// not change the result (feed resolves a stale sequence by itself).
TEST(KeyDecoder, RandomInputKeepsPairsAndIgnoresExtraFlushes) {
    const std::uint32_t seed = support::test_seed();
    // Adds the seed note to any failure below, so that a failing run can be repeated with the same
    // bytes and times.
    SCOPED_TRACE(support::seed_note(seed));
    std::mt19937 rng(seed);
    // ESC fills three of the 38 places, which makes sequence starts frequent. The NUL is added as
    // a separate char because inside the literal it would end the string.
    const std::string material =
        std::string("\x1b\x1b\x1b[[O;0123456789~ABCDEFHPQRSZ\x7f\r ax?$") + '\0';
    for (int round = 0; round < 200; ++round) {
        KeyDecoder plain, flushed;
        Codes a, b;
        Nanos now = 0;
        for (int i = 0; i < 300; ++i) {
            // A step is at most 12 ms, so a pending ESC goes stale only after three or more
            // further steps; the rounds can thus meet both sequences that finish in time and ones
            // that do not.
            now += std::uniform_int_distribution<Nanos>(0, 12 * kMs)(rng);
            // About one byte in four is drawn from all 256 values, the others from the material.
            const std::uint8_t byte = rng() % 4 == 0
                                          ? std::uint8_t(rng())
                                          : std::uint8_t(material[rng() % material.size()]);
            plain.feed(byte, now, a);
            // The flush comes before the feed at the same time. If feed joined a byte to a stale
            // sequence instead of settling that first, the two outputs would differ here.
            flushed.flush(now, b);
            flushed.feed(byte, now, b);
        }
        // Settles what is still pending in both decoders, so the tails are compared too and no
        // sequence is left half read.
        plain.finish(a);
        flushed.finish(b);
        ASSERT_EQ(a, b) << "round " << round << ": with flushes " << show(b) << ", without "
                        << show(a);
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i] != 0) continue;
            // Must come before the next check, which reads a[i + 1]; a failed ASSERT leaves the
            // test.
            ASSERT_LT(i + 1, a.size()) << "round " << round << ": a 0 ends the output " << show(a);
            ASSERT_NE(a[i + 1], 0)
                << "round " << round << ": 0 followed by 0 at " << i << " in " << show(a);
            // Steps over the scan code just checked, and the loop's own increment then lands on
            // the next key: in {0 72 97} the index goes from 0 to 2.
            ++i;
        }
    }
}

}  // namespace
}  // namespace pc
