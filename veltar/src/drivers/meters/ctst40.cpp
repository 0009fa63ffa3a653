// The temperature test chamber CTS T-40/50. The monitor mode, the default,
// only asks; the control mode may switch the chamber, pause it and send the
// set point. On the serial line every command and reply is framed with an
// address, bit 7 set on the text and an XOR check byte; the network port
// takes the same text bare.
#include "drivers/meters/ctst40.h"

#include <cstring>
#include <string>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/comm_reply.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/signals.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_number.h"
#include "drivers/common/drv_stream.h"
#include "foundation/clock.h"
#include "foundation/numbers.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

namespace {

enum Param {
    MODEL = 0,
    MODE = 1,
    CHAMBER = 2,
    SET_TEMPERATURE = 3,
    STATUS = 21,
    ERROR_NUMBER = 22,
    TEMPERATURE = 31,
    TEMPERATURE_SP = 32,
    CHAMBER_STATE = 33,
    INITIAL_STATE = 41,
    FINAL_STATE = 42,
    T_ALL = 45,
    PARAM_COUNT
};
enum Action { RUN = 0, STOP, PAUSE, CONTINUE, ACTION_COUNT };
enum ChamberChoice { KEEP = 0, OFF = 1, ON = 2 };

constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;
constexpr uint8_t kAddress = 0x81;
constexpr size_t kReplySize = 1024;
// The quiet span that ends a bare reply on the network port, which carries no
// terminator. A TCP segment lost on its way comes again only after the
// sender's retransmission time-out, at least 200 ms on Linux (its minimum)
// plus the round trip; 100 ms on top cover the timers' slack. A shorter span
// ended the reply at the lost segment and read its first part as the whole.
// A rule duration: every exchange on the network port waits it out.
constexpr double kBareReplyGapMs = 300;
constexpr int kMonitorRefused = 1;

constexpr DeviceInfo kInfo = {
    .id = L"CTS T40",
    .name = L"CTS T40",
    .version = L"1.0",
    .title = L"Test chamber",
    .description = L"Temperature test chamber.\r\n\r\nNote: Special RS232 cable is needed (crossed male-female).",
    .maker = L"CTS GmbH",
    .typeMask = DEVT_OVEN};

constexpr DRV_Link kLink = {
    .type = COML_TCP,
    .kinds = COMK_SERIAL | COMK_TCP,
    .timeout = 2000,
    .terminator = kEtx,
    .logStyle = COMLOG_TEXT,
    .serial = {.baud = 19200, .parity = 1, .outQueue = 1024},
    .tcp = {.host = L"192.168.1.20", .port = 1080},
};

const wchar_t kModelTexts[] = L"T-40/50\0";
const wchar_t kModeTexts[] = L"Monitor\0Control\0";
const wchar_t kStatusTexts[] = L"Stopped\0Running\0Paused\0";
const wchar_t kChamberChoices[] = L"Don't change\0Off\0On\0";
// The panels' emphasis (their DPS_EMPHASIS style bit).
constexpr uint32_t kEmphasis = 1;
constexpr uint32_t kChoice = DPF_RECORDED | DPF_WRITABLE | DPF_HASMAX;

DRV_ParamRow Row(int index) {
    switch (index) {
        case MODEL:
            return {.name = L"Model", .flags = DPF_RECORDED | DPF_WRITABLE, .type = DVT_UINT, .guit = DPK_LIST,
                    .texts = kModelTexts};
        case MODE:
            return {.name = L"Mode", .flags = DPF_RECORDED | DPF_WRITABLE, .type = DVT_BOOL, .guit = DPK_LIST,
                    .texts = kModeTexts};
        case CHAMBER:
            return {.name = L"Chamber", .flags = DPF_PROGRAM, .type = DVT_BOOL, .guit = DPK_SWITCH, .style = kEmphasis};
        case SET_TEMPERATURE:
            return {.name = L"Set temperature", .quantity = L"temperature", .unit = L"\x00B0" L"C",
                    .flags = DPF_RECORDED | DPF_WRITABLE | DPF_PROGRAM | DPF_INITWRITE | DPF_HASMIN | DPF_HASMAX |
                             DPF_MAKEDECIMALS(1),
                    .type = DVT_DOUBLE, .value = 25.0, .min = -40.0, .max = 185.0};
        case STATUS:
            return {.name = L"Status", .flags = DPF_RECORDED, .type = DVT_UINT, .guit = 2, .style = kEmphasis,
                    .texts = kStatusTexts};
        case ERROR_NUMBER:
            return {.name = L"Error", .flags = DPF_RECORDED | DRV_PF_SPARE4, .type = DVT_UINT, .guit = 2};
        case TEMPERATURE:
            return {.name = L"Temperature", .quantity = L"temperature", .unit = L"\x00B0" L"C",
                    .flags = DPF_SIGNAL | DPF_MAKEDECIMALS(1), .type = DVT_DOUBLE};
        case TEMPERATURE_SP:
            return {.name = L"Temperature SP", .quantity = L"temperature", .unit = L"\x00B0" L"C",
                    .flags = DPF_SIGNAL | DPF_SIGNALOFF | DPF_MAKEDECIMALS(1), .type = DVT_DOUBLE};
        case CHAMBER_STATE:
            return {.name = L"Chamber state", .flags = DPF_FIFO | DPF_SIGNAL | DPF_SIGNALOFF, .type = DVT_DOUBLE};
        case INITIAL_STATE:
            return {.name = L"Initial chamber state", .flags = kChoice, .type = DVT_UINT, .guit = DPK_LIST,
                    .texts = kChamberChoices, .max = 3};
        case FINAL_STATE:
            return {.name = L"Final chamber state", .flags = kChoice, .type = DVT_UINT, .guit = DPK_LIST,
                    .texts = kChamberChoices, .max = 3};
        case T_ALL:
            return {.name = L"t_all", .flags = DPF_INTERNAL, .type = DVT_BLOB, .textBytes = sizeof(HWND)};
        default: return {};
    }
}
const wchar_t* const kActionNames[ACTION_COUNT] = {L"Run", L"Stop", L"Pause", L"Continue"};

bool HasTable(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= PARAM_COUNT; }
bool HasBlock(const DeviceContext* dev) { return HasTable(dev) && dev->params[T_ALL].val.blob.data; }
bool Controls(const DeviceContext* dev) { return dev->params[MODE].val.u != 0; }
bool IsSerial(const DeviceContext* dev) { return dev->link.type != COML_TCP; }

}  // namespace

