/*
 * Implements a virtual detector whose operations write a line to the log of the bound Probe and
 * answer with values the test set there beforehand. Build fills the tables and operations, the
 * create functions vary the result, and Make binds the Probe once the device exists. Init and Park
 * share one gate: the job sets parked and sleeps on the Probe's condition variable until Release
 * lets it go on. Log and gate are shared between threads under the Probe's mutex. The station
 * window at the end keeps copies of the messages it is sent.
 */
#include "testdrivers/probe_driver.h"

#include <thread>

#include "devices/device_signals.h"
#include "devices/device_timers.h"
#include "devices/driver_registry.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#include "testdrivers/driver_tables.h"

namespace probe {

namespace {

// Gives null for a null device or while no probe is bound, so callers test the result before they
// use it.
Probe* Of(DeviceContext* dev) { return dev ? DEV_DriverState<State>(dev)->probe : nullptr; }

void Note(DeviceContext* dev, const std::string& line) {
    if (Probe* p = Of(dev)) p->Record(line);
}

// The member pointer selects which of the three result maps to search. An index without an entry
// answers 0. The lookup uses find, which inserts nothing, and takes no lock, so the maps must be
// filled before the worker runs.
int Answer(DeviceContext* dev, const std::map<int, int> Probe::*table, int index) {
    Probe* p = Of(dev);
    if (!p) return 0;
    const auto& t = p->*table;
    auto it = t.find(index);
    return it == t.end() ? 0 : it->second;
}

// Reads the union member that the record's declared type selects, so a write of 254 to kWlA is
// logged as "write 1 254". Types other than double and text are printed as unsigned, which fits
// the uint records in this table.
std::string ValueText(DeviceContext* dev, int index, const ParamValue* v) {
    if (!v || index < 0 || index >= dev->paramCount) return "?";
    switch (dev->params[index].type) {
    case DVT_DOUBLE:
        return PLT_FormatA("%g", v->d);
    case DVT_TEXT:
        return v->blob.data ? PLT_WideToUtf8(static_cast<const wchar_t*>(v->blob.data)) : std::string("(null)");
    default:
        return PLT_FormatA("%u", v->u);
    }
}

int Info(DeviceContext*, DeviceInfo* out) {
    return testkit::FillInfo(out, L"PROBE", L"Probe", L"1.0", DEVT_DETECTOR | DEVT_VIRTUAL, L"Probe", L"", L"Veltar");
}

int Open(DeviceContext* dev) {
    Note(dev, "open");
    Probe* p = Of(dev);
    return p ? p->openResult.load() : 0;
}
int Close(DeviceContext* dev) {
    Note(dev, "close");
    return 0;
}
// Answers 1 without a probe, where the other operations answer 0, and leaves the four text buffers
// untouched.
int Identify(DeviceContext* dev, wchar_t*, wchar_t*, wchar_t*, wchar_t*) {
    Note(dev, "identify");
    Probe* p = Of(dev);
    return p ? p->identify.load() : 1;
}

// Passes up to two optional waits, first the gate and then the wait for a cancel, before it
// answers initResult. Both give up after 30 seconds, so a test that forgets to release or cancel
// does not hang the worker for good.
int Init(DeviceContext* dev, DeviceProgress* progress) {
    Note(dev, "init");
    Probe* p = Of(dev);
    DEV_SetProgress(10, L"Identify device", progress);
    if (p && p->initGate.load()) {
        std::unique_lock<std::mutex> lock(p->m);
        // Set and announced under the lock, so WaitParked cannot miss it; the wait below then
        // gives up the mutex, which Release needs.
        p->parked = true;
        p->cv.notify_all();
        p->cv.wait_for(lock, std::chrono::seconds(30), [&] { return p->released; });
        // Both flags are cleared so that the gate can hold the next job again.
        p->released = false;
        p->parked = false;
    }
    if (p && p->initWaitsForCancel.load()) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Polls every 2 ms, since a cancel only changes the progress state and does not signal cv.
        while (DEV_ProgressGoesOn(progress) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    DEV_SetProgress(100, L"Done", progress);
    return p ? p->initResult.load() : 0;
}

int Deinit(DeviceContext* dev, DeviceProgress*) {
    Note(dev, "deinit");
    if (Probe* p = Of(dev)) ++p->deinitCount;
    return 0;
}

// Build does not install this operation; only CreateWithPrepare does.
int Prepare(DeviceContext* dev, DeviceProgress*) {
    Note(dev, "prepare");
    return 5;
}

int Read(DeviceContext* dev, int index) {
    Note(dev, PLT_FormatA("read %d", index));
    return Answer(dev, &Probe::readResults, index);
}

int Write(DeviceContext* dev, int index, const ParamValue* value) {
    Note(dev, PLT_FormatA("write %d %s", index, ValueText(dev, index, value).c_str()));
    return Answer(dev, &Probe::writeResults, index);
}

// The hook runs after the line is logged and without m held by this function, so it may itself use
// the probe's locking methods.
int Preset(DeviceContext* dev, int index, const ParamValue* value) {
    Note(dev, PLT_FormatA("preset %d %s", index, ValueText(dev, index, value).c_str()));
    Probe* p = Of(dev);
    if (p && p->onPreset) p->onPreset(index);
    return 0;
}

int Action(DeviceContext* dev, int index) {
    Note(dev, PLT_FormatA("action %d", index));
    return Answer(dev, &Probe::actionResults, index);
}

int Autozero(DeviceContext* dev) {
    Note(dev, "autozero");
    return 0;
}
int CriticalStop(DeviceContext* dev, uint32_t data) {
    Note(dev, PLT_FormatA("critstop %u", data));
    return 0;
}
int Pause(DeviceContext* dev, uint32_t data) {
    Note(dev, PLT_FormatA("pause %u", data));
    return 0;
}

// A query is answered without a log line; a real event is logged with the query flag stripped.
// With events at 5 (kEvSpectrum and kEvStopPause), DEVE_LAMPS gives 5 & 2, so 0, and
// DEVE_STOPPAUSE gives 5 & 4, so 1. An unknown code leaves bit at 0 and answers 0.
int Event(DeviceContext* dev, int code, int arg) {
    Probe* p = Of(dev);
    const int events = p ? p->events.load() : 0;
    const int base = code & ~DEVE_QUERY;
    int bit = 0;
    if (base == DEVE_SPECTRUM) bit = kEvSpectrum;
    if (base == DEVE_LAMPS) bit = kEvLamps;
    if (base == DEVE_STOPPAUSE) bit = kEvStopPause;
    if (code & DEVE_QUERY) return (events & bit) ? 1 : 0;
    Note(dev, PLT_FormatA("event %d %d", base, arg));
    return (events & bit) ? 1 : 0;
}

// The default noValueSignal of -1 matches none of the table's indexes. When a signal does match,
// value and fifo stay unwritten; otherwise the answer is a fixed 1.25 and no queue.
int GetSignal(DeviceContext* dev, int mode, uint32_t index, double* value, double*, DataQueue** fifo) {
    Note(dev, PLT_FormatA("getsignal %d %u", mode, index));
    Probe* p = Of(dev);
    if (p && static_cast<int>(index) == p->noValueSignal.load()) return DEV_NOVALUE;
    if (value) *value = 1.25;
    if (fifo) *fifo = nullptr;
    return 0;
}

// This and the other Fc and As operations only log their call and answer 0; the info structures
// are left as the caller passed them.
int FcInfo(DeviceContext* dev, FractionCollectorInfo*) {
    Note(dev, "fcinfo");
    return 0;
}
int FcStart(DeviceContext* dev, uint32_t data) {
    Note(dev, PLT_FormatA("fcstart %u", data));
    return 0;
}
int FcCollect(DeviceContext* dev, uint32_t data) {
    Note(dev, PLT_FormatA("fccollect %u", data));
    return 0;
}
int FcNext(DeviceContext* dev) {
    Note(dev, "fcnext");
    return 0;
}
int FcStop(DeviceContext* dev) {
    Note(dev, "fcstop");
    return 0;
}
int AsInfo(DeviceContext* dev, void*) {
    Note(dev, "asinfo");
    return 0;
}
int AsInject(DeviceContext* dev, uint32_t vial) {
    Note(dev, PLT_FormatA("asinject %u", vial));
    return 0;
}
int AsStop(DeviceContext* dev) {
    Note(dev, "asstop");
    return 0;
}

// Shared by all the create functions. An early error return frees nothing, because the tables
// already belong to the device. Fields not set here, such as the value of kStatus, stay zero from
// the allocation.
int Build(DeviceContext* dev, bool spread) {
    if (!dev) return ERROR_INVALID_HANDLE;
    dev->typeMask = DEVT_DETECTOR;
    dev->minInterval = 10;
    dev->interval = 20;
    dev->interval2 = 100;
    ParamRecord* p = testkit::NewParams(dev, kParamCount);
    if (!p) return ERROR_OUTOFMEMORY;
    DEV_InitParam(&p[kRate], L"Rate", L"", L"Hz", DPF_ADJUSTABLE | DPF_INITWRITE, DVT_UINT);
    p[kRate].val.u = 10;
    DEV_InitParamSuffix(&p[kWlA], L"Wavelength", L" A", L"", L"nm", DPF_ADJUSTABLE | DPF_INITWRITE, DVT_DOUBLE);
    p[kWlA].val.d = 254;
    p[kWlA].group = 5;
    DEV_InitParamSuffix(&p[kWlB], L"Wavelength", L" B", L"", L"nm", DPF_ADJUSTABLE | DPF_INITWRITE, DVT_DOUBLE);
    p[kWlB].val.d = 280;
    // In the standard layout group 5 is the neighbours kWlA and kWlB. In the spread layout it is
    // kWlA and kNote, with records of other groups between them and a text next to a double.
    p[kWlB].group = spread ? 0 : 5;
    DEV_InitParam(&p[kMode], L"Mode", L"", L"", DPF_ADJUSTABLE, DVT_UINT);
    p[kMode].val.u = 2;
    p[kMode].group = 7;
    DEV_InitParam(&p[kStatus], L"Status", L"", L"", DPF_RECORDED | DPF_INITREAD, DVT_UINT);
    DEV_InitParamSuffix(&p[kSigA], L"Signal", L" A", L"absorbance", L"AU", DPF_RECORDED | DPF_SIGNAL | DPF_FIFO,
                        DVT_DOUBLE);
    DEV_InitParamSuffix(&p[kSigB], L"Signal", L" B", L"absorbance", L"AU", DPF_RECORDED | DPF_SIGNAL, DVT_DOUBLE);
    DEV_InitParamSuffix(&p[kSigC], L"Signal", L" C", L"absorbance", L"AU", DPF_RECORDED | DPF_SIGNAL, DVT_DOUBLE);
    DEV_InitParam(&p[kNote], L"Note", L"", L"", DPF_ADJUSTABLE | DPF_INITWRITE, DVT_TEXT);
    // The text must come from the C heap, because it is freed together with the record.
    p[kNote].val.blob.data = testkit::NewText(L"abc", &p[kNote].val.blob.len);
    if (!p[kNote].val.blob.data) return ERROR_OUTOFMEMORY;
    p[kNote].group = spread ? 5 : 0;
    DEV_InitParam(&p[kQuiet], L"Quiet", L"", L"", DPF_RECORDED | DPF_INITREAD | DPF_NOREPORT, DVT_UINT);

    ActionRecord* a = testkit::NewActions(dev, kActionCount);
    if (!a) return ERROR_OUTOFMEMORY;
    DEV_InitAction(&a[0], L"Zero", DAF_PREPARE);
    DEV_InitActionSuffix(&a[1], L"Lamp test", L" 1", DAF_READALL);
    DEV_InitAction(&a[2], L"Purge", 0);
    DEV_InitAction(&a[3], L"Home", DAF_PREPARE);

    // Reached only after all allocations succeeded, so a failed build installs no operations.
    DeviceOps& o = dev->ops;
    o.OpInfo = Info;
    o.OpOpen = Open;
    o.OpClose = Close;
    o.OpIdentify = Identify;
    o.OpInit = Init;
    o.OpDeinit = Deinit;
    o.OpRead = Read;
    o.OpWrite = Write;
    o.OpPreset = Preset;
    o.OpAction = Action;
    o.OpAutozero = Autozero;
    o.OpCriticalStop = CriticalStop;
    o.OpPause = Pause;
    o.OpEvent = Event;
    o.OpGetSignal = GetSignal;
    o.OpFcInfo = FcInfo;
    o.OpFcStart = FcStart;
    o.OpFcCollect = FcCollect;
    o.OpFcNext = FcNext;
    o.OpFcStop = FcStop;
    o.OpAsInfo = AsInfo;
    o.OpAsInject = AsInject;
    o.OpAsStop = AsStop;
    return 0;
}

}  // namespace

// ---- Probe ---------------------------------------------------------------------------------------

int Probe::Count(const std::string& prefix) {
    // The worker may be adding lines meanwhile, hence the lock. The match is purely textual: the
    // prefix "write 1 25" also counts "write 1 254".
    std::lock_guard<std::mutex> lock(m);
    int n = 0;
    for (const std::string& l : log)
        if (l.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
}

// The predicate runs with m held, so it must read the fields directly: calling Count there would
// lock the same mutex twice. After the time-out the result is whatever the predicate gives then.
bool Probe::WaitFor(const std::function<bool()>& pred, int seconds) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(seconds), pred);
}

bool Probe::WaitParked() {
    return WaitFor([&] { return parked; });
}

// The flag stays set until a job consumes it, so a release that comes before the job has parked
// lets that job straight through. Two releases in a row still free only one job.
void Probe::Release() {
    std::lock_guard<std::mutex> lock(m);
    released = true;
    cv.notify_all();
}

// Uses the same flags as the gate in Init, so only one of them should be waiting at a time. While
// it waits, a test can post further jobs that queue up behind it.
int Park(DeviceContext* dev) {
    Probe* p = Of(dev);
    if (!p) return 0;
    std::unique_lock<std::mutex> lock(p->m);
    p->parked = true;
    p->cv.notify_all();
    p->cv.wait_for(lock, std::chrono::seconds(30), [&] { return p->released; });
    p->released = false;
    p->parked = false;
    return 0;
}

int Marker(DeviceContext* dev) {
    Note(dev, "marker");
    return 77;
}

int Create(DeviceContext* dev, int) { return Build(dev, false); }
int CreateSpread(DeviceContext* dev, int) { return Build(dev, true); }
int CreateWithPrepare(DeviceContext* dev, int) {
    const int err = Build(dev, false);
    // The operations are changed only after a successful build; the error code is passed on
    // unchanged.
    if (!err) dev->ops.OpPrepare = Prepare;
    return err;
}
int CreateNoGetSignal(DeviceContext* dev, int) {
    const int err = Build(dev, false);
    if (!err) dev->ops.OpGetSignal = nullptr;
    return err;
}
int CreateNoInit(DeviceContext* dev, int) {
    const int err = Build(dev, false);
    if (!err) {
        dev->ops.OpInit = nullptr;
        dev->ops.OpDeinit = nullptr;
    }
    return err;
}

// The order matters, since deinitialising needs the device that DEV_Free destroys. Operations run
// on the way still write to the Probe, so it must outlive the DevicePtr.
void DeviceFree::operator()(DeviceContext* d) const {
    DEV_Deinit(d, nullptr);
    DEV_Free(d);
}

// The probe is bound after DEV_Create returns, so nothing that runs during creation is logged. A
// failed creation gives an empty pointer.
DevicePtr Make(Probe& probe, DriverCreateFn create) {
    DeviceContext* dev = DEV_Create(create);
    if (dev) DEV_DriverState<State>(dev)->probe = &probe;
    return DevicePtr(dev);
}

// ---- Station window ----------------------------------------------------------------------------------

namespace {
// Names the messages whose lParam points to a heap double that the receiver has to take over.
bool CarriesTime(UINT msg) {
    return msg == APPM_EXTSTART || msg == APPM_EXTSTOP || msg == APPM_EXTMARK || msg == APPM_PAUSEREQ ||
           msg == APPM_RESUMEREQ;
}
}  // namespace

StationWindow::StationWindow()
    : window_([this](UINT msg, WPARAM wParam, LPARAM lParam) { return Receive(msg, wParam, lParam); }) {}

// Whatever is still on its way when the window goes is served (and its
// doubles freed) by the closing pump of window_.
std::optional<LRESULT> StationWindow::Receive(UINT msg, WPARAM wParam, LPARAM lParam) {
    // Messages below WM_USER are the system's own; they are not recorded, and the empty result
    // says they were not handled here.
    if (msg < WM_USER) return std::nullopt;
    Received r{};
    r.msg = msg;
    r.wParam = wParam;
    r.lParam = lParam;
    r.thread = GetCurrentThreadId();
    // Taking the time frees the double, so it must happen once per message, and the recorded
    // lParam must not be followed afterwards.
    if (CarriesTime(msg)) r.time = DEV_TakeEventTime(reinterpret_cast<double*>(lParam));
    if (msg == APPM_EXTMARK && wParam) r.label = reinterpret_cast<const wchar_t*>(wParam);
    LRESULT answer = 0;
    if (msg == APPM_DEVICEERROR && lParam) {
        r.report = *reinterpret_cast<const DeviceErrorReport*>(lParam);
        // The text is copied and the pointer cleared, because the sender's memory need not last
        // beyond the call.
        if (r.report.text) r.reportText = r.report.text;
        r.report.text = nullptr;
        answer = errorAnswer;
    }
    // Growing the vector can move its entries, so references into received do not survive further
    // pumping.
    received.push_back(r);
    return answer;
}

bool StationWindow::PumpUntil(const std::function<bool()>& pred, int timeoutMs) {
    return testkit::MessageWindow::PumpUntil(pred, timeoutMs);
}

void StationWindow::PumpFor(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The predicate ends the wait and the longer time-out is only a backstop: for 50 ms it turns
    // true at 50, while the limit lies at 1050.
    PumpUntil([&] { return std::chrono::steady_clock::now() >= end; }, ms + 1000);
}

// Returns copies in order of arrival, which stay valid while more messages come in.
std::vector<Received> StationWindow::Of(UINT msg) const {
    std::vector<Received> out;
    for (const Received& r : received)
        if (r.msg == msg) out.push_back(r);
    return out;
}

}  // namespace probe
