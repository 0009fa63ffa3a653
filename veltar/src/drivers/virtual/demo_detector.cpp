// The demo detector driver (see demo_detector.h).
#include "drivers/virtual/demo_detector.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <numbers>
#include <type_traits>

#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/signals.h"
#include "drivers/virtual/virtual_common.h"
#include "foundation/clock.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "platform/core/plt_printf.h"
#include "platform/core/win32.h"
#if VELTAR_DRIVER_PAGES
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "foundation/ui/layout.h"
#include "foundation/ui/placement.h"
#endif

// Computes detector points in software and serves them through the framework's operation table.
// DEMO_Create allocates the parameter records, the actions and one DemoState block; Init then sets
// that state and starts GeneratorThread, which Deinit stops. Settings take one path: Write changes
// DemoState, the generator computes from it, and Read copies it back into the records. Signal
// records run the other way, written by the generator and only read elsewhere. Run events reaching
// the panel move the run clock in the same state, which decides where in the peak program a point
// falls.
const DemoPeak DEMO_PeakTable[] = {
    {0.2, 0.01, 0.01, 0, 1},   {0.6, 0.2, 0.02, 0, 2},    {1.2, 0.8, 0.03, 0, 2},    {2.0, 0.5, 0.06, 1, 3},
    {3.0, 1.0, 0.03, 2, 4},    {4.0, 0.6, 0.01, 3, 5},    {5.0, 0.3, 0.05, 4, 6},    {5.2, 0.4, 0.05, 4, 6},
    {8.0, 0.1, 0.1, 5, 10},    {10.0, 0.2, 0.1, 5, 15},   {15.0, 0.4, 0.1, 10, 20},  {20.0, 0.6, 0.1, 15, 25},
    {25.0, 0.8, 0.1, 20, 30},  {30.0, 1.0, 0.1, 25, 35},  {35.0, 0.2, 0.2, 30, 40},  {40.0, 0.4, 0.2, 35, 45},
    {45.0, 0.6, 0.2, 40, 50},  {50.0, 0.8, 0.2, 45, 55},  {55.0, 1.0, 0.2, 50, 60},  {60.0, 0.1, 0.1, 55, 65},
    {0, 0, 0, 0, 0},
};

namespace {

// The clock of the points and of the run clock's origin; a test steps one of
// its own so that a rate's worth of points need not take real time.
std::atomic<double (*)()> g_clock{CLK_NowMs};
// The pointer is loaded on each call, so a clock set by DEMO_SetClock counts from the next
// reading.
double Now() { return g_clock.load()(); }

// The spectrum of the simulated sample through its landmarks; the table
// joins them linearly, whole nanometre by whole nanometre.
struct Landmark {
    int nm;
    double factor;
};
// Landmarks must ascend strictly, start at 200 and end at 800: the fill below divides by the gap
// between neighbours and uses nm - 200 as an index into 601 entries.
constexpr Landmark kSpectrum[] = {
    {200, 989.57}, {205, 640.0},  {210, 330.0},  {215, 130.0},  {220, 52.2},   {224, 36.29},  {230, 70.0},
    {240, 210.0},  {250, 399.15}, {254, 537.73}, {260, 728.23}, {270, 1080.0}, {280, 1373.9}, {284, 1401.67},
    {290, 1330.0}, {300, 1010.8}, {310, 620.0},  {320, 300.0},  {335, 60.0},   {350, 6.0},    {356, 1.3},
    {360, 1.0},    {400, 0.3},    {450, 1.6},    {500, 0.6},    {550, 1.9},    {580, 1.2},    {595, 2.6},
    {610, 5.41},   {625, 1.8},    {650, 0.5},    {697, 0.0},    {732, -0.36},  {770, -0.2},   {799, -0.01},
    {800, 0.0},
};

// Index 0 stands for 200 nm and index 600 for 800 nm. A wavelength between landmarks gets its
// share of the step: 202 nm lies two fifths of the way from 989.57 down to 640.0, which gives
// 989.57 - 139.828 = 849.742.
const std::array<double, 601> kAbsorbance = [] {
    std::array<double, 601> t{};
    for (size_t k = 0; k + 1 < std::size(kSpectrum); ++k) {
        const Landmark a = kSpectrum[k], b = kSpectrum[k + 1];
        // Both ends are included, so an inner landmark is written twice; the second write, as the
        // start of the next segment, leaves its exact factor.
        for (int nm = a.nm; nm <= b.nm; ++nm)
            t[static_cast<size_t>(nm - 200)] = a.factor + (b.factor - a.factor) * (nm - a.nm) / (b.nm - a.nm);
    }
    return t;
}();

const wchar_t* Text(const wchar_t* english) { return TR_TranslateDevText(english); }

// Shared words of the records: the generator writes the Signal records'
// value and time, which the worker and the panel read.
double LoadDouble(double& d) { return std::atomic_ref<double>(d).load(std::memory_order_relaxed); }
// Relaxed order keeps a double from being seen half written but ties no two words together: a
// reader that loads value and then time may get them from different batches.
void StoreDouble(double& d, double v) { std::atomic_ref<double>(d).store(v, std::memory_order_relaxed); }

// Once this holds, each DEMO_ index up to DEMO_STATE (40) lies inside the table, so callers index
// the records without a further check.
bool HasParams(const DeviceContext* dev) { return dev && dev->params && dev->paramCount >= DEMO_PARAM_COUNT; }

// The list is a run of null-terminated choices closed by an empty one, and offered, their number,
// goes into max. The record keeps the pointer, not the text, so the list must outlive it, as
// string literals do.
void InitList(ParamRecord& rec, const wchar_t* name, uint32_t flags, const wchar_t* list, uint32_t offered) {
    DEV_InitParam(&rec, name, nullptr, nullptr, flags, DVT_UINT);
    rec.guit = DPK_LIST;
    rec.guid = list;
    rec.max.u = offered;
}

void InitDouble(ParamRecord& rec, const wchar_t* name, const wchar_t* suffix, const wchar_t* quantity,
                const wchar_t* unit, uint32_t flags, double value, double lo, double hi) {
    // The common initialiser runs first, so nothing it sets can overwrite the value and limits
    // stored after it.
    DEV_InitParamSuffix(&rec, name, suffix, quantity, unit, flags, DVT_DOUBLE);
    rec.val.d = value;
    rec.min.d = lo;
    rec.max.d = hi;
}

int FillIdentity(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    return VIRT_FillIdentity(dev, "DEMO-DETECTOR", model, second, firmware, serial);
}

int Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return FillIdentity(dev, model, second, firmware, serial);
}

