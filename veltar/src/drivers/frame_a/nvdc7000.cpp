// The NVDC7000 conductivity detector: registry row and tables, the
// identification, its own settings images (measurement and temperature
// compensation), the read/write/preset dispatch over all four images, the
// signal packet and the texts of its error and warning bits.
#include "drivers/frame_a/nvdc7000.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>

#include "devices/com_enum.h"
#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/property_values.h"
#include "devices/signals.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/frame_a/dla_frame.h"
#include "drivers/frame_a/dla_module.h"
#include "drivers/frame_a/module_search.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/translate.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

namespace {

// Binds one detector model to the shared ADET layer: constant tables describe the device, its
// link, parameters and callbacks, and NVDC_Create hands them over to build the parameter records
// and the operations table. Settings live as four byte images in AdetState (measure, tempComp,
// display, io). A write changes one field of an image and then sends that whole image, while a
// preset changes the field and sends nothing. Reads run the other way, fetching a whole group and
// decoding it into records that carry a value, a time and a status. The parameter index decides
// which image is meant, so the index ranges in NvdcParam must stay contiguous.
constexpr DeviceInfo kInfo = {.id = L"NVDC7000", .version = L"1.2", .title = L"CD detector",
                              .description = L"Analytical conductivity detector.", .maker = L"Tavo",
                              .typeMask = DEVT_DETECTOR};

const wchar_t kDefaultHost[] = L"192.168.1.180";
// Starting link values, applied by NVDC_Create. The allowed serial speeds come from two places:
// the ones here, and 921600, which NVDC_Create adds to the mask afterwards.
constexpr DRV_Link kLink = {.type = COML_TCP,
                            .kinds = COMK_SERIAL | COMK_TCP,
                            .timeout = 150,
                            .retries = 0,
                            .terminator = 13,
                            .logStyle = COMLOG_HEX,
                            .serial = {.baud = 57600,
                                       .inQueue = DLA_BUF_SIZE,
                                       .outQueue = DLA_BUF_SIZE,
                                       .moreBauds = {115200, 230400, 460800}},
                            .tcp = {.host = kDefaultHost, .port = NVDC_PORT, .connectTimeout = 3500}};

// The temperature compensation image alone has its command codes here; the writes of the other
// three images use shared ADET_CMD_ codes.
enum Cmd : uint16_t {
    kReadTempComp = 0x0104,
    kWriteTempComp = 0x0105,
};

int OnSignal(DeviceContext* dev, const uint8_t* data, double now) { return NVDC_OnSignalPacket(dev, data, now); }
int ReadLimits(DeviceContext* dev, uint32_t out[10]) { return NVDC_ReadLimits(dev, out); }
int ReadBoard(DeviceContext* dev, uint16_t board, uint8_t out[60]) { return NVDC_ReadBoardInfo(dev, board, out); }
// Declared ahead because kVariant stores its address, while the body needs the P helper defined
// after the tables.
void ApplyMeasure(DeviceContext* dev, const uint8_t* image, double now);

// The hooks and limits through which the shared layer reaches the code of this model;
// ADET_BuildTables receives its address. It has static storage, so the pointer stays valid for the
// whole run.
const AdetVariant kVariant = {.driverId = L"NVDC7000",
                              .maxPoints = 1024,
                              .frameLimit = 4096,
                              .identify = NVDC_Identify,
                              .readLimits = ReadLimits,
                              .readBoard = ReadBoard,
                              .onSignal = OnSignal,
                              .applyMeasure = ApplyMeasure,
                              .errorText = NVDC_ErrorText};

// The cast keeps a negative state out of the named cases: -1 becomes 0xFFFFFFFF, which is not 255,
// and ends up in the unknown branch of NVDC_StateText, where it is printed as -1 again.
const wchar_t* StateText(int state) { return NVDC_StateText(static_cast<uint32_t>(state)); }
// The log state is a member of AdetState, so the pointer lives no longer than the detector state
// itself. Without a state the result is null.
ALOG_State* LogState(DeviceContext* dev) {
    AdetState* s = ADET_State(dev);
    return s ? &s->log : nullptr;
}
// Parameter indexes, closed by -1. Zero cannot be the end mark because it is a real index,
// NVDC_MODEL. The numbers are written out, so renumbering NvdcParam means changing this list as
// well: 4 is NVDC_RATE, 85 is NVDC_DEVICE_TIME.
const int32_t kReportParams[] = {0,  4,  5,  6,  7,  10, 11, 15, 16, 19, 27, 28, 29, 30, 31, 32, 35, 36, 37,
                                 48, 53, 54, 57, 55, 56, 59, 60, 85, 91, 90, 92, -1};
const ALOG_Module kLogs = {.countsCmd = 0x400, .textCmd = 0x402, .sizesCmd = 0x408, .sectionCmd = 0x40A,
                           .reportParam = ADET_REPORT, .logsParam = ADET_T_LOGS, .transact = ADET_LogTransact,
                           .state = LogState, .stateText = StateText, .rangeCheck = true,
                           .reportParams = kReportParams, .fileFormat = L"NVDC7000_sn%s_info.rtf",
                           .saveSource = L"NVDC7000_info", .plain = false};


// These lists pack several strings into one literal. Each entry ends in a written \0 and the
// literal adds its own terminator, which gives the empty string that closes the list. For the
// single-choice lists the position is the value, so entries must not be reordered: in kOffOnTexts
// 0 is Off and 1 is On.
const wchar_t kModelTexts[] = L"NVDC7000\0";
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
// Five boards with the same four fields, each board 60 bytes after the one before: Ver2 sits at 2
// * 60 + 44 = 164. That matches the 60-byte entry of NVDC_ReadBoardInfo and the 300 bytes given to
// the ADET_BOARDS_INFO record, so a change of the entry size touches all three.
const wchar_t kBoardsDescriptor[] =
    L"|Name0;x100008;0;1|Rev0;1;50;1;;4|Ver0;1;44;100|UN0;x1C0008;16;1|Name1;x100008;60;1|Rev1;1;110;1;;4|"
    L"Ver1;1;104;100|UN1;x1C0008;76;1|Name2;x100008;120;1|Rev2;1;170;1;;4|Ver2;1;164;100|UN2;x1C0008;136;1|"
    L"Name3;x100008;180;1|Rev3;1;230;1;;4|Ver3;1;224;100|UN3;x1C0008;196;1|Name4;x100008;240;1|Rev4;1;290;1;;4|"
    L"Ver4;1;284;100|UN4;x1C0008;256;1";
// The offsets 0, 8 and 10 point into the 40-byte limits blob, the same size as the ten 32-bit
// words NVDC_ReadLimits fills.
const wchar_t kLimitsDescriptor[] = L"|SensorType;1;0;1|SetTempMin[\u00B0C;1;8;10|SetTempMax[\u00B0C;1;10;10";
const wchar_t kEthernetDescriptor[] =
    L"|netlink;0;0;1;down,up|netstate;0;1;1;static,dhcp,autoip,not establish|IP;2;4;1;;3|Netmask;2;8;1;;3|"
    L"Gateway;2;12;1;;3|MAC;x60000;16;1;;4";
const wchar_t* const kActionNames[ADET_ACTION_COUNT] = {
    L"Autozero",         L"Stop error sound", L"Make a beep",      L"Keep remote", L"Start scan rec.",
    L"Stop scan rec.",   L"Zero leak sensor", L"Zero leak sensor", L"Test"};
// The last two names are equal on purpose of the table layout; NVDC_Create tells them apart with
// the suffixes 1 and 2.
const wchar_t* const kSignalNames[ADET_SIGNALS] = {L"Conductivity", L"Temperature", L"Phase",
                                                  L"Base",         L"Reserve",     L"Reserve"};

// A text record of 20 module characters and its terminator.

const AdetRow kRows[] = {
    {NVDC_MODEL, {.name = L"Model", .flags = 0x3, .type = DVT_UINT, .guit = DPK_LIST, .texts = kModelTexts}, 0},
    {NVDC_RATE,
     {.name = L"Sample rate", .quantity = L"frequency", .unit = L"Hz", .flags = 0x88B, .type = DVT_UINT,
      .guit = DPK_LIST, .value = 3},
     1},
    {NVDC_TIME_CONSTANT,
     {.name = L"Time constant", .quantity = L"time", .unit = L"s", .flags = 0x8B, .type = DVT_UINT,
      .guit = DPK_LIST, .value = 5},
     1},
    {NVDC_SET_TEMP,
     {.name = L"Set temperature", .quantity = L"temperature", .unit = L"\u00B0C", .flags = 0x10308B,
      .type = DVT_DOUBLE, .value = 10.0, .min = 5.0, .max = 45.0},
     1},
    {NVDC_POLARITY, {.name = L"Polarity", .flags = 0x8B, .type = DVT_UINT, .guit = DPK_LIST, .texts = kPolarityTexts},
     1},
    {NVDC_TOLERANCE,
     {.name = L"Temp. tolerance", .quantity = L"temperature", .unit = L"\u00B0C", .flags = 0x10308B,
      .type = DVT_DOUBLE, .value = 0.1, .min = 0.1, .max = 1.0},
     1},
    {NVDC_TEMP_CONTROL,
     {.name = L"Temp. control", .flags = 0x8B, .type = DVT_UINT, .guit = DPK_LIST, .texts = kOffOnTexts, .value = 1},
     1},
    {NVDC_TEMP_REF,
     {.name = L"Temp. reference", .quantity = L"temperature", .unit = L"\u00B0C", .flags = 0x103883,
      .type = DVT_DOUBLE, .value = 20.0, .min = 0.0, .max = 99.0},
     2},
    {NVDC_TEMP_COEF,
     {.name = L"Temp. coefficient", .quantity = L"coefficient", .unit = L"%/\u00B0C", .flags = 0x103083,
      .type = DVT_DOUBLE, .value = 1.0, .min = -2.0, .max = 2.0},
     2},
    {NVDC_SCAN_RANGE,
     {.name = L"Scan range", .flags = 0x3003, .type = DVT_UINT, .guit = DPK_RANGE,
      .value = static_cast<double>(DPK_RANGE_MAKE(0, 1023)), .min = 0,
      .max = static_cast<double>(DPK_RANGE_MAKE(1023, 1023))},
     0},
    {NVDC_KEYLOCK,
     {.name = L"Remote keylock", .flags = 0x883, .type = DVT_UINT, .guit = DPK_LIST, .texts = kKeylockTexts}, 3},
    {NVDC_SOUND,
     {.name = L"Sound", .flags = 0x83, .type = DVT_UINT, .guit = DPK_BITS, .texts = kSoundTexts, .value = 14}, 3},
    {NVDC_LEAKAGE1,
     {.name = L"Leakage", .flags = 0x83, .type = DVT_UINT, .guit = DPK_LIST, .texts = kLeakageTexts, .value = 1,
      .suffix = L" 1"},
     3},
    {NVDC_LEAKAGE2,
     {.name = L"Leakage", .flags = 0x83, .type = DVT_UINT, .guit = DPK_LIST, .texts = kLeakageTexts, .value = 1,
      .suffix = L" 2"},
     3},
    // The bounds are kept but not flagged: the module takes what it takes.
    {NVDC_BRIGHTNESS, {.name = L"Brightness", .flags = 0x83, .type = DVT_UINT, .value = 10, .min = 1, .max = 100}, 3},
    {NVDC_AUTOZERO_INJ,
     {.name = L"Autozero at injection", .flags = 0x3, .type = DVT_UINT, .guit = DPK_LIST, .texts = kDisabledTexts},
     0},
    {NVDC_CFG_AIN,
     {.name = L"Config", .flags = 0x883, .type = DVT_UINT, .guit = DPK_LIST, .texts = kAinTexts, .suffix = L" AIN"},
     4},
    {NVDC_CFG_DIN1,
     {.name = L"Config", .flags = 0x83, .type = DVT_UINT, .guit = DPK_LIST, .texts = kDinTexts, .suffix = L" DIN1"},
     4},
    {NVDC_CFG_DIN2,
     {.name = L"Config", .flags = 0x83, .type = DVT_UINT, .guit = DPK_LIST, .texts = kDinTexts, .suffix = L" DIN2"},
     4},
    {NVDC_CFG_DOUT,
     {.name = L"Config", .flags = 0x83, .type = DVT_UINT, .guit = DPK_LIST, .texts = kDoutTexts, .value = 1,
      .suffix = L" DOUT"},
     4},
    {NVDC_THRESHOLD1,
     {.name = L"Threshold", .quantity = L"conductivity", .unit = L"uS/cm", .flags = 0x308B, .type = DVT_INT,
      .value = 1000, .min = -10000, .max = 10000, .suffix = L" S1"},
     4},
    {NVDC_THRESHOLD2,
     {.name = L"Threshold", .quantity = L"conductivity", .unit = L"uS/cm", .flags = 0x308B, .type = DVT_INT,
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
    {NVDC_TRANSMIT,
     {.name = L"Transmit", .quantity = L"speed", .unit = L"kB/s", .flags = 0x100001, .type = DVT_DOUBLE}, 0},
    {ADET_SUBS, {.name = L"Subs", .flags = 0x1, .type = DVT_UINT, .guit = DPK_HEX}, 0},
    {ADET_SYNC, {.name = L"Sync", .flags = 0x1, .type = DVT_UINT}, 0},
    {NVDC_DEVICE_TIME,
     {.name = L"Device time", .quantity = L"time", .unit = L"h", .flags = 0x320001, .type = DVT_DOUBLE}, 0},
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
    {ADET_REPORT,
     {.name = L"Report data", .flags = 0x1, .type = DVT_TEXT, .textBytes = 8 * sizeof(wchar_t)},
     0},
    {ADET_T_TOPERROR, {.name = L"t_toperror", .type = DVT_INT, .value = -1}, 0},
    {ADET_T_SUBS, {.name = L"t_subs", .type = DVT_UINT}, 0},
    {ADET_T_LOGS, {.name = L"t_logs", .type = DVT_UINT}, 0},
    {ADET_T_ALL, {.name = L"t_all", .flags = 0x4000, .type = DVT_BLOB, .textBytes = sizeof(AdetState)}, 0},
};

// The count test is what makes the fixed indexes of this driver valid: with at least
// NVDC_PARAM_COUNT records, each NvdcParam index below that count lies inside the array.
bool HasTables(DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= NVDC_PARAM_COUNT; }
// No bounds check here. Callers must have passed HasTables, or be called only once the tables
// exist, as ApplyMeasure is.
ParamRecord& P(DeviceContext* dev, int i) { return dev->params[i]; }
// Maps ERROR_INVALID_DATA (13) to ERROR_INVALID_FUNCTION (1) and passes other results through, 0
// included.
int NotHandled(int r) { return r == ERROR_INVALID_DATA ? ERROR_INVALID_FUNCTION : r; }

// Tenths (or ten-thousandths) of a value, halves away from zero.
int32_t Scaled(double v, double factor) { return static_cast<int32_t>(std::lround(v * factor)); }

// Decodes a measurement image into the records. Bytes 0 to 3 are list choices, 4 and 5 the
// tolerance, 6 and 7 the set temperature, both little-endian in tenths of a degree. It is handed
// out as the applyMeasure hook and needs the tables built and at least 8 readable bytes. The
// offsets must agree with those in SetField and the setters.
void ApplyMeasure(DeviceContext* dev, const uint8_t* d, double now) {
    const int lists[4][2] = {{NVDC_RATE, 0}, {NVDC_TIME_CONSTANT, 1}, {NVDC_POLARITY, 2}, {NVDC_TEMP_CONTROL, 3}};
    for (const auto& l : lists) {
        DRV_PutWord(&P(dev, l[0]), d[l[1]]);
        DRV_PutTime(&P(dev, l[0]), now);
    }
    // Tolerance is read as unsigned, but the set temperature goes through int16_t so that values
    // below zero survive: 64 00 is 100, or 10.0 degrees, and FB FF is -5, or -0.5 degrees.
    DRV_PutReading(&P(dev, NVDC_TOLERANCE), LoadLE16(d + 4) * 0.1, now);
    DRV_PutReading(&P(dev, NVDC_SET_TEMP), static_cast<int16_t>(LoadLE16(d + 6)) * 0.1, now);
    // Indexes 4 to 9 are exactly the six settings of this image, so a plain range clears their
    // status. A new parameter put between them would be cleared too.
    for (int i = NVDC_RATE; i <= NVDC_TEMP_CONTROL; ++i) DRV_PutStatus(&P(dev, i), 0);
}

// The field of an image a write or preset of a record sets, by the record's
// value; false for records that have none.
bool SetField(DeviceContext* dev, AdetState* s, int index, const ParamValue* v) {
    // List, bit and brightness fields are one byte wide in the images, so callers are expected to
    // pass 0 to 255. The records of type double and the thresholds do not use this byte; they read
    // their own member of the value.
    const uint8_t low = static_cast<uint8_t>(v->u);
    switch (index) {
        case NVDC_RATE: s->measure[0] = low > 4 ? 4 : low; return true;
        case NVDC_TIME_CONSTANT: s->measure[1] = low > 8 ? 8 : low; return true;
        case NVDC_POLARITY: s->measure[2] = low; return true;
        case NVDC_TEMP_CONTROL: s->measure[3] = low; return true;
        // Send is 0 in these four calls, so only the image changes. NVDC_Write sends it once
        // afterwards, and NVDC_Preset must not send at all.
        case NVDC_SET_TEMP: return NVDC_SetTemperature(dev, 0, v->d) == 0;
        case NVDC_TOLERANCE: return NVDC_SetTolerance(dev, 0, v->d) == 0;
        case NVDC_TEMP_REF: return NVDC_SetRefTemperature(dev, 0, v->d) == 0;
        case NVDC_TEMP_COEF: return NVDC_SetTempCoefficient(dev, 0, v->d) == 0;
        // Display image layout as used here: byte 1 brightness, 3 sound, 5 keylock, 6 and 7 the
        // two leakage modes. The remaining bytes keep what the state holds and go out with them.
        case NVDC_KEYLOCK: s->display[5] = low; return true;
        case NVDC_SOUND: s->display[3] = low; return true;
        case NVDC_LEAKAGE1: s->display[6] = low; return true;
        case NVDC_LEAKAGE2: s->display[7] = low; return true;
        case NVDC_BRIGHTNESS: s->display[1] = low; return true;
        case NVDC_CFG_AIN: s->io[3] = low; return true;
        case NVDC_CFG_DIN1: s->io[0] = low; return true;
        case NVDC_CFG_DIN2: s->io[1] = low; return true;
        case NVDC_CFG_DOUT: s->io[2] = low; return true;
        // Thresholds are signed 16-bit numbers stored low byte first. The record limits of -10000
        // and 10000 fit: -10000 becomes 0xD8F0 and is stored as F0 D8.
        case NVDC_THRESHOLD1: StoreLE16(s->io + 4, static_cast<uint16_t>(v->i)); return true;
        case NVDC_THRESHOLD2: StoreLE16(s->io + 6, static_cast<uint16_t>(v->i)); return true;
        // Records without an image field, such as the scan range, end here. NVDC_Write reports
        // that as ERROR_INVALID_FUNCTION, while NVDC_Preset ignores it.
        default: return false;
    }
}

// A field setter: the field set, then the image sent when asked.
template <typename Fn>
int Setter(DeviceContext* dev, int send, int which, Fn set) {
    // The state is needed even when nothing is sent, because the field is changed inside it. The
    // change comes before the send, and the null image passed below means the state's own copy, so
    // the new field is part of what goes out. If sending fails, the field keeps its new value in
    // the state.
    AdetState* s = ADET_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    set(*s);
    if (!send) return 0;
    // Which is 0 for the measurement image; another value selects the temperature compensation
    // image.
    return which == 0 ? NVDC_WriteMeasureSettings(dev, nullptr) : NVDC_WriteTempCompSettings(dev, nullptr);
}

}  // namespace

int NVDC_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

int NVDC_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    // Added after DRV_ApplyLink and with OR, so that it extends the mask of allowed speeds rather
    // than replacing it.
    dev->link.allowed[0] |= COM_BaudToMask(921600);
    dev->frameFlags = 1;
    DRV_SetDevice(dev, DEVT_DETECTOR, 0, 100, 200, 500);
    dev->selfTimed = 1;
    dev->readAllAtOnce = 1;
    // Zero-initialised because the parameter numbering has gaps: an index that neither kRows nor
    // the signal loop fills stays an empty row.
    DRV_ParamRow rows[NVDC_PARAM_COUNT] = {};
    ADET_FillRows(rows, kRows, std::size(kRows), NVDC_RATE, NVDC_TIME_CONSTANT);
    // The signals have no entries in kRows, so their rows are filled here from kSignalNames.
    // Indexes 4 and 5 share a name and get a suffix, giving "Reserve 1" and "Reserve 2".
    for (int i = 0; i < ADET_SIGNALS; ++i) {
        DRV_ParamRow& row = rows[ADET_SIGNAL0 + i];
        row.name = kSignalNames[i];
        row.type = DVT_DOUBLE;
        row.flags = i == 0 ? 0x300110u : i == 1 ? 0x200510u : 0x300510u;
        if (i >= 4) row.suffix = i == 4 ? L" 1" : L" 2";
    }
    // NVDC_CONDUCTIVITY and NVDC_TEMPERATURE are the first two signal indexes, so these lines
    // complete rows the loop has just filled. The other signals stay without quantity and unit.
    rows[NVDC_CONDUCTIVITY].quantity = L"conductivity";
    rows[NVDC_CONDUCTIVITY].unit = L"uS/cm";
    rows[NVDC_CONDUCTIVITY].style = 1;
    rows[NVDC_TEMPERATURE].quantity = L"temperature";
    rows[NVDC_TEMPERATURE].unit = L"\u00B0C";
    // Whatever the non-zero result is, the caller gets ERROR_OUTOFMEMORY, and the operations are
    // not installed.
    if (ADET_BuildTables(dev, rows, NVDC_PARAM_COUNT, kRows, std::size(kRows), NVDC_Info, &kLogs, kActionNames,
                         &kVariant))
        return ERROR_OUTOFMEMORY;
    // The slots this driver fills, one by one: the others stay null (a
    // designated list that leaves slots out draws g++'s missing-initializer warning).
    DeviceOps ops{};
    ops.OpInfo = NVDC_Info;
    ops.OpSearch = NVDC_Search;
    ops.OpOpen = NVDC_Open;
    ops.OpClose = NVDC_Close;
    ops.OpIdentify = NVDC_Identify;
    ops.OpValidate = NVDC_Validate;
    ops.OpDeinit = NVDC_Deinit;
    ops.OpRead = NVDC_Read;
    ops.OpWrite = NVDC_Write;
    ops.OpPreset = NVDC_Preset;
#if VELTAR_DRIVER_PAGES
    // A build without driver pages leaves these two slots null.
    ops.OpParamPage = NVDC_ParamPageProc;
    ops.OpPanel = NVDC_PanelProc;
#endif
    ops.OpAutozero = NVDC_OpAutozero;
    ADET_SetOps(dev, ops);
    return 0;
}

int NVDC_Search(DeviceContext* dev, ItemList* out) { return DLA_FindModules(dev, out, L"*NVDC7*", 0, "WEXAR7"); }

int NVDC_Open(DeviceContext* dev) { return DLA_OpenDevice(dev); }

int NVDC_Close(DeviceContext* dev) { return DLA_CloseDevice(dev); }

// The configured port is overwritten, not checked: any other port is replaced by NVDC_PORT. The
// answer is 1 in all cases, also for a null device.
int NVDC_Validate(DeviceContext* dev, int) {
    // The module listens on one port only.
    if (dev) dev->link.port = NVDC_PORT;
    return 1;
}

int NVDC_SendCommand(DeviceContext* dev, uint16_t cmd) { return ADET_SendCommand(dev, cmd); }

int NVDC_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    return ADET_Identify(dev, "NVDC7", model, second, firmware, serial);
}

