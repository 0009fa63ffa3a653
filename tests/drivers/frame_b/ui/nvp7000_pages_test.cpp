// The NVP7000's settings pages and on-line panel under offscreen Qt: the
// pages as drawn, the model rule that locks the single-component pumps'
// controls, the submodel's pressure range, the component rule and the
// composition kept at 100 %, the panel's status texts and rows by firmware,
// the learning button's guard, and the panel's reads tick by tick and the
// learn-curve dialog against a simulated pump.
#include <gtest/gtest.h>

#include <cstring>
#include <array>
#include <cwchar>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_jobs.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/frame_a/ui/blog_windows.h"
#include "drivers/frame_b/nvp7000.h"
#include "platform/core/winerror.h"
#include "platform/gui/winuser_ctl.h"
#include "sim/netmod/nvp7000_sim.h"
#include "vistrel_dll/src/vistrel.h"

// Last: it brings Qt.
#include "drivers/frame_b/ui/gen2_pages.h"

namespace {

using gen2ui::Boxes;

// Adds to the shared page fixture what these tests need: a combo choice that reaches the page's
// rules, the gradient flag written straight into the settings block, and a link pointed at a
// simulated pump.
class NvpPages : public gen2ui::PagesTest<NVP_Create> {
protected:
    // CB_SETCURSEL changes the selection without notifying the parent, so CBN_SELCHANGE is sent by
    // hand. Without it the page would keep the enabled states of the earlier choice.
    void Select(HWND page, int id, int index) {
        SendMessageW(GetDlgItem(page, id), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(GetDlgItem(page, id)));
    }
    bool Enabled(HWND w, int id) { return IsWindowEnabled(GetDlgItem(w, id)) != 0; }
    // The flag is 32 bits wide at a byte offset inside the blob, and memcpy writes it without
    // assuming alignment. This changes memory alone; an open panel has to be sent
    // DUIM_UPDATECONTROL before it shows the effect.
    void Gradient(bool on) {
        auto* s = static_cast<uint8_t*>(dev->params[NVP_T_SETALL].val.blob.data);
        const uint32_t v = on ? 1 : 0;
        std::memcpy(s + NVPS_GRADIENT_PUMP, &v, 4);
    }
    // A simulated pump on loopback TCP, the device initiated on it with its worker.
    void OnPump(vsim::netmod::Nvp7000Sim& pump) {
        // Port 0 lets the system pick a free port, so the pump has to be started before
        // pump.port() is copied into the link. This helper fills in the link and nothing more; a
        // test that wants the device running calls DEV_Init afterwards.
        ASSERT_TRUE(pump.Start("127.0.0.1", 0));
        dev->link.type = COML_TCP;
        std::wcscpy(dev->link.host, L"127.0.0.1");
        dev->link.port = pump.port();
        dev->link.connectTimeout = 1000;
    }
};

}  // namespace

