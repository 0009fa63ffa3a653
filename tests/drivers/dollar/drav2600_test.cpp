// The DRAV2600 detector driver (the MORVELIN's twin) against its simulator.
// The simulator numbers its models the other way round: its model 0 is the
// 800 nm unit, which this driver calls Type 1.
#include <gtest/gtest.h>

#include <algorithm>

#include "devices/device_lifecycle.h"
#include "devices/device_signals.h"
#include "devices/driver_registry.h"
#include "drivers/common/drv_clock.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_test_util.h"
#include "platform/core/winerror.h"

namespace {

using dollartest::DriverTest;
using vsim::DollarFault;
using Cmds = std::vector<std::string>;

// Calls the driver's operations on a simulated detector and compares the results returned, the
// parameter records left in dev and the commands the simulator framed. The enumerators are
// positions in dev->params, so their order must match the driver's own table; a shifted entry
// would make a test touch another record. SetUp gives each test a fresh simulator and context; the
// test then shapes the unit with sim->Set and the driver's choices with SetFlag. The command list
// grows through a test, so later steps note its size first and look at what follows.
enum {
    TYPE = 0, LAMP, SEC_CONTROL, SEC_LAMP, SOUND, DRIFT, FILTER, WAVELENGTH, AO_OFFSET, STATUS, ERROR_CODE,
    LIFETIME, CONTROL, ABS, SAMPLE, REFERENCE, T_EABS, I_REMOTE, I_LAMP, I_MABS, I_AZERO, I_AZDELAY, D_LAMP,
    D_LOCAL, PARAM_COUNT
};

class Drav2600Test : public DriverTest {
protected:
    // The base goes first, so that the reply time scale is in place before Start creates the
    // context and opens its port.
    void SetUp() override {
        DriverTest::SetUp();
        Start("DRAV2600", DRAV2600_Create);
    }
    int Read(int index) { return dev->ops.OpRead(dev, index); }
    // A start beyond the end is clamped to the size and gives an empty list instead of an iterator
    // out of range.
    Cmds Since(size_t from) {
        const Cmds c = Commands();
        return Cmds(c.begin() + static_cast<long>(std::min(from, c.size())), c.end());
    }
    // The 600 nm unit, without the secondary lamp.
    void SmallUnit() {
        // Both sides must change together: the simulator's model decides its replies, while TYPE
        // is the driver's own record of the model.
        sim->Set("model", 1);
        SetFlag(TYPE, 0);
    }
    DeviceProgress progress{1, 0, nullptr};
};

TEST_F(Drav2600Test, TablesOfTheTwin) {
    EXPECT_EQ(dev->paramCount, PARAM_COUNT);
    EXPECT_EQ(dev->actionCount, 8);
    EXPECT_STREQ(Param(WAVELENGTH).label, L"Wavelength");
    EXPECT_EQ(Param(WAVELENGTH).flags, 0x388Bu);
    EXPECT_EQ(Param(WAVELENGTH).val.d, 254.0);
    EXPECT_EQ(Param(WAVELENGTH).min.d, 190.0);
    EXPECT_STREQ(Param(AO_OFFSET).label, L"AO offset");
    EXPECT_EQ(Param(AO_OFFSET).flags, 0x20388Bu);
    EXPECT_EQ(Param(AO_OFFSET).min.d, -50.0);
    EXPECT_EQ(Param(TYPE).flags, 0x1u);
    EXPECT_STREQ(Param(TYPE).guid, L"DRAV2600");
    EXPECT_EQ(Param(SAMPLE).flags, 0x100001u);
    EXPECT_EQ(Param(REFERENCE).flags, 0x100001u);
    ASSERT_EQ(dev->signalCount, 1);
    // The one signal is tied to its record by index, so moving ABS in the table means changing the
    // signal too.
    EXPECT_EQ(dev->signals[0].pidx, ABS);
    EXPECT_EQ(dev->ops.OpEvent, nullptr);
    DeviceInfo info{};
    ASSERT_EQ(DRAV2600_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"DRAV2600");
    EXPECT_STREQ(info.version, L"2.6");
    EXPECT_STREQ(info.title, L"HPLC Detector DRAV 2600");
    ASSERT_NE(info.description, nullptr);
    EXPECT_STREQ(info.description, L"");
    EXPECT_STREQ(info.maker, L"Corvane");
    EXPECT_STREQ(info.category, DEV_CATEGORY_INTERNAL);
    EXPECT_EQ(info.flags, 1u);
}

// The cases fit a search of the whole reply: "800" anywhere gives 1, even in the serial number
// behind a 600; otherwise "600" gives 0, also inside "2600"; a reply with neither gives 1.
TEST_F(Drav2600Test, IdentificationTakesTheModelFromTheRange) {
    struct Case {
        const char* reply;
        uint32_t type;
    } cases[] = {{"$DRAV-800-SW1.0-SN12", 1}, {"$DRAV-600-SW1.0-SN12", 0}, {"$DRAV-X-SW1.0-SN12", 1},
                 {"$DRAV", 1},                {"$DRAV-2600-SW1.0-SN12", 0}, {"$DRAV-600-SW1.0-SN800", 1}};
    for (const Case& c : cases) {
        sim->SetFault("$?IT", DollarFault::Answer(c.reply));
        // No reply leads to 5, so a 5 still there afterwards shows that the record was not
        // written.
        SetFlag(TYPE, 5);
        wchar_t model[64], second[64];
        ASSERT_EQ(DRAV2600_Identify(dev, model, second, nullptr, nullptr), 1) << c.reply;
        EXPECT_STREQ(model, L"DRAV");
        EXPECT_EQ(Param(TYPE).val.u, 5u) << "a search leaves the model alone";
        // Without output buffers the call is for the device itself and stores the model; the call
        // above, with a buffer, only reports.
        ASSERT_EQ(DRAV2600_Identify(dev, nullptr, nullptr, nullptr, nullptr), 1);
        EXPECT_EQ(Param(TYPE).val.u, c.type) << c.reply;
    }
    // Even the twin's identity is refused, and initiation then ends with an error of its own.
    sim->SetFault("$?IT", DollarFault::Answer("$MORVELIN-A-SW1.0"));
    EXPECT_EQ(DRAV2600_Identify(dev, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), ERROR_FILE_INVALID);
}

TEST_F(Drav2600Test, ValidationFollowsTheTakenModel) {
    SmallUnit();
    SetFlag(I_REMOTE, 0);
    // Deliberately the wrong model for this unit: initiation has to replace it with 0 from the
    // reply.
    SetFlag(TYPE, 1);
    ASSERT_EQ(dev->ops.OpInit(dev, &progress), 0) << "either model is accepted";
    EXPECT_EQ(Param(TYPE).val.u, 0u);
    EXPECT_EQ(DRAV2600_Validate(dev, -1), 1);
    EXPECT_EQ(Param(WAVELENGTH).max.d, 600.0);
    const size_t n = Commands().size();
    EXPECT_EQ(Read(SEC_CONTROL), 0);
    EXPECT_EQ(Read(SEC_LAMP), 0);
    EXPECT_EQ(Write(SEC_LAMP, 1), 0);
    EXPECT_EQ(Commands().size(), n) << "no secondary-lamp traffic for the small unit";

    // Only the record changes here while the simulator stays the small unit, so the new limit of
    // 800 comes from TYPE alone.
    SetFlag(TYPE, 1);
    EXPECT_EQ(DRAV2600_Validate(dev, -1), 1);
    EXPECT_EQ(Param(WAVELENGTH).max.d, 800.0);
    SetFlag(SEC_CONTROL, 0);
    SetFlag(SEC_LAMP, 0);
    // Index 3 is SEC_LAMP. At 450 nm with SEC_CONTROL 0, validation turns its value from 0 to 1,
    // but only once LAMP is 1.
    dev->params[WAVELENGTH].val.d = 450.0;
    SetFlag(LAMP, 0);
    DRAV2600_Validate(dev, 3);
    EXPECT_EQ(Param(SEC_LAMP).val.u, 0u) << "only while the lamp burns";
    SetFlag(LAMP, 1);
    DRAV2600_Validate(dev, 3);
    EXPECT_EQ(Param(SEC_LAMP).val.u, 1u);
    EXPECT_EQ(DRAV2600_Validate(nullptr, -1), 1);
}

TEST_F(Drav2600Test, RecordsSevenAndEightTradeTheirCommands) {
    sim->Set("control", 1);
    EXPECT_EQ(Write(WAVELENGTH, 450.0), 0);
    EXPECT_EQ(Write(AO_OFFSET, -5.0), 0);
    // The offset travels in hundredths with a sign and four digits: -5.0 becomes -0500. The
    // wavelength goes out as a whole number.
    EXPECT_EQ(sim->Received(), "$WLG450\r$PO-0500\r");
    EXPECT_EQ(Read(WAVELENGTH), 0);
    EXPECT_EQ(Read(AO_OFFSET), 0);
    // The two writes above are commands 0 and 1, so the reads start at 2.
    EXPECT_EQ(Since(2), (Cmds{"$?WLG", "$?AOFS"}));
    EXPECT_EQ(Param(WAVELENGTH).val.d, 450.0);
    EXPECT_NEAR(Param(AO_OFFSET).val.d, -5.0, 1e-9);
    const size_t n = Commands().size();
    EXPECT_EQ(Read(TYPE), 1);
    EXPECT_EQ(Read(T_EABS), 1);
    EXPECT_EQ(Write(TYPE, 1), 1);
    EXPECT_EQ(Write(STATUS, 1), 1);
    // The unchanged count shows that the driver itself turned these calls down, without asking the
    // unit.
    EXPECT_EQ(Commands().size(), n);
    sim->Set("lamp", 2);
    // The signal number makes no difference: each of the three is answered by the same absorbance
    // query.
    for (uint32_t signal : {0u, 1u, 2u}) {
        double value = -1;
        EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, signal, &value, nullptr, nullptr), 0) << signal;
        EXPECT_EQ(Commands().back(), "$?DA") << signal;
    }
}

