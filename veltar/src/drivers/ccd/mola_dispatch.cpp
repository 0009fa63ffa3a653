// The MOLA family's operation slots that the framework calls by parameter or
// action index: reads, writes and actions go to their commands, validation
// keeps the table's flags and limits in step with the model, and the signal
// names follow the wavelengths.
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/device_timers.h"
#include "devices/signals.h"
#include "drivers/ccd/ccd_link.h"
#include "drivers/ccd/ccd_stream.h"
#include "drivers/ccd/mola.h"
#include "drivers/ccd/ui/mola_pages.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/frame_a/module_search.h"
#include "foundation/clock.h"
#include "foundation/str_util.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#include "platform/core/winuser.h"

namespace {

constexpr int kStatus = 33;
constexpr int kTextFirst = 81;  // "User specification", "Adv. specification", "Lamp ID"
constexpr int kDeviceTime = 84;
constexpr int kZivData = 96;
constexpr int kStreamWord = 97;
constexpr int kScanData = 98;
constexpr int kDFunction = 15;
constexpr int kConfigSignal1 = 66;
constexpr int kSignal1 = 112;
// Not a row of the table but an alias: a read of this index is answered as a read of kStatus,
// before anything is looked up in the table.
constexpr int kStatusPseudo = 32767;
constexpr UINT kScanMessage = WM_USER + 91;
constexpr WPARAM kScanButton = 5101;
constexpr double kResetPollMs = 400;
constexpr double kResetLimitMs = 8000;

// `last` is an index, not a count, hence the strict comparison: for last = 5 the table must hold
// at least six rows.
bool HasParams(DeviceContext* dev, int last) { return dev && dev->params && dev->paramCount > last; }

// Indexes the table without a check, so the caller has to know that the table exists and is long
// enough.
uint32_t Word(DeviceContext* dev, int index) { return DRV_PeekWord(&dev->params[index]); }

bool ShutterBase(DeviceContext* dev) { return MOLA_HasShutter(Word(dev, MOLA_P_BASE_MODEL)); }

// The read of a parameter that has no command: its stored read status.
int StoredStatus(DeviceContext* dev, int index) { return int(DRV_PeekStatus(&dev->params[index])); }

}  // namespace

// Rows that MOLA_NumberAt knows are read through the shared number command and don't reach the
// switch; the rest are picked by index. Returns 1 for a missing or short table and for an index
// with no read, otherwise the result of the command or the stored status.
int MOLA_ReadParam(DeviceContext* dev, int index) {
    if (!HasParams(dev, MOLA_P_ALL)) return 1;
    if (index == kStatusPseudo || index == kStatus) return MOLA_ReadStatus(dev, 1, nullptr, nullptr);
    if (const char* letters = MOLA_NumberAt(index)) return MOLA_CmdNumberRead(dev, letters, 1, nullptr, nullptr);
    switch (index) {
        case MOLA_P_LAMP: return MOLA_CmdLPr(dev, 1, nullptr, nullptr);
        // Rows 2 to 5 are channels 0 to 3, so row 4 reads channel 2.
        case 2: case 3: case 4: case 5: return MOLA_CmdWLr(dev, 1, index - 2, nullptr, nullptr);
        // The three rows share one command, so a read of one of them asks for the whole group. The
        // same holds for 26 to 29, 30 and 31, and 68 to 70.
        case 19: case 20: case 21: return MOLA_CmdDSr(dev, nullptr, nullptr, nullptr);
        case 26: case 27: case 28: case 29: return MOLA_CmdFGr(dev, nullptr);
        case 30: case 31: return MOLA_CmdFTr(dev, nullptr, nullptr);
        case 35: case 36: case 37: case 38:
            // Turns the row into a signal number, which MOLA_GetChannelValue turns back into the
            // same row by adding MOLA_P_ABSORBANCE again.
            return MOLA_GetChannelValue(dev, 1, uint32_t(index - MOLA_P_ABSORBANCE), nullptr, nullptr, nullptr);
        case 40: case 41: case 42: case 43: return MOLA_CmdIXr(dev, 1, index - 40, nullptr, nullptr);
        case 53: return MOLA_CmdLLr(dev, 1, nullptr, nullptr);
        case 59: return MOLA_CmdAGr(dev, nullptr);
        case MOLA_P_SCAN_RANGE: return MOLA_CmdWRr(dev, 1, 1, nullptr, nullptr);
        case 68: case 69: case 70: return MOLA_CmdPLr(dev, nullptr, nullptr, nullptr);
        case 79: case 88: case 89: case 90: case 91: case 93: case 122: return StoredStatus(dev, index);
        case 80: return MOLA_CmdWRr(dev, 1, 0, nullptr, nullptr);
        case 81: case 82: case 83: {
            static const char* const kText[] = {"EXr", "ASr", "LNr"};
            // The order of kText must follow rows 81 to 83: row 82 gives entry 1, "ASr".
            return MOLA_CmdTextRead(dev, kText[index - kTextFirst], index);
        }
        case kDeviceTime: return MOLA_CmdRTr(dev, nullptr, nullptr);
        case kZivData: return MOLA_CmdZIv(dev);
        case kScanData: return MOLA_CmdScanRead(dev, nullptr, nullptr, nullptr, nullptr);
        default: return 1;
    }
}

