// The RF synthesizer HM8135. Every command, a setting too, is answered
// between XOFF and XON; the sweep holds each frequency for its step time on
// a one-shot multimedia timer whose callback only posts the next write, so
// every exchange stays on the request worker.
#include "drivers/meters/hm8135.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_timers.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_number.h"
#include "drivers/common/drv_stream.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/numbers.h"
#include "platform/core/mmsystem.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#include "platform/core/winuser.h"

namespace {

enum Param {
    MODEL = 0, RF = 1, FREQUENCY = 2, LEVEL = 3, MODULATION = 4, AM_SOURCE = 5, AM_SHAPE = 6, AM_FREQUENCY = 7,
    AM_DEPTH = 8, FM_SOURCE = 9, FM_SHAPE = 10, FM_FREQUENCY = 11, FM_DEVIATION = 12, STATUS = 13, SIGNAL = 14,
    INITIAL_RF = 21, FINAL_RF = 22, STOP_MODE = 23, SWEEP_TIME = 24, TABLE = 25, T_XY = 26, PARAM_COUNT
};
enum Action { START_SWEEP = 0, STOP_SWEEP, TEST, ACTION_COUNT };
enum StopMode { RF_OFF = 0, LEAVE_RF = 1, START_AGAIN = 2, STOP_ANALYSIS = 3 };
constexpr char kXoff = 0x13;
constexpr char kXon = 0x11;
constexpr uint32_t kDropLevel = 3;
constexpr uint32_t kStopDelayMs = 3000;

constexpr DeviceInfo kInfo = {.id = L"HM8135",
                              .version = L"1.1",
                              .title = L"RF Generator",
                              .description = L"RF-Synthesizer 1 Hz - 3 GHz.",
                              .maker = L"HAMEG",
                              .url = L"https://www.hameg.com",
                              .typeMask = DEVT_OTHER};

constexpr DRV_Link kLink = {.timeout = 1000, .terminator = 0x11, .logStyle = COMLOG_TEXT,
                            .serial = {.baud = 19200, .moreBauds = {2400, 4800, 9600}}};

constexpr uint32_t kSetting = DPF_RECORDED | DPF_WRITABLE | DPF_PROGRAM | DPF_INITWRITE | DPF_INITREAD;
constexpr uint32_t kLimited = kSetting | DPF_HASMIN | DPF_HASMAX;
constexpr uint32_t kEmphasis = 1;
const wchar_t kModulations[] = L"None\0AM\0FM\0";
const wchar_t kInternal[] = L"internal\0";
const wchar_t kAmShapes[] = L"sinus\0square\0triangle\0pos. ramp\0neg. ramp\0noise\0";
const wchar_t kFmShapes[] = L"sinus\0square\0";
const wchar_t kRfChoices[] = L"Off\0On\0Don't change\0";
const wchar_t kStopModes[] = L"Set RF Off\0Leave RF On\0Start again\0Stop anal.\0";
const wchar_t kTableDescriptor[] =
    L"C4|From [MHz];8;6;%.6f|To [MHz];8;6;%.6f|Step [MHz];8;6;%.6f|Step time [s];8;1;%.1f" L"\0";
const char* const kMnemonics[6] = {"SIN", "SQU", "TRI", "+RP", "-RP", "RAND"};

DRV_ParamRow Row(int index) {
    switch (index) {
        case MODEL: return {.name = L"Model", .flags = DPF_RECORDED | DPF_WRITABLE, .type = DVT_UINT};
        case RF:
            return {.name = L"RF output", .flags = DPF_RECORDED | DPF_WRITABLE | DPF_PROGRAM | DPF_INITREAD,
                    .type = DVT_BOOL, .guit = DPK_SWITCH, .style = kEmphasis};
        case FREQUENCY:
            return {.name = L"Set frequency", .quantity = L"frequency", .unit = L"MHz",
                    .flags = kLimited | DPF_MAKEDECIMALS(6), .type = DVT_DOUBLE, .value = 300, .min = 0.000001,
                    .max = 3000};
        case LEVEL:
            return {.name = L"Level", .quantity = L"power", .unit = L"dBm", .flags = kLimited | DPF_MAKEDECIMALS(1),
                    .type = DVT_DOUBLE, .value = -20, .min = -135, .max = 13};
        case MODULATION:
            return {.name = L"Modulation", .flags = kSetting, .type = DVT_UINT, .guit = DPK_LIST, .texts = kModulations};
        case AM_SOURCE:
        case FM_SOURCE:
            return {.name = L"Source", .flags = DPF_RECORDED | DPF_WRITABLE, .type = DVT_UINT, .guit = DPK_LIST,
                    .texts = kInternal, .suffix = index == AM_SOURCE ? L"-AM" : L"-FM"};
        case AM_SHAPE:
            return {.name = L"Shape", .flags = kSetting, .type = DVT_UINT, .guit = DPK_LIST, .texts = kAmShapes,
                    .suffix = L"-AM"};
        case AM_FREQUENCY:
        case FM_FREQUENCY:
            return {.name = L"Frequency", .quantity = L"frequency", .unit = L"kHz",
                    .flags = kLimited | DPF_MAKEDECIMALS(3), .type = DVT_DOUBLE, .value = 1, .min = 0.01, .max = 200,
                    .suffix = index == AM_FREQUENCY ? L"-AM" : L"-FM"};
        case AM_DEPTH:
            return {.name = L"Depth", .quantity = L"percent", .unit = L"%", .flags = kLimited | DPF_MAKEDECIMALS(1),
                    .type = DVT_DOUBLE, .value = 80, .min = 0, .max = 100, .suffix = L"-AM"};
        case FM_SHAPE:
            return {.name = L"Shape", .flags = kSetting, .type = DVT_UINT, .guit = DPK_LIST, .texts = kFmShapes,
                    .suffix = L"-FM"};
        case FM_DEVIATION:
            return {.name = L"Deviation", .quantity = L"frequency", .unit = L"kHz",
                    .flags = kLimited | DPF_MAKEDECIMALS(1), .type = DVT_DOUBLE, .value = 3, .min = 0.2, .max = 400,
                    .suffix = L"-FM"};
        case STATUS: return {.name = L"Status", .type = DVT_UINT, .guit = 2, .style = kEmphasis};
        case SIGNAL:
            return {.name = L"Frequency", .quantity = L"frequency", .unit = L"MHz",
                    .flags = DPF_SIGNAL | DPF_INITREAD | DRV_PF_SPARE200 | DPF_MAKEDECIMALS(6), .type = DVT_DOUBLE,
                    .style = kEmphasis};
        case INITIAL_RF:
        case FINAL_RF:
            return {.name = index == INITIAL_RF ? L"Initial RF out" : L"Final RF out",
                    .flags = DPF_RECORDED | DPF_WRITABLE, .type = DVT_UINT, .guit = DPK_LIST, .texts = kRfChoices};
        case STOP_MODE:
            return {.name = L"Sweep stop mode", .flags = DPF_RECORDED | DPF_WRITABLE, .type = DVT_UINT,
                    .guit = DPK_LIST, .texts = kStopModes};
        case SWEEP_TIME:
            return {.name = L"Sweep time", .quantity = L"time", .unit = L"s",
                    .flags = DPF_NOUNITCONV | DPF_MAKEDECIMALS(1), .type = DVT_DOUBLE, .guit = 2};
        case TABLE:
            return {.name = L"Sweep table", .flags = DPF_INTERNAL | DPF_RECORDED | DPF_WRITABLE, .type = DVT_BLOB,
                    .guit = DPK_INFO, .texts = kTableDescriptor, .textBytes = HM8135_TABLE_BYTES};
        case T_XY: return {.name = L"t_xy", .flags = DPF_INTERNAL, .type = DVT_BLOB, .textBytes = HM8135_STATE_BYTES};
        default: return {};
    }
}
const wchar_t* const kActionNames[ACTION_COUNT] = {L"Start sweep", L"Stop sweep", L"Test"};

bool HasTable(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= PARAM_COUNT; }

uint8_t* TableBlock(DeviceContext* dev) {
    if (!HasTable(dev)) return nullptr;
    const ParamValue& v = dev->params[TABLE].val;
    return v.blob.data && v.blob.len >= HM8135_TABLE_BYTES ? static_cast<uint8_t*>(v.blob.data) : nullptr;
}

}  // namespace

