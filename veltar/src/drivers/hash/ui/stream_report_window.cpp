/*
 * Creates, arranges, fills and saves a report window without keeping state: the controls are found
 * by their fixed ids in the window passed in. HASH_CreateReportControls comes first, since the
 * layout and the display address those ids. The document goes from the item list through the
 * caller's builder into a temporary buffer and on to the edit. Saving bypasses the edit: the
 * caller's function gets only the device and the chosen path.
 */
#include "drivers/hash/ui/stream_report_window.h"

#if VELTAR_DRIVER_PAGES

#include <cstdlib>

#include "devices/device_context.h"
#include "devices/device_messages.h"
#include "devices/ui/device_ui.h"
#include "drivers/common/drv_describe.h"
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

constexpr int kButtonW = 100, kButtonH = 20;
// 128 * 1024 characters, passed to the edit in EM_EXLIMITTEXT's lParam.
constexpr uint32_t kTextLimit = 131072;

// Each control starts at 0, 0 with a button's size; HASH_LayOutReport gives it its real place.
HWND Child(HWND parent, DWORD exStyle, const wchar_t* cls, const wchar_t* text, DWORD style, int id) {
    return UTL_CreateChildControl(parent, exStyle, cls, text, style, 0, 0, kButtonW, kButtonH, id);
}

}  // namespace

void HASH_LayOutReport(HWND w) {
    RECT rc{};
    GetClientRect(w, &rc);
    const int cx = rc.right - rc.left, cy = rc.bottom - rc.top;
    // A client height of 300 leaves 280 for the edit; one of 15 gives 0 instead of a negative
    // height.
    const int bottom = cy > kButtonH ? cy - kButtonH : 0;
    MoveWindow(GetDlgItem(w, HASH_REPORT_EDIT), 0, 0, cx, bottom, TRUE);
    const int ids[] = {HASH_REPORT_REFRESH, HASH_REPORT_AUTO, HASH_REPORT_SAVE};
    for (int i = 0; i < 3; ++i) MoveWindow(GetDlgItem(w, ids[i]), i * kButtonW, bottom, kButtonW, kButtonH, TRUE);
    // "Close" follows the right edge, while the other three stay at 0, 100 and 200 from the left.
    MoveWindow(GetDlgItem(w, IDCANCEL), cx - kButtonW, bottom, kButtonW, kButtonH, TRUE);
}

void HASH_CreateReportControls(HWND w) {
    // The class has to be registered before a control of it can be created.
    PLT_RegisterRichEditClass();
    HWND edit = Child(w, WS_EX_CLIENTEDGE, L"Richedit", L"",
                      WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_AUTOHSCROLL | ES_AUTOVSCROLL, HASH_REPORT_EDIT);
    UTL_SetReadOnlyEdit(edit);
    SendMessageW(edit, EM_EXLIMITTEXT, 0, kTextLimit);
    HWND refresh =
        Child(w, 0, L"BUTTON", TR_TranslateDevText(L"Refresh"), BS_PUSHBUTTON | WS_TABSTOP, HASH_REPORT_REFRESH);
    EnableWindow(Child(w, 0, L"BUTTON", TR_TranslateDevText(L"Auto refresh"),
                       BS_AUTOCHECKBOX | BS_PUSHLIKE | WS_TABSTOP, HASH_REPORT_AUTO),
                 FALSE);
    Child(w, 0, L"BUTTON", TR_TranslateDevText(L"Save to file"), BS_PUSHBUTTON | WS_TABSTOP, HASH_REPORT_SAVE);
    Child(w, 0, L"BUTTON", TR_TranslateDevText(L"Close"), BS_PUSHBUTTON | WS_TABSTOP, IDCANCEL);
    HASH_LayOutReport(w);
    SetFocus(refresh);
    RECT desk{}, rc{};
    GetWindowRect(GetDesktopWindow(), &desk);
    GetWindowRect(w, &rc);
    // On a desktop 1920 wide a window 400 wide lands at x = 1510, y = 25. SWP_NOSIZE makes the two
    // zeros after them irrelevant.
    SetWindowPos(w, nullptr, desk.right - (rc.right - rc.left) - 10, 25, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

// The builder returns nonzero for success, whereas the save function of HASH_SaveReportAs returns
// nonzero for failure. When nothing is built, the previous text stays in the edit.
void HASH_ShowReport(HWND w, DeviceContext* dev, ItemList* list, int (*build)(DeviceContext*, StrBufW*, ItemList*)) {
    StrBufW* buf = UTL_CreateStrBufW(nullptr);
    if (!buf) return;
    if (list && build(dev, buf, list) && buf->text) SetDlgItemTextW(w, HASH_REPORT_EDIT, buf->text);
    // The edit has its own copy of the text by now, so the buffer can go.
    UTL_FreeStrBufW(buf);
}

void HASH_SaveReportAs(HWND w, DeviceContext* dev, int (*save)(DeviceContext*, const wchar_t*),
                       const wchar_t* helpKey) {
    wchar_t items[4][DEV_ID_LEN] = {};
    DRV_CopyIdFields(dev, items[0], items[1], items[2], items[3]);
    wchar_t proposed[MAX_PATH];
    // A device named LUMA20 with serial number 0012 is proposed as LUMA20_0012_report.rtf.
    PLT_swprintf(proposed, MAX_PATH, L"%s_%s_report.rtf", items[0], items[3]);
    UTL_FixFileName(proposed);
    const ProgramSettings* settings = SET_GetCurrent();
    wchar_t* path = nullptr;
    // When the dialog gives no path, the function ends without a message. Otherwise the path
    // belongs to this function and is released with std::free once save has returned.
    if (!FDLG_ShowSaveDialog(nullptr, w, nullptr, settings ? settings->Data : L"", proposed, IDS_FILTER_RTF,
                             nullptr, &path))
        return;
    const int failed = save(dev, path);
    std::free(path);
    if (failed)
        DEV_MessageBox(w, TR_GetTextW(L"File not saved!"), TR_GetTextW(L"Error"), helpKey, MB_OK | MB_ICONERROR);
}

#endif
