/*
 * Names, counts, enables and keys the signals of devices, carries their points through locked
 * queues and passes points on to system devices. A producer allocates a block with
 * DEV_NewDataBlock and hands its arrays over with DEV_PushDataBlock; whoever pops it owns the
 * arrays from then on. Two levels of locking protect this path: each queue has a critical section
 * for its nodes, and one process-wide shared lock keeps a parameter's queue alive while a
 * DataQueueUse exists. For taps, DEV_OfferSignals shows system devices what there is,
 * DEV_GetSignalTaps collects those that want a key, and DEV_FeedSignalTaps delivers to them,
 * passing over devices marked as gone.
 */
#include "devices/signals.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "platform/core/plt_printf.h"

namespace {

// The two part limits serve as precisions for %.*s in DEV_NameSignals; DEV_SIGNAL_NAME_LEN still
// bounds the whole name.
constexpr int kNameChars = 64;
constexpr int kSuffixChars = 8;
constexpr size_t kLabelChars = 63;

// Devices that went away (DEV_ForgetSignalTaps) since they were last handed
// out. The acquisition view keeps a tap array for a whole run, and a system
// device may be removed from the method meanwhile; feeding it then must not
// reach freed memory. Only the address is kept, never dereferenced.
std::mutex g_goneLock;
// Callers hold g_goneLock, because the set has no locking of its own.
std::unordered_set<const DeviceContext*>& GoneDevices() {
    static auto* gone = new std::unordered_set<const DeviceContext*>;  // outlives static destruction
    return *gone;
}

// Clears the mark for an address that is handed out again. The allocator may give a new device the
// address of a freed one, and with the old mark left standing DEV_FeedSignalTaps would pass the
// new device over.
void Admit(const DeviceContext* dev) {
    std::lock_guard<std::mutex> hold(g_goneLock);
    GoneDevices().erase(dev);
}

bool IsGone(const DeviceContext* dev) {
    std::lock_guard<std::mutex> hold(g_goneLock);
    return GoneDevices().count(dev) != 0;
}

// Signal records refer to parameters by index, which may lie past the table. Null stands both for
// that and for a device without a table, so callers test the result before they read flags.
const ParamRecord* ParamOf(const DeviceContext* dev, uint32_t pidx) {
    if (!dev->params || pidx >= dev->paramCount) return nullptr;
    return &dev->params[pidx];
}

// Falls back to the untranslated label when the translation gives null; an empty label is answered
// without asking for one.
const wchar_t* ParamDisplayName(const ParamRecord* p) {
    if (!p->label[0]) return L"";
    const wchar_t* t = TR_TranslateDevText(p->label);
    return t ? t : p->label;
}

// Accepts null, so loops over a list can pass its items straight in, empty slots included.
bool IsSystemDevice(const DeviceContext* dev) { return dev && (dev->typeMask & DEVT_SYSTEM) != 0; }

// Releases the block's arrays but not the node, which is still the caller's to free. It has to run
// first, since the block lives inside the node.
void FreeNodeBlock(DataQueueNode* node) { DEV_FreeDataBlock(&node->block); }

// Scoped hold of a queue's critical section, so that early returns, such as the out-of-memory one
// in DEV_PushDataBlock, leave it too.
struct QueueLock {
    explicit QueueLock(DataQueue* q) : q_(q) { EnterCriticalSection(&q_->lock); }
    ~QueueLock() { LeaveCriticalSection(&q_->lock); }
    QueueLock(const QueueLock&) = delete;
    QueueLock& operator=(const QueueLock&) = delete;

private:
    DataQueue* q_;
};

// The oldest node is written under the lock but also read without it, as a
// hint for the consumer to fetch it before taking the lock.
void SetFirst(DataQueue* q, DataQueueNode* node) { __atomic_store_n(&q->first, node, __ATOMIC_RELAXED); }

// Unlinks the oldest node under the caller's lock; null when empty.
DataQueueNode* UnlinkFirst(DataQueue* q) {
    DataQueueNode* node = q->first;
    if (!node) return nullptr;
    SetFirst(q, node->next);
    // The tail must go with the last node. Left standing, it would make the next push link its
    // node behind one already handed out, and first would stay null.
    if (!q->first) q->last = nullptr;
    // DEV_PopDataBlock reads the count without the lock, hence the atomic store. Relaxed order is
    // enough: a non-zero count is checked again under the lock, and a stale zero only puts the
    // block off to the next poll.
    __atomic_store_n(&q->count, q->count - 1, __ATOMIC_RELAXED);
    return node;
}

}  // namespace

