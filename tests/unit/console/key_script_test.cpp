// Key scripts: text to timed key codes, and errors that name the bad item.
#include "pc/console/key_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pc {
namespace {

// What a table row expects of one ScriptedKey. is_break has a default, so that only the ctrl-c row
// needs to give it.
struct Expected {
    Nanos at;
    std::vector<std::uint8_t> codes;
    bool is_break = false;
};

// An empty list reads "nothing", so that a failure message never ends in a blank.
std::string show(const std::vector<ScriptedKey>& keys) {
    std::string s;
    for (const ScriptedKey& k : keys) {
        s += "(" + std::to_string(k.at) + " ns:";
        for (std::uint8_t c : k.codes) s += " " + std::to_string(c);
        if (k.is_break) s += " break";
        s += ") ";
    }
    return s.empty() ? "nothing" : s;
}

// Goes through ScriptedKey, so that expected and found keys are printed in one format and differ
// only where the values do.
std::string show(const std::vector<Expected>& keys) {
    std::vector<ScriptedKey> as_keys;
    for (const Expected& e : keys) as_keys.push_back({e.at, e.codes, e.is_break});
    return show(as_keys);
}

bool same(const std::vector<ScriptedKey>& got, const std::vector<Expected>& want) {
    // Sizes first: the loop indexes both lists by the length of got.
    if (got.size() != want.size()) return false;
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i].at != want[i].at || got[i].codes != want[i].codes ||
            got[i].is_break != want[i].is_break)
            return false;
    return true;
}

// Times are in nanoseconds; this lets the rows say 500 * ms for a script's @500.
constexpr Nanos ms = kMilli;

TEST(KeyScript, ValidScripts) {
    struct Case {
        std::string text;
        std::vector<Expected> keys;
    };
    // A time after @ counts from the start, one after + from the item before, and an item with no
    // time shares the previous one's: "a@7 b c+1" gives 7, 7 and 8 ms. Fractions go down to single
    // nanoseconds, so x+0.000001 is 1 and y+2.25 after it is 2'250'001. An extended key is one
    // item with two codes, 0 and the scan code, so [0] gives the one code 0 while ext:0 gives 0,
    // 0.
    const std::vector<Case> cases = {
        {"x@500, enter+100, esc@2000", {{500 * ms, {'x'}}, {600 * ms, {13}}, {2000 * ms, {27}}}},
        {"", {}},
        {" ,\t, \n", {}},
        {"a b,c,,d", {{0, {'a'}}, {0, {'b'}}, {0, {'c'}}, {0, {'d'}}}},
        {"a@7 b c+1", {{7 * ms, {'a'}}, {7 * ms, {'b'}}, {8 * ms, {'c'}}}},
        {"x@1.5", {{1'500'000, {'x'}}}},
        // a time is written as in a line script: the whole milliseconds may be left out
        {"x@.5 y+.25", {{500'000, {'x'}}, {750'000, {'y'}}}},
        {"x+0.000001 y+2.25 z@3.000001", {{1, {'x'}}, {2'250'001, {'y'}}, {3'000'001, {'z'}}}},
        {"x@500 y@500", {{500 * ms, {'x'}}, {500 * ms, {'y'}}}},
        {"x@86400000", {{86'400'000 * ms, {'x'}}}},
        // single characters are themselves, names any case
        {"A [ ] 0 ~", {{0, {'A'}}, {0, {'['}}, {0, {']'}}, {0, {'0'}}, {0, {'~'}}}},
        {"enter ESC Space tab backspace comma at plus",
         {{0, {13}}, {0, {27}}, {0, {32}}, {0, {9}}, {0, {8}}, {0, {','}}, {0, {'@'}}, {0, {'+'}}}},
        {"at@5 plus+1", {{5 * ms, {'@'}}, {6 * ms, {'+'}}}},
        // extended keys
        {"up down left right home end insert delete pgup pgdn",
         {{0, {0, 72}},
          {0, {0, 80}},
          {0, {0, 75}},
          {0, {0, 77}},
          {0, {0, 71}},
          {0, {0, 79}},
          {0, {0, 82}},
          {0, {0, 83}},
          {0, {0, 73}},
          {0, {0, 81}}}},
        {"f1 f2 F9 f10 f11 f12",
         {{0, {0, 59}}, {0, {0, 60}}, {0, {0, 67}}, {0, {0, 68}}, {0, {0, 133}}, {0, {0, 134}}}},
        {"alt-x alt-Q alt-q alt-5 alt-0",
         {{0, {0, 45}}, {0, {0, 16}}, {0, {0, 16}}, {0, {0, 124}}, {0, {0, 129}}}},
        // codes by number
        {"0x41 0xff 0X0a [27] [0] [255] ext:72 ext:0",
         {{0, {0x41}},
          {0, {0xff}},
          {0, {0x0a}},
          {0, {27}},
          {0, {0}},
          {0, {255}},
          {0, {0, 72}},
          {0, {0, 0}}}},
        // the break key
        {"q@10 ctrl-c@20", {{10 * ms, {'q'}}, {20 * ms, {3}, true}}},
    };
    for (const Case& c : cases) {
        const auto keys = parse_key_script(c.text);
        // Stops the test on a failed parse, because the next check dereferences the result.
        ASSERT_TRUE(keys.ok()) << "script \"" << c.text
                               << "\": expected keys, found error: " << keys.why();
        EXPECT_TRUE(same(*keys, c.keys)) << "script \"" << c.text << "\": expected " << show(c.keys)
                                         << ", found " << show(*keys);
    }
}

