/*
 * Builds the controls of a device's settings pages from its parameter records and moves values
 * between the two. The control id ties them together: a parameter's main control has the
 * parameter's index as its id, and its label and further parts have that index plus a fixed
 * offset. A builder creates the controls, installs edit validation and shows the stored value;
 * later the show and read functions find the controls again by id. DUI_SettingsPageProc drives
 * this from window messages: it scales the children at WM_INITDIALOG, copies values on
 * DUIM_SHOWSETTINGS and DUIM_READSETTINGS, and removes validation at WM_DESTROY.
 */
#include "devices/ui/settings_pages.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "devices/property_values.h"
#include "devices/triggers.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/edge_icons.h"
#include "foundation/translate.h"
#include "foundation/ui/layout.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/valid_edit.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_ctl.h"

namespace {

// Turns a missing device, a missing table and an index outside 0 to paramCount - 1 into null,
// which the callers report as 0. The result points into dev->params itself, so writing through it
// changes the device's settings.
ParamRecord* Record(DeviceContext* dev, int index) {
    if (!dev || !dev->params || index < 0 || index >= dev->paramCount) return nullptr;
    return &dev->params[index];
}

// A packed coordinate holds the span in its top 8 bits and the cell in the lower 24. 0x02000003 is
// cell 3 with span 2; a plain 3 has span bits of 0 and counts as span 1.
int Span(uint32_t packed) {
    const int n = static_cast<int>(packed >> 24);
    return n < 1 ? 1 : n;
}
int Cell(uint32_t packed) { return static_cast<int>(packed & 0xFFFFFFu); }

HWND Child(HWND page, const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w, int h, int id) {
    // For a child window the menu argument of CreateWindowExW carries the control id, hence the
    // cast through INT_PTR.
    HWND c = CreateWindowExW(0, cls, text ? text : L"", WS_CHILD | WS_VISIBLE | style, x, y, w, h, page,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    // A new control would otherwise draw with the system font; WM_SETFONT selects the GUI font
    // before any text is measured by eye against the fixed widths used here.
    if (c) SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
    return c;
}

// The list texts of a record: a non-empty double-NUL list, or null.
const wchar_t* Texts(const ParamRecord& rec) {
    // In an info record guid is the layout handed to DUI_CreateInfoTable and must not be read as
    // list entries.
    if (rec.guid && rec.guid[0] && rec.guit != DPK_INFO && rec.guit != DPK_INFOLIST) return rec.guid;
    return nullptr;
}
// Steps from string to string until an empty one ends the list: "Off\0On\0\0" gives 2. A null list
// gives 0.
int CountTexts(const wchar_t* list) {
    int n = 0;
    for (const wchar_t* p = list; p && *p; p += std::wcslen(p) + 1) ++n;
    return n;
}
// Counts k down while walking the list, so k = 0 is the first text. A k past the end gives null,
// which ItemCaption answers with a number.
const wchar_t* TextAt(const wchar_t* list, int k) {
    for (const wchar_t* p = list; p && *p; p += std::wcslen(p) + 1)
        if (k-- == 0) return p;
    return nullptr;
}

// Supplies the control class when the caller of DUI_CreateParamControl passes 0. Kinds without a
// case of their own, DPK_HEX among them, become a plain edit.
int ClassOf(const ParamRecord& rec) {
    switch (rec.guit) {
        case DPK_SWITCH:
        case DPK_LIST: return DUC_COMBO;
        case DPK_CHECK: return DUC_CHECK;
        case DPK_RANGE: return DUC_RANGE;
        case DPK_INFO: return DUC_TABLE;
        case DPK_TRIGGER: return DUC_TRIGGER;
        default: return DUC_EDIT;
    }
}

// The caption of a check box or button: the driver's (128 characters at
// most) or the parameter's label with its unit.
void ButtonCaption(const ParamRecord& rec, const wchar_t* caption, wchar_t* out) {
    // The buffer must hold DEV_PARAM_LABEL_LEN characters, the size passed to the formatter.
    if (caption)
        PLT_swprintf(out, DEV_PARAM_LABEL_LEN, L"%.128s", caption);
    else
        DEV_FormatParamLabel(&rec, out, DEV_LABEL_UNIT);
}

// A given caption gets a colon but no unit, while the record's own label gets both. With x at cell
// + 18 the width of 122 ends at cell + 140, just short of the fields that start at cell + 144.
void Label(HWND page, const ParamRecord& rec, const wchar_t* caption, int id, int x, int y) {
    wchar_t text[DEV_PARAM_LABEL_LEN];
    if (caption)
        PLT_swprintf(text, DEV_PARAM_LABEL_LEN, L"%s:", caption);
    else
        DEV_FormatParamLabel(&rec, text, DEV_LABEL_UNIT | DEV_LABEL_COLON);
    Child(page, L"Static", text, SS_LEFT, x, y, 122, 20, id);
}

// The blob must hold text with its terminating NUL, as DUI_ReadParamValue stores it. A null
// pointer or a length of 0 shows as an empty field.
void SetEditText(HWND edit, const ParamRecord& rec) {
    const auto* text = static_cast<const wchar_t*>(rec.val.blob.data);
    SetWindowTextW(edit, text && rec.val.blob.len ? text : L"");
}

// Produces the two 32-bit words that UTL_SetValidatedValue takes. A double is scaled to display
// units in a local copy, leaving the record alone, and its bytes are split over both words; other
// types pass their 32-bit value with a high word of 0.
int EditValueOf(const ParamRecord& rec, uint32_t* lo, uint32_t* hi) {
    if (rec.type == DVT_DOUBLE) {
        double d = rec.val.d;
        DEV_ScaleToDisplay(&rec, &d);
        uint32_t w[2];
        std::memcpy(w, &d, sizeof w);
        *lo = w[0];
        *hi = w[1];
    } else {
        *lo = rec.val.u;
        *hi = 0;
    }
    return 1;
}

// The validation set of a record's number edit.
EditValidationSet NumberSet(const ParamRecord& rec, bool unsignedAlwaysUint) {
    // Zero-initialised, so integer types keep 0 digits although VSM_DIGITS is set. With
    // unsignedAlwaysUint an unsigned record gets VNT_UINT even when its kind is DPK_HEX.
    EditValidationSet s{};
    s.mask = VSM_TYPE | VSM_DIGITS;
    const bool isUnsigned = rec.type == DVT_UINT || rec.type == DVT_UINT64;
    if (isUnsigned)
        s.type = (!unsignedAlwaysUint && rec.guit == DPK_HEX) ? VNT_HEX : VNT_UINT;
    else if (rec.type == DVT_DOUBLE)
        s.type = ((rec.flags & DPF_HASMIN) && rec.min.d >= 0) ? VNT_UDOUBLE : VNT_DOUBLE;
    else if (rec.type == DVT_HEX)
        s.type = VNT_HEX;
    else
        s.type = VNT_INT;
    if (rec.type == DVT_DOUBLE) {
        // Decimals and limits are converted to display units because the user types in those
        // units; raw limits would reject or admit the wrong numbers for a scaled parameter.
        int decimals = static_cast<int>(DPF_GETDECIMALS(rec.flags));
        DEV_AdjustDecimals(&rec, &decimals);
        s.digits = static_cast<uint16_t>(decimals);
        double lo = rec.min.d, hi = rec.max.d;
        DEV_ScaleToDisplay(&rec, &lo);
        DEV_ScaleToDisplay(&rec, &hi);
        s.minimum.d = lo;
        s.maximum.d = hi;
    } else {
        s.minimum.u = rec.min.u;
        s.maximum.u = rec.max.u;
    }
    // The limits above are filled in regardless of the flags; only these mask bits make them
    // count, so a record without DPF_HASMIN has no lower limit.
    if (rec.flags & DPF_HASMIN) s.mask |= VSM_MIN;
    if (rec.flags & DPF_HASMAX) s.mask |= VSM_MAX;
    if (rec.flags & DPF_ZEROOK) s.mask |= VSM_ZEROOK;
    return s;
}

// Half 0 is the lower end of the range ("from"), any other value the upper end ("to"). Values and
// limits are packed the same way.
uint32_t Half(uint32_t pair, int half) { return half ? DPK_RANGE_TO(pair) : DPK_RANGE_FROM(pair); }

// The integer parser reads an empty field as 0; an empty field holds no
// number, so a cleared edit must leave its record alone.
bool ReadInt(HWND edit, int32_t* out) {
    return edit && GetWindowTextLengthW(edit) > 0 && UTL_GetValidatedValue(edit, out) == 0;
}

void SetInt(HWND edit, uint32_t v) { UTL_SetValidatedValue(edit, v, 0); }

bool IsCombo(HWND h) { return h && UTL_IsWindowClass(h, L"ComboBox") != 0; }

// The number of bit-set boxes: one per list text (none after an empty first
// text), else the record's maximum from 1 to 32.
int BitCount(const ParamRecord& rec) {
    // Without texts the count is held to 32 because each box stands for one bit of the 32-bit
    // val.u.
    if (rec.guid) return rec.guid[0] ? CountTexts(rec.guid) : 0;
    const uint32_t m = rec.max.u;
    return m < 1 ? 1 : (m > 32 ? 32 : static_cast<int>(m));
}

void ItemCaption(const ParamRecord& rec, int k, wchar_t* out) {
    const wchar_t* t = rec.guid ? TextAt(rec.guid, k) : nullptr;
    if (t)
        PLT_swprintf(out, DEV_PARAM_LABEL_LEN, L"%s", TR_TranslateDevText(t));
    else
        PLT_swprintf(out, DEV_PARAM_LABEL_LEN, L"%d", k);
}

// Returns the last button's value, not the number of buttons. Four texts give 3, and with
// DPF_HASMAX and a maximum of 2 that drops to 2, so three buttons appear. Without texts the
// maximum itself is used, from 1 to 32; a flagged maximum of 0 then lowers it to 0, leaving one
// button.
int RadioLast(const ParamRecord& rec) {
    int last = rec.guid && rec.guid[0] ? CountTexts(rec.guid) - 1
                                       : static_cast<int>(rec.max.u < 1 ? 1 : (rec.max.u > 32 ? 32 : rec.max.u));
    if ((rec.flags & DPF_HASMAX) && static_cast<int>(rec.max.u) < last) last = static_cast<int>(rec.max.u);
    return last;
}

}  // namespace

int DUI_CreateGroupBox(HWND page, const wchar_t* caption, int column, int row, int columns, int rows, int id) {
    // The frame starts 10 pixels into the cell, while fields start 18 pixels across and 36 down,
    // so they fall inside the box. The extra 40 in height leaves room for the caption and the
    // lower edge.
    Child(page, L"Button", caption, BS_GROUPBOX, column * DUI_CELL_W + 10, row * DUI_CELL_H + 10,
          columns * DUI_CELL_W - 4, rows * DUI_CELL_H + 40, id);
    return 1;
}

// A controlClass of 0 picks the class from the record's kind. Column and row may carry a span in
// their top byte, used here by the combo's width and the table's size. Positions are in unscaled
// pixels, so the controls must exist before WM_INITDIALOG is passed to DUI_SettingsPageProc, which
// scales the children.
int DUI_CreateParamControl(HWND page, int index, DeviceContext* dev, int controlClass, const wchar_t* caption,
                           uint32_t column, uint32_t row) {
    ParamRecord* rec = Record(dev, index);
    if (!rec || !page) return 0;
    const int cls = controlClass ? controlClass : ClassOf(*rec);
    const int x = Cell(column) * DUI_CELL_W, y = Cell(row) * DUI_CELL_H;
    const int width = Span(column), height = Span(row);
    wchar_t text[DEV_PARAM_LABEL_LEN];
    switch (cls) {
        case DUC_COMBO: {
            Label(page, *rec, caption, index + DUI_LABEL_ID, x + 18, y + 38);
            // The height given to a drop-down list includes its opened part, so DUI_LIST_HEIGHT
            // limits how far it drops, not how tall the closed field is.
            HWND list = Child(page, L"ComboBox", nullptr, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, x + 144, y + 36,
                              width * 108, DUI_LIST_HEIGHT, index);
            // An item index of -1 addresses the closed selection field rather than the list
            // entries.
            SendMessageW(list, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), 15);
            DUI_FillListCombo(list, rec);
            break;
        }
        case DUC_CHECK: {
            ButtonCaption(*rec, caption, text);
            HWND box = Child(page, L"Button", text, BS_AUTOCHECKBOX | WS_TABSTOP, x + 18, y + 36, 234, 21, index);
            SendMessageW(box, BM_SETCHECK, rec->val.u ? BST_CHECKED : BST_UNCHECKED, 0);
            break;
        }
        case DUC_RANGE: {
            Label(page, *rec, caption, index + DUI_LABEL_ID, x + 18, y + 38);
            HWND from = Child(page, L"Edit", nullptr, ES_RIGHT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, x + 144,
                              y + 36, 45, 21, index);
            Child(page, L"Static", L"---", SS_CENTER, x + 189, y + 38, 18, 20, index + DUI_THIRD_ID);
            HWND to = Child(page, L"Edit", nullptr, ES_RIGHT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, x + 207,
                            y + 36, 45, 21, index + DUI_SECOND_ID);
            // Each edit gets its validation first and its half of the value second.
            DUI_SetupRangeEdit(from, 0, rec);
            DUI_SetupRangeEdit(to, 1, rec);
            break;
        }
        case DUC_BUTTON:
            Label(page, *rec, caption, index + DUI_LABEL_ID, x + 18, y + 38);
            ButtonCaption(*rec, caption, text);
            Child(page, L"Button", text, BS_PUSHBUTTON | WS_TABSTOP, x + 18, y + 36, 234, 21, index);
            break;
        case DUC_TABLE:
            return DUI_CreateInfoTable(page, index, caption, rec->guid, width, height, Cell(column), Cell(row));
        case DUC_TRIGGER: {
            Label(page, *rec, caption, index + DUI_LABEL_ID, x + 18, y + 38);
            HWND actions = Child(page, L"ComboBox", nullptr, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, x + 144,
                                 y + 36, 65, DUI_LIST_HEIGHT, index);
            // Adds actions 0 to 9 in order without sorting, so the list index is the action
            // number. DUI_ShowParamValue and DUI_ReadParamValue depend on that.
            for (uint32_t a = 0; a <= 9; ++a)
                SendMessageW(actions, CB_ADDSTRING, 0,
                             reinterpret_cast<LPARAM>(TR_TranslateDevText(DEV_TriggerActionName(a))));
            HWND edges = Child(page, L"ComboBox", nullptr,
                               CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | WS_VSCROLL | WS_TABSTOP, x + 210, y + 36, 42,
                               DUI_LIST_HEIGHT, index + DUI_SECOND_ID);
            // Edge names are numbered from 1 to 3 but list entries and icons from 0 to 2. The show
            // and read functions make the same shift by one.
            for (int e = 0; e < 3; ++e) {
                const LRESULT item = SendMessageW(
                    edges, CB_ADDSTRING, 0,
                    reinterpret_cast<LPARAM>(TR_TranslateDevText(DEV_TriggerEdgeName(static_cast<uint32_t>(e + 1)))));
                // An owner-drawn combo without CBS_HASSTRINGS keeps the pointer passed to
                // CB_ADDSTRING as item data. Here the icon replaces it, and WM_DRAWITEM later
                // delivers it in the item's data.
                SendMessageW(edges, CB_SETITEMDATA, static_cast<WPARAM>(item),
                             reinterpret_cast<LPARAM>(DUI_GetEdgeIcon(e)));
            }
            // Runs last because it selects entries in both combos, which must exist and be filled
            // by then.
            DUI_ShowParamValue(page, index, dev);
            break;
        }
        case DUC_TEXT:
        case DUC_EDIT:
        default: {
            Label(page, *rec, caption, index + DUI_LABEL_ID, x + 18, y + 38);
            const DWORD align = cls == DUC_TEXT ? ES_LEFT : ES_RIGHT;
            HWND edit = Child(page, L"Edit", nullptr, align | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, x + 144,
                              y + 36, 108, 21, index);
            // Text goes in without number validation, and a blob's edit stays empty because it has
            // no text form here.
            if (rec->type == DVT_TEXT)
                SetEditText(edit, *rec);
            else if (rec->type != DVT_BLOB)
                DUI_SetupNumberEdit(edit, rec);
            break;
        }
    }
    return 1;
}

