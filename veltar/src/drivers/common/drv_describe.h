// What a driver's create and info functions write, said once: the
// information record, the link defaults, the device's kind and periods, the
// parameter and action tables from rows, the identification list, the
// variant of a twin, translated texts, the named results of the families'
// exchanges and named record flags.
//
// A driver then reads as its tables:
//   constexpr DeviceInfo kInfo = {.id = L"KRAN", .version = L"2.4", ...};
//   constexpr DRV_Link kLink = {.timeout = 300, .logStyle = COMLOG_TEXT};
//   const DRV_ParamRow kParams[] = {{.name = L"Heat", .flags = DRV_SETTING, ...}, ...};
// and its create calls DRV_ApplyLink, DRV_SetDevice, DRV_BuildParams and
// DRV_BuildActions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/driver_registry.h"

struct DeviceContext;
struct ItemList;
struct ParamRecord;

// ---- Named results ----------------------------------------------------------------------------
// Beside the Windows error numbers, the results the families' exchanges give
// (OpRead, OpWrite, OpAction and the reply classifiers): the instrument
// refused ("$N", "ERR", a refusal frame), or answered something else than
// the forms its protocol allows.
enum : int {
    DRV_REFUSED = 1,
    DRV_UNEXPECTED = 2,
};

// ---- Texts --------------------------------------------------------------------------------------
// The device catalogue's translation of an English text (progress steps,
// messages); the text itself when the catalogue has none.
const wchar_t* DRV_Text(const wchar_t* english);

// ---- Information record --------------------------------------------------------------------------
// *out = info (the driver's constant record, written with designated
// initialisers). 1; 0 without out.
int DRV_FillInfo(DeviceInfo* out, const DeviceInfo& info);

// ---- Link defaults ----------------------------------------------------------------------------------
#define DRV_KEEP 0xFFFFFFFFu  // a preset field that leaves the fresh link's value

// The serial settings of a preset. allowed: the five masks of the settings
// the user may pick (baud, data bits, parity, stop bits, handshake); all zero
// = exactly the settings given.
struct DRV_Serial {
    uint32_t baud = 9600;
    uint32_t dataBits = 8;
    uint32_t parity = 0;
    uint32_t stopBits = 0;
    uint32_t handshake = 0;
    uint32_t inQueue = 1024;
    uint32_t outQueue = 512;
    uint32_t allowed[5] = {};
    // Further rates the user may pick beside baud when allowed is all zero
    // (0: none).
    uint32_t moreBauds[3] = {};
};
// The TCP settings of a preset; a null host keeps the fresh link's
// placeholder, port 0 and connectTimeout DRV_KEEP keep theirs; flags are
// or-ed into the link's tcpFlags.
struct DRV_Tcp {
    const wchar_t* host = nullptr;
    uint16_t port = 0;
    uint32_t connectTimeout = DRV_KEEP;
    uint32_t flags = 0;
};
// A link's defaults as a create sets them: the kind it starts as, the kinds
// it offers (or-ed into the fresh link's), the transaction settings, and the
// serial (when kinds offers COMK_SERIAL) and TCP (COMK_TCP) settings.
struct DRV_Link {
    int32_t type = COML_SERIAL;
    uint32_t kinds = COMK_SERIAL;
    uint32_t timeout = 1000;  // reply time-out, ms
    uint32_t retries = 0;
    uint32_t terminator = 13;
    uint32_t logStyle = DRV_KEEP;  // COMLOG_TEXT, COMLOG_HEX or DRV_KEEP
    DRV_Serial serial = {};
    DRV_Tcp tcp = {};
    uint32_t reserved = 1;            // stored with the settings as it is
    const wchar_t* userId = nullptr;  // the address when kinds offers COMK_USERID
};
// Writes the preset into dev->link (reserved 1, error counter 0).
void DRV_ApplyLink(DeviceContext* dev, const DRV_Link& link);

// The device's kind bits, panel colour (COLORREF) and periods (ms).
void DRV_SetDevice(DeviceContext* dev, uint32_t typeMask, uint32_t color, int32_t minInterval, int32_t interval,
                   int32_t interval2);

// ---- Named record flags --------------------------------------------------------------------------
// The combinations the drivers' tables use most, in DPF_ bits
// (devices/device_params.h).
// A setting the user adjusts, saved, preset, written and read at start-up,
// and a column of the time table.
#define DRV_SETTING (DPF_ADJUSTABLE | DPF_PROGRAM | DPF_INITWRITE | DPF_INITREAD)
// A reading taken at start-up and recorded with the data.
#define DRV_READING (DPF_RECORDED | DPF_INITREAD)
// Bits the drivers' tables carry that the framework gives no meaning to;
// kept so the records stay as they were.
#define DRV_PF_SPARE4 0x4u
#define DRV_PF_SPARE20 0x20u
#define DRV_PF_SPARE200 0x200u

