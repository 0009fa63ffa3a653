// The mixing unit ("KORMEL"). Every exchange is one "#" command and one
// line back; the reply repeats the command's two letters and its direction,
// followed by the data or by "ERR". The injection timer is a one-shot
// multimedia timer whose callback only clears "State" and posts the stop:
// the valve goes back on the device's worker, never on the timer thread.
#include "drivers/virtual/mixing_unit.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "devices/com_enum.h"
#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_timers.h"
#include "devices/driver_registry.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/frame_a/module_search.h"
#include "foundation/clock.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "platform/core/mmsystem.h"
#include "platform/core/win32.h"
#include "platform/core/winerror.h"

const KrmModel KRM_MODELS[KRM_MODEL_COUNT] = {
    {3, 6, 0, "C06", L"C06"},  {3, 10, 0, "C10", L"C10"}, {3, 12, 0, "C12", L"C12"},
    {4, 12, 0, "D12", L"D12"}, {4, 6, 0, "D06", L"D06"},
};

namespace {

constexpr size_t kCommandMax = 64;

const wchar_t* Text(const wchar_t* english) { return TR_TranslateDevText(english); }
bool HasParams(const DeviceContext* dev) { return dev && dev->params && dev->paramCount >= KRM_PARAM_COUNT; }
ParamRecord& P(DeviceContext* dev, int index) { return dev->params[index]; }
const ParamRecord& P(const DeviceContext* dev, int index) { return dev->params[index]; }

// "State" is shared with the timer thread.
std::atomic_ref<uint32_t> TimerState(DeviceContext* dev) { return std::atomic_ref<uint32_t>(P(dev, KRM_STATE).val.u); }

const KrmModel& ModelOf(const DeviceContext* dev) {
    const uint32_t m = HasParams(dev) ? P(dev, KRM_MODEL).val.u : 0;
    return KRM_MODELS[m < KRM_MODEL_COUNT ? m : 0];
}

// Kills a running injection timer and clears "State" before any traffic.
void EndInjectionTimer(DeviceContext* dev) {
    const uint32_t id = TimerState(dev).exchange(0);
    if (id) timeKillEvent(id);
}

void CALLBACK InjectionTimerProc(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* dev = reinterpret_cast<DeviceContext*>(user);
    if (!dev || TimerState(dev).exchange(0) == 0) return;
    DEV_AutosamplerCommand(dev, DEV_AS_STOP, 0);
    DEV_NotifyExtStart(dev, CLK_NowMs());
}

int Exchange(DeviceContext* dev, const char* command) {
    CommLink& l = dev->link;
    const size_t n = strnlen(command, kCommandMax);
    std::memcpy(l.txText, command, n);
    l.txText[n] = 0;
    return COM_Query(&l);
}

int Classify(const char* reply, const char* letters, const char** data) {
    if (!reply || std::strncmp(reply, letters, 3) != 0) return 2;
    if (std::strcmp(reply + 3, "ERR") == 0) return 1;
    if (data) *data = reply + 3;
    return 0;
}

// The two "T"/"F" characters of an outputs reply as bits; -1 otherwise.
int DecodeOutputs(const char* data) {
    int bits = 0;
    for (int i = 0; i < 2; ++i) {
        if (data[i] == 'T') bits |= 1 << i;
        else if (data[i] != 'F') return -1;
    }
    return bits;
}

// A valve-1 reply's letter as its port.
bool DecodeLetter(const char* data, uint32_t* out) {
    if (data[0] < 'A' || data[0] > 'Z') return false;
    *out = static_cast<uint32_t>(data[0] - 64);
    return true;
}
bool DecodeNumber(const char* data, uint32_t* out) {
    if (data[0] < '0' || data[0] > '9') return false;
    *out = static_cast<uint32_t>(std::strtoul(data, nullptr, 10));
    return true;
}

// Port counts of a "PLr" reply (letter, then number), limited to 4 and 12.
void DecodePortLimits(const char* data, uint32_t* ports1, uint32_t* ports2) {
    const int letter = static_cast<unsigned char>(data[0]) - 64;
    *ports1 = (letter > 4 || letter < 1) ? 4 : static_cast<uint32_t>(letter);
    const unsigned long number = data[0] ? std::strtoul(data + 1, nullptr, 10) : 0;
    *ports2 = number > 12 ? 12 : static_cast<uint32_t>(number);
}

// ---- Operations ----------------------------------------------------------------------

int KRM_Search(DeviceContext* dev, ItemList* results) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return DLA_FindModules(dev, results, L"*KORMEL*|*NVCM*", 0, "WEXAR7");
}