void HM8135_LoadTable(const uint8_t* block, Hm8135Row rows[HM8135_ROWS]) {
    for (int i = 0; i < HM8135_ROWS; ++i) {
        const uint8_t* r = block + 32 * i;
        rows[i] = {LoadLEF64(r), LoadLEF64(r + 8), LoadLEF64(r + 16), LoadLEF64(r + 24)};
    }
}

void HM8135_StoreTable(uint8_t* block, const Hm8135Row rows[HM8135_ROWS]) {
    for (int i = 0; i < HM8135_ROWS; ++i) {
        uint8_t* r = block + 32 * i;
        StoreLEF64(r, rows[i].from);
        StoreLEF64(r + 8, rows[i].to);
        StoreLEF64(r + 16, rows[i].step);
        StoreLEF64(r + 24, rows[i].stepTime);
    }
}

int HM8135_UsedRows(const Hm8135Row rows[HM8135_ROWS]) {
    int n = 0;
    while (n < HM8135_ROWS && rows[n].from > 0 && rows[n].to > 0) ++n;
    return n;
}

double HM8135_SweepTime(const Hm8135Row rows[HM8135_ROWS]) {
    double t = 0;
    for (int i = 0; i < HM8135_UsedRows(rows); ++i)
        t += std::ceil(std::fabs(rows[i].to - rows[i].from) / rows[i].step) * rows[i].stepTime;
    return t;
}

