// The NVP7000 gradient pumps: registry row, tables, identification with the
// model check, the validation that keeps the model's limits and the
// composition's sum, initiation (limits, boards, gradient flag, valve map,
// the learn table of the method's file) and the pump's run state.
#include "drivers/frame_b/nvp7000.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <thread>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/property_values.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/frame_a/module_search.h"
#include "drivers/frame_b/dlb_driver.h"
#include "drivers/frame_b/dlb_frame.h"
#include "drivers/frame_b/dlb_module.h"
#include "drivers/frame_b/nvp7000_internal.h"
#include "foundation/clock.h"
#include "foundation/item_list.h"
#include "foundation/paths.h"
#include "platform/core/winerror.h"

using namespace nvp;

// Builds and runs the pump's device: NVP_Create fills the parameter table from kRows and hooks the
// operations, NVP_Identify stores the reported model and firmware, and NVP_Validate turns the
// model into limits taken from this table. NVP_Init then compares the reported model with the
// configured one, reads the module's blocks, uploads a learn table if a file is named, creates the
// log lists and sets the pump. These steps share the parameter records, the settings block and the
// Area. The log reads need a completed NVP_Init. The order here must match kModelTexts and the
// indexes in ModelOf.
const NvpModel NvpModelTable[12] = {
    {"NVP7010", 40, 60, 10, 0, 0, 3, 1},   {"NVP7002", 150, 150, 2, 0, 0, 3, 1},
    {"NVP7050", 30, 30, 50, 0, 0, 3, 1},   {"NVP7100", 15, 30, 100, 0, 0, 3, 1},
    {"NVP7300", 7.5, 15, 300, 0, 0, 3, 1}, {"NVP7200", 40, 40, 250, 0, 0, 3, 1},
    {"NVP7011", 40, 40, 10, 0, 0, 3, 1},   {"NVP7011P", 40, 40, 10, 0, 0, 3, 1},
    {"NVP701L", 15, 15, 1000, 0, 0, 3, 1}, {"NVP703L", 5, 5, 3000, 0, 0, 3, 1},
    {"NVP7500", 15, 15, 500, 0, 0, 3, 1},  {"NVP7303", 5, 5, 300, 0, 0, 3, 1},
};

namespace nvp {
// The rate parameter stores an index into this list, not the frequency: its initial value 3 means
// 10 Hz. The choice texts are generated from the same numbers in NVP_Create, so both stay in step.
const uint16_t kPressureRates[9] = {1, 2, 5, 10, 20, 50, 100, 200, 500};

// Runs at deinitiation and also before NVP_Init creates new lists, so that repeated initiation
// does not pile up old ones. Callers must have checked the device, since the Area is used without
// a test.
void FreeLists(DeviceContext* dev) {
    Area* a = AreaOf(dev);
    DLB_FreeList(&a->log);
    DLB_FreeList(&a->compLog);
}
}  // namespace nvp

