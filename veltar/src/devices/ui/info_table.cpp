// Info tables of the settings pages: a DPK_INFO block shown row by row in a
// table control whose columns follow the block's table descriptor. Blocks
// have the device's layout (little-endian numbers, UTF-16LE texts), so every
// cell is read and written field by field.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "devices/property_values.h"
#include "devices/ui/settings_pages.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_ctl.h"
#include "vistrel_dll/src/vistrel_table.h"

namespace {

// Placeholder rows of a new table; DUI_ShowInfoTable replaces them with the rows of the block.
constexpr int kInitialRows = 20;
// Marks a column whose value list this module allocated (column user word).
constexpr uint32_t kOwnListTag = 0x4C495544u;

// A value list, its items and a copy of its texts in one allocation.
TableValueList* MakeList(const wchar_t* values) {
    // The values are texts laid end to end, closed by an empty one: "a", "bc" gives count 2 and
    // chars 5, terminators included. The first pass only measures, so that header, items and texts
    // fit one calloc and a single free releases them all.
    size_t chars = 0, count = 0;
    for (const wchar_t* p = values; *p; p += std::wcslen(p) + 1, ++count) chars += std::wcslen(p) + 1;
    const size_t head = sizeof(TableValueList) + count * sizeof(TableListItem);
    auto* block = static_cast<unsigned char*>(std::calloc(1, head + (chars + 1) * sizeof(wchar_t)));
    if (!block) return nullptr;
    auto* list = reinterpret_cast<TableValueList*>(block);
    auto* items = reinterpret_cast<TableListItem*>(block + sizeof(TableValueList));
    auto* text = reinterpret_cast<wchar_t*>(block + head);
    list->count = static_cast<uint32_t>(count);
    list->items = items;
    size_t k = 0;
    for (const wchar_t* p = values; *p; p += std::wcslen(p) + 1, ++k) {
        std::wcscpy(text, p);
        // The value of an item is its position in the list, which is also the number the block's
        // cell stores.
        items[k].value.v.i = static_cast<int32_t>(k);
        items[k].text = text;
        text += std::wcslen(p) + 1;
    }
    return list;
}

// For a column of 8 bytes or more the divisor is itself the number of decimals, held to 0 to 20.
// For a narrower one it is a scale, from which the decimals are derived; 0 and 1 mean unscaled
// whole numbers.
int Decimals(const InfoTableColumn& col) {
    if (col.size >= 8) return col.divisor < 0 ? 0 : (col.divisor > 20 ? 20 : col.divisor);
    return col.divisor >= 2 ? DEV_DivisorDecimals(col.divisor) : 0;
}

// Builds the number byte by byte, so neither the alignment of the cell nor the host's byte order
// matters. The bytes FE FF give 0xFFFE, and filling the bits from 16 upwards makes that -2. Eight
// bytes skip the fill, since a shift by 64 is undefined.
int64_t ReadLE(const unsigned char* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    // Cells narrower than 8 bytes hold signed numbers.
    if (n < 8 && n > 0 && (p[n - 1] & 0x80)) v |= ~0ull << (8 * n);
    return static_cast<int64_t>(v);
}

// Stores the low n bytes of v, lowest first; higher bytes are dropped, so negative numbers pass
// through as two's complement.
void WriteLE(unsigned char* p, size_t n, uint64_t v) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

// The bits are put together as an integer and then copied, because the cell may lie at an odd
// address inside the block.
double ReadDouble(const unsigned char* p) {
    const uint64_t bits = static_cast<uint64_t>(ReadLE(p, 8));
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Labels count from the descriptor's start character when it has one, else from 1: row 2 is "C"
// with the start character A, and "3" without.
void SetRowLabel(HWND t, uint32_t row, const InfoTableDesc& desc) {
    TableRowInfo ri{};
    ri.mask = TRI_HEADER;
    if (desc.rowLabel)
        PLT_swprintf(ri.header, 32, L"%c", static_cast<wchar_t>(desc.rowLabel + row));
    else
        PLT_swprintf(ri.header, 32, L"%u", row + 1);
    SendMessageW(t, VSLM_TABLE_SETROW, row, reinterpret_cast<LPARAM>(&ri));
}

// Holds a parsed descriptor for the length of a scope, so that early returns free it too. It is
// freed only when the parsing succeeded, and copying is barred because two copies would free the
// same columns twice.
struct Desc {
    InfoTableDesc d{};
    bool ok = false;
    explicit Desc(const wchar_t* text) { ok = text && DEV_ParseTableDesc(text, &d); }
    ~Desc() {
        if (ok) DEV_FreeTableDesc(&d);
    }
    Desc(const Desc&) = delete;
    Desc& operator=(const Desc&) = delete;
};

// Lets through only DPK_INFO blobs that have a descriptor text. The block itself may still be
// null, which the callers check on their own.
ParamRecord* InfoRecord(DeviceContext* dev, int index) {
    if (!dev || !dev->params || index < 0 || index >= dev->paramCount) return nullptr;
    ParamRecord* rec = &dev->params[index];
    if (rec->type != DVT_BLOB || rec->guit != DPK_INFO || !rec->guid) return nullptr;
    return rec;
}

// Both counts start at 0, so a window that does not answer the message counts as an empty table.
uint32_t TableSize(HWND t, uint32_t* columns) {
    uint32_t rows = 0, cols = 0;
    SendMessageW(t, VSLM_TABLE_GETSIZE, reinterpret_cast<WPARAM>(&rows), reinterpret_cast<LPARAM>(&cols));
    if (columns) *columns = cols;
    return rows;
}

}  // namespace

// Creates the table as a child of the page and sets up its columns from the descriptor; no cell
// values are filled in yet. The id has to be the parameter index, because DUI_ShowInfoTable and
// DUI_ReadInfoTable look the table up by it. Columns with a value list own memory that
// DEV_FreeInfoTableCells must release while the control still exists.
int DUI_CreateInfoTable(HWND page, int id, const wchar_t* caption, const wchar_t* descriptor, int width, int height,
                        int column, int row) {
    if (!page) return 0;
    Desc desc(descriptor);
    if (!desc.ok) return 0;
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    const int cw = width * DUI_CELL_W - 20;
    HWND t = CreateWindowExW(0, L"VslTableClass", caption ? caption : L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP |
                             VSLS_NOTIFY | 0x10, column * DUI_CELL_W + 18, row * DUI_CELL_H + 36, cw,
                             height * DUI_CELL_H, page, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr,
                             nullptr);
    if (!t) return 0;
    SendMessageW(t, VSLM_TABLE_SETPROP, VSLP_TABLE_BKCOLOR, static_cast<LPARAM>(GetSysColor(COLOR_BTNFACE)));
    SendMessageW(t, VSLM_TABLE_SETPROP, VSLP_TABLE_MARGIN, 0);
    SendMessageW(t, VSLM_TABLE_SETPROP, VSLP_TABLE_TITLEVISIBLE, 0);
    SendMessageW(t, VSLM_TABLE_SETPROP, VSLP_TABLE_ENTERMOVE, 1);
    SendMessageW(t, VSLM_TABLE_SETPROP, VSLP_TABLE_EMPHASIZE, 1);
    SendMessageW(t, VSLM_TABLE_CLEAR, 0, 0);
    const InfoTableDesc& d = desc.d;
    SendMessageW(t, VSLM_TABLE_INSERTCOLS, 0, static_cast<LPARAM>(d.columnCount));
    SendMessageW(t, VSLM_TABLE_INSERTROWS, 0, kInitialRows);
    const int lines = d.headerLines < 1 ? 1 : d.headerLines;
    TableColHeaderInfo ch{};
    ch.mask = THI_VISIBLE | THI_FLAGS | THI_SIZE;
    ch.visible = 1;
    ch.flags = THF_OWNTEXT;
    ch.height = static_cast<uint32_t>(lines * 16);
    SendMessageW(t, VSLM_TABLE_SETCOLHDR, 0, reinterpret_cast<LPARAM>(&ch));
    TableRowHeaderInfo rh{};
    rh.mask = THI_SIZE | THI_FONT | THI_FLAGS | THI_VISIBLE;
    rh.visible = 1;
    rh.flags = THF_OWNTEXT;
    rh.width = 30;
    rh.font.weight = 400;
    SendMessageW(t, VSLM_TABLE_SETROWHDR, 0, reinterpret_cast<LPARAM>(&rh));
    for (uint32_t r = 0; r < kInitialRows; ++r) SetRowLabel(t, r, d);
    // The columns share the width less 48 pixels, which covers the 30 of the row header.
    const int room = cw - 48;
    // Used when the descriptor gives no widths: the room is divided by the column count or by the
    // row's 8-byte units, whichever is larger. With rows of 32 bytes and 3 columns the share is 4,
    // so a 16-byte column gets two quarters and a 4-byte column one.
    const uint32_t perRow = d.rowSize / 8;
    const uint32_t share = d.columnCount > perRow ? d.columnCount : perRow;
    for (uint32_t c = 0; c < d.columnCount; ++c) {
        const InfoTableColumn& col = d.columns[c];
        TableColumnInfo ci{};
        ci.mask = TCI_HEADER | TCI_WIDTH | TCI_VALUESPEC | TCI_VISIBLE;
        // The unit is cut to 6 characters and goes on a line of its own when the header has at
        // least two lines.
        if (col.unit[0])
            PLT_swprintf(ci.header, 128, L"%s%c[%.*s]", col.name, lines >= 2 ? L'\n' : L' ', 6, col.unit);
        else
            PLT_swprintf(ci.header, 128, L"%s", col.name);
        // With descriptor widths a column gets its part of the sum: width 10 of 40 in a room of
        // 400 makes 100 pixels. The result is raised to at least 1.
        int w = d.widthSum > 0 ? col.width * room / d.widthSum
                               : (col.size / 8 > 1 ? col.size / 8 : 1) * room / static_cast<int>(share ? share : 1);
        ci.width = static_cast<uint32_t>(w < 1 ? 1 : w);
        ci.visible = col.hidden ? 0 : 1;
        if (col.values) {
            if (TableValueList* list = MakeList(col.values)) {
                ci.mask |= TCI_USERVALUE;
                // The tag is what later tells a list allocated here from one that belongs to
                // somebody else.
                ci.userValue = kOwnListTag;
                ci.spec.type = TCT_INT;
                ci.spec.display = TDK_LIST;
                ci.spec.list = list;
            }
        } else if (DEV_IsTextColumn(&col)) {
            ci.spec.type = TCT_STRING;
        } else {
            ci.spec.type = TCT_DOUBLE;
            ci.spec.align = TAL_RIGHT;
            ci.spec.format = static_cast<uint8_t>(Decimals(col) & TFMT_PRECISION);
        }
        SendMessageW(t, VSLM_TABLE_SETCOL, c, reinterpret_cast<LPARAM>(&ci));
    }
    return 1;
}

// Rebuilds the table from the record's block: the old rows go, one row is inserted for each whole
// row of the block, and each cell is decoded by its column's kind. Returns 0 without touching the
// table when the record, control, block or descriptor is unusable.
int DUI_ShowInfoTable(HWND page, int index, DeviceContext* dev) {
    const ParamRecord* rec = InfoRecord(dev, index);
    HWND t = page ? GetDlgItem(page, index) : nullptr;
    if (!rec || !t || !rec->val.blob.data) return 0;
    Desc desc(rec->guid);
    if (!desc.ok || desc.d.rowSize == 0) return 0;
    const InfoTableDesc& d = desc.d;
    const auto* block = static_cast<const unsigned char*>(rec->val.blob.data);
    // An incomplete row at the end is left out: 70 bytes with rows of 32 give 2 rows. The row size
    // was checked for 0 above.
    const uint32_t rows = rec->val.blob.len / d.rowSize;
    const uint32_t shown = TableSize(t, nullptr);
    if (shown) SendMessageW(t, VSLM_TABLE_DELETEROWS, 0, static_cast<LPARAM>(shown));
    if (rows) SendMessageW(t, VSLM_TABLE_INSERTROWS, 0, static_cast<LPARAM>(rows));
    for (uint32_t r = 0; r < rows; ++r) {
        SetRowLabel(t, r, d);
        uint32_t offset = 0;
        for (uint32_t c = 0; c < d.columnCount; ++c) {
            const InfoTableColumn& col = d.columns[c];
            const unsigned char* cell = block + r * d.rowSize + offset;
            // The offset advances for hidden columns as well, since their bytes are still part of
            // the row.
            offset += static_cast<uint32_t>(col.size);
            TableCellPos pos{c, r};
            TableCell value{};
            // Declared outside the branches because the cell value points into it until
            // VSLM_TABLE_SETCELL has been sent.
            std::wstring text;
            if (col.values) {
                value.value.v.i = static_cast<int32_t>(ReadLE(cell, col.size < 4 ? col.size : 4));
            } else if (DEV_IsTextColumn(&col)) {
                std::vector<wchar_t> buf(static_cast<size_t>(col.size) + 4);
                DEV_FormatInfoCell(buf.data(), static_cast<int>(buf.size()), &col, cell);
                text = buf.data();
                value.value.data = const_cast<wchar_t*>(text.c_str());
            } else if (col.size >= 8) {
                value.value.v.d = ReadDouble(cell);
            } else {
                double v = static_cast<double>(ReadLE(cell, col.size < 4 ? static_cast<size_t>(col.size) : 4));
                // A raw 1234 with divisor 100 is shown as 12.34.
                if (col.divisor >= 2) v /= col.divisor;
                value.value.v.d = v;
            }
            SendMessageW(t, VSLM_TABLE_SETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&value));
        }
    }
    SendMessageW(t, VSLM_TABLE_REDRAW, 0, 0);
    return 1;
}

