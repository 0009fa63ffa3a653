/*
 * Builds the device context for the detector rows and the three test set-ups. A row's create
 * function passes its start values to CreateRow, which first runs MOLA_BuildContext and then
 * applies the differences. The builder sets the link defaults, allocates the parameter table,
 * fills it from kRows, adds the action names and installs the operations. CreateRow writes into
 * that table and over one of those operations, so it can't run earlier. The private record has no
 * allocation of its own: MOLA_Private finds it in the block of record 141, and returns null when
 * that block is missing or too short.
 */
#include "drivers/ccd/mola.h"

#include <cstring>

#include "devices/comm_log.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "foundation/str_util.h"

#ifndef DPS_EMPHASIS
#define DPS_EMPHASIS 0x1u  // the on-line panel's emphasised readout
#endif

namespace {

// Shared by four detector rows; the QOZ25 has a text of its own. The 190 nm footnote states the
// same rule as MOLA_LowerNm, so the two have to change together.
#define TEXT_D                                                                                                  \
    L"MOLA18/QOZ18/QOZ20/MOLA20/QOZ25 is smaller UV-VIS detector available in many models.\r\n\r\nModels by " \
    L"wavelength range are available:\r\nDAD400\t variable at 190*/200--400 nm\r\nDAD600\t variable at "        \
    L"190*/200--600 nm\r\nDAD800\t variable at 190*/200--800 nm\r\nFIX400\t fix at 190*/200--400 nm\r\nFIX600\t " \
    L"fix at 190*/200--600 nm\r\n * - 190nm for QOZ20/MOLA20 only\r\n\r\nModels by channels are available:\r\n1\t " \
    L"1 channel\r\n2\t 2 channels\r\n4\t 4 channels\r\nS\t 4 channels + continual scanning\r\n\r\nThis unit is "  \
    L"used in liquid chromatography in flash and preparative applications."

constexpr DeviceInfo Row(const wchar_t* id, const wchar_t* title, const wchar_t* description, uint32_t typeMask,
                         const wchar_t* category, const wchar_t* name = nullptr) {
    // A row without its own name shows its id: kQoz18 is "QOZ18" in both fields, while kMola
    // passes a name and so has the id "MOLA" with the name "MOLA18".
    return DeviceInfo{.id = id, .name = name ? name : id, .version = L"5.7", .title = title,
                      .description = description, .maker = L"Tavo", .url = nullptr, .typeMask = typeMask, .flags = 1,
                      .category = category};
}

// The first row keeps the family's id under the detector's name.
constexpr DeviceInfo kMola = Row(L"MOLA", L"MOLA Detector", TEXT_D, DEVT_DETECTOR, nullptr, L"MOLA18");
constexpr DeviceInfo kQoz18 = Row(L"QOZ18", L"QOZ18 Detector", TEXT_D, DEVT_DETECTOR, nullptr);
constexpr DeviceInfo kQoz20 = Row(L"QOZ20", L"QOZ20 Detector", TEXT_D, DEVT_DETECTOR, nullptr);
constexpr DeviceInfo kQoz25 = Row(L"QOZ25", L"QOZ25 Detector", L"QOZ25 is cheaper afternative of QOZ18 UV detector.",
                                  DEVT_DETECTOR, nullptr);
constexpr DeviceInfo kMola20 = Row(L"MOLA20", L"MOLA Detector", TEXT_D, DEVT_DETECTOR, nullptr);
// The three test set-ups differ from the detectors in carrying no device type (mask 0) and in
// having a category.
constexpr DeviceInfo kQoz18LampTest = Row(L"QOZ18LAMPTEST", L"QOZ18-LAMPTEST",
                                          L"QOZ18 lamp-test kit for TAVO internal usage.", 0, L"TAVO_INTERNAL");
constexpr DeviceInfo kMolaLampTest = Row(L"MOLALAMPTEST", L"MOLA-LAMPTEST",
                                         L"MOLA lamp-test kit for TAVO internal usage.", 0, L"TAVO_INTERNAL");
constexpr DeviceInfo kMolaShtTest = Row(L"MOLASHTTEST", L"MOLA SHUTTER TEST",
                                        L"MOLA continual shutter test for TAVO internal usage.", 0, L"TAVO_INTERNAL");

// The link's defaults; the open operation later switches to text logging
// with the larger buffers.
constexpr DRV_Link kLink = {
    .type = COML_SERIAL,
    .kinds = COMK_SERIAL | COMK_TCP,
    .timeout = 500,
    .retries = 0,
    .terminator = 10,
    .serial = {.baud = 57600, .dataBits = 8, .parity = 0, .stopBits = 0, .handshake = 0, .inQueue = 16384,
               .outQueue = 1024, .moreBauds = {115200, 230400, 460800}},
    .tcp = {.host = L"192.168.1.100", .port = 10001, .connectTimeout = 3500},
};

// Texts of 16-bit characters in the stored settings: a stated length of n
// bytes holds n / 2 characters.
constexpr uint32_t TextBytes(uint32_t utf16Bytes) { return utf16Bytes / 2 * sizeof(wchar_t); }

// A model's value is its position here, and MOLA_ModelWavelengths and MOLA_ModelUpperNm calculate
// with it: 0-11 are three groups of four, 12-15 the fixed models. Index 3 is DAD400-S and 11 is
// DAD800-S. Inserting or reordering entries would break both functions and the creates' start
// values. The literal's own NUL after the last \0 ends the list.
const wchar_t kModels[] =
    L"DAD400-1\0DAD400-2\0DAD400-4\0DAD400-S\0DAD600-1\0DAD600-2\0DAD600-4\0DAD600-S\0DAD800-1\0DAD800-2\0"
    L"DAD800-4\0DAD800-S\0FIX400-1\0FIX400-2\0FIX600-1\0FIX600-2\0";
// The entries are separate literals because an octal escape takes up to three digits: written in
// one piece, "\0" before "0.75" would swallow the 0. The order is by index and not by size, with
// 0.2 and 0.1 at the end; the start index 2 means 1 s.
const wchar_t kTimeConstants[] = L"0.5\0" L"0.75\0" L"1\0" L"2\0" L"4\0" L"8\0" L"16\0" L"0.2\0" L"0.1\0";
// The start index 3 is 10 Hz. Split like the list above, or "\0" followed by "2" or "5" would
// become one control character.
const wchar_t kSampleRates[] = L"1\0" L"2\0" L"5\0" L"10\0" L"20\0";
const wchar_t kDFunctions[] = L"----\0A+B\0A\u2212B\0(A+B)/2\0(A\u2212B)/2\0max(A,B)\0A/B*1000\0\u2212A\0|A|\0"
                              L"A*M+O (Fw\u22651.33)\0";
// Used by both "Autozero at injection" and "Recording at run"; a change to the texts reaches both.
const wchar_t kDisabledEnabled[] = L"Disabled\0Enabled\0";
const wchar_t kOffOn[] = L"Off\0On\0";
const wchar_t kBrightness[] =
    L"1 (12.5%)\0" L"2 (25%)\0" L"3 (37.5%)\0" L"4 (50%)\0" L"5 (62.5%)\0" L"6 (75%)\0" L"7 (87.5%)\0" L"8 (100%)\0";
const wchar_t kChannelSel[] = L"A\0B\0C\0D\0All\0";
const wchar_t kNumericStyle[] = L"0.01 mAU\0" L"0.1 mAU\0" L"1 mAU\0" L"0.00001 AU\0" L"0.0001 AU\0" L"0.001 AU\0";
const wchar_t kNegRange[] = L"Normal (-0.1AU)\0Medium (-0.3AU)\0Higher (-0.7AU)\0";
const wchar_t kLeakage[] = L"Off\0As flag\0As warning\0As error\0";
const wchar_t kKeylock[] = L"Locked\0Allow Autozero\0Unlocked\0";
const wchar_t kSound[] = L"Keyboard\0Errors\0Warnings\0Operations\0State change\0";
const wchar_t kDinConfig[] = L"Off\0Make autozero\0Lamp On\0Lamp Off\0";
const wchar_t kDoutConfig[] =
    L"Off (open)\0Remote (On/Off)\0On >S1\0On >S2\0On <S1 S2>\0On >S1 S2<\0On when DIN1 is low\0"
    L"On when DIN2 is low\0On when leakage\0On when fatal error\0On when error LED\0On when lamp LED\0";
const wchar_t kFlags[] = L"PwrGood\0Remote\0DisHtimer\0Wexar\0AOM\0LSens\0Disp\0Leak\0";
const wchar_t kLampStates[] = L"Off\0On\0ERR\0ERR-I\0ERR-V\0";
// The position also reads as a two-bit mask: 1 is DIN1, 2 is DIN2 and 3 is both.
const wchar_t kInputs[] = L"None\0DIN1\0DIN2\0DIN1+DIN2\0";
// The order has to follow the MOLA_BASE_ constants, since CreateRow stores those as indexes into
// this list. The last entry, index 5, has no constant.
const wchar_t kBaseModels[] = L"QOZ18\0MOLA18\0QOZ20\0MOLA20\0QOZ25\0QOZ\0";
const wchar_t kShowText[] = L"None\0Wavelength\0Value\0Both\0";
const wchar_t kShowGrids[] = L"None\0X\0Y\0Both\0";
const wchar_t kLampChange[] = L"Don't change\0Off\0On\0";
const wchar_t kConfigSignals[] =
    L"VSYS\0VDD\0VAP\0VAN\0VFANS\0SFAN1\0SFAN2\0EXT_TEMP\0CPU_TEMP\0SHT_CNT\0DIN\0DOUT\0FLAGS\0";
// Four names for a bit mask, which is why "DL channels" has 15 as its upper limit.
const wchar_t kChannels[] = L"A\0B\0C\0D\0";
const wchar_t kStrayLight[] = L"Disabled\0Enabled\0";
const wchar_t kLampUse[] = L"Both (D2+W)\0D2 only\0";
const wchar_t kDebugPeriods[] = L"Default (1 Hz)\0" L"1/10 Hz\0" L"1/30 Hz\0" L"1/60 Hz\0";
const wchar_t kRecordFormats[] = L"none\0CSV\0ASC (Clarity)\0MAT\0";

// Descriptors end in a second NUL: the data file keeps every record's texts
// as a list of strings.
const wchar_t kAoTable[] =
    L"C2;;1|Ratio;4;1;%.0f;CB:OFF,0.1 AU/V,0.2 AU/V,0.5 AU/V,1 AU/V,2 AU/V,5 AU/V|Offset [mV];4;1;%.0f\0";
// Entries are separated by "|" and their fields by ";". The third number places the item in the
// record's 192-byte block, so it must not be renumbered when an entry is added or removed. The run
// and age times end in 3600, the seconds in the hour they are shown in.
const wchar_t kInfoList[] =
    L"|Its_a[%;10;0;1|Its_b[%;10;4;1|Its_c[%;10;8;1|Its_d[%;10;12;1|Run_time[h;2;24;3600|Run_D2_time[h;2;28;3600"
    L"|Run_TG_time[h;2;32;3600|Age_time[h;2;36;3600|Age_D2_time[h;2;40;3600|Age_TG_time[h;2;44;3600"
    L"|Age_D2_chip[h;2;48;3600|D2_chip_soff;0;52;1|D2_chip_ign;0;53;1|Prsk_act;0;54;1|Prsk_start;0;55;1"
    L"|Menu_idx;1;56;1|Fan1[rpm;1;58;1|Fan2[rpm;1;60;1|D2_idx;0;62;1|Baud_idx;0;63;1|Sht_moves;2;72;1"
    L"|Tcpu[\u00b0C;10;76;1|Vsys[V;10;96;1|Vdd[V;10;100;1|Vap[V;10;104;1|Van[V;10;108;1|Vd2[V;10;112;1"
    L"|Id2[A;10;116;1|Vht[V;10;120;1|Iht[A;10;124;1|Vtg[V;10;128;1|Itg[A;10;132;1|Vfn[V;10;136;1"
    L"|Tes[\u00b0C;10;140;1\0";
// The positions follow MolaShutterTable: rows at byte 0, cols at 4, and the values from 12, after
// the leading count at 8. Each further line starts 8 bytes on, so r2 at 20 is values[2] and r6 at
// 52 is values[10]. The record's 172 bytes are the struct's three counts and 40 values of 4 bytes
// each. A change to the struct has to be repeated here.
const wchar_t kShutterTable[] =
    L"|r;2;0;1|c_(close,open);2;4;1|r1[ms;x20006;12;1|r2[ms;x20006;20;1|r3[ms;x20006;28;1|r4[ms;x20006;36;1"
    L"|r5[ms;x20006;44;1|r6[ms;x20006;52;1\0";

// The kit's rows carry start value and limits as doubles, so a packed from/to pair travels as one
// number. A double holds every 32-bit integer exactly, so the pair comes back unchanged.
constexpr double Range(uint32_t from, uint32_t to) { return double(DPK_RANGE_MAKE(from, to)); }

// One row of the table: the record's index beside what the kit's row holds,
// its write group and its descriptor (block parameters).
struct Row_ {
    // Has to stay below MOLA_PARAM_COUNT, as the builder uses it to address the table without a
    // check.
    int index;
    DRV_ParamRow row;
    uint32_t group = 0;
    const wchar_t* descriptor = nullptr;
    int signedMin = 0;  // the lower limit of a signed record, which the kit's row keeps unsigned
};

// Shorthands for the table alone, undefined again right after it so that single letters don't leak
// into the code below.
#define U DVT_UINT
#define D DVT_DOUBLE
// Each row names its own index, so the order of rows is free and gaps are allowed: 9, 10 or 39 are
// allocated with the table but not filled from here. The indexes are also fixed by the MolaParam
// constants and by runs such as 35-38, which are reached as a base plus a channel number. Fields
// left out of a row are zero or null.
const Row_ kRows[] = {
    {0, {L"Model", nullptr, nullptr, 0x3, U, DPK_LIST, 0, kModels, 3}},
    {1, {L"Lamp", nullptr, nullptr, 0x8, DVT_BOOL, DPK_SWITCH, DPS_EMPHASIS}},
    {2, {L"Wavelength", L"length", L"nm", 0x388b, D, 0, 0, nullptr, 254, 190, 800, L" A"}, 1},
    {3, {L"Wavelength", L"length", L"nm", 0x308b, D, 0, 0, nullptr, 254, 190, 800, L" B"}, 1},
    {4, {L"Wavelength", L"length", L"nm", 0x308b, D, 0, 0, nullptr, 254, 190, 800, L" C"}, 1},
    {5, {L"Wavelength", L"length", L"nm", 0x308b, D, 0, 0, nullptr, 254, 190, 800, L" D"}, 1},
    {6, {L"Band width", L"length", L"nm", 0x38c3, U, 0, 0, nullptr, 8, 4, 10}},
    {7, {L"Time constant", L"time", L"s", 0x88b, U, DPK_LIST, 0, kTimeConstants, 2}},
    {8, {L"Sample rate", L"frequency", L"Hz", 0x88b, U, DPK_LIST, 0, kSampleRates, 3}},
    {11, {L"Digital outputs", nullptr, nullptr, 0x308b, U, 0, 0, nullptr, 0, 0, 3}},
    {12, {L"Action", nullptr, nullptr, 0x3, U, DPK_TRIGGER, 0, nullptr, 0x10011, 0, 0, L" DIN1"}},
    {13, {L"Action", nullptr, nullptr, 0x3, U, DPK_TRIGGER, 0, nullptr, 0x20001, 0, 0, L" DIN2"}},
    {14, {L"D-multiplier", nullptr, nullptr, 0x30388b, D, 0, 0, nullptr, 1, -20, 20}},
    {15, {L"D-function", nullptr, nullptr, 0x88b, U, DPK_LIST, 0, kDFunctions, 0}},
    {16, {L"D-threshold", L"absorbance", L"mAU", 0x203883, D, 0, 0, nullptr, 1, 0.5, 999.99}},
    {17, {L"Autozero at injection", nullptr, nullptr, 0x3, U, DPK_LIST, 0, kDisabledEnabled, 0}},
    {18, {L"Lamp at power-on", nullptr, nullptr, 0x883, U, DPK_LIST, 0, kOffOn, 0}},
    {19, {L"Brightness", nullptr, nullptr, 0x883, U, DPK_LIST, 0, kBrightness, 3}, 4},
    {20, {L"Channel selection", nullptr, nullptr, 0x83, U, DPK_LIST, 0, kChannelSel, 0}, 4},
    {21, {L"Numeric style", nullptr, nullptr, 0x83, U, DPK_LIST, 0, kNumericStyle, 0}, 4},
    {22, {L"Negative range", nullptr, nullptr, 0x88b, U, DPK_LIST, 0, kNegRange, 0}},
    {23, {L"Leakage use", nullptr, nullptr, 0x883, U, DPK_LIST, 0, kLeakage, 2}},
    {24, {L"Remote keylock", nullptr, nullptr, 0x883, U, DPK_LIST, 0, kKeylock, 1}},
    {25, {L"Sound", nullptr, nullptr, 0x883, U, DPK_BITS, 0, kSound, 14}},
    {26, {L"Config", nullptr, nullptr, 0x883, U, DPK_LIST, 0, kDinConfig, 0, 0, 0, L" DIN1"}, 5},
    {27, {L"Config", nullptr, nullptr, 0x83, U, DPK_LIST, 0, kDinConfig, 0, 0, 0, L" DIN2"}, 5},
    {28, {L"Config", nullptr, nullptr, 0x83, U, DPK_LIST, 0, kDoutConfig, 1, 0, 0, L" DOUT1"}, 5},
    {29, {L"Config", nullptr, nullptr, 0x83, U, DPK_LIST, 0, kDoutConfig, 1, 0, 0, L" DOUT2"}, 5},
    {30, {L"Threshold", L"absorbance", L"mAU", 0x388b, DVT_INT, 0, 0, nullptr, 1000, 0, 4000, L" S1"}, 6, nullptr, -100},
    {31, {L"Threshold", L"absorbance", L"mAU", 0x308b, DVT_INT, 0, 0, nullptr, 2000, 0, 4000, L" S2"}, 6, nullptr, -100},
    {32, {L"D-offset", nullptr, nullptr, 0x10388b, D, 0, 0, nullptr, 0, -1000, 1000}},
    {33, {L"Status", nullptr, nullptr, 0x1, U, DPK_READOUT, DPS_EMPHASIS}},
    {34, {L"Errors", nullptr, nullptr, 0x4005, DVT_BLOB, DPK_READOUT, 0, nullptr, 0, 0, 0, nullptr, 8}},
    {35, {L"Absorbance", L"absorbance", L"mAU", 0x240110, D, 0, 0, nullptr, 0, 0, 0, L" A"}, 2},
    {36, {L"Absorbance", L"absorbance", L"mAU", 0x240110, D, 0, 0, nullptr, 0, 0, 0, L" B"}, 2},
    {37, {L"Absorbance", L"absorbance", L"mAU", 0x240110, D, 0, 0, nullptr, 0, 0, 0, L" C"}, 2},
    {38, {L"Absorbance", L"absorbance", L"mAU", 0x240110, D, 0, 0, nullptr, 0, 0, 0, L" D"}, 2},
    {40, {L"Intensity", L"relative", L"%", 0x4200801, D, 0, 0, nullptr, 0, 0, 0, L" A"}, 3},
    {41, {L"Intensity", L"relative", L"%", 0x200001, D, 0, 0, nullptr, 0, 0, 0, L" B"}, 3},
    {42, {L"Intensity", L"relative", L"%", 0x200001, D, 0, 0, nullptr, 0, 0, 0, L" C"}, 3},
    {43, {L"Intensity", L"relative", L"%", 0x200001, D, 0, 0, nullptr, 0, 0, 0, L" D"}, 3},
    {50, {L"Flags", nullptr, nullptr, 0x1, U, DPK_BITS, 0, kFlags, 0}},
    {51, {L"D2 lamp", nullptr, nullptr, 0x5, DVT_BOOL, DPK_READOUT, DPS_EMPHASIS, kLampStates, 0}},
    {52, {L"W lamp", nullptr, nullptr, 0x5, DVT_BOOL, DPK_READOUT, DPS_EMPHASIS, kLampStates, 0}},
    {53, {L"D2 life time", L"time", L"h", 0x220005, D}},
    {54, {L"W life time", L"time", L"h", 0x220005, D}},
    {56, {L"Digital inputs", nullptr, nullptr, 0x5, U, DPK_READOUT, 0, kInputs, 0}},
    {57, {L"No. of lamps", nullptr, nullptr, 0x5, U}},
    {59, {L"AO table", nullptr, nullptr, 0x4883, DVT_BLOB, DPK_INFO, 0, nullptr, 0, 0, 0, nullptr, 32}, 0, kAoTable},
    {60, {L"Base model", nullptr, nullptr, 0x3, U, DPK_LIST, 0, kBaseModels, 1}},
    {61, {L"Scan range", L"length", L"nm", 0x3883, U, DPK_RANGE, 0, nullptr, Range(200, 400), Range(190, 190),
          Range(800, 800)}},
    {62, {L"Show text by", nullptr, nullptr, 0x3, U, DPK_LIST, 0, kShowText, 2}},
    {63, {L"Show grids by", nullptr, nullptr, 0x3, U, DPK_LIST, 0, kShowGrids, 0}},
    {64, {L"Initial lamp state", nullptr, nullptr, 0x2003, U, DPK_LIST, 0, kLampChange, 0, 0, 3}},
    {65, {L"Final lamp state", nullptr, nullptr, 0x2003, U, DPK_LIST, 0, kLampChange, 0, 0, 3}},
    {66, {L"Config signal", nullptr, nullptr, 0x3, U, DPK_LIST, 0, kConfigSignals, 0, 0, 0, L" 1"}},
    {67, {L"Config signal", nullptr, nullptr, 0x3, U, DPK_LIST, 0, kConfigSignals, 1, 0, 0, L" 2"}},
    {68, {L"Comp. slope", L"slope", L"mAU/h", 0x388b, U, 0, 0, nullptr, 4, 1, 50}, 7},
    {69, {L"Working zone", L"Absorbance", L"mAU", 0x308b, U, 0, 0, nullptr, 8, 1, 200}, 7},
    {70, {L"DL channels", nullptr, nullptr, 0x308b, U, DPK_BITS, 0, kChannels, 0, 0, 15}, 7},
    {73, {L"Reject stray light", nullptr, nullptr, 0x88b, U, DPK_LIST, 0, kStrayLight, 0}},
    {74, {L"Lamp use", nullptr, nullptr, 0x88b, U, DPK_LIST, 0, kLampUse, 0}},
    {79, {L"Debug period", nullptr, nullptr, 0x2083, U, DPK_LIST, 0, kDebugPeriods, 0, 0, 3}},
    {80, {L"Available range", L"length", L"nm", 0x801, U, DPK_RANGE, 0, nullptr, Range(200, 400)}},
    {81, {L"User specification", nullptr, nullptr, 0x801, DVT_TEXT, 0, 0, nullptr, 0, 0, 0, nullptr, TextBytes(34)}},
    {82, {L"Adv. specification", nullptr, nullptr, 0x801, DVT_TEXT, 0, 0, nullptr, 0, 0, 0, nullptr, TextBytes(34)}},
    {83, {L"Lamp ID", nullptr, nullptr, 0x801, DVT_TEXT, 0, 0, nullptr, 0, 0, 0, nullptr, TextBytes(34)}},
    {84, {L"Device time", L"time", L"h", 0x320801, D}},
    {85, {L"OEM name", nullptr, nullptr, 0x1, DVT_TEXT, 0, 0, nullptr, 0, 0, 0, nullptr, TextBytes(66)}},
    {86, {L"Det name", nullptr, nullptr, 0x1, DVT_TEXT, 0, 0, nullptr, 0, 0, 0, nullptr, TextBytes(66)}},
    {87, {L"Info", nullptr, nullptr, 0x4005, DVT_BLOB, DPK_INFOLIST, 0, nullptr, 0, 0, 0, nullptr, 192}, 0, kInfoList},
    {88, {L"Total packets", nullptr, nullptr, 0x1, U}},
    {89, {L"Lost packets", nullptr, nullptr, 0x1, U}},
    {90, {L"Frequency", L"frequency", L"S/s", 0x100001, D, 0, 0, nullptr, 0, 0, 0, L" ST"}},
    {91, {L"Frequency", L"frequency", L"S/s", 0x100001, D, 0, 0, nullptr, 0, 0, 0, L" CH"}},
    {93, {L"Frequency", L"frequency", L"S/s", 0x100001, D, 0, 0, nullptr, 0, 0, 0, L" SP"}},
    {94, {L"Top error", nullptr, nullptr, 0x1, DVT_INT, 0, 0, nullptr, -1}},
    {95, {L"Sync", nullptr, nullptr, 0x1, U}},
    {96, {L"ZIV data", nullptr, nullptr, 0x1, DVT_TEXT, 0, 0, nullptr, 0, 0, 0, nullptr, TextBytes(20480)}},
    {97, {L"t_subs", nullptr, nullptr, 0x0, U}},
    {98, {L"t_scandata", nullptr, nullptr, 0x0, U}},
    {100, {L"V_d2", L"voltage", L"V", 0x300510, D}},
    {101, {L"I_d2", L"current", L"mA", 0x300510, D}},
    {102, {L"V_ht", L"voltage", L"V", 0x300510, D}},
    {103, {L"I_ht", L"current", L"A", 0x300510, D}},
    {104, {L"V_tg", L"voltage", L"V", 0x300510, D}},
    {105, {L"I_tg", L"current", L"A", 0x300510, D}},
    {106, {L"Intensity", L"intensity", L"%", 0x300510, D, 0, 0, nullptr, 0, 0, 0, L" A"}},
    {107, {L"Intensity", L"intensity", L"%", 0x300510, D, 0, 0, nullptr, 0, 0, 0, L" B"}},
    {108, {L"Intensity", L"intensity", L"%", 0x300510, D, 0, 0, nullptr, 0, 0, 0, L" C"}},
    {109, {L"Intensity", L"intensity", L"%", 0x300510, D, 0, 0, nullptr, 0, 0, 0, L" D"}},
    {110, {L"Sht_close_time", L"time", L"ms", 0x300510, D}},
    {111, {L"Sht_open_time", L"time", L"ms", 0x300510, D}},
    {112, {L"Signal", nullptr, nullptr, 0x300510, D, 0, 0, nullptr, 0, 0, 0, L" 1"}},
    {113, {L"Signal", nullptr, nullptr, 0x300510, D, 0, 0, nullptr, 0, 0, 0, L" 2"}},
    {120, {L"Shutter repeat", nullptr, nullptr, 0x1003, U, 0, 0, nullptr, 1, 1}},
    {121, {L"Shutter delay", L"time", L"s", 0x3, U}},
    {122, {L"Shutter movements", nullptr, nullptr, 0x1, U}},
    {123, {L"t_sht", nullptr, nullptr, 0x1, DVT_BLOB, DPK_INFOLIST, 0, nullptr, 0, 0, 0, nullptr, 172}, 0,
           kShutterTable},
    {131, {L"Record format", nullptr, nullptr, 0x3, U, DPK_LIST, 0, kRecordFormats, 0}},
    {132, {L"Recording at run", nullptr, nullptr, 0x3, U, DPK_LIST, 0, kDisabledEnabled, 0}},
    {141, {L"t_all", nullptr, nullptr, 0x4000, DVT_BLOB, 0, 0, nullptr, 0, 0, 0, nullptr, MOLA_PRIVATE_BYTES}},
};
#undef U
#undef D

// The position is the action's index, so a new name must not shift the others. The array has a
// fixed size: one name too many does not compile, but one too few would leave a null entry at the
// end.
const wchar_t* const kActions[MOLA_ACTION_COUNT] = {
    L"Autozero",         L"Make a beep",       L"Keep remote",     L"Stop error sound",  L"Disable timeout",
    L"Open shutter",     L"Close shutter",     L"Start shutter test", L"Stop shutter test", L"Reset detector",
    L"Start scanning",   L"Stop scanning",     L"Acquire darkness",   L"Make a test",
};

const wchar_t kNameHelp[] = L"Channel id (e.g. A, B, ...)\t{ch}";

// Clearing comes last, so a bit in both masks ends up off. With flags 0101, set 0010 and clear
// 0100 the result is 0011. The index is not checked; callers pass MolaParam constants after the
// table has been built.
void SetFlag(DeviceContext* dev, int index, uint32_t set, uint32_t clear) {
    ParamRecord& p = dev->params[index];
    p.flags = (p.flags | set) & ~clear;
}

// A spectrum point takes 4 characters on this row's line instead of the 6 of the other variants,
// and validation keeps the lamp's test signals.
constexpr MolaVariant kQoz18LampRow{false, 4, true};
constexpr MolaVariant kShutterRow{true, 6, false};

// The changes of a row's create after the builder.
struct RowStart {
    // Goes over the info operation that the builder installed, so each row reports its own
    // identity.
    DriverInfoFn info;
    uint32_t baseModel;
    uint32_t model;
    uint32_t scanFrom, scanTo;
    // AsBuilt keeps the signal flags of the table. The other two switch off the four absorbance
    // signals and switch on their own set instead.
    enum { AsBuilt, LampTest, ShutterTest } signals;
    const MolaVariant* variant;
};

// The common path of all eight creates. A null device gives 6; a failed build returns its own code
// before anything of the row is applied.
int CreateRow(DeviceContext* dev, const RowStart& start) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (const int r = MOLA_BuildContext(dev)) return r;
    // Has to follow the builder, because MOLA_SetOperations fills every operation slot and would
    // overwrite an earlier assignment.
    dev->ops.OpInfo = start.info;
    DRV_SetVariant(dev, start.variant);
    // These replace the table's start values (MOLA18, index 3, 200-400 nm). Only the stored values
    // change; the records' limits stay as built until MOLA_Validate brings them in step with the
    // model.
    dev->params[MOLA_P_BASE_MODEL].val.u = start.baseModel;
    dev->params[MOLA_P_MODEL].val.u = start.model;
    dev->params[MOLA_P_SCAN_RANGE].val.u = DPK_RANGE_MAKE(start.scanFrom, start.scanTo);
    if (start.signals == RowStart::AsBuilt) return 0;
    // Covers records 35 to 38, the absorbances A-D, before the test's own signals are switched on
    // below.
    for (int k = 0; k < 4; ++k) SetFlag(dev, MOLA_P_ABSORBANCE + k, DPF_SIGNALOFF, 0);
    if (start.signals == RowStart::LampTest) {
        SetFlag(dev, MOLA_P_V_D2, 0, DPF_SIGNALOFF);
        // Unlike the two signals around it, this one is on but also marked hidden.
        SetFlag(dev, MOLA_P_I_D2, DPF_HIDDENSIGNAL, DPF_SIGNALOFF);
        SetFlag(dev, MOLA_P_DIAG_INTENSITY_A, 0, DPF_SIGNALOFF);
    } else {
        SetFlag(dev, MOLA_P_SHT_CLOSE, 0, DPF_SIGNALOFF);
        SetFlag(dev, MOLA_P_SHT_OPEN, 0, DPF_SIGNALOFF);
    }
    return 0;
}

}  // namespace

