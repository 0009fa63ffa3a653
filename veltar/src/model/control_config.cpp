/*
 * Holds a control configuration in memory (a time table, input and output bindings, a fraction
 * table and an optional module) and carries it to and from XML, a text export and curve points.
 * Each row owns a cell array that is either null or has one 64-bit cell per column, in column
 * order; the column's vartype decides how the bits are read. The edit functions keep columns and
 * cell arrays in step. Loading clears the record, initialises it, inserts the columns and only
 * then the rows, because a row's cells are sized and parsed by the columns. Saving builds the
 * whole element tree before the file is written.
 */
#include "model/control_config.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "devices/device_log.h"
#include "foundation/arrays.h"
#include "foundation/numbers.h"
#include "foundation/str_util.h"
#include "foundation/xml.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

namespace {

const char* Enc(const char* encoding) { return encoding ? encoding : "UTF-8"; }

uint32_t Lo(uint64_t cell) { return static_cast<uint32_t>(cell & 0xFFFFFFFFu); }

// Joins two halves into one cell: lo 5 and hi 1 give 0x100000005. Lo takes the lower half back
// out.
uint64_t MakeCell(uint32_t lo, uint32_t hi) { return (static_cast<uint64_t>(hi) << 32) | lo; }

// Copies the bits instead of converting the number, so a double stored in a cell comes back
// exactly. DoubleCell is the inverse.
double CellDouble(uint64_t cell) {
    double d;
    std::memcpy(&d, &cell, sizeof d);
    return d;
}

uint64_t DoubleCell(double d) {
    uint64_t c;
    std::memcpy(&c, &d, sizeof c);
    return c;
}

// The cell arrays go first because their pointers live in the row block. Null and zero are left
// behind, so a second call finds nothing to free.
void FreeRows(ControlConfig* c) {
    if (c->rows)
        for (uint32_t r = 0; r < c->rowCount; ++r) std::free(c->rows[r].cells);
    std::free(c->rows);
    c->rows = nullptr;
    c->rowCount = 0;
}

// Deep copies of columns and rows into empty arrays of c.
int CopyTables(const ControlConfig* from, ControlConfig* to) {
    // The target must be empty on entry, as its old pointers are overwritten without being freed.
    // CTL_Copy clears it first.
    if (from->columnCount && from->columns) {
        to->columns = static_cast<TableColumn*>(std::malloc(sizeof(TableColumn) * from->columnCount));
        if (!to->columns) return ERROR_OUTOFMEMORY;
        std::memcpy(to->columns, from->columns, sizeof(TableColumn) * from->columnCount);
        // The count is set only once the array exists, so a failed allocation leaves the target
        // with no columns claimed.
        to->columnCount = from->columnCount;
    }
    if (from->rowCount && from->rows) {
        to->rows = static_cast<TableRow*>(std::calloc(from->rowCount, sizeof(TableRow)));
        if (!to->rows) return ERROR_OUTOFMEMORY;
        for (uint32_t r = 0; r < from->rowCount; ++r) {
            // The plain assignment also copies the source's cells pointer. It is nulled at once,
            // because two rows owning one block would free it twice.
            to->rows[r] = from->rows[r];
            to->rows[r].cells = nullptr;
            // The target's column count is used, so a source without a column array gives rows
            // with null cells.
            if (from->rows[r].cells && to->columnCount) {
                auto* cells = static_cast<uint64_t*>(std::malloc(sizeof(uint64_t) * to->columnCount));
                if (!cells) {
                    // Only the rows before r are complete. With this count FreeRows can still
                    // release their cells and the row block itself.
                    to->rowCount = r;
                    return ERROR_OUTOFMEMORY;
                }
                std::memcpy(cells, from->rows[r].cells, sizeof(uint64_t) * to->columnCount);
                to->rows[r].cells = cells;
            }
            to->rowCount = r + 1;
        }
    }
    return ERROR_SUCCESS;
}

// The description is compared only up to its field length and stops at the terminator, so leftover
// characters behind it do not count as a difference.
bool ColumnsDiffer(const TableColumn& a, const TableColumn& b) {
    return std::wcsncmp(a.descr, b.descr, CTL_DESCR_LEN) != 0 || a.children != b.children || a.didx != b.didx ||
           a.fidx != b.fidx || a.varsize != b.varsize || a.vartype != b.vartype || a.varmode != b.varmode ||
           a.varhidden != b.varhidden || a.varprec != b.varprec;
}

bool BindingsDiffer(const IoBinding& a, const IoBinding& b) {
    return a.enable != b.enable || a.didx != b.didx || a.fidx != b.fidx || a.varsize != b.varsize ||
           a.vartype != b.vartype;
}

// ---- XML writing ------------------------------------------------------------------------

// Adds elements and attributes until the first error, which it keeps.
class Builder {
public:
    // The encoding pointer is kept, not copied, so the string must outlive the builder.
    explicit Builder(const char* enc) : enc_(enc) {}
    int error() const { return error_; }

