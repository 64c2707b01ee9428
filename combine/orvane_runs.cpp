// orvane-runs: orvane's runs in a journal (PC_JOURNAL) as a table, checked
// by one rule and combined (combine/runs_table.h).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "combine/runs_plot.h"
#include "combine/runs_table.h"
#include "pc/text/shown.h"

namespace {

// Goes to standard output for --help and to standard error after a bad option. The rule is worded
// a second time in rule_text (run_checks.cpp), so a change to the rule has to be made in both.
constexpr const char* kUsage =
    "usage: orvane-runs [--csv | --csv-summary] [--plot PATH.svg] [--html PATH.html]\n"
    "                   [--include-simulated] [--include-replays] [--include-alarms]\n"
    "                   [--include-stale] [JOURNAL...]\n"
    "       orvane-runs --help | -h | --version\n"
    "orvane's runs in journals written with PC_JOURNAL (standard input when none is\n"
    "given, or -) as a table, each run checked by a rule fixed beforehand and printed\n"
    "with the result, and the runs that count combined: total trials, total\n"
    "deviation, Z = sum(dev) / sqrt(sum(N)) and its two-sided p-value.\n"
    "Left out, each with its reasons: runs that ended without a report or early (an\n"
    "Escape), read no data, have a field that is no whole number, N <= 0, a deviation\n"
    "no walk of N steps gives or a Z that is not dev / sqrt(N), duplicate an earlier\n"
    "run, replay a recording already counted, raised a health\n"
    "alarm, had reads that found no new byte or a device lost, or were simulated.\n"
    "  --csv                one row a run for a spreadsheet, the reasons in columns\n"
    "                       of their own\n"
    "  --csv-summary        the combined figures as a table of their own\n"
    "  --plot PATH.svg      draw the cumulative deviation of the runs that count, run\n"
    "                       after run, with the 95 % and 99 % envelopes of a fair walk\n"
    "                       and each run's Z, as SVG\n"
    "  --html PATH.html     a page of its own: the figures, the plot, the rule and\n"
    "                       every run with its reasons\n"
    "  --include-simulated  count runs fed by a simulated source too\n"
    "  --include-replays    count every replay of a recording, not only the first\n"
    "  --include-alarms     count runs whose source raised a health alarm\n"
    "  --include-stale      count runs with reads that found no new byte or whose\n"
    "                       device was lost\n"
    "  --version            the version\n"
    "Status: 0 read and combined, 1 an output could not be written, 2 an unknown\n"
    "option or a journal that cannot be read (missing, a directory, no orvane run).\n"
    "More in orvane-runs(1).\n";

// One Reading gathers all journals named. The rows stay in the order read, which apply_rule relies
// on: of two equal runs the earlier one counts.
struct Reading {
    std::vector<combine::RunRow> rows;
    int skipped = 0;
};

// The lines skipped since the last run, said once: where, how many, the first's fault.
struct SkippedLines {
    std::string name;
    // `first` and `why` mean something only while `count` is above 0; add sets them anew for the
    // first line of each group.
    int first = 0, last = 0, count = 0;
    std::string why;

