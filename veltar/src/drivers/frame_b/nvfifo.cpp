// NVx7000_FIFO, the internal FIFO test device: sixteen signals "Signal A"
// to "Signal P", one per FIFO channel of the module it is pointed at, each
// with a sample rate of its own. Only A and B start enabled.
#include "drivers/frame_b/nvfifo.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_messages.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/property_values.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/frame_a/module_search.h"
#include "drivers/frame_b/dlb_fifo.h"
#include "drivers/frame_b/dlb_frame.h"
#include "drivers/frame_b/dlb_module.h"
#include "foundation/clock.h"
#include "foundation/item_list.h"
#include "foundation/str_util.h"
#include "platform/core/winerror.h"

namespace {

constexpr DeviceInfo kInfo = {.id = L"NVx7000_FIFO", .version = L"1.5", .title = L"Not specified",
                              .description = L"Special test device.", .maker = L"Tavo", .typeMask = 0, .flags = 0,
                              .category = L"TAVO_INTERNAL"};

constexpr uint16_t kPort = DLB_MODULE_PORT;
// Where the maker's modules answer out of the box.
const wchar_t kDefaultHost[] = L"192.168.1.170";
constexpr DRV_Link kLink = DLB_ModuleLink(kDefaultHost);
constexpr uint32_t kBaudMask = DLB_BAUD_MASK;

// The rate parameter holds an index into this table, not hertz. The texts in NVFIFO_Create are
// built in the same order, and the last index has to stay equal to NVFIFO_RATE_MAX (9), because
// NVFIFO_SetRate clamps to that.
const uint16_t kRates[] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000};
constexpr int kRateCount = sizeof kRates / sizeof kRates[0];
constexpr uint32_t kDefaultRate = 6;  // 100 Hz

}  // namespace

// The three offsets split the "t_fifost" block into one array per kind of value: sixteen 8-byte
// times from 0, sixteen 2-byte sequence numbers from 128 (16 x 8), sixteen 4-byte loss counts from
// 160 (128 + 16 x 2). They end at 224, which is NVFIFO_STATE_BYTES, so a change in the channel
// count moves all of them.
const DLB_FifoLayout NVFIFO_FifoLayout = {.channels = NVFIFO_CHANNELS,
                                .channelMask = 0xF,
                                .chunkLimit = 1000,
                                .stateParam = NVFIFO_STATE,
                                .timeAt = 0,
                                .seqAt = 128,
                                .lostAt = 160,
                                .rates = kRates,
                                .rateCount = kRateCount};

namespace {

const DLB_FifoLayout& kLayout = NVFIFO_FifoLayout;

// The rate texts, made once and shared by every context.
wchar_t g_rateTexts[64];
// Contexts may be created on different threads; the flag lets exactly one of them fill g_rateTexts
// while the others wait for it.
std::once_flag g_rateTextsOnce;

const wchar_t* const kSuffixes[NVFIFO_CHANNELS] = {L" A", L" B", L" C", L" D", L" E", L" F", L" G", L" H",
                                                   L" I", L" J", L" K", L" L", L" M", L" N", L" O", L" P"};
const wchar_t* const kActionNames[NVFIFO_ACTION_COUNT] = {L"Stop sound", L"Clear FIFO", L"Test"};

constexpr uint32_t kRateFlags = DPF_RECORDED | DPF_WRITABLE | DPF_INITWRITE | DPF_INITREAD;
constexpr uint32_t kSignalFlags = DPF_FIFO | DPF_SIGNAL | DPF_MAKEDECIMALS(3);

// The records are reached by fixed index up to NVFIFO_STATE (32), so a shorter table is refused
// here before anything is indexed.
bool HasTables(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= NVFIFO_PARAM_COUNT; }

// Turns ERROR_INVALID_DATA into ERROR_INVALID_FUNCTION and passes other results on unchanged.
int CommandResult(int r) { return r == ERROR_INVALID_DATA ? ERROR_INVALID_FUNCTION : r; }

}  // namespace

int NVFIFO_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

int NVFIFO_Search(DeviceContext* dev, ItemList* out) {
    if (!dev || !out) return 0;
    // Both generations answer on their own ports; the two searches share
    // one list, which keeps its own lock.
    std::thread b([&] { DLB_FindModules(dev, out, L"*NV?7*", 0); });
    DLA_FindModules(dev, out, L"*NV?7*", 0, "WEXAR5");
    // The thread captured out and dev by reference, so it has to end before this function returns,
    // and before the list is counted.
    b.join();
    // This is the length of the whole list, so entries the caller already had in it are counted
    // too.
    return static_cast<int>(LST_Count(out));
}

int NVFIFO_Open(DeviceContext* dev) { return DLB_OpenDevice(dev); }

int NVFIFO_Close(DeviceContext* dev) { return DLB_CloseDevice(dev); }

int NVFIFO_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    return DLB_IdentifyModule(dev, "NV", model, second, firmware, serial, nullptr);
}

