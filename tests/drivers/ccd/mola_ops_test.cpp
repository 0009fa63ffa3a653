// The MOLA family's operations by index on the simulated detectors: reads
// and writes through their commands byte for byte, the reply checks, the
// actions, the validation of the table against the model, and the slots
// every row fills.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/signals.h"
#include "drivers/ccd/ccd_link.h"
#include "drivers/ccd/mola.h"
#include "drivers/common/drv_clock.h"
#include "drivers/kit/driver_fixture.h"
#include "platform/core/winerror.h"
#include "drivers/ccd/mola_test_util.h"
#include "sim/ccd/ccd_sim.h"

namespace {

class MolaOps : public drvtest::DriverFixture {
protected:
    // Skips identification: the model, base model and firmware that MOLA_Identify would find are
    // written by hand, so the command log starts empty for the test. The simulator gets its model
    // before it starts. Firmware 0x160 is new enough for the commands that the gated rows refuse
    // at 0x132 and 0x146.
    void Start(const char* unit, DriverCreateFn create, uint32_t model, uint32_t base) {
        sim = std::make_unique<vsim::ccd::CcdSim>(unit);
        sim->Set("model", model);
        ASSERT_TRUE(sim->Start());
        Create(create, 3, sim->path(), false);
        dev->link.baud = 57600;
        molatest::OpenPolled(dev);
        // A fatal failure inside the helper returns from the helper alone; without this check the
        // lines below would use a device that did not open.
        if (HasFatalFailure()) return;
        mp = MOLA_Private(dev);
        ASSERT_NE(mp, nullptr);
        dev->params[MOLA_P_MODEL].val.u = model;
        dev->params[MOLA_P_BASE_MODEL].val.u = base;
        mp->firmware = 0x160;
    }
    // The test for dev matters because tests that build several devices set it to null between
    // them.
    void TearDown() override {
        if (dev) COM_FreeBuffers(&dev->link);
        DriverFixture::TearDown();
    }
    // Tests that open /dev/null create no simulator, so sim may be null here.
    void StopSimulator() override {
        if (sim) sim->Stop();
    }
    // Takes the value by copy so that a temporary such as Word(5) has an address to hand to
    // MOLA_WriteParam.
    int WriteRaw(int index, ParamValue v) { return MOLA_WriteParam(dev, index, &v); }

