// The table control's model: the state behind one window, columns, rows and
// typed cells, the value rules (copy, clamp, text) and the message table.
// Model messages only mark what must be redrawn; VSLM_TABLE_REDRAW (or any
// other WM_PAINT) brings the picture up to date.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

#include "platform/core/plt_printf.h"
#include "vistrel_dll/src/table_internal.h"

namespace {

// Stores the table's records and cells and answers the window's messages. TBL_WndProc attaches a
// TableState at WM_CREATE, sends model messages to ModelMessage, deals with a few window messages
// itself and offers the rest to TBL_InputMessage. The columns vector matches columnCount, the rows
// and cells vectors match rowCount, and each row owns a heap array with a cell for every column,
// so inserts and deletes must change all of these together. A cell does not record its type: the
// column's spec decides how its value is copied, clamped, printed and freed. Setters leave bits in
// update for the painting code.
bool IsUnsignedType(uint32_t type) { return type == TCT_UINT || type == TCT_HEX || type == TCT_OCT; }

TableColumnRec DefaultColumn() {
    TableColumnRec c;
    c.width = static_cast<uint32_t>(TBL_ScreenScaled(50));
    return c;
}

TableRowRec DefaultRow() {
    TableRowRec r;
    r.height = static_cast<uint32_t>(TBL_ScreenScaled(17));
    return r;
}

// Copies the fields named in the mask and leaves the others. It serves both VSLM_TABLE_SETCOL and
// the template of TBL_InsertColumns, and sets no update bits: that is up to the caller.
void ApplyColumnInfo(TableColumnRec* c, const TableColumnInfo* info) {
    const uint32_t m = info->mask;
    if (m & TCI_VISIBLE) c->visible = info->visible;
    if (m & TCI_DISABLED) c->disabled = info->disabled;
    if (m & TCI_WIDTH) c->width = info->width;
    if (m & TCI_FONT) c->font = info->font;
    if (m & TCI_TEXTCOLOR) c->textColor = info->textColor;
    if (m & TCI_BKCOLOR) c->bkColor = info->bkColor;
    if (m & TCI_HEADER) TBL_CopyText(c->header, 128, info->header);
    if (m & TCI_VALUESPEC) c->spec = info->spec;
    if (m & TCI_USERVALUE) c->userValue = info->userValue;
}

void FillColumnInfo(const TableColumnRec& c, TableColumnInfo* info) {
    // The caller's mask is overwritten, not consulted: all the fields below are filled whatever
    // was asked for.
    info->mask = 0xFFFF;
    info->visible = c.visible;
    info->disabled = c.disabled;
    info->width = c.width;
    info->font = c.font;
    info->textColor = c.textColor;
    info->bkColor = c.bkColor;
    TBL_CopyText(info->header, 128, c.header);
    info->spec = c.spec;
    info->userValue = c.userValue;
}

// Column and row header records share their first fields.
template <class Info>
bool ApplyHeader(TableHeader* h, const Info* info, uint32_t sizeMaskFlag) {
    // The header size is not applied here, because the column record calls it height and the row
    // record width; the callers store it themselves.
    const uint32_t m = info->mask;
    if (m & THI_VISIBLE) h->visible = info->visible;
    if (m & THI_SELECT) h->select = info->select;
    if (m & THI_RESIZE) h->resize = info->resize;
    if (m & THI_FLAGS) h->flags = info->flags;
    if (m & THI_TEXTCOLOR) h->textColor = info->textColor;
    if (m & THI_BKCOLOR) h->bkColor = info->bkColor;
    if (m & THI_FONT) h->font = info->font;
    if (m & THI_FRAME) {
        h->frameStyle = info->frameStyle;
        h->frameColor = info->frameColor;
        h->frameWidth = info->frameWidth;
    }
    (void)sizeMaskFlag;
    // Tells the caller whether the picture is affected. Select and resize by themselves do not
    // count: THI_SELECT alone gives false, THI_SELECT with THI_FONT gives true.
    return (m & ~static_cast<uint32_t>(THI_SELECT | THI_RESIZE)) != 0;
}

template <class Info>
void FillHeader(const TableHeader& h, Info* info) {
    info->mask = 0xFFFF;
    info->visible = h.visible;
    info->select = h.select;
    info->resize = h.resize;
    info->flags = h.flags;
    info->textColor = h.textColor;
    info->bkColor = h.bkColor;
    info->font = h.font;
    info->frameStyle = h.frameStyle;
    info->frameColor = h.frameColor;
    info->frameWidth = h.frameWidth;
}

// A null title or font pointer changes nothing, yet the call succeeds and marks a redraw. An
// unknown id returns before the mark is set.
LRESULT SetProp(TableState* s, WPARAM id, LPARAM value) {
    switch (id) {
        case VSLP_TABLE_BORDER: s->border = static_cast<int32_t>(value); break;
        case VSLP_TABLE_BORDERCOLOR: s->borderColor = static_cast<COLORREF>(value); break;
        case VSLP_TABLE_BKCOLOR: s->bkColor = static_cast<COLORREF>(value); break;
        case VSLP_TABLE_MARGIN: s->margin = static_cast<int32_t>(value); break;
        case VSLP_TABLE_TITLE:
            if (value) s->title = reinterpret_cast<const wchar_t*>(value);
            break;
        case VSLP_TABLE_TITLEVISIBLE: s->titleVisible = static_cast<int32_t>(value); break;
        case VSLP_TABLE_TITLECOLOR: s->titleColor = static_cast<COLORREF>(value); break;
        case VSLP_TABLE_TITLEFONT:
            if (value) s->titleFont = *reinterpret_cast<const FontSpec*>(value);
            break;
        // Has no field behind it; its whole effect is the update mark after the switch.
        case VSLP_TABLE_REDRAWONLY: break;
        case VSLP_TABLE_READONLY: s->readOnly = static_cast<int32_t>(value); break;
        case VSLP_TABLE_ENTERMOVE: s->enterMove = static_cast<int32_t>(value); break;
        case VSLP_TABLE_EMPHASIZE: s->emphasis = static_cast<int32_t>(value); break;
        case VSLP_TABLE_EMPHCOLOR: s->emphColor = static_cast<COLORREF>(value); break;
        case VSLP_TABLE_USERVALUE: s->userValue = static_cast<uint32_t>(value); break;
        case VSLP_TABLE_PRINTFLAGS: s->printFlags = static_cast<uint32_t>(value); break;
        default: return ERROR_INVALID_PARAMETER;
    }
    s->update |= TUPD_ALL;
    return 0;
}

LRESULT GetProp(const TableState* s, WPARAM id, LPARAM out) {
    if (id == VSLP_TABLE_REDRAWONLY) return 0;
    // The id is judged before the pointer, so an unknown property with a null pointer reports
    // ERROR_INVALID_PARAMETER. Three ids inside the range are refused as well.
    const bool known = id <= VSLP_TABLE_PRINTFLAGS && id != 12 && id != 15 && id != 17;
    if (!known) return ERROR_INVALID_PARAMETER;
    if (!out) return ERROR_INVALID_HANDLE;
    auto put = [out](uint32_t v) { *reinterpret_cast<uint32_t*>(out) = v; };
    switch (id) {
        case VSLP_TABLE_BORDER: put(static_cast<uint32_t>(s->border)); break;
        case VSLP_TABLE_BORDERCOLOR: put(s->borderColor); break;
        case VSLP_TABLE_BKCOLOR: put(s->bkColor); break;
        case VSLP_TABLE_MARGIN: put(static_cast<uint32_t>(s->margin)); break;
        // No size is passed: the caller's buffer must hold the whole title and its terminator.
        case VSLP_TABLE_TITLE: std::wcscpy(reinterpret_cast<wchar_t*>(out), s->title.c_str()); break;
        case VSLP_TABLE_TITLEVISIBLE: put(static_cast<uint32_t>(s->titleVisible)); break;
        case VSLP_TABLE_TITLECOLOR: put(s->titleColor); break;
        case VSLP_TABLE_TITLEFONT: *reinterpret_cast<FontSpec*>(out) = s->titleFont; break;
        // Can be read but not set: SetProp has no case for it and answers ERROR_INVALID_PARAMETER.
        case VSLP_TABLE_CELLAREA: *reinterpret_cast<RECT*>(out) = s->cellArea; break;
        case VSLP_TABLE_READONLY: put(static_cast<uint32_t>(s->readOnly)); break;
        case VSLP_TABLE_ENTERMOVE: put(static_cast<uint32_t>(s->enterMove)); break;
        case VSLP_TABLE_EMPHASIZE: put(static_cast<uint32_t>(s->emphasis)); break;
        case VSLP_TABLE_EMPHCOLOR: put(s->emphColor); break;
        case VSLP_TABLE_USERVALUE: put(s->userValue); break;
        case VSLP_TABLE_PRINTFLAGS: put(s->printFlags); break;
        default: break;
    }
    return 0;
}

// Accepts a null pointer and answers false. The 0xFFFFFFFF pair that VSLM_TABLE_GETSEL reports for
// an empty table fails here too, since no index can reach it.
bool ValidPos(const TableState* s, const TableCellPos* pos) {
    return pos && pos->column < s->columnCount && pos->row < s->rowCount;
}

// Runs one model message and returns its result. handled is true for each case below; the default
// case turns it off, and TBL_WndProc then treats the message like an ordinary one.
LRESULT ModelMessage(TableState* s, UINT msg, WPARAM wParam, LPARAM lParam, bool* handled) {
    *handled = true;
    switch (msg) {
        case VSLM_TABLE_SETPROP: return SetProp(s, wParam, lParam);
        case VSLM_TABLE_GETPROP: return GetProp(s, wParam, lParam);
        case VSLM_TABLE_GETSIZE:
            // Rows go out through wParam and columns through lParam; either pointer may be null if
            // that count is not wanted.
            if (wParam) *reinterpret_cast<uint32_t*>(wParam) = s->rowCount;
            if (lParam) *reinterpret_cast<uint32_t*>(lParam) = s->columnCount;
            return 0;
        case VSLM_TABLE_REDRAW:
            s->update |= static_cast<uint32_t>(wParam) | TUPD_ALL;
            TBL_Invalidate(s);
            return 0;
        case VSLM_TABLE_SORT: return TBL_Sort(s, static_cast<int>(wParam), static_cast<int>(lParam));
        case VSLM_TABLE_CLAMPCELLS:
            TBL_ClampCells(s, static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam));
            s->update |= TUPD_CELLS;
            return 0;
        case VSLM_TABLE_CLEAR:
            // Columns go first, while their types are there to free the cell values. After that
            // columnCount is 0, so deleting the rows only has to release the cell arrays. The
            // tests are needed because both functions answer ERROR_INVALID_DATA for index 0 of an
            // empty table.
            if (s->columnCount) TBL_DeleteColumns(s, 0, s->columnCount);
            if (s->rowCount) TBL_DeleteRows(s, 0, s->rowCount);
            s->update |= TUPD_ALL;
            return 0;
        case VSLM_TABLE_INSERTCOLS:
            return TBL_InsertColumns(s, static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam), nullptr);
        case VSLM_TABLE_DELETECOLS: return TBL_DeleteColumns(s, static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam));
        case VSLM_TABLE_INSERTROWS: return TBL_InsertRows(s, static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam));
        case VSLM_TABLE_DELETEROWS: return TBL_DeleteRows(s, static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam));
        case VSLM_TABLE_SETCOLHDR: {
            auto* info = reinterpret_cast<const TableColHeaderInfo*>(lParam);
            if (!info) return 0;
            if (info->mask & THI_SIZE) s->colHdr.size = info->height;
            if (ApplyHeader(&s->colHdr, info, THI_SIZE)) s->update |= TUPD_ALL;
            return 0;
        }
        case VSLM_TABLE_GETCOLHDR: {
            auto* info = reinterpret_cast<TableColHeaderInfo*>(lParam);
            if (!info) return 0;
            FillHeader(s->colHdr, info);
            info->height = s->colHdr.size;
            return 0;
        }
        case VSLM_TABLE_SETROWHDR: {
            auto* info = reinterpret_cast<const TableRowHeaderInfo*>(lParam);
            if (!info) return 0;
            if (info->mask & THI_SIZE) s->rowHdr.size = info->width;
            if (info->mask & THI_SORT) {
                // Records the sort column and direction without moving any rows; the sorting
                // itself is asked for with VSLM_TABLE_SORT.
                s->sortColumn = info->sortColumn;
                s->sortDescending = info->sortDescending;
            }
            if (info->mask & THI_COPYROWS) s->copyRows = info->copyRows;
            const uint32_t m = info->mask;
            // The result, true for any bit besides select and resize, is not used here: the mask
            // test below decides about the redraw.
            ApplyHeader(&s->rowHdr, info, THI_SIZE);
            if (m & (THI_VISIBLE | 0x7F8)) s->update |= TUPD_ALL;
            return 0;
        }
        case VSLM_TABLE_GETROWHDR: {
            auto* info = reinterpret_cast<TableRowHeaderInfo*>(lParam);
            if (!info) return 0;
            FillHeader(s->rowHdr, info);
            info->width = s->rowHdr.size;
            info->sortColumn = s->sortColumn;
            info->sortDescending = s->sortDescending;
            info->copyRows = s->copyRows;
            return 0;
        }
        case VSLM_TABLE_SETCOL: {
            // The index is checked before the record, so a bad column is reported even with a null
            // pointer. A null record for a valid column does nothing and succeeds.
            if (wParam >= s->columnCount) return ERROR_INVALID_DATA;
            auto* info = reinterpret_cast<const TableColumnInfo*>(lParam);
            if (!info) return 0;
            ApplyColumnInfo(&s->columns[wParam], info);
            // The cells are not clamped at this point. The mark only notes that new limits are
            // waiting, so a stored value may lie outside them until it is acted on.
            if (info->mask & TCI_VALUESPEC) s->update |= TUPD_CLAMP;
            if (info->mask & 0x20FB) s->update |= TUPD_ALL;
            return 0;
        }
        case VSLM_TABLE_GETCOL: {
            if (wParam >= s->columnCount) return ERROR_INVALID_DATA;
            auto* info = reinterpret_cast<TableColumnInfo*>(lParam);
            if (info) FillColumnInfo(s->columns[wParam], info);
            return 0;
        }
        case VSLM_TABLE_SETROW: {
            if (wParam >= s->rowCount) return ERROR_INVALID_DATA;
            auto* info = reinterpret_cast<const TableRowInfo*>(lParam);
            if (!info) return 0;
            TableRowRec& r = s->rows[wParam];
            const uint32_t m = info->mask;
            if (m & TRI_DISABLED) r.disabled = info->disabled;
            if (m & TRI_READONLY) r.readOnly = info->readOnly;
            if (m & TRI_HEIGHT) r.height = info->height;
            if (m & TRI_FONT) r.font = info->font;
            if (m & TRI_TEXTCOLOR) r.textColor = info->textColor;
            if (m & TRI_BKCOLOR) r.bkColor = info->bkColor;
            if (m & TRI_COLORFLAGS) r.colorFlags = info->colorFlags;
            if (m & TRI_HEADER) TBL_CopyText(r.header, 32, info->header);
            if (m & TRI_HIDE) r.hide = info->hide;
            if (m & TRI_USERVALUE) r.userValue = info->userValue;
            if (m & 0x4FF) s->update |= TUPD_ALL;
            return 0;
        }
        case VSLM_TABLE_GETROW: {
            if (wParam >= s->rowCount) return ERROR_INVALID_DATA;
            auto* info = reinterpret_cast<TableRowInfo*>(lParam);
            if (!info) return 0;
            const TableRowRec& r = s->rows[wParam];
            info->mask = 0xFFFF;
            info->disabled = r.disabled;
            info->readOnly = r.readOnly;
            info->height = r.height;
            info->font = r.font;
            info->textColor = r.textColor;
            info->bkColor = r.bkColor;
            info->colorFlags = r.colorFlags;
            TBL_CopyText(info->header, 32, r.header);
            info->hide = r.hide;
            info->userValue = r.userValue;
            return 0;
        }
        case VSLM_TABLE_SETCELL: {
            auto* pos = reinterpret_cast<const TableCellPos*>(wParam);
            if (!ValidPos(s, pos)) return ERROR_INVALID_DATA;
            auto* src = reinterpret_cast<const TableCell*>(lParam);
            if (!src) return 0;
            // The column decides the type, so the source cell must hold a value of that type: for
            // a string column its data pointer is read as text.
            const TableValueSpec& spec = s->columns[pos->column].spec;
            TableCell* cell = &s->cells[pos->row].cells[pos->column];
            int r = TBL_CopyCellValue(spec.type, cell, src);
            // A failed allocation ends here with the old cell value still in place.
            if (r) return r;
            // Clamping works on the stored copy, so the caller's cell keeps its number: with a
            // maximum of 100, a 150 sent in is stored as 100.
            TBL_ClampValue(&spec, &cell->value);
            s->update |= TUPD_CELLS;
            return 0;
        }
        case VSLM_TABLE_GETCELL: {
            auto* pos = reinterpret_cast<const TableCellPos*>(wParam);
            if (!ValidPos(s, pos)) return ERROR_INVALID_DATA;
            // This is a plain structure copy. For strings and blobs the data pointer still belongs
            // to the table: the caller must not free it, and it goes stale when the cell is next
            // set or deleted.
            if (lParam) *reinterpret_cast<TableCell*>(lParam) = s->cells[pos->row].cells[pos->column];
            return 0;
        }
        case VSLM_TABLE_SETSEL: {
            auto* anchor = reinterpret_cast<const TableCellPos*>(wParam);
            auto* end = reinterpret_cast<const TableCellPos*>(lParam);
            if (!anchor) return ERROR_INVALID_HANDLE;
            // Just an empty table is refused; the positions are stored as given, so the caller
            // passes ones that lie inside the table.
            if (!s->rowCount || !s->columnCount) return ERROR_INVALID_DATA;
            s->current = *anchor;
            // Without an end position the selection is the anchor cell alone.
            s->selEnd = end ? *end : *anchor;
            s->update |= TUPD_CELLS;
            return 0;
        }
        case VSLM_TABLE_GETSEL: {
            auto* anchor = reinterpret_cast<TableCellPos*>(wParam);
            auto* end = reinterpret_cast<TableCellPos*>(lParam);
            if (!anchor) return ERROR_INVALID_HANDLE;
            // An empty table has no current cell, so both positions come out as 0xFFFFFFFF instead
            // of whatever is left in the state.
            const bool empty = !s->rowCount || !s->columnCount;
            *anchor = empty ? TableCellPos{0xFFFFFFFF, 0xFFFFFFFF} : s->current;
            if (end) *end = empty ? TableCellPos{0xFFFFFFFF, 0xFFFFFFFF} : s->selEnd;
            return 0;
        }
        case VSLM_TABLE_ENDEDIT: return TBL_OnEndEditMessage(s, wParam);
        case VSLM_TABLE_PAINTDC: return TBL_PaintDC(s, reinterpret_cast<HDC>(wParam), reinterpret_cast<const TablePrintInfo*>(lParam));
        // Both messages share one routine; the last argument tells it which of them came in.
        case VSLM_TABLE_AUTOSIZE:
        case VSLM_TABLE_AUTOSIZEEXACT:
            return TBL_AutoSize(s, reinterpret_cast<HDC>(wParam), reinterpret_cast<int*>(lParam), msg == VSLM_TABLE_AUTOSIZEEXACT);
        case VSLM_TABLE_GETPRINTHEIGHT: return TBL_GetPrintHeight(s, reinterpret_cast<HDC>(wParam), reinterpret_cast<int*>(lParam));
        case VSLM_TABLE_PRINT: return TBL_Print(s, reinterpret_cast<HDC>(wParam), reinterpret_cast<TablePrintInfo*>(lParam));
        default: *handled = false; return 0;
    }
}

