// Error boxes, the device-error and low-space windows, the stop
// confirmation and the About box.
#include "app/error_messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "app/app_globals.h"
#include "devices/device_context.h"
#include "devices/device_messages.h"
#include "devices/signals.h"
#include "foundation/numbers.h"
#include "foundation/paths.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/translate_ui.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"
#include "runtime/process_log.h"
#include "runtime/settings.h"
#include "../../resources/resource.h"

// Turns error codes into translated texts for message boxes and runs three dialogs: a device-error
// window that collects lines, a low-space warning and a stop confirmation. APP_FormatErrorMessage
// builds text and caption for both functions that show a code, while APP_ShowDeviceError fills a
// template through three passes of APP_ReplaceAll. The device-error window is hidden rather than
// destroyed, so it can take further DEWM_ADDLINE messages; g_deviceLines counts its lines. The
// low-space window prints the figure that APP_CheckBackupSpace stores in the settings, so it is as
// fresh as the last check.
#define ERROR_TEXT_CHARS 128

namespace {

const wchar_t* T(const wchar_t* text) { return TR_GetTextW(text); }

void SetMessageIcon(HWND dialog, LPCWSTR icon) {
    // A null instance makes LoadIconW return a shared system icon, which must not be destroyed, so
    // no handle is kept.
    SendDlgItemMessageW(dialog, IDC_MSG_ICON, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, icon)), 0);
}

int g_deviceLines = 0;  // lines added to the device-error window since it was last closed

// Empties the window as well as hiding it, so the next line starts a new text and the count
// restarts at 1. The count label can stay, because AddDeviceErrorLine rewrites it with each line.
void HideDeviceErrors(HWND dialog) {
    ShowWindow(dialog, SW_HIDE);
    SetDlgItemTextW(dialog, IDC_MSG_TEXT, L"");
    g_deviceLines = 0;
}

void AddDeviceErrorLine(HWND dialog, const wchar_t* line) {
    if (!line) return;
    HWND textWindow = GetDlgItem(dialog, IDC_MSG_TEXT);
    const int length = GetWindowTextLengthW(textWindow);
    // The extra character takes the terminator that GetWindowTextW writes. The resize below drops
    // it again, or appended text would land behind a null and not show.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    GetWindowTextW(textWindow, text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    // From the 31st line on, the oldest line goes before the new one is added, so the box stays at
    // 30 single-row lines. The counter still grows: after 31 lines the box holds 30 and the label
    // reads "Total 31".
    if (g_deviceLines >= 30) {
        const size_t end = text.find(L"\r\n");
        text = end == std::wstring::npos ? std::wstring() : text.substr(end + 2);
    }
    text = text.empty() ? std::wstring(line) : text + L"\r\n" + line;
    ++g_deviceLines;
    SetWindowTextW(textWindow, text.c_str());
    const std::wstring count = g_deviceLines > 5 ? PLT_FormatW(L"%s %d", T(L"Total"), g_deviceLines) : std::wstring();
    SetDlgItemTextW(dialog, IDC_MSG_COUNT, count.c_str());

    int size[2] = {0, 0};
    UTL_MeasureText(textWindow, text.c_str(), size);
    // The controls are laid out from the measured text with 10-pixel gaps. For a 32-pixel icon and
    // a text of 200 by 13, w is 206, h is 26 and the client width is 32 + 206 + 30 = 268.
    const int w = size[0] < 50 ? 56 : size[0] + 6;
    const int h = size[1] < 20 ? 26 : size[1] + 6;
    HWND icon = GetDlgItem(dialog, IDC_MSG_ICON), ok = GetDlgItem(dialog, IDC_MSG_OK),
         countWindow = GetDlgItem(dialog, IDC_MSG_COUNT);
    RECT ir{}, okr{};
    GetWindowRect(icon, &ir);
    GetWindowRect(ok, &okr);
    const int iconW = ir.right - ir.left, okW = okr.right - okr.left, okH = okr.bottom - okr.top;
    MoveWindow(icon, 10, 10, iconW, ir.bottom - ir.top, FALSE);
    MoveWindow(textWindow, iconW + 20, 10, w, h, FALSE);
    const int clientW = iconW + w + 30, clientH = okH + h + 30;
    const int okX = (clientW - okW) / 2;
    MoveWindow(ok, okX, h + 20, okW, okH, FALSE);
    // The count label gets the space left of the centred OK button, less a 10-pixel gap on both
    // sides. The clamp keeps its width from going negative when the text is narrow.
    MoveWindow(countWindow, 10, h + 20, okX - 20 > 0 ? okX - 20 : 0, okH, FALSE);
    RECT frame{0, 0, clientW, clientH};
    // The sizes so far are client sizes; this adds border and caption for the dialog's own styles.
    // Centring has to wait until the new size is set.
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(dialog, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongW(dialog, GWL_EXSTYLE)));
    SetWindowPos(dialog, HWND_TOPMOST, 0, 0, frame.right - frame.left, frame.bottom - frame.top, SWP_NOMOVE);
    UTL_CenterOnMonitor(dialog);
    InvalidateRect(dialog, nullptr, TRUE);
    MessageBeep(MB_ICONHAND);
    ShowWindow(dialog, SW_SHOW);
}

}  // namespace

