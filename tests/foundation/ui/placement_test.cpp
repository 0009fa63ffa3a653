// Scaling a 96-dpi layout to what a DC reports, centring, frame widths,
// moves and text measured against the toolkit's own font metrics.
#include <QFontMetrics>
#include <QPrinter>

#include "foundation/ui/placement.h"
#include "platform/gui/gdi_internal.h"
#include "ui_test_support.h"

namespace {

class PlacementTest : public uitest::UiTest {};

TEST_F(PlacementTest, ScalesALayoutToThePrinterResolution) {
    QPrinter* printer = new QPrinter(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    // 144 is one and a half times 96, so every scaled coordinate below is the old one times 3/2.
    printer->setResolution(144);
    HDC dc = PLT_CreateDCForPrinter(printer, true);
    ASSERT_NE(dc, nullptr);
    int dx = 0, dy = 0;
    UTL_GetDcDpi(dc, &dx, &dy);
    EXPECT_EQ(dx, 144);
    EXPECT_EQ(dy, 144);
    int only = 0;
    // Either output pointer may be null when only one direction is wanted.
    UTL_GetDcDpi(dc, nullptr, &only);
    EXPECT_EQ(only, 144);
    DeleteDC(dc);

    HWND label = Ctl(L"Static", L"Flow", 0, 10, 20, 100, 20, 601);
    HWND combo = Ctl(L"ComboBox", L"", CBS_DROPDOWNLIST, 10, 60, 100, 120, 602);
    // The entries give the list some content before its dropped-down rectangle is measured.
    for (int i = 0; i < 3; ++i) SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"entry"));
    RECT dropped{};
    SendMessageW(combo, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
    // The message reports screen coordinates, while the children are placed in the parent's client
    // area. A RECT is mapped as two points.
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&dropped), 2);
    ASSERT_EQ(UTL_ScaleChildrenForDpi(parent, dx, dy), 1);
    // The label went from 10, 20, 110, 40 to 15, 30, 165, 60: position and size are both scaled.
    const RECT l = InParent(label);
    EXPECT_EQ(l.left, 15);
    EXPECT_EQ(l.top, 30);
    EXPECT_EQ(l.right, 165);
    EXPECT_EQ(l.bottom, 60);
    // The combo box is scaled by its rectangle with the list dropped down.
    const RECT c = InParent(combo);
    EXPECT_EQ(c.left, MulDiv(dropped.left, 3, 2));
    EXPECT_EQ(c.top, MulDiv(dropped.top, 3, 2));
    EXPECT_EQ(c.right, MulDiv(dropped.right, 3, 2));
    RECT after{};
    SendMessageW(combo, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&after));
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&after), 2);
    // Only a lower bound is checked for the dropped list's bottom edge; the other three edges must
    // match exactly.
    EXPECT_GE(after.bottom, MulDiv(dropped.bottom, 3, 2));
    EXPECT_EQ(UTL_ScaleChildrenForDpi(nullptr, 144, 144), 0);

    // The screen itself reports 96 dpi: scaling to it changes nothing.
    double sx = 0, sy = 0;
    UTL_GetScreenScale(&sx, &sy);
    EXPECT_EQ(sx, 1.0);
    EXPECT_EQ(sy, 1.0);
    UTL_GetScreenScale(nullptr, nullptr);
    RECT client{};
    GetClientRect(parent, &client);
    // The factor is now 96/96, so the client width stays and the label remains at 15 rather than
    // moving on to 22.
    ASSERT_EQ(UTL_ScaleDialogToDpi(parent), 1);
    RECT client2{};
    GetClientRect(parent, &client2);
    EXPECT_EQ(client2.right, client.right);
    EXPECT_EQ(InParent(label).left, 15);
    EXPECT_EQ(UTL_ScaleChildrenToDpi(nullptr), 0);
    EXPECT_EQ(UTL_ScaleDialogToDpi(nullptr), 0);
    double ds = 0;
    EXPECT_NE(UTL_GetDisplayScale(&ds, nullptr), 0);
    EXPECT_EQ(ds, 1.0);
}

