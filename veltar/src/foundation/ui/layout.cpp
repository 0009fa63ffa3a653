/*
 * Scales a window's children with its size and gathers smaller helpers for icons, rich edit files,
 * ranges of controls, tabs and folder choice. A layout is captured once, applied on each resize
 * from the captured rectangles, and freed at the end; the GuiLayout owns the list in between. Rich
 * edit content moves through stream callbacks that get the open FILE as their cookie. The range
 * callbacks are meant for EnumChildWindows, with the first and last id packed into the LPARAM.
 */
#include "foundation/ui/layout.h"

#include <cmath>
#include <cstdio>
#include <cwchar>

#include "foundation/paths.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/window_helpers.h"
#include "foundation/whole_file.h"
#include "platform/core/plt_files.h"
#include "platform/gui/richedit.h"
#include "platform/gui/shell.h"

namespace {

constexpr int kDesignDpi = 96;

// Both ends count: MAKELPARAM(100, 120) covers ids 100 to 120. Negative ids never match.
bool InRange(HWND child, LPARAM range) {
    const int id = GetDlgCtrlID(child);
    return id >= static_cast<int>(LOWORD(range)) && id <= static_cast<int>(HIWORD(range));
}

int CALLBACK SelectInitial(HWND browser, UINT msg, LPARAM, LPARAM data) {
    // The selection can only be set once the browser reports itself ready. TRUE says that data is
    // a path string and not an item list.
    if (msg == BFFM_INITIALIZED) SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, data);
    return 0;
}

}  // namespace

// Overwrites the layout without destroying a list it already holds, so call GUI_FreeLayout before
// capturing again. When the list cannot be created, the layout is left as it was.
int GUI_CaptureLayout(HWND window, GuiLayout* layout) {
    if (!window || !layout) return 0;
    ItemList* list = LST_Create(UTL_LayoutItemProc);
    if (!list) return 0;
    layout->window = window;
    GetWindowRect(window, &layout->windowRect);
    GetClientRect(window, &layout->clientRect);
    layout->children = list;
    EnumChildWindows(window, UTL_LayoutEnumProc, reinterpret_cast<LPARAM>(list));
    return 1;
}

