/*
 * Runs the byte-order helpers over small literal blocks and compares every result with a value
 * written out by hand. Samples take two steps: UTL_SwapSampleBytes reorders a block in place, then
 * UTL_ConvertSamples or UTL_ConvertSample reads it in host order and applies offset and scale. The
 * swap has to come first, because the converters take no byte-order argument. The 32-bit swap and
 * the 16-bit checksum stand apart from that path and have tables or checks of their own. The
 * expected bytes and values assume a little-endian host.
 */
#include "foundation/byte_order.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

struct SwapCase {
    int type;
    int swap;
    Bytes in, out;
};

// Codes outside the listed sample types, including -1 and 255, count as single bytes: the call
// succeeds and leaves the block as it was, even with swap set.
TEST(ByteOrder, SwapSampleBytesTable) {
    const Bytes eight = {1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes pairs = {2, 1, 4, 3, 6, 5, 8, 7};
    const Bytes quads = {4, 3, 2, 1, 8, 7, 6, 5};
    const Bytes whole = {8, 7, 6, 5, 4, 3, 2, 1};
    const SwapCase cases[] = {
        {SMP_I16, 1, {1, 2, 3, 4}, {2, 1, 4, 3}},
        {SMP_I16, 0, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {SMP_U16, 1, eight, pairs},
        {SMP_U32, 1, eight, quads},
        {SMP_I32, 1, eight, quads},
        {SMP_F32, 1, eight, quads},
        {SMP_U64, 1, eight, whole},
        {SMP_I64, 1, eight, whole},
        {SMP_F64, 1, eight, whole},
        {SMP_F64, 0, eight, eight},
        {SMP_U8, 1, eight, eight},
        {SMP_I8, 1, eight, eight},
        {8, 1, eight, eight},
        {9, 1, eight, eight},
        {12, 1, eight, eight},
        {255, 1, eight, eight},
        {-1, 1, eight, eight},
    };
    for (const auto& c : cases) {
        // The swap works in place, so each row gets its own copy and the const table stays intact.
        Bytes block = c.in;
        // The count passed is in elements, not bytes: eight bytes of SMP_U32 make 2 elements,
        // while an unlisted code falls through to width 1 and makes 8.
        const UINT elementSize = c.type == SMP_I16 || c.type == SMP_U16 ? 2
                                 : c.type == SMP_U32 || c.type == SMP_I32 || c.type == SMP_F32 ? 4
                                 : c.type == SMP_U64 || c.type == SMP_I64 || c.type == SMP_F64 ? 8
                                                                                                 : 1;
        const UINT count = static_cast<UINT>(block.size() / elementSize);
        EXPECT_EQ(0, UTL_SwapSampleBytes(count, c.type, c.swap, block.data())) << c.type;
        EXPECT_EQ(c.out, block) << "type " << c.type << " swap " << c.swap;
    }
}

TEST(ByteOrder, SwapOnlyTouchesCountElements) {
    Bytes block = {1, 2, 3, 4, 5, 6};
    // Two 16-bit elements cover four bytes, so 5 and 6 must stay in place.
    EXPECT_EQ(0, UTL_SwapSampleBytes(2, SMP_U16, 1, block.data()));
    EXPECT_EQ((Bytes{2, 1, 4, 3, 5, 6}), block);
    EXPECT_EQ(-1, UTL_SwapSampleBytes(2, SMP_U16, 1, nullptr));
    // A null block is an error even with swap 0, when there would be nothing to reorder.
    EXPECT_EQ(-1, UTL_SwapSampleBytes(2, SMP_U16, 0, nullptr));
}

// Gives the bytes of v in host order, which is the order the converters read. T must be trivially
// copyable for the memcpy to be valid.
template <typename T>
Bytes Raw(T v) {
    Bytes b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

struct ConvertCase {
    const char* what;
    int type;
    Bytes raw;
    // The offset is subtracted before scaling: expected = scale * (raw - offset). For "i16 offset"
    // that is 2 * (100 - 10) = 180, and for "f64 calibrated" -4 * (-2.25 - 0.25) = 10.
    double scale, offset, expected;
};

TEST(ByteOrder, ConvertSamplesTable) {
    const ConvertCase cases[] = {
        {"u8", SMP_U8, {0xFF}, 1, 0, 255},
        {"i8 sign", SMP_I8, {0xFF}, 1, 0, -1},
        {"u16", SMP_U16, {0xFF, 0xFF}, 1, 0, 65535},
        {"i16 sign", SMP_I16, {0xFF, 0xFF}, 1, 0, -1},
        {"i16 scaled", SMP_I16, Raw<int16_t>(-100), 0.01, 0, -1.0},
        {"i16 raw", SMP_I16, Raw<int16_t>(-100), 1, 0, -100},
        {"i16 offset", SMP_I16, Raw<int16_t>(100), 2, 10, 180},
        {"u32", SMP_U32, {0xFF, 0xFF, 0xFF, 0xFF}, 1, 0, 4294967295.0},
        {"i32 sign", SMP_I32, {0xFF, 0xFF, 0xFF, 0xFF}, 1, 0, -1},
        {"u64 top bit", SMP_U64, Bytes(8, 0xFF), 1, 0, 18446744073709551615.0},
        {"u64 2^63", SMP_U64, Raw<uint64_t>(1ull << 63), 1, 0, 9223372036854775808.0},
        {"u64 small", SMP_U64, Raw<uint64_t>(12345), 1, 0, 12345},
        {"i64 sign", SMP_I64, Bytes(8, 0xFF), 1, 0, -1},
        {"f32", SMP_F32, Raw<float>(1.5f), 1, 0, 1.5},
        {"f64", SMP_F64, Raw<double>(-2.25), 1, 0, -2.25},
        {"f64 calibrated", SMP_F64, Raw<double>(-2.25), -4, 0.25, 10},
        {"unlisted code", 9, {0xFE}, 1, 0, 254},
        {"code above 11", 40, {0x80}, 1, 0, 128},
    };
    for (const auto& c : cases) {
        // Frames are packed: start the element at an odd address.
        Bytes block(1, 0xAA);
        block.insert(block.end(), c.raw.begin(), c.raw.end());
        // No row expects -12345, so a call that returns 0 without writing its result still fails.
        double out = -12345;
        EXPECT_EQ(0, UTL_ConvertSamples(1, c.type, block.data() + 1, c.scale, c.offset, &out)) << c.what;
        EXPECT_DOUBLE_EQ(c.expected, out) << c.what;
        double one = -12345;
        EXPECT_EQ(0, UTL_ConvertSample(0, c.type, block.data() + 1, c.scale, c.offset, &one)) << c.what;
        EXPECT_DOUBLE_EQ(c.expected, one) << c.what;
    }
}

TEST(ByteOrder, U64AllOnesIsNotMinusOne) {
    const Bytes block(8, 0xFF);
    double out = 0;
    ASSERT_EQ(0, UTL_ConvertSamples(1, SMP_U64, block.data(), 1, 0, &out));
    // Neighbouring doubles near 2^64 lie thousands apart, so the tolerance of 1e4 spans only a few
    // steps, while a signed reading would give -1.
    EXPECT_NEAR(1.8446744073709552e19, out, 1e4);
    EXPECT_GT(out, 0);
}

TEST(ByteOrder, BigEndianBlockSwappedThenConverted) {
    // Two big-endian signed 16-bit samples: -100 and 258.
    Bytes block = {0xFF, 0x9C, 0x01, 0x02};
    // After the swap the bytes are 9C FF 02 01, which read as -100 and 258; the scale of 0.5 makes
    // them -50 and 129.
    ASSERT_EQ(0, UTL_SwapSampleBytes(2, SMP_I16, 1, block.data()));
    double out[2] = {};
    ASSERT_EQ(0, UTL_ConvertSamples(2, SMP_I16, block.data(), 0.5, 0, out));
    EXPECT_DOUBLE_EQ(-50, out[0]);
    EXPECT_DOUBLE_EQ(129, out[1]);

    // Big-endian 32-bit float 1.0 = 3F 80 00 00.
    Bytes f = {0x3F, 0x80, 0x00, 0x00};
    ASSERT_EQ(0, UTL_SwapSampleBytes(1, SMP_F32, 1, f.data()));
    double one = 0;
    ASSERT_EQ(0, UTL_ConvertSamples(1, SMP_F32, f.data(), 1, 0, &one));
    EXPECT_EQ(1.0, one);
}

TEST(ByteOrder, ConvertSampleByIndexAndArguments) {
    const int32_t values[] = {7, -8, 9};
    double out = 0;
    EXPECT_EQ(0, UTL_ConvertSample(1, SMP_I32, values, 3, 1, &out));
    // Index 1 picks -8, and 3 * (-8 - 1) = -27.
    EXPECT_DOUBLE_EQ(-27, out);
    // The single-sample call accepts a null output and still returns 0; the array call below
    // returns -1 for one.
    EXPECT_EQ(0, UTL_ConvertSample(2, SMP_I32, values, 1, 0, nullptr));
    EXPECT_EQ(-1, UTL_ConvertSample(0, SMP_I32, nullptr, 1, 0, &out));

    double many[3] = {};
    EXPECT_EQ(-1, UTL_ConvertSamples(3, SMP_I32, nullptr, 1, 0, many));
    EXPECT_EQ(-1, UTL_ConvertSamples(3, SMP_I32, values, 1, 0, nullptr));
    double untouched = 42;
    // A count of zero succeeds and writes nothing, not even the first output.
    EXPECT_EQ(0, UTL_ConvertSamples(0, SMP_I32, values, 2, 1, &untouched));
    EXPECT_EQ(42, untouched);
    EXPECT_EQ(0, UTL_ConvertSamples(3, SMP_I32, values, 1, 0, many));
    EXPECT_EQ(7, many[0]);
    EXPECT_EQ(-8, many[1]);
    EXPECT_EQ(9, many[2]);
}

TEST(ByteOrder, ByteSwap32) {
    EXPECT_EQ(0x78563412u, UTL_ByteSwap32(0x12345678u));
    EXPECT_EQ(0x000000FFu, UTL_ByteSwap32(0xFF000000u));
    EXPECT_EQ(0u, UTL_ByteSwap32(0u));
}

struct ChecksumCase {
    std::string bytes;
    // Kept apart from the length of bytes so that a row can ask for 0 or 256 over the same nine
    // characters.
    UINT count;
    WORD expected;
};

TEST(ByteOrder, Checksum16Table) {
    const ChecksumCase cases[] = {
        {"123456789", 9, 0xBBEC},  // the Modbus CRC-16 of this text is 0x4B37
        {std::string(1, '\0'), 1, 0xC03E},
        {"\x01\x02", 2, 0x1940},
        {"123456789", 0, 0xFFFF},
        {"123456789", 256, 0xFFFF},  // only the low byte of the count counts
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const auto& c = cases[i];
        // Rows are reported by index, since the text repeats between rows and one holds a NUL.
        EXPECT_EQ(c.expected, UTL_Checksum16(reinterpret_cast<const BYTE*>(c.bytes.data()), c.count)) << i;
    }
    // 257 processes one byte, as 1 does.
    const BYTE b[] = {1, 2};
    EXPECT_EQ(UTL_Checksum16(b, 1), UTL_Checksum16(b, 257));
    // Null data gives 0xFFFF, the same result as a count of zero, rather than an error code.
    EXPECT_EQ(0xFFFF, UTL_Checksum16(nullptr, 5));
}

}  // namespace
