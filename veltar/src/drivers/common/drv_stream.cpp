/*
 * Runs a driver's procedure on a thread of its own and lets that thread and others exchange stop
 * requests, readiness and readings. DRV_StreamStart packs the procedure, the device and private
 * event copies into a Launch; StreamMain moves the copies into thread-local variables, where
 * DRV_StopAsked, DRV_WaitStop and DRV_StreamReady find them without a parameter. DRV_StreamStop
 * sets the starter's handle of the same stop event, waits for the thread and closes the starter's
 * side. The record functions further down store and load single words atomically, so they need no
 * lock.
 */
#include "drivers/common/drv_stream.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_threads.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "platform/core/winerror.h"

namespace {

// What the new thread needs before it runs the driver's proc.
struct Launch {
    LPTHREAD_START_ROUTINE proc;
    DeviceContext* dev;
    HANDLE stop;   // the thread's own copy; it closes it when it ends
    HANDLE ready;  // the thread's own copy of the starter's ready event, or null
};

// Null on a thread that StreamMain did not start, which DRV_StopAsked and DRV_WaitStop take as
// told to stop.
thread_local HANDLE t_stop = nullptr;
// Remembers a stop already seen: a successful wait resets an auto-reset event, so a second look at
// the event alone would miss it.
thread_local bool t_stopped = false;
thread_local HANDLE t_ready = nullptr;

// Takes ownership of the Launch and frees it on return. Launch has no destructor that closes
// handles, so both copies are closed here by hand, after the procedure is done with them.
DWORD StreamMain(LPVOID argument) {
    std::unique_ptr<Launch> launch(static_cast<Launch*>(argument));
    t_stop = launch->stop;
    t_stopped = false;
    t_ready = launch->ready;
    const DWORD result = launch->proc(launch->dev);
    // A thread that ends without saying it is ready releases the starter by
    // its end; the event is only closed.
    if (t_ready) CloseHandle(t_ready);
    t_ready = nullptr;
    CloseHandle(t_stop);
    t_stop = nullptr;
    return result;
}

// An index of -1, a null device or a device without params gives false, so Show then does nothing.
bool Shown(const DeviceContext* dev, int record) {
    return dev && dev->params && record >= 0 && record < dev->paramCount;
}

void Show(DeviceContext* dev, int record, HANDLE handle) {
    if (Shown(dev, record)) DEV_SetHandleParam(&dev->params[record], handle);
}

// A second handle to the same event: setting either one signals both, and closing one leaves the
// other usable. Null when the duplication fails.
HANDLE CopyOf(HANDLE h) {
    HANDLE copy = nullptr;
    return DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS) ? copy
                                                                                                             : nullptr;
}

}  // namespace

int DRV_StreamStart(DeviceContext* dev, DRV_Stream* stream, LPTHREAD_START_ROUTINE proc, DRV_StreamRecords shown,
                    uint32_t flags) {
    // With a null stream this local only serves the call; afterwards the handles live in the two
    // records alone, so both indexes must be valid.
    DRV_Stream inRecords{};
    if (!stream) {
        if (!Shown(dev, shown.event) || !Shown(dev, shown.thread)) return ERROR_INVALID_HANDLE;
        stream = &inRecords;
    }
    if (!dev || !proc) return ERROR_INVALID_HANDLE;
    HANDLE stop = CreateEventW(nullptr, (flags & DRV_STREAM_MANUAL_RESET) ? TRUE : FALSE, FALSE, nullptr);
    if (!stop) return ERROR_INVALID_HANDLE;
    HANDLE ready = (flags & DRV_STREAM_AWAIT_READY) ? CreateEventW(nullptr, TRUE, FALSE, nullptr) : nullptr;
    auto launch = std::make_unique<Launch>(Launch{proc, dev, CopyOf(stop), ready ? CopyOf(ready) : nullptr});
    // A null ready copy is an error only if readiness was asked for. The test covers both a failed
    // CreateEventW and a failed copy.
    if (!launch->stop || ((flags & DRV_STREAM_AWAIT_READY) && !launch->ready)) {
        if (launch->stop) CloseHandle(launch->stop);
        if (launch->ready) CloseHandle(launch->ready);
        if (ready) CloseHandle(ready);
        CloseHandle(stop);
        return ERROR_INVALID_HANDLE;
    }
    // Shown before the thread runs, as the records of a running stream are.
    stream->stop = stop;
    Show(dev, shown.event, stop);
    HANDLE thread = CreateThread(nullptr, 0, StreamMain, launch.get(), 0, nullptr);
    // No thread took the Launch over, so its copies are closed here along with the starter's
    // handles, and the unique_ptr frees the memory.
    if (!thread) {
        CloseHandle(launch->stop);
        if (launch->ready) CloseHandle(launch->ready);
        if (ready) CloseHandle(ready);
        CloseHandle(stop);
        stream->stop = nullptr;
        Show(dev, shown.event, nullptr);
        return ERROR_INVALID_HANDLE;
    }
    launch.release();  // the thread owns it now
    // The procedure may already be running, or have ended, before this handle is stored and the
    // device knows the thread.
    stream->thread = thread;
    Show(dev, shown.thread, thread);
    if (DEV_AttachThread(dev, thread, stop) != 0) {
        // Without the device's copy the thread must not outlive this call's
        // caller unnoticed: stop it at once.
        if (ready) CloseHandle(ready);
        DRV_StreamStop(dev, stream, INFINITE, shown);
        return ERROR_INVALID_HANDLE;
    }
    if (ready) {
        // Bounded by the thread itself: it says it is ready or it ends. What
        // it does until then (a command on the link) has its own time-outs.
        const HANDLE waits[2] = {ready, thread};
        // The result is not examined: a procedure that ends without reporting ready also lets the
        // start return 0.
        WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        CloseHandle(ready);
    }
    return 0;
}

