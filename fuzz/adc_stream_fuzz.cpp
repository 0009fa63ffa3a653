// Arbitrary bytes as the acquisition units' streams: the Ethernet A/D
// converter's packets in a receive buffer of the thread's size, the USB A/D
// converter's frames and identification text, and both identification
// replies. Decoding never reads past the held bytes, keeps at most what it
// was given, and yields finite values; the frame checks of both keep the
// scanner's rules.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "frame_check.h"
#include "drivers/virtual/ethernet_adc.h"
#include "drivers/virtual/usb_adc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > W28_BUFFER_SIZE) return 0;
    for (uint32_t kinds = 0; kinds < 8; ++kinds) fuzz::CheckFrameCheck(W28_PacketCheck, &kinds, data, size);
    fuzz::CheckFrameCheck(G1K_FrameCheck, nullptr, data, size);
    std::vector<uint8_t> buf(data, data + size);
    uint32_t held = static_cast<uint32_t>(size);
    W28Batch batch;
    W28_DecodeBuffer(buf.data(), &held, &batch, 7);
    if (held > size) __builtin_trap();
    for (int k = 0; k < W28_KINDS; ++k) {
        if (batch.raw[k].size() != batch.value[k].size()) __builtin_trap();
        for (double v : batch.value[k])
            if (!std::isfinite(v)) __builtin_trap();
    }

    std::vector<uint8_t> usb(data, data + size);
    uint32_t usbHeld = static_cast<uint32_t>(size);
    std::vector<G1KFrame> frames;
    G1K_DecodeBuffer(usb.data(), &usbHeld, &frames);
    if (usbHeld > size || frames.size() > size / 8) __builtin_trap();
    const int at = G1K_FindIdentity(data, static_cast<uint32_t>(size));
    if (at >= static_cast<int>(size)) __builtin_trap();

    if (size < 1024) {
        const std::string text(reinterpret_cast<const char*>(data), size);
        const std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev(
            static_cast<DeviceContext*>(std::calloc(1, sizeof(DeviceContext))), DEV_Free);
        DEV_InitContext(dev.get());
        wchar_t out[4][DEV_ID_LEN];
        W28_ParseIdentity(dev.get(), text.c_str(), out[0], out[1], out[2], out[3]);
        if (dev->id[DEV_ID_LEN - 1] != 0) __builtin_trap();
        G1K_ParseIdentity(dev.get(), text.c_str(), out[0], out[1], out[2], out[3]);
        if (dev->id[DEV_ID_LEN - 1] != 0) __builtin_trap();
    }
    return 0;
}
