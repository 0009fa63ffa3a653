// What the MOLA pages send and name without a window: the F mode switch
// with its answers told apart, and the fields of the dynamic signal names.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "drivers/ccd/mola.h"
#include "drivers/ccd/mola_test_util.h"
#include "drivers/kit/driver_fixture.h"
#include "platform/core/winerror.h"
#include "sim/ccd/ccd_sim.h"

namespace {

class MolaPagesLink : public molatest::PolledMola {
protected:
    void SetUp() override {
        PolledMola::SetUp();
        StartMola(0);
    }
};

struct FModeCase {
    const char* name;
    int on;
    const char* fault;  // the reply instead of the simulator's own; null: its own
    bool refuse;
    int result, state;
};

TEST_F(MolaPagesLink, TheFModeAnswerIsToldApart) {
    const FModeCase cases[] = {
        {"on", 1, nullptr, false, 0, 1},
        {"off", 0, nullptr, false, 0, 0},
        {"refused", 1, nullptr, true, 1, -1},
        {"refusal inside another text", 1, "MFwTMFwERR", false, 1, -1},
        {"a trailing blank", 1, "MFwT ", false, 2, -1},
        {"other letters", 0, "MFrF", false, 2, -1},
    };
    for (const FModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim->ClearFaults();
        if (c.refuse) sim->SetFault("#MFw", vsim::DollarFault::Refused());
        if (c.fault) sim->SetFault("#MFw", vsim::DollarFault::Answer(c.fault));
        int state = -1;
        EXPECT_EQ(MOLA_CmdMFwChecked(dev, c.on, &state), c.result);
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(sim->Commands().back(), c.on ? "#MFwT" : "#MFwF");
    }
    EXPECT_EQ(MOLA_CmdMFwChecked(dev, 1, nullptr), 2);  // the last fault still holds; no state asked
    EXPECT_EQ(MOLA_CmdMFwChecked(nullptr, 1, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(MolaPagesLink, SignalNameFieldsByKind) {
    dev->params[2].val.d = 254;
    dev->params[5].val.d = 280.4;
    static const wchar_t kId[] = L"MOLA18\0DAD400-4\0" L"1.60\0" L"0042\0";
    std::memcpy(dev->id, kId, sizeof kId);
    struct Case {
        int channel, kind;
        uint32_t dFunction;
        const wchar_t* text;
        int result;
    };
    const Case cases[] = {
        {0, 0, 0, L"A", 1},       {3, 0, 0, L"D", 1},         {0, 1, 0, L"254nm", 1}, {3, 1, 0, L"280nm", 1},
        {3, 1, 1, L"A+B", 1},     {0, 1, 1, L"254nm", 1},     {1, 2, 0, L"MOLA18", 1}, {2, 3, 0, L"0042", 1},
        {4, 0, 0, L"", 0},        {0, 4, 0, L"", 0},          {-1, 0, 0, L"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channel << "/" << c.kind);
        dev->params[15].val.u = c.dFunction;
        wchar_t buffer[32] = L"";
        EXPECT_EQ(MOLA_SignalNameField(dev, c.channel, c.kind, buffer, 32), c.result);
        EXPECT_STREQ(buffer, c.text);
    }
    // The device's label when it has one; the buffer always ends.
    wchar_t small[4] = L"";
    EXPECT_EQ(MOLA_SignalNameField(dev, 0, 2, small, 4), 1);
    EXPECT_STREQ(small, L"MOL");
    EXPECT_EQ(MOLA_SignalNameField(dev, 0, 0, nullptr, 4), 0);
    // The default format of the names: "Abs {wl}", and "Abs A+B" for D.
    DEV_BuildSignals(dev);
    ASSERT_GE(dev->signalCount, 4);
    dev->dnUse = 1;
    dev->dnFormat[0] = 0;
    dev->params[15].val.u = 1;
    EXPECT_EQ(MOLA_UpdateSignalNames(dev), 1);
    EXPECT_STREQ(dev->signals[0].label, L"Abs 254nm");
    EXPECT_STREQ(dev->signals[3].label, L"Abs A+B");
}

}  // namespace
