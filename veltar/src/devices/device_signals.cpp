/*
 * Builds and releases the table of signals a device offers, derived from its parameters flagged
 * DPF_SIGNAL. Building drops the old table first, counts the flagged parameters, fills a zeroed
 * array and attaches it to the device only once it is complete. Pointers into the previous table
 * are invalid after either call.
 */
#include "devices/device_signals.h"

#include <cstdlib>
#include <cwchar>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "foundation/translate.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

namespace {

}  // namespace

int DEV_BuildSignals(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DEV_FreeSignals(dev);
    if (!dev->params) return ERROR_SUCCESS;
    int count = 0;
    for (int i = 0; i < dev->paramCount; ++i) {
        if (dev->params[i].flags & DPF_SIGNAL) ++count;
    }
    if (count == 0) return ERROR_SUCCESS;
    auto* table = static_cast<SignalRecord*>(std::calloc(static_cast<size_t>(count), sizeof(SignalRecord)));
    if (!table) return ERROR_OUTOFMEMORY;
    int n = 0;
    // Signal and parameter indexes differ: with the flag on parameters 1 and 4, table[0].pidx is 1
    // and table[1].pidx is 4.
    for (int i = 0; i < dev->paramCount; ++i) {
        const ParamRecord& rec = dev->params[i];
        if (!(rec.flags & DPF_SIGNAL)) continue;
        SignalRecord& sig = table[n++];
        const wchar_t* name = TR_TranslateDevText(rec.label);
        if (!name) name = rec.label;
        // At most 64 + 8 = 72 characters plus the terminator, which fits the 82 of the name field.
        PLT_swprintf(sig.name, DEV_SIGNAL_NAME_LEN, L"%.*s%.*s", static_cast<int>(wcsnlen(name, 64)), name,
                     static_cast<int>(wcsnlen(rec.suf, 8)), rec.suf);
        sig.pidx = static_cast<uint16_t>(i);
        sig.disabled = (rec.flags & DPF_SIGNALOFF) ? 1 : 0;
        sig.hidden = (rec.flags & DPF_HIDDENSIGNAL) ? 1 : 0;
        sig.flag3 = (rec.flags & DPF_SIGNALFLAG) ? 1 : 0;
        sig.my = 1.0;
        sig.oy = 0.0;
    }
    dev->signals = table;
    dev->signalCount = static_cast<uint16_t>(count);
    return ERROR_SUCCESS;
}

int DEV_FreeSignals(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    std::free(dev->signals);
    dev->signals = nullptr;
    dev->signalCount = 0;
    return ERROR_SUCCESS;
}
