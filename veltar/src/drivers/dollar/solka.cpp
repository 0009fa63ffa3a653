// The SOLKA preparative pump on the "#" line: four models that differ in
// flow range and step, a motor that is switched on again and again until it
// reports running, and a pause that remembers whether it ran.
#include <cstdio>
#include <cstring>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_clock.h"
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

// The values double as record numbers and, on the panel, as control ids. The explicit 8 leaves 5
// to 7 without a table row, so P_COUNT is 11 while SOLKA_Create fills 0 to 4 from kParams and 8 to
// 10 from kKeys. The order here must stay that of the rows there.
enum {
    P_MODEL = 0,
    P_PUMP,
    P_FLOW,
    P_ACTUAL,
    P_STATUS,
    P_I_PUMP = 8,
    P_D_PUMP,
    P_T_PAUSE,
    P_COUNT
};
constexpr int kActionCount = 4;
constexpr double kSwitchWaitMs = 10000;

// The stored Model is an entry's position in this list, so the order must be that of kModels. The
// last written zero and the literal's own terminator together form the empty entry that ends the
// list.
const wchar_t kModelTexts[] = L"SOLKA 50\0SOLKA 100\0SOLKA 250\0SOLKA 300\0";

// One model's limits. The step is also the unit of the flow on the line: the pump is told a count
// of steps, not ml/min.
struct ModelRow {
    const char* ident;
    double step, flowMin, flowMax;
    int decimals;
};
const ModelRow kModels[] = {
    {"SOLKA50", 0.01, 0.05, 50.0, 2},
    {"SOLKA100", 0.1, 0.1, 100.0, 1},
    {"SOLKA250", 0.1, 0.1, 250.0, 1},
    {"SOLKA300", 0.1, 0.1, 300.0, 1},
};

// The command table.
const char kFlowQuery[] = "#FLr\n";
// The flow in whole steps, rounded by the format and padded to four digits. Four are enough for
// each model: 50.0 at step 0.01 is 5000, and 300.0 at step 0.1 is 3000.
const char kFlowSet[] = "#FLw%04.0f\n";
const char kActualQuery[] = "#AFr\n";
const char kStatusQuery[] = "#STr\n";
const char kClearErrors[] = "#CEw\n";
const char kPurgeOn[] = "#PGwT\n";
const char kPurgeOff[] = "#PGwF\n";
const char kSignal[] = "#SGw%c\n";
const wchar_t* const kActionNames[kActionCount] = {L"Clear errors", L"Set purge mode", L"Stop purge mode",
                                                   L"Make a beep"};

uint32_t Model(const DeviceContext* dev) { return dev->params[P_MODEL].val.u; }
// A stored Model past the table takes the last row instead of reading beyond the array.
const ModelRow& Limits(const DeviceContext* dev) { return kModels[Model(dev) > 3 ? 3 : Model(dev)]; }
// Above the table the limits of the last model, but the finer step.
double Step(const DeviceContext* dev) { return Model(dev) > 3 ? 0.01 : kModels[Model(dev)].step; }
uint32_t& U(DeviceContext* dev, int index) { return dev->params[index].val.u; }
const wchar_t* Text(const wchar_t* english) { return DRV_Text(english); }

// Decimal replies are scaled by the model's step and other kinds by 1, so a flow reads correctly
// only while Model matches the connected pump.
int Query(DeviceContext* dev, int index, const char* command, HashKind kind, int mode, double* value,
          double* time) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return HSH_TimedQuery(dev, index, command, kind, kind == HASHK_DECIMAL ? Step(dev) : 1, mode, value, time);
}

// Converts ml/min into steps of the current model: 5.0 becomes "#FLw0500" at step 0.01 and
// "#FLw0050" at step 0.1. The range is not checked here; the limits that Validate sets belong to
// the record.
int SetFlow(DeviceContext* dev, double flow) {
    char command[64];
    std::snprintf(command, sizeof command, kFlowSet, flow / Step(dev));
    return HSH_Set(dev, P_FLOW, command, HASHK_DECIMAL, Step(dev));
}

// The purge reply must be the command's own state word, not the other one.
int SetPurge(DeviceContext* dev, bool on) {
    const char* command = on ? kPurgeOn : kPurgeOff;
    const int r = DOL_Exchange(dev, command);
    if (r) return r;
    // A classification of 1 is passed on unchanged; whatever else it yields, the text itself is
    // compared below.
    const int c = HSH_Classify(dev->link.rxText, command, nullptr);
    if (c == 1) return 1;
    // Skips the command's "#" and compares the four characters after it: switching on accepts
    // exactly "PGwT", while "PGwF" or a longer reply gives 2. Index 4 is looked at only after four
    // characters matched, so it lies within the text or on its terminator.
    return std::strncmp(dev->link.rxText, command + 1, 4) == 0 && dev->link.rxText[4] == 0 ? 0 : 2;
}

