/*
 * Holds the installed table of drivers and answers questions about it: listing, finding by id or
 * name, and the names and colours of device kinds. The table is reached through one atomic pointer
 * that starts at an empty table, so lookups work before anything is installed. Descriptions are
 * not cached: each listing or search calls the drivers' info functions again through DEV_CallInfo,
 * which fills in a missing id or name. Both listings share CollectRows and hand out malloc'd
 * arrays that the caller releases with the matching free function.
 */
#include "devices/driver_registry.h"

#include <wchar.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <vector>

#include "foundation/str_util.h"

// The built-in table, DriverRegistry, lives with the drivers (drivers/
// driver_table.cpp), above this layer: the framework never links it, the
// program installs it at start-up. Until then the registry is empty.

namespace {

// A lone end marker, so an empty registry can be walked like a filled one and the pointer is never
// null.
const DriverRegistryEntry kNoDrivers[] = {{nullptr, nullptr}};
std::atomic<const DriverRegistryEntry*> g_registry{kNoDrivers};
std::atomic<int> g_internalMode{0};

struct KindRow {
    uint32_t kind;
    const wchar_t* name;
    const wchar_t* shortName;
    uint32_t color;
};

// Looked up by the whole low 24 bits: a mask with two kind bits is no kind.
const KindRow kKinds[] = {
    {DEVT_DETECTOR, L"Detector", L"Det.", 0xFFE5E5},
    {DEVT_PUMP, L"Pump", L"Pump", 0xE5FFE5},
    {DEVT_AUTOSAMPLER, L"Autosampler", L"AS", 0xFFF2FF},
    {DEVT_FRACTION, L"Fraction collector", L"FC", 0xF2FFFF},
    {DEVT_OVEN, L"Thermostatic oven", L"TO", 0xE5E5FF},
    {DEVT_STARTER, L"Starter & marker", L"SM", 0xEBEBF2},
    {DEVT_THERMOMETER, L"Thermometer", L"Ther.", 0xE5E5FF},
    {DEVT_OUTPUT, L"Output device", L"Out.", 0xFFF2F2},
    {DEVT_VALVE, L"Valve", L"Val.", 0xFFF2F2},
    {DEVT_COLUMN, L"Column", L"Col", 0xE5E5E5},
    {DEVT_MULTIMETER, L"Multimeter", L"MM", 0xFFE5E5},
    {DEVT_SOURCE, L"Source", L"Src", 0xFFF2F2},
    {DEVT_FLOWMETER, L"Flowmeter", L"FM", 0xE5E5E5},
    {DEVT_CONVERTER, L"Converter", L"Conv.", 0xFFE5E5},
    {DEVT_COUNTER, L"Counter", L"Cnt.", 0xE5E5E5},
    {DEVT_BALANCE, L"Balance", L"Bal.", 0xFBF8FF},
    {DEVT_SYSTEM, L"System", L"Sys", 0xB2B2B2},
    {DEVT_MULTIFUNCTION, L"Multiple-function device", L"Multi", 0xE5E5E5},
    {DEVT_OTHER, L"Other device", L"Other.", 0xE5E5E5},
};
const KindRow kUnknownKind = {0, L"Not specified", L"Ukn.", 0xE5E5E5};

// Bits outside DEVT_KIND_MASK are dropped before the comparison. The result refers to a static
// row, so the texts handed out from it need no freeing.
const KindRow& FindKind(uint32_t typeMask) {
    const uint32_t kind = typeMask & DEVT_KIND_MASK;
    for (const KindRow& row : kKinds) {
        if (row.kind == kind) return row;
    }
    return kUnknownKind;
}

// No category (or an empty one) always passes; otherwise it must be an item
// of the filter. A null filter thereby hides every categorised row.
bool CategoryPasses(const wchar_t* category, const wchar_t* filter) {
    if (!category || !*category) return true;
    if (!filter) return false;
    // The filter is searched for the category as an item; a filter that is present but lacks it
    // hides the row.
    return UTL_MultiStrFindW(filter, category, 1, nullptr) != 0;
}

// Rows of the current registry whose info call succeeds and whose category
// passes, with their infos, in registry order.
struct KeptRow {
    DriverInfoFn fn;
    DeviceInfo info;
};

bool CollectRows(const wchar_t* filter, std::vector<KeptRow>& rows) {
    // The pointer is read once, so a table installed meanwhile does not mix with this walk. The
    // old table must stay alive until such walks have ended.
    const DriverRegistryEntry* table = DEV_GetRegistry();
    const int count = DEV_CountEntries(table);
    try {
        // Reserving for the whole table up front means the later push_back calls do not have to
        // allocate, so this is the one place where memory for the rows can run out.
        rows.reserve(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        DeviceInfo info;
        if (!DEV_CallInfo(table[i].info, &info)) continue;
        if (!CategoryPasses(info.category, filter)) continue;
        rows.push_back({table[i].info, info});
    }
    return true;
}

}  // namespace

const DriverRegistryEntry* DEV_GetRegistry() { return g_registry.load(std::memory_order_acquire); }

// Null installs the empty table instead. The previous table is returned, which lets a caller put
// it back afterwards.
const DriverRegistryEntry* DEV_SetRegistry(const DriverRegistryEntry* table) {
    return g_registry.exchange(table ? table : kNoDrivers, std::memory_order_acq_rel);
}

int DEV_CallInfo(DriverInfoFn fn, DeviceInfo* out) {
    if (!out) return 0;
    *out = DeviceInfo{};
    if (!fn) return 0;
    // The info function is called with a null device: a driver must be able to describe itself
    // without one.
    if (!fn(nullptr, out)) return 0;
    if (!out->id) out->id = L"???";
    if (!out->name) out->name = out->id;
    return 1;
}

int DEV_ListDrivers(DriverInfoFn** out, const wchar_t* categoryFilter) {
    if (!out) return 0;
    *out = nullptr;
    std::vector<KeptRow> rows;
    // An empty result and a lack of memory both give 0 with *out null, so callers cannot tell them
    // apart.
    if (!CollectRows(categoryFilter, rows) || rows.empty()) return 0;
    // Sorted by name regardless of case; drivers with equal names keep their registry order
    // because the sort is stable.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const KeptRow& a, const KeptRow& b) { return wcscasecmp(a.info.name, b.info.name) < 0; });
    auto* list = static_cast<DriverInfoFn*>(std::malloc(rows.size() * sizeof(DriverInfoFn)));
    if (!list) return 0;
    for (size_t i = 0; i < rows.size(); ++i) list[i] = rows[i].fn;
    *out = list;
    return static_cast<int>(rows.size());
}

// Unlike DEV_ListDrivers this keeps registry order, so the same index in the two lists may mean
// different drivers.
int DEV_ListDriverInfos(DeviceInfo** out, const wchar_t* categoryFilter) {
    if (!out) return 0;
    *out = nullptr;
    std::vector<KeptRow> rows;
    if (!CollectRows(categoryFilter, rows) || rows.empty()) return 0;
    auto* list = static_cast<DeviceInfo*>(std::malloc(rows.size() * sizeof(DeviceInfo)));
    if (!list) return 0;
    // A shallow copy: the text pointers still refer to the drivers' own strings, and freeing the
    // array leaves those alone.
    for (size_t i = 0; i < rows.size(); ++i) list[i] = rows[i].info;
    *out = list;
    return static_cast<int>(rows.size());
}

int DEV_FreeDriverList(DriverInfoFn** list) {
    if (list) {
        // The caller's pointer is cleared as well, so a second call with the same variable does
        // nothing.
        std::free(*list);
        *list = nullptr;
    }
    return 0;
}

int DEV_FreeInfoArray(DeviceInfo** list) {
    if (list) {
        std::free(*list);
        *list = nullptr;
    }
    return 0;
}

DriverCreateFn DEV_FindDriver(const wchar_t* text, DeviceInfo* out) {
    if (!text) return nullptr;
    const DriverRegistryEntry* table = DEV_GetRegistry();
    const int count = DEV_CountEntries(table);
    for (int i = 0; i < count; ++i) {
        DeviceInfo info;
        if (!DEV_CallInfo(table[i].info, &info)) continue;
        // Case matters here, unlike in the sorting. The first row that matches by id or name wins,
        // so an earlier driver's name beats a later driver's id. *out is written only on a match.
        if (std::wcscmp(info.id, text) == 0 || std::wcscmp(info.name, text) == 0) {
            if (out) *out = info;
            return table[i].create;
        }
    }
    return nullptr;
}

// Counts up to the first entry with a null info function, so each table must end with one; an
// entry behind it is never seen.
int DEV_CountEntries(const DriverRegistryEntry* table) {
    if (!table) return 0;
    int n = 0;
    while (table[n].info) ++n;
    return n;
}

const wchar_t* DEV_GetTypeName(uint32_t typeMask) { return FindKind(typeMask).name; }
const wchar_t* DEV_GetTypeShortName(uint32_t typeMask) { return FindKind(typeMask).shortName; }
uint32_t DEV_GetTypeColor(uint32_t typeMask) { return FindKind(typeMask).color; }

// Any non-zero value is stored as 1, so the getter returns just 0 or 1.
void DEV_SetInternalMode(int on) { g_internalMode.store(on ? 1 : 0, std::memory_order_relaxed); }
int DEV_IsInternalMode() { return g_internalMode.load(std::memory_order_relaxed); }
