// The SEPARFLOW FC 5-10 fraction collector on its "F" register line ("F", two
// register digits, fixed-width upper-case hex fields, CR; "OK" or the
// register and its hex data). The collector runs its own valve program, so
// the driver only loads the ten switching times, starts and stops the
// program (the panel does at each run), moves on at once on request and
// samples the vial count.
#include "drivers/fluidics/separflow.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_number.h"
#include "drivers/common/drv_stream.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/fluidics/ui/collector_pages.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"

namespace {

// Drives a fraction collector through short register commands, giving the framework records to
// read and write, three actions and one signal. Create builds the records and fills dev->ops;
// Read, Write and DoAction then choose by index which command is sent. An order must be answered
// "OK", while a query must be answered by its own register and an exact number of hex digits.
// Replies stay in dev->link.rxText until the next exchange, so they are parsed at once. The values
// of Param are positions in kParams, so the two must keep the same order.
enum Param { TYPE = 0, STATE, UNUSED, VALVE_TABLE, VIAL_POSITION, TIME, T_MODE, LOCK, UNLOCK, PARAM_COUNT };
enum Action { A_NEXT = 0, A_LOCK, A_UNLOCK, ACTION_COUNT };

constexpr DeviceInfo kInfo = {.id = L"SEPARFLOW5-10", .version = L"1.5", .title = L"Fraction collector",
                              .description = L"The fraction collector SEPARFLOW FC 5-10 is used for preparative HPLC.",
                              .maker = L"Separlab s.r.o.", .typeMask = DEVT_FRACTION};
constexpr DRV_Link kLink = {.timeout = 300, .logStyle = COMLOG_TEXT, .serial = {.baud = 9600}};

// One column: the two-byte time over 10, one decimal.
const wchar_t kTableDescriptor[] = L"C1|Time [min];2;10;%.1f" L"\0";
constexpr uint32_t kSettable = DPF_RECORDED | DPF_WRITABLE;
const DRV_ParamRow kParams[PARAM_COUNT] = {
    {.name = L"Type", .flags = kSettable, .type = DVT_UINT},
    {.name = L"State", .flags = DPF_PROGRAM | DPF_INITREAD, .type = DVT_BOOL, .guit = DPK_SWITCH, .style = 1},
    {.name = L"", .type = DVT_BOOL},
    {.name = L"Valve table", .flags = kSettable | DPF_INITWRITE | DPF_INTERNAL, .type = DVT_BLOB, .guit = DPK_INFO,
     .texts = kTableDescriptor, .textBytes = SEPARFLOW_TABLE_BYTES},
    {.name = L"Vial position", .flags = DPF_SIGNAL | DPF_SIGNALOFF | DPF_INITREAD, .type = DVT_DOUBLE, .style = 1},
    {.name = L"Time", .quantity = L"time", .unit = L"min", .flags = DPF_INITREAD | DPF_MAKEDECIMALS(1),
     .type = DVT_DOUBLE},
    {.name = L"t_mode", .type = DVT_UINT},
    {.name = L"Lock keyboard", .flags = kSettable, .type = DVT_BOOL, .value = 1},
    {.name = L"Unlock keyboard", .flags = kSettable, .type = DVT_BOOL, .value = 1},
};

// The order must follow the Action values, since DoAction picks its command by the same number.
const wchar_t* const kActionNames[ACTION_COUNT] = {L"Set next", L"Lock keyboard", L"Unlock keyboard"};

// reg must be three characters long, because the parser compares three and expects the data right
// after them; digits is the exact width of that data, not a maximum.
struct Register {
    int index;
    const char* reg;
    int digits;
    double scale;
};
constexpr Register kVial = {VIAL_POSITION, "F30", 4, 1};
// The count is in tenths of a minute: "F31007B" holds 123 and gives 12.3.
constexpr Register kTime = {TIME, "F31", 4, 0.1};

// Orders and writes: the whole reply "OK" is 0, anything else 2.
int Order(DeviceContext* dev, const char* command) {
    const int r = DOL_Exchange(dev, command);
    // A failed exchange keeps its own code, so a caller can tell it from DRV_UNEXPECTED, which
    // means a reply came but was not "OK".
    if (r) return r;
    return std::strcmp(dev->link.rxText, "OK") == 0 ? 0 : DRV_UNEXPECTED;
}

int ReadRegister(DeviceContext* dev, const Register& reg, int mode, double* value, double* time) {
    char command[8];
    std::snprintf(command, sizeof command, "%s\r", reg.reg);
    return DOL_TimedQueryWith(dev, reg.index, command,
                              [&](const char* reply, double* number) {
                                  const int r = SEPARFLOW5_10_ParseRegister(reply, reg.reg, reg.digits, number);
                                  // Scaled after a good parse, since a failed one leaves the
                                  // number unset.
                                  if (r == 0) *number *= reg.scale;
                                  return r;
                              },
                              mode, value, time);
}

// The program's state is the status byte's low digit: 0..2 kept whole in a
// record that is a truth value to the framework's conversions.
int ReadStatus(DeviceContext* dev) {
    ParamRecord& rec = dev->params[STATE];
    const double t0 = CLK_NowMs();
    const int r = DOL_Exchange(dev, "F02\r");
    // The reading is dated halfway between sending and answer: sent at 1000 ms and answered at
    // 1040 ms gives 1020. This is done before the result is tested, so a failed exchange is dated
    // too.
    DRV_PutTime(&rec, (t0 + CLK_NowMs()) * 0.5);
    if (r) return r;
    double number = 0;
    const int parsed = SEPARFLOW5_10_ParseRegister(dev->link.rxText, "F02", 2, &number);
    DRV_PutStatus(&rec, static_cast<uint32_t>(parsed));
    // Just the low four bits are kept: "F0212" holds hex 12 and stores 2. When the reply cannot be
    // parsed the earlier state stays in the record and its status tells of the failure.
    if (parsed == 0) DRV_PutWord(&rec, static_cast<uint32_t>(number) & 0xF);
    return parsed;
}

// Gives the record's own buffer, not a copy, or null when it is shorter than a full table, so
// ReadTable can fill it without further length checks.
uint8_t* TableBlock(DeviceContext* dev) {
    ParamRecord& rec = dev->params[VALVE_TABLE];
    return rec.val.blob.len >= SEPARFLOW_TABLE_BYTES ? static_cast<uint8_t*>(rec.val.blob.data) : nullptr;
}

int Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // The first answer may be what the line still held; the second counts,
    // and only as a whole.
    if (!DOL_AskTwice(dev, "?\r") || std::strcmp(dev->link.rxText, "FLOW_5") != 0) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    const char* const fields[4] = {"SEPARFLOW5-10", "n/a", "n/a", "n/a"};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    return 1;
}

