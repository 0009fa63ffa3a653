// The dialog manager: dialogs from compiled templates and in-memory specs,
// WM_INITDIALOG and its focus rule, keyboard navigation through
// IsDialogMessageW with real Qt key events, modal loops, child pages, help,
// colours, the control helpers, and a screenshot for review.
#include <QApplication>
#include <QGuiApplication>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/platform/dialogs_res.h"
#include "support/reference_image.h"
#include "support/stderr_capture.h"
#include "platform/gui/winuser_dlg.h"
#include "test_platform_res.h"
#include "window_test_support.h"

namespace {

using wtest::GuiTest;

// Both the script and the record of one dialog run. SampleProc reads the settings while the dialog
// is still being created, so a test must fill in focusIdOnInit and nameOnInit before it calls
// Sample().
struct DlgLog {
    std::vector<UINT> messages;
    std::vector<std::pair<WORD, WORD>> commands;  // id, code
    bool controlsAtInit = false;
    HWND initFocusParam = nullptr;
    int focusIdOnInit = 0;  // set focus here and answer FALSE
    const wchar_t* nameOnInit = nullptr;  // the name field's text, given in WM_INITDIALOG
    bool endOnCommand = false;
    HBRUSH staticBrush = nullptr;
    HELPINFO help{};
    int helps = 0;
};

// The dialog procedure reaches the current test's log through this pointer. It is null outside a
// test, and SampleProc then handles nothing.
DlgLog* g_log = nullptr;

// Records what the dialog manager sends and answers as the log's settings ask. TRUE means handled
// and FALSE leaves the message to the default processing, except for WM_INITDIALOG and the colour
// messages, whose return value has a meaning of its own.
INT_PTR CALLBACK SampleProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!g_log) return FALSE;
    // Recorded ahead of the switch, so messages that get no handling below, such as WM_SETFONT,
    // still show up in the order of arrival.
    g_log->messages.push_back(msg);
    switch (msg) {
        case WM_INITDIALOG:
            g_log->controlsAtInit = GetDlgItem(hwnd, IDOK) && GetDlgItem(hwnd, IDC_NAME) && GetDlgItem(hwnd, IDC_CUSTOM);
            // wParam names the control that the dialog manager would focus by default.
            g_log->initFocusParam = reinterpret_cast<HWND>(wParam);
            if (g_log->nameOnInit) SetDlgItemTextW(hwnd, IDC_NAME, g_log->nameOnInit);
            if (g_log->focusIdOnInit) {
                SetFocus(GetDlgItem(hwnd, g_log->focusIdOnInit));
                // FALSE tells the dialog manager to keep the focus just set; with TRUE it would
                // move it to the default control.
                return FALSE;
            }
            return TRUE;
        case WM_COMMAND:
            // Buttons only: edits report their focus changes here too.
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)
                g_log->commands.emplace_back(LOWORD(wParam), HIWORD(wParam));
            if (g_log->endOnCommand && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL))
                EndDialog(hwnd, LOWORD(wParam));
            return TRUE;
        case WM_CTLCOLORSTATIC:
            if (g_log->staticBrush) {
                SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0, 0, 160));
                // For colour messages the brush itself is the return value, not a handled flag,
                // and it must stay alive as long as controls may paint with it.
                return reinterpret_cast<INT_PTR>(g_log->staticBrush);
            }
            return FALSE;
        case WM_HELP:
            // Copied by value, because the structure behind lParam is the sender's and the test
            // looks at it after the message has returned.
            g_log->help = *reinterpret_cast<HELPINFO*>(lParam);
            ++g_log->helps;
            return TRUE;
        default: return FALSE;
    }
}

// A control of the program's own that keeps the arrow keys.
int g_arrowsSeen = 0;
LRESULT CALLBACK ArrowCatcher(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // This answer makes IsDialogMessageW leave the arrow keys to the control. They are then
    // dispatched as ordinary WM_KEYDOWN messages, which the next line counts; key releases are not
    // counted.
    if (msg == WM_GETDLGCODE) return DLGC_WANTARROWS;
    if (msg == WM_KEYDOWN && (wParam == VK_LEFT || wParam == VK_RIGHT)) ++g_arrowsSeen;
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Gives each test a fresh log and the resource instance, and drives modeless dialogs. Key sends a
// Qt key event to the focused control, and Pump then runs the queued messages through
// IsDialogMessageW, where the keyboard navigation happens.
class DialogTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // The sample template has a control of this class, so the class must be registered before
        // a dialog is created from it.
        ASSERT_TRUE(wtest::RegisterOnce(L"TArrowCatcher", ArrowCatcher));
        instance_ = PLT_RegisterResources_test_platform();
        log_ = DlgLog{};
        g_log = &log_;
        g_arrowsSeen = 0;
    }
    void TearDown() override {
        // The dialogs go while g_log still points to log_, so messages sent during their
        // destruction have a live log. IsWindow passes over those that a test has already
        // destroyed.
        for (HWND h : dialogs_)
            if (IsWindow(h)) DestroyWindow(h);
        g_log = nullptr;
        GuiTest::TearDown();
    }
    // Creates the modeless sample dialog without an owner and shows it. WM_INITDIALOG has already
    // been answered when this returns, and TearDown destroys the dialog.
    HWND Sample() {
        HWND dlg = CreateDialogParamW(instance_, MAKEINTRESOURCEW(IDD_SAMPLE), nullptr, SampleProc, 0);
        EXPECT_NE(dlg, nullptr);
        dialogs_.push_back(dlg);
        ShowWindow(dlg, SW_SHOW);
        return dlg;
    }
    // The program's loop for a modeless dialog.
    void Pump(HWND dlg, int ms = 40) {
        // The deadline is checked between drains of the queue, so a message handler that takes
        // long can make the call last longer than ms.
        const auto until = GetTickCount64() + static_cast<ULONGLONG>(ms);
        while (GetTickCount64() < until) {
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
                if (!IsDialogMessageW(dlg, &m)) {
                    TranslateMessage(&m);
                    DispatchMessageW(&m);
                }
            // Waits up to 5 ms for new input instead of spinning on an empty queue.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        }
    }
    void Key(HWND dlg, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // The key goes where the focus is, as real typing would; the dialog itself gets it when no
        // control has the focus.
        HWND focus = GetFocus();
        QWidget* w = W(focus ? focus : dlg);
        // A failed assertion here ends only this helper; the calling test goes on and its own
        // checks of the focus then fail.
        ASSERT_NE(w, nullptr);
        QTest::keyPress(w, key, mods);
        // The press is processed before the release is sent, so a focus change caused by the press
        // is complete by then.
        Pump(dlg, 20);
        QTest::keyRelease(w, key, mods);
        Pump(dlg, 10);
    }
    // 0 stands for no focus at all, which keeps GetDlgCtrlID from being called with a null handle.
    int FocusId() { return GetFocus() ? GetDlgCtrlID(GetFocus()) : 0; }

    HINSTANCE instance_ = nullptr;
    DlgLog log_;
    std::vector<HWND> dialogs_;
};

