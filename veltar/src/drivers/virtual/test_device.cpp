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
#include <string>
#include <vector>

#include "devices/comm_log.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/signals.h"
#include "devices/ui/online_panel.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/virtual/virtual_identity.h"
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

namespace {

// Lines are read through a buffer of this many bytes, the terminator
// included: a longer line is read as several.
constexpr size_t kLineBuffer = 128;

const wchar_t* Text(const wchar_t* english) { return TR_TranslateDevText(english); }

bool HasParams(const DeviceContext* dev) { return dev && dev->params && dev->paramCount >= TSTD_PARAM_COUNT; }

ParamRecord& P(DeviceContext* dev, int index) { return dev->params[index]; }
uint32_t& U(DeviceContext* dev, int index) { return dev->params[index].val.u; }
double& D(DeviceContext* dev, int index) { return dev->params[index].val.d; }

bool Loaded(const TwoColumnData& f) { return f.count && f.times && f.values; }

// One field of a line: the text up to a tab or a line end; 0 when the line
// has no such end after `from`. *next is just past the end.
double Field(const char* line, size_t len, size_t from, size_t* next) {
    size_t end = from;
    while (end < len && line[end] != '\t' && line[end] != '\n') ++end;
    if (end >= len) {
        *next = len;
        return 0;
    }
    *next = end + 1;
    const std::string text(line + from, end - from);
    return std::atof(text.c_str());
}

// The lines of the file as the text-mode reader sees them: CR LF as LF,
// each cut into pieces of at most kLineBuffer - 1 bytes.
template <typename Fn>
void ForEachLine(const char* bytes, size_t size, Fn fn) {
    std::string line;
    size_t i = 0;
    while (i < size) {
        line.clear();
        while (i < size && line.size() < kLineBuffer - 1) {
            char c = bytes[i++];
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
    std::free(data->times);  // the one block of both arrays
    *data = TwoColumnData{};
}

int TSTD_ReadTextBytes(const char* bytes, size_t size, TwoColumnData* data, double timeScale) {
    if (!data) return ERROR_INVALID_HANDLE;
    std::vector<double> times, values;
    {
        CNumericLocaleScope cLocale;
        ForEachLine(bytes ? bytes : "", bytes ? size : 0, [&](const std::string& line) {
            if (line.empty() || line[0] == '#' || line[0] == '\n') return;
            size_t next = 0;
            const double t = Field(line.data(), line.size(), 0, &next);
            const double v = Field(line.data(), line.size(), next, &next);
            times.push_back(t * timeScale);
            values.push_back(v);
        });
    }
    TwoColumnData fresh{};
    if (!times.empty()) {
        auto* block = static_cast<double*>(std::malloc(times.size() * 2 * sizeof(double)));
        if (!block) return ERROR_OUTOFMEMORY;
        fresh.count = static_cast<uint32_t>(times.size());
        fresh.times = block;
        fresh.values = block + times.size();
        std::memcpy(fresh.times, times.data(), times.size() * sizeof(double));
        std::memcpy(fresh.values, values.data(), values.size() * sizeof(double));
    }
    TSTD_FreeTextFile(data);
    *data = fresh;
    return 0;
}

int TSTD_ReadTextFile(const wchar_t* path, TwoColumnData* data, double timeScale) {
    if (!data) return ERROR_INVALID_HANDLE;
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

std::atomic<double (*)()> g_clock{CLK_NowMs};
double Now() { return g_clock.load()(); }

}  // namespace

void TSTD_SetClock(double (*clock)()) { g_clock.store(clock ? clock : CLK_NowMs); }

TestState* TSTD_GetState(DeviceContext* dev) {
    if (!HasParams(dev)) return nullptr;
    const ParamRecord& rec = dev->params[TSTD_T_ALL];
    if (rec.type != DVT_BLOB || rec.val.blob.len < sizeof(TestState)) return nullptr;
    return static_cast<TestState*>(rec.val.blob.data);
}

double TSTD_RunMinutes(DeviceContext* dev, double t) {
    const TestState* st = TSTD_GetState(dev);
    if (!st) return 0;
    switch (st->clockMode) {
        case 1: return (t - st->runOrigin - st->pausedTotal) / 60000.0;
        case 2: return (st->holdTime - st->runOrigin - st->pausedTotal) / 60000.0;
        default: return 0;
    }
}

void TSTD_ClockStart(DeviceContext* dev, double t) {
    TestState* st = TSTD_GetState(dev);
    if (!st) return;
    st->runOrigin = st->holdTime = t;
    st->pausedTotal = 0;
    st->clockMode = 1;
    U(dev, TSTD_PUMP) = 1;
}

void TSTD_ClockPause(DeviceContext* dev, double t) {
    TestState* st = TSTD_GetState(dev);
    if (!st) return;
    st->holdTime = t;
    st->clockMode = 2;
    U(dev, TSTD_PUMP) = 0;
}

void TSTD_ClockResume(DeviceContext* dev, double t) {
    TestState* st = TSTD_GetState(dev);
    if (!st) return;
    st->pausedTotal += t - st->holdTime;
    st->clockMode = 1;
    U(dev, TSTD_PUMP) = 1;
}

void TSTD_ClockEnd(DeviceContext* dev) {
    TestState* st = TSTD_GetState(dev);
    if (!st) return;
    st->clockMode = 0;
    U(dev, TSTD_PUMP) = 0;
}

namespace {

// The file's value at run minute t: the first value up to minute 0, then
// along the file, held at its ends.
double PlayValue(const TwoColumnData& f, double t) {
    if (t <= 0) return f.values[0];
    double v = f.values[0];
    UTL_InterpolateLinear(f.count, f.times, f.values, t, &v);
    return v;
}

// ---- Operations -----------------------------------------------------------------------------

int FillIdentity(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    return VIRT_FillIdentity(dev, "TEST-DEVICE", model, second, firmware, serial);
}

int Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return FillIdentity(dev, model, second, firmware, serial);
}

const wchar_t* TextOf(DeviceContext* dev, int index) {
    const auto* t = static_cast<const wchar_t*>(P(dev, index).val.blob.data);
    return t ? t : L"";
}

int Validate(DeviceContext* dev, int) {
    if (!HasParams(dev)) return 1;
    ParamRecord& sig = P(dev, TSTD_SIGNAL);
    UTL_CopyTextW(sig.quant, 64, TextOf(dev, TSTD_QUANTITY));
    UTL_CopyTextW(sig.unit, 8, TextOf(dev, TSTD_UNIT));
    sig.flags = (sig.flags & ~DPF_DECIMALS) | DPF_MAKEDECIMALS(U(dev, TSTD_DECIMALS));
    return 1;
}

int GetSignal(DeviceContext* dev, int, uint32_t, double* value, double* time, DataQueue** fifo) {
    if (!dev) return ERROR_INVALID_HANDLE;
    TestState* st = TSTD_GetState(dev);
    if (!st) return ERROR_OUTOFMEMORY;
    const double now = Now();
    ParamRecord& sig = P(dev, TSTD_SIGNAL);
    const double period = 1000.0 / D(dev, TSTD_RATE);
    if (Loaded(st->file) && std::isfinite(period) && period > 0) {
        if (st->delivered == 0) st->lastTime = now - period;
        const double due = std::trunc((now - st->lastTime) / period);
        DataBlock b{};
        if (due >= 1 && due < 4294967295.0 && DEV_NewDataBlock(static_cast<uint32_t>(due), &b) == 0) {
            for (uint32_t k = 0; k < b.count; ++k) {
                const double t = st->lastTime + period;
                st->lastTime = t;
                const double raw = PlayValue(st->file, HasParams(dev) ? TSTD_RunMinutes(dev, t) : 0);
                b.times[k] = t;
                b.values[k] = raw * D(dev, TSTD_MULTIPLIER) + D(dev, TSTD_OFFSET);
                ++st->delivered;
            }
            sig.time = b.times[b.count - 1];
            sig.val.d = b.values[b.count - 1];
            DataQueueUse use(&sig);
            if (!use.queue() || DEV_PushDataBlock(use.queue(), &b) != 0) DEV_FreeDataBlock(&b);
        }
    }
    if (value) *value = sig.val.d;
    if (time) *time = sig.time;
    if (fifo) *fifo = sig.queue;
    sig.status = 0;
    return 0;
}

// ---- The digital source's link ----------------------------------------------------------------

void SetupSourceLink(DeviceContext* dev, CommLink& l) {
    l = CommLink{};
    l.type = COML_SERIAL;
    l.kinds = COMK_SERIAL;
    l.comPort = dev->link.comPort;
    l.baud = 9600;
    l.dataBits = 8;
    l.parity = 0;
    l.stopBits = 0;
    l.handshake = 0;
    l.terminator = 10;
    l.timeout = 300;
    l.retries = 0;
    l.logStyle = COMLOG_TEXT;
    l.inQueue = 1024;
    l.outQueue = 512;
    l.dynBuffers = 0;
}

int SourceQuery(CommLink& l, const char* command) {
    UTL_CopyTextA(l.txBuf, static_cast<int>(l.txSize ? l.txSize : sizeof l.txText), command);
    return COM_Query(&l);
}

DWORD WINAPI OutputThread(LPVOID arg) {
    auto* dev = static_cast<DeviceContext*>(arg);
    TestState* st = TSTD_GetState(dev);
    while (st && HasParams(dev) && WaitForSingleObject(st->stopEvent, 0) == WAIT_TIMEOUT) {
        char command[64];
        DSRC_FormatSetVoltage(P(dev, TSTD_SIGNAL).val.d, command, sizeof command);
        SourceQuery(st->link, command);  // the unit's answer does not matter here
        Sleep(5);
    }
    return 0;
}

int StartSource(DeviceContext* dev, TestState* st) {
    SetupSourceLink(dev, st->link);
    int r = COM_Open(&st->link);
    if (r) return r;
    SourceQuery(st->link, DSRC_IDENTITY_QUERY);
    r = SourceQuery(st->link, DSRC_IDENTITY_QUERY);
    if (r == 0 && std::strncmp(st->link.rxBuf, DSRC_IDENTITY, std::strlen(DSRC_IDENTITY)) != 0)
        r = ERROR_FILE_NOT_FOUND;
    if (r == 0) {
        st->stopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        st->thread = st->stopEvent ? CreateThread(nullptr, 0, OutputThread, dev, 0, nullptr) : nullptr;
        if (!st->thread) {
            if (st->stopEvent) CloseHandle(st->stopEvent);
            st->stopEvent = nullptr;
            r = ERROR_INVALID_HANDLE;
        }
    }
    if (r) COM_Close(&st->link);
    return r;
}

int Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, Text(L"Identify device"), progress);
    if (FillIdentity(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    TestState* st = TSTD_GetState(dev);
    if (!st) return ERROR_OUTOFMEMORY;
    DEV_SetProgress(20, Text(L"Setting parameters"), progress);
    st->clockMode = 0;
    st->runOrigin = st->holdTime = 0;
    DEV_SetProgress(30, Text(L"Reading file"), progress);
    // A file that cannot be read leaves the device without data: it then
    // delivers no points.
    wchar_t path[MAX_PATH] = {};
    if (UTL_AbsPathFromModule(TextOf(dev, TSTD_PATH), path) != 0) path[0] = 0;
    TSTD_FreeTextFile(&st->file);
    TSTD_ReadTextFile(path, &st->file, D(dev, TSTD_TIMESCALE));
    st->delivered = 0;
    st->lastTime = Now();
    if (U(dev, TSTD_DEVICE) == 1) {
        DEV_SetProgress(70, Text(L"Start device"), progress);
        const int r = StartSource(dev, st);
        if (r) return r;
        Sleep(100);
    }
    DEV_SetProgress(100, Text(L"Done"), progress);
    return 0;
}

int Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, Text(L"Deinitiation"), progress);
    TestState* st = TSTD_GetState(dev);
    if (!st) return ERROR_OUTOFMEMORY;
    int result = 0;
    if (st->thread || COM_IsOpen(&st->link)) {
        DEV_SetProgress(30, Text(L"Stop device"), progress);
        bool ended = true;
        if (st->thread) {
            SetEvent(st->stopEvent);
            ended = WaitForSingleObject(st->thread, 3000) == WAIT_OBJECT_0;
            CloseHandle(st->thread);
        }
        if (st->stopEvent) CloseHandle(st->stopEvent);
        st->thread = st->stopEvent = nullptr;
        // A thread that still runs keeps its link.
        if (ended) COM_Close(&st->link);
        else result = ERROR_TIMEOUT;
    }
    DEV_SetProgress(50, Text(L"Free memories"), progress);
    if (result == 0) TSTD_FreeTextFile(&st->file);
    DEV_SetProgress(100, Text(L"Done"), progress);
    return result;
}

int Read(DeviceContext* dev, int index) {
    if (!HasParams(dev)) return 1;
    switch (index & 0xFFFF) {
        case TSTD_SIGNAL: return GetSignal(dev, 1, 0, nullptr, nullptr, nullptr);
        case TSTD_OUTPUT:
            P(dev, TSTD_OUTPUT).time = Now();
            P(dev, TSTD_OUTPUT).status = 0;
            return 0;
        case TSTD_FLOW: return 0;
        default: return 1;
    }
}

int Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!HasParams(dev) || !value) return 1;
    index &= 0xFFFF;
    switch (index) {
        case TSTD_OUTPUT:
        case TSTD_VIAL:
        case TSTD_VALVE: U(dev, index) = value->u & 0xFFFFu; return 0;
        case TSTD_PUMP:
        case TSTD_SETFLOW:
            P(dev, index).val.u64 = value->u64;
            D(dev, TSTD_FLOW) = U(dev, TSTD_PUMP) ? D(dev, TSTD_SETFLOW) : 0;
            return 0;
        default: return 1;
    }
}