namespace {

constexpr DeviceInfo kInfo = {
    .id = L"NVP7000", .version = L"6.7", .title = L"Gradient pump",
    .description = L"NVP7000 Pump Series with models NVP7010, NVP7050, NVP7100, NVP7200, NVP7300, NVP7002, "
                   L"NVP7011(P), NVP701L, NVP703L, NVP7500, NVP73003, ...",
    .maker = L"Tavo", .typeMask = DEVT_PUMP};

// The address the pump's Ethernet module answers on from the factory.
const wchar_t kDefaultHost[] = L"192.168.1.172";
constexpr DRV_Link kLink = DLB_ModuleLink(kDefaultHost);

// One text buffer for all pumps. The parameter rows point at it, so it has to outlive every device
// and must not be rewritten after the first fill.
wchar_t g_rateTexts[64];
std::once_flag g_rateTextsOnce;

// Entries are separated by embedded zeros, and the literal's own terminator after the last one
// closes the list with a second zero. The position is the model index, so a new model goes at the
// same place here and in NvpModelTable.
const wchar_t kModelTexts[] = L"NVP7010\0NVP7002\0NVP7050\0NVP7100\0NVP7300\0NVP7200\0NVP7011\0NVP7011P\0"
                              L"NVP701L\0NVP703L\0NVP7500\0NVP7303\0";
// The stored value is the position, one less than the number of solvents: 0 is A alone and 3 is
// A,B,C,D. NVP_Validate relies on this when it compares channel numbers with it.
const wchar_t kComponentTexts[] = L"A\0A,B\0A,B,C\0A,B,C,D\0";
// The literals are split because a digit directly after \0 would be read as part of the octal
// escape: "\01" is one character with the value 1, not a terminator followed by "1".
const wchar_t kCycleTexts[] = L"Auto\0" L"1\0" L"2\0" L"4\0";
const wchar_t kModeTexts[] = L"Const. flow\0Const. pressure\0";
const wchar_t kCompensationTexts[] = L"Off\0Learned 0 (tmp)\0Learned 1 (mem)\0";
const wchar_t kUnitTexts[] = L"MPa\0bar\0psi\0";
const wchar_t kLimitUseTexts[] = L"Off\0As warning\0As error\0";
const wchar_t kKeylockTexts[] = L"Locked\0Allow Pump/Purge\0Allow Pump/Flow/Purge\0Unlocked\0";
const wchar_t kLogLevelTexts[] = L"Normal\0Detail\0";
const wchar_t kAinTexts[] = L"Off\0Flow\0";
const wchar_t kDinTexts[] = L"Off\0Safety Stop\0Run pump\0Program start\0";
const wchar_t kDoutTexts[] = L"Off (open)\0Remote (On/Off)\0Error\0Run pump\0Start\0DIn1\0DIn2\0Leakage\0";
const wchar_t kPumpStateTexts[] = L"Don't change\0Run\0Stop\0";
const wchar_t kValveTexts[] = L"A\0B\0C\0D\0";

// Descriptor of a binary block. The second number after a name is the byte offset of its field, so
// the entries must follow the layout of the block and fit the length given in kRows, here 48
// bytes.
const wchar_t kDeviceDiag[] =
    L"|DevTime[h;2;0;3600|RunTime[h;2;4;3600|RevCount;2;8;1|VGrad[V;1;12;10|IGrad[mA;1;14;1|VBus[V;1;16;10|"
    L"VFan[V;1;18;10|FSpeed0[RPM;1;20;1|FSpeed1[RPM;1;22;1|InjValve;0;26;1|Leak0SVoltage[mV;1;28;10|"
    L"Leak0RVoltage[mV;1;30;10|Leak1SVoltage[mV;1;32;10|Leak1RVoltage[mV;1;34;10|BoxDetectRes[Ohm;1;36;1|"
    L"BoxType;1;38;1|FSpeed2[RPM;1;40;1|FSpeed3[RPM;1;42;1|Temperature[\u00B0C;5;44;10\0";
const wchar_t kPumpDiag[] =
    L"|PressureAvrgPerRev[MPa;5;0;100|PressureDiffPerRev[MPa;5;2;100|PressureDiffAvrgPerRev[MPa;5;4;100|"
    L"PressureDiffMinPerRev[MPa;5;6;100|MotorCurrentAvrgPerRev[%;5;8;10|MotorCurrentMaxPerRev[%;5;10;10|"
    L"ShaftRpm[RPM;5;12;10|ShaftAngle[\u00B0;5;14;182.0444444|LearningTime[s;1;16;1|"
    L"IsCompLearning;0;18;1;no,yes|PressureDiffFilterCount;1;20;1\0";
const wchar_t kLimitsInfo[] =
    L"|MaxFlow[ml/min;2;0;1000|MinPrgFlow[ml/min;2;4;1000|MaxPrgFlow[ml/min;2;8;1000|MaxPressure[MPa;5;12;100|"
    L"MinPrgPressure[MPa;5;14;100|MaxPrgPressure[MPa;5;16;100|MinCompPrLimit[MPa;5;18;100|"
    L"MaxCompPrLimit[MPa;5;20;100\0";
const wchar_t kCalibInfo[] =
    L"|PrSensorOffset[mV;5;0;1000|PrSensorRatio[MPa/mV;5;2;100|FlowRatio[%;5;4;10|"
    L"GradAngle5[\u00B0;5;6;182.0444444|GradAngle95[\u00B0;5;8;182.0444444|GradCalibPress5[MPa;5;10;100|"
    L"GradCalibPress95[MPa;5;12;100\0";
const wchar_t kPartsInfo[] =
    L"|RevSealLeftPumping;1;0;0.001|RevSealLeftWashing;1;2;0.001|RevSealRightPumping;1;4;0.001|"
    L"RevSealRightWashing;1;6;0.001|RevChekValveInlet;1;8;0.001|RevChekValveOutlet;1;10;0.001|"
    L"RevPistonLeft;1;12;0.001|RevPistonRight;1;14;0.001|TimeSealLeftPumping[h;1;16;1|"
    L"TimeSealLeftWashing[h;1;18;1|TimeSealRightPumping[h;1;20;1|TimeSealRightWashing[h;1;22;1|"
    L"TimeChekValveInlet[h;1;24;1|TimeChekValveOutlet[h;1;26;1|TimePistonLeft[h;1;28;1|TimePistonRight[h;1;30;1|"
    L"RevChekValveInlet2;1;32;0.001|RevChekValveOutlet2;1;34;0.001|TimeChekValveInlet2[h;1;36;1|"
    L"TimeChekValveOutlet2[h;1;38;1\0";
const wchar_t kLearnInfo[] =
    L"|Idx;0;0;1|Res8;0;1;1|Pressure[MPa;5;2;100|Flow[ml/min;2;4;1000|Res32;x20002;8;1|Len;1;16;1|"
    L"Data;x2000005;18;1\0";
// Three records of 60 bytes, at 0, 60 and 120. Within each, the offsets 0, 16, 24 and 32 and the
// lengths 16, 8, 8 and 28 have to match what NVP_Init writes; the last field ends at 152 + 28 =
// 180, the size of the block.
const wchar_t kBoardsInfo[] =
    L"|MainBoard;x100008;0;1|MainBoardHW;x080008;16;1|MainBoardFW;x080008;24;1|MainBoardUN;x1C0008;32;1|"
    L"DispBoard;x100008;60;1|DispBoardHW;x080008;76;1|DispBoardFW;x080008;84;1|DispBoardUN;x1C0008;92;1|"
    L"EthModule;x100008;120;1|EthModuleHW;x080008;136;1|EthModuleFW;x080008;144;1|EthModuleUN;x1C0008;152;1\0";
const wchar_t kValveMapInfo[] = L"|ValveCount;0;0;1|ValveA;0;1;1|ValveB;0;2;1|ValveC;0;3;1|ValveD;0;4;1\0";

// The position is the action index that NVP_Action receives, so the order must follow the NVP
// action constants.
const wchar_t* const kActionNames[NVP_ACTION_COUNT] = {
    L"Stop error sound",   L"Start comp. learning", L"Stop comp. learning", L"Abort comp. learning",
    L"Enable purge mode",  L"Disable purge mode",   L"Clear FIFO",          L"Close valves",
    L"Quit program",       L"Valves by conc.",      L"Test valves"};

// Carries its own parameter index, so the rows may stand in any order. The group is kept outside
// the DRV_ParamRow because NVP_Create writes it into the finished record in a separate pass.
struct Row {
    int index;
    DRV_ParamRow row;
    uint32_t group;
};

constexpr uint32_t kInfoFlags = 0x4805;
// One row per solvent channel, with i added to the index of channel A. The macros CONC and VOLUME
// depend on the four channels having consecutive indexes, as do the loops in NVP_Validate.
#define CONC(i, bits, channel)                                                                                       \
    {NVP_CONC_A + (i),                                                                                               \
     {.name = L"Concentration", .quantity = L"concentration", .unit = L"%", .flags = (bits), .type = DVT_DOUBLE,  \
      .value = 0, .min = 0, .max = 100, .suffix = (channel)},                                                      \
     3}
#define VOLUME(i, bits, channel)                                                                                     \
    {NVP_SOLVENT_A + (i),                                                                                            \
     {.name = L"Solvent volume", .quantity = L"volume", .unit = L"ml", .flags = (bits), .type = DVT_DOUBLE,        \
      .value = 100, .min = 0, .max = 100000, .suffix = (channel)},                                                 \
     7}
#define LIST(i, label, bits, list, initial, grp)                                                                  \
    {(i), {.name = (label), .flags = (bits), .type = DVT_UINT, .guit = DPK_LIST, .texts = (list), .value = (initial)}, \
     (grp)}
// The descriptor travels in the texts field of a blob row; NVP_Create moves it to the record's
// guid afterwards.
#define INFO(i, label, bits, descriptor, bytes)                                                                     \
    {(i), {.name = (label), .flags = (bits), .type = DVT_BLOB, .guit = DPK_INFOLIST, .texts = (descriptor),       \
           .textBytes = (bytes)},                                                                                  \
     0}

// Fields not named in a row are zero. The flow and pressure ranges given here are starting values,
// which NVP_Validate replaces with those of the selected model. The diagnostic channels have no
// row here and are added in NVP_Create.
const Row kRows[] = {
    LIST(NVP_MODEL, L"Model", 0x3, kModelTexts, 0, 0),
    {NVP_COMPONENTS,
     {.name = L"Components", .flags = 0x4002883, .type = DVT_UINT, .guit = DPK_LIST, .texts = kComponentTexts,
      .value = 3, .max = 3},
     5},
    {NVP_GRAD_CYCLES,
     {.name = L"Grad. cycles", .flags = 0x4002883, .type = DVT_UINT, .guit = DPK_LIST, .texts = kCycleTexts,
      .max = 3},
     5},
    {NVP_PUMP, {.name = L"Pump", .flags = 0x808, .type = DVT_BOOL, .guit = DPK_SWITCH, .style = 1}, 0},
    {NVP_PRESSURE_RATE,
     {.name = L"Pressure rate", .quantity = L"frequency", .unit = L"Hz", .flags = 0x88B, .type = DVT_UINT,
      .guit = DPK_LIST, .value = 3},
     0},
    {NVP_SET_FLOW,
     {.name = L"Set flow", .quantity = L"flow", .unit = L"ml/min", .flags = 0x3038AB, .type = DVT_DOUBLE, .value = 1,
      .min = 0, .max = 10},
     0},
    {NVP_SET_PRESSURE,
     {.name = L"Set pressure", .quantity = L"pressure", .unit = L"MPa", .flags = 0x1038AB, .type = DVT_DOUBLE,
      .value = 1, .min = 0, .max = 40},
     0},
    {NVP_LOW_LIMIT,
     {.name = L"Low press. limit", .quantity = L"pressure", .unit = L"MPa", .flags = 0x103883, .type = DVT_DOUBLE,
      .value = 0, .min = 0, .max = 40},
     2},
    {NVP_HIGH_LIMIT,
     {.name = L"High press. limit", .quantity = L"pressure", .unit = L"MPa", .flags = 0x103083, .type = DVT_DOUBLE,
      .value = 7, .min = 0, .max = 40},
     2},
    CONC(0, 0x1038AB, L" A"),
    CONC(1, 0x1030AB, L" B"),
    CONC(2, 0x1030AB, L" C"),
    CONC(3, 0x1030AB, L" D"),
    LIST(NVP_MODE, L"Mode", 0x883, kModeTexts, 0, 1),
    LIST(NVP_COMPENSATION, L"Compensation", 0x8B, kCompensationTexts, 0, 1),
    LIST(NVP_PRESSURE_UNIT, L"Pressure unit", 0x83, kUnitTexts, 0, 1),
    {NVP_MAX_PULSATION,
     {.name = L"Max. pulsation", .quantity = L"pressure", .unit = L"MPa", .flags = 0x103083, .type = DVT_DOUBLE,
      .value = 1, .min = 0.1, .max = 5},
     1},
    LIST(NVP_SOLVENT_LIMIT_USE, L"Solvent limit use", 0x83, kLimitUseTexts, 0, 1),
    {NVP_SOLVENT_LIMIT,
     {.name = L"Solvent limit", .quantity = L"volume", .unit = L"ml", .flags = 0x3083, .type = DVT_DOUBLE,
      .value = 0, .min = 100, .max = 100000},
     1},
    {NVP_VALVE_AUTOCLOSE,
     {.name = L"Valve auto close", .flags = 0x83, .type = DVT_BOOL, .guit = DPK_LIST, .value = 1}, 1},
    {NVP_DIG_OUT,
     {.name = L"Dig. outputs", .flags = 0x308B, .type = DVT_UINT, .guit = DPK_SWITCH, .texts = DLB_DigOutTexts,
      .min = 0, .max = 1},
     0},
    {NVP_BEEP_MODE,
     {.name = L"Beep mode", .flags = 0x883, .type = DVT_UINT, .guit = DPK_BITS, .texts = DLB_BeepTexts, .value = 14},
     4},
    LIST(NVP_KEYLOCK, L"Remote keylock", 0x83, kKeylockTexts, 0, 4),
    LIST(NVP_BRIGHTNESS, L"Display brightness", 0x83, DLB_BrightnessTexts, 3, 4),
    LIST(NVP_LEAKAGE, L"Leakage use", 0x83, DLB_LeakageTexts, 2, 4),
    {NVP_LOG_LEVEL,
     {.name = L"Log level", .flags = 0x83, .type = DVT_BOOL, .guit = DPK_LIST, .texts = kLogLevelTexts}, 4},
    {NVP_CFG_AIN,
     {.name = L"Config", .flags = 0x883, .type = DVT_UINT, .guit = DPK_LIST, .texts = kAinTexts, .suffix = L" AIN"},
     6},
    {NVP_CFG_DIN1,
     {.name = L"Config", .flags = 0x83, .type = DVT_UINT, .guit = DPK_LIST, .texts = kDinTexts, .suffix = L" DIN1"},
     6},
    {NVP_CFG_DIN2,
     {.name = L"Config", .flags = 0x83, .type = DVT_UINT, .guit = DPK_LIST, .texts = kDinTexts, .suffix = L" DIN2"},
     6},
    {NVP_CFG_DOUT,
     {.name = L"Config", .flags = 0x83, .type = DVT_UINT, .guit = DPK_LIST, .texts = kDoutTexts, .value = 1,
      .suffix = L" DOUT"},
     6},
    VOLUME(0, 0x303801, L" A"),
    VOLUME(1, 0x303001, L" B"),
    VOLUME(2, 0x303001, L" C"),
    VOLUME(3, 0x303001, L" D"),
    {NVP_PURGE_FLOW,
     {.name = L"Purge flow", .quantity = L"flow", .unit = L"ml/min", .flags = 0x303803, .type = DVT_DOUBLE,
      .value = 10, .min = 0, .max = 10},
     8},
    {NVP_PURGE_PRESSURE,
     {.name = L"Purge pressure", .quantity = L"pressure", .unit = L"MPa", .flags = 0x103003, .type = DVT_DOUBLE,
      .value = 1, .min = 0.1, .max = 2},
     8},
    {NVP_PURGE_TIME,
     {.name = L"Purge time", .quantity = L"time", .unit = L"min", .flags = 0x3003, .type = DVT_DOUBLE, .value = 1,
      .min = 0, .max = 10},
     8},
    {NVP_ACT_DIN1,
     {.name = L"Action", .flags = 0x3, .type = DVT_UINT, .guit = DPK_TRIGGER, .value = 0x10011, .suffix = L" DIN1"}, 0},
    {NVP_ACT_DIN2,
     {.name = L"Action", .flags = 0x3, .type = DVT_UINT, .guit = DPK_TRIGGER, .value = 0x20001, .suffix = L" DIN2"}, 0},
    {NVP_ACT_DINJ,
     {.name = L"Action", .flags = 0x3, .type = DVT_UINT, .guit = DPK_TRIGGER, .value = 0x30021, .suffix = L" DINJ"}, 0},
    {NVP_COMP_FILE, {.name = L"Compensation file", .flags = 0x3, .type = DVT_TEXT}, 0},
    {NVP_SAFE_START, {.name = L"Use safe start", .flags = 0x3, .type = DVT_BOOL, .guit = DPK_LIST, .value = 1}, 0},
    {NVP_HIGH_FLOW,
     {.name = L"High flow limit", .quantity = L"flow", .unit = L"ml/min", .flags = 0x303883, .type = DVT_DOUBLE,
      .value = 10, .min = 0, .max = 10},
     0},
    {NVP_PRESSURE,
     {.name = L"Pressure", .quantity = L"pressure", .unit = L"MPa", .flags = 0x100110, .type = DVT_DOUBLE, .style = 1},
     0},
    LIST(NVP_INIT_PUMP, L"Initial pump state", 0x3, kPumpStateTexts, 0, 0),
    LIST(NVP_FINAL_PUMP, L"Final pump state", 0x3, kPumpStateTexts, 0, 0),
    LIST(NVP_START_PUMP, L"Start pump state", 0x3, kPumpStateTexts, 0, 0),
    LIST(NVP_STOP_PUMP, L"Stop pump state", 0x3, kPumpStateTexts, 0, 0),
    {NVP_AUTOSYNC, {.name = L"Show auto-sync. by marks", .flags = 0x3, .type = DVT_BOOL, .guit = DPK_CHECK}, 0},
    {NVP_STATUS, {.name = L"Status", .flags = 0x805, .type = DVT_UINT, .guit = DPK_READOUT, .style = 1}, 0},
    {NVP_ERRORS, {.name = L"Errors", .flags = 0x4005, .type = DVT_BLOB, .guit = DPK_READOUT, .textBytes = 8}, 0},
    {NVP_WARNINGS, {.name = L"Warnings", .flags = 0x4005, .type = DVT_BLOB, .guit = DPK_READOUT, .textBytes = 8}, 0},
    {NVP_DIG_IN, {.name = L"Dig. inputs", .flags = 0x5, .type = DVT_UINT}, 0},
    {NVP_ANALOG_IN, {.name = L"Analog input", .quantity = L"voltage", .unit = L"mV", .flags = 0x5, .type = DVT_DOUBLE},
     0},
    {NVP_FLOW, {.name = L"Flow", .quantity = L"flow", .unit = L"ml/min", .flags = 0x300510, .type = DVT_DOUBLE}, 0},
    {NVP_SWITCH_VALVE,
     {.name = L"Switch valve", .flags = 0x2000, .type = DVT_UINT, .guit = DPK_LIST, .texts = kValveTexts, .max = 3},
     0},
    {NVP_USER_SPEC, {.name = L"User specification", .flags = 0x801, .type = DVT_TEXT,
        .textBytes = DLB_SPEC_TEXT_BYTES}, 0},
    {NVP_ADV_SPEC, {.name = L"Adv. specification", .flags = 0x801, .type = DVT_TEXT,
        .textBytes = DLB_SPEC_TEXT_BYTES}, 0},
    {NVP_T_SUBMODEL, {.name = L"t_submodel", .flags = 0x3, .type = DVT_UINT, .value = 1}, 0},
    {NVP_CFG_FIFOS, {.name = L"Configure fifos", .flags = 0x4003, .type = DVT_BLOB, .textBytes = 68}, 0},
    INFO(NVP_DEVICE_DIAG, L"Device diag info", kInfoFlags, kDeviceDiag, 48),
    INFO(NVP_PUMP_DIAG, L"Pump diag info", kInfoFlags, kPumpDiag, 22),
    INFO(NVP_LIMITS_INFO, L"Limits info", 0x4005, kLimitsInfo, 24),
    INFO(NVP_CALIB_INFO, L"Calibration info", kInfoFlags, kCalibInfo, 14),
    INFO(NVP_PARTS_INFO, L"Parts info", kInfoFlags, kPartsInfo, 40),
    INFO(NVP_BOARDS_INFO, L"Boards info", 0x4005, kBoardsInfo, 180),
    INFO(NVP_ETHERNET_INFO, L"Ethernet info", kInfoFlags, DLB_EthernetDescriptor, 34),
    {NVP_PROG_STATUS, {.name = L"Prog. status", .flags = 0x5, .type = DVT_UINT}, 0},
    INFO(NVP_LEARN_TABLE, L"Learn table", 0x4005, kLearnInfo, NVP_LEARN_BYTES),
    INFO(NVP_VALVE_MAP, L"Valve map info", 0x4005, kValveMapInfo, NVP_VALVEMAP_BYTES),
    {NVP_T_PAUSE, {.name = L"t_pause", .type = DVT_BOOL}, 0},
    {NVP_T_LOG, {.name = L"t_log", .type = DVT_HEX}, 0},
    {NVP_T_CMP, {.name = L"t_cmp", .type = DVT_HEX}, 0},
    {NVP_T_LCOMP, {.name = L"t_lcomp", .type = DVT_BOOL}, 0},
    {NVP_T_FW, {.name = L"t_fw", .type = DVT_UINT}, 0},
    {NVP_T_TOPERROR, {.name = L"t_toperror", .type = DVT_INT}, 0},
    {NVP_T_SETALL, {.name = L"t_setall", .flags = 0x4000, .type = DVT_BLOB, .textBytes = NVP_SETTINGS_BYTES}, 0},
    {NVP_T_FIFOST, {.name = L"t_fifost", .flags = 0x4000, .type = DVT_BLOB, .textBytes = NVP_FIFOSTATE_BYTES}, 0},
};
#undef CONC
#undef VOLUME
#undef LIST
#undef INFO

// This array and the three after it are parallel: one position describes one diagnostic channel,
// counted from NVP_DIAG0. A null means the channel has no such text.
const wchar_t* const kDiagNames[NVP_DIAG_CHANNELS] = {L"Shaft Speed",       L"Motor Current", L"Shaft Angle",
                                                     L"Optional (Supply)", L"Signal",        L"Signal"};
const wchar_t* const kDiagQuantities[NVP_DIAG_CHANNELS] = {L"speed", L"current", L"angle", L"voltage", nullptr,
                                                          nullptr};
const wchar_t* const kDiagUnits[NVP_DIAG_CHANNELS] = {L"rpm", nullptr, L"\u00B0", L"V", nullptr, nullptr};
const wchar_t* const kDiagSuffixes[NVP_DIAG_CHANNELS] = {nullptr, nullptr, nullptr, nullptr, L" 1", L" 2"};

// U and D return references into the value union, so they serve for reading and assigning alike.
// Nothing checks the type: the caller must choose the one that matches the row's type in kRows, or
// the bits are misread.
uint32_t& U(DeviceContext* dev, int i) { return P(dev, i).val.u; }
double& D(DeviceContext* dev, int i) { return P(dev, i).val.d; }

// Replaces the decimals field and leaves the other flags of the record as they are.
void SetDecimals(DeviceContext* dev, int i, uint32_t decimals) {
    P(dev, i).flags = (P(dev, i).flags & ~DPF_DECIMALS) | DPF_MAKEDECIMALS(decimals);
}

// The model index of an identification's name.
uint32_t ModelOf(const uint8_t* name) {
    // For these six the position in the array is the model index itself; the remaining names carry
    // theirs explicitly.
    static const char* const first[] = {"NVP7010", "NVP7002", "NVP7050", "NVP7100", "NVP7300", "NVP7200"};
    for (uint32_t i = 0; i < 6; ++i)
        if (std::memcmp(name, first[i], 7) == 0) return i;
    // Has to come before the seven-byte comparison with "NVP7011", which would also match
    // "NVP7011P" and give index 6 in place of 7.
    if (std::memcmp(name, "NVP7011P", 8) == 0) return 7;
    static const struct {
        const char* name;
        uint32_t index;
    } rest[] = {{"NVP7011", 6}, {"NVP701L", 8}, {"NVP703L", 9}, {"NVP7500", 10}, {"NVP7303", 11}};
    for (const auto& r : rest)
        if (std::memcmp(name, r.name, 7) == 0) return r.index;
    // A name that matches nothing gets index 0, which it shares with the NVP7010.
    return 0;
}

// The decimal number that begins at p (blanks, a sign, digits up to the
// first other byte) within n bytes; 0 without digits.
long SuffixNumber(const uint8_t* p, size_t n) {
    // Every step checks i against n, because the field comes from a reply and need not end with a
    // zero. Two bytes " 5" give 5, "-3" gives -3 and "S1" gives 0.
    size_t i = 0;
    while (i < n && p[i] == ' ') ++i;
    bool negative = false;
    // Reads the sign and steps past it in one go; a plus is skipped and leaves negative false.
    if (i < n && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
    long v = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; ++i) v = v * 10 + (p[i] - '0');
    return negative ? -v : v;
}

}  // namespace

