// Frame protocol B against hand-encoded frames: requests byte for byte, the
// repeats of a failed reception, status codes, sequence checks and the
// byte-order helpers, through a real loopback TCP link.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "drivers/frame/byte_peer.h"
#include "drivers/frame_b/dlb_frame.h"
#include "drivers/kit/quiet_probe.h"
#include "platform/core/winerror.h"

using ftest::Hex;
using ftest::ToHex;

namespace {

// The header words are big-endian and the length comes before the sequence, the reverse of
// protocol A. Request and echo end in the same CRC because they differ in the magic alone.
const char kRequest30[] = "67 1E 00 00 00 00 00 30 EE 48 D1 E2";
const char kEcho30[] = "B3 8F 00 00 00 00 00 30 EE 48 D1 E2";

struct LinkedDevice : ftest::PeerDevice {
    explicit LinkedDevice(uint32_t retries = 0) : PeerDevice(DLB_InitLink, 0, retries) {}
};

}  // namespace

TEST(FrameB, RequestsAreEncodedByteForByte) {
    uint8_t frame[32] = {};
    EXPECT_EQ(DLB_EncodeFrame(frame, 5, 0x0022, 0), 12u);
    EXPECT_EQ(ToHex(std::string(reinterpret_cast<char*>(frame), 12)), "67 1E 00 00 00 05 00 22 AD 61 2F 67");
    // The CRC leaves the magic out.
    EXPECT_EQ(DLB_Crc(frame + 2, 6), 0xAD612F67u);
    EXPECT_EQ(DLB_Crc(nullptr, 4), 0u);
}

