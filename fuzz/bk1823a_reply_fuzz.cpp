// Arbitrary bytes as the universal counter's display reply, read in each
// measuring mode: the factor is one of the unit texts' or 0, the reading
// never depends on more than the reply's own characters, and a display the
// data request refuses leaves its value untouched.
#include <cstddef>
#include <cstdint>
#include <string>

#include "drivers/meters/bk1823a.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1024) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (uint32_t mode = 0; mode < 4; ++mode) {
        const double f = BK1823A_UnitFactor(mode, text.c_str());
        if (f != 0 && f != 1 && f != 1000 && f != 0.001 && f != 0.000001) __builtin_trap();
        BK1823A_ParseReading(mode, text.c_str());
        double value = -1;
        if (BK1823A_ReadDisplay(mode, text.c_str(), &value) != 0 && value != -1) __builtin_trap();
        const int entry = static_cast<int>(size % 5) - 1;
        if (BK1823A_EntryToFunction(mode, entry) > 7) __builtin_trap();
        const int back = BK1823A_FunctionToEntry(mode, BK1823A_EntryToFunction(mode, entry));
        if (back < 0 || back > 2) __builtin_trap();
    }
    return 0;
}