// The range test relies on the message numbers from VSLM_TABLE_SETPROP to VSLM_TABLE_PRINT being
// reserved for the model. A number inside the range that has no case in ModelMessage comes back as
// not handled.
bool IsModelMessage(UINT msg) {
    return msg == VSLM_TABLE_ENDEDIT || (msg >= VSLM_TABLE_SETPROP && msg <= VSLM_TABLE_PRINT);
}

}  // namespace

int TBL_ScreenScaled(int value) {
    // Screen DCs report 96 dpi: the scale factors are 1.
    return value;
}

// Counts the terminator: with two-byte characters "abc" gives (3 + 1) * 2 = 8. An empty string
// still gives 2, which sets it apart from null with 0.
uint32_t TBL_StringBytes(const wchar_t* text) {
    return text ? static_cast<uint32_t>((std::wcslen(text) + 1) * sizeof(wchar_t)) : 0;
}

// Strings and blobs own their memory; a string reference points to someone else's, so it is
// forgotten but not freed. Numeric types are left untouched. Clearing size and pointer makes a
// second call harmless.
void TBL_FreeCellValue(uint32_t type, TableCell* cell) {
    if ((type == TCT_STRING || type == TCT_BLOB) && cell->value.v.u && cell->value.data) std::free(cell->value.data);
    if (type == TCT_STRING || type == TCT_BLOB || type == TCT_STRREF) {
        cell->value.v.u = 0;
        cell->value.data = nullptr;
    }
}

