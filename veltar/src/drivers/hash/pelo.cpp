// The PELO preparative pumps: ten models on one table, on a serial line or
// behind the maker's Ethernet module. The driver opens the link itself, so
// every line goes through the link-level query (one attempt, no retries).
// The status word carries the pump's digital input: a change of input 0 is
// turned into the station action of its trigger word at the time of the
// exchange that saw it, and a pump error reaches the station once per new
// code rather than at every poll.
#include "drivers/hash/pelo.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_timers.h"
#include "devices/triggers.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/dollar/hash_line.h"
#include "drivers/frame_a/module_search.h"
#include "drivers/hash/hash_pump.h"
#include "foundation/clock.h"
#include "foundation/translate.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

#if VELTAR_DRIVER_PAGES
#include "devices/device_signals.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "devices/ui/trigger_table.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/dollar/ui/hash_pump_windows.h"
#include "foundation/ui/window_helpers.h"
#include "platform/gui/winuser_ctl.h"
#endif

namespace {

// One row per model, in the order of the PELO_ model numbers and of kModelTexts: largest flow and
// its decimals, largest pressure, its decimals and the size of one pressure count, and whether the
// pump has the volume and mode functions. A largest pressure of 0 means there is no pressure
// sensor. A new model needs its row and its text at the same position.
const PeloModel kModels[PELO_MODEL_COUNT] = {
    {250, 0, 6.89, 2, 0.01, true}, {300, 0, 6.89, 2, 0.01, true}, {50, 1, 30.0, 1, 0.1, false},
    {100, 1, 15.0, 1, 0.1, false}, {300, 1, 7.0, 1, 0.1, false},  {400, 0, 5.0, 2, 0.01, true},
    {10, 1, 40.0, 1, 0.1, false},  {200, 1, 10.0, 1, 0.1, false}, {100, 1, 0, 1, 0.1, false},
    {300, 1, 0, 1, 0.1, false},
};

// The model codes of the identity reply, from its eighth character, each
// compared over its own length; anything else is a PELO S100.
struct IdCode {
    const char* code;
    uint32_t model;
};
// The first match wins, but no code here is the beginning of another, so the order of the entries
// does not matter. Two codes lead to PELO_S010.
const IdCode kIdCodes[] = {{"250", PELO_250},     {"300", PELO_300},   {"S050", PELO_S050}, {"S100", PELO_S100},
                           {"S300", PELO_S300},   {"400", PELO_400},   {"S010", PELO_S010}, {"A010PP", PELO_S010},
                           {"S200", PELO_S200},   {"B100", PELO_B100}, {"B300", PELO_B300}};

// Status words written by the driver.
enum : uint32_t { ST_IDLE = 0, ST_PURGE_READY = 1, ST_RUN = 2, ST_PURGE_RUN = 3 };

// The panel's read that asks nothing (answered 1 without an exchange).
[[maybe_unused]] constexpr int kNoRead = 0xFFFF;
// Severity of a pump error reported to the station.
constexpr int kErrorSeverity = 3;

// Gives the word itself, to read or to assign. It is a plain access; Model uses DRV_PeekWord where
// two threads meet.
uint32_t& U(DeviceContext* dev, int index) { return dev->params[index].val.u; }
// Preparation copies the method's model into the record on its own thread
// while the worker runs the jobs it posted: read the word whole.
uint32_t Model(const DeviceContext* dev) { return DRV_PeekWord(&dev->params[PELO_MODEL]); }
// The row is looked up anew at each call, so a changed model record takes effect at the next
// command.
const PeloModel& Row(const DeviceContext* dev) { return PELO_ModelRow(Model(dev)); }
bool HasPressure(const DeviceContext* dev) { return Row(dev).pressureMax > 0; }
bool HasVolume(const DeviceContext* dev) { return Row(dev).volume; }
bool FineFlow(const DeviceContext* dev) { return dev->params[PELO_FINE_FLOW].val.u != 0; }
bool FinePressure(const DeviceContext* dev) { return dev->params[PELO_FINE_PRESSURE].val.u != 0; }
// The plain flow commands count in tenths on the smallest pump only.
int PlainFlowFactor(const DeviceContext* dev) { return Model(dev) == PELO_S010 ? 10 : 1; }
// The size of one count in the plain flow commands: 0.1 ml/min on the S010, 1 ml/min on the
// others.
double PlainFlowStep(const DeviceContext* dev) { return 1.0 / PlainFlowFactor(dev); }

int Exchange(DeviceContext* dev, const char* command) { return HSH_Exchange(dev, command, HSHV_QUERY); }

// Asks one three-letter code and stores the answer in the record at index. The step is the value
// of one count: a reply of 250 to "FBr" with step 0.1 is 25.0 ml/min.
int Query(DeviceContext* dev, int index, const char* code, double step, int mode, double* value, double* time) {
    char line[16];
    HSH_FormatCode(line, sizeof line, code);
    return HSH_TimedQuery(dev, index, line, HASHK_DECIMAL, step, mode, value, time, HSHV_QUERY);
}

// A read the model cannot answer: nothing is sent, the stored value stands.
int Absent(DeviceContext* dev, int index, double* value, double* time) {
    return HSH_TimedQuery(dev, index, "", HASHK_DECIMAL, 1, 0, value, time, HSHV_QUERY);
}

// The old decimals are masked out first; without that their bits would mix with the new ones.
void SetDecimals(ParamRecord& rec, int decimals) {
    rec.flags = (rec.flags & ~DPF_DECIMALS) | DPF_MAKEDECIMALS(decimals);
}
void SetBits(ParamRecord& rec, uint32_t bits, bool on) { rec.flags = on ? rec.flags | bits : rec.flags & ~bits; }

// The status reply: state, mode, error code and flags as hex digits behind
// the echo. A reply too short for its digits reads nothing rather than what
// lies behind its end.
int ParseStatus(const char* reply, double* values) {
    const int r = HSH_Classify(reply, "#SCr\n", nullptr);
    if (r) return r;
    // In the reply "SCr2104" the digits from position 3 on are status 2, mode 1, error 0 and flags
    // 4. The reply has no "#", so the echo is three characters long.
    int digits[4];
    for (int i = 0; i < 4; ++i) {
        digits[i] = HSH_HexDigit(reply, 3 + i);
        if (digits[i] < 0) return DRV_UNEXPECTED;
    }
    // The values are written only after all four digits proved good, in the order of kRecords in
    // PELO_ReadStatus.
    values[0] = digits[0];
    values[1] = digits[1];
    values[2] = digits[2];
    values[3] = digits[3];
    // The pump record has no digit of its own. It is derived from the status: 1 in a normal run or
    // a purge run, 0 in every other state, "Purge ready" among them.
    values[4] = digits[0] == ST_RUN || digits[0] == ST_PURGE_RUN ? 1 : 0;
    return 0;
}

}  // namespace