int KRM_Open(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    dev->link.logStyle = COMLOG_TEXT;
    dev->link.dynBuffers = 0;
    return COM_Open(&dev->link);
}

int KRM_Close(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    COM_Close(&dev->link);
    return 0;
}

int KRM_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return KRM_QueryIdentity(dev, model, second, firmware, serial);
}

void ApplyAutosampler(DeviceContext* dev) {
    DeviceOps& ops = dev->ops;
    if (P(dev, KRM_USE_AS).val.i) {
        dev->typeMask |= DEVT_AUTOSAMPLER;
        ops.OpAsInfo = KRM_AsInfo;
        ops.OpAsState = KRM_AsState;
        ops.OpAsInject = KRM_AsInject;
        ops.OpAsStop = KRM_AsStop;
    } else {
        dev->typeMask &= ~DEVT_AUTOSAMPLER;
        ops.OpAsInfo = nullptr;
        ops.OpAsState = nullptr;
        ops.OpAsInject = nullptr;
        ops.OpAsStop = nullptr;
    }
}

int KRM_Validate(DeviceContext* dev, int index) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!HasParams(dev)) return 1;
    int valid = 1;
    if (index == -1) {
        if (P(dev, KRM_MODEL).val.u > 4) {
            P(dev, KRM_MODEL).val.u = 0;
            valid = 0;
        }
        ApplyAutosampler(dev);
    }
    const uint32_t ports[2] = {KRM_Valve1Ports(dev), KRM_Valve2Ports(dev)};
    for (int v = 0; v < 2; ++v) {
        uint32_t& pos = P(dev, KRM_VALVE1 + v).val.u;
        if (pos == 0) {
            pos = 1;
            valid = 0;
        } else if (pos > ports[v]) {
            pos = ports[v];
            valid = 0;
        }
    }
    return valid;
}

int KRM_Read(DeviceContext* dev, int index);

int KRM_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, Text(L"Identify device"), progress);
    const uint32_t model = P(dev, KRM_MODEL).val.u;
    const int known = KRM_QueryIdentity(dev, nullptr, nullptr, nullptr, nullptr);
    if (known == 1 && P(dev, KRM_MODEL).val.u == model) {
        KRM_Read(dev, KRM_PORTSHI);
        DEV_SetProgress(100, Text(L"Done"), progress);
        return 0;
    }
    P(dev, KRM_MODEL).val.u = model;
    return known == 1 ? ERROR_INVALID_PARAMETER : ERROR_FILE_INVALID;
}

int KRM_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, Text(L"Deinitiation"), progress);
    EndInjectionTimer(dev);
    DEV_SetProgress(100, Text(L"Done"), progress);
    return 0;
}

int KRM_Action(DeviceContext* dev, int index) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!HasParams(dev)) return 1;
    if (!dev->actions || !dev->actionCount) return 0;
    switch (index & 0xFFFF) {
        case KRM_BEEP: {
            char command[kCommandMax];
            std::snprintf(command, sizeof command, "#SGw%d\n", 0);
            return KRM_Command(dev, command, "SGw", nullptr);
        }
        case KRM_TEST: {
            const uint32_t timeout = dev->link.timeout;
            dev->link.timeout = KRM_TEST_TIMEOUT_MS;
            const int r = KRM_Command(dev, "#TSw\n", "TSw", nullptr);
            dev->link.timeout = timeout;
            return r;
        }
        case KRM_ABORT: return KRM_AsStop(dev);
        case KRM_INJECT: return KRM_AsInject(dev, 2);
        default: return 0;
    }
}