int NVDC_ReadLimits(DeviceContext* dev, uint32_t out[10]) { return ADET_ReadLimits(dev, out); }

int NVDC_ReadBoardInfo(DeviceContext* dev, uint16_t board, uint8_t out[60]) {
    return ADET_ReadBoardInfo(dev, board, out);
}

// The two indexes mark the first and last record belonging to this image, the same range
// ApplyMeasure covers. Out may be null when only the records are to be refreshed, as NVDC_Read
// does.
int NVDC_ReadMeasureSettings(DeviceContext* dev, uint8_t out[20]) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    return ADET_ReadMeasureSettings(dev, NVDC_RATE, NVDC_TEMP_CONTROL, out);
}

// Fetches the 20-byte image and decodes its two used fields: a 16-bit reference temperature at
// offset 0 and a 32-bit coefficient at offset 4. Out may be null and is written only on success.
int NVDC_ReadTempCompSettings(DeviceContext* dev, uint8_t out[20]) {
    if (!HasTables(dev) || !ADET_State(dev)) return ERROR_INVALID_HANDLE;
    uint8_t d[20] = {};
    const double before = CLK_NowMs();
    uint16_t got = 0;
    int r = NotHandled(ADET_Transact(dev, kReadTempComp, nullptr, 0, d, sizeof d, &got));
    // The values are dated to the middle of the exchange, as the moment of sampling lies between
    // request and reply: sent at 1000 ms and answered at 1040 ms gives 1020.
    const double t = (before + CLK_NowMs()) / 2;
    // A reply that arrives but is too short counts as a failure, so the zero-filled rest of the
    // buffer is never decoded as settings.
    if (r == 0 && got < 20) r = ERROR_INVALID_FUNCTION;
    if (r == 0) {
        // Both fields are signed and mirror the setters: C8 00 is 200, or 20.0 degrees, and 10 27
        // 00 00 is 10000, or 1.0 percent per degree.
        DRV_PutValue(&P(dev, NVDC_TEMP_REF), static_cast<int16_t>(LoadLE16(d)) * 0.1);
        DRV_PutValue(&P(dev, NVDC_TEMP_COEF), static_cast<int32_t>(LoadLE32(d + 4)) * 0.0001);
        if (out) std::memcpy(out, d, 20);
    }
    // Time and status are stored on failure as well, so a record then keeps its old value next to
    // the error code and the time of the failed attempt.
    for (int i : {NVDC_TEMP_REF, NVDC_TEMP_COEF}) {
        DRV_PutTime(&P(dev, i), t);
        DRV_PutStatus(&P(dev, i), static_cast<uint32_t>(r));
    }
    return r;
}

