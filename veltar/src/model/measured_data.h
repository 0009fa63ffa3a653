// One set of measured data in memory: what was run (method name and
// description, analysis settings, a snapshot of every device with its
// recorded settings, the control configuration), where and when (station,
// injection time, program, computer, user, run and pause time, stop status)
// and what was measured (plots of x/y points, marks). Built when an analysis
// stops, built again and again for the backup file while it runs, read from
// and written to "*.ch" files (data_file.h), edited by the data window and
// kept in the open-data list (open_data.h).
//
// The acquisition view of the running analysis (AcqView) is declared here as
// well: the station window owns and fills it, and the record builder and the
// backup writer read it without the application layer.
//
// Times on the x axis, mark times, analysis and pause time are minutes.
// Ownership: a MeasData owns its method texts, snapshots with their copies,
// plots with their point blocks (x and y in one malloc'd block, y directly
// behind the count x values), marks and control configuration, except a
// record made by CH_TakeSnapshot, which borrows (released by
// CH_FreeSnapshot). The record itself is a plain value; CH_Free releases
// what it owns but not the record. All memory comes from the C allocator.
//
// Results are Windows error numbers unless a comment says otherwise: 0
// success, 6 a null argument, 14 out of memory, 87 a plot index outside the
// plots, 11 records that do not match.
#pragma once

#include <cstdint>

#include "foundation/dates.h"
#include "foundation/plot_style.h"
#include "model/analysis_settings.h"
#include "model/control_config.h"
#include "model/method.h"
#include "runtime/units.h"

#ifndef PLT_HAS_WINDOW_HANDLES
struct HWND__;
typedef struct HWND__* HWND;
#endif

struct DeviceContext;
struct DeviceList;
struct ParamRecord;
struct ProgramSettings;
struct SignalTapEntry;
struct DataQueue;

#define CH_LABEL_LEN 64
#define CH_SUFFIX_LEN 8
#define CH_LEGEND_LEN 64
#define CH_QUANTITY_LEN 64
#define CH_UNIT_LEN 8
#define CH_COMMENT_LEN 64
#define CH_STATIONNAME_LEN 64
#define CH_PATH_LEN 260
#define CH_COMPUTER_LEN 16
#define CH_USER_LEN 80
#define CH_VERSION_LEN 18
#define CH_DEVLABEL_LEN 64
#define CH_DEVID_LEN 120
#define CH_DEVCID_LEN 100

// The program version stored with every record made here.
#define CH_PROGRAM_VERSION L"3.5.15.0"

// Mark types (MarkRecord.type).
#define MARK_EXTERNAL 0
#define MARK_NUMBERED 1   // inserted by hand in the data window, numbered 1, 2, ... in time order
#ifndef MARK_FRACSTART
#define MARK_FRACSTART 4  // a fraction begins
#define MARK_FRACEND 5    // a fraction ends
#define MARK_FRACNEXT 6   // one fraction ends and the next begins
#endif
#define MARK_RECYCLE_FIRST 8
#define MARK_RECYCLE_LAST 10

// One device of the method as it was at the run.
struct DevSnapshot {
    wchar_t* name;                    // the driver's name, owned copy, may be null
    uint32_t model;                   // the device's type mask
    wchar_t label[CH_DEVLABEL_LEN];
    wchar_t id[CH_DEVID_LEN];         // identification list, double-NUL terminated
    wchar_t cid[CH_DEVCID_LEN];       // link description
    uint32_t tdelay;                  // measurement period in ms, 0 for a self-timed device
    uint16_t propertyCount;
    // Copies of the parameters flagged DPF_RECORDED or DPF_SIGNAL, in table
    // order, without data queue and preset. In an owning snapshot the block
    // or text of a DVT_BLOB or DVT_TEXT value and the guid text are owned
    // copies; a snapshot made by CH_TakeSnapshot borrows the guid texts.
    ParamRecord* properties;
};

