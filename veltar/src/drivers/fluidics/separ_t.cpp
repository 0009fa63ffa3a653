// The SEPAR-T and SEPAR-T2 pump units: channel A the mobile phase, B the
// sample, C the pressure controls' pump, each switched and set on its own;
// two pressure limits, two pressures and a temperature. The two models
// differ only in their tables and in the SEPAR-T's 55 bar bound on the sum
// of its limits.
#include "drivers/fluidics/separ_t.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/fluidics/separ3.h"
#include "platform/core/winerror.h"

namespace {

using namespace separ_t;

// Drives two models of a three-channel pump unit over a "$" text line with one set of functions,
// the differences being held in a Variant. CreateModel builds the parameter records from kParams
// plus the model's changes and fills dev->ops, through which the other functions are reached.
// Orders pass through Answer, which judges the reply left in dev->link.rxText; readings pass
// through DOL_TimedQueryWith with a parser of their own. State and flow records alternate from
// MF_STATE on, and the channel letter is computed from that spacing, so those indexes must not be
// moved.
const wchar_t kStateTexts[] = L"Don't change\0Stop\0";
constexpr uint32_t kState = DPF_PROGRAM | DPF_INITREAD;
constexpr uint32_t kFlow = DPF_ADJUSTABLE | DPF_PROGRAM | DRV_PF_SPARE20 | DPF_INITWRITE | DPF_INITREAD | DPF_HASMIN |
                           DPF_HASMAX | DPF_ZEROOK | DPF_MAKEDECIMALS(1);
constexpr uint32_t kLimit = DPF_ADJUSTABLE | DPF_INITWRITE | DPF_INITREAD | DPF_HASMIN | DPF_HASMAX;
constexpr uint32_t kSignal = DPF_INITREAD | DPF_SIGNALOFF | DPF_SIGNAL;

// The SEPAR-T's rows; the SEPAR-T2 changes some of them (Variant).
const DRV_ParamRow kParams[PARAM_COUNT] = {
    {.name = L"Type", .flags = DPF_ADJUSTABLE, .type = DVT_UINT},
    {.name = L"MF state", .flags = kState, .type = DVT_BOOL, .guit = DPK_SWITCH, .style = 1},
    {.name = L"MF flow", .quantity = L"flow", .unit = L"l/min", .flags = kFlow, .type = DVT_DOUBLE, .value = 20.0,
     .min = 19.0, .max = 28.0},
    {.name = L"Sample state", .flags = kState, .type = DVT_BOOL, .guit = DPK_SWITCH, .style = 1},
    {.name = L"Sample flow", .quantity = L"flow", .unit = L"l/min", .flags = kFlow, .type = DVT_DOUBLE, .value = 6.0,
     .min = 5.5, .max = 8.0},
    {.name = L"PF state", .flags = kState, .type = DVT_BOOL, .guit = DPK_SWITCH, .style = 1},
    {.name = L"PF flow", .quantity = L"flow", .unit = L"l/min", .flags = kFlow, .type = DVT_DOUBLE, .value = 6.0,
     .min = 5.5, .max = 8.0},
    {.name = L"High press. limit", .quantity = L"pressure", .unit = L"bar", .flags = kLimit, .type = DVT_DOUBLE,
     .value = 35.0, .min = 1.0, .max = 50.0},
    {.name = L"Piston overpress.", .quantity = L"pressure", .unit = L"bar", .flags = kLimit, .type = DVT_DOUBLE,
     .value = 5.0, .min = 1.0, .max = 15.0},
    {.name = L"MF pressure", .quantity = L"pressure", .unit = L"bar", .flags = kSignal, .type = DVT_DOUBLE,
     .style = 1},
    {.name = L"Piston pressure", .quantity = L"pressure", .unit = L"bar", .flags = kSignal, .type = DVT_DOUBLE,
     .style = 1},
    {.name = L"Temperature", .quantity = L"temperature", .unit = L"\u00B0C", .flags = kSignal, .type = DVT_DOUBLE},
    {.name = L"Initial pump state", .flags = DPF_ADJUSTABLE, .type = DVT_UINT, .guit = DPK_LIST,
     .texts = kStateTexts},
    {.name = L"Final pump state", .flags = DPF_ADJUSTABLE, .type = DVT_UINT, .guit = DPK_LIST,
     .texts = kStateTexts},
    {.name = L"t_mf_pause", .type = DVT_BOOL},
    {.name = L"t_sa_pause", .type = DVT_BOOL},
};

// A record whose name or range a model changes (null name: kept).
struct RowChange {
    // CreateModel copies value, min and max without a test, so a change must give all three even
    // when it is there for the name; only the name can be left alone.
    int index;
    const wchar_t* name;
    double value, min, max;
};

// Address counts as well as content: CreateModel chooses the info function by comparing against
// kSeparT, so a third model would need its own branch there.
struct Variant {
    DeviceInfo info;
    // The closing dash keeps the models apart: a reply beginning "$SEPAR-T2-" fails against
    // "$SEPAR-T-" at the ninth character, "2" against "-".
    const char* identPrefix;
    const char* model;
    bool limitSum;  // the 55 bar bound
    RowChange changes[5];
    // Must equal the number of entries filled in. Entries left out are zeroed, and index 0 is
    // TYPE, so too high a count would overwrite that row's numbers.
    int changeCount;
};

const Variant kSeparT = {
    .info = {.id = L"SEPAR-T", .name = L"SEPAR-T", .version = L"1.4", .title = L"Isocratic pump",
             .description = L"Pump SEPAR-T is used for controlling of preparative HPLC system SEPARSYS HP800.",
             .maker = L"Separlab s.r.o.", .typeMask = DEVT_PUMP},
    .identPrefix = "$SEPAR-T-",
    .model = "SEPAR-T",
    .limitSum = true,
    .changes = {},
    .changeCount = 0,
};
const Variant kSeparT2 = {
    .info = {.id = L"SEPAR-T2", .name = L"SEPAR-T2", .version = L"1.0", .title = L"Isocratic pump",
             .description = L"Pump SEPAR-T2 is used for controlling of preparative HPLC system SEPARSYS HP300.",
             .maker = L"Separlab s.r.o.", .typeMask = DEVT_PUMP},
    .identPrefix = "$SEPAR-T2-",
    .model = "SEPAR-T2",
    .limitSum = false,
    .changes = {{MF_FLOW, nullptr, 10.0, 2.0, 20.0},
                {SAMPLE_FLOW, nullptr, 5.0, 2.0, 10.0},
                {HIGH_LIMIT, nullptr, 80.0, 1.0, 100.0},
                {PISTON_LIMIT, L"Oil pressure", 20.0, 1.0, 200.0},
                {PISTON_PRESSURE, L"Actual oil pressure", 0, 0, 0}},
    .changeCount = 5,
};

constexpr DRV_Link kLink = {.timeout = 300, .logStyle = COMLOG_TEXT};
const wchar_t* const kActionNames[] = {L"Stop pumps"};

const Variant& V(const DeviceContext* dev) { return DRV_Variant(dev, kSeparT); }
// Does no checking of its own; its callers test DRV_HasParams before they come here.
ParamRecord& P(DeviceContext* dev, int index) { return dev->params[index]; }

// Sends one order and turns the outcome into a result. A failed exchange is returned as it is;
// otherwise the reply's class is returned, with class 1 folded into 0 unless refusable is set.
// Switch and StopAll take class 1 as done, while SetValue lets its caller see it.
int Answer(DeviceContext* dev, const char* command, bool refusable) {
    const int r = DOL_Exchange(dev, command);
    if (r) return r;
    const int c = DOL_Classify(dev->link.rxText);
    return c == 1 && !refusable ? 0 : c;
}

// "$Y" and "$N" both mean the unit took the switch.
int Switch(DeviceContext* dev, const char* verb, int channel) {
    char command[16];
    // Channel 0 is "A", so verb "STOP" with channel 2 sends "$STOPC".
    std::snprintf(command, sizeof command, "$%s%c\r", verb, 'A' + channel);
    return Answer(dev, command, false);
}

// "$STOP" without a channel letter is one order for the whole unit, unlike the lettered form
// Switch sends. No state record is written here, which lets Pause keep what it saved.
int StopAll(DeviceContext* dev) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    return Answer(dev, "$STOP\r", false);
}