// ---- Signals of one device ----------------------------------------------------------

int DEV_ReflagSignals(DeviceContext* dev) {
    if (!dev) return 0;
    for (uint32_t s = 0; dev->signals && s < dev->signalCount; ++s) {
        const ParamRecord* p = ParamOf(dev, dev->signals[s].pidx);
        // This pass sets the flag and does not clear it: a signal that is already disabled stays
        // so even when its parameter has DPF_SIGNAL.
        if (!p || !(p->flags & DPF_SIGNAL)) dev->signals[s].disabled = 1;
    }
    return 1;
}

int DEV_CountActiveSignals(const DeviceContext* dev, uint32_t* total) {
    // Cleared before the checks, so a null device or one without signals reports a total of 0 as
    // well.
    if (total) *total = 0;
    if (!dev || !dev->signals) return 0;
    int active = 0;
    for (uint32_t s = 0; s < dev->signalCount; ++s)
        if (!dev->signals[s].disabled) ++active;
    if (total) *total = dev->signalCount;
    return active;
}

int DEV_SetSignalLabel(DeviceContext* dev, int signalIndex, const wchar_t* text) {
    if (!dev || !text || !dev->signals || signalIndex < 0 || signalIndex >= dev->signalCount) return 0;
    SignalRecord& r = dev->signals[signalIndex];
    // Stops looking after 63 characters, so a 70-character text is cut to 63 and its terminator
    // lands at index 63. The label array must therefore hold at least 64 characters.
    const size_t n = wcsnlen(text, kLabelChars);
    std::wmemcpy(r.label, text, n);
    r.label[n] = 0;
    return 1;
}

// Works on a string of its own and writes target at the very end, so target is left untouched when
// the answer is 0.
int DEV_ExpandSignalName(DeviceContext* dev, int signalIndex, const wchar_t* format,
                         const wchar_t* const* placeholders, DevSignalNameFn callback, wchar_t* target,
                         int length) {
    if (!dev || !format || !placeholders || !callback || !target || length <= 0) return 0;
    const size_t room = static_cast<size_t>(length) - 1;
    // The format is cut before anything is replaced: with length 10 only its first 9 characters
    // count, and a placeholder beyond them is not seen.
    std::wstring text(format, wcsnlen(format, room));
    for (int number = 0; placeholders[number]; ++number) {
        const std::wstring key = placeholders[number];
        if (key.empty()) continue;  // an empty placeholder would match everywhere
        size_t at = text.find(key);
        while (at != std::wstring::npos) {
            wchar_t value[64] = L"";
            // An answer of 0 removes the placeholder from the text, whatever the callback left in
            // the buffer. The terminator forced afterwards covers a callback that filled all 64
            // characters.
            if (!callback(dev, signalIndex, number, value, 64)) value[0] = 0;
            value[63] = 0;
            std::wstring replacement(value);
            text.erase(at, key.size());
            // The text is no longer than room at this point, so the subtraction cannot wrap. With
            // room 9, text "CH#-abcde" and key "#", erasing leaves 8 characters and fits is 1, so
            // a value of "12" goes in as "1".
            const size_t fits = room - text.size();
            if (replacement.size() > fits) replacement.resize(fits);
            text.insert(at, replacement);
            // The position grows with each pass while the text stays within room, so the loop ends
            // even when a value contains its own placeholder.
            at = text.find(key, at + 1);
        }
    }
    std::wmemcpy(target, text.c_str(), text.size());
    target[text.size()] = 0;
    return 1;
}

