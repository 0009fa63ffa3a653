// The fraction table of a control configuration: the settings of fraction
// collection (flow, delay volume, vial range, the collector's collect/waste
// valve, the signal that drives detection and the collector device) and the
// rows, each of which says in which time span and by which rule fractions are
// collected. Records, defaults, copying and comparison, clamping and
// validation against the method's devices, the collector's vial range, and
// the "FractionTable" element of method files.
//
// What happens during a run (the run-time half of FractionConfig) is in
// fraction_run.h. Everything here runs on the user-interface thread (method
// dialog, file readers, control check, control tick).
//
// Ownership: a FractionConfig owns its row list (rows are whole-record copies,
// allocated zeroed, so two equal rows are equal byte for byte) and, during a
// run, its event queue. The collector pointer and the signal window's arrays
// are borrowed.
//
// Results are Windows error numbers unless a comment says otherwise.
#pragma once

#include <cstdint>

// SignalWindow, the read-only view of an acquired plot.
#include "model/control_module.h"

struct ItemList;
struct ItemNode;
struct DeviceList;
struct DeviceContext;
struct XmlElement;

// Collection rules of a row (FractionEntry.mode). Any other value collects
// nothing.
#define FRC_MODE_TIME 0
#define FRC_MODE_LEVEL 1
#define FRC_MODE_SLOPE 2         // start on a slope, end when the level falls back to the start level
#define FRC_MODE_SLOPE_LEVEL 3   // start on a rising level above sval, end below pval
#define FRC_MODE_SLOPE_SLOPE 4   // start on a slope above sval, end when the tail slope recovers above pval
#define FRC_MODE_MANUAL 10

#define FRC_NAME_LEN 48  // 47 characters and the terminator
#define FRC_LIMIT_MAX 8  // |flimit|
#define FRC_VOL_MIN 0.00001
#define FRC_VOL_MAX 1e15
#define FRC_FLOW_MIN 0.00001
#define FRC_FLOW_MAX 1e15
#define FRC_TIMEBASE_MIN 0.1
#define FRC_TIMEBASE_MAX 1000.0
// Device kinds that can collect fractions (DEVT_FRACTION | DEVT_VALVE).
#define FRC_COLLECTOR_TYPES 0x108u

// cwMode of a collector: no collect/waste valve; a valve that cannot go to
// waste while the collector moves. Any other value: valve and waste move.
#define FRC_CW_NONE 0
#define FRC_CW_NOWASTEMOVE 2

// One row of the table. Rows are compared byte for byte: build them from a
// zeroed record (FRC_InitEntry) and never leave text after the name's NUL.
struct FractionEntry {
    wchar_t name[FRC_NAME_LEN];  // also the label of the row's fraction marks
    double stime;                // start of the span, run minutes
    double ptime;                // end of the span (exclusive); never below stime
    double vol;                  // volume of one fraction, [FRC_VOL_MIN, FRC_VOL_MAX]
    uint32_t mode;               // FRC_MODE_
    double sval;                 // start threshold (level, or slope in signal units per second)
    double pval;                 // stop threshold
    int32_t flimit;              // fractions of the row: 0 no limit; n > 0 n fractions, then the next
                                 // row; n < 0 let |n| detections pass to waste, then the next row
};

// What a collector's info operation (DEV_FractionCommand DEV_FC_INFO) fills.
struct FractionCollectorInfo {
    uint32_t firstVial;
    uint32_t lastVial;
    uint32_t vialStep;
    uint32_t cwMode;  // FRC_CW_
};

// A collector command waiting for its tubing delay (fraction_run.h).
struct FractionEvent {
    int32_t command;  // DEV_FC_START .. DEV_FC_STOP
    double due;       // run minutes
    int32_t data;     // the vial of a start command
};

struct FractionConfig {
    // ---- Settings (stored in the method file, except VialStep) ----
    double FlowRate;      // volume per minute through the collector; default 1
    double DelayVolume;   // detector to collector outlet; commands act DelayVolume / FlowRate min late
    double TimeBase;      // seconds over which the slope modes measure the slope; default 1
    uint32_t VialFrom;    // default 1
    uint32_t VialTo;      // default 10; never below VialFrom after validation
    uint32_t VialStep;    // default 1, taken from the collector at run start
    int32_t UseCW;        // the collect/waste valve starts and ends fractions; default 1
    int32_t WasteMove;    // with the valve: waste while the collector moves; default 0
    int32_t ContinualMode;  // the next analysis of a series goes on after the last vial used
    int32_t SID;          // index into the enabled signals of the method's devices; -1 none
    int32_t FCID;         // index of the collector in the method's DeviceList; -1 none
    ItemList* entries;    // FractionEntry rows in table order

