// The window's title: what backs the port the program uses, its byte rate
// and its health, asked for on the window's thread.
#include <mutex>
#include <string>

#include "pc/clock/clock.h"
#include "pc/report/port_observers.h"
#include "pc/report/port_report.h"

namespace pc {

WindowStatus PortReport::window_status(const char* program) {
    WindowStatus s;
    s.program = program ? program : "";
    const int com = selected_.load(std::memory_order_relaxed);
    {
        std::lock_guard lock(source_mutex_);
        s.source =
            source_[com].empty() ? std::string(kComName[com]) + ": not opened" : source_[com];
    }
    s.bytes_per_second = byte_rate(com);
    s.port_baud = port_baud_[com].load(std::memory_order_relaxed);
    const PortSetting::Kind kind = settings_.com[com].kind;
    s.sent_by_device = kind == PortSetting::Kind::tty || kind == PortSetting::Kind::network;
    s.line_errors = line_errors_[com].load(std::memory_order_relaxed);
    s.received = received_[com].load(std::memory_order_relaxed);
    s.health_failed = health_failed_[com].load(std::memory_order_relaxed);
    return s;
}

// Called on the window thread only: the rate is measured in wall time.
double PortReport::byte_rate(int com) {
    if (title_rate_.com != com) title_rate_.rate.reset();
    title_rate_.com = com;
    return title_rate_.rate.update(monotonic_now(), received_[com].load(std::memory_order_relaxed));
}
}  // namespace pc
