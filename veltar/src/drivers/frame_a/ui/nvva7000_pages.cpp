// The NVVA7000 settings page with the encoder calibration and the user's
// description, and the on-line panel: one button a valve position, the
// fraction buttons, the measured state and the device-info window.
#include "drivers/frame_a/nvva7000.h"

#if VELTAR_DRIVER_PAGES

#include <new>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_messages.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/frame_a/module_reports.h"
#include "drivers/frame_a/ui/module_panel.h"
#include "foundation/translate.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"

namespace {

// Runs the NVVA7000's settings page and on-line panel and calibrates the valve's encoder. The
// panel is laid out from the configured number of positions, so the rows below the position
// buttons move with it. Timer ticks post reads; a finished status read comes back as kReadDone,
// and ShowStatus then writes the texts and has the panel mark the measured position. Clicks go the
// other way, as queued writes and actions whose outcome is sent to the parent window. Calibration
// instead opens the link itself, polls until the valve is ready and closes it again.
constexpr int kFirstPosition = 6001;
constexpr int kStart = 0x1401, kStop = 0x1402, kCw = 0x1403, kNext = 0x1404;
constexpr int kDiagnostics = 0x13F0, kDecodeErrors = 0x13F4, kDecodeWarnings = 0x13F5, kStopSound = 0x13F6;
constexpr UINT kSelectPosition = WM_USER + 80;
constexpr UINT kReadDone = WM_USER + 100;
constexpr UINT kStoreCommSettings = WM_USER + 115;

DRV_PageSlot g_paramPage;

// Guards the use of NVVA_ constants as indexes into dev->params; the helpers below rely on the
// caller having tested it.
bool HasTables(const DeviceContext* dev) { return dev && dev->params && dev->paramCount >= NVVA_PARAM_COUNT; }
const wchar_t* T(const wchar_t* english) { return TR_TranslateDevText(english); }
// The value comes straight from the record and may be zero, which is why the panel code keeps
// testing n < 1.
int Positions(DeviceContext* dev) { return static_cast<int>(dev->params[NVVA_TOTAL_POSITIONS].val.u); }

// Shows one finished status read. Texts that combine several values are put together here; plain
// records are left to DUI_UpdatePanelControl. The read's result goes along with each of them.
void ShowStatus(HWND panel, DeviceContext* dev, uint32_t result) {
    const NvvaState* st = NVVA_State(dev);
    wchar_t text[128];
    const wchar_t* state = NVVA_StateText(static_cast<int>(dev->params[NVVA_STATUS].val.u));
    if (st->fcCollecting) PLT_swprintf(text, 128, L"%s (%s)", state, T(L"Col."));
    else PLT_swprintf(text, 128, L"%s", state);
    DLA_SetPanelText(GetDlgItem(panel, NVVA_STATUS), text, result);
    const uint32_t pos = dev->params[NVVA_POSITION].val.u;
    wchar_t number[16];
    PLT_swprintf(number, 16, L"%d", static_cast<int>(pos));
    // Values above 100 read as closed, 0 and 1 as drain, the rest as the bare number. While a
    // fraction run is active and the valve stands elsewhere, the fraction's position is added:
    // position 1 with fcPosition 5 gives "1 (Drain) (P5)", position 5 gives just "5". A closed
    // valve gets no such addition.
    if (pos > 100) {
        PLT_swprintf(text, 128, L"%s (%s)", number, T(L"Closed"));
    } else {
        if (pos < 2) PLT_swprintf(text, 128, L"%s (%s)", number, T(L"Drain"));
        else PLT_swprintf(text, 128, L"%s", number);
        if (st->fcActive && pos != st->fcPosition) {
            // A second buffer is needed because text is an input here, and a printf call must not
            // write over its own source.
            wchar_t more[128];
            PLT_swprintf(more, 128, L"%s (P%d)", text, static_cast<int>(st->fcPosition));
            PLT_swprintf(text, 128, L"%s", more);
        }
    }
    DLA_SetPanelText(GetDlgItem(panel, NVVA_POSITION), text, result);
    // Goes through the panel procedure, which knows the radio buttons; being sent, it is done
    // before the remaining fields are painted.
    SendMessageW(panel, kSelectPosition, 0, 0);
    for (int i : {NVVA_DIRECTION, NVVA_DIG_IN, NVVA_ENCODER}) DUI_UpdatePanelControl(panel, i, dev, result);
    for (int i : {NVVA_ERRORS, NVVA_WARNINGS}) {
        wchar_t bits[64] = {};
        DLA_FormatBitNumbers(DLA_RecordBits(dev, i), bits, 5);
        DLA_SetPanelText(GetDlgItem(panel, i), bits, result);
    }
    PLT_swprintf(text, 128, L"0x%08X", dev->params[NVVA_FLAGS].val.u);
    DLA_SetPanelText(GetDlgItem(panel, NVVA_FLAGS), text, result);
}

}  // namespace

