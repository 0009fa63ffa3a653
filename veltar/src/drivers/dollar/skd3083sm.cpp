// The SKD3083.x-SM starter-and-marker box: it sends 8-byte frames without
// pause and takes no commands. A reader thread times the frames by the box's
// own millisecond counter, turns the start/stop and mark inputs into the
// station's external start, stop and mark, and queues the mark input as a
// signal scaled by "Multiplier".
#include "drivers/dollar/skd3083sm.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_timers.h"
#include "devices/signals.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_frame_scan.h"
#include "drivers/common/drv_number.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/dollar/ui/dollar_pages.h"
#if VELTAR_DRIVER_PAGES
#include <initializer_list>

#include "devices/ui/online_panel.h"
#include "drivers/common/ui/drv_page_slot.h"
#endif
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_stream.h"
#include "foundation/clock.h"
#include "foundation/numbers.h"
#include "foundation/translate.h"
#include "platform/core/winerror.h"

namespace {

// Each value is both the row number in kParams and the index of the record in dev->params, so the
// two lists must keep the same order. T_EVENT jumps to 11, which is why the table carries four
// empty rows for 7 to 10, and PARAM_COUNT comes out as 13.
enum Param {
    T_DUMMY = 0,
    MULTIPLIER,
    INPUTS,
    FREQUENCY,
    LAMP,
    STATUS,
    T_HREMOTE,
    T_EVENT = 11,
    T_THREAD,
    PARAM_COUNT
};
constexpr int kActionCount = 5;

constexpr size_t kFrame = 8;
// Sizes the scanner's storage and the read piece alike; 4000 bytes hold 500 frames of 8.
constexpr size_t kBufferSize = 4000;
constexpr double kSilenceMs = 15000;
// How far, in milliseconds, the time carried on by the counter may lie from the arrival time
// before SKD3083SM_TimeBatch gives it up and takes the arrival time.
constexpr double kAnchorMs = 100;
constexpr uint32_t kPassMs = 80;
constexpr uint32_t kJoinMs = 5000;
constexpr int kIdentifyFrames = 25;
constexpr uint32_t kCounterWrap = 256;
constexpr uint32_t kStartBit = 1;
constexpr uint32_t kMarkBit = 2;

constexpr DeviceInfo kInfo = {
    .id = L"SKD3083.x-SM", .version = L"2.3", .title = L"SKD3083.x Starter and Marker",
    .description = L"Device SKD3083.x SM is used to control analysis for SKD3083.x detectors.", .maker = DOL_MAKER,
    .typeMask = DEVT_STARTER};
// The box only talks, at its own rate and without pause.
constexpr DRV_Link kLink = {.timeout = 2000, .serial = {.baud = 38400, .inQueue = 4000}};

// Rows are matched to Param by position alone, so a row added or removed here has to be mirrored
// in the enum.
const DRV_ParamRow kParams[PARAM_COUNT] = {
    {.name = L"t_dummy", .flags = DPF_ADJUSTABLE, .type = DVT_BOOL},
    {.name = L"Multiplier", .flags = DPF_ADJUSTABLE, .type = DVT_DOUBLE, .value = 1000.0, .min = 1.0, .max = 10000.0},
    {.name = L"Inputs", .quantity = L"logic", .flags = DPF_FIFO | DPF_SIGNAL, .type = DVT_DOUBLE, .style = 1},
    {.name = L"Frequency", .quantity = L"frequency", .unit = L"S/s", .flags = DPF_RECORDED | DRV_PF_SPARE4,
     .type = DVT_DOUBLE},
    {.name = L"Lamp", .type = DVT_BOOL},
    {.name = L"Status", .flags = DPF_RECORDED | DRV_PF_SPARE4, .type = DVT_UINT, .guit = DPK_READOUT, .style = 1},
    {.name = L"t_hremote", .type = DVT_BOOL},
    {},
    {},
    {},
    {},
    {.name = L"t_event", .flags = DPF_INTERNAL, .type = DVT_HEX},
    {.name = L"t_thread", .flags = DPF_INTERNAL, .type = DVT_HEX},
};

// The driver's own state: its reader.
struct State {
    DRV_Stream reader;
};
State* StateOf(DeviceContext* dev) { return DEV_DriverState<State>(dev); }
// Start and stop of the reader are both given this pair, so they work on the same two records.
constexpr DRV_StreamRecords kShown = {T_EVENT, T_THREAD};

// Milliseconds from one counter value to the next, allowing for one wrap: from 250 to 4 is 4 + 256
// - 250 = 10. Equal values give 0, and a real gap of 256 ms or more comes out short by a multiple
// of 256, so the result is at most 255.
uint32_t CounterStep(uint32_t from, uint32_t to) { return to >= from ? to - from : to + kCounterWrap - from; }

DWORD Reader(LPVOID argument);

int NoAction(DeviceContext*, int) { return 0; }
// A write is answered with 1, whereas NoAction answers 0 after doing nothing.
int NoWrite(DeviceContext*, int, const ParamValue*) { return 1; }
int AlwaysValid(DeviceContext*, int) { return 1; }

}  // namespace

