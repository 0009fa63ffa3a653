// The test device ("TEST-DEVICE"). Its points are made on demand: each
// measurement job makes the points due since the last one at the sample
// rate, each the play file's value at that point's run time, so the signal
// follows the run clock (start, pause, resume, end) that the on-line panel
// keeps from the station's run messages. The collector and pump stand-ins
// only move their records. With "Device" set to the digital source, a
// thread of its own sends the played value to that unit as a set-point.
#include "drivers/virtual/test_device.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "devices/comm_log.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/signals.h"
#include "devices/ui/online_panel.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_stream.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/virtual/virtual_common.h"
#include "drivers/virtual/digital_source.h"
#include "foundation/arrays.h"
#include "foundation/clock.h"
#include "foundation/numbers.h"
#include "foundation/paths.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "platform/core/plt_files.h"
#include "platform/core/sound.h"
#include "platform/core/win32.h"
#include "platform/core/winerror.h"
#if VELTAR_DRIVER_PAGES
#include "devices/ui/settings_pages.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/subclass.h"
#include "foundation/ui/valid_edit.h"
#include "foundation/ui/window_helpers.h"
#include "platform/gui/commdlg.h"
#include "vistrel_dll/src/vistrel.h"
#endif

namespace {

// Lines are read through a buffer of this many bytes, the terminator
// included: a longer line is read as several.
constexpr size_t kLineBuffer = 128;

const wchar_t* Text(const wchar_t* english) { return TR_TranslateDevText(english); }

// Guards the unchecked accessors below: the record array must reach TSTD_PARAM_COUNT, so that any
// TSTD_ index stays inside it. Entry points test this, or get a state from TSTD_GetState, before
// they touch a parameter.
bool HasParams(const DeviceContext* dev) { return dev && dev->params && dev->paramCount >= TSTD_PARAM_COUNT; }

// No bounds or null check here; the caller has already passed HasParams. U and D pick a union
// member without looking at the record's type, so the caller must use the one that fits the
// parameter.
ParamRecord& P(DeviceContext* dev, int index) { return dev->params[index]; }
uint32_t& U(DeviceContext* dev, int index) { return dev->params[index].val.u; }
double& D(DeviceContext* dev, int index) { return dev->params[index].val.d; }

// False for a file that was never read, failed to read or had no rows. PlayValue and the marker
// code read element 0 directly, so they depend on this test being made first.
bool Loaded(const TwoColumnData& f) { return f.count && f.times && f.values; }

// One field of a line: the text up to a tab or a line end; 0 when the line
// has no such end after `from`. *next is just past the end.
double Field(const char* line, size_t len, size_t from, size_t* next) {
    // For "1.5\t20\n" the first call starts at 0, stops at the tab (3) and sets *next to 4; the
    // second starts at 4, stops at the line end (6) and yields 20.
    size_t end = from;
    while (end < len && line[end] != '\t' && line[end] != '\n') ++end;
    if (end >= len) {
        *next = len;
        // With *next at len, a further call for the following field ends here as well and also
        // gives 0.
        return 0;
    }
    *next = end + 1;
    // The copy gives atof a terminated string holding this field alone. Text that is not a number
    // comes out as 0.
    const std::string text(line + from, end - from);
    return std::atof(text.c_str());
}

// The lines of the file as the text-mode reader sees them: CR LF as LF,
// each cut into pieces of at most kLineBuffer - 1 bytes.
template <typename Fn>
void ForEachLine(const char* bytes, size_t size, Fn fn) {
    // One buffer serves all pieces, so fn must take what it needs before it returns and keep no
    // reference to the line.
    std::string line;
    size_t i = 0;
    while (i < size) {
        line.clear();
        // A line of 200 characters plus its LF arrives as 127 characters and then as the other 73
        // with the LF. A CR LF pair counts as one character towards the limit.
        while (i < size && line.size() < kLineBuffer - 1) {
            char c = bytes[i++];
            // The i < size test keeps the look-ahead inside the buffer when a CR is the last byte.
            // A CR without an LF after it stays in the line as an ordinary character.
            if (c == '\r' && i < size && bytes[i] == '\n') c = bytes[i++];
            line.push_back(c);
            if (c == '\n') break;
        }
        fn(line);
    }
}

}  // namespace

// ---- Play file ------------------------------------------------------------------------

void TSTD_FreeTextFile(TwoColumnData* data) {
    if (!data) return;
    // values points into the same allocation as times, so it must not be freed itself. Clearing
    // the record afterwards drops both pointers and the count, which makes a second call harmless.
    std::free(data->times);  // the one block of both arrays
    *data = TwoColumnData{};
}

// Replaces the contents of *data with the rows parsed from the bytes, the first field being time
// and the second the value. The old block is freed on success, so *data must be zeroed or hold an
// earlier result, never uninitialised memory. No rows is still success, with count 0 and null
// pointers.
int TSTD_ReadTextBytes(const char* bytes, size_t size, TwoColumnData* data, double timeScale) {
    if (!data) return ERROR_INVALID_HANDLE;
    std::vector<double> times, values;
    {
        // atof follows the C library's numeric locale, so a decimal comma setting would cut "1.5"
        // to 1. The scope covers just the parsing.
        CNumericLocaleScope cLocale;
        ForEachLine(bytes ? bytes : "", bytes ? size : 0, [&](const std::string& line) {
            // Blank lines and lines starting with '#' give no row. A CR LF blank line reaches this
            // test as a single LF, so it is skipped too.
            if (line.empty() || line[0] == '#' || line[0] == '\n') return;
            size_t next = 0;
            const double t = Field(line.data(), line.size(), 0, &next);
            const double v = Field(line.data(), line.size(), next, &next);
            // Scaling happens once, on reading, so later users see stretched times: a row at 0.5
            // min with a scale of 2 plays at minute 1.
            times.push_back(t * timeScale);
            values.push_back(v);
        });
    }
    TwoColumnData fresh{};
    if (!times.empty()) {
        // A single block keeps ownership simple: with 3 rows the times take elements 0 to 2 and
        // the values 3 to 5, and freeing times releases both.
        auto* block = static_cast<double*>(std::malloc(times.size() * 2 * sizeof(double)));
        // Leaves before the old data is touched, so the caller keeps its previous curve.
        if (!block) return ERROR_OUTOFMEMORY;
        fresh.count = static_cast<uint32_t>(times.size());
        fresh.times = block;
        fresh.values = block + times.size();
        std::memcpy(fresh.times, times.data(), times.size() * sizeof(double));
        std::memcpy(fresh.values, values.data(), values.size() * sizeof(double));
    }
    // The old block goes only now that the new one is complete.
    TSTD_FreeTextFile(data);
    *data = fresh;
    return 0;
}

