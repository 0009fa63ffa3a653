// The PB3002 and PX5202 laboratory balances. Both speak the same line
// protocol (a command and CR LF out, one LF-ended line back); the rows differ
// only in their information record and serial defaults. The balance weighs
// the eluent a pump delivers, so beside the weight the driver reports the
// volume flow the weight change over the last readings amounts to.
#include "drivers/meters/balance.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>

#include "devices/com_enum.h"
#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_number.h"
#include "drivers/common/drv_stream.h"
#include "foundation/clock.h"
#include "foundation/numbers.h"
#include "foundation/str_util.h"
#include "platform/core/winerror.h"

namespace {

// Drives a laboratory balance over a line-based serial protocol and derives a volume flow from
// successive weights. PB3002_Create fills the context's records and operation table; PX5202_Create
// builds on it with other serial settings. Commands go out through Exchange, and the next exchange
// reuses the reply buffer, so text needed later is copied out first. A live PB3002_GetSignal
// requests a weight, parses it and adds it to the ring in the T_ALL record, which yields the flow.
// PB3002_Init has to run before readings are taken, since it seeds that ring's window, density and
// sign rule from the parameter records.
enum Param {
    WEIGHT = 0,
    FLOW,
    STATUS,
    DENSITY,
    FILTER,
    NEGATIVE_FLOW,
    SET_REMOTE = 10,
    SET_LOCAL,
    T_ALL,
    PARAM_COUNT
};

const wchar_t kDescription[] =
    L"Support for digital laboratory balances PB3002/PX5202 or similar with MT-SICS protocol.";
constexpr DeviceInfo kPb3002Info = {.id = L"PB3002", .version = L"2.5", .title = L"Laboratory balance",
                                    .description = kDescription, .maker = L"Mettler Toledo",
                                    .typeMask = DEVT_BALANCE};
constexpr DeviceInfo kPx5202Info = {.id = L"PX5202", .name = L"PX5202", .version = L"2.5",
                                    .title = L"Laboratory balance", .description = kDescription,
                                    .maker = L"OHAUS", .typeMask = DEVT_BALANCE};

constexpr DRV_Link kLink = {.timeout = 1000, .retries = 1, .terminator = '\n', .logStyle = COMLOG_TEXT,
                            .serial = {.baud = 2400, .dataBits = 7, .parity = 2}};
constexpr uint32_t kBauds[] = {1200, 2400, 4800, 9600, 19200, 38400};

// The position of a text is its status code: 0 is set by PB3002_GetSignal when the balance refuses
// the weight request, 1 to 6 come from PB3002_ParseWeight. A NUL ends each entry and the literal's
// own terminator closes the list, so the order here and the codes there must change together.
const wchar_t kStatusTexts[] = L"Power off\0Stable\0Nonstable\0Busy\0Overload\0Underload\0Unknown\0";
constexpr uint32_t kAdjust = DPF_ADJUSTABLE | DPF_PROGRAM | DPF_INITWRITE | DPF_HASMIN | DPF_HASMAX;

// Rows are found by position, so they follow Param exactly. The four empty rows fill positions 6
// to 9 and keep SET_REMOTE at 10. The T_ALL row reserves a block the size of BalanceFlowState,
// which PB3002_FlowState checks before it hands the block out.
const DRV_ParamRow kParams[PARAM_COUNT] = {
    {.name = L"Weight", .quantity = L"weight", .unit = L"g",
     .flags = DPF_SIGNAL | DRV_PF_SPARE200 | DPF_INITREAD | DPF_MAKEDECIMALS(2), .type = DVT_DOUBLE,
     .style = 1},
    {.name = L"Flow", .quantity = L"flow", .unit = L"ml/min",
     .flags = DPF_SIGNAL | DRV_PF_SPARE200 | DPF_SIGNALOFF | DPF_INITREAD | DPF_MAKEDECIMALS(2), .type = DVT_DOUBLE},
    {.name = L"Status", .flags = DPF_RECORDED | DRV_PF_SPARE4, .type = DVT_UINT, .guit = DPK_READOUT,
     .style = 1, .texts = kStatusTexts},
    {.name = L"Density", .quantity = L"density", .unit = L"g/ml", .flags = kAdjust | DPF_MAKEDECIMALS(3),
     .type = DVT_DOUBLE, .value = 1.0, .min = 0.1, .max = 1000.0},
    {.name = L"Filter", .flags = kAdjust, .type = DVT_UINT, .value = 20, .min = 1, .max = 1000},
    {.name = L"Negative flow", .flags = DPF_ADJUSTABLE | DPF_INITWRITE, .type = DVT_BOOL, .guit = DPK_LIST},
    {},
    {},
    {},
    {},
    {.name = L"Set remote control", .flags = DPF_ADJUSTABLE, .type = DVT_BOOL, .value = 1},
    {.name = L"Set local control", .flags = DPF_ADJUSTABLE, .type = DVT_BOOL, .value = 1},
    {.name = L"t_all", .flags = DPF_INTERNAL, .type = DVT_BLOB, .textBytes = sizeof(BalanceFlowState)},
};

// An action's command and how its reply reads: the reply must begin with
// `prefix`, and the character behind it tells success (one of `done`) from
// a refusal (any other).
struct Command {
    const wchar_t* name;
    const char* text;
    const char* prefix;
    // A set of single characters, not a word: "DS" accepts either D or S behind the prefix.
    const char* done;
};
// The position is the action index that PB3002_Action receives, and ACT_REMOTE and ACT_LOCAL point
// into the same order. The reset's reply is expected to start with "I4 ", not with an echo of "@".
const Command kActions[] = {
    {L"Zero", "ZI", "ZI ", "DS"},          {L"Set remote control", "K 2", "K ", "A"},
    {L"Set local control", "K 1", "K ", "A"}, {L"Make a reset", "@", "I4 ", "A"},
    {L"Tare", "TI", "TI ", "DS"},          {L"Clear tare", "TAC", "TAC ", "A"},
};
constexpr int kActionCount = sizeof kActions / sizeof kActions[0];
enum { ACT_REMOTE = 1, ACT_LOCAL = 2 };
// Kept out of kActions, so it is not offered as an action; PB3002_PowerOn sends it.
const Command kPower = {nullptr, "PWR 1", "PWR ", "A"};

constexpr double kPowerOnMs = 3000;
constexpr double kAfterPowerMs = 1000;
// The same limits as in the Density row of kParams. PB3002_Write and PB3002_ResetFlow test against
// these two, so both places have to agree.
constexpr double kDensityMin = 0.1;
constexpr double kDensityMax = 1000.0;

// One exchange: the command and CR LF out, the LF-ended reply into rxBuf.
int Exchange(DeviceContext* dev, const char* command) {
    CommLink& link = dev->link;
    // Eight bytes is what the longest command needs: "PWR 1" is five characters, CR and LF make
    // seven, and the terminator is the eighth. A longer command needs a higher limit, or snprintf
    // could cut off its line end.
    if (!link.txBuf || !link.rxBuf || link.txSize < 8) return ERROR_INVALID_HANDLE;
    std::snprintf(link.txBuf, link.txSize, "%s\r\n", command);
    return COM_QueryText(&link);
}

bool Begins(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Separates a reply to something else (DRV_UNEXPECTED) from a refusal of this command
// (DRV_REFUSED). For Tare, "TI S" gives 0 because S is in "DS", "TI I" is a refusal, and "ZI S" is
// unexpected.
int Classify(const char* reply, const Command& c) {
    if (!Begins(reply, c.prefix)) return DRV_UNEXPECTED;
    const char next = reply[std::strlen(c.prefix)];
    // The test of next comes first because strchr also finds the terminating NUL: without it, a
    // reply cut off right behind the prefix would count as success.
    return next && std::strchr(c.done, next) ? 0 : DRV_REFUSED;
}

// A link error is returned as it is and the buffer is then not looked at; the reply is classified
// after a completed exchange.
int Run(DeviceContext* dev, const Command& c) {
    const int r = Exchange(dev, c.text);
    return r ? r : Classify(dev->link.rxBuf, c);
}

// The text from `from` up to the first of `stops` (or the end); where it ended.
std::string Field(const char* from, const char* stops, char* ended) {
    // strcspn stops at the terminator when none of the stops occurs, so *ended is then 0.
    // PB3002_ReadModel uses this to recognise an unfinished reply.
    const size_t n = std::strcspn(from, stops);
    if (ended) *ended = from[n];
    return std::string(from, n);
}

// The quoted text of an "I3"/"I4" reply up to one of stops; "" when the
// reply is not the expected one.
std::string Quoted(DeviceContext* dev, const char* command, const char* head, const char* stops) {
    // The head includes the opening quote, so the copy starts at the first character inside it. A
    // link error and a wrong reply both give an empty string, which lets PB3002_Identify go on
    // without a version or serial number.
    if (Exchange(dev, command) != 0 || !Begins(dev->link.rxBuf, head)) return {};
    return Field(dev->link.rxBuf + std::strlen(head), stops, nullptr);
}

int AlwaysValid(DeviceContext*, int) { return 1; }
int CloseLink(DeviceContext* dev) {
    if (dev) COM_Close(&dev->link);
    return 0;
}

}  // namespace

int PB3002_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kPb3002Info); }
int PX5202_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kPx5202Info); }

