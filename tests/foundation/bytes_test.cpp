#include "foundation/bytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// One pattern read at an odd offset in both orders: the loads must not care
// about alignment and must give the same value on any host.
TEST(Bytes, IntegersAtAnOddOffsetInBothOrders) {
    const uint8_t raw[] = {0xEE, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    const uint8_t* p = raw + 1;
    EXPECT_EQ(LoadLE16(p), 0x0201u);
    EXPECT_EQ(LoadBE16(p), 0x0102u);
    EXPECT_EQ(LoadLE32(p), 0x04030201u);
    EXPECT_EQ(LoadBE32(p), 0x01020304u);
    EXPECT_EQ(LoadLE64(p), 0x0807060504030201ull);
    EXPECT_EQ(LoadBE64(p), 0x0102030405060708ull);
}

TEST(Bytes, StoresWriteExactlyTheirWidth) {
    struct Case {
        void (*store)(uint8_t*);
        int width;
        uint8_t first, last;
    };
    const Case cases[] = {
        {[](uint8_t* p) { StoreLE16(p, 0xA1B2); }, 2, 0xB2, 0xA1},
        {[](uint8_t* p) { StoreBE16(p, 0xA1B2); }, 2, 0xA1, 0xB2},
        {[](uint8_t* p) { StoreLE32(p, 0xA1B2C3D4); }, 4, 0xD4, 0xA1},
        {[](uint8_t* p) { StoreBE32(p, 0xA1B2C3D4); }, 4, 0xA1, 0xD4},
        {[](uint8_t* p) { StoreLE64(p, 0xA1B2C3D4E5F60718ull); }, 8, 0x18, 0xA1},
        {[](uint8_t* p) { StoreBE64(p, 0xA1B2C3D4E5F60718ull); }, 8, 0xA1, 0x18},
    };
    for (const Case& c : cases) {
        uint8_t buf[12];
        std::memset(buf, 0x55, sizeof buf);
        c.store(buf + 1);
        EXPECT_EQ(buf[0], 0x55) << c.width;
        EXPECT_EQ(buf[1], c.first) << c.width;
        EXPECT_EQ(buf[c.width], c.last) << c.width;
        EXPECT_EQ(buf[c.width + 1], 0x55) << c.width;
    }
}

// Known IEEE encodings (1.5f = 3FC00000, -2.25 = C002000000000000) in both
// orders, and round trips that keep a NaN's payload and the sign of zero.
TEST(Bytes, FloatsAreTheirIeeeBitPatterns) {
    const uint8_t singleBE[] = {0x3F, 0xC0, 0x00, 0x00};
    const uint8_t singleLE[] = {0x00, 0x00, 0xC0, 0x3F};
    EXPECT_EQ(LoadBEF32(singleBE), 1.5f);
    EXPECT_EQ(LoadLEF32(singleLE), 1.5f);
    const uint8_t doubleBE[] = {0xC0, 0x02, 0, 0, 0, 0, 0, 0};
    uint8_t doubleLE[8];
    for (int i = 0; i < 8; ++i) doubleLE[i] = doubleBE[7 - i];
    EXPECT_EQ(LoadBEF64(doubleBE), -2.25);
    EXPECT_EQ(LoadLEF64(doubleLE), -2.25);

    uint8_t buf[8];
    StoreBEF32(buf, 1.5f);
    EXPECT_EQ(std::memcmp(buf, singleBE, 4), 0);
    StoreLEF64(buf, -2.25);
    EXPECT_EQ(std::memcmp(buf, doubleLE, 8), 0);

    const uint8_t quietNan[] = {0x7F, 0xC0, 0x12, 0x34};
    EXPECT_TRUE(std::isnan(LoadBEF32(quietNan)));
    StoreBEF32(buf, LoadBEF32(quietNan));
    EXPECT_EQ(std::memcmp(buf, quietNan, 4), 0) << "the payload survives";
    StoreLEF64(buf, -0.0);
    EXPECT_TRUE(std::signbit(LoadLEF64(buf)));
    StoreBEF64(buf, std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isinf(LoadBEF64(buf)));
}

// The loads are constexpr: frame layouts can be checked at compile time.
constexpr uint8_t kHeader[] = {0x34, 0x12};
static_assert(LoadLE16(kHeader) == 0x1234 && LoadBE16(kHeader) == 0x3412);

}  // namespace
