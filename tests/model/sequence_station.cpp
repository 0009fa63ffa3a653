/*
 * Plays the instrument's side for sequence tests: a scripted autosampler driver and a window
 * thread that serves the runner's requests. A message reaches Handle on the station thread, which
 * moves the method's state between offline, ready and running and records what it saw under m_.
 * Sampler requests pass through the SEQ_ calls to the driver operations, which answer from
 * g_sampler under its own mutex. The Run loop also keeps time, ending analyses and firing delayed
 * external starts. Test threads read only copies of the records.
 */
#include "model/sequence_station.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/station_messages.h"
#include "foundation/clock.h"
#include "model/sequence_runner.h"

namespace seqtest {

namespace {

// One script for the whole process, so what a test leaves here reaches the next one unless
// ResetSampler runs between them.
Sampler g_sampler;

// Fills the record as two consecutive 32-bit words, first vial and then last.
int AsInfo(DeviceContext*, void* record) {
    std::lock_guard<std::mutex> lock(g_sampler.m);
    auto* words = static_cast<uint32_t*>(record);
    words[0] = g_sampler.first;
    words[1] = g_sampler.last;
    return 0;
}

// Each query uses up one scripted answer, errors before busy. With errorCount 2 and pendingBusy 1,
// four queries answer 2, 2, 1 and 0.
int AsState(DeviceContext*, void* record) {
    std::lock_guard<std::mutex> lock(g_sampler.m);
    auto* q = static_cast<AutosamplerQuery*>(record);
    ++g_sampler.queries;
    // The main window writes the answer while the runner may look at it.
    std::atomic_ref<int32_t> state(q->state);
    if (g_sampler.errorCount > 0) {
        --g_sampler.errorCount;
        // The code goes in before the state, so a reader that sees state 2 already finds its error
        // code.
        std::atomic_ref<int32_t>(q->error).store(g_sampler.errorCode);
        state.store(2);
    } else if (g_sampler.pendingBusy > 0) {
        --g_sampler.pendingBusy;
        state.store(1);
    } else {
        state.store(0);
    }
    return 0;
}

int AsInject(DeviceContext*, uint32_t vial) {
    HWND window = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_sampler.m);
        g_sampler.injected.push_back(vial);
        // Sets the busy count afresh instead of adding to it. This happens before the error check,
        // so busy answers also follow a failed injection once its errors are used up.
        g_sampler.pendingBusy = g_sampler.busyAfterInject;
        if (g_sampler.errorOnInject) {
            g_sampler.errorCode = g_sampler.errorOnInject;
            g_sampler.errorCount = g_sampler.errorOnInjectCount;
            // Disarmed here, so one setting fails one injection and the next goes through.
            g_sampler.errorOnInject = 0;
            return 0;  // a failed injection starts nothing
        }
        // Copied under the lock and used after it, so the post is made without holding the
        // sampler's mutex.
        window = g_sampler.startWindow;
    }
    // The inject contact of the instrument is an external start input.
    if (window) PostMessageW(window, APPM_EXTSTART, 0, 0);
    return 0;
}

int AsStop(DeviceContext*) {
    std::lock_guard<std::mutex> lock(g_sampler.m);
    ++g_sampler.stopCalls;
    return 0;
}

int Open(DeviceContext*) { return 0; }
int Close(DeviceContext*) { return 0; }
// Parameter 0 is the one that exists; another index or a null value is refused with 1 and changes
// nothing.
int Write(DeviceContext* dev, int index, const ParamValue* v) {
    if (index != 0 || !v) return 1;
    dev->params[0].val = *v;
    return 0;
}
int Preset(DeviceContext* dev, int index, const ParamValue* v) { return Write(dev, index, v); }

constexpr wchar_t kClass[] = L"SeqTestStation";

}  // namespace

std::vector<uint32_t> Sampler::Injected() {
    std::lock_guard<std::mutex> lock(m);
    return injected;
}

Sampler& TheSampler() { return g_sampler; }

// Restores the defaults of the struct. Clearing startWindow matters most: otherwise an injection
// could post to the window of an earlier test.
void ResetSampler() {
    std::lock_guard<std::mutex> lock(g_sampler.m);
    g_sampler.first = 1;
    g_sampler.last = 96;
    g_sampler.injected.clear();
    g_sampler.busyAfterInject = 1;
    g_sampler.pendingBusy = 0;
    g_sampler.errorCode = g_sampler.errorCount = 0;
    g_sampler.errorOnInject = g_sampler.errorOnInjectCount = 0;
    g_sampler.startWindow = nullptr;
    g_sampler.stopCalls = 0;
    g_sampler.queries = 0;
}

