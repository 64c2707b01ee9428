// The checks that leave a run out, each with its reason (the kinds and the
// rule: runs_table.h): what a journal line shows of its own run here, what
// one run shows against the others in apply_rule.
#pragma once

#include <string>

#include "combine/runs_table.h"
#include "pc/json/json.h"

namespace combine {

// The report's three lines as the screen showed them last, each the text
// after its label's colon; empty where that line is missing.
struct ReportLines {
    std::string trials, dev, z;
    bool all_there() const { return !trials.empty() && !dev.empty() && !z.empty(); }
};

// The reasons `line` itself gives to leave its run out, appended to
// row.found in the order they are said: how the run ended and its report,
// its ports, the report's figures, its source simulated. `row` holds what
// was read of the line (report, trials, dev, z).
void check_line(const pc::json::Value& line, const ReportLines& report, RunRow& row);

}  // namespace combine
