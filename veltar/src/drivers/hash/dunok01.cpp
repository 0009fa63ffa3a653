// DUNOK01, an internal test device: from power-on it sends 4-byte samples
// without end and takes nothing. The reader thread cuts them out of what
// arrived each cycle and times them backwards from the cycle's clock by the
// configured spacing, since the samples carry no time of their own.
#include "drivers/hash/dunok.h"

#include <algorithm>
#include <cstring>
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
#include "drivers/common/drv_stream.h"
#include "drivers/dollar/dollar_line.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"
#if VELTAR_DRIVER_PAGES
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "foundation/translate.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/plt_printf.h"
#endif

namespace {

// Bound in milliseconds that deinit hands to DRV_StreamStop together with the reader stream.
constexpr uint32_t kJoinMs = 5000;
// A device silent this long has gone (a rule).
constexpr double kSilenceMs = 15000;
// Eight bytes hold a whole sample wherever the read falls into the stream: the next marker stands
// at offset 3 at the latest, and 3 + 4 = 7 still fits.
constexpr int kIdentifyBytes = 8;
// The second attempt is for a read that went through but showed no marker; a failed read ends the
// search at once.
constexpr int kIdentifyAttempts = 2;
// The panels' emphasis style of a record (devices/ui), which this layer does
// not see.
constexpr uint32_t kEmphasis = 0x1;

constexpr DeviceInfo kInfo = {.id = L"DUNOK01",
                              .version = L"2.3",
                              .title = L"Not specified",
                              .description = L"DUNOK01 - device for TAVO internal usage.",
                              .maker = DOL_MAKER,
                              .category = L"TAVO_INTERNAL"};
constexpr DRV_Link kLink = {.timeout = 2000, .terminator = 10, .serial = {.baud = 115200, .inQueue = 4000}};

// The rows are picked by the DUNOK01_ indexes throughout, so their order has to follow those
// indexes. Time step is the one adjustable row: 1 ms by default, from 1 to 1000.
const DRV_ParamRow kParams[DUNOK01_PARAM_COUNT] = {
    {.name = L"State", .flags = DPF_RECORDED | DRV_PF_SPARE4, .type = DVT_UINT},
    {.name = L"Value", .quantity = L"relative", .unit = L"", .flags = DPF_FIFO | DPF_SIGNAL | DPF_MAKEDECIMALS(4),
     .type = DVT_DOUBLE, .style = kEmphasis},
    {.name = L"Time step", .quantity = L"time", .unit = L"ms", .flags = DPF_ADJUSTABLE | DPF_HASMIN | DPF_HASMAX,
     .type = DVT_UINT, .value = 1, .min = 1, .max = 1000},
    {.name = L"t_event", .flags = DPF_INTERNAL, .type = DVT_HEX},
    {.name = L"t_thread", .flags = DPF_INTERNAL, .type = DVT_HEX},
};

// The two bytes a sample can begin with, as DRV_ScanFrames is given them. DUNOK01_CheckSample
// tests for the same pair by a mask, so a change here needs one there.
const uint8_t kMarkers[2] = {0xE0, 0xE1};

// Kept with the device, because init starts the stream and deinit has to find the same one to stop
// it.
struct State {
    DRV_Stream reader;
};
State* StateOf(DeviceContext* dev) { return DEV_DriverState<State>(dev); }
// Start and stop are both given this pair, so they work on the same two internal records.
constexpr DRV_StreamRecords kShown = {DUNOK01_T_EVENT, DUNOK01_T_THREAD};

// The reader looks at signals[0] and at the records, so it does not begin without both.
bool HasSignals(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->signalCount > 0; }

// What Sink collects during one scan. The block may be null, and then the samples are only
// counted; count can also pass the block's capacity, which DUNOK01_TakeSamples cuts back
// afterwards.
struct Points {
    DataBlock* block;
    uint32_t count;
};

// Called for each sample the scan accepts. The length goes unused, since DUNOK01_CheckSample
// accepts no length but DUNOK01_SAMPLE_BYTES.
void Sink(const uint8_t* frame, size_t, void* context) {
    auto* points = static_cast<Points*>(context);
    // A sample beyond the block's capacity is counted but not stored, so the arrays are not
    // overrun.
    if (points->block && points->count < points->block->count)
        points->block->values[points->count] = DUNOK01_SampleValue(frame);
    ++points->count;
}

// Body of the reader thread. Each cycle asks how much is waiting, reads it behind the bytes
// carried over, cuts samples, queues them as one block and moves the unfinished tail to the front.
// A port error or a long silence leaves the loop with its code in result; a bad cycle only sets
// the records' status.
DWORD Reader(LPVOID argument) {
    auto* dev = static_cast<DeviceContext*>(argument);
    if (!HasSignals(dev) || DRV_StopAsked()) return 0;
    std::vector<uint8_t> buffer(DUNOK01_BUFFER);
    size_t carried = 0;
    // Bytes that came in before the thread started would otherwise be timed as if they belonged to
    // its first cycle.
    COM_PurgeLinkPort(&dev->link);
    // Silence is measured on the DRV_NowMs clock and compared with a DRV_Ms span, while samples
    // and records are timed by CLK_NowMs. Keep the two apart.
    double lastByte = DRV_NowMs();
    int result = 0;
    // The pause and the stop test in one: every continue below comes back through it, so no path
    // spins or misses a stop.
    while (!DRV_WaitStop(1)) {
        // Without records there is nowhere to note a failure, so the thread simply ends.
        if (!DRV_HasParams(dev)) return 0;
        ParamRecord* p = dev->params;
        // Taken once, before the read, and used for the records and for the newest sample alike,
        // so that they agree.
        const double now = CLK_NowMs();
        DWORD waiting = 0;
        if ((result = COM_GetPending(&dev->link, &waiting)) != 0) break;
        // A quiet cycle is normal: the records get a fresh time and keep their value and status,
        // until the silence passes kSilenceMs.
        if (waiting == 0) {
            if (DRV_NowMs() - lastByte > DRV_Ms(kSilenceMs)) {
                result = ERROR_TIMEOUT;
                break;
            }
            DRV_PutTime(&p[DUNOK01_STATE], now);
            DRV_PutTime(&p[DUNOK01_VALUE], now);
            continue;
        }
        DRV_PutTime(&p[DUNOK01_STATE], now);
        DRV_PutTime(&p[DUNOK01_VALUE], now);
        lastByte = DRV_NowMs();
        size_t total = carried + waiting;
        DWORD want = waiting;
        // Reads no more than the buffer has left; the surplus stays in the port for the next
        // cycle. With a full buffer want becomes 0.
        if (total > DUNOK01_BUFFER) {
            want = static_cast<DWORD>(DUNOK01_BUFFER - carried);
            total = DUNOK01_BUFFER;
        }
        // Too little for one sample even with the carried bytes: 1 carried and 2 waiting make 3,
        // so nothing is read and the carried byte stays where it is.
        if (total < DUNOK01_SAMPLE_BYTES) continue;
        DWORD got = 0;
        // When want is 0 the read is skipped and got stays 0, which the next test turns into an
        // emptied buffer. That frees a buffer filled by carried bytes alone.
        if (want > 0 && (result = COM_ReadRaw(&dev->link, buffer.data() + carried, want, &got)) != 0) break;
        if (got == 0) {
            carried = 0;
            continue;
        }
        const size_t held = carried + got;
        DataBlock block{};
        // The most samples these bytes can hold, an upper bound for the block: 11 bytes give room
        // for 2.
        const uint32_t room = static_cast<uint32_t>(held / DUNOK01_SAMPLE_BYTES);
        // Without memory for the block this cycle's bytes are dropped, and the loop goes on with
        // an empty buffer.
        if (DEV_NewDataBlock(room, &block) != 0) {
            carried = 0;
            continue;
        }
        size_t keepFrom = held;
        const uint32_t count = DUNOK01_TakeSamples(buffer.data(), held, p[DUNOK01_TIME_STEP].val.u, now, &block,
                                                   &keepFrom);
        // The tail of a sample cut by the end of the read waits at the front for the rest. With 11
        // bytes and keepFrom at 8, 3 bytes move to offset 0. The ranges can overlap, hence
        // memmove; with keepFrom at 0 the tail is in place already.
        carried = held - keepFrom;
        if (carried && keepFrom) std::memmove(buffer.data(), buffer.data() + keepFrom, carried);
        // Bytes came but no sample was among them. The block goes to no queue, so it is freed
        // here, and the cycle is marked unexpected without ending the thread.
        if (count == 0) {
            DEV_FreeDataBlock(&block);
            result = DRV_UNEXPECTED;
        } else {
            // The record shows the newest sample of the block; the whole run goes only to the
            // queue.
            DRV_PutReading(&p[DUNOK01_VALUE], block.values[count - 1], now);
            DRV_PutWord(&p[DUNOK01_STATE], 0);
            // The arrays were made for room points; the count is what they hold.
            block.count = count;
            const bool measured = dev->signals && !dev->signals[0].disabled;
            DataQueueUse use(&p[DUNOK01_VALUE]);
            // A push that returns 0 hands the arrays over, and they must not be touched again
            // here. In the other cases, a disabled signal, no queue or a failed push, they still
            // belong to this thread.
            if (!measured || !use.queue() || DEV_PushDataBlock(use.queue(), &block) != 0) {
                // The free has to see the size the arrays were made for, not the number of samples
                // found.
                block.count = room;
                DEV_FreeDataBlock(&block);
            }
            // Clears the mark of an earlier cycle without samples.
            result = 0;
        }
        // Written after the value, so a good status does not run ahead of the reading it stands
        // for. Quiet cycles do not come this far and leave the last status standing.
        DRV_PutStatus(&p[DUNOK01_STATE], static_cast<uint32_t>(result));
        DRV_PutStatus(&p[DUNOK01_VALUE], static_cast<uint32_t>(result));
    }
    // A stop asked for is no failure of the device, whatever its last cycle
    // held: only a lost port or a silence marks it for the framework.
    if (result != 0 && !DRV_StopAsked() && DRV_HasParams(dev)) {
        const int records[] = {DUNOK01_STATE, DUNOK01_VALUE};
        DRV_StreamFailed(dev, records, 2, static_cast<uint32_t>(result));
    }
    return 0;
}

}  // namespace

