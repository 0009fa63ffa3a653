// Menus and accelerators: the HMENU calls by position and by command,
// menus from resources, menu bars on windows, pop-ups answered through the
// hook and through the real menu, and accelerator tables.
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QToolButton>

#include <memory>
#include <vector>

#include "fixtures/platform/dialogs_res.h"
#include "platform/gui/winuser_dlg.h"
#include "test_platform_res.h"
#include "window_test_support.h"

namespace {

using wtest::GuiTest;

// Menu and command messages of the test windows.
std::vector<wtest::Seen>& Seen() {
    // One list for the whole process, shared by the window procedure and all tests. It outlives a
    // single test, which is why SetUp empties it.
    static std::vector<wtest::Seen> seen;
    return seen;
}

// Notes the listed messages before default handling and then passes every message on, so recording
// does not change what a window does.
LRESULT CALLBACK MenuWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_COMMAND:
        case WM_INITMENU:
        case WM_INITMENUPOPUP:
        case WM_SIZE:
        case WM_CHAR:
        case WM_ENTERMENULOOP:
        case WM_EXITMENULOOP:
            Seen().push_back(wtest::Seen{hwnd, msg, wParam, lParam});
            break;
        default: break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Gives the first matching message, or null. The pointer goes into the shared vector, so it must
// not be kept across a clear or across further messages, which may move the elements.
const wtest::Seen* Find(HWND hwnd, UINT msg) {
    for (const auto& s : Seen())
        if (s.hwnd == hwnd && s.msg == msg) return &s;
    return nullptr;
}

// Each comparison adds 0 or 1. Unlike Find, this shows whether a message came more than once.
int Count(HWND hwnd, UINT msg) {
    int n = 0;
    for (const auto& s : Seen()) n += s.hwnd == hwnd && s.msg == msg;
    return n;
}

std::wstring MenuText(HMENU m, UINT item, UINT flags) {
    wchar_t buf[128];
    GetMenuStringW(m, item, buf, 128, flags);
    return buf;
}

// Base of the menu tests: it makes the test resources and a window class that records its messages
// available, and starts each test with an empty record.
class MenuTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // The handle returned here is what the tests pass to LoadMenuW and LoadAcceleratorsW to
        // find their resources.
        instance_ = PLT_RegisterResources_test_platform();
        ASSERT_TRUE(wtest::RegisterOnce(L"MTestWindow", MenuWindowProc));
        // Cleared last, so nothing recorded by an earlier test is counted in this one.
        Seen().clear();
    }
    HWND Window(DWORD style, int x, int y, int cx, int cy, HWND parent = nullptr, INT_PTR id = 0) {
        return Make(style, x, y, cx, cy, parent, 0, L"MTestWindow", id);
    }
    HINSTANCE instance_ = nullptr;
};

