/*
 * Queues driver calls for a device's request worker and runs them there. The posting functions
 * pack the function and its arguments into a job, usually a heap record, and hand the queue five
 * words: code, device, argument, window and message. DEV_JobProc unpacks them, makes the call
 * through Run and reports the result to the window by a notify message. A record belongs to the
 * poster until the queue accepts it, then to DEV_JobProc or DEV_JobDropProc, whichever receives
 * the job, and is freed there. The posters share the device's queue pointer with DEV_StopWorker,
 * which takes it away under WorkerLock; from then on posting returns 0.
 */
#include "devices/device_jobs.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>

#include "devices/device_context.h"
#include "devices/device_log.h"
#include "foundation/msg_queue.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#include "platform/core/winuser.h"

namespace {

// Guards every device's `queue` pointer between reading it and posting to
// it. Posters of all devices share it; only taking a worker away is
// exclusive, and that is brief. Without it a driver thread, a trigger on
// another device's worker or the control engine could post into a queue that
// a parallel deinitiation has just freed.
std::shared_mutex& WorkerLock() {
    // Allocated once and never deleted, so no static destructor can take the mutex from a thread
    // that still posts while the process exits.
    static std::shared_mutex* lock = new std::shared_mutex;
    return *lock;
}

// Returns 0 without a worker, otherwise the queue's own result. The caller has checked dev for
// null.
int Post(DeviceContext* dev, intptr_t code, intptr_t argument, HWND window, intptr_t messageWord,
         uint32_t dropLevel, bool front = false) {
    std::shared_lock<std::shared_mutex> hold(WorkerLock());
    // Read under the shared lock: DEV_StopWorker needs the lock exclusively for its exchange, so a
    // queue found here stays alive until the post below has returned.
    MsgQueue* q = __atomic_load_n(&dev->queue, __ATOMIC_ACQUIRE);
    if (!q) return 0;
    // The job carries the bare address of the context, which must therefore stay allocated until
    // the worker has stopped.
    const intptr_t d = reinterpret_cast<intptr_t>(dev);
    const intptr_t w = reinterpret_cast<intptr_t>(window);
    return front ? MQ_PostFront(q, code, d, argument, w, messageWord, dropLevel)
                 : MQ_Post(q, code, d, argument, w, messageWord, dropLevel);
}

// Keeps the message in the low 16 bits and leaves the bits above free, where DEV_PostCall packs
// its wParam. 0 means that no notification is wanted.
intptr_t Word(UINT message) { return static_cast<intptr_t>(message & 0xFFFFu); }

// Records are released with std::free through an untyped pointer, so T must not need a destructor.
// The extra bytes behind the record come zeroed from calloc.
template <typename T>
T* NewRecord(size_t extra = 0) {
    void* block = std::calloc(1, sizeof(T) + extra);
    return block ? new (block) T{} : nullptr;
}

// Posts a record; a record that did not make it into the queue is freed here.
template <typename T>
int PostRecord(DeviceContext* dev, intptr_t code, T* job, HWND window, UINT message, uint32_t dropLevel,
               bool front = false) {
    // After a successful post the worker may already have run and freed the job, so only a failed
    // post may touch it again.
    const int posted = Post(dev, code, reinterpret_cast<intptr_t>(job), window, Word(message), dropLevel, front);
    if (!posted) std::free(job);
    return posted;
}

// An index outside the parameter table counts as a plain value, which also keeps the table access
// in range.
bool IsBlockParam(const DeviceContext* dev, int index) {
    if (!dev->params || index < 0 || index >= dev->paramCount) return false;
    const uint32_t type = dev->params[index].type;
    return type == DVT_BLOB || type == DVT_TEXT;
}

// A write record holding its own copy of the value; null when out of memory.
WriteJob* NewWriteJob(DeviceContext* dev, DevWriteFn fn, int index, const ParamValue* value) {
    // Only a non-empty block or text needs its bytes copied; in the other cases the assignment of
    // *value below is the whole copy.
    const bool copyBlock = IsBlockParam(dev, index) && value->blob.data && value->blob.len;
    const size_t extra = copyBlock ? value->blob.len : 0;
    WriteJob* job = NewRecord<WriteJob>(extra);
    if (!job) return nullptr;
    job->fn = fn;
    job->index = static_cast<uint16_t>(index);
    job->value = *value;
    if (copyBlock) {
        // The bytes lie directly behind the record in the same allocation, so one free releases
        // both. With a len of 10 the allocation is sizeof(WriteJob) + 10 bytes and data points to
        // offset sizeof(WriteJob). No terminator is added to a text.
        void* copy = reinterpret_cast<unsigned char*>(job) + sizeof(WriteJob);
        std::memcpy(copy, value->blob.data, value->blob.len);
        job->value.blob.data = copy;
    }
    return job;
}

int PostWriteJob(DeviceContext* dev, DevWriteFn fn, int index, const ParamValue* value, HWND window,
                 UINT message, uint32_t dropLevel, bool log, bool front) {
    if (!dev || !fn || !value) return 0;
    // Logged before the record is made, so the log shows the request even when it then fails to
    // reach the queue.
    if (log) DEV_LogOperation(dev, DLOG_WRITE, static_cast<uint16_t>(index), value);
    WriteJob* job = NewWriteJob(dev, fn, index, value);
    if (!job) return 0;
    return PostRecord(dev, DJOB_WRITE, job, window, message, dropLevel, front);
}

int PostIndexJob(DeviceContext* dev, intptr_t code, DevIndexFn fn, int index, HWND window, UINT message,
                 uint32_t dropLevel) {
    IndexJob* job = NewRecord<IndexJob>();
    if (!job) return 0;
    job->fn = fn;
    job->index = static_cast<uint16_t>(index);
    return PostRecord(dev, code, job, window, message, dropLevel);
}

// Depends on the numeric order of the DJOB_ codes. A code inside this range has its argument
// passed to std::free, so DJOB_GETSIGNAL (an index) and DJOB_CALL (a function pointer) must stay
// outside it, and a new code inside it must carry a calloc'd record.
bool HasRecord(intptr_t code) { return code >= DJOB_CALLDATA && code <= DJOB_CALLINDEX; }

void Notify(intptr_t window, intptr_t messageWord, WPARAM wParam, LPARAM lParam) {
    const UINT message = static_cast<UINT>(messageWord & 0xFFFF);
    // SendNotifyMessageW does not wait for a window of another thread, so a busy window cannot
    // hold up the worker.
    if (window && message) SendNotifyMessageW(reinterpret_cast<HWND>(window), message, wParam, lParam);
}

// Leaves the record allocated, since DEV_JobProc frees it afterwards. A job without a function
// ends without a notification.
void Run(intptr_t code, DeviceContext* dev, intptr_t argument, intptr_t window, intptr_t message) {
    switch (code) {
    case DJOB_GETSIGNAL: {
        const auto index = static_cast<uint32_t>(argument) & 0xFFFFu;
        DEV_LogOperation(dev, DLOG_GETSIGNAL, index, nullptr);
        int result = 0;
        if (dev->ops.OpGetSignal) result = dev->ops.OpGetSignal(dev, 1, index, nullptr, nullptr, nullptr);
        // Unlike the other jobs this one reports the device and the signal index, not a result.
        // The outputs passed above are null, so the receiver must fetch the value itself.
        // DEV_NOVALUE suppresses the message.
        if (result != DEV_NOVALUE)
            Notify(window, message, reinterpret_cast<WPARAM>(dev), static_cast<LPARAM>(argument));
        break;
    }
    case DJOB_CALL: {
        auto fn = reinterpret_cast<DevCallFn>(argument);
        if (!fn) break;
        const int result = fn(dev);
        // The mask is needed where intptr_t has 32 bits: a packed wParam of 0x8000 or more makes
        // the word negative, and the shift then fills the upper bits with ones.
        Notify(window, message, static_cast<WPARAM>((message >> 16) & 0xFFFF), result);
        break;
    }
    case DJOB_CALLDATA: {
        auto* job = reinterpret_cast<CallDataJob*>(argument);
        if (!job || !job->fn) break;
        const int result = job->fn(dev, job->data);
        Notify(window, message, job->data, result);
        break;
    }
    case DJOB_READ:
    case DJOB_ACTION: {
        auto* job = reinterpret_cast<IndexJob*>(argument);
        if (!job || !job->fn) break;
        const int result = job->fn(dev, job->index);
        Notify(window, message, job->index, result);
        break;
    }
    case DJOB_WRITE: {
        auto* job = reinterpret_cast<WriteJob*>(argument);
        if (!job || !job->fn) break;
        // The value and any block bytes behind it live only until the job ends, so a driver
        // function that needs them longer must copy them.
        const int result = job->fn(dev, job->index, &job->value);
        Notify(window, message, job->index, result);
        break;
    }
    case DJOB_CALLINDEX: {
        auto* job = reinterpret_cast<CallIndexJob*>(argument);
        if (!job || !job->fn) break;
        const int result = job->fn(dev, job->index, job->value);
        Notify(window, message, job->index, result);
        break;
    }
    default:
        break;
    }
}

bool IsJobCode(intptr_t code) {
    return code == DJOB_GETSIGNAL || code == DJOB_CALL || HasRecord(code);
}

// The index a dropped job's record carries, -1 without a record.
int RecordIndex(intptr_t code, intptr_t argument) {
    // Reads the record, so it must be called before the record is freed.
    if (!argument) return -1;
    switch (code) {
    case DJOB_READ:
    case DJOB_ACTION:
        return reinterpret_cast<IndexJob*>(argument)->index;
    case DJOB_WRITE:
        return reinterpret_cast<WriteJob*>(argument)->index;
    case DJOB_CALLINDEX:
        return reinterpret_cast<CallIndexJob*>(argument)->index;
    default:
        return -1;
    }
}

}  // namespace