TEST(KeyScript, ErrorsNameTheItemAndWhatWasExpected) {
    struct Case {
        std::string text;
        std::string item;  // as the error must quote it, with its position
        // A fragment of the message and not all of it, so the wording around it can change without
        // breaking the row.
        std::string expected_word;
    };
    const std::vector<Case> cases = {
        {"x@500, y@400", "item 2 'y@400'", "not earlier"},
        {"x@5 y@1", "item 2 'y@1'", "not earlier"},
        {"x+5 y@4.999999", "item 2 'y@4.999999'", "not earlier"},
        {"abc", "item 1 'abc'", "expected a key"},
        {"a, b, zz", "item 3 'zz'", "expected a key"},
        {"ctrl-x", "item 1 'ctrl-x'", "expected a key"},
        {std::string("\x01"), "item 1 '\\x01'", "printable"},  // shown escaped
        {"@500", "item 1 '@500'", "a key before the time"},
        {"+5", "item 1 '+5'", "a key before the time"},
        {"x@", "item 1 'x@'", "time in milliseconds after '@'"},
        {"x+", "item 1 'x+'", "time in milliseconds after '+'"},
        {"x@-5", "item 1 'x@-5'", "time"},
        {"x@1e3", "item 1 'x@1e3'", "time"},
        {"x@5.", "item 1 'x@5.'", "time"},
        {"x@1.2345678", "item 1 'x@1.2345678'", "six decimals"},
        {"x@5+3", "item 1 'x@5+3'", "time"},
        {"x@99999999999999999999", "item 1 'x@99999999999999999999'", "time"},
        {"alt-xy", "item 1 'alt-xy'", "alt- followed by one letter or digit"},
        {"alt-!", "item 1 'alt-!'", "alt- followed by one letter or digit"},
        {"0x100", "item 1 '0x100'", "0x"},
        {"0xg", "item 1 '0xg'", "0x"},
        {"0x", "item 1 '0x'", "0x"},
        {"[256]", "item 1 '[256]'", "in brackets"},
        {"[12", "item 1 '[12'", "in brackets"},
        {"[]", "item 1 '[]'", "in brackets"},
        {"ext:300", "item 1 'ext:300'", "scan code"},
        {"ext:", "item 1 'ext:'", "scan code"},
        {"f0", "item 1 'f0'", "function key"},
        {"f13", "item 1 'f13'", "function key"},
    };
    for (const Case& c : cases) {
        const auto keys = parse_key_script(c.text);
        const std::string& error = keys.why();
        // These checks are EXPECTs, so a bad row reports everything wrong with it and the later
        // rows still run.
        EXPECT_FALSE(keys.ok()) << "script \"" << c.text << "\": expected an error, found keys "
                                << (keys ? show(*keys) : "");
        EXPECT_NE(error.find(c.item), std::string::npos)
            << "script \"" << c.text << "\": expected the error to name " << c.item
            << ", found: " << error;
        EXPECT_NE(error.find(c.expected_word), std::string::npos)
            << "script \"" << c.text << "\": expected the error to say \"" << c.expected_word
            << "\", found: " << error;
    }
}

}  // namespace
}  // namespace pc
