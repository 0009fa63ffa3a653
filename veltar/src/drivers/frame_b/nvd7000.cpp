// The NVD7000 absorbance detectors: registry row, tables, identification
// with the model check, initiation with the lamps the method asks for, the
// settings image and its blocks, the status with its newly set errors and
// input triggers, lamp switching that waits for the module's idle state,
// and the absorbance FIFO with its own time base.
#include "drivers/frame_b/nvd7000.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <initializer_list>
#include <mutex>
#include <string>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/property_values.h"
#include "devices/signals.h"
#include "devices/device_timers.h"
#include "devices/triggers.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/frame_a/module_reports.h"
#include "drivers/frame_a/module_search.h"
#include "drivers/frame_b/dlb_driver.h"
#include "drivers/frame_b/dlb_frame.h"
#include "drivers/frame_b/dlb_module.h"
#include "foundation/clock.h"
#include "foundation/item_list.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#include "platform/core/winuser.h"

// Rows stand in the order of kModelTexts and of the numbers NVD_Identify stores: 0 for NVD7800, 1
// for NVD7600, 2 for NVD7400. NVD_Validate turns a row into limits, so the wavelength of an
// NVD7600 ends at 600 nm.
const NvdModelRow NvdModelTable[3] = {{3, 3, 0, 190, 800}, {2, 1, 0, 190, 600}, {1, 1, 0, 190, 400}};

const NvdModelRow& NVD_ModelRow(uint32_t model) { return NvdModelTable[model < 3 ? model : 0]; }