std::wstring Text(HWND h) {
    wchar_t buf[256];
    GetWindowTextW(h, buf, 256);
    return buf;
}

std::wstring ClassOf(HWND h) {
    wchar_t buf[64];
    GetClassNameW(h, buf, 64);
    return buf;
}

TEST_F(DialogTest, TemplateMakesControlsWithIdsTextsClassesAndStyles) {
    HWND dlg = Sample();
    // #32770 is the class name Windows itself gives to dialog windows.
    EXPECT_EQ(ClassOf(dlg), L"#32770");
    EXPECT_EQ(Text(dlg), L"Sample settings \u2013 Gr\u00f6\u00dfe");
    const DWORD style = static_cast<DWORD>(GetWindowLongW(dlg, GWL_STYLE));
    EXPECT_TRUE(style & WS_CAPTION);
    EXPECT_TRUE(style & DS_MODALFRAME);
    EXPECT_TRUE(style & DS_SETFONT);  // from the FONT statement

    // What one template control must look like. All bits in set have to be present and all bits in
    // clear absent; a null text is not compared.
    struct Row {
        int id;
        const wchar_t* cls;
        const wchar_t* text;
        DWORD set;
        DWORD clear;
    };
    const Row rows[] = {
        {IDC_LABEL, L"Static", L"&Name:", WS_GROUP | SS_LEFT, WS_TABSTOP},
        {IDC_NAME, L"Edit", L"", WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0},
        {IDC_FAST, L"Button", L"&Fast", WS_GROUP | WS_TABSTOP | BS_AUTORADIOBUTTON, 0},
        {IDC_SLOW, L"Button", L"S&low", BS_AUTORADIOBUTTON, WS_GROUP | WS_TABSTOP},
        {IDC_LOG, L"Button", L"Lo&g every step", WS_GROUP | WS_TABSTOP | BS_AUTOCHECKBOX, 0},
        {IDC_KIND, L"ComboBox", nullptr, WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 0},
        {IDC_LIST, L"ListBox", nullptr, WS_TABSTOP | WS_VSCROLL | WS_BORDER | LBS_NOTIFY, 0},
        {IDC_BAR, L"ScrollBar", nullptr, 0, WS_TABSTOP},
        {IDC_CUSTOM, L"TArrowCatcher", L"Custom", WS_TABSTOP | WS_BORDER, 0},
        {IDC_PIC, L"Static", nullptr, SS_ICON, 0},
        {IDOK, L"Button", L"OK", WS_GROUP | WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
        {IDCANCEL, L"Button", L"Cancel", WS_TABSTOP, BS_DEFPUSHBUTTON},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        HWND c = GetDlgItem(dlg, r.id);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(ClassOf(c), r.cls);
        if (r.text) {
            EXPECT_EQ(Text(c), r.text);
        }
        const DWORD s = static_cast<DWORD>(GetWindowLongW(c, GWL_STYLE));
        // Neither style is listed in the rows, since all of these controls must be visible
        // children.
        EXPECT_EQ(s & (WS_CHILD | WS_VISIBLE), static_cast<DWORD>(WS_CHILD | WS_VISIBLE));
        EXPECT_EQ(s & r.set, r.set);
        EXPECT_EQ(s & r.clear, 0u);
    }
    // NOT in a style list takes a default bit away.
    HWND right = nullptr;
    // This label is found by its text among the direct children of the dialog, and the assertion
    // below catches a template without it.
    for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (Text(c) == L"Right") right = c;
    ASSERT_NE(right, nullptr);
    EXPECT_FALSE(GetWindowLongW(right, GWL_STYLE) & WS_GROUP);
    // The low two bits tell left (0), centred (1), right (2) and icon (3) statics apart.
    EXPECT_EQ(GetWindowLongW(right, GWL_STYLE) & 3, SS_RIGHT);
    // A non-zero handle shows that the icon named in the template was loaded and given to the
    // static.
    EXPECT_NE(SendDlgItemMessageW(dlg, IDC_PIC, STM_GETICON, 0, 0), 0);
}

TEST_F(DialogTest, ControlsArePlacedInDialogUnitsOfTheFont) {
    HWND dlg = Sample();
    RECT r{100, 110, 150, 124};  // the OK button's template rectangle
    ASSERT_TRUE(MapDialogRect(dlg, &r));
    HWND ok = GetDlgItem(dlg, IDOK);
    RECT w;
    GetWindowRect(ok, &w);
    POINT p{w.left, w.top};
    // MapDialogRect answers in client pixels while GetWindowRect answers in screen pixels, so the
    // corner is converted before the two are compared.
    ScreenToClient(dlg, &p);
    EXPECT_EQ(p.x, r.left);
    EXPECT_EQ(p.y, r.top);
    EXPECT_EQ(w.right - w.left, r.right - r.left);
    RECT client;
    GetClientRect(dlg, &client);
    // The template's size is that of the client area; caption and frame come on top of it, hence
    // the comparison with GetClientRect.
    RECT whole{0, 0, 212, 130};
    MapDialogRect(dlg, &whole);
    EXPECT_EQ(client.right, whole.right);
    EXPECT_EQ(client.bottom, whole.bottom);
    // An 8-point sans face: base units near 6 × 13 (the system font's are 8 × 16).
    RECT unit{0, 0, 4, 8};
    // One base unit is 4 horizontal and 8 vertical dialog units, so mapping a 4 by 8 rectangle
    // gives the font's base units directly in pixels.
    MapDialogRect(dlg, &unit);
    EXPECT_GE(unit.right, 5);
    EXPECT_LE(unit.right, 8);
    EXPECT_GE(unit.bottom, 11);
    EXPECT_LE(unit.bottom, 16);
    // GetDialogBaseUnits reports the system font's units, width in the low word and height in the
    // high word, whatever font this dialog uses.
    EXPECT_EQ(GetDialogBaseUnits(), MAKELONG(8, 16));
}

TEST_F(DialogTest, EveryTemplateItemSitsAtItsDialogUnits) {
    HWND dlg = Sample();
    struct Row {
        int id;
        RECT du;  // left, top, right, bottom in the template's dialog units
    };
    const Row rows[] = {
        {IDC_LABEL, {7, 9, 47, 17}},      {IDC_NAME, {50, 7, 150, 19}},    {IDC_FAST, {14, 35, 84, 45}},
        {IDC_SLOW, {14, 47, 84, 57}},     {IDC_SKIP, {14, 59, 84, 69}},    {IDC_LOG, {105, 26, 205, 36}},
        {IDC_KIND, {105, 40, 205, 100}},  {IDC_LIST, {105, 56, 205, 86}},  {IDC_BAR, {7, 80, 97, 90}},
        {IDC_CUSTOM, {7, 94, 97, 106}},   {IDOK, {100, 110, 150, 124}},    {IDCANCEL, {155, 110, 205, 124}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        RECT want = row.du;
        // MapDialogRect converts in place, so a copy is mapped and the table row stays in dialog
        // units.
        ASSERT_TRUE(MapDialogRect(dlg, &want));
        HWND c = GetDlgItem(dlg, row.id);
        ASSERT_NE(c, nullptr);
        RECT got{};
        GetWindowRect(c, &got);
        // The rectangle is passed as two points, and the null source window means screen
        // coordinates; both corners become client coordinates of the dialog.
        MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&got), 2);
        EXPECT_EQ(got.left, want.left);
        EXPECT_EQ(got.top, want.top);
        EXPECT_EQ(got.right, want.right);
        // The combo's row runs from 40 to 100, which is 60 units, but the closed control is much
        // lower, so its bottom edge is checked separately.
        if (row.id != IDC_KIND) {
            EXPECT_EQ(got.bottom, want.bottom);
            continue;
        }
        // The combo is one field high; its template height is the dropped list's.
        EXPECT_GE(got.bottom - got.top, 20);
        EXPECT_LE(got.bottom - got.top, 24);
        RECT list{};
        GetWindowRect(GetDlgItem(dlg, IDC_LIST), &list);
        MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&list), 2);
        // The list box starts at unit 56, inside the combo's template rectangle. The two stay
        // apart only because the closed combo is cut down to its field.
        EXPECT_LE(got.bottom, list.top);
        RECT drop{};
        SendMessageW(c, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&drop));
        // The 60 units of the template come back as the height of the dropped rectangle.
        EXPECT_EQ(drop.bottom - drop.top, want.bottom - want.top);
    }
}

