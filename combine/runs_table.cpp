// orvane's runs from a journal, combined.
#include "combine/runs_table.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "pc/text/shown.h"

namespace combine {
namespace {

using pc::json::Value;

// Null stands both for a missing member and for one that is no string. The pointer leads into the
// parsed value, which must outlive it.
const std::string* text_member(const Value& v, const char* key) {
    const Value* m = v.get(key);
    return m && m->is(Value::Kind::string) ? &m->string() : nullptr;
}

// What fed the port, as short as it says enough.
std::string source_of(const Value* source) {
    if (!source) return "?";
    const std::string* kind = text_member(*source, "kind");
    if (!kind) return "?";
    const auto text = [&](const char* key) {
        const std::string* t = text_member(*source, key);
        return t ? *t : std::string();
    };
    if (*kind == "sim") {
        const Value* seed = source->get("seed");
        if (seed && seed->is(Value::Kind::number)) {
            char s[48];
            std::snprintf(s, sizeof s, "sim:seed=%.0f", seed->number());
            return s;
        }
        return "sim";
    }
    if (*kind == "file") return "file:" + text("path");
    // An empty text also stands for a missing member, so a device without a by-id name falls back
    // to its path.
    if (*kind == "device") return text("by_id").empty() ? text("path") : text("by_id");
    return *kind;
}

// "number of trials : 100" gives 100; false when the line is not `label`'s.
bool report_value(const std::string& line, const std::string& label, std::string& value) {
    if (!line.starts_with(label)) return false;
    // The search begins after the label, so whatever padding stands before the colon is passed
    // over.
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
    // Refuses overflow (errno), text without digits, and anything after the number, such as "100 "
    // or "1.5". `out` is then left as it was.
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
    // The last key is left out, since it ended the report. Keys 13, 27, 13 give true; 13, 27 give
    // false, the Escape being the last. Without any 13, `start` is the size and the loop never
    // runs.
    for (std::size_t i = start + 1; i + 1 < k.size(); ++i)
        if (k[i].number() == 27) return true;
    return false;
}

std::string csv_field(const std::string& text) {
    // Quotes are added only where a separator, quote or line break needs them; inside, each quote
    // is doubled, so a"b becomes "a""b".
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

}  // namespace

pc::Result<std::vector<RunRow>> rows_of(const Value& line, bool include_simulated) {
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
    const Value* simulated = source ? source->get("simulated") : nullptr;
    row.simulated = simulated && simulated->boolean();

    std::string trials, dev;
    if (const Value* screen = line.get("screen")) {
        for (const Value& text : screen->items()) {
            if (!text.is(Value::Kind::string)) continue;
            // Kept apart from the results because report_value can change its argument and still
            // return false. When a label appears more than once, the last value found stands.
            std::string value;
            if (report_value(text.string(), "number of trials", value)) trials = value;
            // The space in the label keeps a line that begins with "device" from matching.
            if (report_value(text.string(), "dev ", value)) dev = value;
            if (report_value(text.string(), "Z score", value)) row.z = value;
        }
    }
    // `row.trials` may already be set when `dev` turns out bad, so readers of a row must check
    // `report` before using its figures.
    row.report = whole(trials, row.trials) && whole(dev, row.dev) && !row.z.empty();
    const Value* status = line.get("status");
    const bool by_itself = status && status->is(Value::Kind::number) && status->number() == 0;
    // The first reason that fits wins: a simulated run with an Escape is listed as ended early. A
    // run with a nonzero status is left out here even if its figures were read, and the table
    // still shows them.
    if (!by_itself || !row.report) {
        const std::string* ended = text_member(line, "ended");
        row.left_out = "no report (" + (ended ? *ended : std::string("?")) + ")";
    } else if (escape_before_report(line.get("keys"))) {
        row.left_out = "ended early (Escape)";
    } else if (row.simulated && !include_simulated) {
        row.left_out = "simulated";
    }
    return std::vector<RunRow>{row};
}

Combination combine(const std::vector<RunRow>& rows) {
    Combination c;
    for (const RunRow& r : rows) {
        // The reasons are told apart by the opening words rows_of gives them, and any other reason
        // is counted as simulated. Change the wording there and here together.
        if (r.left_out.starts_with("no report"))
            ++c.no_report;
        else if (r.left_out.starts_with("ended early"))
            ++c.ended_early;
        else if (!r.left_out.empty())
            ++c.simulated;
        if (!r.left_out.empty()) continue;
        ++c.runs;
        c.trials += r.trials;
        c.dev += r.dev;
    }
    // Without trials, z stays 0 and p stays 1, which avoids dividing by zero. With 100 trials and
    // a deviation of 20, z = 20 / 10 = 2 and p = erfc(2 / sqrt(2)), about 0.0455.
    if (c.trials > 0) {
        c.z = double(c.dev) / std::sqrt(double(c.trials));
        c.p = std::erfc(std::fabs(c.z) / std::sqrt(2.0));
    }
    return c;
}

std::string table_text(const std::vector<RunRow>& rows, const Combination& c) {
    std::string out;
    char line[512];
    std::snprintf(line, sizeof line, "%-24s  %-40s  %10s  %8s  %10s\n", "when", "source", "trials",
                  "dev", "Z");
    out += line;
    for (const RunRow& r : rows) {
        const std::string trials = r.report ? std::to_string(r.trials) : "-";
        const std::string dev = r.report ? std::to_string(r.dev) : "-";
        const std::string note = r.left_out.empty() ? "" : r.left_out + ": left out";
        // The widths are minimums, so a long source pushes the later columns right; a row beyond
        // the buffer is cut at its end, where the note is.
        std::snprintf(line, sizeof line, "%-24s  %-40s  %10s  %8s  %10s  %s",
                      pc::shown(r.when).c_str(), pc::shown_path(r.source).c_str(), trials.c_str(),
                      dev.c_str(), r.report ? pc::shown(r.z).c_str() : "-", note.c_str());
        // A run that counts has an empty note, which would leave its row ending in spaces.
        std::string text = line;
        while (!text.empty() && text.back() == ' ') text.pop_back();
        out += text + "\n";
    }
    out += "\n";
    if (c.runs == 0) {
        out += "combined: no run counts\n";
    } else {
        std::snprintf(line, sizeof line,
                      "combined: %d run%s, %lld trials, deviation %lld, Z = %.6f, p = %.6f "
                      "(two-sided)\n",
                      c.runs, c.runs == 1 ? "" : "s", static_cast<long long>(c.trials),
                      static_cast<long long>(c.dev), c.z, c.p);
        out += line;
    }
    std::string left;
    // A count of zero adds nothing, and the comma goes in only before a second or later item, so
    // the "left out" line disappears when no run was left out.
    const auto add = [&left](int n, const std::string& what) {
        if (n == 0) return;
        left += (left.empty() ? "" : ", ") + std::to_string(n) + " " + what;
    };
    add(c.ended_early, "ended early (an Escape before the report)");
    add(c.no_report, "without a report");
    add(c.simulated, "simulated (--include-simulated takes them in)");
    if (!left.empty()) out += "left out: " + left + "\n";
    return out;
}

std::string table_csv(const std::vector<RunRow>& rows, const Combination& c) {
    std::string out = "when,source,trials,dev,z,counts,note\n";
    for (const RunRow& r : rows) {
        out += csv_field(r.when) + "," + csv_field(r.source) + "," +
               (r.report ? std::to_string(r.trials) : "") + "," +
               (r.report ? std::to_string(r.dev) : "") + "," + (r.report ? csv_field(r.z) : "") +
               "," + (r.left_out.empty() ? "yes" : "no") + "," + csv_field(r.left_out) + "\n";
    }
    // The closing row reuses the columns: `counts` holds the number of runs and `note` the
    // p-value. One run of 100 trials with deviation 20 gives
    // "combined,,100,20,2.000000,1,p=0.045500"; with no runs, z and the note stay blank.
    out += "combined,," + std::to_string(c.trials) + "," + std::to_string(c.dev) + "," +
           (c.runs ? fixed(c.z) : "") + "," + std::to_string(c.runs) + "," +
           (c.runs ? "p=" + fixed(c.p) : "") + "\n";
    return out;
}

}  // namespace combine
