// The telnet COM-PORT client's state machine and its commands' encoding.
#include "pc/line/net/telnet_com_port.h"

#include <utility>

namespace pc::telnet {
namespace {

// The longest COM-PORT notice is SET-BAUDRATE's: option, command, four bytes.
constexpr std::size_t kLongestSub = 16;

void put_command(std::vector<std::uint8_t>& out, std::uint8_t command, std::uint8_t option) {
    out.insert(out.end(), {kIac, command, option});
}

}  // namespace

// Marks each request as asked before it is sent, which is how negotiate() tells an answer from a
// request of the server's. The five commands make 15 bytes. It expects a fresh client, as
// NetLine::connected() makes for each connection.
std::vector<std::uint8_t> ComPortClient::opening() {
    std::vector<std::uint8_t> out;
    for (const std::uint8_t option : {kBinary, kSuppressGoAhead, kComPortOption}) {
        options_[option].ours.asked = true;
        put_command(out, kWill, option);
    }
    // The server's own side of COM-PORT is not asked for: RFC 2217 has the
    // client offer it, the server answer DO.
    for (const std::uint8_t option : {kBinary, kSuppressGoAhead}) {
        options_[option].theirs.asked = true;
        put_command(out, kDo, option);
    }
    return out;
}

bool ComPortClient::com_port_agreed() const {
    const Option& com = options_[kComPortOption];
    // Either side is enough, so a server that answers DONT but offers WILL itself counts as
    // agreeing, and com_port_refused() then stays false.
    return com.ours.on || com.theirs.on;
}

// An answer to a request of ours is not answered again; a request of the
// server's is answered once, yes for what the client wants, no otherwise;
// a change from on to off is acknowledged.
void ComPortClient::negotiate(std::uint8_t command, std::uint8_t option,
                              std::vector<std::uint8_t>& reply) {
    Option& o = options_[option];
    const bool yes = command == kWill || command == kDo;
    const bool theirs = command == kWill || command == kWont;
    // WILL and WONT speak of the server's side and are answered DO or DONT; DO and DONT speak of
    // ours and are answered WILL or WONT.
    Side& side = theirs ? o.theirs : o.ours;
    const std::uint8_t agree = theirs ? kDo : kWill;
    const std::uint8_t decline = theirs ? kDont : kWont;
    // The mark is used up by the first answer, so a later request for the same side counts as the
    // server's own.
    const bool was_asked = std::exchange(side.asked, false);
    if (yes) {
        if (!wanted(option)) {
            put_command(reply, decline, option);
        } else if (!side.on) {
            side.on = true;
            if (!was_asked) put_command(reply, agree, option);
        }
        return;
    }
    // Only DONT counts here, since opening() never asks the server to do COM-PORT itself. For
    // BINARY only WONT counts, as it concerns the bytes coming to us.
    if (option == kComPortOption && !theirs) com_port_refused_ = true;
    if (option == kBinary && theirs) binary_refused_ = true;
    // A no for a side that is already off changes nothing and is not answered.
    if (side.on) {
        side.on = false;
        put_command(reply, decline, option);
    }
}

// Handles the byte after an IAC for both the data and the subnegotiation states; the callers have
// already dealt with a doubled IAC. Starting a subnegotiation clears the buffer and the too-long
// mark, so nothing of an unfinished one leaks into the next.
void ComPortClient::after_iac(std::uint8_t b) {
    if (b == kSb) {
        sub_.clear();
        sub_too_long_ = false;
        state_ = State::sub;
    } else if (b == kDo || b == kDont || b == kWill || b == kWont) {
        command_ = b;
        state_ = State::option;
    } else {
        state_ = State::data;  // NOP, GA, a stray SE and the like carry nothing for us
    }
}

// The state, the pending command and the partial subnegotiation are members, so a sequence cut
// between two reads goes on where it stopped. An IAC as the last byte of one call is resolved by
// the first byte of the next.
void ComPortClient::take(std::span<const std::uint8_t> in, std::vector<Received>& out,
                         std::vector<std::uint8_t>& reply) {
    for (const std::uint8_t b : in) {
        switch (state_) {
            case State::data:
                if (b == kIac)
                    state_ = State::iac;
                else
                    out.push_back({Received::Kind::data, b});
                break;
            case State::iac:
                if (b == kIac) {
                    // A doubled IAC is one data byte: 41 FF FF 42 on the wire gives 41 FF 42.
                    out.push_back({Received::Kind::data, b});
                    state_ = State::data;
                } else {
                    after_iac(b);
                }
                break;
            case State::option:
                negotiate(command_, b, reply);
                state_ = State::data;
                break;
            case State::sub:
                if (b == kIac) {
                    state_ = State::sub_iac;
                    break;
                }
                // Past the limit bytes are no longer stored but still scanned, so memory stays
                // bounded and the closing IAC SE is still found.
                if (sub_.size() < kLongestSub)
                    sub_.push_back(b);
                else
                    sub_too_long_ = true;
                break;
            case State::sub_iac:
                if (b == kIac) {
                    // A doubled IAC counts as one byte against the limit, as it does in the value.
                    if (sub_.size() < kLongestSub)
                        sub_.push_back(b);
                    else
                        sub_too_long_ = true;
                    state_ = State::sub;
                } else if (b == kSe) {
                    if (!sub_too_long_) subnegotiation(out);
                    state_ = State::data;
                } else {
                    // A command inside a subnegotiation ends it unfinished.
                    after_iac(b);
                }
                break;
        }
    }
}

// Expects the option, the command and at least one value byte, and ignores command numbers below
// the server's offset. Each case checks the exact value size before reading it, so a malformed
// notice gives no event.
void ComPortClient::subnegotiation(std::vector<Received>& out) const {
    if (sub_.size() < 3 || sub_[0] != kComPortOption || sub_[1] < kServerOffset) return;
    const auto command = ComPortCommand(sub_[1] - kServerOffset);
    const std::size_t size = sub_.size() - 2;
    const std::uint8_t* value = sub_.data() + 2;
    switch (command) {
        case ComPortCommand::set_baudrate:
            // The rate is four bytes, highest first: 44 101 0 0 0x25 0x80 is an answer to
            // set_baudrate with 9600.
            if (size == 4)
                out.push_back({Received::Kind::applied,
                               std::uint32_t(value[0]) << 24 | std::uint32_t(value[1]) << 16 |
                                   std::uint32_t(value[2]) << 8 | value[3],
                               command});
            break;
        case ComPortCommand::set_datasize:
        case ComPortCommand::set_parity:
        case ComPortCommand::set_stopsize:
        case ComPortCommand::set_control:
            if (size == 1) out.push_back({Received::Kind::applied, value[0], command});
            break;
        case ComPortCommand::notify_linestate:
            if (size == 1) out.push_back({Received::Kind::line_state, value[0]});
            break;
        case ComPortCommand::notify_modemstate:
            if (size == 1) out.push_back({Received::Kind::modem_state, value[0]});
            break;
        default: break;  // masks echoed back, a signature: nothing to act on
    }
}

// Only the value needs doubling, as the option and the command numbers are all below 255. The
// modem state mask 0xFF goes out as FF FA 2C 0B FF FF FF F0.
std::vector<std::uint8_t> subnegotiate(ComPortCommand command,
                                       std::span<const std::uint8_t> value) {
    std::vector<std::uint8_t> out = {kIac, kSb, kComPortOption, std::uint8_t(command)};
    for (const std::uint8_t b : value) {
        out.push_back(b);
        if (b == kIac) out.push_back(kIac);
    }
    out.insert(out.end(), {kIac, kSe});
    return out;
}

// Joins four complete subnegotiations into one buffer, so the caller can queue them in a single
// piece.
std::vector<std::uint8_t> set_format(const LineFormat& format) {
    std::vector<std::uint8_t> out;
    const auto add = [&out](ComPortCommand command, std::span<const std::uint8_t> value) {
        const auto sub = subnegotiate(command, value);
        out.insert(out.end(), sub.begin(), sub.end());
    };
    const std::uint32_t baud = format.baud;
    // Highest byte first, whatever the host's own order: 115200 becomes 00 01 C2 00.
    const std::uint8_t rate[] = {std::uint8_t(baud >> 24), std::uint8_t(baud >> 16),
                                 std::uint8_t(baud >> 8), std::uint8_t(baud)};
    add(ComPortCommand::set_baudrate, rate);
    const std::uint8_t data[] = {std::uint8_t(format.data_bits)};
    add(ComPortCommand::set_datasize, data);
    // Stays at 1 for any parity letter not listed below.
    std::uint8_t parity = 1;  // none
    switch (format.parity) {
        case 'o': parity = 2; break;
        case 'e': parity = 3; break;
        case 'm': parity = 4; break;
        case 's': parity = 5; break;
        default: break;
    }
    add(ComPortCommand::set_parity, std::span(&parity, 1));
    // One stop bit is 1 whatever the data bits; otherwise 5 data bits give 3 (1.5 stop bits) and
    // other sizes give 2.
    const std::uint8_t stop = format.stop_bits == 1 ? 1 : format.data_bits == 5 ? 3 : 2;
    add(ComPortCommand::set_stopsize, std::span(&stop, 1));
    return out;
}

// Always three commands, with an explicit on or off for each line: 0x01 gives 1, 8, 12, which is
// DTR on and RTS off. Higher bits of the register are ignored.
std::vector<std::uint8_t> set_control(std::uint8_t modem_control) {
    std::vector<std::uint8_t> out;
    for (const std::uint8_t value : {std::uint8_t(1),  // no flow control
                                     std::uint8_t(modem_control & 0x01 ? 8 : 9),
                                     std::uint8_t(modem_control & 0x02 ? 11 : 12)}) {
        const auto sub = subnegotiate(ComPortCommand::set_control, std::span(&value, 1));
        out.insert(out.end(), sub.begin(), sub.end());
    }
    return out;
}

// The line state mask comes to 0x1E, the four bits that take_line_state() acts on.
std::vector<std::uint8_t> set_masks() {
    std::vector<std::uint8_t> out =
        subnegotiate(ComPortCommand::set_linestate_mask, std::span(&kLineStateMask, 1));
    const std::uint8_t every = 0xFF;
    const auto modem = subnegotiate(ComPortCommand::set_modemstate_mask, std::span(&every, 1));
    out.insert(out.end(), modem.begin(), modem.end());
    return out;
}

}  // namespace pc::telnet
