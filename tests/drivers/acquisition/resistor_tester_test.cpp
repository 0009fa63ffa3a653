// The resistor tester: markings, nominal lists, the running mean, the
// selection list of the station's signals, and a whole test cycle against
// the simulated Ethernet A/D converter with the meter's readings fed through
// the signal taps as the station feeds a second device's signal.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/signals.h"
#include "drivers/kit/driver_fixture.h"
#include "drivers/virtual/resistor_tester.h"
#include "foundation/clock.h"
#include "sim/adc/eth_adc_sim.h"
#include "support/test_support.h"
#include "testdrivers/recording_window.h"

using testkit::MessageWindow;

// A result of 0 stands for a text that is no usable resistance, since the table expects it for an
// empty text, for blanks, for unknown letters and for 0R alike.
TEST(ResistorMarkings, Parse) {
    struct Case {
        const wchar_t* text;
        double ohms;
    };
    // The unit letter may stand where the decimal point would, so 2k2 is 2200 and 2M4 is 2.4e6, or
    // follow a number with a point, as in 10.5k. Using both ways at once (1.5k2) or a second
    // letter (1k2k) is refused. Blanks are skipped at the ends and before the letter, but not
    // between digits: 10 5 gives 0.
    const Case cases[] = {{L"4R7", 4.7},      {L"2k2", 2200},  {L"10.5k", 10500}, {L"1M", 1e6},   {L"2M4", 2.4e6},
                          {L"5", 5},          {L"50m", 0.05},  {L" 10 k", 10000}, {L"1.5k2", 0},  {L"1k2k", 0},
                          {L"10 5", 0},       {L"0R", 0},      {L"10x", 0},       {L"", 0},       {L"   ", 0},
                          {L"1G", 1e9},       {L"3T", 3e12},   {L"1r5", 1.5}};
    // The tolerance is relative to the expected value, so for the refused texts it shrinks to zero
    // and the result must be exactly 0.
    for (const Case& c : cases) EXPECT_NEAR(RTST_ParseResistance(c.text, -1), c.ohms, c.ohms * 1e-12) << c.text;
    // The length ends the text before its terminator: three characters of 2k2,5 are 2k2. The table
    // passes -1 to have the whole text read.
    EXPECT_DOUBLE_EQ(RTST_ParseResistance(L"2k2,5", 3), 2200);
}

TEST(ResistorMarkings, NominalListsAndNearest) {
    // The same list is parsed into several times and freed once at the end; a new parse replaces
    // the values and both counts of the one before.
    RtstNominalList list{};
    ASSERT_EQ(RTST_ParseNominalList(
                  L"1R, 2R2, 4R7, 10R, 15R, 47R, 56R, 75R, 100R, 330R, 510R, 1k, 2k, 2k2, 5k1, 7k5, 10k, 15k, 22k, "
                  L"24k, 33k, 47k, 82k, 100k, 160k, 220k, 470k, 910k, 1M, 2M4",
                  &list),
              0);
    EXPECT_EQ(list.count, 30u);
    EXPECT_EQ(list.failed, 0u);
    // Four entries leave two values: abc counts as failed, while 1k0 is 1000 again and is dropped
    // as a duplicate without counting as a failure. The parse still returns 0.
    ASSERT_EQ(RTST_ParseNominalList(L"1k,abc,1k0,2k2", &list), 0);
    ASSERT_EQ(list.count, 2u);
    EXPECT_EQ(list.failed, 1u);
    EXPECT_DOUBLE_EQ(list.values[0], 1000);
    EXPECT_DOUBLE_EQ(list.values[1], 2200);
    // 1600 lies 600 from both 1000 and 2200, so this pins the tie; one ohm more tips it to the
    // upper value.
    EXPECT_DOUBLE_EQ(RTST_Nearest(&list, 1600), 1000);  // a tie stays with the smaller
    EXPECT_DOUBLE_EQ(RTST_Nearest(&list, 1601), 2200);
    EXPECT_DOUBLE_EQ(RTST_Nearest(&list, 1e9), 2200);
    // With no readable entry the list is not left empty: it holds the single value 1000, so a
    // nearest value can still be found, and both entries count as failed.
    ASSERT_EQ(RTST_ParseNominalList(L"x, y", &list), 0);
    ASSERT_EQ(list.count, 1u);
    EXPECT_DOUBLE_EQ(list.values[0], 1000);
    EXPECT_EQ(list.failed, 2u);
    RTST_FreeNominalList(&list);
}

