// LUMA20 and LUMAG20: the LED absorbance detectors on the streaming "#"
// link. One body for both rows (they differ only in their information
// record) and for the bare board KELDBOARD; the identified variant decides
// everywhere whether one channel (A) or two (A and B) are expected. Serial
// at 57600 to 460800 (probed at identification) or TCP through the maker's
// Ethernet module. The commands are in luma20_commands, the status block
// and the absorbance lines in luma20_stream.
#include "drivers/hash/luma20.h"

#include <array>
#include <atomic>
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
#include "drivers/hash/vivo7000.h"
#include "foundation/item_list.h"
#include "platform/core/winerror.h"
#if VELTAR_DRIVER_PAGES
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/dollar/ui/hash_pump_windows.h"
#endif

namespace {

constexpr uint32_t kEmphasis = 0x1;
constexpr uint32_t kSpare4 = DRV_PF_SPARE4;

constexpr DeviceInfo kInfo = {.id = L"LUMA20",
                              .version = L"1.8",
                              .title = L"LED Detector",
                              .description = L"LUMA20FIX detector.",
                              .maker = DOL_MAKER,
                              .typeMask = DEVT_DETECTOR,
                              .flags = 1};
constexpr DeviceInfo kInfoG = {.id = L"LUMAG20",
                               .name = L"LUMAG20",
                               .version = L"1.8",
                               .title = L"LED Detector",
                               .description = L"LUMAG20FIX detector with grating.",
                               .maker = DOL_MAKER,
                               .typeMask = DEVT_DETECTOR,
                               .flags = 1};

// The maker's network keeps its Ethernet modules at fixed addresses; the
// user sets the real one on the Communication page.
constexpr DRV_Link kLink = {.type = COML_SERIAL,
                            .kinds = COMK_SERIAL | COMK_TCP,
                            .timeout = 500,
                            .retries = 0,
                            .terminator = 10,
                            .logStyle = COMLOG_TEXT,
                            .serial = {.baud = 57600,
                                       .inQueue = 16384,
                                       .outQueue = 1024,
                                       .moreBauds = {115200, 230400, 460800}},
                            .tcp = {.host = L"192.168.100.72", .port = 10001, .connectTimeout = 3500},
                            .reserved = 1};

// The lists in this group are runs of texts that each end in a zero. The written "\0" after the
// last text and the literal's own terminator together make the empty entry that closes the list. A
// list record holds the position of the chosen text, so the order here is part of the code's
// logic: model 1 is the two-channel unit.
const wchar_t kModels[] = L"LUMA(G)20FIX-1\0LUMA(G)20FIX-2\0";
const wchar_t kOffOn[] = L"Off\0On\0";
const wchar_t kAzMemory[] = L"Off\0On (Fw\u22651.35)\0";
// Positions count from 0, so "DOUT remote" is 6, the value LUMA20_Write compares with before it
// sends the digital output. A text inserted before it would shift that test.
const wchar_t kUio[] = L"DIN remote (pull-down)\0DIN remote (pull-up)\0DIN zero (pull-down)\0DIN zero (pull-up)\0"
                       L"DIN leds (pull-down)\0DIN leds (pull-up)\0DOUT remote\0DOUT on when warning\0"
                       L"DOUT on when error\0DOUT on when A>TS\0DOUT on when B>TS\0AIN [mV]\0";
const wchar_t kNegRange[] = L"Normal (-0.1AU)\0Medium (-0.3AU)\0Higher (-0.7AU)\0";
// Each text is its own literal because the next one starts with a digit. In one literal "\0"
// followed by "2 min" would be read as the octal escape "\02", and the separator would be lost.
// The compiler joins the pieces only after the escapes are settled.
const wchar_t kGraphTime[] = L"1 min\0" L"2 min\0" L"5 min\0" L"10 min\0" L"20 min\0" L"30 min\0" L"60 min\0"
                             L"120 min\0";
const wchar_t kDisabled[] = L"Disabled\0Enabled\0";
const wchar_t kBrightness[] = L"1 (12.5%)\0" L"2 (25%)\0" L"3 (37.5%)\0" L"4 (50%)\0" L"5 (62.5%)\0"
                              L"6 (75%)\0" L"7 (87.5%)\0" L"8 (100%)\0";
const wchar_t kNumeric[] = L"+4762.682 mAU\0+4762.68 mAU\0+4762.7 mAU\0+1.234682 AU\0+1.23468 AU\0+1.2347 AU\0";
const wchar_t kSound[] = L"Off\0Silent\0On\0";
const wchar_t kKeylock[] = L"Locked\0Allow Autozero\0Unlocked\0";
const wchar_t kGraphStyle[] = L"Dual (A+B)\0Single A\0Single B\0";
const wchar_t kViewMode[] = L"Numeric\0Graph\0";
// LUMA20_Init and LUMA20_Deinit test these positions as plain numbers: 0 leaves the LEDs as they
// are, 1 turns them off and 2 turns them on.
const wchar_t kLedStates[] = L"Don't change\0Off\0On\0";
const wchar_t kFlagBits[] = L"PwrGood\0Remote\0DisHtimer\0Wexar\0Calib\0";
const wchar_t kInfoDescriptor[] =
    L"|Its_ar[%;10;0;1|Its_am[%;10;4;1|Its_br[%;10;8;1|Its_bm[%;10;12;1|Run_time[h;2;24;3600"
    L"|Run_leds_time[h;2;28;3600|Age_time[h;2;32;3600|Age_leds_time[h;2;36;3600|Dips_act;0;48;1|Dips_start;0;49;1"
    L"|Baud_idx;0;50;1|Cpu_temp[C;10;68;1|Vsin[V;10;72;1|Vdd52[V;10;76;1|Vdd33[V;10;80;1|Van48[V;10;84;1"
    L"|Van02[V;10;88;1|Vleds[V;10;92;1\0";

// The number lists, formatted with "%g" once for all devices.
std::wstring NumberList(std::initializer_list<double> numbers) {
    std::wstring s;
    wchar_t one[32];
    for (double n : numbers) {
        // "%g" drops needless decimals, so 1.0 is shown as "1" and not "1.000000".
        std::swprintf(one, std::size(one), L"%g", n);
        s.append(one).push_back(L'\0');
    }
    s.push_back(L'\0');
    return s;
}
const wchar_t* RateList() {
    // The string is static because the parameter rows keep the bare pointer from c_str(). A local
    // string would leave them pointing at freed memory.
    static const std::wstring list = NumberList({1, 2, 5, 10, 20});
    return list.c_str();
}
const wchar_t* RejectionList() {
    static const std::wstring list = NumberList({50, 60});
    return list.c_str();
}

constexpr uint32_t kLimits = DPF_HASMIN | DPF_HASMAX;
constexpr uint32_t kInitRW = DPF_INITWRITE | DPF_INITREAD;
constexpr uint32_t kSetting = DPF_ADJUSTABLE | DPF_PROGRAM | kInitRW;

// Room for the characters and a closing zero, in bytes: TextBytes(16) is 17 wide characters, 34
// bytes where wchar_t has two.
constexpr uint32_t TextBytes(int chars) { return static_cast<uint32_t>(chars + 1) * sizeof(wchar_t); }

// The table is made once, at the first call, and shared by the devices of both rows. Entries are
// placed by record number, not by order of writing, and a field that is not named keeps its
// default. Per-device changes belong in the records DRV_BuildParams makes from it, as
// LUMA20_BuildDevice does with the groups.
const std::array<DRV_ParamRow, LUMA20_PARAM_COUNT>& Rows() {
    static const std::array<DRV_ParamRow, LUMA20_PARAM_COUNT> rows = [] {
        std::array<DRV_ParamRow, LUMA20_PARAM_COUNT> r{};
        // Shorthand for a pick list: the value is stored as an unsigned position in the texts, so
        // the default passed in is an index and not the quantity shown.
        auto list = [](const wchar_t* name, uint32_t flags, const wchar_t* texts, double value) {
            return DRV_ParamRow{.name = name, .flags = flags, .type = DVT_UINT, .guit = DPK_LIST, .texts = texts,
                                .value = value};
        };
        r[LUMA20_MODEL] = list(L"Model", DPF_ADJUSTABLE, kModels, 1);
        r[LUMA20_LEDS] = {.name = L"Leds", .flags = DPF_PROGRAM, .type = DVT_BOOL, .guit = DPK_SWITCH,
                          .style = kEmphasis};
        r[LUMA20_TIME_CONSTANT] = {.name = L"Time constant", .quantity = L"time", .unit = L"s",
                                   .flags = kSetting | kLimits | DPF_NOUNITCONV | DPF_MAKEDECIMALS(2),
                                   .type = DVT_DOUBLE, .value = 1.0, .min = 0.05, .max = 10};
        // Default 3 is the fourth entry of {1, 2, 5, 10, 20}, thus 10 Hz. The unit set below
        // labels the texts; the record itself still holds the index.
        r[LUMA20_SAMPLE_RATE] = list(L"Sample rate", kSetting, RateList(), 3);
        r[LUMA20_SAMPLE_RATE].quantity = L"frequency";
        r[LUMA20_SAMPLE_RATE].unit = L"Hz";
        r[LUMA20_REJECTION] = list(L"Rejection freq.", DPF_ADJUSTABLE | kInitRW, RejectionList(), 0);
        r[LUMA20_REJECTION].quantity = L"frequency";
        r[LUMA20_REJECTION].unit = L"Hz";
        r[LUMA20_AZ_MEMORY] = list(L"Autozero memory", DPF_ADJUSTABLE | kInitRW, kAzMemory, 0);
        r[LUMA20_UIO_CONFIG] = list(L"Config", kSetting, kUio, 1);
        r[LUMA20_UIO_CONFIG].suffix = L" UIO";
        r[LUMA20_DIGITAL_OUT] = {.name = L"Digital output",
                                 .flags = DPF_ADJUSTABLE | DPF_PROGRAM | DPF_INITWRITE | kLimits,
                                 .type = DVT_UINT, .min = 0, .max = 1};
        // A signed type, unlike the lists around it, because the range goes below zero (-100 to
        // 4000 mAU).
        r[LUMA20_THRESHOLD] = {.name = L"Threshold", .quantity = L"absorbance", .unit = L"mAU",
                               .flags = kSetting | kLimits, .type = DVT_INT, .value = 1000, .min = -100,
                               .max = 4000};
        r[LUMA20_DIN_ACTION] = {.name = L"Action", .flags = DPF_ADJUSTABLE, .type = DVT_UINT, .guit = DPK_TRIGGER,
                                .value = 0x10012, .suffix = L" DIN"};
        r[LUMA20_NEG_RANGE] = list(L"Negative range", kSetting, kNegRange, 0);
        r[LUMA20_GRAPH_TIME] = list(L"Graph time", DPF_ADJUSTABLE | kInitRW, kGraphTime, 0);
        r[LUMA20_AZ_INJECTION] = list(L"Autozero at injection", DPF_ADJUSTABLE, kDisabled, 0);
        r[LUMA20_LAMP_POWERON] = list(L"Lamp at power-on", DPF_ADJUSTABLE | kInitRW, kOffOn, 0);
        // Default 3 selects "4 (50%)", as the positions start at 0 and the texts at 1.
        r[LUMA20_BRIGHTNESS] = list(L"Brightness", DPF_ADJUSTABLE | kInitRW, kBrightness, 3);
        r[LUMA20_NUMERIC_STYLE] = list(L"Numeric style", DPF_ADJUSTABLE | DPF_INITWRITE, kNumeric, 0);
        r[LUMA20_SOUND] = list(L"Sound", DPF_ADJUSTABLE | DPF_INITWRITE, kSound, 0);
        r[LUMA20_KEYLOCK] = list(L"Remote keylock", DPF_ADJUSTABLE | DPF_INITWRITE, kKeylock, 1);
        r[LUMA20_GRAPH_STYLE] = list(L"Graph style", DPF_ADJUSTABLE | DPF_INITWRITE, kGraphStyle, 0);
        r[LUMA20_VIEW_MODE] = list(L"View mode", DPF_ADJUSTABLE | DPF_INITWRITE, kViewMode, 0);
        r[LUMA20_STATUS] = {.name = L"Status", .flags = DPF_RECORDED, .type = DVT_UINT, .guit = DPK_READOUT,
                            .style = kEmphasis};
        r[LUMA20_ERRORS] = {.name = L"Errors", .flags = DPF_RECORDED | kSpare4 | DPF_INTERNAL, .type = DVT_BLOB,
                            .guit = DPK_READOUT, .textBytes = 6};
        r[LUMA20_WARNINGS] = {.name = L"Warnings", .flags = DPF_RECORDED | kSpare4 | DPF_INTERNAL, .type = DVT_BLOB,
                              .guit = DPK_READOUT, .textBytes = 2};
        r[LUMA20_WL_A] = {.name = L"Wavelength", .quantity = L"length", .unit = L"nm",
                          .flags = DPF_ADJUSTABLE | DPF_NOWRITEJOB | DPF_INITREAD, .type = DVT_DOUBLE,
                          .value = 254, .suffix = L" A"};
        r[LUMA20_WL_B] = {.name = L"Wavelength", .quantity = L"length", .unit = L"nm",
                          .flags = DPF_ADJUSTABLE | DPF_NOWRITEJOB, .type = DVT_DOUBLE, .value = 280,
                          .suffix = L" B"};
        // Both channels start out flagged as signals. LUMA20_Validate takes DPF_SIGNAL away from B
        // again when the model has one channel.
        for (int k = 0; k < 2; ++k)
            r[LUMA20_ABS_A + k] = {.name = L"Absorbance", .quantity = L"absorbance", .unit = L"mAU",
                                   .flags = DPF_FIFO | DPF_SIGNAL | DPF_SIGNALFLAG | DPF_MAKEDECIMALS(3),
                                   .type = DVT_DOUBLE, .style = kEmphasis, .suffix = k ? L" B" : L" A"};
        // The suffixes follow the record order from LUMA20_INT_AR: first the two R values, then
        // the two M values, each pair with A before B.
        static const wchar_t* const kIntensity[] = {L" AR", L" BR", L" AM", L" BM"};
        for (int k = 0; k < 4; ++k)
            r[LUMA20_INT_AR + k] = {.name = L"Intensity", .quantity = L"relative", .unit = L"%",
                                    .flags = DPF_RECORDED | DPF_MAKEDECIMALS(3), .type = DVT_DOUBLE,
                                    .suffix = kIntensity[k]};
        r[LUMA20_UIO_STATE] = {.name = L"UIO state",
                               .flags = DPF_RECORDED | kSpare4 | DPF_FIFO | DPF_SIGNAL | DPF_SIGNALOFF,
                               .type = DVT_UINT};
        r[LUMA20_FLAGS] = {.name = L"Flags", .flags = DPF_RECORDED, .type = DVT_UINT, .guit = DPK_BITS,
                           .texts = kFlagBits};
        r[LUMA20_LEDS_LIFE] = {.name = L"Leds life time", .quantity = L"time", .unit = L"h",
                               .flags = DPF_RECORDED | kSpare4 | DPF_NOUNITCONV | DPF_MAKEDECIMALS(2),
                               .type = DVT_DOUBLE};
        r[LUMA20_INITIAL_LEDS] = {.name = L"Initial leds state", .flags = DPF_ADJUSTABLE | DPF_HASMAX,
                                  .type = DVT_UINT, .guit = DPK_LIST, .texts = kLedStates, .max = 3};
        // Copied from the initial state, so both records share one text list and one set of flags.
        // Only the name is replaced, and a change to the row above reaches this one too.
        r[LUMA20_FINAL_LEDS] = r[LUMA20_INITIAL_LEDS];
        r[LUMA20_FINAL_LEDS].name = L"Final leds state";
        r[LUMA20_ADV_SPEC] = {.name = L"Adv. specification", .flags = DPF_RECORDED | DPF_INITREAD,
                              .type = DVT_TEXT, .textBytes = TextBytes(32)};
        r[LUMA20_USER_SPEC] = {.name = L"User specification", .flags = DPF_RECORDED | DPF_INITREAD,
                               .type = DVT_TEXT, .textBytes = TextBytes(16)};
        r[LUMA20_DEVICE_TIME] = {.name = L"Device time", .quantity = L"time", .unit = L"h",
                                 .flags = DPF_RECORDED | DPF_INITREAD | DPF_NOUNITCONV | DPF_MAKEDECIMALS(3),
                                 .type = DVT_DOUBLE};
        r[LUMA20_OEM] = {.name = L"OEM name", .flags = DPF_RECORDED, .type = DVT_TEXT, .textBytes = TextBytes(16)};
        r[LUMA20_CPU_ID] = {.name = L"Cpu Id", .flags = DPF_RECORDED, .type = DVT_TEXT, .textBytes = TextBytes(16)};
        r[LUMA20_INFO] = {.name = L"Info", .flags = DPF_RECORDED | kSpare4 | DPF_INTERNAL, .type = DVT_BLOB,
                          .guit = DPK_INFOLIST, .textBytes = LUMA20_INFO_BYTES};
        r[LUMA20_TOTAL] = {.name = L"Total packets", .flags = DPF_RECORDED, .type = DVT_UINT};
        r[LUMA20_LOST] = {.name = L"Lost packets", .flags = DPF_RECORDED, .type = DVT_UINT};
        for (int k = 0; k < 2; ++k)
            r[LUMA20_FREQ_ST + k] = {.name = L"Frequency", .quantity = L"frequency", .unit = L"S/s",
                                     .flags = DPF_RECORDED | DPF_MAKEDECIMALS(1), .type = DVT_DOUBLE,
                                     .suffix = k ? L" CH" : L" ST"};
        r[LUMA20_SYNC] = {.name = L"Sync", .flags = DPF_RECORDED, .type = DVT_UINT};
        r[LUMA20_ZIV_DATA] = {.name = L"ZIV data", .flags = DPF_RECORDED, .type = DVT_TEXT,
                              .textBytes = LUMA20_ZIV_CHARS * sizeof(wchar_t)};
        r[LUMA20_CRR_PART] = {.name = L"t_crrpart", .type = DVT_UINT};
        r[LUMA20_SUBS] = {.name = L"t_subs", .type = DVT_UINT};
        r[LUMA20_V_LED] = {.name = L"V_led", .quantity = L"voltage", .unit = L"V",
                           .flags = DPF_FIFO | DPF_SIGNAL | DPF_SIGNALOFF | DPF_MAKEDECIMALS(3), .type = DVT_DOUBLE};
        // The driver's own state lives in this record's blob, sized to hold one LumaState.
        // LUMA20_State casts the bytes directly and nothing here runs a constructor, so the type
        // has to stay usable as plain memory.
        r[LUMA20_ALL] = {.name = L"t_all", .type = DVT_BLOB, .textBytes = sizeof(LumaState)};
        return r;
    }();
    return rows;
}

// The position is the action number that LUMA20_Action switches on, so texts and cases must be
// reordered together. LUMA20_Autozero depends on "Autozero" being 0, and the keep-alive index in
// kHooks on "Keep remote" being 2.
const wchar_t* const kActions[LUMA20_ACTION_COUNT] = {
    L"Autozero", L"Make a beep", L"Keep remote", L"Clear errors", L"Disable timeout", L"Clear graph", L"Make a test",
};

// GetSignal's channels by number.
constexpr int kSignalRecords[9] = {LUMA20_ABS_A, LUMA20_ABS_B, LUMA20_UIO_STATE, LUMA20_V_LED, 86, 87, 88, 89, 90};

// The link layer gets these by address in LUMA20_BuildDevice, so the table has to outlive the
// devices; it is a namespace constant for that reason.
const SlnkHooks kHooks = {.dispatch = LUMA20_DispatchLine,
                          .totalRecord = LUMA20_TOTAL,
                          .lostRecord = LUMA20_LOST,
                          .action = LUMA20_Action,
                          .keepAliveIndex = 2};

// The order gives the placeholder numbers LUMA20_SignalNameText switches on: 0 channel, 1
// wavelength, 2 device label, 3 serial number. The null pointer ends the list.
const wchar_t* const kPlaceholders[] = {L"{ch}", L"{wl}", L"{dl}", L"{sn}", nullptr};

// The count is checked as well as the table, so code that has passed this test may index the
// records by any of the LUMA20 numbers below LUMA20_PARAM_COUNT.
bool Ready(DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= LUMA20_PARAM_COUNT; }

bool Begins(const char* text, const char* head) { return std::strncmp(text, head, std::strlen(head)) == 0; }

// Sends one command and waits for its reply. 0 means that a reply is in rxBuf, but not that it
// belongs to the command: the callers compare the letters themselves. The next exchange reuses the
// buffer, so a reply that is needed later must be copied first.
int Ask(DeviceContext* dev, const char* command) {
    CommLink* link = &dev->link;
    if (!link->txBuf || !link->rxBuf) return ERROR_INVALID_HANDLE;
    // The command goes through "%s" and the buffer's size, so a percent sign in it is not taken as
    // a format and a long one is cut rather than run over the end.
    std::snprintf(link->txBuf, link->txSize, "%s", command);
    return SLNK_Transact(link, link->timeout);
}

// An identification item: the text after the letters, "n/a" on any failure.
std::string Item(DeviceContext* dev, const char* command) {
    if (Ask(dev, command) != 0) return "n/a";
    const char* reply = dev->link.rxBuf;
    // The reply repeats the command without its "#", hence command + 1: "#SNr\n" is matched by
    // "SNr", and the text starts at the fourth character. "SNrERR" has the right letters but is a
    // refusal, so it gives "n/a" too.
    if (std::strncmp(reply, command + 1, 3) != 0 || Begins(reply + 3, "ERR")) return "n/a";
    return reply + 3;
}

// The type query at the link's rate: once more after 300 ms.
bool TypeAnswered(DeviceContext* dev, bool retry) {
    // A unit that did not hear the switch is asked anyway: its type reply
    // is told from its stream lines by the letters.
    (void)LUMA20_Subscribe(dev, 0);
    // A reply with other letters ends the attempt at once. Only a failed exchange goes on to the
    // pause and the second query, and only if the caller asked for a retry.
    if (Ask(dev, "#DTr\n") == 0) return Begins(dev->link.rxBuf, "DTr");
    if (!retry) return false;
    DRV_Sleep(DRV_Ms(300));
    return Ask(dev, "#DTr\n") == 0 && Begins(dev->link.rxBuf, "DTr");
}

// The rates in the order the unit is probed at; the link keeps the last.
bool FindUnit(DeviceContext* dev) {
    CommLink* link = &dev->link;
    // A TCP link has no rate to search for, so the type is asked once, without the retry.
    if (link->type != COML_SERIAL) return TypeAnswered(dev, false);
    // The first rate that answers stays set in the link. When none does, the link is left at the
    // last one, 460800.
    for (uint32_t baud : {57600u, 115200u, 230400u, 460800u}) {
        link->baud = baud;
        // A rate the port does not accept is skipped, and the search goes on with the next.
        if (COM_ApplySettings(link) != 0) continue;
        if (TypeAnswered(dev, true)) return true;
    }
    return false;
}

uint32_t U(DeviceContext* dev, int index) { return dev->params[index].val.u; }

}  // namespace

