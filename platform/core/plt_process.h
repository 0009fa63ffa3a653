// Process-wide services that Windows gives through named kernel objects and
// console control handlers: a machine-wide named lock that the kernel
// releases when its holder dies, and a way for termination signals to reach
// a window through its message queue.
#pragma once

#include "platform/core/win32.h"
#include "platform/core/winuser.h"

// Takes the named lock (machine-wide; the value of VELTAR_LOCK_NAMESPACE,
// when set, is put before the name). Returns a handle >= 0 while it is held; -1 with the
// last error ERROR_ALREADY_EXISTS when another holder has it, or another
// error when it cannot be made. The lock is not inherited by child
// processes and ends with the process.
int PLT_TakeNamedLock(const wchar_t* name);
// Releases a lock taken by PLT_TakeNamedLock (a negative handle is ignored).
void PLT_ReleaseNamedLock(int lock);

// From now on SIGTERM and SIGINT no longer end the process: each posts
// WM_CLOSE to the window last named by PLT_SetTerminationWindow (or, while
// none is named, is remembered until one is). Safe to call more than once.
// TRUE when the handlers are in place.
BOOL PLT_InstallTerminationHandler();
// The window that termination requests close (NULL: none for now). When a
// request came while no window was named, naming one posts it at once.
void PLT_SetTerminationWindow(HWND window);
// The number of termination requests since the handler was installed.
int PLT_TerminationRequests();

// How a termination request reaches the window: called with the window on
// the thread that noticed the request; FALSE when it could not be passed on
// (the request is then kept until a window is named again). Without a hook
// WM_CLOSE is posted to the window. The GUI layer puts its own here, which
// ends the modal loops that run at that moment before the window is closed.
// Returns the hook it replaces.
typedef BOOL (*PLT_TerminationHook)(HWND window);
PLT_TerminationHook PLT_SetTerminationHook(PLT_TerminationHook hook);