// Returns the block itself, not a copy, so changes made through the pointer persist between
// readings. The type, pointer and length checks come before the cast because a shorter block would
// be overrun by the ring arrays.
BalanceFlowState* PB3002_FlowState(DeviceContext* dev) {
    if (!DRV_HasParams(dev) || dev->paramCount <= T_ALL) return nullptr;
    ParamRecord& rec = dev->params[T_ALL];
    if (rec.type != DVT_BLOB || !rec.val.blob.data || rec.val.blob.len < sizeof(BalanceFlowState)) return nullptr;
    return static_cast<BalanceFlowState*>(rec.val.blob.data);
}

// Compares the new reading with the one at tail, which lies `window` readings back once enough are
// stored. With a window of 20 and head at 20, slot 0 is the reference, tail moves to 1 and the new
// reading goes into slot 20. A gain of 2 g in 30000 ms at density 1.0 is 2 / 1.0 / 0.5 = 4 ml/min.
double PB3002_ComputeFlow(BalanceFlowState* s, double t, double w) {
    if (!s) return 0;
    const uint32_t ref = s->tail % PB3002_RING;
    // The reference is taken before the store: with a window of 1000 and a full ring, tail and
    // head fall on the same slot, and the new reading would otherwise be compared with itself.
    const double w0 = s->weights[ref];
    const double t0 = s->times[ref];
    if (s->head - s->tail >= s->window) ++s->tail;
    s->weights[s->head % PB3002_RING] = w;
    s->times[s->head % PB3002_RING] = t;
    ++s->head;
    double flow = 0;
    const double minutes = (t - t0) / 60000.0;
    // Equal or backward times leave the flow at 0, which also avoids a division by zero.
    if (minutes > 0) {
        flow = (w - w0) / s->density / minutes;
        // Written as a negated comparison so that a NaN becomes 0 as well as a flow that is zero
        // or negative.
        if (s->negativeFlow == 0 && !(flow > 0)) flow = 0;
    }
    s->lastFlow = flow;
    return flow;
}