// A number beyond the table gets row 0, so callers can use the reference without a check of their
// own.
const PeloModel& PELO_ModelRow(uint32_t model) { return model < PELO_MODEL_COUNT ? kModels[model] : kModels[0]; }

// ---- Reads ----------------------------------------------------------------------------------------

int PELO_ReadActual(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue**) {
    // Reads the measured flow (signal 0), pressure (1) or volume (2). It serves both PELO_Read and
    // the station's signal slot. What the model lacks is answered through Absent, without an
    // exchange.
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    switch (signal) {
        case 0:
            // The fine command counts in tenths on each model that has it, the plain one in the
            // model's own step.
            if (FineFlow(dev)) return Query(dev, PELO_ACTUAL_FLOW, "FBr", 0.1, mode, value, time);
            return Query(dev, PELO_ACTUAL_FLOW, "FAr", PlainFlowStep(dev), mode, value, time);
        case 1:
            if (!HasPressure(dev)) return Absent(dev, PELO_ACTUAL_PRESSURE, value, time);
            // The fine reading has its fixed step of 0.01, whatever the model's pressure scale is.
            if (FinePressure(dev)) return Query(dev, PELO_ACTUAL_PRESSURE, "PXr", 0.01, mode, value, time);
            return Query(dev, PELO_ACTUAL_PRESSURE, "PAr", Row(dev).pressureScale, mode, value, time);
        case 2:
            if (!HasVolume(dev)) return Absent(dev, PELO_ACTUAL_VOLUME, value, time);
            return Query(dev, PELO_ACTUAL_VOLUME, "CAr", 0.01, mode, value, time);
        default: return ERROR_INVALID_PARAMETER;
    }
}

// Reads a set value back from the pump into its record. The command pairs are the same as in
// PELO_WriteSetValue, so both sides must agree on the step.
int PELO_ReadSetValue(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    switch (index) {
        case PELO_FLOW:
            if (FineFlow(dev)) return Query(dev, PELO_FLOW, "FFr", 0.1, 1, nullptr, nullptr);
            return Query(dev, PELO_FLOW, "FSr", PlainFlowStep(dev), 1, nullptr, nullptr);
        case PELO_PRESSURE:
            // A model without a sensor counts as read well: the result is 0 and nothing is sent,
            // so the caller need not know the model.
            if (!HasPressure(dev)) return 0;
            return Query(dev, PELO_PRESSURE, "PSr", Row(dev).pressureScale, 1, nullptr, nullptr);
        case PELO_VOLUME:
            if (!HasVolume(dev)) return 0;
            return Query(dev, PELO_VOLUME, "CSr", 0.01, 1, nullptr, nullptr);
        default: return ERROR_INVALID_PARAMETER;
    }
}

// The values the panel or the start-up asks for now and then: calibration, revolutions, the two
// hour counters and the pressure unit.
int PELO_ReadCounter(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    switch (index) {
        case PELO_CALIB: return Query(dev, index, "FCr", 1, 1, nullptr, nullptr);
        case PELO_TOTAL_REVOL: return Query(dev, index, "HNr", 1, 1, nullptr, nullptr);
        // The pump counts seconds; the records keep hours.
        case PELO_TOTAL_TIME: return Query(dev, index, "HDr", 1.0 / 3600, 1, nullptr, nullptr);
        // Seconds again, as above: 7200 from the pump is 2 hours in the record.
        case PELO_TOTAL_MOTOR: return Query(dev, index, "HMr", 1.0 / 3600, 1, nullptr, nullptr);
        case PELO_PRESSURE_UNIT:
            if (!HasPressure(dev)) return 0;
            return Query(dev, index, "USr", 1, 1, nullptr, nullptr);
        default: return ERROR_INVALID_PARAMETER;
    }
}

// One exchange fills status, mode, error, flags and the derived pump record. With mode 1 the
// values before and after it are compared, which gives the input's trigger and the report of a new
// error.
int PELO_ReadStatus(DeviceContext* dev, int mode) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    static const int kRecords[5] = {PELO_STATUS, PELO_MODE, PELO_ERROR, PELO_FLAGS, PELO_PUMP};
    // Both old words must be taken before the exchange, because HSH_ReadRecords writes the new
    // ones into the same records.
    const uint32_t error = U(dev, PELO_ERROR);
    const uint32_t flags = U(dev, PELO_FLAGS);
    const HashRead read{"#SCr\n", kRecords, 5, ParseStatus};
    const int r = HSH_ReadRecords(dev, read, mode, nullptr, nullptr, HSHV_QUERY);
    // After a failed exchange there is nothing new to compare, and a read in another mode neither
    // runs triggers nor reports errors.
    if (r != 0 || mode != 1) return r;
    // Only input 0 is wired to a trigger word; it sits two bits up.
    const uint32_t mask =
        DEV_EvalTriggers(flags >> 2, U(dev, PELO_FLAGS) >> 2, &dev->params[PELO_T_CONFI0], 1, nullptr);
    // The time is the status record's stamp, which belongs to the exchange that saw the change,
    // rounded down to a whole number.
    if (mask) DEV_RunTriggerActions(dev, mask, std::floor(dev->params[PELO_STATUS].time));
    const uint32_t now = U(dev, PELO_ERROR);
    // The same code at the next poll is not reported again. A code that went back to 0 in between,
    // or a different one, is.
    if (now != 0 && now != error) DEV_ReportError(dev, kErrorSeverity, static_cast<int>(now), PELO_GetErrorText(now));
    return 0;
}

