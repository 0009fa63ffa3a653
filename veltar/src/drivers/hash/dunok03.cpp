// DUNOK03, an internal test device: from power-on it sends 10-character
// frames "#", its millisecond counter (2 hex digits), a raw sample (6 hex
// digits) and CR. The reader thread scales the samples and times them by
// the device's own counter, so the spacing within a burst is the device's;
// only the anchor of each block follows the program clock, and that only
// when the two have drifted 100 ms apart. The one action sends a raw byte.
#include "drivers/hash/dunok.h"

#include <atomic>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "devices/com_enum.h"
#include "devices/comm_log.h"
#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/signals.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_frame_scan.h"
#include "drivers/common/drv_number.h"
#include "drivers/common/drv_stream.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/hash/ui/stream_panel.h"
#include "foundation/clock.h"
#include "foundation/str_util.h"
#include "platform/core/winerror.h"
#if VELTAR_DRIVER_PAGES
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "foundation/translate.h"
#endif

namespace {

// Deinit hands this to DRV_StreamStop as the time in milliseconds the reader thread gets to end.
constexpr uint32_t kJoinMs = 5000;
// The reader's pace between cycles (a rule).
constexpr double kCycleMs = 80;
// Forty bytes hold three whole frames wherever the reading begins: the first "#" lies at offset 9
// at the latest, and 9 + 3 * 10 = 39.
constexpr int kIdentifyBytes = 40;
constexpr int kIdentifyFrames = 3;
// A rebuilt time this far from the program clock is replaced by it.
constexpr double kDriftMs = 100;
// Two hexadecimal digits count 0 to 255, so a step from 250 to 3 is 3 + 256 - 250 = 9 ms.
constexpr uint32_t kCounterWrap = 256;
constexpr uint8_t kCr = 13;
// The panels' emphasis style of a record (devices/ui), which this layer does
// not see.
constexpr uint32_t kEmphasis = 0x1;
// The unit text as the page edits it: ten characters of the stored form.
constexpr uint32_t kUnitBytes = 10 * sizeof(wchar_t);

constexpr DeviceInfo kInfo = {.id = L"DUNOK03",
                              .version = L"2.4",
                              .title = L"Not specified",
                              .description = L"",
                              .maker = DOL_MAKER,
                              .category = L"TAVO_INTERNAL"};
constexpr DRV_Link kLink = {.timeout = 2000, .terminator = 13, .serial = {.baud = 57600, .inQueue = 30000}};

// The rows stand in the order of the DUNOK03_ indexes, by which the rest of the code addresses
// dev->params; a row moved here without its index would make the reader write into another record.
const DRV_ParamRow kParams[DUNOK03_PARAM_COUNT] = {
    {.name = L"Multiplier", .flags = DPF_ADJUSTABLE | DPF_MAKEDECIMALS(4), .type = DVT_DOUBLE, .value = 1.0},
    {.name = L"Offset", .flags = DPF_ADJUSTABLE | DPF_MAKEDECIMALS(4), .type = DVT_DOUBLE, .value = 0.0},
    {.name = L"Unit", .flags = DPF_ADJUSTABLE, .type = DVT_TEXT, .texts = L"mV", .textBytes = kUnitBytes},
    {.name = L"Signal", .quantity = L"signal", .unit = L"", .flags = DPF_FIFO | DPF_SIGNAL | DPF_MAKEDECIMALS(4),
     .type = DVT_DOUBLE, .style = kEmphasis},
    {.name = L"Frequency", .quantity = L"frequency", .unit = L"S/s", .flags = DPF_RECORDED, .type = DVT_DOUBLE},
    {.name = L"Command byte (hex)", .flags = DPF_ADJUSTABLE | DPF_HASMAX, .type = DVT_UINT, .guit = DPK_HEX,
     .max = 255},
    {.name = L"t_event", .flags = DPF_INTERNAL, .type = DVT_HEX},
    {.name = L"t_thread", .flags = DPF_INTERNAL, .type = DVT_HEX},
};
const wchar_t* const kActions[] = {L"Make command"};

const uint8_t kStart[1] = {'#'};

struct State {
    DRV_Stream reader;
    // A command byte the panel asked for while the reader runs: 0x100 | byte.
    // The reader sends it, so the link stays one thread's while it streams.
    int32_t pendingByte;
};
// The panel's side and the reader both reach the field through this reference, so a plain zeroed
// int32_t can serve as a one-place mailbox between the threads.
std::atomic_ref<int32_t> PendingByte(State* s) { return std::atomic_ref<int32_t>(s->pendingByte); }
State* StateOf(DeviceContext* dev) { return DEV_DriverState<State>(dev); }
constexpr DRV_StreamRecords kShown = {DUNOK03_T_EVENT, DUNOK03_T_THREAD};

bool HasSignals(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->signalCount > 0; }

// Hexadecimal digits of either case, read as far as they go.
uint32_t Hex(const uint8_t* p, int digits) {
    uint32_t v = 0;
    for (int i = 0; i < digits; ++i) {
        const uint8_t c = p[i];
        uint32_t d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else break;
        // "7F" gives 7 * 16 + 15 = 127. A character that is no digit ends the loop before this
        // step, so "1G" gives 1.
        v = v * 16 + d;
    }
    return v;
}

// The counter's step from a to b, across its wrap.
uint32_t Ticks(uint32_t a, uint32_t b) { return b >= a ? b - a : b + kCounterWrap - a; }

// What Sink gathers during one scan. A null block means the points are counted and timed but not
// stored; count stays equal to counters.size(), so counters[i] belongs to values[i].
struct Frames {
    DataBlock* block;
    uint32_t count;
    uint32_t capacity;
    double multiplier, offset;
    std::vector<uint32_t> counters;
};

// DRV_ScanFrames calls this for a frame it has found by the rule of DUNOK03_CheckFrame. Returning
// early drops that frame alone; the scan goes on behind it. The capacity test comes first because
// the value is written by index into a block of fixed room.
void Sink(const uint8_t* frame, size_t, void* context) {
    auto* f = static_cast<Frames*>(context);
    if (f->count >= f->capacity) return;
    // A frame whose counter or sample is not hexadecimal digits to the last
    // one gives no point: its digits up to the damage are no reading.
    uint32_t digits = 0;
    // The range covers the eight characters between "#" and CR, counter and sample together, which
    // just fit 32 bits. The number itself is not used, only whether it could be read; a nonzero
    // return means it could not.
    if (DRV_ReadBareHex(reinterpret_cast<const char*>(frame) + 1,
                         reinterpret_cast<const char*>(frame) + DUNOK03_FRAME_BYTES - 1, &digits))
        return;
    // The sample is unsigned: "ABCDEF" is 11259375, and with multiplier 0.001 and offset 0 it
    // becomes 11259.375.
    if (f->block) f->block->values[f->count] = DUNOK03_FrameRaw(frame) * f->multiplier + f->offset;
    f->counters.push_back(DUNOK03_FrameCounter(frame));
    ++f->count;
}

// The thread DRV_StreamStart runs. A cycle sends a pending byte, reads what is waiting, turns
// whole frames into a block for the signal's queue, keeps the torn tail for the next cycle and
// updates the rate and the statuses. It ends on a stop, on a failed read or when the parameters
// are gone.
DWORD Reader(LPVOID argument) {
    auto* dev = static_cast<DeviceContext*>(argument);
    if (!HasSignals(dev) || DRV_StopAsked()) return 0;
    std::vector<uint8_t> buffer(DUNOK03_BUFFER);
    size_t carried = 0;
    COM_DrainPort(&dev->link);
    Dunok03Decoder decoder;
    double lastCycle = CLK_NowMs();
    int failure = 0;
    while (!DRV_StopAsked()) {
        // The table is looked up anew in each cycle and p is not kept across the wait, so a table
        // that has gone ends the thread instead of being written to.
        if (!DRV_HasParams(dev)) return 0;
        ParamRecord* p = dev->params;
        // One reading of the clock serves the whole cycle: the records' times, the anchor of the
        // block and the length of the cycle for the rate.
        const double now = CLK_NowMs();
        // The exchange takes the request and empties the place in one step, so a byte asked for at
        // that moment is neither lost nor sent twice. Of two requests within one cycle the later
        // one replaces the earlier.
        if (const int32_t asked = PendingByte(StateOf(dev)).exchange(0))
            COM_SendByte(&dev->link, static_cast<BYTE>(asked & 0xFF));
        DWORD waiting = 0;
        int result = COM_GetPending(&dev->link, &waiting);
        DRV_PutTime(&p[DUNOK03_SIGNAL], now);
        DRV_PutTime(&p[DUNOK03_FREQUENCY], now);
        uint32_t points = 0;
        if (result == 0) {
            size_t total = carried + waiting;
            DWORD want = waiting;
            // The buffer takes no more than its size; what does not fit stays in the port for the
            // next cycle.
            if (total > DUNOK03_BUFFER) {
                want = static_cast<DWORD>(DUNOK03_BUFFER - carried);
                total = DUNOK03_BUFFER;
            }
            size_t held = carried;
            // With less than one frame in sight nothing is read: the bytes stay in the port, held
            // is still the carried tail, and the cycle ends without points.
            if (total >= DUNOK03_FRAME_BYTES) {
                DWORD got = 0;
                // The code is kept in failure before the loop is left, because the marking after
                // the loop depends on it; a stop leaves it 0.
                if (want > 0 && (failure = COM_ReadRaw(&dev->link, buffer.data() + carried, want, &got)) != 0) break;
                held = got ? carried + got : 0;
            }
            // Frames do not overlap, so this is the most points the bytes can give: 47 bytes hold
            // at most 4.
            const uint32_t room = static_cast<uint32_t>(held / DUNOK03_FRAME_BYTES);
            DataBlock block{};
            // Without memory for the block the bytes are dropped and the stream goes on; the cycle
            // counts as one without points.
            if (room && DEV_NewDataBlock(room, &block) != 0) {
                held = 0;
            } else if (room) {
                size_t keepFrom = held;
                points = DUNOK03_TakeFrames(buffer.data(), held, decoder, p[DUNOK03_MULTIPLIER].val.d,
                                            p[DUNOK03_OFFSET].val.d, now, &block, &keepFrom);
                if (points) {
                    DRV_PutReading(&p[DUNOK03_SIGNAL], block.values[points - 1], now);
                    block.count = points;
                    // A disabled signal still shows its latest value, but its block is freed
                    // instead of queued.
                    const bool measured = dev->signals && !dev->signals[0].disabled;
                    DataQueueUse use(&p[DUNOK03_SIGNAL]);
                    if (!measured || !use.queue() || DEV_PushDataBlock(use.queue(), &block) != 0) {
                        // The count was lowered to the points for the queue. Before freeing it
                        // goes back to the room the block was made with. After a push that returns
                        // 0 the block belongs to the queue and is not touched here again.
                        block.count = room;
                        DEV_FreeDataBlock(&block);
                    }
                } else {
                    DEV_FreeDataBlock(&block);
                }
                // keepFrom is where the unfinished frame begins. Of 47 bytes with four frames
                // taken, 7 remain and move to the front, where the next read continues them;
                // source and target may overlap, hence memmove.
                held -= keepFrom;
                if (held && keepFrom) std::memmove(buffer.data(), buffer.data() + keepFrom, held);
            }
            carried = held;
            result = points ? 0 : DRV_UNEXPECTED;
        }
        // The rate judges the stream only once a whole ring of cycles is behind.
        const bool settled = decoder.cycles >= DUNOK03_RING;
        // The cycle is measured from start to start, pause included, so points that arrived during
        // the pause are divided by the time they took. This call must come once per cycle, also
        // without points, or the rate would not fall to zero.
        const double rate = DUNOK03_CloseCycle(decoder, points, now - lastCycle);
        DRV_PutReading(&p[DUNOK03_FREQUENCY], rate, now);
        // A whole ring without a point makes the signal's status DRV_UNEXPECTED, even where
        // COM_GetPending had given another code.
        if (settled && !(rate > 0)) result = DRV_UNEXPECTED;
        DRV_PutStatus(&p[DUNOK03_SIGNAL], static_cast<uint32_t>(result));
        DRV_PutStatus(&p[DUNOK03_FREQUENCY], 0);
        if (DRV_WaitStop(kCycleMs)) break;
        lastCycle = now;
    }
    // A stop asked for is no failure of the device: only a lost port marks it.
    if (failure && DRV_HasParams(dev)) {
        const int records[] = {DUNOK03_SIGNAL, DUNOK03_FREQUENCY};
        DRV_StreamFailed(dev, records, 2, static_cast<uint32_t>(failure));
    }
    return 0;
}

}  // namespace