int SetSignal(DeviceContext* dev, unsigned n) {
    char command[16];
    // The digit sent is one above n and wraps after 9: n = 1 sends "#SGw2", n = 9 sends "#SGw0".
    std::snprintf(command, sizeof command, kSignal, static_cast<char>('0' + (n + 1) % 10));
    return HSH_Command(dev, command);
}

// Finds the row whose ident equals the whole text. Both strings must end together, so a mere
// prefix does not match; an unknown text gives 0, the same as the first model.
uint32_t ModelFromText(const wchar_t* text) {
    for (uint32_t m = 0; m < 4; ++m) {
        const char* a = kModels[m].ident;
        const wchar_t* b = text;
        while (*a && static_cast<wchar_t>(*a) == *b) ++a, ++b;
        if (!*a && !*b) return m;
    }
    return 0;
}

// Works only for index -1 and returns 1 on every path. It copies the model's flow range and
// decimals into the flow record, which starts with those of the first model, so it has to run
// after Model changes.
int Validate(DeviceContext* dev, int index) {
    if (index != -1 || !DRV_HasParams(dev)) return 1;
    const ModelRow& row = Limits(dev);
    ParamRecord& flow = dev->params[P_FLOW];
    flow.min.d = row.flowMin;
    flow.max.d = row.flowMax;
    // The old decimals are cleared first; otherwise their bits would mix with the new ones.
    flow.flags = (flow.flags & ~DPF_DECIMALS) | DPF_MAKEDECIMALS(row.decimals);
    return 1;
}

// Switches the motor on or off, again and again at the poll pace, until it
// reports that state, the switch wait has passed or the user cancels;
// reports 20 + span x elapsed / wait. The last motor query's result.
int SwitchPump(DeviceContext* dev, DeviceProgress* progress, uint32_t on, int span) {
    const double limit = DRV_Ms(kSwitchWaitMs);
    const double t0 = DRV_NowMs();
    int r = 0;
    // Both sides are reduced to on or off, so any nonzero motor state counts as on. If the stored
    // state already matches, nothing is sent and the result is 0; callers therefore query the
    // motor first.
    while ((U(dev, P_PUMP) != 0) != (on != 0)) {
        // Leaving here keeps the last query's result, so 0 alone does not prove that the motor
        // reached the state.
        if (DRV_NowMs() - t0 >= limit || !DEV_ProgressGoesOn(progress)) break;
        // The result of the switch command is dropped; the query that follows decides, and a
        // failed round is simply tried again until the wait ends.
        HSH_SetPump(dev, P_PUMP, on);
        r = HSH_QueryPump(dev, P_PUMP);
        // With span 50, half the wait gives 20 + 25 = 45.
        DEV_SetProgressPercent(20 + static_cast<int>(span * (DRV_NowMs() - t0) / limit), progress);
        DRV_Sleep(DRV_Ms(DOL_POLL_MS));
    }
    return r;
}

// Accepts the pump only if it reports the configured model, then switches the motor on if i_pump
// asks for it. Only a missing device, a failed identification or a wrong model yields an error
// code.
int Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, Text(L"Identify device"), progress);
    // SOLKA_Identify overwrites Model with what the pump reports, so the user's choice is kept
    // here for the comparison and put back on both refusals.
    const uint32_t configured = Model(dev);
    // Success is 1 here, unlike the other calls in this function, where 0 means success.
    if (SOLKA_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) {
        U(dev, P_MODEL) = configured;
        return ERROR_FILE_INVALID;
    }
    // With SOLKA 250 configured (2) and a pump reporting "SOLKA100" (1), Model returns to 2 and
    // the start is refused, so flows are never scaled by a step the user did not choose.
    if (Model(dev) != configured) {
        U(dev, P_MODEL) = configured;
        return ERROR_INVALID_PARAMETER;
    }
    // Brings the stored motor state up to date; SwitchPump would skip its loop on an outdated
    // "on".
    if (HSH_QueryPump(dev, P_PUMP)) return 0;
    DEV_SetProgress(20, Text(L"Setting pump on"), progress);
    if (U(dev, P_I_PUMP) && SwitchPump(dev, progress, 1, 50)) return 0;
    DEV_SetProgress(100, Text(L"Done"), progress);
    return 0;
}

// Mirrors Init without identifying: the motor state is queried, then switched off if d_pump is
// set. The switch's result is not examined, so progress reaches 100 even after a timeout.
int Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, Text(L"Deinitiation"), progress);
    if (HSH_QueryPump(dev, P_PUMP)) return 0;
    DEV_SetProgress(20, Text(L"Setting pump off"), progress);
    if (U(dev, P_D_PUMP)) SwitchPump(dev, progress, 0, 60);
    DEV_SetProgress(100, Text(L"Done"), progress);
    return 0;
}

