// The COM loop starter and marker: recognition by the plug's echo and its
// RTS-to-RING loop, RTS on and DTR off while it runs, and the thread that
// samples CTS and DSR in blocks of ten, 5 ms apart.
#include "drivers/virtual/loop_starter.h"

#include <cstdio>
#include <cstring>

#include "devices/com_enum.h"
#include "devices/comm_link.h"
#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/driver_registry.h"
#include "devices/signals.h"
#include "drivers/common/drv_describe.h"
#include "drivers/virtual/acquisition.h"
#include "drivers/common/drv_stream.h"
#include "drivers/virtual/starter_inputs.h"
#include "drivers/virtual/ui/starter_pages.h"
#include "foundation/clock.h"
#include "foundation/translate.h"
#include "platform/core/serial.h"
#include "platform/core/winerror.h"

namespace {

const wchar_t kDescription[] =
    L"COM Loop Starter and Marker can be used as external starter and marker. It is very simple contruction. "
    L"Device detects input signals through CTS and DSR status lines of serial port. See picture for details.";

// Only the Inputs row below carries these flags. Frequency is merely recorded, which is why
// GetSignal has a single row to hand out.
constexpr uint32_t kSignalFlags = DPF_FIFO | DPF_SIGNAL | DPF_SIGNALOFF;

// Row order is part of the contract: the thread, Read, GetSignal and the pages reach rows by LOOP_
// index, so a row moved here without its index would send readings to the wrong parameter.
const DRV_ParamRow kRows[LOOP_PARAM_COUNT] = {
    {L"t_dummy", nullptr, nullptr, 0x3, DVT_BOOL, 0, 0, nullptr, 0, 0, 0, nullptr, 0},
    {L"Inputs", L"logic", L"", kSignalFlags, DVT_DOUBLE, 0, 1, nullptr, 0, 0, 0, nullptr, 0},
    {L"Frequency", L"frequency", L"S/s", DPF_RECORDED, DVT_DOUBLE, 0, 0, nullptr, 0, 0, 0, nullptr, 0},
    {L"t_confi0", nullptr, nullptr, 0x3, DVT_UINT, 0, 0, nullptr, 0x12821, 0, 0, nullptr, 0},
    {L"t_confi1", nullptr, nullptr, 0x3, DVT_UINT, 0, 0, nullptr, 0x22811, 0, 0, nullptr, 0},
    {L"t_event", nullptr, nullptr, DPF_INTERNAL, DVT_HEX, 0, 0, nullptr, 0, 0, 0, nullptr, 0},
    {L"t_thread", nullptr, nullptr, DPF_INTERNAL, DVT_HEX, 0, 0, nullptr, 0, 0, 0, nullptr, 0},
};

// Sent with a carriage return appended, but compared without one in IdentifyDevice.
constexpr char kEcho[] = "ABCDE";
// Ten samples make a block last about 50 ms, or roughly 200 S/s. Sleep may run longer, so the
// thread measures the real rate instead of assuming this one.
constexpr DWORD kSampleMs = 5;

const wchar_t* Text(const wchar_t* english) { return TR_TranslateDevText(english); }

HANDLE Port(const DeviceContext* dev) { return reinterpret_cast<HANDLE>(dev->link.handle); }

int Exchange(DeviceContext* dev) {
    CommLink& l = dev->link;
    std::snprintf(l.txText, sizeof l.txText, "%s\r", kEcho);
    return COM_TransactRetry(&l);
}

// The modem status after the wait; false when it cannot be read.
bool ModemStatus(DeviceContext* dev, DWORD* status) {
    // Gives a line that was just switched time to show up in the status word before it is read.
    Sleep(1);
    return GetCommModemStatus(Port(dev), status) != 0;
}

int IdentifyDevice(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    DWORD status = 0;
    // The steps run left to right and stop at the first failure. Two exchanges must succeed, but
    // only the second reply is compared. RING must then be off with RTS off and on with RTS on, so
    // a RING line stuck at either level is rejected. Success leaves both DTR and RTS on, while a
    // failure leaves them as the last step set them.
    const bool found = Exchange(dev) == 0 && Exchange(dev) == 0 && std::strcmp(dev->link.rxText, kEcho) == 0 &&
                       COM_PortSetDtr(Port(dev), 1) && COM_PortSetRts(Port(dev), 0) &&
                       ModemStatus(dev, &status) && !(status & MS_RING_ON) && COM_PortSetRts(Port(dev), 1) &&
                       ModemStatus(dev, &status) && (status & MS_RING_ON);
    if (!found) {
        dev->id[0] = L'\0';
        dev->id[1] = L'\0';
        return 0;
    }
    // The plug only echoes what it is sent, so its identity is fixed text rather than something
    // read from it.
    const char* const items[4] = {"LoopSM", "n/a", "n/a", "n/a"};
    DRV_SetIdentity(dev, items, model, second, firmware, serial, "");
    return 1;
}

DWORD AcqThread(void* arg) {
    auto* dev = static_cast<DeviceContext*>(arg);
    if (!DRV_HasParams(dev) || dev->signalCount < 1) return 0;
    if (DRV_StopAsked()) return 0;
    // Starting point for the first rate. That block spans only nine sleeps, about 45 ms, giving
    // near 222 S/s; later ones run from last sample to last sample, ten sleeps or 50 ms, giving
    // 200 S/s.
    double tPrev = CLK_NowMs();
    StarterInputState inputs{};
    STM_ResetInputState(&inputs, LOOP_INPUTS);
    StarterRate rates{};
    // Declared outside the loop so that the last good status also carries over into the next
    // block. Until a read succeeds, both inputs count as off.
    DWORD status = 0;
    while (!DRV_StopAsked() && DRV_HasParams(dev)) {
        ParamRecord* p = dev->params;
        DataBlock block{};
        if (DEV_NewDataBlock(LOOP_BLOCK, &block) == 0) {
            for (int k = 0; k < LOOP_BLOCK; ++k) {
                // Each sample has its own time, taken just before the lines are read, so uneven
                // sleeps do not distort the time axis.
                block.times[k] = CLK_NowMs();
                // A failed read keeps the status word of the sample before.
                GetCommModemStatus(Port(dev), &status);
                // CTS is bit 0 and DSR bit 1, so a sample ranges from 0 to 3: DSR alone gives 2,
                // both lines give 3.
                block.values[k] = ((status & MS_CTS_ON) ? 1 : 0) | ((status & MS_DSR_ON) ? 2 : 0);
                Sleep(kSampleMs);
            }
            block.count = LOOP_BLOCK;
            const double tLast = block.times[LOOP_BLOCK - 1];
            DRV_PutTime(&p[LOOP_INPUTS], tLast);
            DRV_PutTime(&p[LOOP_FREQ], tLast);
            // The input state outlives the block, so a change of level that falls between two
            // blocks can still be followed.
            STM_ProcessInputBlock(dev, &block, &p[LOOP_CONFI0], LOOP_ROWS, 2, 0, 1, &inputs);
            DRV_PutReading(&p[LOOP_INPUTS], block.values[LOOP_BLOCK - 1], tLast);
            const double span = tLast - tPrev;
            // A clock that has not advanced yields a rate of 0 instead of a division by zero.
            DRV_PutReading(&p[LOOP_FREQ], STM_AddRate(&rates, span > 0 ? LOOP_BLOCK * 1000.0 / span : 0.0), tLast);
            // Comes last because the block is handed on here: the loop neither touches nor frees
            // it afterwards, and takes a new one on the next pass.
            STM_PushBlock(dev, 0, LOOP_INPUTS, &block);
            tPrev = tLast;
        }
        DRV_PutStatus(&p[LOOP_INPUTS], 0);
        DRV_PutStatus(&p[LOOP_FREQ], 0);
    }
    return 0;
}

// Identification switches RTS and DTR itself, so it has to finish before the lines get their
// running levels and the sampling thread starts.
int Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, Text(L"Identify device"), progress);
    if (IdentifyDevice(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    DEV_SetProgress(25, Text(L"Setting RTS & DTR lines"), progress);
    COM_PortSetRts(Port(dev), 1);
    // Needed because a successful identification leaves DTR on.
    COM_PortSetDtr(Port(dev), 0);
    return DRV_StreamStage(dev, progress, 50,
                          [](DeviceContext* d) { return DRV_StreamStart(d, nullptr, AcqThread, {LOOP_EVENT, LOOP_THREAD}); });
}

int Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    // The thread is stopped before the lines change, and this result is what the caller gets,
    // although the remaining steps run whatever it is.
    const int r = DRV_StreamStop(dev, nullptr, 5000, {LOOP_EVENT, LOOP_THREAD});
    DEV_SetProgress(50, Text(L"Setting RTS & DTR lines"), progress);
    COM_PortSetRts(Port(dev), 1);
    COM_PortSetDtr(Port(dev), 1);
    DEV_SetProgress(100, Text(L"Done"), progress);
    return r;
}

