// Shared by the shell sources. Private to platform/gui.
#pragma once

#include <string>

#include "platform/gui/shell.h"

namespace plt_shell {

constexpr int kShellOk = 42;  // any answer above 32 means success

// Hands a local path or a URL to the desktop's default handler (xdg-open
// found on PATH, started with an argument list). False when there is no
// handler or it could not be started.
bool OpenWithDesktop(const std::wstring& target);
// Whether a ShellExecuteW file names the help viewer ("hh.exe", "hh").
bool IsHelpViewer(const std::wstring& file);
// Runs a help-viewer command line ("-mapid 14500 ms-its:x.chm").
int RunHelpViewer(const std::wstring& parameters);

}  // namespace plt_shell
