// The bench multimeters of one maker: the 34401A on a serial line, which
// after "READ?" pushes comma-ended readings by itself, and the LAN models,
// which measure into their reading memory after "INIT" and are polled with
// "R?". The meter is configured once at start-up; a reader thread stamps
// every reading and queues it as a one-point block of "Signal".
#include "drivers/meters/hp34401a.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/com_enum.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_search.h"
#include "devices/serial_port.h"
#include "devices/signals.h"
#include "devices/sockets.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_number.h"
#include "drivers/common/drv_stream.h"
#include "drivers/meters/meter_identity.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/item_list.h"
#include "foundation/numbers.h"
#include "foundation/str_util.h"
#include "platform/core/plt_printf.h"
#include "platform/core/serial.h"
#include "platform/core/winerror.h"
#include "platform/core/winsock.h"

namespace {

enum Param { MODE = 0, RANGE = 1, STATE = 5, SIGNAL = 8, T_MODEL = 10, T_EVENT = 11, T_THREAD = 12, PARAM_COUNT };

constexpr uint32_t kLan = 1;
constexpr size_t kBufferSize = 1024;
constexpr double kSilenceMs = 15000;
constexpr uint32_t kStopWaitMs = 8000;
constexpr double kOverload = 9.89e37;
// The 34401A's stream: a field this short is a piece of a reading cut by
// the purge at the thread's start, never a reading of its own.
constexpr size_t kShortField = 8;

constexpr DeviceInfo kInfo = {
    .id = L"HP34401A",
    .version = L"3.5",
    .title = L"Digital Multimeter",
    .description =
        L"HP34401A is a 6 1/2 digit multimeter with RS232 data output. Added support for other models with LAN "
        L"interface (tested on 34410A and 34465A).\r\n\r\nMeasurement uses auto range and auto resolution.\r\n\r\n"
        L"The serial number can be kept in the meter's calibration string (CAL:STR) as the quoted text SN: "
        L"followed by the number.",
    .maker = L"Agilent/Keysight",
    .typeMask = DEVT_MULTIMETER};

// 9600 8N2 with DTR/DSR; the user may pick any of the meter's rates and
// frames, or its LAN port.
constexpr DRV_Link kLink = {
    .kinds = COMK_SERIAL | COMK_TCP,
    .timeout = 2000,
    .terminator = 10,
    .logStyle = COMLOG_TEXT,
    .serial = {.baud = 9600, .stopBits = 2, .handshake = 2},
    .tcp = {.host = L"192.168.1.10", .port = 5025, .connectTimeout = 3500},
};

const wchar_t kModeTexts[] =
    L"DC voltage [mV]\0AC voltage [mV]\0DC current [mA]\0AC current [mA]\0Resist. 2W [\x2126]\0"
    L"Resist. 4W [\x2126]\0Capacitance [uF]\0Frequency [Hz]\0Period [s]\0Temperature [\x00B0" L"C]\0";
const wchar_t kRangeTexts[] = L"Auto\0Min\0Max\0";
// The panels' emphasis (their DPS_EMPHASIS style bit).
constexpr uint32_t kEmphasis = 1;

const DRV_ParamRow kParams[PARAM_COUNT] = {
    {.name = L"Measure mode", .flags = DPF_RECORDED | DPF_WRITABLE, .type = DVT_UINT, .guit = DPK_LIST,
     .texts = kModeTexts},
    {.name = L"Range", .flags = DPF_RECORDED | DPF_WRITABLE, .type = DVT_UINT, .guit = DPK_LIST, .texts = kRangeTexts},
    {},
    {},
    {},
    {.name = L"State", .type = DVT_UINT, .guit = 2},
    {},
    {},
    {.name = L"Signal", .quantity = L"voltage", .unit = L"mV", .flags = DPF_FIFO | DPF_SIGNAL | DPF_MAKEDECIMALS(4),
     .type = DVT_DOUBLE, .style = kEmphasis},
    {},
    {.name = L"t_model", .type = DVT_UINT},
    {.name = L"t_event", .flags = DPF_INTERNAL, .type = DVT_HEX},
    {.name = L"t_thread", .flags = DPF_INTERNAL, .type = DVT_HEX},
};

// What "Signal" shows in each measure mode, and the factor from the meter's
// base unit.
struct ModeUnit {
    const wchar_t* quantity;
    const wchar_t* unit;
    int decimals;
    double factor;
    const char* configure;  // with the range and "DEF" when it ends in a blank
};
const ModeUnit kModes[10] = {
    {L"voltage", L"mV", 4, 1000, "CONF:VOLT:DC "},
    {L"voltage", L"mV", 4, 1000, "CONF:VOLT:AC "},
    {L"current", L"mA", 4, 1000, "CONF:CURR:DC "},
    {L"current", L"mA", 4, 1000, "CONF:CURR:AC "},
    {L"resistance", L"\x2126", 3, 1, "CONF:RES "},
    {L"resistance", L"\x2126", 3, 1, "CONF:FRES "},
    {L"capacitance", L"uF", 6, 1000000, "CONF:CAP "},
    {L"frequency", L"Hz", 6, 1, "CONF:FREQ"},
    {L"period", L"s", 6, 1, "CONF:PER"},
    {L"temperature", L"\x00B0" L"C", 3, 1, "CONF:TEMP DEF"},
};
const ModeUnit& ModeOf(uint32_t mode) { return kModes[mode < 10 ? mode : 0]; }

const char* const kModels[] = {"34401A", "34410A", "34411A", "34460A", "34461A", "34465A", "34470A"};

struct State {
    DRV_Stream reader;
};
State* StateOf(DeviceContext* dev) { return DEV_DriverState<State>(dev); }
constexpr DRV_StreamRecords kShown = {T_EVENT, T_THREAD};

HANDLE Port(const DeviceContext* dev) { return reinterpret_cast<HANDLE>(dev->link.handle); }
bool IsSerial(const DeviceContext* dev) { return dev->link.type != COML_TCP; }
bool IsLan(const DeviceContext* dev) { return dev->params[T_MODEL].val.u == kLan; }

void Pause(double ms) { DRV_Sleep(DRV_Ms(ms)); }

// A serial meter takes a command only while it shows DSR: DTR up, then up
// to 2 s of polls, each one still waiting noted in the log.
void WaitDsr(DeviceContext* dev) {
    COM_SerialSetDtr(Port(dev), 1);
    static const char kWait[] = "DSR wait!";
    for (int poll = 0;; ++poll) {
        DWORD lines = 0;
        if (GetCommModemStatus(Port(dev), &lines) && (lines & MS_DSR_ON)) return;
        COM_LogLine(&dev->link, 0, kWait, sizeof kWait - 1, nullptr, 0, "i", -1);
        if (poll >= 20) return;
        Pause(100);
    }
}

// The commands after which the meter needs half a second.
bool SlowCommand(const char* text) {
    static const char* const kSlow[] = {"*CLS", "*RST", "SYST:RWL", "SYST:LOC", "SYST:BEEP"};
    for (const char* s : kSlow)
        if (std::strcmp(text, s) == 0) return true;
    return false;
}

}  // namespace

