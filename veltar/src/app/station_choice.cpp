// The station dialog and lock, the command line, the user's folders,
// dropped files and the window title.
#include "app/station_choice.h"

#include <climits>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string>

#include "app/app_globals.h"
#include "app/main_window.h"
#include "datawin/data_window.h"
#include "foundation/item_list.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/translate_ui.h"
#include "model/station_commands.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"
#include "platform/core/plt_process.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"
#include "runtime/settings.h"
#include "../../resources/resource.h"

namespace {

// The window class name followed by the number gives each station its own lock. Locking and
// probing must both build the name here, or the probe would miss a held station.
std::wstring LockName(long station) { return PLT_FormatW(L"%s%ld", APP_MAIN_CLASS, station); }

}  // namespace

HANDLE APP_LockStation(long station) {
    const int fd = PLT_TakeNamedLock(LockName(station).c_str());
    // The handle carries the descriptor + 1 so that descriptor 0 is not null.
    return fd < 0 ? nullptr : reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd) + 1);
}

void APP_UnlockStation(HANDLE lock) {
    // Takes off the 1 that APP_LockStation added: handle 1 stands for descriptor 0.
    if (lock) PLT_ReleaseNamedLock(static_cast<int>(reinterpret_cast<intptr_t>(lock) - 1));
}

// Probes by really taking the lock. The answer can be out of date as soon as it is returned, so a
// caller that wants the station must still get it through APP_LockStation. Any failure to take the
// lock counts as not free.
int APP_IsStationFree(long station) {
    const int fd = PLT_TakeNamedLock(LockName(station).c_str());
    if (fd < 0) return 0;
    PLT_ReleaseNamedLock(fd);
    return 1;
}

// The StationRecord behind lParam is input and output: count limits the stations offered, and
// current is written only when a choice is confirmed. The dialog keeps the pointer, not a copy, so
// the record must outlive it.
INT_PTR CALLBACK APP_StationDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG: {
        auto* record = reinterpret_cast<StationRecord*>(lParam);
        if (!record) {
            EndDialog(dialog, -1);
            return TRUE;
        }
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        TR_TranslateDialog(dialog);
        SetWindowTextW(dialog, TR_GetTextW(L"Select station"));
        HWND combo = GetDlgItem(dialog, IDC_STATION_COMBO);
        SendMessageW(combo, CB_RESETCONTENT, 0, 0);
        int items = 0;
        // A larger count in the record is cut to SET_STATION_COUNT, so the loop never probes
        // beyond that number.
        const uint32_t count = record->count > SET_STATION_COUNT ? SET_STATION_COUNT : record->count;
        for (uint32_t i = 1; i <= count; ++i) {
            // Held stations get no row, so the row index is not the station number: with station 1
            // held, row 0 stands for station 2. The item data carries the real number.
            if (!APP_IsStationFree(static_cast<long>(i))) continue;
            const std::wstring text = PLT_FormatW(L"%s %ld", TR_GetTextW(L"Station"), static_cast<long>(i));
            const LRESULT at = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
            // Uses the index that CB_ADDSTRING returned, which stays right even where the combo
            // box sorts its rows.
            SendMessageW(combo, CB_SETITEMDATA, at, static_cast<LPARAM>(i));
            ++items;
        }
        // With nothing to choose the dialog ends with 0 and leaves current as it was, so 0 alone
        // does not prove that a choice was made.
        if (items == 0) {
            EndDialog(dialog, 0);
            return TRUE;
        }
        SendMessageW(combo, CB_SETCURSEL, 0, 0);
        SendMessageW(dialog, DM_SETDEFID, IDC_STATION_OK, 0);
        UTL_CenterOnMonitor(dialog);
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDC_STATION_OK || LOWORD(wParam) == IDOK) {
            HWND combo = GetDlgItem(dialog, IDC_STATION_COMBO);
            const LRESULT sel = SendMessageW(combo, CB_GETCURSEL, 0, 0);
            // Without a selected row the dialog stays open and the record is not touched.
            if (sel < 0) return TRUE;
            auto* record = reinterpret_cast<StationRecord*>(GetWindowLongPtrW(dialog, DWLP_USER));
            record->current = static_cast<uint32_t>(SendMessageW(combo, CB_GETITEMDATA, sel, 0));
            EndDialog(dialog, 0);
        } else if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, -1);
        }
        return TRUE;
    case WM_CLOSE: EndDialog(dialog, -1); return TRUE;
    case WM_HELP: UTL_ShowContextHelp(g_settings.ProgramFolder, L"veltar_en.chm", 14200); return TRUE;
    }
    return FALSE;
}

