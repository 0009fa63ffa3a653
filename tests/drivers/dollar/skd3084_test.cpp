// The SKD3084 driver against the simulated detector: the status line's
// columns, intensities and display, the toggles sent only when needed, the
// key characters, and the start-up and stop sequences.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <string>

#include "devices/comm_port.h"
#include "devices/device_lifecycle.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_test_util.h"
#include "drivers/dollar/skd3084.h"
#include "platform/core/winerror.h"

namespace {

using dollartest::DriverTest;
using vsim::DollarFault;
using Cmds = std::vector<std::string>;

// A status line as the detector sends it, columns filled in.
std::string StatusLine(const char* state = "READY", const char* absorbance = "00040000", const char* range = "0.64",
                       const char* eff = "087", const char* nm = "0254") {
    // Each put overwrites in place, so the line stays at 80 characters as long as no field runs
    // past column 79. The last field, f1.0, fills 76 to 79 exactly. Where two fields overlap, the
    // one written later wins.
    std::string s(80, ' ');
    auto put = [&](size_t at, const std::string& text) { s.replace(at, text.size(), text); };
    put(0, "$Ml1");
    put(5, std::string("Eff=") + eff);
    put(13, std::string("nm") + nm);
    put(54, "o1s");
    put(57, state);
    put(62, std::string("a") + absorbance);
    // There are four places for the range after the r, columns 72 to 75. A five-character text
    // such as 0.005 loses its last digit to the f written next, so the driver sees 0.00.
    put(71, std::string("r") + range);
    put(76, "f1.0");
    return s;
}

// Read hands back only the driver's result code; values and statuses are looked up afterwards with
// Param. Both are needed, because a result of 0 does not prove that a value changed: a line that
// is too short also gives 0.
class Skd3084Test : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        Start("SKD3084", SKD3084_Create);
    }
    int Read(int index) { return dev->ops.OpRead(dev, index); }
    // The blob is taken as a NUL-terminated string, so a raw NUL inside the text would cut it
    // short here.
    std::string Display() { return static_cast<const char*>(Param(SKD3084_DISPLAY).val.blob.data); }
    DeviceProgress progress{1, 0, nullptr};
};

TEST_F(Skd3084Test, CreateFollowsTheTables) {
    EXPECT_EQ(dev->paramCount, SKD3084_PARAM_COUNT);
    EXPECT_EQ(dev->actionCount, 4);
    EXPECT_EQ(dev->color, 0xFF0000u);
    EXPECT_EQ(dev->interval, 500);
    EXPECT_EQ(dev->panelPeriod1, 1000u);
    EXPECT_EQ(dev->link.timeout, 1000u);
    EXPECT_EQ(Param(SKD3084_DISPLAY).val.blob.len, 128u);
    EXPECT_EQ(Param(SKD3084_I_ONLINE).val.u, 1u);
    EXPECT_EQ(Param(SKD3084_D_BACK).val.u, 1u);
    // 360 is the limit for type 0. Validation moves it to 600 once identification has stored type
    // 1.
    EXPECT_EQ(Param(SKD3084_WAVELENGTH).max.d, 360.0);
    DeviceInfo info{};
    ASSERT_EQ(SKD3084_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.category, DEV_CATEGORY_INTERNAL);
    EXPECT_EQ(SKD3084_Info(nullptr, nullptr), 0);
}