// Names are rebuilt only while dnUse is set. DEMO_Create leaves it at 0, so the signal labels stay
// as they are until dynamic names are switched on.
int Validate(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (dev->params && dev->dnUse) DEMO_NameSignals(dev);
    return 1;
}

// Copies the state into five records under one time stamp and clears their status. Write does not
// touch the records, so an accepted setting shows up in them through this copy. The signal records
// are left out because the generator writes their value and time.
void RefreshRecords(DeviceContext* dev, DemoState* st) {
    const double now = CLK_NowMs();
    auto put = [&](int index, auto value) {
        ParamRecord& r = dev->params[index];
        // The argument's type picks the union member: a double goes to val.d, a uint32_t to val.u.
        // That is why lamp is made a uint32_t below.
        if constexpr (std::is_same_v<decltype(value), double>)
            StoreDouble(r.val.d, value);
        else
            std::atomic_ref<uint32_t>(r.val.u).store(value, std::memory_order_relaxed);
        StoreDouble(r.time, now);
        std::atomic_ref<uint32_t>(r.status).store(0, std::memory_order_relaxed);
    };
    // One lamp word feeds two records: 1 sets DEMO_LAMP and selects Measure, the second choice of
    // DEMO_STATUS, while 0 selects Idle.
    const uint32_t lamp = st->lampOn.load() ? 1u : 0u;
    put(DEMO_LAMP, lamp);
    put(DEMO_RATE, st->rate.load());
    put(DEMO_WAVELENGTH_A, st->wavelength[0].load());
    put(DEMO_WAVELENGTH_B, st->wavelength[1].load());
    put(DEMO_STATUS, lamp);
}

int Read(DeviceContext* dev, int index) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!HasParams(dev)) return ERROR_INVALID_FUNCTION;
    DemoState* st = DEMO_GetState(dev);
    // Only the low 16 bits name the parameter; Write and Action mask the index the same way.
    switch (index & 0xFFFF) {
        case DEMO_RATE:
        case DEMO_LAMP:
        case DEMO_WAVELENGTH_A:
        case DEMO_WAVELENGTH_B:
        case 13:
        case 14:
        case DEMO_STATUS:
            if (st) RefreshRecords(dev, st);
            return 0;
        // Nothing is fetched for a signal: the generator has already stored its latest point, so
        // the answer is just the record's status.
        case DEMO_SIGNAL_A:
        case DEMO_SIGNAL_B:
            return static_cast<int>(
                std::atomic_ref<uint32_t>(dev->params[index & 0xFFFF].status).load(std::memory_order_relaxed));
        case 23:
        case 24: return ERROR_INVALID_PARAMETER;
        default: return ERROR_INVALID_FUNCTION;
    }
}

int Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!HasParams(dev) || !value) return ERROR_INVALID_FUNCTION;
    DemoState* st = DEMO_GetState(dev);
    if (!st) return ERROR_INVALID_FUNCTION;
    switch (index & 0xFFFF) {
        case DEMO_RATE:
            // The range test is negated as a whole so that NaN, which fails both comparisons, is
            // refused too. The bounds themselves are accepted.
            if (!(value->d >= 0.01 && value->d <= 10000.0)) return ERROR_FILE_NOT_FOUND;
            st->rate = value->d;
            return 0;
        // Only the low 16 bits count: 1 switches the lamp on, while 0x10000 switches it off.
        case DEMO_LAMP: st->lampOn = (value->u & 0xFFFF) != 0 ? 1 : 0; return 0;
        case DEMO_WAVELENGTH_A:
        case DEMO_WAVELENGTH_B:
            if (!(value->d >= 200.0 && value->d <= 800.0)) return ERROR_FILE_NOT_FOUND;
            // The two wavelength indices are neighbours, 11 and 12, so the difference is the
            // channel number 0 or 1.
            st->wavelength[(index & 0xFFFF) - DEMO_WAVELENGTH_A] = value->d;
            return 0;
        case 13:
        case 14: return ERROR_INVALID_PARAMETER;
        default: return ERROR_INVALID_FUNCTION;
    }
}

int Autozero(DeviceContext* dev) {
    DemoState* st = DEMO_GetState(dev);
    if (!st) return ERROR_INVALID_HANDLE;
    // With the lamp off DEMO_SignalValue yields noise alone, which is no base for an offset.
    if (!st->lampOn.load()) return ERROR_INVALID_FUNCTION;
    for (int c = 0; c < 2; ++c) st->zero[c] = LoadDouble(dev->params[DEMO_SIGNAL_A + c].val.d);
    return 0;
}

// An index without an action, or a device without an action table, returns 0 like a completed
// action.
int Action(DeviceContext* dev, int index) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!dev->actions || !dev->actionCount) return 0;
    switch (index & 0xFFFF) {
        case 0: return Autozero(dev);
        case 1: return ERROR_FILE_NOT_FOUND;  // "Make a test" has nothing to test
        default: return 0;
    }
}

// The query flag is masked out, so DEVE_SPECTRUM gets the answer 1 with or without it, and other
// codes get 0.
int Event(DeviceContext*, int code, int) { return (code & ~DEVE_QUERY) == DEVE_SPECTRUM ? 1 : 0; }

// Each output pointer may be null if the caller does not want that part. The queue is handed out
// as the record's own pointer, not a copy. The result is an error code from the checks or else the
// record's status.
int GetSignal(DeviceContext* dev, int, uint32_t signal, double* value, double* time, DataQueue** fifo) {
    if (!dev) return ERROR_INVALID_HANDLE;
    signal &= 0xFFFF;
    if (signal > 1) return ERROR_INVALID_PARAMETER;
    if (!HasParams(dev) || !DEMO_GetState(dev)) return ERROR_OUTOFMEMORY;
    ParamRecord& rec = dev->params[DEMO_SIGNAL_A + signal];
    if (value) *value = LoadDouble(rec.val.d);
    if (time) *time = LoadDouble(rec.time);
    if (fifo) *fifo = rec.queue;
    return static_cast<int>(std::atomic_ref<uint32_t>(rec.status).load(std::memory_order_relaxed));
}

// A channel beyond the signal table counts as disabled, and so does each channel while there is no
// table.
bool SignalEnabled(DeviceContext* dev, int c) {
    if (!dev->signals || c >= dev->signalCount) return false;
    return std::atomic_ref<uint32_t>(dev->signals[c].disabled).load(std::memory_order_relaxed) == 0;
}