// ---- Posting --------------------------------------------------------------------------------

int DEV_PostCall(DeviceContext* dev, DevCallFn fn, HWND window, UINT message, uint32_t wParam,
                 const wchar_t* logText) {
    if (!dev || !fn) return 0;
    DEV_LogText(dev, DLOG_INTERNAL, logText);
    // Both halves share one word: message 0x0401 with wParam 5 becomes 0x00050401, which Run
    // splits again. Only the low 16 bits of wParam survive, so 0x12345 arrives as 0x2345.
    const intptr_t word = Word(message) | static_cast<intptr_t>((wParam & 0xFFFFu) << 16);
    return Post(dev, DJOB_CALL, reinterpret_cast<intptr_t>(fn), window, word, DJOB_KEEP);
}

int DEV_PostCallData(DeviceContext* dev, DevCallDataFn fn, uint32_t data, HWND window, UINT message, uint32_t,
                     const wchar_t* logText) {
    if (!dev || !fn) return 0;
    // For this kind of entry the argument that elsewhere holds an index carries the pointer to the
    // text.
    DEV_LogOperation(dev, DLOG_INTERNALVALUE, reinterpret_cast<uintptr_t>(logText), &data);
    CallDataJob* job = NewRecord<CallDataJob>();
    if (!job) return 0;
    job->fn = fn;
    job->data = data;
    return PostRecord(dev, DJOB_CALLDATA, job, window, message, DJOB_KEEP);
}

