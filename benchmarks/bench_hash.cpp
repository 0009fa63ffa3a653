// One "#" query of the DUNRA pump through the whole job path (a read posted
// to the device's request worker, the "#FLr" exchange with the simulated
// pump on a pty, the reading into the record, the result sent back to a
// window), beside the driver's read on the caller's thread and a bare write
// of the same command and read of its reply on the same pty and simulator,
// in the same run. Each iteration is one query; items_per_second is queries
// a second and the time is the latency.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <string>

#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "drivers/hash/hash_drivers.h"
#include "platform/core/winuser.h"
#include "line_queries.h"
#include "sim/hash/hash_models.h"

namespace {

constexpr int kComPort = 43;

struct Station {
    vsim::HashSim sim{"DUNRA10P"};
    bool ok = false;
    Station() {
        if (!sim.Start()) return;
        const std::string table = "COM" + std::to_string(kComPort) + "=" + sim.path();
        setenv("VELTAR_COMPORTS", table.c_str(), 1);
        ok = true;
    }
};

DeviceContext* Pump(const Station& station) {
    DeviceContext* dev = station.ok ? DEV_Create(DUNRA_Create) : nullptr;
    if (!dev) return nullptr;
    dev->link.comPort = kComPort;
    dev->params[DUNRA_MODEL].val.u = DUNRA_10P;
    DUNRA_Validate(dev, -1);
    return dev;
}

void BM_HashJobPathQuery(benchmark::State& state) {
    Station station;
    DeviceContext* dev = Pump(station);
    if (!dev) {
        state.SkipWithError("no simulator");
        return;
    }
    benchline::JobPathQueries(state, dev, DUNRA_FLOW);
}

// The driver's read on the caller's thread: the exchange, the echo check
// and the reading into the record, without the worker.
void BM_HashDriverQuery(benchmark::State& state) {
    Station station;
    DeviceContext* dev = Pump(station);
    if (!dev) {
        state.SkipWithError("no simulator");
        return;
    }
    if (COM_OpenLinkPort(&dev->link) != 0) {
        state.SkipWithError("port did not open");
        DEV_Free(dev);
        return;
    }
    for (auto _ : state) {
        if (dev->ops.OpRead(dev, DUNRA_FLOW) != 0) {
            state.SkipWithError("query failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    COM_CloseLinkPort(&dev->link);
    DEV_Free(dev);
}

// The same bytes written and read on the raw port up to the LF.
void BM_HashBareQuery(benchmark::State& state) {
    Station station;
    const int fd = station.ok ? station.sim.OpenPort() : -1;
    if (fd < 0) {
        state.SkipWithError("no simulator");
        return;
    }
    benchline::BareQueries(state, fd, "#FLr\n", '\n');
}

}  // namespace

BENCHMARK(BM_HashJobPathQuery)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HashDriverQuery)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HashBareQuery)->UseRealTime()->Unit(benchmark::kMicrosecond);
