/*
 * Checks the CRC engine by comparing its results with published check values and by setting its
 * two engines against each other. In the bit-wise engine the caller owns the register and passes
 * it with a CrcModel through Begin, Update and Finish, in that order. The table engine is prepared
 * once in a Crc32Table; it then computes in one call or in pieces from the table's initial value
 * through UpdateTable to FinishTable. The remaining tests cover CRCs over 32-bit words, the
 * helpers for bytes, normalising and reflection, and refused arguments.
 */
#include "devices/crc_engine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// The array keeps its terminating NUL, so the tests can pass either the length 9 or -1.
const char kDigits[] = "123456789";

struct Catalogue {
    const char* name;
    uint32_t width, poly, init;
    bool refIn, refOut;
    uint32_t xorOut, check;
};

// Check values of the nine ASCII digits from the usual CRC catalogue.
const Catalogue kCatalogue[] = {
    {"CRC-3/ROHC", 3, 0x3, 0x7, true, true, 0x0, 0x6},
    {"CRC-5/USB", 5, 0x05, 0x1F, true, true, 0x1F, 0x19},
    {"CRC-7/MMC", 7, 0x09, 0x00, false, false, 0x00, 0x75},
    {"CRC-8", 8, 0x07, 0x00, false, false, 0x00, 0xF4},
    {"CRC-8/MAXIM-DOW", 8, 0x31, 0x00, true, true, 0x00, 0xA1},
    {"CRC-8/CDMA2000", 8, 0x9B, 0xFF, false, false, 0x00, 0xDA},
    {"CRC-12/UMTS", 12, 0x80F, 0x000, false, true, 0x000, 0xDAF},
    {"CRC-15/CAN", 15, 0x4599, 0x0000, false, false, 0x0000, 0x059E},
    {"CRC-16/ARC", 16, 0x8005, 0x0000, true, true, 0x0000, 0xBB3D},
    {"CRC-16/MODBUS", 16, 0x8005, 0xFFFF, true, true, 0x0000, 0x4B37},
    {"CRC-16/CCITT-FALSE", 16, 0x1021, 0xFFFF, false, false, 0x0000, 0x29B1},
    {"CRC-16/XMODEM", 16, 0x1021, 0x0000, false, false, 0x0000, 0x31C3},
    {"CRC-16/KERMIT", 16, 0x1021, 0x0000, true, true, 0x0000, 0x2189},
    {"CRC-16/X-25", 16, 0x1021, 0xFFFF, true, true, 0xFFFF, 0x906E},
    {"CRC-24/OPENPGP", 24, 0x864CFB, 0xB704CE, false, false, 0x000000, 0x21CF02},
    {"CRC-32", 32, 0x04C11DB7, 0xFFFFFFFF, true, true, 0xFFFFFFFF, 0xCBF43926},
    {"CRC-32/BZIP2", 32, 0x04C11DB7, 0xFFFFFFFF, false, false, 0xFFFFFFFF, 0xFC891918},
    {"CRC-32/MPEG-2", 32, 0x04C11DB7, 0xFFFFFFFF, false, false, 0x00000000, 0x0376E6E7},
    {"CRC-32/CKSUM", 32, 0x04C11DB7, 0x00000000, false, false, 0xFFFFFFFF, 0x765E7680},
    {"CRC-32/JAMCRC", 32, 0x04C11DB7, 0xFFFFFFFF, true, true, 0x00000000, 0x340BC6D9},
    {"CRC-32C", 32, 0x1EDC6F41, 0xFFFFFFFF, true, true, 0xFFFFFFFF, 0xE3069283},
};

// The order changes here: CrcModel takes xorOut before the two reflection flags, while a catalogue
// row has it after them. Both are plain aggregates, so a swapped field would still compile.
CrcModel ModelOf(const Catalogue& c) { return CrcModel{c.width, c.poly, c.init, c.xorOut, c.refIn, c.refOut}; }

// Uses EXPECT, not ASSERT, because a fatal assertion needs a function that returns void. After a
// failed step the register is still returned and the caller's comparison runs.
uint32_t Bitwise(const CrcModel& m, const void* data, int len) {
    uint32_t reg = 0;
    EXPECT_EQ(PCRC_Begin(&m, &reg), 0);
    EXPECT_EQ(PCRC_Update(&m, &reg, data, len), 0);
    EXPECT_EQ(PCRC_Finish(&m, &reg), 0);
    return reg;
}

