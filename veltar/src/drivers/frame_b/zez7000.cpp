// The ZEZ7000 fraction collector: registry row, tables, identification with
// the module's own rack definitions, initiation into the mode the user asked
// for (and back at deinitiation), and the commands behind the records: the
// one-value settings, the status with its errors, input triggers and the
// remote guard, the info blocks and the read and write dispatch.
#include "drivers/frame_b/zez7000.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/triggers.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/frame_a/module_reports.h"
#include "drivers/frame_a/module_search.h"
#include "drivers/frame_b/dlb_driver.h"
#include "drivers/frame_b/dlb_fifo.h"
#include "drivers/frame_b/dlb_frame.h"
#include "drivers/frame_b/dlb_module.h"
#include "drivers/frame_b/zez7000_internal.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"

namespace {

// Runs the fraction collector over one request and reply link: NVF_Create lays out the records and
// the operation table, and the read and write dispatch then turns a record index into a command.
// Replies are decoded from the link's receive buffer, which the next exchange reuses, so values
// are copied out first. Driver state is kept in the block of the t_setall record, the log lists in
// a separate area. Initiation identifies the module, reads its status and mode and then takes the
// mode over; deinitiation stops the collector and gives the saved mode back.
constexpr DeviceInfo kInfo = {.id = L"ZEZ7000", .version = L"3.3", .title = L"Fraction collector",
                              .description = L"Fraction collector ZEZ7000 Series with model NVF7096.",
                              .maker = L"Tavo", .typeMask = DEVT_FRACTION};

const wchar_t kDefaultHost[] = L"192.168.1.172";
constexpr DRV_Link kLink = DLB_ModuleLink(kDefaultHost);

// List texts are zero-separated and end with an empty entry, made here by the literal's own final
// zero. The position of an entry is the record's value, so entries cannot be reordered freely.
const wchar_t kModelTexts[] = L"ZEZ7000\0";
const wchar_t kModeTexts[] = L"Control\0Monitor\0";
// Split into single literals because \02 within one string would be read as one octal escape and
// swallow the next digit.
const wchar_t kValveTexts[] = L"1\0" L"2\0" L"3\0" L"4\0";
const wchar_t kOffOn[] = L"Off\0On\0";
const wchar_t kKeylockTexts[] = L"Locked\0Allow Run/Next/CW\0Unlocked\0";
const wchar_t kAinTexts[] = L"Signal\0";
const wchar_t kDinTexts[] =
    L"Off\0C/W\0Next\0Start/stop (level)\0Start/stop (pulse)\0Start/restart (pulse)\0";
const wchar_t kDoutTexts[] = L"Off (open)\0Remote (On/Off)\0Leak\0Error\0Frac\0Col\0Start\0DIn1\0DIn2\0";
const wchar_t kSpeedTexts[] = L"Fast\0Medium\0Slow\0";
const wchar_t kInitFcTexts[] = L"Don't change\0Start\0Stop\0";
const wchar_t kDeviceModeTexts[] = L"ALL\0MANUAL\0EXTERN\0SIG-LEVEL\0SIG-SLOPE\0REMOTE\0";
const wchar_t kOwnTableDescriptor[] = L"C2|x [mm];4;10;%.1f|y [mm];4;10;%.1f" L"\0";
// In each entry the second number is the byte offset in the block and the third divides the stored
// value for display. The offsets must match the word order in NVF_ReadCalibPosInfo; CoefMmX at 36
// is word 9, which NVF_ReadDiagInfo picks up as well.
const wchar_t kCalibPosDescriptor[] =
    L"|MinPosX[stp;6;0;1;|MinPosY[stp;6;4;1;|MaxPosX[stp;6;8;1;|MaxPosY[stp;6;12;1;|RefPosMmX[mm;10;16;1;|"
    L"RefPosMmY[mm;10;20;1;|HomePosX[mm;10;24;1;|HomePosY[mm;10;28;1;|RackGapX[mm;10;32;1;|CoefMmX;10;36;1;|"
    L"CoefMmY;10;40;1;" L"\0";
const wchar_t kCalibMovDescriptor[] =
    L"|MinSpeedX[mm/s;10;0;1;|MinSpeedY[mm/s;10;4;1;|MaxSpeedX[mm/s;10;8;1;|MaxSpeedY[mm/s;10;12;1;|"
    L"AccelX[mm/s^2;10;16;1;|AccelY[mm/s^2;10;20;1;|DecelX[mm/s^2;10;24;1;|DecelY[mm/s^2;10;28;1;" L"\0";
// The offsets have to agree with those that NVF_ReadDiagInfo converts. The travel entries at 28
// and 36 are 8-byte counts in millimetres, shown in metres through 1000, and RunTime turns seconds
// into hours through 3600.
const wchar_t kDiagDescriptor[] =
    L"|PSVoltage[V;1;0;1000;|Temperature[\u00B0C;0;2;1;|Res1;x050000;3;1;|LeakSenLowSVolt[V;1;8;1000;|"
    L"LeakSenHighSVolt[V;1;10;1000;|LeakSenLowRVolt[V;1;12;1000;|LeakSenHighRVolt[V;1;14;1000;|"
    L"Res2;x040000;16;1;|ValvesVolt[V;1;20;1000;|ValvesCurrent[mA;1;22;1;|OptoSwitch;0;24;1;X-closed,Y-closed;2|"
    L"Res3;x030000;25;1;|StatMotorX[m;3;28;1000;|StatMotorY[m;3;36;1000;|StatCW;2;44;1;|RunTime[h;2;48;3600;|"
    L"Res4;x040000;52;1;" L"\0";
const wchar_t* const kActionNames[NVF_ACTION_COUNT] = {
    L"Stop error sound", L"Start",      L"Stop",    L"Next tube",     L"Collect", L"Waste",
    L"C/W",              L"C/W N",      L"Pause",   L"Continue",      L"Axes align", L"Go back",
    L"Go home",          L"Make a sample", L"Go home and check", L"Test"};

// Room for 15 characters and the closing zero, the size of the name buffer in NVF_DecodeStatus.
constexpr uint32_t kPositionBytes = 16 * sizeof(wchar_t);
// The wide list texts of "Rack A"/"Rack B" live after the block's 1480
// bytes, in the same allocation: the framework copies the block in place,
// so the lists' pointer stays good.
constexpr size_t kRackListChars = NVF_RACK_TEXT_CHARS + 2;

// A record definition that carries its own index, so kRows may be in any order and leave gaps. The
// group is set in a second pass, after the records are built.
struct Row {
    int index;
    DRV_ParamRow row;
    uint32_t group;
};

// NVF_Create copies each row to the slot given by its index; a slot with no row keeps an empty
// definition. For blocks textBytes must agree with the code that fills them: 44 for the 11
// calibration words, 56 for the diagnostics reply. The two rack lists have no texts here, as
// RefreshRackList points them to text built from the rack table.
const Row kRows[] = {
    {NVF_MODEL, {.name = L"Model", .flags = 0x3, .type = DVT_UINT, .guit = DPK_LIST, .texts = kModelTexts}, 0},
    {NVF_I_DRACKS, {.name = L"i_dracks", .flags = 0x4003, .type = DVT_BLOB, .textBytes = NVF_RACKTABLE_BYTES}, 0},
    {NVF_RACK_A, {.name = L"Rack A", .flags = 0x883, .type = DVT_UINT, .guit = DPK_LIST, .value = 1}, 1},
    {NVF_RACK_B, {.name = L"Rack B", .flags = 0x83, .type = DVT_UINT, .guit = DPK_LIST, .value = 1}, 1},
    {NVF_TUBE, {.name = L"Tube position", .flags = 0xB, .type = DVT_UINT}, 0},
    {NVF_VALVE, {.name = L"Collection valve", .flags = 0x5, .type = DVT_BOOL, .guit = DPK_READOUT, .style = 1}, 0},
    {NVF_OWN_RACK, {.name = L"Enable own rack", .flags = 0x3, .type = DVT_BOOL, .guit = DPK_CHECK}, 0},
    {NVF_MODE, {.name = L"Mode", .flags = 0x3, .type = DVT_UINT, .guit = DPK_LIST, .texts = kModeTexts}, 0},
    {NVF_VALVES,
     {.name = L"Valves", .flags = 0x308B, .type = DVT_UINT, .guit = DPK_BITS, .texts = kValveTexts, .min = 0,
      .max = 15},
     0},
    {NVF_FLOW,
     {.name = L"Flow", .quantity = L"flow", .unit = L"ml/min", .flags = 0x10388B, .type = DVT_DOUBLE, .value = 100,
      .min = 0.1, .max = 9999.9},
     0},
    {NVF_FIRST_TUBE, {.name = L"First tube", .flags = 0x3883, .type = DVT_UINT, .value = 1, .min = 1, .max = 100}, 0},
    {NVF_BEGIN_DELAY,
     {.name = L"Begin delay", .quantity = L"time", .unit = L"s", .flags = 0x123883, .type = DVT_DOUBLE, .min = 0,
      .max = 9999.9},
     0},
    {NVF_END_DELAY,
     {.name = L"End delay", .quantity = L"time", .unit = L"s", .flags = 0x123883, .type = DVT_DOUBLE, .min = 0,
      .max = 9999.9},
     0},
    {NVF_TUBE_VOLUME,
     {.name = L"Tube volume", .quantity = L"volume", .unit = L"%", .flags = 0x3883, .type = DVT_UINT, .value = 100,
      .min = 0, .max = 105},
     0},
    {17,
     {.name = L"Start level", .quantity = L"voltage", .unit = L"mV", .flags = 0x23883, .type = DVT_UINT, .value = 50,
      .min = 0, .max = 9999},
     0},
    {18,
     {.name = L"Stop level", .quantity = L"voltage", .unit = L"mV", .flags = 0x23883, .type = DVT_UINT, .value = 50,
      .min = 0, .max = 9999},
     0},
    {19,
     {.name = L"Start slope", .quantity = L"slope", .unit = L"mV/s", .flags = 0x23883, .type = DVT_UINT, .value = 50,
      .min = 0, .max = 9999},
     0},
    {20,
     {.name = L"Stop slope", .quantity = L"slope", .unit = L"mV/s", .flags = 0x23883, .type = DVT_UINT, .value = 50,
      .min = 0, .max = 9999},
     0},
    {NVF_DEAD_VOLUME,
     {.name = L"Dead volume", .quantity = L"volume", .unit = L"ml", .flags = 0x123883, .type = DVT_DOUBLE, .min = 0,
      .max = 99.9},
     0},
    {NVF_WASTE_MOVE,
     {.name = L"Waste during move", .flags = 0x883, .type = DVT_UINT, .guit = DPK_LIST, .texts = kOffOn, .value = 1},
     0},
    {25,
     {.name = L"Action", .flags = 0x3, .type = DVT_UINT, .guit = DPK_TRIGGER, .value = 0x10011, .suffix = L" DIN1"}, 0},
    {26,
     {.name = L"Action", .flags = 0x3, .type = DVT_UINT, .guit = DPK_TRIGGER, .value = 0x20001, .suffix = L" DIN2"}, 0},
    {27,
     {.name = L"Action", .flags = 0x3, .type = DVT_UINT, .guit = DPK_TRIGGER, .value = 0x30021, .suffix = L" DINJ"}, 0},
    {NVF_BEEP,
     {.name = L"Beep mode", .flags = 0x883, .type = DVT_UINT, .guit = DPK_BITS, .texts = DLB_BeepTexts, .value = 15}, 0},
    {NVF_KEYLOCK,
     {.name = L"Remote keylock", .flags = 0x883, .type = DVT_UINT, .guit = DPK_LIST, .texts = kKeylockTexts,
      .value = 1},
     0},
    {NVF_BRIGHTNESS,
     {.name = L"Display brightness", .flags = 0x883, .type = DVT_UINT, .guit = DPK_LIST, .texts = DLB_BrightnessTexts,
      .value = 3},
     0},
    {NVF_LEAKAGE,
     {.name = L"Leakage use", .flags = 0x883, .type = DVT_UINT, .guit = DPK_LIST, .texts = DLB_LeakageTexts, .value = 1},
     0},
    {NVF_CFG_AIN,
     {.name = L"Config", .flags = 0x4000883, .type = DVT_UINT, .guit = DPK_LIST, .texts = kAinTexts,
      .suffix = L" AIN"},
     0},
    {NVF_CFG_DIN1,
     {.name = L"Config", .flags = 0x883, .type = DVT_UINT, .guit = DPK_LIST, .texts = kDinTexts, .suffix = L" DIN1"},
     0},
    {NVF_CFG_DIN2,
     {.name = L"Config", .flags = 0x883, .type = DVT_UINT, .guit = DPK_LIST, .texts = kDinTexts, .suffix = L" DIN2"},
     0},
    {NVF_CFG_DOUT,
     {.name = L"Config", .flags = 0x883, .type = DVT_UINT, .guit = DPK_LIST, .texts = kDoutTexts, .value = 1,
      .suffix = L" DOUT"},
     0},
    {NVF_AUTO_NEXT, {.name = L"Auto next", .flags = 0x883, .type = DVT_UINT, .guit = DPK_LIST, .texts = kOffOn}, 0},
    {NVF_DIG_OUT,
     {.name = L"Dig. outputs", .flags = 0x400308B, .type = DVT_UINT, .guit = DPK_SWITCH, .texts = DLB_DigOutTexts,
      .min = 0, .max = 1},
     0},
    {NVF_PLOTTER_SPEED,
     {.name = L"Plotter speed", .flags = 0x883, .type = DVT_UINT, .guit = DPK_LIST, .texts = kSpeedTexts, .value = 1},
     0},
    {NVF_STATUS, {.name = L"Status", .flags = 0x805, .type = DVT_UINT, .guit = DPK_READOUT, .style = 1}, 0},
    {NVF_ERRORS, {.name = L"Errors", .flags = 0x4005, .type = DVT_BLOB, .guit = DPK_READOUT, .textBytes = 8}, 0},
    {NVF_WARNINGS, {.name = L"Warnings", .flags = 0x4005, .type = DVT_BLOB, .guit = DPK_READOUT, .textBytes = 8}, 0},
    {NVF_DIG_IN, {.name = L"Dig. inputs", .flags = 0x5, .type = DVT_UINT}, 0},
    {NVF_ANALOG_IN,
     {.name = L"Analog input", .quantity = L"voltage", .unit = L"V", .flags = 0x200005, .type = DVT_DOUBLE}, 0},
    {NVF_POSITION,
     {.name = L"Position", .flags = 0x5, .type = DVT_TEXT, .guit = DPK_READOUT, .style = 1,
      .textBytes = kPositionBytes},
     0},
    {NVF_XPOS, {.name = L"X-pos", .quantity = L"length", .unit = L"mm", .flags = 0x100005, .type = DVT_DOUBLE}, 2},
    {NVF_YPOS, {.name = L"Y-pos", .quantity = L"length", .unit = L"mm", .flags = 0x100005, .type = DVT_DOUBLE}, 2},
    {48, {.name = L"Analog Input", .quantity = L"voltage", .unit = L"mV", .flags = 0x300510, .type = DVT_DOUBLE}, 0},
    {49, {.name = L"Collect-waste", .quantity = L"collection", .flags = 0x300510, .type = DVT_DOUBLE}, 0},
    {50, {.name = L"Tube position", .quantity = L"position", .flags = 0x300510, .type = DVT_DOUBLE}, 0},
    {51,
     {.name = L"Collected volume", .quantity = L"volume", .unit = L"ml", .flags = 0x300510, .type = DVT_DOUBLE}, 0},
    {52, {.name = L"C/W voltage", .quantity = L"voltage", .unit = L"mV", .flags = 0x300510, .type = DVT_DOUBLE}, 0},
    {NVF_INIT_FC,
     {.name = L"Initial FC state", .flags = 0x3, .type = DVT_UINT, .guit = DPK_LIST, .texts = kInitFcTexts}, 0},
    {NVF_HOME_PAUSE, {.name = L"Home during pause", .flags = 0x3, .type = DVT_BOOL, .guit = DPK_SWITCH, .value = 1},
     0},
    {NVF_TUBES_A, {.name = L"Tubes", .type = DVT_UINT, .value = 48, .suffix = L" A"}, 0},
    {NVF_TUBES_B, {.name = L"Tubes", .type = DVT_UINT, .value = 48, .suffix = L" B"}, 0},
    {NVF_MAX_TUBES, {.name = L"Max. tubes", .flags = 0x43, .type = DVT_UINT, .value = 96}, 0},
    {NVF_MAX_VOLUME,
     {.name = L"Max. volume", .quantity = L"volume", .unit = L"ml", .flags = 0x3, .type = DVT_DOUBLE, .value = 9.0},
     0},
    {NVF_OWN_TABLE,
     {.name = L"Rack table", .flags = 0x4003, .type = DVT_BLOB, .guit = DPK_INFO, .texts = kOwnTableDescriptor,
      .textBytes = NVF_OWN_TABLE_BYTES},
     0},
    {NVF_USER_SPEC, {.name = L"User specification", .flags = 0x801, .type = DVT_TEXT,
        .textBytes = DLB_SPEC_TEXT_BYTES}, 0},
    {NVF_ADV_SPEC, {.name = L"Adv. specification", .flags = 0x801, .type = DVT_TEXT,
        .textBytes = DLB_SPEC_TEXT_BYTES}, 0},
    {NVF_DEVICE_TIME,
     {.name = L"Device time", .quantity = L"time", .unit = L"h", .flags = 0x320005, .type = DVT_DOUBLE}, 0},
    {NVF_DEVICE_MODE,
     {.name = L"Device mode", .flags = 0x5, .type = DVT_UINT, .guit = DPK_READOUT, .texts = kDeviceModeTexts}, 0},
    {NVF_PLOTTER_STATE, {.name = L"Plotter state", .flags = 0x5, .type = DVT_UINT}, 0},
    {NVF_CALIB_POS,
     {.name = L"Calib. pos. info", .flags = 0x4805, .type = DVT_BLOB, .guit = DPK_INFOLIST,
      .texts = kCalibPosDescriptor, .textBytes = 44},
     0},
    {NVF_CALIB_MOV,
     {.name = L"Calib. mov. info", .flags = 0x4805, .type = DVT_BLOB, .guit = DPK_INFOLIST,
      .texts = kCalibMovDescriptor, .textBytes = 32},
     0},
    {NVF_DIAG_INFO,
     {.name = L"Diag. info", .flags = 0x4805, .type = DVT_BLOB, .guit = DPK_INFOLIST, .texts = kDiagDescriptor,
      .textBytes = 56},
     0},
    {NVF_BOARDS_INFO,
     {.name = L"Boards info", .flags = 0x4005, .type = DVT_BLOB, .guit = DPK_INFOLIST, .texts = DLB_BoardsDescriptor,
      .textBytes = DLB_BOARDS_BLOCK},
     0},
    {NVF_ETHERNET_INFO,
     {.name = L"Ethernet info", .flags = 0x4805, .type = DVT_BLOB, .guit = DPK_INFOLIST,
      .texts = DLB_EthernetDescriptor, .textBytes = DLB_ETHERNET_SIZE},
     0},
    {NVF_T_LOG, {.name = L"t_log", .type = DVT_HEX}, 0},
    {NVF_T_CMP, {.name = L"t_cmp", .type = DVT_HEX}, 0},
    {NVF_T_SETALL, {.name = L"t_setall", .flags = 0x4000, .type = DVT_BLOB, .textBytes = sizeof(NvfState)}, 0},
};

// Command numbers on the line. Where a setting is written with "+ 1", the write is the number
// after the read: flow is read with 320 and written with 321. The constant must therefore be the
// read command.
enum Cmd : uint16_t {
    kIdent = 0,
    kStatus = 256,
    kReadXY = 262,
    kValves = 270,
    kModeRead = 288,
    kModeWrite = 289,
    kDigOut = 305,
    kFlow = 320,
    kFirstTube = 322,
    kBeginDelay = 324,
    kEndDelay = 326,
    kTubeVolume = 328,
    kLevel0 = 330,
    kDeadVolume = 342,
    kBrightness = 344,
    kBeep = 346,
    kKeylock = 356,
    kCfgDin1 = 358,
    kCfgDin2 = 360,
    kCfgDout = 362,
    kAutoNext = 364,
    kLeakage = 366,
    kSpeed = 368,
    kWasteMove = 370,
    kRefPos = 513,
    kMinSpeed = 592,
    kMinPos = 600,
    kMaxPos = 602,
    kHomePos = 604,
    kRackGap = 606,
    kCoef = 608,
    kDiag = 736,
    kRackCount = 769,
    kRackDef = 770,
    kRacksRead = 774,
    kRacksWrite = 775,
};

// Both lists are made in NVF_Init and released in NVF_Deinit. NVF_Init also calls this before
// making new ones, or a second initiation would lose the old pair.
void FreeLists(DeviceContext* dev) {
    nvf::Area* a = nvf::AreaOf(dev);
    DLB_FreeList(&a->log);
    DLB_FreeList(&a->compLog);
}

// The default own rack: 24 positions, 4 columns by 6 rows, little-endian.
void DefaultOwnRack(uint8_t* block) {
    // Clearing the block first leaves the rows after the 24 positions at zero, and an all-zero row
    // is what ends the count of filled rows.
    std::memset(block, 0, NVF_OWN_TABLE_BYTES);
    for (int i = 0; i < 24; ++i) {
        // Tenths of a millimetre, x then y, 8 bytes a position. The index runs along y first:
        // index 7 is in the second column and second row, at x 500 and y 420, that is 50.0 and
        // 42.0 mm.
        StoreLE32(block + 8 * i, static_cast<uint32_t>(200 + 300 * (i / 6)));
        StoreLE32(block + 8 * i + 4, static_cast<uint32_t>(170 + 250 * (i % 6)));
    }
}

// Swaps the rack table's block for one with room for the list texts behind it. The new block is
// allocated before the old one is freed, so on failure the record still has its old block. The
// length covers the table alone, which keeps the text tail out of what the record counts as its
// value.
int ReplaceRackBlock(DeviceContext* dev) {
    ParamRecord& rec = nvf::P(dev, NVF_I_DRACKS);
    void* block = std::calloc(1, NVF_RACKTABLE_BYTES + kRackListChars * sizeof(wchar_t));
    if (!block) return ERROR_OUTOFMEMORY;
    std::free(rec.val.blob.data);
    rec.val.blob.data = block;
    rec.val.blob.len = NVF_RACKTABLE_BYTES;
    return 0;
}

}  // namespace

