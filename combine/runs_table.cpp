// The runs and their combination as a table for a terminal, and as CSV for
// a spreadsheet: one row a run, or the combined figures.
#include "combine/runs_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "combine/text_join.h"
#include "pc/text/shown.h"

namespace combine {
namespace {

// Quotes are added only when a comma, quote or line break would split the field, and inner quotes
// are doubled: a"b becomes "a""b".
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
    // Without a report the cell stays empty.
    if (!r.report) return "";
    char* end = nullptr;
    const double z = std::strtod(r.z.c_str(), &end);
    // Something must have been parsed, nothing may follow it, and "inf" or "nan" do not pass. So
    // "1.96" is kept exactly as printed, while "1.96x" gives an empty cell.
    return end != r.z.c_str() && !*end && std::isfinite(z) ? r.z : "";
}

}  // namespace

std::string where(const RunRow& r) { return r.file + ":" + std::to_string(r.line); }

std::string reasons_text(const RunRow& r) {
    std::string out;
    for (const Reason& reason : r.left_out) add_to(out, "; ", reason.text);
    return out;
}

// The words are also the source of summary_csv()'s column names, so changing one renames a column
// there.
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

std::string table_text(const std::vector<RunRow>& rows, const Combination& c,
                       const Include& include) {
    std::string out = rule_text(include) + "\n";
    // Starts at the length of the heading "where". The widths are measured on the text as it will
    // be printed, in a pass before the first line, so the columns line up.
    std::size_t where_width = 5;
    for (const RunRow& r : rows)
        where_width = std::max(where_width, pc::shown_path(where(r)).size());
    char line[1024];
    std::snprintf(line, sizeof line, "%-*s  %-24s  %-40s  %10s  %8s  %10s\n",
                  static_cast<int>(where_width), "where", "when", "source", "trials", "dev", "Z");
    out += line;
    for (const RunRow& r : rows) {
        // A dash tells a missing report from a real zero.
        const std::string trials = r.report ? std::to_string(r.trials) : "-";
        const std::string dev = r.report ? std::to_string(r.dev) : "-";
        const std::string note = r.counts() ? "" : "left out: " + pc::shown(reasons_text(r), 512);
        std::snprintf(line, sizeof line, "%-*s  %-24s  %-40s  %10s  %8s  %10s  %s",
                      static_cast<int>(where_width), pc::shown_path(where(r)).c_str(),
                      pc::shown(r.when).c_str(), pc::shown_path(r.source).c_str(), trials.c_str(),
                      dev.c_str(), r.report ? pc::shown(r.z).c_str() : "-", note.c_str());
        // A run that counts has an empty note, which leaves the separating spaces at the end of
        // the line.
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
        // One word for each reason, so a kind can repeat here, unlike in the counts of combine().
        // The words hold no comma or quote and need no quoting; the detailed texts can, so they go
        // through csv_field().
        std::string kinds;
        for (const Reason& reason : r.left_out) add_to(kinds, " ", kind_word(reason.kind));
        out += csv_field(r.file) + "," + std::to_string(r.line) + "," + csv_field(r.when) + "," +
               csv_field(r.source) + "," + (r.report ? std::to_string(r.trials) : "") + "," +
               (r.report ? std::to_string(r.dev) : "") + "," + z_number(r) + "," +
               (r.counts() ? "1" : "0") + "," + kinds + "," + csv_field(reasons_text(r)) + "\n";
    }
    return out;
}

// One header line and one data line, built side by side so that names and values stay in the same
// order.
std::string summary_csv(const Combination& c) {
    std::string head = "runs,trials,deviation,z,p,runs_left_out,skipped_lines";
    // Z and p are empty when no run counts, while the sums are written as 0.
    std::string row = std::to_string(c.runs) + "," + whole_text(c.trials) + "," +
                      whole_text(c.dev) + "," + (c.runs ? fixed(c.z) : "") + "," +
                      (c.runs ? fixed(c.p) : "") + "," + std::to_string(c.runs_left_out) + "," +
                      std::to_string(c.skipped_lines);
    // The index is cast to a Kind, so the enumerators must run from 0 to kKinds - 1 without gaps.
    // All kinds get a column even at zero, which keeps the layout the same for any input.
    for (int k = 0; k < kKinds; ++k) {
        std::string word = kind_word(static_cast<Kind>(k));
        // Hyphens become underscores to match the other column names: "bad-z" gives
        // left_out_bad_z.
        std::replace(word.begin(), word.end(), '-', '_');
        head += ",left_out_" + word;
        row += "," + std::to_string(c.left_out[k]);
    }
    return head + "\n" + row + "\n";
}

}  // namespace combine
