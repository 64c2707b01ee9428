// orvane's runs from a journal, checked and combined.
#include "combine/runs_table.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "pc/text/shown.h"

namespace combine {
namespace {

using pc::json::Value;

const std::string* text_member(const Value& v, const char* key) {
    const Value* m = v.get(key);
    return m && m->is(Value::Kind::string) ? &m->string() : nullptr;
}

std::string text_or_empty(const Value& v, const char* key) {
    const std::string* t = text_member(v, key);
    return t ? *t : std::string();
}

bool whole_number(const Value& v) {
    if (!v.is(Value::Kind::number)) return false;
    const double n = v.number();
    return std::isfinite(n) && n >= 0 && std::floor(n) == n;
}

// A count the journal wrote (received, receive_reads, lost); -1 when absent
// or no whole number.
double count_member(const Value& v, const char* key) {
    const Value* m = v.get(key);
    return m && whole_number(*m) ? m->number() : -1;
}

// The value as its JSON, written briefly.
std::string shown_value(const Value& v) {
    if (v.is(Value::Kind::string)) return pc::json::quote(v.string());
    if (v.is(Value::Kind::number)) return v.number_text();
    if (v.is(Value::Kind::boolean)) return v.boolean() ? "true" : "false";
    if (v.is(Value::Kind::null)) return "null";
    return v.is(Value::Kind::array) ? "an array" : "an object";
}

// One JSON text for every writing of the same value: members in name order,
// no blanks, strings escaped one way, a number by its value (a whole one as
// written, so that 64-bit figures stay exact). The recursion is as deep as
// the parsed value, which the reader bounds.
// NOLINTNEXTLINE(misc-no-recursion)
void canonical(const Value& v, std::string& out) {
    switch (v.kind()) {
        case Value::Kind::null: out += "null"; return;
        case Value::Kind::boolean: out += v.boolean() ? "true" : "false"; return;
        case Value::Kind::string: out += pc::json::quote(v.string()); return;
        case Value::Kind::number: {
            const std::string& t = v.number_text();
            const bool integer =
                !t.empty() && t.find_first_not_of("-0123456789") == std::string::npos;
            out += integer && t != "-0" ? t : pc::json::number(v.number());
            return;
        }
        case Value::Kind::array: {
            out += '[';
            for (std::size_t i = 0; i < v.items().size(); ++i) {
                if (i) out += ',';
                canonical(v.items()[i], out);
            }
            out += ']';
            return;
        }
        case Value::Kind::object: {
            std::vector<const std::pair<std::string, Value>*> members;
            for (const auto& m : v.members()) members.push_back(&m);
            std::stable_sort(members.begin(), members.end(),
                             [](const auto* a, const auto* b) { return a->first < b->first; });
            out += '{';
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (i) out += ',';
                out += pc::json::quote(members[i]->first) + ':';
                canonical(members[i]->second, out);
            }
            out += '}';
            return;
        }
    }
}

// `item` added to a list of `separator`-separated items.
void add_to(std::string& list, const char* separator, const std::string& item) {
    if (!list.empty()) list += separator;
    list += item;
}

std::string count_text(double n) {
    char s[32];
    std::snprintf(s, sizeof s, "%.0f", n);
    return s;
}

// What fed the port, as short as it says enough; a seed exactly as written.
std::string source_of(const Value* source) {
    if (!source) return "?";
    const std::string* kind = text_member(*source, "kind");
    if (!kind) return "?";
    if (*kind == "sim") {
        const Value* seed = source->get("seed");
        if (seed && seed->is(Value::Kind::number)) return "sim:seed=" + seed->number_text();
        return "sim";
    }
    if (*kind == "file") return "file:" + text_or_empty(*source, "path");
    if (*kind == "device") {
        const std::string by_id = text_or_empty(*source, "by_id");
        return by_id.empty() ? text_or_empty(*source, "path") : by_id;
    }
    return *kind;
}

std::optional<Recording> recording_of(const Value* source) {
    if (!source) return std::nullopt;
    const std::string* kind = text_member(*source, "kind");
    if (!kind || *kind != "file") return std::nullopt;
    Recording r;
    r.path = text_or_empty(*source, "path");
    r.sha256 = text_or_empty(*source, "sha256");
    const double size = count_member(*source, "size");
    if (size >= 0) r.size = static_cast<std::int64_t>(size);
    return r;
}

// "number of trials : 100" gives "100"; false when the line is not `label`'s.
bool report_value(const std::string& line, const std::string& label, std::string& value) {
    if (!line.starts_with(label)) return false;
    const auto colon = line.find(':', label.size());
    if (colon == std::string::npos) return false;
    value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    return !value.empty();
}

bool whole(const std::string& text, std::int64_t& out) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno || end == text.c_str() || *end) return false;
    out = v;
    return true;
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