// Number and max count as not given when they are 0 and are then left out of the text. Code 214
// with number 40 and max 32 gives "Station number (40) exceeds maximum number of stations (32).";
// without them it is the same sentence without brackets. Either output buffer may be null,
// otherwise text needs 128 characters and caption 64.
int APP_FormatErrorMessage(int32_t code, const wchar_t* arg, long number, long max, wchar_t* text, wchar_t* caption) {
    std::wstring t, c = T(L"Error");
    auto quoted = [&](const wchar_t* head) {
        t = arg ? PLT_FormatW(L"%s \"%s\".", T(head), arg) : std::wstring(T(head)) + L".";
    };
    switch (code) {
    case 0: t.clear(); break;
    case 2: quoted(L"Error during loading or creating file"); break;
    case 5:
        c = T(L"Access error message");
        t = T(L"User file is missing, corrupted or it was unauthorizedly modified!\nPlease reinstall the application.");
        break;
    case 6: t = T(L"Invalid handle."); break;
    case 14: t = T(L"Not enough memory!"); break;
    case 29:
    case 1460: t = T(L"Communication error. Timeout."); break;
    case 183:
        c = T(L"Station error message");
        t = number ? PLT_FormatW(L"%s %ld ", T(L"Station"), number) : std::wstring(T(L"Station")) + L" ";
        t += T(L"already exists.");
        break;
    case 214:
        c = T(L"Station error message");
        t = number ? PLT_FormatW(L"%s (%ld) ", T(L"Station number"), number) : std::wstring(T(L"Station number")) + L" ";
        t += max ? PLT_FormatW(L"%s (%ld)", T(L"exceeds maximum number of stations"), max)
                 : std::wstring(T(L"exceeds maximum number of stations"));
        t += L".";
        break;
    case 267: quoted(L"Application cannot create or access directory"); break;
    case 1067: t = T(L"Operation aborted."); break;
    case 1152:
        c = T(L"Station error message");
        t = number ? PLT_FormatW(L"%s %ld", T(L"Invalid station number"), number) : std::wstring(T(L"Invalid station number"));
        t += L".";
        break;
    case 1168: t = T(L"Object not found."); break;
    case 5001: t = T(L"Error during window class registration."); break;
    case 5002: t = T(L"Communication error. Device not found."); break;
    case 5003: t = T(L"Communication error. No port available."); break;
    case APP_ERROR_FATAL: t = T(L"Fatal error. Application terminates!"); break;
    default: t = PLT_FormatW(T(L"Unknown error no. %ld."), static_cast<long>(code)); break;
    }
    if (text) UTL_CopyTextW(text, ERROR_TEXT_CHARS, t);
    if (caption) UTL_CopyTextW(caption, 64, c);
    // The length is capped at 127, the longest text that fits the buffer with its terminator, even
    // when no buffer was given.
    return static_cast<int>(t.size() < ERROR_TEXT_CHARS ? t.size() : ERROR_TEXT_CHARS - 1);
}

// The argument is a text for codes 2 and 267 and a number (the station) for
// the station codes; both forms arrive here.
int APP_ShowErrorMessage(HWND owner, int32_t code, const wchar_t* arg, long max) {
    // Callers can pass a status straight in: success shows no box.
    if (code == 0) return 0;
    wchar_t text[ERROR_TEXT_CHARS], caption[64];
    if (code == APP_ERROR_FATAL) {
        APP_FormatErrorMessage(code, nullptr, 0, 0, text, caption);
        FatalAppExitW(0, text);
    }
    long number = 0;
    const bool numeric = code == 183 || code == 214 || code == 1152;
    // The station codes take a number, so a text such as "12" is parsed here and the text itself
    // is not passed on. A null or non-numeric argument gives 0, which leaves the number out of the
    // message.
    if (numeric && arg) number = std::wcstol(arg, nullptr, 10);
    APP_FormatErrorMessage(code, numeric ? nullptr : arg, number, max, text, caption);
    return DEV_MessageBox(owner, text, caption, nullptr, MB_ICONERROR);
}

