// The NVO7000/RQ12 settings pages and on-line panel: the model's limits of
// the set temperature, the user's own text, the heating states of
// start-up and stop, the panel's polling schedule and its buttons for the
// device-info and log windows, the decoded bits and the silenced beeper.
#include "drivers/frame_b/nvo7000.h"

#if VELTAR_DRIVER_PAGES

#include <initializer_list>
#include <iterator>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_messages.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/frame_a/module_reports.h"
#include "drivers/frame_a/ui/blog_windows.h"
#include "drivers/frame_b/dlb_module.h"
#include "drivers/frame_b/ui/dlb_pages.h"
#include "drivers/frame_b/ui/dlb_user_spec.h"
#include "foundation/translate.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/window_helpers.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"

namespace {

// Connects a temperature-controlled device to its settings pages and on-line panel. The pages go
// through DUI_SettingsPageProc, with a private message that sets the temperature limits again
// whenever the chosen model changes. The panel keeps a record in GWLP_USERDATA that holds the
// device and the info and log windows. Its timer posts reads, their answers come back as
// DUIM_UPDATECONTROL, and the answer for the status redraws the values that depend on it. Both
// extra windows run on shared procedures, which one constant driver table adapts to this device.
constexpr UINT kModelRule = WM_USER + 80;
constexpr int kBeeperChecks = 5100;
constexpr int kStopSound = BLOG_STOPSOUND_ID;

DRV_PageSlot g_paramPage;
DRV_PageSlot g_startStopPage;

// Callers index params by record number without further checks, so they ask this first; it also
// covers a null device.
bool HasTables(const DeviceContext* dev) { return dev && dev->params && dev->paramCount >= NVO_PARAM_COUNT; }
const wchar_t* T(const wchar_t* english) { return TR_TranslateDevText(english); }

const uint32_t* BitsOf(DeviceContext* dev, int i) { return BLOG_Bits(dev, i); }

// The limits of the set temperature for the model chosen in the list.
void ApplyModelRule(HWND page, DeviceContext* dev) {
    // One row per entry of the model list, as lowest and highest temperature. Entry 1 allows 10 to
    // 60. With no selection CB_GETCURSEL gives a negative value, and the range falls back to 0 to
    // 80.
    static const double kLimits[4][2] = {{0, 80}, {10, 60}, {20, 99.9}, {20, 99.9}};
    const LRESULT sel = SendMessageW(GetDlgItem(page, NVO_MODEL), CB_GETCURSEL, 0, 0);
    ParamValue lo{}, hi{};
    lo.d = sel >= 0 && sel < 4 ? kLimits[sel][0] : 0;
    hi.d = sel >= 0 && sel < 4 ? kLimits[sel][1] : 80;
    const int decimals = 1;
    DUI_SetupNumberEditEx(GetDlgItem(page, NVO_SET_TEMP), &dev->params[NVO_SET_TEMP], &lo, &hi, &decimals);
}

// The station window's two log windows of this driver.
uint32_t LogStatus(DeviceContext* dev) { return dev->params[NVO_T_LOG].status; }
uint32_t CompStatus(DeviceContext* dev) { return dev->params[NVO_T_CMP].status; }
// The log windows pass the clear flag as uint32_t while the reading functions take an int, so
// these two jobs adapt the signature.
int ReadLogJob(DeviceContext* dev, uint32_t clear) { return NVO_ReadLogPart(dev, static_cast<int>(clear)); }
int ReadCompJob(DeviceContext* dev, uint32_t clear) { return NVO_ReadCompLogPart(dev, static_cast<int>(clear)); }

// No count goes with this list into kLogDriver, so the closing -1 has to stay last when numbers
// are added.
const int32_t kReportParams[] = {0,  1,  2,  3,  4,  5,  7,  8,  9,  10, 11, 12, 13, 14, 15, 18, 19,
                                 20, 21, 34, 35, 36, 37, 38, 39, 50, 51, 52, 53, 54, -1};

// The window procedures pass the address of this table with every message, so it has to outlive
// the windows.
const BLOG_Driver kLogDriver = {kReportParams,     L"NVO7000_info.rtf", L"NVO7000_info",   L"NVO7000_log.rtf",
                                L"NVO7000_log",    0,                   NVO_LogRow,        ReadLogJob,
                                ReadCompJob,       L"NVO7000_readlog",  L"NVO7000_readcmp", NVO_LogList,
                                NVO_CompLogList,   LogStatus,           CompStatus,
                                false,             DLB_WriteLogLists};

INT_PTR CALLBACK InfoWindowProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return BLOG_InfoWindowProcFor(dialog, message, wParam, lParam, &kLogDriver);
}
INT_PTR CALLBACK LogWindowProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return BLOG_LogWindowProcFor(dialog, message, wParam, lParam, &kLogDriver);
}