// Null when the table is not ready or the blob is absent or too small for a LumaState. Callers
// must test for it; most turn it into ERROR_INVALID_HANDLE.
LumaState* LUMA20_State(DeviceContext* dev) {
    if (!Ready(dev)) return nullptr;
    ParamRecord& rec = dev->params[LUMA20_ALL];
    if (!rec.val.blob.data || rec.val.blob.len < sizeof(LumaState)) return nullptr;
    return static_cast<LumaState*>(rec.val.blob.data);
}

uint32_t LUMA20_AbsStreamOn(const LumaState* s) {
    if (!s) return 0;
    // The word is loaded in one atomic step, as it may be changed from another thread. Relaxed
    // order is enough for the value alone but promises nothing about other fields of the state.
    const uint32_t bytes = std::atomic_ref<const uint32_t>(s->statusBytes).load(std::memory_order_relaxed);
    // Takes the second lowest byte: 0x00000100 gives 1 and 0x000000FF gives 0. The result is the
    // whole byte, so test it for nonzero rather than for 1.
    return (bytes >> 8) & 0xFF;
}

// Gives the position in kModels. "LUMA20FIX-1" leaves "-1" after the head and yields 0;
// "LUMAG20FIX-2" yields 1. A name without a dash, another name such as KELDBOARD, or null also
// yields 1, so two channels are the fallback.
uint32_t LUMA20_ModelIndex(const wchar_t* model) {
    if (!model) return 1;
    const wchar_t* rest = nullptr;
    if (std::wcsncmp(model, L"LUMA20FIX", 9) == 0) rest = model + 9;
    else if (std::wcsncmp(model, L"LUMAG20FIX", 10) == 0) rest = model + 10;
    if (!rest) return 1;
    // The conditional applies to the whole "and": 0 needs both the dash and a following character
    // other than "2".
    return rest[0] == L'-' && rest[1] != L'2' ? 0 : 1;
}

