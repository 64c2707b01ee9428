// pc::parse_line_script on any text, then the scripted line it makes, played
// from event to event as a virtual-time run would. The line must deliver what
// the items say, in order, each event once, at times that never go back, and
// none before its time; the rate changes now and then on the way.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "pc/line/script_line.h"

namespace {

// Enough to cross every item boundary of a short script, bounded for the
// counts of up to 2^32 a script may ask for.
constexpr int kMaxEvents = 4096;
constexpr std::uint32_t kRates[] = {110, 9600, 115200, 4'000'000};

struct Expected {
    pc::LineEventKind kind;
    std::uint8_t value;
};

// The events the items make, in order, at most `limit` of them.
std::vector<Expected> events_of(const std::vector<pc::ScriptItem>& items, std::size_t limit) {
    std::vector<Expected> events;
    for (const pc::ScriptItem& item : items) {
        using Kind = pc::ScriptItem::Kind;
        if (item.kind == Kind::chars) {
            for (std::uint64_t k = 0; k < item.count && events.size() < limit; ++k)
                events.push_back({pc::LineEventKind::byte, item.value});
        } else if (item.kind == Kind::brk) {
            events.push_back({pc::LineEventKind::brk, 0});
        } else if (item.kind == Kind::framing) {
            events.push_back({pc::LineEventKind::framing_error, item.value});
        }
        if (events.size() >= limit) break;
    }
    return events;
}

// An upper bound of when the script ends at the slowest rate played, in
// floating point so that it cannot overflow itself.
long double longest_time(const std::vector<pc::ScriptItem>& items) {
    pc::LineFormat slowest;
    slowest.baud = kRates[0];
    const long double char_time = static_cast<long double>(slowest.char_time() + 1);
    long double idle = 0;
    long double until = 0;
    long double chars = 0;
    for (const pc::ScriptItem& item : items) {
        using Kind = pc::ScriptItem::Kind;
        if (item.kind == Kind::idle_for) idle += static_cast<long double>(item.time);
        if (item.kind == Kind::idle_until)
            until = std::max(until, static_cast<long double>(item.time));
        if (item.kind == Kind::chars) chars += static_cast<long double>(item.count);
        if (item.kind == Kind::brk || item.kind == Kind::framing) chars += 1;
    }
    return idle + until + chars * char_time;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    auto items = pc::parse_line_script(text);
    const auto again = pc::parse_line_script(text);
    fuzz::check(items.ok() == again.ok() && items.why() == again.why(),
                [] { return std::string("the same text read twice reads differently"); });
    if (!items) {
        const std::string& error = items.why();
        fuzz::check(error.starts_with("item ") && error.find("expected") != error.npos, [&] {
            return "refusal " + fuzz::shown(error) + " names no item or what was expected";
        });
        return 0;
    }

    const std::vector<Expected> expected = events_of(*items, kMaxEvents);
    pc::LineFormat format;
    format.baud = kRates[size % 4];
    const std::vector<pc::ScriptItem> items_copy = *items;
    auto line = pc::make_script_line(std::move(*items), format);

    pc::Nanos last = 0;
    std::size_t n = 0;
    for (; n < kMaxEvents; ++n) {
        const pc::Nanos next = line->next_event_time();
        if (next == pc::kNever) break;
        fuzz::check(next >= last, [&] {
            return "event " + std::to_string(n) + " due at " + std::to_string(next) +
                   " ns, before the previous one at " + std::to_string(last);
        });
        if (next > 0) {
            fuzz::check(!line->poll(next - 1), [&] {
                return "event " + std::to_string(n) + " came before its time " +
                       std::to_string(next);
            });
        }
        const auto event = line->poll(next);
        fuzz::check(event && event->at == next, [&] {
            return "event " + std::to_string(n) + ": expected it at " + std::to_string(next) +
                   " ns, found " + (event ? std::to_string(event->at) : std::string("nothing"));
        });
        fuzz::check(n < expected.size() && event->kind == expected[n].kind &&
                        event->value == expected[n].value,
                    [&] {
                        return "event " + std::to_string(n) + ": kind " +
                               std::to_string(int(event->kind)) + " value " +
                               std::to_string(event->value) + " is not what the script says";
                    });
        last = event->at;
        if (n % 61 == 60) {
            format.baud = kRates[(n / 61) % 4];
            line->set_format(format);
        }
    }
    if (n < kMaxEvents) {
        fuzz::check(line->finished() && !line->poll(pc::kNever), [&] {
            return "no event is due after " + std::to_string(n) +
                   " events, yet the line is not finished";
        });
        // Only a script that runs past the end of the clock may lose events.
        const bool past_the_clock =
            longest_time(items_copy) >= static_cast<long double>(pc::kNever) / 2;
        fuzz::check(n == expected.size() || past_the_clock, [&] {
            return "the line went silent after " + std::to_string(n) + " events, the script has " +
                   std::to_string(expected.size());
        });
    }
    return 0;
}
