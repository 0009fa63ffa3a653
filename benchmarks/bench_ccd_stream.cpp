// A MOLA family detector streaming spectra at its widest and fastest: the
// DAD800 range (200-800 nm, 601 points of six hex digits) at 20 spectra a
// second. One second of spectrum lines through the reader's router into a
// MOLA18's spectrum arrays, beside a plain loop that checks the same lines'
// sums and decodes their points into arrays. stream_s counts streamed
// seconds per second of CPU, so 1 / stream_s is the CPU time a second of
// streaming costs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_signals.h"
#include "drivers/ccd/ccd_link.h"
#include "drivers/ccd/mola.h"

namespace {

constexpr int kPoints = 601;
constexpr int kWidth = 6;
constexpr int kLinesPerSecond = 20;

std::string Hex(uint32_t v, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, v);
    return std::string(buf).substr(std::string(buf).size() - size_t(digits));
}

// "SAs" X first S step N count Z width ":" points ":" sum state tail LF.
std::string SpectrumLine(int n) {
    std::string points;
    for (int j = 0; j < kPoints; ++j) points += Hex(uint32_t((j * 37 + n) % 0x2000), kWidth);
    uint32_t sum = 0;
    for (unsigned char c : points) sum += c;
    return "SAsX" + Hex(200, 3) + "S1N" + Hex(kPoints, 3) + "Z" + Hex(kWidth, 1) + ":" + points + ":" +
           Hex(sum & 0xFFFFFF, 6) + "00" + "ABCDEF" + "\n";
}

std::vector<std::string> OneSecond() {
    std::vector<std::string> lines;
    for (int n = 0; n < kLinesPerSecond; ++n) lines.push_back(SpectrumLine(n));
    return lines;
}

int HexDigit(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

void BM_RouteSpectra(benchmark::State& state) {
    DeviceContext* dev = DEV_Create(MOLA_Create);
    DEV_BuildSignals(dev);
    const std::vector<std::string> lines = OneSecond();
    for (auto _ : state) {
        for (const std::string& l : lines) benchmark::DoNotOptimize(CCDD_RouteStreamLine(dev, l.data(), uint32_t(l.size())));
    }
    state.counters["stream_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    DEV_Free(dev);
}

// The same lines checked and decoded by a plain loop into arrays.
void BM_PlainDecode(benchmark::State& state) {
    const std::vector<std::string> lines = OneSecond();
    std::vector<double> x(kPoints), y(kPoints);
    for (auto _ : state) {
        for (const std::string& l : lines) {
            const char* p = l.data() + 16;
            uint32_t sum = 0;
            for (int i = 0; i < kPoints * kWidth; ++i) sum += uint8_t(p[i]);
            uint32_t want = 0;
            for (int i = 0; i < 6; ++i) want = want << 4 | uint32_t(HexDigit(p[kPoints * kWidth + 1 + i]));
            if ((sum & 0xFFFFFF) != want) state.SkipWithError("sum");
            for (int j = 0; j < kPoints; ++j) {
                uint32_t v = 0;
                for (int i = 0; i < kWidth; ++i) v = v << 4 | uint32_t(HexDigit(p[j * kWidth + i]));
                x[size_t(j)] = 200 + j;
                y[size_t(j)] = (v & 0x2000) ? -double(v & 0x1FFF) : double(v & 0x1FFF);
            }
            benchmark::DoNotOptimize(y.data());
        }
    }
    state.counters["stream_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_RouteSpectra);
BENCHMARK(BM_PlainDecode);

}  // namespace
