// The program's own optional dependencies, by their shared-object name
// ("libnetcdf.so.19"): a library only one path needs, with its own tail of
// dependencies, is mapped the first time that path runs instead of at every
// start of the program. Free of the Windows names, so that a file which sees
// a library's own Windows-like headers (libEMF's) can use it too.
#pragma once

#include <type_traits>

// Null with ERROR_MOD_NOT_FOUND when it is not installed. The library stays
// mapped for the life of the process.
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
