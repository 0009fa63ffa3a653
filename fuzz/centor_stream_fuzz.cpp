// Arbitrary bytes as the force gauge's text stream, cut into reads where the
// first byte says and carried over as the reader does: a field is read
// within the bytes held, the scan never gives more forces than its room, and
// what it keeps is never more than the bytes held.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "drivers/meters/centor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t piece = 1 + data[0] % 64;
    data += 1;
    size -= 1;
    {
        std::vector<char> exact(data, data + size);  // ASan sees a read past size
        size_t next = 0;
        double value = 0;
        if (CENTOR_ParseField(exact.data(), exact.size(), &next, &value) && (next > size || next < 9)) __builtin_trap();
    }
    std::vector<char> held;
    for (size_t at = 0; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        held.insert(held.end(), data + at, data + at + n);
        if (held.size() < 9) continue;
        std::vector<char> exact(held);
        std::vector<double> values(exact.size() / 9);
        size_t count = 0;
        const size_t keep = CENTOR_Scan(exact.data(), exact.size(), values.data(), values.size(), &count);
        if (keep > exact.size() || count > values.size()) __builtin_trap();
        held.erase(held.begin(), held.begin() + static_cast<long>(keep));
        if (held.size() > 30000) held.clear();  // the reader's buffer
    }
    return 0;
}
