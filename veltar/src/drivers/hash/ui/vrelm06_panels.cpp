// The on-line panels of the VRELM06 detectors and their lamp tester: the
// layout, the cycle of reads each timer tick posts to the request worker,
// and the readouts the panel formats itself (values with an over-range
// mark, the state word's name and error code, wavelengths).
#include "drivers/hash/vrelm06.h"

#if VELTAR_DRIVER_PAGES

#include <cstdio>
#include <initializer_list>
#include <utility>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/property_values.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "drivers/common/drv_describe.h"
#include "drivers/dollar/ui/hash_pump_windows.h"
#include "drivers/hash/vrelm06_commands.h"
#include "foundation/translate.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/plt_printf.h"
#include "platform/core/win32.h"

namespace {

// A panel's records and what it formats itself.
struct Readout {
    int record;
    int edat;      // "t_edat" record, -1 for none
    uint32_t bit;  // its over-range bit, 0 for none
    int kind;      // 0 unit-converted value, 1 two decimals, 2 whole nm
};
struct PanelKind {
    int status;                 // "Status" record
    int edat;                   // "t_edat"
    int firmware;               // "t_sw", -1 none
    const Readout* readouts;    // grouped by the index that refreshes them
    const int* groups;          // first readout of each refreshed index, ...
    int groupCount;
    const int* groupIndexes;    // the index in the message for each group
};

DeviceContext* PanelDevice(HWND panel) {
    return reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
}

void SetWhenDiffers(HWND control, const wchar_t* text) {
    if (control && UTL_WindowTextDiffers(control, text)) SetWindowTextW(control, text);
}

void Refresh(HWND panel, DeviceContext* dev, int index) {
    SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(index), static_cast<LPARAM>(dev->params[index].status));
}

void PostRead(HWND panel, DeviceContext* dev, int index) {
    DEV_PostRead(dev, dev->ops.OpRead, index, panel, DUIM_UPDATECONTROL);
}

void ShowValue(HWND panel, const DeviceContext* dev, const Readout& r, uint32_t result) {
    const ParamRecord& rec = dev->params[r.record];
    HWND control = GetDlgItem(panel, r.record);
    DUI_SetControlStatus(control, result);
    const bool over = r.edat >= 0 && r.bit && (dev->params[r.edat].val.u & r.bit);
    wchar_t text[64];
    if (r.kind == 2) {
        PLT_swprintf(text, 64, L"%.0f", rec.val.d);
    } else if (r.kind == 1) {
        PLT_swprintf(text, 64, L"%.2f%s%s", rec.val.d, over ? L" " : L"", over ? L"OVF" : L"");
    } else {
        double value = rec.val.d;
        int decimals = static_cast<int>(DPF_GETDECIMALS(rec.flags));
        DEV_ScaleToDisplay(&rec, &value);
        DEV_AdjustDecimals(&rec, &decimals);
        PLT_swprintf(text, 64, L"%.*f%s%s", decimals, value, over ? L" " : L"", over ? L"OVF" : L"");
    }
    SetWhenDiffers(control, text);
}

void ShowStatus(HWND panel, const DeviceContext* dev, int status, uint32_t result) {
    const uint32_t word = dev->params[status].val.u;
    wchar_t text[32];
    if (const wchar_t* name = VRL_StateName(word)) PLT_swprintf(text, 32, L"%s", TR_TranslateDevText(name));
    else PLT_swprintf(text, 32, L"%u", word & 0xFFu);
    HWND control = GetDlgItem(panel, status);
    DUI_SetControlStatus(control, result);
    SetWhenDiffers(control, text);
    HWND error = GetDlgItem(panel, HASH_ERROR_READOUT);
    DUI_SetControlStatus(error, result);
    PLT_swprintf(text, 32, L"%06X", word & 0xFFFFFFu);
    SetWhenDiffers(error, text);
}

// The readouts of a completed read: 1 when the panel formatted them.
bool Format(HWND panel, const DeviceContext* dev, const PanelKind& k, int index, uint32_t result) {
    if (index == k.status) {
        ShowStatus(panel, dev, k.status, result);
        return true;
    }
    for (int g = 0; g < k.groupCount; ++g) {
        if (k.groupIndexes[g] != index) continue;
        const int end = g + 1 < k.groupCount ? k.groups[g + 1] : k.groups[k.groupCount];
        for (int i = k.groups[g]; i < end; ++i) ShowValue(panel, dev, k.readouts[i], result);
        return true;
    }
    return false;
}

void Group(HWND panel, const wchar_t* title, uint32_t row, int rows) {
    DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(title), row, rows);
}

void Controls(HWND panel, DeviceContext* dev, std::initializer_list<std::pair<int, uint32_t>> controls) {
    for (auto [record, row] : controls) DUI_CreatePanelControl(panel, record, dev, row);
}

