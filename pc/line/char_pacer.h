// Completion times of characters sent back to back at a line's rate. The
// exact time of character k is start + k * bits / baud seconds, a fraction of
// a nanosecond in general; the pacer rounds each one to the nearest
// nanosecond without letting the rounding add up, so the thousandth character
// at 9600 8N1 completes at 1041.666667 ms, not 1041.666 ms.
#pragma once

#include <cstdint>

#include "pc/clock/clock.h"
#include "pc/line/line_source.h"

namespace pc {

class CharPacer {
public:
    explicit CharPacer(const LineFormat& format, Nanos start = 0) { restart(format, start); }

    // The next character starts at `start` (the line was idle until then).
    void restart(Nanos start) { restart(format_, start); }
    void restart(const LineFormat& format, Nanos start) {
        format_ = format;
        baud_ = format.baud ? format.baud : 1;
        const std::uint64_t per_char = std::uint64_t(format.bits_per_char()) * kSecond;
        whole_ = Nanos(per_char / baud_);
        part_ = per_char % baud_;
        last_ = start;
        // Starting half a nanosecond in rounds every completion to the nearest.
        fraction_ = baud_ / 2;
        compute_next();
    }

    // The rate changes from here on; the character after the last completed
    // one is the first at the new rate.
    void set_format(const LineFormat& format) { restart(format, last_); }
    const LineFormat& format() const { return format_; }

    // When the next character completes.
    Nanos next() const { return next_; }
    // When the last one completed (or the start, before the first).
    Nanos last() const { return last_; }

    // The next character is done; the one after it starts at once.
    void advance() {
        last_ = next_;
        fraction_ = next_fraction_;
        compute_next();
    }

private:
    void compute_next() {
        // A completion past the clock's range never comes: it stays at
        // kNever instead of wrapping round into the past.
        if (last_ >= kNever - whole_ - 1) {
            next_ = kNever;
            next_fraction_ = fraction_;
            return;
        }
        next_ = last_ + whole_;
        next_fraction_ = fraction_ + part_;
        if (next_fraction_ >= baud_) {
            next_fraction_ -= baud_;
            ++next_;
        }
    }

    LineFormat format_;
    std::uint64_t baud_ = 1;
    Nanos whole_ = 0;         // whole nanoseconds per character
    std::uint64_t part_ = 0;  // and the rest, in 1/baud nanoseconds
    Nanos last_ = 0;
    std::uint64_t fraction_ = 0;  // the rounding carried over, in 1/baud ns
    Nanos next_ = 0;
    std::uint64_t next_fraction_ = 0;
};

}  // namespace pc
