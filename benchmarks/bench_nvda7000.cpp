// The NVDA7000's pushed packets: the widest spectrum (1000 points into the
// spectrum buffer with their codes) and a channel packet (ten one-point
// blocks, taken out of their queues as the station does), each beside a
// plain loop that turns the same bytes into doubles (and allocates the same
// blocks) in the same run. Each iteration is one packet.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/signals.h"
#include "drivers/frame_a/nvda7000.h"
#include "foundation/bytes.h"

namespace {

constexpr uint32_t kPoints = NVDA_SPEC_POINTS;

// Every channel parameter gets its own queue, because Drain pops from all NVDA_SIGNALS of them;
// the parameter indices run on without a gap from NVDA_ABS_A.
DeviceContext* Device() {
    DeviceContext* dev = DEV_Create(NVDA_Create);
    DEV_BuildSignals(dev);
    for (int i = 0; i < NVDA_SIGNALS; ++i) {
        dev->params[NVDA_ABS_A + i].queue = DEV_CreateDataQueue();
        // The signal array may be shorter than NVDA_SIGNALS, so the index is checked before the
        // signal is enabled.
        if (i < dev->signalCount) dev->signals[i].disabled = 0;
    }
    return dev;
}

// Pops each queue until it no longer returns 1 and frees every block taken, so queued blocks do
// not pile up from one iteration to the next.
void Drain(DeviceContext* dev) {
    for (int i = 0; i < NVDA_SIGNALS; ++i) {
        DataBlock block{};
        while (DEV_PopDataBlock(dev->params[NVDA_ABS_A + i].queue, &block) == 1) DEV_FreeDataBlock(&block);
    }
}

// A 16-byte header and one little-endian float per point; bytes 0 to 3 stay zero here because the
// benchmark loop writes its counter there.
std::vector<uint8_t> SpectrumData() {
    std::vector<uint8_t> d(16 + 4 * kPoints, 0);
    StoreLE16(d.data() + 4, 100);
    d[6] = 4;  // a type scaled to mV
    StoreLEF32(d.data() + 8, 100.0f);
    // The last position, inclusive: 1000 points from 100 end at 1099, a step of 1, which the
    // baseline reproduces as 100.0 + k.
    StoreLEF32(d.data() + 12, 100.0f + kPoints - 1);
    for (uint32_t k = 0; k < kPoints; ++k) StoreLEF32(d.data() + 16 + 4 * k, 1000.0f + static_cast<float>(k));
    return d;
}

// Ten floats from offset 28 end exactly at byte 68; the loop fills in the counter and the 16-bit
// word at offset 4.
std::vector<uint8_t> ChannelData() {
    std::vector<uint8_t> d(68, 0);
    d[6] = 1;
    for (int i = 0; i < 10; ++i) StoreLEF32(d.data() + 28 + 4 * i, 10.0f + static_cast<float>(i));
    return d;
}

void BM_NvdaSpectrumPacket(benchmark::State& state) {
    DeviceContext* dev = Device();
    std::vector<uint8_t> d = SpectrumData();
    uint32_t counter = 0;
    double now = 1e6;
    for (auto _ : state) {
        StoreLE32(d.data(), counter++);
        benchmark::DoNotOptimize(
            NVDA_DispatchStreamFrame(dev, 0, NVDA_CMD_SPECTRUM, static_cast<uint16_t>(d.size()), d.data(), now));
        // Time moves on by the same 100 that the packet carries at offset 4.
        now += 100.0;
    }
    state.SetItemsProcessed(state.iterations());
    DEV_Free(dev);
}

void BM_BaselineSpectrumFloats(benchmark::State& state) {
    const std::vector<uint8_t> d = SpectrumData();
    std::vector<double> x(kPoints), y(kPoints);
    for (auto _ : state) {
        for (uint32_t k = 0; k < kPoints; ++k) {
            x[k] = 100.0 + k;
            // The factor 0.001 matches the scaled type in the header: a raw 1500 becomes 1.5.
            y[k] = LoadLEF32(d.data() + 16 + 4 * k) * 0.001;
        }
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_NvdaChannelPacketToBlocks(benchmark::State& state) {
    DeviceContext* dev = Device();
    std::vector<uint8_t> d = ChannelData();
    uint32_t counter = 0;
    double now = 1e6;
    for (auto _ : state) {
        StoreLE32(d.data(), counter++);
        StoreLE16(d.data() + 4, 10);
        benchmark::DoNotOptimize(NVDA_DispatchStreamFrame(dev, 0, NVDA_CMD_CHANNELS, 68, d.data(), now));
        // Draining is inside the timed loop, so popping and freeing count towards the packet's
        // cost.
        Drain(dev);
        now += 10.0;
    }
    state.SetItemsProcessed(state.iterations());
    DEV_Free(dev);
}

void BM_BaselineChannelBlocks(benchmark::State& state) {
    const std::vector<uint8_t> d = ChannelData();
    double t = 0;
    for (auto _ : state) {
        for (int i = 0; i < 10; ++i) {
            DataBlock block{};
            // One allocation per value, ten per iteration, to match the one-point blocks of the
            // channel packet; times and values are written only after it.
            DEV_NewDataBlock(1, &block);
            block.times[0] = t;
            block.values[0] = LoadLEF32(d.data() + 28 + 4 * i);
            benchmark::DoNotOptimize(block.values);
            DEV_FreeDataBlock(&block);
        }
        t += 10;
    }
    state.SetItemsProcessed(state.iterations());
}

// Each driver benchmark is registered just before its baseline, so the pairs appear together in
// the results.
BENCHMARK(BM_NvdaSpectrumPacket);
BENCHMARK(BM_BaselineSpectrumFloats);
BENCHMARK(BM_NvdaChannelPacketToBlocks);
BENCHMARK(BM_BaselineChannelBlocks);

}  // namespace
