// The on-line panel on the test driver with its request worker running:
// edits written when the user leaves them, read-backs refreshing controls
// (but never a field being typed in or a list held open), grey text after a
// failed read, enabling by run state, the up-down arrows and the tooltips.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "foundation/clock.h"
#include "foundation/ui/subclass.h"
#include "foundation/ui/valid_edit.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/window_test_support.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_ctl.h"
#include "testdrivers/test_driver.h"
// Qt last: its "signals" keyword would clash with the device context.
#include "support/reference_image.h"
#include <QDir>
#include <QPixmap>
#include <QTest>

namespace {

struct DeviceDeleter {
    void operator()(DeviceContext* dev) const {
        DEV_Close(dev);
        DEV_Free(dev);
    }
};

// The window procedure has no access to the fixture, so the device reaches it through this global.
// It is set before the panel window is created, since messages arrive during creation.
DeviceContext* g_dev = nullptr;
int g_updates = 0;

// Counts a read-back before the panel handles it. A result of 0 from DUI_PanelProc passes the
// message on to the default procedure, so 0 stands for "not handled" here.
LRESULT CALLBACK PanelProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == DUIM_UPDATECONTROL) ++g_updates;
    if (LRESULT r = DUI_PanelProc(hwnd, msg, wParam, lParam, g_dev)) return r;
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// The static string keeps the returned pointer valid after the call, until the next call
// overwrites it.
const wchar_t* ValueTip(uint32_t v) {
    static std::wstring s;
    s = L"value " + std::to_wstring(v);
    return s.c_str();
}
// Each bit has its own string, so the texts of several bits can be held at the same time. The mask
// keeps the index within the 32 slots.
const wchar_t* BitTip(uint32_t bit) {
    static std::wstring s[32];
    s[bit & 31] = L"bit " + std::to_wstring(bit);
    return s[bit & 31].c_str();
}

