// The DUNRA isocratic pump: four models on one driver. The three older
// ones speak "#MRw" for the motor and "#STr" for the status; DUNRA10PP, a
// later firmware, runs and stops through status writes, reports its status
// with "#SCr" and has a fine-flow command pair that it answers only when
// its firmware has it (probed once at initiation).
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/dollar/hash_line.h"
#include "drivers/hash/hash_drivers.h"
#include "drivers/hash/hash_pump.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"

#if VELTAR_DRIVER_PAGES
#include "devices/device_signals.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/dollar/ui/hash_pump_windows.h"
#include "foundation/translate.h"
#include "foundation/ui/window_helpers.h"
#include "platform/gui/winuser_ctl.h"
#endif

namespace {

// One row per model, in the order of the names in kModelTexts: highest flow, decimals of the flow
// values, pressure level. The index is the value of the model parameter and also the combo box
// selection in Refresh, so a model inserted in one list only would shift all later ones.
const DunraModel kModels[4] = {
    {10.0, 1, 0},
    {9.99, 2, 2},
    {5.0, 2, 0},
    {10.0, 2, 1},
};
// Stands in for a model number past the table. It has pressure level 0, so the limit functions ask
// and write nothing for an unknown model.
const DunraModel kBeyond = {10.0, 1, 0};

// The texts are packed one after another, each ended by a zero, and the literal's own final zero
// closes the list. A new entry needs its own \0.
const wchar_t kModelTexts[] = L"DUNRA10\0DUNRA10P\0DUNRA05\0DUNRA10PP\0";
const wchar_t kPumpStates[] = L"Don't change\0Run\0Stop\0";

constexpr int kActionCount = 4;
// The position of a name is the action index that DUNRA_Action switches on, so both must be
// reordered together.
const wchar_t* const kActionNames[kActionCount] = {L"Clear errors", L"Set purge mode", L"Stop purge mode",
                                                   L"Clear pressure offset"};

// The index of the read that asks nothing (the panel's idle ticks).
[[maybe_unused]] constexpr int kNoRead = 0xFFFF;

// Hands out a reference into the parameter record, so it serves for reading and for assigning. It
// checks nothing: callers test DRV_HasParams first.
uint32_t& U(DeviceContext* dev, int index) { return dev->params[index].val.u; }
// Preparation copies the method's model into the record on its own thread
// while the worker runs the writes it posted: read the word whole.
uint32_t Model(const DeviceContext* dev) { return DRV_PeekWord(&dev->params[DUNRA_MODEL]); }
bool Later(const DeviceContext* dev) { return Model(dev) == DUNRA_10PP; }
bool FinePrecision(const DeviceContext* dev) { return dev->params[DUNRA_T_FLOWPREC].val.u != 0; }
// Level 0 has no pressure reading, level 1 reads the pressure and has the high limit, level 2 has
// the low limit as well.
int PressureLevel(const DeviceContext* dev) { return DUNRA_ModelRow(Model(dev)).pressureLevel; }

// Common path of the single-value reads: builds the command line from the three-letter code and
// leaves exchange, scaling and storing to HSH_TimedQuery. The step is the worth of one count in
// the reply, so a count of 25 with step 0.1 means 2.5.
int Query(DeviceContext* dev, int index, const char* code, double step, int mode, double* value, double* time,
          HashKind kind = HASHK_DECIMAL) {
    char line[16];
    HSH_FormatCode(line, sizeof line, code);
    return HSH_TimedQuery(dev, index, line, kind, step, mode, value, time);
}

// The flow command of the model: its code, factor and the step of a reply.
struct FlowCode {
    const char* read;
    const char* write;
    const char* actual;
    int factor;
    double actualStep;
};
// Picks the command set anew on each call, because both the model and the fine-flow flag can
// change while the device exists. Reads and writes must both go through here, or the factor of one
// would not fit the code of the other. The fine-flow flag matters for DUNRA10PP only; the older
// models use hundredths regardless of it.
FlowCode Flow(const DeviceContext* dev) {
    if (!Later(dev)) return {"FLr", "FLw", "AFr", 100, 0.01};
    if (FinePrecision(dev)) return {"FFr", "FFw", "FBr", 100, 0.01};
    return {"FSr", "FSw", "FAr", 10, 0.1};
}

// The status reply: "STr" state, error; "SCr" state, mode, error.
int ParseStatus(const char* reply, const char* command, int errorAt, double* values) {
    const int r = HSH_Classify(reply, command, nullptr);
    if (r) return r;
    const int status = HSH_HexDigit(reply, 3);
    const int error = HSH_HexDigit(reply, errorAt);
    // A reply too short for its digits reads nothing rather than what lies
    // behind its end. "SCr" carries the flags digit behind the error (the
    // pump family's four-digit status reply): a reply without it lost a
    // digit in front, which moved another into the error's place.
    if (status < 0 || error < 0 || (errorAt == 5 && HSH_HexDigit(reply, 6) < 0)) return DRV_UNEXPECTED;
    values[0] = status;
    values[1] = error;
    // States 2 and 3 are the normal run and the purge run, the two in which the motor turns; purge
    // ready (1) still counts as stopped.
    values[2] = status == 2 || status == 3 ? 1 : 0;
    return 0;
}

int Stop(DeviceContext* dev) { return DUNRA_WriteRunState(dev, 0); }


}  // namespace