// Copies a value by the rules of its type: strings and blobs get memory of their own, references
// share the pointer, numbers are copied whole. The destination must already hold a valid or zeroed
// value of the same type, because its old memory is freed here.
int TBL_CopyCellValue(uint32_t type, TableCell* dst, const TableCell* src) {
    if (type == TCT_STRING) {
        const auto* text = static_cast<const wchar_t*>(src->value.data);
        if (text) {
            const uint32_t bytes = TBL_StringBytes(text);
            // The new memory is obtained and filled before the old is released, so a failed
            // allocation leaves the destination as it was.
            void* copy = std::malloc(bytes);
            if (!copy) return ERROR_OUTOFMEMORY;
            std::memcpy(copy, text, bytes);
            if (copy != dst->value.data) TBL_FreeCellValue(type, dst);
            dst->value.data = copy;
            dst->value.v.u = bytes;
        } else {
            TBL_FreeCellValue(type, dst);
        }
    } else if (type == TCT_BLOB) {
        // For a blob v.u is the size in bytes. A null pointer or a size of zero empties the
        // destination.
        if (src->value.data && src->value.v.u) {
            void* copy = std::malloc(src->value.v.u);
            if (!copy) return ERROR_OUTOFMEMORY;
            std::memcpy(copy, src->value.data, src->value.v.u);
            TBL_FreeCellValue(type, dst);
            dst->value.data = copy;
            dst->value.v.u = src->value.v.u;
        } else {
            TBL_FreeCellValue(type, dst);
        }
    } else if (type == TCT_STRREF) {
        // The text is not copied, so it has to outlive the cell. Its size is measured afresh, not
        // taken from the source.
        dst->value.data = src->value.data;
        dst->value.v = {};
        dst->value.v.u = TBL_StringBytes(static_cast<const wchar_t*>(src->value.data));
    } else {
        dst->value = src->value;
    }
    dst->userValue = src->userValue;
    return 0;
}

