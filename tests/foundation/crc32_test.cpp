/*
 * Checks a CRC-32 library against well-known check values and against itself: a checksum taken in
 * one run must equal one built from pieces, from joined runs or from a file on disk. Crc() is the
 * reference path, through CRC_Init, CRC_Update and CRC_Final in that order, and Pattern() supplies
 * repeatable bytes. As many tests compare with Crc(), the fixed values in KnownVectors are what
 * tie the results to the standard.
 */
#include "foundation/crc32.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/test_support.h"

namespace {

uint32_t Crc(const std::string& s) {
    uint32_t acc = 0;
    CRC_Init(&acc);
    CRC_Update(&acc, s.data(), static_cast<uint32_t>(s.size()));
    CRC_Final(&acc);
    return acc;
}

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    // 31 is odd, so the bytes pass through 256 different values before they repeat: 7, 38, 69 and
    // so on, with i = 9 wrapping from 286 to 30. Reading from a slightly wrong offset thus meets
    // different bytes.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + 7) & 0xFF);
    return s;
}

struct Vector {
    const char* text;
    uint32_t crc;
};

TEST(Crc32, KnownVectors) {
    const Vector cases[] = {
        {"123456789", 0xCBF43926u},
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"abc", 0x352441C2u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto& c : cases) EXPECT_EQ(Crc(c.text), c.crc) << c.text;
}

TEST(Crc32, PiecesGiveTheSameResultAsOneRun) {
    const std::string data = Pattern(3000);
    // A cut at 0 makes the first piece empty, and an empty update must leave the register as it
    // was.
    for (size_t cut : {size_t{0}, size_t{1}, size_t{1023}, size_t{1024}, size_t{2999}}) {
        uint32_t acc = 0;
        CRC_Init(&acc);
        CRC_Update(&acc, data.data(), static_cast<uint32_t>(cut));
        CRC_Update(&acc, data.data() + cut, static_cast<uint32_t>(data.size() - cut));
        CRC_Final(&acc);
        EXPECT_EQ(acc, Crc(data)) << cut;
    }
}

// A run checked apart from the rest (folded from 0) joins the rest's
// register, in which the run's place was shifted over as zeros.
TEST(Crc32, ShiftJoinsARunCheckedApart) {
    const std::string data = Pattern(5000);
    for (uint32_t reg : {0u, 1u, 0xFFFFFFFFu, 0x12345678u})
        for (size_t n : {size_t{0}, size_t{1}, size_t{7}, size_t{300}, size_t{4096}}) {
            uint32_t zeros = reg;
            const std::string z(n, '\0');
            CRC_Update(&zeros, z.data(), static_cast<uint32_t>(n));
            EXPECT_EQ(CRC_Shift(reg, n), zeros) << reg << " " << n;
        }
    for (size_t from : {size_t{0}, size_t{1}, size_t{999}, size_t{1000}})
        for (size_t to : {from, from + 1, size_t{3333}, data.size()}) {
            // The rest starts from the usual register and the run from 0, because the CRC step is
            // linear under XOR and the starting value must enter the result just once. With from =
            // 999 and to = 3333, rest covers 999 bytes, 2334 zeros and the last 1667 bytes; run is
            // then shifted over those same 1667 before the two are joined.
            uint32_t rest = 0xFFFFFFFFu, run = 0;
            CRC_Update(&rest, data.data(), static_cast<uint32_t>(from));
            rest = CRC_Shift(rest, to - from);
            CRC_Update(&rest, data.data() + to, static_cast<uint32_t>(data.size() - to));
            CRC_Update(&run, data.data() + from, static_cast<uint32_t>(to - from));
            uint32_t whole = rest ^ CRC_Shift(run, data.size() - to);
            CRC_Final(&whole);
            EXPECT_EQ(whole, Crc(data)) << from << ".." << to;
        }
}

TEST(Crc32, SetStartsFromAGivenRegister) {
    uint32_t acc = 0;
    ASSERT_EQ(CRC_Set(&acc, 0xFFFFFFFFu), 1);
    CRC_Update(&acc, "123456789", 9);
    CRC_Final(&acc);
    EXPECT_EQ(acc, 0xCBF43926u);
}

TEST(Crc32, NullArgumentsAnswerZero) {
    uint32_t acc = 5;
    EXPECT_EQ(CRC_Init(nullptr), 0);
    EXPECT_EQ(CRC_Set(nullptr, 1), 0);
    EXPECT_EQ(CRC_Final(nullptr), 0);
    EXPECT_EQ(CRC_Update(nullptr, "x", 1), 0);
    EXPECT_EQ(CRC_Update(&acc, nullptr, 1), 0);
    EXPECT_EQ(acc, 5u);
    EXPECT_EQ(CRC_FileRange(nullptr, 10), 0u);
    EXPECT_EQ(CRC_File(nullptr), 0u);
}

TEST(Crc32, FileRangeCutsAtTheEndAndRestoresThePosition) {
    vtest::TempDir dir;
    const std::string data = Pattern(2500);
    vtest::WriteFileBytes(dir.file("f.bin"), data);
    FILE* fp = fopen(dir.file("f.bin").c_str(), "rb");
    ASSERT_NE(fp, nullptr);

    struct Case {
        long start;
        uint32_t n;
        size_t expectLen;
    };
    const Case cases[] = {
        {0, 9, 9}, {3, 4, 4}, {100, 2000, 2000}, {0, 2500, 2500}, {2000, 1000, 500}, {2500, 10, 0}, {7, 0, 0},
    };
    for (const auto& c : cases) {
        fseek(fp, c.start, SEEK_SET);
        // A count of zero answers 0. The case 2000+1000 has only 500 bytes left in the 2500-byte
        // file, so the checksum covers just those.
        const uint32_t expect = c.n == 0 ? 0 : Crc(data.substr(static_cast<size_t>(c.start), c.expectLen));
        EXPECT_EQ(CRC_FileRange(fp, c.n), expect) << c.start << "+" << c.n;
        EXPECT_EQ(ftell(fp), c.start);
    }
    fclose(fp);
}

TEST(Crc32, WholeFile) {
    vtest::TempDir dir;
    const std::string data = Pattern(4097);
    vtest::WriteFileBytes(dir.file("f.bin"), data);
    vtest::WriteFileBytes(dir.file("digits"), "123456789");
    EXPECT_EQ(CRC_File(dir.file("f.bin").c_str()), Crc(data));
    EXPECT_EQ(CRC_File(dir.file("digits").c_str()), 0xCBF43926u);
    EXPECT_EQ(CRC_File(dir.file("missing").c_str()), 0u);
}

}  // namespace
