// VRELM-CCD's settings pages and on-line panel on the simulated detector
// with the request worker running: the rotation of eight ticks, the state
// and error texts, the error box, the place in "t_online", and the panel's
// picture.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/ccd/ui/mola_report_window.h"
#include "drivers/ccd/vrelm_ccd.h"
#include "drivers/common/drv_stream.h"
#include "foundation/item_list.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "sim/ccd/ccd_sim.h"
// Qt last: its "signals" keyword would clash with the device context.
#include "drivers/kit/panel_fixture.h"
#include "support/reference_image.h"
#include <QApplication>
#include <QWidget>

namespace {

using drvtest::Cmds;

// Drives the panel, settings pages and report window through window messages, then reads back
// control texts, device parameters, the commands the simulator received and pictures of the
// windows. Tests that talk to the detector start a simulated unit first and open the window after
// it, while the settings page test creates just the device. Parameters are often written straight
// into the records, so a DUIM_UPDATECONTROL message must follow before the panel's texts are
// compared.
class VrelmCcdPanel : public drvtest::PanelFixture {
protected:
    // Returns void because ASSERT_NE can only be used in a function without a result.
    void Start() {
        sim = StartOn(std::make_unique<vsim::ccd::CcdSim>("VRELM-CCD"), VRELMCCD_Create,
                      [](DeviceContext* d) { d->link.baud = 57600; });
        ASSERT_NE(sim, nullptr);
        sim->Set("state", 0);
        Open(VRELMCCD_PanelProc, 540, 420);
    }
    // Does not own the simulator, which was moved into StartOn; it stays null in a test that
    // starts no unit.
    vsim::ccd::CcdSim* sim = nullptr;
};

TEST_F(VrelmCcdPanel, ReadsInARotationOfEightTicks) {
    Start();
    EXPECT_EQ(DEV_GetHandleParam(&dev->params[VRELMCCD_P_ONLINE]), static_cast<HANDLE>(window_));
    // The expected order of commands depends on where the counter stands, so the rotation begins
    // from a known zero.
    dev->panelTicks = 0;
    // Signals that are measured: the panel reads no spectrum of its own.
    EXPECT_EQ(Ticks(8, 6), (Cmds{"#STr", "#STr", "#LPr", "#STr", "#STr", "#LLr"}));
    EXPECT_EQ(dev->panelTicks, 8);
    EXPECT_EQ(DRV_PeekWord(&dev->params[VRELMCCD_P_SCANSIZE]), 0u);
    // With the signals disabled, #SPr joins the rotation, making seven commands instead of six.
    // The counter goes on from 8 without a reset, and the same order shows that the rotation has
    // wrapped.
    for (int s = 0; s < dev->signalCount; ++s) dev->signals[s].disabled = 1;
    EXPECT_EQ(Ticks(8, 7), (Cmds{"#STr", "#STr", "#LPr", "#STr", "#SPr", "#STr", "#LLr"}));
    EXPECT_EQ(DRV_PeekWord(&dev->params[VRELMCCD_P_SCANSIZE]), 256u) << "the spectrum of tick 5";
    DestroyWindow(window_);
    EXPECT_EQ(DEV_GetHandleParam(&dev->params[VRELMCCD_P_ONLINE]), nullptr);
}

TEST_F(VrelmCcdPanel, StateErrorsAndTheirBox) {
    Start();
    dev->params[VRELMCCD_P_STATUS].val.u = 8;
    dev->params[VRELMCCD_P_LAMP].val.u = 1;
    // 0x1F sets bits 0 to 4, which are shown as numbers 1 to 5, followed by dots.
    dev->params[VRELMCCD_P_ERROR].val.u = 0x1F;
    // One update sent for the status id renews both the status text and the error text.
    SendMessageW(window_, DUIM_UPDATECONTROL, VRELMCCD_P_STATUS, 0);
    EXPECT_EQ(Text(VRELMCCD_P_STATUS), L"Meas. mode (F)");
    EXPECT_EQ(Text(VRELMCCD_P_ERROR), L"1,2,3,4,5,...");
    // Status stays 8 here, so the change from "Meas. mode" to "Idle" comes from the lamp alone.
    dev->params[VRELMCCD_P_LAMP].val.u = 0;
    dev->params[VRELMCCD_P_ERROR].val.u = 0;
    SendMessageW(window_, DUIM_UPDATECONTROL, VRELMCCD_P_STATUS, 0);
    EXPECT_EQ(Text(VRELMCCD_P_STATUS), L"Idle (F)");
    EXPECT_EQ(Text(VRELMCCD_P_ERROR), L"None");
    Boxes().clear();
    // Bits 0 and 1 become entries 1 and 2. No update message is sent before the click, so the box
    // has to take the errors from the parameter itself.
    dev->params[VRELMCCD_P_ERROR].val.u = 0x3;
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(5103, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window_, 5103)));
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, std::wstring(L" 1 - ") + VRELMCCD_ErrorBitText(1) + L"\r\n 2 - " +
                                   VRELMCCD_ErrorBitText(2) + L"\r\n");
    EXPECT_EQ(Boxes()[0].caption.rfind(L"Errors (SN ", 0), 0u);
    // The picture depends on this value: bits 0 and 2, thus errors 1 and 3, with the lamp still
    // off.
    dev->params[VRELMCCD_P_ERROR].val.u = 0x5;
    SendMessageW(window_, DUIM_UPDATECONTROL, VRELMCCD_P_STATUS, 0);
    wtest::Settle(20);
    EXPECT_TRUE(vtest::MatchesReference(W(window_)->grab().toImage(), "ccd_vrelm_ccd_panel",
                                        {.perChannel = 24, .badFraction = 0.0005}));
}

