// The device context: one configured device of a station. Its driver's
// operations, its communication link, the driver's private area, the tables
// of parameters, actions and signals, its timing and the handles of its
// request worker, measurement timer and notify window. Created from a
// registry row, opened, closed and freed here.
//
// Ownership: the context owns its parameter, action and signal tables, the
// blocks and texts of its block and text parameters, `extra` and its request
// worker. The driver's constant texts (names, list texts, descriptors,
// dnHelp) are borrowed. The framework takes no lock on a context.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/comm_link.h"
#include "devices/driver_registry.h"

struct MsgQueue;
struct ParamRecord;
struct ActionRecord;
struct SignalRecord;

// Room for a driver's private state. Drivers keep pointers and handles there,
// which are twice as wide on a 64-bit build, hence the size and alignment.
#define DEV_DRIVER_AREA_SIZE 352
// The framework's words at the start of the area (see DeviceContext) and the
// room left after them for the driver's own state (DEV_DriverState).
#define DEV_AREA_HEADER_SIZE 56
#define DEV_DRIVER_STATE_SIZE (DEV_DRIVER_AREA_SIZE - DEV_AREA_HEADER_SIZE)

#define DEV_LABEL_LEN 64
#define DEV_ID_LEN 120
#define DEV_CID_LEN 100
#define DEV_DNFORMAT_LEN 64
#define DEV_INTERVAL_MAX 600000

struct DeviceContext {
    uint32_t initialised;  // 1 after a successful initiation
    CommLink link;
    // Zeroed at creation. Its first twelve words have fixed places that the
    // framework, the frame libraries and stored settings rely on; the driver's
    // own state lives only after them (DEV_DriverState), so nothing a driver
    // keeps can overwrite them.
    union {
        alignas(8) unsigned char driverArea[DEV_DRIVER_AREA_SIZE];
        struct {
            uint32_t driverWord0;      // reserved by the frame libraries (cleared at link set-up)
            uint32_t protocolFlags;    // the Devices "Param"
            uint32_t frameFlags;       // bit 0: the frame protocols advance frameSeq per request
            uint32_t frameSeq;         // the frame sequence number
            uint32_t settingWords[6];  // copied with the settings, as frameFlags and frameSeq are
            uint32_t linkWords[2];     // the frame libraries' link words (DLA_/DLB_SetLinkWords)
            // The twin a shared driver body serves (drivers/common DRV_SetVariant);
            // set by the create function, never copied or saved.
            const void* driverVariant;
        };
    };
    uint32_t typeMask;              // DEVT_ kind bits set by the driver
    wchar_t label[DEV_LABEL_LEN];   // the user's name of the device
    wchar_t id[DEV_ID_LEN];         // double-NUL list: model, variant, firmware, serial
    wchar_t cid[DEV_CID_LEN];       // long link text
    uint32_t color;                 // COLORREF of the driver
    int32_t minInterval;            // ms, lower bound of interval and interval2
    int32_t interval;               // ms, measurement period
    int32_t interval2;              // ms, period of the control program
    uint32_t panelPeriod1;          // ms, fast timer of the on-line panel
    uint32_t panelPeriod2;          // ms, slow timer of the on-line panel
    MsgQueue* queue;                // the request worker while open
    uint16_t paramCount;
    ParamRecord* params;            // calloc'd by the driver, freed by DEV_Free
    uint16_t actionCount;
    ActionRecord* actions;          // calloc'd by the driver, freed by DEV_Free
    DeviceOps ops;
    uint16_t signalCount;
    SignalRecord* signals;          // built by the framework
    uint32_t selfTimed;             // values carry their own time stamps
    uint32_t measureHold;           // while set the measurement timer posts nothing
    uint32_t readAllAtOnce;         // one get-signal job serves all signals
    uint32_t dnAvailable;           // dynamic signal names supported
    uint32_t dnUse;                 // dynamic signal names switched on
    wchar_t dnFormat[DEV_DNFORMAT_LEN];
    const wchar_t* dnHelp;          // the driver's tab-separated placeholder help
    void* extra;                    // freed by DEV_Free when set
    HWND notifyWnd;                 // station window of the notify messages
    uint32_t timerId;               // measurement timer, 0 when none
    int32_t panelTicks;
    uint32_t initTime;              // ms clock at initiation
    uint32_t isOpen;
    uint32_t lastError;             // code of the last reported error
};

// A driver's view of its private state: the area after the framework's
// words. The static checks fail at compile time when the state outgrows the
// room.
template <typename T>
inline T* DEV_DriverState(DeviceContext* dev) {
    static_assert(sizeof(T) <= DEV_DRIVER_STATE_SIZE, "driver state does not fit the driver area");
    static_assert(alignof(T) <= 8, "driver state needs more alignment than the driver area has");
    return reinterpret_cast<T*>(dev->driverArea + DEV_AREA_HEADER_SIZE);
}

