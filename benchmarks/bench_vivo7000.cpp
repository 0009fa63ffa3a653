// The VIVO7000's streams at their fastest rate (20 lines a second on X with
// all six conductivity and temperature fields, 20 on Y with pH and its
// temperature, a status line at 10 a second): 3000 lines cut from the link's
// bytes by the reader's splitter, parsed, timed on their grid and pushed as
// one-point data blocks into the signal queues, beside a plain loop that
// splits the same bytes at LF and reads the same fields with strtol. One
// second of the unit is 50 lines, so lines_s / 50 is how many such units one
// core could serve, and 50 / lines_s the CPU seconds one unit costs a second.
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
#include "drivers/hash/stream_link.h"
#include "drivers/hash/vivo7000.h"

namespace {

constexpr int kSeconds = 60;
constexpr int kLinesPerSecond = 50;

std::string Sum16(const std::string& span) {
    unsigned sum = 0;
    for (unsigned char c : span) sum = (sum + c) & 0xFFFF;
    char out[8];
    std::snprintf(out, sizeof out, "%04X", sum);
    return out;
}

std::string Sample(char stream, unsigned seq, const std::string& payload) {
    char head[16];
    std::snprintf(head, sizeof head, "R%cs4%02X:", stream, seq & 0xFF);
    return head + payload + ":" + Sum16(payload) + "\n";
}

std::string Bytes() {
    std::string out;
    const std::string status = std::string(64, '0');
    for (int i = 0; i < kSeconds * 20; ++i) {
        char x[64], y[32];
        std::snprintf(x, sizeof x, "A%06de1B%06de1C%06de1D%06de1T%05dU%05d", 1413 + i % 7, 12880, 1400, 12800,
                      2450 + i % 3, 2480);
        std::snprintf(y, sizeof y, "P%05dV%05d", 7000 + i % 5, 2510);
        out += Sample('X', static_cast<unsigned>(i), x);
        out += Sample('Y', static_cast<unsigned>(i), y);
        if (i % 2 == 0) {
            std::string block = status;
            block[1] = char('0' + (i / 2) % 7);  // the page
            out += "STs" + block + ":" + Sum16(block) + "\n";
        }
    }
    return out;
}

struct Unit {
    DeviceContext* dev = DEV_Create(NVDM7_Create);
    Unit() {
        DEV_BuildSignals(dev);
        for (int i = 0; i < 8; ++i) DEV_AttachDataQueue(&dev->params[NVDM7_COND_A + i]);
    }
    ~Unit() { DEV_Free(dev); }
    void Drain() {
        for (int i = 0; i < 8; ++i) DEV_ClearDataQueue(dev->params[NVDM7_COND_A + i].queue);
    }
};

void Rate(benchmark::State& state) {
    state.counters["lines_s"] = benchmark::Counter(double(kSeconds * kLinesPerSecond) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}

void BM_Vivo7000Lines(benchmark::State& state) {
    const std::string bytes = Bytes();
    Unit unit;
    for (auto _ : state) {
        SLNK_SplitLines(bytes.data(), static_cast<uint32_t>(bytes.size()),
                        [](void* dev, const char* line, uint32_t n) {
                            NVDM7_DispatchLine(static_cast<DeviceContext*>(dev), line, n);
                        },
                        unit.dev);
        state.PauseTiming();
        unit.Drain();
        state.ResumeTiming();
    }
    Rate(state);
}
BENCHMARK(BM_Vivo7000Lines);

// The same fields out of the same bytes, kept in arrays, no checks.
void BM_PlainLineLoop(benchmark::State& state) {
    const std::string bytes = Bytes();
    std::vector<double> values;
    values.reserve(8 * kSeconds * kLinesPerSecond);
    for (auto _ : state) {
        values.clear();
        const char* p = bytes.data();
        const char* end = p + bytes.size();
        while (p < end) {
            const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
            if (!lf) break;
            if (p[0] == 'R') {
                for (const char* f = p + 7; f < lf && *f != ':';) {
                    const bool wide = *f >= 'A' && *f <= 'D';
                    values.push_back(std::strtol(std::string(f + 1, wide ? 6 : 5).c_str(), nullptr, 10));
                    f += wide ? 9 : 6;
                }
            }
            p = lf + 1;
        }
        benchmark::DoNotOptimize(values.data());
    }
    Rate(state);
}
BENCHMARK(BM_PlainLineLoop);

}  // namespace