// Reads the leading digits only and stops at the first other character: "135b" gives 135. No text,
// or one that does not begin with a digit, gives 0.
uint32_t LUMA20_FirmwareNumber(DeviceContext* dev) {
    const wchar_t* fw = dev ? DEV_GetFirmware(dev) : nullptr;
    if (!fw) return 0;
    uint32_t n = 0;
    for (; *fw >= L'0' && *fw <= L'9'; ++fw) n = n * 10 + static_cast<uint32_t>(*fw - L'0');
    return n;
}

// One channel is the answer for a device that is not ready as well as for model 0.
int LUMA20_Channels(DeviceContext* dev) { return Ready(dev) && U(dev, LUMA20_MODEL) == 1 ? 2 : 1; }

int LUMA20_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }
int LUMAG20_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfoG); }

int LUMA20_Search(DeviceContext* dev, ItemList* results) {
    return DLA_FindModules(dev, results, L"*LUMA20*|*LUMAG20*|*KELDBOARD*", 0, "WEXAR7");
}

int LUMA20_Close(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    COM_Close(&dev->link);
    return 0;
}

// Returns 1 for a recognised unit and 0 for anything else, not an error code. The output pointers
// may be null, as in LUMA20_Init, and that also decides whether the model record is rewritten.
int LUMA20_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!Ready(dev) || !dev->link.txBuf) return 0;
    if (!FindUnit(dev)) return 0;
    // Copied out of rxBuf, without the three letters "DTr", because the queries below overwrite
    // the buffer.
    const std::string type = dev->link.rxBuf + 3;
    if (!Begins(type.c_str(), "LUMA20FIX") && !Begins(type.c_str(), "LUMAG20FIX") && !Begins(type.c_str(), "KELDBOARD")) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    std::string item1 = type;
    SLNK_ReadText(dev, LUMA20_OEM, "EXr", nullptr, 0);
    // The variant is a separate query: type "LUMA20FIX" and reply "MDr2" become "LUMA20FIX-2", the
    // form LUMA20_ModelIndex expects. If the unit refuses or does not answer, the plain type stays
    // and counts as two channels.
    if (Ask(dev, "#MDr\n") == 0 && Begins(dev->link.rxBuf, "MDr") && !Begins(dev->link.rxBuf + 3, "ERR"))
        (item1 += '-') += dev->link.rxBuf + 3;
    const std::string hw = Item(dev, "#HWr\n"), sw = Item(dev, "#SWr\n"), sn = Item(dev, "#SNr\n");
    // The entries point into the strings above, which have to stay alive and unchanged until
    // DRV_SetIdentity has returned.
    const char* const fields[4] = {item1.c_str(), hw.c_str(), sw.c_str(), sn.c_str()};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    // With a model buffer the caller gets the name and the configured model stays as it was.
    // Without one the index found goes into the record, where LUMA20_Init compares it with the
    // configured value.
    if (!model) {
        // Bytes widened one by one, as the unit's texts are 8-bit.
        std::wstring wide;
        // The loop takes unsigned char so that bytes above 0x7F are not sign-extended: 0xE9
        // becomes 0x00E9.
        for (unsigned char c : item1) wide.push_back(static_cast<wchar_t>(c));
        dev->params[LUMA20_MODEL].val.u = LUMA20_ModelIndex(wide.c_str());
    }
    SLNK_ReadText(dev, LUMA20_CPU_ID, "CNr", nullptr, 0);
    LUMA20_ReadSetting(dev, LUMA20_DEVICE_TIME);
    LUMA20_ReadWavelengths(dev);
    return 1;
}