// One curve. The same record serves the acquisition view.
struct PlotRecord {
    uint32_t graphObject;             // the plot's id in the view's graph control; 0 in a MeasData
    uint32_t type;                    // set by the plot's creator, kept and stored unchanged
    wchar_t label[CH_LABEL_LEN];
    wchar_t suffix[CH_SUFFIX_LEN];
    wchar_t legend[CH_LEGEND_LEN];
    wchar_t quantity[CH_QUANTITY_LEN];
    wchar_t unit[CH_UNIT_LEN];
    uint32_t flags;                   // kept and stored unchanged
    int32_t deviceIndex;              // source device in the method's list, -1 none
    uint32_t number;                  // the plot count when the plot was inserted
    uint32_t viewState;               // the acquisition view's word, 0 in a MeasData
    GraphPlotStyle style;
    uint32_t hidden;                  // 1: not shown
    uint16_t idx;                     // position number, 1-based when built from a run
    // Points: in a MeasData one block of 2 x count doubles, x first, y = x +
    // count; in the acquisition view a block of 2 x capacity with y = x + capacity.
    uint32_t capacity;
    uint32_t count;
    double* x;
    double* y;
    uint32_t savedCount;              // points already in the backup file of the running analysis
    double sc_xm, sc_xo, sc_ym, sc_yo;  // display scale and offset; {1, 0, 1, 0} is neutral
    UnitConversion display;           // y from the plot's unit to the preferred unit
    uint32_t viewState2;              // the acquisition view's word, 0 in a MeasData
};

struct MarkRecord {
    uint32_t type;                    // MARK_ kinds; 0, 2, 3 and 7 other marks such as external ones
    uint32_t param;                   // number of a numbered mark, else its source's value
    double time;                      // minutes
    uint32_t color;                   // COLORREF
    uint32_t flags;
    wchar_t comment[CH_COMMENT_LEN];
    uint32_t idx;                     // position, stored by the writer
};

// The run and its plots; the operations that count or scan plots take it.
struct PlotSet {
    uint32_t station;                 // 1..8
    LocalTimeTz inject;               // injection (run start) time
    uint32_t status;                  // stop status, RUNST_
    uint32_t plotCount;
    PlotRecord* plots;
    uint32_t markCount;
    MarkRecord* marks;                // in time order
    // The data window's view, kept and stored unchanged.
    wchar_t selQuantity[CH_QUANTITY_LEN];
    wchar_t selUnit[CH_UNIT_LEN];
    double xmin, xmax, ymin, ymax;
    wchar_t stationName[CH_STATIONNAME_LEN];
};

// What the data window's export dialog chose before calling a text, CSW or
// netCDF writer: each word selects its part with CH_EXPORT_SELECTED (a plot
// also needs CH_EXPORT_SELECTED in its own flags). Never stored in files; the
// MAT exports write everything regardless.
#define CH_EXPORT_SELECTED 0x8000u
struct ExportSelection {
    uint32_t method;
    uint32_t analysis;
    uint32_t devices;
    uint32_t plots;
    uint32_t marks;
};

struct MeasData {
    int32_t fromRun;                  // built from a finished analysis
    int32_t modified;                 // set by every edit; cleared by a successful write or read
    int32_t unsaved;                  // while set a successful write stores its path in origin
    wchar_t origin[CH_PATH_LEN];      // where the data were first saved
    wchar_t path[CH_PATH_LEN];        // the file last read
    wchar_t programPath[CH_PATH_LEN];
    wchar_t methodPath[CH_PATH_LEN];
    wchar_t computer[CH_COMPUTER_LEN];
    wchar_t user[CH_USER_LEN];
    wchar_t programVersion[CH_VERSION_LEN];
    double analysisTime;              // minutes without pauses
    double pauseTime;                 // minutes
    NameDescr method;
    AnalysisSettings analysis;
    uint32_t deviceCount;
    DevSnapshot* devices;
    PlotSet plotSet;
    ControlConfig control;
    ExportSelection exportSel;
    // The export options last chosen for this record; not stored.
    int32_t exportCLocale;            // numbers in the "C" numeric locale
    int32_t exportRateOn;             // resample at exportRate
    double exportRate;                // Hz, 10 in a fresh record
    int32_t exportReplaceSpaces;      // multidetector text: spaces in names become underscores
    uint32_t currentPlot;             // the data window's selected plot; not stored
};

// ---- Acquisition view -------------------------------------------------------------------------
// Reads the newest points of one signal (DEV_GetSignal's shape).
typedef int (*AcqReadFn)(DeviceContext* dev, int mode, int signalIndex, double* value, double* time,
                         DataQueue** fifo);

