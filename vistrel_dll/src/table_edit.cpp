// In-cell editors of the table: an edit box for text and numbers (with a
// validating subclass for numbers), an owner-drawn drop-down list for list
// columns, the colour dialog for colour columns. An edit cannot be
// cancelled: ending it always stores its text.
#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <cstring>
#include <cwctype>
#include <new>
#include <langinfo.h>
#include <locale.h>

#include "platform/gui/commdlg.h"
#include "vistrel_dll/src/table_internal.h"

namespace {

// Opens an editor over one table cell, checks what is typed there and writes the result back.
// TBL_BeginEdit works out the cell's rectangle and picks a combo box, the modal colour dialog or
// an edit box. TBL_EndEdit reads the control, stores the value and destroys the window, and
// TBL_OnEndEditMessage adds sorting, notification and the return of focus. TableState carries the
// session between these calls in editor, editFont, editKind, edited and editRect. Text and number
// edits are subclassed, and the window properties named here hold what the replacement procedures
// need to reach the original one.
const wchar_t kNumProp[] = L"SCVALIDNUM";
const wchar_t kStrProp[] = L"SCEDITSTR";

// The record behind a numeric edit.
struct NumEdit {
    WNDPROC previous = nullptr;
    // A copy, not a pointer to the column's spec, because OpenEdit may raise max in it and the
    // column must stay as it was.
    TableValueSpec spec{};
    // Decides whether WM_PAINT draws the red frame; it does not stop the edit from ending.
    bool invalid = false;
};

// A COLORREF is 0x00BBGGRR, so the first three entries are red, blue and green. Columns without
// custom colours of their own share this array, and the colour dialog writes the user's changes
// back into it, so they last until the process ends.
COLORREF g_customColors[16] = {0x0000FF, 0xFF0000, 0x00FF00, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF,
                               0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF};

std::wstring EditText(HWND edit) {
    const int n = GetWindowTextLengthW(edit);
    // One extra element for the terminator that GetWindowTextW writes; the resize below drops it
    // again.
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    GetWindowTextW(edit, text.data(), n + 1);
    text.resize(static_cast<size_t>(n));
    return text;
}

void Selection(HWND edit, DWORD* start, DWORD* end) {
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(start), reinterpret_cast<LPARAM>(end));
    if (*start > *end) std::swap(*start, *end);
}

// The text after typing (or pasting) over the selection.
std::wstring TextAfterInsert(HWND edit, const std::wstring& insert) {
    std::wstring text = EditText(edit);
    DWORD a = 0, b = 0;
    Selection(edit, &a, &b);
    // substr throws when its start lies past the end of the string, so both offsets are limited to
    // the text just read.
    a = std::min<DWORD>(a, static_cast<DWORD>(text.size()));
    b = std::min<DWORD>(b, static_cast<DWORD>(text.size()));
    // With "1234", characters 1 to 3 selected and "9" typed, this gives "1" + "9" + "4", that is
    // "194". An empty selection makes it a plain insertion at the caret.
    return text.substr(0, a) + insert + text.substr(b);
}

// The text after Delete (forward) or Backspace, or after cutting the selection.
std::wstring TextAfterDelete(HWND edit, bool backspace) {
    std::wstring text = EditText(edit);
    DWORD a = 0, b = 0;
    Selection(edit, &a, &b);
    a = std::min<DWORD>(a, static_cast<DWORD>(text.size()));
    b = std::min<DWORD>(b, static_cast<DWORD>(text.size()));
    if (a != b) return text.substr(0, a) + text.substr(b);
    // With the caret at 2 in "1234", Backspace gives "134" and Delete gives "124". At the start or
    // the end of the text respectively there is nothing to remove and the text comes back
    // unchanged.
    if (backspace) return a ? text.substr(0, a - 1) + text.substr(a) : text;
    return a < text.size() ? text.substr(0, a) + text.substr(a + 1) : text;
}

// Number text with the user's decimal point read as the C library's.
std::wstring WithCDecimalPoint(std::wstring text) {
    const wchar_t point = TBL_DecimalPoint();
    if (point != L'.')
        for (wchar_t& c : text)
            if (c == point) c = L'.';
    return text;
}

