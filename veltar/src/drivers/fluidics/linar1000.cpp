// The LINAR1000 isocratic pump: flow, pressure limit and hysteresis, pump on
// and off, remote or local control, the cylinder's fill and drain, and two
// signals (pressure, actual flow). It has no private state: everything it
// knows is in its records.
#include "drivers/fluidics/linar1000.h"

#include <cstring>

#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/fluidics/register_line.h"
#include "platform/core/winerror.h"

namespace {

using namespace linar1000;
// The values are positions in kStateTexts, since the records "Initial pump state" and "Final pump
// state" hold the chosen list index. Init acts only on STATE_RUN and Deinit only on STATE_STOP, so
// every other choice leaves the pump as it is.
enum { STATE_KEEP = 0, STATE_RUN = 1, STATE_STOP = 2 };

constexpr DeviceInfo kInfo = {.id = L"LINAR1000", .version = L"2.5", .title = L"Isocratic pump", .description = L"",
                              .maker = L"Labio", .typeMask = DEVT_PUMP};
constexpr DRV_Link kLink = {.timeout = 300, .logStyle = COMLOG_TEXT};

// Entries are parted by NULs, and the literal's own terminator behind the last one closes the list
// with an empty entry. Their order must stay that of the STATE_ values.
const wchar_t kStateTexts[] = L"Don't change\0Run\0Stop\0";
constexpr uint32_t kSetPoint = DPF_ADJUSTABLE | DPF_INITWRITE | DPF_INITREAD | DPF_HASMIN | DPF_HASMAX;
// Rows are matched to linar1000::Param by position, so a new record needs its row and its
// enumerator at the same place. The two DPF_SIGNAL rows stand in the order in which GetSignal
// numbers them: pressure 0, actual flow 1.
const DRV_ParamRow kParams[PARAM_COUNT] = {
    {.name = L"Type", .flags = DPF_ADJUSTABLE, .type = DVT_UINT},
    {.name = L"Pump", .flags = DPF_PROGRAM | DPF_INITREAD, .type = DVT_BOOL, .guit = DPK_SWITCH, .style = 1},
    {.name = L"Set flow", .quantity = L"flow", .unit = L"ml/min",
     .flags = kSetPoint | DRV_PF_SPARE20 | DPF_PROGRAM | DPF_MAKEDECIMALS(3), .type = DVT_DOUBLE, .value = 1.0,
     .min = 0.001, .max = 5.0},
    {.name = L"High press. limit", .quantity = L"pressure", .unit = L"MPa", .flags = kSetPoint | DPF_MAKEDECIMALS(1),
     .type = DVT_DOUBLE, .value = 100.0, .min = 1.0, .max = 100.0},
    {.name = L"Press. hysteresis", .quantity = L"pressure", .unit = L"MPa", .flags = kSetPoint | DPF_MAKEDECIMALS(1),
     .type = DVT_DOUBLE, .value = 0.5, .min = 0.0, .max = 3.0},
    {.name = L"Status", .flags = DRV_READING | DRV_PF_SPARE4, .type = DVT_UINT},
    {.name = L"Volume", .quantity = L"volume", .unit = L"ml", .flags = DPF_MAKEDECIMALS(2), .type = DVT_DOUBLE},
    {.name = L"Pressure", .quantity = L"pressure", .unit = L"MPa",
     .flags = DPF_SIGNAL | DPF_INITREAD | DPF_MAKEDECIMALS(1), .type = DVT_DOUBLE, .style = 1},
    {.name = L"Actual flow", .quantity = L"flow", .unit = L"ml/min",
     .flags = DPF_SIGNAL | DPF_INITREAD | DPF_MAKEDECIMALS(3), .type = DVT_DOUBLE},
    {.name = L"Initial pump state", .flags = DPF_ADJUSTABLE, .type = DVT_UINT, .guit = DPK_LIST,
     .texts = kStateTexts},
    {.name = L"Final pump state", .flags = DPF_ADJUSTABLE, .type = DVT_UINT, .guit = DPK_LIST,
     .texts = kStateTexts},
    {.name = L"Control", .flags = DPF_RECORDED, .type = DVT_UINT, .guit = DPK_READOUT},
    {.name = L"t_pause", .type = DVT_BOOL},
};

const RegisterQuery kReads[] = {
    {SET_FLOW, "P60", REGK_READBACK, 0.001}, {HIGH_LIMIT, "P61", REGK_READBACK, 0.1},
    {HYSTERESIS, "P62", REGK_READBACK, 0.1}, {VOLUME, "P53", REGK_READING, 0.01},
    {PRESSURE, "P51", REGK_READING, 0.1},    {ACTUAL_FLOW, "P50", REGK_READING, 0.001},
};
// The set points' registers and the factor that puts a value on the line.
struct SetPoint {
    int index;
    const char* reg;
    // Counts per unit, the inverse of the scale in kReads: 1.5 ml/min x 1000 goes out as 1500, and
    // 0.5 MPa x 10 as 5.
    double factor;
};
const SetPoint kWrites[] = {{SET_FLOW, "P10", 1000}, {HIGH_LIMIT, "P11", 10}, {HYSTERESIS, "P12", 10}};

const wchar_t* const kActionNames[] = {L"Generate start pulse", L"Set remote control", L"Set local control",
                                       L"Fill cylinder", L"Drain cyclinder"};
// Runs parallel to kActionNames. The second and third entries must remain the remote and local
// orders, because ACT_REMOTE and ACT_LOCAL index this table directly.
const char* const kActions[] = {"P07", "P03", "P04", "P05", "P06"};
constexpr int kActionCount = 5;
enum { ACT_REMOTE = 1, ACT_LOCAL = 2 };

constexpr double kPumpWaitMs = 3000;

// Returns nullptr for a record without a numeric register of its own, which Read turns into its
// result 1. GetSignal uses the pointer without a check, so PRESSURE and ACTUAL_FLOW must keep
// their entries in kReads.
const RegisterQuery* FindRead(int index) {
    for (const RegisterQuery& q : kReads)
        if (q.index == index) return &q;
    return nullptr;
}

// The status register read into Pump (time and status) and Status (digit).
int ReadStatus(DeviceContext* dev) {
    // One exchange serves two records: the parser's digit goes straight into Status, while
    // `running` is handed back for Pump. The reply "P023" gives Status 3 and Pump 1, and "P020"
    // gives 0 in both. A reply that does not parse leaves the old Status digit in place.
    return DOL_TimedQueryWith(
        dev, PUMP, "P02\r",
        [dev](const char* reply, double* running) {
            int digit = 0;
            const int r = LINAR1000_ParseStatus(reply, &digit);
            if (r == 0) {
                dev->params[STATUS].val.u = static_cast<uint32_t>(digit);
                *running = digit != 0;
            }
            return r;
        },
        1, nullptr, nullptr);
}

// "P03"/"P04" move Control only when the pump accepts them.
int ControlOrder(DeviceContext* dev, int action) {
    // The action must be ACT_REMOTE or ACT_LOCAL, since anything but ACT_REMOTE would be recorded
    // as local. Control holds the last order accepted and is not read back from the pump.
    const int r = REG_Order(dev, kActions[action]);
    if (r == 0) dev->params[CONTROL].val.u = action == ACT_REMOTE ? 1 : 0;
    return r;
}

// After a pump order: the status until Pump reads `want`, the wait's limit
// passes or the user cancels; 0 in every case, a failed read included.
void WaitPump(DeviceContext* dev, DeviceProgress* progress, uint32_t want) {
    // In the callback 0 ends the wait and DOL_WAIT_MORE keeps polling, so a failed read stops it
    // at once. `want` has to be exactly 0 or 1, because ReadStatus reduces every non-zero digit to
    // 1 before it reaches Pump.
    DOL_Poll(progress, {kPumpWaitMs, 40, 30, L"Wait on pump"}, [&] {
        if (ReadStatus(dev)) return 0;
        return dev->params[PUMP].val.u == want ? 0 : DOL_WAIT_MORE;
    });
}

// A pump order, then the wait for the pump to follow it; an order the pump
// refuses ends the sequence with its result.
int SwitchAndWait(DeviceContext* dev, DeviceProgress* progress, uint32_t on, const wchar_t* text) {
    // The wait's outcome is not passed on: once the order is accepted the result is 0, even if the
    // pump has not followed within kPumpWaitMs.
    DEV_SetProgress(40, DRV_Text(text), progress);
    const int r = LINAR1000_SetPump(dev, on);
    if (r) return r;
    WaitPump(dev, progress, on);
    return 0;
}

}  // namespace

