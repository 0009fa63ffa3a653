// The program settings dialog (template 2100): a list of ten pages on the
// left, the selected page on the right. "Save" stores every page into the
// live settings record and writes the per-user settings file at once;
// "Cancel" leaves the record untouched. Also the manual update check and
// the helpers the pages share.
#pragma once

#include "platform/gui/winuser_dlg.h"

struct ProgramSettings;

// The private messages every page answers. SDLGM_STORE's lParam points to an
// int that a page sets to non-zero to refuse the save.
#define SDLGM_LOAD (WM_USER + 15)
#define SDLGM_STORE (WM_USER + 16)
// Network page: the period list follows the check box.
#define SDLGM_ENABLE (WM_USER + 50)
// Fonts page: wParam = list position << 16 | preview 0..2, lParam the preview.
#define SDLGM_PREVIEW (WM_USER + 110)

#define SDLG_PAGE_COUNT 10
#define SDLG_HELP_TOPIC 14400

// lParam: the settings record. Ends with 1 when the settings were saved,
// 0 when cancelled or closed.
INT_PTR CALLBACK SDLG_SettingsDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);

// The manual update check behind the "Please, wait..." dialog: 1 when a
// newer version was offered, 0 when none is newer, -1 after a connection
// error or when the user stopped the wait.
int SDLG_CheckForUpdate(HINSTANCE instance, HWND owner);

// The shell's "open" of the program folder's "setup.ini" and of the per-user
// settings file. 1 when handed over, 0 when not, -1 for a null record.
int SDLG_OpenGlobalIni(const ProgramSettings* settings);
int SDLG_OpenUserIni(const ProgramSettings* settings);

// The folder browser titled "Select directory for <name>", starting at the
// folder in the page's edit; the choice is written into the edit. 1 when a
// folder was chosen, 0 when not.
int SDLG_BrowseDirectory(HWND page, int edit, const wchar_t* name);
