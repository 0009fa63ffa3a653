// The system device ("SYS-DEVICE"). Its inputs are other devices' signals,
// which the station feeds through the signal taps on the user-interface
// thread into one locked queue per input; a worker of its own runs the
// signal engine over whole blocks and pushes the results into the data
// queues of its four outputs, so the outputs keep the source devices' times.
#include "drivers/virtual/system_device.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <cwchar>
#include <mutex>

#include "devices/comm_log.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_timers.h"
#include "devices/ui/online_panel.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/virtual/virtual_common.h"
#include "foundation/clock.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "platform/core/plt_printf.h"
#include "platform/core/sound.h"
#include "platform/core/win32.h"
#include "platform/core/winerror.h"
#if VELTAR_DRIVER_PAGES
#include "devices/property_values.h"
#include "devices/ui/settings_pages.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/window_helpers.h"
#endif

namespace {

// The input queues come and go with initiation on the lifecycle thread
// while the user-interface thread feeds them: one lock keeps a feed from
// pushing into a queue that is being freed.
std::mutex g_inputLock;

// Computes one math signal, two filtered signals and one measurement from five selectable inputs.
// SYSD_Create lays out the records and the SysState blob that the other operations share. The tap
// operations list the offered signals, note their scales and copy fed samples into the input
// queues. SYSD_Init must create those queues before it starts SYSD_WorkerThread, and SYSD_Deinit
// must end the worker before it frees them. Inputs 0 and 1 feed the math output, 2 and 3 the
// filters, and 4 the measurement.
const wchar_t* Text(const wchar_t* english) { return TR_TranslateDevText(english); }

// There is no bounds check here, nor in U, D and Choice: callers test HasParams or SYSD_GetState
// first, or run after DRV_AllocParams as SYSD_Create does.
ParamRecord& P(DeviceContext* dev, int index) { return dev->params[index]; }
uint32_t U(DeviceContext* dev, int index) { return dev->params[index].val.u; }
double D(DeviceContext* dev, int index) { return dev->params[index].val.d; }
// The function choices change while the worker runs (a write from the
// request worker): the worker reads them whole.
uint32_t Choice(DeviceContext* dev, int index) { return DRV_PeekWord(&dev->params[index]); }
// Whether an output's latest value was held, written by the worker and read
// by the panel.
std::atomic_ref<int32_t> Held(SysState* st, int output) { return std::atomic_ref<int32_t>(st->held[output]); }

// The list texts of the four function choices, built once for every device.
struct FunctionLists {
    // The capacities are repeated as plain numbers in Lists(), so both places must change
    // together.
    wchar_t math[512];
    wchar_t filterC[128];
    wchar_t filterD[128];
    wchar_t measure[32];
};

// The records of every created device point into this static object, so it has to keep its address
// and content. call_once keeps two simultaneous creations from writing the texts at the same time.
const FunctionLists& Lists() {
    static FunctionLists lists;
    static std::once_flag once;
    std::call_once(once, [] {
        SYSD_BuildFunctionList(SYSD_MathTable, lists.math, 512);
        SYSD_BuildFunctionList(SYSD_FilterTableC, lists.filterC, 128);
        SYSD_BuildFunctionList(SYSD_FilterTableD, lists.filterD, 128);
        SYSD_BuildFunctionList(SYSD_MeasureTable, lists.measure, 32);
    });
    return lists;
}

// Once this holds, an index below SYSD_PARAM_COUNT can be used without another test.
bool HasParams(const DeviceContext* dev) { return dev && dev->params && dev->paramCount >= SYSD_PARAM_COUNT; }

// A missing signal table or an index past its end counts as off, so the worker computes nothing
// for that output.
bool SignalOn(const DeviceContext* dev, int signal) {
    return dev->signals && signal < dev->signalCount && !dev->signals[signal].disabled;
}

// ---- Tables ----------------------------------------------------------------------------

struct Row {
    int index;
    const wchar_t* name;
    const wchar_t* suffix;
    const wchar_t* quantity;
    const wchar_t* unit;
    uint32_t flags;
    uint32_t type;
    uint32_t guit;
    // Kept as double for every type; SYSD_Create casts min and max to uint32_t unless the type is
    // DVT_DOUBLE, so the 8192 of a DVT_UINT row becomes the integer 8192.
    double value, min, max;
};

// Holds the records that need no memory of their own. The input list, the selections, the quantity
// and unit texts and the state blob are set up one by one in SYSD_Create.
const Row kRows[] = {
    {SYSD_MATHFN, L"Math function", nullptr, nullptr, nullptr, 0x3, DVT_UINT, DPK_LIST, 0, 0, 0},
    {SYSD_FILTERC_FN, L"Filter function", nullptr, nullptr, nullptr, 0x3, DVT_UINT, DPK_LIST, 0, 0, 0},
    {SYSD_FILTERD_FN, L"Filter function", L" 2", nullptr, nullptr, 0x3, DVT_UINT, DPK_LIST, 0, 0, 0},
    {SYSD_MEASFN, L"Measure function", nullptr, nullptr, nullptr, 0x3, DVT_UINT, DPK_LIST, 0, 0, 0},
    {SYSD_CONST_X, L"Constant", L" x", nullptr, nullptr, 0x40000B, DVT_DOUBLE, 0, 1.0, 0, 0},
    {SYSD_CONST_Y, L"Constant", L" y", nullptr, nullptr, 0x40000B, DVT_DOUBLE, 0, 0.0, 0, 0},
    {SYSD_CONST_N, L"Constant", L" n", nullptr, nullptr, 0x300B, DVT_UINT, 0, 5, 1, 8192},
    {SYSD_CONST_F, L"Constant", L" f", L"frequency", L"Hz", 0x30300B, DVT_DOUBLE, 0, 10.0, 0.001, 1000000.0},
    {SYSD_CONST_M, L"Constant", L" m", nullptr, nullptr, 0x300B, DVT_UINT, 0, 5, 1, 8192},
    {SYSD_CONST_G, L"Constant", L" g", L"frequency", L"Hz", 0x30300B, DVT_DOUBLE, 0, 10.0, 0.001, 1000000.0},
    {SYSD_CONST_TH, L"Constant", L" th", L"voltage", L"mV", 0x30000B, DVT_DOUBLE, 0, 1000.0, 0, 0},
    {SYSD_RESAMPLE, L"Resample all inputs", nullptr, nullptr, nullptr, 0x3, DVT_BOOL, DPK_LIST, 0, 0, 0},
    {SYSD_RESAMPLE_RATE, L"Resample rate", nullptr, L"frequency", L"Hz", 0x303003, DVT_DOUBLE, 0, 10.0, 0.01,
     20000.0},
    {SYSD_STATUS, L"Status", nullptr, nullptr, nullptr, 0x1, DVT_UINT, 0, 0, 0, 0},
    {SYSD_OUT_MATH, L"Math", nullptr, L"voltage", L"mV", 0x400110, DVT_DOUBLE, 0, 0, 0, 0},
    {SYSD_OUT_MATH + 1, L"Filter", L" C", L"voltage", L"mV", 0x400510, DVT_DOUBLE, 0, 0, 0, 0},
    {SYSD_OUT_MATH + 2, L"Filter", L" D", L"voltage", L"mV", 0x400510, DVT_DOUBLE, 0, 0, 0, 0},
    {SYSD_OUT_MATH + 3, L"Meas", nullptr, L"voltage", L"mV", 0x400510, DVT_DOUBLE, 0, 0, 0, 0},
};

// The order fixes each letter's use in the worker: A and B go to the math, C and D to the two
// filters, E to the measurement.
const wchar_t* const kSelectSuffix[SYSD_INPUTS] = {L" A", L" B", L" C", L" D", L" E"};
const wchar_t* const kOutputSuffix[SYSD_OUTPUTS] = {L" M", L" F", L" F2", L" G"};

// The copy is made before the record is touched, so running out of memory leaves the old text in
// place. The length is in bytes and includes the terminator: "mV" counts as three wide characters.
int SetText(ParamRecord& rec, const wchar_t* text) {
    const uint32_t len = static_cast<uint32_t>((std::wcslen(text) + 1) * sizeof(wchar_t));
    void* copy = std::malloc(len);
    if (!copy) return ERROR_OUTOFMEMORY;
    std::memcpy(copy, text, len);
    if (rec.val.blob.len) std::free(rec.val.blob.data);
    rec.val.blob.len = len;
    rec.val.blob.data = copy;
    return 0;
}

// Does not free an earlier block, so it is meant for a record that has just been initialised. The
// zero fill matters for the SysState blob: its null queue pointers and zero signal count are the
// valid starting state.
int SetBlob(ParamRecord& rec, size_t bytes) {
    void* block = std::calloc(1, bytes);
    if (!block) return ERROR_OUTOFMEMORY;
    rec.val.blob.len = static_cast<uint32_t>(bytes);
    rec.val.blob.data = block;
    return 0;
}

wchar_t* InputList(DeviceContext* dev) { return static_cast<wchar_t*>(P(dev, SYSD_I_DSIGS).val.blob.data); }

// Copies text into a record's fixed field of cap characters.
void CopyField(wchar_t* field, size_t cap, const wchar_t* text, size_t most) {
    // With cap 8 and most 7 the limit is min(8, 8) = 8. A missing text is copied as an empty one,
    // which clears the field.
    UTL_CopyTextW(field, static_cast<int>(std::min(cap, most + 1)), text ? text : L"");
}

// ---- Worker ------------------------------------------------------------------------------

// Hands a finished block to an output's queue; the block is freed when the
// queue is gone (the device is being deinitiated).
void PushOutput(DeviceContext* dev, int output, DataBlock* block) {
    DataQueueUse use(&P(dev, SYSD_OUT_MATH + output));
    // The block is given away or freed here, so the caller's copy is cleared afterwards. Its count
    // of 0 lets the worker refill the slot and keeps the final clean-up from freeing the same
    // arrays twice.
    if (!use.queue() || DEV_PushDataBlock(use.queue(), block) != 0) DEV_FreeDataBlock(block);
    *block = DataBlock{};
}

// What the worker remembers for an output from block to block; the idle branch of its loop
// publishes the held value and this time as the output's reading.
struct Output {
    SysHold hold{};
    double lastTime = 0;
    void Note(const DataBlock& b) {
        // Has to run before PushOutput, which clears the block. An empty block keeps the earlier
        // time.
        if (b.count) lastTime = b.times[b.count - 1];
    }
};

double GridPeriod(DeviceContext* dev) {
    const double rate = D(dev, SYSD_RESAMPLE_RATE);
    // Hz to milliseconds: 10 Hz gives 100 ms and 20000 Hz gives 0.05 ms. A NaN or negative rate
    // falls back to 100 ms instead of reaching the resampler.
    const double period = 1000.0 / rate;
    return (std::isnan(period) || period < 0.001) ? 100.0 : period;
}

// One filter output's records and the choices last seen.
struct FilterSetup {
    int fnIndex, windowIndex, freqIndex;
    SysFilter* filter;
    // The worker starts these with the current choices, because SYSD_Init has just prepared both
    // filters; the first block therefore does not prepare them again.
    uint32_t seenFn, seenWindow;
};

// A filter output: prepared again when its function or window changed (not
// its frequency alone), then the block filtered in place and pushed.
void RunFilter(DeviceContext* dev, int output, FilterSetup& f, DataBlock& block, SysScale scale, Output& out) {
    // The block stays in its slot when the output is off; the clean-up at the end of the worker's
    // pass frees it.
    if (!SignalOn(dev, output)) return;
    const uint32_t fn = Choice(dev, f.fnIndex), window = U(dev, f.windowIndex);
    // Tested before the check for an empty block, so a change made while no data arrives is taken
    // up in the next pass rather than with the next block.
    if (fn != f.seenFn || window != f.seenWindow) {
        SYSD_InitFilter(f.filter, window, D(dev, f.freqIndex));
        f.seenFn = fn;
        f.seenWindow = window;
    }
    if (!block.count) return;
    // The raw sample is scaled before it enters the filter: with my = 2 and oy = 1 a raw 3 is
    // filtered as 7. The hold then sees the filter's result, not its input.
    for (uint32_t k = 0; k < block.count; ++k)
        block.values[k] =
            SYSD_Hold(&out.hold, SYSD_FilterStep(fn, f.filter, block.values[k] * scale.my + scale.oy, block.times[k]));
    out.Note(block);
    PushOutput(dev, output, &block);
}

// Each pass fills the empty slots, runs the four outputs, frees what is left over and waits only
// if nothing was popped. A slot holds one block at most, so an input whose block is still waiting
// is not popped and its further blocks stay in the queue.
DWORD WINAPI SYSD_WorkerThread(LPVOID arg) {
    auto* dev = static_cast<DeviceContext*>(arg);
    SysState* st = SYSD_GetState(dev);
    if (!HasParams(dev) || !st || DRV_StopAsked()) return 0;
    const double now = CLK_NowMs();
    FilterSetup filterC{SYSD_FILTERC_FN, SYSD_CONST_N, SYSD_CONST_F, &st->filterC, Choice(dev, SYSD_FILTERC_FN),
                        U(dev, SYSD_CONST_N)};
    FilterSetup filterD{SYSD_FILTERD_FN, SYSD_CONST_M, SYSD_CONST_G, &st->filterD, Choice(dev, SYSD_FILTERD_FN),
                        U(dev, SYSD_CONST_M)};
    uint32_t seenMeas = Choice(dev, SYSD_MEASFN);
    double seenTh = D(dev, SYSD_CONST_TH);
    // Read once for the whole run, like the grid period; a later change takes effect with the next
    // initiation.
    const bool resample = U(dev, SYSD_RESAMPLE) != 0;
    const double origin = DEV_GetInitStartTime();
    const double period = GridPeriod(dev);
    SysScale scale[SYSD_INPUTS];
    SysResampler grid[SYSD_INPUTS];
    {
        // The taps set the scales on the user-interface thread.
        std::lock_guard<std::mutex> lock(g_inputLock);
        for (int j = 0; j < SYSD_INPUTS; ++j) scale[j] = st->inputScale[j];
    }
    for (int j = 0; j < SYSD_INPUTS; ++j) {
        // All five grids share one origin and one period, so resampled inputs fall on the same
        // instants. That matters most for A and B, which the math combines.
        grid[j] = SysResampler{0, origin, period, origin, 0};
    }
    SysStream streamA{now, 0}, streamB{now, 0};
    int mathStarted = 0;
    Output out[SYSD_OUTPUTS];
    // A reading published before any data has come then carries the thread's start time instead of
    // 0.
    for (Output& o : out) o.lastTime = now;
    // A count of 0 marks a slot as empty, which is why consumed and freed slots are cleared.
    DataBlock slot[SYSD_INPUTS] = {};

    while (!DRV_StopAsked()) {
        bool busy = false;
        for (int j = 0; j < SYSD_INPUTS; ++j) {
            if (slot[j].count) continue;
            DataBlock b{};
            if (!DEV_PopDataBlock(st->inputQueue[j], &b)) continue;
            busy = true;
            if (b.count == 0) continue;
            // With resampling on, a block takes its slot only when SYSD_Resample answers 1;
            // otherwise the slot stays empty and the next pass pops again.
            if (!resample || SYSD_Resample(&b, &grid[j]) == 1) slot[j] = b;
        }
        // Marks blocks that must outlive this pass; only the two math inputs use it.
        bool kept[SYSD_INPUTS] = {};

        if (SignalOn(dev, 0)) {
            const uint32_t code = Choice(dev, SYSD_MATHFN);
            // Made anew in each pass, so a changed function or constant applies to the next block
            // without restarting the worker.
            SysMathCall call{code, D(dev, SYSD_CONST_X), D(dev, SYSD_CONST_Y), &st->math, &out[0].hold};
            // A function of one input does not wait for B. Slot 1 is then not kept, so blocks of B
            // are dropped at the end of the pass instead of piling up.
            if (!SYSD_MathUsesB(code)) {
                DataBlock& a = slot[0];
                if (a.count) {
                    // Must be taken before the loop overwrites the values in place. streamA keeps
                    // the unscaled sample, so a later switch to a function of two inputs continues
                    // from it, with the scale passed separately.
                    streamA.xLast = a.times[a.count - 1];
                    streamA.yLast = a.values[a.count - 1];
                    for (uint32_t k = 0; k < a.count; ++k) {
                        const double v = SYSD_MathFunction(code, a.times[k], a.values[k] * scale[0].my + scale[0].oy,
                                                           0, call.x, call.y, &st->math);
                        a.values[k] = SYSD_Hold(&out[0].hold, v);
                    }
                    out[0].Note(a);
                    PushOutput(dev, 0, &a);
                }
            } else {
                // If one input has no block, the other waits in its slot. The merge writes a block
                // of its own, and only the answer 1 means there is one to push.
                if (slot[0].count && slot[1].count) {
                    DataBlock made{};
                    if (SYSD_MergeInputs(&slot[0], &slot[1], &streamA, &streamB, scale[0], scale[1], call,
                                         &mathStarted, &made) == 1) {
                        out[0].Note(made);
                        PushOutput(dev, 0, &made);
                    }
                }
                // Until the merge has consumed them, both blocks wait in their slots.
                kept[0] = kept[1] = true;
            }
        }

        RunFilter(dev, 1, filterC, slot[2], scale[2], out[1]);
        RunFilter(dev, 2, filterD, slot[3], scale[3], out[2]);

        if (SignalOn(dev, 3)) {
            const uint32_t fn = Choice(dev, SYSD_MEASFN);
            const double th = D(dev, SYSD_CONST_TH);
            // Here a change of the threshold alone is enough for a reset, whereas the filters
            // ignore a change of frequency alone. Results gathered under the old threshold thus do
            // not mix with new ones.
            if (fn != seenMeas || th != seenTh) {
                SYSD_ResetMeasure(&st->meas, th);
                seenMeas = fn;
                seenTh = th;
            }
            DataBlock& e = slot[4];
            if (e.count) {
                // Unlike the math and filter loops this one does not scale the sample itself; the
                // raw value and its scale go to SYSD_MeasureStep together.
                for (uint32_t k = 0; k < e.count; ++k)
                    e.values[k] =
                        SYSD_Hold(&out[3].hold, SYSD_MeasureStep(fn, &st->meas, &e.values[k], scale[4], e.times[k]));
                out[3].Note(e);
                PushOutput(dev, 3, &e);
            }
        }

        // Inputs of disabled outputs lose their data here.
        for (int j = 0; j < SYSD_INPUTS; ++j)
            if (slot[j].count && !kept[j]) {
                // A slot left full would never be popped into again, and the queue of an unused
                // input would grow for as long as the station feeds it.
                DEV_FreeDataBlock(&slot[j]);
                slot[j] = DataBlock{};
            }

        // Readings are published only in a pass that popped nothing, so waiting blocks are worked
        // off first. The wait keeps the idle loop from spinning while still noticing new data and
        // a stop request soon.
        if (!busy) {
            for (int o = 0; o < SYSD_OUTPUTS; ++o) {
                ParamRecord& rec = P(dev, SYSD_OUT_MATH + o);
                DRV_PutReading(&rec, out[o].hold.last, out[o].lastTime);
                DRV_PutStatus(&rec, 0);
                // Relaxed order is enough because no other data depends on the flag; the panel may
                // for a moment pair it with the value of a neighbouring pass.
                Held(st, o).store(out[o].hold.held, std::memory_order_relaxed);
            }
            DRV_WaitStop(10);
        }
    }
    // Only slots 0 and 1 can still hold a block here, when the merge was waiting for its partner;
    // the others were emptied at the end of the last pass.
    for (DataBlock& b : slot) DEV_FreeDataBlock(&b);
    return 0;
}

// ---- Operations --------------------------------------------------------------------------

int SYSD_FillIdentity(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    return VIRT_FillIdentity(dev, "SYS-DEVICE", model, second, firmware, serial);
}

int SYSD_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return SYSD_FillIdentity(dev, model, second, firmware, serial);
}

