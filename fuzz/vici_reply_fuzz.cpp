// Arbitrary bytes as a valve actuator's replies: the position reply of each
// model family (the first byte picks it) and the configuration reply of the
// C5x/C6x modules, from an exact-size copy with its NUL. A reading that is
// taken gives 0 with a position a valve may have (1..98) and a two-position
// count only for A/B answers, anything else 2 with the outputs untouched; a
// configuration gives 2..12 positions, a count reply one a valve may have.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "drivers/fluidics/vici.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 2048) return 0;
    const int family = data[0] % 4;
    const std::unique_ptr<char[]> reply(new char[size]);
    std::memcpy(reply.get(), data + 1, size - 1);
    reply[size - 1] = 0;

    int position = -7, positions = -7;
    const int r = VICI_ParsePosition(reply.get(), family, &position, &positions);
    if (r != 0 && r != 2) __builtin_trap();
    if (r == 2 && (position != -7 || positions != -7)) __builtin_trap();
    if (positions != -7 && positions != 2) __builtin_trap();
    if (r == 0 && (position < 1 || position > 98)) __builtin_trap();

    int count = -7;
    const int c = VICI_ParseConfiguration(reply.get(), &count);
    if (c != 0 && c != 2) __builtin_trap();
    if (c == 0 && (count < 2 || count > 12)) __builtin_trap();
    if (c == 2 && count != -7) __builtin_trap();

    count = -7;
    const int n = VICI_ParseCount(reply.get(), &count);
    if (n != 0 && n != 2) __builtin_trap();
    if (n == 0 && (count < 2 || count > 98)) __builtin_trap();
    if (n == 2 && count != -7) __builtin_trap();
    return 0;
}
