// The ZANTO isocratic pump: five models that differ in flow step and ranges,
// a pressure that may answer with the limit the pump stopped at, and control
// handed back at deinitiation to whoever had it before.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/dollar/zanto.h"
#include "platform/core/winerror.h"

#if VELTAR_DRIVER_PAGES
#include "devices/device_jobs.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/dollar/ui/dollar_pages.h"
#endif

namespace {

// These indexes address dev->params and the rows of kParams alike, so both orders must change
// together. They also serve as the control ids on the parameter page and the panel. P_STATUS has
// no query of its own: ParsePressure fills it from the answers to the pressure query.
enum {
    P_TYPE = 0,
    P_PUMP,
    P_COMP,
    P_FLOW,
    P_LOW,
    P_HIGH,
    P_STATUS,
    P_PURGE,
    P_CONTROL,
    P_PRESSURE,
    P_I_CTRL,
    P_I_REMOTE,
    P_I_PUMP,
    P_D_PUMP,
    P_D_BACK,
    P_T_PAUSE,
    P_COUNT
};
constexpr int kActionCount = 5;

const wchar_t kDescription[] =
    L"With these flow rates, pressure limits and liquid chromatography usage:\r\n"
    L"\r\n"
    L"Pump type       \tflow rate           \tpress. limit\tLC usage\r\n"
    L"------------------------\t------------------------\t-----------------\t------------------------\r\n"
    L"ZANTO 10    \t0.01--10 ml/min\t40 MPa   \tanalytical\r\n"
    L"ZANTO 50    \t0.05--50 ml/min\t30 MPa   \tsemipreparative\r\n"
    L"ZANTO 100   \t0.1--100 ml/min\t20 MPa   \tpreparative\r\n"
    L"ZANTO 250   \t0.1--250 ml/min\t10 MPa   \tpreparative\r\n"
    L"\r\n"
    L"Quite new concept of electronic controlling, pump drive, pistons suspensions, shape of cams, pressure "
    L"transducer and check valves expand its functions and improve its reliability against previous type SKP "
    L"5020.x.";

constexpr DeviceInfo kInfo = {.id = L"ZANTO", .version = L"2.6", .title = L"Isocratic pump",
                              .description = kDescription, .maker = L"Tavo", .typeMask = DEVT_PUMP};
constexpr DRV_Link kLink = {.timeout = 300};

// A Type is an index into this list and into kTypes, so the two keep one order. The last \0
// together with the literal's own terminator forms the empty string that ends the list.
const wchar_t kTypeTexts[] = L"ZANTO 10\0ZANTO 50\0ZANTO 100\0ZANTO 005\0ZANTO 250\0";

const ZantoTypeRow kTypes[] = {
    {10, 0.01, 2, 39.9, 40, "010"},  {50, 0.01, 2, 29.9, 30, "050"}, {100, 0.1, 1, 14.9, 20, "100"},
    {5, 0.01, 2, 68.9, 69, "005"},   {250, 0.1, 1, 9.9, 7.5, "250"},
};
// The values are row indexes of kTypes, tried from left to right; the first code found in the
// reply decides.
const uint32_t kSearch[] = {0, 1, 2, 3, 4};

// The command table.
const char kIdent[] = "$?IT\r";
const char kPumpQuery[] = "$?ER\r";
const char kRun[] = "$RUN\r";
const char kStop[] = "$STOP\r";
const char kCompQuery[] = "$?CM\r";
const char kCompOn[] = "$CMON\r";
const char kCompOff[] = "$CMOFF\r";
const char kFlowQuery[] = "$?F\r";
// The flow travels as a whole number of the model's flow steps, padded with zeros to four digits.
// The largest value in kTypes is 50 ml/min in steps of 0.01, which gives 5000 and still fits.
const char kFlowSet[] = "$F%04.0f\r";
const char kLowQuery[] = "$?PL\r";
const char kHighQuery[] = "$?PH\r";
const char kLimitSet[] = "$P%c%03.0f\r";
const char kPurgeQuery[] = "$?MP\r";
const char kControlQuery[] = "$?SO\r";
const char kPressureQuery[] = "$?P\r";
// The order is shared with kActionNames and the A_ constants, since Action sends the entry at the
// index it is given. Stopping the purge uses the same command as stopping the pump.
const char* const kActions[kActionCount] = {"$MPUR\r", kStop, "$SOS\r", "$SOKB\r", "$SOEX\r"};
const wchar_t* const kActionNames[kActionCount] = {L"Set purge mode", L"Stop purge mode", L"Set remote control",
                                                   L"Set local control", L"Set external control"};
enum { A_PURGE, A_STOPPURGE, A_REMOTE, A_LOCAL, A_EXTERNAL };

// Declared early because the parsers and writers need the variant, while kZanto can be defined
// only after the tables it points to.
const ZantoVariant& VariantOf(const DeviceContext* dev);
uint32_t Type(const DeviceContext* dev) { return dev->params[P_TYPE].val.u; }
// A Type beyond the variant's rows falls back to row 0, so a stray stored value cannot index
// outside the table.
const ZantoTypeRow& TypeOf(const DeviceContext* dev) {
    const ZantoVariant& v = VariantOf(dev);
    return v.rows[Type(dev) < v.rowCount ? Type(dev) : 0];
}
double FlowStep(const DeviceContext* dev) { return TypeOf(dev).flowStep; }
uint32_t& U(DeviceContext* dev, int index) { return dev->params[index].val.u; }
const wchar_t* Text(const wchar_t* english) { return DRV_Text(english); }

// The position of the matching word becomes the number, so the order of a word list defines the
// values. A reply that matches no word gives 2 and leaves the number untouched.
int Exact(const char* reply, const char* const* words, int count, double* number) {
    for (int i = 0; i < count; ++i)
        if (std::strcmp(reply, words[i]) == 0) return *number = i, 0;
    return 2;
}

// "$OFF" gives 0 and "$ON" gives 1. The answer "$N" returns 1 without a number, which keeps it
// apart from the 2 that Exact returns for an unknown text.
int ParseSwitch(DeviceContext*, const char* reply, double* number) {
    static const char* const kWords[] = {"$OFF", "$ON"};
    if (std::strcmp(reply, "$N") == 0) return 1;
    return Exact(reply, kWords, 2, number);
}

// The words give 0, 1 and 2 in this order. Init and Deinit test for 1 as remote control, and
// kControlTexts names the same three values on the panel, so the order cannot change alone.
int ParseControl(DeviceContext*, const char* reply, double* number) {
    static const char* const kWords[] = {"$I", "$S", "$E"};
    if (std::strcmp(reply, "$N") == 0) return 1;
    return Exact(reply, kWords, 3, number);
}

// The step is the one WriteFlow divides by, so a flow is read and written on the same scale. It
// depends on the current Type: the same digits mean another flow on another model.
int ParseFlow(DeviceContext* dev, const char* reply, double* number) {
    return DOL_ParseReply(reply, DOLK_NUMBER, FlowStep(dev), number);
}

int ParseTenths(DeviceContext*, const char* reply, double* number) {
    return DOL_ParseReply(reply, DOLK_NUMBER, 0.1, number);
}

// The pump may answer with a limit word instead of a pressure. "$LLO", "$LHI" and "$LPU" then set
// Status to 1, 2 or 3 and the function returns 1, as there is no number to deliver. A proper
// number sets Status back to 0, while "$N" or an unreadable reply leaves it as it was.
int ParsePressure(DeviceContext* dev, const char* reply, double* number) {
    static const char* const kLimits[] = {"$LLO", "$LHI", "$LPU"};
    if (std::strcmp(reply, "$N") == 0) return 1;
    for (int i = 0; i < 3; ++i) {
        if (std::strcmp(reply, kLimits[i]) == 0) {
            DRV_PutWord(&dev->params[P_STATUS], static_cast<uint32_t>(i + 1));
            return 1;
        }
    }
    const int r = DOL_ParseReply(reply, DOLK_NUMBER, 0.1, number);
    if (r == 0) DRV_PutWord(&dev->params[P_STATUS], 0);
    return r;
}

// The shared path of the pump's queries. The null check comes first because the callers in this
// driver do not all test the context themselves.
int Query(DeviceContext* dev, int index, const char* command, DollarParser parse, int mode, double* value,
          double* time) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return DOL_TimedQueryParsed(dev, index, command, parse, mode, value, time);
}