TEST(ResistorMarkings, Format) {
    struct Case {
        double ohms;
        const wchar_t* text;
    };
    // The unit letter takes the place of the decimal point and a whole number ends with it: 12.5
    // is 12R5, 1000 is 1k. A value too small to show, such as 0.001, becomes three dashes and
    // still returns 0.
    const Case cases[] = {{2200, L"2k2"}, {4.7, L"4R7"},   {1000, L"1k"},  {12.5, L"12R5"},  {0.05, L"50m"},
                          {100, L"100R"}, {0.001, L"---"}, {2.4e6, L"2M4"}, {1.5e12, L"1T5"}};
    for (const Case& c : cases) {
        wchar_t text[16];
        ASSERT_EQ(RTST_FormatResistance(c.ohms, text, 16), 0);
        EXPECT_STREQ(text, c.text);
    }
    wchar_t small[4];
    // Four characters are refused as too small a buffer even for a value as short to write as 1
    // ohm.
    EXPECT_EQ(RTST_FormatResistance(1, small, 4), -1);
    // Wider than the field: refused, and the field left terminated.
    wchar_t field[16];
    EXPECT_EQ(RTST_FormatResistance(4.6e28, field, 16), -1);
    EXPECT_STREQ(field, L"");
}

TEST(ResistorMarkings, RunningMean) {
    RtstAverage avg{};
    // The mean acts as if the window had been full of the first reading: with a window of 10, 1000
    // and then 1100 give (9 * 1000 + 1100) / 10 = 1010, not the plain mean 1050.
    RTST_ResetAverage(&avg, 10);
    EXPECT_DOUBLE_EQ(RTST_RunningAverage(&avg, 1000), 1000);
    EXPECT_DOUBLE_EQ(RTST_RunningAverage(&avg, 1100), 1010);
    // A window beyond the limit is cut to 1024 rather than refused.
    RTST_ResetAverage(&avg, 2000);
    EXPECT_EQ(avg.window, 1024u);
}

namespace {

// Builds one offered signal as the station would hand it over. Everything not set stays zero, and
// both texts must fit the entry's fixed fields because they are copied without a length check.
SignalTapEntry Tap(uint32_t key, const wchar_t* name, const wchar_t* label, bool disabled, DriverInfoFn info) {
    SignalTapEntry e{};
    e.key = key;
    std::wcscpy(e.signal.name, name);
    std::wcscpy(e.signal.label, label);
    e.signal.disabled = disabled;
    e.info = info;
    return e;
}

// Stands for a device other than the tester, so that signals carrying it can be told from the
// tester's own, which carry RTST_Info.
int OtherInfo(DeviceContext*, DeviceInfo* out) {
    out->id = L"METER";
    return 1;
}

// Splits a block of texts that follow one another, each with its own terminator. The first empty
// text ends the block, so an entry that is itself empty would hide those behind it.
std::vector<std::wstring> ListTexts(const wchar_t* block) {
    std::vector<std::wstring> out;
    for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) out.emplace_back(p);
    return out;
}

}  // namespace

