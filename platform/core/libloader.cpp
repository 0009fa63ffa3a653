// Built-in stand-ins for system libraries, keyed by file name.
#include "platform/core/libloader.h"

#include <dlfcn.h>

#include <cwctype>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Keeps a table of built-in libraries that code registers by file name and that LoadLibraryW then
// finds instead of a file on disk. Names are folded on both sides, so different spellings of a
// path reach the same record. The first load runs the registered init function, and later loads
// only count. Records are never removed, so a handle, being a record's address, stays valid after
// FreeLibrary. Two further functions wrap dlopen and dlsym for real shared objects and do not use
// this table.
struct Library {
    std::wstring name;  // folded, without ".dll"
    PLT_LibraryInit init = nullptr;
    bool initialised = false;
    int loads = 0;
    // The handle is the record's address: stable, unique, never a real module.
};

struct Table {
    std::mutex lock;
    std::vector<std::unique_ptr<Library>> libraries;
};

Table& Libraries() {
    static Table* t = new Table;  // registrations come from static initialisers
    return *t;
}

// Drops the directory, lowers the case and cuts a trailing ".dll": "C:\Dir\Foo.DLL" becomes "foo".
// Null gives an empty string.
std::wstring Fold(LPCWSTR fileName) {
    std::wstring s = fileName ? fileName : L"";
    const size_t slash = s.find_last_of(L"\\/");
    if (slash != std::wstring::npos) s.erase(0, slash + 1);
    for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    if (s.size() > 4 && s.compare(s.size() - 4, 4, L".dll") == 0) s.resize(s.size() - 4);
    return s;
}

// The caller must hold the table lock.
Library* FindLocked(Table& t, const std::wstring& folded) {
    for (auto& l : t.libraries)
        if (l->name == folded) return l.get();
    return nullptr;
}

// Compares addresses and never dereferences the handle, so any value may be passed in.
Library* FromHandle(Table& t, HMODULE module) {
    for (auto& l : t.libraries)
        if (reinterpret_cast<HMODULE>(l.get()) == module) return l.get();
    return nullptr;
}

}  // namespace

BOOL PLT_RegisterBuiltinLibrary(LPCWSTR fileName, PLT_LibraryInit init) {
    const std::wstring folded = Fold(fileName);
    if (folded.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Table& t = Libraries();
    std::lock_guard<std::mutex> g(t.lock);
    Library* l = FindLocked(t, folded);
    if (!l) {
        t.libraries.push_back(std::make_unique<Library>());
        l = t.libraries.back().get();
        l->name = folded;
    }
    // Registering a name again replaces init, but if the library was already loaded the new
    // function will not run.
    l->init = init;
    return TRUE;
}

HMODULE LoadLibraryW(LPCWSTR fileName) {
    const std::wstring folded = Fold(fileName);
    Table& t = Libraries();
    PLT_LibraryInit run = nullptr;
    Library* l = nullptr;
    {
        std::lock_guard<std::mutex> g(t.lock);
        l = FindLocked(t, folded);
        if (!l) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        ++l->loads;
        if (!l->initialised) {
            // Set under the lock, so of several threads loading the library only one runs init.
            l->initialised = true;
            run = l->init;
        }
    }
    // Outside the lock: registering a class may call back into the platform.
    if (run) run();
    return reinterpret_cast<HMODULE>(l);
}

BOOL FreeLibrary(HMODULE module) {
    Table& t = Libraries();
    std::lock_guard<std::mutex> g(t.lock);
    Library* l = FromHandle(t, module);
    if (!l || l->loads == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The initialised flag stays set even at 0 loads, so loading again does not repeat init.
    --l->loads;
    return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    (void)procName;
    Table& t = Libraries();
    std::lock_guard<std::mutex> g(t.lock);
    // No lookup by name exists, so the call always fails; the error tells a known module from an
    // unknown one.
    SetLastError(FromHandle(t, module) ? ERROR_PROC_NOT_FOUND : ERROR_MOD_NOT_FOUND);
    return nullptr;
}

void* PLT_OpenSharedObject(const char* soname) {
    // dlopen counts its own references and is safe from any thread; asking
    // again for a mapped library only finds it.
    void* library = soname && *soname ? dlopen(soname, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!library) SetLastError(ERROR_MOD_NOT_FOUND);
    return library;
}

void* PLT_SharedObjectSymbol(void* library, const char* name) {
    // A null library must not reach dlsym, which could take it as a request to search the global
    // scope.
    void* symbol = library && name ? dlsym(library, name) : nullptr;
    if (!symbol) SetLastError(ERROR_PROC_NOT_FOUND);
    return symbol;
}
