// Dialogs, menus, accelerators, resources that need the GUI (icons,
// cursors, menus, dialog templates), message-box texts and the clipboard.
//
// Dialogs are windows of the dialog class "#32770" (or a template's own
// class, whose procedure calls DefDlgProcW) with controls made by class
// name from a compiled template; the dialog manager talks to the controls
// through the Win32 messages only (WM_GETDLGCODE, BM_CLICK, BM_SETCHECK,
// WM_SETTEXT, DM_GETDEFID ...), whoever implements them. Keyboard navigation
// is the program's: IsDialogMessageW in the message loop, never Qt's focus
// chain. Menus are platform HMENU objects shown with the toolkit's menus.
// No Qt in here.
#pragma once

#include "platform/core/message_box.h"
#include "platform/core/resources.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_gui.h"

// ---- Dialog procedures and window words ----------------------------------------------------
typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);

#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC 8
#define DWLP_USER 16
// Extra window bytes a class needs to serve as a dialog class.
#define DLGWINDOWEXTRA 48

// ---- Dialog styles -------------------------------------------------------------------------
#define DS_ABSALIGN 0x01L
#define DS_SYSMODAL 0x02L
#define DS_3DLOOK 0x04L
#define DS_FIXEDSYS 0x08L
#define DS_NOFAILCREATE 0x10L
#define DS_LOCALEDIT 0x20L
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_NOIDLEMSG 0x100L
#define DS_SETFOREGROUND 0x200L
#define DS_CONTROL 0x0400L
#define DS_CENTER 0x0800L
#define DS_CENTERMOUSE 0x1000L
#define DS_CONTEXTHELP 0x2000L
#define DS_SHELLFONT (DS_SETFONT | DS_FIXEDSYS)

// ---- Dialog messages and codes ----------------------------------------------------------------
#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)
#define DM_REPOSITION (WM_USER + 2)
#define DC_HASDEFID 0x534B
#define WM_NEXTDLGCTL 0x0028

// DLGC_*, BM_*, BST_*, BS_*, EM_SETSEL, SS_ICON, STM_SETICON: winuser_ctl.h.

// ---- WM_HELP -----------------------------------------------------------------------------------
#define HELPINFO_WINDOW 0x0001
#define HELPINFO_MENUITEM 0x0002
struct HELPINFO {
    UINT cbSize;
    int iContextType;
    int iCtrlId;
    HANDLE hItemHandle;
    DWORD_PTR dwContextId;
    POINT MousePos;  // screen coordinates
};
typedef HELPINFO* LPHELPINFO;

// ---- In-memory templates --------------------------------------------------------------------------
// The program's in-memory dialogs carry no controls: a template is this
// record (the Windows layout packs the title after the header as 2-byte
// characters, which wchar_t here is not). cdit must be 0. Positions and
// sizes are in dialog units; with no font the system font's units apply.
struct DLGTEMPLATE {
    DWORD style;
    DWORD dwExtendedStyle;
    WORD cdit;
    short x;
    short y;
    short cx;
    short cy;
    LPCWSTR title;  // NULL: no title
};
typedef const DLGTEMPLATE* LPCDLGTEMPLATEW;

// ---- Dialogs ---------------------------------------------------------------------------------------
// The modal dialogs disable their owner (the top-level window of parent) and
// run a message loop with IsDialogMessageW until EndDialog; -1 when the
// dialog could not be made. WM_INITDIALOG comes after the controls exist
// and before the dialog shows; TRUE from it puts the focus on the control
// in wParam (the first tab stop), FALSE leaves the focus as the procedure
// set it.
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC proc, LPARAM param);
INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND parent, DLGPROC proc,
                                LPARAM param);
HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC proc, LPARAM param);
HWND CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND parent, DLGPROC proc,
                                LPARAM param);
