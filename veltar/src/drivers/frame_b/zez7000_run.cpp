// Fraction collection on the ZEZ7000: the operations the station's fraction
// table calls, the actions, pause and critical stop, the run commands under
// them with their guard waits, the timed sample, and the signals.
//
// The module refuses movements while it is Busy, so every movement or run
// command first polls the status until the module has left Busy. The polls
// mark the state block "waiting", which the on-line panel reads to leave its
// own status reads out meanwhile.
#include <atomic>
#include <cstring>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_stream.h"
#include "drivers/frame_b/dlb_fifo.h"
#include "drivers/frame_b/dlb_frame.h"
#include "drivers/frame_b/dlb_driver.h"
#include "drivers/frame_b/dlb_module.h"
#include "drivers/frame_b/zez7000.h"
#include "drivers/frame_b/zez7000_internal.h"
#include "foundation/clock.h"
#include "platform/core/mmsystem.h"
#include "platform/core/winerror.h"

using nvf::P;

namespace {

// Turns numbered actions and fraction-table calls into single exchanges with the module, most of
// them sent only after a guard wait. Results flow back into the parameter records: the valve
// record decides what a toggle does and whether a sample may start, and the tube record takes the
// outcome of start and home commands. On an own rack the driver counts tubes itself in ownIndex;
// otherwise the module's own next command is used. A timed sample opens the valve and leaves the
// closing to a timer callback, which posts actions rather than commanding the module. Valve, pause
// and stop commands first cancel a pending sample, so an old timer cannot act on a newer state.
enum Cmd : uint16_t {
    kAlign = 259,
    kNext = 265,
    kValve = 268,
    kStop = 272,
    kStart = 273,
    kPause = 274,
    kContinue = 275,
    kBack = 276,
    kHome = 277,
    kHomeCheck = 279,
};

// Wait sleeps kPollMs between two reads, so 1500 ms leaves room for about 60 polls at most, fewer
// when the reads themselves take long.
constexpr uint32_t kGuardMs = 1500;
constexpr uint32_t kHomeGuardMs = 500;
constexpr uint32_t kPollMs = 25;
constexpr uint32_t kShortSampleStepMs = 5;
// Below this the caller sleeps through the sample; from exactly 250 ms on the multimedia timer
// ends it and NVF_MakeSample returns at once.
constexpr double kShortSampleMs = 250;
constexpr uint32_t kDropLevel = 3;
// The sample timer's id while it is being started.
constexpr int32_t kArming = -1;

// The offsets tell the shared FIFO code where in NvfState this device keeps its next time, next
// sequence number and lost count. Clearing and reading must both pass this layout, or they would
// work on different counters.
const DLB_FifoLayout kLayout = {.channels = NVF_CHANNELS,
                                .channelMask = 0xFF,
                                .chunkLimit = NVF_CHUNK_LIMIT,
                                .stateParam = NVF_T_SETALL,
                                .timeAt = offsetof(NvfState, nextTime),
                                .seqAt = offsetof(NvfState, nextSeq),
                                .lostAt = offsetof(NvfState, lost)};

// The fields are plain integers in the state block, so any access that can overlap another
// thread's has to go through these atomic_ref helpers.
std::atomic_ref<int32_t> Waiting(NvfState* s) { return std::atomic_ref<int32_t>(s->waiting); }
// 0 means no timed sample is pending, kArming that its timer is just being started, and a positive
// value is the id of the running timer.
std::atomic_ref<int32_t> Timer(NvfState* s) { return std::atomic_ref<int32_t>(s->sampleTimer); }

int Send(DeviceContext* dev, uint16_t cmd) { return DLB_Exchange(dev, cmd, 0, 0, nullptr, nullptr); }

// A run command behind its guard wait; a failed wait is returned unsent.
int Guarded(DeviceContext* dev, uint16_t cmd) {
    if (!NVF_State(dev)) return ERROR_INVALID_HANDLE;
    if (const int r = NVF_WaitNotBusy(dev, nullptr, kGuardMs)) return r;
    return Send(dev, cmd);
}

// Record 4 after a command that moves the needle home or to the first tube.
void TubeAfter(DeviceContext* dev, int r, uint32_t tube) {
    ParamRecord& rec = P(dev, NVF_TUBE);
    // A failed command leaves the old tube number standing, while time and status below are
    // written either way, so the record shows when the attempt was made and how it ended.
    if (r == 0) DRV_PutWord(&rec, tube);
    DRV_PutTime(&rec, CLK_NowMs());
    DRV_PutStatus(&rec, static_cast<uint32_t>(r));
}

// With notBusy set, any state other than Busy ends the wait and the state argument is ignored;
// otherwise only that exact state does. The call blocks its thread until then, until a status read
// fails, or until the time is up.
int Wait(DeviceContext* dev, bool notBusy, uint8_t state, uint8_t* stateOut, uint32_t timeoutMs) {
    NvfState* s = NVF_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    const double start = DRV_NowMs();
    const uint32_t limit = DRV_Ms(timeoutMs);
    Waiting(s).store(1);
    uint8_t last = 0;
    int r = 0;
    for (;;) {
        // Checked before each read, so a module that answers but never reaches the state cannot
        // hold the caller for good. This exit has to clear the waiting mark itself and leaves
        // *stateOut untouched.
        if (DRV_NowMs() - start >= limit) {
            Waiting(s).store(0);
            return NVF_TIMEOUT;
        }
        uint8_t now = 0;
        r = NVF_ReadStatus(dev, &now);
        // A failed read ends the wait at once and leaves through the common exit, so the waiting
        // mark is still cleared. *stateOut then gets the last state read successfully, or 0 if
        // there was none.
        if (r) break;
        last = now;
        if (notBusy ? now != NVFST_BUSY : now == state) break;
        DRV_Sleep(DRV_Ms(kPollMs));
    }
    Waiting(s).store(0);
    if (stateOut) *stateOut = last;
    return r;
}

}  // namespace