// The absorbance is eight hexadecimal digits read as a signed 32-bit number and divided by 262144:
// 00040000 gives 1.0, FFFFFFFF gives -1/262144 and 80000000 gives -8192. State and range are
// stored as indexes; 1.28 gives range 0, and so does the cut-off text 0.00.
TEST_F(Skd3084Test, StatusLineColumns) {
    struct Case {
        std::string line;
        double absorbance;
        uint32_t state, range;
    } cases[] = {
        {StatusLine(), 1.0, 2, 1},
        {StatusLine("RUNX", "FFFFFFFF", ".005"), -1.0 / 262144, 3, 8},
        {StatusLine("STDBY", "00000000", "0.005"), 0, 0, 0},
        {StatusLine("BUSY", "00010000"), 0.25, 9, 1},
        {StatusLine("ERROR", "80000000", "1.28"), -8192.0, 8, 0},
    };
    for (const Case& c : cases) {
        // The prepared line is good for one query, so each row is used up by its own OpGetSignal
        // call and cannot leak into the next.
        sim->SetFault("$M", DollarFault::Answer(c.line).Times(1));
        double value = 0, time = 0;
        ASSERT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, &time, nullptr), 0) << c.line;
        EXPECT_DOUBLE_EQ(value, c.absorbance) << c.line;
        EXPECT_GT(time, 0);
        EXPECT_EQ(Param(SKD3084_STATUS).val.u, c.state) << c.line;
        EXPECT_EQ(Param(SKD3084_RANGE).val.u, c.range) << c.line;
        EXPECT_EQ(Param(SKD3084_FILTER).val.u, 1u);
        EXPECT_EQ(Param(SKD3084_LAMP).val.u, 1u);
        EXPECT_EQ(Param(SKD3084_LINE).val.u, 1u);
        EXPECT_EQ(Param(SKD3084_WAVELENGTH).val.d, 254.0);
        EXPECT_EQ(Param(SKD3084_EFFECTIVITY).val.d, 87.0);
    }
    // Hash marks instead of digits set the field's status to 1 and leave its old value, here 254,
    // while the read still returns 0. The zero absorbance in this line replaces the -8192 of the
    // last row and is the 0.0 expected further down.
    sim->SetFault("$M", DollarFault::Answer(StatusLine("READY", "00000000", "0.64", "###", "####")).Times(1));
    ASSERT_EQ(Read(SKD3084_WAVELENGTH), 0);
    EXPECT_EQ(Param(SKD3084_WAVELENGTH).status, 1u);
    EXPECT_EQ(Param(SKD3084_WAVELENGTH).val.d, 254.0);
    EXPECT_EQ(Param(SKD3084_EFFECTIVITY).status, 1u);

    // 79 characters: nothing changes but the state's status.
    const double before = Param(SKD3084_ABS).time;
    sim->SetFault("$M", DollarFault::Answer(StatusLine("READY", "00080000").substr(0, 79)).Times(1));
    EXPECT_EQ(Read(SKD3084_ABS), 0);
    EXPECT_EQ(Param(SKD3084_STATUS).status, 2u);
    EXPECT_EQ(Param(SKD3084_ABS).val.d, 0.0);
    EXPECT_EQ(Param(SKD3084_ABS).time, before);
    // 1460 is ERROR_TIMEOUT. One silence is enough to cause it, so this read does not ask again.
    // The next read gets the simulator's own line, which clears the status 2 left by the short
    // one.
    sim->SetFault("$M", DollarFault::Silent().Times(1));
    EXPECT_EQ(Read(SKD3084_ABS), 1460);
    EXPECT_EQ(Read(SKD3084_STATUS), 0);
    EXPECT_EQ(Param(SKD3084_STATUS).status, 0u);
    EXPECT_EQ(Read(SKD3084_TYPE), 1);
    EXPECT_EQ(Read(SKD3084_CHAR), 1);
}

// Each beam is four hexadecimal digits, divided by a gain and then by ten: 1000 is 4096 and gives
// 409.6 at gain 1. The digit after the star selects the gains, and the two beams may differ: code
// 2 divides the reference by 9.947369, while code 1 divides both by 3.20339.
TEST_F(Skd3084Test, IntensitiesAndTheirGain) {
    struct Case {
        const char* reply;
        double sample, reference;
        uint32_t sampleStatus;
    } cases[] = {
        {"$IM1000R2000*0", 409.6, 819.2, 0},
        {"$IM1000R2000*7", 4096 / 31.5 * 0.1, 8192 / 31.5 * 0.1, 0},
        {"$IM1000R2000*1", 4096 / 3.20339 * 0.1, 8192 / 3.20339 * 0.1, 0},
        {"$IM####R2000*2", 4096 / 3.20339 * 0.1, 8192 / 9.947369 * 0.1, 1},
    };
    // The order of the rows matters. The last one has no readable sample, so it expects the sample
    // of the row before, with status 1, next to a fresh reference.
    for (const Case& c : cases) {
        sim->SetFault("$I", DollarFault::Answer(c.reply).Times(1));
        ASSERT_EQ(Read(SKD3084_SAMPLE), 0) << c.reply;
        EXPECT_NEAR(Param(SKD3084_SAMPLE).val.d, c.sample, 1e-9) << c.reply;
        EXPECT_NEAR(Param(SKD3084_REFERENCE).val.d, c.reference, 1e-9) << c.reply;
        EXPECT_EQ(Param(SKD3084_SAMPLE).status, c.sampleStatus) << c.reply;
    }
    sim->SetFault("$I", DollarFault::Answer("$XM1000R2000*0").Times(1));
    EXPECT_EQ(Read(SKD3084_REFERENCE), 0);
    EXPECT_NEAR(Param(SKD3084_REFERENCE).val.d, 8192 / 9.947369 * 0.1, 1e-9) << "another form changes nothing";
    ASSERT_EQ(Read(SKD3084_SAMPLE), 0);
    EXPECT_NEAR(Param(SKD3084_SAMPLE).val.d, 0x1234 / 3.20339 * 0.1, 1e-9) << "the simulated unit's own beams";
}

