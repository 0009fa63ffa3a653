// The LCT5100 column oven: heating on/off and its setpoint, the measured
// temperature as the one signal, the state word for readiness. It speaks no
// line protocol of its own: every exchange is one object of the module on
// the RS-485 bus, so the link only carries the bus address (user id) and,
// while open, the bus connection in its handle.
#include "drivers/fluidics/lct5100.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>
#include <string_view>

#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_search.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/fluidics/uln_bus.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/item_list.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

namespace {

constexpr DeviceInfo kInfo = {.id = L"LCT5100", .version = L"1.5", .title = L"Column Oven", .description = L"",
                              .maker = L"INGOS s.r.o.", .typeMask = DEVT_OVEN};
// The bus address travels as decimal text in userId and Address() turns it into a number; a new
// oven starts at 3.
constexpr DRV_Link kLink = {.type = COML_USERID, .kinds = COMK_USERID, .userId = L"3"};

// Rows are found by position: dev->params is indexed with the LCT_ constants, so the order here
// must follow them. Names cannot serve instead, since two rows are both called "Status". The array
// size is fixed by LCT_PARAM_COUNT, so a forgotten row would compile as an empty one.
const DRV_ParamRow kParams[LCT_PARAM_COUNT] = {
    {.name = L"Heat", .flags = DPF_RECORDED | DPF_WRITABLE | DPF_PROGRAM | DPF_INITREAD, .type = DVT_BOOL,
     .guit = DPK_SWITCH, .style = 1, .suffix = L" A"},
    {.name = L"Set temperature", .quantity = L"temperature", .unit = L"\u00B0C",
     .flags = DPF_RECORDED | DPF_WRITABLE | DPF_PROGRAM | DPF_INITWRITE | DPF_INITREAD | DPF_HASMIN | DPF_HASMAX |
              DPF_MAKEDECIMALS(1),
     .type = DVT_DOUBLE, .value = 25.0, .min = 0.0, .max = 80.0, .suffix = L" A"},
    {.name = L"Temperature", .quantity = L"temperature", .unit = L"\u00B0C",
     .flags = DPF_SIGNAL | DPF_INITREAD | DPF_MAKEDECIMALS(1), .type = DVT_DOUBLE, .style = 1, .suffix = L" A"},
    {.name = L"Status", .type = DVT_INT},
    {.name = L"Status", .flags = DPF_RECORDED | DRV_PF_SPARE4 | DPF_INITREAD, .type = DVT_UINT, .guit = DPK_READOUT,
     .style = 1, .suffix = L" A"},
    {.name = L"i_heat_a", .flags = DPF_RECORDED | DPF_WRITABLE, .type = DVT_BOOL, .value = 1},
    {.name = L"d_heat_a", .flags = DPF_RECORDED | DPF_WRITABLE, .type = DVT_BOOL, .value = 0},
};

// The position here is the index that LCT5100_Action tests, and LCT5100_Create passes the count as
// a literal 1; a further action needs both places changed.
const wchar_t* const kActionNames[] = {L"Clear errors"};

// Objects of the module.
enum : int {
    OBJ_STATUS = 30,
    OBJ_CLEAR_ERRORS = 31,
    // Temperature and setpoint both travel as signed 16-bit little-endian tenths of a degree: 253
    // is 25.3 °C.
    OBJ_TEMPERATURE = 301,
    OBJ_SETPOINT = 311,
    OBJ_STATE = 321,
    // On and off are two separate commands without data; their effect is seen in bit 1 of
    // OBJ_STATE.
    OBJ_HEAT_ON = 331,
    OBJ_HEAT_OFF = 341,
};

// Serves as both the reply buffer's size and the parser's upper limit, so the parser cannot run
// past the buffer.
constexpr int kIdentReplySize = 128;
constexpr int kFirstAddress = 1;
constexpr int kLastAddress = 64;
// Tested at the top of each turn in DriveHeat, so the exchanges and sleep of the last turn can
// carry the wait a little beyond it.
constexpr uint32_t kHeatWaitMs = 5000;
constexpr uint32_t kHeatPollMs = 250;
constexpr uint32_t kMinPanelPeriod = 200;

// A handle of 0 gives a null pointer, which is the test for "not open" throughout the driver. dev
// itself must not be null.
ULN_Connection* Conn(const DeviceContext* dev) { return reinterpret_cast<ULN_Connection*>(dev->link.handle); }

// Text that does not begin with a number gives address 0, and anything after the digits is
// ignored.
int Address(const DeviceContext* dev) {
    return static_cast<int>(std::wcstol(dev->link.userId, nullptr, 10));
}

// One 2-byte object read, its midpoint stamped on rec whether it came or not
// (a failed signal read repeats its value at the new time).
bool ReadWord(DeviceContext* dev, int object, ParamRecord& rec, uint16_t* word) {
    uint8_t bytes[2] = {};
    const double before = CLK_NowMs();
    const int r = ULN_ReadObject(Conn(dev), object, bytes, 2);
    const double after = CLK_NowMs();
    DRV_PutTime(&rec, (before + after) / 2);
    // On failure *word is left alone, so callers must return before storing it.
    if (r < 0) return false;
    *word = LoadLE16(bytes);
    return true;
}

// Success means only that the command was sent. No parameter record changes here;
// LCT5100_ReadState has to fetch the new state.
int Command(DeviceContext* dev, int object) {
    if (!Conn(dev)) return ERROR_INVALID_HANDLE;
    return ULN_SendCommand(Conn(dev), object, nullptr, 0) < 0 ? DRV_UNEXPECTED : 0;
}

// Sends the heating command until the state word follows, the wait is over
// or the step is cancelled. False when the last state read failed.
bool DriveHeat(DeviceContext* dev, DeviceProgress* progress, bool on, int wantedFlag) {
    const double start = DRV_NowMs();
    const double limit = DRV_Ms(kHeatWaitMs);
    int read = 0;
    // The caller must have run LCT5100_ReadState first, because the loop compares the recorded
    // heat state. If the start/stop flag is clear or the oven is already in the wanted state,
    // nothing is sent and the result is true.
    while (DRV_Flag(dev, wantedFlag) && (dev->params[LCT_HEAT].val.u != 0) != on) {
        const double elapsed = DRV_NowMs() - start;
        if (elapsed >= limit || !DEV_ProgressGoesOn(progress)) break;
        // The result is dropped on purpose: the state read that follows decides, and a lost
        // command is sent again on the next turn.
        Command(dev, on ? OBJ_HEAT_ON : OBJ_HEAT_OFF);
        // Refreshes the LCT_HEAT value the loop condition tests. A failed read leaves it
        // unchanged, so the loop goes on, and a later good read clears the error.
        read = LCT5100_ReadState(dev);
        const double now = DRV_NowMs() - start;
        // Maps the wait onto 50 to about 80 percent: halfway through, 0.5 * 30 + 50 gives 65.
        DEV_SetProgressPercent(static_cast<int>(now * 30 / limit + 50), progress);
        DRV_Sleep(DRV_Ms(kHeatPollMs));
    }
    // Running out of time or being cancelled still gives true as long as the last read worked.
    return read == 0;
}

}  // namespace