    // Returns null after an error, now or earlier. Since Attr and AttrW ignore a null element,
    // callers can write a run of attributes unchecked, but must test the result before using its
    // children.
    XmlElement* Add(XmlElementList* list, const char* name, const char* text = nullptr) {
        if (error_) return nullptr;
        XmlElement* el = nullptr;
        error_ = XML_AddElement(enc_, list, &el, name, text);
        return error_ ? nullptr : el;
    }
    XmlElement* AddW(XmlElementList* list, const char* name, const wchar_t* text) {
        if (error_) return nullptr;
        XmlElement* el = nullptr;
        error_ = XML_AddElementW(enc_, list, &el, name, text);
        return error_ ? nullptr : el;
    }
    void Attr(XmlElement* el, const char* name, const char* value) {
        if (error_ || !el) return;
        error_ = XML_AddAttr(enc_, &el->attrs, name, value);
    }
    void AttrW(XmlElement* el, const char* name, const wchar_t* value) {
        if (error_ || !el) return;
        error_ = XML_AddAttrW(enc_, &el->attrs, name, value);
    }
    // Takes in an error from a call made outside the builder. An earlier error wins, so the caller
    // sees the first cause.
    void Fail(int code) {
        if (!error_) error_ = code;
    }

private:
    const char* enc_;
    int error_ = 0;
};

// The format strings follow Windows rules (%I64d, and %lu for a 32-bit value), which the standard
// printf of a platform with 64-bit long would read differently.
std::string Fmt(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string s = PLT_VFormatA(format, args);
    va_end(args);
    return s;
}

// "%g" as the file has always held it; when "%g" would not read back the
// same value, enough digits that it does, so a saved table keeps its values.
std::string FormatDouble(double v) {
    char buf[64];
    UTL_SprintfDotA(buf, sizeof buf, "%g", v);
    // 0.5 is written as "0.5" and reads back equal, so it stays short. 1234567.5 becomes
    // "1.23457e+06", which reads back as another number and goes on to the longer formats.
    // Infinities and NaN leave here too, since a NaN never equals itself and more digits cannot
    // help.
    if (!std::isfinite(v) || static_cast<double>(UTL_ParseDoubleA(buf, '.')) == v) return buf;
    for (const char* format : {"%.15g", "%.16g"}) {
        UTL_SprintfDotA(buf, sizeof buf, format, v);
        if (static_cast<double>(UTL_ParseDoubleA(buf, '.')) == v) return buf;
    }
    // Seventeen significant digits are enough to identify any double, so this last form needs no
    // check.
    UTL_SprintfDotA(buf, sizeof buf, "%.17g", v);
    return buf;
}

const char* Bool(bool on) { return on ? "True" : "False"; }

// Types 3, 4 and 5 use all 64 bits, the others only the lower 32. ParseCell must accept what is
// written here: type 6 turns 255 into "000000FF", which it reads back as hexadecimal.
std::string FormatCell(uint32_t type, uint64_t cell) {
    switch (type) {
        case 0: return Bool(Lo(cell) != 0);
        case 1: return Fmt("%d", static_cast<int32_t>(Lo(cell)));
        case 3: return FormatDouble(CellDouble(cell));
        case 4: return Fmt("%I64d", static_cast<int64_t>(cell));
        case 5: return Fmt("%I64u", cell);
        case 6: return Fmt("%08X", Lo(cell));
        default: return Fmt("%u", Lo(cell));
    }
}

// The index is written as the element's text, and ReadBindings places the binding by that text,
// not by its position in the list.
void WriteBinding(Builder& b, XmlElementList* list, const char* name, int index, const IoBinding& io) {
    XmlElement* el = b.Add(list, name, Fmt("%ld", static_cast<int32_t>(index)).c_str());
    b.Attr(el, "enable", Bool(io.enable != 0));
    b.Attr(el, "didx", Fmt("%lu", io.didx).c_str());
    b.Attr(el, "fidx", Fmt("%lu", io.fidx).c_str());
    b.Attr(el, "varsize", Fmt("%lu", io.varsize).c_str());
    b.Attr(el, "vartype", Fmt("%u", io.vartype).c_str());
}

// ---- XML reading ------------------------------------------------------------------------

// The text of an element or attribute as narrow ASCII; empty when absent.
std::string Text(const char* enc, XmlElement* el) {
    char* text = nullptr;
    // Any result but 1 counts as absent. The buffer is released on this path as well, and free
    // accepts null.
    if (!el || XML_DupText(enc, el, &text) != 1 || !text) {
        std::free(text);
        return {};
    }
    std::string s(text);
    std::free(text);
    return s;
}

// On false, out keeps its earlier content, so callers must look at the result before they use the
// string.
bool AttrText(const char* enc, XmlElement* el, const char* name, std::string& out) {
    XmlAttribute* a = el ? XML_FindAttr(el, name) : nullptr;
    char* text = nullptr;
    if (!a || XML_DupAttrValue(enc, a, &text) != 1 || !text) {
        std::free(text);
        return false;
    }
    out = text;
    std::free(text);
    return true;
}

// Decimal text into 32 bits; "-1" and "4294967295" both give 0xFFFFFFFF.
uint32_t ParseU32(const std::string& s) {
    // Parsing stops at the first character that is no digit, so "12abc" gives 12 and text without
    // a number gives 0. Reading in 64 bits before cutting to 32 keeps the whole unsigned range.
    return static_cast<uint32_t>(static_cast<uint64_t>(std::strtoll(s.c_str(), nullptr, 10)));
}

// A missing attribute gives 0 and cannot be told from a written "0".
uint32_t AttrU32(const char* enc, XmlElement* el, const char* name) {
    std::string s;
    return AttrText(enc, el, name, s) ? ParseU32(s) : 0;
}

double ParseDouble(const std::string& s) { return static_cast<double>(UTL_ParseDoubleA(s.c_str(), '.')); }

// The inverse of FormatCell, so both must treat a type alike. For type 1, "-5" becomes 0xFFFFFFFB
// in the lower half with a zero upper half, which FormatCell turns back into -5.
uint64_t ParseCell(uint32_t type, const std::string& s) {
    switch (type) {
        // Only the exact word "True" sets the cell; "true" or "1" reads as false.
        case 0: return s == "True" ? 1u : 0u;
        case 3: return DoubleCell(ParseDouble(s));
        case 4: return static_cast<uint64_t>(std::strtoll(s.c_str(), nullptr, 10));
        // Written as unsigned, so read as unsigned: values of 2^63 and more
        // would otherwise come back as the largest signed value.
        case 5: return std::strtoull(s.c_str(), nullptr, 10);
        case 6: return UTL_ParseHexA(s.c_str());
        default: return ParseU32(s);
    }
}

// Bindings the file does not mention keep the values they had, which are the zeros of CTL_Init
// when CTL_ReadXml calls this. If an index occurs twice, the later element wins.
void ReadBindings(const char* enc, XmlElement* parent, const char* listName, const char* itemName, IoBinding* io) {
    XmlElement* list = XML_FindChild(parent, listName);
    if (!list) return;
    int examined = 0;
    // Skipped elements count towards the limit as well, so at most CTL_IO_COUNT elements are
    // looked at, however long the list is.
    for (XmlElement* el = XML_FindChild(list, itemName); el && examined < CTL_IO_COUNT;
         el = XML_FindNextSibling(el, itemName), ++examined) {
        const std::string t = Text(enc, el);
        if (t.empty() || !UTL_IsIntegerTextA(t.c_str())) continue;
        const long long index = std::strtoll(t.c_str(), nullptr, 10);
        // The index comes from the file and addresses a fixed array, so it must be checked before
        // the array is touched.
        if (index < 0 || index >= CTL_IO_COUNT) continue;
        IoBinding& b = io[index];
        std::string e;
        b.enable = AttrText(enc, el, "enable", e) && e == "True" ? 1 : 0;
        b.didx = AttrU32(enc, el, "didx");
        b.fidx = AttrU32(enc, el, "fidx");
        b.varsize = AttrU32(enc, el, "varsize");
        b.vartype = AttrU32(enc, el, "vartype");
    }
}

std::string& CommentText() {
    // Built at the first call and kept for the life of the program, so the pointer CTL_XmlComment
    // hands out stays valid as long as this string is not changed.
    static std::string text = std::string("Control configuration file created by ") + DEV_GetProgramNameA() + " v" +
                              DEV_GetProgramVersionA();
    return text;
}

}  // namespace

