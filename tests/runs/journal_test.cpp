// PC_JOURNAL: one JSON line per run, appended at exit, read back as its
// readers read it and checked against what the run's other outputs say.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pc/json/json.h"
#include "runs/run_helpers.h"
#include "support/device_tree.h"
#include "support/pty.h"

namespace {

using Value = pc::json::Value;
using namespace std::chrono_literals;

// The journal's lines, each parsed; a test failure for one that does not parse.
std::vector<Value> journal_lines(const std::string& path) {
    std::vector<Value> out;
    // A journal that cannot be read counts as an empty one, so a run that wrote nothing shows up
    // as a wrong line count in the caller and not as a crash here.
    std::istringstream in(support::read_file(path).value_or(""));
    for (std::string line; std::getline(in, line);) {
        // A line that does not parse fails the test but does not stop it. It is left out of the
        // result, so the callers' ASSERT_EQ on the size ends the test before they index a line
        // that is not there.
        auto v = pc::json::parse(line);
        EXPECT_TRUE(v) << v.why() << "\n" << line;
        if (v) out.push_back(std::move(*v));
    }
    return out;
}

// An absent member, or one that is not a string, comes back as a text naming the key. The
// comparison in the test then fails and says which field was missing, with no null pointer
// followed.
std::string text_of(const Value& v, const char* key) {
    const Value* m = v.get(key);
    return m && m->is(Value::Kind::string) ? m->string() : "(missing " + std::string(key) + ")";
}
// Counts, sizes and seeds are not negative, so -1 stands for an absent member or one of another
// kind.
double number_of(const Value& v, const char* key) {
    const Value* m = v.get(key);
    return m && m->is(Value::Kind::number) ? m->number() : -1;
}
// Keeps the array's order. A missing key gives the same empty vector as an empty array.
std::vector<std::string> strings_of(const Value& v, const char* key) {
    std::vector<std::string> out;
    if (const Value* m = v.get(key))
        for (const Value& item : m->items()) out.push_back(item.string());
    return out;
}
// As strings_of, for whole numbers: the values are cut to int, which is enough for key codes such
// as 13 and 27.
std::vector<int> numbers_of(const Value& v, const char* key) {
    std::vector<int> out;
    if (const Value* m = v.get(key))
        for (const Value& item : m->items()) out.push_back(int(item.number()));
    return out;
}

// A figure of PC_STATS's "name value" lines; -1 when it is not there.
double stat_of(const std::string& stats, const std::string& name) {
    // The file is read as pairs of words, so this relies on every value being a single word; one
    // with a space in it would shift all the pairs after it. The first line with the name wins,
    // and std::stod throws if its value is no number.
    std::istringstream in(stats);
    for (std::string key, value; in >> key >> value;)
        if (key == name) return std::stod(value);
    return -1;
}

// U+202E, the override that shows what follows right to left (built here:
// in a literal it would reorder this file in an editor).
const std::string kOverride = {char(0xE2), char(0x80), char(0xAE)};

// Fixed width with the largest unit first and always UTC, so comparing two such strings as text
// also orders them in time, which the start and end check relies on. Seconds up to 69 match, which
// lets a leap second's 60 through.
const std::regex kIsoUtc(
    R"(20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\.[0-9]{3}Z)");

// Each field of a run's line, for runs that end in each way: its counts the
// same as PC_STATS's, its screen texts the report the trace drew.
TEST(Journal, EachRunIsOneLineWithItsFields) {
    struct Case {
        const char* name;
        const char* binary;
        std::vector<std::string> args;
        std::string com1;
        std::string keys;
        int status;
        std::string ended, detail;
        std::vector<int> keys_read;
        std::vector<std::string> screen;  // the last texts drawn, as the trace has them
    };
    const std::vector<Case> cases = {
        {"orvane to its report",
         ORVANE_BIN,
         {"1", "200", "10"},
         "sim:seed=7",
         "enter, x@wait",
         0,
         "program end",
         "",
         {13, 120},
         {}},
        {"orvane ended early",
         ORVANE_BIN,
         {"1", "200", "10"},
         "sim:seed=8",
         "enter@100, esc@500, x@wait",
         0,
         "program end",
         "",
         {13, 27, 120},
         {}},
        {"kelvor at a break",
         KELVOR_BIN,
         {"1"},
         "script:@350 0xEE @500 0x41 @700 break",
         "esc@400",
         0,
         "break",
         "",
         {27},
         {"press space bar to reset", "press escape   to    end"}},
        {"kelvor at Escape",
         KELVOR_BIN,
         {"1"},
         "sim:seed=3",
         "esc@400, esc@900",
         0,
         "escape",
         "",
         {27, 27},
         {"press space bar to reset", "press escape   to    end"}},
        {"kelvor at Ctrl-C",
         KELVOR_BIN,
         {"1"},
         "sim:seed=3",
         "ctrl-c@700",
         130,
         "signal",
         "scripted ctrl-c",
         {},
         {}},
        {"keys run out",
         KELVOR_BIN,
         {"1"},
         "sim:seed=3",
         "x@400",
         86,
         "cannot go on",
         "",
         {120},
         {}},
        // Outside text in an argument comes back as it was, but for a byte
        // that is no UTF-8; a C1 control (CSI) and an override too.
        {"an argument with quotes and controls",
         KELVOR_BIN,
         {"1\"\\\x01\x7f\xff\xc3\xa9\xc2\x9b"
          "31m" +
          kOverride},
         "sim:seed=3",
         "ctrl-c@500",
         130,
         "signal",
         "scripted ctrl-c",
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::TempDir dir;
        const std::string journal = dir.file("runs.jsonl");
        const std::string stats = dir.file("stats.txt");
        const auto before = std::chrono::system_clock::now();
        const auto run =
            runs::run_program(c.binary,
                              {.args = c.args,
                               .keys = c.keys,
                               .com1 = c.com1,
                               .com2 = c.com1,
                               .extra = {{"PC_JOURNAL", journal}, {"PC_STATS", stats}}},
                              dir);
        ASSERT_TRUE(run.result.exited) << run.result.describe();
        ASSERT_EQ(run.result.exit_code, c.status) << run.result.err;
        const auto lines = journal_lines(journal);
        ASSERT_EQ(lines.size(), 1u);
        const Value& j = lines[0];
        // Shown raw (cat, tail), the line moves no cursor and reorders nothing.
        const std::string raw = support::read_file(journal).value_or("");
        for (const std::string& acted_on :
             {std::string("\x1b"), std::string("\xc2\x9b"), kOverride})
            EXPECT_EQ(raw.find(acted_on), std::string::npos) << raw;

        EXPECT_TRUE(std::regex_match(text_of(j, "start"), kIsoUtc)) << text_of(j, "start");
        EXPECT_TRUE(std::regex_match(text_of(j, "end"), kIsoUtc)) << text_of(j, "end");
        EXPECT_LE(text_of(j, "start"), text_of(j, "end"));
        const std::time_t t0 = std::chrono::system_clock::to_time_t(before);
        std::tm utc{};
        ::gmtime_r(&t0, &utc);
        char day[16];
        std::strftime(day, sizeof day, "%Y-%m-%d", &utc);
        EXPECT_EQ(text_of(j, "start").substr(0, 10), day);
        EXPECT_EQ(text_of(j, "program"),
                  std::string(c.binary).substr(std::string(c.binary).rfind('/') + 1));
        std::vector<std::string> args = c.args;
        for (auto& a : args)
            for (std::size_t at; (at = a.find('\xff')) != std::string::npos;)
                a.replace(at, 1, "\xEF\xBF\xBD");
        EXPECT_EQ(strings_of(j, "arguments"), args);
        EXPECT_EQ(number_of(j, "status"), c.status);
        EXPECT_EQ(text_of(j, "ended"), c.ended);
        if (!c.detail.empty()) {
            EXPECT_EQ(text_of(j, "detail"), c.detail);
        }
        EXPECT_EQ(numbers_of(j, "keys"), c.keys_read);
        std::vector<std::string> screen = c.screen;
        if (std::string(c.binary) == ORVANE_BIN) {
            const auto texts = run.trace.outtextxy_texts();
            ASSERT_EQ(texts.size(), 5u);
            screen.assign(texts.begin() + 2, texts.end());  // the prompt was erased
        }
        EXPECT_EQ(strings_of(j, "screen"), screen);

        // The port the program used, what fed it and its counts.
        const Value* ports = j.get("ports");
        ASSERT_TRUE(ports && ports->items().size() == 1u);
        const Value& port = ports->items()[0];
        const std::string name = text_of(port, "port");
        EXPECT_EQ(name, "COM1");
        const std::string figures = support::read_file(stats).value_or("");
        for (const char* count : {"received", "overruns", "breaks", "overruns_polling",
                                  "overruns_not_reading", "receive_reads", "receive_reads_no_new"})
            EXPECT_EQ(number_of(port, count), stat_of(figures, name + "_" + count)) << count;
        EXPECT_EQ(number_of(port, "overruns"),
                  number_of(port, "overruns_polling") + number_of(port, "overruns_not_reading"));
        EXPECT_GT(number_of(port, "receive_reads"), 0);
        // A simulated line has no driver to count for it.
        EXPECT_EQ(port.get("driver_overruns"), nullptr);
        EXPECT_GT(number_of(port, "received"), 0);
        const Value* source = port.get("source");
        ASSERT_TRUE(source);
        const bool sim = c.com1.starts_with("sim:seed=");
        EXPECT_EQ(text_of(*source, "kind"), sim ? "sim" : "script");
        EXPECT_TRUE(source->get("simulated") && source->get("simulated")->boolean());
        if (sim) {
            EXPECT_EQ(number_of(*source, "seed"), std::stod(c.com1.substr(9)));
        }
        const auto port_line = runs::lines_with(run.result.err, "pc: COM1 (0x3F8): ");
        ASSERT_EQ(port_line.size(), 1u);
        EXPECT_EQ("pc: COM1 (0x3F8): " + text_of(*source, "text"), port_line[0]);
    }
}

// A replayed file is named with its size and digest; a device with what the system
// knows of it: its by-id name, driver, USB ids, product and serial number.
TEST(Journal, WhatFedThePortIsNamed) {
    support::TempDir dir;
    const std::string recording = dir.write("rec.bin", std::string(1234, '\x41'));
    const std::string journal = dir.file("runs.jsonl");
    auto run = runs::run_program(KELVOR_BIN,
                                 {.args = {"1"},
                                  .keys = "ctrl-c@500",
                                  .com1 = "file:" + recording,
                                  .extra = {{"PC_JOURNAL", journal}}},
                                 dir);
    ASSERT_EQ(run.result.exit_code, 130) << run.result.err;
    auto lines = journal_lines(journal);
    ASSERT_EQ(lines.size(), 1u);
    const Value* source = lines[0].get("ports")->items()[0].get("source");
    EXPECT_EQ(text_of(*source, "kind"), "file");
    EXPECT_EQ(text_of(*source, "path"), recording);
    EXPECT_EQ(number_of(*source, "size"), 1234);
    // The whole file's digest, as any other tool gives it.
    const auto digest = support::run_process({"sha256sum", recording});
    ASSERT_TRUE(digest.succeeded()) << digest.describe();
    EXPECT_EQ(text_of(*source, "sha256"), digest.out.substr(0, 64));
    EXPECT_FALSE(source->get("simulated")->boolean());

    // The device: a pseudo-terminal behind a tree's ttyACM0 and its by-id name.
    support::Pty pty;
    ASSERT_TRUE(pty.ok()) << pty.problem();
    support::DeviceTree tree;
    tree.usb_device("usb1/1-2", "2e8a", "000a", "Source");
    tree.file("sys/devices/usb1/1-2/serial", "E6605838\x1b[2J");
    tree.tty("ttyACM0", "usb1/1-2/1-2:1.0", "usb/drivers/cdc_acm");
    tree.dir("dev");
    ASSERT_EQ(symlink(pty.slave().c_str(), tree.dev("ttyACM0").c_str()), 0);
    tree.link("dev/serial/by-id/usb-Maker_Source_E6605838-if00", "../../ttyACM0");
    const std::string by_id = tree.dev("serial/by-id/usb-Maker_Source_E6605838-if00");
    support::TempDir device_dir;
    const std::string device_journal = device_dir.file("runs.jsonl");
    run = runs::run_program(KELVOR_BIN,
                            {.args = {"1"},
                             .keys = "ctrl-c@300",
                             .com1 = by_id,
                             .extra = {{"PC_CLOCK", "real"},
                                       {"PC_JOURNAL", device_journal},
                                       {"PC_DEVICE_ROOT", tree.root()}}},
                            device_dir);
    ASSERT_EQ(run.result.exit_code, 130) << run.result.err;
    lines = journal_lines(device_journal);
    ASSERT_EQ(lines.size(), 1u);
    const Value& device = *lines[0].get("ports")->items()[0].get("source");
    EXPECT_EQ(text_of(device, "kind"), "device");
    EXPECT_EQ(text_of(device, "path"), by_id);
    EXPECT_EQ(text_of(device, "device"), tree.dev("ttyACM0"));
    EXPECT_EQ(text_of(device, "by_id"), by_id);
    EXPECT_EQ(text_of(device, "driver"), "cdc_acm");
    EXPECT_EQ(text_of(device, "usb_id"), "2e8a:000a");
    EXPECT_EQ(text_of(device, "product"), "Source");
    EXPECT_EQ(text_of(device, "serial"), "E6605838\x1b[2J");
    EXPECT_FALSE(device.get("simulated")->boolean());
}

// Runs that end at the same moment append a line each, whole; what the
// journal held stays as it was.
TEST(Journal, RunsAppendingAtOnceEachAddAWholeLine) {
    support::TempDir dir;
    const std::string journal = dir.write("runs.jsonl", "{\"kept\":true}\n");
    constexpr int kRuns = 8;
    // Both vectors have their full size before a thread starts. Each thread then uses just its own
    // element, so no lock is needed and nothing moves while the threads run.
    std::vector<runs::Run> done(kRuns);
    std::vector<support::TempDir> dirs(kRuns);
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int i = 0; i < kRuns; ++i) {
        // The index is captured by value, because the loop changes i while the threads are
        // starting; the rest is shared by reference and outlives them, as they are joined below.
        threads.emplace_back([&, i] {
            // A start gate: each thread counts itself in and waits until all eight have, so that
            // the programs start close together and their appends are likely to meet.
            ++ready;
            while (ready < kRuns) std::this_thread::yield();
            const bool kelvor = i % 2;
            done[i] =
                runs::run_program(kelvor ? KELVOR_BIN : ORVANE_BIN,
                                  {.args = kelvor ? std::vector<std::string>{"1"}
                                                  : std::vector<std::string>{"1", "2000", "0"},
                                   .keys = kelvor ? "esc@400, esc@5000" : "enter, x@wait",
                                   .com1 = "sim:seed=" + std::to_string(100 + i),
                                   .extra = {{"PC_JOURNAL", journal}}},
                                  dirs[i]);
        });
    }
    // The results are looked at after every thread has been joined; until then a thread may still
    // be writing its element of done.
    for (auto& t : threads) t.join();
    for (const auto& r : done)
        ASSERT_TRUE(r.result.succeeded()) << r.result.describe() << r.result.err;

    const auto lines = journal_lines(journal);
    // Eight runs and the line that was there before make nine. Two lines run together would give
    // fewer, or one that does not parse.
    ASSERT_EQ(lines.size(), std::size_t(kRuns + 1));
    EXPECT_TRUE(lines[0].get("kept"));
    std::set<int> seeds;
    // The order in which the runs appended is not fixed, so each line is matched to its run by its
    // seed. Seeds are 100 + i, and 100 is even, so an odd seed means an odd i: seed 103 is run 3,
    // a kelvor.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const Value& source = *lines[i].get("ports")->items()[0].get("source");
        seeds.insert(int(number_of(source, "seed")));
        const bool kelvor = int(number_of(source, "seed")) % 2;
        EXPECT_EQ(text_of(lines[i], "program"), kelvor ? "kelvor" : "orvane");
        EXPECT_EQ(text_of(lines[i], "ended"), kelvor ? "escape" : "program end");
    }
    // Eight different whole numbers with 100 the smallest and 107 the largest can only be 100 to
    // 107, so each run is there exactly once.
    EXPECT_EQ(seeds.size(), std::size_t(kRuns));
    EXPECT_EQ(*seeds.begin(), 100);
    EXPECT_EQ(*seeds.rbegin(), 100 + kRuns - 1);
}

