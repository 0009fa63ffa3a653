// Choosing, opening, saving and closing measured-data files ("*.ch"): the
// open dialog with its preview of the file's properties, the file-name
// proposal from a record, the already-open check, the load-error and
// not-saved questions, dropped files and two shared confirmations. The only
// state is the remembered data folder. User-interface thread only; reading
// and writing block it under the wait cursor.
#pragma once

#include <cstdint>

#include "foundation/ui/file_dialogs.h"  // FDLG_ShowOpenDialog, FDLG_ForEachDroppedFile
#include "datawin/data_window_messages.h"  // DWM_REFRESH
#include "platform/gui/commctrl.h"
#include "platform/gui/commdlg.h"
#include "platform/gui/winuser_dlg.h"

struct AcqView;
struct DataSet;
struct MeasData;
struct MethodRecord;
struct ProgramSettings;

// The open dialog's child template and its controls.
#include "veltar/resources/datawin_res.h"

// The string-table entry of the data-file filter.
#define DFL_FILTER_DATA 2
// Folder and name joined into one path after a multiple selection.
#define DFL_PATH_SEPARATOR L'/'

// 1 when the user answers Yes to "Are you sure to erase all rows?".
int DFL_ConfirmEraseAllRows(HWND owner);

// The load-error box for a CH_ReadFile result. Without ask: a plain box, 0.
// With ask: 1 when the user answers No (stop), 0 for Yes (continue).
int DFL_ShowLoadError(HWND owner, int code, const wchar_t* path, int ask);
int DFL_ShowLoadErrorIfAny(HWND owner, int code, const wchar_t* path, int ask);

// 0 when no record of the set has this path. When one has: 1 without an
// owner; with an owner asks and answers 0 for Yes (open again), 1 for No.
int DFL_AskIfAlreadyOpen(const DataSet* set, const wchar_t* path, HWND owner);
int DFL_IsAlreadyOpen(const DataSet* set, const wchar_t* path, HWND owner);

// Single-selection open dialog with preview. path (260 characters) gives the
// proposed name and receives the choice; with a record the file is read
// into it (load errors shown). 1 when chosen (and read), 0 otherwise.
int DFL_OpenDataFileDlg(HINSTANCE instance, HWND owner, MeasData* md, wchar_t* path,
                        const wchar_t* initialFolder);
// Multi-selection open dialog; every chosen file is read into the set. 1 when
// the dialog ended with OK.
int DFL_OpenDataFiles(HINSTANCE instance, HWND owner, DataSet* set, const wchar_t* initialFolder);
// FDLG_ForEachDroppedFile callback (value = owner, user = DataSet*): reads
// one file into the set; 1 when added.
int DFL_LoadDroppedFile(const wchar_t* path, int length, LPARAM owner, LPARAM set);

// Save-as dialog on the record's own path field; 1 when written.
int DFL_SaveDataFileAs(HINSTANCE instance, HWND owner, MeasData* md, const wchar_t* initialFolder);
// Save-as dialog for the running acquisition; 1 when written.
int DFL_SaveCurrentAs(HINSTANCE instance, HWND owner, const ProgramSettings* settings,
                      const MethodRecord* method, AcqView* view);

// 1 when the record may be closed: NULL, not modified, or the user says OK.
int DFL_ConfirmCloseUnsaved(HWND owner, const MeasData* md);
// "Operation cannot be finished. Too much data!"; the box's answer.
int DFL_ShowTooMuchData(HWND owner);
// Keeps only the first selected item of a list view; 1, 0 for NULL.
int DFL_KeepFirstSelection(HWND listView);

// The hook of the open dialogs (child template 5000).
UINT_PTR CALLBACK DFL_OpenDialogHookProc(HWND hook, UINT msg, WPARAM wParam, LPARAM lParam);
// Fills the preview from the file; 6 without a graph, else 0.
int DFL_PreviewDataFile(const wchar_t* path, int preview, HWND graph, HWND method, HWND sampleId,
                        HWND sampleDescr, HWND injection, HWND analyst, int showAll);

// The file name proposed for a record: its path when it has one, else from
// its sample id (see DFL_ProposeFromSampleId). size in characters.
int DFL_ProposeFileName(const MeasData* md, wchar_t* out, int size);
// A lower-case name from a sample id cut at the first character Windows
// forbids in names, "noname" when that is the first one, and a short
// extension removed.
int DFL_ProposeFromSampleId(const wchar_t* sampleId, wchar_t* out, int size);

// The remembered data folder (empty at start).
const wchar_t* DFL_GetDataFolder();
void DFL_ResetDataFolder();
