// What the files written for the run share.
#include "pc/output/output_file.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>

#include "pc/end/program_end.h"
#include "pc/output/output_files.h"
#include "pc/text/shown.h"

namespace pc {

// A failed open goes back to the caller as a message, later failures go to ProgramEnd, and whoever
// takes the descriptor first closes it.
Result<int> OutputFile::open(StartOutputs& outputs, const char* setting, const std::string& path,
                             int flags) {
    const Result<int> fd = outputs.open(setting, path, flags);
    if (!fd) return fail(shown_setting(setting, path) + ": " + fd.why());
    return *fd;
}

OutputFile::~OutputFile() {
    // The exchange in take_fd leaves -1, so a descriptor already taken by failed or a signal
    // handler is not closed twice.
    if (const int fd = take_fd(); fd >= 0) ::close(fd);
}

void OutputFile::told(int error, const char* costs) {
    // An error of 0, which strerror would word as success, is told as EIO.
    end_.incomplete(shown_setting(setting_, path_) + ": " + std::strerror(error ? error : EIO) +
                    "; " + costs);
}

void OutputFile::failed(int error, const char* costs) {
    told(error, costs);
    if (const int fd = take_fd(); fd >= 0) ::close(fd);
}

}  // namespace pc
