// The PRSK pressure sensor: from power-on it sends, unasked and without
// end, 3-byte samples at 485 a second, and takes no commands but a raw byte
// an operator may send. A reader thread frames and checks the samples, keeps
// one in every "Skip values" + 1, and times them by the sensor's fixed
// spacing rather than their arrival, which comes in bursts.
#include "drivers/hash/prsk.h"
#include "drivers/hash/ui/stream_panel.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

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
#include "devices/device_jobs.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "foundation/translate.h"
#include "foundation/ui/valid_edit.h"
#endif

namespace {

// The values index dev->params and the rows of kParams, so both keep one order. BLANK_A and
// BLANK_B hold places 3 and 4 open; without them COMMAND_BYTE would no longer be 5.
enum Param { PRESSURE = 0, FREQUENCY, SKIP_VALUES, BLANK_A, BLANK_B, COMMAND_BYTE, T_EVENT, T_THREAD, PARAM_COUNT };

// Room for 500 samples of 3 bytes, a little over one second of the stream at 1455 bytes a second.
constexpr size_t kBufferSize = 1500;
constexpr uint32_t kJoinMs = 5000;
constexpr int kIdentifySamples = 3;
constexpr double kSettleMs = 100;
// One count of the sensor is 0.01 MPa, which is why "Pressure" shows two decimals: a raw 1234
// becomes 12.34.
constexpr double kToMPa = 0.01;
// The panels' emphasis style of a record (devices/ui), which this layer does
// not see.
constexpr uint32_t kEmphasis = 0x1;

constexpr DeviceInfo kInfo = {.id = L"TAVO-PRSK",
                              .name = L"PELO-PRSK",
                              .version = L"1.2",
                              .title = L"Not specified",
                              .description = L"Pressure sensor PRSK for PELO pump.",
                              .maker = DOL_MAKER};
constexpr DRV_Link kLink = {.timeout = 1000, .logStyle = COMLOG_HEX, .serial = {.baud = 19200, .inQueue = 1500}};

const DRV_ParamRow kParams[PARAM_COUNT] = {
    {.name = L"Pressure", .quantity = L"pressure", .unit = L"MPa",
     .flags = DPF_FIFO | DPF_SIGNAL | DPF_MAKEDECIMALS(2), .type = DVT_DOUBLE, .style = kEmphasis},
    {.name = L"Frequency", .quantity = L"frequency", .unit = L"S/s", .flags = DPF_RECORDED, .type = DVT_DOUBLE},
    {.name = L"Skip values", .flags = DPF_ADJUSTABLE | DPF_HASMAX, .type = DVT_UINT, .value = 9, .max = 999},
    {},
    {},
    {.name = L"Command byte (hex)", .flags = DPF_ADJUSTABLE | DPF_HASMAX, .type = DVT_UINT, .guit = DPK_HEX,
     .max = 255},
    {.name = L"t_event", .flags = DPF_INTERNAL, .type = DVT_HEX},
    {.name = L"t_thread", .flags = DPF_INTERNAL, .type = DVT_HEX},
};
const wchar_t* const kActions[] = {L"Make command"};

struct State {
    DRV_Stream reader;
};
State* StateOf(DeviceContext* dev) { return DEV_DriverState<State>(dev); }
constexpr DRV_StreamRecords kShown = {T_EVENT, T_THREAD};

bool HasSignals(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->signalCount > 0; }

// Runs on its own thread from PRSK_Init to PRSK_Deinit. Each turn re-anchors the sample clock,
// takes what the port holds, hands the kept points to the pressure queue and closes the cycle for
// the rate. It ends when a stop is asked, the records are gone or a read fails.
DWORD Reader(LPVOID argument) {
    auto* dev = static_cast<DeviceContext*>(argument);
    if (!HasSignals(dev) || DRV_StopAsked()) return 0;
    std::vector<uint8_t> buffer(kBufferSize);
    DRV_FrameScanner scanner;
    DRV_ScanInit(&scanner, buffer.data(), kBufferSize, nullptr, 0, PRSK_CheckSample, nullptr);
    std::vector<uint8_t> piece(kBufferSize);
    // Bytes that queued up before the thread started are older than the clock set just below and
    // would get times that are too late.
    COM_DrainPort(&dev->link);
    PrskDecoder decoder;
    decoder.t = decoder.previousCycle = CLK_NowMs();
    int failure = 0;
    while (!DRV_WaitStop(1)) {
        if (!DRV_HasParams(dev)) return 0;
        ParamRecord* p = dev->params;
        const double now = CLK_NowMs();
        // Done before the samples are taken, so that a correction applies to the whole piece and
        // never falls between two of its points.
        PRSK_Anchor(decoder, now);
        DWORD waiting = 0;
        int result = COM_GetPending(&dev->link, &waiting);
        DRV_PutTime(&p[PRESSURE], now);
        DRV_PutTime(&p[FREQUENCY], now);
        uint32_t kept = 0;
        // Leftover bytes count too: 2 held by the scanner and 1 waiting already make a sample.
        if (result == 0 && scanner.len + waiting > 2) {
            // Capped at the space left in the scanner's buffer, so the feed below always fits.
            const DWORD want = static_cast<DWORD>(std::min<size_t>(waiting, kBufferSize - scanner.len));
            DWORD got = 0;
            // A failed read ends the loop and leaves its code in failure for the report below. A
            // failed COM_GetPending only shows in the status of "Pressure", and the next turn
            // tries again.
            if ((failure = COM_ReadRaw(&dev->link, piece.data(), want, &got)) != 0) break;
            if (got == 0) {
                DRV_ScanClear(&scanner);
            } else {
                DRV_ScanFeed(&scanner, piece.data(), got);
                // An upper bound for the block: each sample takes 3 bytes, so 8 buffered bytes can
                // give at most 2 points, whatever is skipped.
                const uint32_t room = static_cast<uint32_t>(scanner.len / PRSK_SAMPLE_BYTES);
                DataBlock block{};
                if (DEV_NewDataBlock(room, &block) != 0) {
                    DRV_ScanClear(&scanner);
                    kept = room;
                } else {
                    // "Skip values" is read anew each turn, so an operator's change acts from the
                    // next piece on without restarting the thread.
                    kept = PRSK_TakeSamples(&scanner, decoder, p[SKIP_VALUES].val.u, &block);
                    block.count = kept;
                    if (kept == 0) {
                        block.count = room;  // the arrays were made for room points
                        DEV_FreeDataBlock(&block);
                    } else {
                        // Must come before the push: once the queue has accepted the block, it is
                        // no longer this thread's to read.
                        DRV_PutReading(&p[PRESSURE], block.values[kept - 1], now);
                        const bool measured = dev->signals && !dev->signals[0].disabled;
                        DataQueueUse use(&p[PRESSURE]);
                        // The block has one owner at a time. It is freed here when the signal is
                        // disabled, there is no queue or the push fails; otherwise it stays with
                        // the queue.
                        if (!measured || !use.queue() || DEV_PushDataBlock(use.queue(), &block) != 0)
                            DEV_FreeDataBlock(&block);
                    }
                }
            }
        }
        // The rate judges the stream only once a whole ring of cycles is behind.
        const bool settled = decoder.cycles >= PRSK_RING;
        // The rate counts kept points, not received ones. As settled was taken before this call,
        // the first cycle that can be judged is the one after the ring has filled.
        const double rate = PRSK_CloseCycle(decoder, kept, now);
        DRV_PutReading(&p[FREQUENCY], rate, now);
        if (settled && !(rate > 0)) result = DRV_UNEXPECTED;
        DRV_PutStatus(&p[PRESSURE], static_cast<uint32_t>(result));
        DRV_PutStatus(&p[FREQUENCY], 0);
    }
    // A stop asked for is no failure of the sensor: only a lost port marks
    // the device for the framework to report.
    if (failure && DRV_HasParams(dev)) {
        const int records[] = {PRESSURE, FREQUENCY};
        DRV_StreamFailed(dev, records, 2, static_cast<uint32_t>(failure));
    }
    return 0;
}

int AlwaysValid(DeviceContext*, int) { return 1; }

}  // namespace

