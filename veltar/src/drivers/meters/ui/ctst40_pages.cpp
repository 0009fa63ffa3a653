// The temperature test chamber's settings page, start-up/stop page and
// on-line panel. The panel reads the status every third tick and shows the
// temperatures the measurement keeps fresh; its window handle sits in the
// device's "t_all" block while it is open.
#include <cstring>
#include <new>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/meters/ctst40.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"

namespace {

// Builds the chamber's two settings pages and runs its panel, with record indexes doubling as
// control ids, so GetDlgItem takes the same number as params. The panel procedure keeps a small
// heap record in its window's user data from WM_INITDIALOG to WM_DESTROY and takes the device from
// it for the messages in between. The timer asks for the status or the temperature, and the answer
// comes back as DUIM_UPDATECONTROL with the record in wParam and its status in lParam. Showing one
// of those two records pulls related readouts along. Messages that a procedure does not finish go
// on to the common page or panel body.
enum {
    MODEL = 0, MODE = 1, CHAMBER = 2, SET_TEMPERATURE = 3, STATUS = 21, ERROR_NUMBER = 22, TEMPERATURE = 31,
    INITIAL_STATE = 41, FINAL_STATE = 42, T_ALL = 45, PARAM_COUNT
};

// The highest record used here is T_ALL at 45, so PARAM_COUNT is 46 and a table of 45 records is
// turned down. The code below indexes params without further range checks and relies on this test
// having passed.
bool HasTable(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= PARAM_COUNT; }
const wchar_t* Tr(const wchar_t* text) { return TR_TranslateDevText(text); }

// A dialog procedure's own return value only says whether the message was handled. The result the
// sender sees has to be put in DWLP_MSGRESULT first, followed by TRUE.
INT_PTR Answer(HWND dialog, LRESULT result) {
    SetWindowLongPtrW(dialog, DWLP_MSGRESULT, result);
    return TRUE;
}

// Copies the handle itself into the block, so the block must have room for one HWND. A null handle
// marks the panel as closed, and a device without the block is passed over. The caller must have
// checked HasTable, because the record is indexed straight away.
void StorePanel(DeviceContext* dev, HWND panel) {
    if (void* block = dev->params[T_ALL].val.blob.data) std::memcpy(block, &panel, sizeof panel);
}

DRV_PageSlot g_page;
DRV_PageSlot g_startStop;

struct PanelRecord {
    DeviceContext* dev;
};

}  // namespace

