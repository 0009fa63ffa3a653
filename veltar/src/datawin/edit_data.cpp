/*
 * Runs the "Edit data" dialog on one measured-data record and moves its marks and plot names
 * between the record, item lists and tables. When the dialog opens, both are copied into the lists
 * held by g_edit. The sub-dialogs get those lists, the fill functions show a list in a table, and
 * the read functions put the table back into the list. OK writes the texts and lists to the
 * record, while leaving by Cancel or closing drops them. The plot data editor gets the whole state
 * instead, and the names list is copied again afterwards. g_edit is the single shared state, set
 * up in WM_INITDIALOG and freed in WM_DESTROY, so only one such dialog can be open.
 */
#include "datawin/edit_data.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <utility>

#include "datawin/plot_data_edit.h"
#include "datawin/view_services.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/translate_ui.h"
#include "model/measured_data.h"
#include "platform/core/plt_printf.h"
#include "vistrel_dll/src/vistrel.h"

namespace {

constexpr int kName = 11, kDescription = 12, kSampleId = 13, kSampleDescription = 14;
constexpr int kMarks = 18, kPlotLabels = 19, kPlotData = 20, kOk = 51;

// The working record of the one "Edit data" dialog.
EditDataState* g_edit;

// The kinds a mark may be given in the table, shown as written.
const TableListItem kMarkKinds[] = {
    {{{MARK_EXTERNAL}, nullptr}, L"Ext", nullptr},      {{{MARK_NUMBERED}, nullptr}, L"Man", nullptr},
    {{{MARK_FRACSTART}, nullptr}, L"Frac-start", nullptr}, {{{MARK_FRACEND}, nullptr}, L"Frac-stop", nullptr},
    {{{MARK_FRACNEXT}, nullptr}, L"Frac-next", nullptr}, {{{8}, nullptr}, L"Rec-start", nullptr},
    {{{9}, nullptr}, L"Rec-stop", nullptr},
};
// The count is computed from the array, so a kind added to kMarkKinds is listed without another
// edit. Seven entries give a list of 7.
const TableValueList kMarkKindList{sizeof kMarkKinds / sizeof kMarkKinds[0], kMarkKinds};
// The Color column passes this object's address to the table, so it needs static storage and can't
// be a local of the fill function.
TableColorSpec g_markColors{0, 0, g_customColors};

// One column as Prepare hands it to the table. The type decides which member of TableValue the
// cells, min and max use: d for TCT_DOUBLE, u for TCT_UINT and TCT_HEX, and the data pointer for
// TCT_STRING. The meaning of list depends on display: a TableValueList for TDK_LIST, a
// TableColorSpec for TDK_COLOR, otherwise null.
struct Column {
    std::wstring header;
    double minWidth;  // before scaling
    uint32_t type;
    COLORREF textColor;  // 0: the table's
    uint8_t align, format, flags;
    TableValue min, max;
    uint32_t display;
    const void* list;
};

// For TCT_DOUBLE columns only. A double read back through u would give part of its bit pattern,
// not its value.
TableValue Double(double d) {
    TableValue v{};
    v.v.d = d;
    return v;
}
TableValue Unsigned(uint32_t u) {
    TableValue v{};
    v.v.u = u;
    return v;
}

// Clears the table and gives it the columns and rows; headers shown.
void Prepare(HWND table, const Column* columns, uint32_t count, uint32_t rows) {
    double sx = 1, sy = 1;
    UTL_GetScreenScale(&sx, &sy);
    SendMessageW(table, VSLM_TABLE_CLEAR, 0, 0);
    // Columns go in before rows, and both before any cell is set, because the fill functions
    // address cells by column and row index.
    SendMessageW(table, VSLM_TABLE_INSERTCOLS, 0, count);
    if (rows) SendMessageW(table, VSLM_TABLE_INSERTROWS, 0, rows);
    TableColHeaderInfo ch{};
    // The header is read first and then sent back changed, so the flags it already has survive the
    // OR with THF_OWNTEXT.
    SendMessageW(table, VSLM_TABLE_GETCOLHDR, 0, reinterpret_cast<LPARAM>(&ch));
    ch.mask = 0x4F;
    ch.visible = 1;
    ch.flags |= THF_OWNTEXT;  // the columns' own headers, not their numbers
    // Height follows the vertical screen scale: at 1.0 it is 17, at 1.5 it is 25.
    ch.height = static_cast<uint32_t>(16 * sy + 1);
    SendMessageW(table, VSLM_TABLE_SETCOLHDR, 0, reinterpret_cast<LPARAM>(&ch));
    TableRowHeaderInfo rh{};
    SendMessageW(table, VSLM_TABLE_GETROWHDR, 0, reinterpret_cast<LPARAM>(&rh));
    rh.mask = 0x60F;
    rh.visible = 1;
    rh.flags |= THF_OWNTEXT;
    rh.width = static_cast<uint32_t>(-1);
    // Rows stay where the user put them: they are read back in row order.
    rh.sortColumn = -1;
    rh.copyRows = 0;
    SendMessageW(table, VSLM_TABLE_SETROWHDR, 0, reinterpret_cast<LPARAM>(&rh));
    for (uint32_t c = 0; c < count; c++) {
        const Column& d = columns[c];
        TableColumnInfo ci{};
        SendMessageW(table, VSLM_TABLE_GETCOL, c, reinterpret_cast<LPARAM>(&ci));
        // A text colour of 0 leaves TCI_TEXTCOLOR out of the mask, so the table's own colour
        // stays. Black therefore can't be requested through a Column.
        ci.mask = TCI_VISIBLE | TCI_HEADER | TCI_WIDTH | TCI_VALUESPEC | (d.textColor ? TCI_TEXTCOLOR : 0u);
        ci.visible = 1;
        UTL_CopyTextW(ci.header, 128, d.header);
        // The minimum width is scaled before it is passed on, so a 100-wide column asks for at
        // least 150 at a horizontal scale of 1.5. The header text is measured too, since
        // translated headers differ in length.
        ci.width = static_cast<uint32_t>(
            UTL_FitTextWidth(table, ci.header, static_cast<int>(d.minWidth * sx), static_cast<int>(16 * sx)));
        ci.textColor = d.textColor;
        ci.spec = TableValueSpec{d.type, d.align, d.format, d.flags, d.min, d.max, d.display, d.list};
        SendMessageW(table, VSLM_TABLE_SETCOL, c, reinterpret_cast<LPARAM>(&ci));
    }
}

void SetCell(HWND table, uint32_t column, uint32_t row, TableValue value) {
    TableCellPos pos{column, row};
    TableCell cell{};
    cell.value = value;
    SendMessageW(table, VSLM_TABLE_SETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
}

// The cell is given a pointer into a local string. It is valid only while SendMessageW runs,
// because the string is destroyed when this function returns.
void SetText(HWND table, uint32_t column, uint32_t row, const wchar_t* field, size_t size) {
    const std::wstring text = UTL_FieldTextW(field, size);
    TableValue v{};
    v.data = const_cast<wchar_t*>(text.c_str());
    SetCell(table, column, row, v);
}

// Rows and columns.
std::pair<uint32_t, uint32_t> SizeOf(HWND table) {
    uint32_t rows = 0, columns = 0;
    SendMessageW(table, VSLM_TABLE_GETSIZE, reinterpret_cast<WPARAM>(&rows), reinterpret_cast<LPARAM>(&columns));
    return {rows, columns};
}

// The cell starts zeroed, so one the table leaves untouched reads as 0 and as a null text pointer.
// GetText turns that null into an empty string.
TableValue GetCell(HWND table, uint32_t column, uint32_t row) {
    TableCellPos pos{column, row};
    TableCell cell{};
    SendMessageW(table, VSLM_TABLE_GETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
    return cell.value;
}

// A text cell into a field of size characters, keeping at most keep of them.
void GetText(HWND table, uint32_t column, uint32_t row, wchar_t* field, size_t size, size_t keep) {
    const auto* text = static_cast<const wchar_t*>(GetCell(table, column, row).data);
    std::wstring value = text ? text : L"";
    if (value.size() > keep) value.resize(keep);
    UTL_CopyTextW(field, size, value);
}

// Calls visit(node, index) for nodes that carry data. The index counts skipped nodes as well, so
// it is the position in the list: with an empty second node out of three, the visitor sees 0 and
// 2. Tables and plots are matched by this index, so it must not be turned into a count of visited
// items.
template <typename Visit>
void ForEachItem(ItemList* list, Visit visit) {
    uint32_t i = 0;
    for (ItemNode* n = LST_Walk(list, LSTW_FIRST, 0); n != nullptr; n = LST_Walk(n, LSTW_NEXT, 0), i++)
        if (n->data != nullptr) visit(n, i);
}

// Shared by both list callbacks, which differ only in item size. That size must be the size of the
// record the callers append, since the items are later cast back to that type. Comparison reports
// all items as equal, so these lists have no order of their own beyond the order of appending.
int ItemCallback(void** slot, int op, void* arg, size_t size) {
    switch (op) {
    case LSTOP_CREATE:
    case LSTOP_FREE: return LST_BlobItemOp(slot, op, arg, size);
    case LSTOP_COMPARE: return 0;
    default: return 1;
    }
}

// Makes the editable copy of a plot's names. The id is the plot's graph object and has no table
// column. It stays with the row so that DW_StorePlotNamesFromList can check that the row still
// belongs to the plot at its position.
PlotEditRow RowOf(const PlotRecord& p) {
    PlotEditRow row{};
    row.id = p.graphObject;
    UTL_CopyTextW(row.legend, DW_EDIT_LEGEND_LEN, UTL_FieldTextW(p.legend, CH_LEGEND_LEN));
    UTL_CopyTextW(row.label, DW_EDIT_LABEL_LEN, UTL_FieldTextW(p.label, CH_LABEL_LEN));
    UTL_CopyTextW(row.suffix, DW_EDIT_SUFFIX_LEN, UTL_FieldTextW(p.suffix, CH_SUFFIX_LEN));
    UTL_CopyTextW(row.quantity, DW_EDIT_QUANTITY_LEN, UTL_FieldTextW(p.quantity, CH_QUANTITY_LEN));
    UTL_CopyTextW(row.unit, DW_EDIT_UNIT_LEN, UTL_FieldTextW(p.unit, CH_UNIT_LEN));
    return row;
}

// ---- The dialog ----------------------------------------------------------------------------

std::wstring ItemText(HWND dialog, int id) {
    HWND edit = GetDlgItem(dialog, id);
    const int n = GetWindowTextLengthW(edit);
    std::wstring text(static_cast<size_t>(std::max(n, 0)) + 1, L'\0');
    GetWindowTextW(edit, text.data(), n + 1);
    text.resize(std::wcslen(text.c_str()));
    return text;
}

// Each CR and each LF becomes its own space, so the length is unchanged and a CR LF pair leaves
// two spaces.
std::wstring OneLine(std::wstring text) {
    std::replace_if(text.begin(), text.end(), [](wchar_t c) { return c == L'\r' || c == L'\n'; }, L' ');
    return text;
}

// Replaces a malloc-owned text. The copy is made before the old text is freed, so a failed
// allocation can't leave the field dangling. The new text must also come from malloc, because the
// next replacement releases it with free.
void ReplaceText(wchar_t** field, const std::wstring& text) {
    auto* copy = static_cast<wchar_t*>(std::malloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy == nullptr) return;  // the old text stays
    std::wmemcpy(copy, text.c_str(), text.size() + 1);
    std::free(*field);
    *field = copy;
}

// Can be called repeatedly: the pointer is cleared, so a second call does nothing. This matters
// when Start fails, as it frees the state itself and WM_DESTROY calls this again. The record is
// not owned here and is left alone.
void FreeState() {
    if (g_edit == nullptr) return;
    LST_Destroy(g_edit->marks);
    LST_Destroy(g_edit->plots);
    delete g_edit;
    g_edit = nullptr;
}

// Handles WM_INITDIALOG. The dialog ends with -1 without a record and with -2 when the state or
// its lists can't be built, while OK and Cancel both end it with 0. On success it returns FALSE,
// because it has set the focus itself and TRUE would let the dialog manager move it to the default
// control.
BOOL Start(HWND dialog, MeasData* md) {
    if (md == nullptr) {
        EndDialog(dialog, -1);
        return TRUE;
    }
    FreeState();
    g_edit = new (std::nothrow) EditDataState{};
    if (g_edit != nullptr) {
        g_edit->md = md;
        g_edit->marks = LST_Create(DW_MarkListCallback);
        g_edit->plots = LST_Create(DW_PlotListCallback);
    }
    // The checks run left to right, so the copies are attempted only once the state and both lists
    // exist. A half-filled list is dropped with the rest of the state.
    if (g_edit == nullptr || g_edit->marks == nullptr || g_edit->plots == nullptr ||
        DW_CopyMarksToList(md, g_edit->marks) != 0 || DW_CopyPlotNamesToList(md, g_edit->plots) != 0) {
        FreeState();
        EndDialog(dialog, -2);
        return TRUE;
    }
    // Name and description are pointers that may be null, while the sample fields below are fixed
    // arrays inside the record.
    SetDlgItemTextW(dialog, kName, md->method.name != nullptr ? md->method.name : L"");
    SetDlgItemTextW(dialog, kDescription, md->method.description != nullptr ? md->method.description : L"");
    SendDlgItemMessageW(dialog, kSampleId, EM_LIMITTEXT, ANL_SAMPLEID_LEN, 0);
    SendDlgItemMessageW(dialog, kSampleDescription, EM_LIMITTEXT, ANL_DESCRIPTION_LEN, 0);
    SetDlgItemTextW(dialog, kSampleId, UTL_FieldTextW(md->analysis.SampleID, ANL_SAMPLEID_LEN).c_str());
    SetDlgItemTextW(dialog, kSampleDescription,
                    UTL_FieldTextW(md->analysis.Description, ANL_DESCRIPTION_LEN).c_str());
    TR_TranslateDialog(dialog);
    SetFocus(GetDlgItem(dialog, IDCANCEL));
    UTL_CenterOnMonitor(dialog);
    return FALSE;
}

// Takes the dialog's contents into the record. It reads the controls, so it has to run before
// EndDialog. Name and sample ID are forced onto one line; the two descriptions keep their line
// breaks.
void Confirm(HWND dialog) {
    MeasData* md = g_edit->md;
    ReplaceText(&md->method.name, OneLine(ItemText(dialog, kName)));
    ReplaceText(&md->method.description, ItemText(dialog, kDescription));
    std::wstring id = OneLine(ItemText(dialog, kSampleId));
    // Cut to one less than the field so that the terminator fits, as the edit box admits up to
    // ANL_SAMPLEID_LEN characters. The description below is cut in the same way.
    id.resize(std::min<size_t>(id.size(), ANL_SAMPLEID_LEN - 1));
    UTL_CopyTextW(md->analysis.SampleID, ANL_SAMPLEID_LEN, id);
    std::wstring description = ItemText(dialog, kSampleDescription);
    description.resize(std::min<size_t>(description.size(), ANL_DESCRIPTION_LEN - 1));
    UTL_CopyTextW(md->analysis.Description, ANL_DESCRIPTION_LEN, description);
    DW_StoreMarksFromList(g_edit->marks, md);
    DW_StorePlotNamesFromList(g_edit->plots, md);
    md->modified = 1;
}

// Runs the action for a control. The sub-dialogs are modal, so g_edit and its lists stay in place
// until they return. Marks and plot names edited there reach the record only through kOk.
// Identifiers not listed, such as those of the edit boxes, are ignored.
void Command(HWND dialog, int id) {
    switch (id) {
    case kMarks:
        UTL_DialogBoxTemplate(nullptr, dialog, 0, TR_GetTextW(L"Edit marks"), 0, 0, 400, 250, DW_EditMarksDlgProc,
                              reinterpret_cast<LPARAM>(g_edit->marks));
        break;
    case kPlotLabels:
        UTL_DialogBoxTemplate(nullptr, dialog, 0, TR_GetTextW(L"Edit plots"), 0, 0, 300, 250, DW_EditPlotsDlgProc,
                              reinterpret_cast<LPARAM>(g_edit->plots));
        break;
    case kPlotData:
        DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_DW_EDITPLOTDATA), dialog, DW_EditPlotDataDlgProc,
                        reinterpret_cast<LPARAM>(g_edit));
        // The editor changed the plots themselves: the names follow them.
        LST_Clear(g_edit->plots);
        DW_CopyPlotNamesToList(g_edit->md, g_edit->plots);
        break;
    case kOk:
        Confirm(dialog);
        EndDialog(dialog, 0);
        break;
    case IDCANCEL: EndDialog(dialog, 0); break;
    default: break;
    }
}

}  // namespace

