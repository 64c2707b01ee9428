// The run journal: its line and its one append.
#include "pc/output/journal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pc/end/end_signals.h"
#include "pc/end/exit_status.h"
#include "pc/end/program_end.h"
#include "pc/json/json.h"
#include "pc/output/output_files.h"

namespace pc {
namespace {

using json::number;
using json::quote;

// ,"name":value
std::string member(const char* name, const std::string& value) {
    // The comma comes first, so an object's first field has to be written without this function.
    // The value goes in as it stands: callers pass finished JSON, with text already quoted.
    return std::string(",") + quote(name) + ":" + value;
}

std::string strings(const std::vector<std::string>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + quote(list[i]);
    return out + "]";
}

std::string source_object(const PortSource& s) {
    std::string out = "{" + quote("kind") + ":" + quote(s.kind);
    out += member("simulated", s.simulated ? "true" : "false");
    out += member("text", quote(s.text));
    if (s.kind == "sim") {
        out += member("seed", s.seed ? number(*s.seed) : "null");
        if (s.baud) out += member("baud", number(std::uint64_t(s.baud)));
    }
    if (!s.path.empty()) out += member("path", quote(s.path));
    if (s.size) out += member("size", number(*s.size));
    if (!s.sha256.empty()) out += member("sha256", quote(s.sha256));
    if (!s.address.empty()) out += member("address", quote(s.address));
    const std::pair<const char*, const std::string*> known[] = {
        {"device", &s.device}, {"by_id", &s.by_id},     {"driver", &s.driver},
        {"usb_id", &s.usb_id}, {"product", &s.product}, {"serial", &s.serial}};
    for (const auto& [name, value] : known)
        if (!value->empty()) out += member(name, quote(*value));
    return out + "}";
}

std::string port_object(const JournalPort& port) {
    const PortFigures& p = port.figures;
    std::string out = "{" + quote("port") + ":" + quote(p.name);
    out += member("source", source_object(port.source));
    out += member("received", number(p.counts.received));
    out += member("overruns", number(p.counts.overruns));
    out += member("overruns_polling", number(p.overruns.polling));
    out += member("overruns_not_reading", number(p.overruns.not_reading));
    out += member("breaks", number(p.counts.breaks));
    out += member("framing_errors", number(p.counts.framing));
    out += member("receive_reads", number(p.counts.receive_reads));
    out += member("receive_reads_no_new", number(p.counts.receive_reads_no_new));
    out += member("lost", number(port.lost));
    if (p.driver) {
        out += member("driver_overruns", number(p.driver->overruns));
        out += member("driver_breaks", number(p.driver->breaks));
    }
    if (p.health) out += member("health", health_json(*p.health));
    return out + "}";
}

}  // namespace

namespace {

// The civil date of a day counted from 1970-01-01 (proleptic Gregorian),
// by arithmetic alone: the signal handler formats its end time with it.
void civil_date(std::int64_t days, int& year, unsigned& month, unsigned& day) {
    days += 719468;  // from 0000-03-01
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto of_era = unsigned(days - era * 146097);
    const unsigned year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
    const unsigned of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned shifted = (5 * of_year + 2) / 153;  // March is 0
    day = of_year - (153 * shifted + 2) / 5 + 1;
    month = shifted < 10 ? shifted + 3 : shifted - 9;
    year = int(year_of_era) + int(era) * 400 + (month <= 2 ? 1 : 0);
}

constexpr std::size_t kIsoLength = 24;  // 2026-12-25T10:40:00.123Z

// `ms` since the epoch as iso_utc writes it, into `out` (kIsoLength
// characters, no terminator). Async-signal-safe.
void format_utc(std::int64_t ms, char* out) {
    std::int64_t seconds = ms / 1000;
    int millis = int(ms % 1000);
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    std::int64_t days = seconds / 86400;
    int of_day = int(seconds % 86400);
    if (of_day < 0) {
        of_day += 86400;
        --days;
    }
    int year;
    unsigned month, day;
    civil_date(days, year, month, day);
    const auto digits = [&out](unsigned value, int count) {
        for (int i = count - 1; i >= 0; --i, value /= 10) out[i] = char('0' + value % 10);
        out += count;
    };
    const auto sign = [&out](char c) { *out++ = c; };
    digits(unsigned(year), 4);
    sign('-');
    digits(month, 2);
    sign('-');
    digits(day, 2);
    sign('T');
    digits(unsigned(of_day / 3600), 2);
    sign(':');
    digits(unsigned(of_day / 60 % 60), 2);
    sign(':');
    digits(unsigned(of_day % 60), 2);
    sign('.');
    digits(unsigned(millis), 3);
    sign('Z');
}

// ,"ended":"...","detail":"..." as the journal writes how a run ended.
std::string ended_members(const std::string& ended, const std::string& detail) {
    std::string out = member("ended", quote(ended));
    if (!detail.empty()) out += member("detail", quote(detail));
    return out;
}

// The signals a process dies by in a handler, as the clean end names them.
struct SignalName {
    int sig;
    const char* name;
};
constexpr SignalName kSignalNames[] = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},       {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
    {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"},     {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
    {SIGUSR1, "SIGUSR1"}, {SIGSEGV, "SIGSEGV"},     {SIGUSR2, "SIGUSR2"}, {SIGPIPE, "SIGPIPE"},
    {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"},     {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"},
    {SIGPROF, "SIGPROF"}, {SIGVTALRM, "SIGVTALRM"}, {SIGIO, "SIGIO"},     {SIGPWR, "SIGPWR"},
    {SIGSYS, "SIGSYS"},   {SIGSTKFLT, "SIGSTKFLT"}};

// What a handler adds after the status at most: ,"ended":"signal","detail":"signal 64"
constexpr std::size_t kMostCompletion = 96;

// Appends `line` (from line[1]) whole, under the lock, on a line of its own:
// line[0] is room for the newline that a file torn by a killed writer lacks
// (`peek` reads the file's last byte; -1 when it cannot be read). A write
// that falls short of a regular file is taken back. 0, or the errno.
// Async-signal-safe: a dying process calls it too.
int append_line(int fd, int peek, char* line, std::size_t size) {
    // Another program appending waits for us, and we for it: its line and
    // ours each land whole, one after the other.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat before {};
    const bool regular = ::fstat(fd, &before) == 0 && S_ISREG(before.st_mode);
    char last = '\n';
    if (regular && peek >= 0 && before.st_size > 0 &&
        ::pread(peek, &last, 1, before.st_size - 1) != 1)
        last = '\n';
    const char* from = line + 1;
    std::size_t count = size - 1;
    if (last != '\n') {
        line[0] = '\n';
        from = line;
        count = size;
    }
    int error = 0;
    ssize_t written;
    do {
        written = ::write(fd, from, count);
    } while (written < 0 && errno == EINTR);
    if (written != ssize_t(count)) {
        error = written < 0 ? errno : ENOSPC;
        // A line cut short would spoil the journal for its readers: ours
        // is taken back (under the lock, nobody has written after it).
        if (written > 0 && regular && ::ftruncate(fd, before.st_size) != 0) error = errno;
    }
    ::flock(fd, LOCK_UN);
    return error;
}

// The journal a dying process completes its prepared line in (one per run).
std::atomic<Journal*> g_journal{nullptr};
static_assert(std::atomic<Journal*>::is_always_lock_free);

}  // namespace

std::string iso_utc(WallTime t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
    char text[kIsoLength];
    format_utc(ms.count(), text);
    return {text, kIsoLength};
}

LineParts journal_line_parts(const JournalRun& run) {
    LineParts parts;
    parts.head =
        "{" + quote("start") + ":" + quote(iso_utc(run.start)) + "," + quote("end") + ":\"";
    std::string& out = parts.middle;
    out = "\"" + member("program", quote(run.program));
    out += member("arguments", strings(run.arguments));
    std::string ports = "[";
    for (std::size_t i = 0; i < run.ports.size(); ++i)
        ports += (i ? "," : "") + port_object(run.ports[i]);
    out += member("ports", ports + "]");
    out += "," + quote("status") + ":";
    std::string keys = "[";
    for (std::size_t i = 0; i < run.keys.size(); ++i)
        keys += (i ? "," : "") + number(std::int64_t(run.keys[i]));
    parts.tail = member("keys", keys + "]");
    parts.tail += member("screen", strings(run.screen));
    parts.tail += "}\n";
    return parts;
}

std::string journal_line(const JournalRun& run) {
    const LineParts parts = journal_line_parts(run);
    return parts.head + iso_utc(run.end) + parts.middle + number(std::int64_t(run.status)) +
           ended_members(run.ended, run.detail) + parts.tail;
}

Journal::Journal(std::string path, int fd, ProgramEnd& end)
    : OutputFile("PC_JOURNAL", std::move(path), fd, end) {
    // The last byte of the file is read to know whether a killed writer
    // tore its line; the journal itself stays write-only (a FIFO keeps
    // its refusal when nobody reads it).
    struct stat st {
    }, peeked{};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        peek_ = ::open(OutputFile::path().c_str(), O_RDONLY | O_CLOEXEC);
        if (peek_ >= 0 && (::fstat(peek_, &peeked) != 0 || peeked.st_dev != st.st_dev ||
                           peeked.st_ino != st.st_ino)) {
            ::close(peek_);
            peek_ = -1;
        }
    }
    g_journal.store(this);
    on_sudden_end(write_as_the_process_dies);
}

