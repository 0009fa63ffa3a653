// The SKD3070 driver against the simulated detector: two-byte commands,
// four-character readings.
#include <gtest/gtest.h>

#include <cwchar>

#include "devices/comm_link.h"
#include "devices/device_lifecycle.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_test_util.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"

namespace {

using dollartest::DriverTest;
using vsim::DollarFault;
using Cmds = std::vector<std::string>;

// Runs each test on a device built by SKD3070_Create and wired to the simulated detector. A test
// sets what the detector measures or how it answers, calls the driver, mostly through dev->ops,
// then compares the result code, the single record Param(0) and the commands received.
class Skd3070Test : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        Start("SKD3070", SKD3070_Create);
    }
    // Returns the driver's result code, not the reading. The reading and its time come back
    // through the pointers, which may be null when a test looks only at the record or the traffic.
    int Measure(double* value = nullptr, double* time = nullptr) {
        return dev->ops.OpGetSignal(dev, 1, 0, value, time, nullptr);
    }
};

TEST_F(Skd3070Test, CreateSetsTheLinkAndTheOneRecord) {
    EXPECT_EQ(dev->link.baud, 2400u);
    EXPECT_EQ(dev->link.timeout, 400u);
    EXPECT_EQ(dev->link.retries, 0u);
    EXPECT_EQ(dev->link.terminator, 13u);
    EXPECT_EQ(dev->paramCount, 1);
    EXPECT_EQ(dev->actionCount, 0);
    EXPECT_EQ(Param(0).flags, 0xB00u);
    EXPECT_EQ(Param(0).type, static_cast<uint32_t>(DVT_DOUBLE));
    EXPECT_STREQ(Param(0).unit, L"mAU");
    EXPECT_EQ(dev->interval, 100);
    EXPECT_EQ(dev->ops.OpAutozero, nullptr);
    EXPECT_EQ(dev->ops.OpWrite(dev, 0, nullptr), 1);
    EXPECT_EQ(dev->ops.OpAction(dev, 0), 0);
    EXPECT_EQ(SKD3070_Create(nullptr, 0), ERROR_INVALID_HANDLE);
    DeviceInfo info{};
    // Info reports success as 1 and a missing output structure as 0, unlike the measuring calls,
    // where 0 is success.
    EXPECT_EQ(SKD3070_Info(nullptr, nullptr), 0);
    ASSERT_EQ(SKD3070_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"SKD3070");
    EXPECT_STREQ(info.version, L"2.2");
}

TEST_F(Skd3070Test, ReadingsAreFourCharactersInMau) {
    sim->Set("absorbance", 123);
    // Both start at -1, so an output the driver left untouched would fail the checks below.
    double value = -1, time = -1;
    const double before = CLK_NowMs();
    EXPECT_EQ(Measure(&value, &time), 0);
    EXPECT_EQ(value, 123);
    EXPECT_GE(time, before);
    EXPECT_LE(time, CLK_NowMs());
    EXPECT_EQ(sim->Received(), "$D") << "two bytes, no CR";

    struct Case {
        const char* reply;
        int result;
        // The order matters, because a rejected reply must leave the previous value in place: "12"
        // and "12345" have the wrong length, give 2 and still show the -12 of the row before.
        // "+999" then shows that the next good reply clears the status.
        double value;
    } cases[] = {{"0123", 0, 123}, {"-012", 0, -12}, {"12", 2, -12}, {"12345", 2, -12}, {"+999", 0, 999}};
    for (const Case& c : cases) {
        sim->SetFault("$D", DollarFault::Answer(c.reply).Times(1));
        EXPECT_EQ(Measure(&value), c.result) << c.reply;
        EXPECT_EQ(Param(0).status, static_cast<uint32_t>(c.result)) << c.reply;
        EXPECT_EQ(value, c.value) << c.reply;
    }
}

