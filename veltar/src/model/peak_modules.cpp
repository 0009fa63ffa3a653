/*
 * Steers a collector output between waste and collection positions while a signal is measured, by
 * one of four rules: percentage of peak height, absolute heights, slopes, or timed fractions after
 * a rise. Creation fills a parameter table whose repeated groups are found by index arithmetic,
 * and every process call reads its settings from that table. Prepare selects the input window and
 * the output, a phase machine decides when to collect, and its decisions are queued with a delay
 * before CMOD_SettleOutput is called with the output. The group index and phase persist between
 * calls, and processing only ever moves the group index forward.
 */
#include "model/peak_modules.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/numerics.h"
#include "model/control_module.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

namespace {

// Parameters shared by PCC I, II and III.
enum CommonParam : uint16_t {
    P_IN = 0,
    P_OUT = 1,
    P_GROUPS = 2,
    P_TIMEBASE = 3,
    P_DELAY = 4,
    P_WASTE = 5,
    P_MARKS = 6,
    P_FIRSTGROUP = 7,
};

// PCC IV.
enum FractionParam : uint16_t {
    F_IN = 0,
    F_OUT = 1,
    // Has to stay at the same position as P_GROUPS, because Init and ParamChanged pass P_GROUPS
    // for PCC IV as well.
    F_FRACTIONS = 2,
    F_TIMEBASE = 3,
    F_DELAY = 4,
    F_BEGIN = 5,
    F_END = 6,
    F_ASCENT = 7,
    F_WASTE = 8,
    F_MARKS = 9,
    F_FIRSTFRACTION = 10,
};

// Equals the upper limit of "Number of peaks" in SetCommon, as kFractions equals that of "Number
// of fractions"; change them together with the counts in LayoutOf.
constexpr uint16_t kPeakGroups = 10;
constexpr uint16_t kFractions = 11;

enum class Kind { PercentHeight, AbsoluteHeight, Slopes, Fractions };

struct Layout {
    uint16_t groupSize;
    uint16_t firstIndex;
    uint16_t groups;
    uint16_t paramCount;
};

Layout LayoutOf(Kind kind) {
    switch (kind) {
    case Kind::PercentHeight:
    case Kind::AbsoluteHeight: return {5, P_FIRSTGROUP, kPeakGroups, 58};
    case Kind::Slopes: return {6, P_FIRSTGROUP, kPeakGroups, 68};
    case Kind::Fractions: return {2, F_FIRSTFRACTION, kFractions, 33};
    }
    return {5, P_FIRSTGROUP, kPeakGroups, 58};
}

// Offsets inside one group of PCC I, II and III.
constexpr uint16_t G_BEGIN = 0;
constexpr uint16_t G_END = 1;
constexpr uint16_t G_ASCENT = 2;      // I and III
constexpr uint16_t G_PERCENT = 3;     // I
constexpr uint16_t G_STARTH = 2;      // II
constexpr uint16_t G_STOPH = 3;       // II
constexpr uint16_t G_DESCENT = 3;     // III
constexpr uint16_t G_MINWIDTH = 4;    // III

const wchar_t kCollect[] = L"Collect";
const wchar_t kWaste[] = L"Waste";

// Run-time state. PCC II leaves stopLevel unused, PCC III and IV use
// startTime instead of the levels.
struct PeakState {
    ModuleRunState run;   // first, for the framework's init and destroy; groups are fractions for PCC IV
    uint32_t group;       // current group or fraction, 0-based
    uint32_t phase;
    uint32_t searchIndex;
    // Keeps its last value when a call finds no sample at or after the window's begin.
    double slope;
    double startLevel;
    double apexLevel;
    double stopLevel;
    double startTime;  // run minutes
};

// ---- Creation ------------------------------------------------------------------------

void SetCommon(ModuleParam* p, double marksDefault) {
    CMOD_SetParam(&p[P_IN], L"INx", nullptr, nullptr, 3, 1, 1, 5);
    CMOD_SetParam(&p[P_OUT], L"OUTx", nullptr, nullptr, 3, 1, 1, 5);
    CMOD_SetParam(&p[P_GROUPS], L"Number of peaks", nullptr, nullptr, 0x1000003, 1, 0, 10);
    CMOD_SetParam(&p[P_TIMEBASE], L"Time base", nullptr, L"s", 3, 1, 0.1, 2000);
    CMOD_SetParam(&p[P_DELAY], L"Time delay", nullptr, L"min", 3, 0, 0, 15);
    CMOD_SetParam(&p[P_WASTE], L"Waste output", nullptr, nullptr, 3, 1, 0, CMOD_HUGE);
    CMOD_SetParam(&p[P_MARKS], L"Marks", nullptr, nullptr, 3, marksDefault, 0, 15);
}

void SetGroup(Kind kind, ModuleParam* p, unsigned w) {
    wchar_t suffix[CMOD_SUFFIX_LEN];
    PLT_swprintf(suffix, CMOD_SUFFIX_LEN, L" %u", w);
    const Layout l = LayoutOf(kind);
    // w counts from 1. For PCC I, group 2 starts at 7 + 5 * 1 = 12.
    ModuleParam* g = p + l.firstIndex + l.groupSize * (w - 1);
    // Group 1 defaults to output 2, group 2 to output 3 and so on, which keeps them apart from the
    // waste output with its default of 1.
    const double output = w + 1;
    if (kind == Kind::Fractions) {
        CMOD_SetParam(&g[0], L"Collection output", suffix, nullptr, 3, output, -CMOD_HUGE, CMOD_HUGE);
        CMOD_SetParam(&g[1], L"Duration of fraction", suffix, L"min", 3, 0.1, 0, CMOD_HUGE);
        // Fractions have no window of their own; begin, end and tangent are in the header and
        // apply to all of them.
        return;
    }
    CMOD_SetParam(&g[G_BEGIN], L"Begin time", suffix, L"min", 3, 0, 0, CMOD_HUGE);
    CMOD_SetParam(&g[G_END], L"End time", suffix, L"min", 3, 10, 0, CMOD_HUGE);
    switch (kind) {
    case Kind::PercentHeight:
        CMOD_SetParam(&g[G_ASCENT], L"Ascending tangent", suffix, L"mV/s", 3, 100, 0.1, CMOD_HUGE);
        CMOD_SetParam(&g[G_PERCENT], L"Peak perc. height", suffix, L"%", 3, 0, 0, 100);
        CMOD_SetParam(&g[4], L"Collection output", suffix, nullptr, 3, output, -CMOD_HUGE, CMOD_HUGE);
        break;
    case Kind::AbsoluteHeight:
        CMOD_SetParam(&g[G_STARTH], L"Start height", suffix, L"mV", 3, 10, -CMOD_HUGE, CMOD_HUGE);
        CMOD_SetParam(&g[G_STOPH], L"Stop height", suffix, L"mV", 3, 10, -CMOD_HUGE, CMOD_HUGE);
        CMOD_SetParam(&g[4], L"Collection output", suffix, nullptr, 3, output, -CMOD_HUGE, CMOD_HUGE);
        break;
    case Kind::Slopes:
        CMOD_SetParam(&g[G_ASCENT], L"Ascending tangent", suffix, L"mV/s", 3, 100, 0.1, CMOD_HUGE);
        // Falling slopes are negative, so the range ends at -0.1 and a steeper fall is a smaller
        // number.
        CMOD_SetParam(&g[G_DESCENT], L"Descending tangent", suffix, L"mV/s", 3, -100, -CMOD_HUGE, -0.1);
        CMOD_SetParam(&g[G_MINWIDTH], L"Minimal width", suffix, L"min", 3, 0, 0, CMOD_HUGE);
        CMOD_SetParam(&g[5], L"Collection output", suffix, nullptr, 3, output, -CMOD_HUGE, CMOD_HUGE);
        break;
    case Kind::Fractions: break;
    }
}

void SetFractionHeader(ModuleParam* p) {
    CMOD_SetParam(&p[F_IN], L"INx", nullptr, nullptr, 3, 1, 1, 5);
    CMOD_SetParam(&p[F_OUT], L"OUTx", nullptr, nullptr, 3, 1, 1, 5);
    CMOD_SetParam(&p[F_FRACTIONS], L"Number of fractions", nullptr, nullptr, 0x1000003, 5, 0, 11);
    CMOD_SetParam(&p[F_TIMEBASE], L"Time base", nullptr, L"s", 3, 1, 0.1, 2000);
    CMOD_SetParam(&p[F_DELAY], L"Time delay", nullptr, L"min", 3, 0, 0, 15);
    CMOD_SetParam(&p[F_BEGIN], L"Begin time", nullptr, L"min", 3, 0, 0, CMOD_HUGE);
    CMOD_SetParam(&p[F_END], L"End time", nullptr, L"min", 3, 10, 0, CMOD_HUGE);
    CMOD_SetParam(&p[F_ASCENT], L"Ascending tangent", nullptr, L"mV/s", 3, 100, 0.1, CMOD_HUGE);
    CMOD_SetParam(&p[F_WASTE], L"Waste output", nullptr, nullptr, 3, 1, 0, CMOD_HUGE);
    // Only two bits here: 1 labels the switches and 2 sets the mark flag of the queued ones, for
    // collection and waste alike.
    CMOD_SetParam(&p[F_MARKS], L"Marks", nullptr, nullptr, 3, 1, 0, 3);
}

int Init(ControlModule* m);
int Destroy(ControlModule* m);
int ParamChanged(ControlModule* m, uint16_t index, double value);
int ProcessI(ControlModule* m, double t, uint16_t nIn, SignalWindow* in, uint16_t nOut, double* out, HWND wnd);
int ProcessII(ControlModule* m, double t, uint16_t nIn, SignalWindow* in, uint16_t nOut, double* out, HWND wnd);
int ProcessIII(ControlModule* m, double t, uint16_t nIn, SignalWindow* in, uint16_t nOut, double* out, HWND wnd);
int ProcessIV(ControlModule* m, double t, uint16_t nIn, SignalWindow* in, uint16_t nOut, double* out, HWND wnd);

// The module is written only after the allocation has succeeded, so a failed call leaves it
// unchanged.
int Create(Kind kind, uint16_t id, ModuleInfoFn info, ModuleProcessFn process, ControlModule* m) {
    if (!m) return ERROR_INVALID_HANDLE;
    const Layout l = LayoutOf(kind);
    // The array holds one record beyond the listed ones, left empty.
    auto* p = static_cast<ModuleParam*>(std::calloc(l.paramCount, sizeof(ModuleParam)));
    if (!p) return ERROR_OUTOFMEMORY;
    if (kind == Kind::Fractions)
        SetFractionHeader(p);
    else
        SetCommon(p, 5);
    // All groups are filled in whatever number of peaks is set, so raising that number later finds
    // valid defaults.
    for (unsigned w = 1; w <= l.groups; ++w) SetGroup(kind, p, w);
    m->id = id;
    m->paramCount = l.paramCount;
    m->params = p;
    m->info = info;
    m->init = Init;
    m->destroy = Destroy;
    m->process = process;
    m->paramChanged = ParamChanged;
    return 0;
}

// The id is what tells Init and ParamChanged which layout applies. An id without a case here is
// treated as PCC I, so a new kind needs a case both here and in LayoutOf.
Kind KindOf(const ControlModule* m) {
    switch (m->id) {
    case CMOD_ID_PEAK_II: return Kind::AbsoluteHeight;
    case CMOD_ID_PEAK_III: return Kind::Slopes;
    case CMOD_ID_PEAK_IV: return Kind::Fractions;
    default: return Kind::PercentHeight;
    }
}

// ---- Operations common to the four ---------------------------------------------------

int Init(ControlModule* m) {
    if (!m) return ERROR_INVALID_HANDLE;
    return CMOD_InitRunState(m, sizeof(PeakState), P_GROUPS, LayoutOf(KindOf(m)).groups);
}

int Destroy(ControlModule* m) { return CMOD_DestroyRunState(m); }

int ParamChanged(ControlModule* m, uint16_t index, double value) {
    if (!m) return 1;
    const Layout l = LayoutOf(KindOf(m));
    return CMOD_ShowGroups(m, index, value, P_GROUPS, l.firstIndex, l.groupSize, l.groups);
}

// What one process call works with.
struct Call {
    ControlModule* m;
    PeakState* s;
    const ModuleParam* p;
    double t;
    uint32_t count;  // samples of the window (0 when its arrays are missing)
    const double* times;
    const double* values;
    uint32_t t0;
    double* out;
    HWND wnd;
    int marks;
    double delay;
    double timeBase;  // s
    double waste;

