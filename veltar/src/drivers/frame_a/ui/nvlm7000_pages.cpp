// The NVLM7000 settings page, its start-up/stop page and the on-line panel:
// the sensors' use, the I/O functions, the user's own text, and a panel
// that polls status and configuration in turn, decodes the bits and stops
// the error sound.
#include "drivers/frame_a/nvlm7000.h"

#if VELTAR_DRIVER_PAGES

#include <new>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_messages.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/frame_a/alog.h"
#include "drivers/frame_a/module_reports.h"
#include "drivers/frame_a/ui/module_panel.h"
#include "foundation/translate.h"
#include "foundation/ui/window_helpers.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"

namespace {

// Runs the NVLM7000's three windows over one set of device records. The settings page builds its
// controls from those records; the start-up/stop page has just two group boxes and publishes its
// handle in the driver state while it exists. On the panel a timer tick posts one read, and the
// answer comes back as kReadDone with the requested index in wParam and the result in lParam,
// which decides what is repainted. Messages that a procedure doesn't finish itself go on to the
// shared DUI procedure.
constexpr int kInfo = 5104, kDecodeErrors = 5108, kDecodeWarnings = 5109, kStopSound = 5110;
constexpr UINT kReadDone = WM_USER + 100;

// Each page procedure has its own slot, so the two pages don't share the place their device is
// looked up in.
DRV_PageSlot g_paramPage;
DRV_PageSlot g_startStopPage;

// Must hold before a record is indexed by an NVLM_ constant: it covers a missing device, a missing
// table and a table too short for this driver.
bool HasTables(const DeviceContext* dev) { return dev && dev->params && dev->paramCount >= NVLM_PARAM_COUNT; }
const wchar_t* T(const wchar_t* english) { return TR_TranslateDevText(english); }

// Repaints what a status read can change. It reads dev->params unchecked, so the caller tests
// HasTables first. The read's result goes along with each control, so a failed read reaches the
// display code too.
void ShowStatus(HWND panel, DeviceContext* dev, uint32_t result) {
    for (int i = NVLM_LEAK_A; i < NVLM_LEAK_A + 4; ++i) DUI_UpdatePanelControl(panel, i, dev, result);
    DLA_SetPanelText(GetDlgItem(panel, NVLM_STATUS), NVLM_StateText(static_cast<int>(dev->params[NVLM_STATUS].val.u)), result);
    // A record's index doubles as its control's id, which is why the same i selects the bits and
    // finds the window.
    for (int i : {NVLM_ERRORS, NVLM_WARNINGS}) {
        wchar_t text[64] = {};
        DLA_FormatBitNumbers(DLA_RecordBits(dev, i), text, 5);
        DLA_SetPanelText(GetDlgItem(panel, i), text, result);
    }
    DUI_UpdatePanelControl(panel, NVLM_DIG_OUT, dev, result);
    DUI_UpdatePanelControl(panel, NVLM_DIG_IN, dev, result);
}

}  // namespace

