// The files the settings name, checked before the run touches any of them:
// the outputs (PC_TRACE, PC_TRANSCRIPT, PC_CAPTURE, PC_STATS, PC_SNAPSHOT)
// and the replays (file: on a port), as the machine's settings list them
// (files_named in pc/settings/settings.h); and the opening of the outputs.
//
// - No two settings name one file (by path or by inode, a file not yet made
//   by its directory and name, links followed, dangling ones too), when one
//   of them writes it: a trace over a capture would empty an experiment's
//   data. Snapshots count with all their names (PATH.png, PATH-2.png, ...).
//   Devices such as /dev/null are shared freely.
// - Every output can be written: its directory exists and takes new files,
//   and the path is no directory. A snapshot is a file, never a FIFO.
// - Outputs open without blocking: a FIFO that nobody reads is refused at
//   once, one with a reader is written as a stream.
// - The outputs opened at start are opened all or none (StartOutputs): a
//   setting refused leaves the files as they were.
#pragma once

#include <string>
#include <vector>

#include "pc/base/result.h"

namespace pc {

// A file a setting names.
struct NamedFile {
    std::string setting;  // as messages show it: "PC_TRACE", "PC_COM1=file:" less the '='
    std::string path;
    bool written;   // an output, not a replay
    bool snapshot;  // PATH.png, PATH-2.png, ...
};

// The first problem, e.g. "PC_TRACE=run.bin: the same file as PC_CAPTURE=./run.bin".
Status check_files(const std::vector<NamedFile>& named);

// Opens `path` for writing (flags as for open(2), O_WRONLY and O_CLOEXEC
// added) without waiting for a FIFO's reader; the descriptor is blocking once
// open. The reason when it cannot be (errno stays that of the open);
// *created tells whether the call made the file.
Result<int> open_output(const std::string& path, int flags, bool* created = nullptr);

// Whether a file could be written at `path` now (for outputs made later);
// the reason when not. Leaves nothing behind.
Status can_write(const std::string& path);

// The outputs a run opens at start, all or none: when one cannot be opened,
// the files this start made are removed again (take_back), and a file that
// was there is emptied only once every output is open (all_open), so that
// a refused setting leaves no empty capture behind and no trace emptied.
class StartOutputs {
public:
    StartOutputs() = default;
    ~StartOutputs() = default;
    StartOutputs(const StartOutputs&) = delete;
    StartOutputs& operator=(const StartOutputs&) = delete;

    // open_output's descriptor for `setting` ("PC_TRACE"); O_TRUNC's
    // emptying waits for all_open(). The reason when it cannot be opened.
    Result<int> open(const std::string& setting, const std::string& path, int flags);
    // Every output is open: those asked to be emptied are, now; the message
    // ("PC_TRACE=PATH: reason") when one cannot be.
    Status all_open();
    // An output or a later setting failed: what this start made is removed.
    void take_back();

private:
    struct Opened {
        std::string setting;
        std::string path;
        int fd;
        bool created;
        bool emptied;  // opened with O_TRUNC
    };
    std::vector<Opened> opened_;
};

}  // namespace pc
