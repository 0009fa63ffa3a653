// VIVO7000: the conductivity and pH monitor on the streaming "#" link. Two
// models on one table (VARA7200 with conductivity channels A and B, VARO7100
// with A only); serial at 57600 or 115200 (probed at identification) or TCP
// through the maker's Ethernet module. Its measurements come as lines on
// its own initiative once the streams are switched on (vivo7000_stream), its
// commands are in vivo7000_commands.
#include "drivers/hash/vivo7000.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/signals.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/frame_a/module_search.h"
#include "drivers/hash/stream_link.h"
#include "foundation/item_list.h"
#include "platform/core/winerror.h"

namespace {

constexpr uint32_t kEmphasis = 0x1;  // the panels' emphasis style bit
constexpr uint32_t kSpare4 = DRV_PF_SPARE4;
constexpr int kTextChars = 16;

constexpr DeviceInfo kInfo = {.id = L"VIVO7000",
                              .version = L"1.7",
                              .title = L"Conductivity and pH Detector",
                              .description = L"VIVO7000 conductivity and pH monitor.",
                              .maker = DOL_MAKER,
                              .typeMask = DEVT_DETECTOR};

// The maker's network keeps its Ethernet modules at fixed addresses; the
// user sets the real one on the Communication page.
constexpr DRV_Link kLink = {.type = COML_SERIAL,
                            .kinds = COMK_SERIAL | COMK_TCP,
                            .timeout = 500,
                            .retries = 0,
                            .terminator = 10,
                            .logStyle = COMLOG_TEXT,
                            .serial = {.baud = 57600, .inQueue = 16384, .outQueue = 1024, .moreBauds = {115200}},
                            .tcp = {.host = L"192.168.100.70", .port = 10001, .connectTimeout = 3500, .flags = 0x10},
                            .reserved = 1};

const wchar_t kModels[] = L"VARA7200\0VARO7100\0";
const wchar_t kChannelBits[] = L"CA\0CB\0PH\0TA\0TB\0TP\0";
const wchar_t kRates[] = L"1 Hz\0" L"2 Hz\0" L"5 Hz\0" L"10 Hz\0" L"20 Hz\0";
const wchar_t kTimeConstants[] = L"0.05 s\0" L"0.1 s\0" L"0.2 s\0" L"0.5 s\0" L"1 s\0" L"2 s\0" L"5 s\0" L"10 s\0";
const wchar_t kFlagBits[] = L"PG\0Rmt\0DisCT\0Eth\0Res4\0Res5\0Res6\0CalOfs\0Res8\0Res9\0Res10\0Res11\0Res12\0Res13\0"
                            L"Cal\0Fact\0";

struct DebugSource {
    const wchar_t* text;
    const wchar_t* quantity;
    const wchar_t* unit;
    uint32_t decimals;
};
const DebugSource kSources[16] = {
    {L"XCA", L"conductance", L"mS", 3},   {L"XCB", L"conductance", L"mS", 3},  {L"XRA", L"resistance", L"Ohm", 3},
    {L"XRB", L"resistance", L"Ohm", 3},   {L"V0PP", L"voltage", L"mV", 3},     {L"V1PP", L"voltage", L"mV", 3},
    {L"V2PP", L"voltage", L"mV", 3},      {L"V3PP", L"voltage", L"mV", 3},     {L"VPHIN", L"voltage", L"mV", 3},
    {L"VADCE2", L"voltage", L"mV", 3},    {L"VMPWS", L"voltage", L"V", 3},     {L"VDD55", L"voltage", L"V", 3},
    {L"VAP50", L"voltage", L"V", 3},      {L"VAP12", L"voltage", L"V", 3},     {L"VAN12", L"voltage", L"V", 3},
    {L"TCPU", L"temperature", L"°C", 2},
};
// The list of the debug sources, double-NUL, built once from the table.
const wchar_t* SourceList() {
    static const std::wstring list = [] {
        std::wstring s;
        for (const DebugSource& d : kSources) s.append(d.text).push_back(L'\0');
        s.push_back(L'\0');
        return s;
    }();
    return list.c_str();
}

const wchar_t kInfoDescriptor[] =
    L"|XC_a[Ohm;10;0;1|XC_b[Ohm;10;4;1|XR_a[Ohm;10;8;1|XR_b[Ohm;10;12;1|Run_time[h;2;16;3600|Age_time[h;2;20;3600"
    L"|Res1_time[h;2;24;3600|Res2_time[h;2;28;3600|Dips_act;0;32;1|Dips_start;0;33;1|V0pp[mV;10;48;1|V1pp[mV;10;52;1"
    L"|V2pp[mV;10;56;1|V3pp[mV;10;60;1|Cg0;0;64;1;Off,0.25x,0.5x,1x,2x,4x,8x,16x|Cg1;0;65;1;Off,0.25x,0.5x,1x,2x,4x,"
    L"8x,16x|Cg2;0;66;1;Off,0.25x,0.5x,1x,2x,4x,8x,16x|Cg3;0;67;1;Off,0.25x,0.5x,1x,2x,4x,8x,16x|Vphin[mV;10;72;1"
    L"|Vadce2[mV;10;76;1|Vdd55[V;10;80;1|Vap50[V;10;84;1|Vap12[V;10;88;1|Van12[V;10;92;1|Vmpws[V;10;96;1"
    L"|Tcpu[°C;10;100;1\0";  // a record's texts end with an empty one, as lists do

constexpr uint32_t kRateFlags = DPF_ADJUSTABLE | DPF_PROGRAM | DPF_INITWRITE | DPF_INITREAD;  // 0x88B
constexpr uint32_t kSettingNoRead = DPF_ADJUSTABLE | DPF_PROGRAM | DPF_INITWRITE;            // 0x8B
constexpr uint32_t kLimited = DPF_HASMIN | DPF_HASMAX;
constexpr uint32_t kMeasured = DPF_FIFO | DPF_SIGNAL;
constexpr uint32_t kMeasuredOff = DPF_FIFO | DPF_SIGNAL | DPF_SIGNALOFF;
constexpr uint32_t kSetpoint = DPF_ADJUSTABLE | DPF_PROGRAM | kLimited;

const std::array<DRV_ParamRow, NVDM7_PARAM_COUNT>& Rows() {
    static const std::array<DRV_ParamRow, NVDM7_PARAM_COUNT> rows = [] {
        std::array<DRV_ParamRow, NVDM7_PARAM_COUNT> r{};
        r[NVDM7_MODEL] = {.name = L"Model", .flags = DPF_ADJUSTABLE, .type = DVT_UINT, .guit = DPK_LIST,
                          .texts = kModels, .value = 1};
        r[NVDM7_CHANNELS] = {.name = L"Channels", .flags = DPF_ADJUSTABLE | DPF_INITWRITE | DPF_INITREAD,
                             .type = DVT_UINT, .guit = DPK_BITS, .texts = kChannelBits, .value = 13};
        r[NVDM7_COND_RATE] = {.name = L"Cond. sample rate", .flags = kRateFlags, .type = DVT_UINT, .guit = DPK_LIST,
                              .texts = kRates, .value = 3};
        r[NVDM7_PH_RATE] = {.name = L"pH sample rate", .flags = kSettingNoRead, .type = DVT_UINT, .guit = DPK_LIST,
                            .texts = kRates, .value = 2};
        r[NVDM7_TC_A] = {.name = L"Cond. time constant", .flags = kRateFlags, .type = DVT_UINT, .guit = DPK_LIST,
                         .texts = kTimeConstants, .value = 4, .suffix = L" A"};
        r[NVDM7_TC_B] = {.name = L"Cond. time constant", .flags = kSettingNoRead, .type = DVT_UINT, .guit = DPK_LIST,
                         .texts = kTimeConstants, .value = 4, .suffix = L" B"};
        r[NVDM7_TC_PH] = {.name = L"pH time constant", .flags = kSettingNoRead | DPF_HASMIN, .type = DVT_UINT,
                          .guit = DPK_LIST, .texts = kTimeConstants, .value = 4, .min = 1};
        for (int ch = 0; ch < 2; ++ch) {
            const wchar_t* suffix = ch ? L" B" : L" A";
            r[NVDM7_TREF_A + 2 * ch] = {.name = L"Temp. reference", .quantity = L"temperature", .unit = L"°C",
                                        .flags = kRateFlags | kLimited | DPF_MAKEDECIMALS(1), .type = DVT_DOUBLE,
                                        .value = 25.0, .min = 20.0, .max = 30.0, .suffix = suffix};
            r[NVDM7_TCOEF_A + 2 * ch] = {.name = L"Temp. coef.", .quantity = L"temperature coef.", .unit = L"%/°C",
                                         .flags = kSettingNoRead | kLimited | DPF_MAKEDECIMALS(3), .type = DVT_DOUBLE,
                                         .value = 0.0, .min = -1.0, .max = 5.0, .suffix = suffix};
        }
        static const wchar_t* const kDigits[] = {L" 1", L" 2", L" 3", L" 4"};
        for (int k = 0; k < 4; ++k) {
            r[NVDM7_CONFIG_SIGNAL + k] = {.name = L"Config signal", .flags = DPF_ADJUSTABLE, .type = DVT_UINT,
                                          .guit = DPK_LIST, .texts = SourceList(), .value = double(k),
                                          .suffix = kDigits[k]};
            r[NVDM7_DBGSIG + k] = {.name = L"DbgSig", .flags = kMeasuredOff | DPF_MAKEDECIMALS(3), .type = DVT_DOUBLE,
                                   .suffix = kDigits[k]};
        }
        r[NVDM7_STATUS] = {.name = L"Status", .flags = DPF_RECORDED, .type = DVT_UINT, .guit = DPK_READOUT,
                           .style = kEmphasis};
        r[NVDM7_ERRORS] = {.name = L"Errors", .flags = DPF_RECORDED | kSpare4 | DPF_INTERNAL, .type = DVT_BLOB,
                           .guit = DPK_READOUT, .textBytes = 4};
        r[NVDM7_WARNINGS] = {.name = L"Warnings", .flags = DPF_RECORDED | kSpare4 | DPF_INTERNAL, .type = DVT_BLOB,
                             .guit = DPK_READOUT, .textBytes = 2};
        struct Signal {
            int index;
            const wchar_t* name;
            const wchar_t* suffix;
            const wchar_t* quantity;
            const wchar_t* unit;
            uint32_t flags;
            bool emphasis;
        };
        const Signal signals[] = {
            {NVDM7_COND_A, L"Conductivity", L" A", L"conductivity", L"mS/cm", kMeasured | DPF_MAKEDECIMALS(3), true},
            {NVDM7_COND_B, L"Conductivity", L" B", L"conductivity", L"mS/cm", kMeasured | DPF_MAKEDECIMALS(3), true},
            {NVDM7_REL_A, L"Rel. cond.", L" A", L"conductivity", L"mS/cm", kMeasuredOff | DPF_MAKEDECIMALS(3), false},
            {NVDM7_REL_B, L"Rel. cond.", L" B", L"conductivity", L"mS/cm", kMeasuredOff | DPF_MAKEDECIMALS(3), false},
            {NVDM7_PH, L"pH", nullptr, L"ph", L"", kMeasured | DPF_MAKEDECIMALS(3), true},
            {NVDM7_TEMP_A, L"Temperature", L" A", L"temperature", L"°C", kMeasuredOff | DPF_MAKEDECIMALS(2), false},
            {NVDM7_TEMP_B, L"Temperature", L" B", L"temperature", L"°C", kMeasuredOff | DPF_MAKEDECIMALS(2), false},
            {NVDM7_TEMP_P, L"Temperature", L" P", L"temperature", L"°C", kMeasuredOff | DPF_MAKEDECIMALS(2), false},
        };
        for (const Signal& s : signals)
            r[s.index] = {.name = s.name, .quantity = s.quantity, .unit = s.unit, .flags = s.flags,
                          .type = DVT_DOUBLE, .style = s.emphasis ? kEmphasis : 0, .suffix = s.suffix};
        r[NVDM7_FLAGS] = {.name = L"Flags", .flags = DPF_RECORDED, .type = DVT_UINT, .guit = DPK_BITS,
                          .texts = kFlagBits};
        const uint32_t text16 = (kTextChars + 1) * sizeof(wchar_t);
        r[NVDM7_OEM] = {.name = L"OEM name", .flags = DPF_RECORDED, .type = DVT_TEXT, .textBytes = text16};
        r[NVDM7_ADV_SPEC] = {.name = L"Adv. specification", .flags = DRV_READING, .type = DVT_TEXT,
                             .textBytes = 33 * sizeof(wchar_t)};
        r[NVDM7_USER_SPEC] = {.name = L"User specification", .flags = DRV_READING, .type = DVT_TEXT,
                              .textBytes = text16};
        r[NVDM7_CPU_ID] = {.name = L"Cpu Id", .flags = DPF_RECORDED, .type = DVT_TEXT, .textBytes = text16};
        r[NVDM7_DEVICE_TIME] = {.name = L"Device time", .quantity = L"time", .unit = L"h",
                                .flags = DRV_READING | DPF_NOUNITCONV | DPF_MAKEDECIMALS(3), .type = DVT_DOUBLE};
        r[NVDM7_RUN_TIME] = {.name = L"Run time", .quantity = L"time", .unit = L"h",
                             .flags = DPF_RECORDED | DPF_NOUNITCONV | DPF_MAKEDECIMALS(3), .type = DVT_DOUBLE};
        r[NVDM7_INFO] = {.name = L"Info", .flags = DPF_RECORDED | kSpare4 | DPF_INTERNAL, .type = DVT_BLOB,
                         .guit = DPK_INFOLIST, .textBytes = NVDM7_INFO_BYTES};
        r[NVDM7_SETPOINT_A] = {.name = L"Setpoint", .quantity = L"conductivity", .unit = L"mS/cm",
                               .flags = kSetpoint | DPF_MAKEDECIMALS(3), .type = DVT_DOUBLE, .value = 111.8,
                               .min = 1.0, .max = 200.0, .suffix = L" A"};
        r[NVDM7_SETPOINT_B] = r[NVDM7_SETPOINT_A];
        r[NVDM7_SETPOINT_B].suffix = L" B";
        r[NVDM7_SETPOINT_P1] = {.name = L"Setpoint", .quantity = L"ph", .unit = L"",
                                .flags = kSetpoint | DPF_MAKEDECIMALS(2), .type = DVT_DOUBLE, .value = 4.01,
                                .min = 1.0, .max = 13.0, .suffix = L" P1"};
        r[NVDM7_SETPOINT_P2] = r[NVDM7_SETPOINT_P1];
        r[NVDM7_SETPOINT_P2].value = 9.21;
        r[NVDM7_SETPOINT_P2].suffix = L" P2";
        r[NVDM7_TOTAL] = {.name = L"Total packets", .flags = DPF_RECORDED, .type = DVT_UINT};
        r[NVDM7_LOST] = {.name = L"Lost packets", .flags = DPF_RECORDED, .type = DVT_UINT};
        static const wchar_t* const kFreq[] = {L" ST", L" AB", L" pH"};
        for (int k = 0; k < 3; ++k)
            r[NVDM7_FREQ_ST + k] = {.name = L"Frequency", .quantity = L"frequency", .unit = L"S/s",
                                    .flags = DPF_RECORDED | DPF_MAKEDECIMALS(1), .type = DVT_DOUBLE,
                                    .suffix = kFreq[k]};
        r[NVDM7_SYNC] = {.name = L"Sync", .flags = DPF_RECORDED, .type = DVT_UINT};
        r[NVDM7_TOP_ERROR] = {.name = L"Top error", .flags = DPF_RECORDED, .type = DVT_INT, .value = -1};
        r[NVDM7_ZIV_DATA] = {.name = L"ZIV data", .flags = DPF_RECORDED, .type = DVT_TEXT,
                             .textBytes = 8192 * sizeof(wchar_t)};
        r[NVDM7_CRR_PART] = {.name = L"t_crrpart", .type = DVT_UINT};
        r[NVDM7_SUBS] = {.name = L"t_subs", .type = DVT_UINT};
        r[NVDM7_CCONST] = {.name = L"t_cconst", .type = DVT_UINT};
        r[NVDM7_PH_VOLTAGE] = {.name = L"pH voltage", .quantity = L"voltage", .unit = L"mV",
                               .flags = DPF_MAKEDECIMALS(3), .type = DVT_DOUBLE};
        r[NVDM7_ALL] = {.name = L"t_all", .type = DVT_BLOB, .textBytes = sizeof(NVDM7State)};
        return r;
    }();
    return rows;
}


struct Group {
    int first, last;
    uint32_t group;
};
constexpr Group kGroups[] = {{NVDM7_COND_RATE, NVDM7_PH_RATE, 1}, {NVDM7_TC_A, NVDM7_TC_PH, 2},
                             {NVDM7_TREF_A, NVDM7_TCOEF_A, 3}, {NVDM7_TREF_B, NVDM7_TCOEF_B, 4},
                             {NVDM7_COND_A, NVDM7_TEMP_P, 5}};

struct ActionName {
    const wchar_t* name;
    const wchar_t* suffix;
};
const ActionName kActions[NVDM7_ACTION_COUNT] = {
    {L"Autozero", nullptr},          {L"Make a beep", nullptr},        {L"Keep remote", nullptr},
    {L"Stop error sound", nullptr},  {L"Disable timeout", nullptr},    {L"Calibrate cond.", L" A"},
    {L"Calibrate cond.", L" B"},     {L"Calibrate pH", L" P1"},        {L"Calibrate pH", L" P2"},
    {L"Calib. def. cond.", L" A"},   {L"Calib. def. cond.", L" B"},    {L"Calibrate def. pH", nullptr},
    {L"Make a test", nullptr},
};

// The channel bit of each measured signal (records 44..51).
constexpr int kChannelOf[8] = {0, 1, 0, 1, 2, 3, 4, 5};

const SlnkHooks kHooks = {.dispatch = NVDM7_DispatchLine,
                          .totalRecord = NVDM7_TOTAL,
                          .lostRecord = NVDM7_LOST,
                          .action = NVDM7_Action,
                          .keepAliveIndex = 2};

bool Ready(DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= NVDM7_PARAM_COUNT; }

int Ask(DeviceContext* dev, const char* command) {
    CommLink* link = &dev->link;
    if (!link->txBuf || !link->rxBuf) return ERROR_INVALID_HANDLE;
    std::snprintf(link->txBuf, link->txSize, "%s", command);
    return SLNK_Transact(link, link->timeout);
}

bool Begins(const char* text, const char* head) { return std::strncmp(text, head, std::strlen(head)) == 0; }

// An identification item: the text after the echo, "n/a" when the exchange
// fails, the echo is wrong or a refusal follows it.
std::string Item(DeviceContext* dev, const char* command) {
    if (Ask(dev, command) != 0) return "n/a";
    const char* reply = dev->link.rxBuf;
    if (std::strncmp(reply, command + 1, 3) != 0 || Begins(reply + 3, "ERR")) return "n/a";
    return reply + 3;
}

// The type query with the serial rates probed: the rate the user set first
// when it is above 57600, then the other of the two.
bool FindUnit(DeviceContext* dev) {
    CommLink* link = &dev->link;
    auto typeReply = [&] { return Ask(dev, "#DTr\n") == 0 && Begins(link->rxBuf, "DTr"); };
    if (link->type == COML_TCP) {
        if (Ask(dev, "#DTr\n") == 0) return Begins(link->rxBuf, "DTr");
        return Ask(dev, "#DTr\n") == 0 && Begins(link->rxBuf, "DTr");
    }
    const uint32_t candidates[2] = {link->baud > 57600 ? link->baud : 57600u, link->baud > 57600 ? 57600u : 115200u};
    for (uint32_t baud : candidates) {
        link->baud = baud;
        if (COM_ApplySettings(link) != 0) continue;
        if (typeReply()) return true;
        DRV_Sleep(DRV_Ms(350));
        if (typeReply()) return true;
    }
    return false;
}

double Clamp(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

uint32_t RateIndex(uint32_t v) { return std::min(v, 4u); }
uint32_t TcIndex(int which, uint32_t v) {
    v = std::min(v, 7u);
    return which == 2 && v == 0 ? 1 : v;
}

// Stores what a write or a preset of index takes into the state; 1 when
// the index is one of those, -1 refused (87), 0 not one of them.
int Store(DeviceContext* dev, NVDM7State* s, int index, const ParamValue* value) {
    switch (index) {
        case NVDM7_COND_RATE:
        case NVDM7_PH_RATE: s->rateIndex[index - NVDM7_COND_RATE] = RateIndex(value->u); return 1;
        case NVDM7_TC_A:
        case NVDM7_TC_B:
        case NVDM7_TC_PH: s->tcIndex[index - NVDM7_TC_A] = TcIndex(index - NVDM7_TC_A, value->u); return 1;
        case NVDM7_TREF_A:
        case NVDM7_TREF_B: s->tempComp[index - NVDM7_TREF_A] = Clamp(value->d, 20, 30); return 1;
        case NVDM7_TCOEF_A:
        case NVDM7_TCOEF_B: s->tempComp[index - NVDM7_TREF_A] = Clamp(value->d, -1, 5); return 1;
        default: (void)dev; return 0;
    }
}

}  // namespace

NVDM7State* NVDM7_State(DeviceContext* dev) {
    if (!DRV_HasParams(dev) || dev->paramCount <= NVDM7_ALL) return nullptr;
    ParamRecord& rec = dev->params[NVDM7_ALL];
    if (!rec.val.blob.data || rec.val.blob.len < sizeof(NVDM7State)) return nullptr;
    return static_cast<NVDM7State*>(rec.val.blob.data);
}

uint32_t NVDM7_ModelIndex(const wchar_t* model) { return model && std::wcsncmp(model, L"VARA7200", 8) == 0 ? 0 : 1; }

int NVDM7_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

int NVDM7_Search(DeviceContext* dev, ItemList* results) {
    return DLA_FindModules(dev, results, L"*NVDM7*|*KUDRIX*", 0, "WEXAR7");
}

int NVDM7_Close(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    COM_Close(&dev->link);
    return 0;
}

int NVDM7_Event(DeviceContext*, int, int) { return 0; }

int NVDM7_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!Ready(dev) || !dev->link.txBuf) return 0;
    if (!FindUnit(dev)) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    const std::string type = dev->link.rxBuf + 3;
    if (!Begins(type.c_str(), "NVDM7") && !Begins(type.c_str(), "KUDRIX")) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    std::string item1 = type;
    SLNK_ReadText(dev, NVDM7_OEM, "DOr", nullptr, 0);
    // The model stem after the type: the configured model is checked
    // against it (the type alone never names VARA7200).
    std::string stem = type;
    if (Ask(dev, "#MDr\n") == 0 && Begins(dev->link.rxBuf, "MDr") && !Begins(dev->link.rxBuf + 3, "ERR")) {
        stem = dev->link.rxBuf + 3;
        item1 += "-" + stem;
    }
    const std::string hw = Item(dev, "#HWr\n"), sw = Item(dev, "#SWr\n"), sn = Item(dev, "#SNr\n");
    const char* const fields[4] = {item1.c_str(), hw.c_str(), sw.c_str(), sn.c_str()};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    if (!model) {
        const std::wstring wide(stem.begin(), stem.end());
        dev->params[NVDM7_MODEL].val.u = NVDM7_ModelIndex(wide.c_str());
    }
    SLNK_ReadText(dev, NVDM7_CPU_ID, "CNr", nullptr, 0);
    NVDM7_ReadTimes(dev);
    NVDM7_ReadConfiguration(dev, nullptr);
    return 1;
}

