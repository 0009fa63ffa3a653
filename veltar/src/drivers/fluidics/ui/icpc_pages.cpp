// The CPC systems' settings pages and on-line panel. What a page offers
// follows the model and options chosen on it at once, before they are
// stored; the panel is built for the model and options the method holds.
#include <cstdio>
#include <cwchar>
#include <initializer_list>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/fluidics/icpc.h"
#include "foundation/translate.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"

namespace {

// The parameter page sends this message to itself. SendMessageW does not return before the page
// procedure has handled it, so the controls are already brought up to date when the sending case
// goes on.
constexpr UINT kRefresh = WM_USER + 80;
// DUI_CreateBitChecks, DUI_ReadBitChecks and DUI_ShowBitChecks are given only this ID for both
// option boxes, so kThermoCheck has to stay the number right after it.
constexpr int kPressureCheck = 5100;
constexpr int kThermoCheck = 5101;

// The pages and the panel index params by fixed ICPC_ numbers, so a shorter table is refused as a
// whole. The count is read only after DRV_HasParams has accepted the device.
bool HasTable(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= ICPC_PARAM_COUNT; }
const wchar_t* Tr(const wchar_t* text) { return TR_TranslateDevText(text); }

// A dialog procedure returns only whether it handled a message; the value the sender gets back has
// to be put in DWLP_MSGRESULT, and TRUE makes the dialog manager use it.
INT_PTR Answer(HWND dialog, LRESULT result) {
    SetWindowLongPtrW(dialog, DWLP_MSGRESULT, result);
    return TRUE;
}

// A control that was not created is skipped, so callers need not know which controls the page
// holds.
void Enable(HWND page, int id, bool on) {
    if (HWND c = GetDlgItem(page, id)) EnableWindow(c, on ? TRUE : FALSE);
}

DRV_PageSlot g_page;
DRV_PageSlot g_startStop;

// What the page's controls say now, not what is stored.
void RefreshParamPage(HWND page, DeviceContext* dev) {
    if (!HasTable(dev)) return;
    // CB_GETCURSEL gives a negative value while nothing is selected, and the stored model is used
    // then. Otherwise the list position itself is taken as the model number, so the order of the
    // list must match the ICPC_ model values.
    const auto selected = SendMessageW(GetDlgItem(page, ICPC_MODEL), CB_GETCURSEL, 0, 0);
    const uint32_t model = selected < 0 ? dev->params[ICPC_MODEL].val.u : static_cast<uint32_t>(selected);
    const bool pressure = IsDlgButtonChecked(page, kPressureCheck) == BST_CHECKED;
    const bool thermo = IsDlgButtonChecked(page, kThermoCheck) == BST_CHECKED;
    const bool icpc = model == ICPC_ICPC;
    const bool lab = model == ICPC_LABCPC;
    Enable(page, kPressureCheck, icpc);
    Enable(page, kThermoCheck, !lab);
    Enable(page, ICPC_FLOW, icpc);
    // The limit needs both the model with a pump and its pressure option. With ICPC_ICPC chosen
    // and the pressure box clear, the flow can be edited but the limit cannot.
    Enable(page, ICPC_HIGH_LIMIT, icpc && pressure);
    Enable(page, ICPC_TEMPERATURE, !lab && thermo);
    ParamValue min{}, max{};
    // The speed range depends on the model selected in the list: 500 to 3000 for ICPC_LABCPC, 150
    // to 1500 for the others. The edit gets its new bounds on each refresh, so a change of model
    // takes effect before it is stored.
    min.d = lab ? 500 : 150;
    max.d = lab ? 3000 : 1500;
    DUI_SetupNumberEditEx(GetDlgItem(page, ICPC_SPEED), &dev->params[ICPC_SPEED], &min, &max, nullptr);
}

// This page has no model or option controls of its own, so the stored values decide here, unlike
// in RefreshParamPage.
void RefreshStartStopPage(HWND page, DeviceContext* dev) {
    if (!HasTable(dev)) return;
    const uint32_t model = dev->params[ICPC_MODEL].val.u;
    const bool pump = model == ICPC_ICPC;
    // The option bit counts only if the model is not ICPC_LABCPC; a bit left set from another
    // model does not enable the temperature fields.
    const bool thermo = model != ICPC_LABCPC && (dev->params[ICPC_OPTIONS].val.u & ICPC_OPT_THERMO);
    for (int id : {ICPC_INIT_PUMP, ICPC_FINAL_PUMP}) Enable(page, id, pump);
    for (int id : {ICPC_INIT_TEMP, ICPC_FINAL_TEMP}) Enable(page, id, thermo);
}

}  // namespace

