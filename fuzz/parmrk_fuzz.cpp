// The PARMRK decoder. Characters, breaks and framing errors made from the
// input are marked as the tty driver marks them, and the marked stream, cut
// into reads at places the input chooses, must decode back to them. The raw
// input, decoded whole and decoded cut up, must give the same characters.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "pc/line/tty/parmrk_decoder.h"

namespace {

using pc::DecodedChar;
using pc::LineEventKind;

std::vector<std::uint8_t> marked(const std::vector<DecodedChar>& chars) {
    std::vector<std::uint8_t> out;
    for (const DecodedChar& c : chars) {
        if (c.kind == LineEventKind::brk) {
            out.insert(out.end(), {0xFF, 0x00, 0x00});
        } else if (c.kind == LineEventKind::framing_error) {
            out.insert(out.end(), {0xFF, 0x00, c.value});
        } else if (c.value == 0xFF) {
            out.insert(out.end(), {0xFF, 0xFF});
        } else {
            out.push_back(c.value);
        }
    }
    return out;
}

// Feeds `bytes` in reads whose lengths come from `cuts`, one cut per read.
std::vector<DecodedChar> decode(std::span<const std::uint8_t> bytes,
                                std::span<const std::uint8_t> cuts, pc::ParmrkDecoder& decoder) {
    std::vector<DecodedChar> out;
    const auto sink = [&](const DecodedChar& c) { out.push_back(c); };
    std::size_t pos = 0;
    for (std::size_t k = 0; pos < bytes.size(); ++k) {
        const std::size_t length =
            cuts.empty() ? bytes.size() : std::size_t(cuts[k % cuts.size()] % 5);
        if (length == 0) decoder.feed(bytes.subspan(pos, 0), sink);  // a read that got nothing
        const std::size_t n = std::min(std::max<std::size_t>(length, 1), bytes.size() - pos);
        decoder.feed(bytes.subspan(pos, n), sink);
        pos += n;
    }
    return out;
}

std::string differs(const std::vector<DecodedChar>& expected,
                    const std::vector<DecodedChar>& found) {
    std::size_t at = 0;
    while (at < expected.size() && at < found.size() && expected[at] == found[at]) ++at;
    const auto show = [&](const std::vector<DecodedChar>& v) {
        return at < v.size() ? "kind " + std::to_string(int(v[at].kind)) + " value " +
                                   std::to_string(v[at].value)
                             : std::string("nothing");
    };
    return "at character " + std::to_string(at) + " of " + std::to_string(expected.size()) +
           ": expected " + show(expected) + ", found " + show(found);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);

    // Pairs (kind, value); a framing error on 0 cannot be told from a break
    // on the wire, so it stands for one.
    std::vector<DecodedChar> chars;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        DecodedChar c{LineEventKind::byte, data[i + 1]};
        if (data[i] % 8 == 6) c = {LineEventKind::brk, 0};
        if (data[i] % 8 == 7)
            c = {c.value == 0 ? LineEventKind::brk : LineEventKind::framing_error, c.value};
        chars.push_back(c);
    }
    const std::vector<std::uint8_t> stream = marked(chars);

    pc::ParmrkDecoder decoder;
    const auto round_trip = decode(stream, input, decoder);
    fuzz::check(round_trip == chars,
                [&] { return "marked stream decoded wrongly " + differs(chars, round_trip); });
    fuzz::check(!decoder.mid_sequence(),
                [] { return std::string("a whole marked stream left the decoder mid-sequence"); });

    pc::ParmrkDecoder whole;
    pc::ParmrkDecoder cut;
    const auto at_once = decode(input, {}, whole);
    const auto in_reads = decode(input, input, cut);
    fuzz::check(at_once == in_reads, [&] {
        return "cutting the reads changed the characters " + differs(at_once, in_reads);
    });
    fuzz::check(whole.mid_sequence() == cut.mid_sequence(),
                [] { return std::string("cutting the reads changed where the decoder stops"); });
    fuzz::check(at_once.size() <= size, [&] {
        return std::to_string(size) + " bytes decoded to " + std::to_string(at_once.size()) +
               " characters";
    });
    return 0;
}