// ---- Record ----------------------------------------------------------------------------------

int CTL_Init(ControlConfig* config) {
    // Init overwrites whatever the record holds without freeing it. A record already in use must
    // go through CTL_Clear first, as CTL_ReadXml does.
    if (!config) return ERROR_INVALID_HANDLE;
    // Kill-synchronous multimedia timers are always available here, so the
    // system-version test that chose the timer flags has nothing to record.
    std::memset(config, 0, sizeof *config);
    // Row 0 is a real row, so the zeroed memory alone would point at the first row instead of at
    // none.
    config->currentRow = -1;
    return FRC_Init(&config->fraction);
}

// Releases the time table in every case, and the fraction table and module only when keepRest is
// 0. The input and output bindings are not touched in either mode; CTL_Init zeroes them.
int CTL_Clear(ControlConfig* config, int keepRest) {
    if (!config) return ERROR_INVALID_HANDLE;
    std::free(config->columns);
    config->columns = nullptr;
    config->columnCount = 0;
    FreeRows(config);
    if (!keepRest) {
        FRC_Free(&config->fraction);
        CMOD_Free(&config->module);
    }
    return ERROR_SUCCESS;
}

// With tablesOnly the target keeps its own module and takes the time table, the bindings and the
// fraction values. Otherwise the fraction table, the module and lastModuleCall are copied too.
int CTL_Copy(const ControlConfig* from, ControlConfig* to, int tablesOnly) {
    if (!from || !to) return ERROR_INVALID_HANDLE;
    // Clearing the target would destroy the source if both were the same record.
    if (from == to) return ERROR_SUCCESS;
    CTL_Clear(to, tablesOnly);
    // A failure here does not stop the copy: the other parts are still taken over and the first
    // error is returned. The target may then hold only part of the table.
    int rc = CopyTables(from, to);
    std::memcpy(to->inputs, from->inputs, sizeof to->inputs);
    std::memcpy(to->outputs, from->outputs, sizeof to->outputs);
    int frc;
    if (tablesOnly) {
        frc = FRC_CopyValues(&from->fraction, &to->fraction);
    } else {
        frc = FRC_Copy(&from->fraction, &to->fraction);
        const int mod = CMOD_Copy(from->module, &to->module);
        // The module's error is recorded before the fraction's, so it is the one reported when
        // both fail.
        if (rc == ERROR_SUCCESS && mod != ERROR_SUCCESS) rc = mod;
        to->lastModuleCall = from->lastModuleCall;
    }
    if (rc == ERROR_SUCCESS && frc != ERROR_SUCCESS) rc = frc;
    return rc;
}

// Returns 1 at the first difference. A null record compares as not different.
int CTL_Differ(const ControlConfig* a, const ControlConfig* b) {
    if (!a || !b) return 0;
    if (a->columnCount != b->columnCount || a->rowCount != b->rowCount) return 1;
    // The negations compare only whether the arrays are present, not their addresses. After this,
    // testing a's array is enough for both records.
    if (!a->columns != !b->columns || !a->rows != !b->rows) return 1;
    if (a->columns)
        for (uint32_t i = 0; i < a->columnCount; ++i)
            if (ColumnsDiffer(a->columns[i], b->columns[i])) return 1;
    if (a->rows) {
        for (uint32_t r = 0; r < a->rowCount; ++r) {
            const TableRow& x = a->rows[r];
            const TableRow& y = b->rows[r];
            // The effective time etime is left out of the comparison; the XML does not hold it
            // either.
            if (x.kind != y.kind || x.time != y.time || x.action != y.action ||
                std::wcsncmp(x.note, y.note, CTL_NOTE_LEN) != 0)
                return 1;
            if (!x.cells != !y.cells) return 1;
            // Cells are compared by their bits, whatever the column type. For doubles this means
            // that 0.0 and -0.0 differ, while two NaNs with the same bits are equal.
            if (x.cells && std::memcmp(x.cells, y.cells, sizeof(uint64_t) * a->columnCount) != 0) return 1;
        }
    }
    for (int i = 0; i < CTL_IO_COUNT; ++i)
        if (BindingsDiffer(a->inputs[i], b->inputs[i]) || BindingsDiffer(a->outputs[i], b->outputs[i])) return 1;
    if (FRC_Differ(&a->fraction, &b->fraction)) return 1;
    if (CMOD_Compare(a->module, b->module)) return 1;
    return 0;
}

// ---- Columns -----------------------------------------------------------------------------------

int CTL_InsertColumn(ControlConfig* config, uint32_t index, const TableColumn* column) {
    // The column passed in must not lie in this record's own column array, because the array may
    // move before the column is copied.
    if (!config || !column) return ERROR_INVALID_HANDLE;
    const uint32_t n = config->columnCount;
    if (n >= 0xFFFFu) return ERROR_OUTOFMEMORY;  // the table editor and the file count columns in 16 bits
    // Any index past the end appends. CTL_ReadTimeTable relies on this when it passes 0xFFFFFFFF
    // for a column without a number.
    if (index > n) index = n;
    // Every array is grown before anything moves, so a failure leaves the
    // table as it was (rows grown so far merely keep a larger block).
    if (config->rows) {
        for (uint32_t r = 0; r < config->rowCount; ++r) {
            auto* cells = static_cast<uint64_t*>(std::realloc(config->rows[r].cells, sizeof(uint64_t) * (n + 1)));
            if (!cells) return ERROR_OUTOFMEMORY;
            // A row that had no cells got a fresh block with undefined content, so all of it is
            // zeroed, not just the new cell.
            if (!config->rows[r].cells) std::memset(cells, 0, sizeof(uint64_t) * (n + 1));
            // Stored at once because realloc may have freed the old block; a later failure must
            // not leave the row with a dead pointer.
            config->rows[r].cells = cells;
        }
    }
    auto* cols = static_cast<TableColumn*>(std::realloc(config->columns, sizeof(TableColumn) * (n + 1)));
    if (!cols) return ERROR_OUTOFMEMORY;
    config->columns = cols;
    // With three columns and index 1, columns 1 and 2 move to places 2 and 3. The ranges overlap,
    // which is why this is memmove and not memcpy.
    std::memmove(cols + index + 1, cols + index, sizeof(TableColumn) * (n - index));
    cols[index] = *column;
    cols[index].descr[CTL_DESCR_LEN - 1] = L'\0';
    if (config->rows) {
        for (uint32_t r = 0; r < config->rowCount; ++r) {
            uint64_t* cells = config->rows[r].cells;
            std::memmove(cells + index + 1, cells + index, sizeof(uint64_t) * (n - index));
            // All bits zero is the value 0 for every cell type, including 0.0 for a double.
            cells[index] = 0;
        }
    }
    config->columnCount = n + 1;
    return ERROR_SUCCESS;
}