// The reverse of DUI_ShowInfoTable: writes the table's cells back into the record's block in
// place. The block keeps its length, and rows that the table does not have keep their bytes.
int DUI_ReadInfoTable(HWND page, int index, DeviceContext* dev) {
    ParamRecord* rec = InfoRecord(dev, index);
    HWND t = page ? GetDlgItem(page, index) : nullptr;
    if (!rec || !t || !rec->val.blob.data) return 0;
    Desc desc(rec->guid);
    if (!desc.ok || desc.d.rowSize == 0) return 0;
    const InfoTableDesc& d = desc.d;
    auto* block = static_cast<unsigned char*>(rec->val.blob.data);
    uint32_t columns = 0;
    uint32_t rows = TableSize(t, &columns);
    // The table may have more rows or columns than the block and its descriptor; both counts are
    // cut so that no write goes past the block's end.
    if (rows > rec->val.blob.len / d.rowSize) rows = rec->val.blob.len / d.rowSize;
    if (columns > d.columnCount) columns = d.columnCount;
    for (uint32_t r = 0; r < rows; ++r) {
        uint32_t offset = 0;
        for (uint32_t c = 0; c < columns; ++c) {
            const InfoTableColumn& col = d.columns[c];
            unsigned char* cell = block + r * d.rowSize + offset;
            offset += static_cast<uint32_t>(col.size);
            TableCellPos pos{c, r};
            TableCell value{};
            SendMessageW(t, VSLM_TABLE_GETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&value));
            const size_t size = static_cast<size_t>(col.size);
            if (col.values) {
                WriteLE(cell, size < 4 ? size : 4, static_cast<uint32_t>(value.value.v.i));
            } else if (DEV_IsTextColumn(&col)) {
                // size / 2 - 1 characters as UTF-16LE and a terminator; the
                // rest of the cell cleared.
                std::memset(cell, 0, size);
                const auto* text = static_cast<const wchar_t*>(value.value.data);
                size_t units = 0;
                // One unit is kept back for the terminator, which the clearing above has already
                // written: a cell of 10 bytes takes 4 units.
                const size_t room = size / 2 ? size / 2 - 1 : 0;
                for (const wchar_t* p = text; p && *p && units < room; ++p) {
                    uint32_t ch = static_cast<uint32_t>(*p);
                    if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) ch = 0xFFFD;
                    if (ch >= 0x10000) {
                        // A surrogate pair is never split: with a single unit left the text ends
                        // here. U+1F600 becomes D83D DE00.
                        if (units + 2 > room) break;
                        ch -= 0x10000;
                        WriteLE(cell + 2 * units++, 2, 0xD800 + (ch >> 10));
                        WriteLE(cell + 2 * units++, 2, 0xDC00 + (ch & 0x3FF));
                    } else {
                        WriteLE(cell + 2 * units++, 2, ch);
                    }
                }
            } else if (size >= 8) {
                uint64_t bits;
                std::memcpy(&bits, &value.value.v.d, sizeof bits);
                WriteLE(cell, 8, bits);
            } else {
                const double v = col.divisor >= 2 ? value.value.v.d * col.divisor : value.value.v.d;
                // The clip keeps the cast within int64_t, whose limit is about 9.22e18; NaN and
                // infinities are stored as 0.
                const double clipped = std::isfinite(v) ? (v > 9.2e18 ? 9.2e18 : (v < -9.2e18 ? -9.2e18 : v)) : 0.0;
                WriteLE(cell, size < 4 ? size : 4, static_cast<uint64_t>(static_cast<int64_t>(std::trunc(clipped))));
            }
        }
    }
    return 1;
}

