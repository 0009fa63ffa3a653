// The CHF122SC's settings page (rack size and buzzer) and on-line panel: the
// tube the driver counts and the collector's state in words, polled every
// third tick but never while the driver itself waits for a state.
#include "drivers/fluidics/ui/collector_pages.h"

#if VELTAR_DRIVER_PAGES

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/ui/online_panel.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/dollar/ui/dollar_pages.h"
#include "foundation/translate.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"

namespace {

enum { TOTAL_VIALS = 1, VIAL_POSITION = 2, SOUND = 5, STATUS = 6, T_CFG = 7, PARAM_COUNT = 8 };
constexpr uint32_t kWaiting = 0x80;
constexpr int kPollEvery = 3;

const int kPageRows[] = {TOTAL_VIALS, SOUND};
DRV_PageSlot g_paramPage;

bool HasTable(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= PARAM_COUNT; }

void ShowState(HWND panel, DeviceContext* dev, uint32_t status) {
    HWND control = GetDlgItem(panel, STATUS);
    if (!control) return;
    DUI_SetControlStatus(control, status);
    // Only the first two words are in the catalogue; the others are the
    // collector's own display names.
    static const wchar_t* const kStates[] = {L"Not ready", L"Ready", L"Settings", L"Running",
                                             L"Paused",    L"Next",  L"Menu"};
    const uint32_t state = dev->params[STATUS].val.u;
    wchar_t number[16];
    const wchar_t* text = number;
    if (state < 2) text = TR_TranslateDevText(kStates[state]);
    else if (state < 7) text = kStates[state];
    else PLT_swprintf(number, 16, L"%u", state);
    if (UTL_WindowTextDiffers(control, text)) SetWindowTextW(control, text);
}

// The worker's waits poll the state themselves and mark it in "t_cfg".
bool DriverWaits(DeviceContext* dev) {
    return (__atomic_load_n(&dev->params[T_CFG].val.u, __ATOMIC_RELAXED) & kWaiting) != 0;
}

}  // namespace

INT_PTR CHF122SC_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    return DOL_ParamPage(page, message, wParam, lParam, g_paramPage, kPageRows, 2, nullptr);
}

INT_PTR CHF122SC_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = FLU_PanelDevice(panel, message, lParam);
    if (!HasTable(dev)) return DUI_PanelProc(panel, message, wParam, lParam, dev);
    switch (message) {
        case WM_INITDIALOG: {
            DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Status parameters"), 0, 2);
            DUI_CreatePanelControl(panel, VIAL_POSITION, dev, 0);
            DUI_CreatePanelControl(panel, STATUS, dev, 1);
            DUI_CreateOperationBox(panel, dev, 4);
            const LRESULT r = DUI_PanelProc(panel, message, wParam, lParam, dev);
            if (!DriverWaits(dev)) DEV_PostRead(dev, dev->ops.OpRead, STATUS, panel, DUIM_UPDATECONTROL);
            return r;
        }
        case WM_TIMER:
            // Counted from 1: the third, sixth, ... tick polls.
            if (++dev->panelTicks % kPollEvery == 0) {
                if (!DriverWaits(dev)) DEV_PostRead(dev, dev->ops.OpRead, STATUS, panel, DUIM_UPDATECONTROL);
                if (IsWindowVisible(panel))
                    FLU_ShowTube(panel, dev, VIAL_POSITION, dev->params[VIAL_POSITION].status, false, false);
            }
            return TRUE;
        case DUIM_UPDATECONTROL:
            if (wParam == VIAL_POSITION) {
                FLU_ShowTube(panel, dev, VIAL_POSITION, static_cast<uint32_t>(lParam), false, false);
                return TRUE;
            }
            if (wParam == STATUS) {
                ShowState(panel, dev, static_cast<uint32_t>(lParam));
                return TRUE;
            }
            break;
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

#endif