// ---- The frame stream --------------------------------------------------------------------------

long DUNOK03_CheckFrame(const uint8_t* bytes, size_t n, void*) {
    // The scanner's three answers: a length for a frame, DRV_FRAME_MORE for a beginning that may
    // still be completed, DRV_FRAME_BAD for bytes that cannot start one.
    if (n == 0 || bytes[0] != '#') return DRV_FRAME_BAD;
    if (n < DUNOK03_FRAME_BYTES) return DRV_FRAME_MORE;
    // Only the two ends are tested here. A frame with damaged digits between them is still
    // consumed as a whole, and Sink then refuses it.
    return bytes[DUNOK03_FRAME_BYTES - 1] == kCr ? DUNOK03_FRAME_BYTES : DRV_FRAME_BAD;
}

// In "#7F0003E8" and CR the counter is at offsets 1 and 2 (127) and the sample at 3 to 8 (1000).
uint32_t DUNOK03_FrameCounter(const uint8_t* frame) { return Hex(frame + 1, 2); }
uint32_t DUNOK03_FrameRaw(const uint8_t* frame) { return Hex(frame + 3, 6); }

// Returns the number of points and leaves their values and times in the block. On entry
// block->count is the room; it is not changed here, so the caller sets the real count. The decoder
// carries the last time and counter from call to call, so one decoder must serve one stream in
// order.
uint32_t DUNOK03_TakeFrames(const uint8_t* bytes, size_t n, Dunok03Decoder& d, double multiplier, double offset,
                            double now, DataBlock* block, size_t* keepFrom) {
    const DRV_FrameRule rule{kStart, 1, DUNOK03_CheckFrame, nullptr, 0};
    Frames f{block, 0, block ? block->count : UINT32_MAX, multiplier, offset, {}};
    const size_t from = DRV_ScanFrames(rule, bytes, n, Sink, &f);
    // Set even when no frame was found, so the caller can let go of bytes that cannot become one.
    if (keepFrom) *keepFrom = from;
    // Without points the decoder keeps its last time and counter, and the next block continues
    // from there.
    if (f.count == 0) return 0;
    // The last point continues the previous block's time by the device's
    // counter; the others lie before it by the counter's steps.
    const uint32_t last = f.counters.back();
    // From time 5000 and counter 250 a last counter of 3 gives 5009. The step is known only modulo
    // 256 ms, so a gap longer than that comes out short by at least 256, which is past the 100 ms
    // limit and puts the anchor back on now.
    double t = d.lastTime + Ticks(d.lastCounter, last);
    if (std::fabs(t - now) >= kDriftMs) t = now;
    d.lastTime = t;
    d.lastCounter = last;
    if (block) {
        // The times are filled from the end. Counters 254, 1, 4 with the last point at 5009 give
        // 5003, 5006, 5009.
        block->times[f.count - 1] = t;
        for (uint32_t i = f.count - 1; i > 0; --i)
            block->times[i - 1] = block->times[i] - Ticks(f.counters[i - 1], f.counters[i]);
    }
    return f.count;
}