// Parses by the cell type; false when nothing of the text makes a number.
bool ParseValue(uint32_t type, const std::wstring& raw, TableValue* value) {
    // With a comma as the user's decimal point, "1,5" becomes "1.5" before wcstod reads it.
    const std::wstring text = WithCDecimalPoint(raw);
    wchar_t* end = nullptr;
    const wchar_t* p = text.c_str();
    switch (type) {
        // The base follows the cell type: "17" is 23 in a hex column, 15 in an octal one and 17 in
        // a decimal one.
        case TCT_HEX: value->v.u = static_cast<uint32_t>(std::wcstoul(p, &end, 16)); break;
        case TCT_OCT: value->v.u = static_cast<uint32_t>(std::wcstoul(p, &end, 8)); break;
        case TCT_DOUBLE: value->v.d = std::wcstod(p, &end); break;
        case TCT_STRING:
        case TCT_STRREF:
        // Text types have nothing to parse: they count as parsed and value is left untouched.
        case TCT_BLOB: return true;
        default: value->v.i = static_cast<int32_t>(std::wcstol(p, &end, 10)); break;
    }
    // The C functions leave end at the start when they find no number, as with an empty text or
    // "N/A". A numeric beginning is enough, so "12x" counts as parsed with the value 12. When
    // nothing parses, TBL_TextToValue still gets to fill value, but the result stays false.
    const bool parsed = end && end != p;
    if (!parsed) TBL_TextToValue(type, text.c_str(), value);
    return parsed;
}

// Tests a text without changing the edit; the clamped value in v is thrown away. Accepts only a
// result of 1 from TBL_ClampValue, while Reformat counts only 0 as clamped.
bool InRange(const NumEdit* rec, const std::wstring& text) {
    TableValue v{};
    if (!ParseValue(rec->spec.type, text, &v)) return false;
    return TBL_ClampValue(&rec->spec, &v) == 1;
}

// Rewrites the edit's text in the column's format after parsing and clamping it. If TBL_ClampValue
// reports 0, the text shown is that of the value it left in v, and the record is marked invalid
// although the new text may be in range. The beep is for clamping alone, not for text that failed
// to parse.
void Reformat(HWND edit, NumEdit* rec, bool beep) {
    wchar_t buf[129] = {};
    GetWindowTextW(edit, buf, 129);
    TableValue v{};
    const bool parsed = ParseValue(rec->spec.type, buf, &v);
    const bool clamped = TBL_ClampValue(&rec->spec, &v) == 0;
    const std::wstring text = TBL_ValueToText(&rec->spec, &v, false);
    // Text that is already in the right form is not set again, which would reset the caret and
    // selection for nothing.
    if (text != buf) SetWindowTextW(edit, text.c_str());
    rec->invalid = !parsed || clamped;
    if (beep && clamped) MessageBeep(MB_ICONASTERISK);
}

// Moves the focus as if the table itself were the control being left: the search starts at the
// table, since the edit is its child and not an item of the dialog. If the table is the only tab
// stop the search comes back to it, and the focus stays in the edit.
void NextTabStop(HWND edit, bool previous) {
    HWND table = GetParent(edit);
    HWND dialog = GetParent(table);
    HWND next = dialog ? GetNextDlgTabItem(dialog, table, previous) : nullptr;
    if (next && next != table) SetFocus(next);
}

// Sends the parent the same EN_KILLFOCUS notice an edit gives when it loses focus. It is posted,
// not sent, so the edit's window procedure has returned before anyone acts on it; ending the edit
// destroys that window and frees its record.
void PostEnd(HWND edit) {
    PostMessageW(GetParent(edit), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(edit), EN_KILLFOCUS), reinterpret_cast<LPARAM>(edit));
}

// Repaints as well as setting the flag, since the frame appears or disappears only through
// WM_PAINT.
void SetInvalid(HWND edit, NumEdit* rec, bool invalid) {
    rec->invalid = invalid;
    InvalidateRect(edit, nullptr, FALSE);
}