// Works out from elapsed time how many points are due instead of sleeping once per point. Time
// stamps are computed from last and the period, so a late wake-up delays the delivery of points
// but does not shift their times.
DWORD WINAPI GeneratorThread(LPVOID arg) {
    auto* dev = static_cast<DeviceContext*>(arg);
    DemoState* st = DEMO_GetState(dev);
    if (!st || DRV_StopAsked()) return 0;
    double last = Now();
    while (dev->params && !DRV_StopAsked()) {
        const double now = Now();
        const double rate = st->rate.load();
        // Repeats the bounds of Write so that a rate of zero can't divide: 0.01 Hz gives 100000 ms
        // and 10000 Hz gives 0.1 ms.
        const double period = rate < 0.01 ? 100000.0 : rate > 10000.0 ? 0.1 : 1000.0 / rate;
        // The count is cut to whole periods. At 10 Hz, 250 ms after last, two points are due,
        // stamped last + 100 and last + 200.
        const auto n = static_cast<uint32_t>((now - last) / period);
        if (n > 0) {
            // No points are made while paused, yet last still advances below; otherwise the resume
            // would release a burst covering the whole pause.
            if (st->clockMode.load() != DEMOCLK_PAUSED) {
                for (int c = 0; c < 2; ++c) {
                    // Points of a disabled channel are not made up later, because last advances
                    // for both channels together.
                    if (!SignalEnabled(dev, c)) continue;
                    DataBlock block{};
                    if (DEV_NewDataBlock(n, &block) != 0) continue;  // this pass is lost for the channel
                    for (uint32_t j = 0; j < n; ++j) {
                        const double t = last + (j + 1) * period;
                        block.times[j] = t;
                        block.values[j] = DEMO_SignalValue(st, c, DEMO_RunMinutes(st, t));
                    }
                    // The record takes the batch's newest point before the push, since a block
                    // that was pushed is no longer this thread's to read.
                    ParamRecord& rec = dev->params[DEMO_SIGNAL_A + c];
                    StoreDouble(rec.time, block.times[n - 1]);
                    StoreDouble(rec.val.d, block.values[n - 1]);
                    // The block has one owner at a time: a successful push gives it to the queue,
                    // while with no queue or a failed push it is freed here.
                    DataQueueUse use(&rec);
                    if (!use.queue() || DEV_PushDataBlock(use.queue(), &block) != 0) DEV_FreeDataBlock(&block);
                }
            }
            // Moves on by whole periods and not to now, so the remainder, 50 ms in the case of 250
            // ms at 10 Hz, counts towards the next point and the rate does not drift.
            last += n * period;
        }
        // Points go out in batches at least 60 ms apart; a slow rate is
        // woken when its next point is due rather than in between, and a
        // new rate is taken within 100 ms.
        DRV_WaitStop(std::clamp(std::ceil(last + period - Now()), 60.0, 100.0));
    }
    return 0;
}

// Puts the lamp, the rate and the run clock into a known state and starts the generator last.
// Wavelengths and autozero offsets in DemoState are not reset here, so they carry over from
// before.
int Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, Text(L"Identify device"), progress);
    if (!FillIdentity(dev, nullptr, nullptr, nullptr, nullptr)) return ERROR_FILE_INVALID;
    DemoState* st = DEMO_GetState(dev);
    if (!st) return ERROR_OUTOFMEMORY;
    st->clockMode = DEMOCLK_IDLE;
    st->lampOn = 0;
    st->rate = 10.0;
    DEV_SetProgress(20, Text(L"Setting lamp"), progress);
    st->lampOn = dev->params[DEMO_INITLAMP].val.u != 0 ? 1 : 0;
    DEV_SetProgress(50, Text(L"Setting parameters"), progress);
    const double now = Now();
    // Origin, hold time and pause total must be set before the thread starts, because the
    // generator places its first points by them.
    st->runOrigin = now;
    st->holdTime = now;
    st->pausedTotal = 0.0;
    if (DRV_StreamStart(dev, &st->stream, GeneratorThread)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(100, Text(L"Done"), progress);
    return 0;
}

int Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, Text(L"Deinitiation"), progress);
    DemoState* st = DEMO_GetState(dev);
    // The stop needs the stream kept in DemoState, so without a state there is no generator to
    // reach.
    if (!st) return ERROR_OUTOFMEMORY;
    // A generator that does not end in time stays with the device, which
    // joins it before it is freed; the deinitiation goes on regardless.
    DRV_StreamStop(dev, &st->stream, 3000);
    // Nothing is released at this step: the parameter table and the state block stay with the
    // device, where a generator that outlasted the wait still needs them.
    DEV_SetProgress(50, Text(L"Free memories"), progress);
    DEV_SetProgress(100, Text(L"Done"), progress);
    return 0;
}

#if VELTAR_DRIVER_PAGES
// Positions on the settings-page grid: column | width << 24, row | height << 24.
constexpr uint32_t Cell(uint32_t at, uint32_t span = 1) { return at | span << 24; }
#endif

// A tab parts each description from its placeholder, and the literal's own closing null ends the
// run of strings. The placeholders must match those DEMO_NameSignals passes on.
const wchar_t kPlaceholderHelp[] =
    L"Channel id (e.g. A, B, ...)\t{ch}\0"
    L"Channel wavelength or math function (e.g. 254nm)\t{wl}\0"
    L"-1\0"
    L"Device label\t{dl}\0"
    L"Device serial number\t{sn}\0"
    L"-1\0"
    L"hide menu\0";

}  // namespace

