/*
 * Lets the user change many rows of a table control at once, either by scaling and shifting column
 * 0 or by writing one value down a column. Init allocates an OpsState, stores it in DWLP_USER and
 * fills the controls from the grid; later combo changes only switch which controls are enabled or
 * visible. OK makes Apply read the controls and call MDL_ShiftTimeColumn or MDL_FillColumn, and
 * the dialog stays open for another operation. The grid is reached only by window messages, and
 * row numbers are 1-based in the dialog but 0-based in the grid.
 */
#include "methoddlg/table_operations.h"

#include <cstdlib>
#include <cwchar>
#include <new>
#include <string>

#include "foundation/numbers.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "foundation/ui/translate_ui.h"
#include "foundation/ui/valid_edit.h"
#include "methoddlg/method_dialog.h"
#include "methoddlg/time_table_grid.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/winuser_ctl.h"
#include "runtime/units.h"
#include "vistrel_dll/src/vistrel.h"

namespace {

constexpr int kTotal = 12, kBegin = 13, kEnd = 14, kOffsetLabel = 15, kOffset = 16, kMultiply = 18, kColumn = 21,
              kOperation = 22, kValue = 23, kValueList = 24;
// Positions in the operation combo. Init has to add the two strings in this order, because the
// selected position is compared with these numbers directly.
constexpr int kModifyTime = 0, kFill = 1;
constexpr uint32_t kDoubleEdit = 0x20064;  // "%.8lg"

// State of one open dialog, deleted in WM_DESTROY. The row and column counts are taken once in
// Init and used to check the input; the two worker functions ask the grid for its size again.
struct OpsState {
    HWND grid = nullptr;
    uint32_t rows = 0, columns = 0;
    // Value description of the column chosen in the combo. Its list pointer is borrowed from the
    // grid and is not freed here.
    TableColumnInfo format{};
    TableCell fill{};
    std::wstring fillText;  // the text a text cell held, owned here
    // Becomes 1 with the first operation carried out and stays so, since it is the result handed
    // to EndDialog.
    int applied = 0;
};

// Null until Init has stored the state and again after WM_DESTROY, so the message handler tests
// it.
OpsState* State(HWND dialog) { return reinterpret_cast<OpsState*>(GetWindowLongPtrW(dialog, DWLP_USER)); }

// Types whose value is read as a wide string through value.data instead of as a number in value.v.
bool IsText(uint32_t type) { return type == TCT_STRING || type == TCT_BLOB || type == TCT_STRREF; }

void ReadFormat(OpsState* st, uint32_t column) {
    st->format = TableColumnInfo{};
    st->format.mask = TCI_VALUESPEC;
    SendMessageW(st->grid, VSLM_TABLE_GETCOL, column, reinterpret_cast<LPARAM>(&st->format));
}

// Needs st->format to describe this same column already, because the type there decides whether
// value.data may be read as a string.
void ReadFill(OpsState* st, uint32_t column, uint32_t row) {
    TableCellPos pos{column, row};
    st->fill = TableCell{};
    SendMessageW(st->grid, VSLM_TABLE_GETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&st->fill));
    st->fillText = IsText(st->format.spec.type) && st->fill.value.data
                       ? std::wstring(static_cast<const wchar_t*>(st->fill.value.data))
                       : std::wstring();
}

// The number is written in the base of the column type: 255 gives FF for a hex column and 377 for
// an octal one. Text is cut to 100 characters, and a type not handled here gives an empty string.
std::wstring ValueText(const OpsState* st) {
    const TableValue& v = st->fill.value;
    switch (st->format.spec.type) {
        case TCT_BOOL:
        case TCT_INT: return PLT_FormatW(L"%d", v.v.i);
        case TCT_UINT: return PLT_FormatW(L"%u", v.v.u);
        case TCT_HEX: return PLT_FormatW(L"%X", v.v.u);
        case TCT_OCT: return PLT_FormatW(L"%o", v.v.u);
        case TCT_DOUBLE: return PLT_FormatW(L"%g", v.v.d);
        default: return IsText(st->format.spec.type) ? st->fillText.substr(0, 100) : std::wstring();
    }
}

// The controls of the two operations are enabled in opposition. No selection counts as "not fill",
// so it leaves the offset and multiplier enabled.
void ShowOperation(HWND dialog) {
    const bool fill = SendDlgItemMessageW(dialog, kOperation, CB_GETCURSEL, 0, 0) == kFill;
    for (int id : {kColumn, kValue, kValueList}) EnableWindow(GetDlgItem(dialog, id), fill ? TRUE : FALSE);
    for (int id : {kOffset, kMultiply}) EnableWindow(GetDlgItem(dialog, id), fill ? FALSE : TRUE);
}

