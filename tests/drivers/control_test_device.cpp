/*
 * Supplies an in-memory pump and detector for tests of the device control code, plus a
 * message-only window that collects what is sent to it. The pump's driver operations touch no
 * hardware: they append a text line to the Recorder that MakePump ties to the device. Tests read
 * those lines with Log or Take. Operations may run on another thread, so the Recorder's fields are
 * used under its mutex, and Drain posts a marker call and waits for it before a test looks at the
 * log. Window must be created, pumped and destroyed on one thread, since Pump reads the calling
 * thread's message queue.
 */
#include "drivers/control_test_device.h"

#include <chrono>
#include <cstdlib>

#include "devices/device_jobs.h"
#include "devices/device_list.h"
#include "devices/device_params.h"
#include "platform/core/plt_printf.h"

namespace ctltest {

namespace {

// The driver state behind a pump. The recorder is borrowed from the caller of MakePump and must
// outlive the device.
struct State {
    uint32_t word0, protocolFlags, frameFlags, frameSeq;
    Recorder* recorder;
};

Recorder* Of(DeviceContext* dev) { return dev ? DEV_DriverState<State>(dev)->recorder : nullptr; }

// Appends under the mutex that Log and Take also hold, so a test can read while a driver operation
// writes. Without a recorder the line is dropped.
void Note(DeviceContext* dev, const std::string& line) {
    Recorder* r = Of(dev);
    if (!r) return;
    std::lock_guard<std::mutex> lock(r->m);
    r->log.push_back(line);
}

// The parameter's type selects which member of the value is printed, so a double of 2.5 gives
// "2.5". Text and blob parameters fall to the default and show the unsigned member, not their
// content.
std::string ValueText(const ParamRecord& p, const ParamValue* v) {
    switch (p.type) {
        case DVT_DOUBLE: return PLT_FormatA("%g", v->d);
        case DVT_INT: return PLT_FormatA("%d", v->i);
        case DVT_UINT64: return PLT_FormatA("%I64u", v->u64);
        default: return PLT_FormatA("%u", v->u);
    }
}

int Info(DeviceContext*, DeviceInfo* out) {
    if (!out) return 0;
    *out = DeviceInfo{};
    out->id = L"TCTLPUMP";
    out->name = L"Test control pump";
    out->version = L"1.0";
    out->typeMask = DEVT_PUMP | DEVT_VIRTUAL | DEVT_NOSEARCH;
    return 1;
}
int InfoDetector(DeviceContext*, DeviceInfo* out) {
    if (!out) return 0;
    *out = DeviceInfo{};
    out->id = L"TCTLDET";
    out->name = L"Test control detector";
    out->version = L"1.0";
    out->typeMask = DEVT_DETECTOR | DEVT_VIRTUAL | DEVT_NOSEARCH;
    return 1;
}
int Open(DeviceContext*) { return 0; }
int Close(DeviceContext*) { return 0; }

// A bad index or null value returns 1 before anything is logged. Otherwise writing 2.5 to a double
// at index 3 logs "w 3 2.5".
int Write(DeviceContext* dev, int index, const ParamValue* v) {
    if (index < 0 || index >= dev->paramCount || !v) return 1;
    ParamRecord& p = dev->params[index];
    Note(dev, PLT_FormatA("w %d %s", index, ValueText(p, v).c_str()));
    // Text and blob writes are logged only; the parameter keeps its former value.
    if (p.type != DVT_TEXT && p.type != DVT_BLOB) p.val = *v;
    return 0;
}
int Preset(DeviceContext* dev, int index, const ParamValue* v) {
    if (index < 0 || index >= dev->paramCount || !v) return 1;
    ParamRecord& p = dev->params[index];
    Note(dev, PLT_FormatA("p %d %s", index, ValueText(p, v).c_str()));
    Recorder* r = Of(dev);
    // The recorder's switch decides whether a preset also becomes the current value or is merely
    // logged.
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
// Takes a snapshot of the three concentrations at the moment of the call, whichever index is being
// validated, and returns 1 in every case.
int Validate(DeviceContext* dev, int) {
    Recorder* r = Of(dev);
    if (!r) return 1;
    std::lock_guard<std::mutex> lock(r->m);
    r->validated.push_back({dev->params[kConcA].val.d, dev->params[kConcB].val.d, dev->params[kConcC].val.d});
    return 1;
}
// The call Drain posts. It raises the count under the lock and then wakes the waiting thread.
int Marker(DeviceContext* dev) {
    Recorder* r = Of(dev);
    if (!r) return 0;
    std::lock_guard<std::mutex> lock(r->m);
    ++r->drained;
    r->cv.notify_all();
    return 0;
}

// Fills the double members of the limits, so it fits DVT_DOUBLE parameters only. The flags are
// added to those already set.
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
    auto* p = static_cast<ParamRecord*>(std::calloc(kParamCount, sizeof(ParamRecord)));
    auto* a = static_cast<ActionRecord*>(std::calloc(kActionCount, sizeof(ActionRecord)));
    // Freeing a null pointer does nothing, so this covers either allocation failing, and the
    // device has not been given the arrays yet.
    if (!p || !a) {
        std::free(p);
        std::free(a);
        return 14;
    }
    dev->params = p;
    dev->paramCount = kParamCount;
    dev->actions = a;
    dev->actionCount = kActionCount;
    const uint32_t prog = DPF_ADJUSTABLE | DPF_PROGRAM;
    DEV_InitParam(&p[kFlow], L"Flow", L"flow", L"ml/min", prog | DPF_SIGNAL, DVT_DOUBLE);
    Limits(p[kFlow], 0, 10);
    DEV_InitParam(&p[kValve], L"Valve", nullptr, nullptr, prog, DVT_UINT);
    DEV_InitParam(&p[kConcA], L"%A", L"concentration", L"%", prog, DVT_DOUBLE);
    DEV_InitParam(&p[kConcB], L"%B", L"concentration", L"%", prog, DVT_DOUBLE);
    DEV_InitParam(&p[kConcC], L"%C", L"concentration", L"%", prog, DVT_DOUBLE);
    // The three concentrations share one group and the range 0 to 100; Validate records the same
    // three.
    for (int k : {kConcA, kConcB, kConcC}) {
        p[k].group = 5;
        Limits(p[k], 0, 100);
    }
    DEV_InitParam(&p[kMode], L"Mode", nullptr, nullptr, prog, DVT_INT);
    p[kMode].group = 7;
    DEV_InitParam(&p[kLocked], L"Locked", nullptr, nullptr, prog | DPF_NOWRITEJOB, DVT_DOUBLE);
    DEV_InitParam(&p[kName], L"Name", nullptr, nullptr, prog, DVT_TEXT);
    DEV_InitParam(&p[kBig], L"Big", nullptr, nullptr, prog, DVT_UINT64);
    // Same name, quantity and unit as kFlow, but without the program and signal flags and without
    // limits, so the two differ by index and flags, not by name.
    DEV_InitParam(&p[kSpareFlow], L"Flow", L"flow", L"ml/min", DPF_ADJUSTABLE, DVT_DOUBLE);
    // The position is the index Action logs: running Home gives "a 1".
    DEV_InitAction(&a[0], L"Purge", 0);
    DEV_InitAction(&a[1], L"Home", 0);
    DEV_InitAction(&a[2], L"Reset", 0);
    return 0;
}

// Zero or fewer signals is a success that leaves the parameter list untouched. The count must fit
// the 16 bits of paramCount.
int CreateDetectorN(DeviceContext* dev, int signals) {
    dev->ops.OpInfo = InfoDetector;
    dev->ops.OpOpen = Open;
    dev->ops.OpClose = Close;
    if (signals <= 0) return 0;
    auto* p = static_cast<ParamRecord*>(std::calloc(signals, sizeof(ParamRecord)));
    if (!p) return 14;
    dev->params = p;
    dev->paramCount = static_cast<uint16_t>(signals);
    for (int i = 0; i < signals; ++i)
        DEV_InitParam(&p[i], L"Absorbance", L"absorbance", L"AU", DPF_RECORDED | DPF_SIGNAL, DVT_DOUBLE);
    return 0;
}

// Carries the signal count from MakeDetector into CreateDetector, whose own int argument is
// ignored. Being per thread, it needs DEV_Create to run the creator on the calling thread.
thread_local int g_signals = 0;
int CreateDetector(DeviceContext* dev, int) { return CreateDetectorN(dev, g_signals); }

constexpr wchar_t kClass[] = L"CtlTestWindow";
constexpr wchar_t kSelf[] = L"CtlTestWindow.self";

}  // namespace

std::vector<std::string> Recorder::Log() {
    std::lock_guard<std::mutex> lock(m);
    return log;
}

// Returns only the lines added since the previous Take. With five lines logged and three taken
// before, it gives the last two and moves the mark to five. Log does not move the mark.
std::vector<std::string> Recorder::Take() {
    std::lock_guard<std::mutex> lock(m);
    std::vector<std::string> out(log.begin() + static_cast<long>(taken), log.end());
    taken = log.size();
    return out;
}

DeviceContext* MakePump(Recorder& r, const wchar_t* label, bool open) {
    DeviceContext* dev = DEV_Create(CreatePump);
    if (!dev) return nullptr;
    // Set before DEV_Open, so operations run while opening find their recorder.
    DEV_DriverState<State>(dev)->recorder = &r;
    DEV_SetLabel(dev, label);
    dev->interval2 = 0;
    // An opened pump must also have a job queue; otherwise it is freed and the caller gets null.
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

// Relies on posted calls running in order: once the marker has run, the jobs queued before it are
// done. False means no recorder, a refused post or 30 seconds without the marker.
bool Drain(DeviceContext* dev) {
    Recorder* r = Of(dev);
    if (!r) return false;
    // Read before posting. Read afterwards, it could already include the marker, and the wait
    // would run to its time-out.
    int before;
    {
        std::lock_guard<std::mutex> lock(r->m);
        before = r->drained;
    }
    if (!DEV_PostCall(dev, Marker, nullptr, 0, 0, L"drain")) return false;
    std::unique_lock<std::mutex> lock(r->m);
    return r->cv.wait_for(lock, std::chrono::seconds(30), [&] { return r->drained > before; });
}

Devices::~Devices() { DEV_ClearList(&list); }

// Takes over the device even on failure, when it is freed. Null passes through, so the result of
// MakePump can be handed in directly.
DeviceContext* Devices::Add(DeviceContext* dev) {
    if (!dev) return nullptr;
    if (DEV_AddToList(dev, &list) != 0) {
        DEV_Free(dev);
        return nullptr;
    }
    return dev;
}

Window::Window() {
    // The class is registered once per process, however many windows are made.
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = Proc;
        wc.lpszClassName = kClass;
        return RegisterClassExW(&wc) != 0;
    }();
    if (!registered) return;
    hwnd_ = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    // Messages sent during creation arrive before this property exists, so Proc hands them to the
    // default procedure.
    if (hwnd_) SetPropW(hwnd_, kSelf, this);
}

Window::~Window() {
    if (!hwnd_) return;
    // Delivers what is still queued while the object can receive it; afterwards the property goes,
    // so Proc no longer finds the object.
    Pump();
    RemovePropW(hwnd_, kSelf);
    DestroyWindow(hwnd_);
}

LRESULT CALLBACK Window::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = static_cast<Window*>(GetPropW(hwnd, kSelf));
    // Only WM_COMMAND and messages from WM_USER up are recorded. 1067 is WM_USER + 43, so it
    // passes.
    if (!self || (msg < WM_USER && msg != WM_COMMAND)) return DefWindowProcW(hwnd, msg, wParam, lParam);
    Message m{msg, wParam, lParam, {}};
    if (msg == 1067 /* APPM_EXTMARK */ && wParam) m.label = reinterpret_cast<const wchar_t*>(wParam);
    // Stored before the callback runs, so the callback already finds the message in the list.
    self->received.push_back(m);
    if (self->onMessage) self->onMessage(*self, msg);
    return 0;
}

void Window::Pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

// The condition is tested after each pumping and before the clock, so it is checked at least once
// even with a time-out of zero.
bool Window::PumpUntil(bool (*pred)(Window&), int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        Pump();
        if (pred(*this)) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        // Wakes on new input or after 5 ms, so a condition changed by another thread without a
        // message is noticed too.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

int Window::Count(UINT msg) const {
    int n = 0;
    for (const Message& m : received)
        if (m.msg == msg) ++n;
    return n;
}

// Compares the low word alone; the notification code in the high word does not matter.
int Window::CountCommand(WORD id) const {
    int n = 0;
    for (const Message& m : received)
        if (m.msg == WM_COMMAND && LOWORD(m.wParam) == id) ++n;
    return n;
}

}  // namespace ctltest
