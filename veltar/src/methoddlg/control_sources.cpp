/*
 * Names and enumerates what control columns and tables can bind to. Listing walks the devices in
 * order and appends a SignalRef for each property that has the requested flags, followed by one
 * for the device's actions; searching returns a position in such a list. The formatter turns a
 * single record into text, piece by piece within the caller's buffer.
 */
#include "methoddlg/control_sources.h"

#include <cstdarg>
#include <cwchar>

#include "devices/device_context.h"
#include "devices/device_list.h"
#include "devices/device_params.h"
#include "devices/property_values.h"
#include "foundation/item_list.h"
#include "foundation/translate.h"
#include "methoddlg/devices_page.h"
#include "platform/core/plt_printf.h"

namespace {

// Appends to text, never beyond size.
void Append(wchar_t* text, size_t size, const wchar_t* format, ...) {
    const size_t used = std::wcslen(text);
    // Stops when only the terminator fits: with size 320 and 319 characters used, nothing is
    // added.
    if (used + 1 >= size) return;
    va_list args;
    va_start(args, format);
    PLT_vswprintf(text + used, size - used, format, args);
    va_end(args);
}

}  // namespace

// The text is emptied before the record is checked, so a caller ignoring the result still gets a
// terminated string.
int MDL_FormatSourceName(wchar_t* text, size_t size, const SignalRef* source, int displayUnit) {
    if (!text || !size) return 0;
    text[0] = L'\0';
    if (!source || !source->device) return 0;
    const DeviceContext* dev = source->device;
    const wchar_t* label = DEV_GetLabel(dev);
    const wchar_t* link = DEV_GetLinkText(dev, 0);
    const unsigned long number = static_cast<unsigned long>(source->deviceIndex) + 1;
    // Tested before param is read, because an actions record carries no parameter. Only the low 16
    // bits are compared.
    if ((source->paramIndex & 0xFFFFu) == MDL_SOURCE_ACTIONS) {
        PLT_swprintf(text, size, L"%lu::%.*s::%.*s::%s", number, 64, label ? label : L"", 100, link ? link : L"",
                     TR_GetTextW(L"Set operation"));
        return 1;
    }
    const ParamRecord* p = source->param;
    if (!p) return 0;
    PLT_swprintf(text, size, L"%lu::%.*s::%.*s::", number, 64, label ? label : L"", 100, link ? link : L"");
    // A name in the record itself takes precedence over the property's translated label and
    // suffix.
    if (source->name[0]) {
        Append(text, size, L"%.*s", 64, source->name);
    } else {
        Append(text, size, L"%s", TR_TranslateDevText(p->label));
        Append(text, size, L"%.*s", 8, p->suf);
    }
    const wchar_t* unit = displayUnit ? DEV_GetDisplayUnit(p) : p->unit;
    if (unit && *unit) Append(text, size, L"::[%.*s]", 8, unit);
    if (p->flags & DPF_NOWRITEJOB) Append(text, size, L" r");
    return 1;
}

int MDL_CopySourceRecord(void** slot, int op, void* arg) { return MDL_SignalRefProc(slot, op, arg); }

int MDL_ListSources(ItemList* list, const DeviceList* devices, uint32_t mask, int withActions) {
    if (!list || !devices) return 0;
    int appended = 0;
    for (int32_t d = 0; d < devices->count; ++d) {
        DeviceContext* dev = devices->items[d];
        if (!dev) continue;
        for (uint16_t i = 0; i < dev->paramCount; ++i) {
            // All mask bits are required: flags 5 pass mask 4 but not mask 6, and mask 0 accepts
            // every property.
            if ((dev->params[i].flags & mask) != mask) continue;
            SignalRef ref{};
            ref.deviceIndex = static_cast<uint32_t>(d);
            ref.device = dev;
            ref.paramIndex = i;
            ref.param = &dev->params[i];
            ref.number = -1;
            // The record is a local variable, so the list's callback must copy it. When appending
            // fails, the earlier records stay in the list and their number is returned.
            if (!LST_Append(list, &ref)) return appended;
            ++appended;
        }
        if (withActions && dev->actionCount) {
            SignalRef ref{};
            ref.deviceIndex = static_cast<uint32_t>(d);
            ref.device = dev;
            ref.paramIndex = MDL_SOURCE_ACTIONS;
            ref.number = -1;
            if (!LST_Append(list, &ref)) return appended;
            ++appended;
        }
    }
    return appended;
}

// The type and mask are compared only for properties; a record that fails them is skipped and the
// search goes on.
int MDL_FindSource(ItemList* list, uint32_t deviceIndex, uint32_t paramIndex, uint32_t valueType, uint32_t mask) {
    const uint32_t n = LST_Count(list);
    for (uint32_t i = 0; i < n; ++i) {
        const auto* ref = static_cast<const SignalRef*>(LST_NodeAt(list, i)->data);
        if (!ref || ref->deviceIndex != deviceIndex || ref->paramIndex != paramIndex) continue;
        if (ref->paramIndex == MDL_SOURCE_ACTIONS) return static_cast<int>(i);
        if (ref->param && ref->param->type == valueType && (ref->param->flags & mask) == mask)
            return static_cast<int>(i);
    }
    return -1;
}
