/*
 * Runs a sequence's rows one after another on a worker thread that acts through window messages
 * and polls shared words of the SequenceRecord. SEQ_Start resets the record, creates the event and
 * the thread and waits for the run flag. SEQ_RunThread then moves each ready row to running and
 * launches one injection per signal of the event until the row is closed. SEQ_Stop clears the run
 * flag, waits for the thread to end and only then closes the handles and marks unfinished rows.
 * The autosampler functions near the end work on a device list, apart from the runner loop.
 */
#include "model/sequence_runner.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_list.h"
#include "foundation/clock.h"
#include "foundation/item_list.h"
#include "model/method.h"
#include "platform/core/plt_files.h"
#include "platform/core/winerror.h"
#include "platform/core/winuser.h"

namespace {

constexpr DWORD kStep = 100;            // every wait of the runner polls in these steps
// Limits both a sampler that stays busy (error 4) and one that stays idle after the inject request
// (error 5).
constexpr double kSamplerBusyMs = 60000;
constexpr double kEarlyErrorMs = 20000;  // errors this soon before injecting are asked again

std::atomic<SeqClockFn> g_clock{nullptr};

double Now() {
    const SeqClockFn clock = g_clock.load(std::memory_order_acquire);
    return clock ? clock() : CLK_NowMs();
}

// Words that two threads share: the run flag and start flag cross from the
// user-interface thread, the run state from the run control, the query
// record from the main window; the runner writes the counters and the rows.
template <typename T>
T Load(const T& word) {
    // atomic_ref needs a non-const object, hence the cast; the load itself writes nothing. Words
    // shared with a live runner have to go through Load and Store; SEQ_Start before the thread
    // exists and SEQ_Stop after it has ended also use plain access.
    return std::atomic_ref<T>(const_cast<T&>(word)).load();
}
template <typename T>
void Store(T& word, T value) {
    std::atomic_ref<T>(word).store(value);
}

// Any non-zero flag counts as going, so both 1 (running) and 2 (finished) pass; only 0 stops the
// waits.
bool Going(const SequenceRecord* seq) { return Load(seq->runFlag) != 0; }

uint16_t RunState(const SequenceRecord* seq) {
    // Without a method the state reads as offline, so a wait for offline ends at once and a wait
    // for ready lasts until the sequence is stopped.
    return seq->method ? Load(seq->method->state) : static_cast<uint16_t>(MSTATE_OFFLINE);
}

// SendNotifyMessageW does not wait when the window belongs to another thread. The runner depends
// on this: SEQ_Stop blocks its calling thread until the runner ends, and a blocking send to that
// same thread would leave both waiting for each other. Without a window the request is dropped.
void Request(SequenceRecord* seq, WPARAM code, LPARAM arg = 0) {
    if (seq->notifyWnd) SendNotifyMessageW(seq->notifyWnd, seq->notifyMsg, code, arg);
}

// Returns only after the window has handled the message. SEQ_Start and SEQ_Stop use it; it must
// not be used on the runner thread, for the reason given at Request.
void RequestSync(SequenceRecord* seq, WPARAM code, LPARAM arg = 0) {
    if (seq->notifyWnd) SendMessageW(seq->notifyWnd, seq->notifyMsg, code, arg);
}

SequenceEntry* EntryOf(ItemNode* node) {
    void* data = nullptr;
    // A null node gives a null entry, which SEQ_RunThread takes as the end of the list.
    if (!node || !LST_GetData(node, &data)) return nullptr;
    return static_cast<SequenceEntry*>(data);
}

void SetEntry(SequenceEntry* e, int32_t lock, uint32_t state) {
    // A negative lock leaves the lock word as it is and changes the state alone.
    if (lock >= 0) Store(e->lock, lock);
    Store(e->state, state);
}

// Sleeps about ms in steps, ending early when the sequence is stopped.
void SEQ_WaitWhileRunning(const SequenceRecord* seq, DWORD ms) {
    // Time is counted in whole steps, so 250 sleeps three steps (300 ms) and 0 does not sleep at
    // all.
    for (DWORD waited = 0; waited < ms && Going(seq); waited += kStep) Sleep(kStep);
}

// Waits in steps until pred holds; false when the sequence was stopped first.
template <typename Pred>
bool WaitUntil(const SequenceRecord* seq, Pred pred) {
    // The condition is tested before the run flag, so a condition that already holds gives true
    // even when the sequence has just been stopped.
    while (!pred()) {
        if (!Going(seq)) return false;
        Sleep(kStep);
    }
    return true;
}

// Restarts the counters of one row; statDone, statFailed and statIgnored are left alone because
// they add up over the whole run. A null entry sets everything to zero, which SEQ_Start uses
// before the first row and the loop uses past the last one.
void SEQ_BeginEntry(SequenceRecord* seq, const SequenceEntry* e) {
    Store(seq->entryInjections, e ? SEQ_EntryInjections(e) : 0u);
    Store(seq->injStarted, 0u);
    Store(seq->V, e ? e->svial : 0u);
    Store(seq->I, 0u);
    Store(seq->N, 0u);
    Store(seq->injFailed, 0u);
}

// Makes the row's method the station's and brings the devices to ready.
int SEQ_PrepareMethod(SequenceRecord* seq, const SequenceEntry* e) {
    wchar_t path[MAX_PATH];
    // The path is built and checked before any request goes out, so a bad file returns with the
    // station's method and devices untouched.
    if (SEQ_MakeMethodPath(seq, e->metname, path) != 0 || SEQ_CheckMethodFile(path, nullptr, nullptr) != 0)
        return ERROR_INVALID_DATA;
    SEQ_WaitWhileRunning(seq, kStep);
    if (!Going(seq)) return ERROR_SUCCESS;
    // Two files may differ only by case on this system, so the comparison
    // keeps case.
    wchar_t current[MTH_PATH_LEN];
    if (!MTH_GetPath(seq->method, current) || !PLT_PathsEqual(path, current)) {
        // The devices are taken offline before another method is requested. A stop during this
        // wait or the one for ready returns ERROR_SUCCESS; the caller learns of it from the run
        // flag.
        if (RunState(seq) != MSTATE_OFFLINE) {
            Request(seq, SEQREQ_DEINIT);
            if (!WaitUntil(seq, [seq] { return RunState(seq) == MSTATE_OFFLINE; })) return ERROR_SUCCESS;
        }
        // The message may be handled after this function has returned and path is gone from the
        // stack, so the receiver gets a heap copy. Ownership passes with a successful send; the
        // copy is freed here only when there is no window or the send fails.
        const size_t n = std::wcslen(path) + 1;
        auto* copy = static_cast<wchar_t*>(std::malloc(n * sizeof(wchar_t)));
        if (copy) {
            std::wmemcpy(copy, path, n);
            if (!seq->notifyWnd ||
                !SendNotifyMessageW(seq->notifyWnd, seq->notifyMsg, SEQREQ_LOADMETHOD, reinterpret_cast<LPARAM>(copy)))
                std::free(copy);
        }
    }
    if (RunState(seq) != MSTATE_READY) {
        // A running analysis is aborted rather than initialised over; any other state that is not
        // ready gets an init request. Either way the wait below ends only at ready or on a stop.
        Request(seq, RunState(seq) == MSTATE_RUNNING ? SEQREQ_ABORT : SEQREQ_INIT);
        if (!WaitUntil(seq, [seq] { return RunState(seq) == MSTATE_READY; })) return ERROR_SUCCESS;
    }
    SEQ_WaitWhileRunning(seq, 500);
    return ERROR_SUCCESS;
}

int SEQ_WaitForStart(SequenceRecord* seq, bool request) {
    // Cleared before the request goes out; clearing it afterwards could wipe out the very start
    // that the request brings.
    Store(seq->startFlag, 0);
    if (request) Request(seq, SEQREQ_START);
    if (WaitUntil(seq, [seq] { return Load(seq->startFlag) != 0; })) return ERROR_SUCCESS;
    // Looks at the flag once more, so a start that arrives between the last poll and the stop
    // still counts as started.
    return Load(seq->startFlag) ? ERROR_SUCCESS : ERROR_PROCESS_ABORTED;
}

// 0 idle, 1 busy (also without an answer), 2 error; anything else as told.
int32_t QuerySampler(SequenceRecord* seq) {
    // The state is preset to busy because the answer arrives later, written through the pointer in
    // the message. If nothing has come after about 500 ms, the caller reads 1 and asks again. The
    // record has to outlive any query still pending.
    Store(seq->query.state, 1);
    Request(seq, SEQREQ_QUERYSAMPLER, reinterpret_cast<LPARAM>(&seq->query));
    SEQ_WaitWhileRunning(seq, 500);
    return Load(seq->query.state);
}

uint32_t MapSamplerError(int32_t code) {
    switch (code) {
        case 1: return 1;
        case 2: return 2;
        case 3: return 3;
        // The sampler's 4 becomes 6 because 4 and 5 are taken by the runner's own time limits.
        // Codes without a mapping become 255, which SEQ_SamplerErrorText reports as unknown.
        case 4: return 6;
        default: return 255;
    }
}

// 0 injected and the analysis started, ERROR_CANCELLED skipped,
// ERROR_PROCESS_ABORTED the sequence ends.
int SEQ_InjectWithAutosampler(SequenceRecord* seq, int autoSkip) {
    // Phases: 1 waits for an idle sampler and requests the injection, 2 waits for a sign that it
    // began, 3 waits for the analysis to start, 4 waits for the sampler to become idle again. Each
    // phase measures its limit from t0. The loop has no sleep of its own; the wait inside
    // QuerySampler paces it.
    int lastStatus = -1;
    auto status = [&](uint32_t s) {
        // Only a changed status is stored and announced, so polling does not flood the window with
        // refreshes.
        if (static_cast<int>(s) == lastStatus) return;
        lastStatus = static_cast<int>(s);
        Store(seq->status, s);
        Request(seq, SEQREQ_REFRESH);
    };
    auto ended = [&] {
        Store(seq->status, static_cast<uint32_t>(SEQSTATUS_ERROR));
        Request(seq, SEQREQ_REFRESH);
        return ERROR_PROCESS_ABORTED;
    };
    double t0 = Now();
    int phase = 1;
    for (;;) {
        if (!Going(seq)) return ended();
        uint32_t error = 0;
        const double now = Now();
        switch (phase) {
            case 1: {
                status(SEQSTATUS_WAITSAMPLER);
                // Cleared on every pass of this phase, so a start signalled before the inject
                // request is not taken for the start of this injection.
                Store(seq->startFlag, 0);
                const int32_t q = QuerySampler(seq);
                if (!Going(seq)) return ended();
                if (q == 0) {
                    // The limit of phase 2 counts from the request, not from the time spent
                    // waiting for the sampler.
                    Request(seq, SEQREQ_INJECT, static_cast<LPARAM>(Load(seq->V)));
                    t0 = Now();
                    phase = 2;
                } else if (q == 1) {
                    if (now - t0 >= kSamplerBusyMs) error = 4;
                } else if (q == 2) {
                    // An error is tolerated while the phase is young: at 12000 ms the sampler is
                    // asked again, at 20000 ms the error is reported.
                    if (now - t0 >= kEarlyErrorMs) error = MapSamplerError(Load(seq->query.error));
                } else {
                    error = 3;
                }
                break;
            }
            case 2: {
                status(SEQSTATUS_REQUESTED);
                const int32_t q = QuerySampler(seq);
                if (!Going(seq)) return ended();
                // Either sign is enough. If the start flag is already set, phase 3 passes straight
                // on to phase 4.
                if (Load(seq->startFlag) || q == 1) {
                    t0 = Now();
                    phase = 3;
                } else if (q == 0) {
                    if (Now() - t0 >= kSamplerBusyMs) error = 5;
                } else if (q == 2) {
                    error = MapSamplerError(Load(seq->query.error));
                } else {
                    error = 3;
                }
                break;
            }
            case 3: {
                status(SEQSTATUS_INJECTING);
                if (Load(seq->startFlag)) {
                    t0 = Now();
                    phase = 4;
                    break;
                }
                const int32_t q = QuerySampler(seq);
                if (!Going(seq)) return ended();
                // Busy restarts the clock, so only idle time without a start counts: a sampler
                // busy for 90 s and then idle fails about 60 s after its last busy answer.
                if (q == 1) t0 = Now();
                else if (q == 0) {
                    if (Now() - t0 > kSamplerBusyMs) error = 5;
                } else if (q == 2) {
                    error = MapSamplerError(Load(seq->query.error));
                } else {
                    error = 3;
                }
                break;
            }
            default: {
                status(SEQSTATUS_WAITSAMPLER);
                const int32_t q = QuerySampler(seq);
                if (!Going(seq)) return ended();
                if (q == 0) {
                    Store(seq->status, static_cast<uint32_t>(SEQSTATUS_INJECTED));
                    Request(seq, SEQREQ_REFRESH);
                    return ERROR_SUCCESS;
                }
                if (q == 1) {
                    // While the analysis runs a busy sampler is accepted, and the 60 s begin only
                    // once the run state has left running.
                    if (RunState(seq) == MSTATE_RUNNING) t0 = Now();
                    else if (Now() - t0 >= kSamplerBusyMs) error = 4;
                } else if (q == 2) {
                    error = MapSamplerError(Load(seq->query.error));
                } else {
                    error = 3;
                }
                break;
            }
        }
        if (!error) continue;

        Store(seq->status, static_cast<uint32_t>(SEQSTATUS_ERROR));
        // Recorded so that the next status call differs from it and publishes the status again
        // after a retry or continue.
        lastStatus = SEQSTATUS_ERROR;
        // Skips without asking; the caller counts the injection as failed and goes on.
        if (autoSkip) return ERROR_CANCELLED;
        // The codes fit into the low 16 bits, so this store also clears the previous decision in
        // the high word. Error 5 answered with skip reads 0x00030005, and the shift gives 3.
        Store(seq->samplerError, error);
        Request(seq, SEQREQ_SAMPLERERROR, reinterpret_cast<LPARAM>(&seq->samplerError));
        if (!WaitUntil(seq, [seq] { return (Load(seq->samplerError) >> 16) != 0; })) return ended();
        switch (Load(seq->samplerError) >> 16) {
            case SEQDEC_RETRY:
                t0 = Now();
                phase = 1;
                break;
            case SEQDEC_CONTINUE:
                // Keeps the phase and only restarts its limit, whereas retry goes back to phase 1
                // and requests the injection again.
                t0 = Now();
                break;
            case SEQDEC_SKIP:
                return ERROR_CANCELLED;
            default:
                return ERROR_PROCESS_ABORTED;
        }
    }
}

// One injection of the current row by its start mode.
int RunInjection(SequenceRecord* seq, const SequenceEntry* e) {
    switch (e->smode) {
        case SEQMODE_WAIT:
            return SEQ_WaitForStart(seq, true);
        case SEQMODE_NOWAIT:
            // No start is awaited, so the runner signals itself and the next pass takes the next
            // injection.
            SetEvent(seq->event);
            return ERROR_SUCCESS;
        default:
            // With a sampler that gives its vial range the runner injects by itself; otherwise it
            // waits for a start that it does not request.
            if (SEQ_MethodHasAutosampler(seq)) return SEQ_InjectWithAutosampler(seq, seq->ErrorAutoSkip);
            return SEQ_WaitForStart(seq, false);
    }
}

void NextRow(SequenceRecord* seq) {
    seq->current = seq->current ? seq->current->next : nullptr;
    // The index follows the list pointer so that other threads can find the row without touching
    // seq->current. Past the last row it equals the row count, which SEQ_GetRunInfo rejects.
    Store(seq->entryIndex, Load(seq->entryIndex) + 1);
}

DWORD SEQ_RunThread(void* arg) {
    auto* seq = static_cast<SequenceRecord*>(arg);
    // SEQ_Start does not return before it sees this store or the end of the thread, so the 1
    // cannot overwrite the 0 of a later SEQ_Stop.
    Store(seq->runFlag, 1);
    Store(seq->runnerState, 1);
    seq->current = LST_Walk(seq->entries, LSTW_FIRST, 0);
    while (Going(seq)) {
        SequenceEntry* e = EntryOf(seq->current);
        if (!e) {
            // 2 marks a run that reached its end; being non-zero, it makes the next SEQ_Start call
            // SEQ_Stop first, which closes the old handles.
            Store(seq->runFlag, 2);
            Store(seq->runnerState, 2);
            Request(seq, SEQREQ_FINISHED, 0);
            return 0;
        }
        if (Load(e->lock) == SEQLOCK_FREE) Store(e->lock, static_cast<int32_t>(SEQLOCK_INUSE));
        const uint32_t state = Load(e->state);
        if (state == SEQST_READY) {
            SEQ_BeginEntry(seq, e);
            SetEntry(e, -1, SEQST_RUNNING);
            Request(seq, SEQREQ_REFRESH);
            SEQ_PrepareMethod(seq, e);
            // Gives the row its first signal. A row of 6 injections uses 7 signals: this one, then
            // one after each injection, the last of which closes the row.
            SetEvent(seq->event);
        } else if (state == SEQST_RUNNING) {
            // A zero timeout polls instead of blocking, so a stop is noticed on the next pass even
            // if no signal comes.
            if (WaitForSingleObject(seq->event, 0) == WAIT_OBJECT_0) {
                // The event is manual-reset and would otherwise stay set and launch the next
                // injection at once. It is reset before the injection, because resetting
                // afterwards could lose the signal for its end.
                ResetEvent(seq->event);
                SEQ_WaitWhileRunning(seq, 500);
                if (!Going(seq)) break;
                const uint32_t started = Load(seq->injStarted);
                if (started < Load(seq->entryInjections)) {
                    const uint32_t k = started;
                    // Zero injections per vial count as one, which also keeps the division below
                    // valid.
                    const uint32_t perVial = e->vinjs ? e->vinjs : 1;
                    Store(seq->injStarted, started + 1);
                    Store(seq->N, Load(seq->N) + 1);
                    // Vials advance after perVial injections: with svial 5, vinjs 3 and k = 4, the
                    // vial is 4 / 3 + 5 = 6 and the injection is 4 % 3 + 1 = 2.
                    Store(seq->V, k / perVial + e->svial);
                    Store(seq->I, k % perVial + 1);
                    Request(seq, SEQREQ_REFRESH);
                    const int rc = RunInjection(seq, e);
                    if (rc == ERROR_SUCCESS) {
                        Store(seq->statDone, Load(seq->statDone) + 1);
                    } else if (rc == ERROR_PROCESS_ABORTED) {
                        // Ends the loop, so this row and those after it are marked aborted below.
                        Store(seq->runFlag, 0);
                    } else if (rc == ERROR_CANCELLED) {
                        Store(seq->injFailed, Load(seq->injFailed) + 1);
                        Store(seq->statFailed, Load(seq->statFailed) + 1);
                        // A skipped injection starts no analysis whose end could set the event, so
                        // the runner sets it itself; otherwise the row would wait until stopped.
                        SetEvent(seq->event);
                    }
                } else {
                    Store(e->lock, static_cast<int32_t>(SEQLOCK_PASSED));
                    // One skipped injection is enough to close the row as an error, even if the
                    // others succeeded.
                    if (Load(seq->injFailed)) {
                        e->error = SEQERR_SKIPPED;
                        SetEntry(e, -1, SEQST_ERROR);
                    } else {
                        SetEntry(e, -1, SEQST_DONE);
                    }
                    NextRow(seq);
                    Request(seq, SEQREQ_REFRESH);
                }
            }
        } else {
            Store(e->lock, static_cast<int32_t>(SEQLOCK_PASSED));
            if (state == SEQST_VALID) {
                // Valid but not queued: the row is disabled.
                SetEntry(e, -1, SEQST_IGNORED);
                Store(seq->statIgnored, Load(seq->statIgnored) + SEQ_EntryInjections(e));
                NextRow(seq);
                Request(seq, SEQREQ_REFRESH);
            } else {
                // Neither ready, running nor valid: the row is closed as an error without running.
                SetEntry(e, -1, SEQST_ERROR);
                NextRow(seq);
                // After the last row the entry is null and the counters become zero.
                SEQ_BeginEntry(seq, EntryOf(seq->current));
                Request(seq, SEQREQ_REFRESH);
            }
        }
        if (Going(seq)) Sleep(kStep);
    }
    // Stopped: the current row and all after it are aborted.
    for (ItemNode* node = seq->current; node; node = node->next) {
        SequenceEntry* e = EntryOf(node);
        if (!e) continue;
        Store(e->lock, static_cast<int32_t>(SEQLOCK_PASSED));
        e->error = SEQERR_ABORTED;
        SetEntry(e, -1, SEQST_ERROR);
        SEQ_UpdateEntryState(e, 0);
    }
    Store(seq->runnerState, 3);
    Request(seq, SEQREQ_FINISHED, ERROR_PROCESS_ABORTED);
    return 0;
}

}  // namespace

