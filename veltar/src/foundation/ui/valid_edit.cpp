/*
 * Guards a number field through a replaced window procedure. Typing, deleting and pasting are
 * first predicted as the text they would leave: PassesCharacterTest can refuse typed or pasted
 * text, and Evaluate marks the record when the value is out of range, which WM_PAINT turns into
 * the red frame. Leaving the field, Enter and new settings go through Rewrite, which parses,
 * clamps and formats. The record is created by Attach and freed by UTL_RemoveValidation, at the
 * latest on WM_DESTROY; a pointer to it is dead after that.
 */
#include "foundation/ui/valid_edit.h"

#include <clocale>
#include <cstdarg>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string>

#include "foundation/numbers.h"
#include "foundation/ui/subclass.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

namespace {

constexpr UINT kTextRead = 199;  // characters a rewrite looks at
constexpr COLORREF kOutOfRangeFrame = RGB(255, 32, 32);

bool IsDoubleType(unsigned type) { return type == VNT_DOUBLE || type == VNT_UDOUBLE; }

// An unknown type number is treated as VNT_INT; this relies on VNT_BIN being the highest.
unsigned KnownType(unsigned type) { return type <= VNT_BIN ? type : VNT_INT; }

wchar_t DecimalPoint() {
    const lconv* lc = std::localeconv();
    return lc && lc->decimal_point && *lc->decimal_point ? static_cast<wchar_t>(*lc->decimal_point) : L'.';
}

EditValidation* Record(HWND edit) {
    return edit ? static_cast<EditValidation*>(GetPropW(edit, UTL_PROP_VALIDSTR)) : nullptr;
}

EditValue DefaultMin(unsigned type) {
    EditValue v{};
    switch (type) {
        case VNT_INT: v.i = INT32_MIN; break;
        case VNT_DOUBLE: v.d = -1e99; break;
        case VNT_UDOUBLE: v.d = 0.0; break;
        default: v.u = 0; break;
    }
    return v;
}

EditValue DefaultMax(unsigned type) {
    EditValue v{};
    switch (type) {
        case VNT_INT: v.i = INT32_MAX; break;
        case VNT_DOUBLE:
        case VNT_UDOUBLE: v.d = 1e99; break;
        default: v.u = UINT32_MAX; break;
    }
    return v;
}

// Brings v into the record's range; true when it was in range.
bool Clamp(const EditValidation& rec, EditValue* v) {
    // Both bounds belong to the range. With 5 to 100, 3 becomes 5 and 200 becomes 100; 0 becomes 5
    // too unless zeroOk is set, which is tested ahead of the bounds for that reason.
    const unsigned type = KnownType(rec.type);
    if (IsDoubleType(type)) {
        if (rec.zeroOk && v->d == 0.0) return true;
        if (v->d < rec.minimum.d) {
            v->d = rec.minimum.d;
            return false;
        }
        if (v->d > rec.maximum.d) {
            v->d = rec.maximum.d;
            return false;
        }
        return true;
    }
    if (rec.zeroOk && v->u == 0) return true;
    if (type == VNT_INT) {
        if (v->i < rec.minimum.i) {
            v->i = rec.minimum.i;
            return false;
        }
        if (v->i > rec.maximum.i) {
            v->i = rec.maximum.i;
            return false;
        }
        return true;
    }
    if (v->u < rec.minimum.u) {
        v->u = rec.minimum.u;
        return false;
    }
    if (v->u > rec.maximum.u) {
        v->u = rec.maximum.u;
        return false;
    }
    return true;
}

// The integer parsers of the utility module take no sign; '+' is the only
// one these types accept while typing.
const wchar_t* SkipPlus(const wchar_t* text) {
    while (*text == L' ' || *text == L'\t') ++text;
    return *text == L'+' ? text + 1 : text;
}

// Parses text by the type; false when a double text holds no number (the
// value is then left as it was).
bool Parse(unsigned type, const wchar_t* text, EditValue* v) {
    switch (KnownType(type)) {
        case VNT_INT: v->i = static_cast<int32_t>(std::wcstol(text, nullptr, 10)); return true;
        case VNT_UINT: v->u = static_cast<uint32_t>(std::wcstoul(text, nullptr, 10)); return true;
        case VNT_HEX: v->u = UTL_ParseHexW(SkipPlus(text)); return true;
        case VNT_OCT: v->u = UTL_ParseOctW(SkipPlus(text)); return true;
        case VNT_BIN: v->u = UTL_ParseBinW(SkipPlus(text)); return true;
        default: {
            double d = 0.0;
            // Callers start from a zeroed value, so a double text without a number counts as 0
            // unless they test the result, as UTL_GetValidatedValue does.
            if (std::swscanf(text, L"%lg", &d) != 1) return false;
            v->d = d;
            return true;
        }
    }
}

// digits is the least width, filled up with zeros, for the integer types and the number of
// decimals for the double types: with 3, the integer 7 becomes "007" and 1.5 becomes "1.500".
std::wstring Format(const EditValidation& rec, const EditValue& v) {
    const int digits = rec.digits;
    switch (KnownType(rec.type)) {
        case VNT_INT: return PLT_FormatW(L"%0*d", digits, v.i);
        case VNT_UINT: return PLT_FormatW(L"%0*u", digits, v.u);
        case VNT_HEX: return PLT_FormatW(L"%0*X", digits, v.u);
        case VNT_OCT: return PLT_FormatW(L"%0*o", digits, v.u);
        case VNT_BIN: {
            wchar_t buf[40];
            UTL_FormatBinW(buf, v.u, digits);
            return buf;
        }
        default:
            if (digits > 99 || UTL_NeedsExpFormat(v.d)) return PLT_FormatW(L"%.8lg", v.d);
            return PLT_FormatW(L"%.*f", digits, v.d);
    }
}

// These pass as a whole, as when pasted. Typed key by key they are refused, since neither "N" nor
// "--" can begin a number.
bool IsWholeSpecial(const std::wstring& t) { return t.empty() || t == L"N/A" || t == L"---"; }

// Whether a whole text can belong to a number of the type while typing.
bool PassesCharacterTest(unsigned type, const std::wstring& t) {
    if (IsWholeSpecial(t)) return true;
    type = KnownType(type);
    const bool minusOk = type == VNT_INT || type == VNT_DOUBLE;
    const wchar_t point = DecimalPoint();
    bool seenPoint = false;
    for (size_t i = 0; i < t.size(); ++i) {
        const wchar_t c = t[i];
        // A sign is accepted in the first place alone, and a lone sign passes, or a negative
        // number could not be started: for VNT_INT "-" and "-5" pass and "5-" does not.
        if (i == 0 && (c == L'+' || (c == L'-' && minusOk))) continue;
        switch (type) {
            case VNT_HEX:
                if (!std::iswxdigit(static_cast<wint_t>(c))) return false;
                break;
            case VNT_OCT:
                if (c < L'0' || c > L'7') return false;
                break;
            case VNT_BIN:
                if (c != L'0' && c != L'1') return false;
                break;
            case VNT_DOUBLE:
            case VNT_UDOUBLE:
                if (c == point && !seenPoint) {
                    seenPoint = true;
                    break;
                }
                if (c < L'0' || c > L'9') return false;
                break;
            default:
                if (c < L'0' || c > L'9') return false;
                break;
        }
    }
    return true;
}

std::wstring Text(HWND edit) {
    const int len = GetWindowTextLengthW(edit);
    std::wstring s(static_cast<size_t>(len) + 1, L'\0');
    GetWindowTextW(edit, s.data(), len + 1);
    s.resize(std::wcslen(s.c_str()));
    return s;
}

void Selection(HWND edit, int* start, int* end) {
    DWORD s = 0, e = 0;
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&e));
    *start = static_cast<int>(s);
    *end = static_cast<int>(e);
}

