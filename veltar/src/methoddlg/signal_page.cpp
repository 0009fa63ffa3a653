/*
 * Edits a device's reading interval, name format and signals on a settings page, and a signal's
 * factor and offset in a small dialog. WM_INITDIALOG allocates the page state, hangs it on the
 * window and creates a row of controls for each signal. User actions mostly change controls only,
 * and DUIM_READSETTINGS copies them into the device context. Factor and offset are the exception:
 * the dialog writes them straight into the signal record. WM_DESTROY releases the state.
 */
#include "methoddlg/signal_page.h"

#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "devices/device_context.h"
#include "devices/device_signals.h"
#include "devices/ui/settings_pages.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/translate_ui.h"
#include "foundation/ui/valid_edit.h"
#include "foundation/ui/window_helpers.h"
#include "methoddlg/method_dialog.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_gui.h"
#include "veltar/resources/methoddlg_res.h"

namespace {

enum { kInterval = 13, kFrequency = 14, kUseFormat = 15, kFormat = 16, kFormatMenu = 17 };
// Signal i has its controls at base + i, so subtracting the base from a control id gives the
// signal. The bases lie 1000 apart, which limits a device to 1000 signals before the ranges
// overlap.
constexpr int kEnableId = 1000, kVisibleId = 2000, kLabelId = 3000, kIconId = 4000, kMenuFirst = 5000;

// Allocated in Init and deleted on WM_DESTROY. The device is borrowed from the caller, and its
// signal array must not shrink or move while the page is open.
struct SignalPageState {
    DeviceContext* device = nullptr;
    HICON neutral = nullptr, scaled = nullptr;
    HWND tooltip = nullptr;
    HBRUSH brush = nullptr;
};

// Null before Init has stored the state and again after WM_DESTROY, so the handlers test it before
// use.
SignalPageState* State(HWND page) { return reinterpret_cast<SignalPageState*>(GetWindowLongPtrW(page, GWLP_USERDATA)); }

HICON MakeIcon(COLORREF colour) {
    // A small square swatch: the neutral and the scaled state differ by colour.
    HDC screen = GetDC(nullptr);
    HBITMAP colourBits = CreateCompatibleBitmap(screen, 16, 16);
    HBITMAP mask = CreateCompatibleBitmap(screen, 16, 16);
    // A new memory DC holds a one-pixel monochrome bitmap; the colour shows only once colourBits
    // is selected into it.
    HDC dc = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(dc, colourBits);
    RECT r{0, 0, 16, 16};
    HBRUSH b = CreateSolidBrush(colour);
    FillRect(dc, &r, b);
    DeleteObject(b);
    SelectObject(dc, mask);
    // Black in the mask makes the whole square opaque.
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    // Frees the mask from the DC, as a bitmap still selected there must not be used for an icon.
    SelectObject(dc, old);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    ICONINFO ii{};
    ii.fIcon = TRUE;
    ii.hbmColor = colourBits;
    ii.hbmMask = mask;
    HICON icon = CreateIconIndirect(&ii);
    // CreateIconIndirect copies both bitmaps, so the originals are deleted here.
    DeleteObject(colourBits);
    DeleteObject(mask);
    return icon;
}

HICON LoadPageIcon(int id, COLORREF fallback) {
    HICON icon = LoadIconW(MDL_Instance(), MAKEINTRESOURCEW(id));
    return icon ? icon : MakeIcon(fallback);
}

// The interval is in milliseconds: 250 shows "(4 Hz)" and 300 shows "(3.33 Hz)". Zero has no
// frequency and shows a question mark, which also avoids the division.
void FrequencyText(HWND page) {
    const uint32_t v = UTL_GetValidatedUInt(GetDlgItem(page, kInterval));
    wchar_t text[64];
    if (v > 0) PLT_snwprintf(text, 64, L"(%.3g Hz)", 1000.0 / v);
    else PLT_snwprintf(text, 64, L"(? Hz)");
    SetDlgItemTextW(page, kFrequency, text);
}

void CreateRows(HWND page, SignalPageState* s) {
    double sx, sy;
    UTL_GetScreenScale(&sx, &sy);
    // A scale of zero or less would collapse the controls, so it falls back to 1.
    if (sx <= 0) sx = 1.0;
    if (sy <= 0) sy = 1.0;
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(page, WM_GETFONT, 0, 0));
    DeviceContext* dev = s->device;
    for (int i = 0; i < dev->signalCount; ++i) {
        SignalRecord& sig = dev->signals[i];
        // Ten signals go into one block, the next ten to its right. Signal 12 is in row 2 of block
        // 1, which gives X = 250 and y = 132 before scaling.
        const int r = i % 10, c = i / 10;
        const int X = 250 * c, y = 22 * r + 88;
        auto make = [&](const wchar_t* cls, const wchar_t* text, DWORD style, DWORD ex, int x, int w, int id) {
            HWND h = CreateWindowExW(ex, cls, text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, int(x * sx), int(y * sy),
                                     int(w * sx), int(20 * sy), page, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                     nullptr, nullptr);
            SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
            return h;
        };
        // BS_CHECKBOX does not toggle by itself; the WM_COMMAND handler of the page does that for
        // both boxes.
        make(L"Button", TR_GetTextW(L"enable"), BS_CHECKBOX, 0, X + 18, 55, kEnableId + i);
        make(L"Button", TR_GetTextW(L"visible"), BS_CHECKBOX, 0, X + 73, 55, kVisibleId + i);
        // A signal without a label of its own shows its name; Store undoes this substitution.
        HWND edit = make(L"Edit", sig.label[0] ? sig.label : sig.name, ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, X + 128, 105,
                         kLabelId + i);
        SendMessageW(edit, EM_LIMITTEXT, 81, 0);
        // Despite its name the property does not lock the edit. WM_CTLCOLOREDIT reads it to choose
        // the background.
        if (sig.flag3) SetPropW(edit, L"READONLY", reinterpret_cast<HANDLE>(1));
        HWND button = make(L"Button", L"", BS_ICON, 0, X + 233, 20, kIconId + i);
        if (s->tooltip) {
            TTTOOLINFOW ti{};
            ti.cbSize = sizeof ti;
            ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
            ti.hwnd = page;
            ti.uId = reinterpret_cast<UINT_PTR>(button);
            // The text is asked for when the tip appears, so it shows the current factor and
            // offset even after the dialog has changed them.
            ti.lpszText = LPSTR_TEXTCALLBACKW;
            SendMessageW(s->tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
        }
        // The record stores the negative, disabled and hidden, while the boxes show the positive.
        CheckDlgButton(page, kEnableId + i, sig.disabled ? BST_UNCHECKED : BST_CHECKED);
        CheckDlgButton(page, kVisibleId + i, sig.hidden ? BST_UNCHECKED : BST_CHECKED);
        SendMessageW(page, SPM_ROWENABLE, kEnableId + i, !sig.disabled);
        // The local array may go by pointer because SendMessageW returns only after the handler
        // has read it.
        double pair[2] = {sig.my, sig.oy};
        SendMessageW(page, SPM_ROWICON, kIconId + i, reinterpret_cast<LPARAM>(pair));
    }
}

BOOL Init(HWND page, DeviceContext* dev) {
    auto* s = new SignalPageState;
    s->device = dev;
    // Must come before CreateRows, whose SPM_ROWICON messages set no icon without the state.
    SetWindowLongPtrW(page, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(s));
    TR_TranslateDialog(page);
    s->neutral = LoadPageIcon(53, RGB(160, 160, 160));
    s->scaled = LoadPageIcon(54, RGB(255, 128, 0));
    HWND interval = GetDlgItem(page, kInterval);
    UTL_SetValidation(interval, (VNT_UINT << 16) | VSF_MINSET | VSF_MAXSET | VSF_ZEROOK, dev->minInterval,
                      DEV_INTERVAL_MAX);
    UTL_SetValidatedValue(interval, static_cast<uint32_t>(dev->interval), 0);
    FrequencyText(page);
    // A device that times its readings itself has no interval to set: the
    // field goes with its label (the static before it) and the frequency.
    if (dev->selfTimed) {
        // Found by its position, so the template must keep the label directly before the interval
        // field. The hidden field still holds the value set above, and Store writes it back.
        HWND label = GetWindow(interval, GW_HWNDPREV);
        for (HWND h = GetWindow(page, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) {
            const int id = GetDlgCtrlID(h);
            if (id == kInterval || id == kFrequency || h == label) ShowWindow(h, SW_HIDE);
        }
    }
    CheckDlgButton(page, kUseFormat, dev->dnUse ? BST_CHECKED : BST_UNCHECKED);
    SetDlgItemTextW(page, kFormat, dev->dnFormat);
    // Nothing here hides these controls, so the template has to create them hidden for devices
    // without a format.
    if (dev->dnAvailable)
        for (int id : {kUseFormat, kFormat, kFormatMenu}) ShowWindow(GetDlgItem(page, id), SW_SHOW);
    // Made before the rows, since CreateRows registers each icon button with it.
    s->tooltip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, TTS_ALWAYSTIP | TTS_NOPREFIX | TTS_BALLOON, 0, 0, 0, 0, page,
                                 nullptr, nullptr, nullptr);
    CreateRows(page, s);
    // Sent last because it repaints the label edits, which exist only after CreateRows.
    SendMessageW(page, SPM_FORMATSTATE, 0, 0);
    return TRUE;
}

// Reads everything back but factor and offset, which MDL_OffsetScaleDlgProc has already put into
// the record.
void Store(HWND page, SignalPageState* s) {
    DeviceContext* dev = s->device;
    dev->interval = static_cast<int32_t>(UTL_GetValidatedUInt(GetDlgItem(page, kInterval)));
    // Forced to 0 for a device without the format, whatever the hidden box says.
    dev->dnUse = dev->dnAvailable ? (IsDlgButtonChecked(page, kUseFormat) == BST_CHECKED) : 0;
    GetDlgItemTextW(page, kFormat, dev->dnFormat, DEV_DNFORMAT_LEN);
    for (int i = 0; i < dev->signalCount; ++i) {
        SignalRecord& sig = dev->signals[i];
        wchar_t text[DEV_SIGNAL_NAME_LEN] = {};
        GetDlgItemTextW(page, kLabelId + i, text, DEV_SIGNAL_NAME_LEN);
        // An unchanged name is stored as an empty label, so the signal goes on showing its name
        // and gets no fixed copy of it. An edit the user has emptied ends the same way.
        if (std::wcscmp(text, sig.name) == 0) text[0] = 0;
        UTL_CopyTextW(sig.label, DEV_SIGNAL_NAME_LEN, text);
        sig.disabled = IsDlgButtonChecked(page, kEnableId + i) != BST_CHECKED;
        sig.hidden = IsDlgButtonChecked(page, kVisibleId + i) != BST_CHECKED;
    }
}

// Here k is the position in the double-NUL list, separators included, just as MDL_ShowFormatMenu
// numbers its items. The text after the item's tab is appended to the format; an item without a
// tab, or a k past the end, changes nothing.
void AppendFormatItem(HWND page, const SignalPageState* s, int k) {
    const wchar_t* p = s->device->dnHelp;
    for (int i = 0; p && *p && i < k; ++i) p += std::wcslen(p) + 1;
    if (!p || !*p) return;
    const wchar_t* tab = std::wcschr(p, L'\t');
    if (!tab) return;
    wchar_t text[DEV_DNFORMAT_LEN] = {};
    GetDlgItemTextW(page, kFormat, text, DEV_DNFORMAT_LEN);
    // A token that would not fit together with the terminating NUL is left out whole, not cut.
    if (std::wcslen(text) + std::wcslen(tab + 1) > DEV_DNFORMAT_LEN - 1) return;
    std::wcscat(text, tab + 1);
    SetDlgItemTextW(page, kFormat, text);
}

}  // namespace

