// Arbitrary bytes as a play file of the test device: every point read must
// come from a line, the arrays must hold exactly the count, and a second read
// into the same record must replace the first.
#include <cstddef>
#include <cstdint>

#include "drivers/virtual/test_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    const char* bytes = reinterpret_cast<const char*>(data);
    TwoColumnData d{};
    if (TSTD_ReadTextBytes(bytes, size, &d, 1.5) != 0) return 0;
    size_t lines = 1;
    for (size_t i = 0; i < size; ++i) lines += data[i] == '\n';
    if (d.count > lines + size / 127) __builtin_trap();
    if ((d.count == 0) != (d.times == nullptr)) __builtin_trap();
    double sum = 0;
    for (uint32_t i = 0; i < d.count; ++i) sum += d.times[i] + d.values[i];
    (void)sum;
    if (TSTD_ReadTextBytes(bytes, size / 2, &d, 1.0) != 0) __builtin_trap();
    TSTD_FreeTextFile(&d);
    return 0;
}