// A caller's own image must hold 20 bytes. It is sent as it is and not copied into the state by
// this function, so a later write with null sends the state's image instead.
int NVDC_WriteMeasureSettings(DeviceContext* dev, const uint8_t* image) {
    AdetState* s = ADET_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    return ADET_WriteImage(dev, ADET_CMD_WRITE_MEASURE, image ? image : s->measure, 20);
}

int NVDC_WriteTempCompSettings(DeviceContext* dev, const uint8_t* image) {
    AdetState* s = ADET_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    return ADET_WriteImage(dev, kWriteTempComp, image ? image : s->tempComp, 20);
}

int NVDC_WriteDisplaySettings(DeviceContext* dev, const uint8_t* image) {
    AdetState* s = ADET_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    return ADET_WriteImage(dev, ADET_CMD_WRITE_DISPLAY, image ? image : s->display, 20);
}

// The I/O image is 16 bytes long, unlike the 20 bytes of the other three.
int NVDC_WriteIoSettings(DeviceContext* dev, const uint8_t* image) {
    AdetState* s = ADET_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    return ADET_WriteImage(dev, ADET_CMD_WRITE_IO, image ? image : s->io, 16);
}

int NVDC_SetDigitalOutput(DeviceContext* dev, int state) { return ADET_SetDigitalOutput(dev, state); }

