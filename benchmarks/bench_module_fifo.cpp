// A module FIFO chunk of 500 big-endian i16 samples (the most one read
// brings) turned into a data block of the FIFO test device: decoded in
// place, stamped on the channel's time base, converted with divisor and
// offset and queued (then taken out again, as the station does), beside a
// plain loop that only converts the same 500 samples and their times into
// two arrays, in the same run. Each iteration is one chunk.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/signals.h"
#include "drivers/frame_b/dlb_fifo.h"
#include "drivers/frame_b/nvfifo.h"

namespace {

constexpr uint16_t kCount = 500;

std::vector<uint8_t> ChunkBytes(uint16_t seq) {
    std::vector<uint8_t> d(DLB_FIFO_HEADER + 2 * kCount, 0);
    d[0] = static_cast<uint8_t>(seq >> 8);
    d[1] = static_cast<uint8_t>(seq);
    d[2] = kCount >> 8;
    d[3] = kCount & 0xFF;
    d[5] = 100;  // Hz
    d[6] = 5;    // i16
    d[11] = 100;  // divisor
    d[12] = d[13] = d[14] = 0xFF;
    d[15] = 0x0C;  // offset -500
    for (uint16_t i = 0; i < kCount; ++i) {
        const auto raw = static_cast<uint16_t>(i * 3 - 500);
        d[DLB_FIFO_HEADER + 2 * i] = static_cast<uint8_t>(raw >> 8);
        d[DLB_FIFO_HEADER + 2 * i + 1] = static_cast<uint8_t>(raw);
    }
    return d;
}

void BM_FifoChunkToDataBlock(benchmark::State& state) {
    DeviceContext* dev = DEV_Create(NVFIFO_Create);
    DataQueue* queue = DEV_CreateDataQueue();
    dev->params[NVFIFO_SIGNAL0].queue = queue;
    const std::vector<uint8_t> wire = ChunkBytes(0);
    std::vector<uint8_t> rx(wire.size());
    uint16_t seq = 0;
    double now = 0;
    for (auto _ : state) {
        std::memcpy(rx.data(), wire.data(), wire.size());
        rx[0] = static_cast<uint8_t>(seq >> 8);
        rx[1] = static_cast<uint8_t>(seq);
        FifoChunk* chunk = nullptr;
        DLB_DecodeFifoChunk(rx.data(), static_cast<uint32_t>(rx.size()), 1000, &chunk);
        DLB_DeliverChunk(dev, &NVFIFO_FifoLayout, chunk, now, 0, -1, NVFIFO_SIGNAL0);
        DataBlock b{};
        DEV_PopDataBlock(queue, &b);
        benchmark::DoNotOptimize(b.values);
        DEV_FreeDataBlock(&b);
        seq = static_cast<uint16_t>(seq + kCount);
        now += 5000;
    }
    state.SetItemsProcessed(state.iterations());
    DEV_Free(dev);
}

void BM_BaselinePlainSamples(benchmark::State& state) {
    const std::vector<uint8_t> wire = ChunkBytes(0);
    std::vector<double> times(kCount), values(kCount);
    double first = 0;
    for (auto _ : state) {
        for (uint16_t i = 0; i < kCount; ++i) {
            const uint8_t* p = wire.data() + DLB_FIFO_HEADER + 2 * i;
            const auto raw = static_cast<int16_t>((p[0] << 8) | p[1]);
            values[i] = (raw + 500) / 100.0;
            times[i] = first + 10.0 * i;
        }
        benchmark::DoNotOptimize(values.data());
        benchmark::DoNotOptimize(times.data());
        first += 5000;
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_FifoChunkToDataBlock);
BENCHMARK(BM_BaselinePlainSamples);
