/*
 * Checks SLIP framing in both directions, along with the hex text used for tracing. Encoder
 * results are compared byte for byte. For the reader, a test queues chunks in a ScriptPort and
 * then calls next(), which reads from the port until a frame is complete or throws. A reader keeps
 * unread bytes and its finished state between calls, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include "link/slip.h"
#include "unit/script_port.h"
#include "zelkor/errors.h"
#include "zelkor/loader.h"

namespace zelkor {
namespace {

using testing::ScriptPort;

// Turns the outcome into text, so a call that wrongly succeeds shows up as an ordinary mismatch.
// Only FatalError is caught; another exception type fails the test by itself.
std::string error_of(SlipReader& r) {
    try {
        r.next();
    } catch (const FatalError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(SlipEncode, EscapesEscapeBeforeEnd) {
    // 0xC0 becomes DB DC and 0xDB becomes DB DD. The escape byte has to be replaced first, or the
    // DB added for 0xC0 would itself be turned into DB DD.
    EXPECT_EQ(slip_encode(Bytes{0x01, 0xC0, 0xDB, 0x02}),
              (Bytes{0xC0, 0x01, 0xDB, 0xDC, 0xDB, 0xDD, 0x02, 0xC0}));
    // The escape bytes added for 0xC0 are not escaped again.
    EXPECT_EQ(slip_encode(Bytes{0xDB, 0xDC}), (Bytes{0xC0, 0xDB, 0xDD, 0xDC, 0xC0}));
    EXPECT_EQ(slip_encode(Bytes{}), (Bytes{0xC0, 0xC0}));
}

TEST(SlipReader, RoundTripsSpecialBytes) {
    ScriptPort port;
    const Bytes packet{0x00, 0xC0, 0xDB, 0xDB, 0xC0, 0xFF};
    port.add(slip_encode(packet));
    SlipReader r(port, nullptr, false);
    EXPECT_EQ(r.next(), packet);
}

TEST(SlipReader, DeliversTwoFramesFromOneChunkWithoutSecondRead) {
    ScriptPort port;
    Bytes chunk = slip_encode(Bytes{1, 2});
    const Bytes second = slip_encode(Bytes{3});
    chunk.insert(chunk.end(), second.begin(), second.end());
    port.add(chunk);
    SlipReader r(port, nullptr, false);
    EXPECT_EQ(r.next(), (Bytes{1, 2}));
    // One read took both frames, so the second must come from what the reader kept; the port has
    // nothing left to give.
    EXPECT_TRUE(port.chunks.empty());
    EXPECT_EQ(r.next(), (Bytes{3}));
}

TEST(SlipReader, AssemblesFrameSplitOverChunksAndEscapeAcrossChunks) {
    ScriptPort port;
    port.add({0xC0, 0x01});
    // The escape byte ends this chunk and its partner starts the next one, so the reader has to
    // remember a half-finished escape across reads.
    port.add({0xDB});
    port.add({0xDC, 0x02, 0xC0});
    SlipReader r(port, nullptr, false);
    EXPECT_EQ(r.next(), (Bytes{0x01, 0xC0, 0x02}));
}

TEST(SlipReader, EmptyFrameIsAnEmptyPacket) {
    ScriptPort port;
    // The second delimiter closes the frame instead of opening a new one.
    port.add({0xC0, 0xC0});
    SlipReader r(port, nullptr, false);
    EXPECT_TRUE(r.next().empty());
}

TEST(SlipReader, TimeoutMessages) {
    {
        ScriptPort port;
        SlipReader r(port, nullptr, false);
        EXPECT_EQ(error_of(r), "No serial data received.");
    }
    {
        ScriptPort port;
        port.add(slip_encode(Bytes{1}));
        SlipReader r(port, nullptr, false);
        // One delivered packet is what changes the message: silence after it is a stream that
        // stopped, not a missing device.
        r.next();
        EXPECT_EQ(error_of(r), "Serial data stream stopped: Possible serial noise or corruption.");
    }
    {
        ScriptPort port;
        // The count in the message covers the payload only, so the opening delimiter is left out:
        // 3, not 4.
        port.add({0xC0, 1, 2, 3});
        SlipReader r(port, nullptr, false);
        EXPECT_EQ(error_of(r), "Packet content transfer stopped (received 3 bytes).");
    }
}

TEST(SlipReader, FinishedReaderFailsAtOnceUntilReplaced) {
    ScriptPort port;
    // The timeout is used up by the first call and finishes the reader. The second call then fails
    // without touching the port, which is why the frame queued behind it is still there for the
    // new reader.
    port.add_timeout();
    port.add(slip_encode(Bytes{7}));
    SlipReader r(port, nullptr, false);
    EXPECT_EQ(error_of(r), "No serial data received.");
    EXPECT_TRUE(r.finished());
    // Compares only the start of the message: rfind with position 0 gives 0 just when the text
    // begins with this prefix.
    EXPECT_EQ(error_of(r).rfind("No more data to read from the serial port. This can have many "
                                "causes, for troubleshooting steps visit: ",
                                0),
              0u);
    SlipReader fresh(port, nullptr, false);
    EXPECT_EQ(fresh.next(), (Bytes{7}));
}

TEST(SlipReader, InvalidDataMessages) {
    struct Case {
        const char* name;
        std::vector<Bytes> chunks;
        const char* expected;
    };
    const auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    // Crash reports are recognised even when their first letter is lost. The cause comes from the
    // brackets in a Guru report, and from the text after the colon in a fatal exception, but there
    // only if epc1 appears too. When epc1 is on the same line, the space before it stays in the
    // cause.
    const std::vector<Case> cases = {
        {"noise head", {{0x41, 0x42}}, "Invalid head of packet (0x41): Possible serial noise or corruption."},
        {"bad escape", {{0xC0, 0x01, 0xDB, 0x7F, 0xC0}}, "Invalid SLIP escape (0xdb, 0x7F)."},
        {"guru with core line",
         {text("uru Meditation Error: Core 0 panic'ed (IllegalInstruction). Exception was unhandled.")},
         "Guru Meditation Error detected (IllegalInstruction)."},
        {"guru without core line", {text("Guru Meditation Error: something")},
         "Guru Meditation Error detected."},
        {"fatal exception with epc later",
         {text("Fatal exception (28): LoadProhibited\n"), text("PC: 0x4000 \nepc1=0x40100000")},
         "Guru Meditation Error detected (LoadProhibited)."},
        {"fatal exception with epc on the cause line",
         {text("Fatal exception (0): IllegalInstruction epc1=0x40100000")},
         "Guru Meditation Error detected (IllegalInstruction )."},
        {"fatal exception without epc", {text("atal exception (3): LoadStore")},
         "Guru Meditation Error detected."},
        {"other text", {text("ets Jan  8 2013,rst cause:2")},
         "Invalid head of packet (0x65): Possible serial noise or corruption."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptPort port;
        // The rest of the report is still waiting in the port when the bad byte arrives.
        Bytes all;
        for (const auto& ch : c.chunks) all.insert(all.end(), ch.begin(), ch.end());
        port.add(all);
        SlipReader r(port, nullptr, false);
        EXPECT_EQ(error_of(r), c.expected);
    }
}

TEST(SlipReader, RunawayFrameIsCapped) {
    ScriptPort port;
    port.add({0xC0});
    // The 70 chunks hold 71680 bytes with no closing delimiter. The first 64 come to exactly
    // 65536, which is still allowed, and the next one goes over.
    for (int i = 0; i < 70; ++i) port.add(Bytes(1024, 0x11));
    SlipReader r(port, nullptr, false);
    EXPECT_EQ(error_of(r),
              "Packet too long (more than 65536 bytes): Possible serial noise or corruption.");
}

TEST(SlipReader, TracesChunksAndPackets) {
    ScriptPort port;
    port.add(slip_encode(Bytes{0xAB}));
    std::vector<std::string> lines;
    SlipReader r(port, [&](const std::string& s) { lines.push_back(s); }, true);
    r.next();
    ASSERT_EQ(lines.size(), 2u);
    // The raw chunk is logged with its delimiters, three bytes for a one-byte packet, before the
    // decoded packet is logged without them.
    EXPECT_EQ(lines[0], "Read 3 bytes:         c0abc0");
    EXPECT_EQ(lines[1], "Received full packet: ab");
}

TEST(HexFormatter, ShortAndSplitForms) {
    const Bytes shortb{0x00, 0xAB, 0x41};
    EXPECT_EQ(HexFormatter(shortb).str(), "00ab41");
    Bytes twenty;
    for (int i = 0; i < 20; ++i) twenty.push_back(uint8_t(0x41 + i));
    // An unprintable byte, to show that the text column puts a dot in its place.
    twenty[3] = 0x0A;
    // Rows hold 16 bytes in two groups of eight. The last row has four, so its first group is
    // padded by 8 spaces and the empty second group by 16, which keeps the text column aligned.
    EXPECT_EQ(HexFormatter(twenty).str(),
              "\n    4142430a45464748 494a4b4c4d4e4f50 | ABC.EFGHIJKLMNOP"
              "\n    51525354" + std::string(8, ' ') + " " + std::string(16, ' ') + " | QRST");
    // With splitting off, 20 bytes give two digits each and nothing else.
    EXPECT_EQ(HexFormatter(twenty, false).str().size(), 40u);
}

}  // namespace
}  // namespace zelkor
