// The "Parameters" page and the on-line panel of the frame-A detectors that
// push their data: the thresholds and the switched output that only some
// output functions use, the sound bits as check boxes, the panel's polling
// schedule over the pushed records, the signals with their module codes, the
// re-subscription of a silent module, and the diagnostic scan window the
// panel keeps hidden beside itself. A detector brings its layout.
#include "drivers/frame_a/adet.h"

#if VELTAR_DRIVER_PAGES

#include <atomic>
#include <cmath>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_messages.h"
#include "devices/device_params.h"
#include "devices/property_values.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/frame_a/ui/adet_pages.h"
#include "drivers/frame_a/module_reports.h"
#include "foundation/clock.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/window_helpers.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"
#include "platform/core/plt_printf.h"

#include <new>

namespace {

// The settings page sends these two messages to itself and ADET_ParamPage answers them. They go
// out with SendMessageW, so the dependent controls are already up to date when the sender carries
// on.
constexpr UINT kModelRule = WM_USER + 80;
constexpr UINT kOutputRule = WM_USER + 82;
// First control id of the sound check boxes. Creating, reading and showing them must all use this
// same base, or the boxes and the bits of ADET_SOUND lose each other.
constexpr int kSoundChecks = 5100;
constexpr int kInfoButton = 5104, kDecodeButton = 5108, kStopSoundButton = 5110;

// The gate before any indexing of dev->params: a count above ADET_T_ALL makes every index up to
// that one valid. It also turns away a null device and a missing table.
bool HasTables(const DeviceContext* dev) { return dev && dev->params && dev->paramCount > ADET_T_ALL; }

// Gives callers two 32-bit words they can read without a check. A blob that is absent or shorter
// than 8 bytes yields two zeros, so no bit appears set. Otherwise the pointer leads into the
// record itself and not to a copy, so use it at once and don't keep it.
const uint32_t* BitsOf(DeviceContext* dev, int i) {
    static const uint32_t kNone[2] = {0, 0};
    const ParamRecord& r = dev->params[i];
    return r.val.blob.data && r.val.blob.len >= 8 ? static_cast<const uint32_t*>(r.val.blob.data) : kNone;
}

// Which records the selected output function uses.
void ApplyOutputRule(HWND page) {
    // With nothing selected the combo box returns CB_ERR (-1), which matches no case, so all three
    // controls go grey. Function 1 enables only the switched output, 2 only the first threshold, 3
    // only the second, and 4 or 5 both thresholds.
    const LRESULT f = SendMessageW(GetDlgItem(page, ADET_CFG_DOUT), CB_GETCURSEL, 0, 0);
    EnableWindow(GetDlgItem(page, ADET_DIG_OUT), f == 1);
    EnableWindow(GetDlgItem(page, ADET_THRESHOLD1), f == 2 || f == 4 || f == 5);
    EnableWindow(GetDlgItem(page, ADET_THRESHOLD2), f == 3 || f == 4 || f == 5);
}

// One per panel window, allocated in WM_INITDIALOG, kept in the window's user data and deleted in
// WM_DESTROY. The two windows belong to it and are destroyed with it. The layout is only borrowed,
// so it must outlive the panel.
struct PanelData {
    DeviceContext* dev;
    HWND info;
    HWND scan;
    const AdetPageLayout* layout;
};

// Null until WM_INITDIALOG has stored the record, and null again once WM_DESTROY has cleared it.
// ADET_Panel has a separate path for messages that arrive in those two spans.
PanelData* DataOf(HWND panel) { return reinterpret_cast<PanelData*>(GetWindowLongPtrW(panel, GWLP_USERDATA)); }

// Takes a round trip through the panel's own procedure: ADET_Panel draws the status and the
// signals itself and leaves other indexes to DUI_PanelProc. The index isn't checked here, so the
// caller must have passed HasTables.
void Refresh(HWND panel, DeviceContext* dev, int index) {
    SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(index),
                 static_cast<LPARAM>(DRV_PeekStatus(&dev->params[index])));
}

