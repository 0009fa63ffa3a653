// Arbitrary bytes as a received ICMP packet, decoded both as a raw socket
// (IP header in front) and as a datagram socket delivers it, from an
// exact-size copy so that a read past the packet's end is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "devices/sockets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::unique_ptr<uint8_t[]> packet(new uint8_t[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(packet.get(), data, size);
    for (int kind : {COM_ECHO_RAW, COM_ECHO_DGRAM}) {
        EchoReply facts{};
        const int rc = COM_DecodeEchoReply(packet.get(), static_cast<int>(size), &facts, kind);
        if (rc != 0 && rc != -16 && rc != -17 && rc != -18) __builtin_trap();
        if (rc == 0 && (facts.length != static_cast<int32_t>(size) || facts.dataLength < 0)) __builtin_trap();
    }
    COM_InetChecksum(packet.get(), static_cast<int>(size));
    return 0;
}
