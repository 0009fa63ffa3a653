// The TM917 precision thermometer. It sends a frame about once a second and
// takes nothing; the reader thread looks for bytes every millisecond or so,
// so that a frame is stamped close to its arrival.
#include "drivers/meters/tm917.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "devices/comm_link.h"
#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/signals.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/meters/lab_meters.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"

namespace {

// These values index both kParams and dev->params, so a new entry needs its row at the same
// position in the table.
enum Param { TEMPERATURE = 0, FREQUENCY, T_EVENT, T_THREAD, PARAM_COUNT };

constexpr DeviceInfo kInfo = {
    .id = L"TM917", .version = L"2.4", .title = L"Precition Thermometer",
    .description = L"TM-917 is a precision thermometer with RS232 data output. It is useful for calibration.",
    .maker = L"Lutron", .typeMask = DEVT_THERMOMETER};
constexpr DRV_Link kLink = {.timeout = 3000, .logStyle = COMLOG_TEXT, .serial = {.inQueue = 1600}};

const DRV_ParamRow kParams[PARAM_COUNT] = {
    {.name = L"Temperature", .quantity = L"temperature", .unit = L"\u00B0C",
     .flags = DPF_FIFO | DPF_SIGNAL | DPF_MAKEDECIMALS(2), .type = DVT_DOUBLE, .style = 1},
    {.name = L"Frequency", .quantity = L"frequency", .unit = L"S/s", .flags = DPF_RECORDED | DPF_MAKEDECIMALS(1),
     .type = DVT_DOUBLE},
    {.name = L"t_event", .flags = DPF_INTERNAL, .type = DVT_HEX},
    {.name = L"t_thread", .flags = DPF_INTERNAL, .type = DVT_HEX},
};
// The last two parameters are handed to both the start and the stop of the stream, so the two
// calls must name the same records.
constexpr DRV_StreamRecords kShown = {T_EVENT, T_THREAD};

constexpr size_t kBufferSize = 1600;
constexpr size_t kHistory = 100;
constexpr double kPassMs = 1;
// Counted from the last decoded value, not from the last byte: frames that carry no reading do not
// hold off the timeout.
constexpr double kSilenceMs = 15000;

// Init starts the stream kept here and Deinit ends it, so both have to reach the same State
// through the device.
struct State {
    DRV_Stream reader;
};
State* StateOf(DeviceContext* dev) { return DEV_DriverState<State>(dev); }

int NoAction(DeviceContext*, int) { return 0; }
// Every write is turned down with 1, since the thermometer takes no commands.
int NoWrite(DeviceContext*, int, const ParamValue*) { return 1; }
int AlwaysValid(DeviceContext*, int) { return 1; }

}  // namespace

// Tests only the framing: the start byte, the two fixed characters and the carriage return at
// index 15. The fields between are left to TM917_DecodeFrame.
int TM917_CheckFrame(uint8_t* bytes, size_t len) {
    if (!bytes || len < TM917_FRAME) return 0;
    if (bytes[0] != TM917_STX || bytes[1] != '4' || bytes[2] != '1' || bytes[15] != '\r') return 0;
    // This overwrites the carriage return, so a frame passes only once: a second check of the same
    // bytes returns 0.
    bytes[15] = 0;
    return 1;
}

// Turns a checked frame into degrees Celsius, or returns 0 and leaves *celsius untouched. With '2'
// at index 6 the digits 00002345 give 2345 * 0.01 = 23.45.
int TM917_DecodeFrame(const uint8_t* f, double* celsius) {
    // The range takes in the unit, sign and scale characters as well. The code below gives those a
    // default meaning, so without this test such a byte there would still yield a number.
    for (int i = 3; i <= 14; ++i)
        if (f[i] == 0x18 || f[i] == 0x19) return 0;
    // The reading is its eight digits, all of them: one garbled behind its
    // first digits read as those digits.
    double v = 0;
    for (int i = 7; i <= 14; ++i) {
        if (f[i] < '0' || f[i] > '9') return 0;
        v = v * 10 + (f[i] - '0');
    }
    switch (f[6]) {
    case '1': v *= 0.1; break;
    case '2': v *= 0.01; break;
    case '3': v *= 0.001; break;
    default: break;
    }
    if (f[5] != '0') v = -v;
    // The sign must already be applied, because the offset of 32 is not symmetric: -40 F gives -72
    // * 5 / 9 = -40 C, while converting first and negating after would give about -4.4.
    if (f[3] == '0' && f[4] == '2') v = (v - 32) * 5 / 9;
    *celsius = v;
    return 1;
}