// Reads the whole file into memory and hands it to TSTD_ReadTextBytes. A null, empty or unopenable
// path gives ERROR_FILE_NOT_FOUND and leaves *data as it was, so a caller that wants no stale
// curve has to free it first.
int TSTD_ReadTextFile(const wchar_t* path, TwoColumnData* data, double timeScale) {
    if (!data) return ERROR_INVALID_HANDLE;
    // Opened in binary mode, so line ends arrive raw; ForEachLine does the CR LF conversion.
    FILE* f = path && path[0] ? PLT_wfopen(path, L"rb") : nullptr;
    if (!f) return ERROR_FILE_NOT_FOUND;
    std::string bytes;
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, got);
    std::fclose(f);
    return TSTD_ReadTextBytes(bytes.data(), bytes.size(), data, timeScale);
}

// ---- State and clock ------------------------------------------------------------------

namespace {

// The time source in milliseconds, replaceable through TSTD_SetClock. It is atomic because the
// device's worker may read the pointer while another thread swaps it.
std::atomic<double (*)()> g_clock{CLK_NowMs};
double Now() { return g_clock.load()(); }

}  // namespace

// A null clock restores CLK_NowMs, so g_clock never holds a null pointer and Now can call it
// unchecked.
void TSTD_SetClock(double (*clock)()) { g_clock.store(clock ? clock : CLK_NowMs); }

// The state lives in the blob of the internal TSTD_T_ALL parameter that TSTD_Create allocates. A
// null result means the parameters are missing or that blob is not set up. A non-null result also
// proves HasParams, which callers such as TSTD_GetSignal and the clock functions use to go
// straight to the parameters.
TestState* TSTD_GetState(DeviceContext* dev) {
    if (!HasParams(dev)) return nullptr;
    const ParamRecord& rec = dev->params[TSTD_T_ALL];
    if (rec.type != DVT_BLOB || rec.val.blob.len < sizeof(TestState)) return nullptr;
    return static_cast<TestState*>(rec.val.blob.data);
}

namespace {
// The run clock is set from the station's thread and read by the device's
// worker when it makes points.
std::mutex g_clockLock;
}  // namespace

// Turns a clock time in ms into run minutes without the pauses. Start at 60000, pause at 120000,
// resume at 180000: pausedTotal is then 60000, and t = 240000 gives (240000 - 60000 - 60000) /
// 60000 = 2 minutes. The lock keeps the fields consistent with each other while a run message
// changes them.
double TSTD_RunMinutes(DeviceContext* dev, double t) {
    const TestState* st = TSTD_GetState(dev);
    if (!st) return 0;
    std::lock_guard<std::mutex> lock(g_clockLock);
    switch (st->clockMode) {
        case 1: return (t - st->runOrigin - st->pausedTotal) / 60000.0;
        // While paused, t is ignored and the time of the pause is used, so the result stands
        // still. In the example above it is (120000 - 60000) / 60000 = 1 minute.
        case 2: return (st->holdTime - st->runOrigin - st->pausedTotal) / 60000.0;
        // Outside a run the time is 0, for which PlayValue gives the file's first value.
        default: return 0;
    }
}

// Begins a new run at t: the pauses of an earlier run are dropped and the pump shows as on. The
// mode is set under the same lock as the origin, so no reader sees a running clock with an old
// origin.
void TSTD_ClockStart(DeviceContext* dev, double t) {
    TestState* st = TSTD_GetState(dev);
    if (!st) return;
    std::lock_guard<std::mutex> lock(g_clockLock);
    st->runOrigin = st->holdTime = t;
    st->pausedTotal = 0;
    st->clockMode = 1;
    U(dev, TSTD_PUMP) = 1;
}

void TSTD_ClockPause(DeviceContext* dev, double t) {
    TestState* st = TSTD_GetState(dev);
    if (!st) return;
    std::lock_guard<std::mutex> lock(g_clockLock);
    // Only the moment is noted here. The length of the pause is unknown until TSTD_ClockResume
    // adds it, so mode 2 subtracts just the earlier pauses.
    st->holdTime = t;
    st->clockMode = 2;
    U(dev, TSTD_PUMP) = 0;
}

void TSTD_ClockResume(DeviceContext* dev, double t) {
    TestState* st = TSTD_GetState(dev);
    if (!st) return;
    std::lock_guard<std::mutex> lock(g_clockLock);
    // holdTime must be the time of the pause that ends here, since the gap from it to t is what
    // gets taken out of the run time. Successive pauses add up in pausedTotal.
    st->pausedTotal += t - st->holdTime;
    st->clockMode = 1;
    U(dev, TSTD_PUMP) = 1;
}

void TSTD_ClockEnd(DeviceContext* dev) {
    TestState* st = TSTD_GetState(dev);
    if (!st) return;
    std::lock_guard<std::mutex> lock(g_clockLock);
    // Mode 0 alone brings the run time back to 0; the origin and pause total can stay, as
    // TSTD_ClockStart sets them anew.
    st->clockMode = 0;
    U(dev, TSTD_PUMP) = 0;
}

namespace {

// The file's value at run minute t: the first value up to minute 0, then
// along the file, held at its ends.
double PlayValue(const TwoColumnData& f, double t) {
    // The caller must have checked Loaded. Minute 0 and below never reach the interpolation, so an
    // idle or just started run gives the first row's value whatever its time is.
    if (t <= 0) return f.values[0];
    double v = f.values[0];
    UTL_InterpolateLinear(f.count, f.times, f.values, t, &v);
    return v;
}

// ---- Operations -----------------------------------------------------------------------------

int TSTD_FillIdentity(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    return VIRT_FillIdentity(dev, "TEST-DEVICE", model, second, firmware, serial);
}

int TSTD_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return TSTD_FillIdentity(dev, model, second, firmware, serial);
}

// A text parameter without data reads as an empty string, so callers need no null test.
const wchar_t* TextOf(DeviceContext* dev, int index) {
    const auto* t = static_cast<const wchar_t*>(P(dev, index).val.blob.data);
    return t ? t : L"";
}

// Carries the user's quantity, unit and number of decimals over to the signal's own record. It
// returns 1 in every case, also without parameters.
int TSTD_Validate(DeviceContext* dev, int) {
    if (!HasParams(dev)) return 1;
    ParamRecord& sig = P(dev, TSTD_SIGNAL);
    UTL_CopyTextW(sig.quant, 64, TextOf(dev, TSTD_QUANTITY));
    UTL_CopyTextW(sig.unit, 8, TextOf(dev, TSTD_UNIT));
    // The old decimals bits are cleared before the new ones go in; the other flags of the signal
    // stay.
    sig.flags = (sig.flags & ~DPF_DECIMALS) | DPF_MAKEDECIMALS(U(dev, TSTD_DECIMALS));
    return 1;
}

