// Until the method settings dialog exists, opening it tells the user so and
// leaves the method unchanged.
#include "methoddlg/method_dialog_entry.h"

#include "foundation/translate.h"
#include "platform/gui/winuser_dlg.h"

INT_PTR CALLBACK MDL_MethodDlgProc(HWND dialog, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_INITDIALOG) {
        MessageBoxW(dialog, TR_GetTextW(L"The method settings dialog is not available yet."),
                    TR_GetTextW(L"Method"), MB_ICONINFORMATION);
        EndDialog(dialog, 0);
        return TRUE;
    }
    return FALSE;
}

INT_PTR MDL_ShowMethodDialog(HINSTANCE, HWND owner, void*) {
    MessageBoxW(owner, TR_GetTextW(L"The method settings dialog is not available yet."), TR_GetTextW(L"Method"),
                MB_ICONINFORMATION);
    return 0;
}
