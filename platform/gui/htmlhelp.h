// Context help. The compiled help of Windows is shipped as HTML pages made
// from it when the program is packaged: <program folder>/help/<id>.html for
// every topic id (or help/<language>/ when the help file's name ends in
// "_<language>", e.g. "veltar_en.chm" → help/en/), index.html for the
// contents. Pages open in the desktop's default browser.
#pragma once

#include "platform/gui/winuser_gui.h"

#define HH_DISPLAY_TOPIC 0x0000
#define HH_DISPLAY_TOC 0x0001
#define HH_DISPLAY_INDEX 0x0002
#define HH_HELP_CONTEXT 0x000F
#define HH_CLOSE_ALL 0x0012

// helpFile may carry "::/topic.htm". HH_HELP_CONTEXT: data is the topic id;
// HH_DISPLAY_TOPIC: data is a topic path or 0. Not NULL when the page was
// handed to the browser (which runs on its own: the handle is a stand-in
// window of the platform); NULL when the help or the browser is missing.
// HH_CLOSE_ALL does nothing.
HWND HtmlHelpW(HWND caller, LPCWSTR helpFile, UINT command, DWORD_PTR data);

// The same with the outcome as ShellExecuteW reports it: above 32 when
// shown, 2 when the page or the browser is missing. mapId 0 and no topic:
// the contents page.
int PLT_ShowHelpPage(LPCWSTR helpFile, DWORD mapId, LPCWSTR topic);
