/*
 * Replaces window procedures and keeps each previous one in a window property whose name
 * identifies the subclass. The procedures here look up their predecessor by that name for every
 * message, act on the few messages they care about and pass the others on. A procedure must
 * therefore be installed under the same name it looks up. On WM_DESTROY it removes itself and
 * sends the message again to the restored procedure. The read-only edit also uses the tab-stop
 * search to move the focus.
 */
#include "foundation/ui/subclass.h"
#include "platform/core/winerror.h"

// Read by UTL_SubclassTemplateProc at every message. If it changes while a window is subclassed,
// the stored procedure is no longer found and messages go to DefWindowProcW.
const wchar_t* g_utlSubclassName = L"XXXSubClass";

namespace {

// NULL when the property is absent; the callers then fall back to DefWindowProcW.
WNDPROC StoredProc(HWND window, const wchar_t* name) {
    return reinterpret_cast<WNDPROC>(GetPropW(window, name));
}

// Ends a subclass on WM_DESTROY and lets the restored procedure see the
// message, so that chains below are torn down in order.
LRESULT DestroyThrough(HWND window, const wchar_t* name, WPARAM wParam, LPARAM lParam) {
    // Must come before the send: with the subclass still in place the message would return to it
    // without end.
    UTL_UnsubclassWindow(window, name);
    return SendMessageW(window, WM_DESTROY, wParam, lParam);
}

// Blocks input at the keyboard and clipboard messages, while the text stays selectable and can be
// copied. WM_SETTEXT passes through, so the program can still change the content.
LRESULT CALLBACK ReadOnlyProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    WNDPROC prev = StoredProc(window, UTL_PROP_READONLY);
    if (!prev) return DefWindowProcW(window, msg, wParam, lParam);
    switch (msg) {
        case WM_DESTROY: return DestroyThrough(window, UTL_PROP_READONLY, wParam, lParam);
        case WM_KEYDOWN:
            if (wParam == VK_TAB) {
                // A negative key state means the key is down, so Shift+Tab searches backwards.
                HWND next = UTL_FindTabStop(window, GetKeyState(VK_SHIFT) < 0 ? GW_HWNDPREV : GW_HWNDNEXT);
                // The search returns the window itself when it finds no other stop, and the focus
                // then stays where it is.
                if (next && next != window) SetFocus(next);
                return 0;
            }
            // This range holds Page Up, Page Down, End, Home and the arrows, which the edit needs
            // for moving and selecting.
            if (wParam >= VK_PRIOR && wParam <= VK_DOWN) break;
            // Other keys are swallowed here, so Ctrl+C is turned into WM_COPY, which reaches the
            // previous procedure through the default case.
            if (wParam == 'C' && GetKeyState(VK_CONTROL) < 0) SendMessageW(window, WM_COPY, 0, 0);
            return 0;
        case WM_CHAR:
        case WM_CUT:
        case WM_PASTE: return 0;
        default: break;
    }
    return CallWindowProcW(prev, window, msg, wParam, lParam);
}

// Changes no behaviour of the control; the property is what marks it.
LRESULT CALLBACK UpDownProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    WNDPROC prev = StoredProc(window, UTL_PROP_UPDOWN);
    if (!prev) return DefWindowProcW(window, msg, wParam, lParam);
    if (msg == WM_DESTROY) return DestroyThrough(window, UTL_PROP_UPDOWN, wParam, lParam);
    return CallWindowProcW(prev, window, msg, wParam, lParam);
}

LRESULT CALLBACK GroupBoxProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    WNDPROC prev = StoredProc(window, UTL_PROP_GROUPBOX);
    if (!prev) return DefWindowProcW(window, msg, wParam, lParam);
    if (msg == WM_DESTROY) return DestroyThrough(window, UTL_PROP_GROUPBOX, wParam, lParam);
    if (msg == WM_ERASEBKGND) {
        UTL_FillButtonFace(window);
        // FALSE asks for a repaint without erasing; TRUE would bring another WM_ERASEBKGND and
        // repeat the cycle.
        InvalidateRect(window, nullptr, FALSE);
        return 1;
    }
    return CallWindowProcW(prev, window, msg, wParam, lParam);
}

// IsWindowVisible also requires every ancestor to be visible.
bool Usable(HWND w) { return IsWindowVisible(w) && IsWindowEnabled(w); }

bool IsTabStop(HWND w) { return Usable(w) && (GetWindowLongW(w, GWL_STYLE) & WS_TABSTOP); }

// A child container that takes part in tab navigation; the search may return it in place of a
// control.
bool IsPanel(HWND w) {
    return Usable(w) && (GetWindowLongW(w, GWL_STYLE) & WS_CHILD) &&
           (GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_CONTROLPARENT);
}

}  // namespace