// Tests the length and the closing CR but not the start byte; the reader gives that to the
// scanner, and SKD3083SM_CheckFrames compares it itself.
long SKD3083SM_CheckFrame(const uint8_t* bytes, size_t n, void*) {
    if (n < kFrame) return DRV_FRAME_MORE;
    return bytes[7] == '\r' ? static_cast<long>(kFrame) : DRV_FRAME_BAD;
}

void SKD3083SM_TakeFrames(DRV_FrameScanner* scanner, std::vector<SmFrame>& out) {
    // The consume step sits in the loop's increment, so the continue statements below drop their
    // frame as well. Moving it into the body would leave a skipped frame at the front of the
    // buffer.
    for (size_t n; (n = DRV_ScanNext(scanner)) != 0; DRV_ScanConsume(scanner, n)) {
        const auto* f = reinterpret_cast<const char*>(scanner->buf);
        if (f[1] != 'G') continue;
        // A frame whose counter, state digit or input byte is garbled is
        // skipped whole, as a frame of another type is.
        uint32_t counter = 0, input = 0;
        // A nonzero return from DRV_ReadBareHex means the two digits could not be read. The state
        // is a single decimal digit, so 8 and 9 pass here although the panel has no text for them.
        if (DRV_ReadBareHex(f + 2, f + 4, &counter) || f[4] < '0' || f[4] > '9' ||
            DRV_ReadBareHex(f + 5, f + 7, &input))
            continue;
        SmFrame frame;
        frame.counter = counter;
        frame.state = static_cast<uint32_t>(f[4] - '0');
        // Bits 3 and 4 of the input byte become bits 0 and 1, the ones kStartBit and kMarkBit
        // test. Hex 08 gives 1 (start), 10 gives 2 (mark) and 18 gives 3 (both).
        frame.word = input >> 3;
        out.push_back(frame);
    }
}

void SKD3083SM_TimeBatch(SmTiming& timing, const std::vector<SmFrame>& frames, double t, double multiplier,
                         DataBlock* block, std::vector<SmEvent>& events, double* frequency) {
    const size_t n = frames.size();
    if (n == 0) return;
    // With lastTime 5000, lastCounter 250 and a last frame at 4, the expected time is 5010. An
    // arrival at 5060 is within the limit and 5010 is kept; one at 5110 is exactly 100 away and
    // replaces it. Following the counter keeps the jitter of the reading thread out of the times,
    // and the limit catches gaps that the counter cannot show because it wrapped.
    const double expected = timing.lastTime + CounterStep(timing.lastCounter, frames[n - 1].counter);
    const double last = timing.anchored && t - expected > -kAnchorMs && t - expected < kAnchorMs ? expected : t;
    std::vector<double> times(n);
    times[n - 1] = last;
    // Works backwards from the last frame, the one whose time is settled. Counters 250, 254, 4
    // ending at 5010 give 5004 for the middle frame and 5000 for the first.
    for (size_t i = n - 1; i > 0; --i) times[i - 1] = times[i] - CounterStep(frames[i - 1].counter, frames[i].counter);

    // Starting from the previous batch's word lets an edge that falls between two batches be seen.
    // Before the first batch the word is 0, so an input that is already on then counts as a rise.
    uint32_t previous = timing.lastWord;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t word = frames[i].word;
        if (word != previous) {
            const bool startRose = (word & kStartBit) && !(previous & kStartBit);
            const bool startFell = !(word & kStartBit) && (previous & kStartBit);
            const bool markRose = (word & kMarkBit) && !(previous & kMarkBit);
            // When both inputs change in one frame the order of events matters: a mark follows the
            // start and precedes the stop, so it falls inside the run. A falling mark input raises
            // no event.
            if (startRose) {
                events.push_back({SME_START, times[i]});
                if (markRose) events.push_back({SME_MARK, times[i]});
            } else if (startFell) {
                if (markRose) events.push_back({SME_MARK, times[i]});
                events.push_back({SME_STOP, times[i]});
            } else if (markRose) {
                events.push_back({SME_MARK, times[i]});
            }
        }
        previous = word;
        // The block is optional, and its count bounds the writes should it be smaller than the
        // batch.
        if (block && i < block->count) {
            block->times[i] = times[i];
            block->values[i] = (word & kMarkBit) ? multiplier : 0.0;
        }
    }
    timing.lastWord = previous;

    // The first batch has no earlier frame to measure a rate against, and
    // a batch timed at the previous one's instant gives none either.
    const double span = last - timing.lastTime;
    if (timing.anchored && span > 0) {
        // The newest rate goes in at index 9 and the oldest drops off the front. Until ten are
        // held, the valid ones lie at the end: with rateCount 3, the sum runs over indexes 7 to 9.
        // Eight frames over 80 ms enter as 100 a second.
        std::move(timing.rates + 1, timing.rates + 10, timing.rates);
        timing.rates[9] = static_cast<double>(n) * 1000.0 / span;
        timing.rateCount = std::min(timing.rateCount + 1, 10);
        double sum = 0;
        for (int i = 10 - timing.rateCount; i < 10; ++i) sum += timing.rates[i];
        if (frequency) *frequency = sum / timing.rateCount;
    }
    // These move on even when no rate came out. The settled time is stored rather than the arrival
    // time, so the next batch continues from the same counter line.
    timing.lastCounter = frames[n - 1].counter;
    timing.lastTime = last;
    timing.anchored = true;
}

