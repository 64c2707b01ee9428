// A directory of its own for one test, removed with everything in it when
// the test is done.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace support {

class TempDir {
public:
    // Made under $TMPDIR (or /tmp); a failure is reported as a test failure
    // and leaves path() empty.
    TempDir();
    ~TempDir();
    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // The full path of `name` inside the directory (which need not exist).
    std::string file(std::string_view name) const;
    // Writes `content` to `name` (executable if asked) and returns its full
    // path; a failure is reported as a test failure.
    std::string write(std::string_view name, std::string_view content,
                      bool executable = false) const;

private:
    void remove();
    std::string path_;
};

// The whole content of a file; nothing when it cannot be read.
std::optional<std::string> read_file(const std::string& path);

}  // namespace support