void ShowColumn(HWND dialog) {
    OpsState* st = State(dialog);
    LRESULT column = SendDlgItemMessageW(dialog, kColumn, CB_GETCURSEL, 0, 0);
    // CB_GETCURSEL gives -1 without a selection, so the sign is tested before the cast to
    // unsigned.
    if (column < 0 || static_cast<uint32_t>(column) >= st->columns) column = 0;
    ReadFormat(st, static_cast<uint32_t>(column));
    const auto* list = static_cast<const TableValueList*>(st->format.spec.list);
    HWND combo = GetDlgItem(dialog, kValueList);
    const bool fromList = st->format.spec.display == TDK_LIST && list;
    if (fromList) {
        SendMessageW(combo, CB_RESETCONTENT, 0, 0);
        for (uint32_t i = 0; i < list->count; ++i) {
            const LRESULT at = SendMessageW(combo, CB_ADDSTRING, 0,
                                            reinterpret_cast<LPARAM>(list->items[i].text ? list->items[i].text : L""));
            // The list index travels as item data because a sorting combo may put the string at
            // another position; Apply maps the selection back through it.
            SendMessageW(combo, CB_SETITEMDATA, at, static_cast<LPARAM>(i));
            if (list->items[i].value.v.i == st->fill.value.v.i) SendMessageW(combo, CB_SETCURSEL, at, 0);
        }
    } else {
        SetDlgItemTextW(dialog, kValue, ValueText(st).c_str());
    }
    // Exactly one of the two value controls is shown. This is more than looks: Apply takes the
    // value from the list when the list is visible, else from the edit field.
    ShowWindow(GetDlgItem(dialog, kValue), fromList ? SW_HIDE : SW_SHOW);
    ShowWindow(combo, fromList ? SW_SHOW : SW_HIDE);
}

uint32_t EditUInt(HWND dialog, int id) { return UTL_GetValidatedUInt(GetDlgItem(dialog, id)); }
double EditDouble(HWND dialog, int id) { return UTL_GetValidatedDouble(GetDlgItem(dialog, id)); }

int ErrorBox(HWND dialog, const wchar_t* text) {
    return MessageBoxW(dialog, TR_GetTextW(text), TR_GetTextW(L"Error"), MB_OK | MB_ICONERROR);
}

// All checks come before the first change to the grid, so an error message or a refused warning
// leaves the table as it was and the dialog open.
void Apply(HWND dialog) {
    OpsState* st = State(dialog);
    uint32_t begin = EditUInt(dialog, kBegin);
    // From 1-based to 0-based; an entry of 0 is taken as the first row instead of wrapping to
    // 0xFFFFFFFF.
    begin = begin ? begin - 1 : 0;
    if (begin >= st->rows) {
        ErrorBox(dialog, L"Actual row is invalid!");
        return;
    }
    uint32_t end = EditUInt(dialog, kEnd);
    end = end ? end - 1 : 0;
    // A range typed backwards is accepted: 8 to 3 becomes indexes 2 to 7, six rows. The swap only
    // lowers begin, so the check against the row count still holds.
    if (end < begin) std::swap(begin, end);
    uint32_t count = end - begin + 1;
    // An end past the table is cut off. With 10 rows, 8 to 20 gives begin 7 and count 13, reduced
    // to 3.
    if (count > st->rows - begin) count = st->rows - begin;
    const LRESULT operation = SendDlgItemMessageW(dialog, kOperation, CB_GETCURSEL, 0, 0);
    if (operation != kModifyTime && operation != kFill) {
        ErrorBox(dialog, L"Selected operation is invalid!");
        return;
    }
    const LRESULT column = SendDlgItemMessageW(dialog, kColumn, CB_GETCURSEL, 0, 0);
    if (column < 0 || static_cast<uint32_t>(column) >= st->columns) {
        ErrorBox(dialog, L"Actual column is invalid!");
        return;
    }
    // Filling column 0 would give the whole range one time, so it needs an explicit Yes; No and
    // Cancel both return.
    if (operation == kFill && column == 0 &&
        MessageBoxW(dialog, TR_GetTextW(L"Are you sure to fill time column?"), TR_GetTextW(L"Warning"),
                    MB_YESNOCANCEL | MB_ICONWARNING) != IDYES)
        return;
    const double offset = EditDouble(dialog, kOffset);
    const double multiplier = EditDouble(dialog, kMultiply);
    TableValue value{};
    // Declared out here because value.data may point into it until MDL_FillColumn has returned.
    std::wstring text;
    if (IsWindowVisible(GetDlgItem(dialog, kValueList))) {
        const auto* list = static_cast<const TableValueList*>(st->format.spec.list);
        LRESULT sel = SendDlgItemMessageW(dialog, kValueList, CB_GETCURSEL, 0, 0);
        // Without a selection the first list entry is used.
        const LRESULT item = sel >= 0 ? SendDlgItemMessageW(dialog, kValueList, CB_GETITEMDATA, sel, 0) : 0;
        if (list && item >= 0 && static_cast<uint32_t>(item) < list->count) value = list->items[item].value;
    } else {
        wchar_t typed[128] = {};
        GetDlgItemTextW(dialog, kValue, typed, 128);
        switch (st->format.spec.type) {
            case TCT_BOOL:
            case TCT_INT: value.v.i = static_cast<int32_t>(std::wcstol(typed, nullptr, 10)); break;
            case TCT_UINT: value.v.u = static_cast<uint32_t>(std::wcstoul(typed, nullptr, 10)); break;
            case TCT_HEX: value.v.u = UTL_ParseHexW(typed); break;
            case TCT_OCT: value.v.u = UTL_ParseOctW(typed); break;
            case TCT_DOUBLE: value.v.d = static_cast<double>(UTL_ParseDoubleLocW(typed)); break;
            default:
                if (IsText(st->format.spec.type)) {
                    text = typed;
                    value.data = const_cast<wchar_t*>(text.c_str());
                }
                break;
        }
    }
    if (operation == kModifyTime)
        MDL_ShiftTimeColumn(st->grid, begin, count, offset, multiplier);
    else
        MDL_FillColumn(st->grid, static_cast<uint32_t>(column), begin, count, &value);
    st->applied = 1;
}

