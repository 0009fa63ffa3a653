// The USB starter and marker on a virtual COM port: stream check, the
// acquisition thread that polls the port every 80 ms, spreads each pass's
// samples over the time since the previous pass and measures the rate.
#include "drivers/virtual/serial_starter.h"

#include <cstring>
#include <memory>
#include <vector>

#include "devices/com_enum.h"
#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/driver_registry.h"
#include "devices/signals.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_frame_scan.h"
#include "drivers/virtual/acquisition.h"
#include "drivers/common/drv_stream.h"
#include "drivers/virtual/starter_inputs.h"
#include "drivers/virtual/ui/starter_pages.h"
#include "foundation/clock.h"
#include "foundation/translate.h"
#include "platform/core/winerror.h"

namespace {

const wchar_t kDescription[] =
    L"BREMO-30 is a digital input unit connected to computer through USB interface. It can be easily used to "
    L"display state of inputs lines and to trigger inputs to START analysis or make a MARK.\r\n\r\nParameters:\r\n"
    L" - inputs:                  \t3\r\n - fixed frequency [S/s]: \t> 200\r\n - power:                 \t5 V from "
    L"USB";

// The input record carries these three flags, which the frequency record does not: the inputs go
// out as a queued signal through GetSignal, while the frequency is published only as a reading.
constexpr uint32_t kSignalFlags = DPF_FIFO | DPF_SIGNAL | DPF_SIGNALOFF;

// Code here reaches a record by its B30_ index, so the order of the rows must stay in step with
// those constants. The three t_confi rows must stay adjacent, because they are handed on as a
// start index plus B30_ROWS.
const DRV_ParamRow kRows[B30_PARAM_COUNT] = {
    {L"t_dummy", nullptr, nullptr, 0, DVT_BOOL, 0, 0, nullptr, 0, 0, 0, nullptr, 0},
    {L"Inputs", L"logic", L"", kSignalFlags, DVT_DOUBLE, 0, 1, nullptr, 0, 0, 0, nullptr, 0},
    {L"Frequency", L"frequency", L"S/s", DPF_RECORDED, DVT_DOUBLE, 0, 0, nullptr, 0, 0, 0, nullptr, 0},
    {L"t_confi0", nullptr, nullptr, 0x3, DVT_UINT, 0, 0, nullptr, 0x12821, 0, 0, nullptr, 0},
    {L"t_confi1", nullptr, nullptr, 0x3, DVT_UINT, 0, 0, nullptr, 0x22811, 0, 0, nullptr, 0},
    {L"t_confi2", nullptr, nullptr, 0x3, DVT_UINT, 0, 0, nullptr, 0x32800, 0, 0, nullptr, 0},
    {L"t_event", nullptr, nullptr, DPF_INTERNAL, DVT_HEX, 0, 0, nullptr, 0, 0, 0, nullptr, 0},
    {L"t_thread", nullptr, nullptr, DPF_INTERNAL, DVT_HEX, 0, 0, nullptr, 0, 0, 0, nullptr, 0},
};

// At 200 samples a second a pass of 80 ms finds about 16 bytes waiting.
constexpr DWORD kPassMs = 80;

const wchar_t* Text(const wchar_t* english) { return TR_TranslateDevText(english); }

// A sample has 10010 in its upper five bits and the input lines in the lower three, so only 0x90
// to 0x97 pass. A random byte passes one time in 32, which is why identification asks for long
// unbroken runs.
bool IsSample(uint8_t b) { return (b & 0xF8) == 0x90; }

void SetStatuses(DeviceContext* dev, uint32_t status) {
    DRV_PutStatus(&dev->params[B30_INPUTS], status);
    DRV_PutStatus(&dev->params[B30_FREQ], status);
}

// Reads away everything waiting. 0 or the port's error.
int DiscardPending(DeviceContext* dev, uint8_t* scratch) {
    // Loops because more may be waiting than one read can take; scratch must hold B30_BUFFER_SIZE
    // bytes. A read that succeeds but brings nothing also ends the loop, so it cannot spin on a
    // port that reports bytes without delivering them.
    for (;;) {
        DWORD pending = 0;
        const int e = COM_GetPending(&dev->link, &pending);
        if (e || pending == 0) return e;
        DWORD got = 0;
        const int r = COM_ReadRaw(&dev->link, scratch, pending < B30_BUFFER_SIZE ? pending : B30_BUFFER_SIZE, &got);
        if (r || got == 0) return r;
    }
}

DWORD AcqThread(void* arg) {
    auto* dev = static_cast<DeviceContext*>(arg);
    if (!DRV_HasParams(dev) || dev->signalCount < 1) return 0;
    if (DRV_StopAsked()) return 0;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[B30_BUFFER_SIZE]);
    // Two clocks run side by side: CLK_NowMs stamps samples and passes, DRV_NowMs measures silence
    // against a limit scaled by DRV_Ms. Differences must be taken within one clock.
    double tPrev = CLK_NowMs();
    // Bytes that queued up before the start would be spread over the short first pass and give
    // false times and a false rate.
    DiscardPending(dev, buf.get());
    double tData = DRV_NowMs();
    // Kept outside the loop so that input state carries over from one block to the next.
    StarterInputState inputs{};
    STM_ResetInputState(&inputs, B30_INPUTS);
    StarterRate rates{};
    int r = 0;
    while (DRV_HasParams(dev)) {
        if (DRV_StopAsked()) break;
        const double t0 = CLK_NowMs();
        DWORD pending = 0;
        r = COM_GetPending(&dev->link, &pending);
        if (r) break;
        ParamRecord* p = dev->params;
        if (pending == 0) {
            if (DRV_NowMs() - tData > DRV_Ms(B30_SILENCE_MS)) {
                r = ERROR_TIMEOUT;
                break;
            }
            // The rate is a mean over passes, so a pass that took no sample
            // counts as one at 0: the unit's samples that the line hands on
            // late come in a later pass, over that pass's time alone, and
            // would otherwise read as a rate well above the unit's.
            STM_AddRate(&rates, 0.0);
        } else {
            // Any waiting byte restarts the silence limit, even one that turns out not to be a
            // sample. A stream of wrong bytes therefore shows as status 2 and not as a timeout.
            tData = DRV_NowMs();
            DRV_PutTime(&p[B30_INPUTS], t0);
            DRV_PutTime(&p[B30_FREQ], t0);
            DWORD got = 0;
            r = COM_ReadRaw(&dev->link, buf.get(), pending < B30_BUFFER_SIZE ? pending : B30_BUFFER_SIZE, &got);
            if (r) break;
            DataBlock block{};
            // A sample takes one byte, so got is the upper limit for the block; count is cut to
            // the number decoded further down.
            if (got > 0 && DEV_NewDataBlock(got, &block) == 0) {
                const uint32_t n = B30_DecodeStream(buf.get(), got, block.values);
                if (n == 0) {
                    DEV_FreeDataBlock(&block);
                    STM_AddRate(&rates, 0.0);
                    // Marks this pass only: the loop goes on, and the next pending check
                    // overwrites r.
                    r = 2;
                } else {
                    block.count = n;
                    const double dt = t0 - tPrev;
                    // The last sample falls on t0 and the first one step after the previous pass,
                    // so blocks join without overlap. With n = 4 and dt = 80 the times are t0 -
                    // 60, t0 - 40, t0 - 20 and t0.
                    for (uint32_t k = 0; k < n; ++k) block.times[k] = t0 - (n - 1 - k) * dt / n;
                    STM_ProcessInputBlock(dev, &block, &p[B30_CONFI0], B30_ROWS, 3, 0, 1, &inputs);
                    DRV_PutReading(&p[B30_INPUTS], block.values[n - 1], t0);
                    // 16 samples in 80 ms give 200 S/s. The guard covers two passes with the same
                    // clock value.
                    const double rate = dt > 0 ? n * 1000.0 / dt : 0.0;
                    DRV_PutReading(&p[B30_FREQ], STM_AddRate(&rates, rate), t0);
                    // Comes last because the block is handed over here; its newest value has
                    // already been read for the display.
                    STM_PushBlock(dev, 0, B30_INPUTS, &block);
                }
            }
        }
        SetStatuses(dev, static_cast<uint32_t>(r));
        DRV_Sleep(DRV_Ms(kPassMs));  // a rule wait: tests shorten it along with the unit's stream
        // The start of this pass, not the time after the sleep, so that dt covers the whole span
        // in which the next bytes arrive.
        tPrev = t0;
    }
    static const int kMarked[] = {B30_INPUTS, B30_FREQ};
    // The breaks on a port error or silence skip SetStatuses, so their code reaches both records
    // here.
    if (r) DRV_StreamFailed(dev, kMarked, 2, static_cast<uint32_t>(r));
    return 0;
}

int Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, Text(L"Identify device"), progress);
    // Must run before the thread starts, since both read the same port and would take each other's
    // bytes. The test is against 1 because a failure can be 0 or a nonzero error code.
    if (B30_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    return DRV_StreamStage(dev, progress, 33,
                          [](DeviceContext* d) { return DRV_StreamStart(d, nullptr, AcqThread, {B30_EVENT, B30_THREAD}); });
}

int Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    return DRV_StreamStopStage(dev, progress, nullptr, 5000, {B30_EVENT, B30_THREAD});
}

int Action(DeviceContext*, int) { return 0; }

int Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    // The record number is in the low 16 bits. Nothing is read from the port: the answer is the
    // status the thread last stored.
    const int i = index & 0xFFFF;
    return i == B30_INPUTS || i == B30_FREQ ? static_cast<int>(DRV_PeekStatus(&dev->params[i])) : 1;
}

int Write(DeviceContext*, int, const ParamValue*) { return 1; }

int GetSignal(DeviceContext* dev, int, uint32_t, double* value, double* time, DataQueue** fifo) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    return DRV_HandOutSignal(&dev->params[B30_INPUTS], value, time, fifo);
}

}  // namespace

long B30_SampleCheck(const uint8_t* bytes, size_t n, void*) {
    return n > 0 && IsSample(bytes[0]) ? 1 : DRV_FRAME_BAD;
}