// Redraws the whole status group from one update of ADET_STATUS. Errors, warnings, flags and
// inputs are drawn with the status passed in, not with that of their own records, so the group
// changes together.
void ShowStatus(HWND panel, DeviceContext* dev, uint32_t status, const AdetPageLayout& l) {
    if (HWND c = GetDlgItem(panel, ADET_STATUS)) {
        SetWindowLongPtrW(c, GWLP_USERDATA, static_cast<LONG_PTR>(status));
        DUI_SetControlStatus(c, status);
        const wchar_t* text = l.stateText(DRV_PeekWord(&dev->params[ADET_STATUS]));
        // The text is written only when it differs, which spares the control a rewrite on every
        // tick while the state stays the same.
        if (UTL_WindowTextDiffers(c, text)) SetWindowTextW(c, text);
    }
    for (int i : {ADET_ERRORS, ADET_WARNINGS}) {
        if (HWND c = GetDlgItem(panel, i)) {
            DUI_SetControlStatus(c, status);
            // Zeroed first, so the comparison below has a terminated string even when no bit
            // number gets written.
            wchar_t text[64] = {};
            DLA_FormatBitNumbers(BitsOf(dev, i), text, 5);
            if (UTL_WindowTextDiffers(c, text)) SetWindowTextW(c, text);
        }
    }
    for (int i : {ADET_FLAGS, ADET_DIG_IN, ADET_ANALOG_IN}) DUI_UpdatePanelControl(panel, i, dev, status);
    // Unlike the controls above, the output and the purge are refreshed with the status of their
    // own records.
    Refresh(panel, dev, ADET_DIG_OUT);
    // Zero in the layout means the detector has no purge control, so parameter index 0 can't serve
    // as one.
    if (l.purge) Refresh(panel, dev, l.purge);
}

// A signal with the module's code of its last value, when there is one.
void ShowSignal(HWND panel, DeviceContext* dev, int index, uint32_t status) {
    HWND c = GetDlgItem(panel, index);
    if (!c) return;
    DUI_SetControlStatus(c, status);
    const ParamRecord& rec = dev->params[index];
    double v = DRV_PeekValue(&rec);
    // Scaling comes before formatting, so the number shown is in display units; the decimals,
    // unpacked from the record's flags, are adjusted for the same record.
    DEV_ScaleToDisplay(&rec, &v);
    int decimals = static_cast<int>((rec.flags & DPF_DECIMALS) >> DPF_DECIMALS_SHIFT);
    DEV_AdjustDecimals(&rec, &decimals);
    wchar_t text[64];
    PLT_snwprintf(text, 64, L"%.*f", decimals, v);
    const AdetState* s = ADET_State(dev);
    // The subtraction is valid only for the four signal indexes, which DUIM_UPDATECONTROL checks
    // before calling. Without driver state the code counts as 0 and the number stands alone.
    const int32_t code = s ? ADET_Get(s->sigStatus[index - ADET_SIGNAL0]) : 0;
    if (code > 0) {
        // The number is copied out first because a buffer can't be both source and target of the
        // same formatting call. A text of 1.500 with code 18 becomes "1.500 (0x12)".
        wchar_t value[64];
        PLT_snwprintf(value, 64, L"%ls", text);
        PLT_snwprintf(text, 64, L"%ls (0x%X)", value, static_cast<unsigned>(code));
    }
    if (UTL_WindowTextDiffers(c, text)) SetWindowTextW(c, text);
}

