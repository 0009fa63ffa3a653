// The pressure gauge's stream decoder on a full frame (60 samples, as the
// gauge sends at 1200 samples/s every 50 ms: status records, error bits,
// the time axis and the last value; signal off, so no block is queued)
// beside a plain loop that only turns the same 60 little-endian floats into
// doubles, in the same run. Each iteration is one frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "drivers/virtual/pressure_gauge.h"

namespace {

constexpr uint32_t kSamples = 60;

std::vector<uint8_t> FrameData() {
    std::vector<uint8_t> d(BRV_STREAM_HEADER + 4 * kSamples, 0);
    d[0] = 4;
    d[16] = 9;
    for (uint32_t i = 0; i < kSamples; ++i) {
        const float f = 10.0f + 0.01f * static_cast<float>(i);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        for (int b = 0; b < 4; ++b) d[BRV_STREAM_HEADER + 4 * i + b] = static_cast<uint8_t>(bits >> (8 * b));
    }
    return d;
}

void BM_DriverDecodeStream(benchmark::State& state) {
    DeviceContext* dev = DEV_Create(BRV_Create);
    std::vector<uint8_t> d = FrameData();
    uint32_t counter = 0;
    double now = 1e6;
    for (auto _ : state) {
        for (int b = 0; b < 4; ++b) d[20 + b] = static_cast<uint8_t>(counter >> (8 * b));
        benchmark::DoNotOptimize(BRV_DecodeStream(dev, d.data(), static_cast<uint32_t>(d.size()), now));
        counter += kSamples;
        now += 50.0;
    }
    state.SetItemsProcessed(state.iterations());
    DEV_Free(dev);
}

void BM_BaselinePlainFloats(benchmark::State& state) {
    const std::vector<uint8_t> d = FrameData();
    double out[kSamples];
    for (auto _ : state) {
        for (uint32_t i = 0; i < kSamples; ++i) {
            const uint8_t* p = d.data() + BRV_STREAM_HEADER + 4 * i;
            const uint32_t bits = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
            float f;
            std::memcpy(&f, &bits, 4);
            out[i] = f;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_DriverDecodeStream);
BENCHMARK(BM_BaselinePlainFloats);

}  // namespace
