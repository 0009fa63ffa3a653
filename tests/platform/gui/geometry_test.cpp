// Where controls end up at 96 dpi: the rectangle a creator passes holds for
// every class but the drop-down combo (one field high, the rest is its
// list), list-view columns and status-bar parts sit where they were asked.
#include <QImage>
#include <QWidget>

#include <string>

#include "cc_test_support.h"
#include "platform/gui/winuser_ctl.h"
#include "support/reference_image.h"

using namespace cctest;

namespace {

// Makes controls through the Win32-style calls with fixed pixel numbers and reads back where they
// ended up: from the window rectangle, the size of the Qt widget behind it, the answers to control
// messages and, in two tests, a grabbed picture. Placed turns a window's rectangle into the client
// coordinates of the fixture's parent, so a test can compare it directly with the numbers it gave
// to Control. Drop-down combo boxes are tested apart, because the height asked for them goes to
// the list and not to the window. The last test fills the parent with controls and compares its
// client area with a stored image.
class GeometryTest : public CcTest {
protected:
    // The window's rectangle in its parent's client coordinates.
    RECT Placed(HWND h) {
        RECT r{};
        // GetWindowRect answers in screen coordinates. MapWindowPoints with a null source window
        // converts from the screen, and the count of 2 treats the RECT as its two corner points.
        GetWindowRect(h, &r);
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
        return r;
    }
};

TEST_F(GeometryTest, EveryClassKeepsTheRectangleItWasMadeWith) {
    struct Row {
        const wchar_t* cls;
        DWORD style;
        DWORD ex;
    };
    // Some styles are here to stop a class from choosing its own size: LBS_NOINTEGRALHEIGHT keeps
    // a list box from rounding its height to whole items, and the two CCS_ styles keep a toolbar
    // from docking to its parent. The combo box is CBS_SIMPLE, whose list is always open and so
    // part of the window.
    const Row rows[] = {
        {L"Static", SS_LEFT, 0},
        {L"Static", SS_ETCHEDHORZ, 0},
        {L"Button", BS_PUSHBUTTON, 0},
        {L"Button", BS_AUTOCHECKBOX, 0},
        {L"Button", BS_AUTORADIOBUTTON, 0},
        {L"Button", BS_GROUPBOX, 0},
        {L"Edit", ES_AUTOHSCROLL, WS_EX_CLIENTEDGE},
        {L"Edit", ES_MULTILINE | WS_VSCROLL, WS_EX_CLIENTEDGE},
        {L"ComboBox", CBS_SIMPLE, 0},
        {L"ListBox", LBS_NOINTEGRALHEIGHT | WS_VSCROLL, WS_EX_CLIENTEDGE},
        {L"ScrollBar", SBS_HORZ, 0},
        {WC_LISTVIEWW, LVS_REPORT, WS_EX_CLIENTEDGE},
        {WC_TABCONTROLW, 0, 0},
        {PROGRESS_CLASSW, 0, 0},
        {UPDOWN_CLASSW, 0, 0},
        {TOOLBARCLASSNAMEW, CCS_NOPARENTALIGN | CCS_NORESIZE, 0},
    };
    // The top moves by 3 for each of the 16 rows, from 5 to 50, so a fixed or left-over position
    // cannot pass for the one asked.
    int y = 5;
    for (const Row& row : rows) {
        // The style is part of the trace because several rows share a class name.
        SCOPED_TRACE(testing::Message() << QString::fromWCharArray(row.cls).toStdString() << " " << row.style);
        HWND h = Control(row.cls, row.style, 12, y, 137, 41, 100, row.ex);
        ASSERT_NE(h, nullptr);
        wtest::Settle();
        const RECT r = Placed(h);
        EXPECT_EQ(r.left, 12);
        EXPECT_EQ(r.top, y);
        EXPECT_EQ(r.right - r.left, 137);
        EXPECT_EQ(r.bottom - r.top, 41);
        // The widget behind it covers exactly the window.
        const QWidget* w = W(h);
        // An assertion that ends the test, since the next lines dereference the widget.
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->width(), 137);
        EXPECT_EQ(w->height(), 41);
        DestroyWindow(h);
        y += 3;
    }
}