namespace nvf {

void CancelSample(DeviceContext* dev) {
    NvfState* s = NVF_State(dev);
    if (!s) return;
    // The exchange takes the id and clears it in one step, so two threads cancelling together
    // cannot both stop the same timer. If kArming was found there is no id to stop yet; the
    // cleared field alone makes the callback return without posting.
    const int32_t id = Timer(s).exchange(0);
    // The timer would only find another id; stopping it also keeps it from
    // reaching a device that is gone by then.
    if (id > 0) timeKillEvent(static_cast<UINT>(id));
}

}  // namespace nvf

int NVF_WaitState(DeviceContext* dev, uint8_t state, uint32_t timeoutMs) {
    return Wait(dev, false, state, nullptr, timeoutMs);
}

int NVF_WaitNotBusy(DeviceContext* dev, uint8_t* stateOut, uint32_t timeoutMs) {
    return Wait(dev, true, 0, stateOut, timeoutMs);
}

// ---- Run commands ----------------------------------------------------------------------------------

int NVF_SetValve(DeviceContext* dev, int on) {
    if (!NVF_State(dev)) return ERROR_INVALID_HANDLE;
    // Comes before the wait, so even a valve command that then times out has ended the pending
    // sample.
    nvf::CancelSample(dev);
    if (const int r = NVF_WaitNotBusy(dev, nullptr, kGuardMs)) return r;
    DLB_RequestData(&dev->link)[0] = on ? 1 : 0;
    const int r = DLB_Exchange(dev, kValve, 1, 0, nullptr, nullptr);
    // The record changes only once the module has accepted the command. NVF_ToggleValve and
    // NVF_MakeSample take it as the valve's position, so a failed exchange must not alter it.
    if (r == 0) {
        ParamRecord& rec = P(dev, NVF_VALVE);
        DRV_PutWord(&rec, on ? 1 : 0);
        DRV_PutTime(&rec, CLK_NowMs());
        DRV_PutStatus(&rec, 0);
    }
    return r;
}