int NVDM7_Init(DeviceContext* dev, DeviceProgress* progress) {
    NVDM7State* s = NVDM7_State(dev);
    if (!Ready(dev) || !s) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    const uint32_t configured = dev->params[NVDM7_MODEL].val.u;
    if (NVDM7_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) {
        dev->params[NVDM7_MODEL].val.u = configured;
        return ERROR_FILE_INVALID;
    }
    if (dev->params[NVDM7_MODEL].val.u != configured) {
        dev->params[NVDM7_MODEL].val.u = configured;
        return ERROR_INVALID_PARAMETER;
    }
    s->seenErrors = 0;
    DEV_SetProgress(33, DRV_Text(L"Starting thread"), progress);
    if (SLNK_Start(dev) != 0) return ERROR_INVALID_HANDLE;
    DRV_Sleep(DRV_Ms(100));
    s->storedRecords = LST_Create(NVDM7_StoredRecordProc);
    DEV_SetProgress(50, DRV_Text(L"Setting parameters"), progress);
    NVDM7_SetTimeoutOff(dev, false);
    s->statusPage = 1;
    NVDM7_Read(dev, NVDM7_STATUS);
    NVDM7_Read(dev, NVDM7_ZIV_DATA);
    if (NVDM7_ReadCalibration(dev, &s->calibration) == 0) NVDM7_ApplySetpointLimits(dev);
    s->streamMask = 7;
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int NVDM7_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    NVDM7State* s = NVDM7_State(dev);
    if (!Ready(dev) || !s) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    NVDM7_SwitchStreams(dev, 0);
    const int r = SLNK_Stop(dev);
    LST_Destroy(s->storedRecords);
    s->storedRecords = nullptr;
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return r;
}

