// The starter units' and the digital converter's settings pages under
// offscreen Qt: built from the drivers' tables, the trigger tables read back
// into the words, the thresholds kept in order when an edit is left, and the
// output boxes setting the output word.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/ui/settings_pages.h"
#include "devices/ui/device_ui.h"
#include "platform/core/hid.h"
#include "platform/core/message_box.h"
#include "platform/gui/winuser_gui.h"
#include "sim/unit/hid_starter_sim.h"
#include "drivers/virtual/hid_starter.h"
#include "drivers/virtual/loop_starter.h"
#include "drivers/virtual/serial_starter.h"
#include "drivers/virtual/usb_digital.h"
#include "foundation/ui/help_dialogs.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/window_test_support.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "vistrel_dll/src/vistrel.h"

// Qt last: its "signals" keyword would clash with the device context.
#include "support/reference_image.h"
#include <QPixmap>
#include <QTest>
#include <QTimer>

namespace {

using Device = std::unique_ptr<DeviceContext, int (*)(DeviceContext*)>;

// Owns the devices a test makes, next to the windows_ list inherited from the base. Each page gets
// a plain pointer to its device, so a device has to stay alive for as long as its page can still
// handle messages.
class StarterPages : public wtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        VSL_RegisterVistrelCtrls(nullptr, VSLR_TABLE);
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
        InitCommonControlsEx(&icc);
    }
    void TearDown() override {
        // The base goes first: pages still open at this point hold plain device pointers, which
        // would dangle if devices_ were cleared before it.
        GuiTest::TearDown();
        devices_.clear();
    }
    DeviceContext* Make(DriverCreateFn create) {
        devices_.emplace_back(DEV_Create(create), DEV_Free);
        // The pointer stays valid when later calls grow the vector, because only the owning
        // pointers move. A failed create yields null here, and DEV_Free is not called for it.
        return devices_.back().get();
    }
    HWND Open(DLGPROC proc, DeviceContext* dev) {
        // The device travels as the creation parameter, the way each page procedure here learns
        // which device it shows.
        HWND w = UTL_CreateDialogTemplate(nullptr, nullptr, WS_VISIBLE, L"Page", 0, 0, 560, 420, proc,
                                          reinterpret_cast<LPARAM>(dev));
        EXPECT_NE(w, nullptr);
        windows_.push_back(w);
        wtest::SettleShown(w, 20);
        return w;
    }
    std::vector<Device> devices_;
};

// Copies the words the create function left, opens the page, zeroes the words and asks the page to
// write them back. Whatever returns can then only come from the page's controls.
TEST_F(StarterPages, TriggerTablesReadBackIntoTheWords) {
    struct Case {
        DriverCreateFn create;
        DLGPROC proc;
        int first, rows;
        const char* picture;
    };
    for (const Case& c : {Case{B30_Create, B30_ParamPageProc, B30_CONFI0, B30_ROWS, "starter_b30_page"},
                          Case{LOOP_Create, LOOP_ParamPageProc, LOOP_CONFI0, LOOP_ROWS, "starter_loop_page"},
                          Case{B30H_Create, B30H_ParamPageProc, B30H_CONFI0, B30H_ROWS, "starter_b30h_page"},
                          Case{B88_Create, B88_ParamPageProc, B88_CONFI0, B88_ROWS, "starter_b88_page"}}) {
        DeviceContext* dev = Make(c.create);
        ASSERT_NE(dev, nullptr);
        std::vector<uint32_t> before;
        for (int r = 0; r < c.rows; ++r) before.push_back(dev->params[c.first + r].val.u);
        HWND page = Open(c.proc, dev);
        ASSERT_NE(GetDlgItem(page, 60), nullptr);
        EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), c.picture));
        // Without the zeroing, a page that wrote nothing at all would still pass the comparison.
        for (int r = 0; r < c.rows; ++r) dev->params[c.first + r].val.u = 0;
        SendMessageW(page, DUIM_READSETTINGS, 0, 0);
        for (int r = 0; r < c.rows; ++r) {
            // The tables without an input column keep action and filter, the
            // others the input too; the table shows "no edge" as "down".
            const uint32_t mask = c.create == B30H_Create ? 0xFFFF0u : 0xFFF0u;
            const uint32_t want = before[static_cast<size_t>(r)];
            const uint32_t got = dev->params[c.first + r].val.u;
            EXPECT_EQ(got & mask, want & mask) << r;
            // A word with no edge bits may come back with some: 0x120 returned as 0x121 passes,
            // since both give 0x120 under the mask. A word that had edge bits must return exactly
            // those.
            if (want & 0xFu) {
                EXPECT_EQ(got & 0xFu, want & 0xFu) << r;
            }
        }
    }
}

