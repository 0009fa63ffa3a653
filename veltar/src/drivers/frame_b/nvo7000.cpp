// The NVO7000 column ovens and the RQ12 sample concentrator: registry rows,
// tables, identification with the model check, the settings image whose
// display and I/O groups go out as one command each, the status with its
// newly set errors and input triggers, and the two FIFO paths (the
// temperature's own and the diagnostic channels).
#include "drivers/frame_b/nvo7000.h"

#include <bit>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <new>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/property_values.h"
#include "devices/triggers.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/frame_a/module_reports.h"
#include "drivers/frame_a/module_search.h"
#include "drivers/frame_b/dlb_driver.h"
#include "drivers/frame_b/dlb_fifo.h"
#include "drivers/frame_b/dlb_frame.h"
#include "drivers/frame_b/dlb_module.h"
#include "foundation/byte_order.h"
#include "foundation/clock.h"
#include "foundation/item_list.h"
#include "platform/core/winerror.h"

namespace {

constexpr DeviceInfo kInfo = {.id = L"NVO7000", .version = L"2.9", .title = L"Column Oven",
                              .description = L"NVO7000 Thermostat Series with models RUR7080, VUD7099 and other.",
                              .maker = L"Tavo", .typeMask = DEVT_OVEN};
constexpr DeviceInfo kInfoRq12 = {.id = L"RQ12", .name = L"RQ12", .version = L"2.9", .title = L"Sample concentrator",
                                  .description = L"Sample concentrator RQ12 based on NVO7000 Series.",
                                  .maker = L"Tavo", .typeMask = DEVT_OVEN};

constexpr uint16_t kPort = DLB_MODULE_PORT;
const wchar_t kDefaultHost[] = L"192.168.1.171";
constexpr DRV_Link kLink = DLB_ModuleLink(kDefaultHost);
constexpr uint32_t kBaudMask = DLB_BAUD_MASK;

enum Cmd : uint16_t {
    kStatus = 0x220,
    kHeat = 0x223,
    kReadTolerance = 0x260,
    kWriteTolerance = 0x261,
    kReadDisplay = 0x262,
    kWriteDisplay = 0x263,
    kReadIo = 0x264,
    kWriteIo = 0x265,
    kReadSetTemp = 0x280,
    kWriteSetTemp = 0x281,
    kWriteOutputs = 0x2A3,
    kTempFifo = 0x2A4,
    kClearTempFifo = 0x2A5,
    kReadRate = 0x2A6,
    kWriteRate = 0x2A7,
    kDiagInfo = 0x2A8,
};

// RateIndex takes the first entry that is large enough, so the rates have to stay in ascending
// order.
const uint16_t kRates[] = {1, 2, 5, 10, 20, 50, 100};
constexpr int kRateCount = sizeof kRates / sizeof kRates[0];
wchar_t g_rateTexts[48];
std::once_flag g_rateTextsOnce;

// The range of the set temperature that goes with a module name, in degrees Celsius; NVO_Validate
// copies it into the limits of the record.
struct Model {
    const char* prefix;
    double low, high;
};
// The position in this table is the value of NVO_MODEL and also picks the text from kModelTexts,
// so both lists need the same order.
const Model kModels[] = {{"RUR7080", 0, 80}, {"NVO7_QM3300", 10, 60}, {"VUD7099", 20, 99.9}, {"NVO7_RQ12", 20, 99.9}};

bool Begins(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The series' modules name themselves after the family ("NVO7...") or after
// their model; a model's name is found at the start of the module name or
// after the family's "NVO7_" ("NVO7_VUD7099"). -1: a module of another kind.
int ModelOfName(const char* name) {
    const char* afterFamily = Begins(name, "NVO7_") ? name + 5 : nullptr;
    // "NVO7_QM3300" matches entry 1 with its full prefix, while "NVO7_VUD7099" matches entry 2
    // only through the part after the family name. A plain "VUD7099" gives 2 as well.
    for (int i = 0; i < 4; ++i)
        if (Begins(name, kModels[i].prefix) || (afterFamily && Begins(afterFamily, kModels[i].prefix))) return i;
    // A family name with no known model behind it counts as model 0, with the range 0 to 80.
    return Begins(name, "NVO7") ? 0 : -1;
}

// NvoSettings: the bytes of "t_setall" the driver uses.
enum Setting : uint32_t {
    // The groups follow each other without gaps: tolerance in bytes 0 and 1, display in 2 to 6,
    // I/O in 7 to 10, seen errors in 11 to 18. The display and I/O groups lie in the order the
    // module expects, so they are copied into the request as they are.
    kSetTolerance = 0,   // i16, host order
    kSetDisplay = 2,     // 5 bytes: brightness 1..8, beeper, key lock, leakage use, log level
    kSetIo = 7,          // 4 bytes: AIN, DIN1, DIN2, DOUT
    kSetSeenErrors = 11  // 8 bytes: the error bits already reported
};
constexpr int kDisplayBytes = 5;
constexpr int kIoBytes = 4;

// The temperature FIFO's time base at the start of "t_fifost", the seven
// diagnostic channels after it.
const DLB_FifoLayout kTempLayout = {.channels = 1, .channelMask = 0, .chunkLimit = 2 * NVO_TEMP_CHUNK_MAX,
                                    .stateParam = NVO_T_FIFOST, .timeAt = 0, .seqAt = 8, .lostAt = 10};
// Starts at 14, right after the temperature channel's 8-byte time, 2-byte sequence number and
// 4-byte loss count. Seven channels then need 56 bytes of times (14 to 69), 14 of sequence numbers
// (70 to 83) and 28 of loss counts from 84 on, ending at 112. An overlap would let one FIFO spoil
// the other's time base.
const DLB_FifoLayout kDiagLayout = {.channels = NVO_DIAG_CHANNELS, .channelMask = 0xF, .chunkLimit = 1000,
                                    .stateParam = NVO_T_FIFOST, .timeAt = 14, .seqAt = 70, .lostAt = 84};

// What the driver keeps beside its records: the two log lists, which do not
// fit a record's word.
struct Area {
    // Both pointers are null from creation until NVO_Init makes the lists; the log functions test
    // for that.
    ItemList* log;
    ItemList* compLog;
};
// Does not test dev, so callers have to rule out null first.
Area* AreaOf(DeviceContext* dev) { return DEV_DriverState<Area>(dev); }

// Each text ends with a zero, and the literal's own terminator adds the second zero that closes
// the list. The other text lists below are built alike.
const wchar_t kModelTexts[] = L"RUR7080\0QM3300\0VUD7099\0RQ12\0";
const wchar_t kKeylockTexts[] = L"Locked\0Allow Heat/Temp/Func\0Unlocked\0";
const wchar_t kLogLevelTexts[] = L"Normal\0Detail\0";
const wchar_t kAinTexts[] = L"Off\0Temp. Control\0";
const wchar_t kDinTexts[] = L"Off\0Safety Stop\0Heat (Cool)\0";
const wchar_t kDoutTexts[] = L"Off (open)\0Remote (On/Off)\0Error\0Heat (Cool)\0DIn1\0DIn2\0";
const wchar_t kHeatStateTexts[] = L"Don't change\0Run\0Stop\0";
// The positions 0, 4 and 8 to 26 in the entries are the places where NVO_ReadDiagInfo stores its
// two 32-bit and ten 16-bit values. A change in one has to be made in the other.
const wchar_t kDiagDescriptor[] =
    L"|DevTime[h;2;0;3600|RunTime[h;2;4;3600|VBus[V;1;8;10|OutPwrRatio;1;10;1|VFan0[V;1;12;10|VFan1[V;1;14;10|"
    L"FSpeed0A[RPM;1;16;1|FSpeed0B[RPM;1;18;1|FSpeed1A[RPM;1;20;1|FSpeed1B[RPM;1;22;1|FSpeed1C[RPM;1;24;1|"
    L"FSpeed1D[RPM;1;26;1" L"\0";
const wchar_t* const kActionNames[NVO_ACTION_COUNT] = {L"Stop sound", L"Clear FIFO", L"Test"};
const wchar_t* const kDiagNames[NVO_DIAG_CHANNELS] = {L"Temperature Front", L"Temperature Rear", L"Current Front",
                                                     L"Current Rear",      L"Optional (Gas)",   L"Power Front",
                                                     L"Power Rear"};

// The index places the row, so the order of kRows does not matter. The group is kept apart from
// the kit's row and is copied to the finished record by Builder.
struct Row {
    int index;
    DRV_ParamRow row;
    uint32_t group;
};

// Group 1 is the tolerance, 2 the display bytes and 3 the I/O configuration, the same division as
// in the settings image; 0 belongs to none of them. Two things are added in Builder: the
// diagnostic signals, which come from a loop, and the texts of the frequency, which exist only at
// run time.
const Row kRows[] = {
    {NVO_MODEL, {.name = L"Model", .flags = 0x3, .type = DVT_UINT, .guit = DPK_LIST, .texts = kModelTexts}, 0},
    {NVO_HEAT, {.name = L"Heat", .flags = 0x8, .type = DVT_BOOL, .guit = DPK_SWITCH, .style = 1}, 0},
    {NVO_SET_TEMP,
     {.name = L"Set temperature", .quantity = L"temperature", .unit = L"\u00B0C", .flags = 0x10388B,
      .type = DVT_DOUBLE, .value = 30, .min = 0, .max = 80},
     0},
    {NVO_TOLERANCE,
     {.name = L"Eq. temp. tolerance", .quantity = L"temperature", .unit = L"\u00B0C", .flags = 0x10388B,
      .type = DVT_DOUBLE, .value = 1, .min = 0.5, .max = 2},
     1},
    {NVO_FREQUENCY,
     {.name = L"Frequency", .quantity = L"frequency", .unit = L"S/s", .flags = 0x88B, .type = DVT_UINT,
      .guit = DPK_LIST, .value = 3},
     0},
    {NVO_DIG_OUT,
     {.name = L"Dig. outputs", .flags = 0x308B, .type = DVT_UINT, .guit = DPK_SWITCH, .texts = DLB_DigOutTexts,
      .min = 0, .max = 1},
     0},
    {NVO_BEEPER,
     {.name = L"Beeper", .flags = 0x883, .type = DVT_UINT, .guit = DPK_BITS, .texts = DLB_BeepTexts, .value = 14}, 2},
    {NVO_KEYLOCK, {.name = L"Remote keylock", .flags = 0x83, .type = DVT_UINT, .guit = DPK_LIST, .texts = kKeylockTexts},
     2},
    {NVO_BRIGHTNESS,
     {.name = L"Display brightness", .flags = 0x83, .type = DVT_UINT, .guit = DPK_LIST, .texts = DLB_BrightnessTexts,
      .value = 3},
     2},
    {NVO_LEAKAGE,
     {.name = L"Leakage use", .flags = 0x83, .type = DVT_UINT, .guit = DPK_LIST, .texts = DLB_LeakageTexts, .value = 1},
     2},
    {NVO_LOG_LEVEL, {.name = L"Log level", .flags = 0x83, .type = DVT_UINT, .guit = DPK_LIST, .texts = kLogLevelTexts},
     2},
    {NVO_CFG_AIN,
     {.name = L"Config", .flags = 0x83, .type = DVT_UINT, .guit = DPK_LIST, .texts = kAinTexts, .suffix = L" AIN"},
     3},
    {NVO_CFG_DIN1,
     {.name = L"Config", .flags = 0x83, .type = DVT_UINT, .guit = DPK_LIST, .texts = kDinTexts, .suffix = L" DIN1"},
     3},
    {NVO_CFG_DIN2,
     {.name = L"Config", .flags = 0x83, .type = DVT_UINT, .guit = DPK_LIST, .texts = kDinTexts, .suffix = L" DIN2"},
     3},
    {NVO_CFG_DOUT,
     {.name = L"Config", .flags = 0x83, .type = DVT_UINT, .guit = DPK_LIST, .texts = kDoutTexts, .value = 1,
      .suffix = L" DOUT"},
     3},
    {NVO_ACT_DIN1,
     {.name = L"Action", .flags = 0x3, .type = DVT_UINT, .guit = DPK_TRIGGER, .value = 0x10011, .suffix = L" DIN1"}, 0},
    {NVO_ACT_DIN2,
     {.name = L"Action", .flags = 0x3, .type = DVT_UINT, .guit = DPK_TRIGGER, .value = 0x20001, .suffix = L" DIN2"}, 0},
    {NVO_INIT_HEAT,
     {.name = L"Initial heat state", .flags = 0x3, .type = DVT_UINT, .guit = DPK_LIST, .texts = kHeatStateTexts}, 0},
    {NVO_FINAL_HEAT,
     {.name = L"Final heat state", .flags = 0x3, .type = DVT_UINT, .guit = DPK_LIST, .texts = kHeatStateTexts}, 0},
    {NVO_STATUS, {.name = L"Status", .flags = 0x805, .type = DVT_UINT, .guit = DPK_READOUT, .style = 1}, 0},
    {NVO_ERRORS, {.name = L"Errors", .flags = 0x4005, .type = DVT_BLOB, .guit = DPK_READOUT, .textBytes = 8}, 0},
    {NVO_WARNINGS, {.name = L"Warnings", .flags = 0x4005, .type = DVT_BLOB, .guit = DPK_READOUT, .textBytes = 8}, 0},
    {NVO_DIG_IN, {.name = L"Dig. inputs", .flags = 0x5, .type = DVT_UINT}, 0},
    {NVO_ANALOG_IN, {.name = L"Analog input", .quantity = L"voltage", .unit = L"mV", .flags = 0x5, .type = DVT_DOUBLE},
     0},
    {NVO_TEMPERATURE,
     {.name = L"Temperature", .quantity = L"temperature", .unit = L"\u00B0C", .flags = 0x100910, .type = DVT_DOUBLE},
     0},
    {NVO_USER_SPEC, {.name = L"User specification", .flags = 0x805, .type = DVT_TEXT,
        .textBytes = DLB_SPEC_TEXT_BYTES}, 0},
    {NVO_ADV_SPEC, {.name = L"Adv. specification", .flags = 0x805, .type = DVT_TEXT,
        .textBytes = DLB_SPEC_TEXT_BYTES}, 0},
    {NVO_DIAG_INFO,
     {.name = L"Diag info", .flags = 0x4805, .type = DVT_BLOB, .guit = DPK_INFOLIST, .texts = kDiagDescriptor,
      .textBytes = 28},
     0},
    {NVO_BOARDS_INFO,
     {.name = L"Boards info", .flags = 0x4005, .type = DVT_BLOB, .guit = DPK_INFOLIST, .texts = DLB_BoardsDescriptor,
      .textBytes = 96},
     0},
    {NVO_ETHERNET_INFO,
     {.name = L"Ethernet info", .flags = 0x4805, .type = DVT_BLOB, .guit = DPK_INFOLIST,
      .texts = DLB_EthernetDescriptor, .textBytes = 34},
     0},
    {NVO_T_LOG, {.name = L"t_log", .type = DVT_HEX}, 0},
    {NVO_T_CMP, {.name = L"t_cmp", .type = DVT_HEX}, 0},
    {NVO_T_FW, {.name = L"t_fw", .type = DVT_UINT}, 0},
    {NVO_T_TOPERROR, {.name = L"t_toperror", .type = DVT_INT}, 0},
    {NVO_T_SETALL, {.name = L"t_setall", .flags = 0x4000, .type = DVT_BLOB, .textBytes = NVO_SETTINGS_BYTES}, 0},
    {NVO_T_FIFOST, {.name = L"t_fifost", .flags = 0x4000, .type = DVT_BLOB, .textBytes = NVO_FIFOSTATE_BYTES}, 0},
    {NVO_T_EVENT, {.name = L"t_event", .flags = 0x4000, .type = DVT_HEX}, 0},
    {NVO_T_THREAD, {.name = L"t_thread", .flags = 0x4000, .type = DVT_HEX}, 0},
};

bool HasTables(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= NVO_PARAM_COUNT; }
// Unchecked access: the callers establish with HasTables that all NVO_PARAM_COUNT records are
// there.
ParamRecord& P(DeviceContext* dev, int i) { return dev->params[i]; }

// Gives null if the settings block is absent or too short, so the result has to be tested before
// an offset is added to it.
uint8_t* Settings(DeviceContext* dev) {
    ParamRecord& r = P(dev, NVO_T_SETALL);
    return r.val.blob.data && r.val.blob.len >= NVO_SETTINGS_BYTES ? static_cast<uint8_t*>(r.val.blob.data) : nullptr;
}

int CommandResult(int r) { return DLB_CommandResult(r); }

const uint8_t* Reply(DeviceContext* dev) { return DLB_ReplyData(&dev->link); }
// The payload has to be written here before DLB_Exchange is called; the answer is then read
// through Reply once the exchange has returned 0.
uint8_t* Request(DeviceContext* dev) { return DLB_RequestData(&dev->link); }

// Adding a half before the cast rounds to the nearest hundredth for values from zero up, which
// covers every range in kModels. A product that comes out as 9989.9999 still becomes 9990 and not
// 9989.
int32_t Hundredths(double v) { return static_cast<int32_t>(v * 100 + 0.5); }

// Rounds up to the next listed rate: 30 gives index 5 (50 S/s), 0 and 1 give index 0, and anything
// above 100 ends at the last index, 6.
uint32_t RateIndex(uint32_t rate) {
    if (rate <= 1) return 0;
    for (int k = 1; k < kRateCount; ++k)
        if (kRates[k] >= rate) return static_cast<uint32_t>(k);
    return kRateCount - 1;
}

// Common to both oven variants. It fills in the link, the timing, the records, the actions and the
// operations; NVO_CreateRq12 then changes what differs.
int Builder(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    dev->link.allowed[0] |= kBaudMask;
    dev->frameFlags = 1;
    DRV_SetDevice(dev, DEVT_OVEN, 0xFF, 200, 300, 500);
    dev->panelPeriod1 = 100;
    dev->panelPeriod2 = 100;
    dev->selfTimed = 1;
    // The text buffer is shared by all contexts and is filled once, even if several are created at
    // the same time.
    std::call_once(g_rateTextsOnce, [] {
        int values[kRateCount];
        for (int i = 0; i < kRateCount; ++i) values[i] = kRates[i];
        DEV_MakeNumberList(g_rateTexts, kRateCount, values, 1.0);
    });
    DRV_ParamRow rows[NVO_PARAM_COUNT] = {};
    // Rows not named in kRows stay zeroed until the lines below complete them; all of this has to
    // happen before DRV_BuildParams turns the rows into records.
    for (const Row& r : kRows) rows[r.index] = r.row;
    rows[NVO_FREQUENCY].texts = g_rateTexts;
    for (int s = 0; s < NVO_DIAG_CHANNELS; ++s)
        rows[NVO_DIAG0 + s] = {.name = kDiagNames[s], .quantity = L"dbg_signal", .flags = 0x300510, .type = DVT_DOUBLE};
    if (DRV_BuildParams(dev, rows, NVO_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    // A second pass is needed because group and guid are fields of the records, which exist only
    // after DRV_BuildParams.
    for (const Row& r : kRows) {
        P(dev, r.index).group = r.group;
        // The kit gives blocks no texts: the info blocks' descriptors are set here.
        if (r.row.type == DVT_BLOB && r.row.texts) P(dev, r.index).guid = r.row.texts;
    }
    // The record holds a bit number, and 0 would already name an error bit; -1 stands for no
    // error.
    P(dev, NVO_T_TOPERROR).val.i = -1;
    if (DRV_BuildActions(dev, kActionNames, NVO_ACTION_COUNT)) return ERROR_OUTOFMEMORY;
    *AreaOf(dev) = Area{};
    // Reached only with complete tables: a failed build has already returned ERROR_OUTOFMEMORY.
    DeviceOps& ops = dev->ops;
    ops.OpInfo = NVO_Info;
    ops.OpSearch = NVO_Search;
    ops.OpOpen = NVO_Open;
    ops.OpClose = NVO_Close;
    ops.OpIdentify = NVO_Identify;
    ops.OpValidate = NVO_Validate;
    ops.OpInit = NVO_Init;
    ops.OpDeinit = NVO_Deinit;
    ops.OpAction = NVO_Action;
    ops.OpRead = NVO_Read;
    ops.OpWrite = NVO_Write;
    ops.OpPreset = NVO_Preset;
    ops.OpGetSignal = NVO_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = NVO_ParamPageProc;
    ops.OpStartStopPage = NVO_StartStopPageProc;
    ops.OpPanel = NVO_PanelProc;
#endif
    return 0;
}

// Used by NVO_Deinit and also by NVO_Init, so that a repeated initialisation does not leak the
// earlier lists. dev must not be null.
void FreeLists(DeviceContext* dev) {
    Area* a = AreaOf(dev);
    DLB_FreeList(&a->log);
    DLB_FreeList(&a->compLog);
}

}  // namespace

int NVO_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }
int NVO_InfoRq12(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfoRq12); }

int NVO_Create(DeviceContext* dev, int) { return Builder(dev); }

int NVO_CreateRq12(DeviceContext* dev, int) {
    // Has to come first: Builder enters NVO_Info and the default model, and would overwrite the
    // two changes made below.
    const int r = Builder(dev);
    if (r) return r;
    dev->ops.OpInfo = NVO_InfoRq12;
    // Counts as the configured model, which NVO_Init compares with the module it finds.
    P(dev, NVO_MODEL).val.u = NVO_MODEL_RQ12;
    return 0;
}

int NVO_Search(DeviceContext* dev, ItemList* out) { return DLB_FindModules(dev, out, L"*NVO7*", 0); }

int NVO_Open(DeviceContext* dev) { return DLB_OpenDevice(dev); }

int NVO_Close(DeviceContext* dev) { return DLB_CloseDevice(dev); }

int NVO_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    char name[17] = {};
    // No prefix is demanded and no text is passed on yet; only the module's name is fetched. The
    // caller's buffers are filled after the model check, so a module of another kind leaves them
    // alone.
    if (!DLB_IdentifyModule(dev, "", nullptr, nullptr, nullptr, nullptr, name)) return 0;
    const int m = ModelOfName(name);
    if (m < 0) {
        // The module did answer, so its identity has to be dropped again before the failure is
        // reported.
        DRV_ClearIdentity(dev);
        return 0;
    }
    DRV_CopyIdFields(dev, model, second, firmware, serial);
    // Replaces the configured model with the one found. A caller that wants to compare the two has
    // to save the old value first, as NVO_Init does.
    if (HasTables(dev)) P(dev, NVO_MODEL).val.u = uint32_t(m);
    return 1;
}

