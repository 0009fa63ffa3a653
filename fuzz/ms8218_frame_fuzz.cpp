// Arbitrary bytes as the MS8218's frames: every 8-byte window decodes to a
// known unit and a finite value, or is refused without touching the output.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "drivers/meters/ms8218.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (size_t at = 0; at + 8 <= size && at < 1024; ++at) {
        Ms8218Reading r;
        r.unit = 99;
        const int result = MS8218_DecodeFrame(data + at, &r);
        if (result == 0) {
            if (r.unit > 15 || !std::isfinite(r.value) || (r.state & 0x1F) > 21) __builtin_trap();
            if (MS8218_FunctionName(r.state & 0x1F) == nullptr) __builtin_trap();
        } else if (result != 1 || r.unit != 99) {
            __builtin_trap();
        }
    }
    return 0;
}