TEST_F(PlacementTest, CentresOnTheMonitorAndSizesByClientArea) {
    // The size asked for is that of the client area, so the outer window must come out larger by
    // the frame widths on each side, as checked below.
    ASSERT_EQ(UTL_SetClientSize(parent, 300, 200), 1);
    RECT c{};
    GetClientRect(parent, &c);
    EXPECT_EQ(c.right, 300);
    EXPECT_EQ(c.bottom, 200);
    RECT frame{};
    UTL_GetFrameWidths(parent, &frame);
    RECT w{};
    GetWindowRect(parent, &w);
    EXPECT_EQ(w.right - w.left, 300 + frame.left + frame.right);
    EXPECT_EQ(w.bottom - w.top, 200 + frame.top + frame.bottom);

    HMONITOR m = MonitorFromWindow(parent, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    ASSERT_TRUE(GetMonitorInfoW(m, &mi));
    // Centring is measured against the whole monitor and not against the work area.
    const RECT& area = mi.rcMonitor;
    // The expected position uses the same integer division, so an odd remainder puts the extra
    // pixel on the right or at the bottom.
    auto centred = [&](HWND h) {
        RECT r{};
        GetWindowRect(h, &r);
        EXPECT_EQ(r.left, area.left + (area.right - area.left - (r.right - r.left)) / 2);
        EXPECT_EQ(r.top, area.top + (area.bottom - area.top - (r.bottom - r.top)) / 2);
    };
    EXPECT_NE(UTL_CenterOnMonitor(parent), 0);
    centred(parent);
    // Wholly off every monitor: centred on the primary desktop.
    SetWindowPos(parent, nullptr, -5000, -5000, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    EXPECT_NE(UTL_CenterOnMonitor(parent), 0);
    centred(parent);
    // A handle that is no window gives 0.
    EXPECT_EQ(UTL_CenterOnMonitor(reinterpret_cast<HWND>(INVALID_HANDLE_VALUE)), 0);

    // A child centred on its parent's window rectangle.
    HWND child = Ctl(L"Static", L"", 0, 0, 0, 40, 20, 610);
    EXPECT_NE(UTL_CenterOnParent(child), 0);
    RECT pr{}, cr{};
    GetWindowRect(parent, &pr);
    GetWindowRect(child, &cr);
    // Both rectangles are in screen coordinates and the parent's one includes its frame, so the
    // child is centred on the outer window and not on the client area.
    EXPECT_EQ(cr.left, pr.left + (pr.right - pr.left - 40) / 2);
    EXPECT_EQ(cr.top, pr.top + (pr.bottom - pr.top - 20) / 2);
    // Given the top-level test window itself, the function centres it on the monitor instead.
    EXPECT_NE(UTL_CenterOnParent(parent), 0);
    centred(parent);

    // A window whose corner lies on the second monitor is centred there.
    ASSERT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
    // The first monitor is 1024 wide, so x = 1100 lies 76 pixels into the second one.
    SetWindowPos(parent, nullptr, 1100, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    MONITORINFO right{};
    right.cbSize = sizeof right;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint(POINT{1100, 50}, MONITOR_DEFAULTTONULL), &right));
    EXPECT_EQ(right.rcMonitor.left, 1024);
    EXPECT_NE(UTL_CenterOnMonitor(parent), 0);
    GetWindowRect(parent, &w);
    // The second monitor is 800 by 600 and starts at 1024. An outer width of 310, for example,
    // would give 1024 + 490 / 2 = 1269.
    EXPECT_EQ(w.left, 1024 + (800 - (w.right - w.left)) / 2);
    EXPECT_EQ(w.top, (600 - (w.bottom - w.top)) / 2);
    EXPECT_EQ(UTL_IsScreenNarrow(5000), 0);  // the desktop is wider than tall
}

TEST_F(PlacementTest, MovesResizesAndConvertsRectangles) {
    HWND a = Ctl(L"Static", L"", 0, 20, 30, 100, 40, 620);
    // The move is relative: 20 + 5 gives 25 and 30 - 10 gives 20, with the size unchanged.
    ASSERT_EQ(UTL_MoveBy(a, 5, -10), 1);
    RECT r = InParent(a);
    EXPECT_EQ(r.left, 25);
    EXPECT_EQ(r.top, 20);
    EXPECT_EQ(r.right - r.left, 100);
    // The first pair shifts the corner and the second changes the size: 25, 20 becomes 20, 30 and
    // 100 by 40 becomes 120 by 30.
    EXPECT_NE(UTL_MoveResizeBy(a, -5, 10, 20, -10), 0);
    r = InParent(a);
    EXPECT_EQ(r.left, 20);
    EXPECT_EQ(r.top, 30);
    EXPECT_EQ(r.right - r.left, 120);
    EXPECT_EQ(r.bottom - r.top, 30);
    EXPECT_EQ(UTL_MoveBy(nullptr, 1, 1), 0);

    RECT rc{};
    ASSERT_EQ(UTL_GetChildRect(parent, a, &rc), 1);
    EXPECT_EQ(rc.left, 20);
    EXPECT_EQ(rc.top, 30);
    // A null rectangle still counts as success here, unlike in the two conversion functions below.
    EXPECT_EQ(UTL_GetChildRect(parent, a, nullptr), 1);
    // Going to the screen and back must return the same rectangle, wherever the parent stands.
    RECT round = rc;
    ASSERT_EQ(UTL_ClientToScreenRect(parent, &round), 1);
    ASSERT_EQ(UTL_ScreenToClientRect(parent, &round), 1);
    EXPECT_EQ(round.left, rc.left);
    EXPECT_EQ(round.bottom, rc.bottom);
    EXPECT_EQ(UTL_ScreenToClientRect(nullptr, &round), 0);
    EXPECT_EQ(UTL_ClientToScreenRect(parent, nullptr), 0);

    // Same margin on the right as on the left, inside the reference.
    HWND b = Ctl(L"Static", L"", 0, 30, 100, 50, 20, 621);
    ASSERT_EQ(UTL_FitWidthToParent(parent, b), 1);
    RECT pr{}, br{};
    GetWindowRect(parent, &pr);
    GetWindowRect(b, &br);
    // Both margins are measured from the outer window edges, so the parent's frame counts as part
    // of them.
    EXPECT_EQ(br.left - pr.left, pr.right - br.right);
    EXPECT_EQ(UTL_FitWidthToParent(nullptr, b), 0);

    HWND button = Ctl(L"Button", L"Go", BS_PUSHBUTTON, 10, 150, 60, 24, 622);
    // Older notes are dropped so that exactly one command is expected afterwards.
    ctest::Notes().clear();
    UTL_SendCommand(parent, 622);
    ASSERT_EQ(ctest::Notes().size(), 1u);
    // The message looks like a real button click: the id in the low word, notification code 0 in
    // the high word, and the button's handle in lParam.
    EXPECT_EQ(ctest::Notes()[0].wParam, MAKEWPARAM(622, 0));
    EXPECT_EQ(reinterpret_cast<HWND>(ctest::Notes()[0].lParam), button);
}

TEST_F(PlacementTest, MeasuresTextsWithTheWindowsFont) {
    HWND label = Ctl(L"Static", L"ab\ncdef", 0, 10, 10, 200, 60, 630);
    // A negative height asks for a character height of 20 pixels instead of a cell height.
    HFONT font = CreateFontW(-20, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"DejaVu Sans");
    SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // The expected numbers come from Qt's metrics for the same font, so the test does not depend
    // on fixed pixel widths.
    const QFontMetrics fm(PLT_GetQtFont(font));
    int out[2] = {};
    ASSERT_EQ(UTL_MeasureWindowText(label, out), 1);
    // The width is that of the longest line, here the second, and the height is the line count
    // times the line height.
    EXPECT_EQ(out[0], fm.horizontalAdvance(QStringLiteral("cdef")));
    EXPECT_EQ(out[1], 2 * fm.height());
    ASSERT_EQ(UTL_MeasureText(label, L"ab\n", out), 1);  // the empty last line counts
    EXPECT_EQ(out[0], fm.horizontalAdvance(QStringLiteral("ab")));
    EXPECT_EQ(out[1], 2 * fm.height());
    EXPECT_EQ(UTL_MeasureText(label, nullptr, out), 0);
    EXPECT_EQ(UTL_MeasureText(label, L"x", nullptr), 0);

    // The width helpers use the DC's default font, not the window's.
    const int w = UTL_GetTextWidth(label, L"abcdef", -1);
    EXPECT_GT(w, 0);
    // A length of 3 measures only the first three characters, while -1 measures the whole string.
    EXPECT_LT(UTL_GetTextWidth(label, L"abcdef", 3), w);
    EXPECT_EQ(UTL_GetTextWidth(nullptr, L"abc", -1), 0);
    // The margin of 4 adds 16 pixels to the text width, and the larger of this sum and the given
    // minimum is returned. With a minimum of w + 100 the minimum wins.
    EXPECT_EQ(UTL_FitTextWidth(label, L"abcdef", 0, 4), w + 16);
    EXPECT_EQ(UTL_FitTextWidth(label, L"abcdef", w + 100, 4), w + 100);
    // Without a window the result is 0, not the negative minimum.
    EXPECT_EQ(UTL_FitTextWidth(nullptr, L"abcdef", -5, 4), 0);
    // Text with a space can be split, so half its width is enough, plus 2. The text without a
    // space in the next check needs its full width.
    EXPECT_EQ(UTL_FitWrappedTextWidth(label, L"abc def", 0, 2, 2), 2 + UTL_GetTextWidth(label, L"abc def", -1) / 2);
    EXPECT_EQ(UTL_FitWrappedTextWidth(label, L"abcdef", 0, 2, 2), 2 + w);
    uitest::Shot(parent, "measured_label");
    // The label goes first because it still uses the font, which the test owns and must delete
    // itself.
    DestroyWindow(label);
    DeleteObject(font);
}

}  // namespace