// Sets the fixed port and fits the temperature limits to the model. It has to run again after the
// model changes, or the limits of the former one stay in force.
int NVO_Validate(DeviceContext* dev, int) {
    if (!dev) return 1;
    dev->link.port = kPort;
    if (!HasTables(dev)) return 1;
    const uint32_t m = P(dev, NVO_MODEL).val.u;
    ParamRecord& set = P(dev, NVO_SET_TEMP);
    // A model index outside the table falls back to 0 to 80. For VUD7099 (index 2) the limits
    // become 20 and 99.9.
    set.min.d = m < 4 ? kModels[m].low : 0;
    set.max.d = m < 4 ? kModels[m].high : 80;
    // Only the decimals field of the flags is replaced, by one decimal; the other flag bits stay
    // as they are.
    for (int i : {NVO_SET_TEMP, NVO_TOLERANCE, NVO_TEMPERATURE})
        P(dev, i).flags = (P(dev, i).flags & ~DPF_DECIMALS) | DPF_MAKEDECIMALS(1);
    return 1;
}

int NVO_ReadStatus(DeviceContext* dev, uint8_t* stateOut) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    // Kept before the record is overwritten, because the triggers at the end compare the former
    // inputs with the new ones.
    const uint32_t oldInputs = P(dev, NVO_DIG_IN).val.u;
    double t = 0;
    const int r = DLB_Exchange(dev, kStatus, 0, 24, &t, nullptr);
    double temperature = 0;
    if (r == 0) {
        const uint8_t* d = Reply(dev);
        // Layout of the 24-byte reply: errors at 0, warnings at 8, state at 16, inputs at 18,
        // outputs at 19, analog input at 20, temperature at 22. Byte 17 is not used.
        const uint32_t errors[2] = {DLB_Get32(d), DLB_Get32(d + 4)};
        const uint32_t warnings[2] = {DLB_Get32(d + 8), DLB_Get32(d + 12)};
        const uint8_t state = d[16];
        DRV_PutWord(&P(dev, NVO_STATUS), state);
        std::memcpy(P(dev, NVO_ERRORS).val.blob.data, errors, 8);
        std::memcpy(P(dev, NVO_WARNINGS).val.blob.data, warnings, 8);
        DRV_PutWord(&P(dev, NVO_DIG_IN), d[18]);
        DRV_PutWord(&P(dev, NVO_DIG_OUT), d[19]);
        // Full scale of the 16-bit reading is 10000 mV, so 65535 gives 10000 and 13107 gives 2000.
        DRV_PutValue(&P(dev, NVO_ANALOG_IN), DLB_Get16(d + 20) * 10000.0 / 65535.0);
        // Heating counts as on for the states 192 to 255.
        DRV_PutWord(&P(dev, NVO_HEAT), state > 191 ? 1 : 0);
        // The cast to a signed type comes before scaling so that temperatures below zero survive:
        // 0xFF9C is -100 and gives -1.00.
        temperature = static_cast<int16_t>(DLB_Get16(d + 22)) * 0.01;
        DRV_PutWord(&P(dev, NVO_T_TOPERROR), static_cast<uint32_t>(DLB_HighestBit(errors)));
        if (uint8_t* s = Settings(dev)) {
            // The seen bits start at byte 11 of the image, which is not aligned for 32-bit access,
            // so they go through a local copy. They are written back after reporting, which is how
            // an error that persists is not reported with every status.
            uint32_t seen[2];
            std::memcpy(seen, s + kSetSeenErrors, 8);
            DLB_ReportNewBits(dev, errors, seen, NVO_ErrorLevel, NVO_ErrorText);
            std::memcpy(s + kSetSeenErrors, seen, 8);
        }
        if (stateOut) *stateOut = state;
    }
    // The records get the time and the result after a failure too, so a lost connection shows in
    // their status while the values stay.
    DLB_StampRecords(dev, {NVO_STATUS, NVO_WARNINGS, NVO_ERRORS, NVO_DIG_IN, NVO_DIG_OUT, NVO_HEAT, NVO_ANALOG_IN}, t, r);
    // Without its FIFO the temperature is still shown, from the status.
    if (dev->signals && dev->signalCount > 0 && dev->signals[0].disabled) {
        // Done only while signal 0 is disabled; otherwise NVO_TempFifoToQueue looks after this
        // record.
        DRV_PutReading(&P(dev, NVO_TEMPERATURE), temperature, t);
        DRV_PutStatus(&P(dev, NVO_TEMPERATURE), static_cast<uint32_t>(r));
    }
    if (r == 0) {
        // The inputs are inverted on both sides, so a line reading 0 counts as active: a bit going
        // from 1 to 0 is seen as a rise. The count 2 covers NVO_ACT_DIN1 and the record after it,
        // so the DIN2 action has to follow directly.
        const uint32_t mask = DEV_EvalTriggers(~oldInputs, ~P(dev, NVO_DIG_IN).val.u, &P(dev, NVO_ACT_DIN1), 2, nullptr);
        // The time is cut to whole milliseconds before it is handed to the actions.
        if (mask) DEV_RunTriggerActions(dev, mask, static_cast<double>(static_cast<int64_t>(t)));
    }
    return r;
}