// Returns a reference to constant data that lives as long as the program, so callers may keep it.
// Numbers from 4 up get the fallback row instead of reading past the table.
const DunraModel& DUNRA_ModelRow(uint32_t model) { return model < 4 ? kModels[model] : kBeyond; }

// ---- Reads ----------------------------------------------------------------------------------------

int DUNRA_ReadRunState(DeviceContext* dev, int mode, double* value, double* time) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    return Query(dev, DUNRA_PUMP, "MRr", 1, mode, value, time, HASHK_STATE);
}

int DUNRA_ReadFlow(DeviceContext* dev, int mode, double* value, double* time) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    // Taken once per call, so that code and factor come from the same choice even if the model
    // word changes in between.
    const FlowCode f = Flow(dev);
    return Query(dev, DUNRA_FLOW, f.read, 1.0 / f.factor, mode, value, time);
}

int DUNRA_ReadPressureLimit(DeviceContext* dev, int mode, int high, double* value, double* time) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    // A limit the model does not have is not asked for.
    if (mode == 1 && PressureLevel(dev) < (high ? 1 : 2)) mode = 0;
    // The low limit has one code for all models, while the high limit is "PSr" on DUNRA10PP and
    // "PHr" on the others. By the test above, DUNRA10PP with level 1 is asked for its high limit
    // but not for the low one.
    const char* code = !high ? "PLr" : Later(dev) ? "PSr" : "PHr";
    return Query(dev, high ? DUNRA_HIGH : DUNRA_LOW, code, 0.1, mode, value, time);
}

// Has the signature of OpGetSignal, hence the unused arguments. It does not look at the pressure
// level itself: DUNRA_Validate installs it as the signal only for models with a sensor, and the
// panel's Tick leaves it out for the others.
int DUNRA_ReadPressure(DeviceContext* dev, int mode, uint32_t, double* value, double* time, DataQueue**) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    return Query(dev, DUNRA_PRESSURE, "PAr", 0.1, mode, value, time);
}

int DUNRA_ReadActualFlow(DeviceContext* dev, int mode, double* value, double* time) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    const FlowCode f = Flow(dev);
    return Query(dev, DUNRA_ACTUAL, f.actual, f.actualStep, mode, value, time);
}

int DUNRA_ReadStatus(DeviceContext* dev, int mode, double* value, double* time) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    // The order must match the values that ParseStatus fills: state, error, run flag. One reply
    // thus updates three records, which is why DUNRA_Read needs no separate run-state question for
    // DUNRA10PP.
    static const int kRecords[3] = {DUNRA_STATUS, DUNRA_ERROR, DUNRA_PUMP};
    const bool later = Later(dev);
    const char* command = later ? "#SCr\n" : "#STr\n";
    // The error digit sits one place further back in the "SCr" reply, because the mode digit comes
    // between state and error.
    const int errorAt = later ? 5 : 4;
    const HashRead read{command, kRecords, 3,
                        [&](const char* reply, double* values) { return ParseStatus(reply, command, errorAt, values); }};
    return HSH_ReadRecords(dev, read, mode, value, time);
}

// ---- Writes ---------------------------------------------------------------------------------------

int DUNRA_WriteStatus(DeviceContext* dev, uint32_t status) {
    return HSH_WriteStatusWord(dev, DUNRA_STATUS, status, HSHV_TRANSACT);
}

// The single way to start or stop, shared by pause, critical stop, the parameter write and the
// kStatusPump table. The older models take a motor command, DUNRA10PP a status write.
int DUNRA_WriteRunState(DeviceContext* dev, uint32_t run) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    if (!Later(dev)) return HSH_SetPump(dev, DUNRA_PUMP, run);
    if (!run) return DUNRA_WriteStatus(dev, 0);
    // The pump is asked for its present state rather than trusting the stored one, since the start
    // depends on it: from purge ready (1) it goes to purge run (3). If the question fails or the
    // state is another one, a normal run is started.
    if (DUNRA_ReadStatus(dev, 1, nullptr, nullptr) == 0 && U(dev, DUNRA_STATUS) == 1)
        return DUNRA_WriteStatus(dev, 3);
    // A normal run is entered from idle: status 0 goes out before status 2, and the result of the
    // second write is the one reported.
    DUNRA_WriteStatus(dev, 0);
    return DUNRA_WriteStatus(dev, 2);
}

