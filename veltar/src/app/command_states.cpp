// Command states by run state, the status-bar icons, the default shortcut
// table and the shortcut texts on menus and buttons.
#include "app/command_states.h"

#include <cwchar>
#include <string>

#include "app/app_globals.h"
#include "app/graph_commands.h"
#include "app/main_layout.h"
#include "devices/device_lifecycle.h"
#include "foundation/str_util.h"
#include "model/station_commands.h"
#include "platform/core/plt_printf.h"
#include "platform/core/resources.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_gui.h"
#include "runtime/shortcuts.h"
#include "runtime/ui/shortcut_menus.h"

namespace {

// Enables, greys and checks the commands on menus, toolbar and panel buttons from the method's run
// state, and sets the status-bar icons to match. Small predicates decide whether marks, spectra,
// autozero and fraction commands are possible, and the panel, main menu and toolbar updates share
// them so that the same command agrees in all three places. Nothing is remembered between calls,
// so the update functions have to run again after a state change. The second half fills the
// default shortcut table and writes its key texts on menus and buttons; there the position of a
// row matters, because the panel buttons find their shortcut by index.
bool In(int s, std::initializer_list<int> set) {
    for (int v : set)
        if (s == v) return true;
    return false;
}

// "Fraction collection on": the collection started (the table has rows), not
// merely a collector chosen.
bool Fraction(const MethodRecord* m) { return m->control.fraction.active != 0; }
// Mark mode 1 rules out marks set by hand but still lets external ones through (ExternalMark in
// device_events.cpp takes modes 0 and 1).
bool MarksAllowed(const MethodRecord* m, int s) {
    return m->analysis.MarkEnable && m->analysis.MarkMode != 1 && In(s, {MSTATE_READY, MSTATE_RUNNING});
}
// The state is tested first, so the devices are counted only in the three live states.
bool Spectrum(const MethodRecord* m, int s) {
    return In(s, {MSTATE_READY, MSTATE_RUNNING, MSTATE_PAUSED}) && DEV_CountSpectrum(&m->devices) != 0;
}
bool Autozero(const MethodRecord* m, int s) {
    return In(s, {MSTATE_READY, MSTATE_RUNNING, MSTATE_PAUSED}) && DEV_CountAutozero(&m->devices) != 0;
}

// By command id, Windows also finds the item inside submenus, so the top-level menu handle is
// enough.
void Menu(HMENU menu, UINT id, bool on) { EnableMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED)); }
void Button(HWND toolbar, int id, bool on) { SendMessageW(toolbar, TB_ENABLEBUTTON, id, on ? TRUE : FALSE); }

int SetStatusIcon(HINSTANCE instance, HWND mainWindow, int child, int resource) {
    if (!mainWindow) return 0;
    HWND status = GetDlgItem(mainWindow, IDC_STATUSBAR);
    if (!status) return 0;
    HWND icon = GetDlgItem(status, child);
    if (!icon) return 0;
    // Size 0 x 0 without LR_DEFAULTSIZE loads the icon at its own size. LR_SHARED is not given
    // either, so the handle belongs to this program and has to be destroyed when it is replaced.
    HICON image = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(resource), IMAGE_ICON, 0, 0, 0));
    // STM_SETICON hands back the icon shown before. Destroying it here keeps repeated state
    // changes from piling up icon handles.
    HICON old = reinterpret_cast<HICON>(SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(image), 0));
    if (old && old != image) DestroyIcon(old);
    return 1;
}

// Letters of the defaults go through the keyboard layout, as a user's key would.
int Letter(wchar_t c) { return static_cast<uint16_t>(VkKeyScanW(c)); }

}  // namespace