TEST(CrcEngine, BitwiseCatalogueCheckValues) {
    for (const auto& c : kCatalogue) {
        const CrcModel m = ModelOf(c);
        EXPECT_EQ(Bitwise(m, kDigits, 9), c.check) << c.name;
        // A length of -1 makes the engine read up to the NUL, so the result must equal that of the
        // nine counted digits.
        EXPECT_EQ(Bitwise(m, kDigits, -1), c.check) << c.name << " (NUL-terminated)";
    }
}

TEST(CrcEngine, BitwiseInPiecesEqualsOneRun) {
    for (const auto& c : kCatalogue) {
        const CrcModel m = ModelOf(c);
        uint32_t reg = 0;
        PCRC_Begin(&m, &reg);
        PCRC_Update(&m, &reg, kDigits, 4);
        // An empty piece between the 4 and the 5 digits must leave the register as it is.
        PCRC_Update(&m, &reg, kDigits + 4, 0);
        PCRC_Update(&m, &reg, kDigits + 4, 5);
        PCRC_Finish(&m, &reg);
        EXPECT_EQ(reg, c.check) << c.name;
    }
}

TEST(CrcEngine, TableCatalogueCheckValues) {
    for (const auto& c : kCatalogue) {
        // PCRC_InitTableWith takes no width: the table engine is for 32-bit CRCs, so narrower rows
        // are skipped.
        if (c.width != 32) continue;
        Crc32Table t;
        ASSERT_EQ(PCRC_InitTableWith(&t, c.poly, c.init, c.xorOut, c.refIn, c.refOut), 0);
        EXPECT_EQ(PCRC_IsTableReady(&t), 1);
        // The 32-bit rows start from all zeros or all ones, which read the same in both bit
        // orders, so init needs no reflection here.
        EXPECT_EQ(PCRC_TableInitValue(&t), c.init);
        EXPECT_EQ(PCRC_ComputeTable(&t, kDigits, 9), c.check) << c.name;
        EXPECT_EQ(PCRC_ComputeTable(&t, kDigits, -1), c.check) << c.name;
    }
}

// Mode 0 gives the CRC-32 check value and mode 1 that of CRC-32/MPEG-2. The unlisted mode 7 and a
// null second argument to PCRC_BuildTable both end in plain CRC-32.
TEST(CrcEngine, Crc32Modes) {
    Crc32Table t;
    PCRC_InitCrc32(&t, 0);
    EXPECT_EQ(PCRC_ComputeTable(&t, kDigits, 9), 0xCBF43926u);
    PCRC_InitCrc32(&t, 1);
    EXPECT_EQ(PCRC_ComputeTable(&t, kDigits, 9), 0x0376E6E7u);
    PCRC_InitCrc32(&t, 7);
    EXPECT_EQ(PCRC_ComputeTable(&t, kDigits, 9), 0xCBF43926u);
    PCRC_BuildTable(&t, nullptr);
    EXPECT_EQ(PCRC_ComputeTable(&t, kDigits, 9), 0xCBF43926u);
}

// The sliced table engine against the bit-wise engine for every reflection
// combination and every length from 0 to 40, so both the four-byte steps and
// the byte tail are covered, also when fed in pieces.
TEST(CrcEngine, TableMatchesBitwiseForAllReflections) {
    // A fixed seed gives the same data, init and xorOut values on each run, so a failing length
    // can be reproduced.
    std::mt19937 rng(1234);
    std::vector<unsigned char> data(40);
    for (auto& b : data) b = static_cast<unsigned char>(rng());
    const uint32_t polys[] = {0x04C11DB7u, 0x1EDC6F41u, 0x814141ABu};
    for (uint32_t poly : polys)
        for (int refIn = 0; refIn < 2; ++refIn)
            for (int refOut = 0; refOut < 2; ++refOut) {
                const uint32_t init = static_cast<uint32_t>(rng());
                const uint32_t xorOut = static_cast<uint32_t>(rng());
                Crc32Table t;
                PCRC_InitTableWith(&t, poly, init, xorOut, refIn, refOut);
                // The reflected table keeps its register reflected, starting
                // from init as it stands; the bit-wise twin starts from the
                // same register seen the other way round.
                const uint32_t bitwiseInit = refIn ? PCRC_Reflect32(init) : init;
                const CrcModel m{32, poly, bitwiseInit, xorOut, static_cast<uint32_t>(refIn),
                                 static_cast<uint32_t>(refOut)};
                for (int len = 0; len <= 40; ++len) {
                    const uint32_t expect = Bitwise(m, data.data(), len);
                    EXPECT_EQ(PCRC_ComputeTable(&t, data.data(), len), expect)
                        << std::hex << poly << " in " << refIn << " out " << refOut << " len " << std::dec << len;
                    // Lengths 0 to 2 give an empty first piece. Length 40 splits into 13 and 27,
                    // so the first piece ends in a byte tail and the second begins off a four-byte
                    // boundary.
                    const int cut = len / 3;
                    uint32_t reg = PCRC_UpdateTable(&t, PCRC_TableInitValue(&t), data.data(), cut);
                    reg = PCRC_UpdateTable(&t, reg, data.data() + cut, len - cut);
                    EXPECT_EQ(PCRC_FinishTable(&t, reg), expect) << "pieces, len " << len;
                }
            }
}

