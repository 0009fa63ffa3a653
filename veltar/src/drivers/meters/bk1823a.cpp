// The universal counter BK Precision 1823A. Only the data request is
// answered; the counter's function, gate and hold are written blind, and the
// reading is scaled by the unit text behind the number to the unit of the
// driver's measuring mode (kHz, seconds or counts).
#include "drivers/meters/bk1823a.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_number.h"
#include "drivers/common/drv_stream.h"
#include "foundation/clock.h"
#include "foundation/numbers.h"
#include "foundation/str_util.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

namespace {

// Reads a universal counter over a serial link and converts its display text into the unit of the
// chosen measuring mode. BK1823A_Create builds the records and the operation table, and
// BK1823A_Validate labels the value record to suit the mode. Read and a live GetSignal both go
// through DataRequest, which sends "D1", has BK1823A_ReadDisplay check and scale the reply, and
// stores the result. Settings and actions go through Command, which records what was sent, not
// what the counter did. BK1823A_Identify has to come before other traffic, as it sets the DTR and
// RTS lines.
enum Param { MODE = 0, FUNCTION, GATE, HOLD, CONTROL, VALUE, I_REMOTE, D_LOCAL, PARAM_COUNT };
enum Action { TOGGLE_HOLD = 0, REMOTE, LOCAL, ACTION_COUNT };
// Ten characters of number and four of unit, the same layout that BK1823A_ReadDisplay takes apart.
constexpr size_t kReplyLength = 14;

constexpr DeviceInfo kInfo = {.id = L"BK1823A",
                              .version = L"2.2",
                              .title = L"2.4GHz Universal Frequency Counter",
                              .description = L"1823A is 2.4GHz universal frequency counter by BK Precision.",
                              .maker = L"BK Precision",
                              .typeMask = DEVT_COUNTER};

constexpr DRV_Link kLink = {.timeout = 500, .retries = 1, .terminator = 13, .logStyle = COMLOG_TEXT};

constexpr uint32_t kSetting = DPF_RECORDED | DPF_WRITABLE | DPF_PROGRAM;
// The rows stand in the order of Param, because the code reaches the records by those indexes.
const DRV_ParamRow kParams[PARAM_COUNT] = {
    {.name = L"Mode", .flags = kSetting, .type = DVT_UINT},
    {.name = L"Function", .flags = kSetting | DPF_INITWRITE, .type = DVT_UINT},
    {.name = L"Gate", .flags = kSetting | DPF_INITWRITE, .type = DVT_UINT, .value = 2},
    {.name = L"Hold", .flags = kSetting | DPF_INITWRITE, .type = DVT_UINT},
    {.name = L"Control", .type = DVT_BOOL, .guit = 2},
    {.name = L"Value", .quantity = L"relative", .unit = L"",
     .flags = DPF_SIGNAL | DPF_INITREAD | DPF_MAKEDECIMALS(3), .type = DVT_DOUBLE},
    {.name = L"i_remote", .flags = DPF_RECORDED | DPF_WRITABLE, .type = DVT_BOOL, .value = 1},
    {.name = L"d_local", .flags = DPF_RECORDED | DPF_WRITABLE, .type = DVT_BOOL, .value = 1},
};
const wchar_t* const kActionNames[ACTION_COUNT] = {L"Toggle hold", L"Set remote control", L"Set local control"};

// Checked before records are indexed; Command, Control and DataRequest rely on their callers
// having done so.
bool HasTable(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= PARAM_COUNT; }
HANDLE Port(const DeviceContext* dev) { return reinterpret_cast<HANDLE>(dev->link.handle); }

// A blind command; the record takes the value only when it went out.
int Command(DeviceContext* dev, int index, char letter, uint32_t value) {
    // Gate 2, for example, goes out as "G2" and CR.
    PLT_snprintf(dev->link.txText, sizeof dev->link.txText, "%c%u\r", letter, value);
    const int r = COM_SendText(&dev->link);
    ParamRecord& rec = dev->params[index];
    if (r == 0) {
        DRV_PutWord(&rec, value);
        DRV_PutTime(&rec, CLK_NowMs());
    }
    // The status is set on failure too, while the value and time then still describe the last
    // command that was sent successfully.
    DRV_PutStatus(&rec, static_cast<uint32_t>(r));
    return r;
}

int Control(DeviceContext* dev, uint32_t remote) { return Command(dev, CONTROL, 'R', remote); }

// Callers must have checked the table. The time is the midpoint of the exchange, and the scale
// follows the Mode record as it stands at this moment. A reply that cannot be read leaves the last
// value in place and puts its error in the status.
int DataRequest(DeviceContext* dev) {
    CommLink* link = &dev->link;
    UTL_CopyTextA(link->txText, sizeof link->txText, "D1\r");
    const double before = CLK_NowMs();
    const int r = COM_TransactRetry(link);
    ParamRecord& rec = dev->params[VALUE];
    DRV_PutTime(&rec, (before + CLK_NowMs()) / 2);
    if (r) return r;
    double value = 0;
    const int result = BK1823A_ReadDisplay(dev->params[MODE].val.u, link->rxText, &value);
    if (result == 0) DRV_PutValue(&rec, value);
    DRV_PutStatus(&rec, static_cast<uint32_t>(result));
    return result;
}

}  // namespace

