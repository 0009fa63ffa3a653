// Command states by run state, the default shortcuts, accelerator tables and
// key texts on menus.
#include "app/command_states.h"

#include <string>
#include <utility>

#include "app/main_layout.h"
#include "app/run_control.h"
#include "app_test_support.h"
#include "model/station_commands.h"
#include "runtime/shortcuts.h"
#include "runtime/ui/shortcut_menus.h"

namespace {

using apptest::AppTest;

// Holds the real main window in main_ and reads back what its menu, toolbar and panel buttons show
// for a command. Apply stores a run state in g_method and calls the three update functions
// directly, so a test can step through the states without running a station. A test must assign
// main_ from MakeMain before it uses Apply or a reader, because they look up their target from
// that handle.
class States : public AppTest {
protected:
    // GetMenuState returns -1, all bits set, for an id the menu does not have. Such an id
    // therefore reads as off here, but as checked in MenuChecked.
    bool MenuOn(UINT id) { return !(GetMenuState(GetMenu(main_), id, MF_BYCOMMAND) & MF_GRAYED); }
    bool MenuChecked(UINT id) { return (GetMenuState(GetMenu(main_), id, MF_BYCOMMAND) & MF_CHECKED) != 0; }
    bool ButtonOn(int id) {
        return SendMessageW(APP_GetBarItem(main_, IDC_TOOLBAR), TB_ISBUTTONENABLED, id, 0) != 0;
    }
    int Image(int id) {
        return static_cast<int>(SendMessageW(APP_GetBarItem(main_, IDC_TOOLBAR), TB_GETBITMAP, id, 0));
    }
    bool PanelOn(int id) { return IsWindowEnabled(GetDlgItem(main_, id)) != 0; }
    void Apply(uint16_t state) {
        g_method.state = state;
        APP_UpdateMainMenu(GetMenu(main_), &g_method);
        APP_UpdateToolbar(APP_GetBarItem(main_, IDC_TOOLBAR), &g_method);
        APP_UpdatePanelButtons(main_, &g_method);
    }
    HWND main_ = nullptr;
};

TEST_F(States, FollowTheRunState) {
    // Set before MakeMain builds the window, because PanelOn looks for the buttons as children of
    // main_ and reads a missing one as off.
    g_settings.MainRightPanel = 1;
    main_ = MakeMain();
    g_method.analysis.MarkEnable = 1;
    g_method.analysis.MarkMode = 0;
    g_method.control.fraction.active = 1;  // fraction collection on
    // The Init image goes with the check mark: 8 while unchecked, 9 once checked. In the paused
    // row, for example, pause and stop stay on and the pause image changes from 16 to 17, while
    // adding marks and C/W are off although both are on in the running row.
    const struct {
        uint16_t s;
        bool load, run, pause, stop, init, initChecked, prepare, addMark, critStop, makeCw, devices;
        int initImage, pauseImage;
    } cases[] = {
        {MSTATE_OFFLINE, true, false, false, false, true, false, false, false, false, false, true, 8, 16},
        {MSTATE_INIT, false, false, false, false, true, false, true, false, false, false, false, 8, 16},
        {MSTATE_READY, false, true, false, false, true, true, true, true, true, false, true, 9, 16},
        {MSTATE_RUNNING, false, false, true, true, false, true, false, true, true, true, false, 9, 16},
        {MSTATE_STOPPING, true, false, false, false, true, true, false, false, false, false, false, 9, 16},
        {MSTATE_PAUSED, false, false, true, true, false, true, true, false, true, false, true, 9, 17},
    };
    for (const auto& c : cases) {
        Apply(c.s);
        EXPECT_EQ(MenuOn(IDM_METHOD_LOAD), c.load) << c.s;
        EXPECT_EQ(ButtonOn(IDM_METHOD_LOAD), c.load) << c.s;
        EXPECT_EQ(MenuOn(IDM_RUN), c.run) << c.s;
        EXPECT_EQ(ButtonOn(IDM_RUN), c.run) << c.s;
        EXPECT_EQ(MenuOn(IDM_PAUSE), c.pause) << c.s;
        EXPECT_EQ(MenuOn(IDM_STOP), c.stop) << c.s;
        EXPECT_EQ(MenuOn(IDM_INIT), c.init) << c.s;
        EXPECT_EQ(ButtonOn(IDM_INIT), c.init) << c.s;
        EXPECT_EQ(MenuChecked(IDM_INIT), c.initChecked) << c.s;
        EXPECT_EQ(MenuOn(IDM_PREPARE), c.prepare) << c.s;
        EXPECT_EQ(MenuOn(IDM_ADDMARK), c.addMark) << c.s;
        EXPECT_EQ(PanelOn(IDC_BTN_ADDMARK), c.addMark) << c.s;
        EXPECT_EQ(PanelOn(IDC_BTN_CRITSTOP), c.critStop) << c.s;
        EXPECT_EQ(MenuOn(IDM_MAKECW), c.makeCw) << c.s;
        EXPECT_EQ(PanelOn(IDC_BTN_MAKECW), c.makeCw) << c.s;
        EXPECT_EQ(MenuOn(10222), c.devices) << c.s;
        EXPECT_EQ(Image(IDM_INIT), c.initImage) << c.s;
        EXPECT_EQ(Image(IDM_PAUSE), c.pauseImage) << c.s;
        // Without autozero or spectrum devices those stay off in every state.
        EXPECT_FALSE(MenuOn(IDM_AUTOZERO)) << c.s;
        EXPECT_FALSE(PanelOn(IDC_BTN_AUTOZERO)) << c.s;
        EXPECT_FALSE(PanelOn(IDC_BTN_SPECTRUM)) << c.s;
    }
    // C/W and NEXT follow the collection switch, not the collector choice.
    for (const auto& [active, collector] : {std::pair{0, 0}, std::pair{1, -1}}) {
        // The pairs vary both fields at once: switch 0 with FCID 0 must give off, switch 1 with
        // FCID -1 must give on. Running is used because it is the one state in the table above
        // with C/W on, so the state itself cannot be what turns it off.
        g_method.control.fraction.active = active;
        g_method.control.fraction.FCID = collector;
        Apply(MSTATE_RUNNING);
        for (UINT id : {IDM_MAKECW, IDM_MAKENEXT}) EXPECT_EQ(MenuOn(id), active == 1) << id << " " << active;
        for (int id : {IDC_BTN_MAKECW, IDC_BTN_MAKENEXT})
            EXPECT_EQ(PanelOn(id), active == 1) << id << " " << active;
    }
    // Pause needs the setting; marks need mark mode other than 1.
    g_settings.EnablePause = 0;
    g_method.analysis.MarkMode = 1;
    // Pause and add mark are both on for this state in the table above, so the off results below
    // come from the two fields just changed.
    Apply(MSTATE_RUNNING);
    EXPECT_FALSE(MenuOn(IDM_PAUSE));
    EXPECT_FALSE(ButtonOn(IDM_PAUSE));
    EXPECT_FALSE(MenuOn(IDM_ADDMARK));
    EXPECT_TRUE(APP_UpdateMainMenu(nullptr, &g_method) == 0 && APP_UpdateToolbar(nullptr, &g_method) == 0);
}

// The station's own refresh after a change of run state reaches every
// button of both bars on the real window: each main-toolbar button by the
// enabling rules, the two swapped images, and the menu twin of every button
// that has one agreeing with it.
TEST_F(States, TheStationsRefreshReachesEveryToolbarButton) {
    main_ = MakeMain();
    g_method.modified = 1;
    HWND bar = APP_GetBarItem(main_, IDC_TOOLBAR);
    ASSERT_NE(bar, nullptr);
    // The expected states are written as numbers. Set against the table in the test above, 0 is
    // offline, 1 init, 3 ready, 4 running, 5 stopping and 7 paused, so {0, 3, 7} means offline,
    // ready or paused.
    const auto in = [](int s, std::initializer_list<int> set) {
        for (int v : set)
            if (s == v) return true;
        return false;
    };
    const int count = static_cast<int>(SendMessageW(bar, TB_BUTTONCOUNT, 0, 0));
    ASSERT_GT(count, 10);
    for (uint16_t s : {MSTATE_OFFLINE, MSTATE_INIT, MSTATE_READY, MSTATE_RUNNING, MSTATE_STOPPING, MSTATE_DEINIT,
                       MSTATE_PAUSED}) {
        g_method.state = s;
        // Unlike Apply, this passes no method: the refresh gets just the window and must pick up
        // the state stored in g_method on the line before.
        APP_RunStateRefresh(main_);
        for (int i = 0; i < count; ++i) {
            TBBUTTON b{};
            SendMessageW(bar, TB_GETBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&b));
            if (b.fsStyle & BTNS_SEP) continue;
            // A button the switch does not name must be enabled in every state, so a new toolbar
            // button with its own rule needs a case here.
            bool expect = true;
            switch (b.idCommand) {
                case IDM_METHOD_LOAD: expect = in(s, {0, 5}); break;
                case IDM_METHOD_SAVE: expect = true; break;  // the method is modified
                case 10222:
                case 10223: expect = in(s, {0, 3, 7}); break;
                case IDM_INIT: expect = !in(s, {4, 7}); break;
                case IDM_RUN: expect = s == 3; break;
                case IDM_PAUSE:
                case IDM_STOP: expect = in(s, {4, 7}); break;  // pause is on by default
                case IDM_ONLINECFG:
                case IDM_CRITSTOP: expect = in(s, {3, 4, 7}); break;
                case IDM_SPECTRUM: expect = false; break;  // no device offers a spectrum
                default: break;
            }
            const bool on = SendMessageW(bar, TB_ISBUTTONENABLED, static_cast<WPARAM>(b.idCommand), 0) != 0;
            EXPECT_EQ(on, expect) << "button " << b.idCommand << " in state " << s;
            // Save and Snapshot are left out of the comparison with the menu. The test for -1
            // skips buttons without a menu item, which MenuOn would report as off.
            if (b.idCommand != IDM_METHOD_SAVE && b.idCommand != IDM_SNAPSHOT &&
                GetMenuState(GetMenu(main_), static_cast<UINT>(b.idCommand), MF_BYCOMMAND) != static_cast<UINT>(-1)) {
                EXPECT_EQ(on, MenuOn(static_cast<UINT>(b.idCommand))) << "menu twin of " << b.idCommand << " in state " << s;
            }
        }
        EXPECT_EQ(Image(IDM_INIT), s > 1 ? 9 : 8) << s;
        EXPECT_EQ(Image(IDM_PAUSE), s == MSTATE_PAUSED ? 17 : 16) << s;
    }
}