TEST_F(DialogTest, InitDialogComesAfterTheControlsAndTrueFocusesTheFirstTabStop) {
    HWND dlg = Sample();
    ASSERT_FALSE(log_.messages.empty());
    // WM_SETFONT for the template's font is the only message before it.
    size_t i = 0;
    while (i < log_.messages.size() && log_.messages[i] == WM_SETFONT) ++i;
    // Guards the index below in case nothing but WM_SETFONT was recorded.
    ASSERT_LT(i, log_.messages.size());
    EXPECT_EQ(log_.messages[i], static_cast<UINT>(WM_INITDIALOG));
    EXPECT_TRUE(log_.controlsAtInit);
    // The label comes earlier in the template but has no WS_TABSTOP, so the edit is the first
    // control that can take the focus.
    EXPECT_EQ(log_.initFocusParam, GetDlgItem(dlg, IDC_NAME));
    EXPECT_EQ(GetFocus(), GetDlgItem(dlg, IDC_NAME));
}

TEST_F(DialogTest, FalseFromInitDialogKeepsTheFocusTheProcedureSet) {
    // Set before Sample(), because the procedure reads it while the dialog is being created.
    log_.focusIdOnInit = IDC_LOG;
    HWND dlg = Sample();
    // Showing the dialog and running its messages must not move the focus back to the first
    // control.
    Pump(dlg);
    EXPECT_EQ(FocusId(), IDC_LOG);
}