// ---- Shared with the other files of the driver ----------------------------------------------------

namespace nvf {

bool HasTables(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= NVF_PARAM_COUNT; }

// The tail is there because NVF_Create ran ReplaceRackBlock; the length in the record does not
// cover it and cannot prove it.
wchar_t* RackList(DeviceContext* dev) {
    uint8_t* t = NVF_RackTable(dev);
    return t ? reinterpret_cast<wchar_t*>(t + NVF_RACKTABLE_BYTES) : nullptr;
}

// Rebuilds the list texts from the rack table and hands the same text to both rack records, with
// the number the decoder returns as their maximum. It has to be called after a change to the
// table, or the lists would go on offering the earlier types.
void RefreshRackList(DeviceContext* dev) {
    uint8_t* t = NVF_RackTable(dev);
    wchar_t* list = RackList(dev);
    if (!t || !list) return;
    const int n = NVF_DecodeRackList(t, list, kRackListChars);
    for (int i : {NVF_RACK_A, NVF_RACK_B}) {
        P(dev, i).guid = list;
        P(dev, i).max.u = static_cast<uint32_t>(n);
    }
}

// Copies at most the capacity minus 1 characters and fills the rest with zeros, so the text is
// closed even when cut and nothing of a longer earlier one remains: of 16 characters, 15 can be
// text. A record with no block is left alone.
void SetText(DeviceContext* dev, int index, const wchar_t* text) {
    ParamRecord& rec = P(dev, index);
    if (!rec.val.blob.data || rec.val.blob.len < sizeof(wchar_t)) return;
    const size_t cap = rec.val.blob.len / sizeof(wchar_t);
    auto* out = static_cast<wchar_t*>(rec.val.blob.data);
    size_t i = 0;
    for (; i + 1 < cap && text[i]; ++i) out[i] = text[i];
    for (; i < cap; ++i) out[i] = 0;
}

bool OwnRack(DeviceContext* dev) { return P(dev, NVF_OWN_RACK).val.u != 0; }
bool Monitor(DeviceContext* dev) { return P(dev, NVF_MODE).val.u == NVF_MODE_MONITOR; }

}  // namespace nvf