// Returns the rate in points per second over the last DUNOK03_RING cycles. The arrays shift down
// by one and the newest cycle goes in last.
double DUNOK03_CloseCycle(Dunok03Decoder& d, uint32_t points, double cycleMs) {
    std::move(d.ringPoints + 1, d.ringPoints + DUNOK03_RING, d.ringPoints);
    std::move(d.ringMs + 1, d.ringMs + DUNOK03_RING, d.ringMs);
    d.ringPoints[DUNOK03_RING - 1] = points;
    d.ringMs[DUNOK03_RING - 1] = cycleMs;
    d.cycles = std::min(d.cycles + 1, DUNOK03_RING);
    // The sums are divided, not the rates averaged, so a long cycle weighs by its length: 20
    // points in 80 ms and 60 in 120 ms make 80 / 0.2 s = 400, where the mean of 250 and 500 would
    // be 375.
    double sumPoints = 0, sumMs = 0;
    for (int i = 0; i < DUNOK03_RING; ++i) {
        sumPoints += d.ringPoints[i];
        sumMs += d.ringMs[i];
    }
    return sumMs > 0 ? sumPoints / (sumMs / 1000.0) : 0.0;
}

// ---- Operations --------------------------------------------------------------------------------

int DUNOK03_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

// Nothing is sent: the device is recognised by its stream alone. The result is 1 for found and 0
// for not found, while a null device gives an error code, so a caller has to compare with 1. It
// reads the port itself and must not run beside the reader.
int DUNOK03_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    COM_DrainPort(&dev->link);
    COM_PurgeLinkPort(&dev->link);
    uint8_t bytes[kIdentifyBytes];
    DWORD got = 0;
    const int r = COM_PortReadExact(reinterpret_cast<HANDLE>(dev->link.handle), bytes, kIdentifyBytes, &got);
    COM_LogLine(&dev->link, r, nullptr, 0, bytes, got, "r", dev->link.logStyle);
    bool found = false;
    if (r == 0) {
        const auto* start = static_cast<const uint8_t*>(std::memchr(bytes, '#', got));
        // Without a "#" the position is set to the end, so the length test below fails. That same
        // test keeps the three frame checks inside the bytes received.
        const size_t at = start ? static_cast<size_t>(start - bytes) : got;
        found = at + kIdentifyFrames * DUNOK03_FRAME_BYTES <= got;
        for (int i = 0; found && i < kIdentifyFrames; ++i)
            found = DUNOK03_CheckFrame(bytes + at + i * DUNOK03_FRAME_BYTES, DUNOK03_FRAME_BYTES, nullptr) ==
                    DUNOK03_FRAME_BYTES;
    }
    if (!found) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    const char* const fields[4] = {"DUNOK03", "n/a", "n/a", "n/a"};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    return 1;
}