// Returns 1 when the record was filled, unlike the device operations and CreateSampler, where 0
// means success.
int InfoSampler(DeviceContext*, DeviceInfo* out) {
    if (!out) return 0;
    *out = DeviceInfo{};
    out->id = L"TSEQAS";
    out->name = L"Test sequence autosampler";
    out->version = L"1.0";
    out->typeMask = DEVT_AUTOSAMPLER | DEVT_VIRTUAL | DEVT_NOSEARCH;
    return 1;
}

int CreateSampler(DeviceContext* dev, int) {
    dev->typeMask = DEVT_AUTOSAMPLER | DEVT_VIRTUAL | DEVT_NOSEARCH;
    dev->ops.OpInfo = InfoSampler;
    dev->ops.OpOpen = Open;
    dev->ops.OpClose = Close;
    dev->ops.OpWrite = Write;
    dev->ops.OpPreset = Preset;
    dev->ops.OpAsInfo = AsInfo;
    dev->ops.OpAsState = AsState;
    dev->ops.OpAsInject = AsInject;
    dev->ops.OpAsStop = AsStop;
    // calloc gives a zeroed record, and the device gets pointer and count together, so a failed
    // allocation leaves no count without a block.
    auto* p = static_cast<ParamRecord*>(std::calloc(1, sizeof(ParamRecord)));
    if (!p) return 14;
    dev->params = p;
    dev->paramCount = 1;
    DEV_InitParam(&p[0], L"Volume", L"volume", L"ul", DPF_ADJUSTABLE, DVT_DOUBLE);
    p[0].val.d = 10;
    return 0;
}

// The header declares this array without a length, so the null pair marks its end.
const DriverRegistryEntry kRegistry[] = {
    {InfoSampler, CreateSampler},
    {nullptr, nullptr},
};

// ---- Station ------------------------------------------------------------------------------------

Station::Station(SequenceRecord* seq, MethodRecord* method) : seq_(seq), method_(method) {
    // A window class can be registered once per process, so the static keeps the result for later
    // stations. If it failed, no thread starts and hwnd() stays null.
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = Proc;
        wc.lpszClassName = kClass;
        return RegisterClassExW(&wc) != 0;
    }();
    if (!registered) return;
    thread_ = std::thread([this] { Run(); });
    std::unique_lock<std::mutex> lock(m_);
    // Holds the caller until the window can take messages. Testing stop_ as well ends the wait
    // when the window could not be created.
    ready_.wait(lock, [this] { return hwnd_ != nullptr || stop_.load(); });
}

Station::~Station() {
    // The loop notices the flag within about 5 ms, so no wake-up message is needed. The join keeps
    // the members alive until the thread is done; seq_ and method_ must outlive it too.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

// The window is created on this thread because its messages go to the queue of the thread that
// made it.
void Station::Run() {
    HWND hwnd = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    // Set before hwnd_ is published, so the first request already finds its Station.
    if (hwnd) SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    {
        std::lock_guard<std::mutex> lock(m_);
        hwnd_ = hwnd;
        if (!hwnd) stop_ = true;
    }
    ready_.notify_all();
    while (!stop_) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        const double now = CLK_NowMs();
        // Checked before the external start, so a run that ends in this pass frees the station for
        // a start due in the same pass.
        if (State() == MSTATE_RUNNING && now >= runEnd_) EndAnalysis();
        // A start that falls due while the station is not ready stays pending until it is.
        if (externalStartAt_ > 0 && now >= externalStartAt_ && State() == MSTATE_READY) {
            externalStartAt_ = 0;
            StartAnalysis();
        }
        // Sleeps until a message arrives, but at most 5 ms, which bounds how late the timed checks
        // run.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    // Requests still queued are handled before the window goes; a queued method path would
    // otherwise never be freed.
    if (hwnd) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        DestroyWindow(hwnd);
    }
    OpenDevices(false);
}

LRESULT CALLBACK Station::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<Station*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // While the window is being created there is no Station behind it yet, so creation messages
    // must take the default path.
    if (!self || (msg != APPM_SEQREQUEST && msg != APPM_EXTSTART)) return DefWindowProcW(hwnd, msg, wParam, lParam);
    self->Handle(msg, wParam, lParam);
    return 0;
}

void Station::OpenDevices(bool open) {
    DeviceList& list = method_->devices;
    for (int32_t i = 0; i < list.count; ++i) {
        DeviceContext* dev = list.items[i];
        if (!dev) continue;
        if (open) DEV_Open(dev);
        else if (DEV_IsOpen(dev)) DEV_Close(dev);
    }
}

void Station::StartAnalysis() {
    SetState(MSTATE_RUNNING);
    SEQ_SignalStart(seq_);
    SeqRunInfo info{};
    SEQ_GetRunInfo(seq_, &info);
    // A null sample id becomes an empty string because std::wstring cannot be built from null. The
    // method path is copied, so a later load does not alter this record.
    Analysis a{info.V, info.I, info.N, info.sampleId ? info.sampleId : L"", method_->path, info.valid != 0};
    runEnd_ = CLK_NowMs() + runMs;
    std::lock_guard<std::mutex> lock(m_);
    analyses_.push_back(a);
}

