// The NVD7000's settings pages, on-line panel and scan window under
// offscreen Qt: the pages and panel as drawn, the model's limits on both
// pages, the controls the fan mode and the output configuration leave in
// use, the lamp buttons of a model without a tungsten lamp, the absorbance
// readout with its check code, a scan made and read from a simulated
// detector through the device's worker, and a scan export that cannot be
// written told.
#include <gtest/gtest.h>

#include <cwchar>
#include <initializer_list>
#include <string>

#include "devices/comm_link.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/frame_b/nvd7000.h"
#include "platform/gui/winuser_ctl.h"
#include "sim/netmod/nvd7000_sim.h"
#include "vistrel_dll/src/vistrel.h"

// Last: it brings Qt.
#include "drivers/frame_b/ui/gen2_pages.h"
#include "support/picture_export.h"

namespace {

using gen2ui::Boxes;

// Tests that drive the NVD7000 pages and panel through window messages, as a user's clicks would,
// and then read the controls or the device's parameters back. The device is a fresh one for each
// test, so values set in one test don't reach the next.
class NvdPages : public gen2ui::PagesTest<NVD_Create> {
protected:
    // CB_SETCURSEL changes the selection without notifying the parent, so the CBN_SELCHANGE a
    // user's choice would cause is sent by hand. Without it the page would not adapt its other
    // controls to the new item.
    void Choose(HWND page, int id, int item) {
        SendMessageW(GetDlgItem(page, id), CB_SETCURSEL, static_cast<WPARAM>(item), 0);
        SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(GetDlgItem(page, id)));
        wtest::Settle(5);
    }
    LRESULT Items(HWND page, int id) { return SendMessageW(GetDlgItem(page, id), CB_GETCOUNT, 0, 0); }
    bool Enabled(HWND w, int id) { return IsWindowEnabled(GetDlgItem(w, id)); }
};

}  // namespace