void HM8135_BuildProfile(const Hm8135Row rows[HM8135_ROWS], Hm8135Sweep* sweep) {
    double t = 0;
    const int n = HM8135_UsedRows(rows);
    for (int i = 0; i < n; ++i) {
        sweep->x[2 * i] = t;
        sweep->y[2 * i] = rows[i].from;
        t += std::ceil(std::fabs(rows[i].to - rows[i].from) / rows[i].step) * rows[i].stepTime;
        sweep->x[2 * i + 1] = t;
        sweep->y[2 * i + 1] = rows[i].to;
    }
    sweep->count = static_cast<uint32_t>(2 * n);
}

uint32_t HM8135_StepDelayMs(double stepTime) {
    // The table comes from method files and the settings page as any double:
    // only a time in the timer's range is converted.
    const double ms = stepTime * 1000;
    if (!(ms >= 1)) return 0;
    return DRV_Ms(ms >= 4294967295.0 ? 4294967295.0 : std::trunc(ms));
}

Hm8135Sweep* HM8135_SweepOf(DeviceContext* dev) {
    if (!HasTable(dev)) return nullptr;
    const ParamValue& v = dev->params[T_XY].val;
    return v.blob.data && v.blob.len >= HM8135_STATE_BYTES ? static_cast<Hm8135Sweep*>(v.blob.data) : nullptr;
}

// ---- Exchanges -------------------------------------------------------------------------------