// ---- The sample stream -------------------------------------------------------------------------

long DUNOK01_CheckSample(const uint8_t* bytes, size_t n, void*) {
    // The mask drops the lowest bit: 0xE0 and 0xE1 both give 0xE0, while 0xE2 stays 0xE2 and is
    // bad. An empty input is bad as well, tested first so that bytes[0] is not read.
    if (n == 0 || (bytes[0] & 0xFE) != 0xE0) return DRV_FRAME_BAD;
    // A good marker with fewer than four bytes asks for more instead of failing, which is what
    // lets the reader carry a cut sample into the next cycle.
    return n < DUNOK01_SAMPLE_BYTES ? DRV_FRAME_MORE : DUNOK01_SAMPLE_BYTES;
}

// The sign is in the marker and the magnitude in the three bytes after it, highest first: E1 01 00
// 02 is -(65536 + 2) = -65538. The caller must have four bytes there; 24 bits fit a double
// exactly.
double DUNOK01_SampleValue(const uint8_t* bytes) {
    const uint32_t magnitude = (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
    return bytes[0] == 0xE1 ? -static_cast<double>(magnitude) : static_cast<double>(magnitude);
}

// Cuts the samples out of n bytes, fills the block's values through Sink and then its times, and
// returns how many were taken. The step is in milliseconds, like now: three samples at now = 1000
// with a step of 5 get 990, 995 and 1000. A null block makes it a mere count.
uint32_t DUNOK01_TakeSamples(const uint8_t* bytes, size_t n, double step, double now, DataBlock* block,
                             size_t* keepFrom) {
    const DRV_FrameRule rule{kMarkers, 2, DUNOK01_CheckSample, nullptr, 0};
    Points points{block, 0};
    const size_t from = DRV_ScanFrames(rule, bytes, n, Sink, &points);
    if (keepFrom) *keepFrom = from;
    // Sink counts past the block's capacity, so the count is cut to what was stored. The times
    // below also depend on it, since they run back from the last stored sample.
    const uint32_t count = block ? std::min(points.count, block->count) : points.count;
    // The last sample came with this cycle; each one before it a step earlier.
    for (uint32_t i = 0; block && i < count; ++i) block->times[i] = now - (count - 1 - i) * step;
    return count;
}

// ---- Operations --------------------------------------------------------------------------------

int DUNOK01_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

// Only listens, since the device sends unasked. Returns 1 when a marker is found and 0 when not; a
// null device gives an error code, so callers have to compare with 1 rather than test for nonzero.
int DUNOK01_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    for (int attempt = 0; attempt < kIdentifyAttempts; ++attempt) {
        DWORD got = 0;
        if (COM_ReadFixed(&dev->link, kIdentifyBytes, &got) != 0) break;
        // The samples are binary and may contain zero bytes, so the received count bounds the
        // search and not the end of a string.
        const auto* bytes = reinterpret_cast<const uint8_t*>(dev->link.rxText);
        // A marker with a whole sample behind it among the eight bytes.
        bool found = false;
        // The sum is on the left because got is unsigned: with 2 bytes received, got - 4 would
        // wrap to a huge limit.
        for (DWORD i = 0; i + DUNOK01_SAMPLE_BYTES <= got && !found; ++i) found = (bytes[i] & 0xFE) == 0xE0;
        if (found) {
            // The samples tell nothing about the unit, so the model is a fixed name and the other
            // fields stay open.
            const char* const fields[4] = {"DUNOK01", "n/a", "n/a", "n/a"};
            DRV_SetIdentity(dev, fields, model, second, firmware, serial);
            return 1;
        }
    }
    DRV_ClearIdentity(dev);
    return 0;
}