// ---- The sample stream -------------------------------------------------------------------------

long PRSK_CheckSample(const uint8_t* bytes, size_t n, void*) {
    // Only the first byte of a sample must have its top bit set, which is how the scanner finds a
    // sample's start in the running stream.
    if (n == 0 || !(bytes[0] & 0x80)) return DRV_FRAME_BAD;
    if (n < PRSK_SAMPLE_BYTES) return DRV_FRAME_MORE;
    const uint32_t h = (bytes[0] >> 1) & 0x3F;
    const uint32_t low = (bytes[1] & 0x7F) | ((bytes[0] & 1u) << 7);
    // The check byte is the sum of the high 6 and low 8 bits, cut to 7 bits. For 89 52 56 (hex): h
    // = 4, low = 0xD2, sum 0xD6, cut to 0x56, so the sample is good.
    return bytes[2] == ((h + low) & 0x7F) ? PRSK_SAMPLE_BYTES : DRV_FRAME_BAD;
}

// Expects 3 bytes that passed PRSK_CheckSample. The value has 14 bits, 0 to 16383; bit 7 travels
// in bit 0 of the first byte. 89 52 56 (hex) gives 0x400 + 0x52 + 0x80 = 0x4D2, or 1234.
uint32_t PRSK_SampleValue(const uint8_t* bytes) {
    return (((bytes[0] >> 1) & 0x3Fu) << 8) | (bytes[1] & 0x7Fu) | ((bytes[0] & 1u) << 7);
}

