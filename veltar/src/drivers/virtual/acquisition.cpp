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
    auto step = [wrapMs](double from, double to) { return to >= from ? to - from : wrapMs + to - from; };
    const double last = raw[n - 1];
    // Both words are 0 only before the first batch, which is tied to the
    // clock outright: a counter that happens to read near the program clock
    // (which starts near 0 with the process) must not pass for one in step.
    const bool started = clock->acc != 0 || clock->prev != 0;
    const double handedOut = clock->acc;  // the previous batch's last time
    const double gap = step(clock->prev, raw[0]);
    clock->acc += step(clock->prev, last);
    // Tied back to the clock (a counter that ran ahead of it, or a batch
    // read late and tied forward before), the batch still starts after the
    // last time handed out, by half the counter's gap when that is a gap
    // and not a restart: the queue's times never step back, and the clock
    // catches up over the following batches.
    double earliest = -HUGE_VAL;
    if (!started || std::fabs(clock->acc - now) >= resyncMs) {
        clock->acc = now;
        if (started) {
            double span = 0;
            for (int k = 1; k < n; ++k) span += step(raw[k - 1], raw[k]);
            earliest = handedOut + (gap < resyncMs ? gap / 2 : 0);
            if (clock->acc - span < earliest) clock->acc = earliest + span;
        }
    }
    times[n - 1] = clock->acc;
    for (int k = n - 2; k >= 0; --k) times[k] = times[k + 1] - step(raw[k], raw[k + 1]);
    for (int k = 0; k < n && times[k] < earliest; ++k) times[k] = earliest;  // rounding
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
