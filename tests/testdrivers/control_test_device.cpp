/*
 * Builds fake control devices and a message-collecting window, so tests can check which driver
 * calls and messages occurred, and in what order. A pump turns each write, preset, read and action
 * into a short line in the Recorder its state points at, while validation stores the three
 * concentrations there instead. Detectors share the pump's trivial open and close but have no such
 * operations and get no log. The create callbacks fill a device's operation table and parameters,
 * and the Make functions run them through DEV_Create. The window keeps the messages it takes in a
 * list that tests wait on and count.
 */
#include "testdrivers/control_test_device.h"

#include "devices/device_params.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#include "testdrivers/driver_tables.h"

namespace ctltest {

namespace {

// Only pumps record, so the log a device points at is a Recorder's.
Recorder* Of(DeviceContext* dev) { return static_cast<Recorder*>(testkit::LogOf(dev)); }

// Without a Recorder the line is dropped, and the calling operation still succeeds.
void Note(DeviceContext* dev, const std::string& line) {
    if (Recorder* r = Of(dev)) r->Record(line);
}

// Picks the union member by the parameter's type. Text and blob values also take the default
// branch, so their log lines show a number, not their contents.
std::string ValueText(const ParamRecord& p, const ParamValue* v) {
    switch (p.type) {
        case DVT_DOUBLE: return PLT_FormatA("%g", v->d);
        case DVT_INT: return PLT_FormatA("%d", v->i);
        case DVT_UINT64: return PLT_FormatA("%I64u", v->u64);
        default: return PLT_FormatA("%u", v->u);
    }
}

int Info(DeviceContext*, DeviceInfo* out) {
    return testkit::FillInfo(out, L"TCTLPUMP", L"Test control pump", L"1.0", DEVT_PUMP | DEVT_VIRTUAL | DEVT_NOSEARCH);
}
int InfoDetector(DeviceContext*, DeviceInfo* out) {
    return testkit::FillInfo(out, L"TCTLDET", L"Test control detector", L"1.0",
                             DEVT_DETECTOR | DEVT_VIRTUAL | DEVT_NOSEARCH);
}
int Open(DeviceContext*) { return 0; }
int Close(DeviceContext*) { return 0; }

// A call with a bad index or no value returns 1 and leaves no line. Writing 2.5 to a double at
// index 3 logs "w 3 2.5".
int Write(DeviceContext* dev, int index, const ParamValue* v) {
    if (index < 0 || index >= dev->paramCount || !v) return 1;
    ParamRecord& p = dev->params[index];
    Note(dev, PLT_FormatA("w %d %s", index, ValueText(p, v).c_str()));
    if (p.type != DVT_TEXT && p.type != DVT_BLOB) DEV_SetParamValue(dev, index, v);
    return 0;
}
int Preset(DeviceContext* dev, int index, const ParamValue* v) {
    if (index < 0 || index >= dev->paramCount || !v) return 1;
    ParamRecord& p = dev->params[index];
    Note(dev, PLT_FormatA("p %d %s", index, ValueText(p, v).c_str()));
    Recorder* r = Of(dev);
    // The line is logged either way; this switch only decides whether the preset also shows up as
    // the current value.
    if (r && r->presetUpdatesValue && p.type != DVT_TEXT) p.val = *v;
    return 0;
}
int Read(DeviceContext* dev, int index) {
    Note(dev, PLT_FormatA("r %d", index));
    return 0;
}
int Action(DeviceContext* dev, int index) {
    Note(dev, PLT_FormatA("a %d", index));
    return 0;
}
// Returns 1 with or without a Recorder. The lock guards the list against a test reading it from
// another thread.
int Validate(DeviceContext* dev, int) {
    Recorder* r = Of(dev);
    if (!r) return 1;
    std::lock_guard<std::mutex> lock(r->m);
    r->validated.push_back({dev->params[kConcA].val.d, dev->params[kConcB].val.d, dev->params[kConcC].val.d});
    return 1;
}
// Fills the double members of the limits, so it suits DVT_DOUBLE parameters only.
void Limits(ParamRecord& p, double lo, double hi) {
    p.flags |= DPF_HASMIN | DPF_HASMAX;
    p.min.d = lo;
    p.max.d = hi;
}

int CreatePump(DeviceContext* dev, int) {
    dev->ops.OpInfo = Info;
    dev->ops.OpOpen = Open;
    dev->ops.OpClose = Close;
    dev->ops.OpWrite = Write;
    dev->ops.OpPreset = Preset;
    dev->ops.OpRead = Read;
    dev->ops.OpAction = Action;
    dev->ops.OpValidate = Validate;
    ParamRecord* p = testkit::NewParams(dev, kParamCount);
    ActionRecord* a = testkit::NewActions(dev, kActionCount);
    if (!p || !a) return ERROR_OUTOFMEMORY;
    const uint32_t prog = DPF_ADJUSTABLE | DPF_PROGRAM;
    DEV_InitParam(&p[kFlow], L"Flow", L"flow", L"ml/min", prog | DPF_SIGNAL, DVT_DOUBLE);
    Limits(p[kFlow], 0, 10);
    DEV_InitParam(&p[kValve], L"Valve", nullptr, nullptr, prog, DVT_UINT);
    DEV_InitParam(&p[kConcA], L"%A", L"concentration", L"%", prog, DVT_DOUBLE);
    DEV_InitParam(&p[kConcB], L"%B", L"concentration", L"%", prog, DVT_DOUBLE);
    DEV_InitParam(&p[kConcC], L"%C", L"concentration", L"%", prog, DVT_DOUBLE);
    for (int k : {kConcA, kConcB, kConcC}) {
        p[k].group = 5;
        Limits(p[k], 0, 100);
    }
    DEV_InitParam(&p[kMode], L"Mode", nullptr, nullptr, prog, DVT_INT);
    p[kMode].group = 7;
    DEV_InitParam(&p[kLocked], L"Locked", nullptr, nullptr, prog | DPF_NOWRITEJOB, DVT_DOUBLE);
    DEV_InitParam(&p[kName], L"Name", nullptr, nullptr, prog, DVT_TEXT);
    DEV_InitParam(&p[kBig], L"Big", nullptr, nullptr, prog, DVT_UINT64);
    // Same name and unit as kFlow, but without DPF_PROGRAM, DPF_SIGNAL or limits, so a name alone
    // does not tell the two apart.
    DEV_InitParam(&p[kSpareFlow], L"Flow", L"flow", L"ml/min", DPF_ADJUSTABLE, DVT_DOUBLE);
    DEV_InitAction(&a[0], L"Purge", 0);
    DEV_InitAction(&a[1], L"Home", 0);
    DEV_InitAction(&a[2], L"Reset", 0);
    return 0;
}

// Zero or fewer signals gives a valid detector with no parameters. Otherwise all signals are named
// alike and differ by index only.
int CreateDetectorN(DeviceContext* dev, int signals) {
    dev->ops.OpInfo = InfoDetector;
    dev->ops.OpOpen = Open;
    dev->ops.OpClose = Close;
    if (signals <= 0) return 0;
    ParamRecord* p = testkit::NewParams(dev, static_cast<uint16_t>(signals));
    if (!p) return ERROR_OUTOFMEMORY;
    for (int i = 0; i < signals; ++i)
        DEV_InitParam(&p[i], L"Absorbance", L"absorbance", L"AU", DPF_RECORDED | DPF_SIGNAL, DVT_DOUBLE);
    return 0;
}

// Carries the signal count into CreateDetector, whose own int argument is ignored. Being per
// thread, it must be set on the thread that creates the device.
thread_local int g_signals = 0;
int CreateDetector(DeviceContext* dev, int) { return CreateDetectorN(dev, g_signals); }

}  // namespace

const DriverRegistryEntry kRegistry[] = {
    {Info, CreatePump},
    {nullptr, nullptr},
};

// The log is attached before opening, so operations run during the open are recorded too. The
// device keeps a pointer to r, which must outlive it. With open set, a failed open or a missing
// queue frees the device and returns null.
DeviceContext* MakePump(Recorder& r, const wchar_t* label, bool open, int32_t controlMs) {
    DeviceContext* dev = DEV_Create(CreatePump);
    if (!dev) return nullptr;
    DEV_DriverState<testkit::RecordingState>(dev)->log = &r;
    DEV_SetLabel(dev, label);
    dev->interval2 = controlMs;
    if (open && (DEV_Open(dev) != 0 || !dev->queue)) {
        DEV_Free(dev);
        return nullptr;
    }
    return dev;
}

DeviceContext* MakeDetector(int signals) {
    g_signals = signals;
    return DEV_Create(CreateDetector);
}

Window::Window()
    : window_([this](UINT msg, WPARAM wParam, LPARAM lParam) { return Receive(msg, wParam, lParam); }) {}

// Messages below WM_USER other than WM_COMMAND are declined with nullopt and not kept. The rest
// are answered with 0.
std::optional<LRESULT> Window::Receive(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg < WM_USER && msg != WM_COMMAND) return std::nullopt;
    Message m{msg, wParam, lParam, {}};
    if (msg == 1067 /* APPM_EXTMARK */ && wParam) m.label = reinterpret_cast<const wchar_t*>(wParam);
    received.push_back(m);
    // Runs after the message is stored, so the callback already finds it last in received.
    if (onMessage) onMessage(*this, msg);
    return 0;
}

bool Window::PumpUntil(bool (*pred)(Window&), int timeoutMs) {
    return testkit::MessageWindow::PumpUntil([&] { return pred(*this); }, timeoutMs);
}

// Compares the low word only, so a wParam of 0x00010005 counts for id 5 whatever the notification
// code above it.
int Window::CountCommand(WORD id) const {
    int n = 0;
    for (const Message& m : received)
        if (m.msg == WM_COMMAND && LOWORD(m.wParam) == id) ++n;
    return n;
}

}  // namespace ctltest
