// Pieces shared by the maker's acquisition units (the Ethernet and USB A/D
// converters and the resistor tester): the stream clock that turns a unit's
// wrapping sample-time counter into program-clock times, the parameter rows
// of their tables, and the stream thread with its stop event.
#pragma once

#include <cstdint>

#include "platform/core/win32.h"

struct DeviceContext;
struct DeviceProgress;
struct ParamRecord;
struct DeviceInfo;
struct DataQueue;

// One kind of sample's clock: the raw time of the last sample of the previous
// batch and the program-clock time rebuilt for it (both 0 at the start).
struct StreamClock {
    double prev;
    double acc;
};

// Times of the n samples of one batch from their raw times (ms, wrapping
// after wrapMs): the clock advances by the device time up to the batch's last
// sample and is tied to now when it strays resyncMs or more from it; earlier
// samples step back by the counter differences. times may alias nothing.
void STC_RebuildTimes(StreamClock* clock, const double* raw, double* times, int n, double now, double wrapMs,
                      double resyncMs);

// One record of a driver's table. Texts: list texts (double-NUL) for lists,
// the default text of a text record.
struct AcqParamRow {
    const wchar_t* name;
    const wchar_t* suffix;
    const wchar_t* quantity;
    const wchar_t* unit;
    uint32_t flags;
    uint32_t type;
    uint32_t guit;
    uint32_t style;
    const wchar_t* texts;
    double value, min, max;
    uint32_t textBytes;  // DVT_TEXT / DVT_BLOB: the block's size in bytes
};
// A zeroed table of count records, then the rows at their indices (a row
// without a name stays a cleared record). 0, 14 without memory.
int ACQ_BuildParams(DeviceContext* dev, const AcqParamRow* rows, int count);
// The value of a record as a double by its type.
double ACQ_ParamDouble(const ParamRecord& rec);
// The record's value := v by its type; time and status left alone.
void ACQ_StoreDouble(ParamRecord& rec, double v);

// Copies text record `textIndex` into the quantity of `signalIndex`'s record,
// unit record into its unit, and the low 4 bits of the decimals record into
// its decimals.
void ACQ_DescribeSignal(DeviceContext* dev, int signalIndex, int quantityIndex, int unitIndex, int decimalsIndex);

// 1 when the device has a parameter table.
int ACQ_HasParams(const DeviceContext* dev);
// 1 when signal s exists and is enabled.
int ACQ_SignalOn(const DeviceContext* dev, int s);

// The stream thread of a unit and its stop event, in the driver's area.
struct AcqThread {
    HANDLE stopEvent;
    HANDLE thread;
};
// Creates the stop event (auto-reset) and starts proc(dev). 0, 6 when either
// cannot be made.
int ACQ_StartThread(AcqThread* t, LPTHREAD_START_ROUTINE proc, DeviceContext* dev);
// Signals the event, waits up to waitMs, closes both handles. 0, or 1460 when
// the thread did not end in time; 0 when nothing runs.
int ACQ_StopThread(AcqThread* t, DWORD waitMs);
// 1 when the stop event is signalled (polled without waiting).
int ACQ_StopAsked(const AcqThread* t);
// The last stage of a unit's Init, once the unit is identified and set up,
// kept in one place so that every unit starts its thread and reports the
// steps alike: "Starting thread" at percent, start(dev), 100 ms for the new
// thread, then "Done". 0; 6 when start fails.
int ACQ_StartStage(DeviceContext* dev, DeviceProgress* progress, int percent, int (*start)(DeviceContext*));
// Puts the status on the records, waits 100 ms and marks the link as failed
// (10000 consecutive errors), as a stream thread does when it gives up.
void ACQ_MarkFailure(DeviceContext* dev, const int* records, int count, uint32_t status);

// Builds the device's identification list (model, second field, firmware,
// serial; narrow bytes widened one to one, each cut to fit) and copies each
// item to its out-argument when given.
void ACQ_SetIdentity(DeviceContext* dev, const char* const items[4], wchar_t* model, wchar_t* second,
                     wchar_t* firmware, wchar_t* serial);

// The maker's info record of an acquisition unit. 1; 0 without out.
int ACQ_FillInfo(DeviceInfo* out, const wchar_t* id, const wchar_t* version, const wchar_t* title,
                 const wchar_t* description, uint32_t typeMask, const wchar_t* category);
// A signal record's newest value, its time and its queue; its status.
int ACQ_HandOutSignal(const ParamRecord& rec, double* value, double* time, DataQueue** fifo);