int NVP_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

// Works in a fixed order: link and device defaults, then parameters, then actions, then the
// operation table. If a table cannot be built it returns before any operation is hooked up.
int NVP_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    // Added with OR after the link defaults are applied, so the rates already allowed remain.
    dev->link.allowed[0] |= DLB_BAUD_MASK;
    dev->frameFlags = 1;
    DRV_SetDevice(dev, DEVT_PUMP | DEVT_NOSEARCH, 0xFF0000, 200, 300, 500);
    dev->panelPeriod1 = 100;
    dev->panelPeriod2 = 100;
    dev->selfTimed = 1;
    // Several pumps may be created, possibly from different threads, while the text buffer is
    // shared; the once-flag lets a single call fill it and makes the others wait until it is
    // complete.
    std::call_once(g_rateTextsOnce, [] {
        int values[9];
        for (int i = 0; i < 9; ++i) values[i] = kPressureRates[i];
        DEV_MakeNumberList(g_rateTexts, 9, values, 1.0);
    });
    // Cleared first, so an index that no row describes reaches DRV_BuildParams as an empty row and
    // not as stack contents.
    DRV_ParamRow rows[NVP_PARAM_COUNT] = {};
    for (const Row& r : kRows) rows[r.index] = r.row;
    rows[NVP_PRESSURE_RATE].texts = g_rateTexts;
    // The channels differ in their texts alone, so their rows are generated from the parallel
    // arrays. This must happen before DRV_BuildParams reads the rows.
    for (int s = 0; s < NVP_DIAG_CHANNELS; ++s)
        rows[NVP_DIAG0 + s] = {.name = kDiagNames[s], .quantity = kDiagQuantities[s], .unit = kDiagUnits[s],
                               .flags = 0x300510, .type = DVT_DOUBLE, .suffix = kDiagSuffixes[s]};
    rows[NVP_DIAG0 + 1].quantity = L"current";
    if (DRV_BuildParams(dev, rows, NVP_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    // A second pass over the same rows, possible only now because the records that P() reaches are
    // made by DRV_BuildParams.
    for (const Row& r : kRows) {
        P(dev, r.index).group = r.group;
        // The kit gives blocks no texts: the info blocks' descriptors are set here.
        if (r.row.type == DVT_BLOB && r.row.texts) P(dev, r.index).guid = r.row.texts;
    }
    P(dev, NVP_DIG_OUT).formerIndex = 20;
    P(dev, NVP_T_TOPERROR).val.i = -1;
    if (DRV_BuildActions(dev, kActionNames, NVP_ACTION_COUNT)) return ERROR_OUTOFMEMORY;
    *AreaOf(dev) = Area{};
    // From here on the framework reaches the driver through these pointers. Initiation goes
    // through NVP_OpInit and not directly to NVP_Init.
    DeviceOps& ops = dev->ops;
    ops.OpInfo = NVP_Info;
    ops.OpSearch = NVP_Search;
    ops.OpOpen = NVP_Open;
    ops.OpClose = NVP_Close;
    ops.OpIdentify = NVP_Identify;
    ops.OpValidate = NVP_Validate;
    ops.OpInit = NVP_OpInit;
    ops.OpDeinit = NVP_Deinit;
    ops.OpAction = NVP_Action;
    ops.OpRead = NVP_Read;
    ops.OpWrite = NVP_Write;
    ops.OpPreset = NVP_Preset;
    ops.OpCriticalStop = NVP_CriticalStop;
    ops.OpPause = NVP_Pause;
    ops.OpGetSignal = NVP_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = NVP_ParamPageProc;
    ops.OpStartStopPage = NVP_StartStopPageProc;
    ops.OpPanel = NVP_PanelProc;
#endif
    return 0;
}

int NVP_Search(DeviceContext* dev, ItemList* out) { return NVP_SearchBoth(dev, out, L"*NVP7*"); }

// Runs the two searches at the same time, one on a helper thread and one on the caller's, so the
// wait is about that of the slower one and not the sum. A null device or list counts as nothing
// found.
int NVP_SearchBoth(DeviceContext* dev, ItemList* out, const wchar_t* pattern) {
    if (!dev || !out) return 0;
    // Pumps with the older network interface answer only the first
    // generation's discovery; both searches fill the one list, which keeps
    // its own lock.
    std::thread second([&] { DLB_FindModules(dev, out, pattern, 0); });
    DLA_FindModules(dev, out, pattern, 0, "WEXAR5");
    // The thread holds references to this function's parameters, so it must end before the
    // function returns. Counting before the join could also miss modules that are still being
    // added.
    second.join();
    return static_cast<int>(LST_Count(out));
}

int NVP_Open(DeviceContext* dev) { return DLB_OpenDevice(dev); }

int NVP_Close(DeviceContext* dev) { return DLB_CloseDevice(dev); }

// Returns 1 for a recognised pump and 0 otherwise, the reverse of the functions here that return
// an error code. The old identity is cleared first, so a failed attempt does not leave the
// previous pump's data behind.
int NVP_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return 0;
    DRV_ClearIdentity(dev);
    uint16_t got = 0;
    int r = DLB_Transact(&dev->link, DLB_CMD_IDENTIFY, 0, &got, dev->link.timeout);
    if (r) {
        // A module that has just been reached may miss its first request.
        DRV_Sleep(DRV_Ms(200));
        r = DLB_Transact(&dev->link, DLB_CMD_IDENTIFY, 0, &got, dev->link.timeout);
    }
    // A short reply is refused here because the code below reads fields at fixed offsets, up to
    // the version word at byte 36.
    if (r || got < DLB_IDENT_SIZE) return 0;
    const uint8_t* d = Reply(dev);
    // Four bytes accept the whole family; ModelOf tells the members apart.
    if (std::memcmp(d, "NVP7", 4) != 0) return 0;
    const unsigned version = DLB_Get16(d + 36);
    // Identification also works on a context without parameter tables; then the texts are
    // delivered and nothing is stored.
    if (HasTables(dev)) {
        U(dev, NVP_MODEL) = ModelOf(d);
        U(dev, NVP_T_FW) = version;
        // Bytes 18 and 19 are read as a number, and any positive value selects submodel 1, for
        // which NVP_Validate takes the maxPressureSub limit.
        U(dev, NVP_T_SUBMODEL) = SuffixNumber(d + 18, 2) > 0 ? 1 : 0;
    }
    const std::string full = DLB_TextField(d, 16) + "-" + DLB_TextField(d + 16, 4);
    char fw[16];
    // The version is held in hundredths: 515 prints as 5.15 and 606 as 6.06, where the padding
    // keeps the zero.
    std::snprintf(fw, sizeof fw, "%u.%02u", version / 100, version % 100);
    const std::string sn = DLB_TextField(d + 20, 16);
    // These pointers borrow from the local strings, which must stay alive until DRV_SetIdentity
    // returns.
    const char* const fields[4] = {full.c_str(), "n/a", fw, sn.c_str()};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    return 1;
}