// Pulls the sample clock back to the present when it has run more than kPrskDriftMs ahead or
// behind. Smaller differences stay, since correcting them would carry the uneven arrival into the
// times.
void PRSK_Anchor(PrskDecoder& d, double now) {
    const int64_t apart = static_cast<int64_t>(d.t) - static_cast<int64_t>(now);
    if (apart > kPrskDriftMs || apart < -kPrskDriftMs) d.t = now;
}

// The skip count lives in the decoder, so thinning goes on evenly across pieces: with 9 to skip
// and 4 already skipped, 5 more pass and the next is kept. Without a block the samples are only
// counted.
uint32_t PRSK_TakeSamples(DRV_FrameScanner* scanner, PrskDecoder& d, uint32_t skipValues, DataBlock* block) {
    uint32_t kept = 0;
    // Consuming comes last in each round because the value is read from the front of the scanner's
    // buffer.
    for (size_t n; (n = DRV_ScanNext(scanner)) != 0; DRV_ScanConsume(scanner, n)) {
        if (d.skipped < skipValues) {
            ++d.skipped;
        } else {
            d.skipped = 0;
            if (block && kept < block->count) {
                block->values[kept] = PRSK_SampleValue(scanner->buf) * kToMPa;
                block->times[kept] = d.t;
            }
            ++kept;
        }
        // Skipped samples move the clock as well; otherwise kept points would lie one spacing
        // apart instead of "Skip values" + 1 spacings.
        d.t += kPrskSpacingMs;
    }
    return block ? std::min(kept, block->count) : kept;
}