// Rejects nothing: it copies the chosen quantity and unit texts into the output records, where the
// display takes them from, and answers 1 in every case.
int SYSD_Validate(DeviceContext* dev, int) {
    if (!HasParams(dev)) return 1;
    for (int o = 0; o < SYSD_OUTPUTS; ++o) {
        ParamRecord& out = P(dev, SYSD_OUT_MATH + o);
        const auto* quantity = static_cast<const wchar_t*>(P(dev, SYSD_QUANTITY_M + o).val.blob.data);
        const auto* unit = static_cast<const wchar_t*>(P(dev, SYSD_UNIT_M + o).val.blob.data);
        CopyField(out.quant, 64, quantity, 63);
        CopyField(out.unit, 8, unit, 7);
    }
    return 1;
}

// The worker pops without this lock, so it must have ended, or never have started, before this is
// called. The null pointers tell SYSD_TapFeed that there is nowhere to push.
void FreeInputQueues(SysState* st) {
    std::lock_guard<std::mutex> lock(g_inputLock);
    for (DataQueue*& q : st->inputQueue) {
        if (q) DEV_FreeDataQueue(q);
        q = nullptr;
    }
}

int SYSD_Deinit(DeviceContext* dev, DeviceProgress* progress);

int SYSD_Init(DeviceContext* dev, DeviceProgress* progress) {
    SysState* st = SYSD_GetState(dev);
    if (!HasParams(dev) || !st) return ERROR_INVALID_HANDLE;
    // A second initiation without a deinitiation would leave the first
    // worker running on queues that are about to be replaced.
    if (DRV_StreamRunning(&st->stream) && SYSD_Deinit(dev, nullptr) != 0) return ERROR_TIMEOUT;
    DEV_SetProgress(0, Text(L"Identify device"), progress);
    // The four texts are not wanted here, only the answer; anything other than 1 ends the
    // initiation.
    if (SYSD_FillIdentity(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    DEV_SetProgress(20, Text(L"Setting parameters"), progress);
    // The processing state is reset while no worker is running, because the worker uses it without
    // a lock.
    SYSD_ResetMath(&st->math);
    SYSD_InitFilter(&st->filterC, U(dev, SYSD_CONST_N), D(dev, SYSD_CONST_F));
    SYSD_InitFilter(&st->filterD, U(dev, SYSD_CONST_M), D(dev, SYSD_CONST_G));
    SYSD_ResetMeasure(&st->meas, D(dev, SYSD_CONST_TH));
    {
        std::lock_guard<std::mutex> lock(g_inputLock);
        // Creates only the queues that are absent and stops at the first failure; the loop below
        // finds the gap. That loop stands outside the lock because FreeInputQueues takes the same
        // std::mutex, which one thread must not lock twice.
        for (DataQueue*& q : st->inputQueue)
            if (!q && !(q = DEV_CreateDataQueue())) break;
    }
    for (DataQueue* q : st->inputQueue)
        if (!q) {
            FreeInputQueues(st);
            return ERROR_OUTOFMEMORY;
        }
    // The queues have to exist by now, as the worker pops from them without testing for null. If
    // the start fails they are freed again, so that feeds do not collect with nobody to read them.
    if (DRV_StreamStart(dev, &st->stream, SYSD_WorkerThread) != 0) {
        FreeInputQueues(st);
        return ERROR_INVALID_HANDLE;
    }
    DRV_Sleep(DRV_Ms(100));
    DEV_SetProgress(100, Text(L"Done"), progress);
    return 0;
}

int SYSD_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    SysState* st = SYSD_GetState(dev);
    if (!HasParams(dev) || !st) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, Text(L"Deinitiation"), progress);
    const bool ended = DRV_StreamStop(dev, &st->stream, 5000) == 0;
    // A worker that is still running keeps its queues: freeing them under it
    // would be worse than leaving them.
    if (ended) FreeInputQueues(st);
    DEV_SetProgress(100, Text(L"Done"), progress);
    return ended ? 0 : ERROR_TIMEOUT;
}

