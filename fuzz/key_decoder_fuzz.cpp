// The terminal key decoder on arbitrary bytes at arbitrary times. Input: pairs
// (step, byte); the low 7 bits of step are the time since the previous byte in
// half milliseconds, either side of the Escape time-out; its top bit asks for
// a flush halfway between the two bytes.
//
// Two decoders see the same bytes: one is only fed, the other is also flushed
// between bytes, as the terminal does when it waits with a time-out. Both must
// hand out the same codes, every 0 followed by its scan code, and nothing may
// stay pending once the time-out has passed after the last byte.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "pc/console/key_decoder.h"

namespace {

using pc::KeyDecoder;
using pc::Nanos;

// Walks the codes from `pos` as getch() would hand them out.
void check_codes(const std::vector<std::uint8_t>& codes, std::size_t& pos, const char* who) {
    while (pos < codes.size()) {
        if (codes[pos] == 0) {
            fuzz::check(pos + 1 < codes.size(), [&] {
                return std::string(who) + ": code " + std::to_string(pos) +
                       " is 0 with no scan code after it";
            });
            fuzz::check(codes[pos + 1] != 0, [&] {
                return std::string(who) + ": scan code at " + std::to_string(pos + 1) + " is 0";
            });
            pos += 2;
        } else {
            fuzz::check(codes[pos] != 127, [&] {
                return std::string(who) + ": code " + std::to_string(pos) +
                       " is 127, expected backspace 8";
            });
            ++pos;
        }
    }
}

void check_deadline(const KeyDecoder& decoder, Nanos now, const char* who) {
    const Nanos deadline = decoder.deadline();
    fuzz::check(
        deadline == pc::kNever || (deadline > now && deadline <= now + KeyDecoder::kEscapeTimeout),
        [&] {
            return std::string(who) + ": after a byte at " + std::to_string(now) +
                   " ns the deadline is " + std::to_string(deadline) +
                   ", expected within the time-out after it, or never";
        });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    KeyDecoder fed;
    KeyDecoder flushed;
    std::vector<std::uint8_t> fed_codes;
    std::vector<std::uint8_t> flushed_codes;
    std::size_t fed_pos = 0;
    std::size_t flushed_pos = 0;
    std::size_t bytes = 0;
    Nanos now = 0;

    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const std::uint8_t step = data[i];
        const std::uint8_t byte = data[i + 1];
        const Nanos before = now;
        now += Nanos(step & 0x7F) * 500 * pc::kMicro;
        if (step & 0x80) flushed.flush(before + (now - before) / 2, flushed_codes);

        fed.feed(byte, now, fed_codes);
        flushed.feed(byte, now, flushed_codes);
        ++bytes;
        // Codes come whole: a pair is never split between two feeds.
        check_codes(fed_codes, fed_pos, "fed only");
        check_codes(flushed_codes, flushed_pos, "flushed");
        check_deadline(fed, now, "fed only");
        check_deadline(flushed, now, "flushed");
    }

    // The time-out passes for one; the input ends for the other.
    fed.flush(now + KeyDecoder::kEscapeTimeout, fed_codes);
    flushed.finish(flushed_codes);
    check_codes(fed_codes, fed_pos, "fed only");
    check_codes(flushed_codes, flushed_pos, "flushed");
    fuzz::check(fed.deadline() == pc::kNever && flushed.deadline() == pc::kNever, [&] {
        return "a sequence is still pending at the end: deadlines " +
               std::to_string(fed.deadline()) + " and " + std::to_string(flushed.deadline());
    });

    fuzz::check(fed_codes == flushed_codes, [&] {
        std::size_t at = 0;
        while (at < fed_codes.size() && at < flushed_codes.size() &&
               fed_codes[at] == flushed_codes[at])
            ++at;
        const auto code = [&](const std::vector<std::uint8_t>& codes) {
            return at < codes.size() ? std::to_string(codes[at]) : std::string("none");
        };
        return "flushing between bytes changed the keys: at code " + std::to_string(at) +
               " expected " + code(fed_codes) + ", found " + code(flushed_codes);
    });
    // At most a pair per byte: nothing is made up.
    fuzz::check(fed_codes.size() <= 2 * bytes, [&] {
        return std::to_string(bytes) + " bytes gave " + std::to_string(fed_codes.size()) + " codes";
    });
    return 0;
}