// Places button k of n that share one row of 234 pixels. With n = 3 each is 78 wide and k = 2
// starts at 156 + 18 = 174 within the cell. The index need not name a record: it still becomes the
// id, and without a caption the text is then "---".
int DUI_CreateParamButton(HWND page, int index, DeviceContext* dev, const wchar_t* caption, int column, int row,
                          int k, int n) {
    if (!page) return 0;
    if (n < 1) n = 1;
    wchar_t text[DEV_PARAM_LABEL_LEN];
    if (caption)
        PLT_swprintf(text, DEV_PARAM_LABEL_LEN, L"%.128s", caption);
    else if (const ParamRecord* rec = Record(dev, index))
        DEV_FormatParamLabel(rec, text, DEV_LABEL_UNIT);
    else
        std::wcscpy(text, L"---");
    const int w = 234 / n;
    Child(page, L"Button", text, BS_PUSHBUTTON | WS_TABSTOP, column * DUI_CELL_W + k * w + 18,
          row * DUI_CELL_H + 36, w, 21, index);
    return 1;
}

// ---- Bit-set boxes and radio groups ------------------------------------------------

int DUI_CreateBitChecks(HWND page, int index, DeviceContext* dev, int firstId, int perRow, uint32_t column, int row) {
    // Box k stands for bit k and has the id firstId + k; the other bit-set functions rely on that
    // numbering and on the same BitCount.
    ParamRecord* rec = Record(dev, index);
    if (!rec || !page) return 0;
    const int n = perRow < 1 ? 1 : perRow;
    const int span = Span(column);
    const int rowWidth = span == 1 ? 234 : span * DUI_CELL_W - 20;
    const int w = rowWidth / n;
    const int count = BitCount(*rec);
    const int x0 = Cell(column) * DUI_CELL_W + 18;
    wchar_t text[DEV_PARAM_LABEL_LEN];
    for (int k = 0; k < count; ++k) {
        const int slot = k % n;
        const bool last = k == count - 1;
        ItemCaption(*rec, k, text);
        // The last box takes the rest of its row, leaving room for a long caption. With five
        // boxes, three per row and a row of 234, w is 78; box 4 sits in the second row at slot 1
        // and becomes 234 - 78 = 156 wide.
        HWND box = Child(page, L"Button", text, BS_AUTOCHECKBOX | WS_TABSTOP, x0 + w * slot,
                         (row + k / n) * DUI_CELL_H + 36, last ? rowWidth - w * slot : w, 21, firstId + k);
        SendMessageW(box, BM_SETCHECK, (rec->val.u >> k) & 1u ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    return 1;
}

// Refreshes existing boxes from the record; ids without a control are skipped.
int DUI_ShowBitChecks(HWND page, int index, DeviceContext* dev, int firstId) {
    ParamRecord* rec = Record(dev, index);
    if (!rec || !page) return 0;
    const int count = BitCount(*rec);
    for (int k = 0; k < count; ++k)
        if (HWND box = GetDlgItem(page, firstId + k))
            SendMessageW(box, BM_SETCHECK, (rec->val.u >> k) & 1u ? BST_CHECKED : BST_UNCHECKED, 0);
    return 1;
}

// Collects the bits from the boxes: boxes 0 and 2 checked give 5. Bits without a box come out as
// 0. With a result pointer the record stays untouched, so a page can look at the choice before
// storing it.
int DUI_ReadBitChecks(HWND page, int index, DeviceContext* dev, int firstId, uint32_t* result) {
    ParamRecord* rec = Record(dev, index);
    if (!rec || !page) return 0;
    uint32_t bits = 0;
    const int count = BitCount(*rec);
    for (int k = 0; k < count; ++k)
        if (IsDlgButtonChecked(page, firstId + k) == BST_CHECKED) bits |= 1u << k;
    if (result)
        *result = bits;
    else
        rec->val.u = bits;
    return 1;
}

// Changes only whether the boxes accept input; their check marks and the record stay as they are.
int DUI_EnableBitChecks(HWND page, int index, DeviceContext* dev, int firstId, int enable) {
    ParamRecord* rec = Record(dev, index);
    if (!rec || !page) return 0;
    const int count = BitCount(*rec);
    for (int k = 0; k < count; ++k)
        if (HWND box = GetDlgItem(page, firstId + k)) EnableWindow(box, enable ? TRUE : FALSE);
    return 1;
}

int DUI_CreateRadioGroup(HWND page, int index, DeviceContext* dev, int firstId, int perRow, int column, int row) {
    ParamRecord* rec = Record(dev, index);
    if (!rec || !page) return 0;
    const int n = perRow < 1 ? 1 : perRow;
    const int w = 234 / n;
    const int last = RadioLast(*rec);
    wchar_t text[DEV_PARAM_LABEL_LEN];
    for (int k = 0; k <= last; ++k) {
        ItemCaption(*rec, k, text);
        // WS_GROUP on the first button starts the group in which Windows clears the others when
        // one is clicked. The group runs until the next control with WS_GROUP, so whatever is
        // created after it should begin a new one if it holds radio buttons.
        HWND b = Child(page, L"Button", text, BS_AUTORADIOBUTTON | (k == 0 ? WS_GROUP | WS_TABSTOP : 0),
                       column * DUI_CELL_W + w * (k % n) + 18, (row + k / n) * DUI_CELL_H + 36, w, 21, firstId + k);
        SendMessageW(b, BM_SETCHECK, rec->val.u == static_cast<uint32_t>(k) ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    return 1;
}

// CheckDlgButton affects just the one button, so the loop also clears the others. A value beyond
// the last button leaves none checked.
int DUI_CheckRadioGroup(HWND page, int index, DeviceContext* dev, int firstId) {
    ParamRecord* rec = Record(dev, index);
    if (!rec || !page) return 0;
    const int last = RadioLast(*rec);
    for (int k = 0; k <= last; ++k)
        CheckDlgButton(page, firstId + k, rec->val.u == static_cast<uint32_t>(k) ? BST_CHECKED : BST_UNCHECKED);
    return 1;
}

// With no button checked the answer is 0, the same as for the first button.
int DUI_ReadRadioGroup(HWND page, int index, DeviceContext* dev, int firstId, uint32_t* result) {
    ParamRecord* rec = Record(dev, index);
    if (!rec || !page) return 0;
    uint32_t chosen = 0;
    const int last = RadioLast(*rec);
    for (int k = 0; k <= last; ++k)
        if (IsDlgButtonChecked(page, firstId + k) == BST_CHECKED) chosen = static_cast<uint32_t>(k);
    if (result)
        *result = chosen;
    else
        rec->val.u = chosen;
    return 1;
}

// ---- Lists and edits ------------------------------------------------------------

int DUI_FillListCombo(HWND list, ParamRecord* rec) {
    if (!list || !rec) return 0;
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    if (const wchar_t* texts = Texts(*rec)) {
        int last = -1;
        const int limit = (rec->flags & DPF_HASMAX) ? static_cast<int>(rec->max.u) : -1;
        for (const wchar_t* p = texts; *p; p += std::wcslen(p) + 1) {
            SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(TR_TranslateDevText(p)));
            ++last;
            if (limit >= 0 && last >= limit) break;
        }
        const uint32_t top = static_cast<uint32_t>(last < 0 ? 0 : last);
        ParamValue& v = rec->val;
        // The comparison must use the member that matches the type: a signed -1 compared as
        // unsigned would look huge and be clamped to the last entry.
        switch (rec->type) {
            case DVT_BOOL:
            case DVT_INT:
                if (v.i > static_cast<int32_t>(top)) v.u = top;
                break;
            case DVT_INT64:
                if (v.i64 > static_cast<int64_t>(top)) v.i64 = top;
                break;
            case DVT_UINT64:
                if (v.u64 > top) v.u64 = top;
                break;
            default:
                if (v.u > top) v.u = top;
                break;
        }
    } else if (rec->guit == DPK_SWITCH || (rec->guit == DPK_LIST && rec->type == DVT_BOOL)) {
        SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(TR_GetTextW(L"Off")));
        SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(TR_GetTextW(L"On")));
        SendMessageW(list, CB_SETCURSEL, rec->val.u != 0 ? 1 : 0, 0);
        return 1;
    }
    // The cast through int32_t keeps a stored -1 as -1 in a 64-bit WPARAM, which clears the
    // selection.
    SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(static_cast<int32_t>(rec->val.u)), 0);
    return 1;
}

