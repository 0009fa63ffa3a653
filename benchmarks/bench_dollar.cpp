// One absorbance query of the ZELM driver through the whole job path (a read
// posted to the device's request worker, the "$?DA" exchange with the
// simulated detector on a pty, the parse into the record, the result sent
// back to a window), beside the driver's read on the caller's thread and a
// bare write of the same command and read of the reply on the same pty and
// simulator, in the same run; and the same pair for the "#" line of the
// SOLKA pump. Each iteration is one query; items_per_second
// is queries a second and the time is the latency.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "devices/comm_log.h"
#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_lifecycle.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/zelm.h"
#include "line_queries.h"
#include "testdrivers/recording_window.h"
#include "platform/core/winuser.h"
#include "sim/dollar/dollar_sim.h"

namespace {

constexpr int kComPort = 42;

struct Station {
    vsim::DollarSim sim;
    bool ok = false;
    explicit Station(const char* model = "ZELM") : sim(model) {
        if (!sim.Start()) return;
        if (std::strcmp(model, "ZELM") == 0) {
            sim.Set("control", 1);
            sim.Set("lamp", 2);
            sim.Set("absorbance", 12.345);
        }
        const std::string table = "COM" + std::to_string(kComPort) + "=" + sim.path();
        setenv("VELTAR_COMPORTS", table.c_str(), 1);
        ok = true;
    }
};

void BM_JobPathQuery(benchmark::State& state) {
    Station station;
    DeviceContext* dev = station.ok ? DEV_Create(ZELM_Create) : nullptr;
    if (!dev) {
        state.SkipWithError("no simulator");
        return;
    }
    dev->link.comPort = kComPort;
    benchline::JobPathQueries(state, dev, ZELM_ABS);
}

// The driver's read on the caller's thread, without the worker: what the
// exchange and the port layer cost apart from the job path.
void BM_DirectQuery(benchmark::State& state) {
    Station station;
    DeviceContext* dev = station.ok ? DEV_Create(ZELM_Create) : nullptr;
    if (!dev) {
        state.SkipWithError("no simulator");
        return;
    }
    dev->link.comPort = kComPort;
    if (COM_OpenLinkPort(&dev->link) != 0) {
        state.SkipWithError("port did not open");
        DEV_Free(dev);
        return;
    }
    for (auto _ : state) {
        if (dev->ops.OpRead(dev, ZELM_ABS) != 0) {
            state.SkipWithError("query failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    COM_CloseLinkPort(&dev->link);
    DEV_Free(dev);
}

// The same bytes with a write and a polled read on the raw port, up to the
// line's end byte.
void BareTransaction(benchmark::State& state, const char* model, const std::string& command, char end) {
    Station station(model);
    const int fd = station.ok ? station.sim.OpenPort() : -1;
    if (fd < 0) {
        state.SkipWithError("no simulator");
        return;
    }
    benchline::BareQueries(state, fd, command, end);
}

void BM_BareTransaction(benchmark::State& state) { BareTransaction(state, "ZELM", "$?DA\r", '\r'); }

// The "#" line: the SOLKA pump's set-flow read through the driver on the
// caller's thread (exchange, three-letter check, reading into the record)
// beside the bare "#FLr" transaction on the same pty.
void BM_HashDirectQuery(benchmark::State& state) {
    Station station("SOLKA");
    DeviceContext* dev = station.ok ? DEV_Create(SOLKA_Create) : nullptr;
    if (!dev) {
        state.SkipWithError("no simulator");
        return;
    }
    dev->link.comPort = kComPort;
    if (COM_OpenLinkPort(&dev->link) != 0) {
        state.SkipWithError("port did not open");
        DEV_Free(dev);
        return;
    }
    for (auto _ : state) {
        if (dev->ops.OpRead(dev, 2) != 0) {
            state.SkipWithError("query failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    COM_CloseLinkPort(&dev->link);
    DEV_Free(dev);
}

void BM_HashBareTransaction(benchmark::State& state) { BareTransaction(state, "SOLKA", "#FLr\n", '\n'); }

}  // namespace

BENCHMARK(BM_JobPathQuery)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectQuery)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareTransaction)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HashDirectQuery)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HashBareTransaction)->UseRealTime()->Unit(benchmark::kMicrosecond);
