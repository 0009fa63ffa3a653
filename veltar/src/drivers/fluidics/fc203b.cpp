// The FC203B and FC204 fraction collectors on their byte-by-byte line: every
// byte is written and its answer read before the next, a unit is selected by
// its address with bit 7 set, immediate commands answer a text a character
// at a time (each acknowledged), buffered commands echo every character.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "devices/comm_log.h"
#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_number.h"
#include "drivers/common/drv_stream.h"
#include "drivers/fluidics/fluidics_drivers.h"
#include "drivers/fluidics/ui/collector_pages.h"
#include "foundation/clock.h"
#include "platform/core/serial.h"
#include "platform/core/winerror.h"

namespace {

// The values index both dev->params and the rows of kParams, so the two lists must keep the same
// order: a row inserted in only one of them shifts every record behind it.
enum Param {
    ADDRESS = 0,
    TOTAL_VIALS,
    VIAL_POSITION,
    VALVE,
    T_VIAL,
    T_MOVING,
    T_CFG,
    T_MODEL,
    SPECIAL,
    PARAM_COUNT
};
// The same order holds for kActionNames, and DoAction switches on these values.
enum Action { A_START = 0, A_COLLECT, A_WASTE, A_NEXT, A_STOP, A_REMOTE, A_LOCAL, A_BEEP, ACTION_COUNT };

constexpr DeviceInfo kInfo = {.id = L"FC203B", .version = L"2.3", .title = L"Fraction collector",
                              .description = L"Supported models: FC203B and FC204.", .maker = L"Gilson",
                              .typeMask = DEVT_FRACTION};
constexpr DRV_Link kLink = {
    .timeout = 100,
    .logStyle = COMLOG_TEXT,
    .serial = {.baud = 19200, .dataBits = 8, .parity = EVENPARITY, .stopBits = ONESTOPBIT, .moreBauds = {4800, 9600}}};

// The position in this list is the stored value: Multiple tests for 1, the second text.
const wchar_t kSpecialTexts[] = L"None\0" L"21LV (Multiple)\0";
constexpr uint32_t kSettable = DPF_RECORDED | DPF_WRITABLE;
// t_cfg starts as 3, which is kRemoteBit and kLocalBit together, so by default Init takes remote
// control and Deinit hands it back. t_vial holds the last tube accepted by the unit, t_model the
// kind found by Identify.
const DRV_ParamRow kParams[PARAM_COUNT] = {
    {.name = L"Address", .flags = kSettable | DPF_HASMIN | DPF_HASMAX, .type = DVT_UINT, .value = 6, .min = 1,
     .max = 32},
    {.name = L"Total vials", .flags = kSettable | DPF_HASMIN | DPF_HASMAX, .type = DVT_UINT, .value = 80, .min = 10,
     .max = 10000},
    {.name = L"Vial position", .flags = DPF_PROGRAM | DPF_INITREAD, .type = DVT_UINT, .guit = DPK_READOUT, .style = 1},
    {.name = L"Collection valve", .flags = DPF_PROGRAM, .type = DVT_BOOL, .guit = DPK_READOUT},
    {.name = L"t_vial", .type = DVT_UINT},
    {.name = L"t_moving", .type = DVT_BOOL},
    {.name = L"t_cfg", .flags = kSettable, .type = DVT_UINT, .value = 3},
    {.name = L"t_model", .flags = DPF_RECORDED | DRV_PF_SPARE4, .type = DVT_UINT},
    {.name = L"Special option", .flags = kSettable, .type = DVT_UINT, .guit = DPK_LIST, .texts = kSpecialTexts},
};

const wchar_t* const kActionNames[ACTION_COUNT] = {L"Set start",          L"Set collect",       L"Set waste",
                                                   L"Set next",           L"Set stop",          L"Set remote control",
                                                   L"Set local control",  L"Make a beep"};

constexpr uint8_t kAck = 0x06;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kBusy = 0xA3;
constexpr double kBusyLimitMs = 5000;
constexpr uint32_t kBusyStepMs = 20;
// With its closing NUL a reply takes at most 1024 bytes, and FC203B_Immediate copies that much
// into link->rxText without a further check. A larger limit needs the room there.
constexpr size_t kReplyMax = 1023;
constexpr uint32_t kRemoteBit = 0x1, kLocalBit = 0x2;
constexpr uint32_t kBeeps = 8, kMostBeeps = 100;

// A reference into the record: assigning through it changes the value alone and leaves the
// record's time and status as they were.
uint32_t& Value(DeviceContext* dev, int index) { return dev->params[index].val.u; }
uint32_t Address(DeviceContext* dev) { return Value(dev, ADDRESS); }
bool Multiple(DeviceContext* dev) { return Value(dev, SPECIAL) == 1; }

// One line in the log for the whole command: what went out, what came back.
void LogCommand(CommLink* link, int result, const std::string& sent, const std::string& received) {
    COM_LogLine(link, result, sent.data(), static_cast<uint32_t>(sent.size()), received.data(),
                static_cast<uint32_t>(received.size()), "wr", -1);
}

// A failed command counts once more than its failed byte: a wrong answer
// counts too, which no byte exchange would have noticed.
void CountFailure(CommLink* link) {
    std::atomic_ref<uint32_t> errors(link->errors);
    const uint32_t n = errors.load(std::memory_order_relaxed);
    // The count stays at its highest value instead of wrapping to 0, which would read as no
    // errors.
    if (n != 0xFFFFFFFFu) errors.store(n + 1, std::memory_order_relaxed);
}

// The bytes of one command, through the link or a caller's stand-in.
struct Exchange {
    Fc203bByteFn fn;
    void* source;
    CommLink* link;  // purged at each selection when given
    // Both texts grow over the whole life of the Exchange, so a repeated command leaves both
    // attempts in them.
    std::string sent, received;
    // 0 and the answer, or the link's error.
    int Byte(uint8_t out, uint8_t* in) {
        // Noted before the exchange, so a byte that fails still shows in the log; `received` is
        // then one byte shorter than `sent`.
        sent += static_cast<char>(out);
        const int r = fn(source, out, in);
        if (r == 0) received += static_cast<char>(*in);
        return r;
    }
    // The unit must echo its address with bit 7 set: 0, 1 for another
    // answer, or the link's error.
    int Select(uint32_t address) {
        // Bytes left over from an earlier command would otherwise be taken for the echo of the
        // address.
        if (link) COM_PurgeLinkPort(link);
        // Address 6 goes out as 0x86. Only seven bits of the address are used, as bit 7 marks the
        // selection.
        const uint8_t selector = static_cast<uint8_t>((address & 0x7F) | 0x80);
        uint8_t echo = 0;
        const int r = Byte(selector, &echo);
        if (r) return r;
        return echo == selector ? 0 : DRV_REFUSED;
    }
};

int LinkByte(void* link, uint8_t out, uint8_t* in) { return COM_ExchangeByte(static_cast<CommLink*>(link), out, in); }

// Three steps: select the unit, get a line feed echoed as the sign that it takes a command, then
// send the text and compare each echo. A link error in the first two steps is reported as
// DRV_REFUSED; only the text loop passes the link's own code on.
int BufferedOnce(Exchange& x, uint32_t address, const char* text) {
    if (x.Select(address)) return DRV_REFUSED;
    int r = 0;
    uint8_t in = 0;
    const double start = DRV_NowMs();
    r = x.Byte(kLf, &in);
    // A busy unit is asked again with another line feed after a pause. When the time runs out `in`
    // still holds the busy byte, so the test below refuses the command and none of its text is
    // sent.
    while (r == 0 && in == kBusy && DRV_NowMs() - start < DRV_Ms(kBusyLimitMs)) {
        DRV_Sleep(DRV_Ms(kBusyStepMs));
        r = x.Byte(kLf, &in);
    }
    if (r || in != kLf) return DRV_REFUSED;
    for (const char* p = text; *p; ++p) {
        r = x.Byte(static_cast<uint8_t>(*p), &in);
        if (r) return r;
        // A wrong echo ends the command at once, with the characters behind it unsent.
        if (in != static_cast<uint8_t>(*p)) return DRV_REFUSED;
    }
    return 0;
}

// One attempt of an immediate command; the reply text in `reply`.
int ImmediateOnce(Exchange& x, uint32_t address, char letter, std::string& reply) {
    // The caller passes the same string to both attempts; without this the second would add to
    // what the first had read.
    reply.clear();
    int r = x.Select(address);
    if (r) return r;
    uint8_t in = 0;
    r = x.Byte(static_cast<uint8_t>(letter), &in);
    // A NUL is no character of a reply text: the text would end at it and
    // read as the characters in front of it.
    bool nul = false;
    // Bit 7 marks the last character. For the reply "012" the unit sends 0x30, 0x31 and 0xB2: the
    // loop takes the first two, asking for the next with an acknowledge each time, and the last is
    // added below with its mark removed.
    while (r == 0 && !(in & 0x80) && reply.size() < kReplyMax) {
        nul |= in == 0;
        reply += static_cast<char>(in);
        r = x.Byte(kAck, &in);
    }
    if (r) return r;
    // A reply that reached the buffer's end is cut there, the byte just read
    // dropped with the rest of what the unit still had to say.
    if ((in & 0x80) && reply.size() < kReplyMax) {
        nul |= (in & 0x7F) == 0;
        reply += static_cast<char>(in & 0x7F);
    }
    // Refused only after the reply was read through, so the unit is not left in the middle of its
    // text.
    return nul ? DRV_REFUSED : 0;
}

int Buffered(DeviceContext* dev, const char* text) { return FC203B_Buffered(&dev->link, Address(dev), text); }
// The reply is left in dev->link.rxText, where the next immediate command overwrites it.
int Immediate(DeviceContext* dev, char letter) { return FC203B_Immediate(&dev->link, Address(dev), letter); }

// Whether the arm moves: "Y" and "X" are asked in turn, "M" to either says
// so. The record keeps the time of the last answer's midpoint.
int AskMoving(DeviceContext* dev, char letter, bool* moving) {
    const double t0 = CLK_NowMs();
    const int r = Immediate(dev, letter);
    DRV_PutTime(&dev->params[T_MOVING], (t0 + CLK_NowMs()) * 0.5);
    if (r) return r;
    *moving = dev->link.rxText[0] == 'M';
    return 0;
}

// The position is asked only when neither letter reports movement. While the arm moves the result
// is 0 and the position record keeps its old number, time and status, so 0 alone does not mean a
// fresh position. A failed motion query also returns before T_MOVING or the position is touched.
int StatusRead(DeviceContext* dev) {
    bool moving = false;
    for (char letter : {'Y', 'X'}) {
        const int r = AskMoving(dev, letter, &moving);
        if (r) return r;
        if (moving) {
            Value(dev, T_MOVING) = 1;
            return 0;
        }
    }
    Value(dev, T_MOVING) = 0;
    ParamRecord& pos = dev->params[VIAL_POSITION];
    const double t0 = CLK_NowMs();
    const int r = Immediate(dev, 'T');
    // The time is stamped even if the exchange failed; the status and the number then stay as they
    // were.
    DRV_PutTime(&pos, (t0 + CLK_NowMs()) * 0.5);
    if (r) return r;
    uint32_t tube = 0;
    const int parsed = FC203B_ParseTube(dev->link.rxText, Multiple(dev), &tube);
    // An unreadable reply sets the status below but keeps the last good number.
    if (parsed == 0) DRV_PutWord(&pos, tube);
    DRV_PutStatus(&pos, static_cast<uint32_t>(parsed));
    return parsed;
}

// Moves to a tube, or sends "KE" for tube 0, which is how Stop uses it. A number above the total
// is refused before anything is sent.
int Tube(DeviceContext* dev, uint32_t tube) {
    if (tube > Value(dev, TOTAL_VIALS)) return DRV_REFUSED;
    char line[24];
    if (tube == 0) std::snprintf(line, sizeof line, "KE\r");
    else std::snprintf(line, sizeof line, "T%03u\r", Multiple(dev) ? tube * 4 : tube);
    const int r = Buffered(dev, line);
    if (r) return r;
    // Kept in the driver's own numbering, before the factor of four, because Next adds 1 to it. A
    // refused command leaves it alone, so Next then asks for the same tube again.
    Value(dev, T_VIAL) = tube;
    // The result is dropped: the unit has already accepted the move, and a failed status query
    // does not make the move a failure.
    StatusRead(dev);
    return 0;
}

int Valve(DeviceContext* dev, bool collect) {
    const int r = Buffered(dev, collect ? "V0\r" : "V1\r");
    // The record follows accepted commands only; the valve is not read back from the unit.
    if (r == 0) Value(dev, VALVE) = collect ? 1 : 0;
    return r;
}

// The FC204 reads the control letter the other way round.
int Control(DeviceContext* dev, bool remote) {
    const bool fc204 = Value(dev, T_MODEL) == 1;
    // Remote is "L0" on the FC203B and "L1" on the FC204, local the opposite. The choice rests on
    // T_MODEL, so Identify has to come first.
    return Buffered(dev, remote != fc204 ? "L0\r" : "L1\r");
}

int Beep(DeviceContext* dev, uint32_t count) {
    char line[16];
    std::snprintf(line, sizeof line, "G%03u", count > kMostBeeps ? kMostBeeps : count);
    return Buffered(dev, line);
}

int StartAt(DeviceContext* dev, uint32_t tube) {
    // The valve is switched to waste before the arm travels. Its result is not looked at: the arm
    // is sent on its way either way, and the caller gets the result of the move.
    Valve(dev, false);
    return Tube(dev, tube);
}

int Stop(DeviceContext* dev) {
    Valve(dev, false);
    return Tube(dev, 0);
}

// After a stop T_VIAL is 0, so this goes to tube 1. At the last tube the number exceeds the total
// and Tube refuses it.
int Next(DeviceContext* dev) { return Tube(dev, Value(dev, T_VIAL) + 1); }

int Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    uint32_t kind = 0;
    // The identity is asked twice and both exchanges must succeed, but only the second reply is
    // parsed, since it replaces the first in rxText.
    if (Immediate(dev, '%') != 0 || Immediate(dev, '%') != 0 ||
        !FC203B_ParseIdent(dev->link.rxText, dev->id, DEV_ID_LEN, &kind)) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    Value(dev, T_MODEL) = kind;
    DRV_CopyIdFields(dev, model, second, firmware, serial);
    return 1;
}