int DUNRA_WriteFlow(DeviceContext* dev, double flow) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    const FlowCode f = Flow(dev);
    char line[HSH_COMMAND_MAX];
    // The flow is sent as a whole number of counts: 2.5 ml/min becomes 250 with factor 100 and 25
    // with the coarse factor 10 of DUNRA10PP.
    HSH_FormatScaled(line, sizeof line, f.write, flow, f.factor);
    return HSH_Write(dev, DUNRA_FLOW, line, HASHK_DECIMAL, 1.0 / f.factor);
}

int DUNRA_WritePressureLimit(DeviceContext* dev, int high, double limit) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    // A limit the model lacks counts as written, so a method that carries values for both limits
    // can still be sent to a pump without them.
    if (PressureLevel(dev) < (high ? 1 : 2)) return 0;
    const char* code = !high ? "PLw" : Later(dev) ? "PSw" : "PHw";
    char line[HSH_COMMAND_MAX];
    HSH_FormatScaled(line, sizeof line, code, limit, 10);
    return HSH_Write(dev, high ? DUNRA_HIGH : DUNRA_LOW, line, HASHK_DECIMAL, 0.1);
}

int DUNRA_ClearErrors(DeviceContext* dev) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    // Status 0 is also what DUNRA_WriteRunState sends to stop, so on DUNRA10PP clearing errors
    // stops a running pump too.
    if (Later(dev)) return DUNRA_WriteStatus(dev, 0);
    return HSH_Command(dev, "#CEw\n");
}

int DUNRA_SetPurgeMode(DeviceContext* dev, int on) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    if (Later(dev)) {
        // The pump is brought to idle first in both directions. Switching off ends there and
        // reports this write; switching on goes on to purge ready (1) and reports that second
        // write. Purge ready does not start the motor: the next DUNRA_WriteRunState with run set
        // turns it into a purge run.
        const int r = DUNRA_WriteStatus(dev, 0);
        return on ? DUNRA_WriteStatus(dev, 1) : r;
    }
    // The older models have a separate purge command whose reply repeats the chosen letter, so the
    // expected text changes with the direction.
    return HSH_CommandExpect(dev, on ? "#PGwT\n" : "#PGwF\n", on ? "PGwT" : "PGwF");
}

int DUNRA_ClearPressureOffset(DeviceContext* dev) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    return HSH_CommandExpect(dev, "#PNw\n", "PNwT");
}

// ---- Operations -----------------------------------------------------------------------------------

namespace {

// What the shared preparation and shutdown of the status-speaking pumps need from this driver:
// read, write, the status and run-state records, the initial and final pump state settings and the
// function that starts or stops.
const HashStatusPump kStatusPump = {DUNRA_Read, DUNRA_Write, DUNRA_STATUS, DUNRA_PUMP, DUNRA_INITIAL, DUNRA_FINAL,
                                    DUNRA_WriteRunState};

}  // namespace

// Maps a parameter index to its reading function, in mode 1 and without value or time pointers.
// The index may be one that has no read, such as the panel's idle marker; that returns 1 without
// any exchange.
int DUNRA_Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    switch (index) {
        // On DUNRA10PP the run state arrives with the status reply, so reading it alone reports
        // success and sends nothing.
        case DUNRA_PUMP: return Later(dev) ? 0 : DUNRA_ReadRunState(dev, 1, nullptr, nullptr);
        case DUNRA_FLOW: return DUNRA_ReadFlow(dev, 1, nullptr, nullptr);
        case DUNRA_LOW: return DUNRA_ReadPressureLimit(dev, 1, 0, nullptr, nullptr);
        case DUNRA_HIGH: return DUNRA_ReadPressureLimit(dev, 1, 1, nullptr, nullptr);
        case DUNRA_PRESSURE: return DUNRA_ReadPressure(dev, 1, 0, nullptr, nullptr, nullptr);
        case DUNRA_ACTUAL: return DUNRA_ReadActualFlow(dev, 1, nullptr, nullptr);
        case DUNRA_STATUS: return DUNRA_ReadStatus(dev, 1, nullptr, nullptr);
        default: return 1;
    }
}