// Walks one open page through a chain of choices. Each step starts from the state the one before
// it left, so moving a step changes what the later checks see.
TEST_F(NvpPages, ParametersPageAndItsRules) {
    dev->params[NVP_T_FW].val.u = 698;
    HWND page = Open(NVP_ParamPageProc, 390, 235);
    // GetDlgItem gives null for an id the page does not have, and the streamed id tells which one
    // was missing.
    for (int id : std::initializer_list<int>{NVP_MODEL, NVP_MODE, NVP_SET_FLOW, NVP_CONC_A + 3, NVP_COMP_FILE, 5100, NVP_USER_SPEC, NVP_LEARN_TABLE,
                   NVP_VALVE_MAP, NVP_ACT_DINJ, NVP_SAFE_START, 5101})
        EXPECT_NE(GetDlgItem(page, id), nullptr) << id;
    EXPECT_EQ(GetDlgItem(page, NVP_STATUS), nullptr);
    // Constant flow: the set flow is offered, the set pressure not.
    EXPECT_TRUE(Enabled(page, NVP_SET_FLOW));
    EXPECT_FALSE(Enabled(page, NVP_SET_PRESSURE));
    EXPECT_FALSE(Enabled(page, NVP_HIGH_FLOW));
    // Taken before the first Select, so the reference shows the page in constant flow mode. A step
    // inserted above this line would change the picture.
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "nvp7000_page", {.badFraction = 0.001}));
    // Mode entry 1 swaps the two set values: the flow edit goes off, the set pressure and the high
    // flow come on.
    Select(page, NVP_MODE, 1);
    EXPECT_FALSE(Enabled(page, NVP_SET_FLOW));
    EXPECT_TRUE(Enabled(page, NVP_SET_PRESSURE));
    EXPECT_TRUE(Enabled(page, NVP_HIGH_FLOW));

    // "A,B": A and B offered, C and D set to 0, the sum kept.
    Select(page, NVP_COMPONENTS, 1);
    EXPECT_TRUE(Enabled(page, NVP_CONC_A));
    EXPECT_TRUE(Enabled(page, NVP_CONC_A + 1));
    EXPECT_FALSE(Enabled(page, NVP_CONC_A + 2));
    EXPECT_EQ(Text(page, NVP_CONC_A + 2), L"0.0");
    SetDlgItemTextW(page, NVP_CONC_A, L"70");
    // Setting the text moves no focus, so the notification for leaving the edit is sent by hand;
    // that is when the rule runs. With A at 70, B becomes 100 - 70 = 30, and both edits are
    // rewritten with one decimal.
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(NVP_CONC_A, EN_KILLFOCUS), 0);
    EXPECT_EQ(Text(page, NVP_CONC_A), L"70.0");
    EXPECT_EQ(Text(page, NVP_CONC_A + 1), L"30.0");

    // "NVP7011": one solvent, no compensation, leakage or pressure limits.
    Select(page, NVP_MODEL, 6);
    for (int id : std::initializer_list<int>{NVP_COMPONENTS, NVP_GRAD_CYCLES, NVP_COMPENSATION, NVP_MAX_PULSATION, NVP_LEAKAGE,
                   NVP_VALVE_AUTOCLOSE, NVP_LEARN_TABLE, NVP_VALVE_MAP, NVP_COMP_FILE, 5100, NVP_LOW_LIMIT,
                   NVP_HIGH_LIMIT, NVP_CONC_A})
        EXPECT_FALSE(Enabled(page, id)) << id;
    // Locking the controls is not enough: the choice "A,B" and the 70/30 split from above must
    // fall back to entry 0 and 100.0 for A, or a one-solvent pump would keep a mixture.
    EXPECT_EQ(SendMessageW(GetDlgItem(page, NVP_COMPONENTS), CB_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(Text(page, NVP_CONC_A), L"100.0");
    // "NVP7011P" keeps its pressure limits; "NVP7010" has everything back.
    Select(page, NVP_MODEL, 7);
    EXPECT_TRUE(Enabled(page, NVP_LOW_LIMIT));
    EXPECT_FALSE(Enabled(page, NVP_COMPONENTS));
    Select(page, NVP_MODEL, 0);
    EXPECT_TRUE(Enabled(page, NVP_COMPONENTS));
    EXPECT_TRUE(Enabled(page, NVP_LEARN_TABLE));
    // The station locks the model, mode and gradient controls during a run.
    SendMessageW(page, DUIM_SETUPLEVEL, 0, 0);
    // Level 0 locks and level 1 releases. The model is entry 0 again by now, so the model rule
    // itself has nothing locked here and the result comes from the level.
    for (int id : std::initializer_list<int>{NVP_MODEL, NVP_MODE, NVP_USER_SPEC, NVP_COMPONENTS, NVP_LEARN_TABLE, 5100})
        EXPECT_FALSE(Enabled(page, id)) << id;
    SendMessageW(page, DUIM_SETUPLEVEL, 1, 0);
    EXPECT_TRUE(Enabled(page, NVP_COMPONENTS));
    // Beep mode 14 shown as its bits, read back with one more.
    EXPECT_EQ(IsDlgButtonChecked(page, 5101), BST_UNCHECKED);
    // 14 is binary 1110: bit 0 is clear, so 5101 is unchecked, and bit 1 is set, so 5102 is
    // checked.
    EXPECT_EQ(IsDlgButtonChecked(page, 5102), BST_CHECKED);
    Click(page, 5101);
    // The click changes the check box; this message carries the boxes back into the parameter.
    // Adding bit 0 to 14 gives 15.
    SendMessageW(page, DUIM_READSETTINGS, 0, 0);
    EXPECT_EQ(dev->params[NVP_BEEP_MODE].val.u, 15u);
}

TEST_F(NvpPages, InitiationPageHasThePumpStates) {
    HWND page = Open(NVP_StartStopPageProc, 390, 80);
    for (int id : std::initializer_list<int>{NVP_INIT_PUMP, NVP_START_PUMP, NVP_FINAL_PUMP, NVP_STOP_PUMP})
        EXPECT_NE(GetDlgItem(page, id), nullptr) << id;
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "nvp7000_initiation"));
}