// Does not check for an earlier subclass. Installing the same procedure twice under a name would
// store it as its own predecessor and make it call itself without end, so the setters below test
// the property first.
int UTL_SubclassWindow(HWND window, const wchar_t* name, WNDPROC proc) {
    if (!window || !name || !IsWindow(window)) return ERROR_INVALID_HANDLE;
    const LONG_PTR prev = GetWindowLongPtrW(window, GWLP_WNDPROC);
    // Stored before the switch, so the new procedure finds its predecessor from the first message
    // on.
    SetPropW(window, name, reinterpret_cast<HANDLE>(prev));
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
    return 0;
}

int UTL_UnsubclassWindow(HWND window, const wchar_t* name) {
    if (!window || !name) return ERROR_INVALID_HANDLE;
    HANDLE prev = GetPropW(window, name);
    // A window without the subclass counts as success, so clearing twice does no harm.
    if (!prev) return 0;
    // Puts back the procedure saved at installation. Subclasses must be removed in reverse order,
    // because one installed later would drop out of the chain here.
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(prev));
    RemovePropW(window, name);
    return 0;
}

int UTL_HasWindowProp(HWND window, const wchar_t* name) {
    if (!window || !name) return 0;
    return GetPropW(window, name) ? 1 : 0;
}

int UTL_SetReadOnlyEdit(HWND edit) {
    if (!edit) return ERROR_INVALID_HANDLE;
    if (UTL_HasWindowProp(edit, UTL_PROP_READONLY)) return 0;  // one subclass of a name per window
    return UTL_SubclassWindow(edit, UTL_PROP_READONLY, ReadOnlyProc);
}

int UTL_ClearReadOnlyEdit(HWND edit) { return UTL_UnsubclassWindow(edit, UTL_PROP_READONLY); }

int UTL_IsReadOnlyEdit(HWND window) { return UTL_HasWindowProp(window, UTL_PROP_READONLY); }

// Searches in three stages: the siblings in the given direction, then panels from the parent on,
// then the siblings again from the opposite end. For controls A, B and C under a parent that
// yields no panel, going next from C reaches A.
HWND UTL_FindTabStop(HWND window, UINT direction) {
    if (!window) return nullptr;
    for (HWND w = GetWindow(window, direction); w; w = GetWindow(w, direction))
        if (IsTabStop(w)) return w;
    if (HWND parent = GetParent(window)) {
        // Starts with the parent itself, so a parent that is a usable panel is returned at once.
        for (HWND w = parent; w; w = GetWindow(w, direction))
            if (IsPanel(w)) return w;
    }
    // Wrapping around makes sense only for the next and previous directions; with others the
    // search ends here.
    if (direction == GW_HWNDNEXT || direction == GW_HWNDPREV) {
        HWND w = GetWindow(window, direction == GW_HWNDNEXT ? GW_HWNDFIRST : GW_HWNDLAST);
        for (; w && w != window; w = GetWindow(w, direction))
            if (IsTabStop(w)) return w;
    }
    return window;
}

int UTL_SetUpDownSubclass(HWND window) {
    if (!window) return ERROR_INVALID_HANDLE;
    // A repeated call succeeds and leaves the saved procedure untouched.
    if (UTL_HasWindowProp(window, UTL_PROP_UPDOWN)) return 0;
    return UTL_SubclassWindow(window, UTL_PROP_UPDOWN, UpDownProc);
}

int UTL_ClearUpDownSubclass(HWND window) { return UTL_UnsubclassWindow(window, UTL_PROP_UPDOWN); }

int UTL_SetGroupBoxSubclass(HWND window) {
    if (!window) return ERROR_INVALID_HANDLE;
    if (UTL_HasWindowProp(window, UTL_PROP_GROUPBOX)) return 0;
    return UTL_SubclassWindow(window, UTL_PROP_GROUPBOX, GroupBoxProc);
}

int UTL_ClearGroupBoxSubclass(HWND window) { return UTL_UnsubclassWindow(window, UTL_PROP_GROUPBOX); }

int UTL_FillButtonFace(HWND window) {
    HDC dc = GetDC(window);
    if (!dc) return 0;
    RECT r;
    GetClientRect(window, &r);
    HBRUSH brush = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    // A null pen leaves the right and bottom edge of Rectangle unpainted.
    Rectangle(dc, r.left, r.top, r.right + 1, r.bottom + 1);
    // The old objects go back first, since a brush still selected into a context cannot be
    // deleted. The pen is a stock object and needs no deletion.
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(brush);
    ReleaseDC(window, dc);
    return 1;
}

// Passes everything but WM_DESTROY through, and works only on windows subclassed under the current
// g_utlSubclassName.
LRESULT CALLBACK UTL_SubclassTemplateProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    WNDPROC prev = StoredProc(window, g_utlSubclassName);
    if (!prev) return DefWindowProcW(window, msg, wParam, lParam);
    if (msg == WM_DESTROY) return DestroyThrough(window, g_utlSubclassName, wParam, lParam);
    return CallWindowProcW(prev, window, msg, wParam, lParam);
}
