// The RI2012/RI2000's settings pages and on-line panel: the panel's three
// buttons post the actions, and its timer reads the temperature, the balance
// and (while its signal is switched off) the voltage in an eight-tick cycle.
#include <initializer_list>

#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/meters/ri2012.h"
#include "drivers/meters/ui/meter_panel_texts.h"
#include "foundation/translate.h"

namespace {

// Builds two settings pages and a live panel for the detector and hands whatever they do not
// finish to the shared page and panel procedures. The pages are tied to their device by static
// slots, the panel by its window's user data, which WM_INITDIALOG has to fill before anything else
// can work. From then on the timer posts reads that name the panel and DUIM_UPDATECONTROL for
// their answer, so drawing happens when that message arrives and not in the timer itself. The tick
// counter lives in the device context.
constexpr int kGroupStart = 4000;
constexpr int kButtonAutozero = 5100;
constexpr int kButtonPurgeOn = 5101;
constexpr int kButtonPurgeOff = 5102;
constexpr int kNoRecord = 0xFFFF;  // a read the driver answers with 1: a tick without traffic

// Null until WM_INITDIALOG has stored the pointer, because a window's user data starts at zero;
// messages that arrive earlier run without a device.
DeviceContext* PanelDevice(HWND panel) {
    return reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
}

// Looks for the signal by its record index, not by its position in the list. A record without a
// signal entry, or a device without a signal list, counts as not switched off, so Tick then posts
// no extra read for it.
bool SignalOff(const DeviceContext* dev, int index) {
    for (uint16_t i = 0; i < dev->signalCount && dev->signals; ++i)
        if (dev->signals[i].pidx == index) return dev->signals[i].disabled != 0;
    return false;
}

// Posts two reads a tick, one chosen by the cycle and one of the status, then redraws four
// controls from what the records already hold.
void Tick(HWND panel, DeviceContext* dev) {
    const int t = dev->panelTicks++;
    int index = kNoRecord;
    // Counting from 0, ticks 1 and 5 take the temperature and the balance, ticks 0 and 4 the
    // signal if it is off, and 2, 3, 6 and 7 keep kNoRecord. Tick 13 gives 13 % 8 = 5, the
    // balance.
    switch (t % 8) {
        case 1: index = RI2012_TEMPERATURE; break;
        case 5: index = RI2012_BALANCE; break;
        case 0:
        case 4:
            if (SignalOff(dev, RI2012_SIGNAL)) index = RI2012_SIGNAL;
            break;
        default: break;
    }
    DEV_PostRead(dev, dev->ops.OpRead, index, panel, DUIM_UPDATECONTROL);
    DEV_PostRead(dev, dev->ops.OpRead, RI2012_STATUS, panel, DUIM_UPDATECONTROL);
    // These four are not read here, only shown again with their stored status. SendMessageW runs
    // the panel procedure before it returns, so the controls are up to date when the tick ends.
    for (int i : {RI2012_SIGNAL, RI2012_HEAT, RI2012_SET_TEMP, RI2012_POLARITY})
        SendMessageW(panel, DUIM_UPDATECONTROL, WPARAM(i), LPARAM(dev->params[i].status));
}

}  // namespace