namespace {

constexpr DeviceInfo kInfo = {.id = L"NVD7000", .name = L"NVD7000", .version = L"3.1", .title = L"Detector",
                              .description = L"NVD7000 Detector Series with model NVD7800.", .maker = L"Tavo",
                              .typeMask = DEVT_DETECTOR};

const wchar_t kDefaultHost[] = L"192.168.1.172";
constexpr DRV_Link kLink = DLB_ModuleLink(kDefaultHost);

// Only the read commands of the settings blocks are named: the write is the read command plus one,
// so 0x0100 reads the basic block and 0x0101 writes it.
enum Cmd : uint16_t {
    kStatus = 0x0080,
    kReadBasic = 0x0100,
    kReadLamp = 0x0102,
    kReadDisplay = 0x0104,
    kReadCooling = 0x0106,
    kReadAnalog = 0x0108,
    kReadIo = 0x010C,
    kLamps = 0x0121,
    kWavelength = 0x0123,
    kFifo = 0x0124,
    kAutozero = 0x0126,
    kOutputs = 0x0129,
    kOptCal = 0x012A,
    kStartScan = 0x012D,
    kScanBlock = 0x012F,
};

// The module speaks codes, the records hold positions in these lists: position 3 is 10 Hz,
// position 5 of the time constants is 1000 ms. Both lists must stay ascending, because CodeIndex
// stops at the first code that is large enough.
const int kRateCodes[] = {1, 2, 5, 10, 20, 50, 100};
const int kTimeConstCodes[] = {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000};
wchar_t g_rateTexts[7 * 14 + 1];
wchar_t g_timeConstTexts[9 * 14 + 1];
std::once_flag g_listsOnce;

// The settings image: where each block lies and which of its fields are
// two bytes wide (sent big-endian) or never sent (zero on the wire).
enum : uint32_t { kImgLamps = 0, kImgLastMask = 44, kImgSeenErrors = 48 };
// One row per settings block, used in both directions by BlockToHost and BlockToWire. at is the
// block's place in the image, while wide, unsent and unsentEnd count from the block's start;
// unsentEnd is exclusive.
struct Block {
    uint16_t readCmd;  // the write command follows it
    uint8_t at, size;
    uint8_t wide[3];  // offsets of u16 fields within the block, 0xFF: none
    uint8_t unsent;   // first offset that is never sent, 0xFF: none
    uint8_t unsentEnd;
};
// The ids index kBlocks and the ranges in BlockRecords, so all three must keep one order. It is
// not the order of the record numbers: display comes before cooling here.
enum BlockId { kBasic, kLamp, kDisplay, kCooling, kAnalog, kIo };
// The blocks lie end to end in image bytes 2 to 43, after the lamp bytes. Example kBasic: bytes 2
// to 11, with two-byte fields at 2, 8 and 10 (the time constant and both thresholds), and block
// offset 5, image byte 7, sent as zero.
const Block kBlocks[] = {
    {kReadBasic, 2, 10, {0, 6, 8}, 5, 6},      {kReadLamp, 12, 8, {0, 0xFF, 0xFF}, 5, 8},
    {kReadDisplay, 20, 4, {0xFF, 0xFF, 0xFF}, 3, 4}, {kReadCooling, 24, 8, {0, 2, 4}, 7, 8},
    {kReadAnalog, 32, 4, {2, 0xFF, 0xFF}, 0xFF, 0},  {kReadIo, 36, 8, {0xFF, 0xFF, 0xFF}, 3, 4},
};

// Entries are separated by NUL and the list ends with an empty one. A record's value is the
// position of its entry, so inserting or reordering entries changes what stored settings mean.
const wchar_t kModelTexts[] = L"NVD7800\0NVD7600\0NVD7400\0";
// The position is also the lamp mask used by the lamp functions: bit 0 is D2, bit 1 is W, so 3
// means both.
const wchar_t kLampTexts[] = L"Off\0D2\0W\0D2+W\0";
const wchar_t kNegRangeTexts[] = L"Normal (-0.2AU)\0Higher (-0.8AU)\0";
const wchar_t kYesNoTexts[] = L"Yes\0No\0";
// There is no entry for off: the position plus one is the lamp mask, so position 2 means mask 3.
const wchar_t kLampPresetTexts[] = L"D2\0W\0D2+W\0";
const wchar_t kOffOnTexts[] = L"Off\0On\0";
const wchar_t kFilterTexts[] = L"Auto\0None\0White\0Yellow\0";
const wchar_t kFanModeTexts[] = L"Off\0Const. voltage\0Const. speed\0Const. temperature\0";
const wchar_t kAoutRangeTexts[] = L"1 V\0" L"2 V\0" L"3 V\0" L"4 V\0";
const wchar_t kAoutRatioTexts[] =
    L"0.2 V/AU\0" L"0.5 V/AU\0" L"1 V/AU\0" L"2 V/AU\0" L"5 V/AU\0" L"10 V/AU\0" L"Off\0";
const wchar_t kUnitsTexts[] = L"AU\0mAU\0mAU zero supp.\0";
const wchar_t kPrecisionTexts[] = L"1.235\0" L"1.2346\0" L"1.23457\0" L"1.234567\0";
const wchar_t kKeylockTexts[] = L"Locked\0Allow Autozero\0Unlocked\0";
const wchar_t kAinTexts[] = L"Off\0";
const wchar_t kDinTexts[] = L"Off\0Make autozero\0";
const wchar_t kDoutTexts[] =
    L"Off (open)\0Remote (On/Off)\0On >ThA\0On >ThB\0On <ThA ThB>\0On >ThA ThB<\0On when DIN1 is low\0"
    L"On when DIN2 is low\0On when leakage\0On when fatal error\0";
const wchar_t kLampStateTexts[] = L"Off\0On\0Init\0Deinit\0Unstable\0Unknown\0";
const wchar_t kDigInTexts[] = L"None\0DIN1\0DIN2\0DIN1+DIN2\0";
const wchar_t kAbsStatusTexts[] = L"OK\0NAN\0UNF\0OVF\0";
// Position 0 leaves the lamps alone; the others are the lamp mask plus one, so 4 means mask 3.
const wchar_t kLampStepTexts[] = L"Don't change\0Off\0D2\0W\0D2+W\0";

// The second number of an entry is its byte offset in the record's block. A field of two or four
// bytes needs the same offset in kInfoBlocks, or the block would keep it in the module's byte
// order.
const wchar_t kPowerDescriptor[] =
    L"|Vps[V;5;0;100|Vap[V;5;2;100|Van[V;5;4;100|Vcc[V;5;6;100|Vdd[V;5;8;100|Vlp[V;5;10;100|Vln[V;5;12;100|"
    L"Vht[V;5;14;100|Vad[V;5;16;100|Iad[mA;5;18;1|Vbl[V;5;20;100|Ibl[mA;5;22;1|Vfa[V;5;24;100|Ifa[mA;5;26;1";
const wchar_t kOpticalDescriptor[] =
    L"|Steps_zero;2;0;1|Steps_max;2;4;1|Steps_486;2;8;1|Steps_656;2;12;1|Signal_zero;1;16;1|Signal_max;1;18;1|"
    L"Signal_486;1;20;1|Signal_656;1;22;1|CCoef;10;24;1|Real_max;10;28;1|Real_486;10;32;1|Real_656;10;36;1";
const wchar_t kMotorsDescriptor[] =
    L"|MF_pos;2;0;1|MW_pos;2;4;1|MF_stat;0;8;1;run,stop,guard stop|MW_stat;0;9;1;run,stop,guard stop|"
    L"Drive_curr[mA;1;10;1|Phit1_stat;0;12;1;clear,undef,shade,disconnect,short|"
    L"Phit2_stat;0;13;1;clear,undef,shade,disconnect,short|Phit3_stat;0;14;1;clear,undef,shade,disconnect,short";
const wchar_t kLampsDescriptor[] =
    L"|D2_name;x140008;0;1|W_name;x140008;20;1|D2_uid;x100008;40;1|D2_sec_chip[h;2;56;3600|D2_sec[h;2;60;3600|"
    L"W_sec[h;2;64;3600|Sta0;0;68;1|Sta1;0;69;1|Err_sboff;0;70;1|Err_notig;0;71;1";
const wchar_t kCoolDescriptor[] = L"|Temp[\u00B0C;1;0;10|Fan1_speed[RPM;1;2;1|Fan2_speed[RPM;1;4;1";
const wchar_t kExAnalDescriptor[] =
    L"|Ref;2;0;1|Sam;2;4;1|Sens_ref;0;8;1|Sens_sam;0;9;1|Gain_ref;0;10;1|Gain_sam;0;11;1|SLeds;0;12;1|"
    L"Dac_gain;0;13;8;4x,2x,3x,1x";
const wchar_t kAutozeroDescriptor[] =
    L"|Gain_ref;10;0;1|Gain_sam;10;4;1|Dark_ref;2;8;1|Dark_sam;2;12;1|Light_ref;2;16;1|Light_sam;2;20;1|"
    L"Abs_bcg;10;24;1";
const wchar_t kCellDescriptor[] =
    L"|Cell_type;0;0;1;unknown,AC2.4,AC05,AC10,PC0.1,PC0.3,PC1.1,PC2.4,TC,other";
const wchar_t kBoardsDescriptor[] =
    L"|MainBoard;x100008;0;1|MainBoardHW;x080008;16;1|MainBoardFW;x080008;24;1|MainBoardUN;x1C0008;32;1|"
    L"DispBoard;x100008;60;1|DispBoardHW;x080008;76;1|DispBoardFW;x080008;84;1|DispBoardUN;x1C0008;92;1|"
    L"PwrBoard;x100008;120;1|PwrBoardHW;x080008;136;1|PwrBoardFW;x080008;144;1|EthModule;x100008;152;1|"
    L"EthModuleFW;x080008;168;1";

const wchar_t kHelp[] =
    L"Channel id (e.g. A, B, ...)\t{ch}\0Channel wavelength or math function (e.g. 254nm)\t{wl}\0-1\0"
    L"Device label\t{dl}\0Device serial number\t{sn}\0-1\0hide menu\0";
const wchar_t* const kPlaceholders[] = {L"{ch}", L"{wl}", L"{dl}", L"{sn}", nullptr};

struct Row {
    int index;
    DRV_ParamRow row;
    uint32_t group;
};

constexpr wchar_t kNm[] = L"nm";
constexpr wchar_t kMau[] = L"mAU";

// NVD_Create spreads these over an array by index. A list's default is a position, so the sample
// rate's 3 is 10 Hz and the time constant's 5 is 1 s; those two get their texts in NVD_Create
// because their lists are built at run time.
const Row kRows[] = {
    {NVD_MODEL, {.name = L"Model", .flags = 0x3, .type = DVT_UINT, .guit = DPK_LIST, .texts = kModelTexts}, 0},
    {NVD_LAMPS,
     {.name = L"Lamps", .flags = 0x200B, .type = DVT_UINT, .guit = DPK_LIST, .style = 1, .texts = kLampTexts,
      .max = 3},
     0},
    {NVD_WAVELENGTH,
     {.name = L"Wavelength", .quantity = L"length", .unit = kNm, .flags = 0x388B, .type = DVT_DOUBLE, .value = 254,
      .min = 190, .max = 800},
     0},
    {NVD_RATE,
     {.name = L"Sample rate", .quantity = L"frequency", .unit = L"Hz", .flags = 0x88B, .type = DVT_UINT,
      .guit = DPK_LIST, .value = 3},
     1},
    {NVD_TIMECONST,
     {.name = L"Time constant", .quantity = L"time", .unit = L"s", .flags = 0x8B, .type = DVT_UINT,
      .guit = DPK_LIST, .value = 5},
     1},
    {NVD_NEGRANGE,
     {.name = L"Negative range", .flags = 0x8B, .type = DVT_UINT, .guit = DPK_LIST, .texts = kNegRangeTexts}, 1},
    {NVD_WLAUTOZERO,
     {.name = L"WL. change autozero", .flags = 0x8B, .type = DVT_BOOL, .guit = DPK_LIST, .texts = kYesNoTexts}, 1},
    {NVD_THRESHOLD_A,
     {.name = L"Threshold", .quantity = L"absorbance", .unit = kMau, .flags = 0x208B, .type = DVT_INT,
      .value = 1000, .min = -100, .max = 4000, .suffix = L" A"},
     1},
    {NVD_THRESHOLD_B,
     {.name = L"Threshold", .quantity = L"absorbance", .unit = kMau, .flags = 0x208B, .type = DVT_INT,
      .value = 2000, .min = -100, .max = 4000, .suffix = L" B"},
     1},
    {NVD_PREHEAT,
     {.name = L"Preheat time", .quantity = L"time", .unit = L"s", .flags = 0x2883, .type = DVT_UINT, .value = 10,
      .max = 3600},
     2},
    {NVD_LAMP_PRESET,
     {.name = L"Lamp preset", .flags = 0x2083, .type = DVT_UINT, .guit = DPK_LIST, .texts = kLampPresetTexts,
      .value = 2, .max = 2},
     2},
    {NVD_TURNON_MODE,
     {.name = L"Lamp turn on mode", .flags = 0x83, .type = DVT_UINT, .guit = DPK_LIST, .texts = kOffOnTexts}, 2},
    {NVD_FILTER,
     {.name = L"Filter", .flags = 0x208B, .type = DVT_UINT, .guit = DPK_LIST, .texts = kFilterTexts, .max = 3}, 2},
    {NVD_FAN_MODE,
     {.name = L"Fan mode", .flags = 0x883, .type = DVT_UINT, .guit = DPK_LIST, .texts = kFanModeTexts, .value = 2},
     3},
    {NVD_FAN_VOLTAGE,
     {.name = L"Fans voltage", .quantity = L"voltage", .unit = L"V", .flags = 0x30308B, .type = DVT_DOUBLE,
      .value = 12, .min = 5, .max = 24},
     3},
    {NVD_FAN_SPEED,
     {.name = L"Fans speed", .quantity = L"revoltution", .unit = L"RPM", .flags = 0x308B, .type = DVT_UINT,
      .value = 4000, .min = 2000, .max = 10000},
     3},
    {NVD_ILLUM_TEMP,
     {.name = L"Illum. temperature", .quantity = L"temperature", .unit = L"\u00B0C", .flags = 0x12308B,
      .type = DVT_DOUBLE, .value = 40, .min = 20, .max = 60},
     3},
    {NVD_AOUT_RANGE,
     {.name = L"Analog output range", .flags = 0x88B, .type = DVT_UINT, .guit = DPK_LIST, .texts = kAoutRangeTexts},
     4},
    {NVD_AOUT_RATIO,
     {.name = L"Analog output ratio", .flags = 0x8B, .type = DVT_UINT, .guit = DPK_LIST, .texts = kAoutRatioTexts,
      .value = 6},
     4},
    {NVD_AOUT_OFFSET,
     {.name = L"Analog out. offset", .quantity = L"voltage", .unit = L"mV", .flags = 0x308B, .type = DVT_UINT,
      .max = 1000},
     4},
    {NVD_BRIGHTNESS,
     {.name = L"Brightness", .flags = 0x883, .type = DVT_UINT, .guit = DPK_LIST, .texts = DLB_BrightnessTexts,
      .value = 3},
     5},
    {NVD_ABS_UNITS,
     {.name = L"ABS units", .flags = 0x83, .type = DVT_UINT, .guit = DPK_LIST, .texts = kUnitsTexts, .value = 1}, 5},
    {NVD_ABS_PRECISION,
     {.name = L"ABS precision", .flags = 0x83, .type = DVT_UINT, .guit = DPK_LIST, .texts = kPrecisionTexts,
      .value = 3},
     5},
    {NVD_BEEP_MODE,
     {.name = L"Beep mode", .flags = 0x883, .type = DVT_UINT, .guit = DPK_BITS, .texts = DLB_BeepTexts, .value = 15}, 6},
    {NVD_LEAKAGE,
     {.name = L"Leakage use", .flags = 0x83, .type = DVT_UINT, .guit = DPK_LIST, .texts = DLB_LeakageTexts, .value = 1},
     6},
    {NVD_KEYLOCK,
     {.name = L"Remote keylock", .flags = 0x83, .type = DVT_UINT, .guit = DPK_LIST, .texts = kKeylockTexts}, 6},
    {NVD_CFG_AIN,
     {.name = L"Config", .flags = 0x83, .type = DVT_UINT, .guit = DPK_LIST, .texts = kAinTexts, .suffix = L" AIN"},
     6},
    {NVD_CFG_DIN1,
     {.name = L"Config", .flags = 0x83, .type = DVT_UINT, .guit = DPK_LIST, .texts = kDinTexts, .suffix = L" DIN1"},
     6},
    {NVD_CFG_DIN2,
     {.name = L"Config", .flags = 0x83, .type = DVT_UINT, .guit = DPK_LIST, .texts = kDinTexts, .suffix = L" DIN2"},
     6},
    {NVD_CFG_DOUT,
     {.name = L"Config", .flags = 0x83, .type = DVT_UINT, .guit = DPK_LIST, .texts = kDoutTexts, .value = 1,
      .suffix = L" DOUT"},
     6},
    {NVD_DIG_OUT,
     {.name = L"Digital outputs", .flags = 0x308B, .type = DVT_UINT, .guit = DPK_SWITCH, .texts = DLB_DigOutTexts,
      .max = 1},
     0},
    {NVD_ACT_DIN1,
     {.name = L"Action", .flags = 0x3, .type = DVT_UINT, .guit = DPK_TRIGGER, .value = 0x10011, .suffix = L" DIN1"}, 0},
    {NVD_ACT_DIN2,
     {.name = L"Action", .flags = 0x3, .type = DVT_UINT, .guit = DPK_TRIGGER, .value = 0x20001, .suffix = L" DIN2"}, 0},
    {NVD_STATUS, {.name = L"Status", .flags = 0x5, .type = DVT_UINT, .guit = DPK_READOUT, .style = 1}, 0},
    {NVD_D2_LAMP,
     {.name = L"D2 lamp", .flags = 0x5, .type = DVT_BOOL, .guit = DPK_READOUT, .style = 1, .texts = kLampStateTexts},
     0},
    {NVD_W_LAMP,
     {.name = L"W lamp", .flags = 0x5, .type = DVT_BOOL, .guit = DPK_READOUT, .style = 1, .texts = kLampStateTexts},
     0},
    {NVD_D2_LIFE,
     {.name = L"D2 life time", .quantity = L"time", .unit = L"h", .flags = 0x220005, .type = DVT_DOUBLE,
      .guit = DPK_READOUT},
     0},
    {NVD_W_LIFE,
     {.name = L"W life time", .quantity = L"time", .unit = L"h", .flags = 0x220005, .type = DVT_DOUBLE,
      .guit = DPK_READOUT},
     0},
    {NVD_ERRORS, {.name = L"Errors", .flags = 0x4005, .type = DVT_BLOB, .guit = DPK_READOUT, .textBytes = 8}, 0},
    {NVD_WARNINGS, {.name = L"Warnings", .flags = 0x4005, .type = DVT_BLOB, .guit = DPK_READOUT, .textBytes = 8}, 0},
    {NVD_ANALOG_IN,
     {.name = L"Analog input", .quantity = L"voltage", .unit = L"V", .flags = 0x200005, .type = DVT_DOUBLE,
      .guit = DPK_READOUT},
     0},
    {NVD_DIG_IN,
     {.name = L"Digital inputs", .flags = 0x5, .type = DVT_UINT, .guit = DPK_READOUT, .texts = kDigInTexts}, 0},
    {NVD_ABSORBANCE,
     {.name = L"Absorbance", .quantity = L"absorbance", .unit = kMau, .flags = 0x340110, .type = DVT_DOUBLE,
      .style = 1},
     0},
    {NVD_ABS_STATUS,
     {.name = L"Abs. status", .flags = 0x5, .type = DVT_UINT, .guit = DPK_READOUT, .texts = kAbsStatusTexts}, 0},
    {NVD_REFERENCE,
     {.name = L"Reference", .quantity = L"intensity", .unit = L"%", .flags = 0x200005, .type = DVT_DOUBLE}, 0},
    {NVD_SAMPLE, {.name = L"Sample", .quantity = L"intensity", .unit = L"%", .flags = 0x200005, .type = DVT_DOUBLE},
     0},
    {NVD_LAMP_TEMP,
     {.name = L"Lamp temperature", .quantity = L"temperature", .unit = L"\u00B0C", .flags = 0x100510,
      .type = DVT_DOUBLE},
     0},
    {NVD_INIT_LAMPS,
     {.name = L"Initial lamp state", .flags = 0x2003, .type = DVT_UINT, .guit = DPK_LIST, .texts = kLampStepTexts,
      .max = 4},
     0},
    {NVD_FINAL_LAMPS,
     {.name = L"Final lamp state", .flags = 0x2003, .type = DVT_UINT, .guit = DPK_LIST, .texts = kLampStepTexts,
      .max = 4},
     0},
    {NVD_USER_SPEC, {.name = L"User specification", .flags = 0x801, .type = DVT_TEXT,
        .textBytes = DLB_SPEC_TEXT_BYTES}, 0},
    {NVD_ADV_SPEC, {.name = L"Adv. specification", .flags = 0x801, .type = DVT_TEXT,
        .textBytes = DLB_SPEC_TEXT_BYTES}, 0},
    {NVD_POWER_INFO,
     {.name = L"Power info", .flags = 0x4805, .type = DVT_BLOB, .guit = DPK_INFOLIST, .texts = kPowerDescriptor,
      .textBytes = 28},
     0},
    {NVD_OPTICAL_INFO,
     {.name = L"Optical info", .flags = 0x4805, .type = DVT_BLOB, .guit = DPK_INFOLIST, .texts = kOpticalDescriptor,
      .textBytes = 40},
     0},
    {NVD_MOTORS_INFO,
     {.name = L"Motors info", .flags = 0x4805, .type = DVT_BLOB, .guit = DPK_INFOLIST, .texts = kMotorsDescriptor,
      .textBytes = 16},
     0},
    {NVD_LAMPS_INFO,
     {.name = L"Lamps info", .flags = 0x4805, .type = DVT_BLOB, .guit = DPK_INFOLIST, .texts = kLampsDescriptor,
      .textBytes = 72},
     0},
    {NVD_COOL_INFO,
     {.name = L"Cool info", .flags = 0x4805, .type = DVT_BLOB, .guit = DPK_INFOLIST, .texts = kCoolDescriptor,
      .textBytes = 6},
     0},
    {NVD_EXANAL_INFO,
     {.name = L"ExAnal info", .flags = 0x4805, .type = DVT_BLOB, .guit = DPK_INFOLIST, .texts = kExAnalDescriptor,
      .textBytes = 16},
     0},
    {NVD_AUTOZERO_INFO,
     {.name = L"Autozero info", .flags = 0x4805, .type = DVT_BLOB, .guit = DPK_INFOLIST,
      .texts = kAutozeroDescriptor, .textBytes = 28},
     0},
    {NVD_CELL_INFO,
     {.name = L"Cell info", .flags = 0x4805, .type = DVT_BLOB, .guit = DPK_INFOLIST, .texts = kCellDescriptor,
      .textBytes = 8},
     0},
    {NVD_BOARDS_INFO,
     {.name = L"Boards info", .flags = 0x4005, .type = DVT_BLOB, .guit = DPK_INFOLIST, .texts = kBoardsDescriptor,
      .textBytes = 176},
     0},
    {NVD_ETHERNET_INFO,
     {.name = L"Ethernet info", .flags = 0x4805, .type = DVT_BLOB, .guit = DPK_INFOLIST,
      .texts = DLB_EthernetDescriptor, .textBytes = 34},
     0},
    {NVD_DEVICE_TIME,
     {.name = L"Device time", .quantity = L"time", .unit = L"h", .flags = 0x420005, .type = DVT_DOUBLE}, 0},
    {NVD_T_SCAN, {.name = L"t_scan", .type = DVT_BLOB, .textBytes = sizeof(NvdScanData)}, 0},
    {NVD_T_LOG, {.name = L"t_log", .type = DVT_HEX}, 0},
    {NVD_T_CMP, {.name = L"t_cmp", .type = DVT_HEX}, 0},
    {NVD_T_ONLINE, {.name = L"t_online", .type = DVT_HEX}, 0},
    {NVD_T_DLGINIT, {.name = L"t_dlginit", .type = DVT_HEX}, 0},
    {NVD_T_TOPERROR, {.name = L"t_toperror", .type = DVT_INT}, 0},
    {NVD_T_SETALL, {.name = L"t_setall", .flags = 0x4000, .type = DVT_BLOB, .textBytes = NVD_SETTINGS_BYTES}, 0},
    {NVD_T_FIFOST, {.name = L"t_fifost", .flags = 0x4000, .type = DVT_BLOB, .textBytes = NVD_FIFOSTATE_BYTES}, 0},
};

const wchar_t* const kActionNames[NVD_ACTION_COUNT] = {
    L"Autozero", L"Stop error sound", L"Optical calibration", L"Clear FIFO", L"Make a beep", L"Make a low beep",
    L"SPEC opt. cal. (-3/+5)", L"SPEC opt. cal. (+13/-11)", nullptr, L"t_readlog_start", L"t_readlog_cont",
    L"t_readcmp_start", L"t_readcmp_cont"};

// What the driver keeps beside its records: the log lists and the windows
// of its panel and start-up page, which a record's word cannot hold.
struct Area {
    // Null until NVD_Init makes the lists; FreeLists releases them and clears both pointers.
    // NVD_ReadLogStep and NVD_ReadCompLogStep refuse to run without theirs.
    ItemList* log;
    ItemList* compLog;
    HWND online;
    HWND dlgInit;
};
Area* AreaOf(DeviceContext* dev) { return DEV_DriverState<Area>(dev); }

// Must hold before a record is touched: P does no range check of its own, so a table that is
// absent or shorter than the driver's would be indexed past its end.
bool HasTables(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= NVD_PARAM_COUNT; }
ParamRecord& P(DeviceContext* dev, int i) { return dev->params[i]; }

uint8_t* Image(DeviceContext* dev) {
    ParamRecord& r = P(dev, NVD_T_SETALL);
    return r.val.blob.data && r.val.blob.len >= NVD_SETTINGS_BYTES ? static_cast<uint8_t*>(r.val.blob.data) : nullptr;
}

NvdFifoState* FifoState(DeviceContext* dev) {
    ParamRecord& r = P(dev, NVD_T_FIFOST);
    return r.val.blob.data && r.val.blob.len >= sizeof(NvdFifoState) ? static_cast<NvdFifoState*>(r.val.blob.data)
                                                                     : nullptr;
}

uint16_t Host16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
void PutHost16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

int Result(int r, int unexpected = ERROR_INVALID_FUNCTION) { return DLB_CommandResult(r, unexpected); }

// The caller puts the request data at Request(dev) first and must take what it needs from
// Reply(dev) before the next exchange on the same link. got receives the length of the reply's
// data, to be compared with the fields that are read.
int Exchange(DeviceContext* dev, uint16_t cmd, uint16_t dataLen, uint16_t* got, double* mid) {
    return DLB_TimedTransact(dev, cmd, dataLen, got, mid);
}

const uint8_t* Reply(DeviceContext* dev) { return DLB_ReplyData(&dev->link); }
uint8_t* Request(DeviceContext* dev) { return DLB_RequestData(&dev->link); }

// Runs over consecutive record numbers, last included. Time and status are written for failures as
// well, so a record shows when its last attempt was and how it ended, while its value stays.
void Stamp(DeviceContext* dev, int first, int last, double time, int r) {
    for (int i = first; i <= last; ++i) {
        DRV_PutTime(&P(dev, i), time);
        DRV_PutStatus(&P(dev, i), static_cast<uint32_t>(r));
    }
}

// last is the highest position, not the count. A code between two entries takes the next larger
// one: 3 Hz gives position 2, which is 5 Hz. A code above the table, such as 150, gives last.
uint32_t CodeIndex(const int* codes, int last, int code) {
    for (int i = 0; i < last; ++i)
        if (codes[i] >= code) return static_cast<uint32_t>(i);
    return static_cast<uint32_t>(last);
}

// The block in the image's layout, host order, from the module's bytes.
void BlockToHost(const Block& b, const uint8_t* wire, uint8_t* out) {
    std::memcpy(out, wire, b.size);
    for (uint8_t w : b.wide)
        if (w != 0xFF) PutHost16(out + w, DLB_Get16(wire + w));
    // The module counts the lamp preset from 1, the image from 0: a 3 becomes 2. A 0 stays 0
    // instead of wrapping to 255.
    if (b.readCmd == kReadLamp) out[2] = wire[2] ? static_cast<uint8_t>(wire[2] - 1) : 0;
}

// Decodes straight from the wire bytes, not from the image form, so two-byte fields go through
// DLB_Get16 and offsets count from the block's start. The caller has already checked that the
// reply is at least as long as the block.
void DecodeBlock(DeviceContext* dev, BlockId id, const uint8_t* d) {
    auto u = [&](int i) -> uint32_t& { return P(dev, i).val.u; };
    switch (id) {
        case kBasic:
            u(NVD_TIMECONST) = CodeIndex(kTimeConstCodes, 8, DLB_Get16(d));
            u(NVD_RATE) = CodeIndex(kRateCodes, 6, d[2]);
            u(NVD_NEGRANGE) = d[3] != 0;
            u(NVD_WLAUTOZERO) = d[4] != 0;
            // Goes through int16_t so that negative thresholds survive: 0xFF9C becomes -100, where
            // a plain widening would give 65436.
            P(dev, NVD_THRESHOLD_A).val.i = static_cast<int16_t>(DLB_Get16(d + 6));
            P(dev, NVD_THRESHOLD_B).val.i = static_cast<int16_t>(DLB_Get16(d + 8));
            break;
        case kLamp:
            u(NVD_PREHEAT) = DLB_Get16(d);
            u(NVD_LAMP_PRESET) = d[2] ? d[2] - 1u : 0u;
            u(NVD_TURNON_MODE) = d[3];
            u(NVD_FILTER) = d[4];
            break;
        case kDisplay:
            u(NVD_BRIGHTNESS) = d[0] ? d[0] - 1u : 0u;
            u(NVD_ABS_UNITS) = d[1];
            u(NVD_ABS_PRECISION) = d[2];
            break;
        case kCooling:
            // Millivolts become volts and, two lines on, tenths of a degree become degrees: 12000
            // gives 12 V and 400 gives 40. StoreField does the reverse.
            P(dev, NVD_FAN_VOLTAGE).val.d = DLB_Get16(d) / 1000.0;
            u(NVD_FAN_SPEED) = DLB_Get16(d + 2);
            P(dev, NVD_ILLUM_TEMP).val.d = DLB_Get16(d + 4) / 10.0;
            u(NVD_FAN_MODE) = d[6];
            break;
        case kAnalog:
            u(NVD_AOUT_RANGE) = d[0];
            u(NVD_AOUT_RATIO) = d[1];
            u(NVD_AOUT_OFFSET) = DLB_Get16(d + 2);
            break;
        case kIo:
            u(NVD_BEEP_MODE) = d[0];
            u(NVD_LEAKAGE) = d[1];
            u(NVD_KEYLOCK) = d[2];
            // The four input and output settings take bytes 4 to 7 and go to four consecutive
            // records from NVD_CFG_AIN on. Byte 3 is the gap that BlockToWire sends as zero.
            for (int k = 0; k < 4; ++k) u(NVD_CFG_AIN + k) = d[4 + k];
            break;
    }
}

// The records each block feeds.
void BlockRecords(BlockId id, int* first, int* last) {
    // In BlockId order, with the first and the last record both included. These are plain record
    // numbers, so renumbering the records means changing them here as well.
    static const int ranges[][2] = {{4, 9}, {10, 13}, {21, 23}, {14, 17}, {18, 20}, {24, 30}};
    *first = ranges[id][0];
    *last = ranges[id][1];
}

// out, when given, receives the block in the image's layout. The driver's own image is not touched
// unless the caller passes a place inside it. A failed read leaves the values and out as they
// were.
int ReadBlock(DeviceContext* dev, BlockId id, void* out) {
    if (!HasTables(dev)) return ERROR_INVALID_FUNCTION;
    const Block& b = kBlocks[id];
    double t = 0;
    uint16_t got = 0;
    int r = Result(Exchange(dev, b.readCmd, 0, &got, &t));
    // A longer reply is taken and its tail ignored; a shorter one must fail here, because
    // DecodeBlock reads up to the end of the block.
    if (r == 0 && got < b.size) r = ERROR_INVALID_FUNCTION;
    if (r == 0) {
        DecodeBlock(dev, id, Reply(dev));
        if (out) BlockToHost(b, Reply(dev), static_cast<uint8_t*>(out));
    }
    int first = 0, last = 0;
    BlockRecords(id, &first, &last);
    Stamp(dev, first, last, t, r);
    return r;
}

// The request bytes of a block from its image form.
void BlockToWire(const Block& b, const uint8_t* host, uint8_t* wire) {
    std::memcpy(wire, host, b.size);
    for (uint8_t w : b.wide)
        if (w != 0xFF) DLB_Put16(wire + w, Host16(host + w));
    // These bytes have no setting behind them and go out as zero whatever the image holds; for the
    // lamp block they are offsets 5 to 7.
    if (b.unsent != 0xFF)
        for (int k = b.unsent; k < b.unsentEnd; ++k) wire[k] = 0;
    // Back to the module's count from 1: position 2, D2+W, goes out as 3. It must follow the copy,
    // which put the host's value there.
    if (b.readCmd == kReadLamp) wire[2] = static_cast<uint8_t>(host[2] + 1);
}

int WriteBlock(DeviceContext* dev, BlockId id, const void* block) {
    if (!HasTables(dev)) return ERROR_INVALID_FUNCTION;
    const Block& b = kBlocks[id];
    const uint8_t* img = Image(dev);
    // A caller's block must be in the image's layout. Without one the stored image is sent, all
    // fields of the block together, so the neighbours of a changed setting have to be right in the
    // image too.
    const uint8_t* src = block ? static_cast<const uint8_t*>(block) : img ? img + b.at : nullptr;
    if (!src) return ERROR_INVALID_HANDLE;
    BlockToWire(b, src, Request(dev));
    return Result(Exchange(dev, static_cast<uint16_t>(b.readCmd + 1), b.size, nullptr, nullptr));
}

void ReadBoards(DeviceContext* dev) {
    ParamRecord& rec = P(dev, NVD_BOARDS_INFO);
    if (!rec.val.blob.data || rec.val.blob.len < 176) return;
    auto* block = static_cast<uint8_t*>(rec.val.blob.data);
    struct Place {
        int name, hw, fw, un;
    };
    // One row per board number, with the offsets kBoardsDescriptor names; -1 marks a field that
    // the layout does not have for this board.
    static const Place kPlaces[4] = {{0, 16, 24, 32}, {60, 76, 84, 92}, {120, 136, 144, -1}, {152, -1, 168, -1}};
    for (uint8_t b = 0; b < 4; ++b) {
        uint8_t board[DLB_BOARD_SIZE];
        if (DLB_ReadBoardInfo(dev, b, board)) continue;
        const Place& at = kPlaces[b];
        char text[16];
        DLB_PutTextField(block, static_cast<uint32_t>(at.name), 16, DLB_TextField(board, 16));
        if (at.hw >= 0) {
            std::snprintf(text, sizeof text, "%04X", Host16(board + 50));
            DLB_PutTextField(block, static_cast<uint32_t>(at.hw), 8, text);
        }
        // The number is a hundred times the version: 305 gives "3.05" and 210 gives "2.10".
        const uint16_t fw = Host16(board + 44);
        std::snprintf(text, sizeof text, "%d.%02d", fw / 100, fw % 100);
        DLB_PutTextField(block, static_cast<uint32_t>(at.fw), 8, text);
        if (at.un >= 0) DLB_PutTextField(block, static_cast<uint32_t>(at.un), 28, DLB_TextField(board + 16, 28));
    }
}

// DLB_FreeList clears the pointers, so a second call finds nothing to free, and NVD_Init can call
// this before the first lists exist.
void FreeLists(DeviceContext* dev) {
    Area* a = AreaOf(dev);
    DLB_FreeList(&a->log);
    DLB_FreeList(&a->compLog);
}

}  // namespace

