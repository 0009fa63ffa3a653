// The NVDR7000 refractive-index detector: registry row and tables, the
// identification, its measurement image (LED current, tolerance, set
// temperature), the read/write/preset dispatch over its three images, the
// purge, its signal packet and the texts of its bits and states. What it
// shares with the conductivity detector is adet.h.
#include "drivers/frame_a/nvdr7000.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "devices/com_enum.h"
#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/property_values.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/frame_a/dla_frame.h"
#include "drivers/frame_a/dla_module.h"
#include "drivers/frame_a/module_search.h"
#include "drivers/frame_a/nvdc7000.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"

namespace {

// Drives the detector by keeping byte images of its settings next to the parameter records built
// from kRows. A write goes through SetField, which changes one field of the measurement, display
// or I/O image, and then the whole image is sent; a preset stops after the field. In the other
// direction ApplyMeasure and OnFlags, hooked into the shared ADET_ code through kVariant, put
// received values into the records. NVDR_Create has to build the tables first, since the functions
// that touch records test for them or count on their being there.
constexpr DeviceInfo kInfo = {.id = L"NVDR7000", .version = L"1.4", .title = L"RI detector",
                              .description = L"Analytical RI detector.", .maker = L"Tavo",
                              .typeMask = DEVT_DETECTOR};

const wchar_t kDefaultHost[] = L"192.168.1.190";
// The TCP port is the same constant that NVDR_Validate puts back into the link, so a changed port
// does not outlast a validation.
constexpr DRV_Link kLink = {.type = COML_TCP,
                            .kinds = COMK_SERIAL | COMK_TCP,
                            .timeout = 150,
                            .retries = 0,
                            .terminator = 13,
                            .logStyle = COMLOG_HEX,
                            .serial = {.baud = 115200,
                                       .inQueue = DLA_BUF_SIZE,
                                       .outQueue = DLA_BUF_SIZE,
                                       .moreBauds = {230400, 460800, 921600}},
                            .tcp = {.host = kDefaultHost, .port = NVDR_PORT, .connectTimeout = 3500}};

int OnSignal(DeviceContext* dev, const uint8_t* data, double now) { return NVDR_OnSignalPacket(dev, data, now); }
int ReadLimits(DeviceContext* dev, uint32_t out[10]) { return NVDR_ReadLimits(dev, out); }
int ReadBoard(DeviceContext* dev, uint16_t board, uint8_t out[60]) { return NVDR_ReadBoardInfo(dev, board, out); }
// Declared ahead because kVariant takes the addresses of both functions, while their bodies need
// the record helpers defined further down.
void ApplyMeasure(DeviceContext* dev, const uint8_t* image, double now);
void OnFlags(DeviceContext* dev, uint16_t flags, double now);

// The points at which the shared detector code calls back into this driver. NVDR_Create passes its
// address to ADET_BuildTables, and it has static lifetime, so the pointer stays good after Create
// returns. The 4096 points agree with the scan range row, whose ends run from 0 to 4095.
const AdetVariant kVariant = {.driverId = L"NVDR7000",
                              .maxPoints = 4096,
                              .frameLimit = 4096,
                              .identify = NVDR_Identify,
                              .readLimits = ReadLimits,
                              .readBoard = ReadBoard,
                              .onSignal = OnSignal,
                              .applyMeasure = ApplyMeasure,
                              .errorText = NVDR_ErrorText,
                              .onFlags = OnFlags};

const wchar_t* StateText(int state) { return NVDR_StateText(static_cast<uint32_t>(state)); }
// Gives null while the device has no state, so whoever calls the hook has to expect that.
ALOG_State* LogState(DeviceContext* dev) {
    AdetState* s = ADET_State(dev);
    return s ? &s->log : nullptr;
}
// Record numbers in a chosen order, not a sorted one: 57 stands before 55, and 91 before 90. No
// count goes along with the list in kLogs; the closing -1, which cannot be a record number, marks
// its end.
const int32_t kReportParams[] = {0,  4,  5,  6,  7,  8,  9,  10, 15, 16, 19, 25, 27, 28, 29, 30, 31, 32,
                                 35, 36, 37, 48, 53, 54, 57, 55, 56, 59, 60, 91, 90, 92, -1};
const ALOG_Module kLogs = {.countsCmd = 0x400, .textCmd = 0x402, .sizesCmd = 0x408, .sectionCmd = 0x40A,
                           .reportParam = ADET_REPORT, .logsParam = ADET_T_LOGS, .transact = ADET_LogTransact,
                           .state = LogState, .stateText = StateText, .rangeCheck = true,
                           .reportParams = kReportParams, .fileFormat = L"NVDR7000_sn%s_info.rtf",
                           .saveSource = L"NVDR7000_info", .plain = false};


// In this and the following lists each text ends with a zero, and the literal's own terminator
// adds one more, so an empty text closes the list. Dropping the written \0 at the end would lose
// that mark. SetField copies list values into the images without translating them, so the order of
// the texts must not be changed on its own.
const wchar_t kModelTexts[] = L"NVDR7000\0";
const wchar_t kPolarityTexts[] = L"Normal\0Inverse\0";
const wchar_t kOffOnTexts[] = L"Off\0On\0";
const wchar_t kKeylockTexts[] = L"Locked\0Allow Autozero\0Unlocked\0";
const wchar_t kSoundTexts[] = L"Keyboard\0Errors\0Warnings\0Operations\0";
const wchar_t kLeakageTexts[] = L"Off\0As warning\0As error\0";
const wchar_t kDisabledTexts[] = L"Disabled\0Enabled\0";
const wchar_t kAinTexts[] = L"Off\0";
const wchar_t kDinTexts[] = L"Off\0Make autozero\0Purge\0";
const wchar_t kDoutTexts[] =
    L"Off (open)\0Remote (On/Off)\0On >S1\0On >S2\0On <S1 S2>\0On >S1 S2<\0On when DIN1 is low\0"
    L"On when DIN2 is low\0On when leakage\0On when fatal error\0";
const wchar_t kDigOutTexts[] = L"ACO open\0ACO close\0";
const wchar_t kDigInTexts[] = L"None\0DIN1\0DIN2\0DIN1+DIN2\0";
const wchar_t kRecordTexts[] = L"none\0CSV\0ASC (Clarity)\0MAT\0";
// The same four entries for five boards, each set 60 bytes further on, which is the size of one
// reply of NVDR_ReadBoardInfo. Rev0 sits at 50, so Rev2 sits at 2 * 60 + 50 = 170. Five boards
// make the 300 bytes given in the ADET_BOARDS_INFO row; another board would need both changed.
const wchar_t kBoardsDescriptor[] =
    L"|Name0;x100008;0;1|Rev0;1;50;1;;4|Ver0;1;44;100|UN0;x1C0008;16;1|Name1;x100008;60;1|Rev1;1;110;1;;4|"
    L"Ver1;1;104;100|UN1;x1C0008;76;1|Name2;x100008;120;1|Rev2;1;170;1;;4|Ver2;1;164;100|UN2;x1C0008;136;1|"
    L"Name3;x100008;180;1|Rev3;1;230;1;;4|Ver3;1;224;100|UN3;x1C0008;196;1|Name4;x100008;240;1|Rev4;1;290;1;;4|"
    L"Ver4;1;284;100|UN4;x1C0008;256;1";
// The last number of the temperature and current entries is the scale of the raw value, 10 and
// 100, the same factors that NVDR_SetTemperature and NVDR_SetLedCurrent use. The record behind it
// holds 40 bytes, the ten 32-bit words of NVDR_ReadLimits.
const wchar_t kLimitsDescriptor[] =
    L"|SensorType;1;0;1|SetTempMin[\u00B0C;1;8;10|SetTempMax[\u00B0C;1;10;10|RateIdxMax;1;12;1|TcIdxMax;1;14;1|"
    L"LEDCurMin[mA;1;16;100|LEDCurMax[mA;1;18;100";
const wchar_t kEthernetDescriptor[] =
    L"|netlink;0;0;1;down,up|netstate;0;1;1;static,dhcp,autoip,not establish|IP;2;4;1;;3|Netmask;2;8;1;;3|"
    L"Gateway;2;12;1;;3|MAC;x60000;16;1;;4";
// Names are matched by position, so the repeated "Zero leak sensor" holds two separate places and
// must not be merged. More names than ADET_ACTION_COUNT would not compile; fewer would leave null
// pointers at the end.
const wchar_t* const kActionNames[ADET_ACTION_COUNT] = {
    L"Autozero",       L"Stop error sound", L"Make a beep",      L"Keep remote", L"Start scan rec.",
    L"Stop scan rec.", L"Zero leak sensor", L"Zero leak sensor", L"Test"};


// Each row is a record number, its description and a closing number that follows the image the
// record lives in: 1 for measurement, 3 for display, 4 for I/O, and 0 for records outside the
// three. A record moved to another image needs this number, SetField and the ranges in NVDR_Read
// and NVDR_Write changed together.
const AdetRow kRows[] = {
    {NVDR_MODEL, {.name = L"Model", .flags = 0x3, .type = DVT_UINT, .guit = DPK_LIST, .texts = kModelTexts}, 0},
    {NVDR_RATE,
     {.name = L"Sample rate", .quantity = L"frequency", .unit = L"Hz", .flags = 0x88B, .type = DVT_UINT,
      .guit = DPK_LIST, .value = 3},
     1},
    {NVDR_TIME_CONSTANT,
     {.name = L"Time constant", .quantity = L"time", .unit = L"s", .flags = 0x8B, .type = DVT_UINT,
      .guit = DPK_LIST, .value = 5},
     1},
    {NVDR_SET_TEMP,
     {.name = L"Set temperature", .quantity = L"temperature", .unit = L"\u00B0C", .flags = 0x10308B,
      .type = DVT_DOUBLE, .value = 35.0, .min = 30.0, .max = 75.0},
     1},
    {NVDR_POLARITY, {.name = L"Polarity", .flags = 0x8B, .type = DVT_UINT, .guit = DPK_LIST, .texts = kPolarityTexts},
     1},
    {NVDR_LED_CURRENT,
     {.name = L"LED current", .quantity = L"current", .unit = L"mA", .flags = 0x20308B, .type = DVT_DOUBLE,
      .value = 4.0, .min = 2.0, .max = 20.0},
     1},
    {NVDR_TOLERANCE,
     {.name = L"Temp. tolerance", .quantity = L"temperature", .unit = L"\u00B0C", .flags = 0x10308B,
      .type = DVT_DOUBLE, .value = 0.1, .min = 0.1, .max = 1.0},
     1},
    {NVDR_TEMP_CONTROL,
     {.name = L"Temp. control", .flags = 0x8B, .type = DVT_UINT, .guit = DPK_LIST, .texts = kOffOnTexts, .value = 1},
     1},
    {NVDR_SCAN_RANGE,
     {.name = L"Scan range", .flags = 0x3003, .type = DVT_UINT, .guit = DPK_RANGE,
      .value = static_cast<double>(DPK_RANGE_MAKE(0, 4095)), .min = 0,
      .max = static_cast<double>(DPK_RANGE_MAKE(4095, 4095))},
     0},
    {NVDR_KEYLOCK,
     {.name = L"Remote keylock", .flags = 0x883, .type = DVT_UINT, .guit = DPK_LIST, .texts = kKeylockTexts}, 3},
    {NVDR_SOUND,
     {.name = L"Sound", .flags = 0x83, .type = DVT_UINT, .guit = DPK_BITS, .texts = kSoundTexts, .value = 14}, 3},
    {NVDR_LEAKAGE1,
     {.name = L"Leakage", .flags = 0x83, .type = DVT_UINT, .guit = DPK_LIST, .texts = kLeakageTexts, .value = 1,
      .suffix = L" 1"},
     3},
    {NVDR_LEAKAGE2,
     {.name = L"Leakage", .flags = 0x83, .type = DVT_UINT, .guit = DPK_LIST, .texts = kLeakageTexts, .value = 1,
      .suffix = L" 2"},
     3},
    // The bounds are kept but not flagged: the module takes what it takes.
    {NVDR_BRIGHTNESS, {.name = L"Brightness", .flags = 0x83, .type = DVT_UINT, .value = 10, .min = 1, .max = 100}, 3},
    {NVDR_PURGE,
     {.name = L"Purge", .flags = 0x308B, .type = DVT_UINT, .guit = DPK_SWITCH, .texts = kOffOnTexts, .min = 0,
      .max = 1},
     0},
    {NVDR_AUTOZERO_INJ,
     {.name = L"Autozero at injection", .flags = 0x3, .type = DVT_UINT, .guit = DPK_LIST, .texts = kDisabledTexts},
     0},
    {NVDR_CFG_AIN,
     {.name = L"Config", .flags = 0x883, .type = DVT_UINT, .guit = DPK_LIST, .texts = kAinTexts, .suffix = L" AIN"},
     4},
    {NVDR_CFG_DIN1,
     {.name = L"Config", .flags = 0x83, .type = DVT_UINT, .guit = DPK_LIST, .texts = kDinTexts, .suffix = L" DIN1"},
     4},
    {NVDR_CFG_DIN2,
     {.name = L"Config", .flags = 0x83, .type = DVT_UINT, .guit = DPK_LIST, .texts = kDinTexts, .suffix = L" DIN2"},
     4},
    {NVDR_CFG_DOUT,
     {.name = L"Config", .flags = 0x83, .type = DVT_UINT, .guit = DPK_LIST, .texts = kDoutTexts, .value = 1,
      .suffix = L" DOUT"},
     4},
    {NVDR_THRESHOLD1,
     {.name = L"Threshold", .quantity = L"ref. index", .unit = L"uRI", .flags = 0x308B, .type = DVT_INT,
      .value = 1000, .min = -10000, .max = 10000, .suffix = L" S1"},
     4},
    {NVDR_THRESHOLD2,
     {.name = L"Threshold", .quantity = L"ref. index", .unit = L"uRI", .flags = 0x308B, .type = DVT_INT,
      .value = 2000, .min = -10000, .max = 10000, .suffix = L" S2"},
     4},
    {ADET_DIG_OUT,
     {.name = L"Digital outputs", .flags = 0x308B, .type = DVT_UINT, .guit = DPK_SWITCH, .texts = kDigOutTexts,
      .min = 0, .max = 1},
     0},
    {ADET_ACT_DIN1,
     {.name = L"Action", .flags = 0x3, .type = DVT_UINT, .guit = DPK_TRIGGER, .value = 0x10011, .suffix = L" DIN1"}, 0},
    {ADET_ACT_DIN2,
     {.name = L"Action", .flags = 0x3, .type = DVT_UINT, .guit = DPK_TRIGGER, .value = 0x20001, .suffix = L" DIN2"}, 0},
    {ADET_STATUS, {.name = L"Status", .flags = 0x5, .type = DVT_UINT, .guit = DPK_READOUT, .style = 1}, 0},
    {ADET_ERRORS, {.name = L"Errors", .flags = 0x4005, .type = DVT_BLOB, .guit = DPK_READOUT, .textBytes = 8}, 0},
    {ADET_WARNINGS, {.name = L"Warnings", .flags = 0x4005, .type = DVT_BLOB, .guit = DPK_READOUT, .textBytes = 8}, 0},
    {ADET_ANALOG_IN,
     {.name = L"Analog input", .quantity = L"voltage", .unit = L"V", .flags = 0x300005, .type = DVT_DOUBLE,
      .guit = DPK_READOUT},
     0},
    {ADET_DIG_IN,
     {.name = L"Digital inputs", .flags = 0x5, .type = DVT_UINT, .guit = DPK_READOUT, .texts = kDigInTexts}, 0},
    {ADET_FLAGS, {.name = L"Flags", .flags = 0x1, .type = DVT_UINT, .guit = DPK_HEX}, 0},
    {ADET_USER_SPEC, {.name = L"User specification", .flags = 0x801, .type = DVT_TEXT,
        .textBytes = DLA_SPEC_TEXT_BYTES}, 0},
    {ADET_ADV_SPEC, {.name = L"Adv. specification", .flags = 0x801, .type = DVT_TEXT,
        .textBytes = DLA_SPEC_TEXT_BYTES}, 0},
    {NVDR_REF_INDEX,
     {.name = L"Ref. index", .quantity = L"ref. index", .unit = L"uRI", .flags = 0x300110, .type = DVT_DOUBLE,
      .style = 1},
     0},
    {NVDR_TEMPERATURE,
     {.name = L"Temperature", .quantity = L"temperature", .unit = L"\u00B0C", .flags = 0x200510, .type = DVT_DOUBLE},
     0},
    {NVDR_LED_VOLTAGE,
     {.name = L"LED voltage", .quantity = L"voltage", .unit = L"mV", .flags = 0x320510, .type = DVT_DOUBLE}, 0},
    {ADET_SIGNAL0 + 3, {.name = L"Base", .flags = 0x300510, .type = DVT_DOUBLE}, 0},
    {ADET_SIGNAL0 + 4, {.name = L"Reserve", .flags = 0x300510, .type = DVT_DOUBLE, .suffix = L" 1"}, 0},
    {ADET_SIGNAL0 + 5, {.name = L"Reserve", .flags = 0x300510, .type = DVT_DOUBLE, .suffix = L" 2"}, 0},
    {ADET_PACKETS, {.name = L"Total packets", .flags = 0x1, .type = DVT_UINT}, 0},
    {ADET_LOST, {.name = L"Lost bytes", .flags = 0x1, .type = DVT_UINT}, 0},
    {ADET_FREQ_ST,
     {.name = L"Frequency", .quantity = L"frequency", .unit = L"S/s", .flags = 0x100001, .type = DVT_DOUBLE,
      .suffix = L" ST"},
     0},
    {ADET_FREQ_CH,
     {.name = L"Frequency", .quantity = L"frequency", .unit = L"S/s", .flags = 0x100001, .type = DVT_DOUBLE,
      .suffix = L" CH"},
     0},
    {NVDR_TRANSMIT,
     {.name = L"Transmit", .quantity = L"speed", .unit = L"kB/s", .flags = 0x100001, .type = DVT_DOUBLE}, 0},
    {ADET_SUBS, {.name = L"Subs", .flags = 0x1, .type = DVT_UINT, .guit = DPK_HEX}, 0},
    {ADET_SYNC, {.name = L"Sync", .flags = 0x1, .type = DVT_UINT}, 0},
    {ADET_BOARDS_INFO,
     {.name = L"Boards info", .flags = 0x4005, .type = DVT_BLOB, .guit = DPK_INFOLIST, .texts = kBoardsDescriptor,
      .textBytes = 300},
     0},
    {ADET_LIMITS_INFO,
     {.name = L"Limits info", .flags = 0x4005, .type = DVT_BLOB, .guit = DPK_INFOLIST, .texts = kLimitsDescriptor,
      .textBytes = 40},
     0},
    {ADET_ETHERNET_INFO,
     {.name = L"Ethernet info", .flags = 0x4805, .type = DVT_BLOB, .guit = DPK_INFOLIST,
      .texts = kEthernetDescriptor, .textBytes = 32},
     0},
    {ADET_RECORD_FORMAT,
     {.name = L"Record format", .flags = 0x3, .type = DVT_UINT, .guit = DPK_LIST, .texts = kRecordTexts, .value = 2},
     0},
    {ADET_REPORT, {.name = L"Report data", .flags = 0x1, .type = DVT_TEXT, .textBytes = 8 * sizeof(wchar_t)}, 0},
    {ADET_T_TOPERROR, {.name = L"t_toperror", .type = DVT_INT, .value = -1}, 0},
    {ADET_T_SUBS, {.name = L"t_subs", .type = DVT_UINT}, 0},
    {ADET_T_LOGS, {.name = L"t_logs", .type = DVT_UINT}, 0},
    {ADET_T_ALL, {.name = L"t_all", .flags = 0x4000, .type = DVT_BLOB, .textBytes = sizeof(AdetState)}, 0},
};

// Besides the tables being there, this checks that they reach NVDR_PARAM_COUNT records, so that
// the NVDR_ record numbers are valid indexes for P.
bool HasTables(DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= NVDR_PARAM_COUNT; }
// Checks neither the device nor the index; callers rely on HasTables or on being called once the
// tables exist.
ParamRecord& P(DeviceContext* dev, int i) { return dev->params[i]; }
// Turns code 13 into code 1, so a reply that does not fit reads as a function the module does not
// have. Other results, 0 included, pass unchanged.
int NotHandled(int r) { return r == ERROR_INVALID_DATA ? ERROR_INVALID_FUNCTION : r; }

// A value in units of 1 / factor, halves away from zero.
int32_t Scaled(double v, double factor) { return static_cast<int32_t>(std::lround(v * factor)); }

// Spreads the measurement image over records 4 to 10, undoing the scaling of the setters below.
// Bytes 0, 1, 2 and 7 are plain numbers, byte 6 is the tolerance in tenths, and two little-endian
// words hold the LED current at 4 and the set temperature at 8. Image offsets here and in SetField
// must stay the same.
void ApplyMeasure(DeviceContext* dev, const uint8_t* d, double now) {
    const int lists[4][2] = {{NVDR_RATE, 0}, {NVDR_TIME_CONSTANT, 1}, {NVDR_POLARITY, 2}, {NVDR_TEMP_CONTROL, 7}};
    for (const auto& l : lists) {
        DRV_PutWord(&P(dev, l[0]), d[l[1]]);
        DRV_PutTime(&P(dev, l[0]), now);
    }
    // Hundredths of a milliampere: a raw 400 becomes 4.00 mA.
    DRV_PutReading(&P(dev, NVDR_LED_CURRENT), LoadLE16(d + 4) * 0.01, now);
    DRV_PutReading(&P(dev, NVDR_TOLERANCE), d[6] * 0.1, now);
    // The cast to a signed word matters below zero: raw 0xFFFB is -5 and gives -0.5, where an
    // unsigned reading would give 6553.1. A usual 35.0 arrives as 350.
    DRV_PutReading(&P(dev, NVDR_SET_TEMP), static_cast<int16_t>(LoadLE16(d + 8)) * 0.1, now);
    // The seven records are numbered without a gap, and each got its value above, so one loop can
    // clear the status of them all. A record inserted between them would be marked good without
    // having been filled.
    for (int i = NVDR_RATE; i <= NVDR_TEMP_CONTROL; ++i) DRV_PutStatus(&P(dev, i), 0);
}

// Bit 10 of the flags word is the purge.
void OnFlags(DeviceContext* dev, uint16_t flags, double now) {
    // Flags may come in for a device whose tables are not built; the packet is then ignored rather
    // than indexing records that do not exist.
    if (!HasTables(dev)) return;
    // A word of 0x0400 gives 1. This is where the purge record gets its value from the module,
    // which is why NVDR_Read sends no command for it.
    DRV_PutWord(&P(dev, NVDR_PURGE), (flags >> 10) & 1u);
    DRV_PutTime(&P(dev, NVDR_PURGE), now);
    DRV_PutStatus(&P(dev, NVDR_PURGE), 0);
}

// The field of an image a write or preset of a record sets; false for
// records that have none.
bool SetField(DeviceContext* dev, AdetState* s, int index, const ParamValue* v) {
    // Used by the cases whose field is one byte; the temperature, current and tolerance cases take
    // v->d and the thresholds take v->i.
    const uint8_t low = static_cast<uint8_t>(v->u);
    switch (index) {
        // Rate indexes end at 4 and time constants at 8, and a larger byte is pulled down to the
        // end: 7 is stored as 4 for the rate but stays 7 for the time constant.
        case NVDR_RATE: s->measure[0] = low > 4 ? 4 : low; return true;
        case NVDR_TIME_CONSTANT: s->measure[1] = low > 8 ? 8 : low; return true;
        case NVDR_POLARITY: s->measure[2] = low; return true;
        case NVDR_TEMP_CONTROL: s->measure[7] = low; return true;
        // The setter is called with send 0, so it changes the image and sends nothing. Sending is
        // left to NVDR_Write, which lets NVDR_Preset share this function.
        case NVDR_SET_TEMP: return NVDR_SetTemperature(dev, 0, v->d) == 0;
        case NVDR_LED_CURRENT: return NVDR_SetLedCurrent(dev, 0, v->d) == 0;
        case NVDR_TOLERANCE: return NVDR_SetTolerance(dev, 0, v->d) == 0;
        case NVDR_KEYLOCK: s->display[5] = low; return true;
        case NVDR_SOUND: s->display[3] = low; return true;
        case NVDR_LEAKAGE1: s->display[6] = low; return true;
        case NVDR_LEAKAGE2: s->display[7] = low; return true;
        case NVDR_BRIGHTNESS: s->display[1] = low; return true;
        case NVDR_CFG_AIN: s->io[3] = low; return true;
        case NVDR_CFG_DIN1: s->io[0] = low; return true;
        case NVDR_CFG_DIN2: s->io[1] = low; return true;
        case NVDR_CFG_DOUT: s->io[2] = low; return true;
        // Thresholds are signed and go out as 16-bit two's complement: -1000 becomes 0xFC18,
        // stored as the bytes 18 FC. The row's bounds of -10000 to 10000 fit into that word.
        case NVDR_THRESHOLD1: StoreLE16(s->io + 4, static_cast<uint16_t>(v->i)); return true;
        case NVDR_THRESHOLD2: StoreLE16(s->io + 6, static_cast<uint16_t>(v->i)); return true;
        // NVDR_Write reports such a record as an invalid function, while NVDR_Preset passes over
        // it silently.
        default: return false;
    }
}

// Common body of the five measurement setters: it finds the state, lets the given function change
// the kept image and, if asked, sends the image. The change is made before sending and is not
// undone when sending fails. The whole image goes out, so the other fields are sent as they last
// stood in s->measure.
template <typename Fn>
int Setter(DeviceContext* dev, int send, Fn set) {
    AdetState* s = ADET_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    set(*s);
    return send ? NVDR_WriteMeasureSettings(dev, nullptr) : 0;
}

}  // namespace