// The answer is taken from the P_PUMP record: Init and Deinit call this and then look at the
// record, so they must check the result before they trust the value.
int ReadPump(DeviceContext* dev) { return Query(dev, P_PUMP, kPumpQuery, ParseSwitch, 1, nullptr, nullptr); }
int ReadControl(DeviceContext* dev) {
    return Query(dev, P_CONTROL, kControlQuery, ParseControl, 1, nullptr, nullptr);
}

// Any non-zero value starts the pump. The P_PUMP record is not touched here, which is why Init
// reads the pump again after the command.
int RunStop(DeviceContext* dev, uint32_t on) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return DOL_Command(dev, on ? kRun : kStop);
}

// The division turns ml/min into steps and %.0f rounds to the nearest whole one. With a step of
// 0.01, 2.5 ml/min becomes 250 and "$F0250\r"; with a step of 0.1 it becomes 25 and "$F0025\r".
int WriteFlow(DeviceContext* dev, double flow) {
    char command[64];
    std::snprintf(command, sizeof command, kFlowSet, flow / FlowStep(dev));
    return DOL_Command(dev, command);
}

// Limits are sent in tenths of MPa with at least three digits, on every model. A high limit of
// 39.9 gives "$PH399\r", a low one of 0.5 gives "$PL005\r".
int WritePressLimit(DeviceContext* dev, int high, double limit) {
    char command[64];
    std::snprintf(command, sizeof command, kLimitSet, high ? 'H' : 'L', limit * 10);
    return DOL_Command(dev, command);
}

