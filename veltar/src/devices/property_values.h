// Device property values as people see them: the text of a parameter's value
// by its presentation kind and type, the display unit conversion in both
// directions, parameter labels, list texts built from numbers, and the two
// descriptor grammars with which drivers describe a binary block (DVT_BLOB)
// in ParamRecord.guid:
//
//  - info descriptor (DPK_INFOLIST), a flat list of named fields:
//      "|" name [" "] ["[" unit ["]"]] ";" type ";" offset [";" scale [";" list [";" format]]]
//    type: decimal, or hexadecimal after "x"; low byte the field code, bits
//    16-31 the element count. Codes: 0-3 unsigned 8/16/32/64-bit, 4-7 signed,
//    8 8-bit characters, 9 16-bit characters (UTF-16LE), 10 float, 11 double.
//    Formats: 0 number, 1 enumeration over the list, 2 bit set, 3 IP address,
//    4 hex.
//  - table descriptor (DPK_INFO), rows of cells:
//      "C" columns [";" rowLabel] [";" headerLines] [";" width {"," width}]
//      { "|" name [" [" unit ["]"]] ";" size ";" divisor ";" format
//        [";" ("CB:" item {"," item} | "HIDDEN")] }
//
// Multi-byte numbers in blocks are little-endian; 16-bit characters are
// UTF-16LE code units, decoded explicitly. List texts, parameter names and
// table column names are message ids of "veltar_devs" and are shown
// translated; info field names and their value lists are shown as written.
#pragma once

#include <cstdint>

#include "platform/core/win32.h"

struct ParamRecord;
union ParamValue;
struct StrBufW;

// Size of the static text of DEV_FormatValue, and the room a caller's buffer
// of DEV_FormatTypedValue needs: longer texts are cut to fit it.
#define DEV_VALUE_TEXT_LEN 16384
// Room a label buffer of DEV_FormatParamLabel or DEV_FormatParamName needs.
#define DEV_PARAM_LABEL_LEN 192

// Columns a table descriptor may announce; more do not parse.
#define DEV_TABLE_MAX_COLUMNS 1024

// One column of a parsed table descriptor.
struct InfoTableColumn {
    wchar_t name[64];
    wchar_t unit[8];
    int32_t size;       // cell bytes
    int32_t divisor;    // integer cells: divisor; 8-byte cells: decimals
    wchar_t format[65]; // only tells text cells ("%s") from numbers
    wchar_t* values;    // "CB:" value list (double-NUL, C allocator) or null
    int32_t hidden;
    int32_t width;      // relative width, 1 or more
};

// A parsed table descriptor; owned by the caller, its columns freed by
// DEV_FreeTableDesc.
struct InfoTableDesc {
    uint32_t columnCount;
    uint32_t rowSize;          // sum of the cell sizes
    InfoTableColumn* columns;  // C allocator
    uint32_t rowLabel;         // first row's label character, 0 = rows numbered from 1
    int32_t headerLines;
    int32_t widthSum;
};

// ---- Display unit conversion (DVT_DOUBLE with a valid conversion only) ------
// value = value * factor + offset: 1; 0 otherwise (value untouched).
int DEV_ScaleToDisplay(const ParamRecord* rec, double* value);
// value = (value - offset) / factor: 1; 0 otherwise.
int DEV_ScaleFromDisplay(const ParamRecord* rec, double* value);
// decimals += the conversion's shift, clamped to 0..5: 1; 0 otherwise.
int DEV_AdjustDecimals(const ParamRecord* rec, int* decimals);
// The converted unit's name with a valid conversion, else the record's unit;
// null for a null record.
const wchar_t* DEV_GetDisplayUnit(const ParamRecord* rec);

// ---- Labels ----------------------------------------------------------------
#define DEV_LABEL_UNIT 1   // append " [unit]" when the display unit is not empty
#define DEV_LABEL_COLON 2  // append ":"
// Translated name + suffix (+ flags) into out (DEV_PARAM_LABEL_LEN
// characters). 1; 0 for null arguments.
int DEV_FormatParamLabel(const ParamRecord* rec, wchar_t* out, int flags);
// Translated name + suffix. 1; 0 for null arguments.
int DEV_FormatParamName(const ParamRecord* rec, wchar_t* out);