namespace {

// One exchange; the reply, XON included, in rxBuf.
int Exchange(DeviceContext* dev, const char* command) {
    CommLink* link = &dev->link;
    if (!link->txBuf || !link->rxBuf) return ERROR_INVALID_HANDLE;
    PLT_snprintf(link->txBuf, link->txSize, "%s\n", command);
    return COM_QueryText(link);
}

// The reply text after XOFF, cut at its first CR or XON.
std::string Token(const char* reply) {
    const char* p = reply[0] == kXoff ? reply + 1 : reply;
    return std::string(p, std::strcspn(p, "\r\x11"));
}

// The number behind the XOFF, up to the CR or XON that ends it: false when
// that field is not a number all of it (one garbled or cut behind its first
// digits read as those digits).
bool Number(const char* reply, double* out) {
    const char* field = reply + 1;
    constexpr DRV_RealForm kNumber = {.minIntegers = 1, .exponent = 0};
    return DRV_ReadReal(field, field + std::strcspn(field, "\r\x11"), kNumber, out) == 0;
}

// A switch state: '0' or '1' and nothing behind it up to `end` (the next
// CR, the XON or the reply's end).
bool SwitchAt(const char* p, uint32_t* on) {
    if ((p[0] != '0' && p[0] != '1') || (p[1] != 0 && p[1] != '\r' && p[1] != kXon)) return false;
    *on = p[0] == '1' ? 1 : 0;
    return true;
}

int MnemonicIndex(const std::string& text) {
    for (int i = 0; i < 6; ++i)
        if (text == kMnemonics[i]) return i;
    return -1;
}

int ReadRecord(DeviceContext* dev, int index) {
    static const char* const kQueries[PARAM_COUNT] = {
        nullptr, ":OUTP?", ":FREQ?", ":POW?", ":AM:STAT?; :FM:STAT?", nullptr, ":AM:INT:SHAP?", ":AM:INT:FREQ?",
        ":AM:DEPT?", nullptr, ":FM:INT:SHAP?", ":FM:INT:FREQ?", ":FM:DEV?"};
    ParamRecord& rec = dev->params[index];
    const double before = CLK_NowMs();
    const int r = Exchange(dev, kQueries[index]);
    DRV_PutTime(&rec, (before + CLK_NowMs()) / 2);
    if (r) return r;
    const int result = HM8135_ParseReply(index, dev->link.rxBuf, &rec.val);
    DRV_PutStatus(&rec, static_cast<uint32_t>(result));
    return result;
}

// The command of a write; false when the value has none.
bool WriteCommand(int index, const ParamValue& v, char* out, size_t size) {
    switch (index) {
        case RF: PLT_snprintf(out, size, ":OUTP %c", v.u ? '1' : '0'); return true;
        case FREQUENCY: UTL_SprintfDotA(out, size, ":FREQ %.0f", v.d * 1000000); return true;
        case LEVEL: UTL_SprintfDotA(out, size, ":POW %.1f", v.d); return true;
        case MODULATION: {
            static const char* const kStates[3] = {":AM:STAT 0; :FM:STAT 0", ":FM:STAT 0; :AM:STAT 1",
                                                   ":AM:STAT 0; :FM:STAT 1"};
            if (v.u > 2) return false;
            PLT_snprintf(out, size, "%s", kStates[v.u]);
            return true;
        }
        case AM_SHAPE:
        case FM_SHAPE:
            if (v.u > 5) return false;
            PLT_snprintf(out, size, index == AM_SHAPE ? ":AM:INT:SHAP %s" : ":FM:INT:SHAP %s", kMnemonics[v.u]);
            return true;
        case AM_FREQUENCY: UTL_SprintfDotA(out, size, ":AM:INT:FREQ %.0f", v.d * 1000); return true;
        case AM_DEPTH: UTL_SprintfDotA(out, size, ":AM:DEPT %.1f", v.d); return true;
        case FM_FREQUENCY: UTL_SprintfDotA(out, size, ":FM:INT:FREQ %.0f", v.d * 1000); return true;
        case FM_DEVIATION: UTL_SprintfDotA(out, size, ":FM:DEV %.0f", v.d * 1000); return true;
        default: return false;
    }
}

int WriteRecord(DeviceContext* dev, int index, const ParamValue& v) {
    char command[96];
    // A value with no command of its own is refused rather than resending
    // whatever the link's buffer still holds.
    if (!WriteCommand(index, v, command, sizeof command)) return 1;
    const int r = Exchange(dev, command);
    if (r) return r;
    ParamRecord& rec = dev->params[index];
    const int result = dev->link.rxBuf[0] == kXoff ? 0 : DRV_UNEXPECTED;
    if (result == 0) rec.val = v;
    DRV_PutTime(&rec, CLK_NowMs());
    DRV_PutStatus(&rec, static_cast<uint32_t>(result));
    return result;
}

int SignalExchange(DeviceContext* dev) {
    ParamRecord* p = dev->params;
    const double before = CLK_NowMs();
    const int r = Exchange(dev, ":FREQ?; :OUTP?; :POW?");
    const double t = (before + CLK_NowMs()) / 2;
    for (int i : {SIGNAL, FREQUENCY, RF, LEVEL, STATUS}) DRV_PutTime(&p[i], t);
    if (r) return r;
    double mhz = 0, dbm = 0;
    uint32_t on = 0;
    const int result = HM8135_ParseSignal(dev->link.rxBuf, &mhz, &on, &dbm);
    if (result == 0) {
        DRV_PutValue(&p[FREQUENCY], mhz);
        DRV_PutWord(&p[RF], on);
        DRV_PutValue(&p[LEVEL], dbm);
        DRV_PutValue(&p[SIGNAL], on ? mhz : 0);
        const Hm8135Sweep* s = HM8135_SweepOf(dev);
        DRV_PutWord(&p[STATUS], !on ? 0 : (s && s->running.load()) ? 2 : 1);
    }
    for (int i : {SIGNAL, FREQUENCY, RF, LEVEL, STATUS}) DRV_PutStatus(&p[i], static_cast<uint32_t>(result));
    return result;
}

void SetRf(DeviceContext* dev, uint32_t choice) {
    if (choice > 1) return;
    ParamValue v{};
    v.u = choice;
    WriteRecord(dev, RF, v);
}

// ---- Sweep -----------------------------------------------------------------------------------

void PostFrequency(DeviceContext* dev, double mhz) {
    ParamValue v{};
    v.d = mhz;
    DEV_PostWriteEx(dev, dev->ops.OpWrite, FREQUENCY, &v, nullptr, 0, kDropLevel);
}

void PostRf(DeviceContext* dev, uint32_t on) {
    ParamValue v{};
    v.u = on;
    DEV_PostWriteEx(dev, dev->ops.OpWrite, RF, &v, nullptr, 0, kDropLevel);
}

void CALLBACK SweepTimer(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR);

// Who may touch the device for the sweep is told by the state's timer word:
// the id of the one timer that is armed or whose step is running, 0 for
// none, or kArming while a start has armed a timer it has not yet published.
// Disarm takes the word and waits for a step in flight on the id it took;
// a step hands the word on (to its next timer or to 0) only by a swap from
// its own id, and that swap is the last thing it does with the device, so a
// device can be freed as soon as Disarm returns.
constexpr uint32_t kArming = 0xFFFFFFFFu;

void Disarm(Hm8135Sweep* s) {
    for (uint32_t id; (id = s->timer.exchange(0)) != 0;)
        if (id != kArming) timeKillEvent(id);
}

UINT ArmTimer(DeviceContext* dev, double stepTime) {
    const uint32_t delay = HM8135_StepDelayMs(stepTime);
    return timeSetEvent(delay, delay / 20, SweepTimer, reinterpret_cast<DWORD_PTR>(dev), TIME_ONESHOT);
}

// Hands the sweep from `owner` (a step's id, or kArming) to a new timer.
// When the word was taken meanwhile (its taker waits for this step) the
// sweep was stopped: the new timer is killed instead, and a step spinning on
// kArming finds it gone. A timer that could not be set leaves no sweep
// claiming to run.
void Rearm(DeviceContext* dev, Hm8135Sweep* s, double stepTime, uint32_t owner) {
    const UINT next = ArmTimer(dev, stepTime);
    if (!next) s->running.store(0);
    uint32_t expected = owner;
    if (s->timer.compare_exchange_strong(expected, next)) return;
    s->running.store(0);
    if (next) timeKillEvent(next);
}

// The first point of a sweep: state, set-point, RF on, the mark. false when
// the first row has no From or To.
bool Begin(DeviceContext* dev, Hm8135Sweep* s, const Hm8135Row rows[HM8135_ROWS]) {
    if (!(rows[0].from > 0) || !(rows[0].to > 0)) return false;
    s->elapsed.store(0);
    s->row.store(0);
    s->step.store(0);
    s->frequency.store(rows[0].from);
    s->running.store(1);
    PostFrequency(dev, rows[0].from);
    PostRf(dev, 1);
    DEV_NotifyDeviceMark(dev, CLK_NowMs(), L"Start sweep");
    return true;
}

// What the end of a sweep does to the generator and the run, by stop mode.
void StopEffects(DeviceContext* dev) {
    // The stop mode is written by the request worker while the sweep's
    // timer thread may read it.
    const uint32_t mode = DRV_PeekWord(&dev->params[STOP_MODE]);
    if (mode == RF_OFF || mode == STOP_ANALYSIS) PostRf(dev, 0);
    if (mode == STOP_ANALYSIS) DEV_StartStopTimer(dev, DRV_Ms(kStopDelayMs));
}

void CALLBACK SweepTimer(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* dev = reinterpret_cast<DeviceContext*>(user);
    Hm8135Sweep* s = HM8135_SweepOf(dev);
    const uint8_t* block = TableBlock(dev);
    if (!s || !block) return;
    // A start that armed this timer publishes it at once; wait for that
    // rather than taking the sweep for stopped.
    uint32_t owner;
    while ((owner = s->timer.load()) == kArming) std::this_thread::yield();
    // Disarmed: whoever took the word waits for this step to return.
    if (owner != id) return;
    const int32_t current = s->row.load();
    if (current > HM8135_ROWS - 1 || current < 0 || !s->running.load()) {
        s->running.store(0);
        s->timer.compare_exchange_strong(owner, 0);
        return;
    }
    Hm8135Row rows[HM8135_ROWS];
    HM8135_LoadTable(block, rows);
    const Hm8135Row& row = rows[current];
    s->elapsed.store(s->elapsed.load() + row.stepTime);
    const int32_t step = s->step.load() + 1;
    s->step.store(step);
    double f = step * row.step + row.from;
    if (f > row.to) {
        const int next = current + 1;
        if (next >= HM8135_ROWS || !(rows[next].from > 0) || !(rows[next].to > 0)) {
            s->running.store(0);
            if (DRV_PeekWord(&dev->params[STOP_MODE]) == START_AGAIN && Begin(dev, s, rows)) {
                Rearm(dev, s, rows[0].stepTime, owner);
            } else {
                StopEffects(dev);
                s->timer.compare_exchange_strong(owner, 0);
            }
            return;
        }
        s->row.store(next);
        s->step.store(0);
        f = rows[next].from;
    }
    s->frequency.store(f);
    PostFrequency(dev, f);
    Rearm(dev, s, rows[s->row.load()].stepTime, owner);
}

}  // namespace