// The Type that the codes after the first "-" of the reply name, searched
// in the variant's order.
uint32_t TypeFromReply(const ZantoVariant& v, const char* reply) {
    // The search starts after the dash so that digits earlier in the text cannot match a code. For
    // a reply ending in "-050", "010" is not found, "050" is, and the result is Type 1. Without a
    // dash or a known code the result is 0, which the caller cannot tell from a real Type 0.
    const char* dash = std::strchr(reply, '-');
    if (!dash) return 0;
    for (uint32_t i = 0; i < v.searchCount; ++i)
        if (std::strstr(dash + 1, v.rows[v.search[i]].code)) return v.search[i];
    return 0;
}

// The work is done for index -1; other indexes pass straight through. The result is 1 on every
// path, as the function adjusts the maxima to the Type and rejects nothing.
int Validate(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev) || index != -1) return 1;
    const ZantoTypeRow& row = TypeOf(dev);
    dev->params[P_FLOW].max.d = row.flowMax;
    dev->params[P_LOW].max.d = row.lowMax;
    dev->params[P_HIGH].max.d = row.highMax;
    return 1;
}

// The order is identify, take remote control, then start the pump if i_pump asks for it. The
// configured Type must match the connected model, because flow scaling and ranges depend on it.
int Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    // Kept because ZANTO_Identify, called without a second text, overwrites P_TYPE with the model
    // it finds. Both error returns below put the configured value back.
    const uint32_t configured = Type(dev);
    DEV_SetProgress(0, Text(L"Identify device"), progress);
    // Compared with 1 and not just tested for non-zero, since ZANTO_Identify also returns an error
    // code, itself non-zero, for a null context.
    if (ZANTO_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) {
        U(dev, P_TYPE) = configured;
        return ERROR_FILE_INVALID;
    }
    // With ZANTO 50 configured (Type 1) and a reply that names code "100", P_TYPE is now 2, so the
    // initiation ends here and the setting stays 1.
    if (Type(dev) != configured) {
        U(dev, P_TYPE) = configured;
        return ERROR_INVALID_PARAMETER;
    }
    // Without i_remote the control source is left alone and i_pump has no effect, since both steps
    // come after this return.
    if (!U(dev, P_I_REMOTE)) {
        DEV_SetProgress(100, Text(L"Done"), progress);
        return 0;
    }
    DEV_SetProgress(10, Text(L"Setting remote control"), progress);
    int r = ReadControl(dev);
    if (r) return r;
    // Saved before the remote command is sent; afterwards the pump would report remote control and
    // Deinit could not tell who had it before.
    U(dev, P_I_CTRL) = U(dev, P_CONTROL);
    if (U(dev, P_CONTROL) != 1) {
        // The loop ends at the first command that succeeds. If none does, r still holds the last
        // error and is returned.
        for (int attempt = 0; attempt < DOL_REMOTE_TRIES; ++attempt)
            if ((r = DOL_Command(dev, kActions[A_REMOTE])) == 0) break;
        if (r) return r;
    }
    // A pump state that cannot be read does not fail the initiation: the result is 0 and i_pump is
    // passed over.
    if (ReadPump(dev)) return 0;
    if (U(dev, P_I_PUMP) && !U(dev, P_PUMP)) {
        DEV_SetProgress(20, Text(L"Setting pump on"), progress);
        if ((r = RunStop(dev, 1)) != 0) return r;
        const double limit = DRV_Ms(DOL_LAMP_WAIT_MS);
        const double t0 = DRV_NowMs();
        // The pump is read before the conditions are tested, so at least one reading follows the
        // start command. The wait ends when the pump reports on, when the time is up or when the
        // user breaks it off, and the initiation returns 0 in each case.
        for (;;) {
            if (ReadPump(dev)) return 0;
            const double elapsed = DRV_NowMs() - t0;
            if (U(dev, P_PUMP) || elapsed > limit || !DEV_ProgressGoesOn(progress)) break;
            DRV_Sleep(DRV_Ms(DOL_POLL_MS));
            // The elapsed share of the limit is spread over 30 points from 20: half the limit
            // shows 35, the full limit 50.
            DEV_SetProgress(static_cast<int>((DRV_NowMs() - t0) * 30 / limit + 20), L"Wait on pump", progress);
        }
    }
    DEV_SetProgress(100, Text(L"Done"), progress);
    return 0;
}

int Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, Text(L"Deinitiation"), progress);
    ReadControl(dev);
    // The pump is stopped and control handed back only while the serial line has control; under
    // keyboard or external control this driver leaves the pump as it is.
    if (U(dev, P_CONTROL) == 1) {
        if (ReadPump(dev)) return 0;
        // The stop is sent before control is returned, while the pump is still under remote
        // control.
        if (U(dev, P_D_PUMP) && U(dev, P_PUMP)) {
            DEV_SetProgress(0, Text(L"Setting pump off"), progress);
            RunStop(dev, 0);
        }
        if (U(dev, P_D_BACK)) {
            DEV_SetProgress(50, Text(L"Returning control"), progress);
            // The value saved by Init decides: 2 goes back to external control and 0 to the
            // keyboard. With 1 the line already had control before Init, so nothing is sent.
            const uint32_t before = U(dev, P_I_CTRL);
            if (before == 2) DOL_Command(dev, kActions[A_EXTERNAL]);
            else if (before != 1) DOL_Command(dev, kActions[A_LOCAL]);
        }
    }
    DEV_SetProgress(100, Text(L"Done"), progress);
    return 0;
}

// The low 16 bits select the record. Records without a query, such as Type, Status and the start
// and stop keys, give 1.
int Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    switch (index & 0xFFFF) {
        case P_PUMP: return ReadPump(dev);
        case P_COMP: return Query(dev, P_COMP, kCompQuery, ParseSwitch, 1, nullptr, nullptr);
        case P_FLOW: return Query(dev, P_FLOW, kFlowQuery, ParseFlow, 1, nullptr, nullptr);
        case P_LOW: return Query(dev, P_LOW, kLowQuery, ParseTenths, 1, nullptr, nullptr);
        case P_HIGH: return Query(dev, P_HIGH, kHighQuery, ParseTenths, 1, nullptr, nullptr);
        case P_PURGE: return Query(dev, P_PURGE, kPurgeQuery, ParseSwitch, 1, nullptr, nullptr);
        case P_CONTROL: return ReadControl(dev);
        case P_PRESSURE: return ZANTO_GetSignal(dev, 1, 0, nullptr, nullptr, nullptr);
        default: return 1;
    }
}

// missing: the result of a write without a command, table or context.
int WriteWith(DeviceContext* dev, int index, const ParamValue* value, int missing) {
    if (!DRV_HasParams(dev) || !value) return missing;
    // Type, Purge and the readings have no set command and take the missing result; purge mode is
    // switched through Action instead.
    switch (index & 0xFFFF) {
        case P_PUMP: return RunStop(dev, value->u);
        case P_COMP: return DOL_Command(dev, value->u ? kCompOn : kCompOff);
        case P_FLOW: return WriteFlow(dev, value->d);
        case P_LOW: return WritePressLimit(dev, 0, value->d);
        case P_HIGH: return WritePressLimit(dev, 1, value->d);
        default: return missing;
    }
}