int NVDR_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

// The link and device settings are applied before the tables are built, and the operations are
// installed last. When the tables cannot be built the function returns early, and no operation of
// this driver has been set by then.
int NVDR_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    dev->frameFlags = 1;
    DRV_SetDevice(dev, DEVT_DETECTOR, 0, 100, 200, 500);
    dev->selfTimed = 1;
    dev->readAllAtOnce = 1;
    // Zeroed first, because there are far more record numbers than rows in kRows; a number without
    // a row keeps an empty entry.
    DRV_ParamRow rows[NVDR_PARAM_COUNT] = {};
    // The rate and the time constant are named separately; they are the two list records whose
    // rows carry no texts of their own.
    ADET_FillRows(rows, kRows, std::size(kRows), NVDR_RATE, NVDR_TIME_CONSTANT);
    if (ADET_BuildTables(dev, rows, NVDR_PARAM_COUNT, kRows, std::size(kRows), NVDR_Info, &kLogs, kActionNames,
                         &kVariant))
        return ERROR_OUTOFMEMORY;
    // The slots this driver fills, one by one: the others stay null (a
    // designated list that leaves slots out draws g++'s missing-initializer warning).
    DeviceOps ops{};
    ops.OpInfo = NVDR_Info;
    ops.OpSearch = NVDR_Search;
    ops.OpOpen = NVDR_Open;
    ops.OpClose = NVDR_Close;
    ops.OpIdentify = NVDR_Identify;
    ops.OpValidate = NVDR_Validate;
    ops.OpDeinit = NVDR_Deinit;
    ops.OpRead = NVDR_Read;
    ops.OpWrite = NVDR_Write;
    ops.OpPreset = NVDR_Preset;