// Makes the points due since the last call and queues them, then reports the newest value. At 10
// Hz the period is 100 ms: a call 250 ms after lastTime has trunc(2.5) = 2 points due, stamped
// +100 and +200, and the remaining 50 ms count towards the next call. So the spacing stays even
// however irregular the calls are.
int TSTD_GetSignal(DeviceContext* dev, int, uint32_t, double* value, double* time, DataQueue** fifo) {
    if (!dev) return ERROR_INVALID_HANDLE;
    TestState* st = TSTD_GetState(dev);
    if (!st) return ERROR_OUTOFMEMORY;
    const double now = Now();
    ParamRecord& sig = P(dev, TSTD_SIGNAL);
    const double period = 1000.0 / D(dev, TSTD_RATE);
    // A rate of 0 would make the period infinite; such a rate, like an empty file, produces no
    // points, and the code below still reports the last value.
    if (Loaded(st->file) && std::isfinite(period) && period > 0) {
        // On the first job after TSTD_Init the time base is moved to one period before now. With
        // now = 1000 and a period of 100 it becomes 900, so one point is due, stamped 1000,
        // instead of a burst for the time since initiation.
        if (st->delivered == 0) st->lastTime = now - period;
        const double due = std::trunc((now - st->lastTime) / period);
        DataBlock b{};
        // The upper bound keeps the cast to uint32_t defined after a very long gap. When no block
        // can be had, lastTime is unchanged, so the points remain due for the next call.
        if (due >= 1 && due < 4294967295.0 && DEV_NewDataBlock(static_cast<uint32_t>(due), &b) == 0) {
            for (uint32_t k = 0; k < b.count; ++k) {
                // Advances by whole periods from the last point rather than from now, so the
                // fraction cut off by trunc is not lost.
                const double t = st->lastTime + period;
                st->lastTime = t;
                const double raw = PlayValue(st->file, HasParams(dev) ? TSTD_RunMinutes(dev, t) : 0);
                // The run time is taken at the point's own time, so points made together in one
                // job still lie at different places on the curve.
                b.times[k] = t;
                // Multiplier first, then offset: a raw 2 with multiplier 10 and offset 1 is
                // delivered as 21. MoveMarker and the plots use the same order, and must be
                // changed along with it.
                b.values[k] = raw * D(dev, TSTD_MULTIPLIER) + D(dev, TSTD_OFFSET);
                ++st->delivered;
            }
            // The source's output thread follows the signal.
            DRV_PutReading(&sig, b.values[b.count - 1], b.times[b.count - 1]);
            DataQueueUse use(&sig);
            // After a successful push the block is no longer this function's to free. Without a
            // queue, or when the push fails, it is released here.
            if (!use.queue() || DEV_PushDataBlock(use.queue(), &b) != 0) DEV_FreeDataBlock(&b);
        }
    }
    // The outputs are optional. When no point was due, they give the reading left by an earlier
    // job.
    if (value) *value = sig.val.d;
    if (time) *time = sig.time;
    if (fifo) *fifo = sig.queue;
    DRV_PutStatus(&sig, 0);
    return 0;
}

// ---- The digital source's link ----------------------------------------------------------------

void SetupSourceLink(DeviceContext* dev, CommLink& l) {
    // Rebuilds the link record from scratch, taking over just the COM port from the device's own
    // link. It overwrites whatever state an open link had, so the link must be closed before this,
    // as TSTD_Init sees to.
    l = CommLink{};
    l.type = COML_SERIAL;
    l.kinds = COMK_SERIAL;
    l.comPort = dev->link.comPort;
    l.baud = 9600;
    l.dataBits = 8;
    l.parity = 0;
    l.stopBits = 0;
    l.handshake = 0;
    // 10 is the line feed character.
    l.terminator = 10;
    l.timeout = 300;
    l.retries = 0;
    l.logStyle = COMLOG_TEXT;
    l.inQueue = 1024;
    l.outQueue = 512;
    l.dynBuffers = 0;
}

int SourceQuery(CommLink& l, const char* command) {
    // The capacity falls back to the size of txText when txSize is 0.
    UTL_CopyTextA(l.txBuf, static_cast<int>(l.txSize ? l.txSize : sizeof l.txText), command);
    return COM_Query(&l);
}

// Runs until a stop is asked, sending the latest signal value, multiplier and offset included, as
// the set-point. It reads the value through DRV_PeekValue because the worker updates it at the
// same time. While this thread lives the link belongs to it, so others must stop it before they
// close or reset the link.
DWORD WINAPI TSTD_OutputThread(LPVOID arg) {
    auto* dev = static_cast<DeviceContext*>(arg);
    TestState* st = TSTD_GetState(dev);
    while (st && HasParams(dev) && !DRV_StopAsked()) {
        char command[64];
        DSRC_FormatSetVoltage(DRV_PeekValue(&P(dev, TSTD_SIGNAL)), command, sizeof command);
        SourceQuery(st->link, command);  // the unit's answer does not matter here
        // The pause between set-points waits on the stop request, so a stop need not wait for a
        // further command.
        DRV_WaitStop(5);
    }
    return 0;
}

// Opens the link, checks the unit's identity and starts the output thread. On any failure after
// the opening the link is closed again, so an error leaves nothing for TSTD_Deinit to stop.
int StartSource(DeviceContext* dev, TestState* st) {
    SetupSourceLink(dev, st->link);
    int r = COM_Open(&st->link);
    if (r) return r;
    // The result of this first query is dropped; the second one decides.
    SourceQuery(st->link, DSRC_IDENTITY_QUERY);
    r = SourceQuery(st->link, DSRC_IDENTITY_QUERY);
    // Only the beginning of the answer has to match, so extra text after the identity is accepted.
    if (r == 0 && std::strncmp(st->link.rxBuf, DSRC_IDENTITY, std::strlen(DSRC_IDENTITY)) != 0)
        r = ERROR_FILE_NOT_FOUND;
    if (r == 0) r = DRV_StreamStart(dev, &st->stream, TSTD_OutputThread);
    if (r) COM_Close(&st->link);
    return r;
}

// Declared ahead because TSTD_Init calls it for a repeated initiation.
int TSTD_Deinit(DeviceContext* dev, DeviceProgress* progress);

