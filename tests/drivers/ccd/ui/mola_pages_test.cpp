// The MOLA detectors' pages and panel under offscreen Qt: the model page's
// enabling by base model, model and D-function, the user's text exchanged
// with a simulated detector whose link is closed, and the panel's controls,
// readouts, buttons, run notices and the keep-alive writes of its ticks.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/ccd/mola.h"
#include "drivers/ccd/mola_errors.h"
#include "drivers/ccd/ui/mola_pages.h"
#include "foundation/clock.h"
#include "platform/gui/winuser_ctl.h"
#include "sim/ccd/ccd_sim.h"
#include "vistrel_dll/src/vistrel.h"

// The kit's fixture brings Qt last.
#include "drivers/kit/panel_fixture.h"
#include "support/reference_image.h"

namespace {

// Each number serves both as an index into dev->params and as the id of the control that shows the
// parameter. Rows of channels follow their first number: the wavelengths A to D are 2 to 5, the
// absorbances 35 to 38.
constexpr int kModel = 0, kWavelength = 2, kDMultiplier = 14, kDFunction = 15, kDThreshold = 16,
              kRemoteKeylock = 24, kSound = 25, kConfigDout1 = 28, kDOffset = 32, kStatus = 33, kAbsorbance = 35,
              kFlags = 50, kBaseModel = 60, kScanRange = 61, kConfigSignal1 = 66, kUserText = 81,
              kRecordFormat = 131, kRecordingAtRun = 132;

// Tests that only look at windows make the device with Create(); those that check commands use
// StartOn() with a simulator. Pages and panels are opened on that device, and the driver's private
// state is read through Mp().
class MolaPages : public drvtest::PanelFixture {
protected:
    void SetUp() override {
        PanelFixture::SetUp();
        // The scan window's graph and the page's analog-output table (0
        // when another test registered them first).
        VSL_RegisterVistrelCtrls(nullptr, VSLR_GRAPH);
        VSL_RegisterVistrelCtrls(nullptr, VSLR_TABLE);
    }
    // Setting a combo box's selection from code sends no notification, so CBN_SELCHANGE is sent by
    // hand as if the user had chosen. Without it the page would not adjust which controls are
    // enabled.
    void Choose(HWND page, int id, int item) {
        SendMessageW(GetDlgItem(page, id), CB_SETCURSEL, WPARAM(item), 0);
        SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(GetDlgItem(page, id)));
        wtest::Settle(5);
    }
    bool Enabled(HWND w, int id) { return IsWindowEnabled(GetDlgItem(w, id)); }
    // Takes the window as an argument because a test may have several pages open at once. Up to
    // 127 characters are returned.
    std::wstring Text(HWND w, int id) {
        wchar_t text[128] = {};
        GetDlgItemTextW(w, id, text, 128);
        return text;
    }
    // The driver's private state behind the windows. It belongs to the device, so a device must
    // have been created first.
    MolaPrivate* Mp() { return MOLA_Private(dev.get()); }
};

// One choice of base model and model, given as combo box items, with the controls expected to be
// enabled. display covers the remote keylock, the sound boxes and the DL channels; io covers the
// configurable outputs.
struct ModelCase {
    const char* name;
    int base, model;
    int wavelengths;  // enabled "Wavelength" edits, A first
    bool scan, display, io;
};

