// The HVR2010_2100 pump driver (the ZANTO pump's twin) against its simulator.
#include <gtest/gtest.h>

#include "devices/device_lifecycle.h"
#include "devices/driver_registry.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_test_util.h"
#include "platform/core/winerror.h"

namespace {

using dollartest::DriverTest;
using vsim::DollarFault;
using Cmds = std::vector<std::string>;

// Indices into the driver's parameter table, so the order has to follow it. These 13 names cover
// the front of the 16 records.
enum { TYPE, PUMP, COMP, FLOW, LOW, HIGH, STATUS, PURGE, CONTROL, PRESSURE, I_CTRL, I_REMOTE, I_PUMP };

class HvrTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        // The base SetUp comes first; Start then gets the driver's name and its create function,
        // and the tests work on dev and sim.
        Start("HVR2010_2100", HVR_Create);
    }
};

TEST_F(HvrTest, ItsOwnDescriptionTypesAndHighLimit) {
    DeviceInfo info{};
    ASSERT_EQ(HVR_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"HVR2010_2100");
    EXPECT_STREQ(info.version, L"2.5");
    EXPECT_STREQ(info.title, L"HPLC Pump Anal. HVR2010 / Prep. HVR2100");
    EXPECT_STREQ(info.maker, L"Corvane");
    EXPECT_STREQ(info.category, DEV_CATEGORY_INTERNAL);
    EXPECT_EQ(HVR_Info(nullptr, nullptr), 0);
    EXPECT_EQ(dev->paramCount, 16);
    EXPECT_STREQ(Param(TYPE).guid, L"HVR 2010");
    // The choices sit in one buffer, each closed by a null: "HVR 2010" takes 8 characters and its
    // null, so the second starts at 9, and the empty item at 18 ends the list.
    EXPECT_STREQ(Param(TYPE).guid + 9, L"HVR 2100");
    EXPECT_EQ(Param(TYPE).guid[18], 0);
    EXPECT_EQ(Param(HIGH).min.d, 0.0);
    EXPECT_EQ(Param(HIGH).val.d, 40.0);
    EXPECT_EQ(Param(HIGH).max.d, 40.0);
    // Each type brings its own maxima, set by OpValidate. The low limit stays 0.1 below the high
    // one, except for type 1, which has 14.9 against 20. Type 4 gets the same limits as type 0.
    struct Case {
        uint32_t type;
        double flow, low, high;
    } cases[] = {{0, 10, 39.9, 40}, {1, 100, 14.9, 20}, {2, 50, 29.9, 30}, {3, 5, 68.9, 69}, {4, 10, 39.9, 40}};
    for (const Case& c : cases) {
        SetFlag(TYPE, c.type);
        EXPECT_EQ(dev->ops.OpValidate(dev, -1), 1);
        EXPECT_EQ(Param(FLOW).max.d, c.flow) << c.type;
        EXPECT_EQ(Param(LOW).max.d, c.low) << c.type;
        EXPECT_EQ(Param(HIGH).max.d, c.high) << c.type;
    }
}