// One bar with one submenu is edited step by step, and each step relies on the positions the one
// before has left. Calls by command are mostly made on the bar although the items sit in the
// submenu, which shows that the search goes down into it.
TEST_F(MenuTest, ItemsByPositionAndByCommand) {
    HMENU bar = CreateMenu();
    HMENU file = CreatePopupMenu();
    ASSERT_TRUE(AppendMenuW(file, MF_STRING, IDM_OPEN, L"&Open...\tCtrl+O"));
    ASSERT_TRUE(AppendMenuW(file, MF_SEPARATOR, 0, nullptr));
    ASSERT_TRUE(AppendMenuW(file, MF_STRING | MF_GRAYED, IDM_EXIT, L"E&xit"));
    ASSERT_TRUE(AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"&File"));
    EXPECT_EQ(GetMenuItemCount(file), 3);
    EXPECT_EQ(GetSubMenu(bar, 0), file);
    // An item that opens a submenu has no command, and -1 says so.
    EXPECT_EQ(GetMenuItemID(bar, 0), static_cast<UINT>(-1));
    EXPECT_EQ(GetMenuItemID(file, 2), static_cast<UINT>(IDM_EXIT));
    EXPECT_EQ(MenuText(file, 0, MF_BYPOSITION), L"&Open...\tCtrl+O");
    // By command the search reaches into submenus.
    EXPECT_EQ(MenuText(bar, IDM_EXIT, MF_BYCOMMAND), L"E&xit");

    ASSERT_TRUE(InsertMenuW(file, 1, MF_BYPOSITION | MF_STRING, IDM_SAVE, L"&Save"));
    // IDM_OPEN is found inside the submenu, and the new item goes in there, right before it. The
    // order is now Load, Open, Save, separator, Exit.
    ASSERT_TRUE(InsertMenuW(bar, IDM_OPEN, MF_BYCOMMAND | MF_STRING, IDM_LOAD, L"&Load"));
    EXPECT_EQ(GetMenuItemID(file, 0), static_cast<UINT>(IDM_LOAD));
    EXPECT_EQ(GetMenuItemID(file, 1), static_cast<UINT>(IDM_OPEN));
    EXPECT_EQ(GetMenuItemID(file, 2), static_cast<UINT>(IDM_SAVE));

    ASSERT_TRUE(ModifyMenuW(bar, IDM_SAVE, MF_BYCOMMAND | MF_STRING, IDM_SAVE, L"Save &as...\tCtrl+S"));
    EXPECT_EQ(MenuText(file, 2, MF_BYPOSITION), L"Save &as...\tCtrl+S");

    // The answer is the state before the call: first unchecked, then the check just set, and -1
    // where no item has the command.
    EXPECT_EQ(CheckMenuItem(bar, IDM_OPEN, MF_BYCOMMAND | MF_CHECKED), static_cast<DWORD>(MF_UNCHECKED));
    EXPECT_EQ(CheckMenuItem(file, 1, MF_BYPOSITION | MF_UNCHECKED), static_cast<DWORD>(MF_CHECKED));
    EXPECT_EQ(CheckMenuItem(file, 99999, MF_BYCOMMAND), static_cast<DWORD>(-1));
    // The former state is returned here too: Exit was added grayed, Load was enabled.
    EXPECT_EQ(EnableMenuItem(bar, IDM_EXIT, MF_BYCOMMAND | MF_ENABLED), MF_GRAYED);
    EXPECT_EQ(EnableMenuItem(file, 0, MF_BYPOSITION | MF_GRAYED), MF_ENABLED);
    EXPECT_EQ(GetMenuState(file, IDM_LOAD, MF_BYCOMMAND) & MF_GRAYED, static_cast<UINT>(MF_GRAYED));
    EXPECT_EQ(GetMenuState(file, 3, MF_BYPOSITION) & MF_SEPARATOR, static_cast<UINT>(MF_SEPARATOR));
    // For an item with a submenu the high byte of the low word holds the number of its items, here
    // 5.
    EXPECT_EQ(GetMenuState(bar, 0, MF_BYPOSITION), static_cast<UINT>(MF_POPUP | (5u << 8)));

    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STRING | MIIM_ID | MIIM_STATE;
    wchar_t buf[64];
    info.dwTypeData = buf;
    // On a read, cch is the room in the buffer that dwTypeData points to.
    info.cch = 64;
    ASSERT_TRUE(GetMenuItemInfoW(file, 1, TRUE, &info));
    EXPECT_EQ(info.wID, static_cast<UINT>(IDM_OPEN));
    EXPECT_STREQ(buf, L"&Open...\tCtrl+O");
    // The mask now leaves out the ID, so the item keeps its command while text and state are
    // replaced.
    info.fMask = MIIM_STRING | MIIM_STATE;
    info.dwTypeData = const_cast<LPWSTR>(L"&Ouvrir...\tCtrl+O");
    info.fState = MFS_CHECKED;
    ASSERT_TRUE(SetMenuItemInfoW(bar, IDM_OPEN, FALSE, &info));
    EXPECT_EQ(MenuText(file, 1, MF_BYPOSITION), L"&Ouvrir...\tCtrl+O");
    EXPECT_TRUE(GetMenuState(file, 1, MF_BYPOSITION) & MF_CHECKED);

    MENUITEMINFOW ins{};
    ins.cbSize = sizeof ins;
    ins.fMask = MIIM_STRING | MIIM_ID | MIIM_FTYPE;
    ins.fType = MFT_STRING;
    ins.wID = IDM_GRID;
    ins.dwTypeData = const_cast<LPWSTR>(L"&Grid");
    // TRUE makes the 0 a position. All other items move down by one, so Load is now at 1.
    ASSERT_TRUE(InsertMenuItemW(file, 0, TRUE, &ins));
    EXPECT_EQ(GetMenuItemID(file, 0), static_cast<UINT>(IDM_GRID));
    // Positions 0 to 2 form the group, and 1 is the one to check.
    ASSERT_TRUE(CheckMenuRadioItem(file, 0, 2, 1, MF_BYPOSITION));
    EXPECT_TRUE(GetMenuState(file, 1, MF_BYPOSITION) & MF_CHECKED);
    EXPECT_FALSE(GetMenuState(file, 0, MF_BYPOSITION) & MF_CHECKED);

    // Grid goes by command and then Load by position 0, which leaves Open as the first item.
    ASSERT_TRUE(DeleteMenu(bar, IDM_GRID, MF_BYCOMMAND));
    ASSERT_TRUE(DeleteMenu(file, 0, MF_BYPOSITION));
    EXPECT_EQ(GetMenuItemID(file, 0), static_cast<UINT>(IDM_OPEN));
    EXPECT_FALSE(DeleteMenu(file, 99999, MF_BYCOMMAND));
    // RemoveMenu keeps the submenu, DeleteMenu destroys it.
    ASSERT_TRUE(RemoveMenu(bar, 0, MF_BYPOSITION));
    EXPECT_TRUE(IsMenu(file));
    // The submenu survived its removal and can be attached again, this time to be destroyed along
    // with its item.
    ASSERT_TRUE(AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"&File"));
    ASSERT_TRUE(DeleteMenu(bar, 0, MF_BYPOSITION));
    EXPECT_FALSE(IsMenu(file));
    EXPECT_TRUE(DestroyMenu(bar));
    EXPECT_FALSE(IsMenu(bar));
}