    double Last() const { return values[count - 1]; }
    void Mark(int bit, const wchar_t* label) const {
        if (marks & bit) CMOD_InsertMark(wnd, t, t0, label);
    }
    // The switch is queued for a later time while Mark labels the moment of the decision: with a
    // delay of 0.5 min, a decision at 3.0 is labelled at 3.0 and switched at 3.5.
    void Switch(double value, int bit) const { CMOD_QueueSwitch(s->run.queue, t + delay, value, (marks & bit) ? 1 : 0); }
    // The change over the last "Time base" seconds, from the first sample at
    // or after the window's begin on; kept when no sample has reached it.
    void UpdateSlope(double begin) const {
        const int i = NUM_FindFirstAtLeast(count, times, s->searchIndex, begin);
        if (i == -1) return;
        s->searchIndex = static_cast<uint32_t>(i);
        // The time base is set in seconds but sample times are in minutes, so 30 s becomes 0.5.
        s->slope = NUM_CalcTailChange(count, times, values, static_cast<uint32_t>(i), timeBase / 60.0);
    }
};

// Checks the arguments and gathers the call; 6 for bad arguments, 0 with
// ready false when there is nothing to act on.
int Prepare(ControlModule* m, double t, uint16_t nIn, SignalWindow* in, uint16_t nOut, double* out, HWND wnd,
            uint16_t inParam, uint16_t outParam, uint16_t delayParam, uint16_t baseParam, uint16_t wasteParam,
            uint16_t marksParam, uint16_t needed, Call& c, bool& ready) {
    ready = false;
    if (!m || nIn == 0 || nOut == 0 || !in || !out) return ERROR_INVALID_HANDLE;
    auto* s = static_cast<PeakState*>(m->state);
    // Fewer records than the module reads (a foreign copy) would be read past.
    if (!m->params || m->paramCount < needed || !s || !s->run.queue) return 0;
    const ModuleParam* p = m->params;
    const SignalWindow& w = in[CMOD_SelectIndex(p[inParam].value, nIn)];
    c.m = m;
    c.s = s;
    c.p = p;
    c.t = t;
    // A window whose arrays are missing is read as one without samples.
    c.count = (w.times && w.values) ? w.count : 0;
    c.times = w.times;
    c.values = w.values;
    c.t0 = w.t0;
    c.out = &out[CMOD_SelectIndex(p[outParam].value, nOut)];
    c.wnd = wnd;
    c.marks = CMOD_Trunc(p[marksParam].value);
    c.delay = p[delayParam].value;
    c.timeBase = p[baseParam].value;
    c.waste = p[wasteParam].value;
    ready = true;
    return 0;
}

// ---- PCC I, II and III -------------------------------------------------------------------

int ProcessPeaks(Kind kind, ControlModule* m, double t, uint16_t nIn, SignalWindow* in, uint16_t nOut, double* out,
                 HWND wnd) {
    Call c{};
    bool ready;
    const int rc = Prepare(m, t, nIn, in, nOut, out, wnd, P_IN, P_OUT, P_DELAY, P_TIMEBASE, P_WASTE, P_MARKS,
                             LayoutOf(kind).paramCount - 1, c, ready);
    if (!ready) return rc;
    PeakState* s = c.s;
    // At negative times no group is examined, and the group and phase stay as they are.
    if (t < 0) {
        CMOD_ResetOutput(s->run.queue, c.waste, c.out);
        return 0;
    }
    const Layout l = LayoutOf(kind);
    // Reads s->group at the moment of the call, so it follows every increment. Once the group
    // equals groupCount the index can lie beyond the table, which is why each use comes after a
    // test of the group number.
    auto g = [&](uint16_t offset) { return c.p[l.firstIndex + l.groupSize * s->group + offset].value; };

    // Leaving groups whose window has passed, strictly in order.
    if (s->group < s->run.groupCount && t > g(G_END)) {
        // Any phase but 0 means that a collection was started and not ended, so the output has to
        // go back to waste. This is done once, however many groups are skipped below.
        if (s->phase != 0) {
            c.Mark(4, kWaste);
            c.Switch(c.waste, 8);
        }
        // Several groups can pass in one call: with end times 10, 5 and 20, t = 10.1 leaves the
        // first two and stops at the third.
        do {
            s->phase = 0;
            if (kind == Kind::Slopes) s->startTime = 0;
            ++s->group;
        } while (s->group < s->run.groupCount && t > g(G_END));
    }

    // PCC III decides by slope and time alone and never calls Last, so it may run on an empty
    // window.
    const bool needsSample = kind != Kind::Slopes;
    if (s->group < s->run.groupCount && g(G_BEGIN) <= t && t <= g(G_END) && (!needsSample || c.count > 0)) {
        // Done before the phase tests so that all tests of one call see the same slope.
        c.UpdateSlope(g(G_BEGIN));
        const uint16_t outputOffset = kind == Kind::Slopes ? 5 : 4;
        const double collection = g(outputOffset);
        switch (kind) {
        case Kind::PercentHeight:
            if (s->phase == 0 && s->slope > g(G_ASCENT)) {
                s->startLevel = c.Last();
                c.Mark(1, kCollect);
                c.Switch(collection, 2);
                s->phase = 1;
            }
            if (s->phase == 1 && s->slope <= 0) {
                // The apex is the last sample at the first call without a rise, not a searched
                // maximum. Taking at least the start level keeps the stop level from falling below
                // the start level when the signal has already dropped under it.
                s->apexLevel = std::max(c.Last(), s->startLevel);
                // With a start of 20 mV, an apex of 120 mV and 30 %, collection stops at 20 + 100
                // * 0.01 * 30 = 50 mV. At 0 % it stops at the start level; at 100 % it stops in
                // this same call.
                s->stopLevel = s->startLevel + (s->apexLevel - s->startLevel) * 0.01 * g(G_PERCENT);
                s->phase = 2;
            }
            if (s->phase == 2 && c.Last() <= s->stopLevel) {
                c.Mark(4, kWaste);
                c.Switch(c.waste, 8);
                // Each group collects at most one peak. The window of the next group is first
                // looked at in the next call.
                ++s->group;
                s->phase = 0;
            }
            break;
        case Kind::AbsoluteHeight:
            // The level alone is not enough: without the slope test, the falling flank of an
            // earlier peak would start a collection.
            if (s->phase == 0 && c.Last() >= g(G_STARTH) && s->slope > 0) {
                s->startLevel = c.Last();
                c.Mark(1, kCollect);
                c.Switch(collection, 2);
                s->phase = 1;
            }
            // The stop height is not tested until the rise has ended. With the default of 10 mV
            // for both heights, a peak starting at exactly 10 would otherwise end at once.
            if (s->phase == 1 && s->slope <= 0) {
                s->apexLevel = std::max(c.Last(), s->startLevel);
                s->phase = 2;
            }
            if (s->phase == 2 && c.Last() <= g(G_STOPH)) {
                c.Mark(4, kWaste);
                c.Switch(c.waste, 8);
                ++s->group;
                s->phase = 0;
            }
            break;
        case Kind::Slopes:
            if (s->phase == 0 && s->slope > g(G_ASCENT)) {
                s->startTime = t;
                c.Mark(1, kCollect);
                c.Switch(collection, 2);
                s->phase = 1;
            }
            // Dips before the minimal width has passed are ignored. With the default width of 0,
            // phase 2 is reached in the call that starts the collection.
            if (s->phase == 1 && t >= s->startTime + g(G_MINWIDTH)) s->phase = 2;
            if (s->phase == 2 && s->slope < 0) s->phase = 3;
            // With a descending tangent of -100, a slope of -150 leads to phase 4, and a later
            // slope of -60 ends the peak because the fall has flattened.
            if (s->phase == 3) {
                // The steep fall and the flattening tail are never seen in
                // one call.
                if (s->slope < g(G_DESCENT)) s->phase = 4;
            } else if (s->phase == 4 && s->slope > g(G_DESCENT)) {
                c.Mark(4, kWaste);
                c.Switch(c.waste, 8);
                ++s->group;
                s->phase = 0;
            }
            break;
        case Kind::Fractions: break;
        }
    }
    // Called outside the windows too, because a delayed switch can fall due after its group has
    // ended.
    CMOD_SettleOutput(s->run.queue, t, c.waste, c.out, wnd, c.t0);
    return 0;
}

int ProcessI(ControlModule* m, double t, uint16_t nIn, SignalWindow* in, uint16_t nOut, double* out, HWND wnd) {
    return ProcessPeaks(Kind::PercentHeight, m, t, nIn, in, nOut, out, wnd);
}
int ProcessII(ControlModule* m, double t, uint16_t nIn, SignalWindow* in, uint16_t nOut, double* out, HWND wnd) {
    return ProcessPeaks(Kind::AbsoluteHeight, m, t, nIn, in, nOut, out, wnd);
}
int ProcessIII(ControlModule* m, double t, uint16_t nIn, SignalWindow* in, uint16_t nOut, double* out, HWND wnd) {
    return ProcessPeaks(Kind::Slopes, m, t, nIn, in, nOut, out, wnd);
}

// ---- PCC IV ------------------------------------------------------------------------------

int ProcessIV(ControlModule* m, double t, uint16_t nIn, SignalWindow* in, uint16_t nOut, double* out, HWND wnd) {
    Call c{};
    bool ready;
    const int rc =
        Prepare(m, t, nIn, in, nOut, out, wnd, F_IN, F_OUT, F_DELAY, F_TIMEBASE, F_WASTE, F_MARKS,
                LayoutOf(Kind::Fractions).paramCount - 1, c, ready);
    if (!ready) return rc;
    PeakState* s = c.s;
    if (t < 0) {
        CMOD_ResetOutput(s->run.queue, c.waste, c.out);
        return 0;
    }
    const double begin = c.p[F_BEGIN].value;
    const double end = c.p[F_END].value;
    // Outputs and durations alternate from index 10: the third fraction (k = 2) has its output at
    // 14 and its duration at 15.
    auto output = [&](uint32_t k) { return c.p[F_FIRSTFRACTION + 2 * k].value; };
    auto duration = [&](uint32_t k) { return c.p[F_FIRSTFRACTION + 2 * k + 1].value; };

    // Stands before the window test, which no longer holds after the end time. Clearing the phase
    // makes this happen only once.
    if (t > end && s->phase != 0) {
        c.Mark(1, kWaste);
        c.Switch(c.waste, 2);
        s->phase = 0;
        s->startTime = 0;
    }
    if (s->group < s->run.groupCount && begin <= t && t <= end) {
        c.UpdateSlope(begin);
        if (s->phase == 0 && s->slope > c.p[F_ASCENT].value) {
            s->startTime = t;
            s->phase = 1;
        }
        if (s->phase == 3 && t >= s->startTime + duration(s->group)) {
            // Advances by the set duration and not to t, so late calls do not add up. With a start
            // of 2.00 and 0.1 min per fraction, a call at 2.13 sets the start to 2.10, and the
            // next fraction still ends at 2.20.
            s->startTime += duration(s->group);
            ++s->group;
            s->phase = 1;
        }
        if (s->phase == 1) {
            // Passes over fractions that are already over, such as those of zero duration. With a
            // start of 2.1, durations of 0 and 0.1 and t = 2.15, the first is skipped and the
            // second is chosen, as it lasts until 2.2. The group test comes first because duration
            // must not be read beyond the last fraction.
            while (s->group < s->run.groupCount && s->startTime + duration(s->group) <= t) {
                s->startTime += duration(s->group);
                ++s->group;
            }
            c.Mark(1, kCollect);
            // Once the last fraction is over there is no output left to read, so the waste output
            // is queued instead.
            c.Switch(s->group < s->run.groupCount ? output(s->group) : c.waste, 2);
            s->phase = 3;
        }
    }
    CMOD_SettleOutput(s->run.queue, t, c.waste, c.out, wnd, c.t0);
    return 0;
}

}  // namespace

