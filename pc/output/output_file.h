// What the files written for the run share: the capture (capture_file.h),
// the run's figures (run_stats.h) and the journal (journal.h). Each is named
// by a setting and opened at start among the outputs (StartOutputs,
// output_files.h), so that a path that cannot be written is known before
// the run; and each failure is told one way, "PC_STATS=PATH: why; what it
// costs", after which the run ends with kExitIncomplete
// (ProgramEnd::incomplete). The descriptor can be taken at once from a
// signal handler, as the process dies.
#pragma once

#include <atomic>
#include <string>

#include "pc/base/result.h"

namespace pc {

class ProgramEnd;
class StartOutputs;

class OutputFile {
public:
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

protected:
    // `path` opened with `flags` among the outputs opened at start, for
    // `setting` ("PC_CAPTURE"); the message naming both when it cannot be.
    static Result<int> open(StartOutputs& outputs, const char* setting, const std::string& path,
                            int flags);
    OutputFile(const char* setting, std::string path, int fd, ProgramEnd& end)
        : setting_(setting), path_(std::move(path)), fd_(fd), end_(end) {}
    // Closes what is still open.
    ~OutputFile();

    const std::string& path() const { return path_; }
    // The descriptor; -1 once it was taken, closed or given up.
    int fd() const { return fd_.load(std::memory_order_relaxed); }
    // The descriptor, for the caller to write and close; the file has none after.
    int take_fd() { return fd_.exchange(-1); }
    // A write or close failed with `error` (0: EIO): said, with what it costs.
    void told(int error, const char* costs);
    // The same, and the file given up: its descriptor closed.
    void failed(int error, const char* costs);

private:
    const char* const setting_;
    const std::string path_;
    std::atomic<int> fd_;
    ProgramEnd& end_;
};

}  // namespace pc