int DUNOK03_Validate(DeviceContext* dev, int) {
    if (!DRV_HasParams(dev)) return 1;
    const ParamRecord& unit = dev->params[DUNOK03_UNIT];
    ParamRecord& signal = dev->params[DUNOK03_SIGNAL];
    const auto* text = static_cast<const wchar_t*>(unit.val.blob.data);
    // The signal's unit holds seven characters; a longer text is cut.
    const size_t room = unit.val.blob.len / sizeof(wchar_t);
    // The stored text need not end in a NUL, so the search for its end is limited by the size of
    // the record's block.
    std::wstring taken = text && room ? std::wstring(text, wcsnlen(text, room)) : std::wstring();
    UTL_CopyTextW(signal.unit, sizeof signal.unit / sizeof signal.unit[0], taken.c_str());
    return 1;
}

// Identifying comes before the thread starts because both read the same port. Without a recognised
// stream no thread is started.
int DUNOK03_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    if (DUNOK03_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    return DRV_StreamStage(dev, progress, 33,
                           [](DeviceContext* d) { return DRV_StreamStart(d, &StateOf(d)->reader, Reader, kShown); });
}

int DUNOK03_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    const int r = DRV_StreamStop(dev, &StateOf(dev)->reader, kJoinMs, kShown);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return r;
}