// Returns 0 only when it had to change something. A step of 0 would give all samples of a cycle
// the same time, so it becomes 1; the upper limit is not tested here.
int DUNOK01_Validate(DeviceContext* dev, int) {
    if (!DRV_HasParams(dev)) return 1;
    uint32_t& step = dev->params[DUNOK01_TIME_STEP].val.u;
    if (step != 0) return 1;
    step = 1;
    return 0;
}

// Identification must finish before the stream starts, because it reads the same port as the
// reader thread and each would take bytes from the other.
int DUNOK01_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    if (DUNOK01_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    return DRV_StreamStage(dev, progress, 50,
                           [](DeviceContext* d) { return DRV_StreamStart(d, &StateOf(d)->reader, Reader, kShown); });
}

int DUNOK01_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DRV_StreamStop(dev, &StateOf(dev)->reader, kJoinMs, kShown);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int DUNOK01_Action(DeviceContext*, int) { return 0; }

// Asks nothing of the device: it returns the status the reader thread left on the Value record.
// Other indexes give 1.
int DUNOK01_Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev) || index != DUNOK01_VALUE) return 1;
    return static_cast<int>(DRV_PeekStatus(&dev->params[DUNOK01_VALUE]));
}

int DUNOK01_Write(DeviceContext*, int, const ParamValue*) { return 1; }