size_t CTST40_FrameCommand(const char* text, uint8_t* out, size_t size) {
    const size_t n = std::strlen(text);
    if (n + 4 > size) return 0;
    uint8_t check = kAddress;
    out[0] = kStx;
    out[1] = kAddress;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = static_cast<uint8_t>(text[i]) & 0x7F;
        out[2 + i] = b | 0x80;
        check ^= b;
    }
    out[2 + n] = check | 0x80;
    out[3 + n] = kEtx;
    return n + 4;
}

int CTST40_UnframeReply(const uint8_t* bytes, size_t n, char* text, size_t size) {
    if (size) text[0] = 0;
    if (n < 4 || bytes[0] != kStx || bytes[1] != kAddress || bytes[n - 1] != kEtx) return ERROR_BAD_FORMAT;
    const size_t len = n - 4;
    if (len + 1 > size) return ERROR_BAD_FORMAT;
    uint8_t check = kAddress;
    for (size_t i = 0; i < len; ++i) {
        text[i] = static_cast<char>(bytes[2 + i] & 0x7F);
        check ^= static_cast<uint8_t>(text[i]);
    }
    text[len] = 0;
    if ((check | 0x80) != bytes[n - 2]) {
        text[0] = 0;
        return ERROR_BAD_FORMAT;
    }
    return 0;
}

namespace {

// A temperature as the chamber sends it: a sign or none, digits, the point
// and its decimal ("025.0", "-05.0"), nothing else. A token cut short ("01",
// "012.") is no temperature: a reply cut inside its set point, whose rest
// came after the quiet span, read the set point's first digits as the set
// point, result 0.
constexpr DRV_RealForm kTemperatureForm = {.minIntegers = 1, .minDecimals = 1, .exponent = 0};

// One blank-ended token as a temperature of that form.
bool ParseToken(const char* token, double* out) {
    return DRV_ReadReal(token, token + std::strcspn(token, " "), kTemperatureForm, out) == 0;
}

}  // namespace

int CTST40_ReplyText(int framed, const uint8_t* bytes, size_t n, char* text, size_t size) {
    if (size) text[0] = 0;
    size_t len = n;
    if (framed) {
        if (const int r = CTST40_UnframeReply(bytes, n, text, size)) return r;
        len = n - 4;
    } else {
        if (n + 1 > size) return ERROR_BAD_FORMAT;
        std::memcpy(text, bytes, n);
        text[n] = 0;
    }
    // The reply goes on as text, which ends at its first NUL: a NUL among
    // the digits would make the part in front of it read as the whole reply.
    if (std::strlen(text) != len) {
        text[0] = 0;
        return ERROR_INVALID_DATA;
    }
    return 0;
}