int Event(DeviceContext*, int code, int) { return (code & ~DEVE_QUERY) == DEVE_SPECTRUM ? 1 : 0; }

int Action(DeviceContext* dev, int index) {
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
            const bool collecting = valve != 0;
            valve = collecting ? 0 : 1;
            if (collecting) ++vial;
            return 0;
        }
        default: return 0;
    }
}

int FcInfo(DeviceContext* dev, FractionCollectorInfo* out) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!out) return ERROR_INVALID_PARAMETER;
    // first vial, last vial (no upper limit), step, mode
    const uint32_t words[4] = {1, 0xFFFFFFFFu, 1, 1};
    std::memcpy(out, words, sizeof words);
    return 0;
}

int FcStart(DeviceContext* dev, uint32_t first) {
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    U(dev, TSTD_VALVE) = 0;
    U(dev, TSTD_VIAL) = first;
    return 0;
}

int FcCollect(DeviceContext* dev, uint32_t collect) {
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    U(dev, TSTD_VALVE) = collect;
    return 0;
}

int FcNext(DeviceContext* dev) {
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    ++U(dev, TSTD_VIAL);
    return 0;
}

int FcStop(DeviceContext* dev) {
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    U(dev, TSTD_VALVE) = 0;
    U(dev, TSTD_VIAL) = 0;
    return 0;
}