int DEV_PostRead(DeviceContext* dev, DevIndexFn fn, int index, HWND window, UINT message) {
    return DEV_PostReadEx(dev, fn, index, window, message, DJOB_DROPPABLE);
}

int DEV_PostReadEx(DeviceContext* dev, DevIndexFn fn, int index, HWND window, UINT message, uint32_t dropLevel) {
    if (!dev || !fn) return 0;
    DEV_LogOperation(dev, DLOG_READ, static_cast<uint16_t>(index), nullptr);
    return PostIndexJob(dev, DJOB_READ, fn, index, window, message, dropLevel);
}

int DEV_PostWrite(DeviceContext* dev, DevWriteFn fn, int index, const ParamValue* value, HWND window,
                  UINT message) {
    return PostWriteJob(dev, fn, index, value, window, message, DJOB_DROPPABLE, true, false);
}

int DEV_PostWriteEx(DeviceContext* dev, DevWriteFn fn, int index, const ParamValue* value, HWND window,
                    UINT message, uint32_t dropLevel) {
    return PostWriteJob(dev, fn, index, value, window, message, dropLevel, true, false);
}

// Goes in through MQ_PostFront instead of MQ_Post, to get ahead of the waiting jobs.
int DEV_PostWriteFirst(DeviceContext* dev, DevWriteFn fn, int index, const ParamValue* value, HWND window,
                       UINT message, uint32_t dropLevel) {
    return PostWriteJob(dev, fn, index, value, window, message, dropLevel, true, true);
}

// Leaves out only the log entry of the request; if the job is dropped from the queue,
// DEV_JobDropProc still logs that.
int DEV_PostWriteQuiet(DeviceContext* dev, DevWriteFn fn, int index, const ParamValue* value, HWND window,
                       UINT message) {
    return PostWriteJob(dev, fn, index, value, window, message, DJOB_DROPPABLE, false, false);
}

int DEV_PostAction(DeviceContext* dev, DevIndexFn fn, int index, HWND window, UINT message) {
    return DEV_PostActionEx(dev, fn, index, window, message, DJOB_DROPPABLE);
}

int DEV_PostActionEx(DeviceContext* dev, DevIndexFn fn, int index, HWND window, UINT message,
                     uint32_t dropLevel) {
    if (!dev || !fn) return 0;
    DEV_LogOperation(dev, DLOG_OPERATION, static_cast<uint16_t>(index), nullptr);
    return PostIndexJob(dev, DJOB_ACTION, fn, index, window, message, dropLevel);
}

