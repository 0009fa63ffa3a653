// Registration of the common controls and the helpers they share.
#include <algorithm>
#include <mutex>

#include "platform/gui/cc_internal.h"

namespace plt_cc {

// GetParent answers for child windows and for owned pop-ups. The second lookup catches an owned
// window without WS_POPUP, for which GetParent gives null. The result is null when there is
// neither parent nor owner.
HWND NotifyTarget(HWND from) {
    HWND parent = GetParent(from);
    return parent ? parent : GetWindow(from, GW_OWNER);
}

// The send is synchronous, so whatever the handler writes into the record is there on return;
// custom draw and text callbacks read their answers that way. With nobody to receive it the result
// is 0, which callers have to accept as the default answer.
LRESULT Notify(HWND from, UINT code, NMHDR* header, HWND target) {
    header->hwndFrom = from;
    header->idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(from));
    header->code = code;
    if (!target) target = NotifyTarget(from);
    if (!target) return 0;
    return SendMessageW(target, WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(header));
}

LRESULT NotifySimple(HWND from, UINT code) {
    NMHDR h{};
    return Notify(from, code, &h);
}

void Command(HWND from, WORD code) {
    HWND target = NotifyTarget(from);
    if (target)
        SendMessageW(target, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(from), code), reinterpret_cast<LPARAM>(from));
}

COLORREF SysColor(int index) { return GetSysColor(index); }

void Fill(HDC dc, const RECT& r, COLORREF c) {
    // CLR_NONE means the background stays as it is. Empty and inverted rectangles stop here, so
    // callers may pass computed boxes unchecked.
    if (c == CLR_NONE || r.right <= r.left || r.bottom <= r.top) return;
    // The top byte of a COLORREF holds flags, not colour, so it is cleared. CLR_DEFAULT would come
    // out as black, so code that may hold it has to test for it before calling.
    HBRUSH b = CreateSolidBrush(c & 0x00FFFFFF);
    FillRect(dc, &r, b);
    DeleteObject(b);
}

void Frame3D(HDC dc, RECT r, COLORREF tl, COLORREF br) {
    // The light strips stop one pixel short, so the dark colour owns the top-right and bottom-left
    // corners. In a 10 by 10 box at the origin the top strip covers x 0 to 8 and the right strip
    // covers x 9 over the full height.
    Fill(dc, RECT{r.left, r.top, r.right - 1, r.top + 1}, tl);
    Fill(dc, RECT{r.left, r.top, r.left + 1, r.bottom - 1}, tl);
    Fill(dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, br);
    Fill(dc, RECT{r.right - 1, r.top, r.right, r.bottom}, br);
}

void Edge(HDC dc, RECT r, bool sunken) {
    const COLORREF light = SysColor(COLOR_BTNHIGHLIGHT), shadow = SysColor(COLOR_BTNSHADOW),
                   dark = SysColor(COLOR_3DDKSHADOW), face = SysColor(COLOR_3DLIGHT);
    // Two nested frames make the edge, the second one pixel further in. The inside is not filled,
    // so the caller paints the face first.
    if (sunken) {
        Frame3D(dc, r, shadow, light);
        InflateRect(&r, -1, -1);
        Frame3D(dc, r, dark, face);
    } else {
        Frame3D(dc, r, face, dark);
        InflateRect(&r, -1, -1);
        Frame3D(dc, r, light, shadow);
    }
}

void Text(HDC dc, const std::wstring& text, RECT r, UINT format, HFONT font, COLORREF color) {
    if (text.empty()) return;
    HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
    // The DC belongs to the caller, so font, background mode and colour are put back after the
    // text is drawn.
    const int mode = SetBkMode(dc, TRANSPARENT);
    const COLORREF oldColor = SetTextColor(dc, color);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format);
    SetTextColor(dc, oldColor);
    SetBkMode(dc, mode);
    SelectObject(dc, old);
}

SIZE TextSize(HFONT font, const std::wstring& text) {
    SIZE s{0, 0};
    // Measuring needs no window: a memory DC of its own takes the font and is deleted again, with
    // the old font selected back first.
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
    // An empty string still reports the line height with width 0, which FontHeight relies on.
    if (text.empty()) {
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        s.cy = tm.tmHeight;
    } else {
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &s);
    }
    SelectObject(dc, old);
    DeleteDC(dc);
    return s;
}

int FontHeight(HFONT font) { return TextSize(font, std::wstring()).cy; }

