// The scripted line: its parser and its playback.
#include "pc/line/script_line.h"

#include <algorithm>

#include "pc/line/char_pacer.h"
#include "pc/text/reading.h"
#include "pc/text/shown.h"

namespace pc {
namespace {

constexpr std::string_view kExpectedItem = "a byte 0-255, 0xNN, @ms, +ms, break or ferr:NN";
constexpr std::uint64_t kMaxCount = std::uint64_t(1) << 32;

// "65", "0x41" or "0X41".
std::optional<std::uint8_t> parse_byte(std::string_view text) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (auto value = hex ? text::read_whole(text.substr(2), 255, 16) : text::read_whole(text, 255))
        return std::uint8_t(*value);
    return std::nullopt;
}

// One item; on failure, what was expected instead.
std::optional<ScriptItem> parse_item(std::string_view text, std::string_view* expected) {
    ScriptItem item;
    if (text::equals_ignoring_case(text, "break")) {
        item.kind = ScriptItem::Kind::brk;
        return item;
    }
    if (text::starts_with_ignoring_case(text, "ferr:")) {
        const auto value = parse_byte(text.substr(5));
        if (!value) {
            *expected = "a byte 0-255 or 0xNN after ferr:";
            return std::nullopt;
        }
        item.kind = ScriptItem::Kind::framing;
        item.value = *value;
        return item;
    }
    if (text[0] == '@' || text[0] == '+') {
        const auto time = text::read_millis(text.substr(1));
        if (!time) {
            *expected = text[0] == '@' ? "a time in milliseconds after @"
                                       : "a time in milliseconds after +";
            return std::nullopt;
        }
        item.kind = text[0] == '@' ? ScriptItem::Kind::idle_until : ScriptItem::Kind::idle_for;
        item.time = *time;
        return item;
    }
    const auto star = text.find('*');
    const auto value = parse_byte(text.substr(0, star));
    if (!value) {
        *expected = kExpectedItem;
        return std::nullopt;
    }
    item.value = *value;
    if (star != text.npos) {
        const auto count = text::read_whole(text.substr(star + 1), kMaxCount);
        if (!count || *count == 0) {
            *expected = "a count 1-4294967296 after *";
            return std::nullopt;
        }
        item.count = *count;
    }
    return item;
}

class ScriptLine final : public LineSource {
public:
    ScriptLine(std::vector<ScriptItem> items, const LineFormat& initial)
        : items_(std::move(items)), pacer_(initial) {
        enter_item();
    }

    std::string describe() const override {
        return "scripted line (" + std::to_string(items_.size()) + " items), not hardware";
    }
    bool is_simulated() const override { return true; }

    std::optional<LineEvent> poll(Nanos now) override {
        if (finished() || now < pacer_.next()) return std::nullopt;
        const ScriptItem& item = items_[index_];
        LineEvent event{pacer_.next(), LineEventKind::byte, item.value, false};
        if (item.kind == ScriptItem::Kind::brk) {
            event.kind = LineEventKind::brk;
            event.value = 0;
        } else if (item.kind == ScriptItem::Kind::framing) {
            event.kind = LineEventKind::framing_error;
        }
        pacer_.advance();
        if (--remaining_ == 0) {
            ++index_;
            enter_item();
        }
        return event;
    }
    Nanos next_event_time() const override { return finished() ? kNever : pacer_.next(); }
    // Also when the script runs past the end of the clock: what is left never comes.
    bool finished() const override { return index_ == items_.size() || pacer_.next() == kNever; }
    Nanos char_time() const override { return pacer_.format().char_time(); }
    void set_format(const LineFormat& format) override { pacer_.set_format(format); }

private:
    // Plays the idle items up to the next one that sends something: they
    // depend only on times, never on the rate, so they can be settled early.
    void enter_item() {
        for (; index_ < items_.size(); ++index_) {
            const ScriptItem& item = items_[index_];
            if (item.kind == ScriptItem::Kind::idle_until) {
                pacer_.restart(std::max(pacer_.last(), item.time));
            } else if (item.kind == ScriptItem::Kind::idle_for) {
                const Nanos last = pacer_.last();
                pacer_.restart(item.time > kNever - last ? kNever : last + item.time);
            } else if (item.kind != ScriptItem::Kind::chars || item.count > 0) {
                remaining_ = item.kind == ScriptItem::Kind::chars ? item.count : 1;
                return;
            }
        }
    }

    std::vector<ScriptItem> items_;
    std::size_t index_ = 0;
    std::uint64_t remaining_ = 0;  // characters still to send from items_[index_]
    CharPacer pacer_;
};

}  // namespace

Result<std::vector<ScriptItem>> parse_line_script(std::string_view text) {
    std::vector<ScriptItem> items;
    // The time the @ and + items so far come to (characters counted as none:
    // their length depends on the rate).
    Nanos named = 0;
    for (const std::string_view word : text::script_items(text)) {
        std::string_view expected;
        auto item = parse_item(word, &expected);
        std::string also;
        // Times go forward only, as in a key script: an @T before the time
        // that the items before it name is a mistake, not a wait.
        if (item && item->kind == ScriptItem::Kind::idle_until && item->time < named) {
            also =
                "a time not earlier than the previous items' (" + text::millis_text(named) + " ms)";
            expected = also;
            item.reset();
        }
        if (!item) {
            return fail("item " + std::to_string(items.size() + 1) + " \"" + shown(word) +
                        "\": expected " + std::string(expected));
        }
        if (item->kind == ScriptItem::Kind::idle_until) named = item->time;
        if (item->kind == ScriptItem::Kind::idle_for)
            named = item->time > kNever - named ? kNever : named + item->time;
        items.push_back(*item);
    }
    return items;
}

std::unique_ptr<LineSource> make_script_line(std::vector<ScriptItem> items,
                                             const LineFormat& initial) {
    return std::make_unique<ScriptLine>(std::move(items), initial);
}

}  // namespace pc