std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string fixed(double v) {
    char s[48];
    std::snprintf(s, sizeof s, "%.6f", v);
    return s;
}

// The printed Z score when it is a finite number, for a numeric column.
std::string z_number(const RunRow& r) {
    if (!r.report) return "";
    char* end = nullptr;
    const double z = std::strtod(r.z.c_str(), &end);
    return end != r.z.c_str() && !*end && std::isfinite(z) ? r.z : "";
}

// `text` in lines of at most `width`, broken at blanks, the later ones indented.
std::string wrapped(const std::string& text, std::size_t width) {
    std::string out, line;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line = "  ";
        } else if (!line.empty() && line != "  ") {
            line += ' ';
        }
        line += word;
        at = end + 1;
    }
    return out + line + "\n";
}

// What the summary says of the runs left out for each kind.
const char* kind_summary(Kind kind) {
    switch (kind) {
        case Kind::no_report: return "without a report";
        case Kind::ended_early: return "ended early (an Escape before the report)";
        case Kind::no_data: return "read no data";
        case Kind::bad_field: return "with a field that is no whole number";
        case Kind::bad_trials: return "with N <= 0";
        case Kind::bad_deviation: return "with a deviation no walk of N steps gives";
        case Kind::bad_z: return "with a Z that is not dev / sqrt(N)";
        case Kind::duplicate: return "duplicating an earlier line";
        case Kind::replay:
            return "replaying a recording already counted (--include-replays takes them in)";
        case Kind::alarm: return "with a health alarm (--include-alarms takes them in)";
        case Kind::stale:
            return "with reads that found no new byte or a device lost (--include-stale takes "
                   "them in)";
        case Kind::simulated: return "simulated (--include-simulated takes them in)";
    }
    return "?";
}

}  // namespace

std::string where(const RunRow& r) { return r.file + ":" + std::to_string(r.line); }

std::string reasons_text(const RunRow& r) {
    std::string out;
    for (const Reason& reason : r.left_out) add_to(out, "; ", reason.text);
    return out;
}

std::string whole_text(Wide value) {
    if (value == 0) return "0";
    const bool negative = value < 0;
    std::string digits;
    while (value != 0) {
        const int d = static_cast<int>(value % 10);
        digits += char('0' + (negative ? -d : d));
        value /= 10;
    }
    if (negative) digits += '-';
    std::reverse(digits.begin(), digits.end());
    return digits;
}

const char* kind_word(Kind kind) {
    switch (kind) {
        case Kind::no_report: return "no-report";
        case Kind::ended_early: return "ended-early";
        case Kind::no_data: return "no-data";
        case Kind::bad_field: return "bad-field";
        case Kind::bad_trials: return "bad-trials";
        case Kind::bad_deviation: return "bad-deviation";
        case Kind::bad_z: return "bad-z";
        case Kind::duplicate: return "duplicate";
        case Kind::replay: return "replay";
        case Kind::alarm: return "alarm";
        case Kind::stale: return "stale";
        case Kind::simulated: return "simulated";
    }
    return "?";
}

