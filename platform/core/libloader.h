// LoadLibraryW for the few system libraries the program asks for by name.
// There are no such libraries on Linux: the platform provides what they
// would register (a window class, say), and loading one by name only runs
// that registration, once per process.
#pragma once

#include <type_traits>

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

// The program's own optional dependencies, by their shared-object name
// ("libnetcdf.so.19"): a library only one path needs, with its own tail of
// dependencies, is mapped the first time that path runs instead of at every
// start of the program. Null with ERROR_MOD_NOT_FOUND when it is not
// installed. The library stays mapped for the life of the process.
void* PLT_OpenSharedObject(const char* soname);
// Null with ERROR_PROC_NOT_FOUND when the library lacks the name.
void* PLT_SharedObjectSymbol(void* library, const char* name);

// Fills a function pointer declared with the function's own type
// (decltype(&nc_close)); false if the library lacks it.
template <typename Fn>
bool PLT_BindSymbol(void* library, const char* name, Fn*& fn) {
    static_assert(std::is_function_v<Fn>, "bind function pointers only");
    fn = reinterpret_cast<Fn*>(PLT_SharedObjectSymbol(library, name));
    return fn != nullptr;
}
