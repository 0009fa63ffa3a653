// Arbitrary bytes as the reply to a CPC system's Modbus request, judged in
// both dialects from an exact-size copy so that a read past it is caught.
// The first byte picks the request (a read of 0-20 registers, a write of
// one, a write of several) and its address; a reply is accepted only whole,
// from that address and function, with its CRC.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "drivers/fluidics/modbus_master.h"
#include "platform/core/winerror.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 200) return 0;
    unsigned char request[MBM_MAX_FRAME];
    const uint8_t address = data[1];
    const uint16_t count = static_cast<uint16_t>(data[0] % (MBM_MAX_REGS + 1));
    const uint16_t values[MBM_MAX_REGS] = {3, 3, 18, 1};
    switch (data[0] / (MBM_MAX_REGS + 1) % 3) {
        case 0: MBM_BuildRead(address, 0x2100, count, request); break;
        case 1: MBM_BuildWriteOne(address, 0x2001, 0x0682, request); break;
        default: MBM_BuildWriteMany(address, 0x0200, count ? count : 1, values, request); break;
    }
    const size_t n = size - 2;
    const std::unique_ptr<unsigned char[]> reply(new unsigned char[n ? n : 1]);
    if (n) std::memcpy(reply.get(), data + 2, n);
    const uint32_t expected = MBM_ReplyLength(request);
    for (MBM_Dialect dialect : {MBM_LINK, MBM_PORT}) {
        uint16_t out[MBM_MAX_REGS] = {};
        const int r = MBM_CheckReply(dialect, request, reply.get(), static_cast<uint32_t>(n), out);
        if (r != 0 && r != ERROR_INVALID_DATA && r != ERROR_CRC && r != 2) __builtin_trap();
        if (dialect == MBM_LINK && r == 2) __builtin_trap();
        if (r == 0) {
            if (n < expected || reply[0] != request[0] || reply[1] != request[1]) __builtin_trap();
            const uint16_t crc = static_cast<uint16_t>(reply[expected - 2] | reply[expected - 1] << 8);
            if (crc != MODB_Crc16(reply.get(), expected - 2)) __builtin_trap();
        }
    }
    return 0;
}