// Clamps the window to 1..1000, the upper end being the ring's size, and moves tail so that the
// change acts on the next reading. With head at 100, a window of 5 puts tail at 95, and widening
// it to 40 puts tail back to 60. The older readings can be reused because the ring still holds the
// last 1000.
void PB3002_SetFilter(BalanceFlowState* s, uint32_t n) {
    if (!s) return;
    if (n == 0) n = 1;
    if (n > 999) n = 1000;
    s->window = n;
    if (s->tail + n == s->head) return;
    // With no more than n readings stored, the first one becomes the reference; subtracting would
    // wrap the unsigned value.
    s->tail = n < s->head ? s->head - n : 0;
}

void PB3002_ResetFlow(BalanceFlowState* s, uint32_t n, int32_t negativeFlow, double density) {
    if (!s) return;
    // Clearing comes before PB3002_SetFilter, which works out tail from head; with head at 0 the
    // window starts empty.
    std::memset(s, 0, sizeof *s);
    s->window = 20;
    s->negativeFlow = 1;
    s->density = 1.0;
    PB3002_SetFilter(s, n);
    // A density outside the limits, or NaN, leaves the 1.0 set above, so the flow is not divided
    // by zero.
    if (density >= kDensityMin && density <= kDensityMax) s->density = density;
    s->negativeFlow = negativeFlow;
}