// Brings the device to a fresh state: an earlier output thread is stopped, the run clock is idle,
// the file is loaded and, last, the digital source is started if chosen. The thread comes last
// because it begins sending at once.
int TSTD_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, Text(L"Identify device"), progress);
    // This call reports success as 1, unlike the neighbouring ones, where 0 means success.
    if (TSTD_FillIdentity(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    TestState* st = TSTD_GetState(dev);
    if (!st) return ERROR_OUTOFMEMORY;
    // A second initiation without a deinitiation stops the first one's
    // output thread before its link is set up again.
    if ((DRV_StreamRunning(&st->stream) || COM_IsOpen(&st->link)) && TSTD_Deinit(dev, nullptr) != 0)
        return ERROR_TIMEOUT;
    DEV_SetProgress(20, Text(L"Setting parameters"), progress);
    st->clockMode = 0;
    st->runOrigin = st->holdTime = 0;
    DEV_SetProgress(30, Text(L"Reading file"), progress);
    // A file that cannot be read leaves the device without data: it then
    // delivers no points.
    wchar_t path[MAX_PATH] = {};
    // An unresolved path becomes empty, which TSTD_ReadTextFile reports as not found.
    if (UTL_AbsPathFromModule(TextOf(dev, TSTD_PATH), path) != 0) path[0] = 0;
    // Needed before the read: a failed read leaves its target alone, and the curve of the previous
    // file would go on playing.
    TSTD_FreeTextFile(&st->file);
    TSTD_ReadTextFile(path, &st->file, D(dev, TSTD_TIMESCALE));
    // A zero count makes the next TSTD_GetSignal start its time base anew.
    st->delivered = 0;
    st->lastTime = Now();
    // 1 is the second entry of the "Device" list, after "None".
    if (U(dev, TSTD_DEVICE) == 1) {
        DEV_SetProgress(70, Text(L"Start device"), progress);
        const int r = StartSource(dev, st);
        if (r) return r;
        DRV_Sleep(DRV_Ms(100));  // settle
    }
    DEV_SetProgress(100, Text(L"Done"), progress);
    return 0;
}

// Stops the output thread, closes the link and frees the curve. If the thread does not stop in
// time, the result is ERROR_TIMEOUT with the link and the curve kept, so the call can be repeated.
// It is also harmless when nothing was started.
int TSTD_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, Text(L"Deinitiation"), progress);
    TestState* st = TSTD_GetState(dev);
    if (!st) return ERROR_OUTOFMEMORY;
    int result = 0;
    if (DRV_StreamRunning(&st->stream) || COM_IsOpen(&st->link)) {
        DEV_SetProgress(30, Text(L"Stop device"), progress);
        // A thread that still runs keeps its link; the device joins it
        // before it is freed.
        if (DRV_StreamStop(dev, &st->stream, 3000) == 0) COM_Close(&st->link);
        else result = ERROR_TIMEOUT;
    }
    DEV_SetProgress(50, Text(L"Free memories"), progress);
    if (result == 0) TSTD_FreeTextFile(&st->file);
    DEV_SetProgress(100, Text(L"Done"), progress);
    return result;
}

// The parameter number is in the low 16 bits. 0 means handled and 1 means not handled here.
// Reading the signal is not passive: it goes through TSTD_GetSignal and so makes and queues the
// points due.
int TSTD_Read(DeviceContext* dev, int index) {
    if (!HasParams(dev)) return 1;
    switch (index & 0xFFFF) {
        case TSTD_SIGNAL: return TSTD_GetSignal(dev, 1, 0, nullptr, nullptr, nullptr);
        case TSTD_OUTPUT:
            // No hardware stands behind the output; a read only renews the time and status of the
            // value last written.
            DRV_PutTime(&P(dev, TSTD_OUTPUT), Now());
            DRV_PutStatus(&P(dev, TSTD_OUTPUT), 0);
            return 0;
        case TSTD_FLOW: return 0;
        default: return 1;
    }
}

int TSTD_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!HasParams(dev) || !value) return 1;
    index &= 0xFFFF;
    switch (index) {
        case TSTD_OUTPUT:
        case TSTD_VIAL:
        // These are plain records, cut to their low 16 bits; 0x10002 is stored as 2.
        case TSTD_VALVE: U(dev, index) = value->u & 0xFFFFu; return 0;
        case TSTD_PUMP:
        case TSTD_SETFLOW:
            // The whole 64 bits are copied because the pump is a switch and the set flow a double;
            // one copy serves both types.
            P(dev, index).val.u64 = value->u64;
            // Worked out after the store, so it sees the new value of whichever was written: with
            // a set flow of 12.5 it is 12.5 while the pump is on and 0 when off.
            D(dev, TSTD_FLOW) = U(dev, TSTD_PUMP) ? D(dev, TSTD_SETFLOW) : 0;
            return 0;
        default: return 1;
    }
}

// The query bit is masked off, so asking about the event and sending it get the same answer: 1 for
// DEVE_SPECTRUM, 0 for other codes.
int TSTD_Event(DeviceContext*, int code, int) { return (code & ~DEVE_QUERY) == DEVE_SPECTRUM ? 1 : 0; }

// The case numbers are the positions of the labels in kActions, set in TSTD_Create; reordering one
// means reordering the other. Index 9, the second test, falls to the default and returns 0, while
// the first returns 2 and the beep 1.
int TSTD_Action(DeviceContext* dev, int index) {
    if (!HasParams(dev) || !dev->actionCount || !dev->actions) return 0;
    uint32_t& valve = U(dev, TSTD_VALVE);
    uint32_t& vial = U(dev, TSTD_VIAL);
    switch (index & 0xFFFF) {
        case 0: return 2;
        case 1:
            Beep(5000, 20);
            return 1;
        case 2: valve = 0; vial = 1; return 0;
        case 3: valve = 1; return 0;
        case 4: valve = 0; return 0;
        case 5: ++vial; return 0;
        case 6: valve = 0; vial = 0; return 0;
        case 7: valve = valve ? 0 : 1; return 0;
        case 8: {
            // The vial advances only when collection ends, so the next collection gets a new one.
            // From valve 1, vial 3 it goes to valve 0, vial 4; the next use gives valve 1, still
            // vial 4.
            const bool collecting = valve != 0;
            valve = collecting ? 0 : 1;
            if (collecting) ++vial;
            return 0;
        }
        default: return 0;
    }
}

int TSTD_FcInfo(DeviceContext* dev, FractionCollectorInfo* out) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!out) return ERROR_INVALID_PARAMETER;
    // first vial, last vial (no upper limit), step, mode
    const uint32_t words[4] = {1, 0xFFFFFFFFu, 1, 1};
    // Copies four 32-bit words over the record, so FractionCollectorInfo must begin with these
    // fields in this order.
    std::memcpy(out, words, sizeof words);
    return 0;
}

int TSTD_FcStart(DeviceContext* dev, uint32_t first) {
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    // The valve goes to waste first; collecting begins with a separate TSTD_FcCollect call.
    U(dev, TSTD_VALVE) = 0;
    U(dev, TSTD_VIAL) = first;
    return 0;
}

int TSTD_FcCollect(DeviceContext* dev, uint32_t collect) {
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    U(dev, TSTD_VALVE) = collect;
    return 0;
}

int TSTD_FcNext(DeviceContext* dev) {
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    ++U(dev, TSTD_VIAL);
    return 0;
}

int TSTD_FcStop(DeviceContext* dev) {
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    U(dev, TSTD_VALVE) = 0;
    // Vial 0 is the rest position, which the panel shows as "Drain".
    U(dev, TSTD_VIAL) = 0;
    return 0;
}

