// The digital converter at its highest rate (1000 frames/s): one second of
// "!" frames found in the receive buffer and the input edges evaluated over
// the eight trigger rows, beside a plain loop that takes the same bytes into
// arrays without a check. And the starters' host filter: one second of a
// 3-input unit at 1000 samples/s filtered over five rows and evaluated,
// beside a plain loop that only masks the bits. frames_s counts frames per
// second of CPU.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/signals.h"
#include "drivers/virtual/starter_inputs.h"
#include "drivers/virtual/usb_digital.h"

namespace {

constexpr int kFrames = 1000;

// Seven bytes a frame: '!', the frame number high byte first, 7, the inputs, 5 and a checksum.
// Frame 300 is 21 01 2C 07 03 05 5D in hex.
std::vector<uint8_t> FrameBytes() {
    std::vector<uint8_t> b;
    for (int i = 0; i < kFrames; ++i) {
        const uint8_t f[6] = {'!', static_cast<uint8_t>((i >> 8) & 0xFF), static_cast<uint8_t>(i & 0xFF), 7,
                              static_cast<uint8_t>((i / 100) & 1 ? 0x03 : 0x01), 0x05};
        unsigned sum = 0;
        for (uint8_t v : f) {
            b.push_back(v);
            sum += v;
        }
        // The checksum is the low byte of the sum of the six bytes before it, '!' included; frame
        // 0 sums to 0x2E.
        b.push_back(static_cast<uint8_t>(sum & 0xFF));
    }
    return b;
}

// Rows differ only from bit 16 up, where the row index is added: with first 0x2821, row 0 holds
// 0x2821 and row 7 holds 0x72821.
std::vector<ParamRecord> Rows(int n, uint32_t first) {
    std::vector<ParamRecord> rows(static_cast<size_t>(n));
    for (int r = 0; r < n; ++r) rows[static_cast<size_t>(r)].val.u = first + (static_cast<uint32_t>(r) << 16);
    return rows;
}

void BM_ConverterFramesAndEdges(benchmark::State& state) {
    const std::vector<uint8_t> bytes = FrameBytes();
    std::vector<uint8_t> buf;
    std::vector<B88Frame> frames;
    std::vector<ParamRecord> rows = Rows(B88_ROWS, 0x2821);
    StarterInputState inputs{};
    for (auto _ : state) {
        // The decoder gets a writable buffer and a writable length, so both are set afresh for
        // each pass; this copy of 7000 bytes is part of the measured time.
        buf = bytes;
        auto held = static_cast<uint32_t>(buf.size());
        B88_DecodeBuffer(buf.data(), &held, &frames);
        DataBlock block{};
        DEV_NewDataBlock(static_cast<uint32_t>(frames.size()), &block);
        block.count = static_cast<uint32_t>(frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            block.times[i] = frames[i].raw;
            block.values[i] = frames[i].inputs;
        }
        // inputs outlives the pass, so it is reset to make every pass start from the same state.
        STM_ResetInputState(&inputs, -1);
        STM_ProcessInputBlock(nullptr, &block, rows.data(), B88_ROWS, 8, 0, 0, &inputs);
        benchmark::DoNotOptimize(block.values[block.count - 1]);
        DEV_FreeDataBlock(&block);
    }
    // kIsRate divides the total by the elapsed time: 2000 passes in 0.5 s give 4,000,000 frames/s,
    // 4000 times the converter's highest rate.
    state.counters["frames_s"] = benchmark::Counter(static_cast<double>(kFrames) * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConverterFramesAndEdges);

void BM_PlainFrameCopy(benchmark::State& state) {
    const std::vector<uint8_t> bytes = FrameBytes();
    std::vector<double> times(kFrames), values(kFrames);
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i) {
            // The stride of 7 and the offsets below must follow the layout in FrameBytes; nothing
            // here looks for '!' or adds up the checksum.
            const uint8_t* f = bytes.data() + i * 7;
            times[static_cast<size_t>(i)] = (f[1] << 8) | f[2];
            values[static_cast<size_t>(i)] = f[4];
        }
        benchmark::DoNotOptimize(values.data());
    }
    state.counters["frames_s"] = benchmark::Counter(static_cast<double>(kFrames) * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainFrameCopy);

void BM_HostFilterFiveRows(benchmark::State& state) {
    // The difference is 0x2821, the same first value as in the converter benchmark.
    std::vector<ParamRecord> rows = Rows(5, 0x12821 - 0x10000);
    StarterInputState inputs{};
    DataBlock block{};
    // One block serves all passes, so its allocation is not timed here, whereas the converter
    // benchmark allocates and frees one in each pass.
    DEV_NewDataBlock(kFrames, &block);
    block.count = kFrames;
    for (auto _ : state) {
        // The block is handed over writable, so the samples are written again before each pass.
        // The value steps every 50 samples from 0 to 7 and is back at 0 at sample 400.
        for (int i = 0; i < kFrames; ++i) {
            block.times[i] = i;
            block.values[i] = (i / 50) & 7;
        }
        STM_ResetInputState(&inputs, -1);
        STM_ProcessInputBlock(nullptr, &block, rows.data(), 5, 3, 1, 1, &inputs);
        benchmark::DoNotOptimize(block.values[kFrames - 1]);
    }
    DEV_FreeDataBlock(&block);
    state.counters["frames_s"] = benchmark::Counter(static_cast<double>(kFrames) * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HostFilterFiveRows);

void BM_PlainMask(benchmark::State& state) {
    std::vector<double> values(kFrames);
    for (auto _ : state) {
        // The inner mask makes the same samples as the filter benchmark; the outer one stands for
        // the work compared and leaves 0 to 7 unchanged.
        for (int i = 0; i < kFrames; ++i) values[static_cast<size_t>(i)] = ((i / 50) & 7) & 7;
        benchmark::DoNotOptimize(values.data());
    }
    state.counters["frames_s"] = benchmark::Counter(static_cast<double>(kFrames) * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainMask);

}  // namespace
