// The network modules' bytes, against frames and fields written out by hand
// from the protocol descriptions and the CRC catalogue.
#include "sim/netmod/frames.h"

#include <gtest/gtest.h>

#include "sim/selftest/net_talk.h"

namespace vsim::netmod {
namespace {

using test::Bytes;
using test::Hex;

TEST(NetmodCrc, IsTheNonReflectedCrc32OfTheCatalogue) {
    const std::string check = "123456789";
    // The nine digits are the input for which CRC catalogues list a check value. A reflected
    // CRC-32 gives a different number for them, so a wrong bit order fails here.
    EXPECT_EQ(Crc32Msb(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0x0376E6E7u);
}

TEST(NetmodFrames, ModuleQueryOfFrameAMatchesTheHandEncodedBytes) {
    // Twelve bytes: magic, sequence, length, command and CRC. Numbers are little-endian, so
    // command 0x0900 appears as 00 09.
    EXPECT_EQ(Hex(EncodeA(kMagicRequestA, 0, kCmdFind, "")), "CD F1 00 00 00 00 00 09 F9 38 A8 DF");
}

TEST(NetmodFrames, FrameACrcCoversWholeWordsOnly) {
    std::string f = EncodeA(kMagicRequestA, 7, 0x0033, "ABCDE");
    // 8 header bytes, 5 of data and 4 of CRC. The data is not padded, so the CRC starts at the odd
    // offset 13.
    ASSERT_EQ(f.size(), 17u);
    EXPECT_EQ(Hex(f.substr(0, 8)), "CD F1 07 00 05 00 33 00");
    const uint32_t crc = uint32_t(GetLe(f, 13, 4));
    // Header and data make 13 bytes, which is three whole words and one byte over. The CRC
    // therefore covers 12 bytes, and the final E goes unprotected.
    EXPECT_EQ(crc, CrcA(f, 12));
    f[12] = 'Z';  // the 13th byte lies past the last whole word
    EXPECT_EQ(CrcA(f, 13), crc);
    // Byte 11 is the last one of the third word, so changing it must change the CRC. Together with
    // the step above this pins the boundary from both sides.
    f[11] = 'Z';
    EXPECT_NE(CrcA(f, 13), crc);
}

TEST(NetmodFrames, FrameBRequestIsBigEndianWithTheCrcOfAllButTheMagic) {
    const std::string f = EncodeB(kMagicRequestB, 5, 0x0022, "");
    // Frame B puts the length before the sequence, the reverse of frame A. The CRC starts at the
    // length, after the two magic bytes, and is itself sent big-endian.
    const std::string covered = Bytes("00 00 00 05 00 22");
    const uint32_t crc = Crc32Msb(reinterpret_cast<const uint8_t*>(covered.data()), covered.size());
    std::string want = Bytes("67 1E 00 00 00 05 00 22");
    PutBe(want, crc, 4);
    EXPECT_EQ(Hex(f), Hex(want));
}

// The result is 1 for a complete frame, 0 when more bytes are needed and -1 when the buffer cannot
// start a frame. Telling 0 from -1 matters to a reader of a stream: on 0 it waits, on -1 it has to
// move on.
TEST(NetmodFrames, TakeFrameSaysCompleteIncompleteOrNotAFrame) {
    const std::string a = EncodeA(kMagicReplyA, 3, 6, std::string(20, 'u'));
    const std::string b = EncodeB(kMagicReplyB, 3, 6, std::string(20, 'u'));
    struct Case {
        Proto p;
        uint16_t magic;
        std::string buf;
        uint16_t max;
        int want;
        bool crcOk;
    };
    std::string badA = a;
    // The frame is 8 + 20 + 4 = 32 bytes long, so its CRC lies at 28 to 31.
    badA[30] ^= 1;  // in the CRC
    // A bad CRC still counts as complete, with crcOk false, so the caller knows how many bytes to
    // drop. A length above the maximum gives -1 at once, even though the buffer is short, since
    // waiting for that data would be pointless. The maximum itself is compared with the data
    // length: 20 bytes do not pass a maximum of 19.
    const Case cases[] = {
        {Proto::A, kMagicReplyA, a, kMaxDataA, 1, true},
        {Proto::A, kMagicReplyA, a + "tail", kMaxDataA, 1, true},
        {Proto::A, kMagicReplyA, a.substr(0, 31), kMaxDataA, 0, false},
        {Proto::A, kMagicReplyA, a.substr(0, 1), kMaxDataA, 0, false},
        {Proto::A, kMagicReplyA, "x" + a, kMaxDataA, -1, false},
        {Proto::A, kMagicRequestA, a, kMaxDataA, -1, false},
        {Proto::A, kMagicReplyA, a, 19, -1, false},
        {Proto::A, kMagicReplyA, badA, kMaxDataA, 1, false},
        {Proto::A, kMagicReplyA, EncodeA(kMagicReplyA, 0, 1, "", uint16_t(0x4001)), kMaxDataA, -1, false},
        {Proto::B, kMagicReplyB, b, kMaxDataB, 1, true},
        {Proto::B, kMagicReplyB, b.substr(0, 11), kMaxDataB, 0, false},
        {Proto::B, kMagicReplyB, EncodeB(kMagicReplyB, 0, 1, "", uint16_t(8193)), kMaxDataB, -1, false},
        {Proto::B, kMagicReplyB, a, kMaxDataB, -1, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        Frame f;
        EXPECT_EQ(TakeFrame(cases[i].p, cases[i].magic, cases[i].buf, cases[i].max, f), cases[i].want);
        if (cases[i].want == 1) {
            EXPECT_EQ(f.crcOk, cases[i].crcOk);
            EXPECT_EQ(f.seq, 3);
            EXPECT_EQ(f.cmd, 6);
            EXPECT_EQ(f.data, std::string(20, 'u'));
            // The size leaves out the bytes after the frame, which the row with the tail depends
            // on.
            EXPECT_EQ(f.bytes.size(), 32u);
        }
    }
}

TEST(NetmodFrames, DiscoveryAnswersCarryTheirFieldsAtTheirOffsets) {
    Gen1Identity id;
    id.netName = "WEXAR7";
    id.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    id.type = "NVDC7000";
    id.suffix = "B";
    id.model = "NVDC7000X";
    id.serial = "87654321";
    id.firmware = 0x0215;
    const std::string d = Gen1Description(id);
    ASSERT_EQ(d.size(), 192u);
    // The lengths given to std::string keep the final zero byte in the comparison, so the
    // terminator of the field is checked too.
    EXPECT_EQ(d.substr(0, 7), std::string("WEXAR7\0", 7));
    EXPECT_EQ(Hex(d.substr(72, 6)), "00 1A 2B 3C 4D 5E");
    EXPECT_EQ(d.substr(96, 9), std::string("NVDC7000\0", 9));
    EXPECT_EQ(d.substr(112, 2), std::string("B\0", 2));
    EXPECT_EQ(d.substr(116, 10), std::string("NVDC7000X\0", 10));
    // Eight characters fill the space from 132 up to the firmware at 140, so there is no
    // terminator to check here.
    EXPECT_EQ(d.substr(132, 8), "87654321");
    // The firmware is little-endian: 0x0215 is sent as 15 02.
    EXPECT_EQ(Hex(d.substr(140, 2)), "15 02");
    EXPECT_EQ(Gen1Description(id, 191).size(), 191u);

    Gen2Identity g;
    g.mac = {1, 2, 3, 4, 5, 6};
    g.deviceName = "Tavo;Lab;WEZO2800";
    g.further = "SN-77";
    const std::string address = Gen2AddressAnswer(g);
    ASSERT_EQ(address.size(), 30u);
    EXPECT_EQ(Hex(address.substr(0, 4)), "00 00 00 F7");
    EXPECT_EQ(address[8], 'X');
    // The address ends the answer: offset 24 plus six bytes is the full 30.
    EXPECT_EQ(Hex(address.substr(24, 6)), "01 02 03 04 05 06");
    const std::string name = Gen2NameAnswer(g);
    ASSERT_EQ(name.size(), 130u);
    EXPECT_EQ(Hex(name.substr(0, 4)), "00 00 00 D2");
    EXPECT_EQ(name.substr(31, 6), std::string("SN-77\0", 6));
    // The name travels with its semicolons unchanged and ends in a zero byte. It starts at the odd
    // offset 97, as the fields are packed without alignment.
    EXPECT_EQ(name.substr(97, 18), std::string("Tavo;Lab;WEZO2800\0", 18));
}

TEST(NetmodFrames, LogRecordsHaveTheirSizesAndByteOrders) {
    Gen1LogEntry e;
    e.id = 0x0102;
    e.year = 24, e.month = 3, e.day = 7, e.hour = 8, e.minute = 5, e.second = 9;
    e.seconds = 3600;
    e.millis = 500;
    e.prevState = 2;
    e.state = 3;
    // The highest bit and two low bits are set, so both ends of the 64-bit word show up and a swap
    // of its halves or bytes is noticed.
    e.errors = 0x8000000000000005ull;
    e.warnings = 0x10;
    e.events = 0xA0B0C0D0;
    e.details = 0x11223344;
    const std::string r = EncodeGen1Log(e);
    ASSERT_EQ(r.size(), 52u);
    // The id 0x0102 comes low byte first, then year 24 (18) to second 9 in one byte each, then
    // 3600 seconds as 10 0E 00 00.
    EXPECT_EQ(Hex(r.substr(0, 12)), "02 01 18 03 07 08 05 09 10 0E 00 00");
    EXPECT_EQ(Hex(r.substr(16, 4)), "F4 01 02 03");
    EXPECT_EQ(Hex(r.substr(28, 8)), "05 00 00 00 00 00 00 80");
    EXPECT_EQ(Hex(r.substr(44, 8)), "D0 C0 B0 A0 44 33 22 11");

    Gen1CompLogEntry c;
    c.id = 9;
    c.seconds = 7200;
    c.operation = 0x0304;
    c.text = "lamp replaced";
    const std::string cr = EncodeGen1CompLog(c);
    ASSERT_EQ(cr.size(), 188u);
    EXPECT_EQ(Hex(cr.substr(22, 2)), "04 03");
    // The text has a fixed place in a record of 188 bytes, and the rest of the record after it
    // ends in zeros.
    EXPECT_EQ(cr.substr(24, 14), std::string("lamp replaced\0", 14));
    EXPECT_EQ(cr.back(), '\0');

    Gen2LogEntry g;
    g.id = 16;
    g.state = 4;
    g.prevState = 1;
    g.seconds = 0x01020304;
    g.errors = 0x0000000100000002ull;
    g.events = 7;
    const std::string gr = EncodeGen2Log(g);
    ASSERT_EQ(gr.size(), 28u);
    // Second-generation records are big-endian and put the state (04) before the previous state
    // (01); the first generation has the previous state first.
    EXPECT_EQ(Hex(gr.substr(0, 16)), "00 10 04 01 01 02 03 04 00 00 00 01 00 00 00 02");
    EXPECT_EQ(Hex(gr.substr(24, 4)), "00 00 00 07");
    // A text of 300 characters is cut to fit, because records are found by their fixed size.
    EXPECT_EQ(EncodeGen2CompLog(Gen2CompLogEntry{1, 2, 3, std::string(300, 'x')}).size(), 128u);

    Gen2Board board;
    board.firmware = 500;
    const std::string br = EncodeGen2Board(board);
    ASSERT_EQ(br.size(), 60u);
    EXPECT_EQ(Hex(br.substr(44, 2)), "01 F4");
    // Only the firmware was set above, so these two bytes come from the defaults of Gen2Board.
    EXPECT_EQ(Hex(br.substr(50, 2)), "01 02");
}

}  // namespace
}  // namespace vsim::netmod