// Returns 0 once the valve reports ready, otherwise a non-zero code. It works on the calling
// thread and comes back only when calibration has ended, failed or timed out.
int NVVA_CalibrateEncoder(HWND page, DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // The link must be closed on entry, since this function opens and closes it itself; with a
    // handle already present it refuses and leaves that connection alone. The three operations are
    // checked here because they are called below without a test.
    if (dev->link.handle || !dev->ops.OpOpen || !dev->ops.OpIdentify || !dev->ops.OpClose) return ERROR_INVALID_HANDLE_STATE;
    // The parent gets this message before OpOpen runs, so whatever it does with the settings is
    // finished by the time the link is opened.
    if (page) SendMessageW(GetParent(page), kStoreCommSettings, 0, 0);
    int r = dev->ops.OpOpen(dev);
    if (r) return r;
    // From here on, failures only set r and don't return, so that the OpClose below is reached on
    // each path after a successful open.
    if (!dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr)) {
        r = 2;
    } else {
        r = NVVA_Calibrate(dev);
        const double sent = DRV_NowMs();
        // Skipped when the calibrate command itself failed. Otherwise the status is read with a
        // pause of 150 between polls: ready ends the loop with r = 0, calibrating keeps it going,
        // and a different state gives 1.
        while (r == 0) {
            uint8_t s[NVVA_STATUS_SIZE];
            r = NVVA_ReadStatus(dev, s);
            if (r) break;
            if (s[3] == NVVA_STATE_READY) break;
            if (s[3] != NVVA_STATE_CALIBRATING) {
                r = 1;
                break;
            }
            // Tested after the state, so a valve that turns ready in the last poll still counts as
            // a success even if the time has just run out.
            if (DRV_NowMs() - sent > DRV_Ms(9000)) {
                r = ERROR_TIMEOUT;
                break;
            }
            DRV_Sleep(150);
        }
    }
    dev->ops.OpClose(dev);
    return r;
}

