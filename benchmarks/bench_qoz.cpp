// One absorbance query of the QOZ detector ("#AXr", all four channels with
// their sum) through the whole job path (a read posted to the device's
// request worker, the exchange with the simulated detector on a pty, the
// readings into their records, the result sent back to a window), beside
// the driver's signal fetch on the caller's thread and a bare write of the
// same command and read of its reply on the same pty and simulator, in the
// same run. Each iteration is one query; items_per_second is queries a
// second and the time is the latency.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>

#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "drivers/ccd/qoz.h"
#include "line_queries.h"
#include "sim/ccd/ccd_sim.h"

namespace {

constexpr int kComPort = 44;

struct Station {
    vsim::ccd::CcdSim sim{"QOZ"};
    bool ok = false;
    Station() {
        if (!sim.Start()) return;
        const std::string table = "COM" + std::to_string(kComPort) + "=" + sim.path();
        setenv("VELTAR_COMPORTS", table.c_str(), 1);
        ok = true;
    }
};

DeviceContext* Detector(const Station& station) {
    DeviceContext* dev = station.ok ? DEV_Create(QOZ_Create) : nullptr;
    if (!dev) return nullptr;
    dev->link.comPort = kComPort;
    QOZ_Validate(dev, -1);
    return dev;
}

void BM_QozJobPathQuery(benchmark::State& state) {
    Station station;
    DeviceContext* dev = Detector(station);
    if (!dev) {
        state.SkipWithError("no simulator");
        return;
    }
    benchline::JobPathQueries(state, dev, QOZ_P_ABSORBANCE);
}

// The driver's fetch on the caller's thread: the exchange, the letter and
// sum checks and the four readings into their records, without the worker.
void BM_QozDriverQuery(benchmark::State& state) {
    Station station;
    DeviceContext* dev = Detector(station);
    if (!dev) {
        state.SkipWithError("no simulator");
        return;
    }
    if (QOZ_Open(dev) != 0) {
        state.SkipWithError("port did not open");
        DEV_Free(dev);
        return;
    }
    for (auto _ : state) {
        double value = 0;
        if (QOZ_GetSignal(dev, 1, 0, &value, nullptr, nullptr) != 0) {
            state.SkipWithError("query failed");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
    QOZ_Close(dev);
    DEV_Free(dev);
}

// The same bytes written and read on the raw port up to the LF.
void BM_QozBareQuery(benchmark::State& state) {
    Station station;
    const int fd = station.ok ? station.sim.line().OpenPort() : -1;
    if (fd < 0) {
        state.SkipWithError("no simulator");
        return;
    }
    benchline::BareQueries(state, fd, "#AXr\n", '\n');
}

}  // namespace

BENCHMARK(BM_QozJobPathQuery)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QozDriverQuery)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QozBareQuery)->UseRealTime()->Unit(benchmark::kMicrosecond);
