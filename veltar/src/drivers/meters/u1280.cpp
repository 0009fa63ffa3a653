// The handheld multimeters U1281A and U1282A. Nothing is ever set on the
// meter: its rotary switch chooses the function, the status string tells
// the driver where the switch stands, and the function is asked again only
// when the switch moved. The primary reading, scaled by 1000, is the signal.
#include "drivers/meters/u1280.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/common/drv_number.h"
#include "drivers/meters/meter_identity.h"
#include "foundation/clock.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

namespace {

// Turns text exchanges with the meter into parameter records. The readers send their commands
// through Query, which leaves the reply in the link's receive buffer; a parser takes it from there
// before the next exchange overwrites it. ReadStatus and ReadSignal share the State word: the
// first owns the annunciator bits, the second the overload bit, and neither may disturb the
// other's. U1280_Create builds the records and installs the operations, so it has to come first;
// U1280_Init then identifies the meter and takes the first readings. The enumerators are row
// numbers of kParams.
enum Param { MODEL = 0, ROTARY, UNIT, STATE, SIGNAL, TEMPERATURE, BATTERY, T_DATA = 10, PARAM_COUNT };
enum Action { BEEP = 0, LIGHT_ON, LIGHT_OFF, ACTION_COUNT };

// Bit 0 of State, the first text of kStateBits. ReadSignal sets and clears it; a status reply
// leaves it alone.
constexpr uint32_t kOver = 0x1;
// Compared with the signal after its scaling by 1000, but with the temperature as it came. A reply
// of +9.90000E+37 is 9.9e40 as a signal and 9.9e37 as a temperature, and counts as overload in
// both.
constexpr double kOverload = 9.89e37;

constexpr DeviceInfo kInfo = {.id = L"U1280",
                              .version = L"1.0",
                              .title = L"Digital Multimeter",
                              .description = L"Support for U1281A/U1282A digital multimeters with VCP interface.",
                              .maker = L"KeySight",
                              .typeMask = DEVT_MULTIMETER};

// Terminator 10 is the LF. The CR before it stays in the reply, which is why the parsers look for
// the line end themselves.
constexpr DRV_Link kLink = {.timeout = 2000, .terminator = 10, .logStyle = COMLOG_TEXT, .serial = {.baud = 9600}};

// The position in the list is the switch digit of the status reply: 0 shows ACV, 6 shows Cap/Temp.
// Reordering the texts would mislabel recorded values.
const wchar_t kRotaryTexts[] = L"ACV\0ACmV\0DCV\0DCmV\0Res/Cont\0Diode\0Cap/Temp\0uA/mA\0A\0Output\0";
// The order is that of the numbers U1280_FunctionOf returns, 0 to 8. The degree sign stands in a
// literal of its own because C is a hex digit and would otherwise be taken into the escape.
const wchar_t kUnitTexts[] =
    L"DC voltage [mV]\0AC voltage [mV]\0DC current [mA]\0AC current [mA]\0Resistance [\x2126]\0"
    L"Continuity [\x2126]\0Diode test [V]\0Capacitance [uF]\0Temperature [\x00B0" L"C]\0";
// Text k names bit k, so Low battery is 0x2 and Rel is 0x20. The masks in U1280_ParseStatus depend
// on this order.
const wchar_t kStateBits[] = L"Over\0Low battery\0Hold\0Peak\0MinMaxAvg\0Rel\0";
// The panels' emphasis (their DPS_EMPHASIS style bit).
constexpr uint32_t kEmphasis = 1;

// Rows stand in the order of Param. The empty rows 7 to 9 keep t_data at index 10.
const DRV_ParamRow kParams[PARAM_COUNT] = {
    {.name = L"Model", .flags = DPF_RECORDED | DPF_WRITABLE, .type = DVT_UINT},
    {.name = L"Rotary", .flags = DPF_RECORDED | DRV_PF_SPARE4, .type = DVT_UINT, .guit = 2, .texts = kRotaryTexts},
    {.name = L"Unit", .flags = DPF_RECORDED | DRV_PF_SPARE4, .type = DVT_UINT, .guit = 2, .texts = kUnitTexts},
    {.name = L"State", .flags = DPF_RECORDED, .type = DVT_UINT, .guit = DPK_BITS, .texts = kStateBits},
    {.name = L"Signal", .quantity = L"signal", .unit = L"", .flags = DPF_SIGNAL | DPF_INITREAD | DPF_MAKEDECIMALS(5),
     .type = DVT_DOUBLE, .style = kEmphasis},
    {.name = L"Temperature", .quantity = L"temperature", .unit = L"\x00B0" L"C",
     .flags = DPF_RECORDED | DRV_PF_SPARE4 | DPF_MAKEDECIMALS(2), .type = DVT_DOUBLE},
    {.name = L"Battery", .quantity = L"level", .unit = L"%", .flags = DPF_RECORDED | DRV_PF_SPARE4, .type = DVT_UINT},
    {},
    {},
    {},
    {.name = L"t_data", .type = DVT_UINT},
};
// Same order as Action and as kCommands in U1280_Action, since one index serves all three.
const wchar_t* const kActionNames[ACTION_COUNT] = {L"Make a beep", L"Backligh on", L"Backligh off"};

// Whether a status was read since the device was made: the first one asks
// the function whatever the switch says.
struct State {
    bool statusKnown;
};
State* StateOf(DeviceContext* dev) { return DEV_DriverState<State>(dev); }

// The readers index the records without checks of their own, so the operations that lead to them
// ask this first.
bool HasTable(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= PARAM_COUNT; }

// One exchange: the reply (LF removed) in rxBuf, *time the midpoint.
int Query(DeviceContext* dev, const char* command, double* time) {
    CommLink* link = &dev->link;
    // U1280_Identify relies on this test: with no receive buffer the query fails before the reply
    // is looked at.
    if (!link->txBuf || !link->rxBuf) return ERROR_INVALID_HANDLE;
    PLT_snprintf(link->txBuf, link->txSize, "%s\r\n", command);
    // Clock readings on both sides of the exchange place the reading between them: sent at 1000 ms
    // and answered by 1040 ms, it is stamped 1020 ms.
    const double before = CLK_NowMs();
    const int r = COM_Query(link);
    *time = (before + CLK_NowMs()) / 2;
    return r;
}

bool SignedReading(const char* reply, double* value) { return U1280_ParseReading(reply, value) == 0; }

// A failed exchange returns early and leaves the records as they were. Once a reply is in, the
// time is stored even when its text proves garbled, and the status then tells that the value is
// still the earlier one.
int ReadSignal(DeviceContext* dev) {
    ParamRecord* p = dev->params;
    double t = 0;
    const int r = Query(dev, "FETC?", &t);
    if (r) return r;
    DRV_PutTime(&p[SIGNAL], t);
    double value = 0;
    int result = 0;
    if (!SignedReading(dev->link.rxBuf, &value)) {
        // Scaling happens inside the condition, so the limit and the record both see the scaled
        // number: "+1.23456E+00" is stored as 1234.56, which is mV for a reading in volts.
        result = DRV_UNEXPECTED;
    } else if (value *= 1000; value > -kOverload && value < kOverload) {
        DRV_PutWord(&p[STATE], p[STATE].val.u & ~kOver);
        DRV_PutValue(&p[SIGNAL], value);
    } else {
        // The signal record keeps its last measured value; the overload shows in State alone, and
        // the reply still counts as a good one.
        DRV_PutWord(&p[STATE], p[STATE].val.u | kOver);
    }
    DRV_PutStatus(&p[SIGNAL], static_cast<uint32_t>(result));
    return result;
}

int ReadTemperature(DeviceContext* dev) {
    ParamRecord& rec = dev->params[TEMPERATURE];
    double t = 0;
    const int r = Query(dev, "FETC? @2", &t);
    if (r) return r;
    DRV_PutTime(&rec, t);
    double value = 0;
    int result = 0;
    // No scaling here, as the record is in degrees. A value at or past the limit is not stored, so
    // the record keeps the previous temperature.
    if (!SignedReading(dev->link.rxBuf, &value)) result = DRV_UNEXPECTED;
    else if (value > -kOverload && value < kOverload) DRV_PutValue(&rec, value);
    DRV_PutStatus(&rec, static_cast<uint32_t>(result));
    return result;
}

int ReadBattery(DeviceContext* dev) {
    ParamRecord& rec = dev->params[BATTERY];
    double t = 0;
    const int r = Query(dev, "SYST:BATT?", &t);
    if (r) return r;
    DRV_PutTime(&rec, t);
    int result = 0;
    uint32_t percent = 0;
    // The percentage is stored only after a successful parse, so a garbled reply cannot replace
    // the last known level.
    if (U1280_ParseBattery(dev->link.rxBuf, &percent) != 0)
        result = DRV_UNEXPECTED;
    else
        DRV_PutWord(&rec, percent);
    DRV_PutStatus(&rec, static_cast<uint32_t>(result));
    return result;
}

}  // namespace