// Gives the kept points per second over the last PRSK_RING cycles; a single cycle is too short and
// too bursty to judge. The oldest entry drops out at the front and the newest goes in at the end.
double PRSK_CloseCycle(PrskDecoder& d, uint32_t kept, double now) {
    std::move(d.ringPoints + 1, d.ringPoints + PRSK_RING, d.ringPoints);
    std::move(d.ringMs + 1, d.ringMs + PRSK_RING, d.ringMs);
    d.ringPoints[PRSK_RING - 1] = kept;
    // Both times are cut to whole milliseconds before subtracting, so the cutting errors cancel
    // between neighbouring cycles and do not add up in the sum.
    d.ringMs[PRSK_RING - 1] = static_cast<int64_t>(now) - static_cast<int64_t>(d.previousCycle);
    d.previousCycle = now;
    // Stops at PRSK_RING, as the reader only needs to know whether the ring is full.
    d.cycles = std::min(d.cycles + 1, PRSK_RING);
    double points = 0;
    int64_t ms = 0;
    for (int i = 0; i < PRSK_RING; ++i) {
        points += d.ringPoints[i];
        ms += d.ringMs[i];
    }
    // 97 points in 2000 ms give 48.5. A span of zero, possible when cycles are very short, gives 0
    // instead of a division by zero.
    return ms > 0 ? points / (static_cast<double>(ms) / 1000.0) : 0.0;
}

// ---- Operations --------------------------------------------------------------------------------

int PRSK_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

// Returns 1 when n good samples are found in a short stretch of the stream, else 0. It reads the
// port directly, so it must not run beside the reader thread. With n of 0 or less, a successful
// read of 6 bytes is enough.
int PRSK_ListenSamples(DeviceContext* dev, int n) {
    if (!dev) return 0;
    const size_t wanted = n > 0 ? static_cast<size_t>(n) : 0;
    COM_PurgeLinkPort(&dev->link);
    DRV_Sleep(DRV_Ms(kSettleMs));
    COM_DrainPort(&dev->link);
    // One sample more than wanted, because reading may begin inside a sample. For n = 3 that is 12
    // bytes: even with 2 lost at the front, 10 remain, enough for 3 whole samples.
    std::vector<uint8_t> bytes(wanted ? wanted * PRSK_SAMPLE_BYTES + PRSK_SAMPLE_BYTES : 2 * PRSK_SAMPLE_BYTES);
    DWORD got = 0;
    const int r = COM_PortReadExact(reinterpret_cast<HANDLE>(dev->link.handle), bytes.data(),
                                    static_cast<DWORD>(bytes.size()), &got);
    COM_LogLine(&dev->link, r, nullptr, 0, bytes.data(), got, "r", COMLOG_HEX);
    if (r != 0) return 0;
    DRV_FrameScanner scanner;
    DRV_ScanInit(&scanner, bytes.data(), bytes.size(), nullptr, 0, PRSK_CheckSample, nullptr);
    // The bytes were read straight into the scanner's buffer, so its length is set by hand instead
    // of feeding them.
    scanner.len = got;
    size_t found = 0;
    for (size_t len; found < wanted && (len = DRV_ScanNext(&scanner)) != 0; DRV_ScanConsume(&scanner, len)) ++found;
    return found == wanted ? 1 : 0;
}

// The sensor cannot be asked for its name, so good samples are the only proof and the texts are
// fixed. The result is 1 for found, 0 for not found or an error code, so callers must compare with
// 1.
int PRSK_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    COM_PortSetRts(reinterpret_cast<HANDLE>(dev->link.handle), 0);
    if (!PRSK_ListenSamples(dev, kIdentifySamples)) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    const char* const fields[4] = {"TAVO-PRSK", "n/a", "n/a", "n/a"};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    return 1;
}

int PRSK_Validate(DeviceContext* dev, int index) { return AlwaysValid(dev, index); }

int PRSK_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    // Must finish before the reader starts, since both take bytes from the same port and would
    // steal each other's samples.
    if (PRSK_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    return DRV_StreamStage(dev, progress, 33,
                           [](DeviceContext* d) { return DRV_StreamStart(d, &StateOf(d)->reader, Reader, kShown); });
}

int PRSK_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    const int r = DRV_StreamStop(dev, &StateOf(dev)->reader, kJoinMs, kShown);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return r;
}

