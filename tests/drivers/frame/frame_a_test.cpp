// Frame protocol A against hand-encoded frames: requests byte for byte, and
// replies complete, cut, foreign, too long, damaged, late, out of sequence
// and carrying status codes, through a real loopback TCP link.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/frame/byte_peer.h"
#include "drivers/frame_a/dla_frame.h"
#include "drivers/kit/quiet_probe.h"
#include "platform/core/win32.h"
#include "platform/core/winerror.h"

using ftest::Hex;
using ftest::ToHex;

namespace {

// The header is four 16-bit little-endian words: magic, sequence, data length, command. The data
// follow at byte 8 and a 32-bit CRC closes the frame, so an empty one takes 8 + 4 = 12 bytes.
// Command 0x0900 reads "00 09" here.
const char kQuery[] = "CD F1 00 00 00 00 00 09 F9 38 A8 DF";
const char kStopSound0[] = "CD F1 00 00 00 00 53 00";  // header of command 0x53, sequence 0
// The good reply to command 0x53 with sequence 0: the reply magic, no data and a valid CRC.
const char kEcho53[] = "E1 98 00 00 00 00 53 00 84 5F 30 8B";

// Set up for protocol A without repeats, so one request gives one result. With frameFlags 1 the
// sequence advances from transaction to transaction; with 0 it stays.
struct LinkedDevice : ftest::PeerDevice {
    explicit LinkedDevice(uint32_t frameFlags = 0) : PeerDevice(DLA_InitLink, frameFlags, 0) {}
};

}  // namespace

TEST(FrameA, InitLinkSetsBuffersAndClearsTheLibraryWords) {
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev{
        static_cast<DeviceContext*>(calloc(1, sizeof(DeviceContext))), DEV_Free};
    DEV_InitContext(dev.get());
    uint32_t words[12];
    // A non-zero pattern shows which words the set-up clears and which it leaves alone.
    for (uint32_t& w : words) w = 0xA5A5A5A5;
    std::memcpy(dev->driverArea, words, sizeof words);
    dev->frameSeq = 77;
    EXPECT_EQ(DLA_InitLink(&dev->link), 1);
    std::memcpy(words, dev->driverArea, sizeof words);
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(words[10], 0u);
    EXPECT_EQ(words[11], 0u);
    EXPECT_EQ(words[1], 0xA5A5A5A5u);  // the framework's Param word stays
    EXPECT_EQ(dev->frameSeq, 0u);
    EXPECT_EQ(dev->link.txSize, DLA_BUF_SIZE);
    EXPECT_EQ(dev->link.rxSize, DLA_BUF_SIZE);
    EXPECT_EQ(dev->link.dynBuffers, 1);
    // The two arguments land in words 10 and 11, which the set-up has just cleared.
    EXPECT_EQ(DLA_SetLinkWords(&dev->link, 5, 6), 1);
    std::memcpy(words, dev->driverArea, sizeof words);
    EXPECT_EQ(words[10], 5u);
    EXPECT_EQ(words[11], 6u);
    EXPECT_EQ(DLA_InitLink(nullptr), 0);
    EXPECT_EQ(DLA_RequestData(nullptr), nullptr);
    EXPECT_EQ(DLA_ReplyData(nullptr), nullptr);
}

TEST(FrameA, RequestsAreEncodedByteForByte) {
    struct Case {
        uint16_t seq, cmd;
        std::string data;
        const char* wire;
    };
    const Case cases[] = {
        {0, 0x0900, "", kQuery},
        {7, 0x0123, Hex("01 02 03 04 05"), "CD F1 07 00 05 00 23 01 01 02 03 04 05 4F 57 06 36"},
        {0, 0x0051, Hex("01 00 00 00"), "CD F1 00 00 04 00 51 00 01 00 00 00 47 4B 71 3B"},
    };
    for (const Case& c : cases) {
        uint8_t frame[64] = {};
        // The data must lie at byte 8 before the encoder runs, because the CRC covers them. The
        // encoder returns the whole length, 8 + 5 + 4 = 17 for the second case.
        std::memcpy(frame + 8, c.data.data(), c.data.size());
        const uint32_t len = DLA_EncodeFrame(frame, c.seq, c.cmd, static_cast<uint16_t>(c.data.size()));
        EXPECT_EQ(ToHex(std::string(reinterpret_cast<char*>(frame), len)), c.wire);
    }
}