int NVO_SetHeat(DeviceContext* dev, int on) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    // Off is sent as 2, not as 0.
    Request(dev)[0] = on ? 1 : 2;
    return DLB_Exchange(dev, kHeat, 1, 0, nullptr, nullptr);
}

namespace {

// Set temperature and tolerance: i16 x 100 both ways.
int ReadHundredths(DeviceContext* dev, uint16_t cmd, int record) {
    double t = 0;
    const int r = DLB_Exchange(dev, cmd, 0, 2, &t, nullptr);
    // Read as a signed value: 3025 gives 30.25. After a failure the record keeps its last value
    // and only its time and status change.
    if (r == 0) P(dev, record).val.d = static_cast<int16_t>(DLB_Get16(Reply(dev))) / 100.0;
    DLB_StampRecords(dev, {record}, t, r);
    return r;
}

int WriteHundredths(DeviceContext* dev, uint16_t cmd, int32_t v) {
    // The value has to fit 16 signed bits, that is -327.68 to 327.67 degrees; anything beyond
    // would wrap.
    DLB_Put16(Request(dev), static_cast<uint16_t>(static_cast<int16_t>(v)));
    return DLB_Exchange(dev, cmd, 2, 0, nullptr, nullptr);
}

}  // namespace

int NVO_ReadSetTemp(DeviceContext* dev) {
    return HasTables(dev) ? ReadHundredths(dev, kReadSetTemp, NVO_SET_TEMP) : ERROR_INVALID_HANDLE;
}
// Takes the value already scaled, so 30 degrees is passed as 3000.
int NVO_WriteSetTemp(DeviceContext* dev, int32_t hundredths) {
    return HasTables(dev) ? WriteHundredths(dev, kWriteSetTemp, hundredths) : ERROR_INVALID_HANDLE;
}
int NVO_ReadTolerance(DeviceContext* dev) {
    return HasTables(dev) ? ReadHundredths(dev, kReadTolerance, NVO_TOLERANCE) : ERROR_INVALID_HANDLE;
}
// Sends what the settings image holds, not the record, so NVO_Preset has to store the tolerance
// there first.
int NVO_WriteTolerance(DeviceContext* dev) {
    uint8_t* s = HasTables(dev) ? Settings(dev) : nullptr;
    if (!s) return ERROR_INVALID_HANDLE;
    int16_t v = 0;
    // The image keeps the number in host order; WriteHundredths puts it into the module's byte
    // order.
    std::memcpy(&v, s + kSetTolerance, 2);
    return WriteHundredths(dev, kWriteTolerance, v);
}