// The text an insertion would leave.
std::wstring PredictInsert(HWND edit, const std::wstring& insert) {
    std::wstring t = Text(edit);
    int s, e;
    Selection(edit, &s, &e);
    // Positions past the end would make substr throw, so they are held to the length. With "1250",
    // the selection 1 to 3 and a typed 7, the result is "1" + "7" + "0", so "170".
    s = std::min<int>(s, static_cast<int>(t.size()));
    e = std::min<int>(std::max(e, s), static_cast<int>(t.size()));
    return t.substr(0, static_cast<size_t>(s)) + insert + t.substr(static_cast<size_t>(e));
}

// The text a deletion would leave: the selection, else the character after
// (forward) or before the caret.
std::wstring PredictDelete(HWND edit, bool forward) {
    std::wstring t = Text(edit);
    int s, e;
    Selection(edit, &s, &e);
    s = std::min<int>(s, static_cast<int>(t.size()));
    e = std::min<int>(std::max(e, s), static_cast<int>(t.size()));
    if (e > s) return t.erase(static_cast<size_t>(s), static_cast<size_t>(e - s));
    if (forward && s < static_cast<int>(t.size())) return t.erase(static_cast<size_t>(s), 1);
    if (!forward && s > 0) return t.erase(static_cast<size_t>(s - 1), 1);
    return t;
}