TEST_F(GeometryTest, DropDownCombosAreOneFieldHighAndDropTheAskedHeight) {
    for (DWORD kind : {DWORD(CBS_DROPDOWN), DWORD(CBS_DROPDOWNLIST)}) {
        SCOPED_TRACE(kind);
        HWND c = Control(L"ComboBox", kind | WS_VSCROLL, 10, 20, 150, 200);
        // The button's top at 48 leaves room for a field of up to 24 from top 20, which ends at
        // 44. A combo box that kept its asked height of 200 would reach down to 220 and cover it.
        HWND below = Control(L"Button", BS_PUSHBUTTON, 10, 48, 80, 24, 101);
        wtest::Settle();
        RECT r = Placed(c);
        const int field = r.bottom - r.top;
        EXPECT_GE(field, 20);
        EXPECT_LE(field, 24);
        EXPECT_EQ(r.top, 20);
        EXPECT_EQ(r.right - r.left, 150);
        EXPECT_LE(r.bottom, Placed(below).top);  // no longer covers what is below
        EXPECT_EQ(W(c)->height(), field);
        // An index of -1 asks for the height of the field instead of a list item. The window is 6
        // pixels taller than that, so a window of 22 goes with an answer of 16.
        EXPECT_EQ(SendMessageW(c, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0) + 6, field);

        RECT drop{}, win{};
        EXPECT_EQ(SendMessageW(c, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&drop)), CB_OKAY);
        // The dropped rectangle comes in screen coordinates, so it is compared with the plain
        // window rectangle and not with Placed.
        GetWindowRect(c, &win);
        EXPECT_EQ(drop.left, win.left);
        EXPECT_EQ(drop.top, win.top);
        EXPECT_EQ(drop.right, win.right);
        // The 200 is counted from the top of the field, so it covers the field and the list
        // together.
        EXPECT_EQ(drop.bottom - drop.top, 200);
        // This widens the list alone: 220 against a window that is still 150 wide.
        SendMessageW(c, CB_SETDROPPEDWIDTH, 220, 0);
        SendMessageW(c, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&drop));
        EXPECT_EQ(drop.right - drop.left, 220);

        // A later size is again the list's; the width is the window's.
        SetWindowPos(c, nullptr, 0, 0, 120, 90, SWP_NOMOVE | SWP_NOZORDER);
        r = Placed(c);
        EXPECT_EQ(r.bottom - r.top, field);
        EXPECT_EQ(r.right - r.left, 120);
        SendMessageW(c, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&drop));
        EXPECT_EQ(drop.bottom - drop.top, 90);
        // The same split through MoveWindow: position and width go to the window, while 150
        // becomes the dropped height that is checked further down.
        MoveWindow(c, 30, 25, 130, 150, TRUE);
        r = Placed(c);
        EXPECT_EQ(r.left, 30);
        EXPECT_EQ(r.top, 25);
        EXPECT_EQ(r.bottom - r.top, field);

        // A taller field (CB_SETITEMHEIGHT -1) makes the window taller.
        EXPECT_EQ(SendMessageW(c, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), 30), CB_OKAY);
        r = Placed(c);
        // 30 for the field plus the same 6 pixels around it.
        EXPECT_EQ(r.bottom - r.top, 36);
        SendMessageW(c, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&drop));
        // The taller field leaves the dropped height at the 150 that MoveWindow gave.
        EXPECT_EQ(drop.bottom - drop.top, 150);
        // A height of zero is refused.
        EXPECT_EQ(SendMessageW(c, CB_SETITEMHEIGHT, 0, 0), CB_ERR);
        DestroyWindow(c);
        DestroyWindow(below);
    }
}