// Drawn over the edit while its text holds no number in range.
void PaintInvalidFrame(HWND edit) {
    HDC dc = GetDC(edit);
    if (!dc) return;
    RECT rc;
    GetClientRect(edit, &rc);
    {
        // 0x2020FF is red 255, green 32, blue 32. The inner block ends the pen's scope before
        // ReleaseDC gives up the device context it refers to.
        VslSelect pen(dc, CreatePen(PS_SOLID, 1, 0x2020FF));
        // Rectangle also fills its inside; the null brush keeps the text under the frame visible.
        HGDIOBJ old = SelectObject(dc, GetStockObject(NULL_BRUSH));
        Rectangle(dc, rc.left, rc.top, rc.right, rc.bottom);
        SelectObject(dc, old);
    }
    ReleaseDC(edit, dc);
}

LRESULT CALLBACK NumEditProc(HWND edit, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* rec = static_cast<NumEdit*>(GetPropW(edit, kNumProp));
    if (!rec) return DefWindowProcW(edit, msg, wParam, lParam);
    // Copied out of the record so that pass() still has it if the record is deleted while a
    // message is being handled.
    const WNDPROC previous = rec->previous;
    const bool readOnly = rec->spec.flags & TVF_READONLY;
    auto pass = [&] { return CallWindowProcW(previous, edit, msg, wParam, lParam); };
    switch (msg) {
        case WM_SETFOCUS:
            if (!readOnly) SendMessageW(edit, EM_SETSEL, 0, -1);
            return pass();
        case WM_KILLFOCUS:
            // Must come before pass(): the standard edit notifies its parent of the lost focus
            // from there, and a parent that ends the edit in response deletes rec. Nothing may
            // touch rec after that call.
            Reformat(edit, rec, true);
            return pass();
        case WM_PAINT: {
            const LRESULT r = pass();
            // The edit paints first, otherwise its own painting would cover the frame.
            if (IsWindowEnabled(edit) && rec->invalid) PaintInvalidFrame(edit);
            return r;
        }
        // Without this a dialog would take Tab and Enter for itself, and WM_KEYDOWN below would
        // not see them.
        case WM_GETDLGCODE: return DLGC_WANTALLKEYS;
        case WM_KEYDOWN:
            switch (wParam) {
                case VK_DELETE:
                case VK_BACK:
                    // The edit has not changed yet, so validity is judged on the text it is about
                    // to have.
                    if (!readOnly) SetInvalid(edit, rec, !InRange(rec, TextAfterDelete(edit, wParam == VK_BACK)));
                    return pass();
                case VK_TAB: NextTabStop(edit, GetKeyState(VK_SHIFT) < 0); return 0;
                case VK_RETURN:
                    if (readOnly) return 0;
                    Reformat(edit, rec, true);
                    PostMessageW(edit, EM_SETSEL, 0, -1);
                    PostEnd(edit);
                    return 0;
                case VK_DECIMAL: SendMessageW(edit, WM_CHAR, TBL_DecimalPoint(), 0); return 0;
                default: return pass();
            }
        case WM_CHAR: {
            if (readOnly) return 0;
            const wchar_t ch = static_cast<wchar_t>(wParam);
            // Both keys were dealt with in WM_KEYDOWN, and a single-line edit would beep at their
            // characters. For Enter, Reformat has just rewritten the text, so the mark it may have
            // left is cleared.
            if (ch == L'\t' || ch == L'\r') {
                SetInvalid(edit, rec, false);
                return 0;
            }
            // Control characters such as Backspace (8) are commands to the edit, not text to be
            // checked.
            if (ch < 32) return pass();
            const std::wstring after = TextAfterInsert(edit, std::wstring(1, ch));
            // Characters that could not belong to a number of this type are swallowed. One that
            // fits but leaves the value out of range is let in and merely marked, because the user
            // may have to pass through such a text: with a minimum of 10, "1" comes before "15".
            if (!TBL_EditCheckText(after.c_str(), rec->spec.type)) return 0;
            SetInvalid(edit, rec, !InRange(rec, after));
            return pass();
        }
        case WM_CUT:
        case WM_CLEAR:
            if (readOnly) return 0;
            SetInvalid(edit, rec, !InRange(rec, TextAfterDelete(edit, false)));
            return pass();
        case WM_PASTE: {
            if (readOnly) return 0;
            bool ok = false;
            if (OpenClipboard(edit)) {
                if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
                    if (const auto* text = static_cast<const wchar_t*>(GlobalLock(data))) {
                        const std::wstring after = TextAfterInsert(edit, text);
                        ok = TBL_EditCheckText(after.c_str(), rec->spec.type);
                        if (ok) rec->invalid = !InRange(rec, after);
                        GlobalUnlock(data);
                    }
                }
                // Closed before pass(), because the edit opens the clipboard itself to do the
                // actual paste.
                CloseClipboard();
            }
            return ok ? pass() : 0;
        }
        case WM_UNDO:
            if (readOnly) return 0;
            // What undo will bring back cannot be worked out beforehand, so here the edit acts
            // first and its resulting text is judged afterwards.
            pass();
            SetInvalid(edit, rec, !InRange(rec, EditText(edit)));
            return 1;
        default: return pass();
    }
}

