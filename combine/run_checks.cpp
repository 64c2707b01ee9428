// The checks that leave a run out, with their reasons, and the rule as it
// is printed with the result.
#include "combine/run_checks.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "combine/journal_values.h"
#include "combine/text_join.h"
#include "pc/text/shown.h"

namespace combine {
namespace {

using pc::json::Value;

std::string count_text(double n) {
    char s[32];
    std::snprintf(s, sizeof s, "%.0f", n);
    return s;
}

// An Escape between the key that started the trials (the first Enter) and
// the one that ended the report (the last key).
bool escape_before_report(const Value* keys) {
    if (!keys) return false;
    const auto& k = keys->items();
    std::size_t start = 0;
    while (start < k.size() && k[start].number() != 13) ++start;
    for (std::size_t i = start + 1; i + 1 < k.size(); ++i)
        if (k[i].number() == 27) return true;
    return false;
}

// The alarms a port's health object holds: every member named "..._alarms"
// that is a nonzero number, or an array (one count a bit) with a nonzero
// element; empty when none.
std::string alarms_of(const Value& health) {
    std::string out;
    const auto add = [&out](const std::string& what) { add_to(out, ", ", what); };
    for (const auto& [name, value] : health.members()) {
        if (!name.ends_with("_alarms")) continue;
        if (value.is(Value::Kind::number) && whole_number(value) && value.number() != 0) {
            add(name + " " + value.number_text());
        } else if (value.is(Value::Kind::array)) {
            const auto& items = value.items();
            for (std::size_t bit = 0; bit < items.size(); ++bit)
                if (whole_number(items[bit]) && items[bit].number() != 0)
                    add(name + " bit " + std::to_string(bit) + " " + items[bit].number_text());
        }
    }
    return out;
}

// The fields of a port the rule reads that are no whole number: "field lost
// is not a whole number (\"1\")"; empty when all are (or absent).
std::string bad_fields_of(const Value& port) {
    std::string out;
    const auto bad = [&out](const std::string& name, const Value& value) {
        add_to(out, ", ", "field " + name + " is not a whole number (" + shown_value(value) + ")");
    };
    for (const char* key : {"received", "receive_reads", "receive_reads_no_new", "lost"}) {
        const Value* m = port.get(key);
        if (m && !whole_number(*m)) bad(key, *m);
    }
    const Value* health = port.get("health");
    if (!health) return out;
    for (const auto& [name, value] : health->members()) {
        if (!name.ends_with("_alarms")) continue;
        bool fine = whole_number(value);
        if (value.is(Value::Kind::array)) {
            fine = true;
            for (const Value& item : value.items()) fine = fine && whole_number(item);
        }
        if (!fine) bad("health." + name, value);
    }
    return out;
}

// The facts of the ports that leave a run out: no data, fields that cannot be
// read, alarms, stale reads.
void check_ports(const Value* ports, std::vector<Reason>& found) {
    if (!ports) return;
    double received = 0;
    bool any_received = false;
    std::string alarms, stale, fields;
    for (const Value& port : ports->items()) {
        const std::string label = pc::shown(text_or_empty(port, "port")) + ": ";
        const std::string bad = bad_fields_of(port);
        if (!bad.empty()) add_to(fields, "; ", label + bad);
        const double got = count_member(port, "received");
        if (got >= 0) {
            received += got;
            any_received = true;
        }
        if (const Value* health = port.get("health")) {
            const std::string a = alarms_of(*health);
            if (!a.empty()) add_to(alarms, "; ", label + a);
        }
        const double no_new = count_member(port, "receive_reads_no_new");
        const double reads = count_member(port, "receive_reads");
        const double lost = count_member(port, "lost");
        std::string s;
        if (no_new > 0)
            s = count_text(no_new) + " of " + count_text(reads) + " reads found no new byte";
        if (lost > 0)
            add_to(s, ", ", "device lost " + count_text(lost) + (lost == 1 ? " time" : " times"));
        if (!s.empty()) add_to(stale, "; ", label + s);
    }
    if (any_received && received == 0) found.push_back({Kind::no_data, "read no data"});
    if (!fields.empty()) found.push_back({Kind::bad_field, fields});
    if (!alarms.empty()) found.push_back({Kind::alarm, "health alarm (" + alarms + ")"});
    if (!stale.empty()) found.push_back({Kind::stale, stale});
}

// The report's Z against dev / sqrt(N), within half a unit of its last
// printed digit and the rounding of the double it was printed from.
void check_z(const RunRow& row, std::vector<Reason>& found) {
    const long double z =
        static_cast<long double>(row.dev) / std::sqrt(static_cast<long double>(row.trials));
    char* end = nullptr;
    const double printed = std::strtod(row.z.c_str(), &end);
    const bool number = end != row.z.c_str() && !*end && std::isfinite(printed);
    const std::size_t point = row.z.find('.');
    const std::size_t decimals = point == std::string::npos ? 0 : row.z.size() - point - 1;
    const long double allowed = 0.5L * std::pow(10.0L, -static_cast<long double>(decimals)) +
                                std::fabs(z) * 1e-15L + 1e-12L;
    if (number && std::fabs(static_cast<long double>(printed) - z) <= allowed) return;
    char text[160];
    std::snprintf(text, sizeof text, "Z score %s is not dev / sqrt(N) = %.6Lf",
                  pc::shown(row.z, 40).c_str(), z);
    found.push_back({Kind::bad_z, text});
}

// The report's figures against what a walk of ±1 steps can give.
void check_figures(const RunRow& row, std::vector<Reason>& found) {
    if (row.trials <= 0) {
        found.push_back({Kind::bad_trials, "N <= 0 (" + std::to_string(row.trials) + " trials)"});
        return;
    }
    if (row.dev > row.trials || row.dev < -row.trials)
        found.push_back({Kind::bad_deviation, "deviation " + std::to_string(row.dev) + " beyond " +
                                                  std::to_string(row.trials) + " trials"});
    else if ((row.dev & 1) != (row.trials & 1))
        found.push_back({Kind::bad_deviation, "deviation " + std::to_string(row.dev) +
                                                  " of the wrong parity for " +
                                                  std::to_string(row.trials) + " trials"});
    else
        check_z(row, found);
}

bool same_recording(const Recording& a, const Recording& b, bool& by_path) {
    by_path = a.sha256.empty() || b.sha256.empty();
    if (!by_path) return a.sha256 == b.sha256;
    return a.path == b.path && a.size == b.size;
}

}  // namespace

void check_line(const Value& line, const ReportLines& report, RunRow& row) {
    // A run that ended by itself (its report drawn) may still end with a
    // status of its own: no data, a health alarm, an output left incomplete.
    const std::string* ended = text_member(line, "ended");
    const Value* status = line.get("status");
    const bool by_itself = ended
                               ? *ended == "program end"
                               : status && status->is(Value::Kind::number) && status->number() == 0;
    if (!by_itself)
        row.found.push_back({Kind::no_report,
                             "no report (" + (ended ? pc::shown(*ended) : std::string("?")) + ")"});
    else if (!report.all_there())
        row.found.push_back({Kind::no_report, "no report"});
    else if (!row.report)
        row.found.push_back({Kind::no_report, "report not readable (number of trials " +
                                                  pc::shown(report.trials) + ", dev " +
                                                  pc::shown(report.dev) + ")"});
    else if (escape_before_report(line.get("keys")))
        row.found.push_back({Kind::ended_early, "ended early (Escape)"});
    // An early end's report counts the trials asked for: its figures are
    // not the walk's, and the reason is said already.
    const bool walk_figures = row.report && row.found.empty();
    check_ports(line.get("ports"), row.found);
    if (walk_figures) check_figures(row, row.found);
    const Value* source = first_source(line);
    const Value* simulated = source ? source->get("simulated") : nullptr;
    if (simulated && !simulated->is(Value::Kind::boolean))
        row.found.push_back({Kind::bad_field, "field simulated is not true or false (" +
                                                  shown_value(*simulated) + ")"});
    else if (simulated && simulated->boolean())
        row.found.push_back({Kind::simulated, "simulated"});
}

bool Include::takes(Kind kind) const {
    return (kind == Kind::simulated && simulated) || (kind == Kind::replay && replays) ||
           (kind == Kind::alarm && alarms) || (kind == Kind::stale && stale);
}

void apply_rule(std::vector<RunRow>& rows, const Include& include) {
    std::map<std::string, std::string> lines_seen;  // a line's text: where it came first
    std::vector<const RunRow*> replays_counted;
    for (RunRow& row : rows) {
        row.left_out.clear();
        const auto [first, fresh] = lines_seen.emplace(row.text, where(row));
        if (!fresh) {
            // The same file named twice meets its own lines again, at the
            // same places: the reason says so rather than name the line itself.
            row.left_out.push_back(
                {Kind::duplicate,
                 "duplicate of " + first->second +
                     (first->second == where(row) ? " (the same file named twice)" : "")});
            continue;
        }
        for (const Reason& r : row.found)
            if (!include.takes(r.kind)) row.left_out.push_back(r);
        if (!row.recording) continue;
        if (!include.replays) {
            for (const RunRow* counted : replays_counted) {
                bool by_path = false;
                if (!same_recording(*row.recording, *counted->recording, by_path)) continue;
                row.left_out.push_back(
                    {Kind::replay, "replay of the recording counted at " + where(*counted) +
                                       (by_path ? " (same path and size; no SHA-256 journalled)"
                                                : " (same SHA-256)")});
                break;
            }
        }
        if (row.counts()) replays_counted.push_back(&row);
    }
}

std::string rule_text(const Include& include, std::size_t width) {
    const std::string rule =
        "rule: a run counts when it ended by itself with its report and no Escape during its "
        "trials, read data, has whole numbers in the fields the rule reads, N > 0 trials, a "
        "deviation |dev| <= N of N's parity and a Z that is dev / sqrt(N), is no duplicate of an "
        "earlier run, is no replay of a recording already counted (the same "
        "SHA-256, or the same path and size where none was journalled), raised no health "
        "alarm, read a new byte at every trial with its device never lost, and is not "
        "simulated";
    std::string in;
    const auto add = [&in](bool on, const char* what) {
        if (on) add_to(in, ", ", what);
    };
    add(include.replays, "replays of a recording already counted (--include-replays)");
    add(include.alarms, "runs with a health alarm (--include-alarms)");
    add(include.stale, "runs with reads that found no new byte or a device lost (--include-stale)");
    add(include.simulated, "simulated runs (--include-simulated)");
    return wrapped(rule, width) + wrapped("taken back in: " + (in.empty() ? "nothing" : in), width);
}

}  // namespace combine