int SEQ_Start(SequenceRecord* seq) {
    if (!seq) return ERROR_INVALID_HANDLE;
    // A finished run still holds its thread and event, so it is stopped too. This also puts the
    // run flag back to 0, which the wait for the new thread relies on.
    if (seq->thread || Load(seq->runFlag) != 0) SEQ_Stop(seq);
    if (SEQ_GetCount(seq) == 0) return ERROR_INVALID_DATA;
    // SEQ_Reset without its running test: the runner is stopped by now.
    SEQ_Reset(seq);
    Store(seq->runnerState, 0);
    seq->current = LST_Walk(seq->entries, LSTW_FIRST, 0);
    seq->entryIndex = 0;
    SEQ_BeginEntry(seq, nullptr);
    seq->startFlag = 0;
    // Taken from the system clock even when SEQ_SetClock is in use; a replaced clock affects only
    // the autosampler limits.
    seq->startTime = CLK_NowMs();

    // Manual-reset and initially not set; the runner resets it itself when it takes a signal.
    seq->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!seq->event) {
        const DWORD err = GetLastError();
        return err ? static_cast<int>(err) : ERROR_OUTOFMEMORY;
    }
    seq->thread = CreateThread(nullptr, 0, SEQ_RunThread, seq, 0, nullptr);
    if (!seq->thread) {
        // Leaves neither thread nor event behind, so a failed start can be repeated.
        CloseHandle(seq->event);
        seq->event = nullptr;
        return ERROR_OUTOFMEMORY;
    }
    // The thread announces itself by setting the run flag; a thread that has
    // already ended has set it too.
    while (Load(seq->runFlag) == 0 && WaitForSingleObject(seq->thread, kStep) == WAIT_TIMEOUT) {
    }
    Store(seq->status, 0u);
    RequestSync(seq, SEQREQ_REFRESH);
    RequestSync(seq, SEQREQ_STARTED);
    return ERROR_SUCCESS;
}