int Validate(DeviceContext*, int) { return 1; }

int Read(DeviceContext* dev, int index) {
    // The upper half of the index is ignored. The vial position is the only record read from the
    // unit; the others answer 1.
    if (!DRV_HasParams(dev) || (index & 0xFFFF) != VIAL_POSITION) return 1;
    return StatusRead(dev);
}

int Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!DRV_HasParams(dev) || !value) return 1;
    switch (index & 0xFFFF) {
        case VIAL_POSITION: return Tube(dev, value->u);
        case VALVE: return Valve(dev, value->u != 0);
        default: return 1;
    }
}

int DoAction(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev) || !dev->actions || dev->actionCount == 0) return 0;
    switch (index & 0xFFFF) {
        case A_START: return StartAt(dev, 1);
        case A_COLLECT: return Valve(dev, true);
        case A_WASTE: return Valve(dev, false);
        case A_NEXT: return Next(dev);
        case A_STOP: return Stop(dev);
        case A_REMOTE: return Control(dev, true);
        case A_LOCAL: return Control(dev, false);
        case A_BEEP: return Beep(dev, kBeeps);
        default: return 0;
    }
}

int FcInfo(DeviceContext* dev, FractionCollectorInfo* out) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    if (!out) return 0;
    // first tube, last tube, step, and a collect/waste valve: four words.
    const uint32_t words[4] = {1, Value(dev, TOTAL_VIALS), 1, 1};
    // Copied as raw words, so FractionCollectorInfo must begin with these four 32-bit values in
    // this order.
    std::memcpy(static_cast<void*>(out), words, sizeof words);
    return 0;
}