// A null value is refused with the same code as a missing device or table. An index without a
// write returns 0, so such a row counts as written, whereas MOLA_ReadParam answers 1 for an index
// it doesn't know.
int MOLA_WriteParam(DeviceContext* dev, int index, const ParamValue* value) {
    if (!HasParams(dev, MOLA_P_ALL) || !value) return ERROR_INVALID_HANDLE;
    MolaPrivate* mp = MOLA_Private(dev);
    if (!mp) return ERROR_INVALID_HANDLE;
    if (const char* letters = MOLA_NumberAt(index)) {
        // The number is loaded from a copy of the row that carries the new value beside the row's
        // own type and settings. The row in the table isn't touched here, so a failed command
        // leaves it as this function found it.
        ParamRecord probe = dev->params[index];
        probe.val = *value;
        const int res = MOLA_CmdNumberWrite(dev, letters, DRV_LoadValue(&probe));
        // The signal names are rebuilt only once the device has taken the new value and only if
        // custom names are in use. The notification comes last so that listeners find the new
        // names.
        if (index == kDFunction && res == 0 && dev->dnUse) {
            MOLA_UpdateSignalNames(dev);
            DEV_NotifySignalsChanged(dev);
        }
        return res;
    }
    const int32_t v = value->i;
    switch (index) {
        case MOLA_P_LAMP: return MOLA_CmdLPw(dev, v != 0);
        case 2: case 3: case 4: case 5:
            // The write has no channel argument: it works from the whole set in mp->wavelength, so
            // the one changed entry is stored first and the other three go along as they were.
            mp->wavelength[index - 2] = value->d;
            return MOLA_WriteWavelengths(dev);
        case 11: return MOLA_CmdFSw(dev, value->u);
        // Each row of the group fills its own argument position and passes null for the others.
        // Keep the position in step with the row when adding a case.
        case 19: return MOLA_CmdDSw(dev, &v, nullptr, nullptr);
        case 20: return MOLA_CmdDSw(dev, nullptr, &v, nullptr);
        case 21: return MOLA_CmdDSw(dev, nullptr, nullptr, &v);
        case 26: return MOLA_CmdFGw(dev, &v, nullptr, nullptr, nullptr);
        case 27: return MOLA_CmdFGw(dev, nullptr, &v, nullptr, nullptr);
        case 28: return MOLA_CmdFGw(dev, nullptr, nullptr, &v, nullptr);
        case 29: return MOLA_CmdFGw(dev, nullptr, nullptr, nullptr, &v);
        case 30: return MOLA_CmdFTw(dev, &v, nullptr);
        case 31: return MOLA_CmdFTw(dev, nullptr, &v);
        case 59:
            // Only the pointer is passed on, not the length, so a block shorter than eight 32-bit
            // integers (32 bytes) must be stopped here. A longer one is accepted.
            if (!value->blob.data || value->blob.len < 8 * sizeof(int32_t)) return ERROR_INVALID_PARAMETER;
            return MOLA_CmdAGw(dev, static_cast<const int32_t*>(value->blob.data));
        case MOLA_P_SCAN_RANGE: return MOLA_CmdWSw(dev, value->u);
        case 68: return MOLA_CmdPLw(dev, &v, nullptr, nullptr);
        case 69: return MOLA_CmdPLw(dev, nullptr, &v, nullptr);
        case 70: return MOLA_CmdPLw(dev, nullptr, nullptr, &v);
        case 79:
            // Sends no command. Choices 1, 2 and 3 select 10000, 30000 and 60000; any other value,
            // 0 included, falls back to 750.
            mp->debugPeriod = value->u == 1 ? 10000 : value->u == 2 ? 30000 : value->u == 3 ? 60000 : 750;
            return 0;
        case kStreamWord: return MOLA_CmdMSw(dev, value->u);
        default: return 0;
    }
}

