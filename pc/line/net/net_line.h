// A source across the network behind a port: a raw TCP stream (a serial
// server's raw mode, socat) or a telnet connection with the COM-PORT
// option (RFC 2217, telnet_com_port.h).
//
// What it provides: every byte the server sends, paced and followed as a
// USB device's are (tty/device_intake.h, tty/tty_pacer.h: the port's rate,
// a device faster than that followed at its own, the same backlog and
// overrun rules). Over RFC 2217 also the port's speed, data bits, parity
// and stop bits and DTR/RTS set on the remote port, the remote's breaks,
// framing, parity and overrun errors as the line's own, and its modem
// state kept.
//
// What it lacks: a raw stream carries bytes only (no speed, no break, no
// modem lines); a framing or parity error over RFC 2217 comes without the
// character's value (read as 0); the modem state reaches no register.
//
// A connection that is refused, a host that cannot be found, and a
// connection that drops are as a device missing or unplugged: said once
// (a drop with the moment), waited for (a new attempt about every half
// second, as service() is called) and connected again, with the
// remote port set up as before; what the server sent before a drop is all
// delivered. The line never says the source is hardware: it cannot know.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pc/base/result.h"
#include "pc/line/line_source.h"

namespace pc {

struct NetAddress {
    std::string host;  // a name, an IPv4 address, or an IPv6 one (no brackets)
    std::uint16_t port = 0;
    bool com_port = false;  // RFC 2217 rather than a raw stream
    // "localhost:5000", "[::1]:2217"
    std::string text() const;
};

struct NetOptions {
    // When it is, for the lines saying the connection went, is back, or is
    // waited for. Nothing when empty.
    std::function<std::string()> moment;
    // False under PC_WAIT=0: a source away is said to be, not waited for.
    bool waits = true;
};

// Connects to `address` (waiting a moment for a local server) and sets the
// remote port to `format` where it can. A connection that cannot be made
// gives a line that waits for it, whose first take_problem() says why.
std::unique_ptr<LineSource> make_net_line(const NetAddress& address, const LineFormat& format,
                                          const NetOptions& options = {});

}  // namespace pc