TEST(ResistorTesterTaps, SelectionListAndFeeding) {
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev(DEV_Create(RTST_Create), DEV_Free);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->paramCount, RTST_PARAM_COUNT);
    // Before anything is offered the list already holds the dashes, which keep index 0 and mean
    // that no signal is selected.
    EXPECT_EQ(ListTexts(dev->params[RTST_SELECTION].guid), std::vector<std::wstring>{L"---"});
    EXPECT_EQ(dev->ops.OpTapBegin(dev.get(), 3), 1);
    SignalTapEntry a = Tap(0x10000, L"Resistance", L"", true, OtherInfo);
    SignalTapEntry b = Tap(0x10001, L"Voltage", L"Meter V", false, OtherInfo);
    SignalTapEntry own = Tap(0x20000, L"Resistance A", L"", false, RTST_Info);
    EXPECT_EQ(dev->ops.OpTapAdd(dev.get(), &a), 1);
    // The tester's own signal is accepted with 1 but left out of the list checked below, so a
    // return of 1 does not prove that a signal can be selected.
    EXPECT_EQ(dev->ops.OpTapAdd(dev.get(), &own), 1);
    EXPECT_EQ(dev->ops.OpTapAdd(dev.get(), &b), 1);
    // A signal without a label is listed by its name in brackets behind a blank, one with a label
    // by the label. The disabled signal is listed too.
    EXPECT_EQ(ListTexts(dev->params[RTST_SELECTION].guid),
              (std::vector<std::wstring>{L"---", L" (Resistance)", L"Meter V"}));
    EXPECT_EQ(dev->ops.OpTapWanted(dev.get(), 0x10001), 0);  // "---" selected
    // The selection is an index into the listed texts: 2 is Meter V, key 0x10001, as the dashes
    // take 0 and the tester's own signal takes no place.
    dev->params[RTST_SELECTION].val.u = 2;
    EXPECT_EQ(dev->ops.OpTapWanted(dev.get(), 0x10001), 1);
    EXPECT_EQ(dev->ops.OpTapWanted(dev.get(), 0x10000), 0);
    // Forty offers are more than the 32 places, whatever is held already, so some of them are
    // refused and the results are not looked at.
    for (uint32_t i = 0; i < 40; ++i) {
        SignalTapEntry e = Tap(0x30000 + i, L"S", L"", false, OtherInfo);
        dev->ops.OpTapAdd(dev.get(), &e);
    }
    SignalTapEntry extra = Tap(0x50000, L"S", L"", false, OtherInfo);
    EXPECT_EQ(dev->ops.OpTapAdd(dev.get(), &extra), 0);  // 32 held
    // A selected signal that is gone from a later offer is no longer fed.
    dev->ops.OpTapBegin(dev.get(), 0);
    // The selection still reads 2, but the new round offered nothing, so the index no longer leads
    // to a key.
    EXPECT_EQ(dev->ops.OpTapWanted(dev.get(), 0x10001), 0);
}

namespace {

// The meter on the switch board: the resistance of the channel the
// converter's outputs connect.
double BoardOhms(int outputs) {
    // Channel A has no output set, B to E have one bit each, and F has all four (15), which falls
    // to the default like any other pattern.
    switch (outputs) {
        case 0: return 1010;   // channel A: 1k, +1 %
        case 1: return 2200;   // B
        case 2: return 5049;   // C: 5k1, -1 %
        case 4: return 10000;  // D
        case 8: return 15000;  // E
        default: return 47000; // F
    }
}

}  // namespace