using nvf::HasTables;
using nvf::P;

// The state is the record's block itself, not a copy, so changes through this pointer last from
// call to call. Null means the tables are absent or the block is too small, and callers have to
// test for it.
NvfState* NVF_State(DeviceContext* dev) {
    if (!HasTables(dev)) return nullptr;
    ParamRecord& r = P(dev, NVF_T_SETALL);
    return r.val.blob.data && r.val.blob.len >= sizeof(NvfState) ? static_cast<NvfState*>(r.val.blob.data) : nullptr;
}

uint8_t* NVF_RackTable(DeviceContext* dev) {
    if (!HasTables(dev)) return nullptr;
    ParamRecord& r = P(dev, NVF_I_DRACKS);
    return r.val.blob.data && r.val.blob.len >= NVF_RACKTABLE_BYTES ? static_cast<uint8_t*>(r.val.blob.data)
                                                                    : nullptr;
}

ItemList* NVF_LogList(DeviceContext* dev) { return dev ? nvf::AreaOf(dev)->log : nullptr; }
ItemList* NVF_CompLogList(DeviceContext* dev) { return dev ? nvf::AreaOf(dev)->compLog : nullptr; }

// ---- Driver core ------------------------------------------------------------------------------------

int NVF_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

// The order of the steps matters: the records come before the enlarged rack block, then the
// default table goes into it, the list texts are made from that table, and the limits are taken
// from the records. ERROR_OUTOFMEMORY ends it as soon as an allocation fails, before the operation
// table is set.
int NVF_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    dev->frameFlags = 1;
    DRV_SetDevice(dev, DEVT_FRACTION | DEVT_NOSEARCH, 0xFF0000, 150, 200, 500);
    dev->panelPeriod1 = 100;
    dev->panelPeriod2 = 100;
    DRV_ParamRow rows[NVF_PARAM_COUNT] = {};
    for (const Row& r : kRows) rows[r.index] = r.row;
    if (DRV_BuildParams(dev, rows, NVF_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    for (const Row& r : kRows) {
        P(dev, r.index).group = r.group;
        // The kit gives blocks no texts: their descriptors are set here.
        if (r.row.type == DVT_BLOB && r.row.texts) P(dev, r.index).guid = r.row.texts;
    }
    if (ReplaceRackBlock(dev)) return ERROR_OUTOFMEMORY;
    NVF_InitRackTable(NVF_RackTable(dev));
    nvf::RefreshRackList(dev);
    if (auto* own = static_cast<uint8_t*>(P(dev, NVF_OWN_TABLE).val.blob.data)) DefaultOwnRack(own);
    P(dev, NVF_MAX_TUBES).val.u = P(dev, NVF_TUBES_A).val.u + P(dev, NVF_TUBES_B).val.u;
    P(dev, NVF_MAX_VOLUME).val.d = 9.0;
    if (DRV_BuildActions(dev, kActionNames, NVF_ACTION_COUNT)) return ERROR_OUTOFMEMORY;
    *nvf::AreaOf(dev) = nvf::Area{};
    DeviceOps& ops = dev->ops;
    ops.OpInfo = NVF_Info;
    ops.OpSearch = NVF_Search;
    ops.OpOpen = NVF_Open;
    ops.OpClose = NVF_Close;
    ops.OpIdentify = NVF_Identify;
    ops.OpValidate = NVF_Validate;
    ops.OpInit = NVF_Init;
    ops.OpDeinit = NVF_Deinit;
    ops.OpAction = NVF_Action;
    ops.OpRead = NVF_Read;
    ops.OpWrite = NVF_Write;
    ops.OpPreset = NVF_Preset;
    ops.OpCriticalStop = NVF_CriticalStop;
    ops.OpPause = NVF_PauseOp;
    ops.OpEvent = NVF_Event;
    ops.OpGetSignal = NVF_GetSignal;
    ops.OpFcInfo = NVF_FcInfo;
    ops.OpFcStart = NVF_FcStart;
    ops.OpFcCollect = NVF_FcCollect;
    ops.OpFcNext = NVF_FcNext;
    ops.OpFcStop = NVF_FcStop;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = NVF_ParamPageProc;
    ops.OpStartStopPage = NVF_StartStopPageProc;
    ops.OpPanel = NVF_PanelProc;
#endif
    dev->selfTimed = 1;
    return 0;
}

int NVF_Search(DeviceContext* dev, ItemList* out) { return DLB_FindModules(dev, out, L"*NVF7*", 0); }

int NVF_Open(DeviceContext* dev) { return DLB_OpenDevice(dev); }

int NVF_Close(DeviceContext* dev) { return DLB_CloseDevice(dev); }

// Returns 1 for a module of this kind and 0 otherwise. The firmware number must be taken from the
// reply before NVF_ReadRackTypes, whose exchanges reuse the receive buffer.
int NVF_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return 0;
    if (!DLB_IdentifyModule(dev, "NVF7", model, second, firmware, serial, nullptr)) return 0;
    // The reply is still in the receive buffer: its firmware number.
    const int fw = DLB_Get16(DLB_ReplyData(&dev->link) + 36);
    // The model list has one entry, so a module that answers is entry 0. This overwrites the
    // user's choice, which NVF_Init saves beforehand.
    if (HasTables(dev)) P(dev, NVF_MODEL).val.u = 0;
    // The waste-move setting depends on this number: below 134 it is neither read nor written.
    if (NvfState* s = NVF_State(dev)) s->firmware = fw;
    // Its result is not looked at: a module whose racks cannot be read still counts as identified.
    NVF_ReadRackTypes(dev, nullptr);
    return 1;
}