// Answers 1 when the action was carried out and 0 when not, the reverse of the notify calls, whose
// results are therefore turned round. The low 16 bits of index follow the order of kActions in
// SYSD_Create.
int SYSD_Action(DeviceContext* dev, int index) {
    if (!dev || !dev->actionCount || !dev->actions) return 0;
    switch (index & 0xFFFF) {
        case 0: return DEV_NotifyDeviceMark(dev, CLK_NowMs(), L"SYSDEV mark") ? 0 : 1;
        case 1:
            Beep(5000, 20);
            return 1;
        case 2: return DEV_NotifyExtStart(dev, CLK_NowMs()) ? 0 : 1;
        case 4: return DEV_NotifyExtStop(dev, CLK_NowMs()) ? 0 : 1;
        default: return 0;
    }
}

// Relies on the four choices having consecutive indexes, as the panel does when it counts up from
// SYSD_MATHFN.
bool IsFunctionChoice(int index) { return index >= SYSD_MATHFN && index <= SYSD_MEASFN; }

// There is no hardware to ask: a function choice answers with the status stored in its record, any
// other index with 1.
int SYSD_Read(DeviceContext* dev, int index) {
    index &= 0xFFFF;
    if (!HasParams(dev) || !IsFunctionChoice(index)) return 1;
    return static_cast<int>(P(dev, index).status);
}