// The first edit's text is selected only when the edit takes the focus as
// the first control; a procedure that puts the focus elsewhere leaves the
// edit's text unselected, whether the dialog is modeless or modal.
TEST_F(DialogTest, OnlyTheFocusedFirstEditHasItsTextSelected) {
    // The expected end of the selection is 9 where the edit takes the focus, the length of
    // "Reference", and 0 where nothing may be selected.
    const struct {
        bool modal;
        int focusIdOnInit;  // 0: WM_INITDIALOG answers TRUE
        int focusId;
        DWORD selectedEnd;
    } cases[] = {
        {false, 0, IDC_NAME, 9},
        {false, IDOK, IDOK, 0},
        {false, IDC_LOG, IDC_LOG, 0},
        {true, 0, IDC_NAME, 9},
        {true, IDOK, IDOK, 0},
        {true, IDC_LOG, IDC_LOG, 0},
    };
    HWND owner = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 400, 300);
    for (const auto& c : cases) {
        // Assigned in place, so g_log keeps pointing to the same object while the previous case's
        // records and settings go.
        log_ = DlgLog{};
        log_.nameOnInit = L"Reference";
        log_.focusIdOnInit = c.focusIdOnInit;
        // 99 lies beyond the 9 characters of the text, so an EM_GETSEL that writes nothing cannot
        // pass for an empty selection.
        DWORD start = 99, end = 99;
        int focusId = -1;
        auto look = [&](HWND dlg) {
            SendDlgItemMessageW(dlg, IDC_NAME, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                                reinterpret_cast<LPARAM>(&end));
            focusId = FocusId();
        };
        if (c.modal) {
            // DialogBoxParamW does not return until the dialog ends, so the look at it is
            // scheduled first and runs inside the modal loop. The locals captured by reference
            // outlive it because the call blocks in this same scope.
            QTimer::singleShot(100, [&] {
                HWND dlg = GetActiveWindow();
                look(dlg);
                EndDialog(dlg, IDCANCEL);
            });
            DialogBoxParamW(instance_, MAKEINTRESOURCEW(IDD_SAMPLE), owner, SampleProc, 0);
        } else {
            // The modeless dialog is looked at after its messages have run, and is destroyed
            // before the next case so that it cannot hold the focus.
            HWND dlg = Sample();
            Pump(dlg);
            look(dlg);
            DestroyWindow(dlg);
        }
        EXPECT_EQ(focusId, c.focusId) << c.modal << " " << c.focusIdOnInit;
        EXPECT_EQ(start, 0u) << c.modal << " " << c.focusIdOnInit;
        // Start and end both 0 mean an empty selection; 0 to 9 is the whole name.
        EXPECT_EQ(end, c.selectedEnd) << c.modal << " " << c.focusIdOnInit;
    }
}

TEST_F(DialogTest, TabOrderFollowsTabStopsAndWrapsBothWays) {
    HWND dlg = Sample();
    // The slow radio button and the scroll bar are missing because they have no WS_TABSTOP. The
    // edit stands at both ends so that the last step checks the wrap.
    const int forward[] = {IDC_NAME, IDC_FAST, IDC_LOG, IDC_KIND, IDC_LIST, IDC_CUSTOM, IDOK, IDCANCEL, IDC_NAME};
    HWND h = GetDlgItem(dlg, IDC_NAME);
    // h already stands on entry 0, so the comparison starts at 1, and each control found is the
    // start of the next search.
    for (size_t k = 1; k < std::size(forward); ++k) {
        h = GetNextDlgTabItem(dlg, h, FALSE);
        EXPECT_EQ(GetDlgCtrlID(h), forward[k]);
    }
    // Going backwards from the first tab stop must wrap to the last one.
    EXPECT_EQ(GetDlgCtrlID(GetNextDlgTabItem(dlg, GetDlgItem(dlg, IDC_NAME), TRUE)), IDCANCEL);

    Pump(dlg);
    ASSERT_EQ(FocusId(), IDC_NAME);
    Key(dlg, Qt::Key_Tab);
    EXPECT_EQ(FocusId(), IDC_FAST);
    Key(dlg, Qt::Key_Tab);
    EXPECT_EQ(FocusId(), IDC_LOG);
    // Qt delivers Shift+Tab as Key_Backtab with the Shift modifier, not as Key_Tab.
    Key(dlg, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(FocusId(), IDC_FAST);
    Key(dlg, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(FocusId(), IDC_NAME);
    Key(dlg, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(FocusId(), IDCANCEL);
    // A disabled control is skipped.
    EnableWindow(GetDlgItem(dlg, IDC_NAME), FALSE);
    // The focus is on Cancel here. Tab would wrap to the name field, and as that is disabled the
    // search goes on to the fast radio button.
    Key(dlg, Qt::Key_Tab);
    EXPECT_EQ(FocusId(), IDC_FAST);
}

TEST_F(DialogTest, ArrowsMoveWithinAGroupAndCheckRadioButtons) {
    HWND dlg = Sample();
    // Checks one button of the range and clears the others, so the test starts with exactly one
    // checked.
    CheckRadioButton(dlg, IDC_FAST, IDC_SKIP, IDC_FAST);
    EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_FAST), static_cast<UINT>(BST_CHECKED));
    SetFocus(GetDlgItem(dlg, IDC_FAST));
    Pump(dlg);
    Key(dlg, Qt::Key_Down);
    EXPECT_EQ(FocusId(), IDC_SLOW);
    // An arrow key moves the check mark along with the focus, and the button left behind loses it.
    EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_SLOW), static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_FAST), static_cast<UINT>(BST_UNCHECKED));
    Key(dlg, Qt::Key_Down);
    EXPECT_EQ(FocusId(), IDC_SKIP);
    Key(dlg, Qt::Key_Down);  // wraps inside the group, never to the check box
    EXPECT_EQ(FocusId(), IDC_FAST);
    Key(dlg, Qt::Key_Up);
    EXPECT_EQ(FocusId(), IDC_SKIP);
    // The group starts at the fast button and ends before the log check box, as both have
    // WS_GROUP; after its last member the search returns to the first.
    EXPECT_EQ(GetNextDlgGroupItem(dlg, GetDlgItem(dlg, IDC_SKIP), FALSE), GetDlgItem(dlg, IDC_FAST));
    // A control that asks for the arrows keeps them.
    SetFocus(GetDlgItem(dlg, IDC_CUSTOM));
    Key(dlg, Qt::Key_Left);
    EXPECT_EQ(FocusId(), IDC_CUSTOM);
    // The focus alone would not show that the key arrived, so the count confirms that the control
    // received one key press.
    EXPECT_EQ(g_arrowsSeen, 1);
}

