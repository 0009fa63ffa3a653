// The VIRKA gradient pump driver against its simulator: what it does not
// share with the SKP5050 (identification, Type rules, flow scaling).
#include <gtest/gtest.h>

#include <cwchar>

#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_test_util.h"
#include "drivers/dollar/skp.h"
#include "platform/core/winerror.h"

namespace {

using dollartest::DriverTest;
using vsim::DollarFault;
using Cmds = std::vector<std::string>;

// Calls the driver's operations directly and compares the parameter records and the command text
// the simulator received. The Type record links the tests: identification sets it, initiation
// compares it with the connected unit, validation derives the limits from it, and flow conversion
// picks its factor by it. A write of one value sends the whole step record, so the flow test fills
// that record first. Simulator faults with fixed answers stand in for units of other types.
class VirkaTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        Start("VIRKA", VIRKA_Create);
    }
    // The start-up values into the step record, as initiation does.
    void FillStep() {
        for (int i = 0; i < dev->paramCount; ++i)
            if ((Param(i).flags & DPF_ADJUSTABLE) == DPF_ADJUSTABLE) DEV_SavePreset(&dev->params[i]);
        SetFlag(SKP_I_ONLINE, 0);
        ASSERT_EQ(dev->ops.OpInit(dev, nullptr), 0);
        SetFlag(SKP_I_ONLINE, 1);
    }
};

TEST_F(VirkaTest, DescriptionAndRecords) {
    DeviceInfo info{};
    ASSERT_EQ(VIRKA_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"VIRKA");
    EXPECT_STREQ(info.version, L"3.4");
    EXPECT_STREQ(info.title, L"Gradient pump");
    EXPECT_STREQ(info.maker, L"Tavo");
    EXPECT_NE(std::wcsstr(info.description, L"VIRKA 50  \t0.10--50 ml/min\t28 MPa        \tsemipreparative\r\n"),
              nullptr);
    const size_t n = std::wcslen(info.description);
    // The last ten characters are compared up to the terminator, so a trailing line break would
    // shift the text and fail the check.
    EXPECT_STREQ(info.description + n - 10, L"sion 3.03.") << "no line end after the note";
    EXPECT_EQ(VIRKA_Info(nullptr, nullptr), 0);
    EXPECT_EQ(dev->paramCount, SKP_PARAM_COUNT);
    EXPECT_EQ(Param(SKP_COMP).flags, 0x8Bu);
    EXPECT_EQ(Param(SKP_FLOW).val.d, 1.0);
    EXPECT_EQ(Param(SKP_FLOW).max.d, 9.99);
    EXPECT_EQ(Param(SKP_LOW).max.d, 39.5);
    EXPECT_EQ(Param(SKP_HIGH).val.d, 40.0);
    EXPECT_STREQ(Param(SKP_TYPE).guid + 9, L"VIRKA 50");
    EXPECT_EQ(dev->link.timeout, 2000u);
    EXPECT_EQ(dev->link.retries, 1u);
    // Type 5 lies outside the table and gets the limits of Type 0. Type 1 allows the same 28.0 for
    // both pressure limits, while Type 0 keeps the lower one at 39.5 below 40.0.
    struct Case {
        uint32_t type;
        double flow, low, high;
    } cases[] = {{0, 9.99, 39.5, 40.0}, {1, 50.0, 28.0, 28.0}, {2, 100.0, 14.9, 15.0}, {5, 9.99, 39.5, 40.0}};
    for (const Case& c : cases) {
        SetFlag(SKP_TYPE, c.type);
        dev->ops.OpValidate(dev, -1);
        EXPECT_EQ(Param(SKP_FLOW).max.d, c.flow) << c.type;
        EXPECT_EQ(Param(SKP_LOW).max.d, c.low) << c.type;
        EXPECT_EQ(Param(SKP_HIGH).max.d, c.high) << c.type;
    }
}

