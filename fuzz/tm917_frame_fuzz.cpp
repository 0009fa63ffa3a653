// Arbitrary bytes as the TM917's stream, cut into reads where the first byte
// says and carried over as the reader does: the frame check never reads past
// what it is given, the scan never gives more temperatures than its room and
// keeps no more than a frame's worth, and every temperature is finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "drivers/meters/tm917.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t piece = 1 + data[0] % 64;
    data += 1;
    size -= 1;
    {
        std::vector<uint8_t> exact(data, data + size);  // ASan sees a read past size
        double t = 0;
        if (TM917_CheckFrame(exact.data(), exact.size()) && TM917_DecodeFrame(exact.data(), &t) && !std::isfinite(t))
            __builtin_trap();
    }
    std::vector<uint8_t> held;
    for (size_t at = 0; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        held.insert(held.end(), data + at, data + at + n);
        std::vector<uint8_t> exact(held);
        std::vector<double> values(exact.size() / TM917_FRAME + 1);
        size_t count = 0, noReading = 0;
        const size_t keep = TM917_Scan(exact.data(), exact.size(), values.data(), values.size(), &count, &noReading);
        if (keep > exact.size() || count > values.size()) __builtin_trap();
        if (exact.size() - keep >= TM917_FRAME && count < values.size()) __builtin_trap();
        for (size_t i = 0; i < count; ++i)
            if (!std::isfinite(values[i])) __builtin_trap();
        held.erase(held.begin(), held.begin() + static_cast<long>(keep));
    }
    return 0;
}