int NVF_StartRun(DeviceContext* dev) {
    if (!NVF_State(dev)) return ERROR_INVALID_HANDLE;
    const int r = Guarded(dev, kStart);
    // Also reached when the guard wait failed and nothing was sent; the wait's error then becomes
    // the tube record's status.
    TubeAfter(dev, r, 1);
    return r;
}

int NVF_GoHome(DeviceContext* dev) {
    if (!NVF_State(dev)) return ERROR_INVALID_HANDLE;
    nvf::CancelSample(dev);
    // The result is ignored on purpose of stopping: after at most kHomeGuardMs of waiting the stop
    // command goes out even if the module is still Busy or its status cannot be read.
    NVF_WaitNotBusy(dev, nullptr, kHomeGuardMs);
    const int r = Send(dev, kStop);
    TubeAfter(dev, r, 0);
    return r;
}

int NVF_Pause(DeviceContext* dev) {
    if (!NVF_State(dev)) return ERROR_INVALID_HANDLE;
    nvf::CancelSample(dev);
    return Guarded(dev, kPause);
}

int NVF_Continue(DeviceContext* dev) { return Guarded(dev, kContinue); }
int NVF_GoBack(DeviceContext* dev) { return Guarded(dev, kBack); }
int NVF_NextTubeCmd(DeviceContext* dev) { return Guarded(dev, kNext); }

int NVF_HomeCmd(DeviceContext* dev, int check) {
    if (!NVF_State(dev)) return ERROR_INVALID_HANDLE;
    const int r = Guarded(dev, check ? kHomeCheck : kHome);
    TubeAfter(dev, r, 0);
    return r;
}

int NVF_AlignAxes(DeviceContext* dev) {
    NvfState* s = NVF_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    // Goes out without a guard wait, unlike the run commands above. On an own rack success resets
    // ownIndex to 0, and NVF_FcNext refuses to step while the index is below 1.
    const int r = Send(dev, kAlign);
    if (r == 0 && nvf::OwnRack(dev)) s->ownIndex = 0;
    return r;
}

int NVF_FifoClear(DeviceContext* dev) {
    if (!NVF_State(dev)) return ERROR_INVALID_HANDLE;
    return DLB_ClearFifo(dev, &kLayout);
}

// ---- Fraction-collector operations ---------------------------------------------------------------------

int NVF_FcInfo(DeviceContext* dev, FractionCollectorInfo* out) {
    // A null out only asks whether the device has its tables. The copy below relies on
    // FractionCollectorInfo beginning with four 32-bit words in this order.
    if (!nvf::HasTables(dev)) return ERROR_INVALID_HANDLE;
    if (out) {
        // first vial, last vial, step, vial range offered: four words.
        const uint32_t words[4] = {1, P(dev, NVF_MAX_TUBES).val.u, 1, 1};
        std::memcpy(static_cast<void*>(out), words, sizeof words);
    }
    return 0;
}

int NVF_FcStart(DeviceContext* dev, uint32_t tube) {
    NvfState* s = NVF_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    if (nvf::OwnRack(dev)) s->ownCount = NVF_OwnCount(dev);
    // The valve goes to waste before anything moves, which also cancels a sample left over from
    // before.
    NVF_SetValve(dev, 0);
    uint8_t state = 0;
    int r = NVF_ReadStatus(dev, &state);
    // A run already in progress is not started again. An unreadable status counts as not running,
    // so the start command is tried then too.
    if (r != 0 || state != NVFST_RUNNING) {
        r = NVF_StartRun(dev);
        if (r == 0) NVF_WaitState(dev, NVFST_RUNNING, kGuardMs);
    }
    // This value asks for the start alone, without a move to a tube; any other value is passed on
    // as the tube to go to.
    if (tube == 0xFFFFFFFFu) return r;
    return NVF_GotoTube(dev, tube);
}

