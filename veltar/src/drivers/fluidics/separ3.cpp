// The SEPAR3 pump unit of a preparative system: the mobile phase runs on
// heads A and B together, the sample on head C, and the unit never runs
// both; the driver keeps it so when states are set and on resume.
#include "drivers/fluidics/separ3.h"

#include <cstdio>
#include <cstring>

#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_number.h"
#include "drivers/common/drv_stream.h"
#include "drivers/dollar/dollar_line.h"
#include "platform/core/winerror.h"

namespace {

using namespace separ3;
// Head letters map to bits, A being bit 0, so SetPumps can shift its mask by the head number. The
// literals 1u, 2u and 4u in the state reads are these same bits.
enum { HEAD_A = 1, HEAD_B = 2, HEAD_C = 4 };

constexpr DeviceInfo kInfo = {
    .id = L"SEPAR3", .name = L"SEPAR-3", .version = L"1.7", .title = L"Isocratic pump",
    .description = L"Pump SEPAR-3 is used for controlling of preparative HPLC system SEPARSYS HP400.",
    .maker = L"Separlab s.r.o.", .typeMask = DEVT_PUMP};
constexpr DRV_Link kLink = {.timeout = 300, .logStyle = COMLOG_TEXT};

// Entry 1 is "Stop", the value SEP_StartOrStop tests for. There is no entry for running, so
// neither start-up nor shutdown can set a head going.
const wchar_t kStateTexts[] = L"Don't change\0Stop\0";
constexpr uint32_t kSetPoint = DPF_ADJUSTABLE | DPF_INITWRITE | DPF_INITREAD | DPF_HASMIN | DPF_HASMAX;
constexpr uint32_t kFlow = kSetPoint | DRV_PF_SPARE20 | DPF_MAKEDECIMALS(1);
// Records are addressed by position, so the rows must keep the order of the index constants.
const DRV_ParamRow kParams[PARAM_COUNT] = {
    {.name = L"Type", .flags = DPF_ADJUSTABLE, .type = DVT_UINT},
    {.name = L"MF state", .flags = DPF_PROGRAM | DPF_INITREAD, .type = DVT_BOOL, .guit = DPK_SWITCH, .style = 1},
    {.name = L"MF flow", .quantity = L"flow", .unit = L"l/min", .flags = kFlow, .type = DVT_DOUBLE, .value = 5.0,
     .min = 0.0, .max = 20.0},
    {.name = L"Sample state", .flags = DPF_PROGRAM | DPF_INITREAD, .type = DVT_BOOL, .guit = DPK_SWITCH,
     .style = 1},
    {.name = L"Sample flow", .quantity = L"flow", .unit = L"l/min", .flags = kFlow, .type = DVT_DOUBLE, .value = 1.0,
     .min = 0.0, .max = 9.0},
    {.name = L"High press. limit", .quantity = L"pressure", .unit = L"bar", .flags = kSetPoint, .type = DVT_DOUBLE,
     .value = 80, .min = 1, .max = 80},
    {.name = L"Status", .flags = DRV_READING | DRV_PF_SPARE4, .type = DVT_UINT, .guit = DPK_READOUT, .style = 1},
    {.name = L"Pressure", .quantity = L"pressure", .unit = L"bar", .flags = DPF_SIGNAL | DPF_SIGNALOFF | DPF_INITREAD,
     .type = DVT_DOUBLE, .style = 1},
    {.name = L"Initial pump state", .flags = DPF_ADJUSTABLE, .type = DVT_UINT, .guit = DPK_LIST,
     .texts = kStateTexts},
    {.name = L"Final pump state", .flags = DPF_ADJUSTABLE, .type = DVT_UINT, .guit = DPK_LIST,
     .texts = kStateTexts},
    {.name = L"t_mf_pause", .type = DVT_BOOL},
    {.name = L"t_sa_pause", .type = DVT_BOOL},
};
const wchar_t* const kActionNames[] = {L"Stop pumps"};

ParamRecord& P(DeviceContext* dev, int index) { return dev->params[index]; }

// "$Y" and "$N" both mean the unit took the stop.
int StopAll(DeviceContext* dev) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    const int r = DOL_Exchange(dev, "$STOP\r");
    // Link errors pass unchanged; of the answers, only one that DOL_Classify rates 2 makes the
    // stop fail.
    return r ? r : DOL_Classify(dev->link.rxText) == 2 ? DRV_UNEXPECTED : 0;
}