namespace {

// Thread body, given the device as its argument. Each pass asks how much is waiting, reads and
// times it, publishes the results and sleeps; the loop ends on a stop request, on silence, on a
// failed read or when the parameters are gone.
DWORD Reader(LPVOID argument) {
    auto* dev = static_cast<DeviceContext*>(argument);
    if (!DRV_HasParams(dev) || dev->signalCount < 1 || DRV_StopAsked()) return 0;
    std::vector<uint8_t> buffer(kBufferSize);
    std::vector<uint8_t> piece(kBufferSize);
    static const uint8_t kStart[] = {SKD3083SM_FRAME_START};
    DRV_FrameScanner scanner;
    // The scanner works in buffer's storage through a raw pointer, so the vector must not be
    // resized while the scanner is in use.
    DRV_ScanInit(&scanner, buffer.data(), kBufferSize, kStart, 1, SKD3083SM_CheckFrame, nullptr);
    std::vector<SmFrame> frames;
    std::vector<SmEvent> events;
    SmTiming timing;
    COM_DrainPort(&dev->link);
    // Arrival times stamp the data (program clock); the silence rule runs on
    // the rule clock.
    double lastArrival = DRV_NowMs();
    int result = 0;
    while (!DRV_StopAsked()) {
        const double t = CLK_NowMs();
        const double ruleNow = DRV_NowMs();
        DWORD waiting = 0;
        const int pending = COM_GetPending(&dev->link, &waiting);
        if (pending == 0 && waiting > 0) {
            // Waiting bytes of whatever content restart the silence time. A failing port query
            // does not, so a port that keeps failing also ends in ERROR_TIMEOUT.
            lastArrival = ruleNow;
        } else if (ruleNow - lastArrival > DRV_Ms(kSilenceMs)) {
            result = ERROR_TIMEOUT;
            break;
        }
        ParamRecord* p = dev->params;
        DRV_PutTime(&p[INPUTS], t);
        DRV_PutTime(&p[FREQUENCY], t);
        result = pending;
        // Bytes left in the scanner from an unfinished frame count too: 5 held and 3 waiting are
        // enough to read.
        if (pending == 0 && waiting + scanner.len >= kFrame) {
            // Limited to the free room in the scanner, so that what is read fits behind the bytes
            // it still holds.
            const DWORD want = static_cast<DWORD>(std::min<size_t>(waiting, kBufferSize - scanner.len));
            DWORD got = 0;
            if ((result = COM_ReadRaw(&dev->link, piece.data(), want, &got)) != 0) break;
            if (got == 0) {
                DRV_ScanClear(&scanner);
            } else {
                DRV_ScanFeed(&scanner, piece.data(), got);
                frames.clear();
                SKD3083SM_TakeFrames(&scanner, frames);
                DataBlock block{};
                if (frames.empty()) {
                    // Bytes came but held no usable "G" frame. The records show this status for
                    // the pass, and the loop goes on.
                    result = 2;
                } else if (DEV_NewDataBlock(static_cast<uint32_t>(frames.size()), &block) == 0) {
                    events.clear();
                    // Seeded with the value now shown, because SKD3083SM_TimeBatch leaves it alone
                    // when a batch gives no rate. The multiplier is fetched for each batch, so a
                    // changed setting applies from the next one.
                    double frequency = DRV_PeekValue(&p[FREQUENCY]);
                    SKD3083SM_TimeBatch(timing, frames, t, p[MULTIPLIER].val.d, &block, events, &frequency);
                    DRV_PutWord(&p[STATUS], frames.back().state);
                    for (const SmEvent& e : events) {
                        if (e.kind == SME_START) DEV_NotifyExtStart(dev, e.time);
                        else if (e.kind == SME_STOP) DEV_NotifyExtStop(dev, e.time);
                        else DEV_NotifyDeviceMark(dev, e.time, nullptr);
                    }
                    // Taken from the block before it is pushed, since after a successful push the
                    // block belongs to the queue.
                    DRV_PutReading(&p[INPUTS], block.values[block.count - 1], t);
                    DRV_PutReading(&p[FREQUENCY], frequency, t);
                    const bool measured = dev->signals && !dev->signals[0].disabled;
                    DataQueueUse use(&p[INPUTS]);
                    // The block is freed here when the signal is disabled, there is no queue or
                    // the push fails; otherwise the queue owns it. Freeing it after a good push
                    // would pull the data from under the queue.
                    if (!measured || !use.queue() || DEV_PushDataBlock(use.queue(), &block) != 0)
                        DEV_FreeDataBlock(&block);
                } else {
                    DRV_ScanClear(&scanner);
                }
            }
        }
        for (int i : {INPUTS, FREQUENCY, STATUS}) DRV_PutStatus(&p[i], static_cast<uint32_t>(result));
        DRV_Sleep(DRV_Ms(kPassMs));
        // Checked after the sleep, because the next pass would write to the records again; with
        // them gone the thread leaves without reporting anything.
        if (!DRV_HasParams(dev)) return 0;
    }
    if (result) {
        const int records[] = {INPUTS, FREQUENCY};
        DRV_StreamFailed(dev, records, 2, static_cast<uint32_t>(result));
    }
    return 0;
}

}  // namespace

