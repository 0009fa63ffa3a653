// The VRELM DAD spectrum window on the simulated detector with the request
// worker running: a scan requested through the worker and drawn, the scan
// range edits kept in order and written, the kind that hides a spectrum of
// the other kind, and the export through the save dialog.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "drivers/ccd/ui/vrelm_dad_spectrum_window.h"
#include "drivers/ccd/vrelm_dad.h"
#include "foundation/ui/valid_edit.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "runtime/settings.h"
#include "sim/ccd/ccd_sim.h"
#include "vistrel_dll/src/vistrel.h"
// Qt last: its "signals" keyword would clash with the device context.
#include "drivers/kit/panel_fixture.h"
#include "platform/gui/dialog_driver.h"
#include "support/reference_image.h"
#include <QFileDialog>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QWidget>

namespace {

class VrelmDadSpectrumWindow : public drvtest::PanelFixture {
protected:
    void SetUp() override {
        PanelFixture::SetUp();
        // Once for the program (a second registration is refused); the
        // graph made below shows that it took.
        static const int registered = VSL_RegisterVistrelCtrls(GetModuleHandleW(nullptr), VSLR_GRAPH);
        (void)registered;
        settings_ = std::make_unique<ProgramSettings>();
        std::wcscpy(settings_->Data, tmp_.wpath().c_str());
        oldSettings_ = SET_SetCurrent(settings_.get());
    }
    void TearDown() override {
        // The window before its device.
        if (IsWindow(window_)) DestroyWindow(window_);
        PanelFixture::TearDown();
        SET_SetCurrent(oldSettings_);
    }
    void Start(int model) {
        auto unit = std::make_unique<vsim::ccd::CcdSim>("VRELM06DAD");
        unit->Set("variant", model);
        unit->SetBauds(VRELMDAD_ModelOf(uint32_t(model)).baud);
        unit->SetShape(vsim::ccd::Shape::Absorbance, [](double x) { return 400.0 + 300.0 * std::sin(x / 15.0); });
        unit->Set("point_flag", 0);
        sim = StartOn(std::move(unit), VRELMDAD_Create06, [model](DeviceContext* d) {
            d->params[VRELMDAD_P_MODEL].val.u = uint32_t(model);
            d->params[VRELMDAD_P_SHOW_TEXT].val.u = 3;
            // As the initiation reads it from the unit.
            d->params[VRELMDAD_P_AVAILABLE_RANGE].val.u =
                DPK_RANGE_MAKE(VRELMDAD_LOWER_NM, VRELMDAD_ModelOf(uint32_t(model)).upperNm);
            VRELMDAD_Validate(d, -1);
        });
        ASSERT_NE(sim, nullptr);
        window_ = VRELMDAD_CreateScanWindow(dev.get(), nullptr);
        ASSERT_NE(window_, nullptr);
    }
    size_t Count(const char* cmd) {
        size_t n = 0;
        for (const std::string& c : sim->Commands()) n += c == cmd;
        return n;
    }
    vsim::ccd::CcdSim* sim = nullptr;
    std::unique_ptr<ProgramSettings> settings_;
    ProgramSettings* oldSettings_ = nullptr;
};

TEST_F(VrelmDadSpectrumWindow, ScansThroughTheWorkerAndDrawsTheSpectrum) {
    Start(4);
    EXPECT_FALSE(IsWindowVisible(window_));
    wchar_t title[80] = {};
    GetWindowTextW(window_, title, 80);
    EXPECT_EQ(std::wstring(title).rfind(L"Scanning... (SN ", 0), 0u);
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(32, BN_CLICKED), 0);
    ASSERT_TRUE(wtest::RunUntil([&] { return dev->params[VRELMDAD_P_SCANDATA].time > 0; }, 5000));
    wtest::Settle(100);
    EXPECT_EQ(Count("#SAr"), 1u);
    EXPECT_EQ(dev->params[VRELMDAD_P_SCANSIZE].val.u, 101u);
    ShowWindow(window_, SW_SHOW);
    MoveWindow(window_, 0, 0, 800, 420, TRUE);
    wtest::Settle(50);
    EXPECT_TRUE(vtest::MatchesReference(W(window_)->grab().toImage(), "ccd_vrelm_dad_spectrum_window",
                                        {.perChannel = 24, .badFraction = 0.002}));
    // Closing hides it.
    SendMessageW(window_, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(window_));
    EXPECT_TRUE(IsWindow(window_));
}