// Only the low 16 bits are stored, so 0x10002 is written as 2. DRV_PutWord is the counterpart of
// the DRV_PeekWord in Choice, through which the worker picks up the new function in its next pass.
int SYSD_Write(DeviceContext* dev, int index, const ParamValue* value) {
    index &= 0xFFFF;
    if (!HasParams(dev) || !value || !IsFunctionChoice(index)) return 1;
    DRV_PutWord(&P(dev, index), value->u & 0xFFFFu);
    return 0;
}

int SYSD_Event(DeviceContext*, int, int) { return 0; }

int SYSD_GetSignal(DeviceContext* dev, int, uint32_t signal, double* value, double* time, DataQueue** fifo) {
    if (!dev) return ERROR_INVALID_HANDLE;
    signal &= 0xFFFF;
    if (signal > 3) return ERROR_INVALID_PARAMETER;
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    // Signal 2, for example, is the record SYSD_OUT_MATH + 2, the output of filter D.
    return DRV_HandOutSignal(&P(dev, SYSD_OUT_MATH + static_cast<int>(signal)), value, time, fifo);
}

// ---- Signal taps ---------------------------------------------------------------------------

int SYSD_TapBegin(DeviceContext* dev, int) {
    SysState* st = SYSD_GetState(dev);
    if (!st) return 0;
    for (SysScale& s : st->inputScale) s = SysScale{1, 0};
    st->offeredCount = 0;
    SYSD_BuildInputList(dev);
    return 1;
}