// The expected counts, texts and states are those of the menu resources, so a change to the
// resource script has to be followed here.
TEST_F(MenuTest, MenusLoadFromResources) {
    HMENU bar = LoadMenuW(instance_, MAKEINTRESOURCEW(IDR_MAIN_MENU));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(GetMenuItemCount(bar), 3);
    EXPECT_EQ(MenuText(bar, 0, MF_BYPOSITION), L"&File");
    HMENU file = GetSubMenu(bar, 0);
    EXPECT_EQ(GetMenuItemCount(file), 4);
    EXPECT_EQ(MenuText(file, IDM_OPEN, MF_BYCOMMAND), L"&Open...\tCtrl+O");
    EXPECT_TRUE(GetMenuState(bar, IDM_SAVE, MF_BYCOMMAND) & MF_GRAYED);
    EXPECT_TRUE(GetMenuState(file, 2, MF_BYPOSITION) & MF_SEPARATOR);
    EXPECT_TRUE(GetMenuState(bar, IDM_GRID, MF_BYCOMMAND) & MF_CHECKED);
    // Submenus nest: the second item of the third menu opens a menu of its own.
    HMENU zoom = GetSubMenu(GetSubMenu(bar, 2), 1);
    ASSERT_NE(zoom, nullptr);
    EXPECT_EQ(GetMenuItemID(zoom, 1), static_cast<UINT>(IDM_ZOOM_OUT));
    DestroyMenu(bar);

    HMENU pop = LoadMenuW(instance_, MAKEINTRESOURCEW(IDR_POPUP));
    ASSERT_NE(pop, nullptr);
    // The loaded menu is only a holder, and the pop-up proper is its first submenu.
    HMENU context = GetSubMenu(pop, 0);
    EXPECT_EQ(GetMenuDefaultItem(context, FALSE, 0), static_cast<UINT>(IDM_COPY));
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STATE;
    ASSERT_TRUE(GetMenuItemInfoW(context, 2, TRUE, &info));
    // The radio mark is part of the item's type while the check itself is part of its state, so
    // both fields are asked for.
    EXPECT_TRUE(info.fType & MFT_RADIOCHECK);
    EXPECT_TRUE(info.fState & MFS_CHECKED);
    DestroyMenu(pop);
    // An unknown resource id gives null, not an empty menu.
    EXPECT_EQ(LoadMenuW(instance_, MAKEINTRESOURCEW(9999)), nullptr);
}

TEST_F(MenuTest, MenuBarTakesItsHeightFromTheClientArea) {
    HWND w = Window(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 60, 400, 300);
    RECT before;
    GetClientRect(w, &before);
    HMENU bar = LoadMenuW(instance_, MAKEINTRESOURCEW(IDR_MAIN_MENU));
    ASSERT_TRUE(SetMenu(w, bar));
    EXPECT_EQ(GetMenu(w), bar);
    RECT after;
    GetClientRect(w, &after);
    // A client rectangle starts at 0, so its bottom is its height, and the bar takes exactly
    // SM_CYMENU of it.
    EXPECT_EQ(after.bottom, before.bottom - GetSystemMetrics(SM_CYMENU));
    EXPECT_EQ(Count(w, WM_SIZE), 2);  // creation, then the menu
    auto* qbar = W(w)->findChild<QMenuBar*>();
    ASSERT_NE(qbar, nullptr);
    ASSERT_EQ(qbar->actions().size(), 3);
    EXPECT_EQ(qbar->actions()[0]->text(), QStringLiteral("&File"));
    // Shortcut texts stay in their column after the tab; the items are
    // there when the menu opens.
    QMenu* fileMenu = qbar->actions()[0]->menu();
    ASSERT_NE(fileMenu, nullptr);
    // The menu is really opened here, because its items are looked at next and are only there once
    // it opens.
    fileMenu->popup(W(w)->mapToGlobal(QPoint(10, 10)));
    ASSERT_GE(fileMenu->actions().size(), 2);
    EXPECT_EQ(fileMenu->actions()[0]->text(), QStringLiteral("&Open...\tCtrl+O"));
    EXPECT_FALSE(fileMenu->actions()[1]->isEnabled());
    fileMenu->hide();
    // Changes show after DrawMenuBar.
    ModifyMenuW(bar, 1, MF_BYPOSITION | MF_POPUP, reinterpret_cast<UINT_PTR>(GetSubMenu(bar, 1)), L"&Methods");
    DrawMenuBar(w);
    EXPECT_EQ(qbar->actions()[1]->text(), QStringLiteral("&Methods"));
    // A window without a menu gets its full client area back.
    SetMenu(w, nullptr);
    GetClientRect(w, &after);
    EXPECT_EQ(after.bottom, before.bottom);
    // The menu was taken off the window above, so destroying it is left to the test.
    DestroyMenu(bar);
    HMENU spare = CreateMenu();
    // A child window cannot have a menu bar, so the call fails and the spare menu still has to be
    // destroyed by hand.
    EXPECT_FALSE(SetMenu(Window(WS_CHILD, 0, 0, 10, 10, w), spare));
    DestroyMenu(spare);
}