TEST_F(MolaPages, ModelPageFollowsBaseModelModelAndDFunction) {
    Create(MOLA_Create);
    HWND init = Open(MOLA_StartStopPageProc, 520, 80);
    EXPECT_NE(GetDlgItem(init, 64), nullptr);
    EXPECT_NE(GetDlgItem(init, 65), nullptr);
    HWND page = Open(MOLA_ModelPageProc, 780, 520);
    for (int id : {kModel, kBaseModel, kWavelength + 3, kScanRange, kDFunction, kDOffset, kConfigDout1, 59,
                   kConfigSignal1, kUserText, MOLA_PAGE_SOUND, MOLA_PAGE_SOUND + 4, MOLA_PAGE_DL_CHANNELS + 3})
        EXPECT_NE(GetDlgItem(page, id), nullptr) << id;
    EXPECT_EQ(GetDlgItem(page, 120), nullptr);  // the shutter test's settings are not on a detector's page
    EXPECT_EQ(GetDlgItem(page, MOLA_PAGE_TAB), nullptr);
    EXPECT_EQ(Text(page, kUserText), L"User specification");
    // Fills the controls from the parameters. The picture is compared here, before the cases below
    // change the selections.
    SendMessageW(page, DUIM_SHOWSETTINGS, 0, 0);
    wtest::Settle(20);
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "ccd_mola_model_page", {.badFraction = 0.002}));

    // The digit that ends a DAD name is the number of enabled edits, so DAD600-4 gives 4. DAD800-S
    // also has four, and FIX400-2 has none in spite of its digit.
    const ModelCase cases[] = {
        {"MOLA18 DAD400-1", 1, 0, 1, true, true, true},
        {"MOLA18 DAD600-4", 1, 6, 4, true, true, true},
        {"QOZ25 DAD400-2: no I/O", 4, 1, 2, true, true, false},
        {"QOZ DAD800-S: no display, no I/O", 5, 11, 4, true, false, false},
        {"MOLA20 FIX400-2: no wavelengths, no scan", 3, 13, 0, false, true, true},
    };
    for (const ModelCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the state the one before it left, so controls have to be switched
        // off as well as on: the four edits enabled for DAD800-S must all be disabled again for
        // FIX400-2.
        Choose(page, kBaseModel, c.base);
        Choose(page, kModel, c.model);
        // The edits are enabled from A upwards: with two wavelengths, A and B are enabled while C
        // and D are not.
        for (int k = 0; k < 4; ++k) EXPECT_EQ(Enabled(page, kWavelength + k), k < c.wavelengths) << k;
        EXPECT_EQ(Enabled(page, kScanRange), c.scan);
        // The scan range is one parameter with two edits; the second has the same id plus
        // DUI_SECOND_ID, and both must follow the model.
        EXPECT_EQ(Enabled(page, kScanRange + DUI_SECOND_ID), c.scan);
        EXPECT_EQ(Enabled(page, kRemoteKeylock), c.display);
        EXPECT_EQ(Enabled(page, MOLA_PAGE_SOUND), c.display);
        EXPECT_EQ(Enabled(page, MOLA_PAGE_DL_CHANNELS), c.display);
        EXPECT_EQ(Enabled(page, kConfigDout1), c.io);
        EXPECT_EQ(Enabled(page, 59), c.io);
    }
    // Shows which extra settings a D-function uses. Function 0 uses none, 6 the threshold, and 9
    // the multiplier together with the offset, which is why both are checked against the same
    // flag.
    struct DCase {
        int function;
        bool threshold, multiplier;
    };
    for (const DCase& d : {DCase{0, false, false}, DCase{6, true, false}, DCase{9, false, true}}) {
        Choose(page, kDFunction, d.function);
        EXPECT_EQ(Enabled(page, kDThreshold), d.threshold) << d.function;
        EXPECT_EQ(Enabled(page, kDMultiplier), d.multiplier) << d.function;
        EXPECT_EQ(Enabled(page, kDOffset), d.multiplier) << d.function;
    }
    // The sound bits come back from their check boxes.
    const uint32_t sound = dev->params[kSound].val.u;
    // The first sound box stands for bit 0, and DUIM_READSETTINGS makes the page store its boxes
    // in the parameter. Comparing with sound ^ 1 works for either starting value: 5 becomes 4, and
    // 4 becomes 5.
    Click(page, MOLA_PAGE_SOUND);
    SendMessageW(page, DUIM_READSETTINGS, 0, 0);
    EXPECT_EQ(dev->params[kSound].val.u, sound ^ 1u);
    // A run locks the model, the configurable signals and the user's text.
    SendMessageW(page, DUIM_SETUPLEVEL, 0, 0);
    // Level 0 is the locked state and level 1 lifts it. The base model stays open to change even
    // at level 0.
    EXPECT_FALSE(Enabled(page, kModel));
    EXPECT_FALSE(Enabled(page, kConfigSignal1));
    EXPECT_FALSE(Enabled(page, kUserText));
    EXPECT_TRUE(Enabled(page, kBaseModel));
    SendMessageW(page, DUIM_SETUPLEVEL, 1, 0);
    EXPECT_TRUE(Enabled(page, kUserText));
}

