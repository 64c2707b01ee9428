// Decoding the marked stream a tty delivers with PARMRK.
#include "pc/line/tty/parmrk_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pc {
namespace {

using Bytes = std::vector<std::uint8_t>;
// Feeds hand-written PARMRK streams to the decoder and compares the characters it calls back with.
// In such a stream 0xFF is a marker: doubled it means a real 0xFF, followed by zero and a byte it
// means an error on that byte, and followed by two zeros a break. A read may end anywhere inside a
// sequence, so the decoder carries its state from one feed to the next, and both tests cut streams
// at awkward places to prove it.
constexpr auto B = LineEventKind::byte;
constexpr auto BRK = LineEventKind::brk;
constexpr auto FERR = LineEventKind::framing_error;

std::string show(const std::vector<DecodedChar>& chars) {
    std::string text;
    for (const DecodedChar& c : chars) {
        text += c.kind == B ? "byte " : c.kind == BRK ? "break " : "error ";
        text += std::to_string(c.value) + "; ";
    }
    return text.empty() ? "nothing" : text;
}

TEST(ParmrkDecoder, Sequences) {
    struct Case {
        const char* name;
        std::vector<Bytes> reads;  // what each read returned
        std::vector<DecodedChar> expected;
        // Bytes held back this way are not reported yet: 0x41 0xFF yields only 0x41 until more
        // arrives.
        bool mid_sequence;  // the last read ended inside a marked sequence
    };
    // In the last case 0x41 can't follow a marker, so the 0xFF comes out as data and 0x41 is then
    // decoded in its own right; neither is dropped.
    const std::vector<Case> cases = {
        {"plain bytes",
         {{0x00, 0x41, 0x7F, 0xFE}},
         {{B, 0x00}, {B, 0x41}, {B, 0x7F}, {B, 0xFE}},
         false},
        {"a real 0xFF", {{0x41, 0xFF, 0xFF, 0x42}}, {{B, 0x41}, {B, 0xFF}, {B, 0x42}}, false},
        {"two 0xFF in a row", {{0xFF, 0xFF, 0xFF, 0xFF}}, {{B, 0xFF}, {B, 0xFF}}, false},
        {"a break", {{0x41, 0xFF, 0x00, 0x00, 0x42}}, {{B, 0x41}, {BRK, 0}, {B, 0x42}}, false},
        {"an error on a byte", {{0xFF, 0x00, 0x55}}, {{FERR, 0x55}}, false},
        {"an error on 0xFF", {{0xFF, 0x00, 0xFF}}, {{FERR, 0xFF}}, false},
        {"a zero byte after a break", {{0xFF, 0x00, 0x00, 0x00}}, {{BRK, 0}, {B, 0x00}}, false},
        {"0xFF split across reads",
         {{0x41, 0xFF}, {0xFF, 0x42}},
         {{B, 0x41}, {B, 0xFF}, {B, 0x42}},
         false},
        {"a break split after the marker", {{0xFF}, {0x00, 0x00}}, {{BRK, 0}}, false},
        {"a break split before its last byte", {{0xFF, 0x00}, {0x00}}, {{BRK, 0}}, false},
        {"an error split into single bytes",
         {{0xFF}, {0x00}, {0x66}, {0x67}},
         {{FERR, 0x66}, {B, 0x67}},
         false},
        {"a stray marker ends a read", {{0x41, 0xFF}}, {{B, 0x41}}, true},
        {"a marker and zero end a read", {{0x41, 0xFF, 0x00}}, {{B, 0x41}}, true},
        {"empty reads change nothing", {{0xFF}, {}, {0xFF}, {}}, {{B, 0xFF}}, false},
        {"a marker before anything else is a plain 0xFF",
         {{0xFF, 0x41, 0x42}},
         {{B, 0xFF}, {B, 0x41}, {B, 0x42}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new decoder, or an unfinished sequence from the case before would
        // swallow its first bytes.
        ParmrkDecoder decoder;
        std::vector<DecodedChar> got;
        for (const Bytes& read : c.reads)
            decoder.feed(read, [&](const DecodedChar& d) { got.push_back(d); });
        EXPECT_EQ(got, c.expected) << "expected " << show(c.expected) << "found " << show(got);
        EXPECT_EQ(decoder.mid_sequence(), c.mid_sequence);
    }
}

// However a stream is cut into reads, it decodes the same as in one piece.
TEST(ParmrkDecoder, AnySplitDecodesAlike) {
    // Decodes to 0x01, 0xFF, a break, 0x02, an error on 0x33, 0xFF, an error on 0xFF, 0x00 and
    // 0xFF: the nine characters asserted below.
    const Bytes stream = {0x01, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0xFF, 0x00,
                          0x33, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0xFF};
    std::vector<DecodedChar> whole;
    ParmrkDecoder one;
    one.feed(stream, [&](const DecodedChar& d) { whole.push_back(d); });
    ASSERT_EQ(whole.size(), 9u) << show(whole);
    // Two cuts, a and b, give three reads. With 18 bytes there are 190 pairs, including cuts at
    // the ends and a equal to b, which feed empty reads, and cuts one byte apart inside a
    // sequence.
    for (std::size_t a = 0; a <= stream.size(); ++a) {
        for (std::size_t b = a; b <= stream.size(); ++b) {
            ParmrkDecoder split;
            std::vector<DecodedChar> got;
            const std::span<const std::uint8_t> all(stream);
            for (auto part : {all.subspan(0, a), all.subspan(a, b - a), all.subspan(b)})
                split.feed(part, [&](const DecodedChar& d) { got.push_back(d); });
            ASSERT_EQ(got, whole) << "cut at " << a << " and " << b << ": found " << show(got);
        }
    }
}

}  // namespace
}  // namespace pc
