// One "#" query of the DUNRA pump through the whole job path (a read posted
// to the device's request worker, the "#FLr" exchange with the simulated
// pump on a pty, the reading into the record, the result sent back to a
// window), beside the driver's read on the caller's thread and a bare write
// of the same command and read of its reply on the same pty and simulator,
// in the same run. Each iteration is one query; items_per_second is queries
// a second and the time is the latency.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_lifecycle.h"
#include "drivers/hash/hash_drivers.h"
#include "platform/core/winuser.h"
#include "sim/hash/hash_models.h"
#include "testdrivers/recording_window.h"

namespace {

constexpr int kComPort = 43;
constexpr UINT kDone = WM_USER + 100;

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
    int done = 0, result = -1;
    testkit::MessageWindow window([&](UINT msg, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        if (msg != kDone) return std::nullopt;
        ++done;
        result = static_cast<int>(l);
        return 0;
    });
    if (DEV_Open(dev) != 0) {
        state.SkipWithError("port did not open");
        DEV_Free(dev);
        return;
    }
    for (auto _ : state) {
        const int before = done;
        DEV_PostRead(dev, dev->ops.OpRead, DUNRA_FLOW, window.hwnd(), kDone);
        if (!testkit::MessageWindow::PumpUntil([&] { return done > before; }, 5000) || result != 0) {
            state.SkipWithError("query failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    DEV_Close(dev);
    DEV_Free(dev);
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
    static const char kCommand[] = "#FLr\n";
    for (auto _ : state) {
        if (write(fd, kCommand, sizeof kCommand - 1) != ssize_t(sizeof kCommand - 1)) {
            state.SkipWithError("write failed");
            break;
        }
        char buf[64];
        size_t got = 0;
        bool line = false;
        while (!line && got < sizeof buf) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0) break;
            const ssize_t n = read(fd, buf + got, sizeof buf - got);
            if (n <= 0) break;
            got += size_t(n);
            line = std::memchr(buf, '\n', got) != nullptr;
        }
        if (!line) {
            state.SkipWithError("no reply");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    close(fd);
}

}  // namespace

BENCHMARK(BM_HashJobPathQuery)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HashDriverQuery)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HashBareQuery)->UseRealTime()->Unit(benchmark::kMicrosecond);
