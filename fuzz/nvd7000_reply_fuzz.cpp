// Arbitrary bytes as the NVD7000's status reply, absorbance FIFO reply and
// scan block, each from an exact-size copy so that a read past the reply is
// caught. A status is decoded from 52 bytes on; an accepted FIFO block holds
// exactly its announced samples and stamps finite times; a scan block never
// puts points beyond the record or past the values it brought.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "drivers/frame_b/nvd7000.h"

namespace {

std::unique_ptr<uint8_t[]> Copy(const uint8_t* data, size_t size) {
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(bytes.get(), data, size);
    return bytes;
}

void Status(const uint8_t* data, size_t size) {
    const auto bytes = Copy(data, size);
    NvdStatus s{};
    const int r = NVD_DecodeStatus(bytes.get(), static_cast<uint32_t>(size), &s);
    if ((r == 0) != (size >= 52)) __builtin_trap();
    if (r == 0 && (s.hasIntensities != 0) != (size >= 60)) __builtin_trap();
    if (NVD_StatusLampMask(s) > 3) __builtin_trap();
}

void Fifo(const uint8_t* data, size_t size) {
    const auto bytes = Copy(data, size);
    NvdFifoBlock b{};
    if (NVD_DecodeFifoBlock(bytes.get(), static_cast<uint32_t>(size), &b) != 0) return;
    if (8u + 4u * b.count != size || b.count > NVD_FIFO_MAX_SAMPLES) __builtin_trap();
    if (b.count == 0) return;
    NvdFifoState st{1000.0, 0, {}};
    double first = 0, step = 0;
    NVD_StampBlock(&st, b.sequence, b.count, b.rate, 1234.0, &first, &step);
    if (!std::isfinite(first) || !std::isfinite(st.nextTime) || step <= 0) __builtin_trap();
    double hold = 0;
    for (uint16_t i = 0; i < b.count; ++i) {
        double v = 1000.0 * b.samples[i];
        NVD_HoldSample(&v, &hold);
        if (!std::isfinite(v)) __builtin_trap();
    }
}

void Scan(const uint8_t* data, size_t size) {
    const auto bytes = Copy(data, size);
    auto scan = std::make_unique<NvdScanData>();
    // Twice: as the first block of a reading and as a later one.
    for (uint32_t next : {0u, size >= 2 ? static_cast<uint32_t>(data[0]) * 8 : 0u}) {
        scan->next = next;
        if (NVD_TakeScanBlock(scan.get(), bytes.get(), static_cast<uint32_t>(size)) != 0) continue;
        if (scan->channels > 2) __builtin_trap();
        for (uint32_t c = 0; c < scan->channels; ++c)
            if (scan->channel[c].count > NVD_SCAN_POINTS) __builtin_trap();
        if (scan->next - next > NVD_SCAN_BLOCK_VALUES) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 9000) return 0;
    Status(data, size);
    Fifo(data, size);
    Scan(data, size);
    return 0;
}