TEST(Shortcuts, DefaultTableAndAcceleratorTables) {
    ShortcutKey table[50];
    // Junk values go in first, so that the checks below can tell a cleared field from one left
    // alone, such as the null description of entry 0 or the zero keys from entry 42 on.
    for (ShortcutKey& k : table) k = ShortcutKey{0x11, 99, 99, 7, L"x"};
    EXPECT_EQ(APP_SetDefaultShortcuts(50, table), 1);
    EXPECT_EQ(APP_SetDefaultShortcuts(50, nullptr), 0);
    for (int i = 42; i < 50; ++i) EXPECT_EQ(table[i].key, 0) << i;  // extra entries cleared
    const struct {
        int entry;
        const wchar_t* text;
        int command, scope;
    } keys[] = {
        {0, L"Alt+L", 10011, 1},        {5, L"Alt+M", 10203, 0},       {6, L"F2", 10220, 0},
        {16, L"Alt+C", 10251, 0},       {17, L"F10", 10245, 0},         {19, L"Ctrl+S", 10247, 0},
        {25, L"Ctrl+Space", 10309, 0},  {29, L"Alt+Space", 10312, 0},   {31, L"Shift+Ctrl+L", 10314, 0},
        {37, L"Ctrl+Minus", 11032, 1},  {38, L"Ctrl+Plus", 11034, 1},   {39, L"Ctrl+*", 11033, 1},
        {41, L"F12", 11017, 1},
    };
    for (const auto& k : keys) {
        EXPECT_STREQ(SET_FormatShortcut(&table[k.entry]), k.text) << k.entry;
        EXPECT_EQ(table[k.entry].command, k.command) << k.entry;
        EXPECT_EQ(table[k.entry].scope, k.scope) << k.entry;
    }
    EXPECT_STREQ(table[20].description, L"One signal per device");
    EXPECT_STREQ(table[40].description, L"Overlay");
    EXPECT_EQ(table[0].description, nullptr);

    wtest::StartGui();
    // Scope 0 selects the whole table, including entries whose own scope is 1, hence 42 keys.
    // Scope 1 takes just the 9 entries marked with it, and a scope that no entry has yields no
    // table at all.
    HACCEL all = SET_CreateAccelTable(42, table, 0);
    HACCEL data = SET_CreateAccelTable(42, table, 1);
    ACCEL entries[64];
    EXPECT_EQ(CopyAcceleratorTableW(all, entries, 64), 42);
    ASSERT_EQ(CopyAcceleratorTableW(data, entries, 64), 9);
    // The accelerators keep the order of the shortcut table, not of the command numbers: entries
    // 37, 38 and 39 give 11032, 11034 and 11033.
    const int dataCommands[9] = {10011, 10025, 11013, 11014, 11032, 11034, 11033, 11016, 11017};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(entries[i].cmd, dataCommands[i]) << i;
    DestroyAcceleratorTable(all);
    DestroyAcceleratorTable(data);
    EXPECT_EQ(SET_CreateAccelTable(0, table, 0), nullptr);
    EXPECT_EQ(SET_CreateAccelTable(42, nullptr, 0), nullptr);
    EXPECT_EQ(SET_CreateAccelTable(42, table, 5), nullptr);  // no entry of that scope
}

