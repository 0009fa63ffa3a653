// The USB A/D converter's frames and identification text, hand-made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <cwchar>
#include <vector>

#include "devices/device_context.h"
#include "drivers/frame/byte_peer.h"
#include "drivers/virtual/acquisition.h"
#include "drivers/virtual/usb_adc.h"
#include "devices/driver_registry.h"

using ftest::Hex;

namespace {

// A data frame with its check byte.
std::string Frame(uint16_t ms, uint8_t state, uint32_t magnitude) {
    std::string f = {'!', static_cast<char>(ms >> 8), static_cast<char>(ms), static_cast<char>(state),
                     static_cast<char>(magnitude >> 16), static_cast<char>(magnitude >> 8), static_cast<char>(magnitude)};
    unsigned sum = 0;
    for (unsigned char c : f) sum += c;
    f.push_back(static_cast<char>(sum));
    return f;
}

// The decoder works in place, so the bytes go into a writable copy. `held` is the byte count on
// entry and, on return, the number of bytes not yet used up, which then stand at the start of the
// buffer. That is why `rest` is taken from the front.
std::vector<G1KFrame> Decode(const std::string& bytes, std::string* rest = nullptr) {
    std::vector<uint8_t> buf(bytes.begin(), bytes.end());
    uint32_t held = static_cast<uint32_t>(buf.size());
    std::vector<G1KFrame> frames;
    G1K_DecodeBuffer(buf.data(), &held, &frames);
    if (rest) rest->assign(reinterpret_cast<char*>(buf.data()), held);
    return frames;
}

}  // namespace

TEST(UsbAdcFrames, DataFrames) {
    const std::string f = Frame(1000, 0x12, 123456);
    // 1000 is 03 E8 and 123456 is 01 E2 40, both high byte first. The seven bytes add up to 0x241,
    // and the check byte left out here is the low byte of that, 0x41.
    EXPECT_EQ(ftest::ToHex(f.substr(0, 7)), "21 03 E8 12 01 E2 40");
    struct Case {
        uint8_t state;
        double mv;
    };
    // The state bits under 0x30 pick the scale: 0 divides the magnitude by 100000 (123456 gives
    // 1.23456), 1 by 10000, and both 2 and 3 by 1000. Bit 0x40 makes the value negative, while bit
    // 0x80 leaves it as it was, as 0x92 against 0x12 shows.
    const Case cases[] = {{0x12, 12.3456}, {0x52, -12.3456}, {0x92, 12.3456}, {0x02, 1.23456}, {0x22, 123.456},
                          {0x32, 123.456}};
    for (const Case& c : cases) {
        const auto frames = Decode(Frame(1000, c.state, 123456));
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_DOUBLE_EQ(frames[0].rawMs, 1000.0);
        EXPECT_NEAR(frames[0].mv, c.mv, 1e-9) << int(c.state);
        EXPECT_EQ(frames[0].state, c.state);
    }
}

TEST(UsbAdcFrames, BadCheckBytesAndCutFrames) {
    std::string bad = Frame(5, 0x12, 1);
    bad[7] = static_cast<char>(bad[7] + 1);
    std::string rest;
    // Noise, a frame with a wrong check byte, a good frame and the first three bytes of another.
    // Only the good one, at 6 ms, may come out. The cut one has to stay in the buffer, since its
    // remaining bytes could come with the next read.
    const auto frames = Decode("xx" + bad + Frame(6, 0x12, 2) + "!\x01\x02", &rest);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_DOUBLE_EQ(frames[0].rawMs, 6.0);
    EXPECT_EQ(rest, std::string("!\x01\x02"));
}

TEST(UsbAdcFrames, SixteenBitMillisecondsAcrossTheWrap) {
    // Raw 65000 is tied to time 10000. Raw 65535 is 535 ms later, and raw 1 counts as 65537 once
    // the counter has wrapped at 65536, so 537 ms later: 10537, just the current time passed in.
    // Without the wrap the step would be -65534 instead of 2.
    StreamClock clock{65000, 10000};
    const double raw[2] = {65535, 1};
    double times[2];
    STC_RebuildTimes(&clock, raw, times, 2, 10537.0, 65536, 100);
    EXPECT_DOUBLE_EQ(times[1] - times[0], 2.0);
    EXPECT_DOUBLE_EQ(times[1], 10537.0);
}