// The extension button of a menu bar too narrow for its menus reads its
// icon only when it is first shown; it must be Fusion's icon all the same.
TEST_F(MenuTest, ANarrowMenuBarShowsFusionsExtensionIcon) {
    HWND w = Window(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 60, 400, 300);
    HMENU bar = CreateMenu();
    // Twelve long titles do not fit into a window 400 wide, which forces the extension button to
    // appear.
    for (int i = 0; i < 12; ++i) AppendMenuW(bar, MF_STRING, 100 + i, L"&Measurements");
    ASSERT_TRUE(SetMenu(w, bar));
    auto* qbar = W(w)->findChild<QMenuBar*>();
    ASSERT_NE(qbar, nullptr);
    QToolButton* extension = nullptr;
    ASSERT_TRUE(wtest::RunUntil([&] {
        // The bar is searched again on each try, since the button becomes visible only after
        // layout has run.
        for (auto* b : qbar->findChildren<QToolButton*>())
            if (b->isVisible()) extension = b;
        return extension != nullptr;
    }));
    // A separate Fusion style supplies the icon to compare with. The factory hands over ownership,
    // hence the unique_ptr.
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    const QIcon want = fusion->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton);
    const QIcon got = extension->icon();
    EXPECT_FALSE(got.isNull());
    EXPECT_EQ(got.availableSizes(), want.availableSizes());
    // Icons are compared by their pixels at three sizes, since two QIcon objects cannot be
    // compared directly.
    for (int side : {8, 16, 24})
        EXPECT_EQ(got.pixmap(side, side).toImage(), want.pixmap(side, side).toImage()) << side;
    EXPECT_EQ(plt_gui::StyleName(QApplication::style()), QStringLiteral("fusion"));
    SetMenu(w, nullptr);
    DestroyMenu(bar);
}

// The command the hook reports as chosen; 0 means that nothing was.
UINT g_hookAnswer = 0;
// The menu the hook was last called with, so a test can check that the right one was tracked.
HMENU g_hookMenu = nullptr;
// Takes the user's place: its return value counts as the choice, and the position, flags and
// window are ignored.
UINT CALLBACK AnswerPopup(HMENU menu, UINT, int, int, HWND) {
    g_hookMenu = menu;
    return g_hookAnswer;
}

TEST_F(MenuTest, PopupMenusAnswerThroughTheHook) {
    HWND w = Window(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 60, 300, 200);
    HMENU pop = LoadMenuW(instance_, MAKEINTRESOURCEW(IDR_POPUP));
    HMENU context = GetSubMenu(pop, 0);
    // The hook stays set until it is replaced, so the test has to reset it at its end, or later
    // pop-ups would be answered by it as well.
    PLT_SetPopupMenuHook(AnswerPopup);
    g_hookAnswer = IDM_COPY;
    EXPECT_EQ(TrackPopupMenu(context, TPM_RETURNCMD | TPM_RIGHTBUTTON, 100, 100, 0, w, nullptr),
              static_cast<BOOL>(IDM_COPY));
    EXPECT_EQ(g_hookMenu, context);
    // With TPM_RETURNCMD the choice is the return value alone, and the window hears nothing.
    EXPECT_EQ(Count(w, WM_COMMAND), 0);
    // Without TPM_RETURNCMD the choice is posted as a menu command.
    g_hookAnswer = IDM_ZOOM_IN;
    EXPECT_TRUE(TrackPopupMenu(context, 0, 100, 100, 0, w, nullptr));
    // The command is posted, not sent, so it arrives only after messages have been processed.
    ASSERT_TRUE(wtest::RunUntil([&] { return Find(w, WM_COMMAND) != nullptr; }));
    // A high word of 0 marks a command from a menu; accelerators put 1 there.
    EXPECT_EQ(Find(w, WM_COMMAND)->wParam, MAKEWPARAM(IDM_ZOOM_IN, 0));
    g_hookAnswer = 0;
    EXPECT_EQ(TrackPopupMenu(context, TPM_RETURNCMD, 0, 0, 0, w, nullptr), 0);
    PLT_SetPopupMenuHook(nullptr);
    DestroyMenu(pop);
}