// Items form a double-NUL list, and textFn, if given, supplies the text shown for each. Returns 0
// without a menu for a missing or empty list, else 1. The choice reaches window as a WM_COMMAND
// with id firstId + position.
int MDL_ShowFormatMenu(HWND window, int x, int y, int firstId, const wchar_t* items,
                       const wchar_t* (*textFn)(const wchar_t*)) {
    if (!items || !*items) return 0;
    HMENU menu = CreatePopupMenu();
    int n = 0;
    for (const wchar_t* p = items; *p; p += std::wcslen(p) + 1, ++n) {
        // An item starting with "-1" becomes a separator. It still uses up a number, so that
        // command ids match positions in the list.
        if (std::wcstol(p, nullptr, 10) == -1 && p[0] == L'-') AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        else AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(firstId + n), textFn ? textFn(p) : p);
    }
    TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, x, y, 0, window, nullptr);
    DestroyMenu(menu);
    return 1;
}

INT_PTR CALLBACK MDL_SignalPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    SignalPageState* s = State(page);
    switch (message) {
        case WM_INITDIALOG: return Init(page, reinterpret_cast<DeviceContext*>(lParam));
        case SPM_ROWENABLE: {
            // The enable box itself is not in the list below; it must stay usable to switch the
            // row on again.
            const int i = static_cast<int>(wParam) - kEnableId;
            for (int base : {kVisibleId, kLabelId, kIconId}) EnableWindow(GetDlgItem(page, base + i), lParam != 0);
            return TRUE;
        }
        case SPM_ROWICON: {
            const auto* pair = reinterpret_cast<const double*>(lParam);
            // Factor 1 with offset 0 leaves readings unchanged and gets the neutral icon, as does
            // a null pointer.
            const bool neutral = !pair || (pair[0] == 1.0 && pair[1] == 0.0);
            if (s) SendDlgItemMessageW(page, static_cast<int>(wParam), BM_SETIMAGE, IMAGE_ICON,
                                       reinterpret_cast<LPARAM>(neutral ? s->neutral : s->scaled));
            return TRUE;
        }
        case SPM_FORMATSTATE: {
            const bool on = IsDlgButtonChecked(page, kUseFormat) == BST_CHECKED;
            EnableWindow(GetDlgItem(page, kFormat), on);
            EnableWindow(GetDlgItem(page, kFormatMenu), on);
            // Repainting the label edits makes them ask for their colour again, as that depends on
            // the format box.
            if (s)
                for (int i = 0; i < s->device->signalCount; ++i) InvalidateRect(GetDlgItem(page, kLabelId + i), nullptr, TRUE);
            return TRUE;
        }
        case WM_CTLCOLOREDIT: {
            if (!s) return FALSE;
            HWND edit = reinterpret_cast<HWND>(lParam);
            // The interval and format edits send this message too, but lack the property and stay
            // white. As a COLORREF, 0x80FFFF is light yellow.
            const bool yellow = s->device->dnAvailable && IsDlgButtonChecked(page, kUseFormat) == BST_CHECKED &&
                                GetPropW(edit, L"READONLY");
            // The brush has to outlive this message, as the edit paints with it afterwards; the
            // state keeps it until WM_DESTROY.
            UTL_SetBkBrush(reinterpret_cast<HDC>(wParam), yellow ? 0x80FFFF : 0xFFFFFF, &s->brush);
            return reinterpret_cast<INT_PTR>(s->brush);
        }
        case WM_NOTIFY: {
            auto* hdr = reinterpret_cast<NMHDR*>(lParam);
            if (!s || hdr->code != TTN_GETDISPINFOW) return FALSE;
            auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
            // With TTF_IDISHWND, idFrom is the button's window handle and not its id.
            const int i = GetDlgCtrlID(reinterpret_cast<HWND>(hdr->idFrom)) - kIconId;
            if (i < 0 || i >= s->device->signalCount) return FALSE;
            const SignalRecord& sig = s->device->signals[i];
            // The sign is printed apart from the number: factor 2 and offset -3 give "2y - 3".
            PLT_snwprintf(info->szText, 80, L"%.8lgy %c %.8lg", sig.my, sig.oy < 0 ? L'-' : L'+', std::fabs(sig.oy));
            return TRUE;
        }
        case WM_COMMAND: {
            if (!s) return FALSE;
            const int id = LOWORD(wParam);
            // EN_UPDATE comes with each change of the text, so the frequency follows the typing.
            if (id == kInterval && HIWORD(wParam) == EN_UPDATE) FrequencyText(page);
            else if (id == kUseFormat) SendMessageW(page, SPM_FORMATSTATE, 0, 0);
            else if (id == kFormatMenu) {
                RECT r{};
                GetWindowRect(GetDlgItem(page, kFormatMenu), &r);
                MDL_ShowFormatMenu(page, r.left, r.top, kMenuFirst, s->device->dnHelp, nullptr);
            } else if (!lParam && id >= kMenuFirst && id < kMenuFirst + 100) {
                // The zero lParam tells a menu command from a control's message. Only the first
                // 100 items of the list are accepted.
                AppendFormatItem(page, s, id - kMenuFirst);
            } else if (id >= kEnableId && id < kEnableId + s->device->signalCount) {
                // Changes the controls only; the signal record follows when Store runs.
                const bool on = IsDlgButtonChecked(page, id) != BST_CHECKED;
                CheckDlgButton(page, id, on ? BST_CHECKED : BST_UNCHECKED);
                SendMessageW(page, SPM_ROWENABLE, static_cast<WPARAM>(id), on);
            } else if (id >= kVisibleId && id < kVisibleId + s->device->signalCount) {
                CheckDlgButton(page, id, IsDlgButtonChecked(page, id) == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
            } else if (id >= kIconId && id < kIconId + s->device->signalCount) {
                SignalRecord& sig = s->device->signals[id - kIconId];
                DialogBoxParamW(MDL_Instance(), MAKEINTRESOURCEW(IDD_MDL_OFFSETSCALE), page, MDL_OffsetScaleDlgProc,
                                reinterpret_cast<LPARAM>(&sig));
                // The icon is refreshed whatever the dialog returns, since button 46 may have
                // stored values before a cancel.
                double pair[2] = {sig.my, sig.oy};
                SendMessageW(page, SPM_ROWICON, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(pair));
            } else {
                return FALSE;
            }
            return TRUE;
        }
        case DUIM_READSETTINGS:
            if (s) Store(page, s);
            return TRUE;
        case WM_HELP: MDL_ShowHelp(MDL_HELP_DEVICES); return TRUE;
        case WM_CLOSE: return TRUE;
        case WM_DESTROY:
            if (s) {
                UTL_RemoveValidation(GetDlgItem(page, kInterval));
                if (s->neutral) DestroyIcon(s->neutral);
                if (s->scaled) DestroyIcon(s->scaled);
                if (s->brush) DeleteObject(s->brush);
                delete s;
                // Messages that still arrive during destruction then find no state instead of a
                // deleted one.
                SetWindowLongPtrW(page, GWLP_USERDATA, 0);
            }
            return FALSE;
        default: return FALSE;
    }
}