// ---- Registry and lifecycle --------------------------------------------------------------

int NVD_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

int NVD_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    dev->link.allowed[0] |= DLB_BAUD_MASK;
    dev->frameFlags = 0;
    DRV_SetDevice(dev, DEVT_DETECTOR, 0, 100, 200, 500);
    dev->panelPeriod1 = 100;
    dev->panelPeriod2 = 100;
    dev->selfTimed = 1;
    dev->readAllAtOnce = 1;
    dev->dnAvailable = 1;
    dev->dnUse = 0;
    std::wcscpy(dev->dnFormat, L"Abs {wl}");
    dev->dnHelp = kHelp;
    std::call_once(g_listsOnce, [] {
        DEV_MakeNumberList(g_rateTexts, 7, kRateCodes, 1.0);
        DEV_MakeNumberList(g_timeConstTexts, 9, kTimeConstCodes, 0.001);
    });
    // Zeroed first, so an index without a row in kRows becomes an empty record. The two number
    // lists are put in before DRV_BuildParams sees the rows.
    DRV_ParamRow rows[NVD_PARAM_COUNT] = {};
    for (const Row& r : kRows) rows[r.index] = r.row;
    rows[NVD_RATE].texts = g_rateTexts;
    rows[NVD_TIMECONST].texts = g_timeConstTexts;
    if (DRV_BuildParams(dev, rows, NVD_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    for (const Row& r : kRows) P(dev, r.index).group = r.group;
    // Bit numbers start at 0, so 0 would name an error; -1 stands for none.
    P(dev, NVD_T_TOPERROR).val.i = -1;
    // The optical calibrations with offsets are a service tool's.
    const wchar_t* names[NVD_ACTION_COUNT];
    std::memcpy(names, kActionNames, sizeof names);
    if (!DEV_IsInternalMode()) names[NVD_ACT_SPECCAL1] = names[NVD_ACT_SPECCAL2] = nullptr;
    if (DRV_BuildActions(dev, names, NVD_ACTION_COUNT)) return ERROR_OUTOFMEMORY;
    *AreaOf(dev) = Area{};
    DeviceOps& ops = dev->ops;
    ops.OpInfo = NVD_Info;
    ops.OpSearch = NVD_Search;
    ops.OpOpen = NVD_Open;
    ops.OpClose = NVD_Close;
    ops.OpIdentify = NVD_Identify;
    ops.OpValidate = NVD_Validate;
    ops.OpInit = NVD_Init;
    ops.OpDeinit = NVD_Deinit;
    ops.OpAction = NVD_Action;
    ops.OpRead = NVD_Read;
    ops.OpWrite = NVD_Write;
    ops.OpPreset = NVD_Preset;
    ops.OpEvent = NVD_Event;
    ops.OpAutozero = NVD_Autozero;
    ops.OpGetSignal = NVD_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = NVD_ParamPageProc;
    ops.OpStartStopPage = NVD_StartStopPageProc;
    ops.OpPanel = NVD_PanelProc;
#endif
    return 0;
}

int NVD_Search(DeviceContext* dev, ItemList* out) { return DLB_FindModules(dev, out, L"*NVD7*", 0); }

int NVD_Open(DeviceContext* dev) { return dev ? DLB_OpenDevice(dev) : ERROR_INVALID_HANDLE; }

int NVD_Close(DeviceContext* dev) { return dev ? DLB_CloseDevice(dev) : ERROR_INVALID_HANDLE; }

// Besides filling the texts, a match stores the model number in NVD_MODEL. NVD_Init relies on that
// side effect to compare the module with the configuration, and puts the old number back when they
// differ.
int NVD_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return 0;
    char name[17] = {};
    if (!DLB_IdentifyModule(dev, "NVD7", model, second, firmware, serial, name)) return 0;
    // Model 0 covers the other names that begin with NVD7. Only seven characters are compared, so
    // a longer name such as "NVD7600X" still counts as an NVD7600.
    uint32_t m = 0;
    if (std::strncmp(name, "NVD7600", 7) == 0) m = 1;
    else if (std::strncmp(name, "NVD7400", 7) == 0) m = 2;
    if (HasTables(dev)) P(dev, NVD_MODEL).val.u = m;
    return 1;
}

