// The ZEZ7000's XY calibration wizard under offscreen Qt against the
// simulated module: the three reference positions from the racks'
// definitions, each with its picture; storing A, B and C and calibrating
// with their motor step counts; racks it cannot calibrate; the direction
// buttons' acceleration; and the refusals of the starter.
#include <gtest/gtest.h>

#include <atomic>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/common/drv_clock.h"
#include "drivers/frame_b/dlb_frame.h"
#include "drivers/frame_b/zez7000.h"
#include "foundation/ui/help_dialogs.h"
#include "platform/core/message_box.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/window_test_support.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "sim/netmod/zez7000_sim.h"
#include "support/test_support.h"
#include "vistrel_dll/src/vistrel.h"

// Qt last: its "signals" keyword would clash with the device context.
#include "platform/gui/dialog_driver.h"
#include "support/reference_image.h"
#include <QTest>

using vsim::netmod::Zez7000Sim;

namespace {

std::atomic<Zez7000Sim*> g_sim{nullptr};
double SimNow() { return g_sim.load()->ModuleNowMs(); }
void SimSleep(uint32_t ms) { g_sim.load()->AdvanceClock(ms); }

std::vector<std::wstring>& Boxes() {
    static std::vector<std::wstring> boxes;
    return boxes;
}
int RecordBox(HWND, LPCWSTR text, LPCWSTR, UINT) {
    Boxes().push_back(text ? text : L"");
    return IDOK;
}

class ZezCalib : public wtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
        InitCommonControlsEx(&icc);
        VSL_RegisterVistrelCtrls(nullptr, VSLR_TABLE);  // 0 when another test registered it first
        Boxes().clear();
        oldBox_ = PLT_SetMessageBoxHandler(RecordBox);
        module.UseManualClock(0);
        ASSERT_TRUE(module.Start("127.0.0.1", 0));
        module.SetRacks(0, 1);  // RK8 and RK21
        g_sim = &module;
        DRV_SetClock(SimNow, SimSleep);
        dev.reset(DEV_Create(NVF_Create));
        ASSERT_NE(dev, nullptr);
        CommLink& l = dev->link;
        l.type = COML_TCP;
        std::wcscpy(l.host, L"127.0.0.1");
        l.port = module.port();
        l.timeout = 1000;
    }
    void TearDown() override {
        for (HWND w : windows_)
            if (IsWindow(w)) DestroyWindow(w);
        GuiTest::TearDown();
        PLT_SetMessageBoxHandler(oldBox_);
        if (dev) COM_Close(&dev->link);
        DRV_SetClock(nullptr, nullptr);
        module.Stop();
        g_sim = nullptr;
        dev.reset();
    }
    // The wizard as a window of its own on an open link (as the starter
    // leaves it), so the test can drive it.
    HWND OpenWizard() {
        EXPECT_EQ(dev->ops.OpOpen(dev.get()), 0);
        EXPECT_EQ(NVF_Identify(dev.get(), nullptr, nullptr, nullptr, nullptr), 1);
        HWND w = UTL_CreateDialogTemplate(nullptr, nullptr, WS_VISIBLE, L"Calibration of XY position", 0, 0, 262, 220,
                                          NVF_CalibrateDlgProc, reinterpret_cast<LPARAM>(dev.get()));
        EXPECT_NE(w, nullptr);
        windows_.push_back(w);
        KillTimer(w, 1);  // the test reads the position itself
        return w;
    }
    void Press(HWND w, int id) { SendMessageW(w, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }
    std::wstring Text(HWND w, int id) {
        wchar_t text[512] = {};
        GetDlgItemTextW(w, id, text, 512);
        return text;
    }
    std::pair<int32_t, int32_t> Needle() {
        module.AdvanceClock(2000);
        return module.Needle();
    }

    vtest::ScopedEnv programDir_{"VELTAR_PROGRAM_DIR", std::string(QT_TESTCASE_SOURCEDIR) + "/../data/"};
    Zez7000Sim module;
    PLT_MessageBoxHandler oldBox_ = nullptr;
    std::vector<HWND> windows_;
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev{nullptr, DEV_Free};
};

}  // namespace