int LCT5100_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

int LCT5100_Connect(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // A connection still held would be lost by the new one.
    LCT5100_Close(dev);
    ULN_Connection* conn = ULN_Open(ULN_DEVICE_NAME, Address(dev), ULN_SERVICE_OPEN, 0, 1);
    dev->link.errors = 0;
    if (!conn) return DRV_UNEXPECTED;
    // The link owns the connection from here until LCT5100_Close. On a failed open the handle
    // stays 0, as the close above left it.
    dev->link.handle = reinterpret_cast<uintptr_t>(conn);
    return 0;
}

int LCT5100_Close(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (Conn(dev)) ULN_Close(Conn(dev));
    dev->link.handle = 0;
    return 0;
}

// Returns 1 and fills the four identity fields if the reply names this oven, otherwise 0. The list
// is cleared first, so a refused reply leaves no old identity behind.
int LCT5100_ParseIdent(const char* reply, int length, wchar_t* list, size_t size) {
    if (list && size >= 2) std::wmemset(list, 0, size);
    if (!reply || length < 0) return 0;
    // The reply is text: at most its first 128 bytes, up to a NUL.
    std::string_view text(reply, static_cast<size_t>(std::min(length, kIdentReplySize)));
    text = text.substr(0, text.find('\0'));
    if (text.find(".mt LCT5100") == std::string_view::npos) return 0;
    std::string firmware = "n/a";
    // 11 is the length of ".mt LCT5100", so with the marker at the start of the reply the search
    // begins just behind it.
    const size_t v = text.find('v', 11);
    if (v != std::string_view::npos) {
        // The version ends at the first blank from the second character after
        // the 'v' on, or with the reply.
        const size_t blank = v + 2 <= text.size() ? text.find(' ', v + 2) : std::string_view::npos;
        // For ".mt LCT5100 v1.5 x" the 'v' is at 12 and the blank at 16, so three characters from
        // 13 give "1.5".
        firmware = std::string(text.substr(v + 1, blank == std::string_view::npos ? std::string_view::npos
                                                                                   : blank - (v + 1)));
    }
    const char* const fields[4] = {"LCT5100", "n/a", firmware.c_str(), "n/a"};
    if (list && size >= 2) DRV_SetIdFields(list, size, fields);
    return 1;
}

