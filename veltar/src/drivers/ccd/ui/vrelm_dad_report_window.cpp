/*
 * Shows a device's register report as formatted text in a dialog that can refresh it, save it and
 * be hidden again. Create keeps the DeviceContext in the window's user data, and later messages
 * fetch it from there; without it the procedure handles nothing. The text reaches the edit through
 * a temporary file, written by the same function that writes the saved copy. Refreshing is
 * asynchronous: a read of the report parameter is posted, and the text is rebuilt when its
 * completion message arrives. The window borrows the device and does not free it.
 */
#include "drivers/ccd/ui/vrelm_dad_report_window.h"

#include <cstdio>
#include <cstdlib>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_log.h"
#include "devices/device_messages.h"
#include "drivers/ccd/vrelm_dad.h"
#include "foundation/translate.h"
#include "foundation/ui/file_dialogs.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/subclass.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/message_box.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/richedit.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"
#include "runtime/settings.h"
#include "veltar/resources/resource.h"

namespace {

constexpr int kButtonW = 100, kButtonH = 20;
// The limit applies to RTF streamed in as well as to typed text, so it also bounds the report that
// can be shown.
constexpr uint32_t kTextLimit = 131072;

DeviceContext* DeviceOf(HWND dialog) {
    return reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
}

HWND MakeControl(HWND parent, DWORD exStyle, const wchar_t* cls, const wchar_t* text, DWORD style, int id) {
    return UTL_CreateChildControl(parent, exStyle, cls, text, style, 0, 0, kButtonW, kButtonH, id);
}

// In a client area of 400 by 300 the button strip starts at 280, the three left buttons stand at
// 0, 100 and 200, and Close stands at 300, flush with the right edge. A client lower than the
// strip gives the edit height 0, not a negative one.
void LayOut(HWND dialog) {
    RECT rc{};
    GetClientRect(dialog, &rc);
    const int w = rc.right - rc.left, h = rc.bottom - rc.top;
    const int strip = h - kButtonH > 0 ? h - kButtonH : 0;
    MoveWindow(GetDlgItem(dialog, VRELMDAD_REPORT_EDIT), 0, 0, w, strip, TRUE);
    const int left[] = {VRELMDAD_REPORT_BTN_REFRESH, VRELMDAD_REPORT_BTN_SAVE, VRELMDAD_REPORT_BTN_ERRORS};
    for (int i = 0; i < 3; ++i) MoveWindow(GetDlgItem(dialog, left[i]), i * kButtonW, strip, kButtonW, kButtonH, TRUE);
    MoveWindow(GetDlgItem(dialog, IDCANCEL), w - kButtonW, strip, kButtonW, kButtonH, TRUE);
}

// The rich edit keeps calling until it is handed zero bytes, which fread yields at the end of the
// file. A nonzero return value would abort the stream.
DWORD CALLBACK ReadChunk(DWORD_PTR cookie, LPBYTE buffer, LONG cb, LONG* pcb) {
    *pcb = LONG(std::fread(buffer, 1, size_t(cb), reinterpret_cast<FILE*>(cookie)));
    return 0;
}

// The report written to a file of the log folder and streamed in from
// there, as the document is RTF bytes in the code page it declares.
void ShowReport(HWND dialog, DeviceContext* dev) {
    wchar_t* path = DEV_MakeLogPath(dev, L"s06dad_ziv.tmp");
    if (!path) return;
    // When the write fails, the edit keeps the text it showed before.
    if (VRELMDAD_WriteRegisterReport(VRELMDAD_RegisterList(dev), path)) {
        if (FILE* f = PLT_wfopen(path, L"rb")) {
            EDITSTREAM es{reinterpret_cast<DWORD_PTR>(f), 0, ReadChunk};
            SendDlgItemMessageW(dialog, VRELMDAD_REPORT_EDIT, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&es));
            // EM_STREAMIN is sent, not posted, so reading is over on return. The file must be
            // closed before it can be deleted.
            std::fclose(f);
        }
        DeleteFileW(path);
    }
    std::free(path);
}

void Save(HWND dialog, DeviceContext* dev) {
    const ProgramSettings* settings = SET_GetCurrent();
    wchar_t* path = nullptr;
    // Cancelling ends quietly; only a failed write is reported. The report is generated anew from
    // the registers, not copied from the edit.
    if (!FDLG_ShowSaveDialog(nullptr, dialog, nullptr, settings ? settings->Data : L"",
                             L"s06dad_report.rtf", IDS_FILTER_RTF, nullptr, &path) ||
        !path)
        return;
    if (!VRELMDAD_WriteRegisterReport(VRELMDAD_RegisterList(dev), path))
        DEV_MessageBox(dialog, TR_TranslateDevText(L"File not saved!"), TR_TranslateDevText(L"Error"),
                       L"S06DAD_report", MB_OK | MB_ICONERROR);
    std::free(path);
}

