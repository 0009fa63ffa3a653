// The message-queue worker against a plain std::mutex + std::condition_variable
// queue with one worker thread doing the same work, in the same run:
//  - throughput: a batch of items posted by 1 or 4 threads until the worker
//    has executed them all; the counter latency_us is the mean time from the
//    post to the handler running, queueing included; the baseline runs
//    once as it is and once reading the program clock for every post, as
//    the request queue must to stamp its items;
//  - ping: one item posted after the previous one ran, the time until its
//    handler runs (a post that finds an idle worker);
//  - idle: the CPU time an idle worker uses per second of wall time, and its
//    wake-ups per second.
// With two CPUs or more the throughput runs twice: the posters on the first
// CPU the process may use and the worker on the last (a window thread posting
// to a device's worker on another core), and all on the first. Left to the
// scheduler, the two threads shared a CPU in some repetitions and not in
// others, and the baseline read 1.4 or 5.5 million items a second from one
// repetition to the next: a figure of the placement, not of the queue. The
// ping runs with the worker on the other CPU.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cpu_pinning.h"
#include "foundation/clock.h"
#include "foundation/msg_queue.h"

namespace {

int64_t NowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

double ThreadCpuMs(clockid_t id) {
    timespec ts;
    clock_gettime(id, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

long VoluntarySwitches(long tid) {
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    return 0;
}

// The first and the last CPU the process may use; -1 with fewer than two.
struct Cpus {
    int first = -1, last = -1;
};
const Cpus& TwoCpus() {
    static const Cpus cpus = [] {
        Cpus c;
        const std::vector<int> allowed = bench::AllowedCpus();
        if (allowed.size() < 2) return c;
        c.first = allowed.front();
        c.last = allowed.back();
        return c;
    }();
    return cpus;
}
using bench::Pinned;
using bench::PinSelf;

constexpr intptr_t kWork = 100;

// The work both workers do for an item: note the latency and count it.
struct Sink {
    std::atomic<int64_t> executed{0};
    std::atomic<int64_t> latencyNs{0};
    std::atomic<int64_t> target{-1};
    std::atomic<int> done{0};
    clockid_t workerClock{};
    long workerTid = 0;
    int workerCpu = -1;  // where the worker holds itself when it starts
    std::atomic<int> started{0};

    void Run(intptr_t postedNs) {
        latencyNs.fetch_add(NowNs() - postedNs, std::memory_order_relaxed);
        if (executed.fetch_add(1, std::memory_order_acq_rel) + 1 == target.load(std::memory_order_acquire)) {
            done.store(1, std::memory_order_release);
            done.notify_one();
        }
    }
    void OnWorkerStart() {
        PinSelf(workerCpu);
        pthread_getcpuclockid(pthread_self(), &workerClock);
        workerTid = syscall(SYS_gettid);
        started.store(1);
        started.notify_one();
    }
    void Expect(int64_t n) {
        done.store(0);
        target.store(executed.load() + n);
    }
    void Wait() {
        while (!done.load(std::memory_order_acquire)) done.wait(0);
    }
};

Sink* g_sink = nullptr;

int Handler(intptr_t p0, intptr_t p1, intptr_t, intptr_t, intptr_t, int origin) {
    if (origin != MQF_EXECUTE) return 1;
    if (p0 == MQM_START)
        g_sink->OnWorkerStart();
    else if (p0 == kWork)
        g_sink->Run(p1);
    return 1;
}

// The baseline: the same record of five words, a deque, a mutex and a
// condition variable; the worker sleeps until there is work. With kStamped
// each post also reads the program clock into its item, as the request queue
// must (its overload rule ages items by their posting time), so that the cost
// of that one reading shows apart from the queue's own.
template <bool kStamped>
class CvQueueT {
public:
    explicit CvQueueT(Sink* sink) : sink_(sink), worker_([this] { Work(); }) {}
    ~CvQueueT() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
        }
        cv_.notify_one();
        worker_.join();
    }
    void Post(intptr_t p0, intptr_t p1) {
        const double stamp = kStamped ? CLK_NowMs() : 0.0;
        {
            std::lock_guard<std::mutex> hold(lock_);
            items_.push_back({p0, p1, 0, 0, 0, stamp});
        }
        cv_.notify_one();
    }

private:
    struct Item {
        intptr_t p0, p1, p2, p3, p4;
        double stamp;
    };
    void Work() {
        sink_->OnWorkerStart();
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            cv_.wait(hold, [&] { return stop_ || !items_.empty(); });
            if (stop_) return;
            Item it = items_.front();
            items_.pop_front();
            hold.unlock();
            if (it.p0 == kWork) sink_->Run(it.p1);
            hold.lock();
        }
    }
    Sink* sink_;
    std::mutex lock_;
    std::condition_variable cv_;
    std::deque<Item> items_;
    bool stop_ = false;
    std::thread worker_;
};