// A break, or a device without tables, leads to DUI_SettingsPageProc at the end; a return TRUE
// keeps the message from it.
INT_PTR NVLM_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_paramPage, page, message, lParam);
    if (HasTables(dev)) {
        switch (message) {
            case WM_INITDIALOG:
                DUI_CreateGroupBox(page, T(L"Basic parameters"), 0, 0, 2, 4, 4000);
                // Relies on the four sensor records and the four use records having consecutive
                // indexes. Sensor s and its use share row s: s = 2 puts NVLM_SENSOR_A + 2 and
                // NVLM_LEAK_USE_A + 2 side by side on row 2.
                for (uint32_t s = 0; s < 4; ++s) {
                    DUI_CreateParamControl(page, NVLM_SENSOR_A + static_cast<int>(s), dev, 0, nullptr, 0, s);
                    DUI_CreateParamControl(page, NVLM_LEAK_USE_A + static_cast<int>(s), dev, 0, nullptr, 1, s);
                }
                DUI_CreateGroupBox(page, T(L"I/O parameters"), 0, 6, 1, 6, 4006);
                {
                    const int io[] = {NVLM_CFG_DOUT1, NVLM_CFG_DOUT2, NVLM_CFG_DIN1, NVLM_CFG_DIN2, NVLM_ACT_DIN1,
                                      NVLM_ACT_DIN2};
                    // The array order is the order on screen, from row 6 to row 11, which fills
                    // the six-row box made above.
                    for (uint32_t i = 0; i < 6; ++i) DUI_CreateParamControl(page, io[i], dev, 0, nullptr, 0, 6 + i);
                }
                DUI_CreateGroupBox(page, T(L"Other parameters"), 1, 6, 1, 1, 4031);
                DUI_CreateParamControl(page, NVLM_SOUND, dev, 0, nullptr, 1, 6);
                DUI_CreateParamControl(page, NVLM_USER_SPEC, dev, 8, dev->params[NVLM_USER_SPEC].label, 1, 8);
                break;
            case DUIM_SETUPLEVEL:
                EnableWindow(GetDlgItem(page, NVLM_USER_SPEC), static_cast<BOOL>(wParam));
                // A dialog procedure returns its answer through DWLP_MSGRESULT; the TRUE only says
                // that the message was handled.
                SetWindowLongPtrW(page, DWLP_MSGRESULT, 1);
                return TRUE;
            case WM_COMMAND:
                if (LOWORD(wParam) == NVLM_USER_SPEC && HIWORD(wParam) == BN_CLICKED) {
                    // A non-zero return is the failure case and brings up the message box; zero
                    // ends silently.
                    if (DLA_SetupUserSpec(page, dev))
                        DEV_MessageBox(page, TR_GetTextW(L"Communication error!"), TR_GetTextW(L"Error"),
                                       L"NVLM7000_uspec", MB_OK | MB_ICONERROR);
                    return TRUE;
                }
                break;
            default: break;
        }
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR NVLM_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_startStopPage, page, message, lParam);
    if (message == WM_INITDIALOG) {
        if (HasTables(dev)) {
            // The handle is valid only while the page exists, so WM_DESTROY sets it back to null
            // under the same HasTables test.
            NVLM_State(dev)->startStopPage = page;
            DUI_CreateGroupBox(page, T(L"Start-up parameters"), 0, 0, 1, 1, 4000);
            DUI_CreateGroupBox(page, T(L"Stop parameters"), 1, 0, 1, 1, 4025);
        }
    } else if (message == WM_USER + 85) {
        SetWindowLongPtrW(page, DWLP_MSGRESULT, 1);
        return TRUE;
    } else if (message == WM_DESTROY && HasTables(dev)) {
        NVLM_State(dev)->startStopPage = nullptr;
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR NVLM_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    // The record is attached during WM_INITDIALOG. Messages that arrive earlier find rec and dev
    // null, so each branch below has to cope with that.
    auto* rec = reinterpret_cast<NvlmPanelRecord*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
    DeviceContext* dev = rec ? rec->dev : nullptr;
    switch (message) {
        case WM_INITDIALOG: {
            dev = reinterpret_cast<DeviceContext*>(lParam);
            if (!HasTables(dev)) break;
            // If the allocation fails, rec stays null and the controls are still built, but later
            // messages then find no device and the timer posts no reads.
            rec = new (std::nothrow) NvlmPanelRecord{dev, nullptr};
            SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(rec));
            NVLM_State(dev)->panelWnd = panel;
            DUI_CreatePanelGroup(panel, 0, T(L"Adjustable parameters"), 0, 4);
            for (uint32_t s = 0; s < 4; ++s) DUI_CreatePanelControl(panel, NVLM_LEAK_USE_A + static_cast<int>(s), dev, s);
            DUI_CreateOperationBox(panel, dev, 6);
            DUI_CreatePanelGroup(panel, 0, T(L"Measure parameters"), DUI_PANEL_RIGHT, 9);
            const int right[] = {NVLM_LEAK_A, NVLM_LEAK_A + 1, NVLM_LEAK_A + 2, NVLM_LEAK_A + 3, NVLM_STATUS,
                                 NVLM_WARNINGS, NVLM_ERRORS, NVLM_DIG_OUT, NVLM_DIG_IN};
            for (uint32_t i = 0; i < 9; ++i) DUI_CreatePanelControl(panel, right[i], dev, DUI_PANEL_RIGHT | i);
            DUI_CreatePanelGroup(panel, 0, T(L"Advance buttons"), DUI_PANEL_FULL | 11, 1);
            DUI_CreatePanelButton(panel, kInfo, T(L"Info..."), 0, 4, DUI_PANEL_FULL | 11, 0);
            DUI_CreatePanelButton(panel, kDecodeErrors, T(L"Decode errors"), 1, 4, DUI_PANEL_FULL | 11, 0);
            DUI_CreatePanelButton(panel, kDecodeWarnings, T(L"Decode warnings"), 2, 4, DUI_PANEL_FULL | 11, 0);
            DUI_CreatePanelButton(panel, kStopSound, T(L"Stop error sound"), 3, 4, DUI_PANEL_FULL | 11, 0);
            // The info window is created only when there is a record to hold its handle, because
            // WM_DESTROY finds it there to destroy it.
            if (rec) rec->info = ALOG_CreateInfoWindow(dev, true);
            break;
        }
        case WM_TIMER:
            if (HasTables(dev)) {
                // Four ticks make one round: 0 and 2 read the status, 1 the sensor configuration,
                // 3 index 255. The status is thus refreshed on every second tick, and the slower
                // data share the others.
                const int t = dev->panelTicks % 4;
                const int index = t == 1 ? NVLM_SENSOR_A : t == 3 ? 255 : NVLM_STATUS;
                DEV_PostRead(dev, NVLM_Read, index, panel, kReadDone);
                ++dev->panelTicks;
            }
            return TRUE;
        case kReadDone:
            // Of the configuration, the panel shows only the four use controls, so only these are
            // repainted. An answer for index 255 matches neither test and goes on to
            // DUI_PanelProc.
            if (HasTables(dev) && wParam == NVLM_SENSOR_A) {
                for (int i = NVLM_LEAK_USE_A; i < NVLM_LEAK_USE_A + 4; ++i)
                    DUI_UpdatePanelControl(panel, i, dev, static_cast<uint32_t>(lParam));
                return TRUE;
            }
            if (HasTables(dev) && wParam == NVLM_STATUS) {
                ShowStatus(panel, dev, static_cast<uint32_t>(lParam));
                return TRUE;
            }
            break;
        case WM_COMMAND:
            if (rec && HasTables(dev)) {
                switch (LOWORD(wParam)) {
                    case kInfo:
                        if (rec->info) {
                            // Sent, not posted, so the refresh has been handled before the window
                            // is brought to the front.
                            SendMessageW(rec->info, LOGW_REFRESH, 0, 0);
                            SetWindowPos(rec->info, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
                        }
                        return TRUE;
                    case kDecodeErrors:
                        DLA_ShowBitTexts(panel, DLA_RecordBits(dev, NVLM_ERRORS), L"NVLM7000 - Errors", NVLM_ErrorText);
                        return TRUE;
                    case kDecodeWarnings:
                        DLA_ShowBitTexts(panel, DLA_RecordBits(dev, NVLM_WARNINGS), L"NVLM7000 - Warnings", NVLM_WarningText);
                        return TRUE;
                    case kStopSound:
                        // The action is queued and its outcome is addressed to the parent window
                        // as OCM_RESULT, so this procedure doesn't wait for it.
                        DEV_PostAction(dev, NVLM_Action, NVLM_ACT_STOPSOUND, GetParent(panel), OCM_RESULT);
                        return TRUE;
                    default: break;
                }
            }
            break;
        case OCM_ENABLE:
            return DLA_EnablePanel(panel, message, wParam, lParam, dev,
                                   {kInfo, kDecodeErrors, kDecodeWarnings, kStopSound});
        case WM_DESTROY:
            if (rec) {
                // The info window and panelWnd are dealt with while rec is still usable; the
                // record is dropped last. dev was copied out of it at the top, so the final
                // DUI_PanelProc call doesn't need rec.
                if (rec->info) DestroyWindow(rec->info);
                if (HasTables(dev)) NVLM_State(dev)->panelWnd = nullptr;
            }
            DLA_DropPanelRecord(panel, rec);
            break;
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

#endif
