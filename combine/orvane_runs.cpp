// orvane-runs: orvane's runs in a journal (PC_JOURNAL) as a table, and
// combined (combine/runs_table.h).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "combine/runs_table.h"
#include "pc/text/shown.h"

namespace {

constexpr const char* kUsage =
    "usage: orvane-runs [--csv] [--include-simulated] [JOURNAL...]\n"
    "orvane's runs in journals written with PC_JOURNAL (standard input when none is\n"
    "given, or -) as a table, and the runs that count combined: total trials, total\n"
    "deviation, Z = sum(dev) / sqrt(sum(N)) and its two-sided p-value.\n"
    "  --csv                the table for a spreadsheet\n"
    "  --include-simulated  count runs fed by a simulated source too\n"
    "More in orvane-runs(1).\n";

// Each line of `in`: its rows, or a line on stderr for one that is no run.
void read_journal(std::istream& in, const std::string& name, bool include_simulated,
                  std::vector<combine::RunRow>& rows, int& bad) {
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // Blank lines, a lone carriage return among them, pass without a message but still count,
        // so the number reported matches the one an editor shows.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto value = pc::json::parse(line);
        // A parse failure is turned into the type rows_of returns, so both kinds of failure go
        // through the one report below.
        auto got = value ? combine::rows_of(*value, include_simulated)
                         : pc::Result<std::vector<combine::RunRow>>(pc::fail(value.why()));
        if (!got) {
            std::fprintf(stderr, "orvane-runs: %s:%d: %s; line skipped\n",
                         pc::shown_path(name).c_str(), number, got.why().c_str());
            ++bad;
            continue;
        }
        // A line of another program gives an empty vector, which adds nothing here and is no
        // error.
        rows.insert(rows.end(), got->begin(), got->end());
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    bool csv = false, include_simulated = false;
    std::vector<std::string> journals;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--csv") {
            csv = true;
        } else if (arg == "--include-simulated") {
            include_simulated = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" has size 1 and so goes on to the journals as standard input. A file whose
            // name begins with a dash has to be given with a path, as in ./-name.
            std::fprintf(stderr, "orvane-runs: unknown option %s\n%s", pc::shown(arg).c_str(),
                         kUsage);
            return 2;
        } else {
            journals.push_back(arg);
        }
    }
    // No journal is the same as naming "-", so the loop below needs no case of its own for it.
    if (journals.empty()) journals.push_back("-");
    std::vector<combine::RunRow> rows;
    int bad = 0;
    for (const std::string& name : journals) {
        if (name == "-") {
            read_journal(std::cin, "standard input", include_simulated, rows, bad);
            continue;
        }
        std::ifstream in(name);
        if (!in) {
            std::fprintf(stderr, "orvane-runs: %s: %s\n", pc::shown_path(name).c_str(),
                         std::strerror(errno));
            // Nothing has been printed to standard output yet, so one journal that can't be opened
            // means no table at all, even when the ones before it were read.
            return 2;
        }
        read_journal(in, name, include_simulated, rows, bad);
    }
    // Rows of all the journals go into one pool in the order given. Nothing looks for duplicates,
    // so a journal named twice has its runs counted twice.
    const combine::Combination c = combine::combine(rows);
    const std::string out = csv ? combine::table_csv(rows, c) : combine::table_text(rows, c);
    std::fwrite(out.data(), 1, out.size(), stdout);
    // Buffered output may fail only when it is flushed, so the flush decides between status 0 and
    // 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
}