// Returns 1 when the value may stay and 0 when it was replaced by a limit. The minimum is tested
// first and ends the check, and each limit counts only if its flag is set.
int TBL_ClampValue(const TableValueSpec* spec, TableValue* value) {
    const uint32_t type = spec->type;
    if (type == TCT_STRING || type == TCT_STRREF) return 1;
    // One body serves the three number representations; set writes the limit back to the member of
    // the value that was compared.
    auto clamp = [&](auto v, auto lo, auto hi, auto set) {
        if ((spec->flags & TVF_MIN) && v < lo) {
            set(lo);
            return 0;
        }
        if ((spec->flags & TVF_MAX) && v > hi) {
            set(hi);
            return 0;
        }
        return 1;
    };
    // Compared as unsigned: a hex cell of FFFFFFFF is 4294967295 and exceeds a maximum of 100,
    // where a signed comparison would see -1.
    if (IsUnsignedType(type))
        return clamp(value->v.u, spec->min.v.u, spec->max.v.u, [&](uint32_t x) { value->v.u = x; });
    if (type == TCT_DOUBLE) {
        // NaN has no order relative to the limits, so it is kept and reported as unchanged.
        if (std::isnan(value->v.d)) return 1;
        return clamp(value->v.d, spec->min.v.d, spec->max.v.d, [&](double x) { value->v.d = x; });
    }
    return clamp(value->v.i, spec->min.v.i, spec->max.v.i, [&](int32_t x) { value->v.i = x; });
}

