// The QOZ detector's on-line panel and settings pages under offscreen Qt on
// the simulated detector with the request worker running: the 21-tick poll
// rotation, the layout by model, the channel marks and error numbers, the
// run start, the owned report window, and the pages that follow the model
// chosen in their own list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/ccd/qoz.h"
#include "drivers/ccd/qoz_report.h"
#include "drivers/ccd/ui/mola_report_window.h"
#include "drivers/ccd/ui/qoz_windows.h"
#include "drivers/common/drv_stream.h"
#include "foundation/item_list.h"
#include "platform/gui/winuser_ctl.h"
#include "sim/ccd/ccd_sim.h"
// Qt last: its "signals" keyword would clash with the device context.
#include "drivers/kit/panel_fixture.h"
#include "support/reference_image.h"
#include <QApplication>

namespace {

using drvtest::Cmds;

// Opens the on-line panel, the settings pages and the report window on a simulated detector and
// checks what they enable, show and send. A device test first calls Start to choose the model,
// then opens a window and keeps it in window_, where the helpers look controls up by id. Measured
// values are written straight into dev->params and announced with the read-done message, so texts
// can be checked without waiting for a reply. What really went out is read from the simulator's
// command record. The error-number formatter is tested alone, without a device.
constexpr UINT kReadDone = WM_USER + 100;

class QozWindows : public drvtest::PanelFixture {
protected:
    // Gives the simulator and the device the same model and mode, since the two sides hold them
    // separately. The simulator is moved into StartOn, so sim_ is a plain pointer that this class
    // must not delete.
    void Start(uint32_t model, bool compatible = false) {
        auto unit = std::make_unique<vsim::ccd::CcdSim>("QOZ");
        unit->Set("model", model);
        unit->Set("compat", compatible ? 1 : 0);
        sim_ = StartOn(std::move(unit), QOZ_Create, [model, compatible](DeviceContext* d) {
            // The model is set before QOZ_Validate, so validation sees the chosen one; the
            // compatible flag follows, so the test's choice has the last word.
            d->params[QOZ_P_MODEL].val.u = model;
            QOZ_Validate(d, -1);
            QOZ_Spars(d)->compatible = compatible ? 1 : 0;
        });
        ASSERT_NE(sim_, nullptr);
    }
    bool Enabled(int id) { return IsWindowEnabled(GetDlgItem(window_, id)) != 0; }
    bool Matches(const char* reference) {
        // Lets pending layout and painting finish before the window is grabbed.
        wtest::Settle(50);
        return vtest::MatchesReference(W(window_)->grab().toImage(), reference,
                                       {.perChannel = 24, .badFraction = 0.0005});
    }
    // Both rectangles are in screen coordinates, so the difference does not depend on where the
    // panel stands: a control at 340 in a panel at 100 gives 240. A larger result means lower
    // down.
    int Top(int id) {
        RECT rc{};
        GetWindowRect(GetDlgItem(window_, id), &rc);
        RECT panel{};
        GetWindowRect(window_, &panel);
        return rc.top - panel.top;
    }

    // The whole text of an edit (Text reads at most 255 characters).
    static std::wstring FullText(HWND window) {
        HWND edit = GetDlgItem(window, MOLA_REPORT_EDIT);
        // Room for the terminating zero, which the next line cuts off again.
        std::wstring text(size_t(GetWindowTextLengthW(edit)) + 1, L'\0');
        text.resize(size_t(GetWindowTextW(edit, text.data(), int(text.size()))));
        return text;
    }

