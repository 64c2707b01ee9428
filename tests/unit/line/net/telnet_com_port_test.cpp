// The telnet COM-PORT client: what a server's bytes come to, in any split,
// what is answered, and how settings are encoded.
#include "pc/line/net/telnet_com_port.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pc::telnet {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = Received::Kind;

constexpr std::uint8_t IAC = kIac, SB = kSb, SE = kSe, WILL = kWill, WONT = kWont, DO = kDo,
                       DONT = kDont, COM = kComPortOption, BIN = kBinary, SGA = kSuppressGoAhead;
// Two options the client does not support; the cases use them to draw refusals.
constexpr std::uint8_t ECHO = 1, TTYPE = 24;

Received data(std::uint8_t b) { return {Kind::data, b}; }
// Received holds kind, value, command in that order, so the arguments change places here.
Received applied(ComPortCommand c, std::uint32_t v) { return {Kind::applied, v, c}; }

// The tests compare these texts and not the items themselves, so a failure can be read. What is
// left out here is not compared: the command counts only for an applied setting.
std::string show(const std::vector<Received>& items) {
    std::string text;
    for (const Received& r : items) {
        switch (r.kind) {
            case Kind::data: text += "data "; break;
            case Kind::line_state: text += "line "; break;
            case Kind::modem_state: text += "modem "; break;
            case Kind::applied: text += "applied " + std::to_string(int(r.command)) + "="; break;
        }
        text += std::to_string(r.value) + "; ";
    }
    // An empty list gets a word of its own, so that it stands out in a failure message.
    return text.empty() ? "nothing" : text;
}

std::string show(const Bytes& bytes) {
    std::string text;
    for (const std::uint8_t b : bytes) text += std::to_string(b) + " ";
    return text.empty() ? "nothing" : text;
}