int LINAR1000_ParseStatus(const char* reply, int* digit) {
    // The prefix match proves that three characters are there, so reply[3] is at worst the
    // terminator. The digit test then rejects that before reply[4] is looked at.
    if (!reply || std::strncmp(reply, "P02", 3) != 0) return DRV_UNEXPECTED;
    // A status is its one digit: without it, or with another character in
    // its place or behind it, it says nothing about the pump.
    if (reply[3] < '0' || reply[3] > '9' || reply[4] != 0) return DRV_UNEXPECTED;
    if (digit) *digit = reply[3] - '0';
    return 0;
}

int LINAR1000_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

// Answers 1 for a recognised pump and 0 otherwise, not an error code, which is why Init compares
// the result with 1.
int LINAR1000_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return 0;
    if (!DOL_AskTwice(dev, "?\r")) return 0;
    // The name may stand anywhere in the reply, so text before or after it does not matter. A
    // reply without it clears the stored identity.
    if (!std::strstr(dev->link.rxText, "LINAR-1000")) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    // The reply is used for the model name alone; the null entries stand for the fields this pump
    // gives no value for.
    const char* const fields[4] = {"LINAR-1000", nullptr, nullptr, nullptr};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    return 1;
}

// The limits are fixed in kParams and depend on no other record, so there is nothing to recompute.
int LINAR1000_Validate(DeviceContext*, int) { return 1; }