int NVDC_Autozero(DeviceContext* dev) { return ADET_SendCommand(dev, ADET_CMD_AUTOZERO); }

// The form for the operations table; it tests the device for null before the command is sent.
int NVDC_OpAutozero(DeviceContext* dev) { return dev ? NVDC_Autozero(dev) : ERROR_INVALID_HANDLE; }

// Takes a list position, not a frequency. The limit is applied before narrowing to a byte, so 256
// becomes 4 and does not wrap to 0.
int NVDC_SetRate(DeviceContext* dev, int send, uint32_t index) {
    return Setter(dev, send, 0, [&](AdetState& s) { s.measure[0] = static_cast<uint8_t>(index > 4 ? 4 : index); });
}
// Also a list position, here limited to 0 to 8.
int NVDC_SetTimeConstant(DeviceContext* dev, int send, uint32_t index) {
    return Setter(dev, send, 0, [&](AdetState& s) { s.measure[1] = static_cast<uint8_t>(index > 8 ? 8 : index); });
}
// Stored as signed tenths in bytes 6 and 7 of the measurement image: 10.0 gives 100, or 64 00. The
// range is not checked here, so the value must fit 16 bits after scaling by ten.
int NVDC_SetTemperature(DeviceContext* dev, int send, double celsius) {
    return Setter(dev, send, 0, [&](AdetState& s) {
        StoreLE16(s.measure + 6, static_cast<uint16_t>(Scaled(celsius, 10)));
    });
}
// Rounded to the nearest tenth: 0.25 scales to 2.5 and is stored as 3, or 0.3 degrees.
int NVDC_SetTolerance(DeviceContext* dev, int send, double celsius) {
    return Setter(dev, send, 0, [&](AdetState& s) {
        StoreLE16(s.measure + 4, static_cast<uint16_t>(Scaled(celsius, 10)));
    });
}
int NVDC_SetRefTemperature(DeviceContext* dev, int send, double celsius) {
    return Setter(dev, send, 1, [&](AdetState& s) {
        StoreLE16(s.tempComp, static_cast<uint16_t>(Scaled(celsius, 10)));
    });
}
// Uses ten-thousandths and 32 bits, since -2.0 percent gives -20000 and finer steps are kept. The
// unsigned cast preserves the bit pattern, E0 B1 FF FF, which the read turns back with int32_t.
int NVDC_SetTempCoefficient(DeviceContext* dev, int send, double percentPerDegree) {
    return Setter(dev, send, 1, [&](AdetState& s) {
        StoreLE32(s.tempComp + 4, static_cast<uint32_t>(Scaled(percentPerDegree, 10000)));
    });
}