int CTST40_ParseTemperatures(const char* reply, double* actual, double* setPoint) {
    if (!reply || std::strncmp(reply, "A0 ", 3) != 0) return DRV_UNEXPECTED;
    // The temperature, then the set point; a reply of the temperature alone
    // gives it for both. A further token is a second reply run into this
    // one. On the network port, which marks no reply's end, a reply that a
    // lost segment cut right behind its temperature (a pause past the quiet
    // span there and nowhere else) reads as that reply of two tokens: the
    // chamber sends it, and nothing in the bytes tells the two apart.
    const char* tokens[3] = {};
    const char* p = reply + 3;
    int count = 0;
    for (; count < 3; ++count) {
        while (*p == ' ') ++p;
        if (!*p) break;
        tokens[count] = p;
        p += std::strcspn(p, " ");
    }
    if (count < 1 || count > 2) return DRV_UNEXPECTED;
    double a = 0, sp = 0;
    if (!ParseToken(tokens[0], &a)) return DRV_UNEXPECTED;
    if (count == 1) sp = a;
    else if (!ParseToken(tokens[1], &sp)) return DRV_UNEXPECTED;
    *actual = a;
    *setPoint = sp;
    return 0;
}

int CTST40_ParseStatus(const char* reply, uint32_t* running, uint32_t* error) {
    if (!reply || reply[0] != 'S' || std::strlen(reply) < 10) return DRV_UNEXPECTED;
    // The error number fills the reply from character 9 on: one garbled or
    // cut behind its first digits is no number.
    long long number = 0;
    if (reply[2] == '1' && DRV_ReadWholeDecimal(reply + 9, nullptr, 0, UINT32_MAX, &number) != 0)
        return DRV_UNEXPECTED;
    *running = reply[1] == '1' ? 1 : 0;
    *error = reply[2] == '1' ? static_cast<uint32_t>(number) : 0;
    return 0;
}

