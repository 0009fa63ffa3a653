// Proportional re-layout, id ranges, rich-edit files, doubles through
// messages, tab bounds, icon items and the folder browser.
#include <QFileDialog>

#include <cmath>

#include "foundation/ui/layout.h"
#include "foundation/ui/placement.h"
#include "platform/gui/dialog_driver.h"
#include "platform/gui/richedit.h"
#include "support/test_support.h"
#include "ui_test_support.h"

namespace {

class LayoutTest : public uitest::UiTest {};

TEST_F(LayoutTest, CapturedLayoutFollowsTheClientSize) {
    HWND a = Ctl(L"Static", L"a", 0, 10, 20, 100, 30, 801);
    HWND b = Ctl(L"Edit", L"b", 0, 150, 60, 80, 22, 802);
    RECT client{};
    // The client size at capture time is the reference: applying the layout at this same size must
    // give back the original rectangles, such as a right edge of 150 + 80 = 230 for b.
    GetClientRect(parent, &client);
    GuiLayout layout{};
    ASSERT_EQ(GUI_CaptureLayout(parent, &layout), 1);
    EXPECT_EQ(LST_Count(layout.children), 2u);
    ASSERT_EQ(GUI_ApplyLayout(&layout, client.right, client.bottom), 1);
    EXPECT_EQ(InParent(a).left, 10);
    EXPECT_EQ(InParent(b).right, 230);
    // Twice the width: left edges and widths double, heights stay.
    ASSERT_EQ(GUI_ApplyLayout(&layout, 2 * client.right, client.bottom), 1);
    EXPECT_EQ(InParent(a).left, 20);
    EXPECT_EQ(InParent(a).right - InParent(a).left, 200);
    EXPECT_EQ(InParent(b).left, 300);
    EXPECT_EQ(InParent(b).bottom - InParent(b).top, 22);
    // Every apply starts from the capture: no rounding builds up.
    for (int i = 0; i < 5; ++i) GUI_ApplyLayout(&layout, client.right * 3 / 7, client.bottom * 5 / 9);
    ASSERT_EQ(GUI_ApplyLayout(&layout, client.right, client.bottom), 1);
    EXPECT_EQ(InParent(b).left, 150);
    EXPECT_EQ(InParent(b).top, 60);
    ASSERT_EQ(GUI_FreeLayout(&layout), 1);
    // The list pointer is cleared as well, so the structure does not keep pointing at freed
    // children.
    EXPECT_EQ(layout.children, nullptr);
    EXPECT_EQ(GUI_CaptureLayout(nullptr, &layout), 0);
    EXPECT_EQ(GUI_CaptureLayout(parent, nullptr), 0);
    EXPECT_EQ(GUI_ApplyLayout(nullptr, 1, 1), 0);
    EXPECT_EQ(GUI_FreeLayout(nullptr), 0);
}

TEST_F(LayoutTest, IdRangesReachBothEndsOnly) {
    std::vector<HWND> made;
    // The ids 19999 and 20102 lie one step outside the range used below, while 20000 and 20101 are
    // its ends, so an off-by-one at either end shows up.
    for (int id : {19999, 20000, 20050, 20101, 20102}) made.push_back(Ctl(L"Button", L"x", 0, 0, 0, 10, 10, id));
    // Both ends travel in one LPARAM, the first id in the low word and the last in the high word,
    // so each id has to fit in 16 bits.
    EnumChildWindows(parent, GUI_DisableChildInRange, MAKELPARAM(20000, 20101));
    EXPECT_TRUE(IsWindowEnabled(made[0]));
    EXPECT_FALSE(IsWindowEnabled(made[1]));
    EXPECT_FALSE(IsWindowEnabled(made[3]));
    EXPECT_TRUE(IsWindowEnabled(made[4]));
    EnumChildWindows(parent, GUI_EnableChildInRange, MAKELPARAM(20000, 20101));
    EXPECT_TRUE(IsWindowEnabled(made[2]));
    // The callback destroys children while the enumeration is still running, and all three inside
    // the range must go, not just the first one met.
    EnumChildWindows(parent, GUI_DestroyChildInRange, MAKELPARAM(20000, 20101));
    EXPECT_TRUE(IsWindow(made[0]));
    EXPECT_FALSE(IsWindow(made[1]));
    EXPECT_FALSE(IsWindow(made[2]));
    EXPECT_FALSE(IsWindow(made[3]));
    EXPECT_TRUE(IsWindow(made[4]));
}

TEST_F(LayoutTest, RichEditSavedOverAFileAndLoadedBackKeepsTheScrollPosition) {
    ASSERT_TRUE(PLT_RegisterRichEditClass());
    // At 80 pixels high the control shows only a few of the forty lines, so there is something to
    // scroll.
    HWND re = Ctl(L"RICHEDIT", L"", ES_MULTILINE | WS_VSCROLL, 10, 10, 300, 80, 810);
    std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 ";
    for (int i = 1; i <= 40; ++i) rtf += "Line " + std::to_string(i) + "\\par ";
    rtf += "}";
    vtest::TempDir dir;
    vtest::WriteFileBytes(dir.file("in.rtf"), rtf);
    ASSERT_EQ(GUI_LoadRichEdit(re, dir.wfile(L"in.rtf").c_str()), 1);
    SendMessageW(re, EM_LINESCROLL, 0, 12);
    // The line actually reached is recorded and compared later, instead of relying on exactly 12.
    const LRESULT first = SendMessageW(re, EM_GETFIRSTVISIBLELINE, 0, 0);
    EXPECT_GT(first, 0);
    // The old file is far longer than the RTF text, so a save that did not cut it would leave a
    // tail of z characters.
    vtest::WriteFileBytes(dir.file("out.rtf"), std::string(100000, 'z'));  // replaced, not appended to
    ASSERT_EQ(GUI_SaveRichEdit(re, dir.wfile(L"out.rtf").c_str()), 1);
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("out.rtf")), rtf);
    std::string other = "{\\rtf1\\ansi ";
    for (int i = 1; i <= 40; ++i) other += "Row " + std::to_string(i) + "\\par ";
    vtest::WriteFileBytes(dir.file("other.rtf"), other + "}");
    ASSERT_EQ(GUI_LoadRichEdit(re, dir.wfile(L"other.rtf").c_str()), 1);
    wchar_t text[16] = L"";
    GetWindowTextW(re, text, 6);
    EXPECT_STREQ(text, L"Row 1");
    // The text is now a different one, yet the first visible line is the one from before the load.
    EXPECT_EQ(SendMessageW(re, EM_GETFIRSTVISIBLELINE, 0, 0), first);
    ASSERT_EQ(GUI_LoadRichEdit(re, dir.wfile(L"out.rtf").c_str()), 1);
    GetWindowTextW(re, text, 7);
    EXPECT_STREQ(text, L"Line 1");
    EXPECT_EQ(SendMessageW(re, EM_GETFIRSTVISIBLELINE, 0, 0), first);
    uitest::Shot(parent, "rich_edit");

    // Missing or unreadable files change nothing.
    EXPECT_EQ(GUI_LoadRichEdit(re, dir.wfile(L"missing.rtf").c_str()), 0);
    EXPECT_EQ(GUI_LoadRichEdit(re, dir.wpath().c_str()), 0);  // a folder
    GetWindowTextW(re, text, 7);
    EXPECT_STREQ(text, L"Line 1");
    EXPECT_EQ(GUI_SaveRichEdit(re, dir.wfile(L"no/such/folder.rtf").c_str()), 0);
    EXPECT_EQ(GUI_LoadRichEdit(nullptr, dir.wfile(L"out.rtf").c_str()), 0);
    // The lambda turns the save's 1 for success into 0 and every other result into 1 before the
    // helper sees it.
    vtest::ExpectWholeFileWriter("GUI_SaveRichEdit",
                                 [re](const wchar_t* p) { return GUI_SaveRichEdit(re, p) == 1 ? 0 : 1; });
}

