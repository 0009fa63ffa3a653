// The control engine: runs a ControlConfig against the method's devices.
// While the station is ready it applies the rows with negative times one
// after another; while an analysis runs it applies each row when the run
// time passes it, interpolates gradient columns, resends values at each
// device's control interval, runs repeat blocks, hands row action codes to
// an action callback and feeds the control module every 40 ms.
//
// A periodic 20 ms multimedia timer paces it; its callback only posts
// APPM_CONTROLTICK to the main window, which then calls, on its own thread
// and in this order: CTL_Tick (when the table has rows), the fraction
// collection step (when active) and CTL_FeedModule (when a module exists),
// with the run time in minutes while running or -1 while ready. So every
// function here runs on the main window's thread and needs no lock; device
// traffic leaves as jobs on the devices' request workers and the engine
// never waits for a device.
//
// The engine's state lives in the ControlConfig (control_config.h).
#pragma once

#include <cstdint>

#include "platform/core/mmsystem.h"

#ifndef PLT_HAS_WINDOW_HANDLES
#define PLT_HAS_WINDOW_HANDLES
struct HWND__;
struct HMENU__;
struct HINSTANCE__;
typedef struct HWND__* HWND;
typedef struct HMENU__* HMENU;
typedef struct HINSTANCE__* HINSTANCE;
#endif

struct ControlConfig;
struct DeviceList;
struct DeviceContext;

// The control timer's period and resolution, and the shortest spacing of
// module calls, in ms.
#define CTL_TICK_MS 20
#define CTL_TICK_RESOLUTION_MS 2
#define CTL_MODULE_PERIOD_MS 40

// Called with a row's action code and note; context is what the caller gave
// CTL_Tick or CTL_ApplyRow (the main window). The main window passes
// MDL_PostControlAction.
typedef int (*CtlActionCallback)(HWND context, uint32_t actionCode, const wchar_t* note);

// Arms the engine once the devices are initialised: rewinds, starts fraction
// collection, inits the module and starts the 20 ms timer (timerProc called
// with user). A timer that cannot be made is only logged. 1; 0 for null.
int CTL_Start(ControlConfig* config, DeviceList* devices, DWORD_PTR user, LPTIMECALLBACK timerProc);
// Kills the timer, stops fraction collection, destroys the module's run
// state. 1; 0 for null.
int CTL_Stop(ControlConfig* config);
// Rewinds for a new analysis (and after it); a dozing timer (CTL_Doze) runs
// again. 1; 0 for null.
int CTL_Restart(ControlConfig* config, DeviceList* devices);
// Called on a tick while the station is ready: when the tick has nothing
// left to do before the run (the pre-run rows sent, no fraction collection,
// no module), the timer stops until CTL_Restart, CTL_SeekTime or CTL_Start
// rewinds the table. 1 when it dozes; 0 otherwise and for null.
int CTL_Doze(ControlConfig* config);
// Called on a tick while an analysis runs: once the table has nothing left
// (no rows, or its last row sent) and there is no fraction collection and
// no module, the timer stops as CTL_Doze stops it, until CTL_Restart,
// CTL_SeekTime or CTL_Start rewinds the table. 1 when it dozes; 0 otherwise
// and for null.
int CTL_DozeFinished(ControlConfig* config);
// Stops executing rows while an analysis is paused. 1; 0 for null.
int CTL_Suspend(ControlConfig* config);
// Replays the bookkeeping up to a run time without sending anything; the
// next tick resends every column. 1; 0 for null.
int CTL_SeekTime(ControlConfig* config, double minutes);
// Ends fraction collection at the end of an analysis (time in program-clock
// ms). 1; 0 for null.
int CTL_EndFraction(ControlConfig* config, double timeMs, DeviceList* devices, HWND window);
// One step at run time minutes (-1 while ready). 1 when it ran or there is
// nothing to run (no rows, not running); 0 when it cannot run or nothing is
// left to apply in the current state.
int CTL_Tick(ControlConfig* config, double minutes, DeviceList* devices, HWND context, CtlActionCallback callback);
// Applies one row at once (quick commands, the initial row), without
// interpolation, interval or change test; the engine state is untouched.
// 1; 0 when the row cannot be applied.
int CTL_ApplyRow(ControlConfig* config, int32_t row, DeviceList* devices, HWND context, CtlActionCallback callback);
// One module step (at most every 40 ms; once after a start while ready):
// process with the five input windows, then the enabled outputs written.
// 1; 0 for null config or devices.
int CTL_FeedModule(ControlConfig* config, double minutes, DeviceList* devices, HWND window);
// Sends one 8-byte value to one property when it differs from the
// property's value: write (unless DPF_NOWRITEJOB), then a read-back whose
// result goes to window. 1 when handled; 0 for a missing device, table,
// property or write operation, or a block or text property.
int CTL_SetDeviceValue(DeviceContext* device, int32_t property, uint64_t value, HWND window);
// The repeat-block rule at row (followed by row following): 1 and *jumpTo :=
// the block start when another whole period fits before the following row
// (the block's effective times are then shifted by one period); else 0.
int CTL_CheckRepeat(ControlConfig* config, int32_t row, uint32_t following, uint32_t* jumpTo);
