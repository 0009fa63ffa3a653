/*
 * Fills the parameter tables of two control modules and, for the limit module, binds the functions
 * that run it. LimitInit must have made the state before LimitProcess does any work; without a
 * state or a queue that function returns 0 and leaves the output as it is. A process call tests
 * the limits against the input window, compares the winner with the activeLimit kept from the call
 * before, queues a switch when they differ, and then lets the queue settle the output. The table
 * is 5 common entries followed by groups of 6, and creation and processing must agree on that
 * layout.
 */
#include "model/limit_modules.h"

#include <cstdlib>

#include "devices/station_messages.h"
#include "foundation/numerics.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#include "platform/core/winuser.h"

namespace {

// ---- Limit Control ---------------------------------------------------------------------

enum LimitParam : uint16_t {
    L_IN = 0,
    L_OUT = 1,
    L_LIMITS = 2,
    L_DELAY = 3,
    L_DEFAULT = 4,
    L_FIRSTLIMIT = 5,
};

// Offsets inside one limit group.
constexpr uint16_t G_BEGIN = 0;
constexpr uint16_t G_END = 1;
constexpr uint16_t G_MODE = 2;
constexpr uint16_t G_VALUE = 3;
constexpr uint16_t G_ALARMOUT = 4;
constexpr uint16_t G_ALARM = 5;
constexpr uint16_t kGroupSize = 6;
constexpr uint16_t kLimits = 3;
constexpr uint16_t kLimitParamCount = 24;  // 23 listed and one empty record

// Mode 0, the lowest value the parameter allows, matches neither constant, and LimitProcess then
// skips the limit.
constexpr int kModeHigh = 1;
constexpr int kModeLow = 2;

// Bits that add up in the "Alarm" parameter: 5 (1 + 4) sets marks and beeps when the alarm ends
// but not when it starts, and 7 does all three.
constexpr int kAlarmMarks = 1;
constexpr int kAlarmBeepOn = 2;
constexpr int kAlarmBeepOff = 4;

constexpr WPARAM kBeepHz = 3000;
constexpr LPARAM kBeepOnMs = 1000;
constexpr LPARAM kBeepOffMs = 500;

struct LimitState {
    ModuleRunState run;   // first, for the framework's init and destroy; its groups are the limits
    // Remembers per limit that its alarm was already reported, so that marks and beeps come once
    // per crossing and not on each call while the limit stays exceeded.
    uint32_t alarmOn[kLimits];
    int32_t activeLimit;  // -1: "Default output" in effect
    uint32_t searchIndex;  // shared by all limits
};

// activeLimit is set by hand because 0 is a valid limit index: a state starting at 0 would claim
// that the first limit already drives the output.
int LimitInit(ControlModule* m) {
    const int rc = CMOD_InitRunState(m, sizeof(LimitState), L_LIMITS, kLimits);
    if (rc == 0) static_cast<LimitState*>(m->state)->activeLimit = -1;
    return rc;
}

int LimitDestroy(ControlModule* m) { return CMOD_DestroyRunState(m); }

int LimitParamChanged(ControlModule* m, uint16_t index, double value) {
    return CMOD_ShowGroups(m, index, value, L_LIMITS, L_FIRSTLIMIT, kGroupSize, kLimits);
}

int LimitProcess(ControlModule* m, double t, uint16_t nIn, SignalWindow* in, uint16_t nOut, double* out, HWND wnd) {
    if (!m || nIn == 0 || nOut == 0 || !in || !out) return ERROR_INVALID_HANDLE;
    auto* s = static_cast<LimitState*>(m->state);
    // The listed entries number 5 + 3 * 6 = 23, so a table without the empty last record is
    // accepted too.
    if (!m->params || m->paramCount < kLimitParamCount - 1 || !s || !s->run.queue) return 0;
    const ModuleParam* p = m->params;
    const SignalWindow& w = in[CMOD_SelectIndex(p[L_IN].value, nIn)];
    double* output = &out[CMOD_SelectIndex(p[L_OUT].value, nOut)];
    const double idle = p[L_DEFAULT].value;
    // Negative time is dealt with before any limit is tested: the queue and the output go back to
    // the default, and no mark, beep or switch is produced.
    if (t < 0) {
        CMOD_ResetOutput(s->run.queue, idle, output);
        return 0;
    }
    const double due = t + p[L_DELAY].value;
    // A window whose arrays are missing is read as one without samples.
    const uint32_t count = (w.times && w.values) ? w.count : 0;

    // With no limits there is nothing to test, but an output still held by a limit has to return
    // to the default, with the same delay as any other switch.
    if (s->run.groupCount == 0) {
        if (s->activeLimit != -1) {
            s->activeLimit = -1;
            CMOD_QueueSwitch(s->run.queue, due, idle, 0);
        }
    } else {
        int32_t newActive = -1;
        for (uint32_t j = 0; j < s->run.groupCount; ++j) {
            const ModuleParam* g = p + L_FIRSTLIMIT + kGroupSize * j;
            const int mode = CMOD_Trunc(g[G_MODE].value);
            if (mode != kModeHigh && mode != kModeLow) continue;
            // Both ends of the time window count as inside. The negated form also skips the limit
            // when a bound is not a number.
            if (!(g[G_BEGIN].value <= t && t <= g[G_END].value)) continue;
            // The search for the extreme starts at the first sample at or after "Begin time", so a
            // peak before the window cannot raise the alarm.
            const int i = NUM_FindFirstAtLeast(count, w.times, s->searchIndex, g[G_BEGIN].value);
            if (i == -1) continue;
            s->searchIndex = count - 1;
            double v = 0;
            // Both comparisons are strict: with a high limit of 100, a maximum of 100 is no alarm
            // and 100.5 is one.
            bool alarm;
            if (mode == kModeHigh)
                alarm = NUM_FindMax(count, w.values, static_cast<uint32_t>(i), &v) != -1 && v > g[G_VALUE].value;
            else
                alarm = NUM_FindMin(count, w.values, static_cast<uint32_t>(i), &v) != -1 && v < g[G_VALUE].value;
            const int bits = CMOD_Trunc(g[G_ALARM].value);
            if (alarm) {
                // The loop runs upwards and overwrites, so with limits 0 and 2 both in alarm
                // newActive ends as 2.
                newActive = static_cast<int32_t>(j);
                if (!s->alarmOn[j]) {
                    s->alarmOn[j] = 1;
                    if (bits & kAlarmMarks) CMOD_InsertMark(wnd, t, w.t0, mode == kModeHigh ? L"High On" : L"Low On");
                    if (bits & kAlarmBeepOn) SendMessageW(wnd, APPM_BEEP, kBeepHz, kBeepOnMs);
                }
            } else if (s->alarmOn[j]) {
                s->alarmOn[j] = 0;
                if (bits & kAlarmMarks) CMOD_InsertMark(wnd, t, w.t0, mode == kModeHigh ? L"High Off" : L"Low off");
                if (bits & kAlarmBeepOff) SendMessageW(wnd, APPM_BEEP, kBeepHz, kBeepOffMs);
            }
        }
        // A switch is queued on a change only; otherwise each call during a long alarm would add
        // another. For newActive 1 the value is read from entry 5 + 6 * 1 + 4 = 15, the second
        // limit's "Alarm output".
        if (newActive != s->activeLimit) {
            s->activeLimit = newActive;
            const double value = newActive == -1 ? idle : p[L_FIRSTLIMIT + kGroupSize * newActive + G_ALARMOUT].value;
            CMOD_QueueSwitch(s->run.queue, due, value, 0);
        }
    }
    // Runs even when nothing was queued in this call, since a switch queued earlier may have come
    // due by now.
    CMOD_SettleOutput(s->run.queue, t, idle, output, wnd, w.t0);
    return 0;
}

// ---- Test Control ----------------------------------------------------------------------

constexpr uint16_t kTestParamCount = 5;

}  // namespace

