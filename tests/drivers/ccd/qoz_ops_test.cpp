// The QOZ detector's operations on the simulated detector, byte for byte:
// identification at either rate, initiation and deinitiation, the
// framework's reads, writes and signal, the status with its new errors,
// scans, the report read and the events.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devices/device_lifecycle.h"
#include "devices/device_signals.h"
#include "devices/station_messages.h"
#include "drivers/ccd/qoz_report.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "foundation/item_list.h"
#include "platform/core/winerror.h"
#include "qoz_test_util.h"
#include "stream_switch_cases.h"
#include "testdrivers/recording_window.h"

namespace {

using qoztest::QozTest;

// The id is a run of NUL-terminated strings closed by an empty one. Each step skips the string
// just stored and its NUL, and the limit of eight stops the walk should the closing empty string
// be absent.
std::vector<std::wstring> IdList(const DeviceContext* dev) {
    std::vector<std::wstring> out;
    for (const wchar_t* p = dev->id; *p && out.size() < 8; p += out.back().size() + 1) out.emplace_back(p);
    return out;
}

// Builds a reply with a correct checksum, so that a test can break the fields alone. The sum
// covers the fields but not the command letters and is cut to 16 bits: the fields A1 give 0x41 +
// 0x31 = 0x72 and the ending :0072.
std::string Summed(const std::string& letters, const std::string& fields) {
    unsigned sum = 0;
    // Taken as unsigned char, a byte above 0x7F adds its value instead of a negative number.
    for (unsigned char c : fields) sum += c;
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", sum & 0xFFFF);
    return letters + fields + ":" + hex;
}

ParamValue Double(double d) {
    ParamValue v{};
    v.d = d;
    return v;
}
ParamValue Uint(uint32_t u) {
    ParamValue v{};
    v.u = u;
    return v;
}

using QozIdentify = QozTest;

// Identification tries the link rates in turn and, once a name is answered, collects the variant
// and the versions. The model is put together from two replies: the name gives QOZDAD600 and the
// variant the -2.
TEST_F(QozIdentify, NameAndVariantMakeTheModel) {
    Start(5, 115200, true);
    sim->SetText("hardware", "2.0");
    wchar_t model[64] = {}, hw[64] = {}, fw[64] = {}, sn[64] = {};
    ASSERT_EQ(QOZ_Identify(dev, model, hw, fw, sn), 1);
    EXPECT_STREQ(model, L"QOZDAD600-2");
    EXPECT_STREQ(hw, L"2.0");
    // At 57600 the switch and two names go unanswered, then the same at 115200.
    EXPECT_EQ(sim->Commands(), (std::vector<std::string>{"#SAu", "#DTr", "#DTr", "#SAu", "#DTr", "#EXr", "#LNr",
                                                         "#XNr", "#MDr", "#HWr", "#SWr", "#SNr", "#RTr"}));
    EXPECT_EQ(dev->link.baud, 115200u);
    EXPECT_EQ(IdList(dev)[0], L"QOZDAD600-2");
    EXPECT_EQ(sp->compatible, 0u);
    EXPECT_EQ(Word(QOZ_P_DISPLAY), 0u);
    // With a model output the configured model stays; without one it follows.
    EXPECT_EQ(Word(QOZ_P_MODEL), 5u);
    // A wrong model is configured first, so that the 5 found afterwards can only come from the
    // identification itself.
    dev->params[QOZ_P_MODEL].val.u = 0;
    ASSERT_EQ(QOZ_Identify(dev, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(Word(QOZ_P_MODEL), 5u);
}

TEST_F(QozIdentify, OlderDetectorIsTakenAsFourChannelsInCompatibleMode) {
    Start(5);
    sim->Set("compat", 1);
    sim->Set("display", 1);
    // An answer of question marks to the hardware query does not fail the identification; the
    // output then reads CH.
    sim->SetText("hardware", "???");
    wchar_t model[64] = {}, hw[64] = {};
    ASSERT_EQ(QOZ_Identify(dev, model, hw, nullptr, nullptr), 1);
    EXPECT_STREQ(model, L"QOZDAD600-4");
    EXPECT_STREQ(hw, L"CH");
    EXPECT_EQ(sp->compatible, 1u);
    EXPECT_EQ(Word(QOZ_P_DISPLAY), 1u);
    // Compatible mode reads the status without its sum.
    EXPECT_EQ(QOZ_Read(dev, QOZ_P_STATUS), 0);
    // A detector in the ordinary mode is asked with #SXr instead, as the status test below shows.
    EXPECT_EQ(sim->Commands().back(), "#STr");
}

// The digits between maker and type do not reach the model: MOLA18FIX400 with variant 2 becomes
// model 13, which is QOZFIX400-2. The refused names show that 18 and 14 pass but 20 does not, and
// that the name must match from its first character.
TEST_F(QozIdentify, AcceptedNamesAsATable) {
    struct Case {
        const char* name;
        const char* mdr;
        int result;
        uint32_t model;
    };
    const Case cases[] = {
        {"MOLA18FIX400", "2", 1, 13}, {"QOZ18DAD800", "S", 1, 11}, {"QOZ14FIX600", "1", 1, 14},
        {"QOZ20DAD400", "1", 0, 99},  {"MOLA20DAD400", "1", 0, 99}, {"XQOZDAD400", "1", 0, 99},
    };
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim->SetText("name", c.name);
        sim->SetText("mdr", c.mdr);
        // 99 is no result of the accepted names, so finding it again proves that a refusal left
        // the configured model alone.
        dev->params[QOZ_P_MODEL].val.u = 99;
        // Plants a list with the single entry x, so that the empty id after a refusal must have
        // been cleared by the call.
        dev->id[0] = L'x';
        dev->id[1] = 0;
        EXPECT_EQ(QOZ_Identify(dev, nullptr, nullptr, nullptr, nullptr), c.result);
        EXPECT_EQ(Word(QOZ_P_MODEL), c.model);
        if (!c.result) {
            EXPECT_EQ(dev->id[0], 0);
        }
    }
}

TEST_F(QozIdentify, TriesSlowRateFirstThenTheDetectorsOwn) {
    Start(3, 9600, true);
    ASSERT_EQ(QOZ_Identify(dev, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(dev->link.baud, 115200u);
    // Nothing of the 57600 attempt reached the detector.
    EXPECT_EQ(sim->Commands().front(), "#SAu");
    EXPECT_EQ(sim->Commands()[1], "#DTr");
    // The log shows the attempts at 57600: the switch and two names.
    int names = 0;
    // The log holds what the driver sent, whether answered or not. Three name queries are the two
    // attempts at 57600 and the one that succeeded at 115200.
    for (const auto& rec : LogRecords())
        for (const auto& field : rec)
            if (field.find("#DTr") != std::string::npos) ++names;
    EXPECT_EQ(names, 3);

    // A detector at 57600 is found by the first attempt, although the link was left at 115200 by
    // the call before. At 9600 neither rate fits, and the link stays at the one tried last.
    sim->SetBauds(57600);
    ASSERT_EQ(QOZ_Identify(dev, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(dev->link.baud, 57600u);
    sim->SetBauds(9600);
    EXPECT_EQ(QOZ_Identify(dev, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->link.baud, 115200u);
}

using QozLifecycle = QozTest;

// The two refusals differ: a known detector of another model gives ERROR_INVALID_PARAMETER, a name
// that is not accepted gives ERROR_FILE_INVALID. In both cases the model set by the user must
// stay, since taking over the one found would let the next attempt pass unnoticed.
TEST_F(QozLifecycle, InitRefusesAnotherModelAndKeepsTheConfiguredOne) {
    Start(0);
    sim->Set("model", 1);
    DeviceProgress progress{1, 0, nullptr};
    EXPECT_EQ(QOZ_Init(dev, &progress), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Word(QOZ_P_MODEL), 0u);
    sim->SetText("name", "VRELM06DAD");
    EXPECT_EQ(QOZ_Init(dev, &progress), ERROR_FILE_INVALID);
    EXPECT_EQ(Word(QOZ_P_MODEL), 0u);
}

TEST_F(QozLifecycle, InitAndDeinit) {
    Start(3);
    // The traced requests show what the settings do here: an initial lamp of 2 sends #LPwT during
    // initiation, and a final lamp of 1 sends #LPwF during deinitiation.
    dev->params[QOZ_P_INITIAL_LAMP].val.u = 2;
    dev->params[QOZ_P_FINAL_LAMP].val.u = 1;
    dev->params[QOZ_P_WAVELENGTH + 1].val.d = 280;
    // The method measures channels B and C only.
    SignalRecord signalRecords[4]{};
    signalRecords[0].disabled = signalRecords[3].disabled = 1;
    // The device borrows an array on this test's stack. The original pointer and count are kept
    // and put back, because the device outlives the array.
    SignalRecord* kept = dev->signals;
    const uint16_t keptCount = dev->signalCount;
    dev->signals = signalRecords;
    dev->signalCount = 4;
    DeviceProgress progress{1, 0, nullptr};
    ASSERT_EQ(QOZ_Init(dev, &progress), 0);
    EXPECT_EQ(progress.percent, 100);
    EXPECT_STREQ(progress.text, L"Done");
    EXPECT_EQ(sim->Int("lamp"), 1);
    // Initiation copies the configured wavelength into the values for group writes but sends no
    // #WLw, as the request list below shows.
    EXPECT_DOUBLE_EQ(sp->wavelength[1], 280);
    // Channel A is disabled, so the first enabled one is B, index 1.
    EXPECT_EQ(Word(QOZ_P_FIRST_SIGNAL), 1u);
    dev->signals = kept;
    dev->signalCount = keptCount;
    ASSERT_NE(QOZ_ReportList(dev), nullptr);
    EXPECT_GT(LST_Count(QOZ_ReportList(dev)), 7u);
    const auto all = sim->Commands();
    const size_t streamsOff = size_t(std::find(all.begin(), all.end(), "#AXu") - all.begin());
    // The ten requests before it are those of an identification answered at the first rate, from
    // #SAu to #RTr.
    EXPECT_EQ(streamsOff, 10u);  // after the identification
    // The streams go off first so that their lines cannot mix with the answers that follow. The
    // lamp is read, switched on and read again until it is lit, and only then come the range and
    // the report.
    EXPECT_EQ(CommandsFrom(streamsOff),
              (std::vector<std::string>{"#AXu", "#IXu", "#LPr", "#LPwT", "#LPr", "#WRr", "#ZIv"}));
    EXPECT_EQ(Word(QOZ_P_AVAILABLE_RANGE), DPK_RANGE_MAKE(190, 410));
    const std::string ziv(static_cast<const char*>(Param(QOZ_P_ZIV_DATA).val.blob.data));
    EXPECT_EQ(ziv.substr(0, 30), "ZIvFG_DEVICE_NAME:QOZDAD400-S;");

    const size_t before = sim->Commands().size();
    ASSERT_EQ(QOZ_Deinit(dev, &progress), 0);
    EXPECT_STREQ(progress.text, L"Done");
    EXPECT_EQ(sim->Int("lamp"), 0);
    // Deinitiation also removes the report list that initiation created, so a pointer to it must
    // not be kept across the call.
    EXPECT_EQ(QOZ_ReportList(dev), nullptr);
    EXPECT_EQ(CommandsFrom(before), (std::vector<std::string>{"#LPwF"}));
}

// A lamp that stays dark does not fail the initiation: it keeps asking with #LPr until the 15
// seconds are up, then goes on to the report and ends with Done and result 0.
TEST_F(QozLifecycle, LampThatNeverLightsIsWaitedForFifteenSeconds) {
    Start(3);
    sim->Set("lamp_broken", 1);
    dev->params[QOZ_P_INITIAL_LAMP].val.u = 2;
    DeviceProgress progress{1, 0, nullptr};
    // Measured on the driver's own clock, the one its waits go by.
    const double start = DRV_NowMs();
    ASSERT_EQ(QOZ_Init(dev, &progress), 0);
    const double waited = DRV_NowMs() - start;
    EXPECT_GE(waited, 15000);
    EXPECT_LT(waited, 20000);
    EXPECT_STREQ(progress.text, L"Done");
    const auto cmds = sim->Commands();
    EXPECT_GT(std::count(cmds.begin(), cmds.end(), "#LPr"), 20);
    EXPECT_EQ(cmds.back(), "#ZIv");
}

// An unanswered lamp query is treated differently from a dark lamp: there is no second try and
// neither range nor report is read. Since the result is still 0, only the missing Done tells that
// the initiation stopped halfway.
TEST_F(QozLifecycle, FailedLampReadEndsInitEarly) {
    Start(3);
    sim->SetFault("#LPr", vsim::DollarFault::Silent());
    DeviceProgress progress{1, 0, nullptr};
    EXPECT_EQ(QOZ_Init(dev, &progress), 0);
    EXPECT_STRNE(progress.text, L"Done");
    const auto cmds = sim->Commands();
    EXPECT_EQ(std::vector<std::string>(cmds.end() - 3, cmds.end()), (std::vector<std::string>{"#AXu", "#IXu", "#LPr"}));
}

using QozOps = QozTest;

TEST_F(QozOps, WritesSendTheirRequestsAndStoreTheEcho) {
    Start(3);
    // The simulator must have the display unit and the parameter must say so; with the parameter
    // at 0 the analog and brightness requests would not be sent.
    sim->Set("display", 1);
    dev->params[QOZ_P_DISPLAY].val.u = 1;
    // A wavelength write sends all four channels in one request, so the other three need known
    // values: changing C to 280 must give A254B254C280D254.
    for (double& wl : sp->wavelength) wl = 254;
    struct Case {
        int index;
        ParamValue value;
        const char* request;
        // The stored value can differ from the one written. The threshold 12.345 travels in
        // hundredths as 01235 and comes back as 12.35, a scan range of 150 to 900 is cut to the
        // model's 190 to 410, and any lamp setting such as 5 becomes 1. Brightness is sent one
        // higher than it is stored, 4 for 3.
        double stored;
    };
    const Case cases[] = {
        {QOZ_P_BAND_WIDTH, Uint(4), "#BWw04", 4},
        {QOZ_P_TIME_CONSTANT, Uint(7), "#TCw7", 7},
        {QOZ_P_D_FUNCTION, Uint(6), "#ODw6", 6},
        {QOZ_P_D_THRESHOLD, Double(12.345), "#OTw01235", 12.35},
        {QOZ_P_LAMP_AT_POWER_ON, Uint(5), "#ALw1", 1},
        {QOZ_P_ANALOG_RATIO, Uint(3), "#XGw3", 3},
        {QOZ_P_BRIGHTNESS, Uint(3), "#XBw4", 3},
        {QOZ_P_ANALOG_OFFSET + 1, Double(-25), "#XOwA+000000B-002500C+000000D+000000", -25},
        {QOZ_P_WAVELENGTH + 2, Double(280), "#WLwA254B254C280D254", 280},
        {QOZ_P_SCAN_RANGE, Uint(DPK_RANGE_MAKE(150, 900)), "#WSwX190Y410", double(DPK_RANGE_MAKE(190, 410))},
        {QOZ_P_LAMP, Uint(1), "#LPwT", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        ASSERT_EQ(QOZ_Write(dev, c.index, &c.value), 0);
        EXPECT_EQ(sim->Commands().back(), c.request);
        const ParamRecord& rec = Param(c.index);
        const double stored = rec.type == DVT_DOUBLE ? rec.val.d : double(rec.val.u);
        EXPECT_DOUBLE_EQ(stored, c.stored);
        EXPECT_EQ(rec.status, 0u);
        // A write stores the echoed value but leaves the time at 0; only reads stamp it, as the
        // next test shows.
        EXPECT_EQ(rec.time, 0.0);
    }
    EXPECT_EQ(sim->Int("band"), 4);
    EXPECT_EQ(sim->Int("xb_brightness"), 4);
    // Host-side settings: stored by the framework, nothing sent.
    const size_t before = sim->Commands().size();
    const ParamValue one = Uint(1);
    for (int index : {QOZ_P_MODEL, QOZ_P_SHOW_GRIDS, QOZ_P_AUTOZERO_AT_INJECTION, QOZ_P_INITIAL_LAMP})
        EXPECT_EQ(QOZ_Write(dev, index, &one), 0);
    // Reading a setting that lives only in the host returns 1, while writing it returned 0;
    // neither sends a request.
    EXPECT_EQ(QOZ_Read(dev, QOZ_P_SHOW_GRIDS), 1);
    EXPECT_EQ(sim->Commands().size(), before);
}

TEST_F(QozOps, ReadsStoreValueTimeAndStatus) {
    Start(5);  // QOZDAD600-2
    sim->Set("display", 1);
    dev->params[QOZ_P_DISPLAY].val.u = 1;
    sim->Set("wl_a", 230);
    sim->Set("wl_b", 280);
    sim->Set("xo_b", -2500);
    struct Case {
        int index;
        const char* request;
        // The parameter looked at need not be the one read: an offset read asked for channel D
        // also fills channel B, where the -2500 set above must appear as -25, in hundredths again.
        int stored;
        // -1 means that only time and status are checked, not the value.
        double value;
    };
    const Case cases[] = {
        {QOZ_P_WAVELENGTH + 1, "#WLr", QOZ_P_WAVELENGTH + 1, 280},
        {QOZ_P_BAND_WIDTH, "#BWr", QOZ_P_BAND_WIDTH, 8},
        {QOZ_P_TIME_CONSTANT, "#TCr", QOZ_P_TIME_CONSTANT, 2},
        {QOZ_P_BRIGHTNESS, "#XBr", QOZ_P_BRIGHTNESS, 3},
        {QOZ_P_ANALOG_OFFSET + 3, "#XOr", QOZ_P_ANALOG_OFFSET + 1, -25},
        {QOZ_P_SCAN_RANGE, "#WSr", QOZ_P_SCAN_RANGE, double(DPK_RANGE_MAKE(220, 380))},
        {QOZ_P_AVAILABLE_RANGE, "#WRr", QOZ_P_AVAILABLE_RANGE, double(DPK_RANGE_MAKE(190, 630))},
        {QOZ_P_LIFE_TIME, "#LLr", QOZ_P_LAMPS, -1},
        {QOZ_P_INTENSITY, "#IXr", QOZ_P_INTENSITY, 87.65},
        {QOZ_P_ABSORBANCE + 1, "#AXr", QOZ_P_ABSORBANCE + 1, -5.67},
        {QOZ_P_LAMP_ID, "#LNr", QOZ_P_LAMP_ID, -1},
        {QOZ_P_DEVICE_TIME, "#RTr", QOZ_P_DEVICE_TIME, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        ASSERT_EQ(QOZ_Read(dev, c.index), 0);
        EXPECT_EQ(sim->Commands().back(), c.request);
        const ParamRecord& rec = Param(c.stored);
        if (c.value != -1) {
            const double stored = rec.type == DVT_DOUBLE ? rec.val.d : double(rec.val.u);
            EXPECT_DOUBLE_EQ(stored, c.value);
        }
        EXPECT_GT(rec.time, 0.0);
        EXPECT_EQ(rec.status, 0u);
    }
    // Both wavelengths of the two-channel model share one time.
    EXPECT_EQ(Param(QOZ_P_WAVELENGTH).time, Param(QOZ_P_WAVELENGTH + 1).time);
    EXPECT_DOUBLE_EQ(Value(QOZ_P_WAVELENGTH), 230);
    // The channels B-D of the intensity hand back the stored status.
    const size_t before = sim->Commands().size();
    EXPECT_EQ(QOZ_Read(dev, QOZ_P_INTENSITY + 1), 0);
    // The intensity query serves channel A alone, so reading B must not cause a second request.
    EXPECT_EQ(sim->Commands().size(), before);
}

// Without the display unit these operations return 1 by themselves, before anything reaches the
// link.
TEST_F(QozOps, DisplayCommandsNeedTheDisplayUnit) {
    Start(3);
    const ParamValue v = Double(-25);
    EXPECT_EQ(QOZ_Read(dev, QOZ_P_ANALOG_RATIO), 1);
    EXPECT_EQ(QOZ_Write(dev, QOZ_P_ANALOG_OFFSET, &v), 1);
    EXPECT_DOUBLE_EQ(sp->analogOffset[0], -25);  // kept for the next write all the same
    EXPECT_EQ(QOZ_Read(dev, QOZ_P_BRIGHTNESS), 1);
    EXPECT_EQ(QOZ_Read(dev, QOZ_P_ANALOG_OFFSET), 1);
    EXPECT_TRUE(sim->Commands().empty());
}

// A reply of the command letters and ERR gives 1, and one that does not fit the expected form
// gives 2. The summed absorbance replies carry a correct checksum, so they are refused for their
// content alone: a C where channel B must follow, or a blank number field.
TEST_F(QozOps, RepliesAsATable) {
    Start(5);
    struct Case {
        int index;
        const char* key;
        std::string reply;
        int result;
    };
    const Case cases[] = {
        {QOZ_P_BAND_WIDTH, "#BWr", "BWrERR", 1},
        {QOZ_P_BAND_WIDTH, "#BWr", "???", 2},
        {QOZ_P_BAND_WIDTH, "#BWr", "BWx08", 2},
        {QOZ_P_LAMP, "#LPr", "LPrT ", 2},
        {QOZ_P_WAVELENGTH, "#WLr", "WLrA254C280", 2},
        {QOZ_P_ABSORBANCE, "#AXr", "AXrERR", 1},
        {QOZ_P_ABSORBANCE, "#AXr", "???", 2},
        {QOZ_P_ABSORBANCE, "#AXr", Summed("AXr", "A1234    0C500     0"), 2},
        {QOZ_P_SCAN_RANGE, "#WSr", "WSrX220Z380", 2},
        {QOZ_P_LIFE_TIME, "#LLr", "LLrL2X001234", 2},
        {QOZ_P_DEVICE_TIME, "#RTr", "RTrERR", 1},
        {QOZ_P_LAMP_ID, "#LNr", "LNrERR", 1},
        // Number fields without their number: no reading of 0.
        {QOZ_P_BAND_WIDTH, "#BWr", "BWr", 2},
        {QOZ_P_BAND_WIDTH, "#BWr", "BWrxx", 2},
        {QOZ_P_BAND_WIDTH, "#BWr", "BWr" + std::string(30, '9'), 2},
        {QOZ_P_WAVELENGTH, "#WLr", "WLrA   B280", 2},
        {QOZ_P_ABSORBANCE, "#AXr", Summed("AXr", "A         0B500     0"), 2},
        {QOZ_P_SCAN_RANGE, "#WSr", "WSrX   Yabc", 2},
        {QOZ_P_LIFE_TIME, "#LLr", "LLrL02H", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        // The old value is noted because a refused or malformed reply may change the status only:
        // a reading of 0 would look like a measurement.
        const double before = Load(c.index);
        sim->SetFault(c.key, vsim::DollarFault::Answer(c.reply));
        EXPECT_EQ(QOZ_Read(dev, c.index), c.result);
        EXPECT_EQ(Status(c.index), uint32_t(c.result));
        EXPECT_EQ(Load(c.index), before);
        sim->ClearFaults();
    }
    // Both channels of a broken two-channel reading carry its status.
    EXPECT_EQ(Status(QOZ_P_ABSORBANCE + 1), 2u);
    // No reply: the time moves, the status stays.
    sim->SetFault("#BWr", vsim::DollarFault::Silent());
    const double t = Param(QOZ_P_BAND_WIDTH).time;
    EXPECT_EQ(QOZ_Read(dev, QOZ_P_BAND_WIDTH), ERROR_TIMEOUT);
    EXPECT_GT(Param(QOZ_P_BAND_WIDTH).time, t);
    // The 2 is left from the last band width case of the table, the overlong number. A timeout is
    // reported by the result alone.
    EXPECT_EQ(Status(QOZ_P_BAND_WIDTH), 2u);
}

// Each fault hits one absorbance query, and the query after it must work again. A line that only
// arrives in two pieces is a good one, so the split case returns 0 and its value.
TEST_F(QozOps, BrokenLinesNeverPassAsValues) {
    Start(3);
    struct Case {
        const char* what;
        vsim::DollarFault fault;
        int result;
    };
    const Case cases[] = {
        {"silent", vsim::DollarFault::Silent(), ERROR_TIMEOUT},
        {"late", vsim::DollarFault::Late(400), ERROR_TIMEOUT},
        {"no end", vsim::DollarFault::NoCr(), ERROR_TIMEOUT},
        {"split", vsim::DollarFault::Split(2, 30), 0},
        {"NUL", vsim::DollarFault::WithNul(1), ERROR_INVALID_DATA},
        {"bad sum", vsim::DollarFault::BadSum(), DRV_UNEXPECTED},
        {"refused", vsim::DollarFault::Refused(), DRV_REFUSED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // -1 stands for the last good reading. After a failure the call still hands out the stored
        // value, so -1 must come back, and 12.34 after a success.
        dev->params[QOZ_P_ABSORBANCE].val.d = -1;
        // The fault is limited to one use so that it cannot also spoil the query that follows.
        sim->SetFault("#AXr", vsim::DollarFault(c.fault).Times(1));
        double value = 0;
        EXPECT_EQ(QOZ_GetSignal(dev, 1, 0, &value, nullptr, nullptr), c.result);
        EXPECT_DOUBLE_EQ(value, c.result == 0 ? 12.34 : -1);
        // What came late or broken does not answer the next query (the
        // detector finishes its late reply first, in real time).
        std::this_thread::sleep_for(std::chrono::milliseconds(c.result == ERROR_TIMEOUT ? 500 : 50));
        EXPECT_EQ(QOZ_Read(dev, QOZ_P_BAND_WIDTH), 0);
        EXPECT_EQ(Word(QOZ_P_BAND_WIDTH), 8u);
    }
    // A line longer than every buffer is refused and leaves the link usable.
    sim->SetFault("#ZIv", vsim::DollarFault::OverLong(20000).Times(1));
    // The report needs its list in place: without one QOZ_ReadReport returns ERROR_INVALID_HANDLE
    // and sends nothing, and the overlong line would not be tested.
    DEV_SetHandleParam(&dev->params[QOZ_P_REPORT], LST_Create(QOZ_ReportItemProc));
    EXPECT_NE(QOZ_ReadReport(dev), 0);
    // Leaves time for the rest of the 20000 characters to arrive before the report is asked for
    // again.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(QOZ_ReadReport(dev), 0);
    EXPECT_GT(LST_Count(QOZ_ReportList(dev)), 7u);
}

// One #AXr brings the values of all channels, which therefore share one time. The second argument
// decides whether to query at all; with 0 the call only hands out what is stored.
TEST_F(QozOps, SignalFetchesAllChannelsAtOnce) {
    Start(3);
    double value = 0, time = 0;
    ASSERT_EQ(QOZ_GetSignal(dev, 1, 2, &value, &time, nullptr), 0);
    EXPECT_DOUBLE_EQ(value, 250.50);
    EXPECT_GT(time, 0);
    EXPECT_DOUBLE_EQ(Value(QOZ_P_ABSORBANCE), 12.34);
    EXPECT_DOUBLE_EQ(Value(QOZ_P_ABSORBANCE + 3), 0.01);
    EXPECT_EQ(Param(QOZ_P_ABSORBANCE + 3).time, time);
    EXPECT_EQ(sim->Commands(), (std::vector<std::string>{"#AXr"}));
    // Without fetch: the stored value, nothing sent.
    EXPECT_EQ(QOZ_GetSignal(dev, 0, 7, &value, nullptr, nullptr), 0);
    EXPECT_DOUBLE_EQ(value, 12.34);
    EXPECT_EQ(sim->Commands().size(), 1u);
    sim->Set("abs_status", 0xD);
    ASSERT_EQ(QOZ_GetSignal(dev, 1, 0, &value, nullptr, nullptr), 0);
    // The status digit that comes with the absorbance has its own parameter; a nonzero one does
    // not fail the reading.
    EXPECT_EQ(Word(QOZ_P_EABS), 0xDu);
    sim->SetFault("#AXr", vsim::DollarFault::Silent());
    EXPECT_EQ(QOZ_GetSignal(dev, 1, 0, &value, nullptr, nullptr), ERROR_TIMEOUT);
    EXPECT_DOUBLE_EQ(value, 12.34);
}

TEST_F(QozOps, StatusReportsOnlyNewlySetErrors) {
    Start(3);
    struct Report {
        int severity, code;
    };
    std::vector<Report> reports;
    // The report is copied inside the handler because the pointer in the message is relied on only
    // while the message is handled. Other messages are passed on by returning nothing.
    testkit::MessageWindow window{[&reports](UINT msg, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        if (msg != APPM_DEVICEERROR) return std::nullopt;
        const auto* r = reinterpret_cast<const DeviceErrorReport*>(l);
        reports.push_back({r->severity, r->code});
        return 0;
    }};
    dev->notifyWnd = window.hwnd();
    sim->Set("error_word", 1);
    // An index that is no parameter of its own is answered by a status read here.
    ASSERT_EQ(QOZ_Read(dev, 0x7FFF), 0);
    EXPECT_EQ(sim->Commands().back(), "#SXr");
    EXPECT_EQ(Word(QOZ_P_ERROR), 1u);
    ASSERT_EQ(reports.size(), 1u);
    // Bits 0 and 9 are now set, but bit 0 was reported before. Only bit 9 is new, and its code is
    // the bit number plus one, 10.
    sim->Set("error_word", 1 | 1 << 9);
    ASSERT_EQ(QOZ_Read(dev, QOZ_P_STATUS), 0);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].code, 10);
    EXPECT_EQ(reports[1].severity, 2);
    // Clearing bit 9 sends no report but makes the driver forget it, so setting it again counts as
    // new. Without this read in between there would be no third report.
    sim->Set("error_word", 1);
    ASSERT_EQ(QOZ_Read(dev, QOZ_P_STATUS), 0);
    sim->Set("error_word", 1 | 1 << 9);
    ASSERT_EQ(QOZ_Read(dev, QOZ_P_STATUS), 0);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[2].code, 10);
    EXPECT_EQ(Param(QOZ_P_STATUS).time, Param(QOZ_P_ERROR).time);
    // The window ends with this test while the device goes on into the teardown, so its handle is
    // taken back first.
    dev->notifyWnd = nullptr;
}

TEST_F(QozOps, ScansWithinTheModelsRange) {
    Start(4);  // QOZDAD600-1
    sim->Set("scan_from", 300);
    sim->Set("scan_to", 310);
    QozScanData* scan = QOZ_ScanData(dev);
    ASSERT_NE(scan, nullptr);
    int count = 0;
    const double* x = nullptr;
    const double* y = nullptr;
    const uint8_t* flags = nullptr;
    ASSERT_EQ(QOZ_ReadScan(dev, 1, &count, &x, &y, &flags), 0);
    EXPECT_EQ(sim->Commands().back(), "#SAr");
    // Both ends of the range belong to the scan: 300 to 310 nm gives 11 points.
    ASSERT_EQ(count, 11);
    const auto sent = sim->Last("SAr");
    ASSERT_EQ(sent.size(), 11u);
    EXPECT_DOUBLE_EQ(x[0], 300);
    EXPECT_DOUBLE_EQ(x[10], 310);
    EXPECT_NEAR(y[5], sent[5].value, 1e-9);
    // The requested kind selects the command, #SPr for 2 where the first read sent #SAr.
    // storedKind changes only with a successful read, so it tells what the buffer holds.
    scan->requestedKind = 2;
    ASSERT_EQ(QOZ_Read(dev, QOZ_P_SCANDATA), 0);
    EXPECT_EQ(sim->Commands().back(), "#SPr");
    EXPECT_EQ(Word(QOZ_P_SCANSIZE), 256u);
    EXPECT_EQ(scan->storedKind, 2);
    // A scan reaching past the model's 630 nm is refused and keeps the last one.
    scan->requestedKind = 0;
    sim->Set("scan_to", 640);
    // The count still comes back as 256, the points of the stored #SPr scan, although the read
    // failed: callers must look at the result and not at the count. Outputs that are not wanted
    // may be null.
    EXPECT_EQ(QOZ_ReadScan(dev, 1, &count, nullptr, nullptr, nullptr), 2);
    EXPECT_EQ(Status(QOZ_P_SCANDATA), 2u);
    EXPECT_EQ(count, 256);
    sim->SetFault("#SAr", vsim::DollarFault::Answer("SArERR"));
    EXPECT_EQ(QOZ_ReadScan(dev, 1, nullptr, nullptr, nullptr, nullptr), 1);
}

TEST_F(QozOps, ReportReadFillsTheListAndTheRecordedText) {
    Start(3);
    // The missing list is noticed before the request goes out, so the detector sees nothing.
    EXPECT_EQ(QOZ_ReadReport(dev), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(sim->Commands().empty());
    DEV_SetHandleParam(&dev->params[QOZ_P_REPORT], LST_Create(QOZ_ReportItemProc));
    sim->Set("display", 1);
    dev->params[QOZ_P_DISPLAY].val.u = 1;
    ASSERT_EQ(QOZ_Read(dev, QOZ_P_REPORT), 0);
    // With a display unit a second request, #XRr, follows, and its items are joined to the
    // recorded text behind a semicolon.
    EXPECT_EQ(CommandsFrom(0), (std::vector<std::string>{"#ZIv", "#XRr"}));
    const std::string ziv(static_cast<const char*>(Param(QOZ_P_ZIV_DATA).val.blob.data));
    EXPECT_EQ(ziv.substr(0, 3), "ZIv");
    EXPECT_NE(ziv.find(";DG_DISPLAY_FW:1.02;DP_BRIGHTNESS:4"), std::string::npos);
    ItemList* list = QOZ_ReportList(dev);
    const int items = int(LST_Count(list));
    EXPECT_GT(items, 10);
    // The first seven items, and the display unit's "G" item.
    EXPECT_EQ(QOZ_CountReportEntries(list, QRE_GENERAL), 8);
    // The same text decoded again without a device gives the same entries.
    ItemList* again = LST_Create(QOZ_ReportItemProc);
    // The parser returns the number of entries it made, which must equal the count from the live
    // read; the recorded text alone is enough to rebuild the list.
    EXPECT_EQ(QOZ_ParseReportItems(ziv.c_str(), again), items);
    LST_Destroy(again);
    // A refusal empties the list and keeps the recorded text.
    sim->SetFault("#ZIv", vsim::DollarFault::Answer("ZIvERR"));
    EXPECT_EQ(QOZ_ReadReport(dev), 1);
    // The list object itself stays the same and is only emptied, so a pointer to it remains usable
    // after a refusal.
    EXPECT_EQ(LST_Count(list), 0u);
    EXPECT_EQ(std::string(static_cast<const char*>(Param(QOZ_P_ZIV_DATA).val.blob.data)), ziv);
    LST_Destroy(list);
    // The parameter would otherwise keep pointing at the destroyed list.
    DEV_SetHandleParam(&dev->params[QOZ_P_REPORT], nullptr);
}

TEST_F(QozOps, LongReportLeavesNoRoomForTheDisplayItems) {
    Start(3);
    DEV_SetHandleParam(&dev->params[QOZ_P_REPORT], LST_Create(QOZ_ReportItemProc));
    sim->Set("display", 1);
    dev->params[QOZ_P_DISPLAY].val.u = 1;
    std::string report = "FG_A:1";
    while (report.size() < 8187) report += ";X";
    // Six characters and pairs of two overshoot to 8188, so the text is cut to 8187. With the
    // three letters ZIv in front the reply is 8190 characters long. The cut text itself ends in a
    // semicolon, which is why the length is checked as well as the last character.
    sim->SetText("report", report.substr(0, 8187));
    ASSERT_EQ(QOZ_ReadReport(dev), 0);
    const std::string ziv(static_cast<const char*>(Param(QOZ_P_ZIV_DATA).val.blob.data));
    // 8190 characters of the reply, and of the display items only the ";".
    EXPECT_EQ(ziv.size(), 8191u);
    EXPECT_EQ(ziv.back(), ';');
    EXPECT_EQ(ziv.find("DG_DISPLAY"), std::string::npos);
    LST_Destroy(QOZ_ReportList(dev));
    DEV_SetHandleParam(&dev->params[QOZ_P_REPORT], nullptr);
}

TEST_F(QozOps, ActionsAndEvents) {
    Start(13);  // QOZFIX400-2
    EXPECT_EQ(QOZ_Action(dev, 0), 0);
    EXPECT_EQ(QOZ_Action(dev, 1), 0);
    EXPECT_EQ(QOZ_Action(dev, 2), 0);
    EXPECT_EQ(QOZ_OpAutozero(dev), 0);
    // Four calls gave three requests, so an action can return 0 without sending anything.
    EXPECT_EQ(sim->Commands(), (std::vector<std::string>{"#ZRw", "#SGw2", "#ZRw"}));
    EXPECT_EQ(sim->Int("beeps"), 1);
    EXPECT_EQ(QOZ_Event(dev, DEVE_SPECTRUM, 0), 1);
    // The same event returns 0 for model 13 here and 1 for model 2 further down, so the answer
    // depends on the configured model. The cast is needed because event numbers with the top bit
    // set do not fit a positive int.
    EXPECT_EQ(QOZ_Event(dev, int(0x80000009u), 0), 0);
    EXPECT_EQ(QOZ_Event(dev, int(0x8000000Bu), 0), 1);
    EXPECT_EQ(QOZ_Event(dev, DEVE_LAMPS, 1), 1);
    EXPECT_EQ(sim->Int("lamp"), 1);
    EXPECT_EQ(QOZ_Event(dev, 5, 0), 0);
    dev->params[QOZ_P_MODEL].val.u = 2;
    EXPECT_EQ(QOZ_Event(dev, int(0x80000009u), 0), 1);
    // A null device is tolerated and answered like an unhandled event.
    EXPECT_EQ(QOZ_Event(nullptr, int(0x80000009u), 0), 0);
    // Presets only fill what the group writes send.
    const ParamValue v = Double(333);
    EXPECT_EQ(QOZ_Preset(dev, 4, &v), 0);
    // The indices 4 and 28 both lead to entry 2, channel C, of their group.
    EXPECT_EQ(QOZ_Preset(dev, 28, &v), 0);
    EXPECT_DOUBLE_EQ(sp->wavelength[2], 333);
    EXPECT_DOUBLE_EQ(sp->analogOffset[2], 333);
    // The fourth request came from the lamp event; the other events and both presets sent none.
    EXPECT_EQ(sim->Commands().size(), 4u);
}

TEST_F(QozOps, SwitchingAStreamOffDrainsWhatItSent) {
    Start(3);
    sim->Set("abs_period_ms", 20);
    // The detector streams as an earlier connection left it. (Switched on
    // here, its answer would race the stream's next line 20 ms behind it,
    // and two lines for one command are no answer.)
    sim->Set("ax_on", 1);
    // Gives the stream at least five seconds to deliver three lines, so that the switch-off really
    // meets a running stream.
    for (int i = 0; i < 2500 && sim->Int("abs_lines") < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GE(sim->Int("abs_lines"), 3);
    EXPECT_EQ(QOZ_SetStreamMode(dev, 0, 0), 0);
    // The next query gets its own reply, not a stream line.
    ASSERT_EQ(QOZ_Read(dev, QOZ_P_BAND_WIDTH), 0);
    EXPECT_EQ(Word(QOZ_P_BAND_WIDTH), 8u);
    // The second argument picks the stream: 0 is #AXu, 1 is #IXu and 2 is #SAu. The results follow
    // the table of replies, 1 for ERR and 2 for an unknown answer.
    sim->SetFault("#IXu", vsim::DollarFault::Answer("IXuERR"));
    EXPECT_EQ(QOZ_SetStreamMode(dev, 1, 0), 1);
    sim->SetFault("#SAu", vsim::DollarFault::Answer("???"));
    EXPECT_EQ(QOZ_SetStreamMode(dev, 2, 0), 2);
}

// The detector streams until it reads the switch-off, so lines it had on
// their way come ahead of its answer: they are passed over whatever the
// stream, and the answer counts as it would alone.
TEST_F(QozOps, SwitchOffPassesOverStreamLinesAheadOfItsAnswer) {
    Start(3);
    // The answer waits behind kilobytes of spectra: room for them on a
    // loaded machine.
    dev->link.timeout = 5000;
    // The position in both lists is the stream number passed to QOZ_SetStreamMode. The first two
    // streams share the counter abs_lines, and the spectra have their own.
    const ccdtest::SwitchOffUnit unit{{"#AXu", "#IXu", "#SAu"}, {"abs_lines", "abs_lines", "spec_lines"}};
    ccdtest::RunSwitchOffCases(
        *sim, unit, [this](int stream) { return QOZ_SetStreamMode(dev, stream, 0); },
        [this] {
            // An ordinary query proves that no leftover stream line is taken for its reply; the
            // text returned names the request that was sent for it.
            EXPECT_EQ(QOZ_Read(dev, QOZ_P_BAND_WIDTH), 0);
            EXPECT_EQ(Word(QOZ_P_BAND_WIDTH), 8u);
            return std::string("#BWr");
        });
}

}  // namespace