// ---- Writes ---------------------------------------------------------------------------------------

int PELO_WriteSetValue(DeviceContext* dev, int index, double value) {
    // Builds the write command from a three-letter code, a factor that turns the value into
    // counts, and a width that is filled with zeros.
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    const char* code;
    int width = 3;
    double factor;
    switch (index) {
        case PELO_FLOW:
            if (FineFlow(dev)) {
                code = "FFw";
                width = 4;
                // The fine command takes four digits in tenths: 25.0 ml/min goes out as
                // "#FFw0250". The plain one takes three: "#FSw025" for 25 ml/min, and on the S010
                // also "#FSw025" for 2.5 ml/min.
                factor = 10;
            } else {
                code = "FSw";
                factor = PlainFlowFactor(dev);
            }
            break;
        case PELO_PRESSURE:
            if (!HasPressure(dev)) return 0;
            code = "PSw";
            // The scale is the size of one count, so its inverse is the counts per MPa: 100 for
            // 0.01 and 10 for 0.1. Rounding keeps the factor whole. 5.0 MPa on a PELO 250 is sent
            // as "#PSw500".
            factor = std::round(1 / Row(dev).pressureScale);
            break;
        case PELO_VOLUME:
            if (!HasVolume(dev)) return 0;
            code = "CSw";
            // Hundredths of a litre: the largest volume, 9.99, becomes 999 and just fills the
            // three digits.
            factor = 100;
            break;
        default: return ERROR_INVALID_PARAMETER;
    }
    char line[HSH_COMMAND_MAX];
    // The format rounds to a whole count. The width only fills up with zeros and cuts nothing, so
    // the value has to lie within the record's limits already.
    PLT_snprintf(line, sizeof line, "#%s%0*.0f\n", code, width, value * factor);
    // The step handed on is the inverse of the factor, which ties the counts in the line to the
    // unit of the record.
    return HSH_Write(dev, index, line, HASHK_DECIMAL, 1 / factor, HSHV_QUERY);
}

int PELO_WriteMode(DeviceContext* dev, uint32_t mode) {
    // The numbers are those of kModeTexts: 0 for constant flow, 1 for constant pressure.
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    char line[24];
    PLT_snprintf(line, sizeof line, "#MSw%u\n", mode);
    return HSH_Set(dev, PELO_MODE, line, HASHK_DECIMAL, 1, HSHV_QUERY);
}

int PELO_WriteStatus(DeviceContext* dev, uint32_t status) {
    // All starts, stops and purges go through this one status write with the ST_ words.
    return HSH_WriteStatusWord(dev, PELO_STATUS, status, HSHV_QUERY);
}

int PELO_WriteRunState(DeviceContext* dev, uint32_t run) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    // A start first goes through idle, the word that the "Clear errors" action also sends. When
    // running is asked for, only the result of the run command counts; for a stop it is the result
    // of this write.
    const int r = PELO_WriteStatus(dev, ST_IDLE);
    return run ? PELO_WriteStatus(dev, ST_RUN) : r;
}

int PELO_RunPurge(DeviceContext* dev) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    // The purge is reached in steps: idle, purge ready, purge run (0, 1, 3). The first two results
    // are dropped, so the caller learns only whether the last command was taken.
    PELO_WriteStatus(dev, ST_IDLE);
    PELO_WriteStatus(dev, ST_PURGE_READY);
    return PELO_WriteStatus(dev, ST_PURGE_RUN);
}

int PELO_Beep(DeviceContext* dev) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    return HSH_Command(dev, "#TGw2\n", HSHV_QUERY);
}

// ---- Operations -----------------------------------------------------------------------------------

namespace {

// What the shared start-up and shut-down need of this pump: its read and write, the status and
// pump records, the two records with the wanted first and last state, and the function that starts
// or stops it.
const HashStatusPump kStatusPump = {PELO_Read, PELO_Write, PELO_STATUS, PELO_PUMP, PELO_INITIAL, PELO_FINAL,
                                    PELO_WriteRunState};

}  // namespace

// Maps a record to the command that fills it. A record that has none here, such as the model or a
// trigger word, is answered 1 with nothing sent.
int PELO_Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    switch (index) {
        // All three come in the same status reply, so reading one of them refreshes the others and
        // may run the input's trigger as well.
        case PELO_MODE:
        case PELO_PUMP:
        case PELO_STATUS: return PELO_ReadStatus(dev, 1);
        case PELO_FLOW:
        case PELO_PRESSURE:
        case PELO_VOLUME: return PELO_ReadSetValue(dev, index);
        case PELO_ACTUAL_FLOW:
        case PELO_ACTUAL_PRESSURE:
        case PELO_ACTUAL_VOLUME:
            // The difference of the indices is the signal number: flow 0, pressure 1, volume 2.
            // The three records must therefore stay next to each other in this order.
            return PELO_ReadActual(dev, 1, static_cast<uint32_t>(index - PELO_ACTUAL_FLOW), nullptr, nullptr, nullptr);
        case PELO_CALIB:
        case PELO_TOTAL_REVOL:
        case PELO_TOTAL_TIME:
        case PELO_TOTAL_MOTOR:
        case PELO_PRESSURE_UNIT: return PELO_ReadCounter(dev, index);
        default: return 1;
    }
}

