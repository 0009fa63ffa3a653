#include "methoddlg/method_services.h"

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_list.h"
#include "devices/driver_registry.h"
#include "devices/station_messages.h"
#include "foundation/item_list.h"
#include "foundation/str_util.h"
#include "model/analysis_settings.h"
#include "model/station_commands.h"
#include "platform/core/winerror.h"
#include "platform/core/winuser.h"

namespace {

// High words of the commands the control program issues.
constexpr WORD kSoundEventBeep = 6;
constexpr WORD kFromTimeTable = 2;
constexpr WORD kAutomaticName = 10;
constexpr WORD kDeinitFromControl = 8;

constexpr wchar_t kUnknownSerial[] = L"{DEV-SN}";

void PostCommand(HWND window, WORD id, WORD reason, LPARAM lParam = 0) {
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, reason), lParam);
}

}  // namespace

int MDL_PostControlAction(HWND window, uint32_t actionCode, const wchar_t* note) {
    // Without a window the post would land in the calling thread's own queue.
    if (actionCode == MDL_ACTION_NONE || !window) return 0;
    switch (actionCode) {
    case MDL_ACTION_MARK:
        // The label is not copied; lParam 0 means "now".
        PostMessageW(window, APPM_EXTMARK, reinterpret_cast<WPARAM>(note), 0);
        break;
    case MDL_ACTION_AUTOZERO: PostCommand(window, IDM_AUTOZERO, 0); break;
    case MDL_ACTION_SOUND: PostCommand(window, IDM_PLAYSOUND, kSoundEventBeep); break;
    case MDL_ACTION_TESTOP: PostCommand(window, IDM_TESTOP, 0); break;
    case MDL_ACTION_SAVEEMF: PostCommand(window, IDM_GRAPH_SAVEEMF, kAutomaticName); break;
    case MDL_ACTION_SNAPSHOT: PostCommand(window, IDM_SNAPSHOT, kAutomaticName); break;
    case MDL_ACTION_PAUSE:
        PostCommand(window, IDM_PAUSE, kFromTimeTable, reinterpret_cast<LPARAM>(note));
        break;
    case MDL_ACTION_STOP: PostCommand(window, IDM_STOP, RUNST_INTSTOPPED); break;
    case MDL_ACTION_STOPDEINIT:
        PostCommand(window, IDM_STOP, RUNST_INTSTOPPED);
        PostCommand(window, IDM_INIT, kDeinitFromControl);
        break;
    default: break;
    }
    return 1;
}

int MDL_ListDeviceNames(ItemList* list, const DeviceList* devices) {
    if (!list) return ERROR_INVALID_HANDLE;
    if (!list->proc) return ERROR_INVALID_PARAMETER;
    LST_Clear(list);
    if (!devices || !devices->items) return 0;
    for (int32_t i = 0; i < devices->count; ++i) {
        const DeviceContext* dev = devices->items[i];
        if (!dev) continue;
        UserField field{};
        const wchar_t* label = DEV_GetLabel(dev);
        UTL_CopyTextW(field.name, ANL_USERFIELD_NAME_LEN, label[0] ? label : DEV_GetDriverName(dev));
        const wchar_t* serial = DEV_GetSerial(dev);
        UTL_CopyTextW(field.value, ANL_USERFIELD_VALUE_LEN, serial[0] ? serial : kUnknownSerial);
        if (!LST_Append(list, &field)) return ERROR_OUTOFMEMORY;
        // A failed copy leaves a null item behind: the list must not look
        // complete when a device is missing from it.
        const ItemNode* last = LST_Walk(list, LSTW_LAST, 0);
        if (!last || !last->data) {
            LST_RemoveLast(list);
            return ERROR_OUTOFMEMORY;
        }
    }
    return 0;
}

int MDL_FilterKnownDeviceIds(wchar_t* ids, const wchar_t* category) {
    if (!ids) return ERROR_INVALID_HANDLE;
    // A list without ids (as saved settings hold it) keeps nothing to check:
    // asking every driver for its description costs each start for nothing.
    if (!ids[0] && !ids[1]) return 0;
    DeviceInfo* infos = nullptr;
    const int count = DEV_ListDriverInfos(&infos, category);
    // With no driver to compare against the marks stay as the user made
    // them: a filter that lists nothing must not wipe them.
    if (count <= 0) return 0;
    std::vector<bool> taken(static_cast<size_t>(count), false);
    std::vector<std::wstring> kept;
    const wchar_t* id = ids;
    if (!*id && id[1]) ++id;  // a list that starts with an empty item loses it
    for (; *id; id += std::wcslen(id) + 1) {
        // Ids are compared without regard to case, as Windows-made settings
        // files may spell them otherwise; each driver is kept once.
        for (int i = 0; i < count; ++i) {
            if (taken[static_cast<size_t>(i)] || !infos[i].id || wcscasecmp(infos[i].id, id) != 0) continue;
            taken[static_cast<size_t>(i)] = true;
            kept.emplace_back(id);
            break;
        }
    }
    DEV_FreeInfoArray(&infos);
    wchar_t* out = ids;
    for (const std::wstring& k : kept) {
        std::wmemmove(out, k.c_str(), k.size() + 1);
        out += k.size() + 1;
    }
    *out = L'\0';
    return 0;
}