int SetTextValue(DeviceContext* dev, int index, const wchar_t* text) {
    ParamValue v{};
    // The length is in bytes and includes the terminator: "mV" is 3 characters, thus 6 bytes with
    // the 2-byte wchar_t of Windows.
    v.blob.len = static_cast<uint32_t>((std::wcslen(text) + 1) * sizeof(wchar_t));
    // The cast only satisfies the field's type; the callers pass string literals, which must not
    // be written to.
    v.blob.data = const_cast<wchar_t*>(text);
    return DEV_SetParamValue(dev, index, &v);
}

}  // namespace

int TSTD_Info(DeviceContext*, DeviceInfo* out) {
    if (!out) return 0;
    DOL_FillInfo(out, L"TEST-DEVICE", L"3.2", L"Testing Device",
                 L"Testing device used for a simulation of demanded signal loaded from text file.\r\n\nNote: Use an "
                 L"export into \"Two-columns text file\" to get such file.",
                 DEVT_DETECTOR | DEVT_FRACTION | DEVT_NOSEARCH | DEVT_VIRTUAL, 0);
    return 1;
}

// Builds the device record: link defaults, parameters, the private state, actions and operations.
// The arrays must be allocated before any record is filled, and the texts are set only after
// DRV_InitParams has given their records the text type.
int TSTD_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, {.timeout = 300, .logStyle = COMLOG_TEXT});
    DRV_SetDevice(dev, DEVT_DETECTOR | DEVT_FRACTION | DEVT_NOSEARCH | DEVT_VIRTUAL, 255, 5, 100, 500);
    dev->selfTimed = 1;
    dev->readAllAtOnce = 1;
    if (!DRV_AllocParams(dev, TSTD_PARAM_COUNT) || !DRV_AllocActions(dev, 10)) return ERROR_OUTOFMEMORY;

    // Pairs each row with its parameter index, so the order of the table need not follow the
    // numbering.
    struct Row {
        int index;
        DRV_ParamRow row;
    };
    static const Row kRows[] = {
        {TSTD_PATH, {L"Source file path", nullptr, nullptr, 0x3, DVT_TEXT, 0, 0, nullptr, 0, 0, 0}},
        {TSTD_SIGNAL, {L"Signal", L"voltage", L"mV", 0x300110, DVT_DOUBLE, 0, 0, nullptr, 0, 0, 0}},
        {TSTD_OUTPUT, {L"Output", L"logic", L"", 0x8B, DVT_UINT, 0, 0, nullptr, 0, 0, 0}},
        {TSTD_VIAL, {L"Vial position", nullptr, nullptr, 0x8, DVT_UINT, 0, 0, nullptr, 0, 0, 0}},
        {TSTD_VALVE, {L"Collection valve", nullptr, nullptr, 0x8, DVT_BOOL, 0, 0, nullptr, 0, 0, 0}},
        {TSTD_STATUS, {L"Status", nullptr, nullptr, 0x5, DVT_INT, 0, 0, nullptr, 0, 0, 0}},
        {TSTD_TIMESCALE, {L"Time scale", nullptr, nullptr, 0x203003, DVT_DOUBLE, 0, 0, nullptr, 1.0, 0.01, 100.0}},
        {TSTD_QUANTITY, {L"Quantity", nullptr, nullptr, 0x3, DVT_TEXT, 0, 0, nullptr, 0, 0, 0}},
        {TSTD_UNIT, {L"Unit", nullptr, nullptr, 0x3, DVT_TEXT, 0, 0, nullptr, 0, 0, 0}},
        {TSTD_MULTIPLIER, {L"Multiplier", nullptr, nullptr, 0x600003, DVT_DOUBLE, 0, 0, nullptr, 1.0, 0, 0}},
        {TSTD_OFFSET, {L"Offset", nullptr, nullptr, 0x600003, DVT_DOUBLE, 0, 0, nullptr, 0.0, 0, 0}},
        {TSTD_DECIMALS, {L"Floating points", nullptr, nullptr, 0x3003, DVT_UINT, 0, 0, nullptr, 3, 0, 0}},
        {TSTD_DEVICE, {L"Device", nullptr, nullptr, 0x3, DVT_UINT, DPK_LIST, 0, L"None\0PULDO-MOSK\0", 0, 0, 0}},
        {TSTD_RATE, {L"Sample rate", L"frequency", L"Hz", 0x303003, DVT_DOUBLE, 0, 0, nullptr, 10.0, 0.01, 20000.0}},
        {TSTD_PUMP, {L"Pump", nullptr, nullptr, 0x8, DVT_BOOL, DPK_SWITCH, DPS_EMPHASIS, nullptr, 0, 0, 0}},
        {TSTD_SETFLOW, {L"Set flow", L"flow", L"ml/min", 0x2030A8, DVT_DOUBLE, 0, 0, nullptr, 10.0, 0.0, 100000.0}},
        {TSTD_FLOW, {L"Flow", L"flow", L"ml/min", 0x200805, DVT_DOUBLE, 0, 0, nullptr, 0, 0, 0}},
    };
    for (const Row& r : kRows) DRV_InitParams(dev, r.index, &r.row, 1);
    // The limits of this unsigned parameter are written through the unsigned member; the row above
    // leaves both at 0.
    P(dev, TSTD_DECIMALS).min.u = 0;
    P(dev, TSTD_DECIMALS).max.u = 6;
    if (SetTextValue(dev, TSTD_PATH, L"") || SetTextValue(dev, TSTD_QUANTITY, L"voltage") ||
        SetTextValue(dev, TSTD_UNIT, L"mV"))
        return ERROR_OUTOFMEMORY;
    DEV_InitParam(&P(dev, TSTD_T_ALL), L"t_all", nullptr, nullptr, DPF_INTERNAL, DVT_BLOB);
    // The zeroed state is a valid starting point: clock mode 0 is no run, and a zero count with
    // null pointers is an empty file that TSTD_FreeTextFile accepts.
    void* state = std::calloc(1, sizeof(TestState));
    if (!state) return ERROR_OUTOFMEMORY;
    P(dev, TSTD_T_ALL).val.blob.len = sizeof(TestState);
    P(dev, TSTD_T_ALL).val.blob.data = state;

    static const wchar_t* const kActions[9] = {L"Make a test", L"Make a beep", L"Start", L"Collect", L"Waste",
                                               L"Next",        L"Stop",        L"C/W",   L"C/W N"};
    for (int a = 0; a < 9; ++a) DEV_InitAction(&dev->actions[a], kActions[a], 0);
    // Has the same label as action 0, and the suffix tells the two apart.
    DEV_InitActionSuffix(&dev->actions[9], L"Make a test", L" 2", 0);

    DeviceOps& ops = dev->ops;
    ops.OpInfo = TSTD_Info;
    ops.OpIdentify = TSTD_Identify;
    ops.OpValidate = TSTD_Validate;
    ops.OpInit = TSTD_Init;
    ops.OpDeinit = TSTD_Deinit;
    ops.OpAction = TSTD_Action;
    ops.OpRead = TSTD_Read;
    ops.OpWrite = TSTD_Write;
    ops.OpEvent = TSTD_Event;
    ops.OpGetSignal = TSTD_GetSignal;
    ops.OpFcInfo = TSTD_FcInfo;
    ops.OpFcStart = TSTD_FcStart;
    ops.OpFcCollect = TSTD_FcCollect;
    ops.OpFcNext = TSTD_FcNext;
    ops.OpFcStop = TSTD_FcStop;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = TSTD_ParamPageProc;
    ops.OpPanel = TSTD_PanelProc;