int PELO_Write(DeviceContext* dev, int index, const ParamValue* value) {
    // Takes the value by the record's kind: a double for flow, pressure and volume, a word for the
    // others. The measured values and counters cannot be written and give 1.
    if (!DRV_HasParams(dev) || !value) return 1;
    switch (index) {
        case PELO_MODE: return PELO_WriteMode(dev, value->u & 0xFFFF);
        // Any word other than 0 within the low 16 bits means run.
        case PELO_PUMP: return PELO_WriteRunState(dev, (value->u & 0xFFFF) != 0);
        case PELO_FLOW:
        case PELO_PRESSURE:
        case PELO_VOLUME: return PELO_WriteSetValue(dev, index, value->d);
        case PELO_STATUS: return PELO_WriteStatus(dev, value->u & 0xFFFF);
        default: return 1;
    }
}

int PELO_Action(DeviceContext* dev, int index) {
    if (!dev || !dev->actionCount || !dev->actions || !DRV_HasParams(dev)) return 0;
    // The numbers are the positions in kActionNames. Clearing errors is the idle command, so it
    // also stops a running pump.
    switch (index) {
        case 0: return PELO_WriteStatus(dev, ST_IDLE);
        case 1: return PELO_RunPurge(dev);
        case 2: return PELO_Beep(dev);
        default: return 0;
    }
}

// Fits the records to the chosen model when called with index -1: limits, decimals, and whether
// pressure, volume and mode take part in the method at all. It changes no values, and the result
// is 1 in every case.
int PELO_Validate(DeviceContext* dev, int index) {
    if (index != -1 || !DRV_HasParams(dev)) return 1;
    const PeloModel& m = Row(dev);
    ParamRecord* p = dev->params;
    p[PELO_FLOW].min.d = 0;
    p[PELO_FLOW].max.d = m.flowMax;
    // The measured flow is shown with as many decimals as the set flow: two models in the table,
    // for instance, the 250 and the S010, differ with 0 and 1.
    SetDecimals(p[PELO_FLOW], m.flowDecimals);
    SetDecimals(p[PELO_ACTUAL_FLOW], m.flowDecimals);
    const bool pressure = m.pressureMax > 0;
    // Without a sensor the old limits may stay as they are, since the flags below take the record
    // out of use.
    if (pressure) {
        p[PELO_PRESSURE].min.d = 0;
        p[PELO_PRESSURE].max.d = m.pressureMax;
        SetDecimals(p[PELO_PRESSURE], m.pressureDecimals);
    }
    // The bits are set as well as cleared, so that going back from a B100 to a model with a sensor
    // brings the record back into the method and the start-up.
    SetBits(p[PELO_PRESSURE], DPF_PROGRAM | DPF_INITWRITE | DPF_INITREAD, pressure);
    SetBits(p[PELO_ACTUAL_PRESSURE], DPF_SIGNAL | DRV_PF_SPARE200, pressure);
    // The fine command reads hundredths, so two decimals are shown even where the model's own
    // scale has only one.
    SetDecimals(p[PELO_ACTUAL_PRESSURE], FinePressure(dev) ? 2 : m.pressureDecimals);
    p[PELO_VOLUME].min.d = 0;
    p[PELO_VOLUME].max.d = 9.99;
    SetDecimals(p[PELO_VOLUME], 2);
    SetDecimals(p[PELO_ACTUAL_VOLUME], 2);
    SetBits(p[PELO_VOLUME], DPF_PROGRAM | DPF_INITWRITE | DPF_INITREAD, m.volume);
    SetBits(p[PELO_ACTUAL_VOLUME], DPF_SIGNAL | DRV_PF_SPARE200, m.volume);
    // The mode has no read-back bit here, unlike the volume: the start-up writes it but does not
    // read it as a record of its own.
    SetBits(p[PELO_MODE], DPF_PROGRAM | DPF_INITWRITE, m.volume);
    return 1;
}

// Returns 1 when a known pump answered and 0 when none did. On the way it writes the model found
// into the record and asks for the fine commands, so a caller who needs the configured model must
// save it first, as PELO_Init does.
int PELO_QueryIdentity(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!HSH_AskTwice(dev, "#IDr\n", HSHV_QUERY)) return 0;
    // The next exchanges reuse the reply text.
    const std::string reply = dev->link.rxText;
    // The two heads differ in length, yet the model code is taken from position 7 for both. In
    // "IDrDUNRA010PP" that is the last letter of the name, which is why the table holds "A010PP";
    // in "IDrPELOS100" it is "S100".
    if (reply.compare(0, 7, "IDrPELO") != 0 && reply.compare(0, 8, "IDrDUNRA") != 0) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    if (DRV_HasParams(dev)) {
        uint32_t found = PELO_S100;
        const char* code = reply.c_str() + 7;
        for (const IdCode& c : kIdCodes) {
            // Only the length of the code is compared, so whatever follows it in the reply does
            // not disturb the match.
            if (std::strncmp(code, c.code, std::strlen(c.code)) == 0) {
                found = c.model;
                break;
            }
        }
        U(dev, PELO_MODEL) = found;
    }
    HSH_IdentifyIdForm(dev, reply.c_str(), "PELO", model, second, firmware, serial);
    // The pump is asked with the command itself: one that knows it echoes "FFr". From then on flow
    // is set and read in tenths. Any other answer leaves the plain commands in use.
    if (Exchange(dev, "#FFr\n") == 0 && std::strncmp(dev->link.rxText, "FFr", 3) == 0 && DRV_HasParams(dev))
        U(dev, PELO_FINE_FLOW) = 1;
    // The pump is already identified here, so a failed exchange still gives 1 and only leaves the
    // fine pressure command out.
    if (Exchange(dev, "#PXr\n") != 0) return 1;
    if (std::strncmp(dev->link.rxText, "PXr", 3) == 0 && DRV_HasParams(dev)) U(dev, PELO_FINE_PRESSURE) = 1;
    return 1;
}