class OnlinePanelTest : public wtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        CLK_Init();
        tdrv::Reset();
        // A window class stays registered for the whole process and a second registration under
        // the same name fails, so the flag lets the first test do it for the rest.
        static bool registered = false;
        if (!registered) {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = PanelProc;
            wc.lpszClassName = L"DuiPanelTest";
            ASSERT_NE(RegisterClassExW(&wc), 0);
            registered = true;
        }
        dev_.reset(DEV_Create(tdrv::CreateDetector));
        ASSERT_NE(dev_, nullptr);
        g_dev = dev_.get();
        g_updates = 0;
        // Presentation kinds the panel treats apart.
        Rec(tdrv::kUint).guit = DPK_SPIN;
        // The old decimals field is cleared first, otherwise its bits would be mixed with the new
        // 4. With four decimals 1.5 is shown as "1.5000".
        Rec(tdrv::kDouble).flags = (Rec(tdrv::kDouble).flags & ~DPF_DECIMALS) | DPF_MAKEDECIMALS(4);
        Rec(tdrv::kReading).guit = DPK_READOUT;
        Rec(tdrv::kBool).guit = DPK_SWITCH;
        Rec(tdrv::kHex).guit = DPK_ONOFF;
        Rec(tdrv::kHex).val.u = 0;
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
        InitCommonControlsEx(&icc);
        ASSERT_EQ(DEV_Open(dev_.get()), 0);
        owner_ = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 30, 30, 560, 300);
        panel_ = CreateWindowExW(0, L"DuiPanelTest", L"", WS_CHILD | WS_VISIBLE, 0, 0, 545, 260, owner_, nullptr,
                                 nullptr, nullptr);
        ASSERT_NE(panel_, nullptr);
    }
    void TearDown() override {
        // Destroying the panel sends messages through PanelProc, which hands g_dev on, so the
        // window goes while the device still exists. The global is cleared after the device is
        // gone.
        if (IsWindow(panel_)) DestroyWindow(panel_);
        dev_.reset();
        g_dev = nullptr;
        GuiTest::TearDown();
    }
    // Controls use their parameter index as id, and the last argument combines the row with
    // DUI_PANEL_RIGHT for the right-hand group. Presentation kinds must be set in the records
    // before this runs.
    void Build() {
        ASSERT_EQ(DUI_CreatePanelGroup(panel_, 0, L"Pump", 0, 6), 1);
        ASSERT_EQ(DUI_CreatePanelControl(panel_, tdrv::kInt, dev_.get(), 0), 1);
        ASSERT_EQ(DUI_CreatePanelControl(panel_, tdrv::kDouble, dev_.get(), 1), 1);
        ASSERT_EQ(DUI_CreatePanelControl(panel_, tdrv::kUint, dev_.get(), 2), 1);
        ASSERT_EQ(DUI_CreatePanelControl(panel_, tdrv::kList, dev_.get(), 3), 1);
        ASSERT_EQ(DUI_CreatePanelControl(panel_, tdrv::kRange, dev_.get(), 4), 1);
        ASSERT_EQ(DUI_CreatePanelControl(panel_, tdrv::kBool, dev_.get(), 5), 1);
        ASSERT_EQ(DUI_CreatePanelGroup(panel_, 0, L"Detector", DUI_PANEL_RIGHT, 4), 1);
        ASSERT_EQ(DUI_CreatePanelControl(panel_, tdrv::kReading, dev_.get(), DUI_PANEL_RIGHT | 0), 1);
        ASSERT_EQ(DUI_CreatePanelControl(panel_, tdrv::kHex, dev_.get(), DUI_PANEL_RIGHT | 1), 1);
        // The two buttons share row 2 of the right group, as positions 0 and 1 of 2.
        ASSERT_EQ(DUI_CreatePanelButton(panel_, 900, L"Purge", 0, 2, DUI_PANEL_RIGHT | 2, 0), 1);
        ASSERT_EQ(DUI_CreatePanelButton(panel_, 901, L"Keep", 1, 2, DUI_PANEL_RIGHT | 2, 0), 1);
        // This property keeps the button enabled when the panel is disabled; button 900 has no
        // such mark and is greyed.
        SetPropW(GetDlgItem(panel_, 901), L"PROPENABLE", reinterpret_cast<HANDLE>(1));
        // The panel is a plain window and not a dialog, so nobody else sends it this message. It
        // comes last because the controls must exist before they can be filled.
        SendMessageW(panel_, WM_INITDIALOG, 0, 0);
    }
    ParamRecord& Rec(int i) { return dev_->params[i]; }
    HWND Item(int id) { return GetDlgItem(panel_, id); }
    std::wstring Text(int id) {
        wchar_t b[128] = {};
        GetWindowTextW(Item(id), b, 128);
        return b;
    }
    bool WaitWrites(int results) {
        return wtest::RunUntil([&] { return wtest::Count(owner_, OCM_RESULT) >= results; });
    }
    // Counts from SetUp on, so a test that waits for a new read-back takes g_updates first and
    // adds to that value.
    bool WaitUpdates(int n) {
        return wtest::RunUntil([&] { return g_updates >= n; });
    }
    // The text the panel gives a tooltip that asks for control id's tip.
    std::wstring Ask(HWND tooltip, int id, DuiTooltipFn fn) {
        NMTTDISPINFOW info{};
        info.hdr.hwndFrom = tooltip;
        info.hdr.idFrom = reinterpret_cast<UINT_PTR>(Item(id));
        info.hdr.code = TTN_GETDISPINFOW;
        info.lParam = reinterpret_cast<LPARAM>(fn);
        if (SendMessageW(panel_, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&info)) != 1 || !info.lpszText)
            return L"<unanswered>";
        return info.lpszText;
    }
    std::unique_ptr<DeviceContext, DeviceDeleter> dev_;
    HWND owner_ = nullptr, panel_ = nullptr;
};

TEST_F(OnlinePanelTest, BuiltAndFilledAtInit) {
    Build();
    // Companion controls sit at fixed distances from the parameter index: the label at +1000, the
    // spin's arrows at +2000 and the "Off" button of an on/off pair at +3000.
    EXPECT_EQ(Text(tdrv::kInt + 1000), L"Offset:");
    EXPECT_NE(Item(tdrv::kUint + 2000), nullptr);  // the spin's arrows
    EXPECT_TRUE(UTL_IsReadOnlyEdit(Item(tdrv::kReading)));
    EXPECT_FALSE(UTL_IsReadOnlyEdit(Item(tdrv::kInt)));
    EXPECT_EQ(IsDlgButtonChecked(panel_, tdrv::kHex + 3000), BST_CHECKED);  // value 0 shows "Off"
    RECT r{};
    GetWindowRect(Item(tdrv::kReading), &r);
    // GetWindowRect answers in screen coordinates; mapping the two corner points turns them into
    // panel coordinates, independent of where the owner stands.
    MapWindowPoints(nullptr, panel_, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.left, 318 + 121);
    EXPECT_EQ(r.top, 24);
    EXPECT_TRUE(vtest::MatchesReference(W(owner_)->grab().toImage(), "device_online_panel"));
}

