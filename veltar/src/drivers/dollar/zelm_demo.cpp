// The ZELM-DEMO detector: answers every ZELM command from the state in its
// parameter records, logs each exchange as if a unit had answered, and draws
// an absorbance from a random-walk baseline with two recurring peaks.
#include "drivers/dollar/zelm_demo.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/dollar/dollar_drivers.h"
#include "foundation/clock.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "platform/core/sound.h"
#include "platform/core/win32.h"
#if VELTAR_DRIVER_PAGES
#include "devices/device_jobs.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "drivers/dollar/zelm.h"
#endif

namespace {

// The reseed value of the peak renewal, one for every simulated detector.
std::atomic<unsigned> g_reseed{0};

// The simulation runs on the kit's rule clock, which a test may replace.
double Now() { return DRV_NowMs(); }
// The time a simulated absorbance exchange takes (the unit's pace).
constexpr uint32_t kExchangeMs = 2;
const wchar_t* Text(const wchar_t* english) { return TR_TranslateDevText(english); }

// Hands back the record itself, so a write through it stays. Neither the index nor dev->params is
// checked here; Read and Write test DRV_HasParams before they come this far.
ParamRecord& P(DeviceContext* dev, int index) { return dev->params[index]; }
uint32_t& U(DeviceContext* dev, int index) { return dev->params[index].val.u; }
bool Remote(DeviceContext* dev) { return U(dev, ZELM_CONTROL) != 0; }
// The status decides what the simulated unit answers: 0 is lamp off, 2 is the absorbance mode that
// Simulate and Autozero need, and 3 is the test mode that the sample and reference need.
int Status(DeviceContext* dev) { return P(dev, ZELM_STATUS).val.i; }
// The demo's records are written on the request worker while the station
// reads them: each word is stored whole.
void SetStatus(DeviceContext* dev, int status) { DRV_PutWord(&P(dev, ZELM_STATUS), static_cast<uint32_t>(status)); }
void SetWord(DeviceContext* dev, int index, uint32_t word) { DRV_PutWord(&P(dev, index), word); }
void SetNumber(DeviceContext* dev, int index, double number) { DRV_StoreValue(&P(dev, index), number); }

// Logs the command with its made-up reply as a successful exchange.
void Logged(DeviceContext* dev, const char* command, const char* reply) {
    // Both texts go into the link first, because COM_LogTransact is given nothing but the link. A
    // reader of link.txText and link.rxText then finds the simulated exchange there.
    CommLink& l = dev->link;
    UTL_CopyTextA(l.txText, sizeof l.txText, command);
    UTL_CopyTextA(l.rxText, sizeof l.rxText, reply);
    COM_LogTransact(&l);
}

// A command the simulated unit takes when `accept` holds.
int Command(DeviceContext* dev, const char* command, bool accept) {
    // The state is not touched here. A caller works out `accept`, changes its records when it
    // holds, and calls this last, so the log entry follows the change. The result is 0 for "$Y"
    // and 1 for "$N".
    Logged(dev, command, accept ? "$Y" : "$N");
    return accept ? 0 : 1;
}

// A query: the time at its start, the reply from the state, the status.
int Query(DeviceContext* dev, int index, const char* command, const char* reply, int result, double* value,
          double* time) {
    // The value handed out is loaded from the record, not read back from the reply text, so a
    // caller must store a new number before it calls. On a refusal the caller still gets the
    // number stored last, together with result 1.
    ParamRecord& rec = P(dev, index);
    DRV_PutTime(&rec, Now());
    Logged(dev, command, reply);
    DRV_PutStatus(&rec, static_cast<uint32_t>(result));
    if (value) *value = DRV_LoadValue(&rec);
    if (time) *time = rec.time;
    return result;
}

int QueryOnOff(DeviceContext* dev, int index, const char* command, double* value, double* time) {
    return Query(dev, index, command, U(dev, index) ? "$ON" : "$OFF", 0, value, time);
}

int QueryNumber(DeviceContext* dev, int index, const char* command, const char* format, unsigned number,
                double* value, double* time) {
    // The number serves the reply text only; the value returned to the caller comes out of the
    // record in Query. Lifetime 7 with the format "$%04u" logs as "$0007".
    char reply[32];
    std::snprintf(reply, sizeof reply, format, number);
    return Query(dev, index, command, reply, 0, value, time);
}

int QueryLifeTime(DeviceContext* dev, double* value, double* time) {
    // Whole minutes since the time stamp of ZDEMO_T0, which StartSimulation sets: 150000 ms give
    // 2.5 and are floored to 2.
    const double minutes = std::floor((Now() - P(dev, ZDEMO_T0).time) / 60000.0);
    // The stored life time only grows here. After a restart of the simulation the elapsed minutes
    // begin at 0 again, and a record that holds 12 keeps 12 until the thirteenth minute has
    // passed.
    if (minutes > U(dev, ZELM_LIFETIME)) SetWord(dev, ZELM_LIFETIME, static_cast<uint32_t>(minutes));
    return QueryNumber(dev, ZELM_LIFETIME, "$?T\r", "$%04u", U(dev, ZELM_LIFETIME), value, time);
}

// Sample and reference read their fixed values in test mode only.
int QueryDiagnostic(DeviceContext* dev, int index, const char* command, double level, double* value,
                    double* time) {
    // Outside test mode the exchange is logged as refused and the record keeps its old number.
    if (Status(dev) != 3) return Query(dev, index, command, "$N", 1, value, time);
    SetNumber(dev, index, level);
    char reply[32];
    // The reply carries tenths without a decimal point: 20.3 becomes 203 and logs as "$0203", 43.6
    // logs as "$0436".
    std::snprintf(reply, sizeof reply, "$%04.0f", level * 10);
    return Query(dev, index, command, reply, 0, value, time);
}

// The one switch behind Read, Init and Deinit. An index without a query returns 1 and logs
// nothing. ZELM_ABS goes to the simulation, so reading that record also moves the baseline on by a
// step.
int RunQuery(DeviceContext* dev, int index, double* value, double* time) {
    switch (index) {
        case ZELM_LAMP: return QueryOnOff(dev, ZELM_LAMP, "$?L\r", value, time);
        case ZELM_SOUND: return QueryOnOff(dev, ZELM_SOUND, "$?BP\r", value, time);
        case ZELM_DRIFT: return QueryNumber(dev, ZELM_DRIFT, "$?DLI\r", "$%1u", U(dev, ZELM_DRIFT), value, time);
        case ZELM_STATUS:
            return QueryNumber(dev, ZELM_STATUS, "$?STA\r", "$%1u", static_cast<unsigned>(Status(dev)), value, time);
        case ZELM_ERROR: return QueryNumber(dev, ZELM_ERROR, "$?ERR\r", "$%02X", U(dev, ZELM_ERROR), value, time);
        case ZELM_LIFETIME: return QueryLifeTime(dev, value, time);
        case ZELM_CONTROL:
            return Query(dev, ZELM_CONTROL, "$?CTRL\r", Remote(dev) ? "$R232" : "$KEYB", 0, value, time);
        case ZELM_ABS: return ZELMDEMO_Simulate(dev, value, time);
        case ZELM_SAMPLE: return QueryDiagnostic(dev, ZELM_SAMPLE, "$?DS\r", 20.3, value, time);
        case ZELM_REFERENCE: return QueryDiagnostic(dev, ZELM_REFERENCE, "$?DR\r", 43.6, value, time);
        default: return 1;
    }
}

int SetLocal(DeviceContext* dev) {
    // Refused when the unit is already local, as SetRemote is refused when it is already remote.
    // Callers that may meet either state ask for ZELM_CONTROL first.
    const bool ok = Remote(dev);
    if (ok) SetWord(dev, ZELM_CONTROL, 0);
    return Command(dev, "$SOKB\r", ok);
}

int SetAbsMode(DeviceContext* dev) {
    // Accepted from test mode only. With status 2 the unit is in this mode already and answers
    // "$N", so a result of 1 need not mean that the mode is wrong.
    const bool ok = Remote(dev) && Status(dev) == 3;
    if (ok) SetStatus(dev, 2);
    return Command(dev, "$MA\r", ok);
}

int SetTestMode(DeviceContext* dev) {
    const bool ok = Remote(dev) && Status(dev) == 2;
    if (ok) SetStatus(dev, 3);
    return Command(dev, "$MT\r", ok);
}

int Autozero(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    const bool ok = Remote(dev) && Status(dev) == 2;
    // Simulate adds its next step to the number in this record, so storing 0 restarts the baseline
    // from zero. The peaks keep their place in time.
    if (ok) SetNumber(dev, ZELM_ABS, 0);
    return Command(dev, "$Z\r", ok);
}

int BeepCommand(DeviceContext* dev) {
    // Taken in local control as well, since no state is tested; the tone lasts 20 ms at 5000 Hz.
    Command(dev, "$BEEP\r", true);
    Beep(5000, 20);
    return 0;
}

int Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // Four texts, each closed by a zero, and the literal's own zero behind them as an empty last
    // one. The zero before "1.0" is written with three digits because an octal escape takes up to
    // three: "\01.0" would yield the character 1 and then ".0".
    static const wchar_t kList[] = L"ZELM DEMO\0demo\0001.0\0n/a\0";
    // The whole field is cleared first, so nothing of a longer earlier identity stays behind the
    // new list.
    std::wmemset(dev->id, 0, DEV_ID_LEN);
    std::wmemcpy(dev->id, kList, sizeof kList / sizeof kList[0]);
    DRV_CopyIdFields(dev, model, second, firmware, serial);
    // Identification reports success as 1, unlike the commands and queries, where 1 is a refusal.
    return 1;
}