// Returns 1 if the values could stay and 0 if at least one was corrected. Adjusting ranges,
// decimals or flags does not count as a correction. The index names the parameter just edited and
// matters for the concentrations alone.
int NVP_Validate(DeviceContext* dev, int index) {
    if (!dev) return 1;
    dev->link.port = DLB_MODULE_PORT;
    if (!HasTables(dev)) return 1;
    int result = 1;
    const uint32_t m = U(dev, NVP_MODEL);
    const NvpModel& row = ModelRow(m);
    const double maxPressure = U(dev, NVP_T_SUBMODEL) == 1 ? row.maxPressureSub : row.maxPressure;
    for (int i : {NVP_SET_FLOW, NVP_HIGH_FLOW}) {
        P(dev, i).min.d = row.minFlow;
        P(dev, i).max.d = row.maxFlow;
        SetDecimals(dev, i, row.flowDecimals);
    }
    for (int i : {NVP_SET_PRESSURE, NVP_LOW_LIMIT, NVP_HIGH_LIMIT}) {
        P(dev, i).min.d = 0;
        P(dev, i).max.d = maxPressure;
        SetDecimals(dev, i, row.pressureDecimals);
    }
    SetDecimals(dev, NVP_PRESSURE, 1);
    SetDecimals(dev, NVP_FLOW, 3);
    const uint32_t fw = U(dev, NVP_T_FW);
    // The larger ceiling needs both a maximum flow of at least 1000 ml/min and a firmware outside
    // 1 to 660. With 1000 ml/min, firmware 661 gives 100000 ml and 660 gives 10000. Firmware 0,
    // the value before identification, does not count as an old one.
    const double ceiling = (row.maxFlow < 1000 || (fw >= 1 && fw <= 660)) ? 10000 : 100000;
    for (int i : {int(NVP_SOLVENT_LIMIT), NVP_SOLVENT_A + 0, NVP_SOLVENT_A + 1, NVP_SOLVENT_A + 2, NVP_SOLVENT_A + 3})
        P(dev, i).max.d = ceiling;

    const uint32_t n = U(dev, NVP_COMPONENTS);
    const bool gradient = n > 0;
    for (uint32_t i = 0; i < 4; ++i) {
        uint32_t& flags = P(dev, NVP_CONC_A + static_cast<int>(i)).flags;
        flags &= ~0x43u;
        // n is the index of the last solvent in use, hence i <= n. With n = 1 (A,B) channels 0 and
        // 1 are writable and 2 and 3 are not. With n = 0 no channel is writable, not even A, as
        // there is nothing to mix.
        flags |= gradient && i <= n ? (DPF_RECORDED | DPF_WRITABLE) : (DPF_RECORDED | DPF_NOWRITEJOB);
    }
    double conc[4];
    for (int i = 0; i < 4; ++i) conc[i] = D(dev, NVP_CONC_A + i);
    // The sum is worked out on a copy. The edited channel is passed as 0 to 3, for instance 2 for
    // NVP_CONC_A + 2, and any other parameter is passed as -1.
    NVP_NormalizeConc(ComponentCount(n), conc, index >= NVP_CONC_A && index <= NVP_CONC_A + 3 ? index - NVP_CONC_A : -1);
    for (int i = 0; i < 4; ++i) {
        double& v = D(dev, NVP_CONC_A + i);
        // Comparing with the copy shows whether normalising changed anything. A NaN in the record
        // counts as a difference, so it is overwritten and reported.
        if (std::isnan(v) || v != conc[i]) {
            v = conc[i];
            result = 0;
        }
    }
    // Models 6 and 7, the NVP7011 and NVP7011P, have fixed settings that are enforced below; the
    // other models are finished here.
    if (m > 11 || (m != 6 && m != 7)) return result;
    if (U(dev, NVP_COMPONENTS) != 0) {
        U(dev, NVP_COMPONENTS) = 0;
        result = 0;
    }
    // Compared with a tolerance because the value is a double. A single solvent means 100 % A, so
    // the other three channels are set to zero along with it.
    if (std::fabs(D(dev, NVP_CONC_A) - 100) >= DBL_EPSILON) {
        D(dev, NVP_CONC_A) = 100;
        for (int i = 1; i < 4; ++i) D(dev, NVP_CONC_A + i) = 0;
        result = 0;
    }
    for (int i : {NVP_COMPENSATION, NVP_LEAKAGE})
        if (U(dev, i) != 0) {
            U(dev, i) = 0;
            result = 0;
        }
    if (D(dev, NVP_LOW_LIMIT) > 0) {
        D(dev, NVP_LOW_LIMIT) = 0;
        result = 0;
    }
    // The two models differ in whether pressure is offered as a signal. The flag is written in
    // both directions, so switching from model 6 to 7 brings the signal back.
    if (m == 6) P(dev, NVP_PRESSURE).flags &= ~DPF_SIGNAL;
    else P(dev, NVP_PRESSURE).flags |= DPF_SIGNAL;
    return result;
}