void TBL_ClampCells(TableState* s, uint32_t row, uint32_t column) {
    if (!s->rowCount || !s->columnCount) return;
    // An index outside the table selects the whole axis. With 5 rows, row 2 gives the range 2 to
    // 3, and row 0xFFFFFFFF gives 0 to 5. The column works the same way, so two such indices clamp
    // the entire table.
    const uint32_t r0 = row < s->rowCount ? row : 0, r1 = row < s->rowCount ? row + 1 : s->rowCount;
    const uint32_t c0 = column < s->columnCount ? column : 0,
                   c1 = column < s->columnCount ? column + 1 : s->columnCount;
    for (uint32_t r = r0; r < r1; ++r)
        for (uint32_t c = c0; c < c1; ++c) TBL_ClampValue(&s->columns[c].spec, &s->cells[r].cells[c].value);
}

// Formats a value by its column's spec. The display flag matters for booleans only: words when it
// is set, digits when it is not.
std::wstring TBL_ValueToText(const TableValueSpec* spec, const TableValue* value, bool display) {
    wchar_t buf[400];
    buf[0] = 0;
    // For whole numbers this is a minimum width filled with zeros, for doubles the number of
    // digits after the point or, in the G form, of significant digits. With 4, hex 255 gives 00FF;
    // with 2, the double 3.14159 gives 3.14 in the fixed form.
    const int prec = spec->format & TFMT_PRECISION;
    switch (spec->type) {
        case TCT_BOOL:
            if (display) return value->v.i ? L"True" : L"False";
            PLT_swprintf(buf, 400, L"%0*d", prec, value->v.i);
            break;
        case TCT_UINT: PLT_swprintf(buf, 400, L"%0*u", prec, value->v.u); break;
        case TCT_HEX: PLT_swprintf(buf, 400, L"%0*X", prec, value->v.u); break;
        case TCT_OCT: PLT_swprintf(buf, 400, L"%0*o", prec, value->v.u); break;
        case TCT_DOUBLE: {
            const wchar_t* format = L"%.*lf";
            switch (spec->format & 0xC0) {
                case TFMT_G: format = L"%.*lg"; break;
                case TFMT_E: format = L"%.*le"; break;
                case TFMT_EUPPER: format = L"%.*lE"; break;
                default: {
                    int exponent = 0;
                    // frexp writes the value as a fraction from 0.5 up to 1 times a power of two,
                    // so an exponent of 26 begins at 2^25 = 33554432. From that size on, either
                    // sign, the fixed form gives way to the exponent form; 33554431 is still
                    // written out.
                    std::frexp(value->v.d, &exponent);
                    if (exponent >= 26) format = L"%.*le";
                }
            }
            PLT_swprintf(buf, 400, format, prec, value->v.d);
            break;
        }
        case TCT_STRING:
        // Returned directly, so text is not cut to the 400 characters of buf. A null pointer gives
        // an empty string.
        case TCT_STRREF: return value->data ? std::wstring(static_cast<const wchar_t*>(value->data)) : std::wstring();
        case TCT_BLOB: return std::wstring();
        default: PLT_swprintf(buf, 400, L"%0*d", prec, value->v.i); break;
    }
    return buf;
}

