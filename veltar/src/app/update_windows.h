// The window side of the update check: the wait of a manual check, the
// new-version message and the download page opened in the desktop's browser.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gui/winuser_dlg.h"

#define IDC_UPD_DOWNLOAD 6
#define IDC_UPD_NONOTIFY 7

// Opens the software page (https only) with the desktop's handler. 1 when
// it was handed over, 0 when not.
int UPD_OpenDownloadPage();
// Dialog 3099: lParam the packed version. Ends with 6 (Download), 7 (Don't
// notify me) or 2 (Cancel, closing).
INT_PTR CALLBACK UPD_NewVersionDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
// The "Please, wait..." dialog of a manual check (template 2032): runs the
// check and ends with the packed version found (0 when the page had none),
// 0 when the user closed it, -1 after an error or 20 s without an answer.
INT_PTR CALLBACK UPD_WaitDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
// The message the running check answers the wait dialog with.
#define UPD_WAITM_RESULT (WM_USER + 5)
// The text of the dialog for a packed version.
std::wstring UPD_NewVersionText(uint32_t version);
// The main window's answer to a finished automatic check: the result is
// kept, and a newer version is offered. The dialog's answer, 0 when none was shown.
int APP_UpdateResult(uint32_t version, int result);