TEST_F(DialogTest, EnterPressesTheDefaultButtonAndEscapeCancels) {
    HWND dlg = Sample();
    Pump(dlg);
    // The low word of the answer is the default button's id, and the high word says that there is
    // one.
    EXPECT_EQ(SendMessageW(dlg, DM_GETDEFID, 0, 0), MAKELRESULT(IDOK, DC_HASDEFID));
    // The focus is in the name field, which is no push button, so Enter goes to the dialog's
    // default button.
    Key(dlg, Qt::Key_Return);
    ASSERT_EQ(log_.commands.size(), 1u);
    EXPECT_EQ(log_.commands[0], std::make_pair(WORD(IDOK), WORD(BN_CLICKED)));
    Key(dlg, Qt::Key_Escape);
    // The log is not cleared between steps, so the expected count grows by one with each action.
    // Asserting the size first keeps the index below in range.
    ASSERT_EQ(log_.commands.size(), 2u);
    EXPECT_EQ(log_.commands[1].first, IDCANCEL);
    // A focused push button is the one Enter presses.
    SetFocus(GetDlgItem(dlg, IDCANCEL));
    Key(dlg, Qt::Key_Return);
    ASSERT_EQ(log_.commands.size(), 3u);
    EXPECT_EQ(log_.commands[2].first, IDCANCEL);
    // DM_SETDEFID moves the default.
    SendMessageW(dlg, DM_SETDEFID, IDCANCEL, 0);
    EXPECT_EQ(LOWORD(SendMessageW(dlg, DM_GETDEFID, 0, 0)), IDCANCEL);
    // The focus goes back to the edit, since a focused push button would take Enter itself and the
    // new default would not be tested.
    SetFocus(GetDlgItem(dlg, IDC_NAME));
    Key(dlg, Qt::Key_Return);
    ASSERT_EQ(log_.commands.size(), 4u);
    EXPECT_EQ(log_.commands[3].first, IDCANCEL);
    // The close box asks for IDCANCEL too.
    SendMessageW(dlg, WM_SYSCOMMAND, SC_CLOSE, 0);
    Pump(dlg);
    ASSERT_EQ(log_.commands.size(), 5u);
    EXPECT_EQ(log_.commands[4].first, IDCANCEL);
    // The procedure just logs the command while endOnCommand is false, so being asked to close
    // must not destroy the dialog.
    EXPECT_TRUE(IsWindow(dlg));
}

TEST_F(DialogTest, MnemonicsPressButtonsAndLabelsPassTheFocusOn) {
    HWND dlg = Sample();
    SetFocus(GetDlgItem(dlg, IDC_FAST));
    Pump(dlg);
    // The mnemonic is the g in "Lo&g every step". It both focuses the check box and toggles it.
    Key(dlg, Qt::Key_G, Qt::AltModifier);
    EXPECT_EQ(FocusId(), IDC_LOG);
    EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_LOG), static_cast<UINT>(BST_CHECKED));
    // The n belongs to the label "&Name:". A static cannot take the focus, so it passes to the
    // next control, the edit.
    Key(dlg, Qt::Key_N, Qt::AltModifier);
    EXPECT_EQ(FocusId(), IDC_NAME);
}

TEST_F(DialogTest, F1SendsHelpWithTheFocusedControl) {
    HWND dlg = Sample();
    SetFocus(GetDlgItem(dlg, IDC_LOG));
    Pump(dlg);
    Key(dlg, Qt::Key_F1);
    ASSERT_EQ(log_.helps, 1);
    EXPECT_EQ(log_.help.iContextType, HELPINFO_WINDOW);
    // The help structure names the control that had the focus when F1 was pressed, not the dialog
    // that receives the message.
    EXPECT_EQ(log_.help.iCtrlId, IDC_LOG);
    EXPECT_EQ(log_.help.hItemHandle, GetDlgItem(dlg, IDC_LOG));
}

TEST_F(DialogTest, ColourMessagesAnswerWithTheProceduresBrush) {
    HWND dlg = Sample();
    HBRUSH brush = CreateSolidBrush(RGB(255, 255, 200));
    log_.staticBrush = brush;
    HDC dc = GetDC(dlg);
    // Sent directly instead of waiting for a paint, so the brush returned and the text colour set
    // in the device context can both be examined.
    const LRESULT r = SendMessageW(dlg, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                   reinterpret_cast<LPARAM>(GetDlgItem(dlg, IDC_LABEL)));
    EXPECT_EQ(reinterpret_cast<HBRUSH>(r), brush);
    EXPECT_EQ(GetTextColor(dc), RGB(0, 0, 160));
    // Left alone, the default procedure answers the button face.
    log_.staticBrush = nullptr;
    // SampleProc has no case for WM_CTLCOLORDLG and answers FALSE, so this result comes from the
    // default dialog processing.
    EXPECT_EQ(reinterpret_cast<HBRUSH>(SendMessageW(dlg, WM_CTLCOLORDLG, reinterpret_cast<WPARAM>(dc),
                                                    reinterpret_cast<LPARAM>(dlg))),
              GetSysColorBrush(COLOR_BTNFACE));
    ReleaseDC(dlg, dc);
    log_.staticBrush = brush;
    InvalidateRect(dlg, nullptr, TRUE);
    Pump(dlg, 60);  // the label paints with it (no crash, brush alive)
    // The log lets go of the brush before it is deleted; otherwise a later paint, such as one
    // during teardown, would be given a deleted handle.
    log_.staticBrush = nullptr;
    DeleteObject(brush);
}