// Brings a setup into range. It returns 1 if nothing had to change and 0 if a value was corrected,
// the reverse of the error codes used elsewhere; without a device or a rack table it also returns
// 1.
int NVF_Validate(DeviceContext* dev, int) {
    if (!dev) return 1;
    dev->link.port = DLB_MODULE_PORT;
    uint8_t* table = NVF_RackTable(dev);
    if (!table) return 1;
    bool changed = false;
    // A table with fewer types than the setup was made for would leave the selection past its end:
    // with 5 rows, a selection of 7 becomes 4. The limits are derived after this, from racks that
    // exist.
    const uint32_t last = static_cast<uint32_t>(NVF_RackRows(table) - 1);
    for (int i : {NVF_RACK_A, NVF_RACK_B})
        if (P(dev, i).val.u > last) {
            P(dev, i).val.u = last;
            changed = true;
        }
    if (NVF_DeriveLimits(dev)) changed = true;
    return changed ? 0 : 1;
}

// Notes a rack choice in the state without sending it; NVF_WriteRacks sends the noted bytes when
// it is called with null. List entry 0 becomes 0xFF and entry n becomes n - 1, so entry 3 is code
// 2. Other records are accepted and ignored.
int NVF_Preset(DeviceContext* dev, int index, const ParamValue* value) {
    NvfState* s = NVF_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    const int i = index & 0xFFFF;
    if ((i == NVF_RACK_A || i == NVF_RACK_B) && value) {
        const uint8_t code = value->u == 0 ? 0xFF : static_cast<uint8_t>(value->u - 1);
        (i == NVF_RACK_A ? s->rackA : s->rackB) = code;
        s->rackFlags = 0;
    }
    return 0;
}

// The query form is answered with 1 and does nothing else, and codes other than the load give 0.
// On a load the rack table is checked and its list texts are made again.
int NVF_Event(DeviceContext* dev, int code, int) {
    if (code == (DEVE_QUERY | DEVE_LOADED)) return 1;
    if (code != DEVE_LOADED) return 0;
    uint8_t* t = NVF_RackTable(dev);
    if (!t) return 1;
    bool broken = NVF_RackCount(t) == 0;
    for (int row = 0; !broken && row < NVF_RackRows(t); ++row) {
        // r starts empty, so a lookup that fails leaves the name empty and counts as broken, like
        // a stored type with no name. One such row replaces the whole table with the defaults.
        NvfRackType r{};
        NVF_GetRackType(t, row, &r);
        if (r.name[0] == 0) broken = true;
    }
    if (broken) NVF_InitRackTable(t);
    // The block came from the method: its texts are the lists' texts now.
    nvf::RefreshRackList(dev);
    return 1;
}

int NVF_Init(DeviceContext* dev, DeviceProgress* progress) {
    NvfState* s = NVF_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    // NVF_Identify sets the model to 0, so the user's choice is kept and put back on both error
    // paths below. A choice other than 0 is refused, since the collector found is entry 0 of the
    // list.
    const uint32_t selected = P(dev, NVF_MODEL).val.u;
    if (NVF_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) {
        P(dev, NVF_MODEL).val.u = selected;
        return ERROR_FILE_INVALID;
    }
    if (selected != 0) {
        P(dev, NVF_MODEL).val.u = selected;
        return ERROR_INVALID_PARAMETER;
    }
    // Must be off until the end: with it set, the status read below could switch the module to
    // remote before its own mode is read and saved.
    s->keepRemote = 0;
    // Forgets the errors of an earlier session, so that those still standing are reported again.
    s->reportedErrors[0] = s->reportedErrors[1] = 0;
    if (NVF_ReadStatus(dev, nullptr)) return ERROR_ACCESS_DENIED;
    DLB_FillBoardsBlock(dev, NVF_BOARDS_INFO);
    FreeLists(dev);
    nvf::AreaOf(dev)->log = DLB_NewLogList();
    nvf::AreaOf(dev)->compLog = DLB_NewCompLogList();
    DEV_SetProgress(25, DRV_Text(L"Setting parameters"), progress);
    uint8_t mode = 0;
    NVF_ReadDeviceMode(dev, &mode);
    s->savedMode = mode;
    // -1 means no mode is written. Under control, a module found in MANUAL has MANUAL saved and
    // REMOTE written; one already in REMOTE is not written, and ALL is saved so that deinitiation
    // does not give REMOTE back. In monitor mode just a module found in REMOTE is touched and set
    // to ALL.
    int want = -1;
    if (nvf::Monitor(dev)) {
        if (mode == NVFM_REMOTE) {
            s->savedMode = NVFM_ALL;
            want = NVFM_ALL;
        }
    } else if (mode == NVFM_REMOTE) {
        s->savedMode = NVFM_ALL;
    } else {
        want = NVFM_REMOTE;
    }
    // A refused change is answered by stopping the collector, waiting for idle with a limit of
    // 1500 and trying once more. The results of stop and wait are not tested; the second write
    // decides.
    if (want >= 0 && NVF_WriteDeviceMode(dev, static_cast<uint8_t>(want))) {
        NVF_FcStop(dev);
        NVF_WaitState(dev, NVFST_IDLE, 1500);
        if (const int r = NVF_WriteDeviceMode(dev, static_cast<uint8_t>(want))) return r;
    }
    const uint32_t initial = P(dev, NVF_INIT_FC).val.u;
    if (initial == 1 || initial == 2) {
        DEV_SetProgress(50, DRV_Text(L"Setting device"), progress);
        const int r = initial == 1 ? NVF_FcStart(dev, 1) : NVF_FcStop(dev);
        if (r) return r;
    }
    const double now = CLK_NowMs();
    for (double& t : s->nextTime) t = now;
    // The panel reads this flag while a job may change it, so it is set atomically although the
    // state block holds a plain integer.
    std::atomic_ref<int32_t>(s->waiting).store(0);
    NVF_FifoClear(dev);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    // From here on a status read puts a module that has left remote back into it, except in
    // monitor mode or while it is busy.
    s->keepRemote = 1;
    // The step through a 64-bit integer lets a large time wrap to 32 bits; converting a double
    // that is out of range directly would be undefined.
    dev->initTime = static_cast<uint32_t>(static_cast<int64_t>(now));
    return 0;
}

