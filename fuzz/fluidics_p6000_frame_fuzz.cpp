// Arbitrary bytes as the P6000's frames: every 16 bytes that start with "!"
// read as a frame (1), a bad frame (13) or a checksum mismatch (23); a frame
// gives its address, command (signed decimals, whatever the fields hold)
// and six data characters closed; a pressure report read into a device
// stays finite and reaches its queue as one point.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/signals.h"
#include "drivers/fluidics/p6000.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static DeviceContext* pump = DEV_Create(P6000_Create);
    static DataQueue* queue = pump ? DEV_AttachDataQueue(&pump->params[16]) : nullptr;
    for (size_t at = 0; at + P6000_FRAME_BYTES <= size && at < 2048; ++at) {
        if (data[at] != '!') continue;
        const std::unique_ptr<uint8_t[]> frame(new uint8_t[P6000_FRAME_BYTES]);
        std::memcpy(frame.get(), data + at, P6000_FRAME_BYTES);
        unsigned address = 1000, command = 1000;
        char text[8];
        std::memset(text, 'x', sizeof text);
        const int r = P6000_CheckFrame(frame.get(), &address, &command, text);
        if (r != 1) {
            if ((r != 13 && r != 23) || address != 1000 || command != 1000) __builtin_trap();
            continue;
        }
        if (text[6] != 0) __builtin_trap();
        if (!pump || address != P6000_REPORT_ADDRESS || command != P6000_REPORT_COMMAND) continue;
        const uint32_t before = queue ? DEV_CountQueuedPoints(queue) : 0;
        P6000_TakeReport(pump, P6000_FieldNumber(text, 6));
        const double value = pump->params[16].val.d;
        if (value != value || value > 1e5 || value < -1e5) __builtin_trap();
        if (queue && DEV_CountQueuedPoints(queue) != before + (pump->signals ? 1 : 0)) __builtin_trap();
        if (queue) DEV_ClearDataQueue(queue);
    }
    return 0;
}
