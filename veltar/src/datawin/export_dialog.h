// Export of the current record into one of nine file types and import of
// text and CSV files as a new record: the file dialogs, the "Export data"
// options dialog in the variant of the chosen type, the writer call and its
// report. The caller checks the export and import rights. User-interface
// thread only; the folder and the file-type index are remembered for the
// program's run.
#pragma once

#include "platform/gui/winuser_dlg.h"

struct DataSet;
struct MeasData;

// The export command: 1 when written, 0 on cancel, error or a null record.
int DEXP_ExportData(HINSTANCE instance, HWND owner, MeasData* md);
// The import command: 1 when a record was added, the reader's error code
// after a failed file, 0 on cancel or a null set.
int DEXP_ImportData(HINSTANCE instance, HWND owner, DataSet* set);

// The options dialog's variants on template 2311, each given the record;
// 1 for OK, 0 for Cancel.
INT_PTR CALLBACK DEXP_TxtDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK DEXP_SimpleTxtDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK DEXP_CswTxtDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK DEXP_CswRawDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK DEXP_AiaDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK DEXP_ChrDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);

// For tests: the remembered folder and file-type index back to their start.
void DEXP_ResetRemembered();