LRESULT CALLBACK StrEditProc(HWND edit, UINT msg, WPARAM wParam, LPARAM lParam) {
    // A text edit needs no record: the property value is the previous window procedure itself.
    const auto previous = reinterpret_cast<WNDPROC>(GetPropW(edit, kStrProp));
    if (!previous) return DefWindowProcW(edit, msg, wParam, lParam);
    switch (msg) {
        case WM_SETFOCUS:
            SendMessageW(edit, EM_SETSEL, 0, -1);
            break;
        case WM_GETDLGCODE: return DLGC_WANTALLKEYS;
        case WM_KEYDOWN:
            if (wParam == VK_TAB) {
                NextTabStop(edit, GetKeyState(VK_SHIFT) < 0);
                return 0;
            }
            if (wParam == VK_RETURN) {
                SendMessageW(edit, EM_SETSEL, 0, -1);
                PostEnd(edit);
                return 0;
            }
            break;
        default: break;
    }
    return CallWindowProcW(previous, edit, msg, wParam, lParam);
}

// Puts the original window procedure back and frees the numeric record. It looks for both
// properties, so it serves either kind of edit and does nothing to one that was never subclassed.
void RemoveSubclass(HWND edit) {
    if (auto* rec = static_cast<NumEdit*>(RemovePropW(edit, kNumProp))) {
        SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(rec->previous));
        delete rec;
    }
    if (auto previous = reinterpret_cast<WNDPROC>(RemovePropW(edit, kStrProp)))
        SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
}

HINSTANCE Instance(const TableState* s) { return reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(s->hwnd, GWLP_HINSTANCE)); }

void OpenList(TableState* s, const TableColumnRec& col, const TableValue& value) {
    const RECT& rc = s->editRect;
    s->editor = CreateWindowExW(0, L"Combobox", nullptr, 0x40A00013, rc.left, rc.top, rc.right - rc.left, 160, s->hwnd,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(TBL_ID_LIST)), Instance(s), nullptr);
    if (!s->editor) return;
    HDC dc = GetDC(s->editor);
    s->editFont = VSL_MakeScaledFont(dc, &col.font, nullptr);
    ReleaseDC(s->editor, dc);
    SendMessageW(s->editor, WM_SETFONT, reinterpret_cast<WPARAM>(s->editFont), FALSE);
    // Item -1 is the closed field of the combo box, not the rows of its list.
    SendMessageW(s->editor, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), rc.bottom - rc.top - 6);
    SendMessageW(s->editor, CB_RESETCONTENT, 0, 0);
    const auto* list = static_cast<const TableValueList*>(col.spec.list);
    int selected = -1;
    if (list && list->items) {
        for (uint32_t i = 0; i < list->count; ++i) {
            // The address of the item is passed in place of a string, and TBL_DrawListItem gets it
            // back as itemData, so the column's list must stay where it is while the combo is
            // open. Items must also keep their order, as TBL_EndEdit uses the combo's index in
            // list->items.
            SendMessageW(s->editor, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(&list->items[i]));
            if (selected < 0 && VSL_CompareValues(static_cast<int>(col.spec.type), &list->items[i].value, &value) == 0)
                selected = static_cast<int>(i);
        }
        // A value not in the list selects the last item. With items 1, 2 and 4 and a cell holding
        // 3, index 2 is shown, and ending the edit without a choice stores 4. An empty list leaves
        // -1, which means no selection.
        if (selected < 0 && list->count) selected = static_cast<int>(list->count - 1);
    }
    SendMessageW(s->editor, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
    ShowWindow(s->editor, SW_SHOW);
    UpdateWindow(s->editor);
}