TEST(FrameA, CrcCoversWholeWordsOnly) {
    // Thirteen bytes hold three whole 32-bit words and one byte over. Changing that last byte,
    // index 12, leaves the CRC as it was; index 11 ends the third word and changes it.
    std::string frame = Hex("CD F1 07 00 05 00 23 01 01 02 03 04 05");
    const uint32_t crc = DLA_Crc(frame.data(), 13);
    frame[12] = '\x77';
    EXPECT_EQ(DLA_Crc(frame.data(), 13), crc);
    frame[11] = '\x77';
    EXPECT_NE(DLA_Crc(frame.data(), 13), crc);
}

TEST(FrameA, CrcReadsTheFrameInPlaceAtAnyAlignment) {
    // The CRC the encoder appended to this frame ("4F 57 06 36" on the wire).
    const std::string frame = Hex("CD F1 07 00 05 00 23 01 01 02 03 04 05");
    for (size_t offset = 0; offset < 4; ++offset) {
        // The buffer's own alignment is fixed, so that the offset alone decides how the frame lies
        // to a 4-byte boundary.
        alignas(8) uint8_t buf[32] = {};
        std::memcpy(buf + offset, frame.data(), frame.size());
        EXPECT_EQ(DLA_Crc(buf + offset, 13), 0x3606574Fu) << "offset " << offset;
    }
}

TEST(FrameA, CheckFrameClassifiesReplies) {
    const std::string good = Hex(kEcho53);
    std::string badCrc = good;
    // Byte 9 is in the CRC field (bytes 8 to 11), so the header stays valid and only the CRC can
    // fail the frame.
    badCrc[9] = static_cast<char>(badCrc[9] ^ 1);
    const std::string request = Hex(kQuery);
    std::string tooLong = Hex("E1 98 00 00 01 40 53 00 00 00 00 00");
    struct Case {
        std::string bytes;
        uint16_t maxData;
        int want;
    };
    // 0 means a whole valid frame, 1 that more bytes are needed, -1 that these bytes cannot become
    // a valid reply. The length word "10 00" is 16, so the frame needs 8 + 16 + 4 = 28 bytes: with
    // 12 at hand the result is 1, but with room for only 8 data bytes it is -1 at once.
    const Case cases[] = {
        {good, DLA_MAX_DATA, 0},
        {good.substr(0, 11), DLA_MAX_DATA, 1},
        {good.substr(0, 5), DLA_MAX_DATA, 1},
        {request, DLA_MAX_DATA, -1},
        {badCrc, DLA_MAX_DATA, -1},
        {tooLong, DLA_MAX_DATA, -1},
        {Hex("E1 98 00 00 10 00 53 00 00 00 00 00"), DLA_MAX_DATA, 1},
        {Hex("E1 98 00 00 10 00 53 00 00 00 00 00"), 8, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DLA_CheckFrame(c.bytes.data(), static_cast<uint16_t>(c.bytes.size()), c.maxData), c.want)
            << ToHex(c.bytes);
    EXPECT_EQ(DLA_CheckFrame(nullptr, 12, DLA_MAX_DATA), -1);
}

TEST(FrameA, TransactionResults) {
    struct Case {
        const char* name;
        std::string reply;
        int want;
        uint32_t errorsAfter;
    };
    // A command word with the top bit set is a status: "01 80" is 0x8001 and gives ERROR_BUSY.
    // Status replies and a foreign sequence arrive as sound frames and leave the error counter
    // alone; a bad CRC, an excessive length and a missing reply raise it. So the counter tells the
    // two causes of ERROR_INVALID_BLOCK apart. In "stray E1" a lone E1 stands right before the
    // true magic, so a failed match must not swallow the byte after it.
    const Case cases[] = {
        {"echo", Hex(kEcho53), 0, 0},
        {"busy", Hex("E1 98 00 00 00 00 01 80 27 D2 C6 45"), ERROR_BUSY, 0},
        {"level", Hex("E1 98 00 00 00 00 04 80 BC CC 7C 43"), ERROR_INVALID_LEVEL, 0},
        {"pending", Hex("E1 98 00 00 00 00 05 80 3B 60 A4 42"), ERROR_IO_PENDING, 0},
        {"operation", Hex("E1 98 00 00 00 00 06 80 B2 95 CD 40"), ERROR_INVALID_OPERATION, 0},
        {"other status", Hex("E1 98 00 00 00 00 02 80 AE 27 AF 47"), ERROR_INVALID_DATA, 0},
        {"other sequence", Hex("E1 98 01 00 00 00 53 00 95 37 67 C4"), ERROR_INVALID_BLOCK, 0},
        {"stray bytes", Hex("00 11 22") + Hex(kEcho53), 0, 0},
        {"stray E1", Hex("E1 00 E1") + Hex(kEcho53), 0, 0},
        {"bad crc", Hex("E1 98 00 00 00 00 53 00 84 5F 30 8C"), ERROR_CRC, 1},
        {"too long", Hex("E1 98 00 00 01 40 53 00 00 00 00 00"), ERROR_INVALID_BLOCK, 1},
        {"cut", Hex(kEcho53).substr(0, 10), ERROR_TIMEOUT, 1},
        {"silent", "", ERROR_TIMEOUT, 1},
    };
    // A cut or missing reply ends the wait as soon as the peer is known to
    // have said all it will.
    drvtest::UseQuietPeers();
    for (const Case& c : cases) {
        // A new peer and link for each case, so that bytes left over from one reply cannot reach
        // the next case.
        LinkedDevice d;
        d.peer.TellSilences();
        d.link()->errors = 0;
        d.peer.Script(12, c.reply);
        // The 99 shows that a successful transaction really writes the length, as the expected one
        // is 0.
        uint16_t replyLen = 99;
        EXPECT_EQ(DLA_Transact(d.link(), 0x53, 0, &replyLen, 300), c.want) << c.name;
        EXPECT_EQ(d.link()->errors, c.errorsAfter) << c.name;
        EXPECT_EQ(ToHex(d.peer.Received().substr(0, 8)), kStopSound0) << c.name;
        if (c.want == 0) {
            EXPECT_EQ(replyLen, 0) << c.name;
        }
    }
}

TEST(FrameA, TimeOutEndsInTime) {
    // A short time-out of its own: the wait is timed, not skipped, and
    // must end at it (not before, not much after).
    constexpr int kTimeOutMs = 20;
    // No reply is scripted and TellSilences is not called, so nothing shortens the wait.
    LinkedDevice d;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DLA_Transact(d.link(), 0x53, 0, nullptr, kTimeOutMs), ERROR_TIMEOUT);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // 20 * 95 / 100 is 19: the elapsed time is cut to whole milliseconds, so a wait a hair under
    // 20 ms counts as 19.
    EXPECT_GE(ms, kTimeOutMs * 95 / 100);
    EXPECT_LT(ms, 1500);
}