TEST(UsbAdcFrames, IdentificationFrameAndText) {
    // The sum covers the leading "$" and the closing carriage return as well as the text between
    // them.
    std::string frame = "$GANTRO1000-V2-SW1.3-SN0077\r";
    unsigned sum = 0;
    for (unsigned char c : frame) sum += c;
    frame.push_back(static_cast<char>(sum));
    // The data frame takes 8 bytes and "$x" two more, so the true start is at offset 10. The "$"
    // at offset 8 has no valid frame behind it and must be passed over.
    const std::string bytes = Frame(1, 0, 0) + "$x" + frame;
    EXPECT_EQ(G1K_FindIdentity(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size())),
              10);
    std::string damaged = frame;
    damaged.back() = static_cast<char>(damaged.back() + 1);
    EXPECT_EQ(G1K_FindIdentity(reinterpret_cast<const uint8_t*>(damaged.data()),
                               static_cast<uint32_t>(damaged.size())),
              -1);

    // The zeroed context is set up by DEV_InitContext alone, with no driver's create function,
    // which is enough for parsing the text.
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev(
        static_cast<DeviceContext*>(calloc(1, sizeof(DeviceContext))), DEV_Free);
    DEV_InitContext(dev.get());
    wchar_t model[64], second[64], fw[64], sn[64];
    G1K_ParseIdentity(dev.get(), "GANTRO1000-V2-SW1.3-SN0077", model, second, fw, sn);
    EXPECT_STREQ(model, L"GANTRO1000");
    EXPECT_STREQ(second, L"V2");
    EXPECT_STREQ(fw, L"1.3");
    EXPECT_STREQ(sn, L"0077");
    // The same buffers are used again on purpose: the fields absent from the shorter text must
    // replace "1.3" and "0077" with "n/a" rather than leave them standing. The context's own model
    // and serial number follow the latest parse too.
    G1K_ParseIdentity(dev.get(), "GANTRO1000-V2", model, second, fw, sn);
    EXPECT_STREQ(second, L"V2");
    EXPECT_STREQ(fw, L"n/a");
    EXPECT_STREQ(sn, L"n/a");
    EXPECT_STREQ(DEV_GetModel(dev.get()), L"GANTRO1000");
    EXPECT_STREQ(DEV_GetSerial(dev.get()), L"n/a");
}

TEST(AcquisitionDriverTable, ListedAndFoundInTheProgramsTable) {
    // DEV_SetRegistry hands back the table it replaces, which is kept for the last line of the
    // test.
    const DriverRegistryEntry* before = DEV_SetRegistry(DriverRegistry);
    struct Case {
        const wchar_t* id;
        uint32_t kind;
        const wchar_t* category;
    };
    const Case cases[] = {{L"WEZO2800", DEVT_CONVERTER, nullptr},
                          {L"GANTRO1000", DEVT_CONVERTER, nullptr},
                          {L"R-TESTER", DEVT_SYSTEM | DEVT_OTHER, DEV_CATEGORY_INTERNAL}};
    for (const Case& c : cases) {
        DeviceInfo info{};
        ASSERT_NE(DEV_FindDriver(c.id, &info), nullptr) << c.id;
        EXPECT_EQ(info.typeMask, c.kind);
        EXPECT_STREQ(info.maker, L"Tavo");
        if (c.category) {
            EXPECT_STREQ(info.category, c.category);
        } else {
            EXPECT_EQ(info.category, nullptr);
        }
    }
    // The tester is an internal kit: only the internal filter lists it.
    DeviceInfo* infos = nullptr;
    // The extra NUL and the literal's own terminator end the string with two NULs, the usual form
    // of a list of strings.
    const int all = DEV_ListDriverInfos(&infos, DEV_CATEGORY_INTERNAL L"\0");
    bool tester = false;
    for (int i = 0; i < all; ++i) tester |= std::wcscmp(infos[i].id, L"R-TESTER") == 0;
    DEV_FreeInfoArray(&infos);
    EXPECT_TRUE(tester);
    const int plain = DEV_ListDriverInfos(&infos, nullptr);
    for (int i = 0; i < plain; ++i) EXPECT_STRNE(infos[i].id, L"R-TESTER");
    DEV_FreeInfoArray(&infos);
    DEV_SetRegistry(before);
}