int DUI_FillActionCombo(HWND list, const DeviceContext* dev, int select) {
    if (!list || !dev) return 0;
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    int count = 0;
    for (int a = 0; dev->actions && a < dev->actionCount; ++a) {
        const ActionRecord& act = dev->actions[a];
        // Stops at the first label starting with "t_" instead of skipping it, so list positions
        // stay equal to action indexes.
        if (std::wcsncmp(act.label, L"t_", 2) == 0) break;
        wchar_t text[80];
        // At most 64 + 8 characters plus the NUL, 73 in all, so the 80-character buffer suffices.
        PLT_swprintf(text, 80, L"%.*s%.*s", 64, TR_TranslateDevText(act.label), 8, act.suf);
        SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
        ++count;
    }
    // A selection out of range, such as -1, falls back to the last entry; an empty list selects
    // nothing.
    if (count > 0) SendMessageW(list, CB_SETCURSEL, select < 0 || select >= count ? count - 1 : select, 0);
    return 1;
}

// Installs validation before the value and returns 0 if that fails, leaving the field's content
// alone.
int DUI_SetupNumberEdit(HWND edit, const ParamRecord* rec) {
    if (!edit || !rec) return 0;
    const EditValidationSet set = NumberSet(*rec, false);
    if (UTL_SetValidationRec(edit, &set) != 0) return 0;
    uint32_t lo = 0, hi = 0;
    EditValueOf(*rec, &lo, &hi);
    UTL_SetValidatedValue(edit, lo, hi);
    return 1;
}

