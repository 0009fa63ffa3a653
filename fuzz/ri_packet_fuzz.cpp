// Arbitrary bytes as the CCD test devices' stream, cut into reads where the
// first byte says, through the reader's frame cutter into a DUNOK-RI or
// VANTU-RI device (the second byte chooses): frames that pass the CRC are
// evaluated whatever their samples (NaN, infinities, any count), the bytes
// kept never exceed what came, and a scan never holds more samples than
// the packet can carry.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "devices/device_context.h"
#include "drivers/ri/ri.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static DeviceContext* devices[2] = {DEV_Create(DUNOKRI_Create), DEV_Create(VANTURI_Create)};
    const size_t piece = 1 + data[0] % 97;
    DeviceContext* dev = devices[data[1] & 1];
    data += 2;
    size -= 2;

    ScanPacket packet;
    AuxPacket aux;
    if (RI_DecodeScanPacket(data, static_cast<uint32_t>(size), &packet) && packet.n >= RI_MAX_SAMPLES)
        __builtin_trap();
    RI_DecodeAuxPacket(data, static_cast<uint32_t>(size), &aux);

    std::vector<uint8_t> buf(RI_RECEIVE_BUFFER);
    size_t held = 0;
    for (size_t at = 0; at < size; at += piece) {
        const size_t n = std::min(piece, size - at);
        const size_t room = std::min(n, buf.size() - held);
        std::memcpy(buf.data() + held, data + at, room);
        held += room;
        const size_t before = held;
        uint32_t frames = 0;
        if (held > 27) held = RI_CutFrames(dev, buf.data(), held, static_cast<double>(at), &frames);
        if (held > before) __builtin_trap();
        if (held == buf.size()) held = 0;  // a full buffer: the reader would end after its silence
    }
    if (RI_Scan(dev)->n >= RI_MAX_SAMPLES) __builtin_trap();
    return 0;
}
