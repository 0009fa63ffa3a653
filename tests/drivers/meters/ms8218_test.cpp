// The MS8218 driver: frames decoded on bytes of the test's own (the range
// table's corners), then the simulated meter's stream on the test's clock:
// the newest of several waiting frames, a frame joined in the middle, bad
// digits, overload and a meter that sends nothing.
#include <gtest/gtest.h>

#include <string>

#include "drivers/common/drv_stream.h"
#include "devices/comm_port.h"
#include "drivers/dollar/dollar_test_util.h"
#include "drivers/meters/ms8218.h"
#include "platform/core/winerror.h"
#include "sim/meters/ms8218_model.h"

namespace {

enum { STATE = 0, VALUE, UNIT, PARAM_COUNT };

struct FrameCase {
    uint8_t bytes[8];
    int result;
    double value;
    uint32_t unit;
    uint32_t state;
};

TEST(Ms8218Frames, DecodesByFunctionAndRange) {
    const FrameCase cases[] = {
        // DCV, range 1, 01234, negative: -1234 mV.
        {{0xA1, 2, 0x20, 0, 1, 2, 3, 4}, 0, -1234, 2, 2 | 1u << 8},
        // Frequency, range 5, 12345: 1.2345 MHz.
        {{0xA5, 7, 0x10, 1, 2, 3, 4, 5}, 0, 1.2345, 9, 7 | 5u << 8 | 1u << 19},
        // Range 7 of any function: "?" and factor 1.
        {{0xA7, 10, 0, 0, 0, 0, 4, 2}, 0, 42, 0, 10 | 7u << 8},
        // Duty x 10; hold, overload, low battery, relative, max and min.
        {{0xA0, 8 | 0x40 | 0x20, 0x0F, 0, 0, 0, 0, 5}, 0, 50, 10,
         8 | 1u << 16 | 1u << 17 | 1u << 18 | 1u << 20 | 3u << 24},
        // Capacitance, range 5: uF x 0.1; DCA range 1: mA x 1.
        {{0xA5, 12, 0, 9, 9, 9, 9, 9}, 0, 9999.9, 15, 12 | 5u << 8},
        {{0xA1, 21, 0, 0, 0, 1, 0, 0}, 0, 100, 4, 21 | 1u << 8},
        // Bits the frame does not use are ignored.
        {{0xA8 | 0x1, 0x80 | 4, 0xC0, 0, 0, 0, 0, 1}, 0, 0.01, 2, 4 | 1u << 8},
        // A function code the meter has not, and a digit byte above 9.
        {{0xA0, 25, 0, 0, 0, 0, 0, 1}, 1, 0, 0, 0},
        {{0xA0, 2, 0, 0, 0, 10, 0, 1}, 1, 0, 0, 0},
    };
    for (const FrameCase& c : cases) {
        Ms8218Reading r;
        EXPECT_EQ(MS8218_DecodeFrame(c.bytes, &r), c.result) << int(c.bytes[1]);
        if (c.result) continue;
        EXPECT_DOUBLE_EQ(r.value, c.value) << int(c.bytes[1]);
        EXPECT_EQ(r.unit, c.unit) << int(c.bytes[1]);
        EXPECT_EQ(r.state, c.state) << int(c.bytes[1]);
        EXPECT_EQ(r.overload, (c.state >> 17 & 1) != 0);
    }
    EXPECT_STREQ(MS8218_FunctionName(6), L"DCVm+ACmV");
    EXPECT_EQ(MS8218_FunctionName(22), nullptr);
    EXPECT_STREQ(MS8218_UnitText(13), L"MOhm");
    EXPECT_STREQ(MS8218_UnitText(16), L"?");
}

class Ms8218Test : public dollartest::DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        sim = std::make_unique<vsim::DollarSim>(vsim::meters::Ms8218Model());
        sim->UseManualClock(0);
        ASSERT_TRUE(sim->Start());
        Create(MS8218_Create, dollartest::kComPort, sim->path(), true);
        sim->Set("function", 2);
        sim->Set("range", 1);
        sim->Set("auto_range", 1);
        // The meter's first frame falls due one period after its clock
        // first runs: from here on, one frame every 400 ms advanced.
        sim->AdvanceClock(1);
    }
    // n frames of the meter, each showing the next display value.
    void Frames(std::initializer_list<long> displays) {
        for (long d : displays) {
            sim->Set("display", static_cast<double>(d));
            sim->AdvanceClock(400);
        }
        sim->WaitIdle(2000);
        const long sent = sim->Int("frames");
        ASSERT_TRUE(WaitFor([&] { return sim->Int("frames") == sent; }));
    }
    int Read() { return dev->ops.OpRead(dev, VALUE); }
};

