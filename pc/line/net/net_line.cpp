// The network line: connecting (and connecting again), reading the socket,
// and for RFC 2217 the remote port's settings and notices. When the
// characters go out is the intake's and its pacer's (tty/device_intake.h).
#include "pc/line/net/net_line.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "pc/line/net/telnet_com_port.h"
#include "pc/line/tty/device_intake.h"
#include "pc/text/shown.h"

namespace pc {
namespace {

// How often to try a connection again while there is none: as a lost
// device is looked for.
constexpr Nanos kRetryInterval = 500 * kMilli;
// A connection not made in this long is given up and tried anew.
constexpr Nanos kConnectLimit = 5 * kSecond;
// How long the first attempt is waited for, so that a local server's
// connection is there when the program starts.
constexpr int kFirstConnectMs = 1000;
// At most this much is read in one go, so one call cannot run on for long.
constexpr std::size_t kMaxReadPerCall = 256 * 1024;

struct AddrInfoFree {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoFree>;

std::string connect_failure(int err) {
    switch (err) {
        case ECONNREFUSED: return "connection refused (nothing listens there)";
        case ETIMEDOUT: return "no answer (connection timed out)";
        case ENETUNREACH:
        case EHOSTUNREACH: return std::string("unreachable (") + std::strerror(err) + ")";
        default: return std::string("cannot connect (") + std::strerror(err) + ")";
    }
}

class NetLine final : public LineSource, public DeviceFeed {
public:
    NetLine(NetAddress address, const LineFormat& format, const NetOptions& options)
        : address_(std::move(address)),
          name_(shown(address_.text())),
          moment_(options.moment),
          waits_(options.waits) {
        apply_format(format);
    }
    ~NetLine() override { close_socket(); }
    NetLine(const NetLine&) = delete;
    NetLine& operator=(const NetLine&) = delete;

    // The first attempt, waited for a moment; a failure is said once.
    void start() {
        begin_connect(monotonic_now());
        for (int waited = 0; connecting_ >= 0 && waited < kFirstConnectMs; waited += 10) {
            pollfd p{connecting_, POLLOUT, 0};
            (void)::poll(&p, 1, 10);
            finish_connect(monotonic_now());
        }
        if (fd_ < 0 && connecting_ < 0)
            note((waits_ ? "waiting for " : "") + name_ + ": " + away_why_ + at_moment());
    }

    std::string describe() const override {
        std::string what = "network source " + name_ + " (";
        what += address_.com_port ? "RFC 2217" : "raw TCP";
        if (address_.com_port && remote_answered_ == kAllAnswered)
            what += ", remote port " + remote_.describe();
        what += ")";
        if (!had_connection_) return what + ", not connected yet";
        return what + ", not simulated";
    }
    bool is_simulated() const override { return false; }

    // What was taken in (service) goes out in its turn; no I/O here.
    std::optional<LineEvent> poll(Nanos now) override { return intake_.release(now); }
    Nanos next_event_time() const override { return intake_.next_release(); }
    int wait_fd() const override { return fd_; }
    const DeviceFeed* device_feed() const override { return this; }
    Nanos takes_input_from() const override { return intake_.takes_input_from(); }
    Nanos gathers_for() const override { return intake_.gathers_for(fd_ >= 0); }
    const Nanos* work_time() const override { return intake_.work_time(); }
    // A lost connection may come back.
    bool finished() const override { return false; }

    void set_format(const LineFormat& format) override {
        apply_format(format);
        if (settings_sent_) send_now(telnet::set_format(format_));
    }
    Nanos char_time() const override { return intake_.pace(); }

    void set_modem_control(std::uint8_t mcr) override {
        modem_wanted_ = std::uint8_t(mcr & 0x03);
        if (settings_sent_ && modem_sent_ != modem_wanted_) {
            modem_sent_ = modem_wanted_;
            send_now(telnet::set_control(*modem_wanted_));
        }
    }

    void service(Nanos now) override { pull(now); }
    void set_machine_clock(const Clock& machine) override { intake_.set_machine_clock(machine); }
    std::string take_problem() override { return std::exchange(problem_, {}); }

    // What came before a drop is still being delivered: the source is away
    // once it is all out.
    std::optional<DeviceAway> device_away() const override {
        if (fd_ >= 0 || intake_.holding()) return std::nullopt;
        return DeviceAway{name_, away_why_, "not connected"};
    }
    std::uint64_t times_lost() const override { return times_lost_; }

private:
    // ---- Connecting ----