int HM8135_StopSweep(DeviceContext* dev) {
    Hm8135Sweep* s = HM8135_SweepOf(dev);
    if (!s || !TableBlock(dev)) return ERROR_INVALID_HANDLE;
    s->running.store(0);
    // A step in flight finishes (its write posted) before the stop's own
    // writes are.
    Disarm(s);
    StopEffects(dev);
    return 0;
}

int HM8135_StartSweep(DeviceContext* dev) {
    Hm8135Sweep* s = HM8135_SweepOf(dev);
    const uint8_t* block = TableBlock(dev);
    if (!s || !block) return ERROR_INVALID_HANDLE;
    if (s->running.load()) HM8135_StopSweep(dev);
    // A step that is ending the sweep may still be on its way out.
    Disarm(s);
    Hm8135Row rows[HM8135_ROWS];
    HM8135_LoadTable(block, rows);
    if (!Begin(dev, s, rows)) return 0;
    uint32_t none = 0;
    // Another start got there first: its timer runs the sweep.
    if (!s->timer.compare_exchange_strong(none, kArming)) return 0;
    Rearm(dev, s, rows[0].stepTime, kArming);
    return 0;
}

// ---- Operations ------------------------------------------------------------------------------

namespace {

int HM8135_Open(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    dev->link.dynBuffers = 0;
    return COM_Open(&dev->link);
}

int HM8135_Close(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // Closing (and freeing, which closes) ends a sweep without its stop-mode
    // writes: the request worker is gone, and no step may outlive the device.
    if (Hm8135Sweep* s = HM8135_SweepOf(dev)) {
        s->running.store(0);
        Disarm(s);
    }
    if (COM_IsOpen(&dev->link)) Exchange(dev, "RM0");
    COM_Close(&dev->link);
    return 0;
}

int HM8135_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return 0;
    Exchange(dev, "*IDN?");
    std::string firmwareText, serialText;
    if (Exchange(dev, "*IDN?") != 0 || !HM8135_ParseIdentity(dev->link.rxBuf, &firmwareText, &serialText)) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    const char* const fields[4] = {"HM8135", "n/a", firmwareText.c_str(), serialText.c_str()};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    return 1;
}