// The order of the calls numbers the signals, and the selections refer to these numbers. The list
// is rebuilt after each offer, so it is complete whenever the offers end; a signal beyond
// SYSD_MAX_OFFERED is refused with 0.
int SYSD_TapAdd(DeviceContext* dev, SignalTapEntry* entry) {
    SysState* st = SYSD_GetState(dev);
    if (!st || !entry || st->offeredCount >= SYSD_MAX_OFFERED) return 0;
    st->offeredKey[st->offeredCount] = entry->key;
    st->offeredSignal[st->offeredCount] = entry->signal;
    ++st->offeredCount;
    SYSD_BuildInputList(dev);
    return 1;
}

// The offered signal that input j selects, or -1.
int Selected(DeviceContext* dev, const SysState* st, int j) {
    // Selection 0 is the "---" entry, so selection 3 means the offered signal 2. A stored
    // selection beyond the present offers counts as none.
    const uint32_t k = U(dev, SYSD_SELECT_A + j);
    return (k >= 1 && k <= static_cast<uint32_t>(st->offeredCount)) ? static_cast<int>(k - 1) : -1;
}

int SYSD_TapWanted(DeviceContext* dev, int key) {
    SysState* st = SYSD_GetState(dev);
    if (!HasParams(dev) || !st) return 0;
    int matched = 0;
    // Does not stop at the first match, since several inputs may select the same signal and each
    // needs its scale. The worker copies the scales when it starts, so one set later serves the
    // next run only.
    for (int j = 0; j < SYSD_INPUTS; ++j) {
        const int s = Selected(dev, st, j);
        if (s >= 0 && st->offeredKey[s] == static_cast<uint32_t>(key)) {
            std::lock_guard<std::mutex> lock(g_inputLock);
            st->inputScale[j] = SysScale{st->offeredSignal[s].my, st->offeredSignal[s].oy};
            matched = 1;
        }
    }
    return matched;
}