int DW_MarkListCallback(void** slot, int op, void* arg) { return ItemCallback(slot, op, arg, sizeof(MarkRecord)); }

int DW_PlotListCallback(void** slot, int op, void* arg) { return ItemCallback(slot, op, arg, sizeof(PlotEditRow)); }

// Appends to whatever the list already holds, so callers pass an empty one. A null marks array
// counts as no marks, whatever markCount says. On ERROR_OUTOFMEMORY the marks appended so far stay
// in the list.
int DW_CopyMarksToList(const MeasData* md, ItemList* marks) {
    if (md == nullptr || marks == nullptr) return ERROR_INVALID_HANDLE;
    const PlotSet& set = md->plotSet;
    for (uint32_t i = 0; set.marks != nullptr && i < set.markCount; i++) {
        MarkRecord copy = set.marks[i];
        if (!LST_Append(marks, &copy)) return ERROR_OUTOFMEMORY;
    }
    return 0;
}

// Appends one row per plot in plot order, which later ties row i to plot i. The list has to be
// empty beforehand, or the positions shift; Command clears it for this reason before refilling.
int DW_CopyPlotNamesToList(const MeasData* md, ItemList* plots) {
    if (md == nullptr || plots == nullptr) return ERROR_INVALID_HANDLE;
    const PlotSet& set = md->plotSet;
    for (uint32_t i = 0; set.plots != nullptr && i < set.plotCount; i++) {
        PlotEditRow row = RowOf(set.plots[i]);
        if (!LST_Append(plots, &row)) return ERROR_OUTOFMEMORY;
    }
    return 0;
}

