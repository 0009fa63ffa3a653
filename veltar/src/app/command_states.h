// Which commands are reachable in which run state, the status-bar icons,
// and the keyboard shortcuts' defaults and texts on menus and buttons.
#pragma once

#include "platform/core/winuser.h"
#include "platform/gui/winuser_dlg.h"

struct MethodRecord;
struct MeasData;
struct UserDb;
struct ProgramSettings;
struct ShortcutKey;

int APP_UpdatePanelButtons(HWND mainWindow, MethodRecord* method);
int APP_UpdateMainMenu(HMENU menu, MethodRecord* method);
int APP_UpdateToolbar(HWND toolbar, MethodRecord* method);
LPARAM APP_InitGraphMenu(HMENU menu, LPARAM user);
int APP_UpdateDataMenu(HWND mainWindow, MeasData* data);
int APP_UpdateSecurityMenu(HWND mainWindow, UserDb* users);
int APP_CheckOnlineItem(HMENU menu, ProgramSettings* settings);
int APP_CheckOnlineButton(HWND toolbar, int pressed);
int APP_SetRunStateIcon(HINSTANCE instance, HWND mainWindow, int state);
int APP_SetErrorIcon(HINSTANCE instance, HWND mainWindow, int flag);
int APP_SetLockIcon(HINSTANCE instance, HWND mainWindow, UserDb* users);
int APP_ShowShortcuts(HWND mainWindow, int flag, int count, ShortcutKey* table);
int APP_SetDefaultShortcuts(int count, ShortcutKey* table);
ShortcutKey* APP_SetShortcut(ShortcutKey* entry, int flags, int key, int command, int scope);
int APP_IsDialogMessageAny(int count, HWND* windows, MSG* msg);
// The zoom items of a menu from the main graph's zoom history.
struct ZoomHistory;
int APP_EnableZoomMenu(HMENU menu, const ZoomHistory* history);
