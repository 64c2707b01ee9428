// The capture file.
#include "pc/output/capture_file.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "pc/base/write_all.h"
#include "pc/end/end_signals.h"
#include "pc/end/program_end.h"
#include "pc/output/output_files.h"
#include "pc/text/shown.h"

namespace pc {
namespace {
// Bytes held at most before they are written out whatever the time.
constexpr std::size_t kMostHeld = 1u << 16;
// The clock is asked about a flush only every this many bytes.
constexpr std::size_t kTimeAskedEvery = 256;
constexpr Nanos kFlushInterval = kSecond;

// The capture a dying process writes out (there is one per run).
std::atomic<CaptureFile*> g_capture{nullptr};
static_assert(std::atomic<CaptureFile*>::is_always_lock_free);
static_assert(std::atomic<std::size_t>::is_always_lock_free);
}  // namespace

CaptureFile::CaptureFile(std::string path, int fd, ProgramEnd& end)
    : OutputFile("PC_CAPTURE", std::move(path), fd, end), held_(new std::uint8_t[kMostHeld]) {
    g_capture.store(this);
    on_sudden_end(write_out_as_the_process_dies);
}

void CaptureFile::write_out_as_the_process_dies() {
    CaptureFile* capture = g_capture.exchange(nullptr);
    if (!capture) return;
    const int fd = capture->take_fd();
    const std::size_t count = capture->count_.exchange(0);
    if (fd >= 0 && count > 0) write_all(fd, capture->held_.get(), count);
}

Result<std::unique_ptr<CaptureFile>> CaptureFile::create(const std::string& path, ProgramEnd& end,
                                                         StartOutputs& outputs) {
    const Result<int> fd = outputs.open("PC_CAPTURE", path, O_CREAT | O_EXCL);
    if (!fd) {
        const int open_error = errno;
        // O_EXCL refuses a symbolic link whatever it leads to: one that leads
        // nowhere is no file that exists.
        struct stat link {
        }, target{};
        if (open_error == EEXIST && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
            ::stat(path.c_str(), &target) != 0) {
            std::string to(PATH_MAX, '\0');
            const ssize_t n = ::readlink(path.c_str(), to.data(), to.size());
            to.resize(n > 0 ? std::size_t(n) : 0);
            return fail(shown_setting("PC_CAPTURE", path) + ": a dangling symbolic link (to " +
                        shown_path(to) +
                        "); a capture is never written through a link: remove it or name a "
                        "new file");
        }
        return fail(shown_setting("PC_CAPTURE", path) + ": " + fd.why() +
                    (open_error == EEXIST
                         ? " (a capture never overwrites a file; remove it or name a new one)"
                         : ""));
    }
    return std::unique_ptr<CaptureFile>(new CaptureFile(path, *fd, end));
}

CaptureFile::~CaptureFile() {
    CaptureFile* self = this;
    g_capture.compare_exchange_strong(self, nullptr);
}

void CaptureFile::add(std::uint8_t byte, Nanos now) {
    if (fd() < 0) return;
    // The byte is in place before it counts: a handler writes only what counts.
    const std::size_t count = count_.load(std::memory_order_relaxed);
    held_[count] = byte;
    count_.store(count + 1, std::memory_order_release);
    if (count + 1 >= kMostHeld ||
        ((count + 1) % kTimeAskedEvery == 0 && now - flushed_ > kFlushInterval))
        flush(now);
}

void CaptureFile::flush_if_due(Nanos now) {
    if (fd() >= 0 && count_.load(std::memory_order_relaxed) > 0 && now - flushed_ > kFlushInterval)
        flush(now);
}

void CaptureFile::flush(Nanos now) {
    flushed_ = now;
    // The bytes stop counting before they are written, so that a handler
    // never writes them a second time; and a signal to this thread waits
    // until they are out, so that none is lost either.
    sigset_t block = end_signal_set(), old;
    const sigset_t faults = fault_signal_set();
    sigorset(&block, &block, &faults);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    const int fd = this->fd();
    const std::size_t count = count_.exchange(0);
    const bool written = fd < 0 || write_all(fd, held_.get(), count);
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!written) failed(error, "capture stopped, the file is incomplete");
}

void CaptureFile::close() {
    if (fd() < 0) return;
    flush(flushed_);
    const int fd = take_fd();
    if (fd >= 0 && ::close(fd) != 0) told(errno, "the file is incomplete");
}

}  // namespace pc