// The edit being left keeps its value and the other gives way. With 900 in the down edit, the up
// edit follows to 900; with 300 then in the up edit, the down edit drops to 300. Down thus never
// ends above up.
TEST_F(StarterPages, HidThresholdsStayInOrderWhenAnEditIsLeft) {
    DeviceContext* dev = Make(B30H_Create);
    HWND page = Open(B30H_ParamPageProc, dev);
    SetDlgItemTextW(page, B30H_THRESH_DOWN, L"900");
    // Setting the text moves no focus, so the notification of leaving the edit is sent by hand,
    // with the control's handle as a real one would carry it.
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(B30H_THRESH_DOWN, EN_KILLFOCUS),
                 reinterpret_cast<LPARAM>(GetDlgItem(page, B30H_THRESH_DOWN)));
    wchar_t text[64] = {};
    GetDlgItemTextW(page, B30H_THRESH_UP, text, 64);
    // Compared as a number, so the way the page formats decimals does not matter.
    EXPECT_EQ(std::wcstod(text, nullptr), 900.0);
    SetDlgItemTextW(page, B30H_THRESH_UP, L"300");
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(B30H_THRESH_UP, EN_KILLFOCUS),
                 reinterpret_cast<LPARAM>(GetDlgItem(page, B30H_THRESH_UP)));
    GetDlgItemTextW(page, B30H_THRESH_DOWN, text, 64);
    EXPECT_EQ(std::wcstod(text, nullptr), 300.0);
    SendMessageW(page, DUIM_SETUPLEVEL, 0, 0);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, B30H_SHARE)));
}

// Box 5008 + n stands for bit n of the output word, from 5008 for bit 0 to 5015 for bit 7. The
// test goes both ways: a click changes the number, and a changed number moves the boxes.
TEST_F(StarterPages, OutputBoxesSetTheOutputWord) {
    DeviceContext* dev = Make(B88_Create);
    // Set before the page opens, because the first check expects the page to have loaded it.
    dev->params[B88_OUTPUTS].val.u = 1;
    HWND page = Open(B88_ParamPageProc, dev);
    EXPECT_EQ(IsDlgButtonChecked(page, 5008), static_cast<UINT>(BST_CHECKED));
    QWidget* third = W(GetDlgItem(page, 5010));
    ASSERT_NE(third, nullptr);
    // The click is placed near the left edge instead of the widget's centre, the default. Box 5010
    // is bit 2, so the word goes from 1 to 1 + 4 = 5.
    QTest::mouseClick(third, Qt::LeftButton, Qt::NoModifier, QPoint(6, third->height() / 2));
    wtest::Settle(10);
    EXPECT_EQ(GetDlgItemInt(page, B88_OUTPUTS, nullptr, FALSE), 5u);
    SetDlgItemInt(page, B88_OUTPUTS, 0x80, FALSE);
    // The boxes are compared after this message: 0x80 has bit 7 alone, so 5015 is checked and 5008
    // is cleared.
    SendMessageW(page, WM_USER + 80, 0, 0);
    EXPECT_EQ(IsDlgButtonChecked(page, 5015), static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(IsDlgButtonChecked(page, 5008), static_cast<UINT>(BST_UNCHECKED));
}

// The "Search result" dialog, once it is the active window: row `row`
// selected and "Select" (or "Cancel" for -1) clicked.
void AnswerSearch(int row, bool* seen) {
    // The timer fires inside the dialog's own message loop, while the caller is still blocked in
    // the click that opened it. Until a window with control 11 is active it arms itself again
    // every 50 ms, so seen must stay valid until then.
    QTimer::singleShot(50, [row, seen] {
        HWND dialog = GetActiveWindow();
        HWND list = dialog ? GetDlgItem(dialog, 11) : nullptr;
        if (!list) {
            AnswerSearch(row, seen);
            return;
        }
        *seen = true;
        // Ties this helper to a search that finds exactly two devices.
        EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 2);
        if (row >= 0) {
            LVITEMW state{};
            state.stateMask = LVIS_SELECTED;
            state.state = LVIS_SELECTED;
            SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
        }
        // Ends the dialog, which lets the blocked click in the test return.
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(row >= 0 ? IDOK : IDCANCEL, BN_CLICKED), 0);
    });
}