namespace {

// A reply's text ends at its CR (the LF is gone), behind which nothing else
// may stand.
const char* LineEnd(const char* reply) { return reply + std::strcspn(reply, "\r\n"); }
// From the first CR or LF on, the rest must consist of CR and LF alone. "+85\r" passes with one
// such character out of one, "+85\r7" fails with one out of two, and a reply without a line end
// passes with zero of zero.
bool LineEnds(const char* reply) {
    const char* end = LineEnd(reply);
    return std::strspn(end, "\r\n") == std::strlen(end);
}

}  // namespace

int U1280_ParseReading(const char* reply, double* value) {
    // The meter's reading, all of it: its sign, a digit, the point and its
    // digits, the exponent with its sign and two digits ("+1.23456E+00"). One garbled
    // behind its first digits read as those digits.
    constexpr DRV_RealForm kReading = {.sign = true, .minIntegers = 1, .maxIntegers = 1, .minDecimals = 1, .exponent = 2};
    return reply && LineEnds(reply) ? DRV_ReadReal(reply, LineEnd(reply), kReading, value) : DRV_UNEXPECTED;
}

int U1280_ParseBattery(const char* reply, uint32_t* percent) {
    // The meter's error, or a reply that is no number all of it: no battery
    // of 0 % nor of its first digits.
    long long n = 0;
    // The upper bound INT32_MAX makes the later cast to 32 bits lossless. No limit of 100 is
    // applied.
    if (!reply || reply[0] == '*' || !LineEnds(reply) || DRV_ReadWholeDecimal(reply, LineEnd(reply), 0, INT32_MAX, &n) != 0)
        return DRV_UNEXPECTED;
    *percent = static_cast<uint32_t>(n);
    return 0;
}