#if VELTAR_DRIVER_PAGES
    // Without the pages built in, these two slots stay null like the others not named here.
    ops.OpParamPage = NVDR_ParamPageProc;
    ops.OpPanel = NVDR_PanelProc;
#endif
    ops.OpAutozero = NVDR_OpAutozero;
    ADET_SetOps(dev, ops);
    return 0;
}

int NVDR_Search(DeviceContext* dev, ItemList* out) { return DLA_FindModules(dev, out, L"*NVDR7*", 0, "WEXAR7"); }

int NVDR_Open(DeviceContext* dev) { return DLA_OpenDevice(dev); }

int NVDR_Close(DeviceContext* dev) { return DLA_CloseDevice(dev); }

// Runs the same checks whichever record is named, as the index is not used. The result speaks of
// the scan range alone: the port is reset even when 1 is returned, and a null device or missing
// tables also give 1.
int NVDR_Validate(DeviceContext* dev, int) {
    if (!dev) return 1;
    // The module listens on one port only.
    dev->link.port = NVDR_PORT;
    if (!HasTables(dev)) return 1;
    // Both ends of the range are packed into one value. If they are reversed, the start is kept
    // and the end is moved to it, so 3000 to 1000 becomes 3000 to 3000. Equal ends are accepted as
    // they are.
    ParamRecord& range = P(dev, NVDR_SCAN_RANGE);
    const uint32_t from = DPK_RANGE_FROM(range.val.u), to = DPK_RANGE_TO(range.val.u);
    if (from <= to) return 1;
    range.val.u = DPK_RANGE_MAKE(from, from);
    return 0;
}

