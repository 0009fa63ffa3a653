// Arbitrary bytes as one datagram from the LC-7080 controller (messages are
// seeded when the input begins with '@'): every message is parsed, acted on
// and acknowledged; the acknowledgements never outgrow the buffer given.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "devices/device_context.h"
#include "drivers/meters/lc7080.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static DeviceContext* dev = DEV_Create(LC7080_Create);
    if (!dev || size > 4096) return 0;
    const std::unique_ptr<char[]> bytes(new char[size ? size : 1]);
    if (size) std::memcpy(bytes.get(), data, size);
    char reply[256];
    const size_t n = LC7080_HandleDatagram(dev, bytes.get(), size, 500.0, reply, sizeof reply);
    if (n > sizeof reply) __builtin_trap();
    if (size > 0 && (data[0] & 0x80)) LC7080_EndRun(dev, 900.0);
    return 0;
}
