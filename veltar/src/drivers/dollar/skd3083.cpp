// The SKD3083.6 and SKD3083.7 four-cell detectors: they take no commands and
// send one CR line per reading without end (a state letter, the channel,
// the value). A reader thread takes the lines, stamps each with its arrival
// and queues it as a one-point block of its cell. The two models differ in
// their state letters and number format only.
#include <algorithm>
#include <cstdlib>
#include <cstring>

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
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/dollar/ui/dollar_pages.h"
#if VELTAR_DRIVER_PAGES
#include <cwchar>
#include <initializer_list>

#include "devices/ui/online_panel.h"
#include "foundation/ui/window_helpers.h"
#endif
#include "foundation/clock.h"
#include "foundation/numbers.h"
#include "platform/core/winerror.h"

namespace {

// Collects readings that a four-cell detector sends on its own and hands them on as signals. Init
// first listens for a line that parses and then starts the Reader thread, which from then on takes
// the bytes off the link until Deinit stops it. Reader cuts the bytes into lines, has the model's
// parser check them and passes good ones to Apply, which updates the record and queues a block for
// a measured cell. Read and the signal call do no line traffic: they return what the thread has
// left in the shared records. The two models share this path and differ in the Variant that
// CreateAs attaches to the device.
enum Param { STATE = 0, CELL_A, CELL_B, CELL_C, CELL_D, REFERENCE, T_EVENT, T_THREAD, PARAM_COUNT };
constexpr int kCells = 4;
// The first number behind the cells 0 to 3, so CELL_A + 4 is the REFERENCE record. ParseLine
// produces it and Apply sorts by it.
constexpr int kChannelReference = 4;

constexpr double kSilenceMs = 10000;  // rule: no line for this long ends the reader
constexpr double kPassMs = 25;        // rule: one pass of the reader
// The time Deinit gives the thread to end. Reader looks for the stop request once per pass, which
// is about 25 ms apart, so this leaves ample room.
constexpr uint32_t kJoinMs = 5000;
// Sizes the line buffer and also the piece read in one pass, so a piece can't outgrow the buffer
// it is fed into.
constexpr size_t kBufferSize = 1024;
constexpr size_t kShortestLine = 7;

const wchar_t kDescription6[] =
    L"Spectrophotometric detector SKD3083.6 with continuously variable wavelengths in the range of 190--360 nm is "
    L"equipped with four cell for preparative chromatography. The cells work simultaneously on the same "
    L"wavelength. The unit is assembled with digital recorder for data storing. But the output signal is "
    L"available in analogue and digital form too.\r\n\r\n"
    L"The detector is equipped with a high standard IST deuterium lamp in a special socket making possible an easy "
    L"changing. The unit is easy for operating, reference and sample signal is available for detector diagnostics "
    L"and lamp live reading. It is possible to control it using keyboard or external signals.\r\n\r\n"
    L"Note: Set lamp on to connect detetor.";
const wchar_t kDescription7[] =
    L"Spectrophotometric detector SKD3083.7 with continuously variable wavelengths in the range of 190--360 nm is "
    L"equipped with four cell for preparative chromatography. The cells work simultaneously on the same "
    L"wavelength.\r\n\r\n"
    L"The unit is assembled with RS232 for data storing and with RS232 for controling analysis by external "
    L"signals (see SKD3083.x-SM).";

constexpr DeviceInfo kInfo6 = {.id = L"SKD3083.6", .version = L"2.3", .title = L"UV Detector",
                               .description = kDescription6, .maker = L"Tavo", .typeMask = DEVT_DETECTOR};
constexpr DeviceInfo kInfo7 = {.id = L"SKD3083.7", .version = L"2.4", .title = L"UV Detector",
                               .description = kDescription7, .maker = L"Tavo", .typeMask = DEVT_DETECTOR};

// The instrument only talks: the link's time-out is how long identification
// listens for a line.
constexpr DRV_Link kLink = {.timeout = 2000};

const wchar_t kCellSuffixes[kCells][3] = {L" A", L" B", L" C", L" D"};
constexpr uint32_t kCellFlags = DPF_SIGNAL | DPF_FIFO | DRV_PF_SPARE200;
// The position is the record index, so the rows follow the enum. The four cells must stay next to
// each other, as the code finds them by CELL_A plus the channel.
const DRV_ParamRow kParams[PARAM_COUNT] = {
    {.name = L"State", .type = DVT_UINT, .guit = DPK_READOUT, .style = 1},
    {.name = L"Absorbance", .quantity = L"absorbance", .unit = L"mAU", .flags = kCellFlags, .type = DVT_DOUBLE,
     .style = 1, .suffix = kCellSuffixes[0]},
    {.name = L"Absorbance", .quantity = L"absorbance", .unit = L"mAU", .flags = kCellFlags, .type = DVT_DOUBLE,
     .style = 1, .suffix = kCellSuffixes[1]},
    {.name = L"Absorbance", .quantity = L"absorbance", .unit = L"mAU", .flags = kCellFlags, .type = DVT_DOUBLE,
     .style = 1, .suffix = kCellSuffixes[2]},
    {.name = L"Absorbance", .quantity = L"absorbance", .unit = L"mAU", .flags = kCellFlags, .type = DVT_DOUBLE,
     .style = 1, .suffix = kCellSuffixes[3]},
    {.name = L"Reference", .quantity = L"voltage", .unit = L"mV", .flags = DPF_RECORDED | DPF_FIFO, .type = DVT_DOUBLE},
    {.name = L"t_event", .flags = DPF_INTERNAL, .type = DVT_HEX},
    {.name = L"t_thread", .flags = DPF_INTERNAL, .type = DVT_HEX},
};
// The two internal records named here go to both DRV_StreamStart and DRV_StreamStop, which must be
// given the same pair.
constexpr DRV_StreamRecords kShown = {T_EVENT, T_THREAD};

// Returns 1 for a whole reading and 0 for whatever else. Output pointers may be null, and they are
// written after the last check, so a refused line changes nothing. With the states "AU", the line
// "A1-12.5" gives state 0, channel 0 and -12.5.
int ParseLine(const char* line, const char* states, bool decimals, uint32_t* state, int* channel, double* value) {
    // Wants a state, a channel and at least one character of value. The test on line[0] also
    // matters for strchr, which would find the terminator of the state list if given a zero.
    if (!line || !line[0] || !line[1] || !line[2]) return 0;
    const char* letter = std::strchr(states, line[0]);
    if (!letter) return 0;
    int c;
    // "1" to "4" become channels 0 to 3, ready to be added to CELL_A, and "R" becomes 4.
    if (line[1] >= '1' && line[1] <= '4') c = line[1] - '1';
    else if (line[1] == 'R') c = kChannelReference;
    else return 0;
    // The value is the whole rest of the line, with nothing in front of its
    // sign or first digit: a line garbled behind its first digits, or run
    // into the next one, is no reading.
    double v = 0;
    if (line[2] == ' ' || (line[2] >= '\t' && line[2] <= '\r')) return 0;
    // The SKD3083.6 sends decimal numbers and the SKD3083.7 whole ones. A point in a line of the
    // latter is refused and not cut off.
    if (decimals) {
        if (DRV_ReadReal(line + 2, nullptr, DRV_RealForm{}, &v)) return 0;
    } else {
        int32_t n = 0;
        if (DOL_ReadInteger(line + 2, nullptr, &n)) return 0;
        v = n;
    }
    // The state is the letter's place in the list: with "XAUZ", X is 0, A is 1, U is 2 and Z is 3.
    // The panel's state texts are chosen by the same number.
    if (state) *state = static_cast<uint32_t>(letter - states);
    if (channel) *channel = c;
    if (value) *value = v;
    return 1;
}

int Parse6(const char* line, uint32_t* state, int* channel, double* value) {
    return ParseLine(line, "AU", true, state, channel, value);
}
int Parse7(const char* line, uint32_t* state, int* channel, double* value) {
    // The order of the letters must match kStates7.
    return ParseLine(line, "XAUZ", false, state, channel, value);
}

// What sets the two models apart.
typedef int (*LineParser)(const char*, uint32_t*, int*, double*);
struct Variant {
    LineParser parse;
    const char* id;
};
constexpr Variant k6 = {Parse6, "SKD3083.6"};
constexpr Variant k7 = {Parse7, "SKD3083.7"};
const Variant& VariantOf(const DeviceContext* dev) { return DRV_Variant(dev, k6); }

// Kept with the device and not in the file, so that two detectors can each have a reader of their
// own.
struct State {
    DRV_Stream reader;
};
State* StateOf(DeviceContext* dev) { return DEV_DriverState<State>(dev); }

// A reading's line ends at its CR; any byte may begin one.
long LineCheck(const uint8_t* bytes, size_t n, void*) {
    // The length counts the CR: for "A10.123\r" the CR is at offset 7 and the result is 8. Without
    // a CR the scanner is told to wait for more bytes.
    const void* cr = std::memchr(bytes, '\r', n);
    return cr ? static_cast<long>(static_cast<const uint8_t*>(cr) - bytes) + 1 : DRV_FRAME_MORE;
}

// The reading into its record (published to the worker and the panel) and,
// for a measured cell, a one-point block into its queue.
void Apply(DeviceContext* dev, uint32_t state, int channel, double value, double t) {
    ParamRecord* p = dev->params;
    // The reference sets its own record and ends here: it makes no block and leaves the STATE
    // record untouched.
    if (channel == kChannelReference) {
        DRV_PutReading(&p[REFERENCE], value, t);
        return;
    }
    ParamRecord& cell = p[CELL_A + channel];
    DataBlock block{};
    // If there is no memory the reading is dropped before any record is changed, so the record and
    // the queue do not drift apart for this reason.
    if (DEV_NewDataBlock(1, &block) != 0) return;
    block.times[0] = t;
    block.values[0] = value;
    DRV_PutReading(&cell, value, t);
    DRV_PutWord(&p[STATE], state);
    DRV_PutTime(&p[STATE], t);
    // The channel is compared with signalCount before it is used as an index into signals.
    const bool measured = channel < dev->signalCount && dev->signals && !dev->signals[channel].disabled;
    // Holds the cell's queue for the rest of this function; the queue may be null, which is tested
    // before the push.
    DataQueueUse use(&cell);
    // A successful push hands the block over to the queue. In the other cases, a cell that is not
    // measured, no queue or a failed push, the block is still owned here and must be freed.
    if (!measured || !use.queue() || DEV_PushDataBlock(use.queue(), &block) != 0) DEV_FreeDataBlock(&block);
}

DWORD Reader(LPVOID argument) {
    auto* dev = static_cast<DeviceContext*>(argument);
    // Leaves at once when the device has fewer signals than cells or a stop has already been asked
    // for.
    if (!DRV_HasParams(dev) || dev->signalCount < kCells || DRV_StopAsked()) return 0;
    const LineParser parse = VariantOf(dev).parse;
    uint8_t buffer[kBufferSize];
    DRV_FrameScanner lines;
    // The scanner works directly in buffer, which lives on this thread's stack. That is why the
    // loop below finds a complete line at the start of buffer.
    DRV_ScanInit(&lines, buffer, kBufferSize, nullptr, 0, LineCheck, nullptr);
    // Starts at the present time, so a detector that never sends also runs into the silence limit,
    // counted from the start of the thread.
    double lastArrival = DRV_NowMs();
    int lastChannel = 0;
    // The exit path falls back on GetLastError when no call has failed, so an old code left on the
    // thread would otherwise be reported after a normal stop.
    SetLastError(0);
    int failure = 0;
    while (!DRV_StopAsked()) {
        // The arrival stamps the data (program clock); the silence rule runs
        // on the rule clock.
        const double t = CLK_NowMs();
        const double ruleNow = DRV_NowMs();
        DWORD waiting = 0;
        if ((failure = COM_GetPending(&dev->link, &waiting)) != 0) break;
        if (waiting == 0) {
            // Tested when no bytes are waiting and strict: the time since the last bytes must
            // exceed the limit before the thread gives up with ERROR_TIMEOUT.
            if (ruleNow - lastArrival > DRV_Ms(kSilenceMs)) {
                failure = ERROR_TIMEOUT;
                break;
            }
        } else {
            // Whatever arrives counts against silence, even bytes that turn out not to be a
            // reading.
            lastArrival = ruleNow;
            // A shortest line with its CR is 8 bytes, so nothing is read before that many are
            // there in all. With 3 held, 4 waiting make 7 and are left for a later pass, while 5
            // make 8 and are read.
            if (waiting + lines.len > kShortestLine) {
                // A full buffer without a line end holds no reading: drop it.
                if (lines.len >= kBufferSize) DRV_ScanClear(&lines);
                char piece[kBufferSize];
                // Asks for no more than the free part of the buffer: with 1000 bytes held at most
                // 24 are taken, and the rest stays in the port for the next pass.
                const DWORD want = static_cast<DWORD>(std::min<size_t>(waiting, kBufferSize - lines.len));
                DWORD got = 0;
                if ((failure = COM_ReadRaw(&dev->link, piece, want, &got)) != 0) break;
                // Bytes were announced but none came, so the part line held so far is given up; it
                // could not be trusted to continue with what arrives next.
                if (got == 0) DRV_ScanClear(&lines);
                DRV_ScanFeed(&lines, reinterpret_cast<const uint8_t*>(piece), got);
                // One read may complete several lines. Consuming stands in the loop's step so that
                // the continue below also drops its line; otherwise the same short piece would
                // come up again without end.
                for (size_t n; (n = DRV_ScanNext(&lines)) != 0; DRV_ScanConsume(&lines, n)) {
                    // Pieces shorter than a reading are noise of a line
                    // caught midway; skip them.
                    if (n - 1 < kShortestLine) continue;
                    // Overwrites the CR, which turns the line into the zero-ended string the
                    // parser needs.
                    buffer[n - 1] = 0;
                    uint32_t state = 0;
                    int channel = 0;
                    double value = 0;
                    if (parse(reinterpret_cast<const char*>(buffer), &state, &channel, &value)) {
                        // Lines completed in the same pass get the same time t, taken at the top
                        // of the pass before the bytes were read.
                        Apply(dev, state, channel, value, t);
                        // Remembers which record to mark if the reader fails. After a reference
                        // line it is 4, and CELL_A + 4 is REFERENCE, so the index stays valid.
                        lastChannel = channel;
                    }
                }
            }
        }
        // Set on every pass that reaches here, with or without a new line, so an earlier error
        // does not linger while the line works.
        DRV_PutStatus(&dev->params[STATE], 0);
        DRV_PutStatus(&dev->params[CELL_A + lastChannel], 0);
        DRV_Sleep(DRV_Ms(kPassMs));
        // The records may have gone during the sleep. In that case the thread returns at once, as
        // the error path below would write to them.
        if (!DRV_HasParams(dev)) return 0;
    }
    // A code from the loop comes first, then the thread's last error. After an ordinary stop both
    // are normally 0 and no failure is reported.
    const DWORD error = failure ? static_cast<DWORD>(failure) : GetLastError();
    if (error) {
        const int records[] = {STATE, CELL_A + lastChannel};
        DRV_StreamFailed(dev, records, 2, error);
    }
    return 0;
}

int NoAction(DeviceContext*, int) { return 0; }
// Refuses with 1 because the detector takes no commands, whereas an action is accepted and does
// nothing.
int NoWrite(DeviceContext*, int, const ParamValue*) { return 1; }

int CreateAs(DeviceContext* dev, const Variant& variant, DriverInfoFn info) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // The variant settles which parser identification and Reader use, so it must be attached
    // before either can run.
    DRV_SetVariant(dev, &variant);
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_DETECTOR, 0x0000FF, 200, 200, 500);
    dev->selfTimed = 1;
    dev->readAllAtOnce = 1;
    // Comes before the operations are set, so a failed build leaves through the error return
    // without connecting them.
    if (DRV_BuildParams(dev, kParams, PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = info;
    ops.OpIdentify = SKD3083_Identify;
    ops.OpInit = SKD3083_Init;
    ops.OpDeinit = SKD3083_Deinit;
    ops.OpAction = NoAction;
    ops.OpRead = SKD3083_Read;
    ops.OpWrite = NoWrite;
    ops.OpGetSignal = SKD3083_GetSignal;
    return 0;
}

}  // namespace