// One timer step of the panel, with the tick count choosing the work. Ticks 0, 3, 6 redraw the
// signals, ticks 2, 5, 8 the rate and the time constant, and the status and packet figures are
// redrawn on every tick. Callers must have checked HasTables.
void Tick(HWND panel, DeviceContext* dev, HWND info, const AdetPageLayout& l) {
    AdetState* s = ADET_State(dev);
    const int n = dev->panelTicks;
    const bool scanning = s && ADET_Get(s->scanActive) > 0;
    if (n % 3 == 0)
        for (int i = 0; i < ADET_SIGNALS; ++i) Refresh(panel, dev, ADET_SIGNAL0 + i);
    if (n % 3 == 2) {
        Refresh(panel, dev, ADET_RATE);
        Refresh(panel, dev, ADET_TIME_CONSTANT);
        // Runs on ticks 2, 17, 32, all of which leave 2 when divided by 3, so the nested test is
        // reachable. This read and the report read below are held back while a scan is active.
        if (!scanning && n % 15 == 2) DEV_PostRead(dev, l.read, ADET_ETHERNET_INFO, nullptr, 0);
        // Comes round on ticks 2, 8, 14, and only while the info window is visible, so a hidden
        // window costs no report traffic.
        if (!scanning && n % 6 == 2 && info && IsWindowVisible(info)) {
            DEV_PostRead(dev, l.read, ADET_REPORT, nullptr, 0);
            PostMessageW(info, LOGW_TICK, 0, 0);
        }
    }
    // Refreshing ADET_STATUS leads into ShowStatus, so errors, warnings, flags and inputs are also
    // renewed on every tick without being listed here.
    for (int i : {ADET_STATUS, ADET_PACKETS, ADET_LOST, ADET_SYNC, ADET_FREQ_ST, ADET_FREQ_CH}) Refresh(panel, dev, i);
    const double now = CLK_NowMs();
    // Times are in milliseconds: with now at 10000 and the last status at 7400, the gap of 2600
    // exceeds 2500. The test stays true on later ticks until statusTime is renewed, so the request
    // is repeated. A scan suspends it.
    if (s && !scanning && now - ADET_Get(s->statusTime) > 2500) {
        // A module that went quiet is asked for its packets again.
        for (int i = 0; i < 3; ++i) ADET_Put(s->subs[i], uint8_t{1});
        ParamValue v{};
        DEV_PostWrite(dev, l.write, ADET_T_SUBS, &v, nullptr, 0);
    } else if (s && scanning && now - ADET_Get(s->specTime) < 3000) {
        COM_SetErrors(&dev->link, 0);
    }
    ++dev->panelTicks;
}

// The style lacks WS_VISIBLE, so the window starts hidden until Show reveals it. The device
// travels to the dialog procedure as the creation parameter.
HWND MakeWindow(DeviceContext* dev, const wchar_t* what, int x, int y, int cx, int cy, DLGPROC proc) {
    wchar_t title[160];
    const wchar_t* model = DEV_GetModel(dev);
    const wchar_t* serial = DEV_GetSerial(dev);
    // A missing model or serial becomes an empty string, since a null pointer must not reach %ls.
    PLT_snwprintf(title, 160, L"%ls - %ls (SN %ls)", DRV_Text(what), model ? model : L"", serial ? serial : L"");
    const DWORD style = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MAXIMIZEBOX;
    return UTL_CreateDialogTemplate(nullptr, dev->notifyWnd, style, title, x, y, cx, cy, proc,
                                    reinterpret_cast<LPARAM>(dev));
}

// Accepts null, so a window that could not be created makes its button do nothing. The zero
// coordinates are ignored because of the flags, and the window keeps its place and size.
void Show(HWND w) {
    if (w) SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
}

}  // namespace