BOOL Create(HWND dialog, LPARAM lParam) {
    auto* dev = reinterpret_cast<DeviceContext*>(lParam);
    if (!dev || !dev->params) {
        EndDialog(dialog, -1);
        return FALSE;
    }
    // A WM_SIZE that arrives before this is ignored, hence the explicit LayOut call further down.
    SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(dev));
    PLT_RegisterRichEditClass();
    HWND edit = MakeControl(dialog, WS_EX_CLIENTEDGE, RICHEDIT_CLASS10W, L"", WS_BORDER | WS_VSCROLL | ES_MULTILINE,
                            VRELMDAD_REPORT_EDIT);
    SendMessageW(edit, EM_EXLIMITTEXT, 0, kTextLimit);
    UTL_SetReadOnlyEdit(edit);
    HWND refresh = MakeControl(dialog, 0, L"BUTTON", TR_TranslateDevText(L"Refresh"), BS_PUSHBUTTON | WS_TABSTOP,
                               VRELMDAD_REPORT_BTN_REFRESH);
    MakeControl(dialog, 0, L"BUTTON", TR_TranslateDevText(L"Save to file"), BS_PUSHBUTTON | WS_TABSTOP,
                VRELMDAD_REPORT_BTN_SAVE);
    HWND errors = MakeControl(dialog, 0, L"BUTTON", TR_TranslateDevText(L"Decode errors"),
                              BS_PUSHBUTTON | WS_TABSTOP, VRELMDAD_REPORT_BTN_ERRORS);
    EnableWindow(errors, FALSE);
    MakeControl(dialog, 0, L"BUTTON", TR_TranslateDevText(L"Close"), BS_PUSHBUTTON | WS_TABSTOP, IDCANCEL);
    LayOut(dialog);
    UTL_CenterOnMonitor(dialog);
    ShowReport(dialog, dev);
    // Returning FALSE afterwards keeps the dialog manager from moving the focus elsewhere.
    SetFocus(refresh);
    return FALSE;
}

}  // namespace

INT_PTR VRELMDAD_ReportWindowProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) return Create(dialog, lParam);
    DeviceContext* dev = DeviceOf(dialog);
    if (!dev) return FALSE;
    switch (message) {
        case WM_SIZE: LayOut(dialog); return TRUE;
        case VRELMDAD_REPORT_DONE: ShowReport(dialog, dev); return TRUE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case VRELMDAD_REPORT_BTN_REFRESH:
                    // A device without a read operation falls back to the driver's own reader.
                    // Nothing is redrawn here: VRELMDAD_REPORT_DONE does that once the read has
                    // finished.
                    DEV_PostRead(dev, dev->ops.OpRead ? dev->ops.OpRead : VRELMDAD_ReadParam, VRELMDAD_P_REPORT,
                                 dialog, VRELMDAD_REPORT_DONE);
                    return TRUE;
                case VRELMDAD_REPORT_BTN_SAVE: Save(dialog, dev); return TRUE;
                // Hiding keeps the window for the next press of the panel's button; the panel
                // destroys it along with itself.
                case IDCANCEL: ShowWindow(dialog, SW_HIDE); return TRUE;
                default: return FALSE;
            }
        case WM_CLOSE: ShowWindow(dialog, SW_HIDE); return TRUE;
        case WM_DESTROY:
            // WM_DESTROY reaches the parent before its children go, so the edit still exists and
            // UTL_SetReadOnlyEdit can be undone.
            UTL_ClearReadOnlyEdit(GetDlgItem(dialog, VRELMDAD_REPORT_EDIT));
            SetWindowLongPtrW(dialog, GWLP_USERDATA, 0);
            return TRUE;
        default: return FALSE;
    }
}

// The device travels in lParam to WM_INITDIALOG, where Create picks it up.
HWND VRELMDAD_CreateReportWindow(DeviceContext* dev, HINSTANCE instance) {
    if (!dev || !dev->params) return nullptr;
    wchar_t title[160];
    PLT_swprintf(title, 160, L"%s (SN %s)", TR_TranslateDevText(L"Device report"), DEV_GetSerial(dev));
    const DWORD style = 0x00CD0080;  // caption, system menu, sizing border, maximise box
    HWND w = UTL_CreateDialogTemplate(instance, dev->notifyWnd, style, title, 0, 0, 400, 300,
                                      VRELMDAD_ReportWindowProc, reinterpret_cast<LPARAM>(dev));
    if (w) ShowWindow(w, SW_HIDE);
    return w;
}