int DUNRA_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!DRV_HasParams(dev) || !value) return 1;
    switch (index) {
        // Only the low 16 bits count, and any non-zero value becomes 1: 0x00010000 stops the pump,
        // 5 starts it.
        case DUNRA_PUMP: return DUNRA_WriteRunState(dev, (value->u & 0xFFFF) != 0);
        case DUNRA_FLOW: return DUNRA_WriteFlow(dev, value->d);
        case DUNRA_LOW: return DUNRA_WritePressureLimit(dev, 0, value->d);
        case DUNRA_HIGH: return DUNRA_WritePressureLimit(dev, 1, value->d);
        case DUNRA_STATUS: return DUNRA_WriteStatus(dev, value->u & 0xFFFF);
        default: return 1;
    }
}

// The index follows the order of kActionNames. An unknown index, or a device without built
// actions, does nothing and returns 0.
int DUNRA_Action(DeviceContext* dev, int index) {
    if (!dev || !dev->actionCount || !dev->actions || !DRV_HasParams(dev)) return 0;
    switch (index) {
        case 0: return DUNRA_ClearErrors(dev);
        case 1: return DUNRA_SetPurgeMode(dev, 1);
        case 2: return DUNRA_SetPurgeMode(dev, 0);
        case 3: return DUNRA_ClearPressureOffset(dev);
        default: return 0;
    }
}

int DUNRA_Validate(DeviceContext* dev, int index) {
    // Only the call for the whole parameter set (-1) has work to do: it fits the records to the
    // chosen model. Checks of a single parameter are accepted here.
    if (index != -1 || !DRV_HasParams(dev)) return 1;
    const DunraModel& m = DUNRA_ModelRow(Model(dev));
    ParamRecord& flow = dev->params[DUNRA_FLOW];
    flow.min.d = 0;
    flow.max.d = m.flowMax;
    for (int i : {DUNRA_FLOW, DUNRA_ACTUAL}) {
        ParamRecord& rec = dev->params[i];
        // The old decimals are masked out first, as OR alone would mix their bits with the new
        // ones.
        rec.flags = (rec.flags & ~DPF_DECIMALS) | DPF_MAKEDECIMALS(m.decimals);
    }
    ParamRecord& pressure = dev->params[DUNRA_PRESSURE];
    if (m.pressureLevel > 0) {
        // The signal flag and OpGetSignal are switched together in both branches, so a change from
        // a model with a sensor to one without leaves neither behind.
        pressure.flags |= DPF_SIGNAL;
        dev->ops.OpGetSignal = DUNRA_ReadPressure;
    } else {
        pressure.flags &= ~DPF_SIGNAL;
        dev->ops.OpGetSignal = nullptr;
    }
    return 1;
}

// Returns 1 when a pump was recognised and 0 when not, and as a side effect stores the found model
// in DUNRA_MODEL. A caller that must keep the configured model has to save and restore it, as
// DUNRA_Init does.
int DUNRA_QueryIdentity(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!HSH_AskTwice(dev, "#DNr\n")) return 0;
    if (std::strncmp(dev->link.rxText, "DNrDUNRA", 8) == 0) {
        // Skips the three letters of the reply code, so "DNrDUNRA05" gives "DUNRA05". The copy
        // keeps the name independent of the receive buffer. The names are compared whole, and a
        // DUNRA name that matches neither of the two others counts as DUNRA10.
        const std::string name = dev->link.rxText + 3;
        if (DRV_HasParams(dev))
            U(dev, DUNRA_MODEL) = name == "DUNRA10P" ? DUNRA_10P : name == "DUNRA05" ? DUNRA_05 : DUNRA_10;
        return HSH_IdentifyNamed(dev, name.c_str(), model, second, firmware, serial);
    }
    // DUNRA10PP is recognised by another question and spells its name with an extra zero,
    // "DUNRA010PP"; the 13 compared characters are the reply code and that name.
    if (HSH_Exchange(dev, "#IDr\n") != 0 || std::strncmp(dev->link.rxText, "IDrDUNRA010PP", 13) != 0) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    HSH_IdentifyIdForm(dev, dev->link.rxText, "DUNRA010PP", model, second, firmware, serial);
    if (DRV_HasParams(dev)) U(dev, DUNRA_MODEL) = DUNRA_10PP;
    return 1;
}

int DUNRA_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return DUNRA_QueryIdentity(dev, model, second, firmware, serial);
}