int SYSD_TapFeed(DeviceContext* dev, int key, int count, double* times, double* values) {
    SysState* st = SYSD_GetState(dev);
    if (!HasParams(dev) || !st || count <= 0 || !times || !values) return 1;
    // Held over the whole loop, so a queue found present cannot be freed before the push.
    std::lock_guard<std::mutex> lock(g_inputLock);
    for (int j = 0; j < SYSD_INPUTS; ++j) {
        const int s = Selected(dev, st, j);
        if (s < 0 || st->offeredKey[s] != static_cast<uint32_t>(key) || !st->inputQueue[j]) continue;
        DataBlock b{};
        if (DEV_NewDataBlock(static_cast<uint32_t>(count), &b) != 0) continue;
        // Each input gets its own copy: its queue takes over the block, and the worker later
        // overwrites the values in place. The station's arrays stay untouched.
        std::memcpy(b.times, times, sizeof(double) * static_cast<size_t>(count));
        std::memcpy(b.values, values, sizeof(double) * static_cast<size_t>(count));
        if (DEV_PushDataBlock(st->inputQueue[j], &b) != 0) DEV_FreeDataBlock(&b);
    }
    return 1;
}

}  // namespace

// Answers null until SYSD_Create has made the blob, so the operations also use it as their test
// that the device is set up.
SysState* SYSD_GetState(DeviceContext* dev) {
    if (!HasParams(dev)) return nullptr;
    const ParamRecord& rec = dev->params[SYSD_T_ALL];
    if (rec.type != DVT_BLOB || rec.val.blob.len < sizeof(SysState)) return nullptr;
    return static_cast<SysState*>(rec.val.blob.data);
}

int SYSD_BuildInputList(DeviceContext* dev) {
    SysState* st = SYSD_GetState(dev);
    wchar_t* list = st ? InputList(dev) : nullptr;
    if (!list) return 0;
    // Clearing the whole buffer leaves zeros after the last entry, which end the list, and removes
    // what remains of a longer earlier list.
    std::wmemset(list, 0, SYSD_LIST_CHARS);
    // Entries lie end to end, each with its terminator. "---" fills places 0 to 3; a signal named
    // "Load" would then fill 4 to 8 and move used to 9.
    int used = 4;
    std::wcscpy(list, L"---");
    for (int i = 0; i < st->offeredCount; ++i) {
        const SignalRecord& s = st->offeredSignal[i];
        const wchar_t* name = s.label[0] ? s.label : s.name;
        wchar_t entry[DEV_SIGNAL_NAME_LEN + 4];
        // Signals that are switched off appear in brackets. The blank, the two brackets and the
        // terminator are the four characters added to the name length.
        std::swprintf(entry, DEV_SIGNAL_NAME_LEN + 4, s.disabled ? L" (%ls)" : L"%ls", name);
        const int len = static_cast<int>(std::wcslen(entry)) + 1;
        // Ends the list at the first entry that does not fit instead of skipping it: a skipped
        // entry would shift the later ones, and Selected would pick the wrong signal.
        if (len > SYSD_LIST_LIMIT - used) break;
        std::wmemcpy(list + used, entry, static_cast<size_t>(len));
        used += len;
    }
    return 1;
}

int SYSD_Info(DeviceContext*, DeviceInfo* out) {
    if (!out) return 0;
    DOL_FillInfo(out, L"SYS-DEVICE", L"1.6", L"System Device",
                 L"Application system device for special purposes. It can be used to create math and filter "
                 L"signals.\r\n",
                 DEVT_SYSTEM | DEVT_NOSEARCH | DEVT_VIRTUAL, 0);
    return 1;
}

