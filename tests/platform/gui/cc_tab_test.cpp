// A single tab row with more tabs than its width: the arrows that scroll it,
// clicks on the arrows and on the tabs they bring into view, the keys that
// select a tab and scroll it into view, and the dialog's page keys
// (Ctrl+Tab, Ctrl+Shift+Tab, Ctrl+PgDn, Ctrl+PgUp), all through Qt input.
#include <QImage>
#include <QWidget>

#include <string>
#include <vector>

#include "cc_test_support.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "support/reference_image.h"

using namespace cctest;
using wtest::Settle;

namespace {

// Sets the number of tabs and of dialog pages, and also bounds the loops that click the arrows.
constexpr int kTabs = 10;

// The buffer starts zeroed, so a failed call yields an empty string, which matches no class.
std::wstring ClassOf(HWND h) {
    wchar_t cls[64] = {};
    GetClassNameW(h, cls, 64);
    return cls;
}

// Polls until the selection arrives and returns whether it did, so a caller can assert on the
// result.
bool RunUntilSelected(HWND tab, int i) {
    return wtest::RunUntil([&] { return TabCtrl_GetCurSel(tab) == i; });
}

// Builds the row and measures it. The helpers work in the tab control's client coordinates: InView
// compares ItemRect with RowEnd, and RowEnd depends on whether Arrows finds a visible up-down
// child. The click helpers act on the positions of the moment, so a scroll between two calls is
// taken into account. PageKeysTest derives from this class to use the same measurements on a row
// inside a dialog.
class TabRowTest : public CcTest {
protected:
    // Ten tabs named as the station names its devices, in a row far too
    // narrow for them.
    HWND Row(int width = 360, DWORD style = 0) {
        HWND tab = Control(WC_TABCONTROLW, style, 10, 10, width, 120);
        for (int i = 0; i < kTabs; ++i) {
            // The index is zero-based and the text one-based: tab 0 reads "Device 1 (COM1)".
            std::wstring text = L"Device " + std::to_wstring(i + 1) + L" (COM" + std::to_wstring(i + 1) + L")";
            TCITEMW it{};
            it.mask = TCIF_TEXT;
            it.pszText = text.data();
            EXPECT_EQ(TabCtrl_InsertItem(tab, i, &it), i);
        }
        Settle();
        return tab;
    }
    // The arrows a tab control made for itself, if any.
    static HWND Arrows(HWND tab) {
        // Goes through the direct children only and recognises the arrows by their window class.
        // The result may be a hidden window, so callers check visibility themselves.
        for (HWND c = GetWindow(tab, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
            if (ClassOf(c) == UPDOWN_CLASSW) return c;
        return nullptr;
    }
    // Where the tabs end: the arrows' left edge, or the control's width.
    static int RowEnd(HWND tab) {
        RECT c{};
        GetClientRect(tab, &c);
        HWND arrows = Arrows(tab);
        // Hidden arrows cover nothing, so the row then reaches to the control's full width, just
        // as without arrows.
        if (!arrows || !IsWindowVisible(arrows)) return c.right;
        RECT a{};
        GetWindowRect(arrows, &a);
        // The rectangle is converted as two points, from the screen to the tab control, so that it
        // can be compared with the item rectangles.
        MapWindowPoints(nullptr, tab, reinterpret_cast<POINT*>(&a), 2);
        return a.left;
    }
    static RECT ItemRect(HWND tab, int i) {
        RECT r{};
        EXPECT_TRUE(TabCtrl_GetItemRect(tab, i, &r));
        return r;
    }
    // Wholly in view: neither scrolled off the left nor under the arrows.
    static bool InView(HWND tab, int i) {
        const RECT r = ItemRect(tab, i);
        // The right edge of a rectangle is exclusive, so a tab ending exactly where the arrows
        // begin is still wholly in view.
        return r.left >= 0 && r.right <= RowEnd(tab);
    }
    // Aims at the middle of one half of the arrows: with a width of 40, x is 30 for the right
    // arrow and 10 for the left. A failed assertion leaves only this helper, and the calling test
    // goes on.
    void ClickArrow(HWND tab, bool right) {
        HWND arrows = Arrows(tab);
        ASSERT_NE(arrows, nullptr);
        RECT c{};
        GetClientRect(arrows, &c);
        QTest::mouseClick(W(arrows), Qt::LeftButton, Qt::NoModifier,
                          QPoint(right ? c.right * 3 / 4 : c.right / 4, c.bottom / 2));
        Settle(10);
    }
    // Clicks the middle of the tab's current rectangle, so the tab has to be scrolled into view
    // before the call.
    void ClickTab(HWND tab, int i) {
        const RECT r = ItemRect(tab, i);
        QTest::mouseClick(W(tab), Qt::LeftButton, Qt::NoModifier, QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
        ASSERT_TRUE(WaitFor(NM_CLICK));
    }
};

TEST_F(TabRowTest, ARowThatFitsHasNoArrows) {
    HWND tab = Row(2000);
    HWND arrows = Arrows(tab);
    // The control may either create no arrows or keep them hidden; both count as none.
    EXPECT_TRUE(!arrows || !IsWindowVisible(arrows));
    for (int i = 0; i < kTabs; ++i) EXPECT_TRUE(InView(tab, i)) << i;
    // 2 is the left edge of the first tab in an unscrolled row. Later tests use the same number to
    // tell that the row is back at its start.
    EXPECT_EQ(ItemRect(tab, 0).left, 2);
}

TEST_F(TabRowTest, AnOverflowingRowShowsArrowsThatBringEveryTabIntoViewForAClick) {
    HWND tab = Row();
    HWND arrows = Arrows(tab);
    ASSERT_NE(arrows, nullptr) << "no arrows on a row that does not fit";
    EXPECT_TRUE(IsWindowVisible(arrows));
    EXPECT_FALSE(InView(tab, kTabs - 1));
    RECT c{};
    GetClientRect(tab, &c);
    RECT a{};
    GetWindowRect(arrows, &a);
    MapWindowPoints(nullptr, tab, reinterpret_cast<POINT*>(&a), 2);
    EXPECT_EQ(a.right, c.right) << "the arrows sit at the row's right end";
    EXPECT_LE(a.bottom, ItemRect(tab, 0).bottom) << "within the row";
    EXPECT_EQ(TabCtrl_GetRowCount(tab), 1);

    // Each tab in turn: the right arrow until it is in view, then a click.
    for (int i = 1; i < kTabs; ++i) {
        SCOPED_TRACE(i);
        // The number of clicks is bounded, so a row that does not scroll ends in the failed
        // assertion below and not in an endless loop.
        for (int k = 0; k < kTabs && !InView(tab, i); ++k) ClickArrow(tab, true);
        ASSERT_TRUE(InView(tab, i));
        // The selection is still the tab clicked in the previous pass, or tab 0 in the first one.
        EXPECT_EQ(TabCtrl_GetCurSel(tab), i - 1) << "the arrows scroll, they do not select";
        // Drops whatever the arrow clicks logged, because the next check compares the whole
        // sequence.
        Notes().clear();
        ClickTab(tab, i);
        EXPECT_EQ(Codes(), (std::vector<UINT>{TCN_SELCHANGING, TCN_SELCHANGE, NM_CLICK}));
        EXPECT_EQ(TabCtrl_GetCurSel(tab), i);
    }
    // The row stops where its last tab is in view; the left arrow takes it back.
    const RECT last = ItemRect(tab, kTabs - 1);
    // One click more than needed: the last tab's left edge must not move.
    ClickArrow(tab, true);
    EXPECT_EQ(ItemRect(tab, kTabs - 1).left, last.left);
    for (int k = 0; k < kTabs && !InView(tab, 0); ++k) ClickArrow(tab, false);
    EXPECT_EQ(ItemRect(tab, 0).left, 2);
    EXPECT_EQ(TabCtrl_GetCurSel(tab), kTabs - 1) << "scrolled out of view, still selected";
    // A click where a scrolled-off tab would be, or under the arrows, selects nothing.
    TCHITTESTINFO hit{};
    // The arrows' rectangle was taken at the start and still holds, since scrolling moves the tabs
    // and the control has not been resized.
    hit.pt = POINT{a.left + 2, (a.top + a.bottom) / 2};
    EXPECT_EQ(SendMessageW(tab, TCM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), -1);
}

TEST_F(TabRowTest, KeysSelectEveryTabAndScrollItIntoView) {
    struct Case {
        const char* name;
        Qt::Key key;
        int from, to;
    };
    // The cases form a chain, each starting where the one before ended: 0 to 9, back to 0, to 9
    // and back to 0. Reordering them breaks the check of c.from.
    const Case cases[] = {
        {"right to the last", Qt::Key_Right, 0, kTabs - 1},
        {"left back to the first", Qt::Key_Left, kTabs - 1, 0},
        {"down to the last", Qt::Key_Down, 0, kTabs - 1},
        {"up back to the first", Qt::Key_Up, kTabs - 1, 0},
    };
    HWND tab = Row();
    SetFocus(tab);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(TabCtrl_GetCurSel(tab), c.from);
        const int step = c.to > c.from ? 1 : -1;
        // The end is one step past the target, so the target itself is included: to the right i
        // runs from 1 to 9 and stops at 10, to the left from 8 to 0 and stops at -1.
        for (int i = c.from + step; i != c.to + step; i += step) {
            Notes().clear();
            QTest::keyClick(W(tab), c.key);
            ASSERT_TRUE(WaitFor(TCN_SELCHANGE)) << i;
            EXPECT_EQ(Codes(), (std::vector<UINT>{TCN_KEYDOWN, TCN_SELCHANGING, TCN_SELCHANGE})) << i;
            EXPECT_EQ(TabCtrl_GetCurSel(tab), i);
            EXPECT_TRUE(InView(tab, i)) << i;
        }
    }
    // The last case left tab 0 selected, so End has to cross the whole row, and Home then crosses
    // it back.
    QTest::keyClick(W(tab), Qt::Key_End);
    ASSERT_TRUE(RunUntilSelected(tab, kTabs - 1));
    EXPECT_TRUE(InView(tab, kTabs - 1));
    QTest::keyClick(W(tab), Qt::Key_Home);
    ASSERT_TRUE(RunUntilSelected(tab, 0));
    EXPECT_TRUE(InView(tab, 0));
}

TEST_F(TabRowTest, ARefusedChangeNeitherSelectsNorScrolls) {
    HWND tab = Row();
    SetFocus(tab);
    QTest::keyClick(W(tab), Qt::Key_End);
    ASSERT_TRUE(WaitFor(TCN_SELCHANGE));
    // Taken while the row is scrolled to its end. If the refused Home key scrolled after all, this
    // edge would move.
    const RECT before = ItemRect(tab, 0);
    // Installed only after End has done its work, since it would refuse that change too.
    Answer() = [](NMHDR* h) -> LRESULT { return h->code == TCN_SELCHANGING ? TRUE : 0; };
    Notes().clear();
    QTest::keyClick(W(tab), Qt::Key_Home);
    ASSERT_TRUE(WaitFor(TCN_SELCHANGING));
    // Leaves time for a wrongly sent TCN_SELCHANGE to arrive before its absence is checked.
    Settle(10);
    EXPECT_EQ(CountCode(TCN_SELCHANGE), 0);
    EXPECT_EQ(TabCtrl_GetCurSel(tab), kTabs - 1);
    EXPECT_EQ(ItemRect(tab, 0).left, before.left);
}

// The program's own selection scrolls as well and tells nobody; a wider
// control that holds every tab drops its arrows and starts at the first.
TEST_F(TabRowTest, TheProgramsSelectionAndAWiderControlKeepTheRowInOrder) {
    HWND tab = Row();
    // The return value is the previous selection: 0 here, and the last tab in the second call.
    EXPECT_EQ(TabCtrl_SetCurSel(tab, kTabs - 1), 0);
    EXPECT_TRUE(InView(tab, kTabs - 1));
    EXPECT_EQ(TabCtrl_SetCurSel(tab, 2), kTabs - 1);
    EXPECT_TRUE(InView(tab, 2));
    EXPECT_TRUE(Notes().empty());
    // SWP_NOMOVE makes the two zeros for the position irrelevant; only the size changes.
    SetWindowPos(tab, nullptr, 0, 0, 2000, 120, SWP_NOMOVE | SWP_NOZORDER);
    Settle();
    EXPECT_FALSE(IsWindowVisible(Arrows(tab)));
    EXPECT_EQ(ItemRect(tab, 0).left, 2);
    SetWindowPos(tab, nullptr, 0, 0, 360, 120, SWP_NOMOVE | SWP_NOZORDER);
    Settle();
    EXPECT_TRUE(IsWindowVisible(Arrows(tab)));
    // Deleting from the end keeps the lower indexes valid, and after each pass exactly i tabs
    // remain. With three or fewer the row fits into 360 and the arrows must be hidden. With none
    // left there is no tab 0 to measure, hence the test for i > 0.
    for (int i = kTabs - 1; i >= 0; --i) {
        EXPECT_TRUE(TabCtrl_DeleteItem(tab, i));
        HWND arrows = Arrows(tab);
        if (i <= 3) {
            EXPECT_FALSE(IsWindowVisible(arrows)) << i;
        }
        if (i > 0) {
            EXPECT_TRUE(InView(tab, 0) || IsWindowVisible(arrows)) << i;
        }
    }
}

TEST_F(TabRowTest, TheRowWithItsArrowsLooksRight) {
    HWND tab = Row();
    EXPECT_EQ(TabCtrl_SetCurSel(tab, 4), 0);
    // The picture is compared as a whole, so painting has to be finished before the grab.
    Settle(100);
    const QImage shot = W(tab)->grab().toImage();
    EXPECT_TRUE(vtest::MatchesReference(shot, "tab_row_arrows", {.badFraction = 0.001}));
}

// ---- The dialog's page keys ---------------------------------------------------------------------------

constexpr int kTabId = 11, kFieldId = 100, kOkId = IDOK;

// State shared by the fixture and PagedProc. pages[i] belongs to tab i. The handles are not owned
// here: the windows go when the dialog is destroyed.
struct PagedDialog {
    HWND tab = nullptr;
    std::vector<HWND> pages;
    bool refuse = false;  // TCN_SELCHANGING answered "no"
};
// Gives the dialog procedure access to the running test's state. It is set in SetUp and null
// outside a test, and PagedProc then ignores notifications.
PagedDialog* g_paged = nullptr;

// Plays the program's part in turning a page: it allows or refuses the change when asked, and
// shows the matching page when told. The tab control itself changes only the selection.
INT_PTR CALLBACK PagedProc(HWND dialog, UINT msg, WPARAM, LPARAM lParam) {
    if (msg == WM_INITDIALOG) return TRUE;
    if (msg != WM_NOTIFY || !g_paged) return FALSE;
    const auto* h = reinterpret_cast<const NMHDR*>(lParam);
    if (h->idFrom != kTabId) return FALSE;
    if (h->code == static_cast<UINT>(TCN_SELCHANGING)) {
        // The return value of a dialog procedure only says that the message was handled. The
        // answer to the notification goes into DWLP_MSGRESULT, and TRUE must be returned for it to
        // count.
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, g_paged->refuse ? TRUE : FALSE);
        return TRUE;
    }
    if (h->code == static_cast<UINT>(TCN_SELCHANGE)) {
        // At TCN_SELCHANGE the new selection is already in place, so this is the page to show; the
        // loop hides the others.
        const int cur = TabCtrl_GetCurSel(g_paged->tab);
        for (size_t i = 0; i < g_paged->pages.size(); ++i)
            ShowWindow(g_paged->pages[i], static_cast<int>(i) == cur ? SW_SHOW : SW_HIDE);
    }
    return FALSE;
}

INT_PTR CALLBACK PageProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

// Puts the row into a real dialog with pages. Make builds it and may run several times in one
// test, as long as paged_ is reset and the old dialog destroyed in between. Key sends a key
// through the dialog, and Shown tells which page is visible, to be compared with the tab control's
// selection.
class PageKeysTest : public TabRowTest {
protected:
    void SetUp() override {
        TabRowTest::SetUp();
        // Points at the member itself, so assigning a fresh PagedDialog to paged_ later leaves the
        // pointer valid.
        g_paged = &paged_;
    }
    void TearDown() override {
        // The dialog goes while g_paged is still set and before the base class cleans up. IsWindow
        // covers a dialog that is already gone.
        if (dialog_ && IsWindow(dialog_)) DestroyWindow(dialog_);
        g_paged = nullptr;
        TabRowTest::TearDown();
    }
    // A dialog with a row of ten tabs over ten pages, each page with a
    // field of the kind asked for, and an OK button below.
    void Make(DWORD fieldStyle) {
        DLGTEMPLATE t{WS_POPUP | WS_CAPTION | WS_VISIBLE, 0, 0, 0, 0, 200, 120, L"Pages"};
        dialog_ = CreateDialogIndirectParamW(nullptr, &t, nullptr, PagedProc, 0);
        ASSERT_NE(dialog_, nullptr);
        paged_.tab = CreateWindowExW(0, WC_TABCONTROLW, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 5, 5, 360, 180,
                                     dialog_, reinterpret_cast<HMENU>(kTabId), nullptr, nullptr);
        ASSERT_NE(paged_.tab, nullptr);
        for (int i = 0; i < kTabs; ++i) {
            std::wstring text = L"Device " + std::to_wstring(i + 1) + L" (COM" + std::to_wstring(i + 1) + L")";
            TCITEMW it{};
            it.mask = TCIF_TEXT;
            it.pszText = text.data();
            EXPECT_EQ(TabCtrl_InsertItem(paged_.tab, i, &it), i);
            // DS_CONTROL makes the page part of its parent's keyboard navigation, so Tab can pass
            // between the field and the dialog's other controls.
            DLGTEMPLATE pt{DS_CONTROL | WS_CHILD, 0, 0, 0, 0, 150, 60, nullptr};
            HWND page = CreateDialogIndirectParamW(nullptr, &pt, dialog_, PageProc, 0);
            ASSERT_NE(page, nullptr);
            // The page is a child of the dialog and thus a sibling of the tab control, so it has
            // to be put on top to lie over it.
            SetWindowPos(page, HWND_TOP, 10, 40, 340, 130, SWP_NOACTIVATE);
            CreateWindowExW(WS_EX_CLIENTEDGE, L"Edit", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | fieldStyle, 10, 10,
                            150, fieldStyle & ES_MULTILINE ? 60 : 22, page, reinterpret_cast<HMENU>(kFieldId),
                            nullptr, nullptr);
            // Matches the initial selection, tab 0. No TCN_SELCHANGE has come yet that would have
            // hidden the other pages.
            ShowWindow(page, i == 0 ? SW_SHOW : SW_HIDE);
            paged_.pages.push_back(page);
        }
        CreateWindowExW(0, L"Button", L"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 290, 195, 75, 24,
                        dialog_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kOkId)), nullptr, nullptr);
        SetWindowPos(dialog_, nullptr, 100, 100, 400, 260, SWP_NOZORDER);
        // The common starting point; cases that need the focus elsewhere move it afterwards.
        SetFocus(GetDlgItem(paged_.pages[0], kFieldId));
        Pump();
    }
    void Pump(int ms = 30) { wtest::RunDialogLoop(dialog_, ms); }
    void Key(Qt::Key key, Qt::KeyboardModifiers mods) { wtest::DialogKey(dialog_, key, mods); }
    // Returns the index of the first visible page, or -1 when none is shown.
    int Shown() {
        for (size_t i = 0; i < paged_.pages.size(); ++i)
            if (IsWindowVisible(paged_.pages[i])) return static_cast<int>(i);
        return -1;
    }
    PagedDialog paged_;
    HWND dialog_ = nullptr;
};