// Returns 1 when count frames in a row are well formed, else 0; a count of zero or less is treated
// as 1. It reads the port directly, so it must not run beside the reader thread, which would take
// part of the bytes.
int SKD3083SM_CheckFrames(DeviceContext* dev, int count) {
    if (!dev) return 0;
    const size_t frames = count > 0 ? static_cast<size_t>(count) : 1;
    COM_DrainPort(&dev->link);
    // Room for the frames at the slowest rate the box sends (100 a second);
    // the read below still waits for each at the box's own pace, so the
    // pause is a rule a test may shorten.
    DRV_Sleep(DRV_Ms(frames * 1000.0 / 100));
    // One frame more than asked for, because the read may begin in the middle of a frame. For 25
    // frames that is 208 bytes: a first start byte at offset 7 still leaves 25 whole frames,
    // ending at 207.
    std::vector<uint8_t> bytes(frames * kFrame + kFrame);
    DWORD got = 0;
    if (COM_PortReadExact(reinterpret_cast<HANDLE>(dev->link.handle), bytes.data(),
                          static_cast<DWORD>(bytes.size()), &got) != 0)
        return 0;
    const void* star = std::memchr(bytes.data(), SKD3083SM_FRAME_START, bytes.size());
    if (!star) return 0;
    size_t at = static_cast<size_t>(static_cast<const uint8_t*>(star) - bytes.data());
    // Frames must follow each other without a gap from the first start byte; unlike the reader's
    // scan, one misfit fails the whole check.
    for (size_t i = 0; i < frames; ++i, at += kFrame) {
        if (at + kFrame > bytes.size() || bytes[at] != SKD3083SM_FRAME_START ||
            SKD3083SM_CheckFrame(bytes.data() + at, bytes.size() - at, nullptr) != static_cast<long>(kFrame))
            return 0;
    }
    return 1;
}

int SKD3083SM_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