    // Resolves the name afresh (a server may have moved) and starts a
    // connection to its first address; the others are tried in turn.
    void begin_connect(Nanos now) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const std::string service = std::to_string(address_.port);
        const int rc = ::getaddrinfo(address_.host.c_str(), service.c_str(), &hints, &found);
        if (rc != 0) {
            away_why_ = rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_FAIL
                            ? std::string("unknown host (") + ::gai_strerror(rc) + ")"
                            : std::string("cannot look up the host (") + ::gai_strerror(rc) + ")";
            return;
        }
        addresses_.reset(found);
        next_address_ = found;
        connect_started_ = now;
        try_next_address();
    }

    void try_next_address() {
        while (next_address_) {
            const addrinfo* a = std::exchange(next_address_, next_address_->ai_next);
            const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                    a->ai_protocol);
            if (fd < 0) {
                away_why_ = connect_failure(errno);
                continue;
            }
            if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0 || errno == EINPROGRESS) {
                connecting_ = fd;
                return;
            }
            away_why_ = connect_failure(errno);
            ::close(fd);
        }
        addresses_.reset();
    }

    // A connection under way that is made, or failed (then the next address).
    void finish_connect(Nanos now) {
        if (connecting_ < 0) return;
        pollfd p{connecting_, POLLOUT, 0};
        if (::poll(&p, 1, 0) <= 0) {
            if (now - connect_started_ < kConnectLimit) return;
            away_why_ = connect_failure(ETIMEDOUT);
            ::close(std::exchange(connecting_, -1));
            addresses_.reset();
            next_address_ = nullptr;
            return;
        }
        int err = 0;
        socklen_t size = sizeof err;
        if (::getsockopt(connecting_, SOL_SOCKET, SO_ERROR, &err, &size) != 0) err = errno;
        if (err != 0) {
            away_why_ = connect_failure(err);
            ::close(std::exchange(connecting_, -1));
            try_next_address();
            return;
        }
        fd_ = std::exchange(connecting_, -1);
        addresses_.reset();
        next_address_ = nullptr;
        connected();
    }

    void connected() {
        lost_why_.clear();
        client_ = telnet::ComPortClient{};
        settings_sent_ = false;
        modem_sent_.reset();
        remote_answered_ = 0;
        refusal_noted_ = false;
        lost_next_ = false;
        out_.clear();
        if (address_.com_port) send_now(client_.opening());
        // A connection made at the first attempt is what the port's first
        // line says; one waited for, or lost, is said when it is there.
        if (had_connection_ || !away_why_.empty()) {
            std::string said =
                name_ + (had_connection_ ? " is back: connected again" : " is there: connected");
            if (address_.com_port) said += "; the remote port set to " + format_.describe();
            note(said + at_moment());
        }
        had_connection_ = true;
        away_why_.clear();
    }

    void lose_connection(const std::string& why) {
        ++times_lost_;
        lost_why_ = "connection lost (" + why + ")";
        away_why_ = lost_why_;
        note(name_ + ": " + lost_why_ + (waits_ ? "; silent until it is back" : "") + at_moment());
        close_socket();
    }

    void close_socket() {
        if (fd_ >= 0) ::close(fd_);
        if (connecting_ >= 0) ::close(connecting_);
        fd_ = connecting_ = -1;
    }

    // ---- Reading ----

    // Takes in what came, and tries the connection again while there is none.
    void pull(Nanos now) {
        if (fd_ < 0) {
            if (connecting_ < 0) {
                if (now < next_retry_) return;
                next_retry_ = now + kRetryInterval;
                begin_connect(now);
            }
            finish_connect(now);
            if (fd_ < 0) return;
        }
        flush_out();
        intake_.take_in(now, [this](Nanos at) { return read_socket(at); });
        if (fd_ < 0) next_retry_ = now + kRetryInterval;
        intake_.look(now);
        if (std::string followed = intake_.followed_note(name_, format_.baud); !followed.empty())
            note(followed);
    }

    // Everything the socket holds now, up to a limit; what came before the
    // server closed is all taken.
    bool read_socket(Nanos now) {
        std::array<std::uint8_t, 4096> buffer;
        std::size_t total = 0;
        while (fd_ >= 0 && total < kMaxReadPerCall) {
            const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (got < 0 && errno == EINTR) continue;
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
            if (address_.com_port)
                take_telnet(bytes);
            else
                for (const std::uint8_t b : bytes)
                    intake_.add(LineEventKind::byte, b, std::exchange(lost_next_, false));
            if (std::size_t(got) < buffer.size()) break;
        }
        flush_out();
        return intake_.arrive(now);
    }