int NVO_ReadDisplay(DeviceContext* dev) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    double t = 0;
    const int r = DLB_Exchange(dev, kReadDisplay, 0, kDisplayBytes, &t, nullptr);
    if (r == 0) {
        const uint8_t* d = Reply(dev);
        // The module counts brightness from 1, the list from 0, so 4 becomes index 3. The test
        // keeps a reported 0 from wrapping round to a huge unsigned index.
        P(dev, NVO_BRIGHTNESS).val.u = d[0] ? d[0] - 1u : 0u;
        P(dev, NVO_BEEPER).val.u = d[1];
        P(dev, NVO_KEYLOCK).val.u = d[2];
        P(dev, NVO_LEAKAGE).val.u = d[3];
        P(dev, NVO_LOG_LEVEL).val.u = d[4];
    }
    DLB_StampRecords(dev, {NVO_BRIGHTNESS, NVO_BEEPER, NVO_KEYLOCK, NVO_LEAKAGE, NVO_LOG_LEVEL}, t, r);
    return r;
}

int NVO_WriteDisplay(DeviceContext* dev) {
    uint8_t* s = HasTables(dev) ? Settings(dev) : nullptr;
    if (!s) return ERROR_INVALID_HANDLE;
    // All five bytes go out together, so changing one also sends the other four as they stand in
    // the settings image. NVO_ReadDisplay updates only the records and not that image.
    std::memcpy(Request(dev), s + kSetDisplay, kDisplayBytes);
    return DLB_Exchange(dev, kWriteDisplay, kDisplayBytes, 0, nullptr, nullptr);
}