// ---- Protocol pieces -------------------------------------------------------------------------

Hp34401aIdentity HP34401A_ParseIdentity(const char* reply) {
    Hp34401aIdentity id;
    if (!reply) return id;
    for (const char* model : kModels) {
        if (std::strstr(reply, model)) {
            id.family = std::strcmp(model, "34401A") == 0 ? 0 : 1;
            break;
        }
    }
    if (id.family < 0) return id;
    // 34401A anywhere in the reply makes it the serial meter.
    if (std::strstr(reply, "34401A")) id.family = 0;
    MeterIdentity fields = MET_SplitIdentity(reply, "34401A");
    id.model = std::move(fields.model);
    id.firmware = std::move(fields.firmware);
    id.serial = std::move(fields.serial);
    return id;
}

bool HP34401A_SerialFromCal(const char* cal, std::string* serial) {
    if (!cal || std::strncmp(cal, "\"SN:", 4) != 0) return false;
    const char* end = std::strchr(cal + 4, '"');
    if (!end) return false;
    serial->assign(cal + 4, static_cast<size_t>(end - cal - 4));
    return true;
}

std::string HP34401A_ConfigureCommand(uint32_t mode, uint32_t range) {
    const ModeUnit& m = ModeOf(mode);
    std::string command = m.configure;
    // Frequency, period and temperature take no range.
    if (command.back() != ' ') return command;
    static const char* const kRanges[] = {"AUTO", "MIN", "MAX"};
    command += kRanges[range < 3 ? range : 0];
    command += ",DEF";
    return command;
}

namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }

// A reading as the meters send it, in their stream and as a block's first
// field: "+1.23456789E+00", a sign, one digit, the point and its digits, the
// exponent with its sign and two digits. The field is a reading only when it
// is that number whole up to its comma or LF: a field garbled behind its
// first digits (a digit, the "E" or the exponent lost, a letter among the
// digits) read as the number of those digits, status good. How many digits
// stand behind the point is the one thing the models do not share.
constexpr DRV_RealForm kReadingForm = {.sign = true, .minIntegers = 1, .maxIntegers = 1, .minDecimals = 1, .exponent = 2};

// The reading of a field, which ends at its comma or LF; false when the
// field is not a whole reading or one past a double's range (it would stand
// as an overload with the last good value in its place).
bool ReadingOf(const char* begin, const char* end, double* value) {
    return DRV_ReadReal(begin, end, kReadingForm, value) == 0;
}

void TakeReading(const char* begin, const char* end, std::vector<double>& readings) {
    double value = 0;
    if (ReadingOf(begin, end, &value)) readings.push_back(value);
}

size_t CutStream(char* buffer, size_t len, std::vector<double>& readings) {
    size_t start = 0;
    for (size_t i = 0; i < len; ++i) {
        if (buffer[i] != ',') continue;
        if (i - start > kShortField) TakeReading(buffer + start, buffer + i, readings);
        start = i + 1;
    }
    const size_t kept = len - start;
    std::memmove(buffer, buffer + start, kept);
    return kept;
}

// A definite-length block: '#', the digit n, exactly n digits of the data's
// length L, L bytes of data, LF. A sign or blank among the length digits
// makes no block: read as a number, a negative length pointed the reading
// before its own data.
size_t CutBlocks(char* buffer, size_t len, std::vector<double>& readings) {
    size_t keep = 0;  // where the text that waits for the next pass begins
    size_t at = 0;
    for (;;) {
        const void* hash = std::memchr(buffer + at, '#', len - at);
        if (!hash) break;
        const size_t h = static_cast<size_t>(static_cast<const char*>(hash) - buffer);
        const char* const block = buffer + h;
        const size_t have = len - h;  // bytes from the '#' on
        if (have < 2) {  // the digit has not come yet
            keep = h;
            break;
        }
        if (!Digit(block[1])) {
            at = keep = h + 1;
            continue;
        }
        const size_t n = static_cast<size_t>(block[1] - '0');
        const size_t header = 2 + n;
        const size_t came = std::min(n, have - 2);
        if (!std::all_of(block + 2, block + 2 + came, Digit)) {
            at = keep = h + 1;
            continue;
        }
        if (came < n) {  // the length digits are still coming
            keep = h;
            break;
        }
        // n digits are at most 999999999, so the block's size never wraps.
        long long length = 0;
        if (DRV_ReadDecimal(block + 2, block + header, 1, LLONG_MAX, &length) != 0) {
            // No digits at all ("#0") or a length of 0 ("#10", "#200"): the
            // empty block carries no reading.
            at = keep = h + 1;
            continue;
        }
        const size_t total = header + static_cast<size_t>(length) + 1;
        if (have < total) {
            keep = h;
            break;
        }
        if (block[total - 1] != '\n') {
            at = keep = h + 1;
            continue;
        }
        // Only the first reading of a block counts; a block whose first
        // reading is garbled is taken whole and gives none.
        const char* const data = block + header;
        const char* const dataEnd = block + total - 1;
        const void* comma = std::memchr(data, ',', static_cast<size_t>(dataEnd - data));
        TakeReading(data, comma ? static_cast<const char*>(comma) : dataEnd, readings);
        at = keep = h + total;
    }
    const size_t kept = len - keep;
    std::memmove(buffer, buffer + keep, kept);
    return kept;
}

}  // namespace