int DUNRA_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    // Saved before the identification, which overwrites the model record; it is put back on the
    // failing path as well as on the good one.
    const uint32_t configured = Model(dev);
    if (DUNRA_QueryIdentity(dev, nullptr, nullptr, nullptr, nullptr) != 1) {
        U(dev, DUNRA_MODEL) = configured;
        return ERROR_FILE_INVALID;
    }
    const uint32_t found = Model(dev);
    U(dev, DUNRA_MODEL) = configured;
    // The pump with the pressure sensor also serves as the plain one.
    if (found != configured && !(configured == DUNRA_10 && found == DUNRA_10P)) return ERROR_INVALID_PARAMETER;
    // Comes last, after the model has been accepted. A pump that does not know the command is no
    // error here: initiation still succeeds and Flow stays with the other command pair.
    if (HSH_Exchange(dev, "#FFr\n") == 0 && std::strncmp(dev->link.rxText, "FFr", 3) == 0)
        U(dev, DUNRA_T_FLOWPREC) = 1;
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int DUNRA_Prepare(DeviceContext* dev, DeviceProgress* progress) {
    return HSH_PreparePump(dev, progress, kStatusPump);
}

int DUNRA_Deinit(DeviceContext* dev, DeviceProgress* progress) { return HSH_DeinitPump(dev, progress, kStatusPump); }

int DUNRA_CriticalStop(DeviceContext* dev, uint32_t) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    return Stop(dev);
}

// Zero pauses, 1 resumes, anything else is ignored. The run state last known is kept in
// DUNRA_T_PAUSE before the stop, because stopping may change the DUNRA_PUMP record; the resume
// then starts only a pump that was running.
int DUNRA_Pause(DeviceContext* dev, uint32_t resume) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    if (resume == 0) {
        U(dev, DUNRA_T_PAUSE) = U(dev, DUNRA_PUMP);
        return Stop(dev);
    }
    if (resume == 1) return U(dev, DUNRA_T_PAUSE) ? DUNRA_WriteRunState(dev, 1) : 0;
    return 0;
}

// ---- Texts ----------------------------------------------------------------------------------------

const wchar_t* DUNRA_StatusText(uint32_t status, wchar_t* buffer, size_t size) {
    static const wchar_t* const kTexts[9] = {L"Idle",  L"Purge ready", L"Normal run", L"Purge run",  L"Error",
                                             L"Limit error", L"User cal.", L"Init motor", L"Factory cal."};
    if (status < 9) return kTexts[status];
    std::swprintf(buffer, size, L"%u", status);
    return buffer;
}

const wchar_t* DUNRA_ErrorText(uint32_t model, uint32_t error, wchar_t* buffer, size_t size) {
    if (model == DUNRA_10PP) {
        static const wchar_t* const kCodes[10] = {L"None",         L"",          L"Pres. limit", L"Capacity",
                                                  L"Purge pres. limit", L"Low power", L"High power",
                                                  L"Overcurrent",  L"Pres. sensor", L"Motor slip"};
        // Code 1 has no text of its own and is shown as a number, like codes from 10 up.
        if (error < 10 && error != 1) return kCodes[error];
    } else {
        static const wchar_t* const kBits[4] = {L"Pres. limit", L"Overcurrent", L"Motor reg.", L"Power supply"};
        if (error == 0) return L"None";
        // The older models report the error as bits, and the lowest set bit wins: 6 has bits 1 and
        // 2 set and gives "Overcurrent".
        for (int bit = 0; bit < 4; ++bit)
            if (error & (1u << bit)) return kBits[bit];
    }
    std::swprintf(buffer, size, L"%u", error);
    return buffer;
}

// ---- Create ---------------------------------------------------------------------------------------