int NVO_ReadIoConfig(DeviceContext* dev) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    double t = 0;
    const int r = DLB_Exchange(dev, kReadIo, 0, kIoBytes, &t, nullptr);
    // The reply's bytes come in the order AIN, DIN1, DIN2, DOUT and are stored by counting up from
    // NVO_CFG_AIN, so these four records have to stay adjacent and in that order.
    if (r == 0)
        for (int i = 0; i < kIoBytes; ++i) P(dev, NVO_CFG_AIN + i).val.u = Reply(dev)[i];
    DLB_StampRecords(dev, {NVO_CFG_AIN, NVO_CFG_DIN1, NVO_CFG_DIN2, NVO_CFG_DOUT}, t, r);
    return r;
}

int NVO_WriteIoConfig(DeviceContext* dev) {
    uint8_t* s = HasTables(dev) ? Settings(dev) : nullptr;
    if (!s) return ERROR_INVALID_HANDLE;
    // As with the display, one changed setting takes the whole group along, here four bytes from
    // the image.
    std::memcpy(Request(dev), s + kSetIo, kIoBytes);
    return DLB_Exchange(dev, kWriteIo, kIoBytes, 0, nullptr, nullptr);
}

int NVO_WriteOutputs(DeviceContext* dev, uint8_t state) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    uint8_t* d = Request(dev);
    // Only the second of the four bytes carries the output state. The others are zeroed explicitly
    // so that nothing left in the buffer is sent.
    d[0] = 0;
    d[1] = state;
    d[2] = d[3] = 0;
    return DLB_Exchange(dev, kWriteOutputs, 4, 0, nullptr, nullptr);
}

