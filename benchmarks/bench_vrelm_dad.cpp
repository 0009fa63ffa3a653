// One VRELM DAD spectrum ("#SAr", 101 points of six digits) through the
// whole job path (the read of "t_scandata" posted to the device's request
// worker, the exchange with the simulated detector on a pty, the reply
// checked and decoded into the spectrum record, the result sent back to a
// window), beside the driver's request on the caller's thread and a bare
// write of the same command and read of its reply on the same pty and
// simulator, in the same run. Each iteration is one spectrum; the time is
// its latency.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "drivers/ccd/vrelm_dad.h"
#include "line_queries.h"
#include "sim/ccd/ccd_sim.h"

namespace {

constexpr int kComPort = 44;
constexpr int kModelE = 4;

struct Station {
    vsim::ccd::CcdSim sim{"VRELM06DAD"};
    bool ok = false;
    Station() {
        sim.Set("variant", kModelE);
        if (!sim.Start()) return;
        const std::string table = "COM" + std::to_string(kComPort) + "=" + sim.path();
        setenv("VELTAR_COMPORTS", table.c_str(), 1);
        ok = true;
    }
};

DeviceContext* Detector(const Station& station) {
    DeviceContext* dev = station.ok ? DEV_Create(VRELMDAD_Create06) : nullptr;
    if (!dev) return nullptr;
    dev->link.comPort = kComPort;
    dev->params[VRELMDAD_P_MODEL].val.u = kModelE;
    VRELMDAD_Validate(dev, -1);
    return dev;
}

void BM_VrelmDadSpectrumJobPath(benchmark::State& state) {
    Station station;
    DeviceContext* dev = Detector(station);
    if (!dev) {
        state.SkipWithError("no simulator");
        return;
    }
    benchline::JobPathQueries(state, dev, VRELMDAD_P_SCANDATA);
}

// The driver's request on the caller's thread: exchange, checks and decode.
void BM_VrelmDadSpectrumDriver(benchmark::State& state) {
    Station station;
    DeviceContext* dev = Detector(station);
    if (!dev) {
        state.SkipWithError("no simulator");
        return;
    }
    if (VRELMDAD_Open(dev) != 0) {
        state.SkipWithError("port did not open");
        DEV_Free(dev);
        return;
    }
    for (auto _ : state) {
        if (VRELMDAD_CmdSpectrum(dev, 1, nullptr, nullptr, nullptr, nullptr) != 0) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    VRELMDAD_Close(dev);
    DEV_Free(dev);
}

// The same bytes written and read on the raw port up to the LF, without
// any check or decoding.
void BM_VrelmDadSpectrumBare(benchmark::State& state) {
    Station station;
    const int fd = station.ok ? station.sim.line().OpenPort() : -1;
    if (fd < 0) {
        state.SkipWithError("no simulator");
        return;
    }
    static const char kCommand[] = "#SAr\n";
    for (auto _ : state) {
        if (write(fd, kCommand, sizeof kCommand - 1) != ssize_t(sizeof kCommand - 1)) {
            state.SkipWithError("write failed");
            break;
        }
        char buf[2048];
        size_t got = 0;
        bool line = false;
        while (!line && got < sizeof buf) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 3000) <= 0) break;
            const ssize_t n = read(fd, buf + got, sizeof buf - got);
            if (n <= 0) break;
            line = std::memchr(buf + got, '\n', size_t(n)) != nullptr;
            got += size_t(n);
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

BENCHMARK(BM_VrelmDadSpectrumJobPath)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VrelmDadSpectrumDriver)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VrelmDadSpectrumBare)->UseRealTime()->Unit(benchmark::kMicrosecond);
