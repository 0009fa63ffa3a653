// Handles, threads, events, mutexes, semaphores and the waits on them.
//
// Every waitable object's state is guarded by one process-wide lock. A thread
// that has to wait queues a waiter record; whoever changes an object's state
// hands the object to the queued waiters in arrival order while still holding
// the lock. That gives the Windows rules directly: an auto-reset event wakes
// exactly one waiter, a pulse releases only the threads already waiting, and a
// wait for all objects takes them together or not at all.
#include "platform/core/kernel_object.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/core/plt_files.h"

namespace {

// Implements Windows-style handles, threads, events, mutexes, semaphores and waits on top of
// pthreads and condition variables. A handle is first resolved through the handle table to a
// shared pointer, and only then is the wait lock taken; no function here holds both locks at once.
// Calls that signal an object change it under the wait lock and then run SatisfyWaiters, which
// completes queued waits through TryAcquire on behalf of the sleeping threads. Each thread has a
// ThreadObject, found through thread-local storage, that records the mutexes it owns, so
// FinishThread can mark them abandoned when it ends.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));

// ---- Handle table ---------------------------------------------------------
// Handle values come from a counter and are never reused, so a stale handle
// finds nothing instead of someone else's object.
constexpr uintptr_t kFirstHandle = 0x1000;
// Successive handles are 0x1000, 0x1004, 0x1008 and so on.
constexpr uintptr_t kHandleStep = 4;
// Limits handles open at the same time, 16777216 of them, not handles ever created: closing one
// makes room again.
constexpr size_t kMaxHandles = size_t(1) << 24;

// Handles own their objects and names do not. Since names holds weak pointers, a named object dies
// with its last strong reference and its entry merely expires; CreateNamed replaces or sweeps such
// entries.
struct HandleTable {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
    uintptr_t next = kFirstHandle;
    std::unordered_map<std::wstring, std::weak_ptr<KernelObject>> names;
};

// Never destroyed: threads may still close handles while the process exits.
HandleTable& Table() {
    static HandleTable* table = new HandleTable;
    return *table;
}

// ---- Waitable objects -----------------------------------------------------
struct Waitable;
struct ThreadObject;

// One blocked call, living on the stack of the waiting thread. The raw pointers in objects stay
// valid because WaitOn holds shared pointers to the same objects until it returns. Everything from
// signalled on is written by whichever thread completes the wait.
struct Waiter {
    std::vector<Waitable*> objects;
    bool all = false;
    DWORD tid = 0;
    // Lets MutexObject::Take add the mutex to the waiting thread's owned list, even when another
    // thread performs the hand-over.
    ThreadObject* self = nullptr;
    int signalled = -1;   // index handed over, -1 while waiting
    bool abandoned = false;
    std::condition_variable cv;
};

struct WaitState {
    std::mutex lock;
    std::list<Waiter*> waiters;
};

// Allocated once and never deleted, so threads that still wait or finish during process exit find
// a valid lock.
WaitState& Waits() {
    static WaitState* state = new WaitState;
    return *state;
}

// Ready asks whether the given thread could take the object now and changes nothing; Take consumes
// the signal and may be called only after Ready returned true under the same hold of the lock.
// Keeping them apart lets TryAcquire test a whole set before touching any member.
struct Waitable : KernelObject {
    using KernelObject::KernelObject;
    // Both are called with the wait lock held.
    virtual bool Ready(DWORD tid) const = 0;
    virtual void Take(Waiter& waiter) = 0;
};

// WaitOn casts to Waitable on the strength of this answer, so a type listed here must be used only
// for objects derived from Waitable.
bool IsWaitable(KernelType type) {
    return type == KernelType::Thread || type == KernelType::Event || type == KernelType::Mutex ||
           type == KernelType::Semaphore;
}

// Signalled once finished is set, and it stays so: Take is empty, so every present and later wait
// on the thread succeeds.
struct ThreadObject : Waitable {
    ThreadObject() : Waitable(KernelType::Thread) {}
    bool Ready(DWORD) const override { return finished; }
    void Take(Waiter&) override {}