int FcStart(DeviceContext* dev, uint32_t tube) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    return StartAt(dev, tube);
}

int FcCollect(DeviceContext* dev, uint32_t collect) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    return Valve(dev, collect != 0);
}

int FcNext(DeviceContext* dev) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    return Next(dev);
}

int FcStop(DeviceContext* dev) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    return Stop(dev);
}

int Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    // Tested against 1, not for zero, because Identify can also return an error code.
    if (Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    if (Value(dev, T_CFG) & kRemoteBit) {
        const int r = Control(dev, true);
        if (r) return r;
    }
    DEV_SetProgress(25, DRV_Text(L"Setting parameters"), progress);
    // Initialization ends with the valve at waste and "KE" sent, and fails if the latter is not
    // accepted.
    const int r = Stop(dev);
    if (r) return r;
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    // Stopped before control is handed back. Failures here and below are not reported, so closing
    // goes through with a unit that no longer answers.
    Stop(dev);
    if (Value(dev, T_CFG) & kLocalBit) Control(dev, false);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

}  // namespace

int FC203B_BufferedOn(Fc203bByteFn exchange, void* source, uint32_t address, const char* text) {
    if (!exchange) return ERROR_INVALID_HANDLE;
    // Without a link there is no purge, and this path writes no log line and counts no failure.
    Exchange x{exchange, source, nullptr, {}, {}};
    return BufferedOnce(x, address, text ? text : "");
}