TEST_F(MenuTest, PopupMenusShowAndReturnTheChosenCommand) {
    HWND w = Window(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 60, 300, 200);
    HMENU pop = CreatePopupMenu();
    AppendMenuW(pop, MF_STRING, IDM_OPEN, L"&Open\tCtrl+O");
    AppendMenuW(pop, MF_STRING, IDM_SAVE, L"&Save");
    QString seenText;
    // TrackPopupMenu does not return while the menu is open, so the keys have to be scheduled
    // before the call. The timer fires inside its loop, makes the second item active and presses
    // Return.
    QTimer::singleShot(100, [&] {
        auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!m) return;
        seenText = m->actions()[0]->text();
        m->setActiveAction(m->actions()[1]);
        QTest::keyClick(m, Qt::Key_Return);
    });
    const BOOL chosen = TrackPopupMenu(pop, TPM_RETURNCMD, 120, 120, 0, w, nullptr);
    EXPECT_EQ(chosen, static_cast<BOOL>(IDM_SAVE));
    EXPECT_EQ(seenText, QStringLiteral("&Open\tCtrl+O"));
    EXPECT_GE(Count(w, WM_INITMENUPOPUP), 1);
    // The second round closes the menu with Escape, which has to come back as 0, no command.
    QTimer::singleShot(100, [] {
        if (auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget())) QTest::keyClick(m, Qt::Key_Escape);
    });
    EXPECT_EQ(TrackPopupMenu(pop, TPM_RETURNCMD, 120, 120, 0, w, nullptr), 0);
    DestroyMenu(pop);
}

// ---- Accelerators ---------------------------------------------------------------------------------
TEST_F(MenuTest, AcceleratorTablesCopyAndLoad) {
    // Each entry holds flags, key and command, in that order.
    ACCEL keys[] = {{FVIRTKEY | FCONTROL, 'O', IDM_OPEN}, {FVIRTKEY, VK_F5, IDM_GRID}};
    HACCEL t = CreateAcceleratorTableW(keys, 2);
    ASSERT_NE(t, nullptr);
    // Without a buffer the call answers with the number of entries.
    EXPECT_EQ(CopyAcceleratorTableW(t, nullptr, 0), 2);
    ACCEL out[2]{};
    // Room for one entry copies one, although the table has two.
    EXPECT_EQ(CopyAcceleratorTableW(t, out, 1), 1);
    EXPECT_EQ(out[0].cmd, IDM_OPEN);
    EXPECT_TRUE(DestroyAcceleratorTable(t));
    // The handle is dead after the first call, so destroying it again fails.
    EXPECT_FALSE(DestroyAcceleratorTable(t));

    HACCEL loaded = LoadAcceleratorsW(instance_, MAKEINTRESOURCEW(IDR_KEYS));
    ASSERT_NE(loaded, nullptr);
    // More room than the table needs, so the 6 below is the number of its entries and not the size
    // of the buffer.
    ACCEL all[8]{};
    ASSERT_EQ(CopyAcceleratorTableW(loaded, all, 8), 6);
    EXPECT_EQ(all[0].fVirt, FVIRTKEY | FCONTROL);
    EXPECT_EQ(all[0].key, 'O');
    EXPECT_EQ(all[1].fVirt, FVIRTKEY | FALT);
    EXPECT_EQ(all[2].key, VK_ADD);
    EXPECT_EQ(all[3].key, VK_F5);
    // No FVIRTKEY here: the entry is matched against a character, not a virtual key.
    EXPECT_EQ(all[4].fVirt, 0);
    EXPECT_EQ(all[4].key, 3);  // "^C": the control character
    EXPECT_EQ(all[5].key, 'S');
    DestroyAcceleratorTable(loaded);

    // The low byte is the virtual key and the high byte the shift state. A small letter needs no
    // Shift and gives just the key, while a capital adds 0x100.
    EXPECT_EQ(VkKeyScanW(L'a'), 'A');
    EXPECT_EQ(VkKeyScanW(L'q'), 'Q');
    EXPECT_EQ(VkKeyScanW(L'7'), '7');
    EXPECT_EQ(VkKeyScanW(L'A'), 0x100 | 'A');
    EXPECT_EQ(VkKeyScanW(L'+'), 0x100 | VK_OEM_PLUS);
    EXPECT_EQ(VkKeyScanW(L' '), VK_SPACE);
}

