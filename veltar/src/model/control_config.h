// The control configuration of a method: the time table (columns = device
// properties or device actions, rows = times with one cell per column), the
// action table (five inputs that feed signals into the control module and
// five outputs that the module sets on device properties), the fraction
// table and the control module. The record, its editing operations, the
// "Control" element of method files, the standalone control file, a text
// export and the program curve of one column.
//
// Checking against the devices is control_validation.h; running it during
// an analysis is control_engine.h. Everything here runs on the
// user-interface thread.
//
// Ownership: the record owns its column and row arrays, every row's cells,
// the fraction table's rows and the control module (all from the C
// allocator). The bound column data (list texts, descriptor, device) and the
// arrays of the input windows are borrowed.
//
// Results are Windows error numbers (0 ok, 6 null argument, 14 out of
// memory, 160 index beyond the table) unless a comment says otherwise.
#pragma once

#include <cstdint>
#include <cstdio>

#include "model/control_module.h"
#include "model/fraction_table.h"

struct XmlElement;
struct XmlElementList;

// Row kinds (TableRow.kind; the file calls it "block").
#define CTLROW_NORMAL 0
#define CTLROW_LOOPSTART 1
#define CTLROW_LOOPEND 2
#define CTLROW_QUICK 3  // never run by time: a button of the on-line configuration window

// TableColumn.fidx of a column that holds device actions.
#define CTL_ACTION_COLUMN 0xFFFFu
// TableColumn.varmode of a column interpolated between rows; anything else
// holds each row's value until the next row (stairs).
#define CTL_MODE_GRADIENT 1u

#define CTL_DESCR_LEN 50     // the file gives at most 48 characters
#define CTL_DESCR_READ 48
#define CTL_NOTE_LEN 128     // 127 characters and the terminator
#define CTL_IO_COUNT 5

// Bit 31 of TableColumn.group: the column leads its write group.
#define CTL_GROUP_LEADER 0x80000000u

#define CTL_ERR_INDEX 160

// "Control configuration file created by VELTAR v3.5.15.0".
#define CTL_FILE_COMMENT "Control configuration file created by VELTAR v3.5.15.0"

struct TableColumn {
    wchar_t descr[CTL_DESCR_LEN];  // title: the device property's name
    int32_t children;              // stored and read back, not used
    uint32_t didx;                 // device index in the method's DeviceList
    uint32_t fidx;                 // ParamRecord index, or CTL_ACTION_COLUMN
    uint32_t varsize;              // stored and read back, not used
    uint32_t vartype;              // DVT_ type of the cells
    uint32_t varmode;              // CTL_MODE_GRADIENT or stairs
    uint32_t varhidden;            // hidden in the table editor
    uint8_t varprec;               // bits 0-5 decimals of interpolated doubles, bits 6-7 rounding option
    // ---- Bound data (CTL_BindColumns) ----
    uint64_t min;                  // bytes 0-7 of the property's minimum
    uint64_t max;                  // bytes 0-7 of the property's maximum
    uint32_t flags;                // DPF_ of the property; 0 for actions
    uint32_t group;                // write group (ParamRecord.group), CTL_GROUP_LEADER on the leading column
    int32_t leader;                // member: index of its leading column; leader: changed members since its last write
    uint32_t guit;                 // DPK_ of the property; DPK_LIST for actions
    const void* guid;              // the property's list texts or descriptor; the DeviceContext for actions
    // ---- Engine ----
    double lastSend;               // CLK_NowMs of the column's last send
    uint32_t param;                // stored and read back, not used
};

struct TableRow {
    uint32_t kind;                 // CTLROW_
    double time;                   // minutes; negative: run while ready, before a run
    uint32_t action;               // action code ("Imsg") passed to the action callback, 0 none
    wchar_t note[CTL_NOTE_LEN];    // free text; label of marks and quick-command buttons
    // One 8-byte cell per column in the column's type: booleans and 32-bit
    // types in the low word, doubles and 64-bit integers in all 8 bytes; an
    // action column holds the action number + 1 (0 = none). Null without
    // columns.
    uint64_t* cells;
    double etime;                  // effective time: row time shifted by executed repeat blocks
};

struct IoBinding {
    int32_t enable;
    uint32_t didx;     // device
    uint32_t fidx;     // property
    uint32_t varsize;
    uint32_t vartype;
};

struct ControlConfig {
    int32_t running;  // 1 while the control engine runs the table
    uint32_t columnCount;
    uint32_t rowCount;
    TableColumn* columns;
    TableRow* rows;
    FractionConfig fraction;
    IoBinding inputs[CTL_IO_COUNT];
    IoBinding outputs[CTL_IO_COUNT];
    ControlModule* module;  // owned; null = no module
    double lastModuleCall;  // CLK_NowMs of the last module call
    // ---- Engine bookkeeping (control_engine.h) ----
    uint32_t nextRow;
    int32_t currentRow;     // -1 none yet
    int32_t lastActionRow;  // last row whose action code ran
    uint32_t timerId;       // the 20 ms multimedia timer, 0 none
    SignalWindow inputWindows[CTL_IO_COUNT];  // filled before each module call
    double outputValues[CTL_IO_COUNT];        // written by the module
};

// One point of a program curve: a row of one column.
struct CurvePoint {
    double time;     // minutes
    double value;
    uint32_t extra;  // the row's action code
    uint32_t kind;   // the row's kind
};

