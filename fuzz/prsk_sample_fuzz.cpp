// Arbitrary bytes as the PRSK sensor's stream, cut into reads where the
// first byte says: the sample check never reads past what it is given, the
// decoder keeps no more points than whole samples arrived, every point lies
// within the sensor's range, and the bytes held back never exceed a sample.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "devices/signals.h"
#include "drivers/common/drv_frame_scan.h"
#include "drivers/hash/prsk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t piece = 1 + data[0] % 64;
    const uint32_t skip = data[1] % 11;
    data += 2;
    size -= 2;

    for (size_t n = 0; n <= size && n < 4; ++n) {
        std::vector<uint8_t> exact(data, data + n);  // ASan sees a read past n
        const long verdict = PRSK_CheckSample(exact.data(), n, nullptr);
        if (verdict > static_cast<long>(n) || verdict < DRV_FRAME_BAD) __builtin_trap();
    }

    std::vector<uint8_t> buffer(1500);
    DRV_FrameScanner scanner;
    DRV_ScanInit(&scanner, buffer.data(), buffer.size(), nullptr, 0, PRSK_CheckSample, nullptr);
    PrskDecoder decoder;
    for (size_t at = 0; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        DRV_ScanFeed(&scanner, data + at, n);
        const uint32_t room = static_cast<uint32_t>(scanner.len / PRSK_SAMPLE_BYTES);
        DataBlock block{};
        if (room && DEV_NewDataBlock(room, &block) != 0) return 0;
        const double before = decoder.t;
        const uint32_t kept = PRSK_TakeSamples(&scanner, decoder, skip, room ? &block : nullptr);
        if (kept > room) __builtin_trap();
        for (uint32_t i = 0; i < kept; ++i)
            if (block.values[i] < 0 || block.values[i] > 163.83 + 1e-9 || block.times[i] < before) __builtin_trap();
        if (scanner.len >= PRSK_SAMPLE_BYTES) __builtin_trap();
        DEV_FreeDataBlock(&block);
    }
    return 0;
}
