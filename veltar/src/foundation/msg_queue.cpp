#include "foundation/msg_queue.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <type_traits>

#include "foundation/clock.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"

namespace {

constexpr DWORD kJoinTimeoutMs = 15000;
constexpr uint32_t kOverloadAgeMs = 2000;
constexpr uint32_t kOverloadCount = 4;
constexpr uint32_t kStartDropLevel = 4;

// The record callers see, plus who still holds it. The destroying thread and
// the worker each drop their hold; the last one frees. So a worker that
// outlives MQ_Destroy's wait (a hung handler, or MQ_Destroy called from the
// handler itself) never touches freed memory.
//
// The worker sleeps rather than polling: an idle station has a worker per
// device, and a 1 ms poll cost each of them ~5 % of a core and a
// millisecond's delay on every post. It sleeps on a condition variable of
// the queue's own lock, and says so in a flag under that lock, so a poster
// wakes it only when it really sleeps.
//
// Two locks share the chain. Posters link at the tail under the queue's
// lock; the worker takes at the head under its own taking lock. Once the
// worker has taken an item under the queue's lock, the rest of the chain
// is its run: an item whose successor is linked is no longer touched by
// posters, who only write the tail's link, so the worker takes such items
// one by one with the taking lock alone, and follows the links as posters
// add them. Only the tail itself, with no successor yet, is taken under
// the queue's lock. The worker does not spin for a coming post: a
// station's workers mostly get a message now and then, and every spin at
// the end of their short runs would be paid a few hundred times a second
// for nothing. Handing that lock back and forth for every item put posters and
// worker to sleep on it tens of thousands of times a second. During a run the
// head and the number taken are kept on the worker's own cache line, not
// in the record beside the posters' lock, which every post writes.
// Whatever else reads or changes the head (front posts, pops, ages,
// counting messages, draining) takes both locks, taking lock first, and
// first folds the run back into the record, so it sees the chain whole.
struct QueueBlock {
    MsgQueue q;
    std::atomic<int> holders;
    std::atomic<bool> stop{false};
    CONDITION_VARIABLE wake{};  // signalled after the queue's lock is left
    // Guards the head against the worker's taking; under it, the run: its
    // head (null: no run; else the chain's real head), the items taken from
    // it and not yet off the count, the newest stamp the chain had when the
    // run began, and the handler.
    alignas(64) std::mutex take;
    MsgQueueItem* runHead = nullptr;
    uint32_t runTaken = 0;  // also read without the lock, by MQ_GetCount
    double runNewest = 0.0;
    MsgHandler runHandler = nullptr;
    // Spare items (below) are kept for reuse, so a steady stream of posts
    // does not go to the allocator for every item; guarded by the queue's
    // lock. They are reused oldest first: a burst then walks its items in
    // the order they were first allocated, mostly ascending addresses, and
    // the worker reads the chain the posters wrote as the processor
    // prefetches it. Reused newest first, each burst scattered the chain
    // over the old one's memory. On a line of their own: posters write them
    // for every item, and the worker reads the stop flag above for every item.
    alignas(64) MsgQueueItem* spare = nullptr;
    MsgQueueItem* spareLast = nullptr;
    uint32_t spareCount = 0;
    bool sleeping = false;  // the worker waits on `wake`, not yet woken; under the queue's lock
};

// A burst keeps its items for the next one; once the worker has been idle
// this long, all but kKeptIdle (64 KiB) go back to the allocator.
constexpr uint32_t kKeptIdle = 1024;
constexpr DWORD kTrimAfterMs = 1000;

static_assert(std::is_standard_layout_v<QueueBlock>, "the queue is reached through its first member");

QueueBlock* BlockOf(MsgQueue* q) { return reinterpret_cast<QueueBlock*>(q); }
const QueueBlock* BlockOf(const MsgQueue* q) { return reinterpret_cast<const QueueBlock*>(q); }

// The queue whose worker runs on this thread, if any.
thread_local MsgQueue* tl_workerQueue = nullptr;

class Locked {
public:
    explicit Locked(MsgQueue* q) : cs_(&q->lock) { EnterCriticalSection(cs_); }
    ~Locked() { LeaveCriticalSection(cs_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    CRITICAL_SECTION* cs_;
};

// The count is written under the queue's lock and read without it.
void SetCount(MsgQueue* q, uint32_t n) { __atomic_store_n(&q->count, n, __ATOMIC_RELAXED); }
void SetRunTaken(QueueBlock* b, uint32_t n) { __atomic_store_n(&b->runTaken, n, __ATOMIC_RELAXED); }

// The chain's ends are written under the lock, but also read without it, as
// a hint for the worker to fetch their items before it takes the lock.
void SetFirst(MsgQueue* q, MsgQueueItem* it) { __atomic_store_n(&q->first, it, __ATOMIC_RELAXED); }
void SetLast(MsgQueue* q, MsgQueueItem* it) { __atomic_store_n(&q->last, it, __ATOMIC_RELAXED); }

// Puts the worker's run back into the record: the head and the count are
// exact again and the worker's next item goes through the queue's lock.
// The caller holds both locks.
void EndRun(QueueBlock* b) {
    if (!b->runHead) return;
    // The taken number is cleared first, and the count published after it,
    // so that a reader without the lock that sees the new count sees it.
    uint32_t n = b->q.count - b->runTaken;
    SetRunTaken(b, 0);
    __atomic_store_n(&b->q.count, n, __ATOMIC_RELEASE);
    SetFirst(&b->q, b->runHead);
    b->runHead = nullptr;
}

// Both locks, in their one order, for whatever reads or changes the head.
class LockedWhole {
public:
    explicit LockedWhole(MsgQueue* q) : take_(BlockOf(q)->take), chain_(q) { EndRun(BlockOf(q)); }

private:
    std::lock_guard<std::mutex> take_;
    Locked chain_;
};

void WakeWorker(MsgQueue* q) { WakeConditionVariable(&BlockOf(q)->wake); }

// The spare count is written under the queue's lock and read without it
// only as a hint.
uint32_t SpareHint(QueueBlock* b) { return __atomic_load_n(&b->spareCount, __ATOMIC_RELAXED); }
void SetSpareCount(QueueBlock* b, uint32_t n) { __atomic_store_n(&b->spareCount, n, __ATOMIC_RELAXED); }

// Callers hold the queue's lock; null when no spent item is kept.
MsgQueueItem* TakeSpare(QueueBlock* b) {
    MsgQueueItem* it = b->spare;
    if (it) {
        b->spare = it->next;
        if (!b->spare) b->spareLast = nullptr;
        SetSpareCount(b, b->spareCount - 1);
    }
    return it;
}

// Items the worker has executed from its run, in order, held by the worker
// alone until it next takes the queue's lock.
struct Spent {
    MsgQueueItem* first = nullptr;
    MsgQueueItem* last = nullptr;
    uint32_t count = 0;

    void Add(MsgQueueItem* it) {
        it->next = nullptr;
        if (last)
            last->next = it;
        else
            first = it;
        last = it;
        ++count;
    }
};

// Puts a chain of spent items behind the spare ones; callers hold the
// queue's lock.
void KeepSpares(QueueBlock* b, Spent& spent) {
    if (!spent.first) return;
    if (b->spareLast)
        b->spareLast->next = spent.first;
    else
        b->spare = spent.first;
    b->spareLast = spent.last;
    SetSpareCount(b, b->spareCount + spent.count);
    spent = Spent{};
}

// Callers hold the queue's lock.
void KeepSpare(QueueBlock* b, MsgQueueItem* it) {
    Spent one;
    one.Add(it);
    KeepSpares(b, one);
}

void FreeItem(MsgQueue* q, MsgQueueItem* it) {
    Locked hold(q);
    KeepSpare(BlockOf(q), it);
}

void FreeChain(MsgQueueItem* it) {
    while (it) {
        MsgQueueItem* next = it->next;
        std::free(it);
        it = next;
    }
}

// Gives the spent items beyond kKeptIdle back to the allocator. The list is
// walked outside the lock, so a post that comes meanwhile is not held up.
void TrimSpare(MsgQueue* q) {
    QueueBlock* b = BlockOf(q);
    MsgQueueItem* chain;
    uint32_t n;
    {
        Locked hold(q);
        if (b->spareCount <= kKeptIdle) return;
        chain = b->spare;
        n = b->spareCount;
        b->spare = b->spareLast = nullptr;
        SetSpareCount(b, 0);
    }
    for (; n > kKeptIdle; --n) {
        MsgQueueItem* next = chain->next;
        std::free(chain);
        chain = next;
    }
    MsgQueueItem* tail = chain;
    while (tail->next) tail = tail->next;
    Locked hold(q);
    tail->next = b->spare;
    if (!b->spareLast) b->spareLast = tail;
    b->spare = chain;
    SetSpareCount(b, b->spareCount + n);
}

// The allocator is called outside the lock: a burst of posts that has used
// up the spent items would otherwise hold the worker off for every malloc.
// A post to the front changes the head: its caller holds the taking lock,
// and the worker's run is folded back first. wake tells whether the worker sleeps and must be woken.
bool Link(MsgQueue* q, intptr_t p0, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4, uint32_t dropLevel,
          bool front, bool& wake) {
    QueueBlock* b = BlockOf(q);
    MsgQueueItem* fresh =
        SpareHint(b) ? nullptr : static_cast<MsgQueueItem*>(std::malloc(sizeof(MsgQueueItem)));
    MsgQueueItem* unused = nullptr;
    // Freed once the lock is left, whatever way the post goes.
    struct FreeLater {
        MsgQueueItem*& it;
        ~FreeLater() { std::free(it); }
    } freeLater{unused};
    // Read before the lock, so the clock does not lengthen every hold of it;
    // a poster overtaken between its reading and its link takes the newer
    // stamp of the item it follows, so stamps still grow along the chain.
    double stamp = CLK_NowMs();
    Locked hold(q);
    // A chain that lost its end cannot take more items without losing them.
    if (q->count && !q->last) {
        unused = fresh;
        return false;
    }
    if (front) EndRun(b);
    MsgQueueItem* item = TakeSpare(b);
    if (item)
        unused = fresh;
    else
        item = fresh ? fresh : static_cast<MsgQueueItem*>(std::malloc(sizeof(MsgQueueItem)));
    if (!item) return false;
    if (!front && q->last && q->last->stamp > stamp) stamp = q->last->stamp;
    *item = MsgQueueItem{p0, p1, p2, p3, p4, stamp, dropLevel, nullptr};
    if (front) {
        item->next = q->first;
        SetFirst(q, item);
        if (!q->last) SetLast(q, item);
    } else {
        // With items waiting, only the tail item's link and the ends are
        // touched: the worker's run stays as it is.
        // Released: the worker follows the link without the queue's lock.
        if (q->last)
            __atomic_store_n(&q->last->next, item, __ATOMIC_RELEASE);
        else
            SetFirst(q, item);
        SetLast(q, item);
    }
    SetCount(q, q->count + 1);
    // One wake is enough: the posts that come before the woken worker runs,
    // as they all do while it shares the posters' CPU, do not signal again.
    wake = b->sleeping;
    b->sleeping = false;
    return true;
}

int Push(MsgQueue* q, intptr_t p0, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4, uint32_t dropLevel,
         bool front) {
    bool wake = false;
    bool linked;
    if (front) {
        std::lock_guard<std::mutex> take(BlockOf(q)->take);
        linked = Link(q, p0, p1, p2, p3, p4, dropLevel, true, wake);
    } else {
        linked = Link(q, p0, p1, p2, p3, p4, dropLevel, false, wake);
    }
    if (!linked) return 0;
    // Outside the lock, so the woken worker does not wait for it at once.
    if (wake) WakeWorker(q);
    return 1;
}

// Takes the head item, which the caller has checked is there, off the
// chain; the caller holds both locks, so there is no run.
void UnlinkHead(MsgQueue* q) {
    SetFirst(q, q->first->next);
    if (!q->first) SetLast(q, nullptr);
    SetCount(q, q->count ? q->count - 1 : 0);
}

// Unlinks the head item when its level is at most limit; the handler is read
// under the same lock so that MQ_Destroy's clearing of it is seen.
MsgQueueItem* TakeHead(MsgQueue* q, uint32_t limit, MsgHandler* handler) {
    LockedWhole hold(q);
    MsgQueueItem* it = q->first;
    if (!it || it->dropLevel > limit) return nullptr;
    UnlinkHead(q);
    if (handler) *handler = q->handler;
    return it;
}

void Discard(MsgQueue* q, MsgQueueItem* it, MsgHandler h) {
    if (h) h(it->p0, it->p1, it->p2, it->p3, it->p4, MQF_DISCARD);
    FreeItem(q, it);
}

void DrainRaw(MsgQueue* q) {
    MsgHandler h = nullptr;
    while (MsgQueueItem* it = TakeHead(q, UINT32_MAX, &h)) Discard(q, it, h);
}

void FreeQueue(MsgQueue* q) {
    {
        // Items posted after MQ_Destroy have no handler left to hand them to.
        LockedWhole hold(q);
        q->handler = nullptr;
    }
    DrainRaw(q);
    FreeChain(BlockOf(q)->spare);
    DeleteCriticalSection(&q->lock);
    if (q->stopEvent) CloseHandle(q->stopEvent);
    if (q->thread) CloseHandle(q->thread);
    delete BlockOf(q);
}

void Release(MsgQueue* q) {
    if (BlockOf(q)->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) FreeQueue(q);
}

// Newest minus oldest stamp in whole ms, for a caller holding both locks.
uint32_t AgeLocked(const MsgQueue* q) {
    if (q->count < 2 || !q->first || !q->last) return 0;
    double d = q->last->stamp - q->first->stamp;
    // An item posted to the front after the tail was stamped makes the
    // difference negative. Read as unsigned it would look like a queue weeks
    // behind and have droppable work thrown away; such a queue is not old.
    if (!(d > 0.0)) return 0;
    if (d >= 4294967295.0) return UINT32_MAX;
    return static_cast<uint32_t>(d);
}

// Takes the head for execution, copied out, its node put aside for reuse,
// and makes the rest of the chain the worker's run; the caller holds both
// locks.
bool TakeLocked(MsgQueue* q, MsgQueueItem& out, MsgHandler& handler) {
    QueueBlock* b = BlockOf(q);
    MsgQueueItem* it = q->first;
    if (!it) return false;
    UnlinkHead(q);
    handler = q->handler;
    out = *it;
    KeepSpare(b, it);
    if (q->first) {
        b->runHead = q->first;
        b->runNewest = q->last->stamp;
        b->runHandler = handler;
    }
    return true;
}

// Takes the head of the worker's run with the taking lock alone; false
// when the item is left to the locked way. It leaves to the locked way the
// tail, whose successor a poster may be writing, and any head that the
// overload rule may have to look at: the newest stamp is at most the later
// of the run's newest and now, so a head younger than the rule's age by
// that bound cannot be part of an overload.
bool TakeFromRun(MsgQueue* q, MsgQueueItem& out, MsgHandler& handler, Spent& spent) {
    QueueBlock* b = BlockOf(q);
    std::lock_guard<std::mutex> take(b->take);
    MsgQueueItem* it = b->runHead;
    if (!it) return false;
    MsgQueueItem* next = __atomic_load_n(&it->next, __ATOMIC_ACQUIRE);
    if (!next) return false;
    // The count is not read: it lives beside the posters' lock, and the
    // age alone tells that the rule cannot apply. A bound of the clock a
    // few milliseconds ahead is enough here, where the clock itself cost a
    // busy worker a sixth of its time; a head the bound leaves in doubt
    // goes the locked way, which reads the stamps.
    double newest = std::max(b->runNewest, CLK_NowMsCeiling());
    if (!(newest - it->stamp <= kOverloadAgeMs)) return false;
    __builtin_prefetch(next);
    b->runHead = next;
    SetRunTaken(b, b->runTaken + 1);
    handler = b->runHandler;
    out = *it;
    spent.Add(it);
    return true;
}

// True when the worker has been idle for kTrimAfterMs with more spent items
// than it keeps when idle: the caller gives them back without the lock.
bool SleepUntilWork(MsgQueue* q, Spent& spent) {
    QueueBlock* b = BlockOf(q);
    Locked hold(q);
    KeepSpares(b, spent);
    while (q->count == 0 && !b->stop.load(std::memory_order_acquire)) {
        bool trim = b->spareCount > kKeptIdle;
        b->sleeping = true;
        BOOL woken = SleepConditionVariableCS(&b->wake, &q->lock, trim ? kTrimAfterMs : INFINITE);
        b->sleeping = false;
        if (!woken && trim && q->count == 0) return true;
    }
    return false;
}

// The worker's way when its run is used up, the queue is empty or the
// overload rule may apply: one item taken under the queue's lock, after any
// drops the rule asks for. True when out holds an item to execute.
bool TakeLockedWay(MsgQueue* q, MsgQueueItem& out, MsgHandler& handler, Spent& spent) {
    QueueBlock* b = BlockOf(q);
    // The overload rule is checked under the same hold of the lock that
    // takes the item; only an overloaded queue goes the slower way. The
    // rule reads the newest item, which a poster has just written: asked
    // for before the lock, it is on its way while the lock is taken,
    // instead of stalling the worker, and every poster, inside it.
    __builtin_prefetch(__atomic_load_n(&q->last, __ATOMIC_RELAXED));
    {
        LockedWhole hold(q);
        KeepSpares(b, spent);
        if (q->count == 0) {
            // Not asleep under the taking lock, which others may need.
        } else if (q->count <= kOverloadCount || AgeLocked(q) <= kOverloadAgeMs) {
            return TakeLocked(q, out, handler);
        }
    }
    if (MQ_GetCount(q) == 0) {
        if (SleepUntilWork(q, spent)) TrimSpare(q);
        return false;
    }
    uint32_t n = MQ_GetCount(q);
    uint32_t age = n > kOverloadCount ? MQ_GetAgeMs(q) : 0;
    while (age > kOverloadAgeMs && n > kOverloadCount) {
        MsgQueueItem dropped;
        if (!MQ_Pop(q, &dropped, MQL_DROPPABLE)) break;
        uint32_t newAge = MQ_GetAgeMs(q);
        if (q->overflow) q->overflow(dropped.p0, dropped.p1, dropped.p2, n, age);
        age = newAge;
        n = MQ_GetCount(q);
    }
    LockedWhole hold(q);
    return TakeLocked(q, out, handler);
}

DWORD WorkerThread(LPVOID parameter) {
    auto* q = static_cast<MsgQueue*>(parameter);
    tl_workerQueue = q;
    QueueBlock* b = BlockOf(q);
    Spent spent;
    for (;;) {
        if (b->stop.load(std::memory_order_acquire)) break;
        MsgHandler h = nullptr;
        MsgQueueItem local;
        bool taken = TakeFromRun(q, local, h, spent) || TakeLockedWay(q, local, h, spent);
        // Without the lock, so the handler may post to its own queue.
        if (taken && h) h(local.p0, local.p1, local.p2, local.p3, local.p4, MQF_EXECUTE);
    }
    {
        LockedWhole hold(q);
        KeepSpares(b, spent);
    }
    __atomic_store_n(&q->running, 0, __ATOMIC_RELEASE);
    tl_workerQueue = nullptr;
    Release(q);
    return 0;
}

}  // namespace

MsgQueue* MQ_Create(MsgHandler handler, MsgOverflowProc overflow, intptr_t context) {
    auto* block = new (std::nothrow) QueueBlock{};
    if (!block) {
        SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    block->holders.store(2, std::memory_order_relaxed);
    MsgQueue* q = &block->q;
    q->handler = handler;
    q->overflow = overflow;
    q->running = 1;
    InitializeCriticalSection(&q->lock);
    InitializeConditionVariable(&block->wake);
    q->stopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (q->stopEvent && Push(q, MQM_START, 0, 0, 0, context, kStartDropLevel, false))
        q->thread = CreateThread(nullptr, 0, WorkerThread, q, 0, nullptr);
    if (!q->thread) {
        DWORD error = GetLastError();
        q->handler = nullptr;  // the start item is not the handler's to see
        FreeQueue(q);
        SetLastError(error ? error : ERROR_OUTOFMEMORY);
        return nullptr;
    }
    // Device requests should not wait behind the user interface; without the
    // privilege the worker simply runs at normal priority.
    SetThreadPriority(q->thread, THREAD_PRIORITY_ABOVE_NORMAL);
    return q;
}

int MQ_Post(MsgQueue* queue, intptr_t p0, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4, uint32_t dropLevel) {
    return queue ? Push(queue, p0, p1, p2, p3, p4, dropLevel, false) : 0;
}

int MQ_PostFront(MsgQueue* queue, intptr_t p0, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4,
                 uint32_t dropLevel) {
    return queue ? Push(queue, p0, p1, p2, p3, p4, dropLevel, true) : 0;
}

int MQ_Pop(MsgQueue* queue, MsgQueueItem* out, uint32_t limit) {
    if (!queue) return 0;
    MsgHandler h = nullptr;
    MsgQueueItem* it = TakeHead(queue, limit, &h);
    if (!it) return 0;
    if (out) {
        *out = *it;
        out->next = nullptr;
        FreeItem(queue, it);
    } else {
        Discard(queue, it, h);
    }
    return 1;
}

// Without a lock: the record's count less what the worker has taken from its
// run since it last folded it back. Read in this order, a fold in between
// gives at worst the count from before the run's items were taken, never
// one taken twice.
uint32_t MQ_GetCount(const MsgQueue* queue) {
    if (!queue) return 0;
    uint32_t n = __atomic_load_n(&queue->count, __ATOMIC_ACQUIRE);
    uint32_t taken = __atomic_load_n(&BlockOf(queue)->runTaken, __ATOMIC_RELAXED);
    return n > taken ? n - taken : 0;
}

uint32_t MQ_GetAgeMs(MsgQueue* queue) {
    if (!queue) return 0;
    LockedWhole hold(queue);
    return AgeLocked(queue);
}

uint32_t MQ_CountMessages(MsgQueue* queue, intptr_t code) {
    if (!queue) return 0;
    LockedWhole hold(queue);
    uint32_t n = 0;
    for (MsgQueueItem* it = queue->first; it; it = it->next)
        if (it->p0 == code) ++n;
    return n;
}

int MQ_IsRunning(const MsgQueue* queue) { return queue ? __atomic_load_n(&queue->running, __ATOMIC_ACQUIRE) : 0; }

namespace {

// The event stays for whoever waits on it; the worker itself reads the flag,
// which costs nothing per item.
int SignalStop(MsgQueue* q) {
    QueueBlock* b = BlockOf(q);
    {
        // Under the lock, so a worker between its test and its sleep sees it.
        Locked hold(q);
        b->stop.store(true, std::memory_order_release);
    }
    WakeAllConditionVariable(&b->wake);
    return SetEvent(q->stopEvent);
}

}  // namespace

int MQ_SignalStop(MsgQueue* queue) {
    if (!queue) return ERROR_INVALID_HANDLE;
    return SignalStop(queue);
}

int MQ_Drain(MsgQueue* queue) {
    if (!queue) return ERROR_INVALID_HANDLE;
    DrainRaw(queue);
    return 0;
}

int MQ_Destroy(MsgQueue* queue) {
    if (!queue) return ERROR_INVALID_HANDLE;
    SignalStop(queue);
    MsgHandler h;
    {
        Locked hold(queue);
        h = queue->handler;
    }
    if (h) h(MQM_STOP, 0, 0, 0, 0, MQF_STOP);
    // Called from the worker's own handler, the worker cannot end while we
    // wait for it: it ends when the handler returns.
    bool ended = tl_workerQueue != queue && WaitForSingleObject(queue->thread, kJoinTimeoutMs) == WAIT_OBJECT_0;
    DrainRaw(queue);
    {
        LockedWhole hold(queue);
        queue->handler = nullptr;
        if (ended) queue->running = 0;
    }
    if (!ended) {
        // The worker still holds the queue and frees it when it ends; the
        // handle is not needed for that.
        HANDLE thread = queue->thread;
        queue->thread = nullptr;
        CloseHandle(thread);
    }
    Release(queue);
    return ended ? 0 : ERROR_TIMEOUT;
}

// ---- Diagnostics ----------------------------------------------------------------

namespace {

std::mutex g_logMutex;
std::set<std::string> g_logFiles;  // files this process has started
int32_t g_logLine = 0;

// Opens the log for appending; the first open of a file by this process
// starts it afresh with the header and the given column line.
// whole-file: a log that grows while the program runs
FILE* OpenLog(int32_t id, const char* columns) {
    std::string name = PLT_FormatA("thread_%ld.log", id);
    // Files are named relative to the current folder; remember them by where
    // they really are.
    std::error_code ec;
    std::string where = (std::filesystem::current_path(ec) / name).string();
    bool fresh = g_logFiles.insert(ec ? name : where).second;
    FILE* f = PLT_fopen(name.c_str(), fresh ? "w" : "a");
    if (f && fresh) {
        PLT_fprintf(f, "Queue log file\n\n");
        PLT_fprintf(f, "%s", columns);
    }
    return f;
}

}  // namespace

void MQ_LogItem(MsgQueue* queue, const char* text, const MsgQueueItem* item) {
    std::lock_guard<std::mutex> guard(g_logMutex);
    int32_t id = queue && queue->thread ? static_cast<int32_t>(GetThreadId(queue->thread)) : 0;
    FILE* f = OpenLog(id, "no.\toper.\ttime & date\trtime\t(size)\tmsg\tdParam\tmParam\twParam\tlParam\n");
    if (!f) return;
    SYSTEMTIME t;
    GetLocalTime(&t);
    double age = item ? CLK_NowMs() - item->stamp : 0.0;
    PLT_fprintf(f, "%ld\t%s\t%02d:%02d:%02d.%03d %02d.%02d.%04d\t%f\t(%ld)\t", ++g_logLine, text ? text : "",
                t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, t.wDay, t.wMonth, t.wYear, age,
                static_cast<int32_t>(MQ_GetCount(queue)));
    // The words carry pointers: written pointer-sized.
    if (item)
        PLT_fprintf(f, "%Iu\t%IX\t%IX\t%IX\t%IX\n", item->p0, item->p1, item->p2, item->p3, item->p4);
    else
        PLT_fprintf(f, "\t\t\t\t\n");
    std::fclose(f);
}

void MQ_LogText(int32_t id, const char* format, ...) {
    std::lock_guard<std::mutex> guard(g_logMutex);
    FILE* f = OpenLog(id, "no.\ttime & date\tstring\n");
    if (!f) return;
    SYSTEMTIME t;
    GetLocalTime(&t);
    PLT_fprintf(f, "%ld\t%02d:%02d:%02d.%03d %02d.%02d.%04d\t", ++g_logLine, t.wHour, t.wMinute, t.wSecond,
                t.wMilliseconds, t.wDay, t.wMonth, t.wYear);
    if (format) {
        va_list args;
        va_start(args, format);
        std::string text = PLT_VFormatA(format, args);
        va_end(args);
        std::fputs(text.c_str(), f);
    }
    std::fputs("\n", f);
    std::fclose(f);
}
