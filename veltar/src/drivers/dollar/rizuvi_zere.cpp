// The RIZUVI_ZERE column-wash pump, built for another firm, on the "#" line
// of the SOLKA pump: two models told apart by the hardware field, the larger
// with pressure limits and a pressure signal, and a pump state chosen for
// initiation and deinitiation without waiting for the motor.
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <initializer_list>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "drivers/common/drv_describe.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/dollar/hash_line.h"
#include "foundation/translate.h"
#include "platform/core/winerror.h"

#if VELTAR_DRIVER_PAGES
#include "devices/device_jobs.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/dollar/ui/hash_pump_windows.h"
#include "platform/gui/winuser_ctl.h"
#endif

namespace {

// Turns the framework's calls into "#" line commands and keeps the results in one table of
// parameter records, reached by these indexes. COLWASH_Create builds the records and actions and
// hangs the routines on the device; Validate fits the pressure signal to the chosen Model, and
// Init checks the hardware against that Model before it sends a pump command. Read and Write map
// an index to its command, with values scaled to whole steps. The indexes are also the rows of
// kParams, the panel's control ids and its first seven poll ticks, so a change of order touches
// all of these.
enum {
    P_PUMP = 0,
    P_FLOW,
    P_LOW,
    P_HIGH,
    P_PRESSURE,
    P_ACTUAL,
    P_STATUS,
    P_ERROR,
    P_MODEL,
    P_INITIAL,
    P_FINAL,
    P_T_PAUSE,
    P_COUNT
};
// The values are positions in kModelTexts, and LimitFlow compares a list selection with them
// directly, so the two orders must stay the same.
enum { MODEL_10 = 0, MODEL_10P = 1 };
// Positions in kStateTexts, stored as they are in the Initial and Final pump state records.
enum { STATE_KEEP = 0, STATE_RUN = 1, STATE_STOP = 2 };
constexpr int kActionCount = 3;
// One count on the line is 0.01 ml/min: the record's maximum of 10.0 is sent as 1000, which just
// fills the four digits of kFlowSet.
constexpr double kFlowStep = 0.01;
// One count is 0.1 MPa, so the highest limit of 40.0 is sent as 400.
constexpr double kPressureStep = 0.1;

// The NUL between the texts is written with three octal digits because digits follow it: a short
// "\0" before "10P" would be read as the single character "\010" and join the two entries. The
// last "\0" and the literal's own terminator together make the double NUL at the end.
const wchar_t kModelTexts[] = L"10\00010P\0";
const wchar_t kStateTexts[] = L"Don't change\0Run\0Stop\0";

// The command table.
const char kFlowQuery[] = "#FLr\n";
const char kFlowSet[] = "#FLw%04.0f\n";
const char kLowQuery[] = "#PLr\n";
const char kHighQuery[] = "#PHr\n";
// The %c takes H or L: a low limit of 12.5 MPa becomes "#PLw125" and a newline. The width is a
// minimum, so the format by itself doesn't hold a value to three digits.
const char kLimitSet[] = "#P%cw%03.0f\n";
const char kPressureQuery[] = "#PAr\n";
const char kActualQuery[] = "#AFr\n";
const char kStatusQuery[] = "#STr\n";
// Action picks a command by the same index under which kActionNames shows its name, so both arrays
// must be changed together.
const char* const kActions[kActionCount] = {"#CEw\n", "#PGwT\n", "#PGwF\n"};
const wchar_t* const kActionNames[kActionCount] = {L"Clear errors", L"Set purge mode", L"Stop purge mode"};

// Gives the integer view of a record for reading or writing. It checks neither the device nor its
// table, so callers go through DRV_HasParams first, and it suits the integer records, not the
// DVT_DOUBLE ones.
uint32_t& U(DeviceContext* dev, int index) { return dev->params[index].val.u; }
const wchar_t* Text(const wchar_t* english) { return DRV_Text(english); }

// The step turns the counts of a reply back into the record's unit and must match the one used for
// setting. No value or time is handed back here; the pressure, which a signal caller may want with
// both, goes through COLWASH_QueryPressure.
int Query(DeviceContext* dev, int index, const char* command, HashKind kind, double step) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return HSH_TimedQuery(dev, index, command, kind, step, 1, nullptr, nullptr);
}