// One index refreshes its whole group, because the module delivers settings as images: asking for
// the polarity also updates the rate, the tolerance and the rest. Indexes outside the four groups
// go to the shared reader.
int NVDC_Read(DeviceContext* dev, int index) {
    if (!HasTables(dev) || !ADET_State(dev)) return ERROR_INVALID_FUNCTION;
    // Only the low 16 bits select the parameter; NVDC_Write and NVDC_Preset cut the index in the
    // same way.
    const int i = index & 0xFFFF;
    if (i >= NVDC_RATE && i <= NVDC_TEMP_CONTROL) return NVDC_ReadMeasureSettings(dev, nullptr);
    if (i == NVDC_TEMP_REF || i == NVDC_TEMP_COEF) return NVDC_ReadTempCompSettings(dev, nullptr);
    if (i >= NVDC_KEYLOCK && i <= NVDC_BRIGHTNESS) return ADET_ReadDisplaySettings(dev, nullptr);
    if (i >= NVDC_CFG_AIN && i <= NVDC_THRESHOLD2) return ADET_ReadIoSettings(dev, nullptr);
    // Nothing is requested for this one; the status already stored with the record is the answer.
    if (i == NVDC_TRANSMIT) return static_cast<int>(DRV_PeekStatus(&P(dev, i)));
    return ADET_ReadShared(dev, i);
}

