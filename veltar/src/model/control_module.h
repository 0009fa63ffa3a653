// Built-in control modules: small programs with a list of numeric parameters
// that the control engine runs on every control tick. A module reads one of
// five signal windows, decides by its own rules and drives one of five
// outputs, which the engine writes to a bound device property; it may insert
// marks into the running analysis and sound an alarm beep.
//
// The modules are compiled in and listed in ModuleRegistry; a method names
// its module by the registry id (0 = no module). The "Properties" element of
// the method file carries the stored parameters.
//
// Everything here runs on the user-interface thread (control tick, method
// dialog, file readers).
//
// Contract with the control engine:
//  - control start: CMOD_CallInit; restart: CMOD_CallDestroy then
//    CMOD_CallInit; stop: CMOD_CallDestroy.
//  - each tick: fill the five SignalWindows, CMOD_CallProcess(module, t, 5,
//    windows, 5, outputs, main window), then write each output whose binding
//    is enabled. t is the run time in minutes while running (calls at least
//    40 ms apart), or -1 on the first tick after a start or restart while the
//    station is ready without a run.
//  - a module reads only the window its "INx" parameter selects and writes
//    only the output "OUTx" selects (truncated; 1 to 5 that number, 0 the
//    first).
//  - marks go through DEV_NotifyMark (APPM_EXTMARK) at the program-clock time
//    round(t x 60000) + window t0, added as 32-bit unsigned numbers.
#pragma once

#include <cstddef>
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

struct ItemList;
struct XmlElement;

// ---- Registry ids ------------------------------------------------------------------------
#define CMOD_ID_NONE 0
#define CMOD_ID_PEAK_I 4677    // "Peak Collection Control I"
#define CMOD_ID_PEAK_II 4678   // "Peak Collection Control II"
#define CMOD_ID_PEAK_III 4679  // "Peak Collection Control III"
#define CMOD_ID_PEAK_IV 4680   // "Peak Collection Control IV"
#define CMOD_ID_LIMIT 4691     // "Limit Control"
#define CMOD_ID_TEST 4744      // "Test Control"

// ---- Parameter flags ---------------------------------------------------------------------
// Either bit: the dialog lists the parameter; both bits: it is also written
// to and read from the method file.
#define MPF_STORED 0x3
// The dialog calls paramChanged after the user changes the value and when it
// fills its list (the group-count parameters).
#define MPF_NOTIFY 0x1000000
// The dialog shows the row as hidden; set and cleared by paramChanged.
#define MPF_HIDDEN 0x2000000

#define CMOD_NAME_LEN 64
#define CMOD_SUFFIX_LEN 5
#define CMOD_UNIT_LEN 16
// Largest and smallest limits the built-in modules use.
#define CMOD_HUGE 1.7e308

// A read-only view of one acquired plot, filled before each control tick.
// The arrays belong to the acquisition view and are read only during one
// call. All zero for an input that is disabled or has no plot.
struct SignalWindow {
    uint32_t count;
    const double* times;   // run minutes, ascending
    const double* values;
    uint32_t t0;           // program-clock ms of run time 0 (start + paused time), truncated
};

struct ModuleParam {
    wchar_t name[CMOD_NAME_LEN];      // at most 63 characters
    wchar_t suffix[CMOD_SUFFIX_LEN];  // " 1", " 2", ...: numbers repeated groups
    wchar_t unit[CMOD_UNIT_LEN];      // may be empty
    int32_t flags;                    // MPF_
    double value;
    double min;                       // inclusive limits
    double max;
};

// Texts are static and never freed; returned untranslated.
struct ModuleInfo {
    uint16_t id;
    const wchar_t* name;
    const wchar_t* version;
    const wchar_t* description;
};

struct ControlModule;

