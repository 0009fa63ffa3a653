// The method settings dialog as the main window opens it.
#pragma once

#include "methoddlg/method_dialog.h"

// Opens the dialog modally on method (a MethodRecord) with the templates of
// instance's program: 0 cancelled, 1 accepted, MDL_RESULT_PREPARE (0x81)
// accepted while the devices are initialised with device settings changed;
// -1 when the dialog cannot be made. The caller hands in the station first
// (MDL_SetStation).
INT_PTR MDL_ShowMethodDialog(HINSTANCE instance, HWND owner, void* method);