// A program's message loop with accelerators, run for a limited time. It borrows the window and
// the table, so the table must outlive each Run and is destroyed by the test.
class AccelLoop {
public:
    AccelLoop(HWND main, HACCEL table) : main_(main), table_(table) {}
    // Empties the queue, waits briefly and starts over until the time is up. It always uses the
    // whole time, even if the expected message comes early.
    void Run(int ms) {
        const auto until = GetTickCount64() + static_cast<ULONGLONG>(ms);
        while (GetTickCount64() < until) {
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
                if (!TranslateAcceleratorW(main_, table_, &m)) {
                    // Reached only by messages that no accelerator took, which is why an
                    // accelerator key never turns into a WM_CHAR.
                    TranslateMessage(&m);
                    DispatchMessageW(&m);
                }
            // Sleeps until input arrives but at most 5 ms, so the deadline is still checked when
            // nothing happens.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        }
    }

private:
    HWND main_;
    HACCEL table_;
};

TEST_F(MenuTest, AcceleratorsFireFromAnyControlWithHighWordOne) {
    HWND main = Window(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 60, 400, 300);
    HWND child = Window(WS_CHILD | WS_VISIBLE, 10, 10, 100, 30, main, 7);
    HMENU bar = LoadMenuW(instance_, MAKEINTRESOURCEW(IDR_MAIN_MENU));
    SetMenu(main, bar);
    HACCEL keys = LoadAcceleratorsW(instance_, MAKEINTRESOURCEW(IDR_KEYS));
    AccelLoop loop(main, keys);
    // The focus is in the child while the commands are expected at the main window, as the loop
    // translates for that one.
    SetFocus(child);
    loop.Run(20);
    // Drops the messages from creating the windows and setting the menu.
    Seen().clear();

    // Press and release are separate, with the loop running between them, so that the press is
    // handled while the key is still down.
    QTest::keyPress(W(child), Qt::Key_O, Qt::ControlModifier);
    loop.Run(30);
    QTest::keyRelease(W(child), Qt::Key_O, Qt::ControlModifier);
    loop.Run(10);
    const wtest::Seen* cmd = Find(main, WM_COMMAND);
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(cmd->wParam, MAKEWPARAM(IDM_OPEN, 1));
    EXPECT_EQ(Count(child, WM_CHAR), 0);  // the key never became a character

    // Keypad plus without modifiers; a grayed command is swallowed.
    Seen().clear();
    QTest::keyClick(W(child), Qt::Key_Plus, Qt::KeypadModifier);
    loop.Run(30);
    ASSERT_NE(Find(main, WM_COMMAND), nullptr);
    EXPECT_EQ(Find(main, WM_COMMAND)->wParam, MAKEWPARAM(IDM_ZOOM_IN, 1));
    Seen().clear();
    QTest::keyPress(W(child), Qt::Key_S, Qt::ControlModifier);
    loop.Run(30);
    QTest::keyRelease(W(child), Qt::Key_S, Qt::ControlModifier);
    loop.Run(10);
    EXPECT_EQ(Find(main, WM_COMMAND), nullptr);  // IDM_SAVE is grayed in the menu

    // Alt+L: the accelerator wins over the menu's "&Load".
    Seen().clear();
    QTest::keyPress(W(child), Qt::Key_L, Qt::AltModifier);
    loop.Run(30);
    QTest::keyRelease(W(child), Qt::Key_L, Qt::AltModifier);
    loop.Run(20);
    ASSERT_NE(Find(main, WM_COMMAND), nullptr);
    EXPECT_EQ(Find(main, WM_COMMAND)->wParam, MAKEWPARAM(IDM_LOAD, 1));
    // No menu may have opened as well, since the same key is also the mnemonic of a menu.
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    DestroyAcceleratorTable(keys);

    // Without the table, Alt+L opens the menu by its mnemonic.
    ACCEL none{FVIRTKEY, VK_F24, 1};
    // A table with a single entry on F24, a key this test does not press, behaves like an empty
    // one.
    HACCEL empty = CreateAcceleratorTableW(&none, 1);
    AccelLoop bare(main, empty);
    QTest::keyPress(W(child), Qt::Key_L, Qt::AltModifier);
    bare.Run(30);
    QTest::keyRelease(W(child), Qt::Key_L, Qt::AltModifier);
    // Runs longer than the other steps to give the menu time to open.
    bare.Run(60);
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(static_cast<QMenu*>(popup)->title(), QStringLiteral("&Load"));
    EXPECT_GE(Count(main, WM_INITMENUPOPUP), 1);
    // Closed by hand so that no pop-up stays active after the test.
    popup->close();
    bare.Run(20);
    DestroyAcceleratorTable(empty);
}

// ---- The menu bar from the keyboard ------------------------------------------------------------
// The item of the window's menu bar drawn highlighted, -1 when none is: read
// from the bar's picture, at the left end of each item, where no text is.
int Highlighted(QWidget* window) {
    auto* bar = window->findChild<QMenuBar*>();
    // No menu bar at all gives -2, so it is not mistaken for a bar with nothing highlighted.
    if (!bar) return -2;
    const QImage shot = bar->grab().toImage();
    const QRgb highlight = bar->palette().color(QPalette::Highlight).rgb();
    const QList<QAction*> items = bar->actions();
    int found = -1;
    for (int i = 0; i < items.size(); ++i) {
        const QRect r = bar->actionGeometry(items[i]);
        // The probe lies 2 pixels in from the item's left edge at half its height. The mask drops
        // the alpha byte, so only the colours are compared.
        if ((shot.pixel(r.left() + 2, r.center().y()) & 0xFFFFFF) == (highlight & 0xFFFFFF))
            found = found == -1 ? i : -3;  // two highlighted: wrong either way
    }
    return found;
}

// Empty when no pop-up is open, and also when the open one is not a menu, so tests use an empty
// string for "nothing opened".
QString OpenPopupTitle() {
    auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    return m ? m->title() : QString();
}

// Adds a main window with an edit, a button, the menu bar from the resources and an accelerator
// table. Key sends a key to where the focus is and runs Loop, which notes in keys_ what the
// program gets to read; Seen tells what reached the window as messages.
class MenuKeysTest : public MenuTest {
protected:
    void SetUp() override {
        MenuTest::SetUp();
        main_ = Window(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 60, 400, 300);
        // For a child window the menu argument carries the control's id, here 8 and below 9.
        edit_ = CreateWindowExW(0, L"Edit", L"", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 10, 120, 24, main_,
                                reinterpret_cast<HMENU>(8), nullptr, nullptr);
        button_ = CreateWindowExW(0, L"Button", L"Go", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 10, 50, 80, 24, main_,
                                  reinterpret_cast<HMENU>(9), nullptr, nullptr);
        bar_ = LoadMenuW(instance_, MAKEINTRESOURCEW(IDR_MAIN_MENU));
        SetMenu(main_, bar_);
        // The program's table: Alt+L, and F10 for a command of its own.
        ACCEL keys[] = {{FVIRTKEY | FALT, 'L', IDM_LOAD}, {FVIRTKEY, VK_F10, IDM_EXIT}};
        table_ = CreateAcceleratorTableW(keys, 2);
        wtest::SettleShown(main_);
    }
    // The order matters: an open pop-up is closed first, Loop lets that take effect and still
    // needs the table, and only then is the table destroyed.
    void TearDown() override {
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        Loop(10);
        DestroyAcceleratorTable(table_);
        MenuTest::TearDown();
    }
    // The program's loop; the keys it reads are noted in keys_.
    void Loop(int ms = 30) {
        const auto until = GetTickCount64() + static_cast<ULONGLONG>(ms);
        while (GetTickCount64() < until) {
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
                // Noted before the accelerators are tried, so their keys are listed too. A key
                // kept by the menu bar never comes through here, which is what the tests rely on.
                if (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN) keys_.push_back(static_cast<int>(m.wParam));
                if (!TranslateAcceleratorW(main_, table_, &m)) {
                    TranslateMessage(&m);
                    DispatchMessageW(&m);
                }
            }
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        }
    }
    // A key pressed and let go where the focus is, the program's loop
    // running between, as a user's key takes a moment.
    void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // Looked up once, so the release goes to the widget that got the press even if the focus
        // moves in between.
        QWidget* w = Target();
        QTest::keyPress(w, key, mods);
        Loop(20);
        QTest::keyRelease(w, key, mods);
        Loop(20);
    }
    // Falls back to the main window when nothing has the focus. A control may pass its focus to an
    // inner widget, and then the key has to go to that one.
    QWidget* Target() {
        HWND focus = GetFocus();
        QWidget* w = W(focus ? focus : main_);
        return w->focusProxy() ? w->focusProxy() : w;
    }
    // Looks at the low word alone, so a command counts whether it came from the menu or from an
    // accelerator.
    int Commands(UINT id) {
        int n = 0;
        for (const auto& m : Seen()) n += m.hwnd == main_ && m.msg == WM_COMMAND && LOWORD(m.wParam) == id;
        return n;
    }
    HWND main_ = nullptr, edit_ = nullptr, button_ = nullptr;
    HMENU bar_ = nullptr;
    std::vector<int> keys_;
    // Owned by the fixture. A test may put another table here after destroying the old one, and
    // TearDown destroys whichever is left.
    HACCEL table_ = nullptr;
};

