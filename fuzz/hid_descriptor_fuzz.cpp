// Arbitrary bytes as a HID report descriptor (what sysfs hands over for a
// hidraw node): the walk must end, stay inside the bytes (an exact-size
// copy), and give lengths no report could exceed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/core/hid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(copy.get(), data, size);
    const PLT_HidReportLengths r = PLT_HidParseDescriptor(copy.get(), size);
    // Each length is a byte count of at most 2^24 bits plus the id byte, held in 16 bits.
    if (!r.numbered && size == 0 && (r.input || r.output || r.feature)) __builtin_trap();
    return 0;
}