// ---- Creation and destruction ---------------------------------------------------------
// Every byte zero, then the link and timing defaults and the label "Device"
// (translated). 0, 6 for null.
int DEV_InitContext(DeviceContext* dev);
// A context filled by create. Null with the last error 6 (null create), 14
// (no memory) or the driver's own code.
DeviceContext* DEV_Create(DriverCreateFn create);
// By driver id or name; null with the last error 6 when no row has it.
DeviceContext* DEV_CreateByName(const wchar_t* idOrName);
// Closes (does not deinitialise) and frees the context with everything it owns. 0.
int DEV_Free(DeviceContext* dev);

// ---- Opening and closing ----------------------------------------------------------------
// Closes first when open; OpOpen, or the serial port of the link (nothing for
// a virtual device); then starts the request worker. 0 or the open error; 6.
int DEV_Open(DeviceContext* dev);
// Stops the request worker (pending jobs discarded), then OpClose or the
// link's port close. The close result (the worker's when nothing was
// closed); 6 for null.
int DEV_Close(DeviceContext* dev);
int DEV_IsOpen(const DeviceContext* dev);
// 1 when the driver's info has DEVT_VIRTUAL.
int DEV_IsVirtual(const DeviceContext* dev);
// 1 when the open port was purged.
int DEV_PurgeLink(DeviceContext* dev);
// Sets the worker's stop event without waiting; 6 without worker.
int DEV_SignalWorkerStop(DeviceContext* dev);

// ---- Information and accessors -------------------------------------------------------------
// 1 filled through OpInfo; 0 for null arguments or a failed call.
int DEV_GetInfo(const DeviceContext* dev, DeviceInfo* out);
// "???" when the device is null or the call fails.
const wchar_t* DEV_GetDriverId(const DeviceContext* dev);
const wchar_t* DEV_GetDriverName(const DeviceContext* dev);
// OpIdentify with the buffers given (each may be null); 0 without device or slot.
int DEV_Identify(DeviceContext* dev, wchar_t* model, wchar_t* variant, wchar_t* firmware, wchar_t* serial);
DevDialogProc DEV_GetCommPageProc(const DeviceContext* dev);
DevDialogProc DEV_GetParamPageProc(const DeviceContext* dev);
DevDialogProc DEV_GetStartStopPageProc(const DeviceContext* dev);
DevDialogProc DEV_GetPanelProc(const DeviceContext* dev);
// "" for null.
const wchar_t* DEV_GetLabel(const DeviceContext* dev);
// At most 63 characters; null: the driver's display name, or the translated
// "Device" when the info call fails. 1; 0 for a null device.
int DEV_SetLabel(DeviceContext* dev, const wchar_t* text);
int DEV_ResetLabel(DeviceContext* dev);
// Items 0-3 of the identification; "" for a null device or a missing item.
const wchar_t* DEV_GetModel(const DeviceContext* dev);
const wchar_t* DEV_GetModelVariant(const DeviceContext* dev);
const wchar_t* DEV_GetFirmware(const DeviceContext* dev);
const wchar_t* DEV_GetSerial(const DeviceContext* dev);
// 1 for a plausible context (initialised <= 9, at most 1000 parameters and
// 200 actions).
int DEV_IsValidContext(const DeviceContext* dev);

// ---- Link text ------------------------------------------------------------------------------
// Serial: "COM%d:%lu:%d:%s:%s" (port, baud, data bits, parity and stop-bits
// names) or "COM%d"; TCP: "host:port" with the host cut to length - 10
// characters, or the host; user id: the id; anything else "?".
// Into buffer (length in characters, at least 24). 1; 0 for a bad argument.
int DEV_FormatLinkText(const DeviceContext* dev, wchar_t* buffer, int length, int longForm);
// The text in a buffer of 100 characters that the next call on the same
// thread overwrites; "?" for a null device.
const wchar_t* DEV_GetLinkText(const DeviceContext* dev, int longForm);
// Rebuilds cid. 1; 0 for null.
int DEV_UpdateLinkText(DeviceContext* dev);

// Copies the user-visible settings of one context into another of the same
// driver: link settings (not its handle, buffers or error counter), the
// eight framework words from frameFlags on (never the driver's own state,
// where handles of running threads live), kind, label, identification, link
// text, colour, timing, parameters, actions, signals, dynamic names and the
// operation slots 1 to 36. 0, 6 when one is null, 14 when memory runs
// short.
int DEV_CopySettings(const DeviceContext* source, DeviceContext* target);