// The word 0x31323334 stands for the characters "1234", most significant byte first, so the two
// words must give the CRC of "12345678".
TEST(CrcEngine, WordsOfFrameProtocolA) {
    Crc32Table t;
    PCRC_InitCrc32(&t, 1);
    const uint32_t words[] = {0x31323334u, 0x35363738u};
    EXPECT_EQ(PCRC_ComputeWords(&t, words, 8), 0x49E3C2FBu);
    EXPECT_EQ(PCRC_ComputeTable(&t, "12345678", 8), 0x49E3C2FBu);
    // The length counts bytes, and an incomplete last word is dropped: 7 bytes cover one word, 3
    // bytes none.
    EXPECT_EQ(PCRC_ComputeWords(&t, words, 7), PCRC_ComputeTable(&t, "1234", 4));
    EXPECT_EQ(PCRC_ComputeWords(&t, words, 3), PCRC_ComputeTable(&t, "", 0));
    // Null data gives the untouched initial value, all ones, since mode 1 has no final inversion.
    EXPECT_EQ(PCRC_ComputeWords(&t, nullptr, 8), 0xFFFFFFFFu);

    // Any run of words equals the byte-string CRC of the words written most
    // significant byte first, also from an unaligned frame buffer.
    std::mt19937 rng(99);
    std::vector<uint32_t> run(64);
    std::vector<unsigned char> bigEndian;
    for (auto& w : run) {
        w = static_cast<uint32_t>(rng());
        // Shifting from 24 down to 0 yields the bytes most significant first whatever the host's
        // byte order.
        for (int s = 24; s >= 0; s -= 8) bigEndian.push_back(static_cast<unsigned char>(w >> s));
    }
    const uint32_t expect = PCRC_ComputeTable(&t, bigEndian.data(), static_cast<int>(bigEndian.size()));
    EXPECT_EQ(PCRC_ComputeWords(&t, run.data(), 256), expect);
    // The extra byte lets the 256 bytes start at offset 1, off a word boundary.
    std::vector<unsigned char> shifted(257);
    memcpy(shifted.data() + 1, run.data(), 256);
    EXPECT_EQ(PCRC_ComputeWords(&t, reinterpret_cast<const uint32_t*>(shifted.data() + 1), 256), expect);
}

TEST(CrcEngine, ToBytes) {
    struct Case {
        uint32_t width, crc, value, count;
    };
    // The count is the width rounded up to whole bytes, and the value holds those bytes in
    // reverse: 12 bits take 2 bytes, so 0x0DAF becomes 0xAF0D. Width 40 is treated as 32.
    const Case cases[] = {
        {8, 0xF4, 0xF4, 1},           {12, 0xDAF, 0xAF0D, 2},           {16, 0x4B37, 0x374B, 2},
        {24, 0x21CF02, 0x02CF21, 3}, {32, 0xCBF43926, 0x2639F4CB, 4}, {40, 0xCBF43926, 0x2639F4CB, 4},
    };
    for (const auto& c : cases) {
        CrcModel m{c.width, 0, 0, 0, 0, 0};
        uint32_t value = 0, count = 0;
        ASSERT_EQ(PCRC_ToBytes(&m, c.crc, &value, &count), 0);
        EXPECT_EQ(value, c.value) << c.width;
        EXPECT_EQ(count, c.count) << c.width;
    }
    uint32_t v, n;
    EXPECT_EQ(PCRC_ToBytes(nullptr, 0, &v, &n), -1);
}