    // Guarded by the wait lock.
    bool started = false;
    bool finished = false;
    DWORD exitCode = STILL_ACTIVE;
    // CreateThread sets it to 1 for a suspended start and ResumeThread lowers it. ThreadMain looks
    // at it only before calling the start routine.
    DWORD suspendCount = 0;
    // The last priority asked for, which GetThreadPriority reports even when the system refused to
    // apply it.
    int priority = THREAD_PRIORITY_NORMAL;
    // Weak, so owning a mutex does not keep it alive after its handles are closed.
    std::vector<std::weak_ptr<KernelObject>> ownedMutexes;
    // Serves two conditions, started and suspendCount reaching 0, so each wait on it checks its
    // own predicate.
    std::condition_variable startCv;

    // Atomic because GetThreadId and SetThreadPriority read it without the wait lock. It is 0
    // until the new thread has stored its id.
    std::atomic<DWORD> tid{0};
};

struct EventObject : Waitable {
    EventObject(bool manualReset, bool initial)
        : Waitable(KernelType::Event), manual(manualReset), signalled(initial) {}
    bool Ready(DWORD) const override { return signalled; }
    void Take(Waiter&) override {
        // An auto-reset event is used up by the wait that takes it; a manual-reset one stays
        // signalled until ResetEvent or PulseEvent clears it.
        if (!manual) signalled = false;
    }
    const bool manual;
    bool signalled;
};

// Free when owner is 0. The owner may take it again, which raises count, and must release it as
// many times. The abandoned flag stays set until the next new owner takes the mutex and has it
// reported by its wait.
struct MutexObject : Waitable {
    MutexObject() : Waitable(KernelType::Mutex) {}
    bool Ready(DWORD tid) const override { return owner == 0 || owner == tid; }
    void Take(Waiter& waiter) override;
    DWORD owner = 0;
    unsigned count = 0;
    bool abandoned = false;
};

struct SemaphoreObject : Waitable {
    SemaphoreObject(LONG initial, LONG maximum)
        : Waitable(KernelType::Semaphore), count(initial), max(maximum) {}
    bool Ready(DWORD) const override { return count > 0; }
    void Take(Waiter&) override { --count; }
    LONG count;
    const LONG max;
};

void MutexObject::Take(Waiter& waiter) {
    // A repeated take by the owner only counts up. It must not add a second entry to ownedMutexes,
    // which holds one per owned mutex.
    if (owner == waiter.tid) {
        ++count;
        return;
    }
    owner = waiter.tid;
    count = 1;
    if (abandoned) {
        abandoned = false;
        waiter.abandoned = true;
    }
    if (waiter.self) waiter.self->ownedMutexes.push_back(weak_from_this());
}

// Called with the wait lock held.
bool TryAcquire(Waiter& w) {
    // Test every object first and take them afterwards. Nothing can change in between because the
    // lock is held, so a failed wait for all leaves no object half taken.
    if (w.all) {
        for (Waitable* o : w.objects)
            if (!o->Ready(w.tid)) return false;
        // Take only ever sets the abandoned flag, so it is cleared before each object to find the
        // first abandoned mutex. With objects 0 and 1 normal and 2 abandoned, abandonedAt becomes
        // 2 and the wait reports index 2; with none abandoned it reports 0.
        int abandonedAt = -1;
        for (size_t i = 0; i < w.objects.size(); ++i) {
            w.abandoned = false;
            w.objects[i]->Take(w);
            if (w.abandoned && abandonedAt < 0) abandonedAt = static_cast<int>(i);
        }
        w.abandoned = abandonedAt >= 0;
        w.signalled = w.abandoned ? abandonedAt : 0;
        return true;
    }
    // In a wait for any object the lowest ready index wins, and the others are left untouched.
    for (size_t i = 0; i < w.objects.size(); ++i) {
        if (w.objects[i]->Ready(w.tid)) {
            w.objects[i]->Take(w);
            w.signalled = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

// Called with the wait lock held after any object became (more) signalled.
void SatisfyWaiters() {
    // One pass is enough, because taking an object never makes another one signalled. Waiters that
    // cannot be completed keep their place in the queue.
    auto& waiters = Waits().waiters;
    for (auto it = waiters.begin(); it != waiters.end();) {
        Waiter* w = *it;
        if (TryAcquire(*w)) {
            it = waiters.erase(it);
            // Notify while the lock is held: the Waiter is on the other thread's stack, and that
            // thread cannot return and destroy it before the lock is released.
            w->cv.notify_one();
        } else {
            ++it;
        }
    }
}

// ---- The calling thread's own object --------------------------------------
thread_local DWORD t_tid = 0;

// Caches the kernel thread id per thread; 0 means not fetched yet. The same value serves as the
// mutex owner and as the public thread id.
DWORD CurrentTid() {
    if (t_tid == 0) t_tid = static_cast<DWORD>(gettid());
    return t_tid;
}

// A forked child runs on a thread with a new id.
[[maybe_unused]] const int g_forkReset = pthread_atfork(nullptr, nullptr, [] { t_tid = 0; });

void FinishThread(ThreadObject& thread, DWORD exitCode);

// Threads the platform did not start (the main thread, std::thread) get an
// object the first time they need one; it is signalled when they end.
struct CurrentThreadSlot {
    std::shared_ptr<ThreadObject> object;
    ~CurrentThreadSlot();
};
thread_local CurrentThreadSlot t_self;
// A plain bool without a destructor, so it can still be read after t_self has been destroyed.
thread_local bool t_selfGone = false;

CurrentThreadSlot::~CurrentThreadSlot() {
    t_selfGone = true;
    // Also runs for threads started by ThreadMain. FinishThread has then normally been called
    // already, and this second call changes nothing, so the 0 does not replace the real exit code.
    if (object) FinishThread(*object, 0);
}

std::shared_ptr<ThreadObject> CurrentThreadObject() {
    if (!t_selfGone && t_self.object) return t_self.object;
    auto object = std::make_shared<ThreadObject>();
    object->tid = CurrentTid();
    object->started = true;
    // Past the slot's destruction (another thread-local destructor calling
    // in) the object is not kept, so nothing can outlive the thread.
    if (!t_selfGone) t_self.object = object;
    return object;
}

// Marks the thread signalled, abandons the mutexes it still owns and wakes whoever can now
// continue. ThreadMain, ExitThread and the thread-local slot all call it; the first call wins and
// fixes the exit code.
void FinishThread(ThreadObject& thread, DWORD exitCode) {
    std::vector<std::shared_ptr<KernelObject>> released;  // dropped after unlocking
    std::lock_guard<std::mutex> lock(Waits().lock);
    if (thread.finished) return;
    thread.finished = true;
    thread.exitCode = exitCode;
    const DWORD tid = thread.tid;
    for (auto& weak : thread.ownedMutexes) {
        if (auto object = weak.lock()) {
            auto* mutex = static_cast<MutexObject*>(object.get());
            if (mutex->owner == tid) {
                mutex->owner = 0;
                mutex->count = 0;
                // The next thread to take this mutex gets it as usual, but its wait returns a
                // WAIT_ABANDONED_0 code.
                mutex->abandoned = true;
            }
            released.push_back(std::move(object));
        }
    }
    thread.ownedMutexes.clear();
    // One call covers both kinds of waiters: those on the thread itself and those on the mutexes
    // just freed.
    SatisfyWaiters();
}

// ---- Thread start ---------------------------------------------------------
struct StartBlock {
    std::shared_ptr<ThreadObject> self;
    LPTHREAD_START_ROUTINE start;
    LPVOID parameter;
};

// Maps a Windows priority to a Linux nice value, where lower means more processor time: normal is
// 0, highest is -2. Returns false for other values and leaves nice unchanged.
bool NiceForPriority(int priority, int& nice) {
    switch (priority) {
        case THREAD_PRIORITY_IDLE: nice = 19; return true;
        case THREAD_PRIORITY_LOWEST: nice = 2; return true;
        case THREAD_PRIORITY_BELOW_NORMAL: nice = 1; return true;
        case THREAD_PRIORITY_NORMAL: nice = 0; return true;
        case THREAD_PRIORITY_ABOVE_NORMAL: nice = -1; return true;
        case THREAD_PRIORITY_HIGHEST: nice = -2; return true;
        case THREAD_PRIORITY_TIME_CRITICAL: nice = -5; return true;
        default: return false;
    }
}

// Entry point of threads made by CreateThread; it takes ownership of the StartBlock.
void* ThreadMain(void* arg) {
    std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(arg));
    std::shared_ptr<ThreadObject> self = block->self;
    // Store the object before any user code runs, so that GetCurrentThread and mutex ownership use
    // the same object as the handle returned by CreateThread.
    t_self.object = self;
    {
        std::unique_lock<std::mutex> lock(Waits().lock);
        // Publish the id and started first, then wait for the resume. CreateThread is blocked
        // until started is set, so the other order would hang the creator of a suspended thread.
        self->tid = CurrentTid();
        self->started = true;
        self->startCv.notify_all();
        self->startCv.wait(lock, [&] { return self->suspendCount == 0; });
    }
    const LPTHREAD_START_ROUTINE start = block->start;
    const LPVOID parameter = block->parameter;
    block.reset();
    const DWORD exitCode = start(parameter);
    FinishThread(*self, exitCode);
    return nullptr;
}

template <class T>
std::shared_ptr<T> ObjectOf(HANDLE handle, KernelType type) {
    return std::static_pointer_cast<T>(PLT_HandleObjectOf(handle, type));
}

// Creates an unnamed object, or opens the existing object of that name.
template <class Make>
HANDLE CreateNamed(LPCWSTR name, KernelType type, Make make, std::shared_ptr<KernelObject>* created) {
    std::shared_ptr<KernelObject> object;
    bool existed = false;
    if (name && *name) {
        HandleTable& table = Table();
        std::lock_guard<std::mutex> lock(table.lock);
        auto it = table.names.find(name);
        // The lookup may find an entry whose object is already gone. lock() then gives null and
        // the entry is overwritten below.
        if (it != table.names.end()) object = it->second.lock();
        if (object) {
            if (object->type != type) {
                SetLastError(ERROR_INVALID_HANDLE);
                return nullptr;
            }
            existed = true;
        } else {
            // Expired names are swept only when a new one is added and the map holds 64 or more.
            // Live names are kept, so the map can grow past that.
            if (table.names.size() >= 64) std::erase_if(table.names, [](const auto& n) { return n.second.expired(); });
            object = make();
            table.names[name] = object;
        }
    } else {
        object = make();
    }
    // The table lock must be released by now, since PLT_AddHandle takes it again and std::mutex is
    // not recursive. The local shared pointer keeps the object alive until the handle holds it.
    HANDLE handle = PLT_AddHandle(object);
    if (!handle) return nullptr;
    if (!existed && created) *created = object;
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

// Shared body of both wait functions. It resolves the handles, tries to take the objects at once,
// and otherwise queues a Waiter and sleeps until another thread completes the wait or the time
// runs out.
DWORD WaitOn(DWORD count, const HANDLE* handles, bool all, DWORD milliseconds) {
    if (!handles || count == 0 || count > MAXIMUM_WAIT_OBJECTS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // Another thread may close the handles during the wait. Being declared before the lock, these
    // references are dropped only after it has been released.
    std::vector<std::shared_ptr<KernelObject>> keep;  // alive until the wait is over
    keep.reserve(count);
    Waiter w;
    w.all = all && count > 1;
    for (DWORD i = 0; i < count; ++i) {
        auto object = PLT_HandleObject(handles[i]);
        if (!object || !IsWaitable(object->type)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        w.objects.push_back(static_cast<Waitable*>(object.get()));
        keep.push_back(std::move(object));
    }
    // A wait for all rejects the same object given twice, even through different handles. A
    // semaphore with count 1 listed twice would pass both Ready checks and then be taken down to
    // -1.
    if (w.all) {
        std::vector<Waitable*> sorted = w.objects;
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
    }
    std::shared_ptr<ThreadObject> self = CurrentThreadObject();
    w.tid = CurrentTid();
    w.self = self.get();

    WaitState& state = Waits();
    std::unique_lock<std::mutex> lock(state.lock);
    if (!TryAcquire(w)) {
        // A zero timeout only polls and never enters the queue.
        if (milliseconds == 0) return WAIT_TIMEOUT;
        state.waiters.push_back(&w);
        auto handedOver = [&] { return w.signalled >= 0; };
        if (milliseconds == INFINITE) {
            w.cv.wait(lock, handedOver);
        } else {
            // A fixed deadline keeps spurious wake-ups from lengthening the wait.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
            // wait_until returns the predicate's final value, so an object handed over just as the
            // time runs out still counts as success instead of being lost. On a real timeout the
            // Waiter must leave the list before its stack frame goes.
            if (!w.cv.wait_until(lock, deadline, handedOver)) {
                state.waiters.remove(&w);
                return WAIT_TIMEOUT;
            }
        }
    }
    // An event taken at index 1 gives WAIT_OBJECT_0 + 1, which is 1; an abandoned mutex at index 2
    // gives 0x80 + 2, which is 130.
    return (w.abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + static_cast<DWORD>(w.signalled);
}

std::atomic<bool> g_priorityLogged{false};

}  // namespace

// ---- Handle table interface -------------------------------------------------
HANDLE PLT_AddHandle(std::shared_ptr<KernelObject> object) {
    if (!object) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HandleTable& table = Table();
    std::lock_guard<std::mutex> lock(table.lock);
    if (table.objects.size() >= kMaxHandles) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const uintptr_t value = table.next;
    table.next += kHandleStep;
    table.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> PLT_HandleObject(HANDLE handle) {
    // The pseudo handle is not in the table; it means whichever thread makes this call.
    if (handle == kCurrentThread) return CurrentThreadObject();
    HandleTable& table = Table();
    std::lock_guard<std::mutex> lock(table.lock);
    auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == table.objects.end() ? nullptr : it->second;
}

std::shared_ptr<KernelObject> PLT_HandleObjectOf(HANDLE handle, KernelType type) {
    auto object = PLT_HandleObject(handle);
    if (!object || object->type != type) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return object;
}

bool PLT_RemoveHandle(HANDLE handle) {
    // Declared before the guard, so a last reference is dropped with the table unlocked and a
    // destructor may use the handle table without deadlock.
    std::shared_ptr<KernelObject> object;  // released after unlocking
    HandleTable& table = Table();
    std::lock_guard<std::mutex> lock(table.lock);
    auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == table.objects.end()) return false;
    object = std::move(it->second);
    table.objects.erase(it);
    return true;
}

// ---- Handles and processes ----------------------------------------------------
BOOL CloseHandle(HANDLE handle) {
    if (handle == kCurrentThread || handle == kCurrentProcess) return TRUE;
    if (!PLT_RemoveHandle(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

// Works only within the current process; the access and inherit arguments are ignored. Duplicating
// the current-thread pseudo handle gives a real handle that other threads can use.
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target, DWORD,
                     BOOL, DWORD options) {
    if (sourceProcess != kCurrentProcess || targetProcess != kCurrentProcess) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!target) {
        if (options & DUPLICATE_CLOSE_SOURCE) return CloseHandle(source);
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto object = PLT_HandleObject(source);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Add the copy before removing the source, so that a full table leaves the source handle open.
    HANDLE copy = PLT_AddHandle(std::move(object));
    if (!copy) return FALSE;
    if ((options & DUPLICATE_CLOSE_SOURCE) && source != kCurrentThread) PLT_RemoveHandle(source);
    *target = copy;
    return TRUE;
}

HANDLE GetCurrentProcess() { return kCurrentProcess; }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

// ---- Threads ------------------------------------------------------------------
HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto self = std::make_shared<ThreadObject>();
    self->suspendCount = (creationFlags & CREATE_SUSPENDED) ? 1 : 0;
    HANDLE handle = PLT_AddHandle(self);
    if (!handle) return nullptr;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stackSize > 0) {
        const long page = sysconf(_SC_PAGESIZE);
        size_t size = std::max<size_t>(stackSize, PTHREAD_STACK_MIN);
        // Round up to whole pages: with 4096-byte pages, a request of 200000 becomes 49 pages,
        // 200704 bytes.
        size = (size + page - 1) / page * page;
        pthread_attr_setstacksize(&attr, size);
    }
    auto* block = new StartBlock{self, start, parameter};
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, ThreadMain, block);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // ThreadMain never ran, so the block still belongs to this function.
        delete block;
        PLT_RemoveHandle(handle);
        SetLastError(rc == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : PLT_ErrnoToWin32(rc));
        return nullptr;
    }
    // The caller gets the id at once, also for a suspended thread.
    std::unique_lock<std::mutex> lock(Waits().lock);
    // Waiting here also guarantees a non-zero id before the caller has the handle.
    // SetThreadPriority relies on that, because setpriority takes id 0 to mean the calling thread.
    self->startCv.wait(lock, [&] { return self->started; });
    if (threadId) *threadId = self->tid;
    return handle;
}

// Returns the count before the call: 1 for the call that sets a suspended thread running, 0 if it
// was not suspended, and 0xFFFFFFFF for a bad handle.
DWORD ResumeThread(HANDLE thread) {
    auto object = ObjectOf<ThreadObject>(thread, KernelType::Thread);
    if (!object) return static_cast<DWORD>(-1);
    std::lock_guard<std::mutex> lock(Waits().lock);
    const DWORD previous = object->suspendCount;
    if (previous > 0 && --object->suspendCount == 0) object->startCv.notify_all();
    return previous;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    auto object = ObjectOf<ThreadObject>(thread, KernelType::Thread);
    if (!object) return FALSE;
    if (!exitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(Waits().lock);
    *exitCode = object->finished ? object->exitCode : STILL_ACTIVE;
    return TRUE;
}

void ExitThread(DWORD exitCode) {
    std::shared_ptr<ThreadObject> self = CurrentThreadObject();
    // Record the exit code before pthread_exit, whose thread-local cleanup would otherwise finish
    // the thread with code 0.
    FinishThread(*self, exitCode);
    self.reset();
    pthread_exit(nullptr);
}

DWORD GetCurrentThreadId() { return CurrentTid(); }

DWORD GetThreadId(HANDLE thread) {
    auto object = ObjectOf<ThreadObject>(thread, KernelType::Thread);
    return object ? object->tid.load() : 0;
}

HANDLE GetCurrentThread() { return kCurrentThread; }

BOOL SetThreadPriority(HANDLE thread, int priority) {
    auto object = ObjectOf<ThreadObject>(thread, KernelType::Thread);
    if (!object) return FALSE;
    int nice = 0;
    if (!NiceForPriority(priority, nice)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    bool finished;
    {
        std::lock_guard<std::mutex> lock(Waits().lock);
        object->priority = priority;
        finished = object->finished;
    }
    // A finished thread's id may already belong to another thread, so it must not reach
    // setpriority.
    if (finished) return TRUE;
    // On Linux, PRIO_PROCESS with a thread id changes that one thread, not the whole process.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(object->tid.load()), nice) != 0) {
        const int err = errno;
        if (err == EPERM || err == EACCES) {
            // Raising a priority needs CAP_SYS_NICE; the thread simply keeps
            // running at normal priority.
            if (!g_priorityLogged.exchange(true))
                std::fprintf(stderr, "thread priority %d not applied (%s); running at normal priority\n",
                             priority, err == EPERM ? "EPERM" : "EACCES");
            return TRUE;
        }
        if (err == ESRCH) return TRUE;  // ended meanwhile
        SetLastError(PLT_ErrnoToWin32(err));
        return FALSE;
    }
    return TRUE;
}

int GetThreadPriority(HANDLE thread) {
    auto object = ObjectOf<ThreadObject>(thread, KernelType::Thread);
    if (!object) return THREAD_PRIORITY_ERROR_RETURN;
    std::lock_guard<std::mutex> lock(Waits().lock);
    return object->priority;
}

// ---- Events -------------------------------------------------------------------
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    return CreateNamed(
        name, KernelType::Event,
        [&] { return std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE); }, nullptr);
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name) {
    if (!name) return CreateEventW(attributes, manualReset, initialState, nullptr);
    const std::wstring wide = PLT_Utf8ToWide(name);
    return CreateEventW(attributes, manualReset, initialState, wide.c_str());
}

namespace {
// Looks up the event and runs the change under the wait lock, so the callbacks may call
// SatisfyWaiters directly.
template <class Change>
BOOL ChangeEvent(HANDLE event, Change change) {
    auto object = ObjectOf<EventObject>(event, KernelType::Event);
    if (!object) return FALSE;
    std::lock_guard<std::mutex> lock(Waits().lock);
    change(*object);
    return TRUE;
}
}  // namespace

BOOL SetEvent(HANDLE event) {
    return ChangeEvent(event, [](EventObject& e) {
        // If an auto-reset event has a waiter that can finish, the event is unsignalled again
        // before SetEvent returns; otherwise it stays signalled for a later wait.
        e.signalled = true;
        SatisfyWaiters();
    });
}

BOOL ResetEvent(HANDLE event) {
    return ChangeEvent(event, [](EventObject& e) { e.signalled = false; });
}

BOOL PulseEvent(HANDLE event) {
    return ChangeEvent(event, [](EventObject& e) {
        // All three steps happen under one hold of the lock, so a thread that starts waiting later
        // never sees the signal.
        e.signalled = true;
        SatisfyWaiters();
        e.signalled = false;
    });
}

// ---- Mutexes and semaphores -------------------------------------------------
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
    std::shared_ptr<KernelObject> created;
    HANDLE handle = CreateNamed(name, KernelType::Mutex, [] { return std::make_shared<MutexObject>(); }, &created);
    // The initial owner request counts only for a new mutex. When the name already existed,
    // created is empty and the caller must wait for the mutex like anyone else.
    if (handle && created && initialOwner) {
        const DWORD error = GetLastError();
        std::shared_ptr<ThreadObject> self = CurrentThreadObject();
        Waiter owner;
        owner.tid = CurrentTid();
        owner.self = self.get();
        std::lock_guard<std::mutex> lock(Waits().lock);
        static_cast<MutexObject*>(created.get())->Take(owner);
        SetLastError(error);
    }
    return handle;
}

BOOL ReleaseMutex(HANDLE mutex) {
    auto object = ObjectOf<MutexObject>(mutex, KernelType::Mutex);
    if (!object) return FALSE;
    std::shared_ptr<ThreadObject> self = CurrentThreadObject();
    std::lock_guard<std::mutex> lock(Waits().lock);
    if (object->owner != CurrentTid() || object->count == 0) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    // With count 2 the first release only lowers it to 1 and the thread keeps the mutex; the
    // second frees it and hands it to a waiter.
    if (--object->count == 0) {
        object->owner = 0;
        auto& owned = self->ownedMutexes;
        owned.erase(std::remove_if(owned.begin(), owned.end(),
                                   [&](const std::weak_ptr<KernelObject>& w) {
                                       // Two pointers share an owner when neither orders before
                                       // the other, which finds the entry without locking each
                                       // weak pointer.
                                       return !w.owner_before(object) && !object.owner_before(w);
                                   }),
                    owned.end());
        SatisfyWaiters();
    }
    return TRUE;
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCWSTR name) {
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateNamed(
        name, KernelType::Semaphore,
        [&] { return std::make_shared<SemaphoreObject>(initialCount, maximumCount); }, nullptr);
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount) {
    auto object = ObjectOf<SemaphoreObject>(semaphore, KernelType::Semaphore);
    if (!object) return FALSE;
    if (releaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(Waits().lock);
    // Add in 64 bits so that the sum cannot overflow a LONG. With count 3 and max 5, releasing 3
    // gives 6 and fails, leaving the count at 3.
    if (static_cast<int64_t>(object->count) + releaseCount > object->max) {
        SetLastError(ERROR_TOO_MANY_POSTS);
        return FALSE;
    }
    if (previousCount) *previousCount = object->count;
    object->count += releaseCount;
    SatisfyWaiters();
    return TRUE;
}

// ---- Waits --------------------------------------------------------------------
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) { return WaitOn(1, &handle, false, milliseconds); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    return WaitOn(count, handles, waitAll != FALSE, milliseconds);
}