// A run that fails at start writes nothing; a journal that cannot take the
// line is said, with status 74, and keeps what it held.
TEST(Journal, NothingFromAFailedStartAndALostLineIsSaid) {
    // The status and a piece of stderr that must appear. The two settings that fail at start use a
    // journal with a line already in it, to show that it is left alone.
    struct Case {
        const char* name;
        std::string journal;  // "" for a file of the test's own
        std::vector<support::EnvChange> extra;
        int status;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"a malformed setting", "", {{"PC_CLOCK", "fast"}}, 78, "PC_CLOCK=fast"},
        {"an output that cannot be made",
         "",
         {{"PC_STATS", "/nonexistent/dir/s.txt"}},
         78,
         "PC_STATS=/nonexistent/dir/s.txt"},
        {"a full disk",
         "/dev/full",
         {},
         74,
         "pc: PC_JOURNAL=/dev/full: No space left on device; this run is not in the journal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::TempDir dir;
        // /dev/full is a Linux device on which each write fails with "No space left on device", so
        // the program runs to its end and fails at the append.
        const std::string journal =
            c.journal.empty() ? dir.write("runs.jsonl", "{\"kept\":1}\n") : c.journal;
        auto extra = c.extra;
        extra.push_back({"PC_JOURNAL", journal});
        const auto run = runs::run_program(
            KELVOR_BIN,
            {.args = {"1"}, .keys = "esc@400, esc@600", .com1 = "sim:seed=1", .extra = extra}, dir);
        ASSERT_TRUE(run.result.exited) << run.result.describe();
        EXPECT_EQ(run.result.exit_code, c.status) << run.result.err;
        EXPECT_NE(run.result.err.find(c.says), std::string::npos) << run.result.err;
        // /dev/full is not read back: it gives zero bytes without end. The test's own journal must
        // be unchanged to the byte, and one that has vanished fails too, as an empty optional does
        // not equal the text.
        if (c.journal.empty()) {
            EXPECT_EQ(support::read_file(journal), "{\"kept\":1}\n");
        }
    }
}

