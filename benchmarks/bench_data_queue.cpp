// The data-block queue of a streaming device against a plain std::deque of
// the same blocks under a std::mutex, in the same run. A driver thread makes
// blocks of N points (the framework's allocation), fills them and pushes
// them; the consumer thread, standing for the user-interface thread, pops
// each block, reads its points and frees it. Both sides poll the same way,
// so the figure is the cost of the queue itself. items_per_second counts
// points.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "cpu_pinning.h"
#include "devices/signals.h"

namespace {

constexpr int kBlocksPerRun = 20000;

void Fill(DataBlock& b, int64_t first) {
    for (uint32_t i = 0; i < b.count; ++i) {
        b.times[i] = double(first + i);
        b.values[i] = 0.5 * double(first + i);
    }
}

double Read(const DataBlock& b) {
    double sum = 0;
    for (uint32_t i = 0; i < b.count; ++i) sum += b.values[i] - b.times[i];
    return sum;
}

// The same interface over both queues, so the driver and consumer loops are
// identical.
struct FrameworkQueue {
    DataQueue* q = DEV_CreateDataQueue();
    ~FrameworkQueue() { DEV_FreeDataQueue(q); }
    bool Push(const DataBlock& b) { return DEV_PushDataBlock(q, &b) == 0; }
    bool Pop(DataBlock& out) { return DEV_PopDataBlock(q, &out) == 1; }
};

struct DequeQueue {
    std::mutex lock;
    std::deque<DataBlock> blocks;
    ~DequeQueue() {
        for (DataBlock& b : blocks) DEV_FreeDataBlock(&b);
    }
    bool Push(const DataBlock& b) {
        std::lock_guard<std::mutex> hold(lock);
        blocks.push_back(b);
        return true;
    }
    bool Pop(DataBlock& out) {
        std::lock_guard<std::mutex> hold(lock);
        if (blocks.empty()) return false;
        out = blocks.front();
        blocks.pop_front();
        return true;
    }
};

// The driver and the consumer each on a core of their own, the first two
// the benchmark may use: left to the scheduler, the pair sometimes shares
// one core, where a hand-over costs a fraction of one between cores, and
// the figure measured where the threads landed more than the queue.
// Empty when fewer than two cores are allowed.
std::vector<int> TwoCores() {
    std::vector<int> cores = bench::AllowedCpus();
    if (cores.size() < 2) return {};
    cores.resize(2);
    return cores;
}

template <typename Queue>
void BM_DriverToConsumer(benchmark::State& state) {
    const uint32_t points = static_cast<uint32_t>(state.range(0));
    const std::vector<int> cores = TwoCores();
    const bool pinned = !cores.empty();
    const bench::Pinned hold(pinned ? cores[0] : -1);
    double sink = 0;
    for (auto _ : state) {
        Queue queue;
        std::thread driver([&queue, points, pinned, &cores] {
            if (pinned) bench::PinSelf(cores[1]);
            for (int n = 0; n < kBlocksPerRun; ++n) {
                DataBlock b;
                if (DEV_NewDataBlock(points, &b) != 0) std::abort();
                Fill(b, int64_t(n) * points);
                if (!queue.Push(b)) std::abort();
            }
        });
        for (int taken = 0; taken < kBlocksPerRun;) {
            DataBlock b;
            if (!queue.Pop(b)) {
                std::this_thread::yield();
                continue;
            }
            sink += Read(b);
            DEV_FreeDataBlock(&b);
            ++taken;
        }
        driver.join();
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(state.iterations() * int64_t(kBlocksPerRun) * points);
    state.counters["blocks_per_second"] =
        benchmark::Counter(double(state.iterations()) * kBlocksPerRun, benchmark::Counter::kIsRate);
}

BENCHMARK_TEMPLATE(BM_DriverToConsumer, FrameworkQueue)->Arg(1)->Arg(64)->Arg(1024)->UseRealTime();
BENCHMARK_TEMPLATE(BM_DriverToConsumer, DequeQueue)->Arg(1)->Arg(64)->Arg(1024)->UseRealTime();

}  // namespace