int NVP_OpInit(DeviceContext* dev, DeviceProgress* progress) {
    return HasTables(dev) ? NVP_Init(dev, progress) : ERROR_INVALID_HANDLE;
}

// Prepares a connected pump in stages and returns the first error that matters. Identification,
// status, learn file, its upload and the pump command can end it; the reads of limits, boards,
// gradient settings and valve map are unchecked, so their failure does not stop initiation.
int NVP_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    // NVP_Identify overwrites the model parameter with what the module reports, so the user's
    // choice is saved for the comparison and put back afterwards.
    const uint32_t configured = U(dev, NVP_MODEL);
    if (NVP_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) {
        U(dev, NVP_MODEL) = configured;
        return ERROR_FILE_INVALID;
    }
    // A different pump than configured is refused, because the limits and the method were checked
    // for the configured model. The setting is restored so that the user still sees what was
    // chosen.
    if (U(dev, NVP_MODEL) != configured) {
        U(dev, NVP_MODEL) = configured;
        return ERROR_INVALID_PARAMETER;
    }
    uint8_t* s = Settings(dev);
    // Both resets come before the status read, so that what an earlier session saw of errors and
    // inputs is not carried into this one. The settings block may be absent, which is why each use
    // of s is tested.
    if (s) std::memset(s + NVPS_SEEN_ERRORS, 0, 8);
    AreaOf(dev)->inputsKnown = false;
    if (NVP_ReadStatus(dev, nullptr)) return ERROR_ACCESS_DENIED;
    NVP_ReadLimits(dev, 1);
    if (uint8_t* boards = Block(dev, NVP_BOARDS_INFO, 180)) {
        for (uint8_t b = 0; b < 3; ++b) {
            uint8_t rec[DLB_BOARD_SIZE] = {};
            // A board that does not answer is skipped, and its 60 bytes stay as they were while
            // the other boards are still read.
            if (DLB_ReadBoardInfo(dev, b, rec)) continue;
            uint8_t* at = boards + 60 * b;
            char text[32];
            DLB_PutTextField(at, 0, 16, DLB_TextField(rec, 16));
            std::snprintf(text, sizeof text, "%04X", Load<uint16_t>(rec + 50));
            DLB_PutTextField(at, 16, 8, text);
            // The same hundredths form as in NVP_Identify: 203 becomes "2.03".
            const uint16_t fw = Load<uint16_t>(rec + 44);
            std::snprintf(text, sizeof text, "%d.%02d", fw / 100, fw % 100);
            DLB_PutTextField(at, 24, 8, text);
            DLB_PutTextField(at, 32, 28, DLB_TextField(rec + 16, 28));
        }
    }
    // Starting values for the read below. If the read leaves them untouched, the first byte is 1
    // and the pump is treated as a gradient pump.
    uint8_t gradient[3] = {1, 8, 0};
    NVP_ReadGradientSettings(dev, gradient);
    if (s) Store<uint32_t>(s + NVPS_GRADIENT_PUMP, gradient[0] != 0 ? 1 : 0);
    NVP_ReadValveMap(dev, Block(dev, NVP_VALVE_MAP, NVP_VALVEMAP_BYTES));
    DEV_SetProgress(25, DRV_Text(L"Setting parameters"), progress);

    NvpLearnTable table{};
    // Memory index 1 is used unless the file supplies another one, as the loaded table replaces
    // this value.
    table.memIndex = 1;
    const ParamRecord& file = P(dev, NVP_COMP_FILE);
    const auto* name = static_cast<const wchar_t*>(file.val.blob.data);
    wchar_t path[MAX_PATH] = {};
    // The conditions build on each other: there must be data, room for at least one character, a
    // non-empty name and a path that resolves. Without a file name the upload is skipped and
    // initiation goes on.
    if (name && file.val.blob.len >= sizeof(wchar_t) && name[0] && UTL_AbsPathFromModule(name, path) == 0) {
        if (NVP_ReadLearnTableFile(path, &table)) return ERROR_INVALID_PARAMETER;
        if (const int r = NVP_WriteLearnTable(dev, &table)) return r;
    }
    // Reads back the index that was just written, or index 1 without a file, so the parameter
    // shows what the pump holds and not what was sent.
    NVP_ReadLearnTable(dev, table.memIndex, reinterpret_cast<NvpLearnTable*>(Block(dev, NVP_LEARN_TABLE,
                                                                                   NVP_LEARN_BYTES)));
    // Both lists count from 0, so the valve choice starts at the last solvent in use: components 1
    // (A,B) selects valve B, 3 selects D.
    U(dev, NVP_SWITCH_VALVE) = U(dev, NVP_COMPONENTS);
    FreeLists(dev);
    AreaOf(dev)->log = DLB_NewLogList();
    AreaOf(dev)->compLog = DLB_NewCompLogList();
    const uint32_t fw = U(dev, NVP_T_FW);
    // Safe start is offered for firmware 5.15 to 5.59 and from 5.65 on; 5.60 to 5.64 are left out.
    // The flag must be stored before the pump is set below, because NVP_RunPump reads it.
    if (s) Store<uint32_t>(s + NVPS_SAFESTART, ((fw >= 515 && fw <= 559) || fw > 564) ? 1 : 0);
    // 0 leaves the pump alone, 1 runs it and 2 stops it, as in kPumpStateTexts.
    if (U(dev, NVP_INIT_PUMP) != 0) {
        DEV_SetProgress(50, DRV_Text(L"Setting pump"), progress);
        if (const int r = NVP_RunPump(dev, U(dev, NVP_INIT_PUMP) == 1)) return r;
    }
    // Comes after all other commands, so that samples gathered during initiation do not show up in
    // the recording.
    NVP_ClearAllFifos(dev);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    // Narrowed through a 64-bit integer, so the low 32 bits of the millisecond clock are kept; the
    // value wraps about every 49.7 days and should be compared by unsigned difference.
    dev->initTime = static_cast<uint32_t>(static_cast<int64_t>(CLK_NowMs()));
    return 0;
}