// An operation pointer cannot carry the missing argument, so there is one function for each result
// and ZANTO_CreateVariant picks between them.
int Write(DeviceContext* dev, int index, const ParamValue* value) { return WriteWith(dev, index, value, 0); }
int WriteOrOne(DeviceContext* dev, int index, const ParamValue* value) { return WriteWith(dev, index, value, 1); }

// The mask makes the index non-negative, so one upper bound is enough. An unknown action sends
// nothing and returns 0.
int Action(DeviceContext* dev, int index) {
    if (!dev || !dev->actionCount || !dev->actions) return 0;
    const int i = index & 0xFFFF;
    return i < kActionCount ? DOL_Command(dev, kActions[i]) : 0;
}

// A resume of 0 pauses and 1 continues; other values do nothing. The state is noted before the
// stop, from the P_PUMP record and not from a new query, so a pump that was off when paused is not
// started on resume.
int Pause(DeviceContext* dev, uint32_t resume) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    if (resume == 0) {
        DRV_PutWord(&dev->params[P_T_PAUSE], U(dev, P_PUMP));
        return RunStop(dev, 0);
    }
    if (resume == 1) return U(dev, P_T_PAUSE) ? RunStop(dev, 1) : 0;
    return 0;
}

int CriticalStop(DeviceContext* dev, uint32_t) { return RunStop(dev, 0); }

// One decimal matches the tenths in which the limits are sent and read. Unlike Set flow, the
// limits have the program flag cleared.
constexpr uint32_t kLimitFlags = (DRV_SETTING & ~DPF_PROGRAM) | DPF_HASMIN | DPF_HASMAX | DPF_MAKEDECIMALS(1);
constexpr uint32_t kStartKey = DPF_ADJUSTABLE;
// The rows stand in the order of the P_ indexes. The maxima of the flow and the limits are those
// of Type 0, and Validate replaces them by the configured model's. The Type list and the high
// limit's minimum depend on the variant and are filled in by ZANTO_CreateVariant.
const DRV_ParamRow kParams[P_COUNT] = {
    {.name = L"Type", .flags = DPF_ADJUSTABLE, .type = DVT_UINT, .guit = DPK_LIST},
    {.name = L"Pump", .flags = DPF_PROGRAM | DPF_INITREAD, .type = DVT_BOOL, .guit = DPK_SWITCH, .style = 1},
    {.name = L"Compensation", .flags = DRV_SETTING & ~DPF_PROGRAM, .type = DVT_BOOL, .guit = DPK_LIST, .value = 1},
    {.name = L"Set flow", .quantity = L"flow", .unit = L"ml/min",
     .flags = DRV_SETTING | DPF_HASMIN | DPF_HASMAX | DRV_PF_SPARE20 | DPF_MAKEDECIMALS(2), .type = DVT_DOUBLE,
     .value = 1.0, .min = 0.0, .max = 10.0},
    {.name = L"Low press. limit", .quantity = L"pressure", .unit = L"MPa", .flags = kLimitFlags, .type = DVT_DOUBLE,
     .value = 0.0, .min = 0.0, .max = 39.9},
    {.name = L"High press. limit", .quantity = L"pressure", .unit = L"MPa", .flags = kLimitFlags, .type = DVT_DOUBLE,
     .value = 40.0, .min = 0.1, .max = 40.0},
    {.name = L"Status", .flags = DRV_READING | DRV_PF_SPARE4, .type = DVT_UINT, .guit = DPK_READOUT},
    {.name = L"Purge", .type = DVT_BOOL, .guit = DPK_READOUT, .style = 1},
    {.name = L"Control", .flags = DRV_READING, .type = DVT_UINT, .guit = DPK_READOUT},
    {.name = L"Pressure", .quantity = L"pressure", .unit = L"MPa",
     .flags = DPF_SIGNAL | DPF_INITREAD | DPF_MAKEDECIMALS(1), .type = DVT_DOUBLE, .style = 1},
    {.name = L"i_ctrl", .type = DVT_UINT},
    {.name = L"i_remote", .flags = kStartKey, .type = DVT_BOOL, .value = 1},
    {.name = L"i_pump", .flags = kStartKey, .type = DVT_BOOL},
    {.name = L"d_pump", .flags = kStartKey, .type = DVT_BOOL},
    {.name = L"d_back", .flags = kStartKey, .type = DVT_BOOL, .value = 1},
    {.name = L"t_pause", .type = DVT_BOOL},
};

