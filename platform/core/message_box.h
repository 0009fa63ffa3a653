// Message boxes through an installable handler.
//
// Without a display the default handler writes the caption and the text to
// stderr and answers the box's default button. The GUI layer installs a
// handler that shows a real box on its UI thread; tests install one that
// records the text and answers a scripted button. MessageBoxW may be called
// from any thread, so a handler must be thread-safe.
#pragma once

#include "platform/core/winuser.h"

#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_ABORTRETRYIGNORE 0x00000002u
#define MB_YESNOCANCEL 0x00000003u
#define MB_YESNO 0x00000004u
#define MB_RETRYCANCEL 0x00000005u
#define MB_CANCELTRYCONTINUE 0x00000006u
#define MB_TYPEMASK 0x0000000Fu

#define MB_ICONHAND 0x00000010u
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONASTERISK 0x00000040u
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_ICONMASK 0x000000F0u

#define MB_DEFBUTTON1 0x00000000u
#define MB_DEFBUTTON2 0x00000100u
#define MB_DEFBUTTON3 0x00000200u
#define MB_DEFBUTTON4 0x00000300u
#define MB_DEFMASK 0x00000F00u

#define MB_APPLMODAL 0x00000000u
#define MB_SYSTEMMODAL 0x00001000u
#define MB_TASKMODAL 0x00002000u
#define MB_HELP 0x00004000u
#define MB_SETFOREGROUND 0x00010000u
#define MB_TOPMOST 0x00040000u

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define IDTRYAGAIN 10
#define IDCONTINUE 11

// Answers the button id the user chose. caption is never NULL here ("Error"
// stands in, as on Windows); text may be empty.
typedef int (*PLT_MessageBoxHandler)(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

// Installs a handler and returns the one it replaces; NULL puts the headless
// default back.
PLT_MessageBoxHandler PLT_SetMessageBoxHandler(PLT_MessageBoxHandler handler);
// The headless default: caption and text to stderr in UTF-8, then the
// default button.
int PLT_DefaultMessageBoxHandler(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
// The button MB_DEFBUTTONn selects among the type's buttons (the first when
// n is beyond them).
int PLT_MessageBoxDefaultButton(UINT type);

// 0 with ERROR_INVALID_WINDOW_HANDLE for a dead owner window, and with
// ERROR_INVALID_MSGBOX_STYLE for an unknown button set.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
// The narrow texts are UTF-8.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
// No sound without a display; answers TRUE as a successful beep would.
BOOL MessageBeep(UINT type);
// The GUI layer's beep (the desktop's bell); NULL: silent. Returns the
// previous hook.
typedef void (*PLT_MessageBeepHook)(UINT type);
PLT_MessageBeepHook PLT_SetMessageBeepHook(PLT_MessageBeepHook hook);
