// The mode command's speed on a port: the divisor nearest to the one asked
// for, and a speed it makes far off said with the speed the port runs at.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/line/line_factory.h"
#include "pc/report/port_report.h"
#include "support/hand_clock.h"

namespace pc {
namespace {

TEST(PortMode, ASpeedTheDivisorMakesFarOffIsSaidWithTheSpeedItRunsAt) {
    struct Case {
        std::uint32_t asked;
        std::uint32_t runs;
        std::string said;  // the line on stderr; empty: nothing said
    };
    const std::vector<Case> cases = {
        {9600, 9600, ""},
        {115200, 115200, ""},
        {110, 110, ""},      // 1047.27: divisor 1047 runs at 110.03
        {57000, 57600, ""},  // 1 % off: a character still ends in its stop bit
        {56000, 57600, "COM1: asked for 56000 baud, the port runs at 57600 (its clock 115200 / 2)"},
        {31250, 28800, "COM1: asked for 31250 baud, the port runs at 28800 (its clock 115200 / 4)"},
        {12345, 12800, "COM1: asked for 12345 baud, the port runs at 12800 (its clock 115200 / 9)"},
        {80000, 115200,
         "COM1: asked for 80000 baud, the port runs at 115200 (its clock 115200 / 1)"},
        {1, 1, ""},  // below 115200 / 65535: the slowest divisor
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.asked) + " asked");
        support::HandClock clock;
        Settings settings;
        settings.com[0].kind = PortSetting::Kind::silent;
        Trace trace;
        PortReport report{settings, clock, trace};
        SerialPort port{clock, std::move(*make_line(settings.com[0], LineFormat{}))};
        testing::internal::CaptureStderr();
        report.set_mode(0, port, LineFormat{c.asked, 8, 'n', 1});
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(port.uart().format().baud, c.runs);
        const auto at = err.find("asked for");
        if (c.said.empty()) {
            EXPECT_EQ(at, std::string::npos) << err;
        } else {
            EXPECT_NE(err.find("pc: " + c.said + "\n"), std::string::npos) << err;
        }
    }
}

}  // namespace
}  // namespace pc