bool Include::takes(Kind kind) const {
    return (kind == Kind::simulated && simulated) || (kind == Kind::replay && replays) ||
           (kind == Kind::alarm && alarms) || (kind == Kind::stale && stale);
}

pc::Result<std::vector<RunRow>> rows_of(const Value& line) {
    if (!line.is(Value::Kind::object)) return pc::fail("not a journal's run (no JSON object)");
    const std::string* program = text_member(line, "program");
    const std::string* start = text_member(line, "start");
    if (!program || !start) return pc::fail("not a journal's run (no program or start)");
    if (*program != "orvane") return std::vector<RunRow>{};
    RunRow row;
    row.when = *start;
    const Value* ports = line.get("ports");
    const Value* source =
        ports && !ports->items().empty() ? ports->items()[0].get("source") : nullptr;
    row.source = source_of(source);
    row.recording = recording_of(source);
    const Value* simulated = source ? source->get("simulated") : nullptr;

    std::string trials, dev;
    if (const Value* screen = line.get("screen")) {
        for (const Value& text : screen->items()) {
            if (!text.is(Value::Kind::string)) continue;
            std::string value;
            if (report_value(text.string(), "number of trials", value)) trials = value;
            if (report_value(text.string(), "dev ", value)) dev = value;
            if (report_value(text.string(), "Z score", value)) row.z = value;
        }
    }
    const bool lines = !trials.empty() && !dev.empty() && !row.z.empty();
    row.report = lines && whole(trials, row.trials) && whole(dev, row.dev);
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
    else if (!lines)
        row.found.push_back({Kind::no_report, "no report"});
    else if (!row.report)
        row.found.push_back({Kind::no_report, "report not readable (number of trials " +
                                                  pc::shown(trials) + ", dev " + pc::shown(dev) +
                                                  ")"});
    else if (escape_before_report(line.get("keys")))
        row.found.push_back({Kind::ended_early, "ended early (Escape)"});
    // An early end's report counts the trials asked for: its figures are
    // not the walk's, and the reason is said already.
    const bool walk_figures = row.report && row.found.empty();
    check_ports(ports, row.found);
    if (walk_figures) check_figures(row, row.found);
    if (simulated && !simulated->is(Value::Kind::boolean))
        row.found.push_back({Kind::bad_field, "field simulated is not true or false (" +
                                                  shown_value(*simulated) + ")"});
    else if (simulated && simulated->boolean())
        row.found.push_back({Kind::simulated, "simulated"});
    canonical(line, row.text);
    return std::vector<RunRow>{row};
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

Combination combine(const std::vector<RunRow>& rows, int skipped_lines) {
    Combination c;
    c.skipped_lines = skipped_lines;
    for (const RunRow& r : rows) {
        if (!r.counts()) {
            ++c.runs_left_out;
            bool seen[kKinds] = {};
            for (const Reason& reason : r.left_out) seen[static_cast<int>(reason.kind)] = true;
            for (int k = 0; k < kKinds; ++k) c.left_out[k] += seen[k];
            continue;
        }
        ++c.runs;
        c.trials += r.trials;
        c.dev += r.dev;
    }
    if (c.trials > 0) {
        const long double z =
            static_cast<long double>(c.dev) / std::sqrt(static_cast<long double>(c.trials));
        c.z = static_cast<double>(z);
        c.p = std::erfc(std::fabs(c.z) / std::sqrt(2.0));
    }
    return c;
}

std::string combined_text(const Combination& c) {
    if (c.runs == 0) return "combined: no run counts";
    char line[256];
    std::snprintf(line, sizeof line,
                  "combined: %d run%s, %s trials, deviation %s, Z = %.6f, p = %.6f (two-sided)",
                  c.runs, c.runs == 1 ? "" : "s", whole_text(c.trials).c_str(),
                  whole_text(c.dev).c_str(), c.z, c.p);
    return line;
}

std::string left_out_text(const Combination& c) {
    if (c.runs_left_out == 0) return "";
    std::string left;
    for (int k = 0; k < kKinds; ++k)
        if (c.left_out[k] > 0)
            add_to(left, ", ",
                   std::to_string(c.left_out[k]) + " " + kind_summary(static_cast<Kind>(k)));
    return "left out: " + std::to_string(c.runs_left_out) +
           (c.runs_left_out == 1 ? " run: " : " runs: ") + left;
}

std::string skipped_text(const Combination& c) {
    if (c.skipped_lines == 0) return "";
    return "skipped: " + std::to_string(c.skipped_lines) +
           (c.skipped_lines == 1 ? " line that is no run" : " lines that are no run");
}

std::string table_text(const std::vector<RunRow>& rows, const Combination& c,
                       const Include& include) {
    std::string out = rule_text(include) + "\n";
    std::size_t where_width = 5;
    for (const RunRow& r : rows)
        where_width = std::max(where_width, pc::shown_path(where(r)).size());
    char line[1024];
    std::snprintf(line, sizeof line, "%-*s  %-24s  %-40s  %10s  %8s  %10s\n",
                  static_cast<int>(where_width), "where", "when", "source", "trials", "dev", "Z");
    out += line;
    for (const RunRow& r : rows) {
        const std::string trials = r.report ? std::to_string(r.trials) : "-";
        const std::string dev = r.report ? std::to_string(r.dev) : "-";
        const std::string note = r.counts() ? "" : "left out: " + pc::shown(reasons_text(r), 512);
        std::snprintf(line, sizeof line, "%-*s  %-24s  %-40s  %10s  %8s  %10s  %s",
                      static_cast<int>(where_width), pc::shown_path(where(r)).c_str(),
                      pc::shown(r.when).c_str(), pc::shown_path(r.source).c_str(), trials.c_str(),
                      dev.c_str(), r.report ? pc::shown(r.z).c_str() : "-", note.c_str());
        std::string text = line;
        while (!text.empty() && text.back() == ' ') text.pop_back();
        out += text + "\n";
    }
    out += "\n" + combined_text(c) + "\n";
    const std::string left = left_out_text(c);
    if (!left.empty()) out += wrapped(left, 88);
    const std::string skipped = skipped_text(c);
    if (!skipped.empty()) out += skipped + "\n";
    return out;
}

std::string runs_csv(const std::vector<RunRow>& rows) {
    std::string out = "file,line,start,source,trials,deviation,z,counts,reasons,detail\n";
    for (const RunRow& r : rows) {
        std::string kinds;
        for (const Reason& reason : r.left_out) add_to(kinds, " ", kind_word(reason.kind));
        out += csv_field(r.file) + "," + std::to_string(r.line) + "," + csv_field(r.when) + "," +
               csv_field(r.source) + "," + (r.report ? std::to_string(r.trials) : "") + "," +
               (r.report ? std::to_string(r.dev) : "") + "," + z_number(r) + "," +
               (r.counts() ? "1" : "0") + "," + kinds + "," + csv_field(reasons_text(r)) + "\n";
    }
    return out;
}

std::string summary_csv(const Combination& c) {
    std::string head = "runs,trials,deviation,z,p,runs_left_out,skipped_lines";
    std::string row = std::to_string(c.runs) + "," + whole_text(c.trials) + "," +
                      whole_text(c.dev) + "," + (c.runs ? fixed(c.z) : "") + "," +
                      (c.runs ? fixed(c.p) : "") + "," + std::to_string(c.runs_left_out) + "," +
                      std::to_string(c.skipped_lines);
    for (int k = 0; k < kKinds; ++k) {
        std::string word = kind_word(static_cast<Kind>(k));
        std::replace(word.begin(), word.end(), '-', '_');
        head += ",left_out_" + word;
        row += "," + std::to_string(c.left_out[k]);
    }
    return head + "\n" + row + "\n";
}

}  // namespace combine