// Sends the order and leaves the Pump record alone; that changes with the next status read.
// Callers that need the pump's real state go through SwitchAndWait.
int LINAR1000_SetPump(DeviceContext* dev, uint32_t on) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    return REG_Order(dev, on ? "P01" : "P00");
}

int LINAR1000_Action(DeviceContext* dev, int index) {
    if (!dev || !dev->actionCount || !dev->actions) return 0;
    // Only the low 16 bits carry the index. The mask also makes a negative value non-negative, so
    // the upper bound is the only check needed.
    const int i = index & 0xFFFF;
    if (i >= kActionCount) return 0;
    // These two go through ControlOrder so that the Control record follows an accepted order; the
    // other actions change no record here.
    if (i == ACT_REMOTE || i == ACT_LOCAL) return ControlOrder(dev, i);
    return REG_Order(dev, kActions[i]);
}

int LINAR1000_Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    const int i = index & 0xFFFF;
    // Reading Pump also refreshes Status, as both come from the one P02 reply.
    if (i == PUMP) return ReadStatus(dev);
    if (i == STATUS) {
        // No exchange takes place: the digit is the one left by the last good ReadStatus, and only
        // the record's status is set to 0.
        DRV_PutStatus(&dev->params[STATUS], 0);
        return 0;
    }
    const RegisterQuery* q = FindRead(i);
    return q ? REG_TimedRead(dev, *q, 1, nullptr, nullptr) : 1;
}

int LINAR1000_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!DRV_HasParams(dev) || !value) return 1;
    const int i = index & 0xFFFF;
    if (i == PUMP) return LINAR1000_SetPump(dev, value->u & 0xFFFF);
    // Only the three set points have a write register; any other index except PUMP falls through
    // to 1. A high limit of 25 MPa goes to P11 with the factor 10, as 250.
    for (const SetPoint& s : kWrites)
        if (s.index == i) return REG_WriteValue(dev, s.reg, value->d, s.factor);
    return 1;
}

