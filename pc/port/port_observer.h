// Who hears of every character a port's UART applies: the trace's rx
// lines, the capture, the source's health tests and the counts the window's
// title shows. Each is registered on the port when the machine assembles
// it (SerialPort::watch) and told in the order registered; none reaches
// back into the port or the ports that route to it.
#pragma once

#include "pc/clock/clock.h"
#include "pc/line/line_source.h"

namespace pc {

class PortObserver {
public:
    // `e` was applied to the registers; `at` is its time as machine time.
    virtual void applied(const LineEvent& e, Nanos at) = 0;

protected:
    ~PortObserver() = default;
};

}  // namespace pc