// Returns 1 or 0, not an error code. The parsed identity is kept in dev->id, and the four outputs
// are filled from there; Search and Init pass null for all of them.
int LCT5100_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return 0;
    char reply[kIdentReplySize] = {};
    // Without a connection the length is -1, which the parser refuses like any failed exchange.
    const int length = Conn(dev) ? ULN_Identify(Conn(dev), Address(dev), ULN_SERVICE_IDENTIFY, ULN_IDENTIFY_FLAGS,
                                                nullptr, 0, reply, kIdentReplySize)
                                 : -1;
    if (!LCT5100_ParseIdent(reply, length, dev->id, DEV_ID_LEN)) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    DRV_CopyIdFields(dev, model, second, firmware, serial);
    return 1;
}

int LCT5100_Search(DeviceContext* dev, ItemList* results) {
    if (!dev || !results) return 0;
    // LCT5100_Connect takes its address from userId, so the scan overwrites that field; the
    // configured address is kept here and put back on either way out of the loop. A connection
    // open before the search is closed by the first connect and not reopened.
    wchar_t kept[std::size(dev->link.userId)];
    std::memcpy(kept, dev->link.userId, sizeof kept);
    int found = 0;
    for (int address = kFirstAddress; address <= kLastAddress; ++address) {
        PLT_snwprintf(dev->link.userId, std::size(dev->link.userId), L"%u", static_cast<unsigned>(address));
        // No connection at all means no bus: the other addresses would fail alike.
        if (LCT5100_Connect(dev) != 0) break;
        // Must come before DRV_AddFoundUnit, since it is what puts this unit's identity into dev.
        if (LCT5100_Identify(dev, nullptr, nullptr, nullptr, nullptr)) {
            found += DRV_AddFoundUnit(dev, results);
        }
        LCT5100_Close(dev);
    }
    std::memcpy(dev->link.userId, kept, sizeof kept);
    return found;
}

int LCT5100_Validate(DeviceContext* dev, int) {
    // Raises a shorter panel period to the minimum, for example 50 to 200; longer ones stay.
    if (dev && dev->panelPeriod1 < kMinPanelPeriod) dev->panelPeriod1 = kMinPanelPeriod;
    return 1;
}