const ZantoVariant kZanto = {L"ZANTO", "$ZANTO", kTypeTexts, kTypes, 5, kSearch, 5, 0.1, 0};

const ZantoVariant& VariantOf(const DeviceContext* dev) { return DRV_Variant(dev, kZanto); }

}  // namespace

// There is one signal, so the signal number and the queue are ignored. Any mode but 1 is passed on
// as 0. As the reply goes through ParsePressure, a measurement also updates Status.
int ZANTO_GetSignal(DeviceContext* dev, int mode, uint32_t, double* value, double* time, DataQueue**) {
    return Query(dev, P_PRESSURE, kPressureQuery, ParsePressure, mode == 1 ? 1 : 0, value, time);
}

// The result is 1 on success, 0 when the identification fails, and an error code for a null
// context.
int ZANTO_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    const ZantoVariant& v = VariantOf(dev);
    if (!DOL_Identify(dev, kIdent, v.identPrefix, v.model, model, second, firmware, serial)) return 0;
    // The Type is taken over only when the caller did not ask for the second text. The code is
    // searched in the last received text, so no other exchange may come between the identification
    // and this line.
    if (!second && DRV_HasParams(dev)) U(dev, P_TYPE) = TypeFromReply(v, dev->link.rxText);
    return 1;
}

int ZANTO_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

int ZANTO_Create(DeviceContext* dev, int) { return ZANTO_CreateVariant(dev, ZANTO_Info, kZanto); }

// The records must exist before the variant's own values go in, so the table is built first.
// Running out of memory in either build step ends the creation with an error.
int ZANTO_CreateVariant(DeviceContext* dev, DriverInfoFn info, const ZantoVariant& variant) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_SetVariant(dev, &variant);
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_PUMP, 0xFF0000, 100, 100, 500);
    if (DRV_BuildParams(dev, kParams, P_COUNT)) return ERROR_OUTOFMEMORY;
    dev->ops.OpInfo = info;
    dev->params[P_TYPE].guid = variant.typeTexts;
    dev->params[P_HIGH].min.d = variant.highMin;
    if (DRV_BuildActions(dev, kActionNames, kActionCount)) return ERROR_OUTOFMEMORY;
    DOL_SetPumpOps(dev, {{info, ZANTO_Identify, Validate, Init, Deinit, Action, Read,
                          variant.writeMissing ? WriteOrOne : Write},
                         CriticalStop, Pause, ZANTO_GetSignal});
#if VELTAR_DRIVER_PAGES
    dev->ops.OpParamPage = ZANTO_ParamPageProc;
    dev->ops.OpStartStopPage = ZANTO_StartStopPageProc;
    dev->ops.OpPanel = ZANTO_PanelProc;
#endif
    return 0;
}

// ---- Pages and on-line panel -------------------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

// The Type chosen in the list (none: Type 0) limits the flow and both
// pressure limits to its row before any validation.
void ApplyTypeRanges(HWND page, DeviceContext* dev, int selection) {
    const ZantoVariant& v = VariantOf(dev);
    // The list gives a negative selection when nothing is chosen; it is tested before the cast,
    // which would turn it into a huge number.
    const uint32_t type = selection >= 0 && static_cast<uint32_t>(selection) < v.rowCount ? selection : 0;
    const ZantoTypeRow& row = v.rows[type];
    const struct {
        int record;
        double maximum;
        int decimals;
    } edits[] = {{P_FLOW, row.flowMax, row.flowDecimals}, {P_LOW, row.lowMax, 1}, {P_HIGH, row.highMax, 1}};
    // The parameter index is also the id of the edit control, so one number finds both. The flow
    // shows the model's decimals, the pressures one.
    for (const auto& e : edits) {
        ParamValue minimum{}, maximum{};
        minimum.d = 0;
        maximum.d = e.maximum;
        DUI_SetupNumberEditEx(GetDlgItem(page, e.record), &dev->params[e.record], &minimum, &maximum, &e.decimals);
    }
}