int NVDR_SendCommand(DeviceContext* dev, uint16_t cmd) { return ADET_SendCommand(dev, cmd); }

int NVDR_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    return ADET_Identify(dev, "NVDR7", model, second, firmware, serial);
}

int NVDR_ReadLimits(DeviceContext* dev, uint32_t out[10]) { return ADET_ReadLimits(dev, out); }

int NVDR_ReadBoardInfo(DeviceContext* dev, uint16_t board, uint8_t out[60]) {
    return ADET_ReadBoardInfo(dev, board, out);
}

// Reads the 20-byte image and, if out is given, returns it as five little-endian words. Fields
// share words: a current of 4.00 mA (0x0190), a tolerance byte of 1 and temperature control on
// make out[1] 0x01010190. NVDR_Read passes null because it needs just the result code.
int NVDR_ReadMeasureSettings(DeviceContext* dev, uint32_t out[5]) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    uint8_t d[20];
    const int r = ADET_ReadMeasureSettings(dev, NVDR_RATE, NVDR_TEMP_CONTROL, d);
    // The buffer is not initialised, so it is copied after a successful read and out is left
    // untouched on failure.
    if (r == 0 && out)
        for (int i = 0; i < 5; ++i) out[i] = LoadLE32(d + 4 * i);
    return r;
}