// A run killed in the middle of writing its line (kill -9) leaves part of
// it: the next run starts on a line of its own, so that only the killed
// run's line is lost. The write is held midway by a FIFO of one page whose
// reader does not read; what it got is kept as a reader of the FIFO keeps it.
TEST(Journal, AWriteKilledMidwayLosesOnlyItsOwnLine) {
    support::TempDir dir;
    const std::string fifo = dir.file("journal.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    const int page = ::fcntl(reader, F_SETPIPE_SZ, 4096);
    ASSERT_GT(page, 0) << std::strerror(errno);
    // atoi reads "1" (COM1): a line longer than the pipe holds.
    const std::string argument = "1" + std::string(std::size_t(page) + 2000, '#');
    std::atomic<int> pid{0};
    std::atomic<bool> killed{false};
    std::thread killer([&] {
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < until) {
            int held = 0;
            if (pid != 0 && ::ioctl(reader, FIONREAD, &held) == 0 && held >= page) {
                killed = ::kill(pid, SIGKILL) == 0;
                return;
            }
            std::this_thread::sleep_for(5ms);
        }
    });
    auto run = runs::orvane({.args = {argument, "200", "0"},
                             .keys = "enter, x@wait",
                             .com1 = "sim:seed=5",
                             .extra = {{"PC_JOURNAL", fifo}},
                             .started = [&pid](int p) { pid = p; }},
                            dir);
    killer.join();
    ASSERT_TRUE(killed) << "the line's write never filled the pipe\n"
                        << run.result.describe() << run.result.err;
    EXPECT_EQ(run.result.signal, SIGKILL) << run.result.describe();
    std::string torn;
    char buffer[8192];
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
        torn.append(buffer, std::size_t(n));
    ::close(reader);
    ASSERT_EQ(torn.size(), std::size_t(page));
    ASSERT_TRUE(torn.starts_with("{\"start\":\"")) << torn.substr(0, 40);

    const std::string journal = dir.write("runs.jsonl", "{\"kept\":1}\n" + torn);
    support::TempDir next_dir;
    run = runs::orvane({.args = {argument, "200", "0"},
                        .keys = "enter, x@wait",
                        .com1 = "sim:seed=6",
                        .extra = {{"PC_JOURNAL", journal}}},
                       next_dir);
    ASSERT_TRUE(run.result.succeeded()) << run.result.describe() << run.result.err;
    std::vector<std::string> lines;
    std::istringstream in(support::read_file(journal).value_or(""));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "{\"kept\":1}");
    EXPECT_EQ(lines[1], torn);
    const auto next = pc::json::parse(lines[2]);
    ASSERT_TRUE(next) << next.why() << "\n" << lines[2].substr(0, 200);
    EXPECT_EQ(strings_of(*next, "arguments"), (std::vector<std::string>{argument, "200", "0"}));
    EXPECT_EQ(number_of(*next->get("ports")->items()[0].get("source"), "seed"), 6);
}