// Once the state is found, all steps run even when the stop fails, and the stop's result is
// returned at the end. The lists and a pending sample are thus cleared in either case.
int NVF_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    NvfState* s = NVF_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    const int r = NVF_FcStop(dev);
    // The collector is stopped first and then gets back the mode saved by NVF_Init; in monitor
    // mode its mode is left alone.
    if (!nvf::Monitor(dev)) NVF_WriteDeviceMode(dev, static_cast<uint8_t>(s->savedMode));
    // A sample still pending must not fire into a device that is going away.
    nvf::CancelSample(dev);
    FreeLists(dev);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return r;
}

// ---- One-value settings -------------------------------------------------------------------------------

namespace {

// A setting of width bytes read into its record, times scale.
int ReadNumber(DeviceContext* dev, uint16_t cmd, int width, double scale, int record, double* out) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    double t = 0;
    const int r = DLB_Exchange(dev, cmd, 0, static_cast<uint16_t>(width), &t, nullptr);
    ParamRecord& rec = P(dev, record);
    // Time and status are put down even after a failure, so the record shows how its last read
    // went; the value itself changes on success alone.
    DRV_PutTime(&rec, t);
    DRV_PutStatus(&rec, static_cast<uint32_t>(r));
    if (r) return r;
    const uint8_t* d = DLB_ReplyData(&dev->link);
    // Values of more than one byte come high byte first. A flow reply of 00 00 04 D2 is 1234, and
    // times 0.1 the record gets 123.4.
    const uint32_t raw = width == 4 ? DLB_Get32(d) : width == 2 ? DLB_Get16(d) : d[0];
    const double v = raw * scale;
    DRV_StoreValue(&rec, v);
    if (out) *out = v;
    return 0;
}

// A setting sent as width big-endian bytes; the record takes the value sent.
int WriteNumber(DeviceContext* dev, uint16_t cmd, int width, uint32_t raw, double scale, int record) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    uint8_t* d = DLB_RequestData(&dev->link);
    if (!d) return ERROR_INVALID_HANDLE;
    if (width == 4) DLB_Put32(d, raw);
    else if (width == 2) DLB_Put16(d, static_cast<uint16_t>(raw));
    else d[0] = static_cast<uint8_t>(raw);
    const int r = DLB_Exchange(dev, cmd, static_cast<uint16_t>(width), 0, nullptr, nullptr);
    // A failed write leaves the record as it was, its time and status included; the caller learns
    // of it from the return value.
    if (r) return r;
    ParamRecord& rec = P(dev, record);
    // The record gets the value as rounded for the line and not as asked for: a flow of 12.34 goes
    // out as 123 and is kept as 12.3.
    DRV_StoreValue(&rec, raw * scale);
    DRV_PutTime(&rec, CLK_NowMs());
    DRV_PutStatus(&rec, 0);
    return 0;
}

// Adding 0.5 before the cut rounds to the nearest tenth: 12.36 gives 124. It suits values from 0
// up, as the cast cuts towards zero.
uint32_t Tenths(double v) { return static_cast<uint32_t>(static_cast<int64_t>(v * 10 + 0.5)); }

template <typename T>
void Give(T* out, double v) {
    if (out) *out = static_cast<T>(v);
}

}  // namespace

// Tenths of ml/min in 4 bytes, as the upper limit of 9999.9 makes 99999, too much for 2.
int NVF_ReadFlow(DeviceContext* dev, double* out) { return ReadNumber(dev, kFlow, 4, 0.1, NVF_FLOW, out); }
int NVF_WriteFlow(DeviceContext* dev, double flow) { return WriteNumber(dev, kFlow + 1, 4, Tenths(flow), 0.1, NVF_FLOW); }

int NVF_ReadFirstTube(DeviceContext* dev, uint32_t* out) {
    double v = 0;
    const int r = ReadNumber(dev, kFirstTube, 2, 1, NVF_FIRST_TUBE, &v);
    if (!r) Give(out, v);
    return r;
}
int NVF_WriteFirstTube(DeviceContext* dev, uint32_t tube) {
    return WriteNumber(dev, kFirstTube + 1, 2, tube, 1, NVF_FIRST_TUBE);
}

int NVF_ReadDelay(DeviceContext* dev, int which, double* out) {
    // The number is also the distance from the begin-delay record, so the two records must be
    // neighbours: 1 reads command 326 into the end delay.
    if (which != 0 && which != 1) return ERROR_INVALID_PARAMETER;
    return ReadNumber(dev, which ? kEndDelay : kBeginDelay, 4, 0.1, NVF_BEGIN_DELAY + which, out);
}
int NVF_WriteDelay(DeviceContext* dev, int which, double seconds) {
    if (which != 0 && which != 1) return ERROR_INVALID_PARAMETER;
    return WriteNumber(dev, (which ? kEndDelay : kBeginDelay) + 1, 4, Tenths(seconds), 0.1, NVF_BEGIN_DELAY + which);
}

int NVF_ReadTubeVolume(DeviceContext* dev, uint32_t* out) {
    double v = 0;
    const int r = ReadNumber(dev, kTubeVolume, 1, 1, NVF_TUBE_VOLUME, &v);
    if (!r) Give(out, v);
    return r;
}
int NVF_WriteTubeVolume(DeviceContext* dev, uint32_t percent) {
    return WriteNumber(dev, kTubeVolume + 1, 1, percent, 1, NVF_TUBE_VOLUME);
}

int NVF_ReadLevel(DeviceContext* dev, int which, uint32_t* out) {
    // 0 to 3 stand for start level, stop level, start slope and stop slope. With 2 the setting is
    // read by command 334, written by 335 and kept in record 19.
    if (which < 0 || which > 3) return ERROR_INVALID_PARAMETER;
    double v = 0;
    const int r = ReadNumber(dev, static_cast<uint16_t>(kLevel0 + 2 * which), 2, 1, NVF_START_LEVEL + which, &v);
    if (!r) Give(out, v);
    return r;
}
int NVF_WriteLevel(DeviceContext* dev, int which, uint32_t value) {
    if (which < 0 || which > 3) return ERROR_INVALID_PARAMETER;
    return WriteNumber(dev, static_cast<uint16_t>(kLevel0 + 2 * which + 1), 2, value, 1, NVF_START_LEVEL + which);
}

int NVF_ReadDeadVolume(DeviceContext* dev, double* out) {
    return ReadNumber(dev, kDeadVolume, 2, 0.1, NVF_DEAD_VOLUME, out);
}
int NVF_WriteDeadVolume(DeviceContext* dev, double ml) {
    return WriteNumber(dev, kDeadVolume + 1, 2, Tenths(ml), 0.1, NVF_DEAD_VOLUME);
}

int NVF_ReadBrightness(DeviceContext* dev, uint32_t* out) {
    double v = 0;
    const int r = ReadNumber(dev, kBrightness, 1, 1, NVF_BRIGHTNESS, &v);
    if (r) return r;
    // The module counts brightness from 1 and the list from 0, so a reply of 4 is entry 3, and a
    // reply of 0 is taken as entry 0. ReadNumber has put the raw number in the record, hence the
    // second store.
    const uint32_t index = v > 0 ? static_cast<uint32_t>(v) - 1 : 0;
    P(dev, NVF_BRIGHTNESS).val.u = index;
    Give(out, index);
    return 0;
}
int NVF_WriteBrightness(DeviceContext* dev, uint32_t index) {
    const int r = WriteNumber(dev, kBrightness + 1, 1, index + 1, 1, NVF_BRIGHTNESS);
    // WriteNumber stored index + 1, the module's number; the record needs the list entry.
    if (!r) P(dev, NVF_BRIGHTNESS).val.u = index;
    return r;
}