TEST_F(Skd3084Test, DisplayIsTwoLinesWithNulsShownAsAmpersands) {
    ASSERT_EQ(Read(SKD3084_DISPLAY), 0);
    const std::string shown = Display();
    ASSERT_EQ(shown.size(), 82u);
    EXPECT_EQ(shown.substr(0, 9), "SKD3084.1");
    EXPECT_EQ(shown.substr(40, 2), "\r\n");
    EXPECT_NE(shown.find("Off-Line"), std::string::npos);

    // The reply's first two characters are not part of the text, so index 5 here is column 3 of
    // the display.
    std::string withNul = "$D" + std::string(80, 'y');
    withNul[5] = 0;
    sim->SetFault("$D", DollarFault::Answer(withNul).Times(1));
    ASSERT_EQ(Read(SKD3084_DISPLAY), 0);
    EXPECT_EQ(Param(SKD3084_DISPLAY).status, 0u);
    EXPECT_EQ(Display()[3], '&');

    // A wrong letter and a missing character are both reported through status 2 with a result of
    // 0. Only silence reaches the caller as an error code.
    sim->SetFault("$D", DollarFault::Answer("$E" + std::string(80, 'x')).Times(1));
    EXPECT_EQ(Read(SKD3084_DISPLAY), 0);
    EXPECT_EQ(Param(SKD3084_DISPLAY).status, 2u);
    EXPECT_EQ(Display()[3], '&') << "a rejected reply leaves the text";
    sim->SetFault("$D", DollarFault::Answer("$D" + std::string(79, 'x')).Times(1));
    EXPECT_EQ(Read(SKD3084_DISPLAY), 0);
    EXPECT_EQ(Param(SKD3084_DISPLAY).status, 2u);
    sim->SetFault("$D", DollarFault::Silent().Times(1));
    EXPECT_EQ(Read(SKD3084_DISPLAY), 1460);
}

// $L and $O are toggles: sent to a unit already in the wanted state, they would switch it the
// wrong way. So each write asks for $M first and toggles only on a difference. Commands() returns
// the whole log, which is why the second list repeats the first $M.
TEST_F(Skd3084Test, TogglesAreSentOnlyWhenTheStateDiffers) {
    sim->Set("online", 1);
    sim->Set("lamp", 1);
    sim->Set("lamp_on", 1);
    EXPECT_EQ(Write(SKD3084_LAMP, 1), 0);
    EXPECT_EQ(Commands(), (Cmds{"$M"}));
    EXPECT_EQ(Write(SKD3084_LAMP, 0), 0);
    EXPECT_EQ(Write(SKD3084_LINE, 0), 0);
    EXPECT_EQ(Commands(), (Cmds{"$M", "$M", "$L", "$M", "$O"}));
    EXPECT_EQ(sim->Int("lamp_on"), 0);
    EXPECT_EQ(sim->Int("online"), 0);
    // The unit is off-line by now, so action 1 does get as far as $O. A refusal gives 1 and an
    // answer the driver does not recognise gives 2; the third call meets no fault and succeeds.
    sim->SetFault("$O", DollarFault::Answer("$O$N").Times(1));
    EXPECT_EQ(dev->ops.OpAction(dev, 1), 1);
    sim->SetFault("$O", DollarFault::Answer("$O$YES").Times(1));
    EXPECT_EQ(dev->ops.OpAction(dev, 1), 2);
    EXPECT_EQ(dev->ops.OpAction(dev, 1), 0);
    EXPECT_EQ(sim->Int("online"), 1);
}

TEST_F(Skd3084Test, KeysGoOutAsSingleCharacters) {
    EXPECT_EQ(Write(SKD3084_CHAR, 0x41), 0);
    EXPECT_EQ(dev->ops.OpAction(dev, 3), 0);
    EXPECT_EQ(Write(SKD3084_CHAR, '1'), 0);
    // A key has no reply to wait for, so a write can return before the simulator has read the
    // byte. The comparison has to wait for all three.
    ASSERT_TRUE(sim->WaitForKeys(3));
    EXPECT_EQ(sim->Keys(), "AA1");
    EXPECT_TRUE(Commands().empty());
    ASSERT_EQ(Read(SKD3084_DISPLAY), 0);
    EXPECT_NE(Display().find("Lambda"), std::string::npos) << "the key opened the wavelength menu";
}

TEST_F(Skd3084Test, SettingsWithoutCommandsAnswerOneAndMakeARunReady) {
    ParamValue v{};
    v.d = 280.0;
    EXPECT_EQ(dev->ops.OpWrite(dev, SKD3084_WAVELENGTH, &v), 1);
    EXPECT_TRUE(Commands().empty());
    // Outside a run the write ended with 1 and no traffic. With this flag set the result is still
    // 1, but the driver first puts the detector on-line and lights the lamp, asking for the state
    // before each toggle.
    SetFlag(SKD3084_T_RUN, 1);
    sim->Set("lamp_warmup_ms", 0);
    EXPECT_EQ(Write(SKD3084_RANGE, 2), 1);
    EXPECT_EQ(Commands(), (Cmds{"$M", "$O", "$M", "$L"}));
    EXPECT_EQ(sim->Int("online"), 1);
    EXPECT_EQ(sim->Int("lamp_on"), 1);
}