// Asks the pump for one record; records without a query, such as Model or the start and stop keys,
// give 1.
int Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    switch (index) {
        case P_PUMP: return HSH_QueryPump(dev, P_PUMP);
        case P_FLOW: return Query(dev, P_FLOW, kFlowQuery, HASHK_DECIMAL, 1, nullptr, nullptr);
        case P_ACTUAL: return SOLKA_GetSignal(dev, 1, 0, nullptr, nullptr, nullptr);
        case P_STATUS: return Query(dev, P_STATUS, kStatusQuery, HASHK_HEX, 1, nullptr, nullptr);
        default: return 1;
    }
}

int Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!DRV_HasParams(dev) || !value) return 1;
    switch (index) {
        // Only the low 16 bits decide, so 0x10000 would mean off.
        case P_PUMP: return HSH_SetPump(dev, P_PUMP, value->u & 0xFFFF);
        case P_FLOW: return SetFlow(dev, value->d);
        default: return 1;
    }
}

// The index is the position in kActionNames, so the two orders must agree. A device without
// actions, or an unknown index, gives 0 and sends nothing.
int Action(DeviceContext* dev, int index) {
    if (!dev || !dev->actionCount || !dev->actions) return 0;
    switch (index) {
        case 0: return HSH_Command(dev, kClearErrors);
        case 1: return SetPurge(dev, true);
        case 2: return SetPurge(dev, false);
        case 3: return SetSignal(dev, 1);
        default: return 0;
    }
}

int Pause(DeviceContext* dev, uint32_t resume) { return HSH_Pause(dev, P_PUMP, P_T_PAUSE, resume); }

// Sends a single "off" and returns at once, without the repeated switching and waiting of Deinit.
int CriticalStop(DeviceContext* dev, uint32_t) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    return HSH_SetPump(dev, P_PUMP, 0);
}

// The rows land at P_MODEL to P_STATUS by position. The flow's range and decimals are those of the
// first model until Validate replaces them.
const DRV_ParamRow kParams[] = {
    {.name = L"Model", .flags = DPF_ADJUSTABLE, .type = DVT_UINT, .guit = DPK_LIST, .texts = kModelTexts},
    {.name = L"Pump", .flags = DPF_PROGRAM | DPF_INITREAD, .type = DVT_BOOL, .guit = DPK_SWITCH, .style = 1},
    {.name = L"Set flow", .quantity = L"flow", .unit = L"ml/min",
     .flags = DRV_SETTING | DRV_PF_SPARE20 | DPF_HASMIN | DPF_HASMAX | DPF_MAKEDECIMALS(2), .type = DVT_DOUBLE,
     .value = 5.0, .min = 0.05, .max = 50.0},
    {.name = L"Actual flow", .quantity = L"flow", .unit = L"ml/min",
     .flags = DRV_READING | DPF_SIGNAL | DRV_PF_SPARE200 | DPF_SIGNALOFF | DPF_MAKEDECIMALS(2),
     .type = DVT_DOUBLE},
    {.name = L"Status", .flags = DRV_READING, .type = DVT_UINT, .guit = DPK_READOUT, .style = 1},
};
// These fill the records from P_I_PUMP on. Unlike the other two, t_pause is not adjustable: it is
// handed to HSH_Pause as working state.
const DRV_ParamRow kKeys[] = {
    {.name = L"i_pump", .flags = DPF_ADJUSTABLE, .type = DVT_BOOL},
    {.name = L"d_pump", .flags = DPF_ADJUSTABLE, .type = DVT_BOOL},
    {.name = L"t_pause", .type = DVT_BOOL},
};

}  // namespace

// Any mode but 1 is passed on as 0. The range and queue arguments are not used.
int SOLKA_GetSignal(DeviceContext* dev, int mode, uint32_t, double* value, double* time, DataQueue**) {
    return Query(dev, P_ACTUAL, kActualQuery, HASHK_DECIMAL, mode == 1 ? 1 : 0, value, time);
}

// Returns 1 on success and 0 when the pump does not identify itself. As a side effect it sets
// Model from the identified name, which Init relies on and undoes when the pump is refused.
int SOLKA_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!HSH_Identify(dev, "DNrSOLKA", false, model, second, firmware, serial)) return 0;
    if (DRV_HasParams(dev)) U(dev, P_MODEL) = ModelFromText(DEV_GetModel(dev));
    return 1;
}

