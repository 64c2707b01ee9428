// The operator's words for a device's rate.
#include "pc/line/tty/device_intake.h"

#include <cstdio>

namespace pc {

// The unit is picked before rounding, and from 10000 on the decimal goes: 960 gives "960 B/s",
// 9600 "9.6 kB/s", 44100 "44 kB/s". A value just under a limit keeps the smaller unit, so 999600
// reads "1000 kB/s".
std::string describe_rate(double per_second) {
    char text[32];
    if (per_second >= 1e6)
        std::snprintf(text, sizeof text, "%.1f MB/s", per_second / 1e6);
    else if (per_second >= 1e4)
        std::snprintf(text, sizeof text, "%.0f kB/s", per_second / 1e3);
    else if (per_second >= 1e3)
        std::snprintf(text, sizeof text, "%.1f kB/s", per_second / 1e3);
    else
        std::snprintf(text, sizeof text, "%.0f B/s", per_second);
    return text;
}

std::string DeviceIntake::followed_words(const std::string& name, std::uint32_t baud) {
    const auto rate = pacer_.first_followed();
    // Empty text means nothing to report; followed_note() passes it on as it is.
    if (!rate) return {};
    return name + " sends " + describe_rate(*rate) + ", faster than " + std::to_string(baud) +
           " baud: following the device";
}

}  // namespace pc