int APP_UpdatePanelButtons(HWND mainWindow, MethodRecord* method) {
    if (!mainWindow || !method) return 0;
    const int s = method->state;
    EnableWindow(GetDlgItem(mainWindow, IDC_BTN_ADDMARK), MarksAllowed(method, s));
    EnableWindow(GetDlgItem(mainWindow, IDC_BTN_AUTOZERO), Autozero(method, s));
    EnableWindow(GetDlgItem(mainWindow, IDC_BTN_SPECTRUM), Spectrum(method, s));
    EnableWindow(GetDlgItem(mainWindow, IDC_BTN_CRITSTOP), In(s, {MSTATE_READY, MSTATE_RUNNING, MSTATE_PAUSED}));
    // Fraction commands need a run in progress; unlike the buttons above, they go grey during a
    // pause.
    const bool fc = s == MSTATE_RUNNING && Fraction(method);
    // The two fraction buttons may be absent from the window, so each is looked up before use.
    if (HWND b = GetDlgItem(mainWindow, IDC_BTN_MAKECW)) EnableWindow(b, fc);
    if (HWND b = GetDlgItem(mainWindow, IDC_BTN_MAKENEXT)) EnableWindow(b, fc);
    return 1;
}

int APP_UpdateMainMenu(HMENU menu, MethodRecord* method) {
    if (!menu || !method) return 0;
    const int s = method->state;
    // A new method can be made or loaded only in these two states, not while one is initiated or
    // running.
    const bool offline = In(s, {MSTATE_OFFLINE, MSTATE_STOPPING});
    const bool editable = In(s, {MSTATE_OFFLINE, MSTATE_READY, MSTATE_PAUSED});
    // Includes the paused state, because the Pause command also resumes: the item has to stay
    // reachable while the run is held.
    const bool running = In(s, {MSTATE_RUNNING, MSTATE_PAUSED});
    const bool live = In(s, {MSTATE_READY, MSTATE_RUNNING, MSTATE_PAUSED});
    Menu(menu, IDM_METHOD_NEW, offline);
    Menu(menu, IDM_METHOD_LOAD, offline);
    // This entry is reached by position, counted from 0: the sixth item of the second top-level
    // menu. Inserting or moving items before it means changing these numbers.
    if (HMENU methodMenu = GetSubMenu(menu, 1)) EnableMenuItem(methodMenu, 5, MF_BYPOSITION | (offline ? MF_ENABLED : MF_GRAYED));
    for (UINT id : {10202u, 10204u, 10205u, 10220u, 10221u}) Menu(menu, id, true);
    for (UINT id = 10222; id <= 10226; ++id) Menu(menu, id, editable);
    // The same command initiates and deinitialises, so it is blocked during a run or pause. The
    // check mark on the next line shows which way it will go.
    Menu(menu, IDM_INIT, !running);
    CheckMenuItem(menu, IDM_INIT, MF_BYCOMMAND | (s >= 2 ? MF_CHECKED : MF_UNCHECKED));
    Menu(menu, IDM_RUN, s == MSTATE_READY);
    Menu(menu, IDM_PAUSE, g_settings.EnablePause && running);
    Menu(menu, IDM_STOP, running);
    Menu(menu, IDM_ABORT, running);
    Menu(menu, IDM_ONLINECFG, live);
    Menu(menu, IDM_CRITSTOP, live);
    Menu(menu, IDM_SPECTRUM, Spectrum(method, s));
    Menu(menu, IDM_PREPARE, In(s, {MSTATE_INIT, MSTATE_READY, MSTATE_PAUSED}));
    Menu(menu, IDM_ADDMARK, MarksAllowed(method, s));
    Menu(menu, IDM_AUTOZERO, Autozero(method, s));
    Menu(menu, IDM_MAKECW, s == MSTATE_RUNNING && Fraction(method));
    Menu(menu, IDM_MAKENEXT, s == MSTATE_RUNNING && Fraction(method));
    // The lamps follow the station's own method, whatever method is passed.
    const bool lamps = In(g_method.state, {MSTATE_READY, MSTATE_PAUSED});
    Menu(menu, IDM_LAMPSON, lamps);
    Menu(menu, IDM_LAMPSOFF, lamps);
    return 1;
}

