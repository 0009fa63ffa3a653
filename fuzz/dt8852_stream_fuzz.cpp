// Arbitrary bytes as the DT8852's stream, cut into reads where the first
// byte says and carried over as the reader does: the scan never reads past
// what it holds, keeps no more than an unfinished message (or the levels
// past a pass's 500), and every level is a four-digit BCD number.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "drivers/meters/dt8852.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t piece = 1 + data[0] % 64;
    data += 1;
    size -= 1;
    auto pass = std::make_unique<Dt8852Pass>();
    std::vector<uint8_t> held;
    for (size_t at = 0; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        held.insert(held.end(), data + at, data + at + n);
        std::vector<uint8_t> exact(held);  // ASan sees a read past the bytes held
        const size_t keep = DT8852_Scan(exact.data(), exact.size(), pass.get());
        if (keep > exact.size() || pass->count > DT8852_MAX_LEVELS) __builtin_trap();
        for (size_t i = 0; i < pass->count; ++i)
            if (pass->levels[i] > 9999) __builtin_trap();
        if (pass->count < DT8852_MAX_LEVELS && exact.size() - keep > 5) __builtin_trap();
        if (pass->mode > 1 || pass->filter > 1 || pass->range > 3) __builtin_trap();
        held.erase(held.begin(), held.begin() + static_cast<long>(keep));
    }
    uint32_t value = 0;
    if (size >= 2 && DT8852_DecodeBcd(data, 2, &value) && value > 9999) __builtin_trap();
    return 0;
}