int APP_GetAppDataFolder(wchar_t* out, int capacity) {
    if (!out) return ERROR_INVALID_HANDLE;
    const std::wstring folder = PLT_GetAppDataDir();
    if (folder.empty()) return ERROR_FILE_NOT_FOUND;
    // The capacity includes the terminator: with 260, a folder of 259 characters fits and one of
    // 260 gives ERROR_MORE_DATA.
    if (folder.size() >= static_cast<size_t>(capacity)) return ERROR_MORE_DATA;
    UTL_CopyTextW(out, static_cast<size_t>(capacity), folder.c_str());
    return 0;
}

int APP_GetHomeFolder(wchar_t* out, int capacity) {
    if (!out) return ERROR_INVALID_HANDLE;
    const char* home = std::getenv("HOME");
    // An unset HOME and an empty one are the same error; the size rule is that of
    // APP_GetAppDataFolder.
    if (!home || !*home) return ERROR_FILE_NOT_FOUND;
    const std::wstring folder = PLT_Utf8ToWide(home);
    if (folder.size() >= static_cast<size_t>(capacity)) return ERROR_MORE_DATA;
    UTL_CopyTextW(out, static_cast<size_t>(capacity), folder.c_str());
    return 0;
}

int APP_DroppedFileProc(const wchar_t* path, int length, LPARAM value, LPARAM) {
    // The length must be that of the path without its terminator, as the extension is found by
    // counting back from the end. Three characters or fewer could hold nothing but ".ch" itself.
    if (!path || length <= 3) return 0;
    // Extensions match without regard to case, as on the file systems the names come from.
    if (wcscasecmp(path + length - 3, L".ch") == 0) {
        APP_MakeHiddenWindows();
        if (g_hwndDataWnd) SendMessageW(g_hwndDataWnd, DWM_ADDDATA, 0x101, reinterpret_cast<LPARAM>(path));
        return 1;
    }
    if (length > 4 && wcscasecmp(path + length - 4, L".mxl") == 0) {
        // WM_COMMAND has no room for the path, so it travels in this global. SendMessageW returns
        // only after the command was handled; the borrowed pointer is valid until then and is
        // cleared straight after.
        g_pendingMethodPath = path;
        SendMessageW(reinterpret_cast<HWND>(value), WM_COMMAND, MAKEWPARAM(IDM_METHOD_LOAD, 30), 0);
        g_pendingMethodPath = nullptr;
        return 1;
    }
    return 0;
}

// Builds the title from left to right, each part appended to the text so far. For an unnamed
// station 2 and a changed method without a path, the part after the version reads " - Station 2 -
// noname*"; a current user's name follows in brackets.
void APP_SetWindowTitle(HWND window, ProgramSettings* settings, MethodRecord* method, UserDb* users) {
    if (!window || !settings) return;
    std::wstring title = PLT_FormatW(L"%s v%s", APP_PRODUCT_NAME, APP_VERSION_TEXT);
    const wchar_t* name = SET_GetStationName(settings);
    if (name && *name)
        title = PLT_FormatW(L"%s - %s", title.c_str(), name);
    else
        title = PLT_FormatW(L"%s - %s %ld", title.c_str(), TR_GetTextW(L"Station"), static_cast<long>(settings->Default));
    if (method)
        title = PLT_FormatW(L"%s - %s%s", title.c_str(), method->path[0] ? method->path : TR_GetTextW(L"noname"),
                            method->modified ? L"*" : L"");
    if (users && users->current) title = PLT_FormatW(L"%s (%s)", title.c_str(), users->current->name);
    SetWindowTextW(window, title.c_str());
}
