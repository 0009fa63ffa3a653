// What the common dialogs (cdlg_*.cpp) share. Private to platform/gui.
#pragma once

#include <QString>

#include <string>

#include "platform/gui/commdlg.h"

class QWidget;

namespace plt_cdlg {

// The extended error CommDlgExtendedError reports on this thread.
void SetError(DWORD error);
// The top-level widget of the owner window, the parent of the dialog.
QWidget* OwnerWidget(HWND owner);
// Dialogs need the GUI thread; FALSE (CDERR_DIALOGFAILURE) elsewhere.
bool ReadyForDialog();
inline QString ToQ(LPCWSTR s) { return s ? QString::fromWCharArray(s) : QString(); }
inline std::wstring ToW(const QString& s) { return s.toStdWString(); }

}  // namespace plt_cdlg