// Runs the modal dialog and writes the colour straight into the cell, so no editor window is left
// for TBL_EndEdit to read. Cancelling leaves the cell unchanged.
void OpenColor(TableState* s, const TableColumnRec& col, TableCell* cell) {
    const auto* cs = static_cast<const TableColorSpec*>(col.spec.list);
    CHOOSECOLORW cc{};
    cc.lStructSize = sizeof cc;
    cc.hwndOwner = s->hwnd;
    cc.rgbResult = cell->value.v.u;
    cc.lpCustColors = cs && cs->customColors ? cs->customColors : g_customColors;
    cc.Flags = CC_RGBINIT | CC_FULLOPEN;
    if (ChooseColorW(&cc)) cell->value.v.u = cc.rgbResult;
}

void OpenEdit(TableState* s, const TableColumnRec& col, TableCell* cell) {
    const RECT& rc = s->editRect;
    DWORD style = WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL;
    if ((col.spec.align & 0xF0) == TAL_RIGHT) style |= ES_RIGHT;
    if ((col.spec.align & 0xF0) == TAL_CENTER) style |= ES_CENTER;
    s->editor = CreateWindowExW(0, L"Edit", nullptr, style, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top,
                                s->hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(TBL_ID_EDIT)), Instance(s), nullptr);
    if (!s->editor) return;
    HDC dc = GetDC(s->editor);
    s->editFont = VSL_MakeScaledFont(dc, &col.font, nullptr);
    const int left = VSL_ScaleX(dc, s->cellMargin.left) - 2, right = VSL_ScaleX(dc, s->cellMargin.right) - 2;
    ReleaseDC(s->editor, dc);
    SendMessageW(s->editor, WM_SETFONT, reinterpret_cast<WPARAM>(s->editFont), FALSE);
    SendMessageW(s->editor, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(left, right));
    const uint32_t type = col.spec.type;
    if (type == TCT_STRING) {
        // For text columns, format holds the greatest number of characters; 0 keeps the edit's own
        // limit.
        if (col.spec.format) SendMessageW(s->editor, EM_LIMITTEXT, col.spec.format, 0);
        if (cell->value.data) SetWindowTextW(s->editor, static_cast<const wchar_t*>(cell->value.data));
        // The property has to be there before the procedure is swapped: StrEditProc without it
        // hands messages to DefWindowProcW, and the control would stop behaving as an edit. The
        // numeric branch below keeps the same order.
        SetPropW(s->editor, kStrProp, reinterpret_cast<HANDLE>(GetWindowLongPtrW(s->editor, GWLP_WNDPROC)));
        SetWindowLongPtrW(s->editor, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&StrEditProc));
        return;
    }
    // A blob column gets an empty edit with no subclass, and TBL_EndEdit stores nothing from it.
    if (type == TCT_BLOB) return;
    SendMessageW(s->editor, EM_LIMITTEXT, 32, 0);
    // If memory runs out the edit still works, just without checking; TBL_EndEdit then takes the
    // type from the column.
    if (auto* rec = new (std::nothrow) NumEdit) {
        rec->spec = col.spec;
        // A maximum below the minimum is raised to it.
        if (rec->spec.type != TCT_STRING && rec->spec.type != TCT_STRREF &&
            VSL_CompareValues(static_cast<int>(rec->spec.type), &rec->spec.max, &rec->spec.min) < 0)
            rec->spec.max = rec->spec.min;
        rec->previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(s->editor, GWLP_WNDPROC));
        SetPropW(s->editor, kNumProp, rec);
        SetWindowLongPtrW(s->editor, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&NumEditProc));
        Reformat(s->editor, rec, false);
    }
    // Clamps a copy, so that merely opening the editor does not alter the cell.
    TableValue v = cell->value;
    TBL_ClampValue(&col.spec, &v);
    const std::wstring text = TBL_ValueToText(&col.spec, &v, false);
    if (text != EditText(s->editor)) SetWindowTextW(s->editor, text.c_str());
}

}  // namespace

