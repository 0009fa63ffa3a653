// The user's own text of a first-generation module: a 20-character
// text the user keeps in the module, edited in a small dialog while the
// device is not in use (the dialog talks to the module on its own).
#include "drivers/frame_a/module_reports.h"

#if VELTAR_DRIVER_PAGES

#include <cwchar>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "drivers/frame_a/dla_frame.h"
#include "foundation/translate.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/winerror.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"

namespace {

constexpr int kEdit = 11;
constexpr UINT kStoreFirstPage = WM_USER + 115;

const wchar_t* Tr(const wchar_t* english) { return TR_TranslateDevText(english); }

HWND Child(HWND parent, DWORD exStyle, const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w,
           int h, int id) {
    return UTL_CreateChildControl(parent, exStyle, cls, text, style, x, y, w, h, id);
}

}  // namespace

// Opens the device just for this edit: read the text into a local buffer, let the dialog change
// that buffer, and put it back if the user chose Set. Once OpOpen has succeeded, each way out goes
// through OpClose. The answer 0 covers both a stored text and a cancelled dialog, so a caller
// cannot tell them apart.
int DLA_SetupUserSpecWith(HWND page, DeviceContext* dev, uint16_t paramIndex, DLA_SpecReadProc read,
                          DLA_SpecPutProc put, DLA_SpecDialogProc proc) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // The device is opened and closed here, so one already in use is refused; closing it at the
    // end would cut off its other user.
    if (DEV_IsOpen(dev) || COM_IsOpen(&dev->link)) return ERROR_INVALID_HANDLE_STATE;
    if (!dev->ops.OpOpen || !dev->ops.OpIdentify || !dev->ops.OpClose) return ERROR_INVALID_HANDLE_STATE;
    // The first page stores what it shows, so the device opens with the
    // settings on the screen.
    if (page) SendMessageW(GetParent(page), kStoreFirstPage, 0, 0);
    int r = dev->ops.OpOpen(dev);
    if (r) return r;
    // OpIdentify answers 0 when it finds no module. The device is open by now and has to be closed
    // before leaving.
    if (!dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr)) {
        dev->ops.OpClose(dev);
        return ERROR_FILE_NOT_FOUND;
    }
    // One element more than the length given to read, zeroed beforehand, so a text of full length
    // still has its terminator.
    wchar_t buffer[DLA_SPEC_LEN + 1] = {};
    r = read(dev, paramIndex, buffer, DLA_SPEC_LEN);
    if (r == 0) {
        const INT_PTR answer = UTL_DialogBoxTemplate(nullptr, page, 0, Tr(L"Setup user's specification"), 0, 0, 250,
                                                     106, proc, reinterpret_cast<LPARAM>(buffer));
        // Only 1, the answer of Set, writes to the module. Cancel gives 0 and a missing buffer -1,
        // and both leave the module's text alone.
        r = answer == 1 ? put(dev, paramIndex, buffer, DLA_SPEC_LEN) : 0;
    }
    dev->ops.OpClose(dev);
    return r;
}

INT_PTR DLA_UserSpecDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return DLA_UserSpecDialogFor(dialog, message, wParam, lParam, true);
}

int DLA_SetupUserSpec(HWND page, DeviceContext* dev) {
    return DLA_SetupUserSpecWith(page, dev, 0xFFFF, DLA_ReadUserSpec, DLA_PutUserSpec, DLA_UserSpecDlgProc);
}

// The caller's buffer travels in as lParam of WM_INITDIALOG and is kept in the window's user data;
// messages that come before that see a null buffer. The edit text reaches the buffer on Set alone,
// so a cancelled dialog leaves it unchanged.
INT_PTR DLA_UserSpecDialogFor(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam, bool clearAll) {
    auto* buffer = reinterpret_cast<wchar_t*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
    switch (message) {
        case WM_INITDIALOG: {
            if (!lParam) {
                EndDialog(dialog, -1);
                return TRUE;
            }
            SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
            buffer = reinterpret_cast<wchar_t*>(lParam);
            RECT window{}, client{};
            GetWindowRect(dialog, &window);
            GetClientRect(dialog, &client);
            // Outer size minus client size is the frame, added so that the client area becomes 260
            // by 116. A window 200 wide with a client area 184 wide has 16 of frame and is set to
            // 276.
            SetWindowPos(dialog, nullptr, 0, 0, 260 + (window.right - window.left) - client.right,
                         116 + (window.bottom - window.top) - client.bottom, SWP_NOMOVE | SWP_NOZORDER);
            Child(dialog, 0, L"BUTTON", Tr(L"User's specification"), BS_GROUPBOX, 10, 10, 250, 106, -1);
            HWND edit = Child(dialog, WS_EX_CLIENTEDGE, L"EDIT", buffer, ES_LEFT | ES_AUTOHSCROLL | WS_TABSTOP, 18,
                              36, 234, 20, kEdit);
            // Limits typing to what the buffer and the module's text can hold.
            if (edit) SendMessageW(edit, EM_LIMITTEXT, DLA_SPEC_LEN, 0);
            Child(dialog, 0, L"BUTTON", Tr(L"Set"), BS_DEFPUSHBUTTON | WS_TABSTOP, 94, 80, 75, 22, IDOK);
            Child(dialog, 0, L"BUTTON", Tr(L"Cancel"), BS_PUSHBUTTON | WS_TABSTOP, 177, 80, 75, 22, IDCANCEL);
            UTL_ScaleDialogToDpi(dialog);
            UTL_CenterOnMonitor(dialog);
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK && buffer) {
                // The first generation replaces the whole text; the second
                // sends all 20 characters, the old ones behind the new terminator too.
                if (clearAll) std::wmemset(buffer, 0, DLA_SPEC_LEN + 1);
                // The count includes the terminator. With clearAll false, XY typed over ABCDEF
                // leaves X, Y, 0, D, E, F in the buffer.
                GetDlgItemTextW(dialog, kEdit, buffer, DLA_SPEC_LEN + 1);
                EndDialog(dialog, 1);
                return TRUE;
            }
            if (LOWORD(wParam) == IDCANCEL) {
                EndDialog(dialog, 0);
                return TRUE;
            }
            break;
        case WM_CLOSE:
            // The system sends WM_CLOSE with lParam 0, so the close box ends the dialog like
            // Cancel.
            EndDialog(dialog, lParam);
            return TRUE;
        default: break;
    }
    return FALSE;
}

#endif