TEST_F(DialogTest, ItemHelpersSetAndReadTexts) {
    HWND dlg = Sample();
    // The TRUE makes the value signed, so the field reads "-42" and not the large unsigned number
    // with the same bits.
    EXPECT_TRUE(SetDlgItemInt(dlg, IDC_NAME, static_cast<UINT>(-42), TRUE));
    BOOL ok = FALSE;
    EXPECT_EQ(static_cast<int>(GetDlgItemInt(dlg, IDC_NAME, &ok, TRUE)), -42);
    EXPECT_TRUE(ok);
    // Read as unsigned, the minus sign makes the text invalid; the flag reports it, since a
    // returned 0 could also be a real value.
    GetDlgItemInt(dlg, IDC_NAME, &ok, FALSE);
    EXPECT_FALSE(ok);
    SetDlgItemTextW(dlg, IDC_NAME, L" 17 ");
    // Blanks around the digits are accepted, whereas the trailing letter in "12a" below makes the
    // whole read fail.
    EXPECT_EQ(GetDlgItemInt(dlg, IDC_NAME, &ok, FALSE), 17u);
    EXPECT_TRUE(ok);
    SetDlgItemTextW(dlg, IDC_NAME, L"12a");
    GetDlgItemInt(dlg, IDC_NAME, &ok, FALSE);
    EXPECT_FALSE(ok);
    wchar_t buf[8];
    SetDlgItemTextW(dlg, IDC_NAME, L"abcdefghij");
    // A buffer of 8 holds 7 characters and the terminating null. The text is cut to fit, and the
    // count returned leaves out the null.
    EXPECT_EQ(GetDlgItemTextW(dlg, IDC_NAME, buf, 8), 7u);
    EXPECT_STREQ(buf, L"abcdefg");
    CheckDlgButton(dlg, IDC_LOG, BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_LOG), static_cast<UINT>(BST_CHECKED));
    CheckRadioButton(dlg, IDC_FAST, IDC_SKIP, IDC_SKIP);
    EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_FAST), 0u);
    EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_SKIP), static_cast<UINT>(BST_CHECKED));
    // DWLP_USER is free for the program's own value; the dialog manager keeps its data, such as
    // the procedure checked below, in other slots.
    SetWindowLongPtrW(dlg, DWLP_USER, 0x1234);
    EXPECT_EQ(GetWindowLongPtrW(dlg, DWLP_USER), 0x1234);
    EXPECT_EQ(GetWindowLongPtrW(dlg, DWLP_DLGPROC), reinterpret_cast<LONG_PTR>(&SampleProc));
}

// Answers WM_NOTIFY in two parts: the value is stored in DWLP_MSGRESULT, and TRUE says that it is
// to be used.
INT_PTR CALLBACK ResultProc(HWND hwnd, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_NOTIFY) {
        SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, 77);
        return TRUE;
    }
    return FALSE;
}

TEST_F(DialogTest, MessageResultComesFromDwlpMsgResult) {
    DLGTEMPLATE t{WS_POPUP | WS_CAPTION, 0, 0, 0, 0, 100, 50, L"Result"};
    HWND dlg = CreateDialogIndirectParamW(instance_, &t, nullptr, ResultProc, 0);
    ASSERT_NE(dlg, nullptr);
    dialogs_.push_back(dlg);
    NMHDR hdr{dlg, 1, 0};
    // SendMessageW must give the stored 77; the procedure's own TRUE would have arrived as 1.
    EXPECT_EQ(SendMessageW(dlg, WM_NOTIFY, 1, reinterpret_cast<LPARAM>(&hdr)), 77);
}

TEST_F(DialogTest, ModalDialogDisablesItsOwnerAndEndsWithTheResult) {
    HWND owner = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 400, 300);
    log_.endOnCommand = true;
    bool ownerDisabledMeanwhile = false;
    QTimer::singleShot(100, [&] {
        // Read while the modal loop runs, because the owner is enabled again by the time
        // DialogBoxParamW returns.
        ownerDisabledMeanwhile = !IsWindowEnabled(owner);
        // The key as the input layer queues it, for the dialog's own loop.
        if (HWND focus = GetFocus()) PostMessageW(focus, WM_KEYDOWN, VK_RETURN, 1);
    });
    // The posted Enter reaches the default button through the modal loop's key handling.
    // SampleProc then gets IDOK and passes it to EndDialog, and that value is returned here.
    const INT_PTR r = DialogBoxParamW(instance_, MAKEINTRESOURCEW(IDD_SAMPLE), owner, SampleProc, 0);
    EXPECT_EQ(r, IDOK);
    EXPECT_TRUE(ownerDisabledMeanwhile);
    EXPECT_TRUE(IsWindowEnabled(owner));
    // A missing template is -1 without a dialog.
    EXPECT_EQ(DialogBoxParamW(instance_, MAKEINTRESOURCEW(4242), owner, SampleProc, 0), -1);
}

// The record a settings dialog edits, and what became of its dialog.
struct EditedRecord {
    std::wstring name = L"column A";
    // Counts WM_DESTROY, so that a window torn down twice or not at all is noticed as well.
    int destroyed = 0;
};

// Fills the dialog from the record, but a list it needs first cannot be had
// (the procedure throws); OK stores the name field into the record.
INT_PTR CALLBACK ThrowingInitProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Null until WM_INITDIALOG stores the record, while messages such as WM_SETFONT come earlier;
    // hence the null checks in the cases below.
    auto* record = reinterpret_cast<EditedRecord*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    switch (msg) {
        case WM_INITDIALOG:
            // Stored before the throw, so that the WM_DESTROY that follows still finds the record
            // and counts the destruction.
            SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
            throw std::runtime_error("no memory for the list of kinds");
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK && record) {
                wchar_t name[64] = L"";
                GetDlgItemTextW(hwnd, IDC_NAME, name, 64);
                record->name = name;
                EndDialog(hwnd, IDOK);
            }
            return TRUE;
        case WM_DESTROY:
            if (record) ++record->destroyed;
            return FALSE;
        default: return FALSE;
    }
}

