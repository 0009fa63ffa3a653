// The NVDA7000 photodiode-array detector: registry row and tables, the
// identification (on a serial line a scan over the module's rates), the
// initiation around the receive thread, the validation of the wavelength
// tables against the model, the lamp and spectrum events, the dynamic
// signal names and the texts of the module's states and bits.
#include "drivers/frame_a/nvda7000.h"

#include <cstring>
#include <cwchar>
#include <mutex>

#include "devices/com_enum.h"
#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_timers.h"
#include "devices/driver_registry.h"
#include "devices/property_values.h"
#include "devices/signals.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/frame_a/adet.h"
#include "drivers/frame_a/dla_frame.h"
#include "drivers/frame_a/dla_module.h"
#include "drivers/frame_a/dla_session.h"
#include "drivers/frame_a/nvda7000_internal.h"
#include "drivers/frame_a/module_reports.h"
#include "drivers/frame_a/module_search.h"
#include "foundation/bytes.h"
#include "foundation/str_buf.h"
#include "foundation/translate.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

namespace {

// Runs the detector from registration to shutdown. NVDA_Create builds the parameter table, the
// default blocks and the operation table; the operations then work on those parameter records and
// on the NvdaState stored in one of their blocks. Identification sets the model, whose limits
// NVDA_Validate applies to wavelengths and lamp choices. NVDA_Init identifies again, starts the
// reader thread, reads limits and board data, subscribes to status and sets the lamps, and
// NVDA_Deinit takes this down. Signal names come from the same tables, and the state and bit texts
// also serve the log rows.
constexpr DeviceInfo kInfo = {.id = L"NVDA7000", .version = L"3.6", .title = L"PDA detector",
                              .description = L"Analytical PDA detector.", .maker = L"Tavo",
                              .typeMask = DEVT_DETECTOR};

const wchar_t kDefaultHost[] = L"192.168.1.170";
// TCP is the preset link and a serial line the alternative. The serial rates offered here are the
// same four that NVDA_Identify tries.
constexpr DRV_Link kLink = {.type = COML_TCP,
                            .kinds = COMK_SERIAL | COMK_TCP,
                            .timeout = 150,
                            .retries = 0,
                            .terminator = 13,
                            .logStyle = COMLOG_HEX,
                            .serial = {.baud = 230400,
                                       .inQueue = DLA_BUF_SIZE,
                                       .outQueue = DLA_BUF_SIZE,
                                       .moreBauds = {115200, 460800, 921600}},
                            .tcp = {.host = kDefaultHost, .port = NVDA_PORT, .connectTimeout = 3500}};

// The position is the value of the Model parameter, so the order has to agree with kModelTexts and
// with the 0 or 1 that NVDA_Identify stores.
const NvdaModel kModels[] = {{L"NVDA7800", 200, 800, 3}, {L"NVDA7801", 190, 820, 3}};

const wchar_t kHelp[] =
    L"Channel id (e.g. A, B, ...)\t{ch}\0Channel wavelength or math function (e.g. 254nm)\t{wl}\0-1\0"
    L"Device label\t{dl}\0Device serial number\t{sn}\0-1\0hide menu\0";
// The positions are the placeholder numbers that NVDA_SignalNamePart switches on, {ch} being 0 and
// {sn} 3; a new entry needs a case there and a line in kHelp.
const wchar_t* const kPlaceholders[] = {L"{ch}", L"{wl}", L"{dl}", L"{sn}", nullptr};

// The smoothing filters the scan window offers: a name, coefficients or a
// plain width.
struct Filter {
    // When set, it is shown as it stands and the coefficients are not looked at.
    const wchar_t* name;
    // Also the number of coefficients when there are some, so it has to equal the length of that
    // array.
    int width;
    // Null for a filter shown by its name or plain width.
    const double* coefficients;
};
const double k121[] = {1, 2, 1};
const double k13731[] = {1, 3, 7, 3, 1};
const double k1371573[] = {1, 3, 7, 15, 7, 3, 1};
// NVDA_MakeFilterList keeps this order in the list it builds. The twelve items take 59 of the 160
// characters of g_filterTexts; an entry that no longer fits would be left out together with those
// after it.
const Filter kFilters[] = {{nullptr, 1, nullptr},  {nullptr, 3, nullptr},  {nullptr, 5, nullptr},
                           {nullptr, 7, nullptr},  {nullptr, 9, nullptr},  {nullptr, 11, nullptr},
                           {nullptr, 13, nullptr}, {nullptr, 15, nullptr}, {nullptr, 3, k121},
                           {nullptr, 5, k13731},   {nullptr, 7, k1371573}, {L"15 gaus", 15, nullptr}};

// These buffers are shared by all devices of this driver and are static because the parameter rows
// keep pointers to them.
wchar_t g_rateTexts[64];
wchar_t g_tauTexts[96];
wchar_t g_filterTexts[160];
// Guards the one-time filling of the three lists above when several devices are created.
std::once_flag g_listsOnce;

// In these lists each item ends with a NUL and the literal's own terminator forms the empty item
// that closes the list. The stored value is the item's position, so inserting an item changes the
// meaning of saved values.
const wchar_t kModelTexts[] = L"NVDA7800\0NVDA7801\0";
const wchar_t kLampsTexts[] = L"Off\0D2\0W\0D2+W\0";
const wchar_t kSpeedTexts[] = L"Slow (max. 5Hz)\0Midd (max. 20Hz)\0Fast (max. 100Hz)\0";
const wchar_t kOffOnTexts[] = L"Off\0On\0";
const wchar_t kNegRangeTexts[] = L"Normal (-0.1AU)\0Medium (-0.5AU)\0Higher (-0.8AU)\0";
// There is no "Off" here, so each position is one lower than in kLampsTexts; NVDA_Event adds 1 to
// make up for it.
const wchar_t kPresetTexts[] = L"D2\0W\0D2+W\0";
const wchar_t kMath1Texts[] =
    L"A+B\0(A+B)/2\0Sum (A-D)\0Average (A-D)\0Sum (E-H)\0Average (E-H)\0Sum (A-H)\0Average (A-H)\0";
const wchar_t kMath2Texts[] = L"A-B\0E-F\0A/B\0E/F\0Max (A-D)\0Max (E-H)\0";
const wchar_t kKeylockTexts[] = L"Locked\0Allow Autozero\0Unlocked\0";
const wchar_t kSoundTexts[] = L"Keyboard\0Errors\0Warnings\0Operations\0";
const wchar_t kLeakageTexts[] = L"Off\0As warning\0As error\0";
const wchar_t kFanTexts[] = L"Off\0Const. voltage\0Const. speed\0Const. temperature\0";
const wchar_t kChannelSelTexts[] = L"A\0B\0C\0D\0E\0F\0G\0H\0M1\0M2\0Spectrum INT\0Spectrum ABS\0";
// The NUL is written with three octal digits where a digit follows: an octal escape takes up to
// three, so "\02" would be a single character instead of a terminator and a "2".
const wchar_t kBrightnessTexts[] =
    L"1 (12.5%)\0002 (25%)\0003 (37.5%)\0004 (50%)\0005 (62.5%)\0006 (75%)\0007 (87.5%)\0008 (100%)\0";
const wchar_t kAbsUnitsTexts[] = L"AU\0mAU\0mAU zero supp.\0";
const wchar_t kPrecisionTexts[] = L"1.235 AU\0001.2346 AU\0001.23457 AU\0";
const wchar_t kAinTexts[] = L"Off\0";
const wchar_t kDinTexts[] = L"Off\0Make autozero\0Lamp On\0Lamp Off\0";
const wchar_t kDoutTexts[] =
    L"Off (open)\0Remote (On/Off)\0On >S1\0On >S2\0On <S1 S2>\0On >S1 S2<\0On when DIN1 is low\0"
    L"On when DIN2 is low\0On when leakage\0On when fatal error\0";
const wchar_t kComparedTexts[] = L"A\0B\0C\0D\0E\0F\0G\0H\0M1\0M2\0";
const wchar_t kStartZeroTexts[] = L"Auto\0Off\0On\0";
const wchar_t kDigOutTexts[] = L"ACO open\0ACO close\0";
const wchar_t kSpecTypeTexts[] =
    L"None\0Absorbance [mAU]\0Intensity [%]\0Reserve\0CCDLS [mV]\0CCDLSMD [mV]\0CCDLSMDG [mV]\0CCDLD [mV]\0";
// "Don't change" comes first, so each real state is one higher than in kLampsTexts; NVDA_Init and
// NVDA_Deinit subtract 1.
const wchar_t kLampStateTexts[] = L"Don't change\0Off\0D2\0W\0D2+W\0";
const wchar_t kRecordTexts[] = L"CSV\0MAT\0";
const wchar_t kLampTexts[] = L"Off\0On\0Init\0Deinit\0Unstable\0Unknown\0";
const wchar_t kDigInTexts[] = L"None\0DIN1\0DIN2\0DIN1+DIN2\0";

// The five columns are the five little-endian words of a 20-byte row, in the order DefaultTables
// writes them; eight rows make the 160 bytes of the block.
const wchar_t kWlDescriptor[] =
    L"C5;A;2|Sample WL [nm];4;1;%.0f|Sample BW [nm];4;1;%.0f|Ref. WL [nm];4;1;%.0f|Ref. BW [nm];4;1;%.0f|"
    L"Ref. use;4;1;%.0f;CB:No,Yes" L"\0";
// Three words for each of the four outputs, 48 bytes together. The ratio is a position in the
// listed choices, where 6 is OFF.
const wchar_t kAoDescriptor[] =
    L"C3;;1|Channel;4;1;%.0f;CB:A,B,C,D,E,F,G,H,M1,M2|Ratio;4;1;%.0f;CB:0.2 V/AU,0.5 V/AU,1 V/AU,2 V/AU,5 V/AU,"
    L"10 V/AU,OFF|Offset [V];4;1000;%.3f" L"\0";
// One row of six words, the 24 bytes of the spectrum table. NVDA_Validate reads the words at
// offsets 0, 4 and 12 as start, stop and reference wavelength.
const wchar_t kSpecDescriptor[] =
    L"C6;S;2|Start WL [nm];4;1;%.0f|Stop WL [nm];4;1;%.0f|Sample BW [nm];4;1;%.0f|Ref. WL [nm];4;1;%.0f|"
    L"Ref. BW [nm];4;1;%.0f|Ref. use;4;1;%.0f;CB:No,Yes" L"\0";
// The number after the type is the field's byte offset, and the next one scales the value: with
// 3600, a count of 7200 seconds shows as 2 hours.
const wchar_t kTimeDescriptor[] =
    L"|RTC_date;x100008;0;1|RTC_time;x100008;16;1|Age_time[h;2;32;3600|Run_time[h;2;36;3600" L"\0";
const wchar_t kLampsDescriptor[] =
    L"|D2_age[h;2;0;3600|TG_age[h;2;4;3600|D2_run[h;2;8;3600|TG_run[h;2;12;3600|D2_age_chip[h;2;16;3600|"
    L"D2_spoff;0;20;1|D2_ignit;0;21;1" L"\0";
// The four-byte values run up to offset 100 and the two-byte fan speeds start at 128; the last one
// at 134 ends exactly at the 136 bytes given to the block in kRows.
const wchar_t kPowerDescriptor[] =
    L"|V+5.0[V;10;0;1|V-2.4[V;10;4;1|V+4.2[V;10;8;1|V+10[V;10;12;1|V+30[V;10;16;1|Vref[V;10;20;1|"
    L"Vinf_inp[V;10;24;1|Vinf_pwr[V;10;28;1|Vmct[V;10;32;1|Icell[A;10;36;1|Tcell[\u00B0C;10;40;1|"
    L"Tlamp[\u00B0C;10;44;1|Tambient[\u00B0C;10;48;1|Tmcu[\u00B0C;10;52;1|Vleak_sam[V;10;56;1|Vleak_ref[V;10;60;1|"
    L"V+12[V;10;64;1|V-12[V;10;68;1|Vvcc[V;10;72;1|Vd2_heat[V;10;76;1|Vd2_anode[V;10;80;1|Vtg_pwr[V;10;84;1|"
    L"Vmain_fan[V;10;88;1|Id2_anode[A;10;92;1|Itg_pwr[A;10;96;1|Imain_fan[A;10;100;1|Fan1[rpm;1;128;1|"
    L"Fan2[rpm;1;130;1|Fan3[rpm;1;132;1|Fan4[rpm;1;134;1" L"\0";
// Sixteen four-byte values, reference channels first and then sample channels, fill the 64 bytes
// of the block.
const wchar_t kIntensityDescriptor[] =
    L"|RefA[%;10;0;1|RefB[%;10;4;1|RefC[%;10;8;1|RefD[%;10;12;1|RefE[%;10;16;1|RefF[%;10;20;1|RefG[%;10;24;1|"
    L"RefH[%;10;28;1|SamA[%;10;32;1|SamB[%;10;36;1|SamC[%;10;40;1|SamD[%;10;44;1|SamE[%;10;48;1|SamF[%;10;52;1|"
    L"SamG[%;10;56;1|SamH[%;10;60;1" L"\0";
const wchar_t kOtherDescriptor[] = L"|Menu;1;0;1|Dip_start;0;2;1" L"\0";
// Five records of 60 bytes, so the offsets of each board are 60 higher than those of the one
// before: the version is at 44, 104, 164, 224 and 284. NVDA_Init fills the block with the same
// step.
const wchar_t kBoardsDescriptor[] =
    L"|Name0;x100008;0;1|Rev0;1;50;1;;4|Ver0;1;44;100|UN0;x1C0008;16;1|Name1;x100008;60;1|Rev1;1;110;1;;4|"
    L"Ver1;1;104;100|UN1;x1C0008;76;1|Name2;x100008;120;1|Rev2;1;170;1;;4|Ver2;1;164;100|UN2;x1C0008;136;1|"
    L"Name3;x100008;180;1|Rev3;1;230;1;;4|Ver3;1;224;100|UN3;x1C0008;196;1|Name4;x100008;240;1|Rev4;1;290;1;;4|"
    L"Ver4;1;284;100|UN4;x1C0008;256;1" L"\0";
const wchar_t kLimitsDescriptor[] =
    L"|WLmin_sam_c;1;0;1|WLmax_sam_c;1;2;1|WLmin_ref_c;1;4;1|WLmax_ref_c;1;6;1|BWmin_c;1;8;1|BWmax_sam_c;1;10;1|"
    L"BWmax_ref_c;1;12;1|WLmin_sam;1;14;1|WLmax_sam;1;16;1|WLmin_ref;1;18;1|WLmax_ref;1;20;1|BWmin;1;22;1|"
    L"BWmax_sam;1;24;1|BWmax_ref;1;26;1|Pix_min;1;28;1|Pix_max;1;30;1|Tg_lamp;0;60;1;not installed,installed|"
    L"Leak_sens;0;61;1;not installed,installed|Cell_reg;0;62;1;not installed,installed|"
    L"Amb_reg;0;63;1;not installed,installed|CCM;0;64;1;not installed,installed|"
    L"MT;0;65;1;not installed,complete,without keyboard|Grat;0;66;1;standard (1200)|Sigp;0;67;1;standard|"
    L"TC_range;0;68;1|SR_range;0;69;1" L"\0";
const wchar_t kEthernetDescriptor[] =
    L"|netlink;0;0;1;down,up|netstate;0;1;1;static,dhcp,autoip,not establish|IP;2;4;1;;3|Netmask;2;8;1;;3|"
    L"Gateway;2;12;1;;3|MAC;x60000;16;1;;4" L"\0";
const wchar_t kCalibDescriptor[] =
    L"|Oac0;x20001;0;1|Oac1;x20001;4;1|Oac2;x20001;8;1|Oac3;x20001;12;1|Low_wl[nm;11;16;1|High_wl[nm;11;24;1|"
    L"Low_pix;11;32;1|High_pix;11;40;1|Spec_ratio;11;48;1|Spec_offset;11;56;1|WL_pix_cnt;10;64;1|"
    L"Abs_coef;10;68;1|Its_cval;10;72;1|Pix_ave_offset;10;76;1|Cell_idf;2;80;1;;4|Rtc_age_corr;4;84;1|"
    L"Dev_sn;x80008;100;1|Dev_as;x140008;108;1" L"\0";

// The order gives the action numbers; the count passed to DRV_BuildActions has to follow when one
// is added.
const wchar_t* const kActionNames[] = {L"Autozero", L"Stop error sound", L"Make a beep", L"Keep remote"};

// A text record of 20 module characters and its terminator.

struct Row {
    // Place in the device's parameter table; NVDA_Create sorts by it, so the order of kRows itself
    // does not matter.
    int index;
    DRV_ParamRow row;
    // Set on the record after DRV_BuildParams, separately from the row.
    uint32_t group;
};

constexpr uint32_t kList = DPK_LIST, kRead = DPK_READOUT;

// The fixed parameters with their defaults. The absorbance, math and wavelength rows are missing
// here because NVDA_Create fills them in loops, and the rate, time constant and filter rows get
// their lists there.
const Row kRows[] = {
    {NVDA_MODEL, {.name = L"Model", .flags = 0x3, .type = DVT_UINT, .guit = kList, .texts = kModelTexts}, 0},
    {NVDA_LAMPS,
     {.name = L"Lamps", .flags = 0x200B, .type = DVT_UINT, .guit = kList, .style = 1, .texts = kLampsTexts, .max = 3},
     0},
    {NVDA_SPEED_MODE,
     {.name = L"Speed mode", .flags = 0x88B, .type = DVT_UINT, .guit = kList, .texts = kSpeedTexts, .value = 1}, 2},
    {NVDA_LAMP_TURN_ON,
     {.name = L"Lamp turn on mode", .flags = 0x83, .type = DVT_UINT, .guit = kList, .texts = kOffOnTexts}, 2},
    {NVDA_NEG_RANGE,
     {.name = L"Negative range", .flags = 0x8B, .type = DVT_UINT, .guit = kList, .texts = kNegRangeTexts}, 2},
    {NVDA_WL_TABLE,
     {.name = L"WL table", .flags = 0x4883, .type = DVT_BLOB, .guit = DPK_INFO, .texts = kWlDescriptor,
      .textBytes = 160},
     0},
    {NVDA_CHAN_RATE,
     {.name = L"Chan. sample rate", .quantity = L"frequency", .unit = L"Hz", .flags = 0x88B, .type = DVT_UINT,
      .guit = kList, .value = 3},
     3},
    {NVDA_SPEC_RATE,
     {.name = L"Spec. sample rate", .quantity = L"frequency", .unit = L"Hz", .flags = 0x88B, .type = DVT_UINT,
      .guit = kList, .value = 2},
     3},
    {NVDA_TIME_CONSTANT,
     {.name = L"Time constant", .quantity = L"time", .unit = L"s", .flags = 0x8B, .type = DVT_UINT, .guit = kList,
      .value = 6},
     3},
    {NVDA_LAMP_PRESET,
     {.name = L"Lamp preset", .flags = 0x2083, .type = DVT_UINT, .guit = kList, .texts = kPresetTexts, .value = 2,
      .max = 2},
     3},
    {NVDA_PREHEAT,
     {.name = L"Preheat time", .quantity = L"time", .unit = L"s", .flags = 0x2083, .type = DVT_UINT, .value = 10,
      .max = 3600},
     3},
    {NVDA_MATH1,
     {.name = L"Math function", .flags = 0x83, .type = DVT_UINT, .guit = kList, .texts = kMath1Texts, .suffix = L" 1"},
     3},
    {NVDA_MATH2,
     {.name = L"Math function", .flags = 0x83, .type = DVT_UINT, .guit = kList, .texts = kMath2Texts, .suffix = L" 2"},
     3},
    {NVDA_KEYLOCK,
     {.name = L"Remote keylock", .flags = 0x83, .type = DVT_UINT, .guit = kList, .texts = kKeylockTexts}, 3},
    {NVDA_SOUND,
     {.name = L"Sound", .flags = 0x83, .type = DVT_UINT, .guit = DPK_BITS, .texts = kSoundTexts, .value = 15}, 3},
    {NVDA_LEAKAGE,
     {.name = L"Leakage use", .flags = 0x83, .type = DVT_UINT, .guit = kList, .texts = kLeakageTexts, .value = 1}, 3},
    {NVDA_AO_TABLE,
     {.name = L"AO table", .flags = 0x4083, .type = DVT_BLOB, .guit = DPK_INFO, .texts = kAoDescriptor,
      .textBytes = 48},
     3},
    {NVDA_FAN_MODE,
     {.name = L"Fan mode", .flags = 0x83, .type = DVT_UINT, .guit = kList, .texts = kFanTexts, .value = 2}, 3},
    {NVDA_FANS_VOLTAGE,
     {.name = L"Fans voltage", .quantity = L"voltage", .unit = L"V", .flags = 0x30308B, .type = DVT_DOUBLE,
      .value = 12, .min = 6, .max = 24},
     3},
    {NVDA_FANS_SPEED,
     {.name = L"Fans speed", .quantity = L"revoltution", .unit = L"RPM", .flags = 0x308B, .type = DVT_UINT,
      .value = 4000, .min = 2000, .max = 10000},
     3},
    {NVDA_ILLUM_TEMP,
     {.name = L"Illum. temperature", .quantity = L"temperature", .unit = L"\u00B0C", .flags = 0x12308B,
      .type = DVT_DOUBLE, .value = 40, .min = 20, .max = 60},
     3},
    {NVDA_CHANNEL_SEL,
     {.name = L"Channel selection", .flags = 0x83, .type = DVT_UINT, .guit = kList, .texts = kChannelSelTexts}, 3},
    {NVDA_BRIGHTNESS,
     {.name = L"Brightness", .flags = 0x83, .type = DVT_UINT, .guit = kList, .texts = kBrightnessTexts, .value = 3},
     3},
    {NVDA_ABS_UNITS,
     {.name = L"ABS units", .flags = 0x83, .type = DVT_UINT, .guit = kList, .texts = kAbsUnitsTexts, .value = 1}, 3},
    {NVDA_ABS_PRECISION,
     {.name = L"ABS precision", .flags = 0x83, .type = DVT_UINT, .guit = kList, .texts = kPrecisionTexts,
      .value = 2},
     3},
    {NVDA_CFG_AIN,
     {.name = L"Config", .flags = 0x83, .type = DVT_UINT, .guit = kList, .texts = kAinTexts, .suffix = L" AIN"}, 3},
    {28, {.name = L"Config", .flags = 0x83, .type = DVT_UINT, .guit = kList, .texts = kDinTexts, .suffix = L" DIN1"}, 3},
    {29, {.name = L"Config", .flags = 0x83, .type = DVT_UINT, .guit = kList, .texts = kDinTexts, .suffix = L" DIN2"}, 3},
    {NVDA_CFG_DOUT,
     {.name = L"Config", .flags = 0x83, .type = DVT_UINT, .guit = kList, .texts = kDoutTexts, .value = 1,
      .suffix = L" DOUT"},
     3},
    {NVDA_COMPARED,
     {.name = L"Compared channel", .flags = 0x83, .type = DVT_UINT, .guit = kList, .texts = kComparedTexts}, 3},
    {NVDA_THRESHOLD1,
     {.name = L"Threshold", .quantity = L"absorbance", .unit = L"mAU", .flags = 0x308B, .type = DVT_INT,
      .value = 1000, .min = -100, .max = 4000, .suffix = L" S1"},
     3},
    {NVDA_THRESHOLD2,
     {.name = L"Threshold", .quantity = L"absorbance", .unit = L"mAU", .flags = 0x308B, .type = DVT_INT,
      .value = 2000, .min = -100, .max = 4000, .suffix = L" S2"},
     3},
    {NVDA_LAMP_START_ZERO,
     {.name = L"Lamp start zero", .flags = 0x3, .type = DVT_UINT, .guit = kList, .texts = kStartZeroTexts}, 0},
    {NVDA_DIG_OUT,
     {.name = L"Digital outputs", .flags = 0x308B, .type = DVT_UINT, .guit = DPK_SWITCH, .texts = kDigOutTexts,
      .min = 0, .max = 1},
     0},
    {NVDA_ACT_DIN1,
     {.name = L"Action", .flags = 0x3, .type = DVT_UINT, .guit = DPK_TRIGGER, .value = 0x10011, .suffix = L" DIN1"}, 0},
    {NVDA_ACT_DIN2,
     {.name = L"Action", .flags = 0x3, .type = DVT_UINT, .guit = DPK_TRIGGER, .value = 0x20001, .suffix = L" DIN2"}, 0},
    {NVDA_SPEC_TYPE,
     {.name = L"Spectrum type", .flags = 0x8B, .type = DVT_UINT, .guit = kList, .texts = kSpecTypeTexts, .value = 1},
     0},
    {NVDA_SPEC_TABLE,
     {.name = L"Spectrum table", .flags = 0x4883, .type = DVT_BLOB, .guit = DPK_INFO, .texts = kSpecDescriptor,
      .textBytes = 24},
     0},
    {NVDA_INITIAL_LAMPS,
     {.name = L"Initial lamp state", .flags = 0x2003, .type = DVT_UINT, .guit = kList, .texts = kLampStateTexts,
      .max = 4},
     0},
    {NVDA_FINAL_LAMPS,
     {.name = L"Final lamp state", .flags = 0x2003, .type = DVT_UINT, .guit = kList, .texts = kLampStateTexts,
      .max = 4},
     0},
    {NVDA_RECORD_FORMAT,
     {.name = L"Record format", .flags = 0x3, .type = DVT_UINT, .guit = kList, .texts = kRecordTexts, .value = 1}, 0},
    {NVDA_FILTER, {.name = L"Filter", .flags = 0x3, .type = DVT_UINT, .guit = kList}, 0},
    {NVDA_STATUS, {.name = L"Status", .flags = 0x5, .type = DVT_UINT, .guit = kRead, .style = 1}, 0},
    {NVDA_D2_LAMP,
     {.name = L"D2 lamp", .flags = 0x5, .type = DVT_BOOL, .guit = kRead, .style = 1, .texts = kLampTexts}, 0},
    {NVDA_W_LAMP,
     {.name = L"W lamp", .flags = 0x5, .type = DVT_BOOL, .guit = kRead, .style = 1, .texts = kLampTexts}, 0},
    {NVDA_D2_LIFE,
     {.name = L"D2 life time", .quantity = L"time", .unit = L"h", .flags = 0x220005, .type = DVT_DOUBLE,
      .guit = kRead},
     0},
    {NVDA_W_LIFE,
     {.name = L"W life time", .quantity = L"time", .unit = L"h", .flags = 0x220005, .type = DVT_DOUBLE,
      .guit = kRead},
     0},
    {NVDA_ERRORS, {.name = L"Errors", .flags = 0x4005, .type = DVT_BLOB, .guit = kRead, .textBytes = 8}, 0},
    {NVDA_WARNINGS, {.name = L"Warnings", .flags = 0x4005, .type = DVT_BLOB, .guit = kRead, .textBytes = 8}, 0},
    {NVDA_ANALOG_IN,
     {.name = L"Analog input", .quantity = L"voltage", .unit = L"V", .flags = 0x300005, .type = DVT_DOUBLE,
      .guit = kRead},
     0},
    {NVDA_DIG_IN, {.name = L"Digital inputs", .flags = 0x5, .type = DVT_UINT, .guit = kRead, .texts = kDigInTexts},
     0},
    {NVDA_USER_SPEC, {.name = L"User specification", .flags = 0x801, .type = DVT_TEXT,
        .textBytes = DLA_SPEC_TEXT_BYTES}, 0},
    {NVDA_ADV_SPEC, {.name = L"Adv. specification", .flags = 0x801, .type = DVT_TEXT,
        .textBytes = DLA_SPEC_TEXT_BYTES}, 0},
    {NVDA_LAMP_TEMP,
     {.name = L"Lamp temperature", .quantity = L"temperature", .unit = L"\u00B0C", .flags = 0x200510,
      .type = DVT_DOUBLE},
     0},
    {NVDA_PACKETS, {.name = L"Total packets", .flags = 0x1, .type = DVT_UINT}, 0},
    {NVDA_LOST, {.name = L"Lost bytes", .flags = 0x1, .type = DVT_UINT}, 0},
    {NVDA_FREQ_ST,
     {.name = L"Frequency", .quantity = L"frequency", .unit = L"S/s", .flags = 0x100001, .type = DVT_DOUBLE,
      .suffix = L" ST"},
     0},
    {NVDA_FREQ_CH,
     {.name = L"Frequency", .quantity = L"frequency", .unit = L"S/s", .flags = 0x100001, .type = DVT_DOUBLE,
      .suffix = L" CH"},
     0},
    {NVDA_FREQ_SP,
     {.name = L"Frequency", .quantity = L"frequency", .unit = L"S/s", .flags = 0x100001, .type = DVT_DOUBLE,
      .suffix = L" SP"},
     0},
    {NVDA_TRANSMIT,
     {.name = L"Transmit", .quantity = L"speed", .unit = L"kB/s", .flags = 0x100001, .type = DVT_DOUBLE}, 0},
    {NVDA_SUBS, {.name = L"Subs", .flags = 0x1, .type = DVT_UINT, .guit = DPK_HEX}, 0},
    {NVDA_SYNC, {.name = L"Sync", .flags = 0x1, .type = DVT_UINT}, 0},
    {NVDA_TIME_INFO,
     {.name = L"Time info", .flags = 0x4005, .type = DVT_BLOB, .guit = DPK_INFOLIST, .texts = kTimeDescriptor,
      .textBytes = 40},
     0},
    {NVDA_LAMPS_INFO,
     {.name = L"Lamps info", .flags = 0x4005, .type = DVT_BLOB, .guit = DPK_INFOLIST, .texts = kLampsDescriptor,
      .textBytes = 24},
     0},
    {NVDA_POWER_INFO,
     {.name = L"Power info", .flags = 0x4005, .type = DVT_BLOB, .guit = DPK_INFOLIST, .texts = kPowerDescriptor,
      .textBytes = 136},
     0},
    {NVDA_INTENSITY_INFO,
     {.name = L"Intensity info", .flags = 0x4005, .type = DVT_BLOB, .guit = DPK_INFOLIST,
      .texts = kIntensityDescriptor, .textBytes = 64},
     0},
    {NVDA_OTHER_INFO,
     {.name = L"Other info", .flags = 0x4005, .type = DVT_BLOB, .guit = DPK_INFOLIST, .texts = kOtherDescriptor,
      .textBytes = 4},
     0},
    {NVDA_BOARDS_INFO,
     {.name = L"Boards info", .flags = 0x4005, .type = DVT_BLOB, .guit = DPK_INFOLIST, .texts = kBoardsDescriptor,
      .textBytes = 300},
     0},
    {NVDA_LIMITS_INFO,
     {.name = L"Limits info", .flags = 0x4005, .type = DVT_BLOB, .guit = DPK_INFOLIST, .texts = kLimitsDescriptor,
      .textBytes = 76},
     0},
    {NVDA_ETHERNET_INFO,
     {.name = L"Ethernet info", .flags = 0x4805, .type = DVT_BLOB, .guit = DPK_INFOLIST,
      .texts = kEthernetDescriptor, .textBytes = 32},
     0},
    {NVDA_CALIB_INFO,
     {.name = L"Calibration info", .flags = 0x4805, .type = DVT_BLOB, .guit = DPK_INFOLIST,
      .texts = kCalibDescriptor, .textBytes = 128},
     0},
    {NVDA_T_TOPERROR, {.name = L"t_toperror", .type = DVT_INT}, 0},
    {NVDA_T_SUBS, {.name = L"t_subs", .type = DVT_UINT}, 0},
    {NVDA_T_SCAN, {.name = L"t_scan", .flags = 0x4000, .type = DVT_BLOB, .textBytes = 8}, 0},
    {NVDA_T_RECORD, {.name = L"t_record", .flags = 0x4000, .type = DVT_BLOB, .textBytes = sizeof(NvdaRecording)}, 0},
    {NVDA_T_ALL, {.name = L"t_all", .flags = 0x4000, .type = DVT_BLOB, .textBytes = sizeof(NvdaState)}, 0},
};

// The count check matters because the NVDA_ indices are used without any further bounds test.
bool HasTables(DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= NVDA_PARAM_COUNT; }
ParamRecord& P(DeviceContext* dev, int i) { return dev->params[i]; }

// Returns null when the block is missing or shorter than need, so a caller that got a pointer may
// use offsets up to need.
uint8_t* Block(DeviceContext* dev, int index, uint32_t need) {
    ParamRecord& r = P(dev, index);
    return r.val.blob.data && r.val.blob.len >= need ? static_cast<uint8_t*>(r.val.blob.data) : nullptr;
}

void DefaultTables(DeviceContext* dev) {
    // Channels E to H repeat the wavelengths of A to D.
    static const uint32_t kSample[8] = {230, 254, 298, 380, 230, 254, 298, 380};
    if (uint8_t* wl = Block(dev, NVDA_WL_TABLE, 160))
        for (int row = 0; row < 8; ++row) {
            const uint32_t v[5] = {kSample[row], 8, 400, 50, 0};
            // Row 2, column 1 lies at 20 * 2 + 4 * 1 = 44, the sample bandwidth of channel C.
            for (int c = 0; c < 5; ++c) StoreLE32(wl + 20 * row + 4 * c, v[c]);
        }
    if (uint8_t* ao = Block(dev, NVDA_AO_TABLE, 48))
        for (int row = 0; row < 4; ++row) {
            StoreLE32(ao + 12 * row, 0);
            // 6 is OFF in the ratio list, so no analog output follows a channel until one is set
            // up.
            StoreLE32(ao + 12 * row + 4, 6);
            StoreLE32(ao + 12 * row + 8, 0);
        }
    if (uint8_t* sp = Block(dev, NVDA_SPEC_TABLE, 24)) {
        // 200 to 800 nm lies within the range of both models, so the defaults are valid before a
        // module has been identified.
        const uint32_t v[6] = {200, 800, 8, 400, 50, 0};
        for (int c = 0; c < 6; ++c) StoreLE32(sp + 4 * c, v[c]);
    }
}

uint32_t Clamp(uint32_t v, uint32_t lo, uint32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// One identity exchange at the link's present settings: the empty
// subscription first, so that no pushed packet comes between the frames.
bool AskIdentity(DeviceContext* dev, bool retry, uint8_t reply[64]) {
    DRV_FrameSession* session = NVDA_Session(dev);
    const uint8_t none[4] = {};
    // The result is ignored: the exchange only has to silence a module that may still be sending,
    // and the identity request shows whether the link works.
    DLA_SessionTransact(dev, session, NVDA_CMD_SUBSCRIBE, none, 4, nullptr, 0, nullptr);
    uint8_t d[64] = {};
    uint16_t got = 0;
    int r = DLA_SessionTransact(dev, session, NVDA_CMD_IDENT, nullptr, 0, d, sizeof d, &got);
    // The second try is for a failed exchange only; a reply that is too short is not asked for
    // again.
    if (r != 0 && retry) {
        DRV_Sleep(DRV_Ms(200));
        r = DLA_SessionTransact(dev, session, NVDA_CMD_IDENT, nullptr, 0, d, sizeof d, &got);
    }
    // The callers read fixed positions in the 64 bytes, so a shorter reply counts as no identity.
    if (r != 0 || got < 64) return false;
    std::memcpy(reply, d, 64);
    // Five characters are compared, so both NVDA7800 and NVDA7801 pass and other instruments on
    // the same protocol do not.
    return std::memcmp(reply, "NVDA7", 5) == 0;
}

}  // namespace

// A number outside the table falls back to the first model, so the reference is always valid.
const NvdaModel& NVDA_ModelOf(uint32_t model) { return model < 2 ? kModels[model] : kModels[0]; }

// The state is the data of the t_all parameter block, so it exists only once the parameters are
// built; null before that.
NvdaState* NVDA_State(DeviceContext* dev) {
    if (!HasTables(dev)) return nullptr;
    return reinterpret_cast<NvdaState*>(Block(dev, NVDA_T_ALL, sizeof(NvdaState)));
}

// Returns 0 only when there is no usable buffer. A list cut short for lack of room still counts as
// made.
int NVDA_MakeFilterList(wchar_t* out, int size) {
    if (!out || size < 2) return 0;
    int at = 0;
    for (const Filter& f : kFilters) {
        wchar_t item[64] = {};
        if (f.name) {
            std::wcsncpy(item, f.name, 63);
        } else if (f.coefficients) {
            PLT_swprintf(item, 64, L"%g", f.coefficients[0]);
            for (int i = 1; i < f.width; ++i) {
                // Printing goes to a second buffer because item is also an argument, and source
                // and destination may not overlap. For {1, 2, 1} the text grows from "1" to "1-2"
                // to "1-2-1".
                wchar_t next[64];
                PLT_swprintf(next, 64, L"%s-%g", item, f.coefficients[i]);
                std::wcscpy(item, next);
            }
        } else {
            PLT_swprintf(item, 64, L"%u", static_cast<unsigned>(f.width));
        }
        const int n = static_cast<int>(std::wcslen(item));
        // Room is needed for the item, its terminator and the closing empty item; nothing is
        // written when one of them would not fit.
        if (at + n + 2 > size) break;
        std::wcscpy(out + at, item);
        at += n + 1;
    }
    out[at] = 0;
    return 1;
}

int NVDA_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

// Fills the context without talking to the module. Parameters are built before anything that
// indexes them, and running out of memory is reported as ERROR_OUTOFMEMORY.
int NVDA_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    dev->frameFlags = 0;
    DRV_SetDevice(dev, DEVT_DETECTOR, 0, 100, 200, 500);
    dev->selfTimed = 1;
    dev->readAllAtOnce = 1;
    // The lists are the same for every device, so they are built by the first one and only read
    // afterwards.
    std::call_once(g_listsOnce, [] {
        const int rates[] = {1, 2, 5, 10, 20, 50, 100};
        const int taus[] = {10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000};
        DEV_MakeNumberList(g_rateTexts, 7, rates, 1.0);
        // The values are milliseconds scaled to seconds. The default position 6 of the time
        // constant is 1000, shown as 1 s; the default rates at positions 3 and 2 are 10 Hz and 5
        // Hz.
        DEV_MakeNumberList(g_tauTexts, 10, taus, 0.001);
        NVDA_MakeFilterList(g_filterTexts, 160);
    });
    DRV_ParamRow rows[NVDA_PARAM_COUNT] = {};
    // An index without an entry in kRows keeps an empty row until the loops below fill it.
    for (const Row& r : kRows) rows[r.index] = r.row;
    rows[NVDA_CHAN_RATE].texts = g_rateTexts;
    rows[NVDA_SPEC_RATE].texts = g_rateTexts;
    rows[NVDA_TIME_CONSTANT].texts = g_tauTexts;
    rows[NVDA_FILTER].texts = g_filterTexts;
    static const wchar_t* const kLetters[8] = {L" A", L" B", L" C", L" D", L" E", L" F", L" G", L" H"};
    // The ten signal parameters have to lie one after another from NVDA_ABS_A: 0 to 7 are channels
    // A to H, 8 is M1 and 9 is M2. Channels A to D get other flags than the rest.
    for (int ch = 0; ch < 10; ++ch) {
        DRV_ParamRow& row = rows[NVDA_ABS_A + ch];
        row.name = ch < 8 ? L"Absorbance" : L"Math";
        row.suffix = ch < 8 ? kLetters[ch] : ch == 8 ? L" M1" : L" M2";
        row.quantity = L"absorbance";
        row.unit = L"mAU";
        row.flags = ch < 4 ? 0x340110u : 0x340510u;
        row.type = DVT_DOUBLE;
        row.style = 1;
    }
    for (int ch = 0; ch < 8; ++ch) {
        DRV_ParamRow& row = rows[NVDA_WAVELENGTH_A + ch];
        row.name = L"Wavelength";
        row.suffix = kLetters[ch];
        row.quantity = L"length";
        row.unit = L"nm";
        row.type = DVT_DOUBLE;
    }
    if (DRV_BuildParams(dev, rows, NVDA_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    // Checks that the block for NvdaState was really allocated at full size, since the operations
    // reach their state only through it.
    if (!NVDA_State(dev)) return ERROR_OUTOFMEMORY;
    for (const Row& r : kRows) {
        P(dev, r.index).group = r.group;
        // A block's descriptor (table columns, information fields) is not
        // taken by the kit for blocks; the pages and reports read it here.
        if (r.row.type == DVT_BLOB && r.row.texts) P(dev, r.index).guid = r.row.texts;
    }
    // Must come after DRV_BuildParams, because it writes into the blocks allocated there.
    DefaultTables(dev);
    if (DRV_BuildActions(dev, kActionNames, 4)) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = NVDA_Info;
    ops.OpSearch = NVDA_Search;
    ops.OpOpen = NVDA_Open;
    ops.OpClose = NVDA_Close;
    ops.OpIdentify = NVDA_Identify;
    ops.OpValidate = NVDA_Validate;
    ops.OpInit = NVDA_Init;
    ops.OpDeinit = NVDA_Deinit;
    ops.OpAction = NVDA_Action;
    ops.OpRead = NVDA_Read;
    ops.OpWrite = NVDA_Write;
    ops.OpPreset = NVDA_Preset;
    ops.OpEvent = NVDA_Event;
    ops.OpAutozero = NVDA_Autozero;
    ops.OpGetSignal = ADET_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = NVDA_ParamPageProc;
    ops.OpStartStopPage = NVDA_StartStopPageProc;
    ops.OpPanel = NVDA_PanelProc;
#endif
    // Dynamic names are offered but switched off, so the labels stay fixed until the option is set
    // and NVDA_Validate applies the format.
    dev->dnAvailable = 1;
    dev->dnUse = 0;
    std::wcscpy(dev->dnFormat, L"Abs {wl}");
    dev->dnHelp = kHelp;
    return 0;
}

// The null module name limits the search to WEXAR5 modules, and the pattern then keeps those with
// NVDA7 in their module name or model. No module is opened through the driver, as identify is 0.
int NVDA_Search(DeviceContext* dev, ItemList* out) { return DLA_FindModules(dev, out, L"*NVDA7*", 0, nullptr); }

int NVDA_Open(DeviceContext* dev) { return DLA_OpenDevice(dev); }

int NVDA_Close(DeviceContext* dev) { return DLA_CloseDevice(dev); }

int NVDA_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev || !dev->link.txBuf) return 0;
    // The old identity goes first, so a failed attempt does not leave the texts of another module
    // behind.
    DRV_ClearIdentity(dev);
    uint8_t reply[64] = {};
    bool found = false;
    CommLink& link = dev->link;
    if (link.type != COML_SERIAL) {
        // Over TCP one try is enough to decide; the repeated request is used in the serial scan
        // only.
        found = AskIdentity(dev, false, reply);
    } else {
        // The module answers at its hardware's rate only: the configured rate
        // first when it is above the lowest, then the standard ones.
        static const uint32_t kStandard[4] = {115200, 230400, 460800, 921600};
        uint32_t candidates[4];
        int n = 0;
        // Rates up to 115200 become 0, meaning no special candidate, since 115200 is first in the
        // standard list anyway.
        const uint32_t configured = link.baud > kStandard[0] ? link.baud : 0;
        if (configured) candidates[n++] = configured;
        // The configured rate is not tried twice: 460800 gives the order 460800, 115200, 230400,
        // 921600.
        for (uint32_t b : kStandard)
            if (n < 4 && b != configured) candidates[n++] = b;
        for (int i = 0; i < n && !found; ++i) {
            // The loop ends with the first rate that answers, so the link stays at that rate for
            // all later exchanges.
            link.baud = candidates[i];
            // A rate the port does not accept is skipped without sending anything.
            if (COM_ApplySettings(&link) != 0) continue;
            found = AskIdentity(dev, true, reply);
        }
    }
    if (!found) return 0;
    // Every NVDA7 reply other than NVDA7801 is treated as model 0, the one with the narrower
    // wavelength range.
    if (HasTables(dev)) P(dev, NVDA_MODEL).val.u = std::memcmp(reply, "NVDA7801", 8) == 0 ? 1 : 0;
    DLA_SetModuleIdentity(dev, reply, "n/a", model, second, firmware, serial);
    return 1;
}

