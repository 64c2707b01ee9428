// SHA-256 of a replayed recording: the digest a reader compares runs by must
// be the one every other tool gives for the same file.
#include "pc/base/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "support/run_process.h"
#include "support/temp_dir.h"

namespace {

// Lengths around the padding's edges (55 bytes is the most one last block
// holds with the length, 64 a whole block) and a file of many reads.
TEST(Sha256, AFileHasTheDigestSha256sumGives) {
    std::mt19937 random(12345);
    for (const std::size_t size : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u, 200'003u}) {
        SCOPED_TRACE(size);
        std::string content(size, '\0');
        for (char& c : content) c = char(random());
        support::TempDir dir;
        const std::string path = dir.write("rec.bin", content);
        const auto tool = support::run_process({"sha256sum", path});
        ASSERT_TRUE(tool.succeeded()) << tool.describe();
        const auto digest = pc::digest_file(path);
        ASSERT_TRUE(digest) << digest.why();
        EXPECT_EQ(digest->sha256, tool.out.substr(0, 64));
        EXPECT_EQ(digest->size, size);

        // Added in pieces of odd sizes, the same digest.
        pc::Sha256 pieces;
        for (std::size_t at = 0, step = 1; at < size; at += step, step = step * 3 % 97 + 1)
            pieces.add(content.data() + at, std::min(step, size - at));
        EXPECT_EQ(pieces.hex(), digest->sha256);
    }
    pc::Sha256 abc;
    abc.add("abc", 3);
    EXPECT_EQ(abc.hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, AFileThatCannotBeReadSaysWhy) {
    support::TempDir dir;
    const auto missing = pc::digest_file(dir.file("none.bin"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.why(), "No such file or directory");
    EXPECT_FALSE(pc::digest_file(dir.path()));  // a directory: read fails
}

}  // namespace