namespace {

// The position of a row is its parameter index, so the rows must stay in the order of the DUNRA_
// indices. The flow maximum and decimals given here are starting values that DUNRA_Validate
// replaces by those of the model. The two t_ rows at the end carry no flags; they hold the
// driver's own state.
const DRV_ParamRow kParams[DUNRA_PARAM_COUNT] = {
    {.name = L"Pump", .flags = DPF_PROGRAM | DPF_INITREAD, .type = DVT_BOOL, .guit = DPK_SWITCH, .style = 1},
    {.name = L"Set flow", .quantity = L"flow", .unit = L"ml/min",
     .flags = DRV_SETTING | DRV_PF_SPARE20 | DPF_HASMIN | DPF_HASMAX | DPF_MAKEDECIMALS(2), .type = DVT_DOUBLE,
     .value = 1.0, .min = 0.0, .max = 10.0},
    {.name = L"Low press. limit", .quantity = L"pressure", .unit = L"MPa",
     .flags = DRV_SETTING | DRV_PF_SPARE20 | DPF_HASMIN | DPF_HASMAX | DPF_MAKEDECIMALS(1), .type = DVT_DOUBLE,
     .value = 0.0, .min = 0.0, .max = 39.9},
    {.name = L"High press. limit", .quantity = L"pressure", .unit = L"MPa",
     .flags = DRV_SETTING | DRV_PF_SPARE20 | DPF_HASMIN | DPF_HASMAX | DPF_MAKEDECIMALS(1), .type = DVT_DOUBLE,
     .value = 40.0, .min = 0.0, .max = 40.0},
    {.name = L"Pressure", .quantity = L"pressure", .unit = L"MPa",
     .flags = DPF_SIGNAL | DPF_INITREAD | DPF_MAKEDECIMALS(1), .type = DVT_DOUBLE, .style = 1},
    {.name = L"Actual flow", .quantity = L"flow", .unit = L"ml/min", .flags = DRV_READING | DPF_MAKEDECIMALS(2),
     .type = DVT_DOUBLE},
    {.name = L"Status", .flags = DRV_READING | DRV_PF_SPARE4, .type = DVT_UINT, .guit = DPK_READOUT, .style = 1},
    {.name = L"Error", .flags = DPF_RECORDED, .type = DVT_UINT, .guit = DPK_READOUT},
    {.name = L"Model", .flags = DPF_ADJUSTABLE, .type = DVT_UINT, .guit = DPK_LIST, .texts = kModelTexts},
    {.name = L"Initial pump state", .flags = DPF_ADJUSTABLE, .type = DVT_UINT, .guit = DPK_LIST,
     .texts = kPumpStates},
    {.name = L"Final pump state", .flags = DPF_ADJUSTABLE, .type = DVT_UINT, .guit = DPK_LIST,
     .texts = kPumpStates},
    {.name = L"t_pause", .type = DVT_BOOL},
    {.name = L"t_flowprec", .type = DVT_BOOL},
};

// Terminator 10 is the line feed that also ends the commands written out in this driver.
constexpr DRV_Link kLink = {.timeout = 300, .terminator = 10, .serial = {.baud = 19200}};

}  // namespace

int DUNRA_Info(DeviceContext*, DeviceInfo* out) {
    static constexpr DeviceInfo kInfo = {
        .id = L"DUNRA",
        .version = L"2.8",
        .title = L"Isocratic pump",
        .description =
            L"DUNRA10 is single piston pump with flow rate 0.01--10 ml/min and limit of pressure 40 MPa.It is "
            L"suited for washing process of chromatographic columns in liquid chromatography. It is designed with "
            L"piston diameter of 1/8\".\r\n\r\n"
            L"Model DUNRA10P disposes of pressure measuring and pressure limits in addition. Flow rate is "
            L"0.01--9.99 ml/min and limit of pressure is 40(20) MPa.\r\n\r\n"
            L"Model DUNRA05 is limited to flow rate 0.01--5 ml/min and pressure limit 70 MPa. It is designed with "
            L"piston diameter of 2 mm.\r\n",
        .maker = DOL_MAKER,
        .typeMask = DEVT_PUMP};
    return DRV_FillInfo(out, kInfo);
}