// Gives the multiplier to seconds in mode 1, to counts in mode 2 and to kHz in the other modes. An
// unknown unit gives 0, which BK1823A_ReadDisplay uses as its sign of a mismatch. Text of ten
// characters or fewer has no unit part.
double BK1823A_UnitFactor(uint32_t mode, const char* reply) {
    if (mode == 2) return 1;
    const char* unit = reply && std::strlen(reply) > 10 ? reply + 10 : "";
    struct Unit {
        const char* text;
        double factor;
    };
    // The order matters because strstr finds parts of words: "SEC" also occurs in "uSEC" and
    // "mSEC", and "Hz" in "MHz" and "kHz". The bare unit must stay last, or 5 mSEC would be read
    // as 5 seconds.
    static const Unit kTime[] = {{"uSEC", 0.000001}, {"mSEC", 0.001}, {"SEC", 1}};
    static const Unit kFrequency[] = {{"MHz", 1000}, {"kHz", 1}, {"Hz", 0.001}};
    const Unit* units = mode == 1 ? kTime : kFrequency;
    for (int i = 0; i < 3; ++i)
        if (std::strstr(unit, units[i].text)) return units[i].factor;
    return 0;
}

double BK1823A_ParseReading(uint32_t mode, const char* reply) {
    if (!reply) return 0;
    // One byte more than the ten copied, and zeroed, because strncpy adds no terminator when the
    // source is longer.
    char number[11] = {};
    std::strncpy(number, reply, 10);
    // No check of length or unit is made here: an unknown unit multiplies the number by 0.
    return static_cast<double>(UTL_ParseDoubleA(number, '.')) * BK1823A_UnitFactor(mode, reply);
}

int BK1823A_ReadDisplay(uint32_t mode, const char* reply, double* value) {
    // The display is 14 characters: the number right-aligned in ten, the
    // unit in four. A number garbled behind its first digits, a unit lost
    // into another ("kHz" without its k reads as "Hz") or a reply of
    // another length is no reading; an unknown unit gave the reading 0.
    if (!reply || std::strlen(reply) != 14) return DRV_UNEXPECTED;
    double number = 0;
    if (DRV_ReadReal(reply, reply + 10, DRV_RealForm{.minIntegers = 1, .exponent = 0}, &number) != 0) return DRV_UNEXPECTED;
    double factor = 1;
    // Counts carry no scale, so in mode 2 the four unit characters are not examined.
    if (mode != 2) {
        const char* from = reply + 10 + std::strspn(reply + 10, " ");
        const std::string unit(from, std::strcspn(from, " "));
        // Blanks may surround the unit, but a second word behind it rejects the reply.
        if (from[unit.size() + std::strspn(from + unit.size(), " ")] != 0) return DRV_UNEXPECTED;
        factor = BK1823A_UnitFactor(mode, reply);
        static const char* const kUnits[] = {"MHz", "kHz", "Hz", "uSEC", "mSEC", "SEC"};
        // Two tests are needed. The factor is 0 when the unit belongs to another mode, such as MHz
        // while measuring time. The comparison with whole names rejects text like "kHzx", in which
        // strstr would still find kHz. An accepted "   12.5000 MHz" gives 12.5 * 1000 = 12500 kHz.
        if (factor == 0 || std::none_of(std::begin(kUnits), std::end(kUnits),
                                        [&](const char* u) { return unit == u; }))
            return DRV_UNEXPECTED;
    }
    *value = number * factor;
    return 0;
}

// Turns a list position within a mode into the counter's function number: 0 to 2 for frequency, 3
// and 7 for time, 4 to 6 for count. A position outside the list gives the mode's first function.
uint32_t BK1823A_EntryToFunction(uint32_t mode, int entry) {
    static const uint32_t kTime[2] = {3, 7};
    static const uint32_t kCount[3] = {4, 5, 6};
    if (mode == 1) return entry == 1 ? kTime[1] : kTime[0];
    if (mode == 2) return entry >= 0 && entry < 3 ? kCount[entry] : kCount[0];
    return entry >= 0 && entry < 3 ? static_cast<uint32_t>(entry) : 0;
}

// The inverse of BK1823A_EntryToFunction: in mode 1, entry 1 becomes function 7 and 7 becomes
// entry 1 again. A function of another mode gives entry 0, so the result is a valid position after
// a mode change.
int BK1823A_FunctionToEntry(uint32_t mode, uint32_t function) {
    if (mode == 1) return function == 7 ? 1 : 0;
    if (mode == 2) return function == 5 ? 1 : function == 6 ? 2 : 0;
    return function == 1 ? 1 : function == 2 ? 2 : 0;
}

