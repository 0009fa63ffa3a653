// The VIVO7000's device report window: the stored-record document in a
// read-only rich edit, refreshed part by part through the request worker and
// saved as RTF where the user says. The panel creates it hidden and only
// shows and hides it; it goes with the panel.
#include "drivers/hash/vivo7000.h"

#if VELTAR_DRIVER_PAGES

#include <cstdlib>
#include <new>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_messages.h"
#include "devices/ui/device_ui.h"
#include "drivers/common/drv_describe.h"
#include "foundation/item_list.h"
#include "foundation/paths.h"
#include "foundation/str_buf.h"
#include "foundation/translate.h"
#include "foundation/ui/file_dialogs.h"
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

constexpr int kEdit = 20, kRefresh = 11, kAuto = 12, kSave = 13;
constexpr int kButtonW = 100, kButtonH = 20;
constexpr uint32_t kTextLimit = 131072;
constexpr uint32_t kLastPart = 10;

struct ReportWindow {
    DeviceContext* dev;
    int busy;  // a refresh is running
};

ReportWindow* StateOf(HWND w) { return reinterpret_cast<ReportWindow*>(GetWindowLongPtrW(w, GWLP_USERDATA)); }

HWND Child(HWND parent, DWORD exStyle, const wchar_t* cls, const wchar_t* text, DWORD style, int id) {
    return UTL_CreateChildControl(parent, exStyle, cls, text, style, 0, 0, kButtonW, kButtonH, id);
}

void LayOut(HWND w) {
    RECT rc{};
    GetClientRect(w, &rc);
    const int cx = rc.right - rc.left, cy = rc.bottom - rc.top;
    const int bottom = cy > kButtonH ? cy - kButtonH : 0;
    MoveWindow(GetDlgItem(w, kEdit), 0, 0, cx, bottom, TRUE);
    const int ids[] = {kRefresh, kAuto, kSave};
    for (int i = 0; i < 3; ++i) MoveWindow(GetDlgItem(w, ids[i]), i * kButtonW, bottom, kButtonW, kButtonH, TRUE);
    MoveWindow(GetDlgItem(w, IDCANCEL), cx - kButtonW, bottom, kButtonW, kButtonH, TRUE);
}

void Create(HWND w) {
    PLT_RegisterRichEditClass();
    HWND edit = Child(w, WS_EX_CLIENTEDGE, L"Richedit", L"",
                      WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_AUTOHSCROLL | ES_AUTOVSCROLL, kEdit);
    UTL_SetReadOnlyEdit(edit);
    SendMessageW(edit, EM_EXLIMITTEXT, 0, kTextLimit);
    HWND refresh = Child(w, 0, L"BUTTON", TR_TranslateDevText(L"Refresh"), BS_PUSHBUTTON | WS_TABSTOP, kRefresh);
    HWND autoRefresh = Child(w, 0, L"BUTTON", TR_TranslateDevText(L"Auto refresh"),
                             BS_AUTOCHECKBOX | BS_PUSHLIKE | WS_TABSTOP, kAuto);
    EnableWindow(autoRefresh, FALSE);
    Child(w, 0, L"BUTTON", TR_TranslateDevText(L"Save to file"), BS_PUSHBUTTON | WS_TABSTOP, kSave);
    Child(w, 0, L"BUTTON", TR_TranslateDevText(L"Close"), BS_PUSHBUTTON | WS_TABSTOP, IDCANCEL);
    LayOut(w);
    SetFocus(refresh);
    RECT desk{}, rc{};
    GetWindowRect(GetDesktopWindow(), &desk);
    GetWindowRect(w, &rc);
    SetWindowPos(w, nullptr, desk.right - (rc.right - rc.left) - 10, 25, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

void Render(HWND w, ReportWindow* r) {
    NVDM7State* s = NVDM7_State(r->dev);
    StrBufW* buf = UTL_CreateStrBufW(nullptr);
    r->busy = 0;
    if (!buf) return;
    if (s && NVDM7_BuildReport(r->dev, buf, s->storedRecords) && buf->text) SetDlgItemTextW(w, kEdit, buf->text);
    UTL_FreeStrBufW(buf);
}

void PostPart(HWND w, ReportWindow* r) {
    if (!DEV_PostRead(r->dev, r->dev->ops.OpRead, NVDM7_CRR_PART, w, RPTM_PARTDONE)) Render(w, r);
}

void Save(HWND w, DeviceContext* dev) {
    wchar_t items[4][DEV_ID_LEN] = {};
    DRV_CopyIdFields(dev, items[0], items[1], items[2], items[3]);
    wchar_t proposed[MAX_PATH];
    PLT_swprintf(proposed, MAX_PATH, L"%s_%s_report.rtf", items[0], items[3]);
    UTL_FixFileName(proposed);
    const ProgramSettings* settings = SET_GetCurrent();
    wchar_t* path = nullptr;
    if (!FDLG_ShowSaveDialog(nullptr, w, nullptr, settings ? settings->Data : L"", proposed, IDS_FILTER_RTF,
                             nullptr, &path))
        return;
    const int failed = NVDM7_SaveReport(dev, path);
    std::free(path);
    if (failed)
        DEV_MessageBox(w, TR_GetTextW(L"File not saved!"), TR_GetTextW(L"Error"), L"VIVO7000_report",
                       MB_OK | MB_ICONERROR);
}

}  // namespace

INT_PTR NVDM7_ReportWndProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    ReportWindow* r = StateOf(w);
    switch (message) {
        case WM_INITDIALOG: {
            auto* dev = reinterpret_cast<DeviceContext*>(lParam);
            r = dev && dev->params ? new (std::nothrow) ReportWindow{dev, 0} : nullptr;
            if (!r) {
                EndDialog(w, -1);
                return FALSE;
            }
            SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(r));
            Create(w);
            SendMessageW(w, RPTM_PARTDONE, 0, 0);
            ShowWindow(w, SW_HIDE);
            return FALSE;
        }
        case WM_DESTROY:
            SetWindowLongPtrW(w, GWLP_USERDATA, 0);
            delete r;
            return FALSE;
        default: break;
    }
    if (!r) return FALSE;
    switch (message) {
        case RPTM_REFRESH: {
            if (r->busy) return TRUE;
            r->busy = 1;
            if (NVDM7State* s = NVDM7_State(r->dev)) s->reportPart = 0;
            PostPart(w, r);
            return TRUE;
        }
        case RPTM_PARTDONE: {
            // A part that failed ends the refresh too: its index would stay
            // and the same read be posted again for as long as the unit is
            // silent.
            const NVDM7State* s = NVDM7_State(r->dev);
            const uint32_t part = s ? s->reportPart : 0;
            if (part == 0 || part > kLastPart || lParam != 0)
                SendMessageW(w, RPTM_RENDER, 0, 0);
            else
                PostPart(w, r);
            return TRUE;
        }
        case RPTM_RENDER: Render(w, r); return TRUE;
        case DUIM_UPDATECONTROL: SetWindowLongPtrW(w, DWLP_MSGRESULT, 1); return TRUE;
        case WM_SIZE: LayOut(w); return TRUE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case kRefresh: SendMessageW(w, RPTM_REFRESH, 0, 0); return TRUE;
                case kSave: Save(w, r->dev); return TRUE;
                case IDCANCEL: ShowWindow(w, SW_HIDE); return TRUE;
                default: return FALSE;
            }
        case WM_CLOSE: ShowWindow(w, SW_HIDE); return TRUE;
        default: return FALSE;
    }
}

#endif