// Marks the field when the predicted text lies outside the range.
void Evaluate(HWND edit, EditValidation* rec, const std::wstring& predicted) {
    // Clamp works on a local value, so the text stays as typed. In a field of 10 to 50, typing 3
    // sets the mark and a following 0 clears it, as 30 is in range; refusing the 3 would make 30
    // impossible to type.
    EditValue v{};
    Parse(rec->type, predicted.c_str(), &v);
    rec->outOfRange = Clamp(*rec, &v) ? 0 : 1;
    InvalidateRect(edit, nullptr, TRUE);
}

// Leaves the field with a number in range and without the mark. An empty VNT_INT field counts as
// 0: with a range of 5 to 100 it becomes 5, which is a clamp and can beep, or 0 under zeroOk.
void Rewrite(HWND edit, EditValidation* rec, bool beep) {
    wchar_t buf[kTextRead + 1] = L"";
    GetWindowTextW(edit, buf, kTextRead + 1);
    EditValue v{};
    Parse(rec->type, buf, &v);
    const bool inRange = Clamp(*rec, &v);
    SetWindowTextW(edit, Format(*rec, v).c_str());
    rec->outOfRange = 0;
    InvalidateRect(edit, nullptr, TRUE);
    if (!inRange && beep) MessageBeep(MB_ICONASTERISK);
}

void PaintOutOfRange(HWND edit, EditValidation* rec) {
    // The previous procedure paints first so that the frame lies on top of its output. The frame
    // is drawn through GetDC because BeginPaint would clip to an update region that is normally
    // empty by then.
    CallWindowProcW(rec->previous, edit, WM_PAINT, 0, 0);
    HDC dc = GetDC(edit);
    if (!dc) return;
    RECT r;
    GetClientRect(edit, &r);
    HBRUSH red = CreateSolidBrush(kOutOfRangeFrame);
    FrameRect(dc, &r, red);
    DeleteObject(red);
    ReleaseDC(edit, dc);
    // Whatever the previous procedure did with the update region, this
    // paint is complete: no second WM_PAINT for the same change.
    ValidateRect(edit, nullptr);
}

