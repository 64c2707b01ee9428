// Line formats in words, and the pacing of characters sent back to back.
#include <gtest/gtest.h>

#include <vector>

#include "pc/line/char_pacer.h"
#include "pc/line/line_source.h"

namespace pc {
namespace {

TEST(LineFormat, Describe) {
    struct Case {
        LineFormat format;
        const char* text;
    };
    const std::vector<Case> cases = {
        {{9600, 8, 'n', 1}, "9600 8N1"},     {{110, 7, 'e', 2}, "110 7E2"},
        {{115200, 8, 'o', 1}, "115200 8O1"}, {{300, 5, 'n', 2}, "300 5N1.5"},
        {{1200, 6, 'm', 2}, "1200 6M2"},     {{2400, 7, 's', 1}, "2400 7S1"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.format.describe(), c.text);
}

// Character k completes at k * bits / baud seconds, rounded to the nearest
// nanosecond, however many came before: no drift from rounding each one.
TEST(CharPacer, CompletionsStayExactOverLongRuns) {
    struct Case {
        LineFormat format;
        Nanos start;
    };
    const std::vector<Case> cases = {
        {{9600, 8, 'n', 1}, 0}, {{115200, 8, 'n', 1}, 5 * kMilli},
        {{110, 7, 'e', 2}, 0},  {{1000000, 8, 'n', 1}, 3},
        {{3, 5, 'n', 1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format.describe());
        CharPacer pacer(c.format, c.start);
        const std::uint64_t bits = std::uint64_t(c.format.bits_per_char());
        for (std::uint64_t k = 1; k <= 100000; ++k) {
            const Nanos expected =
                c.start + Nanos((k * bits * kSecond + c.format.baud / 2) / c.format.baud);
            ASSERT_EQ(pacer.next(), expected) << "character " << k;
            pacer.advance();
        }
    }
}

}  // namespace
}  // namespace pc