int NVDM7_Read(DeviceContext* dev, int index) {
    const SLNK_Hold hold(dev);
    if (!Ready(dev)) return 1;
    switch (index) {
        case NVDM7_CHANNELS: return NVDM7_ReadChannels(dev);
        case NVDM7_COND_RATE:
        case NVDM7_PH_RATE:
        case NVDM7_SPARE_RATE: return NVDM7_ReadRates(dev);
        case NVDM7_TC_A:
        case NVDM7_TC_B:
        case NVDM7_TC_PH: return NVDM7_ReadTimeConstants(dev);
        case NVDM7_TREF_A:
        case NVDM7_TCOEF_A: return NVDM7_ReadTempComp(dev, 0);
        case NVDM7_TREF_B:
        case NVDM7_TCOEF_B: return NVDM7_ReadTempComp(dev, 1);
        case NVDM7_STATUS:
        case 0x7FFF: return NVDM7_RequestStatus(dev, 1, nullptr, nullptr);
        case NVDM7_OEM: return SLNK_ReadText(dev, NVDM7_OEM, "DOr", nullptr, 0);
        case NVDM7_ADV_SPEC: return SLNK_ReadText(dev, NVDM7_ADV_SPEC, "ASr", nullptr, 0);
        case NVDM7_USER_SPEC: return SLNK_ReadText(dev, NVDM7_USER_SPEC, "USr", nullptr, 0);
        case NVDM7_DEVICE_TIME: return NVDM7_ReadTimes(dev);
        case NVDM7_SETPOINT_A:
        case NVDM7_SETPOINT_B:
        case NVDM7_SETPOINT_P1:
        case NVDM7_SETPOINT_P2: return 0;
        case NVDM7_CCONST: return NVDM7_ReadCalibration(dev, nullptr);
        case NVDM7_ZIV_DATA: return NVDM7_ReadReport(dev);
        case NVDM7_CRR_PART: return NVDM7_ReadReportPart(dev, 0);
        default: break;
    }
    const bool streamed = (index >= NVDM7_COND_A && index <= NVDM7_TEMP_P) ||
                          (index >= NVDM7_DBGSIG && index < NVDM7_DBGSIG + 4) ||
                          (index >= NVDM7_TOTAL && index <= NVDM7_FREQ_Z);
    return streamed ? static_cast<int>(DRV_PeekStatus(&dev->params[index])) : 1;
}