int KRM_Read(DeviceContext* dev, int index) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!HasParams(dev)) return 1;
    index &= 0xFFFF;
    const char* command;
    const char* letters;
    switch (index) {
        case KRM_VALVE1: command = "#P1r\n", letters = "P1r"; break;
        case KRM_VALVE2: command = "#P2r\n", letters = "P2r"; break;
        case KRM_OUTPUTS: command = "#OXr\n", letters = "OXr"; break;
        case KRM_STATUS: command = "#STr\n", letters = "STr"; break;
        case KRM_PORTSHI: command = "#PLr\n", letters = "PLr"; break;
        default: return 1;
    }
    ParamRecord& rec = P(dev, index);
    const double t0 = CLK_NowMs();
    const int link = Exchange(dev, command);
    rec.time = (t0 + CLK_NowMs()) / 2;
    if (link) return link;
    const char* data = nullptr;
    int r = Classify(dev->link.rxBuf, letters, &data);
    if (r == 0) {
        uint32_t value = 0;
        switch (index) {
            case KRM_VALVE1: r = DecodeLetter(data, &value) ? 0 : 2; break;
            case KRM_VALVE2: r = DecodeNumber(data, &value) ? 0 : 2; break;
            case KRM_OUTPUTS: {
                const int bits = DecodeOutputs(data);
                r = bits < 0 ? 2 : 0;
                value = static_cast<uint32_t>(bits < 0 ? 0 : bits);
                break;
            }
            case KRM_STATUS: value = static_cast<uint32_t>(std::strtoul(data, nullptr, 16)); break;
            case KRM_PORTSHI: {
                uint32_t p1, p2;
                DecodePortLimits(data, &p1, &p2);
                value = p1 + 256 * p2;
                if (P(dev, KRM_VALVE1).val.u > p1) P(dev, KRM_VALVE1).val.u = p1;
                if (P(dev, KRM_VALVE2).val.u > p2) P(dev, KRM_VALVE2).val.u = p2;
                break;
            }
        }
        if (r == 0) rec.val.u = value;
    }
    rec.status = static_cast<uint32_t>(r);
    return r;
}

int KRM_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!HasParams(dev) || !value) return 1;
    switch (index & 0xFFFF) {
        case KRM_VALVE1: return KRM_SetValve(dev, 1, value->u & 0xFFFF);
        case KRM_VALVE2: return KRM_SetValve(dev, 2, value->u & 0xFFFF);
        case KRM_OUTPUTS: return KRM_WriteOutputs(dev, value->u);
        default: return 1;
    }
}

int KRM_FcInfo(DeviceContext* dev, FractionCollectorInfo* out) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (out) {
        // first vial, last vial, step, vial range selectable: four words.
        const uint32_t words[4] = {2, KRM_Valve2Ports(dev), 1, 1};
        std::memcpy(static_cast<void*>(out), words, sizeof words);
    }
    return 0;
}

}  // namespace

// ---- Line protocol ---------------------------------------------------------------------

int KRM_Command(DeviceContext* dev, const char* command, const char* letters, const char** data) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (const int r = Exchange(dev, command)) return r;
    return Classify(dev->link.rxBuf, letters, data);
}

int KRM_SetValve(DeviceContext* dev, int valve, uint32_t position) {
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    char command[kCommandMax];
    if (valve > 2) valve = 2;
    const bool first = valve == 1;
    if (first) std::snprintf(command, sizeof command, "#P1w%c\n", static_cast<char>(64 + (position & 0xFF)));
    else std::snprintf(command, sizeof command, "#P2w%02u\n", position);
    const char* data = nullptr;
    const int link = Exchange(dev, command);
    if (link) return link;
    if (first) EndInjectionTimer(dev);
    int r = Classify(dev->link.rxBuf, first ? "P1w" : "P2w", &data);
    if (r == 0) {
        uint32_t pos = 0;
        if ((first ? DecodeLetter(data, &pos) : DecodeNumber(data, &pos))) P(dev, first ? KRM_VALVE1 : KRM_VALVE2).val.u = pos;
    }
    return r;
}