int DUNRA_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_PUMP, 0x0000FF, 100, 500, 500);
    if (DRV_BuildParams(dev, kParams, DUNRA_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    if (DRV_BuildActions(dev, kActionNames, kActionCount)) return ERROR_OUTOFMEMORY;
    dev->ops.OpInfo = DUNRA_Info;
    dev->ops.OpIdentify = DUNRA_Identify;
    dev->ops.OpValidate = DUNRA_Validate;
    dev->ops.OpInit = DUNRA_Init;
    dev->ops.OpDeinit = DUNRA_Deinit;
    dev->ops.OpPrepare = DUNRA_Prepare;
    dev->ops.OpAction = DUNRA_Action;
    dev->ops.OpRead = DUNRA_Read;
    dev->ops.OpWrite = DUNRA_Write;
    dev->ops.OpCriticalStop = DUNRA_CriticalStop;
    dev->ops.OpPause = DUNRA_Pause;
    dev->ops.OpAutozero = nullptr;
    // Stays empty until DUNRA_Validate knows the model and decides whether there is a pressure to
    // measure.
    dev->ops.OpGetSignal = nullptr;
#if VELTAR_DRIVER_PAGES
    dev->ops.OpParamPage = DUNRA_ParamPageProc;
    dev->ops.OpStartStopPage = DUNRA_StartStopPageProc;
    dev->ops.OpPanel = DUNRA_PanelProc;
#endif
    return 0;
}

// ---- Settings pages and on-line panel ---------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

// The page's refresh: the flow edit and the limits follow the chosen model.
constexpr UINT kRefresh = WM_USER + 80;
constexpr int kWritableGroup = 4000;

// Works from the selection in the combo box, not from the stored model, so the page follows a
// choice that has not been saved yet. Without a selection CB_GETCURSEL gives -1 and the fallback
// row applies. The controls are found by parameter index, which doubles as their dialog id.
void Refresh(HWND page, DeviceContext* dev) {
    const LRESULT selection = SendMessageW(GetDlgItem(page, DUNRA_MODEL), CB_GETCURSEL, 0, 0);
    DunraModel m = kBeyond;
    if (selection >= 0 && selection <= 3) m = kModels[selection];
    HASH_LimitFlowEdit(page, dev, DUNRA_FLOW, 0.0, m.flowMax, m.decimals);
    EnableWindow(GetDlgItem(page, DUNRA_LOW), m.pressureLevel == 2);
    EnableWindow(GetDlgItem(page, DUNRA_HIGH), m.pressureLevel >= 1);
}

// What the panel reads at each of its ten ticks (kPressureTick and the
// limits depend on the model and the method).
constexpr int kPressureTick = -2;
// The markers are negative so that they cannot be mistaken for a parameter index or for kNoRead.
constexpr int kLowTick = -3;
constexpr int kHighTick = -4;
// The status takes four of the ten ticks, as it also brings the error and the run state; every
// other value is due once per round.
const int kTicks[10] = {DUNRA_STATUS, kPressureTick, DUNRA_STATUS, DUNRA_ACTUAL, DUNRA_STATUS,
                        DUNRA_FLOW,   kNoRead,       kLowTick,     DUNRA_STATUS, kHighTick};

// Whether the station measures the pressure itself (its signal is on).
bool StationMeasuresPressure(const DeviceContext* dev) {
    for (int s = 0; dev->signals && s < dev->signalCount; ++s)
        if (dev->signals[s].pidx == DUNRA_PRESSURE) return !dev->signals[s].disabled;
    return false;
}

// Leaves a control alone when it already shows the text, since the status is refreshed several
// times per round and each SetWindowTextW would repaint it.
void SetWhenDiffers(HWND control, const wchar_t* text) {
    if (control && UTL_WindowTextDiffers(control, text)) SetWindowTextW(control, text);
}

void Tick(HWND panel, DeviceContext* dev) {
    // The cast keeps the remainder between 0 and 9 even if the tick counter becomes negative.
    int index = kTicks[static_cast<uint32_t>(dev->panelTicks) % 10];
    ++dev->panelTicks;
    switch (index) {
        case kPressureTick:
            if (PressureLevel(dev) == 0) {
                index = kNoRead;
            } else if (StationMeasuresPressure(dev)) {
                // The station's own measurement keeps the record up to date, so the control is
                // redrawn from it at once and the line is spared a second question.
                SendMessageW(panel, DUIM_UPDATECONTROL, DUNRA_PRESSURE, dev->params[DUNRA_PRESSURE].status);
                index = kNoRead;
            } else {
                index = DUNRA_PRESSURE;
            }
            break;
        // The limit controls exist only on a panel built for pressure level 2, so their presence
        // tells whether reading the limit has a use.
        case kLowTick: index = GetDlgItem(panel, DUNRA_LOW) ? DUNRA_LOW : kNoRead; break;
        case kHighTick: index = GetDlgItem(panel, DUNRA_HIGH) ? DUNRA_HIGH : kNoRead; break;
        default: break;
    }
    // An idle tick is posted as well: DUNRA_Read answers kNoRead without talking to the pump.
    // Other indices must lie within the parameters the device has.
    if (index == kNoRead || index < dev->paramCount)
        DEV_PostRead(dev, DUNRA_Read, index, panel, DUIM_UPDATECONTROL);
}

}  // namespace

INT_PTR DUNRA_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    // One page of its kind is open at a time.
    static DRV_PageSlot s_slot;
    DeviceContext* dev = DRV_PageDevice(s_slot, page, message, lParam);
    switch (message) {
        case WM_INITDIALOG:
            if (DRV_HasParams(dev)) {
                DUI_CreateGroupBox(page, TR_TranslateDevText(L"Writable parameters"), 0, 0, 1, 5, kWritableGroup);
                DUI_CreateParamControl(page, DUNRA_MODEL, dev, 0, nullptr, 0, 0);
                DUI_CreateParamControl(page, DUNRA_FLOW, dev, 0, nullptr, 0, 1);
                DUI_CreateParamControl(page, DUNRA_LOW, dev, 0, nullptr, 0, 2);
                DUI_CreateParamControl(page, DUNRA_HIGH, dev, 0, nullptr, 0, 3);
                SendMessageW(page, kRefresh, 0, 0);
            }
            break;
        case WM_COMMAND:
            // Another model brings other ranges, so the flow edit and the limit boxes are adjusted
            // before the page handles anything else.
            if (LOWORD(wParam) == DUNRA_MODEL && HIWORD(wParam) == CBN_SELCHANGE) {
                SendMessageW(page, kRefresh, 0, 0);
                return TRUE;
            }
            break;
        case DUIM_SETUPLEVEL:
            EnableWindow(GetDlgItem(page, DUNRA_MODEL), wParam != 0);
            return TRUE;
        case DUIM_SHOWSETTINGS:
            if (!DRV_HasParams(dev)) break;
            // The order matters: the model is shown first, Refresh then takes the ranges from that
            // selection, and only afterwards are the flow and the limits filled in.
            DUI_ShowParamValue(page, DUNRA_MODEL, dev);
            SendMessageW(page, kRefresh, 0, 0);
            for (int i : {DUNRA_FLOW, DUNRA_LOW, DUNRA_HIGH}) DUI_ShowParamValue(page, i, dev);
            return TRUE;
        case kRefresh:
            if (DRV_HasParams(dev)) Refresh(page, dev);
            return TRUE;
        default: break;
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR DUNRA_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    static DRV_PageSlot s_slot;
    return HASH_StartStopPageProc(page, message, wParam, lParam, s_slot, DUNRA_INITIAL, DUNRA_FINAL, 0, nullptr,
                                  nullptr);
}