// Alt pressed and let go alone selects the menu bar wherever the focus is in
// the window: the first menu highlighted, not opened; the arrows move along
// the bar (round at its ends) and Down opens the menu with its first item
// highlighted. The keys go to the bar meanwhile, to no window.
TEST_F(MenuKeysTest, ALoneAltSelectsTheMenuBarAndTheArrowsMoveAlongIt) {
    // Pointers to the fixture's members, so that one loop can set the focus to each window in
    // turn.
    const struct {
        const char* name;
        HWND* focus;
    } cases[] = {{"the window itself", &main_}, {"an edit", &edit_}, {"a button", &button_}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetFocus(*c.focus);
        Loop(20);
        Seen().clear();
        keys_.clear();
        Key(Qt::Key_Alt);
        EXPECT_EQ(Highlighted(W(main_)), 0);
        EXPECT_EQ(OpenPopupTitle(), QString());
        // The bar announces itself once when it is selected, before any menu opens.
        EXPECT_EQ(Count(main_, WM_INITMENU), 1);
        Key(Qt::Key_Right);
        EXPECT_EQ(Highlighted(W(main_)), 1);
        Key(Qt::Key_Right);
        Key(Qt::Key_Right);
        // Three menus, so two more steps to the right go from 1 over 2 back to 0, and one to the
        // left from there lands on 2.
        EXPECT_EQ(Highlighted(W(main_)), 0);
        Key(Qt::Key_Left);
        EXPECT_EQ(Highlighted(W(main_)), 2);
        // Only the Alt itself was read by the program's loop; the four arrow keys stayed with the
        // bar.
        EXPECT_EQ(keys_, std::vector<int>{VK_MENU}) << "a key of the bar reached the program";
        Key(Qt::Key_Down);
        ASSERT_TRUE(wtest::RunUntil([] { return !OpenPopupTitle().isEmpty(); }, 1000));
        EXPECT_EQ(OpenPopupTitle(), QStringLiteral("&View"));
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(popup->activeAction(), nullptr);
        // Down has opened the third menu and already highlighted its first item.
        EXPECT_EQ(popup->activeAction()->text(), QStringLiteral("&Grid"));
        EXPECT_GE(Count(main_, WM_INITMENUPOPUP), 1);
        QTest::keyClick(popup, Qt::Key_Escape);
        Loop(20);
        // Asked for again, because Escape may have closed the menu. Whatever is still open is
        // closed, so the next case starts without a pop-up.
        popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (popup) popup->close();
        Loop(20);
    }
}

