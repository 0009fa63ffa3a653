// The method settings dialog as the main window opens it.
#pragma once

#include "platform/core/winuser.h"

#define IDD_METHOD 2000
#define MDL_RESULT_PREPARE 0x80  // the caller is asked to prepare the devices

// Dialog procedure of the method dialog; parameter the MethodRecord, opened
// on its setup page. Non-zero result: the method was changed.
INT_PTR CALLBACK MDL_MethodDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
// Opens the dialog modally for the method: the dialog's result.
INT_PTR MDL_ShowMethodDialog(HINSTANCE instance, HWND owner, void* method);