INT_PTR ICPC_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_page, page, message, lParam);
    switch (message) {
        case WM_INITDIALOG:
            if (HasTable(dev)) {
                DUI_CreateGroupBox(page, Tr(L"Model parameters"), 0, 0, 2, 1, 4000);
                // The parameter index doubles as the control ID, which is why GetDlgItem can later
                // find the list, the edits and their neighbours by their ICPC_ numbers.
                DUI_CreateParamControl(page, ICPC_MODEL, dev, 0, nullptr, 0, 0);
                DUI_CreateBitChecks(page, ICPC_OPTIONS, dev, kPressureCheck, 2, 1, 0);
                DUI_CreateGroupBox(page, Tr(L"Writable Parameters"), 0, 3, 2, 4, 4003);
                DUI_CreateParamControl(page, ICPC_SPEED, dev, 0, nullptr, 0, 3);
                DUI_CreateParamControl(page, ICPC_FLOW, dev, 0, nullptr, 0, 4);
                DUI_CreateParamControl(page, ICPC_HIGH_LIMIT, dev, 0, nullptr, 0, 5);
                DUI_CreateParamControl(page, ICPC_TEMPERATURE, dev, 0, nullptr, 0, 6);
            }
            break;
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            const int code = HIWORD(wParam);
            // Only these three controls decide what else can be edited. The message still goes on
            // to DUI_SettingsPageProc afterwards, because the case ends with break.
            if ((id == ICPC_MODEL && code == CBN_SELCHANGE) ||
                ((id == kPressureCheck || id == kThermoCheck) && code == BN_CLICKED))
                SendMessageW(page, kRefresh, 0, 0);
            break;
        }
        case DUIM_READSETTINGS:
            // The option boxes are read here under their own IDs; the break then passes the same
            // message to DUI_SettingsPageProc.
            if (HasTable(dev)) DUI_ReadBitChecks(page, ICPC_OPTIONS, dev, kPressureCheck, nullptr);
            break;
        case DUIM_SETUPLEVEL:
            // At level zero the model and both options are locked. At another level the refresh
            // decides about the option boxes, since they also depend on the model selected.
            Enable(page, ICPC_MODEL, wParam != 0);
            if (wParam) {
                SendMessageW(page, kRefresh, 0, 0);
            } else {
                Enable(page, kPressureCheck, false);
                Enable(page, kThermoCheck, false);
            }
            return Answer(page, 1);
        case DUIM_SHOWSETTINGS:
            if (HasTable(dev)) {
                // The model and the option boxes must show the stored values before the refresh,
                // which reads them back from the controls. DUI_ShowSettings comes last, when the
                // speed edit already has the range of that model.
                DUI_ShowParamValue(page, ICPC_MODEL, dev);
                DUI_ShowBitChecks(page, ICPC_OPTIONS, dev, kPressureCheck);
                SendMessageW(page, kRefresh, 0, 0);
                DUI_ShowSettings(page, dev);
            }
            return Answer(page, 1);
        case kRefresh:
            RefreshParamPage(page, dev);
            return Answer(page, 1);
        default: break;
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR ICPC_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_startStop, page, message, lParam);
    switch (message) {
        case WM_INITDIALOG:
            if (HasTable(dev)) {
                DUI_CreateGroupBox(page, Tr(L"Start-up parameters"), 0, 0, 1, 3, 4000);
                DUI_CreateParamControl(page, ICPC_INIT_ROTOR, dev, 0, nullptr, 0, 0);
                DUI_CreateParamControl(page, ICPC_INIT_PUMP, dev, 0, nullptr, 0, 1);
                DUI_CreateParamControl(page, ICPC_INIT_TEMP, dev, 0, nullptr, 0, 2);
                DUI_CreateGroupBox(page, Tr(L"Stop parameters"), 1, 0, 1, 3, 4025);
                DUI_CreateParamControl(page, ICPC_FINAL_ROTOR, dev, 0, nullptr, 1, 0);
                DUI_CreateParamControl(page, ICPC_FINAL_PUMP, dev, 0, nullptr, 1, 1);
                DUI_CreateParamControl(page, ICPC_FINAL_TEMP, dev, 0, nullptr, 1, 2);
                // This has to follow the creation of the controls, because Enable passes over
                // those that do not exist yet.
                RefreshStartStopPage(page, dev);
            }
            break;
        case DUIM_SHOWSETTINGS:
            if (HasTable(dev)) {
                DUI_ShowSettings(page, dev);
                // The stored model or options may have changed since the page was created, so the
                // fields are enabled anew each time the settings are shown.
                RefreshStartStopPage(page, dev);
            }
            return Answer(page, 1);
        default: break;
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

namespace {

// The result is null until WM_INITDIALOG has stored the pointer and again after WM_DESTROY has
// cleared it.
DeviceContext* PanelDevice(HWND panel) {
    return reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
}

// The rows the panel shows for the method's model and options.
struct PanelRows {
    // The position in each list is the row on the panel, so the order of insertion in RowsFor is
    // the order on the screen.
    std::vector<int> adjustable, status;
};

// The caller must have checked HasTable. Creation and update both take their rows from here, so
// they agree as long as the settings stay the same. ICPC_ICPC with both options gives 6 adjustable
// and 14 status rows; ICPC_LABCPC gives 2 and 5.
PanelRows RowsFor(DeviceContext* dev) {
    const uint32_t model = dev->params[ICPC_MODEL].val.u;
    const uint32_t options = dev->params[ICPC_OPTIONS].val.u;
    const bool pump = model == ICPC_ICPC;
    // The pressure rows also need the pump, so the option bit has no effect with the other models.
    const bool pressure = pump && (options & ICPC_OPT_PRESSURE);
    const bool thermo = model != ICPC_LABCPC && (options & ICPC_OPT_THERMO);
    PanelRows rows;
    rows.adjustable = {ICPC_ROTATION, ICPC_SPEED};
    rows.status = {ICPC_ROTOR_STATUS, ICPC_ROTOR_ERROR, ICPC_ROTOR_WARNING, ICPC_ACTUAL_SPEED, ICPC_ROTOR_FREQ};
    if (pump) {
        rows.adjustable.insert(rows.adjustable.end(), {ICPC_PUMP, ICPC_FLOW});
        rows.status.insert(rows.status.end(),
                           {ICPC_PUMP_STATUS, ICPC_PUMP_ERROR, ICPC_PUMP_WARNING, ICPC_ACTUAL_FLOW, ICPC_PUMP_FREQ});
    }
    // The transmitter's temperature is read with its pressure.
    if (pressure) rows.status.insert(rows.status.end(), {ICPC_PRESSURE, ICPC_PRES_TEMPER});
    if (thermo) {
        rows.adjustable.insert(rows.adjustable.end(), {ICPC_TEMP_CONTROL, ICPC_TEMPERATURE});
        rows.status.insert(rows.status.end(), {ICPC_TEMP_STATUS, ICPC_TEMP_MEASURED});
    }
    return rows;
}

// A code readout: the number, then the short name the text gives in
// parentheses ("3 (oH1)").
void ICPC_ShowCode(HWND panel, int index, uint32_t code, const wchar_t* (*textOf)(uint32_t), uint32_t status) {
    HWND readout = GetDlgItem(panel, index);
    // The panel asks for all four codes whatever the model, and without a pump the pump readouts
    // were not created.
    if (!readout) return;
    DUI_SetControlStatus(readout, status);
    wchar_t text[64];
    int n = PLT_swprintf(text, 64, L"%d ", static_cast<int>(code));
    const wchar_t* full = textOf(code);
    const wchar_t* open = std::wcschr(full, L'(');
    const wchar_t* close = open ? std::wcschr(open, L')') : nullptr;
    // Without a complete pair of parentheses the readout keeps just the number. The closing one is
    // searched from the opening one on, so an earlier stray one is not taken.
    if (open && close && n >= 0) {
        const auto length = static_cast<size_t>(close - open + 1);
        // The length counts both parentheses, and the strict comparison leaves room for the
        // terminator. For "3 (oH1)" n is 2 and length is 5, so the terminator goes to index 7.
        if (static_cast<size_t>(n) + length < 64) {
            std::wmemcpy(text + n, open, length);
            text[static_cast<size_t>(n) + length] = 0;
        }
    }
    if (UTL_WindowTextDiffers(readout, text)) SetWindowTextW(readout, text);
}

// The tooltips show the whole translated text, while ICPC_ShowCode cuts the short name out of the
// untranslated one.
const wchar_t* FaultTip(uint32_t code) { return Tr(ICPC_FaultText(code)); }
const wchar_t* WarningTip(uint32_t code) { return Tr(ICPC_WarningText(code)); }

}  // namespace

INT_PTR ICPC_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    // In WM_INITDIALOG the window data is not set yet, so the device comes from lParam, the value
    // given when the dialog was created.
    DeviceContext* dev = message == WM_INITDIALOG ? reinterpret_cast<DeviceContext*>(lParam) : PanelDevice(panel);
    switch (message) {
        case WM_INITDIALOG: {
            SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(dev));
            if (!HasTable(dev)) break;
            const PanelRows rows = RowsFor(dev);
            const int left = static_cast<int>(rows.adjustable.size());
            DUI_CreatePanelGroup(panel, 0, Tr(L"Adjustable parameters"), 0, left);
            for (int i = 0; i < left; ++i) DUI_CreatePanelControl(panel, rows.adjustable[i], dev, static_cast<uint32_t>(i));
            // The box follows the rows actually made, with a gap: at row 8 after six adjustable
            // parameters, at row 4 after two.
            DUI_CreateOperationBox(panel, dev, static_cast<uint32_t>(left + 2));
            const int right = static_cast<int>(rows.status.size());
            DUI_CreatePanelGroup(panel, 0, Tr(L"Status parameters"), DUI_PANEL_RIGHT | 0, right);
            for (int i = 0; i < right; ++i)
                DUI_CreatePanelControl(panel, rows.status[i], dev, DUI_PANEL_RIGHT | static_cast<uint32_t>(i));
            DUI_AddValueTooltip(panel, ICPC_ROTOR_ERROR, 1, FaultTip);
            DUI_AddValueTooltip(panel, ICPC_PUMP_ERROR, 1, FaultTip);
            DUI_AddValueTooltip(panel, ICPC_ROTOR_WARNING, 1, WarningTip);
            DUI_AddValueTooltip(panel, ICPC_PUMP_WARNING, 1, WarningTip);
            break;
        }
        case WM_TIMER: {
            if (!HasTable(dev)) break;
            // Ticks 0, 3, 6 and so on ask for ICPC_ROTOR_STATUS, the others for 65535. The
            // increment stands first in the condition, so every tick is counted whichever read is
            // chosen.
            const bool sweep = dev->panelTicks++ % 3 == 0 && dev->paramCount > ICPC_ROTOR_STATUS;
            DEV_PostRead(dev, dev->ops.OpRead, sweep ? ICPC_ROTOR_STATUS : 65535, panel, DUIM_UPDATECONTROL);
            return 1;
        }
        case DUIM_UPDATECONTROL: {
            // Only the answer for ICPC_ROTOR_STATUS refreshes the whole panel here; an update for
            // another index is left to DUI_PanelProc.
            if (!HasTable(dev) || wParam != ICPC_ROTOR_STATUS) break;
            const auto status = static_cast<uint32_t>(lParam);
            const PanelRows rows = RowsFor(dev);
            for (const auto* list : {&rows.adjustable, &rows.status})
                for (int index : *list) DUI_UpdatePanelControl(panel, index, dev, status);
            // The codes are written after the general update of the rows, so that the number with
            // its short name is what stays in the readout.
            ICPC_ShowCode(panel, ICPC_ROTOR_ERROR, dev->params[ICPC_ROTOR_ERROR].val.u, ICPC_FaultText, status);
            ICPC_ShowCode(panel, ICPC_PUMP_ERROR, dev->params[ICPC_PUMP_ERROR].val.u, ICPC_FaultText, status);
            ICPC_ShowCode(panel, ICPC_ROTOR_WARNING, dev->params[ICPC_ROTOR_WARNING].val.u, ICPC_WarningText, status);
            ICPC_ShowCode(panel, ICPC_PUMP_WARNING, dev->params[ICPC_PUMP_WARNING].val.u, ICPC_WarningText, status);
            return Answer(panel, 1);
        }
        case WM_DESTROY: {
            // The common procedure still gets the device for its own work. Only then is the
            // pointer cleared, so that messages arriving later in the destruction find no device.
            const LRESULT r = DUI_PanelProc(panel, message, wParam, lParam, dev);
            SetWindowLongPtrW(panel, GWLP_USERDATA, 0);
            return r;
        }
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}
