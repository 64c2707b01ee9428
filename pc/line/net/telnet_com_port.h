// The client's side of a telnet connection with the COM-PORT option (RFC
// 2217), as a pure state machine: bytes from the server go in, in pieces
// split anywhere; out come the data bytes, each the byte the remote port
// received, the server's notices (line state, modem state, the settings it
// applied), and the bytes to send back. Nothing here touches a socket or a
// clock, so a table of cases drives it.
//
// Negotiation: the client asks for BINARY and SUPPRESS-GO-AHEAD both ways
// and offers COM-PORT-OPTION (WILL); a server's request for any other
// option is refused (DONT / WONT), and an answer to one of our own requests
// is not answered again, so the two sides never loop. Inside data an IAC is
// doubled on the wire; inside a subnegotiation too. A subnegotiation longer
// than any COM-PORT notice is dropped whole.
//
// What it lacks: the NVT's CR NUL rule of a connection without BINARY is
// not undone (a server that refuses BINARY is said to, by binary_refused()),
// and nothing of flow control or purging is asked for.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "pc/line/line_source.h"

namespace pc::telnet {

// Telnet's commands and the options this client speaks of.
inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;
inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kComPortOption = 44;

// COM-PORT commands, as the client sends them; the server's answers and
// notices carry the same number plus kServerOffset.
enum class ComPortCommand : std::uint8_t {
    signature = 0,
    set_baudrate = 1,
    set_datasize = 2,
    set_parity = 3,
    set_stopsize = 4,
    set_control = 5,
    notify_linestate = 6,
    notify_modemstate = 7,
    set_linestate_mask = 10,
    set_modemstate_mask = 11,
};
inline constexpr std::uint8_t kServerOffset = 100;

// NOTIFY-LINESTATE's bits that this client asks for (SET-LINESTATE-MASK).
inline constexpr std::uint8_t kLineBreak = 0x10;
inline constexpr std::uint8_t kLineFraming = 0x08;
inline constexpr std::uint8_t kLineParity = 0x04;
inline constexpr std::uint8_t kLineOverrun = 0x02;
inline constexpr std::uint8_t kLineStateMask =
    kLineBreak | kLineFraming | kLineParity | kLineOverrun;
// NOTIFY-MODEMSTATE's levels (the low nibble holds their changes).
inline constexpr std::uint8_t kModemCd = 0x80;
inline constexpr std::uint8_t kModemRi = 0x40;
inline constexpr std::uint8_t kModemDsr = 0x20;
inline constexpr std::uint8_t kModemCts = 0x10;

// One thing the server sent, in the order it came.
struct Received {
    enum class Kind : std::uint8_t {
        data,         // `value`: a byte the remote port received
        line_state,   // `value`: NOTIFY-LINESTATE's bits
        modem_state,  // `value`: NOTIFY-MODEMSTATE's bits
        applied,      // the server's answer to a setting: `command`, `value` as it set it
    };
    Kind kind = Kind::data;
    std::uint32_t value = 0;
    ComPortCommand command = ComPortCommand::signature;
    bool operator==(const Received&) const = default;
};

class ComPortClient {
public:
    // What the client sends first, on a new connection: its requests.
    std::vector<std::uint8_t> opening();

    // Takes in the bytes that came from the server: what they complete goes
    // to `out`, in order; what the client must answer is appended to `reply`.
    void take(std::span<const std::uint8_t> in, std::vector<Received>& out,
              std::vector<std::uint8_t>& reply);

    // The server agreed to the COM-PORT option (DO, or WILL, of it: servers
    // differ in which they answer), or refused it (DONT and WONT).
    bool com_port_agreed() const;
    bool com_port_refused() const { return com_port_refused_ && !com_port_agreed(); }
    // The server said it will not send in BINARY.
    bool binary_refused() const { return binary_refused_; }

private:
    enum class State : std::uint8_t { data, iac, option, sub, sub_iac };
    // Each side of an option: asked for by us, and agreed.
    struct Side {
        bool asked = false;
        bool on = false;
    };
    struct Option {
        Side ours;    // WILL / WONT: the client does it
        Side theirs;  // DO / DONT: the server does it
    };

    static bool wanted(std::uint8_t option) {
        return option == kBinary || option == kSuppressGoAhead || option == kComPortOption;
    }
    void negotiate(std::uint8_t command, std::uint8_t option, std::vector<std::uint8_t>& reply);
    void after_iac(std::uint8_t b);
    void subnegotiation(std::vector<Received>& out) const;

    State state_ = State::data;
    std::uint8_t command_ = 0;  // DO, DONT, WILL or WONT, waiting for its option
    std::vector<std::uint8_t> sub_;
    bool sub_too_long_ = false;
    Option options_[256] = {};
    bool com_port_refused_ = false;
    bool binary_refused_ = false;
};

// The subnegotiations that set the remote port to `format`: SET-BAUDRATE,
// SET-DATASIZE, SET-PARITY, SET-STOPSIZE (2 stands for 1.5 with 5 data bits).
std::vector<std::uint8_t> set_format(const LineFormat& format);
// SET-CONTROL for DTR and RTS from a modem control register (bit 0 DTR,
// bit 1 RTS); no flow control asked for first, so neither line is the
// remote's to drive.
std::vector<std::uint8_t> set_control(std::uint8_t modem_control);
// The notices asked for: the line state bits above, every modem state bit.
std::vector<std::uint8_t> set_masks();

// One COM-PORT subnegotiation from the client: IAC SB 44 command value IAC
// SE, with every IAC in the value doubled.
std::vector<std::uint8_t> subnegotiate(ComPortCommand command, std::span<const std::uint8_t> value);

}  // namespace pc::telnet