// Each case feeds one fresh client a series of reads and checks the items and reply bytes gathered
// over all of them, then the state of the negotiation.
TEST(TelnetComPort, WhatTheServerSends) {
    struct Case {
        const char* name;
        // Every inner list is one call of take(), so a case split over several lists shows that
        // the client keeps its place in a command from one call to the next.
        std::vector<Bytes> reads;  // what each read from the socket brought
        std::vector<Received> expected;
        Bytes reply;  // what the client answers, after its opening
        // Agreed and refused are both false while the server has not answered, which is what a row
        // that leaves them out expects.
        bool agreed = false;
        bool refused = false;
        bool binary_refused = false;
    };
    // The server reports a setting under the client's command number plus 100, here 101 for the
    // rate of command 1. The value is four bytes, high byte first: 0x2580 is 9600.
    const Bytes baud_9600 = {IAC, SB, COM, 101, 0x00, 0x00, 0x25, 0x80, IAC, SE};
    // Whether a DO or WILL is answered depends on the opening. It offers WILL COM but sends no DO
    // COM, so the server's DO COM is an answer and stays unanswered, while its WILL COM is a new
    // offer and gets DO COM. After DO SGA has settled that option, DONT SGA changes it and is
    // acknowledged with WONT. In the subnegotiations, 00 00 00 IAC IAC is the value 255, and a
    // rate of two bytes in place of four gives no item.
    const std::vector<Case> cases = {
        {"plain data", {{0x00, 0x41, 0xFE}}, {data(0x00), data(0x41), data(0xFE)}, {}},
        {"IAC IAC in data is one 0xFF",
         {{0x41, IAC, IAC, IAC, IAC, 0x42}},
         {data(0x41), data(0xFF), data(0xFF), data(0x42)},
         {}},
        {"IAC IAC split across reads",
         {{0x41, IAC}, {IAC, 0x42}},
         {data(0x41), data(0xFF), data(0x42)},
         {}},
        {"a command split from its option",
         {{0x41, IAC}, {WILL}, {ECHO, 0x42}},
         {data(0x41), data(0x42)},
         {IAC, DONT, ECHO}},
        {"unknown options are refused, either side",
         {{IAC, WILL, ECHO, IAC, DO, TTYPE}},
         {},
         {IAC, DONT, ECHO, IAC, WONT, TTYPE}},
        {"answers to our requests are not answered again",
         {{IAC, DO, COM, IAC, DO, BIN, IAC, WILL, BIN, IAC, WILL, SGA, IAC, DO, SGA}},
         {},
         {},
         true},
        {"the server's own offer of COM-PORT is taken",
         {{IAC, WILL, COM}},
         {},
         {IAC, DO, COM},
         true},
        {"a repeated agreement is not answered", {{IAC, DO, COM}, {IAC, DO, COM}}, {}, {}, true},
        {"COM-PORT refused", {{IAC, DONT, COM}}, {}, {}, false, true},
        {"binary refused", {{IAC, WONT, BIN}}, {}, {}, false, false, true},
        {"an option on, then off, is acknowledged",
         {{IAC, DO, SGA, IAC, DONT, SGA}},
         {},
         {IAC, WONT, SGA}},
        {"the rate applied", {baud_9600}, {applied(ComPortCommand::set_baudrate, 9600)}, {}},
        {"a subnegotiation split everywhere",
         {{IAC}, {SB}, {COM, 101, 0x00}, {0x00, 0x25}, {0x80, IAC}, {SE, 0x41}},
         {applied(ComPortCommand::set_baudrate, 9600), data(0x41)},
         {}},
        {"IAC IAC inside a subnegotiation",
         {{IAC, SB, COM, 101, 0x00, 0x00, 0x00, IAC, IAC, IAC, SE}},
         {applied(ComPortCommand::set_baudrate, 255)},
         {}},
        {"IAC IAC inside a subnegotiation, split",
         {{IAC, SB, COM, 101, 0x00, 0x00, 0x00, IAC}, {IAC, IAC}, {SE}},
         {applied(ComPortCommand::set_baudrate, 255)},
         {}},
        {"data around notices",
         {{0x31, IAC, SB, COM, 106, 0x10, IAC, SE, 0x32, IAC, SB, COM, 107, 0x30, IAC, SE, 0x33}},
         {data(0x31), {Kind::line_state, 0x10}, data(0x32), {Kind::modem_state, 0x30}, data(0x33)},
         {}},
        {"the other settings applied",
         {{IAC, SB, COM, 102, 7, IAC, SE, IAC, SB, COM, 103, 3, IAC, SE,
           IAC, SB, COM, 104, 2, IAC, SE, IAC, SB, COM, 105, 8, IAC, SE}},
         {applied(ComPortCommand::set_datasize, 7), applied(ComPortCommand::set_parity, 3),
          applied(ComPortCommand::set_stopsize, 2), applied(ComPortCommand::set_control, 8)},
         {}},
        {"another option's subnegotiation is passed over",
         {{IAC, SB, TTYPE, 1, IAC, SE, 0x41}},
         {data(0x41)},
         {}},
        {"a malformed notice is passed over",
         {{IAC, SB, COM, 101, 0x25, 0x80, IAC, SE, 0x41}},
         {data(0x41)},
         {}},
        {"an overlong subnegotiation is dropped whole",
         {{IAC, SB, COM, 106, 1,  2,  3,  4,  5,   6,  7,   8,
           9,   10, 11,  12,  13, 14, 15, 16, IAC, SE, 0x41}},
         {data(0x41)},
         {}},
        {"a command inside a subnegotiation ends it",
         {{IAC, SB, COM, 106, IAC, WILL, ECHO, 0x41}},
         {data(0x41)},
         {IAC, DONT, ECHO}},
        {"other commands carry nothing", {{IAC, 241, 0x41, IAC, 249}}, {data(0x41)}, {}},
    };
    for (const Case& c : cases) {
        // The opening is sent first, as the expected replies take its requests as made, and its
        // bytes are kept out of reply.
        ComPortClient client;
        (void)client.opening();
        std::vector<Received> got;
        Bytes reply;
        // take() adds to both lists and does not clear them, so the 0x41 of a first read is still
        // there after the second.
        for (const Bytes& read : c.reads) client.take(read, got, reply);
        EXPECT_EQ(show(got), show(c.expected)) << c.name;
        EXPECT_EQ(show(reply), show(c.reply)) << c.name;
        EXPECT_EQ(client.com_port_agreed(), c.agreed) << c.name;
        EXPECT_EQ(client.com_port_refused(), c.refused) << c.name;
        EXPECT_EQ(client.binary_refused(), c.binary_refused) << c.name;
    }
}