// Stands in for the message box, so nothing waits for a user; it checks the text and answers OK at
// once.
int NoteBox(HWND, LPCWSTR text, LPCWSTR, UINT) {
    EXPECT_STREQ(text, L"No device found.");
    return IDOK;
}

TEST_F(StarterPages, HidSearchChoosesTheAddress) {
    setenv("VELTAR_HID", "sim", 1);
    PLT_HidSimReset();
    DeviceContext* dev = Make(B30H_Create);
    HWND page = Open(B30H_CommPageProc, dev);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "starter_b30h_comm_page"));
    EXPECT_EQ(SendDlgItemMessageW(page, 3, CB_GETCURSEL, 0, 0), 0);
    // Installed for this one click and put back straight after, so that later boxes are not held
    // against this text.
    PLT_MessageBoxHandler old = PLT_SetMessageBoxHandler(NoteBox);
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(11, BN_CLICKED), 0);  // nothing there: the note
    PLT_SetMessageBoxHandler(old);
    {
        // The inner scope ends both simulated starters before the simulation is reset below.
        vsim::HidStarterSim first, second;
        ASSERT_TRUE(first.Start());
        ASSERT_TRUE(second.Start());
        bool seen = false;
        // Must come before the click: the click does not return until the dialog is closed.
        AnswerSearch(1, &seen);
        SendMessageW(page, WM_COMMAND, MAKEWPARAM(11, BN_CLICKED), 0);
        EXPECT_TRUE(seen);
        EXPECT_EQ(SendDlgItemMessageW(page, 3, CB_GETCURSEL, 0, 0), 1);
        // Cleared so that the second search has to prove its own dialog appeared; cancelling it
        // must leave entry 1 selected.
        seen = false;
        AnswerSearch(-1, &seen);
        SendMessageW(page, WM_COMMAND, MAKEWPARAM(11, BN_CLICKED), 0);
        EXPECT_TRUE(seen);
        EXPECT_EQ(SendDlgItemMessageW(page, 3, CB_GETCURSEL, 0, 0), 1);
        // Reading the settings carries the choice into the link. The ids count from one, so entry
        // 1 becomes "#2".
        SendMessageW(page, DUIM_READSETTINGS, 0, 0);
        EXPECT_STREQ(dev->link.userId, L"#2");
    }
    PLT_HidSimReset();
    unsetenv("VELTAR_HID");
}