INT_PTR CTST40_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_page, page, message, lParam);
    switch (message) {
        case WM_INITDIALOG:
            if (HasTable(dev)) {
                DUI_CreateGroupBox(page, Tr(L"Model parameters"), 0, 0, 1, 1, 4000);
                DUI_CreateParamControl(page, MODEL, dev, 0, nullptr, 0, 0);
                DUI_CreateGroupBox(page, Tr(L"Basic parameters"), 0, 3, 1, 2, 4003);
                DUI_CreateParamControl(page, MODE, dev, 0, nullptr, 0, 3);
                DUI_CreateParamControl(page, SET_TEMPERATURE, dev, 0, nullptr, 0, 4);
            }
            break;
        case DUIM_SETUPLEVEL:
            // Only the model follows the setup level: a nonzero wParam enables its control, zero
            // greys it. The control is missing when the table was too short at WM_INITDIALOG,
            // hence the test.
            if (HWND c = GetDlgItem(page, MODEL)) EnableWindow(c, wParam ? TRUE : FALSE);
            return Answer(page, 1);
        case DUIM_SHOWSETTINGS:
            if (HasTable(dev)) DUI_ShowParamValue(page, MODEL, dev);
            return Answer(page, 1);
        case WM_CLOSE: return Answer(page, 1);
        default: break;
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR CTST40_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_startStop, page, message, lParam);
    // The controls are made before the common body sees WM_INITDIALOG, so it finds them in place.
    // Start-up goes in column 0 and stop in column 1.
    if (message == WM_INITDIALOG) {
        if (HasTable(dev)) {
            DUI_CreateGroupBox(page, Tr(L"Start-up parameters"), 0, 0, 1, 1, 4000);
            DUI_CreateParamControl(page, INITIAL_STATE, dev, 0, nullptr, 0, 0);
            DUI_CreateGroupBox(page, Tr(L"Stop parameters"), 1, 0, 1, 1, 4025);
            DUI_CreateParamControl(page, FINAL_STATE, dev, 0, nullptr, 1, 0);
        }
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

namespace {

void ShowStatus(HWND panel, DeviceContext* dev, uint32_t status) {
    HWND readout = GetDlgItem(panel, STATUS);
    if (!readout) return;
    // The raw status stays with the readout in its user data, apart from the text, which is made
    // from the record's value.
    SetWindowLongPtrW(readout, GWLP_USERDATA, static_cast<LONG_PTR>(status));
    const ParamRecord& rec = dev->params[STATUS];
    wchar_t value[64], text[96];
    // The record's guid pointer serves here as a list of strings, with the value as the index into
    // it. With no list, or no item for that value, the plain number is shown instead.
    const wchar_t* name = rec.guid ? UTL_MultiStrItemW(rec.guid, static_cast<int>(rec.val.u)) : nullptr;
    if (name) PLT_swprintf(value, 64, L"%s", Tr(name));
    else PLT_swprintf(value, 64, L"%u", rec.val.u);
    // The mark is added when MODE holds 0. For example, a status of 7 without a name reads "7 (M)"
    // in that mode and "7" in another.
    PLT_swprintf(text, 96, L"%s%s", value, dev->params[MODE].val.u == 0 ? L" (M)" : L"");
    // Setting the same text again would repaint the readout for nothing and could make it flicker.
    if (UTL_WindowTextDiffers(readout, text)) SetWindowTextW(readout, text);
}

}  // namespace

INT_PTR CTST40_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    // At WM_INITDIALOG the user data is not filled yet and lParam carries the device. Messages
    // sent before that one, or after WM_DESTROY has cleared the slot, find zero and go on with a
    // null device.
    auto* record = message == WM_INITDIALOG ? nullptr
                                            : reinterpret_cast<PanelRecord*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
    DeviceContext* dev = message == WM_INITDIALOG ? reinterpret_cast<DeviceContext*>(lParam)
                                                  : (record ? record->dev : nullptr);
    switch (message) {
        case WM_INITDIALOG: {
            // The nothrow form returns null when memory runs out. The dialog is then ended with
            // -1, since later messages would have no way to reach the device.
            record = new (std::nothrow) PanelRecord{dev};
            if (!record) {
                EndDialog(panel, -1);
                return TRUE;
            }
            SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(record));
            if (HasTable(dev)) {
                StorePanel(dev, panel);
                DUI_CreatePanelGroup(panel, 0, Tr(L"Adjustable parameters"), 0, 2);
                DUI_CreatePanelControl(panel, CHAMBER, dev, 0);
                DUI_CreatePanelControl(panel, SET_TEMPERATURE, dev, 1);
                DUI_CreateOperationBox(panel, dev, 4);
                DUI_CreatePanelGroup(panel, 0, Tr(L"Status parameters"), DUI_PANEL_RIGHT | 0, 2);
                DUI_CreatePanelControl(panel, STATUS, dev, DUI_PANEL_RIGHT | 0);
                DUI_CreatePanelControl(panel, ERROR_NUMBER, dev, DUI_PANEL_RIGHT | 1);
                DUI_CreatePanelGroup(panel, 0, Tr(L"Measure parameters"), DUI_PANEL_RIGHT | 4, 1);
                DUI_CreatePanelControl(panel, TEMPERATURE, dev, DUI_PANEL_RIGHT | 4);
            }
            break;
        }
        case WM_TIMER: {
            if (!HasTable(dev)) break;
            // The remainder is taken from the count before it is raised: counts 0, 1 and 2 give a
            // status read, a temperature update and an idle tick, then 3 starts over. The count
            // lives in the device, so a reopened panel carries on from where it stood unless
            // something else resets it.
            const int tick = dev->panelTicks++ % 3;
            if (tick == 0) {
                DEV_PostRead(dev, dev->ops.OpRead, STATUS, panel, DUIM_UPDATECONTROL);
            } else if (tick == 1) {
                // One enabled signal out of the first two is enough. Both must exist, so a device
                // with a single signal counts as not measured.
                const bool measured = dev->signals && dev->signalCount >= 2 &&
                                      (!dev->signals[0].disabled || !dev->signals[1].disabled);
                // Without a measurement nothing keeps the readout fresh; the
                // read is answered as not served and the readout shows it.
                if (measured)
                    SendMessageW(panel, DUIM_UPDATECONTROL, TEMPERATURE,
                                 static_cast<LPARAM>(dev->params[TEMPERATURE].status));
                else
                    DEV_PostRead(dev, dev->ops.OpRead, TEMPERATURE, panel, DUIM_UPDATECONTROL);
            }
            return 1;
        }
        case DUIM_UPDATECONTROL:
            if (!HasTable(dev)) break;
            // The error number and the chamber are redrawn from their records whenever the status
            // is. These nested messages come back to this procedure with other record numbers, so
            // they fall through to the common body and the chain ends there.
            if (wParam == STATUS) {
                ShowStatus(panel, dev, static_cast<uint32_t>(lParam));
                SendMessageW(panel, DUIM_UPDATECONTROL, ERROR_NUMBER,
                             static_cast<LPARAM>(dev->params[ERROR_NUMBER].status));
                SendMessageW(panel, DUIM_UPDATECONTROL, CHAMBER, static_cast<LPARAM>(dev->params[CHAMBER].status));
                return Answer(panel, 1);
            }
            if (wParam == TEMPERATURE) {
                // The temperature itself is shown by the common body first. Its result is kept
                // because the set temperature's message runs before the return.
                const LRESULT r = DUI_PanelProc(panel, message, wParam, lParam, dev);
                SendMessageW(panel, DUIM_UPDATECONTROL, SET_TEMPERATURE,
                             static_cast<LPARAM>(dev->params[SET_TEMPERATURE].status));
                return r;
            }
            break;
        case OCM_ENABLE:
            // The common body does the enabling, but its result is replaced: the sender gets 1
            // whatever it returned.
            DUI_PanelProc(panel, message, wParam, lParam, dev);
            return Answer(panel, 1);
        // Answering TRUE keeps the dialog manager's default handling of WM_CLOSE from running, and
        // the common body does not see the message either.
        case WM_CLOSE: return Answer(panel, 1);
        case WM_DESTROY:
            // The order matters. The device's handle is cleared first, so that nobody finds a
            // dying window there; then the user data, so that a later message cannot reach the
            // record. The record is freed last, after the common body has finished with the
            // device.
            if (HasTable(dev)) StorePanel(dev, nullptr);
            SetWindowLongPtrW(panel, GWLP_USERDATA, 0);
            {
                const LRESULT r = DUI_PanelProc(panel, message, wParam, lParam, dev);
                delete record;
                return r;
            }
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}