// A state is required even when the caller brings an image. Such an image must hold 20 bytes, as
// the length is fixed here and cannot be checked.
int NVDR_WriteMeasureSettings(DeviceContext* dev, const uint8_t* image) {
    AdetState* s = ADET_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    return ADET_WriteImage(dev, ADET_CMD_WRITE_MEASURE, image ? image : s->measure, 20);
}

int NVDR_WriteDisplaySettings(DeviceContext* dev, const uint8_t* image) {
    AdetState* s = ADET_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    return ADET_WriteImage(dev, ADET_CMD_WRITE_DISPLAY, image ? image : s->display, 20);
}

// The I/O image is shorter than the other two: 16 bytes, of which SetField fills the first eight.
int NVDR_WriteIoSettings(DeviceContext* dev, const uint8_t* image) {
    AdetState* s = ADET_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    return ADET_WriteImage(dev, ADET_CMD_WRITE_IO, image ? image : s->io, 16);
}

// The payload is four bytes with the value in the first two, low byte first, and the rest zero: 1
// goes out as 01 00 00 00. No record is changed here; the purge record follows the flags word in
// OnFlags.
int NVDR_Purge(DeviceContext* dev, uint16_t value) {
    uint8_t d[4] = {};
    StoreLE16(d, value);
    return NotHandled(ADET_Transact(dev, NVDR_CMD_PURGE, d, 4, nullptr, 0, nullptr));
}