// What the view knows of plot i besides its PlotRecord: the enabled signal
// it acquires, or the time-table column it draws.
struct AcqChannel {
    DeviceContext* device;            // borrowed from the method's list
    int32_t signalIndex;              // for a curve: the column index
    int32_t key;                      // DEV_MakeSignalKey
    DeviceContext** taps;             // DEV_GetSignalTaps, freed by the view
    AcqReadFn read;                   // null for curves
    uint16_t paramIndex;              // SignalRecord.pidx; a curve's property index (0xFFFF: actions)
    uint32_t kind;                    // DPK_ presentation of the parameter
    const wchar_t* listTexts;         // the parameter's list texts (borrowed), or null
    int32_t decimals;
};

// The acquisition view of the running analysis (owned by the station window).
struct AcqView {
    HWND graph;                       // the live graph control
    // Run clock, CLK_NowMs values.
    double runStart;
    double pauseStart;                // start of the current or last pause
    double lastResume;
    double pausedTotal;               // ms paused before the current pause
    double runStop;
    LocalTimeTz inject;
    uint32_t status;                  // RUNST_
    uint32_t plotCount;
    PlotRecord* plots;                // points: 2 x capacity doubles, y = x + capacity
    uint32_t markCount;
    MarkRecord* marks;                // malloc'd, in time order
    uint32_t savedMarks;              // marks already in the backup file
    uint32_t channelCount;            // at most plotCount
    AcqChannel* channels;
    // The live graph's own state (kept by the station window's view).
    int32_t statusTextIndex;          // the big status text in the graph, -1 none
    int32_t clockRunning;
    int32_t runActive;                // an analysis runs (set-operation values are shown)
    PlotRecord background;            // the method's background plot, type 0 when none
    uint32_t externalNo, manualNo;    // mark numbering
    uint32_t fractionCount, fractionColour, fractionPart;
    uint32_t recycleNo;
    int32_t moveMode;                 // graph settings MoveMode, ResizeParam, MoveStepParam, MoveMinParam
    double resizeParam, moveStep, moveMin;
};

// ---- Creation and release ---------------------------------------------------------------------
// Zeroes the whole record, initialises the control part and fills the
// program path, computer and user names and the program version. 0, 6, 14.
int CH_InitRecord(MeasData* md);
int CH_Init(MeasData* md);
// Releases everything the record owns and clears it; the analysis part is
// left empty with autostop off at 10 min, external start on in mode 0 and
// marks on in mode 0. 0 (also for null).
int CH_Free(MeasData* md);
// Fills md from a finished analysis: method path, name and description,
// analysis, device snapshots, the plots and marks taken over from the view
// (which is left without points and marks), the control configuration;
// fromRun, modified and unsaved set; analysis and pause time from the view's
// clock. settings may be null. 6 when method, view or md is null; else the
// first failing step's result (md then holds what was built; CH_Free it).
int CH_BuildFromRun(const ProgramSettings* settings, const MethodRecord* method, AcqView* view, MeasData* md);
// Copies the analysis texts, autostop, external start, mark and file-naming
// settings; a running sequence row gives the sample id, description and
// counters. 0 (CH_SetAnalysis: 6 for null).
int CH_CopyAnalysis(const AnalysisSettings* analysis, MeasData* md);
int CH_SetAnalysis(const AnalysisSettings* analysis, MeasData* md);
// One owning snapshot per device of the list (replacing those md held).
// 0, 14 (CH_SetDevices: 6 for null).
int CH_SnapshotDevices(const DeviceList* list, MeasData* md);
int CH_SetDevices(const DeviceList* list, MeasData* md);
// Station, station name, injection time, status, the view's plots (their
// points detached from the graph and taken over) and marks. list may be
// null (every device index -1). 0, 6, 14.
int CH_TakePlotsFromRun(const ProgramSettings* settings, AcqView* view, const DeviceList* list, MeasData* md);
// Fills md for the backup file while the analysis runs, leaving the view
// untouched: method texts, guid texts, control configuration and marks are
// borrowed, the points copied. Release with CH_FreeSnapshot. 0, 6, 14.
int CH_TakeSnapshot(const ProgramSettings* settings, const MethodRecord* method, const AcqView* view,
                    MeasData* md);