// Must stay below kAbsorbance in this source, since objects of one source are initialised in
// order. Entry 54 is the factor for 254 nm, 537.73.
const double* const DEMO_AbsorbanceTable = kAbsorbance.data();

// Best set before Init: a running generator holds last, and the state holds the run origin, in the
// old clock's time. RefreshRecords stamps its records with CLK_NowMs whichever clock is set.
void DEMO_SetClock(double (*clock)()) { g_clock.store(clock ? clock : CLK_NowMs); }

// Gate to the state for the rest of the driver. It checks type, length and pointer of the hidden
// record, so a device whose table was not built by DEMO_Create yields null instead of a wrong
// cast.
DemoState* DEMO_GetState(DeviceContext* dev) {
    if (!HasParams(dev)) return nullptr;
    ParamRecord& rec = dev->params[DEMO_STATE];
    if (rec.type != DVT_BLOB || rec.val.blob.len < sizeof(DemoState) || !rec.val.blob.data) return nullptr;
    return static_cast<DemoState*>(rec.val.blob.data);
}

int DEMO_Info(DeviceContext*, DeviceInfo* out) {
    if (!out) return 0;
    out->id = L"DEMO-DETECTOR";
    out->version = L"1.0";
    out->title = L"Demo Device";
    out->description = L"Demo detector for similation of detector.";
    out->maker = L"Tavo";
    // The same mask is passed to DRV_SetDevice in DEMO_Create; change both together.
    out->typeMask = DEVT_DETECTOR | DEVT_NOSEARCH | DEVT_VIRTUAL;
    return 1;
}

// All three blocks are allocated before the device gets a pointer to them, so a failed allocation
// frees the earlier ones and leaves no half-built table behind.
int DEMO_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, {.type = COML_USERID, .kinds = COMK_USERID, .timeout = 300, .logStyle = COMLOG_TEXT,
                        .userId = L"#1"});
    DRV_SetDevice(dev, DEVT_DETECTOR | DEVT_NOSEARCH | DEVT_VIRTUAL, 255, 5, 100, 500);
    dev->selfTimed = 1;
    dev->readAllAtOnce = 1;

    // Zeroed memory matters here: the gaps between the used indices are never initialised and stay
    // all zero.
    auto* params = static_cast<ParamRecord*>(std::calloc(DEMO_PARAM_COUNT, sizeof(ParamRecord)));
    if (!params) return ERROR_OUTOFMEMORY;
    void* block = std::calloc(1, sizeof(DemoState));
    if (!block) {
        std::free(params);
        return ERROR_OUTOFMEMORY;
    }
    auto* actions = static_cast<ActionRecord*>(std::calloc(2, sizeof(ActionRecord)));
    if (!actions) {
        std::free(block);
        std::free(params);
        return ERROR_OUTOFMEMORY;
    }
    InitList(params[DEMO_SIMMODE], L"Simulation mode", DPF_RECORDED | DPF_WRITABLE, L"Random peaks\0External data\0",
             2);
    // The limits given here and for the wavelengths are the ones Write enforces on its own; a
    // change to one needs the other.
    InitDouble(params[DEMO_RATE], L"Sample rate", nullptr, L"frequency", L"Hz",
               DPF_RECORDED | DPF_WRITABLE | DPF_INITWRITE | DPF_HASMIN | DPF_HASMAX | DPF_MAKEDECIMALS(2), 10.0,
               0.01, 10000.0);
    DEV_InitParam(&params[DEMO_LAMP], L"Lamp", nullptr, nullptr, DPF_PROGRAM, DVT_BOOL);
    params[DEMO_LAMP].guit = DPK_SWITCH;
    params[DEMO_LAMP].style = DPS_EMPHASIS;
    const uint32_t wlFlags = DPF_RECORDED | DPF_WRITABLE | DPF_PROGRAM | DPF_INITWRITE | DPF_HASMIN | DPF_HASMAX |
                             DPF_MAKEDECIMALS(1);
    InitDouble(params[DEMO_WAVELENGTH_A], L"Wavelength", L" A", L"length", L"nm", wlFlags, 254.0, 200.0, 800.0);
    InitDouble(params[DEMO_WAVELENGTH_B], L"Wavelength", L" B", L"length", L"nm", wlFlags, 280.0, 200.0, 800.0);
    for (int c = 0; c < 2; ++c)
        DEV_InitParamSuffix(&params[DEMO_SIGNAL_A + c], L"Signal", c ? L" B" : L" A", L"absorbance", L"mAU",
                            DPF_FIFO | DPF_SIGNAL | DPF_MAKEDECIMALS(3), DVT_DOUBLE);
    InitList(params[DEMO_STATUS], L"Status", DPF_RECORDED | 0x4u | DPF_INITREAD, L"Idle\0Measure\0Unknown\0", 3);
    params[DEMO_STATUS].guit = DPK_READOUT;
    params[DEMO_STATUS].style = DPS_EMPHASIS;
    InitList(params[DEMO_INITLAMP], L"Initial lamp state", DPF_RECORDED | DPF_WRITABLE | DPF_HASMAX, L"Off\0On\0", 2);
    // Init copies this into the lamp state, so the lamp comes on at initiation unless the setting
    // is changed.
    params[DEMO_INITLAMP].val.u = 1;
    DEV_InitParam(&params[DEMO_STATE], L"t_all", nullptr, nullptr, DPF_INTERNAL, DVT_BLOB);
    // Starts the lifetime of the atomics in the raw block and zeroes them, so the lamp is off and
    // the run clock idle before Init.
    new (block) DemoState{};
    params[DEMO_STATE].val.blob.len = sizeof(DemoState);
    params[DEMO_STATE].val.blob.data = block;
    dev->params = params;
    dev->paramCount = DEMO_PARAM_COUNT;

    DEV_InitAction(&actions[0], L"Make autozero", 0);
    DEV_InitAction(&actions[1], L"Make a test", 0);
    dev->actions = actions;
    dev->actionCount = 2;

    DeviceOps& ops = dev->ops;
    ops.OpInfo = DEMO_Info;
    ops.OpIdentify = Identify;
    ops.OpValidate = Validate;
    ops.OpInit = Init;
    ops.OpDeinit = Deinit;
    ops.OpAction = Action;
    ops.OpRead = Read;
    ops.OpWrite = Write;
    ops.OpEvent = Event;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = DEMO_ParamPageProc;
    ops.OpStartStopPage = DEMO_StartStopPageProc;
    ops.OpPanel = DEMO_PanelProc;