namespace {

// One exchange: the reply text (NUL-terminated) in rxBuf. *time (may be
// null): the midpoint between the command going out and the reply's last
// byte coming in, the time of what the reply reads.
int Transact(DeviceContext* dev, const char* command, double* time = nullptr) {
    CommLink* link = &dev->link;
    if (!link->rxBuf) return ERROR_INVALID_HANDLE;
    const bool serial = IsSerial(dev);
    link->logStyle = serial ? COMLOG_HEX : COMLOG_TEXT;
    uint8_t out[600];
    size_t outLen = serial ? CTST40_FrameCommand(command, out, sizeof out) : std::strlen(command);
    if (!serial) std::memcpy(out, command, outLen);
    uint8_t in[kReplySize];
    uint32_t got = 0;
    const uint32_t timeout = COM_ReplyTimeout(link->timeout);
    const double sent = CLK_NowMs();
    double replied = sent;
    // The bare replies on the network port carry no terminator: one is whole
    // once the chamber has paused behind it, however the network cut it up.
    // The reply's time is that of its last byte, not the pause's end.
    int r = COM_Exchange(link, out, static_cast<uint32_t>(outLen), in, serial ? sizeof in : sizeof in - 1, &got,
                         timeout, serial ? 0 : DRV_Ms(kBareReplyGapMs), &replied);
    if (serial) {
        // A frame that fills the buffer without its ETX is a framing fault.
        if (r == ERROR_MORE_DATA) r = 0;
        COM_LogLine(link, r, nullptr, 0, in, got, "r", -1);
    }
    // A reply that cannot go on as text (a NUL among its bytes, a spoilt
    // frame) failed the exchange as a lost one does: it counts among the
    // link's failures in a row.
    if (r == 0) r = CTST40_ReplyText(serial, in, got, link->rxBuf, link->rxSize);
    COM_CountResult(link, r);
    COM_LogLine(link, r, out, static_cast<uint32_t>(outLen), in, got, "wr", -1);
    if (time) *time = (sent + replied) / 2;
    return r;
}

// A command whose reply must be exactly `expected`.
int Command(DeviceContext* dev, const char* command, const char* expected) {
    const int r = Transact(dev, command);
    if (r) return r;
    return std::strcmp(dev->link.rxBuf, expected) == 0 ? 0 : DRV_UNEXPECTED;
}

int SetChamber(DeviceContext* dev, bool on) { return Command(dev, on ? "s1 1" : "s1 0", "s1"); }

int SetTemperature(DeviceContext* dev, double t) {
    char text[32];
    UTL_SprintfDotA(text, sizeof text, "a0 %05.1f", t);
    return Command(dev, text, "a");
}

int ReadTemperatures(DeviceContext* dev) {
    ParamRecord* p = dev->params;
    double t = 0;
    const int r = Transact(dev, "A0", &t);
    // A failed exchange read nothing: the records keep their last reading and its time.
    if (r) return r;
    for (int i : {TEMPERATURE, TEMPERATURE_SP, SET_TEMPERATURE}) DRV_PutTime(&p[i], t);
    double actual = 0, setPoint = 0;
    if (CTST40_ParseTemperatures(dev->link.rxBuf, &actual, &setPoint) != 0) {
        for (int i : {TEMPERATURE, TEMPERATURE_SP, SET_TEMPERATURE}) DRV_PutStatus(&p[i], DRV_UNEXPECTED);
        return DRV_UNEXPECTED;
    }
    DRV_PutValue(&p[TEMPERATURE], actual);
    DRV_PutValue(&p[TEMPERATURE_SP], setPoint);
    DRV_PutValue(&p[SET_TEMPERATURE], p[TEMPERATURE_SP].val.d);
    for (int i : {TEMPERATURE, TEMPERATURE_SP, SET_TEMPERATURE}) DRV_PutStatus(&p[i], 0);
    return 0;
}

int ReadStatus(DeviceContext* dev) {
    ParamRecord* p = dev->params;
    double t = 0;
    int r = Transact(dev, "S", &t);
    if (r) return r;
    for (int i : {STATUS, ERROR_NUMBER, CHAMBER, CHAMBER_STATE}) DRV_PutTime(&p[i], t);
    uint32_t running = 0, error = 0;
    r = CTST40_ParseStatus(dev->link.rxBuf, &running, &error);
    if (r == 0) {
        DRV_PutWord(&p[STATUS], running);
        DRV_PutWord(&p[CHAMBER], running);
        DRV_PutWord(&p[ERROR_NUMBER], error);
        const bool measured = dev->signals && dev->signalCount > 2 && !dev->signals[2].disabled;
        DataQueueUse use(&p[CHAMBER_STATE]);
        DataBlock block{};
        if (measured && use.queue() && DEV_NewDataBlock(1, &block) == 0) {
            block.times[0] = t;
            block.values[0] = running;
            if (DEV_PushDataBlock(use.queue(), &block) != 0) DEV_FreeDataBlock(&block);
        }
        DRV_PutValue(&p[CHAMBER_STATE], running);
    }
    for (int i : {STATUS, ERROR_NUMBER, CHAMBER, CHAMBER_STATE}) DRV_PutStatus(&p[i], static_cast<uint32_t>(r));
    return r;
}

int CTST40_Open(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    dev->link.dynBuffers = 0;
    dev->link.logStyle = COMLOG_TEXT;
    return COM_Open(&dev->link);
}

int CTST40_Close(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    COM_Close(&dev->link);
    return 0;
}

// The reply's ';'-separated fields.
std::string FieldOf(const char* reply, int index, bool* present) {
    const char* p = reply;
    for (int i = 0; i < index; ++i) {
        const char* next = std::strchr(p, ';');
        if (!next) {
            *present = false;
            return p;
        }
        p = next + 1;
    }
    *present = true;
    return std::string(p, std::strcspn(p, ";"));
}

int CTST40_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    const char* reply = dev->link.rxBuf;
    if (Transact(dev, "C") != 0 || reply[0] != 'C') {
        DRV_ClearIdentity(dev);
        return 0;
    }
    // The third field, or the last one of a shorter reply.
    int fields = 1;
    for (const char* p = reply; (p = std::strchr(p, ';')) != nullptr; ++p) ++fields;
    bool present = true;
    const std::string modelText = FieldOf(reply, fields >= 3 ? 2 : fields - 1, &present);
    if (modelText.empty() || modelText[0] != 'T') {
        DRV_ClearIdentity(dev);
        return 0;
    }
    const std::string maker = FieldOf(reply, 0, &present).substr(1);
    bool hasFirmware = true;
    std::string firmwareText = FieldOf(reply, 1, &hasFirmware);
    if (!hasFirmware) firmwareText.clear();
    const char* const list[4] = {modelText.c_str(), maker.c_str(), firmwareText.c_str(), "n/a"};
    DRV_SetIdentity(dev, list, model, second, firmware, serial);
    return 1;
}