int FC203B_ImmediateOn(Fc203bByteFn exchange, void* source, uint32_t address, char letter, char* reply,
                       size_t size) {
    if (!exchange || !reply || size == 0) return ERROR_INVALID_HANDLE;
    Exchange x{exchange, source, nullptr, {}, {}};
    std::string text;
    int r = 0;
    // The second attempt runs only if the first failed, and starts again from the selection.
    for (int attempt = 0; attempt < 2 && (attempt == 0 || r); ++attempt) r = ImmediateOnce(x, address, letter, text);
    if (r) text.clear();
    // A reply too long for the buffer is cut to leave room for the NUL; a size of 1 gives an empty
    // text.
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(reply, text.data(), n);
    reply[n] = 0;
    return r;
}

int FC203B_Buffered(CommLink* link, uint32_t address, const char* text) {
    if (!link) return ERROR_INVALID_HANDLE;
    // The link goes in twice: as the source handed to LinkByte, and as the port to purge at
    // selection.
    Exchange x{LinkByte, link, link, {}, {}};
    const int r = BufferedOnce(x, address, text ? text : "");
    LogCommand(link, r, x.sent, x.received);
    if (r) CountFailure(link);
    return r;
}

int FC203B_Immediate(CommLink* link, uint32_t address, char letter) {
    if (!link) return ERROR_INVALID_HANDLE;
    Exchange x{LinkByte, link, link, {}, {}};
    std::string reply;
    int r = 0;
    for (int attempt = 0; attempt < 2 && (attempt == 0 || r); ++attempt) r = ImmediateOnce(x, address, letter, reply);
    // Both attempts on one line: the log shows the whole command.
    LogCommand(link, r, x.sent, x.received);
    if (r) {
        CountFailure(link);
        reply.clear();
    }
    // After a failure this stores an empty text, so a caller cannot take the previous reply for
    // the current one.
    std::memcpy(link->rxText, reply.c_str(), reply.size() + 1);
    return r;
}