TEST(ResistorTesterRun, StepsThroughTheChannelsAndRatesThem) {
    // The reader's passes and settle waits at a tenth; the switching time
    // is the user's setting, and the shortest that still waits out a
    // digital packet (100 ms apart) before a switch is repeated.
    const drvtest::TimeScale scale(0.1);
    vtest::TempDir tmp;
    // The tester writes its log under a bare file name, so the test moves into the temporary
    // directory before the device starts and goes back at the end.
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(tmp.path().c_str()), 0);
    vsim::EthAdcSim adc;
    // Port 0 lets the system pick a free port, which is then read back for the device's link.
    ASSERT_TRUE(adc.Start("127.0.0.1", 0));
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev(DEV_Create(RTST_Create), DEV_Free);
    std::wcscpy(dev->link.host, L"127.0.0.1");
    dev->link.port = adc.port();
    dev->params[RTST_AVERAGE].val.u = 3;
    dev->params[RTST_MIN_VALID].val.u = 4;
    dev->params[RTST_MIN_SWITCH].val.u = 100;
    ASSERT_EQ(DEV_BuildSignals(dev.get()), 0);
    ASSERT_EQ(dev->signalCount, 13);
    for (int s = 0; s < 6; ++s) dev->signals[s].disabled = 0;
    dev->ops.OpTapBegin(dev.get(), 1);
    SignalTapEntry meter = Tap(0x10000, L"Resistance", L"Meter", false, OtherInfo);
    dev->ops.OpTapAdd(dev.get(), &meter);
    // Index 1 is the meter, the one signal offered; it must be offered and selected before the
    // run, or the tester would want no readings.
    dev->params[RTST_SELECTION].val.u = 1;
    MessageWindow window([](UINT, WPARAM, LPARAM) -> std::optional<LRESULT> { return std::nullopt; });
    ASSERT_EQ(DEV_Init(dev.get(), window.hwnd(), 1, nullptr), 0);
    EXPECT_EQ(dev->params[RTST_DECODED].val.u, 30u);
    // The station feeds the meter's readings every 5 ms until channel F
    // has been rated.
    const double t0 = CLK_NowMs();
    // This closes the loop that the wiring closes on the bench: the tester switches the outputs,
    // the simulator reports them, and the reading fed next is that of the channel now connected.
    // The result of the wait is not checked; after a timeout the checks on the channels below are
    // what fails.
    MessageWindow::PumpUntil(
        [&] {
            double t = CLK_NowMs();
            double v = BoardOhms(adc.State().outputs);
            if (dev->ops.OpTapWanted(dev.get(), 0x10000)) dev->ops.OpTapFeed(dev.get(), 0x10000, 1, &t, &v);
            Sleep(5);
            // The device's own thread writes this time while the test waits, hence the atomic
            // read. Offset 5 is channel F, the last step, so a time later than t0 means that the
            // cycle reached its end.
            return std::atomic_ref<double>(dev->params[RTST_RESISTANCE_A + 5].time).load() > t0;
        },
        20000);
    EXPECT_EQ(DEV_Deinit(dev.get(), nullptr), 0);
    const double nominals[6] = {1000, 2200, 5100, 10000, 15000, 47000};
    for (int c = 0; c < 6; ++c) {
        SCOPED_TRACE(c);
        // The expected reading comes from the tester's own table of output steps, so a channel
        // rated with another channel's resistor shows here.
        EXPECT_NEAR(dev->params[RTST_RESISTANCE_A + c].val.d, BoardOhms(static_cast<int>(RTST_OUTPUT_STEPS[c])), 1e-6);
        EXPECT_DOUBLE_EQ(dev->params[RTST_NOMINAL_A + c].val.d, nominals[c]);
    }
    // The error is in percent of the nominal value: (1010 - 1000) / 1000 is +1 %, and for C (5049
    // - 5100) / 5100 is -1 %.
    EXPECT_NEAR(dev->params[RTST_ERROR_A].val.d, 1.0, 1e-9);
    EXPECT_NEAR(dev->params[RTST_ERROR_A + 2].val.d, -1.0, 1e-9);
    const std::vector<std::string> cmds = adc.Commands();
    ASSERT_GE(cmds.size(), 4u);
    EXPECT_EQ(cmds[2], "#ETX10");
    EXPECT_EQ(cmds[3], "#SDG00");
    // These are searched for anywhere, as a switch may be repeated. Each digit carries two
    // outputs: 10 is output value 4, 20 is 8 and 33 is 15, the number the log shows.
    for (const char* step : {"#SDG01", "#SDG02", "#SDG10", "#SDG20", "#SDG33"})
        EXPECT_NE(std::find(cmds.begin(), cmds.end(), step), cmds.end()) << step;
    const std::string log = vtest::ReadFileBytes(tmp.file("wezortest_raw.log"));
    EXPECT_NE(log.find("packetD: D0"), std::string::npos);
    EXPECT_NE(log.find("new dout: 15\r\n"), std::string::npos);
    EXPECT_NE(log.find("send R\r\n"), std::string::npos);
    EXPECT_NE(log.find("meas: n:1, t:"), std::string::npos);
    ASSERT_EQ(chdir(previous), 0);
}