int NVDA_Validate(DeviceContext* dev, int index) {
    if (!dev) return 1;
    // The module listens on one port only.
    dev->link.port = NVDA_PORT;
    // -1 asks for the whole set to be checked; a change of a single parameter only gets the port
    // restored.
    if (index != -1 || !HasTables(dev)) return 1;
    const uint32_t m = P(dev, NVDA_MODEL).val.u;
    const NvdaModel& model = NVDA_ModelOf(m);
    const uint32_t lo = model.lowest, hi = model.highest;
    if (uint8_t* wl = Block(dev, NVDA_WL_TABLE, 160))
        for (int row = 0; row < 8; ++row)
            for (int c : {0, 2}) StoreLE32(wl + 20 * row + 4 * c, Clamp(LoadLE32(wl + 20 * row + 4 * c), lo, hi));
    if (uint8_t* sp = Block(dev, NVDA_SPEC_TABLE, 24)) {
        uint32_t start = Clamp(LoadLE32(sp), lo, hi), stop = Clamp(LoadLE32(sp + 4), lo, hi);
        // Limits entered the wrong way round are exchanged rather than refused.
        if (stop < start) std::swap(start, stop);
        // A scan needs two different ends: 500 to 500 becomes 500 to 501, while at the upper limit
        // the start moves instead, so 800 to 800 becomes 799 to 800 on an NVDA7800.
        if (start == stop) {
            if (stop < hi)
                ++stop;
            else
                --start;
        }
        StoreLE32(sp, start);
        StoreLE32(sp + 4, stop);
        StoreLE32(sp + 12, Clamp(LoadLE32(sp + 12), lo, hi));
    }
    // With fewer than two lamps the lists end after "D2": position 1 of Lamps, 0 of Lamp preset,
    // and 2 of the initial and final states, which start with "Don't change".
    const bool both = model.lampsMax >= 2;
    P(dev, NVDA_LAMPS).max.u = both ? 3 : 1;
    P(dev, NVDA_LAMP_PRESET).max.u = both ? 2 : 0;
    P(dev, NVDA_INITIAL_LAMPS).max.u = both ? 4 : 2;
    P(dev, NVDA_FINAL_LAMPS).max.u = both ? 4 : 2;
    // The names may contain wavelengths that were just clamped, so they are made again after the
    // tables are final.
    if (dev->dnUse) NVDA_ApplySignalNames(dev);
    return 1;
}

