// The file replay line.
#include "pc/line/file_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "pc/line/char_pacer.h"
#include "pc/text/shown.h"

namespace pc {
namespace {

// Bytes from pos_ to end_ are read but not yet delivered. pos_ == end_ means the replay is over,
// not that a read is due, because refill runs as soon as the buffer empties. The object owns fd
// and closes it at the end of the file, on a read error or when destroyed.
class FileLine final : public LineSource {
public:
    FileLine(int fd, std::string path, const LineFormat& port, std::size_t chunk)
        : fd_(fd), path_(std::move(path)), pacer_(port) {
        // At least one byte: a read of 0 bytes returns 0, which refill would take for the end of
        // the file.
        buffer_.resize(chunk ? chunk : 1);
        refill();
    }
    ~FileLine() override { close_file(); }
    FileLine(const FileLine&) = delete;
    FileLine& operator=(const FileLine&) = delete;

    std::string describe() const override {
        return "replay of " + shown_path(path_) + ", not hardware";
    }
    bool is_simulated() const override { return true; }

    std::optional<LineEvent> poll(Nanos now) override {
        if (pos_ == end_ || now < pacer_.next()) return std::nullopt;
        // The event carries the time the character completed, not `now`, so a late caller gets the
        // backlog one event per call with the right times. It must be built before advance, which
        // moves next() on to the following character.
        LineEvent event{pacer_.next(), LineEventKind::byte, buffer_[pos_++], false};
        pacer_.advance();
        if (pos_ == end_) refill();
        return event;
    }
    Nanos next_event_time() const override { return pos_ == end_ ? kNever : pacer_.next(); }
    bool finished() const override { return pos_ == end_; }
    Nanos char_time() const override { return pacer_.format().char_time(); }
    void set_format(const LineFormat& format) override { pacer_.set_format(format); }

    // Taking the problem clears it, so it is reported once.
    std::string take_problem() override { return std::exchange(problem_, {}); }

private:
    // Keeps at least one byte ahead, so finished() and next_event_time() know
    // whether another one is coming.
    void refill() {
        // Emptied first, so that the end of the file or an error leaves pos_ == end_.
        pos_ = end_ = 0;
        while (fd_ >= 0) {
            const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
            if (got > 0) {
                end_ = std::size_t(got);
                return;
            }
            if (got < 0 && errno == EINTR) continue;
            // The message is made before close_file, since close may change errno. A read of 0,
            // the end of the file, closes without a problem.
            if (got < 0) problem_ = shown_path(path_) + ": " + std::strerror(errno);
            close_file();
        }
    }

    void close_file() {
        if (fd_ >= 0) ::close(fd_);
        // The -1 ends refill's loop and keeps the destructor from closing the descriptor twice.
        fd_ = -1;
    }

    int fd_;
    std::string path_;
    CharPacer pacer_;
    std::vector<std::uint8_t> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::string problem_;
};

}  // namespace

Result<std::unique_ptr<LineSource>> make_file_line(const std::string& path, const LineFormat& port,
                                                   std::size_t chunk) {
    // Without waiting for a FIFO's writer: a replay is of a recorded file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(shown_path(path) + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
        ::close(fd);
        return fail(shown_path(path) + ": a " + (S_ISFIFO(st.st_mode) ? "FIFO" : "socket") +
                    ", not a recorded file (a replay reads a file made by PC_CAPTURE)");
    }
    // O_NONBLOCK was wanted for the open only; it is cleared so that reads wait for their data.
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // The line owns fd from here, so the failure return below closes it too. The constructor has
    // already read the first chunk, so a read error shows at once.
    auto line = std::make_unique<FileLine>(fd, path, port, chunk);
    // A path that opens but cannot be read (a directory) is no replay either.
    if (std::string first = line->take_problem(); !first.empty()) return fail(std::move(first));
    return std::unique_ptr<LineSource>(std::move(line));
}

}  // namespace pc