// Opens the parser to callers outside this file; the work itself stays in ParseLine.
int SKD3083_ParseLine6(const char* line, uint32_t* state, int* channel, double* value) {
    return Parse6(line, state, channel, value);
}

int SKD3083_ParseLine7(const char* line, uint32_t* state, int* channel, double* value) {
    return Parse7(line, state, channel, value);
}

int SKD3083_Info6(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo6); }

int SKD3083_Info7(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo7); }

int SKD3083_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // Listening: the first line may be caught midway, the second is whole.
    DOL_Exchange(dev, "");
    // The first result is ignored and this one decides. The parser runs with three null outputs,
    // as just its yes or no is wanted here.
    if (DOL_Exchange(dev, "") != 0 || !VariantOf(dev).parse(dev->link.rxText, nullptr, nullptr, nullptr)) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    // The name comes from the variant and not from the line, which carries no model. A line in the
    // other model's format fails the parse above unless both formats accept it.
    const char* const fields[4] = {VariantOf(dev).id, "n/a", "n/a", "n/a"};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    return 1;
}

int SKD3083_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    // Must finish before the thread starts: both read from the same link, and a running reader
    // would take the lines identification waits for.
    if (SKD3083_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    // The helper runs the start as a progress stage from 50. The lambda hands over the device's
    // own stream, the thread function and the two internal records.
    return DRV_StreamStage(dev, progress, 50,
                           [](DeviceContext* d) { return DRV_StreamStart(d, &StateOf(d)->reader, Reader, kShown); });
}

