// An absorbance FIFO reply of the NVD7000 with 200 big-endian float32
// samples (the most one read brings) turned into a data block: decoded,
// placed on the time base, converted to mAU with invalid samples held, and
// queued (then taken out again, as the station does), beside a plain loop
// that only converts the same 200 samples and their times into two arrays,
// in the same run. Each iteration is one reply.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/signals.h"
#include "drivers/frame_b/nvd7000.h"

namespace {

constexpr uint16_t kCount = NVD_FIFO_MAX_SAMPLES;

std::vector<uint8_t> ReplyBytes() {
    std::vector<uint8_t> d = {0, 0, 0, 4, kCount >> 8, kCount & 0xFF, 0, 100};
    for (uint16_t i = 0; i < kCount; ++i) {
        const float v = 0.001f * i;
        uint32_t raw;
        std::memcpy(&raw, &v, 4);
        for (int k = 3; k >= 0; --k) d.push_back(static_cast<uint8_t>(raw >> (8 * k)));
    }
    return d;
}

void BM_AbsorbanceReplyToDataBlock(benchmark::State& state) {
    DeviceContext* dev = DEV_Create(NVD_Create);
    DEV_BuildSignals(dev);
    DataQueue* queue = DEV_CreateDataQueue();
    dev->params[NVD_ABSORBANCE].queue = queue;
    const std::vector<uint8_t> wire = ReplyBytes();
    double now = 0;
    for (auto _ : state) {
        NvdFifoBlock block;
        NVD_DecodeFifoBlock(wire.data(), static_cast<uint32_t>(wire.size()), &block);
        NVD_TakeBlock(dev, 0, NVD_ABSORBANCE, &block, now);
        DataBlock b{};
        DEV_PopDataBlock(queue, &b);
        benchmark::DoNotOptimize(b.values);
        DEV_FreeDataBlock(&b);
        now += 2000;
    }
    state.SetItemsProcessed(state.iterations());
    dev->params[NVD_ABSORBANCE].queue = nullptr;
    DEV_FreeDataQueue(queue);
    DEV_Free(dev);
}

void BM_BaselinePlainSamples(benchmark::State& state) {
    const std::vector<uint8_t> wire = ReplyBytes();
    std::vector<double> times(kCount), values(kCount);
    double first = 0;
    for (auto _ : state) {
        for (uint16_t i = 0; i < kCount; ++i) {
            const uint8_t* p = wire.data() + 8 + 4 * i;
            const uint32_t raw = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
            float v;
            std::memcpy(&v, &raw, 4);
            values[i] = 1000.0 * v;
            times[i] = first + 10.0 * i;
        }
        benchmark::DoNotOptimize(values.data());
        benchmark::DoNotOptimize(times.data());
        first += 2000;
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_AbsorbanceReplyToDataBlock);
BENCHMARK(BM_BaselinePlainSamples);
