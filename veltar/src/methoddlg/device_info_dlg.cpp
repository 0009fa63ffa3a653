/*
 * Shows a device driver's details and picture in a dialog, and provides the picture loading and
 * drawing as functions of their own. On opening, the driver's info function fills a record from
 * which the texts are set, and its name selects an image file. The bitmap is loaded once, held in
 * a file-wide variable for each repaint, and deleted on WM_CLOSE. If no image is found, a white
 * box with a short text is drawn instead.
 */
#include "methoddlg/device_info_dlg.h"

#include <algorithm>
#include <cwchar>
#include <string>

#include "devices/driver_registry.h"
#include "foundation/translate.h"
#include "foundation/ui/jpeg_bitmap.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/translate_ui.h"
#include "methoddlg/method_dialog.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_gui.h"

namespace {

// Owned by the open dialog; null means that the placeholder is painted.
HBITMAP g_picture = nullptr;
DeviceInfo g_info{};

// Loads the image as an icon and keeps its colour bitmap. GetIconInfo creates both bitmaps for the
// caller, so the mask is deleted here and the colour bitmap passes to the caller, who must delete
// it.
HBITMAP LoadPng(const std::wstring& path) {
    auto icon = static_cast<HICON>(LoadImageW(nullptr, path.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE));
    if (!icon) return nullptr;
    ICONINFO ii{};
    HBITMAP colour = nullptr;
    if (GetIconInfo(icon, &ii)) {
        colour = ii.hbmColor;
        if (ii.hbmMask) DeleteObject(ii.hbmMask);
    }
    DestroyIcon(icon);
    return colour;
}

// Takes a path without extension and tries .jpg, .bmp and .png in that order; the first that loads
// wins.
HBITMAP LoadExact(const std::wstring& base) {
    if (HBITMAP b = JPG_LoadBitmap((base + L".jpg").c_str())) return b;
    if (auto b = static_cast<HBITMAP>(LoadImageW(nullptr, (base + L".bmp").c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE)))
        return b;
    return LoadPng(base + L".png");
}

// Installed file names may differ in case from the driver's name.
std::wstring FindInsensitive(const std::wstring& folder, const wchar_t* name) {
    WIN32_FIND_DATAW fd{};
    HANDLE h = FindFirstFileW((folder + L"*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::wstring found;
    // Compares only the part before the dot and returns it in the file's own spelling, without
    // extension, so that LoadExact can add one. For "pump", "Pump.bmp" matches and yields "Pump";
    // "Pump2.bmp" does not, as its fifth character is not a dot.
    const size_t n = std::wcslen(name);
    do {
        const wchar_t* f = fd.cFileName;
        if (std::wcslen(f) > n && f[n] == L'.' && wcsncasecmp(f, name, n) == 0) {
            found = folder + std::wstring(f, n);
            break;
        }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return found;
}

void Paint(HWND dialog) {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(dialog, &ps);
    double sx, sy;
    UTL_GetScreenScale(&sx, &sy);
    RECT wr{};
    GetWindowRect(dialog, &wr);
    // The picture area follows the window width: at scale 1 and 400 pixels it runs from 6 to 388
    // across and from 50 to 355 down.
    MDL_DrawDevicePicture(dc, g_picture, int(6 * sx), int(50 * sy), (wr.right - wr.left) - int(12 * sx), int(355 * sy));
    EndPaint(dialog, &ps);
}

// Without an info function the texts and the picture are skipped, but the dialog is still centred
// and shown.
BOOL Init(HWND dialog, DriverInfoFn fn) {
    if (fn) {
        TR_TranslateDialog(dialog);
        g_info = DeviceInfo{};
        DEV_CallInfo(fn, &g_info);
        wchar_t title[256];
        PLT_snwprintf(title, 256, L"%s - %.*s %s", TR_GetTextW(L"Info"), 64, g_info.name,
                      TR_GetTextW(DEV_GetTypeName(g_info.typeMask & DEVT_KIND_MASK)));
        if (g_info.version && *g_info.version) {
            wchar_t more[300];
            PLT_snwprintf(more, 300, L"%s - v%s", title, g_info.version);
            std::wcscpy(title, more);
        }
        SetWindowTextW(dialog, title);
        SendDlgItemMessageW(dialog, 11, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(SYSTEM_FONT)), 0);
        SetDlgItemTextW(dialog, 11, g_info.title ? TR_DGetTextW(TR_DOMAIN_DEVICES, g_info.title) : L"???");
        wchar_t producer[256];
        PLT_snwprintf(producer, 256, L"%s: %s", TR_GetTextW(L"Producer"), g_info.maker ? g_info.maker : L"");
        SetDlgItemTextW(dialog, 12, producer);
        const wchar_t* description = g_info.description && *g_info.description
                                         ? TR_DGetTextW(TR_DOMAIN_DEVICES, g_info.description)
                                         : L"???";
        SetDlgItemTextW(dialog, 13, description);
        double sx, sy;
        UTL_GetScreenScale(&sx, &sy);
        int stops[10];
        // Tab stops at even steps of 20, scaled with the screen: 20, 40 up to 200 at scale 1, or
        // 30, 60 up to 300 at 1.5. A scale that is not positive counts as 1.
        for (int i = 0; i < 10; ++i) stops[i] = int(20 * (i + 1) * (sx > 0 ? sx : 1.0));
        SendDlgItemMessageW(dialog, 13, EM_SETTABSTOPS, 10, reinterpret_cast<LPARAM>(stops));
        // Must follow the info call, which supplies the name the image file is looked up by.
        g_picture = MDL_LoadDevicePicture(MDL_ProgramFolder(), g_info.name);
    }
    UTL_CenterOnMonitor(dialog);
    ShowWindow(dialog, SW_SHOW);
    return TRUE;
}

}  // namespace

// Tries the exact name first and searches the folder only when that fails. The caller owns the
// returned bitmap; null means no picture.
HBITMAP MDL_LoadDevicePicture(const wchar_t* programFolder, const wchar_t* name) {
    if (!programFolder || !name || !*name) return nullptr;
    const std::wstring folder = std::wstring(programFolder) + L"devices/pics/";
    if (HBITMAP b = LoadExact(folder + name)) return b;
    const std::wstring other = FindInsensitive(folder, name);
    return other.empty() ? nullptr : LoadExact(other);
}

// Pen and brush share the colour, so the outline is filled too. The old objects are selected back
// before the deletes, because a GDI object must not be deleted while a device context uses it.
void MDL_FillRect(HDC dc, const RECT* rect, COLORREF color) {
    if (!dc || !rect) return;
    HPEN pen = CreatePen(PS_SOLID, 1, color);
    HBRUSH brush = CreateSolidBrush(color);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    Rectangle(dc, rect->left, rect->top, rect->right, rect->bottom);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(pen);
    DeleteObject(brush);
}

// Returns 1 when the bitmap was drawn, 0 for the placeholder or a missing device context. The
// bitmap stays the caller's.
int MDL_DrawDevicePicture(HDC dc, HBITMAP bitmap, int left, int top, int right, int bottom) {
    if (!dc) return 0;
    BITMAP bm{};
    if (bitmap && GetObjectW(bitmap, sizeof bm, &bm)) {
        // An oversized picture is cropped, not scaled: 500 pixels in an area 300 wide give a frame
        // of 300 and 298 copied columns from the left edge. The minimum of 2 keeps the copied size
        // from going negative.
        const int fw = std::max(2, std::min(static_cast<int>(bm.bmWidth) + 1, right - left));
        const int fh = std::max(2, std::min(static_cast<int>(bm.bmHeight) + 1, bottom - top));
        const int x = left + ((right - left) - fw) / 2, y = top + ((bottom - top) - fh) / 2;
        Rectangle(dc, x, y, x + fw, y + fh);
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(mem, bitmap);
        BitBlt(dc, x + 1, y + 1, fw - 2, fh - 2, mem, 0, 0, SRCCOPY);
        // Takes the bitmap out of the memory context before that is deleted; a bitmap can be
        // selected into only one context at a time.
        SelectObject(mem, old);
        DeleteDC(mem);
        return 1;
    }
    RECT r{left, top, right, bottom};
    MDL_FillRect(dc, &r, RGB(255, 255, 255));
    // The hollow brush lets the frame be drawn without painting over the white fill.
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, left, top, right, bottom);
    SelectObject(dc, oldBrush);
    HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, TR_GetTextW(L"no image"), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(dc, oldFont);
    return 0;
}

INT_PTR CALLBACK MDL_DeviceInfoDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: return Init(dialog, reinterpret_cast<DriverInfoFn>(lParam));
        case WM_PAINT: Paint(dialog); return TRUE;
        case WM_COMMAND:
            // Both ways of leaving go through WM_CLOSE, so the picture is released in one place.
            if (LOWORD(wParam) == 14 || LOWORD(wParam) == IDCANCEL) PostMessageW(dialog, WM_CLOSE, 0, 0);
            return TRUE;
        case WM_CLOSE:
            if (g_picture) DeleteObject(g_picture);
            // Cleared along with the delete, so a repaint that still arrives draws the placeholder
            // and not a deleted bitmap.
            g_picture = nullptr;
            EndDialog(dialog, 0);
            return TRUE;
        case WM_HELP: MDL_ShowHelp(MDL_HELP_DEVICES); return TRUE;
        default: return FALSE;
    }
}