int SKD3083_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    // Stops the thread that works on the records, so a caller should come through here before it
    // frees them.
    DRV_StreamStop(dev, &StateOf(dev)->reader, kJoinMs, kShown);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int SKD3083_Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev) || index < 0 || index > REFERENCE) return 1;
    // Asks nothing of the detector: the result is the status the reader last put on the record, 0
    // while readings come in.
    return static_cast<int>(DRV_PeekStatus(&dev->params[index]));
}

int SKD3083_GetSignal(DeviceContext* dev, int, uint32_t signal, double* value, double* time, DataQueue** fifo) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    const uint32_t s = signal & 0xFFFF;
    // Signals 0 to 3 are the cells, one place behind their records, and 4 is the reference (4 + 1
    // = 5). Larger numbers also end at the reference, so the index can't leave the array.
    return DRV_HandOutSignal(&dev->params[s <= 4 ? s + 1 : static_cast<uint32_t>(REFERENCE)], value, time, fifo);
}

int SKD3083_Create6(DeviceContext* dev, int) {
    const int r = CreateAs(dev, k6, SKD3083_Info6);
#if VELTAR_DRIVER_PAGES
    // Set after CreateAs has succeeded; with a null device it returns an error, and dev must not
    // be touched.
    if (!r) dev->ops.OpPanel = SKD3083_PanelProc6;
#endif
    return r;
}

