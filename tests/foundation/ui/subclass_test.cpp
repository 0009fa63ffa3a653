// Subclassing by property name, the read-only edit under real keys and the
// tab-stop search inside a page.
#include <QApplication>
#include <QClipboard>

#include "foundation/ui/subclass.h"
#include "foundation/ui/valid_edit.h"
#include "platform/core/winerror.h"
#include "ui_test_support.h"

namespace {

std::vector<UINT> g_seen;

// Notes each message and passes it on. The previous procedure is looked up under
// g_utlSubclassName, so this one must be installed under that very name; under another name the
// lookup would not find it.
LRESULT CALLBACK Recording(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    g_seen.push_back(msg);
    WNDPROC prev = reinterpret_cast<WNDPROC>(GetPropW(hwnd, g_utlSubclassName));
    return CallWindowProcW(prev, hwnd, msg, wParam, lParam);
}

class SubclassTest : public uitest::UiTest {};

TEST_F(SubclassTest, ReadOnlyEditCopiesButRefusesEveryChange) {
    HWND e = Edit(301, 10, 10, WS_TABSTOP, L"abcdef");
    ASSERT_EQ(UTL_SetReadOnlyEdit(e), 0);
    EXPECT_EQ(UTL_IsReadOnlyEdit(e), 1);
    SetFocus(e);
    Pump();
    Caret(e, 0);
    // With the caret at the start, both the typed letters and Delete would change an editable
    // field.
    Type(e, "xy");
    Key(e, Qt::Key_Delete);
    EXPECT_EQ(Text(e), L"abcdef");
    // The arrows still move the caret and the selection.
    Key(e, Qt::Key_Right);
    Key(e, Qt::Key_Right);
    DWORD s = 0, en = 0;
    SendMessageW(e, EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&en));
    // Two steps right from 0 give 2. Equal start and end mean that there is no selection.
    EXPECT_EQ(s, 2u);
    EXPECT_EQ(en, 2u);
    SendMessageW(e, EM_SETSEL, 1, 3);
    // A known clipboard text first makes sure that "bc" was really put there by the copy.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    Held(e, Qt::Key_Control, Qt::ControlModifier, Qt::Key_C);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("bc"));
    // Characters 1 and 2 are still selected, so a cut that got through would remove them and a
    // paste would replace them.
    Held(e, Qt::Key_Control, Qt::ControlModifier, Qt::Key_X);
    Held(e, Qt::Key_Control, Qt::ControlModifier, Qt::Key_V);
    EXPECT_EQ(Text(e), L"abcdef");
    // The same two shortcuts are sent once more through Key with the modifier given, a second way
    // for them to reach the control.
    Key(e, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(Text(e), L"abcdef");
    Key(e, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Text(e), L"abcdef");
    Key(e, Qt::Key_Backspace);
    EXPECT_EQ(Text(e), L"abcdef");
    uitest::Shot(parent, "read_only_edit");

    // Removing restores an editable field; removing again changes nothing.
    ASSERT_EQ(UTL_ClearReadOnlyEdit(e), 0);
    EXPECT_EQ(UTL_ClearReadOnlyEdit(e), 0);
    EXPECT_EQ(UTL_IsReadOnlyEdit(e), 0);
    // The caret goes behind the sixth character, so the typed letter is appended.
    SendMessageW(e, EM_SETSEL, 6, 6);
    Type(e, "g");
    EXPECT_EQ(Text(e), L"abcdefg");
    EXPECT_EQ(UTL_SetReadOnlyEdit(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(UTL_ClearReadOnlyEdit(nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(SubclassTest, SubclassesChainByNameAndUndoInReverse) {
    HWND e = Edit(310);
    const LONG_PTR original = GetWindowLongPtrW(e, GWLP_WNDPROC);
    EXPECT_EQ(UTL_SubclassWindow(nullptr, L"X", Recording), ERROR_INVALID_HANDLE);
    // A missing name is reported with the same error as a missing window.
    EXPECT_EQ(UTL_SubclassWindow(e, nullptr, Recording), ERROR_INVALID_HANDLE);
    ASSERT_EQ(UTL_SubclassWindow(e, g_utlSubclassName, Recording), 0);
    // This second subclass sits on top of Recording. The two come off below in reverse order, so
    // each removal puts back the procedure found at its installation and the original one is left
    // at the end.
    ASSERT_EQ(UTL_SetUpDownSubclass(e), 0);
    EXPECT_EQ(UTL_HasWindowProp(e, L"UPDOWN"), 1);
    // Clearing the record means that only messages from setting the text count. Finding some shows
    // that the upper subclass still passes messages down to Recording.
    g_seen.clear();
    SetWindowTextW(e, L"12");
    EXPECT_EQ(Text(e), L"12");
    EXPECT_FALSE(g_seen.empty());
    ASSERT_EQ(UTL_ClearUpDownSubclass(e), 0);
    ASSERT_EQ(UTL_UnsubclassWindow(e, g_utlSubclassName), 0);
    EXPECT_EQ(GetWindowLongPtrW(e, GWLP_WNDPROC), original);
    // Removing a name that was never installed is no error and must leave the window procedure
    // alone.
    EXPECT_EQ(UTL_UnsubclassWindow(e, L"NOTHERE"), 0);
    EXPECT_EQ(GetWindowLongPtrW(e, GWLP_WNDPROC), original);

    // The template procedure takes itself off when its window goes.
    ASSERT_EQ(UTL_SubclassWindow(e, g_utlSubclassName, UTL_SubclassTemplateProc), 0);
    ASSERT_EQ(UTL_SetGroupBoxSubclass(e), 0);
    EXPECT_EQ(UTL_FillButtonFace(e), 1);
    HDC dc = GetDC(e);
    EXPECT_EQ(GetPixel(dc, 1, 1), GetSysColor(COLOR_BTNFACE));
    ReleaseDC(e, dc);
    DestroyWindow(e);
    Pump();
    EXPECT_FALSE(IsWindow(e));
}

TEST_F(SubclassTest, TabMovesWithinThePageAndWrapsAtItsEnd) {
    // A page: a child window holding three fields; the middle one disabled.
    HWND page = Ctl(L"WTestPlain", L"", 0, 10, 10, 380, 200, 400);
    auto make = [&](int id, int y) {
        HWND h = CreateWindowExW(WS_EX_CLIENTEDGE, L"Edit", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL,
                                 10, y, 100, 22, page, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr,
                                 nullptr);
        EXPECT_NE(h, nullptr);
        return h;
    };
    HWND a = make(401, 10);
    HWND b = make(402, 40);
    HWND c = make(403, 70);
    HWND label = CreateWindowExW(0, L"Static", L"x", WS_CHILD | WS_VISIBLE, 10, 100, 50, 16, page, nullptr, nullptr,
                                 nullptr);
    EnableWindow(b, FALSE);
    // The Tab presses below go to a, which has validation, and to c, which is read-only, so both
    // kinds of field are covered.
    ASSERT_EQ(UTL_SetValidation(a, 0x00010000u), 0);
    ASSERT_EQ(UTL_SetReadOnlyEdit(c), 0);
    // The field b comes next in order but is disabled, so the search passes over it.
    EXPECT_EQ(UTL_FindTabStop(a, GW_HWNDNEXT), c);
    EXPECT_EQ(UTL_FindTabStop(c, GW_HWNDNEXT), a);  // wraps past the label
    EXPECT_EQ(UTL_FindTabStop(a, GW_HWNDPREV), c);
    // The search may start from a window that is no tab stop itself.
    EXPECT_EQ(UTL_FindTabStop(label, GW_HWNDNEXT), a);
    EXPECT_EQ(UTL_FindTabStop(nullptr, GW_HWNDNEXT), nullptr);

    SetFocus(a);
    Pump();
    Key(a, Qt::Key_Tab);
    EXPECT_EQ(GetFocus(), c);
    Key(c, Qt::Key_Tab);
    EXPECT_EQ(GetFocus(), a);
    // With only two usable fields, Tab and Shift+Tab both lead to the other one; going back from a
    // has to wrap to c.
    Held(a, Qt::Key_Shift, Qt::ShiftModifier, Qt::Key_Tab);
    EXPECT_EQ(GetFocus(), c);
    Held(c, Qt::Key_Shift, Qt::ShiftModifier, Qt::Key_Tab);
    EXPECT_EQ(GetFocus(), a);

    // A panel beside the page takes the focus before the wrap.
    HWND panel = CreateWindowExW(WS_EX_CONTROLPARENT, L"WTestPlain", L"", WS_CHILD | WS_VISIBLE, 10, 220, 100, 40,
                                 parent, nullptr, nullptr, nullptr);
    // Going forward from c now leaves the page for the panel, while going backward from c still
    // finds a inside the page.
    EXPECT_EQ(UTL_FindTabStop(c, GW_HWNDNEXT), panel);
    EXPECT_EQ(UTL_FindTabStop(c, GW_HWNDPREV), a);
}

}  // namespace
