// The Ethernet A/D converter's stream at its highest rates (channels A and B
// at 800 S/s, the digital inputs at 500 S/s): one pass of the stream thread,
// 80 ms of packets turned into data blocks in the signals' queues, beside a
// plain loop that decodes the same bytes into arrays. The pass includes the
// time reconstruction, the multipliers, the input filters and triggers, and
// the station emptying the queues. stream_s counts streamed seconds per
// second of CPU, so 1 / stream_s is the CPU time a second of streaming costs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/signals.h"
#include "drivers/virtual/ethernet_adc.h"

namespace {

constexpr double kPassMs = 80.0;

uint8_t Bcd(unsigned v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); }

void PutTicks(std::string& s, uint32_t ticks) {
    s.push_back(static_cast<char>(Bcd(ticks / 10000 % 100)));
    s.push_back(static_cast<char>(Bcd(ticks / 100 % 100)));
    s.push_back(static_cast<char>(Bcd(ticks % 100)));
}

// One pass of packets: 64 of each channel and 40 digital, in time order.
std::string PassBytes() {
    std::string s;
    const int analog = static_cast<int>(800 * kPassMs / 1000);
    const int digital = static_cast<int>(500 * kPassMs / 1000);
    for (int i = 0; i < analog; ++i) {
        const uint32_t ticks = static_cast<uint32_t>(i * 4000 / 800);
        for (uint8_t tag : {0xA0, 0xB0}) {
            s.push_back(static_cast<char>(tag));
            s.push_back(static_cast<char>(Bcd(16 + 10)));
            PutTicks(s, ticks);
            const uint32_t mag = 1234567 + static_cast<uint32_t>(i);
            for (unsigned d : {mag / 1000000 % 100, mag / 10000 % 100, mag / 100 % 100, mag % 100})
                s.push_back(static_cast<char>(Bcd(d)));
        }
        if (i < digital) {
            const uint32_t dt = static_cast<uint32_t>(i * 4000 / 500);
            s.push_back(static_cast<char>(0xD2));
            s.push_back(static_cast<char>(Bcd(50)));
            s.push_back(0x11);
            PutTicks(s, dt);
            s.push_back(0x33);
        }
    }
    return s;
}

struct Device {
    DeviceContext* dev = DEV_Create(W28_Create);
    Device() {
        DEV_BuildSignals(dev);
        dev->signals[2].disabled = 0;
        for (int r : {W28_SIGNAL_A, W28_SIGNAL_B, W28_DIG_IN}) DEV_AttachDataQueue(&dev->params[r]);
    }
    ~Device() {
        for (int r : {W28_SIGNAL_A, W28_SIGNAL_B, W28_DIG_IN}) DEV_DetachDataQueue(&dev->params[r]);
        DEV_Free(dev);
    }
};

void BM_StreamPassIntoQueues(benchmark::State& state) {
    const std::string bytes = PassBytes();
    Device d;
    W28Stream* stream = W28_NewStream(d.dev);
    W28Batch batch;
    std::vector<uint8_t> buf(W28_BUFFER_SIZE);
    double now = 100000.0;
    for (auto _ : state) {
        std::copy(bytes.begin(), bytes.end(), buf.begin());
        uint32_t held = static_cast<uint32_t>(bytes.size());
        W28_DecodeBuffer(buf.data(), &held, &batch, 7);
        now += kPassMs;
        W28_ProcessBatch(d.dev, stream, &batch, now);
        for (int r : {W28_SIGNAL_A, W28_SIGNAL_B, W28_DIG_IN}) DEV_ClearDataQueue(d.dev->params[r].queue);
    }
    W28_FreeStream(stream);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.counters["stream_s"] = benchmark::Counter(kPassMs / 1000.0, benchmark::Counter::kIsIterationInvariantRate);
}

// The same bytes decoded by a plain loop into preallocated arrays: tags
// found, BCD read, values scaled; nothing else.
void BM_PlainDecodeIntoArrays(benchmark::State& state) {
    const std::string bytes = PassBytes();
    std::vector<double> times[3], values[3];
    for (auto& v : times) v.resize(200);
    for (auto& v : values) v.resize(200);
    for (auto _ : state) {
        size_t n[3] = {0, 0, 0};
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
        const size_t len = bytes.size();
        auto bcd = [](uint8_t b) { return (b >> 4) * 10u + (b & 15u); };
        for (size_t i = 0; i < len;) {
            const int kind = p[i] >> 4;
            if (kind == 0xA || kind == 0xB) {
                const int k = kind - 0xA;
                const uint32_t ticks = bcd(p[i + 2]) * 10000 + bcd(p[i + 3]) * 100 + bcd(p[i + 4]);
                const uint32_t mag = bcd(p[i + 5]) * 1000000 + bcd(p[i + 6]) * 10000 + bcd(p[i + 7]) * 100 + bcd(p[i + 8]);
                times[k][n[k]] = ticks * 0.25;
                values[k][n[k]++] = mag * 0.0001;
                i += 9;
            } else if (kind == 0xD) {
                const uint32_t ticks = bcd(p[i + 3]) * 10000 + bcd(p[i + 4]) * 100 + bcd(p[i + 5]);
                times[2][n[2]] = ticks * 0.25;
                values[2][n[2]++] = (p[i + 6] & 3) | ((p[i + 6] >> 2) & 12);
                i += 7;
            } else {
                ++i;
            }
        }
        benchmark::DoNotOptimize(values[0].data());
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.counters["stream_s"] = benchmark::Counter(kPassMs / 1000.0, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_StreamPassIntoQueues);
BENCHMARK(BM_PlainDecodeIntoArrays);

}  // namespace
