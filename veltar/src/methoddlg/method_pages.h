// The "Info" and "Analysis" pages of the method settings dialog: the
// method's name and description, and its analysis settings (sample,
// analyst, autostop, external start, marks, automatic file names with a
// live example, a token menu for the template and a folder browser).
#pragma once

#include "platform/gui/winuser_dlg.h"

struct AnalysisSettings;

// Rebuilds the example file name of the analysis page.
#define MDLM_UPDATEEXAMPLE (WM_USER + 115)

// Template 2010, lParam = the working copy's NameDescr.
INT_PTR CALLBACK MDL_InfoPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
// Template 2020, lParam = the working copy's AnalysisSettings.
INT_PTR CALLBACK MDL_AnalysisPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);

// Enables the analysis page's controls by its switches.
void MDL_EnableAnalysisControls(HWND page, const AnalysisSettings* settings);
// The template token menu at the top-right corner of the mask edit; its
// command goes to page. 0 for a missing window or edit, else 1.
int MDL_ShowTokenMenu(HWND page, HWND maskEdit);
// The folder browser for the directory edit: the chosen folder goes into
// the edit relative to the program folder. 1 when one was chosen.
int MDL_BrowseFolder(HWND page, HWND edit);
