// The 8250 register model.
#include "pc/port/uart8250.h"

namespace pc {
namespace {

// Line control bits.
constexpr std::uint8_t kLcrStop2 = 0x04;
constexpr std::uint8_t kLcrParity = 0x08;
constexpr std::uint8_t kLcrEven = 0x10;
// With this bit set, kLcrEven no longer means even parity: it picks space when set and mark when
// clear.
constexpr std::uint8_t kLcrStick = 0x20;
constexpr std::uint8_t kLcrDlab = 0x80;

constexpr std::uint8_t kMcrLoop = 0x10;

// The inverse of the parity part of format(), so the two must change together. 's' gives 0x38, for
// example, and a letter not listed means no parity.
std::uint8_t parity_bits(char parity) {
    switch (parity) {
        case 'o': return kLcrParity;
        case 'e': return kLcrParity | kLcrEven;
        case 'm': return kLcrParity | kLcrStick;
        case 's': return kLcrParity | kLcrStick | kLcrEven;
        default: return 0;
    }
}

}  // namespace

Uart8250::Uart8250(std::unique_ptr<LineSource> line) : line_(std::move(line)) {
    // The registers are the truth from here on: make the line agree.
    told_ = format();
    line_->set_format(told_);
}

// Must run before apply() moves last_event_at_, which is still the time of the previous character
// here. The first event has no predecessor, so its span shrinks to `at` alone.
void Uart8250::overrun(Nanos at) {
    lsr_ |= kLsrOverrun;
    ++stats_.overruns;
    stats_.last_overrun = at;
    if (overrun_hook_) overrun_hook_(last_event_at_ == kNever ? at : last_event_at_, at);
}

// One event can count two overruns: one for a loss in the line, one for the unread character it
// replaces. Error bits are only added here and stay until a line status read clears them.
void Uart8250::apply(const LineEvent& e) {
    ++stats_.received;
    if (e.lost_before) overrun(e.at);
    if (lsr_ & kLsrDataReady) overrun(e.at);
    last_event_at_ = e.at;
    // The low two bits of LCR hold data bits minus 5: 0 shifts by 3 and leaves 0x1F, 3 leaves
    // 0xFF.
    const std::uint8_t data_mask = std::uint8_t(0xFF >> (3 - (lcr_ & 0x03)));
    switch (e.kind) {
        case LineEventKind::byte: rbr_ = e.value & data_mask; break;
        case LineEventKind::brk:
            rbr_ = 0;
            lsr_ |= kLsrBreak;
            ++stats_.breaks;
            stats_.last_break = e.at;
            break;
        case LineEventKind::framing_error:
            rbr_ = e.value & data_mask;
            lsr_ |= kLsrFraming;
            ++stats_.framing;
            break;
        case LineEventKind::parity_error:
            rbr_ = e.value & data_mask;
            lsr_ |= kLsrParity;
            ++stats_.framing;
            break;
    }
    lsr_ |= kLsrDataReady;
}

// Every register but the two read() has inline, and the divisor latch.
std::uint8_t Uart8250::read_other(int offset) const {
    const bool dlab = lcr_ & kLcrDlab;
    switch (offset) {
        case 0: return dll_;  // the receive buffer is read() itself
        case 1: return dlab ? dlm_ : ier_;
        case 2: return 0x01;
        case 3: return lcr_;
        case 4: return mcr_;
        case 6:
            // Nothing drives the modem status inputs, except the chip's own
            // outputs in loopback: RTS->CTS, DTR->DSR, OUT1->RI, OUT2->DCD.
            if (mcr_ & kMcrLoop) {
                // Each output bit is shifted to its input's place: MCR 0x13 (loop, RTS, DTR) reads
                // back as 0x30.
                return std::uint8_t(((mcr_ & 0x02) << 3) | ((mcr_ & 0x01) << 5) |
                                    ((mcr_ & 0x04) << 4) | ((mcr_ & 0x08) << 4));
            }
            return 0;
        default: return scr_;
    }
}

void Uart8250::write(int offset, std::uint8_t value) {
    const bool dlab = lcr_ & kLcrDlab;
    switch (offset & 7) {
        case 0:
            if (dlab) {
                dll_ = value;
                exact_baud_ = 0;
            }
            break;  // a character to send: the stand-in has no transmit line
        case 1:
            if (dlab) {
                dlm_ = value;
                exact_baud_ = 0;
            } else {
                ier_ = value & 0x0F;
            }
            break;
        case 3:
            lcr_ = value;
            // While the latch is open its two bytes may be half written, so the line hears nothing
            // until it closes.
            if (!(lcr_ & kLcrDlab)) line_format_changed();
            break;
        case 4:
            mcr_ = value & 0x1F;
            line_->set_modem_control(mcr_);
            break;
        case 7: scr_ = value; break;
        default: break;  // identification and the status registers are read-only
    }
}

void Uart8250::set_line_params(const LineFormat& f) {
    std::uint32_t divisor = 0;  // 65536, the slowest
    exact_baud_ = 0;
    if (f.baud > kClockBaud) {
        divisor = 1;
        // Divisor 1 alone would make format() report 115200.
        exact_baud_ = f.baud;
    } else if (f.baud > 0) {
        // The divisor that comes nearest, as a setup program computes it:
        // 31250 asked runs at 28800 (7.8 % slow), not at 38400 (23 % fast).
        const std::uint32_t nearest = (kClockBaud + f.baud / 2) / f.baud;
        // A rate of 1 gives 115200, which 16 bits cannot hold: the latch stays 0, which divisor()
        // takes as 65536.
        if (nearest < 65536) divisor = nearest;
    }
    dll_ = std::uint8_t(divisor & 0xFF);
    dlm_ = std::uint8_t((divisor >> 8) & 0xFF);
    // Clamped so that the subtraction below fits LCR's two length bits: 9 becomes 8.
    const int data_bits = f.data_bits < 5 ? 5 : f.data_bits > 8 ? 8 : f.data_bits;
    std::uint8_t lcr = std::uint8_t(data_bits - 5);
    if (f.stop_bits == 2) lcr |= kLcrStop2;
    lcr |= parity_bits(f.parity);
    lcr_ = lcr;
    line_format_changed();
}

std::uint32_t Uart8250::divisor() const {
    const std::uint32_t latch = std::uint32_t(dll_) | std::uint32_t(dlm_) << 8;
    return latch ? latch : 65536;
}

LineFormat Uart8250::format() const {
    LineFormat f;
    // The division drops the remainder: divisor 7 reports 16457.
    f.baud = exact_baud_ ? exact_baud_ : kClockBaud / divisor();
    f.data_bits = 5 + (lcr_ & 0x03);
    f.stop_bits = (lcr_ & kLcrStop2) ? 2 : 1;
    if (!(lcr_ & kLcrParity))
        f.parity = 'n';
    else if (lcr_ & kLcrStick)
        f.parity = (lcr_ & kLcrEven) ? 's' : 'm';
    else
        f.parity = (lcr_ & kLcrEven) ? 'e' : 'o';
    return f;
}

// Call this once all the registers are set, since it compares what they now select. The line is
// told before the hook runs, because the port's hook asks the line for its new character time.
void Uart8250::line_format_changed() {
    const LineFormat now = format();
    if (now == told_) return;
    told_ = now;
    line_->set_format(now);
    if (format_hook_) format_hook_(now);
}

}  // namespace pc