#endif
    return 0;
}

// ---- Settings page, file dialog and on-line panel ----------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

// Parameter controls use their parameter index as the control id, so the ids of the other controls
// must stay clear of those indexes.
constexpr int kBrowseButton = 5100;
constexpr int kPreviewGraph = 5101;
constexpr int kPanelGraph = 5003;
constexpr LPARAM kAutoscaleMargins = 0x320000;
constexpr COLORREF kPlotColor = RGB(255, 0, 0);
constexpr COLORREF kMarkerColor = 0xCC0000;

void SetGraphProp(HWND graph, int id, LPARAM value) { SendMessageW(graph, VSLM_SETPROP, id, value); }

// A graph without title, border, legend, y label or grid, "time [min]"
// under it and a zoom frame. Null when the graph class is not there.
HWND MakeGraph(HWND parent, int id, int x, int y, int w, int h, COLORREF background) {
    HWND g = CreateWindowExW(0, L"VslGraphClass", L"", WS_CHILD | WS_VISIBLE, x, y, w, h, parent,
                             reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
    if (!g) return nullptr;
    SetGraphProp(g, VSLP_GRAPH_BKCOLOR, static_cast<LPARAM>(background));
    SetGraphProp(g, VSLP_GRAPH_AREACOLOR, static_cast<LPARAM>(RGB(255, 255, 255)));
    SetGraphProp(g, VSLP_GRAPH_TITLEVISIBLE, 0);
    SetGraphProp(g, VSLP_GRAPH_BORDER, 0);
    SetGraphProp(g, VSLP_GRAPH_LEGEND, 0);
    SetGraphProp(g, VSLP_GRAPH_YLABELVISIBLE, 0);
    SetGraphProp(g, VSLP_GRAPH_XGRID, 0);
    SetGraphProp(g, VSLP_GRAPH_YGRID, 0);
    SetGraphProp(g, VSLP_GRAPH_XLABEL, reinterpret_cast<LPARAM>(Text(L"time [min]")));
    SetGraphProp(g, VSLP_GRAPH_ZOOMFRAME, 1);
    SetGraphProp(g, VSLP_GRAPH_ZOOMMARGINS, kAutoscaleMargins);
    return g;
}

// The file's curve as a red plot scaled by multiplier and offset, both
// axes autoscaled.
void InsertFilePlot(HWND graph, const TwoColumnData& f, double multiplier, double offset) {
    GraphPlotInfo plot{};
    plot.mask = VSLGP_DATA | VSLGP_LINE | VSLGP_MARKER | VSLGP_SCALE | VSLGP_VISIBLE;
    plot.visible = 1;
    plot.markerCode = VSLMK_NONE;
    plot.data = GraphPlotData{1, f.count, f.times, f.values};
    plot.lineStyle = PS_SOLID;
    plot.lineColor = kPlotColor;
    plot.lineWidth = 1;
    // The points go in unscaled and the graph applies x scale, x offset, y scale and y offset.
    // FollowScale can therefore change the look without supplying the data again.
    plot.scale = ScaleOffset{1, 0, multiplier, offset};
    SendMessageW(graph, VSLM_GRAPH_INSERTPLOT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&plot));
    SendMessageW(graph, VSLM_GRAPH_AUTOSCALE, 3, kAutoscaleMargins);
}

double EditNumber(HWND page, int id, double fallback) {
    // The fallback stands when the page has no such control.
    double v = fallback;
    if (HWND edit = GetDlgItem(page, id)) UTL_GetValidatedValue(edit, &v);
    return v;
}

std::wstring EditText(HWND page, int id) {
    wchar_t text[MAX_PATH] = {};
    GetDlgItemTextW(page, id, text, MAX_PATH);
    return text;
}

// The preview of the file the page names, with its scale; with fitRate the
// sample rate is set to the file's own.
void DrawPreview(HWND page, DeviceContext* dev, bool fitRate) {
    HWND graph = GetDlgItem(page, kPreviewGraph);
    wchar_t path[MAX_PATH] = {};
    if (UTL_AbsPathFromModule(EditText(page, TSTD_PATH).c_str(), path) != 0) path[0] = 0;
    TwoColumnData f{};
    const bool loaded = TSTD_ReadTextFile(path, &f, EditNumber(page, TSTD_TIMESCALE, D(dev, TSTD_TIMESCALE))) == 0;
    // The old curve is cleared even when the new file cannot be read, so the preview does not show
    // a file the page no longer names.
    if (graph) SendMessageW(graph, VSLM_GRAPH_CLEAR, 0, 0);
    if (loaded && f.count && graph)
        InsertFilePlot(graph, f, EditNumber(page, TSTD_MULTIPLIER, D(dev, TSTD_MULTIPLIER)),
                       EditNumber(page, TSTD_OFFSET, D(dev, TSTD_OFFSET)));
    if (fitRate && loaded && f.count) {
        // Points divided by the span in seconds, the times being minutes: 601 rows from minute 0
        // to 1 give 601 / 60 = 10.02, rounded to 10 Hz. The span already includes the time scale.
        const double rate = std::round(f.count / ((f.times[f.count - 1] - f.times[0]) * 60));
        if (HWND edit = GetDlgItem(page, TSTD_RATE)) UTL_SetValidatedDouble(edit, rate);
    }
    TSTD_FreeTextFile(&f);
    if (graph) SendMessageW(graph, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0);
}

void Browse(HWND page, DeviceContext* dev) {
    wchar_t path[MAX_PATH] = {};
    if (UTL_AbsPathFromModule(EditText(page, TSTD_PATH).c_str(), path) != 0) path[0] = 0;
    // A cancelled dialog leaves the page as it was.
    if (!TSTD_OpenFileDialog(page, path, MAX_PATH)) return;
    wchar_t relative[MAX_PATH] = {};
    // The path is stored relative to the program's module where that is possible, otherwise as
    // chosen.
    if (UTL_RelPathToModule(path, relative) != 0) UTL_CopyTextW(relative, MAX_PATH, path);
    SetDlgItemTextW(page, TSTD_PATH, relative);
    (void)dev;
    // A wParam of 1 asks the preview to fit the sample rate as well; a mere edit sends 0 and
    // leaves the rate alone.
    SendMessageW(page, WM_USER + 80, 1, 0);
}