// ---- Signals of a station -------------------------------------------------------------

int DEV_NameSignals(DeviceList* list) {
    if (!list) return ERROR_INVALID_HANDLE;
    std::vector<uint32_t> number(list->count > 0 ? size_t(list->count) : 0, 0);
    uint32_t numbered = 0;
    // The first pass only hands out numbers, because the names depend on how many devices get one.
    // Devices without signals or parameters keep 0 and use up no number: three devices of which
    // the second has no signals get 1, 0 and 2.
    for (int32_t d = 0; d < list->count; ++d) {
        const DeviceContext* dev = list->items[d];
        if (dev && dev->signalCount && dev->signals && dev->paramCount && dev->params) number[d] = ++numbered;
    }
    const wchar_t* fallback = TR_GetTextW(L"Signal");
    if (!fallback) fallback = L"Signal";
    for (int32_t d = 0; d < list->count; ++d) {
        DeviceContext* dev = list->items[d];
        if (!dev || !dev->signals) continue;
        for (uint32_t s = 0; s < dev->signalCount; ++s) {
            SignalRecord& r = dev->signals[s];
            const ParamRecord* p = ParamOf(dev, r.pidx);
            // A signal without a parameter has neither label nor suffix to draw on, so it gets the
            // general word and no device number.
            if (!p) {
                UTL_CopyTextW(r.name, DEV_SIGNAL_NAME_LEN, fallback);
                continue;
            }
            const std::wstring suffix = UTL_FieldTextW(p->suf, std::size(p->suf));
            // With display name "Flow" and suffix "A", the second of two numbered devices gives
            // "FlowA2", or "Flow 2" without a suffix. When only one device is numbered, the names
            // are "FlowA" and "Flow".
            if (numbered < 2 || !number[d])
                PLT_swprintf(r.name, DEV_SIGNAL_NAME_LEN, L"%.*s%.*s", kNameChars, ParamDisplayName(p), kSuffixChars,
                             suffix.c_str());
            else
                PLT_swprintf(r.name, DEV_SIGNAL_NAME_LEN, L"%.*s%.*s%lu", kNameChars, ParamDisplayName(p), kSuffixChars,
                             suffix.empty() ? L" " : suffix.c_str(), number[d]);
        }
    }
    return 0;
}

int DEV_CountListSignals(const DeviceList* list, uint32_t* total) {
    if (total) *total = 0;
    if (!list || !list->items) return 0;
    int active = 0;
    uint32_t all = 0;
    for (int32_t d = 0; d < list->count; ++d) {
        uint32_t n = 0;
        // Null items need no test here: DEV_CountActiveSignals answers 0 for them and sets n to 0.
        active += DEV_CountActiveSignals(list->items[d], &n);
        all += n;
    }
    if (total) *total = all;
    return active;
}

int DEV_KeepFirstSignals(DeviceList* list) {
    if (!list) return ERROR_INVALID_HANDLE;
    for (int32_t d = 0; d < list->count; ++d) {
        DeviceContext* dev = list->items[d];
        if (!dev || !dev->signals) continue;
        bool kept = false;
        for (uint32_t s = 0; s < dev->signalCount; ++s) {
            const ParamRecord* p = ParamOf(dev, dev->signals[s].pidx);
            // The flag is written both ways, so a signal disabled earlier can come back on. When
            // the first of three signals has DPF_SIGNALOFF and the others do not, the disabled
            // flags become 1, 0, 1; when none qualifies, the device ends with all its signals
            // disabled.
            const bool keep = !kept && p && !(p->flags & DPF_SIGNALOFF);
            dev->signals[s].disabled = keep ? 0 : 1;
            kept = kept || keep;
        }
    }
    return 0;
}