int SKD3083_Create7(DeviceContext* dev, int) {
    const int r = CreateAs(dev, k7, SKD3083_Info7);
#if VELTAR_DRIVER_PAGES
    if (!r) dev->ops.OpPanel = SKD3083_PanelProc7;
#endif
    return r;
}

// ---- On-line panels ------------------------------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

const DollarPanelGroup kPanelGroups[] = {
    {L"Measure parameters", 0, 5},
    {L"Status parameters", DUI_PANEL_RIGHT | 0, 1},
};
const DollarPanelControl kPanelControls[] = {{CELL_A, 0},    {CELL_B, 1},    {CELL_C, 2},
                                             {CELL_D, 3},    {REFERENCE, 4}, {STATE, DUI_PANEL_RIGHT | 0}};
// The 2 and the 6 are the lengths of the group and control tables above.
const DollarPanelLayout kPanel = {kPanelGroups, 2, kPanelControls, 6, -1, nullptr, 0, -1, nullptr, 0, SKD3083_Read};

const wchar_t* const kStates6[] = {L"ABS mode"};
// In the order of the letters "XAUZ" in Parse7, since the state number is the index.
const wchar_t* const kStates7[] = {L"Lamp off", L"ABS mode", L"TEST mode", L"Autozero"};

void SetIfDiffers(HWND control, const wchar_t* text) {
    // Writes just on a change, which spares a redraw on each refresh, and passes over a control
    // that does not exist.
    if (control && UTL_WindowTextDiffers(control, text)) SetWindowTextW(control, text);
}

