// The device-info and log windows of the second-generation drivers.
#include "drivers/frame_a/ui/blog_windows.h"

#if VELTAR_DRIVER_PAGES

#include <atomic>
#include <cstdlib>
#include <new>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_messages.h"
#include "devices/device_params.h"
#include "devices/ui/online_panel.h"
#include "foundation/rtf_bytes.h"
#include "foundation/str_buf.h"
#include "foundation/translate.h"
#include "foundation/ui/file_dialogs.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/subclass.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/message_box.h"
#include "platform/gui/richedit.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"
#include "runtime/settings.h"
#include "veltar/resources/resource.h"

namespace {

// Runs two modeless dialogs for a device, one showing its information report and one reading its
// logs in steps, and builds the group of panel buttons that opens them. Reports are written into a
// StrBufW and shown in a rich edit; saving builds the report again instead of taking the edit's
// text. The log window is a state machine driven by its own messages: LOGW_START leads to
// LOGW_LOGSTEP, which posts a job, and LOGW_REFRESH then asks for another step, moves on to
// LOGW_CMPSTEP and LOGW_CMPDONE, or goes idle. What differs between drivers comes in through
// BLOG_Driver.
constexpr int kRichEdit = 20;
// The button ids follow each other without a gap because LayOut finds button i as kFirst + i.
constexpr int kFirst = 11;   // "Refresh" / "Start reading"
constexpr int kSecond = 12;  // "Auto refresh" / "Stop reading"
constexpr int kSave = 13;
constexpr int kButtonW = 100;
constexpr int kButtonH = 22;
// In characters: 0x20000 is 131072, against a rich edit's default limit of 32767.
constexpr uint32_t kTextLimit = 0x20000;

// Milliseconds slept between two reading steps; atomic, so BLOG_SetStepPause may be called from
// another thread than the one running a log window.
std::atomic<uint32_t> g_stepPause{150};

// The control is made at 0, 0 with a button's size, so LayOut has to run once all controls exist.
HWND MakeControl(HWND parent, DWORD exStyle, const wchar_t* cls, const wchar_t* text, DWORD style, int id) {
    return UTL_CreateChildControl(parent, exStyle, cls, text, style, 0, 0, kButtonW, kButtonH, id);
}

// The rich edit over a row of buttons; "Close" at the right edge.
void LayOut(HWND dialog, int buttons) {
    RECT rc{};
    GetClientRect(dialog, &rc);
    const int w = rc.right - rc.left, h = rc.bottom - rc.top;
    // A client area no taller than the button row gives the edit height 0 instead of a negative
    // one; at 350 high it gets 328.
    MoveWindow(GetDlgItem(dialog, kRichEdit), 0, 0, w, h > kButtonH ? h - kButtonH : 0, TRUE);
    for (int i = 0; i < buttons; ++i)
        MoveWindow(GetDlgItem(dialog, kFirst + i), i * kButtonW, h - kButtonH, kButtonW, kButtonH, TRUE);
    MoveWindow(GetDlgItem(dialog, IDCANCEL), w - kButtonW, h - kButtonH, kButtonW, kButtonH, TRUE);
}

void MakeEdit(HWND dialog) {
    // The class has to be registered before a control naming it can be created.
    PLT_RegisterRichEditClass();
    HWND edit = MakeControl(dialog, WS_EX_CLIENTEDGE, RICHEDIT_CLASS10W, L"",
                            WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_AUTOHSCROLL | ES_AUTOVSCROLL, kRichEdit);
    SendMessageW(edit, EM_EXLIMITTEXT, 0, kTextLimit);
    UTL_SetReadOnlyEdit(edit);
}

// With the desktop's right edge at 1920, a window 400 wide and a margin of 10, x becomes 1920 -
// 400 - 10 = 1510. The info and log windows pass different margins and heights, so neither exactly
// covers the corner of the other.
void PlaceFromRight(HWND dialog, int margin, int y) {
    RECT desk{}, rc{};
    GetWindowRect(GetDesktopWindow(), &desk);
    GetWindowRect(dialog, &rc);
    SetWindowPos(dialog, nullptr, desk.right - (rc.right - rc.left) - margin, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

// Both builders answer nonzero for success; firstGeneration alone decides which layout is used.
bool InfoReport(DeviceContext* dev, const BLOG_Driver* d, StrBufW* out) {
    if (d->firstGeneration) return DLA_BuildInfoReport(dev, out, d->reportParams, nullptr) != 0;
    return DLB_BuildInfoReport(dev, out, d->reportParams, nullptr) != 0;
}

// The component list is fetched only when asked for, else null is passed on. writeLogs matters
// only to a second-generation driver: left null there, the result is false and the callers treat
// the report as failed.
bool LogReport(DeviceContext* dev, const BLOG_Driver* d, StrBufW* out, bool withComponents) {
    ItemList* comp = withComponents ? d->compLogList(dev) : nullptr;
    if (d->firstGeneration)
        return DLA_BuildLogReport(dev, out, d->logList(dev), comp, d->logOptions, d->logRow, 0) != 0;
    return d->writeLogs && d->writeLogs(dev, out, d->logList(dev), comp, d->logOptions, d->logRow, 0) != 0;
}

// A buffer without text leaves the edit's present contents in view.
void Show(HWND dialog, StrBufW* out) {
    if (out->text) SetDlgItemTextW(dialog, kRichEdit, out->text);
}

// Builds the report anew and writes it where the user says.
template <typename Build>
void Save(HWND dialog, const wchar_t* proposed, const wchar_t* source, Build build) {
    const ProgramSettings* settings = SET_GetCurrent();
    wchar_t* path = nullptr;
    // When the dialog gives no path, the function ends quietly before a report is built. Without
    // current settings the initial folder is empty.
    if (!FDLG_ShowSaveDialog(nullptr, dialog, nullptr, settings ? settings->Data : L"", proposed, IDS_FILTER_RTF,
                             nullptr, &path))
        return;
    StrBufW* out = UTL_CreateStrBufW(L"");
    // The chain stops at the first failure, so a missing buffer, a failed report and a failed
    // write all end in the same message below.
    const bool ok = out && build(out) && UTL_SaveRtfStrBufW(path, out) == 0;  // 0 is success
    UTL_FreeStrBufW(out);
    // The path belongs to this function once the dialog has succeeded, and is released whether or
    // not the save worked.
    std::free(path);
    if (!ok) DEV_MessageBox(dialog, L"File not saved!", TR_GetTextW(L"Error"), source, MB_OK | MB_ICONERROR);
}

// A report that can't be built leaves the previous text standing.
void Rebuild(HWND dialog, DeviceContext* dev, const BLOG_Driver* d) {
    StrBufW* out = UTL_CreateStrBufW(L"");
    if (out && InfoReport(dev, d, out)) Show(dialog, out);
    UTL_FreeStrBufW(out);
}

// The whole text is rebuilt from the driver's lists after each step, not appended to, so a failed
// build loses nothing already shown.
void ShowLog(HWND dialog, BLOG_LogWindow* w, bool withComponents) {
    StrBufW* out = UTL_CreateStrBufW(L"");
    if (out && LogReport(w->dev, w->driver, out, withComponents)) Show(dialog, out);
    UTL_FreeStrBufW(out);
}

// State 0 is what stops a reading. A job already posted is not cancelled: its completion message
// finds state 0, shows the rows and posts no further step.
void Idle(HWND dialog, BLOG_LogWindow* w) {
    EnableWindow(GetDlgItem(dialog, kFirst), TRUE);
    EnableWindow(GetDlgItem(dialog, kSecond), FALSE);
    w->state = 0;
}

}  // namespace

void BLOG_SetStepPause(uint32_t ms) { g_stepPause = ms; }

// The result is never null, but it may point into the record's own blob, so it must not be kept
// beyond the life of that data.
const uint32_t* BLOG_Bits(DeviceContext* dev, int record) {
    static const uint32_t kNone[2] = {0, 0};
    if (!dev || !dev->params || record < 0 || record >= dev->paramCount) return kNone;
    const ParamRecord& r = dev->params[record];
    // Two 32-bit words take 8 bytes; a blob of 4 bytes, for instance, is answered with the zeros
    // instead of being read past its end.
    return r.val.blob.data && r.val.blob.len >= 8 ? static_cast<const uint32_t*>(r.val.blob.data) : kNone;
}

// The zeros for place and size are ignored because of SWP_NOMOVE and SWP_NOSIZE, so a window the
// user has moved reappears where it was left.
void BLOG_ShowAsIs(HWND window) {
    if (window) SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
}

void BLOG_LockModelAndSpec(HWND page, int model, int spec, WPARAM enable) {
    EnableWindow(GetDlgItem(page, model), static_cast<BOOL>(enable));
    EnableWindow(GetDlgItem(page, spec), static_cast<BOOL>(enable));
    // A dialog procedure's return value says only that the message was handled; the sender's
    // result is taken from DWLP_MSGRESULT, so the calling procedure has to return TRUE after this.
    SetWindowLongPtrW(page, DWLP_MSGRESULT, 1);
}

// The user data is the device pointer itself. The window has no record of its own to free; its
// only state is the "Auto refresh" button.
INT_PTR BLOG_InfoWindowProcFor(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam, const BLOG_Driver* d) {
    auto* dev = reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
    switch (message) {
        case WM_INITDIALOG: {
            dev = reinterpret_cast<DeviceContext*>(lParam);
            if (!dev || !dev->params || !d) {
                EndDialog(dialog, -1);
                return FALSE;
            }
            SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
            MakeEdit(dialog);
            HWND refresh = MakeControl(dialog, 0, L"BUTTON", L"Refresh", BS_PUSHBUTTON | WS_TABSTOP, kFirst);
            // BS_PUSHLIKE makes the check box look like a button that stays down. It toggles by
            // itself, so WM_COMMAND has no case for it and LOGW_TICK simply asks for its state.
            MakeControl(dialog, 0, L"BUTTON", L"Auto refresh", BS_AUTOCHECKBOX | BS_PUSHLIKE | WS_TABSTOP, kSecond);
            MakeControl(dialog, 0, L"BUTTON", L"Save to file", BS_PUSHBUTTON | WS_TABSTOP, kSave);
            MakeControl(dialog, 0, L"BUTTON", L"Close", BS_PUSHBUTTON | WS_TABSTOP, IDCANCEL);
            LayOut(dialog, 3);
            PlaceFromRight(dialog, 10, 25);
            Rebuild(dialog, dev, d);
            // The FALSE returned next tells the dialog manager to leave the focus where it was set
            // here.
            SetFocus(refresh);
            return FALSE;
        }
        case LOGW_REFRESH: Rebuild(dialog, dev, d); return TRUE;
        // The tick comes from the panel's timer and costs nothing unless "Auto refresh" is down.
        case LOGW_TICK:
            if (IsDlgButtonChecked(dialog, kSecond) == BST_CHECKED) Rebuild(dialog, dev, d);
            return TRUE;
        case WM_SIZE: LayOut(dialog, 3); return TRUE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                // Closing only hides the window, so the panel can show it again;
                // BLOG_DestroyPanelWindows or the panel's WM_DESTROY really ends it.
                case IDCANCEL: ShowWindow(dialog, SW_HIDE); return TRUE;
                case kFirst: Rebuild(dialog, dev, d); return TRUE;
                case kSave:
                    Save(dialog, d->infoFile, d->infoSource, [&](StrBufW* out) { return InfoReport(dev, d, out); });
                    return TRUE;
                default: return FALSE;
            }
        case WM_CLOSE: ShowWindow(dialog, SW_HIDE); return TRUE;
        default: return FALSE;
    }
}

// The user data is a BLOG_LogWindow that this procedure owns from WM_INITDIALOG to WM_DESTROY. The
// first switch handles those two, and the second runs only with a record present.
INT_PTR BLOG_LogWindowProcFor(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam, const BLOG_Driver* d) {
    auto* w = reinterpret_cast<BLOG_LogWindow*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
    switch (message) {
        case WM_INITDIALOG: {
            auto* dev = reinterpret_cast<DeviceContext*>(lParam);
            if (!dev || !dev->params || !d) {
                EndDialog(dialog, -1);
                return FALSE;
            }
            // The record keeps the pointer d, not a copy, so the driver's table must outlive the
            // window.
            w = new (std::nothrow) BLOG_LogWindow{dev, d, 0};
            if (!w) {
                EndDialog(dialog, -1);
                return FALSE;
            }
            SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w));
            MakeEdit(dialog);
            HWND start = MakeControl(dialog, 0, L"BUTTON", L"Start reading", BS_PUSHBUTTON | WS_TABSTOP, kFirst);
            MakeControl(dialog, 0, L"BUTTON", L"Stop reading", BS_PUSHBUTTON | WS_TABSTOP, kSecond);
            MakeControl(dialog, 0, L"BUTTON", L"Save to file", BS_PUSHBUTTON | WS_TABSTOP, kSave);
            MakeControl(dialog, 0, L"BUTTON", L"Close", BS_PUSHBUTTON | WS_TABSTOP, IDCANCEL);
            LayOut(dialog, 3);
            PlaceFromRight(dialog, 30, 45);
            // The handler needs both the record and the buttons, so this comes after both; it
            // leaves "Start reading" usable and "Stop reading" grey.
            SendMessageW(dialog, LOGW_IDLE, 0, 0);
            ShowWindow(dialog, SW_HIDE);
            SetFocus(start);
            return FALSE;
        }
        case WM_DESTROY:
            // Cleared before the delete, so messages that still arrive after WM_DESTROY find null
            // and stop at the check below.
            SetWindowLongPtrW(dialog, GWLP_USERDATA, 0);
            delete w;
            return FALSE;
        default: break;
    }
    if (!w) return FALSE;
    const BLOG_Driver* drv = w->driver;
    switch (message) {
        case LOGW_IDLE: Idle(dialog, w); return TRUE;
        case LOGW_START:
            EnableWindow(GetDlgItem(dialog, kFirst), FALSE);
            EnableWindow(GetDlgItem(dialog, kSecond), TRUE);
            SetDlgItemTextW(dialog, kRichEdit, L"");
            // The state must be set before the step is sent, since LOGW_LOGSTEP posts nothing in
            // state 0. Its wParam becomes the job's clear argument: 1 for the first step of a log,
            // 0 for the following ones.
            w->state = 1;
            SendMessageW(dialog, LOGW_LOGSTEP, 1, 0);
            return TRUE;
        case LOGW_LOGSTEP:
            if (w->state)
                DEV_PostCallData(w->dev, drv->readLog, static_cast<uint32_t>(wParam), dialog, LOGW_REFRESH, 0,
                                 drv->readLogText);
            return TRUE;
        // Decides after each device log step. With statuses 0, 0, 1 the log takes three steps with
        // two pauses between them, then the component log starts. After a stop the rows of the
        // last step are still shown before the window goes idle.
        case LOGW_REFRESH:
            ShowLog(dialog, w, false);
            if (w->state == 0) {
                SendMessageW(dialog, LOGW_IDLE, 0, 0);
            } else if (drv->logStatus(w->dev) == 0) {
                // The wait is spent on the window's own thread, so a click on "Stop reading" made
                // meanwhile is handled after the next step has been posted.
                Sleep(g_stepPause);
                SendMessageW(dialog, LOGW_LOGSTEP, 0, 0);
            } else if (w->state == 1) {
                // A nonzero status ends the device log. State 2 is set before the first component
                // step, which again passes clear as 1.
                w->state = 2;
                SendMessageW(dialog, LOGW_CMPSTEP, 1, 0);
            } else {
                SendMessageW(dialog, LOGW_IDLE, 0, 0);
            }
            return TRUE;
        case LOGW_CMPSTEP:
            if (w->state)
                DEV_PostCallData(w->dev, drv->readCompLog, static_cast<uint32_t>(wParam), dialog, LOGW_CMPDONE, 0,
                                 drv->readCompText);
            return TRUE;
        // The same loop for the component log, with the components now included in the text. The
        // state is tested first, so a stopped reading goes idle whatever the status says.
        case LOGW_CMPDONE:
            ShowLog(dialog, w, true);
            if (w->state != 0 && drv->compStatus(w->dev) == 0) {
                Sleep(g_stepPause);
                SendMessageW(dialog, LOGW_CMPSTEP, 0, 0);
            } else {
                SendMessageW(dialog, LOGW_IDLE, 0, 0);
            }
            return TRUE;
        case WM_SIZE: LayOut(dialog, 3); return TRUE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case kFirst: SendMessageW(dialog, LOGW_START, 0, 0); return TRUE;
                case kSecond: SendMessageW(dialog, LOGW_IDLE, 0, 0); return TRUE;
                case kSave:
                    // The file takes both lists, whatever the edit shows at the moment. Capturing
                    // by reference works because Save calls the builder before it returns.
                    Save(dialog, drv->logFile, drv->logSource,
                         [&](StrBufW* out) { return LogReport(w->dev, drv, out, true); });
                    return TRUE;
                case IDCANCEL: ShowWindow(dialog, SW_HIDE); return TRUE;
                default: return FALSE;
            }
        case WM_CLOSE: ShowWindow(dialog, SW_HIDE); return TRUE;
        default: return FALSE;
    }
}