int APP_UpdateToolbar(HWND toolbar, MethodRecord* method) {
    if (!toolbar || !method) return 0;
    const int s = method->state;
    const bool running = In(s, {MSTATE_RUNNING, MSTATE_PAUSED});
    const bool live = In(s, {MSTATE_READY, MSTATE_RUNNING, MSTATE_PAUSED});
    Button(toolbar, IDM_METHOD_LOAD, In(s, {MSTATE_OFFLINE, MSTATE_STOPPING}));
    // Save follows the modified flag alone and ignores the run state.
    Button(toolbar, IDM_METHOD_SAVE, method->modified != 0);
    Button(toolbar, 10220, true);
    Button(toolbar, 10221, true);
    Button(toolbar, 10222, In(s, {MSTATE_OFFLINE, MSTATE_READY, MSTATE_PAUSED}));
    Button(toolbar, 10223, In(s, {MSTATE_OFFLINE, MSTATE_READY, MSTATE_PAUSED}));
    Button(toolbar, IDM_INIT, !running);
    // The button's picture changes with its meaning: image 9 from state 2 upwards, image 8 below,
    // the same limit as the menu's check mark.
    SendMessageW(toolbar, TB_CHANGEBITMAP, IDM_INIT, s > 1 ? 9 : 8);
    Button(toolbar, IDM_RUN, s == MSTATE_READY);
    Button(toolbar, IDM_PAUSE, g_settings.EnablePause && running);
    // Image 17 while paused, when a press resumes; image 16 in every other state.
    SendMessageW(toolbar, TB_CHANGEBITMAP, IDM_PAUSE, s == MSTATE_PAUSED ? 17 : 16);
    Button(toolbar, IDM_STOP, running);
    Button(toolbar, IDM_ABORT, running);
    Button(toolbar, IDM_ONLINECFG, live);
    Button(toolbar, IDM_SPECTRUM, Spectrum(method, s));
    Button(toolbar, IDM_CRITSTOP, live);
    return 1;
}

LPARAM APP_InitGraphMenu(HMENU menu, LPARAM user) {
    // A zero user value leaves the menu as it is. The value is handed back unchanged on both
    // paths.
    if (!menu || !user) return user;
    SET_AddShortcutsToMenu(menu, SET_SHORTCUT_COUNT, g_settings.Shortcuts);
    // No method is passed in, so the graph's menu follows the station's own method.
    const int s = g_method.state;
    const bool running = In(s, {MSTATE_RUNNING, MSTATE_PAUSED});
    Menu(menu, IDM_RUN, s == MSTATE_READY);
    Menu(menu, IDM_STOP, running);
    Menu(menu, IDM_PAUSE, g_settings.EnablePause && running);
    Menu(menu, IDM_CRITSTOP, In(s, {MSTATE_READY, MSTATE_RUNNING, MSTATE_PAUSED}));
    Menu(menu, IDM_GRAPH_CLEAR, !running);
    APP_EnableZoomMenu(menu, &g_zoomHistory);
    return user;
}

int APP_UpdateDataMenu(HWND mainWindow, MeasData* data) {
    HMENU menu = mainWindow ? GetMenu(mainWindow) : nullptr;
    if (!menu) return 0;
    Menu(menu, IDM_FILE_LOAD, true);
    Menu(menu, IDM_FILE_IMPORT, true);
    // A null data pointer stands for no open data and greys the three commands that need some.
    for (UINT id : {IDM_FILE_SAVEAS, IDM_FILE_CLOSE, IDM_FILE_EXPORT}) Menu(menu, id, data != nullptr);
    return 1;
}

int APP_UpdateSecurityMenu(HWND mainWindow, UserDb* users) {
    HMENU menu = mainWindow ? GetMenu(mainWindow) : nullptr;
    if (!menu || !users) return 0;
    const bool any = users->count > 0;
    const bool loggedIn = users->current != nullptr;
    const bool locked = USR_IsLocked(users) != 0;
    // With an empty user list nobody could hold the administrator right, so the command stays open
    // to everyone until a first user exists.
    Menu(menu, IDM_USERS, !any || USR_HasRight(users, USRA_ADMIN));
    Menu(menu, IDM_NEWPASSWORD, any && USR_HasRight(users, USRA_ENABLED));
    Menu(menu, IDM_LOGOUT, any);
    // Lock and Unlock are never enabled together, and both are grey while nobody is logged in.
    Menu(menu, IDM_LOCK, loggedIn && !locked);
    Menu(menu, IDM_UNLOCK, loggedIn && locked);
    return 1;
}