int NVO_ReadFrequency(DeviceContext* dev) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    double t = 0;
    const int r = DLB_Exchange(dev, kReadRate, 0, 2, &t, nullptr);
    // The module answers in samples per second, while the record wants the list index: 20 is
    // stored as 4.
    if (r == 0) P(dev, NVO_FREQUENCY).val.u = RateIndex(DLB_Get16(Reply(dev)));
    DLB_StampRecords(dev, {NVO_FREQUENCY}, t, r);
    return r;
}

int NVO_WriteFrequency(DeviceContext* dev, uint32_t index) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    // The module is sent the rate itself. An index past the table sends 100, the highest listed
    // rate.
    DLB_Put16(Request(dev), index < kRateCount ? kRates[index] : 100);
    return DLB_Exchange(dev, kWriteRate, 2, 0, nullptr, nullptr);
}

int NVO_ReadDiagInfo(DeviceContext* dev) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    double t = 0;
    int r = DLB_Exchange(dev, kDiagInfo, 0, 28, &t, nullptr);
    ParamRecord& rec = P(dev, NVO_DIAG_INFO);
    // The target block is tested before the copy, and a missing or short one is turned into an
    // error, which then also appears in the record's status.
    if (r == 0 && (!rec.val.blob.data || rec.val.blob.len < 28)) r = ERROR_INVALID_FUNCTION;
    if (r == 0) {
        const uint8_t* d = Reply(dev);
        auto* out = static_cast<uint8_t*>(rec.val.blob.data);
        // The values are converted one by one from the module's byte order to the host's, since
        // the block is read by position: two of 4 bytes from 0, then ten of 2 bytes from 8,
        // together 28.
        for (int i = 0; i < 2; ++i) {
            const uint32_t v = DLB_Get32(d + 4 * i);
            std::memcpy(out + 4 * i, &v, 4);
        }
        for (int i = 0; i < 10; ++i) {
            const uint16_t v = DLB_Get16(d + 8 + 2 * i);
            std::memcpy(out + 8 + 2 * i, &v, 2);
        }
    }
    DLB_StampRecords(dev, {NVO_DIAG_INFO}, t, r);
    return r;
}

int NVO_ClearAllFifos(DeviceContext* dev) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    const int r = DLB_Exchange(dev, kClearTempFifo, 0, 0, nullptr, nullptr);
    // The time base restarts only if the module really emptied its FIFO; otherwise the samples
    // still waiting there belong to the old one.
    if (r == 0) DLB_ResetFifoStates(dev, &kTempLayout, CLK_NowMs());
    // Tried even if the temperature FIFO could not be cleared. Only the result of the latter is
    // returned.
    DLB_ClearFifo(dev, &kDiagLayout);
    return r;
}