int Read(DeviceContext* dev, int index) {
    // Only the low 16 bits of the index select the record. The results stay in the record, which
    // is why no output pointers are passed.
    if (!DRV_HasParams(dev)) return 1;
    return RunQuery(dev, index & 0xFFFF, nullptr, nullptr);
}

int Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!DRV_HasParams(dev) || !value) return 1;
    switch (index & 0xFFFF) {
        case ZELM_LAMP: return ZELMDEMO_SetLamp(dev, value->u);
        case ZELM_SOUND: {
            const bool ok = Remote(dev);
            // Any non-zero value is stored as 1, so the record agrees with the "$ON" or "$OFF"
            // that the next query logs.
            if (ok) SetWord(dev, ZELM_SOUND, value->u ? 1 : 0);
            return Command(dev, value->u ? "$BPON\r" : "$BPOFF\r", ok);
        }
        case ZELM_DRIFT: {
            const bool ok = Remote(dev);
            if (ok) SetWord(dev, ZELM_DRIFT, value->u);
            char command[32];
            // The command is built and logged even when the unit is local and refuses it; only the
            // record is spared. A value of 3 gives "$DLIMR3".
            std::snprintf(command, sizeof command, "$DLIMR%01u\r", value->u);
            return Command(dev, command, ok);
        }
        default: return 1;
    }
}