// Index -1 asks for the whole set; with another index only the link's port is set back to the
// fixed one. The result is 1 in each case.
int NVD_Validate(DeviceContext* dev, int index) {
    if (!dev) return 1;
    dev->link.port = DLB_MODULE_PORT;
    if (!HasTables(dev) || index != -1) return 1;
    const NvdModelRow& row = NVD_ModelRow(P(dev, NVD_MODEL).val.u);
    ParamRecord& wl = P(dev, NVD_WAVELENGTH);
    wl.min.d = row.wlMin;
    wl.max.d = row.wlMax;
    wl.flags = (wl.flags & ~DPF_DECIMALS) | DPF_MAKEDECIMALS(row.decimals);
    // Mask 1 is D2 alone; 2 or 3 includes W. Each maximum cuts its list after the last entry
    // without W: the lamps at 1, the preset at 0, and the initial and final states at 2, which is
    // D2 after "Don't change" and "Off".
    const bool hasW = row.lampMask > 1;
    P(dev, NVD_LAMPS).max.u = hasW ? 3 : 1;
    P(dev, NVD_LAMP_PRESET).max.u = hasW ? 2 : 0;
    P(dev, NVD_INIT_LAMPS).max.u = hasW ? 4 : 2;
    P(dev, NVD_FINAL_LAMPS).max.u = hasW ? 4 : 2;
    P(dev, NVD_FILTER).max.u = row.filterMax;
    if (dev->dnUse) NVD_UpdateSignalName(dev);
    return 1;
}

