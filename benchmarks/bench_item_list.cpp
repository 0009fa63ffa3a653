// The locked item list against the obvious standard-library equivalent: a
// std::list<void*> behind a std::recursive_mutex (the list's own lock is
// re-entrant too). Each iteration appends one item and removes the first, on
// a list kept at a small standing size, from 1 and 4 threads at once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <list>
#include <mutex>

#include "foundation/item_list.h"

namespace {

constexpr int kStanding = 16;

ItemList* SharedList() {
    static ItemList* list = [] {
        ItemList* l = LST_Create(nullptr);
        for (intptr_t i = 0; i < kStanding; ++i) LST_Append(l, reinterpret_cast<void*>(i));
        return l;
    }();
    return list;
}

struct StdList {
    std::recursive_mutex lock;
    std::list<void*> items;
    StdList() {
        for (intptr_t i = 0; i < kStanding; ++i) items.push_back(reinterpret_cast<void*>(i));
    }
};

StdList& SharedStdList() {
    static StdList list;
    return list;
}

void BM_ItemList_AppendRemoveFirst(benchmark::State& state) {
    ItemList* list = SharedList();
    intptr_t v = state.thread_index();
    for (auto _ : state) {
        LST_Append(list, reinterpret_cast<void*>(v));
        LST_RemoveFirst(list);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ItemList_AppendRemoveFirst)->Threads(1)->Threads(4)->UseRealTime();

void BM_StdListRecursiveMutex_AppendRemoveFirst(benchmark::State& state) {
    StdList& list = SharedStdList();
    intptr_t v = state.thread_index();
    for (auto _ : state) {
        {
            std::lock_guard<std::recursive_mutex> hold(list.lock);
            list.items.push_back(reinterpret_cast<void*>(v));
        }
        {
            std::lock_guard<std::recursive_mutex> hold(list.lock);
            if (!list.items.empty()) list.items.pop_front();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdListRecursiveMutex_AppendRemoveFirst)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
