// The CCD test fixtures' receive path: one second of scans at each unit's
// rate (DUNOK-CCD: 512-sample scans every 10 ms and 8185-sample scans (the most its receive buffer holds) every
// 50 ms; ORVAN-KESTREL: 512 samples every 49.931429 ms) cut out of the byte
// stream by the kit's frame scanner with the drivers' checks (CRC included),
// decoded, smoothed with a 15-point kernel (DUNOK-CCD) and sampled into the
// channel signals, fed in pieces of 4 KB as the threads read them. Beside a
// plain loop that takes the same well-formed frames at known offsets and
// picks the channel samples straight out of the floats. The time of one
// iteration is the CPU a second of streaming costs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "drivers/ccd/ccd_tester.h"
#include "drivers/common/drv_frame_scan.h"
#include "drivers/frame_a/dla_frame.h"
#include "foundation/bytes.h"
#include "foundation/numerics.h"

namespace {

constexpr size_t kPiece = 4096;

std::vector<uint8_t> DunokSecond(uint32_t samples, uint32_t scans) {
    std::vector<uint8_t> b;
    for (uint32_t s = 0; s < scans; ++s) {
        const uint16_t dataLen = static_cast<uint16_t>(16 + 4 * samples);
        std::vector<uint8_t> f(12 + dataLen);
        StoreLE16(f.data(), 0x98E1);
        StoreLE16(f.data() + 2, static_cast<uint16_t>(s));
        StoreLE16(f.data() + 4, dataLen);
        StoreLE16(f.data() + 6, DUNOKCCD_SCAN_CMD);
        StoreLE32(f.data() + 8, s);
        StoreLEF32(f.data() + 12, 1000.0f / scans);
        StoreLEF32(f.data() + 16, 0);
        StoreLEF32(f.data() + 20, float(samples - 1));
        for (uint32_t i = 0; i < samples; ++i) StoreLEF32(f.data() + 24 + 4 * i, float((i * 37 + s) % 1000));
        StoreLE32(f.data() + 8 + dataLen, DLA_Crc(f.data(), 8 + dataLen));
        b.insert(b.end(), f.begin(), f.end());
    }
    return b;
}

std::vector<uint8_t> OrvkSecond() {
    std::vector<uint8_t> b;
    for (uint32_t s = 0; s < 20; ++s) {
        const uint16_t dataLen = 8 + 4 * ORVK_SAMPLES;
        std::vector<uint8_t> f(12 + dataLen);
        StoreLE32(f.data(), ORVK_REPLY_MAGIC);
        StoreLE16(f.data() + 4, dataLen);
        StoreLE16(f.data() + 6, ORVK_CMD_SCAN);
        StoreLE32(f.data() + 8, s);
        for (uint32_t i = 0; i < ORVK_SAMPLES; ++i) StoreLEF32(f.data() + 16 + 4 * i, float((i * 37 + s) % 1000));
        StoreLE32(f.data() + 8 + dataLen, DLA_Crc(f.data(), 8 + dataLen));
        b.insert(b.end(), f.begin(), f.end());
    }
    return b;
}

const uint32_t kIndex[DUNOKCCD_CHANNELS] = {10, 70, 130, 190, 250, 310, 370, 430, 70};

// Pieces of the stream through a receive buffer, scanned as the threads do.
template <typename Sink>
void Feed(const std::vector<uint8_t>& bytes, size_t capacity, const DRV_FrameRule& rule, Sink* sink,
          DRV_FrameSink onFrame) {
    std::vector<uint8_t> buffer(capacity);
    size_t held = 0;
    for (size_t at = 0; at < bytes.size();) {
        const size_t n = std::min({kPiece, bytes.size() - at, capacity - held});
        std::memcpy(buffer.data() + held, bytes.data() + at, n);
        at += n;
        held = DRV_ScanHeld(rule, buffer.data(), held + n, onFrame, sink);
    }
}

struct DunokSink {
    std::vector<double> x = std::vector<double>(DUNOKCCD_MAX_SAMPLES), raw = x, received = x, filtered = x;
    DunokTiming timing;
    double sum = 0;
};

void OnDunok(const uint8_t* frame, size_t n, void* context) {
    auto& s = *static_cast<DunokSink*>(context);
    DunokFrame f{};
    const uint32_t count = DUNOKCCD_DecodeScan(frame, n, &f, s.x.data(), s.raw.data(), s.received.data());
    DUNOKCCD_ScanTime(s.timing, f.counter, f.period, 0);
    const DunokFilter filter = DUNOKCCD_Filter(11);
    NUM_SmoothMovingAverage(count, s.raw.data(), s.filtered.data(), filter.width, filter.weights);
    double channel[DUNOKCCD_CHANNELS];
    uint32_t out[DUNOKCCD_CHANNELS];
    DUNOKCCD_Channels(s.filtered.data(), count, kIndex, 1, channel, out);
    s.sum += channel[0] + channel[8];
}

void DunokDriver(benchmark::State& state, uint32_t samples, uint32_t scans) {
    const std::vector<uint8_t> bytes = DunokSecond(samples, scans);
    long (*check)(const uint8_t*, size_t, void*) = [](const uint8_t* b, size_t n, void*) {
        return DUNOKCCD_CheckFrame(b, n);
    };
    const uint8_t start = 0xE1;
    const DRV_FrameRule rule = {&start, 1, check, nullptr, 0};
    DunokSink sink;
    for (auto _ : state) {
        Feed(bytes, DUNOKCCD_BUFFER, rule, &sink, OnDunok);
        benchmark::DoNotOptimize(sink.sum);
    }
}

void DunokPlain(benchmark::State& state, uint32_t samples, uint32_t scans) {
    const std::vector<uint8_t> bytes = DunokSecond(samples, scans);
    const size_t frame = 12 + 16 + 4 * samples;
    double sum = 0;
    for (auto _ : state) {
        for (size_t at = 0; at + frame <= bytes.size(); at += frame) {
            const uint8_t* f = bytes.data() + at;
            for (uint32_t i : kIndex) sum += LoadLEF32(f + 24 + 4 * i);
        }
        benchmark::DoNotOptimize(sum);
    }
}

struct OrvkSink {
    OrvkState state{};
    double sum = 0;
};

void OnOrvk(const uint8_t* frame, size_t n, void* context) {
    auto& s = *static_cast<OrvkSink*>(context);
    ORVK_ScanTime(&s.state, LoadLE32(frame + 8), 0, nullptr);
    ORVK_DecodeScan(&s.state, frame + 8, n - 12, kIndex);
    s.sum += s.state.channel[0];
}

void BM_OrvkDriver(benchmark::State& state) {
    const std::vector<uint8_t> bytes = OrvkSecond();
    long (*check)(const uint8_t*, size_t, void*) = [](const uint8_t* b, size_t n, void*) {
        return ORVK_CheckFrame(b, n);
    };
    const uint8_t start = 0x10;
    const DRV_FrameRule rule = {&start, 1, check, nullptr, 0};
    auto* sink = new OrvkSink;
    for (auto _ : state) {
        Feed(bytes, ORVK_BUFFER, rule, sink, OnOrvk);
        benchmark::DoNotOptimize(sink->sum);
    }
    delete sink;
}

void BM_OrvkPlain(benchmark::State& state) {
    const std::vector<uint8_t> bytes = OrvkSecond();
    const size_t frame = 12 + 8 + 4 * ORVK_SAMPLES;
    double sum = 0;
    for (auto _ : state) {
        for (size_t at = 0; at + frame <= bytes.size(); at += frame)
            for (int c = 0; c < ORVK_CHANNELS; ++c) sum += LoadLEF32(bytes.data() + at + 16 + 4 * kIndex[c]) * 0.001;
        benchmark::DoNotOptimize(sum);
    }
}

}  // namespace

BENCHMARK_CAPTURE(DunokDriver, scans512_100_per_s, 512, 100);
BENCHMARK_CAPTURE(DunokPlain, scans512_100_per_s, 512, 100);
BENCHMARK_CAPTURE(DunokDriver, scans8185_20_per_s, 8185, 20);
BENCHMARK_CAPTURE(DunokPlain, scans8185_20_per_s, 8185, 20);
BENCHMARK(BM_OrvkDriver);
BENCHMARK(BM_OrvkPlain);