// Maps the captured client area onto width by height. Starting from the captured rectangles and
// not the current ones keeps rounding errors from piling up over many resizes.
int GUI_ApplyLayout(GuiLayout* layout, int width, int height) {
    if (!layout || !layout->children) return 0;
    const int w = layout->clientRect.right - layout->clientRect.left;
    const int h = layout->clientRect.bottom - layout->clientRect.top;
    // A window captured with an empty client area gives no ratio to scale by and would mean
    // dividing by 0.
    if (w <= 0 || h <= 0) return 1;
    for (ItemNode* node = layout->children->first; node; node = node->next) {
        const auto* item = static_cast<const GuiLayoutItem*>(node->data);
        // A child may have been destroyed since the capture.
        if (!item || !IsWindow(item->child)) continue;
        const RECT& r = item->rect;
        // Edges are scaled, not sizes, so controls that touched still touch: from 400 to 600 wide,
        // a child from 100 to 200 moves to 150 to 300.
        const int left = MulDiv(r.left, width, w), top = MulDiv(r.top, height, h);
        const int right = MulDiv(r.right, width, w), bottom = MulDiv(r.bottom, height, h);
        SetWindowPos(item->child, nullptr, left, top, right - left, bottom - top,
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
    }
    // The moves above suppress drawing; one repaint of the whole window replaces many partial
    // ones.
    InvalidateRect(layout->window, nullptr, TRUE);
    return 1;
}

// The reset clears the list pointer, so a second call finds nothing to destroy and GUI_ApplyLayout
// answers 0.
int GUI_FreeLayout(GuiLayout* layout) {
    if (!layout) return 0;
    if (layout->children) LST_Destroy(layout->children);
    *layout = GuiLayout{};
    return 1;
}

int GUI_DrawIconItem(int controlId, const DRAWITEMSTRUCT* item) {
    if (!controlId || !item) return 0;
    // The id -1 stands for a list without items, where there is nothing to draw.
    if (static_cast<int>(item->itemID) == -1) return 1;
    HDC dc = item->hDC;
    RECT r = item->rcItem;
    HBRUSH back = CreateSolidBrush(GetSysColor(COLOR_WINDOW));
    FillRect(dc, &r, back);
    DeleteObject(back);
    const bool selected = item->itemState & ODS_SELECTED;
    const COLORREF oldText = SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    const COLORREF oldBack = SetBkColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    // The item's data is the icon handle itself; 0 leaves the cell blank.
    if (HICON icon = reinterpret_cast<HICON>(item->itemData)) {
        int w = 0, h = 0;
        if (GUI_GetIconSize(icon, &w, &h, nullptr)) {
            int dpiX = kDesignDpi, dpiY = kDesignDpi;
            UTL_GetDcDpi(dc, &dpiX, &dpiY);
            // Sizes are taken as made for 96 dpi: a 32 pixel icon is drawn 48 pixels wide at 144
            // dpi.
            w = MulDiv(w, dpiX, kDesignDpi);
            h = MulDiv(h, dpiY, kDesignDpi);
            DrawIconEx(dc, r.left + (r.right - r.left - w) / 2, r.top, icon, w, h, 0, nullptr, DI_NORMAL);
        }
    }
    // The DC belongs to the sender of the draw message and gets its colours back.
    SetTextColor(dc, oldText);
    SetBkColor(dc, oldBack);
    if (item->itemState & ODS_FOCUS) DrawFocusRect(dc, &r);
    return 1;
}

// Each output may be null. On failure the outputs are left unchanged.
int GUI_GetIconSize(HICON icon, int* width, int* height, int* bitsPerPixel) {
    ICONINFO info{};
    if (!icon || !GetIconInfo(icon, &info)) return 0;
    BITMAP bm{};
    const bool got = GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm) != 0;
    // GetIconInfo hands out new bitmaps that the caller owns, so both go before any return; below,
    // hbmColor serves only as a flag.
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    if (!got) return 0;
    if (width) *width = bm.bmWidth;
    // A mask alone holds the AND and XOR halves one above the other.
    if (height) *height = info.hbmColor ? bm.bmHeight : bm.bmHeight / 2;
    if (bitsPerPixel) *bitsPerPixel = bm.bmBitsPixel;
    return 1;
}

int GUI_LoadRichEdit(HWND richEdit, const wchar_t* path) {
    if (!richEdit || !path) return 0;
    FILE* file = PLT_wfopen(path, L"rb");
    if (!file) return 0;
    // A file that cannot be read (a folder, say) must leave the content as
    // it was: try the first byte before anything is replaced.
    const int c = std::fgetc(file);
    if (c == EOF && std::ferror(file)) {
        std::fclose(file);
        return 0;
    }
    // Put back so that the stream starts with it. An empty file passes this test and is streamed
    // in like any other.
    if (c != EOF) std::ungetc(c, file);
    const LRESULT first = SendMessageW(richEdit, EM_GETFIRSTVISIBLELINE, 0, 0);
    // No caret or selection flickers while the content is replaced.
    if (GetFocus() == richEdit) SetFocus(nullptr);
    EDITSTREAM es{reinterpret_cast<DWORD_PTR>(file), 0, UTL_RichEditStreamIn};
    SendMessageW(richEdit, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&es));
    const LRESULT now = SendMessageW(richEdit, EM_GETFIRSTVISIBLELINE, 0, 0);
    SendMessageW(richEdit, EM_LINESCROLL, 0, first - now);
    std::fclose(file);
    // dwError carries a failure from the stream callback. The old content may already be replaced
    // by then.
    return es.dwError == 0 ? 1 : 0;
}