int APP_ShowErrorNumber(HWND owner, int32_t code, long arg, long max) {
    wchar_t text[ERROR_TEXT_CHARS], caption[64];
    APP_FormatErrorMessage(code, nullptr, arg, max, text, caption);
    return DEV_MessageBox(owner, text, caption, nullptr, MB_ICONERROR);
}

// Scans once from left to right and does not look at inserted text again, so a replacement that
// contains the placeholder cannot loop. On success the caller owns the copy and releases it with
// free; on failure *out is not written. An empty placeholder is refused because it would match
// everywhere without advancing.
int APP_ReplaceAll(const wchar_t* text, const wchar_t* placeholder, const wchar_t* replacement, wchar_t** out) {
    if (!text || !placeholder || !*placeholder || !replacement || !out) return ERROR_INVALID_HANDLE;
    std::wstring result;
    const size_t n = std::wcslen(placeholder);
    for (const wchar_t* p = text; *p;) {
        if (std::wcsncmp(p, placeholder, n) == 0) {
            result += replacement;
            p += n;
        } else {
            result += *p++;
        }
    }
    auto* copy = static_cast<wchar_t*>(std::malloc((result.size() + 1) * sizeof(wchar_t)));
    if (!copy) return ERROR_OUTOFMEMORY;
    std::wmemcpy(copy, result.c_str(), result.size() + 1);
    *out = copy;
    return 0;
}

int APP_ShowDeviceError(const wchar_t* textTemplate, const wchar_t* caption, uint32_t code, DeviceList* devices,
                        UINT type) {
    // The top byte of the code is the device number counted from 1, and the low 24 bits are the
    // error number. 0x02000005 means items[1] and error 5. Codes below 0x1000000 name no device
    // and show nothing.
    if (!textTemplate || !devices || code < 0x1000000u) return 0;
    const int index = static_cast<int>(code >> 24) - 1;
    if (devices->count <= 0 || index >= devices->count || !devices->items[index]) return 0;
    const DeviceContext* device = devices->items[index];
    wchar_t* a = nullptr;
    wchar_t* b = nullptr;
    wchar_t* c = nullptr;
    int result = 0;
    const std::wstring number = PLT_FormatW(L"%ld", static_cast<long>(code & 0xFFFFFFu));
    const wchar_t* link = DEV_GetLinkText(device, 0);
    // Each pass works on the previous result, and the chain stops at the first failure. The
    // pointers start as null, so the free calls below are right however far it got.
    if (APP_ReplaceAll(textTemplate, L"%ERROR%", number.c_str(), &a) == 0 &&
        APP_ReplaceAll(a, L"%DEVNAME%", device->label, &b) == 0 &&
        APP_ReplaceAll(b, L"%DEVCOMM%", link ? link : L"", &c) == 0)
        result = DEV_MessageBox(nullptr, c, caption, L"showdeverr", type);
    std::free(a);
    std::free(b);
    std::free(c);
    return result;
}

// The line behind lParam is read while DEWM_ADDLINE is handled and is not freed here, so it must
// stay valid until then and remains the sender's.
INT_PTR CALLBACK APP_DeviceErrorDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG:
        TR_TranslateDialog(dialog);
        SetMessageIcon(dialog, IDI_ERROR);
        HideDeviceErrors(dialog);
        UTL_CenterOnMonitor(dialog);
        return TRUE;
    case WM_CLOSE: HideDeviceErrors(dialog); return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDC_MSG_OK || LOWORD(wParam) == IDCANCEL) HideDeviceErrors(dialog);
        return TRUE;
    case DEWM_ADDLINE: AddDeviceErrorLine(dialog, reinterpret_cast<const wchar_t*>(lParam)); return TRUE;
    }
    return FALSE;
}