// The order matters: identity first, so that no lamp command reaches a wrong module; then the
// status, the board texts, the logs and the lamps; last the fresh sample clock. An error returns
// at once and leaves the steps already done in place.
int NVD_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    // Kept because NVD_Identify overwrites the record. Both failing paths write it back, so a
    // different or silent module does not change the configured model.
    const uint32_t configured = P(dev, NVD_MODEL).val.u;
    if (NVD_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) {
        P(dev, NVD_MODEL).val.u = configured;
        return ERROR_FILE_INVALID;
    }
    if (P(dev, NVD_MODEL).val.u != configured) {
        P(dev, NVD_MODEL).val.u = configured;
        return ERROR_INVALID_PARAMETER;
    }
    P(dev, NVD_T_TOPERROR).val.i = -1;
    // Forgetting the reported errors before the first status read makes errors that still stand be
    // reported again for this run.
    if (uint8_t* img = Image(dev)) std::memset(img + kImgSeenErrors, 0, 8);
    if (NVD_ReadStatus(dev, nullptr)) return ERROR_ACCESS_DENIED;
    ReadBoards(dev);
    // Lists from an earlier initiation are released first, since the assignments below would lose
    // their pointers.
    FreeLists(dev);
    AreaOf(dev)->log = DLB_NewLogList();
    AreaOf(dev)->compLog = DLB_NewCompLogList();
    DEV_SetProgress(25, DRV_Text(L"Setting parameters"), progress);
    // A position in kLampStepTexts: 0 sends nothing, 1 to 4 become lamp masks 0 to 3.
    const uint32_t lamps = P(dev, NVD_INIT_LAMPS).val.u;
    if (lamps) {
        DEV_SetProgress(50, DRV_Text(L"Setting lamps"), progress);
        if (const int r = NVD_SetLamps(dev, lamps - 1, nullptr)) return r;
    }
    // Starts the sample clock at the present time, so the predicted times of the first block lie
    // near its request. Otherwise NVD_StampBlock would run on from the end of an earlier run.
    if (NvdFifoState* st = FifoState(dev)) {
        *st = NvdFifoState{};
        st->nextTime = CLK_NowMs();
    }
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    // Goes through int64_t, as converting a double beyond the 32-bit range straight to uint32_t is
    // undefined; this way the low 32 bits are kept.
    dev->initTime = static_cast<uint32_t>(static_cast<int64_t>(CLK_NowMs()));
    return 0;
}

int NVD_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    const uint32_t lamps = P(dev, NVD_FINAL_LAMPS).val.u;
    if (lamps) {
        DEV_SetProgress(50, DRV_Text(L"Setting lamps"), progress);
        if (const int r = NVD_SetLamps(dev, lamps - 1, nullptr)) return r;
    }
    FreeLists(dev);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int NVD_Event(DeviceContext* dev, int code, int arg) {
    if (!dev) return 0;
    // With the query bit set the code is only asked about: the answer is 1 for the two events
    // handled below, and nothing is done. A new case needs its code here too.
    if (code & DEVE_QUERY) {
        const int asked = code & ~DEVE_QUERY;
        return asked == DEVE_SPECTRUM || asked == DEVE_LAMPS ? 1 : 0;
    }
    switch (code) {
        case DEVE_SPECTRUM:
            // SendMessageW returns only after the panel has handled the command. Without an open
            // panel the event still counts as handled.
            if (HasTables(dev) && AreaOf(dev)->online)
                SendMessageW(AreaOf(dev)->online, WM_COMMAND, 5105, 1);
            return 1;
        case DEVE_LAMPS:
            // The preset has no entry for off, so one is added to get the mask: preset 0 lights D2
            // alone, mask 1. An arg of 0 switches both lamps off. The result of the switching is
            // dropped; 1 says only that the event was known.
            if (HasTables(dev)) NVD_SetLamps(dev, arg ? P(dev, NVD_LAMP_PRESET).val.u + 1 : 0, nullptr);
            return 1;
        default: return 0;
    }
}

int NVD_SignalNameText(DeviceContext* dev, int signal, int placeholder, wchar_t* buffer, int length) {
    if (!dev || !buffer || length <= 0 || (signal & 0xFFFF) != 0) return 0;
    wchar_t text[64] = {};
    switch (placeholder) {
        case 0: std::wcscpy(text, L"A"); break;
        case 1:
            if (!HasTables(dev)) return 0;
            PLT_snwprintf(text, 64, L"%.0lfnm", P(dev, NVD_WAVELENGTH).val.d);
            break;
        case 2: {
            const wchar_t* label = DEV_GetLabel(dev);
            const wchar_t* t = label && label[0] ? label : DEV_GetModel(dev);
            std::wcsncpy(text, t ? t : L"", 63);
            break;
        }
        case 3: {
            const wchar_t* sn = DEV_GetSerial(dev);
            std::wcsncpy(text, sn && sn[0] ? sn : L"<sn>", 63);
            break;
        }
        default: return 0;
    }
    // wcsncpy writes no NUL when the text fills the length, so the last place is set by hand and a
    // long label is cut.
    std::wcsncpy(buffer, text, static_cast<size_t>(length));
    buffer[length - 1] = L'\0';
    return 1;
}

int NVD_UpdateSignalName(DeviceContext* dev) {
    if (!dev) return 0;
    const wchar_t* format = dev->dnFormat[0] ? dev->dnFormat : L"Abs {wl}";
    wchar_t name[64] = {};
    if (DEV_ExpandSignalName(dev, 0, format, kPlaceholders, NVD_SignalNameText, name, 64))
        DEV_SetSignalLabel(dev, 0, name);
    return 1;
}

// ---- Status ------------------------------------------------------------------------------------

int NVD_DecodeStatus(const uint8_t* d, uint32_t len, NvdStatus* out) {
    // The device time, the last field a reply must carry, ends at byte 52. The two intensities up
    // to byte 60 are optional and announced through hasIntensities.
    if (!d || !out || len < 52) return ERROR_FILE_NOT_FOUND;
    NvdStatus s{};
    s.state = d[0];
    s.d2 = d[2];
    s.w = d[3];
    s.d2Seconds = DLB_Get32(d + 4);
    s.wSeconds = DLB_Get32(d + 8);
    s.lampTemp = DLB_Get16(d + 12);
    s.wavelength = DLB_Get16(d + 16);
    s.analogMv = DLB_Get16(d + 24);
    s.inputs = d[26];
    s.outputs = d[27];
    // The module sends the high word first, while the arrays hold bits 0 to 31 first, so the two
    // words are crossed here.
    s.errors[1] = DLB_Get32(d + 28);
    s.errors[0] = DLB_Get32(d + 32);
    s.warnings[1] = DLB_Get32(d + 36);
    s.warnings[0] = DLB_Get32(d + 40);
    s.deviceSeconds = DLB_Get32(d + 48);
    if (len >= 60) {
        s.hasIntensities = 1;
        const uint32_t ref = DLB_Get32(d + 52), sam = DLB_Get32(d + 56);
        std::memcpy(&s.reference, &ref, 4);
        std::memcpy(&s.sample, &sam, 4);
    }
    *out = s;
    return 0;
}

uint32_t NVD_StatusLampMask(const NvdStatus& s) {
    // Going by kLampStateTexts, Init and Unstable count as lit beside On, so a lamp that is still
    // starting is not taken for off. D2 on and W in Init give 3.
    auto lit = [](uint8_t st) { return st == 1 || st == 2 || st == 4; };
    return (lit(s.d2) ? 1u : 0u) | (lit(s.w) ? 2u : 0u);
}