int SEQ_Stop(SequenceRecord* seq) {
    if (!seq) return ERROR_INVALID_HANDLE;
    Store(seq->runFlag, 0);
    if (seq->thread) {
        // The runner notices within one step. It writes into this record and
        // its rows until it ends, so the record is not touched before then,
        // however long that takes.
        if (WaitForSingleObject(seq->thread, 3000) == WAIT_TIMEOUT) WaitForSingleObject(seq->thread, INFINITE);
        CloseHandle(seq->thread);
        seq->thread = nullptr;
    }
    if (seq->event) {
        CloseHandle(seq->event);
        seq->event = nullptr;
    }
    seq->current = nullptr;
    const uint32_t n = SEQ_GetCount(seq);
    for (uint32_t i = 0; i < n; ++i) {
        SequenceEntry* e = EntryOf(LST_NodeAt(seq->entries, i));
        // Relies on the order of the SEQST_ values: a state above running is final and stays,
        // anything up to running becomes aborted. Plain access is enough here, since the runner
        // has ended.
        if (!e || e->state > SEQST_RUNNING) continue;
        e->state = SEQST_ERROR;
        e->error = SEQERR_ABORTED;
        SEQ_UpdateEntryState(e, 0);
    }
    // A run that had finished by itself keeps 2; any other ends as 3.
    if (seq->runnerState != 2) seq->runnerState = 3;
    seq->status = 0;
    RequestSync(seq, SEQREQ_REFRESH);
    RequestSync(seq, SEQREQ_SAMPLERSTOP);
    return ERROR_SUCCESS;
}