// ---- Record ------------------------------------------------------------------------------
// Zeroes the record and initialises its fraction table. 0; 6; 14 when the
// fraction rows cannot be made.
int CTL_Init(ControlConfig* config);
// Frees columns, cells and rows (counts 0); unless keepRest also the fraction
// rows and the module. Bindings and engine state stay. 0; 6.
int CTL_Clear(ControlConfig* config, int keepRest);
// to := deep copy of from. tablesOnly: columns, rows, bindings and the
// fraction settings and rows; to keeps its fraction signal, collector and
// module. Otherwise also the whole fraction table, the module and the last
// module call. Copying a record onto itself changes nothing. 0; 6; 14.
int CTL_Copy(const ControlConfig* from, ControlConfig* to, int tablesOnly);
// 1 when the tables, bindings, fraction table or module differ; 0 when equal
// or either is null.
int CTL_Differ(const ControlConfig* a, const ControlConfig* b);

// ---- Columns -------------------------------------------------------------------------------
// A copy of column at index (beyond the end appends) and a zero cell there in
// every row. 0; 6; 14.
int CTL_InsertColumn(ControlConfig* config, uint32_t index, const TableColumn* column);
// Removes the column and its cells (beyond the end: the last). Removing the
// only column frees every row's cells. 0; 6 (also for a table without columns); 14.
int CTL_RemoveColumn(ControlConfig* config, uint32_t index);
// Exchanges two columns and their cells; nothing for equal or bad indexes. 0; 6.
int CTL_SwapColumns(ControlConfig* config, uint32_t i, uint32_t j);

// ---- Rows ------------------------------------------------------------------------------------
// A row at index (beyond the end appends), note cut to 127 characters (null:
// empty), cells copied from the previous row (zeros for the first). 0; 6; 14.
int CTL_InsertRow(ControlConfig* config, uint32_t index, double time, uint32_t kind, uint32_t actionCode,
                  const wchar_t* note);
// Removes a row (beyond the end: the last). 0; 6 (also without rows).
int CTL_RemoveRow(ControlConfig* config, uint32_t index);
// Stores a cell {lo, hi}. 0 (nothing done without rows or columns); 160
// beyond the table; 6.
int CTL_SetCell(ControlConfig* config, uint32_t row, uint32_t column, uint32_t lo, uint32_t hi);
// Sets a row's kind and time. 0; 160 beyond the table; 6.
int CTL_SetRowKindTime(ControlConfig* config, uint32_t row, uint32_t kind, double time);
// Sets a row's note (127 characters; null: empty). 0; 160; 6.
int CTL_SetRowNote(ControlConfig* config, uint32_t row, const wchar_t* note);
// Every row's effective time := its time. 0; 6.
int CTL_ResetEffectiveTimes(ControlConfig* config);
// Stable merge sort of the rows by time. 0; 6; 14.
int CTL_SortRows(ControlConfig* config);
// Rows by time: 1 later, -1 earlier, 0 equal (arguments are TableRow*).
int CTL_CompareRowTimes(const void* a, const void* b);

// ---- Queries --------------------------------------------------------------------------------
uint32_t CTL_GetRowCount(const ControlConfig* config);  // 0 for null
uint32_t CTL_CountRowsOfKind(const ControlConfig* config, uint32_t kind);
// The first row with a time of at least 0 that is not a quick row; -1 none.
int32_t CTL_FindInitialRow(const ControlConfig* config);
// Where a row of that time keeps the table sorted.
uint32_t CTL_FindRowByTime(const ControlConfig* config, double time);

// ---- Files ------------------------------------------------------------------------------------
// encoding: the document's ("UTF-8" when null). Numbers are written with '.'.
//
// Appends "Control" to parent (for a method file &method->children; for the
// standalone file the document). 0, or the first XML error.
int CTL_WriteXml(const char* encoding, XmlElementList* parent, const ControlConfig* config);
// Replaces the whole record from "Control" (or an old "Sequence" time table)
// among elements. 0 also without either; the fraction table's error; 6.
int CTL_ReadXml(const char* encoding, XmlElementList* elements, ControlConfig* config);
// The time table under element ("CCount", "Columns", "RCount", "Rows"). 0.
int CTL_ReadTimeTable(const char* encoding, XmlElement* element, ControlConfig* config);
// The comment written before the root of a standalone control file; null
// for any element but "Control".
const char* CTL_XmlComment(XmlElement* element, void* arg);
// The standalone control file: root "Control" after the comment line. The
// writer's error (0, 2, 29, ...); 6.
int CTL_SaveFile(const wchar_t* path, const ControlConfig* config);
// Reads a root "Control" or "Sequence". 0; the reader's error (2, 11, 14);
// CTL_ReadXml's error; 6.
int CTL_LoadFile(const wchar_t* path, ControlConfig* config);
// The tab-separated table into a stream opened in text mode (PLT_wfopen,
// so lines end in CR LF). The number of rows written; 0 for null.
int CTL_ExportText(FILE* file, const ControlConfig* config);

// ---- Program curve ------------------------------------------------------------------------------
// The cell as a plot value: 2 unsigned 32-bit, 3 the double, 6-8 zero,
// others signed 32-bit of the low word.
double CTL_CellToPlotValue(uint32_t type, uint64_t cell);
// Expands repeat blocks as the engine runs them; when points were added the
// array is replaced (kinds all 0) and the old one freed. 0; 6; 14 (also when
// the expansion would be absurdly large; the array then stays as it was).
int CTL_UnrollRepeats(uint32_t* count, CurvePoint** points);
// One zeroed block holds x then y (free x only). Linear: n = count points;
// stairs: 2 x count. Without points n = 0 and both null. 0; 6; 14.
int CTL_BuildCurveXY(uint32_t count, const CurvePoint* points, int linear, uint32_t* n, double** x, double** y);
