// The DT8852 sound level meter. The meter talks without being asked, one
// burst of short messages a tenth of a second; the driver only listens, and
// sends a key byte (the meter's own button) when a setting must change. The
// bursts come in uneven lumps over USB, so the levels' time stamps are
// smoothed by predicting each from the ones before it.
#include "drivers/meters/dt8852.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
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
#include "foundation/str_util.h"
#include "platform/core/winerror.h"

namespace {

// Listens to a meter that sends unasked and turns its byte stream into levels and settings. The
// thread Reader gathers the waiting bytes, DT8852_Scan picks the messages out, and
// DT8852_TimeLevels dates the levels, which go on as a data block, while mode, filter and range go
// into their records. The other operations mostly look at those records instead of the port. A
// setting is changed by pressing a key through the reader and watching the record until the stream
// confirms it, so the setters depend on a running reader. DT8852_Init identifies the meter and
// starts the thread; DT8852_Deinit ends it.
enum Param { LEVEL = 0, MODE, FILTER, RANGE, STATUS, T_EVENT = 6, T_THREAD, PARAM_COUNT };

const wchar_t kDescription[] =
    L"Sound level meter with serial communication through USB.\r\n\r\nNotes: Enable transmition by pressing SETUP "
    L"button and hiding clock symbol on the display. Configure demanded speed and mode by adequate buttons "
    L"FAST/SLOW and A/C respectively.\r\nDon't use HOLD button.";
constexpr DeviceInfo kInfo = {.id = L"DT8852", .version = L"1.3", .title = L"USB sound level meter",
                              .description = kDescription, .maker = L"CEM", .typeMask = DEVT_CONVERTER};
constexpr DRV_Link kLink = {.timeout = 2000, .logStyle = COMLOG_TEXT, .serial = {.inQueue = 2000}};

// Rows follow enum Param, and the empty row fills index 5, which the enum skips on its way to
// T_EVENT = 6. The list texts stand in the order of the numbers the scan produces, so mode 0 is
// dBA and range 2 is 50--100. The range texts are separate literals because \0 followed directly
// by 30 would be read as the one octal escape \030.
const DRV_ParamRow kParams[PARAM_COUNT] = {
    {.name = L"Sound level", .quantity = L"sound level", .unit = L"dB",
     .flags = DPF_FIFO | DPF_SIGNAL | DRV_PF_SPARE200 | DPF_MAKEDECIMALS(1), .type = DVT_DOUBLE, .style = 1},
    {.name = L"Mode", .flags = DPF_RECORDED | DRV_PF_SPARE4, .type = DVT_UINT, .guit = DPK_LIST,
     .texts = L"dBA\0dBC\0"},
    {.name = L"Filter", .flags = DPF_RECORDED | DRV_PF_SPARE4, .type = DVT_UINT, .guit = DPK_LIST,
     .texts = L"Fast\0Slow\0"},
    {.name = L"Range", .quantity = L"sound level", .unit = L"dB", .flags = DPF_ADJUSTABLE, .type = DVT_UINT,
     .guit = DPK_LIST, .texts = L"30--130 auto\0" L"30--80\0" L"50--100\0" L"80--130\0"},
    {.name = L"Status", .flags = DPF_RECORDED | DRV_PF_SPARE4, .type = DVT_UINT, .guit = DPK_READOUT},
    {},
    {.name = L"t_event", .flags = DPF_INTERNAL, .type = DVT_HEX},
    {.name = L"t_thread", .flags = DPF_INTERNAL, .type = DVT_HEX},
};
constexpr DRV_StreamRecords kShown = {T_EVENT, T_THREAD};

constexpr size_t kBufferSize = 2000;
constexpr double kSilenceMs = 15000;
constexpr double kPassMs = 80;
constexpr double kKeyPauseMs = 200;
constexpr double kKeyGiveUpMs = 5000;
constexpr uint32_t kIdentifyBytes = 42;
constexpr uint32_t kRingSize = 10;
constexpr uint8_t kKeyMode = 0x99, kKeyFilter = 0x77, kKeyRange = 0x88;

// Shared between the reader's thread and the thread that presses a key, so key and keyResult are
// accessed through atomic_ref once the reader runs.
struct State {
    DRV_Stream reader;
    // A key the reader sends between two reads (0x100 | the key; 0 none),
    // and what the send gave.
    int32_t key;
    int32_t keyResult;
};
State* StateOf(DeviceContext* dev) { return DEV_DriverState<State>(dev); }

// While the reader runs the link's buffers are its, so a key goes out from
// the reader's own thread; the press counts from when it went out.
int PressKey(DeviceContext* dev, uint8_t key) {
    State* st = StateOf(dev);
    if (!st || !DRV_StreamRunning(&st->reader)) return COM_SendByte(&dev->link, key);
    std::atomic_ref<int32_t> pending(st->key);
    // Bit 0x100 marks the slot as taken whatever the key byte is: the mode key 0x99 is stored as
    // 0x199, and the reader sends its low byte.
    pending.store(0x100 | key);
    const double until = CLK_NowMs() + 2000;
    while (pending.load() != 0) {
        // The wait ends when the reader stops or after 2 s, and the request is then withdrawn so
        // that it does not go out in a later pass.
        if (!DRV_StreamRunning(&st->reader) || CLK_NowMs() > until) {
            pending.store(0);
            return ERROR_TIMEOUT;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::atomic_ref<int32_t>(st->keyResult).load();
}

// The reader's side: a key waiting is sent before the pass reads.
void SendPendingKey(DeviceContext* dev) {
    State* st = StateOf(dev);
    if (!st) return;
    std::atomic_ref<int32_t> pending(st->key);
    const int32_t k = pending.load();
    if (!k) return;
    // The result is stored before the slot is cleared. PressKey takes the cleared slot as its sign
    // to read keyResult, so the other order could give it the result of an earlier key.
    std::atomic_ref<int32_t>(st->keyResult).store(COM_SendByte(&dev->link, static_cast<uint8_t>(k & 0xFF)));
    pending.store(0);
}

// How long each message type is (0: not a message: the scan goes on after
// the marker).
size_t MessageLength(uint8_t type) {
    // Lengths count the marker and the type byte. A level has 6: marker, 0x0D, two BCD bytes and
    // the closing pair.
    switch (type) {
    case 0x0D: return 6;
    case 0x06: return 5;
    case 0x1B: case 0x1C: return 3;
    case 0x02: case 0x03: case 0x40: case 0x30: case 0x4B: case 0x4C:
    case 0x04: case 0x05: case 0x07: case 0x08: case 0x0A: case 0x0B: case 0x0C: case 0x0E: case 0x11: case 0x1A:
        return 2;
    default: return 0;
    }
}

// The result is the index into the Range texts. The -1 for other types lets the scan use this as
// its test for a range message too.
int32_t RangeOf(uint8_t type) {
    switch (type) {
    case 0x40: return 0;
    case 0x30: return 1;
    case 0x4B: return 2;
    case 0x4C: return 3;
    default: return -1;
    }
}

DWORD Reader(LPVOID argument);

int NoAction(DeviceContext*, int) { return 0; }

}  // namespace

// Two decimal digits per byte, high digit first: 06 54 gives 6, then 6 * 100 + 54 = 654. A nibble
// above 9 gives 0 and leaves out unchanged. Up to four bytes fit in the 32-bit result.
int DT8852_DecodeBcd(const uint8_t* bytes, size_t n, uint32_t* out) {
    if (!bytes || !out) return 0;
    uint32_t value = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t high = bytes[i] >> 4, low = bytes[i] & 0x0F;
        if (high > 9 || low > 9) return 0;
        value = value * 100 + high * 10 + low;
    }
    *out = value;
    return 1;
}

// Returns how many bytes are done with; the caller keeps the rest and puts new bytes behind them.
// In A5 0D 06 54 A5 0C A5 1B the level 654 is taken and 6 returned, because the mode message still
// lacks its third byte. A setting not seen stays -1, and of several the last one counts.
size_t DT8852_Scan(const uint8_t* bytes, size_t n, Dt8852Pass* pass) {
    pass->count = 0;
    pass->mode = pass->filter = pass->range = -1;
    size_t at = 0;
    while (at < n) {
        const void* marker = std::memchr(bytes + at, DT8852_MARKER, n - at);
        if (!marker) return n;
        at = static_cast<size_t>(static_cast<const uint8_t*>(marker) - bytes);
        const size_t left = n - at;
        if (left < 2) return at;
        const uint8_t type = bytes[at + 1];
        const size_t length = MessageLength(type);
        if (length == 0) {
            // Only the marker is skipped, since the byte after it may itself be the marker of a
            // real message.
            ++at;
            continue;
        }
        if (left < length) return at;  // completed by the next bytes
        if (type == 0x0D) {
            // A level counts only with its closing A5 0C; without it the
            // marker was no message and the bytes after it are scanned again.
            if (bytes[at + 4] != DT8852_MARKER || bytes[at + 5] != 0x0C) {
                ++at;
                continue;
            }
            // With the pass full, the scan stops in front of this level, so it stays in the buffer
            // for the next pass.
            if (pass->count == DT8852_MAX_LEVELS) return at;
            uint32_t tenths = 0;
            // A level with a bad digit is dropped, but its whole length is still passed over
            // below.
            if (DT8852_DecodeBcd(bytes + at + 2, 2, &tenths)) pass->levels[pass->count++] = tenths;
        } else if (type == 0x1B || type == 0x1C) {
            pass->mode = type - 0x1B;
        } else if (type == 0x02 || type == 0x03) {
            pass->filter = type - 0x02;
        } else if (RangeOf(type) >= 0) {
            pass->range = RangeOf(type);
        }
        at += length;
    }
    return n;
}

// Spreads n levels evenly over the time since the previous pass: with previous 1000, t 1080 and n
// 2 the raw times are 1040 and 1080. With n 0 nothing is written.
void DT8852_TimeLevels(RingBuffer* ring, double previous, double t, size_t n, double* times) {
    for (size_t k = 1; k <= n; ++k) {
        const double raw = previous + static_cast<double>(k) * (t - previous) / static_cast<double>(n);
        // The time is predicted from the ring before this raw time joins it. The ring takes raw
        // times, not predicted ones, and has to live across passes for the smoothing to work.
        times[k - 1] = RBUF_Extrapolate(ring, raw);
        RBUF_Push(ring, raw);
    }
}

namespace {

DWORD Reader(LPVOID argument) {
    auto* dev = static_cast<DeviceContext*>(argument);
    if (!DRV_HasParams(dev) || dev->signalCount < 1 || DRV_StopAsked()) return 0;
    std::vector<uint8_t> buffer(kBufferSize);
    auto pass = std::make_unique<Dt8852Pass>();
    double ringItems[kRingSize];
    RingBuffer ring;
    RBUF_Init(&ring, ringItems, kRingSize, 100);
    ParamRecord* p = dev->params;
    size_t kept = 0;
    double previous = CLK_NowMs();
    // Time stamps are on the program clock; the silence rule on the rule clock.
    double lastData = DRV_NowMs();
    int result = 0;
    while (!DRV_StopAsked()) {
        SendPendingKey(dev);
        const double t = CLK_NowMs();
        DWORD waiting = 0;
        if ((result = LAB_PassWaiting(dev, &waiting, &lastData, kSilenceMs)) != 0) break;
        DRV_PutStatus(&p[LEVEL], waiting ? 0 : DRV_UNEXPECTED);
        for (int i = LEVEL; i <= RANGE; ++i) DRV_PutTime(&p[i], t);
        // Takes no more than the buffer has room for behind the kept bytes; the remainder waits in
        // the port for a later pass.
        const size_t want = std::min<size_t>(waiting, kBufferSize - kept);
        // A message needs at least marker and type, so a single byte is not worth a scan. Kept
        // bytes are scanned again even when nothing new waits, which is how levels left over from
        // a full pass get out.
        if (kept + want >= 2) {
            if (want) {
                DWORD got = 0;
                if ((result = COM_ReadRaw(&dev->link, buffer.data() + kept, static_cast<DWORD>(want), &got)) != 0)
                    break;
                COM_LogLine(&dev->link, 0, nullptr, 0, buffer.data() + kept, got, "r", -1);
                kept += got;
            }
            const size_t from = DT8852_Scan(buffer.data(), kept, pass.get());
            if (pass->mode >= 0) DRV_PutWord(&p[MODE], static_cast<uint32_t>(pass->mode));
            if (pass->filter >= 0) DRV_PutWord(&p[FILTER], static_cast<uint32_t>(pass->filter));
            if (pass->range >= 0) DRV_PutWord(&p[RANGE], static_cast<uint32_t>(pass->range));
            // With the signal disabled the bytes are still read and scanned, so the settings stay
            // current and the stream does not pile up; only the levels are dropped.
            const bool measured = dev->signals && !dev->signals[0].disabled;
            DataBlock block{};
            const uint32_t n = static_cast<uint32_t>(pass->count);
            if (measured && n && DEV_NewDataBlock(n, &block) == 0) {
                DT8852_TimeLevels(&ring, previous, t, n, block.times);
                // Levels arrive in tenths: 654 becomes 65.4 dB.
                for (uint32_t k = 0; k < n; ++k) block.values[k] = pass->levels[k] * 0.1;
                // The record shows the newest level of the pass, taken from the block before the
                // block is handed over.
                DRV_PutReading(&p[LEVEL], block.values[n - 1], t);
                LAB_HandOver(dev, &p[LEVEL], &block);
            }
            // The unfinished rest moves to the front, where the next read continues it. The two
            // ranges may overlap, hence memmove.
            std::memmove(buffer.data(), buffer.data() + from, kept - from);
            kept -= from;
        }
        // Set in passes without levels as well, so the next levels are spread over one pass and
        // not over the whole gap.
        previous = t;
        if (DRV_WaitStop(kPassMs)) break;
    }
    // Only a failed pass or read leaves a result here; a requested stop ends the loop with 0 and
    // the records keep their last state.
    if (result) {
        const int records[] = {LEVEL, MODE, FILTER, RANGE, STATUS};
        DRV_StreamFailed(dev, records, 5, static_cast<uint32_t>(result));
    }
    return 0;
}

// Presses the meter's key until the stream shows the wanted setting; a
// meter that does not follow within 5 s is left as it is.
int SetByKey(DeviceContext* dev, int record, uint8_t key, uint32_t wanted) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    const double start = DRV_NowMs();
    // The record is checked before the first press, so a setting already in place sends no key.
    // The pause after each press gives the stream time to show the new setting; pressing sooner
    // could step past the wanted one. Giving up returns 0 too, so 0 alone does not prove the
    // change.
    while (DRV_PeekWord(&dev->params[record]) != wanted) {
        if (DRV_NowMs() - start > DRV_Ms(kKeyGiveUpMs)) return 0;
        if (PressKey(dev, key) != 0) return DRV_UNEXPECTED;
        DRV_Sleep(DRV_Ms(kKeyPauseMs));
    }
    return 0;
}

}  // namespace

