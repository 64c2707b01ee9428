// The network line's parts, shared by the two files that carry its
// concerns: net_line.cpp (the line as the port sees it, its connection's
// comings and goings, and what the operator is told) and net_stream.cpp
// (the socket read and written, and over RFC 2217 the telnet dialogue with
// the remote port). Connecting itself is net_connection.h's. Only those
// include it; the rest of the machine knows the line through net_line.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pc/line/line_source.h"
#include "pc/line/net/net_connection.h"
#include "pc/line/net/telnet_com_port.h"
#include "pc/line/tty/device_intake.h"

namespace pc {

struct NetAddress;  // net_line.h
struct NetOptions;

namespace net_parts {

// At most this much is read in one go, so one call cannot run on for long.
constexpr std::size_t kMaxReadPerCall = 256 * 1024;

class NetLine final : public IntakeLine {
public:
    NetLine(const NetAddress& address, const LineFormat& format, const NetOptions& options);

    // The first attempt, waited for a moment; a failure is said once.
    void start();

    std::string describe() const override;
    bool is_simulated() const override { return false; }

    int wait_fd() const override { return connection_.fd(); }
    bool device_there() const override { return connection_.there(); }
    // A lost connection may come back.
    bool finished() const override { return false; }

    void set_format(const LineFormat& format) override;

    void set_modem_control(std::uint8_t mcr) override;

    void service(Nanos now) override { pull(now); }
    std::string take_problem() override { return std::exchange(problem_, {}); }

    // What came before a drop is still being delivered: the source is away
    // once it is all out.
    std::optional<DeviceAway> device_away() const override;
    std::uint64_t times_lost() const override { return times_lost_; }

private:
    // ---- Connected, or not ----

    void connected();
    void lose_connection(const std::string& why);

    // Takes in what came, and tries the connection again while there is none.
    void pull(Nanos now);

    // ---- The stream ----

    // Everything the socket holds now, up to a limit; what came before the
    // server closed is all taken.
    bool read_socket(Nanos now);

    void take_telnet(std::span<const std::uint8_t> bytes);

    // The remote's errors, as a tty's driver marks them in the stream: a
    // break and a bad character in their place, an overrun on the next.
    void take_line_state(std::uint8_t state);

    // What the server set the remote port to; a rate other than asked for is said.
    void take_applied(telnet::ComPortCommand command, std::uint32_t value);

    // Once the server agrees to COM-PORT: the notices wanted, the port's
    // format and the modem lines the program set.
    void send_settings();

    void send_now(const std::vector<std::uint8_t>& bytes);

    // What waits to go out, as far as the socket takes it now.
    void flush_out();

    // ---- What the operator is told ----

    void apply_format(const LineFormat& format);

    std::string at_moment() const;

    void note(const std::string& problem);

    static constexpr int kAllAnswered = 15;

    bool com_port_;     // RFC 2217 rather than a raw stream
    std::string name_;  // the address as messages show it
    std::function<std::string()> moment_;
    bool waits_ = true;
    NetConnection connection_;
    bool had_connection_ = false;
    std::uint64_t times_lost_ = 0;  // the connections that dropped
    LineFormat format_;
    bool lost_next_ = false;  // the remote lost characters before the next one

    telnet::ComPortClient client_;
    std::vector<telnet::Received> received_;
    std::vector<std::uint8_t> out_;  // to send, as the socket takes it
    bool settings_sent_ = false;
    std::optional<std::uint8_t> modem_wanted_;  // as the program last set them
    std::optional<std::uint8_t> modem_sent_;
    LineFormat remote_;  // as the server says it set the remote port
    int remote_answered_ = 0;
    std::optional<std::uint8_t> modem_state_;  // the remote's, as last told
    std::uint32_t rate_noted_ = 0;
    bool refusal_noted_ = false;
    bool binary_noted_ = false;
    std::string problem_;
};

}  // namespace net_parts
}  // namespace pc
