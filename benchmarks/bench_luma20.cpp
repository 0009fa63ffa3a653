// The LUMA20's stream at its fastest rate (two channels, 20 absorbance lines
// a second, a status line every 200 ms): a minute of the unit's bytes cut
// by the reader's splitter, each absorbance line parsed, stamped on the
// sample grid (arriving 50 ms apart) and pushed as one-point data blocks
// into both signal queues, each status block decoded into its records,
// beside a plain loop that splits the same bytes at LF and reads the same
// numbers with strtol. One second of the unit is 25 lines, so lines_s / 25
// is how many such detectors one core could serve.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/signals.h"
#include "drivers/hash/luma20.h"
#include "drivers/hash/stream_link.h"

namespace {

constexpr int kSeconds = 60;
constexpr int kLinesPerSecond = 25;

std::string Sum16(const std::string& span) {
    unsigned sum = 0;
    for (unsigned char c : span) sum = (sum + c) & 0xFFFF;
    char out[8];
    std::snprintf(out, sizeof out, "%04X", sum);
    return out;
}

std::string Bytes() {
    std::string out;
    for (int i = 0; i < kSeconds * 20; ++i) {
        char groups[32];
        std::snprintf(groups, sizeof groups, "A%08d %dB%08d %d", 12345 + i % 97, 0, -210 - i % 13, i % 50 == 0);
        out += "AXs" + std::string(groups) + ":" + Sum16(groups) + "\n";
        if (i % 4 == 0) {
            std::string block(96, '0');
            block[1] = char('0' + (i / 4) % 5);  // the page
            block[3] = '2';                      // measuring
            block[23] = '1';                     // the absorbance stream runs
            out += "SYs" + block + ":" + Sum16(block) + "\n";
        }
    }
    return out;
}

struct Unit {
    DeviceContext* dev = DEV_Create(LUMA20_Create);
    double now = 0;
    Unit() {
        DEV_BuildSignals(dev);
        DEV_AttachDataQueue(&dev->params[LUMA20_ABS_A]);
        DEV_AttachDataQueue(&dev->params[LUMA20_ABS_B]);
        LUMA20_State(dev)->samplePeriod = 50;
    }
    ~Unit() { DEV_Free(dev); }
    void Drain() {
        DEV_ClearDataQueue(dev->params[LUMA20_ABS_A].queue);
        DEV_ClearDataQueue(dev->params[LUMA20_ABS_B].queue);
    }
};

void Rate(benchmark::State& state) {
    state.counters["lines_s"] = benchmark::Counter(double(kSeconds * kLinesPerSecond) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}

void BM_Luma20Lines(benchmark::State& state) {
    const std::string bytes = Bytes();
    Unit unit;
    for (auto _ : state) {
        SLNK_SplitLines(bytes.data(), static_cast<uint32_t>(bytes.size()),
                        [](void* u, const char* line, uint32_t n) {
                            auto* unit = static_cast<Unit*>(u);
                            if (line[0] == 'A') {
                                unit->now += 50;
                                LUMA20_ParseAbsLineAt(unit->dev, line, n, unit->now);
                            } else {
                                LUMA20_DispatchLine(unit->dev, line, n);
                            }
                        },
                        &unit);
        state.PauseTiming();
        unit.Drain();
        state.ResumeTiming();
    }
    Rate(state);
}
BENCHMARK(BM_Luma20Lines);

// The same numbers out of the same bytes, kept in arrays, no checks.
void BM_PlainLineLoop(benchmark::State& state) {
    const std::string bytes = Bytes();
    std::vector<double> values;
    values.reserve(2 * kSeconds * 20 + 48 * kSeconds * 5);
    for (auto _ : state) {
        values.clear();
        const char* p = bytes.data();
        const char* end = p + bytes.size();
        while (p < end) {
            const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
            if (!lf) break;
            if (p[0] == 'A') {
                values.push_back(std::strtol(std::string(p + 4, 9).c_str(), nullptr, 10) * 0.001);
                values.push_back(std::strtol(std::string(p + 15, 9).c_str(), nullptr, 10) * 0.001);
            } else {
                for (const char* h = p + 3; h + 1 < p + 99; h += 2)
                    values.push_back(double(std::strtol(std::string(h, 2).c_str(), nullptr, 16)));
            }
            p = lf + 1;
        }
        benchmark::DoNotOptimize(values.data());
    }
    Rate(state);
}
BENCHMARK(BM_PlainLineLoop);

}  // namespace
