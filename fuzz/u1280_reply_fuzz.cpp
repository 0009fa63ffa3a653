// Arbitrary bytes as the handheld multimeter's replies: the status string,
// the function name and the identification fields. The status never names a
// switch position beyond 9 nor touches the overload bit, and a reply it does
// not take leaves both outputs alone; a reading taken is finite, and a
// reading or battery reply refused leaves its output alone.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "drivers/meters/meter_identity.h"
#include "drivers/meters/u1280.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1024) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* line = text.c_str();
    uint32_t state = 1, rotary = 42;
    if (U1280_ParseStatus(line, &state, &rotary)) {
        if (rotary > 9 || (state & 1) != 1 || (state & ~0x3Fu) != 0) __builtin_trap();
    } else if (state != 1 || rotary != 42) {
        __builtin_trap();
    }
    if (U1280_FunctionOf(line) > 8) __builtin_trap();
    double reading = -1;
    const int r = U1280_ParseReading(line, &reading);
    if (r == 0 ? !std::isfinite(reading) : reading != -1) __builtin_trap();
    uint32_t percent = 7777;
    if (U1280_ParseBattery(line, &percent) != 0 && percent != 7777) __builtin_trap();
    const MeterIdentity id = MET_SplitIdentity(line, "U1281A");
    if (id.serial.size() > text.size() + 3 || id.firmware.size() > text.size() + 3) __builtin_trap();
    return 0;
}