TEST_F(NvpPages, PanelStatusTextsAndRowsByFirmware) {
    dev->params[NVP_T_FW].val.u = 698;
    HWND panel = Open(NVP_PanelProc, 275, 200);
    struct Case {
        uint32_t state, program;
        bool gradient;
        const wchar_t* text;
    };
    // The status bits pick the text together with the gradient flag and the program status. 0xA8
    // is 0x88 plus bit 0x20, which turns the text into purge mode. The same 0x88 reads "Valves
    // closed" with the gradient on and "Ready" with it off. 0x80 with program status 16 is program
    // mode, 0xC0 is running, and 0x40 without 0x80 is still initialising.
    for (const Case& c : {Case{0xA8, 0, true, L"Purge mode"}, Case{0x88, 0, true, L"Valves closed"},
                          Case{0x88, 0, false, L"Ready"}, Case{0x80, 16, true, L"Prog. mode"},
                          Case{0xC0, 0, true, L"Running"}, Case{0x40, 0, true, L"Init"}}) {
        Gradient(c.gradient);
        dev->params[NVP_STATUS].val.u = c.state;
        dev->params[NVP_PROG_STATUS].val.u = c.program;
        // The parameters were changed behind the panel's back, so it has to be told to work out
        // its text again.
        SendMessageW(panel, DUIM_UPDATECONTROL, NVP_STATUS, 0);
        EXPECT_EQ(Text(panel, NVP_STATUS), c.text) << std::hex << c.state;
    }
    dev->params[NVP_T_LCOMP].val.u = 1;
    // The learning button's caption is refreshed along with the status, so the update names
    // NVP_STATUS and not the button.
    SendMessageW(panel, DUIM_UPDATECONTROL, NVP_STATUS, 0);
    EXPECT_EQ(Text(panel, 5116), L"Stop comp. learning");
    dev->params[NVP_T_LCOMP].val.u = 0;
    SendMessageW(panel, DUIM_UPDATECONTROL, NVP_STATUS, 0);
    EXPECT_EQ(Text(panel, 5116), L"Start comp. learning");
    for (int id : std::initializer_list<int>{5100, 5103, 5111, 5117, 5118, 5119, 5130, NVP_SOLVENT_A}) EXPECT_NE(GetDlgItem(panel, id), nullptr) << id;
    // The picture holds what the steps above left behind: the last case's "Init" and learning
    // switched off.
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "nvp7000_panel", {.badFraction = 0.001}));
    // With compensation off the learning button only warns.
    Click(panel, 5116);
    // An assertion that ends the test, because the next line indexes the first box.
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, L"Learning is not available for actual compensation mode!");
    // An lParam of 0 locks the panel and 1 releases it. Some buttons stay usable while it is
    // locked, but the set flow does not.
    SendMessageW(panel, OCM_ENABLE, 0, 0);
    for (int id : std::initializer_list<int>{5110, 5114, 5115, 5130}) EXPECT_TRUE(IsWindowEnabled(GetDlgItem(panel, id))) << id;
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(panel, NVP_SET_FLOW)));
    SendMessageW(panel, OCM_ENABLE, 0, 1);
    DestroyWindow(panel);
    // Firmware 1.47: no remaining solvents and no "Solvents...".
    dev->params[NVP_T_FW].val.u = 147;
    // The panel is opened anew after the firmware is changed, so its rows are built for 1.47.
    panel = Open(NVP_PanelProc, 275, 200);
    EXPECT_EQ(GetDlgItem(panel, NVP_SOLVENT_A), nullptr);
    EXPECT_EQ(GetDlgItem(panel, 5111), nullptr);
}