TEST_F(MolaPages, TheSecondTabShowsTheThirdColumnAlone) {
    // The narrow layout's tab switch, asked for directly on any screen.
    Create(MOLA_Create);
    // At this width the page has no tab control, so the switch is made by sending MOLAPM_TAB with
    // the tab's number.
    HWND page = Open(MOLA_ModelPageProc, 780, 520);
    auto shown = [&](int id) { return IsWindowVisible(GetDlgItem(page, id)) != 0; };
    SendMessageW(page, MOLAPM_TAB, 1, 0);
    for (int id : {kConfigDout1, 59, kConfigSignal1, kUserText, 5058}) EXPECT_TRUE(shown(id)) << id;
    for (int id : {kModel, kWavelength, kScanRange, kDFunction, MOLA_PAGE_SOUND, MOLA_PAGE_DL_CHANNELS, 5051, 5060})
        EXPECT_FALSE(shown(id)) << id;
    // Going back must both show the first columns and hide the third again, so both groups are
    // checked a second time.
    SendMessageW(page, MOLAPM_TAB, 0, 0);
    for (int id : {kModel, kWavelength, kScanRange, kDFunction, MOLA_PAGE_SOUND, 5051}) EXPECT_TRUE(shown(id)) << id;
    for (int id : {kConfigDout1, 59, kUserText, 5058}) EXPECT_FALSE(shown(id)) << id;
}

TEST_F(MolaPages, TheShutterTestRowShowsItsOwnSettings) {
    // The same page procedure serves this device; the device it is opened on decides which
    // controls it creates. Settings 120 and 121 appear here and the D-function does not, the
    // reverse of the ordinary detector's page.
    Create(MOLA_CreateMolaShtTest);
    HWND page = Open(MOLA_ModelPageProc, 780, 520);
    EXPECT_NE(GetDlgItem(page, 120), nullptr);
    EXPECT_NE(GetDlgItem(page, 121), nullptr);
    EXPECT_EQ(GetDlgItem(page, kDFunction), nullptr);
    EXPECT_NE(GetDlgItem(page, 5055), nullptr);
    EXPECT_EQ(GetDlgItem(page, 5056), nullptr);
}

// Adds a simulated detector and a scripted answer to the text dialog. A test calls Start(), opens
// the page and calls Answer() before the click that brings up the dialog.
class MolaUserText : public MolaPages {
protected:
    vsim::ccd::CcdSim* Start() {
        auto owned = std::make_unique<vsim::ccd::CcdSim>("MOLA18");
        owned->Set("model", 2);
        // The last argument, false, leaves the link closed. Editing the text needs that, because
        // it is refused while the link is open.
        vsim::ccd::CcdSim* s = StartOn(std::move(owned), MOLA_Create, {}, false);
        return s;
    }
    // The dialog answered by typing text and pressing button (1 "Set", 2
    // "Cancel"), after an Enter that must not end it.
    void Answer(const wchar_t* text, int button) {
        // The function is called again and again until it returns true. It waits for the dialog,
        // sends Enter on the first pass, then types and presses the button on the next, and ends
        // once the dialog is gone. The flag enter keeps its value between calls because the lambda
        // is mutable. Only the pointer to the text is captured, so the text must outlive this
        // call; string literals do.
        dtest::Drive([text, button, enter = false]() mutable {
            HWND d = FindWindowExW(nullptr, nullptr, nullptr, L"Setup user's specification");
            if (!d || !IsWindowVisible(d)) return false;
            if (!enter) {
                // Enter arrives without a control: the dialog stays.
                SendMessageW(d, WM_COMMAND, IDOK, 0);
                enter = true;
                return false;
            }
            if (text) SetDlgItemTextW(d, 11, text);
            HWND b = GetDlgItem(d, button);
            // IDOK is 1, the same as the "Set" button's id, and BN_CLICKED is 0, so Enter and a
            // press of "Set" carry the same wParam. Only the control's handle in lParam tells them
            // apart.
            SendMessageW(d, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(b));
            return !IsWindow(d) || !IsWindowVisible(d);
        });
    }
    // Picks out, in order, the commands that begin with prefix; rfind with position 0 looks at the
    // start of the string only.
    std::vector<std::string> Sent(vsim::ccd::CcdSim* s, const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& c : s->Commands())
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }
};