int PELO_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return PELO_QueryIdentity(dev, model, second, firmware, serial);
}

// Succeeds only when a pump answers and it is the model the method was made for.
int PELO_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    // Must be saved before the query, which overwrites the record with the model it finds.
    const uint32_t configured = Model(dev);
    const int identified = PELO_QueryIdentity(dev, nullptr, nullptr, nullptr, nullptr);
    if (identified == 1 && Model(dev) == configured) {
        DEV_SetProgress(100, DRV_Text(L"Done"), progress);
        return 0;
    }
    // The configured model is put back on both failures, so the method keeps its choice. A pump of
    // another model gives ERROR_INVALID_PARAMETER, no known pump ERROR_FILE_INVALID.
    U(dev, PELO_MODEL) = configured;
    return identified == 1 ? ERROR_INVALID_PARAMETER : ERROR_FILE_INVALID;
}

// The order of the start-up steps lies in the shared function; this driver only supplies its
// table.
int PELO_Prepare(DeviceContext* dev, DeviceProgress* progress) { return HSH_PreparePump(dev, progress, kStatusPump); }

int PELO_Deinit(DeviceContext* dev, DeviceProgress* progress) { return HSH_DeinitPump(dev, progress, kStatusPump); }

int PELO_CriticalStop(DeviceContext* dev, uint32_t) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    // A single idle command without reading the status first, so the stop costs one exchange.
    return PELO_WriteStatus(dev, ST_IDLE);
}

int PELO_Pause(DeviceContext* dev, uint32_t resume) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    if (resume == 0) {
        // The run state as last read from the pump, kept before the idle command ends the run. No
        // new read is made here.
        U(dev, PELO_T_PAUSE) = U(dev, PELO_PUMP);
        return PELO_WriteStatus(dev, ST_IDLE);
    }
    // Resuming starts the pump only if it ran at the pause; a pump that stood still stays so and
    // the result is 0. Any other argument does nothing.
    if (resume == 1) return U(dev, PELO_T_PAUSE) ? PELO_WriteRunState(dev, 1) : 0;
    return 0;
}

int PELO_Search(DeviceContext* dev, ItemList* results) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return DLA_FindModules(dev, results, L"*PELO*|NVCM2*", 0, "WEXAR7");
}

int PELO_Open(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // The link is set up before it is opened, at each open, so values from an earlier use do not
    // remain.
    dev->link.logStyle = COMLOG_TEXT;
    dev->link.dynBuffers = 0;
    return COM_Open(&dev->link);
}

int PELO_Close(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    COM_Close(&dev->link);
    return 0;
}

// ---- Texts ----------------------------------------------------------------------------------------

const wchar_t* PELO_GetErrorText(uint32_t code) {
    // The position is the pump's error code. The code is one hex digit, so 10 to 15 can also
    // arrive and are shown by number below.
    static const wchar_t* const kTexts[10] = {L"None",          L"Comm. failure!", L"Pres. limit!", L"Capacity!",
                                              L"Purge pres. limit!", L"Low power!", L"High power!",
                                              L"Overcurrent!",  L"Pres. sensor!",  L"Motor slip!"};
    if (code < 10) return TR_TranslateDevText(kTexts[code]);
    // The worker's error report and the panel ask from different threads.
    thread_local wchar_t buffer[64];
    // Code 12 gives "Unknown 12!" in the station's language. The text stays valid until the same
    // thread asks for another unknown code, so it must be copied to be kept.
    PLT_snwprintf(buffer, 64, L"%s %u!", TR_TranslateDevText(L"Unknown"), code);
    return buffer;
}

const wchar_t* PELO_StatusText(uint32_t status) {
    // Returns the untranslated text, or null for 5 and for everything from 9 on; the panel then
    // shows the number.
    static const wchar_t* const kTexts[9] = {L"Idle",      L"Purge ready", L"Normal run", L"Purge run",   L"Error",
                                             nullptr,      L"User cal.",   L"Startup",    L"Factory cal."};
    return status < 9 ? kTexts[status] : nullptr;
}

// ---- Create ---------------------------------------------------------------------------------------