// Replaces the limits or decimals of an edit that is already set up, without touching its value.
// Null arguments keep the record's own. The changes go into a byte copy, so the record is not
// altered; the copy shares the record's pointers and must not free them.
int DUI_SetupNumberEditEx(HWND edit, const ParamRecord* rec, const ParamValue* minimum, const ParamValue* maximum,
                          const int* decimals) {
    if (!edit || !rec) return 0;
    ParamRecord probe;
    std::memcpy(&probe, rec, sizeof probe);
    if (minimum) probe.min = *minimum;
    if (maximum) probe.max = *maximum;
    if (decimals) probe.flags = (probe.flags & ~DPF_DECIMALS) | DPF_MAKEDECIMALS(*decimals);
    EditValidationSet set = NumberSet(probe, true);
    return UTL_UpdateValidation(edit, &set) == 0 ? 1 : 0;
}

int DUI_SetupRangeEdit(HWND edit, int half, const ParamRecord* rec) {
    if (!edit || !rec) return 0;
    EditValidationSet s{};
    s.mask = VSM_TYPE | VSM_MIN | VSM_MAX;
    s.type = rec->guit == DPK_HEX ? VNT_HEX : VNT_UINT;
    // A range without limits of its own accepts 0 to 65535 in each half.
    s.minimum.u = (rec->flags & DPF_HASMIN) ? Half(rec->min.u, half) : 0;
    s.maximum.u = (rec->flags & DPF_HASMAX) ? Half(rec->max.u, half) : 65535;
    if (UTL_SetValidationRec(edit, &s) != 0) return 0;
    SetInt(edit, Half(rec->val.u, half));
    return 1;
}