TEST_F(VrelmCcdPanel, SettingsPagesHoldTheirRows) {
    Create(VRELMCCD_Create);
    Open(VRELMCCD_ParamPageProc, 540, 240);
    // The casts give the braced list a single element type, which the loop needs to deduce it.
    for (int id : {4000, 4006, int(VRELMCCD_P_INDEX_A), int(VRELMCCD_P_INDEX_A + 3), int(VRELMCCD_P_FILTER),
                   int(VRELMCCD_P_PEAK_MODE), int(VRELMCCD_P_PEAK_HEIGHT), int(VRELMCCD_P_SHOW_TEXT),
                   int(VRELMCCD_P_SHOW_GRIDS)})
        EXPECT_NE(GetDlgItem(window_, id), nullptr) << id;
    EXPECT_EQ(SendMessageW(window_, DUIM_SETUPLEVEL, 0, 0), 1);
    HWND page = Open(VRELMCCD_StartStopPageProc, 540, 120);
    for (int id : {4000, 4025, int(VRELMCCD_P_INITIAL_LAMP), int(VRELMCCD_P_INITIAL_EXP), int(VRELMCCD_P_FINAL_LAMP),
                   int(VRELMCCD_P_FINAL_EXP)})
        EXPECT_NE(GetDlgItem(page, id), nullptr) << id;
}