// Sets the final pump state first and frees the logs afterwards. If the pump command fails, its
// error is returned and the log lists stay in place.
int NVP_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    if (U(dev, NVP_FINAL_PUMP) != 0) {
        DEV_SetProgress(50, DRV_Text(L"Setting pump"), progress);
        if (const int r = NVP_RunPump(dev, U(dev, NVP_FINAL_PUMP) == 1)) return r;
    }
    FreeLists(dev);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

// Sends the stop directly and needs no parameter tables, so it also works on a device that is only
// partly set up. The second argument is ignored.
int NVP_CriticalStop(DeviceContext* dev, uint32_t) {
    return dev ? NVP_Operate(dev, NVP_OP_STOP) : ERROR_INVALID_HANDLE;
}

int NVP_RunPump(DeviceContext* dev, int run) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!run) return NVP_Operate(dev, NVP_OP_STOP);
    const uint8_t* s = Settings(dev);
    // A safe start needs both the firmware flag stored by NVP_Init and the user's setting. Without
    // a settings block the test ends early and the plain run command is used.
    const bool safe = s && Load<uint32_t>(s + NVPS_SAFESTART) != 0 && U(dev, NVP_SAFE_START) != 0;
    return NVP_Operate(dev, safe ? NVP_OP_SAFESTART : NVP_OP_RUN);
}