int SEQ_IsRunning(const SequenceRecord* seq) { return seq && Load(seq->runnerState) == 1 ? 1 : 0; }

int SEQ_SignalStart(SequenceRecord* seq) {
    if (!seq) return 0;
    Store(seq->startFlag, 1);
    return 1;
}

int SEQ_GetRunInfo(SequenceRecord* seq, SeqRunInfo* info) {
    if (!info) return 0;
    // Cleared first, so every early return leaves valid at 0.
    std::memset(info, 0, sizeof *info);
    if (!seq || Load(seq->runFlag) == 0 || !seq->entries) return 0;
    // Finds the row by its shared index, because seq->current belongs to the runner and is not
    // written atomically.
    const uint32_t index = Load(seq->entryIndex);
    if (index >= LST_Count(seq->entries)) return 0;
    SequenceEntry* e = EntryOf(LST_NodeAt(seq->entries, index));
    if (!e) return 0;
    info->V = Load(seq->V);
    info->I = Load(seq->I);
    info->N = Load(seq->N);
    info->sampleId = e->samid;
    info->description = e->samdescr;
    info->fileTemplate = e->fname;
    info->valid = 1;
    info->injectionsPerVial = e->vinjs;
    return 1;
}

uint32_t SEQ_GetRunInjections(const SequenceRecord* seq) {
    // 0 means that no row runs, but it is also the answer for a row whose vinjs is 0.
    if (!seq || Load(seq->runFlag) == 0 || !seq->entries) return 0;
    const uint32_t index = Load(seq->entryIndex);
    if (index >= LST_Count(seq->entries)) return 0;
    const SequenceEntry* e = EntryOf(LST_NodeAt(seq->entries, index));
    return e ? e->vinjs : 0;
}