bool U1280_ParseStatus(const char* reply, uint32_t* state, uint32_t* rotary) {
    // More than 22 characters guarantees that position 18, the highest one read below, exists. A
    // rejected reply leaves both outputs untouched.
    if (!reply || reply[0] != '"' || std::strlen(reply) <= 22) return false;
    struct Flag {
        int position;
        uint32_t bit;
    };
    // Positions count from the opening quote at 0; the masks are those of kStateBits, so a '1' at
    // position 8 sets 0x4, Hold.
    static const Flag kFlags[] = {{1, 0x10}, {2, 0x20}, {5, 0x8}, {8, 0x4}, {18, 0x2}};
    for (const Flag& f : kFlags) *state = reply[f.position] == '1' ? (*state | f.bit) : (*state & ~f.bit);
    // The switch digit: '6' gives 6, while '0' and anything that is no digit give 0.
    const char digit = reply[16];
    *rotary = digit >= '1' && digit <= '9' ? static_cast<uint32_t>(digit - '0') : 0;
    return true;
}

// Compares only the start of the text after the quote, so whatever follows the name is ignored. 0
// is also the number of DC voltage; a caller that must tell a function reply from other text has
// to check the quote itself, as ReadStatus does.
uint32_t U1280_FunctionOf(const char* reply) {
    if (!reply || reply[0] != '"') return 0;
    // Longer names first where one begins with another.
    static const std::pair<const char*, uint32_t> kNames[] = {{"VOLT:AC", 1}, {"VOLT", 0}, {"CURR:AC", 3},
                                                              {"CURR", 2},    {"RES", 4},  {"CONT", 5},
                                                              {"DIOD", 6},    {"CAP", 7},  {"TEMP", 8}};
    for (auto [name, unit] : kNames)
        if (std::strncmp(reply + 1, name, std::strlen(name)) == 0) return unit;
    return 0;
}