// ---- Value texts -------------------------------------------------------------
// The text of a value of the record, in one static buffer of
// DEV_VALUE_TEXT_LEN characters shared by all calls (user-interface thread
// only; copy it before the next call). Null for a null record or value, or
// when a table descriptor (DPK_INFO) cannot be rendered.
const wchar_t* DEV_FormatValue(const ParamRecord* rec, const ParamValue* value);
// DEV_FormatValue of the record's own value.
const wchar_t* DEV_FormatParamValue(const ParamRecord* rec);
// The value by its type alone into dst (DEV_VALUE_TEXT_LEN characters; a
// type above 8 leaves it empty); translate: "On"/"Off" translated. 1; 0 for
// null arguments.
int DEV_FormatTypedValue(wchar_t* dst, const ParamRecord* rec, const ParamValue* value, int translate);
// The same, kept for callers that want the null check spelled out.
int DEV_FormatTypedValueChecked(wchar_t* dst, const ParamRecord* rec, const ParamValue* value, int translate);
// Value bytes as "%02X" each followed by "h" into dst (at least 162
// characters): up to 8 bytes of 64-bit types and doubles, up to 80 of a block
// or of a text's UTF-16LE form, else 4; reversed: last byte first. 1; 0 for
// null arguments.
int DEV_FormatHexValue(wchar_t* dst, const ParamRecord* rec, const ParamValue* value, int reversed);
// Item 1 of a non-empty list for a non-zero value, item 0 for zero, when that
// item is not empty and (shortOnly) at most 4 characters translated; else the
// translated "On" or "Off".
const wchar_t* DEV_SwitchText(const wchar_t* list, int shortOnly, uint32_t value);

// Reading an edited number back (DUI_ReadEditedValue) is window work:
// devices/ui/device_ui.h.

// ---- Lists -------------------------------------------------------------------
// Characters of a double-NUL list with every terminator (1 for an empty list,
// 0 for null).
int DEV_MultiStrLength(const wchar_t* list);
// "%g" of each value * factor as a double-NUL list into out; n < 0: the
// values up to the first 0. out needs 14 characters per value and one more.
// 0; 6 for a null out, or n != 0 and null values.
int DEV_MakeNumberList(wchar_t* out, int n, const int* values, double factor);
int DEV_MakeNumberListF(wchar_t* out, int n, const double* values, double factor);
// Item number index (negative counts as 0) of the first length characters
// (-1: the whole text) split at separator, and its length; null for a null
// or empty text or too few items.
const wchar_t* DEV_FindListItem(const wchar_t* text, int length, wchar_t separator, int index, int* itemLength);

// ---- Table descriptors -------------------------------------------------------
// Clears desc and parses; 1, 0 when the text does not start with "C" and a
// positive count (at most DEV_TABLE_MAX_COLUMNS), when a row would exceed
// 2^31-1 bytes, or when memory runs out (desc then holds nothing).
int DEV_ParseTableDesc(const wchar_t* text, InfoTableDesc* desc);
void DEV_FreeTableDesc(InfoTableDesc* desc);
// 1 when the format holds "%s" and not "%%s".
int DEV_IsTextColumn(const InfoTableColumn* column);
int DEV_CountVisibleColumns(const InfoTableDesc* desc);
// floor(log10(divisor)), 0 below 10.
int DEV_DivisorDecimals(int divisor);
// One cell of a table block as text: a text column's characters (decoded
// from UTF-16LE, without quotes), a number by its divisor, or the item of a
// value list. 1; 0 for null arguments.
int DEV_FormatInfoCell(wchar_t* out, int size, const InfoTableColumn* column, const void* cell);
// The table of the block's rows as text (tabs, CR LF) or rich text ("\tab ",
// "\par ") into out of size characters, always terminated. 1; 0 for a null
// pointer, length 0, size below 1 or a descriptor that does not parse.
int DEV_FormatInfoTable(wchar_t* out, int size, const wchar_t* descriptor, const void* block, uint32_t length,
                        int richText);

// ---- Info descriptors --------------------------------------------------------
// Appends the fields of the block: one line ("name: value unit" joined by
// "; ") or rich text (one "name: \tab value unit\par " each). 1; 0 for a
// null pointer, length 0 or no memory. Malformed fields degrade, data outside
// the block shows "?".
int DEV_FormatInfoList(StrBufW* out, const wchar_t* descriptor, const void* block, uint32_t length);
int DEV_FormatInfoRtf(StrBufW* out, const wchar_t* descriptor, const void* block, uint32_t length);