LRESULT CALLBACK ValidEditProc(HWND edit, UINT msg, WPARAM wParam, LPARAM lParam) {
    EditValidation* rec = Record(edit);
    if (!rec) return DefWindowProcW(edit, msg, wParam, lParam);
    // Copied before the handlers run, because a notification they cause may remove the validation
    // and free the record.
    WNDPROC prev = rec->previous;
    switch (msg) {
        case WM_CREATE: Rewrite(edit, rec, false); return 1;
        case WM_DESTROY:
            UTL_RemoveValidation(edit);
            // The previous procedure is back in place by now, so the message reaches it and not
            // this function again; rec is already freed.
            return SendMessageW(edit, WM_DESTROY, wParam, lParam);
        case WM_SETFOCUS:
            SendMessageW(edit, EM_SETSEL, 0, -1);
            break;
        // Rewritten before the message is passed on, so the parent finds the final value when the
        // edit reports EN_KILLFOCUS.
        case WM_KILLFOCUS: Rewrite(edit, rec, true); break;
        case WM_PAINT:
            if (IsWindowEnabled(edit) && rec->outOfRange) {
                PaintOutOfRange(edit, rec);
                return 0;
            }
            break;
        case WM_GETDLGCODE: {
            // Tab and Enter are the field's own (below); Esc it has no use
            // for, and taking it would leave a dialog that cannot be
            // cancelled from its keyboard while the focus is here.
            const auto* key = reinterpret_cast<const MSG*>(lParam);
            if (key != nullptr && key->message == WM_KEYDOWN && key->wParam == VK_ESCAPE)
                return CallWindowProcW(prev, edit, msg, wParam, lParam);
            return DLGC_WANTALLKEYS;
        }
        case WM_KEYDOWN:
            switch (wParam) {
                case VK_BACK:
                // Deletions are judged at key-down: Delete produces no WM_CHAR, and the Backspace
                // character (8) passes through WM_CHAR below without being judged.
                case VK_DELETE: Evaluate(edit, rec, PredictDelete(edit, wParam == VK_DELETE)); break;
                case VK_TAB: {
                    HWND next = UTL_FindTabStop(edit, GetKeyState(VK_SHIFT) < 0 ? GW_HWNDPREV : GW_HWNDNEXT);
                    // Moving the focus brings WM_KILLFOCUS to this edit, which rewrites the text,
                    // so Tab needs no Rewrite of its own.
                    if (next && next != edit) SetFocus(next);
                    return 0;
                }
                case VK_RETURN:
                    Rewrite(edit, rec, true);
                    PostMessageW(edit, EM_SETSEL, 0, -1);
                    // The focus stays here, so the parent is told as if the field had been left;
                    // being posted, the notification is handled after the rewrite.
                    PostMessageW(GetParent(edit), WM_COMMAND,
                                 MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(edit)), EN_KILLFOCUS),
                                 reinterpret_cast<LPARAM>(edit));
                    return 0;
                // Takes the way of a typed character, so the test in WM_CHAR applies and an
                // integer field refuses the point.
                case VK_DECIMAL: SendMessageW(edit, WM_CHAR, static_cast<WPARAM>(DecimalPoint()), 0); return 0;
                default: break;
            }
            break;
        case WM_CHAR: {
            const wchar_t c = static_cast<wchar_t>(wParam);
            if (c == L'\t' || c == L'\r') {
                rec->outOfRange = 0;
                InvalidateRect(edit, nullptr, TRUE);
                return 0;
            }
            if (c < 0x20) break;
            const std::wstring predicted = PredictInsert(edit, std::wstring(1, c));
            if (!PassesCharacterTest(rec->type, predicted)) return 0;
            Evaluate(edit, rec, predicted);
            break;
        }
        case WM_CUT:
        case WM_CLEAR: Evaluate(edit, rec, PredictDelete(edit, true)); break;
        case WM_PASTE: {
            if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !OpenClipboard(edit)) break;
            std::wstring pasted;
            if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
                if (const auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
                    pasted = p;
                    GlobalUnlock(h);
                }
            }
            const std::wstring predicted = PredictInsert(edit, pasted);
            // A paste goes in whole or not at all: "12a" is refused in a VNT_UINT field, not cut
            // to 12.
            const bool ok = PassesCharacterTest(rec->type, predicted);
            if (ok) Evaluate(edit, rec, predicted);
            // Closed before the message is passed on, as the previous procedure opens the
            // clipboard itself to paste.
            CloseClipboard();
            if (!ok) return 0;
            break;
        }
        case WM_UNDO: {
            // What an undo leaves is not predicted: it runs first and the resulting text is
            // judged. The record is looked up again because the call may have led to its removal.
            const LRESULT r = CallWindowProcW(prev, edit, msg, wParam, lParam);
            if ((rec = Record(edit)) != nullptr) Evaluate(edit, rec, Text(edit));
            return r;
        }
        default: break;
    }
    return CallWindowProcW(prev, edit, msg, wParam, lParam);
}