int DW_FillMarksTable(HWND table, ItemList* marks) {
    if (table == nullptr || marks == nullptr) return ERROR_INVALID_HANDLE;
    // The column order is a contract with the SetCell calls below and with DW_ReadMarksTable,
    // which use the same indexes 0 to 5. A new or moved column needs all three changed, along with
    // the count 6. The colour limit 16777215 is 0xFFFFFF, the largest 24-bit RGB value.
    const Column columns[] = {
        {std::wstring(TR_GetTextW(L"Time")) + L" [min]", 100, TCT_DOUBLE, 0xCC0000, 16, 6, 3, Double(-100),
         Double(1000000), TDK_TEXT, nullptr},
        {TR_GetTextW(L"Color"), 60, TCT_HEX, 0, 16, 6, 3, Unsigned(0), Unsigned(16777215), TDK_COLOR, &g_markColors},
        {TR_GetTextW(L"Type"), 100, TCT_UINT, 0, 0, 0, 0, {}, {}, TDK_LIST, &kMarkKindList},
        {TR_GetTextW(L"Index"), 80, TCT_UINT, 0, 0, 0, 0, {}, {}, TDK_TEXT, nullptr},
        {TR_GetTextW(L"Comment"), 200, TCT_STRING, 0, 0, 0, 0, {}, {}, TDK_TEXT, nullptr},
        {TR_GetTextW(L"Flags"), 80, TCT_UINT, 0, 0, 0, 0, {}, {}, TDK_TEXT, nullptr},
    };
    Prepare(table, columns, 6, LST_Count(marks));
    ForEachItem(marks, [&](ItemNode* n, uint32_t row) {
        const auto* m = static_cast<const MarkRecord*>(n->data);
        SetCell(table, 0, row, Double(m->time));
        SetCell(table, 1, row, Unsigned(m->color));
        SetCell(table, 2, row, Unsigned(m->type));
        SetCell(table, 3, row, Unsigned(m->param));
        SetText(table, 4, row, m->comment, CH_COMMENT_LEN);
        SetCell(table, 5, row, Unsigned(m->flags));
    });
    SendMessageW(table, VSLM_TABLE_REDRAW, 0, 0);
    return 0;
}

