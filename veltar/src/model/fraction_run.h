// Fraction collection during an analysis: on every control tick the fraction
// table (FractionConfig, fraction_table.h) decides row by row whether the
// eluate is collected or goes to waste, when a fraction is full and the
// collector moves to the next vial, and when collection ends. Decisions
// become collector commands (DEV_FractionCommand start, collect, waste,
// next, stop) that act after the tubing delay (FRC_DelayedTime), and
// fraction marks of the running analysis, which carry the time of the
// decision.
//
// Who calls what, all on the user-interface thread:
//  - the control engine: FRC_Start at a control start (after clearing
//    savedVial), FRC_Restart when an analysis starts and when the station
//    returns to ready, FRC_End at the end of an analysis, FRC_Abort when the
//    control run stops;
//  - the main window, on every control tick while `active` is set: fill
//    `window` with the plot of signal SID, then FRC_Tick with the run time
//    in minutes (-1 while ready, not running); "Make C/W" and "Make NEXT"
//    set manualCW / manualNext to 1.
//
// Without a collector (FCID -1 or not in the list) the collection decides,
// queues and marks as usual; only its commands go nowhere, so the run's
// record still shows where each fraction would have been.
// Once the current row is null (rows or vials used up, or the valve-less
// collection ended) only commands already queued still go out.
#pragma once

#include <cstdint>

#include "platform/core/win32.h"

#ifndef PLT_HAS_WINDOW_HANDLES
#define PLT_HAS_WINDOW_HANDLES
struct HWND__;
struct HMENU__;
struct HINSTANCE__;
typedef struct HWND__* HWND;
typedef struct HMENU__* HMENU;
typedef struct HINSTANCE__* HINSTANCE;
#endif

struct FractionConfig;
struct DeviceList;

// Kinds of fraction marks (MarkNotice.kind).
#define MARK_FRACSTART 4  // a fraction begins
#define MARK_FRACEND 5    // a fraction ends
#define MARK_FRACNEXT 6   // one fraction ends and the next begins in a new vial

// Ticks closer than this (run minutes, 40 ms) are skipped.
#define FRC_MIN_TICK (0.04 / 60.0)

// Starts a collection: active when the table has rows; the first row; vial =
// savedVial with ContinualMode (when not 0), else VialFrom; the collector at
// FCID (none: no current row); its info query switches off UseCW for a
// collector without valve and takes its vial step (a step of 0 is not
// taken). A start command goes out at once: with the valve it carries the
// vial; without it vial, the command's data are VialFrom and savedVial is
// cleared. 0; 6 for a null argument; 14 when the event queue cannot be made
// (the collection is then not active).
int FRC_Start(FractionConfig* fc, DeviceList* devices);
// One collection step at run time t (minutes). Skipped while t < 0 and for
// ticks closer than FRC_MIN_TICK. Marks go to wnd as APPM_FRACTIONMARK,
// labelled with the row's name (an empty name: the receiver's default). 1; 0
// for a null table.
int FRC_Tick(FractionConfig* fc, double t, DeviceList* devices, HWND wnd);
// Ends the collection at the end of an analysis; commands go out at once, a
// fraction being collected is closed (its mark at timeMs, program-clock ms),
// the valve is left at waste, queued commands not yet due are dropped. The
// int is not used. 0; 6 for a null table.
int FRC_End(FractionConfig* fc, double timeMs, int unused, HWND wnd);
// savedVial := vial with ContinualMode, else 0; the queue is dropped; then
// FRC_Start. Its result; 6 for a null table.
int FRC_Restart(FractionConfig* fc, DeviceList* devices);
// The control run stops: stop goes out at once, the queue is dropped, no
// collector, not active. 0; 6 for a null table.
int FRC_Abort(FractionConfig* fc);
// t + DelayVolume / FlowRate when FlowRate > 0, else t (t for a null table).
double FRC_DelayedTime(const FractionConfig* fc, double t);

// The acquisition view's fraction-mark sender: sends APPM_FRACTIONMARK
// synchronously with a MarkNotice {kind, id, timeMs, label} on the stack.
// Lives here so that the model and the drivers reach the station window
// without the application layer. 1; 0 for a null window.
int ACQ_SendFractionMark(HWND wnd, int32_t kind, int32_t id, const wchar_t* label, double timeMs);