// No record here limits another, so there is nothing to adjust.
int Validate(DeviceContext*, int) { return 1; }

int Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    switch (index & 0xFFFF) {
        case STATE: return ReadStatus(dev);
        case VALVE_TABLE: return SEPARFLOW5_10_ReadTable(dev);
        case VIAL_POSITION: return ReadRegister(dev, kVial, 1, nullptr, nullptr);
        case TIME: return ReadRegister(dev, kTime, 1, nullptr, nullptr);
        default: return 1;
    }
}

int Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!DRV_HasParams(dev) || !value) return 1;
    switch (index & 0xFFFF) {
        // The low 16 bits decide, and any value but 0 there starts the program; a state of 2
        // written back therefore runs it, like 1.
        case STATE: return SEPARFLOW5_10_SetState(dev, (value->u & 0xFFFF) != 0);
        case VALVE_TABLE:
            // The length has to be tested here, because SendTable receives a bare pointer and
            // reads the full table from it.
            if (!value->blob.data || value->blob.len < SEPARFLOW_TABLE_BYTES) return ERROR_INVALID_HANDLE;
            return SEPARFLOW5_10_SendTable(dev, static_cast<const uint8_t*>(value->blob.data));
        default: return 1;
    }
}

int DoAction(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev) || !dev->actions || dev->actionCount == 0) return 0;
    switch (index & 0xFFFF) {
        case A_NEXT: return Order(dev, "F07\r");
        case A_LOCK: return Order(dev, "F05\r");
        case A_UNLOCK: return Order(dev, "F06\r");
        default: return 0;
    }
}

// The signal number is ignored, as the vial count is the one signal there is.
int GetSignal(DeviceContext* dev, int mode, uint32_t, double* value, double* time, DataQueue**) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    return ReadRegister(dev, kVial, mode, value, time);
}

int Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    // Identification comes before the first order, so neither lock nor stop is sent to a device
    // that did not give the expected name.
    if (Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    DEV_SetProgress(30, DRV_Text(L"Setting parameters"), progress);
    dev->params[T_MODE].val.u = 0;
    // The result is dropped, so a refused lock does not hold up the start-up; the stop that
    // follows does end it when it fails.
    if (dev->params[LOCK].val.u) Order(dev, "F05\r");
    const int r = SEPARFLOW5_10_SetState(dev, false);
    if (r) return r;
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    DEV_SetProgress(30, DRV_Text(L"Setting parameters"), progress);
    // The program is stopped before the keyboard is unlocked. If the stop fails, the function ends
    // here and no unlock is sent.
    const int r = SEPARFLOW5_10_SetState(dev, false);
    if (r) return r;
    if (dev->params[UNLOCK].val.u) Order(dev, "F06\r");
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

}  // namespace