int Action(DeviceContext*, int) { return 0; }

// Returns the row's status, not its value. Only the low 16 bits select the row, so 0x10001 reads
// row 1, Inputs; any row other than the two measured ones gives 1.
int Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    const int i = index & 0xFFFF;
    return i == LOOP_INPUTS || i == LOOP_FREQ ? static_cast<int>(DRV_PeekStatus(&dev->params[i])) : 1;
}

int Write(DeviceContext*, int, const ParamValue*) { return 1; }

// The signal number is ignored, since Inputs is the only signal row.
int GetSignal(DeviceContext* dev, int, uint32_t, double* value, double* time, DataQueue** fifo) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    return DRV_HandOutSignal(&dev->params[LOOP_INPUTS], value, time, fifo);
}

}  // namespace

// Checks only for a null device, as identification uses the link and the identity text but no
// parameter rows.
int LOOP_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return IdentifyDevice(dev, model, second, firmware, serial);
}

// Clamps all trigger rows whichever index was changed.
int LOOP_Validate(DeviceContext* dev, int) {
    if (!DRV_HasParams(dev)) return 1;
    return STM_ClampTriggerRows(dev, LOOP_CONFI0, LOOP_ROWS);
}

int LOOP_Info(DeviceContext*, DeviceInfo* out) {
    return ACQ_FillInfo(out, L"LOOPSM", L"3.3", L"COM Loop Starter and Marker", kDescription, DEVT_STARTER, nullptr);
}