int NVDC_Write(DeviceContext* dev, int index, const ParamValue* value) {
    AdetState* s = HasTables(dev) ? ADET_State(dev) : nullptr;
    if (!s || !value) return ERROR_INVALID_FUNCTION;
    const int i = index & 0xFFFF;
    // The digital output and the subscription have no image field, so they must be handled before
    // SetField, which would refuse them. Any non-zero value switches the output to 1.
    if (i == ADET_DIG_OUT) return NVDC_SetDigitalOutput(dev, value->u64 != 0);
    if (i == ADET_T_SUBS) return ADET_Subscribe(dev, nullptr);
    // The field must be in the image before the sends below, as they pass null and so transmit the
    // state's copy.
    if (!SetField(dev, s, i, value)) return ERROR_INVALID_FUNCTION;
    if (i >= NVDC_RATE && i <= NVDC_TEMP_CONTROL) return NVDC_WriteMeasureSettings(dev, nullptr);
    if (i == NVDC_TEMP_REF || i == NVDC_TEMP_COEF) return NVDC_WriteTempCompSettings(dev, nullptr);
    if (i >= NVDC_KEYLOCK && i <= NVDC_BRIGHTNESS) return NVDC_WriteDisplaySettings(dev, nullptr);
    // Only indexes 27 to 32 get here: SetField has refused the unknown ones and the tests above
    // have returned for the other three groups.
    return NVDC_WriteIoSettings(dev, nullptr);
}

