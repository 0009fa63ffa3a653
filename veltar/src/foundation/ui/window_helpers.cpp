/*
 * Wraps Win32 calls that compare and copy window texts, manage background brushes and styles, fill
 * toolbars and stream rich-edit content through a C file. Nothing is remembered between calls, so
 * whatever a call creates is handed on: text blocks and brushes to the caller, a clipboard block
 * to the system, an image list to the toolbar control, which gives its handle back for freeing.
 * Toolbar sizes derive from one clamped size class, so images and bar grow in step.
 */
#include "foundation/ui/window_helpers.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "foundation/text_conv.h"
#include "foundation/translate.h"
#include "foundation/ui/placement.h"
#include "platform/core/plt_printf.h"
#include <cstdio>

namespace {

bool ReadText(HWND window, std::wstring* out) {
    if (!IsWindow(window)) return false;
    const int len = GetWindowTextLengthW(window);
    std::vector<wchar_t> buf(static_cast<size_t>(len) + 2, L'\0');
    GetWindowTextW(window, buf.data(), len + 1);
    // Copies up to the first NUL rather than len characters, because the length Windows reports
    // may be larger than the text it then delivers.
    out->assign(buf.data());
    return true;
}

}  // namespace

int UTL_WindowTextDiffers(HWND window, const wchar_t* text) {
    std::wstring now;
    if (!text || !ReadText(window, &now)) return 0;
    return now != text ? 1 : 0;
}

int UTL_WindowTextDiffersA(HWND window, const char* text) {
    std::wstring now;
    if (!text || !ReadText(window, &now)) return 0;
    wchar_t* wide = nullptr;
    if (!UTL_Utf8ToWide(text, &wide)) return 0;
    const int differs = now != wide ? 1 : 0;
    std::free(wide);
    return differs;
}

int UTL_MessageBoxF(HWND owner, const wchar_t* caption, UINT type, const wchar_t* format, ...) {
    wchar_t text[1001] = L"";
    if (format) {
        va_list args;
        va_start(args, format);
        PLT_vsnwprintf(text, 1000, format, args);
        va_end(args);
        // The formatter is given 1000 of the 1001 slots, so this one ends the string even when all
        // of those are filled.
        text[1000] = L'\0';
    }
    return MessageBoxW(owner, text, caption, type);
}

wchar_t* UTL_GetWindowTextAlloc(HWND window, int minimum) {
    if (!IsWindow(window)) return nullptr;
    const int len = GetWindowTextLengthW(window);
    // With a text of 5 characters and a minimum of 255 the block holds 256; with 300 characters it
    // holds 301. The zero fill of calloc keeps it a valid string even if no text is copied.
    const int room = (len > minimum ? len : minimum) + 1;
    auto* buf = static_cast<wchar_t*>(std::calloc(static_cast<size_t>(room), sizeof(wchar_t)));
    if (!buf) return nullptr;
    GetWindowTextW(window, buf, len + 1);
    return buf;
}

// The brush in *field is deleted on the way, so it must be NULL or one the caller owns. A handler
// returns *field afterwards, not this function's result.
COLORREF UTL_SetBkBrush(HDC dc, COLORREF color, HBRUSH* field) {
    if (!field) return 0;
    *field = UTL_ReplaceBrush(color, *field);
    SetBkMode(dc, OPAQUE);
    return SetBkColor(dc, color);
}

HBRUSH UTL_ReplaceBrush(COLORREF color, HBRUSH old) {
    HBRUSH brush = CreateSolidBrush(color);
    // The old handle is dead from here on, even when creating the new brush failed and NULL is
    // returned.
    if (old) DeleteObject(old);
    return brush;
}

HBRUSH UTL_SetTransparentBk(HDC dc) {
    SetBkMode(dc, TRANSPARENT);
    return static_cast<HBRUSH>(GetStockObject(HOLLOW_BRUSH));
}

int UTL_ChangeWindowStyle(HWND window, DWORD set, DWORD clear) {
    if (!window) return 0;
    const DWORD style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
    // Clearing comes before setting, so a bit named in both ends up set: style 5, set 2, clear 3
    // gives (5 & ~3) | 2 = 6.
    SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(set | (style & ~clear)));
    // Windows caches the frame, so changed border or caption bits take effect only with
    // SWP_FRAMECHANGED. The zero position and size are ignored because of the other flags.
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return 1;
}

int UTL_IsWindowClass(HWND window, const wchar_t* name) {
    if (!window || !name) return 0;
    wchar_t cls[128] = L"";
    if (!GetClassNameW(window, cls, 128)) return 0;
    return wcscasecmp(cls, name) == 0 ? 1 : 0;
}

int UTL_ComboFindItemData(HWND combo, LPARAM value) {
    const LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    if (count == CB_ERR) return -1;
    for (LRESULT i = 0; i < count; ++i)
        if (SendMessageW(combo, CB_GETITEMDATA, static_cast<WPARAM>(i), 0) == value) return static_cast<int>(i);
    return -1;
}