// Settings from the flags and the variable arguments.
void ApplyFlags(EditValidation* rec, uint32_t flags, va_list args, bool raiseNegativeMin) {
    // Example: 0x03020002 means VNT_DOUBLE, 2 decimals and both bounds, which are then read as two
    // doubles. Variable arguments are not converted, so the caller must pass 5.0 and not 5 for a
    // double type.
    rec->type = static_cast<uint16_t>(VSF_TYPE(flags));
    rec->digits = static_cast<uint16_t>(VSF_DIGITS(flags));
    rec->zeroOk = (flags & VSF_ZEROOK) ? 1 : 0;
    const unsigned type = KnownType(rec->type);
    const bool dbl = IsDoubleType(type);
    rec->minimum = DefaultMin(type);
    rec->maximum = DefaultMax(type);
    if (flags & VSF_MINSET) {
        if (dbl) rec->minimum.d = va_arg(args, double);
        else rec->minimum.i = va_arg(args, int);
    }
    if (flags & VSF_MAXSET) {
        if (dbl) rec->maximum.d = va_arg(args, double);
        else rec->maximum.i = va_arg(args, int);
    }
    // Comes before the check of the maximum, so that -5 to -1 in a VNT_UDOUBLE field ends as 0 to
    // 0.
    if (raiseNegativeMin && type == VNT_UDOUBLE && rec->minimum.d < 0.0) rec->minimum.d = 0.0;
    // A maximum below the minimum is raised to it.
    if (dbl) {
        if (rec->maximum.d < rec->minimum.d) rec->maximum.d = rec->minimum.d;
    } else if (type == VNT_INT) {
        if (rec->maximum.i < rec->minimum.i) rec->maximum.i = rec->minimum.i;
    } else if (rec->maximum.u < rec->minimum.u) {
        rec->maximum.u = rec->minimum.u;
    }
}

void ApplySet(EditValidation* rec, const EditValidationSet& set) {
    if (set.mask & VSM_TYPE) rec->type = set.type;
    if (set.mask & VSM_DIGITS) rec->digits = set.digits;
    const unsigned type = KnownType(rec->type);
    // Unlike the type and the digits, which keep their present values when not selected, an
    // unselected bound goes back to the type's default and zeroOk goes off. The bounds are not put
    // in order here.
    rec->minimum = (set.mask & VSM_MIN) ? set.minimum : DefaultMin(type);
    rec->maximum = (set.mask & VSM_MAX) ? set.maximum : DefaultMax(type);
    rec->zeroOk = (set.mask & VSM_ZEROOK) ? 1 : 0;
}

// A new zeroed record attached to the edit with the subclass installed.
int Attach(HWND edit, EditValidation** out) {
    // A second subclassing would store ValidEditProc as its own previous procedure and recurse
    // without end, so an edit that already has a record is refused.
    if (!edit || !IsWindow(edit) || Record(edit)) return ERROR_INVALID_HANDLE;
    auto* rec = static_cast<EditValidation*>(std::calloc(1, sizeof(EditValidation)));
    if (!rec) return ERROR_OUTOFMEMORY;
    rec->previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(edit, GWLP_WNDPROC));
    // Set before the procedure is switched, as ValidEditProc finds the record, and through it the
    // previous procedure, by this property.
    SetPropW(edit, UTL_PROP_VALIDSTR, rec);
    SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ValidEditProc));
    *out = rec;
    return 0;
}

}  // namespace

