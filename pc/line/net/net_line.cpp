// The network line as the port sees it: its connection's comings and
// goings (connecting itself: net_connection.h) and what the operator is
// told. The stream it reads is net_stream.cpp's; when the characters go out
// is the intake's and its pacer's (tty/device_intake.h).
#include "pc/line/net/net_line.h"

#include "pc/line/net/net_line_parts.h"
#include "pc/text/shown.h"

namespace pc {
namespace net_parts {

NetLine::NetLine(const NetAddress& address, const LineFormat& format, const NetOptions& options)
    : com_port_(address.com_port),
      name_(shown(address.text())),
      moment_(options.moment),
      waits_(options.waits),
      connection_(address.host, address.port) {
    apply_format(format);
}

void NetLine::start() {
    if (connection_.first_attempt()) connected();
    if (!connection_.there() && !connection_.under_way())
        note((waits_ ? "waiting for " : "") + name_ + ": " + connection_.why_away() + at_moment());
}

std::string NetLine::describe() const {
    std::string what = "network source " + name_ + " (";
    what += com_port_ ? "RFC 2217" : "raw TCP";
    if (com_port_ && remote_answered_ == kAllAnswered)
        what += ", remote port " + remote_.describe();
    what += ")";
    if (!had_connection_) return what + ", not connected yet";
    return what + ", not simulated";
}

std::optional<DeviceAway> NetLine::device_away() const {
    if (connection_.there() || intake_.holding()) return std::nullopt;
    return DeviceAway{name_, connection_.why_away(), "not connected"};
}

void NetLine::connected() {
    client_ = telnet::ComPortClient{};
    settings_sent_ = false;
    modem_sent_.reset();
    remote_answered_ = 0;
    refusal_noted_ = false;
    lost_next_ = false;
    out_.clear();
    if (com_port_) send_now(client_.opening());
    // A connection made at the first attempt is what the port's first
    // line says; one waited for, or lost, is said when it is there.
    if (had_connection_ || connection_.came_after_failure()) {
        std::string said =
            name_ + (had_connection_ ? " is back: connected again" : " is there: connected");
        if (com_port_) said += "; the remote port set to " + format_.describe();
        note(said + at_moment());
    }
    had_connection_ = true;
}

void NetLine::lose_connection(const std::string& why) {
    ++times_lost_;
    std::string lost = "connection lost (" + why + ")";
    note(name_ + ": " + lost + (waits_ ? "; silent until it is back" : "") + at_moment());
    connection_.drop(std::move(lost));
}

void NetLine::pull(Nanos now) {
    if (!connection_.there()) {
        if (connection_.attempt(now)) connected();
        if (!connection_.there()) return;
    }
    flush_out();
    intake_.take_in(now, [this](Nanos at) { return read_socket(at); });
    if (!connection_.there()) connection_.hold_off(now);
    intake_.look(now);
    if (std::string followed = intake_.followed_note(name_, format_.baud); !followed.empty())
        note(followed);
}

void NetLine::apply_format(const LineFormat& format) {
    format_ = format;
    intake_.set_char_time(format.char_time());
}

std::string NetLine::at_moment() const { return moment_ ? " (" + moment_() + ")" : std::string(); }

void NetLine::note(const std::string& problem) {
    if (!problem_.empty()) problem_ += "; ";
    problem_ += problem;
}

}  // namespace net_parts

std::string NetAddress::text() const {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::unique_ptr<LineSource> make_net_line(const NetAddress& address, const LineFormat& format,
                                          const NetOptions& options) {
    auto line = std::make_unique<net_parts::NetLine>(address, format, options);
    line->start();
    return line;
}

}  // namespace pc