// Rebuilds the list from the table, so rows added or removed there become marks added or removed.
// This works because a mark is held completely in its six cells. The column count is checked
// before the list is cleared, so a table of another shape returns ERROR_INVALID_DATA and leaves
// the list as it was.
int DW_ReadMarksTable(HWND table, ItemList* marks) {
    if (table == nullptr || marks == nullptr) return ERROR_INVALID_HANDLE;
    const auto [rows, columns] = SizeOf(table);
    if (columns != 6) return ERROR_INVALID_DATA;
    LST_Clear(marks);
    for (uint32_t r = 0; r < rows; r++) {
        MarkRecord m{};
        m.time = GetCell(table, 0, r).v.d;
        m.color = GetCell(table, 1, r).v.u;
        m.type = GetCell(table, 2, r).v.u;
        m.param = GetCell(table, 3, r).v.u;
        GetText(table, 4, r, m.comment, CH_COMMENT_LEN, CH_COMMENT_LEN);
        m.flags = GetCell(table, 5, r).v.u;
        LST_Append(marks, &m);
    }
    return 0;
}

// The five columns carry the texts of a PlotEditRow but not its id, so DW_ReadPlotsTable must
// update the existing items rather than create new ones. Both functions rely on the same column
// indexes 0 to 4.
int DW_FillPlotsTable(HWND table, ItemList* plots) {
    if (table == nullptr || plots == nullptr) return ERROR_INVALID_HANDLE;
    const Column columns[] = {
        {TR_GetTextW(L"Legend"), 120, TCT_STRING, 0xCC0000, 0, 0, 0, {}, {}, TDK_TEXT, nullptr},
        {TR_GetTextW(L"Label"), 100, TCT_STRING, 0, 0, 0, 0, {}, {}, TDK_TEXT, nullptr},
        {TR_GetTextW(L"Suffix"), 50, TCT_STRING, 0, 0, 0, 0, {}, {}, TDK_TEXT, nullptr},
        {TR_GetTextW(L"Quantity"), 100, TCT_STRING, 0, 0, 0, 0, {}, {}, TDK_TEXT, nullptr},
        {TR_GetTextW(L"Unit"), 50, TCT_STRING, 0, 0, 0, 0, {}, {}, TDK_TEXT, nullptr},
    };
    Prepare(table, columns, 5, LST_Count(plots));
    ForEachItem(plots, [&](ItemNode* n, uint32_t row) {
        const auto* p = static_cast<const PlotEditRow*>(n->data);
        SetText(table, 0, row, p->legend, DW_EDIT_LEGEND_LEN);
        SetText(table, 1, row, p->label, DW_EDIT_LABEL_LEN);
        SetText(table, 2, row, p->suffix, DW_EDIT_SUFFIX_LEN);
        SetText(table, 3, row, p->quantity, DW_EDIT_QUANTITY_LEN);
        SetText(table, 4, row, p->unit, DW_EDIT_UNIT_LEN);
    });
    SendMessageW(table, VSLM_TABLE_REDRAW, 0, 0);
    return 0;
}