int APP_CheckOnlineItem(HMENU menu, ProgramSettings* settings) {
    if (!menu || !settings) return 0;
    CheckMenuItem(menu, IDM_ONLINECFG, MF_BYCOMMAND | (settings->OnlineShown ? MF_CHECKED : MF_UNCHECKED));
    return 1;
}

int APP_CheckOnlineButton(HWND toolbar, int pressed) {
    if (!toolbar) return 0;
    SendMessageW(toolbar, TB_CHECKBUTTON, IDM_ONLINECFG, pressed ? TRUE : FALSE);
    return 1;
}

int APP_SetRunStateIcon(HINSTANCE instance, HWND mainWindow, int state) {
    // Indexed by the numeric run state, so the order must follow the MSTATE values. State 3 gives
    // icon 73; a state outside 0 to 7 falls back to 70, the icon of state 2.
    static const int icons[] = {71, 72, 70, 73, 74, 75, 76, 74};
    return SetStatusIcon(instance, mainWindow, IDC_ICON_RUNSTATE, state >= 0 && state <= 7 ? icons[state] : 70);
}

int APP_SetErrorIcon(HINSTANCE instance, HWND mainWindow, int flag) {
    return SetStatusIcon(instance, mainWindow, IDC_ICON_ERROR, flag ? 78 : 77);
}

int APP_SetLockIcon(HINSTANCE instance, HWND mainWindow, UserDb* users) {
    return SetStatusIcon(instance, mainWindow, IDC_ICON_LOCK, users && USR_IsLocked(users) ? 80 : 79);
}

int APP_ShowShortcuts(HWND mainWindow, int flag, int count, ShortcutKey* table) {
    if (!mainWindow || !table) return 0;
    SET_AddShortcutsToMenu(GetMenu(mainWindow), count, table);
    // Without the flag only the menu texts are written and the buttons keep theirs.
    if (!flag) return 1;
    // Each entry is a row of the shortcut table, in the order set by APP_SetDefaultShortcuts: row
    // 16, for example, is Alt+C with command 10251. Reordering that table would put wrong keys on
    // these buttons.
    static const struct {
        int button, entry;
    } panel[] = {{IDC_BTN_CRITSTOP, 16}, {IDC_BTN_MAKECW, 25}, {IDC_BTN_MAKENEXT, 26},
                 {IDC_BTN_ADDMARK, 23},  {IDC_BTN_AUTOZERO, 24}, {IDC_BTN_SPECTRUM, 19}};
    for (const auto& p : panel) {
        // A table shorter than the row, or a row with key 0 (no shortcut), leaves the button's
        // text alone.
        if (p.entry >= count || table[p.entry].key == 0) continue;
        HWND button = GetDlgItem(mainWindow, p.button);
        if (!button) continue;
        wchar_t text[111] = {};
        GetWindowTextW(button, text, 111);
        // The key is appended to whatever the button shows, so the buttons need their plain texts
        // before this runs; a second pass would append a second key.
        SetWindowTextW(button, PLT_FormatW(L"%s [%s]", text, SET_FormatShortcut(&table[p.entry])).c_str());
    }
    return 1;
}

ShortcutKey* APP_SetShortcut(ShortcutKey* entry, int flags, int key, int command, int scope) {
    if (!entry) return nullptr;
    entry->flags = static_cast<uint8_t>(flags);
    entry->key = static_cast<uint16_t>(key);
    entry->command = static_cast<uint16_t>(command);
    entry->scope = scope;
    // Clears any earlier description, so a caller that wants one sets it after this call.
    entry->description = nullptr;
    return entry;
}