// The order counts: identification first, then the reader, then the requests for limits and
// boards, and the lamps last. Any error ends the sequence with its code.
int NVDA_Init(DeviceContext* dev, DeviceProgress* progress) {
    NvdaState* s = NVDA_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    // Besides checking the module, this sends the empty subscription and sets the model again, in
    // case another module has been connected since.
    if (!NVDA_Identify(dev, nullptr, nullptr, nullptr, nullptr)) return ERROR_FILE_INVALID;
    s->seenErrors[0] = s->seenErrors[1] = 0;
    DEV_SetProgress(33, DRV_Text(L"Starting thread"), progress);
    if (NVDA_PrepareRecording(dev) != 0 || NVDA_StartReader(dev) != 0) return ERROR_INVALID_HANDLE;
    DRV_Sleep(DRV_Ms(100));
    NVDA_ReadLimits(dev, s->limits);
    if (uint8_t* boards = Block(dev, NVDA_BOARDS_INFO, 300)) {
        // Clearing first means a board that does not answer shows zeros instead of the data of an
        // earlier connection.
        std::memset(boards, 0, 300);
        for (uint16_t n = 0; n < 5; ++n) NVDA_ReadBoardInfo(dev, n, boards + 60 * n);
    }
    // DLA_FreeList clears the pointer and accepts an empty one, so lists left from an earlier
    // start are released and a first start passes as well.
    DLA_FreeList(&s->log);
    DLA_FreeList(&s->compLog);
    s->log = DLA_NewLogList();
    s->compLog = DLA_NewCompLogList();
    static const uint8_t kStatusOnly[4] = {1, 0, 0, 0};
    NVDA_SendSubscription(dev, kStatusOnly);
    DRV_PutWord(&P(dev, NVDA_T_TOPERROR), static_cast<uint32_t>(-1));
    DRV_PutWord(&P(dev, NVDA_SYNC), 0);
    // One time stamp for all three windows, so the status, channel and spectrum rates are measured
    // from the same moment. The packet counters and marks start again from zero with it.
    const double now = DRV_NowMs();
    ADET_Put(s->statusPackets, 0u);
    ADET_Put(s->channelPackets, 0u);
    ADET_Put(s->spectrumPackets, 0u);
    ADET_Put(s->statusMark, 0u);
    ADET_Put(s->channelMark, 0u);
    ADET_Put(s->spectrumMark, 0u);
    ADET_Put(s->statusWindow, now);
    ADET_Put(s->channelWindow, now);
    ADET_Put(s->spectrumWindow, now);
    const uint32_t initial = P(dev, NVDA_INITIAL_LAMPS).val.u;
    // 0 is "Don't change". The other positions are one above the lamp states: "Off" is 1 and sends
    // 0, "D2+W" is 4 and sends 3.
    if (initial != 0) {
        DEV_SetProgress(66, DRV_Text(L"Setting lamps"), progress);
        const int r = NVDA_SetLamps(dev, initial - 1);
        if (r) return r;
    }
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

// The recording and the final lamp state are handled while the reader still runs; then the
// subscription is emptied and the reader stopped.
int NVDA_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    NvdaState* s = NVDA_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    NVDA_StopRecord(NVDA_Recording(dev));
    const uint32_t final = P(dev, NVDA_FINAL_LAMPS).val.u;
    if (final != 0) {
        DEV_SetProgress(50, DRV_Text(L"Setting lamps"), progress);
        // The result is not checked, so a lamp command that fails does not keep the thread from
        // being stopped.
        NVDA_SetLamps(dev, final - 1);
    }
    static const uint8_t kNone[4] = {};
    // An empty subscription tells the module to stop pushing packets before the reader goes away.
    NVDA_SendSubscription(dev, kNone);
    const int r = NVDA_StopReader(dev);
    // A thread that did not end may still look at the events; the device's
    // release joins it later.
    if (r == 0) NVDA_EndRecording(dev);
    DLA_FreeList(&s->log);
    DLA_FreeList(&s->compLog);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return r;
}

