// The VIVO7000's "Parameters" page: the model, the channels, the
// conductivity and pH settings and the debug signals' sources, with the
// controls of a channel enabled only while the channel is chosen, and the
// button that writes the user's own text into the unit through a small
// dialog while the device is not in use (the dialog opens the link itself).
#include "drivers/hash/vivo7000.h"

#if VELTAR_DRIVER_PAGES

#include <cwchar>
#include <initializer_list>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_messages.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/hash/stream_link.h"
#include "foundation/translate.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/winerror.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"

namespace {

// Check box ids run on from here in bit order: bit 0 is 5110 and bit 5 is 5115. WM_COMMAND tests
// for the same six ids, so a seventh box would need that range widened too.
constexpr int kFirstCheck = 5110;
constexpr int kEdit = 11;
// The page sends this to itself to run Dependents once the model list and the boxes hold their new
// state.
constexpr UINT kDependents = WM_USER + 80;
constexpr UINT kStoreFirstPage = WM_USER + 115;
// Counted without the terminating zero, so a buffer for the text needs kSpecChars + 1 places.
constexpr int kSpecChars = 16;

// One such page is open at a time.
DRV_PageSlot g_page;

const wchar_t* Tr(const wchar_t* english) { return TR_TranslateDevText(english); }

HWND Child(HWND parent, DWORD exStyle, const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w,
           int h, int id) {
    return UTL_CreateChildControl(parent, exStyle, cls, text, style, x, y, w, h, id);
}

bool Checked(HWND page, int bit) { return IsDlgButtonChecked(page, kFirstCheck + bit) == BST_CHECKED; }

// An id with no control is passed over, which lets the callers run on a page that was built empty
// for lack of parameter records.
void Enable(HWND page, int id, bool on) {
    if (HWND c = GetDlgItem(page, id)) EnableWindow(c, on ? TRUE : FALSE);
}

// A channel's own controls follow its check box; the single-channel model
// has no channel B.
void Dependents(HWND page) {
    // Index 1 is the single-channel model. With nothing selected the list answers -1, which is
    // handled like a two-channel model.
    const LRESULT model = SendDlgItemMessageW(page, NVDM7_MODEL, CB_GETCURSEL, 0, 0);
    // Bits 1 and 4 are channel B's conductivity and its temperature.
    for (int bit : {1, 4}) {
        if (model != 1) {
            // The boxes copy the enabled state of the model list, so they stay grey while the page
            // is locked for setup changes.
            Enable(page, kFirstCheck + bit, IsWindowEnabled(GetDlgItem(page, NVDM7_MODEL)) != 0);
            continue;
        }
        // Cleared before the B controls are looked at below: Checked(page, 1) then gives false and
        // they go grey in the same pass.
        CheckDlgButton(page, kFirstCheck + bit, BST_UNCHECKED);
        Enable(page, kFirstCheck + bit, false);
    }
    for (int id : {NVDM7_TC_A, NVDM7_TREF_A, NVDM7_TCOEF_A}) Enable(page, id, Checked(page, 0));
    for (int id : {NVDM7_TC_B, NVDM7_TREF_B, NVDM7_TCOEF_B}) Enable(page, id, Checked(page, 1));
    Enable(page, NVDM7_TC_PH, Checked(page, 2));
}

}  // namespace

// The caller's text buffer arrives as the dialog parameter and is kept in GWLP_USERDATA. It must
// hold kSpecChars + 1 characters and outlive the dialog. The dialog ends with 1 for Set, 0 for
// Cancel or a plain close, and -1 without a buffer; the buffer is changed by Set alone.
INT_PTR NVDM7_UserSpecDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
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
            // The aim is a client area of 260 by 116, so the frame is added to it. If the window
            // is 256 by 135 and its client area 250 by 106, the frame takes 6 by 29 and the new
            // size is 266 by 145.
            SetWindowPos(dialog, nullptr, 0, 0, 260 + (window.right - window.left) - client.right,
                         116 + (window.bottom - window.top) - client.bottom, SWP_NOZORDER);
            Child(dialog, 0, L"BUTTON", Tr(L"User's specification"), BS_GROUPBOX, 10, 10, 250, 106, 0x8000);
            HWND edit = Child(dialog, WS_EX_CLIENTEDGE, L"EDIT", buffer, ES_LEFT | ES_AUTOHSCROLL | WS_TABSTOP, 18, 36,
                              234, 20, kEdit);
            // The limit holds for what the user types; it does not cut the text the control was
            // created with.
            if (edit) SendMessageW(edit, EM_LIMITTEXT, kSpecChars, 0);
            Child(dialog, 0, L"BUTTON", Tr(L"Set"), BS_PUSHBUTTON | WS_TABSTOP, 94, 80, 75, 22, IDOK);
            Child(dialog, 0, L"BUTTON", Tr(L"Cancel"), BS_PUSHBUTTON | WS_TABSTOP, 177, 80, 75, 22, IDCANCEL);
            // Scaling waits until the controls exist, and centring comes last because it depends
            // on the final size.
            UTL_ScaleDialogToDpi(dialog);
            UTL_CenterOnMonitor(dialog);
            return FALSE;
        }
        case WM_COMMAND:
            if (lParam && LOWORD(wParam) == IDOK && buffer) {
                // The count includes the terminating zero, so 17 lets all 16 characters through.
                GetDlgItemTextW(dialog, kEdit, buffer, kSpecChars + 1);
                // The answer travels in lParam of WM_CLOSE, which hands it to EndDialog. A close
                // from the system menu carries 0 there and so counts as Cancel.
                SendMessageW(dialog, WM_CLOSE, 0, 1);
                return TRUE;
            }
            if (lParam && LOWORD(wParam) == IDCANCEL) {
                SendMessageW(dialog, WM_CLOSE, 0, 0);
                return TRUE;
            }
            break;
        case WM_CLOSE:
            EndDialog(dialog, lParam);
            return TRUE;
        default: break;
    }
    return FALSE;
}