// Returns how many leading bytes are finished with; the caller keeps the rest and puts new bytes
// behind them. Readings go to values, and well-formed frames without one are counted in noReading.
size_t TM917_Scan(uint8_t* bytes, size_t n, double* values, size_t cap, size_t* count, size_t* noReading) {
    *count = 0;
    *noReading = 0;
    size_t at = 0;
    while (at < n) {
        const void* stx = std::memchr(bytes + at, TM917_STX, n - at);
        if (!stx) return n;
        at = static_cast<size_t>(static_cast<const uint8_t*>(stx) - bytes);
        // An incomplete frame, or one for which values has no room, stays unconsumed from its
        // start byte on, so the next call can take it up again.
        if (n - at < TM917_FRAME || *count >= cap) return at;
        if (!TM917_CheckFrame(bytes + at, n - at)) {
            // Only the false start byte is skipped, not a whole frame length, since the real start
            // may lie among the bytes just behind it.
            ++at;
            continue;
        }
        double v = 0;
        if (TM917_DecodeFrame(bytes + at, &v)) values[(*count)++] = v;
        else ++*noReading;
        at += TM917_FRAME;
    }
    return n;
}

namespace {

// The frame rate over the last passes that read bytes.
struct Rate {
    std::deque<std::pair<size_t, double>> passes;  // values, length in whole ms
    // Drops the oldest pass once kHistory are held, then divides all values by all seconds. Three
    // passes of one value and 1000 ms each give 3 / 3.0 = 1.0; a total time of zero gives 0
    // instead of a division by zero.
    double Add(size_t values, double ms) {
        if (passes.size() == kHistory) passes.pop_front();
        passes.emplace_back(values, static_cast<double>(static_cast<long long>(ms)));
        size_t sum = 0;
        double seconds = 0;
        for (const auto& [v, length] : passes) {
            sum += v;
            seconds += length / 1000.0;
        }
        return seconds > 0 ? static_cast<double>(sum) / seconds : 0.0;
    }
};

DWORD Reader(LPVOID argument) {
    auto* dev = static_cast<DeviceContext*>(argument);
    if (!DRV_HasParams(dev) || dev->signalCount < 1 || DRV_StopAsked()) return 0;
    std::vector<uint8_t> buffer(kBufferSize);
    std::vector<double> values(kBufferSize / TM917_FRAME);
    LAB_DropWaiting(dev, buffer.data(), buffer.size());
    ParamRecord* p = dev->params;
    Rate rate;
    // Bytes at the front of buffer left over from earlier passes, at most the start of one frame.
    size_t kept = 0;
    double previous = CLK_NowMs();
    double lastRead = previous;
    double lastValue = DRV_NowMs();
    int result = 0;
    while (!DRV_WaitStop(kPassMs)) {
        const double t = CLK_NowMs();
        DWORD waiting = 0;
        const int pending = COM_GetPending(&dev->link, &waiting);
        DRV_PutTime(&p[TEMPERATURE], t);
        DRV_PutTime(&p[FREQUENCY], t);
        const size_t want = std::min<size_t>(waiting, kBufferSize - kept);
        // A failed query of the port does not end the thread: it becomes this pass's status, and
        // only lasting silence or a failed read stops the loop.
        int passResult = pending;
        size_t count = 0, noReading = 0;
        bool read = false;
        // Nothing is read until the kept and waiting bytes together could make a frame, so a
        // partly arrived frame stays in the port.
        if (pending == 0 && kept + want >= TM917_FRAME && want) {
            DWORD got = 0;
            if ((result = COM_ReadRaw(&dev->link, buffer.data() + kept, static_cast<DWORD>(want), &got)) != 0) break;
            read = got > 0;
            kept += got;
            const size_t from = TM917_Scan(buffer.data(), kept, values.data(), values.size(), &count, &noReading);
            DataBlock block{};
            if (count == 0) {
                passResult = noReading ? DRV_REFUSED : DRV_UNEXPECTED;
            } else if (DEV_NewDataBlock(static_cast<uint32_t>(count), &block) == 0) {
                // Several values in one pass are spread evenly since the previous pass, the last
                // landing on t. With previous at 1000, t at 1010 and two values, the times are
                // 1005 and 1010.
                const double step = (t - previous) / static_cast<double>(count);
                for (size_t k = 0; k < count; ++k) {
                    block.times[k] = t - static_cast<double>(count - 1 - k) * step;
                    block.values[k] = values[k];
                }
                DRV_PutReading(&p[TEMPERATURE], values[count - 1], t);
                LAB_HandOver(dev, &p[TEMPERATURE], &block);
            }
            // The ranges can overlap, hence memmove. The tail must reach the front before kept
            // shrinks, as the next read appends at buffer + kept.
            std::memmove(buffer.data(), buffer.data() + from, kept - from);
            kept -= from;
        }
        // A pass every millisecond sees one frame in a thousand passes: the
        // rate is taken over the passes that read, each as long as the time
        // since the last read, and silence is measured in time.
        if (read) {
            DRV_PutReading(&p[FREQUENCY], rate.Add(count, t - lastRead), t);
            lastRead = t;
        }
        // Taken from DRV_NowMs and not from t, because the silence test below compares it with
        // that same clock.
        if (count) lastValue = DRV_NowMs();
        DRV_PutStatus(&p[TEMPERATURE], static_cast<uint32_t>(passResult));
        DRV_PutStatus(&p[FREQUENCY], 0);
        previous = t;
        if (DRV_NowMs() - lastValue > DRV_Ms(kSilenceMs)) {
            result = ERROR_TIMEOUT;
            break;
        }
    }
    // A requested stop leaves result at 0 and ends quietly; a failed read or the silence timeout
    // is reported on both visible records.
    if (result) {
        const int records[] = {TEMPERATURE, FREQUENCY};
        DRV_StreamFailed(dev, records, 2, static_cast<uint32_t>(result));
    }
    return 0;
}

}  // namespace

