/*
 * Runs a modeless report dialog shared by several detector drivers: a CcdReportKind supplies the
 * read, build and naming functions, and the dialog procedure does the rest. A refresh queues the
 * kind's read as a device job, and its completion message makes the window rebuild the document
 * and put it in the edit. Saving builds its own document and doesn't take the text of the edit.
 * The state of a window is one heap record, reached through GWLP_USERDATA from WM_INITDIALOG until
 * WM_DESTROY. Closing only hides the window, so the record outlives it.
 */
#include "drivers/ccd/ui/mola_report_window.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_messages.h"
#include "drivers/ccd/mola.h"
#include "drivers/ccd/mola_report.h"
#include "foundation/item_list.h"
#include "foundation/paths.h"
#include "foundation/rtf_bytes.h"
#include "foundation/str_buf.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "foundation/ui/file_dialogs.h"
#include "foundation/ui/help_dialogs.h"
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

// The button height is also the height of the strip that LayOut keeps free below the edit.
constexpr int kButtonW = 100, kButtonH = 20;
// In characters, set with EM_EXLIMITTEXT because a rich edit otherwise stops at 32767.
constexpr uint32_t kTextLimit = 131072;

// The window data; the pending flag keeps a second read from being queued
// before the first one's document has been shown.
struct ReportWindowData {
    DeviceContext* device;
    // Kept by pointer for the life of the window, so a kind must have static storage, as
    // kMolaReport has.
    const CcdReportKind* kind;
    int readPending;
};

// Nonzero means the document was built. Without a private record the builder still runs, with a
// null list, and its result decides.
int BuildMolaReport(DeviceContext* dev, StrBufW* out) {
    MolaPrivate* mp = MOLA_Private(dev);
    auto* list = mp ? static_cast<ItemList*>(mp->eventList) : nullptr;
    return MOLA_BuildDeviceReport(dev, out, list);
}

// The members left out keep their defaults: a refresh is ignored while a read is pending, and
// commands with a zero lParam are handled too.
constexpr CcdReportKind kMolaReport = {MOLA_CmdZIv, L"MOLADAD_readreport", BuildMolaReport, MOLA_ReportFileName,
                                       L"MOLA_report"};

// Null before Create has stored the record and again once WM_DESTROY has cleared it; the dialog
// procedure relies on this to ignore messages outside that span.
ReportWindowData* DataOf(HWND dialog) {
    return reinterpret_cast<ReportWindowData*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
}

// Each control starts at the origin in button size; LayOut gives it its real place.
HWND MakeControl(HWND parent, DWORD exStyle, const wchar_t* cls, const wchar_t* text, DWORD style, int id) {
    return UTL_CreateChildControl(parent, exStyle, cls, text, style, 0, 0, kButtonW, kButtonH, id);
}

// A client area of 400 by 300 gives an edit of 400 by 280, three buttons at x 0, 100 and 200, and
// Close at 300, all at y 280.
void LayOut(HWND dialog) {
    RECT rc{};
    GetClientRect(dialog, &rc);
    const int w = rc.right - rc.left, h = rc.bottom - rc.top;
    const int strip = h - kButtonH;
    // A client area lower than the strip would give a negative height, so it is cut to 0.
    MoveWindow(GetDlgItem(dialog, MOLA_REPORT_EDIT), 0, 0, w, strip > 0 ? strip : 0, TRUE);
    const int buttons[] = {MOLA_REPORT_BTN_REFRESH, MOLA_REPORT_BTN_AUTO, MOLA_REPORT_BTN_SAVE};
    for (int i = 0; i < 3; ++i) MoveWindow(GetDlgItem(dialog, buttons[i]), i * kButtonW, strip, kButtonW, kButtonH, TRUE);
    MoveWindow(GetDlgItem(dialog, IDCANCEL), w - kButtonW, strip, kButtonW, kButtonH, TRUE);
}

struct BufferDeleter {
    void operator()(StrBufW* b) const { UTL_FreeStrBufW(b); }
};
using Buffer = std::unique_ptr<StrBufW, BufferDeleter>;

// The document of the entries the device holds now; null when it cannot be
// built (no list, no memory).
Buffer BuildDocument(const ReportWindowData* data) {
    Buffer out(UTL_CreateStrBufW(L""));
    // A failed build drops the partly filled buffer here, so callers see either a whole document
    // or null.
    if (!out || !data->kind->build(data->device, out.get())) return nullptr;
    return out;
}