int Action(DeviceContext* dev, int index) {
    // A missing action table and an unknown index both return 0 with nothing done, so 0 alone does
    // not prove that an action ran.
    if (!dev || !dev->actionCount || !dev->actions) return 0;
    switch (index & 0xFFFF) {
        case 0: return Autozero(dev);
        case 1: return SetAbsMode(dev);
        case 2: return SetTestMode(dev);
        case 3: return ZELMDEMO_SetRemote(dev);
        case 4: return SetLocal(dev);
        case 5: return BeepCommand(dev);
        default: return 0;
    }
}

int GetSignal(DeviceContext* dev, int, uint32_t, double* value, double* time, DataQueue**) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    // Mode, signal number and queue are ignored: a call in any mode runs one more step of the
    // simulation.
    return ZELMDEMO_Simulate(dev, value, time);
}

void StartSimulation(DeviceContext* dev) {
    // Centres are counted in seconds from this stamp. Start time and centres are therefore set
    // together: moving the start alone would leave renewed centres far ahead of the new count. The
    // first pair peaks at 60 s and 72 s.
    DRV_PutTime(&P(dev, ZDEMO_T0), Now());
    // The two first peaks: centre, width and area of each.
    static const struct {
        int index;
        double value;
    } kFirstPeaks[] = {{ZDEMO_MI1, 60}, {ZDEMO_SIGMA1, 1.2}, {ZDEMO_K1, 20},
                       {ZDEMO_MI2, 72}, {ZDEMO_SIGMA2, 1.5}, {ZDEMO_K2, 50}};
    for (const auto& peak : kFirstPeaks) SetNumber(dev, peak.index, peak.value);
}

int Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, Text(L"Identify device"), progress);
    Identify(dev, nullptr, nullptr, nullptr, nullptr);
    const bool remote = U(dev, ZELM_I_REMOTE) != 0;
    int r;
    if (remote) {
        DEV_SetProgress(10, Text(L"Setting remote control"), progress);
        RunQuery(dev, ZELM_CONTROL, nullptr, nullptr);
        // The query comes first because SetRemote refuses a unit that is already remote, and that
        // refusal would end the start-up.
        if (!Remote(dev) && (r = ZELMDEMO_SetRemote(dev)) != 0) return r;
        RunQuery(dev, ZELM_LAMP, nullptr, nullptr);
        // The lamp command is sent only to a dark lamp, since SetLamp refuses a command that
        // changes nothing.
        if (U(dev, ZELM_I_LAMP) && !U(dev, ZELM_LAMP)) {
            DEV_SetProgress(20, Text(L"Setting lamp on"), progress);
            if ((r = ZELMDEMO_SetLamp(dev, 1)) != 0) return r;
            DOL_Poll(progress, {DOL_LAMP_WAIT_MS, 20, 30, L"Wait for lamp"}, [&] {
                // Return 1 ends the wait as failed, 0 as lit. SetLamp has already stored the new
                // state, so the first query here finds the lamp on.
                if (RunQuery(dev, ZELM_LAMP, nullptr, nullptr)) return 1;
                return U(dev, ZELM_LAMP) ? 0 : DOL_WAIT_MORE;
            });
        }
    }
    DEV_SetProgress(50, Text(L"Setting parameters"), progress);
    StartSimulation(dev);
    if (remote && U(dev, ZELM_I_MABS)) {
        DEV_SetProgress(65, Text(L"Setting mode"), progress);
        // The result is dropped on purpose of the sequence: a lamp just lit has status 2 already,
        // so the command is answered "$N" and the start-up must still go on.
        SetAbsMode(dev);
    }
    // A dark lamp means a refused autozero, and its result 1 would end the start-up, so the lamp
    // is tested first.
    if (remote && U(dev, ZELM_I_AZERO) && U(dev, ZELM_LAMP)) {
        DEV_SetProgress(70, Text(L"Autozero"), progress);
        DOL_AutozeroDelay(dev, progress, ZELM_I_AZDELAY, 70, 30);
        if ((r = Autozero(dev)) != 0) return r;
    }
    DEV_SetProgress(100, Text(L"Done"), progress);
    return 0;
}

int Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, Text(L"Deinitiation"), progress);
    RunQuery(dev, ZELM_CONTROL, nullptr, nullptr);
    if (Remote(dev)) {
        RunQuery(dev, ZELM_LAMP, nullptr, nullptr);
        // The lamp goes off before control is given back, because SetLamp is refused once the unit
        // is local. Results are ignored here, so a refusal does not keep the stop from finishing.
        if (U(dev, ZELM_D_LAMP) && U(dev, ZELM_LAMP)) {
            DEV_SetProgress(0, Text(L"Setting lamp off"), progress);
            ZELMDEMO_SetLamp(dev, 0);
        }
        if (U(dev, ZELM_D_LOCAL)) {
            DEV_SetProgress(50, Text(L"Setting local control"), progress);
            SetLocal(dev);
        }
    }
    DEV_SetProgress(100, Text(L"Done"), progress);
    return 0;
}

// The first time derivative of a Gaussian of area k, centre mi and width sigma at f.
double PeakSlope(double f, double mi, double sigma, double k) {
    // Positive before the centre, zero on it and negative behind it, so the added steps climb and
    // then come down again. With centre 60, width 1.2 and area 20 it gives about 3.36 at 58.8 s
    // and -3.36 at 61.2 s. The width must not be 0; Simulate tests that.
    const double d = f - mi;
    return -k * d * std::exp(-d * d / (2 * sigma * sigma)) / (sigma * sigma * sigma * 2.5066282746310002);
}