// Parses by type and applies no limits. The integer parsers stop at the first character they
// cannot use: in decimal "12ab" gives 12 and "abc" gives 0.
void TBL_TextToValue(uint32_t type, const wchar_t* text, TableValue* value) {
    switch (type) {
        case TCT_HEX: value->v.u = static_cast<uint32_t>(std::wcstoul(text, nullptr, 16)); break;
        case TCT_OCT: value->v.u = static_cast<uint32_t>(std::wcstoul(text, nullptr, 8)); break;
        case TCT_DOUBLE:
            // swscanf leaves its target alone when nothing matches, so the zero has to be there
            // beforehand.
            value->v.d = 0.0;
            std::swscanf(text, L"%lg", &value->v.d);
            break;
        case TCT_STRING:
        case TCT_STRREF:
        // Types with a data pointer are left unchanged; replacing one involves ownership, which
        // TBL_CopyCellValue looks after.
        case TCT_BLOB: break;
        default: value->v.i = static_cast<int32_t>(std::wcstol(text, nullptr, 10)); break;
    }
}

bool TBL_IsEditable(const TableState* s, uint32_t column, uint32_t row) {
    // The bounds are part of the first test because the records are indexed right after it.
    if (s->readOnly || column >= s->columnCount || row >= s->rowCount) return false;
    const TableColumnRec& c = s->columns[column];
    const TableRowRec& r = s->rows[row];
    return !c.disabled && !r.disabled && !r.readOnly && !(c.spec.flags & TVF_READONLY);
}

// Returns the first list item equal to the value. With no match the last item stands in: for items
// 1, 2, 3 and a value of 7 the result is item 3, so the order of the list matters. Null means
// there is no list or it is empty.
const TableListItem* TBL_MatchListItem(const TableValueSpec* spec, const TableValue* value) {
    const auto* list = static_cast<const TableValueList*>(spec->list);
    if (!list || !list->count || !list->items) return nullptr;
    for (uint32_t i = 0; i < list->count; ++i)
        if (VSL_CompareValues(static_cast<int>(spec->type), &list->items[i].value, value) == 0) return &list->items[i];
    return &list->items[list->count - 1];
}