// Reads the column's present settings first, so that its type, alignment and format survive when
// the value specification is written back with the new limits. The limits are doubles in the unit
// shown in the table.
int DUI_SetTableColumnRange(HWND page, int controlId, int column, double minimum, double maximum) {
    HWND t = page ? GetDlgItem(page, controlId) : nullptr;
    if (!t || column < 0) return 0;
    TableColumnInfo ci{};
    if (SendMessageW(t, VSLM_TABLE_GETCOL, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&ci)) != 0) return 0;
    // Restricting the mask to the value specification leaves header, width and visibility as they
    // are.
    ci.mask = TCI_VALUESPEC;
    ci.spec.flags |= TVF_MIN | TVF_MAX;
    ci.spec.min.v.d = minimum;
    ci.spec.max.v.d = maximum;
    SendMessageW(t, VSLM_TABLE_SETCOL, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&ci));
    SendMessageW(t, VSLM_TABLE_REDRAW, 0, 0);
    return 1;
}

// Frees the value lists that DUI_CreateInfoTable attached. It must run before the control is
// destroyed, because the pointers are kept nowhere else. A missing table counts as done, and a
// second call finds no tags and frees nothing.
int DEV_FreeInfoTableCells(HWND page, int controlId) {
    HWND t = page ? GetDlgItem(page, controlId) : nullptr;
    if (!t) return 1;
    uint32_t columns = 0;
    TableSize(t, &columns);
    for (uint32_t c = 0; c < columns; ++c) {
        TableColumnInfo ci{};
        SendMessageW(t, VSLM_TABLE_GETCOL, c, reinterpret_cast<LPARAM>(&ci));
        if (ci.userValue != kOwnListTag || !ci.spec.list) continue;
        auto* list = const_cast<void*>(ci.spec.list);
        ci.mask = TCI_VALUESPEC | TCI_USERVALUE;
        ci.userValue = 0;
        ci.spec.list = nullptr;
        ci.spec.display = TDK_TEXT;
        // The column lets go of the list before it is freed, so the table never holds a pointer to
        // released memory.
        SendMessageW(t, VSLM_TABLE_SETCOL, c, reinterpret_cast<LPARAM>(&ci));
        std::free(list);
    }
    return 1;
}

int DUI_FreeInfoTableLists(HWND page, int controlId) { return DEV_FreeInfoTableCells(page, controlId); }
