// orvane's runs in a journal (PC_JOURNAL, pc/output/journal.h), as a table
// and combined: each run's report (trials, deviation, Z score) from the
// texts its screen showed last, and the runs that count taken together,
// Z = sum(dev) / sqrt(sum(N)), with its two-sided p-value.
//
// A run counts when it ended by itself (status 0) with its report on the
// screen, and no Escape came between the key that started the trials and
// the one that ended the report. Runs that ended early, ended without a
// report (a signal, a device not available) or were fed by bytes the
// stand-in PC made up (a simulated or scripted source, unless asked) are
// listed and left out, with the reason.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/base/result.h"
#include "pc/json/json.h"

namespace combine {

struct RunRow {
    std::string when;     // the run's start, as the journal has it
    std::string source;   // what fed the port, short: "sim:seed=7", a device's by-id name
    bool report = false;  // the three report lines were there
    std::int64_t trials = 0, dev = 0;
    std::string z;  // the Z score as the program printed it
    bool simulated = false;
    std::string left_out;  // why it does not count; empty when it counts
};

struct Combination {
    int runs = 0;
    std::int64_t trials = 0, dev = 0;
    double z = 0, p = 1;
    int ended_early = 0, no_report = 0, simulated = 0;
};

// The row of an orvane run's journal line; nothing (no error) for another
// program's line, an error for a line that is no run.
pc::Result<std::vector<RunRow>> rows_of(const pc::json::Value& line, bool include_simulated);

// The runs that count, taken together.
Combination combine(const std::vector<RunRow>& rows);

// The table and the combination, for a terminal or for a spreadsheet.
std::string table_text(const std::vector<RunRow>& rows, const Combination& c);
std::string table_csv(const std::vector<RunRow>& rows, const Combination& c);

}  // namespace combine