// Forgets what a snapshot borrowed, then releases the rest. 0, 6.
int CH_FreeSnapshot(MeasData* md);
// md's method texts := a copy of names. 0, 6, 14.
int CH_SetMethodText(const NameDescr* names, MeasData* md);
// md's control configuration := a deep copy. 0, 6, 14.
int CH_SetControl(const ControlConfig* control, MeasData* md);

// ---- Plots --------------------------------------------------------------------------------------
// A copy of plot at index (index >= count appends) with its own point block;
// hidden 0, number = the new plot count. 0, 6, 14.
int CH_InsertPlot(MeasData* md, uint32_t index, const PlotRecord* plot);
// Appends a new plot: texts cut to their fields (null: "New plot", none,
// "New plot", "voltage", "mV"), style (null: the default block), type,
// neutral scales, and the n points when n, x and y are all given. 0, 6, 14.
int CH_AddPlot(MeasData* md, const wchar_t* label, const wchar_t* suffix, const wchar_t* legend,
               const wchar_t* quantity, const wchar_t* unit, const GraphPlotStyle* style, uint32_t type,
               uint32_t n, const double* x, const double* y);
int CH_RemovePlot(MeasData* md, uint32_t index);        // 0, 6, 87, 14
int CH_ClearPlotPoints(MeasData* md, uint32_t index);   // 0, 6, 87
// Appends n points. With offset (in/out, may be null) the new x values are
// shifted by *offset, and further so that they start one step after the
// plot's last point; the shift used is stored back. 0; 6; 87 for a bad index,
// null xs or ys or n 0; 14.
int CH_AppendPoints(MeasData* md, uint32_t index, uint32_t n, const double* xs, const double* ys, double* offset);
// Removes up to n points from position first on. 0, 6, 87, 14.
int CH_RemovePoints(MeasData* md, uint32_t index, uint32_t n, uint32_t first);
// Moves a plot by delta places (negative: towards 0), as far as the ends
// allow; *newIndex (may be null) := where it landed. 0, 6, 87.
int CH_MovePlot(MeasData* md, uint32_t index, int32_t delta, uint32_t* newIndex);
int CH_SwapPlots(MeasData* md, uint32_t a, uint32_t b);  // 0, 6, 87
// Appends to dst a copy of src's plot with "_copy" added to its legend and
// the next default style of the current program settings. 0, 6, 14.
int CH_CopyPlot(const MeasData* src, uint32_t index, MeasData* dst);
uint32_t CH_CountVisiblePlots(const PlotSet* set);
uint32_t CH_CountHiddenPlots(const PlotSet* set);
int CH_ShowAllPlots(MeasData* md);        // 1
int CH_HasDefaultScales(const PlotSet* set);
int CH_ResetScales(MeasData* md);         // 1
// The largest last x value of the plots that have points; 0 when none.
double CH_GetEndTime(const PlotSet* set);

// ---- Marks ----------------------------------------------------------------------------------------
// Inserts a numbered mark after every mark not later than time, then
// numbers the numbered marks 1, 2, ... in order. comment may be null. 0, 6, 14.
int CH_InsertMark(MeasData* md, double time, uint32_t color, const wchar_t* comment);
// Gives a mark a new number. A comment that carries the old number after a
// "-", as a run names its marks ("Manual-1"), carries the new one after it
// (the text before it cut to keep both within the field).
void CH_RenumberMark(MarkRecord* mark, uint32_t number);
// The colour of a mark by its type from the mark settings (null: the
// current program settings, else the built-in defaults). counter (may be
// null) runs the fraction colours. CH_MarkColor stores it in the mark: 0, 6.
uint32_t CH_MarkColorRaw(uint32_t type, uint32_t param, const ProgramSettings* colors, uint32_t* counter);
int CH_MarkColor(MarkRecord* mark, const ProgramSettings* colors, uint32_t* counter);

// ---- Merging --------------------------------------------------------------------------------------
// Appends other's points (x + offset) behind md's, plot by plot, and its marks
// (time + offset); md takes other's status. 0, 6, 11 (plot counts differ), 14.
int CH_Merge(MeasData* md, const MeasData* other, double offset);

// ---- Display units of plots -----------------------------------------------------------------------
// The plot's display conversion from its quantity and unit to the preferred
// unit; a plot with flag 0x80000 is left as it is (1). 0 for a null plot,
// else 1.
int ACQ_SetupUnitConversion(PlotRecord* plot, const DefaultUnits* defaults);
