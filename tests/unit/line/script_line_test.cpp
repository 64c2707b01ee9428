// The scripted line: reading scripts, and playing them at the line's rate.
#include "pc/line/script_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pc {
namespace {

using Kind = ScriptItem::Kind;

// The names are looked up by the number of the kind, so they must stand in the order of the enum.
// A kind added there without a name here would read past the end of the array.
std::string show(const ScriptItem& item) {
    static const char* const names[] = {"chars", "idle_until", "idle_for", "break", "framing"};
    return std::string(names[int(item.kind)]) + " value " + std::to_string(item.value) + " count " +
           std::to_string(item.count) + " time " + std::to_string(item.time);
}

// Used in place of ==. A field added to ScriptItem has to be added here and in show(), or the
// parser tests will not notice a wrong value in it.
bool same(const ScriptItem& a, const ScriptItem& b) {
    return a.kind == b.kind && a.value == b.value && a.count == b.count && a.time == b.time;
}

TEST(ScriptParser, ValidScripts) {
    struct Case {
        const char* text;
        // Written as kind, value, count, time. What an item has no use for is value 0, count 1 and
        // time 0.
        std::vector<ScriptItem> items;
    };
    // Blanks, commas, tabs and line breaks all separate, and a row of them makes no empty item. A
    // repeat stays one item with a count, which needs more than 32 bits: 4294967296 is 2^32. Times
    // are milliseconds down to the sixth decimal, one nanosecond, so @2.000125 is 2 ms and 125 ns.
    const std::vector<Case> cases = {
        {"", {}},
        {" ,, ", {}},
        {"65", {{Kind::chars, 65, 1, 0}}},
        {"0x41 0XfF 0",
         {{Kind::chars, 0x41, 1, 0}, {Kind::chars, 0xFF, 1, 0}, {Kind::chars, 0, 1, 0}}},
        {"255,0x00", {{Kind::chars, 255, 1, 0}, {Kind::chars, 0, 1, 0}}},
        {"7*1000", {{Kind::chars, 7, 1000, 0}}},
        {"0x20*4294967296", {{Kind::chars, 0x20, 4294967296u, 0}}},
        {"@0.5 @2.000125 @10 @10",
         {{Kind::idle_until, 0, 1, 500 * kMicro},
          {Kind::idle_until, 0, 1, 2 * kMilli + 125},
          {Kind::idle_until, 0, 1, 10 * kMilli},
          {Kind::idle_until, 0, 1, 10 * kMilli}}},
        // Characters take a time that depends on the rate: an @ after them
        // may name a time they run past (it then starts at once).
        {"+1 7*100 @1",
         {{Kind::idle_for, 0, 1, kMilli},
          {Kind::chars, 7, 100, 0},
          {Kind::idle_until, 0, 1, kMilli}}},
        {"+5 +0.001", {{Kind::idle_for, 0, 1, 5 * kMilli}, {Kind::idle_for, 0, 1, kMicro}}},
        {"break BREAK", {{Kind::brk, 0, 1, 0}, {Kind::brk, 0, 1, 0}}},
        {"ferr:0x55 ferr:7", {{Kind::framing, 0x55, 1, 0}, {Kind::framing, 7, 1, 0}}},
        {"@10 0x41 0x42\t+5\nbreak 7*1000",
         {{Kind::idle_until, 0, 1, 10 * kMilli},
          {Kind::chars, 0x41, 1, 0},
          {Kind::chars, 0x42, 1, 0},
          {Kind::idle_for, 0, 1, 5 * kMilli},
          {Kind::brk, 0, 1, 0},
          {Kind::chars, 7, 1000, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("script \"") + c.text + "\"");
        const auto items = parse_line_script(c.text);
        ASSERT_TRUE(items) << items.why();
        // The sizes must agree before the loop, which indexes both lists by the expected one.
        ASSERT_EQ(items->size(), c.items.size());
        for (std::size_t i = 0; i < c.items.size(); ++i) {
            EXPECT_TRUE(same((*items)[i], c.items[i]))
                << "item " << i + 1 << ": expected " << show(c.items[i]) << ", found "
                << show((*items)[i]);
        }
    }
}

TEST(ScriptParser, InvalidScriptsNameTheItem) {
    // The general message, for an item of no known form. Once a prefix or a * after a valid byte
    // has shown what was meant, the message is about that part: "2*" lacks a count, but "*3" has
    // no byte to repeat and gets this one.
    const std::string any = "expected a byte 0-255, 0xNN, @ms, +ms, break or ferr:NN";
    struct Case {
        const char* text;
        std::string error;
    };
    // Items are numbered from 1. The earliest time allowed for an @ adds up the idle times and
    // leaves characters out, as their length depends on the rate: @2.000125 and +1 make 3.000125,
    // so @3.000124 is one nanosecond too early. 4611686018427.387904 ms is 2^62 ns, the first
    // value past the limit.
    const std::vector<Case> cases = {
        {"1 2 0x1G", "item 3 \"0x1G\": " + any},
        {"256", "item 1 \"256\": " + any},
        {"0x100", "item 1 \"0x100\": " + any},
        {"0x", "item 1 \"0x\": " + any},
        {"-1", "item 1 \"-1\": " + any},
        {"brk", "item 1 \"brk\": " + any},
        {"1 2*0", "item 2 \"2*0\": expected a count 1-4294967296 after *"},
        {"2*4294967297", "item 1 \"2*4294967297\": expected a count 1-4294967296 after *"},
        {"2*", "item 1 \"2*\": expected a count 1-4294967296 after *"},
        {"*3", "item 1 \"*3\": " + any},
        {"@", "item 1 \"@\": expected a time in milliseconds after @"},
        {"@1.", "item 1 \"@1.\": expected a time in milliseconds after @"},
        {"@x", "item 1 \"@x\": expected a time in milliseconds after @"},
        {"@99999999999999999",
         "item 1 \"@99999999999999999\": expected a time in milliseconds after @"},
        {"+1.2.3", "item 1 \"+1.2.3\": expected a time in milliseconds after +"},
        // Times are written as in a key script: at most six decimals (the
        // nanosecond), at most half the clock's range.
        {"@1.2345678", "item 1 \"@1.2345678\": expected a time in milliseconds after @"},
        {"+4611686018427.387904",
         "item 1 \"+4611686018427.387904\": expected a time in milliseconds after +"},
        {"ferr:", "item 1 \"ferr:\": expected a byte 0-255 or 0xNN after ferr:"},
        {"ferr:300", "item 1 \"ferr:300\": expected a byte 0-255 or 0xNN after ferr:"},
        // Times go forward only, as in a key script.
        {"@10 @0.5",
         "item 2 \"@0.5\": expected a time not earlier than the previous items' (10 ms)"},
        {"+0.5 +0.25 @0.5",
         "item 3 \"@0.5\": expected a time not earlier than the previous items' (0.75 ms)"},
        {"@2.000125 1 +1 2 @3.000124",
         "item 5 \"@3.000124\": expected a time not earlier than the previous items' (3.000125 "
         "ms)"},
        // A long item is shown cut, with its length.
        {"1 0x41414141414141414141414141414141414141414141414141414141414141414141",
         "item 2 \"0x4141414141414141414141414141414141414141414141... (70 characters)\": " + any},
    };
    for (const Case& c : cases) {
        const auto items = parse_line_script(c.text);
        EXPECT_FALSE(items) << "script \"" << c.text << "\"";
        EXPECT_EQ(items.why(), c.error) << "script \"" << c.text << "\"";
    }
}

// Rounds once for the whole run, not once a character. Two characters at 9600 take 2083333 ns,
// while twice the rounded 1041667 would be 2083334; this is why the expected times below use
// at_rate(2) and not 2 * T1.
Nanos at_rate(std::uint64_t k, std::uint64_t baud = 9600, std::uint64_t bits = 10) {
    return Nanos((k * bits * kSecond + baud / 2) / baud);
}

struct Played {
    Nanos at;
    LineEventKind kind;
    int value;
};

// Takes events until the line has none left up to the given time. All of them are kept, so a
// script with a huge count needs an early limit.
std::vector<Played> play(LineSource& line, Nanos until) {
    std::vector<Played> got;
    while (auto e = line.poll(until)) got.push_back({e->at, e->kind, e->value});
    return got;
}

TEST(ScriptLine, PlaysItemsAtTheirTimes) {
    const Nanos T1 = at_rate(1);
    struct Case {
        const char* text;
        std::vector<Played> events;
    };
    // A break and a framing error each take one character's time. After an idle the count of
    // characters starts again from its end, so the framing error comes at_rate(2) after the 5 ms
    // pause. In the third row two characters end at 2083333 ns, past @1, and the next follows
    // without a gap. In the last, +0.5 and +0.25 already reach 0.75 ms, so the @ adds no wait.
    const std::vector<Case> cases = {
        {"0x41 0x42 0x43",
         {{T1, LineEventKind::byte, 0x41},
          {at_rate(2), LineEventKind::byte, 0x42},
          {at_rate(3), LineEventKind::byte, 0x43}}},
        {"@10 0x41 +5 break ferr:9",
         {{10 * kMilli + T1, LineEventKind::byte, 0x41},
          {10 * kMilli + T1 + 5 * kMilli + T1, LineEventKind::brk, 0},
          {10 * kMilli + T1 + 5 * kMilli + at_rate(2), LineEventKind::framing_error, 9}}},
        // @1 lies in the past by then: the next character starts at once.
        {"0x01*2 @1 0x02",
         {{T1, LineEventKind::byte, 1},
          {at_rate(2), LineEventKind::byte, 1},
          {at_rate(3), LineEventKind::byte, 2}}},
        {"+0.5 +0.25 @0.75 7", {{750 * kMicro + T1, LineEventKind::byte, 7}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("script \"") + c.text + "\"");
        // The parsed script is used unchecked and the first event is read below, so each row must
        // be a valid script with at least one event.
        auto line = make_script_line(*parse_line_script(c.text), LineFormat{});
        ASSERT_EQ(line->next_event_time(), c.events.front().at);
        // Asking up to one nanosecond before the first event must neither give it nor use it up:
        // the next call still has to find them all.
        ASSERT_TRUE(play(*line, c.events.front().at - 1).empty()) << "an event came early";
        const auto got = play(*line, kNever - 1);
        ASSERT_EQ(got.size(), c.events.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].at, c.events[i].at) << "event " << i;
            EXPECT_EQ(got[i].kind, c.events[i].kind) << "event " << i;
            EXPECT_EQ(got[i].value, c.events[i].value) << "event " << i;
        }
        EXPECT_TRUE(line->finished());
        EXPECT_EQ(line->next_event_time(), kNever);
    }
}

// A long run stays exact and the port's new rate applies from the next
// character on.
TEST(ScriptLine, FollowsThePortsRate) {
    // 2^32 characters, so the test polls one at a time; play() with no early limit would try to
    // store them all.
    auto line = make_script_line(*parse_line_script("0x55*4294967296"), LineFormat{});
    for (std::uint64_t k = 1; k <= 1000; ++k) {
        const auto e = line->poll(kNever - 1);
        ASSERT_TRUE(e);
        // Adding up 1000 rounded characters would give 1041667000 ns, 333 later than the
        // 1041666667 expected here.
        ASSERT_EQ(e->at, at_rate(k)) << "character " << k;
    }
    EXPECT_FALSE(line->finished());
    const Nanos switched = at_rate(1000);
    line->set_format(LineFormat{115200, 7, 'e', 1});
    for (std::uint64_t k = 1; k <= 10; ++k) {
        const auto e = line->poll(kNever - 1);
        ASSERT_TRUE(e);
        // Counted anew from the end of character 1000, where the old rate stopped. 7E1 is 1 + 7 +
        // 1 + 1 = 10 bits, as many as 8N1, so only the rate changes.
        EXPECT_EQ(e->at, switched + at_rate(k, 115200, 10)) << "character " << k << " at 115200";
    }
}

}  // namespace
}  // namespace pc