// Updates the list items in place, pairing item and row by position. The table rows must therefore
// still be in the order in which they were filled. Items beyond the last row keep their old names,
// extra rows are ignored, and with fewer than five columns nothing changes although 0 is returned.
int DW_ReadPlotsTable(HWND table, ItemList* plots) {
    if (table == nullptr || plots == nullptr) return ERROR_INVALID_HANDLE;
    const auto [rows, columns] = SizeOf(table);
    // The sizes are captured by explicit copies because C++17 doesn't allow a lambda to capture
    // structured bindings directly.
    ForEachItem(plots, [&, rows = rows, columns = columns](ItemNode* n, uint32_t r) {
        if (r >= rows || columns < 5) return;
        auto* p = static_cast<PlotEditRow*>(n->data);
        PlotEditRow row{};
        // The row is built afresh from zeroes, so the id must be carried over; without it the
        // names would no longer match their plot when stored.
        row.id = p->id;
        GetText(table, 0, r, row.legend, DW_EDIT_LEGEND_LEN, DW_EDIT_LEGEND_LEN);
        GetText(table, 1, r, row.label, DW_EDIT_LABEL_LEN, DW_EDIT_LABEL_LEN);
        GetText(table, 2, r, row.suffix, DW_EDIT_SUFFIX_LEN, DW_EDIT_SUFFIX_KEPT);
        GetText(table, 3, r, row.quantity, DW_EDIT_QUANTITY_LEN, DW_EDIT_QUANTITY_LEN);
        GetText(table, 4, r, row.unit, DW_EDIT_UNIT_LEN, DW_EDIT_UNIT_LEN);
        *p = row;
    });
    return 0;
}

