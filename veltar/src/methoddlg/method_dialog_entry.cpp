#include "methoddlg/method_dialog_entry.h"

INT_PTR MDL_ShowMethodDialog(HINSTANCE, HWND owner, void* method) {
    // The templates are the program's own, registered under its module.
    return MDL_RunMethodDialog(owner, static_cast<MethodRecord*>(method));
}