// Adds columns before index, or at the end if index is past it. Column records are prepared first,
// then each row's cell array is replaced by a wider one, and the count changes last.
int TBL_InsertColumns(TableState* s, uint32_t index, uint32_t count, const TableColumnInfo* templ) {
    if (!count) return 0;
    if (count > 0xFFFFFFFFu - s->columnCount) return ERROR_INVALID_DATA;
    const uint64_t total = static_cast<uint64_t>(s->columnCount) + count;
    // Keeps the byte size of a row's cell array below 4 GiB, whatever the width of size_t.
    if (total * sizeof(TableCell) >= (uint64_t{1} << 32)) return ERROR_OUTOFMEMORY;
    index = std::min(index, s->columnCount);
    try {
        std::vector<TableColumnRec> added(count, DefaultColumn());
        for (uint32_t i = 0; i < count; ++i) {
            if (templ) ApplyColumnInfo(&added[i], templ);
            // A column without a header from the template is named by its one-based position: two
            // columns inserted at index 3 become Col4 and Col5. Existing headers are not
            // renumbered.
            if (!templ || !(templ->mask & TCI_HEADER))
                PLT_swprintf(added[i].header, 128, L"Col%lu", static_cast<unsigned long>(index + i + 1));
        }
        for (TableRowCells& rc : s->cells) {
            // calloc zeroes the gap, so new cells begin with a null data pointer that can be freed
            // or overwritten without harm.
            auto* grown = static_cast<TableCell*>(std::calloc(total, sizeof(TableCell)));
            if (!grown) return ERROR_OUTOFMEMORY;
            if (rc.cells) {
                // The cells move bitwise and take their strings and blobs along, so only the old
                // array is freed, not the values. Inserting 2 columns at index 1 of 3 leaves cell
                // 0 in place and moves cells 1 and 2 to 3 and 4. columnCount must still be the old
                // count here.
                std::memcpy(grown, rc.cells, index * sizeof(TableCell));
                std::memcpy(grown + index + count, rc.cells + index, (s->columnCount - index) * sizeof(TableCell));
                std::free(rc.cells);
            }
            rc.cells = grown;
        }
        s->columns.insert(s->columns.begin() + index, added.begin(), added.end());
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
    s->columnCount = static_cast<uint32_t>(total);
    s->update |= TUPD_ALL;
    return 0;
}

// Adds rows before index, or at the end if index is past it. The new cell arrays are all allocated
// before rows and cells are touched, so running out of memory in that loop leaves the table
// unchanged.
int TBL_InsertRows(TableState* s, uint32_t index, uint32_t count) {
    if (!count) return 0;
    if (count > 0xFFFFFFFFu - s->rowCount) return ERROR_INVALID_DATA;
    index = std::min(index, s->rowCount);
    const uint32_t oldCount = s->rowCount;
    try {
        std::vector<TableRowRec> added(count, DefaultRow());
        for (uint32_t i = 0; i < count; ++i)
            PLT_swprintf(added[i].header, 32, L"%lu", static_cast<unsigned long>(index + i + 1));
        std::vector<TableRowCells> cells(count);
        for (TableRowCells& rc : cells) {
            // Asks for at least one cell: calloc may return null for a size of zero, and with no
            // columns yet that would look like a lack of memory.
            rc.cells = static_cast<TableCell*>(std::calloc(std::max<uint32_t>(s->columnCount, 1), sizeof(TableCell)));
            if (!rc.cells) {
                // Entries the loop has not reached are null, and free ignores null.
                for (TableRowCells& f : cells) std::free(f.cells);
                return ERROR_OUTOFMEMORY;
            }
        }
        s->rows.insert(s->rows.begin() + index, added.begin(), added.end());
        s->cells.insert(s->cells.begin() + index, cells.begin(), cells.end());
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
    s->rowCount += count;
    if (s->copyRows && oldCount) {
        // Rows put before existing ones repeat the row after them; appended
        // rows repeat the last row.
        const uint32_t from = index < oldCount ? index + count : index - 1;
        for (uint32_t r = index; r < index + count; ++r)
            for (uint32_t c = 0; c < s->columnCount; ++c)
                TBL_CopyCellValue(s->columns[c].spec.type, &s->cells[r].cells[c], &s->cells[from].cells[c]);
    }
    s->update |= TUPD_ALL;
    return 0;
}

// Removes columns along with their cell values. An index outside the table is an error, even with
// a count of zero, while a count reaching past the end is trimmed.
int TBL_DeleteColumns(TableState* s, uint32_t index, uint32_t count) {
    if (index >= s->columnCount) return ERROR_INVALID_DATA;
    if (!count) return 0;
    count = std::min(count, s->columnCount - index);
    for (TableRowCells& rc : s->cells) {
        // Has to happen while the column records exist, since the type kept there tells which
        // cells own memory.
        for (uint32_t c = index; c < index + count; ++c) TBL_FreeCellValue(s->columns[c].spec.type, &rc.cells[c]);
        // Closes the gap without shrinking the array: deleting 2 of 5 columns at index 1 moves
        // cells 3 and 4 to 1 and 2. The places behind them still hold old bits, but lie beyond the
        // new columnCount.
        std::memmove(rc.cells + index, rc.cells + index + count, (s->columnCount - index - count) * sizeof(TableCell));
    }
    s->columns.erase(s->columns.begin() + index, s->columns.begin() + index + count);
    s->columnCount -= count;
    s->update |= TUPD_ALL;
    return 0;
}

int TBL_DeleteRows(TableState* s, uint32_t index, uint32_t count) {
    if (index >= s->rowCount) return ERROR_INVALID_DATA;
    if (!count) return 0;
    count = std::min(count, s->rowCount - index);
    // The vectors do not free what a row points to, so the values and then the cell array are
    // released by hand before the entries are erased. The index and count rules are those of
    // TBL_DeleteColumns.
    for (uint32_t r = index; r < index + count; ++r) {
        for (uint32_t c = 0; c < s->columnCount; ++c) TBL_FreeCellValue(s->columns[c].spec.type, &s->cells[r].cells[c]);
        std::free(s->cells[r].cells);
    }
    s->rows.erase(s->rows.begin() + index, s->rows.begin() + index + count);
    s->cells.erase(s->cells.begin() + index, s->cells.begin() + index + count);
    s->rowCount -= count;
    s->update |= TUPD_ALL;
    return 0;
}

TableState* TBL_Create(HWND hwnd, const CREATESTRUCTW* cs) {
    auto* s = new (std::nothrow) TableState;
    if (!s) {
        SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    s->hwnd = hwnd;
    // The size comes from the creation parameters and is needed by TBL_MakeMemoryDC further down;
    // later WM_SIZE messages replace it.
    s->rect = RECT{0, 0, cs ? cs->cx : 0, cs ? cs->cy : 0};
    if (cs && cs->lpszName && cs->lpszName[0]) s->title = cs->lpszName;
    s->borderColor = GetSysColor(COLOR_WINDOWFRAME);
    s->bkColor = GetSysColor(COLOR_BTNFACE);
    s->titleColor = GetSysColor(COLOR_WINDOWTEXT);
    s->colHdr.flags = 1;
    s->colHdr.font = VSL_Font(14, 700, 0);
    for (TableHeader* h : {&s->colHdr, &s->rowHdr}) {
        h->textColor = GetSysColor(COLOR_WINDOWTEXT);
        h->bkColor = GetSysColor(COLOR_ACTIVEBORDER);
        h->size = static_cast<uint32_t>(TBL_ScreenScaled(18));
    }
    s->rowGrid.color = s->colGrid.color = GetSysColor(COLOR_BTNSHADOW);
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(hwnd, GWLP_HINSTANCE));
    // Both bars are created without WS_VISIBLE and with a nominal size. As child windows they are
    // destroyed by Windows together with the table, so TBL_Destroy does not deal with them.
    s->hscroll.hwnd = CreateWindowExW(0, L"Scrollbar", nullptr, WS_CHILD, 0, 0, 10, 10, hwnd,
                                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(TBL_ID_HSCROLL)), instance, nullptr);
    s->vscroll.hwnd = CreateWindowExW(0, L"Scrollbar", nullptr, WS_CHILD | SBS_VERT, 0, 0, 10, 10, hwnd,
                                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(TBL_ID_VSCROLL)), instance, nullptr);
    TBL_MakeMemoryDC(s);
    s->update = TUPD_ALL;
    return s;
}