int NVDM7_Write(DeviceContext* dev, int index, const ParamValue* value) {
    const SLNK_Hold hold(dev);
    if (!Ready(dev) || !value) return 0;
    NVDM7State* s = NVDM7_State(dev);
    if (index == NVDM7_SPARE_RATE) return ERROR_INVALID_PARAMETER;
    if (index == NVDM7_CHANNELS) return NVDM7_WriteChannels(dev, value->u);
    if (index == NVDM7_SUBS) return NVDM7_SwitchStreams(dev, value->u);
    if (index >= NVDM7_SETPOINT_A && index <= NVDM7_SETPOINT_P2) {
        dev->params[index].val.d = value->d;
        return 0;
    }
    if (!s) return ERROR_INVALID_HANDLE;
    if (Store(dev, s, index, value) != 1) return 0;
    switch (index) {
        case NVDM7_COND_RATE:
        case NVDM7_PH_RATE: return NVDM7_WriteRates(dev);
        case NVDM7_TC_A:
        case NVDM7_TC_B:
        case NVDM7_TC_PH: return NVDM7_WriteTimeConstants(dev);
        case NVDM7_TREF_A:
        case NVDM7_TCOEF_A: return NVDM7_WriteTempComp(dev, 0, nullptr);
        default: return NVDM7_WriteTempComp(dev, 1, nullptr);
    }
}