// The format must take exactly one unsigned value. Its width is a minimum, not a cut: "%02X" holds
// up to 255, and the widest limit range in the tables ends at 200, sent as C8.
int SetValue(DeviceContext* dev, const char* format, unsigned value) {
    char command[16];
    std::snprintf(command, sizeof command, format, value);
    return Answer(dev, command, true);
}

// A reading's command, scale and whether "$H" means over range.
struct Reading {
    int index;
    const char* command;
    double scale;
    bool overRange;
};
// Read searches this table by record index, but GetSignal takes entries by position, so a new
// reading belongs at the end. Flows come in tenths: "$C8" is 200, times 0.1 gives 20.0 l/min.
const Reading kReadings[] = {
    {MF_FLOW, "$?FA\r", 0.1, false},        {SAMPLE_FLOW, "$?FB\r", 0.1, false},
    {PF_FLOW, "$?FC\r", 0.1, false},        {HIGH_LIMIT, "$?P\r", 1, false},
    {PISTON_LIMIT, "$?PP\r", 1, false},     {MF_PRESSURE, "$?PA\r", 1, true},
    {PISTON_PRESSURE, "$?PPA\r", 1, true},  {TEMPERATURE, "$?TA\r", 1, false},
};

int ReadNumber(DeviceContext* dev, const Reading& r, int mode, double* value, double* time) {
    return DOL_TimedQueryWith(
        dev, r.index, r.command,
        [&](const char* reply, double* number) {
            // The last argument asks for a signed count, so digits FFFFFFFF read as -1 before
            // scaling instead of a number above four billion.
            return SEP_ParseHex(reply, r.scale, r.overRange, number, true);
        },
        mode, value, time);
}