// Changes the image without sending it, so several fields can travel together: preset the set
// temperature, then write the rate, and one measurement image carries both. The result is 0 even
// if nothing could be set.
int NVDC_Preset(DeviceContext* dev, int index, const ParamValue* value) {
    AdetState* s = HasTables(dev) ? ADET_State(dev) : nullptr;
    if (s && value) SetField(dev, s, index & 0xFFFF, value);
    return 0;
}

int NVDC_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    return ADET_Deinit(dev, progress);
}

int NVDC_OnSignalPacket(DeviceContext* dev, const uint8_t* d, double now) {
    return ADET_OnSignalFloats(dev, d, now, 350);
}

const wchar_t* NVDC_ErrorText(int bit) {
    static const wchar_t* const kTexts[18] = {
        L"not used",
        L"Main board failure!",
        L"Power supply failure!",
        L"Device overheated!",
        L"Communication module timeout!",
        L"Display module timeout!",
        L"FRAM memory failure!",
        L"Leakage (1)!",
        L"Leakage (2)!",
        L"Signal waveform/shape is invalid!",
        L"Temperature sensor failure!",
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        L"Conductivity calibration failed!",
        L"Temperature calibration failed!"};
    // The bit number is the array index, so gaps must stay as null entries to keep later texts in
    // place: bits 11 to 15 give the unknown text, bit 16 the conductivity calibration. The range
    // test comes first because it guards the array access; its 18 must follow the array size.
    if (bit < 0 || bit >= 18 || !kTexts[bit]) return L"Unknown error!";
    return kTexts[bit];
}

