// The data window "Measured Data": the open measured-data records, one tab
// per file above the graph, one tab per plot below it, the information pages
// on the right and a status bar. The main window creates it once, hidden,
// and reaches it through the messages of data_window_messages.h.
// User-interface thread only.
#pragma once

#include "datawin/data_files.h"  // the data-file operations the main window calls
#include "datawin/data_window_messages.h"
#include "platform/core/winuser.h"

struct DataSet;
struct MeasData;
struct ProgramSettings;

#define IDD_DATAWINDOW 1000

// Children of the data window.
#define IDC_DW_FILETABS 541
#define IDC_DW_PLOTTABS 542
#define IDC_DW_GRAPH 525
#define IDC_DW_STATUS 540

// Menu commands the window handles.
#define IDM_FILE_LOAD 10011
#define IDM_FILE_SAVEAS 10012
#define IDM_FILE_CLOSE 10013
#define IDM_FILE_CLOSEALL 10014
#define IDM_FILE_IMPORT 10016
#define IDM_FILE_EXPORT 10017
#define IDM_FILE_INFO 10020
#define IDM_FILE_NOTE 10021
#define IDM_FILE_EDIT 10022
#define IDM_DW_PRINT 10025
#define IDM_DW_PAGESETUP 10026
#define IDM_DW_HIDE 10303
#define IDM_DW_REFRESHGRAPH 11011
#define IDM_DW_PLOTSSELECTION 11014
#define IDM_DW_SHOWALL 11015
#define IDM_DW_RESETORIGIN 11018
#define IDM_DW_HIDEMENU 12005
#define IDM_DW_SAVEEMF 11050

// The open records of the data window (empty while it does not exist).
extern DataSet g_openDataFiles;

INT_PTR CALLBACK DW_MeasuredDataDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
// Creates the modeless data window (no owner), hidden.
HWND DW_CreateDataWindow(HINSTANCE instance);
// The page set-up of printed reports, shared by the data and station windows:
// the dialog starts from the settings' four margins (1/100 mm) and
// orientation, and OK stores both back. 1 on OK; 0 on Cancel or without
// settings.
int DW_PageSetup(HWND owner, ProgramSettings* settings);