    // ---- Run-time state (fraction_run.h) ----
    int32_t active;           // the table has rows and a collection was started
    SignalWindow window;      // plot of signal SID, filled before each tick; zero when none
    double lastTick;          // run minutes of the last evaluated tick
    ItemNode* currentRow;     // row being worked on; null when collection is over
    uint32_t vial;            // vial of the current or next fraction
    uint32_t savedVial;       // where a continued analysis starts
    double fractionStart;     // run minutes at which the current fraction began
    double volume;            // volume collected in the current fraction
    uint32_t fractionsInRow;  // fractions (negative limit: detections) counted in the row
    uint32_t collecting;      // the current row collects (or, negative limit, detects)
    uint32_t continuous;      // the collector runs without its valve, moved vial to vial
    uint32_t slopePhase;
    double startLevel;        // level at the start of a FRC_MODE_SLOPE collection
    ItemList* events;         // FractionEvent queue, in due order
    DeviceContext* collector; // the device at FCID for this run, or null
    uint32_t manualCW;        // "Make C/W" request
    uint32_t manualNext;      // "Make NEXT" request
    uint32_t valveCollecting; // 1 after a collect command went out, 0 after waste or stop
};

// ---- Records ----------------------------------------------------------------------------
// Zeroes the record, sets the defaults and creates the empty row list. 0; 6
// for null; 14 when the list cannot be made (the record is then zeroed).
int FRC_Init(FractionConfig* fc);
// Destroys the row list and the event queue and zeroes the record. 0.
int FRC_Free(FractionConfig* fc);
// A zeroed row with the defaults a file row starts from. 1; 0 for null.
int FRC_InitEntry(FractionEntry* entry);
// Frees dst; a null src leaves dst zeroed without a list. Otherwise dst is
// initialised and takes every setting (SID, FCID and VialStep included),
// copies of all rows and lastTick. 0; 6 for a null dst; 14 no memory (dst is
// then initialised with the rows copied so far). Copying a record onto itself
// changes nothing.
int FRC_Copy(const FractionConfig* src, FractionConfig* dst);
// Takes over every setting except SID and FCID, replaces dst's rows by
// copies of src's rows and sets dst's current row to its first row. A null
// src changes nothing. 0; 6 for a null dst; 14 no memory.
int FRC_CopyValues(const FractionConfig* src, FractionConfig* dst);
// 0 when both are null or equal; 1 when only one is null or they differ:
// FlowRate, DelayVolume, TimeBase exactly (NaN differs), the vial settings,
// UseCW, WasteMove, ContinualMode, SID, FCID, then the rows byte for byte.
int FRC_Differ(const FractionConfig* a, const FractionConfig* b);
// vol into [FRC_VOL_MIN, FRC_VOL_MAX] (NaN becomes the minimum), ptime not
// below stime (a NaN ptime becomes stime), flimit into [-8, 8]. 1 when
// nothing changed; 0 when something changed or for null.
int FRC_ClampEntry(FractionEntry* entry);

// ---- Devices ------------------------------------------------------------------------------
// Clamps the settings and every row and checks the bindings: 1 valid; 0 when
// SID names no enabled signal of the list, FCID names no collector (kinds
// FRC_COLLECTOR_TYPES), or an argument is null. A collector that answers its
// info query narrows the vial range and switches off what it lacks
// (valve, waste move).
int FRC_Validate(FractionConfig* fc, DeviceList* devices);
// Asks the device at index for its FractionCollectorInfo: *from raised to
// firstVial, *to lowered to lastVial, *step := vialStep when it is not 0,
// *cwMode := cwMode (each output optional). 1; 0 for a null or empty list,
// an index out of range or a failed query.
int FRC_GetCollectorRange(uint32_t index, DeviceList* devices, uint32_t* from, uint32_t* to, uint32_t* step,
                          int32_t* cwMode);

// ---- The "FractionTable" element ---------------------------------------------------------
// encoding: the document's ("UTF-8" when null). control: the "Control" element.
//
// Reads the "FractionTable" child of control (none, or no "Fraction" in it:
// nothing changes, 0). Settings elements present override the record;
// numbers that are not finite keep the value; the switches are on only for
// the exact text "True". Rows are appended in order, each clamped. 13 when
// "FractionItems" is missing (settings read so far stay) or a "FractionItem"
// is not numbered 0, 1, 2, ... (rows read before stay); 14 no memory; 6 for
// a null argument; else 0.
int FRC_ReadXml(const char* encoding, XmlElement* control, FractionConfig* fc);
// Appends "FractionTable" to control. 0; 6 for a null argument; the first
// failing XML call's code; 13 when a row cannot be read from the list.
int FRC_WriteXml(const char* encoding, XmlElement* control, const FractionConfig* fc);