// The start-up page stays open beside the parameters page for most of this test, because a change
// of model on one has to refill the lamp lists on the other.
TEST_F(NvdPages, ParametersPageFollowsModelFanModeAndOutput) {
    HWND init = Open(NVD_StartStopPageProc, 420, 120);
    EXPECT_EQ(NVD_StartStopPage(dev.get()), init);
    EXPECT_TRUE(vtest::MatchesReference(W(init)->grab().toImage(), "nvd7000_initiation"));
    HWND page = Open(NVD_ParamPageProc, 620, 420);
    for (int id : std::initializer_list<int>{NVD_MODEL, NVD_WAVELENGTH, NVD_FILTER, NVD_BRIGHTNESS, NVD_AOUT_OFFSET, NVD_ILLUM_TEMP,
                   NVD_THRESHOLD_B, NVD_ACT_DIN2, NVD_WLAUTOZERO, NVD_USER_SPEC, 5100, 5103})
        EXPECT_NE(GetDlgItem(page, id), nullptr) << id;
    EXPECT_EQ(GetDlgItem(page, NVD_STATUS), nullptr);
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "nvd7000_page"));
    EXPECT_EQ(Items(page, NVD_LAMP_PRESET), 3);
    EXPECT_EQ(Items(page, NVD_FILTER), 4);
    EXPECT_EQ(Items(init, NVD_INIT_LAMPS), 5);
    // An NVD7600: deuterium only, no yellow filter; the open start-up page follows.
    Choose(page, NVD_MODEL, 1);
    EXPECT_EQ(Items(page, NVD_LAMP_PRESET), 1);
    EXPECT_EQ(Items(page, NVD_FILTER), 3);
    EXPECT_EQ(Items(init, NVD_INIT_LAMPS), 3);
    EXPECT_EQ(Items(init, NVD_FINAL_LAMPS), 3);
    // Going back to model 0 must bring the removed items back: the filter list grows from 3 to 4
    // and the final lamps from 3 to 5.
    Choose(page, NVD_MODEL, 0);
    EXPECT_EQ(Items(page, NVD_FILTER), 4);
    EXPECT_EQ(Items(init, NVD_FINAL_LAMPS), 5);
    struct Fan {
        int mode;
        bool voltage, speed, temperature;
    };
    // At most one of the three fields is in use at a time. Fan mode 2, for example, enables the
    // speed and greys both the voltage and the illumination temperature; mode 0 greys all three.
    for (const Fan& f : {Fan{0, false, false, false}, Fan{1, true, false, false}, Fan{2, false, true, false},
                         Fan{3, false, false, true}}) {
        Choose(page, NVD_FAN_MODE, f.mode);
        EXPECT_EQ(Enabled(page, NVD_FAN_VOLTAGE), f.voltage) << f.mode;
        EXPECT_EQ(Enabled(page, NVD_FAN_SPEED), f.speed) << f.mode;
        EXPECT_EQ(Enabled(page, NVD_ILLUM_TEMP), f.temperature) << f.mode;
    }
    struct Dout {
        int config;
        bool outputs, a, b;
    };
    // Configurations 4 and 5 need both thresholds, 2 and 3 just one of them, and 1 the plain
    // outputs. Going from 5 to 8 also checks that the thresholds are greyed again after they were
    // in use.
    for (const Dout& d : {Dout{0, false, false, false}, Dout{1, true, false, false}, Dout{2, false, true, false},
                          Dout{3, false, false, true}, Dout{4, false, true, true}, Dout{5, false, true, true},
                          Dout{8, false, false, false}}) {
        Choose(page, NVD_CFG_DOUT, d.config);
        EXPECT_EQ(Enabled(page, NVD_DIG_OUT), d.outputs) << d.config;
        EXPECT_EQ(Enabled(page, NVD_THRESHOLD_A), d.a) << d.config;
        EXPECT_EQ(Enabled(page, NVD_THRESHOLD_B), d.b) << d.config;
    }
    // The beep bits are read back from their check boxes; the run locks the model.
    Click(page, 5100);
    SendMessageW(page, DUIM_READSETTINGS, 0, 0);
    // 14 is binary 1110: bit 0, the box just clicked, is clear and the three bits above it are
    // set.
    EXPECT_EQ(dev->params[NVD_BEEP_MODE].val.u, 14u);
    SendMessageW(page, DUIM_SETUPLEVEL, 0, 0);
    EXPECT_FALSE(Enabled(page, NVD_MODEL));
    EXPECT_FALSE(Enabled(page, NVD_USER_SPEC));
    EXPECT_TRUE(Enabled(page, NVD_WAVELENGTH));
    // Once its window is gone the device must no longer report the start-up page, or a later model
    // change would go to a dead handle.
    DestroyWindow(init);
    EXPECT_EQ(NVD_StartStopPage(dev.get()), nullptr);
}

