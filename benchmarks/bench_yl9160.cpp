// The YL9160 detector streaming at its fastest rate (50 data frames a
// second, eight channels switched on): one second of 824-byte frames through
// the reader's frame path into the eight absorbance queues, taken out as the
// station does, beside a plain loop that decodes the same frames' eight
// singles and allocates the same one-point blocks. stream_s counts streamed
// seconds per second of CPU, so 1 / stream_s is the CPU time a second of
// streaming costs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/signals.h"
#include "drivers/meters/yl9160.h"
#include "foundation/bytes.h"

namespace {

constexpr int kFramesPerSecond = 50;
constexpr int kChannels = 8;

std::vector<uint8_t> Frames() {
    std::vector<uint8_t> bytes(YL9160_FRAME_SIZE * kFramesPerSecond, 0);
    for (int f = 0; f < kFramesPerSecond; ++f) {
        uint8_t* p = bytes.data() + YL9160_FRAME_SIZE * f;
        StoreLE32(p, 50);
        StoreLE32(p + 4, kChannels);
        std::memcpy(p + 12, "0x20", 5);
        std::memcpy(p + 17, "0x00", 5);
        for (int ch = 0; ch < kChannels; ++ch) StoreLEF32(p + 24 + 4 * ch, 0.001f * static_cast<float>(f + ch));
    }
    return bytes;
}

void BM_Yl9160SecondOfFrames(benchmark::State& state) {
    DeviceContext* dev = DEV_Create(YL9160_Create);
    for (int ch = 0; ch < kChannels; ++ch) {
        DEV_AttachDataQueue(&dev->params[YL9160_ABSORBANCE + ch]);
        dev->signals[ch].disabled = 0;
    }
    dev->params[YL9160_FREQUENCY].val.u = 0;
    const std::vector<uint8_t> bytes = Frames();
    double now = 1e6, sample = now;
    for (auto _ : state) {
        for (int f = 0; f < kFramesPerSecond; ++f, now += 20)
            benchmark::DoNotOptimize(YL9160_TakeFrame(dev, bytes.data() + YL9160_FRAME_SIZE * f, now, &sample));
        for (int ch = 0; ch < kChannels; ++ch) {
            DataBlock block{};
            while (DEV_PopDataBlock(dev->params[YL9160_ABSORBANCE + ch].queue, &block) == 1) DEV_FreeDataBlock(&block);
        }
    }
    state.counters["stream_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    DEV_Free(dev);
}

void BM_BaselineSecondOfSingles(benchmark::State& state) {
    const std::vector<uint8_t> bytes = Frames();
    double now = 1e6;
    for (auto _ : state) {
        for (int f = 0; f < kFramesPerSecond; ++f, now += 20) {
            const uint8_t* p = bytes.data() + YL9160_FRAME_SIZE * f;
            if (LoadLE32(p) != 50 || std::memcmp(p + 17, "0x00", 5) != 0) continue;
            for (int ch = 0; ch < kChannels; ++ch) {
                DataBlock block{};
                DEV_NewDataBlock(1, &block);
                block.times[0] = now;
                block.values[0] = LoadLEF32(p + 24 + 4 * ch);
                benchmark::DoNotOptimize(block.values);
                DEV_FreeDataBlock(&block);
            }
        }
    }
    state.counters["stream_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_Yl9160SecondOfFrames);
BENCHMARK(BM_BaselineSecondOfSingles);