// A const at namespace scope is local to its source unless declared extern first; the header's
// declaration is what makes this one visible to the other sources.
const MolaVariant kMolaPlainRow{false, 6, false};

const MolaVariant& MOLA_Variant(const DeviceContext* dev) { return DRV_Variant(dev, kMolaPlainRow); }

// Callers have to expect null: the builder goes on when the block can't be had, so a context that
// was created successfully may still lack the record.
MolaPrivate* MOLA_Private(DeviceContext* dev) {
    if (!dev || !dev->params || dev->paramCount <= MOLA_P_ALL) return nullptr;
    const ParamRecord& p = dev->params[MOLA_P_ALL];
    // The length check keeps a shorter block from being read as the whole record. A longer one is
    // fine, and normal: the table asks for MOLA_PRIVATE_BYTES, which is at least the record's
    // size.
    if (!p.val.blob.data || p.val.blob.len < sizeof(MolaPrivate)) return nullptr;
    return static_cast<MolaPrivate*>(p.val.blob.data);
}

// Models 12 to 15 have nothing to set and give 0, though their names do carry a channel count; the
// rest get theirs from the shared model rule.
int MOLA_ModelWavelengths(uint32_t model) { return model >= 12 && model <= 15 ? 0 : CCDD_ModelChannels(model); }

