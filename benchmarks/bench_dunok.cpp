// The internal test devices' streams: one million DUNOK01 samples and one
// million DUNOK03 frames decoded into data blocks through the drivers'
// cycle decoders and the kit's frame scanner, fed as the reader threads are
// fed (a full receive buffer, and one cycle's share: 4 samples of DUNOK01's
// 1 ms cycle, 8 frames of DUNOK03's 80 ms), the rest of each piece carried
// into the next; beside a plain loop that decodes the same well-formed bytes
// in place without resynchronising. items_s counts samples per second of CPU.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "devices/signals.h"
#include "drivers/hash/dunok.h"

namespace {

constexpr size_t kSamples = 1000000;

std::vector<uint8_t> Dunok01Stream() {
    std::vector<uint8_t> b;
    b.reserve(kSamples * DUNOK01_SAMPLE_BYTES);
    for (size_t i = 0; i < kSamples; ++i) {
        const uint32_t v = static_cast<uint32_t>(i * 37) & 0xFFFFFF;
        b.push_back(i % 2 ? 0xE1 : 0xE0);
        b.push_back(static_cast<uint8_t>(v >> 16));
        b.push_back(static_cast<uint8_t>(v >> 8));
        b.push_back(static_cast<uint8_t>(v));
    }
    return b;
}

std::vector<uint8_t> Dunok03Stream() {
    static const char kHex[] = "0123456789ABCDEF";
    std::vector<uint8_t> b;
    b.reserve(kSamples * DUNOK03_FRAME_BYTES);
    for (size_t i = 0; i < kSamples; ++i) {
        const uint32_t counter = static_cast<uint32_t>(i * 10) & 0xFF;
        const uint32_t raw = static_cast<uint32_t>(i * 37) & 0xFFFFFF;
        b.push_back('#');
        for (int d = 1; d >= 0; --d) b.push_back(static_cast<uint8_t>(kHex[(counter >> (4 * d)) & 15]));
        for (int d = 5; d >= 0; --d) b.push_back(static_cast<uint8_t>(kHex[(raw >> (4 * d)) & 15]));
        b.push_back(13);
    }
    return b;
}

void Rate(benchmark::State& state) {
    state.counters["items_s"] = benchmark::Counter(
        static_cast<double>(kSamples) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Pieces of the stream through a receive buffer of `capacity` bytes, each
// decoded by take(bytes, n, block, &keepFrom) with what it left carried over.
template <typename Take>
void Feed(const std::vector<uint8_t>& bytes, size_t piece, size_t capacity, size_t unit, Take take) {
    std::vector<uint8_t> buffer(capacity);
    size_t carried = 0;
    for (size_t at = 0; at < bytes.size();) {
        const size_t n = std::min({piece, bytes.size() - at, capacity - carried});
        std::memcpy(buffer.data() + carried, bytes.data() + at, n);
        at += n;
        const size_t held = carried + n;
        DataBlock block{};
        const uint32_t room = static_cast<uint32_t>(held / unit);
        DEV_NewDataBlock(room, &block);
        size_t keepFrom = held;
        const uint32_t got = take(buffer.data(), held, &block, &keepFrom);
        if (got) benchmark::DoNotOptimize(block.values[got - 1]);
        DEV_FreeDataBlock(&block);
        carried = held - keepFrom;
        if (carried) std::memmove(buffer.data(), buffer.data() + keepFrom, carried);
    }
}

void BM_Dunok01Decode(benchmark::State& state) {
    const std::vector<uint8_t> bytes = Dunok01Stream();
    const auto piece = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        double now = 0;
        Feed(bytes, piece, DUNOK01_BUFFER, DUNOK01_SAMPLE_BYTES,
             [&](const uint8_t* b, size_t n, DataBlock* block, size_t* keep) {
                 return DUNOK01_TakeSamples(b, n, 1, now += 1, block, keep);
             });
    }
    Rate(state);
}
BENCHMARK(BM_Dunok01Decode)->Arg(DUNOK01_BUFFER)->Arg(16);

void BM_Dunok01PlainLoop(benchmark::State& state) {
    const std::vector<uint8_t> bytes = Dunok01Stream();
    std::vector<double> values(kSamples), times(kSamples);
    for (auto _ : state) {
        size_t k = 0;
        for (size_t at = 0; at + 4 <= bytes.size(); at += 4, ++k) {
            const uint8_t* s = bytes.data() + at;
            const double m = static_cast<double>((uint32_t{s[1]} << 16) | (uint32_t{s[2]} << 8) | s[3]);
            values[k] = s[0] == 0xE1 ? -m : m;
            times[k] = static_cast<double>(k);
        }
        benchmark::DoNotOptimize(values[k - 1]);
    }
    Rate(state);
}
BENCHMARK(BM_Dunok01PlainLoop);

void BM_Dunok03Decode(benchmark::State& state) {
    const std::vector<uint8_t> bytes = Dunok03Stream();
    const auto piece = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        Dunok03Decoder decoder;
        double now = 0;
        Feed(bytes, piece, DUNOK03_BUFFER, DUNOK03_FRAME_BYTES,
             [&](const uint8_t* b, size_t n, DataBlock* block, size_t* keep) {
                 return DUNOK03_TakeFrames(b, n, decoder, 2.0, 1.0, now += 80, block, keep);
             });
    }
    Rate(state);
}
BENCHMARK(BM_Dunok03Decode)->Arg(DUNOK03_BUFFER)->Arg(80);

void BM_Dunok03PlainLoop(benchmark::State& state) {
    const std::vector<uint8_t> bytes = Dunok03Stream();
    std::vector<double> values(kSamples), times(kSamples);
    auto hex = [](uint8_t c) { return static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10); };
    for (auto _ : state) {
        size_t k = 0;
        double t = 0;
        uint32_t previous = 0;
        for (size_t at = 0; at + 10 <= bytes.size(); at += 10, ++k) {
            const uint8_t* f = bytes.data() + at;
            const uint32_t counter = hex(f[1]) << 4 | hex(f[2]);
            uint32_t raw = 0;
            for (int d = 3; d < 9; ++d) raw = raw << 4 | hex(f[d]);
            t += counter >= previous ? counter - previous : counter + 256 - previous;
            previous = counter;
            values[k] = raw * 2.0 + 1.0;
            times[k] = t;
        }
        benchmark::DoNotOptimize(values[k - 1]);
    }
    Rate(state);
}
BENCHMARK(BM_Dunok03PlainLoop);

}  // namespace