// Head states into their Status bits (the others kept) and the record.
int HeadBits(DeviceContext* dev, uint32_t mask, uint32_t bits, double* on) {
    uint32_t& status = P(dev, STATUS).val.u;
    // Clears the heads named in mask and sets those in bits. With status 5 (A and C), mask 3 and
    // bits 2, the result is 6: B and C, with C untouched.
    status = (status & ~mask) | bits;
    *on = bits != 0;
    // Always 0, so a query callback can return this call directly as its success.
    return 0;
}

// Heads A and B: the time is the second exchange's; the Status bits change
// only when both answered.
int ReadMfState(DeviceContext* dev) {
    const int r = DOL_Exchange(dev, "$?RA\r");
    if (r) return r;
    const int a = SEP_HeadState(dev->link.rxText);
    if (a < 0) {
        // The first question is a plain exchange that leaves the record alone, so its bad answer
        // has to be noted in the status by hand.
        DRV_PutStatus(&P(dev, MF_STATE), DRV_UNEXPECTED);
        return DRV_UNEXPECTED;
    }
    return DOL_TimedQueryWith(
        dev, MF_STATE, "$?RB\r",
        [&](const char* reply, double* on) {
            const int b = SEP_HeadState(reply);
            if (b < 0) return static_cast<int>(DRV_UNEXPECTED);
            // One running head is enough to report the mobile phase as on: A on and B off gives
            // bits 1 and the state 1. The Status bits still show which head it is.
            return HeadBits(dev, HEAD_A | HEAD_B, (a ? 1u : 0u) | (b ? 2u : 0u), on);
        },
        1, nullptr, nullptr);
}

int ReadMfFlow(DeviceContext* dev) {
    const int r = DOL_Exchange(dev, "$?FA\r");
    if (r) return r;
    double a = 0;
    // A bad answer from head A is kept and not returned yet. The callback for head B reports it,
    // so the failure passes through the timed query of the flow record. Two answers of 25 counts
    // give 2.5 + 2.5 = 5.0 l/min.
    const int first = SEP_ParseHex(dev->link.rxText, 0.1, false, &a);
    return DOL_TimedQueryWith(
        dev, MF_FLOW, "$?FB\r",
        [&](const char* reply, double* flow) {
            double b = 0;
            if (first || SEP_ParseHex(reply, 0.1, false, &b)) return static_cast<int>(DRV_UNEXPECTED);
            *flow = a + b;
            return 0;
        },
        1, nullptr, nullptr);
}

int ReadHex(DeviceContext* dev, int index, const char* command, double scale, int mode, double* value,
            double* time) {
    // Only the pressure may answer with the over-range mark, so for it alone a reply starting "$H"
    // gives 1 and not 2.
    return DOL_TimedQueryWith(
        dev, index, command,
        [&](const char* reply, double* number) { return SEP_ParseHex(reply, scale, index == PRESSURE, number); },
        mode, value, time);
}

int WriteHex(DeviceContext* dev, const char* format, unsigned value) { return DOL_CommandF(dev, format, value); }

// Rounds to the nearest count for values from zero up: 1.26 l/min times 10 is 12.6, plus a half is
// 13.1, cut to 13.
unsigned Rounded(double value, double factor) { return static_cast<unsigned>(static_cast<long long>(value * factor + 0.5)); }

}  // namespace

int SEP_HeadState(const char* reply) {
    if (!reply) return -1;
    if (std::strcmp(reply, "$ON") == 0) return 1;
    // "$ON" must match in full, while "$OFF" may be followed by more text and still means off.
    if (std::strncmp(reply, "$OFF", 4) == 0) return 0;
    return -1;
}

int SEP_ParseHex(const char* reply, double scale, bool overRange, double* number, bool signedCount) {
    if (!reply || reply[0] != '$') return DRV_UNEXPECTED;
    // Has to be tested before the digits, because H is not a hexadecimal digit and the reply would
    // otherwise count as garbled.
    if (overRange && reply[1] == 'H') return DRV_REFUSED;
    // The rest of the reply is the number, hexadecimal digits to its end: a
    // refusal or a reply garbled behind its first digits is no reading.
    uint32_t count = 0;
    if (DRV_ReadBareHex(reply + 1, nullptr, &count)) return DRV_UNEXPECTED;
    // The sign matters only for counts with the top bit of 32 set: "$FFFFFFFF" is -1 when signed
    // and 4294967295 when not, while "$FFFF" is 65535 both ways.
    if (number) *number = (signedCount ? static_cast<double>(static_cast<int32_t>(count)) : count) * scale;
    return 0;
}