    std::unique_ptr<vsim::ccd::CcdSim> sim;
    MolaPrivate* mp = nullptr;
};

// Number and Word start from a zeroed value and fill one member. The caller picks the one that
// matches the record's type: Number for wavelengths and factors, Word for codes and packed ranges.
ParamValue Number(double d) {
    ParamValue v{};
    v.d = d;
    return v;
}
ParamValue Word(uint32_t u) {
    ParamValue v{};
    v.u = u;
    return v;
}

// One read or write by parameter index. The hook before runs after Start and seeds the simulator
// or the private record; value counts for writes alone; sent is the complete command log, so an
// empty list demands that nothing went out; check may be null when result and log say enough.
struct IndexCase {
    const char* name;
    const char* unit;
    uint32_t model, base, firmware;
    std::function<void(vsim::ccd::CcdSim&, MolaPrivate&)> before;
    bool write;
    int index;
    ParamValue value;
    std::vector<std::string> sent;
    int result;
    std::function<void(const DeviceContext&, const MolaPrivate&, vsim::ccd::CcdSim&)> check;
};

TEST_F(MolaOps, ReadsAndWritesGoThroughTheirCommands) {
    auto none = [](vsim::ccd::CcdSim&, MolaPrivate&) {};
    const IndexCase cases[] = {
        {"band width read", "MOLA18", 3, 1, 0x160, [](auto& s, auto&) { s.Set("band", 6); }, false, 6, {}, {"#BWr"}, 0,
         [](const auto& d, const auto&, auto&) { EXPECT_EQ(d.params[6].val.u, 6u); EXPECT_EQ(d.params[6].status, 0u); }},
        {"band width write", "MOLA18", 3, 1, 0x160, none, true, 6, Word(10), {"#BWw10"}, 0,
         [](const auto& d, const auto&, auto& s) { EXPECT_EQ(d.params[6].val.u, 10u); EXPECT_EQ(s.Int("band"), 10); }},
        {"sample rate 4 Hz is code 2", "MOLA18", 3, 1, 0x160, [](auto& s, auto&) { s.Set("rate", 4); }, false, 8, {},
         {"#SFr"}, 0,
         [](const auto& d, const auto& p, auto&) { EXPECT_EQ(d.params[8].val.u, 2u); EXPECT_EQ(p.samplePeriod, 200); }},
        {"sample rate code 7 sends 20", "MOLA18", 3, 1, 0x160, none, true, 8, Word(7), {"#SFw20"}, 0,
         [](const auto& d, const auto& p, auto&) { EXPECT_EQ(d.params[8].val.u, 4u); EXPECT_EQ(p.samplePeriod, 50); }},
        {"threshold in hundredths", "MOLA18", 3, 1, 0x160, none, true, 16, Number(1), {"#OTw00100"}, 0,
         [](const auto& d, const auto&, auto&) { EXPECT_DOUBLE_EQ(d.params[16].val.d, 1.0); }},
        {"multiplier rounded away from zero", "MOLA18", 3, 1, 0x160, none, true, 14, Number(-0.5), {"#OMw-00500"}, 0,
         [](const auto& d, const auto&, auto&) { EXPECT_DOUBLE_EQ(d.params[14].val.d, -0.5); }},
        {"multiplier gated on old firmware", "MOLA18", 3, 1, 0x132, none, true, 14, Number(2), {}, 0, nullptr},
        {"stray light gated on old firmware", "MOLA18", 3, 1, 0x146, none, false, 73, {}, {}, 0,
         [](const auto& d, const auto&, auto&) { EXPECT_EQ(d.params[73].val.u, 0u); EXPECT_GT(d.params[73].time, 0); }},
        {"sound mask in hex", "MOLA18", 3, 1, 0x160, [](auto& s, auto&) { s.Set("sound_mask", 0x1A); }, false, 25, {},
         {"#BMr"}, 0, [](const auto& d, const auto&, auto&) { EXPECT_EQ(d.params[25].val.u, 0x1Au); }},
        {"sound refused on the QOZ boards", "MOLA18", 3, 1, 0x160, [](auto&, auto& p) { p.qozBoard = 1; }, false, 25, {},
         {}, 1, nullptr},
        {"both wavelengths of a 2-channel model", "MOLA18", 1, 1, 0x160, [](auto&, auto& p) { p.wavelength[1] = 280; },
         true, 2, Number(254), {"#WLwA254B280"}, 0,
         [](const auto& d, const auto&, auto& s) {
             // One command carries both channels: A is the value written, B comes from
             // wavelength[1] in the private record. The write to record 2 therefore also fills
             // record 3.
             EXPECT_DOUBLE_EQ(d.params[3].val.d, 280);
             EXPECT_EQ(s.Int("wl_a"), 254);
         }},
        {"scan range raised and cut to the model", "QOZ20", 5, 2, 0x160, none, true, 61,
         Word(DPK_RANGE_MAKE(150, 900)), {"#WSwX190Y600"}, 0,
         [](const auto& d, const auto&, auto&) { EXPECT_EQ(d.params[61].val.u, DPK_RANGE_MAKE(190, 600)); }},
        {"scan range end below its start", "QOZ20", 5, 2, 0x160, none, true, 61, Word(DPK_RANGE_MAKE(700, 300)),
         {"#WSwX599Y600"}, 0, nullptr},
        {"debug period without traffic", "MOLA18", 3, 1, 0x160, none, true, 79, Word(2), {}, 0,
         [](const auto&, const auto& p, auto&) { EXPECT_EQ(p.debugPeriod, 30000u); }},
        {"thresholds sent as a pair", "MOLA18", 3, 1, 0x160, [](auto&, auto& p) { p.threshold[1] = -20; }, true, 30,
         Word(5), {"#FTwA+0005B-0020"}, 0,
         [](const auto& d, const auto&, auto& s) {
             // The other threshold travels along from the private record, and its sign must
             // survive: B-0020 comes back as -20, which is why the signed member is read.
             EXPECT_EQ(d.params[31].val.i, -20);
             EXPECT_EQ(s.Int("thr_s1"), 5);
         }},
        {"thresholds of a board without I/O", "QOZ25", 3, 4, 0x160, [](auto&, auto& p) { p.noIoBoard = 1; }, false, 31,
         {}, {}, 0, [](const auto& d, const auto&, auto&) { EXPECT_EQ(d.params[31].val.i, 2000); }},
        {"display group read", "MOLA18", 3, 1, 0x160,
         [](auto& s, auto&) { s.Set("brightness", 5); s.Set("chan_sel", 2); s.Set("num_style", 1); }, false, 20, {},
         {"#DSr"}, 0,
         [](const auto& d, const auto&, auto&) {
             // A single #DSr answers for three records, so reading index 20 also refreshes 19 and
             // 21.
             EXPECT_EQ(d.params[19].val.u, 5u);
             EXPECT_EQ(d.params[20].val.u, 2u);
             EXPECT_EQ(d.params[21].val.u, 1u);
         }},
        {"lamp life", "MOLA18", 3, 1, 0x160, [](auto& s, auto&) { s.Set("lamps", 3); s.Set("d2_hours", 12.5); }, false,
         53, {}, {"#LLr"}, 0,
         [](const auto& d, const auto&, auto&) {
             // The same reply carries the hours for record 53 and the lamp bits for record 57.
             EXPECT_DOUBLE_EQ(d.params[53].val.d, 12.5);
             EXPECT_EQ(d.params[57].val.u, 3u);
         }},
        {"stream word", "MOLA18", 3, 1, 0x160, none, true, 97, Word(0x0003'0000), {"#MSwS0A0I3Q0"}, 0,
         [](const auto&, const auto& p, auto& s) {
             EXPECT_EQ(p.streamWord, 0x00030000u);
             EXPECT_EQ(s.Int("sub_i"), 3);
         }},
        {"no read for the index", "MOLA18", 3, 1, 0x160, none, false, 120, {}, {}, 1, nullptr},
        {"no write for the index", "MOLA18", 3, 1, 0x160, none, true, 33, Word(1), {}, 0, nullptr},
    };
    for (const IndexCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh detector and device for each row, because the command log is compared as a whole
        // and leftover values in the private record would change what paired writes send.
        Start(c.unit, MOLA_Create, c.model, c.base);
        // Overrides the 0x160 that Start has set; the gated rows depend on it.
        mp->firmware = c.firmware;
        c.before(*sim, *mp);
        EXPECT_EQ(c.write ? WriteRaw(c.index, c.value) : MOLA_ReadParam(dev, c.index), c.result);
        EXPECT_EQ(sim->Commands(), c.sent);
        if (c.check) c.check(*dev, *mp, *sim);
        // Takes the fixture down and sets it up again by hand, so the next row, or the framework's
        // own TearDown after the last one, finds a newly set up fixture. Clearing dev keeps the
        // old device from being used again.
        TearDown();
        dev = nullptr;
        sim.reset();
        DriverFixture::SetUp();
    }
}

TEST_F(MolaOps, RepliesAreCheckedBeforeAnythingIsStored) {
    Start("MOLA18", MOLA_Create, 0, 1);
    // The reply has its letters and one valid character, then a blank where more is expected. That
    // is an unexpected reply, 2, in contrast to the detector's own refusal, 1.
    sim->SetFault("#LPr", vsim::DollarFault::Answer("LPrT "));
    EXPECT_EQ(MOLA_ReadParam(dev, 1), 2);
    // One channel: its letter is not looked at.
    sim->SetFault("#WLr", vsim::DollarFault::Answer("WLrX254"));
    EXPECT_EQ(MOLA_ReadParam(dev, 2), 0);
    EXPECT_DOUBLE_EQ(dev->params[2].val.d, 254);
    sim->SetFault("#BWr", vsim::DollarFault::Refused());
    EXPECT_EQ(MOLA_ReadParam(dev, 6), 1);
    EXPECT_EQ(dev->params[6].status, 1u);
    // A write answered with the letters of the read, SFr instead of SFw, counts as an unexpected
    // reply even though a number follows.
    sim->SetFault("#SFw", vsim::DollarFault::Answer("SFr05"));
    EXPECT_EQ(WriteRaw(8, Word(2)), 2);

    // Two channels with a letter out of turn: both fault.
    dev->params[MOLA_P_MODEL].val.u = 1;
    sim->SetFault("#WLr", vsim::DollarFault::Answer("WLrA254C280"));
    EXPECT_EQ(MOLA_ReadParam(dev, 2), 2);
    EXPECT_EQ(dev->params[2].status, 2u);
    EXPECT_EQ(dev->params[3].status, 2u);

    // Intensities: a wrong sum leaves all four values.
    dev->params[MOLA_P_MODEL].val.u = 3;
    // The simulator has to change model together with the driver, since it builds the intensity
    // reply and the driver checks that reply against its own model.
    sim->Set("model", 3);
    ASSERT_EQ(MOLA_ReadParam(dev, 40), 0);
    double kept[4];
    // The one read of record 40 has filled records 40 to 43; these values are what the broken
    // reply must not touch.
    for (int k = 0; k < 4; ++k) kept[k] = dev->params[40 + k].val.d;
    EXPECT_GT(kept[0], 0);
    sim->SetFault("#IXr", vsim::DollarFault::BadSum());
    EXPECT_EQ(MOLA_ReadParam(dev, 40), 2);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(dev->params[40 + k].status, 2u);
        EXPECT_DOUBLE_EQ(dev->params[40 + k].val.d, kept[k]);
    }
    // The other channels only hand out what the first read left.
    const size_t asked = sim->Commands().size();
    EXPECT_EQ(MOLA_ReadParam(dev, 41), 2);
    EXPECT_EQ(sim->Commands().size(), asked);
}

TEST_F(MolaOps, ScansReadTheirPointsAndRefuseABrokenLayout) {
    Start("MOLA18", MOLA_Create, 3, 1);
    for (int wanted : {0, 1, 2}) {
        SCOPED_TRACE(wanted);
        // The wanted kind selects the command behind record 98: 0 asks #SAr, 1 asks #SIr and 2
        // asks #SPr.
        mp->scanWanted = wanted;
        ASSERT_EQ(MOLA_ReadParam(dev, 98), 0);
        const char* kind = wanted == 1 ? "SIr" : wanted == 2 ? "SPr" : "SAr";
        EXPECT_EQ(sim->Commands().back(), std::string("#") + kind);
        // The simulator's own copy of what it sent is the reference. Positions and flags must
        // match exactly, values within 1e-9.
        const auto sent = sim->Last(kind);
        ASSERT_EQ(size_t(mp->scanCount), sent.size());
        ASSERT_FALSE(sent.empty());
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_DOUBLE_EQ(mp->scanX[i], sent[i].x);
            EXPECT_NEAR(mp->scanY[i], sent[i].value, 1e-9);
            EXPECT_EQ(mp->scanFlag[i], sent[i].flag);
        }
        EXPECT_EQ(dev->params[98].status, 0u);
    }
    // Points past the model's upper limit, then a sum that holds but too few
    // characters behind it: both refused and logged.
    mp->scanWanted = 0;
    const int kept = mp->scanCount;
    // The bounds are hexadecimal: X0C8 is 200 and Y191 is 401, one past the 400 this model allows.
    sim->SetFault("#SAr", vsim::DollarFault::Answer("SArX0C8Y191Z6:" + std::string(60, '0') + ":000000"));
    EXPECT_EQ(MOLA_ReadParam(dev, 98), 2);
    // The sum is right on purpose: eighteen characters '1' of 0x31 add up to 882, which is 0x372.
    // The refusal therefore comes from the layout and not from the sum.
    std::string data(6 * 3, '1');
    sim->SetFault("#SAr", vsim::DollarFault::Answer("SArX0C8Y0CAZ6:" + data + ":000372"));
    EXPECT_EQ(MOLA_ReadParam(dev, 98), 2);
    // Both refused replies leave the count of the last good scan in place.
    EXPECT_EQ(mp->scanCount, kept);
    EXPECT_EQ(dev->params[98].status, 2u);
    int logged = 0;
    for (const auto& rec : LogRecords())
        for (const auto& field : rec) logged += field == "scan_e2";
    EXPECT_EQ(logged, 2);
}

