// Connecting a network line, and connecting it again.
#include "pc/line/net/net_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace pc {
namespace {

// How often to try a connection again while there is none: as a lost
// device is looked for.
constexpr Nanos kRetryInterval = 500 * kMilli;
// A connection not made in this long is given up and tried anew.
constexpr Nanos kConnectLimit = 5 * kSecond;
// How long the first attempt is waited for.
constexpr int kFirstConnectMs = 1000;

std::string connect_failure(int err) {
    switch (err) {
        case ECONNREFUSED: return "connection refused (nothing listens there)";
        case ETIMEDOUT: return "no answer (connection timed out)";
        case ENETUNREACH:
        case EHOSTUNREACH: return std::string("unreachable (") + std::strerror(err) + ")";
        default: return std::string("cannot connect (") + std::strerror(err) + ")";
    }
}

}  // namespace

bool NetConnection::first_attempt() {
    begin(monotonic_now());
    for (int waited = 0; connecting_ >= 0 && waited < kFirstConnectMs; waited += 10) {
        pollfd p{connecting_, POLLOUT, 0};
        (void)::poll(&p, 1, 10);
        finish(monotonic_now());
    }
    return fd_ >= 0;
}

bool NetConnection::attempt(Nanos now) {
    if (fd_ >= 0) return false;
    if (connecting_ < 0) {
        if (now < next_retry_) return false;
        hold_off(now);
        begin(now);
    }
    finish(now);
    return fd_ >= 0;
}

void NetConnection::hold_off(Nanos now) { next_retry_ = now + kRetryInterval; }

void NetConnection::drop(std::string why) {
    why_ = std::move(why);
    close();
}

// Starts a connection to the name's first address; the others are tried in turn.
void NetConnection::begin(Nanos now) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port_);
    const int rc = ::getaddrinfo(host_.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        why_ = rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_FAIL
                   ? std::string("unknown host (") + ::gai_strerror(rc) + ")"
                   : std::string("cannot look up the host (") + ::gai_strerror(rc) + ")";
        return;
    }
    addresses_.reset(found);
    next_address_ = found;
    connect_started_ = now;
    try_next_address();
}

void NetConnection::try_next_address() {
    while (next_address_) {
        const addrinfo* a = std::exchange(next_address_, next_address_->ai_next);
        const int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            why_ = connect_failure(errno);
            continue;
        }
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0 || errno == EINPROGRESS) {
            connecting_ = fd;
            return;
        }
        why_ = connect_failure(errno);
        ::close(fd);
    }
    addresses_.reset();
}

// A connection under way that is made, or failed (then the next address).
void NetConnection::finish(Nanos now) {
    if (connecting_ < 0) return;
    pollfd p{connecting_, POLLOUT, 0};
    if (::poll(&p, 1, 0) <= 0) {
        if (now - connect_started_ < kConnectLimit) return;
        why_ = connect_failure(ETIMEDOUT);
        ::close(std::exchange(connecting_, -1));
        addresses_.reset();
        next_address_ = nullptr;
        return;
    }
    int err = 0;
    socklen_t size = sizeof err;
    if (::getsockopt(connecting_, SOL_SOCKET, SO_ERROR, &err, &size) != 0) err = errno;
    if (err != 0) {
        why_ = connect_failure(err);
        ::close(std::exchange(connecting_, -1));
        try_next_address();
        return;
    }
    fd_ = std::exchange(connecting_, -1);
    addresses_.reset();
    next_address_ = nullptr;
    after_failure_ = !why_.empty();
    why_.clear();
}

void NetConnection::close() {
    if (fd_ >= 0) ::close(fd_);
    if (connecting_ >= 0) ::close(connecting_);
    fd_ = connecting_ = -1;
}

}  // namespace pc
