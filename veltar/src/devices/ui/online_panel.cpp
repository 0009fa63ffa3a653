/*
 * Builds a device's on-line panel and handles its messages. The parameter index doubles as the
 * control id, with fixed offsets for a second and third control, so a message leads straight to
 * its record. User input in edits, lists, buttons and arrows becomes a posted write, followed by a
 * read that comes back as DUIM_UPDATECONTROL and refreshes that one control. Edits with unsaved
 * typing are left alone by the refresh. The brush and the tooltip text hang on the panel as a
 * window property from WM_INITDIALOG to WM_DESTROY.
 */
#include "devices/ui/online_panel.h"

#include <cmath>
#include <cwchar>
#include <string>

#include "devices/device_jobs.h"
#include "devices/driver_registry.h"
#include "devices/property_values.h"
#include "devices/ui/settings_pages.h"
#include "foundation/colors.h"
#include "foundation/numbers.h"
#include "foundation/translate.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/subclass.h"
#include "foundation/ui/valid_edit.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_ctl.h"

namespace {

constexpr wchar_t kDataProp[] = L"D__OnlineDlgData";
// The two kinds of tooltip are separate windows kept under separate names; comparing the sender
// with them tells Tooltip which text to build.
constexpr wchar_t kValueTipProp[] = L"D_TT_ONLINE";
constexpr wchar_t kBitsTipProp[] = L"D_TTB_ONLINE";
constexpr wchar_t kEmphasisProp[] = L"EMPHASIS";
constexpr wchar_t kReadOnlyProp[] = L"READONLY";
constexpr wchar_t kPropEnable[] = L"PROPENABLE";

// A shown double is refreshed only when it is this far from the value in
// display units, so that rounding in the last digit does not make the edit
// flicker on every read.
constexpr double kDisplayThreshold = 0.0001;

// State of one panel, owned by its window property. The brush serves the grounds of edits, labels
// and the panel itself. The tooltip text lives here because the tooltip control is given a pointer
// into it that must outlast the message.
struct PanelDialogData {
    HBRUSH brush = nullptr;
    std::wstring bitTip;
};

PanelDialogData* Data(HWND panel) { return static_cast<PanelDialogData*>(GetPropW(panel, kDataProp)); }

// The bounds check for ids that come from messages: foreign control ids give null here instead of
// reaching past the parameter array.
ParamRecord* Record(DeviceContext* dev, int index) {
    if (!dev || !dev->params || index < 0 || index >= dev->paramCount) return nullptr;
    return &dev->params[index];
}

bool Adjustable(const ParamRecord& rec) { return (rec.flags & DPF_ADJUSTABLE) == DPF_ADJUSTABLE; }

struct Place {
    int row;
    int x0;
    bool right, full;
    int extra;
};
// Unpacks a layout word: the row in the low 16 bits, extra lines in bits 20 to 23, and the column
// flags. 0x00200003 is row 3 with 2 extra lines. Full width wins over the right column.
Place Where(uint32_t word) {
    Place p{};
    p.row = static_cast<int>(word & 0xFFFFu);
    p.full = (word & DUI_PANEL_FULL) != 0;
    p.right = !p.full && (word & DUI_PANEL_RIGHT) != 0;
    p.x0 = p.right ? 318 : 18;
    p.extra = static_cast<int>((word >> 20) & 0xFu);
    return p;
}

// Positions are given unscaled; the panel's WM_INITDIALOG scales the children that exist by then.
HWND Child(HWND panel, const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w, int h, int id) {
    HWND c = CreateWindowExW(0, cls, text ? text : L"", WS_CHILD | WS_VISIBLE | style, x, y, w, h, panel,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    if (c) SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
    return c;
}

bool HasTexts(const ParamRecord& rec) { return rec.guid && rec.guid[0]; }

// Walks the record's texts, laid end to end and closed by an empty one, to the one numbered value.
// Past the end it gives null or, on request, the last text: value 5 of three texts gives the
// third. An empty list gives null either way.
const wchar_t* ListText(const ParamRecord& rec, uint32_t value, bool lastWhenPast) {
    const wchar_t* found = nullptr;
    uint32_t k = 0;
    for (const wchar_t* p = rec.guid; p && *p; p += std::wcslen(p) + 1, ++k) {
        found = p;
        if (k == value) return p;
    }
    return lastWhenPast ? found : nullptr;
}

// Sets a text only when it differs: 2 when it was set, 1 when not.
int SetIfDiffers(HWND c, const wchar_t* text) {
    // Leaving an equal text alone spares the control a repaint on each periodic read.
    if (!UTL_WindowTextDiffers(c, text)) return 1;
    SetWindowTextW(c, text);
    return 2;
}

// The value's text by its type, as a read-only panel edit shows it.
void ValueText(const ParamRecord& rec, wchar_t* out, size_t n) {
    const ParamValue& v = rec.val;
    switch (rec.type) {
        case DVT_BOOL: PLT_swprintf(out, n, L"%s", TR_GetTextW(v.u ? L"On" : L"Off")); break;
        case DVT_INT: PLT_swprintf(out, n, L"%d", v.i); break;
        case DVT_DOUBLE: {
            double d = v.d;
            // Scaling and rounding follow the display unit, so the text matches what a writable
            // field of the same record would show.
            DEV_ScaleToDisplay(&rec, &d);
            int decimals = static_cast<int>(DPF_GETDECIMALS(rec.flags));
            DEV_AdjustDecimals(&rec, &decimals);
            if (UTL_NeedsExpFormat(d))
                PLT_swprintf(out, n, L"%g", d);
            else
                PLT_swprintf(out, n, L"%.*f", decimals, d);
            break;
        }
        case DVT_INT64: PLT_swprintf(out, n, L"%I64d", v.i64); break;
        case DVT_UINT64: PLT_swprintf(out, n, L"%I64u", v.u64); break;
        case DVT_TEXT:
            // Texts are cut to 123 characters; without data the length is shown in brackets.
            if (v.blob.data)
                PLT_swprintf(out, n, L"%.*s", 123, static_cast<const wchar_t*>(v.blob.data));
            else
                PLT_swprintf(out, n, L"(%u)", v.blob.len);
            break;
        case DVT_BLOB: PLT_swprintf(out, n, L"(%u)", v.blob.len); break;
        default:
            if (rec.guit == DPK_HEX)
                PLT_swprintf(out, n, L"%0*Xh", static_cast<int>(DPF_GETDECIMALS(rec.flags)), v.u);
            else
                PLT_swprintf(out, n, L"%u", v.u);
            break;
    }
}

// Lists the set bits by their texts, or by their mask where the list has no text for them. Value 5
// with the texts "A" and "B" gives "A,0x4", and 0 gives "---".
void BitsText(const ParamRecord& rec, wchar_t* out, size_t n) {
    std::wstring s;
    for (int k = 0; k < 32; ++k) {
        if (!((rec.val.u >> k) & 1u)) continue;
        const wchar_t* t = ListText(rec, static_cast<uint32_t>(k), false);
        wchar_t item[80];
        if (t)
            PLT_swprintf(item, 80, L"%s%s", s.empty() ? L"" : L",", TR_TranslateDevText(t));
        else
            PLT_swprintf(item, 80, L"%s0x%X", s.empty() ? L"" : L",", 1u << k);
        s += item;
    }
    PLT_swprintf(out, n, L"%s", s.empty() ? L"---" : s.c_str());
}

// An edit the user may type into (validated and not read-only).
bool IsWritableEdit(const ParamRecord& rec, HWND c) {
    return Adjustable(rec) && !(rec.flags & DPF_NOWRITEJOB) && c && UTL_IsWindowClass(c, L"Edit") &&
           !UTL_IsReadOnlyEdit(c);
}

// Posts a write and its read-back, results to the parent and the panel.
void WriteAndRead(HWND panel, DeviceContext* dev, int index, const ParamValue& v, uint32_t dropLevel) {
    // A driver without a write operation gets no read either. The write is posted first: a read
    // ahead of it could bring back the old value and undo what the user sees.
    if (!dev->ops.OpWrite) return;
    DEV_PostWriteEx(dev, dev->ops.OpWrite, index, &v, GetParent(panel), OCM_RESULT, dropLevel);
    if (dev->ops.OpRead) DEV_PostReadEx(dev, dev->ops.OpRead, index, panel, DUIM_UPDATECONTROL, dropLevel);
}

int ReadEdit(HWND c, int32_t* out) {
    // The length is tested first so that a cleared field does not pass as a number; *out counts
    // only when 1 is returned.
    return c && GetWindowTextLengthW(c) > 0 && UTL_GetValidatedValue(c, out) == 0 ? 1 : 0;
}

// The edit i (or i + 2000) left by the user: write what changed.
LRESULT EditLeft(HWND panel, DeviceContext* dev, int id) {
    const int index = id >= DUI_SECOND_ID ? id - DUI_SECOND_ID : id;
    ParamRecord* rec = Record(dev, index);
    if (!rec || !Adjustable(*rec)) return 0;
    if (rec->guit == DPK_RANGE) {
        // Both halves travel in one 32-bit value, so leaving either edit reads both. When one is
        // empty or invalid, nothing is written.
        int32_t from = 0, to = 0;
        if (!ReadEdit(GetDlgItem(panel, index), &from) || !ReadEdit(GetDlgItem(panel, index + DUI_SECOND_ID), &to))
            return 0;
        ParamValue v{};
        v.u = DPK_RANGE_MAKE(static_cast<uint32_t>(from), static_cast<uint32_t>(to));
        if (v.u != rec->val.u) WriteAndRead(panel, dev, index, v, 1);
        return 0;
    }
    // Outside ranges, the second id belongs to a button or an arrow control and not to an edit.
    if (id != index) return 0;
    HWND c = GetDlgItem(panel, index);
    if (!IsWritableEdit(*rec, c)) return 0;
    // A cleared field holds no number.
    if (GetWindowTextLengthW(c) == 0) return 0;
    ParamValue v{};
    if (!DUI_ReadEditedValue(c, rec, &v)) return 0;
    WriteAndRead(panel, dev, index, v, 1);
    // The refresh skips edits marked as modified; clearing the mark lets the read-back show the
    // value the device took.
    SendMessageW(c, EM_SETMODIFY, FALSE, 0);
    return 1;
}

// Creates the tooltip window on first use and hands the same one out afterwards. The property
// keeps it for WM_DESTROY, which destroys it.
HWND MakeTooltip(HWND panel, const wchar_t* prop) {
    if (HWND t = static_cast<HWND>(GetPropW(panel, prop))) return t;
    HWND t = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_BALLOON | TTS_ALWAYSTIP | TTS_NOPREFIX,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, panel, nullptr, nullptr,
                             nullptr);
    if (!t) return nullptr;
    SendMessageW(t, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
    SendMessageW(t, TTM_SETDELAYTIME, TTDT_AUTOPOP, 30000);
    // Setting a maximum width is also what makes a tooltip honour line breaks, which the bit lists
    // rely on.
    SendMessageW(t, TTM_SETMAXTIPWIDTH, 0, 600);
    SetPropW(panel, prop, t);
    return t;
}

// Registers the control with one of the panel's tooltips. A zero enable adds nothing, and it does
// not remove a tool added earlier.
int AddTool(HWND panel, int controlId, int enable, DuiTooltipFn callback, const wchar_t* prop) {
    HWND c = GetDlgItem(panel, controlId);
    if (!enable || !callback || !c) return 0;
    HWND tip = MakeTooltip(panel, prop);
    if (!tip) return 0;
    TOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS | TTF_CENTERTIP;
    ti.hwnd = panel;
    ti.uId = reinterpret_cast<UINT_PTR>(c);
    // The text is asked for each time through TTN_GETDISPINFOW, so it follows the current value.
    // The callback travels in lParam and comes back with that notification.
    ti.lpszText = LPSTR_TEXTCALLBACKW;
    ti.lParam = reinterpret_cast<LPARAM>(callback);
    SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    return 1;
}

// The bytes whose bits a bit tooltip lists.
size_t ValueBytes(const ParamRecord& rec, const unsigned char** bytes) {
    switch (rec.type) {
        case DVT_INT64:
        case DVT_UINT64: *bytes = rec.val.bytes; return 8;
        case DVT_BLOB:
        case DVT_TEXT:
            *bytes = static_cast<const unsigned char*>(rec.val.blob.data);
            // A block without data counts as empty, whatever length it states.
            return *bytes ? rec.val.blob.len : 0;
        default: *bytes = rec.val.bytes; return 4;
    }
}

LRESULT Tooltip(HWND panel, DeviceContext* dev, NMTTDISPINFOW* info) {
    // The tool is identified by its window; id 0 names no control.
    const int id = GetDlgCtrlID(reinterpret_cast<HWND>(info->hdr.idFrom));
    ParamRecord* rec = Record(dev, id);
    auto callback = reinterpret_cast<DuiTooltipFn>(info->lParam);
    if (!rec || id == 0 || !callback) return 0;
    // A value tooltip gets the low 32 bits of the value and shows the callback's text as it is.
    if (info->hdr.hwndFrom == GetPropW(panel, kValueTipProp)) {
        info->lpszText = const_cast<LPWSTR>(callback(rec->val.u));
        return 1;
    }
    if (info->hdr.hwndFrom != GetPropW(panel, kBitsTipProp)) return 0;
    PanelDialogData* data = Data(panel);
    if (!data) return 0;
    data->bitTip.clear();
    const unsigned char* bytes = nullptr;
    const size_t n = ValueBytes(*rec, &bytes);
    for (size_t b = 0; b < n; ++b)
        for (int bit = 0; bit < 8; ++bit)
            if ((bytes[b] >> bit) & 1u) {
                // Bits are numbered across the bytes: bit 2 of byte 1 is passed as 10. Each set
                // bit takes a line, left empty when the callback gives null.
                const wchar_t* t = callback(static_cast<uint32_t>(b * 8 + bit));
                if (!data->bitTip.empty()) data->bitTip += L"\r\n";
                data->bitTip += t ? t : L"";
            }
    // The pointer stays good until the next bit tooltip of this panel clears the string.
    info->lpszText = const_cast<LPWSTR>(data->bitTip.c_str());
    return 1;
}

// Picks the colours of an edit. A status other than 0, left in the user data by
// DUI_SetControlStatus, greys the text and wins over the emphasis, which is blue, as a COLORREF
// has blue in its high byte. Read-only edits get a ground tinted with the colour of the device
// type.
LRESULT ColorEdit(HWND panel, DeviceContext* dev, HDC dc, HWND control) {
    PanelDialogData* data = Data(panel);
    if (GetWindowLongPtrW(control, GWLP_USERDATA) != 0)
        SetTextColor(dc, 0x808080);
    else if (GetPropW(control, kEmphasisProp))
        SetTextColor(dc, 0xC00000);
    COLORREF back = 0xFFFFFF;
    if (GetPropW(control, kReadOnlyProp))
        back = UTL_BlendColors(DEV_GetTypeColor(dev ? dev->typeMask : 0), 0xFFFFFF, 0.7);
    // Without panel data there is no place to keep a brush, so the message is reported as not
    // handled.
    if (!data) return 0;
    UTL_SetBkBrush(dc, back, &data->brush);
    return reinterpret_cast<LRESULT>(data->brush);
}

}  // namespace

// Labels and windows marked READONLY or PROPENABLE keep their state. TRUE is returned for those
// too, since FALSE would end the enumeration and leave the remaining children untouched.
BOOL CALLBACK DEV_EnableChildProc(HWND child, LPARAM enable) {
    if (UTL_IsWindowClass(child, L"Static") || GetPropW(child, kReadOnlyProp) || GetPropW(child, kPropEnable))
        return TRUE;
    EnableWindow(child, enable ? TRUE : FALSE);
    return TRUE;
}

int DUI_CreatePanelGroup(HWND panel, int id, const wchar_t* caption, uint32_t row, int rows) {
    if (!panel) return 0;
    const Place p = Where(row);
    const int w = p.full ? 529 : (row & DUI_PANEL_NARROW) ? 154 : p.right ? 229 : 290;
    // With id 0 the box is numbered by its place: row 3 gives 4003 on the left and 4028 on the
    // right. These default ids stay distinct for rows below 25.
    if (!id) id = (p.right ? 4025 : 4000) + p.row;
    Child(panel, L"Button", caption, BS_GROUPBOX, p.right ? 308 : 8, p.row * 22 + 3, w, rows * 22 + 30, id);
    return 1;
}

int DUI_CreateOperationBox(HWND panel, DeviceContext* dev, uint32_t row) {
    if (!panel || !dev) return 0;
    // A device without actions is no failure: the box is simply not created.
    if (!dev->actions || dev->actionCount == 0) return 1;
    const Place p = Where(row);
    Child(panel, L"Button", TR_GetTextW(L"Make operation"), BS_GROUPBOX, p.x0 - 10, (p.row - 1) * 22 + 25, 288, 52,
          (p.right ? 4025 : 4000) + p.row);
    // The position chosen in this list is posted as the action number when Set is clicked, so the
    // entries must stay in the order of the device's actions.
    HWND list = Child(panel, L"ComboBox", nullptr, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, p.x0,
                      (p.row - 1) * 22 + 46, 198, DUI_LIST_HEIGHT, DUI_OPLIST_ID);
    DUI_FillActionCombo(list, dev, 0);
    Child(panel, L"Button", TR_GetTextW(L"Set"), BS_PUSHBUTTON | WS_TABSTOP, p.x0 + 208, (p.row - 1) * 22 + 46, 60,
          22, DUI_OPSET_ID);
    return 1;
}

// Creates the label and the controls for one parameter, chosen by the record's kind. The main
// control has the index as its id; second and third ones add their offsets. Label and control
// share a row of 22 pixels: in row 2 the control starts at 68 and the label 3 lower, to line up
// the texts.
int DUI_CreatePanelControl(HWND panel, int index, DeviceContext* dev, uint32_t row) {
    ParamRecord* rec = Record(dev, index);
    if (!rec || !panel) return 0;
    const Place p = Where(row);
    const int y = p.row * 22 + 24;
    wchar_t text[DEV_PARAM_LABEL_LEN];
    DEV_FormatParamLabel(rec, text, DEV_LABEL_UNIT | DEV_LABEL_COLON);
    Child(panel, L"Static", text, SS_LEFT, p.x0, p.row * 22 + 27, 120, 20, index + DUI_LABEL_ID);
    // The record's own switch texts come first; a missing or empty one falls back to the
    // translated On or Off.
    auto onOff = [&](uint32_t v) {
        const wchar_t* t = DEV_SwitchText(rec->guid, 1, v);
        return t && *t ? t : TR_GetTextW(v ? L"On" : L"Off");
    };
    switch (rec->guit) {
        case DPK_LIST: {
            HWND list = Child(panel, L"ComboBox", nullptr, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, p.x0 + 121, y,
                              88, DUI_LIST_HEIGHT, index);
            DUI_FillListCombo(list, rec);
            return 1;
        }
        // Here no control has the plain index, only the two offset ids. WM_INITDIALOG and
        // DUI_UpdatePanelControl therefore treat this kind separately.
        case DPK_ONOFF:
            Child(panel, L"Button", onOff(1), BS_AUTORADIOBUTTON | WS_TABSTOP, p.x0 + 121, y, 74, 20,
                  index + DUI_SECOND_ID);
            Child(panel, L"Button", onOff(0), BS_AUTORADIOBUTTON | WS_GROUP, p.x0 + 195, y, 74, 20,
                  index + DUI_THIRD_ID);
            return 1;
        case DPK_RANGE: {
            HWND from = Child(panel, L"Edit", nullptr, ES_RIGHT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, p.x0 + 121,
                              y, 44, 21, index);
            HWND to = Child(panel, L"Edit", nullptr, ES_RIGHT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, p.x0 + 165, y,
                            44, 21, index + DUI_SECOND_ID);
            // Only adjustable ranges get the number check; the others are locked in both halves so
            // that they act as plain displays.
            if (Adjustable(*rec)) {
                DUI_SetupRangeEdit(from, 0, rec);
                DUI_SetupRangeEdit(to, 1, rec);
            } else {
                UTL_SetReadOnlyEdit(from);
                UTL_SetReadOnlyEdit(to);
            }
            return 1;
        }
        default: break;
    }
    const bool left = rec->guit == DPK_SWITCH || rec->guit == DPK_READOUT;
    HWND edit = Child(panel, L"Edit", nullptr, (left ? ES_LEFT : ES_RIGHT) | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP,
                      p.x0 + 121, y, 88, 21, index);
    const bool number = rec->type != DVT_TEXT && rec->type != DVT_BLOB;
    // The setup call comes last, so the number check is attached only to edits that may be
    // written. When it fails, the edit becomes read-only like the rest.
    if (Adjustable(*rec) && !(rec->flags & DPF_NOWRITEJOB) && rec->guit != DPK_SWITCH && number &&
        DUI_SetupNumberEdit(edit, rec)) {
        if (rec->guit == DPK_SPIN) {
            HWND spin = Child(panel, UPDOWN_CLASSW, nullptr, UDS_ARROWKEYS, p.x0 + 210, p.row * 22 + 23, 15, 22,
                              index + DUI_SECOND_ID);
            // Without UDS_SETBUDDYINT the arrows do not change the edit's text themselves; the
            // panel does the step when UDN_DELTAPOS arrives.
            SendMessageW(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(edit), 0);
            // The range leaves one step on either side of position 0, so both arrows have a
            // movement to report.
            SendMessageW(spin, UDM_SETRANGE32, 1, static_cast<LPARAM>(-1));
            SendMessageW(spin, UDM_SETPOS32, 0, 0);
        }
    } else {
        UTL_SetReadOnlyEdit(edit);
    }
    if (rec->style & DPS_EMPHASIS) SetPropW(edit, kEmphasisProp, reinterpret_cast<HANDLE>(1));
    // The edit of a switch only displays its state; these two buttons do the writing.
    if (rec->guit == DPK_SWITCH) {
        Child(panel, L"Button", onOff(1), BS_PUSHBUTTON | WS_TABSTOP, p.x0 + 210, y, 30, 20, index + DUI_SECOND_ID);
        Child(panel, L"Button", onOff(0), BS_PUSHBUTTON | WS_TABSTOP, p.x0 + 240, y, 30, 20, index + DUI_THIRD_ID);
    }
    return 1;
}

// Creates a field that is never writable at first, whatever the record allows;
// DUI_MakeEditWritable can open it later. A caption given by the caller replaces the label made
// from the record.
int DUI_CreatePanelReadout(HWND panel, int index, DeviceContext* dev, const wchar_t* caption, int rightAligned,
                           uint32_t row) {
    ParamRecord* rec = Record(dev, index);
    if (!rec || !panel) return 0;
    const Place p = Where(row);
    wchar_t text[DEV_PARAM_LABEL_LEN];
    if (caption)
        PLT_swprintf(text, DEV_PARAM_LABEL_LEN, L"%s", caption);
    else
        DEV_FormatParamLabel(rec, text, DEV_LABEL_UNIT | DEV_LABEL_COLON);
    Child(panel, L"Static", text, SS_LEFT, p.x0, p.row * 22 + 27, 120, 20, index + DUI_LABEL_ID);
    // Extra lines turn the edit into a multi-line one: with 2 of them it is 63 pixels high.
    const DWORD multi = p.extra ? ES_MULTILINE | ES_AUTOVSCROLL : ES_AUTOHSCROLL;
    HWND edit = Child(panel, L"Edit", nullptr, (rightAligned ? ES_RIGHT : ES_LEFT) | multi | WS_BORDER,
                      p.full ? 139 : p.x0 + 121, p.row * 22 + 24, p.full ? 388 : 88, 21 * (p.extra + 1), index);
    UTL_SetReadOnlyEdit(edit);
    return 1;
}

int DUI_MakeEditWritable(HWND panel, int id) {
    if (HWND c = GetDlgItem(panel, id)) UTL_ClearReadOnlyEdit(c);
    return 1;
}

int DUI_CreatePanelRadio(HWND panel, int id, const wchar_t* caption, int k, int n, uint32_t row) {
    if (!panel) return 0;
    if (n < 1) n = 1;
    const Place p = Where(row);
    const int w = 271 / n;
    // The n buttons divide 271 pixels: with n = 3 each is 90 wide, and k = 4 lands in the second
    // column. The first button of each run of n starts a new group, so the choice is exclusive
    // within that run.
    Child(panel, L"Button", caption, BS_AUTORADIOBUTTON | (k % n == 0 ? WS_GROUP : 0), p.x0 + w * (k % n),
          p.row * 22 + 24, w, 20, id);
    return 1;
}

int DUI_CreatePanelButton(HWND panel, int id, const wchar_t* caption, int k, int n, uint32_t row, DWORD extraStyle) {
    if (!panel) return 0;
    if (n < 1) n = 1;
    const Place p = Where(row);
    // The width depends on the column: 268 on the left with n = 2 gives 134 each. One extra line
    // makes the button 42 pixels high and lets its caption wrap.
    const int w = (p.full ? 506 : p.right ? 208 : 268) / n;
    const int h = p.extra ? p.extra * 22 + 20 : 20;
    Child(panel, L"Button", caption, BS_PUSHBUTTON | WS_TABSTOP | (p.extra ? BS_MULTILINE : 0) | extraStyle,
          p.x0 + w * (k % n), p.row * 22 + 24, w, h, id);
    return 1;
}

// Keeps the status in the window's user data, where ColorEdit reads it. Repainting only on a
// change avoids flicker from periodic reads that bring the same status.
int DUI_SetControlStatus(HWND control, uint32_t status) {
    if (!control) return 0;
    if (static_cast<uint32_t>(GetWindowLongPtrW(control, GWLP_USERDATA)) == status) return 0;
    SetWindowLongPtrW(control, GWLP_USERDATA, static_cast<LONG_PTR>(status));
    InvalidateRect(control, nullptr, TRUE);
    return 1;
}

// Shows the record's current value in its control, by kind, without disturbing what the user is
// doing. 0 means that nothing could be refreshed, 2 that the shown value was set, and 1 that it
// was left alone, or that the kind does not track changes.
int DUI_UpdatePanelControl(HWND panel, int index, DeviceContext* dev, uint32_t status) {
    ParamRecord* rec = Record(dev, index);
    if (!rec || !panel) return 0;
    HWND c = GetDlgItem(panel, rec->guit == DPK_ONOFF ? index + DUI_THIRD_ID : index);
    if (!c) return 0;
    DUI_SetControlStatus(c, status);
    wchar_t text[DEV_PARAM_LABEL_LEN];
    if (rec->guit == DPK_LIST) {
        if (UTL_IsWindowClass(c, L"ComboBox")) {
            // While the list is open its selection stays as it is, or it would jump under the
            // user's pointer.
            if (SendMessageW(c, CB_GETDROPPEDSTATE, 0, 0)) return 1;
            SendMessageW(c, CB_SETCURSEL, rec->val.u, 0);
            return 2;
        }
        const wchar_t* t = ListText(*rec, rec->val.u, false);
        SetWindowTextW(c, t ? TR_TranslateDevText(t) : L"");
        return 1;
    }
    // DPK_SWITCH edits get the text of the state; the two buttons beside them need no refresh.
    if (rec->guit == DPK_SWITCH) return SetIfDiffers(c, DEV_SwitchText(rec->guid, 0, rec->val.u));
    if (rec->guit == DPK_ONOFF) {
        CheckDlgButton(panel, index + DUI_THIRD_ID, rec->val.u ? BST_UNCHECKED : BST_CHECKED);
        CheckDlgButton(panel, index + DUI_SECOND_ID, rec->val.u ? BST_CHECKED : BST_UNCHECKED);
        return 1;
    }
    if (rec->guit == DPK_RANGE) {
        HWND to = GetDlgItem(panel, index + DUI_SECOND_ID);
        if (!Adjustable(*rec)) {
            PLT_swprintf(text, DEV_PARAM_LABEL_LEN, L"%u", DPK_RANGE_FROM(rec->val.u));
            int r = SetIfDiffers(c, text);
            PLT_swprintf(text, DEV_PARAM_LABEL_LEN, L"%u", DPK_RANGE_TO(rec->val.u));
            if (to && SetIfDiffers(to, text) == 2) r = 2;
            return r;
        }
        int r = 1;
        const HWND edits[2] = {c, to};
        for (int half = 0; half < 2; ++half) {
            HWND e = edits[half];
            // Each half is judged by itself: typing in one does not keep the other from being
            // refreshed.
            if (!e || SendMessageW(e, EM_GETMODIFY, 0, 0)) continue;
            const uint32_t want = half ? DPK_RANGE_TO(rec->val.u) : DPK_RANGE_FROM(rec->val.u);
            int32_t shown = -1;
            if (ReadEdit(e, &shown) && static_cast<uint32_t>(shown) == want) continue;
            UTL_SetValidatedValue(e, want, 0);
            r = 2;
        }
        return r;
    }
    if (rec->guit == DPK_BITS && HasTexts(*rec)) {
        BitsText(*rec, text, DEV_PARAM_LABEL_LEN);
        return SetIfDiffers(c, text);
    }
    if (IsWritableEdit(*rec, c)) {
        // The user has typed here and not yet left the field, so the device's value must not
        // overwrite it.
        if (SendMessageW(c, EM_GETMODIFY, 0, 0)) return 1;
        if (rec->type == DVT_DOUBLE) {
            double want = rec->val.d;
            DEV_ScaleToDisplay(rec, &want);
            // Starting from NaN makes a failed conversion differ from any value. Shown 1.2346
            // against 1.23456 is 0.00004 apart, below the threshold, so the edit stays as it is.
            double shown = std::nan("");
            if (GetWindowTextLengthW(c) > 0 && UTL_GetValidatedValue(c, &shown) == 0 && !std::isnan(shown) &&
                std::fabs(shown - want) < kDisplayThreshold)
                return 1;
            UTL_SetValidatedDouble(c, want);
            return 2;
        }
        int32_t shown = 0;
        if (ReadEdit(c, &shown) && static_cast<uint32_t>(shown) == rec->val.u) return 1;
        UTL_SetValidatedValue(c, rec->val.u, 0);
        return 2;
    }
    if (rec->guit == DPK_READOUT && HasTexts(*rec)) {
        // A value past the last text shows the last one instead of an empty field.
        const wchar_t* t = ListText(*rec, rec->val.u, true);
        return SetIfDiffers(c, t ? TR_TranslateDevText(t) : L"");
    }
    ValueText(*rec, text, DEV_PARAM_LABEL_LEN);
    return SetIfDiffers(c, text);
}

int DUI_AddValueTooltip(HWND panel, int controlId, int enable, DuiTooltipFn callback) {
    return AddTool(panel, controlId, enable, callback, kValueTipProp);
}

int DUI_AddBitsTooltip(HWND panel, int controlId, int enable, DuiTooltipFn callback) {
    return AddTool(panel, controlId, enable, callback, kBitsTipProp);
}

int DUI_ReleasePanelControl(HWND panel, int index, DeviceContext* dev) {
    if (!Record(dev, index) || !panel) return 0;
    // The second id may belong to a button or an arrow control, hence the class test before the
    // number check is taken off.
    for (int offset : {0, DUI_SECOND_ID})
        if (HWND c = GetDlgItem(panel, index + offset))
            if (UTL_IsWindowClass(c, L"Edit")) UTL_RemoveValidation(c);
    return 1;
}

// The common message handler, called with the panel's device, which may be null. A result other
// than 0 means that the message was dealt with here. Painting and clean-up work without a device;
// commands and notifications need one.
LRESULT DUI_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam, DeviceContext* dev) {
    switch (message) {
        case WM_INITDIALOG: {
            // A repeated WM_INITDIALOG keeps the data already there instead of leaking it.
            if (!Data(panel)) SetPropW(panel, kDataProp, new PanelDialogData);
            UTL_ScaleChildrenToDpi(panel);
            if (!dev) return 0;
            dev->panelTicks = 0;
            // First filling of the controls. It is sent as the same message that a finished read
            // sends, so both take the same path through the panel's window procedure.
            for (int i = 0; i < dev->paramCount; ++i)
                if (GetDlgItem(panel, i) || dev->params[i].guit == DPK_ONOFF)
                    SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(i),
                                 static_cast<LPARAM>(dev->params[i].status));
            return 0;
        }
        case WM_DESTROY: {
            KillTimer(panel, 1);
            if (HWND tip = static_cast<HWND>(RemovePropW(panel, kValueTipProp))) DestroyWindow(tip);
            // Destroyed here too rather than left to go with its owner: the
            // platform's owned pop-ups outlive the panel's children, whose
            // subclasses the tooltip would then never release.
            if (HWND tip = static_cast<HWND>(RemovePropW(panel, kBitsTipProp))) DestroyWindow(tip);
            // The children still exist while their parent gets WM_DESTROY, so their number checks
            // can be taken off here.
            for (int i = 0; dev && i < dev->paramCount; ++i) DUI_ReleasePanelControl(panel, i, dev);
            // Taking the property away before the delete makes later colour messages find no data
            // instead of freed memory.
            if (PanelDialogData* data = static_cast<PanelDialogData*>(RemovePropW(panel, kDataProp))) {
                if (data->brush) DeleteObject(data->brush);
                delete data;
            }
            return 0;
        }
        case WM_CLOSE: return 1;
        case WM_COMMAND: {
            if (!dev) return 0;
            const int id = LOWORD(wParam);
            const int code = HIWORD(wParam);
            if (code == BN_CLICKED && id == DUI_OPSET_ID) {
                const LRESULT sel = SendMessageW(GetDlgItem(panel, DUI_OPLIST_ID), CB_GETCURSEL, 0, 0);
                // No selection gives -1, and then nothing is posted.
                if (sel >= 0 && dev->ops.OpAction)
                    DEV_PostAction(dev, dev->ops.OpAction, static_cast<int>(sel), GetParent(panel), OCM_RESULT);
                return 1;
            }
            if (code == BN_CLICKED && (id >= DUI_SECOND_ID && id < DUI_SECOND_ID + 2000)) {
                // The offset alone tells on from off: the second id plus 7 switches parameter 7
                // on, the third id plus 7 switches it off. The test of the kind below keeps other
                // controls in this id range from writing.
                const bool on = id < DUI_THIRD_ID;
                const int index = id - (on ? DUI_SECOND_ID : DUI_THIRD_ID);
                ParamRecord* rec = Record(dev, index);
                if (!rec || (rec->guit != DPK_SWITCH && rec->guit != DPK_ONOFF)) return 0;
                ParamValue v{};
                v.u = on ? 1u : 0u;
                WriteAndRead(panel, dev, index, v, on ? 3u : 1u);
                return 1;
            }
            if (code == CBN_SELCHANGE) {
                ParamRecord* rec = Record(dev, id);
                if (!rec || rec->guit != DPK_LIST) return 0;
                const LRESULT sel = SendMessageW(reinterpret_cast<HWND>(lParam), CB_GETCURSEL, 0, 0);
                if (sel < 0) return 1;
                ParamValue v{};
                // The position in the list is the value itself, as it is when the refresh selects
                // the entry.
                v.u = static_cast<uint32_t>(sel);
                WriteAndRead(panel, dev, id, v, 1);
                return 1;
            }
            if (code == EN_KILLFOCUS) return EditLeft(panel, dev, id);
            return 0;
        }
        case WM_NOTIFY: {
            auto* hdr = reinterpret_cast<NMHDR*>(lParam);
            if (!hdr || !dev) return 0;
            if (hdr->code == UDN_DELTAPOS) {
                // The arrows have the second id of their parameter. Only the sign of the movement
                // is used, so each notification is one step of 1.0 in the unit shown.
                const int index = static_cast<int>(hdr->idFrom) - DUI_SECOND_ID;
                ParamRecord* rec = Record(dev, index);
                if (!rec || rec->guit != DPK_SPIN) return 0;
                const auto* ud = reinterpret_cast<NMUPDOWN*>(lParam);
                DEV_StepParamValue(panel, index, dev, ud->iDelta < 0 ? -1 : 1, 1.0);
                return 1;
            }
            if (hdr->code == TTN_GETDISPINFOW) return Tooltip(panel, dev, reinterpret_cast<NMTTDISPINFOW*>(lParam));
            return 0;
        }
        case WM_CTLCOLOREDIT:
            return ColorEdit(panel, dev, reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
        // Buttons are drawn without a ground of their own, so the panel's colour shows through
        // around their captions.
        case WM_CTLCOLORBTN: {
            SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
            return reinterpret_cast<LRESULT>(GetStockObject(HOLLOW_BRUSH));
        }
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSTATIC: {
            PanelDialogData* data = Data(panel);
            if (!data) return 0;
            UTL_SetBkBrush(reinterpret_cast<HDC>(wParam), DEV_GetTypeColor(dev ? dev->typeMask : 0), &data->brush);
            return reinterpret_cast<LRESULT>(data->brush);
        }
        // Switches between two timers, 1 while enabled and 2 while disabled. The other one is
        // stopped first, so they do not run side by side.
        case OCM_ENABLE:
            if (lParam) {
                KillTimer(panel, 2);
                if (dev) SetTimer(panel, 1, dev->panelPeriod1, nullptr);
            } else {
                KillTimer(panel, 1);
                if (dev) SetTimer(panel, 2, dev->panelPeriod2, nullptr);
            }
            EnumChildWindows(panel, DEV_EnableChildProc, lParam ? 1 : 0);
            return 1;
        // The index arrives in wParam and the status in lParam. An index outside the parameters is
        // ignored but still counts as handled.
        case DUIM_UPDATECONTROL:
            if (Record(dev, static_cast<int>(wParam)))
                DUI_UpdatePanelControl(panel, static_cast<int>(wParam), dev, static_cast<uint32_t>(lParam));
            return 1;
        // These messages are claimed without any action, so that the caller does not take them for
        // unhandled ones.
        case WM_USER:
        case OCM_METHODCHANGED:
        case OCM_RUNSTARTED:
        case OCM_RUNENDED:
        case OCM_READY:
        case OCM_PAUSED:
        case OCM_RESUMED:
        case WM_USER + 20: return 1;
        default: return 0;
    }
}
