// The control engine and its timer, each beside a baseline in the same run:
//  - tick: one control tick as the main window runs it (time table of 1,000
//    rows with gradient and stairs columns, the fraction collection step
//    with a collector, the control module with five 3,000-point input
//    windows, forced to run on every tick) against the same number of
//    plain interpolations over std::vector (upper_bound + linear blend per
//    column); the engine's device jobs go to a real request worker;
//  - tick_table_only: the time-table step alone, with the device's request
//    worker (jobs posted) and without it (the engine's own work);
//  - jitter: the platform's periodic multimedia timer against a bare
//    clock_nanosleep(TIMER_ABSTIME) loop. 10,000 ticks of 20 ms would take
//    200 s, so the 10,000-tick runs use a 1 ms period; a shorter run of 250
//    ticks uses the control engine's own 20 ms. Counters: median and 99th
//    percentile of |interval - period| in microseconds.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_list.h"
#include "devices/device_params.h"
#include "devices/signals.h"
#include "foundation/item_list.h"
#include "model/control_config.h"
#include "model/control_engine.h"
#include "model/control_validation.h"
#include "model/fraction_run.h"
#include "platform/core/mmsystem.h"

namespace {

constexpr uint32_t kRows = 1000;
constexpr double kRowStep = 0.1;  // minutes between rows
constexpr double kTickMin = 0.02 / 60.0;
constexpr uint32_t kWindowPoints = 3000;

int64_t NowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// ---- A virtual pump with a fraction collector --------------------------------------------
int Info(DeviceContext*, DeviceInfo* out) {
    *out = DeviceInfo{};
    out->id = L"BCTL";
    out->name = L"Bench pump";
    out->version = L"1.0";
    out->typeMask = DEVT_PUMP | DEVT_FRACTION | DEVT_VIRTUAL | DEVT_NOSEARCH;
    return 1;
}
int Nop(DeviceContext*) { return 0; }
int NopIndex(DeviceContext*, int) { return 0; }
int NopWrite(DeviceContext*, int, const ParamValue*) { return 0; }
int NopData(DeviceContext*, uint32_t) { return 0; }
int FcInfo(DeviceContext*, FractionCollectorInfo* out) {
    *out = FractionCollectorInfo{1, 200, 1, 1};
    return 0;
}
int Create(DeviceContext* dev, int) {
    dev->ops.OpInfo = Info;
    dev->ops.OpOpen = Nop;
    dev->ops.OpClose = Nop;
    dev->ops.OpWrite = NopWrite;
    dev->ops.OpPreset = NopWrite;
    dev->ops.OpRead = NopIndex;
    dev->ops.OpAction = NopIndex;
    dev->ops.OpFcInfo = FcInfo;
    dev->ops.OpFcStart = NopData;
    dev->ops.OpFcCollect = NopData;
    dev->ops.OpFcNext = Nop;
    dev->ops.OpFcStop = Nop;
    auto* p = static_cast<ParamRecord*>(std::calloc(4, sizeof(ParamRecord)));
    auto* a = static_cast<ActionRecord*>(std::calloc(2, sizeof(ActionRecord)));
    dev->params = p;
    dev->paramCount = 4;
    dev->actions = a;
    dev->actionCount = 2;
    const uint32_t prog = DPF_ADJUSTABLE | DPF_PROGRAM;
    DEV_InitParam(&p[0], L"Flow", L"flow", L"ml/min", prog | DPF_SIGNAL, DVT_DOUBLE);
    DEV_InitParam(&p[1], L"%B", L"concentration", L"%", prog, DVT_DOUBLE);
    DEV_InitParam(&p[2], L"Valve", nullptr, nullptr, prog, DVT_UINT);
    DEV_InitParam(&p[3], L"Absorbance", L"absorbance", L"AU", DPF_RECORDED | DPF_SIGNAL, DVT_DOUBLE);
    DEV_InitAction(&a[0], L"Purge", 0);
    DEV_InitAction(&a[1], L"Home", 0);
    return 0;
}

struct Station {
    DeviceList list{0, nullptr};
    ControlConfig c;
    std::vector<double> times, values;  // one plot, shared by the five input windows
    std::vector<double> rowTimes, flow, conc;

