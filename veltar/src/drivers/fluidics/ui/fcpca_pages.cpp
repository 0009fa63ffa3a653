// The FCPC-A's settings page and on-line panel. The panel cycles through six
// ticks: status, status again, speed, and once a cycle the control word is
// sent again, so that a system that lost it (a restart at the machine)
// gets the run request and valve side back.
#include <cwchar>
#include <initializer_list>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/fluidics/fcpca.h"
#include "foundation/translate.h"
#include "foundation/ui/window_helpers.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"

namespace {

bool HasTable(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= FCPCA_PARAM_COUNT; }
const wchar_t* Tr(const wchar_t* text) { return TR_TranslateDevText(text); }

// A dialog procedure's return value mostly says only whether the message was handled; the result
// the sender sees has to be put in DWLP_MSGRESULT, and TRUE returned with it.
INT_PTR Answer(HWND dialog, LRESULT result) {
    SetWindowLongPtrW(dialog, DWLP_MSGRESULT, result);
    return TRUE;
}

DRV_PageSlot g_page;

// Null before WM_INITDIALOG has stored the device and again after WM_DESTROY has cleared it.
DeviceContext* PanelDevice(HWND panel) {
    return reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
}

// The index is the control's id as well as the record's. A control that was never created is
// passed over, so callers need not check for it.
void SetReadout(HWND panel, int index, uint32_t status, const wchar_t* text) {
    HWND readout = GetDlgItem(panel, index);
    if (!readout) return;
    DUI_SetControlStatus(readout, status);
    if (UTL_WindowTextDiffers(readout, text)) SetWindowTextW(readout, text);
}

// The words are compared by content, not by pointer. A text outside the short list is returned
// exactly as FCPCA_ErrorText gave it.
const wchar_t* ErrorReadout(uint32_t error) {
    const wchar_t* text = FCPCA_ErrorText(error);
    // Only the three words a user meets first are in the catalogue; the
    // bit names stay the machine's own.
    for (const wchar_t* shared : {L"None", L"Emergency stop", L"Door open"})
        if (std::wcscmp(text, shared) == 0) return Tr(text);
    return text;
}

}  // namespace