// ---- Parameter and action tables ------------------------------------------------------------------
// One record of a driver's table (the DPF_ and DPK_ names come with
// devices/device_params.h). Older tables give the leading fields by
// position; new ones name them. min and max: doubles for DVT_DOUBLE,
// words otherwise. texts: the list texts (double-NUL) of a list, or the
// default text of a DVT_TEXT record. textBytes: the block of a DVT_TEXT or
// DVT_BLOB record. A row without a name leaves its record cleared.
struct DRV_ParamRow {
    const wchar_t* name = nullptr;
    const wchar_t* quantity = nullptr;
    const wchar_t* unit = nullptr;
    uint32_t flags = 0;
    uint32_t type = 0;
    uint32_t guit = 0;
    uint32_t style = 0;
    const wchar_t* texts = nullptr;
    double value = 0, min = 0, max = 0;
    const wchar_t* suffix = nullptr;
    uint32_t textBytes = 0;
};
// A zeroed table of count records owned by the context; false without
// memory (nothing changed then).
bool DRV_AllocParams(DeviceContext* dev, int count);
bool DRV_AllocActions(DeviceContext* dev, int count);
// Records first .. first + count - 1 from the rows. 0, 14 when a text block
// cannot be had.
int DRV_InitParams(DeviceContext* dev, int first, const DRV_ParamRow* rows, int count);
// The whole table from count rows (DRV_AllocParams, DRV_InitParams). 0 or 14.
int DRV_BuildParams(DeviceContext* dev, const DRV_ParamRow* rows, int count);
// The action table from its names (flags 0). 0 or 14.
int DRV_BuildActions(DeviceContext* dev, const wchar_t* const* names, int count);
// A record's value as a double / set from a double, by the record's type
// (bool: non-zero is 1). Time and status are left alone.
double DRV_LoadValue(const ParamRecord* rec);
void DRV_StoreValue(ParamRecord* rec, double number);
// Whether the context holds a parameter table to work with.
bool DRV_HasParams(const DeviceContext* dev);
// Whether record index exists and holds a non-zero word.
bool DRV_Flag(const DeviceContext* dev, int index);

// ---- Identification ----------------------------------------------------------------------------------
// The double-NUL list of four byte texts (widened) into list of size
// characters, cut to fit, always double-NUL terminated; a null or empty
// field is written as `empty` (the families write "n/a").
void DRV_SetIdFields(wchar_t* list, size_t size, const char* const fields[4], const char* empty = "n/a");
// DeviceContext.id from the fields, and a copy of each into the outputs given.
void DRV_SetIdentity(DeviceContext* dev, const char* const fields[4], wchar_t* model, wchar_t* second,
                     wchar_t* firmware, wchar_t* serial, const char* empty = "n/a");
// Empties DeviceContext.id (an instrument that did not answer as expected).
void DRV_ClearIdentity(DeviceContext* dev);
// Copies the items of DeviceContext.id into the outputs given ("" past the end).
void DRV_CopyIdFields(const DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
// A search over the units of a bus found the device on the link's user id:
// its entry (the user id and the identification list) goes to the results.
// 1 when it was added.
int DRV_AddFoundUnit(const DeviceContext* dev, ItemList* results);

// The operations nearly every driver brings of its own, set on its device
// as they are (a null one clears the slot); the driver sets the others.
struct DRV_CoreOps {
    DriverInfoFn info;
    DevIdentifyFn identify;
    DevIndexFn validate;
    DevProgressFn init, deinit;
    DevIndexFn action, read;
    DevWriteFn write;
};
void DRV_SetCoreOps(DeviceContext* dev, const DRV_CoreOps& own);

// ---- Variants --------------------------------------------------------------------------------------
// Twins share one body of code and differ in a table (the Variant record of
// their family). The twin's create names its record; the shared operations
// read it, and never ask which info function the context has.
void DRV_SetVariant(DeviceContext* dev, const void* variant);
const void* DRV_VariantOf(const DeviceContext* dev);
// The variant a create set, or base when none was.
template <typename T>
const T& DRV_Variant(const DeviceContext* dev, const T& base) {
    const T* v = static_cast<const T*>(DRV_VariantOf(dev));
    return v ? *v : base;
}