// No detector is connected here. The test writes the parameters itself and sends
// DUIM_UPDATECONTROL, which makes the panel show them.
TEST_F(NvdPages, PanelButtonsStatusAndAbsorbanceReadout) {
    HWND panel = Open(NVD_PanelProc, 560, 440);
    EXPECT_EQ(NVD_OnlinePanel(dev.get()), panel);
    for (int id : {5100, 5101, 5102, 5103, 5104, 5105, 5106, 5108, 5109, 5110})
        EXPECT_NE(GetDlgItem(panel, id), nullptr) << id;
    dev->params[NVD_STATUS].val.u = 8;
    SendMessageW(panel, DUIM_UPDATECONTROL, NVD_STATUS, 0);
    EXPECT_EQ(Text(panel, NVD_STATUS), L"Measure");
    // A state without a name is shown with its number, so it can still be told from others.
    dev->params[NVD_STATUS].val.u = 40;
    SendMessageW(panel, DUIM_UPDATECONTROL, NVD_STATUS, 0);
    EXPECT_EQ(Text(panel, NVD_STATUS), L"Unknown (40)");
    // The error bits are held in 32-bit words, the low one first: bit 20 of word 1 is 32 + 20 =
    // 52. The update sent for NVD_STATUS refreshes the error list too.
    static_cast<uint32_t*>(dev->params[NVD_ERRORS].val.blob.data)[1] = 1u << 20;  // bit 52
    SendMessageW(panel, DUIM_UPDATECONTROL, NVD_STATUS, 0);
    EXPECT_EQ(Text(panel, NVD_ERRORS), L"52");
    dev->params[NVD_ABSORBANCE].val.d = 12.3456;
    dev->params[NVD_ABS_STATUS].val.u = 0;
    SendMessageW(panel, DUIM_UPDATECONTROL, NVD_ABSORBANCE, 0);
    EXPECT_EQ(Text(panel, NVD_ABSORBANCE), L"12.346");
    // The value stays at 12.3456, shown rounded to three decimals; a nonzero check code adds its
    // text behind the number and does not replace it.
    dev->params[NVD_ABS_STATUS].val.u = 1;
    SendMessageW(panel, DUIM_UPDATECONTROL, NVD_ABSORBANCE, 0);
    EXPECT_EQ(Text(panel, NVD_ABSORBANCE), L"12.346 NAN");
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "nvd7000_panel", {.badFraction = 0.001}));
    // The last argument is the enable flag: 0 locks the panel, yet these four buttons must stay
    // usable. It is unlocked again before the next click.
    SendMessageW(panel, OCM_ENABLE, 0, 0);
    for (int id : {5104, 5108, 5109, 5110}) EXPECT_TRUE(Enabled(panel, id)) << id;
    SendMessageW(panel, OCM_ENABLE, 0, 1);
    Click(panel, 5108);  // "Decode errors"
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].caption, L"NVD7000 - Errors");
    EXPECT_NE(Boxes()[0].text.find(L"Deuterium lamp switched off spontaneously!"), std::wstring::npos);
    // The station's spectrum event presses "Scan...".
    const auto* rec = reinterpret_cast<const NvdPanelRecord*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
    ASSERT_NE(rec, nullptr);
    ASSERT_NE(rec->scan, nullptr);
    EXPECT_FALSE(IsWindowVisible(rec->scan));
    EXPECT_EQ(NVD_Event(dev.get(), 9, 0), 1);
    wtest::Settle(10);
    EXPECT_TRUE(IsWindowVisible(rec->scan));
    DestroyWindow(panel);
    EXPECT_EQ(NVD_OnlinePanel(dev.get()), nullptr);
}

TEST_F(NvdPages, PanelOfAModelWithoutTheTungstenLamp) {
    // The model is set and validated before the panel opens. The buttons 5102 and 5103 must then
    // be absent, not merely greyed.
    dev->params[NVD_MODEL].val.u = 1;
    NVD_Validate(dev.get(), -1);
    HWND panel = Open(NVD_PanelProc, 560, 440);
    EXPECT_NE(GetDlgItem(panel, 5100), nullptr);
    EXPECT_NE(GetDlgItem(panel, 5101), nullptr);
    EXPECT_EQ(GetDlgItem(panel, 5102), nullptr);
    EXPECT_EQ(GetDlgItem(panel, 5103), nullptr);
}