// A new peak once the old one's centre lies four widths behind.
void RenewPeak(DeviceContext* dev, double f, int mi, int sigma, int k, double widthSpan, double areaPerWidth,
               int centreSpread) {
    const double s0 = P(dev, sigma).val.d;
    // The first pair is renewed after 4 * 1.2 + 60 = 64.8 s and 4 * 1.5 + 72 = 78 s.
    if (!(f > 4 * s0 + P(dev, mi).val.d)) return;
    // The counter gives each renewal another seed, also when several simulated detectors run in
    // one process. Reseeding also restarts the sequence from which Simulate draws its noise.
    std::srand(g_reseed.fetch_add(1));
    const int r1 = std::rand(), r2 = std::rand(), r3 = std::rand();
    // Twenty-one equal steps from 0.5 to widthSpan + 0.5: a span of 20 and a remainder of 10 give
    // a width of 10.5.
    const double s = (r1 % 21) / 20.0 * widthSpan + 0.5;
    SetNumber(dev, sigma, s);
    SetNumber(dev, k, (r2 % 21) / 20.0 * 100 * (areaPerWidth ? s : 1.0) + 0.1);
    // At least four new widths ahead of now, so the new slope starts close to zero and the curve
    // does not jump. A width of 10.5 puts the centre 42 s or more ahead.
    SetNumber(dev, mi, (r3 % centreSpread) + 4 * s + f);
}

int Create(DeviceContext* dev) {
    const int r = ZELM_BuildTables(dev, true, static_cast<int>(ZDEMO_PARAM_COUNT) - static_cast<int>(ZELM_PARAM_COUNT));
    if (r) return r;
    // These settings replace defaults that ZELM_BuildTables has just filled in, so they have to
    // come after it.
    dev->typeMask = DEVT_DETECTOR | DEVT_NOSEARCH | DEVT_VIRTUAL;
    dev->minInterval = 20;
    dev->interval = 100;
    std::wcscpy(P(dev, ZELM_LIFETIME).unit, L"min");
    P(dev, ZELM_SAMPLE).flags = 0x100001;
    P(dev, ZELM_REFERENCE).flags = 0x100001;
    static const wchar_t* const kNames[] = {L"t0", L"mi1", L"sigma1", L"k1", L"mi2", L"sigma2", L"k2"};
    // One name for each record behind the ZELM ones; a new ZelmDemoParam entry needs its name at
    // the same place in kNames.
    for (int i = ZDEMO_T0; i < ZDEMO_PARAM_COUNT; ++i)
        DEV_InitParam(&P(dev, i), kNames[i - ZDEMO_T0], nullptr, nullptr, 0, i == ZDEMO_T0 ? DVT_BOOL : DVT_DOUBLE);
    return 0;
}

}  // namespace


int ZELMDEMO_SetRemote(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    const bool ok = !Remote(dev);
    if (ok) SetWord(dev, ZELM_CONTROL, 1);
    return Command(dev, "$SOS\r", ok);
}

int ZELMDEMO_SetLamp(DeviceContext* dev, uint32_t on) {
    if (!dev) return ERROR_INVALID_HANDLE;
    const bool ok = Remote(dev) && (U(dev, ZELM_LAMP) != 0) != (on != 0);
    if (ok) {
        // Any change of the lamp also sets the mode: on leads straight to status 2, and off to 0,
        // even out of test mode.
        SetWord(dev, ZELM_LAMP, on ? 1 : 0);
        SetStatus(dev, on ? 2 : 0);
    }
    return Command(dev, on ? "$LON\r" : "$LOFF\r", ok);
}