// The controls that DUIM_SETUPLEVEL switches on and off. Multiplier, offset, output and device are
// not among them and keep their state.
const int kSetupOnly[] = {TSTD_PATH, kBrowseButton, TSTD_QUANTITY, TSTD_UNIT, TSTD_DECIMALS, TSTD_TIMESCALE, TSTD_RATE};

// The panel's marker on the current playback point.
void MoveMarker(HWND panel, DeviceContext* dev) {
    HWND graph = GetDlgItem(panel, kPanelGraph);
    TestState* st = TSTD_GetState(dev);
    if (!graph || !st || !Loaded(st->file)) return;
    const TwoColumnData& f = st->file;
    const double t = TSTD_RunMinutes(dev, Now());
    GraphPoint p{};
    // The marker is held on the curve's ends: in a file from minute 2 to 10, minute 1 puts it at 2
    // and minute 12 at 10.
    if (t <= 0 || t < f.times[0]) p = GraphPoint{f.times[0], f.values[0]};
    else if (t > f.times[f.count - 1]) p = GraphPoint{f.times[f.count - 1], f.values[f.count - 1]};
    else p = GraphPoint{t, PlayValue(f, t)};
    // The line takes final coordinates, so the scale that the plot applies by itself has to be
    // worked in here.
    p.y = p.y * D(dev, TSTD_MULTIPLIER) + D(dev, TSTD_OFFSET);
    SendMessageW(graph, VSLM_GRAPH_SETLINEDATA, 0, reinterpret_cast<LPARAM>(&p));
    SendMessageW(graph, VSLM_GRAPH_REDRAW, 18, 0);
}

// The plot follows a changed multiplier or offset.
void FollowScale(HWND panel, DeviceContext* dev) {
    HWND graph = GetDlgItem(panel, kPanelGraph);
    if (!graph) return;
    GraphPlotInfo plot{};
    plot.mask = VSLGP_SCALE;
    if (SendMessageW(graph, VSLM_GRAPH_GETPLOT, 0, reinterpret_cast<LPARAM>(&plot)) != 0) return;
    // 2 to the power -52 is the spacing of doubles at 1. The comparison lets the repeated timer
    // calls end here, so the axes are autoscaled only after a real change.
    const double eps = std::ldexp(1.0, -52);
    const double m = D(dev, TSTD_MULTIPLIER), o = D(dev, TSTD_OFFSET);
    if (std::fabs(plot.scale.yScale - m) < eps && std::fabs(plot.scale.yOffset - o) < eps) return;
    // Only the scale changes: the record read back points at the graph's own data.
    GraphPlotInfo change{};
    change.mask = VSLGP_SCALE;
    // The x scale and offset are carried over, since the mask makes the graph take the whole scale
    // record.
    change.scale = plot.scale;
    change.scale.yScale = m;
    change.scale.yOffset = o;
    SendMessageW(graph, VSLM_GRAPH_SETPLOT, 0, reinterpret_cast<LPARAM>(&change));
    SendMessageW(graph, VSLM_GRAPH_AUTOSCALE, 3, kAutoscaleMargins);
}

void RefreshText(HWND panel, int index, uint32_t status, const wchar_t* text) {
    HWND control = GetDlgItem(panel, index);
    if (!control) return;
    DUI_SetControlStatus(control, status);
    // Writing the text only when it differs avoids repainting the control on each timer tick.
    if (UTL_WindowTextDiffers(control, text)) SetWindowTextW(control, text);
}

double EventTime(LPARAM lParam) {
    // The message may carry a pointer to the event's time, on the same millisecond clock as Now;
    // without one, the moment of handling is used.
    const auto* t = reinterpret_cast<const double*>(lParam);
    return t ? *t : Now();
}

}  // namespace

int TSTD_OpenFileDialog(HWND owner, wchar_t* path, int size) {
    static const wchar_t* const kExtension = L"txt";
    // The filter is a list of label and pattern pairs, each string ending in a null. The explicit
    // null after the last pattern and the string's own terminator form the double null that ends
    // the list.
    std::wstring filter = std::wstring(Text(L"Text file")) + L" (*.txt)" + L'\0' + L"*.txt" + L'\0' +
                          Text(L"All files") + L" (*.*)" + L'\0' + L"*.*" + L'\0';
    wchar_t file[MAX_PATH] = {};
    wchar_t folder[MAX_PATH] = {};
    // An existing file is preselected, and the folder is then left to the dialog; otherwise it
    // opens in the module's "methods/" folder, if that resolves. path is input and output, and is
    // written only when the user confirms.
    if (path && path[0] && UTL_CheckPath(path, 1)) {
        UTL_CopyTextW(file, MAX_PATH, path);
    } else if (UTL_AbsPathFromModule(L"methods/", folder) != 0) {
        folder[0] = 0;
    }
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrInitialDir = folder[0] ? folder : nullptr;
    ofn.lpstrDefExt = kExtension;
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_EXPLORER | OFN_LONGNAMES | OFN_ENABLESIZING;
    if (!GetOpenFileNameW(&ofn)) return 0;
    UTL_CopyTextW(path, size, file);
    return 1;
}