// The signal index is not looked at, since Value is the only record handed out as a signal.
int DUNOK01_GetSignal(DeviceContext* dev, int, uint32_t, double* value, double* time, DataQueue** fifo) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    return DRV_HandOutSignal(&dev->params[DUNOK01_VALUE], value, time, fifo);
}

// Sets up the link, the device's settings, the records and then the operations. When the records
// cannot be built it returns before the operations are set.
int DUNOK01_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    // Any rate of the list and the three parities; the rest as given.
    dev->link.allowed[0] = 0xFFFFFFFFu;
    // Adds to what the link already allows, so the bits set before stay.
    dev->link.allowed[2] |= 7u;
    DRV_SetDevice(dev, 0, 0x0000FF, 100, 100, 500);
    if (DRV_BuildParams(dev, kParams, DUNOK01_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    dev->selfTimed = 1;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = DUNOK01_Info;
    ops.OpIdentify = DUNOK01_Identify;
    ops.OpValidate = DUNOK01_Validate;
    ops.OpInit = DUNOK01_Init;
    ops.OpDeinit = DUNOK01_Deinit;
    ops.OpAction = DUNOK01_Action;
    ops.OpRead = DUNOK01_Read;
    ops.OpWrite = DUNOK01_Write;
    ops.OpGetSignal = DUNOK01_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = DUNOK01_ParamPageProc;
    ops.OpPanel = DUNOK01_PanelProc;
#endif
    return 0;
}

// ---- Parameters page and on-line panel ----------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

constexpr UINT kShow = DUIM_UPDATECONTROL;

// The panel is refreshed on a timer; leaving equal text alone spares the control a needless
// repaint. A missing control is passed over.
void SetWhenDiffers(HWND control, const wchar_t* text) {
    if (control && UTL_WindowTextDiffers(control, text)) SetWindowTextW(control, text);
}

}  // namespace