TEST_F(OnlinePanelTest, EditedNumberIsWrittenWhenTheEditIsLeft) {
    Build();
    HWND edit = Item(tdrv::kInt);
    SetFocus(edit);
    wtest::Settle(10);
    // Selecting the whole text makes the typed "-7" replace it instead of being inserted.
    SendMessageW(edit, EM_SETSEL, 0, -1);
    // Real key events set the edit's modified flag, which the test checks next. They go to the
    // focus proxy when the edit has one, since that widget takes the input.
    for (char c : {'-', '7'}) QTest::keyClick(W(edit)->focusProxy() ? W(edit)->focusProxy() : W(edit), c);
    wtest::Settle(10);
    EXPECT_TRUE(SendMessageW(edit, EM_GETMODIFY, 0, 0));
    // A read-back while the user types leaves the field alone.
    EXPECT_EQ(DUI_UpdatePanelControl(panel_, tdrv::kInt, dev_.get(), 0), 1);
    EXPECT_EQ(Text(tdrv::kInt), L"-7");
    const int before = g_updates;
    SetFocus(Item(tdrv::kDouble));  // EN_KILLFOCUS from the platform
    ASSERT_TRUE(WaitWrites(1));
    ASSERT_TRUE(WaitUpdates(before + 1));
    EXPECT_EQ(Rec(tdrv::kInt).val.i, -7);
    EXPECT_EQ(wtest::Find(owner_, OCM_RESULT)->lParam, 0);
    EXPECT_FALSE(SendMessageW(edit, EM_GETMODIFY, 0, 0));
    // The device's value comes back into the edit with the read-back.
    Rec(tdrv::kInt).val.i = 4;
    EXPECT_EQ(DUI_UpdatePanelControl(panel_, tdrv::kInt, dev_.get(), 0), 2);
    EXPECT_EQ(Text(tdrv::kInt), L"4");
    // The second call finds the edit already showing 4, so nothing is changed and it returns 1.
    EXPECT_EQ(DUI_UpdatePanelControl(panel_, tdrv::kInt, dev_.get(), 0), 1);
}

TEST_F(OnlinePanelTest, ReadBacksSpareOpenListsAndShowFailures) {
    Build();
    HWND list = Item(tdrv::kList);
    SendMessageW(list, CB_SHOWDROPDOWN, TRUE, 0);
    ASSERT_TRUE(wtest::RunUntil([&] { return SendMessageW(list, CB_GETDROPPEDSTATE, 0, 0) != 0; }));
    const LRESULT sel = SendMessageW(list, CB_GETCURSEL, 0, 0);
    // Picks a value that differs from the present selection, 0 if entry 2 is selected and 2
    // otherwise, so a refresh of the open list would be noticed.
    Rec(tdrv::kList).val.u = sel == 2 ? 0 : 2;
    EXPECT_EQ(DUI_UpdatePanelControl(panel_, tdrv::kList, dev_.get(), 0), 1);
    EXPECT_EQ(SendMessageW(list, CB_GETCURSEL, 0, 0), sel);
    SendMessageW(list, CB_SHOWDROPDOWN, FALSE, 0);
    wtest::Settle(10);
    EXPECT_EQ(DUI_UpdatePanelControl(panel_, tdrv::kList, dev_.get(), 0), 2);
    EXPECT_EQ(SendMessageW(list, CB_GETCURSEL, 0, 0), static_cast<LRESULT>(Rec(tdrv::kList).val.u));

    // A failed read greys the text until a good one.
    HWND edit = Item(tdrv::kReading);
    HDC dc = GetDC(edit);
    struct Step {
        uint32_t status;
        COLORREF text;
    };
    // lParam carries the status of the read. Good, failed, good: the third step shows that the
    // grey does not stick.
    for (const Step& s : {Step{0, 0xC00000u}, Step{5, 0x808080u}, Step{0, 0xC00000u}}) {
        SendMessageW(panel_, DUIM_UPDATECONTROL, tdrv::kReading, static_cast<LPARAM>(s.status));
        // Setting the colour before each step removes the grey left by the previous one, so
        // 0x808080 can come from the panel's answer alone.
        SetTextColor(dc, 0xC00000);
        EXPECT_NE(SendMessageW(panel_, WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(edit)),
                  0);
        EXPECT_EQ(GetTextColor(dc), s.text) << s.status;
    }
    ReleaseDC(edit, dc);
}