size_t HP34401A_CutReadings(int lan, char* buffer, size_t len, std::vector<double>& readings) {
    if (!buffer) return 0;
    return lan ? CutBlocks(buffer, len, readings) : CutStream(buffer, len, readings);
}

// ---- Exchanges -------------------------------------------------------------------------------

namespace {

int Send(DeviceContext* dev, const char* command) {
    CommLink* link = &dev->link;
    if (!link->txBuf) return ERROR_INVALID_HANDLE;
    PLT_snprintf(link->txBuf, link->txSize, "%s\n", command);
    if (IsSerial(dev)) WaitDsr(dev);
    const int r = COM_WriteText(link);
    if (SlowCommand(command)) Pause(500);
    return r;
}

// The reply without its LF in rxBuf; 0 or the link's error.
int Query(DeviceContext* dev, const char* command) {
    CommLink* link = &dev->link;
    if (!link->txBuf || !link->rxBuf) return ERROR_INVALID_HANDLE;
    PLT_snprintf(link->txBuf, link->txSize, "%s\n", command);
    return COM_Query(link);
}

// The byte that clears the meter's interface, sent without flow control (a
// meter in a muddle may hold DSR off).
int DeviceClear(DeviceContext* dev) {
    CommLink* link = &dev->link;
    const BYTE clear = 0x03;
    uint32_t written = 0;
    if (IsSerial(dev)) {
        COM_SerialConfigure(Port(dev), link->baud, link->dataBits, link->parity, link->stopBits, 0, link->inQueue,
                            link->outQueue);
    }
    const int r = COM_WriteLogged(link, &clear, 1, &written);
    Pause(500);
    if (IsSerial(dev)) {
        COM_SerialConfigure(Port(dev), link->baud, link->dataBits, link->parity, link->stopBits, link->handshake,
                            link->inQueue, link->outQueue);
    }
    return r;
}

// The condition word of a LAN meter (bit 4: measuring); the 34401A is never
// asked. 0 or the query's error.
int OperationCondition(DeviceContext* dev, uint32_t* word) {
    *word = 0;
    if (!IsLan(dev)) return 0;
    const int r = Query(dev, "STAT:OPER:COND?");
    if (r == 0) *word = static_cast<uint32_t>(std::atoi(dev->link.rxBuf));
    return r;
}

int Configure(DeviceContext* dev) {
    const bool lan = IsLan(dev);
    if (lan) {
        Send(dev, "ABOR");
        Pause(25);
        Send(dev, "FORM:DATA ASC");
        Pause(25);
    }
    Send(dev, "*CLS");
    Query(dev, "SYST:ERR?");
    const std::string conf = HP34401A_ConfigureCommand(dev->params[MODE].val.u, dev->params[RANGE].val.u);
    Send(dev, conf.c_str());
    Pause(100);
    if (const int r = Query(dev, "SYST:ERR?")) return r;
    // An answer without its error number says nothing of the configuration.
    int32_t error = 0;
    if (DRV_ReadInt32(dev->link.rxBuf, nullptr, &error)) return DRV_UNEXPECTED;
    if (error != 0) return ERROR_ACCESS_DENIED;
    for (const char* c : {"SAMP:COUN 5", "TRIG:SOUR IMM", "TRIG:DEL:AUTO ON", "TRIG:COUN INF"}) {
        Send(dev, c);
        Pause(100);
    }
    return Send(dev, lan ? "INIT" : "READ?");
}

// How many passes of the reader go by between two "R?" polls: a slow line
// would otherwise fill with requests.
int PollDivider(const DeviceContext* dev) {
    if (!IsSerial(dev)) return 1;
    const uint32_t baud = dev->link.baud;
    if (baud > 38399) return 1;
    if (baud >= 19200) return 2;
    if (baud >= 9600) return 4;
    if (baud >= 4800) return 6;
    if (baud >= 2400) return 8;
    return 12;
}

DWORD Reader(LPVOID argument) {
    auto* dev = static_cast<DeviceContext*>(argument);
    if (!DRV_HasParams(dev) || dev->signalCount < 1 || DRV_StopAsked()) return 0;
    ParamRecord* p = dev->params;
    const double factor = ModeOf(p[MODE].val.u).factor;
    const bool lan = IsLan(dev);
    const int divider = PollDivider(dev);
    std::vector<char> buffer(kBufferSize);
    std::vector<double> readings;
    size_t held = 0;
    COM_Purge(&dev->link);
    double lastData = DRV_NowMs();
    double lastGood = 0;
    int result = 0;
    for (unsigned pass = 0;; ++pass) {
        if (DRV_WaitStop(1)) break;
        const double t = CLK_NowMs();
        if (lan && pass % divider == 0) Send(dev, "R?");
        uint32_t got = 0;
        if ((result = COM_Read(&dev->link, buffer.data() + held, static_cast<uint32_t>(kBufferSize - held), &got)))
            break;
        if (got) COM_LogLine(&dev->link, 0, nullptr, 0, buffer.data() + held, got, "r", -1);
        held += got;
        if (got > 9) {
            lastData = DRV_NowMs();
        } else if (DRV_NowMs() - lastData > DRV_Ms(kSilenceMs)) {
            result = ERROR_TIMEOUT;
            break;
        }
        if (held > 9) {
            readings.clear();
            held = HP34401A_CutReadings(lan, buffer.data(), held, readings);
            for (double reading : readings) {
                DataBlock block{};
                if (DEV_NewDataBlock(1, &block) != 0) continue;
                double value = reading * factor;
                // The meter's overload reading is about 9.9e37; the last good
                // value stands in for it.
                if (reading > -kOverload && reading < kOverload) {
                    lastGood = value;
                    DRV_PutWord(&p[STATE], 0);
                } else {
                    value = lastGood;
                    DRV_PutWord(&p[STATE], 1);
                }
                block.times[0] = t;
                block.values[0] = value;
                DRV_PutReading(&p[SIGNAL], value, t);
                DRV_PutTime(&p[STATE], t);
                const bool measured = dev->signals && !dev->signals[0].disabled;
                DataQueueUse use(&p[SIGNAL]);
                if (!measured || !use.queue() || DEV_PushDataBlock(use.queue(), &block) != 0)
                    DEV_FreeDataBlock(&block);
            }
        }
        DRV_PutStatus(&p[SIGNAL], 0);
        DRV_PutStatus(&p[STATE], 0);
    }
    if (result) {
        const int records[] = {SIGNAL, STATE};
        DRV_StreamFailed(dev, records, 2, static_cast<uint32_t>(result));
    }
    return 0;
}

}  // namespace