    void add(int number, const std::string& reason) {
        if (count == 0) {
            first = number;
            why = reason;
        }
        last = number;
        ++count;
    }
    void say() {
        if (count == 1)
            std::fprintf(stderr, "orvane-runs: %s:%d: %s; line skipped\n", name.c_str(), first,
                         why.c_str());
        else if (count > 1)
            std::fprintf(stderr, "orvane-runs: %s:%d-%d: %d lines skipped, the first: %s\n",
                         name.c_str(), first, last, count, why.c_str());
        // Starts the next group; without it the same lines would be reported again at the next
        // call.
        count = 0;
    }
};

// The runs of one journal; false (said) when it holds no orvane run at all.
bool read_journal(std::istream& in, const std::string& name, Reading& reading) {
    const std::string shown = pc::shown_path(name);
    SkippedLines skipped{shown};
    std::string line;
    int runs = 0, others = 0;
    // The number goes up for blank and skipped lines too, so it matches what an editor shows.
    for (int number = 1; std::getline(in, line); ++number) {
        // getline leaves the carriage return of a CRLF file on the line; it is taken off with the
        // trailing blanks before parsing.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        auto value = pc::json::parse(line);
        // A line that is no JSON and one that is JSON but no run end up in the same failed result,
        // so both are skipped below with their own reason.
        auto got = value ? combine::rows_of(*value)
                         : pc::Result<std::vector<combine::RunRow>>(pc::fail(value.why()));
        if (!got) {
            skipped.add(number, got.why());
            ++reading.skipped;
            continue;
        }
        // Said before this line's run is taken, so that a group never spans a line that could be
        // read.
        skipped.say();
        // An empty result is a good line of another program: it is not counted as skipped, and
        // only changes the message when no run is found.
        if (got->empty()) ++others;
        for (combine::RunRow& row : *got) {
            // rows_of sees one line and not where it stands, so the place is filled in here.
            row.file = shown;
            row.line = number;
            reading.rows.push_back(std::move(row));
            ++runs;
        }
    }
    // Lines skipped at the very end have no good line after them to set off the message.
    skipped.say();
    // getline stops the same way at the end of the file and on a read error; only bad() tells them
    // apart. Rows read before the error stay in `reading`, but run() gives up before using them.
    if (in.bad()) {
        std::fprintf(stderr, "orvane-runs: %s: %s\n", shown.c_str(), std::strerror(errno));
        return false;
    }
    if (runs == 0) {
        std::fprintf(stderr, "orvane-runs: %s: no orvane run in it%s\n", shown.c_str(),
                     others ? " (only other programs' runs)" : "");
        return false;
    }
    return true;
}

// `text` as the whole of the file at `path`; false, said, when it cannot be.
bool write_file(const std::string& path, const std::string& text) {
    // Opening with "w" empties an existing file at once, so a write that fails later does not
    // leave the old contents behind.
    std::FILE* f = std::fopen(path.c_str(), "w");
    bool written = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Taken before fclose, which may change errno and hide why the write failed.
    const int error = errno;
    // stdio may hold the last bytes back until the close, so a full disk can show only here.
    if (f && std::fclose(f) != 0) written = false;
    if (!written)
        std::fprintf(stderr, "orvane-runs: %s: %s\n", pc::shown_path(path).c_str(),
                     std::strerror(error ? error : errno));
    return written;
}

// `text` on standard output; false, said, when it is not written whole (a
// full disk, a closed standard output).
bool write_stdout(const std::string& text) {
    // fwrite may only fill the buffer; the flush makes a failed write show while the exit status
    // can still tell of it.
    const bool written =
        std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
    if (!written) std::fprintf(stderr, "orvane-runs: standard output: %s\n", std::strerror(errno));
    return written;
}

int run(int argc, char* argv[]) {
    bool csv = false, summary = false;
    std::string plot, html;
    combine::Include include;
    std::vector<std::string> journals;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--csv") {
            csv = true;
        } else if (arg == "--csv-summary") {
            summary = true;
        } else if (arg == "--plot" || arg == "--html") {
            // The next argument is the path whatever it looks like: in "--plot --html" the plot
            // goes to a file named "--html". When an option is repeated, the last path holds.
            if (i + 1 == argc) {
                std::fprintf(stderr, "orvane-runs: %s needs a PATH\n%s", arg.c_str(), kUsage);
                return 2;
            }
            (arg == "--plot" ? plot : html) = argv[++i];
        } else if (arg == "--include-simulated") {
            include.simulated = true;
        } else if (arg == "--include-replays") {
            include.replays = true;
        } else if (arg == "--include-alarms") {
            include.alarms = true;
        } else if (arg == "--include-stale") {
            include.stale = true;
        } else if (arg == "--help" || arg == "-h") {
            // Answered as soon as it is met: arguments after it are not looked at, while an
            // unknown option before it has already ended the run with 2.
            return write_stdout(kUsage) ? 0 : 1;
        } else if (arg == "--version") {
            return write_stdout(std::string("orvane-runs ") + PC_VERSION + "\n") ? 0 : 1;
        } else if (arg.size() > 1 && arg[0] == '-') {
            // The size test lets a lone "-" through to the journals, where it stands for standard
            // input.
            std::fprintf(stderr, "orvane-runs: unknown option %s\n%s", pc::shown(arg).c_str(),
                         kUsage);
            return 2;
        } else {
            journals.push_back(arg);
        }
    }
    if (csv && summary) {
        std::fprintf(stderr, "orvane-runs: --csv and --csv-summary are two tables: one a run\n%s",
                     kUsage);
        return 2;
    }
    if (journals.empty()) journals.push_back("-");
    Reading reading;
    bool readable = true;
    for (const std::string& name : journals) {
        if (name == "-") {
            // The call stands left of && so that it is made even after an earlier journal failed;
            // the other way round, later journals would go unread and their faults unsaid.
            readable = read_journal(std::cin, "standard input", reading) && readable;
            continue;
        }
        std::error_code error;
        // Asked beforehand because on Linux a directory can be opened for reading and fails only
        // at the first read. The overload with an error code does not throw, so a missing path
        // falls through to the open below, which reports it.
        if (std::filesystem::is_directory(name, error)) {
            std::fprintf(stderr, "orvane-runs: %s: %s\n", pc::shown_path(name).c_str(),
                         std::strerror(EISDIR));
            readable = false;
            continue;
        }
        std::ifstream in(name);
        if (!in) {
            std::fprintf(stderr, "orvane-runs: %s: %s\n", pc::shown_path(name).c_str(),
                         std::strerror(errno));
            readable = false;
            continue;
        }
        readable = read_journal(in, name, reading) && readable;
    }
    // One unreadable journal is enough to give no result at all, since totals over part of the
    // runs could be taken for the whole. It waits until here so that each bad journal has been
    // named.
    if (!readable) return 2;
    // Has to come before combine and the tables: it fills each row's left_out, which decides
    // whether the run counts.
    combine::apply_rule(reading.rows, include);
    const combine::Combination c = combine::combine(reading.rows, reading.skipped);
    const std::string out = csv       ? combine::runs_csv(reading.rows)
                            : summary ? combine::summary_csv(c)
                                      : combine::table_text(reading.rows, c, include);
    bool files = true;
    // The write stands before `&& files`, so the page is still tried after the plot failed.
    if (!plot.empty()) files = write_file(plot, combine::plot_svg(reading.rows, c)) && files;
    if (!html.empty())
        files = write_file(html, combine::page_html(reading.rows, c, include)) && files;
    // The table is written first in this test, so it is printed even when a plot or page could not
    // be; the status is then 1.
    return write_stdout(out) && files ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {  // memory, for journals beyond it
        std::fprintf(stderr, "orvane-runs: %s\n", e.what());
        return 1;
    }
}
