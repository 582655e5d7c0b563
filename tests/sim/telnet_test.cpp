// The RFC 2217 server codec: data and port requests in order, answers, no negotiation loops.
#include "sim/telnet.h"

#include <gtest/gtest.h>

namespace zelkor::sim {
namespace {

using K = PortEvent::Kind;
// These are the standard Telnet command bytes; option numbers and RFC 2217 subcommands stay as
// plain numbers in the tests.
constexpr uint8_t IAC = 255, SB = 250, SE = 240, WILL = 251, WONT = 252, DO = 253, DONT = 254;

TEST(TelnetServerCodec, SplitsDataAndPortRequestsInOrder) {
    TelnetServerCodec codec;
    std::vector<PortEvent> events;
    // A doubled IAC is one 0xFF data byte, so the third IAC in a row starts a command. The four
    // bytes after subcommand 1 are a big-endian rate: 0x00070800 is 460800.
    Bytes reply =
        codec.decode(Bytes{0x01, IAC,  IAC,  IAC,  SB,   44,  5,  8,   IAC, SE, 0x02, IAC, SB,  44,
                           1,    0x00, 0x07, 0x08, 0x00, IAC, SE, IAC, SB,  44, 12,   3,   IAC, SE},
                     events);
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0].kind, K::Data);
    EXPECT_EQ(events[0].data, (Bytes{0x01, 0xFF}));
    EXPECT_EQ(events[1].kind, K::Dtr);
    EXPECT_EQ(events[1].value, 1u);
    // Data between two commands forms an event of its own, which keeps it in order with the line
    // changes around it.
    EXPECT_EQ(events[2].data, Bytes{0x02});
    EXPECT_EQ(events[3].kind, K::Baud);
    EXPECT_EQ(events[3].value, 460800u);
    // One purge with value 3 becomes two events, one for each direction, but gets a single
    // acknowledgement.
    EXPECT_EQ(events[4].kind, K::PurgeFromHost);
    EXPECT_EQ(events[5].kind, K::PurgeToHost);
    // Acknowledgements: SET-CONTROL 8, SET-BAUDRATE 460800, PURGE-DATA 3.
    EXPECT_EQ(reply, (Bytes{IAC,  SB,   44,   105, 8,  IAC, SE, IAC, SB,  44, 101, 0x00,
                            0x07, 0x08, 0x00, IAC, SE, IAC, SB, 44,  112, 3,  IAC, SE}));
}

TEST(TelnetServerCodec, PurgeOneDropsDeviceDataAndPurgeTwoHostData) {
    // A client purges 1 when it resets its input buffer (bytes from the chip), 2 for its output.
    TelnetServerCodec codec;
    std::vector<PortEvent> events;
    Bytes reply = codec.decode(Bytes{IAC, SB, 44, 12, 1, IAC, SE, IAC, SB, 44, 12, 2, IAC, SE},
                               events);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, K::PurgeToHost);
    EXPECT_EQ(events[1].kind, K::PurgeFromHost);
    // Each acknowledgement repeats the value under the request's subcommand plus 100, so 12 is
    // answered as 112.
    EXPECT_EQ(reply, (Bytes{IAC, SB, 44, 112, 1, IAC, SE, IAC, SB, 44, 112, 2, IAC, SE}));
}

TEST(TelnetServerCodec, AnswersNegotiationOnceAndRefusesUnknownOptions) {
    TelnetServerCodec codec;
    // The greeting has to come first, as the unanswered requests below rely on options it has put
    // forward.
    codec.greeting();
    std::vector<PortEvent> events;
    // Already agreed: no answer, so the two sides cannot echo each other for ever.
    EXPECT_TRUE(codec.decode(Bytes{IAC, WILL, 44, IAC, DO, 0}, events).empty());
    EXPECT_EQ(codec.decode(Bytes{IAC, WILL, 24}, events), (Bytes{IAC, DONT, 24}));
    EXPECT_EQ(codec.decode(Bytes{IAC, DO, 1}, events), (Bytes{IAC, WONT, 1}));
    EXPECT_EQ(codec.decode(Bytes{IAC, DONT, 3}, events), (Bytes{IAC, WONT, 3}));
    // Negotiation bytes must not leak into the data stream as port events.
    EXPECT_TRUE(events.empty());
}

TEST(TelnetServerCodec, CommandsSplitAcrossReadsAreAssembled) {
    TelnetServerCodec codec;
    std::vector<PortEvent> events;
    // The cuts fall inside the payload and between IAC and SE, so both the partial command and a
    // pending IAC must survive from call to call.
    codec.decode(Bytes{IAC, SB, 44}, events);
    codec.decode(Bytes{5, 11, IAC}, events);
    Bytes reply = codec.decode(Bytes{SE}, events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, K::Rts);
    EXPECT_EQ(reply, (Bytes{IAC, SB, 44, 105, 11, IAC, SE}));
    // Outgoing 0xFF is doubled so that the peer does not read it as IAC.
    EXPECT_EQ(TelnetServerCodec::escape(Bytes{0xFF, 0x00}), (Bytes{0xFF, 0xFF, 0x00}));
}

}  // namespace
}  // namespace zelkor::sim