// Fills the three texts; 1, 0 for a null info.
typedef int (*ModuleInfoFn)(ModuleInfo* info);
// Sets the id, allocates (zeroed, C allocator) and fills the parameters with
// their defaults and binds the operations. 6 for a null instance, 14 when the
// parameter array cannot be allocated.
typedef int (*ModuleCreateFn)(ControlModule* module);
typedef int (*ModuleInitFn)(ControlModule* module);
typedef int (*ModuleDestroyFn)(ControlModule* module);
typedef int (*ModuleProcessFn)(ControlModule* module, double t, uint16_t nIn, SignalWindow* in, uint16_t nOut,
                               double* out, HWND wnd);
typedef int (*ModuleParamChangedFn)(ControlModule* module, uint16_t index, double value);

// One instance, owned by the control configuration that holds it.
struct ControlModule {
    uint16_t id;
    uint16_t paramCount;
    ModuleParam* params;  // owned, C allocator
    ModuleInfoFn info;    // any operation may be null
    ModuleInitFn init;
    ModuleDestroyFn destroy;
    ModuleProcessFn process;
    ModuleParamChangedFn paramChanged;
    uint32_t reserved[2];  // zero after creation, copied, not read by the built-in modules
    void* state;           // run-time state between init and destroy; null outside a control run
};

struct ModuleRegistryEntry {
    uint16_t id;
    ModuleInfoFn info;
    ModuleCreateFn create;
};

// The built-in modules in registry order, ended by a row whose id is 0.
extern const ModuleRegistryEntry ModuleRegistry[];

// ---- Registry ------------------------------------------------------------------------------
// One ModuleInfo per registered module (C allocator), sorted by name
// without regard to case; the count, 0 for a null out or no memory.
uint16_t CMOD_ListModules(ModuleInfo** out);
// Frees the list and clears *p; 0.
int CMOD_FreeModuleList(ModuleInfo** p);
// Rows of a registry table before its terminating row (0 for null).
uint16_t CMOD_CountRegistry(const ModuleRegistryEntry* table);
// The create operation registered for id in a table; null when absent.
ModuleCreateFn CMOD_FindCreate(const ModuleRegistryEntry* table, uint16_t id);

// ---- Instances -----------------------------------------------------------------------------
// A new module with its default parameters. Null with SetLastError: 6 when
// id is 0, not registered or has no create operation; 14 no memory; or the
// create operation's error.
ControlModule* CMOD_Create(uint16_t id);
// Frees the parameters and the instance and clears *p; 0. A run-time state
// still held is released through the module's destroy operation.
int CMOD_Free(ControlModule** p);
// Replaces *out by a copy of src (parameters whole, including MPF_HIDDEN;
// operations; reserved words; no state). A null src leaves *out null. 0; 6
// for a null out; the create error (then *out is null).
int CMOD_Copy(const ControlModule* src, ControlModule** out);
// 0 alike; 1 when only one is null, id or paramCount differ, or any
// parameter of a whose flags are exactly MPF_STORED differs in value.
int CMOD_Compare(const ControlModule* a, const ControlModule* b);
// Fills one record; null texts are empty; texts cut to 63, 4 and 15
// characters. 0; 6 for a null record.
int CMOD_SetParam(ModuleParam* p, const wchar_t* name, const wchar_t* suffix, const wchar_t* unit, int32_t flags,
                  double value, double min, double max);
// Brings the value into [min, max] (a NaN value becomes min). 1 when it was
// changed, 0 when not or p is null.
int CMOD_ClampParam(ModuleParam* p);
// The id; 0 for a null module.
uint16_t CMOD_GetId(const ControlModule* module);

// ---- Calling the operations ----------------------------------------------------------------
// The info operation's result (info->id is set from the module); 0 when
// module or info is null or there is no info operation.
int CMOD_CallInfo(const ControlModule* module, ModuleInfo* info);
// The operation's result; 6 for a null module or a missing operation.
int CMOD_CallInit(ControlModule* module);
int CMOD_CallDestroy(ControlModule* module);
int CMOD_CallProcess(ControlModule* module, double t, uint16_t nIn, SignalWindow* in, uint16_t nOut, double* out,
                     HWND wnd);
// paramChanged's result; 6 for a null module or a missing operation.
int CMOD_CallParamChanged(ControlModule* module, uint16_t index, double value);

