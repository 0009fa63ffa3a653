/*
 * Builds and runs the windows that the "#"-line pump drivers share: the right column of an on-line
 * panel, a page of writable parameters and a start-up/stop page. The window procedures handle the
 * few messages that need pump-specific work and pass the rest to the common panel or page body. On
 * the panel, an answer for the status record arrives as DUIM_UPDATECONTROL and is split into a
 * state and an error code. On the parameter page, the flow limits follow the model list, so the
 * limiting step runs again whenever that selection is set or changed.
 */
#include "drivers/dollar/ui/hash_pump_windows.h"

#include <cwchar>

#include "devices/device_context.h"
#include "drivers/common/drv_describe.h"
#include "drivers/dollar/dollar_line.h"
#include "devices/device_params.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "foundation/translate.h"
#include "foundation/ui/subclass.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_ctl.h"

namespace {

// As the panel's own readouts sit: the right column starts at x 318.
constexpr int kRightX = 318;

// The id travels in the menu argument, which Windows takes as the control id for a child window;
// GetDlgItem finds the control by it later. The font is sent explicitly because a control created
// this way otherwise draws in the system font.
HWND Child(HWND panel, const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w, int h, int id) {
    HWND c = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, panel,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    if (c) SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
    return c;
}

// Writing only a changed text spares the control a repaint at each poll. A null control is passed
// over, so callers can hand in the result of GetDlgItem unchecked.
void SetWhenDiffers(HWND control, const wchar_t* text) {
    if (control && UTL_WindowTextDiffers(control, text)) SetWindowTextW(control, text);
}

}  // namespace

void HASH_CreateErrorReadout(HWND panel, uint32_t row) {
    // The low 16 bits of row are the row number and DUI_PANEL_RIGHT picks the column. Row 1 on the
    // right puts the label at x 318, y 49 and the edit at x 439, y 46; the label sits 3 pixels
    // lower so that its text lines up with the text inside the edit's border.
    const int r = static_cast<int>(row & 0xFFFFu);
    const int x0 = (row & DUI_PANEL_RIGHT) ? kRightX : 18;
    Child(panel, L"Static", TR_TranslateDevText(L"Error"), SS_LEFT, x0, r * 22 + 27, 120, 20,
          HASH_ERROR_READOUT + DUI_LABEL_ID);
    HWND edit = Child(panel, L"Edit", L"", ES_LEFT | ES_AUTOHSCROLL | WS_BORDER, x0 + 121, r * 22 + 24, 88, 21,
                      HASH_ERROR_READOUT);
    // This has to be undone before the edit goes, which HASH_PumpPanelProc does at WM_DESTROY.
    UTL_SetReadOnlyEdit(edit);
}

// The low four bits of the word are the error code and the bits above them the state: 0x23 shows
// states[2] and the error "03". The caller must have made sure that dev->params exists, and states
// needs an entry for each index up to numberAbove >> 4, since words up to numberAbove are looked
// up there. With numberAbove 0x4F that means five entries, 0 to 4.
void HASH_ShowStatus(HWND panel, const DeviceContext* dev, int statusIndex, uint32_t result,
                     const wchar_t* const* states, uint32_t numberAbove) {
    const uint32_t word = dev->params[statusIndex].val.u;
    wchar_t text[32];
    HWND status = GetDlgItem(panel, statusIndex);
    DUI_SetControlStatus(status, result);
    // The comparison takes the whole word, error bits included, while the number shown is the
    // state alone: with numberAbove 0x4F, a word of 0x52 is shown as "5".
    if (word > numberAbove) PLT_swprintf(text, 32, L"%u", word >> 4);
    else PLT_swprintf(text, 32, L"%s", TR_TranslateDevText(states[word >> 4]));
    SetWhenDiffers(status, text);
    HWND error = GetDlgItem(panel, HASH_ERROR_READOUT);
    DUI_SetControlStatus(error, result);
    PLT_swprintf(text, 32, L"%02X", word & 15u);
    SetWhenDiffers(error, text);
}

void HASH_CreatePumpReadouts(HWND panel, DeviceContext* dev, int statusIndex, const int* measured, int measuredCount) {
    DUI_CreatePanelGroup(panel, 0, DRV_Text(L"Status parameters"), 0 | DUI_PANEL_RIGHT, 2);
    DUI_CreatePanelControl(panel, statusIndex, dev, 0 | DUI_PANEL_RIGHT);
    // Row 1 lies directly below the status control of row 0, inside the two-row group. The
    // measured group opens at row 4 and its record i takes row 4 + i.
    HASH_CreateErrorReadout(panel, 1 | DUI_PANEL_RIGHT);
    DUI_CreatePanelGroup(panel, 0, DRV_Text(L"Measure parameters"), 4 | DUI_PANEL_RIGHT, measuredCount);
    for (int i = 0; i < measuredCount; ++i)
        DUI_CreatePanelControl(panel, measured[i], dev, static_cast<uint32_t>(4 + i) | DUI_PANEL_RIGHT);
}

