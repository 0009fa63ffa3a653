// The PRSK sensor's stream: one million samples checked, decimated (every
// one kept, and one in ten) and timed into data blocks through the driver's
// decoder and the kit's frame scanner, fed as the reader thread is fed
// (1500 bytes, a full receive buffer, and 15 bytes, about the 1 ms cycle's
// share), beside a plain loop that decodes the same well-formed bytes in
// place without resynchronising. samples_s counts samples per second of CPU.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "devices/signals.h"
#include "drivers/common/drv_frame_scan.h"
#include "drivers/hash/prsk.h"

namespace {

constexpr size_t kSamples = 1000000;

std::vector<uint8_t> Stream() {
    std::vector<uint8_t> b;
    b.reserve(kSamples * 3);
    for (size_t i = 0; i < kSamples; ++i) {
        const unsigned value = static_cast<unsigned>(i % 16384);
        const unsigned h = (value >> 8) & 0x3F, low = value & 0xFF;
        b.push_back(static_cast<uint8_t>(0x80 | (h << 1) | (low >> 7)));
        b.push_back(static_cast<uint8_t>(low & 0x7F));
        b.push_back(static_cast<uint8_t>((h + low) & 0x7F));
    }
    return b;
}

void Rate(benchmark::State& state) {
    state.counters["samples_s"] = benchmark::Counter(
        static_cast<double>(kSamples) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PrskDecode(benchmark::State& state) {
    const std::vector<uint8_t> bytes = Stream();
    const size_t piece = static_cast<size_t>(state.range(0));
    const auto skip = static_cast<uint32_t>(state.range(1));
    std::vector<uint8_t> buffer(1500);
    for (auto _ : state) {
        DRV_FrameScanner scanner;
        DRV_ScanInit(&scanner, buffer.data(), buffer.size(), nullptr, 0, PRSK_CheckSample, nullptr);
        PrskDecoder decoder;
        for (size_t at = 0; at < bytes.size();) {
            at += DRV_ScanFeed(&scanner, bytes.data() + at, std::min(piece, bytes.size() - at));
            DataBlock block{};
            DEV_NewDataBlock(static_cast<uint32_t>(scanner.len / 3), &block);
            const uint32_t kept = PRSK_TakeSamples(&scanner, decoder, skip, &block);
            if (kept) benchmark::DoNotOptimize(block.values[kept - 1]);
            DEV_FreeDataBlock(&block);
        }
    }
    Rate(state);
}
BENCHMARK(BM_PrskDecode)->Args({1500, 0})->Args({1500, 9})->Args({15, 0})->Args({15, 9});

// The same bytes, known to be whole samples, decoded in one pass.
void BM_PlainLoop(benchmark::State& state) {
    const std::vector<uint8_t> bytes = Stream();
    const auto skip = static_cast<uint32_t>(state.range(0));
    std::vector<double> values(kSamples), times(kSamples);
    for (auto _ : state) {
        uint32_t skipped = 0;
        size_t kept = 0;
        double t = 0;
        for (size_t at = 0; at + 3 <= bytes.size(); at += 3, t += kPrskSpacingMs) {
            if (skipped < skip) {
                ++skipped;
                continue;
            }
            skipped = 0;
            const uint8_t* s = bytes.data() + at;
            values[kept] = ((((s[0] >> 1) & 0x3Fu) << 8) | (s[1] & 0x7Fu) | ((s[0] & 1u) << 7)) * 0.01;
            times[kept++] = t;
        }
        benchmark::DoNotOptimize(values[kept - 1]);
    }
    Rate(state);
}
BENCHMARK(BM_PlainLoop)->Arg(0)->Arg(9);

}  // namespace
