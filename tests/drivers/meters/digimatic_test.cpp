// The DIGIMATIC indicator: reading replies on text of the test's own, then
// the driver against the simulated interface unit: its own open, the
// identification, readings in mm and in inches, replies that are no
// reading, a silent unit, and the records that send nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/common/drv_stream.h"
#include "devices/device_params.h"
#include "drivers/common/drv_clock.h"
#include "drivers/meters/digimatic.h"
#include "drivers/meters/lab_meter_fixture.h"
#include "platform/core/winerror.h"
#include "sim/meters/digimatic_model.h"

namespace {

// These are positions in the driver's parameter table, so their order must match it; PARAM_COUNT
// is compared with the created device.
enum { MODEL = 0, RESOLUTION, DEFLECTION, STATUS, LOCK, UNLOCK, PARAM_COUNT };

TEST(DigimaticText, Readings) {
    struct Case {
        const char* reply;
        int ok;
        double mm;
    };
    // The place of the decimal point tells the unit: three decimals are millimetres, four are
    // inches. So 01.2345 gives 1.2345 * 25.4 = 31.3563 mm. The prefix 01A, the sign and the exact
    // length are all required, and even a trailing blank spoils a reading.
    const Case cases[] = {
        {"01A+012.345", 1, 12.345}, {"01A+01.2345", 1, 1.2345 * 25.4}, {"01A-000.010", 1, -0.01},
        {"02A+012.345", 0, 0},      {"01B+012.345", 0, 0},             {"01A", 0, 0},  // no reading: not 0
        {"01A+012.3X5", 0, 0},      {"01A+012.345 ", 0, 0},            {"01A012.345", 0, 0},  // garbled, unsigned
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        double mm = -1;
        EXPECT_EQ(DIGIMATIC_ParseReading(c.reply, &mm), c.ok) << c.reply;
        if (c.ok) {
            EXPECT_NEAR(mm, c.mm, 1e-9) << c.reply;
        }
    }
}

class DigimaticTest : public labmeters::MeterTest {
protected:
    void SetUp() override {
        MeterTest::SetUp();
        // The scale is a local that lives until SetUp returns, so it spans Start but not the test
        // bodies.
        drvtest::TimeScale scale(0.1);
        Start(vsim::meters::DigimaticModel(), DIGIMATIC_Create);
    }
};

TEST_F(DigimaticTest, CreateFollowsTheTables) {
    EXPECT_EQ(dev->paramCount, PARAM_COUNT);
    EXPECT_EQ(dev->actionCount, 2);
    EXPECT_EQ(dev->signalCount, 1);
    EXPECT_EQ(dev->link.timeout, 500u);
    EXPECT_EQ(dev->interval, 250);
    DeviceInfo info;
    ASSERT_EQ(dev->ops.OpInfo(nullptr, &info), 1);
    EXPECT_STREQ(info.category, L"TAVO_INTERNAL");
    EXPECT_EQ(dev->ops.OpAction(dev, 0), 0);
    // A result of 1 marks a record that needs no exchange with the unit; a read that fetched a
    // value gives 0, as DEFLECTION does in the next test.
    EXPECT_EQ(dev->ops.OpRead(dev, STATUS), 1);
    for (int record : {RESOLUTION, LOCK, UNLOCK, DEFLECTION}) EXPECT_EQ(Write(record, 1), 1) << record;
    EXPECT_TRUE(Commands().empty()) << "nothing is sent for them";
}

TEST_F(DigimaticTest, IdentifiesAndReads) {
    ASSERT_EQ(dev->ops.OpInit(dev, nullptr), 0);
    // Initialising sends the reading command twice and nothing else.
    EXPECT_EQ(Commands(), (std::vector<std::string>{"1", "1"}));
    wchar_t model[64];
    ASSERT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 1);
    EXPECT_STREQ(model, L"Digimatic");

    sim->Set("mm", 12.345);
    double v = 0, t = 0;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 7, &v, &t, nullptr), 0);
    EXPECT_NEAR(v, 12.345, 1e-9);
    EXPECT_GT(t, 0);
    sim->Set("inch", 1);
    // 31.3563 mm is exactly 1.2345 inches, so a reply with four decimals loses nothing. One step
    // of 0.0001 inch is 0.00254 mm, more than the tolerance allows.
    sim->Set("mm", 31.3563);
    EXPECT_EQ(dev->ops.OpRead(dev, DEFLECTION), 0);
    EXPECT_NEAR(DRV_PeekValue(&Param(DEFLECTION)), 31.3563, 1e-3);

    struct Case {
        const char* name;
        vsim::DollarFault fault;
        int result;
        uint32_t status;
    };
    // A reply that is no reading and a missing reply give different results, but both leave status
    // 2 on the parameter.
    const Case cases[] = {
        {"another channel", vsim::DollarFault::Answer("02A+001.000"), 2, 2},
        {"silent", vsim::DollarFault::Silent(), ERROR_TIMEOUT, 2},
    };
    const double kept = DRV_PeekValue(&Param(DEFLECTION));
    for (const Case& c : cases) {
        sim->SetFault("1", c.fault);
        EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &v, nullptr, nullptr), c.result) << c.name;
        // v still held 12.345 when the loop began, so finding 31.3563 in it shows that a failed
        // call hands out the last good value.
        EXPECT_DOUBLE_EQ(v, kept) << c.name;
        EXPECT_EQ(DRV_PeekStatus(&Param(DEFLECTION)), c.status) << c.name;
    }
    sim->ClearFaults();
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 0, 0, &v, nullptr, nullptr), 0) << "other modes only hand out";
    sim->SetFault("1", vsim::DollarFault::Silent());
    // During initialising, silence is reported as ERROR_FILE_INVALID and not as the time-out a
    // reading gives, and the id is left empty.
    EXPECT_EQ(dev->ops.OpInit(dev, nullptr), ERROR_FILE_INVALID);
    EXPECT_EQ(dev->id[0], L'\0');
}

}  // namespace