int SetTextValue(DeviceContext* dev, int index, const wchar_t* text) {
    ParamValue v{};
    v.blob.len = static_cast<uint32_t>((std::wcslen(text) + 1) * sizeof(wchar_t));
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

int TSTD_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DOL_SetSerialLink(dev, 300, 9600, true);
    DOL_SetDevice(dev, DEVT_DETECTOR | DEVT_FRACTION | DEVT_NOSEARCH | DEVT_VIRTUAL, 255, 5, 100, 500);
    dev->selfTimed = 1;
    dev->readAllAtOnce = 1;
    if (!DOL_AllocParams(dev, TSTD_PARAM_COUNT) || !DOL_AllocActions(dev, 10)) return ERROR_OUTOFMEMORY;

    struct Row {
        int index;
        DollarParamRow row;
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
    for (const Row& r : kRows) DOL_InitParams(dev, r.index, &r.row, 1);
    P(dev, TSTD_DECIMALS).min.u = 0;
    P(dev, TSTD_DECIMALS).max.u = 6;
    if (SetTextValue(dev, TSTD_PATH, L"") || SetTextValue(dev, TSTD_QUANTITY, L"voltage") ||
        SetTextValue(dev, TSTD_UNIT, L"mV"))
        return ERROR_OUTOFMEMORY;
    DEV_InitParam(&P(dev, TSTD_T_ALL), L"t_all", nullptr, nullptr, DPF_INTERNAL, DVT_BLOB);
    void* state = std::calloc(1, sizeof(TestState));
    if (!state) return ERROR_OUTOFMEMORY;
    P(dev, TSTD_T_ALL).val.blob.len = sizeof(TestState);
    P(dev, TSTD_T_ALL).val.blob.data = state;

    static const wchar_t* const kActions[9] = {L"Make a test", L"Make a beep", L"Start", L"Collect", L"Waste",
                                               L"Next",        L"Stop",        L"C/W",   L"C/W N"};
    for (int a = 0; a < 9; ++a) DEV_InitAction(&dev->actions[a], kActions[a], 0);
    DEV_InitActionSuffix(&dev->actions[9], L"Make a test", L" 2", 0);

    DeviceOps& ops = dev->ops;
    ops.OpInfo = TSTD_Info;
    ops.OpIdentify = Identify;
    ops.OpValidate = Validate;
    ops.OpInit = Init;
    ops.OpDeinit = Deinit;
    ops.OpAction = Action;
    ops.OpRead = Read;
    ops.OpWrite = Write;
    ops.OpEvent = Event;
    ops.OpGetSignal = GetSignal;
    ops.OpFcInfo = FcInfo;
    ops.OpFcStart = FcStart;
    ops.OpFcCollect = FcCollect;
    ops.OpFcNext = FcNext;
    ops.OpFcStop = FcStop;
    return 0;
}