int NVDR_SetDigitalOutput(DeviceContext* dev, int state) { return ADET_SetDigitalOutput(dev, state); }

int NVDR_Autozero(DeviceContext* dev) { return ADET_SendCommand(dev, ADET_CMD_AUTOZERO); }

// The operation slot may be called without a device, so null is answered here before the command
// is tried.
int NVDR_OpAutozero(DeviceContext* dev) { return dev ? NVDR_Autozero(dev) : ERROR_INVALID_HANDLE; }

// The limit is applied to the full index before it is narrowed to a byte, so 256 gives 4 and does
// not wrap to 0.
int NVDR_SetRate(DeviceContext* dev, int send, uint32_t index) {
    return Setter(dev, send, [&](AdetState& s) { s.measure[0] = static_cast<uint8_t>(index > 4 ? 4 : index); });
}
int NVDR_SetTimeConstant(DeviceContext* dev, int send, uint32_t index) {
    return Setter(dev, send, [&](AdetState& s) { s.measure[1] = static_cast<uint8_t>(index > 8 ? 8 : index); });
}
// Stored as tenths of a degree, rounded: 35.26 becomes 353, or 35.3. Going through a signed number
// first lets a negative temperature keep its two's complement form, which ApplyMeasure reads back.
// The row's bounds of 30 to 75 are not applied here.
int NVDR_SetTemperature(DeviceContext* dev, int send, double celsius) {
    return Setter(dev, send,
                  [&](AdetState& s) { StoreLE16(s.measure + 8, static_cast<uint16_t>(Scaled(celsius, 10))); });
}
// Stored as hundredths of a milliampere, so the row's range of 2 to 20 mA becomes 200 to 2000 and
// needs the 16-bit field.
int NVDR_SetLedCurrent(DeviceContext* dev, int send, double milliamperes) {
    return Setter(dev, send,
                  [&](AdetState& s) { StoreLE16(s.measure + 4, static_cast<uint16_t>(Scaled(milliamperes, 100))); });
}
// Tenths of a degree in a single byte: the row's range of 0.1 to 1.0 becomes 1 to 10.
int NVDR_SetTolerance(DeviceContext* dev, int send, double celsius) {
    return Setter(dev, send, [&](AdetState& s) { s.measure[6] = static_cast<uint8_t>(Scaled(celsius, 10)); });
}