TEST(TelnetComPort, OpensWithItsRequests) {
    ComPortClient client;
    // The order is checked too, as the whole sequence is compared.
    EXPECT_EQ(show(client.opening()),
              show({IAC, WILL, BIN, IAC, WILL, SGA, IAC, WILL, COM, IAC, DO, BIN, IAC, DO, SGA}));
}

TEST(TelnetComPort, Encodings) {
    struct Case {
        const char* name;
        Bytes got;
        Bytes expected;
    };
    // Frames a value exactly as given. It doubles no 0xFF, so the expected rows have to write the
    // doubled IAC themselves and can catch an encoder that leaves it out.
    const auto sub = [](std::uint8_t command, const Bytes& value) {
        Bytes out = {IAC, SB, COM, command};
        for (const std::uint8_t b : value) out.push_back(b);
        out.push_back(IAC);
        out.push_back(SE);
        return out;
    };
    const auto join = [](const std::vector<Bytes>& parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // Parity goes out as 1 none, 2 odd, 3 even, 4 mark, 5 space. Stop size is 1 or 2, but two stop
    // bits with five data bits mean 1.5 and go out as 3. For the control lines, bit 0 chooses 8
    // (DTR on) or 9 (off) and bit 1 chooses 11 (RTS on) or 12 (off), after a leading 1 for no flow
    // control. 0x1C has neither bit, so both lines go low. The rate 0xFFFF is 00 00 FF FF, and
    // each FF is sent twice.
    const std::vector<Case> cases = {
        {"9600 8N1", set_format({9600, 8, 'n', 1}),
         join({sub(1, {0, 0, 0x25, 0x80}), sub(2, {8}), sub(3, {1}), sub(4, {1})})},
        {"115200 7E2", set_format({115200, 7, 'e', 2}),
         join({sub(1, {0, 0x01, 0xC2, 0x00}), sub(2, {7}), sub(3, {3}), sub(4, {2})})},
        {"300 5O1.5, mark and space",
         join({set_format({300, 5, 'o', 2}), set_format({300, 6, 'm', 1}),
               set_format({300, 6, 's', 1})}),
         join({sub(1, {0, 0, 0x01, 0x2C}), sub(2, {5}), sub(3, {2}), sub(4, {3}),
               sub(1, {0, 0, 0x01, 0x2C}), sub(2, {6}), sub(3, {4}), sub(4, {1}),
               sub(1, {0, 0, 0x01, 0x2C}), sub(2, {6}), sub(3, {5}), sub(4, {1})})},
        {"a rate with 0xFF bytes has them doubled", set_format({0xFFFF, 8, 'n', 1}),
         join({sub(1, {0, 0, IAC, IAC, IAC, IAC}), sub(2, {8}), sub(3, {1}), sub(4, {1})})},
        {"DTR and RTS raised", set_control(0x03), join({sub(5, {1}), sub(5, {8}), sub(5, {11})})},
        {"DTR only", set_control(0x01), join({sub(5, {1}), sub(5, {8}), sub(5, {12})})},
        {"both low, other bits ignored", set_control(0x1C),
         join({sub(5, {1}), sub(5, {9}), sub(5, {12})})},
        {"the masks", set_masks(), join({sub(10, {0x1E}), sub(11, {IAC, IAC})})},
    };
    for (const Case& c : cases) EXPECT_EQ(show(c.got), show(c.expected)) << c.name;
}

}  // namespace
}  // namespace pc::telnet
