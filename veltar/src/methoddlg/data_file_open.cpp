/*
 * Shows the open dialog for a data file, remembers its folder for the next call and optionally
 * reads the file into a record.
 */
#include "methoddlg/data_file_open.h"

#include <cwchar>

#include "foundation/str_util.h"
#include "foundation/ui/file_dialogs.h"
#include "model/data_file.h"
#include "model/measured_data.h"
#include "veltar/resources/resource.h"

namespace {

// The folder of the last file chosen, for the next opening; UI thread only.
wchar_t g_lastFolder[MAX_PATH];

}  // namespace

int DFL_OpenDataFileDlg(HINSTANCE instance, HWND owner, MeasData* record, wchar_t* path, const wchar_t* initialFolder) {
    if (!path) return 0;
    int filter = 0;
    wchar_t chosen[MAX_PATH] = {};
    const wchar_t* folder = g_lastFolder[0] ? g_lastFolder : initialFolder;
    if (!FDLG_ShowOpenDialog(instance, owner, nullptr, folder, path, IDS_FILTER_DATA, &filter, chosen)) return 0;
    UTL_CopyTextW(path, MAX_PATH, chosen);
    UTL_CopyTextW(g_lastFolder, MAX_PATH, chosen);
    // Cuts after the last slash: "/data/run1.ch" leaves "/data/". The folder is kept even if
    // reading the record fails below.
    if (wchar_t* slash = std::wcsrchr(g_lastFolder, L'/')) slash[1] = 0;
    if (record && CH_ReadFile(path, record) != 0) return 0;
    return 1;
}
