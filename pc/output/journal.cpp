// The run journal: its line and its one append.
#include "pc/output/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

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
    // Only a simulated line has these two. A seed that was not given is written as null, so the
    // field is there for each "sim" source, while a rate of 0 means none of its own and is left
    // out.
    if (s.kind == "sim") {
        out += member("seed", s.seed ? number(*s.seed) : "null");
        if (s.baud) out += member("baud", number(std::uint64_t(s.baud)));
    }
    if (!s.path.empty()) out += member("path", quote(s.path));
    // Tested for presence, not for zero: an empty file still gets "size":0.
    if (s.size) out += member("size", number(*s.size));
    const std::pair<const char*, const std::string*> known[] = {
        {"device", &s.device}, {"by_id", &s.by_id},     {"driver", &s.driver},
        {"usb_id", &s.usb_id}, {"product", &s.product}, {"serial", &s.serial}};
    // What the system did not know is left out, not written as an empty string.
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
    // Without counts from the driver the fields are missing, so that a reader can tell "not
    // counted" from a count of 0.
    if (p.driver) {
        out += member("driver_overruns", number(p.driver->overruns));
        out += member("driver_breaks", number(p.driver->breaks));
    }
    if (p.health) {
        out +=
            member("health",
                   "{" + quote("repetition_alarms") + ":" + number(p.health->repetition_alarms()) +
                       member("proportion_alarms", number(p.health->proportion_alarms())) +
                       member("tested", number(p.health->tested())) + "}");
    }
    return out + "}";
}

}  // namespace

std::string iso_utc(WallTime t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
    // The time is split into whole seconds for gmtime_r and a rest for the fraction: 1500 ms gives
    // second 1 and ".500".
    const std::time_t seconds = std::time_t(ms.count() / 1000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  int(ms.count() % 1000));
    return text;
}

std::string journal_line(const JournalRun& run) {
    // The first field opens the object by hand, as member() would put a comma before it. The order
    // of the calls below is the order of the fields in the file.
    std::string out = "{" + quote("start") + ":" + quote(iso_utc(run.start));
    out += member("end", quote(iso_utc(run.end)));
    out += member("program", quote(run.program));
    out += member("arguments", strings(run.arguments));
    std::string ports = "[";
    for (std::size_t i = 0; i < run.ports.size(); ++i)
        ports += (i ? "," : "") + port_object(run.ports[i]);
    out += member("ports", ports + "]");
    out += member("status", number(std::int64_t(run.status)));
    out += member("ended", quote(run.ended));
    // Left out when there is nothing to add, unlike "keys" and "screen", which are written as []
    // when empty.
    if (!run.detail.empty()) out += member("detail", quote(run.detail));
    std::string keys = "[";
    for (std::size_t i = 0; i < run.keys.size(); ++i)
        keys += (i ? "," : "") + number(std::int64_t(run.keys[i]));
    out += member("keys", keys + "]");
    out += member("screen", strings(run.screen));
    return out + "}\n";
}

Result<std::unique_ptr<Journal>> Journal::open(const std::string& path, ProgramEnd& end,
                                               StartOutputs& outputs) {
    // With O_APPEND each write goes to the end of the file as it is at that moment, even if
    // another program has made it longer since this open.
    const Result<int> fd = outputs.open("PC_JOURNAL", path, O_CREAT | O_APPEND);
    if (!fd) return fail("PC_JOURNAL=" + path + ": " + fd.why());
    // The constructor is private, so std::make_unique could not call it. From here on the Journal
    // owns the descriptor.
    return std::unique_ptr<Journal>(new Journal(path, *fd, end));
}

// Closes the descriptor only when append() never ran, since append() closes it itself.
Journal::~Journal() {
    if (fd_ >= 0) ::close(fd_);
}

void Journal::append(const std::string& line) {
    if (fd_ < 0) return;
    const int fd = fd_;
    // Given up before anything can fail: a second call returns at once, and the destructor does
    // not close the same number again, which might by then belong to another file.
    fd_ = -1;
    int error = 0;
    // Another program appending waits for us, and we for it: its line and
    // ours each land whole, one after the other.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    // The size is read after the wait for the lock, so that it counts a line another program has
    // just added. It is the length to cut back to if our write falls short. Only a regular file
    // can be cut back, not a pipe or a terminal.
    struct stat before {};
    const bool regular = ::fstat(fd, &before) == 0 && S_ISREG(before.st_mode);
    ssize_t written;
    do {
        // Tried again only when a signal came before anything was written. A short write is not
        // continued, as the line has to land in one piece or not at all.
        written = ::write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written != ssize_t(line.size())) {
        // A short write sets no errno, so a full disk is given as the reason. If 300 of 500 bytes
        // went out, the error is ENOSPC and the file is cut back to its earlier size.
        error = written < 0 ? errno : ENOSPC;
        // A line cut short would spoil the journal for its readers: ours
        // is taken back (under the lock, nobody has written after it).
        if (written > 0 && regular && ::ftruncate(fd, before.st_size) != 0) error = errno;
    }
    ::flock(fd, LOCK_UN);
    // Some file systems report a failed write only at close, so this counts as a loss too. An
    // earlier error is kept, being nearer the cause.
    if (::close(fd) != 0 && !error) error = errno;
    if (error)
        end_.incomplete("PC_JOURNAL=" + path_ + ": " + std::strerror(error) +
                        "; this run is not in the journal");
}

}  // namespace pc