TEST_F(NvdPages, AScanIsMadeReadAndDrawn) {
    VSL_RegisterVistrelCtrls(nullptr, VSLR_GRAPH);  // 0 when another test registered it first
    vsim::netmod::Nvd7000Sim detector;
    // Port 0 lets the system pick a free port, so the link takes the real number from
    // detector.port() after the start.
    ASSERT_TRUE(detector.Start("127.0.0.1", 0));
    detector.SetPreheatMs(0);
    detector.SetScanMs(100);
    dev->link.type = COML_TCP;
    std::wcscpy(dev->link.host, L"127.0.0.1");
    dev->link.port = detector.port();
    dev->link.connectTimeout = 1000;
    dev->params[NVD_INIT_LAMPS].val.u = 4;  // "D2+W"
    DeviceProgress progress{1, 0, nullptr};
    ASSERT_EQ(DEV_Init(dev.get(), nullptr, 0, &progress), 0);
    // The lamps come on through the device's worker after DEV_Init, so the state is polled for up
    // to 200 turns. A scan needs the detector measuring.
    for (int i = 0; i < 200 && detector.State() != NVD_STATE_MEASURE; ++i) wtest::Settle(10);
    ASSERT_EQ(detector.State(), NVD_STATE_MEASURE);
    HWND panel = Open(NVD_PanelProc, 560, 440);
    Click(panel, 5105);  // "Scan..."
    const auto* rec = reinterpret_cast<const NvdPanelRecord*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
    ASSERT_NE(rec, nullptr);
    HWND scan = rec->scan;
    ASSERT_TRUE(IsWindowVisible(scan));
    // "Fix zoom" without a scan: the intensity range.
    Click(scan, 14);
    // No CBN_SELCHANGE is sent this time: the window has to take up the choice when the scan is
    // started. Item 1 comes back below as data kind 2.
    SendMessageW(GetDlgItem(scan, 10), CB_SETCURSEL, 1, 0);  // "Energy [mV]"
    Click(scan, 11);  // "Make a scan"
    const NvdScanData* data = NVD_ScanRecord(dev.get());
    ASSERT_NE(data, nullptr);
    // The worker fills the record while this loop lets events run. Both channels are checked for
    // all 611 points afterwards, since the wait itself watches just the second.
    for (int i = 0; i < 500 && data->channel[1].count < 611; ++i) wtest::Settle(10);
    EXPECT_EQ(data->dataKind, 2u);
    EXPECT_EQ(data->channel[0].count, 611u);
    EXPECT_EQ(data->channel[1].count, 611u);
    EXPECT_TRUE(Boxes().empty());
    wtest::Settle(50);
    // A fixed size keeps the drawing comparable with the stored picture.
    SetWindowPos(scan, nullptr, 0, 0, 600, 400, SWP_NOMOVE | SWP_NOZORDER);
    wtest::Settle(20);
    EXPECT_TRUE(vtest::MatchesReference(W(scan)->grab().toImage(), "nvd7000_scan", {.badFraction = 0.002}));
    // Lamps off: the module refuses a scan and the window says so.
    ParamValue off{};
    ASSERT_EQ(NVD_Write(dev.get(), NVD_LAMPS, &off), 0);
    // Clicking before the detector is idle could still start a valid scan, and no refusal would
    // come.
    for (int i = 0; i < 200 && detector.State() != NVD_STATE_IDLE; ++i) wtest::Settle(10);
    Click(scan, 11);
    // The refusal arrives later, from the worker, so the box is waited for. The count of one
    // relies on the successful scan having left none.
    for (int i = 0; i < 200 && Boxes().empty(); ++i) wtest::Settle(10);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, L"Scan is not available. Probably the lamp is off or unit is busy.");
    DestroyWindow(panel);
    DEV_Deinit(dev.get(), &progress);
}

TEST_F(NvdPages, AScanExportThatCannotBeWrittenIsTold) {
    VSL_RegisterVistrelCtrls(nullptr, VSLR_GRAPH);  // 0 when another test registered it first
    HWND panel = Open(NVD_PanelProc, 560, 440);
    Click(panel, 5105);  // "Scan..."
    const auto* rec = reinterpret_cast<const NvdPanelRecord*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
    ASSERT_NE(rec, nullptr);
    HWND scan = rec->scan;
    NvdScanData* data = NVD_ScanRecord(dev.get());
    ASSERT_NE(data, nullptr);
    // A scan the module gave, so that the text export has one to write.
    data->kind = data->dataKind = 1;
    data->channels = 1;
    data->channel[0].count = 3;
    for (uint32_t i = 0; i < 3; ++i) {
        data->channel[0].wavelength[i] = 250.0 + i;
        data->channel[0].value[i] = 1000.0 * (i + 1);
    }
    // One button serves both the picture and the text export, so both checks below are given the
    // same action.
    const auto save = [&] { Click(scan, 13); };  // "Save to file"
    vtest::ExpectAPictureThatCannotBeSavedIsTold(save);
    vtest::ExpectATextExportThatCannotBeWrittenIsTold(save);
    DestroyWindow(panel);
}