// ---- Registry entries --------------------------------------------------------------------

int PCC1_Info(ModuleInfo* info) { return CMOD_FillInfo(info, L"Peak Collection Control I", L"2.0"); }
int PCC2_Info(ModuleInfo* info) { return CMOD_FillInfo(info, L"Peak Collection Control II", L"2.0"); }
int PCC3_Info(ModuleInfo* info) { return CMOD_FillInfo(info, L"Peak Collection Control III", L"2.0"); }
int PCC4_Info(ModuleInfo* info) { return CMOD_FillInfo(info, L"Peak Collection Control IV", L"1.0"); }

// Kind, id and process function have to match: creation uses the kind given here, Init and
// ParamChanged derive it from the id, and the process function names its own. A mismatch would
// apply different layouts to one table.
int PCC1_Create(ControlModule* m) { return Create(Kind::PercentHeight, CMOD_ID_PEAK_I, PCC1_Info, ProcessI, m); }
int PCC2_Create(ControlModule* m) { return Create(Kind::AbsoluteHeight, CMOD_ID_PEAK_II, PCC2_Info, ProcessII, m); }
int PCC3_Create(ControlModule* m) { return Create(Kind::Slopes, CMOD_ID_PEAK_III, PCC3_Info, ProcessIII, m); }
int PCC4_Create(ControlModule* m) { return Create(Kind::Fractions, CMOD_ID_PEAK_IV, PCC4_Info, ProcessIV, m); }
