// Arbitrary bytes as one cycle of the internal test devices' streams, each
// decoded as the readers do: DUNOK01's 4-byte samples and DUNOK03's text
// frames, the bytes split at a point the input chooses so that a sample or
// frame may straddle two cycles. Counts stay within the room of the block,
// values and times finite and in order, and the bytes carried over within
// what was held.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "devices/signals.h"
#include "drivers/hash/dunok.h"

namespace {

bool Finite(const DataBlock& b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        if (!std::isfinite(b.values[i]) || !std::isfinite(b.times[i])) return false;
        if (i > 0 && b.times[i] < b.times[i - 1]) return false;
    }
    return true;
}

// Two cycles over data split at `cut`: what the first leaves goes before the
// rest, as the reader carries it.
template <typename Take>
void TwoCycles(const uint8_t* data, size_t size, size_t cut, size_t unit, Take take) {
    std::vector<uint8_t> held(data, data + cut);
    for (int cycle = 0; cycle < 2; ++cycle) {
        if (cycle == 1) held.insert(held.end(), data + cut, data + size);
        const uint32_t room = static_cast<uint32_t>(held.size() / unit);
        DataBlock block{};
        DataBlock* into = nullptr;
        if (room) {
            if (DEV_NewDataBlock(room, &block) != 0) return;
            into = &block;
        }
        size_t keepFrom = held.size() + 1;
        const uint32_t n = take(held.data(), held.size(), into, &keepFrom);
        if (n > room || keepFrom > held.size()) __builtin_trap();
        if (into && !Finite(block, n)) __builtin_trap();
        if (into) DEV_FreeDataBlock(&block);
        held.erase(held.begin(), held.begin() + static_cast<long>(keepFrom));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 8192) return 0;
    const size_t cut = data[0] % size;
    ++data;
    --size;
    TwoCycles(data, size, cut < size ? cut : size, DUNOK01_SAMPLE_BYTES,
              [](const uint8_t* b, size_t n, DataBlock* block, size_t* keep) {
                  return DUNOK01_TakeSamples(b, n, 3, 1000, block, keep);
              });
    Dunok03Decoder decoder;
    TwoCycles(data, size, cut < size ? cut : size, DUNOK03_FRAME_BYTES,
              [&](const uint8_t* b, size_t n, DataBlock* block, size_t* keep) {
                  const uint32_t got = DUNOK03_TakeFrames(b, n, decoder, 2.5, -1, 5000, block, keep);
                  if (decoder.lastCounter > 255) __builtin_trap();
                  return got;
              });
    for (size_t i = 0; i + DUNOK03_FRAME_BYTES <= size && i < 64; ++i) {
        if (DUNOK03_CheckFrame(data + i, DUNOK03_FRAME_BYTES, nullptr) == DUNOK03_FRAME_BYTES &&
            (DUNOK03_FrameCounter(data + i) > 255 || DUNOK03_FrameRaw(data + i) > 0xFFFFFF))
            __builtin_trap();
    }
    return 0;
}