// Runs when a status read is answered; result is that read's outcome and marks the status, error
// and warning controls. The texts come from the values held in the device's records.
void ShowStatus(HWND panel, DeviceContext* dev, uint32_t result) {
    if (HWND c = GetDlgItem(panel, NVO_STATUS)) {
        DUI_SetControlStatus(c, result);
        // The two upper bits of the status byte choose the text: 0x95 >> 6 = 2 is Ready, 0xC1 >> 6
        // = 3 is Running, and 0x41 >> 6 = 1 falls to Init.
        const uint32_t top = dev->params[NVO_STATUS].val.u >> 6;
        const wchar_t* text = T(top == 2 ? L"Ready" : top == 3 ? L"Running" : L"Init");
        // Text that has not changed is left alone, which spares the control a repaint on every
        // status answer.
        if (UTL_WindowTextDiffers(c, text)) SetWindowTextW(c, text);
    }
    for (int i : {NVO_ERRORS, NVO_WARNINGS}) {
        if (HWND c = GetDlgItem(panel, i)) {
            DUI_SetControlStatus(c, result);
            wchar_t text[64] = {};
            DLB_FormatBitNumbers(BitsOf(dev, i), text, 5);
            if (UTL_WindowTextDiffers(c, text)) SetWindowTextW(c, text);
        }
    }
    // These controls are redrawn with their own held status and no further read. NVO_STATUS must
    // stay out of the list: its update message leads back into this function and would recurse
    // without end.
    for (int i : {NVO_HEAT, NVO_DIG_IN, NVO_DIG_OUT, NVO_TEMPERATURE, NVO_FREQUENCY})
        SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(i), static_cast<LPARAM>(dev->params[i].status));
}

void Poll(HWND panel, DeviceContext* dev) {
    // The status is read on every tick and one slower value on every even tick, so odd ticks carry
    // the status alone. A full round takes 16 ticks.
    const int t = dev->panelTicks;
    auto read = [&](int index) { DEV_PostRead(dev, NVO_Read, index, panel, DUIM_UPDATECONTROL); };
    read(NVO_STATUS);
    if ((t & 1) == 0) {
        switch (t % 8) {
            case 0: read(NVO_SET_TEMP); break;
            case 2: read(NVO_TOLERANCE); break;
            case 4: read(NVO_FREQUENCY); break;
            // Reached when t % 8 is 6, where bit 3 of the count alternates the two reads: tick 6
            // asks for NVO_DIAG_INFO, tick 14 for NVO_ETHERNET_INFO, tick 22 for NVO_DIAG_INFO
            // again.
            default: read((t & 8) ? NVO_ETHERNET_INFO : NVO_DIAG_INFO); break;
        }
    }
    ++dev->panelTicks;
}

}  // namespace