constexpr DRV_Link kLink = {.timeout = 300, .serial = {.baud = 19200, .inQueue = 100, .outQueue = 512}};

int LOOP_Create(DeviceContext* dev, int) {
    const int r = STM_CreateStarter(dev, kLink, 20, kRows, LOOP_PARAM_COUNT,
                                    {{LOOP_Info, LOOP_Identify, LOOP_Validate, Init, Deinit, Action, Read, Write},
                                     GetSignal});
#if VELTAR_DRIVER_PAGES
    // The page hooks are set only once creation has succeeded.
    if (r == 0) {
        dev->ops.OpParamPage = LOOP_ParamPageProc;
        dev->ops.OpPanel = LOOP_PanelProc;
    }
#endif
    return r;
}

#if VELTAR_DRIVER_PAGES
INT_PTR LOOP_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    // The first row and row count must match those used by LOOP_Validate and the thread, so that
    // all three work on the same trigger settings.
    return STM_TriggerPageProc(page, message, wParam, lParam, LOOP_CONFI0, LOOP_ROWS, 3);
}
#endif

#if VELTAR_DRIVER_PAGES
INT_PTR LOOP_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    static const StarterPanel kLayout = {LOOP_INPUTS, 2, 3, 18, 104, 104, 1, LOOP_FREQ, 5, L"Status parameters"};
    return STM_PanelProc(panel, message, wParam, lParam, kLayout);
}
#endif