TEST_F(NvpPages, PanelReadsTickByTick) {
    vsim::netmod::Nvp7000Sim pump;
    pump.UseManualClock(0);
    OnPump(pump);
    DeviceProgress progress{1, 0, nullptr};
    ASSERT_EQ(DEV_Init(dev.get(), nullptr, 0, &progress), 0);
    HWND panel = Open(NVP_PanelProc, 275, 200);
    // Plays one timer tick with the panel's counter set to k and returns the commands the pump
    // received for it, in order of arrival.
    auto tick = [&](int k) {
        dev->panelTicks = k;
        // Counted before the timer message goes out, so requests from initiation and earlier ticks
        // are left out.
        const size_t before = pump.Requests().size();
        SendMessageW(panel, WM_TIMER, 1, 0);
        std::vector<uint16_t> cmds;
        // The reads arrive asynchronously: this waits for the first new request, and the pause
        // after it lets a second one follow. A timeout is not reported here; it shows as a list
        // that does not match.
        wtest::RunUntil([&] { return pump.Requests().size() > before; }, 4000);
        wtest::Settle(200);
        // A copy, so the loop works on a fixed list even if more requests arrive meanwhile.
        const auto all = pump.Requests();
        // The framework's measurement reads the FIFOs meanwhile: only the panel's reads count.
        for (size_t i = before; i < all.size(); ++i)
            if (all[i].cmd != 0x01A4 && all[i].cmd != 0x0F00) cmds.push_back(all[i].cmd);
        return cmds;
    };
    // Each tick tried here reads 0x0120 first. The counter then decides on a second read: 3, 7, 6
    // and 1 each add a different one, while 10 and 2 add none.
    EXPECT_EQ(tick(3), (std::vector<uint16_t>{0x0120, 0x01AA}));
    EXPECT_EQ(tick(7), (std::vector<uint16_t>{0x0120, 0x01AC}));
    EXPECT_EQ(tick(6), (std::vector<uint16_t>{0x0120, 0x0168}));
    EXPECT_EQ(tick(10), (std::vector<uint16_t>{0x0120}));
    EXPECT_EQ(tick(2), (std::vector<uint16_t>{0x0120}));
    EXPECT_EQ(tick(1), (std::vector<uint16_t>{0x0120, 0x0180}));
    // The last call set the counter to 1, and the timer handler raised it by one.
    EXPECT_EQ(dev->panelTicks, 2);
    // The panel goes before the device is shut down, so no further tick can ask for a read from
    // it.
    DestroyWindow(panel);
    DEV_Deinit(dev.get(), &progress);
}

