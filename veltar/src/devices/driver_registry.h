// The driver contract and the registry of built-in drivers.
//
// A driver is a pair of functions in the registry: an info function that
// describes it and a create function that fills a freshly defaulted
// DeviceContext with its link defaults, its parameter and action tables and
// its operations. Everything else a driver does is reached through the
// operation slots of the context (DeviceOps), in the fixed slot order below.
// An empty slot means "not supported": callers test it first.
#pragma once

#include <cstdint>

#include "platform/core/win32.h"

// Window-system handles, opaque here (the same spelling as the platform's).
#ifndef PLT_HAS_WINDOW_HANDLES
struct HWND__;
struct HMENU__;
struct HINSTANCE__;
typedef struct HWND__* HWND;
typedef struct HMENU__* HMENU;
typedef struct HINSTANCE__* HINSTANCE;
#endif

struct DeviceContext;
union ParamValue;
struct DeviceProgress;
struct ItemList;
struct DataQueue;
struct FractionCollectorInfo;
struct SignalTapEntry;

// ---- Device kinds (DeviceInfo.typeMask, DeviceContext.typeMask) ------------------
#define DEVT_DETECTOR 0x1u
#define DEVT_PUMP 0x2u
#define DEVT_AUTOSAMPLER 0x4u
#define DEVT_FRACTION 0x8u
#define DEVT_OVEN 0x10u
#define DEVT_STARTER 0x20u
#define DEVT_THERMOMETER 0x40u
#define DEVT_OUTPUT 0x80u
#define DEVT_VALVE 0x100u
#define DEVT_COLUMN 0x200u
#define DEVT_MULTIMETER 0x400u
#define DEVT_SOURCE 0x800u
#define DEVT_FLOWMETER 0x1000u
#define DEVT_CONVERTER 0x2000u
#define DEVT_COUNTER 0x4000u
#define DEVT_BALANCE 0x8000u
#define DEVT_SYSTEM 0x10000u
#define DEVT_MULTIFUNCTION 0x400000u
#define DEVT_OTHER 0x800000u
#define DEVT_KIND_MASK 0xFFFFFFu
#define DEVT_NOSEARCH 0x1000000u  // the automatic search skips the driver
#define DEVT_VIRTUAL 0x2000000u   // no link is opened or closed

// The one driver category in use.
#define DEV_CATEGORY_INTERNAL L"TAVO_INTERNAL"

// ---- Station events (OpEvent) -------------------------------------------------------
#define DEVE_LOADED 2       // arg: stored driver version, major*100+minor
#define DEVE_SPECTRUM 9
#define DEVE_LAMPS 11       // arg: 1 on, 0 off
#define DEVE_STOPPAUSE 12
#define DEVE_QUERY (static_cast<int>(0x80000000u))  // or-ed in: only ask whether supported

// OpGetSignal: there is no new value (no notification follows).
#define DEV_NOVALUE (static_cast<int>(0x8FFFFEFFu))

// What a driver's info function fills. The texts are the driver's constants,
// never owned by the caller.
// Drivers write theirs as constants with designated initialisers; a field
// left out is null or 0.
struct DeviceInfo {
    const wchar_t* id = nullptr;           // unique id, stored in method files; "???" when null
    const wchar_t* name = nullptr;         // display name; the id when null
    const wchar_t* version = nullptr;      // "major.minor"
    const wchar_t* title = nullptr;
    const wchar_t* description = nullptr;  // lines separated by CR LF
    const wchar_t* maker = nullptr;
    const wchar_t* url = nullptr;          // may be null
    uint32_t typeMask = 0;                 // DEVT_
    uint32_t flags = 0;                    // passed through uninterpreted
    const wchar_t* category = nullptr;     // null or empty: none
};

// ---- Operation signatures ------------------------------------------------------------
// The framework always passes a null device to an info function. 1 filled, 0 failed.
typedef int (*DriverInfoFn)(DeviceContext* dev, DeviceInfo* out);
// reserved: 0. 0, 6 for a null context, 14 no memory, or another error.
typedef int (*DriverCreateFn)(DeviceContext* dev, int reserved);

typedef int (*DevSearchFn)(DeviceContext* dev, ItemList* results);
typedef int (*DevCallFn)(DeviceContext* dev);  // open, close, autozero, fraction next/stop, AS stop
typedef int (*DevIdentifyFn)(DeviceContext* dev, wchar_t* model, wchar_t* variant, wchar_t* firmware,
                             wchar_t* serial);
typedef int (*DevIndexFn)(DeviceContext* dev, int index);  // validate, action, read
typedef int (*DevProgressFn)(DeviceContext* dev, DeviceProgress* progress);
// The value's encoding follows the record's type (ParamValue).
typedef int (*DevWriteFn)(DeviceContext* dev, int index, const ParamValue* value);
// Operations posted with one data word (critical stop, pause, fraction start
// and collect, autosampler inject).
typedef int (*DevCallDataFn)(DeviceContext* dev, uint32_t data);
typedef int (*DevEventFn)(DeviceContext* dev, int code, int arg);
typedef INT_PTR (*DevDialogProc)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
typedef int (*DevGetSignalFn)(DeviceContext* dev, int mode, uint32_t signalIndex, double* value, double* time,
                              DataQueue** fifo);
typedef int (*DevFcInfoFn)(DeviceContext* dev, FractionCollectorInfo* out);
typedef int (*DevRecordFn)(DeviceContext* dev, void* record);  // autosampler info and state
typedef int (*DevTapBeginFn)(DeviceContext* dev, int signalCount);
typedef int (*DevTapAddFn)(DeviceContext* dev, SignalTapEntry* entry);
typedef int (*DevTapWantedFn)(DeviceContext* dev, int signalKey);
typedef int (*DevTapFeedFn)(DeviceContext* dev, int signalKey, int count, double* times, double* values);