// A wrong index or a device without actions gives 0 and sends nothing.
int DUNOK03_Action(DeviceContext* dev, int index) {
    if (!dev || index != 0 || !dev->actions || dev->actionCount < 1 || !DRV_HasParams(dev)) return 0;
    const auto byte = static_cast<BYTE>(dev->params[DUNOK03_COMMAND_BYTE].val.u & 0xFF);
    State* s = StateOf(dev);
    // While the reader runs the byte is only left for it, and 0 means accepted, not sent; the
    // reader looks for it once per cycle, about every 80 ms. With no reader the byte goes out here
    // and the caller gets the result of sending.
    if (DRV_StreamRunning(&s->reader)) {
        // The added 0x100 tells a request for byte 0 from an empty place: it is stored as 0x100,
        // not as 0.
        PendingByte(s).store(0x100 | byte);
        return 0;
    }
    return COM_SendByte(&dev->link, byte);
}

// The port is not touched: the answer is the status the reader last left in the record. Other
// indexes give 1.
int DUNOK03_Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev) || (index != DUNOK03_SIGNAL && index != DUNOK03_FREQUENCY)) return 1;
    return static_cast<int>(DRV_PeekStatus(&dev->params[index]));
}

int DUNOK03_Write(DeviceContext*, int, const ParamValue*) { return 1; }