TEST(FrameB, CheckFrameClassifiesReplies) {
    const std::string good = Hex("B3 8F 00 08 00 05 00 22 00 00 00 01 00 00 00 02 C5 9C 5E F4");
    std::string bad = good;
    // Changes a data byte from 00 to 09 under the CRC computed for the old data.
    bad[12] = '\x09';
    struct Case {
        std::string bytes;
        int want;
    };
    // A length of 0x2000 still counts as an unfinished frame, which needs 8 + 8192 + 4 bytes;
    // 0x2001 is refused from the header, without waiting for the data.
    const Case cases[] = {
        {good, 0},
        {good.substr(0, 19), 1},
        {good.substr(0, 4), 1},
        {bad, -1},
        {Hex(kRequest30), -1},
        {Hex("B3 8F 20 01 00 00 00 30 00 00 00 00"), -1},
        {Hex("B3 8F 20 00 00 00 00 30 00 00 00 00"), 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DLB_CheckFrame(c.bytes.data(), static_cast<uint16_t>(c.bytes.size())), c.want) << ToHex(c.bytes);
    EXPECT_EQ(DLB_CheckFrame(nullptr, 12), -1);
}

TEST(FrameB, TransactionResults) {
    struct Case {
        const char* name;
        std::string reply;
        int want;
        uint32_t errorsAfter;
    };
    // No retries are set, so one failed reception is final. A status or another sequence comes in
    // a sound frame and leaves the counter at 0; the last three cases raise it to 1. "stray bytes"
    // ends in B3 right before the true B3 8F, so half a magic must not swallow the byte after it.
    const Case cases[] = {
        {"echo", Hex(kEcho30), 0, 0},
        {"operation", Hex("B3 8F 00 00 00 00 80 06 A2 70 29 58"), ERROR_INVALID_OPERATION, 0},
        {"other sequence", Hex("B3 8F 00 00 00 09 00 30 E1 55 19 5D"), ERROR_INVALID_BLOCK, 0},
        {"stray bytes", Hex("01 02 03 B3") + Hex(kEcho30), 0, 0},
        {"bad crc", Hex("B3 8F 00 00 00 00 00 30 EE 48 D1 E3"), ERROR_CRC, 1},
        {"too long", Hex("B3 8F 20 01 00 00 00 30 00 00 00 00"), ERROR_INVALID_BLOCK, 1},
        {"silent", "", ERROR_TIMEOUT, 1},
    };
    // A missing reply ends the wait as soon as the peer is known to have
    // said all it will.
    drvtest::UseQuietPeers();
    for (const Case& c : cases) {
        LinkedDevice d;
        d.peer.TellSilences();
        d.peer.Script(12, c.reply);
        EXPECT_EQ(DLB_Transact(d.link(), 0x30, 0, nullptr, 300), c.want) << c.name;
        EXPECT_EQ(d.link()->errors, c.errorsAfter) << c.name;
        EXPECT_EQ(ToHex(d.peer.Received().substr(0, 12)), kRequest30) << c.name;
    }
}

TEST(FrameB, SilentModuleIsAskedRetriesPlusOneTimesWithOneSequence) {
    drvtest::UseQuietPeers();
    LinkedDevice d(2);
    d.peer.TellSilences();
    d.dev->frameFlags = 1;
    d.dev->link.errors = 4;
    // Two retries make three sendings, but they count as one transaction: the error counter goes
    // from 4 to 5 and the sequence from 0 to 1, while all three requests carry 0.
    EXPECT_EQ(DLB_Transact(d.link(), 0x30, 0, nullptr, 100), ERROR_TIMEOUT);
    EXPECT_EQ(d.link()->errors, 5u);
    EXPECT_EQ(d.dev->frameSeq, 1u);
    EXPECT_EQ(ToHex(d.peer.Received()), std::string(kRequest30) + " " + kRequest30 + " " + kRequest30);
}

TEST(FrameB, RepeatAfterADamagedReplySucceeds) {
    LinkedDevice d(1);
    d.peer.Script(12, Hex("B3 8F 00 00 00 00 00 30 EE 48 D1 E3"));
    d.peer.Script(12, Hex(kEcho30));
    EXPECT_EQ(DLB_Transact(d.link(), 0x30, 0, nullptr, 300), 0);
    // A failure that a repeat makes good is not counted.
    EXPECT_EQ(d.link()->errors, 0u);
}

TEST(FrameB, ReplyHeaderIsInHostOrderAndDataStayBigEndian) {
    LinkedDevice d;
    // Makes the request carry 5, so that the scripted reply's sequence matches it.
    d.dev->frameSeq = 5;
    d.peer.Script(12, Hex("B3 8F 00 08 00 05 00 22 00 00 00 01 00 00 00 02 C5 9C 5E F4"));
    uint16_t len = 0;
    ASSERT_EQ(DLB_Transact(d.link(), 0x22, 0, &len, 300), 0);
    EXPECT_EQ(len, 8);
    // DLB_Transact has turned the header words in the receive buffer into host order, but the data
    // lie there as sent: 00 00 00 01 00 00 00 02 gives 1 from the first word and 2^32 + 2 as one
    // 64-bit value.
    FrameBHeader h;
    std::memcpy(&h, d.link()->rxBuf, sizeof h);
    EXPECT_EQ(h.magic, 0xB38F);
    EXPECT_EQ(h.dataLen, 8);
    EXPECT_EQ(h.sequence, 5);
    EXPECT_EQ(h.cmd, 0x22);
    uint32_t words[2];
    std::memcpy(words, DLB_ReplyData(d.link()), 8);
    uint32_t first = words[0];
    EXPECT_EQ(DLB_SwapU32(&first), 1u);
    EXPECT_EQ(DLB_SwapU64(words), (1ull << 32) + 2);
}

TEST(FrameB, ByteOrderHelpers) {
    uint16_t v16 = 0x1234;
    const std::string be16 = Hex("12 34");
    // The bytes 12 34 are copied as they lie on the wire, so the result must be 0x1234 whatever
    // the host's own byte order.
    std::memcpy(&v16, be16.data(), 2);
    EXPECT_EQ(DLB_SwapU16(&v16), 0x1234);
    EXPECT_EQ(DLB_Get32(reinterpret_cast<const uint8_t*>(Hex("DE AD BE EF").data())), 0xDEADBEEFu);
}