// One word feeds two records: LCT_STATE gets it whole, LCT_HEAT only its heating bit. After a
// failed read both keep their former value and status.
int LCT5100_ReadState(DeviceContext* dev) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    if (!Conn(dev)) return ERROR_INVALID_HANDLE;
    uint16_t word = 0;
    if (!ReadWord(dev, OBJ_STATE, dev->params[LCT_HEAT], &word)) return ERROR_TIMEOUT;
    ParamRecord& heat = dev->params[LCT_HEAT];
    ParamRecord& state = dev->params[LCT_STATE];
    // Bit 1 is the heating: 2 and 66 give 1, 0 and 64 give 0.
    DRV_PutWord(&heat, (word >> 1) & 1u);
    DRV_PutStatus(&heat, 0);
    DRV_PutWord(&state, word);
    DRV_PutStatus(&state, 0);
    return 0;
}

// Mode 1 asks the module; any other mode returns the last recorded value and time without bus
// traffic. The outputs are filled even when the read times out, so check the result too.
int LCT5100_ReadTemperature(DeviceContext* dev, int mode, double* value, double* time) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    ParamRecord& rec = dev->params[LCT_TEMPERATURE];
    int result = 0;
    if (mode == 1) {
        if (!Conn(dev)) return ERROR_INVALID_HANDLE;
        uint16_t word = 0;
        if (ReadWord(dev, OBJ_TEMPERATURE, rec, &word)) {
            // The cast restores the sign: 0xFFF6 becomes -10 and so -1.0 °C, where the unsigned
            // word would give 6552.6.
            DRV_PutValue(&rec, static_cast<int16_t>(word) * 0.1);
            DRV_PutStatus(&rec, 0);
        } else {
            result = ERROR_TIMEOUT;
        }
    }
    if (value) *value = rec.val.d;
    if (time) *time = rec.time;
    return result;
}

int LCT5100_ReadStatusWord(DeviceContext* dev) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    if (!Conn(dev)) return ERROR_INVALID_HANDLE;
    ParamRecord& rec = dev->params[LCT_STATUS_WORD];
    uint16_t word = 0;
    if (!ReadWord(dev, OBJ_STATUS, rec, &word)) return ERROR_TIMEOUT;
    DRV_PutWord(&rec, static_cast<uint32_t>(word));
    DRV_PutStatus(&rec, 0);
    return 0;
}

int LCT5100_SetHeat(DeviceContext* dev, bool on) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return Command(dev, on ? OBJ_HEAT_ON : OBJ_HEAT_OFF);
}

int LCT5100_SetTemperature(DeviceContext* dev, double celsius) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    if (!Conn(dev)) return ERROR_INVALID_HANDLE;
    // Toward zero, and kept inside the word: a value beyond it (or no number)
    // must not reach the module as an undefined conversion.
    double tenths = std::trunc(celsius * 10);
    // Must precede the clamp: fmin and fmax ignore a NaN operand, so no number would otherwise
    // become 32767, a setpoint of 3276.7 °C.
    if (std::isnan(tenths)) tenths = 0;
    tenths = std::fmax(-32768.0, std::fmin(32767.0, tenths));
    const auto raw = static_cast<int16_t>(tenths);
    uint8_t bytes[2];
    StoreLE16(bytes, static_cast<uint16_t>(raw));
    const int result = ULN_WriteObject(Conn(dev), OBJ_SETPOINT, bytes, 2) < 0 ? DRV_UNEXPECTED : 0;
    ParamRecord& rec = dev->params[LCT_SET_TEMPERATURE];
    // Records what was sent, not what was asked: 25.37 goes out as 253 and is stored as 25.3. A
    // failed write keeps the old value but still gets the new time and an error status.
    if (result == 0) DRV_PutValue(&rec, raw * 0.1);
    DRV_PutTime(&rec, CLK_NowMs());
    DRV_PutStatus(&rec, static_cast<uint32_t>(result));
    return result;
}

const wchar_t* LCT5100_StateText(uint32_t word, wchar_t* text, size_t size) {
    if (!text || !size) return L"";
    const wchar_t* named = nullptr;
    // Whole words are compared, not single bits, so any other combination is shown as its number:
    // 3 gives "3".
    if (word == 0 || word == 64) named = L"Idle";
    else if (word == 2) named = L"Ready";
    else if (word == 66) named = L"Not ready";
    if (named) PLT_snwprintf(text, size, L"%ls", DRV_Text(named));
    else PLT_snwprintf(text, size, L"%u", word);
    return text;
}

