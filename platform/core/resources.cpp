// The resource registry and the resources that need no GUI.
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/resources.h"
#include "platform/core/resource_names.h"
#include "platform/core/utf8_internal.h"

namespace {

// Keeps each module's compiled resource tables under the module's load address and answers lookups
// from them. Tables are registered by pointer, and PLT_FindResource searches them for the string,
// version and other callers. A NULL instance and module names are turned into load addresses by
// walking the loaded objects with dl_iterate_phdr, so NULL and the program's own handle share one
// entry. One mutex guards the map, but the records handed out are used after it is released, so a
// table must stay in memory as long as anyone uses its records.
struct Registry {
    std::mutex lock;
    std::map<HINSTANCE, std::vector<std::pair<const PLT_ResEntry*, size_t>>> modules;
};

// The registry is allocated on first use and not deleted, so it also outlasts static destructors
// that unregister a module.
Registry& Reg() {
    static Registry* r = new Registry;  // used from static initialisers of any module
    return *r;
}

bool SameName(LPCWSTR a, LPCWSTR b) {
    for (; *a && *b; ++a, ++b)
        if (std::towupper(*a) != std::towupper(*b)) return false;
    // Equal only when both texts ended together: "AB" against "ABC" stops at the terminator and
    // L'C' and fails.
    return *a == *b;
}

// "#12" names the ordinal 12, as FindResource reads it.
bool OrdinalOf(LPCWSTR name, WORD* id) {
    // Must come first: an ordinal is a small number in a pointer's clothes and cannot be
    // dereferenced.
    if (IS_INTRESOURCE(name)) {
        *id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
        return true;
    }
    if (name[0] != L'#' || !name[1]) return false;
    unsigned v = 0;
    for (LPCWSTR p = name + 1; *p; ++p) {
        if (*p < L'0' || *p > L'9') return false;
        v = v * 10 + static_cast<unsigned>(*p - L'0');
        // Checked after each digit, so v cannot overflow however long the text is; "#65535" passes
        // and "#65536" is treated as a text name.
        if (v > 0xFFFF) return false;
    }
    *id = static_cast<WORD>(v);
    return true;
}

bool Matches(const PLT_ResEntry& e, WORD type, LPCWSTR name) {
    if (e.type != type) return false;
    WORD id = 0;
    // A name that reads as an ordinal is compared with unnamed entries only, so "#12" finds id 12
    // but not an entry whose text is "#12".
    if (OrdinalOf(name, &id)) return !e.name && e.id == id;
    return e.name && SameName(e.name, name);
}

struct Search {
    const char* wanted;  // basename or path in UTF-8, NULL: the program
    uintptr_t address;   // or the module holding this address
    // Stays 0 when no module matched, which the callers read as "not found".
    uintptr_t base = 0;
};

// dlpi_addr is only the offset added to the file's addresses, so the lowest PT_LOAD segment gives
// the real start. It is rounded down to a 4096-byte page: 0x401234 becomes 0x401000.
uintptr_t FirstMapping(const dl_phdr_info* info) {
    uintptr_t low = UINTPTR_MAX;
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_LOAD)
            low = std::min<uintptr_t>(low, info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
    return low == UINTPTR_MAX ? 0 : (low & ~static_cast<uintptr_t>(0xFFF));
}

// Callback for dl_iterate_phdr; a nonzero answer ends the walk with the result in base.
int Visit(dl_phdr_info* info, size_t, void* data) {
    auto* s = static_cast<Search*>(data);
    const uintptr_t base = FirstMapping(info);
    if (!s->wanted && !s->address) {
        s->base = base;  // the first entry is the program
        return 1;
    }
    if (s->address) {
        for (int i = 0; i < info->dlpi_phnum; ++i) {
            const auto& ph = info->dlpi_phdr[i];
            if (ph.p_type != PT_LOAD) continue;
            const uintptr_t from = info->dlpi_addr + ph.p_vaddr;
            // p_memsz also covers zero-filled data that takes no space in the file, so addresses
            // of uninitialised globals are found too.
            if (s->address >= from && s->address < from + ph.p_memsz) {
                s->base = base;
                return 1;
            }
        }
        return 0;
    }
    const char* path = info->dlpi_name ? info->dlpi_name : "";
    const char* slash = std::strrchr(path, '/');
    const char* file = slash ? slash + 1 : path;
    // Entries with an empty path are skipped, and the comparison is case-sensitive.
    if (*path && (std::strcmp(path, s->wanted) == 0 || std::strcmp(file, s->wanted) == 0)) {
        s->base = base;
        return 1;
    }
    return 0;
}

std::string Narrow(LPCWSTR w) {
    std::string out;
    for (; *w; ++w) plt_utf8::AppendUtf8(out, static_cast<uint32_t>(*w));
    return out;
}

HINSTANCE Resolve(HINSTANCE instance) { return instance ? instance : GetModuleHandleW(nullptr); }

}  // namespace

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
    std::string wanted;
    Search s{nullptr, 0};
    if (moduleName) {
        // wanted has to outlive the walk, because the search holds only a pointer into it.
        wanted = Narrow(moduleName);
        s.wanted = wanted.c_str();
    }
    dl_iterate_phdr(Visit, &s);
    if (!s.base) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HMODULE>(s.base);
}