INT_PTR RI2012_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    // One page of its kind is open at a time.
    static DRV_PageSlot s_slot;
    DeviceContext* dev = DRV_PageDevice(s_slot, page, message, lParam);
    switch (message) {
        case WM_INITDIALOG:
            // The controls are created before the message goes on to DUI_SettingsPageProc at the
            // end, so the shared handler already finds them. Their ids are the record indexes,
            // which GetDlgItem below relies on.
            if (DRV_HasParams(dev)) {
                DUI_CreateGroupBox(page, TR_TranslateDevText(L"Parameters"), 0, 0, 1, 6, kGroupStart);
                DUI_CreateParamControl(page, RI2012_MODEL, dev, 0, nullptr, 0, 0);
                DUI_CreateParamControl(page, RI2012_SET_TEMP, dev, 0, nullptr, 0, 2);
                DUI_CreateParamControl(page, RI2012_TOLERANCE, dev, 0, nullptr, 0, 3);
                DUI_CreateParamControl(page, RI2012_POLARITY, dev, 0, nullptr, 0, 4);
                DUI_CreateParamControl(page, RI2012_TRIGGER, dev, 0, nullptr, 0, 5);
            }
            break;
        case DUIM_SETUPLEVEL:
            // The model can be changed only at a nonzero setup level; the other controls are left
            // as they are.
            EnableWindow(GetDlgItem(page, RI2012_MODEL), wParam != 0);
            return TRUE;
        default:
            break;
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR RI2012_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    // A slot of its own, so that this page and the parameter page can be open together without
    // taking each other's device.
    static DRV_PageSlot s_slot;
    return MET_HeatStartStopPageProc(page, message, wParam, lParam, s_slot, RI2012_INITIAL_HEAT, RI2012_FINAL_HEAT);
}

INT_PTR RI2012_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = PanelDevice(panel);
    switch (message) {
        case WM_INITDIALOG:
            // PanelDevice ran before the pointer was stored and gave null, so dev has to be taken
            // from lParam here for the rest of this message.
            dev = reinterpret_cast<DeviceContext*>(lParam);
            SetWindowLongPtrW(panel, GWLP_USERDATA, lParam);
            if (DRV_HasParams(dev)) {
                DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Adjustable parameters"), 0, 3);
                DUI_CreatePanelControl(panel, RI2012_HEAT, dev, 0);
                DUI_CreatePanelControl(panel, RI2012_SET_TEMP, dev, 1);
                DUI_CreatePanelControl(panel, RI2012_POLARITY, dev, 2);
                DUI_CreateOperationBox(panel, dev, 5);
                DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Advance buttons"), 8 | DUI_PANEL_FULL, 2);
                DUI_CreatePanelButton(panel, kButtonAutozero, TR_TranslateDevText(L"Autozero"), 0, 4,
                                      8 | DUI_PANEL_FULL | DUI_PANEL_EXTRA(1), 0);
                DUI_CreatePanelButton(panel, kButtonPurgeOn, TR_TranslateDevText(L"Purge on"), 2, 4,
                                      8 | DUI_PANEL_FULL | DUI_PANEL_EXTRA(1), 0);
                DUI_CreatePanelButton(panel, kButtonPurgeOff, TR_TranslateDevText(L"Purge off"), 3, 4,
                                      8 | DUI_PANEL_FULL | DUI_PANEL_EXTRA(1), 0);
                DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Status parameters"), 0 | DUI_PANEL_RIGHT, 1);
                DUI_CreatePanelControl(panel, RI2012_STATUS, dev, 0 | DUI_PANEL_RIGHT);
                DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Measure parameters"), 3 | DUI_PANEL_RIGHT, 3);
                DUI_CreatePanelControl(panel, RI2012_SIGNAL, dev, 3 | DUI_PANEL_RIGHT);
                DUI_CreatePanelControl(panel, RI2012_TEMPERATURE, dev, 4 | DUI_PANEL_RIGHT);
                DUI_CreatePanelControl(panel, RI2012_BALANCE, dev, 5 | DUI_PANEL_RIGHT);
            }
            break;
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            // Relies on the three button ids being consecutive and in the order of the driver's
            // action numbers: 5100 posts action 0, 5101 action 1 and 5102 action 2. The result
            // goes to the panel's parent as OCM_RESULT, not to the panel.
            if (DRV_HasParams(dev) && id >= kButtonAutozero && id <= kButtonPurgeOff) {
                DEV_PostAction(dev, dev->ops.OpAction, id - kButtonAutozero, GetParent(panel), OCM_RESULT);
                return TRUE;
            }
            break;
        }
        case WM_TIMER:
            // Without records the tick is left to the shared procedure and the counter stands
            // still.
            if (!DRV_HasParams(dev)) break;
            Tick(panel, dev);
            return TRUE;
        default:
            break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}