const int kPageRows[] = {P_TYPE, P_COMP, P_FLOW, P_LOW, P_HIGH};
const DollarModelRange kTypeRange = {P_TYPE, P_FLOW, 0, 0, 0, ApplyTypeRanges};
DRV_PageSlot g_paramPage;

const DollarBox kPageBoxes[] = {
    {11, L"Set remote control", 18, 33, 150, 20, P_I_REMOTE},
    {12, L"Pump on", 18, 55, 150, 20, P_I_PUMP},
    {13, L"Pump off", 272, 33, 150, 20, P_D_PUMP},
    {14, L"Return control", 272, 55, 150, 20, P_D_BACK},
};
// These boxes go with box 11, remote control: Init skips i_pump without it, and Deinit does its
// steps only under remote control.
const int kPageFollowers[] = {12, 13, 14};
const DollarStartStopLayout kPage = {kPageBoxes, 4, 76, 76, 0, 0, 0, 0, 11, kPageFollowers, 3, 0};
DRV_PageSlot g_startStopPage;

const DollarPanelGroup kPanelGroups[] = {
    {L"Adjustable parameters", 0, 5},
    {L"Status parameters", DUI_PANEL_RIGHT | 0, 3},
    {L"Measure parameters", DUI_PANEL_RIGHT | 5, 1},
};
const DollarPanelControl kPanelControls[] = {
    {P_PUMP, 0},  {P_COMP, 1},  {P_FLOW, 2},  {P_LOW, 3},  {P_HIGH, 4}, {P_PURGE, DUI_PANEL_RIGHT | 0},
    {P_CONTROL, DUI_PANEL_RIGHT | 1}, {P_STATUS, DUI_PANEL_RIGHT | 2}, {P_PRESSURE, DUI_PANEL_RIGHT | 5},
};
// Tick 2 is the pressure's (below); the pressure is measured most of the time.
constexpr int kPressureTick = 2;
// Position 2 holds -1 because Tick handles that tick itself. The length of 18 is repeated in
// kPanel and in Tick's remainder, so a longer table needs all three changed.
const int kPoll[] = {P_STATUS, -1, -1, -1, P_PUMP, -1, P_COMP, -1, P_FLOW, -1, P_LOW, -1, P_HIGH, -1, P_PURGE, -1,
                     P_CONTROL, -1};
// Indexed by the Status values that ParsePressure stores: 0 for a proper number, then the three
// limit words in their order.
const wchar_t* const kStatusTexts[] = {L"No error", L"Low press. limit", L"High press. limit", L"Purge press. limit"};
const wchar_t* const kControlTexts[] = {L"Keyboard", L"RS232", L"External"};
const DollarPanelText kPanelTexts[] = {{P_STATUS, kStatusTexts, 4}, {P_CONTROL, kControlTexts, 3}};

// Declared ahead because kPanel points to Tick and Tick passes kPanel on.
void Tick(HWND panel, DeviceContext* dev, WPARAM timer);
const DollarPanelLayout kPanel = {kPanelGroups, 3, kPanelControls, 9, 7, kPoll, 18, -1, kPanelTexts, 2, Read, Tick};

// Unlike the family's detectors, the measured pressure is refreshed once a
// cycle, and read there only while nobody measures it.
void Tick(HWND panel, DeviceContext* dev, WPARAM) {
    if (static_cast<uint32_t>(dev->panelTicks) % 18 == kPressureTick) {
        DOL_PanelRefreshOrRead(panel, dev, P_PRESSURE, 0, Read);
        // This path returns before DOL_PanelTick, so the count is advanced here; otherwise the
        // next tick would land on the pressure again and the rest of the table would never have
        // its turn.
        dev->panelTicks = dev->panelTicks + 1;
        return;
    }
    DOL_PanelTick(panel, dev, kPanel);
}

}  // namespace

INT_PTR ZANTO_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    return DOL_ParamPage(page, message, wParam, lParam, g_paramPage, kPageRows, 5, &kTypeRange);
}

INT_PTR ZANTO_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    return DOL_StartStopPage(page, message, wParam, lParam, g_startStopPage, kPage);
}

INT_PTR ZANTO_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    return DOL_Panel(panel, message, wParam, lParam, kPanel);
}

#endif
