// What the operator hears of the ports at the end of a run: the exit
// summary, and whether the run read no data or raised a health alarm.
#include <cstdint>
#include <string>

#include "pc/operator/operator_lines.h"
#include "pc/report/port_observers.h"
#include "pc/report/port_report.h"
#include "pc/text/shown.h"

namespace pc {
namespace {

// Where a port's characters come from, in the lines of the exit summary.
std::string source_name(const PortSetting& setting) {
    switch (setting.kind) {
        case PortSetting::Kind::tty: return setting.auto_pick ? "auto" : shown_path(setting.path);
        case PortSetting::Kind::file: return shown_path(setting.path);
        case PortSetting::Kind::sim: return "the simulated source";
        case PortSetting::Kind::script: return "the scripted line";
        case PortSetting::Kind::silent: return "the silent line";
        case PortSetting::Kind::network: return shown(setting.address.text());
    }
    return {};
}

}  // namespace

bool PortReport::health_alarmed() const {
    for (int com = 0; com < 2; ++com)
        if (health_said_[com]) return true;
    return false;
}

bool PortReport::read_no_data() const {
    for (int com = 0; com < 2; ++com) {
        if (!port_[com] || !(read_[com] || awaiting_[com])) continue;
        const auto& st = port_[com]->uart().stats();
        if (st.received == st.breaks) return true;
    }
    return false;
}

void PortReport::report_at_exit(bool no_data_said) {
    for (int com = 0; com < 2; ++com) {
        if (!port_[com]) continue;
        const SerialPort& p = *port_[com];
        const auto& st = p.uart().stats();
        const auto tell_at_exit = [com](const std::string& text) {
            say(std::string(kComName[com]) + ": " + text);
        };
        const auto at = [&](Nanos line_time) { return moment(clock_, p.to_machine(line_time)); };
        // Faults: overruns while the program polled, breaks.
        std::string text;
        const auto count = [&](std::uint64_t n, const std::string& one, const std::string& many,
                               Nanos last) {
            if (n == 0) return;
            if (!text.empty()) text += "; ";
            text += std::to_string(n) + " " + (n == 1 ? one : many) + ", the last at " + at(last);
        };
        const OverrunSplit& overruns = p.overruns();
        count(overruns.polling, "overrun while the program polled the port (a character lost)",
              "overruns while the program polled the port (characters lost)",
              overruns.last_polling);
        count(st.breaks, "break", "breaks", st.last_break);
        if (!text.empty()) tell_at_exit(text);
        if (health_said_[com]) tell_at_exit(alarm_summary(watch_[com].health->tests));
        if (overruns.not_reading > 0)
            tell_at_exit(std::to_string(overruns.not_reading) +
                         (overruns.not_reading == 1 ? " character" : " characters") +
                         " came while the program was not reading (its delays and key waits)");
        // A device lost and back: what the program read meanwhile is not
        // data (a run that gave up waiting for it has said so).
        if (const std::uint64_t lost = p.line().times_lost(); lost > 0 && !no_data_said)
            tell_at_exit(source_name(settings_.com[com]) + " was lost " + std::to_string(lost) +
                         (lost == 1 ? " time" : " times") +
                         " during the run: what the program read while it was away is not data");
        if (!read_[com] && !awaiting_[com]) continue;
        // What the program read: nothing at all, or bytes read more than once.
        if (st.received == st.breaks) {
            if (no_data_said) continue;
            tell_at_exit("no byte came in from " + source_name(settings_.com[com]) +
                         " during the run: what the program computed from this port is not data");
        } else if (st.receive_reads_no_new > 0) {
            std::string reads = std::to_string(st.receive_reads_no_new) + " of " +
                                std::to_string(st.receive_reads) +
                                " reads of the received byte found no new one";
            const Nanos char_time = port_[com]->line().char_time();
            if (char_time > 0 && char_time != kNever)
                reads += " (the line brings " +
                         std::to_string((kSecond + char_time / 2) / char_time) + " bytes a second)";
            tell_at_exit(reads);
        }
    }
}
}  // namespace pc