int AlwaysValid(DeviceContext*, int) { return 1; }

int CTST40_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasBlock(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    if (CTST40_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    const uint32_t initial = dev->params[INITIAL_STATE].val.u;
    if (initial != KEEP && Controls(dev)) {
        if (ReadStatus(dev) != 0) return 0;
        DEV_SetProgress(20, DRV_Text(L"Setting chamber"), progress);
        const bool running = dev->params[STATUS].val.u != 0;
        if (initial == ON && !running) {
            if (const int r = SetChamber(dev, true)) return r;
        } else if (initial == OFF && running) {
            if (const int r = SetChamber(dev, false)) return r;
        }
    }
    DEV_SetProgress(50, DRV_Text(L"Setting parameters"), progress);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int CTST40_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasBlock(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    int r = 0;
    const uint32_t final = dev->params[FINAL_STATE].val.u;
    if (final != KEEP && Controls(dev)) {
        DEV_SetProgress(0, DRV_Text(L"Setting chamber"), progress);
        r = SetChamber(dev, final == ON);
    }
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return r;
}

int CTST40_Action(DeviceContext* dev, int index) {
    if (!HasTable(dev) || !dev->actions || index < 0 || index >= ACTION_COUNT) return 0;
    if (!Controls(dev)) return kMonitorRefused;
    switch (index) {
        case RUN: return SetChamber(dev, true);
        case STOP: return SetChamber(dev, false);
        case PAUSE: return Command(dev, "s3 0", "s3");
        default: return Command(dev, "s3 1", "s3");
    }
}

int CTST40_Read(DeviceContext* dev, int index) {
    if (!HasTable(dev) || index != STATUS) return 1;
    return ReadStatus(dev);
}

int CTST40_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!HasTable(dev) || !value || (index != CHAMBER && index != SET_TEMPERATURE)) return 0;
    if (!Controls(dev)) return kMonitorRefused;
    return index == CHAMBER ? SetChamber(dev, value->u != 0) : SetTemperature(dev, value->d);
}

int CTST40_GetSignal(DeviceContext* dev, int mode, uint32_t channel, double* value, double* time, DataQueue** fifo) {
    if (!HasBlock(dev)) return ERROR_INVALID_HANDLE;
    const int read = mode == 1 ? ReadTemperatures(dev) : 0;
    static const int kRecords[3] = {TEMPERATURE, TEMPERATURE_SP, CHAMBER_STATE};
    if (channel > 2) return ERROR_INVALID_PARAMETER;
    ParamRecord& rec = dev->params[kRecords[channel]];
    if (value) *value = rec.val.d;
    if (time) *time = rec.time;
    if (fifo) *fifo = rec.queue;
    // A temperature the query failed to bring is no fresh reading, whatever
    // its record's status still says; the chamber state comes from the
    // status query.
    if (read && channel != 2) return read;
    return static_cast<int>(rec.status);
}

}  // namespace

int CTST40_Info(DeviceContext*, DeviceInfo* info) { return DRV_FillInfo(info, kInfo); }

int CTST40_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_OVEN, 0x00FFFF, 100, 500, 500);
    dev->readAllAtOnce = 1;
    DRV_ParamRow rows[PARAM_COUNT];
    for (int i = 0; i < PARAM_COUNT; ++i) rows[i] = Row(i);
    if (DRV_BuildParams(dev, rows, PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    if (DRV_BuildActions(dev, kActionNames, ACTION_COUNT)) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = CTST40_Info;
    ops.OpOpen = CTST40_Open;
    ops.OpClose = CTST40_Close;
    ops.OpIdentify = CTST40_Identify;
    ops.OpValidate = AlwaysValid;
    ops.OpInit = CTST40_Init;
    ops.OpDeinit = CTST40_Deinit;
    ops.OpAction = CTST40_Action;
    ops.OpRead = CTST40_Read;
    ops.OpWrite = CTST40_Write;
    ops.OpGetSignal = CTST40_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = CTST40_ParamPageProc;
    ops.OpStartStopPage = CTST40_StartStopPageProc;
    ops.OpPanel = CTST40_PanelProc;
#endif
    return 0;
}
