// The DT8852 sound level meter's stream: one hundred thousand bursts (a
// level, weighting, time weighting, range, the clock and a status message,
// 20 bytes each) scanned, decoded and timed through the ring into data
// blocks as the reader thread does it, fed 2000 bytes (a full receive
// buffer) or 20 bytes (one burst a pass) at a time, with the unfinished
// message carried over; beside a plain loop that takes the level from each
// burst at its known offset. levels_s counts levels per second of CPU.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "devices/signals.h"
#include "drivers/meters/dt8852.h"
#include "foundation/clock.h"

namespace {

constexpr size_t kBursts = 100000;
constexpr size_t kBurst = 20;

uint8_t Bcd(unsigned two) { return static_cast<uint8_t>((two / 10) << 4 | (two % 10)); }

std::vector<uint8_t> Stream() {
    std::vector<uint8_t> b;
    b.reserve(kBursts * kBurst);
    for (size_t i = 0; i < kBursts; ++i) {
        const unsigned tenths = 300 + static_cast<unsigned>(i % 1000);
        const uint8_t burst[kBurst] = {0xA5, 0x0D, Bcd(tenths / 100), Bcd(tenths % 100), 0xA5, 0x0C, 0xA5, 0x1B,
                                       0x00, 0xA5, 0x02, 0xA5, 0x40, 0xA5, 0x06, 0x12, 0x30, 0x45, 0xA5, 0x0E};
        b.insert(b.end(), burst, burst + kBurst);
    }
    return b;
}

void Rate(benchmark::State& state) {
    state.counters["levels_s"] = benchmark::Counter(static_cast<double>(kBursts) * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

void BM_Dt8852Stream(benchmark::State& state) {
    const std::vector<uint8_t> bytes = Stream();
    const size_t piece = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> buffer(2000);
    auto pass = std::make_unique<Dt8852Pass>();
    for (auto _ : state) {
        double items[10];
        RingBuffer ring;
        RBUF_Init(&ring, items, 10, 100);
        size_t kept = 0;
        double previous = 0;
        for (size_t at = 0; at < bytes.size();) {
            const size_t n = std::min({piece, bytes.size() - at, buffer.size() - kept});
            std::memcpy(buffer.data() + kept, bytes.data() + at, n);
            at += n;
            kept += n;
            const size_t from = DT8852_Scan(buffer.data(), kept, pass.get());
            const double t = previous + 80.0;
            if (pass->count) {
                DataBlock block{};
                DEV_NewDataBlock(static_cast<uint32_t>(pass->count), &block);
                DT8852_TimeLevels(&ring, previous, t, pass->count, block.times);
                for (size_t k = 0; k < pass->count; ++k) block.values[k] = pass->levels[k] * 0.1;
                benchmark::DoNotOptimize(block.values[pass->count - 1]);
                DEV_FreeDataBlock(&block);
            }
            previous = t;
            std::memmove(buffer.data(), buffer.data() + from, kept - from);
            kept -= from;
        }
    }
    Rate(state);
}
BENCHMARK(BM_Dt8852Stream)->Arg(2000)->Arg(20);

// The same well-formed bursts, the level read at its fixed offset.
void BM_PlainLoop(benchmark::State& state) {
    const std::vector<uint8_t> bytes = Stream();
    std::vector<double> values(kBursts);
    for (auto _ : state) {
        size_t k = 0;
        for (size_t at = 0; at + kBurst <= bytes.size(); at += kBurst) {
            const uint8_t* b = bytes.data() + at;
            values[k++] = ((b[2] >> 4) * 1000 + (b[2] & 15) * 100 + (b[3] >> 4) * 10 + (b[3] & 15)) * 0.1;
        }
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
    }
    Rate(state);
}
BENCHMARK(BM_PlainLoop);

}  // namespace
