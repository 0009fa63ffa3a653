// Arbitrary bytes as the reply to a Modbus read, from an exact-size copy so
// that a read past it is caught: the check answers 0, 13 or 23, and accepts
// only a reply of the full length with the request's header.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "drivers/virtual/modbus_sensors.h"
#include "platform/core/winerror.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 200) return 0;
    // The first byte picks the register count the reply answers (0-40).
    const uint16_t count = static_cast<uint16_t>(data[0] % (MODB_MAX_REGS + 1));
    const size_t n = size - 1;
    const std::unique_ptr<unsigned char[]> reply(new unsigned char[n ? n : 1]);
    if (n) std::memcpy(reply.get(), data + 1, n);
    uint16_t values[MODB_MAX_REGS] = {};
    const int r = MODB_CheckReply(reply.get(), static_cast<uint32_t>(n), 1, 4, count, values);
    if (r != 0 && r != ERROR_INVALID_DATA && r != ERROR_CRC) __builtin_trap();
    if (r == 0 && (n < 5u + 2u * count || reply[0] != 1 || reply[1] != 4)) __builtin_trap();
    return 0;
}
