// Replaying a capture file.
#include "pc/line/file_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace pc {
namespace {

// When character k is complete, in nanoseconds from the start. Adding half of baud before the
// division rounds to the nearest: one 10-bit character at 9600 takes 1041666.67, so 1041667.
Nanos at_rate(std::uint64_t k, std::uint64_t baud, std::uint64_t bits = 10) {
    return Nanos((k * bits * kSecond + baud / 2) / baud);
}

// A file in the test's temporary directory, removed afterwards.
class TempFile {
public:
    // The process id keeps test programs running side by side apart, the counter the files within
    // one. The stream closes when the constructor ends, so the bytes are written out before a line
    // opens the path.
    explicit TempFile(const std::vector<std::uint8_t>& bytes)
        : path_(::testing::TempDir() + "file_line_" + std::to_string(::getpid()) + "_" +
                std::to_string(counter_++)) {
        std::ofstream out(path_, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    ~TempFile() { std::remove(path_.c_str()); }
    TempFile(const TempFile&) = delete;  // a copy would remove the file twice
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    static inline int counter_ = 0;
    std::string path_;
};

// Larger than the chunks the line reads in, and not a multiple of them.
TEST(FileLine, ReplaysEveryByteAtThePortsRateThenFallsSilent) {
    std::vector<std::uint8_t> bytes(200003);
    // Without i / 251 the values would repeat every 256 bytes, and a chunk lost or read twice
    // could go unseen. With it, bytes 4096 apart differ by 16 or 17.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 31 + i / 251);
    TempFile file(bytes);
    auto made = make_file_line(file.path(), LineFormat{115200, 8, 'n', 1});
    ASSERT_TRUE(made) << made.why();
    auto& line = *made;

    // One nanosecond before the first byte is complete, at 86805 of 86806, poll() must hold it
    // back.
    EXPECT_FALSE(line->poll(at_rate(1, 115200) - 1)) << "the first byte came early";
    for (std::size_t k = 1; k <= bytes.size(); ++k) {
        ASSERT_FALSE(line->finished()) << "finished before byte " << k;
        // The time foretold must be the time the event then carries. Each poll() hands out one
        // event, even with a limit late enough for all of them.
        ASSERT_EQ(line->next_event_time(), at_rate(k, 115200)) << "byte " << k;
        const auto e = line->poll(kNever - 1);
        ASSERT_TRUE(e) << "byte " << k << " missing";
        ASSERT_EQ(e->at, at_rate(k, 115200)) << "byte " << k;
        ASSERT_EQ(int(e->value), int(bytes[k - 1])) << "byte " << k;
        ASSERT_EQ(e->kind, LineEventKind::byte);
    }
    EXPECT_TRUE(line->finished());
    EXPECT_EQ(line->next_event_time(), kNever);
    EXPECT_FALSE(line->poll(kNever - 1));
    EXPECT_EQ(line->take_problem(), "");
}

TEST(FileLine, FollowsTheRateTheProgramSets) {
    TempFile file({1, 2, 3, 4});
    auto made = make_file_line(file.path(), LineFormat{});
    ASSERT_TRUE(made) << made.why();
    auto& line = *made;
    ASSERT_EQ(line->poll(kNever - 1)->at, at_rate(1, 9600));
    line->set_format(LineFormat{300, 7, 'o', 2});
    // The second byte is timed from the end of the first, at the new rate: 7O2 is 1 + 7 + 1 + 2 =
    // 11 bits, 36666667 ns at 300 baud.
    EXPECT_EQ(line->poll(kNever - 1)->at, at_rate(1, 9600) + at_rate(1, 300, 11));
}

TEST(FileLine, AnEmptyFileIsSilentAtOnce) {
    TempFile file({});
    auto made = make_file_line(file.path(), LineFormat{});
    ASSERT_TRUE(made) << made.why();
    auto& line = *made;
    // Known before the first poll(), so a caller need not wait for an event to learn that there is
    // none.
    EXPECT_TRUE(line->finished());
    EXPECT_EQ(line->next_event_time(), kNever);
    EXPECT_FALSE(line->poll(kNever - 1));
}

TEST(FileLine, WhatCannotBeReplayedSaysWhy) {
    struct Case {
        std::string path;
        std::string problem;
    };
    // On Linux a directory can be opened for reading and fails only when read, so the second row
    // needs more than a check that the open worked.
    const std::vector<Case> cases = {
        {"/nonexistent/capture.bin", "/nonexistent/capture.bin: No such file or directory"},
        {"/", "/: Is a directory"},
    };
    for (const Case& c : cases) {
        const auto made = make_file_line(c.path, LineFormat{});
        EXPECT_FALSE(made) << c.path;
        EXPECT_EQ(made.why(), c.problem);
    }
}

}  // namespace
}  // namespace pc