TEST(FrameA, SequenceAdvancesOnlyWhenAskedAndWraps) {
    {
        LinkedDevice d(0);
        for (int i = 0; i < 2; ++i) d.peer.Script(12, Hex(kEcho53));
        EXPECT_EQ(DLA_Transact(d.link(), 0x53, 0, nullptr, 300), 0);
        EXPECT_EQ(DLA_Transact(d.link(), 0x53, 0, nullptr, 300), 0);
        EXPECT_EQ(ToHex(d.peer.Received().substr(12, 8)), kStopSound0);
    }
    {
        drvtest::UseQuietPeers();
        LinkedDevice d(1);
        d.peer.TellSilences();
        d.peer.Script(12, Hex(kEcho53));
        // The second reply must carry sequence 1, or the transaction would end in
        // ERROR_INVALID_BLOCK.
        d.peer.Script(12, Hex("E1 98 01 00 00 00 53 00 95 37 67 C4"));
        EXPECT_EQ(DLA_Transact(d.link(), 0x53, 0, nullptr, 300), 0);
        EXPECT_EQ(DLA_Transact(d.link(), 0x53, 0, nullptr, 300), 0);
        EXPECT_EQ(ToHex(d.peer.Received().substr(12, 4)), "CD F1 01 00");
        // Requests three and four start at bytes 24 and 36 of what the peer received. The third
        // goes out as FF FF, gets no reply and still uses up its number, so the fourth wraps to 00
        // 00.
        d.dev->frameSeq = 0xFFFF;
        d.peer.Script(12, "");
        d.peer.Script(12, "");
        DLA_Transact(d.link(), 0x53, 0, nullptr, 50);
        DLA_Transact(d.link(), 0x53, 0, nullptr, 50);
        // The peer reads on a thread of its own: on a loaded machine the last
        // request may still be on its way to it when the time-out has passed.
        std::string all;
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
             (all = d.peer.Received()).size() < 48 && std::chrono::steady_clock::now() < end;)
            Sleep(2);
        // Ends the test when bytes are missing, since substr throws for a start beyond the end.
        ASSERT_GE(all.size(), 48u);
        EXPECT_EQ(ToHex(all.substr(24, 4)), "CD F1 FF FF");
        EXPECT_EQ(ToHex(all.substr(36, 4)), "CD F1 00 00");
    }
}