int NVF_FcCollect(DeviceContext* dev, uint32_t on) { return NVF_SetValve(dev, on ? 1 : 0); }

int NVF_FcNext(DeviceContext* dev) {
    NvfState* s = NVF_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    if (nvf::OwnRack(dev)) {
        // Without a current tube there is nothing to count from. With ownIndex 4 the line below
        // goes to tube 5.
        if (s->ownIndex < 1) return ERROR_INVALID_DATA;
        return NVF_GotoTube(dev, static_cast<uint32_t>(s->ownIndex) + 1);
    }
    return NVF_NextTubeCmd(dev);
}

int NVF_FcStop(DeviceContext* dev) {
    NvfState* s = NVF_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    NVF_SetValve(dev, 0);
    if (nvf::OwnRack(dev)) {
        const int r = NVF_GoHome(dev);
        if (r == 0) s->ownIndex = 0;
        return r;
    }
    // Here a failed stop is sent a second time, and the caller gets the result of that second
    // attempt.
    if (NVF_GoHome(dev)) return NVF_GoHome(dev);
    return 0;
}

int NVF_ToggleValve(DeviceContext* dev, int next) {
    if (!NVF_State(dev)) return ERROR_INVALID_HANDLE;
    if (const int r = NVF_ReadStatus(dev, nullptr)) return r;
    // The new position is the opposite of the recorded one: with 1 recorded and next set, the
    // valve goes to 0 and the next tube follows. Opening the valve never advances the tube.
    const int on = P(dev, NVF_VALVE).val.u ? 0 : 1;
    const int r = NVF_SetValve(dev, on);
    if (on || !next) return r;
    // With the monitor on and auto-next at 1 no step is made here; the sample timer applies the
    // same test before it posts its own step.
    if (nvf::Monitor(dev) && P(dev, NVF_AUTO_NEXT).val.u == 1) return r;
    return NVF_FcNext(dev);
}

// ---- The timed sample ----------------------------------------------------------------------------------

int NVF_SampleDuration(DeviceContext* dev, double* ms) {
    if (!nvf::HasTables(dev)) return ERROR_INVALID_HANDLE;
    const double flow = P(dev, NVF_FLOW).val.d;
    // Written as a negation so that a NaN flow is refused along with zero and negative ones,
    // before the division.
    if (!(flow > 0)) return ERROR_INVALID_PARAMETER;
    // For example, a tube volume of 50, a maximum volume of 2 and a flow of 1 give 50 * 2 * 600 /
    // 1 = 60000 ms.
    if (ms) *ms = P(dev, NVF_TUBE_VOLUME).val.u * P(dev, NVF_MAX_VOLUME).val.d * 600.0 / flow;
    return 0;
}