int NVO_TempFifoToQueue(DeviceContext* dev) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    // Taken before the request goes out; DLB_DeliverChunk gets it as the request time of the
    // chunk.
    const double sent = CLK_NowMs();
    uint16_t got = 0;
    int r = CommandResult(DLB_Transact(&dev->link, kTempFifo, 0, &got, dev->link.timeout));
    if (r == 0) {
        // The reply's 6-byte header made into a module FIFO chunk of i16 in
        // hundredths, so that both FIFOs share one time base routine.
        uint8_t* d = DLB_ReplyData(&dev->link);
        const uint16_t count = got >= 6 ? DLB_Get16(d + 2) : 0;
        const uint16_t rate = got >= 6 ? DLB_Get16(d + 4) : 0;
        // The length has to agree exactly with the count: 10 samples need 6 + 20 = 26 bytes. A
        // reply shorter than its header, more samples than the limit, or a rate of 0, which gives
        // no spacing between samples, rejects the whole reply before anything is copied.
        if (got < 6 || count > NVO_TEMP_CHUNK_MAX || got != 6u + 2u * count || rate == 0) {
            r = ERROR_INVALID_FUNCTION;
        } else {
            FifoChunk chunk{};
            chunk.sequence = DLB_Get16(d);
            chunk.count = count;
            chunk.rate = rate;
            chunk.type = SMP_I16;
            // The samples stay raw hundredths in the chunk; the divisor tells the receiver to make
            // 2550 into 25.5.
            chunk.divisor = 100;
            // One buffer holds the header and the samples directly after it, at DLB_FIFO_HEADER,
            // the form a chunk from a module FIFO has. It lives only until the end of this block,
            // so the chunk must be delivered before that.
            std::vector<uint8_t> buf(DLB_FIFO_HEADER + 2u * count);
            const FifoChunk* made = new (buf.data()) FifoChunk(chunk);
            std::memcpy(buf.data() + DLB_FIFO_HEADER, d + 6, 2u * count);
            // The samples arrive with the high byte first, so they are swapped on little-endian
            // hosts only.
            UTL_SwapSampleBytes(count, SMP_I16, std::endian::native == std::endian::little,
                                buf.data() + DLB_FIFO_HEADER);
            r = DLB_DeliverChunk(dev, &kTempLayout, made, sent, 0, 0, NVO_TEMPERATURE);
        }
    }
    FifoState st{};
    ParamRecord& rec = P(dev, NVO_TEMPERATURE);
    DRV_PutStatus(&rec, static_cast<uint32_t>(r));
    // The record's time becomes the one the time base expects for the next sample, not the time of
    // this request. Without a stored state it is left alone.
    if (DLB_LoadFifoState(dev, &kTempLayout, 0, &st)) DRV_PutTime(&rec, st.nextTime);
    return r;
}

int NVO_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    // Identification overwrites the model record, so the configured value is kept for the
    // comparison and put back on both error paths.
    const uint32_t configured = P(dev, NVO_MODEL).val.u;
    if (NVO_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) {
        P(dev, NVO_MODEL).val.u = configured;
        return ERROR_FILE_INVALID;
    }
    // A different model is refused with an error of its own instead of being adopted, because the
    // limits and settings were chosen for the configured one.
    if (P(dev, NVO_MODEL).val.u != configured) {
        P(dev, NVO_MODEL).val.u = configured;
        return ERROR_INVALID_PARAMETER;
    }
    // Forgets the errors reported earlier, and does so before the first status is read, so errors
    // still present are reported again in the new session.
    if (uint8_t* s = Settings(dev)) std::memset(s + kSetSeenErrors, 0, 8);
    if (NVO_ReadStatus(dev, nullptr)) return ERROR_ACCESS_DENIED;
    DLB_FillBoardsBlock(dev, NVO_BOARDS_INFO);
    // The lists of an earlier initialisation are released before their pointers are replaced.
    FreeLists(dev);
    AreaOf(dev)->log = DLB_NewLogList();
    AreaOf(dev)->compLog = DLB_NewCompLogList();
    DEV_SetProgress(25, DRV_Text(L"Setting parameters"), progress);
    DEV_SetProgress(80, DRV_Text(L"Reading all parameters"), progress);
    const double now = CLK_NowMs();
    // Both FIFOs start from the same moment, so the temperature and the diagnostic signals share
    // one time origin. The clearing that follows may fail without stopping the initialisation.
    DLB_ResetFifoStates(dev, &kTempLayout, now);
    DLB_ResetFifoStates(dev, &kDiagLayout, now);
    NVO_Action(dev, NVO_ACT_CLEAR);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int NVO_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    if (dev) FreeLists(dev);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

// Several records share one command, so reading one refreshes its whole group; any display record,
// for instance, fetches all five. 0x7FFF asks for the status as well. Records without a case give
// 1.
int NVO_Read(DeviceContext* dev, int index) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    switch (index & 0xFFFF) {
        case NVO_HEAT:
        case NVO_DIG_OUT:
        case NVO_STATUS:
        case NVO_TEMPERATURE:
        case 0x7FFF: return NVO_ReadStatus(dev, nullptr);
        case NVO_SET_TEMP: return NVO_ReadSetTemp(dev);
        case NVO_TOLERANCE: return NVO_ReadTolerance(dev);
        case NVO_FREQUENCY: return NVO_ReadFrequency(dev);
        case NVO_BEEPER:
        case NVO_KEYLOCK:
        case NVO_BRIGHTNESS:
        case NVO_LEAKAGE:
        case NVO_LOG_LEVEL: return NVO_ReadDisplay(dev);
        case NVO_CFG_AIN:
        case NVO_CFG_DIN1:
        case NVO_CFG_DIN2:
        case NVO_CFG_DOUT: return NVO_ReadIoConfig(dev);
        case NVO_USER_SPEC: return DLB_ReadUserSpec(dev, NVO_USER_SPEC, nullptr, 0);
        case NVO_ADV_SPEC: return DLB_ReadAdvSpec(dev, NVO_ADV_SPEC, nullptr, 0);
        case NVO_DIAG_INFO: return NVO_ReadDiagInfo(dev);
        case NVO_ETHERNET_INFO: return DLB_ReadEthernetInfo(dev, NVO_ETHERNET_INFO, nullptr);
        default: return 1;
    }
}

