// The replay line on a file holding the input, played from event to event as
// a virtual-time run would: the bytes must come back all, in order, one
// character time apart, none before its time, then silence. The replay reads
// the file in chunks of 1 to 64 bytes (chosen by the input's length), so that
// a small input crosses many chunk boundaries, the last one at the file's end
// or just before it: the same refills that a long capture makes with the
// chunk of a real run, at thousands of runs a second instead of dozens.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "pc/clock/clock.h"
#include "pc/line/file_line.h"

namespace {

constexpr std::uint32_t kRates[] = {110, 9600, 115200, 4'000'000};

// A file with no name on disk, closed when the run ends.
class MemoryFile {
public:
    MemoryFile() : fd_(memfd_create("replay", MFD_CLOEXEC)) {
        if (fd_ < 0) fuzz::fail("memfd_create failed");
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    void write_all(const std::vector<std::uint8_t>& bytes) {
        if (::ftruncate(fd_, 0) != 0) fuzz::fail("ftruncate failed");
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, off_t(done));
            if (n <= 0) fuzz::fail("write to the memory file failed");
            done += std::size_t(n);
        }
    }
    // A path that opens the file afresh, at its start.
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static MemoryFile file;
    const std::vector<std::uint8_t> bytes(data, data + size);
    file.write_all(bytes);

    pc::LineFormat format;
    format.baud = kRates[size % 4];
    const std::size_t chunk = 1 + (size / 4) % 64;
    auto made = pc::make_file_line(file.path(), format, chunk);
    fuzz::check(made.ok(), [&] { return "the replay did not open: " + made.why(); });
    const auto& line = *made;

    const auto clock = pc::make_virtual_clock(0);
    const pc::Nanos char_time = format.char_time();
    pc::Nanos last = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const pc::Nanos next = line->next_event_time();
        fuzz::check(next != pc::kNever && !line->finished(), [&] {
            return "the replay ended after " + std::to_string(i) + " of " +
                   std::to_string(bytes.size()) + " bytes";
        });
        // Character times are rounded to the nanosecond without drifting.
        fuzz::check(next - last == char_time || next - last == char_time + 1, [&] {
            return "byte " + std::to_string(i) + " due " + std::to_string(next - last) +
                   " ns after the previous, expected " + std::to_string(char_time);
        });
        fuzz::check(!line->poll(next - 1),
                    [&] { return "byte " + std::to_string(i) + " came before its time"; });
        clock->advance_to(next);
        const auto event = line->poll(clock->now());
        fuzz::check(
            event && event->at == next && event->kind == pc::LineEventKind::byte &&
                event->value == bytes[i],
            [&] {
                return "byte " + std::to_string(i) + ": expected " + std::to_string(bytes[i]) +
                       " at " + std::to_string(next) + " ns, found " +
                       (event ? std::to_string(event->value) + " at " + std::to_string(event->at)
                              : std::string("nothing"));
            });
        last = next;
    }
    fuzz::check(
        line->finished() && line->next_event_time() == pc::kNever && !line->poll(pc::kNever),
        [&] { return "the replay goes on after its " + std::to_string(bytes.size()) + " bytes"; });
    fuzz::check(line->take_problem().empty(),
                [] { return std::string("the replay met a problem"); });
    return 0;
}