// One request refreshes the lamps, wavelength, inputs, errors and intensities, then new errors are
// reported and input triggers run. A failed read keeps the values but puts its time and error into
// their records. stateOut is written only on success.
int NVD_ReadStatus(DeviceContext* dev, uint8_t* stateOut) {
    if (!HasTables(dev)) return ERROR_INVALID_FUNCTION;
    const uint32_t oldInputs = P(dev, NVD_DIG_IN).val.u;
    double t = 0;
    uint16_t got = 0;
    int r = Result(Exchange(dev, kStatus, 0, &got, &t), ERROR_FILE_NOT_FOUND);
    NvdStatus s{};
    if (r == 0) r = NVD_DecodeStatus(Reply(dev), got, &s);
    bool refValid = false, samValid = false;
    if (r == 0) {
        DRV_PutWord(&P(dev, NVD_STATUS), s.state);
        DRV_PutWord(&P(dev, NVD_D2_LAMP), s.d2);
        DRV_PutWord(&P(dev, NVD_W_LAMP), s.w);
        DRV_PutValue(&P(dev, NVD_D2_LIFE), s.d2Seconds / 3600.0);
        DRV_PutValue(&P(dev, NVD_W_LIFE), s.wSeconds / 3600.0);
        DRV_PutValue(&P(dev, NVD_LAMP_TEMP), s.lampTemp * 0.1);
        DRV_PutValue(&P(dev, NVD_WAVELENGTH), s.wavelength);
        DRV_PutValue(&P(dev, NVD_ANALOG_IN), s.analogMv / 1000.0);
        DRV_PutWord(&P(dev, NVD_DIG_IN), s.inputs);
        DRV_PutWord(&P(dev, NVD_DIG_OUT), s.outputs);
        std::memcpy(P(dev, NVD_ERRORS).val.blob.data, s.errors, 8);
        std::memcpy(P(dev, NVD_WARNINGS).val.blob.data, s.warnings, 8);
        DRV_PutValue(&P(dev, NVD_DEVICE_TIME), s.deviceSeconds / 3600.0);
        DRV_PutWord(&P(dev, NVD_T_TOPERROR), static_cast<uint32_t>(DLB_HighestBit(s.errors)));
        DRV_PutTime(&P(dev, NVD_LAMP_TEMP), t);
        // Signal 1 is the lamp temperature, which has no sample stream of its own: each successful
        // status read adds one point to its queue, provided the signal is enabled.
        if (dev->signals && dev->signalCount > 1 && !dev->signals[1].disabled && P(dev, NVD_LAMP_TEMP).queue) {
            DataBlock b{};
            if (DEV_NewDataBlock(1, &b) == 0) {
                b.times[0] = t;
                b.values[0] = P(dev, NVD_LAMP_TEMP).val.d;
                // A queue that takes the block owns it from then on; a nonzero result leaves the
                // block here to be freed.
                if (DEV_PushDataBlock(P(dev, NVD_LAMP_TEMP).queue, &b)) DEV_FreeDataBlock(&b);
            }
        }
        // In other states the lamp record keeps its last mask, which is why NVD_SetLamps goes by
        // kImgLastMask then.
        if (s.state == NVD_STATE_IDLE || s.state == NVD_STATE_MEASURE)
            DRV_PutWord(&P(dev, NVD_LAMPS), NVD_StatusLampMask(s));
        // The errors already reported live in the image. Comparing with them reports an error when
        // it appears, not at each poll. They pass through a local array, as the byte image
        // promises no alignment for 32-bit words.
        if (uint8_t* img = Image(dev)) {
            uint32_t seen[2];
            std::memcpy(seen, img + kImgSeenErrors, 8);
            DLB_ReportNewBits(dev, s.errors, seen, NVD_ErrorLevel, NVD_ErrorText);
            std::memcpy(img + kImgSeenErrors, seen, 8);
        }
        // A reply without intensities, or with NaN for one, gives that record 0 and status 1,
        // while the read as a whole still succeeds.
        refValid = s.hasIntensities && !std::isnan(s.reference);
        samValid = s.hasIntensities && !std::isnan(s.sample);
        DRV_PutValue(&P(dev, NVD_REFERENCE), refValid ? s.reference : 0.0);
        DRV_PutValue(&P(dev, NVD_SAMPLE), samValid ? s.sample : 0.0);
        if (stateOut) *stateOut = s.state;
    }
    for (int i : {NVD_LAMPS, NVD_WAVELENGTH, NVD_DIG_OUT, NVD_REFERENCE, NVD_SAMPLE, NVD_LAMP_TEMP, NVD_DEVICE_TIME})
        DRV_PutTime(&P(dev, i), t);
    Stamp(dev, NVD_STATUS, NVD_DIG_IN, t, r);
    for (int i : {NVD_LAMPS, NVD_WAVELENGTH, NVD_DIG_OUT, NVD_LAMP_TEMP, NVD_DEVICE_TIME})
        DRV_PutStatus(&P(dev, i), static_cast<uint32_t>(r));
    DRV_PutStatus(&P(dev, NVD_REFERENCE), r ? static_cast<uint32_t>(r) : refValid ? 0u : 1u);
    DRV_PutStatus(&P(dev, NVD_SAMPLE), r ? static_cast<uint32_t>(r) : samValid ? 0u : 1u);
    // Both readings are inverted, so a bit that falls from 1 to 0 looks like one that rises. The
    // two action records must be neighbours, as the routine gets the first one and a count of 2.
    // After a failed read both sides are equal.
    const uint32_t mask = DEV_EvalTriggers(~oldInputs, ~P(dev, NVD_DIG_IN).val.u, &P(dev, NVD_ACT_DIN1), 2, nullptr);
    if (mask)
        DEV_RunTriggerActions(dev, mask,
                              static_cast<double>(static_cast<uint32_t>(static_cast<int64_t>(P(dev, NVD_DIG_IN).time))));
    return r;
}

int NVD_WaitStatus(DeviceContext* dev, uint8_t wanted, uint32_t timeoutMs) {
    const double start = DRV_NowMs();
    const uint32_t limit = DRV_Ms(timeoutMs);
    while (DRV_NowMs() - start < limit) {
        uint8_t state = 0;
        // The second read runs only when the first fails, so one lost reply is forgiven; two in a
        // row end the wait as a time-out, whatever their own error was.
        if (NVD_ReadStatus(dev, &state) && NVD_ReadStatus(dev, &state)) return ERROR_TIMEOUT;
        if (state == wanted) return 0;
        DRV_Sleep(DRV_Ms(150));
    }
    return ERROR_TIMEOUT;
}

// ---- Lamps and wavelength --------------------------------------------------------------------

int NVD_SendLamps(DeviceContext* dev, const uint8_t* request) {
    if (!HasTables(dev)) return ERROR_INVALID_FUNCTION;
    uint8_t* img = Image(dev);
    const uint8_t* src = request ? request : img ? img + kImgLamps : nullptr;
    if (!src) return ERROR_INVALID_HANDLE;
    uint8_t* rq = Request(dev);
    rq[0] = src[0];
    rq[1] = src[1];
    const int r = Result(Exchange(dev, kLamps, 2, nullptr, nullptr));
    // Remembered only when the module took the command, for NVD_SetLamps to fall back on while the
    // module's state gives no current lamp mask. The bytes 1 and 1 give 3.
    if (r == 0 && img) img[kImgLastMask] = static_cast<uint8_t>((rq[0] != 0) + 2 * (rq[1] != 0));
    return r;
}

// wanted is a lamp mask, 0 to 3. The status decides the path: when idle or measuring, the lamps
// are switched directly; another state is first brought to idle with the lamps off. previous
// receives the mask found, for a caller that wants to restore it.
int NVD_SetLamps(DeviceContext* dev, uint32_t wanted, uint32_t* previous) {
    uint8_t* img = HasTables(dev) ? Image(dev) : nullptr;
    if (!img) return ERROR_INVALID_HANDLE;
    uint8_t state = 0;
    int r = NVD_ReadStatus(dev, &state);
    if (r) r = NVD_ReadStatus(dev, &state);
    if (r) return r;
    auto statusMask = [&] { return P(dev, NVD_LAMPS).val.u; };
    // NVD_ReadStatus refreshes NVD_LAMPS in these two states only. In the others the record may be
    // old, so the mask of the last accepted command is used.
    const bool trusted = state == NVD_STATE_IDLE || state == NVD_STATE_MEASURE;
    const uint32_t current = trusted ? statusMask() : img[kImgLastMask];
    if (previous) *previous = current;
    // Off is left out of this shortcut: a remembered mask of 0 does not prove that the lamps are
    // off, so that case must go on to the command below.
    if (wanted != 0 && wanted == current) return 0;
    // Both image bytes are cleared and sent, then up to 5000 ms are allowed for the idle state.
    // Only from there is the wanted mask sent.
    if (!trusted) {
        img[0] = img[1] = 0;
        if ((r = NVD_SendLamps(dev, nullptr))) return r;
        if ((r = NVD_WaitStatus(dev, NVD_STATE_IDLE, 5000))) return r;
        state = NVD_STATE_IDLE;
    }
    if (state == NVD_STATE_IDLE && wanted == 0) return 0;
    if (state == NVD_STATE_MEASURE && wanted == statusMask()) return 0;
    img[0] = wanted & 1;
    img[1] = (wanted >> 1) & 1;
    return NVD_SendLamps(dev, nullptr);
}

// The lamp settings are written only with the lamps off, so this does more than WriteBlock: it
// compares, switches off, waits for idle, writes and switches back.
int NVD_WriteLampParams(DeviceContext* dev, const void* block) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    const uint8_t* img = Image(dev);
    const uint8_t* want = block ? static_cast<const uint8_t*>(block) : img ? img + kBlocks[kLamp].at : nullptr;
    if (!want) return ERROR_INVALID_HANDLE;
    uint8_t send[8];
    std::memcpy(send, want, 8);
    uint16_t got = 0;
    if (Exchange(dev, kReadLamp, 0, &got, nullptr) || got < 8) return ERROR_INVALID_DATA;
    uint8_t held[8];
    BlockToHost(kBlocks[kLamp], Reply(dev), held);
    // Equal settings cost one read and leave the lamps burning; without this check each write
    // would put them out and start them again.
    if (std::memcmp(held, send, 8) == 0) return 0;
    uint32_t previous = 0;
    int r = NVD_SetLamps(dev, 0, &previous);
    if (r) return r;
    if ((r = NVD_WaitStatus(dev, NVD_STATE_IDLE, 5000))) return r;
    // Built only now, because the lamp command before it used the same request area.
    BlockToWire(kBlocks[kLamp], send, Request(dev));
    r = Result(Exchange(dev, static_cast<uint16_t>(kReadLamp + 1), 8, nullptr, nullptr));
    // Switched back even when the write failed. Its own result is dropped, so that r still tells
    // how the write went.
    NVD_SetLamps(dev, previous, nullptr);
    return r;
}

int NVD_SetWavelength(DeviceContext* dev, double wavelength) {
    if (!HasTables(dev)) return ERROR_INVALID_FUNCTION;
    // Adding 0.5 rounds to whole nanometres, 254.6 to 255. The record then takes the rounded
    // value, so it shows what the module was sent.
    const auto w = static_cast<uint16_t>(static_cast<int64_t>(wavelength + 0.5));
    DLB_Put16(Request(dev), w);
    const int r = Result(Exchange(dev, kWavelength, 2, nullptr, nullptr));
    ParamRecord& rec = P(dev, NVD_WAVELENGTH);
    if (r == 0) {
        DRV_PutValue(&rec, w);
        // The signal name can contain the wavelength, so a name in automatic use is rebuilt before
        // the change is announced.
        if (dev->dnUse) {
            NVD_UpdateSignalName(dev);
            DEV_NotifySignalsChanged(dev);
        }
    }
    DRV_PutTime(&rec, CLK_NowMs());
    DRV_PutStatus(&rec, static_cast<uint32_t>(r));
    return r;
}

// ---- Blocks ----------------------------------------------------------------------------------------

int NVD_ReadBasic(DeviceContext* dev, void* out) { return ReadBlock(dev, kBasic, out); }
int NVD_WriteBasic(DeviceContext* dev, const void* block) { return WriteBlock(dev, kBasic, block); }
// The lamp block has only its read in this group: its write is NVD_WriteLampParams, which handles
// the lamps around it.
int NVD_ReadLampParams(DeviceContext* dev, void* out) { return ReadBlock(dev, kLamp, out); }
int NVD_ReadDisplay(DeviceContext* dev, void* out) { return ReadBlock(dev, kDisplay, out); }
int NVD_WriteDisplay(DeviceContext* dev, const void* block) { return WriteBlock(dev, kDisplay, block); }
int NVD_ReadCooling(DeviceContext* dev, void* out) { return ReadBlock(dev, kCooling, out); }
int NVD_WriteCooling(DeviceContext* dev, const void* block) { return WriteBlock(dev, kCooling, block); }
int NVD_ReadAnalogOut(DeviceContext* dev, void* out) { return ReadBlock(dev, kAnalog, out); }
int NVD_WriteAnalogOut(DeviceContext* dev, const void* block) { return WriteBlock(dev, kAnalog, block); }
int NVD_ReadIoConfig(DeviceContext* dev, void* out) { return ReadBlock(dev, kIo, out); }
int NVD_WriteIoConfig(DeviceContext* dev, const void* block) { return WriteBlock(dev, kIo, block); }