int NVDM7_Preset(DeviceContext* dev, int index, const ParamValue* value) {
    const SLNK_Hold hold(dev);
    if (!Ready(dev) || !value) return 0;
    if (index == NVDM7_SPARE_RATE) return ERROR_INVALID_PARAMETER;
    const bool stored = (index >= NVDM7_COND_RATE && index <= NVDM7_PH_RATE) ||
                        (index >= NVDM7_TC_A && index <= NVDM7_TC_PH) ||
                        (index >= NVDM7_TREF_A && index <= NVDM7_TCOEF_B);
    if (!stored) return 0;
    NVDM7State* s = NVDM7_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    Store(dev, s, index, value);
    return 0;
}

int NVDM7_Action(DeviceContext* dev, int index) {
    if (!Ready(dev) || !dev->actions || index < 0 || index >= NVDM7_ACTION_COUNT) return 0;
    const SLNK_Hold hold(dev);
    switch (index) {
        case 0: return NVDM7_Autozero(dev);
        case 1: return NVDM7_Beep(dev, 2);
        case 2: return NVDM7_KeepRemote(dev);
        case 3: return NVDM7_StopErrorSound(dev);
        case 4: return NVDM7_SetTimeoutOff(dev, true);
        case 5:
        case 6: return NVDM7_CalibrateCond(dev, index - 5);
        case 7:
        case 8: return NVDM7_CalibratePh(dev, index - 7);
        case 9:
        case 10: return NVDM7_CalibrateCondDefault(dev, index - 9);
        case 11: return NVDM7_CalibratePhDefault(dev);
        default: return SLNK_ReadText(dev, NVDM7_CPU_ID, "CNr", nullptr, 0);
    }
}