TEST_F(Drav2600Test, InitSendsTheOffsetAfterTheSecondReadyWait) {
    // Puts the simulator's warm-up and the driver's waits on one clock, so the 300 ms below pass
    // for both.
    FastRuleClock();
    sim->Set("lamp_warmup_ms", 300);
    sim->Set("calib_ms", 300);
    dev->params[AO_OFFSET].val.d = 12.5;
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(progress.percent, 100);
    EXPECT_EQ(Param(TYPE).val.u, 1u) << "the sim's 800 nm unit";
    const Cmds c = Commands();
    const auto offset = std::find(c.begin(), c.end(), "$PO+1250");
    // Stops the test here if the command is missing, since the lines below step back and forth
    // from its position.
    ASSERT_NE(offset, c.end());
    EXPECT_EQ(std::count(c.begin(), c.end(), "$PO+1250"), 1);
    EXPECT_EQ(*(offset - 1), "$?STA") << "right after the second ready wait";
    // With $LSOFF directly before it, the second wait was over after a single $?STA.
    EXPECT_EQ(*(offset - 2), "$LSOFF");
    EXPECT_EQ(*(offset - 3), "$ASON");
    EXPECT_EQ(Cmds(offset + 1, c.end()), Cmds{"$MA"});
    EXPECT_NEAR(sim->Get("offset"), 1250, 1e-9);

    // The small unit with its lamp off: the offset at once, no secondary lamp.
    SmallUnit();
    // The lamp is off in the simulator and in the record alike, so neither a ready wait nor $MA
    // appears in the list; the offset of 12.5 is still set from above.
    SetFlag(I_REMOTE, 0);
    sim->Set("lamp", 0);
    SetFlag(LAMP, 0);
    const size_t n = Commands().size();
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(Since(n), (Cmds{"$?IT", "$?IT", "$PO+1250"}));
}

TEST_F(Drav2600Test, RemotePauseFollowsTheLampStepEvenWithTheLampOn) {
    sim->Set("lamp", 2);
    sim->Set("control", 1);
    SetFlag(I_LAMP, 0);
    FastRuleClock();
    // Measured on the rule clock, because most of each sleep is skipped and real time would show
    // far less than the pause.
    const double t0 = DRV_NowMs();
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_GE(DRV_NowMs() - t0, DRV_Ms(1000));

    SmallUnit();
    SetFlag(D_LAMP, 0);
    const size_t n = Commands().size();
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    // Clearing D_LAMP does not silence the driver: it still asks for $?CTRL and $?L before it
    // sends $SOKB.
    EXPECT_EQ(Since(n), (Cmds{"$?CTRL", "$?L", "$SOKB"})) << "no $ASON for the small unit";
}

}  // namespace
