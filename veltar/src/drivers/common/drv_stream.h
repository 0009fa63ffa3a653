// The one way a driver runs a thread of its own on a device: a reader that
// takes what the instrument sends unasked, a stream of samples, a receive
// thread beside a request worker.
//
// The thread is started with its own stop event (auto-reset unless asked
// otherwise) and is registered with the device, so that the device is never
// freed under it: a stop that gives up after its time-out, or a device freed
// without deinitiation, hands the thread to DEV_Free, which sets its event
// and joins it before anything is freed. The thread proc keeps the
// LPTHREAD_START_ROUTINE shape and gets the device as its argument; on its
// own thread it asks DRV_StopAsked() or waits with DRV_WaitStop(), which read
// a copy of the stop event private to that thread (no handle is shared
// between the thread and whoever stops it).
//
// A thread that loses its instrument marks its records and the link with
// DRV_StreamFailed; the framework then reports the device (10000 errors).
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "platform/core/win32.h"

struct DeviceContext;
struct DeviceProgress;
struct ParamRecord;
struct DataQueue;

// A stream's handles, kept in the driver's state. Zeroed = nothing runs.
struct DRV_Stream {
    HANDLE stop;
    HANDLE thread;
};

// The internal records ("t_event", "t_thread", ...) that show the handles;
// -1: none. They hold the whole handle in their 8-byte value.
struct DRV_StreamRecords {
    int event = -1;
    int thread = -1;
};

#define DRV_STREAM_MANUAL_RESET 1u  // the stop event stays set once set
// DRV_StreamStart returns only once the thread has called DRV_StreamReady or
// has ended: for a thread that starts its instrument with a command of its
// own, which must go out before anything the framework writes after the
// initiation (the settings), not whenever the thread gets to run.
#define DRV_STREAM_AWAIT_READY 2u

// Creates the stop event and starts proc(dev). stream: where the driver
// keeps the handles; null: only in the shown records (then both must be
// given). 0, or 6 when the event or the thread cannot be had (nothing is
// left running or open then).
int DRV_StreamStart(DeviceContext* dev, DRV_Stream* stream, LPTHREAD_START_ROUTINE proc,
                    DRV_StreamRecords shown = {}, uint32_t flags = 0);
// Sets the stop event and waits up to waitMs for the thread (a bound, not a
// rule: not scaled), then closes both handles and clears the records.
// 0 when the thread ended or nothing ran; 1460 when it is still running (the
// device keeps it and DEV_Free joins it). A null stream: the handles are
// taken from the shown records.
int DRV_StreamStop(DeviceContext* dev, DRV_Stream* stream, uint32_t waitMs, DRV_StreamRecords shown = {});
// Whether a thread was started and not stopped.
bool DRV_StreamRunning(const DRV_Stream* stream);

// The last stage of an initiation that starts a stream, so that every driver
// reports it alike: "Starting thread" at percent, start(dev) (non-zero: 6),
// a settle wait of 100 ms (a rule), then "Done" at 100. 0 or 6.
int DRV_StreamStage(DeviceContext* dev, DeviceProgress* progress, int percent, int (*start)(DeviceContext*));
// Its counterpart in a deinitiation: DRV_StreamStop, then "Done" at 100
// whatever the stop gave. DRV_StreamStop's result.
int DRV_StreamStopStage(DeviceContext* dev, DeviceProgress* progress, DRV_Stream* stream, uint32_t waitMs,
                        DRV_StreamRecords shown = {});

// ---- On the stream thread ----------------------------------------------------------------------
// Tells a DRV_StreamStart with DRV_STREAM_AWAIT_READY that the thread's start
// is done (its start command sent, whatever the result), so the initiation
// goes on. Nothing when it was not asked for, or a second time.
void DRV_StreamReady();
// Whether the thread was told to stop. Once true it stays true, although the
// event resets itself. True on a thread that is no stream of the kit.
bool DRV_StopAsked();
// Waits on the stop event for the rule duration ms (scaled, see drv_clock.h).
// True when told to stop (then DRV_StopAsked stays true).
bool DRV_WaitStop(double ms);
// The calling stream thread's stop event, for a wait on several objects; null
// elsewhere. Owned by the kit: never close it.
HANDLE DRV_StopEvent();
// After a stream lost its instrument: status goes into the records given,
// and after 100 ms (a rule) the link's error counter is set to 10000, which
// makes the framework report the device.
void DRV_StreamFailed(DeviceContext* dev, const int* records, int count, uint32_t status);

// ---- Records a stream publishes -----------------------------------------------------------
// A stream thread writes readings into records that the request worker and
// the panels read without a lock. Each word goes through a relaxed atomic:
// every word read is whole, though a value and its time may belong to
// neighbouring readings (as the instruments' readings are shown anyway).
void DRV_PutReading(ParamRecord* rec, double value, double time);
void DRV_PutWord(ParamRecord* rec, uint32_t word);
void DRV_PutValue(ParamRecord* rec, double value);  // the double word alone
void DRV_PutTime(ParamRecord* rec, double time);
void DRV_PutStatus(ParamRecord* rec, uint32_t status);
double DRV_PeekValue(const ParamRecord* rec);
uint32_t DRV_PeekWord(const ParamRecord* rec);
uint32_t DRV_PeekStatus(const ParamRecord* rec);
// A driver's own block inside an internal record ("t_all"), which its thread
// fills under the driver's lock while a copy of the settings reads it word by
// word without that lock: each field is stored whole, so the copy reads whole
// words (a block it copies may still mix two neighbouring scans).
template <typename T>
void DRV_Publish(T& field, std::type_identity_t<T> v) {
    std::atomic_ref<T>(field).store(v, std::memory_order_relaxed);
}
template <typename T>
void DRV_Publish(T* to, const T* from, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) DRV_Publish(to[i], from[i]);
}
// OpGetSignal of a streamed record: its newest value, time and queue (each
// output may be null); the result is its status.
int DRV_HandOutSignal(const ParamRecord* rec, double* value, double* time, DataQueue** fifo);
// Copies count values over to's; true when they differ from what it held
// (bit for bit: a NaN kept is no change). For a window that redraws only
// when what it shows changed.
bool DRV_CopyChanged(double* to, const double* from, uint32_t count);