int NVDM7_Validate(DeviceContext* dev, int index) {
    NVDM7State* s = NVDM7_State(dev);
    if (index != -1 || !Ready(dev) || !s) return 1;
    uint32_t installed = 0;
    for (int i = 0; i < 6; ++i)
        if (s->installed[i]) installed |= 1u << i;
    ParamRecord* p = dev->params;
    const uint32_t before = p[NVDM7_CHANNELS].val.u;
    p[NVDM7_CHANNELS].val.u = before & installed;
    const int result = p[NVDM7_CHANNELS].val.u == before ? 1 : 0;
    for (int i = 0; i < 8; ++i) {
        uint32_t& flags = p[NVDM7_COND_A + i].flags;
        if ((p[NVDM7_CHANNELS].val.u >> kChannelOf[i]) & 1) flags |= DPF_SIGNAL;
        else flags &= ~DPF_SIGNAL;
    }
    for (int k = 1; k <= 4; ++k) {
        const uint32_t source = p[NVDM7_CONFIG_SIGNAL + k - 1].val.u;
        if (source > 15) continue;
        ParamRecord& rec = p[90 + k];
        const DebugSource& d = kSources[source];
        std::wcsncpy(rec.quant, d.quantity, std::size(rec.quant) - 1);
        rec.quant[std::size(rec.quant) - 1] = 0;
        std::wcsncpy(rec.unit, d.unit, std::size(rec.unit) - 1);
        rec.unit[std::size(rec.unit) - 1] = 0;
        rec.flags = (rec.flags & ~DPF_DECIMALS) | DPF_MAKEDECIMALS(d.decimals);
        wchar_t label[64];
        std::swprintf(label, std::size(label), L"%ls%d (%ls)", L"DbgSig", k, d.text);
        DEV_SetSignalLabel(dev, 7 + k, label);
    }
    return result;
}