// ---- The panels' advanced buttons ---------------------------------------------------------------

void BLOG_CreatePanelExtras(HWND panel, DeviceContext* dev, uint32_t row, DLGPROC infoProc, DLGPROC logProc,
                            BLOG_PanelWindows* windows) {
    DUI_CreatePanelGroup(panel, 0, L"Advanced buttons", DUI_PANEL_FULL | row, 2);
    DUI_CreatePanelButton(panel, BLOG_INFO_ID, L"Info...", 2, 4, DUI_PANEL_FULL | row, 0);
    DUI_CreatePanelButton(panel, BLOG_LOG_ID, L"Log...", 3, 4, DUI_PANEL_FULL | row, 0);
    DUI_CreatePanelButton(panel, BLOG_ERRORS_ID, L"Decode errors", 0, 4, DUI_PANEL_FULL | (row + 1), 0);
    DUI_CreatePanelButton(panel, BLOG_WARNINGS_ID, L"Decode warnings", 1, 4, DUI_PANEL_FULL | (row + 1), 0);
    DUI_CreatePanelButton(panel, BLOG_STOPSOUND_ID, L"Stop error sound", 3, 4, DUI_PANEL_FULL | (row + 1), 0);
    // Without a place to keep the windows only the buttons are made.
    if (!windows || !dev) return;
    const DWORD style = 0xCD0080;
    // The device is handed over as the creation parameter, which the dialog procedures read from
    // lParam at WM_INITDIALOG.
    windows->info = UTL_CreateDialogTemplate(nullptr, dev->notifyWnd, style, TR_TranslateDevText(L"Info dialog"), 100,
                                             25, 250, 350, infoProc, reinterpret_cast<LPARAM>(dev));
    windows->log = UTL_CreateDialogTemplate(nullptr, dev->notifyWnd, style, TR_TranslateDevText(L"Log dialog"), 100,
                                            25, 450, 350, logProc, reinterpret_cast<LPARAM>(dev));
}