int SEPAR3_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

int SEPAR3_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!DOL_AskTwice(dev, "$?IT\r")) return 0;
    const char* reply = dev->link.rxText;
    if (std::strncmp(reply, "$PSEPAR3-", 9) != 0) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    const char* sw = std::strstr(reply, "-SW");
    // The firmware is whatever follows "-SW"; if the mark is missing or nothing follows it, the
    // field stays null.
    const char* const fields[4] = {"SEPAR3", nullptr, sw && sw[3] ? sw + 3 : nullptr, nullptr};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    return 1;
}

int SEPAR3_Validate(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    if (!P(dev, MF_STATE).val.u || !P(dev, SAMPLE_STATE).val.u) return 1;
    // Both states are on, so the one just changed wins: after a change of the sample state the
    // mobile phase goes off, after any other index the sample does. Only the record changes here,
    // nothing is sent, and the result 0 reports the correction.
    P(dev, index == SAMPLE_STATE ? MF_STATE : SAMPLE_STATE).val.u = 0;
    return 0;
}

int SEPAR3_SetPumps(DeviceContext* dev, int which, int on) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    // Switching off gives an empty mask whichever pump is named, so all three heads are stopped.
    // Switching on gives 3 for the mobile phase or 4 for the sample.
    const unsigned wanted = !on ? 0u : which == 0 ? HEAD_A | HEAD_B : HEAD_C;
    int result = 0;
    // Stops first, so that the mobile phase and the sample never run together.
    for (const char* verb : {"$STOP%c\r", "$RUN%c\r"}) {
        const bool running = verb[1] == 'R';
        for (int head = 0; head < 3; ++head) {
            // Each pass takes only the heads that fit its verb. For the mobile phase the first
            // pass sends "$STOPC", the second "$RUNA" and "$RUNB".
            if (((wanted >> head) & 1u) != static_cast<unsigned>(running)) continue;
            char command[16];
            std::snprintf(command, sizeof command, verb, 'A' + head);
            const int r = DOL_Exchange(dev, command);
            // A link error ends the sequence at once, so no later run order goes out after a stop
            // that got no reply. An unexpected answer is only remembered, and the remaining heads
            // still get their orders.
            if (r) return r;
            if (DOL_Classify(dev->link.rxText) == 2) result = DRV_UNEXPECTED;
        }
    }
    return result;
}

int SEPAR3_Action(DeviceContext* dev, int index) {
    // There is a single action; any other index is ignored with 0.
    if (!dev || !dev->actionCount || !dev->actions || (index & 0xFFFF) != 0) return 0;
    return StopAll(dev);
}

int SEPAR3_Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    switch (index & 0xFFFF) {
        case MF_STATE: return ReadMfState(dev);
        case MF_FLOW: return ReadMfFlow(dev);
        case SAMPLE_STATE:
            return DOL_TimedQueryWith(
                dev, SAMPLE_STATE, "$?RC\r",
                [dev](const char* reply, double* on) {
                    const int c = SEP_HeadState(reply);
                    return c < 0 ? static_cast<int>(DRV_UNEXPECTED) : HeadBits(dev, HEAD_C, c ? 4u : 0u, on);
                },
                1, nullptr, nullptr);
        case SAMPLE_FLOW: return ReadHex(dev, SAMPLE_FLOW, "$?FC\r", 0.1, 1, nullptr, nullptr);
        case HIGH_LIMIT: return ReadHex(dev, HIGH_LIMIT, "$?P\r", 1, 1, nullptr, nullptr);
        // There is no question for Status. Its bits are gathered by the reads of the mobile phase
        // and sample states, so this only sets the record's status to 0.
        case STATUS: DRV_PutStatus(&P(dev, STATUS), 0); return 0;
        case PRESSURE: return ReadHex(dev, PRESSURE, "$?PA\r", 1, 1, nullptr, nullptr);
        default: return 1;
    }
}

