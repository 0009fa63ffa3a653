// The main graph's metafile picture (see graph_picture.h).
#include "app/graph_picture.h"

#include <cstdlib>
#include <string>

#include "app/app_globals.h"
#include "app/main_layout.h"
#include "app/run_control.h"
#include "datawin/plot_helpers.h"
#include "foundation/paths.h"
#include "foundation/translate.h"
#include "foundation/ui/file_dialogs.h"
#include "model/analysis_settings.h"
#include "model/audit_trail.h"
#include "model/measured_data.h"
#include "model/sequence.h"
#include "runtime/process_log.h"
#include "../../resources/resource.h"

namespace {

// A picture that could not be written (a full disk, a folder that refuses
// it) goes into the process log with the save's error; the callers tell
// the trail or the user. error: the save's system error, 0 when it left none.
int SaveLogged(HWND graph, const wchar_t* path, DWORD* error = nullptr) {
    SetLastError(0);
    if (PSEL_SaveGraphEmf(graph, path) == 1) return 1;
    const DWORD why = GetLastError();
    if (error) *error = why;
    PLOG_Printf(nullptr, L"VELTAR", L"graph picture not saved", L"%s (error %lu)", path,
                static_cast<unsigned long>(why));
    return 0;
}

}  // namespace

int APP_SaveGraphPicture(HWND mainWindow, WPARAM wParam) {
    HWND graph = GetDlgItem(mainWindow, IDC_GRAPH);
    if (!graph) return 0;
    if (HIWORD(wParam) >= 6) {
        APP_FillRunInfo();
        wchar_t folder[MAX_PATH];
        APP_MethodDataFolder(folder);
        wchar_t path[MAX_PATH];
        if (ANL_MakeDataPath(folder, L"%X_%i_%c_%t", L".emf", static_cast<int32_t>(g_runInfo.V),
                             static_cast<int32_t>(g_runInfo.I), static_cast<int32_t>(g_runInfo.N),
                             static_cast<int32_t>(g_settings.Default), g_analysisCounter,
                             static_cast<int32_t>(g_runData.analysis.MaxRuns), nullptr, g_method.info.name,
                             g_runInfo.sampleId, g_runData.analysis.Analyst, g_deviceNames, path) != 1)
            return 0;
        UTL_CreateDirTree(folder);
        // The control program's request has nobody to tell, and the run goes
        // on: the trail keeps the picture that is missing, as the process
        // log is off unless the user switched it on.
        const int written = SaveLogged(graph, path);
        if (!written)
            AUD_LogF(AUDAREA_SYSTEM, AUDOP_ANALYSIS, AUDSEV_WARNING, nullptr, L"Error exporting file %s.", path);
        return written;
    }
    wchar_t* chosen = nullptr;
    if (!FDLG_ShowSaveDialog(g_hInstance, mainWindow, nullptr, g_settings.Data, g_method.analysis.SampleID,
                             IDS_FILTER_EMF, nullptr, &chosen) ||
        !chosen)
        return 0;
    // The user who chose the file is told as well: a picture taken for saved
    // is looked for later and is not there.
    // The system's reason below, where the save left one.
    DWORD error = 0;
    const int written = SaveLogged(graph, chosen, &error);
    const std::wstring reason = TR_SystemReason(error);
    if (!written && reason.empty())
        AUD_MessageBoxF(mainWindow, L"Error exporting file %s.", nullptr, nullptr, MB_OK | MB_ICONERROR, chosen);
    else if (!written)
        AUD_MessageBoxF(mainWindow, L"Error exporting file %s.\n%s", nullptr, nullptr, MB_OK | MB_ICONERROR, chosen,
                        reason.c_str());
    std::free(chosen);
    return written;
}