// The collector's numbers have their fixed width: a reply is whole only at
// its length and with a hexadecimal digit in every place of its field.
int SEPARFLOW5_10_ParseRegister(const char* reply, const char* reg, int digits, double* number) {
    if (!reply || !reg || std::strncmp(reply, reg, 3) != 0) return DRV_UNEXPECTED;
    // The length must match exactly: with two digits "F0201" is accepted at five characters, while
    // "F021" and "F02001" are refused.
    if (digits <= 0 || std::strlen(reply) != 3 + static_cast<size_t>(digits)) return DRV_UNEXPECTED;
    uint32_t count = 0;
    if (DRV_ReadBareHex(reply + 3, nullptr, &count)) return DRV_UNEXPECTED;
    // The fields read here have two or four digits, so they come out from 0 to 65535; the signed
    // cast would matter at eight digits, where FFFFFFFF becomes -1.
    if (number) *number = static_cast<int32_t>(count);
    return 0;
}

int SEPARFLOW5_10_ParseEntry(const char* reply, const char* command, uint16_t* count) {
    // The five characters compared are "F20" and the entry number, so an answer for another entry
    // is refused. The CR ending the command lies beyond them. Four digits follow, which makes
    // nine: "F2003007B" is entry 3 with 123, or 12.3 min.
    if (!reply || !command || std::strncmp(reply, command, 5) != 0 || std::strlen(reply) != 9) return DRV_UNEXPECTED;
    uint32_t v = 0;
    if (DRV_ReadBareHex(reply + 5, nullptr, &v)) return DRV_UNEXPECTED;
    if (count) *count = static_cast<uint16_t>(v);
    return 0;
}

int SEPARFLOW5_10_ReadTable(DeviceContext* dev) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    uint8_t* block = TableBlock(dev);
    if (!block) return ERROR_INVALID_HANDLE;
    for (int entry = 1; entry <= SEPARFLOW_ENTRIES; ++entry) {
        char command[16];
        std::snprintf(command, sizeof command, "F20%02X\r", static_cast<unsigned>(entry));
        const int r = DOL_Exchange(dev, command);
        // Leaving part-way keeps the entries already stored, so after a failure the block can hold
        // new times at its start and old ones behind them.
        if (r) return r;
        uint16_t count = 0;
        if (SEPARFLOW5_10_ParseEntry(dev->link.rxText, command, &count)) return DRV_UNEXPECTED;
        // Entries count from 1 on the line and from 0 in the block: entry 3 goes to byte 4, low
        // byte first, so 123 is stored as 7B 00. The table descriptor reads the same two bytes
        // over 10.
        StoreLE16(block + 2 * (entry - 1), count);
    }
    return 0;
}

// The block must hold SEPARFLOW_TABLE_BYTES bytes, which cannot be checked from the pointer; Write
// tests the length before calling.
int SEPARFLOW5_10_SendTable(DeviceContext* dev, const uint8_t* block) {
    if (!DRV_HasParams(dev) || !block) return ERROR_INVALID_HANDLE;
    for (int entry = 1; entry <= SEPARFLOW_ENTRIES; ++entry) {
        char command[24];
        // Entry 3 with 12.3 min goes out as "F1003007B", the same layout ReadTable gets back under
        // "F20".
        std::snprintf(command, sizeof command, "F10%02X%04X\r", static_cast<unsigned>(entry),
                      static_cast<unsigned>(LoadLE16(block + 2 * (entry - 1))));
        const int r = Order(dev, command);
        // The first failure ends the loading, and the entries sent before it remain in the
        // collector, so the whole table has to be sent again.
        if (r) return r;
    }
    return 0;
}

int SEPARFLOW5_10_SetState(DeviceContext* dev, bool run) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    if (run) return Order(dev, "F01\r");
    // Stopped twice: the collector may let a single stop pass unheard.
    const int first = Order(dev, "F00\r");
    // Sent whatever the first one returned, so a lost first stop still has a second behind it.
    const int second = Order(dev, "F00\r");
    // Success needs both: results 0 and 2 return 2, and so do 2 and 0.
    return first ? first : second;
}

int SEPARFLOW5_10_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

int SEPARFLOW5_10_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_FRACTION, 0x0000FF, 100, 250, 500);
    if (DRV_BuildParams(dev, kParams, PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    // Must follow DRV_BuildParams, which makes the records this line writes to.
    dev->params[VALVE_TABLE].guid = kTableDescriptor;
    // A failed build returns before any callback is set in dev->ops.
    if (DRV_BuildActions(dev, kActionNames, ACTION_COUNT)) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = SEPARFLOW5_10_Info;
    ops.OpIdentify = Identify;
    ops.OpValidate = Validate;
    ops.OpInit = Init;
    ops.OpDeinit = Deinit;
    ops.OpAction = DoAction;
    ops.OpRead = Read;
    ops.OpWrite = Write;
    ops.OpGetSignal = GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = SEPARFLOW5_10_ParamPageProc;
    ops.OpStartStopPage = SEPARFLOW5_10_StartStopPageProc;
    ops.OpPanel = SEPARFLOW5_10_PanelProc;
#endif
    return 0;
}