int LUMA20_Init(DeviceContext* dev, DeviceProgress* progress) {
    LumaState* s = LUMA20_State(dev);
    if (!Ready(dev) || !s) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    // Kept because LUMA20_Identify, called without buffers, writes the index it finds into this
    // record. The user's choice is put back on both error paths.
    const uint32_t configured = U(dev, LUMA20_MODEL);
    if (LUMA20_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) {
        dev->params[LUMA20_MODEL].val.u = configured;
        return ERROR_FILE_INVALID;
    }
    // The unit answered but has the other number of channels. With model 0 configured and a "-2"
    // unit connected, Identify leaves 1 here, and the start-up ends with 0 restored.
    if (U(dev, LUMA20_MODEL) != configured) {
        dev->params[LUMA20_MODEL].val.u = configured;
        return ERROR_INVALID_PARAMETER;
    }
    s->vledWanted = 0;
    // The voltage is wanted when an enabled signal uses a record from LUMA20_V_LED to 90, the
    // range behind GetSignal's channels 3 to 8. This is settled before the thread is started.
    for (int i = 0; dev->signals && i < dev->signalCount; ++i) {
        const int index = dev->signals[i].pidx;
        if (index >= LUMA20_V_LED && index <= 90 && !dev->signals[i].disabled) s->vledWanted = 1;
    }
    std::memset(s->reportedErrors, 0, sizeof s->reportedErrors);
    DEV_SetProgress(33, DRV_Text(L"Starting thread"), progress);
    if (SLNK_Start(dev) != 0) return ERROR_INVALID_HANDLE;
    DRV_Sleep(DRV_Ms(100));
    s->storedRecords = LST_Create(LUMA20_StoredRecordProc);
    if (LUMA20_ReadLeds(dev) != 0) return 0;
    const uint32_t initial = U(dev, LUMA20_INITIAL_LEDS);
    const uint32_t lit = DRV_PeekWord(&dev->params[LUMA20_LEDS]);
    // The LEDs are written only when their state differs from the wanted one. "Off" with dark
    // LEDs, "On" with lit ones and "Don't change" send nothing.
    if (initial == 1 && lit) {
        if (const int r = LUMA20_WriteLeds(dev, false)) return r;
    } else if (initial == 2 && !lit) {
        DEV_SetProgress(20, DRV_Text(L"Setting lamp on"), progress);
        if (const int r = LUMA20_WriteLeds(dev, true)) return r;
    }
    DEV_SetProgress(50, DRV_Text(L"Setting parameters"), progress);
    LUMA20_SetTimeoutOff(dev, false);
    s->statusPage = 1;
    LUMA20_Read(dev, LUMA20_STATUS);
    LUMA20_Read(dev, LUMA20_ZIV_DATA);
    // Identification switched the stream off so that replies could be told apart. It is switched
    // on again last, after the settings and the two reads above.
    LUMA20_Subscribe(dev, 1);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int LUMA20_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    LumaState* s = LUMA20_State(dev);
    if (!Ready(dev) || !s) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    const uint32_t final = U(dev, LUMA20_FINAL_LEDS);
    if (final != 0) {
        DEV_SetProgress(0, DRV_Text(L"Setting lamp off"), progress);
        // The results are not looked at, so a failed LED command does not keep the stream, the
        // thread and the list from being shut down. The write has to come before SLNK_Stop, while
        // the link is still served.
        if (final == 1) LUMA20_WriteLeds(dev, false);
        else if (final == 2) LUMA20_WriteLeds(dev, true);
    }
    LUMA20_Subscribe(dev, 0);
    // The list is destroyed only after the stop, so the stopped thread can no longer reach it. The
    // result is kept and returned at the end, which lets the clean-up run even if stopping failed.
    const int r = SLNK_Stop(dev);
    LST_Destroy(s->storedRecords);
    s->storedRecords = nullptr;
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return r;
}