// A flow of 1.25 ml/min gives 1.25 / 0.01 = 125 and is sent as "#FLw0125". The format rounds to a
// whole number, which also absorbs the small error of the binary division. The range is not
// checked here.
int SetFlow(DeviceContext* dev, double flow) {
    char command[64];
    std::snprintf(command, sizeof command, kFlowSet, flow / kFlowStep);
    return HSH_Set(dev, P_FLOW, command, HASHK_DECIMAL, kFlowStep);
}

// The one flag chooses both the letter in the command and the record that goes with it, so the two
// can't drift apart.
int SetLimit(DeviceContext* dev, int high, double limit) {
    char command[64];
    std::snprintf(command, sizeof command, kLimitSet, high ? 'H' : 'L', limit / kPressureStep);
    return HSH_Set(dev, high ? P_HIGH : P_LOW, command, HASHK_DECIMAL, kPressureStep);
}

// The pressure becomes a measured signal of the larger model. The framework
// builds the signal records once, from the flags at creation, when Pressure
// is not yet a signal: the first switch to 10P builds them again.
void FollowModel(DeviceContext* dev) {
    ParamRecord& pressure = dev->params[P_PRESSURE];
    if (U(dev, P_MODEL) != MODEL_10P) {
        // On the model 10 the signal record is disabled but left in the list, so a later change
        // back to 10P finds it and need not build the list again.
        pressure.flags &= ~DPF_SIGNAL;
        dev->ops.OpGetSignal = nullptr;
        for (uint32_t s = 0; dev->signals && s < dev->signalCount; ++s)
            if (dev->signals[s].pidx == P_PRESSURE) dev->signals[s].disabled = 1;
        return;
    }
    // The flag has to be set before DEV_BuildSignals below, which goes by the flags when it makes
    // the signal records.
    pressure.flags |= DPF_SIGNAL;
    dev->ops.OpGetSignal = COLWASH_QueryPressure;
    for (uint32_t s = 0; dev->signals && s < dev->signalCount; ++s) {
        if (dev->signals[s].pidx == P_PRESSURE) {
            dev->signals[s].disabled = 0;
            return;
        }
    }
    // Reached when there is no signal list yet or when none of its records belongs to Pressure.
    DEV_BuildSignals(dev);
}

// The model comes first, so the signal follows a changed Model as soon as the settings are
// validated. Each value is then clamped by its own record. The result is 1 in either case, also
// without a table.
int Validate(DeviceContext* dev, int) {
    if (!DRV_HasParams(dev)) return 1;
    FollowModel(dev);
    DEV_ClampParam(&dev->params[P_FLOW]);
    DEV_ClampParam(&dev->params[P_LOW]);
    DEV_ClampParam(&dev->params[P_HIGH]);
    return 1;
}

// "Run" or "Stop" as chosen; 0 and nothing sent for "Don't change".
int SetState(DeviceContext* dev, uint32_t state) {
    // A number outside the list counts as "Don't change" as well.
    if (state != STATE_RUN && state != STATE_STOP) return 0;
    return HSH_SetPump(dev, P_PUMP, state == STATE_RUN);
}

int Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, Text(L"Identify device"), progress);
    // COLWASH_Identify overwrites the Model record when it is called without a model buffer. The
    // user's choice is kept here and put back before any check can return, so a failed initiation
    // leaves the setting as it was. With 10 configured and a 10P found, the record still says 10
    // afterwards.
    const uint32_t configured = U(dev, P_MODEL);
    const int known = COLWASH_Identify(dev, nullptr, nullptr, nullptr, nullptr);
    const uint32_t found = U(dev, P_MODEL);
    U(dev, P_MODEL) = configured;
    if (known != 1) return ERROR_FILE_INVALID;
    // A pump configured as 10 runs on either hardware.
    if (configured == MODEL_10P && found != MODEL_10P) return ERROR_INVALID_PARAMETER;
    const uint32_t initial = U(dev, P_INITIAL);
    if (initial == STATE_RUN || initial == STATE_STOP) {
        DEV_SetProgress(50, Text(L"Setting pump"), progress);
        const int r = SetState(dev, initial);
        // Results above 1 are passed on as errors. A result of 1 ends initiation with success but
        // without the last progress step, while 0 goes on to "Done".
        if (r > 1) return r;
        if (r == 1) return 0;
    }
    DEV_SetProgress(100, Text(L"Done"), progress);
    return 0;
}

int Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, Text(L"Deinitiation"), progress);
    // With "Don't change" SetState gives 0 and sends nothing, so the pump is left as it is and
    // deinitiation still succeeds.
    const int r = SetState(dev, U(dev, P_FINAL));
    if (r > 1) return r;
    DEV_SetProgress(100, Text(L"Done"), progress);
    return 0;
}

int Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    switch (index) {
        case P_PUMP: return HSH_QueryPump(dev, P_PUMP);
        case P_FLOW: return Query(dev, P_FLOW, kFlowQuery, HASHK_DECIMAL, kFlowStep);
        case P_LOW: return Query(dev, P_LOW, kLowQuery, HASHK_DECIMAL, kPressureStep);
        case P_HIGH: return Query(dev, P_HIGH, kHighQuery, HASHK_DECIMAL, kPressureStep);
        // Uses the signal's own routine with mode 1, so a read and a measurement share one command
        // and one scale.
        case P_PRESSURE: return COLWASH_QueryPressure(dev, 1, 0, nullptr, nullptr, nullptr);
        case P_ACTUAL: return Query(dev, P_ACTUAL, kActualQuery, HASHK_DECIMAL, kFlowStep);
        case P_STATUS: return Query(dev, P_STATUS, kStatusQuery, HASHK_HEX, 1);
        // Error, the model and the pump state choices have no query: they give 1 and nothing is
        // sent.
        default: return 1;
    }
}

int Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!DRV_HasParams(dev) || !value) return 1;
    switch (index) {
        // Only the low 16 bits decide: 0x10000 is passed on as 0.
        case P_PUMP: return HSH_SetPump(dev, P_PUMP, value->u & 0xFFFF);
        case P_FLOW: return SetFlow(dev, value->d);
        case P_LOW: return SetLimit(dev, 0, value->d);
        case P_HIGH: return SetLimit(dev, 1, value->d);
        default: return 1;
    }
}

int Action(DeviceContext* dev, int index) {
    if (!dev || !dev->actionCount || !dev->actions) return 0;
    // An index outside the table sends nothing and gives 0, the same as a device without actions.
    return index >= 0 && index < kActionCount ? HSH_Command(dev, kActions[index]) : 0;
}

int Pause(DeviceContext* dev, uint32_t resume) { return HSH_Pause(dev, P_PUMP, P_T_PAUSE, resume); }

// Stops the pump whatever the Final pump state says, and returns the result of that command.
int CriticalStop(DeviceContext* dev, uint32_t) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    return HSH_SetPump(dev, P_PUMP, 0);
}