// A dialog whose procedure throws while WM_INITDIALOG fills it is half
// filled: it is not shown, and its creation fails as one that could not be
// made (the modal dialog answers -1, the modeless one NULL), so its OK never
// stores the blank name field over the record. The throw is reported.
TEST_F(DialogTest, ADialogWhoseInitThrowsIsNotMadeAndItsOkNeverComes) {
    HWND owner = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 400, 300);
    // Enter, for as long as a dialog has the focus: its default button is OK.
    QTimer press;
    // The timer keeps pressing Enter through both creations, so a half-filled dialog that did
    // appear would get its OK and overwrite the name.
    press.setInterval(50);
    QObject::connect(&press, &QTimer::timeout, [] {
        if (HWND focus = GetFocus()) PostMessageW(focus, WM_KEYDOWN, VK_RETURN, 1);
    });
    press.start();
    EditedRecord modal, modeless;
    // Capturing starts before the first dialog is made, so the reports of both throws are in the
    // text.
    vtest::StderrCapture err;
    const INT_PTR r =
        DialogBoxParamW(instance_, MAKEINTRESOURCEW(IDD_SAMPLE), owner, ThrowingInitProc, reinterpret_cast<LPARAM>(&modal));
    HWND dlg = CreateDialogParamW(instance_, MAKEINTRESOURCEW(IDD_SAMPLE), owner, ThrowingInitProc,
                                  reinterpret_cast<LPARAM>(&modeless));
    // Skipped when creation fails as expected. If a dialog was made after all, it is shown and
    // focused for 300 ms, about six ticks of the Enter timer, so that an overwritten name shows up
    // below.
    if (dlg) {
        dialogs_.push_back(dlg);
        ShowWindow(dlg, SW_SHOW);
        SetFocus(GetDlgItem(dlg, IDC_NAME));
        Pump(dlg, 300);
    }
    press.stop();
    // Taken before the checks, so that the failure messages can quote what was reported.
    const std::string reported = err.Text();
    EXPECT_EQ(r, -1);
    EXPECT_EQ(modal.name, L"column A");
    EXPECT_EQ(modal.destroyed, 1);
    EXPECT_EQ(dlg, nullptr);
    EXPECT_EQ(modeless.name, L"column A");
    EXPECT_EQ(modeless.destroyed, 1);
    // The failed modal dialog must not leave its owner disabled.
    EXPECT_TRUE(IsWindowEnabled(owner));
    // 0x0110 is the number of WM_INITDIALOG, so the report has to name the message during which
    // the procedure threw.
    EXPECT_NE(reported.find("message 0x0110"), std::string::npos) << reported;
    EXPECT_NE(reported.find("no memory for the list of kinds"), std::string::npos) << reported;
}

// Measures the dialog and ends it without any input. lParam carries the address of the caller's
// RECT, which stays valid because the modal call blocks in the caller's scope.
INT_PTR CALLBACK MemoryProc(HWND hwnd, UINT msg, WPARAM, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        // The size is read from a timer message, once the modal loop is running, and not while the
        // dialog is still being created.
        SetTimer(hwnd, 1, 20, nullptr);
        return TRUE;
    }
    if (msg == WM_TIMER) {
        // Stopped at once, as a timer would otherwise repeat until the window is gone.
        KillTimer(hwnd, 1);
        RECT r;
        GetClientRect(hwnd, &r);
        auto* out = reinterpret_cast<RECT*>(GetWindowLongPtrW(hwnd, DWLP_USER));
        *out = r;
        EndDialog(hwnd, 5);
        return TRUE;
    }
    return FALSE;
}

TEST_F(DialogTest, InMemoryTemplatesUseTheSystemFontUnits) {
    // The program's in-memory dialogs: style 0x80C80080, no font, no items.
    DLGTEMPLATE t{0x80C80080u, 0, 0, 0, 0, 173, 108, L"Fixed"};
    RECT client{};
    const INT_PTR r = DialogBoxIndirectParamW(instance_, &t, nullptr, MemoryProc, reinterpret_cast<LPARAM>(&client));
    EXPECT_EQ(r, 5);
    // The system font's base units are 8 by 16, so 173 units become 173 * 8 / 4 = 346 pixels and,
    // on the next line, 108 units become 108 * 16 / 8 = 216.
    EXPECT_EQ(client.right, 173 * 8 / 4);
    EXPECT_EQ(client.bottom, 108 * 16 / 8);
    DLGTEMPLATE bad = t;
    bad.cdit = 1;  // items cannot come this way
    EXPECT_EQ(CreateDialogIndirectParamW(instance_, &bad, nullptr, MemoryProc, 0), nullptr);
}

// TRUE for WM_INITDIALOG accepts the default focus; other messages get FALSE and so the default
// processing.
INT_PTR CALLBACK PlainProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

