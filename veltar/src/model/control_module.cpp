/*
 * Builds, copies, compares and saves control modules and gives them shared tools for a run. An id
 * leads through ModuleRegistry to a create function, which CMOD_Create lets fill a zeroed
 * instance; from then on callers reach the module's operations through the CMOD_Call functions.
 * During a run a module keeps its state in a block made by CMOD_InitRunState, queues timed changes
 * with CMOD_QueueSwitch and lets CMOD_SettleOutput work out the current output from them.
 * CMOD_DestroyRunState must end that state, since the block and its queue belong to the module.
 */
#include "model/control_module.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "devices/device_timers.h"
#include "foundation/item_list.h"
#include "foundation/numbers.h"
#include "foundation/str_util.h"
#include "foundation/xml.h"
#include "model/limit_modules.h"
#include "model/peak_modules.h"
#include "platform/core/winerror.h"

// The row with id 0 ends the table for CMOD_CountRegistry and CMOD_FindCreate. It has to stay
// last, and no module can use 0 as its id.
const ModuleRegistryEntry ModuleRegistry[] = {
    {CMOD_ID_PEAK_I, PCC1_Info, PCC1_Create},
    {CMOD_ID_PEAK_II, PCC2_Info, PCC2_Create},
    {CMOD_ID_PEAK_III, PCC3_Info, PCC3_Create},
    {CMOD_ID_PEAK_IV, PCC4_Info, PCC4_Create},
    {CMOD_ID_LIMIT, LIMC_Info, LIMC_Create},
    {CMOD_ID_TEST, TSTC_Info, TSTC_Create},
    {0, nullptr, nullptr},
};

namespace {

const char* Enc(const char* encoding) { return encoding ? encoding : "UTF-8"; }

// MPF_STORED is a mask of more than one bit, so a plain non-zero test would also accept a record
// that has just one of them. Further flags do not matter here.
bool BothStoredBits(int32_t flags) { return (flags & MPF_STORED) == MPF_STORED; }

// name followed by suffix, as the "name" attribute holds it.
void FullName(const ModuleParam& p, wchar_t* buffer, size_t capacity) {
    UTL_CopyTextW(buffer, capacity, p.name);
    const size_t used = wcslen(buffer);
    // The suffix is written over the terminator of the name, with the capacity reduced by what the
    // name has used.
    UTL_CopyTextW(buffer + used, capacity - used, p.suffix);
}

// Room for the longest name and the longest suffix together, so the joined key is not cut short.
constexpr size_t kFullNameLen = CMOD_NAME_LEN + CMOD_SUFFIX_LEN;

// "%g" as the files have always held, unless its six digits would change the
// value: then the shortest of 15 or 17 digits that reads back the same, so a
// limit of 1234567 is not saved as 1.23457e+06. Readers take either form.
void FormatValue(char* text, size_t size, double value) {
    // One third shows the steps: "0.333333" and fifteen digits both read back as another number,
    // while seventeen digits restore any finite double. Infinity and NaN stop after the first
    // form, as more digits would not help them.
    UTL_SprintfDotA(text, size, "%g", value);
    if (!std::isfinite(value) || static_cast<double>(UTL_ParseDoubleA(text, '.')) == value) return;
    UTL_SprintfDotA(text, size, "%.15g", value);
    if (static_cast<double>(UTL_ParseDoubleA(text, '.')) == value) return;
    UTL_SprintfDotA(text, size, "%.17g", value);
}

}  // namespace

// ---- Registry ------------------------------------------------------------------------------

uint16_t CMOD_CountRegistry(const ModuleRegistryEntry* table) {
    if (!table) return 0;
    uint16_t n = 0;
    while (table[n].id != 0) ++n;
    return n;
}

// An id of 0 is refused at once because it marks the end of the table. Null means that the id is
// not known.
ModuleCreateFn CMOD_FindCreate(const ModuleRegistryEntry* table, uint16_t id) {
    if (!table || id == 0) return nullptr;
    for (const ModuleRegistryEntry* row = table; row->id != 0; ++row)
        if (row->id == id) return row->create;
    return nullptr;
}