int SYSD_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, {.type = COML_USERID, .kinds = COMK_USERID, .timeout = 300, .logStyle = COMLOG_TEXT,
                        .reserved = 0, .userId = L"0"});
    DRV_SetDevice(dev, DEVT_SYSTEM | DEVT_NOSEARCH | DEVT_VIRTUAL, 0, 100, 100, 500);
    dev->selfTimed = 1;
    dev->readAllAtOnce = 1;

    if (!DRV_AllocParams(dev, SYSD_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    if (!DRV_AllocActions(dev, 5)) return ERROR_OUTOFMEMORY;
    const FunctionLists& lists = Lists();
    for (const Row& r : kRows) {
        ParamRecord& rec = P(dev, r.index);
        DEV_InitParamSuffix(&rec, r.name, r.suffix, r.quantity, r.unit, r.flags, r.type);
        rec.guit = r.guit;
        DRV_StoreValue(&rec, r.value);
        if (r.type == DVT_DOUBLE) {
            rec.min.d = r.min;
            rec.max.d = r.max;
        } else {
            rec.min.u = static_cast<uint32_t>(r.min);
            rec.max.u = static_cast<uint32_t>(r.max);
        }
        // Among the rows of kRows only the four outputs have indexes from SYSD_OUT_MATH upwards.
        if (r.index >= SYSD_OUT_MATH) rec.style = DPS_EMPHASIS;
    }
    P(dev, SYSD_MATHFN).guid = lists.math;
    P(dev, SYSD_FILTERC_FN).guid = lists.filterC;
    P(dev, SYSD_FILTERD_FN).guid = lists.filterD;
    P(dev, SYSD_MEASFN).guid = lists.measure;

    DEV_InitParam(&P(dev, SYSD_I_DSIGS), L"i_dsigs", nullptr, nullptr, 0x4003, DVT_BLOB);
    // Has to come before the selections are made, because they take the address of this buffer.
    if (SetBlob(P(dev, SYSD_I_DSIGS), SYSD_LIST_CHARS * sizeof(wchar_t))) return ERROR_OUTOFMEMORY;
    for (int j = 0; j < SYSD_INPUTS; ++j) {
        ParamRecord& rec = P(dev, SYSD_SELECT_A + j);
        DEV_InitParamSuffix(&rec, L"Selection", kSelectSuffix[j], nullptr, nullptr, 0x3, DVT_UINT);
        rec.guit = DPK_LIST;
        // All five selections share this one buffer, which SYSD_BuildInputList rewrites in place.
        // Replacing the blob would leave them pointing at freed memory.
        rec.guid = InputList(dev);
    }
    for (int o = 0; o < SYSD_OUTPUTS; ++o) {
        ParamRecord& q = P(dev, SYSD_QUANTITY_M + o);
        DEV_InitParamSuffix(&q, L"Quantity", kOutputSuffix[o], nullptr, nullptr, 0x3, DVT_TEXT);
        ParamRecord& u = P(dev, SYSD_UNIT_M + o);
        DEV_InitParamSuffix(&u, L"Unit", kOutputSuffix[o], nullptr, nullptr, 0x3, DVT_TEXT);
        if (SetText(q, L"voltage") || SetText(u, L"mV")) return ERROR_OUTOFMEMORY;
    }
    DEV_InitParam(&P(dev, SYSD_T_ALL), L"t_all", nullptr, nullptr, DPF_INTERNAL, DVT_BLOB);
    if (SetBlob(P(dev, SYSD_T_ALL), sizeof(SysState))) return ERROR_OUTOFMEMORY;
    SysState* st = SYSD_GetState(dev);
    // The blob starts as zeros, and a factor of 0 would turn every sample into 0; 1 and 0 pass the
    // values through unchanged until a signal brings its own scale.
    for (SysScale& s : st->inputScale) s = SysScale{1, 0};
    // Puts the "---" entry into the list, so the selections have a text before any signal is
    // offered.
    SYSD_BuildInputList(dev);

    static const wchar_t* const kActions[5] = {L"Mark", L"Beep", L"Start", L"Pause", L"Stop"};
    for (int a = 0; a < 5; ++a) DEV_InitAction(&dev->actions[a], kActions[a], 0);

    DeviceOps& ops = dev->ops;
    ops.OpInfo = SYSD_Info;
    ops.OpIdentify = SYSD_Identify;
    ops.OpValidate = SYSD_Validate;
    ops.OpInit = SYSD_Init;
    ops.OpDeinit = SYSD_Deinit;
    ops.OpAction = SYSD_Action;
    ops.OpRead = SYSD_Read;
    ops.OpWrite = SYSD_Write;
    ops.OpEvent = SYSD_Event;
    ops.OpGetSignal = SYSD_GetSignal;
    ops.OpTapBegin = SYSD_TapBegin;
    ops.OpTapAdd = SYSD_TapAdd;
    ops.OpTapWanted = SYSD_TapWanted;
    ops.OpTapFeed = SYSD_TapFeed;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = SYSD_ParamPageProc;
    ops.OpPanel = SYSD_PanelProc;
#endif
    return 0;
}

// ---- Settings page and on-line panel ---------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

struct PageGroup {
    const wchar_t* caption;
    int column, row, columns, rows, id;
};

struct PageControl {
    // The record index is also the control's id, through which the page finds the controls listed
    // in kSetupOnly.
    int index, column, row;
};

const PageGroup kPageGroups[] = {
    {L"Math input signals", 0, 0, 1, 3, 4000},     {L"Filter input signals", 0, 5, 1, 7, 4005},
    {L"Measure input signals", 0, 14, 1, 2, 4014}, {L"Math parameters", 1, 0, 2, 3, 4025},
    {L"Filter parameters", 1, 5, 2, 7, 4030},      {L"Measure parameters", 1, 14, 2, 2, 4039},
};

const PageControl kPageControls[] = {
    {SYSD_SELECT_A, 0, 0},          {SYSD_SELECT_A + 1, 0, 1},      {SYSD_SELECT_A + 2, 0, 5},
    {SYSD_SELECT_A + 3, 0, 9},      {SYSD_SELECT_A + 4, 0, 14},     {SYSD_QUANTITY_M, 2, 0},
    {SYSD_UNIT_M, 2, 1},            {SYSD_CONST_X, 1, 0},           {SYSD_CONST_Y, 1, 1},
    {SYSD_MATHFN, 1, 2},            {SYSD_QUANTITY_M + 1, 2, 5},    {SYSD_UNIT_M + 1, 2, 6},
    {SYSD_CONST_N, 1, 5},           {SYSD_CONST_F, 1, 6},           {SYSD_FILTERC_FN, 1, 7},
    {SYSD_QUANTITY_M + 2, 2, 9},    {SYSD_UNIT_M + 2, 2, 10},       {SYSD_CONST_M, 1, 9},
    {SYSD_CONST_G, 1, 10},          {SYSD_FILTERD_FN, 1, 11},       {SYSD_QUANTITY_M + 3, 2, 14},
    {SYSD_UNIT_M + 3, 2, 15},       {SYSD_CONST_TH, 1, 14},         {SYSD_MEASFN, 1, 15},
    {SYSD_RESAMPLE, 0, 17},         {SYSD_RESAMPLE_RATE, 1, 17},
};

// The choices that only an off-line setup may change.
const int kSetupOnly[] = {SYSD_SELECT_A,       SYSD_SELECT_A + 1,   SYSD_SELECT_A + 2,   SYSD_SELECT_A + 3,
                          SYSD_SELECT_A + 4,   SYSD_RESAMPLE,       SYSD_RESAMPLE_RATE,  SYSD_QUANTITY_M,
                          SYSD_QUANTITY_M + 1, SYSD_QUANTITY_M + 2, SYSD_QUANTITY_M + 3, SYSD_UNIT_M,
                          SYSD_UNIT_M + 1,     SYSD_UNIT_M + 2,     SYSD_UNIT_M + 3};

// An output's value as the panel shows it, " ERR" while the value is held.
void RefreshOutput(HWND panel, DeviceContext* dev, int index, uint32_t status) {
    HWND control = GetDlgItem(panel, index);
    SysState* st = SYSD_GetState(dev);
    if (!control || !st) return;
    DUI_SetControlStatus(control, status);
    const ParamRecord& rec = P(dev, index);
    // A local copy is converted to the display unit, so the record keeps the value the worker
    // stored.
    double value = DRV_PeekValue(&rec);
    DEV_ScaleToDisplay(&rec, &value);
    int decimals = static_cast<int>(DPF_GETDECIMALS(rec.flags));
    DEV_AdjustDecimals(&rec, &decimals);
    wchar_t text[96];
    PLT_snwprintf(text, 96, L"%.*f", decimals, value);
    // The position among the outputs selects the flag: SYSD_OUT_MATH + 2 reads held[2]. The second
    // buffer is 16 characters longer than the text, which leaves room for the " ERR" suffix.
    if (Held(st, index - SYSD_OUT_MATH).load(std::memory_order_relaxed)) {
        wchar_t held[112];
        PLT_snwprintf(held, 112, L"%s ERR", text);
        UTL_CopyTextW(text, 96, held);
    }
    // The panel's timer brings the same value here again and again; setting an unchanged text
    // would only redraw the control.
    if (UTL_WindowTextDiffers(control, text)) SetWindowTextW(control, text);
}

}  // namespace