TEST_F(VrelmDadSpectrumWindow, RangeEditsStayInOrderAndAreWritten) {
    Start(4);  // E: up to 850 nm
    HWND minEdit = GetDlgItem(window_, 15), maxEdit = GetDlgItem(window_, 16);
    UTL_SetValidatedValue(minEdit, 300, 0);
    UTL_SetValidatedValue(maxEdit, 300, 0);
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(15, EN_KILLFOCUS), reinterpret_cast<LPARAM>(minEdit));
    EXPECT_EQ(UTL_GetValidatedUInt(maxEdit), 301u);
    ASSERT_TRUE(wtest::RunUntil([&] { return Count("#WSwX300Y301") == 1 && Count("#WSr") == 1; }, 5000));
    wtest::Settle(100);
    EXPECT_EQ(dev->params[VRELMDAD_P_SCAN_RANGE].val.u, DPK_RANGE_MAKE(300, 301));
    // Both at the model's upper limit: the maximum stays, the minimum moves.
    UTL_SetValidatedValue(minEdit, 900, 0);
    UTL_SetValidatedValue(maxEdit, 850, 0);
    EXPECT_EQ(UTL_GetValidatedUInt(minEdit), 850u);
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(15, EN_KILLFOCUS), reinterpret_cast<LPARAM>(minEdit));
    EXPECT_EQ(UTL_GetValidatedUInt(minEdit), 849u);
    EXPECT_EQ(UTL_GetValidatedUInt(maxEdit), 850u);
    // Unchanged: nothing written.
    ASSERT_TRUE(wtest::RunUntil([&] { return Count("#WSr") == 2; }, 5000));
    wtest::Settle(100);
    const size_t writes = Count("#WSwX849Y850");
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(15, EN_KILLFOCUS), reinterpret_cast<LPARAM>(minEdit));
    wtest::Settle(200);
    EXPECT_EQ(Count("#WSwX849Y850"), writes);
}

TEST_F(VrelmDadSpectrumWindow, ExportsTheSpectrumShownAsText) {
    Start(4);
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(32, BN_CLICKED), 0);
    ASSERT_TRUE(wtest::RunUntil([&] { return dev->params[VRELMDAD_P_SCANDATA].time > 0; }, 5000));
    wtest::Settle(100);
    dtest::Drive([path = tmp_.wfile(L"scan.txt")] {
        auto* fd = dtest::Modal<QFileDialog>();
        if (!fd || !fd->isVisible()) return false;
        const QString chosen = QString::fromStdWString(path);
        dtest::TypeFileName(fd, chosen);
        static_cast<QDialog*>(fd)->accept();
        return !fd->isVisible();
    });
    SendMessageW(window_, WM_COMMAND, VRELMDAD_CMD_EXPORT_SCAN, 0);
    const std::string text = vtest::ReadFileBytes(tmp_.file("scan.txt"));
    ASSERT_EQ(text.rfind("Wavelength [nm]\tAbsorbance [mV]\terror\r\n250\t", 0), 0u) << text.substr(0, 80);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 102);

}

// The intensity kind hides the absorbance spectrum: an export of it has the
// header alone.
TEST_F(VrelmDadSpectrumWindow, TheOtherKindShowsNoSpectrum) {
    Start(4);
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(32, BN_CLICKED), 0);
    ASSERT_TRUE(wtest::RunUntil([&] { return dev->params[VRELMDAD_P_SCANDATA].time > 0; }, 5000));
    wtest::Settle(100);
    HWND kind = GetDlgItem(window_, 31);
    SendMessageW(kind, CB_SETCURSEL, 1, 0);
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(31, CBN_SELCHANGE), reinterpret_cast<LPARAM>(kind));
    dtest::Drive([path = tmp_.wfile(L"empty.txt")] {
        auto* fd = dtest::Modal<QFileDialog>();
        if (!fd || !fd->isVisible()) return false;
        const QString chosen = QString::fromStdWString(path);
        dtest::TypeFileName(fd, chosen);
        static_cast<QDialog*>(fd)->accept();
        return !fd->isVisible();
    });
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(36, BN_CLICKED), 0);
    EXPECT_EQ(vtest::ReadFileBytes(tmp_.file("empty.txt")), "Wavelength [nm]\tIntensity [%]\terror\r\n");
}

// A right click on the graph opens the family's context menu (the graph
// tells its window of the click).
TEST_F(VrelmDadSpectrumWindow, RightClickOnTheGraphOpensTheMenu) {
    Start(4);
    ShowWindow(window_, SW_SHOW);
    MoveWindow(window_, 0, 0, 700, 420, TRUE);
    wtest::Settle(30);
    static std::vector<QString> items;
    items.clear();
    dtest::Drive([] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return false;
        for (QAction* a : menu->actions()) items.push_back(a->isSeparator() ? QStringLiteral("-") : a->text());
        menu->close();
        return true;
    });
    QWidget* graph = W(GetDlgItem(window_, 11));
    ASSERT_NE(graph, nullptr);
    QTest::mouseClick(graph, Qt::RightButton, Qt::NoModifier, QPoint(graph->width() / 2, graph->height() / 2));
    wtest::RunUntil([] { return !items.empty(); }, 3000);
    dtest::StopDrivers();
    EXPECT_EQ(items, (std::vector<QString>{QStringLiteral("Export scan"), QStringLiteral("-"), QStringLiteral("hide menu")}));
    // Below its least size the window does not go; closing only hides it.
    MoveWindow(window_, 0, 0, 100, 100, TRUE);
    RECT r{};
    GetWindowRect(window_, &r);
    EXPECT_GE(r.right - r.left, 340);
    EXPECT_GE(r.bottom - r.top, 230);
    SendMessageW(window_, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(window_));
    EXPECT_FALSE(IsWindowVisible(window_));
}

}  // namespace