TEST(FrameA, LibraryCommandsMapTheirResults) {
    {
        LinkedDevice d;
        d.peer.Script(12, Hex("E1 98 00 00 00 00 02 80 AE 27 AF 47"));
        // DLA_Transact gives ERROR_INVALID_DATA for status 0x8002; this command turns it into
        // ERROR_INVALID_FUNCTION.
        EXPECT_EQ(DLA_StopErrorSound(d.dev.get()), ERROR_INVALID_FUNCTION);
    }
    {
        LinkedDevice d;
        // "xxxx" stands where the CRC belongs: the command's result is not looked at, only the 8 +
        // 4 + 4 = 16 bytes it sends.
        d.peer.Script(16, Hex("E1 98 00 00 00 00 51 00") + "xxxx");
        DLA_Beep(d.dev.get(), 1);
        EXPECT_EQ(ToHex(d.peer.Received()), "CD F1 00 00 04 00 51 00 01 00 00 00 47 4B 71 3B");
    }
    EXPECT_EQ(DLA_Beep(nullptr, 1), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DLA_ReadUserSpec(nullptr, 0, nullptr, 0), ERROR_INVALID_HANDLE);
}

TEST(FrameA, UserDescriptionTexts) {
    LinkedDevice d;
    // A text record of 21 characters receives the copies.
    d.dev->paramCount = 2;
    d.dev->params = static_cast<ParamRecord*>(calloc(2, sizeof(ParamRecord)));
    DEV_InitParam(&d.dev->params[1], L"t_uspec", nullptr, nullptr, 0, DVT_TEXT);
    d.dev->params[1].val.blob.len = 21 * sizeof(wchar_t);
    d.dev->params[1].val.blob.data = calloc(21, sizeof(wchar_t));

    d.peer.Script(12, Hex("E1 98 00 00 13 00 06 00 61 62 63 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 AE 4B 22 "
                          "45"));
    wchar_t out[21] = {};
    EXPECT_EQ(DLA_ReadUserSpec(d.dev.get(), 1, out, 20), ERROR_INVALID_FUNCTION);  // 19 bytes

    // The length word 0x18 is 24 bytes, more than a text's 20 characters, and is accepted; the
    // first zero ends the text. Byte E9 becomes the wide character U+00E9.
    d.peer.Script(12, Hex("E1 98 00 00 18 00 06 00 43 6F 6C 75 6D 6E E9 20 37 20 6C 65 66 74 00 00 00 00 00 00 00 00 "
                          "00 00 E7 82 70 88"));
    EXPECT_EQ(DLA_ReadUserSpec(d.dev.get(), 1, out, 20), 0);
    EXPECT_STREQ(out, L"Column\u00e9 7 left");
    EXPECT_STREQ(static_cast<wchar_t*>(d.dev->params[1].val.blob.data), L"Column\u00e9 7 left");

    d.peer.Script(32, Hex("E1 98 00 00 00 00 07 00") + "xxxx");
    const size_t before = d.peer.Received().size();
    DLA_PutUserSpec(d.dev.get(), 0xFFFF, L"Lab 3", 5);
    // Received() keeps the earlier requests, so the new one is counted from `before`. The wait
    // lasts up to about 100 * 5 = 500 ms for its 8 + 20 + 4 = 32 bytes; the five characters are
    // padded with zeros to 20.
    for (int i = 0; i < 100 && d.peer.Received().size() < before + 32; ++i) Sleep(5);
    EXPECT_EQ(ToHex(d.peer.Received().substr(before, 32)),
              "CD F1 00 00 14 00 07 00 4C 61 62 20 33 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 5C 46 C9 7B");
}
