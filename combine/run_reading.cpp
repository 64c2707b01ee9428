// Reading a journal line into a run: when it started, what fed the port,
// the report's figures and the line's canonical text; what the line shows
// against the run is run_checks.h's.
#include <cerrno>
#include <cstdlib>

#include "combine/journal_values.h"
#include "combine/run_checks.h"
#include "combine/runs_table.h"

namespace combine {
namespace {

using pc::json::Value;

// What fed the port, as short as it says enough; a seed exactly as written.
std::string source_of(const Value* source) {
    // "?" stands for a line without ports, without a source, or whose source has no kind in text.
    if (!source) return "?";
    const std::string* kind = text_member(*source, "kind");
    if (!kind) return "?";
    if (*kind == "sim") {
        const Value* seed = source->get("seed");
        // The seed's own digits are used, since a large one would lose its last digits as a
        // double.
        if (seed && seed->is(Value::Kind::number)) return "sim:seed=" + seed->number_text();
        return "sim";
    }
    if (*kind == "file") return "file:" + text_or_empty(*source, "path");
    if (*kind == "device") {
        const std::string by_id = text_or_empty(*source, "by_id");
        // The path is shown only when there is no by_id; with neither, the source is empty text.
        return by_id.empty() ? text_or_empty(*source, "path") : by_id;
    }
    return *kind;
}

// Only a source of kind "file" gives a recording; for others the empty result makes apply_rule
// pass over the replay check.
std::optional<Recording> recording_of(const Value* source) {
    if (!source) return std::nullopt;
    const std::string* kind = text_member(*source, "kind");
    if (!kind || *kind != "file") return std::nullopt;
    Recording r;
    r.path = text_or_empty(*source, "path");
    r.sha256 = text_or_empty(*source, "sha256");
    const double size = count_member(*source, "size");
    // An absent or fractional size leaves the field at its default. It matters only when one of
    // two recordings has no SHA-256, as they are then compared by path and size.
    if (size >= 0) r.size = static_cast<std::int64_t>(size);
    return r;
}

// "number of trials : 100" gives "100"; false when the line is not `label`'s.
bool report_value(const std::string& line, const std::string& label, std::string& value) {
    // The label must start the line. "dev " carries its blank so that "dev : 10" matches and
    // "device: x" does not.
    if (!line.starts_with(label)) return false;
    const auto colon = line.find(':', label.size());
    if (colon == std::string::npos) return false;
    value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // A label with nothing after the colon is no match, so the caller keeps the value it found
    // before.
    return !value.empty();
}

// Takes the text only if the whole of it is a number that fits: "12x", "100 " with its trailing
// blank and an overflow are all refused, with `out` left alone.
bool whole(const std::string& text, std::int64_t& out) {
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would spoil
    // a good number.
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno || end == text.c_str() || *end) return false;
    out = v;
    return true;
}

}  // namespace

pc::Result<std::vector<RunRow>> rows_of(const Value& line) {
    if (!line.is(Value::Kind::object)) return pc::fail("not a journal's run (no JSON object)");
    const std::string* program = text_member(line, "program");
    const std::string* start = text_member(line, "start");
    if (!program || !start) return pc::fail("not a journal's run (no program or start)");
    // Another program's run is no fault: an empty list tells read_journal to pass over it without
    // calling the line skipped.
    if (*program != "orvane") return std::vector<RunRow>{};
    RunRow row;
    row.when = *start;
    const Value* source = first_source(line);
    row.source = source_of(source);
    row.recording = recording_of(source);

    ReportLines report;
    if (const Value* screen = line.get("screen")) {
        for (const Value& text : screen->items()) {
            if (!text.is(Value::Kind::string)) continue;
            std::string value;
            // Each match overwrites the one before, so the lowest line on the screen wins.
            if (report_value(text.string(), "number of trials", value)) report.trials = value;
            if (report_value(text.string(), "dev ", value)) report.dev = value;
            if (report_value(text.string(), "Z score", value)) report.z = value;
        }
    }
    row.z = report.z;
    // The && stops at the first failure, so trials may be set while dev is not; both are to be
    // used only when `report` is true.
    row.report =
        report.all_there() && whole(report.trials, row.trials) && whole(report.dev, row.dev);
    // Needs the figures and `report` set above, as it checks them and adds its reasons to the row.
    check_line(line, report, row);
    // apply_rule finds duplicates by this text. It holds nothing of the file or line number, so a
    // run copied into another journal is still recognised.
    canonical(line, row.text);
    return std::vector<RunRow>{row};
}

}  // namespace combine
