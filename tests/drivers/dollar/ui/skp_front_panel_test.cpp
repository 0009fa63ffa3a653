// The gradient pumps' remote front panel on a simulated SKP5050 with the
// device's request worker running: the display shown, keys sent as single
// characters, the display asked again after each key and every 500 ms.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devices/device_context.h"
#include "devices/comm_log.h"
#include "devices/ui/device_ui.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/skp.h"
#include "drivers/dollar/ui/skp_front_panel.h"
#include "foundation/ui/help_dialogs.h"
#include "platform/gui/window_test_support.h"
#include "sim/dollar/dollar_sim.h"
#include "support/test_support.h"
// Qt last: its "signals" keyword would clash with the device context.
#include "support/reference_image.h"
#include <QPixmap>
#include <QTest>
#include <QWidget>

namespace {

// Runs the panel's dialog procedure on a live window whose requests travel over the opened device
// link to a simulated pump. The fixture starts the simulator, maps it to the COM port and opens
// the device; a test then creates the dialog with a device pointer as its creation parameter.
// Results are read back from two sides: the texts of the window's controls, and the simulator's
// logs of commands and keys. Replies arrive asynchronously, so checks for something to appear poll
// until a deadline, and checks that nothing changes first let a fixed time pass.
constexpr int kComPort = 3;
// Both lines are padded to 40 characters, because the reply to $D carries them back to back as 80
// characters with nothing in between.
const std::string kTop = "SKP5050 READY                           ";
const std::string kBottom = "F=5.0 ml/min P=12.3 MPa A=100%          ";

struct DeviceDeleter {
    // The device is closed before it is freed. This also runs when an assertion in SetUp stops
    // after DEV_Create, so the device may never have been opened.
    void operator()(DeviceContext* dev) const {
        DEV_Close(dev);
        DEV_Free(dev);
    }
};

class SkpFrontPanelTest : public wtest::GuiTest {
protected:
    // The order matters: the port must be mapped to the simulator's path before DEV_Open uses it,
    // and the display text is in place before a panel can ask for it.
    void SetUp() override {
        GuiTest::SetUp();
        COM_Startup();
        sim_ = std::make_unique<vsim::DollarSim>("SKP5050");
        ASSERT_TRUE(sim_->Start());
        vtest::MapComPorts(tmp_, {{kComPort, sim_->path()}});
        sim_->SetText("display", kTop + kBottom);
        dev_.reset(DEV_Create(SKP5050_Create));
        ASSERT_NE(dev_, nullptr);
        dev_->link.comPort = kComPort;
        ASSERT_EQ(DEV_Open(dev_.get()), 0);
        owner_ = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 400, 300);
    }
    // Teardown runs from user to provider: the panel goes before the device it points to, and the
    // device before the simulator at the other end of its line.
    void TearDown() override {
        if (IsWindow(panel_)) DestroyWindow(panel_);
        dev_.reset();
        if (sim_) sim_->Stop();
        COM_Shutdown();
        GuiTest::TearDown();
    }
    void Open(DeviceContext* dev) {
        panel_ = UTL_CreateDialogTemplate(nullptr, owner_, WS_VISIBLE, L"Control Panel", 0, 0, 173, 108,
                                          SKP5050_FrontPanelProc, reinterpret_cast<LPARAM>(dev));
        // A fatal assertion in a helper leaves only the helper, so the calling test goes on with a
        // null panel.
        ASSERT_NE(panel_, nullptr);
    }
    std::wstring Display() {
        // The text is at most 40 + 2 + 40 = 82 characters here, well within the buffer.
        wchar_t text[128] = {};
        GetWindowTextW(GetDlgItem(panel_, SKP_FP_DISPLAY), text, 128);
        return text;
    }
    bool WaitDisplay(const std::wstring& want) {
        return wtest::RunUntil([&] { return Display() == want; }, 4000);
    }
    void Click(int id) {
        QWidget* w = W(GetDlgItem(panel_, id));
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton);
    }
    // Widens character by character, which is right only for plain ASCII text.
    static std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

    vtest::TempDir tmp_;
    std::unique_ptr<vsim::DollarSim> sim_;
    std::unique_ptr<DeviceContext, DeviceDeleter> dev_;
    HWND owner_ = nullptr, panel_ = nullptr;
};

