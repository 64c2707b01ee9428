// JSON as the journal writes it and its readers read it: outside text always
// gives a valid line, and what is read back is what was written.
#include "pc/json/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pc::json::Value;

// A character as UTF-8, built here: the bidirectional ones in a literal
// would reorder this very file in an editor.
std::string utf8(char32_t c) {
    // Two bytes carry eleven bits, so U+061C becomes D8 9C. The callers pass nothing below 0x80,
    // which would come out here as an overlong form.
    if (c < 0x800) return {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
    // Three bytes reach up to U+FFFF: U+202E becomes E2 80 AE.
    return {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
}

// Each text is quoted, compared byte for byte with the expected form, then parsed, so a mistake
// shared by writer and reader still shows in the middle step.
TEST(Json, QuotedTextIsValidJsonAndReadsBack) {
    // Isolates, a mark, an embedding, the Arabic letter mark; then a
    // narrow no-break space, which is text.
    const std::string bidi_rest =
        utf8(0x2066) + utf8(0x2069) + utf8(0x200F) + utf8(0x202A) + utf8(0x061C) + utf8(0x202F);
    struct Case {
        const char* name;
        std::string text;
        std::string quoted;
        // Differs from text only where the input is malformed UTF-8: each bad byte has become one
        // U+FFFD (EF BF BD), so the cut sequence E2 82 reads back as two of them.
        std::string read_back;  // what a reader gets
    };
    const std::vector<Case> cases = {
        {"plain", "/dev/ttyACM0", R"("/dev/ttyACM0")", "/dev/ttyACM0"},
        {"quote and backslash", "a\"b\\c", R"("a\"b\\c")", "a\"b\\c"},
        {"line breaks and tab", "a\nb\r\tc", R"("a\nb\r\tc")", "a\nb\r\tc"},
        {"terminal controls", "\x1b[2J\x07\x7f", R"("\u001b[2J\u0007\u007f")", "\x1b[2J\x07\x7f"},
        // A terminal acts on them as on ESC: a CSI, an override that shows
        // the rest backwards. Their neighbours are text.
        {"C1 controls",
         "\xc2\x9b"
         "2J\xc2\x80\xc2\x9f\xc2\xa0",
         "\"\\u009b2J\\u0080\\u009f\xc2\xa0\"",
         "\xc2\x9b"
         "2J\xc2\x80\xc2\x9f\xc2\xa0"},
        {"bidirectional controls", "a" + utf8(0x202E) + "b" + bidi_rest,
         R"("a\u202eb\u2066\u2069\u200f\u202a\u061c)" + utf8(0x202F) + "\"",
         "a" + utf8(0x202E) + "b" + bidi_rest},
        {"a NUL", std::string("a\0b", 3), R"("a\u0000b")", std::string("a\0b", 3)},
        {"UTF-8 kept", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb2",
         "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb2\"", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb2"},
        {"a stray byte", "a\xffz", "\"a\xef\xbf\xbdz\"", "a\xef\xbf\xbdz"},
        {"a cut sequence", "\xe2\x82", "\"\xef\xbf\xbd\xef\xbf\xbd\"", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"an overlong form", "\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\"",
         "\xef\xbf\xbd\xef\xbf\xbd"},
        {"a surrogate in UTF-8", "\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"",
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string quoted = pc::json::quote(c.text);
        EXPECT_EQ(quoted, c.quoted);
        const auto read = pc::json::parse(quoted);
        ASSERT_TRUE(read) << read.why();
        EXPECT_EQ(read->string(), c.read_back);
    }
}

TEST(Json, NumbersReadBackTheSame) {
    // The values must come back equal, not nearly so: 1.0 / 3.0 fails if too few digits are
    // written.
    for (const double v : {0.0, -0.8, 1.0 / 3.0, 1e-300, 123456789012345.0, -2.5e10}) {
        const auto read = pc::json::parse(pc::json::number(v));
        ASSERT_TRUE(read) << pc::json::number(v);
        EXPECT_EQ(read->number(), v) << pc::json::number(v);
    }
    EXPECT_EQ(pc::json::number(0.5), "0.5");
    // The largest 64-bit integer has to be written as an integer; by way of a double it would
    // round to 18446744073709551616.
    EXPECT_EQ(pc::json::number(std::uint64_t(18446744073709551615u)), "18446744073709551615");
    // JSON has no NaN. Only its text is checked, since a NaN would fail the equality in the loop
    // above.
    EXPECT_EQ(pc::json::number(0.0 / 0.0), "null");
}

TEST(Json, ALineOfTheJournalIsRead) {
    const auto v = pc::json::parse(
        R"( {"program":"orvane","arguments":["1","100"],"status":0,"ok":true,"none":null,)"
        R"("ports":[{"port":"COM1","seed":7}],"pi":"\u03c0 \ud83c\udfb2","n":-1.5e2} )");
    ASSERT_TRUE(v) << v.why();
    EXPECT_EQ(v->get("program")->string(), "orvane");
    EXPECT_EQ(v->get("arguments")->items().size(), 2u);
    EXPECT_EQ(v->get("status")->number(), 0);
    EXPECT_TRUE(v->get("ok")->boolean());
    EXPECT_TRUE(v->get("none")->is(Value::Kind::null));
    EXPECT_EQ(v->get("ports")->items()[0].get("seed")->number(), 7);
    // The last two escapes are one character: d83c gives 0xF000 and dfb2 gives 0x3B2, which with
    // 0x10000 make U+1F3B2.
    EXPECT_EQ(v->get("pi")->string(), "\xcf\x80 \xf0\x9f\x8e\xb2");
    EXPECT_EQ(v->get("n")->number(), -150);
    EXPECT_EQ(v->get("missing"), nullptr);
    EXPECT_EQ(v->get("program")->get("x"), nullptr);  // no object
}

TEST(Json, WhatIsNoJsonIsSaidWithItsPlace) {
    // Places count from 1. The six characters {"a":1 fail at 7, just past the end; {"a" 1} fails
    // at 6 because the space is skipped first; 01 fails at 2 because the 0 is already a whole
    // number.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "expected a value at character 1"},
        {"{\"a\":1", "expected ',' or '}' at character 7"},
        {"{\"a\" 1}", "expected ':' at character 6"},
        {"[1,]", "expected a value at character 4"},
        {"\"abc", "expected the end of the string"},
        {"\"a\nb\"", "expected no control character in a string"},
        {"\"\\x\"", "expected a known escape"},
        {"\"\\udc00\"", "expected no lone second half"},
        {"\"\\ud800x\"", "expected the second half of a surrogate pair"},
        {"01", "text after the value at character 2"},
        {"1.", "expected digits after the point"},
        {"tru", "expected a value at character 1"},
        {"{} {}", "text after the value at character 4"},
        {std::string(100, '['), "expected values nested too deep"},
    };
    for (const auto& [text, why] : cases) {
        SCOPED_TRACE(text);
        const auto v = pc::json::parse(text);
        ASSERT_FALSE(v);
        // Looks for the words anywhere in the message, so a row that names no place leaves the
        // place unchecked.
        EXPECT_NE(v.why().find(why), std::string::npos) << v.why();
    }
}

}  // namespace