    vsim::ccd::CcdSim* sim_ = nullptr;
};

// One round of the poll for each mode. The compatible mode asks #STr in the three places where the
// other asks #SXr, and leaves out #BWr, so it sends 8 reads instead of 9.
TEST_F(QozWindows, TwentyOneTickRotation) {
    struct Case {
        bool compatible;
        Cmds reads;
    } cases[] = {
        {false, {"#SXr", "#LPr", "#IXr", "#WLr", "#SXr", "#LLr", "#BWr", "#SXr", "#TCr"}},
        {true, {"#STr", "#LPr", "#IXr", "#WLr", "#STr", "#LLr", "#STr", "#TCr"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compatible);
        Start(3, c.compatible);
        Open(QOZ_PanelProc, 520, 420);
        EXPECT_EQ(reinterpret_cast<HWND>(DEV_GetHandleParam(&dev->params[QOZ_P_ONLINE])), window_);
        // The reads depend on the tick number, so the round has to start from zero for the order
        // to match.
        dev->panelTicks = 0;
        EXPECT_EQ(Ticks(21, c.reads.size()), c.reads);
        EXPECT_EQ(dev->panelTicks, 21);
        DestroyWindow(window_);
        // The panel publishes its handle in this parameter while it is open and must clear it on
        // destruction, or the device would keep a dead handle.
        EXPECT_EQ(DEV_GetHandleParam(&dev->params[QOZ_P_ONLINE]), nullptr);
    }
}

TEST_F(QozWindows, FixedModelHasItsWavelengthGroupAndNoScan) {
    Start(13);  // QOZFIX400-2
    Open(QOZ_PanelProc, 520, 360);
    for (int k = 0; k < 2; ++k) {
        EXPECT_NE(GetDlgItem(window_, QOZ_P_WAVELENGTH + k), nullptr);
        EXPECT_NE(GetDlgItem(window_, QOZ_P_ABSORBANCE + k), nullptr);
    }
    EXPECT_EQ(GetDlgItem(window_, QOZ_P_WAVELENGTH + 2), nullptr);
    EXPECT_EQ(GetDlgItem(window_, QOZ_P_ABSORBANCE + 2), nullptr);
    // Below the time constant, in a group of their own.
    EXPECT_GT(Top(QOZ_P_WAVELENGTH), Top(QOZ_P_TIME_CONSTANT));
    // Even with the station ready the scan stays off.
    SendMessageW(window_, OCM_ENABLE, 0, 1);
    // The lamp control shows that the enable message took effect, so the scan button below is off
    // because of the model.
    EXPECT_TRUE(Enabled(QOZ_P_LAMP));
    EXPECT_FALSE(Enabled(5101));
    // The event is answered with 1 even by a model that has no scan.
    EXPECT_EQ(QOZ_Event(dev.get(), DEVE_SPECTRUM, 0), 1);
    EXPECT_TRUE(Matches("ccd_qoz_fix400_panel"));
}

TEST_F(QozWindows, FourChannelModelAndItsMarks) {
    Start(11);  // QOZDAD800-S
    Open(QOZ_PanelProc, 520, 420);
    for (int k = 0; k < 4; ++k) {
        EXPECT_NE(GetDlgItem(window_, QOZ_P_ABSORBANCE + k), nullptr);
        EXPECT_NE(GetDlgItem(window_, QOZ_P_INTENSITY + k), nullptr);
    }
    EXPECT_FALSE(Enabled(5101));  // the station is not ready yet
    SendMessageW(window_, OCM_ENABLE, 0, 1);
    EXPECT_TRUE(Enabled(5101));
    // The buttons sit below the four measured rows.
    EXPECT_GT(Top(5101), Top(QOZ_P_ABSORBANCE + 3));
    EXPECT_GT(Top(5102), Top(5103));
    dev->params[QOZ_P_ABSORBANCE].val.d = 12.34;
    dev->params[QOZ_P_ABSORBANCE + 1].val.d = 5;
    // Two bits for each channel, lowest channel first: 0xD is binary 1101, so channel 0 has 01
    // (OVF), channel 1 has 11 (BGN) and the other two have 00, no mark.
    dev->params[QOZ_P_EABS].val.u = 0xD;
    // Naming the first channel is enough: the rows of the other channels are refreshed too.
    SendMessageW(window_, kReadDone, QOZ_P_ABSORBANCE, 0);
    EXPECT_EQ(Text(QOZ_P_ABSORBANCE), L"12.34 OVF");
    EXPECT_EQ(Text(QOZ_P_ABSORBANCE + 1), L"5.00 BGN");
    EXPECT_EQ(Text(QOZ_P_ABSORBANCE + 2), L"0.00");
    dev->params[QOZ_P_INTENSITY + 1].val.d = 43.21;
    // Binary 1000 gives channel 1 the value 10, which is UNF.
    dev->params[QOZ_P_EINT].val.u = 0x8;
    SendMessageW(window_, kReadDone, QOZ_P_INTENSITY, 0);
    EXPECT_EQ(Text(QOZ_P_INTENSITY + 1), L"43.21 UNF");
    dev->params[QOZ_P_STATUS].val.u = 3;
    // Six bits are set, but the panel lists five numbers and then dots.
    dev->params[QOZ_P_ERROR].val.u = 0x3F;
    SendMessageW(window_, kReadDone, QOZ_P_STATUS, 0);
    EXPECT_EQ(Text(QOZ_P_STATUS), L"Autozero");
    EXPECT_EQ(Text(QOZ_P_ERROR), L"1,2,3,4,5,...");
    // A status without a name is shown by its number.
    dev->params[QOZ_P_STATUS].val.u = 12;
    dev->params[QOZ_P_ERROR].val.u = 0;
    SendMessageW(window_, kReadDone, QOZ_P_STATUS, 0);
    EXPECT_EQ(Text(QOZ_P_STATUS), L"Unknown 12");
    EXPECT_EQ(Text(QOZ_P_ERROR), L"None");
    EXPECT_TRUE(Matches("ccd_qoz_dad800s_panel"));
}

TEST_F(QozWindows, ButtonsOpenTheReportAndDecodeTheErrors) {
    Start(3);
    static const wchar_t kId[] = L"QOZDAD400-S\0" L"2.0\0" L"1.10\0" L"0042\0";
    std::memcpy(dev->id, kId, sizeof kId);
    Open(QOZ_PanelProc, 520, 420);
    // Bits 0 and 9 are listed as errors 1 and 10, because the numbering starts at one.
    dev->params[QOZ_P_ERROR].val.u = 1u | 1u << 9;
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(5103, BN_CLICKED), LPARAM(GetDlgItem(window_, 5103)));
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text.substr(0, 8), L" 1 - ERR");
    EXPECT_NE(Boxes()[0].text.find(L"\r\n10 - ERR1 bit1"), std::wstring::npos);
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(5102, BN_CLICKED), LPARAM(GetDlgItem(window_, 5102)));
    wtest::Settle(20);
    bool shown = false;
    // The panel creates the report window itself and the test gets no handle, so it is looked for
    // by title among the top-level widgets.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == QStringLiteral("Device report (SN 0042)")) shown = true;
    EXPECT_TRUE(shown);
    // A run start posts the autozero when asked for, and the device time.
    dev->params[QOZ_P_AUTOZERO_AT_INJECTION].val.u = 1;
    // Taken before the message, so that only commands caused by the run start are compared.
    const size_t n = sim_->Commands().size();
    SendMessageW(window_, OCM_RUNSTARTED, 0, 0);
    ASSERT_TRUE(wtest::RunUntil([&] { return sim_->Commands().size() >= n + 2; }, 4000));
    const auto all = sim_->Commands();
    // Compares everything sent since then, so both the order and any extra command recorded by now
    // count.
    EXPECT_EQ(Cmds(all.begin() + long(n), all.end()), (Cmds{"#ZRw", "#RTr"}));
}