TEST_F(Ms8218Test, CreateFollowsTheTables) {
    EXPECT_EQ(dev->paramCount, PARAM_COUNT);
    EXPECT_EQ(dev->actionCount, 0);
    EXPECT_EQ(dev->signalCount, 1);
    EXPECT_EQ(dev->link.baud, 2400u);
    EXPECT_EQ(dev->link.parity, 2u);
    EXPECT_EQ(dev->interval, 400);
    EXPECT_EQ(dev->ops.OpOpen, nullptr) << "the framework's own serial open";
    EXPECT_EQ(dev->ops.OpRead(dev, STATE), 1);
    EXPECT_EQ(Write(VALUE, 1), 1);
}

TEST_F(Ms8218Test, ReadsTheNewestFrameAndIdentifies) {
    Frames({100});
    wchar_t model[64];
    ASSERT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 1);
    EXPECT_STREQ(model, L"MS8218");
    Frames({1, 2, 3});
    // All three frames wait (24 bytes): the newest one is read.
    ASSERT_TRUE(WaitFor([&] {
        DWORD waiting = 0;
        COM_PortInQueue(reinterpret_cast<HANDLE>(dev->link.handle), &waiting);
        return waiting == 24;
    }));
    double value = 0, time = 0;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, &time, nullptr), 0);
    EXPECT_DOUBLE_EQ(value, 3.0) << "two older frames skipped";
    EXPECT_GT(time, 0);
    EXPECT_EQ(DRV_PeekWord(&Param(UNIT)), 2u);
    EXPECT_EQ(DRV_PeekWord(&Param(STATE)), 2u | 1u << 8 | 1u << 19);
    EXPECT_TRUE(sim->Received().empty()) << "the meter is never written to";
}

TEST_F(Ms8218Test, FrameJoinedInTheMiddleIsCompleted) {
    sim->Set("junk_bytes", 5);
    // Five junk bytes and the frame: the first eight bytes read hold the
    // start at position 5, and the three missing bytes follow.
    Frames({4321});
    EXPECT_EQ(Read(), 0);
    EXPECT_DOUBLE_EQ(DRV_PeekValue(&Param(VALUE)), 4321.0);
}

TEST_F(Ms8218Test, BadDigitsOverloadAndSilence) {
    Frames({7});
    ASSERT_EQ(Read(), 0);
    sim->Set("bad_digits", 1);
    Frames({8});
    EXPECT_EQ(Read(), 1);
    EXPECT_DOUBLE_EQ(DRV_PeekValue(&Param(VALUE)), 7.0) << "kept";
    sim->Set("overload", 1);
    Frames({9});
    EXPECT_EQ(Read(), 1);
    EXPECT_DOUBLE_EQ(DRV_PeekValue(&Param(VALUE)), 9.0) << "stored all the same";
    for (int i : {STATE, VALUE, UNIT}) EXPECT_EQ(Param(i).status, 1u) << i;
    // Nothing comes: the link's time-out, and no identification.
    EXPECT_EQ(Read(), ERROR_TIMEOUT);
    EXPECT_EQ(dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->id[0], 0);
    EXPECT_EQ(dev->ops.OpInit(dev, nullptr), ERROR_FILE_INVALID);
}

}  // namespace