namespace {

// The position of a text is the model number, so the order is that of kModels. Each text ends with
// a zero, and the literal's own zero closes the list.
const wchar_t kModelTexts[] =
    L"PELO 250\0PELO 300\0PELO S050\0PELO S100\0PELO S300\0PELO 400\0PELO S010\0PELO S200\0PELO B100\0PELO B300\0";
const wchar_t kModeTexts[] = L"Const. flow\0Const. pressure\0";
// The choices for the initial and the final pump state, in the order of their stored numbers: 0
// leaves the pump as it is.
const wchar_t kPumpStates[] = L"Don't change\0Run\0Stop\0";
const wchar_t kUnitTexts[] = L"MPa\0bar\0psi\0";

// A set value the method programs and the start-up writes and reads back.
constexpr uint32_t kSetValue = DRV_SETTING | DPF_HASMIN | DPF_HASMAX;
// The panels' emphasis (their DPS_EMPHASIS style bit).
constexpr uint32_t kEmphasis = 1;
// Values measured at the start-up, the pump's counters among them.
constexpr uint32_t kCounter = DRV_READING;

// The position of a row is the record's index, so a new row needs its PELO_ number at the same
// place. Limits and decimals are only starting values: PELO_Validate replaces those that depend on
// the model, for example the flow limit of 250 by 100 for the default S100.
const DRV_ParamRow kParams[PELO_PARAM_COUNT] = {
    {.name = L"Model", .flags = DPF_ADJUSTABLE, .type = DVT_UINT, .guit = DPK_LIST, .texts = kModelTexts,
     .value = PELO_S100},
    {.name = L"Mode", .flags = DPF_ADJUSTABLE | DPF_PROGRAM | DPF_INITWRITE, .type = DVT_UINT, .guit = DPK_LIST,
     .texts = kModeTexts},
    {.name = L"Pump", .flags = DPF_PROGRAM, .type = DVT_BOOL, .guit = DPK_SWITCH, .style = kEmphasis},
    {.name = L"Flow", .quantity = L"flow", .unit = L"ml/min", .flags = kSetValue | DRV_PF_SPARE20,
     .type = DVT_DOUBLE, .value = 25.0, .min = 0.0, .max = 250.0},
    {.name = L"Pressure", .quantity = L"pressure", .unit = L"MPa", .flags = kSetValue | DPF_MAKEDECIMALS(2),
     .type = DVT_DOUBLE, .value = 5.0, .min = 0.0, .max = 6.89},
    {.name = L"Volume", .quantity = L"volume", .unit = L"l", .flags = kSetValue | DPF_MAKEDECIMALS(2),
     .type = DVT_DOUBLE, .value = 0.0, .min = 0.0, .max = 9.99},
    {.name = L"Actual flow", .quantity = L"flow", .unit = L"ml/min",
     .flags = DRV_READING | DPF_SIGNAL | DRV_PF_SPARE200 | DPF_SIGNALOFF, .type = DVT_DOUBLE},
    {.name = L"Actual pressure", .quantity = L"pressure", .unit = L"MPa",
     .flags = DRV_READING | DPF_SIGNAL | DRV_PF_SPARE200 | DPF_MAKEDECIMALS(2), .type = DVT_DOUBLE},
    {.name = L"Actual volume", .quantity = L"volume", .unit = L"l",
     .flags = DRV_READING | DPF_SIGNAL | DRV_PF_SPARE200 | DPF_SIGNALOFF | DPF_MAKEDECIMALS(2), .type = DVT_DOUBLE},
    {.name = L"Status", .flags = DRV_READING, .type = DVT_UINT, .guit = DPK_READOUT, .style = kEmphasis},
    {.name = L"Error", .flags = DPF_RECORDED, .type = DVT_UINT, .guit = DPK_READOUT},
    {.name = L"Flags", .flags = DPF_RECORDED, .type = DVT_UINT},
    {.name = L"Initial pump state", .flags = DPF_ADJUSTABLE, .type = DVT_UINT, .guit = DPK_LIST,
     .texts = kPumpStates},
    {.name = L"Final pump state", .flags = DPF_ADJUSTABLE, .type = DVT_UINT, .guit = DPK_LIST,
     .texts = kPumpStates},
    {.name = L"t_confi0", .flags = DPF_ADJUSTABLE, .type = DVT_UINT, .guit = DPK_TRIGGER,
     .value = TRIGW_MAKE(TRIG_EDGE_UP, TRIG_ACTION_START, 0, 0)},
    {.name = L"Calib. const", .flags = kCounter, .type = DVT_DOUBLE},
    {.name = L"Total revol.", .flags = kCounter, .type = DVT_DOUBLE},
    {.name = L"Total time", .quantity = L"time", .unit = L"h", .flags = kCounter, .type = DVT_DOUBLE},
    {.name = L"Total motor", .quantity = L"time", .unit = L"h", .flags = kCounter, .type = DVT_DOUBLE},
    {.name = L"Pressure unit", .flags = kCounter, .type = DVT_DOUBLE, .guit = DPK_LIST, .texts = kUnitTexts},
    {.name = L"Fine flow", .flags = DPF_RECORDED, .type = DVT_BOOL},
    {.name = L"Fine pressure", .flags = DPF_RECORDED, .type = DVT_BOOL},
    {.name = L"t_pause", .type = DVT_BOOL},
};

constexpr int kActionCount = 3;
// PELO_Action chooses by position here, so names and cases must be moved together.
const wchar_t* const kActionNames[kActionCount] = {L"Clear errors", L"Run purge", L"Make a beep"};

// The maker's modules leave the factory on this address.
constexpr DRV_Link kLink = {.kinds = COMK_SERIAL | COMK_TCP,
                            .timeout = 500,
                            .terminator = 10,
                            .serial = {.baud = 19200},
                            .tcp = {.host = L"192.168.1.254", .port = 10001, .connectTimeout = 3500, .flags = 0x5}};

}  // namespace

int PELO_Info(DeviceContext*, DeviceInfo* out) {
    static constexpr DeviceInfo kInfo = {
        .id = L"PELO",
        .version = L"2.2",
        .title = L"Preparative pump",
        .description = L"Preparative pump. Supported models:\r\n\r\n"
                       L"PELO-S-010 \t(10 ml/min)\r\n"
                       L"PELO-S-050 \t(50 ml/min)\r\n"
                       L"PELO-S-100 \t(100 ml/min)\r\n"
                       L"PELO-S-200 \t(200 ml/min)\r\n"
                       L"PELO-S-300 \t(300 ml/min)\r\n"
                       L"PELO 250   \t(250 ml/min)\r\n"
                       L"PELO 300   \t(300 ml/min)\r\n"
                       L"PELO 400   \t(400 ml/min)\r\n"
                       L"DUNRA10PP  \t(10 ml/min)"
                       L"PELO-B-100 \t(100 ml/min)\r\n"
                       L"PELO-B-300 \t(300 ml/min)\r\n",
        .maker = DOL_MAKER,
        .typeMask = DEVT_PUMP};
    return DRV_FillInfo(out, kInfo);
}