void Arrow(HDC dc, const RECT& r, int direction, COLORREF color) {
    const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    // The half-width is a quarter of the shorter side, at least 2. In a 17 by 17 box it is 4, so
    // the up arrow has its base from x 4 to 12 at y 10 and its tip at (8, 5).
    const int w = std::max(2, std::min(r.right - r.left, r.bottom - r.top) / 4);
    POINT p[3];
    switch (direction) {
        case 0: p[0] = {cx - w, cy + w / 2}; p[1] = {cx + w, cy + w / 2}; p[2] = {cx, cy - w / 2 - 1}; break;
        case 1: p[0] = {cx - w, cy - w / 2}; p[1] = {cx + w, cy - w / 2}; p[2] = {cx, cy + w / 2 + 1}; break;
        case 2: p[0] = {cx + w / 2, cy - w}; p[1] = {cx + w / 2, cy + w}; p[2] = {cx - w / 2 - 1, cy}; break;
        default: p[0] = {cx - w / 2, cy - w}; p[1] = {cx - w / 2, cy + w}; p[2] = {cx + w / 2 + 1, cy}; break;
    }
    HBRUSH b = CreateSolidBrush(color);
    HPEN pen = CreatePen(PS_SOLID, 1, color);
    HGDIOBJ ob = SelectObject(dc, b), op = SelectObject(dc, pen);
    Polygon(dc, p, 3);
    // The old objects go back before the deletes, because GDI objects must not be deleted while
    // selected into a DC.
    SelectObject(dc, ob);
    SelectObject(dc, op);
    DeleteObject(b);
    DeleteObject(pen);
}

void CopyOut(const std::wstring& s, LPWSTR out, int max) {
    if (!out || max <= 0) return;
    // One place is kept for the terminator: with max 5, "abcdefg" comes out as "abcd".
    const size_t n = std::min(s.size(), static_cast<size_t>(max - 1));
    s.copy(out, n);
    out[n] = 0;
}

std::wstring FromText(LPCWSTR text) {
    // The callback marker is a special pointer value, not a string, so it must be caught before
    // anything reads through it.
    if (!text || text == LPSTR_TEXTCALLBACKW) return std::wstring();
    return std::wstring(text);
}

void RegisterControl(LPCWSTR name, WNDPROC proc, UINT style, int backgroundColorIndex) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    // A global class can be used for windows whatever module handle the creator passes.
    wc.style = style | CS_GLOBALCLASS;
    wc.lpfnWndProc = proc;
    wc.cbWndExtra = sizeof(void*);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // Windows takes a system colour as its index plus one in place of a brush, so that index 0
    // differs from no brush. A negative index means no background brush.
    wc.hbrBackground = backgroundColorIndex >= 0 ? reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(backgroundColorIndex + 1))
                                                 : nullptr;
    wc.lpszClassName = name;
    RegisterClassExW(&wc);  // already there from an earlier call: fine
}

}  // namespace plt_cc

using namespace plt_cc;

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* icc) {
    // The size must match exactly. Class bits without a branch below are ignored, and the call
    // still returns TRUE.
    if (!icc || icc->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Registration is cheap and the class table ignores repeats, but one
    // lock keeps two threads from racing through the same names.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    const DWORD f = icc->dwICC;
    if (f & ICC_LISTVIEW_CLASSES) RegisterControl(WC_LISTVIEWW, ListViewProc, CS_DBLCLKS, -1);
    // Tooltips and up-down controls also appear under other bits. Registering a name twice does no
    // harm, so the branches need not know of one another.
    if (f & ICC_TAB_CLASSES) {
        RegisterControl(WC_TABCONTROLW, TabProc, CS_DBLCLKS, COLOR_BTNFACE);
        RegisterControl(TOOLTIPS_CLASSW, TooltipProc, CS_SAVEBITS, COLOR_INFOBK);
        // A tab row too long for its control scrolls with arrows of this class.
        RegisterControl(UPDOWN_CLASSW, UpDownProc, 0, COLOR_BTNFACE);
    }
    if (f & ICC_BAR_CLASSES) {
        RegisterControl(TOOLBARCLASSNAMEW, ToolbarProc, CS_DBLCLKS, COLOR_BTNFACE);
        RegisterControl(STATUSCLASSNAMEW, StatusProc, CS_DBLCLKS, COLOR_BTNFACE);
        RegisterControl(TOOLTIPS_CLASSW, TooltipProc, CS_SAVEBITS, COLOR_INFOBK);
    }
    if (f & ICC_COOL_CLASSES) RegisterControl(REBARCLASSNAMEW, RebarProc, CS_DBLCLKS, COLOR_BTNFACE);
    if (f & ICC_UPDOWN_CLASS) RegisterControl(UPDOWN_CLASSW, UpDownProc, 0, COLOR_BTNFACE);
    if (f & ICC_PROGRESS_CLASS) RegisterControl(PROGRESS_CLASSW, ProgressProc, 0, COLOR_BTNFACE);
    return TRUE;
}

void InitCommonControls() {
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
}