// ---- Operations ------------------------------------------------------------------------------

int HP34401A_Info(DeviceContext*, DeviceInfo* info) { return DRV_FillInfo(info, kInfo); }

namespace {

int HP34401A_Open(DeviceContext* dev) { return dev ? COM_Open(&dev->link) : ERROR_INVALID_HANDLE; }

int HP34401A_Close(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    COM_Close(&dev->link);
    return 0;
}

}  // namespace

int HP34401A_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!DRV_HasParams(dev)) return 0;
    if (!IsLan(dev)) DeviceClear(dev);
    if (IsSerial(dev) && dev->link.timeout < 2200) dev->link.timeout = 2200;
    int r = Query(dev, "*IDN?");
    if (r) r = Query(dev, "*IDN?");
    const Hp34401aIdentity id = r ? Hp34401aIdentity{} : HP34401A_ParseIdentity(dev->link.rxBuf);
    if (id.family < 0) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    dev->params[T_MODEL].val.u = static_cast<uint32_t>(id.family);
    std::string serialText = id.serial;
    if ((serialText == "0" || serialText == "n/a") && Query(dev, "CAL:STR?") == 0)
        HP34401A_SerialFromCal(dev->link.rxBuf, &serialText);
    const char* const fields[4] = {id.model.c_str(), "n/a", id.firmware.c_str(), serialText.c_str()};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    Send(dev, "*CLS");
    return 1;
}