// Maps a signal number to its row: 0 to 3 are the absorbance rows, 4 to 17 run on from
// MOLA_P_V_D2, so signal 5 is the row after it. Anything higher is refused; since the index is
// unsigned, a negative number passed in ends up there too.
int MOLA_GetChannelValue(DeviceContext* dev, int, uint32_t index, double* value, double* time, DataQueue** fifo) {
    if (!HasParams(dev, MOLA_P_ALL)) return ERROR_INVALID_HANDLE;
    int rec = -1;
    if (index <= 3) rec = MOLA_P_ABSORBANCE + int(index);
    else if (index <= 17) rec = MOLA_P_V_D2 + int(index) - 4;
    if (rec < 0) return ERROR_INVALID_PARAMETER;
    return DRV_HandOutSignal(&dev->params[rec], value, time, fifo);
}

// ---- Actions --------------------------------------------------------------------------------------

int MOLA_PostScanCommand(DeviceContext* dev, int on) {
    MolaPrivate* mp = MOLA_Private(dev);
    if (!mp || !mp->scanWindow) return ERROR_INVALID_HANDLE;
    // Posted, not sent: the call returns before the window has acted, and the 0 that follows says
    // nothing about how the scan command turned out.
    PostMessageW(static_cast<HWND>(mp->scanWindow), kScanMessage, 0, on ? 1 : 0);
    return 0;
}

// Returns 1 on a base model without a shutter. The test state is set only after the start command
// has succeeded, so a refused start leaves the counters and flags of an earlier test alone.
int MOLA_StartShutterTest(DeviceContext* dev) {
    MolaPrivate* mp = MOLA_Private(dev);
    if (!mp) return ERROR_INVALID_HANDLE;
    if (!ShutterBase(dev)) return 1;
    MOLA_CmdMFw(dev, 1);
    if (const int r = MOLA_CmdTSw(dev)) return r;
    // Set only for variants with the shutter test; shutterTestRunning below is set for any base
    // model with a shutter.
    if (MOLA_Variant(dev).shutterTest) mp->shutterTestOn = 1;
    mp->shutterRepeatCount = 0;
    mp->shutterTestRunning = 1;
    mp->shutterDataReady = 0;
    mp->shutterTestStart = CLK_NowMs();
    return 0;
}

// Switches the lamp off if it is lit, resets, waits for the device to report status 0, reads the
// lamp text again and relights the lamp if it was on. The result is that of the reset command
// alone: a wait that runs out or a failed relight doesn't change it.
int MOLA_ResetDetector(DeviceContext* dev) {
    if (!HasParams(dev, MOLA_P_ALL)) return ERROR_INVALID_HANDLE;
    uint32_t status = 0;
    bool relight = false;
    // The lamp counts as on if either the device's status or the table says so. If the status
    // can't be read, relight stays false and the lamp isn't switched on at the end.
    if (MOLA_ReadStatus(dev, 1, &status, nullptr) == 0) relight = status == 1 || Word(dev, MOLA_P_LAMP) != 0;
    if (status == 1) {
        MOLA_CmdLPw(dev, 0);
        DRV_Sleep(DRV_Ms(100));
    }
    MOLA_CmdMFw(dev, 1);
    const int res = MOLA_CmdDRw(dev);
    MOLA_CmdMFw(dev, 0);
    const double start = DRV_NowMs();
    // Sleeps before the first query, so the device gets time to begin its reset. With 400 ms a
    // round and a limit of 8000 ms there are at most about 20 rounds, fewer when the reads
    // themselves take long. A failed read just leads to another round.
    do {
        DRV_Sleep(DRV_Ms(kResetPollMs));
        if (MOLA_ReadStatus(dev, 1, &status, nullptr) == 0 && status == 0) break;
    } while (DRV_NowMs() - start < DRV_Ms(kResetLimitMs));
    MOLA_CmdTextRead(dev, "LNr", 83);
    if (relight) MOLA_CmdLPw(dev, 1);
    return res;
}