int ReadState(DeviceContext* dev, int index) {
    char command[16];
    // The states sit at indexes 1, 3 and 5, so halving the distance from MF_STATE gives channels
    // 0, 1 and 2: PF_STATE asks "$?RC".
    std::snprintf(command, sizeof command, "$?R%c\r", 'A' + (index - MF_STATE) / 2);
    return DOL_TimedQueryWith(
        dev, index, command,
        [](const char* reply, double* on) {
            // Just the beginning is compared, so text after "$ON" does no harm here, whereas
            // SEP_HeadState wants "$ON" as the whole reply. On any other reply the number is left
            // unset and the result says so.
            if (std::strncmp(reply, "$ON", 3) == 0) *on = 1;
            else if (std::strncmp(reply, "$OFF", 4) == 0) *on = 0;
            else return static_cast<int>(DRV_UNEXPECTED);
            return 0;
        },
        1, nullptr, nullptr);
}

// Cuts the fraction: 57.9 gives 57. The step through long long gives a small negative value a
// defined result, since turning a negative double straight into unsigned is undefined in C++.
unsigned Truncated(double value) { return static_cast<unsigned>(static_cast<long long>(value)); }

// Returns 1 when the unit answers as the model this device was created for, and 0 when it does not
// answer or answers as something else.
int Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!DOL_AskTwice(dev, "$?IT\r")) return 0;
    const Variant& v = V(dev);
    const char* reply = dev->link.rxText;
    if (std::strncmp(reply, v.identPrefix, std::strlen(v.identPrefix)) != 0) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    // The search covers the whole reply, so the prefix's own last dash can begin the mark:
    // "$SEPAR-T-SW1.2" gives firmware "1.2". When nothing follows "-SW" the field is null, not an
    // empty text.
    const char* sw = std::strstr(reply, "-SW");
    const char* const fields[4] = {v.model, nullptr, sw && sw[3] ? sw + 3 : nullptr, nullptr};
    // The firmware field points into rxText, so the identity has to be set before another exchange
    // replaces that text.
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    return 1;
}