// A known button answers 1 even when its window is missing. BLOG_STOPSOUND_ID is not handled and
// gives 0, so the calling panel has to act on it itself.
int BLOG_PanelCommand(HWND panel, int id, const BLOG_PanelWindows* windows, const uint32_t* errors,
                      const uint32_t* warnings, const wchar_t* errorsCaption, const wchar_t* warningsCaption,
                      DLA_BitTextProc errorText, DLA_BitTextProc warningText) {
    auto show = [](HWND w) {
        if (w) SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
    };
    switch (id) {
        case BLOG_INFO_ID:
            if (windows && windows->info) {
                // Refreshed while still hidden, so the window never comes up with an outdated
                // report.
                SendMessageW(windows->info, LOGW_REFRESH, 0, 0);
                show(windows->info);
            }
            return 1;
        case BLOG_LOG_ID:
            if (windows) show(windows->log);
            return 1;
        case BLOG_ERRORS_ID: DLB_ShowBitTexts(panel, errors, errorsCaption, errorText); return 1;
        case BLOG_WARNINGS_ID: DLB_ShowBitTexts(panel, warnings, warningsCaption, warningText); return 1;
        default: return 0;
    }
}

// BLOG_LOG_ID is left out, so that button keeps whatever state the common panel procedure gave it.
void BLOG_EnablePanelExtras(HWND panel) {
    for (int id : {BLOG_INFO_ID, BLOG_ERRORS_ID, BLOG_WARNINGS_ID, BLOG_STOPSOUND_ID})
        EnableWindow(GetDlgItem(panel, id), TRUE);
}

LRESULT BLOG_EnablePanel(HWND panel, UINT message, WPARAM wParam, LPARAM lParam, DeviceContext* dev) {
    const LRESULT r = DUI_PanelProc(panel, message, wParam, lParam, dev);
    // This has to follow the common body, which may have disabled these buttons just before.
    BLOG_EnablePanelExtras(panel);
    return r ? r : 1;
}

void BLOG_DestroyPanelWindows(BLOG_PanelWindows* windows) {
    if (!windows) return;
    // The windows go with the panel that made them, so a panel built again
    // never leaves a pair behind.
    if (windows->info) DestroyWindow(windows->info);
    if (windows->log) DestroyWindow(windows->log);
    // Clearing both handles makes a second call harmless.
    windows->info = windows->log = nullptr;
}

#endif
