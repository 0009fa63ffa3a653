// The two tab controls of the data window's right column: "Analysis info",
// "Signal info", "Time table" and "Fraction table" above, "Marker table" and
// (for records with fraction marks) "FC view" below; their pages, the
// "Analysis info" page and the mark counting shared with printing.
// User-interface thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gui/commctrl.h"
#include "platform/gui/winuser_dlg.h"

struct MarkRecord;
struct MeasData;
struct ProgramSettings;

#define IDC_DW_INFOTABS 543
#define IDC_DW_MARKTABS 544

int DW_BuildInfoTabs(HWND tabs, MeasData* md, int rememberedPage);
int DW_BuildMarkTabs(HWND tabs, MeasData* md, int rememberedPage);
int DW_DestroyTabPages(HWND tabs);
int DW_FitTabPages(HWND tabs);
int DW_ShowTabPage(HWND tabs, int index);
int DW_InvalidateTabPage(HWND tabs);
int DW_RefreshTabPages(HWND tabs);
// The tab under a screen point, -1 when none.
int DW_HitTestTab(HWND tabs, POINT screen);
// Manual, external, fraction (start and next) and recycle (start and next)
// marks; every out pointer may be null. 1.
int DW_CountMarksByKind(uint32_t count, const MarkRecord* marks, int* manual, int* external, int* fraction,
                        int* recycle);
// The marker table filled from the record (option word: wide layout). 6
// for a missing table or record.
int DW_FillMarkTable(HWND table, const MeasData* md, uint32_t options);
// The "Analysis info" text.
std::wstring DW_BuildAnalysisInfoText(const MeasData* md, const ProgramSettings* settings);
// The text as the page's edit shows it: a value wider than the room right of
// the value column is cut at spaces onto lines that start at that column
// (" \t"), since the edit's own wrapping would put the rest under the labels.
std::wstring DW_HangInfoValues(HWND edit, const std::wstring& text);
INT_PTR CALLBACK DW_AnalysisInfoPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam);
