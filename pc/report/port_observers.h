// What the report hears of each character a port applies: the title's
// counts, the trace's rx lines and the source's health tests (registered by
// the machine's assembly, pc/port/port_observer.h). Only the report's own
// sources include it.
#pragma once

#include <cstdint>

#include "pc/health/source_health.h"
#include "pc/port/port_observer.h"
#include "pc/report/port_report.h"
#include "pc/trace/trace.h"

namespace pc {

inline constexpr const char* kComName[2] = {"COM1", "COM2"};

// Every character the line delivers: counted for the title, and heard.
class PortReport::Counts final : public PortObserver {
public:
    Counts(PortReport& report, int com) : report_(report), com_(com) {}
    void applied(const LineEvent& e, Nanos at) override {
        // This thread alone counts: a plain store, not a locked add a character.
        auto& received = report_.received_[com_];
        received.store(received.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        report_.heard(com_, at);
        if (e.kind != LineEventKind::byte || e.lost_before)
            report_.line_errors_[com_].fetch_add(
                (e.kind != LineEventKind::byte ? 1 : 0) + (e.lost_before ? 1 : 0),
                std::memory_order_relaxed);
    }

private:
    PortReport& report_;
    const int com_;
};

// Every character the line delivers, as the trace's rx lines.
class PortReport::Traced final : public PortObserver {
public:
    Traced(Trace& trace, int com) : trace_(trace), com_(com) {}
    void applied(const LineEvent& e, Nanos at) override {
        const char* lost = e.lost_before ? " lost" : "";
        switch (e.kind) {
            case LineEventKind::byte:
                trace_.received(at, kComName[com_], e.value, e.lost_before);
                break;
            case LineEventKind::brk: trace_.event(at, "rx %s break%s", kComName[com_], lost); break;
            case LineEventKind::framing_error:
            case LineEventKind::parity_error:
                trace_.event(at, "rx %s %s 0x%02X%s", kComName[com_],
                             e.kind == LineEventKind::framing_error ? "ferr" : "perr", e.value,
                             lost);
                break;
        }
    }

private:
    Trace& trace_;
    const int com_;
};

// The source's health tests, on every character.
class PortReport::Health final : public PortObserver {
public:
    Health(PortReport& report, int com, const HealthParameters& parameters)
        : report_(report), com_(com), tests(parameters) {}
    // A break or a damaged character is no value of the source's, and what
    // comes after it does not follow on from what came before.
    void applied(const LineEvent& e, Nanos at) override {
        if (e.kind != LineEventKind::byte) {
            tests.interrupt();
        } else if (const std::uint32_t alarms = tests.feed(e.value)) {
            report_.health_alarm(com_, alarms, e.value, at);
        }
    }

private:
    PortReport& report_;
    const int com_;

public:
    SourceHealth tests;
};

}  // namespace pc