#define DialogBoxW(i, t, p, f) DialogBoxParamW(i, t, p, f, 0)
#define CreateDialogW(i, t, p, f) CreateDialogParamW(i, t, p, f, 0)
// Modal dialogs end when their loop sees the flag; a modeless one is only
// hidden (the caller destroys it).
BOOL EndDialog(HWND dialog, INT_PTR result);
// The default procedure of dialog windows: calls the dialog procedure and
// gives the default behaviour for what it leaves (focus keeping, DM_*
// messages, WM_CLOSE -> IDCANCEL, WM_CTLCOLORDLG, WM_NEXTDLGCTL ...).
LRESULT DefDlgProcW(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
// Handles the keyboard for the dialog (Tab, Shift+Tab, arrows within a
// group, Enter, Esc, mnemonics, F1) when msg is for it or one of its
// descendants; TRUE when the message was used up (translated and
// dispatched otherwise).
BOOL IsDialogMessageW(HWND dialog, LPMSG msg);
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous);
// Dialog units of the dialog's font to pixels.
BOOL MapDialogRect(HWND dialog, LPRECT rect);
// The system font's dialog base units: width in the low word.
LONG GetDialogBaseUnits();

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int maxCount);
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
// *translated is FALSE for text that is not a number in range.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
// Checks last... the one id of first..last and unchecks the others.
BOOL CheckRadioButton(HWND dialog, int firstId, int lastId, int checkId);

// ---- Menus -------------------------------------------------------------------------------------------
#define MF_INSERT 0x00000000L
#define MF_CHANGE 0x00000080L
#define MF_APPEND 0x00000100L
#define MF_DELETE 0x00000200L
#define MF_REMOVE 0x00001000L
#define MF_BYCOMMAND 0x00000000L
#define MF_BYPOSITION 0x00000400L
#define MF_SEPARATOR 0x00000800L
#define MF_ENABLED 0x00000000L
#define MF_GRAYED 0x00000001L
#define MF_DISABLED 0x00000002L
#define MF_UNCHECKED 0x00000000L
#define MF_CHECKED 0x00000008L
#define MF_USECHECKBITMAPS 0x00000200L
#define MF_STRING 0x00000000L
#define MF_BITMAP 0x00000004L
#define MF_OWNERDRAW 0x00000100L
#define MF_POPUP 0x00000010L
#define MF_MENUBARBREAK 0x00000020L
#define MF_MENUBREAK 0x00000040L
#define MF_UNHILITE 0x00000000L
#define MF_HILITE 0x00000080L
#define MF_DEFAULT 0x00001000L
#define MF_SYSMENU 0x00002000L
#define MF_HELP 0x00004000L
#define MF_RIGHTJUSTIFY 0x00004000L
#define MF_MOUSESELECT 0x00008000L

#define MFT_STRING MF_STRING
#define MFT_BITMAP MF_BITMAP
#define MFT_MENUBARBREAK MF_MENUBARBREAK
#define MFT_MENUBREAK MF_MENUBREAK
#define MFT_OWNERDRAW MF_OWNERDRAW
#define MFT_RADIOCHECK 0x00000200L
#define MFT_SEPARATOR MF_SEPARATOR
#define MFT_RIGHTORDER 0x00002000L
#define MFT_RIGHTJUSTIFY MF_RIGHTJUSTIFY
#define MFS_GRAYED 0x00000003L
#define MFS_DISABLED MFS_GRAYED
#define MFS_CHECKED MF_CHECKED
#define MFS_HILITE MF_HILITE
#define MFS_ENABLED MF_ENABLED
#define MFS_UNCHECKED MF_UNCHECKED
#define MFS_UNHILITE MF_UNHILITE
#define MFS_DEFAULT MF_DEFAULT

#define MIIM_STATE 0x00000001
#define MIIM_ID 0x00000002
#define MIIM_SUBMENU 0x00000004
#define MIIM_CHECKMARKS 0x00000008
#define MIIM_TYPE 0x00000010
#define MIIM_DATA 0x00000020
#define MIIM_STRING 0x00000040
#define MIIM_BITMAP 0x00000080
#define MIIM_FTYPE 0x00000100

