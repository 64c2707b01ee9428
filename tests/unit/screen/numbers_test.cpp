// dos::atoi and dos::atol with the PC's wrap-around, and dos::sqrt's domain error.
#include <gtest/gtest.h>

#include <cstdint>

#include "screen/console.h"

namespace {

// Checks number parsing against a table where each text carries its 32-bit and its 16-bit result,
// so one row shows the wrap at both widths. A square root is then checked twice over, by its value
// and by what it writes to stderr.
struct NumberCase {
    const char* text;
    std::int32_t atol;
    std::int16_t atoi;
};

TEST(Numbers, AtolAndAtoi) {
    // Out-of-range text wraps instead of clamping: 70000 is 65536 + 4464, so atoi gives 4464.
    const NumberCase cases[] = {
        {"0", 0, 0},
        {"1", 1, 1},
        {"-1", -1, -1},
        {"+42", 42, 42},
        {"  \t\n\v\f\r17", 17, 17},
        {"12abc", 12, 12},
        {"abc", 0, 0},
        {"", 0, 0},
        {"-", 0, 0},
        {"+-3", 0, 0},
        {" - 3", 0, 0},
        {"0x10", 0, 0},
        {"007", 7, 7},
        {"32767", 32767, 32767},
        {"32768", 32768, -32768},
        {"65535", 65535, -1},
        {"65536", 65536, 0},
        {"65537", 65537, 1},
        {"70000", 70000, 4464},
        {"-32769", -32769, 32767},
        {"2147483647", 2147483647, -1},
        {"2147483648", INT32_MIN, 0},
        {"-2147483648", INT32_MIN, 0},
        {"4294967295", -1, -1},
        {"4294967296", 0, 0},
        {"4294967297", 1, 1},
        {"99999999999999999999", 1661992959, -1},
        {"1 2", 1, 1},
        {"\x01"
         "5",
         0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        EXPECT_EQ(dos::atol(c.text), c.atol);
        EXPECT_EQ(dos::atoi(c.text), c.atoi);
    }
}

TEST(Numbers, SqrtOfANegativeIsNotANumber) {
    testing::internal::CaptureStderr();
    const long double r = dos::sqrt(-4.0L);
    const std::string err = testing::internal::GetCapturedStderr();
    // Only a NaN compares unequal to itself.
    EXPECT_TRUE(r != r);
    EXPECT_EQ(err, "sqrt: DOMAIN error\n");
    // Fetching the captured text ended the first capture, so a second one is needed to show that a
    // valid root writes nothing.
    testing::internal::CaptureStderr();
    EXPECT_EQ(dos::sqrt(100.0L), 10.0L);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