int NVDM7_SetupUserSpec(HWND page, DeviceContext* dev) {
    return NVDM7_SetupUserSpecOf(page, dev, NVDM7_USER_SPEC, NVDM7_UserSpecDlgProc, NVDM7_WriteCalibMode);
}

// Opens the link, reads the text, lets the user edit it and writes it back, then closes the link.
// Returns 0 after a good write and also when the user cancels; otherwise an error code. The
// record, the dialog and the calibration call come from the caller, while the "USr" and "USw"
// commands and the 16-character length are fixed here.
int NVDM7_SetupUserSpecOf(HWND page, DeviceContext* dev, int record, INT_PTR (*dialogProc)(HWND, UINT, WPARAM, LPARAM),
                          int (*calibMode)(DeviceContext*, bool, int*)) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // A link that is already open belongs to someone else, and the OpClose at the end would cut it
    // off under them.
    if (COM_IsOpen(&dev->link) || !dev->ops.OpOpen || !dev->ops.OpIdentify || !dev->ops.OpClose)
        return ERROR_INVALID_HANDLE_STATE;
    // The Communication page stores what it shows, so the link opens with
    // the settings on the screen.
    if (page) SendMessageW(GetParent(page), kStoreFirstPage, 0, 0);
    int r = dev->ops.OpOpen(dev);
    // A failed open returns at once; from here on the paths all lead through OpClose.
    if (r) return r;
    // OpIdentify reports success as nonzero, the reverse of OpOpen, so a zero has to be turned
    // into an error code here.
    if (!dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr)) {
        r = DRV_UNEXPECTED;
    } else if (dev->paramCount <= record) {
        r = ERROR_INVALID_HANDLE;
    } else {
        // The extra zeroed place keeps the text terminated even when the unit's 16 characters fill
        // the rest.
        wchar_t buffer[kSpecChars + 1] = {};
        r = SLNK_ReadText(dev, record, "USr", buffer, kSpecChars);
        if (r == 0) {
            const INT_PTR answer = UTL_DialogBoxTemplate(nullptr, page, 0, Tr(L"Setup user's specification"), 0, 0,
                                                         250, 106, dialogProc, reinterpret_cast<LPARAM>(buffer));
            // Other answers leave r at 0, so a cancelled dialog is not reported as a communication
            // error.
            if (answer == 1) {
                // The write is enclosed in calibration mode, and the mode is switched off again
                // whether or not the write succeeds. The result returned is that of the write.
                calibMode(dev, true, nullptr);
                r = SLNK_WriteText(dev, record, "USw", buffer, kSpecChars);
                calibMode(dev, false, nullptr);
            }
        }
    }
    dev->ops.OpClose(dev);
    return r;
}