TEST_F(VirkaTest, IdentificationSetsTheTypeFromTheCodes) {
    struct Case {
        const char* reply;
        uint32_t type;
        const wchar_t *second, *firmware;
    } cases[] = {
        {"$VVIRKA 050  V3.05", 1, L"050", L"3.05"},
        {"$VVIRKA 010  V3.05", 0, L"010", L"3.05"},
        {"$VVIRKA 010", 0, L"010", L"n/a"},
        {"$VVIRKA 100  V3.05", 0, L"100", L"3.05"},
        {"$VVIRKA", 0, L"n/a", L"n/a"},
    };
    for (const Case& c : cases) {
        sim->SetFault("$V", DollarFault::Answer(c.reply));
        // Preset to the opposite of the expected value (0 when 1 is expected, 1 when 0 is), so a
        // driver that leaves the record untouched fails.
        SetFlag(SKP_TYPE, 1 - c.type);
        ASSERT_EQ(dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr), 1) << c.reply;
        EXPECT_EQ(Param(SKP_TYPE).val.u, c.type) << c.reply;
        wchar_t model[64], second[64], firmware[64], serial[64];
        // No reply in the table leads to 7, so finding it afterwards proves that a call with
        // output buffers did not write the Type.
        SetFlag(SKP_TYPE, 7);
        ASSERT_EQ(dev->ops.OpIdentify(dev, model, second, firmware, serial), 1);
        EXPECT_EQ(Param(SKP_TYPE).val.u, 7u) << "a search leaves the Type alone";
        EXPECT_STREQ(model, L"VIRKA");
        EXPECT_STREQ(second, c.second) << c.reply;
        EXPECT_STREQ(firmware, c.firmware) << c.reply;
        EXPECT_STREQ(serial, L"n/a");
    }
    // An answer from another model is no match: identification returns 0, which initiation reports
    // as an invalid file error.
    sim->SetFault("$V", DollarFault::Answer("$V5050.1 V3.3"));
    EXPECT_EQ(dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->ops.OpInit(dev, nullptr), ERROR_FILE_INVALID);
}

// The simulated unit is of type 1. Configured as 0, initiation fails and the record still holds 0,
// so the identified type is compared and not kept; configured as 1, it runs to 100 percent and
// puts the unit on line.
TEST_F(VirkaTest, InitComparesTheIdentifiedType) {
    sim->Set("type", 1);
    SetFlag(SKP_TYPE, 0);
    EXPECT_EQ(dev->ops.OpInit(dev, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Param(SKP_TYPE).val.u, 0u);
    SetFlag(SKP_TYPE, 1);
    DeviceProgress progress{1, 0, nullptr};
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(progress.percent, 100);
    EXPECT_EQ(sim->Int("online"), 1);
    // The configured Type is still 1 here, while code 100 identifies as 0, hence the mismatch.
    sim->SetFault("$V", DollarFault::Answer("$VVIRKA 100  V3.05"));
    EXPECT_EQ(dev->ops.OpInit(dev, nullptr), ERROR_INVALID_PARAMETER) << "no code reads as VIRKA 10";
}

TEST_F(VirkaTest, FlowByTypeInBothDirections) {
    sim->Set("online", 1);
    FillStep();
    EXPECT_EQ(Write(SKP_COMP, 1), 0);
    // On Type 0 the flow is sent in hundredths and the pressure in tenths: 1.0 becomes F100 and
    // 40.0 becomes MAX400.
    EXPECT_EQ(Commands().back(), "$JF100C1MIN000MAX400VB000VC000") << "the defaults on Type 0";
    EXPECT_EQ(Write(SKP_FLOW, 1.23), 0);
    EXPECT_EQ(Commands().back(), "$JF123C1MIN000MAX400VB000VC000");
    // The same F0123 is read by Type: divided by 100 it gives 1.23 for Types 0 and 3, divided by
    // 10 it gives 12.3 for Types 1 and 2.
    struct Case {
        uint32_t type;
        double flow;
    } cases[] = {{0, 1.23}, {1, 12.3}, {2, 12.3}, {3, 1.23}};
    for (const Case& c : cases) {
        SetFlag(SKP_TYPE, c.type);
        sim->SetFault("$M", DollarFault::Answer("$M54 C=1 F0123 P0000 MIN0000 MAX0280 A0100 B0000 C0000").Times(1));
        EXPECT_EQ(dev->ops.OpRead(dev, SKP_FLOW), 0);
        EXPECT_NEAR(Param(SKP_FLOW).val.d, c.flow, 1e-9) << c.type;
    }
    sim->Set("type", 1);
    SetFlag(SKP_TYPE, 1);
    // FillStep left 40.0 in the record, which would go out as MAX400 with the flow; 28.0 gives the
    // MAX280 expected below.
    SKP_Step(dev)->high = 28.0;  // within the VIRKA 50's range
    EXPECT_EQ(Write(SKP_FLOW, 12.3), 0);
    EXPECT_EQ(Commands().back(), "$JF123C1MIN000MAX280VB000VC000");
    SetFlag(SKP_TYPE, 3);
    Write(SKP_FLOW, 1.23);
    // 1.23 times 10 is 12.3, sent as the three digits 012.
    EXPECT_EQ(Commands().back(), "$JF012C1MIN000MAX280VB000VC000") << "above the table the factor is 10";
}

}  // namespace