TEST_F(QozWindows, ParametersPageFollowsTheChosenModel) {
    Start(3);
    Open(QOZ_ParamPageProc, 520, 420);
    HWND list = GetDlgItem(window_, QOZ_P_MODEL);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(SendMessageW(list, CB_GETCOUNT, 0, 0), 16);
    struct Case {
        int selection;
        int wavelengths, offsets;
        bool scan;
    } cases[] = {{3, 4, 4, true}, {0, 1, 1, true}, {13, 0, 2, false}, {9, 2, 2, true}};
    // Row {13, 0, 2, false} is the fixed model: no wavelength can be edited and there is no scan,
    // yet both analog offsets remain.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selection);
        SendMessageW(list, CB_SETCURSEL, c.selection, 0);
        // CB_SETCURSEL sends no notification to the parent, so the selection change has to be sent
        // by hand for the page to react.
        SendMessageW(window_, WM_COMMAND, MAKEWPARAM(QOZ_P_MODEL, CBN_SELCHANGE), LPARAM(list));
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(Enabled(QOZ_P_WAVELENGTH + k), k < c.wavelengths) << k;
            EXPECT_EQ(Enabled(QOZ_P_ANALOG_OFFSET + k), k < c.offsets) << k;
        }
        EXPECT_EQ(Enabled(QOZ_P_SCAN_RANGE), c.scan);
        // The range has two fields; the second one's id is the first one's plus DUI_SECOND_ID.
        EXPECT_EQ(Enabled(QOZ_P_SCAN_RANGE + DUI_SECOND_ID), c.scan);
        EXPECT_EQ(Enabled(QOZ_P_SHOW_GRIDS), c.scan);
    }
    HWND function = GetDlgItem(window_, QOZ_P_D_FUNCTION);
    EXPECT_FALSE(Enabled(QOZ_P_D_THRESHOLD));
    // With item 6 chosen the threshold applies, so its field must open; it was closed before.
    SendMessageW(function, CB_SETCURSEL, 6, 0);
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(QOZ_P_D_FUNCTION, CBN_SELCHANGE), LPARAM(function));
    EXPECT_TRUE(Enabled(QOZ_P_D_THRESHOLD));
    // Level 0 locks the model list and level 1 frees it again.
    EXPECT_EQ(SendMessageW(window_, DUIM_SETUPLEVEL, 0, 0), 1);
    EXPECT_FALSE(IsWindowEnabled(list));
    SendMessageW(window_, DUIM_SETUPLEVEL, 1, 0);
    EXPECT_TRUE(IsWindowEnabled(list));
    // The loop ended on model 9; the reference picture needs model 3 back.
    SendMessageW(list, CB_SETCURSEL, 3, 0);
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(QOZ_P_MODEL, CBN_SELCHANGE), LPARAM(list));
    EXPECT_TRUE(Matches("ccd_qoz_parameters_page"));
    DestroyWindow(window_);

    Open(QOZ_StartStopPageProc, 560, 80);
    for (int id : {int{QOZ_P_INITIAL_LAMP}, int{QOZ_P_FINAL_LAMP}}) {
        HWND states = GetDlgItem(window_, id);
        ASSERT_NE(states, nullptr) << id;
        EXPECT_EQ(SendMessageW(states, CB_GETCOUNT, 0, 0), 3) << "Don't change, Off, On";
    }
}