// Drives the wavelengths through three sets (four different values, then all 250, then all 260)
// and puts the former ones back. Results of the steps are dropped; the caller gets only that of
// the restoring write.
int MOLA_SelfTest(DeviceContext* dev) {
    MolaPrivate* mp = MOLA_Private(dev);
    if (!mp) return ERROR_INVALID_HANDLE;
    // Refreshes rows 2 to 5 from the device first, because the values to be restored are taken
    // from those rows and not from mp->wavelength.
    for (int k = 0; k < 4; ++k) MOLA_CmdWLr(dev, k == 0, k, nullptr, nullptr);
    double kept[4];
    for (int k = 0; k < 4; ++k) kept[k] = dev->params[2 + k].val.d;
    static constexpr double kSteps[3][4] = {{254, 260, 270, 280}, {250, 250, 250, 250}, {260, 260, 260, 260}};
    for (const auto& step : kSteps) {
        std::memcpy(mp->wavelength, step, sizeof step);
        MOLA_WriteWavelengths(dev);
    }
    std::memcpy(mp->wavelength, kept, sizeof kept);
    return MOLA_WriteWavelengths(dev);
}

// The case numbers are positions in the device's action table, so both must be changed together. A
// missing table or an unknown index returns 0, the same as success.
int MOLA_RunAction(DeviceContext* dev, int index) {
    if (!dev || !dev->actions || !dev->params) return 0;
    switch (index) {
        case 0: return MOLA_CmdZRw(dev);
        case 1: return MOLA_CmdSGw(dev, 2);
        case 2: return MOLA_CmdHCw(dev);
        case 3: return MOLA_CmdBEw(dev);
        case 4: return MOLA_CmdDHw(dev, 1);
        case 5: return MOLA_Shutter(dev, 1);
        case 6: return MOLA_Shutter(dev, 0);
        case 7: return MOLA_StartShutterTest(dev);
        case 8:
            if (MolaPrivate* mp = MOLA_Private(dev)) {
                // Clears this one flag only: no command goes to the device, and shutterTestRunning
                // and the repeat count stay as they are.
                mp->shutterTestOn = 0;
                return 0;
            }
            return ERROR_INVALID_HANDLE;
        case 9: return MOLA_ResetDetector(dev);
        case 10: return MOLA_PostScanCommand(dev, 1);
        case 11: return MOLA_PostScanCommand(dev, 0);
        case 12: return MOLA_CmdGDw(dev);
        case 13: return MOLA_SelfTest(dev);
        default: return 0;
    }
}

int MOLA_Autozero(DeviceContext* dev) { return MOLA_CmdZRw(dev); }

// A code combined with DEVE_QUERY only asks whether the event is supported and changes nothing;
// the plain code carries it out. Unknown codes return 0.
int MOLA_Event(DeviceContext* dev, int code, int arg) {
    if (!HasParams(dev, MOLA_P_ALL)) return 0;
    const bool spectrum = Word(dev, MOLA_P_MODEL) < 12;
    if (code == (DEVE_SPECTRUM | DEVE_QUERY)) return spectrum ? 1 : 0;
    if (code == (DEVE_LAMPS | DEVE_QUERY)) return 1;
    if (code == DEVE_SPECTRUM) {
        // Pressing the panel's scan button is imitated with a WM_COMMAND. It is sent, not posted,
        // so this call waits until the panel has handled it. Without a panel, or on models from 12
        // up, nothing is sent but the event still counts as handled.
        MolaPrivate* mp = MOLA_Private(dev);
        if (mp && mp->panelWindow && spectrum)
            SendMessageW(static_cast<HWND>(mp->panelWindow), WM_COMMAND, kScanButton, 1);
        return 1;
    }
    if (code == DEVE_LAMPS) {
        MOLA_CmdLPw(dev, arg);
        return 1;
    }
    return 0;
}

// ---- Search, validation and signal names ------------------------------------------------------