// An index past the end removes the last column. A table without columns gives
// ERROR_INVALID_HANDLE.
int CTL_RemoveColumn(ControlConfig* config, uint32_t index) {
    if (!config || !config->columnCount || !config->columns) return ERROR_INVALID_HANDLE;
    const uint32_t n = config->columnCount;
    if (index >= n) index = n - 1;
    // The last column is freed by hand, since realloc to size 0 has no dependable result. The rows
    // stay, with time, kind and note, but with null cells.
    if (n == 1) {
        std::free(config->columns);
        config->columns = nullptr;
        config->columnCount = 0;
        if (config->rows)
            for (uint32_t r = 0; r < config->rowCount; ++r) {
                std::free(config->rows[r].cells);
                config->rows[r].cells = nullptr;
            }
        return ERROR_SUCCESS;
    }
    std::memmove(config->columns + index, config->columns + index + 1, sizeof(TableColumn) * (n - index - 1));
    // If shrinking fails, the old block remains valid and is merely larger than needed, so the
    // failure is ignored.
    if (auto* cols = static_cast<TableColumn*>(std::realloc(config->columns, sizeof(TableColumn) * (n - 1))))
        config->columns = cols;
    if (config->rows) {
        for (uint32_t r = 0; r < config->rowCount; ++r) {
            uint64_t* cells = config->rows[r].cells;
            if (!cells) continue;
            // With four columns and index 1, cells 2 and 3 move down to places 1 and 2, the same
            // shift the columns made above.
            std::memmove(cells + index, cells + index + 1, sizeof(uint64_t) * (n - index - 1));
            if (auto* c = static_cast<uint64_t*>(std::realloc(cells, sizeof(uint64_t) * (n - 1))))
                config->rows[r].cells = c;
        }
    }
    config->columnCount = n - 1;
    return ERROR_SUCCESS;
}

// Equal or out-of-range indices change nothing and still count as success.
int CTL_SwapColumns(ControlConfig* config, uint32_t i, uint32_t j) {
    if (!config) return ERROR_INVALID_HANDLE;
    if (i == j || i >= config->columnCount || j >= config->columnCount || !config->columns) return ERROR_SUCCESS;
    // Cells are matched to columns by position alone, so the rows below must make the same
    // exchange, or values would be read with another column's type.
    std::swap(config->columns[i], config->columns[j]);
    if (config->rows)
        for (uint32_t r = 0; r < config->rowCount; ++r)
            if (uint64_t* cells = config->rows[r].cells) std::swap(cells[i], cells[j]);
    return ERROR_SUCCESS;
}

// ---- Rows ----------------------------------------------------------------------------------------

int CTL_InsertRow(ControlConfig* config, uint32_t index, double time, uint32_t kind, uint32_t actionCode,
                  const wchar_t* note) {
    // The note must not point into a row of this table, because the row array may move before the
    // note is copied.
    if (!config) return ERROR_INVALID_HANDLE;
    const uint32_t n = config->rowCount;
    if (n >= 0xFFFFu) return ERROR_OUTOFMEMORY;  // the file's "RCount" and the editor count rows in 16 bits
    if (index > n) index = n;
    uint64_t* cells = nullptr;
    if (config->columnCount) {
        // Allocated before the row array is touched, so running out of memory leaves the table
        // unchanged.
        cells = static_cast<uint64_t*>(std::calloc(config->columnCount, sizeof(uint64_t)));
        if (!cells) return ERROR_OUTOFMEMORY;
        // A new row repeats the settings of the row before it until edited.
        if (index > 0 && config->rows && config->rows[index - 1].cells)
            std::memcpy(cells, config->rows[index - 1].cells, sizeof(uint64_t) * config->columnCount);
    }
    auto* rows = static_cast<TableRow*>(std::realloc(config->rows, sizeof(TableRow) * (n + 1)));
    if (!rows) {
        std::free(cells);
        return ERROR_OUTOFMEMORY;
    }
    config->rows = rows;
    std::memmove(rows + index + 1, rows + index, sizeof(TableRow) * (n - index));
    TableRow& row = rows[index];
    // After the shift this slot still holds the bytes of the row that moved up, including its
    // cells pointer, so it is wiped before it is filled.
    std::memset(&row, 0, sizeof row);
    row.kind = kind;
    row.time = time;
    row.etime = time;
    row.action = actionCode;
    UTL_CopyFieldW(row.note, CTL_NOTE_LEN, note);
    // From here on the row owns the block; FreeRows, CTL_RemoveRow or the removal of the last
    // column releases it.
    row.cells = cells;
    config->rowCount = n + 1;
    return ERROR_SUCCESS;
}

// An index past the end removes the last row. The row block is not shrunk, only freed when the
// last row goes.
int CTL_RemoveRow(ControlConfig* config, uint32_t index) {
    if (!config || !config->rowCount || !config->rows) return ERROR_INVALID_HANDLE;
    const uint32_t n = config->rowCount;
    if (index >= n) index = n - 1;
    // The cells must be freed before the move, which overwrites the only pointer to them.
    std::free(config->rows[index].cells);
    std::memmove(config->rows + index, config->rows + index + 1, sizeof(TableRow) * (n - index - 1));
    config->rowCount = n - 1;
    if (config->rowCount == 0) {
        std::free(config->rows);
        config->rows = nullptr;
    }
    return ERROR_SUCCESS;
}

// The caller supplies the bits in the form the column's vartype expects; nothing is converted
// here. A table without rows or columns ignores the call, while an index outside a filled table
// gives CTL_ERR_INDEX.
int CTL_SetCell(ControlConfig* config, uint32_t row, uint32_t column, uint32_t lo, uint32_t hi) {
    if (!config) return ERROR_INVALID_HANDLE;
    if (!config->rowCount || !config->columnCount || !config->rows) return ERROR_SUCCESS;
    if (row >= config->rowCount || column >= config->columnCount) return CTL_ERR_INDEX;
    if (!config->rows[row].cells) return ERROR_SUCCESS;
    config->rows[row].cells[column] = MakeCell(lo, hi);
    return ERROR_SUCCESS;
}

