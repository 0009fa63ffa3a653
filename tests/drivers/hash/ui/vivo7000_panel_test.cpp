// The VIVO7000's on-line panel on the simulated unit with the request worker
// running: the controls of the chosen channels, the fault sets shown as
// their codes, the calibration buttons by channel, and a stale stream
// subscribed again on every tick.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "devices/comm_log.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "drivers/hash/vivo7000.h"
#include "foundation/clock.h"
#include "foundation/ui/help_dialogs.h"
#include "platform/gui/window_test_support.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_gui.h"
#include "sim/hash/hash_models.h"
#include "support/test_support.h"
// Qt last: its "signals" keyword would clash with the device context.
#include "support/reference_image.h"
#include <QPixmap>
#include <QWidget>

namespace {

constexpr int kComPort = 3;

class Vivo7000PanelTest : public wtest::GuiTest {
protected:
    // The order counts: the simulator must run before its path can be mapped to the port, and the
    // port must be mapped and set in the device before DEV_Open.
    void SetUp() override {
        GuiTest::SetUp();
        COM_Startup();
        COM_SetReplyTimeScale(0.1, 200);
        sim_ = std::make_unique<vsim::HashSim>("VARA7200");
        ASSERT_TRUE(sim_->Start());
        vtest::MapComPorts(tmp_, {{kComPort, sim_->path()}});
        dev_ = DEV_Create(NVDM7_Create);
        ASSERT_NE(dev_, nullptr);
        dev_->link.comPort = kComPort;
        ASSERT_EQ(DEV_Open(dev_), 0);
    }
    // Takes things down in reverse: the panel uses the device, and the device uses the simulator's
    // port. The reply time scale is shared by the whole process, so it is put back for later
    // tests.
    void TearDown() override {
        if (IsWindow(panel_)) DestroyWindow(panel_);
        DEV_Close(dev_);
        DEV_Free(dev_);
        sim_->Stop();
        COM_SetReplyTimeScale(1.0, 0);
        COM_Shutdown();
        GuiTest::TearDown();
    }
    // Each bit chooses a channel: 0x3F is all six and 0x4, bit 2, is pH alone. The choice is
    // stored before the window is created because the panel makes its controls from it.
    void Open(uint32_t channels) {
        dev_->params[NVDM7_CHANNELS].val.u = channels;
        // An hour in milliseconds, so the panel's own timers do not fire during a test and the
        // only ticks are those the test sends.
        dev_->panelPeriod1 = dev_->panelPeriod2 = 3600000;
        panel_ = UTL_CreateDialogTemplate(nullptr, nullptr, WS_VISIBLE, L"Panel", 0, 0, 300, 230, NVDM7_PanelProc,
                                          reinterpret_cast<LPARAM>(dev_));
        ASSERT_NE(panel_, nullptr);
    }
    std::wstring Text(int id) {
        wchar_t text[128] = {};
        GetWindowTextW(GetDlgItem(panel_, id), text, 128);
        return text;
    }
    bool Enabled(int id) { return IsWindowEnabled(GetDlgItem(panel_, id)) != 0; }

    vtest::TempDir tmp_;
    std::unique_ptr<vsim::HashSim> sim_;
    DeviceContext* dev_ = nullptr;
    HWND panel_ = nullptr;
};

TEST_F(Vivo7000PanelTest, AllChannelsWithTheirFaultSets) {
    Open(0x3F);
    for (int id : {NVDM7_TC_A, NVDM7_TC_B, NVDM7_TC_PH, NVDM7_COND_A, NVDM7_COND_B, NVDM7_PH, NVDM7_TEMP_A,
                   NVDM7_TEMP_B, NVDM7_TEMP_P})
        EXPECT_NE(GetDlgItem(panel_, id), nullptr) << id;
    // Index 1 of the operation list is preselected.
    EXPECT_EQ(SendDlgItemMessageW(panel_, DUI_OPLIST_ID, CB_GETCURSEL, 0, 0), 1) << "\"Make a beep\"";
    // The last argument 1 enables the panel. The calibration buttons follow it only where their
    // channel is chosen: 5107 is for conductivity and 5108 for pH.
    SendMessageW(panel_, OCM_ENABLE, 0, 1);
    EXPECT_TRUE(Enabled(5107));
    EXPECT_TRUE(Enabled(5108));
    // Errors 06 00 00 00: the codes 1 and 2.
    auto* errors = static_cast<uint8_t*>(dev_->params[NVDM7_ERRORS].val.blob.data);
    // A code is the number of a set bit counted from 0: 0x06 is binary 110, bits 1 and 2, hence
    // "1,2". The warnings are left empty and read "None".
    errors[0] = 0x06;
    dev_->params[NVDM7_STATUS].val.u = 2;
    NVDM7_State(dev_)->statusTime = 1e300;  // fresh: no subscription
    // Updating the status control alone must also refresh the error and warning texts, since no
    // message is sent for those.
    SendMessageW(panel_, DUIM_UPDATECONTROL, NVDM7_STATUS, 0);
    EXPECT_EQ(Text(NVDM7_ERRORS), L"1,2");
    EXPECT_EQ(Text(NVDM7_WARNINGS), L"None");
    EXPECT_EQ(Text(NVDM7_STATUS), L"Meas. mode");
    wtest::Settle(50);
    EXPECT_TRUE(vtest::MatchesReference(PLT_GetWindowWidget(panel_)->grab().toImage(), "hash_vivo7000_panel",
                                        {.perChannel = 24, .badFraction = 0.0005}));
}

TEST_F(Vivo7000PanelTest, PhOnlyAndAStaleStream) {
    // Only bit 2 is set, so the rows of both conductivity channels must be missing while the pH
    // ones remain.
    Open(0x4);
    EXPECT_EQ(GetDlgItem(panel_, NVDM7_TC_A), nullptr);
    EXPECT_NE(GetDlgItem(panel_, NVDM7_PH_RATE), nullptr);
    EXPECT_NE(GetDlgItem(panel_, NVDM7_TC_PH), nullptr);
    EXPECT_EQ(GetDlgItem(panel_, NVDM7_COND_A), nullptr);
    EXPECT_NE(GetDlgItem(panel_, NVDM7_PH), nullptr);
    SendMessageW(panel_, OCM_ENABLE, 0, 1);
    EXPECT_FALSE(Enabled(5107)) << "no conductivity channel";
    EXPECT_TRUE(Enabled(5108));
    // No status line for 3 s: every tick switches the streams on again.
    NVDM7_State(dev_)->statusTime = CLK_NowMs() - 3000;
    // Commands sent before this point are still in the simulator's list, so this count is the
    // index of the first one the ticks cause.
    const size_t before = sim_->CommandCount();
    for (int i = 0; i < 2; ++i) SendMessageW(panel_, WM_TIMER, 1, 0);
    // The worker sends the commands after the ticks have returned. The result of the wait is not
    // tested here, because the ASSERT_GE below fails on a timeout and also keeps the two indices
    // in range.
    wtest::RunUntil([&] { return sim_->CommandCount() >= before + 2; }, 4000);
    const auto cmds = sim_->Commands();
    ASSERT_GE(cmds.size(), before + 2);
    EXPECT_EQ(cmds[before], "#MSwS10000X100F6Y10009Z00000");
    EXPECT_EQ(cmds[before + 1], "#MSwS10000X100F6Y10009Z00000");
    // One count for each WM_TIMER sent, which also shows that no timer tick of the panel's own
    // slipped in.
    EXPECT_EQ(dev_->panelTicks, 2);
}

}  // namespace