// Returns 0 or the error of the exchange. A record with no read of its own gives 1, and so does a
// device that is not ready.
int LUMA20_Read(DeviceContext* dev, int index) {
    if (!Ready(dev)) return 1;
    // The hold needs a name: an unnamed temporary would end with this statement instead of lasting
    // until the function returns.
    const SLNK_Hold hold(dev);
    switch (index) {
        case LUMA20_LEDS: return LUMA20_ReadLeds(dev);
        case LUMA20_TIME_CONSTANT:
        case LUMA20_SAMPLE_RATE:
        case LUMA20_REJECTION:
        case LUMA20_AZ_MEMORY:
        case LUMA20_UIO_CONFIG:
        case LUMA20_DIGITAL_OUT:
        case LUMA20_THRESHOLD:
        case LUMA20_NEG_RANGE:
        case LUMA20_GRAPH_TIME:
        case LUMA20_LAMP_POWERON:
        case LUMA20_LEDS_LIFE:
        case LUMA20_DEVICE_TIME: return LUMA20_ReadSetting(dev, index);
        // The display settings have one common read, so asking for any of them runs the same
        // query.
        case LUMA20_BRIGHTNESS:
        case LUMA20_NUMERIC_STYLE:
        case LUMA20_SOUND:
        case LUMA20_KEYLOCK:
        case LUMA20_GRAPH_STYLE:
        case LUMA20_VIEW_MODE: return LUMA20_ReadDisplay(dev);
        case LUMA20_STATUS:
        case LUMA20_STATUS_QUERY: return LUMA20_ReadStatus(dev);
        case LUMA20_WL_A: return LUMA20_ReadWavelengths(dev);
        // These values arrive with the stream. Nothing is sent for them; the call only reports the
        // status already stored in the record.
        case LUMA20_ABS_A:
        case LUMA20_ABS_B:
        case LUMA20_UIO_STATE:
        case LUMA20_V_LED:
        case LUMA20_TOTAL:
        case LUMA20_LOST:
        case LUMA20_FREQ_ST:
        case LUMA20_FREQ_CH: return static_cast<int>(DRV_PeekStatus(&dev->params[index]));
        case LUMA20_INT_AR:
        case LUMA20_INT_BR:
        case LUMA20_INT_AM:
        case LUMA20_INT_BM: return LUMA20_ReadIntensities(dev);
        case LUMA20_ADV_SPEC: return SLNK_ReadText(dev, LUMA20_ADV_SPEC, "ASr", nullptr, 0);
        case LUMA20_USER_SPEC: return SLNK_ReadText(dev, LUMA20_USER_SPEC, "USr", nullptr, 0);
        case LUMA20_OEM: return SLNK_ReadText(dev, LUMA20_OEM, "EXr", nullptr, 0);
        case LUMA20_ZIV_DATA: return LUMA20_ReadReport(dev);
        case LUMA20_CRR_PART: return LUMA20_ReadReportPart(dev, 0);
        default: return 1;
    }
}

