// The CENTOR-EASY force gauge. Set to transmit continuously, it sends a
// reading line every few tens of milliseconds in the unit on its display;
// the driver never talks to it, converts each reading to N and queues the
// readings of each pass as one block.
#include "drivers/meters/centor.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "devices/comm_link.h"
#include "devices/com_enum.h"
#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/signals.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_number.h"
#include "drivers/common/drv_stream.h"
#include "drivers/meters/lab_meters.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"

namespace {

enum Param { FORCE = 0, STATUS, T_EVENT, T_THREAD, PARAM_COUNT };

constexpr DeviceInfo kInfo = {.id = L"CENTOR-EASY", .version = L"2.3", .title = L"Force measurement",
                              .description = L"Force measurement. Please, set RS232 settings of device to be continual.",
                              .maker = L"Andilog", .typeMask = DEVT_OTHER};
constexpr DRV_Link kLink = {.timeout = 2000, .logStyle = COMLOG_TEXT, .serial = {.inQueue = 30000}};

const DRV_ParamRow kParams[PARAM_COUNT] = {
    {.name = L"Force", .quantity = L"force", .unit = L"N", .flags = DPF_FIFO | DPF_SIGNAL | DPF_MAKEDECIMALS(3),
     .type = DVT_DOUBLE, .style = 1},
    {.name = L"Status", .flags = DPF_RECORDED, .type = DVT_UINT, .guit = DPK_READOUT},
    {.name = L"t_event", .flags = DPF_INTERNAL, .type = DVT_HEX},
    {.name = L"t_thread", .flags = DPF_INTERNAL, .type = DVT_HEX},
};
constexpr DRV_StreamRecords kShown = {T_EVENT, T_THREAD};

// The units the gauge shows, in the order they are tried (a longer unit
// before the one it ends with).
struct Unit {
    const char* text;
    double toNewton;
};
const Unit kUnits[] = {{"kN", 1000.0}, {"daN", 10.0}, {"N", 1.0},
                       {"kg", 9.80665}, {"lb", 4.4482216153}, {"oz", 0.278013851}};

constexpr size_t kBufferSize = 30000;
constexpr size_t kMinField = 9;   // the least a pass reads, and a field's least length from its CR
constexpr size_t kNumberWidth = 7;
// A reading line is a dozen bytes; a CR with no TAB within this many bytes
// held is no reading that may still complete.
constexpr size_t kLongestLine = 64;
constexpr double kSilenceMs = 15000;
constexpr double kPassMs = 80;
constexpr double kSettleMs = 50;
constexpr uint32_t kIdentifyBytes = 60;

struct State {
    DRV_Stream reader;
};
State* StateOf(DeviceContext* dev) { return DEV_DriverState<State>(dev); }

DWORD Reader(LPVOID argument);
int NoAction(DeviceContext*, int) { return 0; }
int NoWrite(DeviceContext*, int, const ParamValue*) { return 1; }
int AlwaysValid(DeviceContext*, int) { return 1; }

// Whether a TAB follows the CR at text[0] within the bytes held and the
// length of a line.
bool HasTab(const char* text, size_t n) {
    const size_t look = std::min(n, kLongestLine);
    return look > 1 && std::memchr(text + 1, '\t', look - 1) != nullptr;
}

}  // namespace

int CENTOR_ParseField(char* text, size_t n, size_t* next, double* value) {
    if (!text || n < 2) return 0;
    const void* tabAt = std::memchr(text + 1, '\t', n - 1);
    if (!tabAt) return 0;
    const size_t tab = static_cast<size_t>(static_cast<const char*>(tabAt) - text);
    if (tab <= kNumberWidth) return 0;
    // The field is whole: its CR (an LF behind it or none), the number in
    // its seven characters, the unit right in front of the TAB. A unit with
    // a byte lost or put in front of it moved the number's characters, and
    // a number garbled behind its first digits read as those digits.
    const size_t start = text[1] == '\n' ? 2 : 1;
    for (const Unit& u : kUnits) {
        const size_t len = std::strlen(u.text);
        if (tab != start + kNumberWidth + len || std::memcmp(text + tab - len, u.text, len) != 0) continue;
        // The gauge pads its number on either side ("  2.00 lb").
        const char* end = text + start + kNumberWidth;
        while (end > text + start && end[-1] == ' ') --end;
        double number = 0;
        if (DRV_ReadReal(text + start, end, DRV_RealForm{.minIntegers = 1, .minDecimals = 1, .exponent = 0}, &number) != 0) return 0;
        // The TAB of a field taken ends its text; one refused keeps its
        // TAB for the field it may belong to (a line cut before its own).
        text[tab] = 0;
        *value = number * u.toNewton;
        *next = tab + 1;
        return 1;
    }
    return 0;
}