TEST_F(NvpPages, TheCurveDialogsRefuseAnOpenLinkAndReadThePump) {
    vsim::netmod::Nvp7000Sim pump;
    OnPump(pump);
    EXPECT_EQ(NVP_ManageLearnCurve(nullptr, nullptr), ERROR_INVALID_HANDLE);
    VSL_RegisterVistrelCtrls(nullptr, VSLR_GRAPH);  // 0 when another test registered it first
    std::wstring flow;
    std::vector<uint32_t> points;
    // The dialog call further down does not return until the dialog is closed, so the steps are
    // handed over first. Returning false means the dialog is not up yet; control 5005 identifies
    // it.
    dtest::Drive([&] {
        HWND dlg = GetActiveWindow();
        if (!dlg || !GetDlgItem(dlg, 5005)) return false;
        auto count = [dlg] {
            GraphPlotInfo plot{};
            plot.mask = VSLGP_DATA;
            SendMessageW(GetDlgItem(dlg, 5010), VSLM_GRAPH_GETPLOT, 0, reinterpret_cast<LPARAM>(&plot));
            return plot.data.count;
        };
        // Counted before "Read" is pressed, so this is the plot as the dialog opened, with table
        // 0.
        points.push_back(count());
        SendMessageW(GetDlgItem(dlg, 5003), CB_SETCURSEL, 1, 0);
        // The bare id works as a click because BN_CLICKED is 0 and so leaves the high word empty.
        SendMessageW(dlg, WM_COMMAND, 5015, 0);  // "Read" table 1
        points.push_back(count());
        wchar_t text[64] = {};
        GetDlgItemTextW(dlg, 5005, text, 64);
        flow = text;
        // Closes the dialog and lets the blocked call return. The texts and counts are taken
        // before this, while the controls still exist.
        SendMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
        return true;
    });
    EXPECT_EQ(NVP_ManageLearnCurve(nullptr, dev.get()), 0);
    EXPECT_EQ(points, (std::vector<uint32_t>{0, 128})) << "table 0 of the pump is empty, table 1 has 128 points";
    EXPECT_EQ(flow, L"2.500");
    EXPECT_FALSE(COM_IsOpen(&dev->link));
    // Below firmware 5.64 there is no valve map.
    vsim::netmod::Gen2Ident id = pump.Ident();
    // 563 is one below the limit of 564. No driver is waiting for a dialog here, so the call has
    // to give up before it shows one.
    id.firmware = 563;
    pump.SetIdent(id);
    EXPECT_EQ(NVP_ManageValveMap(nullptr, dev.get()), ERROR_OPERATION_ABORTED);
    // Opened by hand to make the starter meet a link already in use; it must refuse instead of
    // sharing it.
    EXPECT_EQ(dev->ops.OpOpen(dev.get()), 0);
    EXPECT_EQ(NVP_ManageLearnCurve(nullptr, dev.get()), ERROR_INVALID_HANDLE_STATE);
    dev->ops.OpClose(dev.get());
}