// A window procedure takes no user pointer, so the received value is passed to the test through
// this global.
double g_received = 0;
LRESULT CALLBACK DoubleReceiver(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_USER + 7) {
        g_received = GUI_GetDoubleParam(lParam);
        // Returning wParam + 1 proves two things at once: 41 arrived, and the reply 42 came back
        // through the send.
        return static_cast<LRESULT>(wParam) + 1;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

TEST_F(LayoutTest, DoublesTabsMouseAndIcons) {
    HWND w = Ctl(L"Static", L"", 0, 0, 0, 10, 10, 820);
    // The new procedure does not chain to the old one; apart from the test message, everything
    // goes to DefWindowProcW.
    SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DoubleReceiver));
    // A value this small would become 0 if it were converted to an integer on the way, so it shows
    // that the whole double gets through. The comparison of the received value is exact.
    EXPECT_EQ(GUI_SendDouble(w, WM_USER + 7, 41, 2.5e-7), 42);
    EXPECT_EQ(g_received, 2.5e-7);
    // An lParam of 0 carries no double and gives NaN. NaN is unequal even to itself, so isnan is
    // needed here.
    EXPECT_TRUE(std::isnan(GUI_GetDoubleParam(0)));

    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_TAB_CLASSES};
    InitCommonControlsEx(&icc);
    HWND tab = Ctl(WC_TABCONTROLW, L"", 0, 10, 10, 300, 100, 821);
    // The rectangle starts with ones so that the zeros expected for a tab control without tabs
    // must have been written by the call.
    RECT r{1, 1, 1, 1};
    ASSERT_EQ(GUI_GetTabItemsRect(tab, &r), 1);
    // The four values OR to 0 only if each of them is 0.
    EXPECT_EQ(r.left | r.top | r.right | r.bottom, 0);
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<wchar_t*>(L"First");
    EXPECT_EQ(TabCtrl_InsertItem(tab, 0, &item), 0);
    item.pszText = const_cast<wchar_t*>(L"Second page");
    EXPECT_EQ(TabCtrl_InsertItem(tab, 1, &item), 1);
    RECT first{}, second{};
    EXPECT_TRUE(TabCtrl_GetItemRect(tab, 0, &first));
    EXPECT_TRUE(TabCtrl_GetItemRect(tab, 1, &second));
    ASSERT_EQ(GUI_GetTabItemsRect(tab, &r), 1);
    // The result spans both tabs, whichever of them lies further out on a side.
    EXPECT_EQ(r.left, std::min(first.left, second.left));
    EXPECT_EQ(r.right, std::max(first.right, second.right));

    wtest::Log().clear();
    HWND top = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 200, 150);
    // The cursor is set in screen coordinates, but WM_MOUSEMOVE carries client coordinates. The
    // expected point goes through ScreenToClient, because the frame and caption make it differ
    // from a plain 30, 40.
    SetCursorPos(130, 140);
    ASSERT_EQ(GUI_SendMouseMove(top, MK_LBUTTON), 1);
    const wtest::Seen* move = wtest::Find(top, WM_MOUSEMOVE);
    ASSERT_NE(move, nullptr);
    POINT expect{130, 140};
    ScreenToClient(top, &expect);
    EXPECT_EQ(move->wParam, static_cast<WPARAM>(MK_LBUTTON));
    EXPECT_EQ(GET_X_LPARAM(move->lParam), expect.x);
    EXPECT_EQ(GET_Y_LPARAM(move->lParam), expect.y);
    EXPECT_EQ(GUI_SendMouseMove(nullptr, 0), 0);

    HICON icon = LoadIconW(nullptr, IDI_WARNING);
    int iw = 0, ih = 0, bpp = 0;
    ASSERT_EQ(GUI_GetIconSize(icon, &iw, &ih, &bpp), 1);
    EXPECT_EQ(iw, 32);
    EXPECT_EQ(ih, 32);
    EXPECT_GE(bpp, 24);
    EXPECT_EQ(GUI_GetIconSize(nullptr, &iw, &ih, &bpp), 0);

    // An icon item drawn into a bitmap: background, icon at the top centre.
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, 60, 40);
    HGDIOBJ old = SelectObject(mem, bmp);
    DRAWITEMSTRUCT dis{};
    dis.CtlType = ODT_LISTBOX;
    dis.itemID = 0;
    dis.hDC = mem;
    dis.rcItem = RECT{0, 0, 60, 40};
    dis.itemData = reinterpret_cast<ULONG_PTR>(icon);
    // A first argument of 0 and a missing item structure are both refused with 0.
    EXPECT_EQ(GUI_DrawIconItem(0, &dis), 0);
    EXPECT_EQ(GUI_DrawIconItem(5, nullptr), 0);
    ASSERT_EQ(GUI_DrawIconItem(5, &dis), 1);
    // A 32-pixel icon centred in 60 pixels covers columns 14 to 45 and, from the top, rows 0 to
    // 31. Pixel 1, 39 is therefore background and 30, 16 lies inside the icon.
    EXPECT_EQ(GetPixel(mem, 1, 39), GetSysColor(COLOR_WINDOW));
    EXPECT_NE(GetPixel(mem, 30, 16), GetSysColor(COLOR_WINDOW));
    // Windows uses item -1 for a list box without items; the call still reports the message as
    // handled.
    dis.itemID = static_cast<UINT>(-1);
    EXPECT_EQ(GUI_DrawIconItem(5, &dis), 1);
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
}

