// The data window's modal dialogs on a measured-data record: "Make a note",
// "Data information" (a full report that can be copied to the clipboard),
// "Offset data edit", "Graph settings" and "Offset and scale settings".
// Each keeps its state in process-wide variables: one instance at a time.
// User-interface thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gui/winuser_dlg.h"
#include "veltar/resources/datawin_res.h"

struct MeasData;
struct StrBufW;

// "Offset data edit": filled by the caller, the offset and flag written back
// on OK.
struct OffsetDlgData {
    StrBufW* info;
    double offset;     // minutes
    uint32_t addMark;
};

// "Graph settings" takes a heap block {record, graph} that it frees at start.
struct GraphSettingsArgs {
    MeasData* md;
    HWND graph;
};

INT_PTR CALLBACK DW_NoteDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK DW_DataInfoDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK DW_OffsetDataDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK DW_GraphSettingsDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK DW_OffsetScaleDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);

// The "Data information" report of a record.
std::wstring DW_BuildDataInfoText(const MeasData* md);
// The graph "Offset and scale settings" applies to (the data window's).
void DW_SetScaleGraph(HWND graph);