int DT8852_SetMode(DeviceContext* dev, uint32_t wanted) { return SetByKey(dev, MODE, kKeyMode, wanted); }
int DT8852_SetFilter(DeviceContext* dev, uint32_t wanted) { return SetByKey(dev, FILTER, kKeyFilter, wanted); }
int DT8852_SetRange(DeviceContext* dev, uint32_t wanted) { return SetByKey(dev, RANGE, kKeyRange, wanted); }

int DT8852_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

int DT8852_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    static const uint8_t kLevelStart[] = {DT8852_MARKER, 0x0D};
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Old bytes are drained so that the test sees what the meter sends now. The meter is not
        // asked anything: finding the start of a level among the bytes read is the proof. This
        // uses the link's receive buffer, so it belongs before the reader's start.
        COM_DrainPort(&dev->link);
        DWORD got = 0;
        if (COM_ReadFixed(&dev->link, kIdentifyBytes, &got) != 0) break;
        // The search goes by the count received, as the data is binary and may hold zero bytes.
        if (UTL_FindBytes(dev->link.rxText, got, kLevelStart, sizeof kLevelStart)) {
            const char* const fields[4] = {"DT8852", "n/a", "n/a", "n/a"};
            DRV_SetIdentity(dev, fields, model, second, firmware, serial);
            return 1;
        }
    }
    DRV_ClearIdentity(dev);
    return 0;
}