int NVF_MakeSample(DeviceContext* dev, double durationMs) {
    NvfState* s = NVF_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    if (const int r = NVF_WaitNotBusy(dev, nullptr, kGuardMs)) return r;
    if (P(dev, NVF_VALVE).val.u) return NVF_ALREADY_COLLECTING;
    // Zero or less asks for the duration worked out from the volume and flow parameters;
    // NVF_ACT_SAMPLE comes in this way.
    if (durationMs <= 0)
        if (const int r = NVF_SampleDuration(dev, &durationMs)) return r;
    // Taken before the valve command, so in a short sample the time spent on opening counts
    // towards the duration.
    const double start = DRV_NowMs();
    // Has to precede the arming below, because NVF_SetValve cancels whatever sample it finds in
    // the timer field.
    if (const int r = NVF_SetValve(dev, 1)) return r;
    if (durationMs < kShortSampleMs) {
        Waiting(s).store(1);
        const double limit = DRV_Ms(durationMs);
        while (DRV_NowMs() - start < limit) DRV_Sleep(DRV_Ms(kShortSampleStepMs));
        const int r = NVF_SetValve(dev, 0);
        Waiting(s).store(0);
        return r;
    }
    // The duration is cut to whole milliseconds first, 1500.9 becoming 1500. A twentieth of the
    // delay is then allowed as timer resolution, 100 for a delay of 2000.
    const uint32_t delay = DRV_Ms(static_cast<double>(static_cast<uint32_t>(durationMs)));
    // Armed before the timer exists: a timer that fires before its id is
    // stored still finds the sample its own.
    Timer(s).store(kArming);
    const UINT id = timeSetEvent(delay, delay / 20, NVF_SampleTimerProc, reinterpret_cast<DWORD_PTR>(dev), TIME_ONESHOT);
    if (!id) {
        Timer(s).store(0);
        NVF_SetValve(dev, 0);
        return NVF_NO_TIMER;
    }
    int32_t arming = kArming;
    // Stores the id only if the field still says arming. If the callback has already finished or a
    // cancel came between, the field is 0 and must stay so, or a spent id would look like a
    // pending sample.
    Timer(s).compare_exchange_strong(arming, static_cast<int32_t>(id));
    return 0;
}

void CALLBACK NVF_SampleTimerProc(UINT timerId, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* dev = reinterpret_cast<DeviceContext*>(user);
    if (!dev || !dev->params || !dev->actions) return;
    NvfState* s = NVF_State(dev);
    if (!s) return;
    int32_t current = Timer(s).load();
    // An id that is no longer in the field belongs to a cancelled or replaced sample, and its late
    // callback must not touch the valve.
    if (current != static_cast<int32_t>(timerId) && current != kArming) return;
    // Runs on the timer's thread, so the work is only posted; waiting for the module here would
    // block that thread. Waste is posted ahead of the step to the next tube.
    DEV_PostActionEx(dev, NVF_Action, NVF_ACT_WASTE, nullptr, 0, kDropLevel);
    if (!(nvf::Monitor(dev) && P(dev, NVF_AUTO_NEXT).val.u == 1))
        DEV_PostActionEx(dev, NVF_Action, NVF_ACT_NEXT, nullptr, 0, kDropLevel);
    // The id is given back last: a cancel that still finds it waits for this
    // callback (timeKillEvent), so the device is not freed under it.
    Timer(s).compare_exchange_strong(current, 0);
}

// ---- Pause, critical stop, actions ---------------------------------------------------------------------

int NVF_PauseOp(DeviceContext* dev, uint32_t resume) {
    if (!NVF_State(dev)) return ERROR_INVALID_HANDLE;
    const bool home = P(dev, NVF_HOME_PAUSE).val.u != 0;
    // With the home option a pause halts first and then moves home, and resuming undoes this in
    // reverse, going back before it continues. Only the pause or continue command decides the
    // result.
    if (resume == 0) {
        const int r = NVF_Pause(dev);
        if (home) NVF_HomeCmd(dev, 0);
        return r;
    }
    if (resume == 1) {
        if (home) NVF_GoBack(dev);
        return NVF_Continue(dev);
    }
    return 0;
}

int NVF_CriticalStop(DeviceContext* dev, uint32_t) {
    if (!NVF_State(dev)) return ERROR_INVALID_HANDLE;
    // Stopping the run is the fallback when the module does not take the pause. The guard waits
    // add up in that case, 1500 ms for the pause and up to 500 ms more before the stop is sent.
    if (NVF_Pause(dev)) return NVF_GoHome(dev);
    return 0;
}