// The caller owns the array and gives it back through CMOD_FreeModuleList. When memory runs out, 0
// is returned and *out is not written, so it should be null before the call.
uint16_t CMOD_ListModules(ModuleInfo** out) {
    if (!out) return 0;
    const uint16_t count = CMOD_CountRegistry(ModuleRegistry);
    // At least one element is requested, so that a null result can only mean a failed allocation.
    auto* list = static_cast<ModuleInfo*>(std::calloc(count ? count : 1, sizeof(ModuleInfo)));
    if (!list) return 0;
    for (uint16_t i = 0; i < count; ++i) {
        if (ModuleRegistry[i].info) ModuleRegistry[i].info(&list[i]);
        // Set after the info call, so the registry's id wins over whatever that call put there.
        list[i].id = ModuleRegistry[i].id;
    }
    // The order ignores case, and names that compare equal keep their registry order because the
    // sort is stable.
    std::stable_sort(list, list + count, [](const ModuleInfo& a, const ModuleInfo& b) {
        if (!a.name || !b.name) return false;
        return wcscasecmp(a.name, b.name) < 0;
    });
    *out = list;
    return count;
}

int CMOD_FreeModuleList(ModuleInfo** p) {
    if (p) {
        std::free(*p);
        *p = nullptr;
    }
    return 0;
}

// ---- Instances -----------------------------------------------------------------------------

