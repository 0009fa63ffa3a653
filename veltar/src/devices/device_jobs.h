// The jobs of a device's request worker.
//
// Every open device has one worker (a MsgQueue started by DEV_Open) that runs
// the device's driver operations one after another. Callers on any thread
// never call a running device's read, write, action or get-signal operation
// themselves: they post a job, and the worker runs it and sends the result to
// a window of the caller's choice with SendNotifyMessageW.
//
// A job is one MsgQueue item: p0 the job code, p1 the DeviceContext, p2 the
// argument (a signal index, a function or an argument record), p3 the window
// that receives the result (or null), p4 the message word (the message number
// in the low 16 bits; for DJOB_CALL the result's wParam in the high 16 bits).
//
// Ownership: an argument record is allocated with the C allocator by the
// posting function, belongs to the queued job and is freed when the job runs,
// is dropped under overload, or is discarded when the worker is destroyed.
//
// Results are sent as:
//   DJOB_GETSIGNAL  (window, message, DeviceContext*, signal index), unless
//                   OpGetSignal answered DEV_NOVALUE
//   DJOB_CALL       (window, low word, high word, result), only when the low
//                   word is not 0
//   DJOB_CALLDATA   (window, message, data, result)
//   DJOB_READ, DJOB_WRITE, DJOB_ACTION, DJOB_CALLINDEX
//                   (window, message, index, result)
#pragma once

#include <cstdint>

#include "devices/device_params.h"
#include "devices/driver_registry.h"

#define DJOB_GETSIGNAL 10
#define DJOB_CALL 16
#define DJOB_CALLDATA 17
#define DJOB_READ 18
#define DJOB_WRITE 19
#define DJOB_ACTION 20
#define DJOB_CALLINDEX 21

// Drop levels of posted jobs: the worker drops only droppable ones, and only
// from the head of a queue that has fallen behind.
#define DJOB_DROPPABLE 1
#define DJOB_KEEP 3

typedef int (*DevCallIndexFn)(DeviceContext* dev, int index, uint32_t value);

// ---- Argument records ---------------------------------------------------------------
struct CallDataJob {
    DevCallDataFn fn;
    uint32_t data;
};

struct IndexJob {
    DevIndexFn fn;
    uint16_t index;
};

// The value is the job's own: a block or a text is copied with the record
// (the copy follows the record in the same allocation), so the caller may
// change or free its value as soon as the posting function returns. The
// operation sees the copy, valid during its call.
struct WriteJob {
    DevWriteFn fn;
    uint16_t index;
    ParamValue value;
};

struct CallIndexJob {
    DevCallIndexFn fn;
    uint16_t index;
    uint32_t value;
};

// ---- Posting ----------------------------------------------------------------------
// Each returns the queue's post result (1 posted), or 0 when the device or
// the function is null, the device has no worker, or the argument record
// cannot be allocated. Each writes its device-log line before posting.
// Indexes are passed on as 16 bits.

// DJOB_CALL, never dropped; logged as internal with logText. The result goes
// to window with message and the given wParam (16 bits).
int DEV_PostCall(DeviceContext* dev, DevCallFn fn, HWND window, UINT message, uint32_t wParam,
                 const wchar_t* logText);
// DJOB_CALLDATA, never dropped; logged as internal with logText and data.
// unused is kept for the callers' argument order and ignored.
int DEV_PostCallData(DeviceContext* dev, DevCallDataFn fn, uint32_t data, HWND window, UINT message,
                     uint32_t unused, const wchar_t* logText);
// DJOB_READ, droppable (the Ex form takes the drop level).
int DEV_PostRead(DeviceContext* dev, DevIndexFn fn, int index, HWND window, UINT message);
int DEV_PostReadEx(DeviceContext* dev, DevIndexFn fn, int index, HWND window, UINT message, uint32_t dropLevel);
// DJOB_WRITE of *value (a null value posts nothing), logged with the value.
int DEV_PostWrite(DeviceContext* dev, DevWriteFn fn, int index, const ParamValue* value, HWND window,
                  UINT message);
int DEV_PostWriteEx(DeviceContext* dev, DevWriteFn fn, int index, const ParamValue* value, HWND window,
                    UINT message, uint32_t dropLevel);
// Put at the head of the queue, ahead of everything waiting.
int DEV_PostWriteFirst(DeviceContext* dev, DevWriteFn fn, int index, const ParamValue* value, HWND window,
                       UINT message, uint32_t dropLevel);
// Droppable and without a log line.
int DEV_PostWriteQuiet(DeviceContext* dev, DevWriteFn fn, int index, const ParamValue* value, HWND window,
                       UINT message);
// DJOB_ACTION, droppable (the Ex form takes the drop level).
int DEV_PostAction(DeviceContext* dev, DevIndexFn fn, int index, HWND window, UINT message);
int DEV_PostActionEx(DeviceContext* dev, DevIndexFn fn, int index, HWND window, UINT message,
                     uint32_t dropLevel);
// DJOB_CALLINDEX, droppable, logged as an operation with the index.
int DEV_PostCallIndex(DeviceContext* dev, DevCallIndexFn fn, int index, uint32_t value, HWND window,
                      UINT message);
// DJOB_GETSIGNAL, droppable, not logged at posting (the worker logs it).
int DEV_PostGetSignal(DeviceContext* dev, int signalIndex, HWND window, UINT message);

// ---- Reading a signal ---------------------------------------------------------------
// OpGetSignal(dev, mode, signal index as 16 bits, value, time, fifo); a
// non-zero mode first writes a get-signal log line. 6 when the device or its
// OpGetSignal is null. The acquisition view reads new points with mode 0 on
// the user-interface thread.
int DEV_GetSignal(DeviceContext* dev, int mode, int signalIndex, double* value, double* time, DataQueue** fifo);

// ---- The on-line panel's up-down arrows -------------------------------------------------
// DEV_StepParamValue reads the panel's edit: devices/ui/device_ui.h.

// ---- The worker ------------------------------------------------------------------------
// The request worker's handler (DEV_Open passes it to MQ_Create with the
// device as context): 1 for a job code, 0 for anything else (the queue's own
// start and stop messages among them). An executed job is run and its result
// sent; a discarded one is not run. Either way its argument record is freed.
int DEV_JobProc(intptr_t code, intptr_t device, intptr_t argument, intptr_t window, intptr_t message,
                int origin);
// The overflow callback for a droppable job thrown away under overload:
// logged as "Removed q-item (...); <count>, <age>" and its record freed.
void DEV_JobDropProc(intptr_t code, intptr_t device, intptr_t argument, uint32_t count, uint32_t ageMs);

// Detaches the request worker from the device and destroys it: waiting jobs
// are discarded, a running one finishes first. Posting functions on other
// threads either post before the detach (the job is then discarded) or find
// no worker; none can reach a worker that is being destroyed. The queue's
// result (0, or 1460 when the worker did not end in time); 0 without a
// worker; 6 for null.
int DEV_StopWorker(DeviceContext* dev);