// The 40 operation slots, in slot order (slot n is the n-th member). Slots 7,
// 24, 25, 26 and 32 exist and stay null.
struct DeviceOps {
    DriverInfoFn OpInfo;              // 1  any thread; device null
    DevSearchFn OpSearch;             // 2  search thread; appends DeviceSearchEntry records
    DevCallFn OpOpen;                 // 3  replaces the framework's link open
    DevCallFn OpClose;                // 4  replaces the framework's link close
    DevIdentifyFn OpIdentify;         // 5  non-zero when the model is known
    DevIndexFn OpValidate;            // 6  index or -1; non-zero when consistent
    void* reserved7;                  // 7
    DevProgressFn OpInit;             // 8  lifecycle thread
    DevProgressFn OpDeinit;           // 9  lifecycle thread; result ignored
    DevProgressFn OpPrepare;          // 10 lifecycle thread
    DevIndexFn OpAction;              // 11 worker (DJOB_ACTION) or read-all
    DevIndexFn OpRead;                // 12 worker (DJOB_READ) or read-all
    DevWriteFn OpWrite;               // 13 0, 1 no such parameter, 2 out of range, 87 read-only, link error
    DevWriteFn OpPreset;              // 14 stores without talking to the device
    DevCallDataFn OpCriticalStop;     // 15 data 0
    DevCallDataFn OpPause;            // 16 data: 0 pause, 1 resume
    DevEventFn OpEvent;               // 17 DEVE_ codes; non-zero = handled or "yes"
    DevDialogProc OpCommPage;         // 18 replaces the "Communication" page
    DevDialogProc OpParamPage;        // 19
    DevDialogProc OpStartStopPage;    // 20
    DevDialogProc OpPanel;            // 21
    DevCallFn OpAutozero;             // 22
    DevGetSignalFn OpGetSignal;       // 23 0, an error or DEV_NOVALUE
    void* reserved24;                 // 24
    void* reserved25;                 // 25
    void* reserved26;                 // 26
    DevFcInfoFn OpFcInfo;             // 27 0 = filled
    DevCallDataFn OpFcStart;          // 28 data: first vial
    DevCallDataFn OpFcCollect;        // 29 data: 1 collect, 0 waste
    DevCallFn OpFcNext;               // 30
    DevCallFn OpFcStop;               // 31
    void* reserved32;                 // 32
    DevRecordFn OpAsInfo;             // 33 record begins with u32 first and last vial
    DevRecordFn OpAsState;            // 34 the sequence runner's query record
    DevCallDataFn OpAsInject;         // 35 data: vial
    DevCallFn OpAsStop;               // 36
    DevTapBeginFn OpTapBegin;         // 37 system devices only
    DevTapAddFn OpTapAdd;             // 38
    DevTapWantedFn OpTapWanted;       // 39
    DevTapFeedFn OpTapFeed;           // 40
};
#define DEV_OP_SLOT_COUNT 40
#define DEV_OP_FIRST_TAP_SLOT 37
static_assert(sizeof(DeviceOps) == DEV_OP_SLOT_COUNT * sizeof(void*), "one pointer a slot");

// ---- Registry ---------------------------------------------------------------------------
// One row a driver; a table ends with a row whose info function is null.
struct DriverRegistryEntry {
    DriverInfoFn info;
    DriverCreateFn create;
};

// The built-in table, in its fixed order (its order decides the automatic
// search and the first match of DEV_FindDriver). Defined by the drivers
// library, which sits above the framework; the program installs it at
// start-up with DEV_SetRegistry.
extern const DriverRegistryEntry DriverRegistry[];

// The table the framework walks: empty until one is set.
const DriverRegistryEntry* DEV_GetRegistry();
// Makes table (null: an empty one) the registry; returns the previous one.
// Meant for start-up and tests, before devices exist.
const DriverRegistryEntry* DEV_SetRegistry(const DriverRegistryEntry* table);

// Clears out, calls fn(null, out); a null id becomes "???" and a null name
// the id. 1; 0 when fn or out is null or fn answers 0.
int DEV_CallInfo(DriverInfoFn fn, DeviceInfo* out);
// Info functions of the rows that pass the category filter (a wide
// multi-string, compared without regard to case; null: rows without
// category only), sorted by name without regard to case. The count; with
// none, *out is null. Free with DEV_FreeDriverList.
int DEV_ListDrivers(DriverInfoFn** out, const wchar_t* categoryFilter);
// The same filter, copies of the infos in registry order.
int DEV_ListDriverInfos(DeviceInfo** out, const wchar_t* categoryFilter);
int DEV_FreeDriverList(DriverInfoFn** list);
int DEV_FreeInfoArray(DeviceInfo** list);
// The first row whose id, or else whose name, equals text exactly; its info
// goes to out (may be null). Null when none matches.
DriverCreateFn DEV_FindDriver(const wchar_t* text, DeviceInfo* out);
// Rows before the terminating row; 0 for null.
int DEV_CountEntries(const DriverRegistryEntry* table);

// Kind names and panel colours by the whole low 24 bits (untranslated; the
// caller translates): "Not specified", "Ukn." and 0xE5E5E5 for any value
// that is not exactly one known kind.
const wchar_t* DEV_GetTypeName(uint32_t typeMask);
const wchar_t* DEV_GetTypeShortName(uint32_t typeMask);
uint32_t DEV_GetTypeColor(uint32_t typeMask);

// The program-wide internal-mode flag (internal parameters are offered).
void DEV_SetInternalMode(int on);
int DEV_IsInternalMode();