// The rows are matched to the indexes by position alone. Since the array's size is fixed by
// P_COUNT, a forgotten row would compile and leave an empty record at the end, with the rows
// behind the gap shifted. The low limit's maximum lies one pressure step below the high one's:
// 39.9 against 40.0.
const DRV_ParamRow kParams[P_COUNT] = {
    {.name = L"Pump", .flags = DPF_PROGRAM | DPF_INITREAD, .type = DVT_BOOL, .guit = DPK_SWITCH, .style = 1},
    {.name = L"Set flow", .quantity = L"flow", .unit = L"ml/min",
     .flags = DRV_SETTING | DRV_PF_SPARE20 | DPF_HASMIN | DPF_HASMAX | DPF_MAKEDECIMALS(2), .type = DVT_DOUBLE,
     .value = 1.0, .max = 10.0},
    {.name = L"Low press. limit", .quantity = L"pressure", .unit = L"MPa",
     .flags = DRV_SETTING | DRV_PF_SPARE20 | DPF_HASMIN | DPF_HASMAX | DPF_MAKEDECIMALS(1), .type = DVT_DOUBLE,
     .max = 39.9},
    {.name = L"High press. limit", .quantity = L"pressure", .unit = L"MPa",
     .flags = DRV_SETTING | DRV_PF_SPARE20 | DPF_HASMIN | DPF_HASMAX | DPF_MAKEDECIMALS(1), .type = DVT_DOUBLE,
     .value = 40.0, .max = 40.0},
    {.name = L"Pressure", .quantity = L"pressure", .unit = L"MPa", .flags = DRV_READING | DPF_MAKEDECIMALS(1),
     .type = DVT_DOUBLE, .style = 1},
    {.name = L"Actual flow", .quantity = L"flow", .unit = L"ml/min", .flags = DRV_READING | DPF_MAKEDECIMALS(2),
     .type = DVT_DOUBLE},
    {.name = L"Status", .flags = DRV_READING, .type = DVT_UINT, .guit = DPK_READOUT, .style = 1},
    {.name = L"Error", .type = DVT_UINT},
    {.name = L"Model", .flags = DPF_ADJUSTABLE, .type = DVT_UINT, .guit = DPK_LIST, .texts = kModelTexts},
    {.name = L"Initial pump state", .flags = DPF_ADJUSTABLE, .type = DVT_UINT, .guit = DPK_LIST,
     .texts = kStateTexts},
    {.name = L"Final pump state", .flags = DPF_ADJUSTABLE, .type = DVT_UINT, .guit = DPK_LIST, .texts = kStateTexts},
    {.name = L"t_pause", .type = DVT_BOOL},
};

}  // namespace

// Serves both Read and, on the 10P, the framework's signal call. Any mode other than 1 is passed
// on as 0. The model is not checked here; FollowModel and the panel's timer see to that.
int COLWASH_QueryPressure(DeviceContext* dev, int mode, uint32_t, double* value, double* time, DataQueue**) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return HSH_TimedQuery(dev, P_PRESSURE, kPressureQuery, HASHK_DECIMAL, kPressureStep, mode == 1 ? 1 : 0,
                              value, time);
}

// Gives 1 for a recognised pump and 0 for no match, but an error code for a null device, so a
// caller must compare with 1 and not just test for nonzero.
int COLWASH_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!HSH_Identify(dev, "DNrRIZUVIZERE", true, model, second, firmware, serial)) return 0;
    // A caller that passes a model buffer wants the texts, and its Model record is left alone.
    if (!model && DRV_HasParams(dev)) {
        const wchar_t* hardware = DEV_GetModelVariant(dev);
        // The number at the start of the hardware text decides: "2" gives 10P, "1" gives 10. A
        // missing text, or one without leading digits, counts as 0 and so as 10.
        U(dev, P_MODEL) = hardware && std::wcstol(hardware, nullptr, 10) >= 2 ? MODEL_10P : MODEL_10;
    }
    return 1;
}

int COLWASH_Info(DeviceContext*, DeviceInfo* out) {
    static constexpr DeviceInfo kInfo = {.id = L"RIZUVI_ZERE", .version = L"2.5",
                                         .title = L"Analytical Column Wash Pump", .description = L"",
                                         .maker = L"Corvane", .typeMask = DEVT_PUMP,
                                         .category = DEV_CATEGORY_INTERNAL};
    return DRV_FillInfo(out, kInfo);
}

int COLWASH_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    HSH_SetLink(dev, false);
    DRV_SetDevice(dev, DEVT_PUMP, 0x0000FF, 200, 500, 500);
    if (DRV_BuildParams(dev, kParams, P_COUNT)) return ERROR_OUTOFMEMORY;
    if (DRV_BuildActions(dev, kActionNames, kActionCount)) return ERROR_OUTOFMEMORY;
    // The pressure signal's routine is assigned by FollowModel, since it depends on the Model
    // record.
    DOL_SetPumpOps(dev, {{COLWASH_Info, COLWASH_Identify, Validate, Init, Deinit, Action, Read, Write},
                         CriticalStop, Pause, nullptr});
#if VELTAR_DRIVER_PAGES
    dev->ops.OpParamPage = COLWASH_ParamPageProc;
    dev->ops.OpStartStopPage = COLWASH_StartStopPageProc;
    dev->ops.OpPanel = COLWASH_PanelProc;
#endif
    return 0;
}