TEST_F(Skd3070Test, SilenceKeepsValueAndStatusMovesTheTime) {
    sim->Set("absorbance", 50);
    // A good reading first, so that there is a value of 50 and a status of 0 for the silence to
    // keep.
    ASSERT_EQ(Measure(), 0);
    sim->SetFault("$D", DollarFault::Silent());
    sim->HideSilences();
    const double t0 = CLK_NowMs();
    double value = 0, time = 0;
    EXPECT_EQ(Measure(&value, &time), 1460);
    const double t1 = CLK_NowMs();
    EXPECT_EQ(value, 50);
    // The timeout shows in the return value and the link's error count but is not stored in the
    // record, so a caller that looks only at the status would miss it.
    EXPECT_EQ(Param(0).status, 0u);
    EXPECT_GE(time, t0 + COM_ReplyTimeout(dev->link.timeout) / 2.0) << "the midpoint of the wait";
    EXPECT_LE(time, t1);
    EXPECT_EQ(dev->link.errors, 1u);
    // One command from the good reading and one from the silent one.
    EXPECT_EQ(Commands().size(), 2u) << "no retry";
}

TEST_F(Skd3070Test, IdentificationNeedsTwoFourDigitAnswers) {
    wchar_t model[64], second[64], firmware[64], serial[64];
    ASSERT_EQ(SKD3070_Identify(dev, model, second, firmware, serial), 1);
    EXPECT_STREQ(model, L"SKD3070");
    EXPECT_STREQ(second, L"n/a");
    EXPECT_STREQ(firmware, L"n/a");
    EXPECT_STREQ(serial, L"n/a");
    EXPECT_EQ(sim->Received(), "$D$D");

    // Skip(1) lets the first query be answered normally, so the bad reply meets the second: it has
    // four characters, but one is a letter.
    sim->SetFault("$D", DollarFault::Answer("12a4").Skip(1).Times(1));
    EXPECT_EQ(SKD3070_Identify(dev, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->id[0], 0);
    sim->SetFault("$D", DollarFault::Silent().Times(1));
    EXPECT_EQ(SKD3070_Identify(dev, nullptr, nullptr, nullptr, nullptr), 0);
    // A null device gives a nonzero error code, so success has to be tested as equal to 1, not as
    // nonzero.
    EXPECT_EQ(SKD3070_Identify(nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(Skd3070Test, InitIdentifiesThenStopsAutomaticOutput) {
    DeviceProgress progress{1, 0, nullptr};
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(progress.percent, 100);
    // Waits until the simulator has taken in the third command; the return of OpInit alone is not
    // relied on for that.
    ASSERT_TRUE(sim->WaitForCommands(3));
    EXPECT_EQ(Commands(), (Cmds{"$D", "$D", "$E"}));
    EXPECT_EQ(sim->Int("stops"), 1);
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    EXPECT_EQ(Commands().size(), 3u) << "nothing sent on deinitiation";

    sim->SetFault("$D", DollarFault::Silent());
    // Identification reports failure as 0, which is success for OpInit, so initiation has to turn
    // it into an error code of its own.
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), ERROR_FILE_INVALID);
}

TEST_F(Skd3070Test, ReadTakesOnlyTheLow16BitsOfIndexZero) {
    sim->Set("absorbance", 7);
    EXPECT_EQ(dev->ops.OpRead(dev, 1), 1);
    EXPECT_TRUE(Commands().empty());
    // 0x10000 has zero in its low 16 bits and so reads record 0, while index 1 above is turned
    // down before anything is sent.
    EXPECT_EQ(dev->ops.OpRead(dev, 0x10000), 0);
    EXPECT_EQ(Param(0).val.d, 7);
    EXPECT_EQ(SKD3070_Read(nullptr, 0), 1);
    EXPECT_EQ(SKD3070_GetSignal(nullptr, 1, 0, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(Skd3070Test, CommunicationLogShowsEachExchange) {
    sim->Set("absorbance", 42);
    ASSERT_EQ(Measure(), 0);
    const auto records = LogRecords();
    ASSERT_EQ(records.size(), 1u);
    // Guards the field accesses below, the highest of which is index 6.
    ASSERT_GE(records[0].size(), 7u);
    EXPECT_EQ(records[0][3], "COM3/2400");
    EXPECT_EQ(records[0][4], "wri");
    EXPECT_EQ(records[0][5], "$D");
    EXPECT_EQ(records[0][6], "0042");
}

}  // namespace
