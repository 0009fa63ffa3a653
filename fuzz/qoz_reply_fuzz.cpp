// The QOZ detector's replies that carry values: the absorbance and
// intensity readings with their sums, the status with its error word, and
// the scans within each model's limits.
#include <cstddef>
#include <cstdint>
#include <string>

#include "drivers/ccd/mola.h"
#include "drivers/ccd/qoz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The copy adds a terminating NUL: the channel and status decoders get only the pointer, while
    // the scan decoder is also given the length, so bytes after an embedded NUL still count there.
    const std::string reply(reinterpret_cast<const char*>(data), size);
    const char* rx = reply.c_str();
    double values[4];
    uint32_t marks = 0;
    for (int n : {1, 2, 4}) {
        QOZ_DecodeChannels(rx, "AXr", 10, n, values, &marks);
        QOZ_DecodeChannels(rx, "IXr", 8, n, values, &marks);
    }
    uint32_t state = 0, word = 0;
    QOZ_DecodeStatus(rx, false, &state, &word);
    QOZ_DecodeStatus(rx, true, &state, &word);
    // Static, so points from earlier calls and inputs remain in the arrays.
    static double x[QOZ_SCAN_POINTS], y[QOZ_SCAN_POINTS];
    static uint8_t flags[QOZ_SCAN_POINTS];
    int count = 0;
    const uint32_t len = uint32_t(reply.size());
    for (int upper : {410, 630, 850}) {
        // The count is tested only after a result of 0, against the same 661 for all three upper
        // limits.
        if (MOLA_DecodeScanReply(rx, len, 0, QOZ_LOWER_NM, upper, x, y, flags, &count) == 0 && count > 661)
            __builtin_trap();
        MOLA_DecodeScanReply(rx, len, 1, QOZ_LOWER_NM, upper, x, y, flags, &count);
    }
    MOLA_DecodeScanReply(rx, len, 2, 0, 255, x, y, flags, &count);
    // The range takes four bytes, lowest first: 01 02 00 00 gives 0x0201, or 513.
    if (size >= 4) {
        char request[24];
        const uint32_t range = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                               uint32_t(data[3]) << 24;
        QOZ_ScanRangeRequest(range, 630, request, sizeof request);
    }
    return 0;
}