TEST_F(ZezCalib, StepsThroughThePositionsWithTheirPictures) {
    HWND w = OpenWizard();
    EXPECT_EQ(Text(w, 5003), L"Rack A = RK8; Rack B = RK21");
    EXPECT_EQ(Text(w, 5006), L"B31");  // (6 - 1) x 6 + 1
    // Position A: the first tube of rack A's definition.
    EXPECT_EQ(Needle(), (std::pair<int32_t, int32_t>{150, 120}));
    EXPECT_NE(Text(w, 5001).find(L"tube A01 (position A)"), std::wstring::npos);
    const LRESULT pictureA = SendMessageW(GetDlgItem(w, 5002), STM_GETIMAGE, IMAGE_BITMAP, 0);
    EXPECT_NE(pictureA, 0);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(w, 5021)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(w, 5022)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(w, 5024)));
    Press(w, 5021);
    // B: rack B's first tube, moved by the rack gap (10 mm).
    EXPECT_EQ(Needle(), (std::pair<int32_t, int32_t>{260, 130}));
    EXPECT_NE(SendMessageW(GetDlgItem(w, 5002), STM_GETIMAGE, IMAGE_BITMAP, 0), pictureA);
    wtest::Settle(20);
    EXPECT_TRUE(vtest::MatchesReference(W(w)->grab().toImage(), "zez7000_calibration", {.badFraction = 0.002}));
    // The user corrects B by hand before storing it.
    Press(w, 5011);  // left: +0.1 mm
    SendMessageW(w, WM_TIMER, 1, 0);
    EXPECT_EQ(Needle(), (std::pair<int32_t, int32_t>{261, 130}));
    Press(w, 5022);
    // C: the first tube of rack B's last column.
    EXPECT_EQ(Needle(), (std::pair<int32_t, int32_t>{1360, 130}));
    EXPECT_NE(Text(w, 5001).find(L"tube B31 (position C)"), std::wstring::npos);
    Press(w, 5023);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(w, 5024)));
    EXPECT_EQ(Needle(), (std::pair<int32_t, int32_t>{150, 120}));  // back to A
    Press(w, 5024);
    // Steps at 80 a millimetre: A 15.0/12.0, B 26.1/13.0, C 136.0/13.0 mm.
    EXPECT_EQ(module.StoredCalibration(), (std::vector<uint32_t>{1200, 960, 2088, 1040, 10880, 1040}));
    ASSERT_FALSE(Boxes().empty());
    EXPECT_EQ(Boxes().back(), L"Calibration done.");
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(w, 5024)));
}

TEST_F(ZezCalib, RacksItCannotCalibrateEndTheWizard) {
    module.SetRacks(0, 0xFF);
    HWND w = OpenWizard();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0], L"Selected racks are invalid or not supported for calibration!");
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(w, 5021)));
    EXPECT_EQ(module.Count(263), 0u);
}

TEST_F(ZezCalib, HeldDirectionButtonsSpeedUpAfterFortyOneSteps) {
    HWND w = OpenWizard();
    const auto start = Needle();
    for (int i = 0; i < 45; ++i) Press(w, 5011);  // left, faster than 200 ms apart
    SendMessageW(w, WM_TIMER, 1, 0);
    // 41 x 0.1 mm and 4 x 1.0 mm.
    EXPECT_EQ(Needle().first - start.first, 81);
    // Another button starts slowly again.
    Press(w, 5010);  // down
    Press(w, 5010);
    SendMessageW(w, WM_TIMER, 1, 0);
    EXPECT_EQ(Needle().second - start.second, 2);
}

TEST_F(ZezCalib, TheStarterRefusesAnOpenDeviceOrAnotherModule) {
    ASSERT_EQ(dev->ops.OpOpen(dev.get()), 0);
    EXPECT_EQ(NVF_RunCalibration(nullptr, dev.get()), ERROR_INVALID_HANDLE_STATE);
    dev->ops.OpClose(dev.get());
    module.SetIdent({"NVO7080", "A", "1", 135, 0});
    EXPECT_EQ(NVF_RunCalibration(nullptr, dev.get()), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(COM_IsOpen(&dev->link));
}

TEST_F(ZezCalib, OnlyTypedCoordinatesMoveTheNeedle) {
    HWND w = OpenWizard();
    const size_t moves = module.Count(263);
    // Leaving an edit the user did not touch moves nothing.
    SendMessageW(w, WM_COMMAND, MAKEWPARAM(NVF_XPOS, EN_KILLFOCUS), 0);
    EXPECT_EQ(module.Count(263), moves);
    SetDlgItemTextW(w, NVF_XPOS, L"42.5");
    SetDlgItemTextW(w, NVF_YPOS, L"17.0");
    SendMessageW(GetDlgItem(w, NVF_XPOS), EM_SETMODIFY, TRUE, 0);
    SendMessageW(w, WM_COMMAND, MAKEWPARAM(NVF_XPOS, EN_KILLFOCUS), 0);
    EXPECT_EQ(Needle(), (std::pair<int32_t, int32_t>{425, 170}));
    // The position read afterwards shows in the edits again.
    SendMessageW(w, WM_TIMER, 1, 0);
    EXPECT_EQ(Text(w, 5030), L"Ready");
    EXPECT_EQ(Text(w, NVF_XPOS), L"42.5");
}