int DUNOK03_GetSignal(DeviceContext* dev, int, uint32_t, double* value, double* time, DataQueue** fifo) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    return DRV_HandOutSignal(&dev->params[DUNOK03_SIGNAL], value, time, fifo);
}

// Sets up the link, the records and the action, then the operations. Either build failing ends it
// with ERROR_OUTOFMEMORY before the operations are filled in.
int DUNOK03_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    // Any rate of the list; the rest as given.
    dev->link.allowed[0] = 0xFFFFFFFFu;
    DRV_SetDevice(dev, 0, 0x0000FF, 100, 100, 500);
    if (DRV_BuildParams(dev, kParams, DUNOK03_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    if (DRV_BuildActions(dev, kActions, 1)) return ERROR_OUTOFMEMORY;
    dev->selfTimed = 1;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = DUNOK03_Info;
    ops.OpIdentify = DUNOK03_Identify;
    ops.OpValidate = DUNOK03_Validate;
    ops.OpAction = DUNOK03_Action;
    ops.OpInit = DUNOK03_Init;
    ops.OpDeinit = DUNOK03_Deinit;
    ops.OpRead = DUNOK03_Read;
    ops.OpWrite = DUNOK03_Write;
    ops.OpGetSignal = DUNOK03_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = DUNOK03_ParamPageProc;
    ops.OpPanel = DUNOK03_PanelProc;
#endif
    return 0;
}

// ---- Parameters page and on-line panel ----------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

constexpr int kFormatText = 1010;
// The position in this list is also the control's row on the page.
const int kEdited[3] = {DUNOK03_MULTIPLIER, DUNOK03_OFFSET, DUNOK03_UNIT};

}  // namespace

INT_PTR DUNOK03_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    // Static, so that messages after WM_INITDIALOG find the device again through the same slot.
    static DRV_PageSlot s_slot;
    DeviceContext* dev = DRV_PageDevice(s_slot, page, message, lParam);
    switch (message) {
        case WM_INITDIALOG: {
            if (!DRV_HasParams(dev)) return FALSE;
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Writable parameters"), 0, 0, 1, 3, 4000);
            for (int i = 0; i < 3; ++i) DUI_CreateParamControl(page, kEdited[i], dev, 0, nullptr, 0, i);
            HWND format = CreateWindowExW(
                0, L"STATIC",
                L"Protocol format: #<mstime_2hc><value_6hc><cr>, (hc=hex. character, e.g. #00ABCDEF\\r)",
                WS_CHILD | WS_VISIBLE | SS_LEFT, 18, 126, 488, 40, page,
                reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFormatText)), nullptr, nullptr);
            // A control made by CreateWindowExW starts with the system font, so it is given the
            // dialogs' stock font; a stock object needs no deleting.
            if (format)
                SendMessageW(format, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
            return FALSE;
        }
        case DUIM_READSETTINGS:
            if (DRV_HasParams(dev))
                for (int i : kEdited) DUI_ReadParamValue(page, i, dev);
            return TRUE;
        case DUIM_SETUPLEVEL:
            // The unit's control has the parameter's index as its dialog id; it can be edited only
            // when the message brings a nonzero level.
            EnableWindow(GetDlgItem(page, DUNOK03_UNIT), wParam != 0);
            return TRUE;
        case WM_DESTROY:
            if (DRV_HasParams(dev))
                for (int i : kEdited) DUI_ReleaseParamControl(page, i, dev);
            return FALSE;
        default: return FALSE;
    }
}

// WM_INITDIALOG brings the device in lParam, and it is stored with the window for later messages;
// those that come earlier find null there. WM_INITDIALOG itself and messages the byte panel does
// not take go on to DUI_PanelProc.
INT_PTR DUNOK03_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    static const HashBytePanel kLayout = {DUNOK03_COMMAND_BYTE, {DUNOK03_SIGNAL, DUNOK03_FREQUENCY}, {0, 3}, 4,
                                          DUNOK03_Action};
    auto* dev = reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
    if (message == WM_INITDIALOG) {
        dev = reinterpret_cast<DeviceContext*>(lParam);
        SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(dev));
        if (DRV_HasParams(dev)) HASH_CreateBytePanel(panel, dev, kLayout);
    } else if (DRV_HasParams(dev) && HASH_BytePanelMessage(panel, message, wParam, dev, kLayout)) {
        return TRUE;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

#endif