int NVDA_Event(DeviceContext* dev, int code, int arg) {
    // A query only asks whether the event is supported, so it is answered before any state is
    // needed and changes nothing.
    if (code == (DEVE_SPECTRUM | DEVE_QUERY) || code == (DEVE_LAMPS | DEVE_QUERY)) return 1;
    NvdaState* s = NVDA_State(dev);
    if (code == DEVE_SPECTRUM) {
        // The panel's "Scan..." button shows the scan window.
        if (s && s->panelWnd) SendMessageW(s->panelWnd, WM_COMMAND, 5105, 1);
        return 1;
    }
    if (code == DEVE_LAMPS) {
        if (!s) return 1;
        // A nonzero argument switches on the preset: its position 0 is D2, so 1 is added to get
        // the lamp state 1. A zero argument switches both lamps off.
        NVDA_SetLamps(dev, arg ? P(dev, NVDA_LAMP_PRESET).val.u + 1 : 0);
        return 1;
    }
    return 0;
}

// Gives the text for one placeholder of one signal, called back by DEV_ExpandSignalName. Returns 0
// with the buffer untouched for an unknown signal or placeholder, and a too long text is cut to
// the buffer.
int NVDA_SignalNamePart(DeviceContext* dev, int signal, int placeholder, wchar_t* buffer, int length) {
    if (!dev || !buffer || length < 1 || signal < 0 || signal > 9 || !HasTables(dev)) return 0;
    wchar_t text[64] = {};
    switch (placeholder) {
        case 0:
            if (signal < 8)
                PLT_swprintf(text, 64, L"%c", static_cast<wchar_t>(L'A' + signal));
            else
                PLT_swprintf(text, 64, L"M%d", signal - 7);
            break;
        case 1:
            if (signal < 8) {
                const uint8_t* wl = Block(dev, NVDA_WL_TABLE, 160);
                // Reads the first column of the channel's row, the sample wavelength. With the
                // default table signal 2 is at offset 40 and gives "298nm".
                PLT_swprintf(text, 64, L"%unm", wl ? LoadLE32(wl + 20 * signal) : 0u);
            } else {
                const ParamRecord& rec = P(dev, signal == 8 ? NVDA_MATH1 : NVDA_MATH2);
                const wchar_t* item = rec.guid;
                for (uint32_t i = 0; item && *item && i < rec.val.u; ++i) item += std::wcslen(item) + 1;
                std::wcsncpy(text, item && *item ? item : L"???", 63);
            }
            break;
        // The user's label comes first; the model name stands in while there is none.
        case 2: std::wcsncpy(text, dev->label[0] ? dev->label : NVDA_ModelOf(P(dev, NVDA_MODEL).val.u).text, 63); break;
        case 3: {
            // The serial is the fourth item of the identification list.
            const wchar_t* item = dev->id;
            // The walk also stops at the end of a shorter list, as before identification, and the
            // name then shows "<sn>".
            for (int i = 0; i < 3 && *item; ++i) item += std::wcslen(item) + 1;
            std::wcsncpy(text, *item ? item : L"<sn>", 63);
            break;
        }
        default: return 0;
    }
    std::wcsncpy(buffer, text, static_cast<size_t>(length - 1));
    // wcsncpy leaves no terminator when the text fills the buffer, so it is set here in any case.
    buffer[length - 1] = 0;
    return 1;
}

