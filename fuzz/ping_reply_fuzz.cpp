// Arbitrary bytes as the datagram an echo of the ping tester receives, from
// an exact-size copy so that a read past it is caught: the check answers
// one of its codes and accepts only a well-formed reply.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "drivers/virtual/ping_tester.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1024) return 0;
    const std::unique_ptr<unsigned char[]> packet(new unsigned char[size ? size : 1]);
    if (size) std::memcpy(packet.get(), data, size);
    const int r = PING_CheckReply(packet.get(), static_cast<int>(size), 0x1234);
    if (r != 0 && (r < -14 || r > -11)) __builtin_trap();
    if (r == 0) {
        const int h = 4 * (packet[0] & 0x0F);
        if (static_cast<int>(size) < h + PING_REQUEST_SIZE || packet[h] != 0) __builtin_trap();
    }
    return 0;
}