// When no document can be built the edit keeps its former text.
void ShowDocument(HWND dialog, const ReportWindowData* data) {
    Buffer doc = BuildDocument(data);
    if (doc && doc->text) SetDlgItemTextW(dialog, MOLA_REPORT_EDIT, doc->text);
}

void RequestRead(HWND dialog, ReportWindowData* data) {
    // A kind with everyRefresh set passes this test even while a read is pending.
    if (data->readPending && !data->kind->everyRefresh) return;
    data->readPending = 1;
    if (!DEV_PostCall(data->device, data->kind->read, dialog, MOLA_REPORT_DONE, 0, data->kind->jobName))
        data->readPending = 0;  // nothing will complete: a later request may try again
}

void Save(HWND dialog, const ReportWindowData* data) {
    wchar_t proposed[MAX_PATH];
    // A kind without a fileName function proposes its fixed savedAs name, or an empty one if that
    // is null too.
    if (data->kind->fileName) data->kind->fileName(data->device, proposed, MAX_PATH);
    else UTL_CopyTextW(proposed, MAX_PATH, data->kind->savedAs ? data->kind->savedAs : L"");
    const ProgramSettings* settings = SET_GetCurrent();
    wchar_t* path = nullptr;
    if (!FDLG_ShowSaveDialog(nullptr, dialog, nullptr, settings ? settings->Data : L"", proposed, IDS_FILTER_RTF,
                             nullptr, &path))
        return;
    // Built afresh: the file holds the entries as they are now, whatever the
    // window last showed.
    Buffer doc = BuildDocument(data);
    // Zero from the save is success. A document that could not be built counts as not saved and
    // gives the same message.
    const bool saved = doc && UTL_SaveRtfStrBufW(path, doc.get()) == 0;
    // The path came from the save dialog and is released here on both outcomes, after its last
    // use.
    std::free(path);
    if (!saved)
        DEV_MessageBox(dialog, TR_GetTextW(L"File not saved!"), TR_GetTextW(L"Error"), data->kind->source,
                       MB_OK | MB_ICONERROR);
}

BOOL Create(HWND dialog, LPARAM lParam, const CcdReportKind* kind) {
    auto* dev = reinterpret_cast<DeviceContext*>(lParam);
    if (!dev || !dev->params) {
        EndDialog(dialog, -1);
        return FALSE;
    }
    // Zeroed memory starts the window with no read pending. It comes from calloc, so WM_DESTROY
    // must release it with free.
    auto* data = static_cast<ReportWindowData*>(std::calloc(1, sizeof(ReportWindowData)));
    if (!data) {
        EndDialog(dialog, -1);
        return FALSE;
    }
    data->device = dev;
    data->kind = kind;
    // Until this is stored the dialog procedure answers FALSE to all messages but WM_INITDIALOG.
    SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(data));
    // The class has to exist before the edit is created from it on the next line.
    PLT_RegisterRichEditClass();
    HWND edit = MakeControl(dialog, WS_EX_CLIENTEDGE, RICHEDIT_CLASS10W, L"",
                            WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_AUTOHSCROLL, MOLA_REPORT_EDIT);
    SendMessageW(edit, EM_EXLIMITTEXT, 0, kTextLimit);
    UTL_SetReadOnlyEdit(edit);
    HWND refresh = MakeControl(dialog, 0, L"BUTTON", TR_TranslateDevText(L"Refresh"), BS_PUSHBUTTON | WS_TABSTOP,
                               MOLA_REPORT_BTN_REFRESH);
    HWND autoRefresh = MakeControl(dialog, 0, L"BUTTON", TR_TranslateDevText(L"Auto refresh"),
                                   BS_AUTOCHECKBOX | BS_PUSHLIKE | WS_TABSTOP, MOLA_REPORT_BTN_AUTO);
    EnableWindow(autoRefresh, FALSE);
    MakeControl(dialog, 0, L"BUTTON", TR_TranslateDevText(L"Save to file"), BS_PUSHBUTTON | WS_TABSTOP,
                MOLA_REPORT_BTN_SAVE);
    MakeControl(dialog, 0, L"BUTTON", TR_TranslateDevText(L"Close"), BS_PUSHBUTTON | WS_TABSTOP, IDCANCEL);
    LayOut(dialog);
    RECT desk{}, rc{};
    GetWindowRect(GetDesktopWindow(), &desk);
    GetWindowRect(dialog, &rc);
    // Ten pixels in from the right edge of the desktop: with a right edge of 1920 and a window 400
    // wide, x is 1510.
    SetWindowPos(dialog, nullptr, desk.right - (rc.right - rc.left) - 10, desk.top + 25, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER);
    // Shows what the device already holds; no read is queued at creation.
    ShowDocument(dialog, data);
    SetFocus(refresh);
    ShowWindow(dialog, SW_HIDE);
    // FALSE tells the dialog manager to leave the focus where SetFocus put it.
    return FALSE;
}

}  // namespace