TEST(Shortcuts, KeyTextsThatParseOrNot) {
    ShortcutKey k{SCUT_VIRTKEY, VK_F1, 10801, 0, nullptr};
    // A plus sign separates the parts of a key text, so the plus key is spelled out: Plus gives
    // 107, the keypad's add key, while a trailing + leaves no key and is refused.
    const struct {
        const wchar_t* text;
        int result, flags, key;
    } cases[] = {
        {L"ctrl+alt+f12", 1, SCUT_VIRTKEY | SCUT_CONTROL | SCUT_ALT, VK_F12},
        {L"Ctrl+q", 1, SCUT_VIRTKEY | SCUT_CONTROL, 'q'},
        {L"Ctrl+", 0, SCUT_VIRTKEY | SCUT_CONTROL | SCUT_ALT, VK_F12},  // unchanged
        {L"", 0, SCUT_VIRTKEY | SCUT_CONTROL | SCUT_ALT, VK_F12},
        {L"Plus", 1, SCUT_VIRTKEY, 107},
        {L"*", 1, SCUT_VIRTKEY, 106},
    };
    for (const auto& c : cases) {
        // A case that should succeed starts from plain F1, so the expected flags and key must come
        // from the text. A case that should fail starts from Ctrl+Alt+F12, set by the next
        // condition, and those values must survive the call.
        if (c.result) k = ShortcutKey{SCUT_VIRTKEY, VK_F1, 10801, 0, nullptr};
        // The empty text is tested first, since its length of 0 minus 1 would wrap round and index
        // far outside the string.
        if (c.text[0] == L'\0' || c.text[std::wcslen(c.text) - 1] == L'+')
            k = ShortcutKey{SCUT_VIRTKEY | SCUT_CONTROL | SCUT_ALT, VK_F12, 10801, 0, nullptr};
        EXPECT_EQ(SET_ParseShortcut(c.text, &k), c.result) << c.text;
        EXPECT_EQ(k.flags, c.flags) << c.text;
        EXPECT_EQ(k.key, c.key) << c.text;
        EXPECT_EQ(k.command, 10801) << c.text;
    }
}