#endif
    ops.OpAutozero = Autozero;
    ops.OpGetSignal = GetSignal;

    dev->dnAvailable = 1;
    dev->dnUse = 0;
    UTL_CopyTextW(dev->dnFormat, DEV_DNFORMAT_LEN, L"Abs {wl}");
    dev->dnHelp = kPlaceholderHelp;
    return 0;
}

// ---- Run clock -------------------------------------------------------------------------------

void DEMO_ClockReady(DeviceContext* dev, double t) {
    if (DemoState* st = DEMO_GetState(dev)) {
        st->runOrigin = t;
        st->holdTime = t;
        st->pausedTotal = 0.0;
        st->clockMode = DEMOCLK_IDLE;
    }
}

// The mode is stored last, so a generator that sees an idle clock turn to running already finds
// the new origin and an empty pause total.
void DEMO_ClockStart(DeviceContext* dev, double t) {
    if (DemoState* st = DEMO_GetState(dev)) {
        st->runOrigin = t;
        st->holdTime = t;
        st->pausedTotal = 0.0;
        st->clockMode = DEMOCLK_RUNNING;
    }
}

// The run time freezes at t, because DEMO_RunMinutes uses holdTime in place of the point's time in
// this mode.
void DEMO_ClockPause(DeviceContext* dev, double t) {
    if (DemoState* st = DEMO_GetState(dev)) {
        st->holdTime = t;
        st->clockMode = DEMOCLK_PAUSED;
    }
}

// Must follow a pause, since it adds the whole span from holdTime to t to the pauses. Start at
// 1000 ms, pause at 61000 and resume at 91000 adds 30000, so a point at 121000 lies at (121000 -
// 1000 - 30000) / 60000 = 1.5 minutes.
void DEMO_ClockResume(DeviceContext* dev, double t) {
    if (DemoState* st = DEMO_GetState(dev)) {
        st->pausedTotal = st->pausedTotal.load() + t - st->holdTime.load();
        st->clockMode = DEMOCLK_RUNNING;
    }
}

// The origin stays, so the idle baseline goes on counting from the run's start; the end time
// itself is not used.
void DEMO_ClockEnd(DeviceContext* dev, double) {
    if (DemoState* st = DEMO_GetState(dev)) st->clockMode = DEMOCLK_IDLE;
}

// Pauses are subtracted while running or paused. Idle time ignores them, and there it only sets
// the phase of the baseline.
double DEMO_RunMinutes(const DemoState* st, double t) {
    if (!st) return 0.0;
    switch (st->clockMode.load()) {
        case DEMOCLK_RUNNING: return (t - st->runOrigin.load() - st->pausedTotal.load()) / 60000.0;
        case DEMOCLK_PAUSED: return (st->holdTime.load() - st->runOrigin.load() - st->pausedTotal.load()) / 60000.0;
        default: return (t - st->runOrigin.load()) / 60000.0;
    }
}

