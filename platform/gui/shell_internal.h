// Shared by the shell sources. Private to platform/gui.
#pragma once

#include <functional>
#include <string>

#include "platform/gui/shell.h"

namespace plt_shell {

constexpr int kShellOk = 42;  // any answer above 32 means success

// Hands a local path or a URL to the desktop's default handler (xdg-open
// found on PATH, started with an argument list). False when there is no
// handler or it could not be started. With failed given (user-interface
// thread only), failed runs later, on that thread, when the handler ends
// unsuccessfully (no browser or viewer for the target).
bool OpenWithDesktop(const std::wstring& target, std::function<void()> failed = {});
// Whether a ShellExecuteW file names the help viewer ("hh.exe", "hh").
bool IsHelpViewer(const std::wstring& file);
// Runs a help-viewer command line ("-mapid 14500 ms-its:x.chm"); a page
// that cannot be shown is reported in a message box owned by owner.
int RunHelpViewer(HWND owner, const std::wstring& parameters);
// PLT_ShowHelpPage with the owner of that report.
int ShowHelpPage(HWND owner, LPCWSTR helpFile, DWORD mapId, LPCWSTR topic);

}  // namespace plt_shell