int LUMA20_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!Ready(dev) || !value) return 0;
    const SLNK_Hold hold(dev);
    // Relies on the display records being numbered without gaps from LUMA20_BRIGHTNESS to
    // LUMA20_VIEW_MODE: the distance from the first is the place in display[]. One changed entry
    // sends the whole block, so the others must already hold their values, which LUMA20_Preset can
    // supply.
    if (index >= LUMA20_BRIGHTNESS && index <= LUMA20_VIEW_MODE) {
        LumaState* s = LUMA20_State(dev);
        if (!s) return ERROR_INVALID_HANDLE;
        s->display[index - LUMA20_BRIGHTNESS] = value->u;
        return LUMA20_WriteDisplay(dev);
    }
    if (index == LUMA20_LEDS) return LUMA20_WriteLeds(dev, value->u != 0);
    if (index == LUMA20_SUBS) return LUMA20_Subscribe(dev, value->u);
    // The output can be set only while the UIO pin is configured as "DOUT remote", position 6. In
    // the other modes the write counts as done and nothing is sent.
    if (index == LUMA20_DIGITAL_OUT && DRV_PeekWord(&dev->params[LUMA20_UIO_CONFIG]) != 6) return 0;
    // A range test over the record numbers. DIN action lies inside it but is a trigger without a
    // command, so it is left out by name; a record added in this range would be sent to
    // LUMA20_WriteSetting.
    if ((index >= LUMA20_TIME_CONSTANT && index <= LUMA20_NEG_RANGE && index != LUMA20_DIN_ACTION) ||
        index == LUMA20_GRAPH_TIME || index == LUMA20_LAMP_POWERON)
        return LUMA20_WriteSetting(dev, index, value);
    return 0;
}