int MOLA_Search(DeviceContext* dev, ItemList* results) {
    return DLA_FindModules(dev, results, L"*MOLA*|*QOZ*|*TALBOARD*|*PERNBOARD*", 0, "WEXAR7");
}

namespace {

struct DiagQuantity {
    const wchar_t* text;
    const wchar_t* quantity;
    const wchar_t* unit;
    int decimals;
};

// Indexed by the code in the two configuration rows, so the order matters: code 7 is EXT_TEMP.
// MOLA_Validate refuses codes from 13 up, the number of entries here, and that bound must grow
// with the table.
constexpr DiagQuantity kDiag[] = {
    {L"VSYS", L"voltage", L"V", 3},          {L"VDD", L"voltage", L"V", 3},
    {L"VAP", L"voltage", L"V", 3},           {L"VAN", L"voltage", L"V", 3},
    {L"VFANS", L"voltage", L"V", 3},         {L"SFAN1", L"speed", L"rpm", 0},
    {L"SFAN2", L"speed", L"rpm", 0},         {L"EXT_TEMP", L"temperature", L"\u00b0C", 2},
    {L"CPU_TEMP", L"temperature", L"\u00b0C", 2}, {L"SHT_CNT", L"", L"", 0},
    {L"DIN", L"", L"", 0},                   {L"DOUT", L"", L"", 0},
    {L"FLAGS", L"", L"", 0},
};

void Flag(DeviceContext* dev, int index, uint32_t bits, bool on) {
    uint32_t& f = dev->params[index].flags;
    f = on ? f | bits : f & ~bits;
}

// A test row's own signals are what its kit measures: validation turns them
// on again in the built table (and for any table built later), also after a
// user switched them off.
void EnableSignal(DeviceContext* dev, int index) {
    Flag(dev, index, DPF_SIGNAL, true);
    Flag(dev, index, DPF_SIGNALOFF, false);
    // The built list has its own disabled mark apart from the row's flags. The loop goes on after
    // a match, so several signals on the same row are all switched on.
    for (uint32_t s = 0; dev->signals && s < dev->signalCount; ++s)
        if (dev->signals[s].pidx == index) dev->signals[s].disabled = 0;
}

// The limit has to go into the member that fits the row's type: a double row takes it as a
// floating-point number, other rows as an unsigned integer.
void SetLimits(ParamRecord& rec, uint32_t lo, uint32_t hi) {
    if (rec.type == DVT_DOUBLE) {
        rec.min.d = lo;
        rec.max.d = hi;
    } else {
        rec.min.u = lo;
        rec.max.u = hi;
    }
}

}  // namespace

int MOLA_UpdateSignalNames(DeviceContext* dev) {
    if (!HasParams(dev, MOLA_P_ALL)) return 1;
    static const wchar_t* const kPlaceholders[] = {L"{ch}", L"{wl}", L"{dl}", L"{sn}", nullptr};
    // An empty format falls back to the default, which names a channel by its wavelength.
    const wchar_t* format = dev->dnFormat[0] ? dev->dnFormat : L"Abs {wl}";
    for (int k = 0; k < 4; ++k) {
        wchar_t name[65];
        // A channel whose name can't be expanded keeps the label it had.
        if (DEV_ExpandSignalName(dev, k, format, kPlaceholders, MOLA_SignalNameField, name, 65))
            DEV_SetSignalLabel(dev, k, name);
    }
    return 1;
}