TEST(CrcEngine, Normalize) {
    struct Case {
        CrcModel in;
        int rc;
        CrcModel out;
    };
    // Result 1 means a zero width was raised to 1, result 2 a width above 32 was cut to 32.
    // Masking the values to the width alone still returns 0: with 16 bits 0x18005 becomes 0x8005
    // and 0x10000 becomes 0.
    const Case cases[] = {
        {{0, 0xFF, 0xFF, 0xFF, 0, 0}, 1, {1, 1, 1, 1, 0, 0}},
        {{40, 0x04C11DB7, 0xFFFFFFFF, 0xFFFFFFFF, 1, 1}, 2, {32, 0x04C11DB7, 0xFFFFFFFF, 0xFFFFFFFF, 1, 1}},
        {{16, 0x18005, 0x1FFFF, 0x10000, 1, 1}, 0, {16, 0x8005, 0xFFFF, 0, 1, 1}},
    };
    for (const auto& c : cases) {
        CrcModel m = c.in;
        EXPECT_EQ(PCRC_Normalize(&m), c.rc);
        EXPECT_EQ(memcmp(&m, &c.out, sizeof m), 0) << c.in.width;
    }
    EXPECT_EQ(PCRC_Normalize(nullptr), -1);
}

TEST(CrcEngine, Reflect) {
    EXPECT_EQ(PCRC_Reflect8(0x01), 0x80);
    EXPECT_EQ(PCRC_Reflect8(0xB4), 0x2D);
    EXPECT_EQ(PCRC_Reflect32(0x04C11DB7u), 0xEDB88320u);
    EXPECT_EQ(PCRC_Reflect(0x1u, 4), 0x8u);
    // Only the lowest 4 bits are reversed; the bits above the given width stay in place.
    EXPECT_EQ(PCRC_Reflect(0xF0000001u, 4), 0xF0000008u);
    EXPECT_EQ(PCRC_Reflect(0x8005u, 16), 0xA001u);
}

TEST(CrcEngine, RefusesMissingArgumentsAndBadWidths) {
    CrcModel m{16, 0x1021, 0xFFFF, 0, 0, 0};
    uint32_t reg = 0;
    EXPECT_EQ(PCRC_Begin(nullptr, &reg), -1);
    EXPECT_EQ(PCRC_Begin(&m, nullptr), -1);
    EXPECT_EQ(PCRC_Update(&m, &reg, nullptr, 3), -1);
    // Null data is refused with -1, as there is no text to measure, but accepted with length 0,
    // where nothing is read.
    EXPECT_EQ(PCRC_Update(&m, &reg, nullptr, -1), -1);
    EXPECT_EQ(PCRC_Update(&m, &reg, nullptr, 0), 0);
    EXPECT_EQ(PCRC_Update(&m, &reg, kDigits, -2), -1);
    EXPECT_EQ(PCRC_Finish(nullptr, &reg), -1);
    CrcModel zero{0, 0x7, 0, 0, 0, 0};
    EXPECT_EQ(PCRC_Update(&zero, &reg, "1", 1), -1);
    CrcModel wide{33, 0x7, 0, 0, 0, 0};
    EXPECT_EQ(PCRC_Update(&wide, &reg, "1", 1), -1);
}

TEST(CrcEngine, UnbuiltTableLeavesTheRegister) {
    Crc32Table t{};
    EXPECT_EQ(PCRC_IsTableReady(&t), 0);
    EXPECT_EQ(PCRC_UpdateTable(&t, 0x1234u, kDigits, 9), 0x1234u);
    EXPECT_EQ(PCRC_UpdateTable(nullptr, 0x1234u, kDigits, 9), 0x1234u);
    EXPECT_EQ(PCRC_IsTableReady(nullptr), 0);
    // The table is built first so that it is the negative length, not a missing table, that leaves
    // the register alone.
    PCRC_InitCrc32(&t, 0);
    EXPECT_EQ(PCRC_UpdateTable(&t, 0x1234u, kDigits, -7), 0x1234u);
}

TEST(CrcEngine, SelfTests) {
    EXPECT_EQ(PCRC_SelfTest(), 0);
    PCRC_TableTest();
}

}  // namespace
