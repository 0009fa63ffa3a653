// Window subclassing of the utility module: a window's procedure replaced,
// the previous one kept as a window property under a fixed name so that the
// new procedure can pass messages on and the subclass can be undone. On it
// the read-only edit (selectable and copyable, not editable), the tab-stop
// search used by the edits that move the focus with Tab themselves, and a
// pass-through, a group-box and a template subclass.
//
// A window carries at most one subclass of each name; subclasses of
// different names chain and are removed in the reverse order of their
// installation. User-interface thread only.
#pragma once

#include "platform/gui/winuser_dlg.h"

#define UTL_PROP_READONLY L"READONLY"
#define UTL_PROP_VALIDSTR L"VALIDSTR"
#define UTL_PROP_UPDOWN L"UPDOWN"
#define UTL_PROP_GROUPBOX L"GROUBOX"

// Installs proc and stores the previous procedure under name. 0; 6 for a
// missing window or name.
int UTL_SubclassWindow(HWND window, const wchar_t* name, WNDPROC proc);
// Reinstalls the stored procedure and removes the property; nothing when
// the property is missing. 0; 6 for a missing window or name.
int UTL_UnsubclassWindow(HWND window, const wchar_t* name);
// 1 when the window carries the property.
int UTL_HasWindowProp(HWND window, const wchar_t* name);

// Read-only edit: typing, Delete, cut and paste refused; selection, the
// navigation keys, Ctrl+C and the context menu work; Tab moves the focus.
int UTL_SetReadOnlyEdit(HWND edit);
int UTL_ClearReadOnlyEdit(HWND edit);
int UTL_IsReadOnlyEdit(HWND window);

// The next (GW_HWNDNEXT) or previous (GW_HWNDPREV) tab stop among the
// window's siblings, else the next control-parent panel beside its parent,
// else wrapping round the siblings; the window itself when none.
HWND UTL_FindTabStop(HWND window, UINT direction);

// Pass-through subclass "UPDOWN".
int UTL_SetUpDownSubclass(HWND window);
int UTL_ClearUpDownSubclass(HWND window);
// "GROUBOX": erases its background with the button-face colour.
int UTL_SetGroupBoxSubclass(HWND window);
int UTL_ClearGroupBoxSubclass(HWND window);
// Fills the client rectangle (one pixel wider and higher) with
// COLOR_BTNFACE. 1, 0 without a device context.
int UTL_FillButtonFace(HWND window);

// The property name the template procedure serves ("XXXSubClass" at first).
extern const wchar_t* g_utlSubclassName;
// Passes everything to the procedure stored under g_utlSubclassName; on
// WM_DESTROY removes that subclass first.
LRESULT CALLBACK UTL_SubclassTemplateProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
