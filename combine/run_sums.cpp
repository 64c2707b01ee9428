// The combined sums of the runs that count, exact, with their Z and p, and
// the lines that say them: what was combined, left out and skipped.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "combine/runs_table.h"
#include "combine/text_join.h"

namespace combine {
namespace {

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
    // Reached only for a value outside the enum. With no default in the switch, a compiler can
    // warn when a new Kind has no text here.
    return "?";
}

}  // namespace

// Written by hand because std::to_string has no overload for a 128-bit integer. Digits come out
// lowest first and are reversed at the end.
std::string whole_text(Wide value) {
    if (value == 0) return "0";
    const bool negative = value < 0;
    std::string digits;
    while (value != 0) {
        // The remainder takes the sign of the value, so each digit is negated instead of the whole
        // value, which would overflow for the most negative Wide. For -120 the digits are 0, 2, 1,
        // then the sign: "021-", reversed to "-120".
        const int d = static_cast<int>(value % 10);
        digits += char('0' + (negative ? -d : d));
        value /= 10;
    }
    if (negative) digits += '-';
    std::reverse(digits.begin(), digits.end());
    return digits;
}

// Expects rows that apply_rule() has been through: a row with an empty left_out counts.
Combination combine(const std::vector<RunRow>& rows, int skipped_lines) {
    Combination c;
    c.skipped_lines = skipped_lines;
    for (const RunRow& r : rows) {
        if (!r.counts()) {
            ++c.runs_left_out;
            // Two reasons of one kind in a run add one to that kind, but a run with several kinds
            // adds to each, so the counts by kind can sum to more than runs_left_out.
            bool seen[kKinds] = {};
            for (const Reason& reason : r.left_out) seen[static_cast<int>(reason.kind)] = true;
            for (int k = 0; k < kKinds; ++k) c.left_out[k] += seen[k];
            continue;
        }
        ++c.runs;
        c.trials += r.trials;
        c.dev += r.dev;
    }
    // With no trials z stays 0 and p stays 1, and nothing is divided by zero.
    if (c.trials > 0) {
        const long double z =
            static_cast<long double>(c.dev) / std::sqrt(static_cast<long double>(c.trials));
        c.z = static_cast<double>(z);
        // The normal distribution's two tails beyond |Z|. A deviation of 62 over 1000 trials gives
        // Z = 62 / 31.62 = 1.961 and p of about 0.0499.
        c.p = std::erfc(std::fabs(c.z) / std::sqrt(2.0));
    }
    return c;
}

std::string combined_text(const Combination& c) {
    if (c.runs == 0) return "combined: no run counts";
    char line[256];
    // The c_str() pointers belong to temporaries that live until the call returns.
    std::snprintf(line, sizeof line,
                  "combined: %d run%s, %s trials, deviation %s, Z = %.6f, p = %.6f (two-sided)",
                  c.runs, c.runs == 1 ? "" : "s", whole_text(c.trials).c_str(),
                  whole_text(c.dev).c_str(), c.z, c.p);
    return line;
}

std::string left_out_text(const Combination& c) {
    if (c.runs_left_out == 0) return "";
    std::string left;
    // Kinds appear in enum order, and those with no run are passed over.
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

}  // namespace combine
