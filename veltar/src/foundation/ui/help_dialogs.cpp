/*
 * Starts the help viewer, builds dialogs from in-memory templates, runs a small message window and
 * turns filter resources into dialog lists. Both help calls only compose a command line and leave
 * the start and its error codes to RunViewer. The message window is a modeless template dialog;
 * its default procedure creates the text control on WM_INITDIALOG and then sends itself
 * UTL_MSGWND_UPDATE, the same message UTL_UpdateMessageWindow uses later, so the first and later
 * sizings share one path.
 */
#include "foundation/ui/help_dialogs.h"

#include <cwchar>
#include <string>

#include "foundation/ui/placement.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#include "platform/gui/shell.h"

namespace {

constexpr DWORD kModalStyle = 0x80C80080;     // WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME
constexpr DWORD kModelessStyle = 0x80800000;  // WS_POPUP | WS_BORDER
constexpr DWORD kMessageTextStyle = 0x50000081;  // child, visible, centred, no prefix
constexpr int kFilterChars = 1024;

// 0 on success, otherwise an error code. ShellExecuteW reports success by a value above 32, and
// the handle type is only a disguise for that number.
int RunViewer(const wchar_t* folder, const std::wstring& parameters) {
    const INT_PTR r = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", L"hh.exe", parameters.c_str(), folder,
                                                              SW_SHOWNORMAL));
    if (r > 32) return 0;
    // A missing file, a missing path and a missing association all come out as 2, so callers test
    // one code for "no help available".
    if (r == SE_ERR_FNF || r == SE_ERR_PNF || r == SE_ERR_NOASSOC) return ERROR_FILE_NOT_FOUND;
    return static_cast<int>(r);
}

// Position and size are dialog units and are narrowed to 16 bits. The title is kept as a pointer,
// so it must outlive the use of the template.
DLGTEMPLATE Template(DWORD style, const wchar_t* title, int x, int y, int cx, int cy) {
    DLGTEMPLATE t{};
    t.style = style;
    t.x = static_cast<short>(x);
    t.y = static_cast<short>(y);
    t.cx = static_cast<short>(cx);
    t.cy = static_cast<short>(cy);
    t.title = title;
    return t;
}

// A dialog procedure's return value only says whether the message was handled; the result
// SendMessageW gives its sender has to be stored in DWLP_MSGRESULT.
LRESULT Answer(HWND dialog, LRESULT result) {
    SetWindowLongPtrW(dialog, DWLP_MSGRESULT, result);
    return TRUE;
}

// Fits the text control and then the window around it. The code is -1 to measure the text, or else
// carries the size itself: 0x00140064 means 100 wide and 20 high, which makes a control of 106 by
// 26 in a client area of 146 by 66.
void SizeToText(HWND dialog, WPARAM code) {
    HWND text = GetDlgItem(dialog, UTL_MSGWND_TEXT_ID);
    int size[2] = {};
    if (static_cast<int>(code) == -1) {
        UTL_MeasureWindowText(text, size);
    } else {
        size[0] = LOWORD(code);
        size[1] = HIWORD(code);
    }
    // Three pixels of slack a side; texts below 50 by 20 are treated as that size, so the window
    // never shrinks to a sliver.
    const int width = size[0] < 50 ? 56 : size[0] + 6;
    const int height = size[1] < 20 ? 26 : size[1] + 6;
    RECT frame{};
    UTL_GetFrameWidths(dialog, &frame);
    // The extra 40 is a margin of 20 on both sides, matching the control's position at (20, 20).
    SetWindowPos(dialog, nullptr, 50, 50, frame.left + frame.right + width + 40, frame.top + frame.bottom + height + 40,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(text, nullptr, 20, 20, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    // Centring comes after the resize because it depends on the final size; the 50, 50 above is
    // only provisional.
    UTL_CenterOnMonitor(dialog);
    UpdateWindow(dialog);
}

INT_PTR CALLBACK MessageWindowProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        // lParam is the text UTL_CreateMessageWindow passed as creation parameter. The control's
        // size here is provisional.
        case WM_INITDIALOG: {
            HWND text = CreateWindowExW(0, L"Static", reinterpret_cast<const wchar_t*>(lParam), kMessageTextStyle, 10,
                                        10, 100, 50, dialog,
                                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(UTL_MSGWND_TEXT_ID)),
                                        reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(dialog, GWLP_HINSTANCE)),
                                        nullptr);
            // The font is set before the update below, so that the text is measured with the font
            // it is shown in.
            SendMessageW(text, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
            SendMessageW(dialog, UTL_MSGWND_UPDATE, static_cast<WPARAM>(-1), 0);
            return TRUE;
        }
        case UTL_MSGWND_UPDATE: {
            HWND text = GetDlgItem(dialog, UTL_MSGWND_TEXT_ID);
            const auto* now = reinterpret_cast<const wchar_t*>(lParam);
            if (now) {
                wchar_t old[1024] = L"";
                GetWindowTextW(text, old, 1024);
                // Setting an equal text again would only cause a needless repaint, visible as
                // flicker with frequent updates.
                if (std::wcscmp(old, now) != 0) SetWindowTextW(text, now);
            }
            // After the text change, so that -1 measures the new text; 0 keeps the window's size.
            if (wParam != 0) SizeToText(dialog, wParam);
            return Answer(dialog, 1);
        }
        default: return FALSE;
    }
}

}  // namespace