int LINAR1000_CriticalStop(DeviceContext* dev, uint32_t) { return LINAR1000_SetPump(dev, 0); }

int LINAR1000_Pause(DeviceContext* dev, uint32_t code) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    if (code == 0) {
        // The state is kept before the stop goes out, since a later status read would show the
        // pump as off. It is the last known Pump value, not a fresh reading.
        dev->params[T_PAUSE].val.u = dev->params[PUMP].val.u;
        return LINAR1000_SetPump(dev, 0);
    }
    // Resuming starts the pump only if it was running when the pause began, so a pump that stood
    // still stays still.
    if (code == 1 && dev->params[T_PAUSE].val.u) return LINAR1000_SetPump(dev, 1);
    return 0;
}

int LINAR1000_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue**) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    // Signal 0 is the pressure and every other number the actual flow. The value comes from a
    // register read on the line, and the queue argument is left untouched.
    return REG_TimedRead(dev, *FindRead((signal & 0xFFFF) == 0 ? PRESSURE : ACTUAL_FLOW), mode == 1 ? 1 : 0, value,
                         time);
}

int LINAR1000_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    if (LINAR1000_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    DEV_SetProgress(30, DRV_Text(L"Setting parameters"), progress);
    // The result is not looked at: a refused order leaves Control as it was, and the sequence goes
    // on to the status read.
    ControlOrder(dev, ACT_REMOTE);
    // Without a status the Pump value below would be stale, so the sequence ends here with 0 and
    // no start order is sent.
    if (ReadStatus(dev)) return 0;
    // The order is sent only to a pump that reads as stopped; one already running is left
    // undisturbed.
    if (dev->params[INITIAL_STATE].val.u == STATE_RUN && dev->params[PUMP].val.u == 0) {
        const int r = SwitchAndWait(dev, progress, 1, L"Setting pump on");
        if (r) return r;
    }
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int LINAR1000_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    DEV_SetProgress(30, DRV_Text(L"Setting parameters"), progress);
    ControlOrder(dev, ACT_REMOTE);
    if (ReadStatus(dev)) return 0;
    // Pump was just refreshed by ReadStatus and holds 0 or 1, so the comparison with 1 covers
    // every running state.
    if (dev->params[FINAL_STATE].val.u == STATE_STOP && dev->params[PUMP].val.u == 1) {
        const int r = SwitchAndWait(dev, progress, 0, L"Setting pump off");
        if (r) return r;
    }
    DEV_SetProgress(70, DRV_Text(L"Set local control"), progress);
    // Local control is handed back last, after the stop has been ordered and waited for. A refused
    // stop returns earlier and leaves the pump under remote control.
    ControlOrder(dev, ACT_LOCAL);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int LINAR1000_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_PUMP, 0xFF0000, 100, 200, 500);
    // Both builders answer non-zero on failure. The operations are filled in only after they
    // succeed, so a failed creation assigns none of them here.
    if (DRV_BuildParams(dev, kParams, PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    if (DRV_BuildActions(dev, kActionNames, kActionCount)) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = LINAR1000_Info;
    ops.OpIdentify = LINAR1000_Identify;
    ops.OpValidate = LINAR1000_Validate;
    ops.OpInit = LINAR1000_Init;
    ops.OpDeinit = LINAR1000_Deinit;
    ops.OpAction = LINAR1000_Action;
    ops.OpRead = LINAR1000_Read;
    ops.OpWrite = LINAR1000_Write;
    ops.OpCriticalStop = LINAR1000_CriticalStop;
    ops.OpPause = LINAR1000_Pause;
    ops.OpGetSignal = LINAR1000_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = LINAR1000_ParamPageProc;
    ops.OpStartStopPage = LINAR1000_StartStopPageProc;
    ops.OpPanel = LINAR1000_PanelProc;
#endif
    return 0;
}