namespace {

int HP34401A_Validate(DeviceContext* dev, int) {
    if (!DRV_HasParams(dev)) return 1;
    const ModeUnit& m = ModeOf(dev->params[MODE].val.u);
    ParamRecord& s = dev->params[SIGNAL];
    UTL_CopyTextW(s.quant, 64, m.quantity);
    UTL_CopyTextW(s.unit, 8, m.unit);
    s.flags = (s.flags & ~DPF_DECIMALS) | DPF_MAKEDECIMALS(m.decimals);
    return 1;
}

int HP34401A_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Clear device"), progress);
    if (!IsLan(dev)) DeviceClear(dev);
    DEV_SetProgress(10, DRV_Text(L"Identify device"), progress);
    if (HP34401A_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    DEV_SetProgress(20, DRV_Text(L"Set remote control"), progress);
    if (!IsLan(dev) && Send(dev, "SYST:RWL") != 0) {
        if (const int r = Send(dev, "SYST:RWL")) return r;
    }
    uint32_t condition = 0;
    // A LAN meter already measuring belongs to someone else.
    if (OperationCondition(dev, &condition) == 0 && (condition & 0x10)) return ERROR_ACCESS_DENIED;
    Send(dev, "SYST:BEEP");
    if (!IsLan(dev)) {
        DEV_SetProgress(30, DRV_Text(L"Reset device"), progress);
        Send(dev, "*RST");
    }
    DEV_SetProgress(50, DRV_Text(L"Setting parameters"), progress);
    if (const int r = Configure(dev)) return r;
    Pause(500);
    return DRV_StreamStage(dev, progress, 70,
                           [](DeviceContext* d) { return DRV_StreamStart(d, &StateOf(d)->reader, Reader, kShown); });
}

int HP34401A_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Stoping..."), progress);
    DRV_StreamStop(dev, &StateOf(dev)->reader, kStopWaitMs, kShown);
    if (IsLan(dev)) Send(dev, "ABOR");
    DEV_SetProgress(25, DRV_Text(L"Clear device"), progress);
    if (!IsLan(dev)) {
        DeviceClear(dev);
        DeviceClear(dev);
    }
    DEV_SetProgress(50, DRV_Text(L"Clear status"), progress);
    Send(dev, "*CLS");
    DEV_SetProgress(75, DRV_Text(L"Set local control"), progress);
    Send(dev, "SYST:LOC");
    Send(dev, "SYST:LOC");
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int NoAction(DeviceContext*, int) { return 0; }

int HP34401A_Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev) || index != SIGNAL) return 1;
    return static_cast<int>(DRV_PeekStatus(&dev->params[SIGNAL]));
}