int KRM_WriteOutputs(DeviceContext* dev, uint32_t value) {
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    char command[kCommandMax];
    std::snprintf(command, sizeof command, "#OXw%c%c\n", (value & 1) ? 'T' : 'F', (value & 2) ? 'T' : 'F');
    const char* data = nullptr;
    int r = KRM_Command(dev, command, "OXw", &data);
    if (r == 0) {
        const int bits = DecodeOutputs(data);
        if (bits < 0) r = 2;
        else P(dev, KRM_OUTPUTS).val.u = static_cast<uint32_t>(bits);
    }
    return r;
}

int KRM_QueryIdentity(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    int r = Exchange(dev, "#DNr\n");
    if (r) {
        Sleep(300);
        r = Exchange(dev, "#DNr\n");
    }
    if (r || std::strncmp(dev->link.rxBuf, "DNrKORMEL", 9) != 0) {
        std::memset(dev->id, 0, sizeof dev->id);
        return 0;
    }
    char name[kCommandMax + 1];
    UTL_CopyTextA(name, sizeof name, dev->link.rxBuf + 3);
    char code[kCommandMax + 1] = "";
    const char* data = nullptr;
    if (KRM_Command(dev, "#PLr\n", "PLr", &data) == 0) UTL_CopyTextA(code, sizeof code, data);
    char fields[3][kCommandMax + 1] = {};
    static const char* const kQueries[3][2] = {{"#HWr\n", "HWr"}, {"#SWr\n", "SWr"}, {"#SNr\n", "SNr"}};
    for (int i = 0; i < 3; ++i) {
        if (Exchange(dev, kQueries[i][0]) == 0 && std::strncmp(dev->link.rxBuf, kQueries[i][1], 3) == 0)
            UTL_CopyTextA(fields[i], sizeof fields[i], dev->link.rxBuf + 3);
    }
    const char* const items[4] = {name, fields[0], fields[1], fields[2]};
    DOL_SetIdFields(dev->id, DEV_ID_LEN, items);
    if (!model && HasParams(dev)) {
        uint32_t index = 0;
        for (uint32_t m = 0; m < KRM_MODEL_COUNT; ++m)
            if (std::strncmp(KRM_MODELS[m].code, code, 3) == 0) {
                index = m;
                break;
            }
        P(dev, KRM_MODEL).val.u = index;
    }
    DOL_CopyIdFields(dev, model, second, firmware, serial);
    return 1;
}

uint32_t KRM_Valve1Ports(const DeviceContext* dev) { return ModelOf(dev).valve1Ports; }
uint32_t KRM_Valve2Ports(const DeviceContext* dev) { return ModelOf(dev).valve2Ports; }

uint32_t KRM_InjectionDelay(const DeviceContext* dev) {
    if (!HasParams(dev)) return 0;
    const double flow = P(dev, KRM_FLOW).val.d;
    if (!(flow > 0)) return 0;
    const double ms = 60000.0 * P(dev, KRM_VOLUME).val.d / flow;
    if (!(ms >= 1) ) return 0;
    return ms >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(ms);
}

const wchar_t* KRM_StatusText(uint32_t status, bool injecting, wchar_t* buffer, int size) {
    const uint32_t mode = (status >> 4) & 0xF;
    switch (mode) {
        case 6: return Text(L"User cal.");
        case 0: return injecting ? Text(L"Injecting") : Text(L"Ready");
        case 7: return Text(L"Init dev.");
        case 8: return Text(L"Factory cal.");
        default: std::swprintf(buffer, static_cast<size_t>(size), L"%u", mode); return buffer;
    }
}

// ---- Fraction collector ------------------------------------------------------------------