int NVDM7_GetSignal(DeviceContext* dev, int, uint32_t signal, double* value, double* time, DataQueue** queue) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (signal >= NVDM7_SIGNALS) return ERROR_INVALID_PARAMETER;
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    const int record = signal < 8 ? NVDM7_COND_A + static_cast<int>(signal) : NVDM7_DBGSIG + static_cast<int>(signal) - 8;
    return DRV_HandOutSignal(&dev->params[record], value, time, queue);
}

int NVDM7_StoredRecordProc(void** slot, int op, void* arg) {
    if (!slot) return 1;
    auto* item = static_cast<ReportItem*>(*slot);
    switch (op) {
        case LSTOP_CREATE: {
            const auto* from = static_cast<const ReportItem*>(arg);
            *slot = nullptr;
            if (!from) return 1;
            auto* copy = static_cast<ReportItem*>(std::malloc(sizeof(ReportItem)));
            if (!copy) return 0;
            *copy = *from;
            const size_t n = from->value && from->valueLength > 0 ? static_cast<size_t>(from->valueLength) : 0;
            copy->value = static_cast<wchar_t*>(std::malloc((n + 1) * sizeof(wchar_t)));
            if (!copy->value) {
                std::free(copy);
                return 0;
            }
            if (n) std::wmemcpy(copy->value, from->value, n);
            copy->value[n] = 0;
            copy->valueLength = static_cast<int32_t>(n);
            *slot = copy;
            return 1;
        }
        case LSTOP_FREE:
            if (item) std::free(item->value);
            std::free(item);
            *slot = nullptr;
            return 1;
        case LSTOP_PRINT:
            if (arg && item) std::fprintf(static_cast<FILE*>(arg), "%ls: %ls", item->name, item->value ? item->value : L"");
            return 1;
        default: return 0;
    }
}