int TM917_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

// Returns 1 when n frames in a row pass the check, with n below 1 taken as 1. It reads the port
// directly, so it has to run while Reader is not reading.
int TM917_Listen(DeviceContext* dev, int n) {
    if (!dev) return 0;
    COM_DrainPort(&dev->link);
    COM_Purge(&dev->link);
    const size_t frames = n > 0 ? static_cast<size_t>(n) : 1;
    // One frame more than asked for, because listening may begin in the middle of one: the first
    // start byte then still has n whole frames behind it.
    std::vector<uint8_t> bytes((n > 0 ? frames + 1 : 2) * TM917_FRAME);
    DWORD got = 0;
    if (COM_PortReadExact(reinterpret_cast<HANDLE>(dev->link.handle), bytes.data(), static_cast<DWORD>(bytes.size()),
                          &got) != 0)
        return 0;
    const void* stx = std::memchr(bytes.data(), TM917_STX, bytes.size());
    if (!stx) return 0;
    size_t at = static_cast<size_t>(static_cast<const uint8_t*>(stx) - bytes.data());
    for (size_t i = 0; i < frames; ++i, at += TM917_FRAME)
        if (at + TM917_FRAME > bytes.size() || !TM917_CheckFrame(bytes.data() + at, bytes.size() - at)) return 0;
    return 1;
}

// The frames carry no identity, so hearing one valid frame is the whole proof and the names are
// fixed text. Returns 1 when heard and 0 when not, after clearing the identity.
int TM917_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!TM917_Listen(dev, 1)) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    const char* const fields[4] = {"TM917", "n/a", "n/a", "n/a"};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    return 1;
}

int TM917_Init(DeviceContext* dev, DeviceProgress* progress) {
    return LAB_StreamInit(dev, progress, TM917_Identify, -1, 33, [](DeviceContext* d) {
        return DRV_StreamStart(d, &StateOf(d)->reader, Reader, kShown);
    });
}

int TM917_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    // The reader's address is worked out before the call, so a null dev has to be caught here.
    return LAB_StreamDeinit(dev, progress, dev ? &StateOf(dev)->reader : nullptr, kShown);
}

// Does no port traffic: it returns the status Reader last stored for the record. The index is in
// the low 16 bits, and the internal records answer 1.
int TM917_Read(DeviceContext* dev, int index) {
    const int i = index & 0xFFFF;
    if (!DRV_HasParams(dev) || (i != TEMPERATURE && i != FREQUENCY)) return 1;
    return static_cast<int>(DRV_PeekStatus(&dev->params[i]));
}

int TM917_GetSignal(DeviceContext* dev, int, uint32_t, double* value, double* time, DataQueue** fifo) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    return DRV_HandOutSignal(&dev->params[TEMPERATURE], value, time, fifo);
}

int TM917_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_THERMOMETER, 0x000000FF, 100, 500, 500);
    dev->selfTimed = 1;
    // The operations are filled in only after the records exist; on failure the function leaves
    // before setting any of them.
    if (DRV_BuildParams(dev, kParams, PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = TM917_Info;
    ops.OpIdentify = TM917_Identify;
    ops.OpValidate = AlwaysValid;
    ops.OpInit = TM917_Init;
    ops.OpDeinit = TM917_Deinit;
    ops.OpAction = NoAction;
    ops.OpRead = TM917_Read;
    ops.OpWrite = NoWrite;
    ops.OpGetSignal = TM917_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpPanel = TM917_PanelProc;
#endif
    return 0;
}
