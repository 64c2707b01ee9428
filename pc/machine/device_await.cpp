// A port's device waited for before the program first uses the port.
#include "pc/machine/device_await.h"

#include "pc/port/ports.h"
#include "pc/report/port_report.h"
#include "pc/wait/wait_loop.h"

namespace pc {

void DeviceAwait::first_use(int com) {
    awaited_[com] = true;
    const PortSetting& setting = settings_.com[com];
    if (setting.kind != PortSetting::Kind::tty && setting.kind != PortSetting::Kind::network)
        return;
    const auto ready = [this, com, &setting] {
        if (!ports_.port(com) && setting.auto_pick && !report_.usb_device_present(com))
            return false;
        ports_.open(com);
        return report_.device_there(com);
    };
    if (ready()) return;
    ports_.waits_on_purpose();
    report_.awaiting(com, true);
    waiting_.until_ready(ready);
    report_.awaiting(com, false);
    ports_.wait_ended();
}

}  // namespace pc