int32_t DEV_MakeSignalKey(int deviceIndex, int signalIndex) {
    // Device 2, signal 5 gives 0x00020005. The mask keeps a signal index above 65535 from spilling
    // into the device half.
    return static_cast<int32_t>((static_cast<uint32_t>(deviceIndex) << 16) |
                                (static_cast<uint32_t>(signalIndex) & 0xFFFFu));
}

int32_t DEV_FindSignalKey(const DeviceList* list, const DeviceContext* dev, int signalIndex) {
    if (!list || !list->items || !dev || signalIndex < 0 || signalIndex >= dev->signalCount) return -1;
    // The key is built from the device's place in the list, so it holds only as long as the list
    // keeps its order.
    for (int32_t d = 0; d < list->count; ++d)
        if (list->items[d] == dev) return DEV_MakeSignalKey(d, signalIndex);
    return -1;
}

// ---- Data blocks and queues ------------------------------------------------------------

int DEV_NewDataBlock(uint32_t n, DataBlock* out) {
    if (!out) return ERROR_INVALID_HANDLE;
    *out = DataBlock{};
    // No points is a success: the block keeps null arrays, and its count of 0 tells
    // DEV_FreeDataBlock that there is nothing to free.
    if (n == 0) return 0;
    auto* times = static_cast<double*>(std::malloc(size_t(n) * sizeof(double)));
    auto* values = static_cast<double*>(std::malloc(size_t(n) * sizeof(double)));
    // Both arrays or neither: free accepts null, so whichever allocation succeeded is given back,
    // and out stays the empty block set above.
    if (!times || !values) {
        std::free(times);
        std::free(values);
        return ERROR_OUTOFMEMORY;
    }
    out->times = times;
    out->values = values;
    out->count = n;
    return 0;
}

int DEV_FreeDataBlock(DataBlock* block) {
    if (!block) return ERROR_INVALID_HANDLE;
    if (block->keep || block->count == 0) return 0;
    std::free(block->times);
    std::free(block->values);
    block->times = nullptr;
    block->values = nullptr;
    // The zero count makes a second call on the same block return early. Copies of the block made
    // before this still hold the old pointers and must not be freed again.
    block->count = 0;
    return 0;
}

namespace {

// The queue callers see, plus spent nodes kept for reuse: a streaming device
// pushes a block every few milliseconds and the user interface pops it, and
// a node from the allocator each time (freed on the other thread) cost more
// than the queue itself.
struct DataQueueBlock {
    // Must stay the first member: BlockOf casts the queue pointer straight back to the whole
    // block. For the same reason the queues passed to the push, pop and free routines have to come
    // from DEV_CreateDataQueue.
    DataQueue q;
    DataQueueNode* spare;
    uint32_t spareCount;
};
// Without this cap, the nodes of one long backlog would stay allocated until the queue itself is
// freed.
constexpr uint32_t kMaxSpareNodes = 256;

DataQueueBlock* BlockOf(DataQueue* q) { return reinterpret_cast<DataQueueBlock*>(q); }

// Under the queue's lock.
DataQueueNode* TakeSpare(DataQueue* q) {
    DataQueueBlock* b = BlockOf(q);
    DataQueueNode* node = b->spare;
    if (node) {
        // The node still carries its former block and link; DEV_PushDataBlock overwrites both
        // before it queues the node.
        b->spare = node->next;
        --b->spareCount;
    }
    return node;
}

// Under the queue's lock; false when the node is the caller's to free.
bool KeepSpare(DataQueue* q, DataQueueNode* node) {
    DataQueueBlock* b = BlockOf(q);
    if (b->spareCount >= kMaxSpareNodes) return false;
    // Spares are stacked through the same next field that the queue uses, so a node has to be
    // unlinked from the queue before it is kept.
    node->next = b->spare;
    b->spare = node;
    ++b->spareCount;
    return true;
}

}  // namespace