// Sends the low byte of "Command byte (hex)". Any index but 0, or a device without its action or
// records, sends nothing and returns 0.
int PRSK_Action(DeviceContext* dev, int index) {
    if (!dev || index != 0 || !dev->actions || dev->actionCount < 1 || !DRV_HasParams(dev)) return 0;
    return COM_SendByte(&dev->link, static_cast<BYTE>(dev->params[COMMAND_BYTE].val.u & 0xFF));
}

// No exchange takes place: the reader thread keeps both records current, and this only returns the
// status it last stored.
int PRSK_Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev) || (index != PRESSURE && index != FREQUENCY)) return 1;
    return static_cast<int>(DRV_PeekStatus(&dev->params[index]));
}

// Nothing goes to the sensor; the reader and PRSK_Action take the adjustable values from their
// records.
int PRSK_Write(DeviceContext*, int, const ParamValue*) { return 1; }

// The mode and signal number are ignored, as pressure is the only signal.
int PRSK_GetSignal(DeviceContext* dev, int, uint32_t, double* value, double* time, DataQueue** fifo) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    return DRV_HandOutSignal(&dev->params[PRESSURE], value, time, fifo);
}

int PRSK_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, 0, 0x0000FF, 100, 100, 500);
    if (DRV_BuildParams(dev, kParams, PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    if (DRV_BuildActions(dev, kActions, 1)) return ERROR_OUTOFMEMORY;
    dev->selfTimed = 1;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = PRSK_Info;
    ops.OpIdentify = PRSK_Identify;
    ops.OpValidate = PRSK_Validate;
    ops.OpInit = PRSK_Init;
    ops.OpDeinit = PRSK_Deinit;
    ops.OpAction = PRSK_Action;
    ops.OpRead = PRSK_Read;
    ops.OpWrite = PRSK_Write;
    ops.OpGetSignal = PRSK_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = PRSK_ParamPageProc;
    ops.OpPanel = PRSK_PanelProc;
#endif
    return 0;
}

// ---- Parameters page and on-line panel ----------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

DRV_PageSlot g_page;

// Null until WM_INITDIALOG has stored the device, so messages that come earlier are handled
// without one.
DeviceContext* PanelDevice(HWND panel) {
    return reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
}

}  // namespace

INT_PTR PRSK_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_page, page, message, lParam);
    switch (message) {
        case WM_INITDIALOG: {
            if (DRV_HasParams(dev)) {
                DUI_CreateGroupBox(page, TR_TranslateDevText(L"Writable parameters"), 0, 0, 1, 4, 4000);
                DUI_CreateParamControl(page, SKIP_VALUES, dev, 0, nullptr, 0, 0);
            }
            return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
        }
        // The page offers nothing to enable and never refuses to close.
        case WM_CLOSE:
        case WM_USER + 5: return 1;
        case WM_DESTROY: {
            const INT_PTR r = DUI_SettingsPageProc(page, message, wParam, lParam, dev);
            return r;
        }
        default: return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
    }
}

INT_PTR PRSK_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    static const HashBytePanel kLayout = {COMMAND_BYTE, {PRESSURE, FREQUENCY}, {0, 2}, 3, PRSK_Action};
    DeviceContext* dev = PanelDevice(panel);
    if (message == WM_INITDIALOG) {
        dev = reinterpret_cast<DeviceContext*>(lParam);
        SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(dev));
        if (!DRV_HasParams(dev)) {
            // nothing to build
        } else if (DEV_IsInternalMode()) {
            // Internal mode gets the panel with the command byte; otherwise only the two readings
            // are shown.
            HASH_CreateBytePanel(panel, dev, kLayout);
        } else {
            DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Measure parameters"), DUI_PANEL_FULL | 0, 1);
            DUI_CreatePanelControl(panel, PRESSURE, dev, 0);
            DUI_CreatePanelControl(panel, FREQUENCY, dev, DUI_PANEL_RIGHT | 0);
        }
    } else if (DRV_HasParams(dev) && HASH_BytePanelMessage(panel, message, wParam, dev, kLayout)) {
        return 1;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

#endif