ControlModule* CMOD_Create(uint16_t id) {
    // Failures are told through the thread's last error: an unknown id, a lack of memory, or the
    // code that the module's create function returned.
    const ModuleCreateFn create = CMOD_FindCreate(ModuleRegistry, id);
    if (!create) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto* module = static_cast<ControlModule*>(std::calloc(1, sizeof(ControlModule)));
    if (!module) {
        SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    const int rc = create(module);
    if (rc != 0) {
        // The create function may have allocated its records before it failed, so they are freed
        // along with the instance.
        std::free(module->params);
        std::free(module);
        SetLastError(static_cast<DWORD>(rc));
        return nullptr;
    }
    return module;
}

// Clears the caller's pointer, so a second call on the same variable does nothing.
int CMOD_Free(ControlModule** p) {
    if (!p || !*p) return 0;
    ControlModule* module = *p;
    // A module freed with its method while a control run still holds its
    // state would otherwise leak it.
    if (module->state && module->destroy) module->destroy(module);
    if (module->paramCount != 0 || module->params) std::free(module->params);
    std::free(module);
    *p = nullptr;
    return 0;
}

// Replaces *out with an independent copy of src; a null src just empties it. When the copy fails,
// the old module in *out is freed as well, so the caller finds null there and not the previous
// settings.
int CMOD_Copy(const ControlModule* src, ControlModule** out) {
    if (!out) return ERROR_INVALID_HANDLE;
    if (!src) {
        CMOD_Free(out);
        return 0;
    }
    if (src == *out) return 0;  // freeing *out first would free the source
    ControlModule* copy = CMOD_Create(src->id);
    if (!copy) {
        // The error is fetched before *out is freed, since the calls made in freeing could change
        // the thread's last error.
        const int rc = static_cast<int>(GetLastError());
        CMOD_Free(out);
        return rc ? rc : ERROR_INVALID_HANDLE;
    }
    // The source may carry another number of records than a fresh instance
    // of its id; copying them all into the fresh array would overrun it.
    if (copy->paramCount != src->paramCount) {
        ModuleParam* params = nullptr;
        if (src->paramCount) {
            params = static_cast<ModuleParam*>(std::calloc(src->paramCount, sizeof(ModuleParam)));
            if (!params) {
                CMOD_Free(&copy);
                CMOD_Free(out);
                return ERROR_OUTOFMEMORY;
            }
        }
        std::free(copy->params);
        copy->params = params;
    }
    copy->paramCount = src->paramCount;
    if (src->paramCount && src->params)
        std::memcpy(copy->params, src->params, sizeof(ModuleParam) * src->paramCount);
    copy->info = src->info;
    copy->init = src->init;
    copy->destroy = src->destroy;
    copy->process = src->process;
    copy->paramChanged = src->paramChanged;
    copy->reserved[0] = src->reserved[0];
    copy->reserved[1] = src->reserved[1];
    // The run state is not shared: with the same pointer in both, the second module freed would
    // destroy memory that is already gone. The copy needs its own init before a run.
    copy->state = nullptr;
    CMOD_Free(out);
    *out = copy;
    return 0;
}

// Returns 0 for equal and 1 for different, and two null modules count as equal.
int CMOD_Compare(const ControlModule* a, const ControlModule* b) {
    if (!a && !b) return 0;
    if (!a || !b) return 1;
    if (a->id != b->id || a->paramCount != b->paramCount) return 1;
    if (!a->params || !b->params) return a->params != b->params ? 1 : 0;
    for (uint16_t i = 0; i < a->paramCount; ++i) {
        // Here the flags must be exactly MPF_STORED, so a record with an additional flag is left
        // out of the comparison. Saving is less strict, as BothStoredBits ignores additional
        // flags.
        if (a->params[i].flags != MPF_STORED) continue;
        // Written as a negated equality so that NaN counts as a difference, even against another
        // NaN.
        if (!(a->params[i].value == b->params[i].value)) return 1;
    }
    return 0;
}

// Stores the value as given, even outside min and max; CMOD_ClampParam has to be called to enforce
// the range.
int CMOD_SetParam(ModuleParam* p, const wchar_t* name, const wchar_t* suffix, const wchar_t* unit, int32_t flags,
                  double value, double min, double max) {
    if (!p) return ERROR_INVALID_HANDLE;
    UTL_CopyTextW(p->name, CMOD_NAME_LEN, name);
    UTL_CopyTextW(p->suffix, CMOD_SUFFIX_LEN, suffix);
    UTL_CopyTextW(p->unit, CMOD_UNIT_LEN, unit);
    p->flags = flags;
    p->value = value;
    p->min = min;
    p->max = max;
    return 0;
}

// Returns 1 when the value had to be changed. With a range of 0 to 100, a value of 150 or infinity
// becomes 100.
int CMOD_ClampParam(ModuleParam* p) {
    if (!p) return 0;
    // NaN passes both comparisons and would reach the modules' integer
    // conversions; it is never a meaningful setting.
    if (std::isnan(p->value)) {
        p->value = p->min;
        return 1;
    }
    if (p->value < p->min) {
        p->value = p->min;
        return 1;
    }
    if (p->value > p->max) {
        p->value = p->max;
        return 1;
    }
    return 0;
}

uint16_t CMOD_GetId(const ControlModule* module) { return module ? module->id : 0; }

// ---- Calling the operations ----------------------------------------------------------------

int CMOD_CallInfo(const ControlModule* module, ModuleInfo* info) {
    if (!module || !info || !module->info) return 0;
    info->id = module->id;
    return module->info(info);
}

int CMOD_CallInit(ControlModule* module) {
    if (!module || !module->init) return ERROR_INVALID_HANDLE;
    return module->init(module);
}

// The state pointer is not cleared here. The module's destroy function has to do that, as
// CMOD_DestroyRunState does, or CMOD_Free would see a state and call destroy a second time.
int CMOD_CallDestroy(ControlModule* module) {
    if (!module || !module->destroy) return ERROR_INVALID_HANDLE;
    return module->destroy(module);
}

int CMOD_CallProcess(ControlModule* module, double t, uint16_t nIn, SignalWindow* in, uint16_t nOut, double* out,
                     HWND wnd) {
    if (!module || !module->process) return ERROR_INVALID_HANDLE;
    return module->process(module, t, nIn, in, nOut, out, wnd);
}

int CMOD_CallParamChanged(ControlModule* module, uint16_t index, double value) {
    if (!module || !module->paramChanged) return ERROR_INVALID_HANDLE;
    return module->paramChanged(module, index, value);
}

// ---- The "Properties" element ----------------------------------------------------------------

int CMOD_WriteProperties(const char* encoding, XmlElement* element, const ControlModule* module) {
    if (!element || !module) return ERROR_INVALID_HANDLE;
    const char* enc = Enc(encoding);
    XmlElement* props = nullptr;
    int rc = XML_AddElement(enc, &element->children, &props, "Properties", nullptr);
    if (rc != 0) return rc;
    if (!module->params) return 0;
    for (uint16_t i = 0; i < module->paramCount; ++i) {
        const ModuleParam& p = module->params[i];
        if (!BothStoredBits(p.flags)) continue;
        char text[64];
        FormatValue(text, sizeof text, p.value);
        XmlElement* prop = nullptr;
        rc = XML_AddElement(enc, &props->children, &prop, "Property", text);
        if (rc != 0) return rc;
        wchar_t name[kFullNameLen];
        FullName(p, name, kFullNameLen);
        rc = XML_AddAttrW(enc, &prop->attrs, "name", name);
        if (rc != 0) return rc;
    }
    return 0;
}

// A property that is absent or has no readable number leaves the record's present value alone, so
// older or shorter files still load. Without a "Properties" element nothing is touched and the
// result is still 0.
int CMOD_ReadProperties(const char* encoding, XmlElement* element, ControlModule* module) {
    if (!element || !module) return ERROR_INVALID_HANDLE;
    const char* enc = Enc(encoding);
    XmlElement* props = XML_FindChild(element, "Properties");
    if (!props || !module->params) return 0;
    for (uint16_t i = 0; i < module->paramCount; ++i) {
        ModuleParam& p = module->params[i];
        if (!BothStoredBits(p.flags)) continue;
        wchar_t name[kFullNameLen];
        FullName(p, name, kFullNameLen);
        XmlElement* prop = XML_FindChildByAttrW(enc, props, "Property", "name", name);
        char text[128];
        if (prop && XML_GetText(enc, prop, text, sizeof text) == 1) {
            const double v = static_cast<double>(UTL_ParseDoubleA(text, '.'));
            if (!std::isnan(v)) p.value = v;
        }
        // Runs for each stored record, whether or not the file had a value for it, so what comes
        // out lies within the record's range.
        CMOD_ClampParam(&p);
    }
    return 0;
}

// ---- Helpers the built-in modules share ------------------------------------------------------

int32_t CMOD_Trunc(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Turns a setting counted from 1 into an array index. With a count of 4, a value of 3.7 gives
// index 2, while 0 and 5 both give index 0. A count of 0 also gives 0, so the caller's array needs
// at least one element.
uint16_t CMOD_SelectIndex(double value, uint16_t count) {
    const int32_t n = CMOD_Trunc(value);
    // Beyond the arrays the caller has: the first, as for 0, rather than
    // reading or writing past them.
    if (n >= 1 && n <= count) return static_cast<uint16_t>(n - 1);
    return 0;
}

// Turns run time in minutes into a clock value in ms, rounded to the nearest: 0.5 minutes after a
// t0 of 1000 is 31000. The sum wraps at 32 bits, and fmod brings a larger offset into range before
// the cast, which would otherwise be undefined. A negative or non-finite time gives t0.
uint32_t CMOD_MarkTime(double t, uint32_t t0) {
    const double ms = std::floor(t * 60000.0 + 0.5);
    uint32_t offset = 0;
    if (ms > 0 && std::isfinite(ms)) offset = static_cast<uint32_t>(std::fmod(ms, 4294967296.0));
    return t0 + offset;
}

void CMOD_InsertMark(HWND wnd, double t, uint32_t t0, const wchar_t* label) {
    DEV_NotifyMark(wnd, static_cast<double>(CMOD_MarkTime(t, t0)), label);
}

// The item procedure is sized for one event and lets the list hold its own copies, which is why
// InsertEvent can pass the address of a local.
ItemList* CMOD_CreateSwitchQueue() { return LST_Create(LST_BlobItemProc<sizeof(ModuleSwitchEvent)>); }

namespace {

const ModuleSwitchEvent* EventAt(ItemNode* node) {
    return node ? static_cast<const ModuleSwitchEvent*>(node->data) : nullptr;
}

int InsertEvent(ItemList* queue, uint32_t index, double due, double value, int32_t mark) {
    if (!queue) return 0;
    ModuleSwitchEvent e{due, value, mark};
    const uint32_t before = LST_Count(queue);
    if (!LST_InsertAt(queue, index, &e)) return 0;
    // The list keeps a node whose copy failed, holding null: drop it, so the
    // queue never holds an event without data.
    const uint32_t at = index >= before ? before : index;
    ItemNode* node = LST_NodeAt(queue, at);
    if (node && !node->data) {
        LST_RemoveNode(queue, node);
        return 0;
    }
    return 1;
}

}  // namespace

// Appends without sorting. CMOD_SettleOutput looks at the first two events alone, so switches must
// be queued in the order they fall due.
int CMOD_QueueSwitch(ItemList* queue, double due, double value, int32_t mark) {
    return InsertEvent(queue, UINT32_MAX, due, value, mark);
}

// The first event is the one in effect and the second is the one to come. With an idle value of 0
// and a single switch to 1 due at 5, a call at 3 puts an idle event in front and gives 0; a call
// at 5 finds the second event due, drops the idle one and gives 1. One switch is taken per call,
// so several that are overdue need several calls.
void CMOD_SettleOutput(ItemList* queue, double t, double idle, double* out, HWND wnd, uint32_t t0) {
    if (!out) return;
    if (!queue) {
        *out = idle;
        return;
    }
    const ModuleSwitchEvent* first = EventAt(queue->first);
    if (!first || t < first->due) {
        // The idle switch goes in front: it is the one in effect until the
        // pending switch falls due. Appended behind a pending switch it would
        // cancel that switch in the very call it took effect.
        InsertEvent(queue, 0, 0.0, idle, 0);
        *out = idle;
        return;
    }
    *out = first->value;
    ItemNode* secondNode = queue->first->next;
    const ModuleSwitchEvent* second = EventAt(secondNode);
    if (second && second->due <= t) {
        // Copied before the queue changes, so nothing below reads through a pointer into the list.
        const ModuleSwitchEvent next = *second;
        LST_RemoveFirst(queue);
        // The mark is set at t, when the switch takes effect, which can be later than its due
        // time.
        if (next.mark) CMOD_InsertMark(wnd, t, t0, nullptr);
        *out = next.value;
    }
}

// Empties the queue but keeps it, so new switches can be added straight away; CMOD_DestroyRunState
// is what frees it.
void CMOD_ResetOutput(ItemList* queue, double idle, double* out) {
    if (out) *out = idle;
    if (queue) LST_Clear(queue);
}

// Allocates size bytes, though no fewer than a ModuleRunState needs. A module with a larger state
// of its own must therefore put the ModuleRunState at its front. The block is attached to the
// module at the very end, so a failure leaves state null.
int CMOD_InitRunState(ControlModule* module, size_t size, uint16_t countParam, uint16_t maxGroups) {
    if (!module) return ERROR_INVALID_HANDLE;
    // A second init without destroy would lose the previous state.
    if (module->state) CMOD_DestroyRunState(module);
    auto* s = static_cast<ModuleRunState*>(std::calloc(1, std::max(size, sizeof(ModuleRunState))));
    if (!s) return ERROR_OUTOFMEMORY;
    if (module->params && module->paramCount > countParam) {
        // Adding a half and cutting off rounds to the nearest count: 2.6 becomes 3, or 2 if
        // maxGroups is 2. A NaN fails the test below and gives 0. If the module has no such
        // record, no queue is made, which CMOD_SettleOutput and CMOD_ResetOutput accept.
        const double n = module->params[countParam].value + 0.5;
        // More groups than the array holds would index past it.
        s->groupCount = n > 0 ? static_cast<uint32_t>(std::min(n, static_cast<double>(maxGroups))) : 0;
        s->queue = CMOD_CreateSwitchQueue();
        if (!s->queue) {
            std::free(s);
            return ERROR_OUTOFMEMORY;
        }
    }
    module->state = s;
    return 0;
}

int CMOD_DestroyRunState(ControlModule* module) {
    if (!module) return ERROR_INVALID_HANDLE;
    auto* s = static_cast<ModuleRunState*>(module->state);
    if (s) {
        // The queue goes first, since the only pointer to it used here lies in the block freed
        // next.
        if (s->queue) LST_Destroy(s->queue);
        std::free(s);
    }
    module->state = nullptr;
    return 0;
}

// Called for a changed parameter, this acts only when it is the one that holds the number of
// groups; 1 means that the call did not concern it. With firstIndex 2, groupSize 3, four groups
// and a value of 2, records 2 to 7 are shown and 8 to 13 are hidden.
int CMOD_ShowGroups(ControlModule* module, uint16_t index, double value, uint16_t countParam, uint16_t firstIndex,
                    uint16_t groupSize, uint16_t groups) {
    if (!module || !module->params || index != countParam || index >= module->paramCount) return 1;
    const int32_t n = CMOD_Trunc(value);
    for (uint16_t w = 0; w < groups; ++w) {
        for (uint16_t k = 0; k < groupSize; ++k) {
            const uint32_t i = firstIndex + groupSize * w + k;
            // A group may reach past the records the module has; those positions are skipped.
            if (i >= module->paramCount) continue;
            if (static_cast<int32_t>(w) < n)
                module->params[i].flags &= ~MPF_HIDDEN;
            else
                module->params[i].flags |= MPF_HIDDEN;
        }
    }
    return 0;
}

// Stores the pointers and copies no text, so name and version must outlive info, as string
// literals do. This is also why CMOD_FreeModuleList frees the array alone.
int CMOD_FillInfo(ModuleInfo* info, const wchar_t* name, const wchar_t* version) {
    if (!info) return 0;
    info->name = name;
    info->version = version;
    info->description = L"";
    return 1;
}