// The low 16 bits of the index select the record. Records of one image have neighbouring numbers,
// so a range test picks the image, and asking for any one of them reads the whole image. Records
// outside the three ranges go to the shared code, apart from the two answered from their status.
int NVDR_Read(DeviceContext* dev, int index) {
    if (!HasTables(dev) || !ADET_State(dev)) return ERROR_INVALID_FUNCTION;
    const int i = index & 0xFFFF;
    if (i >= NVDR_RATE && i <= NVDR_TEMP_CONTROL) return NVDR_ReadMeasureSettings(dev, nullptr);
    if (i >= NVDR_KEYLOCK && i <= NVDR_BRIGHTNESS) return ADET_ReadDisplaySettings(dev, nullptr);
    if (i >= NVDR_CFG_AIN && i <= NVDR_THRESHOLD2) return ADET_ReadIoSettings(dev, nullptr);
    // Nothing is sent for these two; the answer is the status already kept in the record.
    if ((i == NVDR_TRANSMIT || i == NVDR_PURGE)) return static_cast<int>(DRV_PeekStatus(&P(dev, i)));
    return ADET_ReadShared(dev, i);
}

// Records that are commands are dealt with first, because SetField knows no field for them and
// would reject them. For the rest the kept image is changed and then sent whole, so a failed
// transfer leaves the new value in the image and the next write of that image carries it again.
int NVDR_Write(DeviceContext* dev, int index, const ParamValue* value) {
    AdetState* s = HasTables(dev) ? ADET_State(dev) : nullptr;
    if (!s || !value) return ERROR_INVALID_FUNCTION;
    const int i = index & 0xFFFF;
    // Whatever non-zero value arrives is reduced to 1, as the output has two positions.
    if (i == ADET_DIG_OUT) return NVDR_SetDigitalOutput(dev, value->u64 != 0);
    if (i == NVDR_PURGE) return NVDR_Purge(dev, static_cast<uint16_t>(value->u));
    if (i == ADET_T_SUBS) return ADET_Subscribe(dev, nullptr);
    if (!SetField(dev, s, i, value)) return ERROR_INVALID_FUNCTION;
    if (i >= NVDR_RATE && i <= NVDR_TEMP_CONTROL) return NVDR_WriteMeasureSettings(dev, nullptr);
    if (i >= NVDR_KEYLOCK && i <= NVDR_BRIGHTNESS) return NVDR_WriteDisplaySettings(dev, nullptr);
    // No test is needed here: SetField accepts records of the three images alone, so what is left
    // is 27 to 32. A field added to SetField outside the two ranges above would end up here as
    // well.
    return NVDR_WriteIoSettings(dev, nullptr);
}