int LIMC_Info(ModuleInfo* info) { return CMOD_FillInfo(info, L"Limit Control", L"1.0"); }

// The table is allocated before the module is touched, so a shortage leaves the module unchanged.
// On success it is handed over through m->params; the zeroed allocation supplies the empty last
// record.
int LIMC_Create(ControlModule* m) {
    if (!m) return ERROR_INVALID_HANDLE;
    auto* p = static_cast<ModuleParam*>(std::calloc(kLimitParamCount, sizeof(ModuleParam)));
    if (!p) return ERROR_OUTOFMEMORY;
    CMOD_SetParam(&p[L_IN], L"INx", nullptr, nullptr, 3, 1, 1, 5);
    CMOD_SetParam(&p[L_OUT], L"OUTx", nullptr, nullptr, 3, 1, 1, 5);
    CMOD_SetParam(&p[L_LIMITS], L"Number of limits", nullptr, nullptr, 0x1000003, 1, 0, 3);
    CMOD_SetParam(&p[L_DELAY], L"Time delay", nullptr, L"min", 3, 0, 0, 15);
    CMOD_SetParam(&p[L_DEFAULT], L"Default output", nullptr, nullptr, 3, 1, 0, CMOD_HUGE);
    for (unsigned j = 1; j <= kLimits; ++j) {
        wchar_t suffix[CMOD_SUFFIX_LEN];
        PLT_swprintf(suffix, CMOD_SUFFIX_LEN, L" %u", j);
        ModuleParam* g = p + L_FIRSTLIMIT + kGroupSize * (j - 1);
        CMOD_SetParam(&g[G_BEGIN], L"Begin time", suffix, L"min", 3, 0, 0, CMOD_HUGE);
        CMOD_SetParam(&g[G_END], L"End time", suffix, L"min", 3, 10, 0, CMOD_HUGE);
        CMOD_SetParam(&g[G_MODE], L"Limit mode", suffix, nullptr, 3, 1, 0, 2);
        CMOD_SetParam(&g[G_VALUE], L"Limit value", suffix, nullptr, 3, 100, -CMOD_HUGE, CMOD_HUGE);
        // The defaults become 2, 3 and 4 for the three limits, distinct from each other and from
        // the "Default output" of 1.
        CMOD_SetParam(&g[G_ALARMOUT], L"Alarm output", suffix, nullptr, 3, j + 1, -CMOD_HUGE, CMOD_HUGE);
        CMOD_SetParam(&g[G_ALARM], L"Alarm", suffix, nullptr, 3, 1, 0, 7);
    }
    m->id = CMOD_ID_LIMIT;
    m->paramCount = kLimitParamCount;
    m->params = p;
    m->info = LIMC_Info;
    m->init = LimitInit;
    m->destroy = LimitDestroy;
    m->process = LimitProcess;
    m->paramChanged = LimitParamChanged;
    return 0;
}