// values needs room for n entries, as each byte can yield one. Bytes 0x91 and 0x96 give 1 and 6.
uint32_t B30_DecodeStream(const uint8_t* bytes, uint32_t n, double* values) {
    // Every sample is one byte: nothing is ever held back for the next pass.
    static const DRV_FrameRule kRule{nullptr, 0, B30_SampleCheck, nullptr, 0};
    struct Out {
        double* values;
        uint32_t count;
    } out{values, 0};
    DRV_ScanFrames(kRule, bytes, n, [](const uint8_t* b, size_t, void* o) {
        auto* to = static_cast<Out*>(o);
        to->values[to->count++] = b[0] & 7;
    }, &out);
    return out.count;
}

int B30_ProbeStream(DeviceContext* dev, uint32_t n) {
    std::vector<uint8_t> buf(n);
    // Old bytes are dropped first, so the check judges only what the unit sends now.
    COM_DrainPort(&dev->link);
    DWORD got = 0;
    if (COM_PortReadExact(reinterpret_cast<HANDLE>(dev->link.handle), buf.data(), n, &got) || got != n) return 0;
    for (uint8_t b : buf)
        if (!IsSample(b)) return 0;
    return 1;
}

int B30_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // The short probe turns away a wrong or silent device quickly; the long one, about half a
    // second at 200 S/s, confirms the stream. One byte outside the pattern fails either.
    if (!B30_ProbeStream(dev, 10) || !B30_ProbeStream(dev, 100)) {
        dev->id[0] = L'\0';
        dev->id[1] = L'\0';
        return 0;
    }
    // The unit is recognised by its stream alone and is never queried, so the identity is fixed
    // text.
    const char* const items[4] = {"BREMO30", "n/a", "n/a", "n/a"};
    DRV_SetIdentity(dev, items, model, second, firmware, serial, "");
    return 1;
}

int B30_Validate(DeviceContext* dev, int) {
    if (!DRV_HasParams(dev)) return 1;
    return STM_ClampTriggerRows(dev, B30_CONFI0, B30_ROWS);
}

int B30_Info(DeviceContext*, DeviceInfo* out) {
    return ACQ_FillInfo(out, L"BREMO30", L"2.3", L"USB Starter and Marker", kDescription, DEVT_STARTER, nullptr);
}

constexpr DRV_Link kLink = {.timeout = 1000,
                            .logStyle = COMLOG_TEXT,
                            .serial = {.baud = 115200, .inQueue = 5000, .outQueue = 512}};

int B30_Create(DeviceContext* dev, int) {
    const int r = STM_CreateStarter(dev, kLink, 100, kRows, B30_PARAM_COUNT,
                                    {{B30_Info, B30_Identify, B30_Validate, Init, Deinit, Action, Read, Write},
                                     GetSignal});
#if VELTAR_DRIVER_PAGES
    // The pages are attached only once creation has succeeded.
    if (r == 0) {
        dev->ops.OpParamPage = B30_ParamPageProc;
        dev->ops.OpPanel = B30_PanelProc;
    }
#endif
    return r;
}

#if VELTAR_DRIVER_PAGES
INT_PTR B30_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    // Edits the same rows that B30_Validate clamps and the acquisition thread passes on with each
    // block.
    return STM_TriggerPageProc(page, message, wParam, lParam, B30_CONFI0, B30_ROWS, 4);
}
#endif

#if VELTAR_DRIVER_PAGES
INT_PTR B30_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    static const StarterPanel kLayout = {B30_INPUTS, 3, 3, 18, 0, 69, 1, B30_FREQ, 5, L"Status parameters"};
    return STM_PanelProc(panel, message, wParam, lParam, kLayout);
}
#endif
