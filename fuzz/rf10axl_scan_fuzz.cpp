// Arbitrary bytes as what the RF-10AXL answers: its scan text (parsed into
// a window's arrays, whose points must stay inside them and follow the
// range the text claims) and its answer blocks (taken into a small output,
// which always stays terminated inside its capacity).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "drivers/meters/rf10axl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    const std::unique_ptr<char[]> text(new char[size + 1]);
    std::memcpy(text.get(), data, size);
    text[size] = 0;

    const uint32_t capacity = size ? data[0] % 16 + 1 : 1;
    std::vector<double> wavelengths(capacity), values(capacity);
    uint32_t count = 0;
    RF10AXLScanInfo info{};
    if (RF10AXL_ParseScan(text.get(), capacity, wavelengths.data(), values.data(), &count, &info) == 0) {
        if (count > capacity || count > info.count) __builtin_trap();
        if (info.to < info.from || info.count != info.to - info.from + 1) __builtin_trap();
        for (uint32_t i = 0; i < count; ++i)
            if (wavelengths[i] != double(info.from + i)) __builtin_trap();
        RF10AXL_SpeedText(info.speed);
        RF10AXL_SensitivityText(info.sensitivity);
    }

    double intensity = -1;
    if (RF10AXL_ParseIntensity(text.get(), &intensity) != 0 && intensity != -1) __builtin_trap();

    char output[24] = {};  // terminated before the first block, as the driver's buffer is
    uint32_t length = 0;
    for (size_t at = 0; at < size && length + 1 < sizeof output;) {
        const size_t n = std::min<size_t>(size - at, 1 + data[at] % 100);
        const unsigned char* block = data + at;
        const unsigned char check = at + n < size ? data[at + n] : 0;
        const int r = RF10AXL_TakeBlock(block, uint32_t(n), check, output, sizeof output, &length);
        if (r != 0 && r != 1) __builtin_trap();
        if (length >= sizeof output || output[length] != 0) __builtin_trap();
        at += n + 1;
    }
    return 0;
}