    void take_telnet(std::span<const std::uint8_t> bytes) {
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
        if (!settings_sent_ && client_.com_port_agreed()) send_settings();
        if (client_.com_port_refused() && !std::exchange(refusal_noted_, true))
            note(name_ +
                 ": the server refuses the COM-PORT option: the remote port keeps its "
                 "own speed and format, and its breaks are not told");
        if (client_.binary_refused() && !std::exchange(binary_noted_, true))
            note(name_ + ": the server refuses binary mode: bytes may not come through as sent");
    }

    // The remote's errors, as a tty's driver marks them in the stream: a
    // break and a bad character in their place, an overrun on the next.
    void take_line_state(std::uint8_t state) {
        if (state & telnet::kLineOverrun) lost_next_ = true;
        if (state & telnet::kLineBreak)
            intake_.add(LineEventKind::brk, 0, std::exchange(lost_next_, false));
        else if (state & telnet::kLineFraming)
            intake_.add(LineEventKind::framing_error, 0, std::exchange(lost_next_, false));
        else if (state & telnet::kLineParity)
            intake_.add(LineEventKind::parity_error, 0, std::exchange(lost_next_, false));
    }

    // What the server set the remote port to; a rate other than asked for is said.
    void take_applied(telnet::ComPortCommand command, std::uint32_t value) {
        using C = telnet::ComPortCommand;
        switch (command) {
            case C::set_baudrate:
                remote_.baud = value;
                remote_answered_ |= 1;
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
            case C::set_parity:
                remote_.parity = value == 2   ? 'o'
                                 : value == 3 ? 'e'
                                 : value == 4 ? 'm'
                                 : value == 5 ? 's'
                                              : 'n';
                remote_answered_ |= 4;
                break;
            case C::set_stopsize:
                remote_.stop_bits = value == 1 ? 1 : 2;
                remote_answered_ |= 8;
                break;
            default: break;
        }
    }

    // Once the server agrees to COM-PORT: the notices wanted, the port's
    // format and the modem lines the program set.
    void send_settings() {
        settings_sent_ = true;
        std::vector<std::uint8_t> settings = telnet::set_masks();
        const auto format = telnet::set_format(format_);
        settings.insert(settings.end(), format.begin(), format.end());
        if (modem_wanted_) {
            modem_sent_ = modem_wanted_;
            const auto control = telnet::set_control(*modem_wanted_);
            settings.insert(settings.end(), control.begin(), control.end());
        }
        send_now(settings);
    }

    // ---- Writing ----

    void send_now(const std::vector<std::uint8_t>& bytes) {
        out_.insert(out_.end(), bytes.begin(), bytes.end());
        flush_out();
    }

    // What waits to go out, as far as the socket takes it now.
    void flush_out() {
        std::size_t sent = 0;
        while (fd_ >= 0 && sent < out_.size()) {
            const ssize_t put =
                ::send(fd_, out_.data() + sent, out_.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK) lose_connection(std::strerror(errno));
                break;
            }
            sent += std::size_t(put);
        }
        out_.erase(out_.begin(), out_.begin() + std::ptrdiff_t(std::min(sent, out_.size())));
    }

    // ---- What the operator is told ----

    void apply_format(const LineFormat& format) {
        format_ = format;
        intake_.set_char_time(format.char_time());
    }

    std::string at_moment() const { return moment_ ? " (" + moment_() + ")" : std::string(); }

    void note(const std::string& problem) {
        if (!problem_.empty()) problem_ += "; ";
        problem_ += problem;
    }

    static constexpr int kAllAnswered = 15;

    NetAddress address_;
    std::string name_;  // the address as messages show it
    std::function<std::string()> moment_;
    bool waits_ = true;
    int fd_ = -1;
    int connecting_ = -1;  // a connection under way
    AddrList addresses_;
    const addrinfo* next_address_ = nullptr;
    Nanos connect_started_ = kLongAgo;
    Nanos next_retry_ = kLongAgo;
    bool had_connection_ = false;
    std::string away_why_;  // while there is no connection: why
    std::string lost_why_;
    std::uint64_t times_lost_ = 0;  // the connections that dropped
    LineFormat format_;
    DeviceIntake intake_;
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

}  // namespace

std::string NetAddress::text() const {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::unique_ptr<LineSource> make_net_line(const NetAddress& address, const LineFormat& format,
                                          const NetOptions& options) {
    auto line = std::make_unique<NetLine>(address, format, options);
    line->start();
    return line;
}

}  // namespace pc