// From a field, from a field that takes every key (several lines), from the
// tab row and from a button: every page in turn forwards, round to the
// first, and back again, each tab scrolled into view.
TEST_F(PageKeysTest, CtrlTabAndCtrlPageKeysTurnEveryPageFromAnyControl) {
    struct Case {
        const char* name;
        DWORD field;
        int focusOn;  // 0 the page's field, 1 the tab row, 2 the OK button
        Qt::Key forward, back;
        Qt::KeyboardModifiers forwardMods, backMods;
    };
    // Qt reports Tab with Shift as Key_Backtab, so the backward cases name that key and the Shift
    // modifier together.
    const Case cases[] = {
        {"Ctrl+Tab from a field", 0, 0, Qt::Key_Tab, Qt::Key_Backtab, Qt::ControlModifier,
         Qt::ControlModifier | Qt::ShiftModifier},
        {"Ctrl+Tab from a field of several lines", ES_MULTILINE | ES_WANTRETURN, 0, Qt::Key_Tab, Qt::Key_Backtab,
         Qt::ControlModifier, Qt::ControlModifier | Qt::ShiftModifier},
        {"Ctrl+PgDn from the tab row", 0, 1, Qt::Key_PageDown, Qt::Key_PageUp, Qt::ControlModifier,
         Qt::ControlModifier},
        {"Ctrl+Tab from a button", 0, 2, Qt::Key_Tab, Qt::Key_Backtab, Qt::ControlModifier,
         Qt::ControlModifier | Qt::ShiftModifier},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Forgets the previous case's page handles. Make appends to pages, so without this
        // pages[0] would still be a destroyed window.
        paged_ = PagedDialog{};
        Make(c.field);
        if (c.focusOn == 1) SetFocus(paged_.tab);
        if (c.focusOn == 2) SetFocus(GetDlgItem(dialog_, kOkId));
        Pump();
        // Ten steps make a full round: k = 1 to 9 lead to tabs 1 to 9, and k = 10 gives 10 % 10 =
        // 0, the wrap to the first.
        for (int k = 1; k <= kTabs; ++k) {
            Key(c.forward, c.forwardMods);
            const int want = k % kTabs;
            ASSERT_EQ(TabCtrl_GetCurSel(paged_.tab), want) << k;
            EXPECT_EQ(Shown(), want);
            EXPECT_TRUE(InView(paged_.tab, want)) << want;
            EXPECT_TRUE(GetFocus() && IsWindowVisible(GetFocus())) << "the focus went with a hidden page";
        }
        // The round starts on tab 0, so the first step back wraps at once: k = 1 gives 9, and k =
        // 10 gives 0 again.
        for (int k = 1; k <= kTabs; ++k) {
            Key(c.back, c.backMods);
            const int want = (kTabs - k) % kTabs;
            ASSERT_EQ(TabCtrl_GetCurSel(paged_.tab), want) << k;
            EXPECT_EQ(Shown(), want);
            EXPECT_TRUE(InView(paged_.tab, want)) << want;
        }
        // Read after both rounds, when page 0 has seen keys going each way.
        wchar_t text[16] = {};
        GetDlgItemTextW(paged_.pages[0], kFieldId, text, 16);
        EXPECT_STREQ(text, L"") << "no tab character went into the field";
        // The handle is cleared as well, so TearDown has nothing left to destroy after the last
        // case.
        DestroyWindow(dialog_);
        dialog_ = nullptr;
    }
}

TEST_F(PageKeysTest, ARefusedTurnStaysOnItsPage) {
    Make(0);
    // PagedProc reads the flag at each TCN_SELCHANGING, so it takes effect from the next key on.
    paged_.refuse = true;
    Key(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(TabCtrl_GetCurSel(paged_.tab), 0);
    EXPECT_EQ(Shown(), 0);
    EXPECT_EQ(GetFocus(), GetDlgItem(paged_.pages[0], kFieldId));
    // A plain Tab still walks the controls.
    paged_.refuse = false;
    // With the refusal lifted, an unchanged selection shows that a plain Tab does not ask for a
    // page turn at all, while the focus moves on from the field.
    Key(Qt::Key_Tab, Qt::NoModifier);
    EXPECT_EQ(TabCtrl_GetCurSel(paged_.tab), 0);
    EXPECT_NE(GetFocus(), GetDlgItem(paged_.pages[0], kFieldId));
}

}  // namespace