int KRM_FcStart(DeviceContext* dev, uint32_t vial) {
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    if (vial <= KRM_Valve2Ports(dev)) P(dev, KRM_VIALPOS).val.u = vial;
    P(dev, KRM_COLLECT).val.u = 0;
    return KRM_SetValve(dev, 2, 1);
}

int KRM_FcCollect(DeviceContext* dev, uint32_t collect) {
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    if (collect) {
        P(dev, KRM_COLLECT).val.u = 1;
        const uint32_t vial = P(dev, KRM_VIALPOS).val.u;
        return KRM_SetValve(dev, 2, vial > KRM_Valve2Ports(dev) ? 1 : vial);
    }
    P(dev, KRM_COLLECT).val.u = 0;
    return KRM_SetValve(dev, 2, 1);
}

int KRM_FcNext(DeviceContext* dev) {
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    const uint32_t ports = KRM_Valve2Ports(dev);
    const bool collecting = P(dev, KRM_COLLECT).val.u != 0;
    uint32_t& vial = P(dev, KRM_VIALPOS).val.u;
    if (vial > ports) return collecting ? KRM_SetValve(dev, 2, 1) : 0;
    ++vial;
    if (!collecting) return 0;
    return KRM_SetValve(dev, 2, vial > ports ? 1 : vial);
}

int KRM_FcStop(DeviceContext* dev) {
    if (!HasParams(dev)) return ERROR_INVALID_HANDLE;
    P(dev, KRM_VIALPOS).val.u = 1;
    return KRM_SetValve(dev, 2, 1);
}

// ---- Autosampler -------------------------------------------------------------------------

int KRM_AsInfo(DeviceContext* dev, void* record) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (record) {
        const uint32_t words[2] = {2, KRM_Valve1Ports(dev)};
        std::memcpy(record, words, sizeof words);
    }
    return 0;
}

int KRM_AsState(DeviceContext* dev, void* record) {
    if (!HasParams(dev) || !record) return ERROR_INVALID_HANDLE;
    const uint32_t words[2] = {TimerState(dev).load() ? 1u : 0u, 0};
    std::memcpy(record, words, sizeof words);
    return 0;
}

int KRM_AsInject(DeviceContext* dev, uint32_t vial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!HasParams(dev) || !P(dev, KRM_USE_AS).val.i) return 1;
    const uint32_t delay = KRM_InjectionDelay(dev);
    if (delay == 0 || vial <= 1 || vial > KRM_Valve1Ports(dev)) return 1;
    EndInjectionTimer(dev);
    const int r = KRM_SetValve(dev, 1, vial);
    const UINT id = timeSetEvent(delay, 50, InjectionTimerProc, reinterpret_cast<DWORD_PTR>(dev), TIME_ONESHOT);
    TimerState(dev).store(id);
    return r;
}

int KRM_AsStop(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!HasParams(dev) || !P(dev, KRM_USE_AS).val.i) return 1;
    EndInjectionTimer(dev);
    return KRM_SetValve(dev, 1, 1);
}

// ---- Registry row ------------------------------------------------------------------------

int KRM_Info(DeviceContext*, DeviceInfo* out) {
    if (!out) return 0;
    DOL_FillInfo(out, L"KORMEL", L"3.0", L"Mixing unit",
                 L"KORMEL is a mixing unit with two multi-way solenoid valves. It is controlled through RS232.",
                 DEVT_FRACTION, 0);
    return 1;
}