Result<std::unique_ptr<Journal>> Journal::open(const std::string& path, ProgramEnd& end,
                                               StartOutputs& outputs) {
    const Result<int> fd = OutputFile::open(outputs, "PC_JOURNAL", path, O_CREAT | O_APPEND);
    if (!fd) return fail(fd.why());
    return std::unique_ptr<Journal>(new Journal(path, *fd, end));
}

Journal::~Journal() {
    Journal* self = this;
    g_journal.compare_exchange_strong(self, nullptr);
    published_.store(kTaken);
    if (peek_ >= 0) ::close(peek_);
}

void Journal::prepare(const JournalRun& run) {
    int current = published_.load();
    if (current == kTaken || fd() < 0) return;
    // The handler reads only the published line: the other one is ours.
    const int next = current == 0 ? 1 : 0;
    Prepared& p = prepared_[next];
    p.parts = journal_line_parts(run);
    const std::size_t need = 1 + p.parts.head.size() + kIsoLength + p.parts.middle.size() +
                             kMostCompletion + p.parts.tail.size();
    if (p.room_size < need) {
        p.room_size = need + need / 2;  // a line grows slowly: its keys, its counts
        p.room = std::make_unique<char[]>(p.room_size);
    }
    published_.compare_exchange_strong(current, next);
}

