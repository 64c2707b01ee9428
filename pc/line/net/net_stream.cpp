// The network line's stream: the socket read and written, and over RFC 2217
// the telnet dialogue with the remote port (telnet_com_port.h): its
// settings sent, its notices and errors taken in as the line's own.
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "pc/line/net/net_line_parts.h"

namespace pc::net_parts {

// Drains the socket without blocking into the intake until it would block, a read comes up short,
// the connection is lost or the limit is reached (64 full buffers of 4096 bytes). Every way out of
// the loop still reaches arrive(), so bytes taken before a close are handed on.
bool NetLine::read_socket(Nanos now) {
    std::array<std::uint8_t, 4096> buffer;
    std::size_t total = 0;
    while (connection_.there() && total < kMaxReadPerCall) {
        const ssize_t got = ::recv(connection_.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        // The buffer is never empty, so 0 can only mean that the server closed its side.
        if (got == 0) {
            lose_connection("closed by the server");
            break;
        }
        if (got < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) lose_connection(std::strerror(errno));
            break;
        }
        total += std::size_t(got);
        const std::span<const std::uint8_t> bytes(buffer.data(), std::size_t(got));
        if (com_port_)
            take_telnet(bytes);
        else
            for (const std::uint8_t b : bytes)
                intake_.add(LineEventKind::byte, b, std::exchange(lost_next_, false));
        // A short read means the socket had no more just then; what follows, a close included, is
        // found by the next call.
        if (std::size_t(got) < buffer.size()) break;
    }
    // Telnet answers that take_telnet() put in out_ leave here; on a lost connection this sends
    // nothing.
    flush_out();
    return intake_.arrive(now);
}

// Events go to the intake in the order they came. Replies are only appended to out_, ahead of any
// settings that send_settings() adds after them.
void NetLine::take_telnet(std::span<const std::uint8_t> bytes) {
    received_.clear();
    client_.take(bytes, received_, out_);
    using Kind = telnet::Received::Kind;
    for (const telnet::Received& r : received_) {
        switch (r.kind) {
            case Kind::data:
                intake_.add(LineEventKind::byte, std::uint8_t(r.value),
                            std::exchange(lost_next_, false));
                break;
            case Kind::line_state: take_line_state(std::uint8_t(r.value)); break;
            case Kind::modem_state: modem_state_ = std::uint8_t(r.value); break;
            case Kind::applied: take_applied(r.command, r.value); break;
        }
    }
    // Tested after each piece, since agreement may come in any of them; connected() resets the
    // flag, so each new connection gets the settings once.
    if (!settings_sent_ && client_.com_port_agreed()) send_settings();
    // The exchange runs only once a refusal is seen, so the flag is not used up early. connected()
    // clears this flag but not binary_noted_, so the binary note is given once in the line's life.
    if (client_.com_port_refused() && !std::exchange(refusal_noted_, true))
        note(name_ +
             ": the server refuses the COM-PORT option: the remote port keeps its "
             "own speed and format, and its breaks are not told");
    if (client_.binary_refused() && !std::exchange(binary_noted_, true))
        note(name_ + ": the server refuses binary mode: bytes may not come through as sent");
}

// One notice gives at most one event, a break before framing before parity. So 0x1A (break,
// framing, overrun) adds a single break marked as following a loss, while 0x02 alone adds nothing
// and marks the next event.
void NetLine::take_line_state(std::uint8_t state) {
    if (state & telnet::kLineOverrun) lost_next_ = true;
    if (state & telnet::kLineBreak)
        intake_.add(LineEventKind::brk, 0, std::exchange(lost_next_, false));
    else if (state & telnet::kLineFraming)
        intake_.add(LineEventKind::framing_error, 0, std::exchange(lost_next_, false));
    else if (state & telnet::kLineParity)
        intake_.add(LineEventKind::parity_error, 0, std::exchange(lost_next_, false));
}

void NetLine::take_applied(telnet::ComPortCommand command, std::uint32_t value) {
    using C = telnet::ComPortCommand;
    switch (command) {
        case C::set_baudrate:
            remote_.baud = value;
            remote_answered_ |= 1;
            // Said once for each rate asked for: with 115200 asked and 57600 answered, a repeated
            // answer is silent, but a mismatch after a change to 9600 is said again.
            if (value != format_.baud && rate_noted_ != format_.baud) {
                rate_noted_ = format_.baud;
                note(name_ + ": asked the remote port for " + std::to_string(format_.baud) +
                     " baud, it runs at " + std::to_string(value));
            }
            break;
        case C::set_datasize:
            remote_.data_bits = int(value);
            remote_answered_ |= 2;
            break;
        // The reverse of the numbers telnet::set_format() sends; any value not listed is taken as
        // no parity.
        case C::set_parity:
            remote_.parity = value == 2   ? 'o'
                             : value == 3 ? 'e'
                             : value == 4 ? 'm'
                             : value == 5 ? 's'
                                          : 'n';
            remote_answered_ |= 4;
            break;
        case C::set_stopsize:
            // Both 2 and 3 are kept as 2; telnet::set_format() sends 3 for 5 data bits with more
            // than one stop bit.
            remote_.stop_bits = value == 1 ? 1 : 2;
            remote_answered_ |= 8;
            break;
        default: break;
    }
}

void NetLine::send_settings() {
    settings_sent_ = true;
    std::vector<std::uint8_t> settings = telnet::set_masks();
    const auto format = telnet::set_format(format_);
    settings.insert(settings.end(), format.begin(), format.end());
    // If the program has not set the modem lines yet, no control command goes out and the remote's
    // lines are left as they are.
    if (modem_wanted_) {
        modem_sent_ = modem_wanted_;
        const auto control = telnet::set_control(*modem_wanted_);
        settings.insert(settings.end(), control.begin(), control.end());
    }
    send_now(settings);
}

// Before the settings have gone out the format is only stored, and send_settings() picks it up. On
// a raw stream settings_sent_ stays false, so only the local pacing changes.
void NetLine::set_format(const LineFormat& format) {
    apply_format(format);
    if (settings_sent_) send_now(telnet::set_format(format_));
}

// Keeps the two low bits, so 0x0B becomes 0x03, and sends only on a change. The wanted value
// outlives a drop while connected() clears the sent one, so a new connection gets it again.
void NetLine::set_modem_control(std::uint8_t mcr) {
    modem_wanted_ = std::uint8_t(mcr & 0x03);
    if (settings_sent_ && modem_sent_ != modem_wanted_) {
        modem_sent_ = modem_wanted_;
        send_now(telnet::set_control(*modem_wanted_));
    }
}

// Queues behind what is still waiting, so a command never lands in the middle of one partly sent.
void NetLine::send_now(const std::vector<std::uint8_t>& bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    flush_out();
}

void NetLine::flush_out() {
    std::size_t sent = 0;
    while (connection_.there() && sent < out_.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // could end the process.
        const ssize_t put = ::send(connection_.fd(), out_.data() + sent, out_.size() - sent,
                                   MSG_DONTWAIT | MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) lose_connection(std::strerror(errno));
            break;
        }
        sent += std::size_t(put);
    }
    // Only what the socket took is removed: of 30 bytes with 12 taken, 18 stay for the next flush,
    // which pull() makes on each call while connected.
    out_.erase(out_.begin(), out_.begin() + std::ptrdiff_t(std::min(sent, out_.size())));
}

}  // namespace pc::net_parts
