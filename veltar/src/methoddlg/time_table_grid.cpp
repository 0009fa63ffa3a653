/*
 * Carries a method's time table between a ControlConfig and a table control, in both directions,
 * and keeps the control's formats, colours and locks in step. MDL_FillTimeTableGrid builds the
 * columns and writes the rows, MDL_ReadTimeTableGrid takes them back, and the row checks pass a
 * single row through an array of raw cells. The config keeps absolute minutes and unscaled
 * doubles, while the grid shows the station's time unit, display scaling and possibly intervals,
 * so these values are converted at each crossing. The shared interval flag decides how column 0 is
 * read and must change together with the cells, as MDL_SetIntervalMode does. Value lists go to the
 * caller's ItemList and have to live as long as the grid refers to them.
 */
#include "methoddlg/time_table_grid.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/property_values.h"
#include "devices/signals.h"
#include "foundation/item_list.h"
#include "foundation/translate.h"
#include "methoddlg/method_dialog.h"
#include "model/control_config.h"
#include "model/control_validation.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/wingdi.h"
#include "runtime/units.h"
#include "vistrel_dll/src/vistrel.h"

namespace {

// 1 while column 0 holds the distance to the previous row instead of the time itself. It is one
// flag for the process, not one per grid.
int g_intervalMode = 0;
// Only remembers the choice; MDL_SetAutoSort, which takes its own argument, is what applies
// sorting to a grid.
int g_autoSort = 1;

// Limits in minutes, converted to the station's unit when the column is set up; with seconds the
// lower one becomes -6000.
constexpr double kMinTime = -100.0;
constexpr double kMaxTime = 1000000.0;

// One allocation: the header, the items and (for action lists) their texts.
TableValueList* NewList(uint32_t count, size_t textChars) {
    // Zeroed memory leaves unset item fields at 0, and the single block is why MDL_FreeListItem
    // can release a list with one free.
    const size_t bytes = sizeof(TableValueList) + count * sizeof(TableListItem) + textChars * sizeof(wchar_t);
    void* block = std::calloc(1, bytes);
    if (!block) return nullptr;
    auto* list = static_cast<TableValueList*>(block);
    list->count = count;
    list->items = reinterpret_cast<TableListItem*>(list + 1);
    return list;
}

// The list exposes its items as const to its users; only the builders in this file write through
// this cast, before the list is handed on.
TableListItem* Items(TableValueList* list) { return const_cast<TableListItem*>(list->items); }

// The fixed lists are rebuilt at every fill so that they follow the language.
struct FixedList {
    int value;
    const wchar_t* text;
    bool translate;
};
// The numbers are what TableRow::action stores, and they are not positions: "Make EMF" is the
// sixth entry but has the value 21. Entries may be reordered, but changing a number changes the
// meaning of existing rows.
constexpr FixedList kRowActions[] = {{0, L"----", false},     {1, L"Ext. mark", true}, {2, L"Autozero", true},
                                     {3, L"Beep", true},      {4, L"Test", false},     {21, L"Make EMF", true},
                                     {22, L"Snapshot", true}, {28, L"Pause", true},    {29, L"Stop", true},
                                     {30, L"Quit", true}};
constexpr FixedList kBlocks[] = {{CTLROW_NORMAL, L"--", false},
                                 {CTLROW_LOOPSTART, L"B", false},
                                 {CTLROW_LOOPEND, L"E", false},
                                 {CTLROW_QUICK, L"QC", false}};
constexpr FixedList kBooleans[] = {{0, L"False", true}, {1, L"True", true}};

// N comes from the array, so an entry added to a table above is picked up by itself. A list
// appended to the store belongs to the store from then on.
template <size_t N>
TableValueList* MakeFixed(const FixedList (&items)[N], ItemList* store) {
    TableValueList* list = NewList(N, 0);
    if (!list) return nullptr;
    for (size_t i = 0; i < N; ++i) {
        Items(list)[i].value.v.i = items[i].value;
        // Only the pointer is kept, not a copy of the text.
        Items(list)[i].text = items[i].translate ? TR_GetTextW(items[i].text) : items[i].text;
    }
    if (store) LST_Append(store, list);
    return list;
}

// Gives -1 without a station, which is passed on to the UNIT_ functions as the unit.
int TimeUnit() {
    const MdlStation* st = MDL_GetStation();
    return st ? st->timeUnit : -1;
}

// Widths are written for 96 dpi: 60 becomes 90 at 144 dpi. When no screen DC or no usable dpi is
// available, the value stays unchanged.
int Scale(int v) {
    HDC dc = GetDC(nullptr);
    const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
    if (dc) ReleaseDC(nullptr, dc);
    return v * (dpi > 0 ? dpi : 96) / 96;
}

// The type of the column is not checked, so the caller has to know that it holds doubles. The cell
// starts zeroed, so a message that fills in nothing yields 0.
double CellDouble(HWND grid, uint32_t column, uint32_t row) {
    TableCellPos pos{column, row};
    TableCell cell{};
    SendMessageW(grid, VSLM_TABLE_GETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
    return cell.value.v.d;
}

// Also serves the unsigned and hex columns; callers cast the same 32 bits back to unsigned.
int32_t CellInt(HWND grid, uint32_t column, uint32_t row) {
    TableCellPos pos{column, row};
    TableCell cell{};
    SendMessageW(grid, VSLM_TABLE_GETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
    return cell.value.v.i;
}

void SetCellDouble(HWND grid, uint32_t column, uint32_t row, double v) {
    TableCellPos pos{column, row};
    TableCell cell{};
    cell.value.v.d = v;
    SendMessageW(grid, VSLM_TABLE_SETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
}

void SetCellInt(HWND grid, uint32_t column, uint32_t row, int32_t v) {
    TableCellPos pos{column, row};
    TableCell cell{};
    cell.value.v.i = v;
    SendMessageW(grid, VSLM_TABLE_SETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
}

// Null is written as an empty string. The const_cast is needed because TableValue has a single,
// non-const data pointer for reading and writing.
void SetCellText(HWND grid, uint32_t column, uint32_t row, const wchar_t* text) {
    TableCellPos pos{column, row};
    TableCell cell{};
    cell.value.data = const_cast<wchar_t*>(text ? text : L"");
    SendMessageW(grid, VSLM_TABLE_SETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
}

// Returns a copy, so the text does not depend on the grid's own storage after the call.
std::wstring CellText(HWND grid, uint32_t column, uint32_t row) {
    TableCellPos pos{column, row};
    TableCell cell{};
    SendMessageW(grid, VSLM_TABLE_GETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
    return cell.value.data ? std::wstring(static_cast<const wchar_t*>(cell.value.data)) : std::wstring();
}

void TimeHeader(wchar_t* out, size_t size) {
    PLT_swprintf(out, size, L"%s\n[%.*s]", TR_GetTextW(g_intervalMode ? L"Interval" : L"Time"), 16,
                 UNIT_TimeUnitName(TimeUnit(), 1));
}

bool IsTextType(uint32_t type) { return type == DVT_BLOB || type == DVT_TEXT; }

// A double is kept in the 64-bit cell as its bit pattern, not as a converted number; memcpy moves
// the bits without breaking the aliasing rules. A column without a parameter is shown unscaled.
double CellToShown(const ControlConfig* config, const DeviceList* devices, uint32_t column, uint64_t cell) {
    double v;
    std::memcpy(&v, &cell, sizeof v);
    if (const ParamRecord* p = CTL_GetColumnParam(config, devices, column)) DEV_ScaleToDisplay(p, &v);
    return v;
}

// Inverse of CellToShown. Both have to find the same parameter, or a value would change merely by
// being shown and read back.
uint64_t ShownToCell(const ControlConfig* config, const DeviceList* devices, uint32_t column, double v) {
    if (const ParamRecord* p = CTL_GetColumnParam(config, devices, column)) DEV_ScaleFromDisplay(p, &v);
    uint64_t cell;
    std::memcpy(&cell, &v, sizeof cell);
    return cell;
}

// The absolute time in minutes of every grid row, whatever the view.
std::vector<double> AbsoluteMinutes(HWND grid) {
    const uint32_t rows = MDL_GridRows(grid);
    std::vector<double> out(rows);
    double sum = 0;
    for (uint32_t r = 0; r < rows; ++r) {
        const double v = UNIT_UnitToMinutes(TimeUnit(), CellDouble(grid, 0, r));
        // Intervals are added up, so 1, 2, 3 gives 1, 3, 6; in the time view each cell already is
        // the result.
        sum = g_intervalMode ? sum + v : v;
        out[r] = sum;
    }
    return out;
}

// Column -1 turns sorting off. The mask limits the message to the sort fields, so the other row
// header settings stay as they are.
void SetSortColumn(HWND grid, int column) {
    TableRowHeaderInfo rh{};
    rh.mask = THI_SORT;
    rh.sortColumn = column;
    rh.sortDescending = 0;
    SendMessageW(grid, VSLM_TABLE_SETROWHDR, 0, reinterpret_cast<LPARAM>(&rh));
}

}  // namespace

int MDL_GetIntervalMode() { return g_intervalMode; }
int MDL_GetAutoSort() { return g_autoSort; }
void MDL_SetAutoSortFlag(int on) { g_autoSort = on ? 1 : 0; }

// Callback for the ItemList that owns the value lists. std::free matches the calloc in NewList,
// and the slot is cleared so that it cannot be freed twice. Other operations change nothing and
// report success.
int MDL_FreeListItem(void** slot, int op, void*) {
    if (!slot) return 1;
    if (op == LSTOP_FREE) {
        std::free(*slot);
        *slot = nullptr;
    }
    return 1;
}

double MDL_GetCellDouble(HWND grid, uint32_t column, uint32_t row) { return CellDouble(grid, column, row); }
int32_t MDL_GetCellInt(HWND grid, uint32_t column, uint32_t row) { return CellInt(grid, column, row); }
std::wstring MDL_GetCellText(HWND grid, uint32_t column, uint32_t row) { return CellText(grid, column, row); }
void MDL_SetCellDouble(HWND grid, uint32_t column, uint32_t row, double value) {
    SetCellDouble(grid, column, row, value);
}
void MDL_SetCellInt(HWND grid, uint32_t column, uint32_t row, int32_t value) { SetCellInt(grid, column, row, value); }
void MDL_SetCellText(HWND grid, uint32_t column, uint32_t row, const wchar_t* text) {
    SetCellText(grid, column, row, text);
}

// Both counts start at 0, so a window that does not answer looks like an empty table. The column
// count is optional.
uint32_t MDL_GridRows(HWND grid, uint32_t* columns) {
    uint32_t rows = 0, cols = 0;
    SendMessageW(grid, VSLM_TABLE_GETSIZE, reinterpret_cast<WPARAM>(&rows), reinterpret_cast<LPARAM>(&cols));
    if (columns) *columns = cols;
    return rows;
}

// Each string gets its position as its value: "Off\0On\0\0" gives 0 for Off and 1 for On. The
// result is null for an empty multi-string and for kinds other than switch and list; otherwise the
// caller owns the list.
TableValueList* MDL_MakeValueList(uint32_t kind, const wchar_t* texts) {
    if (!texts || !*texts || (kind != DPK_SWITCH && kind != DPK_LIST)) return nullptr;
    uint32_t count = 0;
    // The step skips a string and its terminator; an empty string marks the end.
    for (const wchar_t* t = texts; *t; t += std::wcslen(t) + 1) ++count;
    TableValueList* list = NewList(count, 0);
    if (!list) return nullptr;
    uint32_t i = 0;
    for (const wchar_t* t = texts; *t; t += std::wcslen(t) + 1, ++i) {
        Items(list)[i].value.v.i = static_cast<int32_t>(i);
        Items(list)[i].text = TR_TranslateDevText(t);
    }
    return list;
}

// Builds the choices of an action column: 0 for no action, then the device's actions except
// unnamed ones and those starting with "t_". The result is null when the device has no actions.
TableValueList* MDL_MakeActionList(uint32_t, DeviceContext* device) {
    if (!device || !DEV_IsValidContext(device) || !device->actionCount || !device->actions) return nullptr;
    // Room per text: 64 characters of label, 8 of suffix and the terminator.
    constexpr size_t kText = 64 + 8 + 1;
    uint32_t count = 1;
    for (uint32_t a = 0; a < device->actionCount; ++a) {
        const wchar_t* name = device->actions[a].label;
        // Has to be the same test as in the second loop. The allocation is sized from this count,
        // so a looser test there would write past the block.
        if (name[0] && std::wcsncmp(name, L"t_", 2) != 0) ++count;
    }
    TableValueList* list = NewList(count, count * kText);
    if (!list) return nullptr;
    // The texts lie behind the items in the same block, and text slot i belongs to entry i; entry
    // 0 uses a literal.
    auto* texts = reinterpret_cast<wchar_t*>(Items(list) + count);
    Items(list)[0].value.v.i = 0;
    Items(list)[0].text = L"---";
    uint32_t i = 1;
    for (uint32_t a = 0; a < device->actionCount; ++a) {
        const ActionRecord& rec = device->actions[a];
        if (!rec.label[0] || std::wcsncmp(rec.label, L"t_", 2) == 0) continue;
        wchar_t* text = texts + i * kText;
        PLT_swprintf(text, kText, L"%.*s%.*s", 64, TR_TranslateDevText(rec.label), 8, rec.suf);
        // The value is the position in the device's full action array plus 1, not the position in
        // the list. For actions A, t_x, B the list holds 1 for A and 3 for B, so skipped actions
        // do not shift the others.
        Items(list)[i].value.v.i = static_cast<int32_t>(a + 1);
        Items(list)[i].text = text;
        ++i;
    }
    return list;
}

// Rebuilds the whole grid from the config: columns and rows first, then the column formats, and
// the cells last, since the column type decides how a cell's value is understood. The config
// itself is only read. The lists made here are appended to store, which may be emptied only when
// the grid no longer uses them.
void MDL_FillTimeTableGrid(HWND grid, ControlConfig* config, DeviceList* devices, ItemList* store) {
    if (!grid || !config) return;
    const uint32_t n = config->columnCount;
    const uint32_t rows = config->rowCount;
    TableValueList* actions = MakeFixed(kRowActions, store);
    TableValueList* blocks = MakeFixed(kBlocks, store);
    TableValueList* booleans = MakeFixed(kBooleans, store);

    SendMessageW(grid, VSLM_TABLE_CLEAR, 0, 0);
    // Column 0 is the time, 1 to n are the config's columns, then come action, block kind and
    // note. With n = 3 there are 7 columns and the kind is column 5. The other functions test for
    // n + 4 before they rely on this layout.
    SendMessageW(grid, VSLM_TABLE_INSERTCOLS, 0, static_cast<LPARAM>(n + 4));
    if (rows) SendMessageW(grid, VSLM_TABLE_INSERTROWS, 0, static_cast<LPARAM>(rows));

    TableColHeaderInfo ch{};
    ch.mask = THI_VISIBLE | THI_RESIZE | THI_FLAGS | THI_SIZE;
    ch.visible = 1;
    ch.resize = 1;
    ch.flags = THF_OWNTEXT;
    ch.height = 32;
    SendMessageW(grid, VSLM_TABLE_SETCOLHDR, 0, reinterpret_cast<LPARAM>(&ch));
    // Sorting is off while the cells are written, so that grid row i stays config row i. It is
    // left off; MDL_SetAutoSort turns it on.
    SetSortColumn(grid, -1);
    TableRowHeaderInfo rh{};
    rh.mask = THI_VISIBLE | THI_SELECT | THI_RESIZE | THI_COPYROWS;
    rh.copyRows = 1;
    rh.visible = 1;
    rh.select = 0;
    rh.resize = 0;
    SendMessageW(grid, VSLM_TABLE_SETROWHDR, 0, reinterpret_cast<LPARAM>(&rh));

    const int unit = TimeUnit();
    TableColumnInfo time{};
    time.mask = TCI_HEADER | TCI_VALUESPEC | TCI_TEXTCOLOR | TCI_WIDTH | TCI_VISIBLE;
    time.visible = 1;
    TimeHeader(time.header, 128);
    time.textColor = g_intervalMode ? MDL_INTERVAL_COLOR : MDL_TIME_COLOR;
    time.width = static_cast<uint32_t>(Scale(g_intervalMode ? 60 : 66));
    time.spec.type = TCT_DOUBLE;
    time.spec.align = TAL_RIGHT;
    time.spec.format = static_cast<uint8_t>(UNIT_TimeDecimals(unit) & TFMT_PRECISION);
    time.spec.flags = TVF_MIN | TVF_MAX;
    // The cells hold values in the station's unit, so the limits have to be in that unit too.
    time.spec.min.v.d = UNIT_MinutesToUnit(unit, kMinTime);
    time.spec.max.v.d = UNIT_MinutesToUnit(unit, kMaxTime);
    SendMessageW(grid, VSLM_TABLE_SETCOL, 0, reinterpret_cast<LPARAM>(&time));

    for (uint32_t j = 0; j < n; ++j) {
        const TableColumn& col = config->columns[j];
        const ParamRecord* param = CTL_GetColumnParam(config, devices, j);
        TableColumnInfo ci{};
        ci.mask = TCI_HEADER | TCI_VALUESPEC | TCI_TEXTCOLOR | TCI_WIDTH | TCI_VISIBLE;
        ci.visible = 1;
        const wchar_t* unitName = param ? DEV_GetDisplayUnit(param) : nullptr;
        if (unitName && *unitName)
            PLT_swprintf(ci.header, 128, L"%.*s\n[%s]", 108, col.descr, unitName);
        else
            PLT_swprintf(ci.header, 128, L"%.*s", 108, col.descr);
        ci.width = static_cast<uint32_t>(Scale(std::wcslen(col.descr) > 8 ? 90 : 60));
        TableValueSpec& spec = ci.spec;
        spec.align = TAL_RIGHT;
        if (col.fidx == CTL_ACTION_COLUMN) {
            ci.textColor = MDL_ACTIONCOL_COLOR;
            spec.type = TCT_INT;
            spec.align = TAL_CENTER;
            // The device index comes from the config and may lie beyond the device list; the
            // column then stays a plain integer column without choices.
            DeviceContext* dev = devices && col.didx < static_cast<uint32_t>(devices->count)
                                     ? devices->items[col.didx]
                                     : nullptr;
            if (TableValueList* list = MDL_MakeActionList(col.guit, dev)) {
                if (store) LST_Append(store, list);
                spec.display = TDK_LIST;
                spec.list = list;
            }
            SendMessageW(grid, VSLM_TABLE_SETCOL, j + 1, reinterpret_cast<LPARAM>(&ci));
            // The number formats and limits below apply to device parameters only, so an action
            // column is finished here.
            continue;
        }
        ci.textColor = (col.flags & DPF_NOWRITEJOB) ? MDL_NOWRITE_COLOR : 0;
        switch (col.vartype) {
            case DVT_BOOL: spec.type = TCT_BOOL; break;
            case DVT_UINT: spec.type = TCT_UINT; break;
            case DVT_HEX: spec.type = TCT_HEX; break;
            case DVT_DOUBLE: spec.type = TCT_DOUBLE; break;
            case DVT_BLOB:
            case DVT_TEXT: spec.type = TCT_STRING; break;
            default: spec.type = TCT_INT; break;
        }
        if (spec.type == TCT_DOUBLE) {
            // Only the low six bits of varprec are the number of decimals.
            int decimals = col.varprec & 0x3F;
            if (param) DEV_AdjustDecimals(param, &decimals);
            spec.format = static_cast<uint8_t>(decimals & TFMT_PRECISION);
            double lo, hi;
            // For a double column the 64-bit limits hold bit patterns, as the cells do, and are
            // scaled like them so that they compare with the shown values. Other number types use
            // the low 32 bits.
            std::memcpy(&lo, &col.min, sizeof lo);
            std::memcpy(&hi, &col.max, sizeof hi);
            if (param) {
                DEV_ScaleToDisplay(param, &lo);
                DEV_ScaleToDisplay(param, &hi);
            }
            spec.min.v.d = lo;
            spec.max.v.d = hi;
        } else if (spec.type != TCT_STRING) {
            spec.min.v.u = static_cast<uint32_t>(col.min);
            spec.max.v.u = static_cast<uint32_t>(col.max);
        }
        if (spec.type != TCT_STRING) {
            // The limit values are set in any case but take effect only through these flags, so a
            // column without limits is not held to a stray 0.
            if (col.flags & DPF_HASMIN) spec.flags |= TVF_MIN;
            if (col.flags & DPF_HASMAX) spec.flags |= TVF_MAX;
        }
        // A text cell of the table would outlive nothing that owns it: the
        // method keeps one number per cell, so text columns are shown only.
        if ((col.flags & DPF_NOWRITEJOB) || spec.type == TCT_STRING) spec.flags |= TVF_READONLY;
        const wchar_t* texts = static_cast<const wchar_t*>(col.guid);
        TableValueList* list = nullptr;
        if (texts && (col.guit == DPK_SWITCH || col.guit == DPK_LIST)) list = MDL_MakeValueList(col.guit, texts);
        if (list) {
            if (store) LST_Append(store, list);
        } else if (col.vartype == DVT_BOOL) {
            // The shared boolean list already went into the store when it was made. Appending it
            // here once more would free it twice.
            list = booleans;
        }
        if (list) {
            spec.display = TDK_LIST;
            spec.list = list;
        }
        SendMessageW(grid, VSLM_TABLE_SETCOL, j + 1, reinterpret_cast<LPARAM>(&ci));
    }

    TableColumnInfo act{};
    act.mask = TCI_HEADER | TCI_VALUESPEC | TCI_TEXTCOLOR | TCI_WIDTH | TCI_VISIBLE;
    act.visible = 1;
    PLT_swprintf(act.header, 128, L"%s", TR_GetTextW(L"Internal"));
    act.textColor = MDL_TIME_COLOR;
    act.width = static_cast<uint32_t>(Scale(70));
    act.spec.type = TCT_INT;
    act.spec.align = TAL_CENTER;
    if (actions) {
        act.spec.display = TDK_LIST;
        act.spec.list = actions;
    }
    SendMessageW(grid, VSLM_TABLE_SETCOL, n + 1, reinterpret_cast<LPARAM>(&act));

    // Copies the action column for its colour, mask and alignment. The list and display mode must
    // be replaced, or the block column would offer the row actions; without a list it shows the
    // bare number.
    TableColumnInfo blk = act;
    PLT_swprintf(blk.header, 128, L"B");
    blk.width = static_cast<uint32_t>(Scale(30));
    blk.spec.list = blocks;
    blk.spec.display = blocks ? TDK_LIST : TDK_TEXT;
    SendMessageW(grid, VSLM_TABLE_SETCOL, n + 2, reinterpret_cast<LPARAM>(&blk));

    TableColumnInfo note{};
    // TCI_FONT is added to the mask because this column alone sets a font, for the italic notes.
    note.mask = TCI_HEADER | TCI_VALUESPEC | TCI_TEXTCOLOR | TCI_WIDTH | TCI_VISIBLE | TCI_FONT;
    note.visible = 1;
    PLT_swprintf(note.header, 128, L"%s", TR_GetTextW(L"Note"));
    note.textColor = MDL_NOTE_COLOR;
    note.width = static_cast<uint32_t>(Scale(100));
    note.font.weight = 400 | VSLF_ITALIC;
    note.spec.type = TCT_STRING;
    note.spec.align = TAL_LEFT;
    note.spec.max.v.u = 60;
    note.spec.flags = TVF_MAX;
    SendMessageW(grid, VSLM_TABLE_SETCOL, n + 3, reinterpret_cast<LPARAM>(&note));

    double previous = 0;
    for (uint32_t i = 0; i < rows; ++i) {
        const TableRow& row = config->rows[i];
        // The difference is taken in minutes and converted afterwards: rows at 1, 3 and 6 minutes
        // show the intervals 1, 2 and 3 when the unit is minutes.
        SetCellDouble(grid, 0, i, UNIT_MinutesToUnit(unit, g_intervalMode ? row.time - previous : row.time));
        previous = row.time;
        for (uint32_t j = 0; j < n; ++j) {
            const uint32_t type = config->columns[j].vartype;
            // A row without a cell array is shown with zeros.
            const uint64_t cell = row.cells ? row.cells[j] : 0;
            // Three cases: doubles are scaled for display, actions and other numbers go in as
            // 32-bit integers, and text columns get no value at all.
            if (config->columns[j].fidx != CTL_ACTION_COLUMN && type == DVT_DOUBLE)
                SetCellDouble(grid, j + 1, i, CellToShown(config, devices, j, cell));
            else if (config->columns[j].fidx == CTL_ACTION_COLUMN || !IsTextType(type))
                SetCellInt(grid, j + 1, i, static_cast<int32_t>(static_cast<uint32_t>(cell)));
        }
        SetCellInt(grid, n + 1, i, static_cast<int32_t>(row.action));
        SetCellInt(grid, n + 2, i, static_cast<int32_t>(row.kind));
        SetCellText(grid, n + 3, i, row.note);
    }
    // Has to follow the loop, because the marking reads the block kind back from the grid.
    if (rows) MDL_MarkQuickRows(grid, 0, rows, 0);
    SendMessageW(grid, VSLM_TABLE_REDRAW, 0, 0);
}

// Brings the colours of the given rows in line with their block kind. Returns 0 when there are no
// rows or too few columns for this layout. A start beyond the end is moved to the last row.
int MDL_MarkQuickRows(HWND grid, uint32_t first, uint32_t count, int erase) {
    uint32_t columns = 0;
    const uint32_t rows = MDL_GridRows(grid, &columns);
    if (!rows || columns <= 3) return 0;
    if (first >= rows) first = rows - 1;
    // After this first + count is at most rows, so the loop bound can neither pass the table nor
    // overflow.
    if (count > rows - first) count = rows - first;
    bool changed = false;
    for (uint32_t r = first; r < first + count; ++r) {
        // The kind is the last column but one, which works without knowing n.
        const bool quick = CellInt(grid, columns - 2, r) == CTLROW_QUICK;
        TableRowInfo info{};
        info.mask = TRI_COLORFLAGS;
        SendMessageW(grid, VSLM_TABLE_GETROW, r, reinterpret_cast<LPARAM>(&info));
        const bool marked = (info.colorFlags & (TRC_TEXT | TRC_BK)) != 0;
        // Rows that already look right are skipped, so a call without changes causes no repaint.
        if (quick == marked) continue;
        TableRowInfo set{};
        set.mask = TRI_TEXTCOLOR | TRI_BKCOLOR | TRI_COLORFLAGS;
        set.textColor = MDL_QUICK_TEXT;
        set.bkColor = MDL_QUICK_BK;
        // Clearing the flags is enough to return a row to its normal look; the two colours are
        // then ignored.
        set.colorFlags = quick ? (TRC_TEXT | TRC_BK) : 0;
        SendMessageW(grid, VSLM_TABLE_SETROW, r, reinterpret_cast<LPARAM>(&set));
        changed = true;
    }
    if (changed) InvalidateRect(grid, nullptr, erase ? TRUE : FALSE);
    return 1;
}

// With enabled set and lockedRows 3, rows 0 to 2 are read-only and the rest can be edited; without
// enabled, all rows are locked. Every row is set each time, so a call also lifts locks left by an
// earlier one.
int MDL_LockRows(HWND grid, int enabled, uint32_t lockedRows) {
    const uint32_t rows = MDL_GridRows(grid);
    for (uint32_t r = 0; r < rows; ++r) {
        TableRowInfo info{};
        info.mask = TRI_READONLY;
        info.readOnly = (!enabled || r < lockedRows) ? 1 : 0;
        SendMessageW(grid, VSLM_TABLE_SETROW, r, reinterpret_cast<LPARAM>(&info));
    }
    return 1;
}

void MDL_SetGridEditable(HWND grid, int on) {
    SendMessageW(grid, VSLM_TABLE_SETPROP, VSLP_TABLE_READONLY, on ? 0 : 1);
    // Without notifications a disabled grid stays quiet, so the page is not
    // asked to react to clicks on rows it cannot change.
    LONG_PTR style = GetWindowLongPtrW(grid, GWL_STYLE);
    style = on ? (style | VSLS_NOTIFY) : (style & ~static_cast<LONG_PTR>(VSLS_NOTIFY));
    SetWindowLongPtrW(grid, GWL_STYLE, style);
}

// Two layers work together: the table property covers the grid as a whole, and the row flags keep
// the first lockedRows rows fixed even while editing is on.
void MDL_EnablePageGrid(HWND grid, int on, uint32_t lockedRows) {
    MDL_SetGridEditable(grid, on);
    MDL_LockRows(grid, on ? 1 : 0, lockedRows);
}

// Sorts by column 0 only in the time view. Intervals 5, 1, 3 stand for the times 5, 6, 9; sorted
// by size they would become 1, 4, 9, a different table.
void MDL_SetAutoSort(HWND grid, int autoSort) {
    SetSortColumn(grid, autoSort && !g_intervalMode ? 0 : -1);
    SendMessageW(grid, VSLM_TABLE_SORT, static_cast<WPARAM>(-1), 0);
    SendMessageW(grid, VSLM_TABLE_REDRAW, 0, 0);
}

// Changes how column 0 is shown while the absolute times stay the same. Switching back to times
// does not turn sorting on again; that takes a call of MDL_SetAutoSort.
int MDL_SetIntervalMode(HWND grid, int mode) {
    mode = mode ? 1 : 0;
    if (mode == g_intervalMode) return 1;
    // Must run before the flag changes: AbsoluteMinutes reads the cells according to the mode, and
    // old cells read in the new mode would give wrong times.
    const std::vector<double> minutes = AbsoluteMinutes(grid);
    g_intervalMode = mode;
    // Sorting has to stop before the first interval is written, or rows could move while the loop
    // addresses them by index.
    if (mode) SetSortColumn(grid, -1);
    TableColumnInfo ci{};
    ci.mask = TCI_HEADER | TCI_TEXTCOLOR;
    TimeHeader(ci.header, 128);
    ci.textColor = mode ? MDL_INTERVAL_COLOR : MDL_TIME_COLOR;
    SendMessageW(grid, VSLM_TABLE_SETCOL, 0, reinterpret_cast<LPARAM>(&ci));
    const int unit = TimeUnit();
    double previous = 0;
    for (uint32_t r = 0; r < minutes.size(); ++r) {
        SetCellDouble(grid, 0, r, UNIT_MinutesToUnit(unit, mode ? minutes[r] - previous : minutes[r]));
        previous = minutes[r];
    }
    SendMessageW(grid, VSLM_TABLE_REDRAW, 0, 0);
    return 1;
}

// Returns one grid row as raw config cells, with display scaling undone. On success the caller
// owns the array and releases it with delete[]; on an error *cells is not touched. A row beyond
// the end means the last one.
int MDL_ReadGridRow(HWND grid, ControlConfig* config, DeviceList* devices, uint32_t row, uint64_t** cells) {
    if (!grid || !config || !cells || !config->columnCount) return ERROR_INVALID_HANDLE;
    uint32_t columns = 0;
    const uint32_t rows = MDL_GridRows(grid, &columns);
    const uint32_t n = config->columnCount;
    // A grid built for another column count would put the values into the wrong columns, so a
    // mismatch is refused.
    if (columns != n + 4 || !rows) return ERROR_INVALID_DATA;
    if (row >= rows) row = rows - 1;
    auto* out = new (std::nothrow) uint64_t[n]();
    if (!out) return ERROR_OUTOFMEMORY;
    for (uint32_t j = 0; j < n; ++j) {
        const TableColumn& col = config->columns[j];
        const ParamRecord* param = CTL_GetColumnParam(config, devices, j);
        if (rows == 1 && param && col.fidx != CTL_ACTION_COLUMN && !IsTextType(col.vartype)) {
            out[j] = param->val.u64;
            // The narrower types take the 32-bit member, which leaves the upper half of the cell
            // zero, just as for cells read from the grid.
            if (col.vartype != DVT_DOUBLE && col.vartype != DVT_INT64 && col.vartype != DVT_UINT64)
                out[j] = param->val.u;
            continue;
        }
        // Text columns have no value in the grid, so their cells are carried over from the config,
        // or are 0 for a row the config does not have yet.
        if (col.fidx != CTL_ACTION_COLUMN && col.vartype == DVT_DOUBLE)
            out[j] = ShownToCell(config, devices, j, CellDouble(grid, j + 1, row));
        else if (col.fidx != CTL_ACTION_COLUMN && IsTextType(col.vartype))
            out[j] = row < config->rowCount && config->rows[row].cells ? config->rows[row].cells[j] : 0;
        else
            out[j] = static_cast<uint32_t>(CellInt(grid, j + 1, row));
    }
    *cells = out;
    return 0;
}

// Counterpart of MDL_ReadGridRow, with the same checks and the same clamping of the row. The array
// stays the caller's, text columns are passed over, and the redraw is left to the caller.
int MDL_WriteGridRow(HWND grid, ControlConfig* config, DeviceList* devices, uint32_t row, const uint64_t* cells) {
    if (!grid || !config || !cells || !config->columnCount) return ERROR_INVALID_HANDLE;
    uint32_t columns = 0;
    const uint32_t rows = MDL_GridRows(grid, &columns);
    const uint32_t n = config->columnCount;
    if (columns != n + 4 || !rows) return ERROR_INVALID_DATA;
    if (row >= rows) row = rows - 1;
    for (uint32_t j = 0; j < n; ++j) {
        const TableColumn& col = config->columns[j];
        if (col.fidx != CTL_ACTION_COLUMN && col.vartype == DVT_DOUBLE)
            SetCellDouble(grid, j + 1, row, CellToShown(config, devices, j, cells[j]));
        else if (col.fidx == CTL_ACTION_COLUMN || !IsTextType(col.vartype))
            SetCellInt(grid, j + 1, row, static_cast<int32_t>(static_cast<uint32_t>(cells[j])));
    }
    return 0;
}

void MDL_CheckNewRow(HWND grid, ControlConfig* config, DeviceList* devices, uint32_t row) {
    uint32_t columns = 0;
    const uint32_t rows = MDL_GridRows(grid, &columns);
    if (rows && columns > 1 && config) {
        uint64_t* cells = nullptr;
        if (MDL_ReadGridRow(grid, config, devices, row, &cells) == 0) {
            // -1 stands for no particular column, as the whole row is new. The row is written back
            // whatever the check returns, unlike in MDL_CheckEditedRow.
            CTL_CheckRowValues(config, devices, cells, static_cast<uint32_t>(-1));
            MDL_WriteGridRow(grid, config, devices, row, cells);
            delete[] cells;
        }
    }
    SendMessageW(grid, VSLM_TABLE_REDRAW, 0, 0);
}

// Runs the value check after an edit in one cell and writes the row back only when the check
// returns 0. Edits in the time column are ignored, since it is not one of the config's columns.
void MDL_CheckEditedRow(HWND grid, ControlConfig* config, DeviceList* devices, uint32_t row, uint32_t column) {
    if (!config || !devices || !config->columnCount || !devices->count) return;
    uint32_t columns = 0;
    const uint32_t rows = MDL_GridRows(grid, &columns);
    const uint32_t n = config->columnCount;
    if (columns != n + 4 || row >= rows || column == 0 || column > n + 3) return;
    uint64_t* cells = nullptr;
    if (MDL_ReadGridRow(grid, config, devices, row, &cells) != 0) return;
    // From grid column to config column: with n = 3, column 2 becomes 1, while the action, kind
    // and note columns 4 to 6 become -1, no particular column.
    const uint32_t changed = column <= n ? column - 1 : static_cast<uint32_t>(-1);
    if (CTL_CheckRowValues(config, devices, cells, changed) == 0) MDL_WriteGridRow(grid, config, devices, row, cells);
    delete[] cells;
}

// Tells whether all rows from first on still lie ahead of runMinutes. A row exactly at that time
// counts as past: at 5 minutes, rows at 5 and 6 give 0 from the first row and 1 from the second.
// With no rows left to test the answer is 1.
int MDL_CheckFutureRows(HWND grid, uint32_t first, double runMinutes) {
    uint32_t columns = 0;
    const uint32_t rows = MDL_GridRows(grid, &columns);
    if (columns <= 3 || first >= rows) return 1;
    // Absolute times are needed here because in the interval view a late row may hold a small
    // number.
    const std::vector<double> minutes = AbsoluteMinutes(grid);
    for (uint32_t r = first; r < rows; ++r)
        if (minutes[r] <= runMinutes) return 0;
    return 1;
}

// Writes the grid's contents into the config's rows. The number of rows is matched first, so an
// error there returns before any cell has been taken over.
int MDL_ReadTimeTableGrid(HWND grid, ControlConfig* config, DeviceList* devices) {
    if (!grid || !config) return ERROR_INVALID_HANDLE;
    uint32_t columns = 0;
    const uint32_t rows = MDL_GridRows(grid, &columns);
    const uint32_t n = config->columnCount;
    if (columns != n + 4) return ERROR_INVALID_DATA;
    // Rows are added and removed at the end only, so existing rows keep their index and with it
    // the text cells, which the loop below does not write.
    while (config->rowCount < rows)
        if (int r = CTL_InsertRow(config, config->rowCount, 0.0, 0, 0, nullptr)) return r;
    while (config->rowCount > rows)
        if (int r = CTL_RemoveRow(config, config->rowCount - 1)) return r;
    const std::vector<double> minutes = AbsoluteMinutes(grid);
    for (uint32_t i = 0; i < rows; ++i) {
        // Taken after the row count is final, as inserting or removing may move the row array.
        TableRow& row = config->rows[i];
        row.time = minutes[i];
        // A row without a cell array still receives its time, action, kind and note.
        for (uint32_t j = 0; j < n && row.cells; ++j) {
            const TableColumn& col = config->columns[j];
            if (col.fidx != CTL_ACTION_COLUMN && col.vartype == DVT_DOUBLE)
                row.cells[j] = ShownToCell(config, devices, j, CellDouble(grid, j + 1, i));
            else if (col.fidx == CTL_ACTION_COLUMN || !IsTextType(col.vartype))
                row.cells[j] = static_cast<uint32_t>(CellInt(grid, j + 1, i));
        }
        row.action = static_cast<uint32_t>(CellInt(grid, n + 1, i));
        row.kind = static_cast<uint32_t>(CellInt(grid, n + 2, i));
        const std::wstring note = CellText(grid, n + 3, i);
        // The precision cuts a longer note to CTL_NOTE_LEN - 1 characters and leaves room for the
        // terminator.
        PLT_swprintf(row.note, CTL_NOTE_LEN, L"%.*s", CTL_NOTE_LEN - 1, note.c_str());
    }
    return 0;
}