// A run ended by a fault sent while it runs leaves its line, as it keeps its
// capture: the figures as the run last had them, how it ended, and the
// process still dies by the signal.
TEST(Journal, ARunEndedByAFaultLeavesItsLine) {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    struct Case {
        int sig;
        const char* name;
    };
    for (const Case c :
         {Case{SIGSEGV, "SIGSEGV"}, Case{SIGABRT, "SIGABRT"}, Case{SIGBUS, "SIGBUS"}}) {
        SCOPED_TRACE(c.name);
        support::TempDir dir;
        const std::string journal = dir.write("runs.jsonl", "{\"kept\":1}\n");
        const std::string capture = dir.file("capture.bin");
        const std::string trace = dir.file("trace.txt");
        std::atomic<int> pid{0};
        std::atomic<bool> sent{false};
        // Sent once the trials have run 200 ms of their own (200 pauses of
        // 1 ms at least), a time the journal's line was brought up to in.
        std::thread sender([&] {
            const auto until = std::chrono::steady_clock::now() + 60s;
            while (std::chrono::steady_clock::now() < until) {
                const std::string text = support::read_file(trace).value_or("");
                std::size_t pauses = 0;
                for (std::size_t at = 0; (at = text.find(" delay 1\n", at)) != std::string::npos;
                     ++at)
                    ++pauses;
                if (pid != 0 && pauses >= 200) {
                    sent = ::kill(pid, c.sig) == 0;
                    return;
                }
                std::this_thread::sleep_for(20ms);
            }
        });
        const auto run = runs::orvane(
            {.args = {"1", "100000", "1"},
             .keys = "enter, x@wait",
             .com1 = "sim:seed=9",
             .extra = {{"PC_CLOCK", "real"}, {"PC_JOURNAL", journal}, {"PC_CAPTURE", capture}},
             .parse_trace = false,
             .started = [&pid](int p) { pid = p; }},
            dir);
        sender.join();
        ASSERT_TRUE(sent) << run.result.describe() << run.result.err;
        EXPECT_EQ(run.result.signal, c.sig) << run.result.describe();

        std::vector<Value> lines = journal_lines(journal);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(lines[0].get("kept"));
        const Value& j = lines[1];
        EXPECT_EQ(text_of(j, "program"), "orvane");
        EXPECT_EQ(strings_of(j, "arguments"), (std::vector<std::string>{"1", "100000", "1"}));
        EXPECT_EQ(number_of(j, "status"), 128 + c.sig);
        EXPECT_EQ(text_of(j, "ended"), "signal");
        EXPECT_EQ(text_of(j, "detail"), c.name);
        EXPECT_EQ(numbers_of(j, "keys"), std::vector<int>{13});
        EXPECT_TRUE(std::regex_match(text_of(j, "end"), kIsoUtc)) << text_of(j, "end");
        EXPECT_LE(text_of(j, "start"), text_of(j, "end"));
        const Value* ports = j.get("ports");
        ASSERT_TRUE(ports && ports->items().size() == 1u);
        const Value& port = ports->items()[0];
        EXPECT_EQ(number_of(*port.get("source"), "seed"), 9);
        // Counted as the run had them a moment before (the line is brought
        // up to date every 100 ms): no more than the capture kept, and well
        // into the trials.
        const double kept = double(support::read_file(capture).value_or("").size());
        EXPECT_GT(number_of(port, "received"), 0);
        EXPECT_LE(number_of(port, "received"), kept);
        EXPECT_GE(number_of(port, "receive_reads"), 50);
    }
}

}  // namespace
