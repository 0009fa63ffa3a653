// Arbitrary bytes as the SEDEX detector's byte stream: the message scanner
// walks them as the reader thread does (first byte: the scanner's mode),
// and every 12-byte data packet it finds is decoded into the signal records
// and queues at a time that the position drives both ways.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/signals.h"
#include "drivers/meters/sedex.h"

namespace {

DeviceContext* Device() {
    static DeviceContext* dev = [] {
        DeviceContext* d = DEV_Create(SEDEX_Create);
        if (d)
            for (int i = SEDEX_SIGNAL; i <= SEDEX_PRESSURE; ++i) DEV_AttachDataQueue(&d->params[i]);
        if (d)
            for (int i = 0; i < d->signalCount; ++i) d->signals[i].disabled = 0;
        return d;
    }();
    return dev;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 8192) return 0;
    DeviceContext* dev = Device();
    if (!dev) return 0;
    const uint32_t mode = data[0] & 1;
    dev->params[SEDEX_SAMPLE_RATE].val.u = (data[0] >> 1) & 7;  // indexes beyond the list too
    const size_t n = size - 1;
    const std::unique_ptr<uint8_t[]> bytes(new uint8_t[n ? n : 1]);
    if (n) std::memcpy(bytes.get(), data + 1, n);
    size_t pos = 0;
    while (pos < n) {
        SedexScan scan;
        SEDEX_ScanMessage(mode, bytes.get() + pos, n - pos, &scan);
        if (scan.offset > n - pos) __builtin_trap();
        if (!scan.found) break;
        if (scan.length == 0 || scan.offset + scan.length > n - pos) __builtin_trap();
        if (scan.code[0] == 'S' && scan.code[1] == 'T')
            SEDEX_DecodePacket(dev, bytes.get() + pos + scan.offset, 1000.0 * static_cast<double>(pos % 7) - 3000.0);
        pos += scan.offset + scan.length;
    }
    for (int i = SEDEX_SIGNAL; i <= SEDEX_PRESSURE; ++i) DEV_ClearDataQueue(dev->params[i].queue);
    return 0;
}