const wchar_t* NVDC_WarningText(int bit) {
    static const wchar_t* const kTexts[9] = {L"not used",
                                             L"Temperature sensor disconnected or broken.",
                                             L"Temperature out of range.",
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             L"Leakage (1).",
                                             L"Leakage (2)."};
    // Same scheme as the error texts, with bits 3 to 6 empty. The leakage entries have the same
    // numbers, 7 and 8, in both tables.
    if (bit < 0 || bit >= 9 || !kTexts[bit]) return L"Unknown warning.";
    return kTexts[bit];
}

// Known states return constant or translated texts. State 3 has no case of its own and comes out
// as "Unknown (3)", with the word translated.
const wchar_t* NVDC_StateText(uint32_t state) {
    switch (state) {
        case 0: return DRV_Text(L"None");
        case 1: return DRV_Text(L"Init");
        case 2: return DRV_Text(L"Self-test");
        case 4: return DRV_Text(L"Not ready");
        case 5: return DRV_Text(L"Ready");
        case 6: return DRV_Text(L"Fault");
        case 255: return L"---";
        default: break;
    }
    // Static so that the pointer outlives the call. The next unknown state overwrites it, so a
    // caller that keeps the text must copy it first.
    static wchar_t text[64];
    PLT_snwprintf(text, 64, L"%ls (%d)", DRV_Text(L"Unknown"), static_cast<int>(state));
    return text;
}
