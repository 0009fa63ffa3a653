/*
 * Carries the model-independent steps of a streaming meter: start, stop, silence watch and
 * disposal of a finished block. LAB_StreamInit lets a driver's start function run only after its
 * identify function returned 1. The two port helpers and LAB_HandOver serve single passes and keep
 * no state here: the time of the last data belongs to the caller.
 */
#include "drivers/meters/lab_meters.h"

#include <algorithm>

#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_signals.h"
#include "devices/signals.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "platform/core/winerror.h"

namespace {

constexpr uint32_t kJoinMs = 5000;

}  // namespace

int LAB_StreamInit(DeviceContext* dev, DeviceProgress* progress, DevIdentifyFn identify, int settingPercent,
                   int streamPercent, int (*start)(DeviceContext*)) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    if (identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    if (settingPercent >= 0) DEV_SetProgress(settingPercent, DRV_Text(L"Setting parameters"), progress);
    return DRV_StreamStage(dev, progress, streamPercent, start);
}

int LAB_StreamDeinit(DeviceContext* dev, DeviceProgress* progress, DRV_Stream* stream, DRV_StreamRecords shown) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    const int r = DRV_StreamStop(dev, stream, kJoinMs, shown);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return r;
}

void LAB_HandOver(DeviceContext* dev, ParamRecord* rec, DataBlock* block) {
    const bool measured = dev->signals && dev->signalCount > 0 && !dev->signals[0].disabled;
    DataQueueUse use(rec);
    // The caller gives up the block in every case: it is freed here unless the push returned 0.
    if (!measured || !use.queue() || DEV_PushDataBlock(use.queue(), block) != 0) DEV_FreeDataBlock(block);
}

int LAB_PassWaiting(DeviceContext* dev, DWORD* waiting, double* lastData, double silenceMs) {
    *waiting = 0;
    if (const int r = COM_GetPending(&dev->link, waiting)) return r;
    // The caller must set *lastData before the first pass, since a silent first pass is already
    // measured against it.
    if (*waiting) *lastData = DRV_NowMs();
    else if (DRV_NowMs() - *lastData > DRV_Ms(silenceMs)) return ERROR_TIMEOUT;
    return 0;
}

void LAB_DropWaiting(DeviceContext* dev, void* buffer, size_t size) {
    DWORD waiting = 0;
    if (COM_GetPending(&dev->link, &waiting) != 0 || waiting == 0) return;
    DWORD got = 0;
    // One read of at most size bytes; any surplus stays on the port.
    COM_ReadRaw(&dev->link, buffer, static_cast<DWORD>(std::min<size_t>(waiting, size)), &got);
}