// Neither etime nor the row order follows the new time. CTL_ResetEffectiveTimes and CTL_SortRows
// do that when the caller asks for it.
int CTL_SetRowKindTime(ControlConfig* config, uint32_t row, uint32_t kind, double time) {
    if (!config) return ERROR_INVALID_HANDLE;
    if (row >= config->rowCount || !config->rows) return CTL_ERR_INDEX;
    config->rows[row].kind = kind;
    config->rows[row].time = time;
    return ERROR_SUCCESS;
}

int CTL_SetRowNote(ControlConfig* config, uint32_t row, const wchar_t* note) {
    if (!config) return ERROR_INVALID_HANDLE;
    if (row >= config->rowCount || !config->rows) return CTL_ERR_INDEX;
    UTL_CopyFieldW(config->rows[row].note, CTL_NOTE_LEN, note);
    return ERROR_SUCCESS;
}

// Sets each etime back to the programmed time, dropping whatever shift it had taken on.
int CTL_ResetEffectiveTimes(ControlConfig* config) {
    if (!config) return ERROR_INVALID_HANDLE;
    if (config->rows)
        for (uint32_t r = 0; r < config->rowCount; ++r) config->rows[r].etime = config->rows[r].time;
    return ERROR_SUCCESS;
}

// Compares instead of subtracting, because a difference such as 0.3 would be cut to 0 in the int
// result and two unequal rows would count as equal.
int CTL_CompareRowTimes(const void* a, const void* b) {
    const double x = static_cast<const TableRow*>(a)->time;
    const double y = static_cast<const TableRow*>(b)->time;
    return x > y ? 1 : (x < y ? -1 : 0);
}

// Whole rows are moved, cells pointer included, so the values stay with their row. Row indices
// held elsewhere are no longer valid afterwards.
int CTL_SortRows(ControlConfig* config) {
    if (!config) return ERROR_INVALID_HANDLE;
    if (config->rowCount < 2 || !config->rows) return ERROR_SUCCESS;
    return UTL_MergeSort(config->rows, config->rowCount, sizeof(TableRow), CTL_CompareRowTimes) == 0 ? ERROR_SUCCESS
                                                                                                     : ERROR_OUTOFMEMORY;
}

// ---- Queries -------------------------------------------------------------------------------------

uint32_t CTL_GetRowCount(const ControlConfig* config) { return config && config->rows ? config->rowCount : 0; }

uint32_t CTL_CountRowsOfKind(const ControlConfig* config, uint32_t kind) {
    if (!config || !config->rows) return 0;
    uint32_t n = 0;
    for (uint32_t r = 0; r < config->rowCount; ++r)
        if (config->rows[r].kind == kind) ++n;
    return n;
}

// Gives the first row in table order that has a time of 0 or more and is not CTLROW_QUICK, or -1.
// With times -1, 0 (quick) and 0 it returns 2.
int32_t CTL_FindInitialRow(const ControlConfig* config) {
    if (!config || !config->rows) return -1;
    for (uint32_t r = 0; r < config->rowCount; ++r)
        if (config->rows[r].time >= 0 && config->rows[r].kind != CTLROW_QUICK) return static_cast<int32_t>(r);
    return -1;
}

// Finds where a row of this time would be inserted and expects the rows in ascending time. For
// rows at 0, 1 and 2, time 1.5 gives 2, time 1 gives 1 (before the equal row) and time 5 gives 3,
// the row count.
uint32_t CTL_FindRowByTime(const ControlConfig* config, double time) {
    if (!config || !config->rows || !config->rowCount) return 0;
    // Written as a negation so that a NaN time ends here with 0 as well.
    if (!(time > config->rows[0].time)) return 0;
    for (uint32_t r = 1; r < config->rowCount; ++r)
        if (config->rows[r].time >= time) return r;
    return config->rowCount;
}

// ---- The "Control" element -------------------------------------------------------------------------

int CTL_WriteXml(const char* encoding, XmlElementList* parent, const ControlConfig* config) {
    if (!parent || !config) return ERROR_INVALID_HANDLE;
    const char* enc = Enc(encoding);
    Builder b(enc);
    XmlElement* control = b.Add(parent, "Control");
    XmlElement* table = control ? b.Add(&control->children, "TimeTable") : nullptr;
    if (table) {
        // A missing array counts as empty whatever its count says, so the written counts agree
        // with the lists that follow.
        const uint32_t nc = config->columns ? config->columnCount : 0;
        const uint32_t nr = config->rows ? config->rowCount : 0;
        // CTL_ReadTimeTable takes CCount and RCount as upper limits, so too small a number would
        // cut off columns or rows on loading.
        b.Add(&table->children, "CCount", Fmt("%ld", static_cast<int32_t>(nc)).c_str());
        b.Add(&table->children, "RCount", Fmt("%ld", static_cast<int32_t>(nr)).c_str());
        XmlElement* cols = b.Add(&table->children, "Columns");
        for (uint32_t i = 0; cols && i < nc && !b.error(); ++i) {
            const TableColumn& c = config->columns[i];
            XmlElement* el = b.Add(&cols->children, "Column", Fmt("%ld", static_cast<int32_t>(i)).c_str());
            wchar_t descr[CTL_DESCR_LEN];
            UTL_CopyTextW(descr, CTL_DESCR_LEN, c.descr);
            b.AttrW(el, "descr", descr);
            b.Attr(el, "children", Bool(c.children != 0));
            b.Attr(el, "didx", Fmt("%lu", c.didx).c_str());
            b.Attr(el, "fidx", Fmt("%lu", c.fidx).c_str());
            b.Attr(el, "varsize", Fmt("%lu", c.varsize).c_str());
            b.Attr(el, "vartype", Fmt("%u", c.vartype).c_str());
            b.Attr(el, "varmode", Fmt("%u", c.varmode).c_str());
            b.Attr(el, "varhidden", Fmt("%u", c.varhidden).c_str());
            b.Attr(el, "varprec", Fmt("%u", static_cast<unsigned>(c.varprec)).c_str());
            b.Attr(el, "param", Fmt("%lu", c.param).c_str());
        }
        XmlElement* rows = b.Add(&table->children, "Rows");
        for (uint32_t r = 0; rows && r < nr && !b.error(); ++r) {
            const TableRow& row = config->rows[r];
            XmlElement* el = b.Add(&rows->children, "Row");
            b.Attr(el, "idx", Fmt("%lu", r).c_str());
            // Add returns null on failure, and the next lines need the element's child list.
            if (!el) break;
            XmlElement* time = b.Add(&el->children, "Time", FormatDouble(row.time).c_str());
            // The row kind is stored as the "block" attribute of the time, and the reader looks
            // for it there.
            b.Attr(time, "block", Fmt("%u", row.kind).c_str());
            b.Add(&el->children, "Imsg", Fmt("%lu", row.action).c_str());
            wchar_t note[CTL_NOTE_LEN];
            UTL_CopyFieldW(note, CTL_NOTE_LEN, row.note);
            b.AddW(&el->children, "Note", note);
            if (nc) {
                // All values of a row go into one text, separated by ';'. A row with types 0, 3
                // and 6 holding 1, 2.5 and 255 gives "True;2.5;000000FF". A row without cells is
                // written as zeros, so the number of values still matches the columns.
                std::string data;
                for (uint32_t i = 0; i < nc; ++i) {
                    if (i) data += ';';
                    data += FormatCell(config->columns[i].vartype, row.cells ? row.cells[i] : 0);
                }
                b.Add(&el->children, "Data", data.c_str());
            }
        }
    }
    if (control && !b.error()) {
        // The fraction table's own trouble must not cost the rest of the section.
        FRC_WriteXml(enc, control, &config->fraction);
    }
    XmlElement* actions = control ? b.Add(&control->children, "ActionTable") : nullptr;
    if (actions) {
        XmlElement* in = b.Add(&actions->children, "Inputs");
        for (int i = 0; in && i < CTL_IO_COUNT; ++i) WriteBinding(b, &in->children, "Input", i, config->inputs[i]);
        XmlElement* out = b.Add(&actions->children, "Outputs");
        for (int i = 0; out && i < CTL_IO_COUNT; ++i) WriteBinding(b, &out->children, "Output", i, config->outputs[i]);
        XmlElement* action = b.Add(&actions->children, "Action");
        if (action) {
            b.Add(&action->children, "ActionID", Fmt("%u", static_cast<unsigned>(CMOD_GetId(config->module))).c_str());
            ModuleInfo info{};
            // The name is written only when the module supplies one. CTL_ReadXml picks the module
            // by ActionID alone.
            if (config->module && CMOD_CallInfo(config->module, &info) && info.name)
                b.AddW(&action->children, "ActionName", info.name);
            if (config->module && !b.error()) {
                // This call works outside the builder, so its error is passed on through Fail to
                // reach the result.
                const int rc = CMOD_WriteProperties(enc, action, config->module);
                if (rc) b.Fail(rc);
            }
        }
    }
    return b.error();
}