// Limit pairs replace the record's values but not its flags: a minPair has no effect unless the
// record has DPF_HASMIN, and likewise for maxPair.
int DUI_UpdateRangeLimits(HWND edit, int half, const ParamRecord* rec, const uint32_t* minPair,
                          const uint32_t* maxPair) {
    if (!edit || !rec) return 0;
    EditValidationSet s{};
    if (rec->flags & DPF_HASMIN) {
        s.mask |= VSM_MIN;
        s.minimum.u = Half(minPair ? *minPair : rec->min.u, half);
    }
    if (rec->flags & DPF_HASMAX) {
        s.mask |= VSM_MAX;
        s.maximum.u = Half(maxPair ? *maxPair : rec->max.u, half);
    }
    return UTL_UpdateValidation(edit, &s) == 0 ? 1 : 0;
}

int DUI_SetRangeLimits(HWND page, DeviceContext* dev, int index, const uint32_t* minPair, const uint32_t* maxPair) {
    ParamRecord* rec = Record(dev, index);
    if (!rec || !page) return 0;
    HWND from = GetDlgItem(page, index), to = GetDlgItem(page, index + DUI_SECOND_ID);
    DUI_UpdateRangeLimits(from, 0, rec, minPair, maxPair);
    DUI_UpdateRangeLimits(to, 1, rec, minPair, maxPair);
    int32_t a = 0, b = 0;
    // New limits can leave the ends crossed, so the upper end is raised: 50 and 20 become 50 and
    // 50. An empty field stops the correction.
    if (ReadInt(from, &a) && ReadInt(to, &b) && b < a) SetInt(to, static_cast<uint32_t>(a));
    return 1;
}

