// orvane's runs in a journal (PC_JOURNAL, pc/output/journal.h), checked by
// one rule and combined: each run's report (trials, deviation, Z score) from
// the texts its screen showed last, and the runs that count taken together,
// Z = sum(dev) / sqrt(sum(N)), with its two-sided p-value, the sums exact.
//
// The rule is fixed before any run is read, and printed with the result
// (rule_text()). A run is left out, with each reason that applies, when
//   no-report      it did not end by itself (a signal, a device not available,
//                  keys that ran out) or its report is missing or unreadable;
//   ended-early    an Escape came between the key that started the trials and
//                  the one that ended the report: the report counts the trials
//                  asked for, not those made;
//   no-data        its port received no byte at all;
//   bad-field      a count or alarm the rule reads (received, receive_reads,
//                  receive_reads_no_new, lost, a health "..._alarms") is no
//                  whole number, or "simulated" is not true or false: a
//                  run is never taken for clean on a field it cannot read;
//   bad-trials     N <= 0;
//   bad-deviation  |dev| > N, or dev and N of different parity (each trial
//                  adds +1 or -1, so a walk of N steps ends at N's parity);
//   bad-z          the report's Z differs from dev / sqrt(N) by more than its
//                  last printed digit (and a double's rounding) allow;
//   duplicate      the same run came earlier: the same parsed line, however
//                  spaced or escaped (the same file named twice says so);
//   replay         a replay of a recording that a counted run already replayed
//                  (the same SHA-256; by path and size where a journal line
//                  has no SHA-256, and the reason says so);
//   alarm          a health test of its source raised an alarm;
//   stale          a read found no new byte (receive_reads_no_new) or the
//                  device went away during the run (lost);
//   simulated      its bytes were made up by the stand-in PC (sim, script).
// The last four kinds can be taken back in (Include); the others never: their
// figures are absent, wrong or impossible, or a duplicate adds no
// information. The sums are 128-bit, exact for any 64-bit figures, so no run
// is left out for the size of its figures.
//
// A line is read into a run in run_reading.cpp, checked in run_checks.cpp,
// summed in run_sums.cpp and shown as a table or CSV in runs_table.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pc/base/result.h"
#include "pc/json/json.h"

namespace combine {

// Exact sums of 64-bit figures.
__extension__ typedef __int128 Wide;
std::string whole_text(Wide value);

enum class Kind {
    no_report,
    ended_early,
    no_data,
    bad_field,
    bad_trials,
    bad_deviation,
    bad_z,
    duplicate,
    replay,
    alarm,
    stale,
    simulated,
};
constexpr int kKinds = 12;

// "no-report", "ended-early", ...: the kind's word in a CSV column.
const char* kind_word(Kind kind);

struct Reason {
    Kind kind;
    std::string text;  // "duplicate of runs.jsonl:3"
};

// A replayed recording, as the journal identifies it.
struct Recording {
    std::string path, sha256;  // sha256 empty when the journal has none
    std::int64_t size = -1;
};

struct RunRow {
    std::string file;  // the journal, as shown
    int line = 0;
    std::string text;     // the parsed line written canonically, for spotting a duplicate
    std::string when;     // the run's start, as the journal has it
    std::string source;   // what fed the port, short: "sim:seed=7", a device's by-id name
    bool report = false;  // the three report lines were there and readable
    std::int64_t trials = 0, dev = 0;
    std::string z;                       // the Z score as the program printed it
    std::vector<Reason> found;           // what the line itself shows, before the rule
    std::optional<Recording> recording;  // the replay's recording, when it is one
    std::vector<Reason> left_out;        // why it does not count (after the rule); empty: counts
    bool counts() const { return left_out.empty(); }
};

// The kinds a researcher takes back in.
struct Include {
    bool simulated = false, replays = false, alarms = false, stale = false;
    bool takes(Kind kind) const;
};

// The row of an orvane run's journal line; nothing (no error) for another
// program's line, an error for a line that is no run.
pc::Result<std::vector<RunRow>> rows_of(const pc::json::Value& line);

// The rule applied to the rows in the order read: each row's left_out.
void apply_rule(std::vector<RunRow>& rows, const Include& include);

// The rule as printed with the result, naming what `include` takes back in:
// two sentences, each ending in a newline, broken into lines of `width`.
std::string rule_text(const Include& include, std::size_t width = 88);

struct Combination {
    int runs = 0;
    Wide trials = 0, dev = 0;
    double z = 0, p = 1;
    int left_out[kKinds] = {};  // runs left out with each kind among their reasons
    int runs_left_out = 0;
    int skipped_lines = 0;  // journal lines that were no run
};

// The runs that count, taken together.
Combination combine(const std::vector<RunRow>& rows, int skipped_lines);

// "runs.jsonl:3"; the reasons a row is left out, "; " between them.
std::string where(const RunRow& r);
std::string reasons_text(const RunRow& r);

// "combined: 3 runs, 3000 trials, ...", "left out: 2 runs: 1 ended early ...",
// "skipped: 4 lines that are no run": each one line, the last two empty when
// there is nothing to say.
std::string combined_text(const Combination& c);
std::string left_out_text(const Combination& c);
std::string skipped_text(const Combination& c);

// The table and the combination, for a terminal; for a spreadsheet one row a
// run (runs_csv) and the combined figures in a table of their own (summary_csv).
std::string table_text(const std::vector<RunRow>& rows, const Combination& c,
                       const Include& include);
std::string runs_csv(const std::vector<RunRow>& rows);
std::string summary_csv(const Combination& c);

}  // namespace combine