using CvQueue = CvQueueT<false>;
using StampedCvQueue = CvQueueT<true>;

struct MqAdapter {
    MsgQueue* q;
    explicit MqAdapter(Sink* sink) {
        g_sink = sink;
        q = MQ_Create(Handler, nullptr, 0);
    }
    ~MqAdapter() { MQ_Destroy(q); }
    void Post(intptr_t p0, intptr_t p1) { MQ_Post(q, p0, p1, 0, 0, 0, 3); }
};

constexpr int kBatch = 20000;

template <class Queue>
void Throughput(benchmark::State& state) {
    const int posters = static_cast<int>(state.range(0));
    const bool oneCpu = state.range(1) != 0;
    Sink sink;
    sink.workerCpu = oneCpu ? TwoCpus().first : TwoCpus().last;
    Queue queue(&sink);
    while (!sink.started.load()) sink.started.wait(0);
    int64_t latencyBefore = sink.latencyNs.load();
    int64_t executedBefore = sink.executed.load();
    for (auto _ : state) {
        sink.Expect(kBatch);
        std::vector<std::thread> threads;
        for (int t = 0; t < posters; ++t)
            threads.emplace_back([&] {
                PinSelf(TwoCpus().first);
                for (int i = 0; i < kBatch / posters; ++i) queue.Post(kWork, NowNs());
            });
        for (auto& t : threads) t.join();
        sink.Wait();
    }
    int64_t n = sink.executed.load() - executedBefore;
    state.SetItemsProcessed(n);
    state.counters["latency_us"] = n ? (sink.latencyNs.load() - latencyBefore) / 1e3 / n : 0;
}

template <class Queue>
void Ping(benchmark::State& state) {
    Sink sink;
    sink.workerCpu = TwoCpus().last;
    Queue queue(&sink);
    while (!sink.started.load()) sink.started.wait(0);
    int64_t latencyBefore = sink.latencyNs.load();
    int64_t executedBefore = sink.executed.load();
    {
        const Pinned pinned(TwoCpus().first);
        for (auto _ : state) {
            sink.Expect(1);
            queue.Post(kWork, NowNs());
            sink.Wait();
        }
    }
    int64_t n = sink.executed.load() - executedBefore;
    state.counters["latency_us"] = n ? (sink.latencyNs.load() - latencyBefore) / 1e3 / n : 0;
}

template <class Queue>
void Idle(benchmark::State& state) {
    Sink sink;
    Queue queue(&sink);
    while (!sink.started.load()) sink.started.wait(0);
    double cpu = 0, wall = 0;
    long wakes = 0;
    for (auto _ : state) {
        double c0 = ThreadCpuMs(sink.workerClock);
        long w0 = VoluntarySwitches(sink.workerTid);
        auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        wall += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        wakes += VoluntarySwitches(sink.workerTid) - w0;
        cpu += ThreadCpuMs(sink.workerClock) - c0;
    }
    state.counters["cpu_ms_per_s"] = cpu / wall * 1000.0;
    state.counters["wakeups_per_s"] = wakes / wall * 1000.0;
}

void BM_MsgQueue_Throughput(benchmark::State& s) { Throughput<MqAdapter>(s); }
void BM_CvQueue_Throughput(benchmark::State& s) { Throughput<CvQueue>(s); }
void BM_StampedCvQueue_Throughput(benchmark::State& s) { Throughput<StampedCvQueue>(s); }
void BM_MsgQueue_Ping(benchmark::State& s) { Ping<MqAdapter>(s); }
void BM_CvQueue_Ping(benchmark::State& s) { Ping<CvQueue>(s); }
void BM_MsgQueue_Idle(benchmark::State& s) { Idle<MqAdapter>(s); }
void BM_CvQueue_Idle(benchmark::State& s) { Idle<CvQueue>(s); }

// args: posters; 0 the worker on another CPU, 1 on the posters' CPU.
BENCHMARK(BM_MsgQueue_Throughput)->ArgsProduct({{1, 4}, {0, 1}})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CvQueue_Throughput)->ArgsProduct({{1, 4}, {0, 1}})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StampedCvQueue_Throughput)->ArgsProduct({{1, 4}, {0, 1}})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MsgQueue_Ping)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CvQueue_Ping)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MsgQueue_Idle)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CvQueue_Idle)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
