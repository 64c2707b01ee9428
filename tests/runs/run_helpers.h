// Whole runs of the two programs on the stand-in PC, in virtual time, with
// scripted lines and keys, read back through their trace and snapshot.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/png_image.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/trace_file.h"

namespace runs {

struct Run {
    support::RunResult result;
    support::TraceFile trace;
    std::string trace_error;
    std::string snapshot;  // path of the first snapshot
};

struct RunSetup {
    std::vector<std::string> args;
    std::string keys;                       // PC_KEYS
    std::string com1 = "silent";            // PC_COM1
    std::string com2 = "silent";            // PC_COM2
    std::vector<support::EnvChange> extra;  // more settings
    // Real time on a real clock; on the virtual one, processor time, with
    // the wall clock's limit a backstop kBackstop times this.
    int timeout_ms = 60'000;
    bool parse_trace = true;               // false for traces of millions of lines
    std::function<void(int pid)> started;  // RunOptions::started
};

// Runs `binary` with the setup, headless, on a virtual clock, with a trace
// and a snapshot in `dir`.
inline Run run_program(const std::string& binary, const RunSetup& setup,
                       const support::TempDir& dir) {
    Run run;
    std::vector<std::string> argv{binary};
    argv.insert(argv.end(), setup.args.begin(), setup.args.end());
    support::RunOptions options;
    const std::string trace = dir.file("trace.txt");
    run.snapshot = dir.file("shot.png");
    options.env = {{"PC_CLOCK", "virtual"},   {"PC_DISPLAY", "headless"},
                   {"PC_TRACE", trace},       {"PC_SNAPSHOT", run.snapshot},
                   {"PC_KEYS", setup.keys},   {"PC_COM1", setup.com1},
                   {"PC_COM2", setup.com2},   {"COMSPEC", std::nullopt},
                   {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
    for (const auto& e : setup.extra) options.env.push_back(e);
    options.timeout = std::chrono::milliseconds(setup.timeout_ms);
    options.started = setup.started;
    // On the virtual clock a run waits on nothing: how long it takes is the
    // processor time it needs, however slowly a loaded machine gives it.
    std::optional<std::string> clock;
    for (const auto& e : options.env)
        if (e.name == "PC_CLOCK") clock = e.value;
    if (clock && clock->starts_with("virtual")) {
        constexpr int kBackstop = 4;
        options.cpu_limit = options.timeout;
        options.timeout *= kBackstop;
    }
    run.result = support::run_process(argv, options);
    if (setup.parse_trace) {
        if (auto t = support::TraceFile::read(trace, &run.trace_error)) run.trace = std::move(*t);
    }
    return run;
}

// `text` as a regular expression that matches just it.
inline std::string regex_escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// The moment a line about a device carries: " (14:03:22, 12.345 s into the run)".
inline const char* const kMomentPattern =
    R"( \([0-2][0-9]:[0-5][0-9]:[0-5][0-9], [0-9]+\.[0-9]{3} s into the run\))";

// kelvor and orvane, run as run_program runs them.
inline Run kelvor(const RunSetup& setup, const support::TempDir& dir) {
    return run_program(KELVOR_BIN, setup, dir);
}
inline Run orvane(const RunSetup& setup, const support::TempDir& dir) {
    return run_program(ORVANE_BIN, setup, dir);
}

// The run's first snapshot; a test failure naming the reason when there is none.
inline std::optional<support::Image> snapshot_of(const Run& run) {
    std::string error;
    auto image = support::read_png(run.snapshot, &error);
    EXPECT_TRUE(image) << error;
    return image;
}

// The events named `name` with their arguments joined by blanks, in order.
inline std::vector<std::string> events_of(const support::TraceFile& trace,
                                          const std::string& name) {
    std::vector<std::string> out;
    for (const auto& e : trace.all(name)) {
        std::string line;
        for (const auto& a : e.args) line += (line.empty() ? "" : " ") + a;
        out.push_back(line);
    }
    return out;
}

// The lines of `text` (a program's output) that contain `part`, in order.
inline std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(part) != std::string::npos) found.push_back(line);
    return found;
}

// The event at index i as "name arg arg".
inline std::string event_text(const support::TraceEvent& e) {
    std::string line = e.event;
    for (const auto& a : e.args) line += " " + a;
    return line;
}

}  // namespace runs