int NVDM7_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_DETECTOR, 0x0000FF, 25, 100, 500);
    dev->selfTimed = 1;
    dev->readAllAtOnce = 1;
    if (DRV_BuildParams(dev, Rows().data(), NVDM7_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    ParamRecord* p = dev->params;
    for (const Group& g : kGroups)
        for (int i = g.first; i <= g.last; ++i)
            if (p[i].label[0]) p[i].group = g.group;
    p[NVDM7_INFO].guid = kInfoDescriptor;
    p[NVDM7_TOP_ERROR].val.i = -1;
    NVDM7State* s = NVDM7_State(dev);
    if (!s) return ERROR_OUTOFMEMORY;
    for (int i = 0; i < 6; ++i) s->installed[i] = 1;
    const wchar_t* names[NVDM7_ACTION_COUNT];
    for (int i = 0; i < NVDM7_ACTION_COUNT; ++i) names[i] = kActions[i].name;
    if (DRV_BuildActions(dev, names, NVDM7_ACTION_COUNT)) return ERROR_OUTOFMEMORY;
    for (int i = 0; i < NVDM7_ACTION_COUNT; ++i)
        if (kActions[i].suffix) std::wcsncpy(dev->actions[i].suf, kActions[i].suffix, std::size(dev->actions[i].suf) - 1);
    SLNK_Bind(dev, &kHooks);
    DeviceOps& ops = dev->ops;
    ops.OpInfo = NVDM7_Info;
    ops.OpSearch = NVDM7_Search;
    ops.OpOpen = SLNK_Open;
    ops.OpClose = NVDM7_Close;
    ops.OpIdentify = NVDM7_Identify;
    ops.OpValidate = NVDM7_Validate;
    ops.OpInit = NVDM7_Init;
    ops.OpDeinit = NVDM7_Deinit;
    ops.OpAction = NVDM7_Action;
    ops.OpRead = NVDM7_Read;
    ops.OpWrite = NVDM7_Write;
    ops.OpPreset = NVDM7_Preset;
    ops.OpEvent = NVDM7_Event;
    ops.OpGetSignal = NVDM7_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = NVDM7_ParamPageProc;
    ops.OpPanel = NVDM7_PanelProc;
#endif
    return 0;
}