struct MENUITEMINFOW {
    UINT cbSize;
    UINT fMask;
    UINT fType;
    UINT fState;
    UINT wID;
    HMENU hSubMenu;
    HBITMAP hbmpChecked;
    HBITMAP hbmpUnchecked;
    ULONG_PTR dwItemData;
    LPWSTR dwTypeData;
    UINT cch;
    HBITMAP hbmpItem;
};
typedef MENUITEMINFOW* LPMENUITEMINFOW;
typedef const MENUITEMINFOW* LPCMENUITEMINFOW;

#define TPM_LEFTBUTTON 0x0000L
#define TPM_RIGHTBUTTON 0x0002L
#define TPM_LEFTALIGN 0x0000L
#define TPM_CENTERALIGN 0x0004L
#define TPM_RIGHTALIGN 0x0008L
#define TPM_TOPALIGN 0x0000L
#define TPM_VCENTERALIGN 0x0010L
#define TPM_BOTTOMALIGN 0x0020L
#define TPM_HORIZONTAL 0x0000L
#define TPM_VERTICAL 0x0040L
#define TPM_NONOTIFY 0x0080L
#define TPM_RETURNCMD 0x0100L
#define TPM_RECURSE 0x0001L

struct TPMPARAMS {
    UINT cbSize;
    RECT rcExclude;
};
typedef TPMPARAMS* LPTPMPARAMS;

HMENU CreateMenu();
HMENU CreatePopupMenu();
// Destroys the menu and its submenus.
BOOL DestroyMenu(HMENU menu);
BOOL IsMenu(HMENU menu);
HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name);
// Text items may carry a shortcut after a tab ("Copy\tCtrl+C"), shown in
// its own column; '&' marks the mnemonic, "&&" is a plain '&'.
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idOrSubmenu, LPCWSTR item);
BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idOrSubmenu, LPCWSTR item);
BOOL InsertMenuItemW(HMENU menu, UINT item, BOOL byPosition, LPCMENUITEMINFOW info);
BOOL ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idOrSubmenu, LPCWSTR item);
// DeleteMenu destroys a submenu it removes; RemoveMenu keeps it.
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags);
HMENU GetSubMenu(HMENU menu, int position);
int GetMenuItemCount(HMENU menu);
// -1 for a submenu item or a bad position.
UINT GetMenuItemID(HMENU menu, int position);
BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPMENUITEMINFOW info);
BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPCMENUITEMINFOW info);
int GetMenuStringW(HMENU menu, UINT item, LPWSTR text, int maxCount, UINT flags);
// The MF_ flags of the item; for a submenu the item count in the high byte.
// (UINT)-1 when there is no such item.
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
// The previous state (MF_CHECKED / MF_UNCHECKED), (DWORD)-1 for no item.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT check);
BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT check, UINT flags);
// The previous state (MF_ENABLED, MF_GRAYED, MF_DISABLED), -1 for no item.
BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable);
UINT GetMenuDefaultItem(HMENU menu, UINT byPosition, UINT flags);
BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT byPosition);
// The menu bar of a top-level window: it takes SM_CYMENU pixels off the
// client area. The old menu is not destroyed; a window's menu is destroyed
// with the window.
BOOL SetMenu(HWND hwnd, HMENU menu);
HMENU GetMenu(HWND hwnd);
BOOL DrawMenuBar(HWND hwnd);
// Shows the menu at a screen point and tracks it until a choice or a
// dismissal. WM_INITMENUPOPUP reaches owner before each (sub)menu shows;
// the choice comes as WM_COMMAND (high word 0) posted to owner, or as the
// result with TPM_RETURNCMD (0: none).
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* rect);
BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, LPTPMPARAMS params);

// For tests of code that shows pop-up menus: when set, TrackPopupMenu(Ex)
// asks the hook instead of showing the menu. It answers the chosen command
// id, or 0 to dismiss. NULL restores the real menus.
typedef UINT (*PLT_PopupMenuHook)(HMENU menu, UINT flags, int x, int y, HWND owner);
PLT_PopupMenuHook PLT_SetPopupMenuHook(PLT_PopupMenuHook hook);