int UTL_SetValidation(HWND edit, uint32_t flags, ...) {
    EditValidation* rec = nullptr;
    if (const int r = Attach(edit, &rec)) return r;
    va_list args;
    va_start(args, flags);
    // A fresh record is zeroed, which is a range of 0 to 0; the settings must be in before
    // Rewrite, or the present text would be clamped to 0.
    ApplyFlags(rec, flags, args, true);
    va_end(args);
    Rewrite(edit, rec, false);
    return 0;
}

int UTL_ChangeValidation(HWND edit, uint32_t flags, ...) {
    EditValidation* rec = Record(edit);
    if (!rec) return ERROR_INVALID_HANDLE;
    va_list args;
    va_start(args, flags);
    ApplyFlags(rec, flags, args, true);
    va_end(args);
    rec->outOfRange = 0;
    Rewrite(edit, rec, true);
    return 0;
}

int UTL_SetValidationRec(HWND edit, const EditValidationSet* set) {
    if (!set) return ERROR_INVALID_HANDLE;
    EditValidation* rec = nullptr;
    if (const int r = Attach(edit, &rec)) return r;
    ApplySet(rec, *set);
    Rewrite(edit, rec, false);
    return 0;
}

int UTL_UpdateValidation(HWND edit, const EditValidationSet* set) {
    EditValidation* rec = Record(edit);
    if (!rec || !set) return ERROR_INVALID_HANDLE;
    ApplySet(rec, *set);
    rec->outOfRange = 0;
    Rewrite(edit, rec, false);
    return 0;
}

int UTL_SetValidationRange(HWND edit, EditValue minimum, EditValue maximum) {
    EditValidation* rec = Record(edit);
    if (!rec) return ERROR_INVALID_HANDLE;
    // Taken as given: the caller fills the union member that fits the field's type and keeps the
    // minimum at or below the maximum.
    rec->minimum = minimum;
    rec->maximum = maximum;
    Rewrite(edit, rec, false);
    return 0;
}

int UTL_RemoveValidation(HWND edit) {
    if (!edit) return ERROR_INVALID_HANDLE;
    EditValidation* rec = Record(edit);
    if (!rec) return 0;
    // Puts back the procedure that Attach found, so a subclass installed later has to be removed
    // first or it would be cut out. This comes before the record is freed, since ValidEditProc
    // depends on it.
    SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(rec->previous));
    RemovePropW(edit, UTL_PROP_VALIDSTR);
    std::free(rec);
    return 0;
}

int UTL_GetValidatedValue(HWND edit, void* out) {
    EditValidation* rec = Record(edit);
    if (!rec || !out) return ERROR_INVALID_HANDLE;
    // While the user is still typing, the value may be out of range, as clamping waits for
    // Rewrite.
    const std::wstring t = Text(edit);
    if (IsDoubleType(KnownType(rec->type))) {
        EditValue v{};
        if (Parse(rec->type, t.c_str(), &v)) *static_cast<double*>(out) = v.d;
    } else {
        EditValue v{};
        Parse(rec->type, t.c_str(), &v);
        *static_cast<int32_t*>(out) = v.i;
    }
    return 0;
}

int UTL_SetValidatedValue(HWND edit, uint32_t lo, uint32_t hi) {
    EditValidation* rec = Record(edit);
    if (!rec) return ERROR_INVALID_HANDLE;
    EditValue v{};
    // The halves are in memory order: on a little-endian machine the double 1.0 has lo 0 and hi
    // 0x3FF00000, while an integer such as 25 lies in lo and hi is ignored.
    v.words[0] = lo;
    v.words[1] = hi;
    Clamp(*rec, &v);
    const std::wstring text = Format(*rec, v);
    // Setting an equal text again would reset the caret and the selection for nothing.
    if (UTL_WindowTextDiffers(edit, text.c_str())) SetWindowTextW(edit, text.c_str());
    return 0;
}
