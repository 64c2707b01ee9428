// A device waited for: whether it is there before the program first uses
// its port, and the end of a run that waited as long as PC_WAIT allows.
#include <cstdio>
#include <string>

#include "pc/end/program_end.h"
#include "pc/line/line_factory.h"
#include "pc/report/port_observers.h"
#include "pc/report/port_report.h"

namespace pc {

// PC_WAIT: a device away for as long as it allows ends the run.
void PortReport::check_wait(int com) {
    if (!settings_.wait_limit) return;
    const auto away = port_[com]->line().device_away();
    if (!away) {
        away_since_[com] = kNever;
        return;
    }
    if (away_since_[com] == kNever) away_since_[com] = clock_.now();
    give_up_when_due(com, away->path, away->why);
}

// Ends the run when `what` has been waited for (since away_since_) as long
// as PC_WAIT allows.
void PortReport::give_up_when_due(int com, const std::string& what, const std::string& why) {
    const Nanos t = clock_.now();
    if (!settings_.wait_limit || t - away_since_[com] < *settings_.wait_limit || !end_) return;
    const std::string setting = "PC_WAIT=" + settings_.wait_text;
    // Not waited for at all: what is away has been said.
    if (*settings_.wait_limit == 0)
        end_->unavailable(std::string(kComName[com]) + ": " + what + " not waited for (" + setting +
                          ")");
    char waited[32];
    std::snprintf(waited, sizeof waited, "%.1f s", double(t - away_since_[com]) / double(kSecond));
    end_->unavailable(std::string(kComName[com]) + ": gave up waiting for " + what + " after " +
                      waited + " (" + setting + "): " + why);
}

bool PortReport::device_there(int com) {
    check_wait(com);
    return !port_[com]->line().device_away();
}

// auto with no USB serial device present is waited for as a missing device
// is: said once, with the devices there are, and given up after PC_WAIT.
bool PortReport::usb_device_present(int com) {
    const auto devices = list_serial_devices(settings_.device_roots);
    for (const SerialDevice& d : devices) {
        if (!d.usb) continue;
        away_since_[com] = kNever;
        return true;
    }
    const char* const what = "a USB serial device (auto)";
    if (away_since_[com] == kNever) {
        away_since_[com] = clock_.now();
        const bool waits = settings_.wait_limit != Nanos(0);
        tell(com, std::string(waits ? "waiting for " : "") + what + ": none is present (" +
                      moment_now() + ")\n" + describe_serial_devices(devices));
    }
    give_up_when_due(com, what, "none was plugged in");
    return false;
}
}  // namespace pc