TEST_F(SkpFrontPanelTest, ShowsThePumpsDisplayInTwoLines) {
    Open(dev_.get());
    EXPECT_TRUE(WaitDisplay(Wide(kTop) + L"\r\n" + Wide(kBottom))) << std::string(Display().begin(), Display().end());
    EXPECT_EQ(sim_->Commands().front(), "$D");
    wchar_t caption[32] = {};
    GetWindowTextW(GetDlgItem(panel_, 23), caption, 32);
    EXPECT_STREQ(caption, L"ESC (&A)");
    EXPECT_NE(GetDlgItem(panel_, SKP_FP_GROUP), nullptr);
    // The display query has already run by now, yet the device's tick counter is untouched, so the
    // front panel does not count its queries there.
    EXPECT_EQ(dev_->panelTicks, 0u);
    wtest::Settle(50);
    EXPECT_TRUE(vtest::MatchesReference(W(panel_)->grab().toImage(), "dollar_skp_front_panel"));

    // A short reply leaves the display as it was; the next good one shows.
    sim_->SetFault("$D", vsim::DollarFault::Answer("$D" + std::string(79, 'Q')));
    // Counted after the fault is set, so both awaited queries get the 79-character reply, one
    // short of the full 80. The settling time lets the last one reach the window before the text
    // is compared.
    const size_t asked = sim_->Commands().size();
    ASSERT_TRUE(wtest::RunUntil([&] { return sim_->Commands().size() >= asked + 2; }, 3000))
        << "the display is asked every 500 ms";
    wtest::Settle(100);
    EXPECT_EQ(Display(), Wide(kTop) + L"\r\n" + Wide(kBottom));
    sim_->ClearFaults();
    sim_->SetText("display", std::string(40, 'x') + std::string(40, 'y'));
    EXPECT_TRUE(WaitDisplay(std::wstring(40, L'x') + L"\r\n" + std::wstring(40, L'y')));
}

TEST_F(SkpFrontPanelTest, KeysGoAsSingleCharactersFollowedByADisplayQuery) {
    Open(dev_.get());
    // Waiting for the first display keeps the opening query from being taken for the one that
    // follows the first key.
    ASSERT_TRUE(wtest::RunUntil([&] { return !Display().empty(); }, 4000));
    struct Case {
        int id;
        // In these cases the control id is 13 plus the key's value as a hexadecimal digit: "0" is
        // 13, "8" is 21, "A" is 23 and "F" is 28.
        const char* key;
    } cases[] = {{23, "A"}, {13, "0"}, {21, "8"}, {28, "F"}, {20, "7"}};
    std::string keys;
    for (const Case& c : cases) {
        // Taken before the click, so it is the index of the first command logged after it. Keys
        // are logged apart from commands, which is why "$D" and not the key is expected there.
        const size_t before = sim_->Commands().size();
        Click(c.id);
        keys += c.key;
        ASSERT_TRUE(wtest::RunUntil([&] { return sim_->Keys().size() >= keys.size(); }, 3000)) << c.key;
        EXPECT_EQ(sim_->Keys(), keys);
        ASSERT_TRUE(wtest::RunUntil([&] { return sim_->Commands().size() > before; }, 3000));
        EXPECT_EQ(sim_->Commands()[before], "$D") << "the display right after the key " << c.key;
        EXPECT_EQ(sim_->Text("last_key"), c.key);
    }
    EXPECT_TRUE(wtest::RunUntil([&] { return wtest::Count(owner_, OCM_RESULT) >= 5; }, 3000))
        << "each key's result goes to the owner";
    EXPECT_EQ(sim_->Received().find("A\r"), std::string::npos) << "no CR behind a key";
}

TEST_F(SkpFrontPanelTest, WithoutATableTheWindowStaysEmptyAndCloses) {
    DeviceContext bare{};
    Open(&bare);
    EXPECT_EQ(GetDlgItem(panel_, SKP_FP_DISPLAY), nullptr);
    EXPECT_EQ(GetDlgItem(panel_, 23), nullptr);
    // Longer than one 500 ms period, so a running timer would have shown up as a command.
    wtest::Settle(600);
    EXPECT_TRUE(sim_->Commands().empty());
    // Makes the window drop its device pointer while the local device still exists; the window
    // itself lives on until TearDown.
    SendMessageW(panel_, WM_DESTROY, 0, 0);
    EXPECT_EQ(GetWindowLongPtrW(panel_, GWLP_USERDATA), 0);

    HFONT font = SKP5050_CreatePanelFont(14, 0, nullptr);
    ASSERT_NE(font, nullptr);
    LOGFONTW lf{};
    ASSERT_GT(GetObjectW(font, sizeof lf, &lf), 0);
    EXPECT_STREQ(lf.lfFaceName, L"Courier New");
    EXPECT_EQ(lf.lfItalic, 0);
    DeleteObject(font);
    // Of the style bits, 0x2 gives italic and 0x8 strike-out, and underline must stay off. The
    // first font shows the fallback face for a null name.
    font = SKP5050_CreatePanelFont(14, 0x2 | 0x8, L"Liberation Mono");
    ASSERT_GT(GetObjectW(font, sizeof lf, &lf), 0);
    EXPECT_EQ(lf.lfItalic, 1);
    EXPECT_EQ(lf.lfUnderline, 0);
    EXPECT_EQ(lf.lfStrikeOut, 1);
    DeleteObject(font);
}

}  // namespace
