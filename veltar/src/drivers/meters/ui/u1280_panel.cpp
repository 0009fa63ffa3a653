// The handheld multimeter's on-line panel: the reading, the annunciators and
// the switch position, the status read every eighth tick, and the signal's
// label naming the function the switch chose.
#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "drivers/common/drv_describe.h"
#include "drivers/meters/u1280.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"

namespace {

// These indexes address dev->params, and the same numbers name the panel's controls and travel as
// wParam in DUIM_UPDATECONTROL. PARAM_COUNT is the least table size the panel accepts.
enum { ROTARY = 1, UNIT = 2, STATE = 3, SIGNAL = 4, PARAM_COUNT = 11 };
constexpr int kSignalLabel = 1004;

// DRV_HasParams is asked first, so paramCount is read only once it holds. With 11 records at
// least, the indexes 1 to 4 stay inside the array.
bool HasTable(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= PARAM_COUNT; }

void ShowFunction(HWND panel, DeviceContext* dev) {
    const ParamRecord& unit = dev->params[UNIT];
    // The UNIT record's value picks one text from its list. Without a list, or with a null answer,
    // the label falls back to the translated "Signal".
    const wchar_t* name = unit.guid ? UTL_MultiStrItemW(unit.guid, static_cast<int>(unit.val.u)) : nullptr;
    wchar_t text[128];
    PLT_swprintf(text, 128, L"%s:", name ? name : TR_TranslateDevText(L"Signal"));
    HWND label = GetDlgItem(panel, kSignalLabel);
    // Each finished switch read comes through here, so the label is rewritten only when its text
    // changes, which spares needless repainting.
    if (label && UTL_WindowTextDiffers(label, text)) SetWindowTextW(label, text);
}

}  // namespace

INT_PTR U1280_Panel(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    // Only WM_INITDIALOG brings the device in lParam; later messages take it from the window's
    // user data, which is still zero before that.
    DeviceContext* dev = message == WM_INITDIALOG
                             ? reinterpret_cast<DeviceContext*>(lParam)
                             : reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
    switch (message) {
        case WM_INITDIALOG:
            SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(dev));
            if (HasTable(dev)) {
                DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Measure parameters"), 0, 3);
                DUI_CreatePanelControl(panel, SIGNAL, dev, 0);
                DUI_CreatePanelControl(panel, STATE, dev, 1);
                DUI_CreatePanelControl(panel, ROTARY, dev, 2);
                DUI_CreateOperationBox(panel, dev, 5);
            }
            break;
        case WM_TIMER:
            if (!HasTable(dev)) break;
            // Ticks 0, 8, 16 and so on queue a read of the switch; its answer is the ROTARY
            // message handled below.
            if (dev->panelTicks % 8 == 0) DEV_PostRead(dev, dev->ops.OpRead, ROTARY, panel, DUIM_UPDATECONTROL);
            ++dev->panelTicks;
            if (IsWindowVisible(panel)) {
                // No read is asked for here: both messages redisplay the stored records. As their
                // wParam is not ROTARY, they pass on to DUI_PanelProc.
                SendMessageW(panel, DUIM_UPDATECONTROL, SIGNAL, static_cast<LPARAM>(dev->params[SIGNAL].status));
                SendMessageW(panel, DUIM_UPDATECONTROL, STATE, static_cast<LPARAM>(dev->params[STATE].status));
            }
            break;
        case DUIM_UPDATECONTROL:
            if (!HasTable(dev) || wParam != ROTARY) break;
            DUI_UpdatePanelControl(panel, ROTARY, dev, static_cast<uint32_t>(lParam));
            ShowFunction(panel, dev);
            // A dialog procedure's return value only says "handled"; what SendMessage gives its
            // caller has to be put into DWLP_MSGRESULT.
            SetWindowLongPtrW(panel, DWLP_MSGRESULT, 1);
            return 1;
        case WM_CLOSE: return 1;
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}