TEST_F(OnlinePanelTest, DoublesRefreshOnlyPastTheDisplayThreshold) {
    Build();
    Rec(tdrv::kDouble).val.d = 1.5;
    EXPECT_EQ(DUI_UpdatePanelControl(panel_, tdrv::kDouble, dev_.get(), 0), 2);
    EXPECT_EQ(Text(tdrv::kDouble), L"1.5000");
    // With four decimals shown, a difference of 0.00005 is below what the text can tell and leaves
    // the edit alone. Later 1.5002 is 0.0002 away from the shown 1.5000 and is refreshed.
    Rec(tdrv::kDouble).val.d = 1.50005;
    EXPECT_EQ(DUI_UpdatePanelControl(panel_, tdrv::kDouble, dev_.get(), 0), 1);
    EXPECT_EQ(Text(tdrv::kDouble), L"1.5000");
    Rec(tdrv::kDouble).val.d = 1.5002;
    EXPECT_EQ(DUI_UpdatePanelControl(panel_, tdrv::kDouble, dev_.get(), 0), 2);
    EXPECT_EQ(Text(tdrv::kDouble), L"1.5002");
}

TEST_F(OnlinePanelTest, DisablingSparesReadOnlyStaticsAndKeptControls) {
    Build();
    // lParam 0 disables and 1 enables. The read-only edit, the label and the marked button stay
    // enabled throughout.
    EXPECT_EQ(SendMessageW(panel_, OCM_ENABLE, 0, 0), 1);
    EXPECT_FALSE(IsWindowEnabled(Item(tdrv::kInt)));
    EXPECT_FALSE(IsWindowEnabled(Item(tdrv::kList)));
    EXPECT_FALSE(IsWindowEnabled(Item(900)));
    EXPECT_TRUE(IsWindowEnabled(Item(tdrv::kReading)));
    EXPECT_TRUE(IsWindowEnabled(Item(tdrv::kInt + 1000)));
    EXPECT_TRUE(IsWindowEnabled(Item(901)));
    EXPECT_EQ(SendMessageW(panel_, OCM_ENABLE, 0, 1), 1);
    EXPECT_TRUE(IsWindowEnabled(Item(tdrv::kInt)));
    EXPECT_TRUE(IsWindowEnabled(Item(900)));
    for (UINT m : {UINT(OCM_READY), UINT(OCM_RUNSTARTED), UINT(WM_USER + 20)})
        EXPECT_EQ(DUI_PanelProc(panel_, m, 0, 0, dev_.get()), 1);
}

TEST_F(OnlinePanelTest, ArrowBelowZeroOnUnsignedWritesZeroAndSwitchesWrite) {
    // Set before Build, so the edit is filled with 0 and the arrow starts from there.
    Rec(tdrv::kUint).val.u = 0;
    Build();
    EXPECT_EQ(Text(tdrv::kUint), L"0");
    NMUPDOWN ud{};
    ud.hdr.hwndFrom = Item(tdrv::kUint + 2000);
    ud.hdr.idFrom = tdrv::kUint + 2000;
    ud.hdr.code = UDN_DELTAPOS;
    ud.iDelta = -1;
    const int writes = tdrv::Counters().write;
    // A non-zero answer to UDN_DELTAPOS stops the up-down control from moving its own position,
    // leaving the step to the panel. 0 - 1 ends at 0 instead of wrapping round to 4294967295, and
    // the write still goes out although the value is unchanged.
    EXPECT_EQ(SendMessageW(panel_, WM_NOTIFY, ud.hdr.idFrom, reinterpret_cast<LPARAM>(&ud)), 1);
    ASSERT_TRUE(WaitWrites(1));
    EXPECT_EQ(tdrv::Counters().write, writes + 1);
    EXPECT_EQ(Rec(tdrv::kUint).val.u, 0u);
    // "On" of a switch and "Off" of an on/off pair.
    SendMessageW(panel_, WM_COMMAND, MAKEWPARAM(tdrv::kBool + 2000, BN_CLICKED),
                 reinterpret_cast<LPARAM>(Item(tdrv::kBool + 2000)));
    ASSERT_TRUE(WaitWrites(2));
    EXPECT_EQ(Rec(tdrv::kBool).val.u, 1u);
}