// Puts a display value into the block without sending it; it goes out with the next
// LUMA20_WriteDisplay. Other records are accepted with 0 and left alone, and a null value changes
// nothing.
int LUMA20_Preset(DeviceContext* dev, int index, const ParamValue* value) {
    if (index < LUMA20_BRIGHTNESS || index > LUMA20_VIEW_MODE) return 0;
    LumaState* s = LUMA20_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    if (value) s->display[index - LUMA20_BRIGHTNESS] = value->u;
    return 0;
}

int LUMA20_Autozero(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return LUMA20_Action(dev, 0);
}

int LUMA20_Action(DeviceContext* dev, int index) {
    // A device that is not ready or an unknown number gives 0, the same as success, so the result
    // does not tell the caller whether a command was sent.
    if (!Ready(dev) || !dev->actions || index < 0 || index >= LUMA20_ACTION_COUNT) return 0;
    const SLNK_Hold hold(dev);
    switch (index) {
        case 0: return LUMA20_Command(dev, "#ZRw\n", "ZRw");
        case 1: return LUMA20_Beep(dev, 2);
        case 2: return LUMA20_Command(dev, "#HCw\n", "HCw");
        case 3: return LUMA20_Command(dev, "#BEw\n", "BEw");
        case 4: return LUMA20_SetTimeoutOff(dev, true);
        case 5: return LUMA20_Command(dev, "#GCw\n", "GCw");
        // Reached only by 6, "Make a test", since the range was checked above. The test is a read
        // of the wavelengths.
        default: return LUMA20_ReadWavelengths(dev);
    }
}

// 1 means that the event is handled here. The lamp event returns it even if the device is not
// ready or the write fails, and the query form gets 1 without touching the LEDs.
int LUMA20_Event(DeviceContext* dev, int code, int arg) {
    if (code == DEVE_LAMPS) {
        if (Ready(dev)) {
            const SLNK_Hold hold(dev);
            LUMA20_WriteLeds(dev, arg != 0);
        }
        return 1;
    }
    return code == (DEVE_QUERY | DEVE_LAMPS) ? 1 : 0;
}

int LUMA20_Validate(DeviceContext* dev, int index) {
    // Only -1, the check of the whole device, does any work; a single record is always accepted.
    if (index != -1 || !Ready(dev)) return 1;
    dev->params[LUMA20_ABS_A].flags |= DPF_SIGNAL;
    // The flag is set as well as cleared, so going from one channel back to two brings signal B
    // back.
    if (U(dev, LUMA20_MODEL) == 1) dev->params[LUMA20_ABS_B].flags |= DPF_SIGNAL;
    else dev->params[LUMA20_ABS_B].flags &= ~DPF_SIGNAL;
    if (dev->dnUse) LUMA20_UpdateSignalNames(dev);
    return 1;
}

