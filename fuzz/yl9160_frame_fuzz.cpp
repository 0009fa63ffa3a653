// Arbitrary bytes as one 824-byte frame of the YL9160 detector (shorter
// input is padded with zeros, the first byte forced to an address the
// station takes so most frames get past it): decoded, and when taken,
// applied to the records.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "devices/device_context.h"
#include "drivers/meters/yl9160.h"
#include "platform/core/winerror.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static DeviceContext* dev = DEV_Create(YL9160_Create);
    if (!dev || size > 2 * YL9160_FRAME_SIZE) return 0;
    uint8_t frame[YL9160_FRAME_SIZE] = {};
    std::memcpy(frame, data, size < sizeof frame ? size : sizeof frame);
    if (size > 0 && (data[0] & 1)) std::memcpy(frame + 17, "0x00", 5);
    Yl9160Status status{};
    const int r = YL9160_ParseFrame(frame, &status);
    if (r != 0 && r != ERROR_INVALID_DATA && r != YL9160_TOO_MANY) __builtin_trap();
    if (r == 0) YL9160_ApplyFrame(dev, &status);
    return 0;
}
