/*
 * Prepares and shuts down pumps that have a status word, and writes that word. The HashStatusPump
 * passed in supplies the record indexes and the device functions, so different pumps can share
 * these sequences. Preparation posts its reads and writes to the device's queue, while
 * deinitiation calls runState directly.
 */
#include "drivers/hash/hash_pump.h"

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "foundation/clock.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

namespace {

enum { KEEP_STATE = 0, STATE_RUN = 1, STATE_STOP = 2 };
// The status read of preparation has this long to come back.
constexpr double kStatusWaitMs = 100;
// Preparation's writes may be dropped by the user's later ones.
constexpr uint32_t kDropLevel = 3;

void PostWord(DeviceContext* dev, const HashStatusPump& pump, int index, uint32_t word) {
    ParamValue v{};
    v.u = word;
    DEV_PostWriteEx(dev, pump.write, index, &v, nullptr, 0, kDropLevel);
}

}  // namespace

int HSH_PreparePump(DeviceContext* dev, DeviceProgress* progress, const HashStatusPump& pump) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    // Queued ahead of the 0 posted below, so the read asks for the status from before preparation
    // changes it.
    DEV_PostRead(dev, pump.read, pump.status, nullptr, 0);
    DRV_Sleep(DRV_Ms(kStatusWaitMs));
    // The worker may still be storing it: the value it had, or the new one.
    const uint32_t before = DRV_PeekWord(&dev->params[pump.status]);
    PostWord(dev, pump, pump.status, 0);
    DEV_Prepare(dev, 3, progress);
    switch (dev->params[pump.initial].val.u) {
        case KEEP_STATE:
            // A status of 2 is posted again after the 0; one that was already 0 needs no second
            // write.
            if (before != 0) PostWord(dev, pump, pump.status, before);
            break;
        case STATE_RUN: PostWord(dev, pump, pump.pump, 1); break;
        default: break;
    }
    return 0;
}

int HSH_DeinitPump(DeviceContext* dev, DeviceProgress* progress, const HashStatusPump& pump) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    const uint32_t final = dev->params[pump.final].val.u;
    // KEEP_STATE and unknown values send nothing here, so the pump stays as it is.
    if (final == STATE_RUN || final == STATE_STOP) {
        DEV_SetProgress(50, DRV_Text(L"Setting pump"), progress);
        pump.runState(dev, final == STATE_RUN);
    }
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int HSH_WriteStatusWord(DeviceContext* dev, int index, uint32_t status, HashVia via) {
    if (!DRV_HasParams(dev) || index < 0 || index >= dev->paramCount) return ERROR_INVALID_HANDLE;
    char line[24];
    PLT_snprintf(line, sizeof line, "#STw%X\n", status);
    const double t0 = CLK_NowMs();
    const int r = HSH_Exchange(dev, line, via);
    if (r) return r;
    const int c = HSH_Classify(dev->link.rxText, line, nullptr);
    if (c) return c;
    // A status of 10 goes out as "#STwA\n", and the echo "STwA" has its digit at index 3; the
    // record takes this digit, not the argument.
    const int digit = HSH_HexDigit(dev->link.rxText, 3);
    if (digit < 0) return DRV_UNEXPECTED;
    ParamRecord& rec = dev->params[index];
    DRV_PutWord(&rec, static_cast<uint32_t>(digit));
    // The stamp is the middle of the exchange: started at 1000 ms and finished at 1040 ms, it
    // gives 1020.
    DRV_PutTime(&rec, (t0 + CLK_NowMs()) * 0.5);
    return 0;
}