TEST_F(MolaOps, UserDescriptionIsSixteenCharactersOfItsLowBytes) {
    Start("MOLA18", MOLA_Create, 3, 1);
    // The code 0x010D has the low byte 0x0D, a control character, and goes out as a blank; 0x00E9
    // goes out as byte E9. These eight characters are then filled up with eight blanks to sixteen.
    EXPECT_EQ(MOLA_CmdEXw(dev, L"Line 2\u010d\u00e9"), 0);
    EXPECT_EQ(sim->Commands(), (std::vector<std::string>{"#EXwLine 2 \xe9        "}));
    // The record holds the text as it was sent, with the blank and the padding, and not the text
    // the caller passed. The read that follows must give the same sixteen characters.
    const std::wstring stored(static_cast<const wchar_t*>(dev->params[81].val.blob.data));
    EXPECT_EQ(stored, L"Line 2 \u00e9        ");
    EXPECT_EQ(MOLA_ReadParam(dev, 81), 0);
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(dev->params[81].val.blob.data)), stored);
    sim->SetFault("#EXw", vsim::DollarFault::Refused());
    EXPECT_EQ(MOLA_CmdEXw(dev, L"x"), 1);
    EXPECT_EQ(dev->params[81].status, 1u);
}

TEST_F(MolaOps, ActionsSendTheirCommands) {
    Start("MOLA18", MOLA_Create, 3, 1);
    EXPECT_EQ(MOLA_RunAction(dev, 0), 0);
    EXPECT_GT(mp->autozeroTime, 0);
    EXPECT_EQ(MOLA_RunAction(dev, 1), 0);
    EXPECT_EQ(MOLA_RunAction(dev, 2), 0);
    EXPECT_EQ(MOLA_RunAction(dev, 3), 0);
    EXPECT_EQ(MOLA_RunAction(dev, 4), 0);
    EXPECT_EQ(MOLA_RunAction(dev, 5), 0);
    EXPECT_EQ(MOLA_RunAction(dev, 12), 0);
    EXPECT_GT(mp->darkTime, 0);
    EXPECT_EQ(MOLA_RunAction(dev, 7), 0);
    // The log is compared as one list, so the order of the calls above matters, with action 12
    // ahead of 7. #HSwT stands between #MFwT and #MFwF, as #DRw does in the reset test, while #TSw
    // has no #MFwF behind it as long as the shutter test is running.
    EXPECT_EQ(sim->Commands(), (std::vector<std::string>{"#ZRw", "#SGw2", "#HCw", "#BEw", "#DHwT", "#MFwT", "#HSwT",
                                                         "#MFwF", "#GDw", "#MFwT", "#TSw"}));
    EXPECT_EQ(sim->Int("shutter_open"), 1);
    EXPECT_EQ(mp->shutterTestRunning, 1);
    EXPECT_EQ(mp->shutterTestOn, 0);  // only the shutter-test row arms the series
    EXPECT_EQ(MOLA_RunAction(dev, 8), 0);
    EXPECT_EQ(MOLA_RunAction(dev, 10), ERROR_INVALID_HANDLE);  // no scan window
    EXPECT_EQ(MOLA_RunAction(dev, 14), 0);

    // "Make a test" walks the wavelengths and puts them back.
    const size_t before = sim->Commands().size();
    // Four different wavelengths that none of the test steps uses as a set. They are put straight
    // into the simulator, so the driver can learn them from its #WLr alone, and the last #WLw must
    // name them again.
    sim->Set("wl_a", 230);
    sim->Set("wl_b", 240);
    sim->Set("wl_c", 250);
    sim->Set("wl_d", 300);
    EXPECT_EQ(MOLA_RunAction(dev, 13), 0);
    const auto all = sim->Commands();
    EXPECT_EQ(std::vector<std::string>(all.begin() + long(before), all.end()), (std::vector<std::string>{"#WLr", "#WLwA254B260C270D280", "#WLwA250B250C250D250",
                                                         "#WLwA260B260C260D260", "#WLwA230B240C250D300"}));
}