size_t CENTOR_Scan(char* text, size_t n, double* values, size_t cap, size_t* count) {
    *count = 0;
    size_t at = 0;
    while (at < n) {
        const void* cr = std::memchr(text + at, '\r', n - at);
        if (!cr) return n;
        at = static_cast<size_t>(static_cast<const char*>(cr) - text);
        if (n - at < kMinField) return at;
        // A line the read cut before its TAB waits for the rest.
        if (!HasTab(text + at, n - at) && n - at < kLongestLine) return at;
        size_t next = 0;
        double value = 0;
        if (*count < cap && CENTOR_ParseField(text + at, n - at, &next, &value)) {
            values[(*count)++] = value;
            at += next;
        } else {
            if (*count >= cap) return at;
            ++at;
        }
    }
    return n;
}

namespace {

DWORD Reader(LPVOID argument) {
    auto* dev = static_cast<DeviceContext*>(argument);
    if (!DRV_HasParams(dev) || dev->signalCount < 1 || DRV_StopAsked()) return 0;
    std::vector<char> buffer(kBufferSize + 1);
    std::vector<double> values(kBufferSize / kMinField + 1);
    LAB_DropWaiting(dev, buffer.data(), buffer.size());
    if (DRV_WaitStop(kSettleMs)) return 0;
    LAB_DropWaiting(dev, buffer.data(), buffer.size());
    ParamRecord* p = dev->params;
    size_t kept = 0;
    double previous = CLK_NowMs();
    double lastData = DRV_NowMs();
    int result = 0;
    while (!DRV_StopAsked()) {
        const double t = CLK_NowMs();
        DWORD waiting = 0;
        if ((result = LAB_PassWaiting(dev, &waiting, &lastData, kSilenceMs)) != 0) break;
        DRV_PutTime(&p[FORCE], t);
        int passResult = 0;
        const size_t want = std::min<size_t>(waiting, kBufferSize - kept);
        if (kept + want >= kMinField && want) {
            DWORD got = 0;
            if ((result = COM_ReadRaw(&dev->link, buffer.data() + kept, static_cast<DWORD>(want), &got)) != 0) break;
            if (got) {
                kept += got;
                size_t n = 0;
                const size_t from = CENTOR_Scan(buffer.data(), kept, values.data(), kept / kMinField, &n);
                DataBlock block{};
                if (n == 0) {
                    passResult = DRV_UNEXPECTED;
                } else if (DEV_NewDataBlock(static_cast<uint32_t>(n), &block) == 0) {
                    for (size_t k = 0; k < n; ++k) {
                        block.times[k] = previous + (t - previous) * static_cast<double>(k + 1) / static_cast<double>(n);
                        block.values[k] = values[k];
                    }
                    DRV_PutReading(&p[FORCE], values[n - 1], t);
                    LAB_HandOver(dev, &p[FORCE], &block);
                }
                std::memmove(buffer.data(), buffer.data() + from, kept - from);
                kept -= from;
            }
        }
        DRV_PutStatus(&p[FORCE], static_cast<uint32_t>(passResult));
        previous = t;
        if (DRV_WaitStop(kPassMs)) break;
    }
    if (result) {
        const int records[] = {FORCE};
        DRV_StreamFailed(dev, records, 1, static_cast<uint32_t>(result));
    }
    return 0;
}

}  // namespace

int CENTOR_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

int CENTOR_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DWORD got = 0;
    if (COM_ReadFixed(&dev->link, kIdentifyBytes, &got) != 0) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    const char* const fields[4] = {"CENTOREASY", "n/a", "n/a", "n/a"};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    return 1;
}

int CENTOR_Init(DeviceContext* dev, DeviceProgress* progress) {
    return LAB_StreamInit(dev, progress, CENTOR_Identify, 25, 50, [](DeviceContext* d) {
        return DRV_StreamStart(d, &StateOf(d)->reader, Reader, kShown);
    });
}

int CENTOR_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    return LAB_StreamDeinit(dev, progress, dev ? &StateOf(dev)->reader : nullptr, kShown);
}

int CENTOR_Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev) || (index & 0xFFFF) != FORCE) return 1;
    return static_cast<int>(DRV_PeekStatus(&dev->params[FORCE]));
}

int CENTOR_GetSignal(DeviceContext* dev, int, uint32_t, double* value, double* time, DataQueue** fifo) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    return DRV_HandOutSignal(&dev->params[FORCE], value, time, fifo);
}

int CENTOR_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    dev->link.allowed[0] = COM_BaudToMask(2400) | COM_BaudToMask(4800) | COM_BaudToMask(9600) | COM_BaudToMask(19200);
    dev->link.allowed[2] = COM_ParityToMask(0) | COM_ParityToMask(1) | COM_ParityToMask(2);
    DRV_SetDevice(dev, DEVT_OTHER, 0x000000FF, 20, 100, 500);
    dev->selfTimed = 1;
    if (DRV_BuildParams(dev, kParams, PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    DRV_SetCoreOps(dev, {.info = CENTOR_Info, .identify = CENTOR_Identify, .validate = AlwaysValid, .init = CENTOR_Init,
                         .deinit = CENTOR_Deinit, .action = NoAction, .read = CENTOR_Read, .write = NoWrite});
    ops.OpGetSignal = CENTOR_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpPanel = CENTOR_PanelProc;
#endif
    return 0;
}