// Works only on the call for the whole table, index -1; a single changed row is accepted as it is.
// It derives everything from the two model rows and both sets and clears flags, so it can run
// again after the model changes.
int MOLA_Validate(DeviceContext* dev, int index) {
    if (index != -1 || !HasParams(dev, MOLA_P_ALL)) return 1;
    const uint32_t model = Word(dev, MOLA_P_MODEL);
    const uint32_t base = Word(dev, MOLA_P_BASE_MODEL);
    const int channels = CCDD_ModelChannels(model);
    const int settable = MOLA_ModelWavelengths(model);
    const uint32_t lo = uint32_t(MOLA_LowerNm(base)), hi = uint32_t(MOLA_ModelUpperNm(model));
    const bool fixed = model >= 12 && model <= 15;
    for (int k = 0; k < 4; ++k) {
        // With two channels, k = 0 and 1 get their signals and 2 and 3 lose them. The wavelength
        // rows below follow the settable count instead, which may differ from the channel count.
        Flag(dev, MOLA_P_ABSORBANCE + k, DPF_SIGNAL, k < channels);
        Flag(dev, MOLA_P_DIAG_INTENSITY_A + k, DPF_SIGNAL, k < channels);
        Flag(dev, 2 + k, DPF_PROGRAM | DPF_INITWRITE, k < settable);
        Flag(dev, 2 + k, DPF_NOWRITEJOB, fixed);
        SetLimits(dev->params[2 + k], lo, hi);
    }
    ParamRecord& scan = dev->params[MOLA_P_SCAN_RANGE];
    // The row packs both ends of the range into one word, so each limit is a packed pair too:
    // neither end may lie below lo or above hi.
    scan.min.u = DPK_RANGE_MAKE(lo, lo);
    scan.max.u = DPK_RANGE_MAKE(hi, hi);
    // Comes after the channel loop, so it has the last word on any row that both touch. Only one
    // branch runs: base 5 gets none of the enabling below, and lamp signals take precedence over
    // the shutter test.
    if (base == 5) {
        for (int i = MOLA_P_V_D2; i <= kSignal1 + 1; ++i) Flag(dev, i, DPF_SIGNAL, false);
    } else if (MOLA_Variant(dev).lampSignals) {
        for (int i : {MOLA_P_V_D2, MOLA_P_I_D2, MOLA_P_DIAG_INTENSITY_A}) EnableSignal(dev, i);
    } else if (MOLA_Variant(dev).shutterTest) {
        for (int i : {MOLA_P_SHT_CLOSE, MOLA_P_SHT_OPEN}) EnableSignal(dev, i);
    }
    for (int s = 0; s < 2; ++s) {
        const uint32_t code = Word(dev, kConfigSignal1 + s);
        // An unknown code leaves the row's quantity, unit, decimals and label untouched, and keeps
        // the lookup inside kDiag.
        if (code >= 13) continue;
        ParamRecord& rec = dev->params[kSignal1 + s];
        UTL_CopyTextW(rec.quant, 64, kDiag[code].quantity);
        UTL_CopyTextW(rec.unit, 8, kDiag[code].unit);
        // The old decimals field is cleared before the new one is merged in, otherwise the bits of
        // both would mix. For code 7 the row gets two decimals and the label "Signal1 (EXT_TEMP)"
        // on the first signal.
        rec.flags = (rec.flags & ~DPF_DECIMALS) | DPF_MAKEDECIMALS(kDiag[code].decimals);
        wchar_t label[64];
        PLT_swprintf(label, 64, L"%ls%d (%ls)", L"Signal", s + 1, kDiag[code].text);
        // Labels go by signal number, not by row: rows 112 and 113 are signals 16 and 17, the last
        // two that MOLA_GetChannelValue accepts.
        DEV_SetSignalLabel(dev, 16 + s, label);
    }
    if (dev->dnUse) MOLA_UpdateSignalNames(dev);
    return 1;
}

// Fills the device's operation table, through which the framework reaches this driver. In a build
// without VELTAR_DRIVER_PAGES the three page and panel slots aren't assigned here and keep what
// they held.
void MOLA_SetOperations(DeviceContext* dev) {
    DeviceOps& ops = dev->ops;
    ops.OpSearch = MOLA_Search;
    ops.OpOpen = MOLA_Open;
    ops.OpClose = MOLA_Close;
    ops.OpIdentify = MOLA_Identify;
    ops.OpValidate = MOLA_Validate;
    ops.OpInit = MOLA_Init;
    ops.OpDeinit = MOLA_Deinit;
    ops.OpAction = MOLA_RunAction;
    ops.OpRead = MOLA_ReadParam;
    ops.OpWrite = MOLA_WriteParam;
    ops.OpPreset = MOLA_Preset;
    ops.OpEvent = MOLA_Event;
    ops.OpAutozero = MOLA_Autozero;
    ops.OpGetSignal = MOLA_GetChannelValue;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = MOLA_ModelPageProc;
    ops.OpStartStopPage = MOLA_StartStopPageProc;
    ops.OpPanel = MOLA_PanelProc;
#endif
}