int PB3002_ParseWeight(const char* reply, size_t n, uint32_t* state, double* weight) {
    // "S", blank, the state, blank: a reply that lost a byte in front of its
    // state read a blank as the state "Unknown".
    if (!reply || n < 4 || reply[0] != 'S' || reply[1] != ' ' || reply[3] != ' ') return 0;
    uint32_t code = 6;
    switch (reply[2]) {
    case 'S': code = 1; break;
    case 'D': code = 2; break;
    case 'I': code = 3; break;
    case '+': code = 4; break;
    case '-': code = 5; break;
    default: break;
    }
    // The weight runs from the blanks behind the state to the blank in
    // front of its unit (or the line's end, or the end of what was read),
    // and is a number all of it: one garbled behind its first digits is no
    // weight.
    const char* const end = reply + 4 + strnlen(reply + 4, n - 4);
    // The state and its blank take up the first four characters. For "S D     12.34 g" the code is
    // 2, the blanks are skipped and the field "12.34" ends at the blank before the unit. The
    // outputs are written after the number has been accepted.
    const char* number = reply + 4;
    while (number < end && *number == ' ') ++number;
    const char* stop = DRV_NumberFieldEnd(number, end);
    constexpr DRV_RealForm kWeight = {.minIntegers = 1, .exponent = 0};
    double w = 0;
    if (!stop || DRV_ReadReal(number, stop, kWeight, &w) != 0) return 0;
    *state = code;
    *weight = w;
    return 1;
}

// Splits the quoted text at its first blank: I2 A "PB3002 3100 g" gives the model PB3002 and the
// second field "3100 g". When the quote or CR comes before a blank, the second field stays "n/a".
int PB3002_ReadModel(const char* reply, std::string& model, std::string& second) {
    static const char kHead[] = "I2 A \"";
    if (!reply || !Begins(reply, kHead)) return 0;
    const char* text = reply + sizeof kHead - 1;
    char ended = 0;
    model = Field(text, " \"\r", &ended);
    second = "n/a";
    if (ended == ' ') {
        // The extra one steps over the blank that ended the model. This field may hold blanks
        // itself, so it runs to the quote or CR.
        second = Field(text + model.size() + 1, "\"\r", nullptr);
    } else if (ended == 0) {
        // The reply ended inside the model name, so the piece read may be incomplete and a fixed
        // name replaces it.
        model = "PB3002";
    }
    return 1;
}