TEST_F(MolaUserText, SetWritesTheTextInsideTheFMode) {
    vsim::ccd::CcdSim* s = Start();
    ASSERT_NE(s, nullptr);
    HWND page = Open(MOLA_ModelPageProc, 780, 520);
    Answer(L"LINE 2 UV", 1);
    Click(page, kUserText);
    ASSERT_TRUE(wtest::RunUntil([&] { return !Sent(s, "#EXw").empty(); }, 15000));
    // The wait above ends at the write itself; the pause leaves time for the command that ends the
    // F mode and for the link to close.
    wtest::Settle(200);
    const std::vector<std::string> all = s->Commands();
    std::vector<std::string> tail;
    // Each "#EXr" found replaces the tail, so what remains starts at the last one and earlier
    // traffic drops out.
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i] == "#EXr") tail.assign(all.begin() + long(i), all.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"#EXr", "#MFwT", "#EXwLINE 2 UV       ", "#MFwF"}));
    EXPECT_FALSE(COM_IsOpen(&dev->link));
    EXPECT_TRUE(drvtest::Boxes().empty());
    // A cancelled dialog writes nothing.
    Answer(nullptr, 2);
    // The dialog still reads the present text, so a second "#EXr" shows that it was reached. The
    // pause then gives an unwanted write time to appear before the count of "#EXw" is checked.
    Click(page, kUserText);
    ASSERT_TRUE(wtest::RunUntil([&] { return Sent(s, "#EXr").size() == 2; }, 15000));
    wtest::Settle(300);
    EXPECT_EQ(Sent(s, "#EXw").size(), 1u);
    EXPECT_FALSE(COM_IsOpen(&dev->link));
}