void TBL_Destroy(TableState* s) {
    if (s->editFont) DeleteObject(s->editFont);
    // Frees the strings and blobs through the column types; what is left in each row is its bare
    // array, freed in the next step.
    if (s->columnCount) TBL_DeleteColumns(s, 0, s->columnCount);
    for (TableRowCells& rc : s->cells) std::free(rc.cells);
    // The DC goes before the bitmap, because a bitmap still selected into a DC cannot be deleted.
    if (s->memDC) DeleteDC(s->memDC);
    if (s->memBitmap) DeleteObject(s->memBitmap);
    delete s;
}

// Replaces the off-screen DC and bitmap with a pair that fits the current rect. The old picture is
// lost, so the callers mark TUPD_ALL afterwards.
void TBL_MakeMemoryDC(TableState* s) {
    if (s->memDC) DeleteDC(s->memDC);
    if (s->memBitmap) DeleteObject(s->memBitmap);
    HDC windowDC = GetDC(s->hwnd);
    s->memDC = CreateCompatibleDC(windowDC);
    // The bitmap is made compatible with the window DC: a new memory DC holds a monochrome bitmap,
    // and one made to match it would have no colours. The minimum of 1 covers a window with no
    // width or height.
    s->memBitmap = s->memDC ? CreateCompatibleBitmap(windowDC, std::max<LONG>(1, s->rect.right - s->rect.left),
                                                     std::max<LONG>(1, s->rect.bottom - s->rect.top))
                            : nullptr;
    ReleaseDC(s->hwnd, windowDC);
}

LRESULT CALLBACK TBL_WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CREATE) {
        TableState* s = TBL_Create(hwnd, reinterpret_cast<const CREATESTRUCTW*>(lParam));
        if (!s) return -1;
        VSL_SetState(hwnd, s);
        return 0;
    }
    TableState* s = VSL_GetState<TableState>(hwnd);
    if (IsModelMessage(msg)) {
        // Model messages need a state, so one that comes before WM_CREATE or after WM_DESTROY gets
        // an error, not a default answer.
        if (!s) return ERROR_INVALID_HANDLE;
        bool handled = false;
        LRESULT r = ModelMessage(s, msg, wParam, lParam, &handled);
        if (handled) return r;
    }
    switch (msg) {
        case WM_DESTROY:
            if (s) TBL_Destroy(s);
            VSL_SetState(hwnd, nullptr);
            return 0;
        case WM_SIZE:
            if (!s) return 0;
            s->rect.right = s->rect.left + LOWORD(lParam);
            s->rect.bottom = s->rect.top + HIWORD(lParam);
            TBL_MakeMemoryDC(s);
            s->update |= TUPD_ALL;
            return 0;
        case WM_SETTEXT:
            // Updates the title that the table keeps, then goes on to DefWindowProcW for the
            // window's own text. SetProp ignores a null text.
            if (s) SetProp(s, VSLP_TABLE_TITLE, lParam);
            break;
        case WM_PAINT:
            if (s) {
                TBL_OnPaint(s);
            } else {
                // Even with nothing to draw the region must be validated, or Windows would keep
                // sending WM_PAINT.
                PAINTSTRUCT ps;
                BeginPaint(hwnd, &ps);
                EndPaint(hwnd, &ps);
            }
            return 0;
        // Claims the background as erased, so Windows does not fill the window before TBL_OnPaint
        // draws it.
        case WM_ERASEBKGND: return 1;
        case WM_CLOSE: DestroyWindow(hwnd); return 0;
        case WM_ENABLE:
            if (!s) return 0;
            s->disabled = !wParam;
            // The scroll bars are windows of their own, so the table's enabled state has to be
            // passed on to them.
            EnableWindow(s->hscroll.hwnd, static_cast<BOOL>(wParam));
            EnableWindow(s->vscroll.hwnd, static_cast<BOOL>(wParam));
            s->update |= TUPD_ALL;
            TBL_Invalidate(s);
            return 0;
        case WM_DRAWITEM:
            if (wParam == TBL_ID_LIST) TBL_DrawListItem(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
            break;
        default:
            // Only messages without a case above get this far, so TBL_InputMessage does not see
            // WM_SIZE or WM_ENABLE. What it does not handle goes to DefWindowProcW.
            if (s) {
                bool handled = false;
                LRESULT r = TBL_InputMessage(s, msg, wParam, lParam, &handled);
                if (handled) return r;
            }
            break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

ATOM TBL_RegisterClass(HINSTANCE instance) { return VSL_RegisterClass(instance, L"VslTableClass", TBL_WndProc); }