INT_PTR Panel(HWND panel, UINT message, WPARAM wParam, LPARAM lParam, const PanelKind& k,
              void (*build)(HWND, DeviceContext*), void (*cycle)(HWND, DeviceContext*, WPARAM)) {
    DeviceContext* dev = PanelDevice(panel);
    switch (message) {
        case WM_INITDIALOG:
            dev = reinterpret_cast<DeviceContext*>(lParam);
            SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(dev));
            if (DRV_HasParams(dev)) build(panel, dev);
            break;
        case WM_TIMER:
            if (!DRV_HasParams(dev) || (wParam != 1 && wParam != 2)) break;
            cycle(panel, dev, wParam);
            return 1;
        case DUIM_UPDATECONTROL:
            if (DRV_HasParams(dev) && Format(panel, dev, k, static_cast<int>(wParam), static_cast<uint32_t>(lParam)))
                return 1;
            break;
        case WM_DESTROY: DUI_MakeEditWritable(panel, HASH_ERROR_READOUT); break;
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

// ---- VRELM06DUAL ---------------------------------------------------------------------------------------

enum { D_LAMP = 0, D_SOUND, D_DRIFT, D_FILTER, D_STATUS, D_LIFE, D_LAMPS, D_ABS_A, D_ABS_B, D_INT_A, D_INT_B,
       D_WL_A, D_WL_B, D_EDAT, D_SW };
const Readout kDualReadouts[] = {
    {D_ABS_A, D_EDAT, 0x1, 0}, {D_ABS_B, D_EDAT, 0x2, 0},   {D_INT_A, D_EDAT, 0x10, 1},
    {D_INT_B, D_EDAT, 0x20, 1}, {D_WL_A, -1, 0, 2},          {D_WL_B, -1, 0, 2},
};
const int kDualGroups[] = {0, 2, 4, 6};
const int kDualGroupIndexes[] = {D_ABS_A, D_INT_A, D_WL_A};
const PanelKind kDualPanel = {D_STATUS, D_EDAT, D_SW, kDualReadouts, kDualGroups, 3, kDualGroupIndexes};

void BuildDual(HWND panel, DeviceContext* dev) {
    Group(panel, L"Adjustable parameters", 0, 4);
    Controls(panel, dev, {{D_LAMP, 0}, {D_SOUND, 1}, {D_DRIFT, 2}});
    if (dev->params[D_SW].val.u > 201) DUI_CreatePanelControl(panel, D_FILTER, dev, 3);
    DUI_CreateOperationBox(panel, dev, 6);
    Group(panel, L"Status parameters", DUI_PANEL_RIGHT | 0, 6);
    DUI_CreatePanelControl(panel, D_STATUS, dev, DUI_PANEL_RIGHT | 0);
    HASH_CreateErrorReadout(panel, DUI_PANEL_RIGHT | 1);
    Controls(panel, dev, {{D_LIFE, DUI_PANEL_RIGHT | 2}, {D_LAMPS, DUI_PANEL_RIGHT | 3}, {D_WL_A, DUI_PANEL_RIGHT | 4},
                          {D_WL_B, DUI_PANEL_RIGHT | 5}});
    Group(panel, L"Measure parameters", DUI_PANEL_RIGHT | 8, 4);
    Controls(panel, dev, {{D_ABS_A, DUI_PANEL_RIGHT | 8}, {D_ABS_B, DUI_PANEL_RIGHT | 9},
                          {D_INT_A, DUI_PANEL_RIGHT | 10}, {D_INT_B, DUI_PANEL_RIGHT | 11}});
}

void CycleDual(HWND panel, DeviceContext* dev, WPARAM timer) {
    int& ticks = dev->panelTicks;
    if (timer == 1) {
        if (IsWindowVisible(panel)) {
            if (ticks % 2 == 0) Refresh(panel, dev, D_ABS_A);
            if (ticks == 7) ticks = 9;
            else if (ticks > 9) ticks = 0;
            PostRead(panel, dev, ticks);
        }
    } else {
        if (ticks % 2 == 0) Refresh(panel, dev, D_ABS_A);
        switch (((ticks % 16) + 16) % 16) {
            case 0: PostRead(panel, dev, D_STATUS); break;
            case 3: PostRead(panel, dev, D_LAMP); break;
            case 6: PostRead(panel, dev, D_DRIFT); break;
            case 9: PostRead(panel, dev, D_LIFE); break;
            case 12: PostRead(panel, dev, D_INT_A); break;
            case 15:
                for (int i : {D_SOUND, D_FILTER, D_WL_A}) Refresh(panel, dev, i);
                break;
            default: break;
        }
    }
    ++ticks;
}

// ---- VRELM06SINGLE --------------------------------------------------------------------------------------

enum { S_LAMP = 0, S_SOUND, S_DRIFT, S_FILTER, S_AUTOLAMP, S_STATUS, S_LIFE, S_LAMPS, S_ABS, S_INT, S_WL, S_EDAT,
       S_SW };
const Readout kSingleReadouts[] = {{S_ABS, S_EDAT, 0x1, 0}, {S_INT, S_EDAT, 0x2, 1}};
const int kSingleGroups[] = {0, 1, 2};
const int kSingleGroupIndexes[] = {S_ABS, S_INT};
const PanelKind kSinglePanel = {S_STATUS, S_EDAT, S_SW, kSingleReadouts, kSingleGroups, 2, kSingleGroupIndexes};

void BuildSingle(HWND panel, DeviceContext* dev) {
    Group(panel, L"Adjustable parameters", 0, 4);
    Controls(panel, dev, {{S_LAMP, 0}, {S_SOUND, 1}, {S_DRIFT, 2}});
    if (dev->params[S_SW].val.u >= 112) DUI_CreatePanelControl(panel, S_FILTER, dev, 3);
    DUI_CreateOperationBox(panel, dev, 6);
    Group(panel, L"Status parameters", DUI_PANEL_RIGHT | 0, 5);
    DUI_CreatePanelControl(panel, S_STATUS, dev, DUI_PANEL_RIGHT | 0);
    HASH_CreateErrorReadout(panel, DUI_PANEL_RIGHT | 1);
    Controls(panel, dev, {{S_LIFE, DUI_PANEL_RIGHT | 2}, {S_LAMPS, DUI_PANEL_RIGHT | 3}, {S_WL, DUI_PANEL_RIGHT | 4}});
    Group(panel, L"Measure parameters", DUI_PANEL_RIGHT | 7, 2);
    Controls(panel, dev, {{S_ABS, DUI_PANEL_RIGHT | 7}, {S_INT, DUI_PANEL_RIGHT | 8}});
}

void CycleSingle(HWND panel, DeviceContext* dev, WPARAM timer) {
    int& ticks = dev->panelTicks;
    if (timer == 1) {
        // Hidden, the panel neither reads nor counts.
        if (!IsWindowVisible(panel)) return;
        PostRead(panel, dev, ((ticks % 10) + 10) % 10);
    } else {
        if (ticks % 2 == 0) Refresh(panel, dev, S_ABS);
        switch (((ticks % 16) + 16) % 16) {
            case 0: PostRead(panel, dev, S_STATUS); break;
            case 3: PostRead(panel, dev, S_LAMP); break;
            case 6: PostRead(panel, dev, S_DRIFT); break;
            case 9: PostRead(panel, dev, S_LIFE); break;
            case 12: PostRead(panel, dev, S_INT); break;
            case 15:
                for (int i : {S_SOUND, S_FILTER, S_WL, S_LAMPS}) Refresh(panel, dev, i);
                break;
            default: break;
        }
    }
    ++ticks;
}

// ---- VRELM06LAMPTEST ------------------------------------------------------------------------------------

enum { L_LAMP = 0, L_SOUND, L_STATUS, L_LIFE, L_LAMPS, L_INT, L_VOLTAGE, L_EDAT };
const Readout kLampReadouts[] = {{L_INT, L_EDAT, 0x1, 1}, {L_VOLTAGE, L_EDAT, 0x2, 1}};
const int kLampGroups[] = {0, 1, 2};
const int kLampGroupIndexes[] = {L_INT, L_VOLTAGE};
const PanelKind kLampPanel = {L_STATUS, L_EDAT, -1, kLampReadouts, kLampGroups, 2, kLampGroupIndexes};

void BuildLamp(HWND panel, DeviceContext* dev) {
    Group(panel, L"Adjustable parameters", 0, 2);
    Controls(panel, dev, {{L_LAMP, 0}, {L_SOUND, 1}});
    DUI_CreateOperationBox(panel, dev, 4);
    Group(panel, L"Status parameters", DUI_PANEL_RIGHT | 0, 4);
    DUI_CreatePanelControl(panel, L_STATUS, dev, DUI_PANEL_RIGHT | 0);
    HASH_CreateErrorReadout(panel, DUI_PANEL_RIGHT | 1);
    Controls(panel, dev, {{L_LIFE, DUI_PANEL_RIGHT | 2}, {L_LAMPS, DUI_PANEL_RIGHT | 3}});
    Group(panel, L"Measure parameters", DUI_PANEL_RIGHT | 6, 2);
    Controls(panel, dev, {{L_INT, DUI_PANEL_RIGHT | 6}, {L_VOLTAGE, DUI_PANEL_RIGHT | 7}});
}

void CycleLamp(HWND panel, DeviceContext* dev, WPARAM timer) {
    int& ticks = dev->panelTicks;
    const bool visible = IsWindowVisible(panel);
    if (timer == 1) {
        if (visible) PostRead(panel, dev, ticks);
    } else if (ticks == 0 || ticks == 2) {
        PostRead(panel, dev, ticks);
    } else if (visible) {
        Refresh(panel, dev, ticks);
    }
    ticks = (((ticks + 1) % 7) + 7) % 7;
}

}  // namespace

INT_PTR VRELM06DUAL_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    return Panel(panel, message, wParam, lParam, kDualPanel, BuildDual, CycleDual);
}

INT_PTR VRELM06SINGLE_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    return Panel(panel, message, wParam, lParam, kSinglePanel, BuildSingle, CycleSingle);
}

INT_PTR VRELM06LAMPTEST_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    return Panel(panel, message, wParam, lParam, kLampPanel, BuildLamp, CycleLamp);
}

#endif