void Station::EndAnalysis() {
    // The state changes before the event is set, so a runner woken by the event finds the station
    // ready.
    SetState(MSTATE_READY);
    // Data saved and the devices prepared: the next injection may follow.
    if (seq_->event) SetEvent(seq_->event);
}

void Station::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
    // External starts are not recorded in requests_, so Count does not see them.
    if (msg == APPM_EXTSTART) {
        if (State() == MSTATE_READY) StartAnalysis();
        return;
    }
    {
        // The lock ends before the switch because StartAnalysis takes m_ again, and std::mutex
        // cannot be locked twice by one thread.
        std::lock_guard<std::mutex> lock(m_);
        requests_.push_back({wParam, lParam});
    }
    switch (wParam) {
        case SEQREQ_INIT:
            if (State() == MSTATE_OFFLINE) {
                OpenDevices(true);
                SetState(MSTATE_READY);
            }
            break;
        case SEQREQ_START:
            // With ExStartMode 1 a start is also taken during a run. It adds another analysis and
            // moves runEnd_ on, so both share one end.
            if (State() == MSTATE_READY ||
                (State() == MSTATE_RUNNING && method_->analysis.ExStartMode == 1))
                StartAnalysis();
            break;
        case SEQREQ_ABORT:
            if (State() == MSTATE_RUNNING) EndAnalysis();
            break;
        case SEQREQ_DEINIT:
            if (State() != MSTATE_OFFLINE) {
                OpenDevices(false);
                SetState(MSTATE_OFFLINE);
            }
            break;
        case SEQREQ_LOADMETHOD: {
            // The request hands over a malloc'd path, freed here whether or not the load succeeds.
            // Only successful loads are recorded.
            auto* path = reinterpret_cast<wchar_t*>(lParam);
            if (path && MTH_Load(path, method_, MTHS_FILE) == 0) {
                std::lock_guard<std::mutex> lock(m_);
                loaded_.push_back(path);
            }
            std::free(path);
            break;
        }
        case SEQREQ_INJECT:
            SEQ_AutosamplerInject(&method_->devices, static_cast<uint32_t>(lParam));
            break;
        case SEQREQ_QUERYSAMPLER:
            SEQ_CallAutosamplerQuery(&method_->devices, reinterpret_cast<AutosamplerQuery*>(lParam));
            break;
        case SEQREQ_SAMPLERERROR: {
            // The low 16 bits carry the error code and the high 16 take the answer: code 0x0012
            // with decision 3 becomes 0x00030012.
            auto* word = reinterpret_cast<uint32_t*>(lParam);
            std::atomic_ref<uint32_t> w(*word);
            {
                std::lock_guard<std::mutex> lock(m_);
                samplerErrors_.push_back(w.load() & 0xFFFFu);
            }
            w.store((w.load() & 0xFFFFu) | (decision << 16));
            break;
        }
        case SEQREQ_SAMPLERSTOP:
            SEQ_AutosamplerStop(&method_->devices);
            break;
        case SEQREQ_REFRESH:
            if (externalStartDelayMs > 0) {
                const uint32_t started = std::atomic_ref<uint32_t>(seq_->injStarted).load();
                // Refreshes repeat, so only a higher injection count schedules a start. A jump
                // from 1 to 3 gives one start, not two.
                if (started > startsGiven_) {
                    startsGiven_ = started;
                    externalStartAt_ = CLK_NowMs() + externalStartDelayMs;
                }
            }
            break;
        case SEQREQ_FINISHED:
            // Stored before the flag, so a test that sees finished() true also reads the right
            // code.
            finishedCode_ = lParam;
            finished_ = true;
            break;
        default:
            break;
    }
}

std::vector<Received> Station::Requests() {
    std::lock_guard<std::mutex> lock(m_);
    return requests_;
}

std::vector<Analysis> Station::Analyses() {
    std::lock_guard<std::mutex> lock(m_);
    return analyses_;
}

std::vector<std::wstring> Station::Loaded() {
    std::lock_guard<std::mutex> lock(m_);
    return loaded_;
}

std::vector<uint32_t> Station::SamplerErrors() {
    std::lock_guard<std::mutex> lock(m_);
    return samplerErrors_;
}

int Station::Count(WPARAM code) {
    std::lock_guard<std::mutex> lock(m_);
    int n = 0;
    for (const Received& r : requests_)
        if (r.code == code) ++n;
    return n;
}

// Tests pred before the deadline, so a condition already true succeeds even with a zero timeout.
// It holds no lock while calling pred, which may therefore use the locking getters.
bool Station::WaitFor(const std::function<bool()>& pred, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace seqtest