int HM8135_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    if (HM8135_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    Exchange(dev, "RM1");
    Exchange(dev, ":SYST:ERR?");
    Exchange(dev, ":FREQ:MODE FIX");
    if (const int r = Exchange(dev, ":POW:UNIT DBM")) return r;
    SetRf(dev, dev->params[INITIAL_RF].val.u);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int HM8135_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    SetRf(dev, dev->params[FINAL_RF].val.u);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int HM8135_Prepare(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    if (Hm8135Sweep* s = HM8135_SweepOf(dev); s && s->running.load()) HM8135_StopSweep(dev);
    DEV_Prepare(dev, 3, progress);
    Hm8135Sweep* s = HM8135_SweepOf(dev);
    const uint8_t* block = TableBlock(dev);
    if (s && block) {
        Hm8135Row rows[HM8135_ROWS];
        HM8135_LoadTable(block, rows);
        HM8135_BuildProfile(rows, s);
        if (HWND panel = s->panel.load()) SendMessageW(panel, WM_USER + 181, 0, 0);
    }
    return 0;
}

int HM8135_Action(DeviceContext* dev, int index) {
    if (!HasTable(dev) || !dev->actions) return 0;
    switch (index) {
        case START_SWEEP: return HM8135_StartSweep(dev);
        case STOP_SWEEP: return HM8135_StopSweep(dev);
        default: return 0;
    }
}

bool Exchanged(int index) {
    switch (index) {
        case RF: case FREQUENCY: case LEVEL: case MODULATION: case AM_SHAPE: case AM_FREQUENCY: case AM_DEPTH:
        case FM_SHAPE: case FM_FREQUENCY: case FM_DEVIATION: return true;
        default: return false;
    }
}

int HM8135_Read(DeviceContext* dev, int index) {
    if (!HasTable(dev)) return 1;
    if (index == SIGNAL) return SignalExchange(dev);
    return Exchanged(index) ? ReadRecord(dev, index) : 1;
}

int HM8135_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!HasTable(dev) || !value) return 1;
    if (index == STOP_MODE) {
        ParamRecord& rec = dev->params[STOP_MODE];
        DRV_PutWord(&rec, value->u);
        DRV_PutTime(&rec, CLK_NowMs());
        DRV_PutStatus(&rec, 0);
        return 0;
    }
    return Exchanged(index) ? WriteRecord(dev, index, *value) : 1;
}