int UTL_ShowContextHelp(const wchar_t* folder, const wchar_t* helpFile, DWORD contextId) {
    if (!folder || !helpFile) return ERROR_INVALID_HANDLE;
    // Gives, for example, "-mapid 12 ms-its:manual.chm".
    return RunViewer(folder, PLT_FormatW(L"-mapid %lu ms-its:%s", contextId, helpFile));
}

int UTL_ShowHelpTopic(const wchar_t* folder, const wchar_t* helpFile, const wchar_t* topic) {
    if (!folder || !helpFile) return ERROR_INVALID_HANDLE;
    // A topic is joined with "::/", as in "manual.chm::/intro.htm"; without one the file name
    // stands alone.
    const std::wstring file = topic && *topic ? PLT_FormatW(L"%s::/%s", helpFile, topic) : std::wstring(helpFile);
    return RunViewer(folder, PLT_FormatW(L"ms-its:%s", file.c_str()));
}

INT_PTR UTL_DialogBoxTemplate(HINSTANCE instance, HWND owner, DWORD style, const wchar_t* title, int x, int y,
                              int cx, int cy, DLGPROC proc, LPARAM param) {
    const DLGTEMPLATE t = Template(style | kModalStyle, title, x, y, cx, cy);
    return DialogBoxIndirectParamW(instance, &t, owner, proc, param);
}

HWND UTL_CreateDialogTemplate(HINSTANCE instance, HWND owner, DWORD style, const wchar_t* title, int x, int y,
                              int cx, int cy, DLGPROC proc, LPARAM param) {
    const DLGTEMPLATE t = Template(style | kModelessStyle, title, x, y, cx, cy);
    return CreateDialogIndirectParamW(instance, &t, owner, proc, param);
}

INT_PTR UTL_DialogBoxFixed(HINSTANCE instance, HWND owner, DLGPROC proc, const wchar_t* title, LPARAM param) {
    const DLGTEMPLATE t = Template(kModalStyle, title, 0, 0, 173, 108);
    return DialogBoxIndirectParamW(instance, &t, owner, proc, param);
}

// A caller's own proc receives text as the lParam of WM_INITDIALOG and must do its own display and
// sizing. With visible 0 the window stays hidden until the caller shows it.
HWND UTL_CreateMessageWindow(HWND owner, const wchar_t* title, const wchar_t* text, int visible, DLGPROC proc) {
    HINSTANCE instance = owner ? reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(owner, GWLP_HINSTANCE)) : nullptr;
    DWORD style = DS_CENTER;
    if (title) style |= WS_CAPTION;
    if (visible) style |= WS_VISIBLE;
    return UTL_CreateDialogTemplate(instance, owner, style, title, 0, 0, 200, 120, proc ? proc : MessageWindowProc,
                                    reinterpret_cast<LPARAM>(text));
}

int UTL_UpdateMessageWindow(HWND window, const wchar_t* text, int sizeCode) {
    // SendMessageW returns only after the window has handled the message, so text need not live
    // longer than this call.
    SendMessageW(window, UTL_MSGWND_UPDATE, static_cast<WPARAM>(sizeCode), reinterpret_cast<LPARAM>(text));
    // Paints now instead of waiting for the message loop, which a busy caller may not reach for a
    // while.
    UpdateWindow(window);
    return 1;
}

BOOL UTL_DestroyMessageWindow(HWND window) { return DestroyWindow(window); }

// Walks the pieces between bars, counting them modulo 3 as name, suffix and patterns. "Text|
// (*.txt)|*.txt" becomes "Text (*.txt)", NUL, "*.txt", NUL and a closing NUL. No size is passed,
// so out must have room for translated names, which may be longer than the resource.
int UTL_LoadFileFilter(HINSTANCE instance, UINT id, wchar_t* out, TR_TranslateProc translate) {
    if (!out) return 0;
    auto shown = [&](const wchar_t* name) {
        const wchar_t* t = translate ? translate(name) : name;
        // A translator that answers null falls back to the original name.
        return t ? t : name;
    };
    wchar_t text[kFilterChars] = L"";
    if (LoadStringW(instance, id, text, kFilterChars) <= 0) {
        wchar_t* p = out;
        const std::wstring all = std::wstring(shown(L"All files")) + L" (*.*)";
        std::wmemcpy(p, all.c_str(), all.size() + 1);
        p += all.size() + 1;
        // Four characters: the pattern and its terminator. The NUL after them closes the list.
        std::wmemcpy(p, L"*.*", 4);
        p += 4;
        *p = L'\0';
        return 1;
    }
    wchar_t* p = out;
    int piece = 0;
    for (wchar_t* start = text;; ++piece) {
        wchar_t* bar = std::wcschr(start, L'|');
        if (bar) *bar = L'\0';
        // An empty piece ends the list wherever it stands. A trailing bar is therefore harmless,
        // but an empty suffix drops its own patterns and all later filters.
        if (!*start) {
            // A name left without its suffix still ends as a string.
            if (piece % 3 == 1) *p++ = L'\0';
            break;
        }
        // Only the name is translated; suffix and patterns are copied as written.
        const wchar_t* put = piece % 3 == 0 ? shown(start) : start;
        const size_t n = std::wcslen(put);
        std::wmemcpy(p, put, n);
        p += n;
        // The name runs straight into its suffix; suffix and patterns end
        // with a NUL each.
        if (piece % 3 != 0) *p++ = L'\0';
        if (!bar) {
            // A text ending right after a name still needs that string's terminator before the
            // closing one.
            if (piece % 3 == 0) *p++ = L'\0';
            break;
        }
        start = bar + 1;
    }
    *p = L'\0';
    return 1;
}