INT_PTR FCPCA_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_page, page, message, lParam);
    switch (message) {
        case WM_INITDIALOG:
            // Without a full table no controls are made, but the shared page procedure still gets
            // the message.
            if (HasTable(dev)) {
                DUI_CreateGroupBox(page, Tr(L"Writable parameters"), 0, 0, 1, 4, 4000);
                DUI_CreateParamControl(page, FCPCA_STATION, dev, 0, nullptr, 0, 0);
                DUI_CreateParamControl(page, FCPCA_SPEED, dev, 0, nullptr, 0, 2);
                DUI_CreateParamControl(page, FCPCA_VALVE, dev, DUC_COMBO, nullptr, 0, 3);
            }
            break;
        case DUIM_SETUPLEVEL:
            // The station number can be edited only while wParam is nonzero. The message is
            // answered here and does not reach the shared procedure.
            if (HWND c = GetDlgItem(page, FCPCA_STATION)) EnableWindow(c, wParam ? TRUE : FALSE);
            return Answer(page, 1);
        // The edit is set up first and the message then goes on to the shared procedure, so the
        // limits are in place before it handles the settings.
        case DUIM_SHOWSETTINGS:
            // The limit follows the system found at the last identification.
            if (HasTable(dev))
                DUI_SetupNumberEditEx(GetDlgItem(page, FCPCA_SPEED), &dev->params[FCPCA_SPEED], nullptr, nullptr,
                                      nullptr);
            break;
        default: break;
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR FCPCA_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    // lParam carries the device only in WM_INITDIALOG; in other messages it means something else,
    // so the stored pointer is used.
    DeviceContext* dev = message == WM_INITDIALOG ? reinterpret_cast<DeviceContext*>(lParam) : PanelDevice(panel);
    switch (message) {
        case WM_INITDIALOG:
            SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(dev));
            if (HasTable(dev)) {
                DUI_CreatePanelGroup(panel, 0, Tr(L"Adjustable parameters"), 0, 3);
                DUI_CreatePanelControl(panel, FCPCA_ROTATION, dev, 0);
                DUI_CreatePanelControl(panel, FCPCA_SPEED, dev, 1);
                DUI_CreatePanelControl(panel, FCPCA_VALVE, dev, 2);
                // The valve control has extra parts at fixed offsets from its id. They exist only
                // once the control has been created, so their captions are set afterwards.
                SetDlgItemTextW(panel, FCPCA_VALVE + DUI_SECOND_ID, Tr(L"Dsc"));
                SetDlgItemTextW(panel, FCPCA_VALVE + DUI_THIRD_ID, Tr(L"Asc"));
                DUI_CreatePanelGroup(panel, 0, Tr(L"Status parameters"), DUI_PANEL_RIGHT | 0, 2);
                DUI_CreatePanelControl(panel, FCPCA_ERROR, dev, DUI_PANEL_RIGHT | 0);
                DUI_CreatePanelControl(panel, FCPCA_CONTROL, dev, DUI_PANEL_RIGHT | 1);
            }
            break;
        case WM_TIMER: {
            if (!HasTable(dev)) break;
            // The count is taken before it is raised, so a count of 0 gives tick 0 and 11 gives
            // tick 5, the one that sends the control word.
            const int tick = static_cast<int>(dev->panelTicks++ % 6);
            // A record index has to lie inside the table; 65535 is no record index and is let
            // through without that test.
            const auto read = [&](int index) {
                if (index == 65535 || dev->paramCount > index)
                    DEV_PostRead(dev, dev->ops.OpRead, index, panel, DUIM_UPDATECONTROL);
            };
            switch (tick) {
                case 0: read(FCPCA_ERROR); break;
                case 2: read(FCPCA_ROTATION); break;
                case 4: read(FCPCA_SPEED); break;
                case 5:
                    // Unlike the reads, this call is given the function to run and no window.
                    DEV_PostCall(dev, FCPCA_WriteControl, nullptr, 0, 0, L"control word");
                    read(65535);
                    break;
                // Ticks 1 and 3, between the reads of single records.
                default: read(65535); break;
            }
            return 1;
        }
        case DUIM_UPDATECONTROL: {
            if (!HasTable(dev)) break;
            const auto status = static_cast<uint32_t>(lParam);
            // An answer for either record redraws rotation, error and control word together with
            // the same status, so these three readouts do not drift apart between ticks.
            if (wParam == FCPCA_ROTATION || wParam == FCPCA_ERROR) {
                DUI_UpdatePanelControl(panel, FCPCA_ROTATION, dev, status);
                SetReadout(panel, FCPCA_ERROR, status, ErrorReadout(dev->params[FCPCA_ERROR].val.u));
                DUI_UpdatePanelControl(panel, FCPCA_CONTROL, dev, status);
                return Answer(panel, 1);
            }
            if (wParam == FCPCA_SPEED) {
                DUI_UpdatePanelControl(panel, FCPCA_SPEED, dev, status);
                return Answer(panel, 1);
            }
            if (wParam == FCPCA_VALVE) {
                // Only the value 1 counts as descending; every other value reads "Ascending".
                SetReadout(panel, FCPCA_VALVE, status,
                           Tr(dev->params[FCPCA_VALVE].val.u == 1 ? L"Descending" : L"Ascending"));
                return Answer(panel, 1);
            }
            break;
        }
        case WM_DESTROY: {
            const LRESULT r = DUI_PanelProc(panel, message, wParam, lParam, dev);
            // Cleared after the shared clean-up, so a message that still arrives finds null and
            // not the old pointer.
            SetWindowLongPtrW(panel, GWLP_USERDATA, 0);
            return r;
        }
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}