// The rule clock of the drain test: each sleep moves it on and is noted.
std::vector<uint32_t> gSleeps;
// Time in milliseconds that moves on in StepSleep alone. The state is global because the clock is
// set as plain functions, which cannot carry any.
double gNow = 0;
double StepNow() { return gNow; }
void StepSleep(uint32_t ms) {
    gSleeps.push_back(ms);
    gNow += ms;
}

// Stopping every stream drains the link also when the detector kept silent:
// what it may still send would otherwise answer the next request.
TEST_F(MolaOps, StreamWordZeroDrainsAfterASilentExchange) {
    Start("MOLA18", MOLA_Create, 3, MOLA_BASE_MOLA18);
    drvtest::ReplyTimeScale replies(dev, 0.1);
    gSleeps.clear();
    DRV_SetClock(StepNow, StepSleep);
    // The fault is matched by the beginning of the command and used up after one exchange, so the
    // same set-up is repeated for the second half of the test.
    sim->SetFault("#MSw", vsim::DollarFault::Silent().Times(1));
    EXPECT_EQ(MOLA_CmdMSw(dev, 0), ERROR_TIMEOUT);
    // One purge, one pause and one read that brought nothing.
    EXPECT_EQ(gSleeps, std::vector<uint32_t>{100});
    // The word is stored as 0 although the detector did not confirm it.
    EXPECT_EQ(mp->streamWord, 0u);

    gSleeps.clear();
    sim->SetFault("#MSw", vsim::DollarFault::Silent().Times(1));
    EXPECT_EQ(MOLA_CmdMSw(dev, 0x0001'0000), ERROR_TIMEOUT);
    EXPECT_TRUE(gSleeps.empty());  // streams that stay on are not drained
}

TEST_F(MolaOps, ShutterActionsNeedAShutter) {
    Start("QOZ18", MOLA_CreateQoz18, 3, 0);
    // Base model 0 has no shutter: both actions answer 1 before anything is sent, hence the empty
    // log.
    EXPECT_EQ(MOLA_RunAction(dev, 5), 1);
    EXPECT_EQ(MOLA_RunAction(dev, 7), 1);
    EXPECT_TRUE(sim->Commands().empty());
}

TEST_F(MolaOps, ResetWaitsForTheDetectorAndRelightsTheLamp) {
    drvtest::FastClock clock{0.02};
    Start("MOLA18", MOLA_Create, 3, 1);
    // The lamp burns before the reset, which is the state the final #LPwT has to restore.
    sim->Set("lamp", 1);
    EXPECT_EQ(MOLA_RunAction(dev, 9), 0);
    const auto cmds = sim->Commands();
    // Six is one #SYr, the three commands around the reset and the two at the end. How many
    // requests are sent while waiting for the detector is not fixed, so the log is checked from
    // both ends.
    ASSERT_GE(cmds.size(), 6u);
    EXPECT_EQ(cmds[0].substr(0, 4), "#SYr");
    EXPECT_EQ(std::vector<std::string>(cmds.begin() + 1, cmds.begin() + 4),
              (std::vector<std::string>{"#MFwT", "#DRw", "#MFwF"}));
    EXPECT_EQ(cmds[cmds.size() - 2], "#LNr");
    EXPECT_EQ(cmds.back(), "#LPwT");
    EXPECT_EQ(sim->Int("resets"), 1);
}

TEST_F(MolaOps, ValidationFollowsTheModel) {
    // No simulator is needed: validation works on the table and the model records.
    Create(MOLA_Create, 3, "/dev/null", false);
    dev->params[MOLA_P_MODEL].val.u = 12;  // FIX400-1
    dev->params[MOLA_P_BASE_MODEL].val.u = MOLA_BASE_MOLA18;
    EXPECT_EQ(MOLA_Validate(dev, 5), 1);
    EXPECT_EQ(MOLA_Validate(dev, -1), 1);
    // A FIX model has a fixed wavelength, so the four wavelength rows lose their programming and
    // initial-write flags and gain the no-write flag. Of the intensity rows 35 to 38 the first
    // alone stays a signal.
    for (int k = 0; k < 4; ++k) {
        const uint32_t f = dev->params[2 + k].flags;
        EXPECT_EQ(f & (DPF_PROGRAM | DPF_INITWRITE), 0u) << k;
        EXPECT_NE(f & DPF_NOWRITEJOB, 0u) << k;
        EXPECT_DOUBLE_EQ(dev->params[2 + k].min.d, 200);
        EXPECT_DOUBLE_EQ(dev->params[2 + k].max.d, 400);
        EXPECT_EQ((dev->params[35 + k].flags & DPF_SIGNAL) != 0, k == 0) << k;
    }

    // The same table is validated again with a four-channel model, so flags taken away above must
    // come back and the limits must move from 200..400 to 190..600.
    dev->params[MOLA_P_MODEL].val.u = 7;  // DAD600-S
    dev->params[MOLA_P_BASE_MODEL].val.u = MOLA_BASE_MOLA20;
    dev->params[66].val.u = 7;  // EXT_TEMP
    MOLA_Validate(dev, -1);
    for (int k = 0; k < 4; ++k) {
        const uint32_t f = dev->params[2 + k].flags;
        EXPECT_EQ(f & (DPF_PROGRAM | DPF_INITWRITE), DPF_PROGRAM | DPF_INITWRITE) << k;
        EXPECT_EQ(f & DPF_NOWRITEJOB, 0u) << k;
        EXPECT_DOUBLE_EQ(dev->params[2 + k].min.d, 190);
        EXPECT_DOUBLE_EQ(dev->params[2 + k].max.d, 600);
        EXPECT_NE(dev->params[35 + k].flags & DPF_SIGNAL, 0u) << k;
    }
    // A range packs both ends into one word, so the lowest and highest values carry the same limit
    // twice.
    EXPECT_EQ(dev->params[61].min.u, DPK_RANGE_MAKE(190, 190));
    EXPECT_EQ(dev->params[61].max.u, DPK_RANGE_MAKE(600, 600));
    EXPECT_STREQ(dev->params[112].quant, L"temperature");
    EXPECT_STREQ(dev->params[112].unit, L"\u00b0C");
    EXPECT_EQ(DPF_GETDECIMALS(dev->params[112].flags), 2u);

    dev->params[MOLA_P_BASE_MODEL].val.u = 5;  // the QOZ detector has no diagnostic signals
    MOLA_Validate(dev, -1);
    for (int i = 100; i <= 113; ++i) EXPECT_EQ(dev->params[i].flags & DPF_SIGNAL, 0u) << i;
}

// The test rows measure their kit's own signals: validation switches them on
// again after a user switched every signal off, the plain rows it leaves be.
TEST_F(MolaOps, ValidationSwitchesOnTheTestRowsSignals) {
    const struct {
        DriverCreateFn create;
        std::vector<int> enabled;  // signal numbers
    } rows[] = {
        {MOLA_CreateQoz18LampTest, {4, 5, 10}},
        {MOLA_CreateMolaShtTest, {14, 15}},
        {MOLA_CreateMolaLampTest, {}},
        {MOLA_Create, {}},
    };
    for (const auto& row : rows) {
        Create(row.create, 3, "/dev/null", false);
        ASSERT_EQ(DEV_BuildSignals(dev), 0);
        // The numbers in the table above index these 18 signals, 0 to 17; the three checks on pidx
        // below tie 4, 10 and 14 to their parameters.
        ASSERT_EQ(dev->signalCount, 18u);
        for (uint32_t s = 0; s < dev->signalCount; ++s) {
            // Off is kept in two places, the signal's disabled field and the flag of its
            // parameter. Both are set here, and validation must change them together, as the loop
            // below checks.
            dev->signals[s].disabled = 1;
            dev->params[dev->signals[s].pidx].flags |= DPF_SIGNALOFF;
        }
        MOLA_Validate(dev, -1);
        for (uint32_t s = 0; s < dev->signalCount; ++s) {
            const bool on = std::find(row.enabled.begin(), row.enabled.end(), int(s)) != row.enabled.end();
            EXPECT_EQ(dev->signals[s].disabled, on ? 0u : 1u) << s;
            EXPECT_EQ((dev->params[dev->signals[s].pidx].flags & DPF_SIGNALOFF) == 0, on) << s;
        }
        EXPECT_EQ(dev->signals[4].pidx, MOLA_P_V_D2);
        EXPECT_EQ(dev->signals[10].pidx, MOLA_P_DIAG_INTENSITY_A);
        EXPECT_EQ(dev->signals[14].pidx, MOLA_P_SHT_CLOSE);
        // Each row's device is its own; the fixture frees only the last.
        DEV_Free(dev);
        // TearDown looks at dev before it touches the link, so the freed device must not stay
        // there.
        dev = nullptr;
    }
}

TEST_F(MolaOps, EveryRowFillsTheOperationSlots) {
    for (DriverCreateFn create : {MOLA_Create, MOLA_CreateQoz18, MOLA_CreateQoz20, MOLA_CreateQoz25, MOLA_CreateMola20,
                                  MOLA_CreateQoz18LampTest, MOLA_CreateMolaLampTest, MOLA_CreateMolaShtTest}) {
        Create(create, 3, "/dev/null", false);
        const DeviceOps& ops = dev->ops;
        EXPECT_EQ(ops.OpSearch, MOLA_Search);
        EXPECT_EQ(ops.OpOpen, MOLA_Open);
        EXPECT_EQ(ops.OpClose, MOLA_Close);
        EXPECT_EQ(ops.OpIdentify, MOLA_Identify);
        EXPECT_EQ(ops.OpValidate, MOLA_Validate);
        EXPECT_EQ(ops.OpInit, MOLA_Init);
        EXPECT_EQ(ops.OpDeinit, MOLA_Deinit);
        EXPECT_EQ(ops.OpAction, MOLA_RunAction);
        EXPECT_EQ(ops.OpRead, MOLA_ReadParam);
        EXPECT_EQ(ops.OpWrite, MOLA_WriteParam);
        EXPECT_EQ(ops.OpPreset, MOLA_Preset);
        EXPECT_EQ(ops.OpEvent, MOLA_Event);
        EXPECT_EQ(ops.OpAutozero, MOLA_Autozero);
        EXPECT_EQ(ops.OpGetSignal, MOLA_GetChannelValue);
        EXPECT_EQ(ops.OpPrepare, nullptr);
        EXPECT_EQ(ops.OpCriticalStop, nullptr);
        // Signals count from 0 to 17, so 18 is the first number out of range; it is refused even
        // with null outputs.
        EXPECT_EQ(MOLA_GetChannelValue(dev, 0, 18, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
        // With the query bit the event asks whether it is supported, and 1 means yes for spectra
        // and lamps. The unhandled event 5 answers 0.
        EXPECT_EQ(MOLA_Event(dev, DEVE_SPECTRUM | DEVE_QUERY, 0), 1);
        EXPECT_EQ(MOLA_Event(dev, DEVE_LAMPS | DEVE_QUERY, 0), 1);
        EXPECT_EQ(MOLA_Event(dev, 5, 0), 0);
        // Ends this row's device and sets the fixture up for the next, since Create runs again at
        // the top of the loop.
        TearDown();
        dev = nullptr;
        DriverFixture::SetUp();
    }
}

}  // namespace