TEST_F(LayoutTest, FolderBrowserStartsAtAnExistingFolder) {
    vtest::TempDir dir;
    std::wstring seen;
    // The driver is set up before the browse call, because that call does not return until the
    // dialog closes. The step returns false as long as no file dialog is up.
    dtest::Drive([&seen] {
        QFileDialog* fd = dtest::Modal<QFileDialog>();
        if (!fd) return false;
        seen = fd->directory().absolutePath().toStdWString();
        // accept is protected in QFileDialog but public in QDialog; the cast makes the call
        // possible, and virtual dispatch still runs the file dialog's own version.
        static_cast<QDialog*>(fd)->accept();
        // Accepting need not close the dialog, so the step counts as done only when the dialog is
        // no longer visible.
        return !fd->isVisible();
    });
    wchar_t path[MAX_PATH] = L"";
    ASSERT_EQ(GUI_BrowseForFolder(parent, L"Data folder", dir.wpath().c_str(), path), 1);
    EXPECT_EQ(seen, dir.wpath());
    // The returned path ends with a slash that the start folder did not have.
    EXPECT_EQ(std::wstring(path), dir.wpath() + L"/");
    EXPECT_EQ(GUI_BrowseForFolder(parent, L"x", nullptr, nullptr), 0);

    // A start folder that does not exist is not asked for; cancelling gives 0.
    const std::wstring missing = dir.wfile(L"not/there");
    seen.clear();
    dtest::Drive([&seen] {
        QFileDialog* fd = dtest::Modal<QFileDialog>();
        if (!fd) return false;
        seen = fd->directory().absolutePath().toStdWString();
        fd->reject();
        return true;
    });
    // The buffer gets a known text first, which shows that cancelling leaves it untouched.
    wcscpy(path, L"kept");
    EXPECT_EQ(GUI_BrowseForFolder(parent, L"Data folder", missing.c_str(), path), 0);
    EXPECT_FALSE(seen.empty());
    EXPECT_NE(seen, missing);
    EXPECT_STREQ(path, L"kept");
}

}  // namespace