INT_PTR DUNRA_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = HASH_WindowDevice(panel);
    switch (message) {
        case WM_INITDIALOG:
            // The device arrives only with this message, so it is kept with the window; the later
            // messages find it through HASH_WindowDevice above.
            dev = HASH_KeepWindowDevice(panel, lParam);
            if (DRV_HasParams(dev)) {
                const int level = PressureLevel(dev);
                const wchar_t* adjustable = TR_TranslateDevText(L"Adjustable parameters");
                // The layout follows the pressure level once, at creation. Level 2 adds two rows
                // for the limits and moves the operation box from row 4 to row 6; level 1 shows
                // the pressure on the right but no limits.
                DUI_CreatePanelGroup(panel, 0, adjustable, 0, level == 2 ? 4 : 2);
                DUI_CreatePanelControl(panel, DUNRA_PUMP, dev, 0);
                DUI_CreatePanelControl(panel, DUNRA_FLOW, dev, 1);
                if (level == 2) {
                    DUI_CreatePanelControl(panel, DUNRA_LOW, dev, 2);
                    DUI_CreatePanelControl(panel, DUNRA_HIGH, dev, 3);
                }
                DUI_CreateOperationBox(panel, dev, level == 2 ? 6 : 4);
                DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Status parameters"), 0 | DUI_PANEL_RIGHT, 2);
                DUI_CreatePanelControl(panel, DUNRA_STATUS, dev, 0 | DUI_PANEL_RIGHT);
                DUI_CreatePanelControl(panel, DUNRA_ERROR, dev, 1 | DUI_PANEL_RIGHT);
                DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Measure parameters"), 4 | DUI_PANEL_RIGHT,
                                     level > 0 ? 2 : 1);
                DUI_CreatePanelControl(panel, DUNRA_ACTUAL, dev, 4 | DUI_PANEL_RIGHT);
                if (level > 0) DUI_CreatePanelControl(panel, DUNRA_PRESSURE, dev, 5 | DUI_PANEL_RIGHT);
            }
            break;
        case WM_TIMER:
            if (!DRV_HasParams(dev)) break;
            Tick(panel, dev);
            return TRUE;
        case DUIM_UPDATECONTROL: {
            if (!DRV_HasParams(dev)) break;
            const uint32_t result = static_cast<uint32_t>(lParam);
            wchar_t number[16];
            if (wParam == DUNRA_STATUS) {
                HWND status = GetDlgItem(panel, DUNRA_STATUS);
                DUI_SetControlStatus(status, result);
                const wchar_t* text = DUNRA_StatusText(U(dev, DUNRA_STATUS), number, 16);
                SetWhenDiffers(status, wcscmp(text, number) == 0 ? text : TR_TranslateDevText(text));
                // The status reply filled the run state and the error word too.
                SendMessageW(panel, DUIM_UPDATECONTROL, DUNRA_PUMP, lParam);
                // This message comes back into the DUNRA_ERROR branch below, while the one for the
                // run state passes through to DUI_PanelProc.
                SendMessageW(panel, DUIM_UPDATECONTROL, DUNRA_ERROR, lParam);
                return TRUE;
            }
            if (wParam == DUNRA_ERROR) {
                HWND error = GetDlgItem(panel, DUNRA_ERROR);
                DUI_SetControlStatus(error, result);
                const wchar_t* text = DUNRA_ErrorText(Model(dev), U(dev, DUNRA_ERROR), number, 16);
                SetWhenDiffers(error, wcscmp(text, number) == 0 ? text : TR_TranslateDevText(text));
                return TRUE;
            }
            break;
        }
        default: break;
    }
    // Messages that only break out of the switch, among them WM_INITDIALOG and updates of the
    // ordinary controls, get their common handling here.
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

#endif