// What ends the selection, and what never makes it: Esc, and Alt again,
// give the keys back to the window; a letter opens the menu of that
// mnemonic and Enter the highlighted one; Alt with another key (the
// program's Alt+L) or with a click between does not select the bar; F10
// selects it where no accelerator takes it, and stays the program's
// command where one does.
TEST_F(MenuKeysTest, WhatEndsTheSelectionAndWhatNeverMakesIt) {
    SetFocus(edit_);
    Loop(20);
    Key(Qt::Key_Alt);
    ASSERT_EQ(Highlighted(W(main_)), 0);
    Seen().clear();
    Key(Qt::Key_Escape);
    EXPECT_EQ(Highlighted(W(main_)), -1);
    // Leaving the bar is reported to the window exactly once.
    EXPECT_EQ(Count(main_, WM_EXITMENULOOP), 1);
    keys_.clear();
    Key(Qt::Key_A);
    EXPECT_EQ(keys_, std::vector<int>{'A'}) << "the window did not get its keys back";
    wchar_t typed[8] = {};
    GetWindowTextW(edit_, typed, 8);
    // The key did not just pass through the loop but arrived in the edit as a character, small
    // because Shift was not held.
    EXPECT_STREQ(typed, L"a");

    Key(Qt::Key_Alt);
    ASSERT_EQ(Highlighted(W(main_)), 0);
    Key(Qt::Key_Alt);
    EXPECT_EQ(Highlighted(W(main_)), -1) << "Alt again leaves the bar";

    Key(Qt::Key_Alt);
    // Sent to the focused widget, not to the bar: while the bar is selected, the letter has to
    // find its way there by itself.
    QTest::keyClick(Target(), Qt::Key_V, Qt::NoModifier, 0);
    Loop(30);
    EXPECT_EQ(OpenPopupTitle(), QStringLiteral("&View"));
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    Loop(20);

    Key(Qt::Key_Alt);
    Key(Qt::Key_Right);
    Key(Qt::Key_Return);
    // Right moves from the first menu to the second, and Enter opens that one.
    EXPECT_EQ(OpenPopupTitle(), QStringLiteral("&Load"));
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    Loop(20);

    Seen().clear();
    // Only the L is sent, with Alt as its modifier. The accelerator gives one command and neither
    // highlights the bar nor opens the menu with the same mnemonic.
    Key(Qt::Key_L, Qt::AltModifier);
    EXPECT_EQ(Commands(IDM_LOAD), 1);
    EXPECT_EQ(Highlighted(W(main_)), -1);
    EXPECT_EQ(OpenPopupTitle(), QString());

    // Written out instead of using Key, because the click has to fall between the press and the
    // release of Alt.
    QTest::keyPress(Target(), Qt::Key_Alt);
    Loop(20);
    QTest::mouseClick(W(edit_), Qt::LeftButton);
    Loop(20);
    QTest::keyRelease(Target(), Qt::Key_Alt);
    Loop(20);
    EXPECT_EQ(Highlighted(W(main_)), -1) << "an Alt with a click between selected the bar";

    Seen().clear();
    Key(Qt::Key_F10);
    // While the table has an entry for F10, the key is a command and the bar stays unselected.
    EXPECT_EQ(Commands(IDM_EXIT), 1);
    EXPECT_EQ(Highlighted(W(main_)), -1);
    ACCEL none{FVIRTKEY, VK_F24, 1};
    DestroyAcceleratorTable(table_);
    // The new table has nothing on F10, so from here on the key selects the bar and, pressed
    // again, leaves it.
    table_ = CreateAcceleratorTableW(&none, 1);
    Key(Qt::Key_F10);
    EXPECT_EQ(Highlighted(W(main_)), 0);
    Key(Qt::Key_F10);
    EXPECT_EQ(Highlighted(W(main_)), -1);

    // The window going while its bar is selected takes the selection along:
    // the next window's keys are its own.
    Key(Qt::Key_F10);
    ASSERT_EQ(Highlighted(W(main_)), 0);
    HWND next = Window(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 80, 80, 300, 200);
    DestroyWindow(main_);
    // Key falls back to main_ when nothing has the focus, and that window is gone, so the focus
    // must be set before the next key.
    SetFocus(next);
    Loop(20);
    keys_.clear();
    Key(Qt::Key_A);
    // The A was read by the loop, so no selection left over from the destroyed window held it
    // back.
    EXPECT_EQ(keys_, std::vector<int>{'A'});
}

}  // namespace
