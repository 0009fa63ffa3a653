// The stream clock and signal descriptions of the acquisition units.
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

int ACQ_SignalOn(const DeviceContext* dev, int s) {
    return dev && dev->signals && s >= 0 && s < dev->signalCount && !dev->signals[s].disabled ? 1 : 0;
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