INT_PTR MOLA_ReportWndProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return CCDD_ReportWndProcOf(&kMolaReport, dialog, message, wParam, lParam);
}

INT_PTR CCDD_ReportWndProcOf(const CcdReportKind* kind, HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) return Create(dialog, lParam, kind);
    ReportWindowData* data = DataOf(dialog);
    if (!data) return FALSE;
    switch (message) {
        case WM_SIZE: LayOut(dialog); return TRUE;
        // A dialog procedure's return value only says that the message was handled, so the answer
        // 1 travels in DWLP_MSGRESULT.
        case MOLA_REPORT_QUERY: SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 1); return TRUE;
        case MOLA_REPORT_REFRESH: RequestRead(dialog, data); return TRUE;
        // The message parameters are not looked at: the document is rebuilt whatever they carry,
        // and the pending flag is cleared even if the build fails, so that a later refresh can
        // queue a read.
        case MOLA_REPORT_DONE: {
            Buffer doc = BuildDocument(data);
            data->readPending = 0;
            if (doc && doc->text) SetDlgItemTextW(dialog, MOLA_REPORT_EDIT, doc->text);
            return TRUE;
        }
        case WM_COMMAND:
            // Menu and accelerator commands come with a zero lParam, while a button's click
            // carries its window handle.
            if (data->kind->controlClicksOnly && lParam == 0) return FALSE;
            switch (LOWORD(wParam)) {
                case MOLA_REPORT_BTN_REFRESH: SendMessageW(dialog, MOLA_REPORT_REFRESH, 0, 0); return TRUE;
                case MOLA_REPORT_BTN_SAVE: Save(dialog, data); return TRUE;
                case IDCANCEL: ShowWindow(dialog, SW_HIDE); return TRUE;
                case MOLA_REPORT_BTN_AUTO: return TRUE;  // kept for its place; it does nothing
                default: return FALSE;
            }
        case WM_CLOSE: ShowWindow(dialog, SW_HIDE); return TRUE;
        case WM_DESTROY:
            // Cleared before the free, so that messages arriving during the rest of the
            // destruction find null and not a dangling pointer.
            SetWindowLongPtrW(dialog, GWLP_USERDATA, 0);
            std::free(data);
            return TRUE;
        default: return FALSE;
    }
}

// A null device leaves an empty name; a null buffer or a size below 1 is left untouched.
void MOLA_ReportFileName(DeviceContext* dev, wchar_t* name, int size) {
    if (!name || size <= 0) return;
    name[0] = L'\0';
    if (!dev) return;
    PLT_swprintf(name, size, L"%s_%s_report.rtf", DEV_GetModel(dev), DEV_GetSerial(dev));
    UTL_FixFileName(name);
}

HWND MOLA_CreateReportWindow(DeviceContext* dev, HINSTANCE instance) {
    return CCDD_CreateReportWindow(dev, instance, MOLA_ReportWndProc);
}

// The device goes through the creation parameter to WM_INITDIALOG, so proc must pass that message
// on to CCDD_ReportWndProcOf. Returns null without a device.
HWND CCDD_CreateReportWindow(DeviceContext* dev, HINSTANCE instance, DLGPROC proc) {
    if (!dev) return nullptr;
    wchar_t title[160];
    PLT_swprintf(title, 160, L"%s (SN %s)", TR_TranslateDevText(L"Device report"), DEV_GetSerial(dev));
    // WS_VISIBLE is not among these bits.
    const DWORD style = 0x00CD0080;  // caption, system menu, sizing border, maximise box
    return UTL_CreateDialogTemplate(instance, dev->notifyWnd, style, title, 0, 0, 400, 300, proc,
                                    reinterpret_cast<LPARAM>(dev));
}
