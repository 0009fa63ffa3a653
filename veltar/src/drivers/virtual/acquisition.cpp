// The stream clock, table rows and stream threads of the acquisition units.
#include "drivers/virtual/acquisition.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/signals.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "platform/core/winerror.h"

void STC_RebuildTimes(StreamClock* clock, const double* raw, double* times, int n, double now, double wrapMs,
                      double resyncMs) {
    if (!clock || !raw || !times || n <= 0) return;
    const double last = raw[n - 1];
    clock->acc += last >= clock->prev ? last - clock->prev : wrapMs + last - clock->prev;
    if (std::fabs(clock->acc - now) >= resyncMs) clock->acc = now;
    times[n - 1] = clock->acc;
    for (int k = n - 2; k >= 0; --k) {
        const double d = raw[k + 1] >= raw[k] ? raw[k + 1] - raw[k] : raw[k + 1] + wrapMs - raw[k];
        times[k] = times[k + 1] - d;
    }
    clock->prev = last;
}

double ACQ_ParamDouble(const ParamRecord& rec) {
    switch (rec.type) {
        case DVT_DOUBLE: return rec.val.d;
        case DVT_INT: return rec.val.i;
        case DVT_INT64: return static_cast<double>(rec.val.i64);
        case DVT_UINT64: return static_cast<double>(rec.val.u64);
        default: return rec.val.u;
    }
}

void ACQ_StoreDouble(ParamRecord& rec, double v) {
    switch (rec.type) {
        case DVT_DOUBLE: rec.val.d = v; break;
        case DVT_INT: rec.val.i = static_cast<int32_t>(v); break;
        case DVT_INT64: rec.val.i64 = static_cast<int64_t>(v); break;
        case DVT_UINT64: rec.val.u64 = static_cast<uint64_t>(v); break;
        default: rec.val.u = static_cast<uint32_t>(v); break;
    }
}

int ACQ_BuildParams(DeviceContext* dev, const AcqParamRow* rows, int count) {
    auto* table = static_cast<ParamRecord*>(std::calloc(static_cast<size_t>(count), sizeof(ParamRecord)));
    if (!table) return ERROR_OUTOFMEMORY;
    dev->params = table;
    dev->paramCount = static_cast<uint16_t>(count);
    for (int i = 0; i < count; ++i) {
        const AcqParamRow& row = rows[i];
        if (!row.name) continue;
        ParamRecord& rec = table[i];
        DEV_InitParamSuffix(&rec, row.name, row.suffix, row.quantity, row.unit, row.flags, row.type);
        rec.guit = row.guit;
        rec.style = row.style;
        if (row.type == DVT_TEXT || row.type == DVT_BLOB) {
            if (row.textBytes) {
                rec.val.blob.data = std::calloc(1, row.textBytes);
                if (!rec.val.blob.data) return ERROR_OUTOFMEMORY;
                rec.val.blob.len = row.textBytes;
                if (row.type == DVT_TEXT && row.texts)
                    UTL_CopyTextW(static_cast<wchar_t*>(rec.val.blob.data), row.textBytes / sizeof(wchar_t), row.texts);
            }
            continue;
        }
        rec.guid = row.texts;
        ACQ_StoreDouble(rec, row.value);
        if (row.type == DVT_DOUBLE) {
            rec.min.d = row.min;
            rec.max.d = row.max;
        } else {
            rec.min.u = static_cast<uint32_t>(row.min);
            rec.max.u = static_cast<uint32_t>(row.max);
        }
    }
    return 0;
}

void ACQ_DescribeSignal(DeviceContext* dev, int signalIndex, int quantityIndex, int unitIndex, int decimalsIndex) {
    ParamRecord& sig = dev->params[signalIndex];
    const ParamRecord& q = dev->params[quantityIndex];
    const ParamRecord& u = dev->params[unitIndex];
    if (q.val.blob.data) {
        const size_t cap = q.val.blob.len / sizeof(wchar_t);
        UTL_CopyTextW(sig.quant, cap < 64 ? cap : 64, static_cast<const wchar_t*>(q.val.blob.data));
    }
    if (u.val.blob.data) {
        const size_t cap = u.val.blob.len / sizeof(wchar_t);
        UTL_CopyTextW(sig.unit, cap < 8 ? cap : 8, static_cast<const wchar_t*>(u.val.blob.data));
    }
    sig.flags = (sig.flags & ~DPF_DECIMALS) | DPF_MAKEDECIMALS(dev->params[decimalsIndex].val.u & 0xF);
}