int DUI_FixRangeOrder(HWND page, int editedHalf, int index, DeviceContext* dev) {
    ParamRecord* rec = Record(dev, index);
    if (!rec || !page || rec->guit != DPK_RANGE || !(rec->flags & (DPF_HASMIN | DPF_HASMAX))) return 0;
    HWND from = GetDlgItem(page, index), to = GetDlgItem(page, index + DUI_SECOND_ID);
    int32_t a = 0, b = 0;
    if (!ReadInt(from, &a) || !ReadInt(to, &b)) return 0;
    // The half just edited wins and the other follows. With 20 to 50, typing 80 as the lower end
    // gives 80 to 80; typing 10 as the upper end gives 10 to 10.
    if (b < a) {
        if (editedHalf == 0)
            SetInt(to, static_cast<uint32_t>(a));
        else
            SetInt(from, static_cast<uint32_t>(b));
    }
    return 1;
}

// ---- Values ---------------------------------------------------------------------

int DUI_ShowParamValue(HWND page, int index, DeviceContext* dev) {
    ParamRecord* rec = Record(dev, index);
    if (!rec || !page) return 0;
    if (rec->guit == DPK_INFO) return DUI_ShowInfoTable(page, index, dev);
    HWND c = GetDlgItem(page, index);
    if (!c) return 0;
    if (rec->guit == DPK_TRIGGER) {
        const uint32_t edge = TRIGW_EDGE(rec->val.u);
        SendMessageW(c, CB_SETCURSEL, TRIGW_ACTION(rec->val.u), 0);
        // An edge of 0 has no entry and shows as the first one.
        SendMessageW(GetDlgItem(page, index + DUI_SECOND_ID), CB_SETCURSEL, edge ? edge - 1 : 0, 0);
        return 1;
    }
    if (IsCombo(c)) {
        SendMessageW(c, CB_SETCURSEL, static_cast<WPARAM>(static_cast<int32_t>(rec->val.u)), 0);
        return 1;
    }
    if (UTL_IsWindowClass(c, L"Button")) {
        SendMessageW(c, BM_SETCHECK, rec->val.u ? BST_CHECKED : BST_UNCHECKED, 0);
        return 1;
    }
    if (rec->guit == DPK_RANGE) {
        SetInt(c, DPK_RANGE_FROM(rec->val.u));
        SetInt(GetDlgItem(page, index + DUI_SECOND_ID), DPK_RANGE_TO(rec->val.u));
        return 1;
    }
    // Text and blobs are not refreshed here, yet count as success.
    if (rec->type == DVT_TEXT || rec->type == DVT_BLOB) return 1;
    uint32_t lo = 0, hi = 0;
    EditValueOf(*rec, &lo, &hi);
    return UTL_SetValidatedValue(c, lo, hi) == 0 ? 1 : 0;
}

