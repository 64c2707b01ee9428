// The TCP connection under a network line (net_line.h), made without ever
// blocking the machine and made again after a drop: the name resolved
// afresh at each attempt (a server may have moved), its addresses tried in
// turn, an attempt given up after a few seconds, a new one about every
// half second while there is none. It tells no one: the line says what
// why_away() holds, and reads and writes the descriptor itself.
#pragma once

#include <netdb.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "pc/clock/clock.h"

namespace pc {

class NetConnection {
public:
    // `host`: a name, an IPv4 address, or an IPv6 one (no brackets).
    NetConnection(std::string host, std::uint16_t port) : host_(std::move(host)), port_(port) {}
    ~NetConnection() { close(); }
    NetConnection(const NetConnection&) = delete;
    NetConnection& operator=(const NetConnection&) = delete;

    // The first attempt, waited for a moment so that a local server's
    // connection is there when the program starts; true when it made it.
    bool first_attempt();
    // While there is no connection: the attempt under way carried on, or a
    // new one begun once a retry interval has passed since the last; true
    // when this call made the connection.
    bool attempt(Nanos now);
    // No new attempt before a retry interval from `now`.
    void hold_off(Nanos now);
    // The connection went, `why` as the operator was told: closed, and
    // why_away() says so until the next one is made.
    void drop(std::string why);

    int fd() const { return fd_; }
    bool there() const { return fd_ >= 0; }
    bool under_way() const { return connecting_ >= 0; }
    // While there is no connection: why (the last failure, or the drop).
    const std::string& why_away() const { return why_; }
    // The connection there now came after something failed (an address or
    // an attempt, or a drop), which the line says is over.
    bool came_after_failure() const { return after_failure_; }

private:
    struct AddrInfoFree {
        void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
    };

    void begin(Nanos now);
    void try_next_address();
    void finish(Nanos now);
    void close();

    std::string host_;
    std::uint16_t port_;
    int fd_ = -1;
    int connecting_ = -1;  // a connection under way
    std::unique_ptr<addrinfo, AddrInfoFree> addresses_;
    const addrinfo* next_address_ = nullptr;
    Nanos connect_started_ = kLongAgo;
    Nanos next_retry_ = kLongAgo;
    std::string why_;
    bool after_failure_ = false;
};

}  // namespace pc