int NVF_ReadByteParam(DeviceContext* dev, int index, uint16_t cmd, uint32_t* out) {
    // The index comes from the caller and goes straight into the record table, so it is checked
    // here; ReadNumber tests just the tables.
    if (!HasTables(dev) || index < 0 || index >= NVF_PARAM_COUNT) return ERROR_INVALID_HANDLE;
    double v = 0;
    const int r = ReadNumber(dev, cmd, 1, 1, index, &v);
    if (!r) Give(out, v);
    return r;
}
int NVF_WriteByteParam(DeviceContext* dev, int index, uint16_t cmd, uint8_t value) {
    if (!HasTables(dev) || index < 0 || index >= NVF_PARAM_COUNT) return ERROR_INVALID_HANDLE;
    return WriteNumber(dev, cmd, 1, value, 1, index);
}

// A write that is skipped returns 0 like one that was done, and the speed record keeps its old
// value, so the result alone does not tell the two apart.
int NVF_WritePlotterSpeed(DeviceContext* dev, uint32_t index) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    uint8_t state = 0;
    // A plotter that moves or runs keeps its speed; a failed status read
    // does not hold the write back.
    if (NVF_ReadStatus(dev, &state) == 0 && state != NVFST_IDLE) return 0;
    return NVF_WriteByteParam(dev, NVF_PLOTTER_SPEED, kSpeed + 1, static_cast<uint8_t>(index));
}

int NVF_ReadWasteMove(DeviceContext* dev, uint32_t* out) {
    NvfState* s = NVF_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    // Firmware below 134 is not asked: the call succeeds with neither out nor the record changed.
    if (s->firmware < 134) return 0;
    return NVF_ReadByteParam(dev, NVF_WASTE_MOVE, kWasteMove, out);
}
int NVF_WriteWasteMove(DeviceContext* dev, uint32_t value) {
    NvfState* s = NVF_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    if (s->firmware < 134) return 0;
    return NVF_WriteByteParam(dev, NVF_WASTE_MOVE, kWasteMove, static_cast<uint8_t>(value));
}

// ---- Status --------------------------------------------------------------------------------------------

int NVF_DecodeStatus(DeviceContext* dev, const uint8_t* d, uint32_t len) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    // The offsets below are fixed, so a short reply is refused before a record changes. The time
    // and status of the records are left to the caller.
    if (!d || len < NVF_STATUS_SIZE) return ERROR_INVALID_FUNCTION;
    const uint8_t state = d[0];
    P(dev, NVF_STATUS).val.u = state;
    P(dev, NVF_PLOTTER_STATE).val.u = state;
    // Positions are signed tenths of a millimetre; without the cast FFFFFFF6, which is -10, would
    // not become -1.0 mm.
    P(dev, NVF_XPOS).val.d = static_cast<int32_t>(DLB_Get32(d + 8)) * 0.1;
    P(dev, NVF_YPOS).val.d = static_cast<int32_t>(DLB_Get32(d + 12)) * 0.1;
    P(dev, NVF_VALVE).val.u = d[16] & 1u;
    P(dev, NVF_VALVES).val.u = d[17];
    P(dev, NVF_ANALOG_IN).val.d = DLB_Get16(d + 18) * 0.001;
    P(dev, NVF_DIG_IN).val.u = d[20];
    P(dev, NVF_DIG_OUT).val.u = d[21];
    // The reply has the high word first, the record keeps the low word first. Bit 33 is thus bit 1
    // of the second word, taken from offset 24.
    const uint32_t errors[2] = {DLB_Get32(d + 28), DLB_Get32(d + 24)};
    const uint32_t warnings[2] = {DLB_Get32(d + 36), DLB_Get32(d + 32)};
    if (void* e = P(dev, NVF_ERRORS).val.blob.data; e && P(dev, NVF_ERRORS).val.blob.len >= 8)
        std::memcpy(e, errors, 8);
    if (void* w = P(dev, NVF_WARNINGS).val.blob.data; w && P(dev, NVF_WARNINGS).val.blob.len >= 8)
        std::memcpy(w, warnings, 8);
    P(dev, NVF_DEVICE_TIME).val.d = DLB_Get32(d + 40) / 3600.0;
    wchar_t name[16] = {};
    // With an own rack the tube number comes from the index kept in the driver's state, and the
    // tube bytes of the reply are not used; a missing state or an index not above 0 gives 0.
    if (nvf::OwnRack(dev)) {
        const NvfState* s = NVF_State(dev);
        const uint32_t own = s && s->ownIndex > 0 ? static_cast<uint32_t>(s->ownIndex) : 0;
        P(dev, NVF_TUBE).val.u = own;
        NVF_PositionName(nullptr, own, name, 16);
    } else {
        const uint16_t tube = DLB_Get16(d + 2);
        // FFFF carries no tube number, so the record keeps the last one, while the position text
        // still follows the reply.
        if (tube != 0xFFFF) P(dev, NVF_TUBE).val.u = tube;
        NVF_StatusPositionName(d[4], d[5], name, 16);
    }
    nvf::SetText(dev, NVF_POSITION, name);
    P(dev, NVF_DEVICE_MODE).val.u = d[45];
    return 0;
}

// The one read behind fifteen records. After decoding it also reports new errors, holds the remote
// mode and runs input triggers, so a call can send a mode command or start actions and is not a
// plain query. A reply that cannot be decoded counts as a failed read.
int NVF_ReadStatus(DeviceContext* dev, uint8_t* stateOut) {
    NvfState* s = NVF_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    // Taken before the exchange, because decoding overwrites the record and the triggers need both
    // states.
    const uint32_t oldInputs = P(dev, NVF_DIG_IN).val.u;
    double t = 0;
    uint16_t got = 0;
    int r = DLB_Exchange(dev, kStatus, 0, NVF_STATUS_SIZE, &t, &got);
    for (int i : {NVF_STATUS, NVF_TUBE, NVF_VALVE, NVF_VALVES, NVF_DIG_OUT, NVF_ERRORS, NVF_WARNINGS, NVF_DIG_IN,
                  NVF_ANALOG_IN, NVF_POSITION, NVF_XPOS, NVF_YPOS, NVF_DEVICE_TIME, NVF_DEVICE_MODE,
                  NVF_PLOTTER_STATE})
        DRV_PutTime(&P(dev, i), t);
    if (r == 0) {
        const uint8_t* d = DLB_ReplyData(&dev->link);
        r = NVF_DecodeStatus(dev, d, got);
        if (r == 0) {
            const uint32_t errors[2] = {DLB_Get32(d + 28), DLB_Get32(d + 24)};
            // reportedErrors carries what was reported from one read to the next, so an error that
            // stays on is not reported again at each poll.
            DLB_ReportNewBits(dev, errors, s->reportedErrors, NVF_ErrorLevel, NVF_ErrorText);
            // Brings back a module that has been switched out of remote. A busy module is left
            // until a later read, and the write's result is ignored because the next status read
            // can try again.
            if (s->keepRemote && !nvf::Monitor(dev) && d[0] != NVFST_BUSY && d[45] != NVFM_REMOTE)
                NVF_WriteDeviceMode(dev, NVFM_REMOTE);
            if (stateOut) *stateOut = d[0];
        }
    }
    for (int i : {NVF_STATUS, NVF_TUBE, NVF_POSITION, NVF_XPOS, NVF_YPOS, NVF_VALVE, NVF_VALVES, NVF_ANALOG_IN,
                  NVF_DIG_IN, NVF_DIG_OUT, NVF_WARNINGS, NVF_ERRORS, NVF_DEVICE_TIME, NVF_DEVICE_MODE,
                  NVF_PLOTTER_STATE})
        DRV_PutStatus(&P(dev, i), static_cast<uint32_t>(r));
    // The inputs are inverted, so a cleared input bit counts as active. Three trigger records in a
    // row are evaluated, from NVF_ACT_DIN1 on, so they must stay neighbours. After a failed read
    // the old and new inputs are equal.
    const uint32_t mask =
        DEV_EvalTriggers(~oldInputs, ~P(dev, NVF_DIG_IN).val.u, &P(dev, NVF_ACT_DIN1), 3, nullptr);
    if (mask) DEV_RunTriggerActions(dev, mask, static_cast<double>(static_cast<int64_t>(P(dev, NVF_DIG_IN).time)));
    return r;
}

// ---- Racks, modes, outputs, positions -------------------------------------------------------------------