int FC203B_ParseTube(const char* reply, bool multiple, uint32_t* tube) {
    // The whole reply is the number: one garbled behind its first digits, or
    // without any, is no tube.
    long long n = 0;
    if (!reply || !(*reply >= '0' && *reply <= '9') || DRV_ReadBareDecimal(reply, nullptr, 0, UINT32_MAX, &n))
        return DRV_UNEXPECTED;
    const auto number = static_cast<uint32_t>(n);
    // The division drops the rest, so positions 20 to 23 all read as tube 5.
    if (tube) *tube = multiple && number ? number / 4 : number;
    return 0;
}

int FC203B_ParseIdent(const char* reply, wchar_t* list, size_t size, uint32_t* model) {
    if (!list || size < 2) return 0;
    // An empty list ends in two NULs, hence the minimum size of 2. It is emptied before any
    // parsing, so a refused reply leaves no old identity behind.
    list[0] = list[1] = 0;
    if (!reply || !reply[0]) return 0;
    // "203Bv1.2" splits into the name "203B" and the version "1.2", listed as "FC203B" and "1.2".
    // The search starts at the second character, so the name is never empty.
    const char* v = std::strchr(reply + 1, 'v');
    if (!v) return 0;
    const std::string name(reply, v);
    uint32_t kind;
    if (name.rfind("203", 0) == 0) kind = 0;
    else if (name.rfind("204", 0) == 0) kind = 1;
    else return 0;
    const std::string text = "FC" + name;
    const std::string version = std::string(v + 1).substr(0, 20);
    // These point into `text` and `version`, which must stay alive and unchanged until the fields
    // are written.
    const char* const fields[4] = {text.c_str(), "n/a", version.c_str(), "n/a"};
    DRV_SetIdFields(list, size, fields);
    if (model) *model = kind;
    return 1;
}

int FC203B_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

int FC203B_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_FRACTION, 0x0000FF, 20, 100, 500);
    dev->selfTimed = 1;
    if (DRV_BuildParams(dev, kParams, PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    if (DRV_BuildActions(dev, kActionNames, ACTION_COUNT)) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    DRV_SetCoreOps(dev, {.info = FC203B_Info, .identify = Identify, .validate = Validate, .init = Init,
                         .deinit = Deinit, .action = DoAction, .read = Read, .write = Write});
    // The collector operations go straight into the table, beside the core set. They share
    // StartAt, Valve, Next and Stop with the actions, so both ways in send the same commands.
    ops.OpFcInfo = FcInfo;
    ops.OpFcStart = FcStart;
    ops.OpFcCollect = FcCollect;
    ops.OpFcNext = FcNext;
    ops.OpFcStop = FcStop;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = FC203B_ParamPageProc;
    ops.OpStartStopPage = FC203B_StartStopPageProc;
    ops.OpPanel = FC203B_PanelProc;
#endif
    return 0;
}