int DRV_StreamStop(DeviceContext* dev, DRV_Stream* stream, uint32_t waitMs, DRV_StreamRecords shown) {
    DRV_Stream inRecords{};
    if (!stream) {
        if (Shown(dev, shown.event)) inRecords.stop = DEV_GetHandleParam(&dev->params[shown.event]);
        if (Shown(dev, shown.thread)) inRecords.thread = DEV_GetHandleParam(&dev->params[shown.thread]);
        stream = &inRecords;
    }
    int result = 0;
    if (stream->stop) SetEvent(stream->stop);
    if (stream->thread) {
        // Detached only once it has ended; with waitMs 0 this merely checks whether it already
        // has.
        if (WaitForSingleObject(stream->thread, waitMs) == WAIT_OBJECT_0) DEV_DetachThread(dev, stream->thread);
        else result = ERROR_TIMEOUT;  // still attached: DEV_Free joins it
        CloseHandle(stream->thread);
    }
    // Closed even after a time-out, since the thread waits on its own copy. The handles are then
    // cleared, so a repeated stop finds nothing to do and returns 0.
    if (stream->stop) CloseHandle(stream->stop);
    stream->stop = stream->thread = nullptr;
    Show(dev, shown.event, nullptr);
    Show(dev, shown.thread, nullptr);
    return result;
}

// A thread that ended by itself still counts as running until DRV_StreamStop clears the handle.
bool DRV_StreamRunning(const DRV_Stream* stream) { return stream && stream->thread; }

int DRV_StreamStage(DeviceContext* dev, DeviceProgress* progress, int percent, int (*start)(DeviceContext*)) {
    DEV_SetProgress(percent, DRV_Text(L"Starting thread"), progress);
    // On failure the progress stays at percent and "Done" is not shown.
    if (start(dev)) return ERROR_INVALID_HANDLE;
    DRV_Sleep(DRV_Ms(100));
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int DRV_StreamStopStage(DeviceContext* dev, DeviceProgress* progress, DRV_Stream* stream, uint32_t waitMs,
                        DRV_StreamRecords shown) {
    const int r = DRV_StreamStop(dev, stream, waitMs, shown);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return r;
}

void DRV_StreamReady() {
    if (!t_ready) return;
    SetEvent(t_ready);
    CloseHandle(t_ready);
    // Cleared so that a second call does nothing and StreamMain does not close the handle again.
    t_ready = nullptr;
}

bool DRV_StopAsked() {
    if (t_stopped || !t_stop) return true;
    if (WaitForSingleObject(t_stop, 0) == WAIT_OBJECT_0) t_stopped = true;
    return t_stopped;
}

bool DRV_WaitStop(double ms) {
    // Returns without waiting once stopped, so a loop paced by this call ends promptly.
    if (t_stopped || !t_stop) return true;
    if (WaitForSingleObject(t_stop, DRV_Ms(ms)) == WAIT_OBJECT_0) t_stopped = true;
    return t_stopped;
}

// A wait that this event satisfies resets it if it is auto-reset and does not set t_stopped, so
// the caller must act on that result itself.
HANDLE DRV_StopEvent() { return t_stop; }

void DRV_StreamFailed(DeviceContext* dev, const int* records, int count, uint32_t status) {
    if (!dev || !dev->params) return;
    for (int i = 0; i < count; ++i)
        if (records[i] >= 0 && records[i] < dev->paramCount) DRV_PutStatus(&dev->params[records[i]], status);
    DRV_Sleep(DRV_Ms(100));
    // Set last, so the statuses are already in the records when the error count rises.
    COM_SetErrorCount(&dev->link, 10000);
}

// ---- Published records ----------------------------------------------------------------------------

namespace {

template <typename T>
void Put(T& field, T v) {
    std::atomic_ref<T>(field).store(v, std::memory_order_relaxed);
}
template <typename T>
T Peek(const T& field) {
    // atomic_ref is given a non-const object here, hence the cast; the field is only loaded.
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

}  // namespace

void DRV_PutReading(ParamRecord* rec, double value, double time) {
    Put(rec->val.d, value);
    Put(rec->time, time);
}
void DRV_PutWord(ParamRecord* rec, uint32_t word) { Put(rec->val.u, word); }
void DRV_PutValue(ParamRecord* rec, double value) { Put(rec->val.d, value); }
void DRV_PutTime(ParamRecord* rec, double time) { Put(rec->time, time); }
void DRV_PutStatus(ParamRecord* rec, uint32_t status) { Put(rec->status, status); }
double DRV_PeekValue(const ParamRecord* rec) { return Peek(rec->val.d); }
uint32_t DRV_PeekWord(const ParamRecord* rec) { return Peek(rec->val.u); }
uint32_t DRV_PeekStatus(const ParamRecord* rec) { return Peek(rec->status); }

bool DRV_CopyChanged(double* to, const double* from, uint32_t count) {
    const size_t bytes = size_t{count} * sizeof(double);
    // Compares bytes, not numbers: 0.0 against -0.0 counts as a change. A count of 0 gives false.
    if (std::memcmp(to, from, bytes) == 0) return false;
    std::memcpy(to, from, bytes);
    return true;
}

int DRV_HandOutSignal(const ParamRecord* rec, double* value, double* time, DataQueue** fifo) {
    if (value) *value = Peek(rec->val.d);
    if (time) *time = Peek(rec->time);
    if (fifo) *fifo = rec->queue;
    return static_cast<int>(Peek(rec->status));
}
