// The transcript's items: console text split into lines as the screen shows
// them, open lines recorded when the program waits, screen texts with their
// place and colour, each stamped with the time it happened.
#include "pc/trace/transcript.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "pc/clock/clock.h"
#include "support/temp_dir.h"

namespace {

// Feeds a Transcript console text, screen texts and waits, then reads its file back and compares
// the items. console() collects text until a newline completes the line, while settle() and
// close() record what an open line holds so far. Time comes from a virtual clock given to
// write_to(), which the tests advance by hand to get exact stamps. The last test makes the write
// itself fail and checks that recording stops with the reason kept.
std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(support::read_file(path).value_or(""));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A new file for the transcript to write to.
int created(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

// The items without their time stamps.
std::vector<std::string> items_of(const std::string& path) {
    std::vector<std::string> items;
    // Drops everything up to the first blank, which ends the time stamp. In a line without a
    // blank, find() gives npos, and npos + 1 wraps to 0, so the whole line is kept.
    for (const auto& line : lines_of(path)) items.push_back(line.substr(line.find(' ') + 1));
    return items;
}

// Steps: text for console(), "|" for settle().
TEST(Transcript, ConsoleLinesAsTheScreenShowsThem) {
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        std::vector<std::string> items;
    };
    // After a wait has recorded "ab", later text of the same line comes as console+ with only the
    // new part. A newline that adds no text to a recorded line gives no item, but one on an empty,
    // unrecorded line gives an empty item: "\n137" starts with console "".
    const Case cases[] = {
        {"whole lines", {"press escape to exit\n"}, {R"(console "press escape to exit")"}},
        {"a line in pieces", {"ab", "c\n"}, {R"(console "abc")"}},
        {"several lines in one write",
         {"x\n\ny\n"},
         {R"(console "x")", R"(console "")", R"(console "y")"}},
        {"bytes shown before each key",
         {"\n137", "|", "\n42", "|", "\n7"},
         {R"(console "")", R"(console "137")", R"(console "42")"}},
        {"a line that goes on after a wait",
         {"ab", "|", "c", "|", "d\n"},
         {R"(console "ab")", R"(console+ "c")", R"(console+ "d")"}},
        {"a wait with nothing new", {"a\n", "|", "|"}, {R"(console "a")"}},
        {"an open line recorded then ended", {"a", "|", "\n"}, {R"(console "a")"}},
        {"escapes", {"tab\there \"q\"\n"}, {R"(console "tab\there \"q\"")"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::TempDir dir;
        auto clock = pc::make_virtual_clock(pc::kMicro);
        // Declared after the clock, so it is destroyed first: the transcript goes on reading the
        // clock after write_to().
        pc::Transcript t;
        t.write_to(created(dir.file("t.txt")), *clock);
        for (const auto& s : c.steps) {
            if (s == "|") {
                t.settle();
            } else {
                t.console(s);
            }
        }
        // Each item is in the file as soon as it is recorded.
        EXPECT_EQ(items_of(dir.file("t.txt")), c.items);
    }
}

TEST(Transcript, CloseRecordsTheOpenLine) {
    support::TempDir dir;
    auto clock = pc::make_virtual_clock(pc::kMicro);
    pc::Transcript t;
    t.write_to(created(dir.file("t.txt")), *clock);
    // The newline completes an empty line and leaves "orvane" open, so only the second item
    // depends on close().
    t.console("\norvane");
    t.close();
    EXPECT_EQ(items_of(dir.file("t.txt")),
              (std::vector<std::string>{R"(console "")", R"(console "orvane")"}));
    t.console("after\n");  // closed: nothing more
    EXPECT_EQ(items_of(dir.file("t.txt")).size(), 2u);
}

TEST(Transcript, ScreenTextsWithPlaceColourAndTime) {
    support::TempDir dir;
    auto clock = pc::make_virtual_clock(pc::kMicro);
    pc::Transcript t;
    t.write_to(created(dir.file("t.txt")), *clock);
    clock->advance_to(300 * pc::kMilli + 14 * pc::kMicro);
    t.screen_text(320, 400, 15, "ENTER TO START");
    // Moves the clock between the items, which shows that the stamp is taken when an item is
    // recorded, not at write_to(). Stamps are seconds with six decimals: 61 s and 5 us give
    // 61.000005.
    clock->advance_to(61 * pc::kSecond + 5 * pc::kMicro);
    t.console("7");
    t.settle();
    EXPECT_EQ(lines_of(dir.file("t.txt")),
              (std::vector<std::string>{R"(0.300014 screen 320 400 colour 15 "ENTER TO START")",
                                        R"(61.000005 console "7")"}));
}

TEST(Transcript, AWriteThatFailsStopsItAndSaysWhy) {
    auto clock = pc::make_virtual_clock(pc::kMicro);
    pc::Transcript t;
    // On Linux /dev/full opens normally and fails each write with ENOSPC, so the error appears at
    // the first item, not at write_to().
    t.write_to(::open("/dev/full", O_WRONLY | O_CLOEXEC), *clock);
    ASSERT_TRUE(t.enabled());
    EXPECT_TRUE(t.written());
    t.console("lost\n");
    EXPECT_FALSE(t.enabled()) << "stopped at the first item that failed";
    EXPECT_EQ(t.written().why(), "No space left on device");
    t.close();
    // Closing must not replace the first failure's reason, since a caller may ask for it only at
    // the end.
    EXPECT_EQ(t.written().why(), "No space left on device");
}

}  // namespace