// Inserts into whatever the table already holds, so CTL_ReadXml clears the record first. Damaged
// or missing parts do not make it fail; it keeps what could be read and reports success.
int CTL_ReadTimeTable(const char* encoding, XmlElement* element, ControlConfig* config) {
    if (!element || !config) return ERROR_SUCCESS;
    const char* enc = Enc(encoding);
    XmlElement* cc = XML_FindChild(element, "CCount");
    XmlElement* rc = XML_FindChild(element, "RCount");
    // A missing count is 0, and the matching list is then skipped even if it is present.
    const long long columnCount = cc ? std::strtoll(Text(enc, cc).c_str(), nullptr, 10) : 0;
    const long long rowCount = rc ? std::strtoll(Text(enc, rc).c_str(), nullptr, 10) : 0;

    // Columns come before rows because CTL_InsertRow sizes the cells by the column count and the
    // "Data" text is parsed by column type.
    if (XmlElement* cols = columnCount > 0 ? XML_FindChild(element, "Columns") : nullptr) {
        long long n = 0;
        for (XmlElement* el = XML_FindChild(cols, "Column"); el && n < columnCount;
             el = XML_FindNextSibling(el, "Column"), ++n) {
            TableColumn c{};
            if (XmlAttribute* a = XML_FindAttr(el, "descr")) XML_GetAttrValueW(enc, a, c.descr, CTL_DESCR_READ + 1);
            std::string s;
            c.children = AttrText(enc, el, "children", s) && s == "True" ? 1 : 0;
            c.didx = AttrU32(enc, el, "didx");
            c.fidx = AttrU32(enc, el, "fidx");
            c.varsize = AttrU32(enc, el, "varsize");
            c.vartype = AttrU32(enc, el, "vartype");
            c.varmode = AttrU32(enc, el, "varmode");
            c.varhidden = AttrU32(enc, el, "varhidden");
            c.varprec = static_cast<uint8_t>(AttrU32(enc, el, "varprec"));
            c.param = AttrU32(enc, el, "param");
            const std::string t = Text(enc, el);
            // The element's text is the column's place. Without text the column is appended.
            const uint32_t index = t.empty() ? 0xFFFFFFFFu : ParseU32(t);
            // When a column cannot be inserted the reading of columns stops, but the rows are
            // still read for the columns that were taken.
            if (CTL_InsertColumn(config, index, &c) != ERROR_SUCCESS) break;
        }
    }

    if (XmlElement* rows = rowCount > 0 ? XML_FindChild(element, "Rows") : nullptr) {
        long long n = 0;
        for (XmlElement* el = XML_FindChild(rows, "Row"); el && n < rowCount;
             el = XML_FindNextSibling(el, "Row"), ++n) {
            std::string s;
            uint32_t index = AttrText(enc, el, "idx", s) ? ParseU32(s) : 0xFFFFFFFFu;
            // CTL_InsertRow limits only its own copy of the index. It is limited here too, so that
            // CTL_SetCell below addresses the row that was really inserted.
            if (index > config->rowCount) index = config->rowCount;
            XmlElement* timeEl = XML_FindChild(el, "Time");
            double time = timeEl ? ParseDouble(Text(enc, timeEl)) : 0;
            // A time that is no number would stall the engine at this row
            // for good; it reads as an absent time.
            if (!std::isfinite(time)) time = 0;
            const uint32_t kind = timeEl ? AttrU32(enc, timeEl, "block") : 0;
            XmlElement* imsg = XML_FindChild(el, "Imsg");
            const uint32_t action = imsg ? ParseU32(Text(enc, imsg)) : 0;
            wchar_t note[CTL_NOTE_LEN] = L"";
            if (XmlElement* noteEl = XML_FindChild(el, "Note")) XML_GetTextW(enc, noteEl, note, CTL_NOTE_LEN);
            if (CTL_InsertRow(config, index, time, kind, action, note) != ERROR_SUCCESS) break;
            if (!config->columnCount) continue;
            XmlElement* dataEl = XML_FindChild(el, "Data");
            if (!dataEl) continue;
            // The values belong to the row just inserted, wherever its "idx"
            // put it; a file whose rows are not numbered in order would
            // otherwise scatter them over its neighbours.
            const std::string data = Text(enc, dataEl);
            size_t start = 0;
            // For "1;2" start runs 0, 2, 4 and the loop ends after two values; with three columns
            // the third cell keeps what CTL_InsertRow copied from the row before. For "1;" the
            // second value is an empty text, since start may equal the size.
            for (uint32_t i = 0; i < config->columnCount && start <= data.size(); ++i) {
                size_t end = data.find(';', start);
                if (end == std::string::npos) end = data.size();
                if (data.empty()) break;
                const uint64_t cell = ParseCell(config->columns[i].vartype, data.substr(start, end - start));
                // CTL_SetCell takes the value as two 32-bit halves, so the upper one is shifted
                // down here.
                CTL_SetCell(config, index, i, Lo(cell), static_cast<uint32_t>(cell >> 32));
                start = end + 1;
            }
        }
    }
    return ERROR_SUCCESS;
}