int APP_SetDefaultShortcuts(int count, ShortcutKey* table) {
    if (!table) return 0;
    // Clears all count rows first; rows beyond the defaults therefore stay empty, with key 0.
    for (int i = 0; i < count; ++i) table[i] = ShortcutKey{};
    // Every combination carries the virtual-key flag, because the key column holds virtual-key
    // codes and not characters.
    const int V = SCUT_VIRTKEY, A = SCUT_ALT | V, C = SCUT_CONTROL | V, CS = SCUT_CONTROL | SCUT_SHIFT | V;
    const struct {
        int flags, key, command, scope;
        const wchar_t* name;
    } defaults[SET_SHORTCUT_COUNT] = {
        {A, Letter(L'l'), 10011, 1, nullptr},  {A, Letter(L'p'), 10025, 1, nullptr},
        {A, Letter(L's'), 10027, 0, nullptr},  {A, Letter(L'x'), 10029, 0, nullptr},
        {A, Letter(L'n'), 10201, 0, nullptr},  {A, Letter(L'm'), 10203, 0, nullptr},
        {V, VK_F2, 10220, 0, nullptr},         {V, VK_F3, 10221, 0, nullptr},
        {V, VK_F4, 10222, 0, nullptr},         {V, VK_F5, 10223, 0, nullptr},
        {V, VK_F6, 10224, 0, nullptr},         {V, VK_F7, 10225, 0, nullptr},
        {A, Letter(L'i'), 10241, 0, nullptr},  {A, Letter(L'r'), 10242, 0, nullptr},
        {A, Letter(L'o'), 10243, 0, nullptr},  {A, Letter(L'k'), 10248, 0, nullptr},
        {A, Letter(L'c'), 10251, 0, nullptr},  {V, VK_F10, 10245, 0, nullptr},
        {V, VK_F9, 10246, 0, nullptr},         {C, Letter(L's'), 10247, 0, nullptr},
        {C, Letter(L'j'), 10261, 0, L"One signal per device"},
        {A, Letter(L'w'), 10302, 0, nullptr},  {A, Letter(L'h'), 10303, 0, nullptr},
        {C, Letter(L'm'), 10305, 0, nullptr},  {C, Letter(L'a'), 10306, 0, nullptr},
        {C, VK_SPACE, 10309, 0, nullptr},      {C, Letter(L'n'), 10316, 0, nullptr},
        {C, Letter(L'z'), 10310, 0, L"Scale plots to zero"},
        {C, Letter(L'r'), 10311, 0, L"Scale plots to origin"},
        {A, VK_SPACE, 10312, 0, nullptr},      {C, Letter(L'l'), 10313, 0, nullptr},
        {CS, Letter(L'l'), 10314, 0, nullptr}, {A, Letter(L'u'), 10701, 0, nullptr},
        {V, VK_F1, 10801, 0, nullptr},         {C, Letter(L'g'), 11013, 1, nullptr},
        {C, Letter(L'p'), 11014, 1, nullptr},  {C, Letter(L'e'), 11012, 0, nullptr},
        {C, VK_SUBTRACT, 11032, 1, nullptr},   {C, VK_ADD, 11034, 1, nullptr},
        {C, VK_MULTIPLY, 11033, 1, nullptr},   {C, Letter(L'o'), 11016, 1, L"Overlay"},
        {V, VK_F12, 11017, 1, nullptr},
    };
    // The smaller of the two sizes, so neither the caller's table nor the defaults are overrun.
    const int n = count < SET_SHORTCUT_COUNT ? count : SET_SHORTCUT_COUNT;
    for (int i = 0; i < n; ++i) {
        APP_SetShortcut(&table[i], defaults[i].flags, defaults[i].key, defaults[i].command, defaults[i].scope);
        // The names are string literals, which outlive this function's table; nobody has to free
        // them.
        table[i].description = defaults[i].name;
    }
    return 1;
}

int APP_IsDialogMessageAny(int count, HWND* windows, MSG* msg) {
    if (!windows) return 0;
    // Windows are asked in array order and the first taker ends the search; null slots are
    // skipped. After a result of 1 the message is dealt with and must not be translated or
    // dispatched again.
    for (int i = 0; i < count; ++i)
        if (windows[i] && IsDialogMessageW(windows[i], msg)) return 1;
    return 0;
}
