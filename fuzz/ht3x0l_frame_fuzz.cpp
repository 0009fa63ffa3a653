// Arbitrary bytes as an HT3X0L autosampler's reply line: the frame check and
// decoder for every command the driver sends, and whatever a frame that
// passes carries read as each reply would be (the status word into the
// sequence's state, the configuration, the identification and serial texts,
// the method block). Decoding stays inside its buffer, the state keeps its
// code and error within what the status rules make, texts stay terminated
// and the block's values finite and written back as they were read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/fluidics/ht3x0l.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1024) return 0;  // the link's reply text holds no more
    const std::unique_ptr<char[]> line(new char[size + 1]);
    std::memcpy(line.get(), data, size);
    line[size] = 0;
    // Exactly the bytes a line of this length decodes to, so any overrun shows.
    const size_t room = (std::strlen(line.get()) + 1) / 2;
    const std::unique_ptr<uint8_t[]> out(new uint8_t[room ? room : 1]);

    static DeviceContext* dev = DEV_Create(HT3X0L_Create);
    if (!dev) return 0;
    for (uint8_t command : {0x01, 0x03, 0x11, 0x12, 0x13, 0xFF}) {
        uint16_t status = 0;
        int length = -1;
        if (HT3X0L_DecodeReply(line.get(), command, out.get(), room, &status, &length) != 0) continue;
        if (length < 0 || static_cast<size_t>(length) + 8 > room) __builtin_trap();
        const uint8_t* d = out.get() + 7;
        switch (command) {
            case 0x01: {
                if (HT3X0L_TakeStatus(dev, status, length) > 2) __builtin_trap();
                const uint32_t state = dev->params[HT3_STATE].val.u;
                if ((state & 0xFE00u) != 0 || (state >> 16) > 3) __builtin_trap();
                if (dev->params[HT3_ERROR].val.u != state >> 16) __builtin_trap();
                break;
            }
            case 0x03: {
                char firmware[6];
                int side = -1;
                const int model = HT3X0L_ParseIdent(d, length, &side, firmware, sizeof firmware);
                if (model < -1 || model > 2) __builtin_trap();
                if (model >= 0 && (side < 0 || side > 1 || std::strlen(firmware) > 5)) __builtin_trap();
                break;
            }
            case 0x11:
                if (HT3X0L_TakeConfig(dev, length ? d : nullptr, length) == 0 &&
                    (dev->params[HT3_TRAY].val.u > 2 || dev->params[HT3_SYRINGE].val.u > 15))
                    __builtin_trap();
                break;
            case 0xFF: {
                char serial[32];
                HT3X0L_ParseSerial(length ? d : nullptr, length, serial, sizeof serial);
                if (std::strlen(serial) >= sizeof serial) __builtin_trap();
                break;
            }
            default:
                if (length >= HT3_METHOD_BLOCK) {
                    HT3X0L_DecodeMethod(dev, d);
                    for (int i = 0; i < dev->paramCount; ++i) {
                        const ParamRecord& rec = dev->params[i];
                        if (rec.type == DVT_DOUBLE && !(rec.val.d >= 0 && rec.val.d <= 65535)) __builtin_trap();
                    }
                    // What was read goes back unchanged (the method number,
                    // the unused bytes and bits aside).
                    uint8_t block[HT3_METHOD_BLOCK];
                    HT3X0L_EncodeMethod(dev, block);
                    for (int i = 2; i < HT3_METHOD_BLOCK; ++i) {
                        if (i == 16 || i == 17 || i == 20 || i == 21) continue;
                        const uint8_t mask = i == 3 ? 0x3B : 0xFF;
                        if ((block[i] & mask) != (d[i] & mask)) __builtin_trap();
                    }
                    if ((block[1] & 0x0F) != (d[1] & 0x0F)) __builtin_trap();
                }
                break;
        }
    }
    return 0;
}