INT_PTR SYSD_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        // Ties the device to the page, from where VIRT_WindowDevice fetches it for the later
        // messages.
        auto* dev = VIRT_KeepDevice(page, lParam);
        if (HasParams(dev)) {
            for (const PageGroup& g : kPageGroups)
                DUI_CreateGroupBox(page, Text(g.caption), g.column, g.row, g.columns, g.rows, g.id);
            for (const PageControl& c : kPageControls)
                DUI_CreateParamControl(page, c.index, dev, 0, nullptr, static_cast<uint32_t>(c.column),
                                       static_cast<uint32_t>(c.row));
            // Comes after the groups and controls have been made, because it scales the children
            // that exist at that moment.
            UTL_ScaleChildrenToDpi(page);
        }
        return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
    }
    if (message == DUIM_SETUPLEVEL) {
        // A wParam of 0 greys these controls out, any other value enables them; one that was not
        // created is skipped.
        for (int id : kSetupOnly)
            if (HWND c = GetDlgItem(page, id)) EnableWindow(c, wParam != 0);
        return TRUE;
    }
    if (message == WM_USER + 80) return TRUE;
    return DUI_SettingsPageProc(page, message, wParam, lParam, VIRT_WindowDevice(page));
}

INT_PTR SYSD_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = VIRT_WindowDevice(panel);
    switch (message) {
        case WM_INITDIALOG:
            // The lookup above the switch cannot find the device yet in this message, so it is
            // taken from lParam here.
            dev = VIRT_KeepDevice(panel, lParam);
            if (HasParams(dev)) {
                DUI_CreatePanelGroup(panel, 0, Text(L"Signal status"), DUI_PANEL_FULL | 0, 4);
                // Pairs each function choice with its output on one line, which needs both index
                // runs to be in the same order: math, filter C, filter D, measurement.
                for (int i = 0; i < 4; ++i) {
                    DUI_CreatePanelControl(panel, SYSD_MATHFN + i, dev, static_cast<uint32_t>(i));
                    DUI_CreatePanelControl(panel, SYSD_OUT_MATH + i, dev, DUI_PANEL_RIGHT | static_cast<uint32_t>(i));
                }
                DUI_CreateOperationBox(panel, dev, 6);
                DUI_CreatePanelGroup(panel, 0, Text(L"Status parameters"), DUI_PANEL_RIGHT | 6, 1);
                DUI_CreatePanelControl(panel, SYSD_STATUS, dev, DUI_PANEL_RIGHT | 6);
            }
            break;
        case WM_TIMER:
            if (!HasParams(dev)) break;
            // The timer sends the panel the same message that updates a single control, so both
            // ways end in RefreshOutput with the record's status in lParam.
            for (int i = SYSD_OUT_MATH; i < SYSD_OUT_MATH + SYSD_OUTPUTS; ++i)
                SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(i), static_cast<LPARAM>(DRV_PeekStatus(&P(dev, i))));
            // Returning TRUE below keeps this timer message from DUI_PanelProc, so the tick is
            // counted here.
            ++dev->panelTicks;
            return TRUE;
        case DUIM_UPDATECONTROL:
            // Only the four outputs are drawn here, because of their held mark; other controls go
            // on to DUI_PanelProc.
            if (HasParams(dev) && wParam >= SYSD_OUT_MATH && wParam < SYSD_OUT_MATH + SYSD_OUTPUTS) {
                RefreshOutput(panel, dev, static_cast<int>(wParam), static_cast<uint32_t>(lParam));
                return TRUE;
            }
            break;
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

#endif