int KRM_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DOL_SetSerialLink(dev, 300, 19200, true);
    CommLink& l = dev->link;
    l.kinds |= COMK_SERIAL | COMK_TCP;
    l.logStyle = COMLOG_TEXT;
    l.reserved = 1;
    l.retries = 0;
    l.terminator = 10;
    l.errors = 0;
    UTL_CopyTextW(l.host, 128, L"192.168.1.254");
    l.port = 10001;
    l.connectTimeout = 3500;
    DOL_SetDevice(dev, DEVT_FRACTION, 255, 100, 500, 500);
    if (!DOL_AllocParams(dev, KRM_PARAM_COUNT) || !DOL_AllocActions(dev, 4)) return ERROR_OUTOFMEMORY;

    static const wchar_t kOffOn[] = L"Off\0On\0";
    static const wchar_t kModels[] = L"KORMEL-C06\0KORMEL-C10\0KORMEL-C12\0KORMEL-D12\0KORMEL-D06\0";
    static const DollarParamRow kRows[] = {
        {L"Valve port", L"logic", L"", 0x88B, DVT_UINT, 0, 0, nullptr, 1, 0, 0},
        {L"Valve port", L"logic", L"", 0x88B, DVT_UINT, 0, 0, nullptr, 1, 0, 0},
        {L"Outputs", L"logic", L"", 0x388B, DVT_UINT, 0, 0, nullptr, 0, 0, 3},
        {L"Status", nullptr, nullptr, 0x805, DVT_UINT, 0, 0, nullptr, 0, 0, 0},
        {L"Mark manual change", nullptr, nullptr, 0x3, DVT_BOOL, DPK_LIST, 0, kOffOn, 0, 0, 0},
        {L"Enable Online", nullptr, nullptr, 0x3, DVT_BOOL, DPK_LIST, 0, kOffOn, 0, 0, 0},
        {L"Model", nullptr, nullptr, 0x3, DVT_UINT, DPK_LIST, 0, kModels, 0, 0, 0},
        {L"t_portshi", nullptr, nullptr, 0x1, DVT_UINT, 0, 0, nullptr, 0xC04, 0, 0},
        {L"t_collect", nullptr, nullptr, 0, DVT_UINT, 0, 0, nullptr, 0, 0, 0},
        {L"t_vialpos", nullptr, nullptr, 0, DVT_UINT, 0, 0, nullptr, 0, 0, 0},
        {L"State", nullptr, nullptr, 0, DVT_UINT, 0, 0, nullptr, 0, 0, 0},
        {L"Use as autosampler", nullptr, nullptr, 0x3, DVT_BOOL, 0, 0, nullptr, 0, 0, 0},
        {L"Injection volume", L"volume", L"ml", 0x103003, DVT_DOUBLE, 0, 0, nullptr, 1.0, 0.0, 6500.0},
        {L"Flow rate", L"flow", L"ml/min", 0x103003, DVT_DOUBLE, 0, 0, nullptr, 10.0, 0.1, 10000.0},
    };
    DOL_InitParams(dev, 0, kRows, KRM_PARAM_COUNT);
    UTL_CopyTextW(P(dev, KRM_VALVE1).suf, 8, L" 1");
    UTL_CopyTextW(P(dev, KRM_VALVE2).suf, 8, L" 2");

    DEV_InitAction(&dev->actions[KRM_BEEP], L"Make a beep", 0);
    DEV_InitAction(&dev->actions[KRM_TEST], L"Make a test", 0);
    DEV_InitAction(&dev->actions[KRM_ABORT], L"Abort injection", 0);
    DEV_InitAction(&dev->actions[KRM_INJECT], L"Make an injection", 0);

    DeviceOps& ops = dev->ops;
    ops.OpInfo = KRM_Info;
    ops.OpSearch = KRM_Search;
    ops.OpOpen = KRM_Open;
    ops.OpClose = KRM_Close;
    ops.OpIdentify = KRM_Identify;
    ops.OpValidate = KRM_Validate;
    ops.OpInit = KRM_Init;
    ops.OpDeinit = KRM_Deinit;
    ops.OpAction = KRM_Action;
    ops.OpRead = KRM_Read;
    ops.OpWrite = KRM_Write;
    ops.OpFcInfo = KRM_FcInfo;
    ops.OpFcStart = KRM_FcStart;
    ops.OpFcCollect = KRM_FcCollect;
    ops.OpFcNext = KRM_FcNext;
    ops.OpFcStop = KRM_FcStop;
    return 0;
}