TEST_F(HvrTest, IdentificationSearchesItsCodesInItsOrder) {
    // The code is looked for anywhere in the reply, "050" ahead of "100": "$HVR-100-SN0505" holds
    // both and gives type 2 because of its serial number. A reply without either code gives 0.
    struct Case {
        const char* reply;
        uint32_t type;
    } cases[] = {
        {"$HVR-100-SW1.0-SN7", 1}, {"$HVR-050-SW1.0-SN7", 2}, {"$HVR-005", 0},
        {"$HVR-250", 0},           {"$HVR-100-SN0505", 2},    {"$HVR", 0},
    };
    for (const Case& c : cases) {
        sim->SetFault("$?IT", DollarFault::Answer(c.reply));
        // Type 3 comes from none of the replies, so a result of 0 must have been written and
        // cannot be what was there before.
        SetFlag(TYPE, 3);
        ASSERT_EQ(HVR_Identify(dev, nullptr, nullptr, nullptr, nullptr), 1) << c.reply;
        EXPECT_EQ(Param(TYPE).val.u, c.type) << c.reply;
    }
    wchar_t model[64], second[64], firmware[64], serial[64];
    sim->SetFault("$?IT", DollarFault::Answer("$HVR-100-SW1.0-SN7"));
    ASSERT_EQ(HVR_Identify(dev, model, second, firmware, serial), 1);
    EXPECT_STREQ(model, L"HVR");
    EXPECT_STREQ(second, L"100");
    EXPECT_STREQ(firmware, L"1.0");
    EXPECT_STREQ(serial, L"7");
    sim->SetFault("$?IT", DollarFault::Answer("$HVR"));
    ASSERT_EQ(HVR_Identify(dev, model, nullptr, nullptr, nullptr), 1);
    EXPECT_STREQ(model, L"HVR");
    sim->SetFault("$?IT", DollarFault::Answer("$ZANTO-100-SW1.0-SN7"));
    // Another family's name fails the identification, and initiation then ends with
    // ERROR_FILE_INVALID and leaves the configured type alone.
    EXPECT_EQ(HVR_Identify(dev, nullptr, nullptr, nullptr, nullptr), 0);
    SetFlag(TYPE, 1);
    EXPECT_EQ(dev->ops.OpInit(dev, nullptr), ERROR_FILE_INVALID);
    EXPECT_EQ(Param(TYPE).val.u, 1u);
}

TEST_F(HvrTest, TheUnlistedModelFailsInitiationWhateverIsConfigured) {
    sim->Set("type", 2);
    // Identification writes the type record, so a mismatch could leave the detected type behind;
    // the check below wants the configured one back after the failure.
    for (uint32_t configured : {0u, 1u}) {
        SetFlag(TYPE, configured);
        EXPECT_EQ(dev->ops.OpInit(dev, nullptr), ERROR_INVALID_PARAMETER) << configured;
        EXPECT_EQ(Param(TYPE).val.u, configured);
    }
    sim->Set("type", 1);
    SetFlag(TYPE, 1);
    SetFlag(I_REMOTE, 0);
    EXPECT_EQ(dev->ops.OpInit(dev, nullptr), 0);
}

TEST_F(HvrTest, FlowStepsByTypeAndWritesWithoutCommandGiveOne) {
    sim->Set("control", 1);
    sim->Set("type", 1);
    SetFlag(TYPE, 1);
    // Type 1 is sent in tenths, type 0 in hundredths, both with four digits: 55.5 becomes "0555"
    // and 5.5 becomes "0550". The type record must therefore be right before a flow is written.
    EXPECT_EQ(Write(FLOW, 55.5), 0);
    sim->Set("type", 0);
    SetFlag(TYPE, 0);
    EXPECT_EQ(Write(FLOW, 5.5), 0);
    EXPECT_EQ(Write(HIGH, 0.0), 0);
    EXPECT_EQ(sim->Received(), "$F0555\r$F0550\r$PH000\r");
    // Reading has to undo the same scale: for type 0 the simulator's 550 is 5.50, where the tenths
    // of type 1 would make it 55.
    EXPECT_EQ(dev->ops.OpRead(dev, FLOW), 0);
    EXPECT_NEAR(Param(FLOW).val.d, 5.5, 1e-9);

    const size_t n = Commands().size();
    // Records without a set command give 1, the same result as a missing value or device below.
    EXPECT_EQ(Write(TYPE, 1), 1);
    EXPECT_EQ(Write(STATUS, 1), 1);
    EXPECT_EQ(Write(I_PUMP, 1), 1);
    ParamValue v{};
    EXPECT_EQ(dev->ops.OpWrite(dev, FLOW, nullptr), 1);
    EXPECT_EQ(dev->ops.OpWrite(nullptr, FLOW, &v), 1);
    EXPECT_EQ(Commands().size(), n) << "nothing sent";
}

}  // namespace