namespace {

int ReadStatus(DeviceContext* dev) {
    ParamRecord* p = dev->params;
    double t = 0;
    const int r = Query(dev, "STAT?", &t);
    if (r) return r;
    for (int i : {ROTARY, UNIT, STATE}) DRV_PutTime(&p[i], t);
    uint32_t rotary = 0;
    // The parser works directly on the State record, so the overload bit left there by ReadSignal
    // survives.
    if (!U1280_ParseStatus(dev->link.rxBuf, &p[STATE].val.u, &rotary)) {
        for (int i : {ROTARY, UNIT, STATE}) DRV_PutStatus(&p[i], DRV_UNEXPECTED);
        return DRV_UNEXPECTED;
    }
    State* s = StateOf(dev);
    // Must be worked out before the new position is stored below, or the two would always be
    // equal. With 2 on record and 6 in the reply the switch has moved, and CONF? is asked; a reply
    // of "TEMP" in quotes then makes the unit 8.
    const bool moved = !s->statusKnown || rotary != p[ROTARY].val.u;
    s->statusKnown = true;
    DRV_PutWord(&p[ROTARY], rotary);
    DRV_PutStatus(&p[ROTARY], 0);
    DRV_PutStatus(&p[STATE], 0);
    // This exchange overwrites the status reply, so position and bits have to be taken out of it
    // beforehand.
    if (moved && Query(dev, "CONF?", &t) == 0 && dev->link.rxBuf[0] == '"')
        DRV_PutWord(&p[UNIT], U1280_FunctionOf(dev->link.rxBuf));
    DRV_PutStatus(&p[UNIT], 0);
    return 0;
}

int U1280_Open(DeviceContext* dev) { return dev ? COM_Open(&dev->link) : ERROR_INVALID_HANDLE; }

int U1280_Close(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    COM_Close(&dev->link);
    return 0;
}

// Returns 1 for a known model and 0 for a silent or foreign device, but an error code for a null
// device. Callers therefore compare with 1 instead of testing for nonzero.
int U1280_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    double t = 0;
    const char* reply = dev->link.rxBuf;
    if (Query(dev, "*IDN?", &t) != 0 || (!std::strstr(reply, "U1281A") && !std::strstr(reply, "U1282A"))) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    const MeterIdentity id = MET_SplitIdentity(reply, "U1281A");
    // These pointers reach into the strings of id, which must live until DRV_SetIdentity has
    // returned.
    const char* const fields[4] = {id.model.c_str(), "n/a", id.firmware.c_str(), id.serial.c_str()};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    return 1;
}

int U1280_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    if (U1280_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    // Status and battery results are ignored: once the meter is identified, a failed first reading
    // does not fail the initialisation.
    ReadStatus(dev);
    ReadBattery(dev);
    double t = 0;
    // The second display is read only when the meter names its function as temperature. The
    // closing quote is part of the comparison, so a longer name does not match.
    if (Query(dev, "CONF? @2", &t) == 0 && std::strncmp(dev->link.rxBuf, "\"TEMP\"", 6) == 0) ReadTemperature(dev);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int U1280_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

// The meter answers none of these: a silent meter does not fail them.
int U1280_Action(DeviceContext* dev, int index) {
    static const char* const kCommands[ACTION_COUNT] = {"SYST:BEEP\r\n", "SYST:BLIT 1\r\n", "SYST:BLIT 0\r\n"};
    // An index out of range or a device without actions or transmit buffer is passed over quietly
    // with 0.
    if (!dev || !dev->actions || index < 0 || index >= ACTION_COUNT || !dev->link.txBuf) return 0;
    PLT_snprintf(dev->link.txBuf, dev->link.txSize, "%s", kCommands[index]);
    // Sent without waiting for a reply; going through Query would hold the link until its timeout.
    return COM_WriteText(&dev->link);
}

// Unit and State have no case of their own, because reading Rotary fills all three from one status
// exchange.
int U1280_Read(DeviceContext* dev, int index) {
    if (!HasTable(dev)) return 1;
    switch (index) {
        case ROTARY: return ReadStatus(dev);
        case SIGNAL: return ReadSignal(dev);
        case TEMPERATURE: return ReadTemperature(dev);
        case BATTERY: return ReadBattery(dev);
        default: return 1;
    }
}

int U1280_Write(DeviceContext*, int, const ParamValue*) { return 1; }

// Mode 1 measures now; any other mode hands out what the record holds. If the measurement fails,
// the outputs still carry the last stored value and time, and the error is in the return value.
int U1280_GetSignal(DeviceContext* dev, int mode, uint32_t, double* value, double* time, DataQueue**) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    const int r = mode == 1 ? ReadSignal(dev) : 0;
    if (value) *value = dev->params[SIGNAL].val.d;
    if (time) *time = dev->params[SIGNAL].time;
    return r;
}

}  // namespace

int U1280_Info(DeviceContext*, DeviceInfo* info) { return DRV_FillInfo(info, kInfo); }

int U1280_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_MULTIMETER, 0x0000FF, 100, 200, 500);
    // The operations are installed only after both tables exist, so a failure here returns before
    // any of them is set.
    if (DRV_BuildParams(dev, kParams, PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    if (DRV_BuildActions(dev, kActionNames, ACTION_COUNT)) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = U1280_Info;
    ops.OpOpen = U1280_Open;
    ops.OpClose = U1280_Close;
    ops.OpIdentify = U1280_Identify;
    ops.OpInit = U1280_Init;
    ops.OpDeinit = U1280_Deinit;
    ops.OpAction = U1280_Action;
    ops.OpRead = U1280_Read;
    ops.OpWrite = U1280_Write;
    ops.OpGetSignal = U1280_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpPanel = U1280_Panel;
#endif
    return 0;
}