// Handles what is special to these detectors and passes the rest to DUI_SettingsPageProc. A case
// that breaks still reaches that procedure; one that returns keeps the message from it. Without
// parameter tables the common procedure does everything.
INT_PTR ADET_ParamPage(const AdetPageLayout& l, DRV_PageSlot& current, HWND page, UINT message, WPARAM wParam,
                       LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(current, page, message, lParam);
    if (!HasTables(dev)) return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
    switch (message) {
        case WM_INITDIALOG: {
            // Group box ids are 4000 plus the row in the left column and 4025 plus the row in the
            // right one: row 11 gives 4036, row 15 gives 4040. Left rows must stay below 25 to
            // keep the ids apart.
            DUI_CreateGroupBox(page, DRV_Text(L"General parameters"), 0, 0, 1, l.generalRows, 4000);
            // Each layout pair holds a parameter index and the row its control goes to.
            for (int k = 0; k < l.generalCount; ++k)
                DUI_CreateParamControl(page, l.general[k][0], dev, 0, nullptr, 0, static_cast<uint32_t>(l.general[k][1]));
            DUI_CreateGroupBox(page, DRV_Text(L"Display parameters"), 0, l.displayRow, 1, 1, 4000 + l.displayRow);
            DUI_CreateParamControl(page, ADET_BRIGHTNESS, dev, 0, nullptr, 0, static_cast<uint32_t>(l.displayRow));
            DUI_CreateGroupBox(page, DRV_Text(L"Other parameters"), 0, l.otherRow, 1, 3, 4000 + l.otherRow);
            const int other[] = {ADET_KEYLOCK, ADET_LEAKAGE1, ADET_LEAKAGE2};
            for (int i = 0; i < 3; ++i)
                DUI_CreateParamControl(page, other[i], dev, 0, nullptr, 0, static_cast<uint32_t>(l.otherRow + i));
            DUI_CreateGroupBox(page, DRV_Text(L"I/O parameters"), 1, 0, 1, 9, 4025);
            const int io[] = {ADET_CFG_DOUT, ADET_DIG_OUT,  ADET_THRESHOLD1, ADET_THRESHOLD2, ADET_CFG_AIN,
                              ADET_CFG_DIN1, ADET_CFG_DIN2, ADET_ACT_DIN1,   ADET_ACT_DIN2};
            for (int i = 0; i < 9; ++i) DUI_CreateParamControl(page, io[i], dev, 0, nullptr, 1, static_cast<uint32_t>(i));
            DUI_CreateGroupBox(page, DRV_Text(L"Sound parameters"), 1, 11, 1, 2, 4036);
            DUI_CreateBitChecks(page, ADET_SOUND, dev, kSoundChecks, 2, 1, 11);
            DUI_CreateGroupBox(page, DRV_Text(L"Scan parameters"), 1, 15, 1, 2, 4040);
            DUI_CreateParamControl(page, ADET_SCAN_RANGE, dev, 0, nullptr, 1, 15);
            DUI_CreateParamControl(page, ADET_RECORD_FORMAT, dev, 0, nullptr, 1, 16);
            DUI_CreateParamControl(page, ADET_USER_SPEC, dev, 8, dev->params[ADET_USER_SPEC].label, 1, 18);
            // Called only after the controls exist, so the common initialisation can find them.
            // Its result is kept and returned after the model rule has run.
            const INT_PTR r = DUI_SettingsPageProc(page, message, wParam, lParam, dev);
            SendMessageW(page, kModelRule, 0, 0);
            return r;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == ADET_MODEL && HIWORD(wParam) == CBN_SELCHANGE) {
                SendMessageW(page, kModelRule, 0, 0);
                break;
            }
            if (LOWORD(wParam) == ADET_CFG_DOUT && HIWORD(wParam) == CBN_SELCHANGE) {
                SendMessageW(page, kOutputRule, 0, 0);
                break;
            }
            if (LOWORD(wParam) == ADET_USER_SPEC && HIWORD(wParam) == BN_CLICKED) {
                // A nonzero result means failure and brings up the message box.
                if (DLA_SetupUserSpec(page, dev))
                    DEV_MessageBox(page, DRV_Text(L"Communication error!"), DRV_Text(L"Error"), l.userSpecSource,
                                   MB_OK | MB_ICONERROR);
                return TRUE;
            }
            break;
        // Only the sound boxes are collected here; the break lets the common procedure read the
        // ordinary controls.
        case DUIM_READSETTINGS: DUI_ReadBitChecks(page, ADET_SOUND, dev, kSoundChecks, nullptr); break;
        case DUIM_SETUPLEVEL:
            EnableWindow(GetDlgItem(page, ADET_MODEL), static_cast<BOOL>(wParam));
            EnableWindow(GetDlgItem(page, ADET_USER_SPEC), static_cast<BOOL>(wParam));
            // A dialog procedure hands back a message result through DWLP_MSGRESULT together with
            // TRUE; the return value alone would not carry the 1 to the sender.
            SetWindowLongPtrW(page, DWLP_MSGRESULT, 1);
            return TRUE;
        case DUIM_SHOWSETTINGS:
            // These two combo boxes are filled first because the rules sent below read their
            // current selection, not the stored parameter.
            DUI_ShowParamValue(page, ADET_MODEL, dev);
            DUI_ShowParamValue(page, ADET_CFG_DOUT, dev);
            SendMessageW(page, kModelRule, 0, 0);
            SendMessageW(page, kOutputRule, 0, 0);
            DUI_ShowSettings(page, dev);
            DUI_ShowBitChecks(page, ADET_SOUND, dev, kSoundChecks);
            SetWindowLongPtrW(page, DWLP_MSGRESULT, 1);
            return TRUE;
        case kModelRule:
            // A single model: nothing depends on it yet.
            SendMessageW(GetDlgItem(page, ADET_MODEL), CB_GETCURSEL, 0, 0);
            return TRUE;
        case kOutputRule: ApplyOutputRule(page); return TRUE;
        default: break;
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

// Runs the on-line panel: WM_INITDIALOG builds the record and the controls, WM_TIMER drives Tick,
// the refreshes come back as DUIM_UPDATECONTROL, and WM_DESTROY takes it all down. Messages
// without a record are handled separately, with a null device.
INT_PTR ADET_Panel(const AdetPageLayout& l, HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    PanelData* data = DataOf(panel);
    DeviceContext* dev = data ? data->dev : nullptr;
    if (message == WM_INITDIALOG) {
        dev = reinterpret_cast<DeviceContext*>(lParam);
        data = new (std::nothrow) PanelData{dev, nullptr, nullptr, &l};
        if (!data) {
            EndDialog(panel, -1);
            return TRUE;
        }
        // Stored before any control is made, so messages that arrive during the building already
        // find the record.
        SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(data));
        // A device without tables or state gets no controls or extra windows, but the common
        // procedure still sees the message.
        if (AdetState* s = HasTables(dev) ? ADET_State(dev) : nullptr) {
            s->panel = panel;
            DUI_CreatePanelGroup(panel, 0, DRV_Text(L"Adjustable parameters"), 0, 6);
            for (uint32_t i = 0; i < static_cast<uint32_t>(l.panelLeftCount); ++i)
                DUI_CreatePanelControl(panel, l.panelLeft[i], dev, i);
            DUI_CreatePanelGroup(panel, 0, DRV_Text(L"Status parameters"), DUI_PANEL_RIGHT, 6);
            const int right[] = {ADET_STATUS, ADET_WARNINGS, ADET_ERRORS, ADET_FLAGS, ADET_DIG_IN, ADET_ANALOG_IN};
            for (uint32_t i = 0; i < 6; ++i) DUI_CreatePanelControl(panel, right[i], dev, DUI_PANEL_RIGHT | i);
            DUI_CreatePanelGroup(panel, 0, DRV_Text(L"Measure parameters"), DUI_PANEL_FULL | 8, 3);
            // Each pair is one row, left and right, so signals 0 and 1 stand in the left column
            // and 2 and 3 beside them.
            const int measure[3][2] = {{ADET_SIGNAL0, ADET_SIGNAL0 + 2},
                                       {ADET_SIGNAL0 + 1, ADET_SIGNAL0 + 3},
                                       {ADET_FREQ_ST, ADET_FREQ_CH}};
            for (uint32_t i = 0; i < 3; ++i) {
                DUI_CreatePanelControl(panel, measure[i][0], dev, 8 + i);
                DUI_CreatePanelControl(panel, measure[i][1], dev, DUI_PANEL_RIGHT | (8 + i));
            }
            DUI_CreateOperationBox(panel, dev, 13);
            DUI_CreatePanelGroup(panel, 0, DRV_Text(L"Advance buttons"), DUI_PANEL_FULL | 16, 1);
            DUI_CreatePanelButton(panel, kInfoButton, DRV_Text(L"Info..."), 0, 4, DUI_PANEL_FULL | 16, 0);
            DUI_CreatePanelButton(panel, kDecodeButton, DRV_Text(L"Decode E/W"), 1, 4, DUI_PANEL_FULL | 16, 0);
            DUI_CreatePanelButton(panel, kStopSoundButton, DRV_Text(L"Stop error sound"), 2, 4, DUI_PANEL_FULL | 16,
                                  0);
            DUI_CreatePanelButton(panel, ADET_DIAG_SCAN_BUTTON, DRV_Text(L"Diag. scan..."), 3, 4,
                                  DUI_PANEL_FULL | 16, 0);
            // Both windows are made once here and reused by their buttons, so closing the panel
            // has to destroy them.
            data->info = ALOG_CreateInfoWindow(dev, false);
            data->scan = MakeWindow(dev, L"Diagnostic scan", 0, 0, 400, 300, ADET_ScanWndProc);
        }
        return DUI_PanelProc(panel, message, wParam, lParam, dev);
    }
    if (!data) {
        if (message == WM_TIMER) return 1;
        // The common procedure runs first and the four buttons are enabled after it, so they stay
        // usable whatever state it gives the other controls. The same order is kept below for a
        // panel with a record.
        if (message == OCM_ENABLE) {
            const LRESULT r = DUI_PanelProc(panel, message, wParam, lParam, dev);
            for (int id : {kInfoButton, ADET_DIAG_SCAN_BUTTON, kDecodeButton, kStopSoundButton})
                EnableWindow(GetDlgItem(panel, id), TRUE);
            return r;
        }
        return DUI_PanelProc(panel, message, wParam, lParam, dev);
    }
    switch (message) {
        case WM_COMMAND:
            if (!HasTables(dev)) break;
            switch (LOWORD(wParam)) {
                case kInfoButton:
                    // Sent rather than posted, so the window has handled the refresh before it is
                    // shown.
                    if (data->info) SendMessageW(data->info, LOGW_REFRESH, 0, 0);
                    Show(data->info);
                    return TRUE;
                case ADET_DIAG_SCAN_BUTTON: Show(data->scan); return TRUE;
                case kDecodeButton:
                    DLA_ShowErrorsWarnings(panel, DRV_Text(l.decodeCaption), BitsOf(dev, ADET_ERRORS), l.errorText,
                                           BitsOf(dev, ADET_WARNINGS), l.warningText);
                    return TRUE;
                case kStopSoundButton:
                    // Queued as a job instead of run in the window procedure; the outcome is
                    // reported to the parent window as OCM_RESULT.
                    DEV_PostAction(dev, ADET_Action, ADET_ACT_STOPSOUND, GetParent(panel), OCM_RESULT);
                    return TRUE;
                default: break;
            }
            break;
        case WM_TIMER:
            // The timer never reaches the common procedure, so Tick is the panel's whole polling
            // schedule.
            if (HasTables(dev)) Tick(panel, dev, data->info, l);
            return TRUE;
        case OCM_RUNSTARTED:
            if (HasTables(dev)) {
                if (dev->params[ADET_AUTOZERO_INJ].val.u == 1)
                    DEV_PostActionEx(dev, ADET_Action, ADET_ACT_AUTOZERO, nullptr, 0, 2);
                // Every run starts a recording file of its own.
                if (const AdetState* s = ADET_State(dev); s && s->recording.active) {
                    // The 0 must go before the 1: the running recording is ended, then a new one
                    // begun. A recording that is off stays off.
                    ADET_RequestRecording(dev, 0);
                    ADET_RequestRecording(dev, 1);
                }
            }
            break;
        case OCM_ENABLE: {
            const LRESULT r = DUI_PanelProc(panel, message, wParam, lParam, dev);
            for (int id : {kInfoButton, ADET_DIAG_SCAN_BUTTON, kDecodeButton, kStopSoundButton})
                EnableWindow(GetDlgItem(panel, id), TRUE);
            return r;
        }
        case DUIM_UPDATECONTROL: {
            if (!HasTables(dev)) break;
            const int i = static_cast<int>(wParam);
            const auto status = static_cast<uint32_t>(lParam);
            if (i == ADET_STATUS) {
                ShowStatus(panel, dev, status, l);
                return TRUE;
            }
            // Besides choosing the drawing, this range keeps ShowSignal's index into sigStatus
            // between 0 and 3.
            if (i >= ADET_SIGNAL0 && i < ADET_SIGNAL0 + 4) {
                ShowSignal(panel, dev, i, status);
                return TRUE;
            }
            break;
        }
        case WM_DESTROY:
            if (data->info) DestroyWindow(data->info);
            if (data->scan) DestroyWindow(data->scan);
            // Cleared so the driver's state doesn't keep the handle of a destroyed window.
            if (AdetState* s = ADET_State(dev)) s->panel = nullptr;
            delete data;
            // Windows still sends messages such as WM_NCDESTROY after this one. With the pointer
            // cleared they take the path without a record instead of touching freed memory; the
            // call below uses only the local dev.
            SetWindowLongPtrW(panel, GWLP_USERDATA, 0);
            break;
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

#endif