// Mode and range take effect at the next start-up; the meter is not asked.
int HP34401A_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!DRV_HasParams(dev) || !value || (index != MODE && index != RANGE)) return 1;
    dev->params[index].val.u = value->u;
    return 0;
}

int HP34401A_GetSignal(DeviceContext* dev, int, uint32_t, double* value, double* time, DataQueue** fifo) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    return DRV_HandOutSignal(&dev->params[SIGNAL], value, time, fifo);
}

}  // namespace

// ---- LAN search ------------------------------------------------------------------------------

namespace {

constexpr uint32_t kXid = 0x5A5A5A5A;
constexpr int kSearchPort = 55393;
constexpr int kPortmapPort = 111;
constexpr int kMaxAddresses = 6;
constexpr DWORD kSearchWaitMs = 9000;
constexpr double kListenMs = 3000;

struct Probe {
    ItemList* found;
    char address[32];
};

DWORD ProbeThread(LPVOID argument) {
    auto* probe = static_cast<Probe*>(argument);
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return 0;
    uint8_t call[HP34401A_RPC_CALL_SIZE];
    HP34401A_BuildPortmapCall(call);
    if (!COM_SetBroadcast(s, 1) || !COM_BindUdp(s, probe->address, kSearchPort) ||
        !COM_SendBroadcast(s, call, sizeof call, kPortmapPort)) {
        closesocket(s);
        return 0;
    }
    const double end = DRV_NowMs() + DRV_Ms(kListenMs);
    while (DRV_NowMs() < end) {
        if (COM_TcpReadable(s) != 1) {
            DRV_Sleep(DRV_Ms(100));
            continue;
        }
        uint8_t datagram[512];
        sockaddr_in from{};
        int fromLen = sizeof from;
        const int n = recvfrom(s, reinterpret_cast<char*>(datagram), sizeof datagram, 0,
                               reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n <= 0) continue;
        const uint32_t port = HP34401A_PortmapReplyPort(datagram, static_cast<size_t>(n));
        if (!port) continue;
        DeviceSearchEntry entry{};
        entry.linkType = COML_TCP;
        entry.comPort = 1;
        const uint32_t a = ntohl(from.sin_addr.s_addr);
        PLT_snwprintf(entry.host, DEV_SEARCH_HOST_LEN, L"%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF,
                      a & 0xFF);
        PLT_snwprintf(entry.module, DEV_SEARCH_MODULE_LEN, L"VXI (%u)", port);
        char name[32];
        PLT_snprintf(name, sizeof name, "VXI (%u)", port);
        const char* const fields[4] = {name, "n/a", "n/a", "n/a"};
        DRV_SetIdFields(entry.id, DEV_SEARCH_ID_LEN, fields);
        LST_Append(probe->found, &entry);
    }
    closesocket(s);
    return 0;
}

}  // namespace

void HP34401A_BuildPortmapCall(uint8_t out[HP34401A_RPC_CALL_SIZE]) {
    const uint32_t words[15] = {kXid, 0, 2, 100000, 2, 3, 0, 0, 0, 0, 395183, 1, 6, 4, 0};
    for (int i = 0; i < 15; ++i) StoreBE32(out + 4 * i, words[i]);
}

uint32_t HP34401A_PortmapReplyPort(const uint8_t* datagram, size_t len) {
    if (!datagram || len < 28) return 0;
    if (LoadBE32(datagram) != kXid || LoadBE32(datagram + 4) != 1 || LoadBE32(datagram + 20) != 0) return 0;
    return LoadBE32(datagram + 24);
}