int LCT5100_Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    switch (index & 0xFFFF) {
        case LCT_HEAT: return LCT5100_ReadState(dev);
        // The setpoint is not read back from the module; this reports how the last write ended.
        case LCT_SET_TEMPERATURE: return static_cast<int>(dev->params[LCT_SET_TEMPERATURE].status);
        case LCT_TEMPERATURE: return LCT5100_ReadTemperature(dev, 1, nullptr, nullptr);
        case LCT_STATUS_WORD: return LCT5100_ReadStatusWord(dev);
        default: return 1;
    }
}

int LCT5100_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!DRV_HasParams(dev) || !value) return 1;
    // The low 16 bits select the parameter. The union member read must fit the row's type in
    // kParams: u for the switch, d for the setpoint.
    switch (index & 0xFFFF) {
        case LCT_HEAT: return LCT5100_SetHeat(dev, value->u != 0);
        case LCT_SET_TEMPERATURE: return LCT5100_SetTemperature(dev, value->d);
        default: return 1;
    }
}

namespace {

int LCT5100_Action(DeviceContext* dev, int index) {
    if (!dev || !dev->actionCount || !dev->actions) return 0;
    return (index & 0xFFFF) == 0 ? Command(dev, OBJ_CLEAR_ERRORS) : 0;
}

int LCT5100_GetSignal(DeviceContext* dev, int mode, uint32_t, double* value, double* time, DataQueue**) {
    // A connection is required here in every mode, even where LCT5100_ReadTemperature would only
    // return the recorded value.
    if (!dev || !Conn(dev)) return ERROR_INVALID_HANDLE;
    return LCT5100_ReadTemperature(dev, mode, value, time);
}

int LCT5100_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    // Also fails when the link is not open, so nothing is sent to the oven before it has
    // identified itself.
    if (LCT5100_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    // This read gives DriveHeat the current state to compare with. If it fails, the step ends
    // early but still reports success.
    if (!Conn(dev) || LCT5100_ReadState(dev) != 0) return 0;
    // Heating that does not come on in time is no failure: the oven is
    // still usable and the panel shows its state.
    if (!DriveHeat(dev, progress, true, LCT_I_HEAT)) return 0;
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int LCT5100_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    DEV_SetProgress(50, DRV_Text(L"Setting parameters"), progress);
    if (!Conn(dev) || LCT5100_ReadState(dev) != 0) return 0;
    // LCT_D_HEAT is 0 by default, so heating is left as it is unless switching off was chosen. The
    // outcome does not affect the result.
    DriveHeat(dev, progress, false, LCT_D_HEAT);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

}  // namespace

int LCT5100_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_OVEN, 0x0000FF, 200, 500, 500);
    // Any nonzero result from the builders is reported as lack of memory, and the operations below
    // are then not set.
    if (DRV_BuildParams(dev, kParams, LCT_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    if (DRV_BuildActions(dev, kActionNames, 1)) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = LCT5100_Info;
    ops.OpSearch = LCT5100_Search;
    ops.OpOpen = LCT5100_Connect;
    ops.OpClose = LCT5100_Close;
    ops.OpIdentify = LCT5100_Identify;
    ops.OpValidate = LCT5100_Validate;
    ops.OpInit = LCT5100_Init;
    ops.OpDeinit = LCT5100_Deinit;
    ops.OpAction = LCT5100_Action;
    ops.OpRead = LCT5100_Read;
    ops.OpWrite = LCT5100_Write;
    ops.OpGetSignal = LCT5100_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpCommPage = LCT5100_CommPageProc;
    ops.OpParamPage = LCT5100_ParamPageProc;
    ops.OpStartStopPage = LCT5100_StartStopPageProc;
    ops.OpPanel = LCT5100_PanelProc;
#endif
    return 0;
}
