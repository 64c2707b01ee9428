// Per-test temporary directories, and reading small files back.
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace support {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/pc-test-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so it needs a writable,
    // null-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a temporary directory " << pattern << ": "
                      << std::strerror(errno);
        return;
    }
    path_ = name.data();
}

TempDir::~TempDir() { remove(); }

// The source is left with an empty path, so only one object removes the directory.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    // Without this check, self-assignment would delete the directory being kept.
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

void TempDir::remove() {
    if (path_.empty()) return;
    // Errors are dropped because this runs from the destructor and a noexcept move, where an
    // exception would end the test binary.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
}

std::string TempDir::file(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string TempDir::write(std::string_view name, std::string_view content, bool executable) const {
    std::string full = file(name);
    {
        // The inner scope closes the file before it is returned: Linux refuses to run a file still
        // open for writing.
        std::ofstream out(full, std::ios::binary | std::ios::trunc);
        out.write(content.data(), std::streamsize(content.size()));
        if (!out) {
            ADD_FAILURE() << "cannot write " << full;
            return full;
        }
    }
    if (executable) {
        using std::filesystem::perms;
        std::error_code error;
        // Replaces the whole mode with 0750, whatever the umask gave.
        std::filesystem::permissions(full, perms::owner_all | perms::group_read | perms::group_exec,
                                     std::filesystem::perm_options::replace, error);
        if (error) ADD_FAILURE() << "cannot make " << full << " executable: " << error.message();
    }
    return full;
}

// An empty file gives an empty string, distinct from the nothing returned when opening fails.
std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace support
