// A port's device is waited for before the program first uses the port
// (its mode command or its first access: orvane's programming of the UART,
// kelvor's mode command), so that no read finds a device that is not there
// yet: a device path missing or held, a network source not connected, or
// auto with no USB serial device present (the port opens once one is).
#pragma once

#include <array>

#include "pc/settings/settings.h"

namespace pc {

class PortReport;
class Ports;
class WaitLoop;

class DeviceAwait {
public:
    DeviceAwait(const Settings& settings, Ports& ports, PortReport& report, WaitLoop& waiting)
        : settings_(settings), ports_(ports), report_(report), waiting_(waiting) {}

    // Before every use of port `com` (-1: no port): after its first, a load
    // and a compare.
    void before_use(int com) {
        if (com >= 0 && !awaited_[com]) [[unlikely]]
            first_use(com);
    }

private:
    void first_use(int com);

    const Settings& settings_;
    Ports& ports_;
    PortReport& report_;
    WaitLoop& waiting_;
    std::array<bool, 2> awaited_{};
};

}  // namespace pc