// Gives the text for one placeholder of a signal name: 1 when it was filled in, 0 for a number or
// signal it does not know. For signal 1, {ch} gives "B" and {wl} with 280 gives "280nm".
int LUMA20_SignalNameText(DeviceContext* dev, int signal, int placeholder, wchar_t* buffer, int length) {
    if (!Ready(dev) || !buffer || length <= 0 || signal < 0 || signal > 1) return 0;
    wchar_t text[64] = {};
    switch (placeholder) {
        case 0: std::swprintf(text, std::size(text), L"%c", static_cast<wchar_t>(L'A' + signal)); break;
        case 1:
            std::swprintf(text, std::size(text), L"%.0lfnm", dev->params[signal ? LUMA20_WL_B : LUMA20_WL_A].val.d);
            break;
        case 2: {
            const wchar_t* label = DEV_GetLabel(dev);
            // An empty label counts as none, and the model name takes its place.
            const wchar_t* t = label && label[0] ? label : DEV_GetModel(dev);
            std::wcsncpy(text, t ? t : L"", std::size(text) - 1);
            break;
        }
        case 3: {
            const wchar_t* sn = DEV_GetSerial(dev);
            std::wcsncpy(text, sn && sn[0] ? sn : L"<sn>", std::size(text) - 1);
            break;
        }
        default: return 0;
    }
    // wcsncpy adds no terminator when the text fills the space, so the last place is set by hand.
    // With length 1 nothing is copied and the result is an empty string.
    std::wcsncpy(buffer, text, static_cast<size_t>(length) - 1);
    buffer[length - 1] = 0;
    return 1;
}

int LUMA20_UpdateSignalNames(DeviceContext* dev) {
    if (!Ready(dev)) return 0;
    // With an empty format the names are built from "Abs {wl}": "Abs 254nm" and "Abs 280nm" at the
    // default wavelengths. If the expansion fails, the signal keeps the label it had.
    const wchar_t* format = dev->dnFormat[0] ? dev->dnFormat : L"Abs {wl}";
    for (int k = 0; k < 2; ++k) {
        wchar_t name[64] = {};
        if (DEV_ExpandSignalName(dev, k, format, kPlaceholders, LUMA20_SignalNameText, name, 64))
            DEV_SetSignalLabel(dev, k, name);
    }
    return 1;
}

int LUMA20_GetSignal(DeviceContext* dev, int, uint32_t channel, double* value, double* time, DataQueue** queue) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (channel > 8) return ERROR_INVALID_PARAMETER;
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    return DRV_HandOutSignal(&dev->params[kSignalRecords[channel]], value, time, queue);
}

// Passes the list's calls on unchanged, so what is put into storedRecords must have the form
// NVDM7_StoredRecordProc works with.
int LUMA20_StoredRecordProc(void** slot, int op, void* arg) { return NVDM7_StoredRecordProc(slot, op, arg); }

int LUMA20_BuildDevice(DeviceContext* dev) {
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_DETECTOR, 0x0000FF, 25, 100, 500);
    dev->selfTimed = 1;
    dev->readAllAtOnce = 1;
    dev->dnAvailable = 1;
    dev->dnUse = 0;
    std::wcsncpy(dev->dnFormat, L"Abs {wl}", std::size(dev->dnFormat) - 1);
    dev->dnHelp = L"Channel id (e.g. A, B, ...)\t{ch}";
    // The records must exist before anything below: the groups, the info descriptor and the state,
    // whose memory is one of these records.
    if (DRV_BuildParams(dev, Rows().data(), LUMA20_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    ParamRecord* p = dev->params;
    for (int i = LUMA20_BRIGHTNESS; i <= LUMA20_VIEW_MODE; ++i) p[i].group = 4;
    p[LUMA20_ABS_A].group = p[LUMA20_ABS_B].group = 2;
    for (int i = LUMA20_INT_AR; i <= LUMA20_INT_BM; ++i) p[i].group = 3;
    p[LUMA20_INFO].guid = kInfoDescriptor;
    LumaState* s = LUMA20_State(dev);
    if (!s) return ERROR_OUTOFMEMORY;
    s->samplePeriod = 100;
    if (DRV_BuildActions(dev, kActions, LUMA20_ACTION_COUNT)) return ERROR_OUTOFMEMORY;
    SLNK_Bind(dev, &kHooks);
    DeviceOps& ops = dev->ops;
    ops.OpInfo = LUMA20_Info;
    ops.OpSearch = LUMA20_Search;
    ops.OpOpen = SLNK_Open;
    ops.OpClose = LUMA20_Close;
    ops.OpIdentify = LUMA20_Identify;
    ops.OpValidate = LUMA20_Validate;
    ops.OpInit = LUMA20_Init;
    ops.OpDeinit = LUMA20_Deinit;
    ops.OpAction = LUMA20_Action;
    ops.OpRead = LUMA20_Read;
    ops.OpWrite = LUMA20_Write;
    ops.OpPreset = LUMA20_Preset;
    ops.OpEvent = LUMA20_Event;
    ops.OpAutozero = LUMA20_Autozero;
    ops.OpGetSignal = LUMA20_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = LUMA20_ParamPageProc;
    ops.OpStartStopPage = LUMA20_StartStopPageProc;
    ops.OpPanel = LUMA20_PanelProc;
#endif
    return 0;
}

// The second argument is ignored; the result is 0 or ERROR_OUTOFMEMORY from the build.
int LUMA20_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return LUMA20_BuildDevice(dev);
}

int LUMAG20_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    const int r = LUMA20_BuildDevice(dev);
    // Must follow the build, which sets OpInfo to LUMA20_Info. This is the one operation in which
    // the two rows differ.
    dev->ops.OpInfo = LUMAG20_Info;
    return r;
}

#if VELTAR_DRIVER_PAGES
INT_PTR LUMA20_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    // Static because the procedure is entered anew for each message and the slot has to last
    // between them.
    static DRV_PageSlot s_slot;
    return HASH_StartStopPageProc(page, message, wParam, lParam, s_slot, LUMA20_INITIAL_LEDS, LUMA20_FINAL_LEDS, 0,
                                  nullptr, nullptr);
}
#endif