namespace {

// Stores the image field of parameter i from value as the writes convert
// it; the block it belongs to, or -1 for an index without a field.
int StoreField(DeviceContext* dev, uint8_t* img, int i, const ParamValue* v) {
    // low is the integer view of the value; the fan voltage and the illumination temperature are
    // doubles and take v->d instead.
    const uint32_t low = v->u;
    const auto byte = static_cast<uint8_t>(low);
    switch (i) {
        // The image holds the code, not the position: 3 stores 10. A position beyond the list
        // takes the last entry, so 9 stores 100.
        case NVD_RATE: img[4] = static_cast<uint8_t>(kRateCodes[low < 6 ? low : 6]); return kBasic;
        case NVD_TIMECONST: PutHost16(img + 2, static_cast<uint16_t>(kTimeConstCodes[low < 8 ? low : 8])); return kBasic;
        case NVD_NEGRANGE: img[5] = low != 0; return kBasic;
        case NVD_WLAUTOZERO: img[6] = low != 0; return kBasic;
        // The thresholds go out as their records hold them.
        case NVD_THRESHOLD_A: PutHost16(img + 8, static_cast<uint16_t>(P(dev, NVD_THRESHOLD_A).val.i)); return kBasic;
        case NVD_THRESHOLD_B: PutHost16(img + 10, static_cast<uint16_t>(P(dev, NVD_THRESHOLD_B).val.i)); return kBasic;
        case NVD_PREHEAT: PutHost16(img + 12, static_cast<uint16_t>(low)); return kLamp;
        // Stays counted from 0 in the image, as BlockToWire adds the one. Brightness is different:
        // it is stored with the one already added.
        case NVD_LAMP_PRESET: img[14] = byte; return kLamp;
        case NVD_TURNON_MODE: img[15] = byte; return kLamp;
        case NVD_FILTER: img[16] = byte; return kLamp;
        case NVD_FAN_MODE: img[30] = byte; return kCooling;
        case NVD_FAN_VOLTAGE:
            // Volts to millivolts, 12.5 to 12500. The 0.5 rounds, since a product just under a
            // whole number would otherwise be cut to one less.
            PutHost16(img + 24, static_cast<uint16_t>(static_cast<int64_t>(v->d * 1000 + 0.5)));
            return kCooling;
        case NVD_FAN_SPEED: PutHost16(img + 26, static_cast<uint16_t>(low)); return kCooling;
        case NVD_ILLUM_TEMP:
            PutHost16(img + 28, static_cast<uint16_t>(static_cast<int64_t>(v->d * 10 + 0.5)));
            return kCooling;
        case NVD_AOUT_RANGE: img[32] = byte; return kAnalog;
        case NVD_AOUT_RATIO: img[33] = byte; return kAnalog;
        case NVD_AOUT_OFFSET: PutHost16(img + 34, static_cast<uint16_t>(low)); return kAnalog;
        case NVD_BRIGHTNESS: img[20] = static_cast<uint8_t>(byte + 1); return kDisplay;
        case NVD_ABS_UNITS: img[21] = byte; return kDisplay;
        case NVD_ABS_PRECISION: img[22] = byte; return kDisplay;
        case NVD_BEEP_MODE:
        case NVD_LEAKAGE:
        case NVD_KEYLOCK: img[36 + (i - NVD_BEEP_MODE)] = byte; return kIo;
        case NVD_CFG_AIN:
        case NVD_CFG_DIN1:
        case NVD_CFG_DIN2:
        case NVD_CFG_DOUT: img[40 + (i - NVD_CFG_AIN)] = byte; return kIo;
        default: return -1;
    }
}

}  // namespace

int NVD_SetField(DeviceContext* dev, int send, const ParamValue* value, int index) {
    uint8_t* img = HasTables(dev) ? Image(dev) : nullptr;
    if (!img || !value) return ERROR_INVALID_HANDLE;
    const int block = StoreField(dev, img, index, value);
    if (block < 0) return ERROR_INVALID_FUNCTION;
    if (!send) return 0;
    // The lamp block cannot take the plain path: its settings are written with the lamps off, and
    // they are lit again afterwards.
    return block == kLamp ? NVD_WriteLampParams(dev, nullptr) : WriteBlock(dev, static_cast<BlockId>(block), nullptr);
}

int NVD_Read(DeviceContext* dev, int index) {
    if (!HasTables(dev)) return ERROR_INVALID_FUNCTION;
    const int i = index & 0xFFFF;
    switch (i) {
        case NVD_WAVELENGTH:
        case NVD_DIG_OUT:
        case NVD_STATUS:
        case NVD_DIG_IN:
        case 0x7FFF: return NVD_ReadStatus(dev, nullptr);
        case NVD_RATE:
        case NVD_TIMECONST:
        case NVD_NEGRANGE:
        case NVD_THRESHOLD_A:
        case NVD_THRESHOLD_B: return NVD_ReadBasic(dev);
        case NVD_USER_SPEC: return DLB_ReadUserSpec(dev, NVD_USER_SPEC, nullptr, 0);
        case NVD_ADV_SPEC: return DLB_ReadAdvSpec(dev, NVD_ADV_SPEC, nullptr, 0);
        case NVD_ETHERNET_INFO: return DLB_ReadEthernetInfo(dev, NVD_ETHERNET_INFO, nullptr);
        default: break;
    }
    // A record of a block reads the whole block. These range tests rely on the records of a block
    // being numbered without gaps.
    if (i >= NVD_PREHEAT && i <= NVD_FILTER) return NVD_ReadLampParams(dev);
    if (i >= NVD_FAN_MODE && i <= NVD_ILLUM_TEMP) return NVD_ReadCooling(dev);
    if (i >= NVD_AOUT_RANGE && i <= NVD_AOUT_OFFSET) return NVD_ReadAnalogOut(dev);
    if (i >= NVD_BRIGHTNESS && i <= NVD_ABS_PRECISION) return NVD_ReadDisplay(dev);
    if (i >= NVD_BEEP_MODE && i <= NVD_CFG_DOUT) return NVD_ReadIoConfig(dev);
    if (i >= NVD_POWER_INFO && i <= NVD_CELL_INFO) return NVD_ReadInfoBlock(dev, i);
    return ERROR_INVALID_FUNCTION;
}

int NVD_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!HasTables(dev) || !value) return ERROR_INVALID_FUNCTION;
    const int i = index & 0xFFFF;
    switch (i) {
        case NVD_LAMPS: return NVD_SetLamps(dev, value->u, nullptr);
        case NVD_WAVELENGTH: return NVD_SetWavelength(dev, value->d);
        case NVD_DIG_OUT: return NVD_WriteDigitalOutputs(dev, static_cast<uint8_t>(value->u));
        default: break;
    }
    if (i < NVD_RATE || i > NVD_CFG_DOUT) return ERROR_INVALID_FUNCTION;
    if (!Image(dev)) return ERROR_INVALID_HANDLE;
    return NVD_SetField(dev, 1, value, i);
}

int NVD_Preset(DeviceContext* dev, int index, const ParamValue* value) {
    if (!HasTables(dev) || !value) return 0;
    uint8_t* img = Image(dev);
    if (!img) return ERROR_INVALID_HANDLE;
    const int i = index & 0xFFFF;
    // Stores without sending, which fills the image before the first write. As a write sends a
    // whole block, each setting must be here first, or it would go out with an old value when a
    // neighbour is written.
    if (i >= NVD_RATE && i <= NVD_CFG_DOUT) StoreField(dev, img, i, value);
    return 0;
}

int NVD_SendAutozero(DeviceContext* dev) {
    if (!HasTables(dev)) return ERROR_INVALID_FUNCTION;
    return Result(Exchange(dev, kAutozero, 0, nullptr, nullptr));
}

int NVD_Autozero(DeviceContext* dev) { return dev ? NVD_SendAutozero(dev) : ERROR_INVALID_HANDLE; }

int NVD_WriteDigitalOutputs(DeviceContext* dev, uint8_t bits) {
    if (!HasTables(dev)) return ERROR_INVALID_FUNCTION;
    Request(dev)[0] = bits;
    return Result(Exchange(dev, kOutputs, 1, nullptr, nullptr));
}

int NVD_SendOpticalCalibration(DeviceContext* dev, int8_t first, int8_t second) {
    if (!HasTables(dev)) return ERROR_INVALID_FUNCTION;
    uint8_t* rq = Request(dev);
    // Signed offsets travel as two's complement bytes: -3 goes out as 0xFD and -11 as 0xF5.
    rq[0] = static_cast<uint8_t>(first);
    rq[1] = static_cast<uint8_t>(second);
    return Result(Exchange(dev, kOptCal, 2, nullptr, nullptr));
}

int NVD_Action(DeviceContext* dev, int index) {
    if (!dev || !dev->actions) return ERROR_INVALID_FUNCTION;
    switch (index & 0xFFFF) {
        case NVD_ACT_AUTOZERO: return NVD_SendAutozero(dev);
        case NVD_ACT_STOPSOUND: return DLB_StopErrorSound(dev);
        case NVD_ACT_OPTCAL: return NVD_SendOpticalCalibration(dev, 0, 0);
        case NVD_ACT_BEEP: return DLB_Beep(dev, 3);
        case NVD_ACT_LOWBEEP: return DLB_Beep(dev, 4);
        case NVD_ACT_SPECCAL1: return NVD_SendOpticalCalibration(dev, -3, 5);
        case NVD_ACT_SPECCAL2: return NVD_SendOpticalCalibration(dev, 13, -11);
        // The start action passes 1 as clear, the continuing one 0, so that repeated calls add to
        // the entries already in the list.
        case NVD_ACT_READLOG_START: return NVD_ReadLogStep(dev, 1);
        case NVD_ACT_READLOG_CONT: return NVD_ReadLogStep(dev, 0);
        default: return ERROR_INVALID_FUNCTION;
    }
}

// ---- Information blocks --------------------------------------------------------------------------

namespace {

struct InfoBlock {
    int record;
    uint16_t cmd;
    uint8_t size;
    // The end of the array closes a list too: the optical block uses all eight places here, the
    // power block all fourteen below.
    uint8_t wide32[8];  // offsets of u32 fields, 0xFF ends
    uint8_t wide16[14];  // offsets of u16 fields, 0xFF ends
};
const InfoBlock kInfoBlocks[] = {
    {NVD_POWER_INFO, 0x0140, 28, {0xFF}, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26}},
    {NVD_OPTICAL_INFO, 0x0142, 40, {0, 4, 8, 12, 24, 28, 32, 36}, {16, 18, 20, 22, 0xFF}},
    {NVD_MOTORS_INFO, 0x0144, 16, {0, 4, 0xFF}, {10, 0xFF}},
    {NVD_LAMPS_INFO, 0x0146, 72, {56, 60, 64, 0xFF}, {0xFF}},
    {NVD_COOL_INFO, 0x0148, 6, {0xFF}, {0, 2, 4, 0xFF}},
    {NVD_EXANAL_INFO, 0x014A, 16, {0, 4, 0xFF}, {0xFF}},
    {NVD_AUTOZERO_INFO, 0x014C, 28, {0, 4, 8, 12, 16, 20, 24, 0xFF}, {0xFF}},
    {NVD_CELL_INFO, 0x014D, 8, {0xFF}, {0xFF}},
};

}  // namespace

