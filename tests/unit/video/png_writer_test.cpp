// Snapshots written as PNG and read back.
#include "pc/video/png_writer.h"

#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace pc {
namespace {

namespace fs = std::filesystem;

// Result of read_png. The sizes and pixels are complete only when error is empty: if the header
// cannot be read they stay 0 and empty, while if decoding fails later the size is already set and
// rgb allocated.
struct Decoded {
    std::string error;  // empty when the file was read
    std::uint32_t width = 0, height = 0;
    std::vector<png_byte> rgb;
};

Decoded read_png(const fs::path& path) {
    Decoded d;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        d.error = image.message;
        return d;
    }
    // The format must be set before PNG_IMAGE_SIZE, which computes the buffer size from it. With
    // RGB that is 3 bytes a pixel, so pixel (x, y) starts at byte (y * width + x) * 3.
    image.format = PNG_FORMAT_RGB;
    d.width = image.width;
    d.height = image.height;
    d.rgb.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 tells libpng that the rows are packed without padding, which the offset
    // arithmetic in the round-trip test relies on.
    if (!png_image_finish_read(&image, nullptr, d.rgb.data(), 0, nullptr)) d.error = image.message;
    png_image_free(&image);
    return d;
}

class PngTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::path(::testing::TempDir()) / "png_writer_XXXXXX").string();
        // mkdtemp replaces the XXXXXX inside the string itself, so the pattern has to be a
        // writable buffer and dir can be set only after the call succeeds.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << "cannot make a directory " << pattern;
        dir = pattern;
    }
    void TearDown() override {
        // With an error_code, remove_all reports trouble there instead of throwing, so a failed
        // clean-up does not fail the test.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        // directory_iterator gives names in no fixed order; sorting lets tests compare against a
        // literal list.
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path dir;
};

// All sixteen indices in bands, a pattern that differs pixel by pixel, and a
// palette with changed entries.
std::unique_ptr<Picture> busy_picture() {
    auto p = std::make_unique<Picture>();
    p->palette = default_palette();
    // Indices 1 and 9 both occur in the picture, so a writer that used the default palette instead
    // of the picture's own would give wrong colours.
    p->palette[1] = 60;
    p->palette[9] = 21;
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            // Above row 240 the bands are 40 columns wide: columns 0-39 hold 0, columns 600-639
            // hold 15. Below, a step right adds 7 and a step down adds 3, modulo 16: (0,240) is 0,
            // (1,240) is 7 and (0,241) is 3, so swapped or shifted pixels show up.
            const int index = y < 240 ? x / 40 : (x * 7 + y * 3) % 16;
            p->index[std::size_t(y) * kScreenWidth + std::size_t(x)] = std::uint8_t(index);
        }
    }
    return p;
}

TEST_F(PngTest, RoundTripGivesEveryPixelsColour) {
    const auto picture = busy_picture();
    const fs::path path = dir / "snap.png";
    const Status written = write_png(path.string(), *picture);
    ASSERT_TRUE(written) << written.why();

    const Decoded d = read_png(path);
    ASSERT_EQ(d.error, "");
    ASSERT_EQ(d.width, std::uint32_t(kScreenWidth));
    ASSERT_EQ(d.height, std::uint32_t(kScreenHeight));
    int wrong = 0;
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            const std::size_t at = (std::size_t(y) * kScreenWidth + std::size_t(x)) * 3;
            const std::uint32_t found =
                std::uint32_t(d.rgb[at]) << 16 | std::uint32_t(d.rgb[at + 1]) << 8 | d.rgb[at + 2];
            const std::uint32_t expected = picture->rgb(x, y);
            // The increment runs only for a mismatch, so wrong counts them all while just the
            // first five are printed.
            if (found != expected && wrong++ < 5) {
                ADD_FAILURE() << std::hex << "pixel (" << std::dec << x << "," << y << std::hex
                              << "): expected 0x" << expected << ", found 0x" << found;
            }
        }
    }
    EXPECT_EQ(wrong, 0) << "pixels with the wrong colour";
    EXPECT_EQ(files(), std::vector<std::string>{"snap.png"}) << "left-over files";
}

TEST_F(PngTest, ANewSnapshotReplacesTheOldFileWhole) {
    const fs::path path = dir / "snap.png";
    {
        std::ofstream old(path);
        old << std::string(5'000'000, 'x');  // longer than any snapshot
    }
    auto picture = busy_picture();
    const Status written = write_png(path.string(), *picture);
    ASSERT_TRUE(written) << written.why();
    const Decoded d = read_png(path);
    EXPECT_EQ(d.error, "");
    // A decoder can stop at the end of the PNG data and ignore what follows, so a clean read alone
    // would not reveal leftover bytes; the size check does.
    EXPECT_LT(fs::file_size(path), 5'000'000u) << "old bytes left at the end";
    EXPECT_EQ(files(), std::vector<std::string>{"snap.png"}) << "left-over files";
}

TEST_F(PngTest, FailuresNameThePathAndLeaveNothingBehind) {
    const fs::path occupied = dir / "taken";
    fs::create_directory(occupied);
    const fs::path plain = dir / "plain";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the writer meets it.
    std::ofstream(plain) << "not a directory";
    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {
        {"missing directory", (dir / "no-such-dir" / "snap.png").string()},
        {"a directory in the way", occupied.string()},
        {"a file where a directory should be", (plain / "snap.png").string()},
    };
    const auto picture = busy_picture();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Status written = write_png(c.path, *picture);
        const std::string& error = written.why();
        EXPECT_FALSE(written);
        // rfind from position 0 can match only at the start, so this checks that the message
        // begins with the path and ": ". The next check wants more than those characters, that is,
        // a reason after them.
        EXPECT_EQ(error.rfind(c.path + ": ", 0), 0u) << "message: " << error;
        EXPECT_GT(error.size(), c.path.size() + 2) << "no reason given: " << error;
    }
    // files() lists only the top level. It would show a newly created no-such-dir or a stray
    // temporary file, but not one inside taken, hence the separate check on that directory.
    EXPECT_EQ(files(), (std::vector<std::string>{"plain", "taken"})) << "left-over files";
    EXPECT_TRUE(fs::is_empty(occupied));
}

}  // namespace
}  // namespace pc