int PELO_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // The link's terminator, 10, is the line feed that ends each command in this driver.
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_PUMP, 0x0000FF, 100, 500, 500);
    dev->panelPeriod1 = 100;
    dev->panelPeriod2 = 100;
    // Without the records no other call could work, so a failure ends the creation before the
    // operations are filled in.
    if (DRV_BuildParams(dev, kParams, PELO_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    if (DRV_BuildActions(dev, kActionNames, kActionCount)) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = PELO_Info;
    ops.OpSearch = PELO_Search;
    ops.OpOpen = PELO_Open;
    ops.OpClose = PELO_Close;
    ops.OpIdentify = PELO_Identify;
    ops.OpValidate = PELO_Validate;
    ops.OpInit = PELO_Init;
    ops.OpDeinit = PELO_Deinit;
    ops.OpPrepare = PELO_Prepare;
    ops.OpAction = PELO_Action;
    ops.OpRead = PELO_Read;
    ops.OpWrite = PELO_Write;
    ops.OpCriticalStop = PELO_CriticalStop;
    ops.OpPause = PELO_Pause;
    // The pump has nothing to set to zero.
    ops.OpAutozero = nullptr;
    // The signal numbers go straight to PELO_ReadActual, 0 to 2 for flow, pressure and volume.
    ops.OpGetSignal = PELO_ReadActual;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = PELO_ParamPageProc;
    ops.OpStartStopPage = PELO_StartStopPageProc;
    ops.OpPanel = PELO_PanelProc;
#endif
    return 0;
}

// ---- Settings pages and on-line panel ---------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

constexpr int kInputsGroup = 4007;
constexpr int kTriggerTable = 60;
// Four rounds of nine ticks, so that each of the four rarely needed reads gets one tick per cycle.
constexpr int kPollCycle = 36;

// The edits follow the model chosen in the list, before it is taken.
void Refresh(HWND page, DeviceContext* dev, long selection) {
    // A list without a selection gives a negative number, which becomes a very large unsigned one
    // and so falls back to row 0.
    const PeloModel& m = PELO_ModelRow(static_cast<uint32_t>(selection));
    HASH_LimitFlowEdit(page, dev, PELO_FLOW, 0.0, m.flowMax, m.flowDecimals);
    HWND pressure = GetDlgItem(page, PELO_PRESSURE);
    if (m.pressureMax > 0) HASH_LimitFlowEdit(page, dev, PELO_PRESSURE, 0.0, m.pressureMax, m.pressureDecimals);
    EnableWindow(pressure, m.pressureMax > 0);
    HASH_LimitFlowEdit(page, dev, PELO_VOLUME, 0.0, 9.99, 2);
    if (!m.volume) {
        // A model without these functions must not keep a mode or volume from the model chosen
        // before, so the records are reset and shown before the edits are disabled.
        U(dev, PELO_MODE) = 0;
        dev->params[PELO_VOLUME].val.d = 0.0;
        DUI_ShowParamValue(page, PELO_MODE, dev);
        DUI_ShowParamValue(page, PELO_VOLUME, dev);
    }
    EnableWindow(GetDlgItem(page, PELO_MODE), m.volume);
    EnableWindow(GetDlgItem(page, PELO_VOLUME), m.volume);
}

// Whether the station measures the record's signal itself (on in the method).
bool StationMeasures(const DeviceContext* dev, int index) {
    // The first signal that belongs to the record decides. Without signals the answer is no.
    for (int s = 0; dev->signals && s < dev->signalCount; ++s)
        if (dev->signals[s].pidx == index) return !dev->signals[s].disabled;
    return false;
}

// A measured value: the station's own reading when it takes the signal,
// otherwise a read of its own.
int Refreshed(HWND panel, DeviceContext* dev, int index) {
    // When the station measures the signal, its value is already in the record. The control is
    // redrawn from there and the line is spared a second read of the same thing.
    if (!StationMeasures(dev, index)) return index;
    SendMessageW(panel, DUIM_UPDATECONTROL, index, dev->params[index].status);
    return kNoRead;
}

// The read of tick k of the 36-tick cycle.
int TickRead(HWND panel, DeviceContext* dev, int k) {
    // Ticks 0, 3 and 6 of each nine read the status, so it comes every third tick; the other reads
    // share the ticks in between.
    switch (k % 9) {
        case 1: return Refreshed(panel, dev, PELO_ACTUAL_FLOW);
        case 2: return PELO_FLOW;
        // Without a sensor "Actual pressure" is never asked: the tick idles.
        case 4: return HasPressure(dev) ? Refreshed(panel, dev, PELO_ACTUAL_PRESSURE) : kNoRead;
        case 5: return PELO_PRESSURE;
        case 7: return HasVolume(dev) ? Refreshed(panel, dev, PELO_ACTUAL_VOLUME) : kNoRead;
        case 8: {
            static const int kRare[4] = {PELO_VOLUME, PELO_TOTAL_REVOL, PELO_TOTAL_TIME, PELO_TOTAL_MOTOR};
            // Tick 17 has remainder 8 and round 17 / 9 = 1, so it reads the total revolutions. The
            // round runs from 0 to 3 and always fits the table.
            return kRare[k / 9];
        }
        default: return PELO_STATUS;
    }
}

void Tick(HWND panel, DeviceContext* dev) {
    // The unsigned remainder lies between 0 and 35 even if the counter has run over into negative
    // numbers.
    const int k = static_cast<int>(static_cast<uint32_t>(dev->panelTicks) % kPollCycle);
    ++dev->panelTicks;
    const int index = TickRead(panel, dev, k);
    // An idle tick is posted too: PELO_Read answers the unknown index with 1 and sends nothing.
    if (index == kNoRead || index < dev->paramCount) DEV_PostRead(dev, PELO_Read, index, panel, DUIM_UPDATECONTROL);
}

void SetWhenDiffers(HWND control, const wchar_t* text) {
    // Writing only a changed text spares the control a repaint at every poll.
    if (control && UTL_WindowTextDiffers(control, text)) SetWindowTextW(control, text);
}

}  // namespace

