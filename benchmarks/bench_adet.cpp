// The frame-A detector's pushed packets into data blocks: a signal packet
// (six floats, the time base, one block per switched-on signal, taken out of
// its queue as the station does) and a spectrum packet of 64 points, beside
// a plain loop that turns the same bytes into doubles and allocates the same
// blocks, in the same run. Each iteration is one packet.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/signals.h"
#include "drivers/frame_a/adet.h"
#include "drivers/frame_a/nvdc7000.h"
#include "foundation/bytes.h"

namespace {

constexpr uint32_t kPoints = 64;

// Every signal parameter gets its own queue, while the switch-on is limited to slots below
// signalCount, so the loop does not write past the signals the device built.
DeviceContext* Device() {
    DeviceContext* dev = DEV_Create(NVDC_Create);
    DEV_BuildSignals(dev);
    for (int i = 0; i < ADET_SIGNALS; ++i) {
        dev->params[ADET_SIGNAL0 + i].queue = DEV_CreateDataQueue();
        if (i < dev->signalCount) dev->signals[i].disabled = 0;
    }
    return dev;
}

// Empties each queue until a pop returns something other than 1. A popped block belongs to the
// caller, so it is freed here; otherwise memory would grow with the iteration count.
void Drain(DeviceContext* dev) {
    for (int i = 0; i < ADET_SIGNALS; ++i) {
        DataBlock block{};
        while (DEV_PopDataBlock(dev->params[ADET_SIGNAL0 + i].queue, &block) == 1) DEV_FreeDataBlock(&block);
    }
}

// Four header bytes plus six 4-byte floats make 28. The header stays zero here because the
// benchmark writes the counter and sequence number before each dispatch; the floats run from 10 to
// 15.
std::vector<uint8_t> SignalData() {
    std::vector<uint8_t> d(28, 0);
    for (int i = 0; i < ADET_SIGNALS; ++i) StoreLEF32(d.data() + 4 + 4 * i, 10.0f + static_cast<float>(i));
    return d;
}

// The size is 12 + 2 * 64 = 140 bytes: the point count at offset 6, a float at 8 and 16-bit points
// from 12, the last being 63 * 3 = 189.
std::vector<uint8_t> SpectrumData() {
    std::vector<uint8_t> d(12 + 2 * kPoints, 0);
    StoreLE16(d.data() + 6, kPoints);
    StoreLEF32(d.data() + 8, 25.0f);
    for (uint32_t k = 0; k < kPoints; ++k) StoreLE16(d.data() + 12 + 2 * k, static_cast<uint16_t>(k * 3));
    return d;
}

void BM_SignalPacketToBlocks(benchmark::State& state) {
    DeviceContext* dev = Device();
    std::vector<uint8_t> d = SignalData();
    uint16_t seq = 0, counter = 0;
    double now = 1e6;
    for (auto _ : state) {
        StoreLE16(d.data(), counter);
        StoreLE16(d.data() + 2, seq);
        benchmark::DoNotOptimize(ADET_DispatchPacket(dev, seq, ADET_PKT_SIGNAL, 28, d.data(), now));
        // Draining within the timed loop counts the release of the blocks, as the baseline does
        // with its own.
        Drain(dev);
        ++seq;
        // The sum is computed as int and cut back to 16 bits, so the counter wraps: 65500 + 50
        // gives 14. It advances by the same 50 as the receive time.
        counter = static_cast<uint16_t>(counter + 50);
        now += 50.0;
    }
    state.SetItemsProcessed(state.iterations());
    DEV_Free(dev);
}

void BM_BaselineSignalFloats(benchmark::State& state) {
    const std::vector<uint8_t> d = SignalData();
    double t = 0;
    for (auto _ : state) {
        for (int i = 0; i < ADET_SIGNALS; ++i) {
            DataBlock block{};
            DEV_NewDataBlock(1, &block);
            block.times[0] = t;
            block.values[0] = LoadLEF32(d.data() + 4 + 4 * i);
            benchmark::DoNotOptimize(block.values);
            DEV_FreeDataBlock(&block);
        }
        t += 50;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SpectrumPacketToScan(benchmark::State& state) {
    DeviceContext* dev = Device();
    std::vector<uint8_t> d = SpectrumData();
    uint16_t seq = 0;
    double now = 1e6;
    for (auto _ : state) {
        // Unlike in the signal packet, the sequence number sits at offset 0 here, and the constant
        // 50 follows it.
        StoreLE16(d.data(), seq);
        StoreLE16(d.data() + 2, 50);
        benchmark::DoNotOptimize(
            ADET_DispatchPacket(dev, seq, ADET_PKT_SPECTRUM, static_cast<uint16_t>(d.size()), d.data(), now));
        ++seq;
        now += 50.0;
    }
    state.SetItemsProcessed(state.iterations());
    DEV_Free(dev);
}

void BM_BaselineSpectrumPoints(benchmark::State& state) {
    const std::vector<uint8_t> d = SpectrumData();
    // Allocated once before the loop, so no allocation is timed; only the first 64 entries are
    // written.
    std::vector<double> out(1024);
    for (auto _ : state) {
        for (uint32_t k = 0; k < kPoints; ++k) out[k] = LoadLE16(d.data() + 12 + 2 * k);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SignalPacketToBlocks);
BENCHMARK(BM_BaselineSignalFloats);
BENCHMARK(BM_SpectrumPacketToScan);
BENCHMARK(BM_BaselineSpectrumPoints);

}  // namespace