int SOLKA_Info(DeviceContext*, DeviceInfo* out) {
    static constexpr DeviceInfo kInfo = {.id = L"SOLKA", .version = L"2.0", .title = L"Preparative pump",
                                         .description = L"OEM preparative pump.", .maker = DOL_MAKER,
                                         .typeMask = DEVT_PUMP};
    return DRV_FillInfo(out, kInfo);
}

int SOLKA_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    HSH_SetLink(dev, true);
    DRV_SetDevice(dev, DEVT_PUMP, 0x0000FF, 100, 500, 500);
    // The records must exist before the tables are copied in; when memory runs out, creation ends
    // before any operation is installed.
    if (!DRV_AllocParams(dev, P_COUNT)) return ERROR_OUTOFMEMORY;
    // The counts 5 and 3 are the lengths of kParams and kKeys and must grow with them.
    DRV_InitParams(dev, 0, kParams, 5);
    DRV_InitParams(dev, P_I_PUMP, kKeys, 3);
    if (DRV_BuildActions(dev, kActionNames, kActionCount)) return ERROR_OUTOFMEMORY;
    DOL_SetPumpOps(dev, {{SOLKA_Info, SOLKA_Identify, Validate, Init, Deinit, Action, Read, Write},
                         CriticalStop, Pause, SOLKA_GetSignal});
#if VELTAR_DRIVER_PAGES
    dev->ops.OpParamPage = SOLKA_ParamPageProc;
    dev->ops.OpStartStopPage = SOLKA_StartStopPageProc;
    dev->ops.OpPanel = SOLKA_PanelProc;
#endif
    return 0;
}

// ---- Settings pages and on-line panel ---------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

// Indexed by the value of the Status record.
const wchar_t* const kStates[8] = {L"Idle",  L"Purge ready", L"Normal run", L"Purge run",
                                   L"Error", L"Limit error", L"User cal.",  L"Init motor"};
// Pump, Set flow, Actual flow, Status: one read a tick.
const int kPoll[4] = {P_PUMP, P_FLOW, P_ACTUAL, P_STATUS};
const int kMeasured[] = {P_ACTUAL};

// The flow edit takes the chosen model's range (the stored Model while the
// list has no selection).
void LimitFlow(HWND page, DeviceContext* dev, long selection) {
    // The list reports no selection as a negative number, which must be caught before the unsigned
    // cast.
    const uint32_t model = selection < 0 ? Model(dev) : static_cast<uint32_t>(selection);
    const ModelRow& row = kModels[model > 3 ? 3 : model];
    HASH_LimitFlowEdit(page, dev, P_FLOW, row.flowMin, row.flowMax, row.decimals);
}
const int kPageRecords[] = {P_FLOW};
const HashPumpPage kPage = {P_MODEL, kPageRecords, 1, LimitFlow};

}  // namespace

INT_PTR SOLKA_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    // One page of its kind is open at a time.
    static DRV_PageSlot s_slot;
    return HASH_ParamPageProc(page, message, wParam, lParam, s_slot, kPage);
}

INT_PTR SOLKA_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    // A slot of its own, so this page and the parameter page can be open together.
    static DRV_PageSlot s_slot;
    return HASH_StartStopPageProc(page, message, wParam, lParam, s_slot, P_I_PUMP, P_D_PUMP, DUC_CHECK, Text(L"Pump on"), Text(L"Pump off"));
}

INT_PTR SOLKA_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = HASH_WindowDevice(panel);
    switch (message) {
        case WM_INITDIALOG:
            // During creation the device arrives in lParam; later messages get it back from the
            // window.
            dev = HASH_KeepWindowDevice(panel, lParam);
            if (DRV_HasParams(dev)) {
                DUI_CreatePanelGroup(panel, 0, Text(L"Adjustable parameters"), 0, 2);
                DUI_CreatePanelControl(panel, P_PUMP, dev, 0);
                DUI_CreatePanelControl(panel, P_FLOW, dev, 1);
                DUI_CreateOperationBox(panel, dev, 4);
                HASH_CreatePumpReadouts(panel, dev, P_STATUS, kMeasured, 1);
            }
            break;
        case WM_TIMER: {
            if (!DRV_HasParams(dev)) break;
            // The unsigned cast keeps the index within 0 to 3 even for a negative tick count. Tick
            // 5 reads entry 1, the set flow, so each record comes round every fourth tick.
            const int index = kPoll[static_cast<uint32_t>(dev->panelTicks) % 4];
            // The read is posted, not awaited; the panel is told by DUIM_UPDATECONTROL.
            if (index < dev->paramCount) DEV_PostRead(dev, dev->ops.OpRead, index, panel, DUIM_UPDATECONTROL);
            ++dev->panelTicks;
            return TRUE;
        }
        default: break;
    }
    return HASH_PumpPanelProc(panel, message, wParam, lParam, dev, P_STATUS, kStates, 127);
}

#endif