// The device is looked up anew for each message through the shared slot. The controls are made
// first, and WM_INITDIALOG then still goes on to the common page procedure like every other
// message.
INT_PTR DUNOK01_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    static DRV_PageSlot s_slot;
    DeviceContext* dev = DRV_PageDevice(s_slot, page, message, lParam);
    if (message == WM_INITDIALOG) {
        if (DRV_HasParams(dev)) {
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Writable parameters"), 0, 0, 1, 1, 4000);
            DUI_CreateParamControl(page, DUNOK01_TIME_STEP, dev, 0, nullptr, 0, 0);
        }
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR DUNOK01_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* dev = reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
    switch (message) {
        case WM_INITDIALOG:
            // The window's user data is not set yet at this message, so the device comes in lParam
            // and is stored for the messages that follow.
            dev = reinterpret_cast<DeviceContext*>(lParam);
            SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(dev));
            if (!DRV_HasParams(dev)) break;
            DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Measure parameters"), 0, 2);
            DUI_CreatePanelControl(panel, DUNOK01_VALUE, dev, 0);
            DUI_CreatePanelControl(panel, DUNOK01_STATE, dev, 1);
            break;
        case WM_TIMER:
            // The reader thread keeps the records; the panel only shows them.
            if (!DRV_HasParams(dev)) break;
            // A hidden panel is not redrawn. A visible one sends itself kShow with the record's
            // status, so timer and outside updates share one drawing path.
            if (IsWindowVisible(panel))
                SendMessageW(panel, kShow, DUNOK01_VALUE,
                             static_cast<LPARAM>(DRV_PeekStatus(&dev->params[DUNOK01_VALUE])));
            return TRUE;
        case kShow: {
            // Only an update of Value is drawn here, and it refreshes State along with it; updates
            // for other controls go to the common panel procedure.
            if (!DRV_HasParams(dev) || wParam != DUNOK01_VALUE) break;
            HWND value = GetDlgItem(panel, DUNOK01_VALUE);
            DUI_SetControlStatus(value, static_cast<uint32_t>(lParam));
            wchar_t text[64];
            PLT_snwprintf(text, 64, L"%.4f", DRV_PeekValue(&dev->params[DUNOK01_VALUE]));
            SetWhenDiffers(value, text);
            const bool ok = DRV_PeekWord(&dev->params[DUNOK01_STATE]) == 0;
            SetWhenDiffers(GetDlgItem(panel, DUNOK01_STATE), TR_TranslateDevText(ok ? L"OK" : L"Out of range"));
            return TRUE;
        }
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

#endif
