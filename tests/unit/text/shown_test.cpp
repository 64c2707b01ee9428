// Values from outside in messages: nothing in them reaches the terminal as a
// control, invalid UTF-8 is shown byte by byte, long values are cut with
// their length, and our own line breaks survive terminal_safe.
#include "pc/text/shown.h"

#include <gtest/gtest.h>

#include <string>

namespace pc {
namespace {

// Runs tables of raw values through shown() and compares each whole result with a literal. shown()
// escapes a value, its backslashes and newlines included, and past a limit keeps only the start
// and adds the full length. shown_path() and shown_setting() apply this to a path and to the value
// in a NAME=value pair. terminal_safe() works on a finished message instead, so it leaves newlines
// and existing backslashes alone.
TEST(Shown, EscapesWhatWouldActOnTheTerminal) {
    struct Case {
        const char* what;
        // A std::string rather than a char pointer, because one case holds a NUL: it is built with
        // an explicit length of 8, or the value would end after "a\rb\tc".
        std::string value;
        std::string shown;
    };
    // Some literals are split, as in "a\xff" "b": a hex escape takes in as many hex digits as
    // follow, so an unsplit b would become part of the number.
    const Case cases[] = {
        {"plain", "/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"a title and a clear screen", "/tmp/x\x1b]0;T\a\x1b[2J", "/tmp/x\\e]0;T\\x07\\e[2J"},
        {"a forged line", "/tmp/x\npc: COM1: fine", "/tmp/x\\npc: COM1: fine"},
        {"return, tab, NUL and DEL", std::string("a\rb\tc\0d\x7f", 8), "a\\rb\\tc\\x00d\\x7F"},
        {"a backslash is never taken for an escape", "C:\\e", "C:\\\\e"},
        {"UTF-8 passes", "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x8e\xb2",
         "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x8e\xb2"},
        {"a lone byte that is no UTF-8",
         "a\xff"
         "b",
         "a\\xFFb"},
        {"a sequence cut short", "a\xe2\x82", "a\\xE2\\x82"},
        {"an overlong form", "\xc0\xaf", "\\xC0\\xAF"},
        {"a surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
        {"past the last code point", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"a C1 control (CSI)",
         "a\xc2\x9b"
         "2J",
         "a\\u009B2J"},
        {"a direction override",
         // The case is a direction override left open, on purpose, in escapes.
         // NOLINTNEXTLINE(misc-misleading-bidirectional)
         "abc\xe2\x80\xae"
         "txt",
         "abc\\u202Etxt"},
        {"a line separator",
         "a\xe2\x80\xa8"
         "b",
         "a\\u2028b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shown(c.value), c.shown);
    }
}

TEST(Shown, LongValuesAreCutWithTheirLength) {
    struct Case {
        const char* what;
        std::string value;
        // The limit is compared with the value's bytes, not its characters: 30 euro signs are 90
        // bytes, more than kShownInFull, so they are cut although 30 characters would fit.
        std::size_t in_full;
        std::string shown;
    };
    const std::string euro = "\xe2\x82\xac";
    std::string euros;
    for (int i = 0; i < 30; ++i) euros += euro;  // 90 bytes, 30 characters
    std::string cut_euros;
    for (int i = 0; i < 16; ++i) cut_euros += euro;  // 48 bytes
    const Case cases[] = {
        {"in full at the limit", std::string(64, 'a'), kShownInFull, std::string(64, 'a')},
        {"cut past it", std::string(65, 'a'), kShownInFull,
         std::string(48, 'a') + "... (65 characters)"},
        {"a path of 130000", "/tmp/" + std::string(129'995, 'a'), kPathShownInFull,
         "/tmp/" + std::string(187, 'a') + "... (130000 characters)"},
        {"never inside a character, counted as characters", euros, kShownInFull,
         cut_euros + "... (30 characters)"},
        {"the start escaped", std::string(70, '\n'), kShownInFull,
         [] {
             // The 48 bytes kept are counted before escaping, so 48 newlines give 96 characters of
             // output.
             std::string s;
             for (int i = 0; i < 48; ++i) s += "\\n";
             return s + "... (70 characters)";
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shown(c.value, c.in_full), c.shown);
    }
    // 192 bytes of a long path are kept: 5 for "/tmp/" and 187 of the name.
    EXPECT_EQ(shown_path("/tmp/" + std::string(300, 'b')),
              "/tmp/" + std::string(187, 'b') + "... (305 characters)");
    EXPECT_EQ(shown_setting("PC_TRACE", "t\x1b.txt"), "PC_TRACE=t\\e.txt");
}

TEST(TerminalSafe, KeepsOurLinesAndEscapesTheRest) {
    EXPECT_EQ(terminal_safe("COM1: waiting\nserial devices present: none"),
              "COM1: waiting\nserial devices present: none");
    // The backslash already there stays single, where shown() would double it: the message may
    // hold values that are escaped already.
    EXPECT_EQ(terminal_safe("a\\e is shown \x1b[2J\xff"), "a\\e is shown \\e[2J\\xFF");
    EXPECT_EQ(terminal_safe("\xc2\x9b"), "\\u009B");
}

}  // namespace
}  // namespace pc