int NVDA_ApplySignalNames(DeviceContext* dev) {
    if (!dev) return 1;
    // An emptied format falls back to the default that NVDA_Create sets, so the signals do not
    // lose their names.
    const wchar_t* format = dev->dnFormat[0] ? dev->dnFormat : L"Abs {wl}";
    for (int i = 0; i < 10; ++i) {
        wchar_t name[64] = {};
        // A signal whose name cannot be expanded keeps its present label.
        if (DEV_ExpandSignalName(dev, i, format, kPlaceholders, NVDA_SignalNamePart, name, 64))
            DEV_SetSignalLabel(dev, i, name);
    }
    return 1;
}

// Codes without a case, such as 7, 14 and 15, come out as "Unknown (7)" with the number, so a
// state this driver does not know can still be reported.
const wchar_t* NVDA_StateName(int code) {
    switch (code) {
        case 1: return DRV_Text(L"Warm start");
        case 2: return DRV_Text(L"Idle");
        case 3: return DRV_Text(L"Lamps update");
        case 4: return DRV_Text(L"Lamps preheat");
        case 5: return DRV_Text(L"Autozero");
        case 6: return DRV_Text(L"Measure");
        case 8: return DRV_Text(L"CCD BL");
        case 9: return DRV_Text(L"Bootloader");
        case 10: return DRV_Text(L"Display BL");
        case 11: return DRV_Text(L"Shutter test");
        case 12: return DRV_Text(L"Light calib.");
        case 13: return DRV_Text(L"Offset calib.");
        case 16: return L"Reset";
        case 255: return L"---";
        default: break;
    }
    // The buffer belongs to the calling thread and is overwritten by its next unknown code, so a
    // caller that needs two such names must copy the first.
    static thread_local wchar_t unknown[64];
    PLT_swprintf(unknown, 64, L"%s (%d)", DRV_Text(L"Unknown"), code);
    return unknown;
}