int NVF_ReadRacks(DeviceContext* dev, uint8_t* out3) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    double t = 0;
    const int r = DLB_Exchange(dev, kRacksRead, 0, 3, &t, nullptr);
    if (r == 0) {
        const uint8_t* d = DLB_ReplyData(&dev->link);
        // FF is list entry 0 and code 2 is entry 3; NVF_SetRack converts the other way round.
        P(dev, NVF_RACK_A).val.u = d[0] == 0xFF ? 0u : d[0] + 1u;
        P(dev, NVF_RACK_B).val.u = d[1] == 0xFF ? 0u : d[1] + 1u;
        if (out3) std::memcpy(out3, d, 3);
    }
    DLB_StampRecords(dev, {NVF_RACK_A, NVF_RACK_B}, t, r);
    return r;
}

int NVF_WriteRacks(DeviceContext* dev, const uint8_t* bytes3) {
    NvfState* s = NVF_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    uint8_t* d = DLB_RequestData(&dev->link);
    if (!d) return ERROR_INVALID_HANDLE;
    // Without bytes from the caller, the choice noted by NVF_Preset or NVF_SetRack goes out. The
    // command carries both racks and the flags together.
    const uint8_t own[3] = {s->rackA, s->rackB, s->rackFlags};
    std::memcpy(d, bytes3 ? bytes3 : own, 3);
    return DLB_Exchange(dev, kRacksWrite, 3, 0, nullptr, nullptr);
}

int NVF_SetRack(DeviceContext* dev, int send, int place, uint32_t listIndex) {
    NvfState* s = NVF_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    // The state takes the new code before the exchange and keeps it if that fails, while the
    // record changes just on success. With send 0 the choice is noted for a later write.
    const uint8_t code = listIndex == 0 ? 0xFF : static_cast<uint8_t>(listIndex - 1);
    (place == 0 ? s->rackA : s->rackB) = code;
    s->rackFlags = 0;
    if (!send) return 0;
    const int r = NVF_WriteRacks(dev, nullptr);
    if (r == 0) {
        ParamRecord& rec = P(dev, place == 0 ? NVF_RACK_A : NVF_RACK_B);
        DRV_PutWord(&rec, listIndex);
        DRV_PutTime(&rec, CLK_NowMs());
        DRV_PutStatus(&rec, 0);
    }
    return r;
}

int NVF_ReadDeviceMode(DeviceContext* dev, uint8_t* out) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    const int r = DLB_Exchange(dev, kModeRead, 0, 1, nullptr, nullptr);
    if (r == 0 && out) *out = DLB_ReplyData(&dev->link)[0];
    return r;
}

int NVF_WriteDeviceMode(DeviceContext* dev, uint8_t mode) {
    // This calls DLB_Transact directly, so both buffers are tested here. NVF_Init relies on a
    // refusal coming back as nonzero to stop the collector and try again.
    if (!HasTables(dev) || !dev->link.rxBuf || !dev->link.txBuf) return ERROR_INVALID_HANDLE;
    DLB_RequestData(&dev->link)[0] = mode;
    uint16_t got = 0;
    // The one exchange that gives an unknown reply status back as it is.
    return DLB_Transact(&dev->link, kModeWrite, 1, &got, dev->link.timeout);
}

int NVF_WriteDigOutputs(DeviceContext* dev, uint32_t value) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    uint8_t* d = DLB_RequestData(&dev->link);
    if (!d) return ERROR_INVALID_HANDLE;
    d[0] = 0;
    d[1] = static_cast<uint8_t>(value);
    d[2] = d[3] = 0;
    const int r = DLB_Exchange(dev, kDigOut, 4, 0, nullptr, nullptr);
    if (r == 0) P(dev, NVF_DIG_OUT).val.u = value;
    return r;
}

// Writes all valve bits at once, so a caller that changes one valve must pass the others as they
// are.
int NVF_WriteValves(DeviceContext* dev, uint32_t bits) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    uint8_t* d = DLB_RequestData(&dev->link);
    if (!d) return ERROR_INVALID_HANDLE;
    d[0] = static_cast<uint8_t>(bits);
    const int r = DLB_Exchange(dev, kValves, 1, 0, nullptr, nullptr);
    if (r == 0) P(dev, NVF_VALVES).val.u = bits;
    return r;
}

int NVF_ReadXY(DeviceContext* dev, double* x, double* y) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    double t = 0;
    const int r = DLB_Exchange(dev, kReadXY, 0, 8, &t, nullptr);
    if (r == 0) {
        const uint8_t* d = DLB_ReplyData(&dev->link);
        P(dev, NVF_XPOS).val.d = static_cast<int32_t>(DLB_Get32(d)) * 0.1;
        P(dev, NVF_YPOS).val.d = static_cast<int32_t>(DLB_Get32(d + 4)) * 0.1;
        if (x) *x = P(dev, NVF_XPOS).val.d;
        if (y) *y = P(dev, NVF_YPOS).val.d;
    }
    DLB_StampRecords(dev, {NVF_XPOS, NVF_YPOS}, t, r);
    return r;
}

// ---- Info blocks -------------------------------------------------------------------------------------------

namespace {

// Reads commands in order, each giving `words` big-endian 32-bit words,
// into out; the first failure ends it.
int ReadWords(DeviceContext* dev, std::initializer_list<std::pair<uint16_t, int>> cmds, uint32_t* out) {
    uint32_t* w = out;
    for (const auto& [cmd, words] : cmds) {
        // Each exchange reuses the receive buffer, so a reply is copied to out before the next
        // command. out must have room for the sum of all words.
        const int r = DLB_Exchange(dev, cmd, 0, static_cast<uint16_t>(4 * words), nullptr, nullptr);
        if (r) return r;
        const uint8_t* d = DLB_ReplyData(&dev->link);
        for (int i = 0; i < words; ++i) *w++ = DLB_Get32(d + 4 * i);
    }
    return 0;
}

// A block that is too small is left as it is with no error, so the sizes in kRows must match what
// is copied here.
void IntoBlock(DeviceContext* dev, int index, const void* bytes, uint32_t n) {
    ParamRecord& rec = P(dev, index);
    if (rec.val.blob.data && rec.val.blob.len >= n) std::memcpy(rec.val.blob.data, bytes, n);
}

}  // namespace

int NVF_ReadCalibPosInfo(DeviceContext* dev, uint32_t* out11) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    // 2 + 2 + 2 + 2 + 1 + 2 words make the 11, in the order the descriptor expects. They are
    // collected locally, so a failure half-way changes neither the record nor out11. The
    // coefficients are floats whose bits pass through unchanged.
    uint32_t w[11] = {};
    const int r = ReadWords(dev, {{kMinPos, 2}, {kMaxPos, 2}, {kRefPos, 2}, {kHomePos, 2}, {kRackGap, 1}, {kCoef, 2}}, w);
    if (r) return r;
    IntoBlock(dev, NVF_CALIB_POS, w, sizeof w);
    if (out11) std::memcpy(out11, w, sizeof w);
    return 0;
}

int NVF_ReadCalibMovInfo(DeviceContext* dev, uint32_t* out8) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    uint32_t w[8] = {};
    const int r = ReadWords(dev, {{kMinSpeed, 2}, {kMinSpeed + 2, 2}, {kMinSpeed + 4, 2}, {kMinSpeed + 6, 2}}, w);
    if (r) return r;
    IntoBlock(dev, NVF_CALIB_MOV, w, sizeof w);
    if (out8) std::memcpy(out8, w, sizeof w);
    return 0;
}

int NVF_ReadDiagInfo(DeviceContext* dev, uint8_t* out56) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    const int r = DLB_Exchange(dev, kDiag, 0, 56, nullptr, nullptr);
    if (r) return r;
    uint8_t b[56];
    std::memcpy(b, DLB_ReplyData(&dev->link), 56);
    // The 16-bit fields are turned in place from the line's order to the host's, as the descriptor
    // reads them where they lie. Single bytes, such as the temperature at 2, need no change.
    for (int at : {0, 8, 10, 12, 14, 20, 22}) {
        const uint16_t v = DLB_Get16(b + at);
        std::memcpy(b + at, &v, 2);
    }
    // The motors' travel comes in steps; shown in millimetres by the steps
    // per millimetre last read (the block's own coefficient, 420 without it).
    const ParamRecord& pos = P(dev, NVF_CALIB_POS);
    float coef[2] = {420.0f, 420.0f};
    if (pos.val.blob.data && pos.val.blob.len >= 44) std::memcpy(coef, static_cast<uint8_t*>(pos.val.blob.data) + 36, 8);
    for (int k = 0; k < 2; ++k) {
        // Two 32-bit words, the high one first, make a 64-bit step count. 8400 steps at 420 per
        // millimetre are 20 mm, which the descriptor's 1000 shows as 0.020 m.
        const uint64_t steps = (static_cast<uint64_t>(DLB_Get32(b + 28 + 8 * k)) << 32) | DLB_Get32(b + 32 + 8 * k);
        const double q = static_cast<double>(steps) / coef[k];
        // A coefficient of zero (the block not read yet) divides as it is;
        // what cannot be held as a count is kept as 0.
        const uint64_t mm = std::isfinite(q) && q >= 0 && q < 1.8e19 ? static_cast<uint64_t>(q) : 0;
        std::memcpy(b + 28 + 8 * k, &mm, 8);
    }
    for (int at : {44, 48}) {
        const uint32_t v = DLB_Get32(b + at);
        std::memcpy(b + at, &v, 4);
    }
    IntoBlock(dev, NVF_DIAG_INFO, b, 56);
    if (out56) std::memcpy(out56, b, 56);
    return 0;
}

