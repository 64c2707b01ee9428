// Turns what a tty delivers with parity marking on (PARMRK, with INPCK on and
// IGNBRK, BRKINT, IGNPAR and ISTRIP off) back into characters and errors:
//   \377 \377    a received 0xFF
//   \377 \0 \0   a break
//   \377 \0 x    a character x with a framing or parity error (the driver
//                does not say which: it comes out as a framing error)
//   x            any other byte as received
// Sequences may be split anywhere between reads: the decoder keeps its
// state from one feed to the next. A marker followed by anything else than
// the two forms above cannot come from the driver; it is taken as a plain
// 0xFF and the byte after it is decoded afresh.
#pragma once

#include <cstdint>
#include <span>

#include "pc/line/line_source.h"

namespace pc {

struct DecodedChar {
    LineEventKind kind = LineEventKind::byte;
    std::uint8_t value = 0;
    bool operator==(const DecodedChar&) const = default;
};

class ParmrkDecoder {
public:
    // Calls sink(DecodedChar) for every character the bytes complete, in order.
    template <class Sink>
    void feed(std::span<const std::uint8_t> bytes, Sink&& sink) {
        for (const std::uint8_t b : bytes) {
            switch (state_) {
                case State::plain:
                    if (b == kMark)
                        state_ = State::mark;
                    else
                        sink(DecodedChar{LineEventKind::byte, b});
                    break;
                case State::mark:
                    if (b == kMark) {
                        state_ = State::plain;
                        sink(DecodedChar{LineEventKind::byte, kMark});
                    } else if (b == 0) {
                        state_ = State::mark_zero;
                    } else {
                        state_ = State::plain;
                        sink(DecodedChar{LineEventKind::byte, kMark});
                        sink(DecodedChar{LineEventKind::byte, b});
                    }
                    break;
                case State::mark_zero:
                    state_ = State::plain;
                    if (b == 0)
                        sink(DecodedChar{LineEventKind::brk, 0});
                    else
                        sink(DecodedChar{LineEventKind::framing_error, b});
                    break;
            }
        }
    }

    // True while the bytes fed so far end inside a marked sequence.
    bool mid_sequence() const { return state_ != State::plain; }
    // Forgets a partial sequence (the device was closed).
    void reset() { state_ = State::plain; }

private:
    static constexpr std::uint8_t kMark = 0xFF;
    enum class State : std::uint8_t { plain, mark, mark_zero };
    State state_ = State::plain;
};

}  // namespace pc