int DEV_PostCallIndex(DeviceContext* dev, DevCallIndexFn fn, int index, uint32_t value, HWND window,
                      UINT message) {
    if (!dev || !fn) return 0;
    // Logged as an operation, just like an action, and without the value.
    DEV_LogOperation(dev, DLOG_OPERATION, static_cast<uint16_t>(index), nullptr);
    CallIndexJob* job = NewRecord<CallIndexJob>();
    if (!job) return 0;
    job->fn = fn;
    job->index = static_cast<uint16_t>(index);
    job->value = value;
    return PostRecord(dev, DJOB_CALLINDEX, job, window, message, DJOB_DROPPABLE);
}

// The index travels in the argument itself, so there is no record to allocate or free. The log
// entry is written by Run when the job executes, not here.
int DEV_PostGetSignal(DeviceContext* dev, int signalIndex, HWND window, UINT message) {
    if (!dev) return 0;
    return Post(dev, DJOB_GETSIGNAL, static_cast<intptr_t>(signalIndex & 0xFFFF), window, Word(message),
                DJOB_DROPPABLE);
}

// ---- Reading a signal -------------------------------------------------------------------------

int DEV_GetSignal(DeviceContext* dev, int mode, int signalIndex, double* value, double* time, DataQueue** fifo) {
    // Calls the driver directly on the caller's thread, past the queue and its order. A missing
    // operation is an error here, while the queued job takes it as result 0.
    if (!dev || !dev->ops.OpGetSignal) return ERROR_INVALID_HANDLE;
    const auto index = static_cast<uint32_t>(signalIndex) & 0xFFFFu;
    if (mode) DEV_LogOperation(dev, DLOG_GETSIGNAL, index, nullptr);
    return dev->ops.OpGetSignal(dev, mode, index, value, time, fifo);
}

// ---- The worker ---------------------------------------------------------------------------------

int DEV_JobProc(intptr_t code, intptr_t device, intptr_t argument, intptr_t window, intptr_t message,
                int origin) {
    // A foreign code is refused with 0 and its argument left alone, as its type is unknown here.
    if (!IsJobCode(code)) return 0;
    auto* dev = reinterpret_cast<DeviceContext*>(device);
    // With another origin the job is not run, but its record is still freed below, so discarded
    // jobs do not leak.
    if (origin == MQF_EXECUTE && dev) Run(code, dev, argument, window, message);
    if (HasRecord(code)) std::free(reinterpret_cast<void*>(argument));
    return 1;
}

// Takes the place of DEV_JobProc for a dropped job and frees the record itself; a job passed to
// both would be freed twice.
void DEV_JobDropProc(intptr_t code, intptr_t device, intptr_t argument, uint32_t count, uint32_t ageMs) {
    std::wstring what;
    switch (code) {
    case DJOB_GETSIGNAL:
        what = PLT_FormatW(L"Removed q-item (rv, %lu)", static_cast<uint32_t>(argument));
        break;
    case DJOB_CALL:
    case DJOB_CALLDATA:
        what = L"Removed q-item (m)";
        break;
    case DJOB_READ:
        what = PLT_FormatW(L"Removed q-item (r, %d)", RecordIndex(code, argument));
        break;
    case DJOB_WRITE:
        what = PLT_FormatW(L"Removed q-item (w, %d)", RecordIndex(code, argument));
        break;
    case DJOB_ACTION:
    case DJOB_CALLINDEX:
        what = PLT_FormatW(L"Removed q-item (o, %d)", RecordIndex(code, argument));
        break;
    default:
        what = PLT_FormatW(L"Removed q-item (%d)", static_cast<int>(code));
        break;
    }
    // A dropped write of parameter 3 with count 2 and an age of 1500 ms gives "Removed q-item (w,
    // 3); 2, 1500".
    const std::wstring line = PLT_FormatW(L"%s; %u, %u", what.c_str(), count, ageMs);
    DEV_LogText(reinterpret_cast<DeviceContext*>(device), DLOG_INTERNAL, line.c_str());
    if (HasRecord(code)) std::free(reinterpret_cast<void*>(argument));
}

int DEV_StopWorker(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    MsgQueue* q;
    {
        // Waits until the posts under way have finished with the queue.
        std::unique_lock<std::shared_mutex> hold(WorkerLock());
        // The exchange hands the queue to exactly one caller; a second or parallel stop gets null
        // and returns 0, so the queue is destroyed once.
        q = __atomic_exchange_n(&dev->queue, static_cast<MsgQueue*>(nullptr), __ATOMIC_ACQ_REL);
    }
    // Destroyed outside the lock: the running job may itself post.
    return q ? MQ_Destroy(q) : 0;
}