// Changes the kept image without sending it and returns 0 even if nothing was stored. The value
// travels with the next write of the same image: a preset LED current goes out when the set
// temperature is written later.
int NVDR_Preset(DeviceContext* dev, int index, const ParamValue* value) {
    AdetState* s = HasTables(dev) ? ADET_State(dev) : nullptr;
    if (s && value) SetField(dev, s, index & 0xFFFF, value);
    return 0;
}

int NVDR_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    return ADET_Deinit(dev, progress);
}

int NVDR_OnSignalPacket(DeviceContext* dev, const uint8_t* d, double now) {
    return ADET_OnSignalFloats(dev, d, now, 500);
}

// The bit number is the index into the table, so the null entries at 13 to 15 keep the calibration
// texts at 16 and 17. Bits 9 and 10 share one text on purpose of position: neither can be dropped
// without shifting the rest.
const wchar_t* NVDR_ErrorText(int bit) {
    static const wchar_t* const kTexts[18] = {L"not used",
                                              L"Main board failure!",
                                              L"Power supply failure!",
                                              L"Device overheated!",
                                              L"Communication module timeout!",
                                              L"Display module timeout!",
                                              L"FRAM memory failure!",
                                              L"Leakage (1)!",
                                              L"Leakage (2)!",
                                              L"LED source failure!",
                                              L"LED source failure!",
                                              L"Thermistor sensor failure!",
                                              L"Valve board missing or failure!",
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              L"Ref. index calibration failed!",
                                              L"Temperature calibration failed!"};
    // The range is tested before the table is read, and gaps inside it get the same answer as
    // numbers outside: 14 and 40 both give "Unknown error!".
    if (bit < 0 || bit >= 18 || !kTexts[bit]) return L"Unknown error!";
    return kTexts[bit];
}

// Built like the error texts, with its own numbering: leakage is bit 7 and 8 in both tables, but
// bit 1 is a temperature sensor here and the main board there. Bit 6 has no text and falls back to
// "Unknown warning."
const wchar_t* NVDR_WarningText(int bit) {
    static const wchar_t* const kTexts[10] = {L"not used",
                                              L"Temperature sensor disconnected or broken.",
                                              L"Temperature out of range.",
                                              L"RI signal overload.",
                                              L"RI signal underload.",
                                              L"Compensator even-harmonic distortion.",
                                              nullptr,
                                              L"Leakage (1).",
                                              L"Leakage (2).",
                                              L"Board temperature."};
    if (bit < 0 || bit >= 10 || !kTexts[bit]) return L"Unknown warning.";
    return kTexts[bit];
}

// The module's states are those of the conductivity detector.
const wchar_t* NVDR_StateText(uint32_t state) { return NVDC_StateText(state); }
