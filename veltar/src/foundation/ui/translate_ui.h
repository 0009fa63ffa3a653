// The window half of the translation helpers: dialogs and menus translated
// in place, popup menus built from resources and item lists, the path of a
// menu command and the error message box, over the gettext wrappers of
// foundation/translate.h. User-interface thread only.
#pragma once

#include "foundation/translate.h"
#include "platform/gui/winuser_dlg.h"

// Called by TR_ShowMenuPopup with the submenu before it is tracked, so that
// items can be checked or grayed.
typedef void (*TR_MenuInitProc)(HMENU submenu, LPARAM user);

// Title (no colon) and the texts of its "Static", "Button" and '#'-class
// descendants translated in place; a control whose id has bit 15 set gets
// ':' after its translation. Edits and other classes are left alone.
void TR_TranslateDialog(HWND dialog);
// Every item text of the menu and its submenus translated in place.
void TR_TranslateMenu(HMENU menu);
// Loads, translates and tracks submenu subMenu of menu resource menuName at
// the screen point; init (may be NULL) may check or gray items first. The
// tracking result; 0 when the owner, the menu or the submenu is missing.
int TR_ShowMenuPopup(HWND owner, HINSTANCE module, const wchar_t* menuName, int subMenu, int x, int y,
                     TR_MenuInitProc init, LPARAM user);
// A popup from "text\0id\0text\0id\0...\0" (id -1: a separator), texts
// through translate (may be NULL); the choice reaches owner as WM_COMMAND.
// The tracking result; 0 for a NULL or empty list.
int TR_ShowListPopup(HWND owner, int x, int y, const wchar_t* items, TR_TranslateProc translate);
// The same with state character i for item i: '1' checked, '2' grayed, '3'
// both, anything else (or past the end) plain.
int TR_ShowListPopupEx(HWND owner, int x, int y, const wchar_t* items, const wchar_t* state,
                       TR_TranslateProc translate);
// The translated path of a command, texts joined by separator (NULL:
// " | "), each cut to the room left. 1 when found; 0 when not, or when a
// separator does not fit at all.
int TR_GetMenuPath(HMENU menu, UINT commandId, wchar_t* buffer, int size, const wchar_t* separator);
// An error box (error icon, OK) with the text of TR_FormatErrorText for a
// non-zero code; its result. 0 for code 0 (nothing shown).
int TR_ShowErrorCode(HWND owner, const wchar_t* text, DWORD code);
