// LoadLibraryW for the few system libraries the program asks for by name.
// There are no such libraries on Linux: the platform provides what they
// would register (a window class, say), and loading one by name only runs
// that registration, once per process.
#pragma once

#include "platform/core/shared_object.h"  // the program's own optional libraries
#include "platform/core/winuser.h"


typedef INT_PTR(WINAPI* FARPROC)();

// Known names are compared without case, without a folder and with ".dll"
// optional. Unknown names fail with ERROR_MOD_NOT_FOUND, so probes for
// other systems' libraries answer "not there".
HMODULE LoadLibraryW(LPCWSTR fileName);
// Counts down; the registration stays (windows of its classes may live on).
BOOL FreeLibrary(HMODULE module);
// The built-in libraries export nothing callable: NULL, ERROR_PROC_NOT_FOUND.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);

// For the layer that implements a library: runs init the first time the
// name is loaded. Call from a static initialiser of that layer.
typedef void (*PLT_LibraryInit)();
BOOL PLT_RegisterBuiltinLibrary(LPCWSTR fileName, PLT_LibraryInit init);