INT_PTR TSTD_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = VIRT_WindowDevice(page);
    switch (message) {
        case WM_INITDIALOG: {
            dev = VIRT_KeepDevice(page, lParam);
            if (!HasParams(dev)) break;
            DUI_CreateGroupBox(page, Text(L"Signal parameters"), 0, 0, 2, 17, 4000);
            DUI_CreateParamControl(page, TSTD_PATH, dev, DUC_TEXT, nullptr, 0, 0);
            SetWindowPos(GetDlgItem(page, TSTD_PATH), nullptr, 0, 0, 314, 21, SWP_NOMOVE | SWP_NOZORDER);
            CreateWindowExW(0, L"Button", L"...", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 466, 36, 40, 21,
                            page, reinterpret_cast<HMENU>(static_cast<intptr_t>(kBrowseButton)), nullptr, nullptr);
            // Parameter, column and row of each control.
            const int controls[][3] = {{TSTD_OUTPUT, 0, 1},     {TSTD_DEVICE, 1, 1},   {TSTD_RATE, 0, 3},
                                       {TSTD_MULTIPLIER, 0, 5}, {TSTD_OFFSET, 1, 5},   {TSTD_TIMESCALE, 0, 6},
                                       {TSTD_DECIMALS, 1, 6}};
            for (const auto& c : controls)
                DUI_CreateParamControl(page, c[0], dev, 0, nullptr, static_cast<uint32_t>(c[1]),
                                       static_cast<uint32_t>(c[2]));
            DUI_CreateParamControl(page, TSTD_QUANTITY, dev, DUC_TEXT, nullptr, 0, 4);
            DUI_CreateParamControl(page, TSTD_UNIT, dev, DUC_TEXT, nullptr, 1, 4);
            MakeGraph(page, kPreviewGraph, 18, 192, 488, 220, GetSysColor(COLOR_BTNFACE));
            // Called here, after the controls exist, rather than through the common exit. The
            // preview follows because it reads the fields, and the DPI scaling comes last so that
            // it also covers the button and the graph.
            const INT_PTR shown = DUI_SettingsPageProc(page, message, wParam, lParam, dev);
            SendMessageW(page, WM_USER + 80, 0, 0);
            UTL_ScaleChildrenToDpi(page);
            return shown;
        }
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            // Leaving a field that shapes the curve redraws the preview. There is no return, so
            // the common page procedure still sees the message.
            if (HIWORD(wParam) == EN_KILLFOCUS &&
                (id == TSTD_PATH || id == TSTD_TIMESCALE || id == TSTD_MULTIPLIER || id == TSTD_OFFSET))
                SendMessageW(page, WM_USER + 80, 0, 0);
            if (id == kBrowseButton && HIWORD(wParam) == BN_CLICKED && HasParams(dev)) {
                Browse(page, dev);
                return TRUE;
            }
            break;
        }
        case DUIM_SETUPLEVEL:
            for (int id : kSetupOnly)
                if (HWND c = GetDlgItem(page, id)) EnableWindow(c, wParam != 0);
            return TRUE;
        case WM_USER + 80:
            if (HasParams(dev)) DrawPreview(page, dev, wParam == 1);
            return TRUE;
        default: break;
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR TSTD_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = VIRT_WindowDevice(panel);
    switch (message) {
        case WM_INITDIALOG: {
            dev = VIRT_KeepDevice(panel, lParam);
            if (!HasParams(dev)) break;
            DUI_CreatePanelGroup(panel, 0, Text(L"Status parameters"), DUI_PANEL_FULL | 0, 5);
            HWND graph = MakeGraph(panel, kPanelGraph, 18, 25, 506, 110, DEV_GetTypeColor(dev->typeMask));
            if (graph) {
                UTL_SetReadOnlyEdit(graph);
                TestState* st = TSTD_GetState(dev);
                // The curve is drawn only if the file is already loaded when the panel is created.
                if (st && Loaded(st->file)) {
                    InsertFilePlot(graph, st->file, D(dev, TSTD_MULTIPLIER), D(dev, TSTD_OFFSET));
                    GraphLineInfo line{};
                    line.mask = VSLGL_VISIBLE | VSLGL_POINT | VSLGL_HPEN | VSLGL_VPEN;
                    line.visible = 1;
                    line.hStyle = line.vStyle = PS_SOLID;
                    line.hColor = line.vColor = kMarkerColor;
                    line.hWidth = line.vWidth = 1;
                    line.point = GraphPoint{st->file.times[0],
                                            st->file.values[0] * D(dev, TSTD_MULTIPLIER) + D(dev, TSTD_OFFSET)};
                    // The first line put into this graph, hence index 0 in MoveMarker.
                    SendMessageW(graph, VSLM_GRAPH_INSERTLINE, static_cast<WPARAM>(-1),
                                 reinterpret_cast<LPARAM>(&line));
                }
            }
            DUI_CreatePanelGroup(panel, 0, Text(L"Adjustable parameters"), 7, 1);
            DUI_CreatePanelControl(panel, TSTD_OUTPUT, dev, 7);
            DUI_CreateOperationBox(panel, dev, 10);
            DUI_CreatePanelGroup(panel, 0, Text(L"Status parameters"), DUI_PANEL_RIGHT | 7, 4);
            DUI_CreatePanelControl(panel, TSTD_VIAL, dev, DUI_PANEL_RIGHT | 7);
            DUI_CreatePanelControl(panel, TSTD_VALVE, dev, DUI_PANEL_RIGHT | 8);
            DUI_CreatePanelControl(panel, TSTD_FLOW, dev, DUI_PANEL_RIGHT | 10);
            break;
        }
        case WM_DESTROY:
            // Undoes the UTL_SetReadOnlyEdit made at creation while the graph window still exists.
            if (HWND graph = GetDlgItem(panel, kPanelGraph)) UTL_ClearReadOnlyEdit(graph);
            break;
        case WM_TIMER:
            if (!HasParams(dev)) break;
            // Sends the update message for each value, so timer refreshes and other updates share
            // the handler below. The offset entry stands for the scale as a whole, because
            // FollowScale compares the multiplier too.
            for (int index : {TSTD_SIGNAL, TSTD_OUTPUT, TSTD_VIAL, TSTD_VALVE, TSTD_STATUS, TSTD_OFFSET, TSTD_FLOW})
                SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(index),
                             static_cast<LPARAM>(P(dev, index).status));
            break;
        case DUIM_UPDATECONTROL:
            if (!HasParams(dev)) break;
            switch (static_cast<int>(wParam)) {
                // The break passes the signal's update on to DUI_PanelProc after moving the
                // marker; the vial, valve and offset cases return and end the handling here.
                case TSTD_SIGNAL: MoveMarker(panel, dev); break;
                case TSTD_VIAL: {
                    wchar_t text[32];
                    if (U(dev, TSTD_VIAL)) std::swprintf(text, 32, L"%u", U(dev, TSTD_VIAL));
                    else UTL_CopyTextW(text, 32, Text(L"Drain"));
                    RefreshText(panel, TSTD_VIAL, static_cast<uint32_t>(lParam), text);
                    return TRUE;
                }
                case TSTD_VALVE:
                    RefreshText(panel, TSTD_VALVE, static_cast<uint32_t>(lParam),
                                Text(U(dev, TSTD_VALVE) == 1 ? L"Collect" : L"Waste"));
                    return TRUE;
                case TSTD_OFFSET: FollowScale(panel, dev); return TRUE;
                default: break;
            }
            break;
        // The four run messages drive the clock behind TSTD_RunMinutes, and each still goes on to
        // DUI_PanelProc afterwards.
        case OCM_RUNSTARTED:
            if (HasParams(dev)) TSTD_ClockStart(dev, EventTime(lParam));
            break;
        case OCM_PAUSED:
            if (HasParams(dev)) TSTD_ClockPause(dev, EventTime(lParam));
            break;
        case OCM_RESUMED:
            if (HasParams(dev)) TSTD_ClockResume(dev, EventTime(lParam));
            break;
        case OCM_RUNENDED:
            if (HasParams(dev)) TSTD_ClockEnd(dev);
            break;
        // Answered here and not passed on, so a close request does not reach the common panel
        // procedure.
        case WM_CLOSE: return TRUE;
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

#endif