TEST_F(OnlinePanelTest, BalloonTooltipsAnswerFromTheirCallbacks) {
    Build();
    ASSERT_EQ(DUI_AddValueTooltip(panel_, tdrv::kInt, 1, ValueTip), 1);
    ASSERT_EQ(DUI_AddBitsTooltip(panel_, tdrv::kRange, 1, BitTip), 1);
    EXPECT_EQ(DUI_AddValueTooltip(panel_, tdrv::kInt, 0, ValueTip), 0);
    EXPECT_EQ(DUI_AddValueTooltip(panel_, 777, 1, ValueTip), 0);
    // The panel keeps its two tooltip windows as window properties, one for values and one for
    // bits.
    auto* tip = static_cast<HWND>(GetPropW(panel_, L"D_TT_ONLINE"));
    auto* bits = static_cast<HWND>(GetPropW(panel_, L"D_TTB_ONLINE"));
    ASSERT_NE(tip, nullptr);
    ASSERT_NE(bits, nullptr);
    EXPECT_TRUE(GetWindowLongPtrW(tip, GWL_STYLE) & TTS_BALLOON);
    // The record changes after the tooltip was added and the new value is expected, so the text is
    // made when it is asked for.
    Rec(tdrv::kInt).val.i = 6;
    EXPECT_EQ(Ask(tip, tdrv::kInt, ValueTip), L"value 6");
    // The set bits of the value, one line each.
    Rec(tdrv::kRange).val.u = 0x105;
    // 0x105 is 1 + 4 + 256, which are bits 0, 2 and 8.
    EXPECT_EQ(Ask(bits, tdrv::kRange, BitTip), L"bit 0\r\nbit 2\r\nbit 8");
    // Control id 0 names no control: the parameter at index 0 gets no text.
    EXPECT_EQ(Ask(tip, tdrv::kBool, ValueTip), L"<unanswered>");
}

TEST_F(OnlinePanelTest, BadInputPostsNothing) {
    EXPECT_EQ(DUI_CreatePanelControl(panel_, 0, nullptr, 0), 0);
    EXPECT_EQ(DUI_CreatePanelControl(panel_, tdrv::kParamCount, dev_.get(), 0), 0);
    // Checked before Build, while the panel has no children, so that even a half-built control
    // from the refused calls would be found.
    EXPECT_EQ(GetWindow(panel_, GW_CHILD), nullptr);
    Build();
    const int writes = tdrv::Counters().write;
    SetWindowTextW(Item(tdrv::kInt), L"");
    // Setting the text from code does not mark the edit as modified. The flag is set by hand so
    // that the empty text, and not an unmodified edit, is what stops the write.
    SendMessageW(Item(tdrv::kInt), EM_SETMODIFY, TRUE, 0);
    EXPECT_EQ(SendMessageW(panel_, WM_COMMAND, MAKEWPARAM(tdrv::kInt, EN_KILLFOCUS),
                           reinterpret_cast<LPARAM>(Item(tdrv::kInt))),
              0);
    SendMessageW(Item(tdrv::kList), CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    // CB_SETCURSEL does not notify the parent, so the change message is sent by hand, now with no
    // entry selected.
    SendMessageW(panel_, WM_COMMAND, MAKEWPARAM(tdrv::kList, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(Item(tdrv::kList)));
    wtest::Settle(50);
    EXPECT_EQ(tdrv::Counters().write, writes);
    EXPECT_EQ(wtest::Count(owner_, OCM_RESULT), 0);
    EXPECT_EQ(SendMessageW(panel_, DUIM_UPDATECONTROL, 999, 0), 1);  // not a parameter: ignored
}

}  // namespace
