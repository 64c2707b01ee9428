// SHA-256 (FIPS 180-4), for naming a recording by its content: the journal
// keeps a replayed file's digest, so that a reader knows two runs replayed
// the same bytes whatever the files were called.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "pc/base/result.h"

namespace pc {

class Sha256 {
public:
    Sha256();
    void add(const void* data, std::size_t size);
    // The digest of everything added, as 64 lower-case hex digits; the
    // object is spent.
    std::string hex();

private:
    void block(const std::uint8_t* p);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> pending_{};
    std::size_t pending_size_ = 0;
    std::uint64_t total_ = 0;  // bytes added
};

struct FileDigest {
    std::string sha256;  // 64 lower-case hex digits
    std::uint64_t size;  // the bytes it covers
};

// The digest of the whole file at `path`, read once; why not, when it
// cannot be read.
Result<FileDigest> digest_file(const std::string& path);

}  // namespace pc
