#include "devices/device_jobs.h"

#include "devices/device_context.h"
#include "foundation/msg_queue.h"
#include "platform/core/winuser.h"

int DEV_JobProc(intptr_t code, intptr_t device, intptr_t argument, intptr_t window, intptr_t message,
                int origin) {
    auto* dev = reinterpret_cast<DeviceContext*>(device);
    switch (code) {
    case DJOB_CALL: {
        if (origin != MQF_EXECUTE || !dev || !argument) return 1;
        auto fn = reinterpret_cast<DevCallFn>(argument);
        const int result = fn(dev);
        const UINT msg = static_cast<UINT>(message & 0xFFFF);
        if (window && msg)
            SendNotifyMessageW(reinterpret_cast<HWND>(window), msg, static_cast<WPARAM>((message >> 16) & 0xFFFF),
                               static_cast<LPARAM>(result));
        return 1;
    }
    case DJOB_GETSIGNAL:
    case DJOB_CALLDATA:
    case DJOB_READ:
    case DJOB_WRITE:
    case DJOB_ACTION:
    case DJOB_CALLINDEX:
        return 1;
    default:
        return 0;
    }
}

void DEV_JobDropProc(intptr_t, intptr_t, intptr_t, uint32_t, uint32_t) {}