int UTL_SetClipboardText(const wchar_t* text) {
    if (!text) return 0;
    const size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!block) return 0;
    void* p = GlobalLock(block);
    std::memcpy(p, text, bytes);
    GlobalUnlock(block);
    // On success the system owns the block and it must not be freed or written again; only a
    // refusal leaves it ours to free.
    if (!SetClipboardData(CF_UNICODETEXT, block)) {
        GlobalFree(block);
        return 0;
    }
    return 1;
}

DWORD CALLBACK UTL_RichEditStreamIn(DWORD_PTR file, LPBYTE buffer, LONG count, LONG* done) {
    auto* f = reinterpret_cast<FILE*>(file);
    const size_t got = count > 0 ? std::fread(buffer, 1, static_cast<size_t>(count), f) : 0;
    if (done) *done = static_cast<LONG>(got);
    // End of file is not an error: it gives 0 with *done at 0, which tells the control that the
    // text is complete.
    return std::ferror(f) ? static_cast<DWORD>(-1) : 0;
}

DWORD CALLBACK UTL_RichEditStreamOut(DWORD_PTR file, LPBYTE buffer, LONG count, LONG* done) {
    auto* f = reinterpret_cast<FILE*>(file);
    const size_t put = count > 0 ? std::fwrite(buffer, 1, static_cast<size_t>(count), f) : 0;
    if (done) *done = static_cast<LONG>(put);
    // A short write counts as failure, while a count of zero or less writes nothing and succeeds.
    return put == static_cast<size_t>(count > 0 ? count : 0) ? 0 : static_cast<DWORD>(-1);
}

TBBUTTON UTL_ToolbarButton(int image, int command, BYTE style, BYTE state) {
    TBBUTTON b{};
    b.iBitmap = image;
    b.idCommand = command;
    b.fsState = state;
    b.fsStyle = style;
    return b;
}

namespace {
int IconSizeClass(int iconSize) { return iconSize >= 0 && iconSize <= 2 ? iconSize : 0; }
}  // namespace

int UTL_ToolbarIconPixels(int iconSize) { return 16 + 8 * IconSizeClass(iconSize); }

int UTL_ToolbarHeight(int iconSize) {
    double sx = 1.0, sy = 1.0;
    UTL_GetScreenScale(&sx, &sy);
    // The fraction is cut off: class 0 at a scale of 1.25 gives 22 * 1.25 = 27.5, so 27 pixels.
    return static_cast<int>((22 + 8 * IconSizeClass(iconSize)) * sy);
}

void UTL_FillToolbar(HWND bar, HINSTANCE module, int iconSize, const int* icons, int iconCount, const TBBUTTON* buttons,
                     int count) {
    if (!bar) return;
    double sx = 1.0, sy = 1.0;
    UTL_GetScreenScale(&sx, &sy);
    const int size = UTL_ToolbarIconPixels(iconSize);
    const int w = static_cast<int>(size * sx), h = static_cast<int>(size * sy);
    if (!module) module = GetModuleHandleW(nullptr);
    HIMAGELIST images = ImageList_Create(w, h, ILC_COLOR32 | ILC_MASK, iconCount, 0);
    for (int i = 0; i < iconCount; ++i) {
        HICON icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(icons[i]), IMAGE_ICON, w, h, 0));
        ImageList_AddIcon(images, icon);
        // The image list keeps its own copy of the picture, so the loaded icon can go at once.
        if (icon) DestroyIcon(icon);
    }
    // The record size of this build (20 bytes where pointers are 32 bits).
    SendMessageW(bar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    SendMessageW(bar, TB_SETBITMAPSIZE, 0, MAKELPARAM(w, h));
    SendMessageW(bar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images));
    SendMessageW(bar, TB_ADDBUTTONSW, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(buttons));
}

void UTL_FreeToolbarImages(HWND bar) {
    if (!bar) return;
    // Setting a NULL list returns the one in use, so the bar must still exist here. A second call
    // gets NULL and does nothing.
    if (auto images = reinterpret_cast<HIMAGELIST>(SendMessageW(bar, TB_SETIMAGELIST, 0, 0))) ImageList_Destroy(images);
}

int UTL_AnswerToolTip(NMHDR* header, const UTL_ToolTip* tips, int count) {
    if (!header || !tips || header->code != TTN_GETDISPINFOW) return 0;
    for (int i = 0; i < count; ++i) {
        if (static_cast<int>(header->idFrom) != tips[i].command) continue;
        SendMessageW(header->hwndFrom, TTM_SETMAXTIPWIDTH, 0, 300);
        // Only the pointer is handed over, so the translated text must stay valid after this
        // returns.
        reinterpret_cast<NMTTDISPINFOW*>(header)->lpszText = const_cast<wchar_t*>(TR_GetTextW(tips[i].text));
        return 1;
    }
    return 0;
}

HWND UTL_CreateChildControl(HWND parent, DWORD exStyle, const wchar_t* cls, const wchar_t* text, DWORD style, int x,
                            int y, int w, int h, int id) {
    // For a child window the menu argument carries the control id.
    HWND c = CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    if (c) SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    return c;
}