// ---- Accelerators ----------------------------------------------------------------------------------
struct HACCEL__;
typedef struct HACCEL__* HACCEL;

#define FVIRTKEY 0x01
#define FNOINVERT 0x02
#define FSHIFT 0x04
#define FCONTROL 0x08
#define FALT 0x10

struct ACCEL {
    BYTE fVirt;
    WORD key;
    WORD cmd;
};
typedef ACCEL* LPACCEL;

HACCEL CreateAcceleratorTableW(LPACCEL entries, int count);
HACCEL LoadAcceleratorsW(HINSTANCE instance, LPCWSTR name);
BOOL DestroyAcceleratorTable(HACCEL table);
// NULL entries: the number of entries; else copies up to count of them
// and answers how many.
int CopyAcceleratorTableW(HACCEL table, LPACCEL entries, int count);
// A key message matching an entry becomes WM_COMMAND (command id, high
// word 1) sent to hwnd; TRUE then. Virtual-key entries match
// WM_KEYDOWN/WM_SYSKEYDOWN with exactly their Shift, Ctrl and Alt state;
// character entries match WM_CHAR/WM_SYSCHAR. A command whose item in the
// window's menu is disabled is swallowed without WM_COMMAND.
int TranslateAcceleratorW(HWND hwnd, HACCEL table, LPMSG msg);
// The virtual key for a character in the low byte and the shift state in
// the high byte (1 Shift, 2 Ctrl, 4 Alt), for the US layout; -1 if none.
SHORT VkKeyScanW(WCHAR ch);

// ---- Icons and cursors from resources -----------------------------------------------------------------
#define IDI_APPLICATION MAKEINTRESOURCEW(32512)
#define IDI_HAND MAKEINTRESOURCEW(32513)
#define IDI_QUESTION MAKEINTRESOURCEW(32514)
#define IDI_EXCLAMATION MAKEINTRESOURCEW(32515)
#define IDI_ASTERISK MAKEINTRESOURCEW(32516)
#define IDI_WARNING IDI_EXCLAMATION
#define IDI_ERROR IDI_HAND
#define IDI_INFORMATION IDI_ASTERISK

// A module's ICON resource, or with a NULL instance the system icons
// (IDI_*). Icons of resources are made once and shared; DestroyIcon on
// them does nothing (LR_SHARED).
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);

// For the window layer: an ICON (IMAGE_ICON) or CURSOR (IMAGE_CURSOR)
// resource as an icon handle, scaled to cx × cy when given; NULL with
// ERROR_RESOURCE_NAME_NOT_FOUND when the module has none.
HANDLE PLT_LoadResourceImage(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags);

// ---- Texts of the platform's own buttons --------------------------------------------------------------
// The program's translation of the fixed English texts the platform shows
// (message-box buttons "OK", "Cancel", "&Yes", "&No", ...). The function
// returns the text to show, or its argument; NULL restores English.
typedef LPCWSTR (*PLT_UiTextTranslator)(LPCWSTR english);
PLT_UiTextTranslator PLT_SetUiTextTranslator(PLT_UiTextTranslator translator);
LPCWSTR PLT_TranslateUiText(LPCWSTR english);

// Shows the message in a box when the GUI runs (stderr in any case),
// flushes the C streams and ends the process with status 70.
[[noreturn]] void FatalAppExitW(UINT action, LPCWSTR message);

// ---- Clipboard ----------------------------------------------------------------------------------------
#define CF_TEXT 1
#define CF_UNICODETEXT 13

// The clipboard is open for one window (or the thread, with NULL) at a
// time. CF_UNICODETEXT and CF_TEXT (UTF-8 here) are shared with other
// programs through the desktop's clipboard; SetClipboardData takes over the
// block, GetClipboardData's block belongs to the clipboard.
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
HANDLE SetClipboardData(UINT format, HANDLE data);
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
HWND GetClipboardOwner();
int CountClipboardFormats();