// Gives false without a grid or memory, and the dialog then ends with 0. The state is stored in
// the window before the controls are touched, so WM_DESTROY can free it from then on.
bool Init(HWND dialog, HWND grid) {
    if (!grid) return false;
    auto* st = new (std::nothrow) OpsState;
    if (!st) return false;
    st->grid = grid;
    SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(st));
    TR_TranslateDialog(dialog);
    st->rows = MDL_GridRows(grid, &st->columns);
    TableCellPos sel{};
    SendMessageW(grid, VSLM_TABLE_GETSEL, reinterpret_cast<WPARAM>(&sel), 0);
    // Row 0xFFFFFFFF means that nothing is selected; the range then starts at the first row.
    const bool any = sel.row != 0xFFFFFFFFu && sel.row < st->rows;
    const uint32_t begin = any ? sel.row : 0;
    const uint32_t column = sel.column < st->columns ? sel.column : 0;
    UTL_SetValidation(GetDlgItem(dialog, kTotal), VNT_UINT << 16);
    // The kind of number sits in the upper 16 bits and the limit flags below it. The limits 1 to
    // rows match the 1-based numbering.
    UTL_SetValidation(GetDlgItem(dialog, kBegin), (VNT_UINT << 16) | VSF_MINSET | VSF_MAXSET, 1, static_cast<int>(st->rows));
    UTL_SetValidation(GetDlgItem(dialog, kEnd), (VNT_UINT << 16) | VSF_MINSET | VSF_MAXSET, 1, static_cast<int>(st->rows));
    UTL_SetValidatedValue(GetDlgItem(dialog, kTotal), st->rows, 0);
    UTL_SetValidatedValue(GetDlgItem(dialog, kBegin), begin + 1, 0);
    UTL_SetValidatedValue(GetDlgItem(dialog, kEnd), st->rows, 0);
    for (uint32_t c = 0; c < st->columns; ++c) {
        TableColumnInfo info{};
        info.mask = TCI_HEADER;
        SendMessageW(grid, VSLM_TABLE_GETCOL, c, reinterpret_cast<LPARAM>(&info));
        std::wstring header = info.header;
        // Grid headers put the unit on a second line; the combo has one line, so "Time\n[min]"
        // becomes "Time [min]".
        for (wchar_t& ch : header)
            if (ch == L'\n') ch = L' ';
        SendDlgItemMessageW(dialog, kColumn, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(header.c_str()));
    }
    SendDlgItemMessageW(dialog, kColumn, CB_SETCURSEL, column, 0);
    for (const wchar_t* op : {L"Modify time column", L"Fill column by value"})
        SendDlgItemMessageW(dialog, kOperation, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(TR_GetTextW(op)));
    SendDlgItemMessageW(dialog, kOperation, CB_SETCURSEL, kModifyTime, 0);
    wchar_t label[64] = {};
    // The label already in the dialog serves as the prefix for the unit, so this has to follow
    // TR_TranslateDialog.
    GetDlgItemTextW(dialog, kOffsetLabel, label, 64);
    const MdlStation* station = MDL_GetStation();
    SetDlgItemTextW(dialog, kOffsetLabel,
                    PLT_FormatW(L"%s [%.*s]:", label, 16, UNIT_TimeUnitName(station ? station->timeUnit : -1, 1)).c_str());
    UTL_SetValidation(GetDlgItem(dialog, kOffset), kDoubleEdit);
    UTL_SetValidation(GetDlgItem(dialog, kMultiply), kDoubleEdit);
    // Offset 0 and multiplier 1 are the neutral values, for which MDL_ShiftTimeColumn returns
    // without touching a cell.
    UTL_SetValidatedDouble(GetDlgItem(dialog, kOffset), 0.0);
    UTL_SetValidatedDouble(GetDlgItem(dialog, kMultiply), 1.0);
    // The order matters: ReadFill needs the format, and ShowColumn needs the cell to preset the
    // value control.
    ReadFormat(st, column);
    ReadFill(st, column, begin);
    ShowColumn(dialog);
    ShowOperation(dialog);
    return true;
}

}  // namespace