void Journal::write_as_the_process_dies() {
    Journal* journal = g_journal.exchange(nullptr);
    if (!journal) return;
    const int slot = journal->published_.exchange(kTaken);
    const int fd = journal->take_fd();
    if (slot < 0 || fd < 0) return;
    const Prepared& p = journal->prepared_[std::size_t(slot)];
    char* const line = p.room.get();
    std::size_t size = 1;  // line[0]: room for a newline
    const auto put = [line, &size](const char* text, std::size_t n) {
        std::memcpy(line + size, text, n);
        size += n;
    };
    const auto put_text = [&put](const char* text) { put(text, std::strlen(text)); };
    put(p.parts.head.data(), p.parts.head.size());
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    format_utc(std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000, line + size);
    size += kIsoLength;
    put(p.parts.middle.data(), p.parts.middle.size());
    const int sig = sudden_end_signal();
    char digits[12];
    int n = 0;
    for (unsigned status = unsigned(exit_by_signal(sig)); n == 0 || status > 0; status /= 10)
        digits[n++] = char('0' + status % 10);
    while (n > 0) put(&digits[--n], 1);
    put_text(",\"ended\":\"signal\",\"detail\":\"");
    const char* name = nullptr;
    for (const SignalName& known : kSignalNames)
        if (known.sig == sig) name = known.name;
    if (name) {
        put_text(name);
    } else {
        put_text("signal ");
        n = 0;
        for (unsigned value = unsigned(sig); n == 0 || value > 0; value /= 10)
            digits[n++] = char('0' + value % 10);
        while (n > 0) put(&digits[--n], 1);
    }
    put_text("\"");
    put(p.parts.tail.data(), p.parts.tail.size());
    append_line(fd, journal->peek_, line, size);
}

void Journal::append(const std::string& line) {
    // From here on the line is this one: a handler writes no prepared one.
    published_.store(kTaken);
    Journal* self = this;
    g_journal.compare_exchange_strong(self, nullptr);
    const int fd = take_fd();
    if (fd < 0) return;
    std::string text = " " + line;  // room for a newline first
    int error = append_line(fd, peek_, text.data(), text.size());
    if (::close(fd) != 0 && !error) error = errno;
    if (error) told(error, "this run is not in the journal");
}

}  // namespace pc