TEST_F(VrelmCcdPanel, DeviceReportWindowReadsAtEveryRefresh) {
    sim = StartOn(std::make_unique<vsim::ccd::CcdSim>("VRELM-CCD"), VRELMCCD_Create,
                  [](DeviceContext* d) { d->link.baud = 57600; });
    ASSERT_NE(sim, nullptr);
    // The literals are split on purpose: written together, "\0" and "0042" would be read as the
    // octal escape \000 followed by "42".
    static const wchar_t kId[] = L"VRELM06CCD\0" L"A\0" L"1.0\0" L"0042\0";
    std::memcpy(dev->id, kId, sizeof kId);
    // The test creates this list and must release it itself at the end.
    DEV_SetHandleParam(&dev->params[VRELMCCD_P_REPORT], LST_Create(VRELMCCD_RegisterItemProc));
    // In the error history the byte 08 is reported as status 8 and the following 01 as error 1,
    // bit 0 of ERR0.
    sim->SetText("registers", "GG_DEVICE_NAME:VRELM06CCD;GG_SNUMB:0042;FP_EXPOSITION:12;RS_ERRORS_HISTORY:x0801000000");
    Open(VRELMCCD_PanelProc, 540, 420);
    auto shown = [](const QString& title) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == title) return true;
        return false;
    };
    EXPECT_FALSE(shown(QStringLiteral("Device report (SN 0042)")));
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(5102, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window_, 5102)));
    wtest::Settle(30);
    EXPECT_TRUE(shown(QStringLiteral("Device report (SN 0042)")));

    HWND report = VRELMCCD_CreateReportWindow(dev.get(), nullptr);
    ASSERT_NE(report, nullptr);
    // Counts over the whole command history, so the zero expected below also covers opening the
    // panel and its report button.
    auto zivs = [&] {
        size_t n = 0;
        for (const std::string& c : sim->Commands()) n += c == "#ZIv";
        return n;
    };
    // Only clicks of its buttons count; every "Refresh" reads, pending or not.
    SendMessageW(report, WM_COMMAND, MOLA_REPORT_BTN_REFRESH, 0);
    // BN_CLICKED is 0, so the bare id above differs from a real click just by its null control
    // handle. The wait gives an unwanted read time to show up.
    wtest::Settle(100);
    EXPECT_EQ(zivs(), 0u);
    for (int i = 0; i < 2; ++i)
        SendMessageW(report, WM_COMMAND, MAKEWPARAM(MOLA_REPORT_BTN_REFRESH, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(report, MOLA_REPORT_BTN_REFRESH)));
    ASSERT_TRUE(wtest::RunUntil([&] { return zivs() >= 2; }, 5000));
    HWND edit = GetDlgItem(report, MOLA_REPORT_EDIT);
    std::wstring text;
    wtest::RunUntil([&] {
        // The length leaves out the terminating null, so the buffer gets one character more and is
        // then cut to what was copied.
        text.assign(size_t(GetWindowTextLengthW(edit)) + 1, L'\0');
        text.resize(size_t(GetWindowTextW(edit, text.data(), int(text.size()))));
        return text.find(L"Factory cal.") != std::wstring::npos;
    }, 3000);
    // The wait above ends at two or more; this check, made after the text was polled, rules out a
    // third read.
    EXPECT_EQ(zivs(), 2u);
    EXPECT_NE(text.find(L"Device report"), std::wstring::npos);
    EXPECT_NE(text.find(L"EXPOSITION"), std::wstring::npos);
    EXPECT_NE(text.find(L"status 8: Factory cal."), std::wstring::npos);
    EXPECT_NE(text.find(L"error 1: ERR0 bit0"), std::wstring::npos);
    SetWindowPos(report, nullptr, 0, 0, 520, 420, SWP_NOZORDER | SWP_NOMOVE | SWP_SHOWWINDOW);
    wtest::Settle(50);
    EXPECT_TRUE(vtest::MatchesReference(W(report)->grab().toImage(), "ccd_vrelm_ccd_report_window",
                                        {.perChannel = 24, .badFraction = 0.002}));
    // This window goes first, so that the title check below concerns the one belonging to the
    // panel.
    DestroyWindow(report);
    DestroyWindow(window_);
    wtest::Settle(20);
    EXPECT_FALSE(shown(QStringLiteral("Device report (SN 0042)"))) << "the panel took its window along";
    // Both windows are gone by now, so the list can be freed; the handle is then cleared so that
    // the record does not keep a dead one.
    LST_Destroy(VRELMCCD_RegisterList(dev.get()));
    DEV_SetHandleParam(&dev->params[VRELMCCD_P_REPORT], nullptr);
}

}  // namespace
