// A time is written one way in a line script (PC_COM1=script:...) and a key
// script (PC_KEYS): both take or refuse the same texts, as the same time.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pc/console/key_script.h"
#include "pc/line/script_line.h"

namespace pc {
namespace {

std::string show(const std::optional<Nanos>& t) {
    return t ? std::to_string(*t) + " ns" : "refused";
}

// The time of "@T" (or "+T") as the line script reads it.
std::optional<Nanos> line_time(char mark, const std::string& t) {
    const auto items = parse_line_script(std::string(1, mark) + t);
    if (!items) return std::nullopt;
    return items->at(0).time;
}

// The time of "x@T" (or "x+T") as the key script reads it.
std::optional<Nanos> key_time(char mark, const std::string& t) {
    const auto keys = parse_key_script("x" + std::string(1, mark) + t);
    if (!keys) return std::nullopt;
    return keys->at(0).at;
}

TEST(TimeNotation, LineAndKeyScriptsReadTimesAlike) {
    struct Case {
        std::string text;
        std::optional<Nanos> time;
    };
    const std::vector<Case> cases = {
        {"0", 0},
        {"500", 500 * kMilli},
        {"1.5", 1'500'000},
        {".5", 500'000},
        {"0.000001", 1},
        {".000001", 1},
        {"2.000125", 2'000'125},
        {"4611686018427.387903", kNever / 2},
        {"4611686018427.387904", std::nullopt},
        {"4611686018428", std::nullopt},
        {"99999999999999999", std::nullopt},
        {"1.2345678", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"5.", std::nullopt},
        {"1.2.3", std::nullopt},
        {"-5", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"x", std::nullopt},
    };
    for (const Case& c : cases) {
        for (const char mark : {'@', '+'}) {
            const std::string what = std::string(1, mark) + c.text;
            EXPECT_EQ(line_time(mark, c.text), c.time)
                << "line script \"" << what << "\": expected " << show(c.time) << ", found "
                << show(line_time(mark, c.text));
            EXPECT_EQ(key_time(mark, c.text), c.time)
                << "key script \"x" << what << "\": expected " << show(c.time) << ", found "
                << show(key_time(mark, c.text));
        }
    }
}

}  // namespace
}  // namespace pc
