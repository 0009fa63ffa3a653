// The device-info windows of the first-generation modules: with the module's
// report and logs read step by step on the device's worker, or plain (the
// information report alone) for a module without logs.
#include "drivers/frame_a/alog.h"

#if VELTAR_DRIVER_PAGES

#include <cstdlib>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_messages.h"
#include "devices/device_params.h"
#include "drivers/frame_a/module_reports.h"
#include "foundation/rtf_bytes.h"
#include "foundation/str_buf.h"
#include "foundation/translate.h"
#include "foundation/ui/file_dialogs.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/layout.h"
#include "foundation/ui/subclass.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/message_box.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/richedit.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"
#include "runtime/settings.h"
#include "veltar/resources/resource.h"

namespace {

constexpr int kRichEdit = 20;
constexpr int kRefresh = 11, kAuto = 12, kSave = 13, kReadLog = 14;
constexpr int kButtonW = 100, kButtonH = 22;
// 0x20000 is 131072 characters.
constexpr uint32_t kTextLimit = 0x20000;

// Only the size is given here; the position is 0, 0 until LayOut moves the control.
HWND MakeControl(HWND parent, DWORD exStyle, const wchar_t* cls, const wchar_t* text, DWORD style, int id) {
    return UTL_CreateChildControl(parent, exStyle, cls, text, style, 0, 0, kButtonW, kButtonH, id);
}

// Gives the text all the height above one row of buttons. The buttons in ids stand from the left
// in their array order and "Close" stands at the right edge. In a client area of 600 by 350 the
// text is 328 high, the buttons start at 0, 100, 200 and so on, and "Close" at 500. A window lower
// than the row gives the text a height of 0 instead of a negative one.
void LayOut(HWND dialog, const int* ids, int n) {
    RECT rc{};
    GetClientRect(dialog, &rc);
    const int w = rc.right - rc.left, h = rc.bottom - rc.top;
    MoveWindow(GetDlgItem(dialog, kRichEdit), 0, 0, w, h > kButtonH ? h - kButtonH : 0, TRUE);
    for (int i = 0; i < n; ++i) MoveWindow(GetDlgItem(dialog, ids[i]), i * kButtonW, h - kButtonH, kButtonW, kButtonH, TRUE);
    MoveWindow(GetDlgItem(dialog, IDCANCEL), w - kButtonW, h - kButtonH, kButtonW, kButtonH, TRUE);
}

const int kFullButtons[] = {kRefresh, kReadLog, kAuto, kSave};
// Has no kReadLog, because the plain window doesn't create that button. The counts in Lay must
// match these two arrays.
const int kPlainButtons[] = {kRefresh, kAuto, kSave};

void Lay(HWND dialog, bool plain) {
    if (plain) LayOut(dialog, kPlainButtons, 3);
    else LayOut(dialog, kFullButtons, 4);
}

bool Build(DeviceContext* dev, StrBufW* out) { return ALOG_BuildReport(dev, out) != 0; }

// Builds the whole report anew and replaces the text in one go. If the report can't be built, the
// text already shown stays.
void Refresh(HWND dialog, DeviceContext* dev) {
    StrBufW* out = UTL_CreateStrBufW(L"");
    if (out && Build(dev, out) && out->text) SetDlgItemTextW(dialog, kRichEdit, out->text);
    UTL_FreeStrBufW(out);
}

// The Save-As dialog with the proposed name; the path or null.
wchar_t* AskPath(HWND dialog, DeviceContext* dev, const ALOG_Module* m) {
    // dev->id holds several zero-terminated strings one after another. The loop steps over three
    // of them and the fourth is used as the serial number; if the end of the array comes first,
    // serial stays empty.
    wchar_t serial[DEV_ID_LEN] = {};
    const wchar_t* p = dev->id;
    for (int k = 0; k < 3 && p < dev->id + DEV_ID_LEN; ++k) p += wcsnlen(p, DEV_ID_LEN) + 1;
    if (p < dev->id + DEV_ID_LEN) PLT_swprintf(serial, DEV_ID_LEN, L"%s", p);
    wchar_t proposed[MAX_PATH];
    // The module's fileFormat is a format string that receives the serial number. Without one, the
    // serial 123 gives "123_info.rtf".
    PLT_swprintf(proposed, MAX_PATH, m->fileFormat ? m->fileFormat : L"%s_info.rtf", serial);
    const ProgramSettings* settings = SET_GetCurrent();
    wchar_t* path = nullptr;
    if (!FDLG_ShowSaveDialog(nullptr, dialog, nullptr, settings ? settings->Data : L"", proposed,
                             IDS_FILTER_RTF, nullptr, &path))
        return nullptr;
    // The caller owns the path and releases it with std::free.
    return path;
}

void Failed(HWND dialog, const ALOG_Module* m) {
    DEV_MessageBox(dialog, TR_GetTextW(L"File not saved!"), TR_GetTextW(L"Error"), m->saveSource, MB_OK | MB_ICONERROR);
}

// Saves what the edit control shows at this moment, so the text must have been refreshed
// beforehand. A cancelled dialog ends quietly, without the error message.
void SaveFull(HWND dialog, DeviceContext* dev, const ALOG_Module* m) {
    wchar_t* path = AskPath(dialog, dev, m);
    if (!path) return;
    if (!GUI_SaveRichEdit(GetDlgItem(dialog, kRichEdit), path)) Failed(dialog, m);
    std::free(path);
}

// Unlike SaveFull, builds a fresh report for the file, so the result doesn't depend on when the
// window was last refreshed.
void SavePlain(HWND dialog, DeviceContext* dev, const ALOG_Module* m) {
    wchar_t* path = AskPath(dialog, dev, m);
    if (!path) return;
    StrBufW* out = UTL_CreateStrBufW(L"");
    const bool ok = out && Build(dev, out) && UTL_SaveRtfStrBufW(path, out) == 0;  // 0 is success
    UTL_FreeStrBufW(out);
    std::free(path);
    if (!ok) Failed(dialog, m);
}

// True only if all three log texts are empty. The lock is held over the three tests, so they
// describe one moment even while a read is filling the texts.
bool LogsEmpty(const ALOG_State* st) {
    auto hold = ALOG_Lock();
    return UTL_GetStrBufLenW(st->errWarnText) <= 0 && UTL_GetStrBufLenW(st->actionText) <= 0 &&
           UTL_GetStrBufLenW(st->compText) <= 0;
}

// Serves both windows; plain leaves out the log reading. A log read is a chain of messages:
// LOGW_READSTEP posts one read to the device, LOGW_STEPDONE looks at its outcome and either posts
// the next LOGW_READSTEP or ends the run. The window thus stays usable between steps.
INT_PTR WindowProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam, bool plain) {
    auto* dev = reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
    if (message == WM_INITDIALOG) {
        dev = reinterpret_cast<DeviceContext*>(lParam);
        // Checked once here. The pointer is stored only after the test, so later messages reach
        // the switch only with a device that passed it.
        if (!dev || !dev->params || !ALOG_ModuleOf(dev)) {
            EndDialog(dialog, -1);
            return FALSE;
        }
        SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
        PLT_RegisterRichEditClass();
        HWND edit = MakeControl(dialog, WS_EX_CLIENTEDGE, RICHEDIT_CLASS10W, L"",
                                WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_AUTOHSCROLL | ES_AUTOVSCROLL, kRichEdit);
        SendMessageW(edit, EM_EXLIMITTEXT, 0, kTextLimit);
        UTL_SetReadOnlyEdit(edit);
        HWND refresh = MakeControl(dialog, 0, L"BUTTON", L"Refresh", BS_PUSHBUTTON | WS_TABSTOP, kRefresh);
        if (!plain) MakeControl(dialog, 0, L"BUTTON", L"Read log", BS_PUSHBUTTON | WS_TABSTOP, kReadLog);
        MakeControl(dialog, 0, L"BUTTON", L"Auto refresh", BS_AUTOCHECKBOX | BS_PUSHLIKE | WS_TABSTOP, kAuto);
        MakeControl(dialog, 0, L"BUTTON", L"Save to file", BS_PUSHBUTTON | WS_TABSTOP, kSave);
        MakeControl(dialog, 0, L"BUTTON", L"Close", BS_PUSHBUTTON | WS_TABSTOP, IDCANCEL);
        Lay(dialog, plain);
        RECT desk{}, rc{};
        GetWindowRect(GetDesktopWindow(), &desk);
        GetWindowRect(dialog, &rc);
        // Puts the window near the top right corner with a gap of 10 pixels: on a desktop 1920
        // wide, a dialog 600 wide starts at 1310.
        SetWindowPos(dialog, nullptr, desk.right - (rc.right - rc.left) - 10, 25, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        Refresh(dialog, dev);
        SetFocus(refresh);
        // FALSE tells the dialog manager to leave the focus where SetFocus has just put it.
        return FALSE;
    }
    if (!dev) return FALSE;
    const ALOG_Module* m = ALOG_ModuleOf(dev);
    // Null in the plain window, which turns the two log step messages into no-ops.
    ALOG_State* st = plain ? nullptr : ALOG_StateOf(dev);
    switch (message) {
        case WM_SIZE: Lay(dialog, plain); return TRUE;
        case LOGW_REFRESH: Refresh(dialog, dev); return TRUE;
        case LOGW_TICK:
            if (IsDlgButtonChecked(dialog, kAuto) == BST_CHECKED) Refresh(dialog, dev);
            return TRUE;
        case LOGW_READSTEP:
            if (!st || !m) return TRUE;
            // Disabled for the whole run, so a second click can't restart the reading halfway.
            // LOGW_STEPDONE enables it again on failure or at the end.
            EnableWindow(GetDlgItem(dialog, kReadLog), FALSE);
            {
                auto hold = ALOG_Lock();
                // wParam 1 starts a new run, and only then is the wish to save (lParam) recorded.
                // The following steps arrive with 0, drop the restart flag and leave saveAfter
                // alone, so it lasts until the end of the run.
                if (wParam == 1) {
                    st->stepFlags = ALOG_STEP_RESTART | ALOG_STEP_LOGS;
                    st->saveAfter = lParam != 0;
                } else {
                    st->stepFlags = ALOG_STEP_LOGS;
                }
                // Cleared before the read is posted; otherwise the end mark of an earlier run
                // could finish this one after its first step.
                st->stepDone = 0;
            }
            DEV_PostRead(dev, dev->ops.OpRead, m->logsParam, dialog, LOGW_STEPDONE);
            return TRUE;
        case LOGW_STEPDONE: {
            if (!st) return TRUE;
            int32_t result, done, save;
            {
                // The step's outcome is copied under the lock and used after its release, so the
                // lock isn't held while controls are updated. The save wish is dropped once the
                // run ends, by failure or completion.
                auto hold = ALOG_Lock();
                result = st->stepResult;
                done = st->stepDone;
                save = st->saveAfter;
                if (result || done) st->saveAfter = 0;
            }
            // A nonzero result ends the run: no further step, no refresh and no save.
            if (result) {
                EnableWindow(GetDlgItem(dialog, kReadLog), TRUE);
                return TRUE;
            }
            // Must come before the save below, since SaveFull writes the contents of the edit
            // control. It also lets the text follow the reading step by step.
            Refresh(dialog, dev);
            if (done) {
                EnableWindow(GetDlgItem(dialog, kReadLog), TRUE);
                if (save) PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(kSave, BN_CLICKED), 0);
            } else {
                // Posted and not sent, so waiting input is handled between steps and a long log
                // doesn't nest calls.
                PostMessageW(dialog, LOGW_READSTEP, 0, 0);
            }
            return TRUE;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                // Closing only hides the window, so its text and the "Auto refresh" setting are
                // kept, and a log read in progress goes on.
                case IDCANCEL: ShowWindow(dialog, SW_HIDE); return TRUE;
                case kRefresh: Refresh(dialog, dev); return TRUE;
                case kReadLog: SendMessageW(dialog, LOGW_READSTEP, 1, 0); return TRUE;
                case kSave:
                    if (plain) {
                        // The plain window saves at once. The full one first offers to read the
                        // logs if none are there: Yes starts a run that saves when it is done, No
                        // saves the text as shown.
                        SavePlain(dialog, dev, m);
                    } else if (st && LogsEmpty(st) &&
                               MessageBoxW(dialog,
                                           TR_GetTextW(L"It is recommended to read logs too. Do you want to do it now?"),
                                           TR_GetTextW(L"Message"), MB_YESNO | MB_ICONQUESTION) == IDYES) {
                        SendMessageW(dialog, LOGW_READSTEP, 1, 1);
                    } else {
                        SaveFull(dialog, dev, m);
                    }
                    return TRUE;
                default: return FALSE;
            }
        case WM_CLOSE: ShowWindow(dialog, SW_HIDE); return TRUE;
        default: return FALSE;
    }
}

}  // namespace

INT_PTR ALOG_InfoWindowProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return WindowProc(dialog, message, wParam, lParam, false);
}

INT_PTR ALOG_PlainInfoWindowProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return WindowProc(dialog, message, wParam, lParam, true);
}

// dev travels as the lParam of WM_INITDIALOG and is then kept as a bare pointer, so the device
// must outlive the window. The choice of procedure fixes whether the window has logs; it can't be
// switched later.
HWND ALOG_CreateInfoWindow(DeviceContext* dev, bool plain) {
    const DWORD style = 0xCD0080;  // caption, system menu, sizing border, maximise box
    return UTL_CreateDialogTemplate(nullptr, dev->notifyWnd, style, TR_TranslateDevText(L"Info dialog"), 100, 25, 300,
                                    350, plain ? ALOG_PlainInfoWindowProc : ALOG_InfoWindowProc,
                                    reinterpret_cast<LPARAM>(dev));
}

#endif
