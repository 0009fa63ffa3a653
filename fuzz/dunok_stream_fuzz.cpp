// Arbitrary bytes as one cycle of the internal test devices' streams, each
// decoded as the readers do: DUNOK01's 4-byte samples, DUNOK03's text
// frames and DUNOK04's frames of ten formats with the text between them, the
// bytes split at a point the input chooses so that a sample or frame may
// straddle two cycles. Counts stay within the room of the block, values and
// times finite and in order (DUNOK04's values may be anything a frame
// carries, its times not), the bytes carried over within what was held, and
// the kept answer text within its 99 characters.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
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
    Dunok04Decoder d04;
    Dunok04Scaling scaling;
    scaling.multiplier = 1.5;
    scaling.function = static_cast<uint32_t>(cut % 9);
    std::wstring response;
    std::vector<uint8_t> held(data, data + (cut < size ? cut : size));
    for (int cycle = 0; cycle < 2; ++cycle) {
        if (cycle == 1) held.insert(held.end(), data + (cut < size ? cut : size), data + size);
        const uint32_t room = static_cast<uint32_t>(held.size() / 23 + 1);
        DataBlock blocks[DUNOK04_SIGNALS] = {};
        int made = 0;
        while (made < DUNOK04_SIGNALS && DEV_NewDataBlock(room, &blocks[made]) == 0) ++made;
        if (made < DUNOK04_SIGNALS) __builtin_trap();
        std::string outside;
        size_t keepFrom = held.size() + 1;
        const uint32_t n = DUNOK04_TakeFrames(held.data(), held.size(), d04, scaling, 9000, blocks, &outside, &keepFrom);
        if (n > room || keepFrom > held.size() || outside.size() > held.size() || d04.lastCount > 4 ||
            d04.lastRaw > 0xFFFF)
            __builtin_trap();
        for (uint32_t i = 0; i < n; ++i) {
            if (!std::isfinite(blocks[0].times[i]) || (i > 0 && blocks[0].times[i] < blocks[0].times[i - 1]))
                __builtin_trap();
            for (const DataBlock& b : blocks)
                if (b.times[i] != blocks[0].times[i]) __builtin_trap();
        }
        for (DataBlock& b : blocks) DEV_FreeDataBlock(&b);
        DUNOK04_AppendResponse(response, reinterpret_cast<const uint8_t*>(outside.data()), outside.size());
        if (response.size() > 99) __builtin_trap();
        held.erase(held.begin(), held.begin() + static_cast<long>(keepFrom));
    }
    double x[4];
    uint32_t time = 0;
    if (DUNOK04_DecodeFrame(data, size, x, &time) > 4 || time > 0xFFFF) __builtin_trap();
    for (size_t i = 0; i + DUNOK03_FRAME_BYTES <= size && i < 64; ++i) {
        if (DUNOK03_CheckFrame(data + i, DUNOK03_FRAME_BYTES, nullptr) == DUNOK03_FRAME_BYTES &&
            (DUNOK03_FrameCounter(data + i) > 255 || DUNOK03_FrameRaw(data + i) > 0xFFFFFF))
            __builtin_trap();
    }
    return 0;
}
