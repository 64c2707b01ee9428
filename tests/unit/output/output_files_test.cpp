// The files the settings name: which pairs are one file, which outputs can
// be written, checked before anything is opened.
#include "pc/output/output_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "pc/base/write_all.h"
#include "support/temp_dir.h"

namespace {

// One row of the table. A path left empty means that its setting isn't given at all, and a path
// that starts with / is used as it stands.
struct Case {
    const char* what;
    std::string trace, capture, stats, snapshot,
        replay;           // relative to the test's directory ("" for none)
    // Each % stands for the test's directory, whose name is known only when the test runs.
    std::string problem;  // part of the message; "" for none
};

TEST(CheckFiles, SharedFilesAndUnwritableOutputs) {
    support::TempDir dir;
    dir.write("old.bin", "data");
    // Two names for one existing file: neither the spelling nor following links would show that
    // they are the same.
    ASSERT_EQ(::link(dir.file("old.bin").c_str(), dir.file("hard.bin").c_str()), 0);
    ASSERT_EQ(::symlink("old.bin", dir.file("soft.bin").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    // Links to files not made yet: where the file would be made is what counts.
    ASSERT_EQ(::symlink("target", dir.file("dangling").c_str()), 0);
    // Two steps to follow: chain leads to dangling, which leads to target.
    ASSERT_EQ(::symlink("dangling", dir.file("chain").c_str()), 0);
    // A relative link counts from the directory that holds it, so sub/up means target beside sub,
    // not a target inside it.
    ASSERT_EQ(::symlink("../target", dir.file("sub/up").c_str()), 0);
    // This link spells out sub/new in full, while the next one makes sub reachable as subdir;
    // subdir/new and absolute are thus one file that doesn't exist yet.
    ASSERT_EQ(::symlink(dir.file("sub/new").c_str(), dir.file("absolute").c_str()), 0);
    ASSERT_EQ(::symlink("sub", dir.file("subdir").c_str()), 0);
    // The link names itself, so following it has to end in an error and not go on for ever.
    ASSERT_EQ(::symlink("loop", dir.file("loop").c_str()), 0);
    // The link leads to a numbered name that the snapshot p.png would take later, not to p.png
    // itself.
    ASSERT_EQ(::symlink("p-3.png", dir.file("snaplink").c_str()), 0);
    // A clash is reported on the setting that comes later in the order below, and the message
    // names the earlier one. A snapshot p.png also claims names such as p-10.png, but not p-.png
    // or p-02.png. Sharing a device such as /dev/null is no clash, and a replay file may stand
    // alone because it is only read.
    const Case cases[] = {
        {"all different", "t.txt", "c.bin", "s.txt", "p.png", "old.bin", ""},
        {"same new name", "x", "x", "", "", "", "PC_CAPTURE=%/x: the same file as PC_TRACE=%/x"},
        {"a new name by two spellings", "sub/../n", "", "n", "", "",
         "PC_STATS=%/n: the same file as PC_TRACE=%/sub/../n"},
        {"a hard link", "", "", "hard.bin", "", "old.bin",
         "PC_COM1=file:%/old.bin: the same file as PC_STATS"},
        {"a symbolic link", "soft.bin", "", "", "", "old.bin",
         "the same file as PC_TRACE=%/soft.bin"},
        {"a dangling link to a new file", "dangling", "target", "", "", "",
         "PC_CAPTURE=%/target: the same file as PC_TRACE=%/dangling"},
        {"a chain of dangling links", "", "target", "chain", "", "",
         "PC_STATS=%/chain: the same file as PC_CAPTURE=%/target"},
        {"a relative link from another directory", "sub/up", "", "target", "", "",
         "PC_STATS=%/target: the same file as PC_TRACE=%/sub/up"},
        {"an absolute link and a linked directory", "absolute", "subdir/new", "", "", "",
         "PC_CAPTURE=%/subdir/new: the same file as PC_TRACE=%/absolute"},
        {"two dangling links to one file", "dangling", "", "chain", "", "",
         "PC_STATS=%/chain: the same file as PC_TRACE=%/dangling"},
        {"a dangling link to a later snapshot name", "", "", "snaplink", "p.png", "",
         "PC_SNAPSHOT=%/p.png: the same file as PC_STATS=%/snaplink"},
        {"a dangling link elsewhere", "dangling", "other", "", "", "", ""},
        {"a link that loops", "loop", "target", "", "", "",
         "PC_TRACE=%/loop: Too many levels of symbolic links"},
        {"a later snapshot name", "p-10.png", "", "", "p.png", "",
         "PC_SNAPSHOT=%/p.png: the same file as PC_TRACE"},
        {"not a snapshot name: no number", "p-.png", "", "", "p.png", "", ""},
        {"not a snapshot name: leading zero", "p-02.png", "", "", "p.png", "", ""},
        {"not a snapshot name: other stem", "q-2.png", "", "", "p.png", "", ""},
        {"a device shared", "/dev/null", "", "/dev/null", "", "", ""},
        {"a replay is not written", "", "", "", "", "old.bin", ""},
        {"a directory", "", "", "sub", "", "", "PC_STATS=%/sub: Is a directory"},
        {"a missing directory", "", "", "", "none/p.png", "",
         "the directory %/none: No such file or directory"},
        {"a path under a file", "old.bin/t.txt", "", "", "", "",
         "the directory %/old.bin: Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto at = [&dir](const std::string& p) {
            return p.empty() || p[0] == '/' ? p : dir.path() + "/" + p;
        };
        // As the settings name them (files_named), in their order.
        std::vector<pc::NamedFile> named;
        // The first flag says that the file is written, and is false only for the replay. The
        // second is true only for the snapshot, whose later numbered names count as well. The
        // order of these lines decides which setting a clash is reported on.
        if (!c.trace.empty()) named.push_back({"PC_TRACE", at(c.trace), true, false});
        if (!c.capture.empty()) named.push_back({"PC_CAPTURE", at(c.capture), true, false});
        if (!c.stats.empty()) named.push_back({"PC_STATS", at(c.stats), true, false});
        if (!c.snapshot.empty()) named.push_back({"PC_SNAPSHOT", at(c.snapshot), true, true});
        if (!c.replay.empty()) named.push_back({"PC_COM1=file:", at(c.replay), false, false});
        std::string expected = c.problem;
        // The search starts from the front after each replacement, so it ends only if the
        // directory's own path has no % in it.
        for (std::size_t p; (p = expected.find('%')) != std::string::npos;)
            expected.replace(p, 1, dir.path());
        const pc::Status checked = pc::check_files(named);
        const std::string& problem = checked.why();
        // A row without a problem must pass with an empty message; the others must fail with the
        // expected text somewhere in theirs.
        EXPECT_EQ(checked.ok(), expected.empty()) << problem;
        if (expected.empty()) {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_NE(problem.find(expected), std::string::npos) << problem;
        }
    }
    // Checking made nothing.
    for (const char* name : {"t.txt", "c.bin", "s.txt", "p.png", "x", "n", "target", "sub/new"})
        EXPECT_NE(::access(dir.file(name).c_str(), F_OK), 0) << name;
}

TEST(OpenOutput, AFifoNeedsAReaderAndIsThenAStream) {
    support::TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Nobody has the FIFO open for reading yet. A plain blocking open for writing would wait here
    // for a reader; the call must come back with a refusal instead.
    const pc::Result<int> refused = pc::open_output(fifo, 0);
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.why(), "a FIFO that nobody reads (start its reader first)");

    // O_NONBLOCK lets the reading end open before there is a writer. It must be open before the
    // next call, or that one would be refused too.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const pc::Result<int> opened = pc::open_output(fifo, 0);
    ASSERT_TRUE(opened) << opened.why();
    const int fd = *opened;
    ASSERT_GE(fd, 0);
    // Left non-blocking, a write to a full FIFO would fail instead of waiting for the reader.
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "written blocking, as a stream";
    EXPECT_TRUE(pc::write_all(fd, "abc", 3));
    // One byte more than is written, all zero, so that the three characters read end in a NUL for
    // the string comparison.
    char got[4] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 3);
    EXPECT_STREQ(got, "abc");
    ::close(fd);
    ::close(reader);

    bool created = true;
    const pc::Result<int> again = pc::open_output(dir.file("plain"), O_CREAT, &created);
    ASSERT_TRUE(again) << again.why();
    EXPECT_GE(*again, 0);
    EXPECT_TRUE(created);
    ::close(*again);
    // The same call on the same path: now the file is there, so `created` must turn from true to
    // false.
    const pc::Result<int> existing = pc::open_output(dir.file("plain"), O_CREAT, &created);
    ASSERT_TRUE(existing) << existing.why();
    EXPECT_FALSE(created);
    ::close(*existing);
}

// Outputs opened all or none: a refusal takes back only the files this start
// made, and a file that was there is emptied only once every output is open.
TEST(StartOutputs, AllOrNone) {
    // `opens` is whether this open should succeed; a step that is refused leaves no descriptor to
    // close.
    struct Step {
        const char* name;  // under the test's directory
        int flags;
        bool opens;
    };
    struct Opening {
        const char* what;
        std::vector<Step> steps;
        bool all_open;  // all_open() (true) or take_back() (false) after the steps
        // What each file holds at the end; nullopt means that it must be gone, which an empty
        // string, a file of no bytes, does not.
        std::vector<std::pair<const char*, std::optional<std::string>>> after;
    };
    // In the first case O_EXCL refuses keep because it exists, so new.bin is removed again while
    // old.txt holds its text in spite of O_TRUNC. In the second, keep is opened without O_TRUNC
    // and so holds its text even after all_open().
    const Opening cases[] = {
        {"a refusal removes what was made and keeps what was there",
         {{"new.bin", O_CREAT | O_EXCL, true},
          {"old.txt", O_CREAT | O_TRUNC, true},
          {"keep", O_CREAT | O_EXCL, false}},
         false,
         {{"new.bin", std::nullopt}, {"old.txt", "an earlier trace"}, {"keep", "kept"}}},
        {"once all are open, those asked are emptied",
         {{"new.bin", O_CREAT | O_EXCL, true},
          {"old.txt", O_CREAT | O_TRUNC, true},
          {"keep", O_CREAT, true}},
         true,
         {{"new.bin", ""}, {"old.txt", ""}, {"keep", "kept"}}},
    };
    for (const Opening& c : cases) {
        SCOPED_TRACE(c.what);
        support::TempDir dir;
        dir.write("old.txt", "an earlier trace");
        dir.write("keep", "kept");
        pc::StartOutputs outputs;
        // The descriptors stay open through all_open() or take_back() and the checks after it, and
        // are closed by the test itself.
        std::vector<int> fds;
        for (const Step& s : c.steps) {
            const pc::Result<int> fd = outputs.open("PC_X", dir.file(s.name), s.flags);
            EXPECT_EQ(fd.ok(), s.opens) << s.name << ": " << fd.why();
            if (fd) fds.push_back(*fd);
        }
        // O_TRUNC was passed for old.txt in both cases, so open() has to put the emptying off
        // until all_open() instead of leaving it to the system's open.
        EXPECT_EQ(support::read_file(dir.file("old.txt")), "an earlier trace")
            << "nothing is emptied while an output may still be refused";
        if (c.all_open) {
            const pc::Status emptied = outputs.all_open();
            EXPECT_TRUE(emptied) << emptied.why();
        } else {
            outputs.take_back();
        }
        for (const auto& [name, content] : c.after)
            EXPECT_EQ(support::read_file(dir.file(name)), content) << name;
        for (int fd : fds) ::close(fd);
    }
}

}  // namespace