// The scroll-bar styles a combo box is made with are its dropped list's:
// the field keeps its whole width, and its right end is drawn as its left
// one (the frame with the window's background round its corners), not over
// a scroll-bar strip left unpainted.
TEST_F(GeometryTest, CombosDrawTheirWholeFieldWhateverTheirListScrolls) {
    for (DWORD kind : {DWORD(CBS_DROPDOWN), DWORD(CBS_DROPDOWNLIST)})
        for (DWORD bars : {DWORD(0), DWORD(WS_VSCROLL), DWORD(WS_VSCROLL | WS_HSCROLL)}) {
            SCOPED_TRACE(std::to_string(kind) + " " + std::to_string(bars));
            HWND c = Control(L"ComboBox", kind | bars, 10, 20, 150, 200);
            // A selected item gives the field a text to draw.
            SendMessageW(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Station 1"));
            SendMessageW(c, CB_SETCURSEL, 0, 0);
            wtest::Settle();
            RECT win{}, client{};
            GetWindowRect(c, &win);
            GetClientRect(c, &client);
            // A client rectangle starts at 0,0, so its right and bottom are its size. Equality
            // with the window's size means that no scroll-bar strip was taken from the client
            // area.
            EXPECT_EQ(client.right, win.right - win.left);
            EXPECT_EQ(client.bottom, win.bottom - win.top);
            const QImage shot = W(c)->grab().toImage();
            ASSERT_EQ(shot.width(), 150);
            const int last = shot.width() - 1, bottom = shot.height() - 1;
            // Only the two top and two bottom rows are compared, column 0 against column 149,
            // because that is where the frame's corners lie.
            for (int y : {0, 1, bottom - 1, bottom})
                EXPECT_EQ(shot.pixel(last, y), shot.pixel(0, y)) << "the right end differs in row " << y;
            DestroyWindow(c);
        }
}

TEST_F(GeometryTest, ListViewColumnsAndStatusBarParts) {
    HWND lv = Control(WC_LISTVIEWW, LVS_REPORT, 0, 0, 400, 200, 100, WS_EX_CLIENTEDGE);
    // Three different widths, so that swapped columns would show.
    const int widths[] = {60, 110, 75};
    for (int i = 0; i < 3; ++i) {
        LVCOLUMNW col{};
        col.mask = LVCF_WIDTH | LVCF_TEXT;
        col.cx = widths[i];
        col.pszText = const_cast<LPWSTR>(L"Column");
        // The message answers with the index of the new column.
        EXPECT_EQ(SendMessageW(lv, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&col)), i);
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(SendMessageW(lv, LVM_GETCOLUMNWIDTH, i, 0), widths[i]);
    // A sub-item rectangle can only be asked of an existing row.
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.pszText = const_cast<LPWSTR>(L"row");
    SendMessageW(lv, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    RECT sub{};
    // The rectangle carries the question in and the answer out: top holds the sub-item's index,
    // here the third column, and left the part that is wanted. Both are overwritten by the result.
    sub.top = 2;
    sub.left = LVIR_BOUNDS;
    ASSERT_TRUE(SendMessageW(lv, LVM_GETSUBITEMRECT, 0, reinterpret_cast<LPARAM>(&sub)));
    EXPECT_EQ(sub.left, 60 + 110);
    EXPECT_EQ(sub.right - sub.left, 75);

    // Made with no position or size, since a status bar places itself along the bottom of its
    // parent and takes the parent's width.
    HWND sb = Control(STATUSCLASSNAMEW, 0, 0, 0, 0, 0, 101);
    // These are right edges, not widths, and -1 runs the last part to the end of the bar.
    const int parts[] = {100, 250, -1};
    ASSERT_TRUE(SendMessageW(sb, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(parts)));
    wtest::Settle();
    RECT client{}, bar{};
    GetClientRect(parent, &client);
    bar = Placed(sb);
    EXPECT_EQ(bar.bottom, client.bottom);
    EXPECT_EQ(bar.left, 0);
    EXPECT_EQ(bar.right, client.right);
    EXPECT_GE(bar.bottom - bar.top, 18);
    EXPECT_LE(bar.bottom - bar.top, 26);
    RECT p[3]{};
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(SendMessageW(sb, SB_GETRECT, i, reinterpret_cast<LPARAM>(&p[i])));
    EXPECT_EQ(p[0].right, 100);
    EXPECT_EQ(p[1].right, 250);
    EXPECT_EQ(p[2].right, client.right);
    // Parts may have a gap between them but must not overlap.
    EXPECT_GE(p[1].left, p[0].right);
}

// What a window of every control class looks like, against its reference.
TEST_F(GeometryTest, PictureOfAWindowWithEveryControl) {
    auto text = [](HWND h, const wchar_t* t) { SetWindowTextW(h, t); };
    text(Control(L"Static", SS_LEFT, 10, 10, 100, 16, 201), L"Flow (ml/min):");
    HWND edit = Control(L"Edit", ES_AUTOHSCROLL, 115, 8, 80, 22, 202, WS_EX_CLIENTEDGE);
    text(edit, L"1.250");
    text(Control(L"Button", BS_AUTOCHECKBOX, 210, 10, 120, 18, 203), L"Purge first");
    // Of the asked 200 only the field takes up room in the window, so the button at 75 below stays
    // uncovered.
    HWND combo = Control(L"ComboBox", CBS_DROPDOWNLIST | WS_VSCROLL, 10, 40, 150, 200, 204);
    for (const wchar_t* item : {L"Isocratic", L"Gradient"})
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    SendMessageW(combo, CB_SETCURSEL, 1, 0);
    HWND list = Control(L"ListBox", LBS_NOINTEGRALHEIGHT | WS_VSCROLL, 170, 40, 160, 60, 205, WS_EX_CLIENTEDGE);
    for (const wchar_t* item : {L"Pump A", L"Pump B", L"Detector"})
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    text(Control(L"Button", BS_PUSHBUTTON, 10, 75, 80, 24, 206), L"Start");
    Control(L"ScrollBar", SBS_HORZ, 10, 110, 320, 17, 207);
    HWND lv = Control(WC_LISTVIEWW, LVS_REPORT, 10, 135, 320, 110, 208, WS_EX_CLIENTEDGE);
    const wchar_t* heads[] = {L"Peak", L"Time", L"Area"};
    for (int i = 0; i < 3; ++i) {
        LVCOLUMNW col{};
        col.mask = LVCF_WIDTH | LVCF_TEXT;
        col.cx = 90;
        col.pszText = const_cast<LPWSTR>(heads[i]);
        SendMessageW(lv, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&col));
    }
    for (int r = 0; r < 3; ++r) {
        // The strings must live until the messages below are sent, as the item only points into
        // them. The first row reads 1, 2.5, 100 and the last 3, 4.5, 300.
        const std::wstring cells[3] = {std::to_wstring(r + 1), std::to_wstring(2 + r) + L".5", std::to_wstring(100 * (r + 1))};
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = r;
        item.pszText = const_cast<LPWSTR>(cells[0].c_str());
        SendMessageW(lv, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        // The insertion has set column 0, so the loop starts at the first sub-item.
        for (int c = 1; c < 3; ++c) {
            item.iSubItem = c;
            item.pszText = const_cast<LPWSTR>(cells[c].c_str());
            SendMessageW(lv, LVM_SETITEMTEXTW, r, reinterpret_cast<LPARAM>(&item));
        }
    }
    HWND progress = Control(PROGRESS_CLASSW, 0, 10, 255, 200, 16, 209);
    SendMessageW(progress, PBM_SETPOS, 40, 0);
    HWND sb = Control(STATUSCLASSNAMEW, 0, 0, 0, 0, 0, 210);
    const int parts[] = {120, 260, -1};
    SendMessageW(sb, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(parts));
    SendMessageW(sb, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(L"Ready"));
    SendMessageW(sb, SB_SETTEXTW, 1, reinterpret_cast<LPARAM>(L"Run 3 of 12"));
    wtest::Settle(100);
    RECT client{};
    GetClientRect(parent, &client);
    POINT origin{0, 0};
    ClientToScreen(parent, &origin);
    // The client area need not begin at the widget's own corner. Its origin goes to screen
    // coordinates and back into the widget's, so that the grab takes exactly the client area.
    const QPoint at = W(parent)->mapFromGlobal(QPoint(origin.x, origin.y));
    const QImage shot = W(parent)->grab(QRect(at, QSize(client.right, client.bottom))).toImage();
    EXPECT_TRUE(vtest::MatchesReference(shot, "platform_controls_window", {.badFraction = 0.001}));
}

}  // namespace