// Adds up the Gaussians whose window holds x, both ends included, and stops at the row with sigma
// 0, which must stay last. At 5.1 minutes the peaks at 5.0 and 5.2 are each two sigmas away,
// giving (0.3 + 0.4) * exp(-2), about 0.095.
double DEMO_PeakSum(double x) {
    double sum = 0.0;
    for (const DemoPeak* p = DEMO_PeakTable; p->sigma > 0; ++p)
        if (p->start <= x && x <= p->end) {
            const double d = x - p->centre;
            sum += p->height * std::exp(-d * d / (2 * p->sigma * p->sigma));
        }
    return sum;
}

double DEMO_LampFactor(double wavelength) {
    // Rounds to the nearest whole nanometre: 254.4 takes the factor of 254, while 254.5 takes that
    // of 255. Beyond the table the end values hold, 0 above 800 nm and 989.57 below 200 nm.
    long n = static_cast<long>(wavelength + 0.5);
    if (n > 800) n = 800;
    if (n < 200) return 989.57;
    return kAbsorbance[static_cast<size_t>(n - 200)];
}

// A lit lamp gives a slow baseline sine while idle and the peak program otherwise, both less the
// autozero offset. At 254 nm and 3.0 minutes the peak of height 1.0 gives about 537.73 mAU.
// Without a lamp, a state or a valid channel only the noise remains.
double DEMO_SignalValue(const DemoState* st, int c, double x) {
    double base = 0.0;
    if (st && c >= 0 && c <= 1 && st->lampOn.load()) {
        if (st->clockMode.load() == DEMOCLK_IDLE)
            base = 0.003 * std::sin(std::numbers::pi * x) - st->zero[c].load();
        else
            base = DEMO_LampFactor(st->wavelength[c].load()) * DEMO_PeakSum(x) - st->zero[c].load();
    }
    // The remainder runs from 0 to 10, so the noise takes eleven steps from -0.005 to +0.005 mAU.
    const int r = std::rand();
    return base + 0.001 * ((r % 11) - 5);
}

// ---- Dynamic signal names ----------------------------------------------------------------------

int DEMO_NamePart(DeviceContext* dev, int signal, int placeholder, wchar_t* buffer, int length) {
    if (signal > 1 || signal < 0 || !buffer || length <= 0) return 0;
    wchar_t text[64] = L"";
    switch (placeholder) {
        case 0: text[0] = signal ? L'B' : L'A'; break;
        case 1:
            if (HasParams(dev))
                PLT_swprintf(text, 64, L"%.0lfnm", dev->params[DEMO_WAVELENGTH_A + signal].val.d);
            break;
        case 2: UTL_CopyTextW(text, 64, *DEV_GetLabel(dev) ? DEV_GetLabel(dev) : DEV_GetModel(dev)); break;
        case 3: UTL_CopyTextW(text, 64, *DEV_GetSerial(dev) ? DEV_GetSerial(dev) : L"<sn>"); break;
        default: break;
    }
    // The copy is bounded by the caller's length, which may be shorter than the 64 characters of
    // text.
    UTL_CopyTextW(buffer, static_cast<size_t>(length), text);
    return 1;
}

int DEMO_NameSignals(DeviceContext* dev) {
    if (!HasParams(dev)) return 0;
    // The position in this list is the number DEMO_NamePart switches on, so the order is fixed;
    // the null ends the list.
    static const wchar_t* const kPlaceholders[] = {L"{ch}", L"{wl}", L"{dl}", L"{sn}", nullptr};
    // An empty format falls back to the default of DEMO_Create, which names the channels Abs 254nm
    // and Abs 280nm at the initial wavelengths.
    const wchar_t* format = dev->dnFormat[0] ? dev->dnFormat : L"Abs {wl}";
    for (int s = 0; s < 2; ++s) {
        wchar_t name[64];
        auto part = [](DeviceContext* d, int signal, int placeholder, wchar_t* b, int n) {
            return DEMO_NamePart(d, signal, placeholder, b, n);
        };
        // A failed expansion leaves the signal's present label in place.
        if (DEV_ExpandSignalName(dev, s, format, kPlaceholders, part, name, 64)) DEV_SetSignalLabel(dev, s, name);
    }
    return 1;
}

// ---- Settings pages and on-line panel --------------------------------------------------------
#if VELTAR_DRIVER_PAGES