// The variable models come in fours per range, so the integer division picks the group: 3 / 4 = 0
// gives 400, 7 / 4 = 1 gives 600, 11 / 4 = 2 gives 800. Of the fixed ones, 12 and 13 give 400, 14
// and 15 give 600.
int MOLA_ModelUpperNm(uint32_t model) {
    // Must come first, or a value such as 16 would pass the test below and read as 600.
    if (model > 15) return 400;
    if (model >= 12) return model >= 14 ? 600 : 400;
    return 400 + 200 * int(model / 4);
}

// The creates state their start ranges separately, with 190 for the QOZ20 and MOLA20; keep them in
// agreement with this rule.
int MOLA_LowerNm(uint32_t baseModel) {
    return baseModel == MOLA_BASE_QOZ20 || baseModel == MOLA_BASE_MOLA20 ? 190 : 200;
}

// Depends on the base model alone. Both lamp-test rows start as QOZ18 and so have no shutter; the
// shutter-test row starts as MOLA18 and has one.
bool MOLA_HasShutter(uint32_t baseModel) {
    return baseModel == MOLA_BASE_MOLA18 || baseModel == MOLA_BASE_MOLA20;
}

// Gives every row the same starting context, without any traffic to the device. The table has to
// exist before the records, and the records before the private record can be found at the end.
int MOLA_BuildContext(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    dev->link.errors = 0;
    DRV_SetDevice(dev, DEVT_DETECTOR, 0x0000FF, 25, 100, 500);
    dev->selfTimed = 1;
    dev->readAllAtOnce = 1;
    dev->dnAvailable = 1;
    dev->dnUse = 0;

    // Allocates the full index range 0-141, gaps included, so that the loop can address records
    // directly.
    if (!DRV_AllocParams(dev, MOLA_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    for (const Row_& r : kRows) {
        // A block that cannot be had leaves its record without one; the
        // rest of the table is still built.
        DRV_InitParams(dev, r.index, &r.row, 1);
        // The kit fills one record from its row; the lines below add what that row has no place
        // for. They have to come after DRV_InitParams, which sets up the same record.
        ParamRecord& p = dev->params[r.index];
        p.group = r.group;
        // Only rows with a descriptor touch this field; the others keep what the kit left there.
        if (r.descriptor) p.guid = r.descriptor;
        // Signed records need their limits written through the signed member. For "Threshold S1"
        // the kit's row says 0 to 4000, and this makes it -100 to 4000.
        if (r.row.type == DVT_INT) {
            p.min.i = int32_t(r.signedMin);
            p.max.i = int32_t(r.row.max);
        }
    }
    // Any non-zero result is reported as 14, the same code as for a table that can't be had.
    if (DRV_BuildActions(dev, kActions, MOLA_ACTION_COUNT)) return ERROR_OUTOFMEMORY;

    MOLA_SetOperations(dev);
    // The start format for the dynamic signal names, where {wl} is filled in per channel. It is
    // only prepared here, as dnUse starts at 0.
    UTL_CopyTextW(dev->dnFormat, DEV_DNFORMAT_LEN, L"Abs {wl}");
    dev->dnHelp = kNameHelp;
    CCDD_ClearLinkState(dev);
    // A missing record is no failure here: the create still returns 0 and only these start values
    // are skipped.
    if (MolaPrivate* mp = MOLA_Private(dev)) {
        mp->debugPeriod = 750;
        // Agrees with the start of "Sample rate": index 3 is 10 Hz, one sample every 100 ms.
        mp->samplePeriod = 100;
    }
    return 0;
}

// None of the info functions looks at the context, so a row can be described before a device
// exists.
int MOLA_InfoMola(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kMola); }
int MOLA_InfoQoz18(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kQoz18); }
int MOLA_InfoQoz20(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kQoz20); }
int MOLA_InfoQoz25(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kQoz25); }
int MOLA_InfoMola20(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kMola20); }
int MOLA_InfoQoz18LampTest(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kQoz18LampTest); }
int MOLA_InfoMolaLampTest(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kMolaLampTest); }
int MOLA_InfoMolaShtTest(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kMolaShtTest); }