int HM8135_GetSignal(DeviceContext* dev, int mode, uint32_t, double* value, double* time, DataQueue**) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    const int r = mode == 1 ? SignalExchange(dev) : 0;
    if (value) *value = dev->params[SIGNAL].val.d;
    if (time) *time = dev->params[SIGNAL].time;
    return r;
}

}  // namespace

int HM8135_Info(DeviceContext*, DeviceInfo* info) { return DRV_FillInfo(info, kInfo); }

int HM8135_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_OTHER, 0x0000FF, 100, 200, 500);
    DRV_ParamRow rows[PARAM_COUNT];
    for (int i = 0; i < PARAM_COUNT; ++i) rows[i] = Row(i);
    if (DRV_BuildParams(dev, rows, PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    if (DRV_BuildActions(dev, kActionNames, ACTION_COUNT)) return ERROR_OUTOFMEMORY;
    const Hm8135Row table[HM8135_ROWS] = {{100, 300, 5, 0.5}, {0, 0, 5, 0.5}, {0, 0, 5, 0.5}, {0, 0, 5, 0.5},
                                          {0, 0, 5, 0.5}};
    // The kit keeps a block's texts out of guid (a text record's default);
    // here they describe the table control.
    dev->params[TABLE].guid = kTableDescriptor;
    HM8135_StoreTable(TableBlock(dev), table);
    Hm8135Sweep* s = new (dev->params[T_XY].val.blob.data) Hm8135Sweep{};
    HM8135_BuildProfile(table, s);
    dev->params[SWEEP_TIME].val.d = HM8135_SweepTime(table);
    DeviceOps& ops = dev->ops;
    ops.OpInfo = HM8135_Info;
    ops.OpOpen = HM8135_Open;
    ops.OpClose = HM8135_Close;
    ops.OpIdentify = HM8135_Identify;
    ops.OpInit = HM8135_Init;
    ops.OpDeinit = HM8135_Deinit;
    ops.OpPrepare = HM8135_Prepare;
    ops.OpAction = HM8135_Action;
    ops.OpRead = HM8135_Read;
    ops.OpWrite = HM8135_Write;
    ops.OpAutozero = nullptr;
    ops.OpGetSignal = HM8135_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = HM8135_ParamPageProc;
    ops.OpStartStopPage = HM8135_StartStopPageProc;
    ops.OpPanel = HM8135_PanelProc;
#endif
    return 0;
}

// ---- Replies ---------------------------------------------------------------------------------

int HM8135_ParseReply(int index, const char* reply, ParamValue* value) {
    if (index == MODULATION) {
        // The two states come joined by CR behind the XOFF's place, which
        // is not insisted on: whatever byte 0 holds, the AM state is byte 1
        // and the FM state byte 3. Shifting the reply when byte 0 is no XOFF
        // read an AM state from the byte in front of it. Each state is '0'
        // or '1': a garbled one read as "off".
        const size_t n = strnlen(reply, 4);
        uint32_t am = 0, fm = 0;
        if (n < 4 || !SwitchAt(reply + 1, &am) || reply[2] != '\r' || !SwitchAt(reply + 3, &fm))
            return DRV_UNEXPECTED;
        value->u = am ? 1 : fm ? 2 : 0;
        return 0;
    }
    if (reply[0] != kXoff) return DRV_UNEXPECTED;
    double number = 0;
    switch (index) {
        case RF: return SwitchAt(reply + 1, &value->u) ? 0 : DRV_UNEXPECTED;
        case FREQUENCY:
        case LEVEL:
        case AM_DEPTH:
        case AM_FREQUENCY:
        case FM_FREQUENCY:
        case FM_DEVIATION:
            if (!Number(reply, &number)) return DRV_UNEXPECTED;
            value->d = index == FREQUENCY ? number * 0.000001
                       : index == LEVEL || index == AM_DEPTH ? number
                                                             : number * 0.001;
            return 0;
        case AM_SHAPE: {
            const int shape = MnemonicIndex(Token(reply));
            if (shape < 0) return 1;
            value->u = static_cast<uint32_t>(shape);
            return 0;
        }
        case FM_SHAPE: {
            const std::string t = Token(reply);
            if (t == "SIN") value->u = 0;
            else if (t == "SQU") value->u = 1;
            return 0;
        }
        default: return 0;
    }
}

int HM8135_ParseSignal(const char* reply, double* mhz, uint32_t* rfOn, double* dbm) {
    // The frequency, CR, the RF state, CR, the level: each field whole.
    const char* first = std::strchr(reply, '\r');
    const char* second = first ? std::strchr(first + 1, '\r') : nullptr;
    double hz = 0, level = 0;
    uint32_t on = 0;
    if (reply[0] != kXoff || !first || second != first + 2 || !Number(reply, &hz) || !SwitchAt(first + 1, &on) ||
        !Number(second, &level))
        return DRV_UNEXPECTED;
    *mhz = hz * 0.000001;
    *rfOn = on;
    *dbm = level;
    return 0;
}

bool HM8135_ParseIdentity(const char* reply, std::string* firmware, std::string* serial) {
    static const char kHead[] = "\x13" "HAMEG,HM8135,";
    if (std::strncmp(reply, kHead, 14) != 0) return false;
    const char* rest = reply + 14;
    const size_t serialLen = std::strcspn(rest, ",\r");
    *serial = rest[serialLen] ? std::string(rest, serialLen) : std::string("n/a");
    const char* v = std::strstr(rest, ",V");
    *firmware = v ? std::string(v + 2, std::strcspn(v + 2, ",\r\x11")) : std::string("n/a");
    return true;
}