INT_PTR PELO_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    // One page of its kind is open at a time.
    static DRV_PageSlot s_slot;
    static const int kOthers[4] = {PELO_MODE, PELO_FLOW, PELO_PRESSURE, PELO_VOLUME};
    static const HashPumpPage kLayout = {PELO_MODEL, kOthers, 4, Refresh};
    DeviceContext* dev = DRV_PageKept(s_slot, page);
    // Handled here in full and not passed on, because the trigger table is not among the records
    // the shared page knows from kLayout.
    if (message == DUIM_READSETTINGS && DRV_HasParams(dev)) {
        DUI_ReadParamValue(page, PELO_MODEL, dev);
        for (int i : kOthers) DUI_ReadParamValue(page, i, dev);
        DUI_ReadTriggerTable(GetDlgItem(page, kTriggerTable), &dev->params[PELO_T_CONFI0], 1);
        return TRUE;
    }
    const INT_PTR r = HASH_ParamPageProc(page, message, wParam, lParam, s_slot, kLayout);
    // Asked again after the shared handler has worked with the slot, so that the table below is
    // filled from the device the page now belongs to.
    dev = DRV_PageKept(s_slot, page);
    if (message == WM_INITDIALOG && DRV_HasParams(dev)) {
        DUI_CreateGroupBox(page, TR_TranslateDevText(L"Configuration of inputs"), 0, 7, 2, 2, kInputsGroup);
        if (HWND table = DUI_CreateTriggerTable(page, kTriggerTable, 1, nullptr, 0, 7))
            DUI_ShowTriggerTable(table, &dev->params[PELO_T_CONFI0], 1);
    }
    return r;
}

INT_PTR PELO_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    // This page has a slot of its own, apart from that of the settings page, so both can be open
    // together.
    static DRV_PageSlot s_slot;
    return HASH_StartStopPageProc(page, message, wParam, lParam, s_slot, PELO_INITIAL, PELO_FINAL, 0, nullptr,
                                  nullptr);
}

INT_PTR PELO_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = HASH_WindowDevice(panel);
    switch (message) {
        case WM_INITDIALOG: {
            // At this message the device comes in lParam; for the later ones it is found again
            // from the window.
            dev = HASH_KeepWindowDevice(panel, lParam);
            if (!DRV_HasParams(dev)) break;
            const bool pressure = HasPressure(dev);
            const bool volume = HasVolume(dev);
            const uint32_t right = DUI_PANEL_RIGHT;
            DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Adjustable parameters"), 0, volume ? 4 : 3);
            // The row counter closes the gaps: without the mode, flow moves up to row 1 and
            // pressure to row 2.
            uint32_t row = 0;
            DUI_CreatePanelControl(panel, PELO_PUMP, dev, row++);
            if (volume) DUI_CreatePanelControl(panel, PELO_MODE, dev, row++);
            DUI_CreatePanelControl(panel, PELO_FLOW, dev, row++);
            if (pressure) DUI_CreatePanelControl(panel, PELO_PRESSURE, dev, row);
            DUI_CreateOperationBox(panel, dev, volume ? 6 : 5);
            DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Status parameters"), 0 | right, 3);
            DUI_CreatePanelControl(panel, PELO_STATUS, dev, 0 | right);
            DUI_CreatePanelControl(panel, PELO_ERROR, dev, 1 | right);
            DUI_CreatePanelControl(panel, PELO_FLAGS, dev, 2 | right);
            DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Measure parameters"), 5 | right,
                                 1 + (pressure ? 1 : 0) + (volume ? 1 : 0));
            // The group above starts at row 5 of the right column, and its controls count on from
            // the same row.
            row = 5;
            DUI_CreatePanelControl(panel, PELO_ACTUAL_FLOW, dev, row++ | right);
            if (pressure) DUI_CreatePanelControl(panel, PELO_ACTUAL_PRESSURE, dev, row++ | right);
            if (volume) DUI_CreatePanelControl(panel, PELO_ACTUAL_VOLUME, dev, row | right);
            break;
        }
        case WM_TIMER:
            if (!DRV_HasParams(dev)) break;
            Tick(panel, dev);
            return TRUE;
        case DUIM_UPDATECONTROL: {
            if (!DRV_HasParams(dev)) break;
            const uint32_t result = static_cast<uint32_t>(lParam);
            if (wParam == PELO_STATUS) {
                HWND status = GetDlgItem(panel, PELO_STATUS);
                DUI_SetControlStatus(status, result);
                // The worker may be writing the record while the panel draws, so the word is read
                // whole and once.
                const uint32_t word = DRV_PeekWord(&dev->params[PELO_STATUS]);
                // Declared outside the branch because the text may point into it until it has been
                // set on the control.
                wchar_t number[16];
                const wchar_t* text = PELO_StatusText(word);
                if (text) {
                    text = TR_TranslateDevText(text);
                } else {
                    PLT_snwprintf(number, 16, L"%u", word);
                    text = number;
                }
                SetWhenDiffers(status, text);
                // The status reply filled these too.
                for (int i : {PELO_MODE, PELO_PUMP, PELO_ERROR, PELO_FLAGS})
                    SendMessageW(panel, DUIM_UPDATECONTROL, i, lParam);
                // The status control is finished here; the shared handler would show the record in
                // its own way.
                return TRUE;
            }
            if (wParam == PELO_ERROR) {
                HWND error = GetDlgItem(panel, PELO_ERROR);
                DUI_SetControlStatus(error, result);
                // The pump's code is shown as words; code 0 reads "None".
                SetWhenDiffers(error, PELO_GetErrorText(DRV_PeekWord(&dev->params[PELO_ERROR])));
                return TRUE;
            }
            break;
        }
        default: break;
    }
    // Everything not finished above comes here, also the mode, pump and flags updates sent from
    // the status case.
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

#endif