int NVF_ReadRackCount(DeviceContext* dev, uint8_t* out) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    const int r = DLB_Exchange(dev, kRackCount, 0, 1, nullptr, nullptr);
    if (r == 0 && out) *out = DLB_ReplyData(&dev->link)[0];
    return r;
}

int NVF_ReadRackDef(DeviceContext* dev, uint8_t index, uint8_t* out, uint32_t* len) {
    if (!HasTables(dev) || !out) return ERROR_INVALID_HANDLE;
    uint8_t* d = DLB_RequestData(&dev->link);
    if (!d) return ERROR_INVALID_HANDLE;
    d[0] = index;
    uint16_t got = 0;
    const int r = DLB_Exchange(dev, kRackDef, 1, 40, nullptr, &got);
    if (r) return r;
    // At most NVF_RACKDEF_BYTES are written, so out needs that much room. A shorter reply is
    // allowed: the rest is zero, and len tells how much came.
    const uint32_t n = got < NVF_RACKDEF_BYTES ? got : NVF_RACKDEF_BYTES;
    std::memset(out, 0, NVF_RACKDEF_BYTES);
    std::memcpy(out, DLB_ReplyData(&dev->link), n);
    if (len) *len = n;
    return 0;
}

// ---- Dispatch ------------------------------------------------------------------------------------------------

int NVF_Read(DeviceContext* dev, int index) {
    if (!HasTables(dev)) return 1;
    const int i = index & 0xFFFF;
    switch (i) {
        case NVF_RACK_A:
        case NVF_RACK_B: return NVF_ReadRacks(dev, nullptr);
        // These share the one status reply, so asking for one of them refreshes all of its
        // records. 0x7FFF asks for the status without naming a record.
        case NVF_TUBE:
        case NVF_DIG_OUT:
        case NVF_STATUS:
        case NVF_XPOS:
        case NVF_YPOS:
        case NVF_DEVICE_TIME:
        case NVF_DEVICE_MODE:
        case NVF_PLOTTER_STATE:
        case 0x7FFF: return NVF_ReadStatus(dev, nullptr);
        case NVF_FLOW: return NVF_ReadFlow(dev, nullptr);
        case NVF_FIRST_TUBE: return NVF_ReadFirstTube(dev, nullptr);
        case NVF_BEGIN_DELAY:
        case NVF_END_DELAY: return NVF_ReadDelay(dev, i - NVF_BEGIN_DELAY, nullptr);
        case NVF_TUBE_VOLUME: return NVF_ReadTubeVolume(dev, nullptr);
        case 17:
        case 18:
        case 19:
        case 20: return NVF_ReadLevel(dev, i - NVF_START_LEVEL, nullptr);
        case NVF_DEAD_VOLUME: return NVF_ReadDeadVolume(dev, nullptr);
        case NVF_WASTE_MOVE: return NVF_ReadWasteMove(dev, nullptr);
        case NVF_BEEP: return NVF_ReadByteParam(dev, i, kBeep, nullptr);
        case NVF_KEYLOCK: return NVF_ReadByteParam(dev, i, kKeylock, nullptr);
        case NVF_LEAKAGE: return NVF_ReadByteParam(dev, i, kLeakage, nullptr);
        case NVF_CFG_DIN1: return NVF_ReadByteParam(dev, i, kCfgDin1, nullptr);
        case NVF_CFG_DIN2: return NVF_ReadByteParam(dev, i, kCfgDin2, nullptr);
        case NVF_CFG_DOUT: return NVF_ReadByteParam(dev, i, kCfgDout, nullptr);
        case NVF_AUTO_NEXT: return NVF_ReadByteParam(dev, i, kAutoNext, nullptr);
        case NVF_PLOTTER_SPEED: return NVF_ReadByteParam(dev, i, kSpeed, nullptr);
        case NVF_BRIGHTNESS: return NVF_ReadBrightness(dev, nullptr);
        case NVF_USER_SPEC: return DLB_ReadUserSpec(dev, NVF_USER_SPEC, nullptr, 0);
        case NVF_ADV_SPEC: return DLB_ReadAdvSpec(dev, NVF_ADV_SPEC, nullptr, 0);
        case NVF_CALIB_POS: return NVF_ReadCalibPosInfo(dev, nullptr);
        case NVF_CALIB_MOV: return NVF_ReadCalibMovInfo(dev, nullptr);
        case NVF_DIAG_INFO: return NVF_ReadDiagInfo(dev, nullptr);
        case NVF_ETHERNET_INFO: return DLB_ReadEthernetInfo(dev, NVF_ETHERNET_INFO, nullptr);
        default: return 1;
    }
}

int NVF_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!HasTables(dev)) return 1;
    if (!value) return ERROR_INVALID_HANDLE;
    const int i = index & 0xFFFF;
    // u and d are views of the same value, and the record's type decides which one holds it: flow,
    // delays and dead volume pass d, the others u.
    const uint32_t u = value->u;
    const auto byte = static_cast<uint8_t>(u);
    switch (i) {
        case NVF_RACK_A:
        case NVF_RACK_B: return NVF_SetRack(dev, 1, i - NVF_RACK_A, u);
        case NVF_TUBE: return NVF_GotoTube(dev, u);
        case NVF_VALVES: return NVF_WriteValves(dev, u);
        case NVF_FLOW: return NVF_WriteFlow(dev, value->d);
        case NVF_FIRST_TUBE: return NVF_WriteFirstTube(dev, u);
        case NVF_BEGIN_DELAY:
        case NVF_END_DELAY: return NVF_WriteDelay(dev, i - NVF_BEGIN_DELAY, value->d);
        case NVF_TUBE_VOLUME: return NVF_WriteTubeVolume(dev, u);
        case 17:
        case 18:
        case 19:
        case 20: return NVF_WriteLevel(dev, i - NVF_START_LEVEL, u);
        case NVF_DEAD_VOLUME: return NVF_WriteDeadVolume(dev, value->d);
        case NVF_WASTE_MOVE: return NVF_WriteWasteMove(dev, u);
        case NVF_BEEP: return NVF_WriteByteParam(dev, i, kBeep + 1, byte);
        case NVF_KEYLOCK: return NVF_WriteByteParam(dev, i, kKeylock + 1, byte);
        case NVF_LEAKAGE: return NVF_WriteByteParam(dev, i, kLeakage + 1, byte);
        case NVF_CFG_DIN1: return NVF_WriteByteParam(dev, i, kCfgDin1 + 1, byte);
        case NVF_CFG_DIN2: return NVF_WriteByteParam(dev, i, kCfgDin2 + 1, byte);
        case NVF_CFG_DOUT: return NVF_WriteByteParam(dev, i, kCfgDout + 1, byte);
        case NVF_AUTO_NEXT: return NVF_WriteByteParam(dev, i, kAutoNext + 1, byte);
        case NVF_BRIGHTNESS: return NVF_WriteBrightness(dev, u);
        case NVF_DIG_OUT: return NVF_WriteDigOutputs(dev, u);
        case NVF_PLOTTER_SPEED: return NVF_WritePlotterSpeed(dev, u);
        default: return 1;
    }
}

// ---- The log window's reads ---------------------------------------------------------------------------

int NVF_ReadLogPart(DeviceContext* dev, int clear) {
    // The list is made by NVF_Init, so a read before initiation gets an error instead of working
    // on a null list.
    if (!HasTables(dev) || !nvf::AreaOf(dev)->log) return ERROR_INVALID_HANDLE;
    const int r = DLB_ReadLog(dev, nvf::AreaOf(dev)->log, DLB_LOG_CHUNK, clear);
    DRV_PutStatus(&P(dev, NVF_T_LOG), static_cast<uint32_t>(r));
    return r;
}

// Works like NVF_ReadLogPart but with its own list and status record, so one log can fail without
// marking the other.
int NVF_ReadCompLogPart(DeviceContext* dev, int clear) {
    if (!HasTables(dev) || !nvf::AreaOf(dev)->compLog) return ERROR_INVALID_HANDLE;
    const int r = DLB_ReadCompLog(dev, nvf::AreaOf(dev)->compLog, 2, clear);
    DRV_PutStatus(&P(dev, NVF_T_CMP), static_cast<uint32_t>(r));
    return r;
}
