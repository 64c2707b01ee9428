// The journal's times: formatted by arithmetic alone (a dying process
// writes its end time from a signal handler), the same as the C library's
// calendar gives.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

#include "pc/output/journal.h"

namespace {

TEST(JournalTimes, EveryDayAsTheCalendarHasIt) {
    // The epoch, a leap day, a century that is no leap year, before 1970,
    // and every 7 hours 13 minutes from 1900 to 2200 (a wall time counts
    // nanoseconds in 64 bits: about 1678 to 2262).
    std::vector<std::int64_t> seconds = {0, 951782400, 4107542400, -86400, -2208988800, 1709164799};
    for (std::int64_t s = -2208988800; s < 7258118400; s += 7 * 3600 + 13 * 60 + 1)
        seconds.push_back(s);
    for (const std::int64_t s : seconds) {
        for (const int ms : {0, 999}) {
            const std::time_t t = std::time_t(s);
            std::tm utc{};
            ASSERT_TRUE(::gmtime_r(&t, &utc));
            char expected[40];
            std::strftime(expected, sizeof expected, "%Y-%m-%dT%H:%M:%S", &utc);
            const pc::WallTime at{std::chrono::milliseconds(s * 1000 + ms)};
            char millis[8];
            std::snprintf(millis, sizeof millis, ".%03dZ", ms);
            ASSERT_EQ(pc::iso_utc(at), std::string(expected) + millis) << s;
        }
    }
}

}  // namespace