DataQueue* DEV_CreateDataQueue() {
    // Zeroed memory already is the empty state, with null first, last and spare and zero counts;
    // only the lock needs a call of its own.
    auto* b = static_cast<DataQueueBlock*>(std::calloc(1, sizeof(DataQueueBlock)));
    if (!b) {
        SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    InitializeCriticalSection(&b->q.lock);
    return &b->q;
}

namespace {
// Guards the queue pointers of all parameters between a reader taking one
// and its last use; only taking a queue away is exclusive, and brief.
std::shared_mutex& QueueUseLock() {
    // Never deleted, so a reader thread that outlasts static destruction still finds a live lock.
    static std::shared_mutex* lock = new std::shared_mutex;
    return *lock;
}
}  // namespace

DataQueueUse::DataQueueUse(const ParamRecord* rec) : queue_(nullptr) {
    // Taken before the pointer is read, since otherwise DEV_DetachDataQueue could free the queue
    // in between, and taken even for a null rec because the destructor unlocks without a test. A
    // thread must not detach a queue while it holds a DataQueueUse: the exclusive lock would wait
    // for its own shared one.
    QueueUseLock().lock_shared();
    if (rec) queue_ = __atomic_load_n(&rec->queue, __ATOMIC_ACQUIRE);
}

DataQueueUse::~DataQueueUse() { QueueUseLock().unlock_shared(); }

DataQueue* DEV_AttachDataQueue(ParamRecord* rec) {
    if (!rec) return nullptr;
    DataQueue* q = DEV_CreateDataQueue();
    // Release order pairs with the acquire load in DataQueueUse, so a reader that sees the pointer
    // also sees the initialised lock. The store does not free a queue that rec already has, so
    // that one has to be detached first.
    __atomic_store_n(&rec->queue, q, __ATOMIC_RELEASE);
    return q;
}

int DEV_DetachDataQueue(ParamRecord* rec) {
    if (!rec) return ERROR_INVALID_HANDLE;
    DataQueue* q;
    {
        // Waits for the holders of every parameter's queue, as they share one lock. The scope ends
        // before the queue is freed, so new readers are held up only for the exchange.
        std::unique_lock<std::shared_mutex> hold(QueueUseLock());
        q = __atomic_exchange_n(&rec->queue, static_cast<DataQueue*>(nullptr), __ATOMIC_ACQ_REL);
    }
    // Nobody can hold it now: every holder took it before the exclusive lock.
    return q ? DEV_FreeDataQueue(q) : ERROR_INVALID_HANDLE;
}

int DEV_FreeDataQueue(DataQueue* queue) {
    if (!queue) return ERROR_INVALID_HANDLE;
    DataQueueNode* node = queue->first;
    while (node) {
        DataQueueNode* next = node->next;
        FreeNodeBlock(node);
        std::free(node);
        node = next;
    }
    while (DataQueueNode* spare = TakeSpare(queue)) std::free(spare);
    DeleteCriticalSection(&queue->lock);
    std::free(BlockOf(queue));
    return 0;
}

int DEV_PushDataBlock(DataQueue* queue, const DataBlock* block) {
    if (!queue || !block) return ERROR_INVALID_HANDLE;
    QueueLock hold(queue);
    DataQueueNode* node = TakeSpare(queue);
    if (!node) node = static_cast<DataQueueNode*>(std::malloc(sizeof(DataQueueNode)));
    // Nothing in the queue has changed yet, so the caller can still free the arrays, as
    // DEV_PushParamSample does.
    if (!node) return ERROR_OUTOFMEMORY;
    node->block = *block;
    node->next = nullptr;
    if (queue->last)
        queue->last->next = node;
    else
        SetFirst(queue, node);
    queue->last = node;
    __atomic_store_n(&queue->count, queue->count + 1, __ATOMIC_RELAXED);
    return 0;
}

int DEV_PopDataBlock(DataQueue* queue, DataBlock* out) {
    if (!queue) return 0;
    // The consumer polls: an empty queue is answered without taking the lock
    // from the pushing thread.
    if (__atomic_load_n(&queue->count, __ATOMIC_RELAXED) == 0) return 0;
    // The node was written by the pushing thread: asked for before the lock,
    // it is on its way while the lock is taken instead of being waited for
    // inside it, where the pusher would wait too.
    __builtin_prefetch(__atomic_load_n(&queue->first, __ATOMIC_RELAXED));
    DataBlock block;
    {
        QueueLock hold(queue);
        DataQueueNode* node = UnlinkFirst(queue);
        // The count was read without the lock, so another consumer or DEV_ClearDataQueue may have
        // emptied the queue since.
        if (!node) return 0;
        // Copied out before the node is given up. The arrays are dealt with after the lock is
        // released, so the pushing thread does not wait for them to be freed.
        block = node->block;
        if (!KeepSpare(queue, node)) std::free(node);
    }
    if (out)
        *out = block;
    else
        DEV_FreeDataBlock(&block);  // nobody takes the arrays
    return 1;
}

int DEV_PeekDataBlock(DataQueue* queue, DataBlock* out) {
    if (!queue || !out) return 0;
    QueueLock hold(queue);
    // The copy made below shares the queued arrays, so it is good only until that block is popped,
    // dropped or cleared.
    if (!queue->first) return 0;
    *out = queue->first->block;
    return 1;
}

int DEV_DropDataBlock(DataQueue* queue) { return DEV_PopDataBlock(queue, nullptr); }

uint32_t DEV_CountQueuedPoints(DataQueue* queue) {
    if (!queue) return 0;
    uint64_t points = 0;
    QueueLock hold(queue);
    for (const DataQueueNode* n = queue->first; n; n = n->next) points += n->block.count;
    // Summed in 64 bits and capped: two blocks of 3,000,000,000 points would wrap to 1,705,032,704
    // in 32 bits, but are reported here as 4,294,967,295.
    return static_cast<uint32_t>(std::min<uint64_t>(points, UINT32_MAX));
}

int DEV_ClearDataQueue(DataQueue* queue) {
    if (!queue) return 0;
    DataQueueNode* chain;
    {
        QueueLock hold(queue);
        // The whole chain is cut off with a few stores under the lock and freed afterwards, so a
        // long backlog does not hold up the pushing thread.
        chain = queue->first;
        SetFirst(queue, nullptr);
        queue->last = nullptr;
        __atomic_store_n(&queue->count, 0u, __ATOMIC_RELAXED);
    }
    while (chain) {
        DataQueueNode* next = chain->next;
        FreeNodeBlock(chain);
        // The lock is no longer held, so the node cannot go to the spare list and is freed
        // instead.
        std::free(chain);
        chain = next;
    }
    return 1;
}

int DEV_PushParamSample(DeviceContext* dev, int signalIndex, const ParamRecord* rec) {
    if (!dev || !rec) return ERROR_INVALID_HANDLE;
    if (!dev->signals || signalIndex < 0 || signalIndex >= dev->signalCount) return ERROR_INVALID_DATA;
    if (dev->signals[signalIndex].disabled) return 0;
    // Lives until the function returns, so the queue cannot be detached between the test below and
    // the push.
    DataQueueUse use(rec);
    if (!use.queue()) return 0;
    double value;
    switch (rec->type) {
    case DVT_UINT:
    case DVT_HEX:  // a 32-bit word: its upper value bytes are not part of it
        value = static_cast<double>(rec->val.u);
        break;
    case DVT_INT64:
        // A double holds every whole number only up to 2^53; larger 64-bit values are rounded
        // here.
        value = static_cast<double>(rec->val.i64);
        break;
    case DVT_UINT64:
        value = static_cast<double>(rec->val.u64);
        break;
    case DVT_DOUBLE:
        value = rec->val.d;
        break;
    case DVT_BOOL:
    case DVT_INT:
        value = static_cast<double>(rec->val.i);
        break;
    default:
        // For the remaining types the value bytes are taken as a double as they stand, not
        // converted; memcpy does this without breaking the aliasing rules.
        std::memcpy(&value, rec->val.bytes, sizeof value);
        break;
    }
    DataBlock block;
    int rc = DEV_NewDataBlock(1, &block);
    if (rc) return rc;
    block.times[0] = rec->time;
    block.values[0] = value;
    rc = DEV_PushDataBlock(use.queue(), &block);
    // A failed push leaves the arrays with the caller, which here is this function.
    if (rc) DEV_FreeDataBlock(&block);
    return rc;
}

// ---- Signal taps ----------------------------------------------------------------------

int DEV_OfferSignals(DeviceList* list) {
    if (!list || list->count <= 0 || !list->items) return ERROR_INVALID_HANDLE;
    std::vector<SignalTapEntry> entries;
    for (int32_t d = 0; d < list->count; ++d) {
        const DeviceContext* dev = list->items[d];
        if (!dev || !dev->signals) continue;
        // Disabled signals are offered too; the record copied into the entry carries the flag.
        for (uint32_t s = 0; s < dev->signalCount; ++s) {
            SignalTapEntry e;
            e.key = static_cast<uint32_t>(DEV_MakeSignalKey(d, int(s)));
            e.signal = dev->signals[s];
            e.info = dev->ops.OpInfo;
            entries.push_back(e);
        }
    }
    // A second pass, because OpTapBegin is told the full number of signals: a system device early
    // in the list also hears of those from devices after it.
    for (int32_t d = 0; d < list->count; ++d) {
        DeviceContext* dev = list->items[d];
        if (!IsSystemDevice(dev) || !dev->ops.OpTapBegin) continue;
        const int n = static_cast<int>(entries.size());
        Admit(dev);
        // OpTapBegin is called even when there are no signals, with n = 0. Its answer of 0
        // declines the offer, and no OpTapAdd follows.
        if (!dev->ops.OpTapBegin(dev, n) || n == 0 || !dev->ops.OpTapAdd) continue;
        for (SignalTapEntry e : entries)  // each offer gets its own copy
            if (!dev->ops.OpTapAdd(dev, &e)) break;
    }
    return 0;
}

int DEV_WantsSignal(DeviceContext* dev, int32_t key) {
    // A device that can be asked but not fed counts as not wanting, so it does not get into a tap
    // array.
    if (!IsSystemDevice(dev) || !dev->ops.OpTapWanted || !dev->ops.OpTapFeed) return 0;
    return dev->ops.OpTapWanted(dev, key) ? 1 : 0;
}

DeviceContext** DEV_GetSignalTaps(const DeviceList* list, int32_t key) {
    if (!list || !list->items) return nullptr;
    std::vector<DeviceContext*> wanting;
    for (int32_t d = 0; d < list->count; ++d)
        if (DEV_WantsSignal(list->items[d], key)) wanting.push_back(list->items[d]);
    if (wanting.empty()) return nullptr;
    // The extra slot, zeroed by calloc, ends the array: two devices take three pointers.
    auto* taps = static_cast<DeviceContext**>(std::calloc(wanting.size() + 1, sizeof(DeviceContext*)));
    if (!taps) {
        SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    std::copy(wanting.begin(), wanting.end(), taps);
    // Admitted only once the array exists, since a failed allocation hands nothing out.
    for (const DeviceContext* dev : wanting) Admit(dev);
    return taps;
}

int DEV_FeedSignalTaps(DeviceContext* const* taps, int32_t key, int count, double* times, double* values) {
    if (!taps) return 1;
    for (DeviceContext* const* t = taps; *t; ++t) {
        DeviceContext* dev = *t;
        // IsGone has to come first: the tests after it read the device, whose memory may already
        // have been freed.
        if (IsGone(dev) || !IsSystemDevice(dev) || !dev->ops.OpTapFeed) continue;
        // The devices get the same two arrays one after the other through non-const pointers, so a
        // change made by one is seen by the next.
        dev->ops.OpTapFeed(dev, key, count, times, values);
    }
    return 1;
}

void DEV_ForgetSignalTaps(const DeviceContext* dev) {
    if (!dev) return;
    std::lock_guard<std::mutex> hold(g_goneLock);
    GoneDevices().insert(dev);
}