int HP34401A_Search(DeviceContext* dev, ItemList* results) {
    if (!dev || !results) return 0;
    ItemList* found = LST_Create(DEV_SearchEntryProc);
    if (!found) return ERROR_OUTOFMEMORY;
    Probe probes[kMaxAddresses] = {};
    HANDLE threads[kMaxAddresses] = {};
    int count = 0;
    for (int i = 0; i < kMaxAddresses; ++i) {
        const char* address = COM_GetLocalAddress(i);
        if (!address) break;
        probes[count].found = found;
        UTL_CopyTextA(probes[count].address, sizeof probes[count].address, address);
        threads[count] = CreateThread(nullptr, 0, ProbeThread, &probes[count], 0, nullptr);
        if (threads[count]) ++count;
    }
    if (count) WaitForMultipleObjects(static_cast<DWORD>(count), threads, TRUE, kSearchWaitMs);
    for (int i = 0; i < count; ++i) {
        // A probe still listening keeps its own copy of nothing but the list:
        // wait for it before the list goes.
        WaitForSingleObject(threads[i], INFINITE);
        CloseHandle(threads[i]);
    }

    int added = 0;
    CommLink& link = dev->link;
    const int32_t oldType = link.type;
    wchar_t oldHost[128];
    UTL_CopyTextW(oldHost, 128, link.host);
    for (ItemNode* node = LST_Walk(found, 0, 0); node; node = LST_Walk(node, 1, 0)) {
        void* data = nullptr;
        LST_GetData(node, &data);
        auto* entry = static_cast<DeviceSearchEntry*>(data);
        if (!entry) continue;
        entry->state = 0;
        link.type = COML_TCP;
        UTL_CopyTextW(link.host, 128, entry->host);
        entry->state = 3;
        if (DEV_Open(dev) == 0) {
            if (DEV_Identify(dev, nullptr, nullptr, nullptr, nullptr) == 1) {
                std::memcpy(entry->id, dev->id, sizeof(entry->id) < sizeof(dev->id) ? sizeof(entry->id)
                                                                                      : sizeof(dev->id));
                entry->state = 1;
                uint32_t condition = 0;
                if (OperationCondition(dev, &condition) == 0 && (condition & 0x10)) entry->state = 2;
                LST_Append(results, entry);
                ++added;
            }
            DEV_Close(dev);
        }
        UTL_CopyTextW(link.host, 128, oldHost);
    }
    link.type = oldType;
    LST_Destroy(found);
    return added;
}

// ---- Create ----------------------------------------------------------------------------------

namespace {

// Besides the current settings, the rates and frames the meter's menu offers.
void AllowSettings(CommLink* link) {
    for (uint32_t baud : {1200u, 2400u, 4800u, 9600u, 19200u, 38400u, 57600u, 115200u})
        link->allowed[0] |= COM_BaudToMask(baud);
    link->allowed[1] |= COM_DataBitsToMask(7) | COM_DataBitsToMask(8);
    link->allowed[2] |= COM_ParityToMask(0) | COM_ParityToMask(1) | COM_ParityToMask(2);
    link->allowed[3] |= COM_StopBitsToMask(0) | COM_StopBitsToMask(2);
    link->allowed[4] |= COM_HandshakeToMask(0) | COM_HandshakeToMask(2);
}

}  // namespace

int HP34401A_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    AllowSettings(&dev->link);
    DRV_SetDevice(dev, DEVT_MULTIMETER, 0x0000FF, 500, 500, 500);
    dev->selfTimed = 1;
    if (DRV_BuildParams(dev, kParams, PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = HP34401A_Info;
    ops.OpSearch = HP34401A_Search;
    ops.OpOpen = HP34401A_Open;
    ops.OpClose = HP34401A_Close;
    ops.OpIdentify = HP34401A_Identify;
    ops.OpValidate = HP34401A_Validate;
    ops.OpInit = HP34401A_Init;
    ops.OpDeinit = HP34401A_Deinit;
    ops.OpAction = NoAction;
    ops.OpRead = HP34401A_Read;
    ops.OpWrite = HP34401A_Write;
    ops.OpGetSignal = HP34401A_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = HP34401A_ParamPage;
    ops.OpPanel = HP34401A_Panel;
#endif
    return 0;
}
