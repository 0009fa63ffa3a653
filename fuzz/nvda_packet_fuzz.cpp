// Arbitrary bytes as the data of what the NVDA7000 pushes (status, channel
// and spectrum packets, or any other command), from an exact-size copy so
// that a read past the data is caught. The first byte picks the command and
// the arrival time, so the counter and time-base rules are driven both ways;
// a recording runs, so the spectrum rows are written too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/signals.h"
#include "drivers/frame_a/nvda7000.h"
#include "platform/core/winerror.h"

namespace {

DeviceContext* Device() {
    static DeviceContext* dev = [] {
        DeviceContext* d = DEV_Create(NVDA_Create);
        if (!d || DEV_BuildSignals(d) != 0) return d;
        for (int i = 0; i < NVDA_SIGNALS; ++i) d->params[NVDA_ABS_A + i].queue = DEV_CreateDataQueue();
        if (NVDA_PrepareRecording(d) == 0) {
            // Rows into a scratch stream: the writer is driven, nothing kept.
            NvdaRecording* r = NVDA_Recording(d);
            r->file = std::tmpfile();
            r->points = 1000;
            r->active = 1;
            SetEvent(r->recordingEvent);
        }
        return d;
    }();
    return dev;
}

const uint16_t kCommands[8] = {NVDA_CMD_STATUS,   NVDA_CMD_CHANNELS, NVDA_CMD_SPECTRUM, NVDA_CMD_SPECTRUM,
                               NVDA_CMD_CHANNELS, NVDA_CMD_STATUS,   0x0142,            0x8001};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 5000) return 0;
    DeviceContext* dev = Device();
    if (!dev) return 0;
    const size_t n = size - 1;
    const std::unique_ptr<uint8_t[]> bytes(new uint8_t[n ? n : 1]);
    if (n) std::memcpy(bytes.get(), data + 1, n);
    const uint16_t cmd = kCommands[data[0] & 7];
    const double now = 37.0 * (data[0] >> 3);
    const int r = NVDA_DispatchStreamFrame(dev, 0, cmd, static_cast<uint16_t>(n), bytes.get(), now);
    if (r != 0 && r != ERROR_INVALID_DATA && r != ERROR_UNKNOWN_PROPERTY) __builtin_trap();
    // A spectrum never leaves its buffer.
    const NvdaState* s = NVDA_State(dev);
    if (s && s->specPoints > NVDA_SPEC_POINTS) __builtin_trap();
    NvdaRecording* rec = NVDA_Recording(dev);
    if (rec && rec->file && rec->rows > 64) {
        std::rewind(rec->file);
        rec->rows = 0;
    }
    // The queued points are taken, as the station would.
    for (int i = 0; i < NVDA_SIGNALS; ++i) {
        DataQueue* q = dev->params[NVDA_ABS_A + i].queue;
        DataBlock block{};
        while (q && DEV_PopDataBlock(q, &block) == 1) DEV_FreeDataBlock(&block);  // 1: a block was taken
    }
    return 0;
}