int DT8852_Init(DeviceContext* dev, DeviceProgress* progress) {
    return LAB_StreamInit(dev, progress, DT8852_Identify, -1, 50, [](DeviceContext* d) {
        return DRV_StreamStart(d, &StateOf(d)->reader, Reader, kShown);
    });
}

int DT8852_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    // The test keeps StateOf from being called with a null device.
    return LAB_StreamDeinit(dev, progress, dev ? &StateOf(dev)->reader : nullptr, kShown);
}

int DT8852_Read(DeviceContext* dev, int index) {
    const int i = index & 0xFFFF;
    if (!DRV_HasParams(dev) || i < LEVEL || i > RANGE) return 1;
    // No port access: the answer is the status last put into the record, for the level and the
    // three settings only.
    return static_cast<int>(DRV_PeekStatus(&dev->params[i]));
}

int DT8852_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!DRV_HasParams(dev) || !value) return 1;
    // Each setter blocks its caller until the stream shows the value or the 5 s are over. The
    // level and the status cannot be written and give 1.
    switch (index & 0xFFFF) {
    case MODE: return DT8852_SetMode(dev, value->u);
    case FILTER: return DT8852_SetFilter(dev, value->u);
    case RANGE: return DT8852_SetRange(dev, value->u);
    default: return 1;
    }
}

int DT8852_GetSignal(DeviceContext* dev, int, uint32_t, double* value, double* time, DataQueue** fifo) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    // Nothing is measured on request; value, time and queue come from the level record that the
    // reader fills.
    return DRV_HandOutSignal(&dev->params[LEVEL], value, time, fifo);
}

int DT8852_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    // The kind the station files it under differs from the information record's.
    DRV_SetDevice(dev, DEVT_MULTIMETER, 0x000000FF, 20, 100, 500);
    dev->selfTimed = 1;
    if (DRV_BuildParams(dev, kParams, PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = DT8852_Info;
    ops.OpIdentify = DT8852_Identify;
    ops.OpInit = DT8852_Init;
    ops.OpDeinit = DT8852_Deinit;
    ops.OpAction = NoAction;
    ops.OpRead = DT8852_Read;
    ops.OpWrite = DT8852_Write;
    ops.OpGetSignal = DT8852_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpPanel = DT8852_PanelProc;
#endif
    return 0;
}