// Changes only the settings image and sends nothing. NVO_Write uses it to prepare a group before
// sending it; a record that has no place in the image gives 1.
int NVO_Preset(DeviceContext* dev, int index, const ParamValue* value) {
    if (!HasTables(dev) || !value) return ERROR_INVALID_HANDLE;
    const int i = index & 0xFFFF;
    uint8_t* s = Settings(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    const uint8_t low = static_cast<uint8_t>(value->u);
    if (i == NVO_TOLERANCE) {
        const int16_t v = static_cast<int16_t>(Hundredths(value->d));
        std::memcpy(s + kSetTolerance, &v, 2);
    } else if (i == NVO_BRIGHTNESS) {
        // The list index 0 to 7 becomes the module's 1 to 8, the reverse of NVO_ReadDisplay.
        s[kSetDisplay] = static_cast<uint8_t>(low + 1);
    } else if (i >= NVO_BEEPER && i <= NVO_LOG_LEVEL) {
        // The records and the bytes of the image are ordered differently. The leakage record is
        // the fourth, takes offset 3 and lands in byte 5. The entry for brightness is only a
        // placeholder, since that record was handled above.
        const int at[] = {1, 2, 0, 3, 4};  // beeper, key lock, (brightness), leakage, log level
        s[kSetDisplay + at[i - NVO_BEEPER]] = low;
    } else if (i >= NVO_CFG_AIN && i <= NVO_CFG_DOUT) {
        s[kSetIo + (i - NVO_CFG_AIN)] = low;
    } else {
        return 1;
    }
    return 0;
}

int NVO_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!HasTables(dev) || !value) return ERROR_INVALID_HANDLE;
    const int i = index & 0xFFFF;
    switch (i) {
        case NVO_HEAT: {
            // The module may be busy switching; it says so with a status
            // the library does not know, and is asked again at once.
            const double start = DRV_NowMs();
            // Repeats the command for as long as the answer is ERROR_INVALID_FUNCTION, for up to
            // one second. Success or any other error ends the loop at once, and after the second
            // the last result is returned.
            for (;;) {
                const int r = NVO_SetHeat(dev, (value->u & 0xFF) != 0);
                if (r != ERROR_INVALID_FUNCTION || DRV_NowMs() - start >= DRV_Ms(1000)) return r;
            }
        }
        case NVO_SET_TEMP: return NVO_WriteSetTemp(dev, Hundredths(value->d));
        case NVO_TOLERANCE:
            // Has to precede the write, because NVO_WriteTolerance takes its value from the image.
            NVO_Preset(dev, i, value);
            return NVO_WriteTolerance(dev);
        case NVO_FREQUENCY: return NVO_WriteFrequency(dev, value->u);
        case NVO_DIG_OUT: return NVO_WriteOutputs(dev, static_cast<uint8_t>(value->u));
        default: break;
    }
    // Preset first, then send the whole group; if the preset is refused, nothing goes out.
    if (i >= NVO_BEEPER && i <= NVO_LOG_LEVEL) {
        const int r = NVO_Preset(dev, i, value);
        return r ? r : NVO_WriteDisplay(dev);
    }
    if (i >= NVO_CFG_AIN && i <= NVO_CFG_DOUT) {
        const int r = NVO_Preset(dev, i, value);
        return r ? r : NVO_WriteIoConfig(dev);
    }
    return 1;
}

int NVO_Action(DeviceContext* dev, int index) {
    if (!dev) return ERROR_INVALID_HANDLE;
    switch (index & 0xFFFF) {
        case NVO_ACT_STOPSOUND: return DLB_StopErrorSound(dev);
        // Empties the temperature FIFO and the diagnostic ones; NVO_Init comes through here as
        // well.
        case NVO_ACT_CLEAR: return NVO_ClearAllFifos(dev);
        default: return 1;
    }
}

int NVO_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** queue) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    const uint32_t s = signal & 0xFFFF;
    const bool diag = s >= 1 && s <= NVO_DIAG_CHANNELS;
    // Signal 0 is the temperature and 1 to 7 are the diagnostic channels, whose records have to
    // follow NVO_TEMPERATURE directly. Numbers above 7 are answered with the temperature.
    const int record = diag ? NVO_TEMPERATURE + static_cast<int>(s) : NVO_TEMPERATURE;
    int r = 0;
    // Only mode 1 talks to the module; other modes return what the record holds. Diagnostic
    // channels count from 0, so signal 3 reads channel 2, "Current Front".
    if (mode == 1)
        r = diag ? DLB_ReadFifoChannel(dev, &kDiagLayout, static_cast<int>(s) - 1, static_cast<int>(s), record)
                 : NVO_TempFifoToQueue(dev);
    const ParamRecord& p = P(dev, record);
    if (value) *value = p.val.d;
    if (time) *time = p.time;
    if (queue) *queue = p.queue;
    return r;
}

int NVO_ReadLogPart(DeviceContext* dev, int clear) {
    // The list exists only between NVO_Init and NVO_Deinit; outside that time the call is refused
    // without an exchange.
    if (!HasTables(dev) || !AreaOf(dev)->log) return ERROR_INVALID_HANDLE;
    const int r = DLB_ReadLog(dev, AreaOf(dev)->log, 8, clear);
    DRV_PutStatus(&P(dev, NVO_T_LOG), static_cast<uint32_t>(r));
    return r;
}

int NVO_ReadCompLogPart(DeviceContext* dev, int clear) {
    if (!HasTables(dev) || !AreaOf(dev)->compLog) return ERROR_INVALID_HANDLE;
    const int r = DLB_ReadCompLog(dev, AreaOf(dev)->compLog, 2, clear);
    DRV_PutStatus(&P(dev, NVO_T_CMP), static_cast<uint32_t>(r));
    return r;
}

// The driver keeps ownership of the list: NVO_Deinit and the next NVO_Init free it, so the pointer
// must not be held across them. Before the first initialisation it is null.
ItemList* NVO_LogList(DeviceContext* dev) { return dev ? AreaOf(dev)->log : nullptr; }
ItemList* NVO_CompLogList(DeviceContext* dev) { return dev ? AreaOf(dev)->compLog : nullptr; }