// Input bit n is shown by box 5020 + n. The value 1 checks 5020; the value 2 clears it and checks
// 5021.
TEST_F(StarterPages, PanelsShowTheInputBits) {
    struct Case {
        DriverCreateFn create;
        DLGPROC proc;
        int inputs, count, second;
        const char* picture;
    };
    for (const Case& c : {Case{B30H_Create, B30H_PanelProc, B30H_INPUTS, 3, B30H_VOLTAGE, "starter_b30h_panel"},
                          Case{B30_Create, B30_PanelProc, B30_INPUTS, 3, B30_FREQ, "starter_b30_panel"},
                          Case{LOOP_Create, LOOP_PanelProc, LOOP_INPUTS, 2, LOOP_FREQ, "starter_loop_panel"}}) {
        DeviceContext* dev = Make(c.create);
        dev->params[c.inputs].val.d = 1;
        HWND panel = Open(c.proc, dev);
        EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), c.picture));
        ASSERT_NE(GetDlgItem(panel, c.inputs), nullptr);
        ASSERT_NE(GetDlgItem(panel, c.second), nullptr);
        // Pins the number of controls from 5000 up: with a count of 3, 5002 exists and 5003 does
        // not.
        EXPECT_NE(GetDlgItem(panel, 5000 + c.count - 1), nullptr);
        EXPECT_EQ(GetDlgItem(panel, 5000 + c.count), nullptr);
        EXPECT_EQ(IsDlgButtonChecked(panel, 5020), static_cast<UINT>(BST_CHECKED));
        dev->params[c.inputs].val.d = 2;
        // The record was changed directly, so the panel is told which one to show again by its
        // index.
        SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(c.inputs), 0);
        wchar_t text[32] = {};
        GetDlgItemTextW(panel, c.inputs, text, 32);
        EXPECT_STREQ(text, L"2");
        EXPECT_EQ(IsDlgButtonChecked(panel, 5020), static_cast<UINT>(BST_UNCHECKED));
        EXPECT_EQ(IsDlgButtonChecked(panel, 5021), static_cast<UINT>(BST_CHECKED));
    }
}

// Outputs are shown from box 5020 and inputs from 5060, one per bit: 0x05 checks 5020 and 5022,
// and input 0x80 checks 5060 + 7 = 5067.
TEST_F(StarterPages, ConverterPanelFollowsItsRecords) {
    DeviceContext* dev = Make(B88_Create);
    // The outputs are held as an unsigned word but the inputs as a double, so each must be set
    // through its own member.
    dev->params[B88_OUTPUTS].val.u = 0x05;
    dev->params[B88_INPUTS].val.d = 0x80;
    HWND panel = Open(B88_PanelProc, dev);
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "starter_b88_panel"));
    EXPECT_EQ(IsDlgButtonChecked(panel, 5020), static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(IsDlgButtonChecked(panel, 5021), static_cast<UINT>(BST_UNCHECKED));
    EXPECT_EQ(IsDlgButtonChecked(panel, 5022), static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(IsDlgButtonChecked(panel, 5067), static_cast<UINT>(BST_CHECKED));
    // Bits 0 and 1 replace bit 7, so 5060 comes on and 5067 goes off.
    dev->params[B88_INPUTS].val.d = 3;
    SendMessageW(panel, DUIM_UPDATECONTROL, B88_INPUTS, 0);
    EXPECT_EQ(IsDlgButtonChecked(panel, 5060), static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(IsDlgButtonChecked(panel, 5067), static_cast<UINT>(BST_UNCHECKED));
    SendMessageW(panel, DUIM_UPDATECONTROL, B88_STATUS, 0);
    wchar_t text[32] = {};
    GetDlgItemTextW(panel, B88_STATUS, text, 32);
    EXPECT_STREQ(text, L"Ready");
    dev->params[B88_OUTPUTS].val.u = 0x80;
    // Only the outputs are refreshed here; 0x80 moves the check from 5020 to 5020 + 7 = 5027.
    SendMessageW(panel, DUIM_UPDATECONTROL, B88_OUTPUTS, 0);
    EXPECT_EQ(IsDlgButtonChecked(panel, 5020), static_cast<UINT>(BST_UNCHECKED));
    EXPECT_EQ(IsDlgButtonChecked(panel, 5027), static_cast<UINT>(BST_CHECKED));
}

}  // namespace