// Mode 1 performs an exchange; other modes return what the records hold. One exchange serves both
// weight and flow, and each weight parsed adds a reading to the ring, so the number of calls
// determines how much time the window spans. The outputs are filled after a failure too, so
// callers must check the result before using them.
int PB3002_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue**) {
    if (!DRV_HasParams(dev) || dev->paramCount < PARAM_COUNT) return ERROR_INVALID_HANDLE;
    ParamRecord* p = dev->params;
    int result = 0;
    if (mode == 1) {
        const double before = CLK_NowMs();
        result = Exchange(dev, "SI");
        // The midpoint between sending and receiving stands for the moment of weighing; the same t
        // stamps both records and enters the flow.
        const double t = (before + CLK_NowMs()) / 2;
        DRV_PutTime(&p[WEIGHT], t);
        DRV_PutTime(&p[FLOW], t);
        if (result == 0) {
            const char* reply = dev->link.rxBuf;
            uint32_t state = 0;
            double weight = 0;
            if (PB3002_ParseWeight(reply, std::strlen(reply), &state, &weight)) {
                DRV_PutWord(&p[STATUS], state);
                DRV_PutValue(&p[WEIGHT], weight);
                DRV_PutValue(&p[FLOW], PB3002_ComputeFlow(PB3002_FlowState(dev), t, weight));
            } else if (Begins(reply, "EL") || Begins(reply, "ES")) {
                DRV_PutWord(&p[STATUS], 0);
                result = DRV_REFUSED;
            } else {
                result = DRV_UNEXPECTED;
            }
            DRV_PutStatus(&p[WEIGHT], static_cast<uint32_t>(result));
            DRV_PutStatus(&p[FLOW], static_cast<uint32_t>(result));
        }
    }
    const ParamRecord& rec = p[signal == 1 ? FLOW : WEIGHT];
    if (value) *value = rec.val.d;
    if (time) *time = rec.time;
    return result;
}

int PB3002_PowerOn(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    const int r = Run(dev, kPower);
    // Waits out the start-up before the caller sends anything more; a failed command returns
    // without the delay.
    if (r == 0) DRV_Sleep(DRV_Ms(kPowerOnMs));
    return r;
}

int PB3002_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    int r = Exchange(dev, "I2");
    // One repeat for a failed first exchange, before the balance is taken as absent.
    if (r) r = Exchange(dev, "I2");
    if (r == 0 && Begins(dev->link.rxBuf, "EL")) {
        // The result can be ignored, since the "I2" sent after the pause decides whether the
        // balance is there.
        PB3002_PowerOn(dev);
        DRV_Sleep(DRV_Ms(kAfterPowerMs));
        r = Exchange(dev, "I2");
    }
    std::string type, capacity;
    if (r != 0 || !PB3002_ReadModel(dev->link.rxBuf, type, capacity)) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    // The model fields are already copied, so these exchanges may overwrite rxBuf. The version
    // ends at its first blank, while the serial number may contain blanks and runs to the quote.
    const std::string version = Quoted(dev, "I3", "I3 A \"", " \"\r");
    const std::string number = Quoted(dev, "I4", "I4 A \"", "\"\r");
    const char* const fields[4] = {type.c_str(), capacity.c_str(), version.c_str(), number.c_str()};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    return 1;
}

int PB3002_Open(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    CommLink& link = dev->link;
    link.logStyle = COMLOG_TEXT;
    link.dynBuffers = 1;
    link.txSize = 1024;
    link.rxSize = 1024;
    return COM_Open(&link);
}