// ---- Autosampler ------------------------------------------------------------------------------

namespace {

DeviceContext* FirstSampler(const DeviceList* devices, bool (*has)(const DeviceContext*)) {
    if (!devices || !devices->items) return nullptr;
    for (int32_t i = 0; i < devices->count; ++i) {
        DeviceContext* dev = devices->items[i];
        // An autosampler without the wanted operation is passed over, so a later one can still
        // serve.
        if (dev && (dev->typeMask & DEVT_AUTOSAMPLER) && has(dev)) return dev;
    }
    return nullptr;
}

}  // namespace

int SEQ_AutosamplerInject(const DeviceList* devices, uint32_t vial) {
    if (!devices) return ERROR_INVALID_HANDLE;
    DeviceContext* dev = FirstSampler(devices, [](const DeviceContext* d) { return d->ops.OpAsInject != nullptr; });
    return dev ? DEV_AutosamplerCommand(dev, DEV_AS_INJECT, static_cast<intptr_t>(vial)) : 1;
}

int SEQ_AutosamplerStop(const DeviceList* devices) {
    if (!devices) return ERROR_INVALID_HANDLE;
    DeviceContext* dev = FirstSampler(devices, [](const DeviceContext* d) { return d->ops.OpAsStop != nullptr; });
    return dev ? DEV_AutosamplerCommand(dev, DEV_AS_STOP, 0) : 1;
}