// A modeless dialog: it closes with DestroyWindow, not EndDialog. The creator passes the address
// of an int32_t in lParam, or null; it is set to 0 on closing, so it must outlive the window.
INT_PTR CALLBACK APP_SpaceWarningDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG:
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        TR_TranslateDialog(dialog);
        SetMessageIcon(dialog, IDI_WARNING);
        UTL_CenterOnMonitor(dialog);
        ShowWindow(dialog, SW_SHOW);
        MessageBeep(MB_ICONEXCLAMATION);
        return TRUE;
    case WM_SHOWWINDOW: {
        // The text is built whenever the window is shown, which includes the ShowWindow call in
        // WM_INITDIALOG. Hiding it needs no new text.
        if (!wParam) return FALSE;
        wchar_t free[32], quota[32];
        APP_FormatMegabytes(free, g_settings.BackupFreeMiB);
        APP_FormatMegabytes(quota, g_settings.BackupQuoteMiB);
        SetDlgItemTextW(dialog, IDC_MSG_TEXT,
                        PLT_FormatW(T(L"Free space %s for backup is under quote %s!"), free, quota).c_str());
        return FALSE;
    }
    case WM_CLOSE:
    case WM_COMMAND:
        if (msg == WM_CLOSE || LOWORD(wParam) == IDC_MSG_OK || LOWORD(wParam) == IDCANCEL) {
            if (auto* flag = reinterpret_cast<int32_t*>(GetWindowLongPtrW(dialog, DWLP_USER))) *flag = 0;
            DestroyWindow(dialog);
        }
        return TRUE;
    }
    return FALSE;
}

// A modal dialog that ends with IDYES, IDNO or IDABORT. Cancel, Esc and the close box all count as
// IDNO, so dismissing the question does not confirm the stop.
INT_PTR CALLBACK APP_StopConfirmDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
    case WM_INITDIALOG:
        TR_TranslateDialog(dialog);
        SetMessageIcon(dialog, IDI_WARNING);
        UTL_CenterOnMonitor(dialog);
        ShowWindow(dialog, SW_SHOW);
        MessageBeep(MB_ICONEXCLAMATION);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDYES || LOWORD(wParam) == IDNO || LOWORD(wParam) == IDABORT)
            EndDialog(dialog, LOWORD(wParam));
        else if (LOWORD(wParam) == IDCANCEL)
            EndDialog(dialog, IDNO);
        return TRUE;
    case WM_CLOSE: EndDialog(dialog, IDNO); return TRUE;
    case WM_HELP: UTL_ShowContextHelp(g_settings.ProgramFolder, L"veltar_en.chm", 20600); return TRUE;
    }
    return FALSE;
}

// Returns 1, meaning enough space, when no quota is set or the volume cannot be read, so neither
// case raises a warning. BackupFreeMiB then keeps its earlier value.
int APP_CheckBackupSpace(ProgramSettings* settings) {
    if (!settings || settings->BackupQuoteMiB <= 0) return 1;
    double freeBytes = 0;
    if (!UTL_GetDiskSpace(settings->Backup, &freeBytes, nullptr)) return 1;
    // The divisor is 1,000,000, so the figure is in decimal megabytes whatever the field name
    // says. The quota is compared in the same unit.
    settings->BackupFreeMiB = UTL_DivideByUnit(freeBytes, 1000000.0, 1);
    return settings->BackupFreeMiB >= settings->BackupQuoteMiB ? 1 : 0;
}

// The buffer must hold 32 characters. Exactly 1000 still prints as "1000.0 MB", while 1500 prints
// as "1.5 GB".
int APP_FormatMegabytes(wchar_t* buffer, double mib) {
    if (!buffer) return 0;
    if (mib > 1000)
        PLT_snwprintf(buffer, 32, L"%.1f %s", mib / 1000.0, L"GB");
    else
        PLT_snwprintf(buffer, 32, L"%.1f %s", mib, L"MB");
    return 1;
}

void APP_ShowAbout(HWND owner) {
    std::wstring text = PLT_FormatW(L"%s \x2013 %s\n", APP_PRODUCT_NAME, L"TAVO Acquisition and Control");
    text += PLT_FormatW(L"%s %s%s\n", T(L"Version"), APP_VERSION_TEXT, L" (Unicode)");
    // __DATE__ is the day this source file was compiled, so the date shown moves only when this
    // file is rebuilt.
    text += PLT_FormatW(L"%s %s\n", T(L"Date"), PLT_Utf8ToWide(__DATE__).c_str());
    text += L"\n";
    MessageBoxW(owner, text.c_str(), T(L"About application"), MB_OK);
}