// whole-file test: foundation/ui/layout_test.cpp LayoutTest.RichEditSavedOverAFileAndLoadedBackKeepsTheScrollPosition
int GUI_SaveRichEdit(HWND richEdit, const wchar_t* path) {
    if (!richEdit || !path) return 0;
    // A write that failed on closing (a full disk) is as much a failure.
    return UTL_SaveWholeFile(path, false, [richEdit](FILE* file) {
               EDITSTREAM es{reinterpret_cast<DWORD_PTR>(file), 0, UTL_RichEditStreamOut};
               SendMessageW(richEdit, EM_STREAMOUT, SF_RTF, reinterpret_cast<LPARAM>(&es));
               // Passes a stream error on to UTL_SaveWholeFile as a failed write.
               return es.dwError == 0;
           }) == 0
               ? 1
               : 0;
}

// Sends the address of a local copy, since an LPARAM need not be able to hold a double. The
// receiver must read it while handling the message, for example with GUI_GetDoubleParam.
LRESULT GUI_SendDouble(HWND window, UINT msg, WPARAM wParam, double value) {
    double copy = value;
    return SendMessageW(window, msg, wParam, reinterpret_cast<LPARAM>(&copy));
}

double GUI_GetDoubleParam(LPARAM pointer) {
    const auto* p = reinterpret_cast<const double*>(pointer);
    // NaN marks a missing pointer, so test with isnan; comparing with == never succeeds.
    return p ? *p : std::nan("");
}

BOOL CALLBACK GUI_DestroyChildInRange(HWND child, LPARAM range) {
    if (InRange(child, range)) DestroyWindow(child);
    // TRUE keeps the enumeration going, so every child is looked at.
    return TRUE;
}

BOOL CALLBACK GUI_EnableChildInRange(HWND child, LPARAM range) {
    if (InRange(child, range)) EnableWindow(child, TRUE);
    return TRUE;
}

BOOL CALLBACK GUI_DisableChildInRange(HWND child, LPARAM range) {
    if (InRange(child, range)) EnableWindow(child, FALSE);
    return TRUE;
}

// The bounding box of the tab labels, in the tab control's client coordinates: labels from 0 to 60
// and 60 to 130 give 0 to 130. Without tabs it is empty.
int GUI_GetTabItemsRect(HWND tab, RECT* out) {
    if (!out) return 1;
    *out = RECT{};
    const int count = static_cast<int>(SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        RECT r{};
        if (!SendMessageW(tab, TCM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r))) continue;
        if (i == 0) *out = r;
        else UnionRect(out, out, &r);
    }
    return 1;
}

// Lets a window re-evaluate its hover state without real movement. Outside the window the
// coordinates can be negative, so the receiver must read them as signed 16-bit values.
int GUI_SendMouseMove(HWND window, WPARAM keys) {
    if (!window) return 0;
    POINT p{};
    GetCursorPos(&p);
    ScreenToClient(window, &p);
    SendMessageW(window, WM_MOUSEMOVE, keys, MAKELPARAM(p.x, p.y));
    return 1;
}

// path must hold MAX_PATH characters and is written only on success. The result ends with '/', so
// a file name can be appended directly.
int GUI_BrowseForFolder(HWND owner, const wchar_t* title, const wchar_t* initial, wchar_t* path) {
    if (!path) return 0;
    BROWSEINFOW bi{};
    wchar_t name[MAX_PATH] = L"";
    bi.hwndOwner = owner;
    bi.pszDisplayName = name;
    bi.lpszTitle = title;
    bi.ulFlags = BIF_RETURNONLYFSDIRS;
    // An initial folder that fails the check is ignored, and the dialog opens at its default.
    if (initial && UTL_CheckPath(initial, 3)) {
        bi.lpfn = SelectInitial;
        bi.lParam = reinterpret_cast<LPARAM>(initial);
    }
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&bi);
    if (!chosen) return 0;
    wchar_t folder[MAX_PATH] = L"";
    const BOOL ok = SHGetPathFromIDListW(chosen, folder);
    // The item list is the caller's to release, also when it names no file system path.
    CoTaskMemFree(chosen);
    if (!ok) return 0;
    const size_t n = std::wcslen(folder);
    // The root "/" gets no second slash. The length test leaves room for the slash and the
    // terminator: up to 258 characters are extended, a longer path stays as it is.
    if (n && folder[n - 1] != L'/' && n + 1 < MAX_PATH) std::wcscat(folder, L"/");
    std::wcscpy(path, folder);
    return 1;
}