int SEQ_CallAutosamplerQuery(const DeviceList* devices, AutosamplerQuery* query) {
    if (!devices || !devices->items || !query) return 0;
    for (int32_t i = 0; i < devices->count; ++i) {
        DeviceContext* dev = devices->items[i];
        // A device that fails to answer does not end the search; the first that returns 0 does.
        if (dev && (dev->typeMask & DEVT_AUTOSAMPLER) && dev->ops.OpAsState && dev->ops.OpAsState(dev, query) == 0)
            return 1;
    }
    return 0;
}

int SEQ_MethodHasAutosampler(const SequenceRecord* seq) {
    if (!seq || !seq->method) return 0;
    // The range is only a scratch argument; the answer is the call's return value.
    AutosamplerRange range{0, 999999};
    return SEQ_QueryAutosamplerRange(&seq->method->devices, &range);
}

uint32_t SEQ_DefaultSamplerDecision(uint32_t errorWord) {
    // Only the low word counts, so a decision already in the high word does no harm: 0x00030005
    // gives error 5 and skip, while error 2 gives abort.
    const uint32_t error = errorWord & 0xFFFFu;
    return error == 4 || error == 5 ? SEQDEC_SKIP : SEQDEC_ABORT;
}

const wchar_t* SEQ_SamplerErrorText(uint32_t error) {
    // Expects the bare code; a word that still carries a decision in its high half would give the
    // unknown text.
    switch (error) {
        case 1: return L"Some autosampler parameter is out of range!";
        case 2: return L"Autosampler didn't find vial on tray!";
        case 3: return L"Injection error occured on autosampler!";
        case 4: return L"Autosampler isn't ready for injection!";
        case 5: return L"Injection timeout error occured on autosampler!";
        case 6: return L"Communication error occured on autosampler!";
        default: return L"Unknown error occured on autosampler!";
    }
}

// Pairs with the acquire load in Now, so the runner sees whatever the caller prepared for the
// clock before setting it.
void SEQ_SetClock(SeqClockFn clock) { g_clock.store(clock, std::memory_order_release); }
