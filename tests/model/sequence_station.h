// What the method and sequence tests run against: a virtual autosampler
// whose answers a test scripts, a registry holding it, and a headless
// stand-in for the station's main window. The stand-in is a message-only
// window on a thread of its own that answers the sequence runner's requests
// as the main window does: it initialises and deinitialises (opening the
// devices' workers), loads methods, starts "analyses" that end after a set
// time and then set the sequence's event, injects through the autosampler,
// and answers autosampler errors with a scripted decision.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/driver_registry.h"
#include "model/method.h"
#include "model/sequence.h"
#include "platform/core/winuser.h"

namespace seqtest {

// The autosampler's script, shared by every device of its driver.
struct Sampler {
    std::mutex m;
    uint32_t first = 1, last = 96;       // vial range of the info operation
    std::vector<uint32_t> injected;      // vials, in order (worker thread)
    int busyAfterInject = 1;             // queries answered busy after an injection
    int pendingBusy = 0;
    int errorCode = 0;                   // answered on the next errorCount queries
    int errorCount = 0;
    int errorOnInject = 0;               // error code armed by the next injection
    int errorOnInjectCount = 0;
    HWND startWindow = nullptr;          // gets APPM_EXTSTART when an injection is made
    int stopCalls = 0;
    int queries = 0;

    std::vector<uint32_t> Injected();
};
Sampler& TheSampler();
void ResetSampler();

// "TSEQAS": a virtual autosampler with one adjustable double "Volume" (µl).
int InfoSampler(DeviceContext* dev, DeviceInfo* out);
int CreateSampler(DeviceContext* dev, int reserved);
extern const DriverRegistryEntry kRegistry[];

// A request as the stand-in received it.
struct Received {
    WPARAM code;
    LPARAM arg;
};

// One analysis the stand-in ran, with the run information the runner gave.
struct Analysis {
    uint32_t V, I, N;
    std::wstring sampleId;
    std::wstring method;
    bool valid;
};

class Station {
public:
    Station(SequenceRecord* seq, MethodRecord* method);
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    HWND hwnd() const { return hwnd_; }

    // ---- Script (set before the sequence starts) ----
    int runMs = 50;                  // length of one analysis
    int externalStartDelayMs = 0;    // > 0: an external start this long after each injection is counted
    uint32_t decision = 3;           // answer to an autosampler error (1-4)

    // ---- Record (read after Wait*) ----
    std::vector<Received> Requests();
    std::vector<Analysis> Analyses();
    std::vector<std::wstring> Loaded();
    std::vector<uint32_t> SamplerErrors();
    int Count(WPARAM code);
    bool finished() const { return finished_.load(); }
    LPARAM finishedCode() const { return finishedCode_.load(); }

    // True when pred held within timeoutMs.
    bool WaitFor(const std::function<bool()>& pred, int timeoutMs);
    bool WaitFinished(int timeoutMs) { return WaitFor([this] { return finished(); }, timeoutMs); }
    bool WaitAnalyses(size_t n, int timeoutMs) { return WaitFor([this, n] { return Analyses().size() >= n; }, timeoutMs); }

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    void Run();
    void Handle(UINT msg, WPARAM wParam, LPARAM lParam);
    void StartAnalysis();
    // The run state crosses to the runner's thread, which reads it atomically.
    uint16_t State() const { return __atomic_load_n(&method_->state, __ATOMIC_ACQUIRE); }
    void SetState(uint16_t s) { __atomic_store_n(&method_->state, s, __ATOMIC_RELEASE); }
    void EndAnalysis();
    void OpenDevices(bool open);

    SequenceRecord* seq_;
    MethodRecord* method_;
    std::thread thread_;
    HWND hwnd_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::atomic<LPARAM> finishedCode_{-1};
    std::mutex m_;
    std::condition_variable ready_;
    std::vector<Received> requests_;
    std::vector<Analysis> analyses_;
    std::vector<std::wstring> loaded_;
    std::vector<uint32_t> samplerErrors_;
    double runEnd_ = 0;          // CLK_NowMs at which the running analysis ends
    double externalStartAt_ = 0; // CLK_NowMs of the pending external start
    uint32_t startsGiven_ = 0;
};

}  // namespace seqtest
