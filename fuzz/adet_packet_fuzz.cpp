// Arbitrary bytes as the data of what a frame-A detector pushes (status,
// signal, settings and spectrum packets, or any other command), from an
// exact-size copy so that a read past the data is caught. The packet's
// length is the copy's; the first byte picks the command and the arrival
// time, so sequence and time-base rules are driven both ways.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/signals.h"
#include "drivers/frame_a/adet.h"
#include "drivers/frame_a/nvdc7000.h"
#include "platform/core/winerror.h"

namespace {

DeviceContext* Device() {
    static DeviceContext* dev = [] {
        DeviceContext* d = DEV_Create(NVDC_Create);
        if (d && DEV_BuildSignals(d) == 0)
            for (int i = 0; i < ADET_SIGNALS; ++i) d->params[ADET_SIGNAL0 + i].queue = DEV_CreateDataQueue();
        return d;
    }();
    return dev;
}

const uint16_t kCommands[8] = {ADET_PKT_STATUS,   ADET_PKT_SIGNAL,   ADET_PKT_SETTINGS, ADET_PKT_SPECTRUM,
                               ADET_PKT_SPECTRUM, ADET_PKT_SIGNAL,   0x0102,            0x8001};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 9000) return 0;
    DeviceContext* dev = Device();
    if (!dev) return 0;
    const size_t n = size - 1;
    const std::unique_ptr<uint8_t[]> bytes(new uint8_t[n ? n : 1]);
    if (n) std::memcpy(bytes.get(), data + 1, n);
    const uint16_t cmd = kCommands[data[0] & 7];
    const double now = 37.0 * (data[0] >> 3);
    const int r = ADET_DispatchPacket(dev, 0, cmd, static_cast<uint16_t>(n), bytes.get(), now);
    if (r != 0 && r != ERROR_INVALID_DATA && r != ERROR_UNKNOWN_PROPERTY) __builtin_trap();
    // Spectrum points never leave the scan's array.
    const AdetState* s = ADET_State(dev);
    if (s && s->specIndex + s->specCount > ADET_MAX_POINTS) __builtin_trap();
    // The queued points are taken, as the station would.
    for (int i = 0; i < ADET_SIGNALS; ++i) {
        DataQueue* q = dev->params[ADET_SIGNAL0 + i].queue;
        DataBlock block{};
        while (q && DEV_PopDataBlock(q, &block) == 1) DEV_FreeDataBlock(&block);  // 1: a block was taken
    }
    return 0;
}