int ZELMDEMO_Simulate(DeviceContext* dev, double* value, double* time) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    ParamRecord& abs = P(dev, ZELM_ABS);
    const double t = Now();
    // The record gets its time even when the step is refused; value and reply then stay as they
    // were, with result 1.
    DRV_PutTime(&abs, t);
    int result = 1;
    char reply[64] = "$N";
    if (Status(dev) == 2) {
        // The walk starts from the stored absorbance and moves by -0.0050 to +0.0050 a step.
        double a = abs.val.d + (std::rand() % 101 - 50) * 0.0001;
        const double f = (t - P(dev, ZDEMO_T0).time) / 1000;
        // A width of 0 means that no peak has been set up yet, and PeakSlope would divide by it.
        if (P(dev, ZDEMO_SIGMA1).val.d != 0)
            a += PeakSlope(f, P(dev, ZDEMO_MI1).val.d, P(dev, ZDEMO_SIGMA1).val.d, P(dev, ZDEMO_K1).val.d);
        if (P(dev, ZDEMO_SIGMA2).val.d != 0)
            a += PeakSlope(f, P(dev, ZDEMO_MI2).val.d, P(dev, ZDEMO_SIGMA2).val.d, P(dev, ZDEMO_K2).val.d);
        DRV_StoreValue(&abs, a);
        RenewPeak(dev, f, ZDEMO_MI1, ZDEMO_SIGMA1, ZDEMO_K1, 20, false, 61);
        RenewPeak(dev, f, ZDEMO_MI2, ZDEMO_SIGMA2, ZDEMO_K2, 50, true, 91);
        // Thousandths with a sign and leading zeros, eight characters in all: 1.234 logs as
        // "$+0001234".
        std::snprintf(reply, sizeof reply, "$%+08.0f", a * 1000);
        result = 0;
    }
    Logged(dev, "$?DA\r", reply);
    DRV_Sleep(kExchangeMs);
    if (value) *value = abs.val.d;
    if (time) *time = t;
    DRV_PutStatus(&abs, static_cast<uint32_t>(result));
    return result;
}

int ZELMDEMO_Event(DeviceContext* dev, int code, int arg) {
    // The question whether lamp events are supported is answered before the device is looked at,
    // so it works with a null device. A real lamp event returns 1 even if the lamp command is
    // refused.
    if (code == (DEVE_QUERY | DEVE_LAMPS)) return 1;
    if (code != DEVE_LAMPS || !dev) return 0;
    ZELMDEMO_SetLamp(dev, arg ? 1 : 0);
    return 1;
}

int ZELMDEMO_Info(DeviceContext*, DeviceInfo* out) {
    static constexpr DeviceInfo kInfo = {
        .id = L"ZELM-DEMO", .name = L"ZELM DEMO", .version = L"2.6", .title = L"Zelm Demo Detector",
        .description = L"Zelm-DEMO is a demo detector with internal simulation of Zelm detector.\r\n\r\n"
                       L"See ZELM detector for detector's real properties.",
        .maker = DOL_MAKER, .typeMask = DEVT_DETECTOR | DEVT_NOSEARCH | DEVT_VIRTUAL, .flags = 1};
    return DRV_FillInfo(out, kInfo);
}

int ZELMDEMO_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    const int r = Create(dev);
    // The operations are set only once the tables exist, since they work on those records.
    if (r) return r;
    dev->ops.OpInfo = ZELMDEMO_Info;
    dev->ops.OpIdentify = Identify;
    dev->ops.OpInit = Init;
    dev->ops.OpDeinit = Deinit;
    dev->ops.OpAction = Action;
    dev->ops.OpRead = Read;
    dev->ops.OpWrite = Write;
    dev->ops.OpEvent = ZELMDEMO_Event;
    dev->ops.OpAutozero = Autozero;
    dev->ops.OpGetSignal = GetSignal;
#if VELTAR_DRIVER_PAGES
    dev->ops.OpPanel = ZELMDEMO_PanelProc;
#endif
    return 0;
}

// ---- On-line panel -----------------------------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

// Records 0 to 9 in turn, 7 being one more simulation step: on the on-line
// timer only while the panel shows, on the off-line timer always.
void Tick(HWND panel, DeviceContext* dev, WPARAM timer) {
    if (timer == 1 && !IsWindowVisible(panel)) return;
    // The counter is taken as unsigned before the remainder, so a negative count still gives a
    // record from 0 to 9.
    const int n = static_cast<int>(static_cast<uint32_t>(dev->panelTicks) % 10);
    DEV_PostRead(dev, Read, n, panel, DUIM_UPDATECONTROL);
    dev->panelTicks = dev->panelTicks + 1;
}

}  // namespace

INT_PTR ZELMDEMO_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DOL_PanelDevice(panel);
    if (message == WM_TIMER && wParam != 1 && wParam != 2) return DUI_PanelProc(panel, message, wParam, lParam, dev);
    // A copy is changed, so the shared ZELM panel keeps its own read function and poll table.
    // Timers other than 1 and 2 have already gone to the general panel procedure.
    DollarPanelLayout layout = kZelmPanel;
    layout.read = Read;
    layout.tick = Tick;
    return DOL_Panel(panel, message, wParam, lParam, layout);
}

#endif