TEST_F(MolaUserText, AnOpenLinkIsRefusedWithTheErrorBox) {
    vsim::ccd::CcdSim* s = Start();
    ASSERT_NE(s, nullptr);
    // Opened on purpose, as Start() leaves the link closed.
    ASSERT_EQ(DEV_Open(dev.get()), 0);
    HWND page = Open(MOLA_ModelPageProc, 780, 520);
    // Counted after opening, so that the commands of DEV_Open() are not blamed on the click.
    const size_t before = s->Commands().size();
    Click(page, kUserText);
    EXPECT_EQ(s->Commands().size(), before);
    ASSERT_EQ(drvtest::Boxes().size(), 1u);
    EXPECT_EQ(drvtest::Boxes()[0].text, L"Communication error!");
    // The direct calls come after the box count, which therefore belongs to the click alone. They
    // tell the two refusals apart: an open link gives ERROR_INVALID_HANDLE_STATE, a missing device
    // ERROR_INVALID_HANDLE.
    EXPECT_EQ(MOLA_EditUserSpec(page, dev.get()), ERROR_INVALID_HANDLE_STATE);
    EXPECT_EQ(MOLA_EditUserSpec(page, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(MolaPages, PanelOfADiodeArrayModel) {
    Create(MOLA_Create);
    // Has to be set before the panel is opened, because the panel chooses its controls by the
    // model when it is created.
    dev->params[kModel].val.u = 2;  // DAD400-4
    HWND panel = Open(MOLA_PanelProc, 560, 460);
    EXPECT_EQ(Mp()->panelWindow, panel);
    for (int id : {1, kWavelength + 3, 7, 11, kStatus, 34, 53, 54, 56, kFlags, kAbsorbance + 3, 43, MOLA_PANEL_SCAN,
                   MOLA_PANEL_ERRORS, MOLA_PANEL_REPORT})
        EXPECT_NE(GetDlgItem(panel, id), nullptr) << id;
    EXPECT_EQ(GetDlgItem(panel, MOLA_PANEL_DARKNESS), nullptr);
    // The panel creates the scan window together with itself but keeps it hidden until it is asked
    // for.
    HWND scan = static_cast<HWND>(Mp()->scanWindow);
    ASSERT_NE(scan, nullptr);
    EXPECT_FALSE(IsWindowVisible(scan));
    // Readouts: a state, the flags in hex, absorbances with their marks.
    dev->params[kStatus].val.u = 2;
    Mp()->statusTime = CLK_NowMs();
    SendMessageW(panel, DUIM_UPDATECONTROL, kStatus, 0);
    EXPECT_EQ(Text(panel, kStatus), MOLA_StateText(2));
    dev->params[kFlags].val.u = 0x25;
    SendMessageW(panel, DUIM_UPDATECONTROL, kFlags, 0);
    EXPECT_EQ(Text(panel, kFlags), L"0x0025");
    for (int k = 0; k < 4; ++k) dev->params[kAbsorbance + k].val.d = 12.5 * (k + 1);
    // Each channel has two bits, channel k at bit 2k. The value 1 at bit 2 marks B with "OVF", and
    // 3 at bit 6 marks D with "BGN". A has 0, so its text contains no space and no mark.
    Mp()->absFlags = 1u << 2 | 3u << 6;  // B over, D beginning
    // One update for the first absorbance redraws all four readouts.
    SendMessageW(panel, DUIM_UPDATECONTROL, kAbsorbance, 0);
    EXPECT_EQ(Text(panel, kAbsorbance).find(L' '), std::wstring::npos);
    EXPECT_NE(Text(panel, kAbsorbance + 1).rfind(L" OVF"), std::wstring::npos);
    EXPECT_NE(Text(panel, kAbsorbance + 3).rfind(L" BGN"), std::wstring::npos);
    wtest::Settle(20);
    // Compared while the readouts hold the values set above and before the buttons are enabled, so
    // moving either step would change the picture.
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "ccd_mola_panel", {.badFraction = 0.002}));
    // Disabled until the on-line window enables it; "Decode errors" stays usable.
    EXPECT_FALSE(Enabled(panel, MOLA_PANEL_SCAN));
    EXPECT_TRUE(Enabled(panel, MOLA_PANEL_ERRORS));
    SendMessageW(panel, OCM_ENABLE, 0, 1);
    EXPECT_TRUE(Enabled(panel, MOLA_PANEL_SCAN));
    Click(panel, MOLA_PANEL_SCAN);
    EXPECT_TRUE(IsWindowVisible(scan));
    // Hidden again so that the event below has to show it anew.
    ShowWindow(scan, SW_HIDE);
    // The station's spectrum event presses "Scan...".
    EXPECT_EQ(MOLA_Event(dev.get(), 9, 0), 1);
    EXPECT_TRUE(IsWindowVisible(scan));
    // A run with a recording format and recording at run scans while it runs.
    dev->params[kRecordFormat].val.u = 1;
    // The format and this switch are both set before the run starts, since the panel decides on
    // scanning when OCM_RUNSTARTED arrives.
    dev->params[kRecordingAtRun].val.u = 1;
    SendMessageW(panel, OCM_RUNSTARTED, 0, 0);
    wtest::Settle(30);
    EXPECT_EQ(Mp()->scanView.continuous, 1);
    SendMessageW(panel, OCM_PAUSED, 0, 0);
    EXPECT_EQ(Mp()->runPaused, 1);
    SendMessageW(panel, OCM_RESUMED, 0, 0);
    EXPECT_EQ(Mp()->runPaused, 0);
    SendMessageW(panel, OCM_RUNENDED, 0, 0);
    wtest::Settle(30);
    EXPECT_EQ(Mp()->scanView.continuous, 0);
    // Closing is swallowed; destroying takes the windows along.
    SendMessageW(panel, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(panel));
    DestroyWindow(panel);
    // The panel clears both handles in the driver's private state. The local copy in scan is what
    // still lets the test check that the window itself is gone.
    EXPECT_EQ(Mp()->panelWindow, nullptr);
    EXPECT_EQ(Mp()->scanWindow, nullptr);
    EXPECT_FALSE(IsWindow(scan));
}

TEST_F(MolaPages, PanelOfAFixedWavelengthModel) {
    Create(MOLA_Create);
    dev->params[kModel].val.u = 13;  // FIX400-2
    HWND panel = Open(MOLA_PanelProc, 560, 460);
    // A fixed-wavelength model gets no scan window, so its button must stay disabled even when
    // OCM_ENABLE enables the panel.
    EXPECT_EQ(Mp()->scanWindow, nullptr);
    SendMessageW(panel, OCM_ENABLE, 0, 1);
    EXPECT_FALSE(Enabled(panel, MOLA_PANEL_SCAN));
    EXPECT_NE(GetDlgItem(panel, kWavelength + 1), nullptr);
    EXPECT_EQ(GetDlgItem(panel, kWavelength + 2), nullptr);
    // The spectrum event has nothing to show on a fixed model.
    EXPECT_EQ(MOLA_Event(dev.get(), 9, 0), 1);
    // A board without I/O offers "Darkness".
    DestroyWindow(panel);
    // Set between destroying the panel and opening it again, because the choice of controls is
    // made at creation. "Darkness" then appears and control 11 is left out.
    Mp()->noIoBoard = 1;
    panel = Open(MOLA_PanelProc, 560, 460);
    EXPECT_NE(GetDlgItem(panel, MOLA_PANEL_DARKNESS), nullptr);
    EXPECT_EQ(GetDlgItem(panel, 11), nullptr);
}

TEST_F(MolaPages, PanelTicksKeepTheStreamsAlive) {
    auto owned = std::make_unique<vsim::ccd::CcdSim>("MOLA18");
    // Here the link is left to open, unlike in MolaUserText, because the ticks must reach the
    // detector.
    vsim::ccd::CcdSim* s = StartOn(std::move(owned), MOLA_Create);
    ASSERT_NE(s, nullptr);
    dev->params[kModel].val.u = 0;
    HWND panel = Open(MOLA_PanelProc, 560, 460);
    ASSERT_NE(panel, nullptr);
    // No status record for long: the status stream is asked for again.
    Mp()->statusTime = CLK_NowMs() - 3000;
    // A status 3000 ms old counts as lost, so a single tick sends one request for the stream.
    EXPECT_EQ(Ticks(1, 1), (drvtest::Cmds{"#MSwS1A0I0Q0"}));
    // A running detector without its absorbance stream gets it back.
    Mp()->statusTime = CLK_NowMs();
    // With a fresh status the first request no longer applies. State 2 with an empty status word
    // now asks for the absorbance stream too, and the command carries A2 where it had A0.
    Mp()->statusWord = 0;
    dev->params[kStatus].val.u = 2;
    EXPECT_EQ(Ticks(1, 1), (drvtest::Cmds{"#MSwS1A2I0Q0"}));
    // With 0x0200 in the status word the stream counts as running, so the tick sends nothing and
    // the keep-alive does not repeat itself.
    Mp()->statusWord = 0x0200;
    EXPECT_EQ(Ticks(1, 0), drvtest::Cmds{});
}

}  // namespace