// The port is not configurable: whatever was stored is replaced by the module port. The result is
// 1 in every case, also for a null device.
int NVFIFO_Validate(DeviceContext* dev, int) {
    if (dev) dev->link.port = kPort;
    return 1;
}

int NVFIFO_ReadFifo(DeviceContext* dev, uint32_t channel, FifoChunk** chunk, double* requestTime) {
    return DLB_ReadFifo(dev, &kLayout, channel, chunk, requestTime);
}

int NVFIFO_ReadChannel(DeviceContext* dev, int channel, int signalIndex, int paramIndex) {
    return DLB_ReadFifoChannel(dev, &kLayout, channel, signalIndex, paramIndex);
}

int NVFIFO_ClearFifo(DeviceContext* dev) { return DLB_ClearFifo(dev, &kLayout); }

// Without ask nothing is sent and the last known value and time are handed out. The value is an
// index into kRates, even though the module itself answers in hertz.
int NVFIFO_ReadRate(DeviceContext* dev, int ask, uint32_t channel, int32_t* index, double* time) {
    if (!HasTables(dev) || channel >= NVFIFO_CHANNELS) return ERROR_INVALID_HANDLE;
    ParamRecord& p = dev->params[NVFIFO_RATE0 + channel];
    int r = 0;
    if (ask) {
        const double before = CLK_NowMs();
        uint16_t rate = 0;
        r = DLB_ReadFifoRate(dev, &kLayout, channel, &rate);
        // The module's answer is dated to the middle of the exchange: asked at 1000 ms and
        // answered at 1010 ms gives 1005. Time and status are stored after a failure as well,
        // while the value then keeps its old content.
        DRV_PutTime(&p, (before + CLK_NowMs()) / 2);
        if (r == 0) DRV_PutWord(&p, DLB_FifoRateIndex(&kLayout, rate));
        DRV_PutStatus(&p, static_cast<uint32_t>(r));
    }
    if (index) *index = static_cast<int32_t>(p.val.u);
    if (time) *time = p.time;
    return r;
}

int NVFIFO_SetRate(DeviceContext* dev, uint32_t channel, uint32_t index) {
    if (!HasTables(dev) || channel >= NVFIFO_CHANNELS) return ERROR_INVALID_HANDLE;
    // An index beyond the table is clamped rather than refused: 12 becomes 9, which is 1000 Hz.
    const uint32_t at = index < NVFIFO_RATE_MAX ? index : NVFIFO_RATE_MAX;
    const int r = DLB_SetFifoRate(dev, &kLayout, channel, at);
    // The record follows only after the module has accepted the rate, so a failed write leaves the
    // old index showing.
    if (r == 0) dev->params[NVFIFO_RATE0 + channel].val.u = at;
    return CommandResult(r);
}

int NVFIFO_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    // Identification reports success with 1, unlike the other calls here, where 0 means success.
    if (NVFIFO_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    DEV_SetProgress(25, DRV_Text(L"Setting parameters"), progress);
    DEV_SetProgress(80, DRV_Text(L"Reading all parameters"), progress);
    // The time bases restart from the present moment before the module's FIFOs are cleared. The
    // result of the clearing is not looked at, so it cannot make the initialisation fail.
    DLB_ResetFifoStates(dev, &kLayout, CLK_NowMs());
    NVFIFO_Action(dev, NVFIFO_ACT_CLEAR);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int NVFIFO_Deinit(DeviceContext*, DeviceProgress* progress) {
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

// Only the low 16 bits of index select the action. A context without actions and an index with no
// case both give 0, the same as success.
int NVFIFO_Action(DeviceContext* dev, int index) {
    if (!dev || !dev->actions || !dev->actionCount) return 0;
    switch (index & 0xFFFF) {
        case NVFIFO_ACT_STOPSOUND: return DLB_StopErrorSound(dev);
        case NVFIFO_ACT_CLEAR: return NVFIFO_ClearFifo(dev);
        default: return 0;
    }
}

int NVFIFO_Read(DeviceContext* dev, int index) {
    const int i = index & 0xFFFF;
    // The rates are the first sixteen records (NVFIFO_RATE0 is 0), so a record index below 16 is
    // also the channel number. For other records the answer is 1; the signals are fetched through
    // NVFIFO_GetSignal instead.
    if (i >= NVFIFO_CHANNELS) return 1;
    return NVFIFO_ReadRate(dev, 1, static_cast<uint32_t>(i), nullptr, nullptr);
}

int NVFIFO_Write(DeviceContext* dev, int index, const ParamValue* value) {
    const int i = index & 0xFFFF;
    // As in NVFIFO_Read, the record index doubles as the channel. The value is taken as a rate
    // index, which NVFIFO_SetRate clamps.
    if (i >= NVFIFO_CHANNELS || !value) return 1;
    return NVFIFO_SetRate(dev, static_cast<uint32_t>(i), value->u);
}

int NVFIFO_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** queue) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    int r = 0;
    // Mode 1 fetches every enabled channel in one call, whichever signal was asked for, in line
    // with readAllAtOnce set in NVFIFO_Create. In other modes the records are only looked up.
    if (mode == 1) {
        for (int n = 0; n < NVFIFO_CHANNELS; ++n) {
            // Disabled signals cost no exchange. A channel without an entry in the signal table
            // counts as enabled.
            if (dev->signals && n < dev->signalCount && dev->signals[n].disabled) continue;
            r = NVFIFO_ReadChannel(dev, n, n, NVFIFO_SIGNAL0 + n);
        }
    }
    // A signal number outside 0 to 15 is answered with the record of signal A.
    const uint32_t s = signal < NVFIFO_CHANNELS ? signal : 0;
    const ParamRecord& p = dev->params[NVFIFO_SIGNAL0 + s];
    if (value) *value = p.val.d;
    if (time) *time = p.time;
    if (queue) *queue = p.queue;
    return r;
}