// Works on the numbers as shown: 3 with multiplier 2 and offset 1 becomes 7. In the interval view
// each interval is changed, so absolute times move cumulatively; adding 1 to the first three
// intervals moves the third row by 3.
int MDL_ShiftTimeColumn(HWND grid, uint32_t first, uint32_t count, double offset, double multiplier) {
    if (!grid) return 0;
    if (offset == 0.0 && multiplier == 1.0) return 1;
    const uint32_t rows = MDL_GridRows(grid);
    // Comparing r - first with count avoids the sum first + count, which could wrap around for a
    // large count.
    for (uint32_t r = first; r < rows && r - first < count; ++r)
        MDL_SetCellDouble(grid, 0, r, MDL_GetCellDouble(grid, 0, r) * multiplier + offset);
    SendMessageW(grid, VSLM_TABLE_REDRAW, 0, 0);
    return 1;
}

int MDL_FillColumn(HWND grid, uint32_t column, uint32_t first, uint32_t count, const TableValue* value) {
    uint32_t columns = 0;
    const uint32_t rows = grid ? MDL_GridRows(grid, &columns) : 0;
    if (!grid || !value || column >= columns) return 0;
    for (uint32_t r = first; r < rows && r - first < count; ++r) {
        TableCellPos pos{column, r};
        TableCell cell{};
        cell.value = *value;
        SendMessageW(grid, VSLM_TABLE_SETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
    }
    SendMessageW(grid, VSLM_TABLE_REDRAW, 0, 0);
    return 1;
}

INT_PTR CALLBACK MDL_TableOperationsDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            if (!Init(dialog, reinterpret_cast<HWND>(lParam))) EndDialog(dialog, 0);
            return TRUE;
        case WM_COMMAND: {
            const int id = LOWORD(wParam), code = HIWORD(wParam);
            OpsState* st = State(dialog);
            if (!st) return TRUE;
            if (id == kOperation && code == CBN_SELCHANGE) {
                ShowOperation(dialog);
            } else if (id == kColumn && code == CBN_SELCHANGE) {
                ShowColumn(dialog);
            } else if (id == IDOK && lParam) {
                // lParam is the handle of the control that sent the command, so an IDOK without
                // one does nothing.
                Apply(dialog);
            } else if (id == IDCANCEL) {
                EndDialog(dialog, st->applied);
            }
            return TRUE;
        }
        case WM_CLOSE:
            EndDialog(dialog, State(dialog) ? State(dialog)->applied : 0);
            return TRUE;
        case WM_DESTROY:
            // WM_DESTROY reaches the dialog before its child windows are destroyed, so the edit
            // fields still exist here.
            for (int id : {kTotal, kBegin, kEnd, kOffset, kMultiply}) UTL_RemoveValidation(GetDlgItem(dialog, id));
            delete State(dialog);
            SetWindowLongPtrW(dialog, DWLP_USER, 0);
            return FALSE;
        default: return FALSE;
    }
}