INT_PTR DEMO_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    // The device arrives with WM_INITDIALOG and is kept with the window; later messages look it up
    // there.
    DeviceContext* dev = message == WM_INITDIALOG ? VIRT_KeepDevice(page, lParam) : VIRT_WindowDevice(page);
    if (message == WM_INITDIALOG && dev) {
        DUI_CreateGroupBox(page, Text(L"Parameters"), 0, 0, 1, 4, 4000);
        // Order of the rows on the page; their number must match the height of 4 given to the
        // group box.
        const int rows[] = {DEMO_SIMMODE, DEMO_RATE, DEMO_WAVELENGTH_A, DEMO_WAVELENGTH_B};
        for (uint32_t r = 0; r < std::size(rows); ++r)
            DUI_CreateParamControl(page, rows[r], dev, 0, nullptr, Cell(0), Cell(r));
        // Scaling comes after the controls exist, since it works on the children already created.
        UTL_ScaleChildrenToDpi(page);
    }
    if (message == DUIM_SETUPLEVEL) return TRUE;
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR DEMO_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = message == WM_INITDIALOG ? VIRT_KeepDevice(page, lParam) : VIRT_WindowDevice(page);
    if (message == WM_INITDIALOG && dev && dev->params) {
        DUI_CreateGroupBox(page, Text(L"Start-up parameters"), 0, 0, 1, 1, 4000);
        DUI_CreateParamControl(page, DEMO_INITLAMP, dev, 0, nullptr, Cell(0), Cell(0));
        DUI_CreateGroupBox(page, Text(L"Stop parameters"), 1, 0, 1, 1, 4025);
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

// Forwards run events to the run clock and refreshes the controls. Cases that break still go on to
// DUI_PanelProc, so the common panel handling sees them as well.
INT_PTR DEMO_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = message == WM_INITDIALOG ? VIRT_KeepDevice(panel, lParam) : VIRT_WindowDevice(panel);
    switch (message) {
        case WM_INITDIALOG:
            if (dev && dev->params) {
                DUI_CreatePanelGroup(panel, 4000, Text(L"Adjustable parameters"), 0, 4);
                const int left[] = {DEMO_LAMP, DEMO_RATE, DEMO_WAVELENGTH_A, DEMO_WAVELENGTH_B};
                for (uint32_t r = 0; r < std::size(left); ++r) DUI_CreatePanelControl(panel, left[r], dev, r);
                DUI_CreateOperationBox(panel, dev, 6);
                DUI_CreatePanelGroup(panel, 4001, Text(L"Status parameters"), DUI_PANEL_RIGHT, 4);
                DUI_CreatePanelControl(panel, DEMO_STATUS, dev, DUI_PANEL_RIGHT | 0);
                DUI_CreatePanelControl(panel, DEMO_SIGNAL_A, dev, DUI_PANEL_RIGHT | 2);
                DUI_CreatePanelControl(panel, DEMO_SIGNAL_B, dev, DUI_PANEL_RIGHT | 3);
            }
            break;
        case WM_TIMER:
            // A panel nobody sees (the on-line window hidden, or another
            // device's tab in front) is not refreshed; the first tick after
            // it is shown brings it up to date, as each tick does.
            if (dev && dev->params && IsWindowVisible(panel)) {
                // The status update stands for the settings too, because the DUIM_UPDATECONTROL
                // case below spreads it; the two signals pass through to DUI_PanelProc.
                for (int index : {DEMO_SIGNAL_A, DEMO_SIGNAL_B, DEMO_STATUS})
                    SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(index),
                                 static_cast<LPARAM>(dev->params[index].status));
            }
            break;
        case DUIM_UPDATECONTROL:
            // One update of the status control redraws the settings as well, matching
            // RefreshRecords, which renews those five records together.
            if (dev && dev->params && wParam == DEMO_STATUS) {
                for (int index : {DEMO_STATUS, DEMO_LAMP, DEMO_RATE, DEMO_WAVELENGTH_A, DEMO_WAVELENGTH_B})
                    DUI_UpdatePanelControl(panel, index, dev, static_cast<uint32_t>(lParam));
                return TRUE;
            }
            break;
        // Run events may come without a device or a state; the clock functions then do nothing.
        case OCM_READY: DEMO_ClockReady(dev, GUI_GetDoubleParam(lParam)); break;
        case OCM_RUNSTARTED: DEMO_ClockStart(dev, GUI_GetDoubleParam(lParam)); break;
        case OCM_PAUSED: DEMO_ClockPause(dev, GUI_GetDoubleParam(lParam)); break;
        case OCM_RESUMED: DEMO_ClockResume(dev, GUI_GetDoubleParam(lParam)); break;
        case OCM_RUNENDED: DEMO_ClockEnd(dev, GUI_GetDoubleParam(lParam)); break;
        case WM_CLOSE: return TRUE;
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}
#endif  // VELTAR_DRIVER_PAGES