const wchar_t* NVDA_ErrorText(int bit) {
    // The position is the bit number in the 64-bit error set. The null entries hold the places of
    // bits 36 to 51, so that the group from the spontaneous deuterium lamp failure on stays at 52
    // to 57; removing one would shift those texts.
    static const wchar_t* const kTexts[58] = {
        L"I2C1 bus transaction error (fans and onboard leds)!",
        L"SPI1 bus transaction error (real time clock)!",
        L"SPI2 bus transaction error (analog outputs dac)!",
        L"SPI4 bus transaction error (nonvolatile memory)!",
        L"USART2 tx buffer overflow (microterminal)!",
        L"USART2 rx buffer overflow (microterminal)!",
        L"Display function table empty (microterminal)!",
        L"Keyb function table empty (microterminal)!",
        L"Microterminal not response!",
        L"Microterminal power failure!",
        L"DAC code out of range (wrong calibration)!",
        L"Fan1 low or not rotation!",
        L"Fan2 low or not rotation!",
        L"Fan3 low or not rotation!",
        L"Fan4 low or not rotation!",
        L"Deuterium lamp failed to init!",
        L"Tungsten lamp failed to init!",
        L"Deuterium lamp failed to deinit!",
        L"Tungsten lamp failed to deinit!",
        L"Output voltage of interface fault!",
        L"Cell temperature sensor disconnected!",
        L"Illuminator temperature sensor disconnected!",
        L"Ambient temperature sensor disconnected!",
        L"RTC battery voltage is low!",
        L"RTC time and date read fault!",
        L"Unknown shutter position or shutter currently moves!",
        L"CCD sensor module initialization failure!",
        L"Leak sensor reference open!",
        L"Leak sensor sample open!",
        L"Leak sensor reference short!",
        L"Leak sensor sample short!",
        L"Leak sensor reference or sample open!",
        L"Leak sensor reference or sample short!",
        L"FRAM data not integrity!",
        L"Signal processing failed!",
        L"COMM module initialization failure",
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        L"Deuterium lamp spontaneously went out!",
        L"Tungsten lamp spontaneously went out!",
        L"Communication with CCD sensor module fault!",
        L"Communication with ps board fault!",
        L"Leakage sensor active, equipment has been stopped!",
        L"Dangerous temperature of lamps!"};
    // Bits past the table and the unnamed ones in the gap share one text, so the result is never
    // null.
    if (bit < 0 || bit >= 58 || !kTexts[bit]) return L"Unknown error!";
    return kTexts[bit];
}