// Reverses DUI_ShowParamValue in the same order of tests. Where it returns 0 for an empty field or
// a missing selection, the record keeps its old value.
int DUI_ReadParamValue(HWND page, int index, DeviceContext* dev) {
    ParamRecord* rec = Record(dev, index);
    if (!rec || !page) return 0;
    if (rec->guit == DPK_INFO) return DUI_ReadInfoTable(page, index, dev);
    HWND c = GetDlgItem(page, index);
    if (!c) return 0;
    if (rec->guit == DPK_TRIGGER) {
        const LRESULT action = SendMessageW(c, CB_GETCURSEL, 0, 0);
        const LRESULT edge = SendMessageW(GetDlgItem(page, index + DUI_SECOND_ID), CB_GETCURSEL, 0, 0);
        const uint32_t a = action < 0 ? 0 : static_cast<uint32_t>(action);
        const uint32_t e = edge < 0 ? 1 : static_cast<uint32_t>(edge) + 1;
        // Packs the action into bits 4-7 and the edge into bits 0-3, keeping the upper 16 bits.
        // Action 5 with the third edge gives 0x53. Without a selection the action is 0 and the
        // edge 1.
        rec->val.u = (rec->val.u & 0xFFFF0000u) | ((a << 4) & 0xF0u) | (e & 0xFu);
        return 1;
    }
    if (IsCombo(c)) {
        const LRESULT sel = SendMessageW(c, CB_GETCURSEL, 0, 0);
        if (sel < 0) return 0;
        // Writes the full 64-bit member, so no old upper half survives.
        if (rec->type == DVT_INT64 || rec->type == DVT_UINT64)
            rec->val.u64 = static_cast<uint64_t>(sel);
        else
            rec->val.u = static_cast<uint32_t>(sel);
        return 1;
    }
    if (UTL_IsWindowClass(c, L"Button")) {
        rec->val.u = IsDlgButtonChecked(page, index) == BST_CHECKED ? 1u : 0u;
        return 1;
    }
    if (rec->guit == DPK_RANGE) {
        int32_t a = 0, b = 0;
        if (!ReadInt(c, &a)) return 0;
        rec->val.u = ReadInt(GetDlgItem(page, index + DUI_SECOND_ID), &b)
                         ? DPK_RANGE_MAKE(static_cast<uint32_t>(a), static_cast<uint32_t>(b))
                         : static_cast<uint32_t>(a);
        return 1;
    }
    if (rec->type == DVT_TEXT) {
        const int n = GetWindowTextLengthW(c);
        // Allocated before the old text is freed, so a failed allocation leaves the record intact.
        // The record owns the new buffer; because the old one goes to std::free, blob.data must
        // come from malloc or be null.
        auto* text = static_cast<wchar_t*>(std::malloc((n + 1) * sizeof(wchar_t)));
        if (!text) return 0;
        GetWindowTextW(c, text, n + 1);
        std::free(rec->val.blob.data);
        rec->val.blob.data = text;
        // The length is in bytes and includes the NUL. It is counted again from the copied text
        // because GetWindowTextLengthW may report more than is really there.
        rec->val.blob.len = static_cast<uint32_t>((std::wcslen(text) + 1) * sizeof(wchar_t));
        return 1;
    }
    if (rec->type == DVT_BLOB) return 0;
    if (rec->type == DVT_DOUBLE) {
        // Starting from NaN makes a result that was never written count as no number.
        double d = std::nan("");
        if (UTL_GetValidatedValue(c, &d) != 0 || std::isnan(d)) return 0;
        DEV_ScaleFromDisplay(rec, &d);
        rec->val.d = d;
        return 1;
    }
    int32_t v = 0;
    if (!ReadInt(c, &v)) return 0;
    if (rec->type == DVT_INT64 || rec->type == DVT_UINT64) rec->val.u64 = 0;
    rec->val.i = v;
    return 1;
}