int NVFIFO_TestAddress(HWND owner, DeviceContext* dev, const wchar_t* address) {
    if (!dev || !address) return ERROR_INVALID_HANDLE;
    // The copy has the exact size of the host field, so the two memcpy calls save and restore all
    // of it, terminator included.
    wchar_t kept[sizeof dev->link.host / sizeof(wchar_t)];
    std::memcpy(kept, dev->link.host, sizeof kept);
    UTL_CopyTextW(dev->link.host, static_cast<int>(sizeof kept / sizeof(wchar_t)), address);
    int found = 0;
    if (NVFIFO_Open(dev) == 0) found = NVFIFO_Identify(dev, nullptr, nullptr, nullptr, nullptr);
    NVFIFO_Close(dev);
    // The result is shown while the host field still holds the address that was tried; the
    // configured one returns only afterwards.
    DEV_ShowIdentifyResult(owner, dev, found);
    std::memcpy(dev->link.host, kept, sizeof kept);
    return found;
}

int NVFIFO_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    dev->link.allowed[0] = kBaudMask;
    dev->frameFlags = 0;
    DRV_SetDevice(dev, DEVT_OVEN | DEVT_NOSEARCH, 255, 5, 250, 500);
    dev->panelPeriod1 = 100;
    dev->panelPeriod2 = 100;
    dev->selfTimed = 0;
    // Goes with NVFIFO_GetSignal, where a single call in mode 1 serves all channels.
    dev->readAllAtOnce = 1;
    std::call_once(g_rateTextsOnce, [] {
        int values[kRateCount];
        for (int i = 0; i < kRateCount; ++i) values[i] = kRates[i];
        DEV_MakeNumberList(g_rateTexts, kRateCount, values, 1.0);
    });
    DRV_ParamRow rows[NVFIFO_PARAM_COUNT] = {};
    // Each channel gets two records, sixteen apart: channel C (n = 2) has its rate at 2 and its
    // signal at 18. From n = 2 on the signal carries DPF_SIGNALOFF, which leaves A and B enabled.
    for (int n = 0; n < NVFIFO_CHANNELS; ++n) {
        rows[NVFIFO_RATE0 + n] = {.name = L"Sample rate", .quantity = L"frequency", .unit = L"Hz", .flags = kRateFlags,
                                  .type = DVT_UINT, .guit = DPK_LIST, .texts = g_rateTexts,
                                  .value = kDefaultRate, .suffix = kSuffixes[n]};
        rows[NVFIFO_SIGNAL0 + n] = {.name = L"Signal", .quantity = L"signal",
                                    .flags = kSignalFlags | (n >= 2 ? DPF_SIGNALOFF : 0u), .type = DVT_DOUBLE,
                                    .suffix = kSuffixes[n]};
    }
    rows[NVFIFO_STATE] = {.name = L"t_fifost", .flags = DPF_INTERNAL, .type = DVT_BLOB,
                          .textBytes = NVFIFO_STATE_BYTES};
    // The operations are entered only after both tables exist; a failed build returns before that.
    if (DRV_BuildParams(dev, rows, NVFIFO_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    if (DRV_BuildActions(dev, kActionNames, NVFIFO_ACTION_COUNT)) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = NVFIFO_Info;
    ops.OpSearch = NVFIFO_Search;
    ops.OpOpen = NVFIFO_Open;
    ops.OpClose = NVFIFO_Close;
    ops.OpIdentify = NVFIFO_Identify;
    ops.OpValidate = NVFIFO_Validate;
    ops.OpInit = NVFIFO_Init;
    ops.OpDeinit = NVFIFO_Deinit;
    ops.OpAction = NVFIFO_Action;
    ops.OpRead = NVFIFO_Read;
    ops.OpWrite = NVFIFO_Write;
    ops.OpGetSignal = NVFIFO_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = NVFIFO_ParamPageProc;
    ops.OpStartStopPage = NVFIFO_StartStopPageProc;
    ops.OpPanel = NVFIFO_PanelProc;
#endif
    return 0;
}