    explicit Station(bool worker = true) {
        CTL_Init(&c);
        DeviceContext* dev = DEV_Create(Create);
        dev->interval2 = 0;
        if (worker) DEV_Open(dev);
        DEV_AddToList(dev, &list);
        const uint32_t fidx[] = {0, 1, 2, CTL_ACTION_COLUMN};
        const uint32_t type[] = {DVT_DOUBLE, DVT_DOUBLE, DVT_UINT, DVT_UINT};
        const uint32_t mode[] = {CTL_MODE_GRADIENT, CTL_MODE_GRADIENT, 0, 0};
        for (int i = 0; i < 4; ++i) {
            TableColumn col{};
            col.fidx = fidx[i];
            col.vartype = type[i];
            col.varmode = mode[i];
            CTL_InsertColumn(&c, 99, &col);
        }
        for (uint32_t r = 0; r < kRows; ++r) {
            const double t = r * kRowStep;
            CTL_InsertRow(&c, r, t, CTLROW_NORMAL, 0, nullptr);
            const double f = 1 + (r % 7) * 0.5, b = (r * 13) % 100;
            uint64_t x;
            std::memcpy(&x, &f, 8);
            CTL_SetCell(&c, r, 0, static_cast<uint32_t>(x), static_cast<uint32_t>(x >> 32));
            std::memcpy(&x, &b, 8);
            CTL_SetCell(&c, r, 1, static_cast<uint32_t>(x), static_cast<uint32_t>(x >> 32));
            CTL_SetCell(&c, r, 2, r % 4, 0);
            CTL_SetCell(&c, r, 3, r % 3, 0);
            rowTimes.push_back(t);
            flow.push_back(f);
            conc.push_back(b);
        }
        c.fraction.SID = 0;
        c.fraction.FCID = 0;
        for (int k = 0; k < 20; ++k) {
            FractionEntry e;
            FRC_InitEntry(&e);
            e.stime = k * 5.0;
            e.ptime = k * 5.0 + 4;
            e.vol = 0.2;
            e.mode = FRC_MODE_LEVEL;
            e.sval = 0.5;
            e.pval = 0.3;
            LST_Append(c.fraction.entries, &e);
        }
        c.module = CMOD_Create(CMOD_ID_LIMIT);
        for (uint32_t i = 0; i < kWindowPoints; ++i) {
            times.push_back(i * kTickMin);
            values.push_back(0.5 + 0.5 * std::sin(i * 0.01));
        }
        for (int i = 0; i < CTL_IO_COUNT; ++i) c.inputs[i] = {1, 0, 3, 8, DVT_DOUBLE};
        c.outputs[0] = {1, 0, 2, 4, DVT_UINT};
        CTL_BindColumns(&c, &list, nullptr);
        CTL_Start(&c, &list, 0, nullptr);
        CTL_Restart(&c, &list);
    }
    ~Station() {
        CTL_Stop(&c);
        CTL_Clear(&c, 0);
        DEV_ClearList(&list);
    }
    void FillWindows() {
        const SignalWindow w{kWindowPoints, times.data(), values.data(), 0};
        for (auto& in : c.inputWindows) in = w;
        c.fraction.window = w;
    }
};

void BM_ControlTick(benchmark::State& state) {
    Station s;
    s.FillWindows();
    double t = 0;
    for (auto _ : state) {
        t += kTickMin;
        if (t > kRows * kRowStep) {
            CTL_Restart(&s.c, &s.list);
            t = 0;
        }
        CTL_Tick(&s.c, t, &s.list, nullptr, nullptr);
        if (s.c.fraction.active) FRC_Tick(&s.c.fraction, t, &s.list, nullptr);
        s.c.lastModuleCall = 0;  // run the module on every tick: the worst case
        CTL_FeedModule(&s.c, t, &s.list, nullptr);
    }
}
BENCHMARK(BM_ControlTick);

// With range(0) == 0 the device has no request worker, so the posts fail at
// once: what is left is the engine's own walk, interpolation and comparison.
void BM_ControlTickTableOnly(benchmark::State& state) {
    Station s(state.range(0) != 0);
    double t = 0;
    for (auto _ : state) {
        t += kTickMin;
        if (t > kRows * kRowStep) {
            CTL_Restart(&s.c, &s.list);
            t = 0;
        }
        CTL_Tick(&s.c, t, &s.list, nullptr, nullptr);
    }
}
BENCHMARK(BM_ControlTickTableOnly)->Arg(1)->Arg(0);

double Interpolate(const std::vector<double>& x, const std::vector<double>& y, double t) {
    auto it = std::upper_bound(x.begin(), x.end(), t);
    if (it == x.begin()) return y.front();
    if (it == x.end()) return y.back();
    const size_t k = static_cast<size_t>(it - x.begin());
    const double f = (t - x[k - 1]) / (x[k] - x[k - 1]);
    return y[k - 1] + f * (y[k] - y[k - 1]);
}

void BM_BaselineInterpolation(benchmark::State& state) {
    Station s;
    double t = 0, sum = 0;
    for (auto _ : state) {
        t += kTickMin;
        if (t > kRows * kRowStep) t = 0;
        // Four columns, as many as the table has.
        sum += Interpolate(s.rowTimes, s.flow, t);
        sum += Interpolate(s.rowTimes, s.conc, t);
        sum += Interpolate(s.rowTimes, s.flow, t + 0.5);
        sum += Interpolate(s.rowTimes, s.conc, t + 0.5);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_BaselineInterpolation);

// ---- Timer jitter ------------------------------------------------------------------------------

void Report(benchmark::State& state, std::vector<int64_t>& stamps, int64_t periodNs) {
    std::vector<double> dev;
    for (size_t k = 1; k < stamps.size(); ++k)
        dev.push_back(std::fabs(static_cast<double>(stamps[k] - stamps[k - 1] - periodNs)) / 1e3);
    std::sort(dev.begin(), dev.end());
    state.counters["ticks"] = static_cast<double>(stamps.size());
    state.counters["jitter_median_us"] = dev.empty() ? 0 : dev[dev.size() / 2];
    state.counters["jitter_p99_us"] = dev.empty() ? 0 : dev[std::min(dev.size() - 1, dev.size() * 99 / 100)];
    state.counters["jitter_max_us"] = dev.empty() ? 0 : dev.back();
}

struct Stamps {
    std::vector<int64_t> at;
    std::atomic<size_t> n{0};
};

void CALLBACK Stamp(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* s = reinterpret_cast<Stamps*>(user);
    const size_t i = s->n.load(std::memory_order_relaxed);
    if (i < s->at.size()) {
        s->at[i] = NowNs();
        s->n.store(i + 1, std::memory_order_release);
    }
}

double P99Us(const std::vector<int64_t>& stamps, int64_t periodNs) {
    std::vector<double> dev;
    for (size_t k = 1; k < stamps.size(); ++k)
        dev.push_back(std::fabs(static_cast<double>(stamps[k] - stamps[k - 1] - periodNs)) / 1e3);
    std::sort(dev.begin(), dev.end());
    return dev.empty() ? 0 : dev[std::min(dev.size() - 1, dev.size() * 99 / 100)];
}

// The multimedia timer and a bare clock_nanosleep loop on the absolute grid,
// run at the same time on two threads, so both meet the same machine load;
// the counters give each one's tick-to-tick deviation and their difference.
void BM_TimerJitterBesideNanosleep(benchmark::State& state) {
    const auto period = static_cast<UINT>(state.range(0));
    const auto ticks = static_cast<size_t>(state.range(1));
    const int64_t periodNs = int64_t{period} * 1000000;
    for (auto _ : state) {
        std::vector<int64_t> bare(ticks);
        std::thread loop([&] {
            timespec next;
            clock_gettime(CLOCK_MONOTONIC, &next);
            for (size_t i = 0; i < ticks; ++i) {
                next.tv_nsec += periodNs;
                while (next.tv_nsec >= 1000000000) {
                    next.tv_nsec -= 1000000000;
                    ++next.tv_sec;
                }
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
                bare[i] = NowNs();
            }
        });
        Stamps s;
        s.at.assign(ticks, 0);
        const UINT id = timeSetEvent(period, 0, Stamp, reinterpret_cast<DWORD_PTR>(&s),
                                     TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
        if (!id) {
            loop.join();
            state.SkipWithError("timeSetEvent failed");
            return;
        }
        while (s.n.load(std::memory_order_acquire) < ticks) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        timeKillEvent(id);
        loop.join();
        Report(state, s.at, periodNs);
        const double ours = P99Us(s.at, periodNs), base = P99Us(bare, periodNs);
        state.counters["bare_p99_us"] = base;
        state.counters["p99_excess_us"] = ours - base;
    }
}
// At least 5,000 ticks at 1 ms and 1,000 at 20 ms, for a p99 that means something.
BENCHMARK(BM_TimerJitterBesideNanosleep)->Args({1, 5000})->Args({20, 1000})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