int NVD_ReadInfoBlock(DeviceContext* dev, int record, void* out) {
    if (!HasTables(dev)) return ERROR_INVALID_FUNCTION;
    const InfoBlock* info = nullptr;
    for (const InfoBlock& b : kInfoBlocks)
        if (b.record == record) info = &b;
    if (!info) return ERROR_INVALID_FUNCTION;
    ParamRecord& rec = P(dev, record);
    double t = 0;
    uint16_t got = 0;
    int r = Exchange(dev, info->cmd, 0, &got, &t);
    DRV_PutTime(&rec, t);
    // The code comes straight from the exchange, so 13 is turned into 1 here, as the other
    // commands report it. A short reply or a record block that is too small gives the same error,
    // before anything is copied.
    if (r == ERROR_INVALID_DATA || (r == 0 && (got < info->size || !rec.val.blob.data || rec.val.blob.len < info->size)))
        r = ERROR_INVALID_FUNCTION;
    if (r == 0) {
        auto* block = static_cast<uint8_t*>(rec.val.blob.data);
        std::memcpy(block, Reply(dev), info->size);
        for (uint8_t at : info->wide32) {
            if (at == 0xFF) break;
            const uint32_t v = DLB_Get32(Reply(dev) + at);
            std::memcpy(block + at, &v, 4);
        }
        for (size_t k = 0; k < sizeof info->wide16; ++k) {
            const uint8_t at = info->wide16[k];
            // An offset of 0 is real only as the first entry. Later zeros are places a row left
            // unset and must not be taken for a two-byte field at 0, where a four-byte one may
            // lie.
            if (at == 0xFF || (k > 0 && at == 0)) break;
            PutHost16(block + at, DLB_Get16(Reply(dev) + at));
        }
        if (out) std::memcpy(out, block, info->size);
    }
    DRV_PutStatus(&rec, static_cast<uint32_t>(r));
    return r;
}

// ---- Absorbance ------------------------------------------------------------------------------

int NVD_DecodeFifoBlock(const uint8_t* d, uint32_t len, NvdFifoBlock* out) {
    // The header takes 8 bytes: sequence at 0, bytes per sample at 3, count at 4 and rate at 6;
    // the samples follow. An empty block is exactly these 8 bytes.
    if (!d || !out || len < 8) return ERROR_INVALID_FUNCTION;
    const uint16_t count = DLB_Get16(d + 4);
    const uint8_t bps = d[3];
    const uint32_t bytes = static_cast<uint32_t>(count) * bps;
    // The length must match exactly, so 100 samples of 4 bytes need a reply of 408. The upper
    // limit bounds the number of samples that the loop below copies.
    if (bytes != len - 8 || bytes > 4 * NVD_FIFO_MAX_SAMPLES) return ERROR_INVALID_FUNCTION;
    // Samples are float32 whatever the header says; another size would put
    // them beyond the reply, and a rate of 0 gives no period to stamp with.
    const uint16_t rate = DLB_Get16(d + 6);
    if (count && (bps != 4 || rate == 0)) return ERROR_INVALID_FUNCTION;
    out->sequence = DLB_Get16(d);
    out->bytesPerSample = bps;
    out->count = count;
    out->rate = rate;
    for (uint16_t i = 0; i < count; ++i) {
        const uint32_t raw = DLB_Get32(d + 8 + 4 * i);
        std::memcpy(&out->samples[i], &raw, 4);
    }
    return 0;
}

int NVD_ReadFifo(DeviceContext* dev, NvdFifoBlock* out, double* requestTime) {
    if (!HasTables(dev) || !out) return ERROR_INVALID_FUNCTION;
    DLB_Put16(Request(dev), NVD_FIFO_MAX_SAMPLES);
    // Taken before the exchange, so the time the module needs to answer does not shift the samples
    // to a later moment.
    if (requestTime) *requestTime = CLK_NowMs();
    uint16_t got = 0;
    const int r = Result(Exchange(dev, kFifo, 2, &got, nullptr));
    return r ? r : NVD_DecodeFifoBlock(Reply(dev), got, out);
}

void NVD_StampBlock(NvdFifoState* st, uint16_t firstSeq, uint16_t count, uint16_t rate, double requestTime,
                    double* firstTime, double* step) {
    // rate and count must not be 0. Times run on from the previous block, so samples are evenly
    // spaced however unevenly the requests come. Example: 10 Hz, 5 samples, next time 1000 give a
    // step of 100, the first sample at 1000, the last at 1400 and the next time 1500.
    const double h = 1000.0 / rate;
    double last = st->nextTime + h * (count - 1);
    // When prediction and request lie more than 600 ms apart, the clock is set to the request. In
    // the example above a request at 2500 puts the last sample at 2500, the first at 2100 and the
    // next block at 2600.
    if (std::fabs(last - requestTime) > 600) last = requestTime;
    st->nextTime = last + h;
    st->nextSeq = static_cast<uint16_t>(firstSeq + count);
    *firstTime = st->nextTime - h * count;
    *step = h;
}

int NVD_CheckSample(double* value, double* hold) {
    // The results are positions in kAbsStatusTexts. A sample that is not a number is replaced by
    // the held one, so that NaN does not reach the record.
    if (std::isnan(*value)) {
        *value = *hold;
        return 1;
    }
    if (std::isinf(*value)) {
        *value = *hold;
        return *hold > 0 ? 3 : 2;
    }
    *hold = *value;
    return 0;
}

void NVD_HoldSample(double* value, double* hold) {
    if (std::isfinite(*value)) *hold = *value;
    else *value = *hold;
}

int NVD_TakeBlock(DeviceContext* dev, uint32_t signal, int record, const NvdFifoBlock* block, double requestTime) {
    if (!HasTables(dev) || !block) return ERROR_INVALID_HANDLE;
    ParamRecord& rec = P(dev, record);
    NvdFifoState* st = FifoState(dev);
    // An empty block is no error: the record keeps its value. The test also protects the index
    // count - 1 below and the time arithmetic in NVD_StampBlock.
    if (block->count == 0 || !st) return 0;
    double first = 0, h = 0;
    NVD_StampBlock(st, block->sequence, block->count, block->rate, requestTime, &first, &h);
    double hold = rec.val.d;
    // From AU to mAU, the record's unit: 0.25 gives 250. The newest sample of the block becomes
    // the value shown.
    double last = 1000.0 * block->samples[block->count - 1];
    const int code = NVD_CheckSample(&last, &hold);
    rec.val.d = last;
    const uint32_t s = signal & 0xFFFF;
    if (NVD_ABS_STATUS + static_cast<int>(s) < NVD_PARAM_COUNT) P(dev, NVD_ABS_STATUS + static_cast<int>(s)).val.u = code;
    const bool enabled = dev->signals && s < static_cast<uint32_t>(dev->signalCount) && !dev->signals[s].disabled;
    DataBlock b{};
    // Without an enabled signal, a queue or memory the samples are not queued, but the record's
    // value and the sample clock have already moved on.
    if (enabled && rec.queue && DEV_NewDataBlock(block->count, &b) == 0) {
        for (uint16_t i = 0; i < block->count; ++i) {
            double v = 1000.0 * block->samples[i];
            NVD_HoldSample(&v, &hold);
            b.values[i] = v;
            b.times[i] = first + i * h;
        }
        if (DEV_PushDataBlock(rec.queue, &b)) DEV_FreeDataBlock(&b);
    }
    return 0;
}

int NVD_AcquireBlock(DeviceContext* dev, uint32_t signal, int record) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    NvdFifoBlock block;
    double requested = 0;
    int r = NVD_ReadFifo(dev, &block, &requested);
    if (r == 0) r = NVD_TakeBlock(dev, signal, record, &block, requested);
    ParamRecord& rec = P(dev, record);
    // Reached on failure too, so the record shows the error. Its time is that of the next expected
    // sample, one step after the newest.
    DRV_PutStatus(&rec, static_cast<uint32_t>(r));
    if (const NvdFifoState* st = FifoState(dev)) DRV_PutTime(&rec, st->nextTime);
    return r;
}

int NVD_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** queue) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    int r = 0;
    int record = NVD_ABSORBANCE;
    // The lamp temperature comes from the last status read; only mode 1 on another signal fetches
    // a new block from the module.
    if ((signal & 0xFFFF) == 1) record = NVD_LAMP_TEMP;
    else if (mode == 1) r = NVD_AcquireBlock(dev, signal, NVD_ABSORBANCE);
    const ParamRecord& p = P(dev, record);
    // Filled even when the acquisition failed, with the last values held. The queue is handed out
    // by pointer and stays with the record.
    if (value) *value = p.val.d;
    if (time) *time = p.time;
    if (queue) *queue = p.queue;
    return r;
}

// ---- Logs -----------------------------------------------------------------------------------------

int NVD_ReadLogStep(DeviceContext* dev, int clear) {
    if (!HasTables(dev) || !AreaOf(dev)->log) return ERROR_INVALID_HANDLE;
    // One step asks for eight records of 28 bytes, 224 in all; the component log below asks for
    // two of 128, 256 in all. A caller repeats the step until the result is no longer 0; 2 marks
    // the end of the log.
    const int r = DLB_ReadLog(dev, AreaOf(dev)->log, 8, clear);
    DRV_PutStatus(&P(dev, NVD_T_LOG), static_cast<uint32_t>(r));
    return r;
}

int NVD_ReadCompLogStep(DeviceContext* dev, int clear) {
    if (!HasTables(dev) || !AreaOf(dev)->compLog) return ERROR_INVALID_HANDLE;
    const int r = DLB_ReadCompLog(dev, AreaOf(dev)->compLog, 2, clear);
    DRV_PutStatus(&P(dev, NVD_T_CMP), static_cast<uint32_t>(r));
    return r;
}

HWND NVD_OnlinePanel(DeviceContext* dev) { return HasTables(dev) ? AreaOf(dev)->online : nullptr; }
void NVD_SetOnlinePanel(DeviceContext* dev, HWND panel) {
    if (HasTables(dev)) AreaOf(dev)->online = panel;
}
HWND NVD_StartStopPage(DeviceContext* dev) { return HasTables(dev) ? AreaOf(dev)->dlgInit : nullptr; }
void NVD_SetStartStopPage(DeviceContext* dev, HWND page) {
    if (HasTables(dev)) AreaOf(dev)->dlgInit = page;
}

ItemList* NVD_LogList(DeviceContext* dev) { return dev ? AreaOf(dev)->log : nullptr; }
ItemList* NVD_CompLogList(DeviceContext* dev) { return dev ? AreaOf(dev)->compLog : nullptr; }