INT_PTR NVDM7_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_page, page, message, lParam);
    switch (message) {
        case WM_INITDIALOG: {
            if (NVDM7State* s = NVDM7_State(dev)) s->pageWindow = page;
            // The records are picked by fixed index, so a shorter set would be read past its end;
            // the page then stays without controls.
            if (DRV_HasParams(dev) && dev->paramCount >= NVDM7_PARAM_COUNT) {
                DUI_CreateGroupBox(page, Tr(L"Model parameters"), 0, 0, 1, 2, 4000);
                DUI_CreateParamControl(page, NVDM7_MODEL, dev, 0, nullptr, 0, 0);
                DUI_CreateGroupBox(page, Tr(L"Channel selection"), 1, 0, 1, 2, 4025);
                DUI_CreateBitChecks(page, NVDM7_CHANNELS, dev, kFirstCheck, 3, 1, 0);
                // Every box before the controls it frames, which then lie above it.
                DUI_CreateGroupBox(page, Tr(L"Conductivity parameters"), 0, 4, 2, 4, 4004);
                DUI_CreateGroupBox(page, Tr(L"pH parameters"), 0, 10, 1, 2, 4010);
                DUI_CreateGroupBox(page, Tr(L"Debug signals"), 1, 10, 1, 4, 4035);
                const struct {
                    int index, column, row;
                } cells[] = {{NVDM7_COND_RATE, 0, 4}, {NVDM7_TC_A, 0, 5},     {NVDM7_TC_B, 1, 5},
                             {NVDM7_TCOEF_A, 0, 6},   {NVDM7_TCOEF_B, 1, 6},  {NVDM7_TREF_A, 0, 7},
                             {NVDM7_TREF_B, 1, 7},    {NVDM7_PH_RATE, 0, 10}, {NVDM7_TC_PH, 0, 11}};
                // Column and row must fall inside the boxes made above. NVDM7_TC_B at column 1,
                // row 5 lies in the conductivity box, which spans two columns and rows 4 to 7.
                for (const auto& c : cells)
                    DUI_CreateParamControl(page, c.index, dev, 0, nullptr, static_cast<uint32_t>(c.column),
                                           static_cast<uint32_t>(c.row));
                // The four signal records follow one another, and they fill rows 10 to 13 of the
                // right column.
                for (int k = 0; k < 4; ++k) DUI_CreateParamControl(page, NVDM7_CONFIG_SIGNAL + k, dev, 0, nullptr, 1,
                                                                   static_cast<uint32_t>(10 + k));
                DUI_CreateParamButton(page, NVDM7_USER_SPEC, dev, dev->params[NVDM7_USER_SPEC].label, 0, 13, 0, 1);
            }
            return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
        }
        case WM_COMMAND: {
            if (!lParam) break;
            const int id = LOWORD(wParam);
            const int code = HIWORD(wParam);
            if (id == NVDM7_TC_PH && code == CBN_SELCHANGE) {
                // The first entry cannot be kept: index 0, or -1 for no selection, is moved to 1.
                // CB_SETCURSEL sends no CBN_SELCHANGE, so this does not call itself again.
                if (SendMessageW(reinterpret_cast<HWND>(lParam), CB_GETCURSEL, 0, 0) < 1)
                    SendMessageW(reinterpret_cast<HWND>(lParam), CB_SETCURSEL, 1, 0);
                return 1;
            }
            if (id == NVDM7_USER_SPEC && code == BN_CLICKED) {
                if (NVDM7_SetupUserSpec(page, dev) != 0)
                    DEV_MessageBox(page, Tr(L"Communication error!"), TR_GetTextW(L"Error"), L"VIVO7000_uspec",
                                   MB_ICONERROR);
                return 1;
            }
            if (id >= kFirstCheck && id < kFirstCheck + 6) {
                // The common code handles the click before the dependent controls are set, so they
                // have the last word.
                DUI_SettingsPageProc(page, message, wParam, lParam, dev);
                Dependents(page);
                return 1;
            }
            if (id == NVDM7_MODEL) {
                const INT_PTR r = DUI_SettingsPageProc(page, message, wParam, lParam, dev);
                Dependents(page);
                return r;
            }
            break;
        }
        case DUIM_READSETTINGS:
            // The boxes are read here, and the common handler after the switch takes the message
            // on from there.
            DUI_ReadBitChecks(page, NVDM7_CHANNELS, dev, kFirstCheck, nullptr);
            break;
        case DUIM_SETUPLEVEL: {
            const bool on = wParam != 0;
            // The model list comes first because Dependents copies its state to the channel B
            // boxes. Dependents comes last, and just when unlocking, to take back what the
            // single-channel model or an unchecked channel does not allow.
            Enable(page, NVDM7_MODEL, on);
            DUI_EnableBitChecks(page, NVDM7_CHANNELS, dev, kFirstCheck, on ? 1 : 0);
            Enable(page, NVDM7_USER_SPEC, on);
            for (int k = 0; k < 4; ++k) Enable(page, NVDM7_CONFIG_SIGNAL + k, on);
            if (on) SendMessageW(page, kDependents, 0, 0);
            return 1;
        }
        case DUIM_SHOWSETTINGS:
            // The model and the boxes are shown before kDependents is sent, since Dependents reads
            // them from the screen and not from the records.
            DUI_ShowParamValue(page, NVDM7_MODEL, dev);
            DUI_ShowBitChecks(page, NVDM7_CHANNELS, dev, kFirstCheck);
            SendMessageW(page, kDependents, 0, 0);
            DUI_ShowSettings(page, dev);
            return 1;
        case kDependents:
            Dependents(page);
            return 1;
        case WM_CLOSE: return 1;
        case WM_DESTROY: {
            // Cleared so that the driver state does not keep the handle of a destroyed window.
            if (NVDM7State* s = NVDM7_State(dev)) s->pageWindow = nullptr;
            const INT_PTR r = DUI_SettingsPageProc(page, message, wParam, lParam, dev);
            return r;
        }
        default: break;
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

#endif