int CTL_ReadXml(const char* encoding, XmlElementList* elements, ControlConfig* config) {
    if (!elements || !config) return ERROR_INVALID_HANDLE;
    const char* enc = Enc(encoding);
    // The order matters: CTL_Init wipes the pointers, so anything not freed by CTL_Clear before
    // would be lost.
    CTL_Clear(config, 0);
    CTL_Init(config);
    XmlElement* control = XML_FindElement(elements, "Control");
    if (!control) {
        // Without a "Control" element, a "Sequence" element is read as if it were the time table
        // itself. Bindings, fraction table and module then keep their initial state.
        if (XmlElement* seq = XML_FindElement(elements, "Sequence")) return CTL_ReadTimeTable(enc, seq, config);
        return ERROR_SUCCESS;
    }
    if (XmlElement* table = XML_FindChild(control, "TimeTable")) CTL_ReadTimeTable(enc, table, config);
    // An error in the fraction table is remembered but does not stop the reading of bindings and
    // module; it becomes the result at the end.
    const int frc = FRC_ReadXml(enc, control, &config->fraction);
    XmlElement* actions = XML_FindChild(control, "ActionTable");
    if (!actions) return frc;
    ReadBindings(enc, actions, "Inputs", "Input", config->inputs);
    ReadBindings(enc, actions, "Outputs", "Output", config->outputs);
    if (XmlElement* action = XML_FindChild(actions, "Action")) {
        XmlElement* idEl = XML_FindChild(action, "ActionID");
        const std::string t = Text(enc, idEl);
        if (idEl && !t.empty()) {
            const long long id = std::strtoll(t.c_str(), nullptr, 10);
            // An id that does not fit the registry's 16 bits names no module,
            // rather than whichever module its low bits happen to match.
            if (id > 0 && id <= 0xFFFF) {
                // The range check must come before this cast, which would turn 65537 into 1. If no
                // module is created the pointer stays null and the properties are skipped.
                config->module = CMOD_Create(static_cast<uint16_t>(id));
                if (config->module) CMOD_ReadProperties(enc, action, config->module);
            }
        }
    }
    return frc;
}

// Callback for XML_SaveFile: only the element named "Control" gets a comment, the others get null.
const char* CTL_XmlComment(XmlElement* element, void*) {
    if (!element || !element->name || std::strcmp(element->name, "Control") != 0) return nullptr;
    return CommentText().c_str();
}

int CTL_SaveFile(const wchar_t* path, const ControlConfig* config) {
    if (!path || !config) return ERROR_INVALID_HANDLE;
    CNumericLocaleScope c;
    XmlDocument doc{};
    int rc = CTL_WriteXml("UTF-8", &doc, config);
    // The file is written only when the whole tree was built, so an error in CTL_WriteXml leaves
    // an existing file at path as it was.
    if (rc == ERROR_SUCCESS) rc = XML_SaveFile(path, &doc, nullptr, CTL_XmlComment, nullptr);
    XML_FreeElements(&doc);
    return rc;
}

// If the XML itself cannot be loaded, config keeps its content. Once CTL_ReadXml runs, the old
// content is gone, whatever the result.
int CTL_LoadFile(const wchar_t* path, ControlConfig* config) {
    if (!path || !config) return ERROR_INVALID_HANDLE;
    CNumericLocaleScope c;
    XmlDocument doc{};
    const char* encoding = nullptr;
    int rc = XML_LoadFile(path, &doc, &encoding);
    if (rc == ERROR_SUCCESS) rc = CTL_ReadXml(encoding ? encoding : "UTF-8", &doc, config);
    // The tree is released on success and failure alike, and only after CTL_ReadXml has taken its
    // values from it.
    XML_FreeElements(&doc);
    return rc;
}

// Writes a tab-separated table for people to read and returns the number of rows, which is 0 for
// an empty table as well as for a null argument. Rows are numbered from 1, columns from 0.
int CTL_ExportText(FILE* file, const ControlConfig* config) {
    if (!file || !config) return 0;
    const uint32_t nc = config->columns ? config->columnCount : 0;
    const uint32_t nr = config->rows ? config->rowCount : 0;
    PLT_fprintf(file, "No.\tTime [min]");
    for (uint32_t i = 0; i < nc; ++i) {
        const TableColumn& c = config->columns[i];
        wchar_t descr[CTL_DESCR_LEN];
        UTL_CopyTextW(descr, CTL_DESCR_LEN, c.descr);
        PLT_fprintf(file, "\t%ld %ls (%s)", static_cast<int32_t>(i), descr,
                    c.varmode == CTL_MODE_GRADIENT ? "Gradient" : "Stairs");
    }
    PLT_fprintf(file, "\n");
    int written = 0;
    for (uint32_t r = 0; r < nr; ++r) {
        const TableRow& row = config->rows[r];
        PLT_fprintf(file, "%2ld\t%.3f", static_cast<int32_t>(r + 1), row.time);
        for (uint32_t i = 0; i < nc; ++i) {
            const uint64_t cell = row.cells ? row.cells[i] : 0;
            // Differs from FormatCell on purpose of display: doubles are rounded to three
            // decimals, so 0.12345 appears as 0.123. An unlisted type is shown signed, so
            // 0xFFFFFFFF reads "-1" here and "4294967295" in the XML.
            switch (config->columns[i].vartype) {
                case 0: PLT_fprintf(file, "\t%s", Bool(Lo(cell) != 0)); break;
                case 1: PLT_fprintf(file, "\t%d", static_cast<int32_t>(Lo(cell))); break;
                case 2: PLT_fprintf(file, "\t%u", Lo(cell)); break;
                case 3: PLT_fprintf(file, "\t%.3f", CellDouble(cell)); break;
                case 4: PLT_fprintf(file, "\t%I64d", static_cast<int64_t>(cell)); break;
                case 5: PLT_fprintf(file, "\t%I64u", cell); break;
                case 6: PLT_fprintf(file, "\t%08X", Lo(cell)); break;
                default: PLT_fprintf(file, "\t%ld", static_cast<int32_t>(Lo(cell))); break;
            }
        }
        PLT_fprintf(file, "\n");
        ++written;
    }
    return written;
}