namespace {
template <typename F>
int ForAdjustable(DeviceContext* dev, F f) {
    if (!dev || !dev->params) return 1;
    // Compares with the whole DPF_ADJUSTABLE mask, so a record holding just part of it is passed
    // over.
    for (int i = 0; i < dev->paramCount; ++i)
        if ((dev->params[i].flags & DPF_ADJUSTABLE) == DPF_ADJUSTABLE) f(i);
    return 1;
}
}  // namespace

int DUI_ShowSettings(HWND page, DeviceContext* dev) {
    return ForAdjustable(dev, [&](int i) { DUI_ShowParamValue(page, i, dev); });
}

// Results of single parameters are dropped: a field that cannot be read keeps its old value and
// the call still returns 1.
int DUI_ReadSettings(HWND page, DeviceContext* dev) {
    return ForAdjustable(dev, [&](int i) { DUI_ReadParamValue(page, i, dev); });
}

int DUI_ShowParamControl(HWND page, int index, DeviceContext* dev, int command) {
    if (!Record(dev, index) || !page) return 0;
    // Tries the main control, label, second field and separator; a control type that lacks one of
    // these ids is simply skipped there.
    for (int offset : {0, DUI_LABEL_ID, DUI_SECOND_ID, DUI_THIRD_ID})
        if (HWND c = GetDlgItem(page, index + offset)) ShowWindow(c, command);
    return 1;
}

// Must run while the child windows still exist, since it finds them by id. Only edits have
// validation to remove; an info table frees its lists instead.
int DUI_ReleaseParamControl(HWND page, int index, DeviceContext* dev) {
    ParamRecord* rec = Record(dev, index);
    if (!rec || !page) return 0;
    if (rec->guit == DPK_INFO) return DUI_FreeInfoTableLists(page, index);
    for (int offset : {0, DUI_SECOND_ID})
        if (HWND c = GetDlgItem(page, index + offset))
            if (UTL_IsWindowClass(c, L"Edit")) UTL_RemoveValidation(c);
    return 1;
}

int DUI_ReleaseControls(HWND page, DeviceContext* dev) {
    if (!dev || !dev->params) return 1;
    for (int i = 0; i < dev->paramCount; ++i) DUI_ReleaseParamControl(page, i, dev);
    return 1;
}

int DUI_SettingsPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam, DeviceContext* dev) {
    switch (message) {
        case WM_INITDIALOG:
            UTL_ScaleChildrenToDpi(page);
            return 1;
        // WM_DESTROY reaches the page before its children are destroyed, so their validation can
        // still be removed.
        case WM_DESTROY:
            DUI_ReleaseControls(page, dev);
            return 1;
        case WM_MEASUREITEM: {
            auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
            if (!item) return 0;
            HDC dc = GetDC(page);
            // One sixth of an inch: 16 pixels at 96 dpi, 20 at 120 dpi.
            item->itemHeight = static_cast<UINT>(GetDeviceCaps(dc, LOGPIXELSY) / 6);
            ReleaseDC(page, dc);
            return 0;
        }
        case WM_DRAWITEM:
            GUI_DrawIconItem(static_cast<int>(wParam), reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
            return 0;
        case WM_COMMAND: {
            if (HIWORD(wParam) != EN_KILLFOCUS || !dev) return 0;
            const int id = LOWORD(wParam);
            // An id below paramCount is a main control and so the lower end; ids from
            // DUI_SECOND_ID up are upper ends. This holds only while paramCount does not exceed
            // DUI_SECOND_ID. Leaving a field that is not part of a range changes nothing, as
            // DUI_FixRangeOrder checks the kind.
            if (id < dev->paramCount) {
                DUI_FixRangeOrder(page, 0, id, dev);
                return 1;
            }
            if (id >= DUI_SECOND_ID && id - DUI_SECOND_ID < dev->paramCount) {
                DUI_FixRangeOrder(page, 1, id - DUI_SECOND_ID, dev);
                return 1;
            }
            return 0;
        }
        case DUIM_READSETTINGS:
            DUI_ReadSettings(page, dev);
            return 1;
        case DUIM_SHOWSETTINGS:
            DUI_ShowSettings(page, dev);
            return 1;
        case DUIM_SETUPLEVEL:
            return 1;
        default:
            return 0;
    }
}