class MenuKeys : public AppTest {};

TEST_F(MenuKeys, TextsAreAppendedOnceAndLongItemsCut) {
    HMENU menu = CreatePopupMenu();
    const std::wstring longText(120, L'a');
    AppendMenuW(menu, MF_STRING, 10220, L"&Info...");
    AppendMenuW(menu, MF_STRING, 10221, longText.c_str());
    SET_AddShortcutsToMenu(menu, SET_SHORTCUT_COUNT, g_settings.Shortcuts);
    SET_AddShortcutsToMenu(menu, SET_SHORTCUT_COUNT, g_settings.Shortcuts);  // again: no second key
    wchar_t text[256] = {};
    GetMenuStringW(menu, 10220, text, 256, MF_BYCOMMAND);
    EXPECT_STREQ(text, L"&Info...\tF2");
    GetMenuStringW(menu, 10221, text, 256, MF_BYCOMMAND);
    // Of the 120 letters 99 stay, then come the tab and F3, 102 characters in all. The key is
    // added after the cut, so a long text cannot push it out.
    EXPECT_EQ(std::wstring(text), std::wstring(99, L'a') + L"\tF3");
    EXPECT_EQ(SET_AddShortcutsToMenu(nullptr, 42, g_settings.Shortcuts), 0);
    DestroyMenu(menu);
}

TEST_F(MenuKeys, DialogMessagesOfSeveralWindows) {
    MSG m{};
    // The count says two windows but there is no array, so the pointer has to be checked before
    // the count is used.
    EXPECT_EQ(APP_IsDialogMessageAny(2, nullptr, &m), 0);
    HWND none[2] = {nullptr, nullptr};
    EXPECT_EQ(APP_IsDialogMessageAny(2, none, &m), 0);
}

}  // namespace