// The state as text and the cells' labels: a SKD3083.7 in TEST mode
// reads illumination in mV.
void ShowState(HWND panel, DeviceContext* dev, bool seven, uint32_t result) {
    const uint32_t state = dev->params[STATE].val.u;
    wchar_t text[32];
    if (seven) {
        // The check keeps the index inside kStates7; a state of 4 or more is shown as its number.
        if (state < 4) std::swprintf(text, 32, L"%ls", DRV_Text(kStates7[state]));
        else std::swprintf(text, 32, L"%u", state);
    } else {
        // The SKD3083.6 has two letters, so 0 is "ABS mode" and whatever else is taken as TEST.
        std::swprintf(text, 32, L"%ls", DRV_Text(state == 0 ? kStates6[0] : L"TEST mode"));
    }
    HWND control = GetDlgItem(panel, STATE);
    DUI_SetControlStatus(control, result);
    SetIfDiffers(control, text);
    // 2 is the place of "U" in "XAUZ". Leaving TEST mode brings the absorbance labels back, since
    // the labels are worked out again on each call.
    const bool illumination = seven && state == 2;
    for (int c = 0; c < kCells; ++c) {
        wchar_t label[64];
        std::swprintf(label, 64, L"%ls %lc [%ls]", DRV_Text(illumination ? L"Illumination" : L"Absorbance"),
                      static_cast<wchar_t>(L'A' + c), illumination ? L"mV" : dev->params[CELL_A + c].unit);
        // The labels are expected under the ids 1001 to 1004, apart from the value controls, whose
        // ids are the record indexes.
        SetIfDiffers(GetDlgItem(panel, 1001 + c), label);
    }
}