const wchar_t* NVDA_WarningText(int bit) {
    // Warnings use bits 0 to 7 without gaps, so unlike the error table there are no null entries
    // to test.
    static const wchar_t* const kTexts[8] = {
        L"Some analog output overflow, please check the configuration of the analog outputs.",
        L"Some analog output underflow, please check the configuration of the analog outputs.",
        L"ADC of CCD sensor overflow, result may be incorrect, please apply autozero.",
        L"ADC of CCD sensor underflow, result may be incorrect, please apply autozero.",
        L"Autozero small signal at some wavelengths, result may be noisy, check wavelengths set.",
        L"Autozero no darkness on ccd sensor, check the mounting cell or shutter sound.",
        L"Leakage sensor active, please check the liquid leaks.",
        L"Output data overrun, please select higher baud rate, reduce sample rate or scan range."};
    if (bit < 0 || bit >= 8) return L"Unknown warning!";
    return kTexts[bit];
}

// Columns 0 to 2 turn a number into its state, error or warning text. Column 3 writes a summary of
// the whole record and is the only case that returns 1.
int NVDA_LogRowProc(DeviceContext*, StrBufW* out, int column, uint32_t value, const void* entry) {
    if (!out) return 0;
    switch (column) {
        case 0: UTL_PrintfStrBufW(out, L"%s", NVDA_StateName(static_cast<int>(value))); return 0;
        case 1: UTL_PrintfStrBufW(out, L"%s", NVDA_ErrorText(static_cast<int>(value))); return 0;
        case 2: UTL_PrintfStrBufW(out, L"%s", NVDA_WarningText(static_cast<int>(value))); return 0;
        case 3: {
            // Only this column reads the record itself, so only it needs one; without it nothing
            // is written.
            if (!entry) return 0;
            const auto* e = static_cast<const uint8_t*>(entry);
            // The offsets are those of the 52-byte log record: the lamp states are single bytes at
            // 20 and 21, and the word at 48 is its last field.
            UTL_PrintfStrBufW(out, L"f:%08Xh, D2:%d, W:%d", LoadLE32(e + 48), e[20], e[21]);
            uint32_t errors[2], warnings[2];
            // The error set takes bytes 28 to 35 and the warning set bytes 36 to 43, both as two
            // 32-bit words.
            DLA_LoadBitSet(errors, e + 28, 8);
            DLA_LoadBitSet(warnings, e + 36, 8);
            DLA_FormatBitTexts(nullptr, out, errors, NVDA_ErrorText, nullptr);
            // The prefix tells warnings from the errors written just before, since both start
            // counting at bit 0.
            DLA_FormatBitTexts(L"WRN", out, warnings, NVDA_WarningText, nullptr);
            return 1;
        }
        default: return 0;
    }
}