TEST_F(DialogTest, ChildPagesJoinTheTabOrderOfTheirDialog) {
    HWND host = CreateDialogParamW(instance_, MAKEINTRESOURCEW(IDD_HOST), nullptr, PlainProc, 0);
    ASSERT_NE(host, nullptr);
    dialogs_.push_back(host);
    HWND page = CreateDialogParamW(instance_, MAKEINTRESOURCEW(IDD_PAGE), host, PlainProc, 0);
    ASSERT_NE(page, nullptr);
    // With this style the search for tab stops goes into the page instead of treating it as a
    // single control.
    EXPECT_TRUE(GetWindowLongW(page, GWL_EXSTYLE) & WS_EX_CONTROLPARENT);
    EXPECT_EQ(GetParent(page), host);
    // SWP_NOSIZE makes the two zeros meaningless, and SWP_NOZORDER keeps the page's place among
    // its siblings, which decides where its controls come in the tab order.
    SetWindowPos(page, nullptr, 10, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    // Adds the tab stop to the style bits already there; writing WS_TABSTOP alone would drop the
    // rest, such as WS_VISIBLE.
    SetWindowLongW(GetDlgItem(page, IDC_PAGE_CHECK), GWL_STYLE,
                   GetWindowLongW(GetDlgItem(page, IDC_PAGE_CHECK), GWL_STYLE) | WS_TABSTOP);
    ShowWindow(host, SW_SHOW);
    SetFocus(GetDlgItem(host, IDC_HOST_FIRST));
    Pump(host);
    Key(host, Qt::Key_Tab);
    EXPECT_EQ(GetFocus(), GetDlgItem(host, IDOK));
    Key(host, Qt::Key_Tab);
    // The page was created after the host's own controls, so its edit follows OK. After the page's
    // last tab stop the order wraps to the host's first control.
    EXPECT_EQ(GetFocus(), GetDlgItem(page, IDC_PAGE_EDIT));
    Key(host, Qt::Key_Tab);
    EXPECT_EQ(GetFocus(), GetDlgItem(page, IDC_PAGE_CHECK));
    Key(host, Qt::Key_Tab);
    EXPECT_EQ(GetFocus(), GetDlgItem(host, IDC_HOST_FIRST));
    // Enter inside the page presses the host's default button.
    SetFocus(GetDlgItem(page, IDC_PAGE_EDIT));
    EXPECT_EQ(LOWORD(SendMessageW(host, DM_GETDEFID, 0, 0)), IDOK);
}

TEST_F(DialogTest, ScreenshotOfTheSampleDialog) {
    HWND dlg = Sample();
    // Items, texts and check marks are set to fixed values, because the picture is compared with a
    // stored one.
    SendDlgItemMessageW(dlg, IDC_KIND, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Isocratic"));
    SendDlgItemMessageW(dlg, IDC_KIND, CB_SETCURSEL, 0, 0);
    SendDlgItemMessageW(dlg, IDC_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Pump A"));
    SendDlgItemMessageW(dlg, IDC_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Detector 1"));
    SetDlgItemTextW(dlg, IDC_NAME, L"Gradient 5–95 %");
    CheckRadioButton(dlg, IDC_FAST, IDC_SKIP, IDC_SLOW);
    CheckDlgButton(dlg, IDC_LOG, BST_CHECKED);
    // A longer run than usual, so that pending paints are done before the picture is taken.
    Pump(dlg, 150);
    QWidget* w = W(dlg);
    ASSERT_NE(w, nullptr);
    const QPixmap shot = w->grab();
    EXPECT_FALSE(shot.isNull());
    // The edit's caret blinks when a real X server makes the dialog active.
    EXPECT_TRUE(vtest::MatchesReference(shot.toImage(), "dialog_sample", {.badFraction = 0.001}));
}

}  // namespace

namespace {

// What a window asks of the window manager (on a real X server): the Motif
// functions word of _MOTIF_WM_HINTS and whether WM_NORMAL_HINTS fix its
// size, read back with xprop.
struct WmAsk {
    // Stays false when xprop gives no usable answer. The other fields then hold just their
    // defaults, so callers must check this one first.
    bool read = false;
    unsigned long functions = 0;
    bool fixedSize = false;
    bool dialog = false;  // _NET_WM_WINDOW_TYPE_DIALOG
};

// Runs xprop on the widget's window and parses its text output. A property that is missing leaves
// the matching field at its default.
WmAsk AskedOfTheWindowManager(QWidget* top) {
    WmAsk ask;
    const std::string id = std::to_string(static_cast<unsigned long>(top->winId()));
    auto run = [](const std::string& cmd) {
        std::string out;
        // If the command cannot be started the output stays empty, and the searches below then
        // find nothing.
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char buf[512];
            while (fgets(buf, sizeof buf, p)) out += buf;
            pclose(p);
        }
        return out;
    };
    const std::string motif = run("xprop -id " + id + " -notype _MOTIF_WM_HINTS 2>/dev/null");
    const size_t eq = motif.find('=');
    if (eq == std::string::npos) return ask;
    unsigned long flags = 0, functions = 0;
    // The first two hexadecimal words are the flags and the functions; with fewer than two the
    // answer counts as not read.
    if (std::sscanf(motif.c_str() + eq + 1, " %lx, %lx", &flags, &functions) != 2) return ask;
    ask.read = true;
    // Bit 0 of the flags says whether the functions word is valid. With flags 0x2, for example,
    // the word is ignored and 1 is stored, the bit that stands for all functions.
    ask.functions = (flags & 1) ? functions : 1;  // no functions word: all of them
    const std::string normal = run("xprop -id " + id + " WM_NORMAL_HINTS 2>/dev/null");
    auto size = [&](const char* what) {
        const size_t at = normal.find(what);
        int w = -1, h = -1;
        if (at != std::string::npos) std::sscanf(normal.c_str() + at + std::strlen(what), " %d by %d", &w, &h);
        // A hint that is absent gives the pair -1, -1.
        return std::make_pair(w, h);
    };
    const auto lo = size("minimum size:"), hi = size("maximum size:");
    // Equal limits mean that the size is fixed. The test for a positive width is needed because
    // two absent hints also compare equal, as -1, -1 on both sides.
    ask.fixedSize = lo.first > 0 && lo == hi;
    // The first type named is the one a window manager goes by.
    const std::string type = run("xprop -id " + id + " _NET_WM_WINDOW_TYPE 2>/dev/null");
    // Matching from the equals sign accepts the dialog type only in first place, not further along
    // the list.
    ask.dialog = type.find("= _NET_WM_WINDOW_TYPE_DIALOG") != std::string::npos;
    return ask;
}

// A dialog frame without the minimise and maximise styles, and a message
// box, offer the window manager neither: a dialog's type (owner or not), no
// minimise or maximise function, and a frame that keeps its size.
TEST_F(DialogTest, FramesAskTheWindowManagerOnlyForTheirBoxes) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "unavailable here: needs a real X server";
    // kAll is tested along with the other two, because when it is set the remaining bits name
    // functions taken away, so clear minimise and maximise bits would then mean that both are
    // offered. Together the mask is 8 + 16 + 1 = 25.
    constexpr unsigned long kMinimize = 1ul << 3, kMaximize = 1ul << 4, kAll = 1;
    HWND dlg = Sample();
    Pump(dlg, 50);
    // The properties belong to the top-level window, so window() climbs to it from the dialog's
    // widget.
    const WmAsk frame = AskedOfTheWindowManager(W(dlg)->window());
    ASSERT_TRUE(frame.read);
    EXPECT_FALSE(frame.functions & (kMinimize | kMaximize | kAll)) << std::hex << frame.functions;
    EXPECT_TRUE(frame.fixedSize);
    EXPECT_TRUE(frame.dialog) << "a dialog frame without an owner is still a dialog";

    WmAsk box;
    // MessageBoxW blocks until it is closed, so the box is examined from a timer inside its loop
    // and found by its title.
    QTimer::singleShot(300, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == QLatin1String("Box frame")) {
                // Read before the close, since the window and its properties may be gone
                // afterwards; the close lets MessageBoxW return.
                box = AskedOfTheWindowManager(w);
                w->close();
            }
    });
    MessageBoxW(dlg, L"A question.", L"Box frame", MB_OK);
    // This also fails when the timer found no such box, because box then still has its defaults.
    ASSERT_TRUE(box.read);
    EXPECT_FALSE(box.functions & (kMinimize | kMaximize | kAll)) << std::hex << box.functions;
    EXPECT_TRUE(box.fixedSize);
    EXPECT_TRUE(box.dialog);
}

}  // namespace