INT_PTR NVVA_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_paramPage, page, message, lParam);
    if (HasTables(dev)) {
        switch (message) {
            case WM_INITDIALOG: {
                DUI_CreateGroupBox(page, T(L"Basic parameters"), 0, 0, 1, 9, 4000);
                // Pairs of record and row. Row 4 has no record and stays as a gap, so eight
                // records take up the nine rows of the box.
                const int basic[][2] = {{NVVA_TOTAL_POSITIONS, 0}, {NVVA_POSITION_STEP, 1}, {NVVA_ROTATION, 2},
                                        {NVVA_HOME, 3},          {NVVA_PAUSE_MOVE, 5},     {NVVA_PAUSE_DELAY, 6},
                                        {NVVA_ENABLE_ONLINE, 7}, {NVVA_FC_MARKS, 8}};
                for (const auto& b : basic)
                    DUI_CreateParamControl(page, b[0], dev, 0, nullptr, 0, static_cast<uint32_t>(b[1]));
                DUI_CreateGroupBox(page, T(L"I/O parameters"), 1, 0, 1, 4, 4025);
                const int io[] = {NVVA_CFG_DIN1, NVVA_CFG_DIN2, NVVA_ACT_DIN1, NVVA_ACT_DIN2};
                for (uint32_t i = 0; i < 4; ++i) DUI_CreateParamControl(page, io[i], dev, 0, nullptr, 1, i);
                DUI_CreateParamControl(page, NVVA_T_BUTTON1, dev, 8, T(L"Calibrate encoder"), 1, 5);
                DUI_CreateParamControl(page, NVVA_USER_SPEC, dev, 8, dev->params[NVVA_USER_SPEC].label, 1, 6);
                break;
            }
            case DUIM_SETUPLEVEL:
                // Both buttons start an exchange with the device from this page, so they are
                // enabled and disabled together by wParam.
                EnableWindow(GetDlgItem(page, NVVA_T_BUTTON1), static_cast<BOOL>(wParam));
                EnableWindow(GetDlgItem(page, NVVA_USER_SPEC), static_cast<BOOL>(wParam));
                SetWindowLongPtrW(page, DWLP_MSGRESULT, 1);
                return TRUE;
            case WM_COMMAND:
                // The two ids below are buttons. Other notifications leave the switch here and
                // still reach DUI_SettingsPageProc.
                if (HIWORD(wParam) != BN_CLICKED) break;
                if (LOWORD(wParam) == NVVA_USER_SPEC) {
                    if (DLA_SetupUserSpec(page, dev))
                        DEV_MessageBox(page, TR_GetTextW(L"Communication error!"), TR_GetTextW(L"Error"),
                                       L"NVVA7000_uspec", MB_OK | MB_ICONERROR);
                    return TRUE;
                }
                if (LOWORD(wParam) == NVVA_T_BUTTON1) {
                    // All failure codes lead to the same message; the number itself isn't shown.
                    if (NVVA_CalibrateEncoder(page, dev))
                        DEV_MessageBox(page, TR_GetTextW(L"Communication error!"), TR_GetTextW(L"Error"),
                                       L"NVVA7000_calib", MB_OK | MB_ICONERROR);
                    else
                        DEV_MessageBox(page, TR_GetTextW(L"Done."), TR_GetTextW(L"Message"), nullptr,
                                       MB_OK | MB_ICONINFORMATION);
                    return TRUE;
                }
                break;
            default: break;
        }
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR NVVA_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* rec = reinterpret_cast<NvvaPanelRecord*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
    DeviceContext* dev = rec ? rec->dev : nullptr;
    switch (message) {
        case WM_INITDIALOG: {
            dev = reinterpret_cast<DeviceContext*>(lParam);
            if (!HasTables(dev)) break;
            rec = new (std::nothrow) NvvaPanelRecord{dev, nullptr};
            SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(rec));
            NVVA_State(dev)->panelWnd = panel;
            const int n = Positions(dev);
            // The rows must hold n buttons and the extra "?", eight to a row, so this is n + 1
            // rounded up: n = 7 gives 15 / 8 = 1 row, n = 8 gives 16 / 8 = 2, the second for "?"
            // alone.
            DUI_CreatePanelGroup(panel, 0, T(L"Valve position"), 0, (n + 8) / 8);
            for (int k = 1; k <= n; ++k) {
                wchar_t caption[8];
                PLT_swprintf(caption, 8, L"%d", k);
                // Position k has the id kFirstPosition + k - 1, and the click and select code
                // below count on that. Position 9 gets id 6009, column 0, row 1.
                DUI_CreatePanelRadio(panel, kFirstPosition + k - 1, caption, (k - 1) % 8, 8,
                                     static_cast<uint32_t>((k - 1) / 8));
            }
            const int q = n < 1 ? 0 : n / 8;
            // The "?" takes the place right after the last position: with n = 10 it has id 6011,
            // column 2, row 1. With no positions it is the only button, at id 6001.
            DUI_CreatePanelRadio(panel, kFirstPosition + (n < 1 ? 0 : n), L"?", n < 1 ? 0 : n % 8, 8,
                                 static_cast<uint32_t>(q));
            // It is a display for a position that isn't among the buttons, not a choice, so it
            // can't be clicked.
            EnableWindow(GetDlgItem(panel, kFirstPosition + (n < 1 ? 0 : n)), FALSE);
            // The rows below are shifted by the extra rows of position buttons. With n = 10, uq is
            // 1: the operation box starts on row 4, manual control on row 7 and the advance
            // buttons on row 11.
            const uint32_t uq = static_cast<uint32_t>(q);
            DUI_CreateOperationBox(panel, dev, uq + 3);
            DUI_CreatePanelGroup(panel, 0, T(L"Manual control"), uq + 6, 2);
            DUI_CreatePanelButton(panel, kStart, L"START", 0, 3, uq + 6, 0);
            DUI_CreatePanelButton(panel, kStop, L"STOP", 0, 3, uq + 7, 0);
            DUI_CreatePanelButton(panel, kCw, L"C/W", 1, 3, uq + 6, 0);
            DUI_CreatePanelButton(panel, kNext, L"NEXT", 2, 3, uq + 6, 0);
            DUI_CreatePanelGroup(panel, 0, T(L"Measure parameters"), DUI_PANEL_RIGHT, 8);
            const int right[] = {NVVA_STATUS, NVVA_POSITION, NVVA_DIRECTION, NVVA_ERRORS,
                                 NVVA_WARNINGS, NVVA_FLAGS, NVVA_DIG_IN, NVVA_ENCODER};
            for (uint32_t i = 0; i < 8; ++i) DUI_CreatePanelControl(panel, right[i], dev, DUI_PANEL_RIGHT | i);
            DUI_CreatePanelGroup(panel, 0, T(L"Advance buttons"), DUI_PANEL_FULL | (uq + 10), 1);
            DUI_CreatePanelButton(panel, kDiagnostics, T(L"Diagnostics..."), 0, 4, DUI_PANEL_FULL | (uq + 10), 0);
            DUI_CreatePanelButton(panel, kDecodeErrors, T(L"Decode errors"), 1, 4, DUI_PANEL_FULL | (uq + 10), 0);
            DUI_CreatePanelButton(panel, kDecodeWarnings, T(L"Decode warnings"), 2, 4, DUI_PANEL_FULL | (uq + 10), 0);
            DUI_CreatePanelButton(panel, kStopSound, T(L"Stop error sound"), 3, 4, DUI_PANEL_FULL | (uq + 10), 0);
            if (rec) rec->info = ALOG_CreateInfoWindow(dev, false);
            // Posts a first status read at once, so the fields needn't wait for the first timer
            // tick.
            DEV_PostRead(dev, NVVA_Read, NVVA_STATUS, panel, kReadDone);
            break;
        }
        case WM_TIMER:
            if (rec && HasTables(dev)) {
                const int t = dev->panelTicks;
                // Even ticks read the status. Odd ticks alternate between index 0xFFFF (1, 5, 9)
                // and the report (3, 7, 11).
                const int index = t % 4 == 3 ? NVVA_REPORT : t % 4 == 1 ? 0xFFFF : NVVA_STATUS;
                DEV_PostRead(dev, NVVA_Read, index, panel, kReadDone);
                // Ticks 2, 8, 14 and so on also prompt the info window, but only while it is
                // visible. The counter is kept whole, not reduced modulo 4, because this cycle has
                // length 6.
                if (t % 6 == 2 && rec->info && IsWindowVisible(rec->info)) PostMessageW(rec->info, LOGW_TICK, 0, 0);
                ++dev->panelTicks;
            }
            return TRUE;
        case kSelectPosition:
            if (HasTables(dev)) {
                const int n = Positions(dev);
                const int pos = static_cast<int>(dev->params[NVVA_POSITION].val.u);
                // A measured position outside 1 to n selects the "?". With n = 10, position 3
                // gives id 6003, while 0 or 255 gives 6011.
                const int id = pos >= 1 && pos <= n ? kFirstPosition + pos - 1 : kFirstPosition + (n < 1 ? 0 : n);
                // The loop runs up to and including n so that it covers the "?" as well; each
                // button is set or cleared, which leaves exactly one id marked.
                for (int k = 0; k <= (n < 1 ? 0 : n); ++k)
                    if (HWND b = GetDlgItem(panel, kFirstPosition + k))
                        SendMessageW(b, BM_SETCHECK, kFirstPosition + k == id ? BST_CHECKED : BST_UNCHECKED, 0);
            }
            return TRUE;
        case kReadDone:
            // Only status answers are painted here; those for the report and for 0xFFFF go on to
            // DUI_PanelProc.
            if (HasTables(dev) && wParam == NVVA_STATUS) {
                ShowStatus(panel, dev, static_cast<uint32_t>(lParam));
                return TRUE;
            }
            break;
        case WM_COMMAND:
            // Controls send WM_COMMAND with their window handle in lParam; it is zero for menus
            // and accelerators, which are thus left out.
            if (rec && HasTables(dev) && lParam) {
                const int id = LOWORD(wParam);
                const int n = Positions(dev);
                // The upper bound excludes the "?" at kFirstPosition + n. Id 6003 becomes 6003 -
                // 6001 + 1 = position 3. The write is only queued here; the next status read marks
                // the position that was actually measured.
                if (id >= kFirstPosition && id < kFirstPosition + n) {
                    ParamValue v{};
                    v.u = static_cast<uint32_t>(id - kFirstPosition + 1);
                    DEV_PostWrite(dev, NVVA_Write, NVVA_POSITION, &v, GetParent(panel), OCM_RESULT);
                    return TRUE;
                }
                // Stays -1 for ids without a device action, so the common DEV_PostAction call
                // below is skipped for them.
                int action = -1;
                switch (id) {
                    case kDiagnostics:
                        if (rec->info) {
                            SendMessageW(rec->info, LOGW_REFRESH, 0, 0);
                            SetWindowPos(rec->info, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
                        }
                        return TRUE;
                    case kDecodeErrors:
                        DLA_ShowBitTexts(panel, DLA_RecordBits(dev, NVVA_ERRORS), L"NVVA7000 - Errors", NVVA_ErrorText);
                        return TRUE;
                    case kDecodeWarnings:
                        DLA_ShowBitTexts(panel, DLA_RecordBits(dev, NVVA_WARNINGS), L"NVVA7000 - Warnings", NVVA_WarningText);
                        return TRUE;
                    case kStopSound: action = NVVA_ACT_STOPSOUND; break;
                    case kStart: action = NVVA_ACT_START; break;
                    case kStop: action = NVVA_ACT_STOP; break;
                    // One button serves both directions: it asks for waste while collecting and
                    // for collection otherwise, going by the driver state at the time of the
                    // click.
                    case kCw: action = NVVA_State(dev)->fcCollecting ? NVVA_ACT_WASTE : NVVA_ACT_COLLECT; break;
                    case kNext: action = NVVA_ACT_NEXT; break;
                    default: break;
                }
                if (action >= 0) {
                    DEV_PostAction(dev, NVVA_Action, action, GetParent(panel), OCM_RESULT);
                    return TRUE;
                }
                // Keeps leftover ids of the position range, 6001 to 6097 and so the "?" too, from
                // reaching DUI_PanelProc.
                if (id >= kFirstPosition && id <= kFirstPosition + 96) return TRUE;
            }
            break;
        case OCM_ENABLE: {
            // "Enable Online" keeps the panel usable during a run.
            const LPARAM enable = HasTables(dev) && dev->params[NVVA_ENABLE_ONLINE].val.u ? 1 : lParam;
            const LRESULT r = DLA_EnablePanel(panel, message, wParam, enable, dev,
                                              {kDiagnostics, kDecodeErrors, kDecodeWarnings, kStopSound});
            // Done after DLA_EnablePanel so that enabling the panel can't leave the "?" clickable.
            if (HasTables(dev)) EnableWindow(GetDlgItem(panel, kFirstPosition + Positions(dev)), FALSE);
            return r;
        }
        case WM_DESTROY:
            if (rec) {
                // Everything that needs the record comes before DLA_DropPanelRecord; dev is a
                // local copy and still serves the closing DUI_PanelProc call.
                if (rec->info) DestroyWindow(rec->info);
                if (HasTables(dev)) NVVA_State(dev)->panelWnd = nullptr;
            }
            DLA_DropPanelRecord(panel, rec);
            break;
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

#endif