int NVF_Action(DeviceContext* dev, int index) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!dev->actions) return 1;
    // Only the low 16 bits select the action, so 0x10003 runs the same one as 3. An unknown action
    // returns 1, as does a device without an action table.
    switch (index & 0xFFFF) {
        case NVF_ACT_STOPSOUND: return DLB_StopErrorSound(dev);
        case NVF_ACT_START: return NVF_FcStart(dev, 1);
        case NVF_ACT_STOP: return NVF_FcStop(dev);
        case NVF_ACT_NEXT: return NVF_FcNext(dev);
        case NVF_ACT_COLLECT: return NVF_SetValve(dev, 1);
        case NVF_ACT_WASTE: return NVF_SetValve(dev, 0);
        case NVF_ACT_CW: return NVF_ToggleValve(dev, 0);
        case NVF_ACT_CWN: return NVF_ToggleValve(dev, 1);
        case NVF_ACT_PAUSE: return NVF_Pause(dev);
        case NVF_ACT_CONTINUE: return NVF_Continue(dev);
        case NVF_ACT_ALIGN: return NVF_AlignAxes(dev);
        case NVF_ACT_BACK: return NVF_GoBack(dev);
        case NVF_ACT_HOME: return NVF_HomeCmd(dev, 0);
        case NVF_ACT_SAMPLE: return NVF_MakeSample(dev, 0);
        case NVF_ACT_HOME_CHECK: return NVF_HomeCmd(dev, 1);
        default: return 1;
    }
}

// ---- Signals ---------------------------------------------------------------------------------------------

int NVF_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** queue) {
    if (!NVF_State(dev)) return ERROR_INVALID_HANDLE;
    const uint32_t s = signal & 0xFFFF;
    if (s >= NVF_CHANNELS) return ERROR_INVALID_PARAMETER;
    const int record = NVF_SIGNAL0 + static_cast<int>(s);
    int r = 0;
    // Only mode 1 fetches new points from the module; other modes hand out what the record already
    // holds. After a failed fetch the outputs are still filled from the record, so the caller has
    // to look at the result.
    if (mode == 1) r = DLB_ReadFifoChannel(dev, &kLayout, static_cast<int>(s), static_cast<int>(s), record);
    const ParamRecord& p = P(dev, record);
    if (value) *value = p.val.d;
    if (time) *time = p.time;
    if (queue) *queue = p.queue;
    return r;
}

// ---- Calibration commands ------------------------------------------------------------------------------

int NVF_ReadSteps(DeviceContext* dev, uint32_t* x, uint32_t* y) {
    if (!NVF_State(dev)) return ERROR_INVALID_HANDLE;
    const int r = DLB_Exchange(dev, 515, 0, 8, nullptr, nullptr);
    if (r) return r;
    // The eight reply bytes are two 32-bit counts, x in bytes 0 to 3 and y in bytes 4 to 7.
    const uint8_t* d = DLB_ReplyData(&dev->link);
    if (x) *x = DLB_Get32(d);
    if (y) *y = DLB_Get32(d + 4);
    return 0;
}

int NVF_PrepareCalibration(DeviceContext* dev) {
    if (!NVF_State(dev)) return ERROR_INVALID_HANDLE;
    DLB_RequestData(&dev->link)[0] = 0xFF;
    return DLB_Exchange(dev, 512, 1, 0, nullptr, nullptr);
}

int NVF_StoreCalibration(DeviceContext* dev, const uint32_t steps[6]) {
    if (!NVF_State(dev) || !steps) return ERROR_INVALID_HANDLE;
    if (const int r = NVF_WaitNotBusy(dev, nullptr, kGuardMs)) return r;
    NVF_PrepareCalibration(dev);
    // Filled only after NVF_PrepareCalibration, which writes its own byte at the start of the same
    // request data. The six values take offsets 0 to 20, four bytes each, which makes the 24 bytes
    // sent.
    uint8_t* d = DLB_RequestData(&dev->link);
    for (int i = 0; i < 6; ++i) DLB_Put32(d + 4 * i, steps[i]);
    return DLB_Exchange(dev, 624, 24, 0, nullptr, nullptr);
}