// The model is tested here because SEPAR_T_Validate applies the 55 bar bound whatever the variant;
// calling it directly for a SEPAR-T2 would lower a permitted limit.
int Validate(DeviceContext* dev, int index) {
    return V(dev).limitSum ? SEPAR_T_Validate(dev, index) : 1;
}

int Action(DeviceContext* dev, int index) {
    // The low 16 bits carry the action number, and 0, "Stop pumps", is the one there is. Other
    // numbers, or a device without actions, return 0 with nothing sent.
    if (!dev || !dev->actionCount || !dev->actions || (index & 0xFFFF) != 0) return 0;
    return StopAll(dev);
}

// Returns 1 for records that have no query, such as the start-up choices and the pause marks.
int Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    const int i = index & 0xFFFF;
    if (i == MF_STATE || i == SAMPLE_STATE || i == PF_STATE) return ReadState(dev, i);
    for (const Reading& r : kReadings)
        if (r.index == i) return ReadNumber(dev, r, 1, nullptr, nullptr);
    return 1;
}

int Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!DRV_HasParams(dev) || !value) return 1;
    switch (index & 0xFFFF) {
        case MF_STATE:
        case SAMPLE_STATE:
        // A value other than 0 runs the channel. The index gives the channel as in ReadState:
        // SAMPLE_STATE is 3, (3 - 1) / 2 is 1, so "$RUNB" is sent.
        case PF_STATE: return Switch(dev, value->u ? "RUN" : "STOP", ((index & 0xFFFF) - MF_STATE) / 2);
        case MF_FLOW:
        case SAMPLE_FLOW:
        case PF_FLOW: {
            // The unit takes the flow in 0.1 l/min, cut (not rounded).
            char format[16];
            // The format is built in two passes: "%%" survives this one as "%", so MF_FLOW yields
            // "$A%04X" and a flow of 20.0 then goes out as "$A00C8".
            std::snprintf(format, sizeof format, "$%c%%04X\r", 'A' + ((index & 0xFFFF) - MF_FLOW) / 2);
            return SetValue(dev, format, Truncated(value->d * 10));
        }
        // Limits go out in whole bar, and adding 0.5 before the cut rounds them: 35.4 sends 23 and
        // 35.5 sends 24, both hexadecimal.
        case HIGH_LIMIT: return SetValue(dev, "$P%02X\r", Truncated(value->d + 0.5));
        // Set with "$PD" but read back with "$?PP"; the two commands do not share a spelling.
        case PISTON_LIMIT: return SetValue(dev, "$PD%02X\r", Truncated(value->d + 0.5));
        default: return 1;
    }
}

int CriticalStop(DeviceContext* dev, uint32_t) { return StopAll(dev); }

// Resume restarts channels A and B as pause found them; C stays stopped.
int Pause(DeviceContext* dev, uint32_t code) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    if (code == 0) {
        // The states are copied before the stop, and from the records, not from the unit, so
        // resume goes by what was last read or written there.
        P(dev, T_MF_PAUSE).val.u = P(dev, MF_STATE).val.u;
        P(dev, T_SA_PAUSE).val.u = P(dev, SAMPLE_STATE).val.u;
        return StopAll(dev);
    }
    // Code 1 resumes; codes other than 0 and 1 send nothing and return 0.
    if (code == 1) {
        if (P(dev, T_MF_PAUSE).val.u) Switch(dev, "RUN", 0);
        if (P(dev, T_SA_PAUSE).val.u) Switch(dev, "RUN", 1);
    }
    return 0;
}

int GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue**) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    const uint32_t k = signal & 0xFFFF;
    // k is unsigned, so this one test keeps 5 + k within the eight entries of kReadings.
    if (k > 2) return ERROR_INVALID_PARAMETER;
    // Readings 5..7 are the three signals in order.
    return ReadNumber(dev, kReadings[5 + k], mode == 1 ? 1 : 0, value, time);
}

int Init(DeviceContext* dev, DeviceProgress* progress) {
    // The record holds a position in kStateTexts: 0 leaves the pumps alone and 1 sends "$STOP", so
    // the order of those texts must stay as it is.
    return SEP_StartOrStop(dev, progress, INITIAL_STATE, true, Identify);
}
int Deinit(DeviceContext* dev, DeviceProgress* progress) {
    return SEP_StartOrStop(dev, progress, FINAL_STATE, false, Identify);
}

int CreateModel(DeviceContext* dev, const Variant& v) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_PUMP, 0xFF0000, 100, 200, 500);
    // The changes are made in a local copy because kParams is the common base of both models.
    DRV_ParamRow rows[PARAM_COUNT];
    std::copy(kParams, kParams + PARAM_COUNT, rows);
    for (int c = 0; c < v.changeCount; ++c) {
        DRV_ParamRow& row = rows[v.changes[c].index];
        if (v.changes[c].name) row.name = v.changes[c].name;
        // For the SEPAR-T2 this turns the mobile-phase flow from 20.0 within 19 to 28 into 10.0
        // within 2 to 20.
        row.value = v.changes[c].value;
        row.min = v.changes[c].min;
        row.max = v.changes[c].max;
    }
    if (DRV_BuildParams(dev, rows, PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    if (DRV_BuildActions(dev, kActionNames, 1)) return ERROR_OUTOFMEMORY;
    // Validate and Identify look the variant up through V(dev), so it must be set before either is
    // called.
    DRV_SetVariant(dev, &v);
    DeviceOps& ops = dev->ops;
    ops.OpInfo = &v == &kSeparT ? SEPAR_T_Info : SEPAR_T2_Info;
    ops.OpIdentify = Identify;
    ops.OpValidate = Validate;
    ops.OpInit = Init;
    ops.OpDeinit = Deinit;
    ops.OpAction = Action;
    ops.OpRead = Read;
    ops.OpWrite = Write;
    ops.OpCriticalStop = CriticalStop;
    ops.OpPause = Pause;
    ops.OpGetSignal = GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = SEPAR_T_ParamPageProc;
    ops.OpStartStopPage = SEPAR_T_StartStopPageProc;
    ops.OpPanel = SEPAR_T_PanelProc;
#endif
    return 0;
}

}  // namespace

int SEPAR_T_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kSeparT.info); }
int SEPAR_T2_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kSeparT2.info); }
int SEPAR_T_Create(DeviceContext* dev, int) { return CreateModel(dev, kSeparT); }
int SEPAR_T2_Create(DeviceContext* dev, int) { return CreateModel(dev, kSeparT2); }

int SEPAR_T_Validate(DeviceContext* dev, int) {
    if (!DRV_HasParams(dev)) return 1;
    // A reference, so the assignment below changes the record itself.
    double& high = P(dev, HIGH_LIMIT).val.d;
    const double piston = P(dev, PISTON_LIMIT).val.d;
    if (high + piston <= kLimitSum) return 1;
    // The high limit gives way and the piston limit stands: 52 with 5 makes 57, so high becomes 50
    // and the result is 0. With the piston limit inside its 1 to 15 range, high is not pushed
    // below 40.
    high = kLimitSum - piston;
    return 0;
}

int SEPAR_T_BoundsLimits(const DeviceContext* dev) { return dev && V(dev).limitSum ? 1 : 0; }