int TSTC_Info(ModuleInfo* info) { return CMOD_FillInfo(info, L"Test Control", L"1.0"); }

int TSTC_Create(ControlModule* m) {
    if (!m) return ERROR_INVALID_HANDLE;
    auto* p = static_cast<ModuleParam*>(std::calloc(kTestParamCount, sizeof(ModuleParam)));
    if (!p) return ERROR_OUTOFMEMORY;
    CMOD_SetParam(&p[0], L"INx", nullptr, nullptr, 3, 1, 1, 5);
    CMOD_SetParam(&p[1], L"OUTx", nullptr, nullptr, 3, 1, 1, 5);
    CMOD_SetParam(&p[2], L"Begin time", nullptr, L"min", 3, 0, -CMOD_HUGE, CMOD_HUGE);
    CMOD_SetParam(&p[3], L"End time", nullptr, L"min", 3, 10, -CMOD_HUGE, CMOD_HUGE);
    CMOD_SetParam(&p[4], L"Marks", nullptr, nullptr, 3, 0, 0, 255);
    m->id = CMOD_ID_TEST;
    m->paramCount = kTestParamCount;
    m->params = p;
    m->info = TSTC_Info;
    // Deliberately nothing else: the module does not act during a run.
    return 0;
}

int TSTC_Init(ControlModule* m) {
    if (!m) return ERROR_INVALID_HANDLE;
    // A repeated init releases the earlier block first, which would otherwise leak when m->state
    // is overwritten.
    if (m->state) TSTC_Destroy(m);
    void* s = std::calloc(1, 16);
    if (!s) return ERROR_OUTOFMEMORY;
    m->state = s;
    return 0;
}

int TSTC_Destroy(ControlModule* m) {
    if (!m) return ERROR_INVALID_HANDLE;
    std::free(m->state);
    // Cleared so that a second destroy frees a null pointer, which does nothing, and a later init
    // sees no old state.
    m->state = nullptr;
    return 0;
}

int TSTC_Process(ControlModule* m, double, uint16_t nIn, SignalWindow* in, uint16_t nOut, double* out, HWND) {
    if (!m || nIn == 0 || nOut == 0 || !in || !out) return ERROR_INVALID_HANDLE;
    return 0;
}