// Starts as model 3, DAD400-S. The second argument, here and in the other creates, is not used.
int MOLA_Create(DeviceContext* dev, int) {
    return CreateRow(dev, {MOLA_InfoMola, MOLA_BASE_MOLA18, 3, 200, 400, RowStart::AsBuilt, &kMolaPlainRow});
}
int MOLA_CreateQoz18(DeviceContext* dev, int) {
    return CreateRow(dev, {MOLA_InfoQoz18, MOLA_BASE_QOZ18, 3, 200, 400, RowStart::AsBuilt, &kMolaPlainRow});
}
// Starts at 190 nm, which MOLA_LowerNm allows for this base model.
int MOLA_CreateQoz20(DeviceContext* dev, int) {
    return CreateRow(dev, {MOLA_InfoQoz20, MOLA_BASE_QOZ20, 3, 190, 400, RowStart::AsBuilt, &kMolaPlainRow});
}
int MOLA_CreateQoz25(DeviceContext* dev, int) {
    return CreateRow(dev, {MOLA_InfoQoz25, MOLA_BASE_QOZ25, 3, 200, 800, RowStart::AsBuilt, &kMolaPlainRow});
}
int MOLA_CreateMola20(DeviceContext* dev, int) {
    return CreateRow(dev, {MOLA_InfoMola20, MOLA_BASE_MOLA20, 3, 190, 800, RowStart::AsBuilt, &kMolaPlainRow});
}
// Starts as model 11, DAD800-S, whose upper limit is the 800 nm given here.
int MOLA_CreateQoz18LampTest(DeviceContext* dev, int) {
    return CreateRow(dev, {MOLA_InfoQoz18LampTest, MOLA_BASE_QOZ18, 11, 200, 800, RowStart::LampTest, &kQoz18LampRow});
}
// Same signals as the QOZ18 lamp test but with the plain variant, so a spectrum point takes 6
// characters and not 4.
int MOLA_CreateMolaLampTest(DeviceContext* dev, int) {
    return CreateRow(dev, {MOLA_InfoMolaLampTest, MOLA_BASE_QOZ18, 11, 200, 800, RowStart::LampTest, &kMolaPlainRow});
}
// Needs a base model with a shutter, hence MOLA18. kShutterRow is what arms the test at init and
// ends it at deinit; the signal choice here only decides what is shown.
int MOLA_CreateMolaShtTest(DeviceContext* dev, int) {
    return CreateRow(dev, {MOLA_InfoMolaShtTest, MOLA_BASE_MOLA18, 11, 200, 800, RowStart::ShutterTest, &kShutterRow});
}