// Adds one line per plot in plot order, after any lines already in the box. Legend "A", label
// "UV", suffix "1" and 1200 points give "A (UV1; 1200)". A plot without an x array shows 0 points.
// The result is 1 in all cases, null arguments included.
int DW_FillPlotListBox(HWND list, const MeasData* md) {
    if (list == nullptr || md == nullptr) return 1;
    const PlotSet& set = md->plotSet;
    for (uint32_t i = 0; set.plots != nullptr && i < set.plotCount; i++) {
        const PlotRecord& p = set.plots[i];
        // The temporary strings behind the c_str() pointers live until the end of this full
        // expression, long enough for the formatting. Each precision limits its text to the length
        // of the matching edit field.
        const std::wstring text = PLT_FormatW(
            L"%.*s (%.*s%.*s; %lu)", DW_EDIT_LEGEND_LEN, UTL_FieldTextW(p.legend, CH_LEGEND_LEN).c_str(),
            DW_EDIT_LABEL_LEN, UTL_FieldTextW(p.label, CH_LABEL_LEN).c_str(), DW_EDIT_SUFFIX_LEN,
            UTL_FieldTextW(p.suffix, CH_SUFFIX_LEN).c_str(), static_cast<unsigned long>(p.x ? p.count : 0));
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    return 1;
}

// Replaces the record's marks with those in the list. An empty list is valid: the old array is
// freed, the pointer becomes null and the count 0. The array belongs to the record and must come
// from the malloc family, as it is released with free.
int DW_StoreMarksFromList(ItemList* marks, MeasData* md) {
    if (marks == nullptr || md == nullptr) return ERROR_INVALID_HANDLE;
    PlotSet& set = md->plotSet;
    uint32_t count = 0;
    ForEachItem(marks, [&](ItemNode*, uint32_t) { count++; });
    MarkRecord* stored = nullptr;
    if (count) {
        // The new array first: a record that cannot take the edited marks
        // keeps the ones it had rather than losing them all.
        stored = static_cast<MarkRecord*>(std::calloc(count, sizeof(MarkRecord)));
        if (stored == nullptr) return ERROR_OUTOFMEMORY;
        // A separate counter packs the marks without gaps. The index passed by ForEachItem also
        // counts empty nodes and could run past an array sized by the number of visited ones.
        uint32_t i = 0;
        ForEachItem(marks, [&](ItemNode* n, uint32_t) { stored[i++] = *static_cast<const MarkRecord*>(n->data); });
    }
    std::free(set.marks);
    set.marks = stored;
    set.markCount = count;
    return 0;
}

// Writes the names back to the plots at the same positions. A row is skipped when its position no
// longer exists or its id differs from the plot's graph object, so names can't land on a different
// plot. Skipped rows aren't reported; the result is still 0.
int DW_StorePlotNamesFromList(ItemList* plots, MeasData* md) {
    if (plots == nullptr || md == nullptr) return ERROR_INVALID_HANDLE;
    PlotSet& set = md->plotSet;
    ForEachItem(plots, [&](ItemNode* n, uint32_t i) {
        if (set.plots == nullptr || i >= set.plotCount) return;
        const auto* row = static_cast<const PlotEditRow*>(n->data);
        PlotRecord& p = set.plots[i];
        if (row->id != p.graphObject) return;
        std::wstring suffix = UTL_FieldTextW(row->suffix, DW_EDIT_SUFFIX_LEN);
        // DW_ReadPlotsTable applies the same limit, but rows that never went through a table come
        // straight from RowOf, so it is applied here too.
        if (suffix.size() > DW_EDIT_SUFFIX_KEPT) suffix.resize(DW_EDIT_SUFFIX_KEPT);
        UTL_CopyTextW(p.legend, CH_LEGEND_LEN, UTL_FieldTextW(row->legend, DW_EDIT_LEGEND_LEN));
        UTL_CopyTextW(p.label, CH_LABEL_LEN, UTL_FieldTextW(row->label, DW_EDIT_LABEL_LEN));
        UTL_CopyTextW(p.suffix, CH_SUFFIX_LEN, suffix);
        UTL_CopyTextW(p.quantity, CH_QUANTITY_LEN, UTL_FieldTextW(row->quantity, DW_EDIT_QUANTITY_LEN));
        UTL_CopyTextW(p.unit, CH_UNIT_LEN, UTL_FieldTextW(row->unit, DW_EDIT_UNIT_LEN));
    });
    return 0;
}

// The dialog procedure; lParam of WM_INITDIALOG is the MeasData to edit, which must outlive the
// dialog. Commands are refused while g_edit is null, since controls can send notifications before
// WM_INITDIALOG or after a failed start. The state is freed in WM_DESTROY, so every way of ending
// the dialog releases it.
INT_PTR CALLBACK DW_EditDataDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG: return Start(dialog, reinterpret_cast<MeasData*>(lParam));
    case WM_COMMAND:
        if (g_edit == nullptr) return FALSE;
        Command(dialog, LOWORD(wParam));
        return TRUE;
    case WM_CLOSE: EndDialog(dialog, 0); return TRUE;
    case WM_DESTROY: FreeState(); return FALSE;
    default: return FALSE;
    }
}