namespace {

int BK1823A_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return 0;
    // The counter's interface is powered from DTR and wants RTS low.
    COM_PortSetDtr(Port(dev), 1);
    COM_PortSetRts(Port(dev), 0);
    CommLink* link = &dev->link;
    UTL_CopyTextA(link->txText, sizeof link->txText, "D1\r");
    // The first exchange only has to succeed; the second must also bring a reply of the display's
    // length. The reply holds a reading and no name, so the identity fields below are constants.
    bool known = COM_TransactRetry(link) == 0;
    if (known) {
        UTL_CopyTextA(link->txText, sizeof link->txText, "D1\r");
        known = COM_TransactRetry(link) == 0 && std::strlen(link->rxText) == kReplyLength;
    }
    if (!known) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    const char* const fields[4] = {"1823A", "n/a", "n/a", "n/a"};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    return 1;
}

// Sets the name, quantity and unit of the value record to match the Mode record. The units must
// agree with the scales in BK1823A_UnitFactor, or values would be shown under the wrong unit. It
// has to run again after a change of mode.
int BK1823A_Validate(DeviceContext* dev, int) {
    if (!HasTable(dev)) return 1;
    ParamRecord& rec = dev->params[VALUE];
    const uint32_t mode = dev->params[MODE].val.u;
    const wchar_t* name = mode == 1 ? L"Time" : mode == 2 ? L"Count" : L"Frequency";
    const wchar_t* quantity = mode == 1 ? L"time" : mode == 2 ? L"count" : L"frequency";
    const wchar_t* unit = mode == 1 ? L"s" : mode == 2 ? L"1" : L"kHz";
    UTL_CopyTextW(rec.label, 64, name);
    UTL_CopyTextW(rec.quant, 64, quantity);
    UTL_CopyTextW(rec.unit, 8, unit);
    return 1;
}

int BK1823A_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    if (BK1823A_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    if (dev->params[I_REMOTE].val.u) {
        DEV_SetProgress(25, DRV_Text(L"Remote control"), progress);
        // The result is not checked here, but Command leaves it in the status of the Control
        // record.
        Control(dev, 1);
    }
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int BK1823A_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    if (dev->params[D_LOCAL].val.u) {
        DEV_SetProgress(50, DRV_Text(L"Setting local control"), progress);
        Control(dev, 0);
    }
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

// Values are limited before they are sent, and the record takes the limited one: gate 9 goes out
// as "G3" and is stored as 3. Mode has no case because it concerns the driver's scaling and has no
// command.
int BK1823A_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!HasTable(dev) || !value) return 1;
    switch (index) {
        case FUNCTION: return Command(dev, FUNCTION, 'F', std::min(value->u, 7u));
        case GATE: return Command(dev, GATE, 'G', std::min(value->u, 3u));
        case HOLD: return Command(dev, HOLD, 'H', std::min(value->u, 2u));
        default: return 1;
    }
}

int BK1823A_Action(DeviceContext* dev, int index) {
    if (!HasTable(dev) || !dev->actions) return 0;
    switch (index) {
        // Sends hold value 2, so the Hold record then shows 2 and not whether the display is held.
        case TOGGLE_HOLD: return Command(dev, HOLD, 'H', 2);
        case REMOTE: return Control(dev, 1);
        case LOCAL: return Control(dev, 0);
        default: return 0;
    }
}

int BK1823A_Read(DeviceContext* dev, int index) {
    if (!HasTable(dev) || index != VALUE) return 1;
    return DataRequest(dev);
}

int BK1823A_GetSignal(DeviceContext* dev, int mode, uint32_t, double* value, double* time, DataQueue**) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    // Modes other than 1 return the stored value and time without any traffic. After a failed
    // request the outputs still receive the stored value, so the return code has to be checked.
    const int r = mode == 1 ? DataRequest(dev) : 0;
    if (value) *value = dev->params[VALUE].val.d;
    if (time) *time = dev->params[VALUE].time;
    return r;
}

}  // namespace

int BK1823A_Info(DeviceContext*, DeviceInfo* info) { return DRV_FillInfo(info, kInfo); }

int BK1823A_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_COUNTER, 0x0000FF, 100, 500, 500);
    // The records and actions are built before the operations are assigned, so a failed allocation
    // returns with this function having installed none of them.
    if (DRV_BuildParams(dev, kParams, PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    if (DRV_BuildActions(dev, kActionNames, ACTION_COUNT)) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = BK1823A_Info;
    ops.OpIdentify = BK1823A_Identify;
    ops.OpValidate = BK1823A_Validate;
    ops.OpInit = BK1823A_Init;
    ops.OpDeinit = BK1823A_Deinit;
    ops.OpAction = BK1823A_Action;
    ops.OpRead = BK1823A_Read;
    ops.OpWrite = BK1823A_Write;
    ops.OpAutozero = nullptr;
    ops.OpGetSignal = BK1823A_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = BK1823A_ParamPage;
    ops.OpStartStopPage = BK1823A_StartStopPage;
    ops.OpPanel = BK1823A_Panel;
#endif
    return 0;
}