// ---- The "Properties" element ----------------------------------------------------------------
// encoding: the document's ("UTF-8" when null).
// Appends "Properties" to element with one "Property" (text "%g" of the
// value, or 15 or 17 digits when "%g" would not read back the same;
// attribute "name" = name + suffix) per parameter whose flags hold both
// MPF_STORED bits, in array order. 0; 6 for a null element or module;
// else the first failing XML call's code.
int CMOD_WriteProperties(const char* encoding, XmlElement* element, const ControlModule* module);
// From the "Properties" child of element (none: nothing changes): each stored
// parameter takes the value of the first "Property" whose "name" is its name
// + suffix, and is clamped into its limits whether found or not. Texts that
// are not a number ("nan") keep the value. paramChanged is not called. 0; 6
// for a null element or module.
int CMOD_ReadProperties(const char* encoding, XmlElement* element, ControlModule* module);

// ---- Helpers the built-in modules share ------------------------------------------------------
// A queued output switch of the delayed switch queue.
struct ModuleSwitchEvent {
    double due;    // run minutes
    double value;  // output value to apply
    int32_t mark;  // non-zero: insert a mark without a label when it takes effect
};

// The window or output number a parameter value selects: truncated, 1 to
// count that number (0-based result), anything else the first.
uint16_t CMOD_SelectIndex(double value, uint16_t count);
// A parameter value truncated toward zero into an int (NaN gives 0).
int32_t CMOD_Trunc(double value);
// Program-clock ms of run time t of a window: round(t x 60000) + t0, wrapping
// at 32 bits.
uint32_t CMOD_MarkTime(double t, uint32_t t0);
// DEV_NotifyMark at CMOD_MarkTime(t, t0); label static or null.
void CMOD_InsertMark(HWND wnd, double t, uint32_t t0, const wchar_t* label);

// An ItemList of ModuleSwitchEvent copies; null when out of memory.
ItemList* CMOD_CreateSwitchQueue();
// Appends {due, value, mark}. 1, 0 when it could not be queued.
int CMOD_QueueSwitch(ItemList* queue, double due, double value, int32_t mark);
// The output in effect at run time t >= 0: the first queued event, or the
// idle value when none is due yet; at most one further due switch takes
// effect per call (its mark inserted at t).
void CMOD_SettleOutput(ItemList* queue, double t, double idle, double* out, HWND wnd, uint32_t t0);
// Outside a run: the idle value and an empty queue.
void CMOD_ResetOutput(ItemList* queue, double idle, double* out);

// ---- Run-time state of the group-counting modules --------------------------------------------
// The head of the state of a module that numbers its groups (peaks,
// fractions, limits) in a "Number of ..." parameter and delays its output
// switches. The module's own state record begins with it.
struct ModuleRunState {
    ItemList* queue;      // pending output switches
    uint32_t groupCount;  // groups in use during the run
};
// init of such a module: releases a state still held, then allocates size
// zeroed bytes (a record that begins with ModuleRunState). When the module
// has the count parameter: groupCount is its value rounded into 0 to
// maxGroups, and the state gets a switch queue. 0; 6 for a null module; 14
// no memory (then no state).
int CMOD_InitRunState(ControlModule* module, size_t size, uint16_t countParam, uint16_t maxGroups);
// destroy of such a module: the queue and the state go; 0, 6 for a null module.
int CMOD_DestroyRunState(ControlModule* module);
// paramChanged of the count parameter: of the groups of groupSize records
// from firstIndex, those before trunc(value) are shown and the rest hidden.
// 0; 1 when index is not countParam or lies outside the parameters.
int CMOD_ShowGroups(ControlModule* module, uint16_t index, double value, uint16_t countParam, uint16_t firstIndex,
                    uint16_t groupSize, uint16_t groups);
// An info operation's body: name and version, an empty description. 1, 0
// for a null info.
int CMOD_FillInfo(ModuleInfo* info, const wchar_t* name, const wchar_t* version);