// A null address means the program. An address outside every loaded module gives NULL without
// setting the last error.
HMODULE PLT_ModuleFromAddress(const void* address) {
    Search s{nullptr, reinterpret_cast<uintptr_t>(address)};
    if (!address) return GetModuleHandleW(nullptr);
    dl_iterate_phdr(Visit, &s);
    return reinterpret_cast<HMODULE>(s.base);
}

BOOL PLT_RegisterResources(HINSTANCE instance, const PLT_ResEntry* entries, size_t count) {
    if (!entries && count) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    instance = Resolve(instance);
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.lock);
    auto& tables = r.modules[instance];
    for (auto& t : tables)
        if (t.first == entries) return TRUE;  // registered already (static start-up and an explicit call)
    tables.emplace_back(entries, count);
    return TRUE;
}

void PLT_UnregisterResources(HINSTANCE instance) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.lock);
    r.modules.erase(Resolve(instance));
}

const void* PLT_FindResource(HINSTANCE instance, WORD type, LPCWSTR name) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.lock);
    auto it = r.modules.find(Resolve(instance));
    if (it != r.modules.end()) {
        // Tables and their entries are walked backwards so that the latest registration wins: if
        // two tables both define string 5, the second one's text is returned.
        for (auto t = it->second.rbegin(); t != it->second.rend(); ++t)
            for (size_t i = t->second; i-- > 0;)
                if (Matches(t->first[i], type, name)) return t->first[i].data;
    }
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
}

BOOL EnumResourceNamesW(HMODULE module, LPCWSTR type, ENUMRESNAMEPROCW proc, LONG_PTR param) {
    if (!proc || !IS_INTRESOURCE(type)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const WORD wanted = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(type));
    // The names first, so proc may look resources up (the lock is not held).
    std::vector<const PLT_ResEntry*> found;
    {
        Registry& r = Reg();
        std::lock_guard<std::mutex> lock(r.lock);
        auto it = r.modules.find(Resolve(module));
        if (it != r.modules.end())
            for (auto t = it->second.rbegin(); t != it->second.rend(); ++t)
                for (size_t i = 0; i < t->second; ++i) {
                    // The pointers kept in found lead into the registered tables, not into the
                    // map, so they stay usable after the lock is released while the module's
                    // tables exist.
                    const PLT_ResEntry& e = t->first[i];
                    if (e.type != wanted) continue;
                    // Named entries are compared by text without case and unnamed ones by id; a
                    // named and an unnamed entry are never duplicates of each other.
                    const bool seen = std::any_of(found.begin(), found.end(), [&](const PLT_ResEntry* f) {
                        return e.name ? f->name && SameName(f->name, e.name) : !f->name && f->id == e.id;
                    });
                    if (!seen) found.push_back(&e);
                }
    }
    if (found.empty()) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    for (const PLT_ResEntry* e : found) {
        LPWSTR name = e->name ? const_cast<LPWSTR>(e->name) : MAKEINTRESOURCEW(e->id);
        // Stopping early also answers FALSE, with the last error left as proc left it.
        if (!proc(module, type, name, param)) return FALSE;
    }
    return TRUE;
}

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax) {
    if (!buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // MAKEINTRESOURCEW keeps the low 16 bits of the id, so 0x10005 looks up string 5.
    auto text = static_cast<LPCWSTR>(PLT_FindResource(instance, RT_STRING, MAKEINTRESOURCEW(id)));
    if (!text) {
        if (bufferMax > 0) buffer[0] = L'\0';
        return 0;
    }
    const int length = static_cast<int>(std::wcslen(text));
    // In this mode buffer is really the address of an LPCWSTR variable, and the text it receives
    // belongs to the resource table.
    if (bufferMax == 0) {
        *reinterpret_cast<LPCWSTR*>(buffer) = text;
        return length;
    }
    // Room is kept for the terminator: a 9-character text with bufferMax 5 copies 4 characters,
    // ends at buffer[4] and answers 4.
    const int n = std::min(length, bufferMax - 1);
    std::wmemcpy(buffer, text, static_cast<size_t>(n));
    buffer[n] = L'\0';
    return n;
}

BOOL PLT_GetModuleVersion(HINSTANCE instance, VS_FIXEDFILEINFO* info) {
    auto v = static_cast<const PLT_ResVersion*>(PLT_FindResource(instance, RT_VERSION, MAKEINTRESOURCEW(1)));
    if (!v || !info) return FALSE;
    *info = v->fixed;
    return TRUE;
}

LPCWSTR PLT_GetModuleVersionString(HINSTANCE instance, LPCWSTR key) {
    auto v = static_cast<const PLT_ResVersion*>(PLT_FindResource(instance, RT_VERSION, MAKEINTRESOURCEW(1)));
    if (!v || !key) return nullptr;
    // stringCount counts pairs, so pair i has its key at 2 * i and its value right after; with 3
    // pairs the last value is strings[5].
    for (WORD i = 0; i < v->stringCount; ++i)
        if (SameName(v->strings[2 * i], key)) return v->strings[2 * i + 1];
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
}