int PB3002_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev) || dev->paramCount < PARAM_COUNT) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    // PB3002_Identify returns 1 for success, unlike the functions here that return 0, so the test
    // is against 1.
    if (PB3002_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    if (DRV_Flag(dev, SET_REMOTE)) {
        DEV_SetProgress(25, DRV_Text(L"Setting remote control"), progress);
        // The result is not checked: a balance that refuses remote control can still be
        // initialised.
        Run(dev, kActions[ACT_REMOTE]);
    }
    DEV_SetProgress(50, DRV_Text(L"Setting parameters"), progress);
    const ParamRecord* p = dev->params;
    // Starts an empty window, so readings from an earlier run do not enter the new flow.
    PB3002_ResetFlow(PB3002_FlowState(dev), p[FILTER].val.u, static_cast<int32_t>(p[NEGATIVE_FLOW].val.u),
                     p[DENSITY].val.d);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int PB3002_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    if (DRV_Flag(dev, SET_LOCAL)) {
        DEV_SetProgress(50, DRV_Text(L"Setting local control"), progress);
        Run(dev, kActions[ACT_LOCAL]);
    }
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int PB3002_Action(DeviceContext* dev, int index) {
    if (!dev || !dev->actions || !dev->actionCount) return 0;
    // The low 16 bits carry the action number; a number beyond the table does nothing and returns
    // 0.
    const int i = index & 0xFFFF;
    return i < kActionCount ? Run(dev, kActions[i]) : 0;
}

int PB3002_Read(DeviceContext* dev, int index) {
    const int i = index & 0xFFFF;
    if (!DRV_HasParams(dev) || (i != WEIGHT && i != FLOW)) return 1;
    return PB3002_GetSignal(dev, 1, static_cast<uint32_t>(i), nullptr, nullptr, nullptr);
}

// Changes the flow state and sends nothing to the balance. The ring stores weights, not volumes,
// so a new density applies to the whole window from the next reading on. An index without a case
// returns 1.
int PB3002_Write(DeviceContext* dev, int index, const ParamValue* value) {
    BalanceFlowState* s = PB3002_FlowState(dev);
    if (!s || !value) return 1;
    switch (index & 0xFFFF) {
    case DENSITY:
        // NaN fails both comparisons and is refused with the out-of-range values.
        if (!(value->d >= kDensityMin && value->d <= kDensityMax)) return ERROR_INVALID_PARAMETER;
        s->density = value->d;
        return 0;
    case FILTER:
        PB3002_SetFilter(s, value->u & 0xFFFF);
        return 0;
    case NEGATIVE_FLOW:
        s->negativeFlow = static_cast<int32_t>(value->u & 0xFFFF);
        return 0;
    default:
        return 1;
    }
}

int PB3002_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    uint32_t bauds = 0;
    for (uint32_t rate : kBauds) bauds |= COM_BaudToMask(rate);
    dev->link.allowed[0] = bauds;
    dev->link.allowed[1] = COM_DataBitsToMask(7) | COM_DataBitsToMask(8);
    dev->link.allowed[2] = COM_ParityToMask(0) | COM_ParityToMask(1) | COM_ParityToMask(2);
    dev->link.allowed[3] = COM_StopBitsToMask(0) | COM_StopBitsToMask(2);
    dev->link.allowed[4] = COM_HandshakeToMask(0);
    DRV_SetDevice(dev, DEVT_BALANCE, 0x000000FF, 20, 100, 500);
    dev->readAllAtOnce = 1;
    if (DRV_BuildParams(dev, kParams, PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    UTL_CopyTextW(dev->params[SET_LOCAL].label, std::size(dev->params[SET_LOCAL].label), DRV_Text(L"Set local control"));
    const wchar_t* names[kActionCount];
    for (int i = 0; i < kActionCount; ++i) names[i] = kActions[i].name;
    if (DRV_BuildActions(dev, names, kActionCount)) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = PB3002_Info;
    ops.OpOpen = PB3002_Open;
    ops.OpClose = CloseLink;
    ops.OpIdentify = PB3002_Identify;
    ops.OpValidate = AlwaysValid;
    ops.OpInit = PB3002_Init;
    ops.OpDeinit = PB3002_Deinit;
    ops.OpAction = PB3002_Action;
    ops.OpRead = PB3002_Read;
    ops.OpWrite = PB3002_Write;
    ops.OpGetSignal = PB3002_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = PB3002_ParamPageProc;
    ops.OpStartStopPage = PB3002_StartStopPageProc;
    ops.OpPanel = PB3002_PanelProc;
#endif
    return 0;
}

// The shared setup runs first because it writes OpInfo and the serial defaults itself; the lines
// below then replace them. If it fails, its error is returned and nothing is replaced.
int PX5202_Create(DeviceContext* dev, int reserved) {
    const int r = PB3002_Create(dev, reserved);
    if (r) return r;
    dev->ops.OpInfo = PX5202_Info;
    dev->link.baud = 9600;
    dev->link.dataBits = 8;
    dev->link.parity = 0;
    return 0;
}