int ACQ_HasParams(const DeviceContext* dev) { return dev && dev->params && dev->paramCount ? 1 : 0; }

int ACQ_SignalOn(const DeviceContext* dev, int s) {
    return dev && dev->signals && s >= 0 && s < dev->signalCount && !dev->signals[s].disabled ? 1 : 0;
}

int ACQ_StartThread(AcqThread* t, LPTHREAD_START_ROUTINE proc, DeviceContext* dev) {
    t->stopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!t->stopEvent) return ERROR_INVALID_HANDLE;
    t->thread = CreateThread(nullptr, 0, proc, dev, 0, nullptr);
    if (!t->thread) {
        CloseHandle(t->stopEvent);
        t->stopEvent = nullptr;
        return ERROR_INVALID_HANDLE;
    }
    return 0;
}

int ACQ_StopThread(AcqThread* t, DWORD waitMs) {
    int r = 0;
    if (t->stopEvent) SetEvent(t->stopEvent);
    if (t->thread) {
        if (WaitForSingleObject(t->thread, waitMs) != WAIT_OBJECT_0) r = ERROR_TIMEOUT;
        CloseHandle(t->thread);
        t->thread = nullptr;
    }
    if (t->stopEvent) {
        // A thread that is still running keeps polling this event: it lives on
        // until the thread has ended.
        if (r == 0) CloseHandle(t->stopEvent);
        t->stopEvent = nullptr;
    }
    return r;
}

int ACQ_StopAsked(const AcqThread* t) {
    return !t->stopEvent || WaitForSingleObject(t->stopEvent, 0) == WAIT_OBJECT_0 ? 1 : 0;
}

int ACQ_StartStage(DeviceContext* dev, DeviceProgress* progress, int percent, int (*start)(DeviceContext*)) {
    DEV_SetProgress(percent, TR_TranslateDevText(L"Starting thread"), progress);
    if (start(dev)) return ERROR_INVALID_HANDLE;
    Sleep(100);
    DEV_SetProgress(100, TR_TranslateDevText(L"Done"), progress);
    return 0;
}

void ACQ_MarkFailure(DeviceContext* dev, const int* records, int count, uint32_t status) {
    if (!ACQ_HasParams(dev)) return;
    for (int i = 0; i < count; ++i) dev->params[records[i]].status = status;
    Sleep(100);
    COM_SetErrors(&dev->link, 10000);
}

void ACQ_SetIdentity(DeviceContext* dev, const char* const items[4], wchar_t* model, wchar_t* second,
                     wchar_t* firmware, wchar_t* serial) {
    std::wmemset(dev->id, 0, DEV_ID_LEN);
    wchar_t* outs[4] = {model, second, firmware, serial};
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        const char* item = items[i] ? items[i] : "";
        size_t n = std::strlen(item);
        // Room for this item's terminator and the list's final one.
        if (at + n + 2 > DEV_ID_LEN) n = at + 2 < DEV_ID_LEN ? DEV_ID_LEN - at - 2 : 0;
        for (size_t k = 0; k < n; ++k) dev->id[at + k] = static_cast<wchar_t>(static_cast<unsigned char>(item[k]));
        if (outs[i]) {
            for (size_t k = 0; k < n; ++k) outs[i][k] = dev->id[at + k];
            outs[i][n] = L'\0';
        }
        at += n + 1;
    }
}

int ACQ_FillInfo(DeviceInfo* out, const wchar_t* id, const wchar_t* version, const wchar_t* title,
                 const wchar_t* description, uint32_t typeMask, const wchar_t* category) {
    if (!out) return 0;
    *out = DeviceInfo{};
    out->id = id;
    out->version = version;
    out->title = title;
    out->description = description;
    out->maker = L"Tavo";
    out->typeMask = typeMask;
    out->category = category;
    return 1;
}

int ACQ_HandOutSignal(const ParamRecord& rec, double* value, double* time, DataQueue** fifo) {
    if (value) *value = rec.val.d;
    if (time) *time = rec.time;
    if (fifo) *fifo = rec.queue;
    return static_cast<int>(rec.status);
}
