// Shared by the dialog, menu, accelerator and resource sources of
// platform/gui. Private to platform/gui.
#pragma once

#include <cstddef>

#include "platform/gui/winuser_dlg.h"

class QKeyEvent;

namespace plt_dlg {

// Called once by PLT_InitGui: the dialog class, the default-procedure and
// window-life hooks of this layer (chained to the window layer's), the
// message-beep hook.
void InstallDialogHooks();

// ---- Dialogs (dialogs.cpp) ---------------------------------------------------------------
void ForgetDialog(HWND hwnd);
// The dialog boxes (DialogBoxParamW and the like) whose loops run on the
// GUI thread now.
size_t RunningDialogBoxes();
// Asks each of them, innermost first and each once, to end as its close box
// would (WM_CLOSE); one that keeps running then gets its Cancel button's
// click, where it has an enabled one.
void CloseDialogBoxes();
// The class name of a window compared without case.
bool IsClass(HWND hwnd, LPCWSTR name);

// ---- Menus (menus.cpp) ------------------------------------------------------------------------
// A menu bar's item state, for accelerators: -1 when the command is not in
// the menu, else its MF_ flags.
int MenuCommandState(HMENU menu, UINT id);
// Builds or refreshes the widget of a window's menu bar.
void SyncMenuBar(HWND hwnd);
// The window is going: its menu goes with it.
void ForgetWindowMenu(HWND hwnd);
// Opens the menu-bar item whose mnemonic is ch (WM_SYSCHAR); false when
// there is none.
bool OpenMenuByMnemonic(HWND hwnd, WCHAR ch);
// Selects the menu bar of hwnd's top-level window from the keyboard, as a
// lone Alt or F10 does (WM_SYSCOMMAND SC_KEYMENU without a character): its
// first item highlighted, not opened, until the menu bar's keys end it.
// false when that window has no menu bar.
bool SelectMenuBar(HWND hwnd);
// While a menu bar is selected its keys go to it and to no window: Left and
// Right move along the bar, Down, Up and Enter open the item (a command item
// is chosen), a letter opens the item of that mnemonic, Esc, Alt and F10
// leave. true when the key was the bar's (target: the window it came to).
bool MenuBarTakesKey(HWND target, QKeyEvent* key, bool up);

}  // namespace plt_dlg
