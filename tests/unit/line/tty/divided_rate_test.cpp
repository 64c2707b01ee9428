// The rate a port runs at from its driver's base clock and divisor, and
// when it is far enough off the rate asked for to be told.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pc/line/tty/tty_mode.h"

namespace {

TEST(DividedRate, TheRateThePortRunsAtAndWhetherItIsTold) {
    struct Case {
        std::uint32_t base, asked, custom;
        std::uint32_t runs, divisor;
        bool told;
    };
    const std::vector<Case> cases = {
        {115200, 12345, 0, 12800, 9, true},        // 9.33: the 8250 takes 9
        {115200, 31250, 0, 28800, 4, true},        // 3.69: 4
        {115200, 9600, 0, 9600, 12, false},        // exact
        {115200, 14000, 0, 14400, 8, true},        // 2.9 % off
        {115200, 14200, 0, 14400, 8, false},       // 1.4 % off: within what a UART takes
        {115200, 56000, 0, 57600, 2, true},        // 2.9 % off
        {115200, 110, 0, 110, 1047, false},        // 110.03
        {115200, 230400, 0, 115200, 1, true},      // beyond the base: the base itself
        {115200, 38400, 5, 23040, 5, true},        // the driver's custom divisor for 38400
        {24000000, 12345, 0, 12345, 1944, false},  // a fast base rounds little
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.base << " / " << c.asked);
        const auto r = pc::divided_rate(c.base, c.asked, c.custom);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->rate, c.runs);
        EXPECT_EQ(r->divisor, c.divisor);
        EXPECT_EQ(r->base, c.base);
        EXPECT_EQ(pc::rate_differs(c.asked, r->rate), c.told);
    }
    EXPECT_FALSE(pc::divided_rate(0, 9600));  // a driver that gives no base
}

}  // namespace