int SEPAR3_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!DRV_HasParams(dev) || !value) return 1;
    switch (index & 0xFFFF) {
        case MF_STATE: return SEPAR3_SetPumps(dev, 0, (value->u & 0xFFFF) != 0);
        case SAMPLE_STATE: return SEPAR3_SetPumps(dev, 1, (value->u & 0xFFFF) != 0);
        case MF_FLOW: {
            // Each head carries half the flow, in 0.1 l/min.
            const unsigned half = Rounded(value->d, 5);
            // 5 l/min times 5 is 25 counts, sent as "$A0019" and again to B: 2.5 l/min from each
            // head. ReadMfFlow adds the two halves up again.
            const int a = WriteHex(dev, "$A%04X\r", half);
            // A lost line is the result as it is; two answers combine.
            if (a > 2) return a;
            const int b = WriteHex(dev, "$B%04X\r", half);
            // The combined result is 0 only when both heads accepted their half.
            return b > 2 ? b : a | b;
        }
        case SAMPLE_FLOW: return WriteHex(dev, "$C%04X\r", Rounded(value->d, 10));
        // The limit goes out in whole bar with at least two digits, so 80 bar is "$P50".
        case HIGH_LIMIT: return WriteHex(dev, "$P%02X\r", Rounded(value->d, 1));
        default: return 1;
    }
}

int SEPAR3_CriticalStop(DeviceContext* dev, uint32_t) { return StopAll(dev); }

int SEPAR3_Pause(DeviceContext* dev, uint32_t code) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    if (code == 0) {
        // Both states are saved before the stop and come from the records, so a resume restores
        // what was last known and not what the unit reports.
        P(dev, T_MF_PAUSE).val.u = P(dev, MF_STATE).val.u;
        P(dev, T_SA_PAUSE).val.u = P(dev, SAMPLE_STATE).val.u;
        return StopAll(dev);
    }
    if (code == 1) {
        // If both were saved as on, the second call stops A and B before it runs C, so the two
        // still don't run together. The results of the orders are not passed on; resume returns 0.
        if (P(dev, T_MF_PAUSE).val.u) SEPAR3_SetPumps(dev, 0, 1);
        if (P(dev, T_SA_PAUSE).val.u) SEPAR3_SetPumps(dev, 1, 1);
    }
    return 0;
}

int SEPAR3_GetSignal(DeviceContext* dev, int mode, uint32_t, double* value, double* time, DataQueue**) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    // The unit has one signal, so the signal number is not looked at. Only mode 1 sends the
    // question.
    return ReadHex(dev, PRESSURE, "$?PA\r", 1, mode == 1 ? 1 : 0, value, time);
}

int SEP_StartOrStop(DeviceContext* dev, DeviceProgress* progress, int key, bool startUp,
                    int (*identify)(DeviceContext*, wchar_t*, wchar_t*, wchar_t*, wchar_t*)) {
    // key selects the record with the wanted state and is used as an index below, so it is checked
    // against the record count first.
    if (!DRV_HasParams(dev) || key < 0 || key >= dev->paramCount) return ERROR_INVALID_HANDLE;
    if (startUp) {
        DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
        // Start-up goes no further with a unit that doesn't identify itself, so no stop is sent to
        // a foreign device. Shutdown skips this question and never calls identify.
        if (identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    } else {
        DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    }
    DEV_SetProgress(30, DRV_Text(L"Setting parameters"), progress);
    // Only "Stop" sends anything; "Don't change" goes straight to the end with the heads as they
    // are.
    if (P(dev, key).val.u == 1) {
        DEV_SetProgress(50, DRV_Text(L"Stop pump"), progress);
        const int r = StopAll(dev);
        if (r > 1) return r;
    }
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int SEPAR3_Init(DeviceContext* dev, DeviceProgress* progress) {
    return SEP_StartOrStop(dev, progress, INITIAL_STATE, true, SEPAR3_Identify);
}
int SEPAR3_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    return SEP_StartOrStop(dev, progress, FINAL_STATE, false, SEPAR3_Identify);
}

int SEPAR3_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_PUMP, 0xFF0000, 100, 200, 500);
    // The records must exist before the operations are used, since most of these look up records
    // by index; a failure returns before any operation is set.
    if (DRV_BuildParams(dev, kParams, PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    if (DRV_BuildActions(dev, kActionNames, 1)) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = SEPAR3_Info;
    ops.OpIdentify = SEPAR3_Identify;
    ops.OpValidate = SEPAR3_Validate;
    ops.OpInit = SEPAR3_Init;
    ops.OpDeinit = SEPAR3_Deinit;
    ops.OpAction = SEPAR3_Action;
    ops.OpRead = SEPAR3_Read;
    ops.OpWrite = SEPAR3_Write;
    ops.OpCriticalStop = SEPAR3_CriticalStop;
    ops.OpPause = SEPAR3_Pause;
    ops.OpGetSignal = SEPAR3_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = SEPAR3_ParamPageProc;
    ops.OpStartStopPage = SEPAR3_StartStopPageProc;
    ops.OpPanel = SEPAR3_PanelProc;
#endif
    return 0;
}