// ---- Program curve ---------------------------------------------------------------------------------

double CTL_CellToPlotValue(uint32_t type, uint64_t cell) {
    // Type 2 is read as unsigned and type 1 as signed, so the bits 0xFFFFFFFF plot as 4294967295
    // or as -1. Types 6 to 8 are drawn as 0.
    switch (type) {
        case 2: return static_cast<double>(Lo(cell));
        case 3: return CellDouble(cell);
        case 6:
        case 7:
        case 8: return 0;
        default: return static_cast<double>(static_cast<int32_t>(Lo(cell)));
    }
}

namespace {
// Beyond this a repeat block would draw more points than any graph can show;
// a file with a tiny period and a far following row must not exhaust memory.
constexpr uint64_t kMaxCurvePoints = 1000000;
}  // namespace

// Writes out the repeats of each block that ends in a CTLROW_LOOPEND point, as many whole periods
// as fit before the next point. On success with repeats, *points is freed and replaced, so it must
// be a malloc block and other pointers into it become invalid. On an error the input is left
// unchanged.
int CTL_UnrollRepeats(uint32_t* count, CurvePoint** points) {
    if (!count || !points) return ERROR_INVALID_HANDLE;
    const uint32_t n = *count;
    const CurvePoint* src = *points;
    if (!src || n < 2) return ERROR_SUCCESS;
    // First pass: how many copies each LOOPEND adds.
    uint64_t total = n;
    bool added = false;
    // The block starts at the nearest earlier point with a non-zero kind, or at point 0 if there
    // is none. With a start at 0, a LOOPEND at 2 and the next point at 7, the period is 2 and
    // floor(5 / 2) gives 2 copies.
    auto copiesAt = [&](uint32_t j, uint32_t& start, double& period) -> uint64_t {
        start = 0;
        for (uint32_t k = j; k-- > 0;)
            if (src[k].kind != 0) {
                start = k;
                break;
            }
        period = src[j].time - src[start].time;
        // The negated test also rejects a NaN period. The last point has no successor to limit the
        // repeats, so it adds none.
        if (!(period > 0) || j + 1 >= n) return 0;
        const double reps = std::floor((src[j + 1].time - src[j].time) / period);
        if (!(reps >= 1)) return 0;
        // A huge quotient may not fit an integer, and converting it would be undefined. One more
        // than the limit is enough to make the total check fail.
        if (reps > static_cast<double>(kMaxCurvePoints)) return kMaxCurvePoints + 1;
        return static_cast<uint64_t>(reps);
    };
    for (uint32_t j = 1; j < n; ++j) {
        if (src[j].kind != CTLROW_LOOPEND) continue;
        uint32_t start;
        double period;
        const uint64_t reps = copiesAt(j, start, period);
        if (!reps) continue;
        // Each copy holds the points from start to j inclusive. In the example of times 0, 2 and 7
        // that is 2 * 2 = 4 more, 7 in all. The limit is checked at every step, so the 64-bit sum
        // cannot overflow.
        total += reps * (j - start + 1);
        added = true;
        if (total > kMaxCurvePoints) return ERROR_OUTOFMEMORY;
    }
    // Without repeats the input array stays in place, with its kinds unchanged.
    if (!added) return ERROR_SUCCESS;
    auto* out = static_cast<CurvePoint*>(std::calloc(total, sizeof(CurvePoint)));
    if (!out) return ERROR_OUTOFMEMORY;
    uint64_t w = 0;
    for (uint32_t j = 0; j < n; ++j) {
        out[w++] = src[j];
        if (j == 0 || src[j].kind != CTLROW_LOOPEND) continue;
        uint32_t start;
        double period;
        // The second pass must arrive at the same counts as the first, since the block was sized
        // by them. It does so because src is not modified in between.
        const uint64_t reps = copiesAt(j, start, period);
        for (uint64_t k = 1; k <= reps; ++k)
            for (uint32_t m = start; m <= j; ++m) {
                out[w] = src[m];
                // Copy k is shifted by k periods. In the example the copies lie at 2 and 4, then
                // at 4 and 6, before the point at 7 follows.
                out[w].time = src[m].time + static_cast<double>(k) * period;
                ++w;
            }
    }
    // With the kinds cleared, a second call finds no LOOPEND and does not repeat the repeats.
    for (uint64_t i = 0; i < w; ++i) out[i].kind = 0;
    // src still points to this block, so it may be freed only after the last read above.
    std::free(*points);
    *points = out;
    *count = static_cast<uint32_t>(w);
    return ERROR_SUCCESS;
}

// Splits the points into x and y arrays for drawing, joined directly when linear is set and as
// steps otherwise. Both arrays share one block, so the caller frees *x and never *y. No points, or
// an error past the argument check, leaves both null and *n at 0.
int CTL_BuildCurveXY(uint32_t count, const CurvePoint* points, int linear, uint32_t* n, double** x, double** y) {
    if (!n || !x || !y) return ERROR_INVALID_HANDLE;
    *n = 0;
    *x = nullptr;
    *y = nullptr;
    if (!count || !points) return ERROR_SUCCESS;
    // A step needs two points for each input point. The 64-bit factor keeps the doubling from
    // wrapping for large counts.
    const uint64_t m = linear ? count : 2ull * count;
    auto* block = static_cast<double*>(std::calloc(2 * m, sizeof(double)));
    if (!block) return ERROR_OUTOFMEMORY;
    double* xs = block;
    double* ys = block + m;
    if (linear) {
        for (uint32_t j = 0; j < count; ++j) {
            xs[j] = points[j].time;
            ys[j] = points[j].value;
        }
    } else {
        for (uint32_t j = 0; j < count; ++j) {
            xs[2 * j] = xs[2 * j + 1] = points[j].time;
            // The first of each pair holds the previous value up to the new time, the second jumps
            // to the new value. Points (0, 1) and (5, 3) give x 0, 0, 5, 5 and y 1, 1, 1, 3; the
            // first point has no predecessor and repeats its own value.
            ys[2 * j] = j ? points[j - 1].value : points[j].value;
            ys[2 * j + 1] = points[j].value;
        }
    }
    *n = static_cast<uint32_t>(m);
    *x = xs;
    *y = ys;
    return ERROR_SUCCESS;
}