// Called with 0 to pause and 1 to resume; other values do nothing and report success.
int NVP_Pause(DeviceContext* dev, uint32_t resume) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    if (resume == 0) {
        // The status is read first so that the state remembered on the next line reflects the
        // module, where the pump may have been switched at its own keys.
        NVP_ReadStatus(dev, nullptr);
        U(dev, NVP_T_PAUSE) = U(dev, NVP_PUMP) ? 1 : 0;
        return NVP_Operate(dev, NVP_OP_STOP);
    }
    // Restarts the pump only if it was running when paused, so a pump the user had stopped stays
    // stopped. Going through NVP_RunPump keeps the choice of a safe start.
    if (resume == 1 && U(dev, NVP_T_PAUSE)) return NVP_RunPump(dev, 1);
    return 0;
}

// Needs the list that NVP_Init creates, and without it fails before any exchange. The result is
// returned and also stored as the status of t_log, where a window can find it later.
int NVP_ReadLogPart(DeviceContext* dev, int clear) {
    if (!HasTables(dev) || !AreaOf(dev)->log) return ERROR_INVALID_HANDLE;
    const int r = DLB_ReadLog(dev, AreaOf(dev)->log, DLB_LOG_CHUNK, clear);
    DRV_PutStatus(&P(dev, NVP_T_LOG), static_cast<uint32_t>(r));
    return r;
}

// The same scheme for component entries, two per call, with the result stored in t_cmp.
int NVP_ReadCompLogPart(DeviceContext* dev, int clear) {
    if (!HasTables(dev) || !AreaOf(dev)->compLog) return ERROR_INVALID_HANDLE;
    const int r = DLB_ReadCompLog(dev, AreaOf(dev)->compLog, 2, clear);
    DRV_PutStatus(&P(dev, NVP_T_CMP), static_cast<uint32_t>(r));
    return r;
}

// The driver keeps ownership of both lists. A pointer obtained here is valid until the next
// initiation or deinitiation, which frees the list, so callers should ask again and not store it.
ItemList* NVP_LogList(DeviceContext* dev) { return dev ? AreaOf(dev)->log : nullptr; }
ItemList* NVP_CompLogList(DeviceContext* dev) { return dev ? AreaOf(dev)->compLog : nullptr; }