TEST_F(NvpPages, ThePanelsDialogsWorkThePump) {
    vsim::netmod::Nvp7000Sim pump;
    pump.UseManualClock(0);
    OnPump(pump);
    DeviceProgress progress{1, 0, nullptr};
    ASSERT_EQ(DEV_Init(dev.get(), nullptr, 0, &progress), 0);
    // Entry 1 is "A,B". It is set before the panel opens, and the concentration window below then
    // works with two components.
    dev->params[NVP_COMPONENTS].val.u = 1;
    HWND panel = Open(NVP_PanelProc, 275, 200);
    // The panel keeps its record in the window's user data; the test takes the handles of the
    // sub-windows from there.
    const auto* rec = reinterpret_cast<const NvpPanelRecord*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
    ASSERT_NE(rec, nullptr);
    // Waits for an effect in the pump or a window, then a little longer. It does not report a
    // timeout, so the checks after each call repeat the condition.
    auto settle = [&](const std::function<bool()>& done) {
        wtest::RunUntil(done, 4000);
        wtest::Settle(100);
    };

    // "Set concentration": the rule as the edits are left, a letter for 100 %, and "Apply".
    Click(panel, 5119);
    EXPECT_TRUE(IsWindowVisible(rec->inlets));
    SetDlgItemTextW(rec->inlets, NVP_CONC_A, L"70");
    SendMessageW(rec->inlets, WM_COMMAND, MAKEWPARAM(NVP_CONC_A, EN_KILLFOCUS), 0);
    EXPECT_EQ(Text(rec->inlets, NVP_CONC_A + 1), L"30.0");
    EXPECT_EQ(Text(rec->inlets, NVP_CONC_A + 2), L"0.0");
    Click(rec->inlets, IDOK);
    settle([&] { return pump.Concentrations()[1] == 300; });
    // The pump counts in tenths of a percent: 70.0 becomes 700 and 30.0 becomes 300.
    EXPECT_EQ(pump.Concentrations(), (std::array<uint16_t, 4>{700, 300, 0, 0}));
    Click(rec->inlets, 5101);
    EXPECT_EQ(Text(rec->inlets, NVP_CONC_A), L"0.0");
    EXPECT_EQ(Text(rec->inlets, NVP_CONC_A + 1), L"100.0");

    // "Purge...": the block, purge mode, valve B and the run; "Stop" ends it.
    Click(panel, 5117);
    // Copied out of the record because the handle is needed once more after the panel and its
    // record are gone.
    HWND purge = rec->purge;
    EXPECT_TRUE(IsWindowVisible(purge));
    SetDlgItemTextW(purge, NVP_PURGE_FLOW, L"5");
    SetDlgItemTextW(purge, NVP_PURGE_PRESSURE, L"2");
    SetDlgItemTextW(purge, NVP_PURGE_TIME, L"2");
    // The second of the four radio buttons is valve B, which the pump reports as 1, counting from
    // 0.
    CheckRadioButton(purge, 5100, 5103, 5101);
    Click(purge, 11);
    settle([&] { return pump.RunningNow() && pump.Purging(); });
    EXPECT_TRUE(pump.Purging());
    EXPECT_TRUE(pump.RunningNow());
    EXPECT_EQ(pump.Valve(), 1u);
    // High byte first: flow 5 is sent as 5000 (0x1388) in four bytes, pressure 2 as 200 (0x00C8)
    // in two, and time 2 in one. The length is given because the zero bytes would otherwise end
    // the string at once.
    EXPECT_EQ(pump.Block(0x0160), std::string("\x00\x00\x13\x88\x00\xC8\x02", 7));
    Click(purge, 12);
    settle([&] { return !pump.RunningNow() && !pump.Purging(); });
    EXPECT_FALSE(pump.RunningNow());
    EXPECT_FALSE(pump.Purging());

    // "Solvents...": refreshed when shown, a new volume set.
    Click(panel, 5111);
    settle([&] { return Text(rec->solvents, NVP_SOLVENT_A) == L"1000.000"; });
    EXPECT_EQ(Text(rec->solvents, NVP_SOLVENT_A), L"1000.000");
    SetDlgItemTextW(rec->solvents, NVP_SOLVENT_A, L"500");
    Click(rec->solvents, 12);
    // A loose bound to wait on, as the volume is a floating-point number; the next line checks the
    // value itself.
    settle([&] { return pump.SolventMl(0) < 501; });
    EXPECT_NEAR(pump.SolventMl(0), 500, 0.001);
    DestroyWindow(panel);
    // The purge window must go down together with the panel.
    EXPECT_FALSE(IsWindow(purge));
    DEV_Deinit(dev.get(), &progress);
}

TEST_F(NvpPages, TheValveMapDialogReadsAndSetsTheMap) {
    vsim::netmod::Nvp7000Sim pump;
    OnPump(pump);
    std::wstring count;
    LRESULT entries = 0;
    // Handed over before the blocking call, as for the learn curve; control 5013 identifies this
    // dialog.
    dtest::Drive([&] {
        HWND dlg = GetActiveWindow();
        if (!dlg || !GetDlgItem(dlg, 5013)) return false;
        wchar_t text[16] = {};
        GetDlgItemTextW(dlg, 5003, text, 16);
        count = text;
        entries = SendMessageW(GetDlgItem(dlg, 5010), CB_GETCOUNT, 0, 0);
        // Selects the fourth entry, then its new value, before "Set" is sent. That order matters,
        // because "Set" acts on what the two lists show.
        SendMessageW(GetDlgItem(dlg, 5010), CB_SETCURSEL, 3, 0);
        SendMessageW(GetDlgItem(dlg, 5013), CB_SETCURSEL, 0, 0);
        SendMessageW(dlg, WM_COMMAND, 5002, 0);  // "Set"
        SendMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
        return true;
    });
    EXPECT_EQ(NVP_ManageValveMap(nullptr, dev.get()), 0);
    EXPECT_EQ(count, L"4");
    EXPECT_EQ(entries, 4);
    EXPECT_EQ(pump.Block(0x0172), std::string("\x04\x03\x01\x02\x00\x00\x00\x00", 8));
    // No message box came up, so reading and setting the map both went through without a warning.
    EXPECT_TRUE(Boxes().empty());
}