// Returns 1 when the box is found, 0 when it is not and an error code without a device. That code
// is nonzero too, so callers must compare with 1, as SKD3083SM_Init does.
int SKD3083SM_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!SKD3083SM_CheckFrames(dev, kIdentifyFrames)) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    // The frames carry no identity that is read here, so a fixed name stands for the model and the
    // other fields are "n/a".
    const char* const fields[4] = {"SKD3083_X_SM", "n/a", "n/a", "n/a"};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    return 1;
}

int SKD3083SM_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    if (SKD3083SM_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    // The reader starts after identification has finished, since both read the same port.
    return DRV_StreamStage(dev, progress, 33,
                           [](DeviceContext* d) { return DRV_StreamStart(d, &StateOf(d)->reader, Reader, kShown); });
}

// Waits up to kJoinMs for the reader to end. Progress goes to 100 whatever the outcome, so the
// return value is what tells whether the stop succeeded.
int SKD3083SM_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    const int r = DRV_StreamStop(dev, &StateOf(dev)->reader, kJoinMs, kShown);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return r;
}

// Does not touch the port: it returns the status the reader last stored for the record. Any index
// other than INPUTS and FREQUENCY answers 1.
int SKD3083SM_Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev) || (index != INPUTS && index != FREQUENCY)) return 1;
    return static_cast<int>(DRV_PeekStatus(&dev->params[index]));
}

// The signal index is ignored, as INPUTS is the one record handed out.
int SKD3083SM_GetSignal(DeviceContext* dev, int, uint32_t, double* value, double* time, DataQueue** fifo) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    return DRV_HandOutSignal(&dev->params[INPUTS], value, time, fifo);
}

int SKD3083SM_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_STARTER, 0x0000FF, 100, 100, 500);
    // The two helpers report failure in opposite ways: DRV_BuildParams by a nonzero result,
    // DRV_AllocActions by a false one. The operations are filled in after both, so a failed create
    // leaves them as they were.
    if (DRV_BuildParams(dev, kParams, PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    if (!DRV_AllocActions(dev, kActionCount)) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = SKD3083SM_Info;
    ops.OpIdentify = SKD3083SM_Identify;
    ops.OpValidate = AlwaysValid;
    ops.OpInit = SKD3083SM_Init;
    ops.OpDeinit = SKD3083SM_Deinit;
    ops.OpAction = NoAction;
    ops.OpRead = SKD3083SM_Read;
    ops.OpWrite = NoWrite;
    ops.OpGetSignal = SKD3083SM_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = SKD3083SM_ParamPageProc;
    ops.OpPanel = SKD3083SM_PanelProc;
#endif
    return 0;
}

// ---- Writable-parameters page ------------------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

const int kPageRows[] = {MULTIPLIER};
DRV_PageSlot g_paramPage;

}  // namespace

INT_PTR SKD3083SM_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    return DOL_ParamPage(page, message, wParam, lParam, g_paramPage, kPageRows, 1, nullptr);
}

#endif

// ---- On-line panel -----------------------------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

const DollarPanelGroup kPanelGroups[] = {
    {L"Measure parameters", 0, 1},
    {L"Status parameters", DUI_PANEL_RIGHT | 0, 1},
};
const DollarPanelControl kPanelControls[] = {{INPUTS, 0}, {STATUS, DUI_PANEL_RIGHT | 0}, {FREQUENCY, DUI_PANEL_RIGHT | 1}};
// Indexed by the state digit, so the order is fixed by the box. Digit 6 has no text, and the count
// of 8 in kPanelTexts must match this list.
const wchar_t* const kStateTexts[] = {L"Lamp off",  L"Lamp init",   L"ABS mode", L"Autozero",
                                      L"TEST mode", L"Calib. mode", nullptr,     L"Autozero"};
const DollarPanelText kPanelTexts[] = {{STATUS, kStateTexts, 8}};

// The reader thread keeps the records; the timer only shows them.
void SmTick(HWND panel, DeviceContext* dev, WPARAM) {
    if (!IsWindowVisible(panel)) return;
    for (int record : {INPUTS, FREQUENCY, STATUS}) DOL_PanelRefresh(panel, dev, record);
}

// The counts 2, 3 and 1 are written by hand and must follow the lengths of kPanelGroups,
// kPanelControls and kPanelTexts.
const DollarPanelLayout kPanel = {kPanelGroups, 2, kPanelControls, 3, -1, nullptr, 0, -1, kPanelTexts, 1,
                                  SKD3083SM_Read, SmTick};

}  // namespace

INT_PTR SKD3083SM_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    return DOL_Panel(panel, message, wParam, lParam, kPanel);
}

#endif