// ---- Settings pages and on-line panel ---------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

const wchar_t* const kStates[9] = {L"Idle",  L"Purge ready", L"Normal run", L"Purge run", L"Error",
                                   L"Limit error", L"User cal.", L"Init motor", L"Factory cal."};
// Covers the records from Pump (0) to Status (6). A further polled record has to stand before
// Error in the enum, with this count raised to match.
constexpr int kPollTicks = 7;
const int kMeasured[] = {P_ACTUAL, P_PRESSURE};

// Reads the record without a check, so the panel asks DRV_HasParams first.
bool Is10P(const DeviceContext* dev) { return dev->params[P_MODEL].val.u == MODEL_10P; }

// Only the edit is held below 10 ml/min on the 10P (the record keeps its
// maximum), and only the 10P has limits.
void LimitFlow(HWND page, DeviceContext* dev, long selection) {
    // Goes by the selection handed in, not by the stored Model, so the fields can follow a choice
    // that the record doesn't hold yet.
    const bool big = selection == MODEL_10P;
    HASH_LimitFlowEdit(page, dev, P_FLOW, 0.0, big ? 9.99 : 10.0, 2);
    EnableWindow(GetDlgItem(page, P_LOW), big);
    EnableWindow(GetDlgItem(page, P_HIGH), big);
}
const int kPageRecords[] = {P_FLOW, P_LOW, P_HIGH};
const HashPumpPage kPage = {P_MODEL, kPageRecords, 3, LimitFlow};

}  // namespace

INT_PTR COLWASH_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    // One page of its kind is open at a time.
    static DRV_PageSlot s_slot;
    return HASH_ParamPageProc(page, message, wParam, lParam, s_slot, kPage);
}

INT_PTR COLWASH_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    static DRV_PageSlot s_slot;
    return HASH_StartStopPageProc(page, message, wParam, lParam, s_slot, P_INITIAL, P_FINAL, 0, nullptr, nullptr);
}

INT_PTR COLWASH_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    // At WM_INITDIALOG the device comes with lParam instead, and the case below replaces this
    // value.
    DeviceContext* dev = HASH_WindowDevice(panel);
    switch (message) {
        case WM_INITDIALOG:
            dev = HASH_KeepWindowDevice(panel, lParam);
            if (DRV_HasParams(dev)) {
                DUI_CreatePanelGroup(panel, 0, Text(L"Adjustable parameters"), 0, 4);
                // The record index is also the control's id. The timer's reads and the disabling
                // under DUIM_SETUPLEVEL find the controls by it.
                for (int i : {P_PUMP, P_FLOW, P_LOW, P_HIGH}) DUI_CreatePanelControl(panel, i, dev, i);
                DUI_CreateOperationBox(panel, dev, 6);
                HASH_CreatePumpReadouts(panel, dev, P_STATUS, kMeasured, 2);
            }
            break;
        case WM_TIMER: {
            if ((wParam != 1 && wParam != 2) || !DRV_HasParams(dev)) break;
            // Ticks 0 to 6 read Pump, Set flow, the limits, Pressure, Actual
            // flow and Status; the smaller model has no limits or pressure.
            const int n = dev->panelTicks;
            // A tick that is left out still counts, so on the 10 ticks 2 to 4 pass silently and
            // the round keeps its length of seven.
            if (!(n >= P_LOW && n <= P_PRESSURE && !Is10P(dev)))
                DEV_PostRead(dev, dev->ops.OpRead, n, panel, DUIM_UPDATECONTROL);
            dev->panelTicks = (n + 1) % kPollTicks;
            return TRUE;
        }
        case DUIM_SETUPLEVEL:
            // The general handling runs first, so that whatever it enables, the three fields the
            // 10 lacks end up disabled.
            DUI_PanelProc(panel, message, wParam, lParam, dev);
            if (DRV_HasParams(dev) && !Is10P(dev))
                for (int i : {P_LOW, P_HIGH, P_PRESSURE}) EnableWindow(GetDlgItem(panel, i), FALSE);
            return TRUE;
        default: break;
    }
    return HASH_PumpPanelProc(panel, message, wParam, lParam, dev, P_STATUS, kStates, 143);
}

#endif