wchar_t TBL_DecimalPoint() {
    // Worked out at the first call and kept, so a later locale change goes unnoticed. A separate
    // locale object is used to read the user's setting without changing the program's own; if it
    // cannot be created, or names no point, '.' stands.
    static const wchar_t point = [] {
        wchar_t c = L'.';
        if (locale_t loc = newlocale(LC_NUMERIC_MASK, "", nullptr)) {
            const char* radix = nl_langinfo_l(RADIXCHAR, loc);
            if (radix && *radix) {
                wchar_t w = 0;
                if (std::mbtowc(&w, radix, MB_CUR_MAX) > 0) c = w;
                else c = static_cast<unsigned char>(*radix);
            }
            freelocale(loc);
        }
        return c;
    }();
    return point;
}

// Tells whether text could be, or could grow into, a value of the type. It looks at characters and
// their positions, not at ranges, and lets unfinished input such as an empty text, "-" or "1e"
// through where the type allows it.
bool TBL_EditCheckText(const wchar_t* text, uint32_t type) {
    if (!text) return true;
    // "N/A" is typed a character at a time, so its beginnings pass too.
    if (!std::wcscmp(text, L"N") || !std::wcscmp(text, L"N/") || !std::wcscmp(text, L"N/A") || !std::wcscmp(text, L"---"))
        return true;
    if (type == TCT_STRING || type == TCT_STRREF) return true;
    const wchar_t point = TBL_DecimalPoint();
    bool sawPoint = false, sawExp = false;
    for (size_t i = 0; text[i]; ++i) {
        const wchar_t c = text[i];
        if (c >= L'0' && c <= L'9') {
            if (type == TCT_OCT && c > L'7') return false;
            continue;
        }
        if (c == L'+' && i == 0) continue;
        switch (type) {
            case TCT_UINT:
            case TCT_OCT: return false;
            case TCT_HEX:
                if ((c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F')) continue;
                return false;
            case TCT_DOUBLE:
                if (c == L'-' && (i == 0 || text[i - 1] == L'e' || text[i - 1] == L'E')) continue;
                // Reading text[i - 1] is in bounds, since a '+' at position 0 was accepted before
                // the switch.
                if (c == L'+' && (text[i - 1] == L'e' || text[i - 1] == L'E')) continue;
                // One point, and none in the exponent: "1.5e-3" passes, "1.2.3" and "1e2.5" do
                // not. The point is the user's, so where that is a comma a '.' is refused.
                if (c == point && !sawPoint && !sawExp) {
                    sawPoint = true;
                    continue;
                }
                if ((c == L'e' || c == L'E') && !sawExp) {
                    sawExp = true;
                    continue;
                }
                return false;
            default:
                if (c == L'-' && i == 0) continue;
                return false;
        }
    }
    return true;
}

void TBL_BeginEdit(TableState* s) {
    // editKind is tested too because the colour dialog sets it without ever creating an editor
    // window.
    if (s->editor || s->editKind) TBL_EndEdit(s);
    if (!s->columnCount || !s->rowCount || s->current.column >= s->columnCount || s->current.row >= s->rowCount) return;
    HDC dc = s->memDC;
    s->edited = s->current;
    // A current cell scrolled off to the left or top is replaced by the first visible column or
    // row: with column 2 current and 4 the first in view, column 4 is edited.
    s->edited.column = std::max(s->edited.column, s->hscroll.first);
    s->edited.row = std::max(s->edited.row, s->vscroll.first);
    int left = s->cellArea.left, top = s->cellArea.top;
    // Adds up the visible columns before the cell. With cellArea.left at 20, first at 2, column 4
    // edited and columns 2 and 3 being 50 and 70 pixels wide, left becomes 140. Rows work the same
    // way.
    for (uint32_t c = s->hscroll.first; c < s->edited.column; ++c) left += TBL_ColumnPixels(dc, s, c);
    for (uint32_t r = s->vscroll.first; r < s->edited.row; ++r) top += TBL_RowPixels(dc, s, r);
    s->editRect = RECT{left, top, left + TBL_ColumnPixels(dc, s, s->edited.column) + 1,
                       top + TBL_RowPixels(dc, s, s->edited.row) + 1};
    const TableColumnRec& col = s->columns[s->edited.column];
    TableCell* cell = &s->cells[s->edited.row].cells[s->edited.column];
    switch (col.spec.display) {
        case TDK_LIST:
        case TDK_ICONLIST:
            OpenList(s, col, cell->value);
            s->editKind = static_cast<int32_t>(col.spec.display);
            break;
        case TDK_COLOR:
            s->editKind = TBL_EDITOR_COLOR;
            OpenColor(s, col, cell);
            break;
        default:
            s->editKind = TBL_EDITOR_EDIT;
            OpenEdit(s, col, cell);
            break;
    }
    if (s->editor) SetFocus(s->editor);
    s->update |= TUPD_CELLS;
}

void TBL_EndEdit(TableState* s) {
    HWND editor = s->editor;
    // The table may have shrunk since the edit began. If the cell no longer exists nothing is
    // stored, but the window and font below are still disposed of.
    if (editor && s->edited.column < s->columnCount && s->edited.row < s->rowCount) {
        const TableColumnRec& col = s->columns[s->edited.column];
        TableCell* cell = &s->cells[s->edited.row].cells[s->edited.column];
        if (s->editKind == TDK_LIST || s->editKind == TDK_ICONLIST) {
            const auto* list = static_cast<const TableValueList*>(col.spec.list);
            if (list && list->count && list->items) {
                LRESULT i = SendMessageW(editor, CB_GETCURSEL, 0, 0);
                if (i < 0 || static_cast<uint32_t>(i) >= list->count) i = static_cast<LRESULT>(list->count - 1);
                cell->value = list->items[i].value;
            }
        } else if (col.spec.type == TCT_STRING) {
            TBL_FreeCellValue(TCT_STRING, cell);
            const std::wstring text = EditText(editor);
            // The size includes the terminator and is kept in v.u beside the pointer: "ab" takes
            // 12 bytes where wchar_t has 4. The cell owns this copy, which is why its old value is
            // freed first.
            const uint32_t bytes = static_cast<uint32_t>((text.size() + 1) * sizeof(wchar_t));
            if (void* copy = std::malloc(bytes)) {
                std::memcpy(copy, text.c_str(), bytes);
                cell->value.data = copy;
                cell->value.v.u = bytes;
            }
            RemoveSubclass(editor);
        } else if (col.spec.type != TCT_BLOB) {
            auto* rec = static_cast<NumEdit*>(GetPropW(editor, kNumProp));
            const uint32_t type = rec ? rec->spec.type : col.spec.type;
            // No range is applied here; on Enter or loss of focus Reformat has already limited the
            // text.
            TBL_TextToValue(type, WithCDecimalPoint(EditText(editor)).c_str(), &cell->value);
            RemoveSubclass(editor);
        }
    }
    if (editor) {
        // Cleared before DestroyWindow, which can send focus messages that lead back here; a
        // nested call then finds no editor and does not destroy it twice.
        s->editor = nullptr;
        DestroyWindow(editor);
    }
    // Deleted after the window is gone, as the control uses the font for as long as it lives.
    if (s->editFont) DeleteObject(s->editFont);
    s->editFont = nullptr;
    s->editKind = 0;
    s->update |= TUPD_CELLS;
    s->cursorKind = -1;
}

LRESULT TBL_OnEndEditMessage(TableState* s, WPARAM wParam) {
    if (s->editor) {
        TBL_EndEdit(s);
        TBL_Sort(s, -1, -1);
        TBL_NotifyCell(s, VSLN_TABLE_CELLCHANGED, s->edited.column, s->edited.row);
        if (wParam == 0 && (s->enterMove == 1 || s->enterMove == 2)) {
            s->dragMode = 0;
            // Posted, so the move to the next cell is handled after the focus is back on the table
            // and the new value has been repainted.
            PostMessageW(s->hwnd, WM_KEYDOWN, s->enterMove == 1 ? VK_TAB : VK_DOWN, 0);
        }
    } else {
        // Reached when there is no editor window to read, as after the colour dialog; what is left
        // of the session is reset.
        if (s->editFont) DeleteObject(s->editFont);
        s->editFont = nullptr;
        s->editKind = 0;
        s->update |= TUPD_CELLS;
        s->cursorKind = -1;
    }
    SetFocus(s->hwnd);
    TBL_Repaint(s);
    return 0;
}

// Passes a typed character to the open editor. In a TDK_LIST editor digits and letters pick an
// item directly: '0' to '9' are items 0 to 9 and letters of either case go on from 10, so 'C' is
// item 12. Other characters above '/' are ignored, and the rest go to the combo as WM_CHAR.
void TBL_EditorChar(TableState* s, WPARAM ch) {
    if (!s->editor) return;
    if (s->editKind == TDK_LIST) {
        int index = -1;
        if (ch >= L'0' && ch <= L'9') index = static_cast<int>(ch - L'0');
        else if (ch >= L'A' && ch <= L'Z') index = static_cast<int>(ch - L'A') + 10;
        else if (ch >= L'a' && ch <= L'z') index = static_cast<int>(ch - L'a') + 10;
        else if (ch > L'/') return;
        if (index >= 0) {
            // An index past the end would clear the selection, so such a key is ignored.
            if (index < SendMessageW(s->editor, CB_GETCOUNT, 0, 0)) SendMessageW(s->editor, CB_SETCURSEL, index, 0);
            return;
        }
    }
    SendMessageW(s->editor, WM_CHAR, ch, 0);
}

void TBL_DrawListItem(const DRAWITEMSTRUCT* item) {
    // An owner-drawn combo with nothing selected asks for item -1, which has no data behind it.
    if (!item || item->itemID == static_cast<UINT>(-1)) return;
    const auto* entry = reinterpret_cast<const TableListItem*>(item->itemData);
    HDC dc = item->hDC;
    const bool selected = item->itemState & ODS_SELECTED;
    const COLORREF back = GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW);
    SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    SetBkColor(dc, back);
    const RECT& rc = item->rcItem;
    const SIZE own = entry ? TBL_IconSize(entry->icon) : SIZE{0, 0};
    if (own.cx > 0 && own.cy > 0) {
        HBRUSH brush = CreateSolidBrush(back);
        FillRect(dc, &rc, brush);
        DeleteObject(brush);
        const int cx = VSL_ScaleX(dc, own.cx), cy = VSL_ScaleY(dc, own.cy);
        // An item with an icon shows no text. The icon is centred across the row and starts at its
        // top: 32 pixels wide in a row of 100, it is drawn 34 from the left.
        DrawIconEx(dc, rc.left + (rc.right - rc.left - cx) / 2, rc.top, entry->icon, cx, cy, 0, nullptr, DI_NORMAL);
        return;
    }
    const wchar_t* text = entry && entry->text ? entry->text : L"";
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    // Half the dialog base width, rounded down to an even number: 8 gives 4, 7 gives 2.
    const int x = rc.left + ((LOWORD(GetDialogBaseUnits()) / 2) & ~1);
    const int y = rc.top + (rc.bottom - rc.top - tm.tmHeight) / 2;
    // ETO_OPAQUE fills the whole rectangle with the background colour, so even an empty text
    // clears the row.
    ExtTextOutW(dc, x, y, ETO_CLIPPED | ETO_OPAQUE, &rc, text, static_cast<UINT>(std::wcslen(text)), nullptr);
}
