// PC_HEALTH: the values it takes, and those it refuses.
#include "pc/health/health_setting.h"

#include <gtest/gtest.h>

namespace pc {
namespace {

TEST(HealthSetting, AcceptedValues) {
    // Expected values: alpha_log2 holds N of 2^-N as a positive number, so "alpha=2^-20" is 20.
    struct Case {
        const char* text;
        bool on;
        double bits;
        int alpha_log2;
    };
    // What the text leaves out takes a default: "8" gets alpha 2^-45, and "off" still carries 8
    // bits and 45. The rows at 2^-1 and 2^-64 are the ends of N's range; 0 and 65 are refused in
    // the next test.
    const Case cases[] = {
        {"off", false, 8, 45},          {"8", true, 8, 45},
        {"7.5", true, 7.5, 45},         {".25", true, 0.25, 45},
        {"0.000001", true, 1e-6, 45},   {"8.000000", true, 8, 45},
        {"4,alpha=2^-20", true, 4, 20}, {"1,alpha=2^-1", true, 1, 1},
        {"8,alpha=2^-64", true, 8, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto s = parse_health_setting(c.text);
        // A failed ASSERT returns from the test, so the reads through s-> below need a parsed
        // value, and later rows do not run.
        ASSERT_TRUE(s) << s.why();
        EXPECT_EQ(s->on, c.on);
        EXPECT_DOUBLE_EQ(s->parameters.entropy_bits, c.bits);
        EXPECT_EQ(s->parameters.alpha_log2, c.alpha_log2);
    }
}

TEST(HealthSetting, MalformedValuesSayWhatWasExpected) {
    // Several rows sit one step outside what is accepted: 8.000001 is just over 8, 7.1234567 has
    // seven decimals where six pass, and "8." lacks the digits that ".25" has.
    for (const char* text : {"",
                             "on",
                             "OFF",
                             "0",
                             "0.0",
                             "8.000001",
                             "9",
                             "-1",
                             "8.",
                             ".",
                             "1e0",
                             "7.1234567",
                             " 8",
                             "8 ",
                             "8,",
                             "8,alpha=2^-0",
                             "8,alpha=2^-65",
                             "8,alpha=0.001",
                             "8,alpha=2^-",
                             "8,alpha=2^-40,",
                             "8,beta=2^-40",
                             "off,alpha=2^-40",
                             "nan",
                             "inf"}) {
        // The quotes make the empty text and the leading or trailing space visible in a failure's
        // trace.
        SCOPED_TRACE(std::string("\"") + text + "\"");
        const auto s = parse_health_setting(text);
        ASSERT_FALSE(s);
        // Every refusal must contain this phrase; a search leaves the rest of the message free.
        EXPECT_NE(s.why().find("expected off, H or H,alpha=2^-N"), std::string::npos) << s.why();
    }
}

// A claim so low that a window all of one value is not unlikely enough: the
// adaptive proportion test can never fire, and that is said at start.
TEST(HealthSetting, ASettingUnderWhichATestCanNeverFireIsSaid) {
    struct Case {
        const char* text;
        std::string note;  // "" for none
    };
    // At 0.03 bits, 512 alike have a chance of about 2^-15.4 (512 * 0.03), likelier than 2^-20, so
    // the cutoff is 513, one past the window. Such a claim is also below 8 bits, yet only the
    // proportion note is expected. 7.999999 must print in full: six significant digits would round
    // it to 8.
    const Case cases[] = {
        {"0.000001",
         "PC_HEALTH: the adaptive proportion test can never fire under 1e-06 bits a character "
         "claimed, alpha 2^-45: it would need 513 of one value in its window of 512 (only the "
         "repetition count test watches the source)"},
        {"0.03,alpha=2^-20",
         "PC_HEALTH: the adaptive proportion test can never fire under 0.03 bits a character "
         "claimed, alpha 2^-20: it would need 513 of one value in its window of 512 (only the "
         "repetition count test watches the source)"},
        // 512 alike is 2^-51 at 0.1 bits: the test can fire.
        {"0.1",
         "PC_HEALTH: the bits are not tested on their own under 0.1 bits a character claimed, "
         "alpha 2^-45 (only under a claim of 8 bits a character)"},
        {"8", ""},
        {"8,alpha=2^-64", ""},
        {"7.999999,alpha=2^-30",
         "PC_HEALTH: the bits are not tested on their own under 7.999999 bits a character "
         "claimed, alpha 2^-30 (only under a claim of 8 bits a character)"},
        {"1,alpha=2^-1",
         "PC_HEALTH: the bits are not tested on their own under 1 bits a character claimed, "
         "alpha 2^-1 (only under a claim of 8 bits a character)"},
        {"off", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto s = parse_health_setting(c.text);
        ASSERT_TRUE(s) << s.why();
        // The whole note is compared, so any change to its wording or number format must be made
        // in the table too.
        EXPECT_EQ(health_setting_note(*s), c.note);
    }
}

}  // namespace
}  // namespace pc