// The test makes the report list itself and so has to destroy it at the end, after the window.
TEST_F(QozWindows, ReportWindowReadsOnceAndShowsTheDocument) {
    Start(3);
    sim_->SetText("serial", "0042");
    static const wchar_t kId[] = L"QOZDAD400-S\0" L"2.0\0" L"1.10\0" L"0042\0";
    std::memcpy(dev->id, kId, sizeof kId);
    DEV_SetHandleParam(&dev->params[QOZ_P_REPORT], LST_Create(QOZ_ReportItemProc));
    HWND report = QOZ_CreateReportWindow(dev.get(), nullptr);
    ASSERT_NE(report, nullptr);
    // Text and Matches work on window_, so it must point at the report window.
    window_ = report;
    EXPECT_FALSE(IsWindowVisible(report));
    wchar_t title[80] = {};
    GetWindowTextW(report, title, 80);
    EXPECT_STREQ(title, L"Device report (SN 0042)");
    EXPECT_EQ(SendMessageW(report, MOLA_REPORT_QUERY, 0, 0), 1);
    EXPECT_NE(Text(MOLA_REPORT_EDIT).find(L"No data!"), std::wstring::npos);
    auto reads = [&] {
        size_t n = 0;
        for (const std::string& c : sim_->Commands()) n += c == "#ZIv";
        return n;
    };
    // Two requests before the first read completes: one read.
    SendMessageW(report, WM_COMMAND, MAKEWPARAM(MOLA_REPORT_BTN_REFRESH, BN_CLICKED), 0);
    SendMessageW(report, MOLA_REPORT_REFRESH, 0, 0);
    ASSERT_TRUE(wtest::RunUntil([&] { return FullText(report).find(L"Decode error history") != std::wstring::npos; },
                                5000));
    // Time for a second read to show up, if one was wrongly started.
    wtest::Settle(100);
    EXPECT_EQ(reads(), 1u);
    const std::wstring doc = FullText(report);
    EXPECT_NE(doc.find(L"QOZDAD400-S-2.0"), std::wstring::npos);
    EXPECT_NE(doc.find(L"status 3: Autozero"), std::wstring::npos);
    ShowWindow(report, SW_SHOW);
    EXPECT_TRUE(Matches("ccd_qoz_report_window"));
    SendMessageW(report, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(report));

    // Saved under the fixed name it proposes, built afresh.
    std::wstring proposed;
    dtest::ChooseFile(tmp_.wfile(L"chosen.rtf"), &proposed);
    // The window was closed above, yet it still handles the save: closing only hides it.
    SendMessageW(report, WM_COMMAND, MAKEWPARAM(MOLA_REPORT_BTN_SAVE, BN_CLICKED), 0);
    EXPECT_EQ(proposed, L"QOZDAD_report");
    const std::string saved = vtest::ReadFileBytes(tmp_.file("chosen.rtf"));
    EXPECT_EQ(saved.rfind("{\\rtf1\\ansi\\ansicpg1250", 0), 0u);
    EXPECT_NE(saved.find("{\\b\\i Serial Number:}\\tab 0042\\par"), std::string::npos);
    EXPECT_TRUE(Boxes().empty());
    DestroyWindow(report);
    LST_Destroy(QOZ_ReportList(dev.get()));
    // Cleared so that the device is not left pointing at a destroyed list.
    DEV_SetHandleParam(&dev->params[QOZ_P_REPORT], nullptr);
}

// The third argument limits how many numbers are written, not the result: 0x3F with a limit of 5
// gives five numbers and dots but returns 6.
TEST(QozErrorBits, NumbersAsText) {
    wchar_t text[260];
    EXPECT_EQ(QOZ_FormatErrorBits(0x3F, text, 5), 6);
    EXPECT_STREQ(text, L"1,2,3,4,5,...");
    // Bits 0, 9 and 31 give 1, 10 and 32, so the top bit is covered as well.
    EXPECT_EQ(QOZ_FormatErrorBits(0x80000201, text, 5), 3);
    EXPECT_STREQ(text, L"1,10,32");
    EXPECT_EQ(QOZ_FormatErrorBits(0, text, 5), 0);
    EXPECT_STREQ(text, L"None");
    // Without a buffer the result is -1, which cannot be mistaken for the 0 of no errors.
    EXPECT_EQ(QOZ_FormatErrorBits(1, nullptr, 5), -1);
}

}  // namespace
