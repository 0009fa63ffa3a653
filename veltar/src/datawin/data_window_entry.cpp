// A small data window: it keeps the measured-data records it is handed and
// lists their files. Loading, saving, exporting and the graphs come with the
// full data window.
#include "datawin/data_window_entry.h"

#include <memory>
#include <string>
#include <vector>

#include "foundation/translate.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/translate_ui.h"
#include "model/data_file.h"
#include "model/measured_data.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"

namespace {

// Keeps one process-wide list of measured-data records and shows their paths in a list box that
// fills the dialog. Records arrive through DWM_ADDDATA, either taken over from the sender's
// structure or read from a file, and the list box is then rebuilt from the list. Closing only
// hides the window, so the records stay until WM_DESTROY frees them.
#define IDC_DW_LIST 100

struct Record {
    std::unique_ptr<MeasData> data;
    std::wstring path;
};
std::vector<Record>& Records() {
    static std::vector<Record> records;
    return records;
}

void Refill(HWND dialog) {
    HWND list = GetDlgItem(dialog, IDC_DW_LIST);
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    for (const Record& r : Records())
        SendMessageW(list, LB_ADDSTRING, 0,
                     reinterpret_cast<LPARAM>(r.path.empty() ? TR_GetTextW(L"noname") : r.path.c_str()));
}

void Take(MeasData* source) {
    Record r;
    r.data = std::make_unique<MeasData>();
    *r.data = *source;  // the record's storage moves over; the sender starts afresh
    r.path = source->path;
    // Must follow the copy and the path: from here on the list alone answers for the storage,
    // which FreeAll releases.
    CH_Init(source);
    Records().push_back(std::move(r));
}

int Open(const wchar_t* path) {
    // A path already in the list counts as success and adds no second record. The comparison is
    // exact, letter case included.
    for (const Record& r : Records())
        if (r.path == path) return 0;
    auto data = std::make_unique<MeasData>();
    CH_Init(data.get());
    const int rc = CH_ReadFile(path, data.get());
    if (rc != 0) {
        // CH_Free releases what a partial read left behind; the unique_ptr then deletes the
        // structure itself, and the list stays unchanged.
        CH_Free(data.get());
        return rc;
    }
    Records().push_back(Record{std::move(data), path});
    return 0;
}

void FreeAll() {
    // The contents go first, because clear() deletes the structures that point to them.
    for (Record& r : Records()) CH_Free(r.data.get());
    Records().clear();
}

}  // namespace

INT_PTR CALLBACK DW_MeasuredDataDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG: {
        SetWindowTextW(dialog, TR_GetTextW(L"Measured data"));
        RECT r{};
        GetClientRect(dialog, &r);
        CreateWindowExW(WS_EX_CLIENTEDGE, L"ListBox", L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_NOINTEGRALHEIGHT,
                        0, 0, r.right, r.bottom, dialog, reinterpret_cast<HMENU>(IDC_DW_LIST), nullptr, nullptr);
        return TRUE;
    }
    case WM_SIZE:
        MoveWindow(GetDlgItem(dialog, IDC_DW_LIST), 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
        return TRUE;
    case DWM_ADDDATA: {
        int rc = 0;
        // The low byte picks the action and 0x100 is tested apart from it: 0x101 opens a file and
        // also shows the window.
        if ((wParam & 0xFF) == 0 && lParam)
            Take(reinterpret_cast<MeasData*>(lParam));
        else if ((wParam & 0xFF) == 1 && lParam)
            rc = Open(reinterpret_cast<const wchar_t*>(lParam));
        Refill(dialog);
        if (rc) DFL_ShowLoadErrorIfAny(dialog, rc, reinterpret_cast<const wchar_t*>(lParam), 0);
        if (wParam & 0x100) {
            SetWindowPos(dialog, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
        }
        // A dialog procedure's return value only says that the message was handled; the sender
        // reads its result from here. It is set last because messages sent in between could
        // overwrite it.
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, rc);
        return TRUE;
    }
    case DWM_REFRESH:
        Refill(dialog);
        return TRUE;
    case DWM_COUNTUNSAVED: {
        LONG_PTR n = 0;
        for (const Record& r : Records()) n += r.data->modified ? 1 : 0;
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, n);
        return TRUE;
    }
    case WM_CLOSE:
        ShowWindow(dialog, SW_HIDE);
        return TRUE;
    case WM_DESTROY:
        FreeAll();
        return TRUE;
    }
    return FALSE;
}

HWND DW_CreateDataWindow(HINSTANCE instance) {
    return UTL_CreateDialogTemplate(instance, nullptr, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME,
                                    TR_GetTextW(L"Measured data"), 20, 20, 300, 180, DW_MeasuredDataDlgProc, 0);
}