TEST_F(Skd3084Test, IdentificationSetsTheTypeAndValidateTheLimit) {
    sim->Set("type", 1);
    wchar_t model[64], second[64], firmware[64], serial[64];
    ASSERT_EQ(dev->ops.OpIdentify(dev, model, second, firmware, serial), 1);
    EXPECT_STREQ(model, L"SKD3084");
    EXPECT_STREQ(second, L"2");
    EXPECT_STREQ(firmware, L"1.30");
    EXPECT_STREQ(serial, L"n/a");
    EXPECT_EQ(Param(SKD3084_TYPE).val.u, 0u) << "a caller wanting the second field leaves the type";
    // This call has to come before OpValidate: it stores type 1, from which validation derives the
    // 600 limit.
    ASSERT_EQ(dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(Param(SKD3084_TYPE).val.u, 1u);
    EXPECT_EQ(dev->ops.OpValidate(dev, -1), 1);
    EXPECT_EQ(Param(SKD3084_WAVELENGTH).max.d, 600.0);
    sim->SetFault("$V", DollarFault::Answer("$V3084.1 V1.0"));
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 0);
    // A failed identification empties the id, so the name from the earlier success does not
    // linger.
    EXPECT_EQ(dev->id[0], 0);
}

TEST_F(Skd3084Test, InitBringsTheDetectorOnLineLightsTheLampAndLeavesMenus) {
    SetFlag(SKD3084_I_LAMP, 1);
    sim->Set("lamp_warmup_ms", 600);
    ASSERT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(progress.percent, 100);
    const Cmds c = Commands();
    // The number of closing $M polls depends on how long the lamp takes to warm up, so only the
    // first seven commands are compared exactly. This check also keeps begin() + 7 inside the
    // vector.
    ASSERT_GE(c.size(), 8u);
    EXPECT_EQ(Cmds(c.begin(), c.begin() + 7), (Cmds{"$V", "$V", "$M", "$M", "$O", "$M", "$L"}));
    for (size_t i = 7; i < c.size(); ++i) EXPECT_EQ(c[i], "$M");
    ASSERT_TRUE(sim->WaitForKeys(3));
    EXPECT_EQ(sim->Keys(), "AAA");
    // The start-up stores the line state it found, 0 for off-line, before switching. The $O that
    // ends the stop sequence below returns the unit to that state.
    EXPECT_EQ(Param(SKD3084_I_LINE).val.u, 0u);
    EXPECT_EQ(sim->Int("lamp"), 1);

    SetFlag(SKD3084_D_LAMP, 1);
    const size_t before = c.size();
    ASSERT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    const Cmds all = Commands();
    EXPECT_EQ(Cmds(all.begin() + static_cast<long>(before), all.end()),
              (Cmds{"$M", "$M", "$M", "$L", "$M", "$O"}));
    EXPECT_EQ(sim->Int("online"), 0) << "control goes back to where it was";
}

TEST_F(Skd3084Test, OnLineRefusedThreeTimesEndsInitiation) {
    // The refusal has no limit on its uses, so the count of three comes from the driver giving up
    // and not from the fault running out.
    sim->SetFault("$O", DollarFault::Answer("$O$N"));
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 1);
    const Cmds c = Commands();
    EXPECT_EQ(std::count(c.begin(), c.end(), "$O"), 3);
    sim->SetFault("$V", DollarFault::Silent());
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), ERROR_FILE_INVALID);
}

TEST_F(Skd3084Test, BadLinesGiveTheLinkResultOrAFailedState) {
    drvtest::ReplyTimeScale replies(dev, 1.0 / 3);
    for (const auto& c : dollartest::StandardBadLines(1000)) {
        sim->SetFault("$M", c.fault);
        const int r = Read(SKD3084_ABS);
        // Results 1 and 2 concern the content of a line, and the read turns them into 0; for 2 the
        // state's status tells the difference.
        EXPECT_EQ(r, c.result > 2 ? c.result : 0) << c.name;  // the link's failures pass through
        if (c.result == 2) {
            EXPECT_EQ(Param(SKD3084_STATUS).status, 2u) << c.name;
        }
        // The remains of a bad line must be gone before the next query, or they could be taken for
        // its reply. The read that follows shows that the driver recovers, with state 0, STDBY.
        dollartest::Settle(*sim, dev, 1000);
        EXPECT_EQ(Read(SKD3084_ABS), 0) << c.name;
        EXPECT_EQ(Param(SKD3084_STATUS).val.u, 0u) << c.name;
    }
}

}  // namespace