// Edits factor (field 15) and offset (field 17) of the one signal passed in lParam. The pointer is
// kept in the window's user data and is null until WM_INITDIALOG has set it. A null signal closes
// the dialog with -1.
INT_PTR CALLBACK MDL_OffsetScaleDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* sig = reinterpret_cast<SignalRecord*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
    auto setD = [dialog](int id, double d) { UTL_SetValidatedDouble(GetDlgItem(dialog, id), d); };
    auto getD = [dialog](int id) { return UTL_GetValidatedDouble(GetDlgItem(dialog, id)); };
    switch (message) {
        case WM_INITDIALOG: {
            sig = reinterpret_cast<SignalRecord*>(lParam);
            if (!sig) {
                EndDialog(dialog, -1);
                return FALSE;
            }
            SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
            TR_TranslateDialog(dialog);
            SetDlgItemTextW(dialog, 11, TR_GetTextW(L"Signals"));
            // The combo box gets just this one entry, so it shows the signal and offers no other.
            SendDlgItemMessageW(dialog, 12, CB_ADDSTRING, 0,
                                reinterpret_cast<LPARAM>(sig->label[0] ? sig->label : sig->name));
            SendDlgItemMessageW(dialog, 12, CB_SETCURSEL, 0, 0);
            for (int id : {15, 17})
                UTL_SetValidation(GetDlgItem(dialog, id), (VNT_DOUBLE << 16) | 127u | VSF_MINSET | VSF_MAXSET, -1e8, 1e8);
            setD(15, sig->my);
            setD(17, sig->oy);
            UTL_CenterOnParent(dialog);
            return TRUE;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case 31:
                    // Puts neutral values into the fields only; the signal changes once 45 or 46
                    // is pressed.
                    setD(15, 1.0);
                    setD(17, 0.0);
                    return TRUE;
                case 45:
                case 46:
                    // Both buttons store, but only 45 closes the dialog. What 46 has stored
                    // therefore remains after a later cancel.
                    if (sig) {
                        sig->my = getD(15);
                        sig->oy = getD(17);
                    }
                    if (LOWORD(wParam) == 45) EndDialog(dialog, 1);
                    return TRUE;
                case IDCANCEL: EndDialog(dialog, 0); return TRUE;
                default: return FALSE;
            }
        case WM_CLOSE: EndDialog(dialog, 0); return TRUE;
        case WM_DESTROY:
            for (int id : {15, 17}) UTL_RemoveValidation(GetDlgItem(dialog, id));
            return FALSE;
        case WM_HELP: MDL_ShowHelp(MDL_HELP_DEVICES); return TRUE;
        default: return FALSE;
    }
}