INT_PTR PanelAs(HWND panel, UINT message, WPARAM wParam, LPARAM lParam, bool seven) {
    DeviceContext* dev = DOL_PanelDevice(panel);
    // During WM_INITDIALOG, or as long as no device with records is known, the shared panel does
    // the work, as the branches below use dev->params.
    if (message == WM_INITDIALOG || !dev || !dev->params) return DOL_Panel(panel, message, wParam, lParam, kPanel);
    if (message == WM_TIMER) {
        // A hidden panel skips the work but still reports the tick as handled. CELL_A stands for
        // the four cells, as its update below paints them together.
        if (IsWindowVisible(panel))
            for (int record : {STATE, CELL_A, REFERENCE}) DOL_PanelRefresh(panel, dev, record);
        return TRUE;
    }
    if (message == DUIM_UPDATECONTROL && wParam == STATE) {
        ShowState(panel, dev, seven, static_cast<uint32_t>(lParam));
        return TRUE;
    }
    // One update paints all four cells, and they share the status that came with the message.
    if (message == DUIM_UPDATECONTROL && wParam == CELL_A) {
        for (int c = 0; c < kCells; ++c) {
            HWND control = GetDlgItem(panel, CELL_A + c);
            DUI_SetControlStatus(control, static_cast<uint32_t>(lParam));
            wchar_t text[32];
            // Shown without decimals: a stored 12.4 appears as "12", while the record and the
            // queue keep the full value.
            std::swprintf(text, 32, L"%.0f", dev->params[CELL_A + c].val.d);
            SetIfDiffers(control, text);
        }
        return TRUE;
    }
    return DOL_Panel(panel, message, wParam, lParam, kPanel);
}

}  // namespace

INT_PTR SKD3083_PanelProc6(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    return PanelAs(panel, message, wParam, lParam, false);
}

INT_PTR SKD3083_PanelProc7(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    // The flag selects the state texts and the illumination labels; the rest of the panel is the
    // same for both models.
    return PanelAs(panel, message, wParam, lParam, true);
}

#endif
