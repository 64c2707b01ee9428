// The capture file: made anew, never over an existing file, and written out
// at least once a second while bytes come, so that a crash loses no more.
#include "pc/output/capture_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "pc/end/program_end.h"
#include "pc/output/output_files.h"
#include "pc/trace/trace.h"
#include "support/hand_clock.h"
#include "support/temp_dir.h"

namespace pc {
namespace {

using support::HandClock;

long size_of(const std::string& path) {
    // A file that can't be examined gives -1, which keeps a missing file apart from an empty one
    // of size 0.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

// Members are built in this order and destroyed in reverse: `end` is built from the clock and the
// trace, so they come first, and the directory outlives everything else here.
struct Fixture {
    support::TempDir dir;
    HandClock clock;
    Trace trace;
    ProgramEnd end{clock, trace};
    StartOutputs outputs;
};

TEST(CaptureFile, AnExistingFileIsNeverWrittenOver) {
    Fixture f;
    const std::string path = f.dir.write("old.bin", "data of an earlier run");
    const auto capture = CaptureFile::create(path, f.end, f.outputs);
    const std::string& problem = capture.why();
    EXPECT_FALSE(capture);
    EXPECT_NE(problem.find("PC_CAPTURE=" + path), std::string::npos) << problem;
    EXPECT_NE(problem.find("never overwrites"), std::string::npos) << problem;
    // sizeof counts the closing NUL, hence the 1 taken off: 22 bytes must still be there.
    EXPECT_EQ(size_of(path), long(sizeof "data of an earlier run" - 1));
}

struct Step {
    Nanos at;
    int bytes;
    bool look_after;  // the care of the lines while the program waits
    long on_disk;     // what the file holds afterwards
};

TEST(CaptureFile, WrittenOutAtLeastOnceASecond) {
    // Both limits are tried at their edges. In the first case the 1024th byte, a multiple of 256,
    // comes at exactly one second, which is not yet past it, so nothing is written. In the second,
    // 200 + 55 bytes leave 255 in hand, and the next one writes out all 256. In the last, byte
    // 65536 writes out though no time has passed.
    const std::vector<std::pair<const char*, std::vector<Step>>> cases = {
        {"bytes within the first second stay in hand",
         {{0, 1000, false, 0}, {kSecond, 255, false, 0}}},
        {"past a second, the next 256th byte writes out",
         {{0, 200, false, 0}, {kSecond + 1, 55, false, 0}, {kSecond + 1, 1, false, 256}}},
        {"a waiting program's lines write out what is held past a second",
         {{0, 10, false, 0}, {kSecond, 0, true, 0}, {kSecond + 1, 0, true, 10}}},
        {"64 KiB held are written out whatever the time",
         {{0, 65535, false, 0}, {0, 1, false, 65536}}},
    };
    for (const auto& [name, steps] : cases) {
        SCOPED_TRACE(name);
        Fixture f;
        const std::string path = f.dir.file("line.bin");
        auto created = CaptureFile::create(path, f.end, f.outputs);
        ASSERT_TRUE(created) << created.why();
        // A reference into `created`, which keeps the ownership and so has to outlive every use
        // below.
        const std::unique_ptr<CaptureFile>& capture = *created;
        ASSERT_NE(capture, nullptr);
        long total = 0;
        for (const Step& s : steps) {
            f.clock.t = s.at;
            for (int i = 0; i < s.bytes; ++i) capture->add(std::uint8_t(i), f.clock.t);
            total += s.bytes;
            // Steps of 0 bytes come here without an add, so only this call can have written what
            // they expect.
            if (s.look_after) capture->flush_if_due(f.clock.t);
            EXPECT_EQ(size_of(path), s.on_disk) << "at " << s.at << " ns";
        }
        capture->close();
        EXPECT_EQ(size_of(path), total) << "closing writes out the rest";
    }
}

}  // namespace
}  // namespace pc