INT_PTR HASH_PumpPanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam, DeviceContext* dev,
                           int statusIndex, const wchar_t* const* states, uint32_t numberAbove) {
    switch (message) {
        case DUIM_UPDATECONTROL:
            // wParam is the index of the record that was read and lParam the result of the read.
            // Returning TRUE keeps the common body from handling the status record as well; other
            // records, or a device without parameters, go on to it.
            if (static_cast<int>(wParam) == statusIndex && DRV_HasParams(dev)) {
                HASH_ShowStatus(panel, dev, statusIndex, static_cast<uint32_t>(lParam), states, numberAbove);
                return TRUE;
            }
            break;
        // The child controls still exist while the parent handles WM_DESTROY, so the readout can
        // be reached here. The message then goes on to the common body for its own cleanup.
        case WM_DESTROY: DUI_MakeEditWritable(panel, HASH_ERROR_READOUT); break;
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

void HASH_LimitFlowEdit(HWND page, const DeviceContext* dev, int flowIndex, double minimum, double maximum,
                        int decimals) {
    ParamValue lo{}, hi{};
    lo.d = minimum;
    hi.d = maximum;
    DUI_SetupNumberEditEx(GetDlgItem(page, flowIndex), &dev->params[flowIndex], &lo, &hi, &decimals);
}

INT_PTR HASH_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam, DRV_PageSlot& slot,
                           const HashPumpPage& layout) {
    // Runs for every message, ahead of the switch, so that each case works on the device of this
    // page.
    DeviceContext* dev = DRV_PageDevice(slot, page, message, lParam);
    switch (message) {
        case WM_INITDIALOG:
            if (DRV_HasParams(dev)) {
                // The group spans otherCount + 1 rows: the model at row 0 and others[i] at row i +
                // 1.
                DUI_CreateGroupBox(page, TR_TranslateDevText(L"Writable parameters"), 0, 0, 1,
                                   layout.otherCount + 1, 4000);
                DUI_CreateParamControl(page, layout.model, dev, 0, nullptr, 0, 0);
                for (int i = 0; i < layout.otherCount; ++i)
                    DUI_CreateParamControl(page, layout.others[i], dev, 0, nullptr, 0, static_cast<uint32_t>(i + 1));
                // Sent only after the controls exist, because limiting reads the selection of the
                // model list. SendMessageW returns when the limits are set, before the common page
                // body sees WM_INITDIALOG.
                SendMessageW(page, HASH_LIMIT_FLOW, 0, 0);
            }
            break;
        case HASH_LIMIT_FLOW:
            if (DRV_HasParams(dev))
                layout.limit(page, dev,
                             static_cast<long>(SendMessageW(GetDlgItem(page, layout.model), CB_GETCURSEL, 0, 0)));
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == layout.model && HIWORD(wParam) == CBN_SELCHANGE) {
                SendMessageW(page, HASH_LIMIT_FLOW, 0, 0);
                return TRUE;
            }
            break;
        case DUIM_SETUPLEVEL:
            EnableWindow(GetDlgItem(page, layout.model), wParam != 0);
            return TRUE;
        case DUIM_SHOWSETTINGS:
            // The order matters: limiting reads the selection that showing the model has just set,
            // and the other records are then shown under the limits of that model.
            DUI_ShowParamValue(page, layout.model, dev);
            SendMessageW(page, HASH_LIMIT_FLOW, 0, 0);
            for (int i = 0; i < layout.otherCount; ++i) DUI_ShowParamValue(page, layout.others[i], dev);
            return TRUE;
        default: break;
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

// Gives null until HASH_KeepWindowDevice has run, since a window's user data starts at zero;
// messages that arrive before WM_INITDIALOG meet that case.
DeviceContext* HASH_WindowDevice(HWND window) {
    return reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

INT_PTR HASH_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam, DRV_PageSlot& slot,
                               int start, int stop, int controlClass, const wchar_t* startCaption,
                               const wchar_t* stopCaption) {
    DeviceContext* dev = DRV_PageDevice(slot, page, message, lParam);
    if (message == WM_INITDIALOG) {
        if (DRV_HasParams(dev)) {
            // The two groups stand side by side, start in column 0 and stop in column 1, with one
            // record each. Their ids, 4000 and 4025, differ so that each box can be told apart.
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Start-up parameters"), 0, 0, 1, 1, 4000);
            DUI_CreateParamControl(page, start, dev, controlClass, startCaption, 0, 0);
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Stop parameters"), 1, 0, 1, 1, 4025);
            DUI_CreateParamControl(page, stop, dev, controlClass, stopCaption, 1, 0);
        }
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

DeviceContext* HASH_KeepWindowDevice(HWND window, LPARAM device) {
    SetWindowLongPtrW(window, GWLP_USERDATA, device);
    return reinterpret_cast<DeviceContext*>(device);
}