INT_PTR NVO_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_paramPage, page, message, lParam);
    // Without complete tables no case below runs, and the message goes straight to the common
    // procedure.
    if (HasTables(dev)) {
        switch (message) {
            case WM_INITDIALOG: {
                DUI_CreateGroupBox(page, T(L"Basic parameters"), 0, 0, 1, 5, 4000);
                // Each pair is a record and its row. Row 1 is left free, which sets the model
                // apart from the values below it.
                const int basic[][2] = {{NVO_MODEL, 0}, {NVO_SET_TEMP, 2}, {NVO_TOLERANCE, 3}, {NVO_FREQUENCY, 4}};
                for (const auto& b : basic) DUI_CreateParamControl(page, b[0], dev, 0, nullptr, 0, b[1]);
                DUI_CreateGroupBox(page, T(L"Beep parameters"), 0, 7, 1, 2, 4007);
                DUI_CreateBitChecks(page, NVO_BEEPER, dev, kBeeperChecks, 2, 0, 7);
                DUI_CreateGroupBox(page, T(L"Display parameters"), 0, 11, 1, 1, 4011);
                DUI_CreateParamControl(page, NVO_BRIGHTNESS, dev, 0, nullptr, 0, 11);
                DUI_CreateGroupBox(page, T(L"I/O parameters"), 1, 0, 1, 7, 4025);
                const int io[] = {NVO_CFG_DOUT, NVO_DIG_OUT, NVO_CFG_AIN, NVO_CFG_DIN1, NVO_CFG_DIN2, NVO_ACT_DIN1,
                                  NVO_ACT_DIN2};
                for (int i = 0; i < 7; ++i) DUI_CreateParamControl(page, io[i], dev, 0, nullptr, 1, static_cast<uint32_t>(i));
                DUI_CreateGroupBox(page, T(L"Other parameters"), 1, 9, 1, 3, 4034);
                const int other[] = {NVO_KEYLOCK, NVO_LEAKAGE, NVO_LOG_LEVEL};
                for (int i = 0; i < 3; ++i)
                    DUI_CreateParamControl(page, other[i], dev, 0, nullptr, 1, static_cast<uint32_t>(9 + i));
                DUI_CreateParamControl(page, NVO_USER_SPEC, dev, 8, dev->params[NVO_USER_SPEC].label, 1, 13);
                // The common set-up runs first because the model rule works from the list's
                // selection at that moment. Its result is kept, as it has to be the return value
                // for WM_INITDIALOG.
                const INT_PTR r = DUI_SettingsPageProc(page, message, wParam, lParam, dev);
                SendMessageW(page, kModelRule, 0, 0);
                return r;
            }
            case WM_COMMAND:
                // The rule is sent to the page itself, so a change by the user and the first
                // set-up take the same path.
                if (LOWORD(wParam) == NVO_MODEL && HIWORD(wParam) == CBN_SELCHANGE) {
                    SendMessageW(page, kModelRule, 0, 0);
                    return TRUE;
                }
                if (LOWORD(wParam) == NVO_USER_SPEC && HIWORD(wParam) == BN_CLICKED) {
                    BLOG_UserSpecButton(page, dev, NVO_USER_SPEC, L"NVO7000_uspec");
                    return TRUE;
                }
                break;
            // The check boxes are read here, and the break lets the common procedure go on with
            // the same message for the other controls.
            case DUIM_READSETTINGS: DUI_ReadBitChecks(page, NVO_BEEPER, dev, kBeeperChecks, nullptr); break;
            case DUIM_SETUPLEVEL:
                BLOG_LockModelAndSpec(page, NVO_MODEL, NVO_USER_SPEC, wParam);
                return TRUE;
            case DUIM_SHOWSETTINGS:
                // The order matters: the model is shown first because the rule reads the list, and
                // the limits are in place before DUI_ShowSettings fills in the set temperature.
                DUI_ShowParamValue(page, NVO_MODEL, dev);
                ApplyModelRule(page, dev);
                DUI_ShowSettings(page, dev);
                DUI_ShowBitChecks(page, NVO_BEEPER, dev, kBeeperChecks);
                // A dialog procedure's TRUE just says that the message was handled; the value the
                // sender gets is the one stored in DWLP_MSGRESULT.
                SetWindowLongPtrW(page, DWLP_MSGRESULT, 1);
                return TRUE;
            case kModelRule:
                ApplyModelRule(page, dev);
                return TRUE;
            default: break;
        }
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR NVO_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_startStopPage, page, message, lParam);
    if (message == WM_INITDIALOG) {
        if (HasTables(dev)) {
            const DLB_StartStopGroup groups[] = {{L"Start-up parameters", 0, 0, NVO_INIT_HEAT},
                                                 {L"Stop parameters", 1, 0, NVO_FINAL_HEAT}};
            DLB_CreateStartStopGroups(page, dev, groups, std::size(groups));
        }
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR NVO_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    // The record is created in WM_INITDIALOG. For messages that arrive earlier the slot is empty,
    // rec and dev are null, and the cases below have to cope with that.
    auto* rec = reinterpret_cast<NvoPanelRecord*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
    DeviceContext* dev = rec ? rec->dev : nullptr;
    switch (message) {
        case WM_INITDIALOG: {
            dev = reinterpret_cast<DeviceContext*>(lParam);
            rec = BLOG_NewPanelRecord<NvoPanelRecord>(panel, dev);
            if (HasTables(dev)) {
                DUI_CreatePanelGroup(panel, 0, T(L"Adjustable parameters"), 0, 4);
                const int left[] = {NVO_HEAT, NVO_SET_TEMP, NVO_TOLERANCE, NVO_DIG_OUT};
                for (uint32_t i = 0; i < 4; ++i) DUI_CreatePanelControl(panel, left[i], dev, i);
                // The left group ends with row 3 and the operation box starts at row 6.
                DUI_CreateOperationBox(panel, dev, 6);
                DUI_CreatePanelGroup(panel, 0, T(L"Status parameters"), DUI_PANEL_RIGHT, 7);
                const int right[] = {NVO_STATUS, NVO_WARNINGS, NVO_ERRORS, NVO_TEMPERATURE};
                for (uint32_t i = 0; i < 4; ++i) DUI_CreatePanelControl(panel, right[i], dev, DUI_PANEL_RIGHT | i);
                DUI_CreatePanelReadout(panel, NVO_FREQUENCY, dev, nullptr, 0, DUI_PANEL_RIGHT | 4);
                DUI_CreatePanelControl(panel, NVO_DIG_IN, dev, DUI_PANEL_RIGHT | 5);
                // The record goes along here because the info and log windows are later reached
                // through rec->info and rec->log.
                BLOG_CreateRecordExtras(panel, dev, 9, InfoWindowProc, LogWindowProc, rec);
            }
            break;
        }
        case WM_TIMER:
            // The timer is answered here even without a record, so DUI_PanelProc does not see it.
            if (rec && HasTables(dev)) Poll(panel, dev);
            return TRUE;
        case DUIM_UPDATECONTROL:
            if (HasTables(dev) && wParam == NVO_STATUS) {
                // The answer to the status read is the one that redraws the whole set of dependent
                // controls; other answers fall through to the common update of a single control.
                ShowStatus(panel, dev, static_cast<uint32_t>(lParam));
                return TRUE;
            }
            if (HasTables(dev) && wParam == NVO_ETHERNET_INFO) {
                // The answer for NVO_ETHERNET_INFO has no control to update. It serves as the
                // clock of the info window, which gets a tick just while it is visible.
                if (rec && rec->info && IsWindowVisible(rec->info)) SendMessageW(rec->info, LOGW_TICK, 0, 0);
                return TRUE;
            }
            break;
        case WM_COMMAND:
            if (rec && HasTables(dev)) {
                const BLOG_PanelWindows windows{rec->info, rec->log};
                // The commands shared by such panels are tried first; the switch below sees what
                // is left over.
                if (BLOG_PanelCommand(panel, LOWORD(wParam), &windows, BitsOf(dev, NVO_ERRORS), BitsOf(dev, NVO_WARNINGS),
                                      L"NVO7000 - Errors", L"NVO7000 - Warnings", NVO_ErrorText, NVO_WarningText))
                    return TRUE;
                switch (LOWORD(wParam)) {
                    case kStopSound:
                        // The outcome goes to the panel's parent as OCM_RESULT, whereas the
                        // clearing below reports to the panel itself.
                        DEV_PostActionEx(dev, NVO_Action, NVO_ACT_STOPSOUND, GetParent(panel), OCM_RESULT, 3);
                        return TRUE;
                    case 5111: case 5113: case 5116: case 5117: case 5118: case 5119: return TRUE;
                    default: break;
                }
            }
            break;
        case OCM_RUNENDED:
        case OCM_READY:
            // After the clearing is posted the message still goes on to DUI_PanelProc.
            if (HasTables(dev)) DEV_PostActionEx(dev, NVO_Action, NVO_ACT_CLEAR, panel, DUIM_UPDATECONTROL, 3);
            break;
        case OCM_ENABLE: return BLOG_EnablePanel(panel, message, wParam, lParam, dev);
        // dev was copied from the record at the top, so the common call after the record is freed
        // does not need rec.
        case WM_DESTROY: BLOG_FreePanelRecord(panel, rec); break;
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

#endif
